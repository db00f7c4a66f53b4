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

namespace
{
/** Where the bytes of a state come from, in order. */
class ByteSource
{
public:
    virtual ~ByteSource() = default;
    /** Exactly `size` more bytes, or false. */
    virtual bool read (uint8_t* into, size_t size) = 0;
};

class BytesInMemory final : public ByteSource
{
public:
    explicit BytesInMemory (const std::vector<uint8_t>& b) : bytes (b) {}

    bool read (uint8_t* into, size_t size) override
    {
        if (size > bytes.size() - pos)
            return false;
        if (size == 0)
            return true; // a chunk of no bytes has no buffer to copy into (and an empty state none to copy from)
        std::memcpy (into, bytes.data() + pos, size);
        pos += size;
        return true;
    }

private:
    const std::vector<uint8_t>& bytes;
    size_t pos = 0;
};

class BytesOfFile final : public ByteSource
{
public:
    explicit BytesOfFile (int descriptor) : fd (descriptor) {}

    bool read (uint8_t* into, size_t size) override
    {
        while (size > 0)
        {
            const auto n = ::read (fd, into, std::min<size_t> (size, 1u << 20));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            into += n;
            size -= (size_t) n;
        }
        return true;
    }

private:
    int fd;
};

/** The one walk of the state format over `total` bytes of `source`: each header is checked before what it
    announces is read, so a chunk larger than the plug-in takes is refused unread, and the checksum is checked
    at the end. A chunk whose data `take` does not read is passed over (still summed). With `sums`, a walk without
    `take` notes the running checksum at the end of each chunk, and a walk with `take` checks each chunk's data
    against it before `take` has it: a file changed since it was checked hands nothing changed on. False with
    `why` set (and `takerSaidNo` when `take` stopped the walk). */
bool walkState (ByteSource& source, uint64_t total, const StateChunkTaker& take, std::string& why, bool& takerSaidNo,
                std::vector<uint32_t>* sums = nullptr)
{
    takerSaidNo = false;
    if (total < 16)
        return (why = "no state header", false);
    const uint64_t bodySize = total - 4;
    uint64_t pos = 0;
    uint32_t crc = 0xFFFFFFFFu;
    const auto readSummed = [&] (uint8_t* into, size_t size) {
        if (! source.read (into, size))
            return false;
        crc = updateCrc (crc, into, size);
        pos += size;
        return true;
    };

    uint8_t header[44];
    if (! readSummed (header, 12))
        return (why = "cut short", false);
    if (std::memcmp (header, "VXHS", 4) != 0)
        return (why = "no state header", false);
    const uint32_t version = get32 (header + 4), count = get32 (header + 8);
    if (count > maxChunks)
        return (why = "too many chunks", false);
    std::vector<uint8_t> passedOver;
    for (uint32_t i = 0; i < count; ++i)
    {
        if (bodySize - pos < 44)
            return (why = "chunk header cut short", false);
        if (! readSummed (header, 44))
            return (why = "cut short", false);
        StateChunkHeader chunk;
        chunk.id = get32 (header);
        chunk.version = (int32_t) get32 (header + 4);
        const char* name = reinterpret_cast<const char*> (header + 8);
        chunk.name.assign (name, strnlen (name, 32));
        chunk.size = get32 (header + 40);
        if (chunk.size > bodySize - pos)
            return (why = "chunk data cut short", false);
        if (chunk.size > maxStateChunkSize())
            return (why = chunkTooLarge (chunk.id, chunk.size), false);

        bool dataRead = false, readFailed = false, changed = false;
        const auto readData = [&] (uint8_t* into) {
            if (dataRead)
                return false;
            dataRead = true;
            readFailed = ! readSummed (into, chunk.size);
            changed = ! readFailed && sums != nullptr && (i >= sums->size() || (*sums)[i] != crc);
            return ! readFailed && ! changed;
        };
        const bool taken = ! take || take (chunk, readData, why);
        if (changed)
            return (why = "it changed after it was checked", false);
        if (readFailed)
            return (why = "cut short", false);
        if (! taken)
            return (takerSaidNo = true, false);
        for (uint32_t left = dataRead ? 0 : chunk.size; left > 0;)
        {
            passedOver.resize (std::min<size_t> (left, 1u << 20));
            if (! readSummed (passedOver.data(), passedOver.size()))
                return (why = "cut short", false);
            left -= (uint32_t) passedOver.size();
        }
        if (sums != nullptr && ! take)
            sums->push_back (crc);
    }
    if (pos != bodySize)
        return (why = "trailing bytes after the last chunk", false);
    uint8_t stored[4];
    if (! source.read (stored, 4))
        return (why = "cut short", false);
    if (get32 (stored) != ~crc)
        return (why = "checksum mismatch (damaged or cut short)", false);
    if (version != formatVersion)
        return (why = "unknown format version " + std::to_string (version), false);
    return true;
}

/** Takes every chunk into `chunks`, each read into its own data. */
StateChunkTaker collectInto (std::vector<Chunk>& chunks)
{
    return [&chunks] (const StateChunkHeader& header, const std::function<bool (uint8_t*)>& readData, std::string&) {
        Chunk c;
        c.id = header.id;
        c.version = header.version;
        c.name = header.name;
        c.data.resize (header.size);
        chunks.push_back (std::move (c));
        return readData (chunks.back().data.data());
    };
}

/** A state file opened for reading (never blocking on a pipe), with its size; -1 with `error` set when it is
    not a regular file of a size a state can have. */
int openStateFile (const std::string& path, uint64_t& size, std::string& error)
{
    const int fd = ::open (path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
    {
        error = "cannot open '" + path + "'";
        return -1;
    }
    struct stat info
    {
    };
    if (::fstat (fd, &info) != 0 || ! S_ISREG (info.st_mode) || (uint64_t) info.st_size > maxFileSize)
    {
        ::close (fd);
        error = "'" + path + "' is not a readable state file";
        return -1;
    }
    size = (uint64_t) info.st_size;
    return fd;
}

struct Closer
{
    int fd;
    ~Closer() { ::close (fd); }
};
} // namespace

bool decodeState (const std::vector<uint8_t>& bytes, std::vector<Chunk>& chunks, std::string& error)
{
    chunks.clear();
    BytesInMemory source (bytes);
    std::vector<Chunk> read;
    std::string why;
    bool takerSaidNo = false;
    if (! walkState (source, bytes.size(), collectInto (read), why, takerSaidNo))
        return (error = "not a usable state file: " + why, false);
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
    uint64_t size = 0;
    const int fd = openStateFile (path, size, error);
    if (fd < 0)
        return false;
    const Closer closer { fd };
    BytesOfFile source (fd);
    std::vector<Chunk> read;
    std::string why;
    bool takerSaidNo = false;
    if (! walkState (source, size, collectInto (read), why, takerSaidNo))
        return (error = "'" + path + "': not a usable state file: " + why, false);
    chunks = std::move (read);
    return true;
}

bool forEachStateChunk (const std::string& path, const StateChunkTaker& take, std::string& error)
{
    uint64_t size = 0;
    const int fd = openStateFile (path, size, error);
    if (fd < 0)
        return false;
    const Closer closer { fd };
    std::string why;
    // Checked whole first, its data passed over; then read again, one chunk at a time, each chunk checked against
    // what the first reading found before it is handed on (the file may change in between).
    std::vector<uint32_t> sums;
    for (const bool taking : { false, true })
    {
        BytesOfFile source (fd);
        if (::lseek (fd, 0, SEEK_SET) != 0)
            return (error = "cannot read '" + path + "': " + std::strerror (errno), false);
        bool takerSaidNo = false;
        if (! walkState (source, size, taking ? take : StateChunkTaker(), why, takerSaidNo, &sums))
            return (error = takerSaidNo ? why : "'" + path + "': not a usable state file: " + why, false);
    }
    return true;
}
} // namespace vexley::host
