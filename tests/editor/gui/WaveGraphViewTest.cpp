// The LFO processor's own editor on a real window while its audio runs: the graph scrolls the generator's
// wave in. The wave-shape selector, faded in after a drag, leaves the handle clear wherever the drag put it.
// Writes "lfo-view.png" beside the test program.

#include "dsp/WaveGenProcessor.h"
#include "support/Pictures.h"
#include "editor/WaveGeneratorUI.h"

#include "support/TestHost.h"
#include "widgets/WidgetTestSupport.h"
#include "widgets/gui/DesktopWindow.h"

#include <gtest/gtest.h>

#include <vector>

namespace vexley::test
{
TEST (WaveGraph, TheLfoEditorDrawsTheRunningWave)
{
    const ScopedStyle style;
    WaveGenProcessor lfo;
    TestPlayHead head;
    BlockDriver driver (lfo, &head, 44100.0, 512);
    driver.prepare();
    lfo.params[WaveGenProcessor::freqIndex]->updateValue (0.7f, true); // a few cycles on screen

    DesktopWindow window ({ 100, 100, 300, 200 });
    auto* editor = window.hold (dynamic_cast<LFOUI*> (lfo.createEditor()), { 0, 0, 300, 200 });
    ASSERT_NE (editor, nullptr);
    const auto background = editor->graph.findColour (StyleSheet::backgroundDeepColourId);

    BlockDriver::AudioThreadRun run;
    run.numBlocks = 120;
    run.whilePumping = [] { juce::Thread::sleep (4); };
    driver.runOnAudioThread (run);

    // The trace fills the graph's right part with rows above and below the middle line, once the graph's own
    // timer has taken the values.
    const auto graph = editor->graph.getBounds();
    juce::Image image;
    int above = 0, below = 0;
    pumpUntil ([&] {
        image = editor->createComponentSnapshot (editor->getLocalBounds());
        above = below = 0;
        for (int x = graph.getRight() - 60; x < graph.getRight() - 8; ++x)
            for (int y = graph.getY() + 8; y < graph.getBottom() - 8; ++y)
                if (image.getPixelAt (x, y) != background)
                    (y < graph.getCentreY() ? above : below) += 1;
        return above > 20 && below > 20 && lfo.generator.displayQueue.getNumReady() <= 10;
    });
    ASSERT_TRUE (writePictureBesideProgram (image, "lfo-view.png"));
    EXPECT_GT (above, 20);
    EXPECT_GT (below, 20);
    EXPECT_LE (lfo.generator.displayQueue.getNumReady(), 10) << "the graph keeps draining while it shows";
}

// A drag that ends in a corner or on an edge leaves the handle there; the selector then fades in, and none of
// its pixels lands on the handle's.
TEST (WaveGraph, TheSelectorFadesInClearOfTheHandleAtEveryRateAndDepth)
{
    const ScopedStyle style;
    GestureHost host;
    auto* rate = host.add (new MidiParam ("Rate", { 0.0f, 1.0f }));
    auto* depth = host.add (new MidiParam ("Depth", { 0.0f, 1.0f }));
    WaveGenerator generator;
    generator.setSampleRate (48000.0f);

    DesktopWindow window ({ 100, 100, 260, 120 });
    auto* graph = window.hold (new WaveGeneratorGraph (&generator), { 20, 20, 194, 73 });
    graph->rateParam = rate;
    graph->depthParam = depth;
    auto* peer = window.getPeer();
    ASSERT_NE (peer, nullptr);
    auto time = juce::Time::currentTimeMillis();
    const auto send = [&] (juce::Point<float> p, bool pressed) {
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, p,
                                pressed ? juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier) : juce::ModifierKeys(),
                                juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, ++time);
    };

    /** The pixels where two pictures of the graph differ. */
    const auto differing = [] (const juce::Image& a, const juce::Image& b) {
        std::vector<juce::Point<int>> points;
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                    points.emplace_back (x, y);
        return points;
    };

    const struct
    {
        float x, y, rate, depth; // where the drag ends, as a fraction of the graph: its edge pixels clamp
    } cases[] = { { 0.995f, 0.0f, 1.0f, 1.0f }, { 0.0f, 0.0f, 0.0f, 1.0f }, { 0.995f, 0.99f, 1.0f, 0.0f }, { 0.0f, 0.99f, 0.0f, 0.0f }, { 0.5f, 0.0f, 0.5f, 1.0f }, { 0.5f, 0.99f, 0.5f, 0.0f }, { 0.995f, 0.5f, 1.0f, 0.5f } };
    const auto area = graph->getBounds().toFloat();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.rate) + ", " + juce::String (c.depth));
        const auto start = area.getCentre();
        const juce::Point<float> end (area.getX() + c.x * area.getWidth(), area.getY() + c.y * area.getHeight());
        send (start, false);
        send (start, true);
        send ((start + end) / 2.0f, true);
        send (end, true);
        send (end, false);
        EXPECT_NEAR (rate->getValue(), c.rate, 0.01f);
        EXPECT_NEAR (depth->getValue(), c.depth, 0.01f);

        ASSERT_TRUE (pumpUntil ([&] { return graph->waveSelector.isVisible() && graph->waveSelector.getAlpha() >= 1.0f; }))
            << "the selector fades in after the drag";

        const auto shown = graph->createComponentSnapshot (graph->getLocalBounds());
        graph->waveSelector.setVisible (false);
        const auto handleOnly = graph->createComponentSnapshot (graph->getLocalBounds());
        graph->rateParam = nullptr;
        const auto neither = graph->createComponentSnapshot (graph->getLocalBounds());
        graph->rateParam = rate;
        graph->waveSelector.setVisible (true);

        const auto handle = differing (handleOnly, neither);
        EXPECT_GT (handle.size(), 60u) << "the whole handle";
        int covered = 0;
        for (const auto& p : handle)
            covered += shown.getPixelAt (p.x, p.y) != handleOnly.getPixelAt (p.x, p.y) ? 1 : 0;
        EXPECT_EQ (covered, 0) << "the selector covers the handle at " << graph->waveSelector.getBounds().toString();
    }
}
} // namespace vexley::test
