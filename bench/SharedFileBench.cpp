// The writes every exit makes (the user file, the library's lists): a shared file written through its merge,
// as a plain file and as a link to a file elsewhere, each either changed (written) or unchanged (compared
// only). Counter "x_bare": the wall time of one over that of writing a changed tree of the same size with the
// bare atomic writer, measured in the same run.
//
//     build/bench/vexley_bench --benchmark_filter=SharedFile

#include "foundation/SharedFiles.h"
#include "foundation/ValueTreeReader.h"

#include "BenchTiming.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

namespace
{
using namespace vexley;

/** A user file's size: a product node of settings and a few hundred records below it. */
juce::ValueTree userSizedTree()
{
    juce::ValueTree root ("userData"), product ("Vexley");
    root.setProperty ("email", "ann@example.com", nullptr);
    for (int i = 0; i < 40; ++i)
        product.setProperty ("setting" + juce::String (i), i * 3.5, nullptr);
    for (int i = 0; i < 300; ++i)
        product.appendChild (juce::ValueTree ("Preset").setProperty ("name", "Preset " + juce::String (i), nullptr).setProperty ("id", i, nullptr),
                             nullptr);
    root.appendChild (product, nullptr);
    return root;
}

juce::ValueTree readTree (const juce::File& file)
{
    return readValueTreeSafely (file);
}

void SharedFileWrite (benchmark::State& state)
{
    const bool linked = state.range (0) != 0, changed = state.range (1) != 0;
    const juce::TemporaryFile folderName;
    const auto folder = folderName.getFile();
    folder.createDirectory();
    const auto target = folder.getChildFile ("Elsewhere").getChildFile ("user");
    const auto file = linked ? folder.getChildFile ("user") : target;
    target.getParentDirectory().createDirectory();
    if (linked)
        ::symlink (target.getFullPathName().toRawUTF8(), file.getFullPathName().toRawUTF8());

    auto tree = userSizedTree();
    SharedTreeFile shared (file, readTree, privateFileMode);
    shared.write (tree);

    // The reference: the bare atomic write of a changed tree of the same size.
    const auto bare = folder.getChildFile ("bare");
    constexpr int referenceWrites = 50;
    const auto start = bench::Clock::now();
    for (int i = 0; i < referenceWrites; ++i)
        writeValueTreeAtomically (bare, tree.createCopy().setProperty ("round", i, nullptr), privateFileMode);
    const double bareSeconds = bench::secondsSince (start) / referenceWrites;

    int round = 0;
    const auto loopStart = bench::Clock::now();
    for (auto _ : state)
    {
        if (changed)
            tree.setProperty ("round", ++round, nullptr);
        benchmark::DoNotOptimize (shared.write (tree));
    }
    state.counters["x_bare"] = bench::secondsSince (loopStart) / (double) state.iterations() / bareSeconds;
    folder.deleteRecursively();
}
} // namespace

BENCHMARK (SharedFileWrite)->ArgNames ({ "linked", "changed" })->ArgsProduct ({ { 0, 1 }, { 0, 1 } })->Unit (benchmark::kMicrosecond);
