#pragma once

// The factory's product processor as the DSP tests drive it.

#include "dsp/ModFilter.h"
#include "dsp/PluginFactory.h"

#include "support/ParameterWatch.h"
#include "support/TestHost.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <vector>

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
        if (! pumpUntil (idle))
            return false;
        pumpFor (20); // a member's load is started by a message: look again once it has been delivered
        return pumpUntil (idle);
    }

    MidiParam& param (int index) { return *p().params[index]; }

    float plain (int index) { return param (index).getValueObject()->getValue(); }

    float normalised (int index) { return param (index).convertTo0to1 (plain (index)); }

    void setPlain (int index, float value) { setNormalised (index, param (index).convertTo0to1 (value)); }

    void setNormalised (int index, float value) { change (param (index), value); }

    void enable() { change (p().enabledParam, 1.0f); }

    /** Until the processor has heard every change set through the rig so far (they reach it by a timer). */
    bool waitHeard()
    {
        const bool heard = pumpUntil ([this] {
            return std::all_of (unheard.begin(), unheard.end(), [] (const auto& w) { return w->count() > 0; });
        });
        unheard.clear();
        return heard;
    }

    void run (juce::AudioBuffer<float>& block)
    {
        juce::MidiBuffer midi;
        p().processBlock (block, midi);
    }

    TestPlayHead head;
    std::unique_ptr<VexleyProcessor> processor;

private:
    void change (MidiParam& changed, float normalised)
    {
        // A running automator takes the value as its base and tells no one.
        if (! changed.isAutomating())
            unheard.push_back (std::make_unique<ParameterWatch> (changed));
        changed.updateValue (normalised, true);
    }

    std::vector<std::unique_ptr<ParameterWatch>> unheard;
};
} // namespace vexley::test
