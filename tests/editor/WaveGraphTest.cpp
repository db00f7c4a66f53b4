// The wave graph: where the trace lands in its image, when the image scrolls, the rate/depth drag with its
// gestures, the wave selector's requests to the generator, and the LFO editor's layout.

#include "core/WaveGenerator.h"
#include "dsp/WaveGenProcessor.h"
#include "editor/WaveGeneratorUI.h"
#include "widgets/OV_Slider.h"

#include "widgets/WidgetTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace vexley::test
{
namespace
{
// Writes straight into the queue that the graph drains, so a test decides the exact values and
// their number without running the oscillator.
void pushValues (WaveGenerator& generator, float value, int count)
{
    for (int i = 0; i < count; ++i)
        generator.displayQueue.writeFrom (&value, 1);
}

/** The first and last rows of a column that differ from the background, or (-1, -1). */
std::pair<int, int> drawnSpan (const juce::Image& image, int x, juce::Colour background)
{
    // The first row is kept once found and the last moves down with every hit. Rows of background
    // between them do not split the span.
    int first = -1, last = -1;
    for (int y = 0; y < image.getHeight(); ++y)
        if (image.getPixelAt (x, y).getARGB() != background.getARGB())
        {
            if (first < 0)
                first = y;
            last = y;
        }
    return { first, last };
}

struct WaveGraph : ::testing::Test
{
    // The depth is set to 1 before the graph uses it, so the trace has its full height unless a
    // test lowers it. The rate parameter stays unset, which leaves the handle and the mouse off by
    // default.
    WaveGraph()
    {
        generator.setSampleRate (48000.0f); // a queue of 12000 values
        depth.updateValue (1.0f, false);
        graph.depthParam = &depth;
        graph.setSize (200, 100);
    }

    juce::Colour background() const { return graph.findColour (StyleSheet::backgroundDeepColourId); }

    ScopedStyle style;
    WaveGenerator generator;
    MidiParam depth { "Depth", { 0.0f, 1.0f } };
    // Declared last and so destroyed first: it holds pointers to the generator and the depth above
    // it.
    WaveGeneratorGraph graph { &generator };
};
} // namespace

TEST_F (WaveGraph, FullDepthDrawsPlusOneAtAQuarterAndMinusOneAtThreeQuartersAndDepthZeroOnTheMiddle)
{
    // The trace sits at 50 - value x depth x 25 in a graph 100 high. For 0.5 at depth 0.5 that is
    // 50 - 6.25 = 43.75, which rounds to row 44.
    const struct
    {
        float value, depth;
        int expectedRow; // the trace's row; the fill reaches from there to the middle
    } cases[] = { { 1.0f, 1.0f, 25 }, { -1.0f, 1.0f, 75 }, { 1.0f, 0.0f, 50 }, { 0.5f, 0.5f, 44 } };

    for (const auto& c : cases)
    {
        graph.resized(); // a fresh image
        depth.updateValue (c.depth, false);
        pushValues (generator, c.value, 40);
        ASSERT_EQ (graph.drainDisplay(), 40);

        // 40 values scroll 200 x 40 / 512 = 15 columns in at the right edge.
        const auto span = drawnSpan (graph.getHistoryImage(), 195, background());
        // The fill joins the trace to the middle row, so the trace is the outer end of the span:
        // the top for positive values, the bottom for negative ones.
        const int traceRow = c.value >= 0.0f ? span.first : span.second;
        EXPECT_NEAR (traceRow, c.expectedRow, 1) << c.value << " at depth " << c.depth;
        EXPECT_EQ (drawnSpan (graph.getHistoryImage(), 150, background()).first, -1) << "older columns stay empty";
    }
}

TEST_F (WaveGraph, TenWaitingValuesDoNotScrollAndA512ValueBurstScrollsTheWholeWidth)
{
    // Too few values for a scroll step are left in the queue, not dropped. They count towards a
    // later drain, which is why 710 values wait after the next push.
    pushValues (generator, 1.0f, 10);
    EXPECT_EQ (graph.drainDisplay(), 0);
    EXPECT_EQ (generator.displayQueue.getNumReady(), 10) << "the values wait for the next tick";
    EXPECT_EQ (drawnSpan (graph.getHistoryImage(), 199, background()).first, -1);

    pushValues (generator, 1.0f, 700); // an overflow between two ticks: only the newest 512 count
    EXPECT_EQ (graph.drainDisplay(), 512);
    // 512 values cover the full width of 200 pixels, so columns near both edges and in the middle
    // must carry the trace.
    for (const int x : { 2, 100, 197 })
        EXPECT_NEAR (drawnSpan (graph.getHistoryImage(), x, background()).first, 25, 1) << "column " << x;
}

TEST_F (WaveGraph, APressOnTheTopLeftPixelGivesRateZeroAndDepthOneInsideOneGesturePair)
{
    GestureHost host;
    auto* rate = host.add (new MidiParam ("Rate", { 0.0f, 1.0f }));
    auto* hostDepth = host.add (new MidiParam ("Depth", { 0.0f, 1.0f }));
    rate->updateValue (0.5f, false);
    hostDepth->updateValue (0.5f, false);
    graph.rateParam = rate;
    graph.depthParam = hostDepth;

    // The x position sets the rate and the y position sets the depth, with 1 at the top. The press
    // opens one gesture for each of the two parameters, hence two begins.
    graph.mouseDown (mouseAt (graph, 0.0f, 0.0f));
    EXPECT_EQ (host.begins, 2);
    EXPECT_FLOAT_EQ (rate->getValue(), 0.0f);
    EXPECT_FLOAT_EQ (hostDepth->getValue(), 1.0f);

    // The graph is 200 x 100, so this point lies past the right and bottom edges. The gestures
    // opened by the press are still running here.
    graph.mouseDrag (mouseEvent (graph, { 450.0f, 300.0f }, { 0.0f, 0.0f }));
    EXPECT_FLOAT_EQ (rate->getValue(), 1.0f) << "a drag beyond the graph clamps";
    EXPECT_FLOAT_EQ (hostDepth->getValue(), 0.0f);

    graph.mouseUp (mouseAt (graph, 450.0f, 300.0f));
    // The begins can be read straight after the press, but the ends are awaited with the message
    // loop running, since they may arrive later than the mouse call.
    EXPECT_TRUE (pumpUntil ([&] { return host.ends == 2; }));

    // Without a rate parameter the mouse changes nothing.
    graph.rateParam = graph.depthParam = nullptr;
    graph.mouseDown (mouseAt (graph, 100.0f, 50.0f));
    graph.mouseUp (mouseAt (graph, 100.0f, 50.0f));
    EXPECT_FLOAT_EQ (rate->getValue(), 1.0f);
    EXPECT_EQ (host.begins, 2);
}

TEST_F (WaveGraph, TheHandleShowsWholeAtEveryCornerAndAPressOnItKeepsItsValues)
{
    MidiParam rate ("Rate", { 0.0f, 1.0f });
    // The reference picture, taken while there is no rate parameter and so no handle. No values
    // are pushed in this test, so the handle is all that can differ from it later.
    const auto withoutHandle = render (graph);
    graph.rateParam = &rate;
    // The pixels the handle changes, and their centre.
    const auto drawHandle = [&] (float r, float d) {
        rate.updateValue (r, false);
        depth.updateValue (d, false);
        const auto image = render (graph);
        int differing = 0;
        juce::Point<float> sum;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (image.getPixelAt (x, y) != withoutHandle.getPixelAt (x, y))
                {
                    ++differing;
                    // Half a pixel is added to use pixel centres. Without it the averaged position
                    // would lie half a pixel too far up and left.
                    sum += juce::Point<float> ((float) x + 0.5f, (float) y + 0.5f);
                }
        return std::make_pair (differing, differing > 0 ? sum / (float) differing : sum);
    };

    // The handle in the middle of the graph cannot be clipped, so its pixel count is the measure
    // for the corners. The lower limit of 60 rules out a handle that barely shows.
    const int whole = drawHandle (0.5f, 0.5f).first;
    ASSERT_GT (whole, 60);
    const struct
    {
        float rate, depth;
    } corners[] = { { 0.0f, 0.0f }, { 1.0f, 1.0f }, { 0.0f, 1.0f }, { 1.0f, 0.0f } };
    for (const auto& c : corners)
    {
        const auto [pixels, centre] = drawHandle (c.rate, c.depth);
        // At least 95 % of the pixels must remain, which leaves room for different edge smoothing
        // but not for a handle cut off by the border.
        EXPECT_GE (pixels, whole * 19 / 20) << c.rate << ", " << c.depth;

        // A press where the handle shows gives back the values it shows.
        graph.mouseDown (mouseAt (graph, centre.x, centre.y));
        // Drawing and mouse handling must use matching conversions between position and value. If
        // just one of them kept the handle away from the border, a press on a corner handle would
        // make the values jump.
        graph.mouseUp (mouseAt (graph, centre.x, centre.y));
        EXPECT_NEAR (rate.getValue(), c.rate, 0.02f);
        EXPECT_NEAR (depth.getValue(), c.depth, 0.02f);
    }
    // The rate is local to this test while the graph belongs to the fixture and outlives it, so
    // the pointer must not stay behind.
    graph.rateParam = nullptr;
}

TEST_F (WaveGraph, TheSameIconDoesNothingAnotherSetsTheShapeAndClearsOnceAtTheNextAdvance)
{
    // The shape is set on the generator first and the selector then follows it. Pumping gives a
    // late notification from the selector time to arrive before the check that no clear was
    // requested.
    generator.setWaveType (WaveGenerator::triangle);
    graph.refreshUI();
    pumpFor (30);
    EXPECT_EQ (graph.waveSelector.selectedIndex, (int) WaveGenerator::triangle);
    EXPECT_FALSE (generator.isClearRequested()) << "syncing the selector to the generator is silent";

    // A pending correction serves as a marker: it disappears when the generator clears, so its
    // count shows whether and when that happened.
    ASSERT_TRUE (generator.addBlep ({ -1.0f, 0.0f, 1.0f, 0.0f }));
    // Menu ids are one above the shape's number. This picks the shape already selected, which must
    // neither request a clear nor touch the marker.
    OV_IconComboBox::myMenuCallback (WaveGenerator::triangle + 1, &graph.waveSelector);
    pumpFor (30);
    EXPECT_FALSE (generator.isClearRequested());
    EXPECT_EQ (generator.getNumPendingCorrections(), 1);

    // A new shape changes the wave type and leaves a request behind. The marker survives until the
    // generator itself advances, which keeps the clearing on the side that uses the corrections.
    OV_IconComboBox::myMenuCallback (WaveGenerator::square + 1, &graph.waveSelector);
    ASSERT_TRUE (pumpUntil ([&] { return generator.waveType.load() == WaveGenerator::square; }));
    EXPECT_TRUE (generator.isClearRequested());
    EXPECT_EQ (generator.getNumPendingCorrections(), 1) << "the view never clears under the audio thread's lock";

    generator.angleIncrement = 0.01f;
    // Advancing carries out the waiting request: the marker goes and the flag is reset, so a
    // further advance does not clear again.
    generator.moveAngleForward (64);
    EXPECT_EQ (generator.getNumPendingCorrections(), 0);
    EXPECT_FALSE (generator.isClearRequested()) << "one request, one clear";
}

TEST_F (WaveGraph, TheSelectorDrawsSixIconsFromTheShapeFormulasOnceItHasASize)
{
    // Angles are in radians. Shapes 1 and 2 are told apart by their sign at a quarter cycle, -0.5
    // against 0.5, and the square is sampled once in either half, at 1 and at 4, on both sides of
    // pi.
    const float pi = juce::MathConstants<float>::pi;
    const struct
    {
        int shape;
        float angle, value;
    } cases[] = { { 0, pi / 2.0f, 1.0f }, { 0, 3.0f * pi / 2.0f, -1.0f }, { 1, 0.0f, 0.0f }, { 1, pi / 2.0f, -0.5f }, { 2, pi / 2.0f, 0.5f }, { 3, 0.0f, 0.0f }, { 3, pi / 2.0f, 1.0f }, { 3, 3.0f * pi / 2.0f, -1.0f }, { 4, 1.0f, 1.0f }, { 4, 4.0f, -1.0f } };
    for (const auto& c : cases)
        EXPECT_NEAR (WaveformComboBox::iconValue (c.shape, c.angle), c.value, 2.0e-3f) << c.shape << " at " << c.angle;

    WaveformComboBox selector;
    selector.redrawIcons();
    EXPECT_TRUE (selector.icons.isEmpty()) << "no size, no icons";

    // The height asked for is 30, but the selector corrects it to half its width, 40 / 2 = 20.
    // Getting a size is also what creates the icons, with no further call to redraw them.
    selector.setBounds (0, 0, 40, 30);
    EXPECT_EQ (selector.getHeight(), 20) << "kept at 2 : 1";
    ASSERT_EQ (selector.icons.size(), 6);
    // Four whole cycles: the square's icon spans the full height, the sine's too.
    EXPECT_NEAR (selector.icons[4]->getPath().getBounds().getHeight(), 40.0f, 0.01f);
    EXPECT_GT (selector.icons[0]->getPath().getBounds().getHeight(), 35.0f) << "ten columns a cycle may miss the peaks";
}

TEST_F (WaveGraph, TheLfoEditorLaysOutItsGraphAndSevenSliders)
{
    const ScopedStyle style;
    WaveGenProcessor lfo;
    // The test owns the view through the base class pointer; the cast below is just a look at the
    // same object.
    std::unique_ptr<juce::Component> view (lfo.createNativeUI());
    auto* editor = dynamic_cast<LFOUI*> (view.get());
    ASSERT_NE (editor, nullptr);

    EXPECT_EQ (editor->getBounds(), juce::Rectangle<int> (0, 0, 300, 200));
    EXPECT_EQ (editor->graph.getBounds(), juce::Rectangle<int> (0, 5, 300, 100));
    EXPECT_EQ (editor->graph.rateParam, lfo.params[WaveGenProcessor::freqIndex]);
    EXPECT_EQ (editor->graph.depthParam, lfo.params[WaveGenProcessor::ampIndex]);
    EXPECT_TRUE (editor->graph.waveSelector.isVisible());

    ASSERT_EQ (editor->sliders.size(), 7);
    // The left edges are i x 300 / 7 rounded down: slider 2 starts at 85.7, so 85. The width is
    // rounded down too, 42.86 to 42, which leaves gaps of at most one pixel.
    const int xs[] = { 0, 42, 85, 128, 171, 214, 257 };
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ (editor->sliders[i]->getBounds(), juce::Rectangle<int> (xs[i], 100, 42, 100)) << i;

    // The processor's stand-alone editor must be the same kind of view as the embedded one, and
    // may exist beside it.
    std::unique_ptr<juce::AudioProcessorEditor> own (lfo.createEditor());
    EXPECT_NE (dynamic_cast<LFOUI*> (own.get()), nullptr);
}
} // namespace vexley::test

