// The shared object through juce::SharedResourcePointer, in the test's temporary HOME, and the least forms
// of its neighbours (editor, messages, service client, updater, library).

#include "foundation/globals.h"

#include "account/AutoUpdater.h"
#include "editor/AP_Editor.h"
#include "foundation/CrashHandler.h"
#include "foundation/MessageSink.h"
#include "foundation/Shared.h"
#include "foundation/Style.h"
#include "foundation/UrlLauncher.h"
#include "library/libraryManager.h"
#include "service/API_Adaptor.h"
#include "widgets/Tooltips.h"

#include "support/SignedIn.h"
#include "support/TestSupport.h"
#include "support/StubProcessor.h"

#include <gtest/gtest.h>

#include <malloc.h>
#include <sys/stat.h>

#include <thread>

using vexley::MySharedData;
using SharedData = juce::SharedResourcePointer<MySharedData>;

namespace
{
juce::MemoryBlock toBinary (const juce::ValueTree& tree)
{
    juce::MemoryOutputStream out;
    tree.writeToStream (out);
    return out.getMemoryBlock();
}

/** The user file as JUCE's own reader sees it. */
juce::ValueTree readUserFileWithJuce()
{
    // The result of loading is not checked: a missing or empty file leaves the block empty and
    // gives an invalid tree. containsPassword says false for such a tree, so the tests that look
    // for a removed password also check that the tree is valid or still holds the email.
    juce::MemoryBlock data;
    MySharedData::getUserDataFile().loadFileAsData (data);
    return juce::ValueTree::readFromData (data.getData(), data.getSize());
}

// A fatal check in a helper returns from the helper alone; the failure is recorded, but the
// calling test goes on. create() also makes the missing parent folders, which are gone after
// SetUp.
void writeUserFile (const juce::ValueTree& tree)
{
    const auto data = toBinary (tree);
    ASSERT_TRUE (MySharedData::getUserDataFile().create());
    ASSERT_TRUE (MySharedData::getUserDataFile().replaceWithData (data.getData(), data.getSize()));
}

// Walks the whole tree depth first. Property names in a ValueTree are case-sensitive, so
// "password", "PassWord" and "PASSWORD" can stand side by side and have to be compared without
// case.
bool containsPassword (const juce::ValueTree& tree)
{
    for (int i = 0; i < tree.getNumProperties(); ++i)
        if (tree.getPropertyName (i).toString().equalsIgnoreCase ("password"))
            return true;
    for (const auto& child : tree)
        if (containsPassword (child))
            return true;
    return false;
}

// The destructor's save is skipped during the computer's first ten seconds.
bool destructorSaves()
{
    // The same limit is pinned by the test of saveUserDataAt, which refuses 9999 and accepts
    // 10000. Tests that depend on the destructor's save skip themselves when this is false.
    return juce::Time::getMillisecondCounter() >= 10000;
}

// Exists because AP_Editor needs a plug-in to belong to. It is named like the product node, where
// the editor test looks for the stored size.
struct StubPlugin : vexley::test::StubProcessor<juce::AudioPluginInstance>
{
    const juce::String getName() const override { return "Vexley"; }
    bool hasEditor() const override { return true; }
    void fillInPluginDescription (juce::PluginDescription&) const override {}
};

/** Every test starts like a first start: no holder alive and an empty user folder (inside the test's
    temporary HOME). */
class SharedDataTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Guards the deletion below: the folder must lie under HOME, which the test run points to
        // a temporary place. A fatal failure in SetUp returns at once and also keeps the test body
        // from running, so a folder elsewhere is not emptied.
        ASSERT_TRUE (appDir.isAChildOf (juce::File (juce::String (std::getenv ("HOME"))))) << appDir.getFullPathName();
        appDir.deleteRecursively();
    }
};
} // namespace

TEST_F (SharedDataTest, FirstStartCreatesAnEmptyUserFileAndTheProductNode)
{
    // The first holder constructs the shared object, and it is destroyed with the last one, here
    // at the end of the test. While this holder lives, what the file contains is the work of the
    // constructor and not of the closing save.
    SharedData shared;

    const auto userFile = settingsDir.getChildFile ("user");
    EXPECT_EQ (MySharedData::getUserDataFile(), userFile);
    EXPECT_TRUE (userFile.existsAsFile());
    EXPECT_EQ (userFile.getSize(), 0);

    const auto& tree = shared->userData;
    EXPECT_TRUE (tree.hasType ("userData"));
    EXPECT_EQ (tree.getNumProperties(), 0);
    ASSERT_EQ (tree.getNumChildren(), 1);
    EXPECT_TRUE (tree.getChild (0).hasType ("Vexley"));
    EXPECT_EQ (tree.getChild (0).getNumProperties(), 1);
    // The version is kept as a float and widened. The float nearest to 8.28 is 8.279999732971191,
    // so a comparison with the double 8.28 would fail.
    EXPECT_EQ ((double) tree.getChild (0)["version"], 8.279999732971191);

    EXPECT_EQ (shared->getCurrentProductName(), "Vexley");
    EXPECT_EQ (shared->getProductNode(), tree.getChild (0));
    EXPECT_EQ (shared->getEmail(), vexley::signedOutEmail);
    // -1 stands for "no user", both when nobody is signed in and when the stored id is unusable.
    EXPECT_EQ (shared->getUserId(), -1);
    EXPECT_EQ (shared->getUserName(), "");
    EXPECT_FALSE (shared->isUserAdmin());

    EXPECT_FALSE (shared->debugMode);
    EXPECT_EQ (shared->lastDirectory, juce::File::getSpecialLocation (juce::File::userDesktopDirectory));
    EXPECT_EQ (shared->deviceSetup.sampleRate, 44100.0);
    EXPECT_EQ (shared->deviceSetup.bufferSize, 512);
    EXPECT_EQ (shared->playHead.getBpm(), 120.0);

    EXPECT_TRUE (shared->midiHistory.getOldestFirst().isEmpty()) << "no MIDI has come";
    EXPECT_EQ (shared->midiHistory.getNextIndex(), 0);

    ASSERT_NE (shared->propertiesFile, nullptr);
    EXPECT_EQ (shared->propertiesFile->getFile(), settingsDir.getChildFile ("Vexley.settings"));
    EXPECT_FALSE (shared->propertiesFile->getFile().exists()) << "nothing sets a value, so nothing is written";

    ASSERT_NE (shared->updater, nullptr);
    EXPECT_EQ (shared->updater->getThreadName(), "AutoUpdater Thread");
    EXPECT_FALSE (shared->updater->isThreadRunning());

    // Stays null until the first call of getLibrary(), which creates it.
    EXPECT_EQ (shared->library, nullptr);
    // The style sheet it made becomes the default look and feel where something is first drawn: the
    // framework's desktop that this needs is slow to start, and a process that only processes audio never does.
    auto& made = vexley::StyleSheet::getForProcessing();
    // The order of the calls matters: getForProcessing() comes first to get hold of the sheet, and
    // getDefault() must then hand out that same object and not build a second one.
    EXPECT_EQ (&vexley::StyleSheet::getDefault(), &made);
    EXPECT_EQ (&juce::LookAndFeel::getDefaultLookAndFeel(), &made);
    EXPECT_TRUE (vexley::crash::isInstalled());
    EXPECT_EQ (vexley::crash::installedLogFile(), appDir.getChildFile ("crashLog"));
}

