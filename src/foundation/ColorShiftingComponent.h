#pragma once

// The base of the program's views: a component that re-tints its own copies of the palette from its
// parent's colours, rotated in hue by how far it sits from the centre of its monitor, and that repaints
// on mouse enter and exit so subclasses can draw a hover state.

#include <juce_gui_basics/juce_gui_basics.h>

namespace vexley
{
/** The user area of the display holding a screen point, else the main display's; empty when there is no
    display at all (no X server), where the framework's own monitor query would dereference null. */
juce::Rectangle<int> monitorAreaAt (juce::Point<int> screenPoint);

/** Re-tinting base component. Message thread only. */
class ColorShiftingComponent : public juce::Component
{
public:
    ColorShiftingComponent() = default;
    ~ColorShiftingComponent() override = default;

    /** Copies the parent's palette colours onto this component, rotated by a hue shift that grows with the
        distance from the monitor's centre and scaled in saturation and brightness. Subclasses call it from
        paint. Without a parent the colours come from the look and feel; without a usable monitor area the
        shift is hueOffset alone. */
    void refreshColors();

    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void childrenChanged() override;

    float hueShift = 0.01f; // the last rotation computed by refreshColors, in turns
    float saturationMultiplier = 1.01f;
    float brightnessMultiplier = 0.95f;
    float hueOffset = 0.02f; // added to the position-dependent rotation

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ColorShiftingComponent)
};
} // namespace vexley
