// A content archive left half installed in the user folder, then the host tool run again and again for a short
// render each time: every run moves the install on from where the last one stopped, and a bounded number of runs
// finishes it, however little each run lasts.
// A run says the install paused only when it leaves the archive waiting.

#include "StalledServiceRun.h"
#include "ToolRun.h"

#include "foundation/ZipInstaller.h"

namespace vexley::test
{
namespace
{
/** An archive of entries small sample files (Downloads/bank/s<i>.wav, where the library's walk looks). */
bool writeSampleArchive (const juce::File& archive, int entries)
{
    juce::ZipFile::Builder builder;
    for (int i = 0; i < entries; ++i)
        builder.addEntry (new juce::MemoryInputStream (juce::String::repeatedString ("x", 100).toUTF8(), 100, true), 0,
                          "Downloads/bank/s" + juce::String (i) + ".wav", juce::Time::getCurrentTime());
    juce::FileOutputStream out (archive);
    return out.openedOk() && builder.writeToStream (out, nullptr);
}

/** Half installs an archive of 4,000 small sample files into a user folder below folder, then runs the host tool
    with runArguments until the archive is gone, checking each run and the number of runs. */
void expectShortRunsFinishAHalfInstalledArchive (const juce::File& folder, const juce::String& runArguments)
{
    constexpr int archiveEntries = 4000;
    const auto installed = [] (const juce::File& samples) { return samples.getNumberOfChildFiles (juce::File::findFiles, "s*.wav"); };

    const struct
    {
        const char* name;
        bool keepProgressNote;
    } cases[] = {
        { "stopped by an exit that noted how far it got", true },
        { "stopped by a kill that noted nothing", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto home = folder.getChildFile ("home-" + juce::String (&c - cases));
        const auto userFolder = home.getChildFile (".config/Orvane Software");
        ASSERT_TRUE (userFolder.createDirectory());

        const auto archive = userFolder.getChildFile ("bank.zip");
        ASSERT_TRUE (writeSampleArchive (archive, archiveEntries));

        // An earlier run wrote the first half, then was stopped.
        int asked = 0;
        ASSERT_TRUE (unpackContentArchive (archive, userFolder, {}, [&] { return ++asked > archiveEntries / 2; }).interrupted);
        if (! c.keepProgressNote)
            userFolder.getChildFile ("." + archive.getFileName() + ".progress").deleteFile();

        const auto samples = userFolder.getChildFile ("Downloads/bank");
        auto count = installed (samples);
        ASSERT_EQ (count, archiveEntries / 2);

        // Each run does its share (512 entries written or compared) before it heeds the exit; a run after the kill
        // compares what the first half wrote before it writes.
        const int entriesToGo = c.keepProgressNote ? archiveEntries / 2 : archiveEntries;
        const int runsAllowed = (entriesToGo + 511) / 512 + 1;
        int runs = 0;
        while (archive.exists() && runs < runsAllowed)
        {
            ++runs;
            const auto output = runHostToolWithHangLimit (home, runArguments);
            ASSERT_TRUE (output.trimEnd().endsWith ("status 0")) << output;

            const auto now = installed (samples);
            EXPECT_TRUE (now > count || (! c.keepProgressNote && now == count) || ! archive.exists())
                << "run " << runs << " left the install at " << now;
            count = now;
        }

        EXPECT_FALSE (archive.exists()) << "the install was not finished after " << runs << " runs: " << count << " of "
                                        << archiveEntries;
        EXPECT_EQ (installed (samples), archiveEntries);
    }
}
} // namespace

TEST (InstallsAcrossShortRuns, EachHalfSecondRenderMovesAHalfInstalledArchiveOnAndAFewFinishIt)
{
    const TempFolder folder;
    juce::AudioBuffer<float> audio (2, 24000); // half a second
    for (int i = 0; i < audio.getNumSamples(); ++i)
        for (int c = 0; c < 2; ++c)
            audio.setSample (c, i, 0.25f * (float) std::sin (0.05 * i));
    const auto input = folder / "in.wav";
    ASSERT_TRUE (writeWav (input, audio, 48000.0, 16));

    expectShortRunsFinishAHalfInstalledArchive (folder.get(), "process '" + input.getFullPathName() + "' '"
                                                                  + (folder / "out.wav").getFullPathName() + "'");
}

// A run says "Install Paused" exactly when it leaves the archive waiting: a round trip whose second instance finishes
// what the first one's end cut short says nothing of a pause, and a short render that leaves a large archive says it
// once, as the plug-in's end comes.
TEST (InstallsAcrossShortRuns, ARunSaysAnInstallPausedOnlyWhenItLeavesTheArchiveWaiting)
{
    const TempFolder folder;
    juce::AudioBuffer<float> audio (2, 4800);
    audio.clear();
    const auto input = folder / "in.wav";
    ASSERT_TRUE (writeWav (input, audio, 48000.0, 16));

    const struct
    {
        const char* name;
        juce::String arguments;
        int archiveEntries;
    } cases[] = {
        { "a round trip (two instances, one after the other)", "roundtrip '" + input.getFullPathName() + "'", 1500 },
        { "a short render", "process '" + input.getFullPathName() + "' '" + (folder / "out.wav").getFullPathName() + "'", 4000 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto home = folder.get().getChildFile ("home-" + juce::String (&c - cases));
        const auto userFolder = home.getChildFile (".config/Orvane Software");
        ASSERT_TRUE (userFolder.createDirectory());
        const auto archive = userFolder.getChildFile ("bank.zip");
        ASSERT_TRUE (writeSampleArchive (archive, c.archiveEntries));

        const auto output = runHostToolWithHangLimit (home, c.arguments);
        ASSERT_TRUE (output.trimEnd().endsWith ("status 0")) << output;
        int told = 0;
        for (const auto& line : juce::StringArray::fromLines (output))
            told += line.contains ("Install Paused") ? 1 : 0;
        EXPECT_EQ (told, archive.exists() ? 1 : 0) << output;
        EXPECT_TRUE (told == 0 || output.contains ("the plug-in says: Install Paused: \"bank.zip\" resumes at the next start.")) << output;
    }
}

// A home on a file system that keeps no locks (NFS without a lock service): a waiting archive is installed all the
// same, in one run of a size it finishes within its share.
TEST (InstallsAcrossShortRuns, AWaitingArchiveIsInstalledOnAFileSystemThatRefusesLocks)
{
    const TempFolder folder;
    juce::AudioBuffer<float> audio (2, 4800);
    audio.clear();
    const auto input = folder / "in.wav";
    ASSERT_TRUE (writeWav (input, audio, 48000.0, 16));
    constexpr int archiveEntries = 100;

    for (const char* error : { "ENOLCK", "ENOSYS", "EOPNOTSUPP" })
    {
        SCOPED_TRACE (error);
        const auto home = folder / ("home-" + juce::String (error));
        const auto userFolder = home.getChildFile (".config/Orvane Software");
        ASSERT_TRUE (userFolder.createDirectory());
        const auto archive = userFolder.getChildFile ("bank.zip");
        ASSERT_TRUE (writeSampleArchive (archive, archiveEntries));

        const auto output = runHostToolWithHangLimit (home, "process '" + input.getFullPathName() + "' '" + (folder / "out.wav").getFullPathName() + "'",
                                                      "LD_PRELOAD='" VEXLEY_REFUSED_LOCKS "' VEXLEY_FLOCK_ERROR=" + juce::String (error));
        ASSERT_TRUE (output.trimEnd().endsWith ("status 0")) << output;
        EXPECT_FALSE (archive.exists()) << output;
        EXPECT_EQ (userFolder.getChildFile ("Downloads/bank").getNumberOfChildFiles (juce::File::findFiles, "s*.wav"), archiveEntries);
    }
}
} // namespace vexley::test
