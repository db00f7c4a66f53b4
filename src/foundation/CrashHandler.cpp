#include "foundation/CrashHandler.h"

#include "foundation/ExitWatch.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

// How the log is written inside the signal handler: backtrace_symbols_fd (async-signal-safe, unlike
// backtrace_symbols) renders the frames into an unlinked scratch file opened at install time; the handler
// then reads that text back in small stack buffers and copies it into the log with read/write, dropping
// the white space around it, turning each bare "\n" into "\r\n" and putting back the space before the
// address that glibc's fd variant leaves out (so the lines read as backtrace_symbols renders them).
// A scratch file rather than a pipe, because a pipe blocks once a few long C++ symbols fill it.
// No malloc, no lock, no buffered stream.
//
// The framework's own crash hook (juce::SystemStats::setApplicationCrashHandler) is not used: it replaces
// the host's handlers without keeping them and ends the process with SIGKILL, so neither the host's crash
// reporter nor a core dump would ever see the crash. This hook passes the signal on instead.

namespace vexley::crash
{
namespace
{
constexpr int handledSignals[] = { SIGFPE, SIGILL, SIGSEGV, SIGBUS, SIGABRT, SIGSYS };
constexpr int numHandledSignals = (int) std::size (handledSignals);

// Where a crash writes, fixed at install. Kept while the hooks may run (a crashing thread may read it at any
// moment); freed only when the library unloads, after the hooks are gone.
struct LogTarget
{
    std::string path;
    std::vector<std::string> folders; // the log's ancestors, outermost first, made when missing
};

std::mutex installLock; // install and uninstall only: the hook itself takes no lock
std::vector<std::unique_ptr<LogTarget>>* allTargets = new std::vector<std::unique_ptr<LogTarget>>();
std::atomic<const LogTarget*> logTarget { nullptr };
std::atomic<int> scratchFd { -1 }; // made once, open for the life of the process
std::atomic<bool> active { false };
struct sigaction previousActions[numHandledSignals];
bool hooked[numHandledSignals] {};

std::atomic<bool> scratchBusy { false };  // one user of the scratch file at a time
std::atomic<bool> crashWriting { false }; // a thread is writing the log for its crash

static_assert (std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free
                   && std::atomic<const LogTarget*>::is_always_lock_free,
               "the signal hook relies on lock-free atomics");

int indexOfSignal (int signalNumber) noexcept
{
    for (int i = 0; i < numHandledSignals; ++i)
        if (handledSignals[i] == signalNumber)
            return i;
    return -1;
}

bool isSpace (char c) noexcept { return c == ' ' || (c >= '\t' && c <= '\r'); }

ssize_t readSome (int fd, char* buffer, size_t size) noexcept
{
    for (;;)
    {
        const auto got = ::read (fd, buffer, size);
        if (got >= 0 || errno != EINTR)
            return got;
    }
}

bool writeAll (int fd, const char* data, size_t size) noexcept
{
    while (size > 0)
    {
        const auto done = ::write (fd, data, size);
        if (done < 0)
        {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += done;
        size -= (size_t) done;
    }
    return true;
}

// Small buffers: the hook may run on a host's small alternate signal stack.
constexpr size_t chunkSize = 512;

bool writeLogThroughScratch (const LogTarget& target, int scratch, void* const* frames, int numFrames) noexcept
{
    if (::ftruncate (scratch, 0) != 0 || ::lseek (scratch, 0, SEEK_SET) != 0)
        return false;

    ::backtrace_symbols_fd (frames, numFrames, scratch);

    const off_t size = ::lseek (scratch, 0, SEEK_CUR);
    if (size <= 0 || ::lseek (scratch, 0, SEEK_SET) != 0)
        return false;

    char chunk[chunkSize];
    off_t first = -1, last = -1;

    for (off_t pos = 0; pos < size;)
    {
        const auto got = readSome (scratch, chunk, (size_t) std::min<off_t> ((off_t) chunkSize, size - pos));
        if (got <= 0)
            return false;

        for (ssize_t i = 0; i < got; ++i)
        {
            if (! isSpace (chunk[i]))
            {
                if (first < 0)
                    first = pos + i;
                last = pos + i;
            }
        }
        pos += got;
    }

    if (first < 0)
        return false; // no text: an earlier log stays as it is

    for (const auto& folder : target.folders)
        ::mkdir (folder.c_str(), 0777); // an existing one fails harmlessly

    // Delete and create anew rather than truncate: never write through a link planted at the log's name.
    ::unlink (target.path.c_str());
    const int log = ::open (target.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (log < 0)
        return false;

    bool ok = ::lseek (scratch, first, SEEK_SET) == first;
    char converted[2 * chunkSize];
    char previous = 0;

    for (off_t pos = first; ok && pos <= last;)
    {
        const auto got = readSome (scratch, chunk, (size_t) std::min<off_t> ((off_t) chunkSize, last + 1 - pos));
        if (got <= 0)
        {
            ok = false;
            break;
        }

        size_t length = 0;
        for (ssize_t i = 0; i < got; ++i)
        {
            if (chunk[i] == '\n' && previous != '\r')
                converted[length++] = '\r';
#ifdef __GLIBC__
            if (chunk[i] == '[' && previous == ')')
                converted[length++] = ' '; // glibc's fd variant drops the space that backtrace_symbols puts here
#endif
            converted[length++] = chunk[i];
            previous = chunk[i];
        }

        ok = writeAll (log, converted, length);
        pos += got;
    }

    ::close (log);
    return ok;
}

// Hands the signal back to the handler that was there before, for good: the process is going down, and
// the host's crash reporter or the default action (a core dump) should see this crash as it happened.
void passOn (int signalNumber, const siginfo_t* info) noexcept
{
    const int index = indexOfSignal (signalNumber);
    if (index < 0)
        return;

    ::sigaction (signalNumber, &previousActions[index], nullptr);

    // A fault runs its instruction again when the hook returns and so reaches the previous handler; a
    // signal that was sent (kill, raise, abort) must be sent again. It stays pending while the hook runs.
    if (info == nullptr || info->si_code <= 0)
        ::raise (signalNumber);
}

void crashHook (int signalNumber, siginfo_t* info, void*)
{
    const int savedErrno = errno;

    if (active.load())
    {
        bool expected = false;
        if (crashWriting.compare_exchange_strong (expected, true))
        {
            myCrashHandlerFunction (nullptr);
            crashWriting.store (false);
        }
        else
        {
            // Another thread is writing its log: give it up to five seconds before this one ends the process.
            for (int i = 0; i < 500 && crashWriting.load(); ++i)
            {
                const timespec pause { 0, 10'000'000 };
                ::nanosleep (&pause, nullptr);
            }
        }
    }

    passOn (signalNumber, info);
    errno = savedErrno;
}

bool isOurHook (const struct sigaction& action) noexcept
{
    return (action.sa_flags & SA_SIGINFO) != 0 && action.sa_sigaction == &crashHook;
}

int makeScratchFile()
{
    const char* tmp = std::getenv ("TMPDIR");

    for (const char* folder : { tmp, "/tmp" })
    {
        if (folder == nullptr || *folder == 0)
            continue;

        std::string pattern = std::string (folder) + "/vexley-crash-XXXXXX";
        const int fd = ::mkstemp (pattern.data());
        if (fd < 0)
            continue;

        ::unlink (pattern.c_str()); // nothing is left behind, whatever becomes of the process
        ::fcntl (fd, F_SETFD, FD_CLOEXEC);
        return fd;
    }
    return -1;
}

// The first backtrace() loads the unwinder (dlopen, malloc): that must never happen inside a crash.
void warmUp (int scratch)
{
    void* frames[4];
    const int count = ::backtrace (frames, 4);

    bool expected = false;
    if (scratchBusy.compare_exchange_strong (expected, true))
    {
        ::backtrace_symbols_fd (frames, count, scratch);
        [[maybe_unused]] const int truncated = ::ftruncate (scratch, 0);
        ::lseek (scratch, 0, SEEK_SET);
        scratchBusy.store (false);
    }
}

std::vector<std::string> foldersAbove (const juce::File& file)
{
    std::vector<std::string> folders;
    for (auto folder = file.getParentDirectory(); ! folder.isRoot(); folder = folder.getParentDirectory())
        folders.insert (folders.begin(), folder.getFullPathName().toStdString());
    return folders;
}
} // namespace

bool install (const juce::File& crashLogFile)
{
    if (crashLogFile == juce::File())
        return false;

    const std::lock_guard<std::mutex> lock (installLock);

    if (allTargets == nullptr) // the library is being unloaded
        return false;

    if (scratchFd.load() < 0)
    {
        const int fd = makeScratchFile();
        if (fd < 0)
            return false;
        scratchFd.store (fd);
    }

    warmUp (scratchFd.load());

    const auto path = crashLogFile.getFullPathName().toStdString();
    if (const auto* current = logTarget.load(); current == nullptr || current->path != path)
    {
        allTargets->push_back (std::make_unique<LogTarget> (LogTarget { path, foldersAbove (crashLogFile) }));
        logTarget.store (allTargets->back().get());
    }

    for (int i = 0; i < numHandledSignals; ++i)
    {
        if (hooked[i])
            continue;

        // Read the old action first, so that it is in place before the hook can run.
        if (::sigaction (handledSignals[i], nullptr, &previousActions[i]) != 0)
            continue;

        struct sigaction hook
        {
        };
        hook.sa_sigaction = &crashHook;
        hook.sa_flags = SA_SIGINFO | SA_ONSTACK; // no SA_RESTART: the signals interrupt system calls
        sigemptyset (&hook.sa_mask);
        for (const int other : handledSignals)
            sigaddset (&hook.sa_mask, other); // a second fault inside the hook ends the process at once

        hooked[i] = ::sigaction (handledSignals[i], &hook, nullptr) == 0;
    }

    active.store (true);
    return true;
}

namespace
{
void takeTheHooksOut (bool mayStayLoaded)
{
    const std::lock_guard<std::mutex> lock (installLock);
    active.store (false);

    bool chained = false;
    for (int i = 0; i < numHandledSignals; ++i)
    {
        if (! hooked[i])
            continue;

        // Whoever hooked the signal after us may pass it on to us: then stay in place, only quiet, and keep
        // the code where that handler will look for it.
        struct sigaction current
        {
        };
        if (::sigaction (handledSignals[i], nullptr, &current) == 0 && isOurHook (current))
            hooked[i] = ::sigaction (handledSignals[i], &previousActions[i], nullptr) != 0;
        else
            chained = true;
    }
    if (chained && mayStayLoaded)
        exitwatch::stayLoaded(); // for a hook that someone else's handler passes signals on to
}
} // namespace

void uninstall()
{
    takeTheHooksOut (true);
}

bool isInstalled()
{
    return active.load();
}

namespace
{
// When the plug-in's library is unloaded, the hooks must not be left pointing into unmapped code.
struct UninstallAtUnload
{
    ~UninstallAtUnload()
    {
        // Too late to stay loaded: the loader has decided already (the host's shut-down call did, in time).
        takeTheHooksOut (false);

        const std::lock_guard<std::mutex> lock (installLock);
        logTarget.store (nullptr);

        // A crash already inside the hook keeps what it reads; otherwise nothing can reach it any more.
        if (crashWriting.load())
            return;

        delete allTargets;
        allTargets = nullptr;
        if (const int fd = scratchFd.exchange (-1); fd >= 0)
            ::close (fd);
    }
} uninstallAtUnload;
} // namespace

juce::File installedLogFile()
{
    const auto* target = logTarget.load();
    return target != nullptr ? juce::File (juce::String::fromUTF8 (target->path.c_str())) : juce::File();
}

bool writeLog (void* const* frames, int numFrames) noexcept
{
    const auto* target = logTarget.load();
    const int scratch = scratchFd.load();

    if (frames == nullptr || numFrames <= 0 || target == nullptr || scratch < 0)
        return false;

    bool expected = false;
    if (! scratchBusy.compare_exchange_strong (expected, true))
        return false;

    const bool written = writeLogThroughScratch (*target, scratch, frames, std::min (numFrames, maxFrames));
    scratchBusy.store (false);
    return written;
}
} // namespace vexley::crash

namespace vexley
{
void myCrashHandlerFunction (void*)
{
    void* frames[crash::maxFrames];
    const int count = ::backtrace (frames, crash::maxFrames);
    crash::writeLog (frames, count);
}
} // namespace vexley
