/*
 * Checks how a component turns its distance from the monitor's centre into a hue shift and
 * re-tints its own copies of its parent's colours. The fixture fills a look and feel with known
 * colours and stretches a parent over the monitor's user area. The tests place a component first,
 * because the shift depends on where it is at that moment, then call refreshColors directly and
 * compare hueShift and findColour with the closed form. That form is distance * 0.15 / monitor
 * width plus an offset, 0.02 by default.
 */
#include "foundation/ColorShiftingComponent.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

namespace
{
using vexley::ColorShiftingComponent;

// The ids a colour-shifting component re-tints: eight palette ids, then five framework ids.
const std::vector<int>& shiftedIds()
{
    // The order matters: the fixture hands out hues along this list, so 10006 gets hue 0.
    static const std::vector<int> ids { 10006, 10001, 10020, 10000, 10002, 10005, 10031, 10032,
                                        juce::ComboBox::outlineColourId, juce::ComboBox::textColourId,
                                        juce::ListBox::backgroundColourId, juce::ListBox::outlineColourId,
                                        juce::ListBox::textColourId };
    return ids;
}

constexpr int unshiftedPaletteId = 10007;
constexpr int fullySaturatedId = 10005;

// Hue is a circle, so 0.98 and 0.01 are 0.03 apart, not 0.97: the shorter way round is taken.
float hueDistance (float a, float b)
{
    const float d = std::abs (a - b);
    return std::min (d, 1.0f - d);
}

// A re-tint is checked in HSB space against the closed form; 8-bit channels limit the precision.
void expectRetinted (juce::Colour actual, juce::Colour source, float hueShift, float saturationFactor,
                     float brightnessFactor, const std::string& what)
{
    // fmod keeps the sign, so a negative shift can leave a negative hue. Source hue 0 with shift
    // -0.1 gives -0.1, while the colour reports about 0.9; hueDistance sees a difference of 1.0
    // and returns 0.
    const float expectedHue = std::fmod (source.getHue() + hueShift, 1.0f);
    EXPECT_LT (hueDistance (actual.getHue(), expectedHue), 0.006f) << what;
    EXPECT_NEAR (actual.getSaturation(), std::min (1.0f, source.getSaturation() * saturationFactor), 0.006f) << what;
    EXPECT_NEAR (actual.getBrightness(), std::min (1.0f, source.getBrightness() * brightnessFactor), 0.005f) << what;
}

class ColorShiftingTest : public ::testing::Test
{
protected:
    ColorShiftingTest()
    {
        // Distinct, well saturated colours so that hue errors show; one at full saturation.
        float hue = 0.0f;
        for (int id : shiftedIds())
        {
            // Thirteen ids at steps of 0.07 end at 0.84, so no hue wraps round onto an earlier
            // one.
            lookAndFeel.setColour (id, juce::Colour::fromHSV (hue, 0.6f, 0.8f, 1.0f));
            hue += 0.07f;
        }
        // Has to follow the loop, which also sets this id. At saturation 1.0 the default factor
        // 1.01 would go past the limit, which tests the clamp.
        lookAndFeel.setColour (fullySaturatedId, juce::Colour::fromHSV (0.6f, 1.0f, 0.9f, 1.0f));
        lookAndFeel.setColour (unshiftedPaletteId, juce::Colours::orange);

        const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
        // With no display the rectangle stays empty and SetUp reports it. The check sits there
        // because a fatal assertion cannot be used in a constructor.
        if (display != nullptr)
            monitor = display->userArea;

        // A top-level component that is not on the desktop: its coordinates are screen coordinates.
        screen.setLookAndFeel (&lookAndFeel);
        screen.setBounds (monitor);
    }

    ~ColorShiftingTest() override { screen.setLookAndFeel (nullptr); }

    void SetUp() override { ASSERT_GT (monitor.getWidth(), 0) << "no display: run under xvfb-run"; }

    // Bounds in the parent's space that put a 200 x 100 component's centre at the given screen offset
    // from the monitor's centre.
    juce::Rectangle<int> boundsAtOffset (const juce::Component& parent, juce::Point<int> offset) const
    {
        // Going through screen space makes this work for a parent at any position. The even size
        // 200 x 100 has whole halves, so the centre lands exactly on the requested point.
        const auto centreOnScreen = monitor.getCentre() + offset;
        return juce::Rectangle<int> (200, 100).withCentre (parent.getLocalPoint (nullptr, centreOnScreen));
    }

