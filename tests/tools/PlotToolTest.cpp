// The picture tool, run as a process on real WAV files in a temporary folder; its PNG is read back with JUCE
// and probed where a listener's eye would look: the level trace and the spectrogram.

#include "ToolRun.h"
#include "support/TestSupport.h"

#include "foundation/AudioFile.h"

#include <juce_graphics/juce_graphics.h>

#include <gtest/gtest.h>

#include <limits>

namespace
{
using vexley::test::plotTool;
using vexley::test::runTool;

// The tool's fixed layout: the picture's size and where its first three panels sit.
constexpr int imageWidth = 1600;
constexpr int imageHeight = 1424;
constexpr int plotLeft = 78;
constexpr int plotWidth = 1498;
const juce::Range<int> levelRows (84, 304);
const juce::Range<int> inputSpectrogramRows (364, 664);
const juce::Range<int> outputSpectrogramRows (724, 1024);

constexpr double rate = 44100.0;
constexpr double seconds = 3.0;

/** One second of silence, one of white noise at -11 dBFS RMS, one of silence. */
juce::AudioBuffer<float> burstInSilence()
{
    juce::AudioBuffer<float> audio (2, (int) (seconds * rate));
    audio.clear();
    juce::Random random (12);
    for (int i = (int) rate; i < (int) (2 * rate); ++i)
        for (int c = 0; c < 2; ++c)
            audio.setSample (c, i, random.nextFloat() - 0.5f);
    return audio;
}

int columnAt (double time) { return plotLeft + (int) (time / seconds * plotWidth); }

bool bright (juce::Colour c) { return std::max ({ c.getRed(), c.getGreen(), c.getBlue() }) >= 0x80; }

/** The first row from the top of the level panel where a trace is drawn in column x (the panel's grid and
    background are dark; both traces are bright). */
int levelTraceTop (const juce::Image& image, int x)
{
    for (int y = levelRows.getStart(); y <= levelRows.getEnd() + 3; ++y)
        if (bright (image.getPixelAt (x, y)))
            return y;
    return -1;
}

int brightSpectrogramPixels (const juce::Image& image, int x, juce::Range<int> rows)
{
    int count = 0;
    for (int y = rows.getStart(); y < rows.getEnd(); ++y)
        count += bright (image.getPixelAt (x, y)) ? 1 : 0;
    return count;
}

class PlotTool : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (plotTool().existsAsFile()) << plotTool().getFullPathName();
        ASSERT_TRUE (vexley::test::writeWav (input, burstInSilence(), rate, 16));
    }

    vexley::test::TempFolder folder;
    juce::File input = folder / "in.wav";
};
} // namespace

TEST_F (PlotTool, DrawsAPictureThatShowsTheBurst)
{
    const auto png = folder / "picture.png";
    const auto run = runTool (plotTool(), { input.getFullPathName(), input.getFullPathName(), png.getFullPathName() });
    ASSERT_EQ (run.exitCode, 0) << run.output;

    const auto image = juce::ImageFileFormat::loadFrom (png);
    ASSERT_TRUE (image.isValid()) << "not a PNG JUCE can read";
    EXPECT_EQ (image.getWidth(), imageWidth);
    EXPECT_EQ (image.getHeight(), imageHeight);
    EXPECT_TRUE (run.output.contains ("(" + juce::String (imageWidth) + " x " + juce::String (imageHeight) + ")")) << run.output;

    const int silence = columnAt (0.6);
    const int burst = columnAt (1.6);

    // -11 dB sits a sixth of the way down a 0 to -60 dB panel; silence sits on its floor.
    const int burstLevel = levelTraceTop (image, burst);
    const int silenceLevel = levelTraceTop (image, silence);
    ASSERT_GE (burstLevel, 0);
    ASSERT_GE (silenceLevel, 0);
    EXPECT_LT (burstLevel, levelRows.getStart() + levelRows.getLength() / 3);
    EXPECT_GT (silenceLevel, levelRows.getEnd() - 10);

    // Broadband noise lights the whole spectrogram column; silence leaves it dark.
    for (const auto rows : { inputSpectrogramRows, outputSpectrogramRows })
    {
        EXPECT_GT (brightSpectrogramPixels (image, burst, rows), rows.getLength() * 3 / 4);
        EXPECT_EQ (brightSpectrogramPixels (image, silence, rows), 0);
    }
    EXPECT_TRUE (run.output.contains ("; input peak ") && run.output.contains (" dBFS, RMS -1") && run.output.contains ("the output equals the input"))
        << run.output;

    // A second picture replaces the first whole, with nothing else left in the folder.
    const auto again = runTool (plotTool(), { input.getFullPathName(), input.getFullPathName(), png.getFullPathName() });
    ASSERT_EQ (again.exitCode, 0) << again.output;
    EXPECT_EQ (folder.get().findChildFiles (juce::File::findFilesAndDirectories, false, "*").size(), 2);
}

