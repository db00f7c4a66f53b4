// The administrator's preset scanner on a test processor, with a temporary Desktop and a short poll step:
// the refresh of old presets, the pack downloads from the service's list, the export layout and archives,
// and a plug-in closed while its scanner works.

#include "LibraryTestSupport.h"

#include "core/InternalPluginTestSupport.h"
#include "editor/EditorWindows.h"
#include "foundation/MessageSink.h"
#include "foundation/Platform.h"
#include "library/PresetScanner.h"
#include "service/Endpoints.h"
#include "service/ServiceAddress.h"
#include "support/SignedIn.h"
#include "support/StandInService.h"
#include "support/TestHost.h"

#include <atomic>
#include <thread>

namespace vexley::test
{
namespace
{
// Drives real scanner tasks from the message thread and checks what they leave behind: messages,
// the report file, saved presets, exported files and requests that reached a local service. SetUp
// builds a signed-in plug-in on an empty user folder, a test adds preset files and list entries,
// launches a task, and pumps messages until no scanner runs. The pumping is essential, because the
// scanner works on its own thread while its loads and saves run on the message thread. Folders,
// the service address and account data are shared by the whole process, so TearDown resets them
// after the plug-in is gone.
constexpr int pollMs = 5;

// Holds one signed-in plug-in per test and the steps the tests share: filling the preset list,
// running a task to its end, and comparing the preset folder before and after.
class PresetScannerTasks : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The folders and the account are set up before the processor is built, so it starts with
        // them in place. The user folder goes first, since files from an earlier test would
        // otherwise count as this test's presets.
        clearUserFolder();
        messages::clearRecent();
        setServiceBaseAddress ({});
        // A static member outlives the plug-in of the test before, so the last name tried there
        // would still be held here.
        InternalPlugin::lastDownloadAttempt.clear();
        platform::setUserDesktopFolder (desktop.get());
        accountRecordOf (shared->userData).setProperty ("email", "admin@orvanesoftware.com", nullptr);
        userData = shared->userData;
        plugin = std::make_unique<TestProcessor> ("Vexley");
        plugin->becomeTopLevel (false);
        ASSERT_TRUE (waitUntilIdle (*plugin));
        // Taken only once the new plug-in is idle. The tests write this one state into the preset
        // files they create, so those presets differ in name and metadata, not in sound.
        state = stateOf (*plugin);
    }

    void TearDown() override
    {
        // The plug-in goes first: its destructor stops and joins a scanner still at work, so no
        // scanner thread is left to use the folders, the account or the service address while they
        // are reset.
        plugin.reset();
        shared->signOut();
        shared->userData.removeAllProperties (nullptr);
        platform::setUserDesktopFolder ({});
        setServiceBaseAddress ({});
        clearUserFolder();
    }

    // Starts a task and pumps messages until the count of running scanners is zero. That count
    // covers every plug-in, so it suits tests with one scanner at a time. A launch that gives null
    // returns false at once. Uploads the task queued may still be on their way when this returns;
    // waitForTheQueuedCalls covers those.
    bool runTask (int task)
    {
        if (Preset_Scanner::launch (*plugin, task, pollMs) == nullptr)
            return false;
        return pumpUntil ([] { return Preset_Scanner::countRunning() == 0; });
    }

    /** Every file below the plug-in's preset folder, with its text: what a save changes, wherever it writes. */
    juce::StringPairArray presetFiles() const
    {
        const auto folder = plugin->getPluginPresetFolder();
        juce::StringPairArray files;
        // Keys are paths relative to the preset folder, searched through all subfolders, so a save
        // under another pack shows up as an added key. StringPairArray ignores the case of keys by
        // default, so two paths that differ only in case would share one entry.
        for (const auto& f : folder.findChildFiles (juce::File::findFiles, true))
            files.set (f.getRelativePathFrom (folder), f.loadFileAsString());
        return files;
    }

