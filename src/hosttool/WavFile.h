#pragma once

// The host tool's own WAV reader and writer. Reads PCM (8, 16, 24, 32 bits) and floating-point (32, 64 bits)
// files, plain or extensible; writes 32-bit floating point. Malformed files are refused with a message that
// says what is wrong, never half read.

#include <cstdint>
#include <string>
#include <vector>

namespace vexley::host
{
struct AudioData
{
    double sampleRate = 0.0;
    std::vector<std::vector<float>> channels; // equal lengths

    size_t numFrames() const { return channels.empty() ? 0 : channels.front().size(); }
    int numChannels() const { return (int) channels.size(); }
};

/** Parses a whole WAV file held in memory. False with `error` set when the data is not a usable WAV file. */
bool parseWav (const uint8_t* data, size_t size, AudioData& out, std::string& error);

/** Reads a WAV file. False with `error` set when it is missing, unreadable or malformed. */
bool readWav (const std::string& path, AudioData& out, std::string& error);

/** Writes 32-bit floating-point WAV. False with `error` set when the file cannot be written. */
bool writeWav (const std::string& path, const AudioData& audio, std::string& error);

/** The bytes writeWav would write. */
std::vector<uint8_t> encodeWav (const AudioData& audio);
} // namespace vexley::host
