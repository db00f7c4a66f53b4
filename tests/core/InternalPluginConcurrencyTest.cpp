// Run under ThreadSanitizer by the CI (suites named ...Concurrency): the audio thread plays mapped controllers
// while the message thread learns and clears mappings and the worker reads the settings file.

#include "InternalPluginTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace vexley;
using namespace vexley::test;

namespace
{
juce::MidiMessage cc (int number, int value) { return juce::MidiMessage::controllerEvent (1, number, value); }
} // namespace

TEST (InternalPluginConcurrency, MappedControllersWhileMappingsAreLearntClearedAndLoaded)
{
    mapsDir.deleteRecursively();

    // A settings file with mappings, so that every settings read below appends to the lists the audio
    // thread is matching against.
    {
        TestProcessor seed;
        seed.becomeTopLevel();
        ASSERT_TRUE (waitUntilIdle (seed));
        seed.drive->mapMidiCommand (MidiMessageParsed (cc (7, 0)));
        seed.cutoff->mapMidiCommand (MidiMessageParsed (cc (8, 0)));
        seed.toggle->mapMidiCommand (MidiMessageParsed (cc (20, 127)));
    }

    for (int round = 0; round < 4; ++round)
    {
        SCOPED_TRACE (round);

        TestProcessor p;
        p.becomeTopLevel (false);
        TestPlayHead head;
        BlockDriver driver (p, &head, 44100.0, 128);
        driver.prepare();

        int pumps = 0;
        BlockDriver::AudioThreadRun run;
        run.numBlocks = 600;
        run.beforeBlock = [] (int block, juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
        {
            // Blocks at about ten times real time, so that the message thread and the worker meet them.
            std::this_thread::sleep_for (std::chrono::microseconds (300));
            buffer.clear();
            buffer.setSample (0, 0, 0.25f);
            midi.addEvent (cc (7, block % 128), 0);
            midi.addEvent (cc (8, (block * 3) % 128), 1);
            midi.addEvent (cc (9, (block * 7) % 128), 2);

            if (block % 16 == 0)
                midi.addEvent (cc (20, 127), 3);
        };
        run.whilePumping = [&]
        {
            ++pumps;

            if (pumps == 2)
                p.loadSettingsIfNeeded();

            switch (pumps % 6)
            {
                case 0: p.settingsOnly->mapNextMidi(); break;
                case 1: p.hostOnly->mapMidiCommand (MidiMessageParsed (cc (9, 0))); break;
                case 2: p.cutoff->clearMap(); break;
                case 3: p.drive->clearMap(); break;
                case 4: MidiLearner::deliverPendingMessageThreadWork(); break;
                default: p.hostOnly->clearMap(); break;
            }
        };

        driver.runOnAudioThread (run);
        ASSERT_TRUE (waitUntilIdle (p));
        EXPECT_GT (pumps, 10);
    }
}
