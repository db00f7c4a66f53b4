#include "PresetTestSupport.h"
#include "foundation/ValueTreeReader.h"
#include "support/FolderWatch.h"

#include "browser/LocalSearch.h"
#include "library/libraryManager.h"

#include <fcntl.h>
#include <map>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

using namespace vexley;
using namespace vexley::test;

namespace
{
/** The searcher's quiet period for one test, restored after it. */
struct QuietPeriod
{
    explicit QuietPeriod (int ms) { InternalPlugin::PresetSearcher::quietPeriodMs = ms; }
    ~QuietPeriod() { InternalPlugin::PresetSearcher::quietPeriodMs = InternalPlugin::PresetSearcher::defaultQuietPeriodMs; }
};

juce::StringArray setAsideIn (const juce::File& folder)
{
    juce::StringArray names;
    for (const auto& f : folder.findChildFiles (juce::File::findFiles, true, "*.broken*"))
        names.add (f.getFileName());
    return names;
}

/** Writes a factory file of the test plug-in, an hour old. */
void writeFactoryFile (const juce::String& path, const juce::String& text)
{
    const auto f = factoryPresetDir.getChildFile ("TestPlugin").getChildFile (path);
    ASSERT_TRUE (f.getParentDirectory().createDirectory() && f.replaceWithText (text));
    ASSERT_TRUE (f.setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::hours (1)));
}

class PresetSearcher : public PresetTest
{
protected:
    static void runPass (InternalPlugin& p)
    {
        const int before = p.presetSearcher->passesPublished.load();
        p.refreshPresetsTree (false);
        ASSERT_TRUE (pumpUntil ([&] { return p.presetSearcher->passesPublished.load() > before && ! p.presetSearcher->isThreadRunning(); }));
        pumpFor (30);
    }
};
} // namespace

TEST_F (PresetSearcher, TheListFollowsTheFilesAndNamesStay)
{
    TestProcessor p;
    const auto folder = p.getPluginPresetFolder();
    addPresetFile (p, "A", stateOf (p), "Pack1");
    addPresetFile (p, "b", stateOf (p), "Pack1");
    auto list = p.bindPresetListForTests();
    {
        const juce::ScopedLock ml (p.metaLock);
        juce::ValueTree gone ("Preset");
        gone.setProperty ("name", "Gone", nullptr);
        gone.setProperty ("path", folder.getChildFile ("Pack1/Gone.fx").getFullPathName(), nullptr);
        list.appendChild (gone, nullptr);
        juce::ValueTree service ("Preset");
        service.setProperty ("name", "FromService", nullptr);
        service.setProperty ("id", 3, nullptr);
        list.appendChild (service, nullptr);
        juce::ValueTree bare ("Preset");
        bare.setProperty ("name", "Bare", nullptr);
        list.appendChild (bare, nullptr);
    }

    runPass (p);
    {
        const juce::ScopedLock ml (p.metaLock);
        EXPECT_FALSE (list.getChildWithProperty ("name", "Gone").isValid());
        EXPECT_FALSE (list.getChildWithProperty ("name", "Bare").isValid());
        EXPECT_TRUE (list.getChildWithProperty ("name", "FromService").isValid());
        EXPECT_EQ (list.getChildWithProperty ("name", "A")["pack"].toString(), "Pack1");
        EXPECT_FALSE (list.getChildWithProperty ("name", "A").hasProperty ("state"));
        EXPECT_EQ (p.presetNames, juce::StringArray ({ "A", "b" }));
    }

    folder.getChildFile ("Pack1/A.fx").deleteFile();
    runPass (p);
    EXPECT_TRUE (p.getPresetNames().contains ("A")) << "a name stays for the plug-in's lifetime";
}

TEST_F (PresetSearcher, DownloadsMoveIntoTheirPackAndBrokenFilesAreSetAside)
{
    TestProcessor p;
    const auto folder = p.getPluginPresetFolder();
    ASSERT_TRUE (folder.createDirectory());
    ASSERT_TRUE (folder.getChildFile ("x.fx").replaceWithText (presetText ("x", stateOf (p), "pack=\"Drums\"")));
    ASSERT_TRUE (folder.getChildFile ("Pack1/bad.fx").getParentDirectory().createDirectory());
    ASSERT_TRUE (folder.getChildFile ("Pack1/bad.fx").replaceWithText ("<<<"));
    // Left alone long enough: no writer is still at it.
    ASSERT_TRUE (folder.getChildFile ("Pack1/bad.fx").setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::hours (1)));

    runPass (p);
    EXPECT_TRUE (folder.getChildFile ("Drums/x.fx").existsAsFile()) << "a download is filed, never deleted";
    EXPECT_TRUE (folder.getChildFile ("Pack1/bad.fx.broken").existsAsFile());
}

