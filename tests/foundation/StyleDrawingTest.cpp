// The style sheet's drawing of the framework's widgets, checked at chosen pixels of offscreen images (no
// display, no golden images: glyph shapes differ between machines). Also writes a gallery of the widgets to
// "style-gallery.png" beside the test program, for a person to look at.

#include "foundation/Style.h"
#include "support/Pictures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using vexley::StyleSheet;

namespace
{
// Makes a fresh style sheet the default look-and-feel for each test, so components created without
// a parent take their colours and fonts from it. A test may change the palette without affecting
// the next one.
class StyleDrawing : public ::testing::Test
{
protected:
    void SetUp() override
    {
        style = std::make_unique<StyleSheet>();
        juce::LookAndFeel::setDefaultLookAndFeel (style.get());
        juce::Typeface::clearTypefaceCache(); // fonts now resolve through the style sheet
    }

    void TearDown() override
    {
        // The default is reset and the cached typefaces are dropped before the style sheet is
        // destroyed, so that nothing still resolves through a deleted object.
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
        juce::Typeface::clearTypefaceCache();
        style.reset();
    }

    // Runs one drawing callback on a blank canvas. The image starts fully transparent, so any
    // alpha above zero afterwards was painted by the callback, and the software image type keeps
    // the pixels in ordinary memory for reading.
    static juce::Image render (int width, int height, const std::function<void (juce::Graphics&)>& draw)
    {
        juce::Image image (juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
        juce::Graphics g (image);
        draw (g);
        return image;
    }

    // Reads the style sheet's current colour on each call, so after buildColors it returns the new
    // scheme's value.
    juce::Colour palette (int id) const { return style->findColour (id); }

    std::unique_ptr<StyleSheet> style;
};

int countPixels (const juce::Image& image, const std::function<bool (juce::Colour)>& predicate)
{
    int count = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            count += predicate (image.getPixelAt (x, y)) ? 1 : 0;
    return count;
}

int paintedPixels (const juce::Image& image)
{
    return countPixels (image, [] (juce::Colour c) { return c.getAlpha() > 0; });
}

// Finds the text or shape colour without knowing where the glyphs fall: antialiased edges are
// partly transparent, while a pixel well inside a stroke has the full alpha of the drawing colour.
// On a tie the first pixel in row order is kept, and an area with nothing painted gives
// transparent black.
juce::Colour mostOpaquePixel (const juce::Image& image, juce::Rectangle<int> area)
{
    juce::Colour best (0x00000000);
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (image.getPixelAt (x, y).getAlpha() > best.getAlpha())
                best = image.getPixelAt (x, y);
    return best;
}

juce::Colour mostOpaquePixel (const juce::Image& image)
{
    return mostOpaquePixel (image, image.getBounds());
}

// Exact comparison, alpha included. The bounds are checked first, because the loop uses the size
// of one image to index both.
bool sameImage (const juce::Image& a, const juce::Image& b)
{
    if (a.getBounds() != b.getBounds())
        return false;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return false;
    return true;
}

::testing::AssertionResult rgbNear (juce::Colour actual, juce::Colour expected, int tolerance)
{
    // The distance is the largest difference among red, green and blue. Alpha is left out, so
    // tests that care about it check it separately.
    const int d = juce::jmax (std::abs (actual.getRed() - expected.getRed()),
                              std::abs (actual.getGreen() - expected.getGreen()),
                              std::abs (actual.getBlue() - expected.getBlue()));
    if (d <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "colour " << actual.toDisplayString (true) << " is " << d
                                         << " away from " << expected.toDisplayString (true);
}

float hueDistance (float a, float b)
{
    const float d = std::abs (a - b);
    return juce::jmin (d, 1.0f - d);
}
} // namespace

//==============================================================================
TEST_F (StyleDrawing, ButtonFaceFollowsStateWithItsDocumentedBrightnessSaturationAndAlpha)
{
    // Base colours: hue 0.6, saturation 0.2, brightness 0.4 (off) and hue 0.3 for the pressed colour.
    juce::TextButton button ("b");
    button.setColour (juce::TextButton::buttonColourId, juce::Colour::fromHSV (0.6f, 0.2f, 0.4f, 1.0f));
    button.setColour (juce::TextButton::buttonOnColourId, juce::Colour::fromHSV (0.3f, 0.2f, 0.4f, 1.0f));
    button.setBounds (0, 0, 200, 60);

    struct Case
    {
        const char* name;
        bool over, down, on, enabled;
        float hue, brightness, saturation, alpha;
    };
    // Being on triples the base saturation of 0.2 to 0.6 and doubles the alpha from 0.3 to 0.6.
    // Hovering over a disabled button lifts it from 0.3 to 0.45, the same brightness as an enabled
    // button at rest.
    const Case cases[] = {
        { "on, over, enabled", true, false, true, true, 0.6f, 1.0f, 0.6f, 0.6f },
        { "on, enabled", false, false, true, true, 0.6f, 0.8f, 0.6f, 0.6f },
        { "off, enabled", false, false, false, true, 0.6f, 0.45f, 0.2f, 0.3f },
        { "off, disabled", false, false, false, false, 0.6f, 0.3f, 0.2f, 0.3f },
        { "off, over, disabled", true, false, false, false, 0.6f, 0.45f, 0.2f, 0.3f },
        { "down uses the on colour", false, true, false, true, 0.3f, 0.45f, 0.2f, 0.3f },
    };

    // An inner pixel of the face; the radial gradient darkens toward the rim by 0.3 of its brightness.
    const int px = 40, py = 20;
    // The gradient position of the pixel's centre, measured from the top left corner against the
    // diagonal: 45.4 / 208.8 = 0.217. The expected brightness is therefore about 0.935 of the
    // table's value, for example 0.421 for 0.45.
    const float proportion = std::hypot (px + 0.5f, py + 0.5f) / std::hypot (200.0f, 60.0f);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        button.setEnabled (c.enabled);
        // Hover, press and toggle states are passed as arguments, whereas the enabled state is
        // taken from the button itself, which is why it is set just before.
        const auto image = render (200, 60, [&] (juce::Graphics& g) { vexley::paintAsButton (g, button, c.over, c.down, c.on); });

        const auto pixel = image.getPixelAt (px, py);
        EXPECT_NEAR (pixel.getAlpha(), c.alpha * 255.0f, 2.0f);
        EXPECT_NEAR (pixel.getBrightness(), c.brightness * (1.0f - 0.3f * proportion), 0.02f);
        // Translucent pixels are stored premultiplied, which costs the dim faces some precision.
        EXPECT_NEAR (pixel.getSaturation(), c.saturation, 0.06f);
        EXPECT_LT (hueDistance (pixel.getHue(), c.hue), 0.03f);

        EXPECT_EQ (image.getPixelAt (0, 0).getAlpha(), 0) << "rounded corner";
    }
}

TEST_F (StyleDrawing, ButtonsBelowTenPixelsGetNoFaceAndBelowTwelveNoText)
{
    juce::TextButton button ("MMMM");

    // Width and height are tested one at a time, since either one being below ten is enough to
    // suppress the face. The hovered, toggled state is used because it is the strongest face in
    // the table above, so a stray face would show.
    button.setBounds (0, 0, 9, 40);
    EXPECT_EQ (paintedPixels (render (9, 40, [&] (juce::Graphics& g) { vexley::paintAsButton (g, button, true, false, true); })), 0);
    button.setBounds (0, 0, 40, 9);
    EXPECT_EQ (paintedPixels (render (40, 9, [&] (juce::Graphics& g) { vexley::paintAsButton (g, button, true, false, true); })), 0);
    button.setBounds (0, 0, 10, 10);
    EXPECT_GT (paintedPixels (render (10, 10, [&] (juce::Graphics& g) { vexley::paintAsButton (g, button, true, false, true); })), 0);

    // Text depends on a limit of its own: at a height of 11 a face is possible but no text is
    // drawn, even though the width of 80 leaves ample room.
    button.setBounds (0, 0, 80, 11);
    EXPECT_EQ (paintedPixels (render (80, 11, [&] (juce::Graphics& g) { style->drawButtonText (g, button, false, false); })), 0);
    button.setBounds (0, 0, 80, 30);
    EXPECT_GT (paintedPixels (render (80, 30, [&] (juce::Graphics& g) { style->drawButtonText (g, button, false, false); })), 20)
        << "the embedded face draws text";
}

TEST_F (StyleDrawing, NeighbouringButtonsDifferInHueByTheirPosition)
{
    // Both buttons get the same base colour, size and state, so their position is the one thing
    // that can make the faces differ. The base hue of 0.1 moves to about 0.2 and stays clear of
    // the wrap at 1, which lets the test subtract hues directly.
    juce::TextButton near ("a"), far ("b");
    for (auto* b : { &near, &far })
        b->setColour (juce::TextButton::buttonColourId, juce::Colour::fromHSV (0.1f, 0.3f, 0.5f, 1.0f));
    near.setBounds (0, 0, 100, 40);
    far.setBounds (1000, 500, 100, 40); // (dx + dy) / 15000 = 0.1 turn

    // The pixel is read at the same place inside each button, so the gradient contributes equally
    // to both readings and cancels out in the difference.
    auto hueAt = [&] (juce::TextButton& b) {
        return render (100, 40, [&] (juce::Graphics& g) { vexley::paintAsButton (g, b, false, false, true); })
            .getPixelAt (20, 15)
            .getHue();
    };
    EXPECT_NEAR (hueAt (far) - hueAt (near), 0.1f, 0.01f);
    EXPECT_FLOAT_EQ (vexley::positionHueShift (far), 0.1f);
}

TEST_F (StyleDrawing, ButtonTextIsHalfTransparentWhenDisabled)
{
    juce::TextButton button ("MMMM");
    button.setBounds (0, 0, 120, 40);
    // The button's toggle state stays off throughout, so this also fixes that drawButtonText takes
    // its colour from textColourOnId whatever the toggle state.
    button.setColour (juce::TextButton::textColourOnId, juce::Colour (0xff20c040));

    const auto enabled = mostOpaquePixel (render (120, 40, [&] (juce::Graphics& g) { style->drawButtonText (g, button, false, false); }));
    // Full alpha requires at least one pixel completely covered by a glyph, which the thick
    // strokes of a capital M provide at this size.
    EXPECT_EQ (enabled.getAlpha(), 255);
    EXPECT_TRUE (rgbNear (enabled, juce::Colour (0xff20c040), 2));

    button.setEnabled (false);
    const auto disabled = mostOpaquePixel (render (120, 40, [&] (juce::Graphics& g) { style->drawButtonText (g, button, false, false); }));
    EXPECT_NEAR (disabled.getAlpha(), 0x80, 1);
    // The tolerance is one step wider than for the enabled text, because a half-transparent colour
    // loses some precision when it is stored premultiplied.
    EXPECT_TRUE (rgbNear (disabled, juce::Colour (0xff20c040), 3));
}

TEST_F (StyleDrawing, ToggleButtonIsGoldWhenOnAndTranslucentTextColourWhenOff)
{
    juce::ToggleButton toggle ("WWW");
    toggle.setBounds (0, 0, 100, 30);
    toggle.setColour (StyleSheet::textColourId, juce::Colour (0xff4080ff)); // the toggle's own colour wins

    // When the toggle is on, gold replaces the colour that was set on the component; that colour
    // counts in the off state.
    toggle.setToggleState (true, juce::dontSendNotification);
    const auto on = mostOpaquePixel (render (100, 30, [&] (juce::Graphics& g) { style->drawToggleButton (g, toggle, false, false); }));
    EXPECT_EQ (on.getAlpha(), 255);
    EXPECT_TRUE (rgbNear (on, juce::Colours::gold, 2));

    toggle.setToggleState (false, juce::dontSendNotification);
    const auto off = mostOpaquePixel (render (100, 30, [&] (juce::Graphics& g) { style->drawToggleButton (g, toggle, false, false); }));
    // The off colour is the toggle's own colour with half its saturation, drawn at alpha 0x54, or
    // 84 of 255. At such an alpha one stored level stands for about three levels of colour, hence
    // the tolerance of 6.
    const auto expected = juce::Colour (0xff4080ff).withMultipliedSaturation (0.5f);
    EXPECT_NEAR (off.getAlpha(), 0x54, 1);
    EXPECT_TRUE (rgbNear (off, expected, 6));
}

TEST_F (StyleDrawing, DrawableButtonTintsItsImageFromTheBackgroundBrightness)
{
    juce::DrawablePath icon;
    juce::Path shape;
    shape.addEllipse (0, 0, 20, 20);
    icon.setPath (shape);
    icon.setFill (juce::Colours::red);
    icon.setStrokeFill (juce::Colours::blue);

    juce::DrawableButton button ("d", juce::DrawableButton::ImageFitted);
    // The button keeps its own copy of the drawable, so the checks below must look at
    // getNormalImage(); the local icon keeps its red and blue.
    button.setImages (&icon);
    button.setBounds (0, 0, 40, 40);

    // Adding 0.33 and wrapping at 1 gives the tint a brightness away from that of the background.
    // With a background brightness of 0.2, t is 0.53.
    const float t = std::fmod (0.33f + palette (StyleSheet::backgroundColourId).getBrightness(), 1.0f);

    // Both passes recolour the same drawable. The second still meets its expected values because
    // the brightness is derived from the background and not from what the first pass left in the
    // image.
    for (bool on : { false, true })
    {
        SCOPED_TRACE (on);
        button.setToggleState (on, juce::dontSendNotification);
        // The picture itself is discarded; the call is made for its side effect of recolouring the
        // button's image.
        render (40, 40, [&] (juce::Graphics& g) { style->drawDrawableButton (g, button, false, false); });

        const auto* image = dynamic_cast<juce::DrawablePath*> (button.getNormalImage());
        ASSERT_NE (image, nullptr);
        // The stroke stays within 0.2 to 1 when off and 0.4 to 1 when on. For t = 0.53 that gives
        // 0.624 off and 0.718 on. The fill is then placed half a turn away and lifted above 0.2:
        // 0.624 becomes 0.124 after wrapping, then 0.299.
        const float s = on ? t * 0.6f + 0.4f : t * 0.8f + 0.2f;
        EXPECT_NEAR (image->getStrokeFill().colour.getBrightness(), s, 1.0f / 255.0f);
        EXPECT_NEAR (image->getFill().colour.getBrightness(), std::fmod (s + 0.5f, 1.0f) * 0.8f + 0.2f, 1.0f / 255.0f);
        // The tint replaces the brightness and keeps the hue, so the stroke that was set to blue
        // is still blue.
        EXPECT_NEAR (image->getStrokeFill().colour.getHue(), juce::Colours::blue.getHue(), 0.01f);
        EXPECT_FLOAT_EQ (image->getStrokeType().getStrokeThickness(), 1.5f);
    }

    // Without an image only the face is painted.
    juce::DrawableButton plain ("p", juce::DrawableButton::ImageFitted);
    plain.setBounds (0, 0, 40, 40);
    // Hover and press are passed as true here, yet the result must equal a face painted with both
    // false: this kind of button does not react to them.
    EXPECT_TRUE (sameImage (render (40, 40, [&] (juce::Graphics& g) { style->drawDrawableButton (g, plain, true, true); }),
                            render (40, 40, [&] (juce::Graphics& g) { vexley::paintAsButton (g, plain, false, false, false); })));
}

//==============================================================================
TEST_F (StyleDrawing, PasswordLabelsNeverShowTheirText)
{
    // Draws a new label for each call, so the component's name and its text are the two inputs
    // that can change the picture. The name decides whether the text is masked; any name without
    // the word serves as the plain reference.
    auto draw = [&] (const juce::String& name, const juce::String& text) {
        juce::Label label (name, text);
        label.setBounds (0, 0, 220, 30);
        return render (220, 30, [&] (juce::Graphics& g) { style->drawLabel (g, label); });
    };

    // The mask has one asterisk per character, so the reference for this text of eleven characters
    // is eleven asterisks.
    const auto masked = draw ("PasswordField", "MyPassword1");
    EXPECT_TRUE (sameImage (masked, draw ("other", "***********")));
    // Rules out that the comparison above passed merely because neither label drew anything.
    EXPECT_FALSE (sameImage (masked, draw ("other", "MyPassword1")));

    // The word is found anywhere in the name and in any letter case: at the start, after another
    // word, or in capitals.
    EXPECT_TRUE (sameImage (draw ("user password", "abc"), draw ("other", "***")));
    EXPECT_TRUE (sameImage (draw ("PASSWORD", "password"), draw ("other", "password")))
        << "the placeholder word stays readable";
    // An empty field has nothing to mask and stays blank, with no asterisks and no placeholder.
    EXPECT_EQ (paintedPixels (draw ("password", "")), 0);
}

TEST_F (StyleDrawing, PasswordLabelShowsOnlyTheOnePlaceholderItDeclares)
{
    auto draw = [&] (const juce::String& name, const juce::String& text, const juce::String& placeholder) {
        juce::Label label (name, text);
        // An empty argument leaves the property unset, which is a different case from declaring an
        // empty placeholder.
        if (placeholder.isNotEmpty())
            label.getProperties().set (vexley::placeholderProperty, placeholder);
        label.setBounds (0, 0, 220, 30);
        return render (220, 30, [&] (juce::Graphics& g) { style->drawLabel (g, label); });
    };

    EXPECT_TRUE (sameImage (draw ("password2", "password (confirm)", "password (confirm)"),
                            draw ("other", "password (confirm)", {})))
        << "the confirm field's own placeholder is readable";
    // Once a label declares its own placeholder, the built-in word loses its exemption: these
    // eight letters are masked as eight asterisks.
    EXPECT_TRUE (sameImage (draw ("password2", "password", "password (confirm)"), draw ("other", "********", {})))
        << "a typed text equal to another field's placeholder is still a password";
    // The exemption needs the whole text to match, so a text that merely contains the word is
    // masked in full, here with thirteen asterisks.
    EXPECT_TRUE (sameImage (draw ("password2", "my password 1", "password (confirm)"), draw ("other", "*************", {})));
}

TEST_F (StyleDrawing, NarrowLabelDrawsNothingButStillColoursItsEditor)
{
    juce::Label label ("l", "text");
    label.setBounds (0, 0, 9, 30);
    // A red outline would be plainly visible, so finding no painted pixels shows that the outline
    // is skipped along with the text.
    label.setColour (juce::Label::outlineColourId, juce::Colours::red);

    EXPECT_EQ (paintedPixels (render (9, 30, [&] (juce::Graphics& g) { style->drawLabel (g, label); })), 0);
    // The editor's text colour is stored on the label itself as a side effect of drawing. It
    // therefore has to happen before the early exit for narrow labels, or an editor opened from
    // such a label would miss the colour.
    EXPECT_TRUE (label.isColourSpecified (juce::TextEditor::textColourId));
    EXPECT_EQ (label.findColour (juce::TextEditor::textColourId), palette (juce::TextEditor::textColourId));
}

TEST_F (StyleDrawing, DisabledLabelKeepsAQuarterOfItsAlphaAndTheOutlineFollowsItsColour)
{
    juce::Label label ("l", "MMMM");
    label.setBounds (0, 0, 120, 30);
    label.setColour (juce::Label::textColourId, juce::Colour (0xffe0e0e0));

    const auto enabled = render (120, 30, [&] (juce::Graphics& g) { style->drawLabel (g, label); });
    EXPECT_EQ (mostOpaquePixel (enabled).getAlpha(), 255);
    // The point (60, 0) is the middle of the top edge, a place the outline crosses but the
    // vertically centred text does not.
    EXPECT_EQ (enabled.getPixelAt (60, 0).getAlpha(), 0) << "the default outline is transparent";

    label.setEnabled (false);
    // A quarter of 255 is 63.75, so 64 is expected for fully covered pixels.
    EXPECT_NEAR (mostOpaquePixel (render (120, 30, [&] (juce::Graphics& g) { style->drawLabel (g, label); })).getAlpha(), 64, 1);

    label.setColour (juce::Label::outlineColourId, juce::Colours::red);
    // The label is still disabled at this point, yet the outline comes out in its full colour: the
    // fading applies to the text alone.
    EXPECT_EQ (render (120, 30, [&] (juce::Graphics& g) { style->drawLabel (g, label); }).getPixelAt (60, 0), juce::Colours::red);
}

TEST_F (StyleDrawing, TextEditorUsesPanelColourAndHalfAlphaOutlineWhenDisabled)
{
    juce::TextEditor editor;
    editor.setBounds (0, 0, 100, 30);

    // The background goes first and the outline on top, as the two calls depend on that order when
    // the outline is translucent. The editor is captured by reference, so each call sees its
    // current enabled state.
    auto draw = [&] {
        return render (100, 30, [&] (juce::Graphics& g) {
            style->fillTextEditorBackground (g, 100, 30, editor);
            style->drawTextEditorOutline (g, 100, 30, editor);
        });
    };

    const auto enabled = draw();
    EXPECT_EQ (enabled.getPixelAt (50, 15), editor.findColour (juce::TextEditor::backgroundColourId));
    EXPECT_EQ (enabled.getPixelAt (50, 0), editor.findColour (juce::TextEditor::outlineColourId));

    editor.setEnabled (false);
    const auto disabled = draw();
    // A disabled editor ignores its own background colour and takes the panel colour from the
    // style sheet.
    EXPECT_EQ (disabled.getPixelAt (50, 15), palette (StyleSheet::panelColourId));
    const auto expectedOutline = editor.findColour (juce::TextEditor::outlineColourId).withAlpha ((juce::uint8) 0x80);
    // The half-transparent outline lies over the opaque panel colour, so the pixel is compared
    // with the blend of the two and not with the outline colour alone.
    EXPECT_TRUE (rgbNear (disabled.getPixelAt (50, 0), palette (StyleSheet::panelColourId).overlaidWith (expectedOutline), 1));
}

TEST_F (StyleDrawing, TreeOpenerIsAGreyTriangleBrighterUnderTheMouse)
{
    const juce::Rectangle<float> area (0, 0, 20, 20);
    for (bool over : { false, true })
    {
        // Red is passed as the background colour and a neutral grey is expected, which shows that
        // the argument has no influence on the triangle.
        const auto image = render (20, 20, [&] (juce::Graphics& g) { style->drawTreeviewPlusMinusBox (g, area, juce::Colours::red, false, over); });
        const auto centre = image.getPixelAt (8, 10);
        // The grey level is the same in both states and only the alpha changes, from 128 at rest
        // to 204 under the mouse.
        EXPECT_EQ (centre.getAlpha(), over ? 0xcc : 0x80);
        EXPECT_TRUE (rgbNear (centre, juce::Colour::greyLevel (0.5f), 1));
        // With a height of 20 the free quarter is 5 rows, and row 2 lies inside it.
        EXPECT_EQ (image.getPixelAt (10, 2).getAlpha(), 0) << "a quarter of the height stays free";
    }
}

//==============================================================================
TEST_F (StyleDrawing, PopupMenuIsARoundedPanelShadedTowardAHueShiftedRim)
{
    const auto image = render (300, 200, [&] (juce::Graphics& g) { style->drawPopupMenuBackground (g, 300, 200); });

    EXPECT_EQ (image.getPixelAt (0, 0).getAlpha(), 0) << "rounded corner";
    // This close to the top left corner the gradient has covered about 2.5 % of its length, so the
    // colour is still practically that of the panel.
    EXPECT_TRUE (rgbNear (image.getPixelAt (6, 6), palette (StyleSheet::panelColourId), 2));

    // q = (300 + 200) * 1.1 / 15000 turns at the rim.
    const auto rim = palette (StyleSheet::backgroundColourId).darker (0.4f).withRotatedHue (500.0f * 1.1f / 15000.0f);
    // The fraction of the diagonal reached at the pixel's centre, about 0.925. The shading is a
    // straight interpolation from the panel colour to the rim colour by that amount.
    const float p = std::hypot (280.5f, 180.5f) / std::hypot (300.0f, 200.0f);
    EXPECT_TRUE (rgbNear (image.getPixelAt (280, 180), palette (StyleSheet::panelColourId).interpolatedWith (rim, p), 3));
}

TEST_F (StyleDrawing, PopupSectionHeaderShiftsHueByHalfItsPosition)
{
    // A blue base colour gives the panel a distinct hue. On a near-grey panel the rotation could
    // not be read back from the pixels.
    style->buildColors (juce::Colour (60, 120, 200), 0.25f, 0.0f);
    const juce::Rectangle<int> area (3001, 3001, 100, 20); // q = (1500 + 1500) / 15000 = 0.2

    const auto image = render (100, 20, [&] (juce::Graphics& g) {
        // Moves the far-away area to the image's top left corner. The header still receives the
        // original coordinates, and those are what its hue shift is computed from.
        g.setOrigin (-3001, -3001);
        // The title is left empty so that no glyph can cover the pixel that is sampled in the
        // middle.
        style->drawPopupMenuSectionHeader (g, area, "");
    });
    const auto panel = palette (StyleSheet::panelColourId);
    // The sum is wrapped because the panel's hue plus 0.2 may pass 1.
    EXPECT_LT (hueDistance (image.getPixelAt (50, 10).getHue(), std::fmod (panel.getHue() + 0.2f, 1.0f)), 0.01f);
}

//==============================================================================
TEST_F (StyleDrawing, ComboBoxGetsItsFrameFromEightPixelsAndArrowsAtTheRightEnd)
{
    juce::ComboBox box;
    // The box is filled with the deep background colour at alpha 168, so that anything drawn over
    // the fill shows up as a departure from this value.
    const auto background = palette (StyleSheet::backgroundDeepColourId).withAlpha ((juce::uint8) 0xa8);

    auto draw = [&] (int w, int h) {
        box.setBounds (0, 0, w, h);
        return render (w, h, [&] (juce::Graphics& g) { style->drawComboBox (g, w, h, false, 0, 0, 0, 0, box); });
    };

    // Alpha is compared here as well, since rgbNear looks at the colour channels alone and would
    // miss a frame of similar colour but different opacity.
    auto isBackground = [&] (juce::Colour c) { return c.getAlpha() == background.getAlpha() && rgbNear (c, background, 2); };
    EXPECT_TRUE (isBackground (draw (100, 7).getPixelAt (50, 0))) << "no frame below 8 pixels";
    EXPECT_FALSE (isBackground (draw (100, 8).getPixelAt (50, 0)));

    // m = 30, d = 170: the up arrow spans (185, 7.5)-(191, 13.5)-(179, 13.5).
    const auto wide = draw (200, 30);
    // The centre of the arrows is 170 + 15 = 185, and row 12 lies near the broad base of the upper
    // triangle, where the pixel is fully covered.
    EXPECT_TRUE (rgbNear (wide.getPixelAt (185, 12), palette (StyleSheet::textColourId), 1));
    EXPECT_TRUE (isBackground (wide.getPixelAt (185, 15))) << "between the arrows";

    // Taller than wide: d = 0, the arrows sit at the left, centred on x = 10.
    const auto tall = draw (20, 40);
    EXPECT_TRUE (rgbNear (tall.getPixelAt (10, 8), palette (StyleSheet::textColourId), 12));

    // The bounds have to be set again because the last call to draw left the box at 20 by 40.
    box.setBounds (0, 0, 200, 30);
    box.setEnabled (false);
    const auto disabled = render (200, 30, [&] (juce::Graphics& g) { style->drawComboBox (g, 200, 30, false, 0, 0, 0, 0, box); });
    // The disabled arrow keeps 0.3 of its alpha and is therefore compared after being laid over
    // the translucent box colour.
    const auto arrow = palette (StyleSheet::textColourId).withMultipliedAlpha (0.3f);
    EXPECT_TRUE (rgbNear (disabled.getPixelAt (185, 12), background.overlaidWith (arrow), 2));
}

TEST_F (StyleDrawing, TwoValueSliderDrawsBarRangeAndMarkers)
{
    juce::Slider slider (juce::Slider::TwoValueHorizontal, juce::Slider::NoTextBox);
    slider.setBounds (0, 0, 200, 20);

    // The thumb positions are handed over in pixels, so the slider's own range and values play no
    // part; the component supplies the enabled state.
    auto draw = [&] (float minPos, float maxPos) {
        return render (200, 20, [&] (juce::Graphics& g) { style->drawLinearSlider (g, 0, 0, 200, 20, 0.0f, minPos, maxPos, juce::Slider::TwoValueHorizontal, slider); });
    };

    const auto text = palette (StyleSheet::textColourId);
    const auto bar = palette (StyleSheet::backgroundDeepColourId).withAlpha ((juce::uint8) 0x80);

    const auto image = draw (50.0f, 150.0f);
    // At a height of 20 the bar covers rows 5 to 14. Rows 1 and 18 lie outside it, so a
    // full-strength text colour there can come only from a marker spanning the height.
    EXPECT_EQ (image.getPixelAt (50, 1), text) << "marker above the bar";
    EXPECT_EQ (image.getPixelAt (150, 18), text);
    EXPECT_EQ (image.getPixelAt (100, 2).getAlpha(), 0) << "bar is the middle half of the height";
    // Column 20 is left of the lower marker, where the bar is bare.
    EXPECT_TRUE (rgbNear (image.getPixelAt (20, 10), bar, 3));
    EXPECT_NEAR (image.getPixelAt (20, 10).getAlpha(), 0x80, 1);
    // Between the markers the text colour is laid at half alpha over the half-transparent bar. The
    // two alphas combine to about 192, not 255, so the range remains translucent.
    const auto range = bar.overlaidWith (text.withAlpha ((juce::uint8) 0x80));
    EXPECT_TRUE (rgbNear (image.getPixelAt (100, 10), range, 4));
    EXPECT_NEAR (image.getPixelAt (100, 10).getAlpha(), range.getAlpha(), 2);

    // With equal positions the two markers coincide; three pixels to the side nothing may be left
    // over from a second one.
    const auto collapsed = draw (100.0f, 100.0f);
    EXPECT_EQ (collapsed.getPixelAt (100, 1), text);
    EXPECT_EQ (collapsed.getPixelAt (103, 1).getAlpha(), 0) << "both markers on one line";

    slider.setEnabled (false);
    // A disabled marker stays opaque and has its brightness halved instead of its alpha.
    EXPECT_TRUE (rgbNear (draw (50.0f, 150.0f).getPixelAt (50, 1), text.withMultipliedBrightness (0.5f), 1));
}

TEST_F (StyleDrawing, OtherSliderStylesDrawAsTheFrameworkAndRotaryDrawsNothing)
{
    juce::Slider slider (juce::Slider::LinearHorizontal, juce::Slider::NoTextBox);
    slider.setBounds (0, 0, 200, 30);

    const auto ours = render (200, 30, [&] (juce::Graphics& g) { style->drawLinearSlider (g, 0, 0, 200, 30, 80.0f, 0.0f, 200.0f, juce::Slider::LinearHorizontal, slider); });
    // The qualified call bypasses the style sheet's override while using the same object, so both
    // pictures are drawn with the same colours and any difference comes from the drawing itself.
    const auto framework = render (200, 30, [&] (juce::Graphics& g) { style->juce::LookAndFeel_V4::drawLinearSlider (g, 0, 0, 200, 30, 80.0f, 0.0f, 200.0f, juce::Slider::LinearHorizontal, slider); });
    EXPECT_TRUE (sameImage (ours, framework));
    // Two blank pictures would also be equal, so this confirms that something was drawn.
    EXPECT_GT (paintedPixels (ours), 0);

    slider.setSliderStyle (juce::Slider::Rotary);
    EXPECT_EQ (paintedPixels (render (60, 60, [&] (juce::Graphics& g) { style->drawRotarySlider (g, 0, 0, 60, 60, 0.5f, 0.0f, 5.0f, slider); })), 0);
}

TEST_F (StyleDrawing, ScrollBarThumbOnlyWhenItHasASize)
{
    juce::ScrollBar bar (true);
    bar.setBounds (0, 0, 10, 200);
    const auto thumb = palette (juce::ScrollBar::thumbColourId);
    EXPECT_EQ (style->getDefaultScrollbarWidth(), 10);

    // The thumb starts at 50 and is 40 long, so row 70 is its middle. Column 3 lies in the left
    // part of the track, clear of the shading that begins at column 6.
    const auto withThumb = render (10, 200, [&] (juce::Graphics& g) { style->drawScrollbar (g, bar, 0, 0, 10, 200, true, 50, 40, false, false); });
    EXPECT_TRUE (rgbNear (withThumb.getPixelAt (3, 70), thumb, 1));
    EXPECT_EQ (withThumb.getPixelAt (3, 70).getAlpha(), 255);

    const auto without = render (10, 200, [&] (juce::Graphics& g) { style->drawScrollbar (g, bar, 0, 0, 10, 200, true, 50, 0, false, false); });
    EXPECT_EQ (without.getPixelAt (3, 70).getAlpha(), 0) << "transparent track, shading only past 60 % of the width";
    EXPECT_GT (without.getPixelAt (8, 70).getAlpha(), 0) << "the slot's shading";

    juce::ScrollBar horizontal (false);
    horizontal.setBounds (0, 0, 200, 10);
    // The horizontal bar swaps the axes: the same distance along the track is now the x
    // coordinate.
    const auto across = render (200, 10, [&] (juce::Graphics& g) { style->drawScrollbar (g, horizontal, 0, 0, 200, 10, false, 50, 40, false, false); });
    EXPECT_TRUE (rgbNear (across.getPixelAt (70, 3), thumb, 1));
}

TEST_F (StyleDrawing, CornerResizerAndFrame)
{
    const auto corner = render (20, 20, [&] (juce::Graphics& g) { style->drawCornerResizer (g, 20, 20, false, false); });
    EXPECT_GT (corner.getPixelAt (10, 4).getAlpha(), 0) << "line from (10, 0) to (10, 8)";
    EXPECT_TRUE (rgbNear (corner.getPixelAt (10, 4), palette (StyleSheet::textColourId), 2));
    EXPECT_GT (corner.getPixelAt (4, 10).getAlpha(), 0) << "line from (0, 10) to (8, 10)";
    EXPECT_EQ (corner.getPixelAt (15, 15).getAlpha(), 0);

    // An empty border draws nothing and leaves the clip alone: a fill afterwards covers everything.
    const auto empty = render (100, 100, [&] (juce::Graphics& g) {
        style->drawResizableFrame (g, 100, 100, juce::BorderSize<int> (0));
        // Checked inside the callback because the clip region belongs to the graphics context,
        // which is gone once render returns.
        EXPECT_EQ (g.getClipBounds(), juce::Rectangle<int> (0, 0, 100, 100));
        g.fillAll (juce::Colours::red);
    });
    EXPECT_EQ (empty.getPixelAt (50, 50), juce::Colours::red);

    const auto framed = render (100, 100, [&] (juce::Graphics& g) {
        style->drawResizableFrame (g, 100, 100, juce::BorderSize<int> (5));
        EXPECT_EQ (g.getClipBounds(), juce::Rectangle<int> (0, 0, 100, 100)) << "clip restored";
    });
    // With a border of 5 the painted line is the innermost pixel, index 4, right against the
    // content. Index 2 is still border but stays clear.
    EXPECT_EQ (framed.getPixelAt (4, 50), palette (StyleSheet::backgroundColourId));
    EXPECT_EQ (framed.getPixelAt (50, 4), palette (StyleSheet::backgroundColourId));
    EXPECT_EQ (framed.getPixelAt (2, 50).getAlpha(), 0) << "the rest of the border is not painted";
    EXPECT_EQ (framed.getPixelAt (50, 50).getAlpha(), 0);
}

TEST_F (StyleDrawing, TabButtonWidthIsClampedToTwoToEightDepthsPlusTwenty)
{
    juce::TabbedButtonBar bar (juce::TabbedButtonBar::TabsAtTop);
    juce::TabBarButton button ("", bar);

    // With a depth of 20, the text part is held between 40 and 160 and another 20 is added. An
    // empty title therefore gives 60, and the very long one below gives 180.
    EXPECT_EQ (style->getTabButtonBestWidth (button, 20), 60);

    button.setButtonText (juce::String::repeatedString ("Long tab title ", 20));
    EXPECT_EQ (style->getTabButtonBestWidth (button, 20), 180);

    // In between: the trimmed text's width in a font 0.6 of the depth, less twice the overlap of one.
    const juce::String title ("  Settings and more  ");
    button.setButtonText (title);
    // The outer spaces are trimmed before measuring. The font height is 0.6 * 20 = 12, and the
    // width is rounded up before the overlap is taken off at both ends.
    const int measured = (int) std::ceil (juce::Font (12.0f).getStringWidthFloat (title.trim())) - 2;
    // These two guards make sure the measured width falls strictly between the limits on this
    // machine's font; otherwise the final check would test the clamp again instead of the
    // measurement.
    ASSERT_GT (measured, 40);
    ASSERT_LT (measured, 160);
    EXPECT_EQ (style->getTabButtonBestWidth (button, 20), measured + 20);
}

//==============================================================================
TEST_F (StyleDrawing, TableHeaderShadesFromPanelToPanelLight)
{
    juce::TableHeaderComponent header;
    header.setBounds (0, 0, 200, 30);

    // The gradient is sampled at its first row and close to its end, so together the two checks
    // also fix its direction.
    const auto image = render (200, 31, [&] (juce::Graphics& g) { style->drawTableHeaderBackground (g, header); });
    EXPECT_TRUE (rgbNear (image.getPixelAt (100, 0), palette (StyleSheet::panelColourId), 2));
    EXPECT_TRUE (rgbNear (image.getPixelAt (100, 28), palette (StyleSheet::panelLightColourId), 3));
}

TEST_F (StyleDrawing, TableHeaderColumnTitleCaseSortArrowAndSeparator)
{
    juce::TableHeaderComponent header;
    // The header has no columns of its own; name, size and sort flags all come in as arguments,
    // which lets each case be drawn separately.
    auto draw = [&] (const juce::String& name, int width, int height, int flags) {
        return render (width, height, [&] (juce::Graphics& g) { style->drawTableHeaderColumn (g, header, name, 1, width, height, false, false, flags); });
    };

    // The suffix "_NAME" is dropped and letter case is evened out, so a raw database-style column
    // name and a plain word give the same title.
    EXPECT_TRUE (sameImage (draw ("USER_NAME", 120, 24, 0), draw ("user", 120, 24, 0)));
    EXPECT_TRUE (sameImage (draw ("name", 120, 24, 0), draw ("Name", 120, 24, 0)));
    // Shows that the title does reach the picture, so the two equalities above are not a
    // comparison of blank headers.
    EXPECT_FALSE (sameImage (draw ("name", 120, 24, 0), draw ("Title", 120, 24, 0)));

    // The title is drawn at half the text colour's alpha, in the italic face.
    const auto titled = draw ("MMMM", 120, 24, 0);
    // The search stops at column 110 because the opaque separator in column 119 would otherwise
    // win over the half-transparent title.
    EXPECT_NEAR (mostOpaquePixel (titled, { 0, 0, 110, 24 }).getAlpha(), 128, 1);
    EXPECT_EQ (titled.getPixelAt (119, 12), palette (StyleSheet::panelColourId)) << "separator";

    const auto low = draw ("", 120, 6, 0);
    EXPECT_EQ (paintedPixels (low), 0) << "no title and no separator below 7 pixels";

    // Sort arrows: forwards points up (wide at the bottom), backwards down.
    const auto accent = palette (StyleSheet::accentColourId);
    // Counts accent-coloured pixels in the rightmost 40 columns, leaving out the separator's
    // column. Requiring full alpha drops the antialiased edges, which would blur the comparison
    // between the upper and lower halves.
    auto arrowPixels = [&] (const juce::Image& image, int fromY, int toY) {
        int count = 0;
        for (int y = fromY; y < toY; ++y)
            for (int x = 120 - 40; x < 120 - 1; ++x)
                count += rgbNear (image.getPixelAt (x, y), accent, 2) && image.getPixelAt (x, y).getAlpha() == 255 ? 1 : 0;
        return count;
    };
    // The header is 40 high, so row 20 is its middle, and the bands 14 to 19 and 20 to 25 are
    // equally tall. A triangle has more pixels in the band that holds its base, which reveals the
    // direction without checking its exact outline.
    const auto forwards = draw ("", 120, 40, juce::TableHeaderComponent::sortedForwards);
    const auto backwards = draw ("", 120, 40, juce::TableHeaderComponent::sortedBackwards);
    EXPECT_GT (arrowPixels (forwards, 20, 26), arrowPixels (forwards, 14, 20));
    EXPECT_GT (arrowPixels (backwards, 14, 20), arrowPixels (backwards, 20, 26));
    EXPECT_EQ (arrowPixels (draw ("", 120, 40, 0), 0, 40), 0);
}

//==============================================================================
TEST_F (StyleDrawing, WritesAGalleryOfTheFrameworksWidgets)
{
    style->setColour (juce::ResizableWindow::backgroundColourId, palette (StyleSheet::backgroundColourId));

    const int width = 640, height = 520;
    juce::Image gallery (juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
    juce::Graphics g (gallery);
    g.fillAll (palette (StyleSheet::backgroundColourId));

    // Paints a whole component, children included, at a place in the gallery. The origin is moved
    // first because the clip is given in the component's own coordinates, and the saved state
    // undoes both when the lambda returns.
    auto paintAt = [&] (juce::Component& c, int x, int y) {
        const juce::Graphics::ScopedSaveState saved (g);
        g.setOrigin (x, y);
        g.reduceClipRegion (c.getLocalBounds());
        c.paintEntireComponent (g, false);
    };

    // Buttons in their states, drawn through the style sheet's button calls.
    const char* states[] = { "Normal", "Hover", "Down", "On", "Disabled" };
    for (int i = 0; i < 5; ++i)
    {
        juce::TextButton button (states[i]);
        button.setBounds (0, 0, 110, 34);
        // The index selects the state: 3 is toggled on and 4 disabled, both set on the button,
        // while 1 for hover and 2 for press are passed to the drawing calls. A spacing of 122
        // leaves gaps of 12, and the fifth button ends at 608, inside the width of 640.
        button.setToggleState (i == 3, juce::dontSendNotification);
        button.setEnabled (i != 4);
        const juce::Graphics::ScopedSaveState saved (g);
        g.setOrigin (10 + i * 122, 10);
        style->drawButtonBackground (g, button, {}, i == 1, i == 2);
        style->drawButtonText (g, button, i == 1, i == 2);
    }

    juce::ToggleButton toggleOn ("Toggle on"), toggleOff ("Toggle off");
    toggleOn.setToggleState (true, juce::dontSendNotification);
    toggleOn.setBounds (0, 0, 140, 28);
    toggleOff.setBounds (0, 0, 140, 28);
    paintAt (toggleOn, 10, 60);
    paintAt (toggleOff, 160, 60);

    juce::Label label ("caption", "Label text");
    label.setBounds (0, 0, 150, 28);
    paintAt (label, 310, 60);
    // The name makes this label a password field, so the gallery shows seven asterisks instead of
    // the text.
    juce::Label password ("password", "secret1");
    password.setBounds (0, 0, 150, 28);
    paintAt (password, 470, 60);

    juce::Slider linear (juce::Slider::LinearHorizontal, juce::Slider::TextBoxRight);
    // The range comes before the value because a slider limits its value to the range it has at
    // that moment.
    linear.setRange (0.0, 10.0);
    linear.setValue (6.5);
    linear.setBounds (0, 0, 300, 30);
    paintAt (linear, 10, 100);

    juce::Slider twoValue (juce::Slider::TwoValueHorizontal, juce::Slider::NoTextBox);
    twoValue.setRange (0.0, 10.0);
    twoValue.setMinAndMaxValues (2.0, 7.0);
    twoValue.setBounds (0, 0, 300, 30);
    paintAt (twoValue, 320, 100);

    juce::ComboBox combo;
    // Item ids count up from 1, so selecting id 2 shows "High pass". Id 0 is not usable, as it
    // stands for no selection.
    combo.addItemList ({ "Low pass", "High pass", "Band pass" }, 1);
    combo.setSelectedId (2);
    combo.setBounds (0, 0, 200, 30);
    paintAt (combo, 10, 145);

    juce::TextEditor editor;
    editor.setText ("Text editor");
    editor.setBounds (0, 0, 200, 30);
    paintAt (editor, 220, 145);

    juce::ScrollBar scrollBar (false);
    // The limits are set before the visible part, which is constrained to them. The thumb then
    // covers 20 to 50 of 100.
    scrollBar.setRangeLimits (0.0, 100.0);
    scrollBar.setCurrentRange (20.0, 30.0);
    scrollBar.setBounds (0, 0, 190, 12);
    paintAt (scrollBar, 440, 154);

    {
        // A popup menu as the framework lays it out: background, a section header and items.
        const juce::Graphics::ScopedSaveState saved (g);
        g.setOrigin (10, 190);
        g.reduceClipRegion (0, 0, 260, 150);
        style->drawPopupMenuBackground (g, 260, 150);
        style->drawPopupMenuSectionHeader (g, { 0, 4, 260, 26 }, "Section");
        const char* items[] = { "First item", "Highlighted item", "Ticked item" };
        // The rows start at 34, 60 and 86, each 26 high, so they end at 112, where the separator
        // follows. The first row also shows the submenu arrow, the second the highlight and the
        // third the tick.
        for (int i = 0; i < 3; ++i)
            style->drawPopupMenuItem (g, { 0, 34 + i * 26, 260, 26 }, false, true, i == 1, i == 2, i == 0, items[i], {},
                                      nullptr, nullptr);
        style->drawPopupMenuItem (g, { 0, 112, 260, 10 }, true, true, false, false, false, {}, {}, nullptr, nullptr);
    }

    juce::TableHeaderComponent header;
    header.addColumn ("user_name", 1, 120);
    header.addColumn ("preset", 2, 140);
    header.addColumn ("date", 3, 100);
    // Column 2 gets the forward sort arrow. The three column widths add up to 360, the width the
    // header is given next.
    header.setSortColumnId (2, true);
    header.setBounds (0, 0, 360, 28);
    paintAt (header, 280, 190);

    {
        const juce::Graphics::ScopedSaveState saved (g);
        g.setOrigin (280, 240);
        style->drawCornerResizer (g, 24, 24, false, false);
        // Origins add up within a saved state: these calls place the two openers, one closed and
        // one open under the mouse, at x = 320 and x = 350.
        g.setOrigin (40, 0);
        style->drawTreeviewPlusMinusBox (g, { 0, 0, 20, 20 }, {}, false, false);
        g.setOrigin (30, 0);
        style->drawTreeviewPlusMinusBox (g, { 0, 0, 20, 20 }, {}, true, true);
    }

    {
        // The icons, fitted into a grid.
        const juce::Graphics::ScopedSaveState saved (g);
        // The icons are members of the style sheet, so they are drawn in place and not copied. The
        // loop's limit of 12 has to match this list.
        juce::DrawablePath* icons[] = { &style->powerGoldIcon, &style->playIcon, &style->pauseIcon, &style->lockIcon,
                                        &style->dollarIcon, &style->gearIcon, &style->cloudIcon, &style->lowPassIcon,
                                        &style->searchIcon, &style->homeIcon, &style->colourSwatchIcon, &style->userIcon };
        // Each cell is 40 wide at a spacing of 52, so the twelfth icon ends at 622 and the row
        // fits the picture.
        for (int i = 0; i < 12; ++i)
            icons[i]->drawWithin (g, juce::Rectangle<float> (10.0f + (float) i * 52.0f, 360.0f, 40.0f, 40.0f),
                                  juce::RectanglePlacement::centred, 1.0f);
    }

    // A light scheme below, for contrast.
    style->buildColors (juce::Colour (230, 210, 170), 0.2f, 0.1f);
    {
        // This section comes last because rebuilding the colours changes the palette for whatever
        // is drawn afterwards. The widgets above are already pixels and keep the first scheme.
        const juce::Graphics::ScopedSaveState saved (g);
        g.reduceClipRegion (0, 420, width, 100);
        g.setColour (palette (StyleSheet::backgroundColourId));
        g.fillRect (0, 420, width, 100);
        juce::TextButton lightButton ("Light scheme");
        lightButton.setBounds (0, 0, 150, 34);
        g.setOrigin (10, 440);
        style->drawButtonBackground (g, lightButton, {}, false, false);
        style->drawButtonText (g, lightButton, false, false);
        juce::Label lightLabel ("l", "Label on light");
        lightLabel.setBounds (0, 0, 200, 30);
        // Relative to the button's origin, so the label lands at (180, 442).
        g.setOrigin (170, 2);
        lightLabel.paintEntireComponent (g, false);
    }

    ASSERT_TRUE (vexley::test::writePictureBesideProgram (gallery, "style-gallery.png"));

    // Reading the file back shows that a complete, decodable picture of the right size reached the
    // disk, beyond the writer reporting success.
    const auto reread = juce::ImageFileFormat::loadFrom (vexley::test::pictureBesideProgram ("style-gallery.png"));
    ASSERT_TRUE (reread.isValid());
    EXPECT_EQ (reread.getWidth(), width);
    EXPECT_EQ (reread.getHeight(), height);
}
