// Installing content archives: real zips written with JUCE's builder into a temporary user folder.

#include "foundation/ZipInstaller.h"

#include "support/SmallVolume.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

using vexley::test::TempFolder;

namespace
{
struct Entry
{
    juce::String path;
    juce::String content;
};

juce::File writeZip (const juce::File& zipFile, std::initializer_list<Entry> entries, const juce::File& symlink = {},
                     const juce::String& symlinkPath = {})
{
    juce::ZipFile::Builder builder;
    for (const auto& e : entries)
        builder.addEntry (new juce::MemoryInputStream (e.content.toRawUTF8(), e.content.getNumBytesAsUTF8(), true), 9,
                          e.path, juce::Time::getCurrentTime());
    if (symlink != juce::File())
        builder.addFile (symlink, 0, symlinkPath);

    zipFile.deleteFile();
    juce::FileOutputStream out (zipFile);
    EXPECT_TRUE (out.openedOk());
    EXPECT_TRUE (builder.writeToStream (out, nullptr));
    return zipFile;
}

/** A user folder with the files that archives must never touch. */
struct UserFolder
{
    TempFolder temp;
    juce::File root = temp.get().getChildFile ("Orvane Software");

    UserFolder()
    {
        root.getChildFile ("Settings").getChildFile ("user").create();
        root.getChildFile ("Settings").getChildFile ("user").replaceWithText ("user file");
        root.getChildFile ("Settings").getChildFile ("Vexley.settings").replaceWithText ("settings");
        root.getChildFile ("Library").getChildFile ("Presets").create();
        root.getChildFile ("Library").getChildFile ("Presets").replaceWithText ("library");
        root.getChildFile ("Midi Maps").getChildFile ("Vexley").create();
        root.getChildFile ("Midi Maps").getChildFile ("Vexley").replaceWithText ("maps");
        root.getChildFile ("crashLog").replaceWithText ("crash");
    }

    void expectProtectedFilesUntouched() const
    {
        EXPECT_EQ (root.getChildFile ("Settings/user").loadFileAsString(), "user file");
        EXPECT_EQ (root.getChildFile ("Settings/Vexley.settings").loadFileAsString(), "settings");
        EXPECT_EQ (root.getChildFile ("Library/Presets").loadFileAsString(), "library");
        EXPECT_EQ (root.getChildFile ("Midi Maps/Vexley").loadFileAsString(), "maps");
        EXPECT_EQ (root.getChildFile ("crashLog").loadFileAsString(), "crash");
    }
};
} // namespace

TEST (ZipInstaller, InstallsContentFoldersAndDeletesTheArchive)
{
    UserFolder user;
    const auto existing = user.root.getChildFile ("Presets/Vexley/Core/Warm.fx");
    ASSERT_TRUE (existing.create());
    ASSERT_TRUE (existing.replaceWithText ("old preset"));

    const auto zip = writeZip (user.root.getChildFile ("pack.zip"),
                               { { "Presets/Vexley/Core/Warm.fx", "new preset" },
                                 { "Presets/Vexley/Core/Bright.fx", "bright" },
                                 { "Downloads/API/Media/clip.wav", "RIFF" },
                                 { "SampleBanks/Drums/kick.wav", "kick" },
                                 { "Presets/Vexley/Empty/", "" } });

    const auto result = vexley::installContentArchive (zip, user.root);

    EXPECT_TRUE (result.succeeded) << result.error;
    EXPECT_EQ (result.filesWritten, 4);
    EXPECT_EQ (existing.loadFileAsString(), "new preset");
    EXPECT_EQ (user.root.getChildFile ("Presets/Vexley/Core/Bright.fx").loadFileAsString(), "bright");
    EXPECT_EQ (user.root.getChildFile ("Downloads/API/Media/clip.wav").loadFileAsString(), "RIFF");
    EXPECT_EQ (user.root.getChildFile ("SampleBanks/Drums/kick.wav").loadFileAsString(), "kick");
    EXPECT_TRUE (user.root.getChildFile ("Presets/Vexley/Empty").isDirectory());
    EXPECT_FALSE (zip.exists());
    user.expectProtectedFilesUntouched();
}

