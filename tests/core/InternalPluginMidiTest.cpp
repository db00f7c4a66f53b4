/*
 * Follows a block's MIDI through the processor: program changes step presets, messages enter a
 * history ring, controllers move parameters or are learnt by them, and LFOs and modulation ramps
 * advance. Some tests call the pass directly with a few messages, while others drive whole blocks
 * in which the hook runs the pass a second time, which must not repeat any movement. Preset loads
 * and learnt mappings are completed outside the pass, so tests pump the message loop or deliver
 * that work before checking.
 */
#include "InternalPluginTestSupport.h"

#include "core/MidiHistory.h"
#include "core/ParameterAutomator.h"

#include <gtest/gtest.h>

using namespace vexley;
using namespace vexley::test;

namespace
{
class InternalPluginMidi : public ::testing::Test
{
protected:
    void SetUp() override
    {
        mapsDir.deleteRecursively();
        presetDir.deleteRecursively();
    }
};

juce::MidiMessage cc (int channel, int number, int value) { return juce::MidiMessage::controllerEvent (channel, number, value); }

int historyNextIndex (MySharedData& shared) { return shared.midiHistory.getNextIndex(); }
juce::MidiMessage historyEntry (MySharedData& shared, int i) { return shared.midiHistory.getEntry (i); }

constexpr int historySize = MidiHistory::size;

/** Five in-memory presets A to E, each a state of the processor itself. */
void addPresets (TestProcessor& p)
{
    // All five presets share this state, so only the name tells which one was loaded.
    const auto state = stateOf (p);

    for (auto* name : { "A", "B", "C", "D", "E" })
    {
        addPresetFile (p, name, state);
        p.presetNames.add (name);
    }
}

// Names a preset as current without loading it, and drops any request left over from an earlier
// step.
void makeCurrent (TestProcessor& p, const juce::String& presetName)
{
    p.metaTree.setProperty ("name", presetName, nullptr);
    p.requestedPresetName.clear();
}

// Runs one pass directly, without a block around it. The messages take sample positions 0, 1, 2
// and so on, which keeps them in the order given.
void runPass (InternalPlugin& p, std::initializer_list<juce::MidiMessage> messages)
{
    juce::MidiBuffer midi;
    int position = 0;
    for (const auto& m : messages)
        midi.addEvent (m, position++);

    p.processMidiAndAutomation (64, midi);
}
} // namespace

// The difference from the last program decides the step: 1 to 10 goes to the next preset, -1 to
// -10 to the previous one, and anything else stays. So 20 to 30 moves C to D, and 20 to 31 does
// not. The size of the difference does not matter beyond that, and 0 to 127 is not taken as a wrap
// downwards.
TEST_F (InternalPluginMidi, ProgramChangesWithinTenStepThroughThePresets)
{
    struct Case
    {
        int lastProgram;
        int program;
        const char* expected;
    };

    const Case cases[] {
        { -1, 5, "C" }, // the first program change only records its number
        { 20, 30, "D" },
        { 20, 31, "C" },
        { 20, 10, "B" },
        { 20, 9, "C" },
        { 20, 20, "C" },
        { 0, 127, "C" },
    };

    TestProcessor p;
    p.becomeTopLevel (false);
    addPresets (p);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.lastProgram) + " -> " + juce::String (c.program));

        // A load still running from the previous case could replace the name set on the next line.
        ASSERT_TRUE (waitUntilIdle (p));
        makeCurrent (p, "C");
        p.lastProgram = c.lastProgram;

        runPass (p, { juce::MidiMessage::programChange (1, c.program) });
        pumpFor (50); // time enough for a step that must not come

        EXPECT_TRUE (pumpUntil ([&] { return p.getCurrentPresetName() == c.expected; }))
            << "current preset: " << p.getCurrentPresetName();
        // The number is recorded even when no step follows, so the next change is measured from
        // it.
        EXPECT_EQ (p.lastProgram.load(), c.program);
    }

    ASSERT_TRUE (waitUntilIdle (p));
    makeCurrent (p, "A");
    // Three changes in one pass are three steps, A to B to C to D. If only the last one counted,
    // the preset would end at B.
    p.lastProgram = 0;
    runPass (p, { juce::MidiMessage::programChange (1, 1), juce::MidiMessage::programChange (1, 2),
                  juce::MidiMessage::programChange (1, 3) });

    EXPECT_TRUE (pumpUntil ([&] { return p.getCurrentPresetName() == "D"; }));
    EXPECT_TRUE (waitUntilIdle (p));
}

