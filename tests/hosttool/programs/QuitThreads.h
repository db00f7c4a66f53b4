#pragma once

// The quit host's view of the process's threads: the host's own, those that called exit, and the others (the
// bundle's) as the system shows them. What the host's last exit handler uses is read without the heap or a
// lock: that handler may run in a signal handler that interrupted anything.

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include <sys/types.h>

namespace vexley::quithost
{
/** Thread ids. Lock-free; any thread, signal handlers too. */
struct TidList
{
    static constexpr int capacity = 1024;
    std::atomic<pid_t> tids[capacity] {};
    std::atomic<int> count { 0 };

    void add (pid_t tid) noexcept
    {
        const int i = count.fetch_add (1);
        if (i < capacity)
            tids[i] = tid;
    }

    bool holds (pid_t tid) const noexcept
    {
        const int n = std::min (count.load(), capacity);
        for (int i = 0; i < n; ++i)
            if (tids[i].load() == tid)
                return true;
        return false;
    }
};

extern TidList hostThreads; // the host's own threads; every other thread is the bundle's (or the system's)
extern TidList exitCallers; // threads that called exit: each may wait in it for good

pid_t currentTid() noexcept;

/** Counts the calling thread as the host's own. */
void countAsHostThread();

/** A thread of the host's own. Returns once the thread has counted itself: a search for the bundle's threads that
    comes after never takes it for one of them. */
template <typename Function>
std::thread hostThread (Function&& function)
{
    auto counted = std::make_shared<std::atomic<bool>> (false);
    std::thread thread ([counted, function = std::forward<Function> (function)]() mutable {
        countAsHostThread();
        counted->store (true);
        function();
    });
    while (! counted->load())
        std::this_thread::yield();
    return thread;
}

/** Notes the program's own name, which the system gives a thread that never named itself. At the start. */
void noteTheProgramsName();

/** One thread as /proc shows it. */
struct Task
{
    pid_t tid = 0;
    char name[16] = {};
    long syscallNumber = -2; // what it waits in (-1: running; -2: unknown)
    bool running = false;    // false once it is in the system's last steps of its end (or a zombie)
    unsigned long cpuTicks = 0;
};

/** Reads what /proc says of one thread; false when it has gone. No heap, no lock. */
bool readTask (pid_t tid, Task& task);

/** The process's running threads, up to `capacity`; how many. No heap, no lock. */
int runningTasks (Task* tasks, int capacity);

/** A running thread of the bundle's: not the host's, not one that called exit, not the calling one. */
bool isOurs (const Task& task) noexcept;

/** A thread that never named itself (its name is the program's). */
bool isUnnamed (const Task& task) noexcept;

/** The plug-in's message thread: a thread of ours that never named itself, waiting in its loop's poll. */
bool isTheMessageThread (const Task& task) noexcept;

/** The threads of ours that never named themselves, by id. */
std::set<pid_t> unnamedThreadsOfOurs();

/** A kind of thread of ours to look for: "message", "loader" or "searcher" (a thread that never named itself
    and came after `before` was taken: those names are longer than the system keeps, so they are found by
    the work that starts them), or a name as the system shows it. */
struct KindSearch
{
    std::string kind;
    std::set<pid_t> before;
};

/** A running thread of ours of the kind, or 0. */
pid_t findThreadOfOurs (const KindSearch& search);

/** Whether `signal`, directed at the thread, waits there: held by it and not yet taken. */
bool signalWaitsOn (pid_t tid, int signal);

/** Whether `signal`, directed at the process, waits for a thread that takes it. */
bool signalWaitsForTheProcess (int signal);

/** Whether the thread waits on a condition (a futex's wait with a bit set, as the C library's condition
    variables wait; a mutex waits without): a cancellation point. */
bool waitsOnACondition (pid_t tid);

/** Whether the thread waits in a poll for what wakes it (a message loop between messages): it holds no lock. */
bool waitsInAPoll (pid_t tid);

/** How many bytes the thread has read from files and the like; -1 when it has gone. */
long long bytesRead (pid_t tid);

/** Holds one thread of this process still for a while, from a child process, as a debugger does (or a machine
    too busy to run it). `held` says whether it could. */
struct ThreadHeldStill
{
    ThreadHeldStill (pid_t thread, int milliseconds);
    ~ThreadHeldStill();

    /** Lets the thread go on now. */
    void release();

    ThreadHeldStill (const ThreadHeldStill&) = delete;
    ThreadHeldStill& operator= (const ThreadHeldStill&) = delete;

    pid_t child = -1;
    bool held = false;
};

/** Waits for `condition` (polled), up to a limit that only a plug-in that never gets there reaches: a sanitizer
    build took 8-12 s to draw its editor beside eight others and eight busy cores, and more than 30 s when three
    test runs shared the machine. */
bool waitFor (const std::function<bool()>& condition, int seconds = 240);
} // namespace vexley::quithost
