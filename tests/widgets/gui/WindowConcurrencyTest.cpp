// Run under ThreadSanitizer by the CI (suites named ...Concurrency): the MIDI monitor paints while an audio
// thread records 10 kHz of MIDI (SysEx included) into the shared history, and the map view switches "fine"
// while the audio thread matches the same parameter's mappings.

#include "widgets/MidiLearnerUI.h"

#include "../WidgetTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace vexley;
using namespace vexley::test;

// The test's own thread stands in for the message thread: it renders and selects rows while the
// other thread records. The checks inside the loop are EXPECTs, because leaving early with the
// thread still joinable would end the program.
TEST (WindowConcurrency, TheMonitorPaintsWhileMidiArrives)
{
    // Declared first and so released last; the audio thread reaches the history through this
    // pointer until it is joined.
    juce::SharedResourcePointer<MySharedData> shared;
    ScopedStyle style;
    MidiMonitor monitor;
    monitor.setSize (200, 200);

    std::atomic<bool> stop { false };
    std::thread audio ([&] {
        const juce::uint8 sysex[] { 0xF0, 0x7E, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0xF7 };
        int i = 0;
        while (! stop.load())
        {
            // About 10 kHz: bursts of ten messages every millisecond.
            for (int k = 0; k < 10; ++k, ++i)
            {
                // i = 0, 7, 14 and so on send SysEx. Otherwise i = 1 gives channel 2, controller
                // 1, value 1; the remainders keep channels within 1 to 16 and data bytes within 0
                // to 127.
                if (i % 7 == 0)
                    shared->midiHistory.record (sysex, (int) sizeof (sysex), 0.0);
                else
                    shared->midiHistory.record (juce::MidiMessage::controllerEvent (1 + i % 16, i % 128, i % 128), (double) k);
            }
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
    });

    for (int frame = 0; frame < 100; ++frame)
    {
        const auto image = render (monitor);
        EXPECT_GT (paintedPixels (image), 0);
        monitor.selectRow (frame % 10);
    }

    stop = true;
    audio.join();

    for (const auto& m : monitor.newestFirst())
        EXPECT_TRUE (m.isController() || m.isSysEx()) << m.getDescription();
}

TEST (WindowConcurrency, FineIsSwitchedWhileTheAudioThreadMatches)
{
    juce::SharedResourcePointer<MySharedData> shared;
    ScopedStyle style;
    MidiParam param ("Amount", juce::NormalisableRange<float> (0.0f, 1.0f));
    // Two mappings of controller 7, on channels 1 and 2, give the map view the two rows that are
    // toggled below.
    param.mapMidiCommand (MidiMessageParsed (juce::MidiMessage::controllerEvent (1, 7, 0)));
    param.mapMidiCommand (MidiMessageParsed (juce::MidiMessage::controllerEvent (2, 7, 0)));
    ParameterEditor editor (&param);

    juce::MidiBuffer midi;
    // Channels alternate so that both mappings match in every pass; the values run from 0 to 126,
    // inside the MIDI range.
    for (int i = 0; i < 64; ++i)
        midi.addEvent (juce::MidiMessage::controllerEvent (1 + i % 2, 7, i * 2), i);

    std::atomic<bool> stop { false };
    std::atomic<int> passes { 0 };
    std::thread audio ([&] {
        while (! stop.load())
        {
            param.learnAndMatch (midi);
            ++passes;
        }
    });

    for (int i = 0; i < 200; ++i)
        editor.mapView.toggleRow (i % 2);

    // The switches may be done before the thread has got going, so this waits until matching has
    // really run.
    while (passes.load() < 100)
        std::this_thread::yield();
    stop = true;
    audio.join();

    const auto mappings = param.getMappings();
    // Fatal, since the checks below index both mappings.
    ASSERT_EQ (mappings.size(), 2);
    EXPECT_EQ (mappings[0].fine, mappings[1].fine) << "both switched together every time";
    EXPECT_FALSE (mappings[0].fine) << "an even number of switches";
}
