// The filter response chart: presses and drags set cutoff and resonance inside host gestures, the selector's
// fades, the curve's placement, hostile responses (no curve, but the baseline and the handle), small charts,
// the periodic repaint only while the filter is enabled and something moved, and the bevel frame.

#include "dsp/AutoFilter.h"
#include "editor/AutoFilterUI.h"
#include "editor/BevelFrame.h"
#include "foundation/Style.h"

#include "ProductViewRig.h"

#include <gtest/gtest.h>

#include <limits>

using namespace vexley;
using namespace vexley::test;

namespace
{
// Hosts one AutoFilterProcessor and listens to it as a host would. Members are destroyed in
// reverse order, so the listener goes before the processor and the style goes last. Charts are
// locals of the tests and are gone before TearDown runs.
struct FilterChart : ::testing::Test
{
    void SetUp() override
    {
        juce::LookAndFeel::setDefaultLookAndFeel (style.style.get());
        processor.isTopLevel = true; // the auto filter hosted on its own: its prepare sets the device rate
        processor.loadDefaultPreset = false;
        processor.setPlayHead (&head);
        processor.prepareToPlay (48000.0, 512);
        // The listener goes on last, so nothing announced while the processor is prepared is
        // counted and both gesture counters start a test at zero.
        processor.addListener (&host);
    }

    void TearDown() override
    {
        // The listener is declared after the processor and so dies first. Unregistering it here
        // keeps the processor from holding a pointer to a destroyed object.
        processor.removeListener (&host);
        // Runs the message loop briefly, so that messages posted during the test arrive while the
        // fixture's members still exist.
        pumpFor (20);
    }

    MidiParam& freq() { return *processor.getControlParameter (AutoFilterProcessor::freqIndex); }
    MidiParam& res() { return *processor.getControlParameter (AutoFilterProcessor::resIndex); }

    /** Counts the processor's gesture notifications, as a host sees them. */
    struct GestureCount : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
        // The parameter index is ignored, so a press that opens one gesture for cutoff and one for
        // resonance adds two.
        void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int) override { ++begins; }
        void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int) override { ++ends; }
        int begins = 0, ends = 0;
    };

    ScopedStyle style;
    juce::SharedResourcePointer<MySharedData> shared;
    TestPlayHead head;
    AutoFilterProcessor processor;
    GestureCount host;
};


// Adds red, green and blue into one number from 0 to 765 and ignores alpha. For example,
// 0xffa0b0c0 gives 160 + 176 + 192 = 528.
float brightnessAt (const juce::Image& image, int x, int y)
{
    const auto c = image.getPixelAt (x, y);
    return (float) (c.getRed() + c.getGreen() + c.getBlue());
}
} // namespace

// The steps run in order on one chart, and the expected gesture counts are running totals, so
// moving or dropping a row changes what the later rows must expect.
TEST_F (FilterChart, MouseSetsCutoffAndResonanceInsideGestures)
{
    BrickWallChart chart (&processor);
    chart.setSize (200, 100);
    chart.selectorFading = true;

    struct Step
    {
        const char* what;
        float x, y;
        // Expected normalised values: x / width for the cutoff and 1 - y / height for the
        // resonance, both held to 0..1. On this 200 by 100 chart (50, 75) gives 0.25 and 0.25,
        // while (260, 140) would give 1.3 and -0.4 and ends at 1 and 0.
        float freq, res;
        int begins, ends;
    };
    // Gestures begin on the press and end on the release; drags beyond the chart stay within 0..1.
    const Step steps[] = {
        { "down", 0.0f, 0.0f, 0.0f, 1.0f, 2, 0 },
        { "drag", 50.0f, 75.0f, 0.25f, 0.25f, 2, 0 },
        { "drag", 260.0f, 140.0f, 1.0f, 0.0f, 2, 0 },
        { "drag", -30.0f, -10.0f, 0.0f, 1.0f, 2, 0 },
        { "up", -30.0f, -10.0f, 0.0f, 1.0f, 2, 2 },
        { "down", 100.0f, 50.0f, 0.5f, 0.5f, 4, 2 },
        { "focus", 100.0f, 50.0f, 0.5f, 0.5f, 4, 4 },
    };
    for (const auto& s : steps)
    {
        // Comparing the const char* itself would compare addresses, so the name becomes a
        // juce::String first.
        const juce::String what (s.what);
        const auto e = mouseAt (chart, s.x, s.y);
        if (what == "down")
            chart.mouseDown (e);
        else if (what == "drag")
            chart.mouseDrag (e);
        else if (what == "up")
            chart.mouseUp (e);
        else
            chart.focusLost (juce::Component::focusChangedDirectly);

        EXPECT_NEAR (freq().getValue(), s.freq, 1.0e-3) << s.what << " " << s.x << "," << s.y;
        EXPECT_NEAR (res().getValue(), s.res, 1.0e-3) << s.what << " " << s.x << "," << s.y;
        EXPECT_EQ (host.begins, s.begins) << s.what;
        EXPECT_EQ (host.ends, s.ends) << s.what;
    }
}