namespace vexley::test
{
// A host that prepares at another rate re-sizes the display queue while the graph drains it: the two take the
// generator's display lock, which the audio thread never takes.
TEST (WaveGraphConcurrency, PreparingAtAnotherRateWhileTheGraphDrainsAndAudioRuns)
{
    const ScopedStyle style;
    WaveGenerator generator;
    generator.setSampleRate (44100.0f);
    generator.angleIncrement = 0.05f;
    WaveGeneratorGraph graph (&generator);
    graph.setSize (200, 80);

    // This lock keeps the two worker threads apart, as a host would. The draining thread does not
    // take it, so the overlap of draining with a prepare or a block is what the test exercises.
    juce::CriticalSection callbackLock; // the host's: prepare and blocks exclude each other
    constexpr int numBlocks = 2000, numPrepares = 60;
    std::atomic<int> prepares { 0 }, blocks { 0 };

    // A fixed amount of work on each side; the graph drains until both are done.
    std::thread audio ([&] {
        // A shape is requested on every seventh block. As 7 leaves a remainder of 1 when divided
        // by 6, blocks 0, 7 and 14 ask for shapes 0, 1 and 2, and so on through all six.
        for (int block = 0; block < numBlocks; ++block)
        {
            {
                const juce::ScopedLock sl (callbackLock);
                generator.moveAngleForward (2048); // about 100 display values a block
                if (block % 7 == 0)
                    generator.requestWaveType (block % 6);
                generator.applyRequestedClear();
            }
            // Counted after the lock is released. The yield then gives the other worker a chance
            // to take the lock before this loop claims it again.
            ++blocks;
            std::this_thread::yield();
        }
    });
    std::thread host ([&] {
        // Even passes drop to 8000 Hz and odd ones climb: pass 1 asks for 48000, pass 3 for 96000
        // and pass 59 for 1440000. The queue is thus resized in both directions under the running
        // drain.
        for (int prepare = 0; prepare < numPrepares; ++prepare)
        {
            {
                const juce::ScopedLock sl (callbackLock);
                // Every other prepare asks for a larger ring than ever before.
                generator.setSampleRate (prepare % 2 == 0 ? 8000.0f : 48000.0f * (float) (1 + prepare / 2));
            }
            ++prepares;
            std::this_thread::yield();
        }
    });

    // The test's own thread plays the view's part and keeps draining until both counters are full,
    // so neither worker does its last work without a reader.
    int drained = 0;
    while (prepares < numPrepares || blocks < numBlocks)
        drained += graph.drainDisplay();

    // Both workers must have ended before the final advance, which runs without the callback lock.
    audio.join();
    host.join();
    generator.moveAngleForward (2048); // the last prepare may have emptied the ring
    drained += graph.drainDisplay();
    EXPECT_GT (drained, 0);
}
} // namespace vexley::test
