#pragma once

#include <juce_events/juce_events.h>

#include <functional>

namespace vexley::test
{
/** Pumps the message loop until the condition holds or the time-out passes; returns the condition. */
bool pumpUntil (const std::function<bool()>& condition, int timeoutMs = 5000);

/** Pumps the message loop for the given time. */
void pumpFor (int milliseconds);

/** A fresh folder below the process's temporary root, removed when the object goes. */
class TempFolder
{
public:
    TempFolder();
    ~TempFolder();

    const juce::File& get() const noexcept { return folder; }
    juce::File operator/ (const juce::String& child) const { return folder.getChildFile (child); }

private:
    juce::File folder;
};
} // namespace vexley::test
