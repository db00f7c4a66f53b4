// The header's preset selector around the product's processor with 10,000 presets in 50 packs (written once
// into the plug-in's preset folder below the isolated HOME), on components alone (no window, no display):
// the refresh a parameter change's change message causes, which must read no folder, and the build of a stale
// popup, which reads the pack folders, at today's size and at ten times it (500 packs, 100,000 presets: the
// cost must grow no faster than the size). Reference measured in the same run: a juce::PopupMenu of the same
// sub-menus of 200 plain items, the least any such popup costs. Counters: "median_ms", "x_reference" (the
// median over the reference's), "popup_builds" (builds during the run: 0 for the refresh, so no folder was
// read) and "rows" (the popup's preset rows). The label names the limit: 1 ms for the refresh, 150 ms per
// 10,000 rows for the popup. Benchmarks report; they never fail.

#include "dsp/ModFilter.h"
#include "widgets/OV_Combobox.h"

#include "BenchTiming.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <vector>

namespace
{
using namespace vexley::bench;
using namespace vexley;

constexpr int packCount = 50; // at today's size; the larger run has ten times as many packs
constexpr int presetsPerPack = 200;

juce::String packName (int pack)
{
    return "Pack " + juce::String (pack + 1).paddedLeft ('0', 3);
}

juce::String presetName (int pack, int index)
{
    return "Preset " + juce::String (pack * presetsPerPack + index + 1).paddedLeft ('0', 6);
}

/** Median time to build the reference popup: packs sub-menus of 200 plain text items. */
double referencePopupSeconds (int packs)
{
    static std::map<int, double> seconds;
    if (seconds.count (packs) == 0)
    {
        std::vector<double> times;
        for (int run = 0; run < 15; ++run)
        {
            const auto start = Clock::now();
            juce::PopupMenu menu;
            for (int pack = 0; pack < packs; ++pack)
            {
                juce::PopupMenu sub;
                for (int i = 0; i < presetsPerPack; ++i)
                    sub.addItem (pack * presetsPerPack + i + 1, presetName (pack, i));
                menu.addSubMenu (packName (pack), sub);
            }
            benchmark::DoNotOptimize (menu.getNumItems());
            times.push_back (secondsSince (start));
        }
        seconds[packs] = medianOf (times);
    }
    return seconds[packs];
}

/** Writes the preset files of the first packs packs as the preset side writes them, each file once per
    process. The state is a stand-in: the selector reads names, never states, and a hundred thousand real
    states would fill the disk. */
void writePresets (VexleyProcessor& processor, int packs)
{
    static int written = 0;
    const auto folder = processor.getPluginPresetFolder();

    for (int pack = written; pack < packs; ++pack)
    {
        const auto packFolder = folder.getChildFile (packName (pack));
        packFolder.createDirectory();
        for (int i = 0; i < presetsPerPack; ++i)
        {
            const auto name = presetName (pack, i);
            juce::ValueTree preset ("Preset");
            preset.setProperty ("name", name, nullptr);
            preset.setProperty ("preset_name", name, nullptr);
            preset.setProperty ("state", "00", nullptr);
            packFolder.getChildFile (name + ".fx").replaceWithText (preset.toXmlString());
        }
    }
    written = std::max (written, packs);
}

void pumpUntil (const std::function<bool()>& condition, double timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    while (! condition() && juce::Time::getMillisecondCounterHiRes() < deadline)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
}

/** The processor with its preset list filled and its searcher done, and a selector around it. */
struct SelectorFixture
{
    explicit SelectorFixture (int packs)
    {
        writePresets (processor, packs);
        processor.getPresetNames();
        pumpUntil ([this] { return processor.presetSearcher == nullptr || ! processor.presetSearcher->isThreadRunning(); }, 120000.0);
        box = std::make_unique<PresetsComboBox> (&processor);
        box->setSize (200, 24);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    }

    ~SelectorFixture()
    {
        box.reset();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    }

    int countRows()
    {
        int rows = 0;
        for (juce::PopupMenu::MenuItemIterator packs (box->getPopup()); packs.next();)
            if (const auto* sub = packs.getItem().subMenu.get())
                rows += sub->getNumItems();
        return rows;
    }

    const juce::ScopedJuceInitialiser_GUI juce;
    VexleyProcessor processor;
    std::unique_ptr<PresetsComboBox> box;
};

void report (benchmark::State& state, const std::vector<double>& times, const juce::String& limit, int builds, int rows,
             int packs)
{
    const double median = medianOf (times);
    state.counters["median_ms"] = median * 1000.0;
    state.counters["x_reference"] = median / referencePopupSeconds (packs);
    state.counters["popup_builds"] = builds;
    state.counters["rows"] = rows;
    state.SetLabel (limit.toStdString());
}

void BM_PresetSelectorRefreshAfterParameterChange (benchmark::State& state)
{
    SelectorFixture f (packCount);
    const int rows = f.countRows();
    const int buildsBefore = f.box->getPopupBuildCount();
    auto* parameter = f.processor.getParameters()[VexleyProcessor::mixIndex];

    std::vector<double> times;
    int i = 0;
    for (auto _ : state)
    {
        parameter->setValueNotifyingHost ((i++ % 2) == 0 ? 0.3f : 0.7f);
        const auto start = Clock::now();
        f.box->changeListenerCallback (&f.processor);
        const double seconds = secondsSince (start);
        state.SetIterationTime (seconds);
        times.push_back (seconds);
    }
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);

    report (state, times, "limit 1 ms", f.box->getPopupBuildCount() - buildsBefore, rows, packCount);
}

void BM_PresetSelectorPopupBuild (benchmark::State& state)
{
    const int packs = packCount * (int) state.range (0);
    SelectorFixture f (packs);
    const int buildsBefore = f.box->getPopupBuildCount();

    std::vector<double> times;
    for (auto _ : state)
    {
        f.box->refreshUI(); // marks the popup stale, as a change message does
        const auto start = Clock::now();
        benchmark::DoNotOptimize (f.box->getPopup().getNumItems());
        const double seconds = secondsSince (start);
        state.SetIterationTime (seconds);
        times.push_back (seconds);
    }

    const int builds = f.box->getPopupBuildCount() - buildsBefore;
    report (state, times, "limit " + juce::String (15 * packs / 5) + " ms", builds, f.countRows(), packs);
}

BENCHMARK (BM_PresetSelectorRefreshAfterParameterChange)->UseManualTime()->Iterations (2000)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_PresetSelectorPopupBuild)->Arg (1)->Arg (10)->UseManualTime()->Iterations (15)->Unit (benchmark::kMillisecond);
} // namespace
