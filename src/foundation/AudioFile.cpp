#include "foundation/AudioFile.h"

#include <sndfile.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace vexley::audiofile
{
namespace
{
constexpr int maxChannels = 64;
constexpr int maxFramesPerCall = 1 << 16;
constexpr int64_t maxWholeFileFrames = int64_t (1) << 26; // about 25 minutes at 44.1 kHz

SNDFILE* handleOf (void* f) { return static_cast<SNDFILE*> (f); }

std::string quoted (const std::string& path) { return "'" + path + "'"; }

std::string lowerExtension (const std::string& path)
{
    const auto slash = path.find_last_of ('/');
    const auto dot = path.find_last_of ('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return {};
    std::string ext = path.substr (dot + 1);
    std::transform (ext.begin(), ext.end(), ext.begin(), [] (unsigned char c) { return (char) std::tolower (c); });
    return ext;
}

SampleEncoding encodingOf (int subtype)
{
    switch (subtype)
    {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8: return SampleEncoding::pcm8;
        case SF_FORMAT_PCM_16: return SampleEncoding::pcm16;
        case SF_FORMAT_PCM_24: return SampleEncoding::pcm24;
        case SF_FORMAT_PCM_32: return SampleEncoding::pcm32;
        case SF_FORMAT_FLOAT: return SampleEncoding::float32;
        case SF_FORMAT_DOUBLE: return SampleEncoding::float64;
        case SF_FORMAT_VORBIS: return SampleEncoding::vorbis;
        default: return SampleEncoding::other;
    }
}

Container containerOf (int major)
{
    switch (major)
    {
        case SF_FORMAT_WAV:
        case SF_FORMAT_WAVEX:
        case SF_FORMAT_RF64: return Container::wav;
        case SF_FORMAT_AIFF: return Container::aiff;
        case SF_FORMAT_FLAC: return Container::flac;
        case SF_FORMAT_OGG: return Container::ogg;
        default: return Container::unknown;
    }
}

uint32_t le32 (const unsigned char* p) { return (uint32_t) p[0] | (uint32_t) p[1] << 8 | (uint32_t) p[2] << 16 | (uint32_t) p[3] << 24; }
uint32_t be32 (const unsigned char* p) { return (uint32_t) p[3] | (uint32_t) p[2] << 8 | (uint32_t) p[1] << 16 | (uint32_t) p[0] << 24; }

uint64_t le64 (const unsigned char* p) { return (uint64_t) le32 (p) | (uint64_t) le32 (p + 4) << 32; }
uint16_t be16 (const unsigned char* p) { return (uint16_t) (p[0] << 8 | p[1]); }

bool readAt (int fd, unsigned char* into, size_t count, uint64_t at)
{
    ssize_t got = 0;
    do
        got = ::pread (fd, into, count, (off_t) at);
    while (got < 0 && errno == EINTR);
    return got == (ssize_t) count;
}

std::string cutFile (const std::string& what) { return what + " (a cut or damaged file)"; }

/** AIFF's COMM: the bytes of audio its frame count declares; 0 for a compressed AIFC (its size is not fixed). */
uint64_t aiffDeclaredBytes (const unsigned char* comm, uint64_t size, bool aifc)
{
    if (size < 18)
        return 0;
    const uint64_t channels = be16 (comm), frames = be32 (comm + 2), bits = be16 (comm + 6);
    if (aifc)
    {
        if (size < 22)
            return 0;
        static const char* const uncompressed[] = { "NONE", "sowt", "twos", "raw ", "fl32", "FL32", "fl64", "FL64", "in24", "in32" };
        if (std::none_of (std::begin (uncompressed), std::end (uncompressed), [comm] (const char* c) { return std::memcmp (comm + 18, c, 4) == 0; }))
            return 0;
    }
    return frames * channels * ((bits + 7) / 8);
}

/** AIFF's COMT at `at`, `size` bytes: the comments its count claims must lie within it. libsndfile reads as many
    as the count claims, past the chunk and the file, several reads each: 65,535 claimed in two bytes cost a
    quarter of a million reads. Each comment read here is eight bytes of the chunk. */
std::string checkComments (int fd, uint64_t at, uint64_t size)
{
    unsigned char count[2];
    if (size < 2 || ! readAt (fd, count, sizeof (count), at))
        return cutFile ("its 'COMT' chunk is too short to count its comments");
    const unsigned claimed = be16 (count);
    uint64_t pos = 2;
    for (unsigned i = 0; i < claimed; ++i)
    {
        unsigned char comment[8];
        if (pos + 8 > size || ! readAt (fd, comment, sizeof (comment), at + pos))
            return cutFile ("its 'COMT' chunk claims " + std::to_string (claimed) + " comments but holds " + std::to_string (i));
        const uint64_t length = be16 (comment + 6);
        if (pos + 8 + length > size)
            return cutFile ("its 'COMT' chunk's comment " + std::to_string (i + 1) + " runs past the chunk");
        pos += 8 + length + (length & 1);
    }
    return {};
}

/** For the uncompressed containers: walks the chunk headers and checks that the audio the header declares (the
    audio chunk's size, RF64's 64-bit size, AIFF's frame count) fits in the file. libsndfile quietly shortens
    such a file to what is there; a tool must not process a cut file as if it were whole. Empty when the file
    is sound (or not one of these containers). */
std::string checkDeclaredSize (int fd, uint64_t fileSize)
{
    unsigned char header[12] = {};
    if (! readAt (fd, header, sizeof (header), 0))
        return {};
    const bool wave = std::memcmp (header + 8, "WAVE", 4) == 0;
    const bool riff = wave && std::memcmp (header, "RIFF", 4) == 0;
    const bool rf64 = wave && (std::memcmp (header, "RF64", 4) == 0 || std::memcmp (header, "BW64", 4) == 0);
    const bool rifx = wave && std::memcmp (header, "RIFX", 4) == 0;
    const bool aifc = std::memcmp (header, "FORM", 4) == 0 && std::memcmp (header + 8, "AIFC", 4) == 0;
    const bool aiff = aifc || (std::memcmp (header, "FORM", 4) == 0 && std::memcmp (header + 8, "AIFF", 4) == 0);
    if (! (riff || rf64 || rifx || aiff))
        return {};
    const bool littleEndian = riff || rf64;
    const char* audioChunk = aiff ? "SSND" : "data";
    uint64_t ds64DataSize = 0; // RF64: the audio chunk's size when its own field says 0xFFFFFFFF
    uint64_t commBytes = 0;    // AIFF: the audio COMM declares
    bool haveComm = false;
    uint64_t ssndAvailable = 0;
    bool haveSsnd = false;
    uint64_t pos = 12;
    while (pos + 8 <= fileSize)
    {
        unsigned char chunk[8];
        if (! readAt (fd, chunk, sizeof (chunk), pos))
            break;
        uint64_t size = littleEndian ? le32 (chunk + 4) : be32 (chunk + 4);
        const uint64_t available = fileSize - pos - 8;
        if (rf64 && std::memcmp (chunk, "ds64", 4) == 0)
        {
            unsigned char ds64[16];
            if (size < 16 || ! readAt (fd, ds64, sizeof (ds64), pos + 8))
                return cutFile ("its 'ds64' chunk is too short");
            ds64DataSize = le64 (ds64 + 8);
        }
        if (rf64 && std::memcmp (chunk, "data", 4) == 0 && size == 0xffffffffu)
            size = ds64DataSize;
        if (aiff && std::memcmp (chunk, "COMT", 4) == 0 && size <= available)
            if (const auto problem = checkComments (fd, pos + 8, size); ! problem.empty())
                return problem;
        if (aiff && std::memcmp (chunk, "COMM", 4) == 0)
        {
            unsigned char comm[22] = {};
            if (! readAt (fd, comm, (size_t) std::min<uint64_t> (size, sizeof (comm)), pos + 8))
                break;
            commBytes = aiffDeclaredBytes (comm, size, aifc);
            haveComm = true;
        }
        if (std::memcmp (chunk, audioChunk, 4) == 0)
        {
            if (size > available)
                return cutFile ("its header declares " + std::to_string (size) + " bytes of audio but the file holds " + std::to_string (available));
            if (! aiff)
                break;
            // SSND: an offset and a block size before the samples.
            ssndAvailable = size >= 8 ? size - 8 : 0;
            haveSsnd = true;
        }
        else if (size > available)
        {
            return cutFile ("its '" + std::string ((const char*) chunk, 4) + "' chunk runs past the end of the file");
        }
        pos += 8 + size + (size & 1);
    }
    if (haveComm && haveSsnd && commBytes > ssndAvailable)
        return cutFile ("its header declares " + std::to_string (commBytes) + " bytes of audio but the file holds " + std::to_string (ssndAvailable));
    return {};
}

/** For Ogg: the file's last page must be whole and end the stream. A cut file ends inside a page or after one
    that does not; libsndfile then either cannot tell the length or reports a shorter one. Empty when sound (or
    not an Ogg file). */
std::string checkOggEnd (int fd, uint64_t fileSize)
{
    unsigned char magic[4] = {};
    if (! readAt (fd, magic, sizeof (magic), 0) || std::memcmp (magic, "OggS", 4) != 0)
        return {};
    // A page holds at most 27 + 255 + 255 * 255 bytes: the last one starts within that distance of the end.
    const uint64_t tailSize = std::min<uint64_t> (fileSize, 27 + 255 + 255 * 255);
    std::vector<unsigned char> tail ((size_t) tailSize);
    if (! readAt (fd, tail.data(), tail.size(), fileSize - tailSize))
        return {};
    for (size_t at = tail.size() >= 27 ? tail.size() - 27 + 1 : 0; at-- > 0;)
    {
        if (std::memcmp (tail.data() + at, "OggS", 4) != 0 || tail[at + 4] != 0)
            continue;
        const size_t segments = tail[at + 26];
        if (at + 27 + segments > tail.size())
            continue;
        size_t pageSize = 27 + segments;
        for (size_t i = 0; i < segments; ++i)
            pageSize += tail[at + 27 + i];
        if (at + pageSize != tail.size())
            continue; // not a page that ends the file (or a chance match inside one)
        if ((tail[at + 5] & 0x04) == 0)
            return cutFile ("its last page does not end the stream");
        return {};
    }
    return cutFile ("it ends inside a page");
}

/** The most frames an Ogg file of `fileSize` bytes can hold: no packet of a codec it carries decodes to more
    than 5760 frames (Opus's 120 ms; Vorbis stops at 4096), and each packet takes at least a byte and its
    lacing value. The length is the last page's claim, which nothing else bounds. */
uint64_t mostOggFrames (uint64_t fileSize) { return fileSize / 2 * 5760; }

/** For FLAC: the frames STREAMINFO declares must fit in the bytes after the metadata. libsndfile takes the
    declared count as the length, so a file cut short (150 bytes of a four-hour take) would open as hours and
    fail only while decoding. A FLAC frame holds at most the stream's largest block and takes at least its
    header (6 bytes), one constant subframe per channel (8 bits and one sample) and its CRC (2 bytes). A cut
    this bound cannot tell (its frames are compressed) is told by the read that reaches it. Empty
    when the file can hold its frames (or is no native FLAC file). */
std::string checkFlacLength (int fd, uint64_t fileSize, int64_t declaredFrames)
{
    unsigned char head[10] = {};
    if (! readAt (fd, head, sizeof (head), 0))
        return {};
    uint64_t pos = 0;
    if (std::memcmp (head, "ID3", 3) == 0) // a tag before the stream, which decoders skip
    {
        const uint64_t tagSize = (uint64_t) (head[6] & 0x7f) << 21 | (uint64_t) (head[7] & 0x7f) << 14
                                 | (uint64_t) (head[8] & 0x7f) << 7 | (uint64_t) (head[9] & 0x7f);
        pos = 10 + tagSize + ((head[5] & 0x10) != 0 ? 10 : 0);
    }
    unsigned char magic[4] = {};
    if (! readAt (fd, magic, sizeof (magic), pos) || std::memcmp (magic, "fLaC", 4) != 0)
        return {};
    pos += 4;

    uint64_t maxBlock = 0, channels = 0, bitsPerSample = 0;
    int blocksRead = 0;
    for (bool last = false; ! last;)
    {
        if (++blocksRead > 4096)
            return {}; // more blocks than any writer makes: left to the decoder
        unsigned char block[4];
        if (! readAt (fd, block, sizeof (block), pos))
            return cutFile ("its metadata runs past the end of the file");
        last = (block[0] & 0x80) != 0;
        const uint64_t size = (uint64_t) block[1] << 16 | (uint64_t) block[2] << 8 | block[3];
        if (pos + 4 + size > fileSize)
            return cutFile ("its metadata runs past the end of the file");
        if ((block[0] & 0x7f) == 0 && size >= 34)
        {
            unsigned char info[34];
            if (! readAt (fd, info, sizeof (info), pos + 4))
                return {};
            maxBlock = (uint64_t) info[2] << 8 | info[3];
            channels = ((info[12] >> 1) & 7u) + 1;
            bitsPerSample = (((info[12] & 1u) << 4) | (info[13] >> 4)) + 1;
        }
        pos += 4 + size;
    }
    if (channels == 0 || declaredFrames <= 0)
        return {}; // no STREAMINFO: libsndfile refuses the file itself

    // A block size below 16 is not allowed: the largest one counts then.
    const uint64_t framesPerBlock = maxBlock >= 16 ? maxBlock : 65535;
    const uint64_t smallestBlockBytes = 6 + (channels * (8 + bitsPerSample) + 7) / 8 + 2;
    const uint64_t blocks = ((uint64_t) declaredFrames + framesPerBlock - 1) / framesPerBlock;
    const uint64_t audioBytes = fileSize - pos;
    if (blocks > audioBytes / smallestBlockBytes)
        return cutFile ("its header declares " + std::to_string (declaredFrames) + " frames but the file holds "
                        + std::to_string (audioBytes) + " bytes of audio, room for at most "
                        + std::to_string (audioBytes / smallestBlockBytes * framesPerBlock));
    return {};
}

int subtypeFor (Container c, SampleEncoding e)
{
    switch (e)
    {
        case SampleEncoding::pcm8: return c == Container::wav ? SF_FORMAT_PCM_U8 : SF_FORMAT_PCM_S8;
        case SampleEncoding::pcm16: return SF_FORMAT_PCM_16;
        case SampleEncoding::pcm24: return SF_FORMAT_PCM_24;
        case SampleEncoding::pcm32: return SF_FORMAT_PCM_32;
        case SampleEncoding::float32: return SF_FORMAT_FLOAT;
        case SampleEncoding::float64: return SF_FORMAT_DOUBLE;
        case SampleEncoding::vorbis: return SF_FORMAT_VORBIS;
        case SampleEncoding::other: break;
    }
    return 0;
}

/** The width of a whole-number encoding; 0 for the others. */
int wholeNumberBitsOf (SampleEncoding e)
{
    switch (e)
    {
        case SampleEncoding::pcm8: return 8;
        case SampleEncoding::pcm16: return 16;
        case SampleEncoding::pcm24: return 24;
        case SampleEncoding::pcm32: return 32;
        case SampleEncoding::float32:
        case SampleEncoding::float64:
        case SampleEncoding::vorbis:
        case SampleEncoding::other: break;
    }
    return 0;
}

int majorFor (Container c)
{
    switch (c)
    {
        case Container::wav: return SF_FORMAT_WAV;
        case Container::aiff: return SF_FORMAT_AIFF;
        case Container::flac: return SF_FORMAT_FLAC;
        case Container::ogg: return SF_FORMAT_OGG;
        case Container::unknown: break;
    }
    return 0;
}

const char* containerName (Container c)
{
    switch (c)
    {
        case Container::wav: return "WAV";
        case Container::aiff: return "AIFF";
        case Container::flac: return "FLAC";
        case Container::ogg: return "Ogg Vorbis";
        case Container::unknown: break;
    }
    return "unknown container";
}
} // namespace

std::string encodingName (SampleEncoding e)
{
    switch (e)
    {
        case SampleEncoding::pcm8: return "8-bit PCM";
        case SampleEncoding::pcm16: return "16-bit PCM";
        case SampleEncoding::pcm24: return "24-bit PCM";
        case SampleEncoding::pcm32: return "32-bit PCM";
        case SampleEncoding::float32: return "32-bit float";
        case SampleEncoding::float64: return "64-bit float";
        case SampleEncoding::vorbis: return "Vorbis";
        case SampleEncoding::other: break;
    }
    return "other encoding";
}

void AudioLevels::add (const float* data, size_t n)
{
    for (size_t i = 0; i < n; ++i)
    {
        const double v = data[i];
        if (! std::isfinite (v))
        {
            ++nonFinite;
            continue;
        }
        peak = std::max (peak, std::abs (v));
        sumOfSquares += v * v;
    }
    samples += n;
}

void AudioLevels::add (const AudioData& audio)
{
    for (const auto& channel : audio.channels)
        add (channel.data(), channel.size());
}

double AudioLevels::rms() const
{
    const uint64_t finite = samples - nonFinite;
    return finite > 0 ? std::sqrt (sumOfSquares / (double) finite) : 0.0;
}

std::string AudioLevels::text() const
{
    const auto db = [] (double level) {
        char text[32];
        std::snprintf (text, sizeof (text), "%.1f dBFS", 20.0 * std::log10 (level));
        return std::string (text);
    };
    const std::string notFinite = std::to_string (nonFinite) + " of " + std::to_string (samples) + " samples are not finite";
    if (samples > 0 && nonFinite == samples)
        return "peak: not a number (" + notFinite + ")";
    const std::string finiteLevels = peak > 0.0 ? "peak " + db (peak) + ", RMS " + db (rms()) : std::string ("silent");
    return nonFinite > 0 ? finiteLevels + " in the finite samples (" + notFinite + ")" : finiteLevels;
}

namespace
{
/** Sample by sample, in double: any samples, not-a-number and infinities included. */
void addEachPair (AudioLikeness& likeness, const float* input, const float* output, size_t n)
{
    for (size_t i = 0; i < n; ++i)
    {
        const double in = input[i], out = output[i];
        if (! std::isfinite (in))
        {
            ++likeness.inputNotFinite;
            continue;
        }
        if (! std::isfinite (out))
        {
            ++likeness.differing;
            ++likeness.outputNotFinite;
            continue;
        }
        likeness.differing += in == out ? 0 : 1;
        likeness.differenceSquares += (out - in) * (out - in);
        likeness.inputSquares += in * in;
    }
}
} // namespace

void AudioLikeness::add (const float* input, const float* output, size_t n)
{
    // The host tool compares every frame it processes: a span at a time in eight float lanes, which the
    // compiler keeps in vector registers (a fifth of the instructions of the pair-by-pair way). A span whose sums
    // are not finite (a sample that is not, or squares past float's range), or whose input or differences may be
    // too small to square in float (a silent span among them), is taken again pair by pair.
    constexpr size_t span = 256, lanes = 8;
    for (size_t start = 0; start < n; start += span)
    {
        const size_t count = std::min (span, n - start);
        const float* in = input + start;
        const float* out = output + start;
        float differenceLanes[lanes] {}, inputLanes[lanes] {};
        int differingLanes[lanes] {};
        size_t i = 0;
        for (; i + lanes <= count; i += lanes)
            for (size_t k = 0; k < lanes; ++k)
            {
                const float a = in[i + k], b = out[i + k];
                differingLanes[k] += a != b ? 1 : 0;
                differenceLanes[k] += (b - a) * (b - a);
                inputLanes[k] += a * a;
            }
        for (; i < count; ++i)
        {
            const float a = in[i], b = out[i];
            differingLanes[0] += a != b ? 1 : 0;
            differenceLanes[0] += (b - a) * (b - a);
            inputLanes[0] += a * a;
        }
        double differences = 0.0, inputs = 0.0;
        uint64_t differs = 0;
        for (size_t k = 0; k < lanes; ++k)
        {
            differences += differenceLanes[k];
            inputs += inputLanes[k];
            differs += (uint64_t) differingLanes[k];
        }
        if (! std::isfinite (differences + inputs) || inputs == 0.0 || (differs > 0 && differences == 0.0))
        {
            addEachPair (*this, in, out, count);
            continue;
        }
        differing += differs;
        differenceSquares += differences;
        inputSquares += inputs;
    }
    pairs += n;
}

std::string AudioLikeness::finiteOnlyText() const
{
    if (inputNotFinite == 0)
        return {};
    return " in the input's finite samples (" + std::to_string (inputNotFinite) + " of " + std::to_string (pairs) + " input samples are not finite)";
}

std::string AudioLikeness::text() const
{
    std::string said;
    if (equal())
        said = "the output equals the input";
    else if (differenceSquares > 0.0 && inputSquares > 0.0)
    {
        char db[32];
        std::snprintf (db, sizeof (db), "%.1f", 10.0 * std::log10 (differenceSquares / inputSquares));
        said = std::string ("output minus input ") + db + " dB against the input";
    }
    else
        said = inputSquares > 0.0 ? "the output differs from the input" : "the input is silent, the output is not";
    if (outputNotFinite > 0)
        said += ", " + std::to_string (outputNotFinite) + " output samples not finite where the input's are";
    return said + finiteOnlyText();
}

std::string AudioFileInfo::description() const
{
    return std::string (containerName (container)) + (container == Container::ogg ? "" : ", " + encodingName (encoding));
}

Container containerForPath (const std::string& path)
{
    const std::string ext = lowerExtension (path);
    if (ext == "wav" || ext == "wave")
        return Container::wav;
    if (ext == "aif" || ext == "aiff" || ext == "aifc")
        return Container::aiff;
    if (ext == "flac")
        return Container::flac;
    if (ext == "ogg" || ext == "oga")
        return Container::ogg;
    return Container::unknown;
}

// ---- reading ------------------------------------------------------------------------------------

std::unique_ptr<AudioFileReader> openAudioFile (const std::string& path, std::string& error)
{
    // Opened once, without blocking, and checked on the descriptor: a pipe put in the file's place after a look
    // at the path would hold every later open until something writes to it. Both reads below use this file.
    const int fd = ::open (path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
    {
        error = errno == ENOENT || errno == ENOTDIR ? "no such file: " + quoted (path) : "cannot open " + quoted (path) + ": " + std::strerror (errno);
        return nullptr;
    }
    struct Closer
    {
        int fd;
        ~Closer() { ::close (fd); }
    } const closer { fd };

    struct stat st
    {
    };
    if (::fstat (fd, &st) != 0 || ! S_ISREG (st.st_mode))
    {
        error = quoted (path) + " is not a readable audio file (not a regular file)";
        return nullptr;
    }

    // Before libsndfile reads the header: it follows what a chunk claims past the chunk's bytes.
    if (const auto problem = checkDeclaredSize (fd, (uint64_t) st.st_size); ! problem.empty())
    {
        error = quoted (path) + " is not a readable audio file: " + problem;
        return nullptr;
    }

    // libsndfile owns (and closes) a copy of the descriptor, also when it refuses the file.
    SF_INFO sfInfo {};
    const int own = ::fcntl (fd, F_DUPFD_CLOEXEC, 0);
    SNDFILE* f = own >= 0 ? sf_open_fd (own, SFM_READ, &sfInfo, SF_TRUE) : nullptr;
    if (f == nullptr)
    {
        error = own < 0 ? "cannot open " + quoted (path) + ": " + std::strerror (errno)
                        : quoted (path) + " is not a readable audio file (" + sf_strerror (nullptr) + ")";
        return nullptr;
    }

    std::unique_ptr<AudioFileReader> reader (new AudioFileReader());
    reader->file = f;
    reader->path = path;
    auto& info = reader->fileInfo;
    info.sampleRate = sfInfo.samplerate;
    info.numChannels = sfInfo.channels;
    info.numFrames = sfInfo.frames;
    info.container = containerOf (sfInfo.format & SF_FORMAT_TYPEMASK);
    info.encoding = encodingOf (sfInfo.format & SF_FORMAT_SUBMASK);

    if (info.container == Container::unknown)
        error = quoted (path) + " is not a readable audio file (only WAV, AIFF, FLAC and Ogg Vorbis)";
    else if (info.numChannels < 1 || info.numChannels > maxChannels)
        error = quoted (path) + " is not a readable audio file (" + std::to_string (info.numChannels) + " channels)";
    else if (info.sampleRate < 1000.0 || info.sampleRate > 768000.0)
        error = quoted (path) + " is not a readable audio file (sample rate " + std::to_string (sfInfo.samplerate) + " Hz)";
    else if (const auto oggProblem = info.container == Container::ogg ? checkOggEnd (fd, (uint64_t) st.st_size) : std::string();
             ! oggProblem.empty())
        error = quoted (path) + " is not a readable audio file: " + oggProblem;
    else if (info.numFrames == SF_COUNT_MAX)
        error = quoted (path) + " is not a readable audio file: " + cutFile ("its length cannot be told");
    else if (const auto flacProblem = info.container == Container::flac ? checkFlacLength (fd, (uint64_t) st.st_size, info.numFrames)
                                                                        : std::string();
             ! flacProblem.empty())
        error = quoted (path) + " is not a readable audio file: " + flacProblem;
    else if (info.numFrames <= 0)
        error = quoted (path) + " holds no audio frames";
    else if (info.container == Container::ogg && (uint64_t) info.numFrames > mostOggFrames ((uint64_t) st.st_size))
        error = quoted (path) + " is not a readable audio file: "
                + cutFile ("its last page claims " + std::to_string (info.numFrames) + " frames, more than its " + std::to_string (st.st_size)
                           + " bytes can hold");
    else if (info.container == Container::flac && ! reader->holdFirstFrame())
        error = quoted (path) + " is not a readable audio file: " + cutFile ("its first frame cannot be decoded");
    else
        return reader;
    return nullptr;
}

AudioFileReader::~AudioFileReader()
{
    if (file != nullptr)
        sf_close (handleOf (file));
}

bool AudioFileReader::holdFirstFrame()
{
    // Read where the decoder stands after the header, and kept as the first chunk: nothing seeks. A seek is the
    // decoder's search of the file, led by the seek table (one that lies fails it on a file whose frames are
    // sound), and on a file damaged at its end it reads the file over hundreds of times, seconds on a long one,
    // which the library scan, and an unload waiting for the scan, would wait for.
    interleaved.resize ((size_t) fileInfo.numChannels);
    const bool decoded = sf_readf_float (handleOf (file), interleaved.data(), 1) == 1 && sf_error (handleOf (file)) == SF_ERR_NO_ERROR;
    buffered = decoded ? 1 : 0;
    return decoded;
}

bool AudioFileReader::refill (std::string& error)
{
    const int nc = fileInfo.numChannels;
    interleaved.resize ((size_t) maxFramesPerCall * (size_t) nc);
    const sf_count_t got = sf_readf_float (handleOf (file), interleaved.data(), maxFramesPerCall);
    if (got < 0 || sf_error (handleOf (file)) != SF_ERR_NO_ERROR)
    {
        error = "reading " + quoted (path) + " failed after " + std::to_string (position) + " frames: " + sf_strerror (handleOf (file));
        return false;
    }
    buffered = (int) got;
    taken = 0;
    atEnd = got < maxFramesPerCall;
    return true;
}

int64_t AudioFileReader::read (float* const* channels, int numFrames, std::string& error)
{
    // The file is read in large chunks whatever the caller's block size: a block of one frame is one copy here,
    // not one system call.
    const int nc = fileInfo.numChannels;
    int64_t total = 0;
    while (total < numFrames)
    {
        if (taken == buffered)
        {
            if (atEnd)
                break;
            if (! refill (error))
                return -1;
            if (buffered == 0)
                break;
        }
        const int count = std::min (numFrames - (int) total, buffered - taken);
        for (int ch = 0; ch < nc; ++ch)
        {
            float* dest = channels[ch] + total;
            const float* src = interleaved.data() + (size_t) taken * (size_t) nc + (size_t) ch;
            for (int i = 0; i < count; ++i)
                dest[i] = src[(size_t) i * (size_t) nc];
        }
        taken += count;
        total += count;
        position += count;
    }
    if (total < numFrames && position < fileInfo.numFrames)
    {
        error = quoted (path) + " ends after " + std::to_string (position) + " of the " + std::to_string (fileInfo.numFrames)
                + " frames its header declares (a cut or damaged file)";
        return -1;
    }
    return total;
}

// ---- writing ------------------------------------------------------------------------------------

namespace
{
/** A sample's whole-number step out of `steps` per unit: the nearest, past full scale the largest of its sign,
    not a number 0. */
double wholeNumberStep (double sample, double steps)
{
    return std::isnan (sample) ? 0.0 : std::clamp (std::nearbyint (sample * steps), -steps, steps - 1.0);
}
} // namespace

void toStoredSamples (float* samples, size_t n, SampleEncoding encoding)
{
    const int bits = wholeNumberBitsOf (encoding);
    if (bits == 0)
        return;
    const double steps = std::ldexp (1.0, bits - 1);
    for (size_t i = 0; i < n; ++i)
        samples[i] = (float) (wholeNumberStep (samples[i], steps) / steps);
}

bool chooseOutputFormat (const std::string& path, SampleEncoding input, SampleEncoding requested, OutputFormat& out, std::string& error)
{
    return chooseOutputFormat (containerForPath (path), path, input, requested, out, error);
}

bool chooseOutputFormat (const std::string& path, const AudioFileInfo& input, SampleEncoding requested, OutputFormat& out, std::string& error)
{
    // As a path's extension is told: after the name's last dot, unless that dot begins the name (".hidden").
    const auto slash = path.find_last_of ('/');
    const std::string name = slash == std::string::npos ? path : path.substr (slash + 1);
    const auto dot = name.find_last_of ('.');
    const bool named = dot != std::string::npos && dot != 0 && name != "..";
    const auto container = named ? containerForPath (path) : input.container;
    return chooseOutputFormat (container, path, input.encoding, requested, out, error);
}

bool chooseOutputFormat (Container container, const std::string& path, SampleEncoding input, SampleEncoding requested, OutputFormat& out,
                         std::string& error)
{
    out.container = container;
    if (out.container == Container::unknown)
    {
        error = "cannot tell the output format from " + quoted (path) + ": use .wav, .aif, .aiff, .flac or .ogg";
        return false;
    }
    if (out.container == Container::ogg)
    {
        if (requested != SampleEncoding::other)
        {
            error = "Ogg Vorbis is lossy: --float and --bits do not apply to " + quoted (path);
            return false;
        }
        out.encoding = SampleEncoding::vorbis;
        return true;
    }
    const bool explicitChoice = requested != SampleEncoding::other;
    SampleEncoding wanted = explicitChoice ? requested : input;
    if (wanted == SampleEncoding::vorbis || wanted == SampleEncoding::other)
        wanted = out.container == Container::flac ? SampleEncoding::pcm24 : SampleEncoding::float32;
    if (out.container == Container::flac
        && (wanted == SampleEncoding::float32 || wanted == SampleEncoding::float64 || wanted == SampleEncoding::pcm32))
    {
        if (explicitChoice)
        {
            error = "FLAC holds 8-, 16- or 24-bit samples, not " + encodingName (wanted);
            return false;
        }
        wanted = SampleEncoding::pcm24;
    }
    out.encoding = wanted;
    return true;
}

std::unique_ptr<AudioFileWriter> createAudioFile (const std::string& path, const OutputFormat& format, double sampleRate, int numChannels,
                                                  std::string& error)
{
    SF_INFO sfInfo {};
    sfInfo.samplerate = (int) std::lround (sampleRate);
    sfInfo.channels = numChannels;
    sfInfo.format = majorFor (format.container) | subtypeFor (format.container, format.encoding);
    if (numChannels < 1 || numChannels > maxChannels || ! sf_format_check (&sfInfo))
    {
        error = std::string ("cannot write ") + containerName (format.container) + " with " + encodingName (format.encoding) + " samples";
        return nullptr;
    }
    // O_NOFOLLOW: a link planted under the name is not written through. libsndfile owns the descriptor from here
    // (and closes it when it refuses the format).
    const int fd = ::open (path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
    {
        error = "cannot write " + quoted (path) + ": " + std::strerror (errno);
        return nullptr;
    }
    SNDFILE* f = sf_open_fd (fd, SFM_WRITE, &sfInfo, SF_TRUE);
    if (f == nullptr)
    {
        error = "cannot write " + quoted (path) + ": " + sf_strerror (nullptr);
        return nullptr;
    }
    // Samples past full scale are clipped, not wrapped round, when they become whole numbers (the writer's own
    // conversion does so; this covers libsndfile's).
    sf_command (f, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    // A floating-point file's PEAK chunk carries the time it was written: without it, the bytes depend only on the
    // audio, and two runs of one command write the same file.
    sf_command (f, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    if (format.encoding == SampleEncoding::vorbis)
    {
        double quality = 0.6;
        sf_command (f, SFC_SET_VBR_ENCODING_QUALITY, &quality, sizeof (quality));
    }
    std::unique_ptr<AudioFileWriter> writer (new AudioFileWriter());
    writer->file = f;
    writer->path = path;
    writer->channels = numChannels;
    writer->wholeNumberBits = wholeNumberBitsOf (format.encoding);
    return writer;
}

AudioFileWriter::~AudioFileWriter()
{
    if (file != nullptr)
        sf_close (handleOf (file));
}

bool AudioFileWriter::write (const float* const* source, int numFrames, std::string& error)
{
    // Gathered into large chunks whatever the caller's block size, and written when a chunk is full.
    if (file == nullptr)
        return (error = "the file " + quoted (path) + " is closed", false);
    int done = 0;
    while (done < numFrames)
    {
        const int count = std::min (numFrames - done, maxFramesPerCall - pending);
        interleaved.resize ((size_t) maxFramesPerCall * (size_t) channels);
        for (int ch = 0; ch < channels; ++ch)
        {
            const float* src = source[ch] + done;
            float* dest = interleaved.data() + (size_t) pending * (size_t) channels + (size_t) ch;
            for (int i = 0; i < count; ++i)
                dest[(size_t) i * (size_t) channels] = src[i];
        }
        pending += count;
        done += count;
        if (pending == maxFramesPerCall && ! flush (error))
            return false;
    }
    return true;
}

bool AudioFileWriter::flush (std::string& error)
{
    if (pending == 0)
        return true;
    const size_t samples = (size_t) pending * (size_t) channels;
    sf_count_t written = 0;
    if (wholeNumberBits > 0)
    {
        // One conversion for every container: each sample to its nearest step, what lies past full scale to the
        // largest step of its sign (not a number to 0), handed to libsndfile as 32-bit values it only shortens.
        const double steps = std::ldexp (1.0, wholeNumberBits - 1);
        const int shift = 32 - wholeNumberBits;
        whole.resize (samples);
        for (size_t i = 0; i < samples; ++i)
        {
            whole[i] = (int32_t) ((uint32_t) (int32_t) wholeNumberStep (interleaved[i], steps) << shift);
        }
        written = sf_writef_int (handleOf (file), whole.data(), pending);
    }
    else
    {
        written = sf_writef_float (handleOf (file), interleaved.data(), pending);
    }
    if (written != pending)
    {
        error = "writing " + quoted (path) + " failed: " + sf_strerror (handleOf (file));
        return false;
    }
    pending = 0;
    return true;
}

bool AudioFileWriter::close (std::string& error)
{
    if (file == nullptr)
        return true;
    const bool flushed = flush (error);
    sf_write_sync (handleOf (file));
    const int result = sf_close (handleOf (file));
    file = nullptr;
    if (! flushed)
        return false;
    if (result != 0)
    {
        error = "finishing " + quoted (path) + " failed: " + sf_error_number (result);
        return false;
    }
    return true;
}

// ---- whole files --------------------------------------------------------------------------------

bool readAudioFile (const std::string& path, AudioData& out, std::string& error)
{
    auto reader = openAudioFile (path, error);
    if (reader == nullptr)
        return false;
    const auto& info = reader->info();
    if (info.numFrames > maxWholeFileFrames)
        return (error = quoted (path) + " is too long to hold in memory; process it as a stream", false);
    AudioData audio;
    audio.sampleRate = info.sampleRate;
    audio.channels.assign ((size_t) info.numChannels, std::vector<float> ((size_t) info.numFrames));
    std::vector<float*> pointers;
    for (auto& c : audio.channels)
        pointers.push_back (c.data());
    const int64_t got = reader->read (pointers.data(), (int) std::min<int64_t> (info.numFrames, INT32_MAX), error);
    if (got < 0)
        return false;
    for (auto& c : audio.channels)
        c.resize ((size_t) got);
    out = std::move (audio);
    return true;
}
} // namespace vexley::audiofile
