/*
 * Drives processors block by block and compares the audio, MIDI, measured load and state that come
 * back with values worked out by hand. A test gives a processor and a play head to a BlockDriver,
 * calls prepare() and then sends blocks of constant level. Hooks run inside the block, where they
 * record what reached them or add bad samples and events of their own. Preset and state loading
 * finishes outside the block call, so those tests pump or wait until the processor is idle before
 * they look at the result.
 */
#include "InternalPluginTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

using namespace vexley;
using namespace vexley::test;

namespace
{
// The output node's gain per channel at the centre: unity (its pan is a balance).
const float centreGain = 1.0f;

// Empties the maps and preset folders before each test, so files written by one test are not found
// by the next.
class InternalPluginRoad : public ::testing::Test
{
protected:
    void SetUp() override
    {
        mapsDir.deleteRecursively();
        presetDir.deleteRecursively();
    }
};

juce::AudioBuffer<float> constantBlock (int channels, int samples, float value)
{
    juce::AudioBuffer<float> buffer (channels, samples);
    for (int c = 0; c < channels; ++c)
        juce::FloatVectorOperations::fill (buffer.getWritePointer (c), value, samples);
    return buffer;
}

bool allZero (const juce::AudioBuffer<float>& buffer, int channel)
{
    for (int i = 0; i < buffer.getNumSamples(); ++i)
        if (buffer.getSample (channel, i) != 0.0f)
            return false;
    return true;
}

std::vector<int> positionsOf (const juce::MidiBuffer& midi)
{
    std::vector<int> positions;
    for (const auto event : midi)
        positions.push_back (event.samplePosition);
    return positions;
}
} // namespace

// Two grounds for an early return are tried in turn: not prepared, then a block without samples.
// Both must leave the MIDI as it was and the hook uncalled.
TEST_F (InternalPluginRoad, UnpreparedProcessorsAndEmptyBlocksAreLeftAlone)
{
    TestProcessor p;
    p.becomeTopLevel (false);
    // A play head is set so that its absence, which silences the block in the next test, cannot
    // decide the outcome here.
    TestPlayHead head;
    p.setPlayHead (&head);

    auto buffer = constantBlock (2, 64, 0.5f);
    auto midi = midiAt ({ { juce::MidiMessage::controllerEvent (1, 7, 10), 3 } });
    p.processBlock (buffer, midi);

    EXPECT_EQ (buffer.getSample (0, 10), 0.5f);
    EXPECT_EQ (buffer.getSample (1, 63), 0.5f);
    EXPECT_EQ (positionsOf (midi), std::vector<int> { 3 });
    EXPECT_EQ (p.hookCalls.load(), 0);

    BlockDriver driver (p, &head);
    driver.prepare();

    juce::AudioBuffer<float> empty (2, 0);
    driver.process (empty, midi);

    EXPECT_EQ (positionsOf (midi), std::vector<int> { 3 });
    EXPECT_EQ (p.hookCalls.load(), 0);
}

TEST_F (InternalPluginRoad, WithoutAPlayHeadTheBlockIsSilentAndTheMidiStays)
{
    TestProcessor p;
    p.becomeTopLevel (false);
    BlockDriver driver (p, nullptr);
    driver.prepare();
    // No measurement gives a negative load, so finding -1 again shows that the block left before
    // writing one.
    p.processingLoad = -1.0f;

    auto midi = midiAt ({ { juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 5 } });
    const auto out = driver.processConstant (0.5f, 512, midi);

    EXPECT_TRUE (allZero (out, 0));
    EXPECT_TRUE (allZero (out, 1));
    EXPECT_EQ (positionsOf (midi), std::vector<int> { 5 });
    EXPECT_EQ (p.hookCalls.load(), 0);
    EXPECT_EQ (p.processingLoad.load(), -1.0f);
}

