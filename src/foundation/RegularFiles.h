#pragma once

// The one way the program opens a file from the user's folders for reading: only a regular file (links
// followed) is opened, and the open itself never blocks, so a named pipe with no writer, a device or a
// socket standing where a settings file, the user file, a library file, a preset, a picture or an archive
// belongs is refused at once instead of holding the plug-in's load for ever. The file is checked on the
// descriptor that was opened (fstat), so nothing can be swapped in between the check and the read.
//
// Threads: free functions without shared state; any thread but the audio thread.

#include "foundation/LockErrors.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

namespace vexley
{
/** The largest preset file the plug-in reads (and so the largest preset download it takes). */
constexpr juce::int64 maxPresetFileBytes = 32 * 1024 * 1024;

/** Whether the path names a regular file (links followed), without opening it. */
bool isRegularFile (const juce::File& file);

/** The size of the regular file at the path (links followed), as the system spells it (nativePath); -1 when
    none is there (missing, a folder, a pipe, a device). */
juce::int64 regularFileSize (const juce::File& file);

/** Whether something other than a folder stands at the path (links followed), as File::existsAsFile answers,
    but with one system call instead of two and without parsing the path: for a normalised absolute path,
    as File::getFullPathName gives it. */
bool existsAsNonFolder (const char* absolutePath);
/** existsAsNonFolder of the file's path as the system spells it (nativePath): false for the empty File. */
bool existsAsNonFolder (const juce::File& file);

/** The names, without the extension, of the entries of folder whose names end in extension (".fx") and do
    not begin with a point, other than folders (links count as what they point at; a broken link counts),
    in the order the folder lists them, as file-name text (textOfNativeName: a name that is not UTF-8 keeps its
    bytes). Reads the names alone: no system call per entry unless the folder cannot tell an entry's kind. */
juce::StringArray listNamesWithExtension (const juce::File& folder, const char* extension);

/** An input stream over the file when it is a regular file that can be read; null otherwise (missing,
    unreadable, a folder, a pipe, a device, a socket). The stream's length is the file's size when opened. */
std::unique_ptr<juce::InputStream> openRegularFile (const juce::File& file);
/** openRegularFile of the file at the system's path (its bytes, as nativePath gives them). */
std::unique_ptr<juce::InputStream> openRegularFile (const char* nativePath);

/** Reads a whole regular file of at most maxBytes into out. False (out emptied) when openRegularFile
    refuses it, the read fails, or it holds more than maxBytes, also when it grew while being read. */
bool readRegularFile (const juce::File& file, juce::int64 maxBytes, juce::MemoryBlock& out);
bool readRegularFile (const char* nativePath, juce::int64 maxBytes, juce::MemoryBlock& out);

/** Whether a file may still be in its writer's hands: changed (by its modification time) less than quietMs
    ago, or later than now by less than that (a clock set back), or a regular file whose writer holds its
    lock (writeFileAtomically's writers do). False for a missing file. Never blocks. */
bool mayStillBeWritten (const juce::File& file, int quietMs);
bool mayStillBeWritten (const char* nativePath, int quietMs);

/** Calls visit for every file below folder (links followed) whose name matches one of the patterns of
    wildcard ("*.wav;*.flac"; case-sensitive, as the file system is), depth first in listing order, until
    visit returns false. A folder already entered is never entered again, whatever chain of links leads
    back to it (folders are told apart by device and inode), and the walk goes at most maxFolderDepth
    folders deep: loops of links end. */
void forEachFileBelow (const juce::File& folder, const juce::String& wildcard,
                       const std::function<bool (const juce::File&)>& visit);

constexpr int maxFolderDepth = 256;

/** Moves source (on the same file system) to target only when nothing stands at target: a file that appeared
    there meanwhile is never replaced. Atomic (renameat2 with RENAME_NOREPLACE, or a hard link then the
    source's removal where the file system lacks it). False, and source left where it was, when something is
    at target or the move cannot be made without that risk. */
bool moveFileWithoutReplacing (const juce::File& source, const juce::File& target);

/** Whether the absolute path lies strictly inside the absolute folder path, judged on their parts as written
    (separators doubled or at the end do not count; a "." or ".." part, or a relative path, gives false). The
    file system is not asked, and every name is a name: "~x" is no home folder. */
bool isStrictlyBelow (const juce::String& path, const juce::String& folderPath);

/** Whether file, with every symbolic link on its way resolved, lies strictly inside folder (its links
    resolved too). The deepest part of file's path that exists is resolved and the rest is taken as
    written, so a path not created yet can be judged; a link that leads nowhere is judged outside. */
bool resolvesInside (const juce::File& file, const juce::File& folder);
} // namespace vexley
