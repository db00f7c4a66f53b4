// The library's replies against the stand-in service on loopback: pack lists and pack records filed, a clip
// purchase marked owned, the table rules of pack records and clips, and downloaded packs installed once, off
// the message thread, with hostile or misnamed archives left alone.

#include "LibraryTestSupport.h"

#include "core/InternalPluginTestSupport.h"
#include "foundation/MessageSink.h"
#include "foundation/ZipInstaller.h"
#include "service/Endpoints.h"
#include "service/ServiceAddress.h"
#include "support/StandInService.h"

#include <atomic>
#include <fstream>
#include <map>
#include <thread>

#include <dirent.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vexley::test
{
namespace
{
/** The ids and names of this process's threads. */
std::map<pid_t, juce::String> threadsOfThisProcess()
{
    std::map<pid_t, juce::String> threads;
    // When the directory cannot be opened the map stays empty, which a caller sees as no threads
    // at all rather than as an error.
    if (DIR* tasks = opendir ("/proc/self/task"))
    {
        while (const dirent* task = readdir (tasks))
        {
            // Skips "." and ".."; the remaining entries are named by thread id, so atoi below
            // reads them whole.
            if (task->d_name[0] == '.')
                continue;
            // A thread may end between the listing and this open. The read then fails, the name
            // stays empty and the id is still entered, so callers must not rely on a name being
            // there.
            std::ifstream comm (std::string ("/proc/self/task/") + task->d_name + "/comm"); // reports no size
            std::string name;
            std::getline (comm, name);
            threads[(pid_t) std::atoi (task->d_name)] = name;
        }
        closedir (tasks);
    }
    return threads;
}

/** Holds one thread of this process still for a while, from a child process, as a debugger does (or a machine
    too busy to run it). `held` says whether it could. */
struct ThreadHeldStill
{
    // The constructor returns once the child has reported through the pipe whether the thread
    // stands still, so `held` is settled before the test goes on. A failed pipe or fork leaves
    // `held` false and no child to wait for.
    ThreadHeldStill (pid_t thread, int milliseconds)
    {
        int ready[2];
        if (pipe (ready) != 0)
            return;
        // Linux does not let a thread trace another of its own process, so the tracer has to be a
        // separate process.
        child = fork();
        if (child == 0)
        {
            // Only what is safe in the child of a process with threads.
            char ok = 0;
            // PTRACE_SEIZE attaches without stopping the thread; PTRACE_INTERRUPT is what stops
            // it. Either call may be refused, and `ok` then stays 0.
            if (ptrace (PTRACE_SEIZE, thread, nullptr, nullptr) == 0 && ptrace (PTRACE_INTERRUPT, thread, nullptr, nullptr) == 0)
            {
                int status = 0;
                // The stop happens some time after the request, so the thread counts as held only
                // when waitpid reports it. __WALL is needed because a thread made by clone is not
                // an ordinary child that signals with SIGCHLD.
                ok = waitpid (thread, &status, __WALL) == thread ? 1 : 0;
            }
            // The byte is sent before the sleep, and on failure too, so the parent learns the
            // outcome at once instead of after the whole hold.
            [[maybe_unused]] const auto written = write (ready[1], &ok, 1);
            usleep ((useconds_t) milliseconds * 1000);
            // _exit skips the exit handlers and stdio flushing copied from the parent, which would
            // otherwise run a second time here.
            _exit (0); // the thread goes on when its tracer ends
        }
        // With the parent's copy of the write end closed, a child that dies before writing makes
        // the read below return 0 instead of blocking for good.
        close (ready[1]);
        char ok = 0;
        // The order of the tests matters: after a failed fork `child` is -1, and the read is not
        // tried.
        held = child > 0 && read (ready[0], &ok, 1) == 1 && ok == 1;
        close (ready[0]);
    }

    ~ThreadHeldStill()
    {
        // Waits out the rest of the hold and collects the child, so no zombie stays behind.
        // Skipped when hasEnded has already collected it, as its process id could since belong to
        // another process.
        if (child > 0 && ! reaped)
            waitpid (child, nullptr, 0);
    }

    /** Whether the hold is over (its holder has gone), without waiting. */
    bool hasEnded()
    {
        // WNOHANG makes waitpid return 0 while the child still sleeps and its id once it has gone.
        // After that first success `reaped` stays true and the child is not waited for again.
        if (child > 0 && ! reaped)
            reaped = waitpid (child, nullptr, WNOHANG) == child;
        return reaped;
    }

    // Stays -1 when the pipe or the fork failed, and each wait checks for a value above 0 first:
    // waitpid with -1 would collect some other child of the process.
    pid_t child = -1;
    bool held = false;

private:
    bool reaped = false;
};

class LibraryReplies : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Files and messages outlive a single test in this process. The tests count messages and
        // look for files by name, so leftovers would change their results.
        clearUserFolder();
        messages::clearRecent();
        userData = juce::ValueTree ("userData");
        ASSERT_TRUE (service.isRunning());
        // The library asks for the pack list as soon as it is constructed, so the reply and the
        // base address must both be in place before a test creates one.
        service.setReply (endpoints::packListPath, StandInService::Reply::text (R"({"packs":[{"id":1,"name":"Deep Pads"},{"id":2,"name":"Bright"},{"id":3,"name":"Dark"}]})"));
        setServiceBaseAddress (service.getBaseAddress());
    }

    void TearDown() override
    {
        setServiceBaseAddress ({});
        clearUserFolder();
    }

    // Counts whole-text matches, so "Install Failed" does not count a message that goes on after
    // those words.
    static int messagesSaying (const juce::String& text)
    {
        int n = 0;
        for (const auto& m : messages::getRecent())
            n += m == text ? 1 : 0;
        return n;
    }

    /** A zip of text entries. */
    static juce::File writeZip (const juce::File& file, const juce::StringPairArray& entries)
    {
        juce::ZipFile::Builder builder;
        for (const auto& path : entries.getAllKeys())
        {
            const auto content = entries[path];
            // The stream must copy the text (the `true`): the builder reads its streams in
            // writeToStream, after `content` has gone out of scope at the end of each pass.
            builder.addEntry (new juce::MemoryInputStream (content.toRawUTF8(), content.getNumBytesAsUTF8(), true), 9, path,
                              juce::Time::getCurrentTime());
        }
        juce::MemoryOutputStream out;
        builder.writeToStream (out, nullptr);
        // The folder is made first because replaceWithData cannot create a file in a missing
        // directory.
        file.getParentDirectory().createDirectory();
        file.replaceWithData (out.getData(), out.getDataSize());
        return file;
    }

    /** Serves the archive's bytes and lets the library's client download it to target. */
    void download (LibraryManager& library, const juce::File& archive, const juce::File& target)
    {
        juce::MemoryBlock bytes;
        archive.loadFileAsData (bytes);
        // The served path comes from the target's file name alone, so pack.zip is served at
        // /files/pack.zip. Targets in different folders with the same name would share one reply,
        // and the later one would win.
        const auto path = "/files/" + target.getFileName();
        // The reply is set before the download is added, since the request may arrive at once.
        service.setReply (path, StandInService::Reply::data (bytes));
        library.api.addDownload (service.url (path), target);
    }

    // GoogleTest makes a new fixture object for each test, so requests and replies start empty. As
    // a member it also outlives the libraries that a test holds as locals.
    StandInService service;
};