// The check works per channel and its limit is inclusive: 20 and -20 pass, while 20.5, NaN or
// minus infinity silences the whole channel, not just the one sample.
TEST_F (InternalPluginRoad, RunawayChannelsAreSilencedBeforeTheHookOnTheTopLevel)
{
    struct Case
    {
        const char* name;
        float sample;
        bool passes;
        int position = 10; // of 255: the check takes sixteen, then four, then one at a time
    };

    // The positions put a bad sample in each of the three strides. Over 255 samples the sixteens
    // cover 0 to 239, the fours 240 to 251 and the single steps 252 to 254. So 237 lies in the
    // last sixteen, 245 in the second four, and 254 is the last single sample.
    const Case cases[] {
        { "above 20", 20.5f, false },
        { "exactly 20", 20.0f, true },
        { "exactly -20", -20.0f, true },
        { "not a number", std::numeric_limits<float>::quiet_NaN(), false },
        { "minus infinity", -std::numeric_limits<float>::infinity(), false },
        { "not a number late in a sixteen", std::numeric_limits<float>::quiet_NaN(), false, 237 },
        { "above 20 among the last fours", 20.5f, false, 245 },
        { "minus infinity in the last three", -std::numeric_limits<float>::infinity(), false, 254 },
        { "exactly 20 as the last sample", 20.0f, true, 254 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        PreparedTopLevel road;
        auto& p = road.p;
        auto& driver = road.driver;

        // A magnitude is never negative, so a -1 left here would show that the hook did not run.
        float leftPeakInHook = -1.0f, rightPeakInHook = -1.0f;
        p.hook = [&] (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) {
            // The members ran with gain 1 before this, so the hook sees what the road gave them.
            leftPeakInHook = buffer.getMagnitude (0, 0, buffer.getNumSamples());
            rightPeakInHook = buffer.getMagnitude (1, 0, buffer.getNumSamples());
        };

        auto buffer = constantBlock (2, 255, 0.1f);
        buffer.setSample (0, c.position, c.sample);
        juce::MidiBuffer midi;
        driver.process (buffer, midi);

        EXPECT_FLOAT_EQ (rightPeakInHook, 0.1f);

        if (c.passes)
        {
            // The other samples are 0.1, so the peak is the tested sample; -20 gives 20 because a
            // magnitude is absolute.
            EXPECT_FLOAT_EQ (leftPeakInHook, std::abs (c.sample));
        }
        else
        {
            EXPECT_EQ (leftPeakInHook, 0.0f);
            EXPECT_TRUE (allZero (buffer, 0));
        }
    }
}

TEST_F (InternalPluginRoad, RunawayOutputOfTheHookNeverReachesTheHost)
{
    // Mix 100 % passes the wet signal alone; a partial mix sums it with the dry one, where a runaway or NaN
    // wet sample must leave the dry share and nothing else.
    struct Case
    {
        const char* name;
        float mix, badSample;
    };
    const Case cases[] {
        { "Mix 100 %, a runaway sample", 1.0f, 25.0f },
        { "Mix 50 %, a runaway sample", 0.5f, 25.0f },
        { "Mix 50 %, a NaN", 0.5f, std::numeric_limits<float>::quiet_NaN() },
        { "Mix 0 %, a NaN", 0.0f, std::numeric_limits<float>::quiet_NaN() },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        PreparedTopLevel road;
        auto& p = road.p;
        auto& driver = road.driver;
        p.mixParam.updateValue (c.mix, true);

        const float bad = c.badSample;
        p.hook = [bad] (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) { buffer.setSample (1, 5, bad); };

        juce::MidiBuffer midi;
        // A mix change ramps over one block, so two blocks pass before the third is measured.
        driver.processConstant (0.5f, 512, midi);
        driver.processConstant (0.5f, 512, midi);
        const auto out = driver.processConstant (0.5f, 512, midi);

        // Once the mix has settled: the right channel's wet share was silenced after the hook, the left channel
        // is the input (wet and dry alike) times the output node's centre gain.
        for (int i = 0; i < out.getNumSamples(); ++i)
        {
            // With Mix at 50 % the right channel keeps 0.5 x (1 - 0.5) = 0.25, at 100 % it keeps
            // 0, at 0 % the full 0.5. This holds for the whole block, not just sample 5, because
            // the entire wet channel is dropped.
            ASSERT_NEAR (out.getSample (1, i), 0.5f * (1.0f - c.mix) * centreGain, 1e-6f) << i;
            ASSERT_NEAR (out.getSample (0, i), 0.5f * centreGain, 1e-6f) << i;
        }
    }
}

TEST_F (InternalPluginRoad, RunawayInputLeavesNoDryShareInAPartialMix)
{
    // The input check and the dry copy are one pass: a channel silenced there must be silent in the copy too,
    // or a partial mix would bring the runaway back. Blocks long enough for the four-at-a-time pass and
    // shorter ones that go sample by sample.
    for (const int length : { 512, 7, 1 })
    {
        SCOPED_TRACE (length);
        PreparedTopLevel road;
        road.p.mixParam.updateValue (0.5f, true);
        juce::MidiBuffer midi;
        // Settles the mix at 50 % first; otherwise the short blocks would fall into the ramp.
        road.driver.processConstant (0.5f, 512, midi);
        road.driver.processConstant (0.5f, 512, midi);

        auto buffer = constantBlock (2, length, 0.5f);
        // The bad sample comes last, so the check finds it only after the rest of the channel has
        // been gone through.
        buffer.setSample (1, length - 1, std::numeric_limits<float>::quiet_NaN());
        road.driver.process (buffer, midi);

        for (int i = 0; i < length; ++i)
        {
            // Exactly 0, since neither share may remain. On the left, 0.25 wet and 0.25 dry add up
            // to 0.5 again.
            ASSERT_EQ (buffer.getSample (1, i), 0.0f) << i;
            ASSERT_NEAR (buffer.getSample (0, i), 0.5f * centreGain, 1e-6f) << i;
        }
    }
}

// The limit of 20 belongs to the top level. A processor that was never made top level must hand 30
// to its hook and give it back unchanged.
TEST_F (InternalPluginRoad, MemberProcessorsPassLoudSamplesToTheirHook)
{
    GainMember member ("Member");
    TestPlayHead head;
    BlockDriver driver (member, &head);
    driver.prepare();

    auto buffer = constantBlock (2, 256, 0.1f);
    buffer.setSample (0, 7, 30.0f);
    juce::MidiBuffer midi;
    driver.process (buffer, midi);

    EXPECT_FLOAT_EQ (member.lastInputPeak.load(), 30.0f);
    EXPECT_FLOAT_EQ (buffer.getSample (0, 7), 30.0f);
}

// Turning the mix down and switching off follow the same line: the wet share falls by 1/512 per
// sample in the first block after the change, then stays at 0.
TEST_F (InternalPluginRoad, MixAndEnabledChangesRampLinearlyOverOneBlock)
{
    struct Case
    {
        const char* name;
        std::function<void (TestProcessor&)> change;
    };

    const Case cases[] {
        { "Mix 100 to 0 %", [] (TestProcessor& p) { p.mixParam.updateValue (0.0f, true); } },
        { "Enabled off", [] (TestProcessor& p) { p.enabledParam.updateValue (0.0f, true); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        TestProcessor p;
        p.becomeTopLevel (false);
        TestPlayHead head;
        BlockDriver driver (p, &head, 44100.0, 512);
        driver.prepare();

        // The wet signal is silence, so the output is the dry share alone.
        p.hook = [] (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) { buffer.clear(); };

        juce::MidiBuffer midi;
        for (int i = 0; i < 3; ++i)
            driver.processConstant (0.5f, 512, midi);

        const auto wetOnly = driver.processConstant (0.5f, 512, midi);
        EXPECT_TRUE (allZero (wetOnly, 0));

        c.change (p);
        // Sample 37 should be 0.5 x 37/512, about 0.036, and sample 481, the last one checked,
        // about 0.470. A jump at the start of the block would miss both.
        const auto ramp = driver.processConstant (0.5f, 512, midi);

        // Wet gain 1 - i/n, so the dry share is i/n; then the output node's centre gain.
        for (int i = 0; i < 512; i += 37)
            for (int ch = 0; ch < 2; ++ch)
                EXPECT_NEAR (ramp.getSample (ch, i), 0.5f * ((float) i / 512.0f) * centreGain, 1e-5f) << "sample " << i;

        const auto dryOnly = driver.processConstant (0.5f, 512, midi);
        EXPECT_NEAR (dryOnly.getSample (0, 0), 0.5f * centreGain, 1e-6f);
        EXPECT_NEAR (dryOnly.getSample (1, 511), 0.5f * centreGain, 1e-6f);
    }
}

TEST_F (InternalPluginRoad, MidiLeavesTheRoadOnlyInsideTheBlock)
{
    TestProcessor p;
    p.becomeTopLevel (false);
    TestPlayHead head;
    BlockDriver driver (p, &head, 44100.0, 256);
    driver.prepare();

    // One event falls inside the block and one at 261, past its end, so events added by the hook
    // are held to the same bounds as incoming ones.
    p.hook = [] (juce::AudioBuffer<float>&, juce::MidiBuffer& midi) {
        midi.addEvent (juce::MidiMessage::noteOff (1, 61), 3);
        midi.addEvent (juce::MidiMessage::noteOff (1, 62), 256 + 5);
    };

    const auto note = juce::MidiMessage::noteOn (1, 60, (juce::uint8) 90);
    // Valid positions are 0 to 255. The events at -1, 256 and 266 must be dropped, not moved to
    // the nearest edge, which would add positions to the list below.
    auto midi = midiAt ({ { note, -1 }, { note, 0 }, { note, 255 }, { note, 256 }, { note, 266 } });
    driver.processConstant (0.1f, 256, midi);

    EXPECT_EQ (positionsOf (midi), (std::vector<int> { 0, 3, 255 }));
}

TEST_F (InternalPluginRoad, ProcessingLoadIsMeasuredFrom65Samples)
{
    PreparedTopLevel road;
    auto& p = road.p;
    auto& driver = road.driver;

    juce::MidiBuffer midi;
    // The 64-sample block must leave the -1 in place, and one sample more is enough to replace it.
    // A quick block may measure 0, hence the GE below.
    p.processingLoad = -1.0f;
    driver.processConstant (0.1f, 64, midi);
    EXPECT_EQ (p.processingLoad.load(), -1.0f);

    driver.processConstant (0.1f, 65, midi);
    EXPECT_GE (p.processingLoad.load(), 0.0f);
}

TEST_F (InternalPluginRoad, TheDefaultPresetIsAskedForOnceAndNeverAfterAHostState)
{
    TestPlayHead head;
    juce::MidiBuffer midi;

    TestProcessor p;
    p.becomeTopLevel (false);
    addPresetFile (p, "Default", stateOf (p));
    BlockDriver driver (p, &head);
    driver.prepare();

    driver.processConstant (0.1f, 512, midi);
    // The preset loads outside the block, so the test pumps until its name arrives and then waits
    // for idle before changing the tree.
    ASSERT_TRUE (pumpUntil ([&] { return p.getCurrentPresetName() == "Default"; }));
    ASSERT_TRUE (waitUntilIdle (p));

    // No preset again and the last request forgotten: a second request would load "Default" again.
    p.metaTree.removeProperty ("name", nullptr);
    p.requestedPresetName.clear();
    for (int i = 0; i < 4; ++i)
        driver.processConstant (0.1f, 512, midi, 20);

    EXPECT_TRUE (p.getCurrentPresetName().isEmpty());
    EXPECT_TRUE (p.requestedPresetName.isEmpty());

    TestProcessor restored;
    restored.becomeTopLevel (false);
    // By now p has lost its preset name, so states taken from it carry none. A name in restored
    // could come only from loading "Default".
    addPresetFile (restored, "Default", stateOf (p));
    // The state must be set before the first block, which could otherwise ask for the default
    // preset and replace what the host restored.
    restored.setStateInformation (stateOf (p).getData(), (int) stateOf (p).getSize());
    BlockDriver restoredDriver (restored, &head);
    restoredDriver.prepare();

    for (int i = 0; i < 4; ++i)
        restoredDriver.processConstant (0.1f, 512, midi, 20);
    ASSERT_TRUE (waitUntilIdle (restored));

    EXPECT_TRUE (restored.requestedPresetName.isEmpty());
    EXPECT_TRUE (restored.getCurrentPresetName().isEmpty());
}

TEST_F (InternalPluginRoad, TheBlockIsSilentAndSendsNoMidiWhileAStateLoads)
{
    PreparedTopLevel road;
    auto& p = road.p;
    auto& driver = road.driver;

    juce::MidiBuffer midi;
    driver.processConstant (0.5f, 512, midi);
    const auto state = stateOf (p);

    // Holds the load at a known point. It must be in place before the state is handed over, or the
    // load could run past it. Being a manual-reset event, it stays open once signalled.
    juce::WaitableEvent gate (true);
    p.sceneGate = &gate;
    p.setStateInformation (state.getData(), (int) state.getSize());

    // Parked, not yet taken by the worker: already silent.
    auto notes = midiAt ({ { juce::MidiMessage::noteOn (1, 60, (juce::uint8) 90), 1 } });
    auto out = driver.processConstant (0.5f, 512, notes);
    EXPECT_TRUE (allZero (out, 0));
    EXPECT_TRUE (allZero (out, 1));
    EXPECT_TRUE (notes.isEmpty());

    // Second phase: the load is now under way and held at the gate. The note is made anew because
    // the block before removed the first one.
    ASSERT_TRUE (pumpUntil ([&] { return p.sceneGateReached.load(); }));
    notes = midiAt ({ { juce::MidiMessage::noteOn (1, 60, (juce::uint8) 90), 1 } });
    out = driver.processConstant (0.5f, 512, notes);
    EXPECT_TRUE (allZero (out, 0));
    EXPECT_TRUE (notes.isEmpty());

    gate.signal();
    ASSERT_TRUE (waitUntilIdle (p));

    notes = midiAt ({ { juce::MidiMessage::noteOn (1, 60, (juce::uint8) 90), 1 } });
    out = driver.processConstant (0.5f, 512, notes);
    // Only the last sample is looked at, so a block that rises from silence passes too.
    EXPECT_GT (std::abs (out.getSample (0, 511)), 0.0f);
    EXPECT_EQ (notes.getNumEvents(), 1);
}

TEST_F (InternalPluginRoad, OnlyTheTopLevelCopiesTheHostPosition)
{
    PreparedTopLevel road;
    auto& p = road.p;
    auto& driver = road.driver;
    auto& head = road.head;
    juce::MidiBuffer midi;

    auto position = TestPlayHead::playingAt (100.0, 8.0);
    position.setPpqPositionOfLastBarStart (8.0);
    head.setPosition (position);
    driver.processConstant (0.1f, 256, midi);
    EXPECT_DOUBLE_EQ (p.sharedData->playHead.getBpm(), 100.0);

    // Tempo and bar start left out: the tempo stays, the bar start becomes 0.
    juce::AudioPlayHead::PositionInfo sparse;
    // A PositionInfo field that was not set reads as absent rather than 0, so the tempo can be
    // kept instead of overwritten.
    sparse.setIsPlaying (true);
    head.setPosition (sparse);
    driver.processConstant (0.1f, 256, midi);
    EXPECT_DOUBLE_EQ (p.sharedData->playHead.getBpm(), 100.0);
    EXPECT_DOUBLE_EQ (p.sharedData->playHead.getPpqPositionOfLastBarStart(), 0.0);

    GainMember member ("Member");
    TestPlayHead memberHead;
    // A different tempo, so a copy made by the member would show as 90 in the data that p reads.
    memberHead.setPosition (TestPlayHead::playingAt (90.0));
    BlockDriver memberDriver (member, &memberHead);
    memberDriver.prepare();
    memberDriver.processConstant (0.1f, 256, midi);
    EXPECT_DOUBLE_EQ (p.sharedData->playHead.getBpm(), 100.0);
}
