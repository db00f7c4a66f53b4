// The command-line render tool, run as a process on real WAV files in a temporary folder.

#include "ToolRun.h"
#include "support/TestSupport.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <fstream>
#include <iterator>
#include <thread>
#include <tuple>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace
{
using vexley::test::renderTool;
using vexley::test::runTool;
using vexley::test::writeWav;

// What readWav found in a file. The defaults double as the answer for a file that could not be
// read: no samples, a rate of 0 and 0 bits.
struct ReadBack
{
    juce::AudioBuffer<float> audio;
    double rate = 0.0;
    int bits = 0;
};

// Loads a whole WAV into memory as float samples. An unreadable file gives the empty defaults
// instead of a failure here, so the caller's check of the sample count is what reports it.
ReadBack readWav (const juce::File& file)
{
    juce::WavAudioFormat wav;
    ReadBack result;
    // The reader takes over the released stream. The flag true has the format delete the stream
    // when no reader can be made, so neither outcome leaks it.
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
    if (reader == nullptr)
        return result;
    result.rate = reader->sampleRate;
    result.bits = (int) reader->bitsPerSample;
    // The buffer must have its full size before the read, which fills the space it finds. The
    // 64-bit length is narrowed to int, which suits the short files read this way; the ten-minute
    // test asks its own reader for the length and loads no samples.
    result.audio.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&result.audio, 0, (int) reader->lengthInSamples, 0, true, true);
    return result;
}

// A sine of the given peak amplitude, the same on each channel and starting at phase zero. The
// phase comes from the sample index, not from a running sum, so no rounding error builds up along
// the file.
juce::AudioBuffer<float> tone (int channels, int length, double hz, double rate, float amplitude)
{
    juce::AudioBuffer<float> audio (channels, length);
    for (int i = 0; i < length; ++i)
        for (int c = 0; c < channels; ++c)
            audio.setSample (c, i, amplitude * (float) std::sin (juce::MathConstants<double>::twoPi * hz * i / rate));
    return audio;
}

// GoogleTest builds a new fixture object for each test, so each one starts with an empty folder of
// its own, deleted with all its files when the test ends.
class RenderTool : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so a tool that was not built
        // shows up as one clear message with its path, not as a string of failed runs.
        ASSERT_TRUE (renderTool().existsAsFile()) << renderTool().getFullPathName();
    }

    vexley::test::TempFolder folder;
};
} // namespace

// Renders the same 9 kHz tone twice. The switched-off run must match the input sample by sample up
// to one constant gain, and the switched-on run must remove almost all of it.
TEST_F (RenderTool, SwitchedOffItPassesTheFileAndSwitchedOnItFiltersIt)
{
    constexpr double rate = 44100.0;
    const auto input = folder / "in.wav";
    ASSERT_TRUE (writeWav (input, tone (2, 44100, 9000.0, rate, 0.5f), rate, 24));

    // Off: the dry file at the output node's constant gain, once its fade-in is over.
    const auto dry = folder / "dry.wav";
    // 333 does not divide the length: 44100 is 132 blocks of 333 and 144 samples over, so the run
    // also has to deal with an end that fills no whole block.
    auto run = runTool (renderTool(), { input.getFullPathName(), dry.getFullPathName(), "--enabled", "0", "--block", "333" });
    ASSERT_EQ (run.exitCode, 0) << run.output;

    const auto in = readWav (input);
    const auto out = readWav (dry);
    // These two must be ASSERTs: the loops below index two channels of 44100 samples and would
    // read past the end of a shorter buffer.
    ASSERT_EQ (out.audio.getNumChannels(), 2);
    ASSERT_EQ (out.audio.getNumSamples(), 44100);
    EXPECT_EQ (out.rate, rate);
    EXPECT_EQ (out.bits, 24);

    // The comparison starts 4096 samples in, about 93 ms at 44.1 kHz, to leave the fade-in out of
    // both the gain and the sample check.
    const int settled = 4096;
    // The gain is measured, not assumed: the ratio of the RMS levels over samples 4096 to 12287 of
    // the first channel. The second channel is then held to the same figure, so a difference in
    // level between the channels fails too.
    const float gain = out.audio.getRMSLevel (0, settled, 8192) / in.audio.getRMSLevel (0, settled, 8192);
    // Without a lower bound a silent output would pass: its gain would be 0, and 0 times the input
    // matches silence at each sample.
    EXPECT_GT (gain, 0.5f);
    EXPECT_LE (gain, 1.0f);
    // An ASSERT stops at the first sample that is off; an EXPECT could print a failure for each of
    // the 80008 samples compared.
    for (int c = 0; c < 2; ++c)
        for (int i = settled; i < 44100; ++i)
            ASSERT_NEAR (out.audio.getSample (c, i), gain * in.audio.getSample (c, i), 2e-4f) << "channel " << c << " sample " << i;

    // On, with a 200 Hz cutoff that the envelope does not move: a 9 kHz tone all but disappears.
    const auto wet = folder / "wet.wav";
    // No --enabled is given here, so this run counts on the tool starting switched on.
    run = runTool (renderTool(), { input.getFullPathName(), wet.getFullPathName(), "--param", "Base=200", "--param", "FreqMod=0",
                                   "--param", "Amp=0", "--param", "MixMod=0" });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    const auto filtered = readWav (wet);
    ASSERT_EQ (filtered.audio.getNumSamples(), 44100);
    // Only the second half is measured, which leaves the filter half a second to settle. The limit
    // of 0.01 is 40 dB down; the tone lies 45 times above the cutoff, about five and a half
    // octaves.
    EXPECT_LT (filtered.audio.getRMSLevel (0, 22050, 22050), 0.01f * in.audio.getRMSLevel (0, 22050, 22050));
}

