// The style sheet's palette, framework colours and typeface choice (no drawing, no display).

#include "foundation/Style.h"

#include <juce_audio_utils/juce_audio_utils.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>

using vexley::StyleSheet;

namespace
{
// Half an 8-bit step of a colour's saturation, which is quantised by its largest channel.
float saturationTolerance (juce::Colour c)
{
    // Saturation is (largest - smallest) / largest, so the same rounding error weighs more in a
    // darker colour: with a largest channel of 26 the result is 0.5 / 26 + 0.001, about 0.020.
    // Black would divide by zero and gets 1 instead, the whole range of a saturation.
    const int hi = juce::jmax (c.getRed(), c.getGreen(), c.getBlue());
    return hi > 0 ? 0.5f / (float) hi + 1.0e-3f : 1.0f;
}

// Brightness is the largest channel over 255, so storing it in 8 bits moves it by at most half a
// step, about 0.00196. The extra 0.0001 absorbs float error in the expected values.
constexpr float brightnessTolerance = 0.5f / 255.0f + 1.0e-4f;

// Every palette id that buildColors writes.
const int paletteIds[] = { 10000, 10001, 10002, 10005, 10006, 10007, 10008, 10009, 10010, 10020, 10021, 10022,
                           10023, 10024, 10025, 10026, 10027, 10028, 10029, 10030, 10031, 10032, 10033, 10034 };

// The 70 framework ids that refreshComponentColors writes.
const int frameworkIds[] = {
    juce::TextButton::buttonColourId,
    juce::TextButton::buttonOnColourId,
    juce::TextButton::textColourOffId,
    juce::TextButton::textColourOnId,
    juce::TextEditor::backgroundColourId,
    juce::TextEditor::textColourId,
    juce::TextEditor::highlightedTextColourId,
    juce::TextEditor::highlightColourId,
    juce::TextEditor::outlineColourId,
    juce::TextEditor::focusedOutlineColourId,
    juce::CaretComponent::caretColourId,
    juce::Label::backgroundColourId,
    juce::Label::textColourId,
    juce::Label::outlineColourId,
    juce::ScrollBar::backgroundColourId,
    juce::ScrollBar::trackColourId,
    juce::ScrollBar::thumbColourId,
    juce::TreeView::backgroundColourId,
    juce::TreeView::selectedItemBackgroundColourId,
    juce::TreeView::oddItemsColourId,
    juce::TreeView::evenItemsColourId,
    juce::DirectoryContentsDisplayComponent::highlightColourId,
    juce::DirectoryContentsDisplayComponent::textColourId,
    juce::PopupMenu::backgroundColourId,
    juce::PopupMenu::textColourId,
    juce::PopupMenu::headerTextColourId,
    juce::PopupMenu::highlightedTextColourId,
    juce::PopupMenu::highlightedBackgroundColourId,
    juce::FileChooserDialogBox::titleTextColourId,
    juce::ComboBox::backgroundColourId,
    juce::ComboBox::textColourId,
    juce::ComboBox::outlineColourId,
    juce::ComboBox::buttonColourId,
    juce::ComboBox::arrowColourId,
    juce::Slider::thumbColourId,
    juce::Slider::trackColourId,
    juce::Slider::rotarySliderFillColourId,
    juce::Slider::rotarySliderOutlineColourId,
    juce::Slider::textBoxTextColourId,
    juce::Slider::textBoxHighlightColourId,
    juce::Slider::textBoxBackgroundColourId,
    juce::Slider::textBoxOutlineColourId,
    juce::AlertWindow::backgroundColourId,
    juce::AlertWindow::textColourId,
    juce::AlertWindow::outlineColourId,
    juce::ProgressBar::backgroundColourId,
    juce::TooltipWindow::backgroundColourId,
    juce::TooltipWindow::textColourId,
    juce::TooltipWindow::outlineColourId,
    juce::HyperlinkButton::textColourId,
    juce::ListBox::backgroundColourId,
    juce::ListBox::outlineColourId,
    juce::ListBox::textColourId,
    juce::KeyboardComponentBase::upDownButtonBackgroundColourId,
    juce::KeyboardComponentBase::upDownButtonArrowColourId,
    juce::FileSearchPathListComponent::backgroundColourId,
    juce::MidiKeyboardComponent::whiteNoteColourId,
    juce::MidiKeyboardComponent::blackNoteColourId,
    juce::MidiKeyboardComponent::keySeparatorLineColourId,
    juce::MidiKeyboardComponent::shadowColourId,
    juce::MidiKeyboardComponent::mouseOverKeyOverlayColourId,
    juce::MidiKeyboardComponent::keyDownOverlayColourId,
    juce::ResizableWindow::backgroundColourId,
    juce::DocumentWindow::textColourId,
    juce::TabbedComponent::backgroundColourId,
    juce::TabbedComponent::outlineColourId,
    juce::TabbedButtonBar::tabOutlineColourId,
    juce::TabbedButtonBar::tabTextColourId,
    juce::TabbedButtonBar::frontOutlineColourId,
    juce::TabbedButtonBar::frontTextColourId,
};

// Keyed by id, so two style sheets, or one at two moments, compare with a single equality. Keeping
// the whole ARGB value makes a change of alpha alone count as a difference.
std::map<int, juce::uint32> snapshot (const StyleSheet& style)
{
    std::map<int, juce::uint32> colours;
    for (int id : paletteIds)
        colours[id] = style.findColour (id).getARGB();
    for (int id : frameworkIds)
        colours[id] = style.findColour (id).getARGB();
    return colours;
}

// The colour that was moved halfway toward gold, recovered channel by channel.
juce::Colour beforeMoveTowardGold (juce::Colour accent)
{
    // A halfway mix stores m = (a + g) / 2, so a = 2m - g. Gold's red is 255, so an accent red of
    // 191 came from 2 * 191 - 255 = 127. Doubling m also doubles its rounding error, and the clamp
    // stops a result just outside 0 to 255 from wrapping in the cast to a byte.
    const auto gold = juce::Colours::gold;
    auto unmix = [] (int mixed, int target) { return (juce::uint8) juce::jlimit (0, 255, 2 * mixed - target); };
    return juce::Colour (unmix (accent.getRed(), gold.getRed()), unmix (accent.getGreen(), gold.getGreen()),
                         unmix (accent.getBlue(), gold.getBlue()));
}
} // namespace

