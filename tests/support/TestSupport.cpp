#include "support/TestSupport.h"

#include <algorithm>
#include <atomic>
#include <memory>

namespace vexley::test
{
bool pumpUntil (const std::function<bool()>& condition, int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    auto* mm = juce::MessageManager::getInstance();

    while (! condition())
    {
        if (juce::Time::getMillisecondCounterHiRes() > deadline)
            return condition();

        mm->runDispatchLoopUntil (5);
    }
    return true;
}

void pumpFor (int milliseconds)
{
    // A stalled machine can let the whole time pass before the loop delivers anything: a message posted now comes
    // after everything already queued, so the pump also goes on until it has been delivered.
    auto* mm = juce::MessageManager::getInstance();
    auto delivered = std::make_shared<std::atomic<bool>> (false);
    juce::MessageManager::callAsync ([delivered] { delivered->store (true); });

    const auto start = juce::Time::getMillisecondCounterHiRes();
    const auto end = start + milliseconds;
    const auto giveUp = start + std::max (milliseconds, deadlockTimeoutMs);
    for (;;)
    {
        const auto now = juce::Time::getMillisecondCounterHiRes();
        if ((now >= end && delivered->load()) || now >= giveUp)
            return;
        mm->runDispatchLoopUntil ((int) std::max (1.0, std::min (end - now, 5.0)));
    }
}

bool deliverQueuedMessages()
{
    auto delivered = std::make_shared<std::atomic<bool>> (false);
    juce::MessageManager::callAsync ([delivered] { delivered->store (true); });
    return pumpUntil ([&delivered] { return delivered->load(); });
}

TempFolder::TempFolder()
    : folder (juce::File::getSpecialLocation (juce::File::tempDirectory)
                  .getNonexistentChildFile ("vexley-test", {}, false))
{
    folder.createDirectory();
}

TempFolder::~TempFolder()
{
    folder.deleteRecursively();
}
} // namespace vexley::test
