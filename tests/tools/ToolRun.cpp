/*
 * Launches a command-line tool and collects its merged output and exit code, and makes WAV input
 * in two ways. One goes through JUCE's writer to disk; the other builds the bytes by hand, so that
 * its header can disagree with the samples that follow.
 */
#include "ToolRun.h"

#include "support/TestSupport.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

namespace vexley::test
{
ToolRun runTool (const juce::File& tool, const juce::StringArray& arguments)
{
    juce::StringArray command { tool.getFullPathName() };
    command.addArray (arguments);

    ToolRun run;
    juce::ChildProcess process;
    // A tool that cannot start gives exit code -1 and empty output.
    if (! process.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return run;
    // Drained before the wait, since a child blocked on a full pipe would never exit.
    run.output = process.readAllProcessOutput();
    if (process.waitForProcessToFinish (deadlockTimeoutMs))
        run.exitCode = (int) process.getExitCode();
    return run;
}

juce::File renderTool() { return juce::File (VEXLEY_RENDER_TOOL); }
juce::File plotTool() { return juce::File (VEXLEY_PLOT_TOOL); }

bool writeWav (const juce::File& file, const juce::AudioBuffer<float>& audio, double rate, int bits)
{
    // JUCE's file stream appends to an existing file, so old content must go first.
    file.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::OutputStream> stream (file.createOutputStream().release());
    if (stream == nullptr)
        return false;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.get(), rate, (unsigned int) audio.getNumChannels(), bits, {}, 0));
    if (writer == nullptr)
        return false;
    // The writer owns the stream once created; keeping it here too would delete it twice.
    stream.release();
    return writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
}

std::vector<uint8_t> pcm16Wav (int channels, int rate, const std::vector<int16_t>& samples, uint32_t declaredDataBytes)
{
    // Sized once and written in place: the header is 44 bytes, each sample two.
    std::vector<uint8_t> bytes (44 + 2 * samples.size());
    // Write position shared by the three lambdas, which store integers low byte first.
    size_t at = 0;
    const auto text = [&] (const char* four) {
        for (int i = 0; i < 4; ++i)
            bytes[at++] = (uint8_t) four[i];
    };
    const auto u32 = [&] (uint32_t v) {
        for (int i = 0; i < 4; ++i)
            bytes[at++] = (uint8_t) (v >> (8 * i));
    };
    const auto u16 = [&] (uint32_t v) {
        bytes[at++] = (uint8_t) v;
        bytes[at++] = (uint8_t) (v >> 8);
    };
    text ("RIFF");
    // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36.
    u32 (36 + declaredDataBytes);
    text ("WAVE");
    text ("fmt ");
    u32 (16);
    u16 (1); // PCM
    u16 ((uint32_t) channels);
    u32 ((uint32_t) rate);
    u32 ((uint32_t) (rate * channels * 2));
    u16 ((uint32_t) channels * 2);
    u16 (16);
    text ("data");
    u32 (declaredDataBytes);
    // The cast keeps the bit pattern: -2 becomes 0xFFFE, stored as FE FF.
    for (const auto s : samples)
        u16 ((uint16_t) s);
    return bytes;
}
} // namespace vexley::test
