/*
 * Derives a view's colours from its parent's, tinted by where the view sits on screen. Each
 * refresh finds the display for the view's centre, turns the distance between the two centres into
 * a hue rotation and stores the results on the view itself. A nested view starts from its parent's
 * stored colours, so tints add up with depth, and a parent has to refresh before its children.
 */
#include "foundation/ColorShiftingComponent.h"

namespace vexley
{
namespace
{
// The palette ids that follow a view's position, then the framework ids that do.
constexpr int shiftedColourIds[] = {
    10006, // text
    10001, // panel
    10020, // panel light
    10000, // background
    10002, // contrast tint
    10005, // accent
    10031, // accent shade
    10032, // accent soft
    juce::ComboBox::outlineColourId,
    juce::ComboBox::textColourId,
    juce::ListBox::backgroundColourId,
    juce::ListBox::outlineColourId,
    juce::ListBox::textColourId,
};
} // namespace

juce::Rectangle<int> monitorAreaAt (juce::Point<int> point)
{
    const auto& displays = juce::Desktop::getInstance().getDisplays();

    // Matching on the total area lets a point under a taskbar still find its display, though the
    // area returned leaves the taskbar out.
    for (const auto& display : displays.displays)
        if (display.totalArea.contains (point))
            return display.userArea;

    if (const auto* main = displays.getPrimaryDisplay())
        return main->userArea;

    return displays.displays.isEmpty() ? juce::Rectangle<int>() : displays.displays.getReference (0).userArea;
}

void ColorShiftingComponent::refreshColors()
{
    const auto topLeft = getScreenPosition();
    const juce::Point<int> centre (topLeft.x + getWidth() / 2, topLeft.y + getHeight() / 2);

    const auto monitor = monitorAreaAt (centre);
    const juce::Point<int> monitorCentre (monitor.getX() + monitor.getWidth() / 2,
                                          monitor.getY() + monitor.getHeight() / 2);

    const float distance = centre.toFloat().getDistanceFrom (monitorCentre.toFloat());

    // A zero-sized monitor area gives no position-dependent shift rather than a division by zero.
    const double positionShift = monitor.getWidth() > 0 ? (double) distance * 0.15 / (double) monitor.getWidth() : 0.0;
    // With hueOffset 0.02, a centre 960 pixels away on a 1920-wide area gives 0.075 + 0.02 = 0.095
    // turns.
    hueShift = (float) (positionShift + (double) hueOffset);

    const auto* parent = getParentComponent();

    for (const int id : shiftedColourIds)
    {
        juce::Colour source;

        if (parent != nullptr)
        {
            // An id defined by neither the parent nor its look and feel is skipped, keeping
            // whatever this component already holds.
            if (! parent->isColourSpecified (id) && ! parent->getLookAndFeel().isColourSpecified (id))
                continue;
            source = parent->findColour (id, false);
        }
        else
        {
            if (! getLookAndFeel().isColourSpecified (id))
                continue;
            source = getLookAndFeel().findColour (id);
        }

        // The source is never this component's own copy, so repeated calls don't compound the
        // tint.
        setColour (id, source.withRotatedHue (hueShift)
                           .withMultipliedSaturation (saturationMultiplier)
                           .withMultipliedBrightness (brightnessMultiplier));
    }
}

void ColorShiftingComponent::mouseEnter (const juce::MouseEvent&) { repaint(); }

void ColorShiftingComponent::mouseExit (const juce::MouseEvent&) { repaint(); }

void ColorShiftingComponent::childrenChanged() {}
} // namespace vexley
