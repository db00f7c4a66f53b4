#pragma once

#include "support/AllocationCounter.h"

// Small fixtures shared by the parameter and MIDI-learn tests: a processor to register parameters with the
// host side, a host listener that logs what reaches the host, MIDI helpers and a test clock.

#include "core/MidiLearners.h"
#include "core/ParameterReferencer.h"

#include "support/TestSupport.h"
#include "support/StubProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace vexley::test
{
/** The least processor: registering a parameter with it gives the parameter a host index. */
struct HostProcessor : test::StubProcessor<>
{
    /** Registers p (the processor owns it from now on) and returns it. */
    template <typename Param>
    Param* add (Param* p)
    {
        addParameter (p);
        return p;
    }

    const juce::String getName() const override { return "HostProcessor"; }
    bool acceptsMidi() const override { return true; }
};

/** Logs what a parameter tells the host: "begin", "end" and "value" events, with the values. */
struct HostLog : juce::AudioProcessorParameter::Listener
{
    void parameterValueChanged (int, float newValue) override
    {
        const std::lock_guard<std::mutex> lock (mutex);
        events.push_back ("value");
        values.push_back (newValue);
    }

    void parameterGestureChanged (int, bool starting) override
    {
        const std::lock_guard<std::mutex> lock (mutex);
        events.push_back (starting ? "begin" : "end");
    }

    std::vector<std::string> getEvents() const
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return events;
    }

    std::vector<float> getValues() const
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return values;
    }

    int count (const std::string& kind) const
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return (int) std::count (events.begin(), events.end(), kind);
    }

    void clear()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        events.clear();
        values.clear();
    }

    mutable std::mutex mutex;
    std::vector<std::string> events;
    std::vector<float> values;
};

/** Counts change messages (delivered on the message thread). */
struct ChangeCounter : juce::ChangeListener
{
    void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
    int count = 0;
};

/** A millisecond clock the test sets by hand; installed for the lifetime of the object. */
struct ManualClock
{
    ManualClock()
    {
        MidiParam::setMillisecondClock (&read);
        now() = 1000;
    }
    ~ManualClock() { MidiParam::setMillisecondClock (nullptr); }

    static juce::uint32& now()
    {
        static juce::uint32 value = 1000;
        return value;
    }

    static juce::uint32 read() { return now(); }
};

/** Runs what audio threads left for the message thread, then the message loop for a moment. */
inline void deliver (int pumpMs = 20)
{
    MidiLearner::deliverPendingMessageThreadWork();
    pumpFor (pumpMs);
}

inline juce::MidiBuffer block (std::initializer_list<juce::MidiMessage> messages)
{
    juce::MidiBuffer buffer;
    int position = 0;

    for (const auto& m : messages)
        buffer.addEvent (m, position++);

    return buffer;
}

inline juce::MidiMessage cc (int channel, int number, int value)
{
    return juce::MidiMessage::controllerEvent (channel, number, value);
}

inline juce::MidiMessage noteOn (int channel, int note, int velocity)
{
    return juce::MidiMessage::noteOn (channel, note, (juce::uint8) velocity);
}

inline juce::MidiMessage noteOff (int channel, int note)
{
    return juce::MidiMessage::noteOff (channel, note);
}

inline juce::NormalisableRange<float> linear (float lo, float hi)
{
    return juce::NormalisableRange<float> (lo, hi);
}
} // namespace vexley::test
