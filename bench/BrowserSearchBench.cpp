// The search panel's local search and reply merge over large lists, in the isolated temporary home:
// 10,000 presets in 200 packs and 50,000 clips in 400 packs, a third of the entries without a store id and
// their files present (so nothing is removed), and one pack of 10,000; and ten times those sizes.
//  - BM_LocalSearch: the worker's walk plus the message thread's filing of its matches into a fresh results
//    tree ("walk_ms" and "file_ms" apart); "x_walk" relates the whole to a bare walk that reads each
//    entry's name, measured in this run: a cost that grows with the list as the walk does keeps it flat
//    from one size to ten times it.
//  - BM_LocalSearchScaling: the same with empty text over presets at 1k, 10k and 100k, and clips at 5k, 50k and
//    500k, with "ns_per_item" (walk and filing per entry) and a fit of the time to the list's size ("BigO",
//    "RMS"): a linear cost keeps ns_per_item level and fits O(N) with a small RMS.
//  - BM_ReplyMerge: a 50-item page into results whose "All" holds 10,000 ("first_ms": the first page, which
//    also indexes the 10,000 appended without checks).
//  - BM_MessageShare: the message thread's part of a 10,000-match search until the columns settle: the
//    filing, with the column view listening, then its coalesced tile pass and item layout.
// Each reports the limit it should stay within ("limit_ms").

#include "browser/LocalSearch.h"
#include "browser/SearchCols.h"
#include "foundation/Shared.h"

#include "BenchTiming.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <map>

namespace
{
using namespace vexley::bench;
using namespace vexley;

/** count entries in packs packs; every third without an id and with a file of its own on disk. */
juce::ValueTree makeList (const juce::String& type, int count, int packs, const juce::String& folderName)
{
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile (folderName);
    folder.createDirectory();
    juce::ValueTree list (type);
    const char* words[] = { "Warm", "Bright", "Dark", "Glass", "Soft", "Hard", "Wide", "Deep" };
    const char* kinds[] = { "Pad", "Lead", "Bass", "Keys", "Pluck", "Drone", "Arp", "Chord", "Sweep", "Hit" };
    for (int i = 0; i < count; ++i)
    {
        juce::ValueTree e (type == "Samples" ? "Sample" : "Preset");
        const auto name = juce::String (words[i % 8]) + " " + kinds[(i / 8) % 10] + " " + juce::String (i);
        e.setProperty ("name", name, nullptr);
        e.setProperty ("pack", "Pack " + juce::String (i % packs), nullptr);
        if (type == "Samples")
            e.setProperty ("title", name, nullptr);
        if (i % 3 == 0)
        {
            const auto file = folder.getChildFile (juce::String (i) + ".fx");
            if (! file.existsAsFile())
                file.create();
            e.setProperty ("path", file.getFullPathName(), nullptr);
        }
        else
        {
            e.setProperty ("id", i + 1, nullptr);
        }
        list.appendChild (e, nullptr);
    }
    return list;
}

struct ListSpec
{
    const char* type;
    int count, packs;
    const char* folder;
};

// Today's sizes, then ten times them (the cost of a search must grow no faster than the list).
const ListSpec lists[] = {
    { "Vexley", 10000, 200, "bench-presets" },
    { "Samples", 50000, 400, "bench-clips" },
    { "Vexley", 10000, 1, "bench-presets" },
    { "Vexley", 100000, 2000, "bench-presets" },
    { "Samples", 500000, 4000, "bench-clips" },
    { "Vexley", 1000, 20, "bench-presets" },
    { "Samples", 5000, 40, "bench-clips" },
};

/** The list of that index, made the first time a case asks for it. */
const juce::ValueTree& listFor (int index)
{
    static std::map<int, juce::ValueTree> made;
    auto& list = made[index];
    if (! list.isValid())
    {
        const auto& spec = lists[index];
        list = makeList (spec.type, spec.count, spec.packs, spec.folder);
    }
    return list;
}

double bareWalkMs (const juce::ValueTree& list)
{
    const auto start = std::chrono::steady_clock::now();
    size_t length = 0;
    for (const auto& e : list)
        length += (size_t) e["name"].toString().length();
    benchmark::DoNotOptimize (length);
    return millisecondsSince (start);
}

struct Case
{
    const char* what;
    int list; // in lists
    const char* text;
    double limitMs;
};

const Case cases[] = {
    { "10k presets, \"pad\"", 0, "pad", 10.0 },
    { "10k presets, empty text", 0, "", 50.0 },
    { "50k clips, \"glass pad\"", 1, "glass pad", 60.0 },
    { "50k clips, empty text", 1, "", 300.0 },
    { "one pack of 10k, empty text", 2, "", 60.0 },
    { "100k presets, empty text", 3, "", 500.0 },
    { "500k clips, empty text", 4, "", 3000.0 },
};

/** Runs the walk and the filing of the matches over list in every iteration, timed as one; the totals in ms. */
struct SearchTotals
{
    double walk = 0.0, file = 0.0;
    long long runs = 0;
    bool filesGone = false;

    double count() const { return (double) juce::jmax (1LL, runs); }
};

SearchTotals runSearches (benchmark::State& state, const juce::ValueTree& list, const juce::String& text)
{
    SearchTotals totals;
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        LocalSearchResult result;
        collectLocalMatches (list, text, downloadDirectory, result, [] { return false; });
        const double walk = millisecondsSince (start);
        const auto filing = std::chrono::steady_clock::now();
        juce::ValueTree results ("Results");
        ResultsIndex index (results);
        applyLocalMatches (index, result.matches, {});
        const double file = millisecondsSince (filing);
        state.SetIterationTime ((walk + file) / 1000.0);
        totals.walk += walk;
        totals.file += file;
        ++totals.runs;
        totals.filesGone = totals.filesGone || ! result.gone.empty();
    }
    return totals;
}