    // Declared before screen so that it outlives it: members are destroyed in reverse order.
    juce::LookAndFeel_V4 lookAndFeel;
    juce::Rectangle<int> monitor;
    juce::Component screen;
};
} // namespace

TEST_F (ColorShiftingTest, HueShiftGrowsWithTheDistanceFromTheMonitorCentre)
{
    const float width = (float) monitor.getWidth();
    // Halved as an integer, like the offset in the table, so that both agree when the height is
    // odd. The vertical distance is still divided by the width: 540 px on a 1920 px wide monitor
    // gives 0.0421875 + 0.02.
    const float halfHeight = (float) (monitor.getHeight() / 2);

    const std::pair<juce::Point<int>, float> cases[] = {
        { { 0, 0 }, 0.02f },                        // centred: the offset alone
        { { monitor.getWidth() / 2, 0 }, 0.095f },  // 960 px on a 1920 px screen
        { { -monitor.getWidth() / 2, 0 }, 0.095f }, // either side
        { { 0, monitor.getHeight() / 2 }, halfHeight * 0.15f / width + 0.02f },
        { { 300, -400 }, 500.0f * 0.15f / width + 0.02f }, // Euclidean distance 500
    };

    for (const auto& [offset, expected] : cases)
    {
        ColorShiftingComponent component;
        screen.addAndMakeVisible (component);
        component.setBounds (boundsAtOffset (screen, offset));

        component.refreshColors();

        EXPECT_NEAR (component.hueShift, expected, 1e-6f) << "offset " << offset.x << ", " << offset.y
                                                          << " on a monitor " << monitor.getWidth() << " wide";
        screen.removeChildComponent (&component);
    }
}

TEST_F (ColorShiftingTest, HueOffsetAndFactorsCanBeChangedByTheOwner)
{
    ColorShiftingComponent component;
    screen.addAndMakeVisible (component);
    // Centred, so the distance adds nothing and hueShift must equal hueOffset, kept negative
    // rather than wrapped to 0.9.
    component.setBounds (boundsAtOffset (screen, {}));
    component.hueOffset = -0.1f;
    component.saturationMultiplier = 1.05f;

    component.refreshColors();

    EXPECT_FLOAT_EQ (component.hueShift, -0.1f);
    expectRetinted (component.findColour (10006), lookAndFeel.findColour (10006), -0.1f, 1.05f, 0.95f, "text");
}

TEST_F (ColorShiftingTest, RetintsItsOwnCopiesOfTheParentsColours)
{
    ColorShiftingComponent component;
    screen.addAndMakeVisible (component);
    component.setBounds (boundsAtOffset (screen, {}));

    component.refreshColors();

    for (int id : shiftedIds())
    {
        ASSERT_TRUE (component.isColourSpecified (id)) << id;
        expectRetinted (component.findColour (id), lookAndFeel.findColour (id), 0.02f, 1.01f, 0.95f,
                        "id " + std::to_string (id));
    }

    EXPECT_FLOAT_EQ (component.findColour (fullySaturatedId).getSaturation(), 1.0f) << "saturation stays within 1";
    EXPECT_FALSE (component.isColourSpecified (unshiftedPaletteId));
    EXPECT_FALSE (screen.isColourSpecified (10006)) << "the parent's colours are left alone";

    // Painting again in the same place does not drift: the source is the parent, not the component itself.
    const auto once = component.findColour (10006);
    // Were the component its own source, brightness 0.8 would go to 0.76 and then to 0.722.
    component.refreshColors();
    EXPECT_EQ (component.findColour (10006), once);
}

