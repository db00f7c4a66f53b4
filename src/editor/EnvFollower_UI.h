#pragma once

// The envelope follower's own view: its envelope graph over one row of its parameters' sliders.

#include "editor/EnvGraph.h"
#include "foundation/ColorShiftingComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace vexley
{
class EnvFollowerProcessor;
class OV_Slider;

/** EnvFollowerProcessor::createNativeUI's view (when the follower is the plug-in the host opened): the graph
    without a threshold parameter over the top half, the sliders in equal columns below. No initial size.
    Message thread only; the processor outlives the view. */
class EnvFollowerUI : public ColorShiftingComponent
{
public:
    explicit EnvFollowerUI (EnvFollowerProcessor* processor);
    ~EnvFollowerUI() override;

    void paint (juce::Graphics&) override {}
    void resized() override;

    EnvFollowerProcessor* processor;
    juce::OwnedArray<OV_Slider> sliders;
    EnvGraph graph;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EnvFollowerUI)
};
} // namespace vexley
