// The command-line render tool, run as a process on real WAV files in a temporary folder.

#include "support/TestSupport.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace
{
/** The tool sits in the build folder, one level above the test programs. */
juce::File renderTool()
{
    // The first parent step drops the executable's name and the second leaves its folder, so a
    // test program at build/tests/x looks for build/vexley-render.
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile)
        .getParentDirectory()
        .getParentDirectory()
        .getChildFile ("vexley-render");
}

// The exit code stays -1 when the tool does not start or does not finish in time, so such a run
// matches none of the codes 0, 1 and 2 that the tests expect.
struct Run
{
    int exitCode = -1;
    juce::String output;
};

Run runTool (const juce::StringArray& arguments)
{
    juce::StringArray command { renderTool().getFullPathName() };
    command.addArray (arguments);

    juce::ChildProcess process;
    Run run;
    if (! process.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return run;
    // Reading goes on until the tool closes its output, and must come before the wait: a tool that
    // fills the pipe would otherwise block while nobody reads. The 60 seconds below therefore
    // count only from the end of the output.
    run.output = process.readAllProcessOutput();
    if (process.waitForProcessToFinish (60000))
        run.exitCode = (int) process.getExitCode();
    return run;
}

// Returns void because the ASSERT macros need it. A failed one leaves only this helper, and the
// calling test goes on.
void writeWav (const juce::File& file, const juce::AudioBuffer<float>& audio, double rate, int bits)
{
    // A JUCE file output stream appends to an existing file, so an old one has to go first.
    file.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::OutputStream> stream (file.createOutputStream().release());
    ASSERT_NE (stream, nullptr);
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.get(), rate, (unsigned int) audio.getNumChannels(), bits, {}, 0));
    ASSERT_NE (writer, nullptr);
    // The writer owns the stream only once it has been created. Releasing after the null check
    // avoids a leak on failure and a double delete on success.
    stream.release();
    // The writer's destructor completes the file on return, so callers can hand it to the tool at
    // once.
    ASSERT_TRUE (writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()));
}

// A file that cannot be opened as WAV gives an empty buffer with rate and bits at 0, which fails
// the callers' channel and length checks.
struct ReadBack
{
    juce::AudioBuffer<float> audio;
    double rate = 0.0;
    int bits = 0;
};

ReadBack readWav (const juce::File& file)
{
    juce::WavAudioFormat wav;
    ReadBack result;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
    if (reader == nullptr)
        return result;
    result.rate = reader->sampleRate;
    result.bits = (int) reader->bitsPerSample;
    result.audio.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&result.audio, 0, (int) reader->lengthInSamples, 0, true, true);
    return result;
}

juce::AudioBuffer<float> tone (int channels, int length, double hz, double rate, float amplitude)
{
    juce::AudioBuffer<float> audio (channels, length);
    for (int i = 0; i < length; ++i)
        for (int c = 0; c < channels; ++c)
            audio.setSample (c, i, amplitude * (float) std::sin (juce::MathConstants<double>::twoPi * hz * i / rate));
    return audio;
}

class RenderTool : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A skip in SetUp keeps the test body from running, so a build without the tool reports
        // skips, not failures.
        if (! renderTool().existsAsFile())
            GTEST_SKIP() << "vexley-render is not built";
    }

    vexley::test::TempFolder folder;
};
} // namespace