// Uses a rate and a channel count that differ from the other renders here, so a tool that fell
// back on stereo or on 44.1 or 48 kHz would be noticed.
TEST_F (RenderTool, AMonoFileComesBackMonoAtItsRate)
{
    const auto input = folder / "mono.wav";
    ASSERT_TRUE (writeWav (input, tone (1, 9600, 300.0, 32000.0, 0.4f), 32000.0, 16));

    const auto output = folder / "mono-out.wav";
    // Blocks of 7 are tiny and leave a remainder: 9600 is 1371 blocks of 7 and 3 samples. The
    // exact length expected below fails if that tail is dropped or padded out.
    const auto run = runTool (renderTool(), { input.getFullPathName(), output.getFullPathName(), "--block", "7" });
    ASSERT_EQ (run.exitCode, 0) << run.output;

    const auto out = readWav (output);
    EXPECT_EQ (out.audio.getNumChannels(), 1);
    EXPECT_EQ (out.audio.getNumSamples(), 9600);
    EXPECT_EQ (out.rate, 32000.0);
    // Checks just that sound comes through. The input's RMS is about 0.28 (0.4 divided by the
    // square root of 2), so 0.01 leaves wide room for whatever the default settings do to the
    // tone.
    EXPECT_GT (out.audio.getRMSLevel (0, 4800, 4800), 0.01f);
}

// Runs ten requests that must fail, one after another on the same files, and looks at the files
// once at the end: damage done by any of them is still there to be found.
TEST_F (RenderTool, BadRequestsFailClearlyAndLeaveTheFilesAsTheyWere)
{
    const auto input = folder / "in.wav";
    ASSERT_TRUE (writeWav (input, tone (2, 4800, 440.0, 48000.0, 0.5f), 48000.0, 16));
    // Taken before the first run, because the first case names the input as its own output and a
    // tool that opened OUT too early would destroy it.
    const auto inputBytes = input.loadFileAsString();

    const auto existing = folder / "existing.wav";
    // This text file has two parts to play: the existing OUT that a refused run must leave alone,
    // and in one case an IN that is not audio.
    existing.replaceWithText ("keep me");

    struct Case
    {
        juce::StringArray arguments;
        int exitCode;
    };
    // The exit codes fall into two groups. 2 is for a command line that is wrong in itself, such
    // as a missing OUT, a block of 0 or a --param without an id; 1 is for a well-formed request
    // that fails on the file or on what the parameter accepts.
    const Case cases[] = {
        { { input.getFullPathName(), input.getFullPathName() }, 2 },                             // OUT is IN
        { { input.getFullPathName(), existing.getFullPathName(), "--param", "NoSuchId=1" }, 1 }, // unknown id
        { { input.getFullPathName(), existing.getFullPathName(), "--param", "Base=nan" }, 1 },   // no number
        { { input.getFullPathName(), existing.getFullPathName(), "--param", "Mix=150" }, 1 },    // past the range
        { { input.getFullPathName(), existing.getFullPathName(), "--param", "=5" }, 2 },         // no id
        { { input.getFullPathName(), existing.getFullPathName(), "--block", "0" }, 2 },
        { { input.getFullPathName(), existing.getFullPathName(), "--enabled", "yes" }, 2 },
        { { (folder / "missing.wav").getFullPathName(), existing.getFullPathName() }, 1 },
        { { existing.getFullPathName(), (folder / "x.wav").getFullPathName() }, 1 }, // not audio
        { { input.getFullPathName() }, 2 },
    };

    for (const auto& c : cases)
    {
        const auto run = runTool (renderTool(), c.arguments);
        EXPECT_EQ (run.exitCode, c.exitCode) << c.arguments.joinIntoString (" ") << "\n"
                                             << run.output;
        // Each refusal must carry the tool's name, which also tells a message of its own from a
        // process that died without a word.
        EXPECT_TRUE (run.output.contains ("vexley-render:")) << run.output;
    }

    EXPECT_EQ (input.loadFileAsString(), inputBytes);
    EXPECT_EQ (existing.loadFileAsString(), "keep me");
    EXPECT_FALSE ((folder / "x.wav").exists());
    // The two are in.wav and existing.wav. Hidden files are counted as well, so a partial file
    // left under a dotted name would raise the number.
    EXPECT_EQ (folder.get().getNumberOfChildFiles (juce::File::findFiles), 2) << "no temporary file is left behind";
}

