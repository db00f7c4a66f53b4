#include "foundation/ExitWatch.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <new>
#include <thread>

#include <dlfcn.h>
#include <pthread.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <unistd.h>

// glibc's registrations: a thread-exit function runs when the calling thread ends and, for the thread that
// calls exit(), first thing in exit(); an exit handler runs in exit(), newest first. `owner` names the module
// that holds the function (none for an exit handler: it then stays when the library is unloaded).
extern "C" int __cxa_thread_atexit_impl (void (*function) (void*), void* object, void* owner);
extern "C" int __cxa_atexit (void (*function) (void*), void* object, void* owner);

namespace vexley::exitwatch
{
namespace
{
/** What the exiting thread and the watch share: on pages of their own, never freed, since the hooks that use
    them outlive an unloaded library (and nothing counts them as leaked). */
struct Hooks
{
    sem_t exiting;        // posted by the exiting thread
    pthread_mutex_t gate; // held by the watch until its work is done; the exiting thread passes through it
};

using CFunction = void (*) (void*);

template <typename Function>
CFunction asCFunction (Function* function)
{
    // Each takes one pointer; the C library's caller ignores what they return.
    return reinterpret_cast<CFunction> (reinterpret_cast<void (*)()> (function));
}

Hooks* makeHooks()
{
    void* pages = mmap (nullptr, sizeof (Hooks), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED)
        return nullptr;
    auto* hooks = new (pages) Hooks();
    if (sem_init (&hooks->exiting, 0, 0) != 0 || pthread_mutex_init (&hooks->gate, nullptr) != 0)
        return nullptr;
    return hooks;
}

/** Registers post, then pass the gate (lock and unlock), with `registerOne`: the last registered runs first.
    Only functions of the C library, so the library stays free to be unloaded. A lock, unlike a semaphore's
    wait, is not cut short by a signal. */
template <typename Register>
bool registerHooks (Hooks& hooks, Register&& registerOne)
{
    // The module named as the owner is the C library's (a function of it stands for it).
    return registerOne (asCFunction (&pthread_mutex_unlock), &hooks.gate, reinterpret_cast<void*> (&pthread_mutex_unlock)) == 0
           && registerOne (asCFunction (&pthread_mutex_lock), &hooks.gate, reinterpret_cast<void*> (&pthread_mutex_lock)) == 0
           && registerOne (asCFunction (&sem_post), &hooks.exiting, reinterpret_cast<void*> (&sem_post)) == 0;
}

bool registerOnThisThread (Hooks& hooks)
{
    return registerHooks (hooks, [] (CFunction f, void* object, void* owner) { return __cxa_thread_atexit_impl (f, object, owner); });
}

using AtExitRegistration = int (*) (CFunction, void*, void*);

/** The C library's own registration of an exit handler. A sanitizer's runtime puts its own in front, which
    keeps the handlers of no module in a list of its own (ThreadSanitizer's called one with another's object
    at the exit of a host that had loaded and unloaded the library): the C library's keeps each with its own. */
AtExitRegistration theCLibrarysAtExit()
{
    static const AtExitRegistration registration = [] {
        if (void* cLibrary = dlopen ("libc.so.6", RTLD_NOW | RTLD_NOLOAD))
            if (void* found = dlsym (cLibrary, "__cxa_atexit"))
                return reinterpret_cast<AtExitRegistration> (found);
        return static_cast<AtExitRegistration> (&__cxa_atexit);
    }();
    return registration;
}

bool registerAtExit (Hooks& hooks)
{
    return registerHooks (hooks, [] (CFunction f, void* object, void*) { return theCLibrarysAtExit() (f, object, nullptr); });
}

void drain (sem_t& semaphore)
{
    while (sem_trywait (&semaphore) == 0)
    {
    }
}

// Outside the watch, trivially destroyed: asked for during the process's exit, after the watch's statics
// may be gone, and by host calls from any thread.
std::atomic<bool> processExiting { false };
std::atomic<bool> forkedChild { false };
std::atomic<int> hostCallsUnderWay { 0 };

struct Watch
{
    std::mutex lock;
    Hooks* hooks = nullptr;
    bool hookedMainThread = false;
    std::thread thread;
    std::atomic<bool> stopping { false };
};

Watch& theWatch()
{
    // Never destroyed: the exit's own work and a forked child's exit must find it whole.
    alignas (Watch) static unsigned char storage[sizeof (Watch)];
    static Watch* const instance = new (storage) Watch();
    return *instance;
}

void inForkedChild()
{
    // The child has none of the parent's threads: no watch answers its exit, and none of ours is to be
    // joined or waited for there. The gate's holder is not in the child, so the gate is made anew, open.
    forkedChild = true;
    processExiting = true;
    if (Hooks* hooks = theWatch().hooks)
        pthread_mutex_init (&hooks->gate, nullptr);
}

void watchUntilExit (Watch& watch, Hooks& hooks, const std::function<void()>& work, std::promise<bool>& holding)
{
    pthread_mutex_lock (&hooks.gate);
    holding.set_value (true);

    while (sem_wait (&hooks.exiting) != 0 && errno == EINTR)
    {
    }
    if (! watch.stopping)
    {
        processExiting = true;
        try
        {
            work();
        }
        catch (...)
        {
        }
    }
    pthread_mutex_unlock (&hooks.gate);
}

/** The threads to stop at the exit. Never destroyed: owners register and go while the statics are destroyed.
    Nothing of it is on the heap, so an unloaded library leaves nothing behind. */
struct Registry
{
    std::mutex lock;
    std::condition_variable changed;
    StopAtExit* first = nullptr;
    StopAtExit* busy = nullptr; // the one being asked or waited for, outside the lock
    int passes = 0;
};

Registry& registry()
{
    alignas (Registry) static unsigned char storage[sizeof (Registry)];
    static Registry* const instance = new (storage) Registry();
    return *instance;
}

int msUntil (std::chrono::steady_clock::time_point end)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (end - std::chrono::steady_clock::now()).count();
    return (int) std::clamp<long long> (left, 0, 1 << 30);
}
} // namespace