TEST_F (RenderTool, SwitchedOffItPassesTheFileAndSwitchedOnItFiltersIt)
{
    constexpr double rate = 44100.0;
    const auto input = folder / "in.wav";
    writeWav (input, tone (2, 44100, 9000.0, rate, 0.5f), rate, 24);

    // Off: the dry file at the output node's constant gain, once its fade-in is over.
    const auto dry = folder / "dry.wav";
    // 44100 is no multiple of 333: after 132 full blocks, 144 samples remain, and the output must
    // still have the full length.
    auto run = runTool ({ input.getFullPathName(), dry.getFullPathName(), "--enabled", "0", "--block", "333" });
    ASSERT_EQ (run.exitCode, 0) << run.output;

    // The input is read back so that both sides of the comparison have been through 24-bit
    // storage.
    const auto in = readWav (input);
    const auto out = readWav (dry);
    ASSERT_EQ (out.audio.getNumChannels(), 2);
    ASSERT_EQ (out.audio.getNumSamples(), 44100);
    EXPECT_EQ (out.rate, rate);
    EXPECT_EQ (out.bits, 24);

    const int settled = 4096;
    // Measured on the left channel over samples 4096 to 12287, then applied to both channels up to
    // the end, so a later drift, a delay or a channel imbalance fails.
    const float gain = out.audio.getRMSLevel (0, settled, 8192) / in.audio.getRMSLevel (0, settled, 8192);
    EXPECT_GT (gain, 0.5f);
    EXPECT_LE (gain, 1.0f);
    for (int c = 0; c < 2; ++c)
        for (int i = settled; i < 44100; ++i)
            ASSERT_NEAR (out.audio.getSample (c, i), gain * in.audio.getSample (c, i), 2e-4f) << "channel " << c << " sample " << i;

    // On, with a 200 Hz cutoff that the envelope does not move: a 9 kHz tone all but disappears.
    const auto wet = folder / "wet.wav";
    run = runTool ({ input.getFullPathName(), wet.getFullPathName(), "--param", "Base=200", "--param", "FreqMod=0",
                     "--param", "Amp=0", "--param", "MixMod=0" });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    const auto filtered = readWav (wet);
    ASSERT_EQ (filtered.audio.getNumSamples(), 44100);
    // The second half alone is compared, past any start-up transient. The tone's RMS is about
    // 0.354, so at most about 0.0035 may remain.
    EXPECT_LT (filtered.audio.getRMSLevel (0, 22050, 22050), 0.01f * in.audio.getRMSLevel (0, 22050, 22050));
}

TEST_F (RenderTool, AMonoFileComesBackMonoAtItsRate)
{
    const auto input = folder / "mono.wav";
    writeWav (input, tone (1, 9600, 300.0, 32000.0, 0.4f), 32000.0, 16);

    const auto output = folder / "mono-out.wav";
    // 9600 samples in blocks of 7 end with a block of 3.
    const auto run = runTool ({ input.getFullPathName(), output.getFullPathName(), "--block", "7" });
    ASSERT_EQ (run.exitCode, 0) << run.output;

    const auto out = readWav (output);
    EXPECT_EQ (out.audio.getNumChannels(), 1);
    EXPECT_EQ (out.audio.getNumSamples(), 9600);
    EXPECT_EQ (out.rate, 32000.0);
    EXPECT_GT (out.audio.getRMSLevel (0, 4800, 4800), 0.01f);
}

TEST_F (RenderTool, BadRequestsFailClearlyAndLeaveTheFilesAsTheyWere)
{
    const auto input = folder / "in.wav";
    writeWav (input, tone (2, 4800, 440.0, 48000.0, 0.5f), 48000.0, 16);
    const auto inputBytes = input.loadFileAsString();

    // Serves both as an output that failed runs must not overwrite and as an input that is not
    // audio.
    const auto existing = folder / "existing.wav";
    existing.replaceWithText ("keep me");

    // In these cases 2 goes with arguments that are malformed or missing, and 1 with well-formed
    // ones naming an unknown id or an unusable input file.
    struct Case
    {
        juce::StringArray arguments;
        int exitCode;
    };
    const Case cases[] = {
        { { input.getFullPathName(), input.getFullPathName() }, 2 },                                   // OUT is IN
        { { input.getFullPathName(), existing.getFullPathName(), "--param", "NoSuchId=1" }, 1 },        // unknown id
        { { input.getFullPathName(), existing.getFullPathName(), "--param", "Base=nan" }, 2 },          // no number
        { { input.getFullPathName(), existing.getFullPathName(), "--block", "0" }, 2 },
        { { input.getFullPathName(), existing.getFullPathName(), "--enabled", "yes" }, 2 },
        { { (folder / "missing.wav").getFullPathName(), existing.getFullPathName() }, 1 },
        { { existing.getFullPathName(), (folder / "x.wav").getFullPathName() }, 1 },                  // not audio
        { { input.getFullPathName() }, 2 },
    };

    for (const auto& c : cases)
    {
        const auto run = runTool (c.arguments);
        EXPECT_EQ (run.exitCode, c.exitCode) << c.arguments.joinIntoString (" ") << "\n" << run.output;
        EXPECT_TRUE (run.output.contains ("vexley-render:")) << run.output;
    }

    // Checked after the loop because the cases share these files: damage done by any of them shows
    // here.
    EXPECT_EQ (input.loadFileAsString(), inputBytes);
    EXPECT_EQ (existing.loadFileAsString(), "keep me");
    EXPECT_FALSE ((folder / "x.wav").exists());
    // The two are in.wav and existing.wav.
    EXPECT_EQ (folder.get().getNumberOfChildFiles (juce::File::findFiles), 2) << "no temporary file is left behind";
}
