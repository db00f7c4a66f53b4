#pragma once

#include <juce_events/juce_events.h>

#include <functional>

namespace vexley::test
{
/** A wait's time-out that only a deadlock reaches, however slow or loaded the machine. The sanitizers' builds
    run many times slower (a 32 MB download under AddressSanitizer on a loaded machine has taken 50 s). */
#if VEXLEY_SANITIZER_BUILD
constexpr int deadlockTimeoutMs = 240000;
#else
constexpr int deadlockTimeoutMs = 60000;
#endif

/** Pumps the message loop until the condition holds or the time-out passes; returns the condition. A wait for
    something that must happen takes the default, which only a deadlock reaches; a shorter time-out is the bound,
    for a look at something that may rightly never come. */
bool pumpUntil (const std::function<bool()>& condition, int timeoutMs = deadlockTimeoutMs);

/** Pumps the message loop for the given time, and at least until everything queued before the call has been
    delivered. */
void pumpFor (int milliseconds);

/** Pumps the message loop until a marker posted now has been delivered, and so everything posted before it: the
    sentinel after which a message that was never posted can be said not to have come. */
bool deliverQueuedMessages();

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
