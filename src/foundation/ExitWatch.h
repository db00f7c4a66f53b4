#pragma once

// Work to do when the process ends while the plug-in library is still loaded: a host that returns from main
// or calls exit, from any thread, with the library loaded (its objects alive or not), or a forked child that
// calls exit. Static destructors and exit handlers run in the reverse order of their making, so the library's
// own statics would be destroyed while its threads still run; the watch runs its work before any of them
// instead, while all are alive, and holds the exiting thread until the work is done.
//
// Linux with glibc: exit() first runs the calling thread's thread-exit functions, then the exit handlers,
// newest first. The watch hooks into both: the main thread's thread-exit functions (when it watches from the
// main thread) and an exit handler, registered again (`rearm`) whenever the library may have made statics of
// its own since. Only functions of the C library are registered there, on memory that is never freed, as
// the library may be unloaded long before the process ends: the exiting thread wakes the watch's own thread,
// which runs the work, and waits on a lock that no signal cuts short until it has. In a forked child the
// watch has no thread: the child's exit passes at once, and it counts as exiting from the fork on.
//
// Threads: any thread.

#include <functional>
#include <mutex>
#include <new>

namespace juce
{
class Thread;
}

namespace vexley::exitwatch
{
/** Starts watching: `work` then runs once, on the watch's thread, when the process begins to exit. True while
    watching (also when it watched already; the first work stays); false once the process is exiting. */
bool watch (std::function<void()> work);

/** Registers the exit's hook again, after anything made since the last one: a static made after the hook is
    destroyed before it runs. Cheap; call it where new kinds of objects are first made (an instance, an
    editor), not for every call. */
void rearm();

/** Stops watching and joins the watch's thread: before the library may be unloaded. Never from `work`. */
void stop();

/** True once the process has begun to exit (set before the work runs), and in a forked child. Whatever the
    host releases from then on is left to the process's end: every owner asks here first. */
bool isProcessExiting() noexcept;

//==============================================================================
/** A static that threads of ours and late releases may still use while the process's statics are destroyed:
    made at first use and never destroyed at the process's exit (nor in a forked child), but destroyed when
    the library is unloaded without the process ending, so that nothing it holds is left behind. Declare it
    at namespace scope: it then goes after every static of its library made later, the function-local
    statics and the framework's shut-down list among them. Threads: any. */
template <typename Object>
class KeptUntilUnload
{
public:
    constexpr KeptUntilUnload() noexcept = default;

    ~KeptUntilUnload()
    {
        if (made && ! isProcessExiting())
            reinterpret_cast<Object*> (storage)->~Object();
    }

    KeptUntilUnload (const KeptUntilUnload&) = delete;
    KeptUntilUnload& operator= (const KeptUntilUnload&) = delete;

    Object& get()
    {
        std::call_once (making, [this] {
            new (storage) Object();
            made = true;
        });
        return *reinterpret_cast<Object*> (storage);
    }

private:
    alignas (Object) unsigned char storage[sizeof (Object)] {};
    std::once_flag making;
    bool made = false;
};

//==============================================================================
/** A call of the host's into the library (a block to process, work for the message thread). Once the exit
    has begun a new call is refused (false: it must do nothing), and the exit work waits a while for the
    calls already under way. Lock-free; allocates nothing. */
class HostCall
{
public:
    HostCall() noexcept;
    ~HostCall();

    HostCall (const HostCall&) = delete;
    HostCall& operator= (const HostCall&) = delete;

    explicit operator bool() const noexcept { return admitted; }

private:
    bool admitted = false;
};

/** Waits until no host call is under way, up to `timeoutMs`. False when some still were. For the exit work. */
bool waitForHostCalls (int timeoutMs);

//==============================================================================
/** A thread of ours that must not run on while the process's statics are destroyed. A host that exits with
    its objects alive leaves their threads running (a call to the service, a scan, an install), and the exit
    work stops every registered one, before any static goes: all are asked first, then each is asked again
    and waited for within what is left of one shared time.

    The owner keeps one as a member, declared after everything `ask` and `hasEnded` use, so that it goes
    first; its owner's destructor may stop the thread meanwhile (both only ask and wait). Going, it waits
    while the exit work is using it.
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
    template <typename Use>
    friend void withEachRegistered (Use&&);
    friend void askRegisteredThreads();
    friend bool waitForRegisteredThreads (int);
    std::function<void()> ask;
    std::function<bool (int)> hasEnded;
    int pass = 0; // the last pass of the exit work that used it
    // Listed in place: the list holds nothing on the heap, which an unloaded library would leave behind.
    StopAtExit* previous = nullptr;
    StopAtExit* next = nullptr;
};

/** Asks every registered thread to end. Never blocks. */
void askRegisteredThreads();

/** Asks every registered thread again (one started since is asked too) and waits for each, `budgetMs` in
    all: one stuck somewhere that does not look at its flag is left after that. False when one was. */
bool waitForRegisteredThreads (int budgetMs);
} // namespace vexley::exitwatch
