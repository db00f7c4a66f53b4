#pragma once

// Reading and writing the value-tree files and chunks that the program keeps: the user file, the
// per-plug-in settings, host state, presets and the library files.
//
// juce::ValueTree::readFromStream trusts the counts in its input (a few crafted bytes can make it reserve
// gigabytes) and accepts any C string as a tree. Everything the program reads from outside goes through
// readValueTreeSafely instead: the same tree as JUCE's reader for data that JUCE wrote, an invalid tree
// for anything damaged or hostile. It runs in time and memory linear in its input: what it builds is held
// to ValueTreeLimits, which a file the program wrote never reaches and a hostile one reaches within a few
// megabytes.
//
// Threads: every function here is a free function without shared state; any thread may call it.

#include <juce_data_structures/juce_data_structures.h>

#include <functional>

namespace vexley
{
/** How deep trees (and arrays inside property values) may nest. */
constexpr int maxValueTreeDepth = 64;

/** The largest value-tree file that readValueTreeSafely (File) loads unless told otherwise. */
constexpr juce::int64 defaultMaxValueTreeFileSize = 64 * 1024 * 1024;

/** What one read may build. The program holds what comes in and what it keeps to one set of these: a reply
    of the service is refused where it comes in past replyTreeLimits (service/JsonToJuce), and a file or state,
    which keeps a few replies beside the program's own fields, is read within valueTreeFileLimits, several
    times as much on every count. Nothing is written that its reader would refuse (writeValueTreeAtomically
    reads it back first). */
struct ValueTreeLimits
{
    /** Nodes, properties and elements of arrays held in properties, together: each costs memory beyond
        its bytes in the input (a node a few hundred bytes), so their number bounds what a read allocates. */
    juce::int64 maxItems = 250 * 1000;

    /** A property is set by a linear search among its node's earlier ones: n properties in one node cost
        n * (n - 1) / 2 comparisons. This bounds that sum over all nodes (the program's own nodes hold a few
        dozen properties; a node of 4096 costs 8.4 million). */
    juce::int64 maxLookupWork = 16 * 1000 * 1000;

    /** Names of nodes and properties, as spelled: each new one costs an insertion into the framework's
        process-wide sorted list of identifiers, which grows with their number. */
    juce::int64 maxDistinctNames = 20 * 1000;

    /** Properties of one node (the fields of one object of a reply). */
    int maxPropertiesPerNode = 4096;

    /** How deep nodes nest (the root is 1); at most maxValueTreeDepth. */
    int maxDepth = maxValueTreeDepth;

