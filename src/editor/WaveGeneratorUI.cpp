#include "editor/WaveGeneratorUI.h"

#include "core/WaveGenerator.h"
#include "dsp/WaveGenProcessor.h"
#include "editor/BevelFrame.h"
#include "foundation/Style.h"
#include "widgets/OV_Slider.h"

namespace vexley
{
juce::Component* WaveGenProcessor::createNativeUI()
{
    return new LFOUI (this);
}

juce::AudioProcessorEditor* WaveGenProcessor::createEditor()
{
    return new LFOUI (this);
}

//==============================================================================
WaveformComboBox::WaveformComboBox() : OV_IconComboBox ("wave") {}
WaveformComboBox::~WaveformComboBox() = default;
void WaveformComboBox::resized() { OV_IconComboBox::resized(); }
void WaveformComboBox::redrawIcons() {}
float WaveformComboBox::iconValue (int, float) noexcept { return 0.0f; }

//==============================================================================
WaveGeneratorGraph::WaveGeneratorGraph (WaveGenerator* g)
    : generator (g)
{
    history.insertMultiple (0, 0.0f, historyLength);
    addChildComponent (waveSelector);
    waveSelector.addChangeListener (this);
    historyImage = juce::Image (juce::Image::ARGB, 400, 20, true);
    setMouseCursor (juce::MouseCursor::DraggingHandCursor);
    setOpaque (true);
    startTimer (50);
}

WaveGeneratorGraph::~WaveGeneratorGraph()
{
    stopTimer();
    waveSelector.removeChangeListener (this);
}

void WaveGeneratorGraph::refreshUI() {}
void WaveGeneratorGraph::mouseEnter (const juce::MouseEvent&) {}
void WaveGeneratorGraph::mouseExit (const juce::MouseEvent&) {}
void WaveGeneratorGraph::mouseDown (const juce::MouseEvent&) {}
void WaveGeneratorGraph::mouseDrag (const juce::MouseEvent&) {}
void WaveGeneratorGraph::mouseUp (const juce::MouseEvent&) {}
void WaveGeneratorGraph::paint (juce::Graphics& g) { g.fillAll (findColour (StyleSheet::backgroundDeepColourId)); }
void WaveGeneratorGraph::resized() {}
void WaveGeneratorGraph::timerCallback() {}
void WaveGeneratorGraph::changeListenerCallback (juce::ChangeBroadcaster*) {}
int WaveGeneratorGraph::drainDisplay() { return 0; }
void WaveGeneratorGraph::fadeSelectorIn (int) {}
void WaveGeneratorGraph::fadeSelectorOut (int) {}
void WaveGeneratorGraph::setFromMouse (const juce::MouseEvent&) {}

//==============================================================================
LFOUI::LFOUI (WaveGenProcessor* p)
    : juce::AudioProcessorEditor (p), processor (p), graph (p != nullptr ? &p->generator : nullptr)
{
    addAndMakeVisible (graph);
    setSize (300, 200);
}

LFOUI::~LFOUI() = default;
void LFOUI::resized() { graph.setBounds (0, 5, getWidth(), getHeight() / 2); }
} // namespace vexley