TEST_F (PresetSearcher, AnUnreadablePresetIsSetAsideOnlyInTheUsersOwnFolderAndTheUserIsTold)
{
    // The plug-in folder itself, or a link in its place to a folder elsewhere (another disk, someone's files).
    for (const bool linked : { false, true })
    {
        SCOPED_TRACE (linked ? "linked elsewhere" : "the user's own folder");
        TempFolder disk;
        presetDir.deleteRecursively(); // a link goes, not what it leads to
        TestProcessor p;
        const auto folder = p.getPluginPresetFolder();
        ASSERT_TRUE (presetDir.createDirectory());
        if (linked)
            ASSERT_TRUE ((disk / "Presets").createDirectory() && (disk / "Presets").createSymbolicLink (folder, true));
        else
            ASSERT_TRUE (folder.createDirectory());

        const auto bad = folder.getChildFile ("Pack1/deep/er/bad.fx");
        ASSERT_TRUE (bad.getParentDirectory().createDirectory() && bad.replaceWithText ("x"));
        ASSERT_TRUE (bad.setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::hours (1)));
        messages::clearRecent();

        runPass (p);
        runPass (p);
        EXPECT_EQ (bad.existsAsFile(), linked);
        EXPECT_EQ (setAsideIn (folder).size(), linked ? 0 : 1);
        const auto said = messages::getRecent();
        ASSERT_EQ (said.size(), 1) << said.joinIntoString (" | ");
        EXPECT_TRUE (said[0].contains (bad.getFullPathName()) && said[0].contains ("it is not a preset file")) << said[0];
        EXPECT_TRUE (said[0].contains (linked ? "left where it is" : "set aside as")) << said[0];
    }
    presetDir.deleteRecursively();
}