TEST_F (FilterChart, SelectorFadesWithTheMouse)
{
    BrickWallChart chart (&processor);
    chart.setSize (200, 100);
    chart.selectorFading = true;
    const auto e = mouseAt (chart, 50.0f, 50.0f);

    chart.mouseEnter (e);
    EXPECT_EQ (chart.getLastFade(), 250);
    EXPECT_TRUE (chart.selector.isVisible());
    chart.mouseDown (e);
    EXPECT_EQ (chart.getLastFade(), -500);
    chart.mouseUp (e);
    EXPECT_EQ (chart.getLastFade(), 500);
    chart.mouseExit (e);
    EXPECT_EQ (chart.getLastFade(), -1000);

    // Without fading a press leaves the selector alone.
    chart.selectorFading = false;
    // The last fade was -1000 from the exit above, so the 250 read after the press must come from
    // this enter. Entering still fades with selectorFading off, and the press adds nothing.
    chart.mouseEnter (e);
    chart.mouseDown (e);
    EXPECT_EQ (chart.getLastFade(), 250);
    // Ends the gestures that the press began, before the chart is destroyed.
    chart.mouseUp (e);
}

TEST_F (FilterChart, UnityGainLiesMidwayAndTheCurveSpansTheChart)
{
    BrickWallChart chart (&processor);
    chart.setSize (206, 120);
    // A constant gain of 1 at 48 kHz should come out as a flat line, so its position alone shows
    // the vertical scale.
    chart.setResponseOverride ([] (double) { return std::complex<double> (1.0, 0.0); }, 48000.0);
    // Taken for its side effect: the chart has to paint before its curve and baseline are read,
    // and the image itself is dropped.
    snapshotOf (chart);

    const auto box = chart.getCurve().getBounds();
    EXPECT_NEAR (box.getCentreY(), 60.0f, 0.5f); // between 8 and H - 8
    EXPECT_NEAR (box.getHeight(), 0.0f, 0.01f);
    EXPECT_NEAR (box.getX(), 8.0f, 0.01f);
    // The curve has 200 columns starting at 8, and the last has index 199. The inner width is 206
    // - 16 = 190, so the right end is 8 + 190 * 199 / 200 = 197.05, just short of the margin at
    // 198.
    EXPECT_NEAR (box.getRight(), 8.0f + (206.0f - 16.0f) * 199.0f / 200.0f, 0.05f);
    EXPECT_GE (chart.getBaselineRow(), 118); // the bottom rows
}

TEST_F (FilterChart, RealDesignGivesACurveWithLargestGainOnTop)
{
    processor.createFilter (1); // low pass at its cutoff
    BrickWallChart chart (&processor);
    chart.setSize (200, 120);
    snapshotOf (chart);
    const auto& curve = chart.getCurve();
    // Stops the test here, because the end points of an empty path would say nothing about the
    // gain.
    ASSERT_FALSE (curve.isEmpty());
    // A low pass passes the bass: the curve's left end lies higher (smaller y) than its right end.
    const auto start = curve.getPointAlongPath (0.0f);
    const auto end = curve.getPointAlongPath (curve.getLength());
    EXPECT_LT (start.y, end.y);
    EXPECT_NEAR (start.x, 8.0f, 0.01f);
}