/** The download task and the installer pool beside the message thread and a reader of the lists (run under
    ThreadSanitizer). */
class LibraryRepliesConcurrency : public LibraryReplies
{
};
} // namespace

TEST_F (LibraryReplies, APackListFilesThreePacksAlsoWhenHandledTwice)
{
    LibraryManager library;
    ASSERT_TRUE (service.waitForRequests (1, 10000));
    const auto asked = service.getRequests (endpoints::packListPath);
    ASSERT_EQ (asked.size(), 1);
    EXPECT_EQ (asked[0].field ("product"), "Vexley");

    // Looked up afresh on each call, because the product's node may not exist until the reply is
    // filed. Until then the lookup gives an invalid tree, which has no children, and the wait
    // simply goes on.
    const auto list = [&] { return library.packs.getChildWithName ("Vexley"); };
    ASSERT_TRUE (pumpUntil ([&] { return list().getNumChildren() == 3; }));

    library.api.sendChangeMessage(); // the stored reply is handled again
    // The change message is delivered later by the message loop. Without this time the count below
    // would still be 3 merely because nothing had been handled yet.
    pumpFor (100);
    EXPECT_EQ (list().getNumChildren(), 3);
    EXPECT_EQ (list().getChild (0).getProperty ("name").toString(), "Deep Pads");
    EXPECT_EQ (list().getChild (0).getType().toString(), "pack");
    ASSERT_TRUE (waitForLoadAndScan (library));
}

