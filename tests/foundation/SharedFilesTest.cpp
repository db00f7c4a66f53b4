// The merge of a stored tree that other copies of the plug-in write too, the shared file around it, and the
// writer that writes a moment after a change, on the message thread.

#include "foundation/SharedFiles.h"
#include "foundation/ValueTreeReader.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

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