    /** Runs the task while the service holds back its held reply: once the task has asked for it (at heldPath),
        nothing is saved or uploaded before the test lets the reply go; then the task ends. (That nothing comes
        however long the reply takes, the cases of a reply that never comes show: their sentinel is the task's
        own end, at its call's time-out.) */
    void runTaskHoldingTheReply (int task, StandInService& service, const juce::String& heldPath)
    {
        // The snapshot comes before the launch, so even a save made as the task's first step would
        // show as a difference. The helper returns void because gtest's ASSERT macros need that; a
        // failed one leaves only this helper, not the test that called it.
        const auto before = presetFiles();
        ASSERT_NE (Preset_Scanner::launch (*plugin, task, pollMs), nullptr);
        ASSERT_TRUE (pumpUntil ([&] { return ! service.getRequests (heldPath).isEmpty(); }));

        EXPECT_EQ (Preset_Scanner::countRunning(), 1) << "the task waits for the reply";
        EXPECT_TRUE (presetFiles() == before) << "nothing saved before the reply came";
        EXPECT_TRUE (service.getRequests (endpoints::presetUploadPath).isEmpty()) << "nothing uploaded before the reply came";

        // The three checks above mean something only while the reply is held: the request has
        // arrived, so the task has got as far as asking, and everything it does from here on
        // follows the answer.
        service.releaseHeldReplies();
        ASSERT_TRUE (pumpUntil ([] { return Preset_Scanner::countRunning() == 0; }));
    }

    /** Waits until the plug-in's service client has sent everything it was given. */
    bool waitForTheQueuedCalls()
    {
        // Both conditions are needed: an empty queue says nothing about a thread that is still
        // finishing its last call. Tests that expect no upload call this first, as otherwise a
        // late one would be missed.
        return pumpUntil ([&] { return plugin->api.getPendingRequests().isEmpty() && ! plugin->api.isThreadRunning(); });
    }

    juce::ValueTree list() { return plugin->bindPresetListForTests(); }

    // Appends an entry under the list's lock, since the scanner thread may read the list too. A
    // void version leaves the property out altogether, which is not the same as storing 0. The
    // returned tree is a handle to the listed entry, so properties a caller chains onto it change
    // the list itself.
    juce::ValueTree addEntry (const juce::String& name, const juce::var& version, const juce::String& pack = "Deep Pads")
    {
        const juce::ScopedLock sl (LibraryManager::getListLock());
        juce::ValueTree entry ("Preset");
        entry.setProperty ("name", name, nullptr).setProperty ("pack", pack, nullptr);
        if (! version.isVoid())
            entry.setProperty ("product_version", version, nullptr);
        list().appendChild (entry, nullptr);
        return entry;
    }

    juce::File exportRoot() const { return desktop.get().getChildFile (Preset_Scanner::exportFolderName()).getChildFile ("Vexley"); }

    // Keeps the order in which the messages were recorded, so a test can compare a whole run's
    // progress lines at once.
    static juce::StringArray messagesStartingWith (const juce::String& start)
    {
        juce::StringArray found;
        for (const auto& m : messages::getRecent())
            if (m.startsWith (start))
                found.add (m);
        return found;
    }

    TempFolder desktop;
    juce::SharedResourcePointer<MySharedData> shared;
    std::unique_ptr<TestProcessor> plugin;
    juce::MemoryBlock state;
};

/** The scanner's thread beside the plug-in's audio thread and the message thread (run under ThreadSanitizer). */
class PresetScannerConcurrency : public PresetScannerTasks
{
};
} // namespace

TEST_F (PresetScannerTasks, TheFoldersAndTheReportAreOnTheDesktop)
{
    const auto report = desktop.get().getChildFile ("broken clip list.txt");
    ASSERT_TRUE (report.replaceWithText ("old lines"));

    // Built directly rather than through launch, because creating the object is enough to empty
    // the report.
    Preset_Scanner scanner (*plugin, Preset_Scanner::exportCurrent, pollMs);
    EXPECT_TRUE (report.existsAsFile());
    EXPECT_EQ (report.getSize(), 0) << "emptied when a scanner is created";
    EXPECT_EQ (scanner.exportFolder.getParentDirectory(), desktop.get());
    EXPECT_EQ (Preset_Scanner::exportFolderName().getNumBytesAsUTF8(), (size_t) 18);
    // Index 17 is the last of the 18 bytes. A byte above 0x7f belongs to a multi-byte character in
    // UTF-8, so this catches a name that was converted through another encoding even when it still
    // looks right.
    EXPECT_TRUE (Preset_Scanner::exportFolderName().toUTF8().getAddress()[17] == (char) 0xa9);
}

