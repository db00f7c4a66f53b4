/*
 * Reads the process's own threads from /proc to tell the host's from the plug-in's, find one by
 * name or by its work, see what it waits on, and hold it still through ptrace. The sorting rests
 * on shared state to be filled beforehand: hostThreads, exitCallers and the program's name.
 * readTask takes a snapshot of one thread, runningTasks gathers them, and the searches filter the
 * result. A snapshot is old as soon as it is taken, so a thread found may already have moved on.
 */
#include "QuitThreads.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include <fcntl.h>
#include <linux/futex.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vexley::quithost
{
TidList hostThreads;
TidList exitCallers;

namespace
{
char ownThreadName[16] = {}; // what the system calls a thread that never named itself
} // namespace

pid_t currentTid() noexcept { return (pid_t) syscall (SYS_gettid); }

// Registers the calling thread, so each host thread has to make this call itself; isOurs takes an
// unregistered one for the plug-in's.
void countAsHostThread() { hostThreads.add (currentTid()); }

// Must run before isUnnamed is asked. A new thread inherits its creator's name, so one still
// bearing the program's name never chose its own.
void noteTheProgramsName()
{
    std::ifstream comm ("/proc/self/comm");
    std::string name;
    std::getline (comm, name);
    std::snprintf (ownThreadName, sizeof (ownThreadName), "%s", name.c_str());
}

namespace
{
/** The mask a line "<field>:\t<hex>" of a status file in /proc gives, or 0. */
unsigned long long signalMask (const std::string& statusPath, const std::string& field)
{
    // A file that cannot be opened yields no lines and so 0, the same as no signal set. strtoull
    // skips the tab after the colon.
    std::ifstream status (statusPath);
    for (std::string line; std::getline (status, line);)
        if (line.rfind (field + ":", 0) == 0)
            return std::strtoull (line.c_str() + field.size() + 1, nullptr, 16);
    return 0;
}

// Signal numbers start at 1 and mask bits at 0: SIGTERM, 15, gives 1 << 14 = 0x4000.
unsigned long long bitOf (int signal) { return 1ull << (signal - 1); }
} // namespace

// True when the signal was sent to this very thread and its mask holds it back. Signals sent to
// the process as a whole are counted in ShdPnd instead, which signalWaitsForTheProcess reads.
bool signalWaitsOn (pid_t tid, int signal)
{
    const std::string status = "/proc/self/task/" + std::to_string (tid) + "/status";
    return (signalMask (status, "SigBlk") & bitOf (signal)) != 0 && (signalMask (status, "SigPnd") & bitOf (signal)) != 0;
}

bool signalWaitsForTheProcess (int signal) { return (signalMask ("/proc/self/status", "ShdPnd") & bitOf (signal)) != 0; }

// False when the thread has ended or its line cannot be parsed; callers then leave it out.
bool readTask (pid_t tid, Task& task)
{
    char path[64];
    std::snprintf (path, sizeof (path), "/proc/self/task/%d/stat", (int) tid);
    const int fd = open (path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char text[1024];
    const ssize_t n = read (fd, text, sizeof (text) - 1);
    close (fd);
    if (n <= 0)
        return false;
    text[n] = 0;
    // "tid (name) state ppid pgrp session tty tpgid flags ...": the name may hold spaces and parentheses.
    const char* nameStart = std::strchr (text, '(');
    // The last parenthesis, because in "7 (a) b) S 1" the name is "a) b" and the first one would
    // cut it short.
    const char* nameEnd = std::strrchr (text, ')');
    if (nameStart == nullptr || nameEnd == nullptr || nameEnd < nameStart || nameEnd[1] == 0)
        return false;
    task.tid = tid;
    const size_t length = std::min<size_t> ((size_t) (nameEnd - nameStart - 1), sizeof (task.name) - 1);
    std::memcpy (task.name, nameStart + 1, length);
    task.name[length] = 0;
    const char state = nameEnd[2];
    // Numbers after the state letter: index 0 is ppid, 5 the flags, 10 and 11 the user and system
    // time in ticks. Twelve is just enough to reach them.
    unsigned long fields[12] = {};
    const char* at = nameEnd + 3;
    for (auto& field : fields)
    {
        while (*at == ' ')
            ++at;
        field = std::strtoul (at, const_cast<char**> (&at), 10);
    }
    constexpr unsigned long exitingFlag = 0x4; // the kernel's PF_EXITING: the thread's own code has ended
    task.running = state != 'Z' && state != 'X' && state != 'x' && (fields[5] & exitingFlag) == 0;
    task.cpuTicks = fields[10] + fields[11];

    std::snprintf (path, sizeof (path), "/proc/self/task/%d/syscall", (int) tid);
    // Failing here does not fail the snapshot: syscallNumber then stays as the caller passed it. A
    // thread on the processor reads "running" and gets -1.
    const int sfd = open (path, O_RDONLY | O_CLOEXEC);
    if (sfd >= 0)
    {
        char call[64] = {};
        if (read (sfd, call, sizeof (call) - 1) > 0)
            task.syscallNumber = std::strncmp (call, "running", 7) == 0 ? -1 : std::strtol (call, nullptr, 10);
        close (sfd);
    }
    return true;
}

// Fills tasks with at most capacity live threads and returns how many. A thread that ends between
// the listing and readTask drops out.
int runningTasks (Task* tasks, int capacity)
{
    const int fd = open ("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    int count = 0;
    alignas (8) char entries[8192];
    for (;;)
    {
        const long n = syscall (SYS_getdents64, fd, entries, sizeof (entries));
        if (n <= 0)
            break;
        for (long at = 0; at < n;)
        {
            // The layout the kernel writes for getdents64. Entries vary in size: name runs on past
            // its one declared character, and length leads to the next entry.
            struct Entry
            {
                uint64_t inode;
                int64_t offset;
                unsigned short length;
                unsigned char type;
                char name[1];
            };
            const auto* entry = reinterpret_cast<const Entry*> (entries + at);
            at += entry->length;
            // The digit test drops "." and "..". The position has already moved on, so continue
            // cannot meet the same entry again.
            if (entry->name[0] < '0' || entry->name[0] > '9' || count >= capacity)
                continue;
            Task task;
            if (readTask ((pid_t) std::atoi (entry->name), task) && task.running)
                tasks[count++] = task;
        }
    }
    close (fd);
    return count;
}

bool isOurs (const Task& task) noexcept
{
    return ! hostThreads.holds (task.tid) && ! exitCallers.holds (task.tid) && task.tid != currentTid();
}

bool isUnnamed (const Task& task) noexcept { return std::strcmp (task.name, ownThreadName) == 0; }

// Recognised only while blocked in poll; a moment of work hides it, so one miss does not prove it
// is absent.
bool isTheMessageThread (const Task& task) noexcept
{
    return isOurs (task) && isUnnamed (task) && (task.syscallNumber == SYS_poll || task.syscallNumber == SYS_ppoll);
}

// Taken before some work starts, such a set lets a later search tell new threads from old.
std::set<pid_t> unnamedThreadsOfOurs()
{
    std::vector<Task> tasks (512);
    std::set<pid_t> found;
    const int count = runningTasks (tasks.data(), (int) tasks.size());
    for (int i = 0; i < count; ++i)
        if (isOurs (tasks[i]) && isUnnamed (tasks[i]))
            found.insert (tasks[i].tid);
    return found;
}

// Returns 0 when nothing fits. "message" goes by the poll, "loader" and "searcher" by processor
// time among new unnamed threads, and other kinds by exact name.
pid_t findThreadOfOurs (const KindSearch& search)
{
    std::vector<Task> tasks (512);
    const int count = runningTasks (tasks.data(), (int) tasks.size());
    // For example "background-worker" is looked for as "background-work".
    const std::string shown = search.kind.substr (0, 15); // the system keeps fifteen characters of a name
    const bool byItsWork = search.kind == "loader" || search.kind == "searcher";
    pid_t found = 0;
    unsigned long mostTicks = 0;
    for (int i = 0; i < count; ++i)
    {
        const Task& t = tasks[i];
        if (! isOurs (t))
            continue;
        if (search.kind == "message" ? isTheMessageThread (t) : ! byItsWork && shown == t.name)
            return t.tid;
        // Of the threads the work started, the one that works: others of ours that never named themselves (a
        // service's) may have started meanwhile, and wait.
        if (byItsWork && isUnnamed (t) && search.before.count (t.tid) == 0 && ! isTheMessageThread (t) && (found == 0 || t.cpuTicks > mostTicks))
        {
            // With ticks 0, 40 and 12 the first is taken because nothing was found yet, the second
            // replaces it and the third does not.
            found = t.tid;
            mostTicks = t.cpuTicks;
        }
    }
    return found;
}

// rchar counts bytes returned by read calls, cached or not. -1 means no count could be had, which
// differs from a thread that has read 0.
long long bytesRead (pid_t tid)
{
    std::ifstream io ("/proc/self/task/" + std::to_string (tid) + "/io");
    for (std::string line; std::getline (io, line);)
        if (line.rfind ("rchar: ", 0) == 0)
            return std::atoll (line.c_str() + 7);
    return -1;
}

// A thread cannot trace another of its own process, so a forked child does it and reports through
// the pipe. The constructor returns once the stop is confirmed or has failed, and held says which.
ThreadHeldStill::ThreadHeldStill (pid_t thread, int milliseconds)
{
    int ready[2];
    if (pipe (ready) != 0)
        return;
    prctl (PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0); // where the system lets only a parent trace
    child = fork();
    if (child == 0)
    {
        // Only what is safe in the child of a process with threads. The hold ends with the thread that asked for
        // it (a host that ended meanwhile leaves no tracer behind).
        prctl (PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
        char ok = 0;
        if (ptrace (PTRACE_SEIZE, thread, nullptr, nullptr) == 0 && ptrace (PTRACE_INTERRUPT, thread, nullptr, nullptr) == 0)
        {
            // SEIZE attaches without stopping and INTERRUPT only asks for the stop; waitpid
            // returns when it has happened. __WALL makes it accept threads made by clone.
            int status = 0;
            ok = waitpid (thread, &status, __WALL) == thread ? 1 : 0;
        }
        // Reported before the sleep, or the constructor would block for the whole hold.
        [[maybe_unused]] const auto written = write (ready[1], &ok, 1);
        usleep ((useconds_t) milliseconds * 1000);
        // _exit skips the exit handlers and stdio buffers inherited from the host, which exit
        // would run and flush a second time.
        _exit (0); // the thread goes on when its tracer ends
    }
    // With the parent's own write end closed, a child that dies without reporting ends the read
    // instead of leaving it blocked.
    close (ready[1]);
    char ok = 0;
    held = child > 0 && read (ready[0], &ok, 1) == 1 && ok == 1;
    close (ready[0]);
}

// Waits out the rest of the hold and reaps the child; call release() first to end it early.
ThreadHeldStill::~ThreadHeldStill()
{
    if (child > 0)
        waitpid (child, nullptr, 0);
}

void ThreadHeldStill::release()
{
    if (child > 0)
    {
        kill (child, SIGKILL); // the thread goes on when its tracer ends
        waitpid (child, nullptr, 0);
    }
    // Keeps the destructor, or a second release(), from signalling or waiting for a pid already
    // reaped.
    child = -1;
}

bool waitsOnACondition (pid_t tid)
{
    std::ifstream syscallFile ("/proc/self/task/" + std::to_string (tid) + "/syscall");
    long number = -1;
    std::string address, operation;
    if (! (syscallFile >> number >> address >> operation) || number != SYS_futex)
        return false;
    // The second argument is the futex operation in hex: 0x189 without the private (0x80) and
    // realtime (0x100) flags is 9, FUTEX_WAIT_BITSET. glibc's condition variables wait with it,
    // while a plain mutex uses FUTEX_WAIT and is not counted.
    const long command = std::strtol (operation.c_str(), nullptr, 16) & ~(FUTEX_PRIVATE_FLAG | FUTEX_CLOCK_REALTIME);
    return command == FUTEX_WAIT_BITSET;
}

bool waitsInAPoll (pid_t tid)
{
    std::ifstream syscallFile ("/proc/self/task/" + std::to_string (tid) + "/syscall");
    long number = -1;
    // A running thread's file starts with a word, so no number can be read and the answer is
    // false.
    if (! (syscallFile >> number))
        return false;
    return number == SYS_poll || number == SYS_ppoll || number == SYS_epoll_wait || number == SYS_epoll_pwait
           || number == SYS_select || number == SYS_pselect6;
}

// The condition is tested before the clock, so even 0 seconds gives it one try. It runs on the
// calling thread, and a slow one can overrun the limit.
bool waitFor (const std::function<bool()>& condition, int seconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds (seconds);
    while (! condition())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
    return true;
}

} // namespace vexley::quithost