TEST (ZipInstaller, HostileEntriesRefuseTheWholeArchive)
{
    const char* hostile[] = {
        "/etc/vexley-owned",
        "../escape.txt",
        "Presets/../../escape.txt",
        "Presets\\..\\..\\escape.txt",
        "C:\\Windows\\evil.dll",
        "Settings/user",
        "Settings/Vexley.settings",
        "Library/Presets",
        "Midi Maps/Vexley",
        "crashLog",
        "Presets",
        "Updates/installer.pkg",
        "plugins_nonNative.xml",
    };

    for (const auto* name : hostile)
    {
        SCOPED_TRACE (name);
        UserFolder user;
        const auto zip = writeZip (user.root.getChildFile ("pack.zip"),
                                   { { "Presets/Vexley/Core/Good.fx", "good" }, { name, "payload" } });

        const auto result = vexley::installContentArchive (zip, user.root);

        EXPECT_FALSE (result.succeeded);
        EXPECT_EQ (result.refusedEntries.size(), 1);
        EXPECT_EQ (result.filesWritten, 0);
        // Not even the harmless entry is installed, and nothing lands outside.
        EXPECT_FALSE (user.root.getChildFile ("Presets/Vexley/Core/Good.fx").exists());
        EXPECT_FALSE (user.temp.get().getChildFile ("escape.txt").exists());
        EXPECT_FALSE (user.root.getChildFile ("Updates").exists());
        user.expectProtectedFilesUntouched();
        // Kept aside, so that it is not tried again.
        EXPECT_FALSE (zip.exists());
        EXPECT_TRUE (result.setAside.existsAsFile());
        EXPECT_EQ (result.setAside.getFileName(), "pack.zip.failed");
    }
}

TEST (ZipInstaller, SymbolicLinkEntriesAreRefused)
{
    UserFolder user;
    const auto link = user.temp.get().getChildFile ("link");
    ASSERT_TRUE (user.root.getChildFile ("Settings/user").createSymbolicLink (link, true));

    const auto zip = writeZip (user.root.getChildFile ("links.zip"), { { "Presets/Vexley/Core/Good.fx", "good" } },
                               link, "Presets/Vexley/Core/Linked.fx");

    juce::ZipFile check (zip);
    ASSERT_EQ (check.getNumEntries(), 2);
    ASSERT_TRUE (check.getEntry (1)->isSymbolicLink) << "the builder did not write a link entry";

    const auto result = vexley::installContentArchive (zip, user.root);

    EXPECT_FALSE (result.succeeded);
    EXPECT_EQ (result.refusedEntries.size(), 1);
    EXPECT_FALSE (user.root.getChildFile ("Presets/Vexley/Core/Linked.fx").exists());
    EXPECT_FALSE (user.root.getChildFile ("Presets/Vexley/Core/Linked.fx").isSymbolicLink());
    user.expectProtectedFilesUntouched();
}

TEST (ZipInstaller, ADamagedArchiveIsSetAsideNotDeleted)
{
    UserFolder user;
    const auto zip = user.root.getChildFile ("broken.zip");
    ASSERT_TRUE (zip.replaceWithText ("this is not a zip archive at all"));

    const auto result = vexley::installContentArchive (zip, user.root);

    EXPECT_FALSE (result.succeeded);
    EXPECT_FALSE (result.error.isEmpty());
    EXPECT_FALSE (zip.exists());
    EXPECT_EQ (result.setAside.loadFileAsString(), "this is not a zip archive at all");

    // A second failure of the same name picks a free name beside the first.
    ASSERT_TRUE (zip.replaceWithText ("still no zip"));
    const auto again = vexley::installContentArchive (zip, user.root);
    EXPECT_TRUE (again.setAside.existsAsFile());
    EXPECT_NE (again.setAside, result.setAside);
    EXPECT_EQ (result.setAside.loadFileAsString(), "this is not a zip archive at all");
}

TEST (ZipInstaller, AnEntryThatCannotBeWrittenStopsTheInstallAndKeepsTheArchive)
{
    UserFolder user;
    // A folder where the second file should go.
    ASSERT_TRUE (user.root.getChildFile ("Presets/Vexley/Core/Blocked.fx").createDirectory());
    const auto zip = writeZip (user.root.getChildFile ("pack.zip"),
                               { { "Presets/Vexley/Core/First.fx", "first" }, { "Presets/Vexley/Core/Blocked.fx", "blocked" } });

    const auto result = vexley::installContentArchive (zip, user.root);

    EXPECT_FALSE (result.succeeded);
    EXPECT_EQ (result.filesWritten, 1);
    EXPECT_TRUE (result.error.contains ("Blocked.fx")) << result.error;
    EXPECT_TRUE (user.root.getChildFile ("Presets/Vexley/Core/Blocked.fx").isDirectory());
    EXPECT_TRUE (result.setAside.existsAsFile());
    EXPECT_FALSE (zip.exists());
}

