#include "hosttool/StateFile.h"

#include "aax/wrapper/PluginIdentity.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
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

/** The running CRC-32 (before its final inversion) after `size` more bytes. */
uint32_t updateCrc (uint32_t crc, const uint8_t* data, size_t size)
{
    static const auto table = [] {
        std::array<uint32_t, 256> t {};
        for (uint32_t i = 0; i < 256; ++i)
        {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
            t[i] = c;
        }
        return t;
    }();
    for (size_t i = 0; i < size; ++i)
        crc = table[(crc ^ data[i]) & 0xFFu] ^ (crc >> 8);
    return crc;
}

std::string chunkTooLarge (uint32_t id, uint32_t size)
{
    std::string name;
    for (int shift = 24; shift >= 0; shift -= 8)
        name += (char) ((id >> shift) & 0xFF);
    return "chunk '" + name + "' holds " + std::to_string (size) + " bytes, more than the " + std::to_string (maxStateChunkSize())
           + " bytes the plug-in takes";
}
} // namespace

size_t maxStateChunkSize() { return (size_t) AAXClasses::kMaxStateChunkSize; }

uint32_t crc32 (const uint8_t* data, size_t size) { return ~updateCrc (0xFFFFFFFFu, data, size); }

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
        if (size > maxStateChunkSize())
            return fail (chunkTooLarge (c.id, size));
        c.data.assign (bytes.begin() + (long) pos, bytes.begin() + (long) (pos + size));
        pos += size;
        read.push_back (std::move (c));
    }
    if (pos != bodySize)
        return fail ("trailing bytes after the last chunk");
    chunks = std::move (read);
    return true;
}

bool writeStateContent (const OutputFile& output, const std::vector<Chunk>& chunks, std::string& error)
{
    const auto bytes = encodeState (chunks);
    // The partial file exists already (or the device does): it is opened as it is, never through a link.
    const int fd = ::open (output.writePath().c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
    {
        error = "cannot write '" + output.path() + "': " + std::strerror (errno);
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
    // Forced to the disk before it is renamed into place; a device has nothing to force.
    const bool synced = done == bytes.size() && (! output.writesARegularFile() || ::fsync (fd) == 0);
    const int syncError = errno;
    const bool closed = ::close (fd) == 0;
    if (done != bytes.size() || ! synced || ! closed)
    {
        error = "cannot write '" + output.path() + "': " + std::strerror (done != bytes.size() ? writeError : ! synced ? syncError
                                                                                                                       : errno);
        return false;
    }
    return true;
}

bool writeStateFile (const std::string& path, const std::vector<Chunk>& chunks, std::string& error)
{
    OutputFile output (path);
    return output.prepare (error) && writeStateContent (output, chunks, error) && commitOutputs ({ &output }, error);
}

bool readStateFile (const std::string& path, std::vector<Chunk>& chunks, std::string& error)
{
    chunks.clear();
    // Read as it is checked, straight into the chunks: memory holds the file once at most, and a chunk the
    // plug-in would refuse is refused before its data is read.
    const int fd = ::open (path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
    {
        error = "cannot open '" + path + "'";
        return false;
    }
    struct Closer
    {
        int fd;
        ~Closer() { ::close (fd); }
    } closer { fd };
    struct stat info
    {
    };
    if (::fstat (fd, &info) != 0 || ! S_ISREG (info.st_mode) || (uint64_t) info.st_size > maxFileSize)
    {
        error = "'" + path + "' is not a readable state file";
        return false;
    }
    const auto fail = [&] (const std::string& why) {
        error = "'" + path + "': not a usable state file: " + why;
        chunks.clear();
        return false;
    };
    const auto fileSize = (size_t) info.st_size;
    if (fileSize < 16)
        return fail ("no state header");
    const size_t bodySize = fileSize - 4;
    size_t pos = 0;
    uint32_t crc = 0xFFFFFFFFu;
    const auto readInto = [&] (uint8_t* into, size_t size, bool counted) {
        while (size > 0)
        {
            const auto n = ::read (fd, into, std::min<size_t> (size, 1u << 20));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            if (counted)
                crc = updateCrc (crc, into, (size_t) n);
            into += n;
            size -= (size_t) n;
            pos += (size_t) n;
        }
        return true;
    };

    uint8_t header[44];
    if (! readInto (header, 12, true))
        return fail ("cut short");
    if (std::memcmp (header, "VXHS", 4) != 0)
        return fail ("no state header");
    const uint32_t version = get32 (header + 4), count = get32 (header + 8);
    if (count > maxChunks)
        return fail ("too many chunks");
    std::vector<Chunk> read;
    for (uint32_t i = 0; i < count; ++i)
    {
        if (bodySize - pos < 44)
            return fail ("chunk header cut short");
        if (! readInto (header, 44, true))
            return fail ("cut short");
        Chunk c;
        c.id = get32 (header);
        c.version = (int32_t) get32 (header + 4);
        const char* name = reinterpret_cast<const char*> (header + 8);
        c.name.assign (name, strnlen (name, 32));
        const uint32_t size = get32 (header + 40);
        if (size > bodySize - pos)
            return fail ("chunk data cut short");
        if (size > maxStateChunkSize())
            return fail (chunkTooLarge (c.id, size));
        c.data.resize (size);
        if (! readInto (c.data.data(), size, true))
            return fail ("cut short");
        read.push_back (std::move (c));
    }
    if (pos != bodySize)
        return fail ("trailing bytes after the last chunk");
    uint8_t stored[4];
    if (! readInto (stored, 4, false))
        return fail ("cut short");
    if (get32 (stored) != ~crc)
        return fail ("checksum mismatch (damaged or cut short)");
    if (version != formatVersion)
        return fail ("unknown format version " + std::to_string (version));
    chunks = std::move (read);
    return true;
}
} // namespace vexley::host