// OUT as the host tool takes it: a link is written through to the file it names, a named pipe is written into,
// and neither is replaced.
TEST_F (RenderTool, WritesThroughALinkAndIntoAPipeWithoutReplacingThem)
{
    const auto input = folder / "in.wav";
    ASSERT_TRUE (writeWav (input, tone (2, 4800, 440.0, 48000.0, 0.5f), 48000.0, 16));
    const auto elsewhere = folder / "elsewhere";
    ASSERT_TRUE (elsewhere.createDirectory());

    // Both passes end with the output in elsewhere/real.wav: the link pass writes there through
    // the link, and in the pipe pass the reader thread stores there what it received. The checks
    // after the run can then be the same for both.
    for (const bool pipe : { false, true })
    {
        const auto out = folder / (pipe ? "pipe.wav" : "link.wav");
        const auto linked = elsewhere.getChildFile ("real.wav");
        // Resets the file for each pass. Without this the pipe pass could find the WAV left by the
        // link pass and succeed although nothing came through the pipe.
        linked.replaceWithText ("old");
        if (pipe)
        {
            ASSERT_EQ (::mkfifo (out.getFullPathName().toRawUTF8(), 0600), 0);
        }
        else
        {
            // The file it is called on is the target and the argument is the link to make; false
            // means that nothing already at that path is overwritten.
            ASSERT_TRUE (linked.createSymbolicLink (out, false));
        }
        // The pipe's reader keeps what came through it where the link's output goes. A writer's end held here
        // until the run is over lets the reader see the end of what came even if the run never wrote.
        std::thread reader;
        int heldOpen = -1;
        if (pipe)
        {
            // Opening a FIFO for reading and writing does not wait for another process on Linux,
            // while a write-only open would block until a reader came. O_CLOEXEC keeps this
            // descriptor out of the tool's process, which has to open the pipe by its name.
            heldOpen = ::open (out.getFullPathName().toRawUTF8(), O_RDWR | O_CLOEXEC);
            // Checked before the thread starts. An ASSERT returns from the test, and destroying a
            // std::thread that is still joinable ends the whole program; for the same reason there
            // must be no ASSERT between the start and the join.
            ASSERT_GE (heldOpen, 0);
            // The thread borrows out and linked by reference, so it has to be joined before this
            // pass of the loop ends. It reads until the last write end is closed and then stores
            // the bytes in one go.
            reader = std::thread ([&] {
                std::ifstream in (out.getFullPathName().toStdString(), std::ios::binary);
                const std::string bytes { std::istreambuf_iterator<char> (in), {} };
                linked.replaceWithData (bytes.data(), bytes.size());
            });
        }

        const auto run = runTool (renderTool(), { input.getFullPathName(), out.getFullPathName() });
        // The order matters: the reader sees the end of the stream only once the held descriptor
        // is closed too, so joining before closing would wait for ever.
        if (reader.joinable())
        {
            ::close (heldOpen);
            reader.join();
        }
        EXPECT_EQ (run.exitCode, 0) << (pipe ? "pipe" : "link") << "\n"
                                    << run.output;

        struct stat info
        {
        };
        // lstat describes the path itself. Plain stat would follow the link and report the regular
        // file behind it, and the link check could not succeed.
        ASSERT_EQ (::lstat (out.getFullPathName().toRawUTF8(), &info), 0);
        EXPECT_TRUE (pipe ? S_ISFIFO (info.st_mode) : S_ISLNK (info.st_mode)) << (pipe ? "pipe" : "link") << ": replaced by a file";
        const auto written = readWav (linked);
        EXPECT_EQ (written.audio.getNumSamples(), 4800) << (pipe ? "pipe" : "link");
        // Both folders are searched for dotted names, since a partial file could have been placed
        // beside the link or beside the file it points to.
        for (const auto& where : { folder.get(), elsewhere })
            EXPECT_TRUE (where.findChildFiles (juce::File::findFiles, false, ".*").isEmpty()) << "a partial file was left behind";
        out.deleteFile();
    }
}

