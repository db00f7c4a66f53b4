// The library's five files: created on a first run, written at shut-down with the UID counter, read back by
// the next generation into the very lists the plug-ins hold; a damaged, blocked or misplaced file costs only
// itself.

#include "LibraryTestSupport.h"

#include "foundation/ExitWatch.h"
#include "foundation/ValueTreeReader.h"

#include <unistd.h>

namespace vexley::test
{
namespace
{
// Looks at what is on disk, not at a library's memory. Lookups chained onto the result need no
// check first: on an invalid tree they give an invalid child or a void property, so an absent
// entry fails an expectation instead of crashing.
juce::ValueTree readFile (const juce::String& name)
{
    return readValueTreeSafely (libraryDir.getChildFile (name));
}

// Clears the user folder on both sides of a test, so a library never meets files from an earlier
// test, even one that stopped at a failed ASSERT.
class LibraryFiles : public ::testing::Test
{
protected:
    void SetUp() override { clearUserFolder(); }
    void TearDown() override { clearUserFolder(); }
};
} // namespace

TEST_F (LibraryFiles, FirstStartCreatesSettingsAndShutDownWritesAllFiveWithTheCounter)
{
    // Declared outside the block because the library's destructor does the writing: the value must
    // outlive the library to be compared with the files.
    int counter = 0;
    {
        LibraryManager library;
        // Checked before the wait below, so the file must come from the constructor itself and not
        // from the load or the scan.
        EXPECT_TRUE (libraryDir.getChildFile ("Settings").existsAsFile()) << "created empty at construction";
        EXPECT_TRUE (scanFolder().isDirectory());
        ASSERT_TRUE (waitForLoadAndScan (library));
        EXPECT_EQ (library.libraryTree.getNumChildren(), 5);
        // ValueTree's == compares identity, not content: each public member must be the very node
        // in the tree, and equal copies would fail. The order of the children is pinned as well.
        EXPECT_EQ (library.libraryTree.getChild (0), library.packs);
        EXPECT_EQ (library.libraryTree.getChild (1), library.presets);
        EXPECT_EQ (library.libraryTree.getChild (2), library.samples);
        EXPECT_EQ (library.libraryTree.getChild (3), library.tracks);
        EXPECT_EQ (library.libraryTree.getChild (4).getType().toString(), "directories");
        // Draws a UID so that the counter has moved since start-up; peekNextUID then reads the
        // value without drawing another.
        library.nextUID();
        counter = library.peekNextUID();
    }

    for (const auto& name : LibraryManager::getLibraryFileNames())
        EXPECT_TRUE (readFile (name).isValid()) << name.toStdString();

    // Samples and Tracks carry the same counter, so either file can tell the next generation where
    // to go on.
    EXPECT_EQ ((int) readFile ("Samples").getProperty ("UID"), counter);
    EXPECT_EQ ((int) readFile ("Tracks").getProperty ("UID"), counter);
    EXPECT_TRUE (readFile ("Settings").getChildWithName ("PathList").isValid());
}

TEST_F (LibraryFiles, ASecondGenerationReadsThemBackIntoTheListsAlreadyHeld)
{
    {
        LibraryManager library;
        ASSERT_TRUE (waitForLoadAndScan (library));
        // A ValueTree is a handle to shared data, so appending to this local variable changes the
        // library's own list.
        auto list = library.getPresetsListFor ("Vexley");
        juce::ValueTree online ("Preset");
        online.setProperty ("name", "Only Online", nullptr).setProperty ("id", 77, nullptr);
        list.appendChild (online, nullptr);

        // The root type here is "response"; the later lookup goes by the "id" property under the
        // "Vexley" child, so it does not depend on the type.
        juce::ValueTree pack ("response");
        pack.setProperty ("id", 5, nullptr).setProperty ("name", "Deep Pads", nullptr);
        library.updatePackMeta ("Vexley", pack);
        // Asking for an unknown id leaves a node for it in the samples list, and that node is what
        // the second generation has to find again.
        library.getClip (4242);
    }

    LibraryManager library;
    auto held = library.getPresetsListFor ("Vexley"); // what a plug-in binds before the load lands
    ASSERT_TRUE (waitForLoadAndScan (library));

    // Identity again: a load that swapped in a new list with equal content would leave a plug-in
    // holding a dead one, and this line would fail.
    EXPECT_EQ (held, library.getPresetsListFor ("Vexley")) << "the list keeps its identity";
    EXPECT_TRUE (held.getChildWithProperty ("name", "Only Online").isValid()) << "a preset known only to the service";
    EXPECT_TRUE (library.packs.getChildWithName ("Vexley").getChildWithProperty ("id", 5).isValid());
    EXPECT_TRUE (library.samples.getChildWithProperty ("id", 4242).isValid());
}

TEST_F (LibraryFiles, AFolderWhereAFileBelongsStaysAndTheOthersAreWritten)
{
    // A directory takes the name of a library file before any library exists, so both the load and
    // the shut-down write run into it.
    const auto blocker = libraryDir.getChildFile ("Presets");
    ASSERT_TRUE (blocker.createDirectory());
    // The file inside is the witness: its text shows that the folder was not emptied, or removed
    // and made again.
    ASSERT_TRUE (blocker.getChildFile ("keep.txt").replaceWithText ("mine"));
    {
        LibraryManager library;
        ASSERT_TRUE (waitForLoadAndScan (library));
    }

    EXPECT_TRUE (blocker.isDirectory());
    EXPECT_EQ (blocker.getChildFile ("keep.txt").loadFileAsString(), "mine");
    // "Presets" is left out because the folder still holds its name, so there is no file of that
    // name to read.
    for (const auto& name : { "Samples", "Tracks", "Packs", "Settings" })
        EXPECT_TRUE (readFile (name).isValid()) << name;
}

TEST_F (LibraryFiles, ADamagedFileIsKeptAsideAndTheRestStillLoads)
{
    {
        LibraryManager library;
        ASSERT_TRUE (waitForLoadAndScan (library));
        // Gives Samples and Packs one known entry each, to prove later that damage to Tracks did
        // not cost them theirs.
        library.getClip (11);
        juce::ValueTree pack ("response");
        pack.setProperty ("id", 1, nullptr).setProperty ("name", "One", nullptr);
        library.updatePackMeta ("Vexley", pack);
    }

    const auto tracks = libraryDir.getChildFile ("Tracks");
    // Plain ASCII without a line break, so writing it as text and reading it back gives the same
    // string, and the comparison with the copy kept aside is exact.
    const juce::String garbage ("\x05not a tree at all \x7f\x7f\x7f\x7f");
    ASSERT_TRUE (tracks.replaceWithText (garbage));

    {
        LibraryManager library;
        ASSERT_TRUE (waitForLoadAndScan (library));
        EXPECT_TRUE (library.samples.getChildWithProperty ("id", 11).isValid()) << "files after the damaged one load";
        EXPECT_TRUE (library.packs.getChildWithName ("Vexley").getChildWithProperty ("id", 1).isValid());
        // Checked while the library is still open, so the copy must have been put aside by the
        // load and not by the write at shut-down.
        EXPECT_EQ (libraryDir.getChildFile ("Tracks.damaged").loadFileAsString(), garbage);
    }

    EXPECT_TRUE (readFile ("Tracks").isValid()) << "replaced by a good file at shut-down";
    EXPECT_TRUE (readFile ("Samples").getChildWithProperty ("id", 11).isValid());
}

// Opening a FIFO for reading normally blocks until some process opens it for writing. Nobody does
// here, so a plain open would hang the reader and the wait would run out.
TEST_F (LibraryFiles, AFifoNamedTracksDoesNotBlockTheLoad)
{
    ASSERT_TRUE (makeFifo (libraryDir.getChildFile ("Tracks")));
    {
        LibraryManager library;
        EXPECT_TRUE (waitForLoadAndScan (library));
    }
    // A tree can be read under this name again, so the shut-down write put a real file in the
    // pipe's place.
    EXPECT_TRUE (readFile ("Tracks").isValid());
}

TEST_F (LibraryFiles, TheCounterContinuesAboveEveryStoredNode)
{
    const auto file = scanFolder().getChildFile ("hit.wav");
    ASSERT_TRUE (writeAudio (file, 0.5));

    int firstUID = 0;
    {
        LibraryManager library;
        ASSERT_TRUE (waitForLoadAndScan (library));
        // The UID is copied out while the first library lives; the second generation must stay
        // above this number.
        firstUID = (int) nodeFor (library.samples, file).getProperty ("UID");
        ASSERT_GE (firstUID, LibraryManager::firstUID);
    }

    // An older file format without the counter: the nodes' UIDs still bound it.
    auto samples = readFile ("Samples");
    // Takes away only the list's own counter. The child nodes keep their "UID" properties, and the
    // highest of them is all the next load has to go by.
    samples.removeProperty ("UID", nullptr);
    ASSERT_TRUE (writeValueTreeAtomically (libraryDir.getChildFile ("Samples"), samples));
    auto tracks = readFile ("Tracks");
    tracks.removeProperty ("UID", nullptr);
    ASSERT_TRUE (writeValueTreeAtomically (libraryDir.getChildFile ("Tracks"), tracks));

    // Written between the two generations, so it is the second library's scan that has to draw a
    // UID for it.
    const auto other = scanFolder().getChildFile ("other.wav");
    ASSERT_TRUE (writeAudio (other, 0.5));

    LibraryManager library;
    ASSERT_TRUE (waitForLoadAndScan (library));
    // Strictly greater: a counter that began again at firstUID could give this file the number
    // "hit.wav" already has.
    EXPECT_GT ((int) nodeFor (library.samples, other).getProperty ("UID"), firstUID);
    EXPECT_EQ (library.getClip (firstUID).isValid(), true);
    EXPECT_NE (library.getClip (firstUID).getProperty ("path").toString(), other.getFullPathName())
        << "an old UID never names a new file";
}

// Stored counters and UIDs at either end of the range: the counter neither overflows nor hands out a UID a
// stored node holds.
TEST_F (LibraryFiles, HostileUidsAtTheEndsOfTheRangeNeitherOverflowNorRepeat)
{
    // One step beyond either limit is signed overflow, which is undefined behaviour in C++, so
    // "highest stored plus one" cannot be computed blindly.
    constexpr int top = std::numeric_limits<int>::max(), bottom = std::numeric_limits<int>::min();
    // With {top, top} the new UID must lie between 1 and 2147483646, because top is taken. With a
    // stored UID of bottom any positive number passes, so that case is about the counter climbing
    // out of the negative range.
    const std::pair<int, int> cases[] { { top, top }, { bottom, top }, { bottom, bottom } }; // the list's counter, a node's UID

    for (const auto& [counter, stored] : cases)
    {
        // The library below is local to the loop body, so the previous pass has already written
        // its files when this clears them.
        clearUserFolder();
        juce::ValueTree samples ("Samples");
        samples.setProperty ("UID", counter, nullptr);
        juce::ValueTree node ("Sample");
        // The path leads nowhere, so the scan does not meet this file; the node is there to occupy
        // its UID.
        node.setProperty ("UID", stored, nullptr).setProperty ("path", "/nowhere/old.wav", nullptr);
        samples.appendChild (node, nullptr);
        ASSERT_TRUE (writeValueTreeAtomically (libraryDir.getChildFile ("Samples"), samples));

        const auto fresh = scanFolder().getChildFile ("fresh.wav");
        ASSERT_TRUE (writeAudio (fresh, 0.5));

        LibraryManager library;
        ASSERT_TRUE (waitForLoadAndScan (library));
        const int uid = (int) nodeFor (library.samples, fresh).getProperty ("UID");
        EXPECT_GT (uid, 0) << counter << " " << stored;
        EXPECT_NE (uid, stored) << counter << " " << stored;
    }
}

TEST_F (LibraryFiles, TheFolderListIsReadOnceEachAndMissingFoldersDropped)
{
    // The one folder that exists. Of the four entries below, the second is the same folder with a
    // trailing slash, the third was not created and the fourth is empty, so 4 entries become 1.
    const auto folder = appDir.getChildFile ("Extra");
    ASSERT_TRUE (folder.createDirectory());

    juce::ValueTree settings ("settings");
    juce::ValueTree list ("PathList");
    for (const auto& path : { folder.getFullPathName(), folder.getFullPathName() + "/", appDir.getChildFile ("Gone").getFullPathName(), juce::String() })
    {
        juce::ValueTree entry ("pathType");
        entry.setProperty ("path", path, nullptr);
        list.appendChild (entry, nullptr);
    }
    settings.appendChild (list, nullptr);
    ASSERT_TRUE (writeValueTreeAtomically (libraryDir.getChildFile ("Settings"), settings));

    {
        LibraryManager library;
        // Asked before the wait: the folder list is already read and cleaned when the constructor
        // returns.
        EXPECT_EQ (library.libraryPaths.getNumPaths(), 1);
        ASSERT_TRUE (waitForLoadAndScan (library));
    }
    // The shut-down writes the cleaned list, so the duplicate and the missing folder do not come
    // back with the next run.
    EXPECT_EQ (readFile ("Settings").getChildWithName ("PathList").getNumChildren(), 1);
}

// Stored "UID"s that are not whole numbers in int's range (read as doubles, wide integers, text, a bool, a
// nested array) count as none: the load neither stops nor misbehaves (undefined behaviour halts the
// sanitizer run), and the counter still continues above the good node beside them.
TEST_F (LibraryFiles, HostileUidValuesCountAsNone)
{
    // Each value would turn into a plausible or undefined int if simply cast: 2147483648 is one
    // above int's maximum, -2147483649 one below its minimum, "12abc" would parse as 12 and true
    // would become 1.
    const std::pair<const char*, juce::var> cases[] {
        { "1e300", 1e300 },
        { "-1e300", -1e300 },
        { "2^31", (juce::int64) 2147483648LL },
        { "-2^31-1", (juce::int64) -2147483649LL },
        { "\"12abc\"", "12abc" },
        { "true", true },
        { "a nested array", juce::Array<juce::var> { 1, juce::Array<juce::var> { 2, 3 } } },
    };
    // Well above firstUID, so a counter that ends just past it can only have got there by way of
    // the good node.
    constexpr int good = LibraryManager::firstUID + 500;

    for (const auto& [what, value] : cases)
    {
        clearUserFolder();
        for (const char* name : { "Samples", "Tracks" })
        {
            juce::ValueTree list (name);
            list.setProperty ("UID", value, nullptr);
            // The hostile node goes in before the good one, so a load that gave up at the first
            // bad value would miss the good UID.
            juce::ValueTree hostile ("Sample"), kept ("Sample");
            hostile.setProperty ("UID", value, nullptr).setProperty ("path", "/nowhere/hostile.wav", nullptr);
            kept.setProperty ("UID", good, nullptr).setProperty ("path", "/nowhere/kept.wav", nullptr);
            list.appendChild (hostile, nullptr);
            list.appendChild (kept, nullptr);
            ASSERT_TRUE (writeValueTreeAtomically (libraryDir.getChildFile (name), list)) << what;
        }

        LibraryManager library;
        ASSERT_TRUE (waitForLoadAndScan (library)) << what;
        // Together the two bounds allow exactly good + 1. No audio is written in this test, so the
        // scan has no new file to draw a UID for and the counter stays where the load left it.
        EXPECT_GT (library.peekNextUID(), good) << what;
        EXPECT_LE (library.peekNextUID(), good + 1) << what << ": only the good node raises the counter";
    }
}
} // namespace vexley::test

