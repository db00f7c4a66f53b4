#include "hosttool/StateFile.h"

#include "hosttool/OutputFiles.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <unistd.h>

namespace vexley::host
{
namespace
{
constexpr uint32_t formatVersion = 1;
constexpr uint32_t maxChunks = 64;
constexpr uint64_t maxFileSize = 256ull * 1024 * 1024;

void put32 (std::vector<uint8_t>& v, uint32_t x)
{
    for (int i = 0; i < 4; ++i)
        v.push_back ((uint8_t) (x >> (8 * i)));
}

uint32_t get32 (const uint8_t* p) { return (uint32_t) p[0] | (uint32_t) p[1] << 8 | (uint32_t) p[2] << 16 | (uint32_t) p[3] << 24; }
} // namespace

uint32_t crc32 (const uint8_t* data, size_t size)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i)
    {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

std::vector<uint8_t> encodeState (const std::vector<Chunk>& chunks)
{
    std::vector<uint8_t> v { 'V', 'X', 'H', 'S' };
    put32 (v, formatVersion);
    put32 (v, (uint32_t) chunks.size());
    for (const auto& c : chunks)
    {
        put32 (v, c.id);
        put32 (v, (uint32_t) c.version);
        char name[32] = {};
        std::strncpy (name, c.name.c_str(), sizeof (name) - 1);
        v.insert (v.end(), name, name + sizeof (name));
        put32 (v, (uint32_t) c.data.size());
        v.insert (v.end(), c.data.begin(), c.data.end());
    }
    put32 (v, crc32 (v.data(), v.size()));
    return v;
}

bool decodeState (const std::vector<uint8_t>& bytes, std::vector<Chunk>& chunks, std::string& error)
{
    chunks.clear();
    const auto fail = [&error] (const std::string& why) {
        error = "not a usable state file: " + why;
        return false;
    };
    if (bytes.size() < 16 || std::memcmp (bytes.data(), "VXHS", 4) != 0)
        return fail ("no state header");
    const size_t bodySize = bytes.size() - 4;
    if (get32 (bytes.data() + bodySize) != crc32 (bytes.data(), bodySize))
        return fail ("checksum mismatch (damaged or cut short)");
    if (get32 (bytes.data() + 4) != formatVersion)
        return fail ("unknown format version " + std::to_string (get32 (bytes.data() + 4)));
    const uint32_t count = get32 (bytes.data() + 8);
    if (count > maxChunks)
        return fail ("too many chunks");

    size_t pos = 12;
    std::vector<Chunk> read;
    for (uint32_t i = 0; i < count; ++i)
    {
        if (bodySize - pos < 44)
            return fail ("chunk header cut short");
        Chunk c;
        c.id = get32 (bytes.data() + pos);
        c.version = (int32_t) get32 (bytes.data() + pos + 4);
        const char* name = reinterpret_cast<const char*> (bytes.data() + pos + 8);
        c.name.assign (name, strnlen (name, 32));
        const uint32_t size = get32 (bytes.data() + pos + 40);
        pos += 44;
        if (size > bodySize - pos)
            return fail ("chunk data cut short");
        c.data.assign (bytes.begin() + (long) pos, bytes.begin() + (long) (pos + size));
        pos += size;
        read.push_back (std::move (c));
    }
    if (pos != bodySize)
        return fail ("trailing bytes after the last chunk");
    chunks = std::move (read);
    return true;
}

bool writeStateFile (const std::string& path, const std::vector<Chunk>& chunks, std::string& error)
{
    // Written whole beside the target, forced to the disk and renamed over it: a full disk or a failure
    // half-way leaves the old state as it was, and no temporary file.
    const auto bytes = encodeState (chunks);
    const std::string partial = partialPathFor (path);
    const PartialFileGuard removedOnSignal (partial);
    const auto fail = [&] (const std::string& why) {
        error = "cannot write '" + path + "': " + why;
        ::unlink (partial.c_str());
        return false;
    };

    // A partial file of this name can only be left by a killed run with this process id: it is written over.
    // O_NOFOLLOW: a link planted under the name is not written through.
    const int fd = ::open (partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
    {
        error = "cannot write '" + path + "': " + std::strerror (errno);
        return false;
    }

    size_t done = 0;
    while (done < bytes.size())
    {
        const auto n = ::write (fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += (size_t) n;
    }
    const int writeError = errno;
    const bool synced = done == bytes.size() && ::fsync (fd) == 0;
    const bool closed = ::close (fd) == 0;

    if (done != bytes.size())
        return fail (std::strerror (writeError));
    if (! synced || ! closed)
        return fail (std::strerror (errno));
    if (std::rename (partial.c_str(), path.c_str()) != 0)
        return fail (std::strerror (errno));
    return true;
}

bool readStateFile (const std::string& path, std::vector<Chunk>& chunks, std::string& error)
{
    std::ifstream in (path, std::ios::binary | std::ios::ate);
    if (! in)
    {
        error = "cannot open '" + path + "'";
        return false;
    }
    const auto end = in.tellg();
    if (end < 0 || (uint64_t) end > maxFileSize)
    {
        error = "'" + path + "' is not a readable state file";
        return false;
    }
    std::vector<uint8_t> bytes ((size_t) end);
    in.seekg (0);
    if (! bytes.empty() && ! in.read (reinterpret_cast<char*> (bytes.data()), (std::streamsize) bytes.size()))
    {
        error = "cannot read '" + path + "'";
        return false;
    }
    if (! decodeState (bytes, chunks, error))
    {
        error = "'" + path + "': " + error;
        return false;
    }
    return true;
}
} // namespace vexley::host
