/*
 * Probes, opens, reads, lists, walks and moves files with direct POSIX calls, and judges whether a
 * path lies inside a folder. Where a function takes either a File or a native path, the File form
 * spells the name and hands on to the other. Reading a whole file goes through openRegularFile,
 * whose stream owns the descriptor from then on. The walk shares one set of folder identities over
 * its whole recursion, and resolvesInside resolves both paths before isStrictlyBelow compares them
 * as text.
 */
#include "foundation/RegularFiles.h"

#include "foundation/FileNameText.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <limits>
#include <optional>
#include <set>
#include <sys/file.h>
#include <utility>
#include <sys/stat.h>
#include <unistd.h>

namespace vexley
{
namespace
{
/** An input stream over a file descriptor that this stream owns; reads with pread, so the position is its own. */
class DescriptorInputStream : public juce::InputStream
{
public:
    DescriptorInputStream (int descriptor, juce::int64 size) : fd (descriptor), totalLength (size) {}
    ~DescriptorInputStream() override { ::close (fd); }

    juce::int64 getTotalLength() override { return totalLength; }
    bool isExhausted() override { return position >= totalLength; }
    juce::int64 getPosition() override { return position; }

    bool setPosition (juce::int64 newPosition) override
    {
        // Clamped, not refused: with a length of 100, asking for 150 leaves the position at 100
        // and still answers true.
        position = juce::jlimit ((juce::int64) 0, totalLength, newPosition);
        return true;
    }

    int read (void* destBuffer, int maxBytesToRead) override
    {
        if (maxBytesToRead <= 0 || position >= totalLength)
            return 0;

        // Stays within the length taken at opening: length 10, position 8 and room for 16 read 2
        // bytes.
        const auto wanted = (size_t) juce::jmin ((juce::int64) maxBytesToRead, totalLength - position);
        ssize_t got = 0;
        do
            got = ::pread (fd, destBuffer, wanted, (off_t) position);
        while (got < 0 && errno == EINTR);

        // An error and an early end, as of a file cut short, both give 0 and leave the position,
        // so isExhausted stays false: callers must stop on 0.
        if (got <= 0)
            return 0;

        position += got;
        return (int) got;
    }

private:
    int fd;
    juce::int64 totalLength;
    juce::int64 position = 0;
};
using FolderId = std::pair<dev_t, ino_t>;

bool folderId (const juce::File& folder, FolderId& id)
{
    struct stat info
    {
    };
    // stat follows links, so a folder and a link to it give the same id.
    if (::stat (folder.getFullPathName().toRawUTF8(), &info) != 0 || ! S_ISDIR (info.st_mode))
        return false;
    id = { info.st_dev, info.st_ino };
    return true;
}

bool matchesAny (const juce::String& name, const juce::StringArray& patterns)
{
    for (const auto& pattern : patterns)
        if (name.matchesWildcard (pattern, false))
            return true;
    return false;
}

/** False when visit asked to stop. */
bool walkFolder (const juce::File& folder, const juce::StringArray& patterns, int depth, std::set<FolderId>& entered,
                 const std::function<bool (const juce::File&)>& visit)
{
    for (const auto& item : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories))
    {
        const auto file = item.getFile();

        if (item.isDirectory())
        {
            FolderId id;
            // The depth test comes before the insert, so a folder refused for its depth is not
            // marked and can still be entered by a shorter way. The insert fails for a folder
            // already marked, which ends link loops.
            if (depth < maxFolderDepth && folderId (file, id) && entered.insert (id).second
                && ! walkFolder (file, patterns, depth + 1, entered, visit))
                return false;
        }
        else if (matchesAny (file.getFileName(), patterns) && ! visit (file))
        {
            return false;
        }
    }
    return true;
}
} // namespace

void forEachFileBelow (const juce::File& folder, const juce::String& wildcard,
                       const std::function<bool (const juce::File&)>& visit)
{
    juce::StringArray patterns;
    patterns.addTokens (wildcard.isEmpty() ? juce::String ("*") : wildcard, ";", {});
    // Trimmed before the empty ones go, so that a blank between two separators is dropped too:
    // "*.wav; ;*.flac" leaves two patterns.
    patterns.trim();
    patterns.removeEmptyStrings();

    std::set<FolderId> entered;
    FolderId id;
    if (visit == nullptr || ! folderId (folder, id))
        return;

    // The starting folder is marked as well: a link below that leads back to it is not entered.
    entered.insert (id);
    walkFolder (folder, patterns, 1, entered, visit);
}

bool isRegularFile (const juce::File& file)
{
    struct stat info
    {
    };
    return file != juce::File() && ::stat (nativeNameOfText (file.getFullPathName()).c_str(), &info) == 0 && S_ISREG (info.st_mode);
}

