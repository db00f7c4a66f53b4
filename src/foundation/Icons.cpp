/*
 * Draws the plug-in's icons as vector paths: buildIcons gives the set's drawables their outline,
 * fill, stroke and thickness, with four colours read from the look and feel and the others fixed.
 * Small helpers append shapes to a path or return a finished outline, and setLook hands the result
 * to a drawable. One path variable is cleared and refilled throughout, so statement order matters:
 * a shape shared by several icons must be used before the next clear or kept in its own variable.
 * Colours are read once per call, so a changed palette needs another call, which also draws a new
 * random wave.
 */
#include "foundation/Icons.h"

#include <initializer_list>

namespace vexley
{
namespace
{
using juce::Colour;
namespace Colours = juce::Colours;
using juce::FillType;
using juce::Path;

// The palette ids the icons read (the style sheet's colour-id names).
enum PaletteId
{
    backgroundColourId = 10000,
    accentColourId = 10005,
    textColourId = 10006,
    panelLightColourId = 10020
};

constexpr float pi = juce::MathConstants<float>::pi;

float degrees (float angle) { return juce::degreesToRadians (angle); }

// What a DrawablePath has before anything is set: black fill and stroke, no stroke drawn.
FillType unset() { return FillType (Colours::black); }
// Transparent, so unlike unset() it paints no area; with unset() the inside of an outlined shape
// would turn black.
FillType none() { return FillType (Colours::transparentBlack); }
FillType fill (Colour colour) { return FillType (colour); }
// Alpha runs from 0 to 255 here: 0x80 is 128/255, about half opaque, and 0x4c is 76/255, about 30
// %.
FillType fill (Colour colour, juce::uint8 alpha) { return FillType (colour.withAlpha (alpha)); }

// Sets all four properties, so nothing of an icon's earlier look survives a rebuild. The drawable
// keeps its own copy of the path, which lets callers clear or extend theirs afterwards.
void setLook (juce::DrawablePath& icon, const Path& path, const FillType& mainFill, const FillType& strokeFill,
              float thickness)
{
    // The setters skip equal values, so an icon that did not change is not repainted.
    icon.setPath (path);
    icon.setStrokeThickness (thickness);
    icon.setStrokeFill (strokeFill);
    icon.setFill (mainFill);
}

// Appends the points as a new subpath and leaves what the path already holds. An open polyline is
// stroked without its last edge, but a fill still treats it as closed.
void addPolyline (Path& path, std::initializer_list<juce::Point<float>> points, bool closed)
{
    bool first = true;
    for (auto point : points)
    {
        if (first)
            path.startNewSubPath (point);
        else
            path.lineTo (point);
        first = false;
    }

    if (closed)
        path.closeSubPath();
}

// Adds a line as a closed, thin rectangle, so it has an area to fill and an outline to stroke. The
// stroke adds to the width: a thickness of 1 under a stroke of 4 shows 1 + 2 + 2 = 5 units wide.
void addSegment (Path& path, float x1, float y1, float x2, float y2, float thickness)
{
    path.addLineSegment ({ x1, y1, x2, y2 }, thickness);
}

// Unlike addSegment this adds no area, so the line shows only where the icon has a visible stroke,
// and exactly as wide as that stroke.
void addOpenLine (Path& path, float x1, float y1, float x2, float y2)
{
    path.startNewSubPath (x1, y1);
    path.lineTo (x2, y2);
}

// A closed 20 x 20 shape whose tab rises from y = 3 to y = 0 between x = 0 and x = 11.
Path folderOutline()
{
    Path path;
    addPolyline (path, { { 0, 3 }, { 3, 0 }, { 8, 0 }, { 11, 3 }, { 20, 3 }, { 20, 20 }, { 0, 20 } }, true);
    return path;
}

// The arrow's head is at toY, so the order of the arguments gives the direction: (7, 0) points up
// out of the tray, (0, 7) points down into it.
Path trayWithArrow (float fromY, float toY)
{
    Path path;
    addPolyline (path, { { 0, 7 }, { 0, 10 }, { 10, 10 }, { 10, 7 } }, false);
    path.addArrow ({ 5.0f, fromY, 5.0f, toY }, 1.0f, 2.0f, 1.5f);
    return path;
}

// Takes the dollar sign from the look and feel's typeface, so its outline follows the interface
// font. The path is empty if the text yields no glyphs.
Path dollarGlyph (const juce::LookAndFeel& lookAndFeel)
{
    const juce::Font plain (25.0f);
    // getTypefaceForFont only looks a face up; JUCE merely did not mark it const.
    auto typeface = const_cast<juce::LookAndFeel&> (lookAndFeel).getTypefaceForFont (plain);
    // A font made from a typeface alone has JUCE's default height, so the 25 is set again. Without
    // a typeface the plain font stands in.
    const auto font = typeface != nullptr ? juce::Font (typeface).withHeight (25.0f) : plain;

    juce::GlyphArrangement glyphs;
    // The huge width keeps the text from being cut off. The baseline lies at y = 0, so most of the
    // glyph has negative y values.
    glyphs.addCurtailedLineOfText (font, "$", 0.0f, 0.0f, 1.0e10f, false);

    Path path;
    for (int i = 0; i < glyphs.getNumGlyphs(); ++i)
    {
        Path outline;
        glyphs.getGlyph (i).createPath (outline);
        path.addPath (outline);
    }
    return path;
}

// Makes a jagged line of 40 random heights between -100 and 100 that starts and ends at 0, then
// fits it to a box of 200 x 100 at the origin.
Path randomWave()
{
    // This generator is shared by the whole program, so each build also advances the sequence its
    // other users draw from.
    auto& random = juce::Random::getSystemRandom();

    Path path;
    path.startNewSubPath (0, 0);
    for (int i = 0; i < 40; ++i)
        path.lineTo ((float) i, 200.0f * random.nextFloat() - 100.0f);
    path.lineTo (41, 0);

    // Stretch to fill 200 x 100 without keeping proportions; a flat run (all draws equal) keeps its height.
    const auto bounds = path.getBounds();
    // The points span x = 0 to 41, which gives a scale of 200 / 41, about 4.88; a height of 160
    // would give 100 / 160 = 0.625. The tests keep a zero extent from being divided by.
    const float scaleX = bounds.getWidth() > 0.0f ? 200.0f / bounds.getWidth() : 1.0f;
    const float scaleY = bounds.getHeight() > 0.0f ? 100.0f / bounds.getHeight() : 1.0f;
    // Moving comes first: scaling about the origin then leaves the top left corner at (0, 0).
    path.applyTransform (juce::AffineTransform::translation (-bounds.getX(), -bounds.getY()).scaled (scaleX, scaleY));
    return path;
}

// Ten arcs of 36 degrees alternate between radius 10 and 7, which makes five teeth. Angles start
// at the top and run clockwise, so the first arc begins at (10, 0).
Path gear()
{
    Path path;
    path.startNewSubPath (10, 0);
    for (int arc = 0; arc < 10; ++arc)
    {
        const float radius = arc % 2 == 0 ? 10.0f : 7.0f;
        // With false, each arc is joined to the end of the one before by a straight line, and
        // these lines are the sides of the teeth.
        path.addCentredArc (10, 10, radius, radius, 0, (float) arc * pi / 5.0f, (float) (arc + 1) * pi / 5.0f, false);
    }
    // The last arc ends at (10, 3), so closing draws the one side still open, up to (10, 0). The
    // circle after it is a subpath of its own.
    path.closeSubPath();
    path.addEllipse (7.5f, 7.5f, 5, 5);
    return path;
}

// Three arcs run clockwise over the left, top and right bulges, joined by short straight lines.
// The first starts and the last ends at y = 20, so closing the path draws the flat bottom.
Path cloud()
{
    Path path;
    path.startNewSubPath (5, 20);
    path.addCentredArc (3.5f, 15.5f, 3.5f, 4.5f, 0, degrees (180), degrees (360), false);
    path.addCentredArc (12, 9.5f, 5, 4.5f, 0, degrees (-108), degrees (90), false);
    path.addCentredArc (20.5f, 15, 3.5f, 5, 0, degrees (10.8f), degrees (180), false);
    path.closeSubPath();
    return path;
}

// Here as in the other curves y grows downwards: the line starts level at 7, swells to its top at
// 0 and falls to 30.
Path lowPass()
{
    Path path;
    path.startNewSubPath (0, 7);
    path.cubicTo (7.5f, 7, 10, 0, 12.5f, 0);
    path.cubicTo (15, 0, 18, 30, 20, 30);
    path.lineTo (30, 30);
    return path;
}

// Symmetric about x = 20, where the curve rises from y = 10 to its top at 0.
Path bandPass()
{
    Path path;
    path.startNewSubPath (0, 10);
    path.lineTo (5, 10);
    path.cubicTo (10, 10, 15, 0, 20, 0);
    path.cubicTo (25, 0, 30, 10, 35, 10);
    path.lineTo (40, 10);
    return path;
}

// Level at y = 0 up to x = 10, then an S-curve only 2 units wide steps down to y = 10.
Path lowShelf()
{
    Path path;
    path.startNewSubPath (0, 0);
    path.lineTo (10, 0);
    path.cubicTo (11, 0, 11, 10, 12, 10);
    path.lineTo (22, 10);
    return path;
}

// A raised stretch at y = 0 from x = 12 to 15, with steps 2 units wide on both sides down to y =
// 10.
Path bandShelf()
{
    Path path;
    path.startNewSubPath (0, 10);
    path.lineTo (10, 10);
    path.cubicTo (11, 10, 11, 0, 12, 0);
    path.lineTo (15, 0);
    path.cubicTo (16, 0, 16, 10, 17, 10);
    path.lineTo (27, 10);
    return path;
}

// Maps y to axisSum - y, which mirrors about the height axisSum / 2: with 20, a point at y = 7
// goes to 13. The path is taken by value, so the caller's own stays as it was.
Path flipped (Path path, float axisSum)
{
    path.applyTransform (juce::AffineTransform::verticalFlip (axisSum));
    return path;
}
} // namespace

void IconSet::buildIcons (const juce::LookAndFeel& lookAndFeel)
{
    // The ids are lookup keys that the look and feel must have registered; for an unknown one JUCE
    // asserts in debug builds and returns black.
    const auto background = lookAndFeel.findColour (backgroundColourId);
    const auto accent = lookAndFeel.findColour (accentColourId);
    const auto text = lookAndFeel.findColour (textColourId);
    const auto panelLight = lookAndFeel.findColour (panelLightColourId);

    Path path;

    // Power, lightning, discs and rings.
    path.addEllipse (0, 0, 20, 20);
    // The bar starts 1 unit above the circle's top and ends at y = 8, short of the centre at y =
    // 10.
    addSegment (path, 10, -1, 10, 8, 1);
    setLook (powerGreyIcon, path, none(), fill (Colours::grey), 4);
    setLook (powerGoldIcon, path, fill (Colours::gold, 0x80), fill (Colours::gold), 4);

    path.clear();
    addPolyline (path, { { 5, 0 }, { 0, 11 }, { 6, 11 }, { 2, 25 }, { 12, 8 }, { 8, 8 }, { 10, 0 } }, true);
    setLook (lightningIcon, path, fill (Colours::lightblue, 0x4c), fill (Colours::lightblue), 2);

    path.clear();
    path.addEllipse (0, 0, 45, 45);
    // The disc and ring icons share this circle and differ only in paint. Half of the stroke lies
    // outside it, so a stroke of 6 makes the disc 45 + 3 + 3 = 51 units across.
    setLook (redDiscDimIcon, path, fill (Colours::darkred, 0x80), fill (Colours::darkred), 6);
    setLook (redDiscIcon, path, fill (Colours::red), fill (Colours::darkred), 6);
    setLook (redRingIcon, path, none(), fill (Colour (0xffaa0000)), 8);
    setLook (blueDiscRedRingIcon, path, fill (Colours::blue), fill (Colours::red), 8);

    path.clear();
    addPolyline (path, { { 10, 0 }, { 0, 5 }, { 10, 10 }, { 20, 5 } }, true);
    addPolyline (path, { { 0, 10 }, { 10, 15 }, { 20, 10 } }, false);
    addPolyline (path, { { 0, 15 }, { 10, 20 }, { 20, 15 } }, false);
    setLook (layersIcon, path, fill (Colours::red, 0x80), fill (Colours::darkred), 2);

    // Transport.
    Path play;
    // Kept apart from path because the light and outlined play icons use it again after path has
    // been refilled.
    play.addTriangle (0, 0, 0, 40, 35, 20);
    setLook (playIcon, play, fill (Colours::darkgreen), fill (Colours::green), 3);

    path.clear();
    addSegment (path, 5, 0, 5, 20, 2);
    addSegment (path, 15, 0, 15, 20, 2);
    setLook (pauseIcon, path, none(), fill (text), 5);

    setLook (playLightIcon, play, fill (Colours::lightgreen), fill (Colours::green), 3);
    setLook (playOutlineIcon, play, none(), fill (Colours::lightgrey), 3);

    path.clear();
    path.addArrow ({ 10, 0, 10, 10 }, 2, 4, 4);
    addSegment (path, 5, 12, 15, 12, 2);
    setLook (downloadBarIcon, path, fill (Colours::goldenrod), fill (Colours::darkgoldenrod), 1);

    Path stop;
    stop.addRectangle (0, 0, 16, 16);
    setLook (stopDarkIcon, stop, fill (Colours::darkblue), fill (Colours::blue), 3);

    path.clear();
    path.addTriangle (0, 0, 0, 40, 35, 20);
    addSegment (path, 35, 0, 35, 40, 2);
    setLook (nextIcon, path, none(), fill (Colours::green), 5);

    path.clear();
    path.addTriangle (40, 0, 40, 40, 5, 20);
    addSegment (path, 0, 0, 0, 40, 2);
    setLook (previousIcon, path, none(), fill (Colours::green), 5);

    setLook (stopIcon, stop, fill (Colours::blue), fill (Colours::skyblue), 3);

    // Files and sharing.
    setLook (uploadIcon, trayWithArrow (7, 0), none(), fill (Colours::white), 1);
    setLook (downloadIcon, trayWithArrow (0, 7), none(), fill (Colours::white), 1);

    path = folderOutline();
    // A plus centred on (10, 12), inside the folder's body and below its tab.
    addSegment (path, 5, 12, 15, 12, 1.5f);
    addSegment (path, 10, 7, 10, 17, 1.5f);
    setLook (newFolderIcon, path, none(), fill (Colours::white), 1.5f);

    path.clear();
    path.addEllipse (0, 10, 5, 5);
    path.addEllipse (20, 0, 5, 5);
    path.addEllipse (20, 20, 5, 5);
    // One open line joins all three nodes. A fill treats it as closed, so the triangle between
    // them is painted in the background colour as well.
    addPolyline (path, { { 20, 2.5f }, { 2.5f, 10 }, { 20, 22.5f } }, false);
    setLook (shareIcon, path, fill (background), fill (text), 1);

    path.clear();
    // Two points, closed, enclose no area, so the black of unset() never shows; the cross is made
    // by the stroke alone.
    addPolyline (path, { { 0, 0 }, { 25, 25 } }, true);
    addPolyline (path, { { 0, 25 }, { 25, 0 } }, true);
    setLook (closeIcon, path, unset(), fill (text), 6);

    // Sync, radio and prohibited, each in several colours.
    path.clear();
    path.addEllipse (0, 0, 20, 20);
    // The arrowheads sit on the circle at its right and left edges, one pointing down and the
    // other up, so both follow the circle clockwise.
    path.addTriangle (17, 10, 23, 10, 20, 14);
    path.addTriangle (-3, 10, 3, 10, 0, 6);
    setLook (syncDarkIcon, path, none(), fill (Colours::darkgreen), 3);
    setLook (syncIcon, path, none(), fill (text), 3);
    setLook (syncGreenIcon, path, none(), fill (Colours::yellowgreen), 3);

    path.clear();
    // At a stroke of 2 the three inner circles run together into a solid disc of radius 3 + 1 = 4;
    // the outer one, of radius 6, becomes a ring from 5 to 7.
    path.addEllipse (8.5f, 8.5f, 2, 2);
    path.addEllipse (7.5f, 7.5f, 3, 3);
    path.addEllipse (6, 6, 6, 6);
    path.addEllipse (3, 3, 12, 12);
    setLook (radioWhiteIcon, path, none(), fill (Colours::white), 2);
    setLook (radioIcon, path, none(), fill (text), 2);
    setLook (radioGreenIcon, path, none(), fill (Colours::yellowgreen), 2);

    path.clear();
    path.addEllipse (0, 0, 20, 20);
    addSegment (path, 5, 15, 15, 5, 1);
    setLook (prohibitedIcon, path, none(), fill (text), 4);
    setLook (prohibitedRedIcon, path, none(), fill (Colours::red), 3);

    // Line drawings.
    path.clear();
    // The black fill of unset() stays hidden here: the segments are 1 wide, and the stroke of 4
    // reaches 2 units inwards from each edge.
    addSegment (path, 0, 0, 0, 20, 1);
    addSegment (path, 0, 20, 20, 20, 1);
    addSegment (path, 0, 0, 20, 20, 1);
    setLook (setSquareIcon, path, unset(), fill (panelLight), 4);
    setLook (setSquareGoldIcon, path, unset(), fill (Colours::goldenrod), 4);

    path.clear();
    addSegment (path, 0, 5, 20, 5, 1);
    addSegment (path, 20, 0, 0, 0, 1);
    addSegment (path, 0, 0, 5, -3, 1);
    addSegment (path, 20, 5, 15, 8, 1);
    // The gradient runs from y = 0 to 20 but the centre lines end at y = 8, so the brightness
    // there has dropped only from 0.8 to about 0.56.
    setLook (swapIcon, path, unset(),
             FillType (juce::ColourGradient (Colours::grey.withBrightness (0.8f), 0, 0,
                                             Colours::grey.withBrightness (0.2f), 0, 20, false)),
             1);

    path.clear();
    addSegment (path, 10, 0, 20, 10, 1);
    addSegment (path, 20, 10, 10, 20, 1);
    addSegment (path, 2, 0, 12, 10, 1);
    addSegment (path, 12, 10, 2, 20, 1);
    setLook (forwardIcon, path, unset(), fill (text), 3);
    setLook (forwardBlueIcon, path, unset(), fill (Colours::lightblue), 3);

    path.clear();
    addSegment (path, 10, 0, 0, 10, 1);
    addSegment (path, 0, 10, 10, 20, 1);
    addSegment (path, 17, 0, 7, 10, 1);
    addSegment (path, 7, 10, 17, 20, 1);
    setLook (backIcon, path, unset(), fill (text), 3);
    setLook (backBlueIcon, path, unset(), fill (Colours::lightblue), 3);

    path.clear();
    path.addRectangle (0, 0, 20, 20);
    path.addRectangle (5, 5, 10, 10);
    setLook (windowIcon, path, none(), fill (text), 1);

    path.clear();
    for (float y : { 0.0f, 10.0f, 20.0f })
    {
        // A segment 1 long and 2 thick serves as the bullet, the longer one beside it as the line
        // of text.
        addSegment (path, 0, y, 1, y, 2);
        addSegment (path, 10, y, 25, y, 2);
    }
    setLook (listIcon, path, none(), fill (Colours::grey), 4);
    setLook (listGoldIcon, path, none(), fill (Colours::gold), 4);

    path.clear();
    for (float y : { 0.0f, 10.0f, 20.0f })
        addSegment (path, 0, y, 25, y, 4);
    setLook (menuIcon, path, none(), fill (Colours::lightblue), 1.5f);

    path.clear();
    path.addRectangle (0, 10, 20, 20);
    // The two sheets behind show only their top and right edges, each sheet shifted by 5 to the
    // right and 5 up.
    addSegment (path, 5, 5, 25, 5, 1);
    addSegment (path, 25, 5, 25, 25, 1);
    addSegment (path, 10, 0, 30, 0, 1);
    addSegment (path, 30, 0, 30, 20, 1);
    setLook (copiesIcon, path, fill (Colours::grey, 0x54), fill (Colours::grey), 2);
    setLook (copiesLightIcon, path, fill (Colours::lemonchiffon, 0x80), fill (Colours::lemonchiffon), 2);

    // Arrows and home.
    path.clear();
    addSegment (path, 10, 20, 10, 5, 1);
    path.addTriangle (10, 0, 13.5f, 6, 6.5f, 6);
    setLook (arrowUpIcon, path, none(), fill (Colours::white), 5);
    // A copy for the gold version, as path is cleared for the right arrow before that one is
    // built.
    const Path arrowUp = path;

    path.clear();
    addSegment (path, 0, 10, 10, 10, 1);
    path.addTriangle (10, 5, 15, 10, 10, 15);
    setLook (arrowRightIcon, path, none(), fill (Colours::white), 5);

    setLook (arrowUpGoldIcon, arrowUp, none(), fill (Colours::goldenrod), 5);

    path.clear();
    addSegment (path, 10, 0, 10, 15, 1);
    path.addTriangle (10, 20, 13.5f, 15, 6.5f, 15);
    setLook (arrowDownIcon, path, none(), fill (Colours::white), 5);
    setLook (arrowDownGoldIcon, path, none(), fill (Colours::goldenrod), 5);

    path.clear();
    addPolyline (path, { { 10, 0 }, { 4, 6 }, { 5, 6 }, { 5, 15 }, { 15, 15 }, { 15, 6 }, { 16, 6 }, { 10, 0 } }, false);
    setLook (homeIcon, path, fill (Colours::lightblue, 0x4c), fill (Colours::lightblue), 2);
    setLook (homeGoldIcon, path, fill (Colours::gold, 0x4c), fill (Colours::gold), 5);

    // Menu and tool symbols.
    path.clear();
    // Seven points reach out to radius 10 with notches at radius 5, the first point straight up.
    path.addStar ({ 10, 10 }, 7, 5, 10, 0);
    setLook (starIcon, path, none(), fill (Colours::lightblue), 2);

    path.clear();
    path.startNewSubPath (0, 0);
    path.addRectangle (0, 0, 8, 15);
    path.addRectangle (8, 0, 8, 15);
    path.addRectangle (16, 0, 8, 15);
    // The black keys are centred on the joints between the white ones: at x = 8 and a thickness of
    // 4, the first covers 6 to 10.
    addSegment (path, 8, 0, 8, 6, 4);
    addSegment (path, 16, 0, 16, 6, 4);
    setLook (keyboardIcon, path, none(), fill (Colours::lightgreen), 1);

    path.clear();
    addPolyline (path, { { 1, 3 }, { 0, 3 }, { 0, 7 }, { 1, 7 }, { 6, 10 }, { 6, 0 } }, true);
    setLook (speakerIcon, path, fill (Colours::salmon.withBrightness (0.5f)), fill (Colours::salmon), 1.5f);

    path.clear();
    path.addRoundedRectangle (0, 0, 15, 15, 2, 2, true, true, true, true);
    addSegment (path, 5, 2, 5, 13, 0.5f);
    addSegment (path, 10, 2, 10, 13, 0.5f);
    addSegment (path, 2, 5, 13, 5, 0.5f);
    addSegment (path, 2, 10, 13, 10, 0.5f);
    setLook (gridIcon, path, none(), fill (Colours::lightgrey), 1);

    // The lone points at the corners only widen the bounds, so the plus sits centred with a margin.
    path.clear();
    path.startNewSubPath (0, 0);
    addSegment (path, 10, 5, 10, 15, 2);
    addSegment (path, 5, 10, 15, 10, 2);
    path.startNewSubPath (20, 20);
    // The cast picks the overload that takes 0 to 255; a plain 0 would be ambiguous between it and
    // the one that takes a float.
    setLook (addIcon, path, fill (accent.withAlpha ((juce::uint8) 0)), fill (accent), 0);

    path.clear();
    addSegment (path, 0, 0, 10, 10, 2);
    addSegment (path, 0, 10, 10, 0, 2);
    setLook (crossIcon, path, none(), fill (Colours::lightblue), 2);

    setLook (folderIcon, folderOutline(), none(), fill (Colours::white), 1.5f);

    path.clear();
    addPolyline (path, { { 0, 0 }, { 6, 0 }, { 6, 4 }, { 10, 4 }, { 10, 12 }, { 0, 12 }, { 0, 0 } }, false);
    // The fold across the cut corner. It is almost without width, so the stroke of 1 alone decides
    // how thick it looks, the same as the outline.
    addSegment (path, 6, 0, 10, 4, 0.0005f);
    setLook (documentIcon, path, none(), fill (Colours::white), 1);

    // Store symbols.
    path.clear();
    path.addRectangle (0, 12, 20, 20);
    // The shackle is a half circle from (2, 8) over (10, 0) to (18, 8). The final true starts a
    // new subpath; otherwise a line would tie it to the rectangle.
    path.addCentredArc (10, 8, 8, 8, 0, -pi / 2.0f, pi / 2.0f, true);
    setLook (lockIcon, path, fill (Colours::gold, 0x80), fill (Colours::gold), 2);

    setLook (dollarIcon, dollarGlyph (lookAndFeel), fill (Colours::green), fill (Colours::green), 0);

    path.clear();
    // With a stroke of 0 the tick is its fill alone, so these segments carry the whole width of 2.
    addSegment (path, 0, 5, 5, 10, 2);
    addSegment (path, 5, 10, 10, 0, 2);
    setLook (checkIcon, path, fill (Colours::green), fill (Colours::green), 0);

    path.clear();
    path.addEllipse (0, 0, 10, 10);
    // The circle has radius 5 around (5, 5), so the handle starts just inside its edge, which is
    // at about (8.5, 8.5) on the diagonal.
    addOpenLine (path, 8, 8, 15, 15);
    setLook (searchIcon, path, none(), fill (Colours::white), 1);
    // The plus goes onto the same path after searchIcon has taken its copy, so only the zoom icon
    // gets it.
    addOpenLine (path, 5, 2, 5, 8);
    addOpenLine (path, 2, 5, 8, 5);
    setLook (zoomInIcon, path, none(), fill (Colours::white), 1);

    path.clear();
    // These points run anticlockwise on screen and addEllipse runs clockwise. Under JUCE's default
    // non-zero winding the two cancel inside the circle, which leaves the lens as a hole; listing
    // the points the other way round would fill it in.
    addPolyline (path,
                 { { 0, 0 }, { 0, 30 }, { 50, 30 }, { 50, 0 }, { 40, 0 }, { 35, -10 }, { 15, -10 }, { 10, 0 }, { 0, 0 } },
                 false);
    path.addEllipse (15, 5, 20, 20);
    setLook (cameraIcon, path, fill (Colours::deepskyblue.withSaturation (0.6f)), unset(), 0);

    setLook (cloudIcon, cloud(), fill (Colours::beige, 0x99), fill (Colours::beige), 2);

    path.clear();
    addPolyline (path, { { 0, 0 }, { 0, 17 }, { 14, 20 }, { 14, 3 } }, true);
    addSegment (path, 3, 0, 18, 3, 1);
    addSegment (path, 18, 3, 18, 17, 1);
    setLook (bookIcon, path, none(), fill (Colours::white), 1);

    path.clear();
    path.addEllipse (3, 1, 6, 7);
    // The shoulders are left open at the bottom: the stroke draws no base line, while the fill
    // still covers the half ellipse down to y = 16.
    path.addCentredArc (5, 16, 5, 6, 0, -pi / 2.0f, pi / 2.0f, true);
    setLook (userIcon, path, fill (Colours::grey, 0x80), fill (Colours::lightgrey), 1);

    // Sound and editing symbols.
    path.clear();
    addPolyline (path, { { 0, 10 }, { 2.5f, 0 }, { 6, 5 }, { 10, 5 }, { 15, 10 } }, false);
    setLook (adsrIcon, path, none(), fill (Colours::orange), 1);

    path.clear();
    for (float x : { 5.0f, 12.0f, 19.0f, 26.0f })
        addSegment (path, x, 0, x, 15, 1);
    // The knobs are 4 long and 4 thick, so they are squares centred on their tracks: this one
    // covers x = 3 to 7 and y = 3 to 7.
    addSegment (path, 3, 5, 7, 5, 4);
    addSegment (path, 10, 13, 14, 13, 4);
    addSegment (path, 17, 8, 21, 8, 4);
    addSegment (path, 24, 10, 28, 10, 4);
    setLook (mixerIcon, path, none(), fill (Colours::lightgrey), 2);

    setLook (randomWaveIcon, randomWave(), unset(), unset(), 0);

    path.clear();
    path.startNewSubPath (0, 0);
    // The last point is at 0.11 * 19 = 2.09 times pi, so the wave shows slightly more than one
    // full cycle. As y grows downwards, the first half wave dips.
    for (int i = 0; i < 20; ++i)
        path.lineTo ((float) i, 10.0f * std::sin (0.11f * pi * (float) i));
    setLook (sineWaveIcon, path, none(), fill (Colours::white), 1);

    path.clear();
    path.addRectangle (0, 0, 10, 10);
    // The gradient uses the path's coordinates, so its end point (10, 10) must follow the square's
    // size to keep blue in the far corner.
    const FillType swatch (juce::ColourGradient (Colours::red, 0, 0, Colours::blue, 10, 10, false));
    setLook (colourSwatchIcon, path, swatch, swatch, 2);

    setLook (gearIcon, gear(), fill (Colours::grey, 0x99), fill (Colours::grey), 1.2f);

    path.clear();
    // 306 degrees clockwise, past a full 360 to 450, which is the right edge at (20, 10). The
    // triangle sits there and points down, the way the arc is heading.
    path.addCentredArc (10, 10, 10, 10, 0, degrees (144), degrees (450), true);
    path.addTriangle (17, 10, 20, 16, 23, 10);
    setLook (reloadIcon, path, none(), fill (Colours::lightgreen), 4);

    path.clear();
    // The bars stand on y = 10 and are 5, 8, 7 and 4 high. No stroke is drawn, so they appear as
    // plain black fills.
    addSegment (path, 0, 10, 0, 5, 1);
    addSegment (path, 2, 10, 2, 2, 1);
    addSegment (path, 4, 10, 4, 3, 1);
    addSegment (path, 6, 10, 6, 6, 1);
    setLook (barsIcon, path, unset(), unset(), 0);

    // blankIcon stays empty.

    // Filter shapes: their users stroke copies in their own colours.
    setLook (lowPassIcon, lowPass(), unset(), unset(), 0);
    // Together the two steps map (x, y) to (-x, y - 20): the level start (0, 7) becomes the right
    // end (0, -13), and the low end (30, 30) the left end (-30, 10).
    auto highPass = flipped (lowPass(), 20.0f);
    highPass.applyTransform (juce::AffineTransform::scale (-1.0f, -1.0f)); // a half turn, without rounding noise
    setLook (highPassIcon, highPass, unset(), unset(), 0);
    setLook (bandPassIcon, bandPass(), unset(), unset(), 0);
    // The mirror turns the peak into a dip: the level parts move from y = 10 to 20 and the top
    // from 0 to 30.
    setLook (notchIcon, flipped (bandPass(), 30.0f), unset(), unset(), 0);
    setLook (lowShelfIcon, lowShelf(), unset(), unset(), 0);
    // The shelf's left part moves from y = 0 to 20 while the right part stays at 10, so the step
    // now leads upwards.
    setLook (highShelfIcon, flipped (lowShelf(), 20.0f), unset(), unset(), 0);
    setLook (bandShelfIcon, bandShelf(), unset(), unset(), 0);
}
} // namespace vexley
