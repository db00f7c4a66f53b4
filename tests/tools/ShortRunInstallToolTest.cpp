// A content archive left half installed in the user folder, then the host tool run again and again for a short
// render each time: every run moves the install on from where the last one stopped, and a bounded number of
// runs finishes it, however little each run lasts.

#include "StalledServiceRun.h"
#include "ToolRun.h"

#include "foundation/ZipInstaller.h"

namespace vexley::test
{
namespace
{
constexpr int archiveEntries = 4000;

int entriesInstalled (const juce::File& folder)
{
    return folder.getNumberOfChildFiles (juce::File::findFiles, "s*.txt");
}
} // namespace

TEST (InstallsAcrossShortRuns, EachRunMovesAHalfInstalledArchiveOnAndAFewRunsFinishIt)
{
    const TempFolder folder;
    juce::AudioBuffer<float> audio (2, 24000); // half a second
    for (int i = 0; i < audio.getNumSamples(); ++i)
        for (int c = 0; c < 2; ++c)
            audio.setSample (c, i, 0.25f * (float) std::sin (0.05 * i));
    const auto input = folder / "in.wav";
    ASSERT_TRUE (writeWav (input, audio, 48000.0, 16));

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
        const auto home = folder / ("home-" + juce::String (&c - cases));
        const auto userFolder = home.getChildFile (".config/Orvane Software");
        ASSERT_TRUE (userFolder.createDirectory());

        const auto archive = userFolder.getChildFile ("bank.zip");
        {
            juce::ZipFile::Builder builder;
            for (int i = 0; i < archiveEntries; ++i)
                builder.addEntry (new juce::MemoryInputStream (juce::String::repeatedString ("x", 100).toUTF8(), 100, true), 0,
                                  "SampleBanks/bank/s" + juce::String (i) + ".txt", juce::Time::getCurrentTime());
            juce::FileOutputStream out (archive);
            ASSERT_TRUE (out.openedOk());
            ASSERT_TRUE (builder.writeToStream (out, nullptr));
        }

        // An earlier run wrote the first half, then was stopped.
        int asked = 0;
        const auto half = unpackContentArchive (archive, userFolder, {}, [&] { return ++asked > archiveEntries / 2; });
        ASSERT_TRUE (half.interrupted);
        if (! c.keepProgressNote)
            userFolder.getChildFile ("." + archive.getFileName() + ".progress").deleteFile();

        const auto unpacked = userFolder.getChildFile ("SampleBanks/bank");
        auto installed = entriesInstalled (unpacked);
        ASSERT_EQ (installed, archiveEntries / 2);

        // Each run does its share (512 entries written or compared) before it heeds the exit; a run after the kill
        // compares what the first half wrote before it writes.
        const int entriesToGo = c.keepProgressNote ? archiveEntries / 2 : archiveEntries;
        const int runsAllowed = (entriesToGo + 511) / 512 + 1;
        int runs = 0;
        while (archive.exists() && runs < runsAllowed)
        {
            ++runs;
            const auto output = runHostToolWithHangLimit (home, "process '" + input.getFullPathName() + "' '"
                                                                    + (folder / "out.wav").getFullPathName() + "'");
            ASSERT_TRUE (output.trimEnd().endsWith ("status 0")) << output;

            const auto now = entriesInstalled (unpacked);
            const bool movedOn = now > installed || (c.keepProgressNote ? false : now == installed);
            EXPECT_TRUE (movedOn || ! archive.exists()) << "run " << runs << " left the install at " << now;
            installed = now;
        }

        EXPECT_FALSE (archive.exists()) << "the install was not finished after " << runs << " runs: " << installed << " of "
                                        << archiveEntries;
        EXPECT_EQ (entriesInstalled (unpacked), archiveEntries);
    }
}
} // namespace vexley::test