TEST_F (LibraryReplies, APackListNamingNoProductIsSkippedAndTheOlderRepliesStillFiled)
{
    service.setReply (endpoints::clipPackPath, StandInService::Reply::text (R"({"id":9,"name":"Kit"})"));
    LibraryManager library;
    ASSERT_TRUE (waitForLoadAndScan (library));
    const auto clipPacks = [&] { return library.packs.getChildWithName (LibraryManager::clipPackProduct); };
    // The pack is not known yet, so this lookup sends the request whose reply the next line waits
    // for.
    library.getPackMeta (LibraryManager::clipPackProduct, 9);
    ASSERT_TRUE (pumpUntil ([&] { return clipPacks().getNumChildren() == 1; }));

    // The stored clip-pack reply stays; a newer pack list for no product arrives on top of it, and every
    // stored reply is walked again.
    clipPacks().removeAllChildren (nullptr);
    library.api.send (endpoints::packList ({}, endpoints::PackListCaller::library));
    // Two requests: the one the library makes when it starts and the one sent just above.
    ASSERT_TRUE (pumpUntil ([&] { return service.getRequests (endpoints::packListPath).size() == 2; }));
    // The list was emptied and no clip pack has been asked for since, so the count can return to 1
    // only if the walk gets past the newer reply to the stored clip-pack one.
    EXPECT_TRUE (pumpUntil ([&] { return clipPacks().getNumChildren() == 1; }))
        << "a list without a product must not end the walk over the older replies";
    EXPECT_FALSE (library.packs.getChildWithName ("").isValid()) << "nothing is filed under an empty product";
}

TEST_F (LibraryReplies, APackRecordLandsUnderGlimmerboxAndIsAskedForOnce)
{
    service.setReply (endpoints::clipPackPath, StandInService::Reply::text (R"({"id":9,"name":"Kit"})"));
    LibraryManager library;
    ASSERT_TRUE (waitForLoadAndScan (library));

    // A lookup that finds nothing returns an invalid tree straight away and sends the request; the
    // caller has to look again later.
    EXPECT_FALSE (library.getPackMeta (LibraryManager::clipPackProduct, 9).isValid());
    // Each poll is itself a lookup that may miss. The single request expected below therefore
    // shows that a pack already asked for is not asked for again.
    ASSERT_TRUE (pumpUntil ([&] { return library.getPackMeta (LibraryManager::clipPackProduct, 9).isValid(); }));
    EXPECT_EQ (library.getPackMeta (LibraryManager::clipPackProduct, "Kit").getProperty ("id").toString(), "9");
    EXPECT_EQ (service.getRequests (endpoints::clipPackPath).size(), 1);
    EXPECT_EQ (service.getRequests (endpoints::clipPackPath)[0].field ("id"), "9");

    // A preset pack missing by name asks the preset-pack address with product and pack name.
    EXPECT_FALSE (library.getPackMeta ("Vexley", "Nowhere").isValid());
    ASSERT_TRUE (pumpUntil ([&] { return service.getRequests (endpoints::presetPackPath).size() == 1; }));
    // Compares the complete list of names in order, so an extra or a moved parameter fails as
    // well.
    EXPECT_EQ (service.getRequests (endpoints::presetPackPath)[0].fieldNames(), juce::StringArray ({ "product_name", "pack_name" }));
}

TEST_F (LibraryReplies, UpdatePackMetaMatchesByIdThenReplacesBySameName)
{
    LibraryManager library;
    ASSERT_TRUE (waitForLoadAndScan (library));

    // Leaves out the id when it is void and the name when it is empty, rather than storing blank
    // values, so the ignored records at the end truly lack the property.
    auto pack = [] (const juce::var& id, const juce::String& name, const juce::String& extra) {
        juce::ValueTree t ("response");
        if (! id.isVoid())
            t.setProperty ("id", id, nullptr);
        if (name.isNotEmpty())
            t.setProperty ("name", name, nullptr);
        t.setProperty ("extra", extra, nullptr);
        return t;
    };

    library.updatePackMeta ("Vexley", pack (1, "Pads", "a"));
    auto list = library.packs.getChildWithName ("Vexley");
    ASSERT_EQ (list.getNumChildren(), 1);
    // A marker that tells the two cases apart: it survives when the node's properties are updated
    // in place and is lost when the node itself is replaced.
    list.getChild (0).appendChild (juce::ValueTree ("presets"), nullptr);

    library.updatePackMeta ("Vexley", pack (1, "Pads Renamed", "b"));
    ASSERT_EQ (list.getNumChildren(), 1);
    EXPECT_EQ (list.getChild (0).getProperty ("extra").toString(), "b") << "same id: properties replaced";
    EXPECT_EQ (list.getChild (0).getNumChildren(), 1) << "same id: children stay";

    // Id 2 matches no record, but the name matches the one that id 1 was given in the step before.
    // The count stays at 1, the id becomes 2 and the marker child is gone.
    library.updatePackMeta ("Vexley", pack (2, "Pads Renamed", "c"));
    ASSERT_EQ (list.getNumChildren(), 1) << "a new id with an existing name replaces that node";
    EXPECT_EQ ((int) list.getChild (0).getProperty ("id"), 2);
    EXPECT_EQ (list.getChild (0).getNumChildren(), 0);

    library.updatePackMeta ("Vexley", pack ({}, "No Id", "d"));
    library.updatePackMeta ("Vexley", pack (3, {}, "e"));
    EXPECT_EQ (list.getNumChildren(), 1) << "records without id or name are ignored";
}

