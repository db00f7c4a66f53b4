#include "foundation/ExitWatch.h"

#include "foundation/DiskWait.h"
#include "foundation/ThreadCancellation.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <utility>

#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

// The C library's own entries, reached through the linker's --wrap (see ExitWatch.h).
extern "C" int __real___cxa_atexit (void (*function) (void*), void* object, void* module);
extern "C" int __real_pthread_create (pthread_t* thread, const pthread_attr_t* attributes, void* (*start) (void*), void* argument);
extern "C" int __real_pthread_detach (pthread_t thread);
extern "C" int __real_dlclose (void* handle);
extern "C" void __cxa_finalize (void* module);

namespace vexley::exitwatch
{
namespace
{
// Everything the end itself uses is constant-initialised and trivially destroyed: it is never in the list of
// statics it runs, and it stays whole for a second exit and for the C library's own late calls.

// The budgets below are counted on the end's clock, which stands still while a thread of ours waits for the disk
// (foundation/DiskWait.h): the user's files under way are waited for on a slow disk, within a bound.

/** How long the exiting thread waits for the end's work, at most; the work's own budgets fit well inside. */
constexpr int endBoundMs = 8000;
/** The work's budget for the saves, the threads of ours and the host's calls under way. */
constexpr int workBudgetMs = 5000;
/** What is left for joining the threads once they have been asked and waited for. */
constexpr int joinBudgetMs = 1500;

enum class End : int
{
    notBegun,
    working,    // the work runs
    destroying, // the statics go
    done,       // it ran to its end (the statics have gone, or were left when a thread of ours was stuck)
    abandoned,  // the exiting thread stopped waiting for it: the statics are left to the process's end
};

std::atomic<int> endState { (int) End::notBegun };
std::atomic<bool> processExiting { false };
std::atomic<bool> forkedChild { false };
std::atomic<pid_t> exitingThread { 0 };
std::atomic<pthread_t> exitingPthread { 0 };
/** The host's calls under way, kept where each thread writes only its own: a thread holds a slot (a cache
    line of its own) from its outermost call's beginning to its end. Every instance's audio thread counting in
    one shared place would make the instances on other cores wait for that line on every block. */
struct alignas (64) CallSlot
{
    std::atomic<pthread_t> thread { 0 };
};
constexpr int callSlotCount = 256;
CallSlot callSlots[callSlotCount];
/** Calls of threads that found every slot taken, counted together, and how many of them exiting threads left. */
std::atomic<int> callsWithoutASlot { 0 };
std::atomic<int> exitingThreadsCallsWithoutASlot { 0 };
constexpr int noCallSlot = -1, sharedCount = -2;
// In the static TLS block: a library loaded later would otherwise allocate it at a thread's first use,
// which may be the audio thread's first block.
__attribute__ ((tls_model ("initial-exec"))) thread_local int hostCallsOnThisThread = 0;
/** The slot this thread holds while in a call (or sharedCount), and the one it tries first. */
__attribute__ ((tls_model ("initial-exec"))) thread_local int callSlotOfThisThread = noCallSlot;
__attribute__ ((tls_model ("initial-exec"))) thread_local int preferredCallSlot = noCallSlot;
/** Set on each thread the library's code started, as it begins. */
__attribute__ ((tls_model ("initial-exec"))) thread_local bool onAThreadOfOurs = false;
/** A thread that called exit stopped inside our code (see endAtExit). */
std::atomic<bool> exitStoppedOurCode { false };

/** Threads that called exit while the end was under way (a second exit): like the first, they never return. */
constexpr int maxLaterExits = 64;
std::atomic<pthread_t> laterExits[maxLaterExits] {};
std::atomic<int> laterExitCount { 0 };

/** Once the process's exit has begun (not at an unload). */
bool hasTheExitBegun() noexcept
{
    return exitingThread.load() != 0;
}

/** Whether that thread called exit: it is never asked, waited for or joined. Lock-free. */
bool isInTheExit (pthread_t thread) noexcept
{
    if (exitingThread.load() == 0)
        return false;
    if (pthread_equal (exitingPthread.load(), thread))
        return true;
    const int count = std::min (laterExitCount.load(), maxLaterExits);
    for (int i = 0; i < count; ++i)
        if (pthread_equal (laterExits[i].load(), thread))
            return true;
    return false;
}
std::atomic<EndWork> endWork { nullptr };
/** The thread that runs our constructors, from the first to the last (the library's load). */
std::atomic<pthread_t> constructingThread { 0 };
std::atomic<bool> everyThreadEnded { false }; // the end ran to its end with every thread of ours joined

//==============================================================================
// The library's statics, newest first.
struct Destructor
{
    void (*function) (void*);
    void* object;
    Destructor* older;
};

/** Also held around every call of ours into the C library's registration, and across a fork (see beforeAFork). */
pthread_mutex_t staticsLock = PTHREAD_ERRORCHECK_MUTEX_INITIALIZER_NP;
Destructor* newestStatic = nullptr;
bool staticsClosed = false; // the list has run: a static made after it is left to the process's end
void* ourModule = nullptr;

void endAtExit (void*, int);

using CFunction = void (*) (void*);
CFunction asCFunction (void (*function) (void*, int))
{
    // The C library passes the exit status as a second argument to what it calls at the exit.
    return reinterpret_cast<CFunction> (reinterpret_cast<void (*)()> (function));
}

/** The end's entries in the C library's list: two side by side, each time. Two threads that exit at once run
    that list's entries side by side, and the C library frees a block of entries once one of them has passed
    it, whether or not the other still runs an entry of it: so the thread that does not run the end must stop
    at the entry of ours it meets, and the other must meet one. The first to arrive runs the end, the other
    waits for it and stops there; the first starts over at the list's head as it returns (see endAtExit), since
    the other may have freed the block that held the first's entry. They are the library's own, so an unload
    takes them away. */
void addTheEndsEntries (void* module)
{
    __real___cxa_atexit (asCFunction (&endAtExit), nullptr, module);
    __real___cxa_atexit (asCFunction (&endAtExit), nullptr, module);
}

using Registration = int (*) (void (*) (void*), void*, void*);
/** The C library's own registration, found at load. The entry the end adds during the exit (see endAtExit) goes
    straight to it: a registration through a host's interposer may wait for the loader's lock (to name the
    module), which an unload racing the exit holds while it waits for this very thread to leave our code. */
Registration cLibrarysRegistration = nullptr;

using ThreadCreation = int (*) (pthread_t*, const pthread_attr_t*, void* (*) (void*), void*);
/** The thread creation the end's own thread is made with, found at load: the first one after this module's,
    which passes by a host's interposer (a profiler's or a crash reporter's that looks up the new thread's code,
    and so waits for the loader's lock, which a load or an unload under way may hold) but not a sanitizer's,
    whose runtime comes before the C library among this module's dependencies. */
ThreadCreation endsThreadCreation = nullptr;

void findTheCLibrarysRegistration()
{
    // The C library's own scope: neither the host's interposer nor a sanitizer's interceptor is in it.
    if (void* libc = dlopen ("libc.so.6", RTLD_LAZY | RTLD_NOLOAD))
    {
        cLibrarysRegistration = reinterpret_cast<Registration> (dlsym (libc, "__cxa_atexit"));
        __real_dlclose (libc);
    }
    endsThreadCreation = reinterpret_cast<ThreadCreation> (dlsym (RTLD_NEXT, "pthread_create"));
}

/** With the statics' lock held: the end's first registration, once per load. The C library's own functions are
    looked up here, unless the C library is not initialised yet (it has no environment yet): a sanitizer's runtime
    linked into a program (the fuzzers) registers from the program's pre-initialisation, where the lookup's
    dlopen would run the C library's initialisation ahead of time, without the program's arguments and
    environment (no HOME, no TMPDIR for the whole run). This file's own initialisation looks them up then. */
void registerTheEnd (void* module)
{
    if (environ != nullptr)
        findTheCLibrarysRegistration();
    ourModule = module;
    addTheEndsEntries (module);
}

[[maybe_unused]] const bool foundAtLoad = [] {
    pthread_mutex_lock (&staticsLock);
    if (cLibrarysRegistration == nullptr)
        findTheCLibrarysRegistration();
    pthread_mutex_unlock (&staticsLock);
    return true;
}();

/** Runs the list, newest first; what a destructor registers meanwhile runs next, as the C library does. */
void runTheStatics()
{
    for (;;)
    {
        pthread_mutex_lock (&staticsLock);
        Destructor* entry = newestStatic;
        if (entry != nullptr)
            newestStatic = entry->older;
        else
            staticsClosed = true;
        pthread_mutex_unlock (&staticsLock);
        if (entry == nullptr)
            return;
        // What `atexit` registered takes no argument: it goes through the same registration with none.
        if (entry->object == nullptr)
            reinterpret_cast<void (*)()> (entry->function)();
        else
            entry->function (entry->object);
        std::free (entry);
    }
}

/** This thread holds the statics' lock across its fork. */
__attribute__ ((tls_model ("initial-exec"))) thread_local bool holdsTheStaticsLockAcrossAFork = false;

/** Before a fork, on the forking thread (the host's handlers registered after ours run before this): takes the
    statics' lock, so that the fork never lands while a thread of ours is inside the C library's registration,
    which each makes with that lock held. That registration holds the C library's lock of its exit list, and a
    child forked meanwhile inherits it held by a thread it does not have: its exit waits for it for ever. The
    forking thread holds the lock itself only in a handler of a signal that stopped it there (a crash reporter's
    that forks): the lock says so (error-checking), and that fork goes on without it. */
void beforeAFork()
{
    holdsTheStaticsLockAcrossAFork = pthread_mutex_lock (&staticsLock) == 0;
}

void afterAForkInTheParent()
{
    if (std::exchange (holdsTheStaticsLockAcrossAFork, false))
        pthread_mutex_unlock (&staticsLock);
}

/** Adds one static to the list; false when the list has run (the static is then left to the process's end). */
bool addStatic (void (*function) (void*), void* object, Destructor* entry)
{
    pthread_mutex_lock (&staticsLock);
    if (staticsClosed)
    {
        pthread_mutex_unlock (&staticsLock);
        std::free (entry);
        return false;
    }
    *entry = Destructor { function, object, newestStatic };
    newestStatic = entry;
    pthread_mutex_unlock (&staticsLock);
    return true;
}

//==============================================================================
// Every thread the library's code starts: kept joinable, so that the end (and an unload) joins it for real.
struct OurThread
{
    void* (*start) (void*);
    void* argument;
    pthread_t id;
    std::atomic<bool> ended;
    bool detached; // its starter let it go: the next start, or the end, joins it
    OurThread* next;
};

pthread_mutex_t threadsLock = PTHREAD_MUTEX_INITIALIZER;
OurThread* ourThreads = nullptr;

void* runOurThread (void* argument)
{
    auto* thread = static_cast<OurThread*> (argument);
    onAThreadOfOurs = true;
    void* result = thread->start (thread->argument);
    thread->ended.store (true);
    return result;
}

/** Joins the threads that ended and were let go. With the threads' lock held. */
void joinEndedThreads()
{
    for (OurThread** link = &ourThreads; *link != nullptr;)
    {
        OurThread* thread = *link;
        if (thread->detached && thread->ended.load() && pthread_tryjoin_np (thread->id, nullptr) == 0)
        {
            *link = thread->next;
            std::free (thread);
        }
        else
            link = &thread->next;
    }
}

timespec realTimeAfter (Clock::time_point end)
{
    const auto left = std::max<long long> (0, std::chrono::duration_cast<std::chrono::nanoseconds> (end - diskwait::endsNow()).count());
    timespec at {};
    clock_gettime (CLOCK_REALTIME, &at);
    const long long nanoseconds = (long long) at.tv_nsec + left % 1000000000LL;
    at.tv_sec += (time_t) (left / 1000000000LL + nanoseconds / 1000000000LL);
    at.tv_nsec = (long) (nanoseconds % 1000000000LL);
    return at;
}

/** Joins every thread of ours but those that called exit, by `end`. False when one had not ended by then. */
bool joinOurThreads (Clock::time_point end)
{
    bool allJoined = true;
    pthread_mutex_lock (&threadsLock);
    for (OurThread** link = &ourThreads; *link != nullptr;)
    {
        OurThread* thread = *link;
        bool joined = false;
        // A thread of ours that called exit is inside it for good, and so is one that calls it meanwhile: never
        // joined, nor waited for once it has.
        while (! thread->ended.load() && diskwait::endsNow() < end && ! isInTheExit (thread->id))
            usleep (1000);
        if (! isInTheExit (thread->id))
        {
            if (! thread->detached)
            {
                allJoined = allJoined && thread->ended.load(); // its starter joins it itself
            }
            else
            {
                const timespec at = realTimeAfter (end);
                joined = thread->ended.load() && pthread_timedjoin_np (thread->id, nullptr, &at) == 0;
                allJoined = allJoined && joined;
            }
        }
        if (joined)
        {
            *link = thread->next;
            std::free (thread);
        }
        else
            link = &thread->next;
    }
    pthread_mutex_unlock (&threadsLock);
    return allJoined;
}

//==============================================================================
/** The registered threads to stop and the saves to write: lists in place, walked outside their lock (asking
    may take a lock its thread holds while it registers another), each entry's owner waiting in its
    destructor while the entry is used. Never destroyed. */
template <typename Entry>
struct Registry
{
    std::mutex lock;
    std::condition_variable changed;
    Entry* first = nullptr;
    Entry* busy = nullptr;
    int passes = 0;
};

template <typename Entry>
Registry<Entry>& registryOf()
{
    alignas (Registry<Entry>) static unsigned char storage[sizeof (Registry<Entry>)];
    static Registry<Entry>* const instance = new (storage) Registry<Entry>();
    return *instance;
}

using diskwait::msUntil;

//==============================================================================
/** At the exit: waits while our constructors run on a thread of the host's that loads the library (a scan):
    nothing of ours goes before they are done. Only the library's own marks (ourConstructorsBegin and
    ourConstructorsEnded), never the loader's lock: the exiting thread may hold it (an exit inside a load), and
    so may a host's thread that unloads the library meanwhile and waits for the end. Not when the constructors
    run on a thread that called exit, which never returns to them. Bounded by the exiting thread's wait. */
void waitForLoadsUnderWay() noexcept
{
    for (pthread_t loading = constructingThread.load(); loading != 0 && ! isInTheExit (loading); loading = constructingThread.load())
        usleep (1000);
}

/** The end's work: the statics go only when every thread of ours has ended, no host call is under way (but
    the exiting thread's own, which never return) and the exiting thread stopped outside our code; otherwise, or
    when the exiting thread stopped waiting, they are left to the process's end. */
void runTheEnd()
{
    processExiting = true;
    diskwait::theEndBegins();
    if (exitingThread.load() != 0)
        waitForLoadsUnderWay();
    const auto end = diskwait::endsNow() + std::chrono::milliseconds (workBudgetMs);

    bool stopped = true;
    if (auto work = endWork.load())
        stopped = work (end, exitingThread.load() != 0);
    else
    {
        saveEverything();
        askRegisteredThreads();
    }
    stopped = waitForRegisteredThreads (msUntil (end)) && stopped;
    const auto joinEnd = std::max (end, diskwait::endsNow()) + std::chrono::milliseconds (joinBudgetMs);
    stopped = joinOurThreads (joinEnd) && stopped;
    stopped = waitForHostCalls (msUntil (joinEnd)) && stopped;
    // A thread that ends the process where it stands inside our code (a handler of a signal that landed on a
    // thread of ours, or on the host's inside one of its calls) may hold any lock of ours and may have left any
    // object half-changed: the statics would wait on those locks, or free what it stopped on.
    stopped = stopped && ! exitStoppedOurCode.load();
    everyThreadEnded = stopped;

    int working = (int) End::working;
    if (stopped && endState.compare_exchange_strong (working, (int) End::destroying))
    {
        runTheStatics();
        endState = (int) End::done;
        return;
    }
    working = (int) End::working;
    endState.compare_exchange_strong (working, (int) End::done);
}

void* runTheEndThere (void*)
{
    pthread_setname_np (pthread_self(), "Vexley exit"); // not the exiting thread's name, which it would inherit
    runTheEnd();
    return nullptr;
}

/** Waits, sleeping, until the end is no longer working or `end` has passed. Takes no lock: the waiting
    thread may be in a signal handler. */
bool waitWhileWorking (Clock::time_point end)
{
    for (int state = endState.load(); state == (int) End::working || state == (int) End::destroying; state = endState.load())
    {
        if (diskwait::endsNow() >= end)
            return false;
        usleep (1000);
    }
    return true;
}

/** The signals a thread of ours never takes: all but the faults of its own instructions, which the crash hook
    must still see. */
sigset_t asynchronousSignals() noexcept
{
    sigset_t set;
    sigfillset (&set);
    for (const int fault : { SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS })
        sigdelset (&set, fault);
    return set;
}

/** For a thread that calls exit, first or during the end: it never returns, so its host calls stay under way,
    and if it stopped inside our code, whatever of ours it holds stays held. */
void noteWhatThisExitLeavesHeld() noexcept
{
    // Its slot names it, and the end passes over it; only a count in the shared one must be noted.
    if (callSlotOfThisThread == sharedCount)
        exitingThreadsCallsWithoutASlot.fetch_add (1);
    if (onAThreadOfOurs || hostCallsOnThisThread > 0)
        exitStoppedOurCode = true;
}

/** Threads inside an entry of ours at the exit: an unload racing the exit waits for them to leave the code it
    unmaps, but for the entries of its own thread (a second exit on it, from a signal's handler, comes to the
    unload with the first one's entry still open below it). */
std::atomic<int> threadsInTheExitsEntries { 0 };
__attribute__ ((tls_model ("initial-exec"))) thread_local int exitsEntriesOnThisThread = 0;
/** This thread unloads the library: the C library's finalisation of it calls the entries below too. */
__attribute__ ((tls_model ("initial-exec"))) thread_local bool unloadingOnThisThread = false;

struct InTheExitsEntry
{
    InTheExitsEntry()
    {
        ++exitsEntriesOnThisThread;
        threadsInTheExitsEntries.fetch_add (1);
    }
    ~InTheExitsEntry() { leave(); }
    void leave()
    {
        if (! left)
        {
            threadsInTheExitsEntries.fetch_sub (1);
            --exitsEntriesOnThisThread;
        }
        left = true;
    }
    bool left = false;
};

/** The exiting thread's entry: the process is ending. */
void endAtExit (void*, int)
{
    if (forkedChild.load() || unloadingOnThisThread) // a forked child has none of our threads and shares the parent's files
        return;
    InTheExitsEntry inside;
    // A handler that exits again (a second Ctrl-C) would pass every entry the exit has not reached yet: what
    // arrives meanwhile waits, and so does a cancellation of this thread (the exit may not unwind). The end's own
    // thread starts with them held and never takes one.
    const AsynchronousSignalsHeld held;
    const CancellationHeld alsoHeld;
    int notBegun = (int) End::notBegun;
    if (! endState.compare_exchange_strong (notBegun, (int) End::working))
    {
        // Begun already: by this thread (a registration after a library load), by an unload racing this exit,
        // or by another thread's exit. That one goes on through the C library's list alone: two running its
        // older entries side by side would tear the list (see addTheEndsEntries). This one waits for it to
        // end the process, as later C libraries make a second exit do.
        if (const pid_t first = exitingThread.load(); first != 0 && first != (pid_t) gettid())
        {
            // A second exit: this thread stops here for good too, and may have stopped inside our code.
            if (const int slot = laterExitCount.fetch_add (1); slot < maxLaterExits)
                laterExits[slot] = pthread_self();
            noteWhatThisExitLeavesHeld();
        }
        waitWhileWorking (diskwait::endsNow() + std::chrono::milliseconds (endBoundMs));
        const pid_t exiting = exitingThread.load();
        if (exiting != 0 && exiting != (pid_t) gettid())
        {
            inside.leave(); // it never returns into the code
            for (;;)
                pause();
        }
        return;
    }
    // Another thread that exits meanwhile may pass the C library's block of entries that holds this one and free
    // it: this thread would then go on in the freed block as it returns. An entry registered here makes the C
    // library go back to the head of its list as this thread returns (it starts over whenever the list grew
    // during a call); the entry itself then finds the end done and returns at once (an unload racing the exit
    // calls it as it goes, as it does the others).
    // Without the statics' lock, unlike every other registration of ours: a thread that the exit stopped may hold
    // it, and once the exit is under way the C library's own walk takes its list's lock between entries, so a
    // child forked from then on is not kept from it anyway.
    struct StartOverOnReturn
    {
        ~StartOverOnReturn()
        {
            if (ourModule != nullptr && cLibrarysRegistration != nullptr)
                cLibrarysRegistration (asCFunction (&endAtExit), nullptr, ourModule);
        }
    } startOver;
    exitingPthread = pthread_self();
    noteWhatThisExitLeavesHeld();
    exitingThread = (pid_t) gettid();
    processExiting = true; // the host's calls are refused from here on
    diskwait::theEndBegins();

    // The work runs on a thread of its own, so that it takes no lock this thread may hold; it is waited for
    // within a bound, and left to the process's end after that.
    pthread_t worker {};
    const ThreadCreation create = endsThreadCreation != nullptr ? endsThreadCreation : &__real_pthread_create;
    if (create (&worker, nullptr, &runTheEndThere, nullptr) != 0)
    {
        runTheEnd();
        return;
    }
    const auto bound = diskwait::endsNow() + std::chrono::milliseconds (endBoundMs);
    if (! waitWhileWorking (bound))
    {
        int working = (int) End::working;
        if (endState.compare_exchange_strong (working, (int) End::abandoned))
        {
            __real_pthread_detach (worker);
            return;
        }
        // The statics are going: they are given a little longer.
        if (! waitWhileWorking (diskwait::endsNow() + std::chrono::milliseconds (joinBudgetMs)))
        {
            __real_pthread_detach (worker);
            return;
        }
    }
    pthread_join (worker, nullptr);
}

/** The unload: the host's thread in dlclose runs the end itself (our threads may need the loader, which it
    holds, only to end: they are asked first). At the process's exit this comes after the end and finds it
    done. */
__attribute__ ((destructor)) void endAtUnload()
{
    if (forkedChild.load())
        return;
    const AsynchronousSignalsHeld held;
    const CancellationHeld alsoHeld; // the end runs to its end inside the loader, which may not unwind
    unloadingOnThisThread = true;
    int notBegun = (int) End::notBegun;
    if (! endState.compare_exchange_strong (notBegun, (int) End::working))
    {
        // An exit began it: its thread runs our code until it has left our entry, and nothing it does there
        // needs the loader, which this thread holds. The code is unmapped after that only.
        const auto bound = diskwait::endsNow() + std::chrono::milliseconds (endBoundMs + joinBudgetMs);
        waitWhileWorking (bound);
        while (threadsInTheExitsEntries.load() > exitsEntriesOnThisThread && diskwait::endsNow() < bound)
            usleep (1000);
        return;
    }
    runTheEnd();
}

void inForkedChild()
{
    // The child has none of the parent's threads, and the locks they held stay held there: made anew.
    forkedChild = true;
    processExiting = true;
    pthread_mutex_t unlocked = PTHREAD_MUTEX_INITIALIZER, unlockedErrorChecking = PTHREAD_ERRORCHECK_MUTEX_INITIALIZER_NP;
    staticsLock = unlockedErrorChecking;
    threadsLock = unlocked;
    holdsTheStaticsLockAcrossAFork = false;
}
} // namespace

//==============================================================================
struct Registered
{
    template <typename Entry, typename Use>
    static void forEach (Use&& use)
    {
        auto& r = registryOf<Entry>();
        int pass = 0;
        {
            const std::lock_guard<std::mutex> guard (r.lock);
            pass = ++r.passes;
        }
        for (;;)
        {
            Entry* entry = nullptr;
            {
                const std::lock_guard<std::mutex> guard (r.lock);
                for (auto* e = r.first; e != nullptr && entry == nullptr; e = e->next)
                    if (e->pass < pass)
                        entry = e;
                if (entry == nullptr)
                    return;
                entry->pass = pass;
                r.busy = entry;
            }
            // The entry is free again however the use ends: its owner's destructor waits for that.
            struct Done
            {
                Registry<Entry>& r;
                ~Done()
                {
                    {
                        const std::lock_guard<std::mutex> guard (r.lock);
                        r.busy = nullptr;
                    }
                    r.changed.notify_all();
                }
            } done { r };
            try
            {
                use (*entry);
            }
            catch (...)
            {
                letCancellationThrough();
            }
        }
    }

