// The product's editor with its live views, on a software image (no display). Audio runs through the
// processor between frames (untimed), so the views' queues hold what live audio leaves in them.
// BM_EditorPaint: the whole window (508 x 354) painted at once; counters "ms_per_paint", "x_shell" (over the
// same window around a blank view, measured in this run) and "of_budget" (over 12 ms).
// BM_EditorGraphsSecond: one second of the views' timer frames, each doing its tick and repainting only its own
// area of the window as a real repaint would (clipped): chart with spectrum x20, envelope x25, ADSR x20,
// wave x20, load meter x10. Counters "ms_per_second", "x_full_repaints" (over 95 whole-window paints, measured
// in this run), "of_budget" (over 150 ms), and for one second "ms_ticks" (the ticks alone) and "ms_graphs_alone"
// (ticks and each graph painting only itself, without the window around it). Benchmarks report; they never fail.

#include "dsp/ModFilter.h"
#include "editor/ADSR_UI.h"
#include "editor/AP_Editor.h"
#include "editor/AutoFilterUI.h"
#include "editor/FFTGraphView.h"
#include "editor/VexleyUI.h"
#include "editor/WaveGeneratorUI.h"
#include "foundation/Style.h"

#include "BenchTiming.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <memory>

namespace
{
using namespace vexley::bench;
using namespace vexley;

struct PlayingHead : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm (120.0);
        info.setIsPlaying (true);
        return info;
    }
};

/** The product prepared at 48 kHz with its editor open, fed pulsed noise on the calling thread. */
struct LiveEditor
{
    LiveEditor()
    {
        juce::LookAndFeel::setDefaultLookAndFeel (style.get());
        processor.setPlayHead (&head);
        processor.prepareToPlay (48000.0, 480);
        processor.enabledParam.updateValue (1.0f, true);
        processor.autoFilter.getControlParameter (AutoFilterProcessor::lfoAmpIndex)->updateValue (0.7f, true);
        editor.reset (dynamic_cast<AP_Editor*> (processor.createEditor()));
        view = dynamic_cast<VexleyUI*> (editor->layout.processorView.get());
        spectrum = dynamic_cast<FFTGraphView*> (view->chart->spectrumView.get());
    }

    ~LiveEditor()
    {
        editor.reset();
        processor.releaseResources();
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    }

    /** Plays ms of audio in 10 ms blocks. */
    void play (int ms)
    {
        juce::MidiBuffer midi;
        for (int b = 0; b < ms / 10; ++b, ++blocks)
        {
            const float gain = (blocks / 30) % 2 == 0 ? 0.5f : 0.0005f;
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < buffer.getNumSamples(); ++i)
                    buffer.setSample (c, i, gain * (random.nextFloat() * 2.0f - 1.0f));
            processor.processBlock (buffer, midi);
        }
    }

    /** Every view's tick, as the timers would run them. */
    void tickAll()
    {
        view->chart->timerCallback();
        if (spectrum != nullptr)
            spectrum->tick();
        view->envGraph.drainQueues();
        view->waveGraph->timerCallback();
        if (editor->layout.cpuMonitor != nullptr)
            editor->layout.cpuMonitor->timerCallback();
    }

    /** Paints the area of one component of the window (all of it without one), as a repaint of it would. */
    void paintArea (juce::Component* component)
    {
        juce::Graphics g (image);
        if (component != nullptr)
            g.reduceClipRegion (editor->getLocalArea (component, component->getLocalBounds()));
        editor->paintEntireComponent (g, false);
    }

    std::unique_ptr<StyleSheet> style = std::make_unique<StyleSheet>();
    PlayingHead head;
    VexleyProcessor processor;
    std::unique_ptr<AP_Editor> editor;
    VexleyUI* view = nullptr;
    FFTGraphView* spectrum = nullptr;
    juce::Image image { juce::Image::ARGB, 508, 354, true, juce::SoftwareImageType() };
    juce::AudioBuffer<float> buffer { 2, 480 };
    juce::Random random { 11 };
    int blocks = 0;
};

/** The window around a blank view of the product's size: what the shell alone costs. */
double shellReference()
{
    static double seconds = 0.0;
    if (seconds == 0.0)
    {
        auto style = std::make_unique<StyleSheet>();
        juce::LookAndFeel::setDefaultLookAndFeel (style.get());
        {
            VexleyProcessor processor;
            auto* blank = new juce::Component();
            blank->setSize (500, 320);
            AP_Editor editor (blank, &processor);
            juce::Image image (juce::Image::ARGB, editor.getWidth(), editor.getHeight(), true, juce::SoftwareImageType());
            const auto start = Clock::now();
            for (int i = 0; i < 100; ++i)
            {
                juce::Graphics g (image);
                editor.paintEntireComponent (g, false);
            }
            seconds = secondsSince (start) / 100.0;
        }
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    }
    return seconds;
}

