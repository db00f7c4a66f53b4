// The merge of a stored tree that other copies of the plug-in write too, the shared file around it, and the
// writer that writes a moment after a change, on the message thread.

#include "foundation/SharedFiles.h"
#include "foundation/ValueTreeReader.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vexley::test
{
namespace
{
juce::ValueTree parse (const char* xml)
{
    return juce::ValueTree::fromXml (xml);
}

struct MergeCase
{
    const char* what;
    const char *base, *ours, *theirs, *merged;
};

void PrintTo (const MergeCase& c, std::ostream* out) { *out << c.what; }

const auto readTree = [] (const juce::File& f) { return readValueTreeSafely (f); };

/** Starts the shared-file writer adding `entries` entries named after `name` to `file`, with `extraEnvironment`
    beside this process's own and its error output into `errors`; its process id, or -1. */
pid_t startWriter (const juce::File& file, const juce::String& name, int entries, const juce::StringArray& extraEnvironment = {},
                   const juce::File& errors = {})
{
    const std::string program = VEXLEY_SHARED_FILE_WRITER, path = file.getFullPathName().toStdString(),
                      label = name.toStdString(), count = std::to_string (entries);
    std::vector<std::string> environment;
    for (auto** variable = environ; *variable != nullptr; ++variable)
        environment.emplace_back (*variable);
    for (const auto& variable : extraEnvironment)
        environment.push_back (variable.toStdString());

    std::vector<char*> arguments { const_cast<char*> (program.c_str()), const_cast<char*> (path.c_str()),
                                   const_cast<char*> (label.c_str()), const_cast<char*> (count.c_str()), nullptr };
    std::vector<char*> variables;
    for (auto& variable : environment)
        variables.push_back (variable.data());
    variables.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    const auto errorPath = errors.getFullPathName().toStdString();
    if (errors != juce::File())
        posix_spawn_file_actions_addopen (&actions, 2, errorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    if (posix_spawn (&pid, program.c_str(), &actions, nullptr, arguments.data(), variables.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy (&actions);
    return pid;
}

/** The writer's exit code, once it ended; -1 when it did not end normally. */
int waitForWriter (pid_t pid)
{
    int status = 0;
    while (::waitpid (pid, &status, 0) < 0)
        if (errno != EINTR)
            return -1;
    return WIFEXITED (status) ? WEXITSTATUS (status) : -1;
}

/** The names of the entries the file holds, and how many there are. */
std::set<juce::String> entryNames (const juce::File& file)
{
    std::set<juce::String> names;
    for (const auto& entry : readTree (file))
        names.insert (entry["path"].toString());
    return names;
}

struct FileIdentity
{
    ino_t inode = 0;
    juce::int64 modifiedNs = 0;
    bool operator== (const FileIdentity& other) const { return inode == other.inode && modifiedNs == other.modifiedNs; }
};

FileIdentity identityOf (const juce::File& file)
{
    struct stat info
    {
    };
    if (::stat (file.getFullPathName().toRawUTF8(), &info) != 0)
        return {};
    return { info.st_ino, (juce::int64) info.st_mtim.tv_sec * 1000000000 + info.st_mtim.tv_nsec };
}

bool isLink (const juce::File& file)
{
    struct stat info
    {
    };
    return ::lstat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISLNK (info.st_mode);
}

class StoredMerge : public ::testing::TestWithParam<MergeCase>
{
};
} // namespace

TEST_P (StoredMerge, KeepsWhatEachSideChanged)
{
    const auto& c = GetParam();
    const auto merged = mergeStoredChanges (parse (c.base), parse (c.ours), parse (c.theirs));
    EXPECT_TRUE (merged.isEquivalentTo (parse (c.merged))) << merged.toXmlString();
}

INSTANTIATE_TEST_SUITE_P (
    Cases, StoredMerge,
    ::testing::Values (
        // A list keyed by path: the other copy listed a preset since we read the file; we listed another.
        MergeCase { "both add entries", R"(<P><V><Preset path="/a" name="A"/></V></P>)",
                    R"(<P><V><Preset path="/a" name="A"/><Preset path="/c" name="C"/></V></P>)",
                    R"(<P><V><Preset path="/a" name="A"/><Preset path="/b" name="B"/></V></P>)",
                    R"(<P><V><Preset path="/a" name="A"/><Preset path="/b" name="B"/><Preset path="/c" name="C"/></V></P>)" },
        // Nothing changed here: the file stays as the other copy left it (a moved preset stays moved).
        MergeCase { "nothing of ours changed", R"(<P><V><Preset path="/loose" name="M"/></V></P>)",
                    R"(<P><V><Preset path="/loose" name="M"/></V></P>)", R"(<P><V><Preset path="/pack/m" name="M"/></V></P>)",
                    R"(<P><V><Preset path="/pack/m" name="M"/></V></P>)" },
        MergeCase { "our removal goes, their untouched entry stays", R"(<S><Sample path="/x"/><Sample path="/y"/></S>)",
                    R"(<S><Sample path="/y"/></S>)", R"(<S><Sample path="/x"/><Sample path="/y"/><Sample path="/z"/></S>)",
                    R"(<S><Sample path="/y"/><Sample path="/z"/></S>)" },
        MergeCase { "an entry they changed is not removed by our stale copy", R"(<S UID="1"><Sample path="/x" UID="1"/></S>)",
                    R"(<S UID="2"><Sample path="/x" UID="1"/></S>)", R"(<S UID="1"><Sample path="/x" UID="7"/></S>)",
                    R"(<S UID="2"><Sample path="/x" UID="7"/></S>)" },
        MergeCase { "each side's property of one node", R"(<s pluginName="V"><Drive inverted="0"/></s>)",
                    R"(<s pluginName="V" favorite0="Squelch"><Drive inverted="0"/></s>)",
                    R"(<s pluginName="V"><Drive inverted="1"/></s>)",
                    R"(<s pluginName="V" favorite0="Squelch"><Drive inverted="1"/></s>)" },
        // Children of one type without a key are told apart by their content.
        MergeCase { "mapping entries learnt on each side", R"(<m><mapEntry number="1"/></m>)",
                    R"(<m><mapEntry number="1"/><mapEntry number="21"/></m>)", R"(<m><mapEntry number="1"/><mapEntry number="7"/></m>)",
                    R"(<m><mapEntry number="1"/><mapEntry number="7"/><mapEntry number="21"/></m>)" },
        MergeCase { "a first mapping learnt on each side", R"(<m/>)", R"(<m><mapEntry number="21"/></m>)",
                    R"(<m><mapEntry number="7"/></m>)", R"(<m><mapEntry number="7"/><mapEntry number="21"/></m>)" },
        // A list each side made first (two copies of the plug-in that found no file): one list, both entries.
        MergeCase { "a first list made on each side", "", R"(<P><V><Preset name="Default"/></V></P>)",
                    R"(<P><V><Preset name="Drum"/><Preset path="/m" name="M"/></V></P>)",
                    R"(<P><V><Preset name="Drum"/><Preset path="/m" name="M"/><Preset name="Default"/></V></P>)" },
        MergeCase { "no file to merge with", R"(<m/>)", R"(<m><e number="3"/></m>)", "", R"(<m><e number="3"/></m>)" },
        MergeCase { "no base: both are additions", "", R"(<m a="1"><e path="/o"/></m>)", R"(<m b="2"><e path="/t"/></m>)",
                    R"(<m b="2" a="1"><e path="/t"/><e path="/o"/></m>)" }),
    [] (const ::testing::TestParamInfo<MergeCase>& info) { return "Case" + std::to_string (info.index); });

TEST (SharedTreeFile, TwoWritersOfOneFileKeepEachOthersEntriesAndAnUnchangedOneWritesNothing)
{
    const TempFolder folder;
    const auto file = folder / "Presets";
    juce::ValueTree start ("Presets");
    start.appendChild (parse (R"(<Preset path="/a"/>)"), nullptr);
    ASSERT_TRUE (writeValueTreeAtomically (file, start));

    const auto read = [] (const juce::File& f) { return readValueTreeSafely (f); };
    SharedTreeFile first (file, read, sharedFileMode), second (file, read, sharedFileMode), idle (file, read, sharedFileMode);
    auto firstTree = readValueTreeSafely (file), secondTree = readValueTreeSafely (file), idleTree = readValueTreeSafely (file);
    first.setBase (firstTree);
    second.setBase (secondTree);
    idle.setBase (idleTree);

    firstTree.appendChild (parse (R"(<Preset path="/b"/>)"), nullptr);
    ASSERT_TRUE (first.write (firstTree));
    secondTree.removeChild (0, nullptr);
    secondTree.appendChild (parse (R"(<Preset path="/c"/>)"), nullptr);
    ASSERT_TRUE (second.write (secondTree));
    const auto modified = file.getLastModificationTime();
    ASSERT_TRUE (idle.write (idleTree));

    const auto stored = readValueTreeSafely (file);
    EXPECT_TRUE (stored.isEquivalentTo (parse (R"(<Presets><Preset path="/b"/><Preset path="/c"/></Presets>)")))
        << stored.toXmlString();
    EXPECT_EQ (file.getLastModificationTime(), modified) << "a writer with nothing new rewrote the file";

    // A change after a write is measured from that write: the other's entries are still not ours to drop.
    firstTree.appendChild (parse (R"(<Preset path="/d"/>)"), nullptr);
    ASSERT_TRUE (first.write (firstTree));
    EXPECT_TRUE (readValueTreeSafely (file).isEquivalentTo (
        parse (R"(<Presets><Preset path="/b"/><Preset path="/c"/><Preset path="/d"/></Presets>)")))
        << readValueTreeSafely (file).toXmlString();
}

TEST (SharedTreeFile, ARoundThatFindsTheFolderLockedWritesNothingAndTriesAgainLater)
{
    const TempFolder folder;
    const auto file = folder / "user";
    ASSERT_TRUE (writeValueTreeAtomically (file, juce::ValueTree ("Entries")));

    SharedTreeFile shared (file, readTree, sharedFileMode);
    auto tree = readTree (file);
    shared.setBase (tree);
    std::atomic<int> rounds { 0 };
    WriteSoon writer ([&] {
        shared.write (tree);
        ++rounds;
    });

    // Another writer holds the folder's lock past the round's wait (flock locks belong to the open folder, so
    // one held here stops this process's own writer too), then writes what it read and added.
    const int otherWriter = ::open (folder.get().getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE (otherWriter, 0);
    ASSERT_EQ (::flock (otherWriter, LOCK_EX), 0);
    auto others = readTree (file);

    tree.appendChild (parse (R"(<Entry path="ours"/>)"), nullptr);
    writer.changed();
    ASSERT_TRUE (pumpUntil ([&] { return rounds.load() > 0; }));

    others.appendChild (parse (R"(<Entry path="theirs"/>)"), nullptr);
    ASSERT_TRUE (writeValueTreeAtomically (file, others));
    ::flock (otherWriter, LOCK_UN);
    ::close (otherWriter);

    ASSERT_TRUE (pumpUntil ([&] { return ! writer.isPending(); }));
    EXPECT_EQ (entryNames (file), (std::set<juce::String> { "ours", "theirs" })) << readTree (file).toXmlString();
}

TEST (SharedTreeFile, FourWriterProcessesAddingAtOnceLoseNoEntry)
{
    // Under load a writer waits past its bound for a lock another holds: each run must still keep every entry.
    constexpr int writers = 4, entries = 100, runs = 3;
    for (int run = 0; run < runs; ++run)
    {
        const TempFolder folder;
        const auto file = folder / "user";
        std::vector<pid_t> started;
        for (int w = 0; w < writers; ++w)
            started.push_back (startWriter (file, "w" + juce::String (w), entries));
        for (const auto pid : started)
        {
            ASSERT_GT (pid, 0);
            EXPECT_EQ (waitForWriter (pid), 0);
        }

        const auto names = entryNames (file);
        std::vector<juce::String> lost;
        for (int w = 0; w < writers; ++w)
            for (int i = 0; i < entries; ++i)
                if (names.count ("w" + juce::String (w) + "/" + juce::String (i)) == 0)
                    lost.push_back ("w" + juce::String (w) + "/" + juce::String (i));
        EXPECT_TRUE (lost.empty()) << "run " << run << ": " << lost.size() << " of " << writers * entries << " lost, the first "
                                   << lost.front();
    }
}

class RefusedLocks : public ::testing::TestWithParam<const char*>
{
};

TEST_P (RefusedLocks, EverythingIsWrittenWithoutWaitingAndTheLogSaysItOnce)
{
    // Two writers, one after the other, on a file system that refuses every lock (no lock service): both write
    // all they hold, the second keeping the first's entries.
    const TempFolder folder;
    const auto file = folder / "user";
    constexpr int entries = 20;
    for (int w = 0; w < 2; ++w)
    {
        const auto pid = startWriter (file, "w" + juce::String (w), entries,
                                      { "LD_PRELOAD=" VEXLEY_REFUSED_LOCKS, juce::String ("VEXLEY_FLOCK_ERROR=") + GetParam(),
                                        "VEXLEY_FLOCK_COUNT=" + (folder / ("count" + juce::String (w))).getFullPathName() },
                                      folder / ("errors" + juce::String (w)));
        ASSERT_GT (pid, 0);
        EXPECT_EQ (waitForWriter (pid), 0);
    }

    const auto names = entryNames (file);
    for (int w = 0; w < 2; ++w)
    {
        for (int i = 0; i < entries; ++i)
            EXPECT_EQ (names.count ("w" + juce::String (w) + "/" + juce::String (i)), 1u) << "writer " << w << ", entry " << i;

        // A refusal is not waited out: a lock is asked for once or twice a write, not polled for its bound.
        const auto calls = (folder / ("count" + juce::String (w))).loadFileAsString().getIntValue();
        EXPECT_LE (calls, 3 * entries) << "writer " << w;

        const auto log = (folder / ("errors" + juce::String (w))).loadFileAsString();
        EXPECT_EQ (juce::StringArray::fromLines (log.trim()).size(), 1) << log;
        EXPECT_TRUE (log.containsIgnoreCase ("lock")) << log;
    }
}

INSTANTIATE_TEST_SUITE_P (Errors, RefusedLocks, ::testing::Values ("ENOLCK", "ENOSYS", "EOPNOTSUPP"));

TEST (SharedTreeFile, ALinkedFileOrFolderIsWrittenWhereItPointsAndStaysALink)
{
    struct LinkCase
    {
        const char* what;
        const char* linkName; // the link in the user folder
        bool linksTheFolder;
        bool relative;
    };
    for (const auto& c : { LinkCase { "a file, absolute link", "user", false, false },
                           LinkCase { "a file, relative link", "user", false, true },
                           LinkCase { "a file not made yet", "user", false, false },
                           LinkCase { "the folder", "Settings", true, false } })
    {
        SCOPED_TRACE (c.what);
        const TempFolder home;
        const auto elsewhere = home / "elsewhere";
        ASSERT_TRUE (elsewhere.createDirectory());
        const auto settings = home / "Settings";
        const bool made = juce::String (c.what) != "a file not made yet";

        juce::File target, file, link;
        if (c.linksTheFolder)
        {
            link = settings;
            target = elsewhere.getChildFile ("user");
            file = settings.getChildFile ("user");
        }
        else
        {
            ASSERT_TRUE (settings.createDirectory());
            link = file = settings.getChildFile ("user");
            target = elsewhere.getChildFile ("user");
        }
        const auto pointsTo = c.linksTheFolder ? elsewhere : target;
        ASSERT_EQ (::symlink (c.relative ? ("../elsewhere/" + pointsTo.getFileName()).toRawUTF8() : pointsTo.getFullPathName().toRawUTF8(),
                              link.getFullPathName().toRawUTF8()),
                   0);
        if (made)
        {
            ASSERT_TRUE (writeValueTreeAtomically (target, parse (R"(<Entries><Entry path="kept"/></Entries>)")));
        }

        SharedTreeFile shared (file, readTree, privateFileMode);
        auto tree = readTree (file);
        if (! tree.isValid())
            tree = juce::ValueTree ("Entries");
        shared.setBase (tree);
        tree.appendChild (parse (R"(<Entry path="added"/>)"), nullptr);
        ASSERT_TRUE (shared.write (tree));

        EXPECT_TRUE (isLink (link)) << "the link was replaced";
        EXPECT_EQ (entryNames (target), made ? (std::set<juce::String> { "kept", "added" }) : (std::set<juce::String> { "added" }));
        EXPECT_EQ (elsewhere.findChildFiles (juce::File::findFiles, false, "*").size(), 1) << "a temporary file was left";

        // Nothing changed: the file where the link points is not touched.
        const auto before = identityOf (target);
        ASSERT_TRUE (shared.write (tree));
        EXPECT_TRUE (identityOf (target) == before);
        EXPECT_TRUE (isLink (link));
    }
}

TEST (WriteSoon, WritesOnTheMessageThreadOnceForABurstOfChanges)
{
    std::atomic<int> writes { 0 };
    std::atomic<bool> onMessageThread { true };
    WriteSoon writer ([&] {
        onMessageThread = onMessageThread && juce::MessageManager::existsAndIsCurrentThread();
        ++writes;
    });

    // The burst runs on the message thread: no round can come between its changes.
    for (int i = 0; i < 1000; ++i)
        writer.changed();
    ASSERT_TRUE (pumpUntil ([&] { return writes.load() > 0; }));
    EXPECT_EQ (writes.load(), 1);
    EXPECT_TRUE (onMessageThread.load());
    EXPECT_FALSE (writer.isPending());

    // Nothing pending: nothing to write, now or at the end.
    writer.writeNow();
    EXPECT_EQ (writes.load(), 1);

    // A change from another thread (the audio thread's kind: no lock, no allocation) is written too.
    std::thread ([&] { writer.changed(); }).join();
    ASSERT_TRUE (pumpUntil ([&] { return writes.load() == 2; }));
}

TEST (WriteSoon, TheEndWritesWhatIsPendingAndAStoppedWriterWritesNothing)
{
    int writes = 0;
    WriteSoon writer ([&] { ++writes; });
    writer.changed();
    writer.writeNow(); // the exit's last write, before any round
    EXPECT_EQ (writes, 1);

    writer.changed();
    writer.stop();
    writer.writeNow();
    EXPECT_TRUE (deliverQueuedMessages());
    EXPECT_EQ (writes, 1);
}
} // namespace vexley::test
