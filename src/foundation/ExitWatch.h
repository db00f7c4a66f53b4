#pragma once

// The end of the library: the process's exit, from any thread and in any way, or the library's unload.
//
// The library owns its static destructors. Every program that links it (the plug-in bundle, the tools, the
// test programs) is linked with `--wrap=__cxa_atexit`: each static's destructor, function-local ones included,
// whenever it is made, goes into a list of the library's own instead of the C library's. When the first one
// is registered, the library registers its end with the C library, with its own module handle: the C library
// calls it once at the process's exit, and `__cxa_finalize` calls it at an unload. The end then
//   1. writes what the user made (each `SaveAtExit`), on the message thread when there is one,
//   2. stops every thread of ours: asks each `StopAtExit`, lets the host's calls under way finish, ends the
//      message thread (the binding's part, `setEndWork`), and joins every thread the library's code started,
//   3. runs the list of statics, newest first; only when every thread of ours has ended, so none runs on what
//      they free: a thread stuck beyond the budget leaves the statics to the process's end instead, and so does
//      an exit that stopped a thread where it stood inside our code (a thread of ours, or the host's inside one
//      of its calls, whose signal handler exits), since that thread may hold any lock the statics take.
// At the exit the work runs on a thread of its own while the exiting thread waits, within a bound: the
// exiting thread may hold locks (a signal handler that calls exit). A second exit meanwhile (another thread,
// or a signal handler on the first) waits at the library's older entry until the end is done; a thread that
// calls it never returns either, and is from then on neither waited for nor joined. Threads of ours
// are started through `--wrap=pthread_create` and kept joinable, so the end joins them for real: none is still
// on its last instructions when the code goes. They begin with the host's asynchronous signals held, and keep
// them (see AsynchronousSignalsHeld): a signal the host sends to its process is taken by a thread of its own.
// The end never waits for the loader (its lock: dladdr, dlopen, dlclose, dlsym): the exiting thread may hold it
// (an exit inside a load), and so may a host's thread that loads or unloads the library meanwhile and waits for
// the end. The end's own thread is made by the thread creation after the host's (found at load), and a library
// our code lets go of once the process exits stays loaded to its end (the link's `--wrap=dlclose`).
//
// Threads: any thread.

#include <chrono>
#include <functional>

#include <signal.h>

namespace juce
{
class Thread;
}

namespace vexley::exitwatch
{
using Clock = std::chrono::steady_clock;

/** True once the library's end has begun (the process's exit or the unload), and in a forked child: from
    then on the host's calls do nothing and whatever it releases is left to the process's end. */
bool isProcessExiting() noexcept;

/** For a host's thread that shuts the library down while the process's end runs on another (an unload racing
    the exit): waits, within the end's bound, until the end is over. Here the thread holds no lock of the
    loader's; in the unload that follows it would, while our threads may still need it to end. When a thread of
    ours outlived the end, the library stays loaded for the rest of the process: the unload would pull the code
    from under it. True when the shut-down may go on here (the end is over and ran elsewhere). */
bool settleBeforeAnUnload();

/** Keeps the library that holds this code loaded for the rest of the process: the host's unload then leaves it
    mapped. For code that someone else's may still call (a handler of ours that a later one passes on to).
    Nothing once the process exits (the end's work never waits for the loader). */
void stayLoaded() noexcept;

/** For the bundle's first and last constructors (src/aax/entry/Constructors.cpp): our statics are being made on
    the calling thread between the two, and the end of a process that exits meanwhile on another thread waits
    for them to be done before anything of ours goes. */
void ourConstructorsBegin() noexcept;
void ourConstructorsEnded() noexcept;

/** Notes an object left to the process's end on purpose (its owner went once the end had begun, and it may
    still be reached): a leak check at the end finds it kept, not lost. No allocation; any thread. */
void leaveToTheProcessEnd (const void* object) noexcept;

/** Waits for a thread of ours to end: without a bound, unless the process ends and that thread is one that
    called exit, which it never will. True when it ended. */
bool waitForThreadToEnd (juce::Thread& thread);

/** While it lives, the calling thread holds the host's asynchronous signals; the faults of its own instructions
    (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS) stay deliverable. Every thread of ours begins so and keeps
    them held, so that the host's process-directed signals go to the host's threads: the link's wrapping starts
    each thread that `pthread_create` makes so; one started another way (`std::thread`, whose start the wrapping
    never sees) is started inside one of these and inherits the mask. A signal directed at a thread of ours
    waits there. */
class AsynchronousSignalsHeld
{
public:
    AsynchronousSignalsHeld() noexcept;
    ~AsynchronousSignalsHeld();