TEST_F (PresetSearcher, APresetStillBeingWrittenIsNeverSetAsideAndIsListedOnceWhole)
{
    // A writer that holds its lock (as the product's own do) is left alone however long it pauses, and the searcher
    // looks again by itself; one without a lock (a file manager, a sync tool, an editor) is left alone while its
    // file keeps changing. Each chunk is met by whole passes before the next is written.
    const struct
    {
        const char* what;
        bool locks;
        int quietMs;
    } cases[] = { { "a writer holding its lock", true, 20 }, { "a writer without a lock", false, 10 * 60 * 1000 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const QuietPeriod quiet (c.quietMs);
        TestProcessor p;
        const auto folder = p.getPluginPresetFolder();
        const auto file = folder.getChildFile ("Pack1/Slow.fx");
        ASSERT_TRUE (file.getParentDirectory().createDirectory());
        const auto text = presetText ("Slow", stateOf (p)).toStdString();

        const int fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE (fd, 0);
        if (c.locks)
        {
            ASSERT_EQ (::flock (fd, LOCK_EX), 0);
        }

        auto& searcher = *p.presetSearcher;
        const auto chunk = text.size() / 8 + 1;
        std::atomic<size_t> written { 0 };
        std::atomic<int> passesWanted { 0 };
        std::atomic<bool> abandoned { false };
        std::thread writer ([&] {
            for (size_t at = 0; at + chunk < text.size() && ! abandoned; at += chunk)
            {
                passesWanted = searcher.passesPublished.load() + 2; // one may have begun before this write
                while (searcher.passesPublished.load() < passesWanted && ! abandoned)
                    std::this_thread::sleep_for (std::chrono::milliseconds (1));
                written += (size_t)::write (fd, text.data() + at, chunk);
            }
        });

        const bool wroteAllButTheLastChunk = pumpUntil ([&] {
            p.refreshPresetsTree (false);
            return written.load() + chunk >= text.size();
        });
        abandoned = true;
        writer.join();
        ASSERT_TRUE (wroteAllButTheLastChunk);

        if (c.locks)
        {
            // Nobody asks for a pass now: the searcher keeps looking at the locked file by itself.
            const int before = searcher.passesPublished.load();
            ASSERT_TRUE (pumpUntil ([&] { return searcher.passesPublished.load() >= before + 3; }));
        }

        const auto rest = text.size() - written.load();
        ASSERT_EQ (::write (fd, text.data() + written.load(), rest), (ssize_t) rest);
        ::close (fd);

        const auto listed = [&] {
            const juce::ScopedLock ml (p.metaLock);
            return p.bindPresetListForTests().getChildWithProperty ("name", "Slow")["pack"].toString() == "Pack1";
        };
        ASSERT_TRUE (pumpUntil ([&] {
            if (! c.locks)
                p.refreshPresetsTree (false);
            return listed();
        })) << "listed once whole";

        EXPECT_EQ (file.loadFileAsString().toStdString(), text);
        EXPECT_TRUE (setAsideIn (folder).isEmpty()) << setAsideIn (folder).joinIntoString (", ");
    }
}

TEST_F (PresetSearcher, APresetThatStaysUnreadableIsSetAsideOnceLeftAlone)
{
    const QuietPeriod quiet (10 * 60 * 1000);
    TestProcessor p;
    const auto folder = p.getPluginPresetFolder();
    const auto bad = folder.getChildFile ("Pack1/bad.fx");
    ASSERT_TRUE (bad.getParentDirectory().createDirectory() && bad.replaceWithText ("<Preset name=\"bad\""));

    const auto pass = [&p] {
        const int before = p.presetSearcher->passesPublished.load();
        p.refreshPresetsTree (false);
        ASSERT_TRUE (pumpUntil ([&] { return p.presetSearcher->passesPublished.load() > before; }));
    };

    const auto now = juce::Time::getCurrentTime();
    for (const auto changed : { now, now + juce::RelativeTime::minutes (1) })
    {
        ASSERT_TRUE (bad.setLastModificationTime (changed));
        pass();
        EXPECT_TRUE (bad.existsAsFile()) << "changed " << changed.toISO8601 (true) << ": it may still be being written";
    }

    ASSERT_TRUE (bad.setLastModificationTime (now - juce::RelativeTime::hours (1)));
    pass();
    EXPECT_FALSE (bad.exists());
    EXPECT_EQ (setAsideIn (folder), juce::StringArray ({ "bad.fx.broken" })) << "set aside once left alone, never deleted";
}

TEST_F (PresetSearcher, FactoryContentIsCopiedWhenNewerAndNeverOverTheUsersOwn)
{
    TestProcessor p;
    p.isTopLevel = true;
    const auto user = p.getPluginPresetFolder();
    const auto factoryText = presetText ("x", stateOf (p));
    for (auto* path : { "Pack1/x.fx", "Pack1/Mine.fx", "loose.fx", "group/g.fx" })
        writeFactoryFile (path, factoryText);
    const auto mine = user.getChildFile ("User/Mine.fx");
    ASSERT_TRUE (mine.getParentDirectory().createDirectory() && mine.replaceWithText ("mine"));
    mine.setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::hours (2));

    // Copied whole: a scan in another instance must never meet half a preset.
    ASSERT_TRUE (user.getChildFile ("Pack1").createDirectory());
    FolderWatch pack (user.getChildFile ("Pack1"));
    p.copyAssets();
    pack.collect();
    EXPECT_EQ (user.getChildFile ("Pack1/x.fx").loadFileAsString(), factoryText);
    EXPECT_TRUE (pack.wasRenamedIn ("x.fx"));
    EXPECT_FALSE (pack.wasWrittenInPlace ("x.fx"));
    EXPECT_EQ (mine.loadFileAsString(), "mine");
    EXPECT_FALSE (user.getChildFile ("loose.fx").exists());
    EXPECT_FALSE (user.getChildFile ("group/g.fx").exists());

    const auto copiedAt = user.getChildFile ("Pack1/x.fx").getLastModificationTime();
    juce::Thread::sleep (20);
    p.copyAssets();
    EXPECT_EQ (user.getChildFile ("Pack1/x.fx").getLastModificationTime(), copiedAt) << "nothing newer: nothing copied";
}

