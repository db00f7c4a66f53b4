#pragma once

// The colour editor that the main menu's "Change Colors" opens at the top of the layout: hue, saturation and
// brightness of the seed colour; every change rebuilds the process's colour scheme.

#include "foundation/ColorShiftingComponent.h"

namespace vexley
{
/** A 150 x 150 child of the layout that removes and deletes itself within 100 ms of the keyboard focus leaving
    it, once it has had it. Where its window cannot take the focus (a host that keeps it, a display without a
    window manager) it stays until a mouse press outside it. Opening it rebuilds nothing. Message thread only. */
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
    void focusGained (FocusChangeType) override;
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
    bool hadFocus = false;
    bool pressedOutside = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ColorShifter)
};
} // namespace vexley
