#include "editor/AutomationUI.h"

#include "core/InternalPlugin.h"
#include "core/ParameterAutomator.h"
#include "widgets/OV_Slider.h"

namespace vexley
{
AutomationList::AutomationList()
{
    setModel (this);
}

AutomationList::~AutomationList()
{
    if (auto* p = plugin.get())
        p->removeChangeListener (this);
}

void AutomationList::setProcessor (InternalPlugin*) {}
int AutomationList::getNumRows() { return rowNames.size(); }
void AutomationList::paintListBoxItem (int, juce::Graphics&, int, int, bool) {}
void AutomationList::listBoxItemClicked (int, const juce::MouseEvent&) {}
void AutomationList::selectedRowsChanged (int) {}
void AutomationList::deleteKeyPressed (int) {}
void AutomationList::paint (juce::Graphics& g) { juce::ListBox::paint (g); }
void AutomationList::paintOverChildren (juce::Graphics&) {}
void AutomationList::resized() { juce::ListBox::resized(); }
void AutomationList::buttonClicked (juce::Button*) {}
void AutomationList::changeListenerCallback (juce::ChangeBroadcaster*) {}
void AutomationList::setAutomating (int, bool) {}
void AutomationList::myMenuCallback (int, AutomationList*) {}
juce::PopupMenu AutomationList::createParameterMenu() const { return {}; }
MidiParam* AutomationList::paramAt (int) const { return nullptr; }
MidiParam* AutomationList::findParam (const juce::String&, int*) const { return nullptr; }
bool AutomationList::isAutomating (int) const { return false; }
void AutomationList::selectParamNamed (const juce::String&) {}

//==============================================================================
AutomationControl::AutomationControl()
{
    baseTarget = &baseParam;
    addAndMakeVisible (waveGraph);
    addAndMakeVisible (automationList);
    setSize (620, 320);
}

AutomationControl::~AutomationControl() = default;
void AutomationControl::setProcessor (InternalPlugin* p) { automationList.setProcessor (p); }
void AutomationControl::refreshUI() {}
void AutomationControl::paint (juce::Graphics&) {}
void AutomationControl::resized() {}
juce::String AutomationControl::getTooltip() { return "Automation Control\nAutomate this parameter"; }
void AutomationControl::changeListenerCallback (juce::ChangeBroadcaster*) {}
} // namespace vexley
