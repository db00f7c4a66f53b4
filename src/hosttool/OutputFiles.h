#pragma once

// How the tools put their outputs in place: each is written beside its target under a hidden name and renamed
// over it once complete, and a signal that ends the run removes what it left half written.

#include "foundation/AudioFile.h"

#include <string>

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

/** Writes a whole file in `format`, beside `path` first and renamed over it once complete: a failure
    leaves `path` as it was and no partial file. False with `error` set when it cannot. */
bool writeAudioFile (const std::string& path, const AudioData& audio, const OutputFormat& format, std::string& error);
} // namespace vexley::host