// An OUT named without an extension (a device such as /dev/null) is written in IN's format, as the host tool
// writes it; an extension that names no format is refused.
// Standard output opened on a file to append to (">>") is written into at its end, and the summary goes to stderr:
// the file holds what was there before and the whole WAV after it, and no text after the WAV.
TEST_F (RenderTool, WritesIntoStandardOutputsFileAtItsEndWithNoSummaryInIt)
{
    const auto input = folder / "in.wav";
    ASSERT_TRUE (vexley::test::writeWav (input, tone (2, 4800, 440.0, 48000.0, 0.25f), 48000.0, 16));
    const auto out = folder / "out.wav";
    // Plain ASCII, so its 22 characters are also 22 bytes, and before.length() can serve below as
    // the byte offset at which the WAV begins.
    const juce::String before ("what was there before\n");
    ASSERT_TRUE (out.replaceWithData (before.toRawUTF8(), before.getNumBytesAsUTF8()));

    // The arguments after the script become $0, $1 and $2, so the paths need no quoting inside it.
    // exec puts the tool in the shell's place, which makes the exit code the tool's own.
    const auto run = runTool (juce::File ("/bin/sh"), { "-c", "exec \"$0\" \"$1\" /dev/stdout >> \"$2\"", renderTool().getFullPathName(),
                                                        input.getFullPathName(), out.getFullPathName() });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    // Standard output goes to the file in this run, so a summary that turns up in the captured
    // output can only have come through stderr.
    EXPECT_TRUE (run.output.contains ("vexley-render: 4800 samples")) << "the summary went elsewhere:\n"
                                                                      << run.output;

    juce::MemoryBlock bytes;
    ASSERT_TRUE (out.loadFileAsData (bytes));
    const auto* data = static_cast<const char*> (bytes.getData());
    // Guards the arithmetic below: with fewer bytes than the old text, the unsigned subtraction
    // would wrap round to a huge size.
    ASSERT_GT (bytes.getSize(), (size_t) before.length());
    EXPECT_EQ (juce::String (data, (size_t) before.length()), before) << "what was there before is lost";
    // The bytes after the old text get a file of their own because readWav takes a file and
    // expects the WAV at its start.
    const auto written = folder / "written.wav";
    ASSERT_TRUE (written.replaceWithData (data + before.length(), bytes.getSize() - (size_t) before.length()));
    const auto back = readWav (written);
    EXPECT_EQ (back.audio.getNumSamples(), 4800);
    // The WAV's own length covers everything after what was there before: no text follows it.
    const auto riffSize = (juce::uint32) juce::ByteOrder::littleEndianInt (data + before.length() + 4);
    // The RIFF size field counts what follows its first 8 bytes. With a 44-byte header and 4800
    // stereo frames of 16 bits (19200 bytes) it would hold 19236, and 19236 + 8 is the whole
    // 19244; text after the WAV would make the right side larger.
    EXPECT_EQ ((size_t) riffSize + 8, bytes.getSize() - (size_t) before.length()) << "something follows the WAV";
}

TEST_F (RenderTool, WritesAnOutputWithoutAnExtensionInTheInputsFormat)
{
    const auto input = folder / "in.wav";
    ASSERT_TRUE (writeWav (input, tone (2, 4800, 440.0, 48000.0, 0.5f), 48000.0, 16));
    // The machine's own null device, never: one made here stands in for it.
    const auto device = folder / "null";
    // Making a device node takes privileges that an ordinary user lacks, so failure is expected on
    // many machines and merely drops the device's case.
    const bool madeDevice = ::mknod (device.getFullPathName().toRawUTF8(), S_IFCHR | 0666, makedev (1, 3)) == 0;

    struct Case
    {
        const char* output;
        int exitCode;
        const char* said;
    };
    const Case cases[] = {
        { "plain", 0, "4800 samples" },
        { "null", 0, "4800 samples" },
        { "out.xyz", 2, "cannot tell the output format from" },
    };
    for (const auto& c : cases)
    {
        // With no device there, the tool would just create an ordinary file called null, which the
        // case before has already covered.
        if (juce::String (c.output) == "null" && ! madeDevice)
            continue;
        const auto out = folder / c.output;
        const auto run = runTool (renderTool(), { input.getFullPathName(), out.getFullPathName() });
        EXPECT_EQ (run.exitCode, c.exitCode) << c.output << "\n"
                                             << run.output;
        EXPECT_TRUE (run.output.contains (c.said)) << c.output << "\n"
                                                   << run.output;
        // Only this output can be read back, as a null device keeps nothing. The 16 bits are the
        // input's, which shows that the format was taken from IN and not from a fixed default.
        if (juce::String (c.output) == "plain")
        {
            const auto written = readWav (out);
            EXPECT_EQ (written.audio.getNumSamples(), 4800);
            EXPECT_EQ (written.bits, 16);
        }
    }
    if (madeDevice)
    {
        struct stat info
        {
        };
        // A tool that finished a partial file and renamed it over OUT would leave a regular file
        // at this path, though its exit code and summary looked right.
        ASSERT_EQ (::lstat (device.getFullPathName().toRawUTF8(), &info), 0);
        EXPECT_TRUE (S_ISCHR (info.st_mode)) << "the device was replaced";
    }
    EXPECT_FALSE ((folder / "out.xyz").exists());
}