    AsynchronousSignalsHeld (const AsynchronousSignalsHeld&) = delete;
    AsynchronousSignalsHeld& operator= (const AsynchronousSignalsHeld&) = delete;

private:
    sigset_t previous;
};

/** Runs `start`, which starts a thread of ours, with the calling thread's asynchronous signals held: a handler
    that calls exit must not stop a host's thread between the new thread's creation and the framework's word to
    begin: the new thread would wait for that word (10 s), and the end for the new thread. What `start`
    returns. */
bool startWithSignalsHeld (const std::function<bool()>& start);

/** The binding's part of the end: writes what the user made (`saveEverything`, on its message thread), asks the
    registered threads to end and ends the message thread it started, before `end` on the end's clock (DiskWait.h).
    `atExit`: the process ends (else the library is unloaded). False when a thread of its own did not
    end: the statics are then left to the process's end. Set at the binding's first use. Without it the end
    saves and asks itself. */
using EndWork = bool (*) (Clock::time_point end, bool atExit);
void setEndWork (EndWork work) noexcept;

/** Registers the end once more, after the exit handlers of a library set up since: the newest registration
    runs first, and the others find the end done. For a set-up made once per load: the network library's, the GL
    driver's load (the editor loads it before any thread of ours first enters it), and the driver's first use on
    our render thread (its compiler makes statics there lazily, long after its load, even when the host loaded it
    first: registered after the end, they would go while that thread still draws). */
void registerAgain();

/** While one lives, the end is registered again every millisecond, or every tenth of one while a close one
    lives: for a library that a thread of ours loads or first uses, and that registers exit handlers as it goes
    (the GL driver's compiler makes about two thousand in its constructors and more in its first compiles:
    seconds on a slow machine, during which an exit would destroy them under that thread before the end could
    stop it). An exit meanwhile runs at most a tick's worth of them before the end, since the C library starts
    over at the newest entry whenever one is added during its exit; the end then stops our threads before the
    rest go. A handler run that way can still be one whose object the constructors go on to use: the close tick
    is for the driver's load, where they register them fastest. One entry a tick (32 bytes), for a set-up made
    once per load, within a bound for the process. A fork meanwhile waits for a tick's registration under way
    (every registration of ours is made so): a child forked inside one would inherit the C library's lock of its
    exit list held, and wait for it in its exit for ever. Threads: made and destroyed on any thread. */
class EndKeptNewest
{
public:
    enum class Tick
    {
        millisecond,
        close // a tenth of a millisecond
    };

    explicit EndKeptNewest (Tick tick = Tick::millisecond);
    ~EndKeptNewest();

    EndKeptNewest (const EndKeptNewest&) = delete;
    EndKeptNewest& operator= (const EndKeptNewest&) = delete;

private:
    const bool close;
};

/** Runs the writes of every `SaveAtExit`, each once per call, then the steps that come after them. For the
    end's work: on the thread that owns the data (the message thread, when there is one). */
void saveEverything();

//==============================================================================
/** A call of the host's into the library (a block to process, work for the message thread, an entry point).
    Once the end has begun a new call is refused (false: it must do nothing), and the end waits a while for
    the calls already under way. Each thread counts its calls where no other thread writes, in an order that
    a signal handler calling exit cannot split. Lock-free; allocates nothing, makes no system call. */
class HostCall
{
public:
    HostCall() noexcept;
    ~HostCall();

    HostCall (const HostCall&) = delete;
    HostCall& operator= (const HostCall&) = delete;

    explicit operator bool() const noexcept { return admitted; }

private:
    void leave() noexcept;
    bool admitted = false;
};

/** Waits until no host call is under way but those of the exiting thread (which will never return), up to
    `timeoutMs` on the end's clock (DiskWait.h). False when some still were. For the end's work. */
bool waitForHostCalls (int timeoutMs);

//==============================================================================
/** A thread of ours that must not run on while the statics are destroyed: the end asks every registered one
    to end, before any static goes (all are asked first, then each is asked again and waited for within what
    is left of one shared time). One of a thread that called exit is neither asked nor waited for: it never
    returns.

    The owner keeps one as a member, declared after everything `ask` and `hasEnded` use, so that it goes
    first; its owner's destructor may stop the thread meanwhile (both only ask and wait). Going, it waits
    while the end is using it.
    Threads: made and destroyed on any thread; `ask` and `hasEnded` run on the end's thread. */
class StopAtExit
{
public:
    /** `ask` tells the work to end (never blocks); `hasEnded (ms)` waits up to ms (0: looks) for it to have.
        `ofTheThreadThatMakesIt`: it stops a blocking call of the thread that makes it, which is then neither
        asked nor waited for once that thread has called exit. */
    StopAtExit (std::function<void()> ask, std::function<bool (int timeoutMs)> hasEnded, bool ofTheThreadThatMakesIt = false);

    /** For a juce::Thread: asked by its exit flag, woken from its own wait and `wake` (its own event or a
        connection's canceller, when it waits on something else), and waited for. */
    explicit StopAtExit (juce::Thread& thread, std::function<void()> wake = {});

    ~StopAtExit();

    StopAtExit (const StopAtExit&) = delete;
    StopAtExit& operator= (const StopAtExit&) = delete;

private:
    friend struct Registered;
    std::function<void()> ask;
    std::function<bool (int)> hasEnded;
    std::function<bool()> isOnTheExitingThread;
    int pass = 0;
    StopAtExit* previous = nullptr;
    StopAtExit* next = nullptr;
};

/** Asks every registered thread to end. */
void askRegisteredThreads();

/** Asks every registered thread again (one started since is asked too) and waits for each, `budgetMs` in all
    on the end's clock: one stuck somewhere that does not look at its flag is left after that. False when one was. */
bool waitForRegisteredThreads (int budgetMs);

//==============================================================================
/** What an owner writes in its destructor, written at the end too: a host that exits with the owner alive
    never runs the destructor, and the user's work would be lost. `save` runs on the message thread when the
    library has one running, else on the end's thread; never at the same time as the owner's destructor
    (which waits while it runs). Declare it last in the owner, so that it goes first. Threads: any.

    Every write comes before any step made `afterTheWrites` (an editor that lets go of its window and its
    drawing there, which may wait for a frame under way: seconds on a loaded machine); among each kind the
    newest comes first. */
class SaveAtExit
{
public:
    enum class Order
    {
        writes,
        afterTheWrites
    };

    explicit SaveAtExit (std::function<void()> save, Order order = Order::writes);
    ~SaveAtExit();

    SaveAtExit (const SaveAtExit&) = delete;
    SaveAtExit& operator= (const SaveAtExit&) = delete;

private:
    friend struct Registered;
    std::function<void()> save;
    Order order;
    int pass = 0;
    SaveAtExit* previous = nullptr;
    SaveAtExit* next = nullptr;
};
} // namespace vexley::exitwatch