TEST_F (SharedDataTest, GettersFollowTheUserTree)
{
    SharedData shared;
    // A ValueTree is a handle to shared, reference-counted data. Setting properties here edits the
    // live record, and the getters see each change at once without a save or reload.
    auto tree = vexley::test::accountRecordOf (shared->userData);

    tree.setProperty ("email", "", nullptr);
    EXPECT_EQ (shared->getEmail(), "") << "present but empty is not the placeholder";
    tree.setProperty ("email", "someone@example.com", nullptr);
    EXPECT_EQ (shared->getEmail(), "someone@example.com");

    // The id is given as text here and as a number in the merging test; both forms have to be
    // read.
    tree.setProperty ("id", "17", nullptr);
    EXPECT_EQ (shared->getUserId(), 17);

    tree.setProperty ("user_name", "fallback", nullptr);
    EXPECT_EQ (shared->getUserName(), "fallback");
    tree.setProperty ("name", "", nullptr);
    EXPECT_EQ (shared->getUserName(), "") << "name wins even when empty";
    tree.setProperty ("name", "Ada", nullptr);
    EXPECT_EQ (shared->getUserName(), "Ada");
}

TEST_F (SharedDataTest, HostileUserIdsAreNoUser)
{
    SharedData shared;
    // A juce::var would turn most of these into some int without complaint, so each value stands
    // for a separate reason to refuse: far outside the range of int, one above the largest int
    // 2147483647, not whole, digits followed by letters, empty text, a bool that would count as 1,
    // and an array.
    const juce::var hostile[] = { 1e300, -1e300, 2147483648.0, 2.5, "12abc", "", true, juce::var (juce::Array<juce::var> { 7 }) };
    for (const auto& id : hostile)
    {
        vexley::test::accountRecordOf (shared->userData).setProperty ("id", id, nullptr);
        EXPECT_EQ (shared->getUserId(), -1) << juce::JSON::toString (id);
    }
}

TEST_F (SharedDataTest, MergingAUserRecordReplacesChildrenAndNeverKeepsThePassword)
{
    SharedData shared;

    // Puts the password under three spellings and at two depths, so removing only the lower-case
    // name or only the root's property would not be enough.
    auto makeRecord = [] (double balance) {
        juce::ValueTree record ("userData");
        record.setProperty ("email", "buyer@example.com", nullptr);
        record.setProperty ("id", 5, nullptr);
        record.setProperty ("password", "hunter2", nullptr);
        record.setProperty ("PassWord", "hunter2", nullptr);
        juce::ValueTree store ("Sonarka");
        store.setProperty ("balance", balance, nullptr);
        store.setProperty ("PASSWORD", "hunter2", nullptr);
        record.appendChild (store, nullptr);
        return record;
    };

    shared->update_OV_UserData (makeRecord (10.0));
    // The second record differs only in its balance. Afterwards a single store with 25.0 shows
    // that the child was replaced; 10.0 would mean that the new one was ignored, and two stores
    // that it was appended.
    shared->update_OV_UserData (makeRecord (25.0));

    const auto& tree = shared->userData;
    EXPECT_EQ (shared->getEmail(), "buyer@example.com");
    EXPECT_EQ (shared->getUserId(), 5);
    EXPECT_FALSE (containsPassword (tree));

    // The record's children are the service's: kept with it, never among the program's nodes.
    const auto said = tree.getChildWithName (vexley::servicepart::node).getChildWithName (vexley::servicepart::info);
    // Counted by hand because getChildWithName stops at the first match and would hide a second.
    int stores = 0;
    for (const auto& child : said)
        stores += child.hasType ("Sonarka") ? 1 : 0;
    EXPECT_EQ (stores, 1);
    EXPECT_EQ ((double) said.getChildWithName ("Sonarka")["balance"], 25.0);
    EXPECT_FALSE (tree.getChildWithName ("Sonarka").isValid());
    // Comparing two ValueTrees with == asks whether they are the same node, not whether their
    // contents are alike. The product node must still be the very one at index 0.
    EXPECT_EQ (tree.getChild (0), shared->getProductNode()) << "the product node keeps its place";

    // The uptime is passed in, so this save does not depend on how long the computer has been
    // running.
    ASSERT_TRUE (shared->saveUserDataAt (10000));
    juce::MemoryBlock written;
    MySharedData::getUserDataFile().loadFileAsData (written);
    EXPECT_EQ (written.toString().indexOf ("hunter2"), -1);
}

