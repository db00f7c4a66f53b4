#pragma once

// How the tools put their outputs in place. Each output is written whole under a hidden partial name and
// moved into place only when every output of the run is complete, so a failed run leaves the old files
// as they were. A link is written through to its final target; a pipe or a device is written into, never
// replaced. A partial file is held locked while it is written: one whose lock is free was left by a run
// that was killed, and the next run to the same output removes it. A signal that ends the run removes
// what it left half written.

#include "foundation/AudioFile.h"

#include <memory>
#include <string>
#include <vector>

namespace vexley::host
{
// The host tool works in the shared audio-file types throughout.
using namespace vexley::audiofile;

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

private:
    friend bool commitOutputs (const std::vector<OutputFile*>&, std::string&);
    bool commit (std::string& error);
    void discard();

    enum class Placement
    {
        rename, // written beside the target and renamed over it
        copyIn, // a pipe: written to a partial file in the temporary folder, copied into the pipe at the end
        direct  // a device: written into directly
    };

    std::string given, target, writing;
    Placement placement = Placement::rename;
    int lockedDescriptor = -1;
    bool committed = false;
    std::unique_ptr<PartialFileGuard> guard;
};

/** Puts every prepared and fully written output in place, in order. False with `error` set when one could
    not be; those before it are in place then. */
bool commitOutputs (const std::vector<OutputFile*>& outputs, std::string& error);

/** Removes the partial files of `target` that no running writer holds: what runs that were killed left.
    The partial files are looked for in `folder`. */
void removeAbandonedPartialFiles (const std::string& folder, const std::string& target);

/** Writes a whole file in `format`, beside `path` first and renamed over it once complete: a failure
    leaves `path` as it was and no partial file. False with `error` set when it cannot. */
bool writeAudioFile (const std::string& path, const AudioData& audio, const OutputFormat& format, std::string& error);
} // namespace vexley::host
