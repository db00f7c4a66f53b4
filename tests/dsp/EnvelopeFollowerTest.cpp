// The envelope follower on real buffers through the base class's block: its parameters, the level in dB
// against closed forms, the envelope it publishes, robustness across rates and block sizes, and an
// allocation-free audio path.

#include "dsp/Envelope_Follower.h"

#include "support/AllocationCounter.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vexley
{
namespace
{
constexpr double pi = 3.14159265358979323846;

// The phase follows startSample + i, so successive blocks form one unbroken sine when the caller
// passes the running position. An amplitude of 0 gives silence, which the burst tests use for
// their gaps.
void fillSine (juce::AudioBuffer<float>& b, double amplitude, double frequency, double sampleRate, int startSample = 0)
{
    for (int ch = 0; ch < b.getNumChannels(); ++ch)
        for (int i = 0; i < b.getNumSamples(); ++i)
            b.setSample (ch, i, (float) (amplitude * std::sin (2.0 * pi * frequency * (startSample + i) / sampleRate)));
}

// Returns the value in the parameter's own unit, such as dB, ms or %, unlike updateValue, which
// takes the 0..1 scale.
float plainValue (MidiParam* p)
{
    return p->getValueObject()->getValue();
}

// Counts callbacks, which JUCE delivers later on the message thread. A test has to pump messages
// before it reads the count.
struct ChangeCounter : juce::ChangeListener
{
    void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
    int count = 0;
};

/** A follower prepared at a rate, with the shared play head as its play head. */
class FollowerFixture : public ::testing::Test
{
protected:
    // The play head has to be set by hand, as there is no host here to do it. It lives in the
    // shared data and not in the fixture.
    void prepare (double rate, int blockSize)
    {
        follower.setPlayHead (&follower.sharedData->playHead);
        follower.prepareToPlay (rate, blockSize);
    }

    /** Runs one block through the base class's block; returns the published envelope. */
    float run (juce::AudioBuffer<float>& block)
    {
        juce::MidiBuffer midi;
        follower.processBlock (block, midi);
        // Both output slots carry the same envelope, so the tests go on to read only the first.
        EXPECT_EQ (follower.envelopeOut[0].load(), follower.envelopeOut[1].load());
        return follower.envelopeOut[0].load();
    }

    EnvFollowerProcessor follower;
};
} // namespace

//==============================================================================
TEST_F (FollowerFixture, ConstructionSetsUpTheParameters)
{
    const char* names[] = { "Mode", "Threshold", "Attack", "Decay", "Sustain", "Release", "Attack Slope", "Release Slope" };
    ASSERT_EQ (follower.params.size(), EnvFollowerProcessor::numParameters);
    for (int i = 0; i < follower.params.size(); ++i)
        EXPECT_EQ (follower.params[i]->getName (100), names[i]) << i;

    // Copies share the generator's values; "Decay Slope" has no host parameter.
    EXPECT_EQ (follower.params[EnvFollowerProcessor::attackIndex]->getValueObject(), follower.adsr.attackParam.getValueObject());
    EXPECT_EQ (follower.params[EnvFollowerProcessor::releaseSlopeIndex]->getValueObject(),
               follower.adsr.releaseSlopeParam.getValueObject());
    // Goes through every host parameter, so the missing "Decay Slope" is shown by the value
    // objects themselves and not only by the list of names.
    for (auto* p : follower.params)
        EXPECT_NE (p->getValueObject(), follower.adsr.decaySlopeParam.getValueObject());

    auto* mode = follower.params[EnvFollowerProcessor::modeIndex];
    EXPECT_EQ (plainValue (mode), 0.0f);
    EXPECT_EQ (mode->buttonMode.load(), 1);

    auto* threshold = follower.params[EnvFollowerProcessor::thresholdIndex];
    EXPECT_EQ (threshold->getLabel(), "dB");
    EXPECT_EQ (threshold->getNormalisableRange().start, -100.0f);
    EXPECT_EQ (threshold->getNormalisableRange().end, -6.0f);
    // The skew puts -40 dB at the middle of the control: ln 0.5 / ln (60 / 94) = 1.5439, where 60
    // is the distance from -100 to -40 and 94 the whole range.
    EXPECT_NEAR (threshold->getNormalisableRange().skew, 1.5439f, 1e-4f);
    EXPECT_NEAR (plainValue (threshold), -40.0f, 1e-4f);
    EXPECT_NEAR (threshold->convertTo0to1 (-40.0f), 0.5f, 1e-6f);
    EXPECT_NEAR (threshold->getDefaultValue(), 0.5f, 1e-6f);

    auto* sustain = follower.params[EnvFollowerProcessor::sustainIndex];
    EXPECT_EQ (sustain->getLabel(), "%");
    EXPECT_EQ (sustain->getNormalisableRange().start, 0.0f);
    EXPECT_EQ (sustain->getNormalisableRange().end, 100.0f);
    EXPECT_NEAR (sustain->convertTo0to1 (25.0f), 0.25f, 1e-6f); // linear
    EXPECT_EQ (plainValue (sustain), 0.0f);
    // The parameter is in percent and the generator's level in 0..1, so 50 % arrives there as 0.5.
    EXPECT_EQ (follower.adsr.sustainLevel.load(), 0.0);

    EXPECT_TRUE (follower.adsr.triggerMode.load());
    EXPECT_EQ (plainValue (&follower.enabledParam), 0.0f);
    EXPECT_EQ (follower.getName(), "Envelope Follower");
}

TEST_F (FollowerFixture, HostChangeOfACopyReachesTheGenerator)
{
    auto* attack = follower.params[EnvFollowerProcessor::attackIndex];
    // Changes the host's copy only. The generator's time is derived from the shared value when
    // messages are handled, which is why the check pumps instead of reading straight away.
    attack->updateValue (attack->convertTo0to1 (250.0f), true);
    ASSERT_TRUE (test::pumpUntil ([&] { return std::abs (follower.adsr.attackTime.load() - 250.0) < 0.01; }));

    auto* sustain = follower.params[EnvFollowerProcessor::sustainIndex];
    sustain->updateValue (sustain->convertTo0to1 (50.0f), true);
    ASSERT_TRUE (test::pumpUntil ([&] { return std::abs (follower.adsr.sustainLevel.load() - 0.5) < 1e-6; }));
}

TEST_F (FollowerFixture, ThresholdSetUpKeepsAStoredValueUnlessAskedToReset)
{
    auto* threshold = follower.params[EnvFollowerProcessor::thresholdIndex];
    threshold->getValueObject()->storeValue (-20.0f);

    // Without a reset the range and its -40 dB centre are set up again, but the stored -20 dB
    // stays. With a reset the value goes back to the default too.
    follower.setUpThreshold (false);
    EXPECT_EQ (plainValue (threshold), -20.0f);
    EXPECT_NEAR (threshold->convertTo0to1 (-40.0f), 0.5f, 1e-6f);

    follower.setUpThreshold (true);
    EXPECT_NEAR (plainValue (threshold), -40.0f, 1e-4f);
}

TEST_F (FollowerFixture, StateRestoresEveryParameterAfterTheThresholdSetUp)
{
    // Index, stored plain value.
    const std::pair<int, float> stored[] = { { EnvFollowerProcessor::modeIndex, 1.0f },
                                             { EnvFollowerProcessor::thresholdIndex, -20.0f },
                                             { EnvFollowerProcessor::attackIndex, 300.0f },
                                             { EnvFollowerProcessor::decayIndex, 700.0f },
                                             { EnvFollowerProcessor::sustainIndex, 25.0f },
                                             { EnvFollowerProcessor::releaseIndex, 900.0f },
                                             { EnvFollowerProcessor::attackSlopeIndex, 40.0f },
                                             { EnvFollowerProcessor::releaseSlopeIndex, -60.0f } };
    for (auto [index, value] : stored)
    {
        auto* param = follower.params[index]; // null past the end
        ASSERT_NE (param, nullptr) << index;
        param->getValueObject()->storeValue (value);
    }

    juce::ValueTree scene ("scene");
    follower.saveToTree (scene);
    // The state is kept in a child node of its own, whose name has no space, unlike the
    // processor's display name.
    ASSERT_TRUE (scene.getChildWithName ("EnvelopeFollower").isValid());

    // The order an owner restores in: ranges and the -40 dB default first, then the stored values.
    EnvFollowerProcessor restored;
    restored.setUpThreshold (true);
    restored.loadFromTree (scene);

    // Loading finishes while messages are handled, so this is polled. It requires both equal
    // values and isLoading to be false, since values could match before the load is over.
    const auto allRestored = [&] {
        for (auto [index, value] : stored)
            if (plainValue (restored.params[index]) != value)
                return false;
        return ! restored.isLoading();
    };
    EXPECT_TRUE (test::pumpUntil (allRestored));
    for (auto [index, value] : stored)
    {
        EXPECT_EQ (plainValue (restored.params[index]), value) << index;
        EXPECT_EQ (restored.params[index]->getLabel(), follower.params[index]->getLabel()) << index;
    }

    auto* threshold = restored.params[EnvFollowerProcessor::thresholdIndex];
    EXPECT_EQ (threshold->getNormalisableRange().start, -100.0f);
    EXPECT_EQ (threshold->getNormalisableRange().end, -6.0f);
    // The generator's derived times and level have to follow as well, not just the parameters. The
    // numbers are exact in floating point, so they can be compared with ==.
    EXPECT_TRUE (test::pumpUntil ([&] { return restored.adsr.attackTime.load() == 300.0
                                               && restored.adsr.releaseTime.load() == 900.0
                                               && restored.adsr.sustainLevel.load() == 0.25; }));
}

//==============================================================================
// Levels: 20 log10 of the mean of the two channels' RMS; a full-scale sine is -3.0103 dB.
TEST_F (FollowerFixture, BlockLevelMatchesClosedForms)
{
    prepare (48000.0, 480);
    juce::AudioBuffer<float> stereo (2, 480); // 10 periods of 1 kHz

    fillSine (stereo, 1.0, 1000.0, 48000.0);
    EXPECT_NEAR (follower.measureBlockLevelDb (stereo), 20.0 * std::log10 (std::sqrt (0.5)), 1e-4);
    EXPECT_NEAR (follower.measureBlockLevelDb (stereo), -3.0103, 1e-4);
    EXPECT_NEAR (follower.channelRms[0].load(), std::sqrt (0.5), 1e-6);

    fillSine (stereo, 0.1, 1000.0, 48000.0);
    EXPECT_NEAR (follower.measureBlockLevelDb (stereo), -23.0103, 1e-4);

    stereo.clear();
    for (int i = 0; i < 480; ++i)
        stereo.setSample (0, i, 0.5f);
    // The channel levels are averaged before the logarithm: (0.5 + 0) / 2 = 0.25, which is -12.04
    // dB.
    EXPECT_NEAR (follower.measureBlockLevelDb (stereo), 20.0 * std::log10 (0.25), 1e-4) << "one channel at 0.5, one silent";

    stereo.clear();
    EXPECT_EQ (follower.measureBlockLevelDb (stereo), -100.0f);

    // The mean is 0.5e-7, about -146 dB, so this reaches the floor from a signal that is not zero.
    // The cleared buffer above reaches it from a logarithm of zero.
    for (int i = 0; i < 480; ++i)
        stereo.setSample (0, i, 1.0e-7f);
    EXPECT_EQ (follower.measureBlockLevelDb (stereo), -100.0f) << "never below -100 dB";

    // A mono block uses the second channel's RMS of the last stereo block.
    fillSine (stereo, 1.0, 1000.0, 48000.0);
    // Run only for its side effect: it leaves 0.707 as the second channel's RMS, which the mono
    // block below then averages with its own silence to 0.354, or -9.03 dB.
    follower.measureBlockLevelDb (stereo);
    juce::AudioBuffer<float> mono (1, 480);
    mono.clear();
    EXPECT_NEAR (follower.measureBlockLevelDb (mono), 20.0 * std::log10 (0.5 * std::sqrt (0.5)), 1e-4);

    // With no channels the first RMS is set to zero, while the second keeps its value from the
    // last stereo block.
    juce::AudioBuffer<float> none (0, 0);
    follower.measureBlockLevelDb (none);
    EXPECT_EQ (follower.channelRms[0].load(), 0.0f);
    EXPECT_NEAR (follower.channelRms[1].load(), std::sqrt (0.5), 1e-6);
}

TEST_F (FollowerFixture, PublishesTheEnvelopeAndLeavesTheAudio)
{
    prepare (48000.0, 480);
    follower.adsr.attackParam.getValueObject()->storeValue (100.0f);
    follower.adsr.sustainParam.getValueObject()->storeValue (50.0f);
    follower.adsr.releaseParam.getValueObject()->storeValue (200.0f);
    // The stored values reach the generator through messages, so all three have to arrive before
    // the first block, or the attack would start with the wrong times.
    ASSERT_TRUE (test::pumpUntil ([&] { return follower.adsr.releaseTime.load() == 200.0
                                               && follower.adsr.attackTime.load() == 100.0
                                               && follower.adsr.sustainLevel.load() == 0.5; }));

    juce::AudioBuffer<float> block (2, 480), original (2, 480);
    fillSine (block, 1.0, 1000.0, 48000.0); // -3 dB: above the -40 dB threshold
    original.makeCopyOf (block);

    // A block lasts 10 ms and the attack 100 ms, so the envelope climbs by 0.1 per block: 0.1
    // after the first and 0.5 after the fifth.
    for (int k = 1; k <= 5; ++k)
    {
        juce::AudioBuffer<float> b;
        b.makeCopyOf (block);
        EXPECT_NEAR (run (b), 0.1 * k, 1e-6) << "attack block " << k;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 480; ++i)
                ASSERT_EQ (b.getSample (ch, i), original.getSample (ch, i));
    }

    // Track mode holds the sustain once the attack is done.
    follower.adsr.triggerMode = false;
    for (int k = 0; k < 10; ++k)
    {
        juce::AudioBuffer<float> b;
        b.makeCopyOf (block);
        run (b);
    }
    // Exact equality holds because the envelope rests on the sustain level itself and is no longer
    // moving towards it.
    EXPECT_EQ (follower.envelopeOut[0].load(), 0.5f);

    // Silence releases from 51 % of the release curve.
    juce::AudioBuffer<float> silence (2, 480);
    silence.clear();
    // The full curve falls from 1 to 0 in 200 ms. Entering at 51 % means 102 ms in, and the block
    // adds 10 ms, so the result is 1 - 112 / 200 = 0.44.
    EXPECT_NEAR (run (silence), 1.0 - (102.0 + 10.0) / 200.0, 1e-5);
}