namespace vexley::test
{
namespace
{
// The name is the key that presetsFileLists looks for. The path is made up and no file is written
// there.
juce::ValueTree presetNamed (const juce::String& name)
{
    juce::ValueTree preset ("Preset");
    preset.setProperty ("name", name, nullptr).setProperty ("path", "/presets/" + name + ".fx", nullptr);
    return preset;
}

// Reads the file afresh on each call, so it can be polled while a write is awaited. A missing
// file, product or preset simply gives false.
bool presetsFileLists (const juce::String& name)
{
    return readFile ("Presets").getChildWithName ("Vexley").getChildWithProperty ("name", name).isValid();
}
} // namespace

TEST_F (LibraryFiles, AChangeIsWrittenSoonWhileTheLibraryStaysOpen)
{
    LibraryManager library;
    ASSERT_TRUE (waitForLoadAndScan (library));
    {
        // The lock ends with this block, before the pumping below: held through the wait, it would
        // keep other threads off the lists.
        const juce::ScopedLock sl (LibraryManager::getListLock());
        library.getPresetsListFor ("Vexley").appendChild (presetNamed ("Soon"), nullptr);
    }
    // A host that is then killed never destroys the library: the file must hold it already.
    EXPECT_TRUE (pumpUntil ([] { return presetsFileLists ("Soon"); }));
}

TEST_F (LibraryFiles, TheExitWritesAChangeMadeBeforeTheFilesHadLanded)
{
    // A host that quits soon after it began, on a machine that ran the reader late: the exit's save comes before
    // the reader's result has reached the message thread (this test never lets it).
    for (const bool storedBefore : { false, true })
    {
        // The two passes differ in what an early save could destroy: nothing on a first run, the
        // stored preset on the second.
        SCOPED_TRACE (storedBefore ? "files from an earlier run" : "a first run");
        clearUserFolder();
        if (storedBefore)
        {
            juce::ValueTree stored ("Presets");
            stored.getOrCreateChildWithName ("Vexley", nullptr).appendChild (presetNamed ("Stored"), nullptr);
            ASSERT_TRUE (writeValueTreeAtomically (libraryDir.getChildFile ("Presets"), stored));
        }

        // Nothing pumps the message loop from here to the save, so the reader's result cannot be
        // delivered in the ordinary way.
        LibraryManager library;
        {
            const juce::ScopedLock sl (LibraryManager::getListLock());
            library.getPresetsListFor ("Vexley").appendChild (presetNamed ("Made"), nullptr);
        }
        // Guards the premise: had the load landed already, the test would pass without touching
        // the case it is about.
        ASSERT_FALSE (library.hasLoaded());
        // The save has to take in the stored lists before it writes. Writing memory alone would
        // leave "Made" in the file and lose "Stored"; hasLoaded() turning true below shows that
        // the load was completed on the way.
        exitwatch::saveEverything();

        EXPECT_TRUE (presetsFileLists ("Made")) << "the change was left unwritten";
        // Must match in both directions: false on the first run, true when the file held the
        // preset beforehand.
        EXPECT_EQ (presetsFileLists ("Stored"), storedBefore) << "the file was written over with less than it held";
        EXPECT_TRUE (library.hasLoaded());
    }
}

TEST_F (LibraryFiles, TwoLibrariesOnOneFolderKeepEachOthersChanges)
{
    // Two copies of the plug-in: both read the lists before either changed them.
    auto first = std::make_unique<LibraryManager>();
    // Held by pointers so that the test decides which copy goes first and can look at the file
    // between the two.
    auto second = std::make_unique<LibraryManager>();
    ASSERT_TRUE (waitForLoadAndScan (*first));
    ASSERT_TRUE (waitForLoadAndScan (*second));
    {
        const juce::ScopedLock sl (LibraryManager::getListLock());
        first->getPresetsListFor ("Vexley").appendChild (presetNamed ("Moved"), nullptr);
    }
    first.reset();
    ASSERT_TRUE (presetsFileLists ("Moved"));

    // The second, which never saw it, goes later: with nothing changed, and then with a change of its own.
    second.reset();
    EXPECT_TRUE (presetsFileLists ("Moved")) << "the second copy wrote its older list over the first's";

    // The third stays open to the end, so its change has to reach the file by the write made while
    // running, not by its destructor.
    LibraryManager third;
    ASSERT_TRUE (waitForLoadAndScan (third));
    auto fourth = std::make_unique<LibraryManager>();
    ASSERT_TRUE (waitForLoadAndScan (*fourth));
    {
        const juce::ScopedLock sl (LibraryManager::getListLock());
        third.getPresetsListFor ("Vexley").appendChild (presetNamed ("Third"), nullptr);
        fourth->getPresetsListFor ("Vexley").appendChild (presetNamed ("Fourth"), nullptr);
    }
    // Waits until "Third" is on disk before the fourth goes. The fourth loaded its lists before
    // that preset existed, so its last write must merge with the file and not replace it.
    ASSERT_TRUE (pumpUntil ([] { return presetsFileLists ("Third"); }));
    fourth.reset();
    EXPECT_TRUE (presetsFileLists ("Moved"));
    EXPECT_TRUE (presetsFileLists ("Third"));
    EXPECT_TRUE (presetsFileLists ("Fourth"));
}
} // namespace vexley::test