TEST_F (InternalPluginMidi, TheHistoryKeepsTheLatestTwentyMessagesOfTheTopLevel)
{
    TestProcessor p;
    p.becomeTopLevel (false);
    auto& shared = *p.sharedData;
    // The ring need not start at slot 0, so every position below is taken relative to this one.
    const int start = historyNextIndex (shared);

    for (int i = 0; i < 25; ++i)
        runPass (p, { cc (1, 7, i) });

    EXPECT_EQ (historyNextIndex (shared), (start + 25) % historySize);

    // Oldest first, the ring holds the values 5..24.
    for (int k = 0; k < historySize; ++k)
    {
        // Values 20 to 24 overwrite the slots of 0 to 4, which makes start + 5 the oldest entry.
        // At k = 15 the index wraps back to start, which holds 20.
        const auto entry = historyEntry (shared, (start + 5 + k) % historySize);
        EXPECT_TRUE (entry.isController());
        EXPECT_EQ (entry.getControllerValue(), 5 + k);
    }

    // A nested processor neither records nor steps presets.
    const int before = historyNextIndex (shared);
    runPass (p.first, { juce::MidiMessage::programChange (1, 3), cc (1, 7, 1) });
    EXPECT_EQ (historyNextIndex (shared), before);
    EXPECT_EQ (p.first.lastProgram.load(), -1);
}

TEST_F (InternalPluginMidi, ALearntControllerDrivesItsParameterInTheSameBlock)
{
    PreparedTopLevel road;
    auto& p = road.p;
    auto& driver = road.driver;

    p.drive->mapMidiCommand (MidiMessageParsed (cc (1, 7, 0)));

    // The controller sits at sample 100, yet the hook of the same block already sees the new
    // value: the MIDI of the whole block is applied before the hook runs.
    auto midi = midiAt ({ { cc (1, 7, 127), 100 } });
    driver.processConstant (0.1f, 512, midi);
    EXPECT_FLOAT_EQ (p.driveInHook.load(), 1.0f);

    midi = midiAt ({ { cc (2, 7, 0), 10 } });
    driver.processConstant (0.1f, 512, midi);
    EXPECT_FLOAT_EQ (p.driveInHook.load(), 1.0f) << "another channel is another controller";

    // Learning through the road: the pitch wheel is ignored, the controller becomes the mapping.
    p.cutoff->mapNextMidi();
    const float cutoffBefore = plainValue (*p.cutoff);
    midi = midiAt ({ { juce::MidiMessage::pitchWheel (1, 9000), 0 }, { cc (1, 9, 64), 5 } });
    driver.processConstant (0.1f, 512, midi);
    // The message that is learnt only sets the mapping. Its value of 64 does not move Cutoff.
    EXPECT_FLOAT_EQ (plainValue (*p.cutoff), cutoffBefore);

    // The audio side leaves the learnt controller as pending work. Delivering it here directly
    // completes the mapping without waiting for the message loop.
    MidiLearner::deliverPendingMessageThreadWork();
    ASSERT_EQ (p.cutoff->getNumMappings(), 1);
    // The controller was learnt with value 64 and is compared with value 0, so the value plays no
    // part in the match.
    EXPECT_TRUE (p.cutoff->getMappings()[0].isEqualTo (cc (1, 9, 0)));

    midi = midiAt ({ { cc (1, 9, 127), 5 } });
    driver.processConstant (0.1f, 512, midi);
    EXPECT_FLOAT_EQ (plainValue (*p.cutoff), 20000.0f);
}

