#pragma once

// Lets a test wait until a parameter has told its listeners of a change, instead of pumping for a while.

#include "support/TestSupport.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

namespace vexley::test
{
/** Counts the value changes a parameter tells its listeners from its construction on. Its processor is told in the
    same call, so once the count has moved the processor has heard the change too. */
class ParameterWatch : private juce::AudioProcessorParameter::Listener
{
public:
    explicit ParameterWatch (juce::AudioProcessorParameter& p) : param (p) { param.addListener (this); }
    ~ParameterWatch() override { param.removeListener (this); }

    int count() const noexcept { return heard.load(); }

    /** Pumps the message loop until the listeners have been told of at least `changes` changes. */
    bool waitFor (int changes = 1)
    {
        return pumpUntil ([this, changes] { return heard.load() >= changes; });
    }

private:
    void parameterValueChanged (int, float) override { ++heard; }
    void parameterGestureChanged (int, bool) override {}

    juce::AudioProcessorParameter& param;
    std::atomic<int> heard { 0 };
};
} // namespace vexley::test
