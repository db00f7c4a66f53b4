/*
 * Plays 1100 blocks on an audio thread with LFOs, mapped controllers, notes and program changes
 * all active, and expects no heap allocation in the last 1000. The setup is finished before the
 * driver is prepared. The per-block callbacks then switch counting on and off from the thread they
 * run on, and the totals are read after the run returns.
 */
#include "InternalPluginTestSupport.h"

#include "core/ParameterAutomator.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace vexley;
using namespace vexley::test;

TEST (InternalPluginAllocation, TheRoadAllocatesNothingOnTheAudioThread)
{
    if (! AllocationCounter::isAvailable())
        GTEST_SKIP() << "the sanitizer owns the allocator";

    mapsDir.deleteRecursively();

    TestProcessor p;
    p.becomeTopLevel();
    ASSERT_TRUE (waitUntilIdle (p));
    HostListener host (p);

    // The product's hook shape: modulation set from the block, then the modulation ramps once more.
    p.hook = [&p] (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) {
        p.hostOnly->setMod (std::abs (buffer.getSample (0, 0)));
        p.processMidiAndAutomation (buffer.getNumSamples(), midi);
    };

    for (auto* param : { p.drive, p.cutoff })
    {
        auto& lfo = param->getOrCreateAutomator();
        lfo.depth->storeValue (80.0f);
        lfo.rate->storeValue (0.5f);
        lfo.setAutomating (true);
    }

    p.drive->mapMidiCommand (MidiMessageParsed (juce::MidiMessage::controllerEvent (1, 7, 0)));
    p.cutoff->mapMidiCommand (MidiMessageParsed (juce::MidiMessage::controllerEvent (1, 8, 0)));
    p.toggle->mapMidiCommand (MidiMessageParsed (juce::MidiMessage::controllerEvent (1, 20, 127)));
    // A program change moves presets by its difference from this number. From 0, the program 0
    // sent in block 0 changes nothing, and the program 1 in block 200 counts as one step up.
    p.lastProgram = 0;

    TestPlayHead head;
    BlockDriver driver (p, &head, 48000.0, 256);
    driver.prepare();

    constexpr int warmUp = 100;
    constexpr int counted = 1000;
    // Stays at -1 if the last block never stores a count, so a run cut short cannot pass as zero.
    std::int64_t allocations = -1;

    BlockDriver::AudioThreadRun run;
    run.numBlocks = warmUp + counted;
    run.beforeBlock = [&] (int block, juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) {
        // Blocks 0 to 99 go uncounted, so whatever is allocated once on first use there does not
        // fail the test.
        if (block == warmUp)
        {
            AllocationCounter::reset();
            AllocationCounter::markCurrentThread (true);
        }

        for (int c = 0; c < buffer.getNumChannels(); ++c)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                buffer.setSample (c, i, 0.5f * std::sin (0.01f * (float) (block * buffer.getNumSamples() + i)));

        midi.addEvent (juce::MidiMessage::controllerEvent (1, 7, block % 128), 3);
        midi.addEvent (juce::MidiMessage::controllerEvent (1, 8, (block * 5) % 128), 100);
        midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 10);

        if (block % 50 == 0)
            midi.addEvent (juce::MidiMessage::controllerEvent (1, 20, 127), 20);

        // Within the counted blocks this sends programs 1 to 5, at blocks 200, 400, 600, 800 and
        // 1000.
        if (block % 200 == 0)
            midi.addEvent (juce::MidiMessage::programChange (1, (block / 200) % 8), 0);
    };
    run.afterBlock = [&] (int block, const juce::AudioBuffer<float>&, const juce::MidiBuffer&) {
        // Block 1099 is the last one. The mark comes off before the count is read, so later work
        // on this thread adds nothing.
        if (block == warmUp + counted - 1)
        {
            AllocationCounter::markCurrentThread (false);
            allocations = AllocationCounter::getCount();
        }
    };

    driver.runOnAudioThread (run);

    EXPECT_EQ (allocations, 0);
    EXPECT_EQ (p.hookCalls.load(), warmUp + counted) << "every block went the whole road";
    EXPECT_TRUE (pumpUntil ([&] { return ! host.getParameterChanges().empty(); }))
        << "the host hears the MIDI-driven changes, from the message thread";
}
