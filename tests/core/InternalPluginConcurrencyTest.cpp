// Run under ThreadSanitizer by the CI (suites named ...Concurrency): the audio thread plays mapped controllers
// while the message thread learns and clears mappings and the worker reads the settings file.

#include "InternalPluginTestSupport.h"
#include "core/ParameterAutomator.h"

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
        run.numPumps = 120;
        run.beforeBlock = [] (int block, juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) {
            buffer.clear();
            buffer.setSample (0, 0, 0.25f);
            midi.addEvent (cc (7, block % 128), 0);
            midi.addEvent (cc (8, (block * 3) % 128), 1);
            midi.addEvent (cc (9, (block * 7) % 128), 2);

            if (block % 16 == 0)
                midi.addEvent (cc (20, 127), 3);
        };
        run.whilePumping = [&] {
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
        EXPECT_EQ (pumps, 120);
    }
}

// Two instances of a host prepare and play at once, each on its own audio thread: the values they share
// (the device's rate and block size) are written by both.
TEST (InternalPluginConcurrency, TwoInstancesPrepareAndPlayAtOnce)
{
    TestProcessor a ("PluginA"), b ("PluginB");
    a.becomeTopLevel (false);
    b.becomeTopLevel (false);
    TestPlayHead headA, headB;
    a.setPlayHead (&headA);
    b.setPlayHead (&headB);

    const auto play = [] (TestProcessor& p, double rate, int block) {
        juce::AudioBuffer<float> buffer (2, block);
        juce::MidiBuffer midi;

        for (int round = 0; round < 40; ++round)
        {
            {
                const juce::ScopedLock sl (p.getCallbackLock());
                p.prepareToPlay (rate, block);
            }

            buffer.clear();
            const juce::ScopedLock sl (p.getCallbackLock());
            p.processBlock (buffer, midi);
        }
    };

    std::thread first ([&] { play (a, 48000.0, 256); });
    std::thread second ([&] { play (b, 96000.0, 128); });
    first.join();
    second.join();

    const double rate = a.sharedData->getDeviceSampleRate();
    const int block = a.sharedData->getDeviceBlockSize();
    EXPECT_TRUE (rate == 48000.0 || rate == 96000.0) << rate;
    EXPECT_TRUE (block == 256 || block == 128) << block;
    EXPECT_EQ (a.getPreparedSampleRate(), 48000.0);
    EXPECT_EQ (b.getPreparedSampleRate(), 96000.0);
    EXPECT_TRUE (waitUntilIdle (a));
    EXPECT_TRUE (waitUntilIdle (b));
}

// The owner's worker hands its members new trees (replacing their metadata) while the message thread asks
// the members whether they are dirty and what their preset is called, as parameter changes make it do.
TEST (InternalPluginConcurrency, MetadataReadsWhileTheWorkerRestoresMembers)
{
    TestProcessor source;
    source.first.metaTree.setProperty ("name", "First Preset", nullptr);
    const auto saved = source.SaveVar (true);

    TestProcessor p;
    std::atomic<bool> done { false };
    std::thread host ([&] {
        for (int i = 0; i < 30; ++i)
        {
            p.LoadVar (saved.createCopy(), true);
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }

        done = true;
    });

    int reads = 0;
    while (! done.load() || reads < 50)
    {
        for (auto* member : { static_cast<InternalPlugin*> (&p.first), static_cast<InternalPlugin*> (&p.second) })
        {
            member->isDirty();
            member->getCurrentPresetName();
            member->parameterValueChanged (0, 0.5f);
        }

        ++reads;
        pumpFor (1);
    }

    host.join();
    ASSERT_TRUE (waitUntilIdle (p));
    EXPECT_EQ (p.first.getCurrentPresetName(), "First Preset");
}

TEST (InternalPluginConcurrency, LearntControllersAndParameterLfosWorkWhileTheWorkerLoadsAState)
{
    PreparedTopLevel road;
    auto& p = road.p;
    auto& driver = road.driver;

    juce::MidiBuffer none;
    driver.processConstant (0.1f, 512, none);
    // The state keeps Cutoff's LFO running, so its own load switches it back on.
    auto& lfo = p.cutoff->getOrCreateAutomator();
    lfo.depth->storeValue (100.0f);
    lfo.rate->storeValue (0.25f);
    lfo.setAutomating (true);
    juce::MemoryBlock state;
    p.getStateInformation (state);

    p.drive->mapMidiCommand (MidiMessageParsed (cc (7, 0)));

    // The worker stops inside the state's load, in the middle of writing the parameters.
    juce::WaitableEvent gate (true);
    p.sceneGate = &gate;
    p.setStateInformation (state.getData(), (int) state.getSize());
    ASSERT_TRUE (pumpUntil ([&] { return p.sceneGateReached.load(); }));

    // The blocks run on an audio thread of their own while the worker waits in the load.
    const float cutoffBefore = plainValue (*p.cutoff);
    float lowest = 1.0e9f, highest = -1.0e9f;
    BlockDriver::AudioThreadRun run;
    run.numBlocks = 40;
    run.beforeBlock = [] (int block, juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) {
        buffer.clear();
        midi.clear();
        if (block == 20)
            midi.addEvent (cc (7, 127), 3);
    };
    run.afterBlock = [&] (int, const juce::AudioBuffer<float>&, const juce::MidiBuffer&) {
        const float value = plainValue (*p.cutoff);
        lowest = std::min (lowest, value);
        highest = std::max (highest, value);
    };
    driver.runOnAudioThread (run);

    EXPECT_TRUE (p.isLoading());
    EXPECT_FLOAT_EQ (plainValue (*p.drive), 1.0f) << "the learnt controller moved Drive during the load";
    EXPECT_GT (highest - lowest, 1000.0f) << "Cutoff's LFO swung during the load (from " << cutoffBefore << ")";

    gate.signal();
    ASSERT_TRUE (waitUntilIdle (p));
}