TEST_F (LibraryReplies, GetClipTwiceAsksOnceAndAPurchaseMarksAnUnknownClipOwned)
{
    service.setReply (endpoints::clipPurchasePath, StandInService::Reply::text (R"({"clip_id":31})"));
    LibraryManager library;
    ASSERT_TRUE (waitForLoadAndScan (library));

    const auto first = library.getClip (555);
    const auto second = library.getClip (555);
    // ValueTree equality compares the underlying node and not its contents, so this holds only if
    // the second call returned the very node the first one made.
    EXPECT_EQ (first, second);
    EXPECT_EQ (first.getType().toString(), "clip");
    ASSERT_TRUE (pumpUntil ([&] { return service.getRequests (endpoints::clipInfoPath).size() >= 1; }));
    // The wait above ends at the first request; this gives a second one time to show up before
    // they are counted.
    pumpFor (200);
    EXPECT_EQ (service.getRequests (endpoints::clipInfoPath).size(), 1);

    // The service answers with clip_id 31, an id this test has not asked for before, so filing the
    // reply has to create the clip as well as mark it owned.
    library.api.blockingCall (serviceURL (endpoints::clipPurchasePath).withParameter ("clip_id", "31"), 5000,
                              API_Adaptor::HttpMethod::get, true);
    ASSERT_TRUE (pumpUntil ([&] { return library.samples.getChildWithProperty ("id", 31).isValid(); }));
    const auto clip = library.samples.getChildWithProperty ("id", 31);
    EXPECT_EQ (clip.getType().toString(), "clip");
    EXPECT_EQ ((int) clip.getProperty ("owned"), 1);
}

TEST_F (LibraryReplies, ARealPackInstallsOnceAndItsPresetsReachThePluginList)
{
    // The library is taken from the shared data instead of being made here, so that the install
    // and the plug-in's preset list meet in the same library. Declared before the plug-in, this
    // pointer is released after it.
    juce::SharedResourcePointer<MySharedData> shared;
    auto& library = *shared->getLibrary();
    ASSERT_TRUE (waitForLoadAndScan (library));

    TestProcessor plugin ("Vexley");
    const auto list = plugin.bindPresetListForTests();

    juce::MemoryBlock state;
    plugin.getStateInformation (state);
    auto preset = presetWithState ("Warm Air", state);
    preset.setProperty ("preset_name", "Warm Air", nullptr);
    juce::StringPairArray entries;
    entries.set ("Presets/Vexley/Deep Pads/Warm Air.fx", preset.toXmlString());
    // Built outside the download folder, so that the archive reaches that folder through the
    // download alone.
    const auto archive = writeZip (appDir.getChildFile ("made/pack.zip"), entries);

    const auto target = downloadDirectory.getChildFile ("pack.zip");
    download (library, archive, target);

    ASSERT_TRUE (pumpUntil ([&] { return messagesSaying ("New Presets Installed") == 1; }));
    EXPECT_TRUE (presetDir.getChildFile ("Vexley/Deep Pads/Warm Air.fx").existsAsFile());
    EXPECT_FALSE (target.exists()) << "the archive goes after a complete install";
    ASSERT_TRUE (pumpUntil ([&] {
        // The preset list is read under the list lock, as installs run off the message thread and
        // may change the lists meanwhile.
        const juce::ScopedLock sl (LibraryManager::getListLock());
        return list.getChildWithProperty ("name", "Warm Air").isValid();
    }))
        << "the plug-in's list hears of the install";

    // The finished download is still among the client's results and is announced again here; the
    // message count must stay at 1.
    library.api.sendChangeMessage();
    pumpFor (300);
    EXPECT_EQ (messagesSaying ("New Presets Installed"), 1);
    EXPECT_EQ (library.getPendingInstallCount(), 0);
}