void BM_LocalSearch (benchmark::State& state)
{
    const auto& c = cases[state.range (0)];
    const auto& list = listFor (c.list);
    const double reference = bareWalkMs (list);
    const auto totals = runSearches (state, list, c.text);
    if (totals.filesGone)
        state.SkipWithError ("the fixture's files went missing");
    const double count = totals.count();
    state.counters["walk_ms"] = totals.walk / count;
    state.counters["file_ms"] = totals.file / count;
    state.counters["limit_ms"] = c.limitMs;
    state.counters["x_walk"] = (totals.walk + totals.file) / count / juce::jmax (1.0e-6, reference);
    state.counters["ns_per_item"] = (totals.walk + totals.file) / count * 1.0e6 / lists[c.list].count;
    state.SetLabel (c.what);
}
BENCHMARK (BM_LocalSearch)->DenseRange (0, 6)->UseManualTime()->Unit (benchmark::kMillisecond)->Repetitions (5)->ReportAggregatesOnly (true);

/** The walk and the filing of every entry of list range (0). */
void BM_LocalSearchScaling (benchmark::State& state)
{
    const int which = (int) state.range (0);
    const double items = lists[which].count;
    const auto totals = runSearches (state, listFor (which), {});
    const double count = totals.count();
    state.counters["ns_per_item"] = (totals.walk + totals.file) / count * 1.0e6 / items;
    state.counters["walk_ns_per_item"] = totals.walk / count * 1.0e6 / items;
    state.counters["file_ns_per_item"] = totals.file / count * 1.0e6 / items;
    state.SetComplexityN ((benchmark::IterationCount) items);
    state.SetLabel (juce::String (lists[which].type) == "Samples" ? "clips" : "presets");
}
BENCHMARK (BM_LocalSearchScaling)->Name ("BM_LocalSearchScaling/presets")->Arg (5)->Arg (0)->Arg (3)->UseManualTime()->Unit (benchmark::kMillisecond)->Repetitions (3)->Complexity (benchmark::oN);
BENCHMARK (BM_LocalSearchScaling)->Name ("BM_LocalSearchScaling/clips")->Arg (6)->Arg (1)->Arg (4)->UseManualTime()->Unit (benchmark::kMillisecond)->Repetitions (3)->Complexity (benchmark::oN);

juce::ValueTree page (int first)
{
    juce::ValueTree reply ("response"), list ("presets");
    for (int k = 0; k < 50; ++k)
    {
        juce::ValueTree item ("object");
        item.setProperty ("id", first + k, nullptr);
        item.setProperty ("name", "Store " + juce::String (first + k), nullptr);
        item.setProperty ("pack", "Pack " + juce::String ((first + k) % 20), nullptr);
        list.appendChild (item, nullptr);
    }
    reply.appendChild (list, nullptr);
    return reply;
}

void BM_ReplyMerge (benchmark::State& state)
{
    juce::ValueTree results ("Results");
    ResultsIndex index (results);
    auto& all = index.getOrCreateAll();
    for (int i = 0; i < 10000; ++i)
    {
        juce::ValueTree item ("object");
        item.setProperty ("id", i + 1, nullptr);
        item.setProperty ("name", "Local " + juce::String (i), nullptr);
        index.append (all.list, item);
    }
    const double reference = bareWalkMs (all.list.node);
    int next = 1000000;
    double total = 0.0, first = -1.0;
    long long n = 0;
    for (auto _ : state)
    {
        const auto reply = page (next);
        next += 50;
        const auto start = std::chrono::steady_clock::now();
        mergeReplyItems (index, reply, {});
        const double ms = millisecondsSince (start);
        if (first < 0.0)
            first = ms; // this one also brings "All"'s sets up to date with the 10,000 appended before
        state.SetIterationTime (ms / 1000.0);
        total += ms;
        ++n;
    }
    state.counters["first_ms"] = first;
    state.counters["limit_ms"] = 2.0;
    state.counters["x_walk"] = total / (double) juce::jmax (1LL, n) / juce::jmax (1.0e-6, reference);
}
BENCHMARK (BM_ReplyMerge)->UseManualTime()->Unit (benchmark::kMillisecond)->Repetitions (5)->ReportAggregatesOnly (true);

void BM_MessageShare (benchmark::State& state)
{
    LocalSearchResult result;
    collectLocalMatches (listFor (0), {}, downloadDirectory, result, [] { return false; });
    double total = 0.0;
    long long n = 0;
    for (auto _ : state)
    {
        SearchCols cols (nullptr, nullptr);
        cols.setSize (450, 676);
        juce::ValueTree results ("results");
        results.addListener (&cols);
        results = juce::ValueTree ("Results");
        std::vector<LocalMatch> matches;
        for (const auto& m : result.matches)
            matches.push_back ({ m.packName, m.forPack.createCopy(), m.forAll.createCopy() });

        const auto start = std::chrono::steady_clock::now();
        ResultsIndex index (results);
        applyLocalMatches (index, matches, {});
        cols.buildTiles();              // the coalesced tile pass
        cols.presetColumn.itemsAdded(); // and the one layout of the item column
        cols.presetColumn.resized();
        const double ms = millisecondsSince (start);
        state.SetIterationTime (ms / 1000.0);
        total += ms;
        ++n;
        results.removeListener (&cols);
    }
    state.counters["limit_ms"] = 30.0;
    state.counters["matches"] = (double) result.matches.size();
}
BENCHMARK (BM_MessageShare)->UseManualTime()->Unit (benchmark::kMillisecond)->Repetitions (5)->ReportAggregatesOnly (true);
} // namespace
