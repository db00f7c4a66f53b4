// The follower's view, and the follower's createNativeUI (here, beside the view it builds, so that the
// processing code includes no view headers).

#include "editor/EnvFollower_UI.h"

#include "dsp/Envelope_Follower.h"
#include "widgets/OV_Slider.h"

namespace vexley
{
EnvFollowerUI::EnvFollowerUI (EnvFollowerProcessor* p)
    : processor (p),
      graph (p, nullptr)
{
    for (int i = 0; i < (int) processor->getParameters().size(); ++i)
        addAndMakeVisible (sliders.add (new OV_Slider (processor->getControlParameter (i))));
    addAndMakeVisible (graph);
}

EnvFollowerUI::~EnvFollowerUI()
{
    removeChildComponent (&graph);
}

void EnvFollowerUI::resized()
{
    const int W = getWidth(), H = getHeight();
    graph.setBounds (0, 0, W, H / 2);

    const int n = sliders.size();
    if (n == 0)
        return;

    const int c = W / n;
    for (int i = 0; i < n; ++i)
    {
        sliders[i]->setVisible (true);
        sliders[i]->setBounds (i * c, H / 2, c, H / 2);
    }
}

juce::Component* EnvFollowerProcessor::createNativeUI()
{
    return new EnvFollowerUI (this);
}
} // namespace vexley
