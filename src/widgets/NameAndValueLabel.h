#pragma once

// The caption of a slider: its name at rest, its formatted value for a second after each change.

#include "widgets/ParamAttachment.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace vexley
{
class OV_Slider;

/** The text a value shows with its units: thousands ("1.5 kHz", "2.5 s"), musical fractions for measures
    with a beat step ("1/4 dot", "1/8 trip"), note names for "semis" over a range from 0 or above to beyond
    24 ("C4"; empty outside 0..127), whole numbers after beat step 6, and 0, 1 or 2 decimals by size.
    maxStart and maxEnd are the active quantisation's maximum range. Pure; any thread. */
juce::String formatValueText (float value, const juce::String& units, int beatIndex, float maxStart, float maxEnd);

/** The caption of an OV_Slider, created by the slider's showLabels. Shows the name; after every value change
    of the slider's parameter the formatted value for 1000 ms (longer while its text editor is open). Drawn
    turned a quarter turn when its owner is a vertical bar. Message thread only. */
class NameAndValueLabel : public juce::Label,
                          public juce::Timer
{
public:
    NameAndValueLabel (OV_Slider* owner, const juce::String& componentName, const juce::String& initialText);
    ~NameAndValueLabel() override;

    /** nameText := text and the component's name; what is shown now is left alone. */
    void setName (const juce::String& text) override;

    void paint (juce::Graphics&) override;
    void timerCallback() override;

    /** Follows the owner's current parameter (after the owner replaced it). */
    void rebind();

    /** The formatted current value of the owner's parameter. */
    juce::String formatCurrentValue() const;

    OV_Slider* const ownerSlider;
    juce::String nameText;

private:
    void valueChangedCallback (float newValue);

    std::unique_ptr<ParamAttachment> attachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NameAndValueLabel)
};
} // namespace vexley
