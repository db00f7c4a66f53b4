#include "editor/ADSR_UI.h"

#include "dsp/ADSR_Generator.h"
#include "editor/BevelFrame.h"
#include "foundation/Style.h"
#include "widgets/OV_Combobox.h"

#include <cmath>

namespace vexley
{
ADSR_GenGraph::ADSR_GenGraph (ADSR_Generator* g)
    : generator (g)
{
    setName ("Envelope");
    setRepaintsOnMouseActivity (true);
    if (generator != nullptr)
        generator->addChangeListener (this);
    setOpaque (true);
    setSize (150, 200);
    startTimer (50);
}

ADSR_GenGraph::~ADSR_GenGraph()
{
    stopTimer();
    if (generator != nullptr)
        generator->removeChangeListener (this);
}

bool ADSR_GenGraph::Snapshot::operator== (const Snapshot&) const noexcept { return false; }
ADSR_GenGraph::Snapshot ADSR_GenGraph::takeSnapshot() const noexcept { return {}; }
std::array<float, 4> ADSR_GenGraph::computeStageWidths (float, float, float, bool) noexcept { return {}; }
float ADSR_GenGraph::stageProgress (int, float, float, float, float) noexcept { return 0.0f; }
void ADSR_GenGraph::mouseMove (const juce::MouseEvent&) {}
void ADSR_GenGraph::mouseDown (const juce::MouseEvent&) {}
void ADSR_GenGraph::mouseDrag (const juce::MouseEvent&) {}
void ADSR_GenGraph::changeListenerCallback (juce::ChangeBroadcaster*) { repaint(); }
void ADSR_GenGraph::timerCallback() {}

void ADSR_GenGraph::paint (juce::Graphics& g)
{
    g.fillAll (findColour (StyleSheet::backgroundDeepColourId));
}
} // namespace vexley