// --param takes and refuses what the host tool's --set-text takes and refuses, and says why in the same words.
TEST_F (RenderTool, TakesAndRefusesTheParameterValuesTheHostToolDoesInItsWords)
{
    const auto input = folder / "in.wav";
    ASSERT_TRUE (writeWav (input, tone (2, 4800, 440.0, 48000.0, 0.5f), 48000.0, 16));
    // A mixture of accepted and refused texts: units, letter case, choices by name and by number,
    // and values out of range. No expected result is listed, because the host tool's answer is the
    // expectation.
    const char* values[] = { "Mix=150", "Mix=50", "Base=30 kHz", "Base=1 kHz", "Base=banana", "Base=nan",
                             "Base=5", "Attack=5 MS", "Attack=0.5 s", "Mode=5", "Mode=Trigger Mode", "Mode=1" };
    for (const char* value : values)
    {
        const auto id = juce::String (value).upToFirstOccurrenceOf ("=", false, false);
        (folder / "render.wav").deleteFile();
        // Each tool writes its own output file, so the check on render.wav at the end of the pass
        // speaks for the render tool alone.
        const auto host = runTool (juce::File (VEXLEY_HOST_TOOL), { "--library", VEXLEY_AAX_LIBRARY, "process", input.getFullPathName(),
                                                                    (folder / "host.wav").getFullPathName(), "--set-text", value });
        const auto render = runTool (renderTool(), { input.getFullPathName(), (folder / "render.wav").getFullPathName(), "--param", value });
        EXPECT_EQ (render.exitCode, host.exitCode) << value << "\nhost:\n"
                                                   << host.output << "\nrender:\n"
                                                   << render.output;
        // For an accepted value the equal exit codes are all that is compared here; the wording
        // matters only for refusals.
        if (host.exitCode == 0)
            continue;
        // Cuts out the reason between the option's prefix and the end of the line. The prefixes
        // differ (--set-text Mix: against --param Mix:), so they have to go before the two texts
        // can be compared.
        const auto hostSaid = host.output.fromFirstOccurrenceOf ("--set-text " + id + ": ", false, false).upToFirstOccurrenceOf ("\n", false, false);
        const auto renderSaid = render.output.fromFirstOccurrenceOf ("--param " + id + ": ", false, false).upToFirstOccurrenceOf ("\n", false, false);
        // The search gives an empty text when the prefix is not found, and two empty texts would
        // count as equal below; this makes sure there is a reason to compare.
        EXPECT_TRUE (hostSaid.isNotEmpty()) << value << "\n"
                                            << host.output;
        EXPECT_EQ (renderSaid, hostSaid) << value << "\n"
                                         << render.output;
        // An output from an earlier accepted value was deleted at the top of the pass, so a file
        // found here was written by the refused run.
        EXPECT_FALSE ((folder / "render.wav").exists()) << value;
    }
}

