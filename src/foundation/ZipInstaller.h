#pragma once

// Installing content archives: zip files whose entry paths are relative to the user folder (appDir), such
// as preset packs and sample banks. The same routine serves the archives waiting in the user folder at
// start-up and the packs that the content library downloads.
//
// An archive may only add or replace files inside the content folders (presets, downloads, sample banks).
// Absolute paths, "..", symbolic links and anything else (the settings, the library files, the MIDI maps,
// the crash log) make the whole archive be refused before anything is written.
//
// Threads: any thread (the shared object's constructor, the library's change handler on the message
// thread). Two installs into the same folder at once are not coordinated.

#include <juce_core/juce_core.h>

#include <functional>

namespace vexley
{
/** The most content one archive may unpack (its entries' uncompressed sizes added up), and the most entries it
    may hold: a download is no reason to fill the disk or to spend minutes creating files. */
constexpr juce::int64 maxContentArchiveBytes = (juce::int64) 4 * 1024 * 1024 * 1024;
constexpr int maxContentArchiveEntries = 20000;

/** Room that must stay free on the user folder's volume after an install. */
constexpr juce::int64 contentArchiveSpareBytes = 64 * 1024 * 1024;

/** The bounds an install checks before writing anything (tests use smaller ones). */
struct ContentArchiveLimits
{
    juce::int64 maxBytes = maxContentArchiveBytes;
    int maxEntries = maxContentArchiveEntries;
    juce::int64 spareBytes = contentArchiveSpareBytes;
    /** What an install does before it heeds a request to stop: this many entries written (or compared byte for
        byte), or this many bytes, whichever comes first. None by default; the start-up pass gives each archive
        waiting in the user folder a share, so that every run, however short, moves it forward. */
    int entriesBeforeStop = 0;
    juce::int64 bytesBeforeStop = 0;
    /** How long, at most, the install goes on once a stop was first asked for (a host that quits waits for it),
        its check of the entries and its share of the writes together: on a machine so busy that they would outlast
        this, the install heeds the stop sooner (having written at least the entry it was at when the stop came
        during the writes; nothing when it came during the check, which then asks before each entry). */
    int msBeforeStop = 0;
};

/** What installing one archive did. */
struct ContentArchiveResult
{
    juce::File archive;               // the archive as it was found
    bool succeeded = false;           // every entry was installed
    int filesWritten = 0;             // files created or replaced (also on failure: those before the error)
    juce::StringArray refusedEntries; // entry names refused by the path rules, each with its reason
    juce::StringArray keptEntries;    // entries left out because the user's own file of that name stays
    int filesInPlace = 0;             // files an earlier install of it cut short had written already, left as they are
    bool interrupted = false;         // stopped on request before every entry was written
    juce::String error;               // why it failed; empty on success
    juce::File setAside;              // where a failed archive was moved so it is not retried; may be empty
};

/** Asked before each entry is written, once the install has done its share (see ContentArchiveLimits); true stops
    the install (the archive stays for another time). */
using StopRequest = std::function<bool()>;

/** Unpacks a content archive into userFolder without touching the archive. First checks every entry: when
    any is refused or the file is no readable zip with at least one entry (or no regular file: a pipe is
    never opened), nothing is written. Then writes each file through a temporary file beside its target, so
    a failed entry never leaves a half-written file; entries written before a failure stay.
    An entry whose target holds it already as an install of this archive wrote it (its size, time and bytes)
    is left as it is (counted in filesInPlace): an install cut short resumes where it stopped. How far it got is
    noted beside an archive that waits in userFolder (a hidden ".<name>.progress" file, gone once it is done), so
    the next install of the same archive checks the entries before that point by size and time alone. A write
    that fails once shouldStop answers true counts as cut short: the stop (the process's exit) may be its cause.
    The user's own presets are never replaced, as factory copying guarantees: an entry for a file that
    exists in a "User" pack, or a preset whose name the same plug-in's "User" pack holds, is left out
    (listed in keptEntries) and the rest installs. */
ContentArchiveResult unpackContentArchive (const juce::File& archive, const juce::File& userFolder,
                                           const ContentArchiveLimits& limits = {}, const StopRequest& shouldStop = {});

/** unpackContentArchive, then disposes of the archive: deleted after a complete install once what it brought is
    forced to the disk (the files are not forced one by one; a failure to force it counts as cut short), left in place
    when the install was stopped, otherwise renamed to "<name>.failed" beside it (a free name is chosen) so
    that nobody installs it again by accident. */
ContentArchiveResult installContentArchive (const juce::File& archive, const juce::File& userFolder,
                                            const ContentArchiveLimits& limits = {}, const StopRequest& shouldStop = {});

/** What to tell the user now of an install that did not finish and whose archive waits at `waiting` for the next
    start (or was kept there), or empty when there is nothing to tell now: it finished, its archive is gone, the
    user was told of it already in this process, or it waited from an earlier run (`waitedBefore`, told then) and
    this run wrote nothing of it. Unless the process's end cut it short, the notice is held back instead (a start of
    the plug-in later in this process may finish the install): tellHeldPausedInstalls tells it, and an install that
    finishes the archive drops it. Any thread. */
juce::String pausedInstallNotice (const ContentArchiveResult& result, const juce::File& waiting, const juce::File& userFolder, bool waitedBefore);

/** Tells the installs whose notice pausedInstallNotice held back and whose archives still wait: for the plug-in's
    end in this process, once no start of it can finish them any more. Any thread. */
void tellHeldPausedInstalls();

/** The start-up pass: installs every regular file directly inside userFolder whose extension is exactly
    ".zip" (lower case), in the order the file system lists them, until shouldStop answers true. The archive
    under way when it does is moved on by its share first (512 entries or 32 MB), however soon the run ends, as far
    as two seconds from the first stop asked for allow (its check of the entries included). */
juce::Array<ContentArchiveResult> installWaitingArchives (const juce::File& userFolder, const StopRequest& shouldStop = {});

/** Waits up to timeoutMs while an install of this process is under way; true when none is. For work that would
    read what the install writes (the library's walk of the download folders), so that the install goes first. */
bool waitWhileContentInstalls (int timeoutMs);

/** Called on the installing thread before each file an install writes (tests hold an install there). An
    empty function removes it. Any thread. */
void setContentEntryHook (std::function<void (const juce::File&)> hook);

/** Where an entry of a content archive would be written, or an invalid file (and the reason) when the
    path rules refuse it. Exposed for the tests and for callers that preview an archive. */
juce::File contentTargetForEntry (const juce::String& entryName, const juce::File& userFolder, juce::String& whyRefused);
} // namespace vexley
