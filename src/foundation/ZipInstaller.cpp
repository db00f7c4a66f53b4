#include "foundation/ZipInstaller.h"

#include "foundation/DiskWait.h"
#include "foundation/ExitWatch.h"
#include "foundation/FileNameText.h"
#include "foundation/MessageSink.h"
#include "foundation/RegularFiles.h"
#include "foundation/Shared.h"
#include "foundation/SharedFiles.h"
#include "foundation/TextNestingScanner.h"
#include "foundation/ValueTreeReader.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace vexley
{
namespace
{
std::mutex hookMutex;
std::function<void (const juce::File&)> entryHook;

std::mutex installsMutex;
std::condition_variable installsEnded;
int installsUnderway = 0;

/** Counts an install under way while it lives. */
struct InstallUnderway
{
    InstallUnderway()
    {
        const std::lock_guard<std::mutex> lock (installsMutex);
        ++installsUnderway;
    }

    ~InstallUnderway()
    {
        {
            const std::lock_guard<std::mutex> lock (installsMutex);
            --installsUnderway;
        }
        installsEnded.notify_all();
    }

    InstallUnderway (const InstallUnderway&) = delete;
    InstallUnderway& operator= (const InstallUnderway&) = delete;
};

void callEntryHook (const juce::File& target)
{
    std::function<void (const juce::File&)> hook;
    {
        const std::lock_guard<std::mutex> lock (hookMutex);
        hook = entryHook;
    }
    if (hook)
        hook (target);
}

/** The pack that holds the user's own presets in each plug-in's preset folder. */
const juce::String userPackName { "User" };

/** Longer names are no content of ours (and deeper than any folder the file system would create). */
constexpr size_t maxEntryNameBytes = 1024;

/** The folders below the user folder that archives may fill, named as the shared header names them. */
juce::StringArray contentFolderNames()
{
    return { presetDir.getFileName(), downloadDirectory.getFileName(), sampleBanksDir.getFileName() };
}

/** The entry's name as it may be shown: bytes of a name that is not UTF-8 become '?'. */
juce::String printableName (const juce::String& name)
{
    if (isWellFormedUtf8 (name))
        return name;

    std::string safe (name.toRawUTF8());
    for (auto& c : safe)
        if ((unsigned char) c >= 0x80)
            c = '?';

    return juce::String (safe.c_str());
}

bool looksAbsolute (const juce::String& path)
{
    return path.startsWithChar ('/')
           || (path.length() >= 2 && juce::CharacterFunctions::isLetter (path[0]) && path[1] == ':');
}

/** Whether an archive's entry would replace the user's own preset: a file that exists in a "User" pack
    (presetDir/<plug-in>/User/...), or a preset whose file name that plug-in's "User" pack holds. */
bool replacesUsersOwnFile (const juce::File& target, const juce::File& userFolder)
{
    const auto presets = userFolder.getChildFile (presetDir.getFileName());
    if (! isStrictlyBelow (target.getFullPathName(), presets.getFullPathName()))
        return false;

    const auto relative = target.getRelativePathFrom (presets).replaceCharacter ('\\', '/');
    juce::StringArray parts;
    parts.addTokens (relative, "/", {});
    if (parts.size() < 3)
        return false;

    // Joined as text, as the target was: a plug-in folder may be named "~x".
    const auto userPack = presets.getFullPathName() + "/" + parts[0] + "/" + userPackName;
    if (isStrictlyBelow (target.getFullPathName(), userPack))
        return target.exists();

    return target.hasFileExtension (".fx") && juce::File (userPack + "/" + target.getFileName()).exists();
}

/** Writes an entry's file beside its target, under the temporary name writeFileAtomically gives (held locked
    while it is written, so a start after a crash removes what it left), and renames it over the target, but does
    not force it to the disk: a forced write per file made an install of thousands of small presets take minutes.
    The install forces the user folder's disk before its archive goes and before it notes how far it got; until
    then an archive waits, and a file that a power loss left damaged is found unequal and written again by the
    next start.
    A file the user keeps elsewhere and links in the entry's place (an archive's own links are refused) is written
    where the link leads, as every file the program writes, and the link stays; a link that leads to no file is
    left as it is (false). */
bool writeEntryFile (juce::InputStream& in, juce::int64 size, const juce::File& entryFile)
{
    const auto target = whereLinksLead (entryFile);
    if (linkLeadsToNoFile (entryFile, target))
        return false;

    // Another writer may make the folder at the same moment. The names as the system spells them: a linked
    // file's may hold one that is not UTF-8.
    std::error_code error;
    if (const auto folder = nativePath (target.getParentDirectory());
        ! std::filesystem::create_directories (folder, error) && ! std::filesystem::is_directory (folder, error))
        return false;

    juce::Random random;
    random.setSeedRandomly();
    for (int attempt = 0; attempt < 8; ++attempt)
    {
        const auto temp = target.getSiblingFile ("." + target.getFileName() + "." + juce::String::toHexString (random.nextInt64())
                                                 + temporaryFileSuffix);
        const auto path = nativeNameOfText (temp.getFullPathName());
        const int fd = ::open (path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, (mode_t) sharedFileMode);
        if (fd < 0 && errno == EEXIST)
            continue;
        if (fd < 0)
            return false;

        // A start-up's cleanup may have taken the file for a stale one between its creation and the lock.
        struct stat opened
        {
        }, named {};
        if (::flock (fd, LOCK_EX) != 0 && ! refusesLocks (errno)) // a file system without locks is written as it is
        {
            ::unlink (path.c_str());
            ::close (fd);
            continue;
        }
        if (::fstat (fd, &opened) != 0 || ::lstat (path.c_str(), &named) != 0 || opened.st_ino != named.st_ino
            || opened.st_dev != named.st_dev)
        {
            ::close (fd);
            continue;
        }

        bool written = true;
        std::vector<char> buffer (64 * 1024);
        for (juce::int64 left = size; written && left > 0;)
        {
            const auto n = in.read (buffer.data(), (int) juce::jmin<juce::int64> (left, (juce::int64) buffer.size()));
            written = n > 0;
            for (ssize_t at = 0; written && at < n;)
            {
                const auto done = ::write (fd, buffer.data() + at, (size_t) (n - at));
                if (done < 0 && errno == EINTR)
                    continue;
                written = done > 0;
                at += done > 0 ? done : 0;
            }
            left -= n > 0 ? n : 0;
        }
        written = written && std::rename (path.c_str(), nativeNameOfText (target.getFullPathName()).c_str()) == 0;
        if (! written)
            ::unlink (path.c_str());
        ::close (fd);
        return written;
    }
    return false;
}

/** Forces what was written below the folder to its disk. */
bool forceToDisk (const juce::File& folder)
{
    const int fd = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool forced = false;
    {
        const diskwait::Waiting forTheDisk;
        forced = ::syncfs (fd) == 0;
    }
    ::close (fd);
    return forced;
}

bool copyEntry (juce::ZipFile& zip, int index, const juce::File& target, juce::String& error)
{
    const auto* entry = zip.getEntry (index);
    std::unique_ptr<juce::InputStream> in (zip.createStreamForEntry (index));
    if (entry == nullptr || in == nullptr)
    {
        error = "cannot read the entry";
        return false;
    }

    if (target.isDirectory())
    {
        error = "a folder is in the way";
        return false;
    }
    if (linkLeadsToNoFile (target))
    {
        error = "a link in its place leads to no file";
        return false;
    }

    if (! writeEntryFile (*in, entry->uncompressedSize, target))
    {
        error = "cannot write " + target.getFullPathName();
        return false;
    }

    target.setLastModificationTime (entry->fileTime);
    return true;
}

/** Whether the target has the entry's size and the time copyEntry gave it. */
bool looksLikeEntry (const juce::ZipFile::ZipEntry& entry, const juce::File& target)
{
    return isRegularFile (target) && target.getSize() == entry.uncompressedSize
           && std::abs (target.getLastModificationTime().toMilliseconds() - entry.fileTime.toMilliseconds()) <= 2000;
}

/** Whether the target holds the entry as an earlier install of this archive wrote it: the entry's size, its
    time (which copyEntry gives the file) and its bytes. An install cut short goes on where it stopped instead
    of writing every entry again, which a run shorter than the whole install never got past. */
bool holdsEntryAlready (juce::ZipFile& zip, int index, const juce::File& target)
{
    const auto* entry = zip.getEntry (index);
    if (entry == nullptr || ! looksLikeEntry (*entry, target))
        return false;

    std::unique_ptr<juce::InputStream> packed (zip.createStreamForEntry (index));
    const auto onDisk = openRegularFile (target);
    if (packed == nullptr || onDisk == nullptr)
        return false;

    juce::HeapBlock<char> a (16384), b (16384);
    for (juce::int64 left = entry->uncompressedSize; left > 0;)
    {
        const auto n = (int) juce::jmin<juce::int64> (left, 16384);
        if (packed->read (a, n) != n || onDisk->read (b, n) != n || std::memcmp (a, b, (size_t) n) != 0)
            return false;
        left -= n;
    }
    return true;
}

/** Where an install cut short notes how many of the archive's leading entries are done, so that the next one
    goes on from there instead of reading every file it wrote again (which a short run never got past). */
juce::File progressNoteFor (const juce::File& archive)
{
    return archive.getSiblingFile ("." + archive.getFileName() + ".progress");
}

/** The archive as the note names it (its file, size and time to the nanosecond): a note of another archive of
    the same name is no use. */
juce::String archiveIdentity (const juce::File& archive, int entries)
{
    struct stat info
    {
    };
    if (::stat (archive.getFullPathName().toRawUTF8(), &info) != 0)
        return {};
    return juce::String ((juce::uint64) info.st_dev) + " " + juce::String ((juce::uint64) info.st_ino) + " "
           + juce::String ((juce::int64) info.st_size) + " " + juce::String ((juce::int64) info.st_mtim.tv_sec) + "."
           + juce::String ((juce::int64) info.st_mtim.tv_nsec) + " " + juce::String (entries);
}

/** The number of leading entries an earlier install of this very archive noted as done; 0 without a note. */
int entriesNotedDone (const juce::File& archive, int entries)
{
    juce::MemoryBlock data;
    if (! readRegularFile (progressNoteFor (archive), 256, data))
        return 0;

    const auto text = data.toString().trim();
    const auto identity = archiveIdentity (archive, entries) + " ";
    if (identity == " ")
        return 0;
    const auto done = text.fromFirstOccurrenceOf (identity, false, false);
    if (! text.startsWith (identity) || done.isEmpty() || done.length() > 9 || ! done.containsOnly ("0123456789"))
        return 0;
    return juce::jlimit (0, entries, done.getIntValue());
}

/** Notes the entries before `done` as done once what was written is on the disk: the next install checks them by
    size and time alone, so a file a power loss damaged must not be counted. */
void noteEntriesDone (const juce::File& archive, const juce::File& userFolder, int entries, int done)
{
    if (! forceToDisk (userFolder))
        return;
    const auto text = archiveIdentity (archive, entries) + " " + juce::String (done) + "\n";
    writeFileAtomically (progressNoteFor (archive), text.toRawUTF8(), text.getNumBytesAsUTF8());
}

// The archives whose paused install the user was told of (or will be), so that a second instance or the library's
// own installer in the same process does not tell it again; and the notices held back until the plug-in's end in
// this process, by the archive that waits.
std::mutex pausedNoticeMutex;
std::set<juce::String> archivesToldPaused;
std::map<juce::String, juce::String> heldPausedNotices;

void forgetPausedNotice (const juce::File& archive)
{
    const std::lock_guard<std::mutex> lock (pausedNoticeMutex);
    archivesToldPaused.erase (archive.getFullPathName());
    heldPausedNotices.erase (archive.getFullPathName());
}
} // namespace

bool waitWhileContentInstalls (int timeoutMs)
{
    std::unique_lock<std::mutex> lock (installsMutex);
    return installsEnded.wait_for (lock, std::chrono::milliseconds (juce::jmax (0, timeoutMs)), [] { return installsUnderway == 0; });
}

void setContentEntryHook (std::function<void (const juce::File&)> hook)
{
    const std::lock_guard<std::mutex> lock (hookMutex);
    entryHook = std::move (hook);
}

juce::File contentTargetForEntry (const juce::String& entryName, const juce::File& userFolder, juce::String& whyRefused)
{
    // The framework's string and path functions read past names that are not well-formed UTF-8, and walk
    // a path once per folder level (recursively, copying it each time).
    if (! isWellFormedUtf8 (entryName))
    {
        whyRefused = "a name that is not UTF-8";
        return {};
    }

    if (entryName.getNumBytesAsUTF8() > maxEntryNameBytes)
    {
        whyRefused = "a name longer than " + juce::String ((int) maxEntryNameBytes) + " bytes";
        return {};
    }

    const auto path = entryName.replaceCharacter ('\\', '/');

    if (path.trim().isEmpty())
    {
        whyRefused = "empty name";
        return {};
    }

    if (looksAbsolute (path))
    {
        whyRefused = "absolute path";
        return {};
    }

    juce::StringArray parts;
    parts.addTokens (path, "/", {});

    juce::StringArray kept;
    for (const auto& part : parts)
    {
        if (part == "..")
        {
            whyRefused = "parent folder reference";
            return {};
        }
        if (part.isNotEmpty() && part != ".")
            kept.add (part);
    }

    const bool isFolderEntry = path.endsWithChar ('/');
    const auto contentFolders = contentFolderNames();
    const auto folderIndex = kept.isEmpty() ? -1 : contentFolders.indexOf (kept[0], true);

    if (folderIndex < 0)
    {
        whyRefused = "outside the content folders";
        return {};
    }

    if (kept.size() == 1 && ! isFolderEntry)
    {
        whyRefused = "a file in place of a content folder";
        return {};
    }

    // The folder's own spelling, so that "presets/..." lands where a case-insensitive disk would put it.
    // The names are joined as text: the framework would read a name such as "~x" as a home folder.
    auto targetPath = userFolder.getChildFile (contentFolders[folderIndex]).getFullPathName();
    for (int i = 1; i < kept.size(); ++i)
        targetPath << "/" << kept[i];
    const juce::File target (targetPath);

    if (! isStrictlyBelow (target.getFullPathName(), userFolder.getFullPathName()))
    {
        whyRefused = "outside the content folders";
        return {};
    }

    return target;
}

ContentArchiveResult unpackContentArchive (const juce::File& archive, const juce::File& userFolder,
                                           const ContentArchiveLimits& limits, const StopRequest& shouldStop)
{
    const InstallUnderway underway;
    ContentArchiveResult result;
    result.archive = archive;

    auto stream = openRegularFile (archive);
    if (stream == nullptr)
    {
        result.error = archive.exists() ? "not a regular file" : "no such archive";
        return result;
    }

    juce::ZipFile zip (stream.release(), true);
    if (zip.getNumEntries() == 0)
    {
        result.error = "not a zip archive, or an empty one";
        return result;
    }

    if (zip.getNumEntries() > limits.maxEntries)
    {
        result.error = "more than " + juce::String (limits.maxEntries) + " entries";
        return result;
    }

    juce::int64 totalBytes = 0;
    for (int i = 0; i < zip.getNumEntries(); ++i)
        totalBytes += juce::jmax ((juce::int64) 0, zip.getEntry (i)->uncompressedSize);

    if (totalBytes > limits.maxBytes)
    {
        result.error = "more than " + juce::File::descriptionOfSizeInBytes (limits.maxBytes) + " of content";
        return result;
    }

    auto volume = userFolder;
    while (! volume.exists() && volume.getParentDirectory() != volume)
        volume = volume.getParentDirectory();
    if (volume.getBytesFreeOnVolume() < totalBytes + limits.spareBytes)
    {
        result.error = "not enough free disk space";
        return result;
    }

    const auto stopped = [&result] {
        result.interrupted = true;
        result.error = "stopped before every entry was written";
        return true;
    };
    // Once a stop has been asked for, an install bounded in time goes on that long at most, its check of the
    // entries as well as its share of the writes: a large archive's check alone can outlast a quitting host's wait.
    std::optional<std::chrono::steady_clock::time_point> stopAskedAt;
    const auto stopAskedLongEnough = [&] {
        if (shouldStop == nullptr || ! shouldStop())
            return false;
        const auto now = std::chrono::steady_clock::now();
        if (! stopAskedAt.has_value())
            stopAskedAt = now;
        return now - *stopAskedAt >= std::chrono::milliseconds (limits.msBeforeStop);
    };

    // Check every entry before writing anything: a hostile archive installs nothing at all.
    juce::Array<juce::File> targets;
    for (int i = 0; i < zip.getNumEntries(); ++i)
    {
        if (limits.msBeforeStop > 0 && stopAskedLongEnough() && stopped())
            return result;

        const auto* entry = zip.getEntry (i);
        juce::String why;
        auto target = contentTargetForEntry (entry->filename, userFolder, why);

        if (entry->isSymbolicLink)
            why = "symbolic link";

        if (why.isNotEmpty())
        {
            result.refusedEntries.add (printableName (entry->filename) + ": " + why);
            target = juce::File();
        }
        targets.add (target);
    }

    if (! result.refusedEntries.isEmpty())
    {
        result.error = "refused entries";
        return result;
    }

    // Entries before the note were written by an earlier install of this archive: their size and time suffice.
    // Only an archive that waits in the user folder is noted: one installed elsewhere is moved there when cut short.
    const auto entries = zip.getNumEntries();
    const bool keepsNotes = archive.getParentDirectory() == userFolder;
    const auto notedDone = keepsNotes ? entriesNotedDone (archive, entries) : 0;
    int notedNow = keepsNotes ? notedDone : std::numeric_limits<int>::max();

    // Every install does its share before it heeds a stop: a run however short moves the install on.
    int entriesDone = 0;
    juce::int64 bytesDone = 0;
    const auto cutShort = [&] (int index) {
        if (index > notedNow)
            noteEntriesDone (archive, userFolder, entries, index);
        return stopped();
    };
    const auto stopsHere = [&] (int index) {
        if (entriesDone >= limits.entriesBeforeStop || bytesDone >= limits.bytesBeforeStop)
            return shouldStop != nullptr && shouldStop() && cutShort (index);
        return limits.msBeforeStop > 0 && stopAskedLongEnough() && cutShort (index);
    };
    // A write that fails once the stop was asked for may have failed because of it (the process ends): the
    // archive is not to blame, and waits for the next start as any install cut short does.
    const auto failsHere = [&] (int index, const juce::String& error) {
        if (shouldStop != nullptr && shouldStop())
            return cutShort (index);
        result.error = error;
        return true;
    };

    for (int i = 0; i < entries; ++i)
    {
        const auto* entry = zip.getEntry (i);
        const auto& target = targets.getReference (i);

        // Noted now and then as well, for a run that ends without a word (a kill, a crash).
        if (i - (juce::int64) notedNow >= 512)
        {
            noteEntriesDone (archive, userFolder, entries, i);
            notedNow = i;
        }

        if (entry->filename.replaceCharacter ('\\', '/').endsWithChar ('/'))
        {
            if (! target.createDirectory() && ! target.isDirectory() && failsHere (i, "cannot create " + target.getFullPathName()))
                return result;
            continue;
        }

        if (replacesUsersOwnFile (target, userFolder))
        {
            result.keptEntries.add (printableName (entry->filename));
            continue;
        }

        if (i < notedDone && looksLikeEntry (*entry, target))
        {
            ++result.filesInPlace;
            continue;
        }

        // The files a cut-short install wrote without a note are compared, which counts towards the share.
        if (holdsEntryAlready (zip, i, target))
        {
            ++result.filesInPlace;
            ++entriesDone;
            bytesDone += entry->uncompressedSize;
            if (i + 1 < entries && stopsHere (i + 1)) // after the last entry nothing is left to stop
                return result;
            continue;
        }

        callEntryHook (target);

        // Asked right before each file is written.
        if (stopsHere (i))
            return result;

        juce::String error;
        if (! copyEntry (zip, i, target, error) && failsHere (i, entry->filename + ": " + error))
            return result;
        ++result.filesWritten;
        ++entriesDone;
        bytesDone += entry->uncompressedSize;
    }

    progressNoteFor (archive).deleteFile();
    result.succeeded = true;
    return result;
}

ContentArchiveResult installContentArchive (const juce::File& archive, const juce::File& userFolder,
                                            const ContentArchiveLimits& limits, const StopRequest& shouldStop)
{
    auto result = unpackContentArchive (archive, userFolder, limits, shouldStop);

    // The archive goes only once every file it brought is on the disk.
    if (result.succeeded && (result.filesWritten == 0 || forceToDisk (userFolder)))
    {
        archive.deleteFile();
        progressNoteFor (archive).deleteFile();
        forgetPausedNotice (archive);
        return result;
    }
    if (result.succeeded)
    {
        result.succeeded = false;
        result.interrupted = true;
        result.error = "what it brought could not be forced to the disk";
        return result;
    }

    if (result.interrupted)
        return result;

    if (isRegularFile (archive))
    {
        auto aside = archive.getSiblingFile (archive.getFileName() + ".failed");
        if (aside.exists())
            aside = aside.getNonexistentSibling (false);
        if (archive.moveFileTo (aside))
            result.setAside = aside;
    }
    progressNoteFor (archive).deleteFile();

    return result;
}

juce::String pausedInstallNotice (const ContentArchiveResult& result, const juce::File& waiting, const juce::File& userFolder, bool waitedBefore)
{
    if (result.succeeded || ! isRegularFile (waiting))
        return {};
    // An archive waiting from an earlier run was told of then: a run that only went over it again says nothing.
    if (waitedBefore && (! result.interrupted || result.filesWritten == 0))
        return {};

    const auto notice = waiting.getParentDirectory() == userFolder
                            ? "Install Paused: \"" + result.archive.getFileName() + "\" resumes at the next start."
                            : "Install Paused: \"" + result.archive.getFileName() + "\" was kept as \"" + waiting.getFullPathName() + "\".";

    const std::lock_guard<std::mutex> lock (pausedNoticeMutex);
    if (! archivesToldPaused.insert (waiting.getFullPathName()).second)
        return {};
    // Only the process's end is sure to leave it waiting: when the plug-in merely closed, a start of it later in
    // this process goes on with the install and may finish it.
    if (exitwatch::isProcessExiting())
        return notice;
    heldPausedNotices[waiting.getFullPathName()] = notice;
    return {};
}

void tellHeldPausedInstalls()
{
    std::map<juce::String, juce::String> held;
    {
        const std::lock_guard<std::mutex> lock (pausedNoticeMutex);
        std::swap (held, heldPausedNotices);
    }
    // No window can show at the plug-in's end: the record and the host have it.
    for (const auto& [waiting, notice] : held)
        if (isRegularFile (juce::File (waiting)))
            messages::recordShown (notice);
}

juce::Array<ContentArchiveResult> installWaitingArchives (const juce::File& userFolder, const StopRequest& shouldStop)
{
    // A short run (a render, a glance at the editor) ends long before a large install: each does its share.
    ContentArchiveLimits waitingArchiveLimits;
    waitingArchiveLimits.entriesBeforeStop = 512;
    waitingArchiveLimits.bytesBeforeStop = 32 * 1024 * 1024;
    waitingArchiveLimits.msBeforeStop = 2000;

    juce::Array<ContentArchiveResult> results;

    for (const auto& file : userFolder.findChildFiles (juce::File::findFiles, false, "*.zip"))
    {
        if (shouldStop != nullptr && shouldStop())
            break;

        if (file.getFileExtension() == ".zip" && isRegularFile (file))
            results.add (installContentArchive (file, userFolder, waitingArchiveLimits, shouldStop));
    }

    return results;
}
} // namespace vexley