juce::int64 regularFileSize (const juce::File& file)
{
    struct stat info
    {
    };
    // An empty file gives 0, so a caller has to test for a negative size to tell a missing one.
    return file != juce::File() && ::stat (nativeNameOfText (file.getFullPathName()).c_str(), &info) == 0 && S_ISREG (info.st_mode)
               ? (juce::int64) info.st_size
               : -1;
}

bool existsAsNonFolder (const char* absolutePath)
{
    struct stat info
    {
    };
    return absolutePath != nullptr && *absolutePath != 0 && ::stat (absolutePath, &info) == 0 && ! S_ISDIR (info.st_mode);
}

bool existsAsNonFolder (const juce::File& file)
{
    return file != juce::File() && existsAsNonFolder (nativeNameOfText (file.getFullPathName()).c_str());
}

juce::StringArray listNamesWithExtension (const juce::File& folder, const char* extension)
{
    juce::StringArray names;
    const size_t extensionLength = std::strlen (extension);
    DIR* dir = folder == juce::File() ? nullptr : ::opendir (folder.getFullPathName().toRawUTF8());
    if (dir == nullptr)
        return names;

    while (const auto* entry = ::readdir (dir))
    {
        const char* name = entry->d_name;
        const size_t length = std::strlen (name);
        // The length test has to come before the pointer arithmetic: a name shorter than the
        // extension would give an offset before its start. With ".fx", "a.fx" is compared from
        // offset 1, and "fx" is skipped.
        if (name[0] == '.' || length <= extensionLength || std::strcmp (name + length - extensionLength, extension) != 0)
            continue;

        bool isFolder = entry->d_type == DT_DIR;
        // A link's own entry does not tell what it points at, so the system is asked, following
        // the link. ENOENT leaves isFolder false, which keeps a broken link in the list.
        if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN)
        {
            struct stat info
            {
            };
            if (::fstatat (::dirfd (dir), name, &info, 0) == 0)
                isFolder = S_ISDIR (info.st_mode);
            else if (errno != ENOENT)
                continue; // its kind cannot be told
        }
        if (! isFolder)
            names.add (textOfNativeName ({ name, length - extensionLength }));
    }
    ::closedir (dir);
    return names;
}

std::unique_ptr<juce::InputStream> openRegularFile (const juce::File& file)
{
    return openRegularFile (nativeNameOfText (file.getFullPathName()).c_str());
}