TEST_F (PlotTool, ShowsWhatTheOutputLacksBelowTheInputsSpectrogram)
{
    // The output keeps the first half of the burst only: its spectrogram is dark where the input's is bright.
    auto cut = burstInSilence();
    cut.clear ((int) (1.5 * rate), (int) (0.5 * rate));
    const auto output = folder / "cut.wav";
    ASSERT_TRUE (vexley::test::writeWav (output, cut, rate, 16));
    const auto png = folder / "picture.png";
    const auto run = runTool (plotTool(), { input.getFullPathName(), output.getFullPathName(), png.getFullPathName() });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    const auto image = juce::ImageFileFormat::loadFrom (png);
    ASSERT_TRUE (image.isValid());

    const int kept = columnAt (1.2), removed = columnAt (1.8);
    EXPECT_GT (brightSpectrogramPixels (image, kept, outputSpectrogramRows), outputSpectrogramRows.getLength() * 3 / 4);
    EXPECT_GT (brightSpectrogramPixels (image, removed, inputSpectrogramRows), inputSpectrogramRows.getLength() * 3 / 4);
    EXPECT_EQ (brightSpectrogramPixels (image, removed, outputSpectrogramRows), 0);
    // Half the burst's energy is gone: the difference measures -3 dB against the input.
    EXPECT_TRUE (run.output.contains ("output minus input -3.0 dB against the input")) << run.output;
}

// A picture named without an extension is a PNG all the same, as the host tool's screenshot takes it: a file of
// that name, or standard output (appended to a file here), with the summary on stderr, never in the picture.
TEST_F (PlotTool, TakesANameWithoutAnExtensionAndStandardOutput)
{
    const juce::String before ("what was there before\n");
    struct Case
    {
        const char* what;
        juce::String command;
        juce::File file;
        juce::String kept;
    };
    const auto bare = folder / "picture", appended = folder / "appended";
    const auto quoted = [] (const juce::File& f) { return "'" + f.getFullPathName() + "'"; };
    const juce::String tool = quoted (plotTool()) + " " + quoted (input) + " " + quoted (input) + " ";
    const Case cases[] {
        { "a name without an extension", "exec " + tool + quoted (bare), bare, {} },
        { "standard output appended to a file", "exec " + tool + "/dev/stdout >> " + quoted (appended), appended, before },
    };
    for (const auto& c : cases)
    {
        ASSERT_TRUE (c.file.replaceWithData (c.kept.toRawUTF8(), c.kept.getNumBytesAsUTF8()));
        const auto run = runTool (juce::File ("/bin/sh"), { "-c", c.command });
        ASSERT_EQ (run.exitCode, 0) << c.what << "\n"
                                    << run.output;
        EXPECT_TRUE (run.output.contains ("vexley-plot: wrote ")) << c.what << "\n"
                                                                  << run.output;
        juce::MemoryBlock bytes;
        ASSERT_TRUE (c.file.loadFileAsData (bytes));
        ASSERT_GT (bytes.getSize(), (size_t) c.kept.length());
        EXPECT_EQ (juce::String (static_cast<const char*> (bytes.getData()), (size_t) c.kept.length()), c.kept) << c.what;
        juce::MemoryInputStream picture (static_cast<const char*> (bytes.getData()) + c.kept.length(), bytes.getSize() - (size_t) c.kept.length(), false);
        const auto image = juce::ImageFileFormat::loadFrom (picture);
        ASSERT_TRUE (image.isValid()) << c.what << ": not a PNG after what was there";
        EXPECT_EQ (image.getWidth(), imageWidth) << c.what;
        EXPECT_FALSE (juce::String::createStringFromData (bytes.getData(), (int) bytes.getSize()).contains ("vexley-plot")) << c.what;
    }
}