/** Runs `use` on each registered entry once, outside the lock (asking may take a lock its thread holds while
    it registers another); its owner waits in its destructor while it is used. */
template <typename Use>
void withEachRegistered (Use&& use)
{
    auto& r = registry();
    int pass = 0;
    {
        const std::lock_guard<std::mutex> guard (r.lock);
        pass = ++r.passes;
    }
    for (;;)
    {
        StopAtExit* entry = nullptr;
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
        use (*entry);
        {
            const std::lock_guard<std::mutex> guard (r.lock);
            r.busy = nullptr;
        }
        r.changed.notify_all();
    }
}

StopAtExit::StopAtExit (std::function<void()> askFn, std::function<bool (int)> hasEndedFn)
    : ask (std::move (askFn)), hasEnded (std::move (hasEndedFn))
{
    auto& r = registry();
    const std::lock_guard<std::mutex> guard (r.lock);
    next = r.first;
    if (next != nullptr)
        next->previous = this;
    r.first = this;
}

StopAtExit::StopAtExit (juce::Thread& thread, std::function<void()> wake)
    : StopAtExit (
        [&thread, wake = std::move (wake)] {
            thread.signalThreadShouldExit();
            thread.notify();
            if (wake)
                wake();
        },
        [&thread] (int timeoutMs) { return thread.waitForThreadToExit (timeoutMs); })
{
}

StopAtExit::~StopAtExit()
{
    auto& r = registry();
    const auto unlink = [&] {
        if (previous != nullptr)
            previous->next = next;
        else
            r.first = next;
        if (next != nullptr)
            next->previous = previous;
    };
    if (forkedChild) // alone in the child, and the list's lock may have stayed with a thread of the parent's
    {
        unlink();
        return;
    }
    std::unique_lock<std::mutex> guard (r.lock);
    r.changed.wait (guard, [&] { return r.busy != this; });
    unlink();
}

void askRegisteredThreads()
{
    withEachRegistered ([] (StopAtExit& e) { e.ask(); });
}

bool waitForRegisteredThreads (int budgetMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (std::max (0, budgetMs));
    bool allEnded = true;
    withEachRegistered ([&] (StopAtExit& e) {
        e.ask(); // again: a thread started after the first asking reset its flag
        allEnded = e.hasEnded (msUntil (end)) && allEnded;
    });
    return allEnded;
}

HostCall::HostCall() noexcept
{
    hostCallsUnderWay.fetch_add (1);
    if (processExiting.load())
        hostCallsUnderWay.fetch_sub (1);
    else
        admitted = true;
}

HostCall::~HostCall()
{
    if (admitted)
        hostCallsUnderWay.fetch_sub (1);
}

bool waitForHostCalls (int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (std::max (0, timeoutMs));
    while (hostCallsUnderWay.load() > 0)
    {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    return true;
}

bool watch (std::function<void()> work)
{
    Watch& w = theWatch();
    const std::lock_guard<std::mutex> guard (w.lock);
    if (processExiting)
        return false;
    if (w.thread.joinable())
        return true;

    if (w.hooks == nullptr)
    {
        w.hooks = makeHooks();
        if (w.hooks == nullptr)
            return false;
        static const bool forkHandled = pthread_atfork (nullptr, nullptr, &inForkedChild) == 0;
        juce::ignoreUnused (forkHandled);
        if (! registerAtExit (*w.hooks))
            return false;
    }
    // The thread that returns from main exits before any exit handler runs: hooked first of all.
    if (! w.hookedMainThread && gettid() == getpid())
        w.hookedMainThread = registerOnThisThread (*w.hooks);

    // A watch stopped before left its posts behind.
    drain (w.hooks->exiting);
    try
    {
        std::promise<bool> holding;
        auto isHolding = holding.get_future();
        w.thread = std::thread ([&w, &holding, hooks = w.hooks, work = std::move (work)] { watchUntilExit (w, *hooks, work, holding); });
        return isHolding.get();
    }
    catch (...)
    {
        return false;
    }
}

void rearm()
{
    Watch& w = theWatch();
    const std::lock_guard<std::mutex> guard (w.lock);
    if (w.hooks != nullptr && w.thread.joinable() && ! processExiting)
        registerAtExit (*w.hooks);
}

void stop()
{
    Watch& w = theWatch();
    const std::lock_guard<std::mutex> guard (w.lock);
    if (forkedChild || ! w.thread.joinable())
        return;
    w.stopping = true;
    sem_post (&w.hooks->exiting); // wakes the watch, which opens the gate: an exit from now on passes it
    w.thread.join();
    w.stopping = false;
}

bool isProcessExiting() noexcept
{
    return processExiting;
}
} // namespace vexley::exitwatch
