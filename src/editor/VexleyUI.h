#pragma once

// The product's view: the envelope graph with the mode button and the ADSR graph on the left, the five
// modulation depths beside them, the filter chart over the wave graph on the right, and "Mix" along the edge.

#include "editor/EnvGraph.h"
#include "foundation/ColorShiftingComponent.h"
#include "widgets/OV_buttons.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace vexley
{
class VexleyProcessor;
class ADSR_GenGraph;
class BrickWallChart;
class WaveGeneratorGraph;
class OV_Slider;

/** VexleyProcessor::createNativeUI's view: one slider per host parameter (1, 7 and 8 stay zero-sized: the
    mode has its button, the slopes the ADSR graph's handles), the envelope, ADSR, filter and wave graphs and
    the mode button. 400 x 250 when built; the editor makes it 500 x 320. Draws nothing itself. Message thread
    only; the processor outlives the view. */
class VexleyUI : public ColorShiftingComponent
{
public:
    explicit VexleyUI (VexleyProcessor* processor);
    ~VexleyUI() override;

    void paint (juce::Graphics&) override {}
    void resized() override;

    VexleyProcessor* processor;
    juce::OwnedArray<OV_Slider> sliders;
    EnvGraph envGraph;
    std::unique_ptr<ADSR_GenGraph> adsrGraph;
    std::unique_ptr<BrickWallChart> chart;
    std::unique_ptr<WaveGeneratorGraph> waveGraph;
    OV_Button modeButton;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VexleyUI)
};
} // namespace vexley
