#pragma once

// Work to do when the process ends while the plug-in library is still loaded: a host that returns from main
// (or calls exit) without shutting the library down first. Static destructors and exit handlers run in the
// reverse order of their making, so the library's own exit handler would run after every static made later
// than it had gone, the framework's among them; the watch runs its work before any of them instead, while
// all are alive.
//
// Linux with glibc: exit() first runs the calling thread's thread-exit functions. Only functions of the C
// library are registered there, as the library may be unloaded long before the process ends: the exiting
// thread wakes the watch's own thread, which runs the work, and waits until it has.
//
// Threads: any thread. Only an exit on the thread that started the watch (the process's main thread, the
// one that returns from main) is noticed.

#include <functional>

namespace juce
{
class Thread;
}

namespace vexley::exitwatch
{
/** Starts watching when called on the process's main thread: `work` then runs once, on the watch's thread,
    when that thread calls exit. True while watching (also when it watched already; the first work stays);
    false on any other thread or once the process is exiting. */
bool watchFromMainThread (std::function<void()> work);

/** Stops watching and joins the watch's thread: before the library may be unloaded. Never from `work`. */
void stop();

/** True once the process has begun to exit on the watched thread (set before the work runs). */
bool isProcessExiting() noexcept;

//==============================================================================
/** A thread of ours that must not run on while the process's statics are destroyed. A host that exits with
    its objects alive leaves their threads running (a call to the service, a scan, an install), and the exit
    work stops every registered one, before any static goes: all are asked first, then each is waited for
    within what is left of one shared time.

    The owner keeps one as a member, declared after everything `ask` and `hasEnded` use, so that it goes
    first; its owner's destructor may stop the thread meanwhile (both only ask and wait). Going, it waits
    while the exit work is stopping it.
    Threads: made and destroyed on any thread; `ask` and `hasEnded` run on the watch's thread. */
class StopAtExit
{
public:
    /** `ask` tells the work to end (never blocks); `hasEnded (ms)` waits up to ms (0: looks) for it to have. */
    StopAtExit (std::function<void()> ask, std::function<bool (int timeoutMs)> hasEnded);

    /** For a juce::Thread: asked by its exit flag, woken from its own wait and `wake` (its own event or a
        connection's canceller, when it waits on something else), and waited for. */
    explicit StopAtExit (juce::Thread& thread, std::function<void()> wake = {});

    ~StopAtExit();

    StopAtExit (const StopAtExit&) = delete;
    StopAtExit& operator= (const StopAtExit&) = delete;

private:
    friend void stopRegisteredThreads (int);
    std::function<void()> ask;
    std::function<bool (int)> hasEnded;
    bool asked = false;
    int pass = 0; // the last pass of the exit work that used it
    // Listed in place: the list holds nothing on the heap, which an unloaded library would leave behind.
    StopAtExit* previous = nullptr;
    StopAtExit* next = nullptr;
};

/** Asks every registered thread to end, then waits for them, `budgetMs` in all: one stuck somewhere that
    does not look at its flag is left after that. Once called, later registrations are not stopped. */
void stopRegisteredThreads (int budgetMs);
} // namespace vexley::exitwatch
