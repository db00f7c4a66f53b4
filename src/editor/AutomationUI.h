#pragma once

// The automation panel: the list of parameters that run an LFO of their own, and the controls of the
// selected one's LFO (wave graph, depth, rate, base value, skew and phase).

#include "core/ParameterReferencer.h"
#include "editor/WaveGeneratorUI.h"
#include "foundation/ColorShiftingComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace vexley
{
class InternalPlugin;
class OV_Slider;
class ParameterAutomator;

/** The list of automated parameters with its plus button. Every row operation reaches the processor through
    a weak reference and does nothing once it has gone. Message thread only. */
class AutomationList : public juce::ListBoxModel,
                       public juce::ListBox,
                       public juce::ChangeBroadcaster,
                       public juce::ChangeListener,
                       public juce::Button::Listener
{
public:
    AutomationList();
    ~AutomationList() override;

    /** Binds to a processor (null unbinds): listens to its change broadcasts and lists every parameter whose
        automation runs. */
    void setProcessor (InternalPlugin* processor);

    int getNumRows() override;
    void paintListBoxItem (int row, juce::Graphics&, int width, int height, bool selected) override;
    void listBoxItemClicked (int row, const juce::MouseEvent&) override;
    void selectedRowsChanged (int lastRowSelected) override;
    void deleteKeyPressed (int lastRowSelected) override;
    void paint (juce::Graphics&) override;
    void paintOverChildren (juce::Graphics&) override;
    void resized() override;
    void buttonClicked (juce::Button*) override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    /** Starts (adding a row) or stops (removing it) the automation of host parameter index. */
    void setAutomating (int index, bool automating);

    /** The plus menu's reply: result = parameter index + 1; 0 or less, or a list that has gone, does nothing. */
    static void myMenuCallback (int result, AutomationList* list);

    /** The plus button's menu: one item per host parameter (id = index + 1). Empty without a processor. */
    juce::PopupMenu createParameterMenu() const;

    juce::StringArray rowNames;
    juce::DrawableButton addButton { "add", juce::DrawableButton::ImageFitted };
    juce::WeakReference<ParameterAutomator> selectedAutomator;
    int selectedRow = -1;
    juce::WeakReference<InternalPlugin> plugin;

private:
    MidiParam* paramAt (int index) const;
    MidiParam* findParam (const juce::String& name, int* index = nullptr) const;
    bool isAutomating (int index) const;
    void selectParamNamed (const juce::String& name);

    JUCE_DECLARE_WEAK_REFERENCEABLE (AutomationList)
    JUCE_DECLARE_NON_COPYABLE (AutomationList)
};

//==============================================================================
/** The automation panel, 620 x 320. It follows its list: every change broadcast of the list rebinds the
    controls to the selected automator. Message thread only. */
class AutomationControl : public ColorShiftingComponent,
                          public juce::ChangeListener,
                          public juce::TooltipClient,
                          public juce::DeletedAtShutdown
{
public:
    AutomationControl();
    ~AutomationControl() override;

    /** Binds the list to the processor (under the message-manager lock) and refreshes the controls. */
    void setProcessor (InternalPlugin* processor);

    /** Binds the controls to the list's selected automator, or unbinds them when there is none. */
    void refreshUI();

    void paint (juce::Graphics&) override;
    void resized() override;
    juce::String getTooltip() override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    WaveGeneratorGraph waveGraph { nullptr };
    MidiParam baseParam { "Base", { 0.0f, 1.0f } };
    MidiParam* baseTarget = nullptr;
    MidiParam freqParam { "Freq", { 0.0f, 1.0f } };
    MidiParam skewParam { "Skew", { 0.0f, 1.0f } };
    MidiParam phaseParam { "Phase", { 0.0f, 1.0f } };
    MidiParam rangeParam { "Range", { 0.0f, 1.0f } };
    std::unique_ptr<OV_Slider> baseSlider, rangeSlider, freqSlider, skewSlider, phaseSlider;
    AutomationList automationList;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AutomationControl)
};
} // namespace vexley