//==============================================================================
TEST (StyleSheetPalette, DefaultSeedGivesTheDarkSchemeOfTheDocumentedBrightnesses)
{
    // buildColors is not called here: the constructor alone has to leave a complete palette.
    StyleSheet style;

    const auto seed = style.findColour (StyleSheet::seedColourId);
    EXPECT_EQ (seed, juce::Colours::skyblue.withBrightness (0.1f));
    // 0.1 * 255 is 25.5, stored as 26. This is an ASSERT because the expectations below start from
    // 26 / 255 and not from 0.1.
    ASSERT_EQ (juce::jmax (seed.getRed(), seed.getGreen(), seed.getBlue()), 26);
    EXPECT_EQ (style.saturation, 1.0f);
    EXPECT_EQ (style.contrast, 0.0f);

    const float b = 26.0f / 255.0f;
    // b is about 0.102, so the background's saturation is 0.25 - 0.2 * 0.102 = 0.230; the brighter
    // the seed, the lower this value.
    const float bs = 0.25f - 0.2f * b;

    const auto background = style.findColour (StyleSheet::backgroundColourId);
    EXPECT_NEAR (background.getBrightness(), b, brightnessTolerance);
    EXPECT_NEAR (background.getSaturation(), bs, saturationTolerance (background));

    // With b at 0.102 the panels come to 0.202 and 0.402 and the text to 0.802, so none of the
    // sums runs into full brightness. The dim text is held to a constant 0.75 and not to an offset
    // from b.
    const std::pair<int, float> brightnesses[] = {
        { StyleSheet::panelColourId, b + 0.1f },
        { StyleSheet::panelLightColourId, b + 0.3f },
        { StyleSheet::textColourId, b + 0.7f },
        { StyleSheet::textDimColourId, 0.75f },
    };
    for (auto [id, expected] : brightnesses)
        EXPECT_NEAR (style.findColour (id).getBrightness(), expected, brightnessTolerance) << id;

    const auto text = style.findColour (StyleSheet::textColourId);
    EXPECT_NEAR (text.getSaturation(), 0.07f, saturationTolerance (text));
    // Compared with the stored text colour, not a recomputed one, so the channels must match
    // exactly and just the alpha differs: 0xcc is 204 of 255, or 80 percent.
    EXPECT_EQ (style.findColour (StyleSheet::textTranslucentColourId), text.withAlpha ((juce::uint8) 0xcc));

    // Dark palette: the deep background is a quarter of the background's brightness, the soft accent lighter.
    EXPECT_NEAR (style.findColour (StyleSheet::backgroundDeepColourId).getBrightness(), b * 0.25f, brightnessTolerance);
    const auto accent = style.findColour (StyleSheet::accentColourId);
    EXPECT_GT (style.findColour (StyleSheet::accentSoftColourId).getBrightness(), accent.getBrightness());

    // Before its move toward gold the accent had the background saturation and brightness 0.5.
    const auto unmixed = beforeMoveTowardGold (accent);
    // Two steps of tolerance instead of half a step, because undoing the mix doubles the rounding
    // error of the stored accent.
    EXPECT_NEAR (unmixed.getBrightness(), 0.5f, 2.0f / 255.0f);
    EXPECT_NEAR (unmixed.getSaturation(), bs, 0.02f);

    // These ids hold named colours without any tint from the seed, so they are compared exactly; a
    // shift of one step in one channel fails.
    const std::pair<int, juce::Colour> fixed[] = {
        { 10024, juce::Colours::red },
        { 10025, juce::Colours::green },
        { 10026, juce::Colours::blue },
        { 10027, juce::Colours::grey },
        { 10028, juce::Colours::yellow },
        { 10029, juce::Colours::lightblue },
        { 10030, juce::Colours::orangered },
        { 10033, juce::Colours::white },
    };
    for (auto [id, colour] : fixed)
        EXPECT_EQ (style.findColour (id), colour) << id;
}

