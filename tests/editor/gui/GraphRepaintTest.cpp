// The graphs' timers on a real window: nothing new, no repaint; new values or a moved setting, one.

#include "core/WaveGenerator.h"
#include "dsp/ADSR_Generator.h"
#include "dsp/Envelope_Follower.h"
#include "editor/ADSR_UI.h"
#include "editor/EnvGraph.h"
#include "editor/WaveGeneratorUI.h"

#include "widgets/WidgetTestSupport.h"
#include "widgets/gui/DesktopWindow.h"

#include <gtest/gtest.h>

namespace vexley::test
{
namespace
{
/** Pumps until the graph has painted once and then stayed quiet for a while; returns its paint count. */
template <typename Graph>
int settle (PaintCounting<Graph>& graph)
{
    pumpUntil ([&] { return graph.paints > 0; });
    int last = -1;
    for (int round = 0; round < 20 && last != graph.paints; ++round)
    {
        last = graph.paints;
        pumpFor (250); // several ticks of every graph
    }
    return graph.paints;
}

/** The paints during ms of pumping. */
template <typename Graph>
int paintsDuring (PaintCounting<Graph>& graph, int ms)
{
    const int before = graph.paints;
    pumpFor (ms);
    return graph.paints - before;
}

// A loaded machine's window system asks for repaints of its own now and then (exposes); a graph that repaints
// on its timer paints on nearly every one of the sixteen or more ticks of a watch.
constexpr int strayPaints = 3;
constexpr int watchMs = 800;
} // namespace

TEST (EnvelopeGraph, OnItsTimerRepaintsOnlyForNewValues)
{
    const ScopedStyle style;
    EnvFollowerProcessor follower;
    DesktopWindow window;
    auto* graph = window.hold (new PaintCounting<EnvGraph> (&follower), { 0, 0, 300, 150 });

    settle (*graph);
    EXPECT_LE (paintsDuring (*graph, watchMs), strayPaints) << "an idle graph repaints nothing";

    const int quiet = graph->paints;
    const float level = -20.0f, env = 0.5f;
    follower.graphQueueA.writeFrom (&level, 1);
    follower.graphQueueB.writeFrom (&env, 1);
    EXPECT_TRUE (pumpUntil ([&] { return graph->paints > quiet; }));
}

TEST (AdsrGraph, OnItsTimerRepaintsOnlyWhenTheGeneratorMoved)
{
    const ScopedStyle style;
    ADSR_Generator generator;
    DesktopWindow window;
    auto* graph = window.hold (new PaintCounting<ADSR_GenGraph> (&generator), { 0, 0, 150, 200 });

    settle (*graph);
    EXPECT_LE (paintsDuring (*graph, watchMs), strayPaints);

    const int quiet = graph->paints;
    generator.stage = 1;
    generator.stageTime = 10.0;
    generator.level = 0.3;
    EXPECT_TRUE (pumpUntil ([&] { return graph->paints > quiet; }));
}

TEST (WaveGraph, OnItsTimerRepaintsOnlyForWaitingValuesOrAMovedHandle)
{
    const ScopedStyle style;
    WaveGenerator generator;
    MidiParam rate ("Rate", { 0.0f, 1.0f }), depth ("Depth", { 0.0f, 1.0f });
    DesktopWindow window;
    auto* graph = window.hold (new PaintCounting<WaveGeneratorGraph> (&generator), { 0, 0, 200, 100 });
    graph->rateParam = &rate;
    graph->depthParam = &depth;

    settle (*graph);
    EXPECT_LE (paintsDuring (*graph, watchMs), strayPaints);

    for (int i = 0; i < 10; ++i)
    {
        const float v = 0.5f;
        generator.displayQueue.writeFrom (&v, 1);
    }
    EXPECT_LE (paintsDuring (*graph, watchMs), strayPaints) << "ten waiting values are not drawn yet";

    const int quiet = graph->paints;
    rate.updateValue (0.75f, true);
    ASSERT_TRUE (pumpUntil ([&] { return graph->paints > quiet; }));
    const int moved = settle (*graph);

    const float v = 0.5f;
    generator.displayQueue.writeFrom (&v, 1);
    EXPECT_TRUE (pumpUntil ([&] { return graph->paints > moved; })) << "the eleventh value is";
}
} // namespace vexley::test
