// The product's view, and the product's createNativeUI (here, beside the view it builds, so that the
// processing code includes no view headers).

#include "editor/VexleyUI.h"

#include "dsp/ModFilter.h"
#include "editor/ADSR_UI.h"
#include "editor/AutoFilterUI.h"
#include "editor/WaveGeneratorUI.h"
#include "widgets/OV_Slider.h"

#include <cmath>

namespace vexley
{
namespace
{
MidiParam* parameterOf (ObjectWithParamArray& owner, int index)
{
    return owner.getControlParameter (index);
}
} // namespace

// The view reads p while initialising its members, so the processor must not be null. The graphs
// keep pointers into the processor's filter and envelope, which is why it has to outlive them.
VexleyUI::VexleyUI (VexleyProcessor* p)
    : processor (p),
      envGraph (&p->envFollower, parameterOf (*p, VexleyProcessor::thresholdIndex)),
      modeButton (parameterOf (*p, VexleyProcessor::modeIndex))
{
    auto& filter = processor->autoFilter;

    chart = std::make_unique<BrickWallChart> (&filter);
    addAndMakeVisible (*chart);
    chart->selector.setVisible (true);
    chart->selector.toFront (false);
    chart->selectorFading = true;
    chart->syncSelector (true);

    addAndMakeVisible (envGraph);
    addAndMakeVisible (modeButton);
    modeButton.setColour (juce::TextButton::buttonOnColourId, juce::Colours::green);
    modeButton.setColour (juce::TextButton::buttonColourId, juce::Colours::blue);
    modeButton.setTooltip ("Mode\nCause the envelope to track constantly, or trigger full ADSR on crossing threshold");

    adsrGraph = std::make_unique<ADSR_GenGraph> (&processor->envFollower.adsr);
    addAndMakeVisible (*adsrGraph);

    // The graph drags the host's "LFO Freq" and "LFO %", as their sliders do: the envelope's modulation and a
    // host's gestures belong to those, and a change made past them is overwritten at the next control step.
    waveGraph = std::make_unique<WaveGeneratorGraph> (&filter.lfo.generator);
    waveGraph->rateParam = parameterOf (*p, VexleyProcessor::lfoFreqIndex);
    waveGraph->depthParam = parameterOf (*p, VexleyProcessor::lfoAmpIndex);
    addAndMakeVisible (*waveGraph);
    waveGraph->refreshUI();
    // The graph adds its selector hidden and fades it in under the mouse; here it is shown from
    // the start.
    waveGraph->waveSelector.setVisible (true);

    // A slider's position in the array equals its parameter's index. The code below and resized()
    // find sliders by the processor's index constants, so none may be skipped, not even those that
    // are never placed.
    for (int i = 0; i < (int) processor->getParameters().size(); ++i)
        addAndMakeVisible (sliders.add (new OV_Slider (parameterOf (*processor, i))));

    // Relies on the modulation depths having consecutive indices, as resized() does when it stacks
    // five sliders from mixModIndex on.
    for (int i = VexleyProcessor::mixModIndex; i <= VexleyProcessor::lfoAmpModIndex && i < sliders.size(); ++i)
        sliders[i]->keepKnob = true;

    const char* stageNames[] = { "A", "D", "S", "R" };
    for (int k = 0; k < 4 && VexleyProcessor::attackIndex + k < sliders.size(); ++k)
    {
        // Attack, decay, sustain and release must follow each other from attackIndex in this
        // order, or the letters land on the wrong sliders.
        sliders[VexleyProcessor::attackIndex + k]->setName (stageNames[k]);
        sliders[VexleyProcessor::attackIndex + k]->showLabels();
    }

    chart->freqParam = parameterOf (*processor, VexleyProcessor::baseIndex);
    chart->resParam = parameterOf (*processor, VexleyProcessor::resIndex);

    // The processor re-applies the mode's names and enabled states before the first paint.
    if (auto* mode = parameterOf (*processor, VexleyProcessor::modeIndex))
        mode->sendValueChangedMessageToListeners (mode->getValueObject() != nullptr ? mode->getValue() : 0.0f);

    // Must stay last: it runs resized(), which uses chart, adsrGraph and waveGraph without
    // checking them.
    setSize (400, 250);
}

VexleyUI::~VexleyUI() = default;

void VexleyUI::resized()
{
    // The layout is a chain in which most parts take their place from the bounds of an earlier
    // one, so the order of the calls matters. At 500 x 320 the envelope graph covers x = 15 to 181
    // and the modulation column starts at 185, 83 wide with rows of 64.
    const int W = getWidth(), H = getHeight();
    // An index without a slider is ignored here and gives an empty rectangle in sliderBounds, so a
    // shorter parameter list still lays out.
    auto place = [this] (int i, int x, int y, int w, int h) {
        if (i < sliders.size())
            sliders[i]->setBounds (x, y, w, h);
    };
    auto sliderBounds = [this] (int i) { return i < sliders.size() ? sliders[i]->getBounds() : juce::Rectangle<int>(); };

    envGraph.setBounds (15, 0, W / 3, (2 * H) / 3);
    const auto graph = envGraph.getBounds();
    place (VexleyProcessor::thresholdIndex, 0, graph.getY(), 15, graph.getHeight());

    for (int k = 0; k < 5; ++k)
        place (VexleyProcessor::mixModIndex + k, graph.getRight() + 4, k * (H / 5), W / 6, H / 5);

    // The extra 15 pixels carry the button under the threshold slider as well as the graph.
    modeButton.setBounds (0, graph.getBottom() + 4, graph.getWidth() + 15, 15);
    modeButton.toFront (false);

    // Leaves 15 pixels at the bottom for the four stage sliders, each a quarter of the graph's
    // width. At a width of 181 they start at 0, 45, 90 and 135.
    adsrGraph->setBounds (0, modeButton.getBottom(), graph.getRight(), H - 15 - modeButton.getBottom());
    const auto adsr = adsrGraph->getBounds();
    const double q = adsr.getWidth() / 4.0;
    for (int k = 0; k < 4; ++k)
        place (VexleyProcessor::attackIndex + k, (int) std::floor (k * q), adsr.getBottom(), (int) std::floor (q), 15);

    place (VexleyProcessor::resIndex, sliderBounds (VexleyProcessor::freqModIndex).getRight() + 4, 0, 15, (2 * H) / 3 - 15);
    const int resRight = sliderBounds (VexleyProcessor::resIndex).getRight();

    // The 19 pixels are the "Mix" slider's 15 at the right edge and a gap of 4.
    chart->setBounds (resRight, 0, W - resRight - 19, (2 * H) / 3 - 15);
    const auto c = chart->getBounds();
    place (VexleyProcessor::baseIndex, c.getX(), c.getBottom(), c.getWidth(), 15);

    const int waveY = sliderBounds (VexleyProcessor::baseIndex).getBottom() + 4;
    // The 30 pixels kept free hold two rows of 15: the LFO frequency, then skew and phase side by
    // side.
    waveGraph->setBounds (resRight, waveY, c.getWidth(), H - waveY - 30);
    const auto w = waveGraph->getBounds();
    place (VexleyProcessor::lfoFreqIndex, w.getX(), w.getBottom(), w.getWidth(), 15);
    // Shares its column with the resonance slider above, which is also 15 wide and ends where the
    // wave graph begins.
    place (VexleyProcessor::lfoAmpIndex, w.getX() - 15, w.getY(), 15, w.getHeight());
    place (VexleyProcessor::skewIndex, w.getX(), w.getBottom() + 15, w.getWidth() / 2, 15);
    place (VexleyProcessor::phaseIndex, w.getX() + w.getWidth() / 2, w.getBottom() + 15, w.getWidth() / 2, 15);

    place (VexleyProcessor::mixIndex, W - 15, 0, 15, H);
}

juce::Component* VexleyProcessor::createNativeUI()
{
    return new VexleyUI (this);
}
} // namespace vexley