    /** UTF-8 bytes of one text value. */
    int maxTextBytes = 16 * 1024 * 1024;
};

/** The host state, presets' states, the user file and each plug-in's settings: a few thousand items. Files
    written by earlier versions, whose replies were not bounded, read within these too (a node of 3,000
    fields). */
constexpr ValueTreeLimits valueTreeFileLimits {};

/** Reads a tree written by juce::ValueTree::writeToStream. Returns an invalid tree when the data is
    truncated, a count exceeds the bytes left, a size field disagrees with its value, a name is empty or not
    UTF-8, or the tree goes past limits (nesting, a node's properties, a text's length, what it builds); then
    whyRefused (optional) says which. Bytes after the tree are ignored, as JUCE does. */
juce::ValueTree readValueTreeSafely (const void* data, size_t numBytes, const ValueTreeLimits& limits = valueTreeFileLimits,
                                     juce::String* whyRefused = nullptr);

/** As above, for a whole memory block. */
juce::ValueTree readValueTreeSafely (const juce::MemoryBlock& data, const ValueTreeLimits& limits = valueTreeFileLimits,
                                     juce::String* whyRefused = nullptr);

/** Reads a value-tree file. Invalid when the file is missing, unreadable, damaged, larger than
    maxFileSize bytes or beyond limits. */
juce::ValueTree readValueTreeSafely (const juce::File& file, juce::int64 maxFileSize = defaultMaxValueTreeFileSize,
                                     const ValueTreeLimits& limits = valueTreeFileLimits, juce::String* whyRefused = nullptr);

/** Who may read a file that writeFileAtomically writes: the most its mode grants (the process's umask may
    take more away). Files that hold the user's account are the user's alone. */
constexpr int sharedFileMode = 0644;
constexpr int privateFileMode = 0600;

/** Replaces a file's content without a moment in which the file is missing or half written: writes a
    temporary file beside it (created with mode, so its content is never readable by more), forces it to the
    disk, then renames it over the target. When anything fails the temporary file is removed, the target is
    left as it was and the result is false. Creates the parent folder if needed. A regular file it replaces
    grants no more after than before: the new file has what both its mode and mode grant.
    A regular file that already holds exactly this content, and grants no more than mode, is left untouched
    (same inode, same modification time, no write to the disk): the content is compared with the file as it
    is written, so nothing is buffered.
    A target that is a symbolic link (or lies in a linked folder) is written where the link leads, and the link
    stays (whereLinksLead, its bytes kept); one that leads to no file (linkLeadsToNoFile: a pipe, a device, a
    folder, a circle of links) is left as it is, and nothing is written (false). */
bool writeFileAtomically (const juce::File& target, const void* data, size_t numBytes, int mode = sharedFileMode);
bool writeFileAtomically (const juce::File& target, const juce::MemoryBlock& data, int mode = sharedFileMode);

/** What the temporary files of writeFileAtomically end with: ".<name>.<hex>.tmp" beside the target. */
constexpr const char* temporaryFileSuffix = ".tmp";

/** Whether a file name is that of a temporary file of writeFileAtomically. */
bool isTemporaryFileName (const juce::String& name);

/** Removes the temporary files that interrupted saves left directly inside the folder; one that a save
    is writing at this moment (in any process) is left alone. False when one could not be removed. */
bool removeStaleTemporaryFiles (const juce::File& folder);

/** removeStaleTemporaryFiles for the folder and every folder below it, at most maxFolderDepth deep. Links are
    neither followed nor removed: only the folder's own tree is cleaned. Stops early (false) when shouldStop
    answers true; it is asked between folders and between removals. */
bool removeStaleTemporaryFilesBelow (const juce::File& folder, const std::function<bool()>& shouldStop = {});

/** Whether a file name is one that an interrupted preset download leaves beside the preset: the part file
    ("<name>.fx.download", "<name>.fx.incoming.download") or a new version not yet swapped in
    ("<name>.fx.incoming"). */
bool isPresetDownloadLeftoverName (const juce::String& name);

/** Removes such leftovers directly inside the folder, as removeStaleTemporaryFiles does: regular files only,
    and never one that a download (in any process) is writing at this moment. False when one could not be
    removed. */
bool removeStalePresetDownloads (const juce::File& folder);

/** The streaming form: writeContent fills the temporary file and returns false to abandon the write. */
bool writeFileAtomically (const juce::File& target, const std::function<bool (juce::OutputStream&)>& writeContent,
                          int mode = sharedFileMode);

/** Copies a regular file over target with writeFileAtomically: a reader of target (a scan of the folder) sees
    the old file or the whole copy, never part of it. False for a source that is not a regular file. */
bool copyFileAtomically (const juce::File& source, const juce::File& target);

/** Writes a tree in JUCE's binary form (ValueTree::writeToStream) with writeFileAtomically, once it has read the
    bytes back as readValueTreeSafely (File) will at the next start, with limits and maxFileSize: a tree that
    reader would refuse is not written (false, the file left as it was, whyRefused saying why). */
bool writeValueTreeAtomically (const juce::File& target, const juce::ValueTree& tree, int mode = sharedFileMode,
                               const ValueTreeLimits& limits = valueTreeFileLimits,
                               juce::int64 maxFileSize = defaultMaxValueTreeFileSize, juce::String* whyRefused = nullptr);

/** Whether readValueTreeSafely reads the tree back within limits once written; whyRefused (optional) says why not. */
bool isReadableWithin (const juce::ValueTree& tree, const ValueTreeLimits& limits, juce::String* whyRefused = nullptr);

/** Gives tree exactly merged's properties: the others go, and only values that differ are set (a listener hears
    only what changed). */
void takeProperties (juce::ValueTree tree, const juce::ValueTree& merged);
} // namespace vexley