// The choice between a light and a dark palette turns on the seed's largest channel: 127 / 255 is
// 0.498 and 128 / 255 is 0.502, either side of one half. Neighbouring values pin the threshold to
// a single step. One style sheet serves both passes, so the light palette also has to replace what
// the dark one left.
TEST (StyleSheetPalette, LargestChannelOf128IsLightAnd127IsDark)
{
    StyleSheet style;

    struct Case
    {
        juce::uint8 largest;
        bool light;
    };
    for (auto [largest, light] : { Case { 127, false }, Case { 128, true } })
    {
        SCOPED_TRACE (int (largest));
        // Red is the largest channel in both cases, so it alone sets the brightness.
        const juce::Colour seed (largest, 40, 60);
        style.buildColors (seed, 1.0f, 0.0f);

        const auto background = style.findColour (StyleSheet::backgroundColourId);
        const auto deep = style.findColour (StyleSheet::backgroundDeepColourId);
        const auto text = style.findColour (StyleSheet::textColourId);
        const auto accent = style.findColour (StyleSheet::accentColourId);
        const auto soft = style.findColour (StyleSheet::accentSoftColourId);

        EXPECT_NEAR (background.getBrightness(), largest / 255.0f, brightnessTolerance);

        if (light)
        {
            // Dark text (the tint's brightness b - 0.66 clamps to 0), a deeper background that is brighter,
            // and a soft accent moved 0.55 toward black.
            EXPECT_LE (text.getBrightness(), 0.04f);
            // Both sides are stored colours that were rounded separately, hence 1.5 steps of
            // tolerance. For 128 the deep background aims at 1.1 * 128 = 140.8.
            EXPECT_NEAR (deep.getBrightness(), background.getBrightness() * 1.1f, 1.5f / 255.0f);
            EXPECT_NEAR (soft.getBrightness(), accent.getBrightness() * 0.45f, 1.5f / 255.0f);
        }
        else
        {
            // For 127, b + 0.7 is about 1.198, so the text stops at full brightness.
            EXPECT_NEAR (text.getBrightness(), 1.0f, brightnessTolerance);
            EXPECT_NEAR (text.getSaturation(), 0.07f, saturationTolerance (text));
            EXPECT_NEAR (deep.getBrightness(), background.getBrightness() * 0.25f, 1.5f / 255.0f);
            EXPECT_GT (soft.getBrightness(), accent.getBrightness());
        }
    }
}

