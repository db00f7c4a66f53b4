#include "support/HostTestSupport.h"

#include "hosttool/StateFile.h"

#include <cmath>
#include <cstring>
#include <fstream>

namespace vexley::test
{
using namespace host;

namespace
{
std::string tool() { return std::string (VEXLEY_HOST_TOOL) + " --library " + VEXLEY_AAX_LIBRARY; }

void writeBytes (const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out (path, std::ios::binary);
    out.write (reinterpret_cast<const char*> (bytes.data()), (std::streamsize) bytes.size());
}

void put32 (std::vector<uint8_t>& v, size_t at, uint32_t x)
{
    for (int i = 0; i < 4; ++i)
        v[at + (size_t) i] = (uint8_t) (x >> (8 * i));
}

/** A 16-bit PCM file: RIFF header, 16-byte fmt chunk, data. */
std::vector<uint8_t> pcm16 (uint16_t channels, uint32_t rate, const std::vector<int16_t>& samples)
{
    std::vector<uint8_t> v (44 + samples.size() * 2, 0);
    std::memcpy (v.data(), "RIFF", 4);
    put32 (v, 4, (uint32_t) v.size() - 8);
    std::memcpy (v.data() + 8, "WAVEfmt ", 8);
    put32 (v, 16, 16);
    v[20] = 1;
    v[22] = (uint8_t) channels;
    put32 (v, 24, rate);
    put32 (v, 28, rate * channels * 2u);
    v[32] = (uint8_t) (channels * 2);
    v[34] = 16;
    std::memcpy (v.data() + 36, "data", 4);
    put32 (v, 40, (uint32_t) samples.size() * 2u);
    for (size_t i = 0; i < samples.size(); ++i)
    {
        v[44 + 2 * i] = (uint8_t) samples[i];
        v[45 + 2 * i] = (uint8_t) ((uint16_t) samples[i] >> 8);
    }
    return v;
}
} // namespace

TEST (WavFile, ReadsPcmAndWritesFloatExactly)
{
    AudioData audio;
    std::string error;
    const auto bytes = pcm16 (2, 44100, { 16384, -32768, 0, 32767 });
    ASSERT_TRUE (parseWav (bytes.data(), bytes.size(), audio, error)) << error;
    EXPECT_EQ (audio.sampleRate, 44100.0);
    ASSERT_EQ (audio.numChannels(), 2);
    ASSERT_EQ (audio.numFrames(), 2u);
    EXPECT_EQ (audio.channels[0][0], 0.5f);
    EXPECT_EQ (audio.channels[1][0], -1.0f);
    EXPECT_EQ (audio.channels[1][1], 32767.0f / 32768.0f);

    audio.channels[0][1] = 0.123456789f;
    const auto written = encodeWav (audio);
    AudioData back;
    ASSERT_TRUE (parseWav (written.data(), written.size(), back, error)) << error;
    EXPECT_TRUE (bitIdentical (audio, back));
}

TEST (WavFile, RefusesMalformedFilesWithAReason)
{
    const auto good = pcm16 (1, 48000, { 1, 2, 3, 4 });
    struct Case
    {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* reason;
    };
    auto noRiff = good;
    noRiff[0] = 'X';
    auto cutData = good;
    cutData.resize (cutData.size() - 3);
    auto zeroChannels = good;
    zeroChannels[22] = 0;
    auto badAlign = good;
    badAlign[32] = 3;
    auto oddBits = good;
    oddBits[34] = 12;
    auto alaw = good;
    alaw[20] = 6;
    auto noFormat = good;
    std::memcpy (noFormat.data() + 12, "junk", 4);
    auto hugeRate = good;
    put32 (hugeRate, 24, 4000000000u);
    const Case cases[] = {
        { "empty", {}, "too short" },
        { "no RIFF", noRiff, "no RIFF/WAVE header" },
        { "data cut short", cutData, "runs past the end" },
        { "no channels", zeroChannels, "channel count" },
        { "bad block alignment", badAlign, "block alignment" },
        { "12-bit", oddBits, "not supported" },
        { "A-law", alaw, "neither PCM nor floating point" },
        { "no format chunk", noFormat, "no format chunk" },
        { "absurd rate", hugeRate, "sample rate" },
    };
    for (const auto& c : cases)
    {
        AudioData audio;
        std::string error;
        EXPECT_FALSE (parseWav (c.bytes.data(), c.bytes.size(), audio, error)) << c.name;
        EXPECT_NE (error.find (c.reason), std::string::npos) << c.name << ": " << error;
    }
}

TEST (StateFile, RoundTripsAndRefusesDamagedFiles)
{
    std::vector<Chunk> chunks (2);
    chunks[0].id = AAX_FourCC ('e', 'l', 'c', 'k');
    chunks[0].name = "Complete Controls State";
    chunks[0].data = { 1, 1, 1, 1 };
    chunks[1].id = AAX_FourCC ('j', 'u', 'c', 'e');
    chunks[1].data = { 9, 8, 7 };
    const auto bytes = encodeState (chunks);
    std::vector<Chunk> back;
    std::string error;
    ASSERT_TRUE (decodeState (bytes, back, error)) << error;
    EXPECT_TRUE (sameChunks (chunks, back));

    auto flipped = bytes;
    flipped[20] ^= 1;
    EXPECT_FALSE (decodeState (flipped, back, error));
    auto cut = bytes;
    cut.resize (bytes.size() - 5);
    EXPECT_FALSE (decodeState (cut, back, error));
    EXPECT_FALSE (decodeState ({}, back, error));
    EXPECT_TRUE (back.empty());
}

TEST (HostToolCommand, ProcessesTheDemoLoopAndSavesAState)
{
    const std::string dir = testFolder();
    std::string output;
    ASSERT_EQ (runCommand (tool() + " generate " + dir + "/in.wav --seconds 2", output), 0) << output;
    ASSERT_EQ (runCommand (tool() + " process " + dir + "/in.wav " + dir + "/out.wav --state-out " + dir + "/state.bin --block 333", output), 0)
        << output;

    AudioData input, processed;
    std::string error;
    ASSERT_TRUE (readWav (dir + "/in.wav", input, error)) << error;
    ASSERT_TRUE (readWav (dir + "/out.wav", processed, error)) << error;
    EXPECT_EQ (processed.numFrames(), input.numFrames());
    EXPECT_EQ (processed.sampleRate, input.sampleRate);
    EXPECT_TRUE (allFinite (processed));
    EXPECT_FALSE (bitIdentical (input, processed)) << "the effect is on by default";
    EXPECT_GT (rms (processed), 1.0e-3);

    std::vector<Chunk> state;
    ASSERT_TRUE (readStateFile (dir + "/state.bin", state, error)) << error;
    EXPECT_EQ (state.size(), 2u);

    // The saved state goes back in; with the bypass on the file comes out as it went in.
    ASSERT_EQ (runCommand (tool() + " process " + dir + "/in.wav " + dir + "/bypassed.wav --state-in " + dir + "/state.bin --bypass", output), 0)
        << output;
    AudioData bypassed;
    ASSERT_TRUE (readWav (dir + "/bypassed.wav", bypassed, error)) << error;
    EXPECT_TRUE (bitIdentical (input, bypassed));

    // (Whether the processor's state survives the trip byte for byte is the State tests' question.)
    runCommand (tool() + " roundtrip " + dir + "/in.wav --block 100", output);
    EXPECT_NE (output.find ("output bit-identical"), std::string::npos) << output;
}

TEST (HostToolCommand, RefusesBadInputsWithAClearMessage)
{
    const std::string dir = testFolder();
    writeBytes (dir + "/broken.wav", { 'R', 'I', 'F', 'F', 1, 2 });
    writeBytes (dir + "/broken.state", { 'V', 'X', 'H', 'S', 1, 0, 0, 0 });
    std::string output;
    ASSERT_EQ (runCommand (tool() + " generate " + dir + "/in.wav --seconds 0.1", output), 0) << output;

    struct Case
    {
        std::string arguments;
        const char* message;
    };
    const Case cases[] = {
        { "process " + dir + "/broken.wav " + dir + "/out.wav", "not a usable WAV file" },
        { "process " + dir + "/missing.wav " + dir + "/out.wav", "cannot open" },
        { "process " + dir + "/in.wav " + dir + "/out.wav --state-in " + dir + "/broken.state", "not a usable state file" },
        { "process " + dir + "/in.wav " + dir + "/out.wav --set nothing=0.5", "has no parameter" },
        { "process " + dir + "/in.wav " + dir + "/out.wav --set mix=7", "from 0 to 1" },
        { "process " + dir + "/in.wav " + dir + "/out.wav --block 0", "--block needs a number" },
        { "frobnicate", "unknown command" },
    };
    for (const auto& c : cases)
    {
        EXPECT_NE (runCommand (tool() + " " + c.arguments, output), 0) << c.arguments;
        EXPECT_NE (output.find (c.message), std::string::npos) << c.arguments << ":\n" << output;
    }
}
} // namespace vexley::test
