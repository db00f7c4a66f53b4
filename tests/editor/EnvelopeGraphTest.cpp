// The envelope graph: its scale and histories drawn offscreen, the threshold drag, and the follower's two
// display queues fed through the product's own audio road.

#include "dsp/Envelope_Follower.h"
#include "editor/EnvGraph.h"

#include "dsp/ProductRig.h"
#include "widgets/WidgetTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

namespace vexley::test
{
namespace
{
/** Rows of one column whose colour differs from the background, inside the bevel frame. */
std::set<int> drawnRows (const juce::Image& image, int x, juce::Colour background, int margin = 7)
{
    std::set<int> rows;
    for (int y = margin; y < image.getHeight() - margin; ++y)
        if (image.getPixelAt (x, y).getARGB() != background.getARGB())
            rows.insert (y);
    return rows;
}

void push (LockFreeQueue& queue, std::initializer_list<float> values)
{
    for (float v : values)
        queue.writeFrom (&v, 1);
}
} // namespace

TEST (EnvelopeGraph, EmptyHistoryDrawsZeroDbOnTheThirdRowAndTheEnvelopeOnRow8)
{
    const ScopedStyle style;
    EnvFollowerProcessor follower;
    EnvGraph graph (&follower);
    graph.setSize (300, 150);

    const auto image = render (graph);
    const auto background = graph.findColour (StyleSheet::backgroundDeepColourId);
    const auto rows = drawnRows (image, 150, background);

    // The level outline's top edge on row H / 3 = 50 (anti-aliased over its neighbours), the envelope on row 8.
    EXPECT_TRUE (rows.count (49) + rows.count (50) > 0);
    EXPECT_TRUE (rows.count (7) + rows.count (8) > 0);
    for (int y = 12; y < 46; ++y)
        EXPECT_EQ (rows.count (y), 0u) << "row " << y << " lies between the envelope and the level scale";
    for (int y = 54; y < 140; ++y)
        EXPECT_EQ (rows.count (y), 0u) << "row " << y << " lies inside the empty level outline";
}

TEST (EnvelopeGraph, TheLevelFloorFollowsTheThreshold)
{
    EnvFollowerProcessor follower;
    auto* threshold = follower.params[EnvFollowerProcessor::thresholdIndex];

    const struct
    {
        float thresholdDb;
        float floorDb;
    } cases[] = { { -40.0f, -55.0f }, { -100.0f, -100.0f }, { -6.0f, -21.0f } };

    EnvGraph withThreshold (&follower, threshold);
    for (const auto& c : cases)
    {
        threshold->updateValue (threshold->convertTo0to1 (c.thresholdDb), true, 0.0);
        EXPECT_NEAR (withThreshold.getFloorDb(), c.floorDb, 0.01f) << c.thresholdDb;
    }

    EnvGraph without (&follower);
    EXPECT_EQ (without.getFloorDb(), -100.0f);
}

TEST (EnvelopeGraph, MoreValuesThanTheHistoryKeepTheNewest300)
{
    EnvFollowerProcessor follower;
    EnvGraph graph (&follower);

    for (int i = 0; i < 350; ++i)
    {
        const float level = (float) -i, env = (float) i / 350.0f;
        follower.graphQueueA.writeFrom (&level, 1);
        follower.graphQueueB.writeFrom (&env, 1);
    }

    EXPECT_TRUE (graph.drainQueues());
    EXPECT_EQ (graph.getLevelAt (0), -50.0f);
    EXPECT_EQ (graph.getLevelAt (EnvGraph::historyLength - 1), -349.0f);
    EXPECT_FLOAT_EQ (graph.getEnvelopeAt (EnvGraph::historyLength - 1), 349.0f / 350.0f);
    EXPECT_EQ (follower.graphQueueA.getNumReady(), 0);

    // Later values continue the ring from where the copy ended.
    push (follower.graphQueueA, { 1.0f, 2.0f });
    EXPECT_TRUE (graph.drainQueues());
    EXPECT_EQ (graph.getLevelWritePosition(), 2);
    EXPECT_EQ (graph.getLevelAt (EnvGraph::historyLength - 1), 2.0f);
    EXPECT_EQ (graph.getLevelAt (EnvGraph::historyLength - 3), -349.0f);

    EXPECT_FALSE (graph.drainQueues()) << "nothing waiting: nothing to repaint";
}

TEST (EnvelopeGraph, AClickSetsTheThresholdFromTheRowAndWithoutOneDoesNothing)
{
    const ScopedStyle style;
    EnvFollowerProcessor follower;
    auto* threshold = follower.params[EnvFollowerProcessor::thresholdIndex];

    EnvGraph graph (&follower, threshold);
    graph.setSize (200, 100);

    graph.mouseDown (mouseAt (graph, 50.0f, 0.0f));
    EXPECT_NEAR (threshold->convertTo0to1 (follower.getThresholdDb()), 1.0f, 1.0e-4f);

    graph.mouseDrag (mouseAt (graph, 50.0f, 75.0f));
    EXPECT_NEAR (threshold->convertTo0to1 (follower.getThresholdDb()), 0.25f, 1.0e-3f);

    EnvGraph noThreshold (&follower);
    noThreshold.setSize (200, 100);
    const float before = follower.getThresholdDb();
    noThreshold.mouseDown (mouseAt (noThreshold, 50.0f, 0.0f));
    EXPECT_EQ (follower.getThresholdDb(), before);
}

TEST (EnvelopeGraph, OneSecondOfAudioGivesAHundredPairsAtAnyBlockSize)
{
    for (const int blockSize : { 64, 4096 })
    {
        ProductRig rig;
        rig.prepare (44100.0, blockSize);
        rig.enable();

        auto& follower = rig.p().envFollower;
        follower.graphQueueA.setTotalSize (512);
        follower.graphQueueB.setTotalSize (512);
        const EnvGraph shown (&follower); // the queues are fed while a graph shows them (its timer never runs here)

        // A full-scale sine on both channels: RMS 1/sqrt 2, -3.01 dB.
        juce::AudioBuffer<float> block (2, blockSize);
        double phase = 0.0;
        const double step = 2.0 * juce::MathConstants<double>::pi * 441.0 / 44100.0;
        for (int done = 0; done < 44100; done += blockSize)
        {
            for (int i = 0; i < blockSize; ++i)
            {
                const auto v = (float) std::sin (phase);
                phase += step;
                block.setSample (0, i, v);
                block.setSample (1, i, v);
            }
            rig.run (block);
        }

        // 44100 samples rounded up to whole blocks: 1 s plus at most one block of 93 ms.
        const int pairs = follower.graphQueueA.getNumReady();
        EXPECT_GE (pairs, 99) << blockSize;
        EXPECT_LE (pairs, 101 + blockSize / 441) << blockSize;
        EXPECT_EQ (follower.graphQueueB.getNumReady(), pairs);

        std::vector<float> levels ((size_t) pairs), envelopes ((size_t) pairs);
        follower.graphQueueA.readFrom (levels.data(), pairs);
        follower.graphQueueB.readFrom (envelopes.data(), pairs);
        EXPECT_NEAR (levels.back(), -3.01f, 0.05f) << blockSize;
        EXPECT_NEAR (levels[(size_t) pairs / 2], -3.01f, 0.05f) << blockSize;
        for (float e : envelopes)
            EXPECT_TRUE (e >= 0.0f && e <= 1.0f) << e;
    }
}
} // namespace vexley::test