// A user who keeps a preset elsewhere links it into the pack: the archive's entry is written where the link leads
// and the link stays. A link that leads to a pipe, a device, a folder or round in a circle is left as it is, and the
// entry is refused as a folder in the way is.
TEST (ZipInstaller, AnEntryWhosePlaceHoldsTheUsersLinkIsWrittenWhereTheLinkLeadsOrRefusedWhenItLeadsToNoFile)
{
    using vexley::test::NotAFile;
    const std::optional<NotAFile> kinds[] { std::nullopt, NotAFile::pipe, NotAFile::device, NotAFile::folder, NotAFile::circle };
    for (const auto& kind : kinds)
    {
        SCOPED_TRACE (kind ? vexley::test::nameOf (*kind) : "a file");
        UserFolder user;
        const auto elsewhere = user.temp.get().getChildFile ("Elsewhere/Linked.fx");
        const auto path = elsewhere.getFullPathName().toStdString();
        if (kind ? ! vexley::test::makeNotAFile (*kind, path) : ! (elsewhere.create() && elsewhere.replaceWithText ("mine")))
        {
            ASSERT_EQ (kind, NotAFile::device) << "a pipe, a folder or a file could not be made";
            continue; // a device node needs root
        }
        const auto before = vexley::test::nodeAt (path);
        const auto link = user.root.getChildFile ("Presets/Vexley/Core/Linked.fx");
        ASSERT_TRUE (link.getParentDirectory().createDirectory());
        ASSERT_EQ (::symlink (path.c_str(), link.getFullPathName().toRawUTF8()), 0);
        const auto zip = writeZip (user.root.getChildFile ("pack.zip"), { { "Presets/Vexley/Core/Linked.fx", "from the archive" } });

        const auto result = vexley::installContentArchive (zip, user.root);

        EXPECT_TRUE (link.isSymbolicLink()) << "replaced";
        EXPECT_EQ (result.succeeded, ! kind.has_value()) << result.error;
        if (! kind)
        {
            EXPECT_EQ (elsewhere.loadFileAsString(), "from the archive");
        }
        else
        {
            EXPECT_EQ (vexley::test::nodeAt (path), before) << "what the link leads to was replaced";
            EXPECT_TRUE (result.error.contains ("Linked.fx")) << result.error;
        }
    }
}

// The process's exit may be what made a write fail (it began during the write): such a failure is no fault of the
// archive's, which waits for the next start instead of being set aside.
TEST (ZipInstaller, AWriteThatFailsOnceAStopWasAskedForLeavesTheArchiveWaiting)
{
    UserFolder user;
    ASSERT_TRUE (user.root.getChildFile ("Presets/Vexley/Core/Blocked.fx").createDirectory());
    const auto zip = writeZip (user.root.getChildFile ("pack.zip"),
                               { { "Presets/Vexley/Core/First.fx", "first" }, { "Presets/Vexley/Core/Blocked.fx", "blocked" } });

    // Not yet when asked before the second write; from then on, yes.
    int asked = 0;
    const auto result = vexley::installContentArchive (zip, user.root, {}, [&asked] { return ++asked > 2; });

    EXPECT_FALSE (result.succeeded);
    EXPECT_TRUE (result.interrupted) << result.error;
    EXPECT_EQ (result.filesWritten, 1);
    EXPECT_EQ (result.setAside, juce::File());
    EXPECT_TRUE (zip.existsAsFile());
    EXPECT_FALSE (user.root.getChildFile ("pack.zip.failed").exists());
}

