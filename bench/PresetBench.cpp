// The preset folder's passes over a large library: 50 packs of 201 preset files of about 9 KB each (10,050 files),
// written once into the isolated HOME's preset folder, with the same packs in the factory folder, all older
// than the user's copies. Measured: the quick pass (refreshPresetsTree), the searcher's full pass
// (PresetSearcher::refreshPresets, without the publish that follows on the message thread),
// getFileForPreset for a preset of the last pack, and copyAssets when everything is already copied.
// Each reports its median over repetitions in milliseconds, the limit it should stay within ("limit_ms", also
// in the label), and "x_walk": its time over a bare recursive walk of the same folder measured in this run.

#include "core/InternalPlugin.h"
#include "dsp/PluginFactory.h"
#include "foundation/Shared.h"

#include "BenchTiming.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace
{
using namespace vexley::bench;
constexpr int packCount = 50;
constexpr int presetsPerPack = 201;
constexpr int stateBytes = 2950; // written as "xx " hex: a file of about 9 KB

juce::String packName (int pack) { return "Pack " + juce::String (pack).paddedLeft ('0', 2); }
juce::String presetName (int pack, int index) { return "Preset " + juce::String (pack * presetsPerPack + index).paddedLeft ('0', 5); }

/** One preset file's text in the saved layout (root attributes and a hex state), with the name and pack
    left as placeholders. */
std::string presetTemplate()
{
    juce::MemoryBlock state ((size_t) stateBytes);
    juce::Random random (20261212);
    for (size_t i = 0; i < state.getSize(); ++i)
        state[i] = (char) random.nextInt (256);

    juce::XmlElement preset ("Preset");
    preset.setAttribute ("name", "@NAME@");
    preset.setAttribute ("pack", "@PACK@");
    preset.setAttribute ("dirty", 0);
    preset.setAttribute ("price", 0);
    preset.setAttribute ("tags", "sweep,all-round");
    preset.setAttribute ("product_name", "Vexley");
    preset.setAttribute ("product_version", "8.28");
    preset.setAttribute ("preset_name", "@NAME@");
    preset.setAttribute ("state", juce::String::toHexString (state.getData(), (int) state.getSize()));
    return preset.toString().toStdString();
}

void replaceAll (std::string& text, const std::string& from, const std::string& to)
{
    for (auto at = text.find (from); at != std::string::npos; at = text.find (from, at + to.size()))
        text.replace (at, from.size(), to);
}

/** Writes every pack into folder; returns false when a file could not be written. */
bool writeLibrary (const juce::File& folder, const std::string& text, std::filesystem::file_time_type stamp)
{
    for (int pack = 0; pack < packCount; ++pack)
    {
        const auto packFolder = folder.getChildFile (packName (pack));
        if (! packFolder.createDirectory())
            return false;
        for (int i = 0; i < presetsPerPack; ++i)
        {
            const auto name = presetName (pack, i);
            auto content = text;
            replaceAll (content, "@NAME@", name.toStdString());
            replaceAll (content, "@PACK@", packName (pack).toStdString());
            const std::filesystem::path path (packFolder.getChildFile (name + ".fx").getFullPathName().toStdString());
            {
                std::ofstream out (path, std::ios::binary | std::ios::trunc);
                out << content;
                if (! out)
                    return false;
            }
            std::error_code error;
            std::filesystem::last_write_time (path, stamp, error);
            if (error)
                return false;
        }
    }
    return true;
}

/** The library, written once for the whole run: the user's packs, and the same packs a day older in the
    factory folder so that copyAssets finds everything already copied. Empty text when it failed. */
const juce::String& fixtureProblem()
{
    static const juce::String problem = [] {
        const auto user = presetDir.getChildFile ("Vexley");
        const auto factory = factoryPresetDir.getChildFile ("Vexley");
        const auto text = presetTemplate();
        const auto now = std::filesystem::file_time_type::clock::now();
        if (! writeLibrary (factory, text, now - std::chrono::hours (24)))
            return juce::String ("the factory library could not be written");
        if (! writeLibrary (user, text, now - std::chrono::hours (1)))
            return juce::String ("the user's library could not be written");
        return juce::String();
    }();
    return problem;
}

/** The reference: every ".fx" file below the folder, counted by a plain recursive walk. */
int bareWalk (const juce::File& folder)
{
    int count = 0;
    std::error_code error;
    for (std::filesystem::recursive_directory_iterator it (folder.getFullPathName().toStdString(), error), end; ! error && it != end; it.increment (error))
        if (it->path().extension() == ".fx" && it->is_regular_file (error))
            ++count;
    return count;
}

/** The median of several bare walks of the user's library, measured once per run. */
double walkReferenceMs()
{
    static const double median = [] {
        const auto folder = presetDir.getChildFile ("Vexley");
        std::vector<double> times;
        for (int i = 0; i < 7; ++i)
        {
            const auto start = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize (bareWalk (folder));
            times.push_back (millisecondsSince (start));
        }
        std::sort (times.begin(), times.end());
        return times[times.size() / 2];
    }();
    return median;
}

void drainMessages (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

/** A fresh product processor, its start-up work finished and no search running. */
std::unique_ptr<vexley::InternalPlugin> makePlugin (benchmark::State& state)
{
    std::unique_ptr<juce::AudioProcessor> made (createPluginFilter());
    auto* plugin = dynamic_cast<vexley::InternalPlugin*> (made.get());
    if (plugin == nullptr)
    {
        state.SkipWithError ("the factory made no InternalPlugin");
        return nullptr;
    }
    made.release();
    std::unique_ptr<vexley::InternalPlugin> owned (plugin);
    for (int i = 0; i < 200 && (owned->isLoading() || owned->presetSearcher->isThreadRunning()); ++i)
        drainMessages (10);
    drainMessages (20);
    return owned;
}

/** Times body once per iteration (manual time) and sets the counters. */
template <class Body, class Between>
void timeEach (benchmark::State& state, double limitMs, Body&& body, Between&& between)
{
    const double reference = walkReferenceMs();
    double total = 0.0;
    long long count = 0;
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        body();
        const double ms = millisecondsSince (start);
        state.SetIterationTime (ms / 1000.0);
        total += ms;
        ++count;
        between();
    }
    const double mean = total / (double) juce::jmax (1LL, count);
    state.counters["limit_ms"] = limitMs;
    state.counters["x_walk"] = mean / reference;
    state.SetLabel ("limit " + juce::String (limitMs, 0).toStdString() + " ms");
}

bool fixtureReady (benchmark::State& state)
{
    if (fixtureProblem().isNotEmpty())
    {
        state.SkipWithError (fixtureProblem().toRawUTF8());
        return false;
    }
    return true;
}

void PresetBareWalk (benchmark::State& state)
{
    if (! fixtureReady (state))
        return;
    const auto folder = presetDir.getChildFile ("Vexley");
    int files = 0;
    timeEach (
        state, 0.0, [&] { files = bareWalk (folder); }, [] {});
    state.counters["files"] = files;
    state.counters.erase ("limit_ms");
    state.SetLabel ("reference");
}

void PresetQuickPass (benchmark::State& state)
{
    if (! fixtureReady (state))
        return;
    auto plugin = makePlugin (state);
    if (plugin == nullptr)
        return;
    // fromSearch: the quick pass alone, without waking the searcher.
    timeEach (
        state, 150.0, [&] { plugin->refreshPresetsTree (true); }, [] { drainMessages (1); });
    state.counters["names"] = plugin->getPresetNames().size();
}

void PresetSearcherFullPass (benchmark::State& state)
{
    if (! fixtureReady (state))
        return;
    auto plugin = makePlugin (state);
    if (plugin == nullptr)
        return;
    // Run on this thread: the searcher's thread stays idle, and its publish runs between passes.
    auto& searcher = *plugin->presetSearcher;
    timeEach (
        state, 1500.0, [&] { searcher.refreshPresets(); }, [] { drainMessages (5); });
    state.counters["listed"] = plugin->bindPresetListForTests().getNumChildren();
}

void PresetGetFileForPreset (benchmark::State& state)
{
    if (! fixtureReady (state))
        return;
    auto plugin = makePlugin (state);
    if (plugin == nullptr)
        return;
    const auto name = presetName (packCount - 1, presetsPerPack - 1);
    bool found = false;
    timeEach (
        state, 60.0, [&] { found = plugin->getFileForPreset (name).existsAsFile(); }, [] {});
    if (! found)
        state.SkipWithError ("the preset's file was not found");
}

void PresetCopyAssetsNothingToCopy (benchmark::State& state)
{
    if (! fixtureReady (state))
        return;
    auto plugin = makePlugin (state);
    if (plugin == nullptr)
        return;
    const auto user = plugin->getPluginPresetFolder();
    const auto before = bareWalk (user);
    timeEach (
        state, 1000.0, [&] { plugin->copyAssets(); }, [] {});
    if (bareWalk (user) != before)
        state.SkipWithError ("copyAssets copied files: the fixture was not up to date");
}

// Medians over repetitions; a few iterations each, as every pass touches the whole library.
BENCHMARK (PresetBareWalk)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (5)->Repetitions (5)->ReportAggregatesOnly (true);
BENCHMARK (PresetQuickPass)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (5)->Repetitions (5)->ReportAggregatesOnly (true);
BENCHMARK (PresetSearcherFullPass)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (2)->Repetitions (5)->ReportAggregatesOnly (true);
BENCHMARK (PresetGetFileForPreset)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (5)->Repetitions (5)->ReportAggregatesOnly (true);
BENCHMARK (PresetCopyAssetsNothingToCopy)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (2)->Repetitions (5)->ReportAggregatesOnly (true);
} // namespace