TEST_F (SharedDataTest, ALoadedFileLosesItsPasswordAndItsStaleDuplicates)
{
    juce::ValueTree stored ("userData");
    stored.setProperty ("email", "old@example.com", nullptr);
    stored.setProperty ("password", "hunter2", nullptr);
    // Three nodes of one type with different balances show which of them survives loading: the
    // first, with 1.0.
    for (double balance : { 1.0, 2.0, 3.0 })
    {
        juce::ValueTree store ("Sonarka");
        store.setProperty ("balance", balance, nullptr);
        stored.appendChild (store, nullptr);
    }
    writeUserFile (stored);

    {
        // The inner block ends the life of the shared object, so its closing save has been made by
        // the time the file is read below.
        SharedData shared;
        EXPECT_EQ (shared->getEmail(), "old@example.com");
        EXPECT_FALSE (containsPassword (shared->userData));

        juce::ValueTree record ("userData");
        // A reply may carry a node of the same type as one of the program's own. Its 9.0 must not
        // overwrite the 1.0 that came from the file.
        juce::ValueTree store ("Sonarka");
        store.setProperty ("balance", 9.0, nullptr);
        record.appendChild (store, nullptr);
        int stores = 0;
        for (const auto& child : shared->userData)
            stores += child.hasType ("Sonarka") ? 1 : 0;
        EXPECT_EQ (stores, 1);
        EXPECT_EQ ((double) shared->userData.getChildWithName ("Sonarka")["balance"], 1.0) << "the one its readers found";

        shared->update_OV_UserData (record);
        EXPECT_EQ ((double) shared->userData.getChildWithName ("Sonarka")["balance"], 1.0) << "a reply's node is the service's";
    }

    // The checks above need no save and have run by now; only the ones below depend on it.
    if (! destructorSaves())
        GTEST_SKIP() << "the computer started less than ten seconds ago";
    EXPECT_FALSE (containsPassword (readUserFileWithJuce()));
    EXPECT_TRUE (readUserFileWithJuce().isValid());
}

TEST_F (SharedDataTest, AStoredPasswordIsGoneFromDiskAfterTheFirstStartThatReadsIt)
{
    if (! destructorSaves())
        GTEST_SKIP() << "the computer started less than ten seconds ago";

    // The file as the plug-in writes it, then a password planted in it (an older version's, another tool's): at
    // the root, in the product node and below it, in any letter case. Read without them, it is what the plug-in
    // would write again.
    {
        SharedData shared;
        vexley::test::accountRecordOf (shared->userData).setProperty ("email", "ann@example.com", nullptr);
        // Adds a level below the product node, so that a password can be planted two levels below
        // the root.
        shared->getProductNode().appendChild (juce::ValueTree ("deep"), nullptr);
        ASSERT_TRUE (shared->saveUserDataAt (10000));
    }
    auto stored = readUserFileWithJuce();
    // A handle into stored and not a copy: properties set through it are written when stored is
    // written.
    auto product = stored.getChildWithName ("Vexley");
    ASSERT_TRUE (product.getChildWithName ("deep").isValid());
    stored.setProperty ("password", "hunter2", nullptr);
    product.setProperty ("PassWord", "hunter2", nullptr);
    product.getChildWithName ("deep").setProperty ("PASSWORD", "hunter2", nullptr);
    writeUserFile (stored);

    {
        // A start that changes nothing: the file loses the password a moment after it was read.
        SharedData shared;
        EXPECT_FALSE (containsPassword (shared->userData));
        // Waits while the holder is still alive, so the closing save cannot be what removed the
        // password. The message loop has to run meanwhile, since the file is rewritten only some
        // time after the constructor has returned.
        EXPECT_TRUE (vexley::test::pumpUntil ([] { return ! containsPassword (readUserFileWithJuce()); }));
    }

    // Read again after the object has gone: the closing save must neither bring the password back
    // nor lose the email and the nested node.
    const auto onDisk = readUserFileWithJuce();
    EXPECT_FALSE (containsPassword (onDisk));
    EXPECT_EQ (vexley::servicepart::get (onDisk, "email").toString(), "ann@example.com");
    EXPECT_TRUE (onDisk.getChildWithName ("Vexley").getChildWithName ("deep").isValid());
}

TEST_F (SharedDataTest, AUserFileMadeReadOnlyStaysSoWhenItsPasswordGoes)
{
    if (! destructorSaves())
        GTEST_SKIP() << "the computer started less than ten seconds ago";

    // The user keeps the file, which an older version left holding a password, read-only.
    juce::ValueTree stored ("userData");
    stored.setProperty ("email", "ann@example.com", nullptr).setProperty ("password", "hunter2", nullptr);
    writeUserFile (stored);
    const auto path = MySharedData::getUserDataFile().getFullPathName();
    // Mode 0400 lets the owner read and nobody write. It must neither keep the password in the
    // file nor be widened in order to remove it.
    ASSERT_EQ (::chmod (path.toRawUTF8(), 0400), 0);

    {
        SharedData shared;
        EXPECT_TRUE (vexley::test::pumpUntil ([] { return ! containsPassword (readUserFileWithJuce()); }));
    }

    // The word struct is needed because stat is also the name of the function called below. The
    // empty braces set all fields to zero.
    struct stat info
    {
    };
    ASSERT_EQ (::stat (path.toRawUTF8(), &info), 0);
    // st_mode also holds the file type; the mask leaves just the permission bits.
    EXPECT_EQ (info.st_mode & 0777, 0400u) << "made writable";
    EXPECT_EQ (vexley::servicepart::get (readUserFileWithJuce(), "email").toString(), "ann@example.com") << "moved into the service's part";
}

TEST_F (SharedDataTest, SavingWaitsForTheFirstTenSecondsOfUptime)
{
    SharedData shared;
    shared->userData.setProperty ("email", "saved@example.com", nullptr);

    // 9999 and 10000 lie on either side of the limit, which itself counts as late enough. A
    // refused save returns false and leaves the file at its size of 0.
    EXPECT_FALSE (shared->saveUserDataAt (9999));
    EXPECT_EQ (MySharedData::getUserDataFile().getSize(), 0);

    EXPECT_TRUE (shared->saveUserDataAt (10000));
    auto onDisk = readUserFileWithJuce();
    EXPECT_EQ (onDisk["email"].toString(), "saved@example.com");
    EXPECT_EQ (onDisk["directory"].toString(), shared->lastDirectory.getFullPathName());
    EXPECT_FALSE (shared->userData.hasProperty ("directory")) << "the last folder goes to the file, not into the live tree";
    // The folder is the one property that the file has and the live tree lacks. With it removed,
    // everything else can be compared at once; isEquivalentTo compares contents in depth, where ==
    // would ask for the same node.
    onDisk.removeProperty ("directory", nullptr);
    EXPECT_TRUE (onDisk.isEquivalentTo (shared->userData));
}

