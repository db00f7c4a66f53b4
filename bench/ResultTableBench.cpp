// The search panel's result table over 10,000 rows, on components alone (no window, no display): a sort by a
// text column ("name", Arg 0) and by "price" (Arg 1) from a shuffled order, as a click on the header does; and
// 10,000 rows appended to the table's tree with the message loop pumped until the table has refreshed.
// Reference measured in the same run: std::sort of the same 10,000 texts with the same natural, case-blind
// comparison, the least any such sort costs. Counters: "median_ms", "x_reference" (the median over the
// reference's), "refreshes" (content refreshes per append run: one means the 10,000 changes were coalesced).
// The label names the limit: 60 ms for a sort, 40 ms for the append. Benchmarks report; they never fail.

#include "browser/ValueTreeTable.h"

#include "BenchTiming.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <numeric>
#include <random>
#include <vector>

namespace
{
using namespace vexley::bench;
using namespace vexley;

constexpr int rowCount = 10000;

juce::ValueTree makeRow (int i)
{
    juce::ValueTree row ("preset");
    row.setProperty ("name", "Preset " + juce::String ((i * 7919) % rowCount), nullptr);
    row.setProperty ("user_name", "user" + juce::String (i % 97), nullptr);
    row.setProperty ("price", (double) ((i * 31) % 500) / 100.0, nullptr);
    row.setProperty ("length", i % 400, nullptr);
    row.setProperty ("id", i + 1, nullptr);
    return row;
}

/** Median time of std::sort over the rows' names with the table's comparison. */
double referenceSortSeconds()
{
    static double seconds = 0.0;
    if (seconds == 0.0)
    {
        std::vector<juce::String> names;
        for (int i = 0; i < rowCount; ++i)
            names.push_back (makeRow (i).getProperty ("name").toString());

        std::vector<double> times;
        std::mt19937 random (7);
        for (int run = 0; run < 15; ++run)
        {
            std::shuffle (names.begin(), names.end(), random);
            const auto start = Clock::now();
            std::sort (names.begin(), names.end(), [] (const juce::String& a, const juce::String& b) {
                return a.compareNatural (b, false) < 0;
            });
            times.push_back (secondsSince (start));
        }
        seconds = medianOf (times);
    }
    return seconds;
}

void pumpUntilRefreshed (ValueTreeTable& table, int before)
{
    while (table.getContentRefreshCount() == before)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
}

struct TableFixture
{
    TableFixture()
    {
        table = std::make_unique<ValueTreeTable> (rows);
        table->setColumns ({ "name", "user_name", "price", "length" });
        table->setBounds (0, 0, 600, 400);
    }

    ~TableFixture()
    {
        table.reset();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }

    juce::ValueTree rows { "results" };
    std::unique_ptr<ValueTreeTable> table;
};

void report (benchmark::State& state, const std::vector<double>& times, const char* limit)
{
    const double median = medianOf (times);
    state.counters["median_ms"] = median * 1000.0;
    state.counters["x_reference"] = median / referenceSortSeconds();
    state.SetLabel (limit);
}

/** Puts the rows into a fresh random order (not timed). */
struct Shuffler
{
    int compareElements (const juce::ValueTree& a, const juce::ValueTree& b) const
    {
        return (int) a.getProperty ("shuffle") - (int) b.getProperty ("shuffle");
    }

    void shuffle (juce::ValueTree& rows)
    {
        std::vector<int> keys ((size_t) rows.getNumChildren());
        std::iota (keys.begin(), keys.end(), 0);
        std::shuffle (keys.begin(), keys.end(), random);
        for (int i = 0; i < rows.getNumChildren(); ++i)
            rows.getChild (i).setProperty ("shuffle", keys[(size_t) i], nullptr);
        rows.sort (*this, nullptr, false);
    }

    std::mt19937 random { 11 };
};

void BM_TableSort (benchmark::State& state)
{
    TableFixture f;
    for (int i = 0; i < rowCount; ++i)
        f.rows.appendChild (makeRow (i), nullptr);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (5);

    const int column = state.range (0) == 0 ? 1 : 3; // "name", or "price"
    Shuffler shuffler;
    std::vector<double> times;
    for (auto _ : state)
    {
        shuffler.shuffle (f.rows);
        const auto start = Clock::now();
        f.table->sortOrderChanged (column, true);
        const double seconds = secondsSince (start);
        state.SetIterationTime (seconds);
        times.push_back (seconds);
    }
    juce::MessageManager::getInstance()->runDispatchLoopUntil (5);

    report (state, times, "limit 60 ms");
}

void BM_TableAppend10000Rows (benchmark::State& state)
{
    std::vector<juce::ValueTree> made;
    for (int i = 0; i < rowCount; ++i)
        made.push_back (makeRow (i));

    std::vector<double> times;
    int refreshes = 0;
    for (auto _ : state)
    {
        TableFixture f;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
        const int before = f.table->getContentRefreshCount();

        const auto start = Clock::now();
        for (const auto& row : made)
            f.rows.appendChild (row.createCopy(), nullptr);
        pumpUntilRefreshed (*f.table, before);
        const double seconds = secondsSince (start);

        state.SetIterationTime (seconds);
        times.push_back (seconds);
        refreshes = f.table->getContentRefreshCount() - before;
    }

    report (state, times, "limit 40 ms");
    state.counters["refreshes"] = refreshes;
}

BENCHMARK (BM_TableSort)->Arg (0)->Arg (1)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (15);
BENCHMARK (BM_TableAppend10000Rows)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (15);
} // namespace
