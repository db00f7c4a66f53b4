// The shared object over a user folder that an attacker (or an accident) prepared: pipes where its files
// belong, a legacy settings file that holds no settings, archives aimed at the user's own presets,
// leftovers of interrupted saves, an archive that takes long to install, and disks that are full or
// read-only when it saves.

#include "foundation/MessageSink.h"
#include "foundation/Shared.h"
#include "foundation/ValueTreeReader.h"
#include "foundation/ZipInstaller.h"
#include "foundation/globals.h"

#include "support/NativeFiles.h"
#include "support/SmallVolume.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using vexley::MySharedData;
using SharedData = juce::SharedResourcePointer<MySharedData>;

namespace vexley::test
{
namespace
{
bool makeFifo (const juce::File& file)
{
    return file.getParentDirectory().createDirectory() && ::mkfifo (file.getFullPathName().toRawUTF8(), 0600) == 0;
}

/** After a deadlock-long wait, keeps opening the pipe for writing so that a reader stuck on it gets its end
    of file: the test then fails instead of hanging. */
class PipeWatchdog
{
public:
    explicit PipeWatchdog (const juce::File& pipe)
        : thread ([this, path = pipe.getFullPathName().toStdString()] {
              std::unique_lock<std::mutex> lock (mutex);
              if (woken.wait_for (lock, std::chrono::seconds (60), [this] { return stopped; }))
                  return;
              while (! woken.wait_for (lock, std::chrono::milliseconds (100), [this] { return stopped; }))
                  if (const int fd = ::open (path.c_str(), O_WRONLY | O_NONBLOCK); fd >= 0)
                  {
                      fired = true;
                      ::close (fd);
                  }
          })
    {
    }

    ~PipeWatchdog() { stop(); }

    /** Whether a reader had to be released. */
    bool stop()
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            stopped = true;
        }
        woken.notify_all();
        if (thread.joinable())
            thread.join();
        return fired;
    }

private:
    std::mutex mutex;
    std::condition_variable woken;
    bool stopped = false;
    std::atomic<bool> fired { false };
    std::thread thread;
};

const juce::String validSettings (const juce::String& key)
{
    return "<?xml version=\"1.0\"?><PROPERTIES><VALUE name=\"" + key + "\" val=\"yes\"/></PROPERTIES>";
}

bool writeZip (const juce::File& file, const juce::StringPairArray& entries)
{
    juce::ZipFile::Builder builder;
    for (const auto& name : entries.getAllKeys())
    {
        const auto text = entries[name];
        builder.addEntry (new juce::MemoryInputStream (text.toRawUTF8(), text.getNumBytesAsUTF8(), true), 9, name, juce::Time::getCurrentTime());
    }
    file.deleteFile();
    juce::FileOutputStream out (file);
    return out.openedOk() && builder.writeToStream (out, nullptr);
}

/** Starts the shared object and waits (dispatching) until its start-up install has ended. */
bool waitForStartUpInstall (SharedData& shared)
{
    return pumpUntil ([&] { return shared->areWaitingArchivesInstalled(); });
}

class HostileUserFolders : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (appDir.isAChildOf (juce::File (juce::String (std::getenv ("HOME"))))) << appDir.getFullPathName();
        appDir.deleteRecursively();
        messages::clearRecent();
    }

    void TearDown() override
    {
        setContentEntryHook ({});
        appDir.deleteRecursively();
    }
};
} // namespace