TEST_F (PresetSearcher, ACopyCutShortIsCompletedButWhatTheUserRemovedStaysRemoved)
{
    TestProcessor p;
    p.isTopLevel = true;
    const auto factory = factoryPresetDir.getChildFile ("TestPlugin");
    const auto user = p.getPluginPresetFolder();
    const auto text = presetText ("x", stateOf (p));
    const auto addToFactory = [&] (const juce::String& name) { writeFactoryFile ("Pack1/" + name + ".fx", text); };
    const auto inUserFolder = [&] (const char* name) { return user.getChildFile ("Pack1/" + juce::String (name) + ".fx").existsAsFile(); };

    // A start that copied A and stopped before B (a full disk, a quit) has not made the copy whole.
    addToFactory ("A");
    addToFactory ("B");
    ASSERT_TRUE (user.getChildFile ("Pack1").createDirectory());
    ASSERT_TRUE (factory.getChildFile ("Pack1/A.fx").copyFileTo (user.getChildFile ("Pack1/A.fx")));
    EXPECT_TRUE (p.isFactoryCopyIncomplete());
    p.copyAssets();
    EXPECT_TRUE (inUserFolder ("A") && inUserFolder ("B"));
    EXPECT_FALSE (p.isFactoryCopyIncomplete());

    // The user removes B; the factory gains C: only C arrives, at this start and every later one.
    ASSERT_TRUE (user.getChildFile ("Pack1/B.fx").deleteFile());
    addToFactory ("C");
    EXPECT_TRUE (p.isFactoryCopyIncomplete());
    for (int start = 0; start < 2; ++start)
    {
        p.copyAssets();
        EXPECT_TRUE (inUserFolder ("A") && inUserFolder ("C")) << start;
        EXPECT_FALSE (inUserFolder ("B")) << start << ": removed by the user";
        EXPECT_FALSE (p.isFactoryCopyIncomplete()) << start;
    }

    // An update of the removed preset's factory file keeps it removed, and once seen it leaves the next
    // starts nothing to walk.
    addToFactory ("B");
    ASSERT_TRUE (factory.getChildFile ("Pack1/B.fx").setLastModificationTime (juce::Time::getCurrentTime()));
    p.copyAssets();
    EXPECT_FALSE (inUserFolder ("B"));
    EXPECT_FALSE (p.isFactoryCopyIncomplete()) << "no walk at every start for a removed preset";

    // A copy that the plug-in set aside as broken is no removal of the user's: it comes back.
    ASSERT_TRUE (user.getChildFile ("Pack1/A.fx").replaceWithText ("x"));
    TestProcessor loader;
    EXPECT_FALSE (loader.loadPreset ("A"));
    ASSERT_FALSE (inUserFolder ("A"));
    EXPECT_TRUE (p.isFactoryCopyIncomplete());
    p.copyAssets();
    EXPECT_EQ (user.getChildFile ("Pack1/A.fx").loadFileAsString(), text);
}

TEST_F (PresetSearcher, EachNameIsListedOnceWhateverAPassRemovesAndAdds)
{
    TestProcessor p;
    const auto folder = p.getPluginPresetFolder();
    for (const auto* name : { "Moved", "Twin", "Kept" })
        addPresetFile (p, name, stateOf (p), juce::String (name) == "Moved" ? "Pack2" : "Pack1");
    auto list = p.bindPresetListForTests();
    {
        // Before the pass: "Moved" where its file was, and "Twin" twice, once without a file.
        const juce::ScopedLock ml (p.metaLock);
        for (const auto& [name, path] : { std::pair { "Moved", "Pack1/Moved.fx" }, std::pair { "Twin", "Pack1/Twin.fx" },
                                          std::pair { "Twin", "Pack3/Twin.fx" } })
        {
            juce::ValueTree entry ("Preset");
            entry.setProperty ("name", name, nullptr);
            entry.setProperty ("path", folder.getChildFile (path).getFullPathName(), nullptr);
            list.appendChild (entry, nullptr);
        }
    }

    for (int pass = 0; pass < 2; ++pass)
    {
        runPass (p);
        const juce::ScopedLock ml (p.metaLock);
        std::map<juce::String, int> count;
        for (const auto& child : list)
            if (const auto name = child["name"].toString(); name == "Moved" || name == "Twin" || name == "Kept")
                ++count[name];
        EXPECT_EQ (count, (std::map<juce::String, int> { { "Kept", 1 }, { "Moved", 1 }, { "Twin", 1 } })) << "pass " << pass;
        EXPECT_EQ (list.getChildWithProperty ("name", "Moved")["pack"].toString(), "Pack2") << "pass " << pass;
    }
}

