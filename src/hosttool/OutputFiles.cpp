#include "hosttool/OutputFiles.h"

#include "foundation/LockErrors.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vexley::host
{
using namespace audiofile;
namespace
{
std::string quoted (const std::string& path) { return "'" + path + "'"; }

std::string folderOf (const std::string& path)
{
    const auto slash = path.find_last_of ('/');
    return slash == std::string::npos ? std::string (".") : slash == 0 ? std::string ("/")
                                                                       : path.substr (0, slash);
}

std::string nameOf (const std::string& path)
{
    const auto slash = path.find_last_of ('/');
    return slash == std::string::npos ? path : path.substr (slash + 1);
}

/** Whether another run holds the file's lock, or the name no longer names it. On a file system that keeps no
    locks (NFS without a lock service) a lock tells nothing: then `lockedWhenRefused`. */
bool isLockedOrGone (int descriptor, const std::string& path, bool lockedWhenRefused)
{
    return (::flock (descriptor, LOCK_EX | LOCK_NB) != 0 && (lockedWhenRefused || ! refusesLocks (errno))) || [&] {
        struct stat opened
        {
        }, named {};
        return ::fstat (descriptor, &opened) != 0 || ::lstat (path.c_str(), &named) != 0 || opened.st_dev != named.st_dev
               || opened.st_ino != named.st_ino;
    }();
}
} // namespace

std::string partialPathFor (const std::string& path)
{
    const auto slash = path.find_last_of ('/');
    const std::string folder = slash == std::string::npos ? std::string() : path.substr (0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr (slash + 1);
    const auto dot = name.find_last_of ('.');
    const std::string ext = dot == std::string::npos ? std::string() : name.substr (dot);
    return folder + "." + name + ".partial-" + std::to_string ((long) ::getpid()) + ext;
}

std::string keptPathFor (const std::string& path, int attempt)
{
    const auto slash = path.find_last_of ('/');
    const std::string folder = slash == std::string::npos ? std::string() : path.substr (0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr (slash + 1);
    const auto dot = name.find_last_of ('.');
    const std::string ext = dot == std::string::npos ? std::string() : name.substr (dot);
    return folder + "." + name + ".before-" + std::to_string ((long) ::getpid()) + (attempt > 0 ? "-" + std::to_string (attempt) : std::string())
           + ext;
}

/** The side files of `target` in `folder` that one of our runs names ".NAME.<tag>ID.EXT": each file's name and ID. */
std::vector<std::pair<std::string, std::string>> sideFilesOf (const std::string& folder, const std::string& target, const std::string& tag)
{
    const std::string name = nameOf (target);
    const auto dot = name.find_last_of ('.');
    const std::string prefix = "." + name + "." + tag, ext = dot == std::string::npos ? std::string() : name.substr (dot);
    std::vector<std::pair<std::string, std::string>> found;
    DIR* dir = ::opendir (folder.c_str());
    if (dir == nullptr)
        return found;
    while (const dirent* entry = ::readdir (dir))
    {
        const std::string candidate = entry->d_name;
        if (candidate.size() <= prefix.size() + ext.size() || candidate.compare (0, prefix.size(), prefix) != 0
            || candidate.compare (candidate.size() - ext.size(), ext.size(), ext) != 0)
            continue;
        found.emplace_back (candidate, candidate.substr (prefix.size(), candidate.size() - prefix.size() - ext.size()));
    }
    ::closedir (dir);
    return found;
}

std::vector<std::string> findKeptFilesOfEndedRuns (const std::string& folder, const std::string& target)
{
    std::vector<std::string> found;
    for (const auto& [candidate, id] : sideFilesOf (folder, target, "before-"))
    {
        const auto digits = id.substr (0, id.find ('-'));
        if (digits.empty() || digits.size() > 9 || digits.find_first_not_of ("0123456789") != std::string::npos)
            continue;
        // The run that made it is gone (it removes it as it ends): it was stopped between its outputs' moves.
        if (::kill ((pid_t) std::stol (digits), 0) != 0 && errno == ESRCH)
            found.push_back ((folder == "/" ? std::string() : folder) + "/" + candidate);
    }
    std::sort (found.begin(), found.end());
    return found;
}

namespace
{
// The partial files the signal handler removes: each path is written before its flag goes up and is left
// alone until the flag is down again, so the handler reads only whole paths.
struct PartialSlot
{
    std::atomic<bool> used { false };
    char path[PATH_MAX] {};
};
std::array<PartialSlot, 4> partialSlots;
static_assert (std::atomic<bool>::is_always_lock_free, "the signal handler reads the flags");

std::mutex moveHookMutex;
std::function<void (const std::string&)> moveHook;

void callMoveHook (const std::string& moved)
{
    std::function<void (const std::string&)> hook;
    {
        const std::lock_guard<std::mutex> lock (moveHookMutex);
        hook = moveHook;
    }
    if (hook)
        hook (moved);
}

// While the outputs are moved into place a signal waits (on whichever thread it lands) until all are, or none:
// the run then ends as the signal asks.
std::atomic<bool> movingIntoPlace { false };
std::atomic<int> signalHeldBack { 0 };
static_assert (std::atomic<int>::is_always_lock_free, "the signal handler writes it");

extern "C" void removePartialFilesAndDie (int signalNumber)
{
    if (movingIntoPlace.load())
    {
        signalHeldBack.store (signalNumber);
        return;
    }
    for (auto& slot : partialSlots)
        if (slot.used.load())
            ::unlink (slot.path);
    ::signal (signalNumber, SIG_DFL);
    ::raise (signalNumber);
}

/** Holds back the signals that end a run while it lives; one that came meanwhile ends the run afterwards. */
class SignalsHeldBack
{
public:
    SignalsHeldBack() { movingIntoPlace.store (true); }
    ~SignalsHeldBack()
    {
        movingIntoPlace.store (false);
        if (const int signalNumber = signalHeldBack.exchange (0); signalNumber != 0)
            removePartialFilesAndDie (signalNumber);
    }

    SignalsHeldBack (const SignalsHeldBack&) = delete;
    SignalsHeldBack& operator= (const SignalsHeldBack&) = delete;
};

void installPartialFileHandlers()
{
    static const bool installed = [] {
        for (const int signalNumber : { SIGINT, SIGTERM, SIGHUP })
        {
            struct sigaction action
            {
            };
            action.sa_handler = removePartialFilesAndDie;
            sigemptyset (&action.sa_mask);
            struct sigaction previous
            {
            };
            // A signal the caller chose to ignore stays ignored.
            if (::sigaction (signalNumber, nullptr, &previous) == 0 && previous.sa_handler != SIG_IGN)
                ::sigaction (signalNumber, &action, nullptr);
        }
        return true;
    }();
    (void) installed;
}
} // namespace

void setMoveIntoPlaceHook (std::function<void (const std::string&)> hook)
{
    const std::lock_guard<std::mutex> lock (moveHookMutex);
    moveHook = std::move (hook);
}

PartialFileGuard::PartialFileGuard (const std::string& path)
{
    if (path.size() >= PATH_MAX)
        return;
    installPartialFileHandlers();
    static std::mutex claimLock;
    const std::lock_guard<std::mutex> guard (claimLock);
    for (size_t i = 0; i < partialSlots.size(); ++i)
        if (! partialSlots[i].used.load())
        {
            std::memcpy (partialSlots[i].path, path.c_str(), path.size() + 1);
            partialSlots[i].used.store (true);
            slot = (int) i;
            return;
        }
}

PartialFileGuard::~PartialFileGuard()
{
    if (slot >= 0)
        partialSlots[(size_t) slot].used.store (false);
}

// ---- outputs ------------------------------------------------------------------------------------

namespace
{
/** The descriptor of this process that a name stands for (/dev/stdout, /dev/fd/N, /proc/self/fd/N and the
    like), or -1. Such a name is a link whose text is the path the file was opened by, or no path at all. */
int descriptorNamedBy (const std::string& path)
{
    if (path == "/dev/stdin")
        return 0;
    if (path == "/dev/stdout")
        return 1;
    if (path == "/dev/stderr")
        return 2;
    const std::string ownProcess = "/proc/" + std::to_string ((long) ::getpid()) + "/fd/";
    for (const std::string prefix : { "/dev/fd/", "/proc/self/fd/", "/proc/thread-self/fd/", ownProcess.c_str() })
        if (path.size() > prefix.size() && path.size() <= prefix.size() + 9 && path.compare (0, prefix.size(), prefix) == 0
            && path.find_first_not_of ("0123456789", prefix.size()) == std::string::npos)
            return std::stoi (path.substr (prefix.size()));
    return -1;
}

/** The file a path names once every link on its end is followed (a link to a missing file gives that file's
    path, which the run creates), or the descriptor of ours that a link on the way names (`descriptor`, else -1).
    False with `error` set for a loop of links. */
bool followLinks (const std::string& path, std::string& followed, int& descriptor, std::string& error)
{
    std::string current = path;
    descriptor = -1;
    for (int hops = 0; hops < 40; ++hops)
    {
        if ((descriptor = descriptorNamedBy (current)) >= 0)
        {
            followed = current;
            return true;
        }
        struct stat info
        {
        };
        if (::lstat (current.c_str(), &info) != 0 || ! S_ISLNK (info.st_mode))
        {
            followed = current;
            return true;
        }
        char buffer[PATH_MAX];
        const auto n = ::readlink (current.c_str(), buffer, sizeof (buffer) - 1);
        if (n <= 0)
            break;
        const std::string link (buffer, (size_t) n);
        current = link.front() == '/' ? link : folderOf (current) + "/" + link;
    }
    error = "cannot write " + quoted (path) + ": its links do not end at a file";
    return false;
}

std::string temporaryFolder()
{
    const char* folder = std::getenv ("TMPDIR");
    return folder != nullptr && *folder == '/' ? std::string (folder) : std::string ("/tmp");
}

bool writeAll (int descriptor, const char* data, size_t size)
{
    while (size > 0)
    {
        const auto n = ::write (descriptor, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= (size_t) n;
    }
    return true;
}
} // namespace

void removeAbandonedPartialFiles (const std::string& folder, const std::string& target)
{
    std::vector<std::string> abandoned;
    for (const auto& [candidate, id] : sideFilesOf (folder, target, "partial-"))
        if (id.find_first_not_of ("0123456789") == std::string::npos)
            abandoned.push_back (folder + "/" + candidate);

    // A writer holds its partial file locked from the moment it creates it: a free lock means a dead writer.
    // No writer makes a link: one under such a name is removed, never followed.
    for (const auto& path : abandoned)
    {
        struct stat named
        {
        };
        if (::lstat (path.c_str(), &named) == 0 && S_ISLNK (named.st_mode))
        {
            ::unlink (path.c_str());
            continue;
        }
        const int fd = ::open (path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd < 0)
            continue;
        struct stat info
        {
        };
        if (::fstat (fd, &info) == 0 && S_ISREG (info.st_mode) && ! isLockedOrGone (fd, path, true)) // left alone when it cannot be told
            ::unlink (path.c_str());
        ::close (fd);
    }
}

OutputFile::OutputFile (std::string path) : given (std::move (path)) {}

OutputFile::~OutputFile() { discard(); }

bool OutputFile::prepare (std::string& error)
{
    int descriptor = -1;
    if (! followLinks (given, target, descriptor, error))
        return false;
    // A descriptor's name (/dev/stdout, /dev/fd/N, /proc/self/fd/N) stands for the open file itself, whatever its
    // link's text says ("pipe:[N]", the path of a file since removed, or of one that another name now has).
    if (descriptor >= 0)
        return prepareOpenFile (descriptor, error);
    struct stat info
    {
    };
    const bool exists = ::lstat (target.c_str(), &info) == 0;
    if (exists)
    {
        destination = { info.st_dev, info.st_ino };
        if (S_ISDIR (info.st_mode))
            return (error = "cannot write " + quoted (given) + ": it is a folder", false);
        if (S_ISSOCK (info.st_mode))
            return (error = "cannot write " + quoted (given) + ": it is a socket, which takes no file", false);
        placement = S_ISREG (info.st_mode) ? Placement::rename : S_ISFIFO (info.st_mode) ? Placement::copyIn
                                                                                         : Placement::direct;
    }
    else if (errno != ENOENT)
        return (error = "cannot write " + quoted (given) + ": " + std::strerror (errno), false);

    if (placement == Placement::direct)
    {
        // A device is written into as it stands (no pipe: it is opened once, here, to see that it can be).
        const int fd = ::open (target.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd < 0)
            return (error = "cannot write " + quoted (given) + ": " + std::strerror (errno), false);
        ::close (fd);
        writing = target;
        return true;
    }
    return preparePartialFile (error);
}

bool OutputFile::prepareOpenFile (int descriptor, std::string& error)
{
    struct stat opened
    {
    };
    if (::fstat (descriptor, &opened) != 0)
        return (error = "cannot write " + quoted (given) + ": no file is open on descriptor " + std::to_string (descriptor), false);
    if (S_ISDIR (opened.st_mode))
        return (error = "cannot write " + quoted (given) + ": it is a folder", false);
    if (S_ISSOCK (opened.st_mode))
        return (error = "cannot write " + quoted (given) + ": it is a socket, which takes no file", false);
    const int mode = ::fcntl (descriptor, F_GETFL);
    if (mode < 0 || (mode & O_ACCMODE) == O_RDONLY)
        return (error = "cannot write " + quoted (given) + ": descriptor " + std::to_string (descriptor) + " is open for reading only", false);
    // The open file itself is held, not opened again by its name: it is written at its own position (the end of
    // a file opened to append), whatever becomes of the name or of the descriptor meanwhile (the run's own
    // standard output may be pointed elsewhere for its messages).
    heldDescriptor = ::fcntl (descriptor, F_DUPFD_CLOEXEC, 3);
    if (heldDescriptor < 0)
        return (error = "cannot write " + quoted (given) + ": " + std::strerror (errno), false);
    destination = { opened.st_dev, opened.st_ino };
    // Written whole in the temporary folder and poured into it at the end, as into a named pipe: a device or a
    // file behind a descriptor is written into, never replaced, and only once the run has succeeded.
    placement = Placement::copyIn;
    target = given;
    return preparePartialFile (error);
}

bool OutputFile::isWrittenInto (int descriptor) const
{
    struct stat info
    {
    };
    return destination.has_value() && ::fstat (descriptor, &info) == 0 && info.st_dev == destination->first && info.st_ino == destination->second;
}

bool OutputFile::preparePartialFile (std::string& error)
{
    // A pipe cannot take a file whose header is completed at the end: the file is written in the temporary
    // folder and poured into the pipe once complete.
    const std::string folder = placement == Placement::copyIn ? temporaryFolder() : folderOf (target);
    struct stat folderInfo
    {
    };
    if (::stat (folder.c_str(), &folderInfo) != 0)
        return (error = "cannot write " + quoted (given) + ": the folder " + quoted (folder) + " does not exist", false);
    if (! S_ISDIR (folderInfo.st_mode))
        return (error = "cannot write " + quoted (given) + ": " + quoted (folder) + " is not a folder", false);

    removeAbandonedPartialFiles (folder, target);
    if (placement == Placement::rename)
        for (const auto& left : findKeptFilesOfEndedRuns (folder, target))
            leftovers.push_back ("an earlier run was stopped while it put its outputs in place: what " + quoted (given) + " held before it is kept as "
                                 + quoted (left) + " (nothing removes it: put it back, or remove it once it is not needed)");
    const std::string partial = folder + "/" + nameOf (partialPathFor (target));
    // Guarded before it exists: a signal between its creation and the guard would leave it behind.
    guard = std::make_unique<PartialFileGuard> (partial);
    for (int attempt = 0; attempt < 3; ++attempt)
    {
        const int fd = ::open (partial.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0)
        {
            guard.reset();
            return (error = "cannot write in the folder " + quoted (folder) + ": " + std::strerror (errno), false);
        }
        // Another run's clean-up may have seen the file before it was locked and removed it: then again.
        if (! isLockedOrGone (fd, partial, false))
        {
            lockedDescriptor = fd;
            writing = partial;
            return true;
        }
        ::close (fd);
    }
    guard.reset();
    return (error = "cannot write in the folder " + quoted (folder) + ": its partial file keeps disappearing", false);
}

bool OutputFile::pourIntoPipe (const std::function<void (const std::string&)>& say, std::string& error)
{
    // A reader that goes away ends the copy with an error, not the process with SIGPIPE.
    ::signal (SIGPIPE, SIG_IGN);
    int out = heldDescriptor >= 0 ? heldDescriptor : ::open (target.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    heldDescriptor = -1;
    if (out < 0 && errno == ENXIO)
    {
        // Nobody reads the pipe yet: the run waits for a reader, and says so.
        say ("waiting for a program to read the pipe " + quoted (given) + " (Ctrl-C leaves every output as it was)");
        out = ::open (target.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    }
    if (out < 0)
        return (error = "cannot write " + quoted (given) + ": " + std::strerror (errno), false);
    ::fcntl (out, F_SETFL, ::fcntl (out, F_GETFL) & ~O_NONBLOCK);
    std::vector<char> buffer (1 << 16);
    off_t offset = 0;
    bool copied = true;
    while (copied)
    {
        const auto n = ::pread (lockedDescriptor, buffer.data(), buffer.size(), offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
        {
            copied = n == 0;
            break;
        }
        copied = writeAll (out, buffer.data(), (size_t) n);
        offset += n;
    }
    // A file behind a descriptor is written from the descriptor's position on (its end when it appends): what
    // it held before stays, and what it held past the new end goes.
    struct stat opened
    {
    };
    if (copied && ::fstat (out, &opened) == 0 && S_ISREG (opened.st_mode))
        if (const auto end = ::lseek (out, 0, SEEK_CUR); end >= 0)
            copied = ::ftruncate (out, end) == 0;
    const int copyError = errno;
    ::close (out);
    if (! copied)
        return (error = "writing " + quoted (given) + " failed: " + std::strerror (copyError), false);
    ::unlink (writing.c_str());
    committed = true;
    discard();
    return true;
}

bool OutputFile::swapIntoPlace (std::string& error)
{
    // The old file keeps a second name until every output is in place, so that a failure can put it back. That
    // name is never a partial file's: a run killed between two outputs' moves leaves the old file under it, for
    // the next run to name, where a partial name would have had it removed as a dead run's leftover. What
    // became something other than a file meanwhile is not moved away.
    struct stat info
    {
    };
    if (::lstat (target.c_str(), &info) != 0)
        replaced = Replaced::nothing;
    else if (! S_ISREG (info.st_mode))
        return (error = "cannot replace " + quoted (given) + ": it is no longer a file", false);
    else
    {
        replaced = Replaced::lost;
        for (int attempt = 0; attempt < 10 && replaced == Replaced::lost; ++attempt)
        {
            kept = keptPathFor (target, attempt);
            if (::link (target.c_str(), kept.c_str()) == 0)
                replaced = Replaced::keptBeside;
            else if (errno == EEXIST)
                continue;
            // A file system without second names: the old file moves aside for the moment the new one takes its place.
            else if (::lstat (kept.c_str(), &info) != 0 && errno == ENOENT && std::rename (target.c_str(), kept.c_str()) == 0)
                replaced = Replaced::keptBeside;
            else
                break;
        }
    }
    if (std::rename (writing.c_str(), target.c_str()) != 0)
    {
        const int renameError = errno;
        if (replaced == Replaced::keptBeside)
            std::rename (kept.c_str(), target.c_str());
        replaced = Replaced::notYet;
        return (error = "cannot replace " + quoted (given) + ": " + std::strerror (renameError), false);
    }
    return true;
}

void OutputFile::putBack()
{
    if (replaced == Replaced::keptBeside)
        std::rename (kept.c_str(), target.c_str());
    else if (replaced == Replaced::nothing)
        ::unlink (target.c_str());
    replaced = Replaced::notYet;
}

void OutputFile::finishReplacing()
{
    if (replaced == Replaced::keptBeside)
        ::unlink (kept.c_str());
    replaced = Replaced::notYet;
    committed = true;
    discard();
}

void OutputFile::discard()
{
    if (! committed && placement != Placement::direct && ! writing.empty() && lockedDescriptor >= 0 && ! isLockedOrGone (lockedDescriptor, writing, false))
        ::unlink (writing.c_str());
    if (lockedDescriptor >= 0)
        ::close (lockedDescriptor);
    lockedDescriptor = -1;
    if (heldDescriptor >= 0)
        ::close (heldDescriptor);
    heldDescriptor = -1;
    guard.reset();
}

bool commitOutputs (const std::vector<OutputFile*>& outputs, std::string& error, const std::function<void (const std::string&)>& say)
{
    const auto tell = say ? say : [] (const std::string& text) { std::fprintf (stderr, "%s\n", text.c_str()); };
    // What can wait or fail half-way goes first, while nothing is replaced yet: the pipes are filled (a device
    // was written already).
    for (auto* output : outputs)
        if (output != nullptr && ! output->committed && output->placement == OutputFile::Placement::copyIn && ! output->pourIntoPipe (tell, error))
            return false;

    // Then the renames, all or none: a failure puts back what the others replaced, and a signal waits for the end.
    const SignalsHeldBack held;
    std::vector<OutputFile*> moved;
    for (auto* output : outputs)
    {
        if (output == nullptr || output->committed || output->placement != OutputFile::Placement::rename)
            continue;
        if (! output->swapIntoPlace (error))
        {
            for (auto it = moved.rbegin(); it != moved.rend(); ++it)
                (*it)->putBack();
            return false;
        }
        moved.push_back (output);
        callMoveHook (output->target);
    }
    for (auto* output : moved)
        output->finishReplacing();
    for (auto* output : outputs)
        if (output != nullptr)
            output->committed = true;
    return true;
}

bool writeAudioFile (const std::string& path, const AudioData& audio, const OutputFormat& format, std::string& error)
{
    OutputFile output (path);
    if (! output.prepare (error))
        return false;
    auto writer = createAudioFile (output.writePath(), format, audio.sampleRate, audio.numChannels(), error);
    if (writer == nullptr)
        return false;
    std::vector<const float*> pointers;
    for (const auto& c : audio.channels)
        pointers.push_back (c.data());
    const bool written = writer->write (pointers.data(), (int) audio.numFrames(), error) && writer->close (error);
    writer.reset();
    return written && commitOutputs ({ &output }, error);
}
} // namespace vexley::host