TEST_F (LibraryReplies, AnArchiveSomeoneElsePutWhereAFailedDownloadWasToLandIsNotInstalled)
{
    LibraryManager library;
    ASSERT_TRUE (waitForLoadAndScan (library));

    juce::StringPairArray entries;
    entries.set ("Presets/Vexley/Core/Other.fx", "<Preset name=\"Other\"/>");
    const auto others = writeZip (appDir.getChildFile ("made/other.zip"), entries);
    juce::MemoryBlock othersBytes;
    ASSERT_TRUE (others.loadFileAsData (othersBytes));

    auto stalled = StandInService::Reply::data (othersBytes);
    stalled.behaviour = StandInService::Behaviour::stallMidBody;
    // Sixteen bytes are fewer than the 30 of a zip entry's fixed header, so nothing the download
    // wrote itself could pass for an archive.
    stalled.bytesBeforeStall = 16;
    service.setReply ("/files/pack.zip", stalled);
    const auto target = downloadDirectory.getChildFile ("pack.zip");
    ASSERT_TRUE (target.getParentDirectory().createDirectory());
    library.api.addDownload (service.url ("/files/pack.zip"), target);

    ASSERT_TRUE (pumpUntil ([&] { return service.getRequests ("/files/pack.zip").size() == 1; }));
    // The order is the point of the test: the request is in and stalled, a complete and valid
    // archive is put at the target, and then the service stops so that the download fails. A check
    // for the file's existence alone would install it.
    ASSERT_TRUE (others.copyFileTo (target));
    service.stop();
    ASSERT_TRUE (pumpUntil ([&] { return ! library.api.isDownloading (juce::File()); }));
    // Gives the message loop another turn, so that the checks for nothing having happened do not
    // run ahead of the news that the download ended.
    pumpFor (0);

    EXPECT_TRUE (target.existsAsFile()) << "left where it was";
    EXPECT_FALSE (presetDir.getChildFile ("Vexley/Core/Other.fx").exists());
    EXPECT_EQ (library.getPendingInstallCount(), 0);
    EXPECT_EQ (messagesSaying ("New Presets Installed") + messagesSaying ("Install Failed"), 0);
}

// A thread of ours is asked to end and waited for, never stopped by force after a time limit: one cancelled
// where it stands runs on into its deleted owner when it is let go.
TEST_F (LibraryReplies, AnInstallerThreadHeldStillWhenTheLibraryGoesIsWaitedForNotKilled)
{
    auto library = std::make_unique<LibraryManager>();
    ASSERT_TRUE (waitForLoadAndScan (*library));

    // Taken before the first install, so that the installer's thread can be told by its new id.
    // The name alone could also fit a thread left from an earlier test.
    const auto before = threadsOfThisProcess();
    juce::StringPairArray entries;
    entries.set ("Presets/Vexley/Held/Held.fx", "<Preset/>");
    ASSERT_TRUE (library->installDownloadedArchive (writeZip (downloadDirectory.getChildFile ("held.zip"), entries)));
    // No install is pending any more but the thread lives on idle, so the test holds a waiting
    // installer and not one in the middle of a file.
    ASSERT_TRUE (pumpUntil ([&] { return library->getPendingInstallCount() == 0; }));

    pid_t installer = 0;
    // Linux cuts thread names to 15 characters. "Pack Installer" has 14 and so can be compared
    // whole; a longer name would never match here.
    for (const auto& [id, name] : threadsOfThisProcess())
        if (before.count (id) == 0 && name == "Pack Installer")
            installer = id;
    ASSERT_NE (installer, 0) << "the installer's thread";

    // Held far past any limit a forced stop would use, while its owner goes.
    ThreadHeldStill hold (installer, 2000);
    // Commonly refused where the kernel lets a process trace just its own descendants, since here
    // the child traces its parent. That says nothing about the library, hence a skip and not a
    // failure.
    if (! hold.held)
        GTEST_SKIP() << "this machine does not let a process hold a thread of its parent's (ptrace)";
    library.reset();
    // The thread moves again only once its holder has gone: an end that waited for it came after that.
    EXPECT_TRUE (hold.hasEnded()) << "the library's end did not wait for its held installer";
    // Polled, because the kernel may list a thread for a moment after it has been waited for.
    EXPECT_TRUE (pumpUntil ([&] { return threadsOfThisProcess().count (installer) == 0; })) << "the installer's thread is gone";
    EXPECT_TRUE (presetDir.getChildFile ("Vexley/Held/Held.fx").existsAsFile());
}

