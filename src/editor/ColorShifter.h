#pragma once

// The colour editor that the main menu's "Change Colors" opens at the top of the layout: hue, saturation and
// brightness of the seed colour; every change rebuilds the process's colour scheme.

#include "foundation/ColorShiftingComponent.h"

namespace vexley
{
/** A 150 x 150 child of the layout that removes and deletes itself within 100 ms of a mouse press outside it,
    of the keyboard focus moving out of it, or of its window losing the focus. A window getting its focus back
    hands the framework's focus, unannounced, to the control it had before (the menu button, when the menu's own
    window took the focus): the editor takes it back instead of taking that for a loss. Where its window cannot
    take the focus (a host that keeps it) it stays until a press elsewhere. Opening it rebuilds nothing.
    Message thread only. */
class ColorShifter : public ColorShiftingComponent,
                     public juce::Button::Listener,
                     public juce::Slider::Listener,
                     public juce::Timer,
                     public juce::DeletedAtShutdown
{
public:
    ColorShifter();
    ~ColorShifter() override;

    void mouseDrag (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override;
    void buttonClicked (juce::Button*) override;
    void sliderValueChanged (juce::Slider*) override;
    void timerCallback() override;
    void focusLost (FocusChangeType) override;
    void focusOfChildComponentChanged (FocusChangeType) override;

    /** Rebuilds the scheme from the sliders and tells the window. */
    void rebuildScheme();

    /** (largest - smallest) / largest of the colour's bytes, 0 for black. */
    static float byteSaturation (juce::Colour c);
    /** largest byte / 255. */
    static float byteBrightness (juce::Colour c);

    juce::TextButton modeButton { "Light" };
    juce::Slider hueSlider, contrastSlider, saturationSlider, brightnessSlider;

private:
    /** Notes a press anywhere on the desktop outside the editor. */
    struct OutsidePressWatcher : juce::MouseListener
    {
        explicit OutsidePressWatcher (ColorShifter& o) : owner (o) {}
        void mouseDown (const juce::MouseEvent&) override;
        ColorShifter& owner;
    };

    OutsidePressWatcher outsidePresses { *this };
    void noteFocusChange();
    void close();

    bool pressedOutside = false;
    bool focusMovedOut = false;
    bool windowHadFocus = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ColorShifter)
};
} // namespace vexley
