#pragma once

// Running the command-line tools as processes, and the audio files they are given, for the tool tests.

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <cstdint>
#include <vector>

namespace vexley::test
{
/** What a tool did: its exit code (-1 when it did not finish within a minute), and its output and error
    text together. */
struct ToolRun
{
    int exitCode = -1;
    juce::String output;
};

/** Runs `tool` with `arguments` and waits for it. */
ToolRun runTool (const juce::File& tool, const juce::StringArray& arguments);

juce::File renderTool();
juce::File plotTool();

/** Writes `audio` as a WAV file of `bits`-bit samples; false when it could not. */
bool writeWav (const juce::File& file, const juce::AudioBuffer<float>& audio, double rate, int bits);

/** A canonical 16-bit PCM WAV file whose header declares `declaredDataBytes` of audio, whatever follows. */
std::vector<uint8_t> pcm16Wav (int channels, int rate, const std::vector<int16_t>& samples, uint32_t declaredDataBytes);
} // namespace vexley::test