TEST_F (PresetSearcher, AFactoryFileThatIsNoPresetIsToldOnceAndTheCopyRunsOnlyWhenTheFactoryChanged)
{
    const auto told = [] {
        int n = 0;
        for (const auto& m : messages::getRecent())
            n += m.contains ("\"Broken\"") && m.contains ("was not installed") ? 1 : 0;
        return n;
    };
    // An instance's start: the default preset's load, then the searcher's first pass and what follows it.
    const auto copiesAtAStart = [] {
        const int before = InternalPlugin::factoryCopiesRun.load();
        TestProcessor p;
        p.isTopLevel = true;
        p.loadPreset ("Default");
        runPass (p);
        return InternalPlugin::factoryCopiesRun.load() - before;
    };

    {
        TestProcessor p;
        writeFactoryFile ("Core/Default.fx", presetText ("Default", stateOf (p)));
    }
    writeFactoryFile ("Core/Broken.fx", "x");

    EXPECT_EQ (copiesAtAStart(), 1);
    EXPECT_EQ (told(), 1);
    for (int start = 0; start < 2; ++start)
    {
        EXPECT_EQ (copiesAtAStart(), 0) << start << ": nothing new in the factory";
        EXPECT_EQ (told(), 1) << start;
    }

    // Changed, it is news: told again, once; mended, it is copied.
    writeFactoryFile ("Core/Broken.fx", "still no preset");
    EXPECT_EQ (copiesAtAStart(), 1);
    EXPECT_EQ (copiesAtAStart(), 0);
    EXPECT_EQ (told(), 2);

    {
        TestProcessor p;
        writeFactoryFile ("Core/Broken.fx", presetText ("Broken", stateOf (p)));
        EXPECT_EQ (copiesAtAStart(), 1);
        EXPECT_TRUE (p.getPluginPresetFolder().getChildFile ("Core/Broken.fx").existsAsFile());
    }
    EXPECT_EQ (copiesAtAStart(), 0);
    EXPECT_EQ (told(), 2);
}

TEST_F (PresetSearcher, ARecordEntryWhoseNumbersAreNoWholeNumbersIsLeftOut)
{
    // The record is a file in the user's folder: a time stored as a double (1e300 cannot be an integer) counts
    // as no entry, and its file is copied again.
    TestProcessor p;
    p.isTopLevel = true;
    writeFactoryFile ("Pack1/x.fx", presetText ("x", stateOf (p)));
    const auto factoryTime = factoryPresetDir.getChildFile ("TestPlugin/Pack1/x.fx").getLastModificationTime().toMilliseconds();
    const auto record = p.getPluginPresetFolder().getChildFile (InternalPlugin::factoryCopyRecordName);

    for (const auto& time : { juce::var (1e300), juce::var ((double) factoryTime + 0.5), juce::var ("12abc") })
    {
        SCOPED_TRACE (time.toString());
        juce::ValueTree tree ("factoryCopy");
        tree.appendChild (juce::ValueTree ("file").setProperty ("path", "Pack1/x.fx", nullptr).setProperty ("time", time, nullptr), nullptr);
        ASSERT_TRUE (writeValueTreeAtomically (record, tree));
        EXPECT_TRUE (p.isFactoryCopyIncomplete());
    }

    juce::ValueTree whole ("factoryCopy");
    whole.appendChild (juce::ValueTree ("file").setProperty ("path", "Pack1/x.fx", nullptr).setProperty ("time", (double) factoryTime, nullptr), nullptr);
    ASSERT_TRUE (writeValueTreeAtomically (record, whole));
    EXPECT_FALSE (p.isFactoryCopyIncomplete()) << "a whole number stored as a double is that number";
}

