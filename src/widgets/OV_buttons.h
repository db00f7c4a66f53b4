#pragma once

// The parameter button: a painted switch that toggles its parameter between its two ends.

#include "widgets/OV_Slider.h"

namespace vexley
{
/** A small painted switch bound to one MidiParam: its icon (onIcon while on) or its name on a rounded,
    radially shaded tile in the parameter's colour; a glow for MIDI learn and automation. A right click (or a
    control-click) opens the parameter's MIDI-learn menu instead, once per click. Message thread only. */
class OV_Button : public ColorShiftingComponent,
                  public juce::ChangeListener,
                  public juce::SettableTooltipClient,
                  public juce::KeyListener,
                  public ParamLinkableComponent
{
public:
    /** A null parameter gets a private one named "none" (range 0..1), owned and freed by the button. */
    explicit OV_Button (MidiParam* param);
    ~OV_Button() override;

    MidiParam* getMidiParam() const noexcept { return param; }

    void refreshUI();
    const LearnGlow& getGlow() const noexcept { return glowState; }

    void mouseDown (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override {}
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    bool keyStateChanged (bool, juce::Component*) override { return false; }
    bool keyPressed (const juce::KeyPress&, juce::Component*) override { return false; }
    using juce::Component::keyPressed;
    using juce::Component::keyStateChanged;

private:
    juce::GlowEffect glow;
    LearnGlow glowState;
    std::unique_ptr<MidiParam> privateParam;
    MidiParam* param = nullptr;
    std::unique_ptr<ParamAttachment> attachment;
    bool menuOpenedOnDown = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OV_Button)
};
} // namespace vexley