// Asked to stop (as at the process's exit, or when the library goes), the installer cuts the install under way
// short between entries and leaves it, and the one queued behind it, for the next start: the user is told so
// once for each as the plug-in's end in the process leaves them waiting, never that it failed, and the next
// start's pass over the user folder installs them whole.
TEST_F (LibraryReplies, AnInstallCutShortByAStopRequestIsToldPausedOnceAndResumesAtTheNextStart)
{
    auto library = std::make_unique<LibraryManager>();
    ASSERT_TRUE (waitForLoadAndScan (*library));

    juce::StringPairArray three, one;
    for (int i = 0; i < 3; ++i)
        three.set ("Presets/Vexley/Paused/P" + juce::String (i) + ".fx", "<Preset/>");
    one.set ("Presets/Vexley/Queued/Q.fx", "<Preset/>");
    const auto first = writeZip (downloadDirectory.getChildFile ("first.zip"), three);
    const auto second = writeZip (downloadDirectory.getChildFile ("second.zip"), one);

    // The first entry waits until the installer is asked to stop.
    std::atomic<bool> held { false };
    // Runs on the installer's thread before an entry is written. exchange returns the old value,
    // so the first call alone waits and later calls pass straight through; the same flag tells the
    // test that the install is under way. The deadline keeps a missing stop request from hanging
    // the run.
    setContentEntryHook ([&held] (const juce::File&) {
        if (held.exchange (true))
            return;
        const auto deadline = juce::Time::getMillisecondCounterHiRes() + deadlockTimeoutMs;
        while (! juce::Thread::currentThreadShouldExit() && juce::Time::getMillisecondCounterHiRes() < deadline)
            juce::Thread::sleep (1);
    });
    ASSERT_TRUE (library->installDownloadedArchive (first));
    ASSERT_TRUE (library->installDownloadedArchive (second));
    // The library must not go before the first entry is reached, or the first archive would be
    // merely queued, like the second, and no install would be cut short.
    ASSERT_TRUE (pumpUntil ([&] { return held.load(); }));

    library.reset();
    // The hook refers to the local `held`, so it is removed before that goes out of scope.
    setContentEntryHook ({});
    // Whatever the installer posted has run before the messages are counted.
    std::atomic<bool> sentinel { false };
    // The message queue runs in order, so once this callback has run, whatever was posted earlier
    // has run too.
    juce::MessageManager::callAsync ([&sentinel] { sentinel = true; });
    ASSERT_TRUE (pumpUntil ([&] { return sentinel.load(); }));
    tellHeldPausedInstalls(); // the plug-in's end in this process

    const auto told = messages::getRecent();
    EXPECT_EQ (messagesSaying ("Install Paused: \"first.zip\" resumes at the next start."), 1) << told.joinIntoString ("\n");
    EXPECT_EQ (messagesSaying ("Install Paused: \"second.zip\" resumes at the next start."), 1) << told.joinIntoString ("\n");
    for (const auto& m : told)
        EXPECT_FALSE (m.startsWith ("Install Failed") || m == "New Presets Installed") << m;
    // Checks the last of the three entries, because the first was already in progress when the
    // stop came and may have been written.
    EXPECT_FALSE (presetDir.getChildFile ("Vexley/Paused/P2.fx").exists()) << "cut short";
    // Neither archive keeps its own name, yet the pass below returns a result for both: they are
    // waiting under the user folder in another form.
    EXPECT_FALSE (first.exists());
    EXPECT_FALSE (second.exists());

    // The next start.
    const auto results = installWaitingArchives (appDir);
    ASSERT_EQ (results.size(), 2);
    for (const auto& result : results)
        EXPECT_TRUE (result.succeeded) << result.archive.getFullPathName() << ": " << result.error;
    // P0 is included on purpose: files left by the interrupted run must not keep the repeated
    // install from completing.
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE (presetDir.getChildFile ("Vexley/Paused/P" + juce::String (i) + ".fx").existsAsFile()) << i;
    EXPECT_TRUE (presetDir.getChildFile ("Vexley/Queued/Q.fx").existsAsFile());
}

TEST_F (LibraryReplies, AnUpperCaseZipIsLeftAlone)
{
    LibraryManager library;
    ASSERT_TRUE (waitForLoadAndScan (library));

    juce::StringPairArray entries;
    entries.set ("Presets/Vexley/Core/Upper.fx", "<Preset/>");
    const auto archive = writeZip (appDir.getChildFile ("made/upper.zip"), entries);
    const auto target = downloadDirectory.getChildFile ("pack.ZIP");
    download (library, archive, target);

    ASSERT_TRUE (pumpUntil ([&] { return target.existsAsFile(); }));
    // Gives a mistaken install time to start and report, as the checks below look for things that
    // must not have happened.
    pumpFor (300);
    EXPECT_TRUE (target.existsAsFile());
    EXPECT_FALSE (presetDir.getChildFile ("Vexley/Core/Upper.fx").exists());
    EXPECT_EQ (messagesSaying ("New Presets Installed") + messagesSaying ("Install Failed"), 0);
}

