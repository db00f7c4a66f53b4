#pragma once

// The host tool's saved state: every chunk of an instance in one file. Layout (little-endian):
// "VXHS", format version 1, chunk count, then per chunk its four-character ID, version, 32-byte name,
// data size and data, and last a CRC-32 of everything before it. Reading checks all of it.

#include "hosttool/HostedPlugin.h"

namespace vexley::host
{
std::vector<uint8_t> encodeState (const std::vector<Chunk>& chunks);
bool decodeState (const std::vector<uint8_t>& bytes, std::vector<Chunk>& chunks, std::string& error);

bool writeStateFile (const std::string& path, const std::vector<Chunk>& chunks, std::string& error);
bool readStateFile (const std::string& path, std::vector<Chunk>& chunks, std::string& error);

uint32_t crc32 (const uint8_t* data, size_t size);
} // namespace vexley::host