// Panels and text build on b, the seed's brightness held within 0.1 and 0.7. The two seeds lie
// beyond either end of that range, so the expected values are offsets from a limit.
TEST (StyleSheetPalette, BrightSeedClampsAtSevenTenthsAndBlackSeedAtOneTenth)
{
    StyleSheet style;

    style.buildColors (juce::Colour (250, 250, 240), 1.0f, 0.0f);
    // 250 / 255 is 0.98 and is held at 0.7, which gives 0.7 + 0.3 = 1.0 here and 0.7 + 0.1 = 0.8
    // for the panel. Without the upper limit both would end at full brightness and could not be
    // told apart.
    EXPECT_NEAR (style.findColour (StyleSheet::panelLightColourId).getBrightness(), 1.0f, brightnessTolerance);
    EXPECT_NEAR (style.findColour (StyleSheet::panelColourId).getBrightness(), 0.8f, brightnessTolerance);
    // The bound of 0.04 is 0.7 - 0.66, the brightness of the text's tint when b is at its upper
    // limit.
    EXPECT_LE (style.findColour (StyleSheet::textColourId).getBrightness(), 0.04f) << "still a light palette";

    style.buildColors (juce::Colours::black, 1.0f, 0.0f);
    // The background keeps the seed's own brightness of 0, while panels and text start from b =
    // 0.1 and reach 0.2, 0.4 and 0.8.
    EXPECT_EQ (style.findColour (StyleSheet::backgroundColourId).getBrightness(), 0.0f);
    EXPECT_NEAR (style.findColour (StyleSheet::panelColourId).getBrightness(), 0.2f, brightnessTolerance);
    EXPECT_NEAR (style.findColour (StyleSheet::panelLightColourId).getBrightness(), 0.4f, brightnessTolerance);
    EXPECT_NEAR (style.findColour (StyleSheet::textColourId).getBrightness(), 0.8f, brightnessTolerance)
        << "black is a dark seed";
}

// The saturation used, s, is the argument held within 0.05 and 0.25. Background and panel take the
// smaller of s and 0.25 - 0.2 b, called bs here.
TEST (StyleSheetPalette, SaturationIsClampedAndStoredAsGiven)
{
    StyleSheet style;
    const juce::Colour seed (200, 60, 60); // brightness 0.78: b = 0.7, so 0.25 - 0.2 b = 0.11

    struct Case
    {
        float saturation, s, bs;
    };
    // 0.08 lies under both caps, so s and bs agree. 0.2 passes as s, but bs stops at 0.11. 5.0
    // meets both caps, 0.25 and 0.11. Zero and -3 end at the floor of 0.05, so a trace of tint
    // remains.
    const Case cases[] = { { 0.0f, 0.05f, 0.05f }, { -3.0f, 0.05f, 0.05f }, { 0.08f, 0.08f, 0.08f }, { 0.2f, 0.2f, 0.11f }, { 5.0f, 0.25f, 0.11f } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.saturation);
        style.buildColors (seed, c.saturation, 0.0f);
        // The clamp applies to the colours and not to the field: -3 and 5 must read back as they
        // were given.
        EXPECT_EQ (style.saturation, c.saturation);

        const auto saturated = style.findColour (StyleSheet::seedSaturatedColourId);
        const auto background = style.findColour (StyleSheet::backgroundColourId);
        const auto panel = style.findColour (StyleSheet::panelColourId);
        EXPECT_NEAR (saturated.getSaturation(), c.s, saturationTolerance (saturated));
        EXPECT_NEAR (background.getSaturation(), c.bs, saturationTolerance (background));
        EXPECT_NEAR (panel.getSaturation(), c.bs, saturationTolerance (panel));
    }
}

// The accent's saturation is bs + contrast, held within 0 and 1. With bs at 0.230, a contrast of
// -0.1 gives 0.130 and 0.5 gives 0.730, while 1.0 would give 1.230 and stops at 1.
TEST (StyleSheetPalette, ContrastSetsTheAccentSaturationWithinZeroAndOne)
{
    StyleSheet style;
    const auto seed = juce::Colours::skyblue.withBrightness (0.1f);
    const float bs = 0.25f - 0.2f * (26.0f / 255.0f);

    struct Case
    {
        float contrast, accentSaturation;
    };
    for (auto [contrast, expected] : { Case { -1.0f, 0.0f }, Case { -0.1f, bs - 0.1f }, Case { 0.5f, bs + 0.5f },
                                       Case { 1.0f, 1.0f }, Case { 7.0f, 1.0f } })
    {
        SCOPED_TRACE (contrast);
        style.buildColors (seed, 1.0f, contrast);
        EXPECT_EQ (style.contrast, contrast);

        const auto unmixed = beforeMoveTowardGold (style.findColour (StyleSheet::accentColourId));
        // One step of error in a channel near 128 shifts the saturation by about 0.008, so 0.02
        // leaves room for the doubled rounding. The brightness check after it shows that contrast
        // leaves the accent's 0.5 alone.
        EXPECT_NEAR (unmixed.getSaturation(), expected, 0.02f);
        EXPECT_NEAR (unmixed.getBrightness(), 0.5f, 2.0f / 255.0f);
    }
}