// The record lies in the user's folder, where a crash or another program may damage it. A damaged one is kept
// beside it under a plain name, the user hears once what that means (presets removed earlier come back), and
// the copy goes on with a fresh record; a sound record is read as it is and nothing is said.
TEST_F (PresetSearcher, ADamagedRecordIsKeptAsideAndToldOnceAndTheCopyGoesOn)
{
    const auto startAnInstance = [] {
        TestProcessor p;
        p.isTopLevel = true;
        p.loadPreset ("Default");
        runPass (p);
    };
    const auto told = [] {
        int n = 0;
        for (const auto& m : messages::getRecent())
            n += m.contains (InternalPlugin::factoryCopyRecordName) && m.contains ("removed") ? 1 : 0;
        return n;
    };

    juce::File user;
    {
        TestProcessor p;
        user = p.getPluginPresetFolder();
        writeFactoryFile ("Core/Default.fx", presetText ("Default", stateOf (p)));
        writeFactoryFile ("Core/Removed.fx", presetText ("Removed", stateOf (p)));
    }
    const auto record = user.getChildFile (InternalPlugin::factoryCopyRecordName);
    const auto kept = user.getChildFile (juce::String (InternalPlugin::factoryCopyRecordName) + ".unreadable");
    const auto removed = user.getChildFile ("Core/Removed.fx");
    startAnInstance();
    ASSERT_TRUE (removed.deleteFile());
    juce::MemoryBlock sound;
    ASSERT_TRUE (record.loadFileAsData (sound));

    juce::MemoryOutputStream otherKind;
    juce::ValueTree settings ("settings");
    settings.appendChild (juce::ValueTree ("file").setProperty ("path", "Core/Removed.fx", nullptr).setProperty ("time", 1, nullptr), nullptr);
    settings.writeToStream (otherKind);

    const struct
    {
        const char* what;
        juce::MemoryBlock bytes;
    } damaged[] = {
        { "empty", {} },
        { "truncated", juce::MemoryBlock (sound.getData(), sound.getSize() / 2) },
        { "garbage", juce::MemoryBlock ("\xff\xfe\x00garbage\x01\x7f", 12) },
        { "a tree of another kind", otherKind.getMemoryBlock() },
    };

    for (const auto& c : damaged)
    {
        SCOPED_TRACE (c.what);
        messages::clearRecent();
        kept.deleteFile();
        // replaceWithData deletes the file for no bytes: an empty record is made as such.
        ASSERT_TRUE (record.deleteFile() && record.create().wasOk() && record.appendData (c.bytes.getData(), c.bytes.getSize()));
        ASSERT_FALSE (removed.exists());

        startAnInstance();
        juce::MemoryBlock keptBytes;
        EXPECT_TRUE (kept.existsAsFile() && kept.loadFileAsData (keptBytes) && keptBytes == c.bytes) << "kept as it was";
        EXPECT_EQ (told(), 1);
        EXPECT_TRUE (removed.existsAsFile()) << "the copy went on with a fresh record";
        EXPECT_TRUE (readValueTreeSafely (record).hasType ("factoryCopy"));

        startAnInstance();
        EXPECT_EQ (told(), 1) << "told once";

        // Removed again, it stays removed: the fresh record holds it.
        ASSERT_TRUE (removed.deleteFile());
        startAnInstance();
        EXPECT_FALSE (removed.exists());
    }

    // A sound record: read as it is, nothing said, nothing set aside.
    messages::clearRecent();
    kept.deleteFile();
    ASSERT_TRUE (record.replaceWithData (sound.getData(), sound.getSize()));
    startAnInstance();
    juce::MemoryBlock after;
    EXPECT_TRUE (record.loadFileAsData (after) && after == sound);
    EXPECT_EQ (told(), 0);
    EXPECT_FALSE (kept.exists());
    EXPECT_FALSE (removed.exists());
}