TEST_F (FollowerFixture, SilenceAtTheLowestThresholdChangesNothing)
{
    prepare (48000.0, 480);
    auto* threshold = follower.params[EnvFollowerProcessor::thresholdIndex];
    // Silence measures exactly -100 dB, the same as this threshold. A level that only equals the
    // threshold must not start the attack, or silence would open the envelope.
    threshold->getValueObject()->storeValue (-100.0f);

    juce::AudioBuffer<float> silence (2, 480);
    for (int k = 0; k < 5; ++k)
    {
        silence.clear();
        EXPECT_EQ (run (silence), 0.0f);
    }
    EXPECT_EQ (follower.adsr.stage.load(), ADSR_Generator::Idle);
}

TEST_F (FollowerFixture, ParameterChangesAnnounceOnlyOnceARateIsKnown)
{
    ChangeCounter counter;
    follower.addChangeListener (&counter);
    auto& shared = *follower.sharedData;
    // The shared data outlives this test and serves other processors, so its rate and block size
    // are saved here and put back at the end.
    const double savedRate = shared.getDeviceSampleRate();
    const int savedBlock = shared.getDeviceBlockSize();

    // A rate of zero stands for a device that is not known yet. The parameter change is then made
    // in the same way as below, so the rate is the only difference.
    shared.setDeviceRateAndBlockSize (0.0, savedBlock);
    follower.parameterValueChanged (1, 0.5f);
    // Waits a while before checking, since a change message would arrive late and an immediate
    // zero would prove nothing.
    test::pumpFor (50);
    EXPECT_EQ (counter.count, 0);

    shared.setDeviceRateAndBlockSize (48000.0, savedBlock);
    follower.parameterValueChanged (1, 0.5f);
    EXPECT_TRUE (test::pumpUntil ([&] { return counter.count == 1; }));

    shared.setDeviceRateAndBlockSize (savedRate, savedBlock);
    // The counter is a local and the follower belongs to the fixture, which lives longer, so the
    // listener has to be removed before this scope ends. The checks above are EXPECTs, so a
    // failure does not skip this.
    follower.removeChangeListener (&counter);
}

