#pragma once

// How a widget hears of its parameter's value changes.

#include "core/ParameterReferencer.h"

#include <functional>

namespace vexley
{
/** Calls back on the message thread whenever the parameter tells its listeners of a new value, with the
    normalised value it reported. Unlike juce::ParameterAttachment it converts nothing: the framework's
    attachment converts through getNormalisableRange, the writers' copy of the range that a state load
    changes on the load/save thread, while widgets read the published range themselves.

    Threads: constructed, used and destroyed on the message thread; the parameter may report from any
    thread (the report is then delivered asynchronously, coalesced). */
class ParamAttachment : private juce::AudioProcessorParameter::Listener,
                        private juce::AsyncUpdater
{
public:
    ParamAttachment (MidiParam& parameter, std::function<void (float)> onValueChanged);
    ~ParamAttachment() override;

    /** Calls back at once with the parameter's current value. */
    void sendInitialUpdate();

    MidiParam& getParameter() const noexcept { return param; }

private:
    void parameterValueChanged (int, float newValue) override;
    void parameterGestureChanged (int, bool) override {}
    void handleAsyncUpdate() override;

    MidiParam& param;
    std::function<void (float)> callback;
    std::atomic<float> lastValue { 0.0f };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ParamAttachment)
};
} // namespace vexley
