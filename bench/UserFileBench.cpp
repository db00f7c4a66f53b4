// The start of the shared object on a user file that an earlier version wrote while signed in, large but within
// what the file's reader takes: the account at the root beside nodes that replies appended there, many of one
// kind after many of another. The start reads the file and moves the account into the service's part. Counters:
// "start_ms", the shared object's construction (median); "read_ms", reading the same file alone, measured in the
// same run; "x_read", the one over the other; "file_kb", the file's size. Argument: the nodes at the file's root.
// Measured at a load near 40 (RelWithDebInfo): 110,000 nodes (1.9 MB) started in 4,584 ms when the move looked
// each node's kind up from the root's first node (x_read 52.6), and in 113 ms (x_read 2.1) in one pass.
//
//     build/bench/vexley_bench --benchmark_filter=EarlierVersionsUserFile

#include "foundation/ValueTreeReader.h"
#include "foundation/globals.h"

#include "BenchTiming.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

namespace
{
using namespace vexley;
using namespace vexley::bench;

juce::ValueTree earlierVersionsUserTree (int nodes)
{
    juce::ValueTree root ("userData");
    root.setProperty ("id", 5, nullptr);
    root.setProperty ("userId", 5, nullptr);
    root.setProperty ("email", "ann@example.com", nullptr);
    root.setProperty ("name", "Ann", nullptr);
    root.getOrCreateChildWithName ("Vexley", nullptr).setProperty ("UISeedColor", "ff3366aa", nullptr);
    for (int i = 0; i < nodes; ++i)
        root.appendChild (juce::ValueTree (i < nodes / 2 ? "item" : "entry").setProperty ("n", i, nullptr), nullptr);
    return root;
}

void EarlierVersionsUserFile (benchmark::State& state)
{
    const auto file = MySharedData::getUserDataFile();
    const auto old = earlierVersionsUserTree ((int) state.range (0));
    file.getParentDirectory().createDirectory();

    std::vector<double> starts, reads;
    double fileKb = 0.0;
    for (auto _ : state)
    {
        if (! writeValueTreeAtomically (file, old, privateFileMode, valueTreeFileLimits, MySharedData::maxUserFileSize))
        {
            state.SkipWithError ("the file could not be written (past the reader's limits?)");
            return;
        }

        fileKb = (double) file.getSize() / 1024.0;
        auto begin = Clock::now();
        benchmark::DoNotOptimize (readValueTreeSafely (file, MySharedData::maxUserFileSize));
        reads.push_back (millisecondsSince (begin));

        begin = Clock::now();
        {
            const juce::SharedResourcePointer<MySharedData> shared;
            const double ms = millisecondsSince (begin);
            state.SetIterationTime (ms / 1000.0);
            starts.push_back (ms);
            if (shared->getUserId() != 5)
            {
                state.SkipWithError ("the start did not read the account");
                return;
            }
        }
    }
    file.deleteFile();

    state.counters["start_ms"] = medianOf (starts);
    state.counters["read_ms"] = medianOf (reads);
    state.counters["file_kb"] = fileKb;
    state.counters["x_read"] = medianOf (starts) / std::max (1.0e-3, medianOf (reads));
}
} // namespace

BENCHMARK (EarlierVersionsUserFile)->Arg (20 * 1000)->Arg (110 * 1000)->UseManualTime()->Iterations (3)->Unit (benchmark::kMillisecond);
