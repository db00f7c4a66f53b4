/*
 * Relays a parameter's reports to one callback, directly when already on the message thread,
 * otherwise through an async update that reads the latest stored value.
 */
#include "widgets/ParamAttachment.h"

namespace vexley
{
ParamAttachment::ParamAttachment (MidiParam& parameter, std::function<void (float)> onValueChanged)
    : param (parameter), callback (std::move (onValueChanged))
{
    param.addListener (this);
}

ParamAttachment::~ParamAttachment()
{
    // Unregistering comes first, so that no later report can queue an update after the cancel.
    param.removeListener (this);
    cancelPendingUpdate();
}

void ParamAttachment::sendInitialUpdate()
{
    parameterValueChanged (param.getParameterIndex(), param.getValue());
}

void ParamAttachment::parameterValueChanged (int, float newValue)
{
    lastValue = newValue;

    if (juce::MessageManager::getInstance()->isThisTheMessageThread())
    {
        // Drops a queued delivery, which would only repeat this value.
        cancelPendingUpdate();
        handleAsyncUpdate();
    }
    else
    {
        triggerAsyncUpdate();
    }
}

void ParamAttachment::handleAsyncUpdate()
{
    if (callback)
        callback (lastValue.load());
}
} // namespace vexley