TEST_F (FilterChart, HostileResponsesDrawNoCurveButTheBaselineAndHandle)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case
    {
        const char* what;
        std::function<std::complex<double> (double)> response;
        double rate;
    };
    // The first two responses are unity except for arguments strictly between 0.01 and 0.012, so a
    // narrow bad stretch must drop the whole curve and not just leave a gap. The last two have a
    // harmless response, which leaves the rate as the sole reason for drawing nothing.
    const Case cases[] = {
        { "NaN at one column", [=] (double g) { return std::complex<double> (g > 0.01 && g < 0.012 ? nan : 1.0, 0.0); }, 48000.0 },
        { "+inf at one column", [=] (double g) { return std::complex<double> (g > 0.01 && g < 0.012 ? inf : 1.0, 0.0); }, 48000.0 },
        { "-inf everywhere", [=] (double) { return std::complex<double> (-inf, 0.0); }, 48000.0 },
        { "rate 0", [] (double) { return std::complex<double> (1.0, 0.0); }, 0.0 },
        { "negative rate", [] (double) { return std::complex<double> (1.0, 0.0); }, -44100.0 },
    };

    // Half of both ranges puts the handle at (100, 50) on the 200 by 100 chart, the pixel examined
    // below.
    freq().updateValue (0.5f, true);
    res().updateValue (0.5f, true);
    for (const auto& c : cases)
    {
        // A new chart for each case, so no curve from the case before can be left over.
        BrickWallChart chart (&processor);
        chart.setSize (200, 100);
        chart.setResponseOverride (c.response, c.rate);
        const auto image = snapshotOf (chart);

        EXPECT_TRUE (chart.getCurve().isEmpty()) << c.what;
        EXPECT_GE (chart.getBaselineRow(), 98) << c.what;
        // The handle sits at the middle, in the accent colour over the background.
        EXPECT_TRUE (differs (image.getPixelAt (100, 50), image.getPixelAt (60, 30))) << c.what;
        // No curve: the row the unity curve would take holds only the background away from the handle.
        EXPECT_FALSE (differs (image.getPixelAt (40, 50), image.getPixelAt (40, 30))) << c.what;
    }
}

TEST_F (FilterChart, BelowTwentyPixelsNothingIsPainted)
{
    // One side of 19 is enough to stop the painting, even when the other side is 100.
    for (auto size : { juce::Point<int> (19, 100), juce::Point<int> (100, 19) })
    {
        BrickWallChart chart (&processor);
        chart.setSize (size.x, size.y);
        juce::Image image (juce::Image::ARGB, size.x, size.y, true);
        {
            // The graphics context ends with this block, so drawing is finished before the pixels
            // are read.
            juce::Graphics g (image);
            g.fillAll (juce::Colours::magenta);
            // Calls paint directly on the magenta image, so a pixel the chart touches with another
            // colour shows up.
            chart.paint (g);
        }
        // ASSERT leaves at the first wrong pixel; with EXPECT a painted chart could report up to
        // 1900 failures.
        for (int y = 0; y < size.y; ++y)
            for (int x = 0; x < size.x; ++x)
                ASSERT_EQ (image.getPixelAt (x, y), juce::Colours::magenta) << size.x << "x" << size.y;
    }
}

TEST_F (FilterChart, RepaintsOnlyWhileEnabledAndSomethingMoved)
{
    auto& lfoAmp = *processor.getControlParameter (AutoFilterProcessor::lfoAmpIndex);
    lfoAmp.updateValue (1.0f, true); // the LFO moves the cutoff every block
    juce::Component window;
    window.setSize (300, 200);
    PaintCounting<BrickWallChart> chart (&processor);
    chart.setBounds (0, 0, 300, 200);
    if (chart.spectrumView != nullptr)
        chart.spectrumView->setVisible (false); // the live spectrum repaints on its own ticks
    window.addAndMakeVisible (chart);
    window.setTopLeftPosition (testWindowPlace());
    window.addToDesktop (juce::ComponentPeer::windowIsTemporary);
    window.setVisible (true);
    pumpFor (200);

    PulsedAudio audio (processor);
    auto paintsAtLeast = [&] (int count) {
        const int before = chart.paints;
        // Counts from the moment of the call, so earlier paints do not help to reach the target.
        return pumpUntil ([&] { return chart.paints - before >= count; });
    };

    const auto paints = [&] { return chart.paints; };

    // Audio runs with the LFO at full depth while the filter is off, so quiet here comes from the
    // disabled state and not from a lack of movement.
    processor.enabledParam.updateValue (0.0f, true);
    audio.start();
    pumpFor (200);
    EXPECT_TRUE (staysQuiet (paints)) << "no ticks while disabled";
    processor.createFilter (2);
    EXPECT_TRUE (paintsAtLeast (1)) << "a new design is drawn while disabled too";
    EXPECT_TRUE (staysQuiet (paints)) << "and once only";

    processor.enabledParam.updateValue (1.0f, true);
    // One paint could come from switching the filter on; four need repeated repaints.
    EXPECT_TRUE (paintsAtLeast (4)) << "the moving cutoff repaints";
    // The filter stays enabled while the audio stops, so the quiet that follows shows that being
    // enabled does not repaint by itself.
    audio.stop();

    EXPECT_TRUE (staysQuiet (paints)) << "nothing moves: nothing paints";
    window.removeFromDesktop();
}