// Ordered comparisons with NaN are false, so a plain clamp can pass it on into the colour
// arithmetic. The reference is built from the same seed with the defaults written out, 1 and 0.
TEST (StyleSheetPalette, ValuesThatAreNotNumbersFallBackToTheDefaults)
{
    StyleSheet reference;
    reference.buildColors (juce::Colours::teal, 1.0f, 0.0f);

    StyleSheet style;
    style.buildColors (juce::Colours::teal, std::numeric_limits<float>::quiet_NaN(),
                       std::numeric_limits<float>::quiet_NaN());

    // The fields need their own checks because snapshot reads colours only. A NaN left in either
    // would fail, as it is not equal even to itself.
    EXPECT_EQ (style.saturation, 1.0f);
    EXPECT_EQ (style.contrast, 0.0f);
    EXPECT_EQ (snapshot (style), snapshot (reference));
}

//==============================================================================
TEST (StyleSheetFrameworkColours, FollowThePaletteWithTheirAlphaAndShade)
{
    StyleSheet style;
    // Seed, saturation and contrast all differ from the defaults, so framework colours left over
    // from the constructor's palette would show up as mismatches.
    style.buildColors (juce::Colour (90, 140, 60), 0.2f, 0.3f);

    auto palette = [&] (int id) { return style.findColour (id); };
    // Swaps the alpha byte and keeps the RGB bits: 0xff112233 with alpha 0x54 becomes 0x54112233.
    auto withAlpha = [] (juce::Colour c, juce::uint8 alpha) { return (c.getARGB() & 0x00ffffffu) | ((juce::uint32) alpha << 24); };

    struct Case
    {
        // numericId repeats the framework's id as a literal, so a renumbering in the framework,
        // which the symbolic name would hide, fails the test.
        int frameworkId, expectedId;
        int numericId;
        int alpha; // -1: the palette colour's own alpha
    };
    // Each row ties a framework id to the palette id it is drawn from. A button's two states, for
    // example, share 10020 and differ in alpha alone, 0x54 against 0xa8.
    const Case cases[] = {
        { juce::TextButton::buttonColourId, 10020, 0x1000100, 0x54 },
        { juce::TextButton::buttonOnColourId, 10020, 0x1000101, 0xa8 },
        { juce::TextButton::textColourOnId, 10006, 0x1000103, -1 },
        { juce::TextEditor::highlightColourId, 10006, 0x1000202, 0x66 },
        { juce::TextEditor::focusedOutlineColourId, 10002, 0x1000206, -1 },
        { juce::ScrollBar::thumbColourId, 10020, 0x1000400, -1 },
        { juce::PopupMenu::highlightedBackgroundColourId, 10002, 0x1000900, 0x80 },
        { juce::ComboBox::backgroundColourId, 10034, 0x1000b00, -1 },
        { juce::ListBox::backgroundColourId, 10034, 0x1002800, -1 },
        { juce::HyperlinkButton::textColourId, 10023, 0x1001f00, -1 },
        { juce::MidiKeyboardComponent::mouseOverKeyOverlayColourId, 10005, 0x1005003, 0xa8 },
        { juce::MidiKeyboardComponent::shadowColourId, 10034, 0x1005006, 0x80 },
        { juce::TabbedButtonBar::frontTextColourId, 10005, 0x1005815, -1 },
        { juce::ResizableWindow::backgroundColourId, 10020, 0x1005700, -1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String::toHexString (c.numericId).toStdString());
        EXPECT_EQ (c.frameworkId, c.numericId);
        const auto expected = palette (c.expectedId);
        EXPECT_EQ (style.findColour (c.frameworkId).getARGB(),
                   c.alpha < 0 ? expected.getARGB() : withAlpha (expected, (juce::uint8) c.alpha));
    }

    // All 32 bits must be 0, so another colour with its alpha set to 0 would not pass.
    const int transparentIds[] = { juce::Label::outlineColourId, juce::ScrollBar::backgroundColourId,
                                   juce::ScrollBar::trackColourId, juce::PopupMenu::backgroundColourId,
                                   juce::TabbedComponent::backgroundColourId, juce::TabbedComponent::outlineColourId };
    for (int id : transparentIds)
        EXPECT_EQ (style.findColour (id).getARGB(), 0x00000000u) << std::hex << id;

    // Darker by 0.4 truncates each channel of c / 1.4; brighter maps c to 255 - (255 - c) / 1.4, truncated.
    const auto text = palette (10006);
    const auto background = palette (10000);
    // Truncation makes the result exact, so no tolerance is needed: a channel of 90 gives 90 / 1.4
    // = 64.3, stored as 64. The shade does not touch the alpha, which is checked apart: 0xd9 is
    // 217 of 255, about 85 percent.
    const auto boxBackground = style.findColour (juce::Slider::textBoxBackgroundColourId);
    EXPECT_EQ (boxBackground.getAlpha(), 0xd9);
    EXPECT_EQ (boxBackground.getRed(), (int) (background.getRed() / 1.4f));
    EXPECT_EQ (boxBackground.getGreen(), (int) (background.getGreen() / 1.4f));
    EXPECT_EQ (boxBackground.getBlue(), (int) (background.getBlue() / 1.4f));

    // A text channel of 20 gives 255 - 235 / 1.4 = 87.1, stored as 87. Brightening must leave the
    // alpha as it was.
    const auto header = style.findColour (juce::PopupMenu::headerTextColourId);
    EXPECT_EQ (header.getRed(), (int) (255 - (255 - text.getRed()) / 1.4f));
    EXPECT_EQ (header.getGreen(), (int) (255 - (255 - text.getGreen()) / 1.4f));
    EXPECT_EQ (header.getAlpha(), text.getAlpha());

    const auto panel = palette (10001);
    // Odd and even rows turn the panel's hue by 0.02 in opposite directions. Hue runs in a circle
    // from 0 to 1, so adding 0.98 is a turn of -0.02, and fmod brings the sum back into range. The
    // tolerance is half the turn, so an unturned hue fails.
    EXPECT_NEAR (style.findColour (juce::TreeView::oddItemsColourId).getHue(), std::fmod (panel.getHue() + 0.02f, 1.0f), 0.01f);
    EXPECT_NEAR (style.findColour (juce::TreeView::evenItemsColourId).getHue(), std::fmod (panel.getHue() + 0.98f, 1.0f), 0.01f);
}

