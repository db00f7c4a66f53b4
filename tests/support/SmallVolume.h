#pragma once

// A small file system of its own, mounted over a folder for one test, to make saves meet a full or a
// read-only disk for real; and how the tests of hostile folders make and tell a named pipe, a device, a
// folder or a circle of links where a file belongs. Mounting needs root (as the test machines run); elsewhere `mounted` is false
// and the test skips the case. No JUCE: the host-tool tests use it too.

#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <sys/mount.h>
#include <sys/sysmacros.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vexley::test
{
/** Whether the path itself (not what a link points at) is a named pipe. */
inline bool isFifo (const std::string& path)
{
    struct stat info
    {
    };
    return ::lstat (path.c_str(), &info) == 0 && S_ISFIFO (info.st_mode);
}

/** What can stand where a file belongs without being one. */
enum class NotAFile
{
    pipe,
    device,
    folder,
    circle // a link that leads to itself
};

inline const char* nameOf (NotAFile kind)
{
    return kind == NotAFile::pipe ? "a pipe" : kind == NotAFile::device ? "a device"
                                           : kind == NotAFile::folder   ? "a folder"
                                                                        : "a circle of links";
}

/** Makes one at path, its folder first. The device is a node of the test's own with the null device's numbers
    (the system's own is never a test's to risk): it needs root, and elsewhere this is false. */
inline bool makeNotAFile (NotAFile kind, const std::string& path)
{
    std::error_code ignored;
    std::filesystem::create_directories (std::filesystem::path (path).parent_path(), ignored);
    if (kind == NotAFile::pipe)
        return ::mkfifo (path.c_str(), 0600) == 0;
    if (kind == NotAFile::device)
        return ::mknod (path.c_str(), S_IFCHR | 0600, ::makedev (1, 3)) == 0;
    if (kind == NotAFile::circle)
        return ::symlink (path.c_str(), path.c_str()) == 0;
    return ::mkdir (path.c_str(), 0700) == 0;
}

/** What stands at the path itself (its inode and kind): a replacement shows as another. */
inline std::pair<ino_t, mode_t> nodeAt (const std::string& path)
{
    struct stat info
    {
    };
    if (::lstat (path.c_str(), &info) != 0)
        return {};
    return { info.st_ino, info.st_mode & S_IFMT };
}

class SmallVolume
{
public:
    /** Mounts a tmpfs of `kilobytes` over `folder` (created with its parents when missing), hiding what it held. */
    SmallVolume (const std::string& folderPath, int kilobytes) : folder (folderPath)
    {
        std::error_code ignored;
        std::filesystem::create_directories (folder, ignored);
        const std::string options = "size=" + std::to_string (kilobytes) + "k,mode=0755";
        mounted = ::geteuid() == 0 && ::mount ("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) == 0;
    }

    ~SmallVolume()
    {
        if (mounted)
            ::umount2 (folder.c_str(), MNT_DETACH);
    }

    SmallVolume (const SmallVolume&) = delete;
    SmallVolume& operator= (const SmallVolume&) = delete;

    /** Takes every free byte with a filler file, so that the next byte written anywhere on it fails. */
    bool fill()
    {
        const std::string filler = folder + "/.filler";
        FILE* f = std::fopen (filler.c_str(), "wb");
        if (f == nullptr)
            return false;
        static const char block[4096] = {};
        while (std::fwrite (block, 1, sizeof (block), f) == sizeof (block))
        {
        }
        std::fclose (f);
        // The last partial block: byte by byte until nothing more fits.
        f = std::fopen (filler.c_str(), "ab");
        if (f == nullptr)
            return false;
        std::setvbuf (f, nullptr, _IONBF, 0);
        while (std::fputc (0, f) != EOF)
        {
        }
        std::fclose (f);
        return true;
    }

    /** Makes the volume read-only, keeping what it holds. */
    bool makeReadOnly() { return mounted && ::mount (nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0; }

    /** Makes it writable again, and empty of the filler. */
    bool makeWritable()
    {
        const bool done = mounted && ::mount (nullptr, folder.c_str(), nullptr, MS_REMOUNT, nullptr) == 0;
        std::remove ((folder + "/.filler").c_str());
        return done;
    }

    const std::string folder;
    bool mounted = false;
};
} // namespace vexley::test