namespace vexley::test
{
// The display feeds cost audio time: the road fills the envelope graph's queues and the spectrum's sample
// queue only while a view of each exists, and a view that comes later gets fresh values.
TEST (EnvelopeGraph, TheRoadFeedsTheGraphsOnlyWhileAViewShowsThem)
{
    ProductRig rig;
    rig.prepare (48000.0, 480);
    rig.enable();

    auto& follower = rig.p().envFollower;
    auto& spectrum = rig.p().autoFilter.spectrum;
    juce::AudioBuffer<float> block (2, 480);
    auto runTenBlocks = [&] {
        for (int b = 0; b < 10; ++b) // 100 ms of a steady -6 dBFS square
        {
            for (int i = 0; i < 480; ++i)
                for (int c = 0; c < 2; ++c)
                    block.setSample (c, i, (i / 24) % 2 == 0 ? 0.5f : -0.5f);
            rig.run (block);
        }
    };

    const int spectrumBefore = spectrum.analyser.getNumSamplesWaiting();
    runTenBlocks();
    EXPECT_EQ (follower.graphQueueA.getNumReady(), 0) << "no graph: no pairs";
    EXPECT_EQ (spectrum.analyser.getNumSamplesWaiting(), spectrumBefore) << "no spectrum view: no samples";

    {
        const EnvGraph graph (&follower);
        const std::unique_ptr<juce::Component> spectrumView (spectrum.createNativeUI());
        runTenBlocks();

        EXPECT_EQ (follower.graphQueueA.getNumReady(), 10) << "one pair per 10 ms";
        EXPECT_EQ (follower.graphQueueB.getNumReady(), 10);
        EXPECT_GT (spectrum.analyser.getNumSamplesWaiting(), spectrumBefore);
        std::vector<float> levels (10);
        follower.graphQueueA.readFrom (levels.data(), 10);
        EXPECT_NEAR (levels.front(), -6.02f, 0.05f) << "the first pair measures only what came after the view";
    }

    // Half a display step of silence gathered when the graph goes; the next graph starts a step of its own, so
    // its first level is the square's (less the one control step that straddles the silence's end), not
    // half silence (-9 dB).
    block.setSize (2, 240, false, false, true);
    for (int i = 0; i < 240; ++i)
        for (int c = 0; c < 2; ++c)
            block.setSample (c, i, 0.0f);
    {
        const EnvGraph graph (&follower);
        rig.run (block);
    }
    block.setSize (2, 480, false, false, true);
    const EnvGraph again (&follower);
    runTenBlocks();
    ASSERT_EQ (follower.graphQueueA.getNumReady(), 10);
    float first = 0.0f;
    follower.graphQueueA.readFrom (&first, 1);
    EXPECT_GT (first, -6.5f);
}
} // namespace vexley::test
