// The local walk and the filing of its matches: what matches, where each entry is filed, which duplicates
// are kept out of a pack, and that gone entries are listed and then removed from their owner's list.

#include "browser/LocalSearch.h"

#include "browser/BrowserTestSupport.h"

using namespace vexley;
using namespace vexley::test;

namespace
{
// Runs the two halves of a local search on the calling thread: the walk gathers matches, then a
// ResultsIndex files them into a fresh tree. The tree is a shared handle, so what the index files
// is still there once the index is gone. A caller that wants the list of gone entries passes
// `out`, and fills in source and sourceLock itself before removeGoneEntries.
juce::ValueTree walkAndFile (const juce::ValueTree& source, const juce::String& text, LocalSearchResult* out = nullptr,
                             const juce::File& downloads = downloadDirectory)
{
    LocalSearchResult result;
    // The empty stop function lets the walk run to its end, which is what true stands for; a
    // stopped walk returns false.
    EXPECT_TRUE (collectLocalMatches (source, text, downloads, result, {}));
    juce::ValueTree results ("Results");
    ResultsIndex index (results);
    applyLocalMatches (index, result.matches, {});
    if (out != nullptr)
        *out = result;
    return results;
}
} // namespace

TEST (LocalSearch, MatchingIsContainmentIgnoringCaseOverFourKeys)
{
    struct Case
    {
        const char* key;
        const char* value;
        const char* text;
        bool matches;
    } cases[] = {
        { "name", "Warm Pad", "pad", true },
        { "name", "PADS 2", "pad", true },
        { "pack", "Pad Pack", "pad", true },
        { "title", "Padding", "PAD", true },
        { "producer", "Padmaker", "pad", true },
        { "artist", "Pad Artist", "pad", false },
        { "name", "Bass", "pad", false },
        { "name", "", "", true },
    };
    for (const auto& c : cases)
    {
        // Each entry carries a single property, so a match can come from that key alone. That is
        // how the "artist" row shows the key is not searched.
        juce::ValueTree e ("Preset");
        e.setProperty (c.key, c.value, nullptr);
        EXPECT_EQ (matchesSearchText (e, c.text), c.matches) << c.key << "=" << c.value << " / " << c.text;
    }
    EXPECT_TRUE (matchesSearchText (juce::ValueTree ("Preset"), {})) << "the empty text matches every entry";
}

TEST (LocalSearch, FilingAllFirstPacksUserAndDuplicates)
{
    TempFolder folder;
    // Creates a real file for each id-less entry, so that neither counts as gone during the walk.
    auto file = [&] (const juce::String& name) {
        auto f = folder / (name + ".fx");
        f.replaceWithText ("x");
        return f.getFullPathName();
    };

    juce::ValueTree source ("Vexley");
    source.appendChild (entry ("Warm Pad", "Keys", 11), nullptr);
    source.appendChild (entry ("Warm Pad", "Keys", 12), nullptr);             // same name, other id: pack once
    source.appendChild (entry ("Pad One", "User", 0, file ("one")), nullptr); // id-less: compared by name
    source.appendChild (entry ("Pad Two", "User", 0, file ("two")), nullptr);
    source.appendChild (entry ("Empty Pad", "", 21), nullptr); // empty pack: "User"
    // entry() sets "pack" even when it is empty, so a missing one has to be made by removal. The
    // two are filed differently: an empty pack goes to "User", a missing one keeps the entry out
    // of "All" too.
    auto packless = entry ("No Pack Pad", "", 22);
    packless.removeProperty ("pack", nullptr);
    source.appendChild (packless, nullptr); // no "pack" at all: left out
    source.appendChild (entry ("Bass", "Keys", 31), nullptr);

    const auto results = walkAndFile (source, "pad");
    const auto packs = results.getChildWithName ("packs");
    ASSERT_EQ (packs.getNumChildren(), 3);
    EXPECT_EQ (packs.getChild (0)["name"].toString(), "All");
    EXPECT_EQ ((int) packs.getChild (0)["id"], -1);
    // Seven entries less "Bass", which lacks the text, and the packless one leave five. "All" does
    // not drop repeated names, so both "Warm Pad" entries stay.
    EXPECT_EQ (namesIn (listOfPack (results, "All")),
               juce::StringArray ({ "Warm Pad", "Warm Pad", "Pad One", "Pad Two", "Empty Pad" }));
    EXPECT_EQ (namesIn (listOfPack (results, "Keys")), juce::StringArray ({ "Warm Pad" }));
    // The first entry of a name holds the place in its pack: id 11 stays and id 12 is left out.
    EXPECT_EQ ((int) listOfPack (results, "Keys").getChild (0)["id"], 11);
    EXPECT_EQ (namesIn (listOfPack (results, "User")), juce::StringArray ({ "Pad One", "Pad Two", "Empty Pad" }))
        << "two presets without a store id are both listed";
}

TEST (LocalSearch, APackKeepsOutOnlyExactlyEqualNames)
{
    juce::ValueTree source ("Vexley");
    juce::StringArray kept;
    for (const char* name : { "Warm Pad", "warm pad", "Café Pad", "Cafe Pad", "Café Pad", "Ünder", "ünder" })
    {
        // fromUTF8 is needed for the accented names, since juce::String's plain char constructor
        // expects ASCII.
        source.appendChild (entry (juce::String::fromUTF8 (name), "User"), nullptr);
        kept.addIfNotAlreadyThere (juce::String::fromUTF8 (name)); // case-sensitive
    }

    const auto results = walkAndFile (source, {});
    // Checks the test's own data: of seven names only the second "Café Pad" is an exact repeat.
    ASSERT_EQ (kept.size(), 6);
    EXPECT_EQ (namesIn (listOfPack (results, "User")), kept) << "names that differ in case or accent are other presets";
    EXPECT_EQ (listOfPack (results, "All").getNumChildren(), 7);
}

