// The spectrum view: the fade and grey-out follow the processor's block stamps tick by tick, the analysis
// resolution follows the width, a small view draws nothing, and paints between ticks change nothing.

#include "dsp/FFTKiss.h"
#include "editor/FFTGraphView.h"

#include "widgets/WidgetTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>

namespace vexley::test
{
namespace
{
// The time the view's clock reports, in milliseconds. It moves when a test sets it, so a block's
// age at a tick is an exact number and does not depend on how fast the test runs.
std::atomic<juce::uint32> fakeNow { 0 };
juce::uint32 fakeClock() { return fakeNow.load(); }

struct SpectrumView : ::testing::Test
{
    // The clock is replaced before the view is created, so the view does not see real time. The
    // view comes from the processor's own factory method, and the cast gives access to its
    // test-facing members.
    SpectrumView()
    {
        FFTGraphView::setClock (&fakeClock);
        processor.prepareToPlay (44100.0, 512);
        view.reset (dynamic_cast<FFTGraphView*> (processor.createNativeUI()));
        view->setSize (300, 200);
    }

    // The clock is static and would otherwise carry over into later tests. This body runs before
    // the members are destroyed, so the view still exists when the clock goes back.
    ~SpectrumView() override { FFTGraphView::setClock (nullptr); }

    /** A block of a 1 kHz sine (or silence) captured now; the view's clock then reads ageMs later. */
    void captureBlock (float amplitude, int ageMs, int numSamples = 8192)
    {
        juce::AudioBuffer<float> block (2, numSamples);
        for (int i = 0; i < numSamples; ++i)
            for (int ch = 0; ch < 2; ++ch)
                block.setSample (ch, i, amplitude * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * i / 44100.0));
        processor.analyser.capture (block);
        // The age counts from the stamp of the capture just made, so time spent filling the block
        // does not add to it.
        fakeNow = processor.analyser.getLastBlockTime() + (juce::uint32) ageMs;
    }

    static bool isGrey (const juce::Image& image)
    {
        // Transparent pixels are skipped, and an image with nothing painted counts as not grey. A
        // true result therefore also proves that a curve was there.
        int coloured = 0, painted = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
            {
                const auto c = image.getPixelAt (x, y);
                if (c.getAlpha() == 0)
                    continue;
                ++painted;
                if (c.getRed() != c.getGreen() || c.getGreen() != c.getBlue())
                    ++coloured;
            }
        return painted > 0 && coloured == 0;
    }

    ScopedStyle style;
    FFTProcessor processor;
    // Declared after the processor, so it is destroyed before the processor it shows.
    std::unique_ptr<FFTGraphView> view;
};
} // namespace

TEST_F (SpectrumView, FadesInByTenPerTickOutByFiveAndGreysOnceNoBlockCameFor101Ms)
{
    // One block is enough: the fake clock stands still, so its age stays 0 for the whole loop. The
    // fade reaches 100 on the tenth tick, and the last two ticks check that it stops there.
    captureBlock (0.5f, 0);
    float expected = 0.0f;
    for (int i = 0; i < 12; ++i)
    {
        view->tick();
        expected = juce::jmin (100.0f, expected + 10.0f);
        EXPECT_EQ (view->getFade(), expected) << "tick " << i;
        EXPECT_TRUE (view->isActive());
    }
    EXPECT_FALSE (isGrey (view->getImage())) << "a live curve is in colour";

    fakeNow = processor.analyser.getLastBlockTime() + 100;
    view->tick();
    EXPECT_TRUE (view->isActive()) << "100 ms is still live";
    EXPECT_EQ (view->getFade(), 100.0f);

    // One millisecond past the limit. The fade has dropped a single step, from 100 to 95, so the
    // curve is still visible enough to test for grey.
    fakeNow = processor.analyser.getLastBlockTime() + 101;
    view->tick();
    EXPECT_FALSE (view->isActive());
    EXPECT_EQ (view->getFade(), 95.0f);
    EXPECT_TRUE (isGrey (view->getImage()));

    // From 95 the fade needs 19 steps of 5 to reach 0. The other six ticks would take it negative
    // without a floor.
    for (int i = 0; i < 25; ++i)
        view->tick();
    EXPECT_EQ (view->getFade(), 0.0f) << "never below 0";
}

TEST_F (SpectrumView, AnalysisPointsFollowTheWidth)
{
    // Each pair of widths straddles a switch: 300 is the last width with 128 points and 641 the
    // first with 512.
    const struct
    {
        int width, points;
    } cases[] = { { 300, 128 }, { 301, 256 }, { 640, 256 }, { 641, 512 } };
    for (const auto& c : cases)
        EXPECT_EQ (FFTGraphView::pointsForWidth (c.width), c.points) << c.width;

    view->setSize (700, 200);
    captureBlock (0.5f, 0);
    view->tick();
    EXPECT_GE (processor.analyser.getDisplayValues().size(), 512u);
}

TEST_F (SpectrumView, BelowFiftyPixelsNothingIsDrawn)
{
    for (const auto size : { juce::Point<int> (49, 200), juce::Point<int> (200, 49) })
    {
        view->setSize (size.x, size.y);
        for (int i = 0; i < 5; ++i)
        {
            // Fresh audio precedes every tick, so an empty picture is due to the size and not to
            // silence.
            captureBlock (0.5f, 0);
            view->tick();
        }
        EXPECT_EQ (paintedPixels (render (*view)), 0) << size.x << " x " << size.y;
    }
}

TEST_F (SpectrumView, ExtraPaintsBetweenTicksChangeNothing)
{
    for (int i = 0; i < 4; ++i)
    {
        captureBlock (0.5f, 0);
        view->tick();
    }
    const auto first = render (*view);
    // Two blank pictures would also match, so the comparison counts only if something was painted.
    ASSERT_GT (paintedPixels (first), 0);

    for (int i = 0; i < 5; ++i)
        render (*view);
    const auto later = render (*view);

    for (int y = 0; y < first.getHeight(); ++y)
        for (int x = 0; x < first.getWidth(); ++x)
            ASSERT_EQ (first.getPixelAt (x, y).getARGB(), later.getPixelAt (x, y).getARGB()) << x << ", " << y;
}

TEST_F (SpectrumView, OnceFadedAnIdleViewStopsRepainting)
{
    captureBlock (0.5f, 0);
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE (view->tick());

    // The five live ticks left the fade at 50, which takes ten steps of 5 to run out. The cap of
    // 200 makes a view that never settles fail instead of hanging the test.
    fakeNow = processor.analyser.getLastBlockTime() + 5000; // the audio stopped
    int ticks = 0;
    while (view->tick() && ticks < 200)
        ++ticks;
    EXPECT_LT (ticks, 200) << "the view keeps repainting an idle spectrum";
    EXPECT_EQ (paintedPixels (view->getImage()), 0) << "what is left of the picture is nothing";
    EXPECT_FALSE (view->tick());

    captureBlock (0.5f, 0);
    EXPECT_TRUE (view->tick()) << "new blocks wake it";
}
} // namespace vexley::test