TEST_F (ColorShiftingTest, NestedShiftsAdd)
{
    ColorShiftingComponent outer, inner;
    screen.addAndMakeVisible (outer);
    outer.setBounds (boundsAtOffset (screen, {}));
    outer.addAndMakeVisible (inner);
    inner.setBounds (boundsAtOffset (outer, { monitor.getWidth() / 2, 0 }));

    // The parent paints first.
    outer.refreshColors();
    // The inner component starts from the colours outer has just set on itself. Refreshed first,
    // it would find none there, fall back to the look and feel and miss outer's share of the
    // shift.
    inner.refreshColors();

    EXPECT_NEAR (outer.hueShift, 0.02f, 1e-6f);
    // Each hueShift holds just the component's own part; the sum, 0.02 + 0.095 = 0.115, shows in
    // the colours alone.
    EXPECT_NEAR (inner.hueShift, 0.095f, 1e-6f);

    for (int id : shiftedIds())
        expectRetinted (inner.findColour (id), lookAndFeel.findColour (id), 0.115f, 1.01f * 1.01f, 0.95f * 0.95f,
                        "id " + std::to_string (id));
}

TEST_F (ColorShiftingTest, TakesTheParentsOwnColourButNothingFromTheGrandparent)
{
    juce::Component parent;
    screen.addAndMakeVisible (parent);
    parent.setBounds (screen.getLocalBounds());
    ColorShiftingComponent component;
    parent.addAndMakeVisible (component);
    component.setBounds (boundsAtOffset (parent, {}));

    // Red has hue 0, as does the look and feel's 10006, so hue cannot tell the two sources apart.
    // Saturation and brightness do: about 0.606 and 0.76 are expected, where red would give 1.0
    // and 0.95.
    screen.setColour (10006, juce::Colours::red);
    component.refreshColors();
    expectRetinted (component.findColour (10006), lookAndFeel.findColour (10006), 0.02f, 1.01f, 0.95f,
                    "the look and feel's, not the grandparent's");

    const auto parentsOwn = juce::Colour::fromHSV (0.4f, 0.5f, 0.7f, 1.0f);
    parent.setColour (10006, parentsOwn);
    // The source is looked up anew at each refresh, so a colour the parent gains later takes over
    // from the look and feel's.
    component.refreshColors();
    expectRetinted (component.findColour (10006), parentsOwn, 0.02f, 1.01f, 0.95f, "the parent's own");
}

TEST_F (ColorShiftingTest, WithoutAParentTheColoursComeFromTheLookAndFeel)
{
    ColorShiftingComponent component;
    component.setLookAndFeel (&lookAndFeel);
    // With neither a parent nor a desktop window, the component's bounds count as screen
    // coordinates, so this centres it on the monitor.
    component.setBounds (juce::Rectangle<int> (200, 100).withCentre (monitor.getCentre()));

    component.refreshColors();
    // The second call shows that the colours set by the first do not become the source when there
    // is no parent to read from.
    component.refreshColors();

    EXPECT_NEAR (component.hueShift, 0.02f, 1e-6f);
    expectRetinted (component.findColour (10006), lookAndFeel.findColour (10006), 0.02f, 1.01f, 0.95f, "text");
    component.setLookAndFeel (nullptr);
}

TEST_F (ColorShiftingTest, FollowsAWindowOnTheDesktop)
{
    juce::Component window;
    window.setLookAndFeel (&lookAndFeel);
    window.setOpaque (true);
    ColorShiftingComponent component;
    window.addAndMakeVisible (component);
    component.setBounds (0, 0, 200, 100);

    // The window's top-left corner sits half a monitor width right of centre, minus the component's half size.
    const auto target = monitor.getCentre() + juce::Point<int> (monitor.getWidth() / 4, 0) - juce::Point<int> (100, 50);
    window.setBounds (target.x, target.y, 200, 100);
    window.addToDesktop (juce::ComponentPeer::windowIsTemporary);
    window.setVisible (true);

    // The window system may move the window later, so messages are pumped until the position is
    // reached. The component fills the window from (0, 0), so its screen position should equal the
    // window's target.
    const bool placed = vexley::test::pumpUntil ([&] { return component.getScreenPosition() == target; });
    if (placed)
    {
        component.refreshColors();
        // The component's centre is a quarter of the monitor's width from the middle: 480 px of
        // 1920 gives 0.0375 + 0.02 = 0.0575.
        EXPECT_NEAR (component.hueShift, (float) (monitor.getWidth() / 4) * 0.15f / (float) monitor.getWidth() + 0.02f,
                     1e-6f);
    }

    window.removeFromDesktop();
    window.setLookAndFeel (nullptr);
    // Asserted last because a fatal assertion returns at once and would skip taking the window off
    // the desktop and detaching the look and feel.
    ASSERT_TRUE (placed) << "the window did not reach its position";
}
