/*
 * Checks that a refresh turns a colour inherited from the parent's look-and-feel into the
 * component's own, hue-shifted one.
 */
#include "foundation/ColorShiftingComponent.h"

#include <gtest/gtest.h>

// Logic tests run without DISPLAY: there is no monitor to measure against.
TEST (ColorShiftingComponentHeadless, WithoutADisplayTheShiftIsTheOffsetAlone)
{
    ASSERT_EQ (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay(), nullptr)
        << "this test expects no display";

    juce::LookAndFeel_V4 lookAndFeel;
    lookAndFeel.setColour (10006, juce::Colour::fromHSV (0.3f, 0.5f, 0.8f, 1.0f));

    juce::Component parent;
    parent.setLookAndFeel (&lookAndFeel);
    parent.setBounds (0, 0, 800, 600);
    vexley::ColorShiftingComponent component;
    parent.addAndMakeVisible (component);
    component.setBounds (700, 20, 50, 50);

    component.refreshColors();

    EXPECT_FLOAT_EQ (component.hueShift, component.hueOffset);
    // The base colour was set only on the look-and-feel, so this holds only if the refresh wrote
    // to the component.
    EXPECT_TRUE (component.isColourSpecified (10006));
    // Hue 0.3 moves by about 0.02; the tolerance absorbs rounding to 8-bit RGB.
    EXPECT_NEAR (component.findColour (10006).getHue(), 0.32f, 0.006f);
    parent.setLookAndFeel (nullptr);
}