//==============================================================================
// Every rate and block size of the robustness table, bursts and silence, bad blocks in between: the
// envelope stays finite and in 0..1, the audio passes untouched, and a normal block after a bad one counts.
struct RateAndBlock
{
    double rate;
    int blockSize;
};

class FollowerRobustness : public FollowerFixture, public ::testing::WithParamInterface<RateAndBlock>
{
};

TEST_P (FollowerRobustness, EnvelopeStaysFiniteAndRecoversAfterBadBlocks)
{
    const auto [rate, blockSize] = GetParam();
    const int prepared = std::min (blockSize, 512); // blocks above 512 arrive larger than prepared
    prepare (rate, prepared);
    // Short times, so that several attacks and releases fit into the 0.2 s run and the envelope
    // can return to idle between the bad blocks.
    follower.adsr.attackParam.getValueObject()->storeValue (5.0f);
    follower.adsr.releaseParam.getValueObject()->storeValue (20.0f);
    test::pumpUntil ([&] { return follower.adsr.releaseTime.load() == 20.0; });

    juce::AudioBuffer<float> block (2, blockSize), copy (2, blockSize);
    // At least eight blocks, so large sizes get more than one or two: at 48 kHz 0.2 s is 9600
    // samples, but 4096-sample blocks run for 32768.
    const int total = std::max (blockSize * 8, (int) (rate * 0.2));
    int position = 0;

    const auto checkEnvelope = [&] {
        const float e = follower.envelopeOut[0].load();
        EXPECT_TRUE (std::isfinite (e));
        EXPECT_GE (e, 0.0f);
        EXPECT_LE (e, 1.0f);
    };

    for (; position < total; position += blockSize)
    {
        // Even stretches are loud and odd ones silent. At 48 kHz a stretch is 1440 samples, and a
        // block takes its state from its first sample.
        const bool burst = (position / (int) (rate * 0.03)) % 2 == 0; // 30 ms bursts and gaps
        fillSine (block, burst ? 0.8 : 0.0, 440.0, rate, position);
        copy.makeCopyOf (block);
        run (block);
        checkEnvelope();
        // Compares the bits, which is stricter than comparing values: even a zero that changed its
        // sign would show.
        for (int ch = 0; ch < 2; ++ch)
            ASSERT_EQ (0, std::memcmp (block.getReadPointer (ch), copy.getReadPointer (ch), sizeof (float) * (size_t) blockSize));
    }

    for (float bad : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity() })
    {
        // Settle in silence, then a bad block, then a normal loud block must start the attack.
        block.clear();
        // 50 ms of silence and two blocks more, well past the 20 ms release. At 48 kHz with 512
        // samples that is 4 + 2 = 6 blocks, or 64 ms.
        for (int k = 0; k < (int) (rate * 0.05) / blockSize + 2; ++k)
        {
            block.clear();
            run (block);
        }
        ASSERT_EQ (follower.adsr.stage.load(), ADSR_Generator::Idle);

        block.clear();
        // One bad sample in each channel, at opposite ends of the block, so that both channels'
        // levels are affected. In the infinity round the second one is negative.
        block.setSample (0, 0, bad);
        block.setSample (1, blockSize - 1, -bad);
        run (block);
        checkEnvelope();

        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::fill (block.getWritePointer (ch), 0.5f, blockSize);
        // A constant 0.5 in both channels is about -6 dB, far above the default threshold of -40
        // dB. If the bad block had left anything behind in the level, the attack would not start
        // here.
        run (block);
        checkEnvelope();
        EXPECT_NE (follower.adsr.stage.load(), ADSR_Generator::Idle);
        EXPECT_TRUE (follower.adsr.running.load());
    }
}