TEST_F (LibraryReplies, HostileArchivesInstallNothing)
{
    LibraryManager library;
    ASSERT_TRUE (waitForLoadAndScan (library));

    const auto settingsFile = settingsDir.getChildFile ("user");
    ASSERT_TRUE (settingsDir.createDirectory());
    // Known contents that two of the archives aim at, one by writing to Settings/user and one
    // through a symbolic link. Any change to them shows below.
    ASSERT_TRUE (settingsFile.replaceWithText ("user file"));

    const auto linkSource = appDir.getChildFile ("made/link");
    ASSERT_TRUE (linkSource.getParentDirectory().createDirectory());
    // The link is made at `linkSource` and points to the settings file, not the other way round.
    ASSERT_TRUE (settingsFile.createSymbolicLink (linkSource, true));

    struct Case
    {
        const char* name;
        juce::StringPairArray entries;
    };
    auto pairs = [] (std::initializer_list<std::pair<const char*, const char*>> list) {
        juce::StringPairArray p;
        for (const auto& [k, v] : list)
            p.set (k, v);
        return p;
    };
    // Each archive begins with a harmless entry. If names were checked one at a time during
    // unpacking, ok.fx would already be on disk when the bad entry was met; its absence shows that
    // the whole list is checked first.
    const Case cases[] {
        { "traversal", pairs ({ { "Presets/Vexley/ok.fx", "x" }, { "Presets/../../escape.fx", "x" } }) },
        { "absolute", pairs ({ { "Presets/Vexley/ok.fx", "x" }, { "/tmp/absolute.fx", "x" } }) },
        { "settings", pairs ({ { "Presets/Vexley/ok.fx", "x" }, { "Settings/user", "overwritten" } }) },
    };

    int expectedFailures = 0;
    for (const auto& c : cases)
    {
        const auto archive = writeZip (downloadDirectory.getChildFile (juce::String (c.name) + ".zip"), c.entries);
        // True means that the archive was accepted for installing, not that it installed; the
        // failure arrives later as a message.
        ASSERT_TRUE (library.installDownloadedArchive (archive)) << c.name;
        ++expectedFailures;
    }

    // A damaged archive, and one holding a symbolic link.
    const auto damaged = downloadDirectory.getChildFile ("damaged.zip");
    // Starts with the signature of a zip entry but has no central directory, so a look at the
    // first bytes would take it for an archive.
    ASSERT_TRUE (damaged.replaceWithText ("PK\x03\x04 this is not really a zip"));
    ASSERT_TRUE (library.installDownloadedArchive (damaged));
    ++expectedFailures;

    {
        // The block closes the output stream, so the archive is complete on disk before the
        // installer opens it.
        juce::ZipFile::Builder builder;
        // JUCE's builder stores a symbolic link as a link and does not read the file it points to,
        // which gives the archive a real link entry.
        builder.addFile (linkSource, 0, "Presets/Vexley/link.fx");
        juce::FileOutputStream out (downloadDirectory.getChildFile ("symlink.zip"));
        ASSERT_TRUE (builder.writeToStream (out, nullptr));
    }
    ASSERT_TRUE (library.installDownloadedArchive (downloadDirectory.getChildFile ("symlink.zip")));
    ++expectedFailures;

    // Five in all: three from the table, the damaged archive and the one with the link.
    ASSERT_TRUE (pumpUntil ([&] { return messagesSaying ("Install Failed") == expectedFailures; }));
    EXPECT_EQ (settingsFile.loadFileAsString(), "user file");
    EXPECT_FALSE (presetDir.getChildFile ("Vexley/ok.fx").exists()) << "a hostile archive writes nothing at all";
    EXPECT_FALSE (presetDir.getChildFile ("Vexley/link.fx").exists());
    EXPECT_TRUE (downloadDirectory.getChildFile ("traversal.zip.failed").existsAsFile()) << "kept aside, never retried";
    EXPECT_FALSE (downloadDirectory.getChildFile ("traversal.zip").exists());
}

