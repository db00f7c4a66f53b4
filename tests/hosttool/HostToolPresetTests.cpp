// The host tool as a user drives it: presets by name, what a new instance plays, and what it says when the
// factory content is missing or a whole-number file clips.

#include "support/HostTestSupport.h"

#include "hosttool/OutputFiles.h"
#include "hosttool/PresetFiles.h"

#include "../support/SmallVolume.h"

#include <filesystem>
#include <fstream>

namespace vexley::test
{
using namespace host;
using namespace audiofile;

namespace
{
// Both paths come from compile-time definitions and go into the command unquoted, so the shell
// would split a path that holds a space. The library option stands before the subcommand, which
// runTool appends after a space of its own.
std::string tool() { return std::string (VEXLEY_HOST_TOOL) + " --library " + VEXLEY_AAX_LIBRARY; }

/** Runs the tool with its standard error alone in `errors` (and everything in `output`). */
int runTool (const std::string& env, const std::string& arguments, const std::string& dir, std::string& output, std::string& errors)
{
    // Each run in the same folder overwrites this file, so `errors` holds only what the latest run
    // said.
    const std::string errorFile = dir + "/stderr.txt";
    // The prefix may be plain variable assignments or a whole "cd ... && env ..." chain, so it
    // must end in a space. The parentheses run it in a subshell, and the redirection inside them
    // belongs to the last command of the chain, the tool itself. The arguments reach the shell as
    // they are: a caller must quote what contains spaces.
    const int result = runCommand ("(" + env + tool() + " " + arguments + " 2> '" + errorFile + "')", output);
    errors = readTextFile (errorFile);
    return result;
}

bool contains (const std::string& text, const std::string& part) { return text.find (part) != std::string::npos; }

/** The line of `params` output that lists parameter id. */
std::string parameterLine (const std::string& listing, const std::string& id)
{
    // The two spaces before and the one after keep an id from matching inside a longer word:
    // "Base" is not found in "Baseline".
    const auto at = listing.find ("  " + id + " ");
    // An empty line contains none of the texts looked for, so an id that is not listed fails the
    // caller's expectation and not substr.
    if (at == std::string::npos)
        return {};
    // On the listing's first line rfind returns npos, and npos + 1 wraps to 0, the start of the
    // text.
    const auto start = listing.rfind ('\n', at) + 1;
    // Without a newline after the match, find gives npos; the count is then larger than what is
    // left, and substr stops at the end of the text.
    return listing.substr (start, listing.find ('\n', at) - start);
}
} // namespace

TEST (HostToolPresets, APresetByNameIsPlayedAndAnUnknownNameListsThePresets)
{
    const auto dir = testFolder();
    const auto env = freshUserWithFactoryContent (dir);
    std::string output, errors, error;
    ASSERT_EQ (runTool (env, "generate " + dir + "/in.wav --seconds 1", dir, output, errors), 0) << output;

    // Floating-point output keeps the bit-by-bit comparisons below on the processed samples,
    // without a rounding to whole numbers that could hide a small difference.
    ASSERT_EQ (runTool (env, "process " + dir + "/in.wav " + dir + "/default.wav --float", dir, output, errors), 0) << output;
    ASSERT_EQ (runTool (env, "process " + dir + "/in.wav " + dir + "/squelch.wav --float --preset Squelch", dir, output, errors), 0) << output;
    EXPECT_TRUE (contains (output, "preset 'Squelch'")) << output;
    AudioData input, withDefault, withSquelch;
    ASSERT_TRUE (readAudioFile (dir + "/in.wav", input, error) && readAudioFile (dir + "/default.wav", withDefault, error)
                 && readAudioFile (dir + "/squelch.wav", withSquelch, error))
        << error;
    // Two comparisons are needed: differing from the input shows that something was processed, and
    // only differing from the run without --preset shows that the name was not ignored.
    EXPECT_FALSE (bitIdentical (input, withSquelch)) << "the preset is switched on and filters";
    EXPECT_FALSE (bitIdentical (withDefault, withSquelch)) << "the preset asked for is played, not Default";

    // A user's own preset is found by name too.
    const auto userFolder = dir + "/home/.config/Orvane Software/Presets/Vexley/User";
    std::filesystem::create_directories (userFolder);
    // Mine.fx is a byte copy of Squelch.fx under another name, so its output must match Squelch's
    // bit for bit. That also relies on two runs over the same input giving the same samples.
    std::filesystem::copy_file (std::string (VEXLEY_FACTORY_PRESETS_DIR) + "/Vexley/Core/Squelch.fx", userFolder + "/Mine.fx");
    ASSERT_EQ (runTool (env, "process " + dir + "/in.wav " + dir + "/mine.wav --float --preset Mine", dir, output, errors), 0) << output;
    AudioData mine;
    ASSERT_TRUE (readAudioFile (dir + "/mine.wav", mine, error)) << error;
    EXPECT_TRUE (bitIdentical (withSquelch, mine));

    // An unknown name must fail the run, list factory and user presets alike on standard error,
    // and leave no output file behind.
    EXPECT_NE (runTool (env, "process " + dir + "/in.wav " + dir + "/nope.wav --preset Nope", dir, output, errors), 0);
    EXPECT_TRUE (contains (errors, "no preset named 'Nope'; the presets are:")) << errors;
    for (const char* name : { "'Default'", "'Squelch'", "'Slow Bloom'", "'Mine'" })
        EXPECT_TRUE (contains (errors, name)) << errors;
    EXPECT_FALSE (std::filesystem::exists (dir + "/nope.wav"));
}

// Every command that starts a new instance says so, the editor's too: there the instance opens switched off.
// The window's commands say it before they look for a display.
TEST (HostToolPresets, ANewInstanceWithoutFactoryPresetsSaysSoOnStderr)
{
    const auto dir = testFolder();
    std::string output, errors;
    ASSERT_EQ (runTool ("", "generate " + dir + "/in.wav --seconds 0.2", dir, output, errors), 0) << output;

    struct Case
    {
        std::string arguments;
        // The exit code expected both with and without factory presets: their absence alone is
        // told but does not fail a command.
        int code;
    };
    // The last two commands end with 1 because they run without a display; the message about the
    // presets must have been written by then.
    const Case cases[] {
        { "process " + dir + "/in.wav " + dir + "/out.wav", 0 },
        { "params", 0 },
        { "roundtrip " + dir + "/in.wav", 0 },
        { "screenshot " + dir + "/out.png --seconds 0.1", 1 },
        { "editor --seconds 0.1", 1 },
    };
    // Only the prefix returned here points the tool at the factory content, so the runs that leave
    // it out still find none.
    const auto withFactoryPresets = freshUserWithFactoryContent (dir);
    for (const auto& c : cases)
    {
        // This program's own system folder holds no presets.
        EXPECT_EQ (runTool (withoutDisplay, c.arguments, dir, output, errors), c.code) << c.arguments << ":\n"
                                                                                       << output;
        // The expected folder is worked out from this process's own environment, which the tool
        // inherits, so both name the same path.
        EXPECT_TRUE (contains (errors, "no factory presets found: " + presetFoldersFromEnvironment().factory + " holds none")) << c.arguments << ":\n"
                                                                                                                               << errors;

        // The same command with presets in place must be silent about them, which shows that the
        // message depends on the folder and is not printed on every start.
        EXPECT_EQ (runTool (withoutDisplay + withFactoryPresets, c.arguments, dir, output, errors), c.code) << c.arguments << ":\n"
                                                                                                            << output;
        EXPECT_FALSE (contains (errors, "no factory presets")) << c.arguments << ":\n"
                                                               << errors;
    }
}

// A user who removed the "Default" that a new instance starts from hears why each new instance now passes its
// input unchanged, where the run said nothing and exited 0.
TEST (HostToolPresets, ARemovedDefaultIsToldAndTheInstanceSaysWhyItPassesItsInput)
{
    const auto dir = testFolder();
    const auto env = freshUserWithFactoryContent (dir);
    std::string output, errors;
    ASSERT_EQ (runTool (env, "generate " + dir + "/in.wav --seconds 0.2", dir, output, errors), 0) << output;
    // This run is needed for its side effect: it copies the factory presets into the user's
    // folder, where the next step removes one.
    ASSERT_EQ (runTool (env, "process " + dir + "/in.wav " + dir + "/out.wav", dir, output, errors), 0) << output;
    const auto copied = dir + "/home/.config/Orvane Software/Presets/Vexley/Core/Default.fx";
    // remove returns false when there was no such file, so this also proves that the first run
    // made the copy.
    ASSERT_TRUE (std::filesystem::remove (copied)) << "the first run copied the factory presets";

    // A missing Default is a message and not a failure: the exit code stays 0 and the output is
    // still written.
    ASSERT_EQ (runTool (env, "process " + dir + "/in.wav " + dir + "/out.wav", dir, output, errors), 0) << output;
    EXPECT_TRUE (contains (errors, "Preset \"Default\" is missing: a new Vexley starts switched off and passes its input unchanged")) << errors;
    EXPECT_FALSE (std::filesystem::exists (copied)) << "the user's removal stands";
}

// Names that match the one asked for only when case is ignored: the one such name is played, several are named.
TEST (HostToolPresets, ANameThatDiffersOnlyInCaseFindsTheOnePresetOrNamesTheNearOnes)
{
    const auto dir = testFolder();
    const auto env = freshUserWithFactoryContent (dir);
    std::string output, errors;
    ASSERT_EQ (runTool (env, "generate " + dir + "/in.wav --seconds 0.2", dir, output, errors), 0) << output;
    const auto userFolder = dir + "/home/.config/Orvane Software/Presets/Vexley/User";
    std::filesystem::create_directories (userFolder);
    // "hello" and "HELLO" must be two separate files, which needs a file system that tells case
    // apart; on another, the second copy_file would throw because its target exists.
    for (const char* name : { "hello", "HELLO", "Only" })
        std::filesystem::copy_file (std::string (VEXLEY_FACTORY_PRESETS_DIR) + "/Vexley/Core/Squelch.fx", userFolder + "/" + name + ".fx");

    struct Case
    {
        const char* asked;
        int code;
        const char* said;
    };
    // "Hello" equals no name exactly and is near two, so it is refused and both are named. "hello"
    // is near "HELLO" as well, but an exact match wins. "ONLY" has a single near match, which is
    // played and reported under its own spelling, 'Only'.
    const Case cases[] {
        { "Hello", 1, "no preset named exactly 'Hello', and more than one differs from it only in case: 'HELLO', 'hello'" },
        { "hello", 0, "preset 'hello'" },
        { "ONLY", 0, "preset 'Only'" },
    };
    for (const auto& c : cases)
    {
        const int code = runTool (env, "process " + dir + "/in.wav " + dir + "/out.wav --preset " + c.asked, dir, output, errors);
        EXPECT_EQ (code, c.code) << c.asked << ":\n"
                                 << output;
        // The name that was played is reported on standard output, a refusal on standard error.
        EXPECT_TRUE (contains (c.code == 0 ? output : errors, c.said)) << c.asked << ":\n"
                                                                       << output << errors;
    }
}

// A lossy file is measured on what it holds: Default's residue on a silent input (far below what Ogg Vorbis keeps)
// is not in the Ogg file, which is as silent as its input.
TEST (HostToolPresets, ASilentInputWrittenToOggIsSilentAndEqualToTheInput)
{
    const auto dir = testFolder();
    const auto env = freshUserWithFactoryContent (dir);
    std::string output, errors, error;
    // Two channels of 9600 frames at 48000 Hz: 0.2 seconds of exact zeros.
    const AudioData silence { 48000.0, { std::vector<float> (9600, 0.0f), std::vector<float> (9600, 0.0f) } };
    OutputFormat wav16;
    ASSERT_TRUE (chooseOutputFormat (dir + "/silent.wav", SampleEncoding::pcm16, SampleEncoding::pcm16, wav16, error)) << error;
    ASSERT_TRUE (writeAudioFile (dir + "/silent.wav", silence, wav16, error)) << error;

    ASSERT_EQ (runTool (env, "process " + dir + "/silent.wav " + dir + "/out.ogg", dir, output, errors), 0) << output << errors;
    // Both statements must hold together: the file is reported as silent, and the comparison with
    // the input finds no difference.
    EXPECT_TRUE (contains (output, "output: Ogg Vorbis, silent")) << output;
    EXPECT_TRUE (contains (output, "output equals the input")) << output;
}

TEST (HostToolPresets, ARelativeSystemDataFolderIsFoundBelowTheWorkingFolder)
{
    const auto dir = testFolder();
    // Called only for the folders it fills. The prefix it returns is dropped, because the one
    // built below names the system folder by a relative path.
    freshUserWithFactoryContent (dir); // the factory presets in dir/system
    std::filesystem::create_directories (dir + "/empty");
    struct Case
    {
        const char* folder;
        // Decides both expectations below: either Default was loaded and nothing is said, or the
        // other way round.
        bool holdsPresets;
    };
    for (const Case c : { Case { "system", true }, Case { "./empty", false } })
    {
        // The first case leaves copied presets in the home folder. Without this, the "./empty"
        // case would find Default there and show 250 Hz although its system folder holds nothing.
        std::filesystem::remove_all (dir + "/home");
        // The cd makes `dir` the folder that the relative path is resolved against. The test
        // variable is unset so that an inherited value cannot take part, and the trailing space
        // separates the prefix from the tool's path.
        const std::string env = "cd '" + dir + "' && env -u VEXLEY_TEST_SYSTEM_DATA_DIR HOME='" + dir + "/home' VEXLEY_SYSTEM_DATA_DIR=" + c.folder + " ";
        std::string output, errors;
        ASSERT_EQ (runTool (env, "params", dir, output, errors), 0) << output;
        // The plug-in copied and loaded Default from there, and the tool looked there too.
        EXPECT_EQ (contains (parameterLine (output, "Base"), "\"250 Hz\""), c.holdsPresets) << c.folder << ": " << output;
        // The message gives the absolute path, with "./empty" resolved to `dir`/empty and the "./"
        // gone.
        EXPECT_EQ (contains (errors, "no factory presets found: " + dir + "/empty/Orvane Software/Presets/Vexley holds none"), ! c.holdsPresets)
            << c.folder << ": " << errors;
    }
}

TEST (HostToolPresets, AFactoryCopyCutShortByAFullDiskIsToldAndALaterStartCompletesIt)
{
    const auto dir = testFolder();
    const auto env = freshUserWithFactoryContent (dir);
    std::string output, errors;
    ASSERT_EQ (runTool ("", "generate " + dir + "/in.wav --seconds 0.2", dir, output, errors), 0) << output;

    // An earlier start copied Default before the disk filled up.
    const PresetFolders folders { dir + "/home/.config/Orvane Software/Presets/Vexley",
                                  dir + "/system/Orvane Software/Presets/Vexley" };
    // The folder must exist before the small disk can be mounted on it.
    std::filesystem::create_directories (folders.user);
    SmallVolume disk (folders.user, 4096);
    if (! disk.mounted)
        GTEST_SKIP() << "mounting a small disk needs root";
    // Made only after mounting, since a mount hides whatever the folder held before.
    std::filesystem::create_directories (folders.user + "/Core");
    std::filesystem::copy_file (folders.factory + "/Core/Default.fx", folders.user + "/Core/Default.fx");
    // With the remaining space taken, the start below finds Default in place but has no room for
    // the other presets.
    ASSERT_TRUE (disk.fill());

    // A copy that could not be finished still exits with 0; the user learns of it from standard
    // error, which must name the folder.
    ASSERT_EQ (runTool (env, "process " + dir + "/in.wav " + dir + "/out.wav", dir, output, errors), 0) << output;
    EXPECT_TRUE (contains (errors, "Factory presets could not all be copied") && contains (errors, folders.user)) << errors;
    EXPECT_FALSE (std::filesystem::exists (folders.user + "/Core/Squelch.fx"));

    // Room again: the next start copies what is missing, and says nothing.
    std::filesystem::remove (folders.user + "/.filler");
    ASSERT_EQ (runTool (env, "process " + dir + "/in.wav " + dir + "/out.wav", dir, output, errors), 0) << output;
    EXPECT_FALSE (contains (errors, "could not")) << errors;
    // Walks the factory folder and not the user's, so a preset that was never copied is noticed.
    // Names are compared, not contents.
    for (const auto& entry : std::filesystem::directory_iterator (folders.factory + "/Core"))
        EXPECT_TRUE (std::filesystem::exists (folders.user + "/Core/" + entry.path().filename().string())) << entry.path();
}

TEST (HostToolPresets, ParamsListsWhatANewInstancePlaysAfterItsDefault)
{
    const auto dir = testFolder();
    const auto env = freshUserWithFactoryContent (dir);
    std::string output, errors;

    // The factory Default sets the cutoff's base to 250 Hz and switches the effect on; the bare processor
    // starts at 8000 Hz.
    ASSERT_EQ (runTool (env, "params", dir, output, errors), 0) << output;
    EXPECT_TRUE (contains (parameterLine (output, "Base"), "\"250 Hz\"")) << output;
    EXPECT_TRUE (contains (parameterLine (output, "Threshold"), "\"-40 dB\"")) << output;
    EXPECT_TRUE (contains (parameterLine (output, "Mode"), "\"Track Mode\"")) << output;
    // The same parameter now shows another value, 150 Hz in place of 250 Hz, so the listing
    // follows the preset asked for and not always Default.
    ASSERT_EQ (runTool (env, "params --preset Squelch", dir, output, errors), 0) << output;
    EXPECT_TRUE (contains (parameterLine (output, "Base"), "\"150 Hz\"")) << output;
}

TEST (HostToolPresets, SetTextTakesAChoicesOwnNamesAndAUnit)
{
    const auto dir = testFolder();
    std::string output, errors;
    ASSERT_EQ (runTool ("", "generate " + dir + "/in.wav --seconds 0.1", dir, output, errors), 0) << output;

    struct Case
    {
        const char* setting;
        const char* said; // empty: refused
    };
    // A choice is accepted by its short name, its full name, in another case, or as its number.
    // "Tr" begins both Tracking and Trigger and is refused, as are an unknown word and a unit that
    // does not belong to the parameter. "5 s" is converted and shown as 5000 ms. For Base only the
    // start of the message is checked, which leaves the stored number open.
    const Case cases[] = {
        { "Mode=Tracking", "set Mode = 0 (\"Tracking\")" },
        { "Mode=Track Mode", "set Mode = 0 (\"Track Mode\")" },
        { "Mode=trigger", "set Mode = 1 (\"trigger\")" },
        { "Mode=Trigger Mode", "set Mode = 1 (\"Trigger Mode\")" },
        { "Mode=1", "set Mode = 1 (\"1\")" },
        { "Base=300 Hz", "set Base = " },
        { "Attack=5 s", "(\"5 s\"), shown as \"5000 ms\"" },
        { "MasterBypassID=Off", "(\"Off\"), shown as \"Off\"" },
        { "Mode=Tr", "" },
        { "Mode=Banana", "" },
        { "Base=300 dB", "" },
    };
    for (const auto& c : cases)
    {
        // The single quotes keep a setting with a space, such as "Mode=Track Mode", together as
        // one argument.
        const int result = runTool ("", "process " + dir + "/in.wav " + dir + "/out.wav --set-text '" + c.setting + "'", dir, output, errors);
        if (*c.said != 0)
        {
            EXPECT_EQ (result, 0) << c.setting << ": " << output;
            EXPECT_TRUE (contains (output, c.said)) << c.setting << ": " << output;
        }
        else
        {
            EXPECT_NE (result, 0) << c.setting;
            EXPECT_TRUE (contains (errors, "does not understand")) << c.setting << ": " << errors;
        }
    }
}

TEST (HostToolClipping, WarnsWithTheCountWhenItWritesSamplesPastFullScaleToWholeNumbers)
{
    const auto dir = testFolder();
    // A new instance without factory content passes its input unchanged: 150 frames at 1.5 on both channels.
    AudioData loud { 48000.0, { std::vector<float> (4800, 0.25f), std::vector<float> (4800, -0.25f) } };
    // Frames 1000 to 1149 on two channels make 150 x 2 = 300 samples past full scale, the count
    // expected in the warnings; positive peaks are on one channel and negative ones on the other.
    for (size_t i = 1000; i < 1150; ++i)
        loud.channels[0][i] = 1.5f, loud.channels[1][i] = -1.5f;
    std::string error, output, errors;
    OutputFormat floatWav;
    // The input must be a float file: a whole-number format could not hold 1.5, and the tool would
    // have nothing left to clip.
    ASSERT_TRUE (chooseOutputFormat (dir + "/loud.wav", SampleEncoding::float32, SampleEncoding::float32, floatWav, error)) << error;
    ASSERT_TRUE (writeAudioFile (dir + "/loud.wav", loud, floatWav, error)) << error;

    ASSERT_EQ (runTool ("", "process " + dir + "/loud.wav " + dir + "/out16.wav --bits 16", dir, output, errors), 0) << output;
    EXPECT_TRUE (contains (errors, "warning: 300 samples were past full scale and clipped")) << errors;
    // The count is the same at 24 bits and in another container, as more bits do not raise full
    // scale.
    ASSERT_EQ (runTool ("", "process " + dir + "/loud.wav " + dir + "/out24.aif --bits 24", dir, output, errors), 0) << output;
    EXPECT_TRUE (contains (errors, "warning: 300 samples were past full scale and clipped")) << errors;

    // A float file holds 1.5 as it is, so nothing is clipped and no warning may appear.
    ASSERT_EQ (runTool ("", "process " + dir + "/loud.wav " + dir + "/outf.wav --float", dir, output, errors), 0) << output;
    EXPECT_FALSE (contains (errors, "past full scale")) << errors;
}
} // namespace vexley::test