    template <typename Entry>
    static void add (Entry& entry)
    {
        auto& r = registryOf<Entry>();
        const std::lock_guard<std::mutex> guard (r.lock);
        entry.next = r.first;
        if (entry.next != nullptr)
            entry.next->previous = &entry;
        r.first = &entry;
    }

    template <typename Entry>
    static void remove (Entry& entry)
    {
        auto& r = registryOf<Entry>();
        const auto unlink = [&] {
            if (entry.previous != nullptr)
                entry.previous->next = entry.next;
            else
                r.first = entry.next;
            if (entry.next != nullptr)
                entry.next->previous = entry.previous;
        };
        if (forkedChild) // alone in the child, and the list's lock may have stayed with a thread of the parent's
        {
            unlink();
            return;
        }
        std::unique_lock<std::mutex> guard (r.lock);
        r.changed.wait (guard, [&] { return r.busy != &entry; });
        unlink();
    }

    static bool isOnTheExitingThread (StopAtExit& e) { return e.isOnTheExitingThread != nullptr && e.isOnTheExitingThread(); }
    static void ask (StopAtExit& e) { e.ask(); }
    static bool hasEnded (StopAtExit& e, int ms) { return e.hasEnded (ms); }
    static void save (SaveAtExit& e, SaveAtExit::Order order)
    {
        if (e.order == order)
            e.save();
    }
};

StopAtExit::StopAtExit (std::function<void()> askFn, std::function<bool (int)> hasEndedFn, bool ofTheThreadThatMakesIt)
    : ask (std::move (askFn)), hasEnded (std::move (hasEndedFn))
{
    if (ofTheThreadThatMakesIt)
    {
        const pthread_t maker = pthread_self();
        isOnTheExitingThread = [maker] { return isInTheExit (maker); };
    }
    Registered::add (*this);
}

StopAtExit::StopAtExit (juce::Thread& thread, std::function<void()> wake)
    : ask ([&thread, wake = std::move (wake)] {
          thread.signalThreadShouldExit();
          thread.notify();
          if (wake)
              wake();
      }),
      hasEnded ([&thread] (int timeoutMs) { return thread.waitForThreadToExit (timeoutMs); })
{
    // Its id is only known once it runs: compared when the end asks.
    isOnTheExitingThread = [&thread] {
        const auto id = thread.getThreadId();
        return id != nullptr && isInTheExit ((pthread_t) id);
    };
    Registered::add (*this);
}

StopAtExit::~StopAtExit()
{
    Registered::remove (*this);
}

SaveAtExit::SaveAtExit (std::function<void()> saveFn, Order orderToRun) : save (std::move (saveFn)), order (orderToRun)
{
    Registered::add (*this);
}

SaveAtExit::~SaveAtExit()
{
    Registered::remove (*this);
}

void askRegisteredThreads()
{
    Registered::forEach<StopAtExit> ([] (StopAtExit& e) {
        if (! Registered::isOnTheExitingThread (e))
            Registered::ask (e);
    });
}

bool waitForRegisteredThreads (int budgetMs)
{
    const auto end = diskwait::endsNow() + std::chrono::milliseconds (std::max (0, budgetMs));
    bool allEnded = true;
    Registered::forEach<StopAtExit> ([&] (StopAtExit& e) {
        if (Registered::isOnTheExitingThread (e))
            return;
        Registered::ask (e); // again: a thread started after the first asking reset its flag
        // Waited for in slices: one that calls exit meanwhile never ends.
        bool ended = false;
        for (int left = msUntil (end);; left = msUntil (end))
        {
            ended = Registered::hasEnded (e, std::min (left, 20));
            if (ended || left <= 20 || Registered::isOnTheExitingThread (e))
                break;
        }
        allEnded = ended && allEnded;
    });
    return allEnded;
}

void saveEverything()
{
    // The user's files first: a step after them may wait long (an editor's frame under way).
    for (const auto order : { SaveAtExit::Order::writes, SaveAtExit::Order::afterTheWrites })
        Registered::forEach<SaveAtExit> ([order] (SaveAtExit& e) { Registered::save (e, order); });
}

namespace
{
/** Takes a free slot for this thread's call, starting where it found one last time (so each thread keeps
    to its own line); or counts the call in the shared count when all are taken. Lock-free. */
void claimACallSlot() noexcept
{
    const pthread_t self = pthread_self();
    if (preferredCallSlot == noCallSlot)
        preferredCallSlot = (int) ((((uint64_t) self) >> 12) * 0x9e3779b97f4a7c15ull >> 56) % callSlotCount;
    for (int i = 0; i < callSlotCount; ++i)
    {
        const int slot = (preferredCallSlot + i) % callSlotCount;
        pthread_t free = 0;
        if (callSlots[slot].thread.load (std::memory_order_relaxed) == 0 && callSlots[slot].thread.compare_exchange_strong (free, self))
        {
            preferredCallSlot = callSlotOfThisThread = slot;
            return;
        }
    }
    // Counted before it is marked: an exit between the two leaves the end waiting its bound for this call,
    // never missing another thread's.
    callsWithoutASlot.fetch_add (1);
    std::atomic_signal_fence (std::memory_order_seq_cst);
    callSlotOfThisThread = sharedCount;
}

void releaseTheCallSlot() noexcept
{
    const int slot = callSlotOfThisThread;
    callSlotOfThisThread = noCallSlot;
    std::atomic_signal_fence (std::memory_order_seq_cst);
    if (slot == sharedCount)
        callsWithoutASlot.fetch_sub (1);
    else if (slot >= 0)
        callSlots[slot].thread.store (0, std::memory_order_release);
}

/** Whether a thread that has not called exit is inside a host call. */
bool hostCallsUnderWayElsewhere() noexcept
{
    if (callsWithoutASlot.load() > exitingThreadsCallsWithoutASlot.load())
        return true;
    for (const auto& slot : callSlots)
        if (const pthread_t thread = slot.thread.load(); thread != 0 && ! isInTheExit (thread))
            return true;
    return false;
}
} // namespace

HostCall::HostCall() noexcept
{
    // The call is this thread's before it is under way: a handler that exits anywhere in between finds it
    // either not yet counted or counted in a slot that names this thread, and the end never waits for it.
    if (++hostCallsOnThisThread == 1)
    {
        std::atomic_signal_fence (std::memory_order_seq_cst);
        claimACallSlot();
    }
    // Sequentially consistent with the end's flag, so either the end sees this call or the call sees the end.
    admitted = ! processExiting.load();
    if (! admitted)
        leave();
}

HostCall::~HostCall()
{
    if (admitted)
        leave();
}

void HostCall::leave() noexcept
{
    if (hostCallsOnThisThread == 1)
        releaseTheCallSlot();
    std::atomic_signal_fence (std::memory_order_seq_cst);
    --hostCallsOnThisThread;
}

bool waitForHostCalls (int timeoutMs)
{
    const auto end = diskwait::endsNow() + std::chrono::milliseconds (std::max (0, timeoutMs));
    // The exiting thread's own calls never return.
    while (hostCallsUnderWayElsewhere())
    {
        if (diskwait::endsNow() >= end)
            return false;
        usleep (1000);
    }
    return true;
}

void setEndWork (EndWork work) noexcept
{
    endWork.store (work);
}

void registerAgain()
{
    pthread_mutex_lock (&staticsLock);
    if (ourModule != nullptr && ! processExiting.load())
        addTheEndsEntries (ourModule);
    pthread_mutex_unlock (&staticsLock);
}

namespace
{
std::atomic<int> keepersOfTheEndNewest { 0 }, closeKeepers { 0 };
/** The C library never gives an entry back: about 960 KB in all, whatever a host does (an editor opened and
    closed before its first frame, again and again, keeps it each time): three seconds of close keeping, or
    thirty of keeping at the millisecond. */
std::atomic<int> entriesTheKeeperMayAdd { 30000 };

/** The keeper's thread: one entry of the end a millisecond, or each tenth of one while a close keeper lives,
    through the C library's own registration (a host's interposer may wait for the loader's lock, which the load
    it guards holds), until no keeper is left or the end has begun. */
void* keepTheEndNewest (void*)
{
    pthread_setname_np (pthread_self(), "Vexley end kept");
    while (keepersOfTheEndNewest.load() > 0 && ! processExiting.load() && entriesTheKeeperMayAdd.fetch_sub (1) > 0)
    {
        pthread_mutex_lock (&staticsLock);
        if (ourModule != nullptr && ! processExiting.load())
        {
            if (cLibrarysRegistration != nullptr)
                cLibrarysRegistration (asCFunction (&endAtExit), nullptr, ourModule);
            else
                __real___cxa_atexit (asCFunction (&endAtExit), nullptr, ourModule);
        }
        pthread_mutex_unlock (&staticsLock);
        usleep (closeKeepers.load() > 0 ? 100 : 1000);
    }
    return nullptr;
}
} // namespace

EndKeptNewest::EndKeptNewest (Tick tick) : close (tick == Tick::close)
{
    if (close)
        closeKeepers.fetch_add (1);
    if (keepersOfTheEndNewest.fetch_add (1) != 0 || processExiting.load() || entriesTheKeeperMayAdd.load() <= 0)
        return;
    // Ours, so the end joins it; it leaves as soon as the end begins.
    pthread_t keeper {};
    if (pthread_create (&keeper, nullptr, &keepTheEndNewest, nullptr) == 0)
        pthread_detach (keeper);
}

EndKeptNewest::~EndKeptNewest()
{
    keepersOfTheEndNewest.fetch_sub (1);
    if (close)
        closeKeepers.fetch_sub (1);
}

bool isProcessExiting() noexcept
{
    return processExiting.load();
}

namespace
{
void keepTheLibraryLoaded() noexcept
{
    Dl_info us {};
    if (dladdr (reinterpret_cast<void*> (&keepTheLibraryLoaded), &us) == 0 || us.dli_fname == nullptr)
        return;
    // Loaded already, so only marked; the reference taken here is never given back either.
    dlopen (us.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}
} // namespace

bool settleBeforeAnUnload()
{
    if (forkedChild.load() || exitingThread.load() == 0 || exitingThread.load() == (pid_t) gettid())
        return false;
    waitWhileWorking (diskwait::endsNow() + std::chrono::milliseconds (endBoundMs + joinBudgetMs));
    if (everyThreadEnded.load() && endState.load() == (int) End::done)
        return true;
    keepTheLibraryLoaded();
    return false;
}

void stayLoaded() noexcept
{
    // Once the process exits, the end's work (which may call this) never waits for the loader; and only a host's
    // thread that first waits for the end could unload the library then (settleBeforeAnUnload marks it there).
    if (hasTheExitBegun())
        return;
    keepTheLibraryLoaded();
}

namespace
{
constexpr int maxLeftObjects = 4096;
std::atomic<const void*> leftObjects[maxLeftObjects] {};
std::atomic<int> leftObjectCount { 0 };
} // namespace

void leaveToTheProcessEnd (const void* object) noexcept
{
    if (object == nullptr)
        return;
    if (const int i = leftObjectCount.fetch_add (1); i < maxLeftObjects)
        leftObjects[i].store (object);
}

AsynchronousSignalsHeld::AsynchronousSignalsHeld() noexcept
{
    // Exactly these, whatever the caller held: a thread started meanwhile must not inherit a fault held.
    const sigset_t held = asynchronousSignals();
    pthread_sigmask (SIG_SETMASK, &held, &previous);
}

AsynchronousSignalsHeld::~AsynchronousSignalsHeld()
{
    pthread_sigmask (SIG_SETMASK, &previous, nullptr);
}

bool startWithSignalsHeld (const std::function<bool()>& start)
{
    const AsynchronousSignalsHeld held;
    return start();
}

void ourConstructorsBegin() noexcept
{
    constructingThread = pthread_self();
}

void ourConstructorsEnded() noexcept
{
    constructingThread = 0;
}

bool waitForThreadToEnd (juce::Thread& thread)
{
    while (! thread.waitForThreadToExit (20))
    {
        const auto id = thread.getThreadId();
        if (id != nullptr && isInTheExit ((pthread_t) id))
            return false;
    }
    return true;
}
} // namespace vexley::exitwatch

//==============================================================================
// The linker sends every registration of the program's (or the bundle's) code here.

extern "C" int __wrap___cxa_atexit (void (*function) (void*), void* object, void* module)
{
    using namespace vexley::exitwatch;
    auto* entry = static_cast<Destructor*> (std::malloc (sizeof (Destructor)));
    pthread_mutex_lock (&staticsLock);
    const bool first = ourModule == nullptr;
    if (first)
        registerTheEnd (module);
    const int keptByTheCLibrary = entry == nullptr ? __real___cxa_atexit (function, object, module) : 0; // no memory
    pthread_mutex_unlock (&staticsLock);
    // Outside the lock: the C library may hold its own lock of the fork's handlers while it runs ours.
    if (first)
        pthread_atfork (&beforeAFork, &afterAForkInTheParent, &inForkedChild);
    if (entry == nullptr)
        return keptByTheCLibrary;
    addStatic (function, object, entry); // made after the list ran: left to the process's end
    return 0;
}

extern "C" int __wrap_pthread_create (pthread_t* thread, const pthread_attr_t* attributes, void* (*start) (void*), void* argument)
{
    using namespace vexley::exitwatch;
    auto* ours = static_cast<OurThread*> (std::calloc (1, sizeof (OurThread)));
    if (ours == nullptr)
        return EAGAIN;
    ours->start = start;
    ours->argument = argument;

    // Made joinable whatever was asked: a detached thread is joined by the next start or by the end.
    pthread_attr_t joinable;
    const pthread_attr_t* used = attributes;
    int state = PTHREAD_CREATE_JOINABLE;
    if (attributes != nullptr && pthread_attr_getdetachstate (attributes, &state) == 0 && state == PTHREAD_CREATE_DETACHED)
    {
        joinable = *attributes;
        pthread_attr_setdetachstate (&joinable, PTHREAD_CREATE_JOINABLE);
        used = &joinable;
        ours->detached = true;
    }

    // The new thread begins with the host's asynchronous signals held, and keeps them (see AsynchronousSignalsHeld).
    const sigset_t ourThreadsSignals = asynchronousSignals();
    sigset_t startersSignals;
    pthread_sigmask (SIG_SETMASK, &ourThreadsSignals, &startersSignals);
    pthread_mutex_lock (&threadsLock);
    joinEndedThreads();
    const int result = __real_pthread_create (thread, used, &runOurThread, ours);
    if (result == 0)
    {
        ours->id = *thread;
        ours->next = ourThreads;
        ourThreads = ours;
    }
    pthread_mutex_unlock (&threadsLock);
    pthread_sigmask (SIG_SETMASK, &startersSignals, nullptr);
    if (result != 0)
        std::free (ours);
    return result;
}

extern "C" int __wrap_pthread_detach (pthread_t thread)
{
    using namespace vexley::exitwatch;
    pthread_mutex_lock (&threadsLock);
    for (auto* ours = ourThreads; ours != nullptr; ours = ours->next)
    {
        if (ours->id == thread)
        {
            ours->detached = true;
            pthread_mutex_unlock (&threadsLock);
            return 0;
        }
    }
    pthread_mutex_unlock (&threadsLock);
    return __real_pthread_detach (thread);
}

extern "C" int __wrap_dlclose (void* handle)
{
    // Once the process exits, a library our code (the framework's window system, say) lets go of stays loaded
    // to the end: dlclose waits for the loader's lock, which a load under way or an unload racing the exit may
    // hold, and the exiting thread itself inside a load.
    if (vexley::exitwatch::hasTheExitBegun())
        return 0;
    return __real_dlclose (handle);
}