// A plain LookAndFeel_V4 supplies the expected values, so no framework default is copied here. The
// slider background shows that ids are replaced one by one: other Slider ids are in the table,
// this one is not.
TEST (StyleSheetFrameworkColours, IdsOutsideTheTableKeepTheFrameworksDefaults)
{
    StyleSheet style;
    juce::LookAndFeel_V4 framework;

    // The casts give the braced list a single element type; enums of different components would
    // not deduce to one.
    for (int id : { (int) juce::ToggleButton::tickColourId, (int) juce::ToggleButton::textColourId,
                    (int) juce::Slider::backgroundColourId, (int) juce::GroupComponent::outlineColourId })
        EXPECT_EQ (style.findColour (id), framework.findColour (id)) << std::hex << id;
}

// Framework colours have to be derived from the palette, not from their own last values. Otherwise
// the shades and hue turns would add up with each call: a channel darkened from 90 to 64 would
// drop to 45 the next time.
TEST (StyleSheetFrameworkColours, RefreshingTwiceChangesNothing)
{
    StyleSheet style;
    style.buildColors (juce::Colours::darkorange.withBrightness (0.3f), 0.15f, 0.2f);

    const auto before = snapshot (style);
    style.refreshComponentColors();
    style.refreshComponentColors();
    EXPECT_EQ (snapshot (style), before);
}