TEST_F (SharedDataTest, ReleasingTheLastHolderSavesAndTheNextGenerationReadsBack)
{
    if (! destructorSaves())
        GTEST_SKIP() << "the computer started less than ten seconds ago";

    // The folder has to exist, because a stored folder that is missing is replaced by the desktop
    // at the next start.
    const auto musicFolder = juce::File (juce::String (std::getenv ("HOME"))).getChildFile ("Music");
    ASSERT_TRUE (musicFolder.createDirectory());

    // A weak reference does not keep the sheet alive and turns null when it is destroyed, which
    // the last part of the test asks about.
    juce::WeakReference<juce::LookAndFeel> firstStyle;
    {
        SharedData shared;
        SharedData second; // a second holder shares the object
        EXPECT_EQ (&shared.get(), &second.get());
        vexley::test::accountRecordOf (shared->userData).setProperty ("email", "back@example.com", nullptr);
        shared->lastDirectory = musicFolder;
        // A wrong version is stored on purpose. If 8.28 is read later, it must come from the
        // constructor and not from the file.
        shared->getProductNode().setProperty ("version", 1.0, nullptr);
        firstStyle = &vexley::StyleSheet::getDefault();
    }

    EXPECT_EQ (vexley::servicepart::get (readUserFileWithJuce(), "email").toString(), "back@example.com");

    // The earlier holders have both gone, so this one constructs a new object, which has to find
    // everything in the file.
    SharedData next;
    EXPECT_EQ (next->getEmail(), "back@example.com");
    EXPECT_EQ (next->lastDirectory, musicFolder);
    EXPECT_EQ ((double) next->getProductNode()["version"], (double) 8.28f) << "the constructor writes the version again";
    EXPECT_EQ (firstStyle.get(), nullptr) << "a generation's style sheet goes with it";
    EXPECT_EQ (&juce::LookAndFeel::getDefaultLookAndFeel(), &vexley::StyleSheet::getDefault());
}

namespace
{
/** Bytes the C allocator holds for the program (small and mapped blocks), from every arena. */
std::size_t liveHeapBytes()
{
    // Large blocks are mapped one by one and counted in hblkhd alone, so both figures are needed.
    // mallinfo2 reports them as size_t, which does not overflow at 2 GB as an int would.
    const auto info = mallinfo2();
    return info.uordblks + info.hblkhd;
}
} // namespace

TEST_F (SharedDataTest, AGenerationsStyleSheetGoesWhenTheNextBeginsAndMemoryStaysFlat)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer owns the allocator";
#endif
    struct Case
    {
        const char* name;
        bool drawn; // an editor opened: the sheet became the framework's default
    };
    for (const auto& c : { Case { "processing only", false }, Case { "drawn", true } })
    {
        juce::Component survivor; // names a sheet as its own look and feel, and outlives every generation
        juce::WeakReference<juce::LookAndFeel> previous;
        auto generation = [&] {
            SharedData shared;
            // On the first pass this is null from the start and proves nothing. From the second
            // pass on it shows that the former sheet was destroyed by the time the new shared
            // object exists.
            EXPECT_EQ (previous.get(), nullptr) << c.name << ": the ended generation's sheet has gone";
            // A component holds its look and feel by weak reference, so when the sheet goes it
            // falls back to the framework's default. Without that, the surviving component would
            // be left with a dangling pointer.
            EXPECT_EQ (&survivor.getLookAndFeel(), &juce::LookAndFeel::getDefaultLookAndFeel()) << c.name;

            auto& style = vexley::StyleSheet::getForProcessing();
            if (c.drawn)
            {
                EXPECT_EQ (&vexley::StyleSheet::getDefault(), &style) << c.name;
            }
            // Done at the end of each pass, so the next pass begins with a component that names a
            // sheet which has to go.
            survivor.setLookAndFeel (&style);
            previous = &style;
        };

        for (int i = 0; i < 5; ++i) // what the framework and the first generations fill once
            generation();
        const auto before = liveHeapBytes();
        for (int i = 0; i < 100; ++i)
            generation();
        // The limit of 2.0e6 bytes equals about ten sheets in a hundred passes: small noise fits
        // in, a sheet kept by each pass does not. The counts are turned into doubles first because
        // an unsigned difference would wrap if memory had shrunk.
        const auto after = liveHeapBytes();

        // One style sheet is about 0.2 MB: kept per generation, a hundred would be some 20 MB.
        EXPECT_LT ((double) after - (double) before, 2.0e6) << c.name << ": " << before << " -> " << after << " bytes";
    }
}

TEST_F (SharedDataTest, AnUnreadableUserFileIsKeptAsideAndATreeStartsFresh)
{
    ASSERT_TRUE (settingsDir.createDirectory());
    ASSERT_TRUE (MySharedData::getUserDataFile().replaceWithText ("not a value tree, just text"));
    // The message log belongs to the whole process and still holds what earlier tests said. It is
    // emptied before the object is made, since the constructor is what reports the file.
    vexley::messages::clearRecent();

    SharedData shared;
    EXPECT_TRUE (shared->userData.hasType ("userData"));
    EXPECT_EQ (shared->userData.getNumProperties(), 0);
    // The text must be there unchanged under the new name, so that the user can still recover it.
    EXPECT_EQ (settingsDir.getChildFile ("user.unreadable").loadFileAsString(), "not a value tree, just text");
    EXPECT_TRUE (vexley::messages::getRecent().joinIntoString ("\n").contains (settingsDir.getChildFile ("user.unreadable").getFullPathName()));
}