TEST_F (HostileUserFolders, PipesWhereItsFilesBelongAreSetAsideAndTheStartFinishes)
{
    struct Case
    {
        const char* what;
        juce::File pipe;
        bool setAside; // moved to "<name>.unreadable"; otherwise left untouched
    };
    const Case cases[] {
        { "user file", settingsDir.getChildFile ("user"), true },
        { "shared settings", settingsDir.getChildFile ("Vexley.settings"), true },
        { "legacy settings", appDir.getChildFile ("Vexley."), true },
        { "waiting archive", appDir.getChildFile ("pack.zip"), false },
    };

    for (const auto& c : cases)
    {
        appDir.deleteRecursively();
        ASSERT_TRUE (makeFifo (c.pipe)) << c.what;

        PipeWatchdog watchdog (c.pipe);
        {
            SharedData shared;
            EXPECT_TRUE (waitForStartUpInstall (shared)) << c.what;
            EXPECT_EQ (shared->getEmail(), signedOutEmail) << c.what;
        }
        EXPECT_FALSE (watchdog.stop()) << c.what << ": the start waited on the pipe";

        if (c.setAside)
        {
            EXPECT_FALSE (isFifo (c.pipe.getFullPathName().toStdString())) << c.what;
            EXPECT_TRUE (isFifo ((c.pipe.getFullPathName() + ".unreadable").toStdString())) << c.what;
        }
        else
        {
            EXPECT_TRUE (isFifo (c.pipe.getFullPathName().toStdString())) << c.what;
            EXPECT_FALSE (c.pipe.getSiblingFile (c.pipe.getFileName() + ".failed").exists()) << c.what;
        }
    }
}

TEST_F (HostileUserFolders, ALegacySettingsFileNeverReplacesReadableSettings)
{
    const auto legacy = appDir.getChildFile ("Vexley.");
    const auto current = MySharedData::getSettingsFile();
    const auto currentAside = current.getSiblingFile ("Vexley.settings.unreadable");
    const auto legacyAside = legacy.getSiblingFile ("Vexley..unreadable");

    struct Case
    {
        const char* what;
        const char* legacyText;  // nullptr: no legacy file
        const char* currentText; // nullptr: no current file
        const char* keyAfterwards;
        bool legacyMovedIn, legacySetAside, currentSetAside;
    };
    const juce::String legacyValid = validSettings ("legacy"), currentValid = validSettings ("current");
    const Case cases[] {
        { "one-byte legacy over valid settings", "x", currentValid.toRawUTF8(), "current", false, true, false },
        { "valid legacy beside valid settings", legacyValid.toRawUTF8(), currentValid.toRawUTF8(), "current", false, false, false },
        { "empty legacy", "", currentValid.toRawUTF8(), "current", false, false, false },
        { "valid legacy, no settings yet", legacyValid.toRawUTF8(), nullptr, "legacy", true, false, false },
        { "valid legacy over damaged settings", legacyValid.toRawUTF8(), "\x01 noise", "legacy", true, false, true },
    };

    for (const auto& c : cases)
    {
        appDir.deleteRecursively();
        ASSERT_TRUE (settingsDir.createDirectory());
        if (c.legacyText != nullptr)
        {
            ASSERT_TRUE (legacy.replaceWithText (c.legacyText)) << c.what;
        }
        if (c.currentText != nullptr)
        {
            ASSERT_TRUE (current.replaceWithText (c.currentText)) << c.what;
        }

        SharedData shared;
        EXPECT_TRUE (shared->propertiesFile->containsKey (c.keyAfterwards)) << c.what;
        EXPECT_EQ (legacy.exists(), ! c.legacyMovedIn && ! c.legacySetAside) << c.what;
        EXPECT_EQ (legacyAside.existsAsFile(), c.legacySetAside) << c.what;
        EXPECT_EQ (currentAside.existsAsFile(), c.currentSetAside) << c.what;
        if (c.currentText != nullptr && ! c.currentSetAside && ! c.legacyMovedIn)
        {
            EXPECT_EQ (current.loadFileAsString(), c.currentText) << c.what;
        }
    }
}