namespace vexley::test
{
TEST (HostilePresetFiles, AFileThatIsNoUsablePresetGivesItsReasonAndNoState)
{
    const auto dir = testFolder();
    struct Case
    {
        const char* name;
        // A std::string and not a plain pointer, because one case contains zero bytes.
        std::string text;
        const char* reason;
    };
    // The reasons fall into three groups: no state attribute can be read from the root element,
    // the attribute is there but is not whole pairs of hex digits ("56 6" has three digits), or it
    // holds only blanks. The "not-xml" text starts with a zero byte, so it needs its explicit
    // length of 18; without that the string would end up empty and repeat the first case.
    const Case cases[] = {
        { "empty", "", "not a preset file" },
        { "not-xml", std::string ("\x00\x01\x02 state=\"56 65\"", 18), "not a preset file" },
        { "no-state", "<?xml version=\"1.0\"?>\n<Preset name=\"x\"/>", "not a preset file" },
        { "state-in-a-child", "<Preset name=\"x\"><Inner state=\"56 65\"/></Preset>", "not a preset file" },
        { "unclosed", "<Preset name=\"x\" state=\"56 65", "not a preset file" },
        { "odd-hex", "<Preset state=\"56 6\"/>", "is damaged" },
        { "not-hex", "<Preset state=\"zz\"/>", "is damaged" },
        { "empty-state", "<Preset state=\"  \"/>", "holds no state" },
    };
    for (const auto& c : cases)
    {
        const auto path = dir + "/" + c.name + ".fx";
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before it is read. Binary mode keeps the bytes unchanged.
        std::ofstream (path, std::ios::binary) << c.text;
        // Starts with content on purpose: the check for empty below then proves that a failed read
        // clears what the caller passed in.
        std::vector<uint8_t> state { 1, 2, 3 };
        std::string error;
        EXPECT_FALSE (readPresetState (path, state, error)) << c.name;
        EXPECT_TRUE (state.empty()) << c.name;
        EXPECT_NE (error.find (c.reason), std::string::npos) << c.name << ": " << error;
    }

    // A file far larger than any preset is refused before it is read.
    const auto large = dir + "/large.fx";
    std::ofstream (large).close();
    // Growing an empty file gives it a size of 64 MiB without writing that much data from here.
    std::filesystem::resize_file (large, 64u * 1024u * 1024u);
    std::vector<uint8_t> state;
    std::string error;
    EXPECT_FALSE (readPresetState (large, state, error));
    EXPECT_NE (error.find ("too large"), std::string::npos) << error;
    EXPECT_FALSE (readPresetState (dir + "/missing.fx", state, error));

    // The first attribute named state, in either quotes, of the root element is the one read.
    std::ofstream (dir + "/good.fx") << "<?xml version=\"1.0\"?>\n<!-- c -->\n<Preset tags='a,b' state = '56 65\r\n 78'/>";
    // The XML declaration, the comment and the `tags` attribute are passed over, and so are the
    // blanks around the equals sign and the line break between the digits: "56 65\r\n 78" gives
    // the three bytes 0x56, 0x65 and 0x78.
    ASSERT_TRUE (readPresetState (dir + "/good.fx", state, error)) << error;
    EXPECT_EQ (state, (std::vector<uint8_t> { 0x56, 0x65, 0x78 }));
}
} // namespace vexley::test