// Every number on either tool's command line is decimal: C's hex forms are refused, not read as 16 ms or a
// bypass switched off, a number past double's range is outside the range, and render refuses two values for one
// parameter as the host tool does.
TEST_F (RenderTool, HostileNumbersOnEitherCommandLineAreDecimalOnlyAndOneParameterTakesOneValue)
{
    const auto input = folder / "in.wav";
    ASSERT_TRUE (writeWav (input, tone (2, 4800, 440.0, 48000.0, 0.5f), 48000.0, 16));
    const auto in = input.getFullPathName(), out = (folder / "out.wav").getFullPathName();
    const juce::StringArray host { "--library", VEXLEY_AAX_LIBRARY };

    struct Case
    {
        juce::File tool;
        juce::StringArray arguments;
        int exitCode;
        const char* said;
    };
    const auto hostTool = juce::File (VEXLEY_HOST_TOOL);
    // Works on a copy of host, so each case gets the library option followed by its own arguments
    // and the cases do not add to one another.
    const auto hosted = [&] (const juce::StringArray& arguments) {
        auto all = host;
        all.addArray (arguments);
        return all;
    };
    // The hex values would all be acceptable if read as hex: 0x10 is 16, 0x1p1 is 2 and 0x1 is 1,
    // each within its option's range, so a lenient parser would show up as a success. The exponent
    // 4294967297 is 2 to the 32nd plus 1: cut to 32 bits it becomes 1, and the value a harmless 10
    // ms. In the last case 300 and 0.3 kHz are the same value, so giving the parameter twice is no
    // contradiction.
    const Case cases[] = {
        { hostTool, hosted ({ "process", in, out, "--set-text", "Attack=0x10" }), 1, "--set-text Attack: the plug-in does not understand '0x10'" },
        { renderTool(), { in, out, "--param", "Attack=0x10" }, 1, "--param Attack: the plug-in does not understand '0x10'" },
        { hostTool, hosted ({ "process", in, out, "--set-text", "MasterBypassID=0x1" }), 1, "does not understand '0x1'" },
        { hostTool, hosted ({ "process", in, out, "--set", "Mix=0x1" }), 1, "--set Mix: the value must be a number from 0 to 1" },
        { hostTool, hosted ({ "process", in, out, "--block", "0x10" }), 2, "--block needs a whole number from 1 to 65536 samples (not '0x10')" },
        { hostTool, hosted ({ "generate", out, "--seconds", "0x1p1" }), 2, "--seconds needs a number from 0.01 to 600 s (not '0x1p1')" },
        { hostTool, hosted ({ "screenshot", out, "--again", out + "2", "--gap", "0x10" }), 2, "--gap needs a number from 0 to 60000 ms (not '0x10')" },
        { renderTool(), { in, out, "--block", "0x10" }, 2, "--block takes a whole number from 1 to" },
        { hostTool, hosted ({ "process", in, out, "--set-text", "Attack=1e4294967297 ms" }), 1,
          "1e4294967297 ms is outside the range: the value must be from 0.1 ms to 6000 ms" },
        { renderTool(), { in, out, "--param", "Attack=1e4294967297 ms" }, 1, "1e4294967297 ms is outside the range: the value must be from 0.1 ms to 6000 ms" },
        { renderTool(), { in, out, "--param", "Mix=50", "--param", "Mix=60" }, 2, "--param Mix=60 contradicts --param Mix=50: give one" },
        { renderTool(), { in, out, "--param", "Base=300", "--param", "Base=0.3 kHz" }, 0, "" },
    };
    for (const auto& c : cases)
    {
        (folder / "out.wav").deleteFile();
        const auto run = runTool (c.tool, c.arguments);
        EXPECT_EQ (run.exitCode, c.exitCode) << c.arguments.joinIntoString (" ") << "\n"
                                             << run.output;
        EXPECT_TRUE (run.output.contains (c.said)) << c.arguments.joinIntoString (" ") << "\n"
                                                   << run.output;
        // The output must exist exactly when the run succeeded. The loop deletes it before each
        // run, so an earlier case cannot decide this one.
        EXPECT_EQ ((folder / "out.wav").exists(), c.exitCode == 0) << c.arguments.joinIntoString (" ");
    }
}

TEST_F (RenderTool, DamagedAndMissingFilesAreRefusedAtOnceWithTheirOwnMessage)
{
    // One second of stereo at 48 kHz as interleaved samples, 96000 in all. Dividing the index by 2
    // as a whole number below gives both channels of a frame the same value.
    std::vector<int16_t> second ((size_t) 48000 * 2);
    for (size_t i = 0; i < second.size(); ++i)
        second[i] = (int16_t) (8000.0 * std::sin (0.05 * (double) (i / 2)));
    // The last argument is the data size that the header declares, here the true one: 96000
    // samples of 2 bytes, or 192000 bytes. The damaged variants come from making that figure and
    // the content disagree.
    const auto whole = vexley::test::pcm16Wav (2, 48000, second, (uint32_t) second.size() * 2);
    // Keeps the header's claim of 192000 bytes but only the first 100 bytes of the file.
    const std::vector<uint8_t> truncated (whole.begin(), whole.begin() + 100);
    const auto frameless = vexley::test::pcm16Wav (2, 48000, {}, 0);
    // Hours of audio declared over one second held: once rendered for hours and left its temporary file.
    const auto lying = vexley::test::pcm16Wav (2, 48000, second, 0x7ffffff0u);

    struct Case
    {
        const char* name;
        std::vector<uint8_t> bytes;
        // False leaves the path empty, which is the missing-file case; the bytes are then not
        // used.
        bool create;
        const char* message;
    };
    // 2147483632 is 0x7ffffff0 in decimal, the size the lying header declares. At 192000 bytes a
    // second that is a little over three hours of audio.
    const Case cases[] = {
        { "missing", {}, false, "no such file: " },
        { "truncated", truncated, true, "is not a readable audio file: its header declares" },
        { "frameless", frameless, true, "holds no audio frames" },
        { "lying header", lying, true, "is not a readable audio file: its header declares 2147483632 bytes" },
        { "not audio", { 'h', 'e', 'l', 'l', 'o' }, true, "is not a readable audio file" },
    };

    // The output has a folder of its own, apart from the inputs, so that the check after each run
    // can demand that it is completely empty.
    const auto outFolder = folder / "out";
    ASSERT_TRUE (outFolder.createDirectory());
    for (const auto& c : cases)
    {
        const auto input = folder / (juce::String (c.name).replace (" ", "-") + ".wav");
        if (c.create)
        {
            ASSERT_TRUE (input.replaceWithData (c.bytes.data(), c.bytes.size())) << c.name;
        }

        const auto run = runTool (renderTool(), { input.getFullPathName(), outFolder.getChildFile ("out.wav").getFullPathName() });
        EXPECT_EQ (run.exitCode, 1) << c.name << "\n"
                                    << run.output;
        EXPECT_TRUE (run.output.contains ("vexley-render: ")) << c.name << "\n"
                                                              << run.output;
        EXPECT_TRUE (run.output.contains (c.message)) << c.name << "\n"
                                                      << run.output;
        EXPECT_TRUE (run.output.contains (input.getFullPathName())) << c.name << ": the message names the file\n"
                                                                    << run.output;
        // A file that is there but damaged must not be reported as missing, which would send the
        // user looking for the wrong fault.
        if (c.create)
        {
            EXPECT_FALSE (run.output.contains ("no such file")) << c.name << "\n"
                                                                << run.output;
        }
        // Hidden files count too: the tool writes into a hidden partial file first.
        EXPECT_TRUE (outFolder.findChildFiles (juce::File::findFilesAndDirectories, false, "*").isEmpty())
            << c.name << ": something was left in the output folder";
    }
}