std::vector<RateAndBlock> robustnessTable()
{
    std::vector<RateAndBlock> cases;
    for (double rate : { 22050.0, 32000.0, 44100.0, 48000.0, 96000.0, 192000.0 })
        for (int blockSize : { 1, 7, 64, 512, 4096 })
            cases.push_back ({ rate, blockSize });
    return cases;
}

INSTANTIATE_TEST_SUITE_P (Table, FollowerRobustness, ::testing::ValuesIn (robustnessTable()),
                          [] (const ::testing::TestParamInfo<RateAndBlock>& info) {
                              // Gives names such as 48000Hz_512. GoogleTest accepts only letters,
                              // digits and underscores, and each name has to be unique, which rate
                              // and size together ensure.
                              return std::to_string ((int) info.param.rate) + "Hz_" + std::to_string (info.param.blockSize);
                          });

//==============================================================================
TEST_F (FollowerFixture, AudioPathAllocatesNothing)
{
    if (! test::AllocationCounter::isAvailable())
        GTEST_SKIP() << "allocation counting is off in sanitizer builds";

    prepare (48000.0, 512);
    juce::AudioBuffer<float> block (2, 512);
    juce::MidiBuffer midi;

    // Warm up: every stage once, so every table entry the run needs is in place.
    for (int k = 0; k < 200; ++k)
    {
        // Twenty loud blocks and twenty silent ones in turn, about 213 ms each, so the envelope
        // both opens and releases during the warm-up.
        fillSine (block, (k / 20) % 2 == 0 ? 0.9 : 0.0, 220.0, 48000.0, k * 512);
        follower.processBlock_internal (block, midi);
    }

    // Clears what the warm-up counted. The inner scope then ends before the count is read, so only
    // the blocks inside it are measured.
    test::AllocationCounter::reset();
    {
        const test::AllocationCounter::ScopedAudioThread audioThread;
        for (int k = 0; k < 1000; ++k)
        {
            // Refilled only when the signal switches between loud and silent. The follower leaves
            // the audio as it is, so the same block can be used again in between.
            if (k % 20 == 0)
                fillSine (block, (k / 20) % 2 == 0 ? 0.9 : 0.0, 220.0, 48000.0, k * 512);
            follower.processBlock_internal (block, midi);
        }
    }
    EXPECT_EQ (test::AllocationCounter::getCount(), 0);
}
} // namespace vexley
