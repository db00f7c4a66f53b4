#pragma once

// The host tool's saved state: every chunk of an instance in one file. Layout (little-endian):
// "VXHS", format version 1, chunk count, then per chunk its four-character ID, version, 32-byte name,
// data size and data, and last a CRC-32 of everything before it. Reading checks all of it, and refuses a
// chunk larger than the plug-in takes before reading its data.

#include "hosttool/HostedPlugin.h"
#include "hosttool/OutputFiles.h"

#include <functional>

namespace vexley::host
{
std::vector<uint8_t> encodeState (const std::vector<Chunk>& chunks);
bool decodeState (const std::vector<uint8_t>& bytes, std::vector<Chunk>& chunks, std::string& error);

/** The largest chunk the plug-in takes (it refuses larger ones unread). */
size_t maxStateChunkSize();

/** Writes a state file whole: a failure leaves `path` as it was. */
bool writeStateFile (const std::string& path, const std::vector<Chunk>& chunks, std::string& error);
/** Writes the state into a prepared output (which the caller commits). */
bool writeStateContent (const OutputFile& output, const std::vector<Chunk>& chunks, std::string& error);
/** Reads and checks a state file, holding no more than the file's size in memory. */
bool readStateFile (const std::string& path, std::vector<Chunk>& chunks, std::string& error);

/** A chunk of a state file as its header gives it. */
struct StateChunkHeader
{
    AAX_CTypeID id = 0;
    int32_t version = 0;
    std::string name;
    uint32_t size = 0;
};

/** Takes one chunk of a state: `readData` puts its `size` bytes of data where it is told (once). False, with
    `error` set, stops the walk. */
using StateChunkTaker = std::function<bool (const StateChunkHeader&, const std::function<bool (uint8_t* into)>& readData, std::string& error)>;

/** Checks a state file whole (its checksum too), then hands its chunks to `take` one at a time: nothing of a
    damaged file is handed on, and no more than the one chunk being taken is held in memory. False with
    `error` set when the file is refused or `take` said false. */
bool forEachStateChunk (const std::string& path, const StateChunkTaker& take, std::string& error);

uint32_t crc32 (const uint8_t* data, size_t size);
} // namespace vexley::host