TEST_F (HostileUserFolders, ArchivesNeverReplaceTheUsersOwnPresets)
{
    const auto presets = appDir.getChildFile ("Presets");
    ASSERT_TRUE (presets.getChildFile ("Vexley/User").createDirectory() && presets.getChildFile ("Vexley/Core").createDirectory());
    ASSERT_TRUE (presets.getChildFile ("Vexley/User/Mine.fx").replaceWithText ("mine"));
    ASSERT_TRUE (presets.getChildFile ("Vexley/Core/Old.fx").replaceWithText ("old"));

    struct Case
    {
        const char* entry;
        const char* afterwards; // what the file holds after the install
        bool kept;              // left out of the install, listed as kept
    };
    const Case cases[] {
        { "Presets/Vexley/User/Mine.fx", "mine", true },    // the user's own file
        { "Presets/Vexley/Core/Mine.fx", nullptr, true },   // would hide the user's preset of that name
        { "Presets/Vexley/User/New.fx", "archive", false }, // a new file in the pack is no loss
        { "Presets/Vexley/Core/Old.fx", "archive", false }, // content replaces content
        { "Presets/Other/Core/Mine.fx", "archive", false }, // another plug-in's pack has no such user preset
    };

    juce::StringPairArray entries;
    for (const auto& c : cases)
        entries.set (c.entry, "archive");

    const auto archive = appDir.getChildFile ("pack.zip");
    ASSERT_TRUE (writeZip (archive, entries));

    const auto result = installContentArchive (archive, appDir);
    EXPECT_TRUE (result.succeeded) << result.error;
    EXPECT_FALSE (archive.exists());

    for (const auto& c : cases)
    {
        const auto file = appDir.getChildFile (c.entry);
        EXPECT_EQ (result.keptEntries.contains (c.entry), c.kept) << c.entry;
        if (c.afterwards == nullptr)
            EXPECT_FALSE (file.exists()) << c.entry;
        else
            EXPECT_EQ (file.loadFileAsString(), c.afterwards) << c.entry;
    }
}

TEST_F (HostileUserFolders, TemporaryFilesOfInterruptedWritesGoAtTheNextStartWhereverTheyWere)
{
    // Each kind of folder a save, a download or an archive's install writes into, at any depth.
    const auto outside = juce::File (juce::String (std::getenv ("HOME"))).getChildFile ("elsewhere");
    struct Case
    {
        juce::File file;
        bool goes;
    };
    const Case cases[] {
        { settingsDir.getChildFile (".user.1f2e3d4c5b6a7988.tmp"), true },
        { mapsDir.getChildFile (".Vexley.abc.tmp"), true },
        { libraryDir.getChildFile (".Samples.0.tmp"), true },
        { appDir.getChildFile (".plugins_nonNative.xml.ff.tmp"), true },
        { presetDir.getChildFile ("Vexley/User/.Mine.fx.0a1b.tmp"), true },
        { presetDir.getChildFile ("Vexley/.Loose.fx.1.tmp"), true },
        { presetDir.getChildFile ("Vexley/Pack/.A.fx.7e57.tmp"), true },
        { presetDir.getChildFile ("Vexley/Pack/Drums/Deeper/.B.fx.2c.tmp"), true },
        { sampleBanksDir.getChildFile ("Bank/Kicks/.k.wav.3d.tmp"), true },
        { downloadDirectory.getChildFile (".pack.zip.4e.tmp"), true },
        { mediaDirectory.getChildFile (".cover.png.5f.tmp"), true },
        { updateDir.getChildFile ("Vexley/.Vexley.zip.60.tmp"), true },
        { settingsDir.getChildFile (".user.not-hex.tmp"), false }, // not a name the saves make
        { settingsDir.getChildFile ("notes.tmp"), false },
        { sampleBanksDir.getChildFile ("Bank/kick.wav"), false },
        { presetDir.getChildFile ("Vexley/User/Mine.fx"), false },
        { settingsDir.getChildFile (".user.beef.tmp"), false },                 // locked below: a save writing it right now
        { presetDir.getChildFile ("Vexley/Pack/Drums/.C.fx.cafe.tmp"), false }, // locked too
        { outside.getChildFile (".theirs.txt.77.tmp"), false },                 // reached through a link only
    };

    for (const auto& c : cases)
        ASSERT_TRUE (c.file.getParentDirectory().createDirectory() && c.file.replaceWithText ("half"));

    // A link below the user folder leads out of it: what it leads to is not ours to clean.
    ASSERT_EQ (::symlink (outside.getFullPathName().toRawUTF8(), sampleBanksDir.getChildFile ("Linked").getFullPathName().toRawUTF8()), 0);

    // Other processes' writes hold their temporary files locked while they write.
    std::vector<int> writing;
    for (const auto& c : cases)
        if (c.file.getFileName().contains ("beef") || c.file.getFileName().contains ("cafe"))
        {
            writing.push_back (::open (c.file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC));
            ASSERT_GE (writing.back(), 0);
            ASSERT_EQ (::flock (writing.back(), LOCK_EX), 0);
        }

    {
        SharedData shared;
        ASSERT_TRUE (waitForStartUpInstall (shared));
        for (const auto& c : cases)
            EXPECT_EQ (c.file.exists(), ! c.goes) << c.file.getFullPathName();
    }
    for (const int fd : writing)
        ::close (fd);
    outside.deleteRecursively();
}

