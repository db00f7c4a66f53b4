// The LFO processor's own editor on a real window while its audio runs: the graph scrolls the generator's
// wave in. Writes "lfo-view.png" beside the test program.

#include "dsp/WaveGenProcessor.h"
#include "support/Pictures.h"
#include "editor/WaveGeneratorUI.h"

#include "support/TestHost.h"
#include "widgets/WidgetTestSupport.h"
#include "widgets/gui/DesktopWindow.h"

#include <gtest/gtest.h>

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
} // namespace vexley::test
