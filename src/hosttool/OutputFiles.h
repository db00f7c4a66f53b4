#pragma once

// How the tools put their outputs in place. Each output is written whole under a hidden partial name and
// moved into place only when every output of the run is complete, all together or none, so a failed run
// leaves the old files as they were. A link is written through to its final target; a pipe or a device is
// written into, never replaced, and so is the open file that a descriptor's name (/dev/stdout, /dev/fd/N)
// stands for. A partial file is held locked while it is written: one whose lock is free was left by a run
// that was killed, and the next run to the same output removes it. A signal that ends the run removes
// what it left half written.

#include "foundation/AudioFile.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace vexley::host
{
/** Where a file is written before it is complete: a hidden name beside `path` (".NAME.partial-PID.EXT"), so
    that moving it over `path` at the end is a rename. */
std::string partialPathFor (const std::string& path);

/** While it lives, a SIGINT, SIGTERM or SIGHUP that ends the process removes the partial file at `path` first
    (the handler only unlinks a path prepared here, then ends the process with the same signal). A few at a
    time; one more than that is simply not removed. Threads: any. */
class PartialFileGuard
{
public:
    explicit PartialFileGuard (const std::string& path);
    ~PartialFileGuard();

    PartialFileGuard (const PartialFileGuard&) = delete;
    PartialFileGuard& operator= (const PartialFileGuard&) = delete;

private:
    int slot = -1;
};

/** One output of a run. prepare() before anything is processed, write the whole file at writePath(), then
    commitOutputs() with the run's other outputs. An output never committed leaves nothing behind.
    Threads: one thread at a time (any). */
class OutputFile
{
public:
    explicit OutputFile (std::string path);
    ~OutputFile();

    OutputFile (const OutputFile&) = delete;
    OutputFile& operator= (const OutputFile&) = delete;

    /** Finds where the output goes (a link followed to its final target), checks that it can be written
        there, removes the partial files that killed runs left for it, and creates this run's own. False with
        `error` set (naming the missing or unwritable folder, or the kind of file that cannot be written
        into) when it cannot. */
    bool prepare (std::string& error);

    /** Where the content is written: the partial file, or the device itself. */
    const std::string& writePath() const { return writing; }

    /** Whether writePath() is a file the writer may sync: false for a device. */
    bool writesARegularFile() const { return placement != Placement::direct; }

    /** The path as given. */
    const std::string& path() const { return given; }

    /** What prepare() found that the user should hear of: the old file of this output that a run stopped between
        its outputs' moves left beside it (under a name that keptPathFor gives). */
    const std::vector<std::string>& notices() const { return leftovers; }

    /** Whether, once prepared, this output goes into the file that `descriptor` is open on (the run's standard
        output, say, which then cannot carry its messages). */
    bool isWrittenInto (int descriptor) const;

private:
    /** A descriptor's name: the open file is held and written into at its position. */
    bool prepareOpenFile (int descriptor, std::string& error);
    /** Creates this run's partial file (in the target's folder, or the temporary one for a pipe). */
    bool preparePartialFile (std::string& error);

    friend bool commitOutputs (const std::vector<OutputFile*>&, std::string&, const std::function<void (const std::string&)>&);
    /** A pipe: copies the written file into it, waiting (and saying so) until something reads it. */
    bool pourIntoPipe (const std::function<void (const std::string&)>& say, std::string& error);
    /** A file: puts the written file in place, keeping what it replaced until finishReplacing() or putBack(). */
    bool swapIntoPlace (std::string& error);
    void putBack();
    void finishReplacing();
    void discard();

    enum class Replaced
    {
        notYet,
        nothing,    // there was no file at the target
        keptBeside, // the old file waits at kept
        lost        // the old file could not be kept
    };

    enum class Placement
    {
        rename, // written beside the target and renamed over it
        copyIn, // a pipe: written to a partial file in the temporary folder, copied into the pipe at the end
        direct  // a device: written into directly
    };

    std::string given, target, writing, kept;
    std::vector<std::string> leftovers;
    Placement placement = Placement::rename;
    int lockedDescriptor = -1;
    int heldDescriptor = -1;                            // what a descriptor's name opened, written into at the end
    std::optional<std::pair<dev_t, ino_t>> destination; // the file written into or replaced, when there is one
    bool committed = false;
    Replaced replaced = Replaced::notYet;
    std::unique_ptr<PartialFileGuard> guard;
};

/** The name that the old file at `path` keeps while a run puts its outputs in place (".NAME.before-PID.EXT"; a
    second attempt's holds "-N" after the PID). */
std::string keptPathFor (const std::string& path, int attempt = 0);

/** The old files of `target` (in `folder`) that runs which have ended left under keptPathFor's names: those runs
    were stopped between two outputs' moves, and the file is the only copy of what the target held. */
std::vector<std::string> findKeptFilesOfEndedRuns (const std::string& folder, const std::string& target);

/** Puts every prepared and fully written output in place, all or none: the pipes are filled first, while
    nothing is replaced (`say` tells that the run waits for a pipe's reader; stderr when not given), then the
    files are renamed into place, each keeping what it replaced under a second name until all are in place, to
    put it back on a failure (a run killed meanwhile leaves that name for the next run to tell of). A SIGINT, SIGTERM or SIGHUP that comes during the renames ends the run once they are done. False
    with `error` set when an output could not be put in place; the files are then as they were (a pipe keeps
    what it was given). */
bool commitOutputs (const std::vector<OutputFile*>& outputs, std::string& error, const std::function<void (const std::string&)>& say = {});

/** Called after each output commitOutputs moves into place, with its path (tests stop a run there). An empty
    function removes it. Any thread. */
void setMoveIntoPlaceHook (std::function<void (const std::string&)> hook);

/** Removes the partial files of `target` that no running writer holds: what runs that were killed left.
    The partial files are looked for in `folder`. */
void removeAbandonedPartialFiles (const std::string& folder, const std::string& target);

/** Writes a whole file in `format`, beside `path` first and renamed over it once complete: a failure
    leaves `path` as it was and no partial file. False with `error` set when it cannot. */
bool writeAudioFile (const std::string& path, const audiofile::AudioData& audio, const audiofile::OutputFormat& format, std::string& error);
} // namespace vexley::host