TEST_F (PresetScannerTasks, RefreshAllHandlesOnlyVersionsBelowEightAndSkipsWhatDidNotLoad)
{
    addPresetFile (*plugin, "Pad", state, "Deep Pads");
    addEntry ("Pad", {}); // no version counts as 0
    for (int i = 0; i < 5; ++i)
        addEntry ("New " + juce::String (i), 8.28);
    addEntry ("Old", "7.5");
    addEntry ("Ghost", 1.0); // no file, no download: it cannot load
    addPresetFile (*plugin, "Old", state, "Deep Pads");
    StandInService service;
    service.setReply (endpoints::presetRecordPath, StandInService::Reply::text (R"({"preset":{"name":"Pad","product_name":"Vexley","id":3}})"));
    // The download fails as well, so "Ghost" has no way to get a file. "Pad" and "Old" have theirs
    // on disk.
    service.setReply (endpoints::presetDownloadPath, StandInService::Reply::text ("gone", 404));
    setServiceBaseAddress (service.getBaseAddress());

    ASSERT_TRUE (runTask (Preset_Scanner::refreshAllPresets));

    const auto shown = messagesStartingWith ("REFRESH - ");
    // The percentage is the entry's place in the whole list, skipped entries included. With 8
    // entries, "Pad" is 1 of 8 = 12.5, the five "New" ones pass without a message, "Old" is 7 of 8
    // = 87.5 and "Ghost" 8 of 8 = 100.
    EXPECT_EQ (shown, juce::StringArray ({ "REFRESH - Pad 12.5", "REFRESH - Old 87.5", "REFRESH - Ghost 100.0" }));

    const auto report = desktop.get().getChildFile ("broken clip list.txt").loadFileAsString();
    // The ":preset:" line is written for every entry taken up, whether or not it loads; a
    // ":skipped:" line then gives the reason. The line ends are CR LF on every platform.
    EXPECT_EQ (report, ":preset: Pad\r\n:preset: Old\r\n:preset: Ghost\r\n:skipped: Ghost (it did not load)\r\n");

    const juce::ScopedLock sl (LibraryManager::getListLock());
    // The entries were added without an "asset" child, so each one found here was put in by the
    // run. That includes the "New" entries, which are not refreshed, and "Ghost", which never
    // loads.
    for (const auto& entry : list())
        EXPECT_TRUE (entry.getChildWithName ("asset").isValid()) << entry.getProperty ("name").toString();
    EXPECT_EQ (plugin->getCurrentPresetName(), "Old") << "the last preset that loaded, never the ghost";
}