TEST_F (RenderTool, TenMinutesRenderWholeAndTheToolReportsItsSpeed)
{
    constexpr double rate = 44100.0;
    constexpr int seconds = 600;
    const auto input = folder / "ten-minutes.wav";
    {
        // Half-second bursts of a chord with silences between: the envelope and the filter work throughout.
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::OutputStream> stream (input.createOutputStream().release());
        ASSERT_NE (stream, nullptr);
        // The writer takes over the stream only if it is created, hence get() here and release()
        // after the check: releasing earlier would leak the stream on failure, and not releasing
        // would delete it twice. The enclosing block matters too, since the writer's destructor
        // completes the file before the tool opens it.
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, 1, 16, {}, 0));
        ASSERT_NE (writer, nullptr);
        stream.release();
        // One second's buffer is refilled 600 times, so the ten minutes are never held in memory
        // at once.
        juce::AudioBuffer<float> second (1, (int) rate);
        for (int s = 0; s < seconds; ++s)
        {
            for (int i = 0; i < second.getNumSamples(); ++i)
            {
                // Time counts from the start of the file, not of the buffer, so the sines run on
                // in phase from one second to the next.
                const double t = s + i / rate;
                // The first 22050 samples of each second sound and the rest are silent. The two
                // sines reach at most 0.3 times 1.5, or 0.45, so nothing clips.
                const float on = i < second.getNumSamples() / 2 ? 0.3f : 0.0f;
                second.setSample (0, i, on * (float) (std::sin (juce::MathConstants<double>::twoPi * 220.0 * t) + 0.5 * std::sin (juce::MathConstants<double>::twoPi * 1650.0 * t)));
            }
            ASSERT_TRUE (writer->writeFromAudioSampleBuffer (second, 0, second.getNumSamples()));
        }
    }

    const auto output = folder / "ten-minutes-out.wav";
    const auto run = runTool (renderTool(), { input.getFullPathName(), output.getFullPathName(), "--param", "FreqMod=80" });
    ASSERT_EQ (run.exitCode, 0) << run.output;

    // The tool's own measure of its render loop; how fast it is is the benchmarks' to say, not a test's on a
    // shared machine.
    const auto factorText = run.output.fromFirstOccurrenceOf (" s: ", false, false).upToFirstOccurrenceOf ("x real time", false, false);
    // The factor must be a whole number in plain digits. The test for emptiness is needed as well,
    // because containsOnly is also true of an empty text.
    EXPECT_TRUE (factorText.isNotEmpty() && factorText.containsOnly ("0123456789")) << run.output;
    EXPECT_TRUE (run.output.contains ("600.00 s of audio")) << run.output;

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (output.createInputStream().release(), true));
    ASSERT_NE (reader, nullptr);
    // The length comes from the reader without loading the audio: 600 times 44100 is 26460000
    // samples, so a single lost or added block would show.
    EXPECT_EQ (reader->lengthInSamples, (juce::int64) seconds * (juce::int64) rate);
    EXPECT_EQ (reader->numChannels, 1u);
}

