// Run under ThreadSanitizer by the CI (suites named ...Concurrency): the product's parameters, each bound to
// a slider (with its caption) and a button, are painted on the message thread while the audio thread runs
// modulated, automated blocks and the load/save thread restores states. In the normal build the audio thread
// allocates nothing. Also: how often a shown slider repaints when idle and while automated.

#include "widgets/OV_Slider.h"
#include "widgets/OV_buttons.h"

#include "core/ParameterAutomator.h"
#include "dsp/ModFilter.h"
#include "dsp/PluginFactory.h"

#include "../WidgetTestSupport.h"
#include "DesktopWindow.h"

#include "support/AllocationCounter.h"
#include "support/TestHost.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace vexley;
using namespace vexley::test;
using P = VexleyProcessor;

namespace
{
bool productIdle (VexleyProcessor& p)
{
    auto idle = [&] {
        auto& af = p.autoFilter;
        for (InternalPlugin* each : std::initializer_list<InternalPlugin*> { &p, &p.envFollower, &af, &af.lfo, &af.spectrum })
            if (each->isLoading())
                return false;
        return true;
    };
    pumpFor (20);
    if (! pumpUntil (idle))
        return false;
    pumpFor (20);
    return pumpUntil (idle);
}

} // namespace

TEST (WidgetConcurrency, WidgetsPaintWhileAudioRunsAndStatesAreRestored)
{
    const ScopedStyle style;
    std::unique_ptr<juce::AudioProcessor> made (createPluginFilter());
    auto* p = dynamic_cast<VexleyProcessor*> (made.get());
    ASSERT_NE (p, nullptr);

    TestPlayHead head;
    head.setPosition (TestPlayHead::playingAt (120.0));
    BlockDriver driver (*p, &head, 44100.0, 256);
    driver.prepare();
    ASSERT_TRUE (productIdle (*p));

    // Two states to restore in turn: the factory's, and one with other values, ranges and units at work.
    juce::MemoryBlock firstState, secondState;
    p->getStateInformation (firstState);
    for (int i = 0; i < P::numParameters; ++i)
        p->params[i]->updateValue (i % 2 == 0 ? 0.8f : 0.2f, true);
    p->getStateInformation (secondState);
    ASSERT_TRUE (productIdle (*p));

    // The envelope modulates through every depth; two parameters run their LFOs.
    p->enabledParam.updateValue (1.0f, true);
    for (int depth : { P::mixModIndex, P::freqModIndex, P::resModIndex, P::lfoFreqModIndex, P::lfoAmpModIndex })
        p->params[depth]->updateValue (1.0f, true);
    for (int automated : { P::baseIndex, P::skewIndex })
        p->params[automated]->getOrCreateAutomator().setAutomating (true);

    juce::Component view;
    view.setBounds (0, 0, 20 * 70, 200);
    juce::OwnedArray<juce::Component> widgets;
    for (int i = 0; i < P::numParameters; ++i)
    {
        auto* s = widgets.add (new OV_Slider (p->params[i]));
        view.addChildComponent (s);
        s->setBounds (i * 70, 0, 64, 84);
        s->setVisible (true);
        auto* b = widgets.add (new OV_Button (p->params[i]));
        view.addAndMakeVisible (b);
        b->setBounds (i * 70, 100, 60, 24);
    }
    ASSERT_NE (static_cast<OV_Slider*> (widgets[0])->getValueLabel(), nullptr);

    const bool countAllocations = AllocationCounter::isAvailable();
    std::atomic<std::int64_t> audioAllocations { 0 };

    BlockDriver::AudioThreadRun run;
    run.numBlocks = 1000;
    run.beforeBlock = [&] (int block, juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) {
        if (block == 0)
        {
            AllocationCounter::reset();
            AllocationCounter::markCurrentThread (true);
        }
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            for (int n = 0; n < buffer.getNumSamples(); ++n)
                buffer.setSample (ch, n, (block / 20) % 2 == 0 ? 0.8f * std::sin (0.05f * (float) n) : 0.01f);
    };
    run.afterBlock = [&] (int block, const juce::AudioBuffer<float>&, const juce::MidiBuffer&) {
        if (block == run.numBlocks - 1)
        {
            audioAllocations = AllocationCounter::getCount();
            AllocationCounter::markCurrentThread (false);
        }
    };

    int pumps = 0, restores = 0, paints = 0;
    run.numPumps = 64;
    run.whilePumping = [&] {
        ++pumps;
        // Paint a few widgets each time round (the attachments and change messages arrive while pumping).
        for (int k = 0; k < 4; ++k)
        {
            auto* w = widgets[(pumps * 4 + k) % widgets.size()];
            render (*w);
            ++paints;
        }
        if (pumps % 8 == 0)
        {
            const auto& state = (restores++ % 2 == 0) ? secondState : firstState;
            p->setStateInformation (state.getData(), (int) state.getSize());
        }
    };

    driver.runOnAudioThread (run);
    EXPECT_TRUE (productIdle (*p));
    EXPECT_EQ (restores, 8) << "states were restored while the blocks ran";
    EXPECT_EQ (paints, 4 * 64);

    if (countAllocations)
    {
        EXPECT_EQ (audioAllocations.load(), 0) << "allocations on the audio thread over 1000 blocks";
    }

    for (int automated : { P::baseIndex, P::skewIndex })
        if (auto* a = p->params[automated]->getAutomator())
            a->setAutomating (false);
    widgets.clear();
}

TEST (WidgetConcurrency, AnIdleSliderPaintsNothingAndAnAutomatedOneEveryThirtyThreeMilliseconds)
{
    const ScopedStyle style;
    MidiParam param ("Cutoff", juce::NormalisableRange<float> (0.0f, 1.0f));
    param.updateValue (0.4f, false);
    DesktopWindow window;
    auto* slider = window.hold (new PaintCounting<OV_Slider> (&param), { 10, 10, 64, 84 });

    // Shown, and its caption back to the name after its first second.
    EXPECT_TRUE (pumpUntil ([&] { return slider->paints > 0 && ! slider->getValueLabel()->isTimerRunning(); }))
        << "it was painted at all";

    // The caption's return to the name may land late on a loaded machine: idle means a whole quiet second
    // follows sooner or later (a slow machine paints less, never more).
    bool quietSecond = false;
    for (int attempt = 0; attempt < 30 && ! quietSecond; ++attempt)
    {
        slider->paints = 0;
        pumpFor (1000);
        quietSecond = slider->paints == 0;
    }
    EXPECT_TRUE (quietSecond) << "idle: no repaint";

    // About 30 a second: the timer drives a fixed number of repaints, and they take at least the timer's
    // intervals (a loaded machine can only make them take longer).
    param.getOrCreateAutomator().setAutomating (true);
    pumpFor (100);
    slider->paints = 0;
    const auto start = juce::Time::getMillisecondCounterHiRes();
    EXPECT_TRUE (pumpUntil ([&] { return slider->paints >= 12; })) << "repainted by the automation timer";
    EXPECT_GE (juce::Time::getMillisecondCounterHiRes() - start, 11 * 25.0) << "no faster than about every 33 ms";

    param.getOrCreateAutomator().setAutomating (false);
    window.deleteAllChildren();
}