void BM_EditorPaint (benchmark::State& state)
{
    const double shell = shellReference();
    LiveEditor live;
    live.play (1000);
    for (int i = 0; i < 20; ++i)
        live.tickAll();

    double total = 0.0;
    int paints = 0;
    for (auto _ : state)
    {
        live.play (20);
        live.tickAll();
        const auto start = Clock::now();
        live.paintArea (nullptr);
        const double took = secondsSince (start);
        state.SetIterationTime (took);
        total += took;
        ++paints;
    }

    const double perPaint = paints > 0 ? total / paints : 0.0;
    state.counters["ms_per_paint"] = perPaint * 1.0e3;
    state.counters["x_shell"] = perPaint / shell;
    state.counters["of_budget"] = perPaint / 0.012;
    state.counters["width"] = live.editor->getWidth();
    state.counters["height"] = live.editor->getHeight();
}

void BM_EditorGraphsSecond (benchmark::State& state)
{
    LiveEditor live;
    live.play (1000);

    auto* view = live.view;
    struct Graph
    {
        int framesPerSecond;
        juce::Component* area;
        std::function<void()> tick;
    };
    const Graph graphs[] = {
        { 20, view->chart.get(), [&] {
             view->chart->timerCallback();
             if (live.spectrum != nullptr)
                 live.spectrum->tick();
         } },
        { 25, &view->envGraph, [&] { view->envGraph.drainQueues(); } },
        { 20, view->adsrGraph.get(), [] {} },
        { 20, view->waveGraph.get(), [&] { view->waveGraph->timerCallback(); } },
        { 10, live.editor->layout.cpuMonitor.get(), [&] {
             if (live.editor->layout.cpuMonitor != nullptr)
                 live.editor->layout.cpuMonitor->timerCallback();
         } },
    };

    // The reference: the same 95 frames, had each repainted the whole window.
    double fullPaint = 0.0;
    {
        const auto start = Clock::now();
        for (int i = 0; i < 20; ++i)
            live.paintArea (nullptr);
        fullPaint = secondsSince (start) / 20.0;
    }

    constexpr int ticksPerSecond = 50; // a 20 ms grid on which every timer fires at its own rate
    double total = 0.0;
    int seconds = 0;
    for (auto _ : state)
    {
        double second = 0.0;
        for (int t = 0; t < ticksPerSecond; ++t)
        {
            live.play (20);
            for (const auto& graph : graphs)
            {
                if ((t + 1) * graph.framesPerSecond / ticksPerSecond == t * graph.framesPerSecond / ticksPerSecond)
                    continue;
                const auto start = Clock::now();
                graph.tick();
                if (graph.area != nullptr)
                    live.paintArea (graph.area);
                second += secondsSince (start);
            }
        }
        state.SetIterationTime (second);
        total += second;
        ++seconds;
    }

    // What the views cost on their own: the same second, each graph ticking and painting only itself, and
    // the ticks alone; the rest of ms_per_second is the window's drawing around and over the repainted areas.
    double alone = 0.0, ticks = 0.0;
    for (int t = 0; t < ticksPerSecond; ++t)
    {
        live.play (20);
        for (const auto& graph : graphs)
        {
            if ((t + 1) * graph.framesPerSecond / ticksPerSecond == t * graph.framesPerSecond / ticksPerSecond)
                continue;
            auto start = Clock::now();
            graph.tick();
            ticks += secondsSince (start);
            if (graph.area != nullptr)
            {
                juce::Image own (juce::Image::ARGB, graph.area->getWidth(), graph.area->getHeight(), true, juce::SoftwareImageType());
                start = Clock::now();
                juce::Graphics g (own);
                graph.area->paintEntireComponent (g, false);
                alone += secondsSince (start);
            }
        }
    }

    const double perSecond = seconds > 0 ? total / seconds : 0.0;
    state.counters["ms_per_second"] = perSecond * 1.0e3;
    state.counters["ms_ticks"] = ticks * 1.0e3;
    state.counters["ms_graphs_alone"] = (alone + ticks) * 1.0e3;
    state.counters["x_full_repaints"] = perSecond / (95.0 * fullPaint);
    state.counters["of_budget"] = perSecond / 0.150;
}

BENCHMARK (BM_EditorPaint)->Unit (benchmark::kMillisecond)->UseManualTime();
BENCHMARK (BM_EditorGraphsSecond)->Unit (benchmark::kMillisecond)->UseManualTime()->MinTime (2.0);
} // namespace
