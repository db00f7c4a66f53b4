#include "editor/EnvGraph.h"

#include "core/ParameterReferencer.h"
#include "dsp/Envelope_Follower.h"
#include "editor/BevelFrame.h"
#include "foundation/Style.h"
#include "widgets/OV_Combobox.h"

namespace vexley
{
EnvGraph::EnvGraph (EnvFollowerProcessor* f, MidiParam* threshold)
    : follower (f), thresholdParam (threshold)
{
    levelHistory.insertMultiple (0, 0.0f, historyLength);
    envelopeHistory.insertMultiple (0, 0.0f, historyLength);
    setOpaque (true);
    startTimer (40);
}

EnvGraph::~EnvGraph() { stopTimer(); }

void EnvGraph::mouseDown (const juce::MouseEvent& e) { setThresholdFrom (e); }
void EnvGraph::mouseDrag (const juce::MouseEvent& e) { setThresholdFrom (e); }
void EnvGraph::setThresholdFrom (const juce::MouseEvent&) {}
bool EnvGraph::drainQueues() { return false; }
float EnvGraph::getFloorDb() const noexcept { return lowestFloorDb; }
float EnvGraph::getLevelAt (int i) const noexcept { return levelHistory[(i + levelWritePosition) % historyLength]; }
float EnvGraph::getEnvelopeAt (int i) const noexcept { return envelopeHistory[(i + envelopeWritePosition) % historyLength]; }
void EnvGraph::timerCallback() {}

void EnvGraph::paint (juce::Graphics& g)
{
    g.fillAll (findColour (StyleSheet::backgroundDeepColourId));
    paintBevelFrame (g, this);
    paintShine (g, this);
}
} // namespace vexley
