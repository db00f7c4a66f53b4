// The ADSR graph: stage widths in both modes, which stage the mouse is over, the slope and sustain drags,
// and the degenerate settings (no times at all, a running attack of no length).

#include "dsp/ADSR_Generator.h"
#include "editor/ADSR_UI.h"

#include "widgets/WidgetTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vexley::test
{
namespace
{
// The value is in the parameter's own range, while updateValue works on 0 to 1, so it is converted
// first. Tests that already hold a 0 to 1 value, such as the sustain drag with 0.5, call
// updateValue directly.
void setPlain (MidiParam& p, float value)
{
    p.updateValue (p.convertTo0to1 (value), true, 0.0);
}

// Reads the stored value back and maps it to 0 to 1, the scale updateValue takes, so a drag can be
// checked as a fraction of the range.
float normalised (const MidiParam& p)
{
    return p.convertTo0to1 (p.getValueObject()->getValue());
}

// The graph keeps a pointer to the generator, so the generator is declared before it and destroyed
// after it. The style comes first for the same reason: it is in place before the graph exists and
// outlasts it.
struct AdsrGraph : ::testing::Test
{
    AdsrGraph()
    {
        // Equal times give attack, decay and release the same share in trigger mode, which the
        // pixel positions in the tests below count on.
        for (auto* p : { &generator.attackParam, &generator.decayParam, &generator.releaseParam })
            setPlain (*p, 100.0f);
        // At this size one pixel is 0.005 of the width and 0.01 of the height, so a vertical move
        // of 25 px is a quarter of the range.
        graph.setSize (200, 100);
    }

    ScopedStyle style;
    ADSR_Generator generator;
    ADSR_GenGraph graph { &generator };
};
} // namespace

TEST_F (AdsrGraph, StageWidthsInTriggerAndTrackMode)
{
    // With trigger on, sustain has a fixed 0.2 and the times share the other 0.8: attack gets 0.8
    // * 100 / 600, about 0.133.
    const auto trigger = ADSR_GenGraph::computeStageWidths (100.0f, 200.0f, 300.0f, true);
    EXPECT_FLOAT_EQ (trigger[0], 0.8f / 6.0f);
    EXPECT_FLOAT_EQ (trigger[1], 1.6f / 6.0f);
    EXPECT_FLOAT_EQ (trigger[2], 0.2f);
    EXPECT_FLOAT_EQ (trigger[3], 2.4f / 6.0f);

    // With trigger off, decay and sustain take no room and attack and release share the full
    // width: 100 / 400 is 0.25.
    const auto track = ADSR_GenGraph::computeStageWidths (100.0f, 200.0f, 300.0f, false);
    EXPECT_FLOAT_EQ (track[0], 0.25f);
    EXPECT_EQ (track[1], 0.0f);
    EXPECT_EQ (track[2], 0.0f);
    EXPECT_FLOAT_EQ (track[3], 0.75f);

    // The tolerance is wider here because the times pass through the parameters' 0 to 1
    // conversion.
    render (graph); // the paint stores the widths it drew with
    EXPECT_NEAR (graph.getStageWidths()[0], 0.8f / 3.0f, 1.0e-3f);
}

TEST_F (AdsrGraph, TheMouseHoversTheStageUnderIt)
{
    // Equal times in trigger mode: 0.267, 0.267, 0.2, 0.267 of 200 px.
    const struct
    {
        bool trigger;
        float x;
        // Trigger mode has its edges at about 53, 107 and 147 px, track mode has one at 100 px. So
        // x 60 is decay in the first and attack in the second.
        int stage;
    } cases[] = { { true, 10.0f, 1 }, { true, 60.0f, 2 }, { true, 120.0f, 3 }, { true, 190.0f, 4 }, { false, 60.0f, 1 }, { false, 120.0f, 4 }, { false, 190.0f, 4 } };

    for (const auto& c : cases)
    {
        // The mode changes between cases with no paint in between, so the hovered stage has to
        // follow the current mode and not the last drawn widths.
        generator.triggerMode = c.trigger;
        graph.mouseMove (mouseAt (graph, c.x, 50.0f, {}));
        EXPECT_EQ (graph.getHoveredStage(), c.stage) << (c.trigger ? "trigger" : "track") << " at x " << c.x;
    }
}

TEST_F (AdsrGraph, DraggingSustainUpAndASlopeDownSetTheirParameters)
{
    generator.sustainParam.updateValue (0.5f, true, 0.0);
    ASSERT_NEAR (normalised (generator.sustainParam), 0.5f, 1.0e-4f);

    // The move has to come before the press, since the hovered stage decides which parameter the
    // drag changes. x 120 lies between the sustain edges at 107 and 147.
    graph.mouseMove (mouseAt (graph, 120.0f, 50.0f, {})); // sustain
    graph.mouseDown (mouseAt (graph, 120.0f, 50.0f));
    // The second point is where the press happened. Going from y 50 to 25 is up by a quarter of
    // the height, so 0.5 becomes 0.75.
    graph.mouseDrag (mouseEvent (graph, { 120.0f, 25.0f }, { 120.0f, 50.0f }));
    EXPECT_NEAR (normalised (generator.sustainParam), 0.75f, 1.0e-3f);

    generator.attackSlopeParam.updateValue (0.3f, true, 0.0);
    graph.mouseMove (mouseAt (graph, 10.0f, 50.0f, {})); // attack
    graph.mouseDown (mouseAt (graph, 10.0f, 0.0f));
    // A slope grows when dragged down, the opposite of sustain. The pointer ends below the graph,
    // which pushes the value to its upper limit.
    graph.mouseDrag (mouseEvent (graph, { 10.0f, 150.0f }, { 10.0f, 0.0f }));
    EXPECT_NEAR (normalised (generator.attackSlopeParam), 1.0f, 1.0e-4f) << "clamped at 1";
    EXPECT_NEAR (normalised (generator.sustainParam), 0.75f, 1.0e-3f) << "only the hovered stage's parameter moves";
}

TEST_F (AdsrGraph, NoTimesAtAllDrawOnlyTheBackground)
{
    for (auto* p : { &generator.attackParam, &generator.decayParam, &generator.releaseParam })
        p->setParam (nullptr); // times read 0

    const auto image = render (graph);
    const auto background = graph.findColour (StyleSheet::backgroundDeepColourId).getARGB();
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            ASSERT_EQ (image.getPixelAt (x, y).getARGB(), background) << x << ", " << y;

    // Each share is a time divided by the sum of the times, here 0 / 0, which is NaN.
    EXPECT_TRUE (std::isnan (graph.getStageWidths()[0]));
    graph.mouseMove (mouseAt (graph, 10.0f, 50.0f, {}));
    EXPECT_EQ (graph.getHoveredStage(), 0) << "no widths, no stage";
}

TEST_F (AdsrGraph, ARunningStageOfNoLengthShowsNoMarker)
{
    const struct
    {
        int stage;
        // Progress is time over the stage's length: 5 / 10, 5 / 20 and 5 / 40. Sustain and idle
        // have no length and give 0, as do stages of length 0, even for 0 / 0. The expected
        // fractions are exact in binary, so plain equality works.
        float time, attack, decay, release, progress;
    } cases[] = { { 1, 5.0f, 10.0f, 20.0f, 40.0f, 0.5f }, { 2, 5.0f, 10.0f, 20.0f, 40.0f, 0.25f }, { 4, 5.0f, 10.0f, 20.0f, 40.0f, 0.125f }, { 3, 5.0f, 10.0f, 20.0f, 40.0f, 0.0f }, { 0, 5.0f, 10.0f, 20.0f, 40.0f, 0.0f }, { 1, 5.0f, 0.0f, 20.0f, 40.0f, 0.0f }, { 1, 0.0f, 0.0f, 20.0f, 40.0f, 0.0f }, { 4, 5.0f, 10.0f, 20.0f, 0.0f, 0.0f } };
    for (const auto& c : cases)
        EXPECT_EQ (ADSR_GenGraph::stageProgress (c.stage, c.time, c.attack, c.decay, c.release), c.progress)
            << "stage " << c.stage << " attack " << c.attack;

    // Counts differing pixels. Both images must have the same size, as b is read at a's
    // coordinates.
    const auto differing = [] (const juce::Image& a, const juce::Image& b) {
        int n = 0;
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                n += a.getPixelAt (x, y) != b.getPixelAt (x, y) ? 1 : 0;
        return n;
    };

    // A real attack halfway through glows around its marker.
    generator.stage = 1;
    generator.level = 0.5;
    // 50 of an attack of 100 puts the marker halfway.
    generator.stageTime = 50.0;
    const auto marked = render (graph);
    // At time 0 there is no marker, so the difference is the marker and its glow. This shows that
    // the comparison at the end of the test can detect one.
    generator.stageTime = 0.0;
    EXPECT_GT (differing (marked, render (graph)), 20);

    // Drawn: attack of no length running, decay and release set.
    generator.attackParam.setParam (nullptr);
    generator.stage = 1;
    generator.stageTime = 5.0;
    generator.level = 0.5;
    const auto running = render (graph);
    generator.stageTime = 0.0; // p = 0 by definition: the same picture without a marker
    const auto atStart = render (graph);
    // Two blank pictures would also be equal, so the curve has to be there before the comparison
    // means anything.
    EXPECT_GT (paintedPixels (running), 0);
    for (int y = 0; y < running.getHeight(); ++y)
        for (int x = 0; x < running.getWidth(); ++x)
            ASSERT_EQ (running.getPixelAt (x, y).getARGB(), atStart.getPixelAt (x, y).getARGB()) << "a glow at " << x << ", " << y;
}
} // namespace vexley::test