TEST_F (LibraryReplies, OversizeArchivesAreRefusedBeforeAnythingIsWritten)
{
    const auto folder = appDir.getChildFile ("made");
    juce::StringPairArray entries;
    // 4000 equal letters compress to a few dozen bytes, so the archive is smaller than the
    // 1000-byte limit below while its contents are four times over it. The limit has to be held
    // against the unpacked size.
    entries.set ("Presets/Vexley/a.fx", juce::String::repeatedString ("a", 4000));
    entries.set ("Presets/Vexley/b.fx", "b");
    const auto archive = writeZip (folder.getChildFile ("big.zip"), entries);

    struct Case
    {
        const char* what;
        ContentArchiveLimits limits;
    };
    ContentArchiveLimits bytes, count, space;
    bytes.maxBytes = 1000;
    count.maxEntries = 1;
    // Far more than any disk has free, while half the maximum leaves room to add the archive's own
    // size without overflowing.
    space.spareBytes = std::numeric_limits<juce::int64>::max() / 2;
    for (const auto& c : { Case { "bytes", bytes }, Case { "entries", count }, Case { "disk space", space } })
    {
        const auto result = unpackContentArchive (archive, appDir, c.limits);
        EXPECT_FALSE (result.succeeded) << c.what;
        EXPECT_EQ (result.filesWritten, 0) << c.what;
        // b.fx is the second entry and holds a single byte, so it would fit by itself; that it is
        // missing shows the archive is refused as a whole.
        EXPECT_FALSE (presetDir.getChildFile ("Vexley/b.fx").exists()) << c.what;
    }

    // The same archive installs with the default limits, so each refusal above comes from the one
    // limit that was changed.
    EXPECT_TRUE (unpackContentArchive (archive, appDir).succeeded) << "within the default bounds";
}

TEST_F (LibraryRepliesConcurrency, PacksDownloadAndInstallWhileTheListsAreRead)
{
    juce::SharedResourcePointer<MySharedData> shared;
    auto& library = *shared->getLibrary();
    ASSERT_TRUE (waitForLoadAndScan (library));

    TestProcessor plugin ("Vexley");
    const auto list = plugin.bindPresetListForTests();
    juce::MemoryBlock state;
    plugin.getStateInformation (state);

    constexpr int numPacks = 3;
    for (int i = 0; i < numPacks; ++i)
    {
        // Pack, preset and archive all carry the number, so the downloads have separate addresses
        // and targets and no install overwrites another's file.
        const auto name = "Air " + juce::String (i);
        auto preset = presetWithState (name, state);
        preset.setProperty ("preset_name", name, nullptr);
        juce::StringPairArray entries;
        entries.set ("Presets/Vexley/Pack " + juce::String (i) + "/" + name + ".fx", preset.toXmlString());
        const auto archive = writeZip (appDir.getChildFile ("made/pack" + juce::String (i) + ".zip"), entries);
        download (library, archive, downloadDirectory.getChildFile ("pack" + juce::String (i) + ".zip"));
    }

    // A search thread reads the lists as the browser does, until the installs are over.
    std::atomic<bool> installing { true };
    std::atomic<int> reads { 0 };
    std::thread reader ([&] {
        // At least ten valid snapshots are read even if the installs finish before this thread
        // gets going, so the test cannot pass without any reading.
        while (installing.load() || reads.load() < 10)
        {
            reads += library.snapshotOf ("Presets").isValid() ? 1 : 0;
            {
                // The lock covers just the direct look at the live list. snapshotOf is called
                // outside it, as a caller of the library would.
                const juce::ScopedLock sl (LibraryManager::getListLock());
                juce::ignoreUnused (list.getNumChildren());
            }
            std::this_thread::yield();
        }
    });

    // The result is kept and asserted after the join. An ASSERT returning from here would destroy
    // a running std::thread, which ends the whole program.
    const bool installed = pumpUntil ([&] { return messagesSaying ("New Presets Installed") == numPacks; });
    installing = false;
    reader.join();

    ASSERT_TRUE (installed) << messages::getRecent().joinIntoString ("\n");
    for (int i = 0; i < numPacks; ++i)
        EXPECT_TRUE (presetDir.getChildFile ("Vexley/Pack " + juce::String (i) + "/Air " + juce::String (i) + ".fx").existsAsFile());
    // The message and the list entry may come at different times, so the list is polled until all
    // three names are in it at once, with the lock taken anew for each look.
    EXPECT_TRUE (pumpUntil ([&] {
        const juce::ScopedLock sl (LibraryManager::getListLock());
        for (int i = 0; i < numPacks; ++i)
            if (! list.getChildWithProperty ("name", "Air " + juce::String (i)).isValid())
                return false;
        return true;
    })) << "the plug-in's list hears of every install";
    EXPECT_EQ (library.getPendingInstallCount(), 0);
}
} // namespace vexley::test
