#pragma once

// A FLAC file of silence far longer than any take (2^19 frames of 65,535 samples in eight channels: two days at
// 192 kHz, about 19 MB), written frame by frame without an encoder: a decoder takes many minutes to read it through, so
// anything that waits on a whole decode of it hangs, where a look at its header and a frame or two takes
// milliseconds. No JUCE: the host tool's tests use it too. And a seek table put into any FLAC file.

#include <cstdint>
#include <string>
#include <vector>

namespace vexley::test
{
inline std::string longSilentFlac (uint32_t sampleRate = 192000, uint32_t frameCount = 1u << 19)
{
    constexpr uint32_t blockSize = 65535, channels = 8;
    const uint64_t totalSamples = (uint64_t) blockSize * frameCount;
    std::string out = "fLaC";
    const auto put = [&out] (uint64_t value, int bytes) {
        for (int i = bytes - 1; i >= 0; --i)
            out.push_back ((char) (value >> (8 * i)));
    };

    // STREAMINFO, the last metadata block: block sizes, unknown frame sizes, rate, channels, 16 bits, the length.
    put (0x80000022, 4);
    put (blockSize, 2);
    put (blockSize, 2);
    put (0, 6);
    put ((uint64_t) sampleRate << 44 | (uint64_t) (channels - 1) << 41 | (uint64_t) 15 << 36 | totalSamples, 8);
    out.append (16, '\0'); // no MD5

    const auto crc8 = [] (const std::string& bytes, size_t from) {
        uint8_t crc = 0;
        for (size_t i = from; i < bytes.size(); ++i)
        {
            crc ^= (uint8_t) bytes[i];
            for (int bit = 0; bit < 8; ++bit)
                crc = (uint8_t) ((crc & 0x80) != 0 ? (crc << 1) ^ 0x07 : crc << 1);
        }
        return crc;
    };
    const auto crc16 = [] (const std::string& bytes, size_t from) {
        uint16_t crc = 0;
        for (size_t i = from; i < bytes.size(); ++i)
        {
            crc ^= (uint16_t) ((uint8_t) bytes[i] << 8);
            for (int bit = 0; bit < 8; ++bit)
                crc = (uint16_t) ((crc & 0x8000) != 0 ? (crc << 1) ^ 0x8005 : crc << 1);
        }
        return crc;
    };

    out.reserve (out.size() + (size_t) frameCount * (12 + 3 * channels));
    for (uint32_t frame = 0; frame < frameCount; ++frame)
    {
        const size_t start = out.size();
        // Fixed block size, its size after the header, the stream's rate, independent channels, the stream's
        // sample size.
        put (0xfff87000 | (channels - 1) << 4, 4);
        // The frame number, UTF-8 coded.
        if (frame < 0x80)
            put (frame, 1);
        else if (frame < 0x800)
            put ((0xc0 | frame >> 6) << 8 | (0x80 | (frame & 0x3f)), 2);
        else if (frame < 0x10000)
            put ((0xe0 | frame >> 12) << 16 | (0x80 | (frame >> 6 & 0x3f)) << 8 | (0x80 | (frame & 0x3f)), 3);
        else
            put ((uint64_t) (0xf0 | frame >> 18) << 24 | (0x80 | (frame >> 12 & 0x3f)) << 16 | (0x80 | (frame >> 6 & 0x3f)) << 8
                     | (0x80 | (frame & 0x3f)),
                 4);
        put (blockSize - 1, 2);
        out.push_back ((char) crc8 (out, start));
        for (uint32_t channel = 0; channel < channels; ++channel)
            put (0, 3); // a constant subframe of 0
        put (crc16 (out, start), 2);
    }
    return out;
}

/** One point of a FLAC seek table: the first sample of a frame, its offset from the first frame, its samples. */
struct SeekPoint
{
    uint64_t sample, offset;
    uint16_t frameSamples;
};

/** `flac` (a native FLAC file whose STREAMINFO follows "fLaC") with a SEEKTABLE block of `points` after its
    STREAMINFO; a player's seek trusts it to find a frame. */
inline std::string withSeekTable (const std::string& flac, const std::vector<SeekPoint>& points)
{
    constexpr size_t streamInfoEnd = 4 + 4 + 34;
    std::string out = flac.substr (0, streamInfoEnd);
    const bool streamInfoWasLast = (out[4] & 0x80) != 0;
    out[4] = (char) (out[4] & 0x7f);
    const auto put = [&out] (uint64_t value, int bytes) {
        for (int i = bytes - 1; i >= 0; --i)
            out.push_back ((char) (value >> (8 * i)));
    };
    put ((streamInfoWasLast ? 0x80u : 0u) | 3u, 1);
    put (points.size() * 18, 3);
    for (const auto& point : points)
    {
        put (point.sample, 8);
        put (point.offset, 8);
        put (point.frameSamples, 2);
    }
    return out + flac.substr (streamInfoEnd);
}
} // namespace vexley::test