TEST_F (RenderTool, StartsFromTheHostToolsDefaultAndTakesAPresetByName)
{
    // A user with the factory presets installed; both tools run in that user's environment.
    const auto home = folder.get().getChildFile ("home"), system = folder.get().getChildFile ("system");
    const auto settings = home.getChildFile (".config/Orvane Software/Settings/Vexley.settings");
    ASSERT_TRUE (settings.getParentDirectory().createDirectory());
    ASSERT_TRUE (settings.replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n"
                                           "  <VALUE name=\"serviceBaseAddress\" val=\"\"/>\n</PROPERTIES>\n"));
    const auto presets = system.getChildFile ("Orvane Software/Presets");
    ASSERT_TRUE (presets.createDirectory());
    ASSERT_TRUE (juce::File (VEXLEY_FACTORY_PRESETS_DIR).copyDirectoryTo (presets));
    // Assignments in the NAME=value form that env takes; they point the user's home and the
    // system-wide data folder at the two folders made above.
    const juce::StringArray env { "HOME=" + home.getFullPathName(), "VEXLEY_TEST_SYSTEM_DATA_DIR=" + system.getFullPathName() };
    // Runs a tool through env, which sets the variables for that process alone and leaves the
    // test's own environment as it is. Both tools go through here, so they find the same presets.
    const auto run = [&env] (const juce::String& tool, const juce::StringArray& arguments) {
        juce::StringArray command (env);
        command.add (tool);
        command.addArray (arguments);
        return runTool (juce::File ("/usr/bin/env"), command);
    };

    const auto in = folder.get().getChildFile ("in.wav");
    juce::AudioBuffer<float> input = tone (2, 24000, 220.0, 48000.0, 0.5f);
    // The second tone goes into the first channel only. With channels that differ, a tool that
    // swapped or mixed them would not match the other. The sum peaks at no more than 0.8.
    input.addFrom (0, 0, tone (1, 24000, 3300.0, 48000.0, 0.3f), 0, 0, 24000);
    // Written at 32 bits because a 16-bit step, about 3.1e-5, is far coarser than the 1.0e-6 by
    // which the two outputs may differ.
    ASSERT_TRUE (writeWav (in, input, 48000.0, 32));
    const auto path = [this] (const char* name) { return folder.get().getChildFile (name).getFullPathName(); };

    for (const auto& [host, render, preset] : { std::tuple { "host-default.wav", "render-default.wav", "" },
                                                std::tuple { "host-squelch.wav", "render-squelch.wav", "Squelch" } })
    {
        juce::StringArray hostArguments { "--library", VEXLEY_AAX_LIBRARY, "process", in.getFullPathName(), path (host) };
        juce::StringArray renderArguments { in.getFullPathName(), path (render) };
        // Without a preset name neither tool is given --preset, and each renders from its own
        // default settings.
        if (juce::String (preset).isNotEmpty())
        {
            hostArguments.addArray ({ "--preset", preset });
            renderArguments.addArray ({ "--preset", preset });
        }
        const auto hostRun = run (VEXLEY_HOST_TOOL, hostArguments);
        ASSERT_EQ (hostRun.exitCode, 0) << hostRun.output;
        const auto renderRun = run (renderTool().getFullPathName(), renderArguments);
        ASSERT_EQ (renderRun.exitCode, 0) << renderRun.output;
        // This message would mean that the tool did not find the presets installed above, and the
        // comparison would then say nothing about them.
        EXPECT_FALSE (renderRun.output.contains ("no factory presets")) << renderRun.output;

        const auto fromHost = readWav (juce::File (path (host))), fromRender = readWav (juce::File (path (render)));
        // Must hold before the loop, which uses the host output's length to index both files.
        ASSERT_EQ (fromHost.audio.getNumSamples(), fromRender.audio.getNumSamples());
        float worst = 0.0f, change = 0.0f;
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < fromHost.audio.getNumSamples(); ++i)
            {
                // worst is the largest difference between the two tools, change the largest
                // between the render and the input held in memory; both are taken over all samples
                // of both channels.
                worst = std::max (worst, std::abs (fromHost.audio.getSample (c, i) - fromRender.audio.getSample (c, i)));
                change = std::max (change, std::abs (fromRender.audio.getSample (c, i) - input.getSample (c, i)));
            }
        EXPECT_LE (worst, 1.0e-6f) << preset << ": the render tool and the host tool play the same preset";
        // Two tools that merely copied the input would agree perfectly, so the output must also
        // differ from the input somewhere by more than 0.01.
        EXPECT_GT (change, 0.01f) << preset << ": the preset is heard";
    }

    const auto unknown = run (renderTool().getFullPathName(), { in.getFullPathName(), path ("nope.wav"), "--preset", "Nope" });
    EXPECT_NE (unknown.exitCode, 0);
    // The refusal has to be helpful: it repeats the name asked for and lists the presets there
    // are, of which one known name is looked for.
    EXPECT_TRUE (unknown.output.contains ("no preset named 'Nope'; the presets are:") && unknown.output.contains ("'Slow Bloom'")) << unknown.output;
    EXPECT_FALSE (juce::File (path ("nope.wav")).exists());

    // Without factory content the render says so, and goes on.
    const auto bare = runTool (renderTool(), { in.getFullPathName(), path ("bare.wav") });
    // This run does not go through env, so the tool does not see the presets copied above. Their
    // absence is a notice and not an error: the exit code stays 0.
    EXPECT_EQ (bare.exitCode, 0) << bare.output;
    EXPECT_TRUE (bare.output.contains ("no factory presets found: ")) << bare.output;
}