TEST_F (SharedDataTest, AUserFileThatOthersCouldReadIsTheUsersAloneFromTheStart)
{
    // Earlier versions wrote it readable by everyone; it holds the account, also when it cannot be read.
    juce::MemoryOutputStream account;
    juce::ValueTree ("userData").setProperty ("email", "ann@example.com", nullptr).writeToStream (account);
    const struct
    {
        const char* what;
        juce::MemoryBlock content;
        const char* keptAs;
    } cases[] {
        { "readable", account.getMemoryBlock(), "user" },
        { "unreadable", juce::MemoryBlock ("not a tree", 10), "user.unreadable" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // SetUp runs once for the test and not for each case, so the loop restores the empty
        // folder itself.
        appDir.deleteRecursively();
        const auto file = MySharedData::getUserDataFile();
        ASSERT_TRUE (settingsDir.createDirectory() && file.replaceWithData (c.content.getData(), c.content.getSize()));
        // 0644 lets the group and everyone else read. It is set before the object is made, because
        // the start has to narrow it.
        ASSERT_EQ (::chmod (file.getFullPathName().toRawUTF8(), 0644), 0);

        // The object is still alive when the mode is read, so the constructor and not the closing
        // save must have taken the rights away.
        SharedData shared;
        struct stat info
        {
        };
        ASSERT_EQ (::stat (settingsDir.getChildFile (c.keptAs).getFullPathName().toRawUTF8(), &info), 0);
        // 0077 covers the bits of the group and of all others. The owner's own rights are left
        // open.
        EXPECT_EQ (info.st_mode & 0077, 0u);
    }
}

TEST_F (SharedDataTest, TheStoredDirectoryIsUsedOnlyWhenItExists)
{
    const auto home = juce::File (juce::String (std::getenv ("HOME")));
    ASSERT_TRUE (home.getChildFile ("Samples").createDirectory());
    const auto desktop = juce::File::getSpecialLocation (juce::File::userDesktopDirectory);

    // Only a full path to an existing folder is used. A missing folder, a relative path and an
    // empty text fall back to the desktop; a relative path would depend on the current working
    // folder.
    const std::pair<juce::String, juce::File> cases[] = {
        { home.getChildFile ("Samples").getFullPathName(), home.getChildFile ("Samples") },
        { home.getChildFile ("gone").getFullPathName(), desktop },
        { "relative/path", desktop },
        { "", desktop },
    };

    for (const auto& [stored, expected] : cases)
    {
        juce::ValueTree tree ("userData");
        tree.setProperty ("directory", stored, nullptr);
        // The object of the previous pass was destroyed at the end of its iteration, so its
        // closing save cannot overwrite this file.
        writeUserFile (tree);

        SharedData shared;
        EXPECT_EQ (shared->lastDirectory, expected) << stored;
    }
}

TEST_F (SharedDataTest, AdministratorsAreWholeAddressesFromTheSettings)
{
    // The rows give the matching rule: case and surrounding spaces do not count, but the whole
    // address has to be equal. A listed address with something before or after it is another
    // address.
    const struct
    {
        const char* email;
        bool admin;
    } builtIn[] = {
        { "admin@orvanesoftware.com", true },
        { "ADMIN@OrvaneSoftware.com", true },
        { "  admin@orvanesoftware.com ", true },
        { "admin@orvanesoftware.com.attacker.net", false },
        { "notadmin@orvanesoftware.com", false },
        { "someone@example.com", false },
        { "", false },
    };

    {
        SharedData shared;
        // With no settings file yet, the built-in list applies.
        EXPECT_EQ (shared->getAdminAccounts(), vexley::builtInAdminAccounts);
        EXPECT_EQ (vexley::builtInAdminAccounts.size(), 5);

        for (const auto& c : builtIn)
        {
            vexley::test::accountRecordOf (shared->userData).setProperty ("email", c.email, nullptr);
            EXPECT_EQ (shared->isUserAdmin(), c.admin) << c.email;
        }
        shared->signOut();
        EXPECT_FALSE (shared->isUserAdmin());
    }

    // The settings file can name others instead.
    {
        juce::PropertiesFile::Options options;
        options.storageFormat = juce::PropertiesFile::storeAsXML;
        // Written through JUCE's own class while no shared object is alive, so the next one finds
        // the file when it starts and nothing overwrites it in between.
        juce::PropertiesFile settings (MySharedData::getSettingsFile(), options);
        // Entries are separated by semicolons. The space and the capitals of the second one have
        // to be ignored for the match below to succeed.
        settings.setValue ("adminAccounts", "boss@example.com; Chief@Example.com");
        ASSERT_TRUE (settings.saveIfNeeded());
    }

    SharedData shared;
    // The third row shows that a configured list takes the place of the built-in one and is not
    // added to it.
    const std::pair<const char*, bool> configured[] = {
        { "boss@example.com", true }, { "chief@example.com", true }, { "admin@orvanesoftware.com", false }
    };
    for (const auto& [email, admin] : configured)
    {
        vexley::test::accountRecordOf (shared->userData).setProperty ("email", email, nullptr);
        EXPECT_EQ (shared->isUserAdmin(), admin) << email;
    }
}

TEST_F (SharedDataTest, ALegacySettingsFileMovesInWhereNoSettingsAreYet)
{
    // The older file is named after the product with a dot and no ending. SetUp has emptied the
    // folder, so there are no newer settings that could stand in its way.
    ASSERT_TRUE (appDir.getChildFile ("Vexley.").create());
    ASSERT_TRUE (appDir.getChildFile ("Vexley.").replaceWithText ("<?xml version=\"1.0\"?><PROPERTIES><VALUE name=\"legacy\" val=\"yes\"/></PROPERTIES>"));

    SharedData shared;
    // The file is moved and not copied, so a later start does not find it a second time.
    EXPECT_FALSE (appDir.getChildFile ("Vexley.").exists());
    EXPECT_EQ (shared->propertiesFile->getValue ("legacy"), "yes");
}

TEST_F (SharedDataTest, WaitingArchivesAreInstalledAtStart)
{
    // Fills an archive with one entry. The builder takes over the input stream, which is why it is
    // made with a bare new; the last argument of the stream makes it copy the six bytes. The fatal
    // check inside needs a lambda that returns nothing.
    auto writeZip = [] (const juce::File& file, const juce::String& path) {
        juce::ZipFile::Builder builder;
        builder.addEntry (new juce::MemoryInputStream ("preset", 6, true), 9, path, juce::Time::getCurrentTime());
        juce::FileOutputStream out (file);
        ASSERT_TRUE (builder.writeToStream (out, nullptr));
    };
    ASSERT_TRUE (appDir.createDirectory());
    writeZip (appDir.getChildFile ("pack.zip"), "Presets/Vexley/Pack/A.fx");
    // An ending in capitals does not match: this archive has to stay where it is, unopened.
    writeZip (appDir.getChildFile ("other.ZIP"), "Presets/Vexley/Pack/B.fx");
    // The path of this entry leads to the settings and not to the presets, so the archive has to
    // be refused. It is then renamed to end in .failed, and so the next start no longer takes it
    // for a waiting archive.
    writeZip (appDir.getChildFile ("evil.zip"), "Settings/user");

    vexley::messages::clearRecent();
    {
        SharedData shared;
        // The constructor does not wait for the installing to end. The files may be looked at only
        // after this flag has turned true, and the message loop keeps running until then.
        ASSERT_TRUE (vexley::test::pumpUntil ([&] { return shared->areWaitingArchivesInstalled(); }));
        EXPECT_EQ (presetDir.getChildFile ("Vexley/Pack/A.fx").loadFileAsString(), "preset");
        EXPECT_FALSE (appDir.getChildFile ("pack.zip").exists());
        EXPECT_TRUE (appDir.getChildFile ("other.ZIP").existsAsFile());
        EXPECT_FALSE (presetDir.getChildFile ("Vexley/Pack/B.fx").exists());
        EXPECT_TRUE (appDir.getChildFile ("evil.zip.failed").existsAsFile());
        EXPECT_EQ (MySharedData::getUserDataFile().getSize(), 0) << "the archive did not reach the user file";
    }

    // The refused archive is announced once, by name and reason; the next start does not try it again.
    SharedData next;
    ASSERT_TRUE (vexley::test::pumpUntil ([&] { return next->areWaitingArchivesInstalled(); }));
    const auto said = vexley::messages::getRecent();
    // The log was cleared before the first start and holds the messages of both starts, so a size
    // of 1 also rules out a second report.
    ASSERT_EQ (said.size(), 1) << said.joinIntoString (" | ");
    EXPECT_TRUE (said[0].startsWith ("Install Failed: \"evil.zip\"")) << said[0];
    EXPECT_TRUE (said[0].contains ("Settings/user")) << said[0];
    EXPECT_TRUE (said[0].contains (appDir.getChildFile ("evil.zip.failed").getFullPathName())) << said[0];
}

TEST_F (SharedDataTest, ADamagedSharedSettingsFileIsKeptAsideAndDefaultsAreUsed)
{
    const auto file = MySharedData::getSettingsFile();
    // The first text opens 3000 elements inside one another, each with '/>' in a quoted attribute.
    // A check of the depth that overlooks the quotes would take each element for a closed one and
    // count no nesting at all.
    const std::pair<const char*, juce::String> cases[] {
        { "nesting hidden behind '/>'", "<PROPERTIES>" + [] { juce::String s; for (int i = 0; i < 3000; ++i) s << "<VALUE name='/>'>"; return s; }() },
        { "noise", "\x01\x02 not a settings file" },
    };

    for (const auto& [name, text] : cases)
    {
        SCOPED_TRACE (name);
        appDir.deleteRecursively();
        ASSERT_TRUE (settingsDir.createDirectory());
        ASSERT_TRUE (file.replaceWithText (text));
        vexley::messages::clearRecent();

        {
            SharedData shared;
            EXPECT_EQ (shared->getAdminAccounts(), vexley::builtInAdminAccounts) << "the defaults are used";
            // This changes the value in memory; the file is written at the latest when the
            // PropertiesFile is destroyed at the end of the block.
            shared->propertiesFile->setValue ("adminAccounts", "me@example.com");
        }

        // The kept file takes the full name plus .unreadable and lies next to the original, whose
        // name is then free for the new settings.
        const auto kept = file.getSiblingFile (file.getFileName() + ".unreadable");
        EXPECT_EQ (kept.loadFileAsString(), text);
        ASSERT_EQ (vexley::messages::getRecent().size(), 1);
        EXPECT_TRUE (vexley::messages::getRecent()[0].contains (kept.getFullPathName()));

        SharedData again;
        EXPECT_EQ (again->getAdminAccounts(), juce::StringArray ("me@example.com")) << "the program ran on and saved";
    }
}

TEST_F (SharedDataTest, AnEmptySharedSettingsFileHoldsNothingAndTheSettingsStartAfresh)
{
    const auto file = MySharedData::getSettingsFile();
    ASSERT_TRUE (settingsDir.createDirectory());
    // A file of size 0 is no valid XML, so a reader that only asks whether parsing failed would
    // take it for a damaged one, set it aside and report it.
    ASSERT_TRUE (file.create());
    vexley::messages::clearRecent();

    {
        SharedData shared;
        EXPECT_EQ (shared->getAdminAccounts(), vexley::builtInAdminAccounts);
        shared->propertiesFile->setValue ("adminAccounts", "me@example.com");
    }

    EXPECT_TRUE (vexley::messages::getRecent().isEmpty()) << "nothing was lost, so nothing is said";
    EXPECT_FALSE (file.getSiblingFile (file.getFileName() + ".unreadable").exists());
    SharedData again;
    EXPECT_EQ (again->getAdminAccounts(), juce::StringArray ("me@example.com")) << "the settings were saved";
}

TEST_F (SharedDataTest, ThreadsAskingForTheLibraryAtOnceGetOneLibraryConcurrency)
{
    // The second round starts with a new shared object, so the library has to be made once for
    // each object and not once for the process.
    for (int generation = 0; generation < 2; ++generation)
    {
        SharedData shared;
        constexpr int numThreads = 8;
        // The two flags make a starting gate: each thread reports itself ready and then spins
        // until go is set. Without it, the first thread could have its library before the last one
        // had even started, and the calls would never meet.
        std::atomic<int> ready { 0 };
        std::atomic<bool> go { false };
        vexley::LibraryManager* seen[numThreads] = {};

        std::vector<std::thread> threads;
        for (int i = 0; i < numThreads; ++i)
            threads.emplace_back ([&, i] {
                ++ready;
                while (! go)
                    std::this_thread::yield();
                // The index is captured by value, since the loop variable moves on while the
                // threads start. Each thread writes to its own slot, so no lock is needed, and the
                // slots are read only after join().
                seen[i] = shared->getLibrary();
            });

        while (ready < numThreads)
            std::this_thread::yield();
        go = true;
        for (auto& t : threads)
            t.join();

        ASSERT_NE (seen[0], nullptr);
        for (auto* library : seen)
            EXPECT_EQ (library, seen[0]);
        // getLibrary() must have kept the object it returned, and a later call must return it
        // again.
        EXPECT_EQ (shared->library.get(), seen[0]);
        EXPECT_EQ (shared->getLibrary(), seen[0]);
    }
}

TEST_F (SharedDataTest, TheKnownPluginListIsWrittenWhenItChanges)
{
    SharedData shared;
    juce::PluginDescription description;
    description.name = "Fake Synth";
    description.pluginFormatName = "VST3";
    description.fileOrIdentifier = "/nowhere/Fake.vst3";
    description.uniqueId = 7;
    // The list accepts a description without loading the plug-in, so the path need not exist. It
    // announces the change through the message loop, which is why the file is waited for below.
    shared->knownPluginList.addType (description);

    const auto file = appDir.getChildFile ("plugins_nonNative.xml");
    ASSERT_TRUE (vexley::test::pumpUntil ([&] { return file.existsAsFile(); }));
    const auto xml = juce::parseXML (file);
    ASSERT_NE (xml, nullptr);
    EXPECT_TRUE (xml->hasTagName ("KNOWNPLUGINS"));
    ASSERT_NE (xml->getChildByName ("PLUGIN"), nullptr);
    EXPECT_EQ (xml->getChildByName ("PLUGIN")->getStringAttribute ("name"), "Fake Synth");
}

TEST_F (SharedDataTest, OffersItsTwoCommands)
{
    SharedData shared;

    // The array already holds 204. The result has it twice, which shows that the commands are
    // appended and that the array is neither cleared nor searched for duplicates.
    juce::Array<juce::CommandID> ids { 1, 204 };
    shared->getAllCommands (ids);
    EXPECT_EQ (ids, juce::Array<juce::CommandID> ({ 1, 204, 204, 208 }));

    EXPECT_EQ (shared->getCommandManager().getNumCommands(), 2);
    EXPECT_EQ (shared->getCommandManager().getFirstCommandTarget (204), &shared.get());
    // A null target ends the chain: a command that is not handled here is not passed on.
    EXPECT_EQ (shared->getNextCommandTarget(), nullptr);

    // 205 belongs to no command of this object, so its info has to come back as it was handed in.
    juce::ApplicationCommandInfo manage (204), download (208), other (205);
    other.shortName = "untouched";
    shared->getCommandInfo (204, manage);
    shared->getCommandInfo (208, download);
    shared->getCommandInfo (205, other);
    EXPECT_EQ (manage.shortName, "Manage Plugins");
    EXPECT_EQ (manage.description, "Manage the plugin list");
    EXPECT_EQ (manage.categoryName, "General");
    EXPECT_EQ (download.shortName, "Download Plugins");
    EXPECT_EQ (download.description, "");
    EXPECT_EQ (other.shortName, "untouched");

    juce::String opened; // (copy-assigning a juce::URL trips UBSan inside JUCE 7.0.5)
    bool openedLinkIsForTheBrowser = false;
    // A recorder takes the place of the real launcher, so no browser opens. The lambda refers to
    // local variables, so the former launcher has to be put back before they go.
    const auto previous = vexley::platform::setUrlLauncher ([&] (const juce::URL& url) {
        opened = url.toString (false);
        openedLinkIsForTheBrowser = vexley::platform::isBrowserUrl (url);
        return true;
    });
    EXPECT_TRUE (shared->perform (juce::ApplicationCommandTarget::InvocationInfo (208)));
    // An unknown command returns false. It must also open nothing, or the recorded address would
    // no longer be that of the first command.
    EXPECT_FALSE (shared->perform (juce::ApplicationCommandTarget::InvocationInfo (205)));
    vexley::platform::setUrlLauncher (previous);
    EXPECT_TRUE (opened.endsWith ("/products/")) << opened;
    EXPECT_TRUE (openedLinkIsForTheBrowser);
}

TEST_F (SharedDataTest, TheEditorStoresItsSizeAndColoursWhenItCloses)
{
    SharedData shared;
    auto* style = &vexley::StyleSheet::getDefault();
    // The arguments are seed colour, saturation and contrast in that order, as the values stored
    // below show.
    style->buildColors (juce::Colour (0xff2a6fdb), 0.4f, 0.25f);

    StubPlugin plugin;
    {
        auto* view = new juce::Component();
        view->setSize (500, 320);
        vexley::AP_Editor editor (view, &plugin);
        // The layout adds 4 px on each side, 26 above and 8 below: 500 + 8 = 508 and 320 + 34 =
        // 354.
        EXPECT_EQ (editor.getWidth(), 508); // the view in its layout, header above
        EXPECT_EQ (editor.getHeight(), 354);
        // Both sides grow by about 1.181 (600 / 508 and 418 / 354), so the editor keeps its
        // proportions. The bounds of the view inside stay as they were laid out.
        editor.setSize (600, 418);
        EXPECT_EQ (view->getBounds(), juce::Rectangle<int> (4, 26, 500, 320));
    }

    // The values are read after the inner block because the editor writes them when it closes.
    const auto node = shared->getProductNode();
    EXPECT_EQ ((int) node["width"], 600);
    EXPECT_EQ ((int) node["height"], 418);
    EXPECT_NEAR ((double) node["contrast"], 0.25, 1e-7);
    // 0.4 is handled as a float, and 0.4f widened to double is off by about 6e-9. Hence the
    // tolerance.
    EXPECT_NEAR ((double) node["sat"], 0.4, 1e-7);
    EXPECT_TRUE (node["useGL"].isBool());
    // A var keeps its type, so text such as "600" would pass the conversions above and fail here.
    EXPECT_TRUE (node["width"].isInt());

    const auto seedText = node["UISeedColor"].toString();
    // The colour is stored as lower-case hexadecimal text without a leading zero.
    EXPECT_EQ (seedText, seedText.toLowerCase());
    EXPECT_FALSE (seedText.startsWith ("0"));
    // Eight digits that begin with ff are more than a signed 32-bit number can hold, so the text
    // is read as 64 bits and then narrowed.
    EXPECT_EQ (juce::Colour ((juce::uint32) seedText.getHexValue64()), style->findColour (vexley::StyleSheet::seedColourId));
    EXPECT_EQ (shared->userData.getNumChildren(), 1) << "the size node is the product node for the product";
}

TEST (LeastNeighbours, MessagesAreRecordedAndPresentedOnTheMessageThread)
{
    vexley::messages::clearRecent();
    vexley::displayMessageWindow ("Mapped CC 7");
    EXPECT_EQ (vexley::messages::getRecent(), juce::StringArray ("Mapped CC 7"));

    juce::StringArray shown;
    // One call on the wrong thread turns this false for good, since each call combines it with the
    // former value. It is atomic because such a call would write to it from the worker.
    std::atomic<bool> onMessageThread { true };
    vexley::messages::setPresenter ([&] (const juce::String& text, juce::Component*) {
        onMessageThread = onMessageThread && juce::MessageManager::getInstance()->currentThreadHasLockedMessageManager();
        shown.add (text);
    });

    struct Worker : juce::Thread
    {
        bool askToStopFirst;
        explicit Worker (bool stop) : juce::Thread ("message worker"), askToStopFirst (stop) {}
        void run() override
        {
            // The thread asks itself to stop before it speaks. Its text is then recorded but not
            // presented, so nothing waits for the message thread on behalf of a thread that is
            // meant to end.
            if (askToStopFirst)
                signalThreadShouldExit();
            vexley::displayMessageWindow (askToStopFirst ? "dropped" : "from a worker");
        }
    };

    Worker worker (false), stopping (true);
    worker.startThread();
    // The main thread has to keep its message loop running here, because the worker's text is
    // presented on it. A plain wait for the thread could leave the text undelivered.
    ASSERT_TRUE (vexley::test::pumpUntil ([&] { return ! worker.isThreadRunning(); }));
    // Started after the first worker has ended, which makes the order of the recorded texts
    // certain.
    stopping.startThread();
    ASSERT_TRUE (vexley::test::pumpUntil ([&] { return ! stopping.isThreadRunning(); }));

    vexley::displayMessageWindow ("Network Error");
    // The presenter refers to shown and onMessageThread, so it has to be removed before these
    // locals go.
    vexley::messages::setPresenter (nullptr);

    EXPECT_EQ (shown, juce::StringArray ({ "from a worker", "Network Error" }));
    EXPECT_TRUE (onMessageThread);
    EXPECT_EQ (vexley::messages::getRecent(), juce::StringArray ({ "Mapped CC 7", "from a worker", "dropped", "Network Error" }));

    // The log drops its oldest entries when full. After maxRecorded + 10 new texts, "0" to "9" and
    // the four earlier ones are gone and "10" is the oldest that is left.
    for (int i = 0; i < vexley::messages::maxRecorded + 10; ++i)
        vexley::displayMessageWindow (juce::String (i));
    EXPECT_EQ (vexley::messages::getRecent().size(), vexley::messages::maxRecorded);
    EXPECT_EQ (vexley::messages::getRecent()[0], "10");
}

TEST (LeastNeighbours, SettingsWindowsListThemselvesWhileTheyExist)
{
    // The list is global, so entries from an earlier test would spoil the checks.
    vexley::activeSettingsWindows.clear();
    {
        vexley::SettingsWindow hosted ("Parameter", new juce::Component());
        EXPECT_TRUE (vexley::activeSettingsWindows.isEmpty()) << "only windows placed on the desktop are listed";
    }
    // Placing on the desktop needs a display; the list is what the processor's destructor reads.
    EXPECT_TRUE (vexley::activeSettingsWindows.isEmpty());
}

TEST (LeastNeighbours, TheServiceClientAnnouncesStoredReplies)
{
    // The client's queue and network side are covered by the service tests; this pins what the shared
    // object and the processors rely on: replies stored, announced, replaced and removed.
    vexley::API_Adaptor api;
    EXPECT_EQ (api.getThreadName(), "API connection");
    EXPECT_FALSE (api.isThreadRunning());

    // The .invalid domain is reserved and does not resolve. The replies are handed in directly, so
    // the address serves only as their key.
    const juce::URL url ("https://example.invalid/registration/get_user_info/");

    struct Counter : juce::ChangeListener
    {
        int count = 0;
        void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
    } counter;
    api.addChangeListener (&counter);

    api.saveResponse (url, "{\"email\":\"someone@example.com\"}");
    api.saveResponse (url, "{\"email\":\"newer@example.com\"}");
    // Change messages are delivered later and may be merged, so two stored replies can lead to a
    // single call. The test waits for at least one and does not expect two.
    ASSERT_TRUE (vexley::test::pumpUntil ([&] { return counter.count > 0; }));
    ASSERT_EQ (api.getResponses().size(), 1) << "a newer reply of the same address replaces the older";
    EXPECT_EQ (api.getResponses()[0].text, "{\"email\":\"newer@example.com\"}");

    api.removeResponse (api.getResponses()[0]);
    EXPECT_TRUE (api.getResponses().isEmpty());
    // The counter was declared after the client and is destroyed before it, so it has to leave the
    // listener list first.
    api.removeChangeListener (&counter);
}