TEST_F (InternalPluginMidi, ASecondPassInTheHookMovesNothingTwice)
{
    struct Case
    {
        const char* name;
        bool secondPass;
        AutomationPass mode;
    };

    const Case cases[] {
        { "road only", false, AutomationPass::full },
        { "hook asks for a full pass again", true, AutomationPass::full },
        { "hook asks for the modulation ramps", true, AutomationPass::modulationOnly },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        PreparedTopLevel road;
        auto& p = road.p;
        auto& driver = road.driver;

        if (c.secondPass)
        {
            const auto mode = c.mode;
            p.hook = [&p, mode] (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) { p.processMidiAndAutomation (buffer.getNumSamples(), midi, mode); };
        }

        // A toggle reveals a repeated pass: flipped twice in one block, it would end where it
        // began. The expected 1, 0, 1 needs exactly one flip per block, and the history must grow
        // by one entry.
        p.toggle->mapMidiCommand (MidiMessageParsed (cc (1, 20, 127)));
        auto& shared = *p.sharedData;

        for (int expected : { 1, 0, 1 })
        {
            const int before = historyNextIndex (shared);
            auto midi = midiAt ({ { cc (1, 20, 127), 0 } });
            driver.processConstant (0.1f, 256, midi);

            EXPECT_FLOAT_EQ (plainValue (*p.toggle), (float) expected);
            EXPECT_EQ (historyNextIndex (shared), (before + 1) % historySize);
        }
    }
}

// Two processors get the same blocks and play head, one of them with a second pass in its hook. If
// that pass advanced the LFO again, the two Drive values would drift apart.
TEST_F (InternalPluginMidi, ParameterLfosRunAtTheirRateWithASecondPass)
{
    TestPlayHead head;
    auto makeProcessor = [] (bool secondPass) {
        auto p = std::make_unique<TestProcessor>();
        p->becomeTopLevel (false);

        if (secondPass)
        {
            // The hook is stored inside the processor it points to, so it takes the bare pointer.
            // That address stays the same when the unique_ptr is returned.
            auto* raw = p.get();
            p->hook = [raw] (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) { raw->processMidiAndAutomation (buffer.getNumSamples(), midi); };
        }

        return p;
    };

    auto single = makeProcessor (false);
    auto doubled = makeProcessor (true);
    BlockDriver singleDriver (*single, &head), doubledDriver (*doubled, &head);
    singleDriver.prepare();
    doubledDriver.prepare();

    for (auto* p : { single.get(), doubled.get() })
    {
        auto& lfo = p->drive->getOrCreateAutomator();
        lfo.depth->storeValue (100.0f);
        lfo.rate->storeValue (0.25f); // a quarter measure per cycle: half a second at 120 bpm
        lfo.setAutomating (true);
    }

    juce::MidiBuffer midi;
    int differing = 0;
    // The limits start at the opposite ends of Drive's range, so the first value replaces both.
    float lowest = 1.0f, highest = 0.0f;

    for (int block = 0; block < 40; ++block)
    {
        singleDriver.processConstant (0.1f, 512, midi);
        doubledDriver.processConstant (0.1f, 512, midi);

        const float value = plainValue (*single->drive);
        lowest = std::min (lowest, value);
        highest = std::max (highest, value);

        if (std::abs (value - plainValue (*doubled->drive)) > 1e-6f)
            ++differing;
    }

    EXPECT_GT (highest - lowest, 0.5f) << "the LFO swings";
    EXPECT_EQ (differing, 0);
}

TEST_F (InternalPluginMidi, AModulationOnlyPassGivesTheHookThisBlocksRamp)
{
    TestProcessor p;
    p.becomeTopLevel (false);
    TestPlayHead head;
    BlockDriver driver (p, &head, 44100.0, 512);
    driver.prepare();

    float amount = 0.2f;
    float driveAfterSecondPass = -1.0f;
    // The hook captures amount by reference, so the value assigned between the blocks is the one
    // the second block uses.
    p.hook = [&] (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) {
        p.drive->setMod (amount);
        p.processMidiAndAutomation (buffer.getNumSamples(), midi, AutomationPass::modulationOnly);
        driveAfterSecondPass = plainValue (*p.drive);
    };

    juce::MidiBuffer midi;
    driver.processConstant (0.1f, 512, midi);

    // Base 0.25, depth 0.5: the first input lands at once (0.1); the next ramps over 50 ms (2205 samples),
    // 512 of which the second pass has already moved.
    EXPECT_NEAR (driveAfterSecondPass, 0.25f + 0.1f, 1e-6f);

    amount = 0.6f;
    driver.processConstant (0.1f, 512, midi);
    // The target moved by (0.6 - 0.2) * 0.5 = 0.2. After 512 of 2205 samples about 0.046 of that
    // is covered, which puts Drive near 0.396.
    EXPECT_NEAR (driveAfterSecondPass, 0.25f + 0.1f + 0.2f * 512.0f / 2205.0f, 1e-5f);
}