TEST_F (FilterChart, BevelDepthAndLight)
{
    struct Case
    {
        int w, h;
        float depth;
    };
    // The expected depths fit the shorter side divided by 25, held between 2 and 5.32: 75 / 25 = 3
    // and 125 / 25 = 5, while 49 / 25 = 1.96 rises to 2 and 200 / 25 = 8 drops to 5.32.
    for (const auto& c : { Case { 40, 40, 2.0f }, Case { 49, 300, 2.0f }, Case { 100, 75, 3.0f }, Case { 300, 125, 5.0f },
                           Case { 200, 300, 5.32f }, Case { 1000, 1000, 5.32f } })
        EXPECT_FLOAT_EQ (bevelDepthFor (c.w, c.h), c.depth) << c.w << "x" << c.h;

    // Wherever the frame sits on the screen, its top edge is never lighter than its bottom edge.
    juce::Component parent;
    parent.setSize (1920, 1080);
    for (auto at : { juce::Point<int> (0, 0), juce::Point<int> (1700, 20), juce::Point<int> (10, 900), juce::Point<int> (900, 500) })
    {
        juce::Component framed;
        framed.setBounds (at.x, at.y, 200, 120);
        parent.addChildComponent (framed);
        framed.setColour (StyleSheet::panelLightColourId, juce::Colour (0xffa0b0c0));
        juce::Image image (juce::Image::ARGB, 200, 120, true);
        {
            juce::Graphics g (image);
            g.fillAll (juce::Colours::black);
            paintBevelFrame (g, &framed);
        }
        EXPECT_LE (brightnessAt (image, 100, 0), brightnessAt (image, 100, 119)) << at.x << "," << at.y;
        // Without this, a frame that painted nothing would pass the check above with 0 <= 0 on the
        // black image.
        EXPECT_GT (brightnessAt (image, 100, 119), 0.0f);
        parent.removeChildComponent (&framed);
    }
}

TEST_F (FilterChart, DisplayFilterIsAnIndependentCopyAtTheAppliedCutoff)
{
    processor.createFilter (5);
    processor.getControlParameter (AutoFilterProcessor::lfoAmpIndex)->updateValue (1.0f, true);
    juce::AudioBuffer<float> block (2, 512);
    juce::MidiBuffer midi;
    // Twenty blocks of 512 samples are about 213 ms at 48 kHz, which gives the LFO time to move
    // the cutoff while blocks are processed.
    for (int i = 0; i < 20; ++i)
    {
        block.clear();
        processor.processBlock (block, midi);
    }
    const float applied = processor.getLastCutoff();
    ASSERT_GT (applied, 0.0f);

    auto copy = processor.createDisplayFilter();
    ASSERT_NE (copy, nullptr);
    EXPECT_EQ (copy->getKind(), processor.getDesignKind());
    // Index 1 of the parameters is the cutoff and index 0 the sample rate. The copy must carry the
    // cutoff last applied, modulation included.
    EXPECT_NEAR (copy->currentParams()[1], applied, 0.01);
    EXPECT_DOUBLE_EQ (copy->currentParams()[0], 48000.0);

    // Changing the copy changes nothing the processor or a second copy holds.
    const auto version = processor.getDisplayVersion();
    copy->applyParam (1, 100.0);
    EXPECT_EQ (processor.getDisplayVersion(), version);
    // No block has run since the cutoff was read, so a fresh copy must still show it. A value near
    // 100 would mean that the copies share state.
    EXPECT_NEAR (processor.createDisplayFilter()->currentParams()[1], applied, 0.01);
}