// A product update changes a factory preset whose name a preset of another pack also has (the user's own or a
// bought pack's): that preset is never the copy's target, the factory's is not put beside it either, and the
// user hears of it once while the factory file stays as it is. Other factory presets arrive as ever.
TEST_F (PresetSearcher, AFactoryPresetGoesOnlyToItsOwnPackAndNameAndANameTakenElsewhereIsToldOnce)
{
    TestProcessor p;
    p.isTopLevel = true;
    const auto user = p.getPluginPresetFolder();
    const auto told = [] {
        int n = 0;
        for (const auto& m : messages::getRecent())
            n += m.contains ("\"Deep Dub\"") && m.contains ("was not installed") && m.contains ("Dub Pack") ? 1 : 0;
        return n;
    };

    const auto theirs = user.getChildFile ("Dub Pack/Deep Dub.fx");
    const auto theirText = presetText ("Deep Dub", stateOf (p), "tags=\"theirs\"");
    ASSERT_TRUE (theirs.getParentDirectory().createDirectory() && theirs.replaceWithText (theirText));
    writeFactoryFile ("Factory/Deep Dub.fx", presetText ("Deep Dub", stateOf (p), "tags=\"factory\""));
    writeFactoryFile ("Factory/Other.fx", presetText ("Other", stateOf (p)));

    const auto startAndCheck = [&] (const char* when) {
        SCOPED_TRACE (when);
        p.copyAssets();
        EXPECT_TRUE (theirs.loadFileAsString() == theirText) << "the other pack's preset is left as it is";
        EXPECT_FALSE (user.getChildFile ("Factory/Deep Dub.fx").exists()) << "no second row of that name";
        EXPECT_TRUE (user.getChildFile ("Factory/Other.fx").existsAsFile());
        EXPECT_FALSE (p.isFactoryCopyIncomplete()) << "nothing left to do until the factory changes";
    };

    startAndCheck ("first start");
    EXPECT_EQ (told(), 1);
    startAndCheck ("next start");
    EXPECT_EQ (told(), 1) << "told once";

    // The update: the factory's file is now newer than theirs.
    const auto factoryFile = factoryPresetDir.getChildFile ("TestPlugin/Factory/Deep Dub.fx");
    ASSERT_TRUE (factoryFile.replaceWithText (presetText ("Deep Dub", stateOf (p), "tags=\"factory 2\"")));
    ASSERT_TRUE (factoryFile.setLastModificationTime (juce::Time::getCurrentTime() + juce::RelativeTime::hours (1)));
    EXPECT_TRUE (p.isFactoryCopyIncomplete());
    startAndCheck ("start after the update");
    startAndCheck ("the start after that");
    EXPECT_EQ (told(), 2) << "the changed factory file is news once";
}

// A new user's first start plays "Default" before the searcher's first pass: it is listed in its pack as every
// other factory preset is, at that start and the next, and a row found by the browser loads.
TEST_F (PresetSearcher, ANewUsersDefaultIsListedInItsPackAndLoadsFromTheBrowser)
{
    {
        TestProcessor p;
        for (const auto* name : { "Default", "Squelch", "Half Wet" })
            writeFactoryFile (juce::String ("Core/") + name + ".fx", presetText (name, withDriveAt (0.5f)));
    }

    for (const auto* start : { "first start", "second start" })
    {
        SCOPED_TRACE (start);
        TestProcessor p;
        p.becomeTopLevel (false);
        p.loadPreset ("Default"); // the first block's load of a new instance
        runPass (p);
        runPass (p);

        auto list = p.bindPresetListForTests();
        LocalSearchResult found;
        {
            const juce::ScopedLock ml (LibraryManager::getPresetLock());
            ASSERT_TRUE (collectLocalMatches (list, {}, downloadDirectory, found, {}));
        }
        std::map<juce::String, juce::String> packs;
        for (const auto& match : found.matches)
            packs[match.forPack["name"].toString()] = match.packName;
        EXPECT_EQ (packs, (std::map<juce::String, juce::String> { { "Default", "Core" }, { "Half Wet", "Core" }, { "Squelch", "Core" } }));
        EXPECT_TRUE (found.gone.empty()) << "a listed row names no file";

        // A double click on the row loads it, in another instance too.
        TestProcessor other;
        other.becomeTopLevel (false);
        EXPECT_TRUE (other.loadPreset ("Default"));
        ASSERT_TRUE (pumpUntil ([&] { return other.getCurrentPresetName() == "Default"; }));
        ASSERT_TRUE (waitUntilIdle (other));
        EXPECT_FLOAT_EQ (plainValue (*other.drive), 0.5f);
    }
}

// A loose file whose name begins with "~" (as some tools name a copy) is filed into its pack under its own name:
// the name is never read as a home folder.
TEST_F (PresetSearcher, ALooseFileNamedWithATildeIsFiledUnderItsName)
{
    TestProcessor p;
    const auto folder = p.getPluginPresetFolder();
    ASSERT_TRUE (folder.createDirectory());
    const auto native = [] (const juce::File& f) { return std::filesystem::path (f.getFullPathName().toStdString()); };
    std::ofstream (native (folder) / "~Loose.fx") << presetText ("~Loose", stateOf (p), "pack=\"Bass\"");

    runPass (p);
    EXPECT_TRUE (std::filesystem::is_regular_file (native (folder) / "Bass" / "~Loose.fx"));
    EXPECT_FALSE (std::filesystem::exists (native (folder) / "~Loose.fx"));
}