TEST (LocalSearch, AFileInTheDownloadsFolderFilesUnderItsFolderName)
{
    TempFolder downloads;
    auto drum = downloads.get().getChildFile ("Packs/Drums/kick.wav");
    // create() also makes the missing parent folders. The pack name comes from the file's direct
    // parent, "Drums", not from "Packs" above it or the entry's own "Whatever".
    drum.create();
    juce::ValueTree samples ("Samples");
    auto e = entry ("kick", "Whatever", 5, drum.getFullPathName());
    samples.appendChild (e, nullptr);
    const auto results = walkAndFile (samples, {}, nullptr, downloads.get());
    EXPECT_EQ (namesIn (listOfPack (results, "Drums")), juce::StringArray ({ "kick" }));
    EXPECT_FALSE (listOfPack (results, "Whatever").isValid());
}

TEST (LocalSearch, AGoneEntryIsListedThenRemovedFromItsOwner)
{
    TempFolder folder;
    auto kept = folder / "kept.fx";
    kept.replaceWithText ("x");
    juce::ValueTree source ("Vexley");
    source.appendChild (entry ("Gone", "User", 0, (folder / "missing.fx").getFullPathName()), nullptr);
    source.appendChild (entry ("Kept", "User", 0, kept.getFullPathName()), nullptr);
    source.appendChild (entry ("Stored", "User", 40), nullptr); // a store id: never removed
    source.appendChild (entry ("Folder", "User", 0, folder.get().getFullPathName()), nullptr);
    // Paths written by hand name the file as the framework reads them.
    const auto keptPath = kept.getFullPathName();
    source.appendChild (entry ("Dotted", "User", 0, folder.get().getFullPathName() + "/./kept.fx"), nullptr);
    source.appendChild (entry ("Slashed", "User", 0, keptPath + "/"), nullptr);
    source.appendChild (entry ("Gone dotted", "User", 0, folder.get().getFullPathName() + "/./missing.fx"), nullptr);

    LocalSearchResult result;
    const auto results = walkAndFile (source, {}, &result);
    EXPECT_EQ (namesIn (listOfPack (results, "User")),
               juce::StringArray ({ "Gone", "Kept", "Stored", "Folder", "Dotted", "Slashed", "Gone dotted" }));
    // Gone means no store id and a path that is not an existing file: "Gone", "Folder" and "Gone
    // dotted". The walk only notes them, which is why all seven are still listed above.
    ASSERT_EQ (result.gone.size(), 3u) << "the missing files and the folder";

    juce::CriticalSection lock;
    // A ValueTree is a handle to shared data, so removals made through result.source show up in
    // source.
    result.source = source;
    result.sourceLock = &lock;
    removeGoneEntries (result);
    EXPECT_EQ (namesIn (source), juce::StringArray ({ "Kept", "Stored", "Dotted", "Slashed" }));
}

TEST (LocalSearch, AStopRequestEndsTheWalkAtTheNextEntry)
{
    juce::ValueTree source ("Vexley");
    for (int i = 0; i < 100; ++i)
        source.appendChild (entry ("P" + juce::String (i), "Keys", i + 1), nullptr);
    LocalSearchResult result;
    int checks = 0;
    // The stop function is asked once before each entry. Calls 1 to 10 return false and the 11th
    // true, so ten entries are collected and stay in the result although the walk reports false.
    EXPECT_FALSE (collectLocalMatches (source, {}, downloadDirectory, result, [&] { return ++checks > 10; }));
    EXPECT_EQ (result.matches.size(), 10u);
}

TEST (LocalSearch, OnlyTheNewestOfQuickSearchesIsDelivered)
{
    juce::ValueTree source ("Vexley");
    for (int i = 0; i < 20000; ++i)
        source.appendChild (entry ("Pad " + juce::String (i), "Keys", i + 1), nullptr);

    // The lock and the array are declared before the worker, so they outlive it and its callback
    // never sees them destroyed.
    juce::CriticalSection deliveredLock;
    juce::Array<int> delivered;
    LocalSearchWorker worker ([&] (LocalSearchResult&& r) {
        const juce::ScopedLock sl (deliveredLock);
        delivered.add (r.generation);
    });
    EXPECT_EQ (worker.getThreadName(), "Preset Search");
    int last = 0;
    for (int i = 0; i < 20; ++i)
        last = worker.start ({ "pad " + juce::String (i), source, nullptr, downloadDirectory });
    // The array is read as soon as the worker is idle, so the last delivery has to be made before
    // isBusy() turns false.
    ASSERT_TRUE (pumpUntil ([&] { return ! worker.isBusy(); }));
    const juce::ScopedLock sl (deliveredLock);
    ASSERT_FALSE (delivered.isEmpty());
    EXPECT_EQ (delivered.getLast(), last);
    // Earlier searches may or may not be delivered, depending on timing. Strictly rising
    // generations rule out both a repeat and a late older result: 1, 5, 20 passes, while 5, 5 or
    // 5, 1 fails.
    for (int i = 1; i < delivered.size(); ++i)
        EXPECT_LT (delivered[i - 1], delivered[i]) << "each walk delivered at most once, in order";
}