TEST_F (PlotTool, RefusesMissingAndDamagedInputsAndWritesNothing)
{
    const auto missing = folder / "missing.wav";
    const auto damaged = folder / "damaged.wav";
    ASSERT_TRUE (damaged.replaceWithText ("RIFF but nothing more"));
    const auto inputBytes = input.getSize();
    const auto png = folder / "picture.png";

    struct Case
    {
        const char* name;
        juce::StringArray arguments;
        const char* message;
    };
    const Case cases[] = {
        { "missing IN", { missing.getFullPathName(), input.getFullPathName(), png.getFullPathName() }, "no such file" },
        { "missing OUT", { input.getFullPathName(), missing.getFullPathName(), png.getFullPathName() }, "no such file" },
        { "damaged OUT", { input.getFullPathName(), damaged.getFullPathName(), png.getFullPathName() }, "is not a readable audio file" },
        { "PNG is IN", { input.getFullPathName(), input.getFullPathName(), input.getFullPathName() }, "must not be IN or OUT" },
        { "no such folder", { input.getFullPathName(), input.getFullPathName(), (folder / "no/picture.png").getFullPathName() }, "does not exist" },
        { "PNG named for another format", { input.getFullPathName(), input.getFullPathName(), (folder / "picture.jpg").getFullPathName() }, "the picture is a PNG, not jpg (name it .png)" },
        { "too few", { input.getFullPathName(), png.getFullPathName() }, "usage:" },
    };
    for (const auto& c : cases)
    {
        const auto run = runTool (plotTool(), c.arguments);
        EXPECT_NE (run.exitCode, 0) << c.name << "\n"
                                    << run.output;
        EXPECT_NE (run.exitCode, -1) << c.name << ": did not finish";
        EXPECT_TRUE (run.output.contains (c.message)) << c.name << "\n"
                                                      << run.output;
        EXPECT_FALSE (png.exists()) << c.name;
        EXPECT_EQ (folder.get().findChildFiles (juce::File::findFilesAndDirectories, false, "*").size(), 2) << c.name;
        EXPECT_EQ (input.getSize(), inputBytes) << c.name;
    }
}

