#include "foundation/ExitWatch.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>

#include <semaphore.h>
#include <sys/mman.h>
#include <unistd.h>

// glibc's registration of a thread-exit function: the calling thread runs `function (object)` when it ends,
// and, for the main thread, first thing in exit(). `owner` names the module that holds the function.
extern "C" int __cxa_thread_atexit_impl (void (*function) (void*), void* object, void* owner);

namespace vexley::exitwatch
{
namespace
{
/** The two signals between the exiting thread and the watch. Registered on the main thread once per load
    of the library and never freed: the registration outlives an unloaded library (pages of their own, not
    the heap, so nothing counts them as leaked). */
struct Signals
{
    sem_t exiting;  // posted by the exiting thread
    sem_t finished; // waited for by the exiting thread
};

using ThreadExitFunction = void (*) (void*);

template <typename Function>
ThreadExitFunction asThreadExitFunction (Function* function)
{
    // Both take one pointer; the C library's caller ignores what they return.
    return reinterpret_cast<ThreadExitFunction> (reinterpret_cast<void (*)()> (function));
}

Signals* registerOnThisThread()
{
    void* pages = mmap (nullptr, sizeof (Signals), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED)
        return nullptr;
    auto* signals = new (pages) Signals();
    if (sem_init (&signals->exiting, 0, 0) != 0 || sem_init (&signals->finished, 0, 0) != 0)
        return nullptr;

    // The last registered runs first: the exiting thread posts, then waits. Both functions are the C library's,
    // so the library stays free to be unloaded.
    if (__cxa_thread_atexit_impl (asThreadExitFunction (&sem_wait), &signals->finished, reinterpret_cast<void*> (&sem_wait)) != 0)
        return nullptr;
    if (__cxa_thread_atexit_impl (asThreadExitFunction (&sem_post), &signals->exiting, reinterpret_cast<void*> (&sem_post)) != 0)
    {
        sem_post (&signals->finished); // the wait registered above must not block the exit
        return nullptr;
    }
    return signals;
}

void drain (sem_t& semaphore)
{
    while (sem_trywait (&semaphore) == 0)
    {
    }
}

// Outside the watch: asked for during the process's exit, after the watch may be gone.
std::atomic<bool> processExiting { false };

struct Watch
{
    std::mutex lock;
    Signals* signals = nullptr;
    std::thread thread;
    std::atomic<bool> stopping { false };

    ~Watch()
    {
        // The library is unloaded, or the process ends on another thread than the watched one.
        stopWatching();
    }

    void stopWatching()
    {
        const std::lock_guard<std::mutex> guard (lock);
        if (! thread.joinable())
            return;
        stopping = true;
        sem_post (&signals->finished); // an exit from now on does not wait for a watch that is gone
        sem_post (&signals->exiting);  // wakes the watch
        thread.join();
        stopping = false;
    }
};

Watch& theWatch()
{
    static Watch watch;
    return watch;
}

void watchUntilExit (Watch& watch, Signals& signals, const std::function<void()>& work)
{
    while (sem_wait (&signals.exiting) != 0 && errno == EINTR)
    {
    }
    if (watch.stopping)
        return;

    processExiting = true;
    try
    {
        work();
    }
    catch (...)
    {
    }
    sem_post (&signals.finished);
}
/** The threads to stop at the exit. Never destroyed: owners register and go while the statics are destroyed.
    Nothing of it is on the heap, so an unloaded library leaves nothing behind. */
struct Registry
{
    std::mutex lock;
    std::condition_variable changed;
    StopAtExit* first = nullptr;
    StopAtExit* busy = nullptr; // the one being asked or waited for, outside the lock
};

Registry& registry()
{
    alignas (Registry) static unsigned char storage[sizeof (Registry)];
    static Registry* const instance = new (storage) Registry();
    return *instance;
}
} // namespace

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
    std::unique_lock<std::mutex> guard (r.lock);
    r.changed.wait (guard, [&] { return r.busy != this; });
    if (previous != nullptr)
        previous->next = next;
    else
        r.first = next;
    if (next != nullptr)
        next->previous = previous;
}

void stopRegisteredThreads (int budgetMs)
{
    auto& r = registry();
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (std::max (0, budgetMs));

    // Each entry is used outside the lock (asking may take a lock its thread holds while it registers
    // another), and its owner waits in its destructor while it is.
    const auto withEach = [&r] (int pass, auto&& use) {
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
    };

    withEach (1, [] (StopAtExit& e) {
        e.asked = true;
        e.ask();
    });
    withEach (2, [&end] (StopAtExit& e) {
        if (! e.asked) // registered after the asking: its owner began after the exit did
            return;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (end - std::chrono::steady_clock::now()).count();
        e.hasEnded ((int) std::max<long long> (0, left));
    });
}

bool watchFromMainThread (std::function<void()> work)
{
    if (gettid() != getpid())
        return false;

    Watch& watch = theWatch();
    const std::lock_guard<std::mutex> guard (watch.lock);
    if (processExiting)
        return false;
    if (watch.thread.joinable())
        return true;

    if (watch.signals == nullptr)
        watch.signals = registerOnThisThread();
    if (watch.signals == nullptr)
        return false;

    // A watch stopped before left its signals posted.
    drain (watch.signals->exiting);
    drain (watch.signals->finished);
    try
    {
        watch.thread = std::thread ([&watch, signals = watch.signals, work = std::move (work)] { watchUntilExit (watch, *signals, work); });
    }
    catch (...)
    {
        sem_post (&watch.signals->finished);
        return false;
    }
    return true;
}

void stop()
{
    theWatch().stopWatching();
}

bool isProcessExiting() noexcept
{
    return processExiting;
}
} // namespace vexley::exitwatch
