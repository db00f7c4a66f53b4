/*
 * Runs one blocking job at a time on its own thread, then posts the job's follow-up to the message
 * thread, which clears running and calls it.
 */
#include "service/ServiceCallRunner.h"
#include "foundation/ExitWatch.h"

namespace vexley
{
ServiceCallRunner::ServiceCallRunner (const juce::String& threadName) : juce::Thread (threadName) {}

ServiceCallRunner::~ServiceCallRunner()
{
    *alive = false;
    signalThreadShouldExit();
    canceller.cancel();
    exitwatch::waitForThreadToEnd (*this);
}

bool ServiceCallRunner::start (Work next)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (running)
        return false;

    // The last run has handed back and is leaving its thread.
    exitwatch::waitForThreadToEnd (*this);
    canceller.reset();
    work = std::move (next);
    running = true;
    exitwatch::startWithSignalsHeld ([this] { return startThread(); });
    return true;
}

void ServiceCallRunner::run()
{
    auto then = work != nullptr ? work (canceller) : Then();
    work = nullptr;

    // The copied flag outlives the runner, so a callback delivered after destruction returns
    // before touching any member.
    juce::MessageManager::callAsync ([this, flag = alive, then = std::move (then)] {
        if (! *flag)
            return;
        // Cleared first, so that the follow-up may itself call start.
        running = false;
        if (then != nullptr)
            then();
    });
}
} // namespace vexley
