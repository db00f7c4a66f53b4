#pragma once

// The factory's product processor as the DSP tests drive it.

#include "dsp/ModFilter.h"
#include "dsp/PluginFactory.h"

#include "support/TestHost.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>

namespace vexley::test
{
/** The factory's processor with a play head, driven as a host would, on the test (message) thread. */
struct ProductRig
{
    ProductRig()
    {
        auto* made = createPluginFilter();
        processor.reset (dynamic_cast<VexleyProcessor*> (made));
        if (processor == nullptr)
            delete made;
    }

    VexleyProcessor& p() { return *processor; }

    void prepare (double rate = 48000.0, int blockSize = 512)
    {
        p().setPlayHead (&head);
        p().prepareToPlay (rate, blockSize);
        EXPECT_TRUE (waitIdle());
    }

    /** Until none of the five processors has a state or settings load left. */
    bool waitIdle()
    {
        auto idle = [this] {
            auto& af = p().autoFilter;
            for (InternalPlugin* each : std::initializer_list<InternalPlugin*> { &p(), &p().envFollower, &af, &af.lfo, &af.spectrum })
                if (each->isLoading())
                    return false;
            return true;
        };
        pumpFor (20);
        if (! pumpUntil (idle, 10000))
            return false;
        pumpFor (20); // a member's load is started by a message: look again once it has been delivered
        return pumpUntil (idle, 10000);
    }

    MidiParam& param (int index) { return *p().params[index]; }

    float plain (int index) { return param (index).getValueObject()->getValue(); }

    float normalised (int index) { return param (index).convertTo0to1 (plain (index)); }

    void setPlain (int index, float value) { param (index).updateValue (param (index).convertTo0to1 (value), true); }

    void setNormalised (int index, float value) { param (index).updateValue (value, true); }

    void enable() { p().enabledParam.updateValue (1.0f, true); }

    void run (juce::AudioBuffer<float>& block)
    {
        juce::MidiBuffer midi;
        p().processBlock (block, midi);
    }

    TestPlayHead head;
    std::unique_ptr<VexleyProcessor> processor;
};
} // namespace vexley::test