TEST (StyleSheetFrameworkColours, NewSeedReplacesPaletteIconsAndFrameworkIdsTogether)
{
    StyleSheet style;
    const auto before = snapshot (style);

    style.buildColors (juce::Colour (230, 200, 120), 0.2f, 0.1f);
    const auto after = snapshot (style);

    // A sample from the palette and the framework table, so a rebuild that reached just one of
    // them fails. at() throws for an id that snapshot did not read.
    for (int id : { 10000, 10001, 10006, (int) juce::TextButton::buttonColourId,
                    (int) juce::TextEditor::backgroundColourId, (int) juce::ComboBox::backgroundColourId })
        EXPECT_NE (after.at (id), before.at (id)) << id;

    // The stored palette and the colour ids are two ways to the same colours, and both must have
    // moved to the new seed.
    EXPECT_EQ (style.getStoredPalette().text, style.findColour (StyleSheet::textColourId));
    EXPECT_EQ (style.getStoredPalette().backgroundDeep, style.findColour (StyleSheet::backgroundDeepColourId));
    EXPECT_EQ (style.pauseIcon.getStrokeFill().colour, style.findColour (StyleSheet::textColourId))
        << "palette-coloured icons are rebuilt with the palette";
}

//==============================================================================
TEST (StyleSheetTypefaces, EmbeddedPoppinsFacesAreSharedByEveryStyleSheet)
{
    StyleSheet first;
    StyleSheet second;

    // ASSERT ends the test on a null face, because the name and style checks below go through
    // these pointers.
    ASSERT_NE (first.getRegularTypeface(), nullptr);
    ASSERT_NE (first.getItalicTypeface(), nullptr);
    // Pointers are compared, so both style sheets must hold the same face object and not two equal
    // copies.
    EXPECT_EQ (first.getRegularTypeface(), second.getRegularTypeface());
    EXPECT_EQ (first.getItalicTypeface(), second.getItalicTypeface());

    EXPECT_EQ (first.getRegularTypeface()->getName(), "Poppins");
    EXPECT_EQ (first.getRegularTypeface()->getStyle(), "SemiBold");
    EXPECT_EQ (first.getItalicTypeface()->getName(), "Poppins");
    EXPECT_EQ (first.getItalicTypeface()->getStyle(), "SemiBold Italic");

    // The faces have outlines: a capital letter is a real shape.
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (juce::Font (first.getRegularTypeface()).withHeight (20.0f), "A", 0.0f, 0.0f);
    juce::Path outline;
    glyphs.createPath (outline);
    EXPECT_GT (outline.getBounds().getHeight(), 5.0f);
}

// Style words match without regard to case, and a hyphen ends a word: Condensed-Italic is italic,
// Italicized and NonItalic are not. Family and weight have no say, so Arial Bold and Monospace
// Regular both get the regular face.
TEST (StyleSheetTypefaces, ItalicOrObliqueAsWholeWordsChooseTheItalicFace)
{
    StyleSheet style;

    struct Case
    {
        const char* family;
        const char* typefaceStyle;
        bool italic;
    };
    const Case cases[] = {
        { "Arial", "Regular", false },
        { "Arial", "Bold", false },
        { "Arial", "Italic", true },
        { "Arial", "Bold Italic", true },
        { "Arial", "italic", true },
        { "Arial", "OBLIQUE", true },
        { "Arial", "Light Oblique", true },
        { "Arial", "Italicized", false },
        { "Arial", "ObliqueSans", false },
        { "Arial", "NonItalic", false },
        { "Arial", "Condensed-Italic", true },
        { "Monospace", "Regular", false },
        { "Monospace", "Italic", true },
    };
    for (const auto& c : cases)
    {
        const juce::Font font (c.family, c.typefaceStyle, 14.0f);
        const auto face = style.getTypefaceForFont (font);
        EXPECT_EQ (face, c.italic ? style.getItalicTypeface() : style.getRegularTypeface())
            << c.family << " / " << c.typefaceStyle;
    }

    // A font built from style flags must lead to the same choice as one built from a style name;
    // bold alone stays with the regular face.
    EXPECT_EQ (style.getTypefaceForFont (juce::Font (12.0f, juce::Font::bold | juce::Font::italic)),
               style.getItalicTypeface());
    EXPECT_EQ (style.getTypefaceForFont (juce::Font (12.0f, juce::Font::bold)), style.getRegularTypeface());
}