TEST_F (PresetScannerTasks, RefreshAllUploadsOnlyAfterTheRecordHasComeHoweverSlowly)
{
    auto record = StandInService::Reply::text (R"({"preset":{"name":"Pad","product_name":"Vexley","id":41,"tags":"fresh"}})");
    // Set before the table below, which copies the reply; changing it afterwards would not reach
    // the case.
    record.held = true;
    const struct
    {
        const char* what;
        StandInService::Reply reply;
        bool uploaded;
    } cases[] = {
        { "a record held back", record, true },
        { "no record", StandInService::Reply::close(), false },
        { "a record that never comes", StandInService::Reply::stall(), false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        StandInService service;
        service.setReply (endpoints::presetRecordPath, c.reply);
        service.setReply (endpoints::presetUploadPath, StandInService::Reply::text (R"({"preset":{"name":"Pad"}})"));
        setServiceBaseAddress (service.getBaseAddress());
        {
            const juce::ScopedLock sl (LibraryManager::getListLock());
            // Each case starts from an empty list and a newly written file, so a preset refreshed
            // in one case cannot pass for the result of the next.
            list().removeAllChildren (nullptr);
        }
        const auto file = addPresetFile (*plugin, "Pad", state, "Deep Pads");
        const auto written = presetFiles();
        addEntry ("Pad", 1.0).setProperty ("tags", "stale", nullptr);

        if (c.reply.held)
        {
            runTaskHoldingTheReply (Preset_Scanner::refreshAllPresets, service, endpoints::presetRecordPath);
        }
        else
        {
            ASSERT_TRUE (runTask (Preset_Scanner::refreshAllPresets));
        }

        if (c.uploaded)
        {
            // The upload is queued and may be sent after the task has ended, so a first one is
            // awaited before the queue is drained. The cases that expect none can only drain the
            // queue and then look.
            ASSERT_TRUE (pumpUntil ([&] { return ! service.getRequests (endpoints::presetUploadPath).isEmpty(); }));
        }
        ASSERT_TRUE (waitForTheQueuedCalls());

        const auto uploads = service.getRequests (endpoints::presetUploadPath);
        const auto report = desktop.get().getChildFile ("broken clip list.txt").loadFileAsString();
        if (c.uploaded)
        {
            ASSERT_FALSE (uploads.isEmpty()) << "saved and uploaded";
            for (const auto& u : uploads)
            {
                EXPECT_EQ (u.field ("tags"), "fresh") << "the record's metadata, not the stale one";
                EXPECT_EQ (u.field ("id"), "41");
            }
            EXPECT_EQ (report, ":preset: Pad\r\n");
        }
        else
        {
            EXPECT_TRUE (uploads.isEmpty());
            EXPECT_TRUE (presetFiles() == written) << "nothing saved";
            EXPECT_EQ (report, ":preset: Pad\r\n:skipped: Pad (no record from the service)\r\n");
        }
        setServiceBaseAddress ({});
    }
}

TEST_F (PresetScannerTasks, RefreshingWaitsForTheClipRecordAndTheSavedFileHoldsBothRecords)
{
    // Held back until the test lets it go: a refresh that did not wait for it would save the stale clip.
    auto clip = StandInService::Reply::text (R"({"id":7,"title":"fresh clip"})");
    clip.held = true;
    const struct
    {
        const char* what;
        int task;
        StandInService::Reply clipReply;
        bool refreshed;
    } cases[] = {
        { "refresh all, a clip record held back", Preset_Scanner::refreshAllPresets, clip, true },
        { "refresh all, no clip record", Preset_Scanner::refreshAllPresets, StandInService::Reply::close(), false },
        { "refresh all, a clip record that never comes", Preset_Scanner::refreshAllPresets, StandInService::Reply::stall(), false },
        { "refresh the current preset, a clip record held back", Preset_Scanner::refreshCurrentPreset, clip, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        StandInService service;
        service.setReply (endpoints::presetRecordPath,
                          StandInService::Reply::text (R"({"preset":{"name":"Pad","product_name":"Vexley","id":41,"tags":"fresh"}})"));
        service.setReply (endpoints::clipInfoPath, c.clipReply);
        service.setReply (endpoints::presetUploadPath, StandInService::Reply::text (R"({"preset":{"name":"Pad"}})"));
        setServiceBaseAddress (service.getBaseAddress());
        {
            const juce::ScopedLock sl (LibraryManager::getListLock());
            list().removeAllChildren (nullptr);
        }

        auto preset = presetWithState ("Pad", state);
        preset.setProperty ("preset_name", "Pad", nullptr).setProperty ("pack", "Deep Pads", nullptr);
        // The file claims 8.28 while the list entry added below says 1.0. Refresh-all goes by the
        // entry, which is below eight, so the preset is taken up despite the file's newer version.
        preset.setProperty ("product_version", "8.28", nullptr).setProperty ("tags", "stale", nullptr);
        juce::ValueTree asset ("asset");
        asset.setProperty ("id", 7, nullptr).setProperty ("title", "stale clip", nullptr);
        preset.appendChild (asset, nullptr);
        const auto file = plugin->getPluginPresetFolder().getChildFile ("Deep Pads/Pad.fx");
        ASSERT_TRUE (file.getParentDirectory().createDirectory() && file.replaceWithText (preset.toXmlString()));
        const auto written = presetFiles();
        // The entry gets a copy of the asset because a ValueTree node can have only one parent.
        // File and list both start with the stale tags and the stale clip, so a fresh value can
        // only have come from the service.
        addEntry ("Pad", 1.0).setProperty ("tags", "stale", nullptr).appendChild (asset.createCopy(), nullptr);

        plugin->loadPreset ("Pad");
        // The preset must be fully loaded before the task starts: refreshing the current preset
        // works on whatever the plug-in holds at that moment.
        ASSERT_TRUE (pumpUntil ([&] { return plugin->getCurrentPresetName() == "Pad" && plugin->isIdle(); }));

        if (c.clipReply.held)
        {
            runTaskHoldingTheReply (c.task, service, endpoints::clipInfoPath);
        }
        else
        {
            ASSERT_TRUE (runTask (c.task));
        }

        // Read at once: whatever came after the task has no part in what it did.
        const auto meta = plugin->getPresetMetaData().createCopy();
        // This task is judged by the metadata in memory, not by the file. The continue also passes
        // over the address reset at the loop's end, which TearDown does for this last case.
        if (c.task == Preset_Scanner::refreshCurrentPreset)
        {
            EXPECT_EQ (meta["tags"].toString(), "fresh");
            EXPECT_EQ (meta.getChildWithName ("asset")["title"].toString(), "fresh clip");
            continue;
        }

        const auto saved = juce::ValueTree::fromXml (file.loadFileAsString());
        const auto report = desktop.get().getChildFile ("broken clip list.txt").loadFileAsString();
        if (c.refreshed)
        {
            EXPECT_EQ (saved["tags"].toString(), "fresh") << "the preset's record";
            EXPECT_EQ (saved.getChildWithName ("asset")["title"].toString(), "fresh clip") << "the clip's record";
            EXPECT_EQ (report, ":preset: Pad\r\n");
        }
        else
        {
            EXPECT_TRUE (presetFiles() == written) << "nothing saved";
            EXPECT_EQ (report, ":preset: Pad\r\n:skipped: Pad (no clip record from the service)\r\n");
            ASSERT_TRUE (waitForTheQueuedCalls());
            EXPECT_TRUE (service.getRequests (endpoints::presetUploadPath).isEmpty()) << "nothing uploaded";
        }
        setServiceBaseAddress ({});
    }
}

TEST_F (PresetScannerTasks, LoadSyncReturnsEarlyWhenNothingStartsAndSettlesOverTwentyFiveQuietPolls)
{
    // Seen loading for its first polls, whatever the load's own speed; and counting the polls that find "Pad 2"
    // loaded, which only the scanner's waits make.
    struct SlowLoader : TestProcessor
    {
        // Built on the same test processor as the fixture's own, so its loads are real ones and
        // only the answer to isLoading is stretched.
        SlowLoader() : TestProcessor ("Vexley") {}
        bool isLoading() override
        {
            // fetch_sub returns the value before the subtraction. With 3 set, three calls see 3, 2
            // and 1 and report loading; the fourth sees 0 and gives the real answer. The count
            // keeps falling below zero, so a test has to set it, not add to it. It is atomic
            // because the worker and the message thread both poll.
            const bool loading = busyPolls.fetch_sub (1) > 0 || TestProcessor::isLoading();
            if (! loading && getCurrentPresetName() == "Pad 2")
                ++pollsAfterLastLoad;
            return loading;
        }
        std::atomic<int> busyPolls { 0 };
        std::atomic<int> pollsAfterLastLoad { 0 };
    };
    plugin.reset();
    auto loader = std::make_unique<SlowLoader>();
    loader->becomeTopLevel (false);
    ASSERT_TRUE (waitUntilIdle (*loader));
    addPresetFile (*loader, "Pad", state, "Deep Pads");
    addPresetFile (*loader, "Pad 2", state, "Deep Pads");

    // A download of the plug-in that is still running when the settling starts, and ends during it.
    StandInService service;
    service.setReply (endpoints::presetDownloadPath, StandInService::Reply::stall());

    Preset_Scanner scanner (*loader, Preset_Scanner::refreshAllPresets, pollMs);
    // Each flag starts as the opposite of what is expected, so a result the worker never wrote
    // fails the test.
    bool missing = true, loaded = false, loadedWhileDownloading = false;
    Preset_Scanner::LoadWait forMissing, forLoaded, forDownloading;
    juce::WaitableEvent done;
    // loadSync blocks its caller until the load is over, and the load needs the message thread.
    // Called from the test's own thread it would wait for work that thread could not do, hence the
    // worker.
    std::thread worker ([&] {
        missing = scanner.loadSync ("Nowhere"); // no file and no service: nothing starts
        forMissing = scanner.lastLoadWait;

        loader->busyPolls = 3;
        loaded = scanner.loadSync ("Pad");
        forLoaded = scanner.lastLoadWait;

        juce::MessageManager::callAsync ([&] {
            setServiceBaseAddress (service.getBaseAddress());
            loader->api.downloadPreset ("Elsewhere", loader->getName());
        }); // before the load below: the message thread takes posted calls in order
        loadedWhileDownloading = scanner.loadSync ("Pad 2");
        forDownloading = scanner.lastLoadWait;
        done.signal();
    });
    // Past the load of "Pad 2" (the start poll, or the wait for the load's end) the polls are the settling's: after
    // a few of them, all busy with the download, the download ends.
    EXPECT_TRUE (pumpUntil ([&] { return loader->pollsAfterLastLoad.load() >= 3 || done.wait (0); }));
    // Stopping the service ends the stalled download, and with it the busy polls, so the settling
    // can start counting quiet ones.
    service.stop();
    EXPECT_TRUE (pumpUntil ([&] { return done.wait (0); }));
    // The results are plain variables written by the worker; they are read only after the join,
    // which makes its writes visible here.
    worker.join();
    setServiceBaseAddress ({});

    EXPECT_FALSE (missing);
    EXPECT_FALSE (forMissing.started);
    // All the polls allowed for a load to start were used up before loadSync gave up.
    EXPECT_EQ (forMissing.startPolls, Preset_Scanner::startPolls);
    EXPECT_EQ (forMissing.quietPolls, 0) << "no settling after a load that never started";

    EXPECT_TRUE (loaded);
    EXPECT_TRUE (forLoaded.started);
    EXPECT_EQ (forLoaded.quietPolls, 25) << "quiet from the start of the settling";

    EXPECT_TRUE (loadedWhileDownloading);
    EXPECT_TRUE (forDownloading.started);
    // Both loads settle at the same count of 25: from zero that takes 25 quiet polls, while a busy
    // poll sets the count to one, leaving 24.
    EXPECT_EQ (forDownloading.quietPolls, 24) << "after a busy poll the count starts again at one";
}

TEST_F (PresetScannerTasks, DownloadAllSkipsUserPacksInAnyCase)
{
    StandInService service;
    ASSERT_TRUE (service.isRunning());
    service.setReply (endpoints::packListPath,
                      StandInService::Reply::text (R"({"packs":[{"name":"user","presets":["U1"]},{"name":"USER","presets":["U2"]},)"
                                                   R"({"name":"Deep Pads","presets":["D1","D2"]}]})"));
    setServiceBaseAddress (service.getBaseAddress());

    ASSERT_TRUE (runTask (Preset_Scanner::downloadAllPackPresets));

    juce::StringArray asked;
    // The name may arrive as a form field or inside the query string. The whole query is kept in
    // the second case, which is why the checks below search the joined text instead of comparing
    // names.
    for (const auto& r : service.getRequests (endpoints::presetDownloadPath))
        asked.add (r.field ("preset_name").isNotEmpty() ? r.field ("preset_name") : r.query);
    EXPECT_EQ (asked.size(), 2) << asked.joinIntoString (", ");
    EXPECT_TRUE (asked.joinIntoString (" ").contains ("D1"));
    EXPECT_TRUE (asked.joinIntoString (" ").contains ("D2"));
    EXPECT_FALSE (asked.joinIntoString (" ").contains ("U1"));
    EXPECT_FALSE (asked.joinIntoString (" ").contains ("U2"));
    EXPECT_EQ (service.getRequests (endpoints::packListPath)[0].field ("product"), "Vexley");
}

TEST_F (PresetScannerTasks, ExportingTwiceCopiesOnceAndTheArchiveHoldsUserFolderPaths)
{
    const auto source = addPresetFile (*plugin, "Warm", state, "Deep Pads");
    addEntry ("Warm", {}, "Deep Pads"); // the file's own version: the plug-in keeps the file it has
    plugin->loadPreset ("Warm");
    ASSERT_TRUE (pumpUntil ([&] { return plugin->getCurrentPresetName() == "Warm" && plugin->isIdle(); }));

    ASSERT_TRUE (runTask (Preset_Scanner::exportCurrent));
    // Below the pack's own export folder the path repeats the one in the user folder, so "Deep
    // Pads" appears twice: once as the export's folder, once as the preset's.
    const auto target = exportRoot().getChildFile ("Deep Pads/Presets/Vexley/Deep Pads/Warm.fx");
    juce::StringArray found;
    for (const auto& f : desktop.get().findChildFiles (juce::File::findFilesAndDirectories, true))
        found.add (f.getRelativePathFrom (desktop.get()));
    ASSERT_TRUE (target.existsAsFile()) << found.joinIntoString (" | ") << " / " << messages::getRecent().joinIntoString (" | ");
    const auto firstCopy = target.loadFileAsString();

    // The source is changed between the two runs, so a second copy would be visible in the
    // target's text.
    ASSERT_TRUE (source.replaceWithText (firstCopy + "<!-- changed -->"));
    ASSERT_TRUE (runTask (Preset_Scanner::exportCurrent));
    EXPECT_EQ (target.loadFileAsString(), firstCopy) << "an exported preset is left as it was";

    ASSERT_TRUE (runTask (Preset_Scanner::exportAllPacksTask));
    const auto archive = exportRoot().getChildFile ("Deep Pads.zip");
    ASSERT_TRUE (archive.existsAsFile());
    juce::ZipFile zip (archive);
    juce::StringArray names;
    for (int i = 0; i < zip.getNumEntries(); ++i)
        names.add (zip.getEntry (i)->filename);
    // Entry names start at "Presets", without the export's pack folder, so unpacking the archive
    // into a user folder puts the preset in its place.
    EXPECT_TRUE (names.contains ("Presets/Vexley/Deep Pads/Warm.fx")) << names.joinIntoString (", ");
    // The only listed preset shows 0.0, so the export counts what is done before it, where the
    // refresh counts the current entry as well.
    EXPECT_FALSE (messagesStartingWith ("EXPORT - Deep Pads : Warm 0.0%").isEmpty());
}

TEST_F (PresetScannerTasks, ClosingThePluginMidScanStopsAndJoinsTheScanner)
{
    // Settling over 25 polls of 5 ms takes at least about 125 ms a preset, some 2.5 seconds for
    // twenty, so the scan is still far from its end when the plug-in is closed.
    for (int i = 0; i < 20; ++i)
    {
        addPresetFile (*plugin, "Slow " + juce::String (i), state, "Deep Pads");
        addEntry ("Slow " + juce::String (i), 1.0);
    }

    ASSERT_NE (Preset_Scanner::launch (*plugin, Preset_Scanner::refreshAllPresets, pollMs), nullptr);
    // The space after the 1 matters: without it "Slow 10" to "Slow 19" would match too.
    ASSERT_TRUE (pumpUntil ([&] { return ! messagesStartingWith ("REFRESH - Slow 1 ").isEmpty(); }));
    EXPECT_TRUE (Preset_Scanner::isRunningFor (plugin.get()));

    plugin.reset(); // its destructor stops and joins the scanner
    // Checked without pumping first: the scanner has to be gone by the time the destructor
    // returns, not some messages later.
    EXPECT_EQ (Preset_Scanner::countRunning(), 0);
    pumpFor (100); // posted work for the gone plug-in does nothing
}
TEST_F (PresetScannerTasks, TheMenusStarterRunsTheRealScannerOncePerPlugin)
{
    for (int i = 0; i < 20; ++i)
    {
        addPresetFile (*plugin, "Slow " + juce::String (i), state, "Deep Pads");
        addEntry ("Slow " + juce::String (i), 1.0);
    }

    // What the main menu's scanner items call: the library's scanner, and never two on one plug-in.
    ASSERT_TRUE (scanner::startTask (*plugin, Preset_Scanner::refreshAllPresets));
    EXPECT_TRUE (Preset_Scanner::isRunningFor (plugin.get()));
    EXPECT_TRUE (scanner::isRunningFor (*plugin));
    // The refusal is tested while the first scanner is known to be running; the wait for its
    // progress below then shows that the refused start did not disturb it.
    EXPECT_FALSE (scanner::startTask (*plugin, Preset_Scanner::refreshAllPresets));
    ASSERT_TRUE (pumpUntil ([&] { return ! messagesStartingWith ("REFRESH - Slow 1 ").isEmpty(); }));

    plugin.reset();
    EXPECT_EQ (Preset_Scanner::countRunning(), 0);
}

TEST_F (PresetScannerConcurrency, RefreshingEveryPresetWhileThePluginPlaysAndItsPresetsAreRead)
{
    constexpr int numPresets = 6;
    for (int i = 0; i < numPresets; ++i)
    {
        addPresetFile (*plugin, "Old " + juce::String (i), state, "Deep Pads");
        addEntry ("Old " + juce::String (i), 1.0);
    }

    TestPlayHead head;
    BlockDriver driver (*plugin, &head, 44100.0, 256);
    driver.prepare();

    ASSERT_NE (Preset_Scanner::launch (*plugin, Preset_Scanner::refreshAllPresets, pollMs), nullptr);

    // The audio thread plays until the scanner is done (and at least a fixed number of blocks); the message
    // thread runs the scanner's loads and saves and reads the preset names meanwhile.
    std::atomic<bool> scanning { true };
    std::atomic<int> blocks { 0 };
    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        // Both conditions have to fail before the loop ends, so a quick scan still gets 100 blocks
        // of 256 samples, about 0.6 seconds of audio at 44.1 kHz.
        while (scanning.load() || blocks.load() < 100)
        {
            buffer.clear();
            buffer.setSample (0, 0, 0.5f);
            {
                // Hosts built on JUCE hold this lock around processBlock, so the test does too.
                // Its scope ends before the yield, which gives the message thread a chance to take
                // it between blocks.
                const juce::ScopedLock sl (plugin->getCallbackLock());
                plugin->processBlock (buffer, midi);
            }
            ++blocks;
            std::this_thread::yield();
        }
    });

    // The result is stored and asserted only after the join. A failed ASSERT here would leave the
    // test with the audio thread still joinable, and destroying such a std::thread ends the whole
    // program.
    const bool finished = pumpUntil ([&] {
        juce::ignoreUnused (plugin->getCurrentPresetName(), plugin->isDirty());
        return Preset_Scanner::countRunning() == 0;
    });
    scanning = false;
    audio.join();

    ASSERT_TRUE (finished);
    EXPECT_EQ (messagesStartingWith ("REFRESH - ").size(), numPresets);
    // Entries are handled in list order, so the last one added is the preset left loaded.
    EXPECT_EQ (plugin->getCurrentPresetName(), "Old " + juce::String (numPresets - 1));
    EXPECT_TRUE (waitUntilIdle (*plugin));
}
} // namespace vexley::test