// Samples that are not finite are left out of the levels and of the comparison, counted and said: they neither
// hide the level of all that follows them nor make an output that differs "equal" the input.
TEST_F (PlotTool, LeavesOutAndCountsSamplesThatAreNotFinite)
{
    // In the silence before the burst: 301 frames of not a number in one channel, one infinite sample in the other.
    auto damaged = burstInSilence();
    for (int i = (int) (0.5 * rate); i <= (int) (0.5 * rate) + 300; ++i)
        damaged.setSample (0, i, std::numeric_limits<float>::quiet_NaN());
    damaged.setSample (1, (int) (0.7 * rate), std::numeric_limits<float>::infinity());
    const auto writeFloat = [] (const juce::File& file, const juce::AudioBuffer<float>& audio) {
        using namespace vexley::audiofile;
        std::string error;
        auto writer = createAudioFile (file.getFullPathName().toStdString(), { Container::wav, SampleEncoding::float32 }, rate, audio.getNumChannels(), error);
        return writer != nullptr && writer->write (audio.getArrayOfReadPointers(), audio.getNumSamples(), error) && writer->close (error);
    };
    const auto in = folder / "damaged.wav";
    ASSERT_TRUE (writeFloat (in, damaged));
    // The output: finite throughout, and 0.32 away from the input for a tenth of a second in the burst.
    auto changed = burstInSilence();
    for (int i = (int) (1.2 * rate); i < (int) (1.3 * rate); ++i)
        changed.setSample (0, i, changed.getSample (0, i) + 0.32f);
    const auto out = folder / "changed.wav";
    ASSERT_TRUE (writeFloat (out, changed));

    const juce::String leftOut = "in the input's finite samples (302 of " + juce::String ((int) (2 * seconds * rate)) + " input samples are not finite)";
    struct Case
    {
        juce::File output;
        juce::String said;
    };
    const Case cases[] = {
        { out, "; output minus input " },
        { in, "; the output equals the input " + leftOut },
    };
    for (const auto& c : cases)
    {
        const auto png = folder / "picture.png";
        const auto run = runTool (plotTool(), { in.getFullPathName(), c.output.getFullPathName(), png.getFullPathName() });
        ASSERT_EQ (run.exitCode, 0) << run.output;
        EXPECT_TRUE (run.output.contains (c.said) && run.output.contains (leftOut)) << run.output;
        EXPECT_TRUE (run.output.contains ("input peak ") && run.output.contains ("(302 of 264600 samples are not finite)")) << run.output;

        // After the samples that are not finite the traces stand at the burst's level, and the input's (orange) is
        // not left on the floor.
        const auto image = juce::ImageFileFormat::loadFrom (png);
        ASSERT_TRUE (image.isValid());
        const int burst = columnAt (1.6);
        const int top = levelTraceTop (image, burst);
        EXPECT_GE (top, 0);
        EXPECT_LT (top, levelRows.getStart() + levelRows.getLength() / 3) << c.output.getFileName();
        for (int y = levelRows.getEnd() - 4; y <= levelRows.getEnd() + 3; ++y)
        {
            const auto pixel = image.getPixelAt (burst, y);
            EXPECT_FALSE (pixel.getRed() > 0xc0 && pixel.getBlue() < 0x60) << c.output.getFileName() << ": the input's level lies on the floor";
        }
    }
}

// The picture's levels are the host tool's for the same file (the peak and RMS of every channel's samples as read,
// not of their mix), and two files of different rates are not compared on one time axis.
TEST_F (PlotTool, ReportsTheHostToolsLevelsAndRefusesFilesOfTwoRates)
{
    const juce::File hostTool (VEXLEY_HOST_TOOL);
    const juce::StringArray library { "--library", VEXLEY_AAX_LIBRARY };
    const auto loop = folder / "loop.wav";
    const auto processed = folder / "processed.wav";
    auto generate = library;
    generate.addArray ({ "generate", loop.getFullPathName(), "--seconds", "2" });
    ASSERT_EQ (runTool (hostTool, generate).exitCode, 0);
    auto process = library;
    process.addArray ({ "process", loop.getFullPathName(), processed.getFullPathName(), "--bypass" });
    const auto hostRun = runTool (hostTool, process);
    ASSERT_EQ (hostRun.exitCode, 0) << hostRun.output;
    // "  input:  WAV, 32-bit float, peak -3.1 dBFS, RMS -11.6 dBFS"
    const auto inputLine = hostRun.output.fromFirstOccurrenceOf ("input:  ", false, false).upToFirstOccurrenceOf ("\n", false, false);
    const auto hostLevels = inputLine.fromFirstOccurrenceOf ("float, ", false, false);
    ASSERT_TRUE (hostLevels.startsWith ("peak ")) << hostRun.output;

    const auto png = folder / "picture.png";
    const auto run = runTool (plotTool(), { loop.getFullPathName(), processed.getFullPathName(), png.getFullPathName() });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    EXPECT_TRUE (run.output.contains ("; input " + hostLevels + "; output " + hostLevels + ";")) << hostLevels << "\n"
                                                                                                 << run.output;

    // The fixture's file is at 44.1 kHz, the loop at 48 kHz.
    png.deleteFile();
    const auto twoRates = runTool (plotTool(), { input.getFullPathName(), loop.getFullPathName(), png.getFullPathName() });
    EXPECT_EQ (twoRates.exitCode, 1) << twoRates.output;
    EXPECT_TRUE (twoRates.output.contains ("is at 44100 Hz and " + loop.getFullPathName() + " at 48000 Hz: the picture compares files of one rate"))
        << twoRates.output;
    EXPECT_FALSE (png.exists());
}
