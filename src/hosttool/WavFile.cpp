/*
 * Converts between WAV bytes and separate float channels. readWav loads the file and hands it to
 * parseWav, which first walks all chunks and then checks what it found, so format and data may
 * come in either order, and `out` stays untouched until every check has passed. writeWav goes the
 * other way through encodeWav, which emits a 44-byte header and interleaved 32-bit floats.
 * Failures come back as false with a message, to which readWav adds the path.
 */
#include "hosttool/WavFile.h"

#include <cmath>
#include <cstring>
#include <fstream>

namespace vexley::host
{
namespace
{
constexpr uint64_t maxFileSize = 1ull << 31; // 2 GiB: no file a host tool handles comes near it
constexpr int maxChannels = 64;

// Assembling from bytes works at any alignment and on any host byte order. The casts matter: a top
// byte of 0x80 or more shifted by 24 as an int would reach the sign bit.
uint32_t le32 (const uint8_t* p) { return (uint32_t) p[0] | (uint32_t) p[1] << 8 | (uint32_t) p[2] << 16 | (uint32_t) p[3] << 24; }
uint16_t le16 (const uint8_t* p) { return (uint16_t) (p[0] | p[1] << 8); }

// Low byte first: 0x01020304 is stored as 04 03 02 01.
void put32 (std::vector<uint8_t>& v, uint32_t x)
{
    for (int i = 0; i < 4; ++i)
        v.push_back ((uint8_t) (x >> (8 * i)));
}
void put16 (std::vector<uint8_t>& v, uint16_t x)
{
    v.push_back ((uint8_t) x);
    v.push_back ((uint8_t) (x >> 8));
}

// The sub-format GUIDs of an extensible header share these 14 bytes after the 2-byte format tag.
const uint8_t guidTail[14] = { 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71 };

// Returns false so that a refusal can be written as a single return statement.
bool fail (std::string& error, const std::string& why)
{
    error = "not a usable WAV file: " + why;
    return false;
}
} // namespace

bool parseWav (const uint8_t* data, size_t size, AudioData& out, std::string& error)
{
    if (data == nullptr || size < 12)
        return fail (error, "too short for a RIFF header");
    if (std::memcmp (data, "RIFF", 4) != 0 || std::memcmp (data + 8, "WAVE", 4) != 0)
        return fail (error, "no RIFF/WAVE header");

    bool haveFormat = false;
    uint16_t format = 0, channels = 0, blockAlign = 0, bits = 0;
    uint32_t rate = 0;
    const uint8_t* samples = nullptr;
    uint64_t dataBytes = 0;

    size_t pos = 12;
    // Fewer than 8 bytes left over at the end cannot hold a chunk header and are ignored. If a
    // format or data chunk occurs twice, the last one counts.
    while (pos + 8 <= size)
    {
        const uint8_t* chunk = data + pos;
        const uint64_t chunkSize = le32 (chunk + 4);
        // The loop condition keeps this subtraction from wrapping. With 100 bytes and pos 12, a
        // chunk may claim at most 80.
        if (chunkSize > size - pos - 8)
            return fail (error, "chunk '" + std::string ((const char*) chunk, 4) + "' runs past the end of the file (truncated?)");
        const uint8_t* body = chunk + 8;

        if (std::memcmp (chunk, "fmt ", 4) == 0)
        {
            if (chunkSize < 16)
                return fail (error, "format chunk too short");
            format = le16 (body);
            channels = le16 (body + 2);
            rate = le32 (body + 4);
            blockAlign = le16 (body + 12);
            bits = le16 (body + 14);
            // An extensible header keeps the real format tag in the first two bytes of the
            // sub-format GUID, at offset 24; the other 14 must match the shared tail. A GUID
            // starting 01 00 is thus treated as format 1, PCM.
            if (format == 0xFFFE)
            {
                if (chunkSize < 40)
                    return fail (error, "extensible format chunk too short");
                if (std::memcmp (body + 26, guidTail, sizeof (guidTail)) != 0)
                    return fail (error, "unknown extensible sub-format");
                format = le16 (body + 24);
            }
            haveFormat = true;
        }
        else if (std::memcmp (chunk, "data", 4) == 0)
        {
            samples = body;
            dataBytes = chunkSize;
        }
        // A chunk of 5 bytes advances by 8 + 5 + 1 = 14. If the last chunk lacks its padding byte,
        // pos ends one past the size and the loop just stops.
        pos += 8 + (size_t) chunkSize + (chunkSize & 1); // chunks are padded to even sizes
    }

    if (! haveFormat)
        return fail (error, "no format chunk");
    if (samples == nullptr)
        return fail (error, "no data chunk");
    if (format != 1 && format != 3)
        return fail (error, "sample format " + std::to_string (format) + " is neither PCM nor floating point");
    if (channels < 1 || channels > maxChannels)
        return fail (error, "channel count " + std::to_string (channels) + " out of range");
    if (rate < 1000 || rate > 768000)
        return fail (error, "sample rate " + std::to_string (rate) + " out of range");
    const bool pcm = format == 1;
    if ((pcm && bits != 8 && bits != 16 && bits != 24 && bits != 32) || (! pcm && bits != 32 && bits != 64))
        return fail (error, std::to_string (bits) + "-bit samples are not supported in this format");
    const uint32_t bytesPerSample = bits / 8u;
    // For 24-bit stereo this must be 3 * 2 = 6. As channels and bits have been checked, a match
    // also means blockAlign is not zero, which the divisions below need.
    if (blockAlign != bytesPerSample * channels)
        return fail (error, "block alignment " + std::to_string (blockAlign) + " does not match " + std::to_string (channels)
                                + " channels of " + std::to_string (bits) + " bits");
    if (dataBytes % blockAlign != 0)
        return fail (error, "data chunk does not hold whole frames");

    const size_t frames = (size_t) (dataBytes / blockAlign);
    out.sampleRate = rate;
    // Replaces whatever `out` held. An empty data chunk is accepted and gives channels with zero
    // frames.
    out.channels.assign (channels, std::vector<float> (frames));
    for (size_t f = 0; f < frames; ++f)
    {
        for (uint16_t ch = 0; ch < channels; ++ch)
        {
            // Frames are interleaved: in 16-bit stereo, frame 10 of channel 1 starts at byte 10 *
            // 4 + 2 = 42.
            const uint8_t* s = samples + f * blockAlign + ch * bytesPerSample;
            float v = 0.0f;
            if (pcm)
            {
                switch (bits)
                {
                    // 8-bit WAV samples are unsigned around 128, so 0 gives -1.0 and 255 gives
                    // about 0.992; the wider sizes are signed.
                    case 8: v = ((int) s[0] - 128) / 128.0f; break;
                    case 16: v = (int16_t) le16 (s) / 32768.0f; break;
                    // The three bytes go to the top of the word so that shifting back down extends
                    // the sign: FF FF FF becomes 0xFFFFFF00, then -1.
                    case 24: v = (float) ((int32_t) ((uint32_t) s[0] << 8 | (uint32_t) s[1] << 16 | (uint32_t) s[2] << 24) >> 8) / 8388608.0f; break;
                    default: v = (float) ((double) (int32_t) le32 (s) / 2147483648.0); break;
                }
            }
            else if (bits == 32)
            {
                // The bits are copied unchanged, so NaN and infinite samples in a file reach the
                // caller.
                const uint32_t b = le32 (s);
                std::memcpy (&v, &b, 4);
            }
            else
            {
                const uint64_t b = (uint64_t) le32 (s) | (uint64_t) le32 (s + 4) << 32;
                double d = 0.0;
                std::memcpy (&d, &b, 8);
                v = (float) d;
            }
            out.channels[ch][f] = v;
        }
    }
    return true;
}

bool readWav (const std::string& path, AudioData& out, std::string& error)
{
    // Opened at the end so that tellg gives the size, which is checked before that much memory is
    // allocated.
    std::ifstream in (path, std::ios::binary | std::ios::ate);
    if (! in)
    {
        error = "cannot open '" + path + "'";
        return false;
    }
    const auto end = in.tellg();
    if (end < 0 || (uint64_t) end > maxFileSize)
    {
        error = "'" + path + "' is not a readable file of at most 2 GiB";
        return false;
    }
    std::vector<uint8_t> bytes ((size_t) end);
    in.seekg (0);
    // An empty file skips the read and is then refused by parseWav as too short.
    if (! bytes.empty() && ! in.read (reinterpret_cast<char*> (bytes.data()), (std::streamsize) bytes.size()))
    {
        error = "cannot read '" + path + "'";
        return false;
    }
    if (! parseWav (bytes.data(), bytes.size(), out, error))
    {
        error = "'" + path + "': " + error;
        return false;
    }
    return true;
}

std::vector<uint8_t> encodeWav (const AudioData& audio)
{
    const uint16_t channels = (uint16_t) audio.channels.size();
    // The count comes from the first channel, and the loop below indexes every channel with it, so
    // all must be equally long.
    const uint32_t frames = (uint32_t) audio.numFrames();
    const uint32_t dataBytes = frames * channels * 4u;
    std::vector<uint8_t> v;
    v.reserve (44 + dataBytes);
    v.insert (v.end(), { 'R', 'I', 'F', 'F' });
    // The RIFF size leaves out the first 8 of the 44 header bytes. For 1000 stereo frames the data
    // is 8000 bytes, this field 8036 and the whole file 8044.
    put32 (v, 36 + dataBytes);
    v.insert (v.end(), { 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ' });
    put32 (v, 16);
    put16 (v, 3); // IEEE float
    put16 (v, channels);
    put32 (v, (uint32_t) std::lround (audio.sampleRate));
    // Bytes per second: 48000 Hz in stereo gives 48000 * 2 * 4 = 384000.
    put32 (v, (uint32_t) std::lround (audio.sampleRate) * channels * 4u);
    put16 (v, (uint16_t) (channels * 4u));
    put16 (v, 32);
    v.insert (v.end(), { 'd', 'a', 't', 'a' });
    put32 (v, dataBytes);
    for (uint32_t f = 0; f < frames; ++f)
        for (uint16_t ch = 0; ch < channels; ++ch)
        {
            uint32_t b = 0;
            std::memcpy (&b, &audio.channels[ch][f], 4);
            put32 (v, b);
        }
    return v;
}

bool writeWav (const std::string& path, const AudioData& audio, std::string& error)
{
    const auto bytes = encodeWav (audio);
    std::ofstream out (path, std::ios::binary | std::ios::trunc);
    if (! out || ! out.write (reinterpret_cast<const char*> (bytes.data()), (std::streamsize) bytes.size()))
    {
        error = "cannot write '" + path + "'";
        return false;
    }
    return true;
}
} // namespace vexley::host