// The share an install does before it heeds a stop is bounded in time as well, its check of the entries included:
// once the stop has been asked for that long, the install stops at the next entry (having written the one it was at
// when the stop came during the writes, nothing when it came during the check).
TEST (ZipInstaller, TheShareBeforeAStopEndsOnceItsTimeHasPassed)
{
    vexley::ContentArchiveLimits limits;
    limits.entriesBeforeStop = 1000;
    limits.bytesBeforeStop = 1 << 30;
    const auto install = [&limits] (const UserFolder& user, const vexley::StopRequest& shouldStop) {
        const auto zip = writeZip (user.root.getChildFile ("pack.zip"),
                                   {
                                       { "Presets/Vexley/Core/A.fx", "a" },
                                       { "Presets/Vexley/Core/B.fx", "b" },
                                       { "Presets/Vexley/Core/C.fx", "c" },
                                       { "Presets/Vexley/Core/D.fx", "d" },
                                   });
        return vexley::installContentArchive (zip, user.root, limits, shouldStop);
    };

    // Without a time bound the share covers the whole archive, the stop asked for from the start.
    UserFolder unbounded;
    EXPECT_TRUE (install (unbounded, [] { return true; }).succeeded);

    // With one, the ask after the first stop takes longer than the bound, whatever the machine's speed. The check
    // asks before each of the four entries, then each write before it begins (asks 5 to 8).
    limits.msBeforeStop = 2000;
    const struct
    {
        const char* name;
        int firstStop;
        int written;
    } cases[] = {
        { "the stop comes during the check", 1, 0 },
        { "the stop comes before the second write", 6, 2 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        UserFolder bounded;
        int asked = 0;
        const auto result = install (bounded, [&asked, &c] {
            if (++asked == c.firstStop + 1)
                std::this_thread::sleep_for (std::chrono::milliseconds (2100));
            return asked >= c.firstStop;
        });
        EXPECT_TRUE (result.interrupted) << result.error;
        EXPECT_EQ (result.filesWritten, c.written);
        EXPECT_TRUE (bounded.root.getChildFile ("pack.zip").existsAsFile());
    }
}

// An install cut short notes how far it got beside the archive; the next one goes on from there and removes the
// note once it is done. A note of another archive that took the same name counts for nothing.
TEST (ZipInstaller, AnInstallCutShortGoesOnFromWhereItStopped)
{
    UserFolder user;
    const auto zip = user.root.getChildFile ("pack.zip");
    const auto note = user.root.getChildFile (".pack.zip.progress");
    const auto fixedTime = juce::Time (2024, 0, 1, 12, 0);
    const auto writePack = [&] (const juce::String& fill) {
        juce::ZipFile::Builder builder;
        for (int i = 0; i < 6; ++i)
        {
            const auto text = fill + juce::String (i);
            builder.addEntry (new juce::MemoryInputStream (text.toRawUTF8(), text.getNumBytesAsUTF8(), true), 0,
                              "Presets/Vexley/Core/P" + juce::String (i) + ".fx", fixedTime);
        }
        zip.deleteFile();
        juce::FileOutputStream out (zip);
        ASSERT_TRUE (out.openedOk());
        ASSERT_TRUE (builder.writeToStream (out, nullptr));
    };
    const auto preset = [&] (int i) { return user.root.getChildFile ("Presets/Vexley/Core/P" + juce::String (i) + ".fx"); };

    const auto cutShortAfterThree = [&] {
        int asked = 0;
        const auto result = vexley::installContentArchive (zip, user.root, {}, [&asked] { return ++asked > 3; });
        EXPECT_TRUE (result.interrupted);
        EXPECT_EQ (result.filesWritten, 3);
        EXPECT_TRUE (note.existsAsFile());
    };

    // Another archive of that name, its entries the same size and time: every entry is compared and rewritten.
    writePack ("a");
    cutShortAfterThree();
    writePack ("b");
    auto result = vexley::installContentArchive (zip, user.root);
    EXPECT_TRUE (result.succeeded) << result.error;
    EXPECT_EQ (result.filesWritten, 6);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ (preset (i).loadFileAsString(), "b" + juce::String (i)) << i;
    EXPECT_FALSE (note.exists()) << "the note goes with its archive";

    // The same archive goes on after the three it wrote.
    writePack ("c");
    cutShortAfterThree();
    result = vexley::installContentArchive (zip, user.root);
    EXPECT_TRUE (result.succeeded) << result.error;
    EXPECT_EQ (result.filesInPlace, 3);
    EXPECT_EQ (result.filesWritten, 3);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ (preset (i).loadFileAsString(), "c" + juce::String (i)) << i;
    EXPECT_FALSE (zip.exists());
    EXPECT_FALSE (note.exists());
}

// An install that finds every entry in place (an earlier one wrote them all and was killed before the archive went)
// is finished when its share ends with the last of them: a stop asked for then has nothing left to stop.
TEST (ZipInstaller, AStopAfterTheLastEntryWasFoundInPlaceLeavesNothingWaiting)
{
    UserFolder user;
    const auto zip = writeZip (user.root.getChildFile ("pack.zip"), { { "Presets/Vexley/Core/A.fx", "a" }, { "Presets/Vexley/Core/B.fx", "b" } });
    ASSERT_TRUE (vexley::unpackContentArchive (zip, user.root).succeeded); // the archive stays, as after a kill

    vexley::ContentArchiveLimits limits;
    limits.entriesBeforeStop = 2;
    limits.bytesBeforeStop = 1 << 30;
    const auto result = vexley::installContentArchive (zip, user.root, limits, [] { return true; });
    EXPECT_TRUE (result.succeeded) << result.error;
    EXPECT_EQ (result.filesInPlace, 2);
    EXPECT_FALSE (zip.exists());
    EXPECT_FALSE (user.root.getChildFile (".pack.zip.progress").exists());
}

TEST (ZipInstaller, EntryPathsMapOntoTheContentFolders)
{
    const TempFolder temp;
    const auto root = temp.get();
    const struct
    {
        const char* entry;
        const char* target; // relative to the user folder; null when refused
    } cases[] = {
        { "Presets/Vexley/a.fx", "Presets/Vexley/a.fx" },
        { "presets/Vexley/a.fx", "Presets/Vexley/a.fx" }, // as a case-insensitive disk would place it
        { "SAMPLEBANKS/x.wav", "SampleBanks/x.wav" },
        { "./Downloads//clip.wav", "Downloads/clip.wav" },
        { "Downloads\\API\\clip.wav", "Downloads/API/clip.wav" },
        { "Presets/", "Presets" },
        { "Presets/a/../b.fx", nullptr },
        { "Presets/..", nullptr },
        { "/Presets/a.fx", nullptr },
        { "", nullptr },
        { "Downloads", nullptr },
        { "Layouts/a", nullptr },
        { "Tests/a", nullptr },
    };

    for (const auto& c : cases)
    {
        juce::String why;
        const auto target = vexley::contentTargetForEntry (c.entry, root, why);
        if (c.target == nullptr)
        {
            EXPECT_EQ (target, juce::File()) << c.entry;
            EXPECT_TRUE (why.isNotEmpty()) << c.entry;
        }
        else
        {
            EXPECT_EQ (target, root.getChildFile (c.target)) << c.entry << " (" << why << ")";
        }
    }
}

TEST (ZipInstaller, HostileNamesStartingWithATildeInstallInsideTheirFolder)
{
    // The framework reads a child named "~x" as a home folder; a long one sent its containment test round
    // for ever. In an archive it is an ordinary name.
    UserFolder user;
    const auto longName = "~" + juce::String::repeatedString ("x", 150);
    const auto root = user.root.getFullPathName();
    const auto zip = writeZip (user.root.getChildFile ("pack.zip"), { { "Presets/" + longName + "/Core/a.fx", "a" },
                                                                      { "Presets/Vexley/" + longName + ".fx", "b" },
                                                                      { "Downloads/~/c.wav", "c" } });

    const auto result = vexley::installContentArchive (zip, user.root);

    EXPECT_TRUE (result.succeeded) << result.error;
    EXPECT_EQ (juce::File (root + "/Presets/" + longName + "/Core/a.fx").loadFileAsString(), "a");
    EXPECT_EQ (juce::File (root + "/Presets/Vexley/" + longName + ".fx").loadFileAsString(), "b");
    EXPECT_EQ (juce::File (root + "/Downloads/~/c.wav").loadFileAsString(), "c");
    user.expectProtectedFilesUntouched();
}

TEST (ZipInstaller, TheStartUpPassTakesLowerCaseZipsOnly)
{
    UserFolder user;
    const auto good = writeZip (user.root.getChildFile ("good.zip"), { { "Presets/Vexley/Core/A.fx", "a" } });
    const auto upper = writeZip (user.root.getChildFile ("upper.ZIP"), { { "Presets/Vexley/Core/B.fx", "b" } });
    const auto bad = writeZip (user.root.getChildFile ("bad.zip"), { { "Settings/user", "overwritten" } });
    ASSERT_TRUE (user.root.getChildFile ("folder.zip").createDirectory());

    const auto results = vexley::installWaitingArchives (user.root);

    EXPECT_EQ (results.size(), 2);
    EXPECT_EQ (user.root.getChildFile ("Presets/Vexley/Core/A.fx").loadFileAsString(), "a");
    EXPECT_FALSE (good.exists());
    EXPECT_TRUE (upper.existsAsFile());
    EXPECT_FALSE (user.root.getChildFile ("Presets/Vexley/Core/B.fx").exists());
    EXPECT_FALSE (bad.exists());
    EXPECT_TRUE (user.root.getChildFile ("bad.zip.failed").existsAsFile());
    EXPECT_TRUE (user.root.getChildFile ("folder.zip").isDirectory());
    user.expectProtectedFilesUntouched();

    // The failed one is not tried again at the next start.
    EXPECT_TRUE (vexley::installWaitingArchives (user.root).isEmpty());
}
