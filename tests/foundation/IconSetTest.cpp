/*
 * Checks the shapes, colours and strokes that IconSet::buildIcons gives its drawable members. The
 * tests reach icons through pointers to members, so one table of names and members drives the
 * loops, the failure messages and the saved looks that are matched by index. The fixture fills a
 * look and feel with four palette colours and then builds the icons from it; a test that changes
 * the palette has to build again before it reads colours. Shapes are compared by path bounds and
 * element end points, colours by fill types, and a few icons are rendered into an image. The last
 * test makes the same colour checks on a StyleSheet, which offers the icons as members of its own.
 */
#include "foundation/Icons.h"
#include "foundation/Style.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace
{
using vexley::IconSet;
using Member = juce::DrawablePath IconSet::*;

// A pointer to member has no readable form in a test message, so each one travels with its
// spelling.
struct NamedIcon
{
    const char* name;
    Member member;
};

// Builds text and member pointer from the same token, so the two cannot drift apart: VEXLEY_ICON
// (playIcon) becomes { "playIcon", &IconSet::playIcon }. A misspelt name does not compile.
#define VEXLEY_ICON(name) \
    NamedIcon { #name, &IconSet::name }

// Every icon in declaration order (index = position in the set).
const std::vector<NamedIcon>& allIcons()
{
    // Built on first use and kept until the program ends, so returned references stay valid and
    // the order is the same at each call. The palette test relies on this when it pairs saved
    // looks with entries by index.
    static const std::vector<NamedIcon> icons {
        VEXLEY_ICON (powerGreyIcon),
        VEXLEY_ICON (powerGoldIcon),
        VEXLEY_ICON (lightningIcon),
        VEXLEY_ICON (redDiscDimIcon),
        VEXLEY_ICON (redDiscIcon),
        VEXLEY_ICON (redRingIcon),
        VEXLEY_ICON (blueDiscRedRingIcon),
        VEXLEY_ICON (layersIcon),
        VEXLEY_ICON (playIcon),
        VEXLEY_ICON (pauseIcon),
        VEXLEY_ICON (playLightIcon),
        VEXLEY_ICON (playOutlineIcon),
        VEXLEY_ICON (downloadBarIcon),
        VEXLEY_ICON (stopDarkIcon),
        VEXLEY_ICON (nextIcon),
        VEXLEY_ICON (previousIcon),
        VEXLEY_ICON (stopIcon),
        VEXLEY_ICON (uploadIcon),
        VEXLEY_ICON (downloadIcon),
        VEXLEY_ICON (newFolderIcon),
        VEXLEY_ICON (shareIcon),
        VEXLEY_ICON (closeIcon),
        VEXLEY_ICON (syncDarkIcon),
        VEXLEY_ICON (syncIcon),
        VEXLEY_ICON (syncGreenIcon),
        VEXLEY_ICON (radioWhiteIcon),
        VEXLEY_ICON (radioIcon),
        VEXLEY_ICON (radioGreenIcon),
        VEXLEY_ICON (prohibitedIcon),
        VEXLEY_ICON (prohibitedRedIcon),
        VEXLEY_ICON (setSquareIcon),
        VEXLEY_ICON (setSquareGoldIcon),
        VEXLEY_ICON (swapIcon),
        VEXLEY_ICON (forwardIcon),
        VEXLEY_ICON (forwardBlueIcon),
        VEXLEY_ICON (backIcon),
        VEXLEY_ICON (backBlueIcon),
        VEXLEY_ICON (windowIcon),
        VEXLEY_ICON (listIcon),
        VEXLEY_ICON (listGoldIcon),
        VEXLEY_ICON (menuIcon),
        VEXLEY_ICON (copiesIcon),
        VEXLEY_ICON (copiesLightIcon),
        VEXLEY_ICON (arrowUpIcon),
        VEXLEY_ICON (arrowRightIcon),
        VEXLEY_ICON (arrowUpGoldIcon),
        VEXLEY_ICON (arrowDownIcon),
        VEXLEY_ICON (arrowDownGoldIcon),
        VEXLEY_ICON (homeIcon),
        VEXLEY_ICON (homeGoldIcon),
        VEXLEY_ICON (starIcon),
        VEXLEY_ICON (keyboardIcon),
        VEXLEY_ICON (speakerIcon),
        VEXLEY_ICON (gridIcon),
        VEXLEY_ICON (addIcon),
        VEXLEY_ICON (crossIcon),
        VEXLEY_ICON (folderIcon),
        VEXLEY_ICON (documentIcon),
        VEXLEY_ICON (lockIcon),
        VEXLEY_ICON (dollarIcon),
        VEXLEY_ICON (checkIcon),
        VEXLEY_ICON (searchIcon),
        VEXLEY_ICON (zoomInIcon),
        VEXLEY_ICON (cameraIcon),
        VEXLEY_ICON (cloudIcon),
        VEXLEY_ICON (bookIcon),
        VEXLEY_ICON (userIcon),
        VEXLEY_ICON (adsrIcon),
        VEXLEY_ICON (mixerIcon),
        VEXLEY_ICON (randomWaveIcon),
        VEXLEY_ICON (sineWaveIcon),
        VEXLEY_ICON (colourSwatchIcon),
        VEXLEY_ICON (gearIcon),
        VEXLEY_ICON (reloadIcon),
        VEXLEY_ICON (barsIcon),
        VEXLEY_ICON (blankIcon),
        VEXLEY_ICON (lowPassIcon),
        VEXLEY_ICON (highPassIcon),
        VEXLEY_ICON (bandPassIcon),
        VEXLEY_ICON (notchIcon),
        VEXLEY_ICON (lowShelfIcon),
        VEXLEY_ICON (highShelfIcon),
        VEXLEY_ICON (bandShelfIcon),
    };
    return icons;
}

// Icons coloured from the palette; every other icon has fixed colours.
const std::vector<Member>& paletteIcons()
{
    // An icon not listed here must keep its fill, stroke, thickness and box when the palette
    // changes. One that begins to use a palette colour has to be added, or the palette test fails
    // on it.
    static const std::vector<Member> icons { &IconSet::pauseIcon, &IconSet::shareIcon, &IconSet::closeIcon,
                                             &IconSet::syncIcon, &IconSet::radioIcon, &IconSet::prohibitedIcon,
                                             &IconSet::setSquareIcon, &IconSet::forwardIcon, &IconSet::backIcon,
                                             &IconSet::windowIcon, &IconSet::addIcon };
    return icons;
}

// Searches the table by comparing member pointers. The result is a string literal and outlives the
// call. A member that is not in the table gives "?" and not a null pointer, so the result can be
// streamed into a message without a check.
const char* nameOf (Member member)
{
    for (const auto& named : allIcons())
        if (named.member == member)
            return named.name;
    return "?";
}

bool isPaletteIcon (Member member)
{
    for (auto m : paletteIcons())
        if (m == member)
            return true;
    return false;
}

// The field order matters: the two constants below fill this aggregate by position.
struct Palette
{
    juce::Colour background, accent, text, panelLight;
};

// Changes the look and feel alone. The caller has to run buildIcons afterwards to carry the
// colours into the icons.
void applyPalette (juce::LookAndFeel& lookAndFeel, const Palette& palette)
{
    lookAndFeel.setColour (10000, palette.background);
    lookAndFeel.setColour (10005, palette.accent);
    lookAndFeel.setColour (10006, palette.text);
    lookAndFeel.setColour (10020, palette.panelLight);
}

// The eight colours of the two palettes all differ. An icon that kept its old colour after a
// rebuild, or took the colour of another role, therefore cannot match by chance.
const Palette firstPalette { juce::Colour (0xff102030), juce::Colour (0xffc0a040), juce::Colour (0xffe0e8f0),
                             juce::Colour (0xff405060) };
const Palette secondPalette { juce::Colour (0xffe0d0c0), juce::Colour (0xff2050a0), juce::Colour (0xff080808),
                              juce::Colour (0xff908070) };

// Meant for solid fills. In a gradient fill this field says nothing of the colour stops, so the
// gradient icons are checked through FillType::gradient.
juce::Colour colourOf (const juce::FillType& fill) { return fill.colour; }

// The end points of every element of a path, in order.
std::vector<juce::Point<float>> vertices (const juce::Path& path)
{
    std::vector<juce::Point<float>> points;
    juce::Path::Iterator it (path);
    while (it.next())
    {
        // The iterator leaves the end point in the last coordinate pair that an element uses: x1,
        // y1 for moves and lines, x2, y2 for quadratics and x3, y3 for cubics. The pairs before it
        // are control points, which need not lie on the outline; listing them would let
        // passesThrough accept a point that the shape never touches.
        switch (it.elementType)
        {
            case juce::Path::Iterator::startNewSubPath:
            case juce::Path::Iterator::lineTo: points.emplace_back (it.x1, it.y1); break;
            case juce::Path::Iterator::quadraticTo: points.emplace_back (it.x2, it.y2); break;
            case juce::Path::Iterator::cubicTo: points.emplace_back (it.x3, it.y3); break;
            // Closing returns to the start of the sub-path, which is in the list already, so it
            // adds no point.
            case juce::Path::Iterator::closePath: break;
        }
    }
    return points;
}

// Looks at element end points only: a target halfway along a line or curve is not found even if
// the outline crosses it. Distance is measured in a straight line, a point exactly at the
// tolerance counts, and an empty path gives false.
bool passesThrough (const juce::Path& path, juce::Point<float> target, float tolerance = 0.001f)
{
    for (auto p : vertices (path))
        if (p.getDistanceFrom (target) <= tolerance)
            return true;
    return false;
}

// GoogleTest makes a new fixture object for each test, so rebuilding the icons or changing the
// palette in one test does not reach the next.
class IconSetTest : public ::testing::Test
{
protected:
    IconSetTest()
    {
        applyPalette (lookAndFeel, firstPalette);
        icons.buildIcons (lookAndFeel);
    }

    // Returns a reference into the fixture's own set. After another buildIcons the same reference
    // shows the rebuilt icon, so a test that needs the earlier state has to copy it first.
    const juce::DrawablePath& icon (Member member) const { return icons.*member; }

    juce::LookAndFeel_V4 lookAndFeel;
    IconSet icons;
};
} // namespace

TEST_F (IconSetTest, EveryIconButTheBlankOneHasAPath)
{
    // Counts the table, not the members of IconSet. An icon missing from the table would go unseen
    // by the loops over it, so a new icon needs its row and this number raised by one.
    ASSERT_EQ (allIcons().size(), 83u);

    for (const auto& [name, member] : allIcons())
    {
        if (member == &IconSet::blankIcon)
            EXPECT_TRUE (icon (member).getPath().isEmpty()) << name;
        else
            EXPECT_FALSE (icon (member).getPath().isEmpty()) << name;
    }
}

TEST_F (IconSetTest, BoundsMatchTheirBoxes)
{
    // The four numbers are edges, not a position and a size: { 4, 16, 0, 20 } for the pause icon
    // is a box 12 wide and 20 high.
    struct Box
    {
        Member member;
        float left, right, top, bottom;
        bool approximate = false; // the box is given rounded to one decimal
    };

    // Two icons have no row. The dollar's outline comes from a font and gets looser limits in a
    // test of its own, and the blank icon has no path to measure.
    const Box boxes[] = {
        { &IconSet::powerGreyIcon, 0, 20, -1, 20 },
        { &IconSet::powerGoldIcon, 0, 20, -1, 20 },
        { &IconSet::lightningIcon, 0, 12, 0, 25 },
        { &IconSet::redDiscDimIcon, 0, 45, 0, 45 },
        { &IconSet::redDiscIcon, 0, 45, 0, 45 },
        { &IconSet::redRingIcon, 0, 45, 0, 45 },
        { &IconSet::blueDiscRedRingIcon, 0, 45, 0, 45 },
        { &IconSet::layersIcon, 0, 20, 0, 20 },
        { &IconSet::playIcon, 0, 35, 0, 40 },
        { &IconSet::pauseIcon, 4, 16, 0, 20 },
        { &IconSet::playLightIcon, 0, 35, 0, 40 },
        { &IconSet::playOutlineIcon, 0, 35, 0, 40 },
        { &IconSet::downloadBarIcon, 5, 15, 0, 13 },
        { &IconSet::stopDarkIcon, 0, 16, 0, 16 },
        { &IconSet::nextIcon, 0, 36, 0, 40 },
        { &IconSet::previousIcon, -1, 40, 0, 40 },
        { &IconSet::stopIcon, 0, 16, 0, 16 },
        { &IconSet::uploadIcon, 0, 10, 0, 10 },
        { &IconSet::downloadIcon, 0, 10, 0, 10 },
        { &IconSet::newFolderIcon, 0, 20, 0, 20 },
        { &IconSet::shareIcon, 0, 25, 0, 25 },
        { &IconSet::closeIcon, 0, 25, 0, 25 },
        { &IconSet::syncDarkIcon, -3, 23, 0, 20 },
        { &IconSet::syncIcon, -3, 23, 0, 20 },
        { &IconSet::syncGreenIcon, -3, 23, 0, 20 },
        { &IconSet::radioWhiteIcon, 3, 15, 3, 15 },
        { &IconSet::radioIcon, 3, 15, 3, 15 },
        { &IconSet::radioGreenIcon, 3, 15, 3, 15 },
        { &IconSet::prohibitedIcon, 0, 20, 0, 20 },
        { &IconSet::prohibitedRedIcon, 0, 20, 0, 20 },
        { &IconSet::setSquareIcon, -0.5f, 20.4f, -0.4f, 20.5f, true },
        { &IconSet::setSquareGoldIcon, -0.5f, 20.4f, -0.4f, 20.5f, true },
        { &IconSet::swapIcon, -0.3f, 20.3f, -3.4f, 8.4f, true },
        { &IconSet::forwardIcon, 1.6f, 20.4f, -0.4f, 20.4f, true },
        { &IconSet::forwardBlueIcon, 1.6f, 20.4f, -0.4f, 20.4f, true },
        { &IconSet::backIcon, -0.4f, 17.4f, -0.4f, 20.4f, true },
        { &IconSet::backBlueIcon, -0.4f, 17.4f, -0.4f, 20.4f, true },
        { &IconSet::windowIcon, 0, 20, 0, 20 },
        { &IconSet::listIcon, 0, 25, -1, 21 },
        { &IconSet::listGoldIcon, 0, 25, -1, 21 },
        { &IconSet::menuIcon, 0, 25, -2, 22 },
        { &IconSet::copiesIcon, 0, 30.5f, -0.5f, 30 },
        { &IconSet::copiesLightIcon, 0, 30.5f, -0.5f, 30 },
        { &IconSet::arrowUpIcon, 6.5f, 13.5f, 0, 20 },
        { &IconSet::arrowRightIcon, 0, 15, 5, 15 },
        { &IconSet::arrowUpGoldIcon, 6.5f, 13.5f, 0, 20 },
        { &IconSet::arrowDownIcon, 6.5f, 13.5f, 0, 20 },
        { &IconSet::arrowDownGoldIcon, 6.5f, 13.5f, 0, 20 },
        { &IconSet::homeIcon, 4, 16, 0, 15 },
        { &IconSet::homeGoldIcon, 4, 16, 0, 15 },
        { &IconSet::starIcon, 0.25f, 19.75f, 0, 19, true },
        { &IconSet::keyboardIcon, 0, 24, 0, 15 },
        { &IconSet::speakerIcon, 0, 6, 0, 10 },
        { &IconSet::gridIcon, 0, 15, 0, 15 },
        { &IconSet::addIcon, 0, 20, 0, 20 },
        { &IconSet::crossIcon, -0.7f, 10.7f, -0.7f, 10.7f, true },
        { &IconSet::folderIcon, 0, 20, 0, 20 },
        { &IconSet::documentIcon, 0, 10, 0, 12 },
        { &IconSet::lockIcon, 0, 20, 0, 32 },
        { &IconSet::checkIcon, -0.7f, 10.9f, -0.4f, 10.7f, true },
        { &IconSet::searchIcon, 0, 15, 0, 15 },
        { &IconSet::zoomInIcon, 0, 15, 0, 15 },
        { &IconSet::cameraIcon, 0, 50, -10, 30 },
        { &IconSet::cloudIcon, 0, 24, 5, 20 },
        { &IconSet::bookIcon, 0, 18.5f, -0.5f, 20 },
        { &IconSet::userIcon, 0, 10, 1, 16 },
        { &IconSet::adsrIcon, 0, 15, 0, 10 },
        { &IconSet::mixerIcon, 3, 28, 0, 15 },
        { &IconSet::randomWaveIcon, 0, 200, 0, 100 },
        { &IconSet::sineWaveIcon, 0, 19, -9.9f, 9.9f, true },
        { &IconSet::colourSwatchIcon, 0, 10, 0, 10 },
        { &IconSet::gearIcon, 0.5f, 20, 0, 20, true },
        { &IconSet::reloadIcon, 0, 23, 0, 20 },
        { &IconSet::barsIcon, -0.5f, 6.5f, 2, 10 },
        { &IconSet::lowPassIcon, 0, 30, 0, 30 },
        { &IconSet::highPassIcon, -30, 0, -20, 10 },
        { &IconSet::bandPassIcon, 0, 40, 0, 10 },
        { &IconSet::notchIcon, 0, 40, 20, 30 },
        { &IconSet::lowShelfIcon, 0, 22, 0, 10 },
        { &IconSet::highShelfIcon, 0, 22, 10, 20 },
        { &IconSet::bandShelfIcon, 0, 27, 0, 10 },
    };

    for (const auto& box : boxes)
    {
        const char* name = nameOf (box.member);
        // Exact boxes allow for arcs drawn in 0.05-radian steps and a diagonal stroke rounded to a tenth.
        const float tolerance = box.approximate ? 0.06f : 0.012f;
        // These are the bounds of the path without its stroke: redRingIcon is stroked 8 thick and
        // still has to measure 45 by 45. With the tolerances above, the right edge of playIcon may
        // lie from 34.988 to 35.012, that of sineWaveIcon from 18.94 to 19.06.
        const auto bounds = icon (box.member).getPath().getBounds();
        EXPECT_NEAR (bounds.getX(), box.left, tolerance) << name;
        EXPECT_NEAR (bounds.getRight(), box.right, tolerance) << name;
        EXPECT_NEAR (bounds.getY(), box.top, tolerance) << name;
        EXPECT_NEAR (bounds.getBottom(), box.bottom, tolerance) << name;
    }
}

// Bounds cannot tell a shape from its mirror image in the same box, so this test pins single
// points and the direction in which an outline is drawn.
TEST_F (IconSetTest, ShapesPassThroughTheirLandmarks)
{
    // The notch is the band pass flipped: its dip reaches y = 30 at x = 20.
    EXPECT_TRUE (passesThrough (icon (&IconSet::notchIcon).getPath(), { 20, 30 }));
    // Taking y to 30 - y moves the band pass box from 0..10 to the notch's 20..30, and the peak
    // (20, 0) to the dip (20, 30). Since y grows downwards, the peak has the smaller y.
    EXPECT_TRUE (passesThrough (icon (&IconSet::bandPassIcon).getPath(), { 20, 0 }));

    // The high shelf rises from y = 20 to y = 10.
    const auto shelf = vertices (icon (&IconSet::highShelfIcon).getPath());
    // front() and back() are undefined on an empty vector, so an empty outline has to end the test
    // here. The high pass below has the same guard.
    ASSERT_FALSE (shelf.empty());
    EXPECT_EQ (shelf.front(), juce::Point<float> (0, 20));
    EXPECT_EQ (shelf.back(), juce::Point<float> (22, 10));

    // The high pass is the low pass mirrored left to right.
    const auto highPass = vertices (icon (&IconSet::highPassIcon).getPath());
    ASSERT_FALSE (highPass.empty());
    // Mirroring takes x to -x, so the outline begins at the right edge of its box, x = 0, and ends
    // at the left edge, x = -30.
    EXPECT_NEAR (highPass.front().x, 0.0f, 1e-5f);
    EXPECT_NEAR (highPass.front().y, -13.0f, 1e-5f);
    EXPECT_NEAR (highPass.back().x, -30.0f, 1e-5f);
    EXPECT_NEAR (highPass.back().y, 10.0f, 1e-5f);

    // A gear tooth corner at 36 degrees on radius 10 and on radius 7.
    const auto& gear = icon (&IconSet::gearIcon).getPath();
    // With the centre at (10, 10) and the angle taken clockwise from the top, the outer corner is
    // x = 10 + 10 sin 36 = 15.878 and y = 10 - 10 cos 36 = 1.910. Radius 7 gives 10 + 4.114 =
    // 14.114 and 10 - 5.663 = 4.337.
    EXPECT_TRUE (passesThrough (gear, { 15.878f, 1.910f }));
    EXPECT_TRUE (passesThrough (gear, { 14.114f, 4.337f }));

    // The lock's shackle runs from (2, 8) over the top to (18, 8).
    EXPECT_TRUE (passesThrough (icon (&IconSet::lockIcon).getPath(), { 2, 8 }));
    EXPECT_TRUE (passesThrough (icon (&IconSet::lockIcon).getPath(), { 18, 8 }));
}

TEST_F (IconSetTest, RandomWaveIsRedrawnAtEveryBuildWithinTheSameBox)
{
    // This has to be a copy. The rebuild changes the path inside the same member, so a reference
    // would compare the new wave with itself.
    const auto first = icon (&IconSet::randomWaveIcon).getPath();
    icons.buildIcons (lookAndFeel);
    const auto& second = icon (&IconSet::randomWaveIcon).getPath();

    // One differing coordinate is enough. The box and the number of points are the fixed part of
    // the wave, and the loop below holds both paths to them.
    EXPECT_NE (vertices (first), vertices (second));

    for (const auto* path : { &first, &second })
    {
        const auto bounds = path->getBounds();
        EXPECT_NEAR (bounds.getX(), 0.0f, 1e-3f);
        EXPECT_NEAR (bounds.getY(), 0.0f, 1e-3f);
        EXPECT_NEAR (bounds.getRight(), 200.0f, 1e-3f);
        EXPECT_NEAR (bounds.getBottom(), 100.0f, 1e-3f);

        const auto points = vertices (*path);
        // A fatal check, because front() and back() below need a filled vector.
        ASSERT_EQ (points.size(), 42u);
        EXPECT_NEAR (points.front().x, 0.0f, 1e-3f);
        EXPECT_NEAR (points.back().x, 200.0f, 1e-3f);
    }
}

TEST_F (IconSetTest, PaletteIconsFollowThePaletteAndFixedOnesDoNot)
{
    // Captures the fixture and not the icons' colours, so each call reads what the icons hold at
    // that moment. The same checks can then run before and after the rebuild.
    auto expectPalette = [this] (const Palette& palette) {
        // These eight take the text colour for their stroke. The share, set square and add icons
        // use other roles and are checked one by one below, which makes up the eleven of
        // paletteIcons().
        for (auto member : { &IconSet::pauseIcon, &IconSet::closeIcon, &IconSet::syncIcon, &IconSet::radioIcon,
                             &IconSet::prohibitedIcon, &IconSet::forwardIcon, &IconSet::backIcon, &IconSet::windowIcon })
            EXPECT_EQ (colourOf (icon (member).getStrokeFill()), palette.text) << nameOf (member);

        EXPECT_EQ (colourOf (icon (&IconSet::shareIcon).getFill()), palette.background);
        EXPECT_EQ (colourOf (icon (&IconSet::shareIcon).getStrokeFill()), palette.text);
        EXPECT_EQ (colourOf (icon (&IconSet::setSquareIcon).getStrokeFill()), palette.panelLight);
        EXPECT_EQ (colourOf (icon (&IconSet::addIcon).getStrokeFill()), palette.accent);
        // withAlpha keeps red, green and blue, so the first palette expects 0x00c0a040 and not a
        // plain transparent black. The cast picks the overload for a byte; a bare 0 would fit the
        // float one equally well and not compile.
        EXPECT_EQ (colourOf (icon (&IconSet::addIcon).getFill()), palette.accent.withAlpha ((juce::uint8) 0));
    };

    expectPalette (firstPalette);

    // Holds values and not references, because the rebuild changes the icons in place. Copying a
    // FillType also clones its gradient.
    struct Look
    {
        juce::FillType fill, stroke;
        float thickness;
        juce::Rectangle<float> bounds;
    };
    // Gets one slot for each entry of allIcons(), with nullopt for palette icons. Leaving those
    // out would shift the indices that the loop after the rebuild depends on.
    std::vector<std::optional<Look>> fixedBefore;
    for (const auto& [name, member] : allIcons())
    {
        const auto& i = icon (member);
        fixedBefore.push_back (isPaletteIcon (member) ? std::nullopt
                                                      : std::optional<Look> ({ i.getFill(), i.getStrokeFill(),
                                                                               i.getStrokeType().getStrokeThickness(),
                                                                               i.getPath().getBounds() }));
    }

    applyPalette (lookAndFeel, secondPalette);
    icons.buildIcons (lookAndFeel);

    expectPalette (secondPalette);

    for (size_t n = 0; n < allIcons().size(); ++n)
    {
        if (! fixedBefore[n].has_value())
            continue;
        const auto& [name, member] = allIcons()[n];
        const auto& i = icon (member);
        // FillType equality compares the gradient's contents as well as the plain colour, so the
        // gradient icons are covered here too.
        EXPECT_TRUE (i.getFill() == fixedBefore[n]->fill) << name;
        EXPECT_TRUE (i.getStrokeFill() == fixedBefore[n]->stroke) << name;
        EXPECT_EQ (i.getStrokeType().getStrokeThickness(), fixedBefore[n]->thickness) << name;
        // A rebuilt random wave is drawn anew: its box may differ in the last bit.
        const auto bounds = i.getPath().getBounds();
        const auto& before = fixedBefore[n]->bounds;
        EXPECT_NEAR (bounds.getX(), before.getX(), 1e-3f) << name;
        EXPECT_NEAR (bounds.getY(), before.getY(), 1e-3f) << name;
        EXPECT_NEAR (bounds.getWidth(), before.getWidth(), 1e-3f) << name;
        EXPECT_NEAR (bounds.getHeight(), before.getHeight(), 1e-3f) << name;
    }
}

TEST_F (IconSetTest, FixedColoursAndStrokes)
{
    // Colours are written with alpha in the top byte: 0x80ffd700 is gold at alpha 128 of 255,
    // about half transparent.
    struct Expected
    {
        Member member;
        juce::uint32 fill, stroke;
        float thickness;
    };

    // A row with opaque black twice and thickness 0 is the state in which JUCE constructs a
    // DrawablePath, so it says that nothing was set. For the darkened salmon 0xfa8072, brightness
    // 0.5 takes the largest part 0xfa to 0x80 and the others down in the same ratio: 0x80 to 0x41
    // and 0x72 to 0x3a.
    const Expected cases[] = {
        { &IconSet::powerGreyIcon, 0x00000000, 0xff808080, 4 },
        { &IconSet::powerGoldIcon, 0x80ffd700, 0xffffd700, 4 },
        { &IconSet::lightningIcon, 0x4cadd8e6, 0xffadd8e6, 2 },
        { &IconSet::redRingIcon, 0x00000000, 0xffaa0000, 8 },
        { &IconSet::playIcon, 0xff006400, 0xff008000, 3 },
        { &IconSet::speakerIcon, 0xff80413a, 0xfffa8072, 1.5f }, // salmon at brightness 0.5
        { &IconSet::cameraIcon, 0xff66d9ff, 0xff000000, 0 },     // deepskyblue at saturation 0.6; stroke unset
        { &IconSet::dollarIcon, 0xff008000, 0xff008000, 0 },
        { &IconSet::gearIcon, 0x99808080, 0xff808080, 1.2f },
        { &IconSet::cloudIcon, 0x99f5f5dc, 0xfff5f5dc, 2 },
        { &IconSet::randomWaveIcon, 0xff000000, 0xff000000, 0 },
        { &IconSet::lowPassIcon, 0xff000000, 0xff000000, 0 },
        { &IconSet::bandShelfIcon, 0xff000000, 0xff000000, 0 },
        { &IconSet::blankIcon, 0xff000000, 0xff000000, 0 },
    };

    for (const auto& c : cases)
    {
        const auto& i = icon (c.member);
        EXPECT_EQ (colourOf (i.getFill()).getARGB(), c.fill) << nameOf (c.member);
        EXPECT_EQ (colourOf (i.getStrokeFill()).getARGB(), c.stroke) << nameOf (c.member);
        EXPECT_FLOAT_EQ (i.getStrokeType().getStrokeThickness(), c.thickness) << nameOf (c.member);
    }

    // The gradients: grey at brightness 0.8 down to 0.2 over the swap arrows, red to blue over the swatch.
    const auto& swap = icon (&IconSet::swapIcon).getStrokeFill();
    // A solid fill has a null gradient pointer, which the lines below would dereference, so the
    // test must end here in that case.
    ASSERT_TRUE (swap.isGradient());
    // Grey has no saturation, so brightness alone sets all three parts: 0.8 x 255 = 204 = 0xcc,
    // and 0.2 x 255 = 51 = 0x33.
    EXPECT_EQ (swap.gradient->getColourAtPosition (0.0).getARGB(), 0xffccccccu);
    EXPECT_EQ (swap.gradient->getColourAtPosition (1.0).getARGB(), 0xff333333u);
    EXPECT_EQ (swap.gradient->point1, juce::Point<float> (0, 0));
    EXPECT_EQ (swap.gradient->point2, juce::Point<float> (0, 20));

    const auto& swatch = icon (&IconSet::colourSwatchIcon);
    ASSERT_TRUE (swatch.getFill().isGradient());
    EXPECT_TRUE (swatch.getFill() == swatch.getStrokeFill());
    // The far end is the corner of the 10 by 10 swatch, so the colours change along its diagonal.
    EXPECT_EQ (swatch.getFill().gradient->point2, juce::Point<float> (10, 10));
}

TEST_F (IconSetTest, DrawnIconsShowTheirStrokeAndEmptyOnesNothing)
{
    // The image starts cleared, so a pixel with alpha above 0 was drawn by the icon. drawWithin
    // scales the drawable to fit the 40 by 40 area and keeps its proportions.
    auto render = [] (const juce::Drawable& drawable) {
        juce::Image image (juce::Image::ARGB, 40, 40, true);
        juce::Graphics g (image);
        drawable.drawWithin (g, { 0, 0, 40, 40 }, juce::RectanglePlacement::centred, 1.0f);
        return image;
    };

    // One pixel with the faintest alpha is enough for "not blank", so a thin antialiased edge is
    // noticed as well.
    auto isBlank = [] (const juce::Image& image) {
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (image.getPixelAt (x, y).getAlpha() != 0)
                    return false;
        return true;
    };

    EXPECT_TRUE (isBlank (render (icons.blankIcon)));
    EXPECT_TRUE (isBlank (render (icons.addIcon))) << "no stroke and a clear fill until a button strokes it";

    // The pause box 4..16 x 0..20 fits 40 px high at scale 2, centred: the left bar (x = 5) lands at x = 10.
    const auto pause = render (icons.pauseIcon);
    // At scale 2 the 12 units of width take 24 px, which leaves 8 px on each side: x = 5 lands at
    // 8 + (5 - 4) x 2 = 10. The middle between the bars, x = 10, lands at 8 + 12 = 20.
    EXPECT_EQ (pause.getPixelAt (10, 20).getARGB(), firstPalette.text.getARGB());
    EXPECT_EQ (pause.getPixelAt (20, 20).getAlpha(), 0) << "nothing between the bars";
}

TEST_F (IconSetTest, DollarIsAGreenGlyphAboveTheBaseline)
{
    const auto bounds = icons.dollarIcon.getPath().getBounds();
    ASSERT_FALSE (bounds.isEmpty()) << "no typeface resolved for the default font";
    // Glyphs stand on a baseline at y = 0 and y grows downwards, so a glyph above it has negative
    // y. The limits are wide because the outline depends on the font.
    EXPECT_LT (bounds.getY(), -10.0f);
    EXPECT_LT (bounds.getWidth(), bounds.getHeight());
    EXPECT_LT (bounds.getHeight(), 30.0f);
}

// Nothing here calls buildIcons, so icons that follow the new colours show that buildColors
// refreshed them itself.
TEST (IconSetInStyleSheet, BuildColorsRecoloursThePaletteIconsOnly)
{
    vexley::StyleSheet style;
    EXPECT_EQ (colourOf (style.pauseIcon.getStrokeFill()), style.findColour (vexley::StyleSheet::textColourId));
    EXPECT_FALSE (style.dollarIcon.getPath().isEmpty()) << "the glyph comes from the embedded face";

    const auto textBefore = style.findColour (vexley::StyleSheet::textColourId);
    const auto playFill = style.playIcon.getFill();
    const auto playStroke = style.playIcon.getStrokeFill();

    // A light seed turns the text colour dark.
    style.buildColors (juce::Colours::lightyellow, 1.0f, 0.0f);

    const auto textAfter = style.findColour (vexley::StyleSheet::textColourId);
    // If the seed left the text colour as it was, the checks below would pass on icons that were
    // never refreshed, so the test stops here.
    ASSERT_NE (textAfter, textBefore);
    EXPECT_EQ (colourOf (style.pauseIcon.getStrokeFill()), textAfter);
    EXPECT_EQ (colourOf (style.setSquareIcon.getStrokeFill()), style.findColour (vexley::StyleSheet::panelLightColourId));
    EXPECT_EQ (colourOf (style.addIcon.getStrokeFill()), style.findColour (vexley::StyleSheet::accentColourId));
    EXPECT_TRUE (style.playIcon.getFill() == playFill);
    EXPECT_TRUE (style.playIcon.getStrokeFill() == playStroke);
    EXPECT_TRUE (style.blankIcon.getPath().isEmpty());
}
