// The editor while audio runs on its own thread: the load meter, the busy overlay, the beat strip and the tap
// tempo read the processor and the shared play head only through atomics, so ThreadSanitizer sees no race
// while the audio thread writes the load and the host position and the message thread ticks and paints.

#include "editor/AP_Editor.h"

#include "../EditorTestSupport.h"

#include <gtest/gtest.h>

using namespace vexley;
using namespace vexley::test;

TEST (EditorShellConcurrency, TimersAndPaintsReadTheProcessorWhileAudioRuns)
{
    ScopedStyle style;
    juce::SharedResourcePointer<MySharedData> shared;
    juce::LookAndFeel::setDefaultLookAndFeel (style.style.get());
    shared->getProductNode().setProperty ("useGL", false, nullptr);

    EditorTestPlugin plugin (true); // top level: it copies the host's position into the shared play head
    AP_Editor editor (plugin.createNativeUI(), &plugin);
    auto& layout = editor.layout;
    layout.metronome.setVisible (true);
    layout.resized();
    layout.favouritesButton.setToggleState (true, juce::sendNotificationSync);

    TestPlayHead head;
    head.setPosition (TestPlayHead::playingAt (96.0, 0.0));
    BlockDriver driver (plugin, &head, 48000.0, 256);
    driver.prepare();

    juce::Image image (juce::Image::ARGB, editor.getWidth(), editor.getHeight(), true, juce::SoftwareImageType());
    BlockDriver::AudioThreadRun run;
    run.numBlocks = 300;
    run.beforeBlock = [&head] (int block, juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) {
        buffer.applyGain (0.5f);
        head.setPosition (TestPlayHead::playingAt (96.0, block * 0.25));
    };
    int ticks = 0;
    run.numPumps = 60;
    run.whilePumping = [&] {
        layout.cpuMonitor->timerCallback();
        layout.notificationScreen->timerCallback();
        layout.metronome.timerCallback();
        layout.metronome.beatDisplay.timerCallback();
        layout.metronome.tempoLabel.setText ("110", juce::sendNotificationSync); // the message thread writes the tempo too
        juce::Graphics g (image);
        editor.paintEntireComponent (g, false);
        ++ticks;
    };
    driver.runOnAudioThread (run);

    EXPECT_EQ (ticks, 60);
    EXPECT_TRUE (std::isfinite (layout.cpuMonitor->getShownLoad()));
    EXPECT_GE (layout.metronome.beatDisplay.currentBeat(), 0);
}