TEST_F (HostileUserFolders, AnUnusableUserFolderIsToldToTheUser)
{
    // A read-only disk in the folder's place (it cannot be written), or in its parent's (it cannot be made).
    const struct
    {
        const char* what;
        juce::File mountedAt;
        const char* said;
    } cases[] {
        { "read-only user folder", appDir, "cannot be written" },
        { "user folder on a read-only disk", appDir.getParentDirectory(), "cannot be created" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        SmallVolume disk (c.mountedAt.getFullPathName().toStdString(), 64);
        if (! disk.mounted)
            GTEST_SKIP() << "mounting a small disk needs root";
        ASSERT_TRUE (disk.makeReadOnly());
        messages::clearRecent();

        SharedData shared;
        ASSERT_TRUE (waitForStartUpInstall (shared));
        const auto said = messages::getRecent().joinIntoString (" | ");
        EXPECT_TRUE (said.contains ("The user folder \"" + appDir.getFullPathName() + "\" " + c.said) && said.contains ("passes its input unchanged"))
            << said;
    }
}

TEST_F (HostileUserFolders, FilesOfInterruptedPresetDownloadsGoAtTheNextStart)
{
    const auto pack = presetDir.getChildFile ("Vexley/Pack");
    const auto outside = appDir.getChildFile ("elsewhere.fx.incoming");
    struct Case
    {
        juce::File file;
        bool goes;
    };
    const Case cases[] {
        { pack.getChildFile ("Warm.fx.incoming"), true },
        { pack.getChildFile ("Warm.fx.incoming.download"), true },
        { presetDir.getChildFile ("Vexley/Cold.fx.download"), true },
        { pack.getChildFile ("Busy.fx.download"), false }, // locked below: a download writing it right now
        { pack.getChildFile ("Warm.fx"), false },
        { pack.getChildFile ("notes.download"), false },
        { pack.getChildFile (".fx.incoming"), false },
        { downloadDirectory.getChildFile ("pack.zip.download"), false }, // not in a pack's folder
        { outside, false },
    };

    for (const auto& c : cases)
        ASSERT_TRUE (c.file.getParentDirectory().createDirectory() && c.file.replaceWithText ("half"));
    // Only regular files: a link goes nowhere, nor does what it points at, nor a folder of such a name.
    const auto link = pack.getChildFile ("Linked.fx.incoming");
    ASSERT_EQ (::symlink (outside.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);
    ASSERT_TRUE (pack.getChildFile ("Folder.fx.incoming").createDirectory());

    // Another instance's download holds its part file locked while it writes.
    const int writing = ::open (cases[3].file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE (writing, 0);
    ASSERT_EQ (::flock (writing, LOCK_EX), 0);

    {
        SharedData shared;
        for (const auto& c : cases)
            EXPECT_EQ (c.file.exists(), ! c.goes) << c.file.getFullPathName();
        EXPECT_TRUE (link.isSymbolicLink());
        EXPECT_TRUE (pack.getChildFile ("Folder.fx.incoming").isDirectory());
    }
    ::close (writing);
}

TEST_F (HostileUserFolders, AWaitingArchiveInstallsOffTheLoadingThread)
{
    ASSERT_TRUE (appDir.createDirectory());
    juce::StringPairArray entries;
    entries.set ("Presets/Vexley/Pack/A.fx", "preset");
    ASSERT_TRUE (writeZip (appDir.getChildFile ("pack.zip"), entries));

    // The install waits at its first file until the start has returned (or a deadlock-long time has gone).
    std::mutex mutex;
    std::condition_variable released;
    bool started = false, release = false;
    std::atomic<bool> heldTheStart { false };
    const auto startingThread = std::this_thread::get_id();
    setContentEntryHook ([&] (const juce::File&) {
        std::unique_lock<std::mutex> lock (mutex);
        heldTheStart = std::this_thread::get_id() == startingThread;
        started = true;
        released.wait_for (lock, std::chrono::seconds (60), [&] { return release; });
    });

    SharedData shared;
    EXPECT_FALSE (presetDir.getChildFile ("Vexley/Pack/A.fx").exists()) << "the start waited for the install";
    {
        const std::lock_guard<std::mutex> lock (mutex);
        release = true;
    }
    released.notify_all();

    ASSERT_TRUE (waitForStartUpInstall (shared));
    EXPECT_TRUE (started);
    EXPECT_FALSE (heldTheStart.load()) << "the archive was installed on the thread that loads the plug-in";
    EXPECT_EQ (presetDir.getChildFile ("Vexley/Pack/A.fx").loadFileAsString(), "preset");
    EXPECT_FALSE (appDir.getChildFile ("pack.zip").exists());
}

// The shared object goes (the plug-in closes, the process exits) while the start-up pass installs a waiting
// archive, each time after a few of its files or before the first: every start does its share and goes on where
// the last stopped, so short sessions finish it. The user hears "Install Paused" once, when the plug-in's end in
// the process leaves the archive waiting; never when a later start of the same process finished it, never that it
// failed.
TEST_F (HostileUserFolders, AWaitingArchiveCutShortResumesWhereItStoppedAndIsToldPausedOnlyWhenLeftWaiting)
{
    struct Case
    {
        const char* what;
        int filesPerStart;      // files each start writes before it is cut short
        bool finishedHereLater; // a later start of the same process finishes it
    };
    const Case cases[] = {
        { "cut short before its first file, at every start", 0, false },
        { "cut short after 3 files, at every start", 3, false },
        { "cut short after 3 files, then finished by a later start of the same process", 3, true },
    };
    // More than two starts' shares.
    constexpr int entryCount = 1300;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        appDir.deleteRecursively();
        messages::clearRecent();
        ASSERT_TRUE (appDir.createDirectory());
        juce::StringPairArray entries;
        for (int i = 0; i < entryCount; ++i)
            entries.set ("Presets/Vexley/Pack/P" + juce::String (i).paddedLeft ('0', 4) + ".fx", "preset " + juce::String (i));
        // A name of its own: the process remembers which archives it told of.
        const auto archive = appDir.getChildFile ("pack" + juce::String (&c - cases) + ".zip");
        ASSERT_TRUE (writeZip (archive, entries));
        const auto written = [&] {
            int count = 0;
            for (int i = 0; i < entryCount; ++i)
                count += presetDir.getChildFile ("Vexley/Pack/P" + juce::String (i).paddedLeft ('0', 4) + ".fx").existsAsFile() ? 1 : 0;
            return count;
        };

        // Each start's install waits before its next file once it wrote a few, until it is asked to stop.
        const auto cutShortStarts = [&] (int starts) {
            for (int start = 0; start < starts && archive.exists(); ++start)
            {
                const auto before = written();
                std::atomic<int> writes { 0 };
                std::atomic<bool> held { false };
                setContentEntryHook ([&] (const juce::File&) {
                    if (writes++ < c.filesPerStart)
                        return;
                    held = true;
                    const auto deadline = juce::Time::getMillisecondCounterHiRes() + deadlockTimeoutMs;
                    while (! juce::Thread::currentThreadShouldExit() && juce::Time::getMillisecondCounterHiRes() < deadline)
                        juce::Thread::sleep (1);
                });
                {
                    SharedData shared;
                    ASSERT_TRUE (pumpUntil ([&] { return held.load() || shared->areWaitingArchivesInstalled(); }));
                }
                EXPECT_GT (written(), before) << "start " << start + 1 << " did not move the install on";
            }
            setContentEntryHook ({});
        };

        const auto finishingStart = [&] {
            SharedData next;
            ASSERT_TRUE (waitForStartUpInstall (next));
            EXPECT_EQ (written(), entryCount);
            EXPECT_EQ (presetDir.getChildFile ("Vexley/Pack/P1299.fx").loadFileAsString(), "preset 1299");
            EXPECT_FALSE (archive.exists());
        };
        const auto pausedTold = [&] {
            int paused = 0;
            for (const auto& m : messages::getRecent())
            {
                paused += m.startsWith ("Install Paused: \"" + archive.getFileName() + "\"") ? 1 : 0;
                EXPECT_FALSE (m.startsWith ("Install Failed")) << m;
            }
            return paused;
        };

        cutShortStarts (2);
        EXPECT_LT (written(), entryCount);
        EXPECT_TRUE (archive.exists());
        EXPECT_EQ (pausedTold(), 0) << "a later start of this process may finish it";

        if (c.finishedHereLater)
            finishingStart();
        tellHeldPausedInstalls(); // the plug-in's end in this process
        EXPECT_EQ (pausedTold(), c.finishedHereLater ? 0 : 1) << messages::getRecent().joinIntoString ("\n");

        // The next process's start installs what is left.
        if (! c.finishedHereLater)
            finishingStart();
    }
}

TEST_F (HostileUserFolders, ASaveOnAFullOrReadOnlyDiskIsToldOnceWithItsCauseAndKeepsTheOldFile)
{
    SharedData shared;
    shared->userData.setProperty ("email", "someone@example.com", nullptr);
    const auto file = MySharedData::getUserDataFile();
    const auto told = [&file] {
        juce::StringArray found;
        for (const auto& m : messages::getRecent())
            if (m.contains (file.getFullPathName()))
                found.add (m);
        return found;
    };

    for (const bool readOnly : { false, true })
    {
        SCOPED_TRACE (readOnly ? "read-only" : "full");
        SmallVolume disk (settingsDir.getFullPathName().toStdString(), 64);
        if (! disk.mounted)
            GTEST_SKIP() << "mounting a small disk needs root";

        const juce::String old (juce::String::repeatedString ("o", 3000));
        ASSERT_TRUE (file.replaceWithText (old));
        ASSERT_TRUE (readOnly ? disk.makeReadOnly() : disk.fill());

        // The saves of eight seconds of changes, each tried against the same disk: one message, naming the cause.
        messages::clearRecent();
        for (int round = 0; round < 4; ++round)
        {
            shared->userData.setProperty ("round", round, nullptr);
            EXPECT_FALSE (shared->saveUserDataAt (20000));
        }
        EXPECT_EQ (file.loadFileAsString(), old);
        EXPECT_EQ (settingsDir.findChildFiles (juce::File::findFiles, false, "*.tmp").size(), 0);
        ASSERT_EQ (told().size(), 1) << told().joinIntoString (" | ");
        EXPECT_TRUE (told()[0].contains ("could not be saved")) << told()[0];
        EXPECT_TRUE (told()[0].contains (readOnly ? "the disk is read-only" : "the disk is full")) << told()[0];

        // Mended, saved, then failing again: news again.
        ASSERT_TRUE (disk.makeWritable());
        EXPECT_TRUE (shared->saveUserDataAt (20000));
        ASSERT_TRUE (readOnly ? disk.makeReadOnly() : disk.fill());
        shared->userData.setProperty ("round", 9, nullptr);
        EXPECT_FALSE (shared->saveUserDataAt (20000));
        EXPECT_EQ (told().size(), 2) << told().joinIntoString (" | ");
    }
}

TEST_F (HostileUserFolders, AFolderWhereAFileBelongsIsToldAsSuch)
{
    SharedData shared;
    shared->userData.setProperty ("email", "someone@example.com", nullptr);
    const auto file = MySharedData::getUserDataFile();
    ASSERT_TRUE (file.deleteRecursively() && file.getChildFile ("kept").create());

    messages::clearRecent();
    EXPECT_FALSE (shared->saveUserDataAt (20000));
    EXPECT_TRUE (file.getChildFile ("kept").existsAsFile());
    const auto said = messages::getRecent().joinIntoString (" | ");
    EXPECT_TRUE (said.contains ("could not be saved") && said.contains ("a folder stands where the file belongs")) << said;
    EXPECT_FALSE (said.contains ("full or read-only")) << said;
}

TEST_F (HostileUserFolders, AUserFileLinkedToWhatIsNoFileIsLeftAsItIsToldOnceAndWrittenOnceItLeadsToAFile)
{
    if (juce::Time::getMillisecondCounter() < 10000)
        GTEST_SKIP() << "the computer started less than ten seconds ago: no round saves yet";

    // The user file is a link to a pipe, a device, a folder or a circle of links: it is neither set aside nor
    // replaced, and the change is written by a later round once the link leads nowhere (or to a file).
    for (const auto kind : { NotAFile::pipe, NotAFile::device, NotAFile::folder, NotAFile::circle })
    {
        SCOPED_TRACE (nameOf (kind));
        appDir.deleteRecursively();
        const auto notAFile = appDir.getChildFile ("Elsewhere").getChildFile ("user"), moved = appDir.getChildFile ("Moved").getChildFile ("user");
        const auto link = MySharedData::getUserDataFile();
        if (! makeNotAFile (kind, notAFile.getFullPathName().toStdString()))
        {
            ASSERT_EQ (kind, NotAFile::device) << "a pipe or a folder could not be made";
            continue; // a device node needs root
        }
        const auto before = nodeAt (notAFile.getFullPathName().toStdString());
        ASSERT_TRUE (link.getParentDirectory().createDirectory());
        ASSERT_EQ (::symlink (notAFile.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);
        messages::clearRecent();

        SharedData shared;
        shared->userData.setProperty ("email", "ann@example.com", nullptr);
        EXPECT_FALSE (shared->saveUserDataAt (20000));
        EXPECT_FALSE (shared->saveUserDataAt (20000));
        EXPECT_TRUE (link.isSymbolicLink()) << "set aside";
        EXPECT_EQ (nodeAt (notAFile.getFullPathName().toStdString()), before) << "replaced";
        int told = 0;
        for (const auto& message : messages::getRecent())
            told += message.contains (link.getFullPathName()) ? 1 : 0;
        EXPECT_EQ (told, 1) << messages::getRecent().joinIntoString (" | ");

        ASSERT_TRUE (link.deleteFile());
        ASSERT_EQ (::symlink (moved.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);
        EXPECT_TRUE (pumpUntil ([&] { return readValueTreeSafely (moved)["email"] == "ann@example.com"; })) << "the change was lost";
        EXPECT_TRUE (link.isSymbolicLink());
        EXPECT_EQ (nodeAt (notAFile.getFullPathName().toStdString()), before);
    }
}

TEST_F (HostileUserFolders, TheSettingsFileLinkedToWhatIsNoFileIsLeftAsItIsToldOnceAndWrittenOnceItLeadsToAFile)
{
    if (juce::Time::getMillisecondCounter() < 10000)
        GTEST_SKIP() << "the computer started less than ten seconds ago: no round saves yet";

    // The shared settings file is a link to a pipe, a device, a folder or a circle of links: the start neither
    // sets it aside nor opens what it leads to, no save replaces it, the failure is told once, and the changed
    // setting is written by a later round once the link leads to a file; the plug-in list alike. The rounds also
    // write the user file: its change on disk shows that a round has tried the others again.
    for (const auto kind : { NotAFile::pipe, NotAFile::device, NotAFile::folder, NotAFile::circle })
    {
        SCOPED_TRACE (nameOf (kind));
        appDir.deleteRecursively();
        const auto notAFile = appDir.getChildFile ("Elsewhere").getChildFile ("Vexley.settings");
        const auto moved = appDir.getChildFile ("Moved").getChildFile ("Vexley.settings");
        const auto link = MySharedData::getSettingsFile();
        const auto listNotAFile = appDir.getChildFile ("Elsewhere").getChildFile ("plugins_nonNative.xml");
        const auto listMoved = appDir.getChildFile ("Moved").getChildFile ("plugins_nonNative.xml");
        const auto listLink = appDir.getChildFile ("plugins_nonNative.xml");
        if (! makeNotAFile (kind, notAFile.getFullPathName().toStdString()) || ! makeNotAFile (kind, listNotAFile.getFullPathName().toStdString()))
        {
            ASSERT_EQ (kind, NotAFile::device) << "a pipe or a folder could not be made";
            continue; // a device node needs root
        }
        const auto before = nodeAt (notAFile.getFullPathName().toStdString());
        ASSERT_TRUE (link.getParentDirectory().createDirectory());
        ASSERT_EQ (::symlink (notAFile.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);
        ASSERT_EQ (::symlink (listNotAFile.getFullPathName().toRawUTF8(), listLink.getFullPathName().toRawUTF8()), 0);
        messages::clearRecent();
        PipeWatchdog watchdog (notAFile);

        SharedData shared;
        EXPECT_TRUE (link.isSymbolicLink()) << "set aside at the start";
        const auto roundWrote = [&] (const char* name) {
            shared->userData.setProperty ("name", name, nullptr);
            return pumpUntil ([&] { return readValueTreeSafely (MySharedData::getUserDataFile())["name"] == name; });
        };
        shared->propertiesFile->setValue ("kept", "yes");
        juce::PluginDescription plugin;
        plugin.name = "Linked Synth";
        plugin.pluginFormatName = "VST3";
        plugin.fileOrIdentifier = "/nowhere/Linked Synth.vst3";
        shared->knownPluginList.addType (plugin);
        EXPECT_TRUE (roundWrote ("first"));
        EXPECT_TRUE (roundWrote ("second"));
        EXPECT_TRUE (link.isSymbolicLink() && listLink.isSymbolicLink()) << "replaced";
        EXPECT_EQ (nodeAt (notAFile.getFullPathName().toStdString()), before) << "replaced";
        EXPECT_EQ (nodeAt (listNotAFile.getFullPathName().toStdString()).second, before.second) << "replaced";
        for (const auto& told : { link, listLink })
        {
            int times = 0;
            for (const auto& message : messages::getRecent())
                times += message.contains ("\"" + told.getFullPathName() + "\"") ? 1 : 0;
            EXPECT_EQ (times, 1) << messages::getRecent().joinIntoString (" | ");
        }

        ASSERT_TRUE (link.deleteFile() && listLink.deleteFile());
        ASSERT_EQ (::symlink (moved.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);
        ASSERT_EQ (::symlink (listMoved.getFullPathName().toRawUTF8(), listLink.getFullPathName().toRawUTF8()), 0);
        EXPECT_TRUE (pumpUntil ([&] { return moved.loadFileAsString().contains ("kept"); })) << "the change was lost";
        EXPECT_TRUE (pumpUntil ([&] { return listMoved.loadFileAsString().contains ("Linked Synth"); })) << "the plug-in list was lost";
        EXPECT_TRUE (link.isSymbolicLink() && listLink.isSymbolicLink());
        EXPECT_EQ (nodeAt (notAFile.getFullPathName().toStdString()), before);
        EXPECT_FALSE (watchdog.stop()) << "the start waited on the pipe";
    }
}

TEST_F (HostileUserFolders, AUserFileLinkedIntoAFolderNamedInLatin1IsWrittenThere)
{
    // A folder copied from an older system keeps its Latin-1 name (not UTF-8): the link's target is bytes, and
    // the file it names is read and written, its planted password gone at the first write.
    const std::string folder = appDir.getFullPathName().toStdString() + "/Caf\xE9", target = folder + "/user";
    juce::ValueTree planted ("userData");
    planted.setProperty ("email", "ann@example.com", nullptr).setProperty ("password", "planted", nullptr);
    ASSERT_TRUE (writeTreeAt (target, planted));
    const auto link = MySharedData::getUserDataFile();
    ASSERT_TRUE (link.getParentDirectory().createDirectory());
    ASSERT_EQ (::symlink (target.c_str(), link.getFullPathName().toRawUTF8()), 0);
    messages::clearRecent();

    {
        SharedData shared;
        shared->userData.setProperty ("name", "Ann", nullptr);
        EXPECT_TRUE (shared->saveUserDataAt (20000));
    }

    const auto written = treeAt (target);
    EXPECT_EQ (written["name"].toString(), "Ann");
    EXPECT_FALSE (written.hasProperty ("password"));
    EXPECT_TRUE (link.isSymbolicLink());
    EXPECT_EQ (appDir.findChildFiles (juce::File::findDirectories, false, "Caf*").size(), 1) << "a folder of another name was made";
    EXPECT_FALSE (messages::getRecent().joinIntoString (" | ").contains ("could not be saved")) << messages::getRecent().joinIntoString (" | ");
    std::filesystem::remove_all (folder); // the framework's removal would look for the name's text
}
} // namespace vexley::test