std::unique_ptr<juce::InputStream> openRegularFile (const char* nativePath)
{
    if (nativePath == nullptr || *nativePath == 0)
        return {};

    // O_NONBLOCK: opening a pipe for reading would otherwise wait for a writer that never comes.
    const int fd = ::open (nativePath, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return {};

    struct stat info
    {
    };
    if (::fstat (fd, &info) != 0 || ! S_ISREG (info.st_mode))
    {
        ::close (fd);
        return {};
    }

    return std::make_unique<DescriptorInputStream> (fd, (juce::int64) info.st_size);
}

bool readRegularFile (const juce::File& file, juce::int64 maxBytes, juce::MemoryBlock& out)
{
    return readRegularFile (nativeNameOfText (file.getFullPathName()).c_str(), maxBytes, out);
}

bool readRegularFile (const char* nativePath, juce::int64 maxBytes, juce::MemoryBlock& out)
{
    out.reset();

    // The stream ends at the size the file had when it was opened: what it grows by later is not read.
    auto in = openRegularFile (nativePath);
    // The int limit is there because the loop below counts in int, as InputStream::read does. A
    // file of exactly maxBytes passes.
    if (in == nullptr || maxBytes < 0 || in->getTotalLength() > maxBytes || in->getTotalLength() > std::numeric_limits<int>::max())
        return false;

    const auto size = (int) in->getTotalLength();
    out.setSize ((size_t) size);
    // One read may bring less than asked: with size 10 and 4 bytes got, the next asks for 6 at
    // offset 4. An empty file skips the loop and succeeds.
    for (int done = 0; done < size;)
    {
        const int got = in->read (static_cast<char*> (out.getData()) + done, size - done);
        if (got <= 0)
        {
            out.reset();
            return false;
        }
        done += got;
    }

    return true;
}

bool moveFileWithoutReplacing (const juce::File& source, const juce::File& target)
{
    const auto from = source.getFullPathName(), to = target.getFullPathName();
    // The flag has the kernel check and rename in one step; asking for the target first would
    // leave a gap in which a file could appear.
    if (::renameat2 (AT_FDCWD, from.toRawUTF8(), AT_FDCWD, to.toRawUTF8(), RENAME_NOREPLACE) == 0)
        return true;
    // Only these errors, which can mean that the call or its flag is not supported, lead on to the
    // link; the others are final.
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return false; // EEXIST among them: something is at the target

    // A link fails on an existing target as the rename would have.
    if (::link (from.toRawUTF8(), to.toRawUTF8()) != 0)
        return false;
    if (::unlink (from.toRawUTF8()) != 0)
    {
        ::unlink (to.toRawUTF8()); // both names are ours: keep the source's
        return false;
    }
    return true;
}

namespace
{
/** The path with its links resolved: realpath of the deepest part that exists (a dangling link there gives
    nothing), the rest appended as written. The names are joined as text: the framework would read a name
    such as "~x" as a home folder. */
std::optional<juce::String> resolvedPath (const juce::File& file)
{
    juce::StringArray rest;
    auto existing = file;
    struct stat info
    {
    };
    // lstat does not follow a link at the end of the path, so a dangling one counts as existing
    // and ends the climb, and realpath then fails on it. For /a/b/c with only /a there, rest
    // becomes b, c: inserting at the front keeps the order.
    while (::lstat (existing.getFullPathName().toRawUTF8(), &info) != 0)
    {
        if (errno != ENOENT && errno != ENOTDIR)
            return {};
        const auto parent = existing.getParentDirectory();
        // The root is its own parent: without this the climb would not end.
        if (parent == existing)
            return {};
        rest.insert (0, existing.getFileName());
        existing = parent;
    }

    char* real = ::realpath (existing.getFullPathName().toRawUTF8(), nullptr);
    if (real == nullptr)
        return {};
    auto path = juce::String::fromUTF8 (real);
    std::free (real);

    for (const auto& name : rest)
    {
        if (name.isEmpty() || name == "." || name == "..")
            return {}; // a full path holds none of these: such a name is not what it seems
        // The trim matters when the resolved part is the root: "/" and "b" give "/b", not "//b".
        path = path.trimCharactersAtEnd ("/") + "/" + name;
    }
    return path;
}
} // namespace

bool isStrictlyBelow (const juce::String& path, const juce::String& folderPath)
{
    if (! path.startsWithChar ('/') || ! folderPath.startsWithChar ('/'))
        return false;

    // Empty parts are the doubled or trailing separators; "." and ".." would make the text lie.
    const auto partsOf = [] (const juce::StringArray& all, juce::StringArray& kept) {
        for (const auto& part : all)
        {
            if (part == "." || part == "..")
                return false;
            if (part.isNotEmpty())
                kept.add (part);
        }
        return true;
    };

    juce::StringArray below, folder;
    // Equal counts are refused too, since a folder is not inside itself.
    if (! partsOf (juce::StringArray::fromTokens (path, "/", {}), below)
        || ! partsOf (juce::StringArray::fromTokens (folderPath, "/", {}), folder) || below.size() <= folder.size())
        return false;
    // Whole parts are compared, so "/a/bc/d" is not below "/a/b", though the text begins alike.
    for (int i = 0; i < folder.size(); ++i)
        if (below[i] != folder[i])
            return false;
    return true;
}

bool resolvesInside (const juce::File& file, const juce::File& folder)
{
    const auto resolvedFile = resolvedPath (file), resolvedFolder = resolvedPath (folder);
    return resolvedFile && resolvedFolder && isStrictlyBelow (*resolvedFile, *resolvedFolder);
}

bool mayStillBeWritten (const juce::File& file, int quietMs)
{
    return mayStillBeWritten (file.getFullPathName().toRawUTF8(), quietMs);
}

bool mayStillBeWritten (const char* path, int quietMs)
{
    struct stat info
    {
    };
    if (::stat (path, &info) != 0)
        return false;

    const auto changedMs = (juce::int64) info.st_mtim.tv_sec * 1000 + (juce::int64) info.st_mtim.tv_nsec / 1000000;
    // The absolute difference covers both sides of now: with quietMs 2000, a change 500 ms ago or
    // 500 ms ahead gives true, one 3000 ms ago goes on to the lock.
    if (std::abs (juce::Time::currentTimeMillis() - changedMs) < (juce::int64) quietMs)
        return true;

    // Only a regular file is opened: a device behind a link is never touched.
    if (! S_ISREG (info.st_mode))
        return false;

    const int fd = ::open (path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    // A shared lock is refused with EWOULDBLOCK while another descriptor holds an exclusive one;
    // shared locks of other readers do not count, and a failure of another kind gives false.
    const bool locked = ::flock (fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close (fd); // the shared lock, when taken, goes with the descriptor
    return locked;
}
} // namespace vexley
