#pragma once

// JUCE needs a message thread for components, timers, change messages and posted calls. A host of this
// format gives the bundle none that its private copy of JUCE could use, so the bundle runs its own: started
// on first use, stopped and joined at shut-down, before the host may unload the bundle. A host that ends
// its process without the shut-down is noticed before any static goes (foundation/ExitWatch.h): with none
// of its objects left the thread stops and JUCE shuts down there; with some left both end with the process.

#include <functional>

namespace vexley::AAXClasses
{
// Threads: every member may be called from any thread; shutdown only while no other call is under way.
class MessageThread
{
public:
    /** Starts the message thread unless it runs; false when it could not be started. */
    static bool ensureRunning();

    /** Runs `work` on the message thread and waits for it; runs it at once when called there. An exception
        thrown by `work` reaches the caller. False, with `work` not run, when no message thread can run it. */
    static bool callSync (const std::function<void()>& work);

    /** True on the library's message thread. */
    static bool isThisTheMessageThread();

    static bool isRunning();

    /** Notes that an editor's window is about to be made in this load (only then has the exit windows to leave),
        and puts our X error handlers in first. Message thread, or a toast's thread under the message manager's
        lock (see xerrors::beforeTheFirstWindow). */
    static void noteWindowsMade() noexcept;

    /** Stops the message loop, lets JUCE delete its singletons on the message thread and joins it. Posted
        calls that have not run by then are dropped. A later ensureRunning starts a new one. */
    static void shutdown();
};
} // namespace vexley::AAXClasses
