// The picture tool, run as a process on real WAV files in a temporary folder; its PNG is read back with JUCE
// and probed where a listener's eye would look: the level trace and the spectrogram.

#include "ToolRun.h"
#include "support/TestSupport.h"

#include <juce_graphics/juce_graphics.h>

#include <gtest/gtest.h>

namespace
{
using vexley::test::plotTool;
using vexley::test::runTool;

// The tool's fixed layout: the picture's size and where its first two panels sit.
constexpr int imageWidth = 1600;
constexpr int imageHeight = 1164;
constexpr int plotLeft = 78;
constexpr int plotWidth = 1498;
const juce::Range<int> levelRows (84, 304);
const juce::Range<int> spectrogramRows (364, 764);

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

int brightSpectrogramPixels (const juce::Image& image, int x)
{
    int count = 0;
    for (int y = spectrogramRows.getStart(); y < spectrogramRows.getEnd(); ++y)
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
    EXPECT_GT (brightSpectrogramPixels (image, burst), spectrogramRows.getLength() * 3 / 4);
    EXPECT_EQ (brightSpectrogramPixels (image, silence), 0);

    // A second picture replaces the first whole, with nothing else left in the folder.
    const auto again = runTool (plotTool(), { input.getFullPathName(), input.getFullPathName(), png.getFullPathName() });
    ASSERT_EQ (again.exitCode, 0) << again.output;
    EXPECT_EQ (folder.get().findChildFiles (juce::File::findFilesAndDirectories, false, "*").size(), 2);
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