namespace vexley::test
{
namespace
{
// Builds a settings tree in the shape the library stores, with one "pathType" entry per folder. An
// empty list gives a "PathList" without entries, which still counts as a stored folder list.
juce::ValueTree folderListOf (std::initializer_list<juce::File> folders)
{
    juce::ValueTree settings ("settings"), list ("PathList");
    settings.appendChild (juce::ValueTree ("Library"), nullptr);
    for (const auto& folder : folders)
    {
        juce::ValueTree entry ("pathType");
        entry.setProperty ("path", folder.getFullPathName(), nullptr);
        list.appendChild (entry, nullptr);
    }
    settings.appendChild (list, nullptr);
    return settings;
}

/** The folder list's folders by name, sorted. */
std::string storedFolders (const juce::File& settingsFile = libraryDir.getChildFile ("Settings"))
{
    juce::StringArray names;
    // Keeps what follows the last slash, so ".../Kept" becomes "Kept" and the result does not
    // depend on where the user folder lies.
    for (const auto& entry : readValueTreeSafely (settingsFile).getChildWithName ("PathList"))
        names.add (entry.getProperty ("path").toString().fromLastOccurrenceOf ("/", false, false));
    // Sorted, because the order of the folders depends on which copy wrote last; the tests compare
    // the set.
    names.sort (false);
    return names.joinIntoString (" ").toStdString();
}

void removeFolder (juce::FileSearchPath& paths, const juce::File& folder)
{
    // Counts down, so removing an entry does not shift those still to be visited: with 3 paths it
    // looks at 2, 1, 0. Repeated entries all go.
    for (int i = paths.getNumPaths(); --i >= 0;)
        if (paths[i] == folder)
            paths.remove (i);
}

/** A rename brings a new inode, a write a new time. */
std::pair<ino_t, juce::int64> identityOf (const juce::File& file)
{
    struct stat info
    {
    };
    // lstat does not follow links, so a link would give its own identity; the caller passes the
    // target. A failed call gives {0, 0}.
    if (::lstat (file.getFullPathName().toRawUTF8(), &info) != 0)
        return {};
    // Seconds are widened to 64 bits before the multiplication. 2 s and 5 ns become 2000000005, so
    // two writes within one second can still be told apart.
    return { info.st_ino, (juce::int64) info.st_mtim.tv_sec * 1000000000 + info.st_mtim.tv_nsec };
}
} // namespace

TEST_F (LibraryFiles, TwoCopiesKeepEachOthersLibraryFolders)
{
    // Two copies of the plug-in read the same folder list; one removes a folder, the other adds one; both go.
    for (const bool removerGoesFirst : { true, false })
    {
        SCOPED_TRACE (removerGoesFirst ? "the remover goes first" : "the adder goes first");
        clearUserFolder();
        const auto kept = appDir.getChildFile ("Kept"), removed = appDir.getChildFile ("Removed"), added = appDir.getChildFile ("Added");
        for (const auto& folder : { kept, removed, added })
            ASSERT_TRUE (folder.createDirectory());
        // Both copies start from Kept and Removed. In memory the remover then has Kept, and the
        // adder has Kept, Removed and Added.
        ASSERT_TRUE (writeValueTreeAtomically (libraryDir.getChildFile ("Settings"), folderListOf ({ kept, removed })));

        auto remover = std::make_unique<LibraryManager>();
        auto adder = std::make_unique<LibraryManager>();
        ASSERT_TRUE (waitForLoadAndScan (*remover));
        ASSERT_TRUE (waitForLoadAndScan (*adder));
        removeFolder (remover->libraryPaths, removed);
        adder->libraryPaths.add (added);

        // When the adder goes first this is skipped and the last reset ends the remover; otherwise
        // that last reset finds an empty pointer and does nothing.
        if (removerGoesFirst)
            remover.reset();
        adder.reset();
        remover.reset();

        // If the last copy just wrote its own list, the result would be "Added Kept Removed" with
        // the adder last, or "Kept" with the remover last. Only each copy's own change may be
        // applied to what the file holds.
        EXPECT_EQ (storedFolders(), "Added Kept");
    }
}

TEST_F (LibraryFiles, ALinkedLibraryFileStaysALinkAndOnlyWhatItLeadsToIsWritten)
{
    // A user who keeps a library file elsewhere links it into the library folder.
    struct Case
    {
        const char* name;
        bool changed;
        bool relativeLink;
    };
    // Covers each file both changed and unchanged, with the relative and the absolute link swapped
    // between the two files.
    for (const auto& c : { Case { "Settings", false, false }, Case { "Settings", true, true }, Case { "Presets", false, true },
                           Case { "Presets", true, false } })
    {
        SCOPED_TRACE (juce::String (c.name) + (c.changed ? ", changed" : ", unchanged") + (c.relativeLink ? ", relative link" : ""));
        clearUserFolder();
        const auto kept = appDir.getChildFile ("Kept"), added = appDir.getChildFile ("Added");
        ASSERT_TRUE (kept.createDirectory() && added.createDirectory());
        const auto target = appDir.getChildFile ("Elsewhere").getChildFile (c.name);
        juce::ValueTree stored ("Presets");
        stored.getOrCreateChildWithName ("Vexley", nullptr).appendChild (presetNamed ("Stored"), nullptr);
        ASSERT_TRUE (writeValueTreeAtomically (target, juce::String (c.name) == "Settings" ? folderListOf ({ kept }) : stored));
        const auto link = libraryDir.getChildFile (c.name);
        // The target was written outside the library folder, so the folder is made here; symlink
        // does not create missing parents.
        ASSERT_TRUE (libraryDir.createDirectory());
        // A relative link is resolved from the folder that holds it, so "../Elsewhere" fits as
        // long as the library folder lies directly inside appDir.
        const auto linkText = c.relativeLink ? "../Elsewhere/" + juce::String (c.name) : target.getFullPathName();
        ASSERT_EQ (::symlink (linkText.toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);
        // Taken after the setup's own write and before any library exists, so a difference later
        // comes from the library.
        const auto before = identityOf (target);

        {
            LibraryManager library;
            ASSERT_TRUE (waitForLoadAndScan (library));
            if (c.changed)
            {
                // Both lists are changed whichever file is linked; the checks below look at the
                // linked one.
                library.libraryPaths.add (added);
                const juce::ScopedLock sl (LibraryManager::getListLock());
                library.getPresetsListFor ("Vexley").appendChild (presetNamed ("Made"), nullptr);
            }
            // Saves once as at exit, and the end of the block saves again through the destructor,
            // so the link has to survive both.
            exitwatch::saveEverything();
        }

        EXPECT_TRUE (link.isSymbolicLink()) << "the link was replaced by a file";
        EXPECT_EQ (link.getLinkedTarget().getFullPathName(), target.getFullPathName());
        // Catches either kind of needless write: a replacement by rename changes the inode, a
        // write in place changes the time.
        if (! c.changed)
            EXPECT_EQ (identityOf (target), before) << "written with nothing changed";
        else if (juce::String (c.name) == "Settings")
            EXPECT_EQ (storedFolders (target), "Added Kept");
        else
            EXPECT_TRUE (readValueTreeSafely (target).getChildWithName ("Vexley").getChildWithProperty ("name", "Made").isValid());
    }
}

TEST_F (LibraryFiles, ALinkIsFollowedAsItIsAtEachWrite)
{
    // While the plug-in runs, the user points a linked library file at another file, or moves the file and links
    // it again: the next write lands where the link leads then, and the file it led to before is left alone.
    struct Case
    {
        const char* name;
        bool moved; // else copied, the link pointed at the copy
    };
    for (const auto& c : { Case { "Packs", false }, Case { "Packs", true }, Case { "Settings", false }, Case { "Settings", true } })
    {
        SCOPED_TRACE (juce::String (c.name) + (c.moved ? ", moved and linked again" : ", re-pointed"));
        clearUserFolder();
        const bool isFolderList = juce::String (c.name) == "Settings";
        const auto before = appDir.getChildFile ("Elsewhere").getChildFile (c.name), after = appDir.getChildFile ("Moved").getChildFile (c.name);
        const auto first = appDir.getChildFile ("First"), second = appDir.getChildFile ("Second");
        // The new home's parent folder must exist before the file is moved or copied into it.
        ASSERT_TRUE (first.createDirectory() && second.createDirectory() && after.getParentDirectory().createDirectory());
        ASSERT_TRUE (writeValueTreeAtomically (before, isFolderList ? folderListOf ({}) : juce::ValueTree ("Packs")));
        const auto link = libraryDir.getChildFile (c.name);
        ASSERT_TRUE (libraryDir.createDirectory());
        ASSERT_EQ (::symlink (before.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);

        const auto holds = [&] (const juce::File& file, const juce::File& folder) {
            // The stored names are joined by spaces and split again here, so a folder name used in
            // this test must not contain one.
            if (isFolderList)
                return juce::StringArray::fromTokens (storedFolders (file), false).contains (folder.getFileName());
            return readValueTreeSafely (file).getChildWithName ("Vexley").getChildWithProperty ("name", folder.getFileName()).isValid();
        };

        // One library lives through both changes, so a link target remembered from the first write
        // would show up in the second.
        LibraryManager library;
        ASSERT_TRUE (waitForLoadAndScan (library));
        // Makes the change that suits the file, a folder or a pack named after that folder, and
        // saves at once, so each call is one write through the link as it stands.
        const auto change = [&] (const juce::File& folder, int id) {
            if (isFolderList)
                library.libraryPaths.add (folder);
            else
                library.updatePackMeta ("Vexley", juce::ValueTree ("pack").setProperty ("id", id, nullptr).setProperty ("name", folder.getFileName(), nullptr));
            exitwatch::saveEverything();
        };

        change (first, 1);
        ASSERT_TRUE (holds (before, first));
        // Either way the new file begins with the first change in it. After a move the link
        // dangles until it is made again; after a copy the old file remains, holding the first
        // change.
        ASSERT_TRUE (c.moved ? before.moveFileTo (after) : before.copyFileTo (after));
        // Removes the link itself, not the file it leads to; symlink fails if the name is still
        // taken.
        ASSERT_TRUE (link.deleteFile());
        ASSERT_EQ (::symlink (after.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);

        change (second, 2);
        // The first change came over with the file, so losing it would mean that the second write
        // replaced the content instead of adding to it.
        EXPECT_TRUE (holds (after, first));
        EXPECT_TRUE (holds (after, second)) << "the change went where the link led before";
        EXPECT_TRUE (link.isSymbolicLink());
        // After a move the old path must stay empty. After a copy the old file is still there, so
        // the test is that the second change is missing from it.
        if (c.moved)
            EXPECT_FALSE (before.exists()) << "the file the link led to before was made again";
        else
            EXPECT_FALSE (holds (before, second)) << "the file the link led to before was written";
    }
}
} // namespace vexley::test
