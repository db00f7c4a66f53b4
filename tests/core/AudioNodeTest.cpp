// The output node: its parameters, the pan law, the smoothed gain ramps and its part of a state tree.

#include "core/AudioNode.h"

#include "ParamTestSupport.h"
#include "foundation/Style.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vexley
{
namespace
{
// Gains of the pan balance and volume, as decimal numbers. The law 3 - 3 / share dB, taken relative to the
// centre (-3 dB) and never above it: unity at the centre, the near channel at unity, the far channel at
// Pan 50 % (share 0.25) -9 + 3 = -6 dB.
constexpr double centreGain = 1.0;
constexpr double nearChannel = 1.0;
constexpr double farChannelAtHalf = 0.501187; // -6 dB
constexpr double plus6dB = 1.995262;

// Settled gains need a margin only for float rounding and for the six decimals of the constants
// above; the ramps below get five times as much.
constexpr double steadyTolerance = 2.0e-6;
constexpr double rampTolerance = 1.0e-5;

// The buffer's constructor leaves its samples unset, so each channel is filled here. With an input
// of 1.0, every output sample reads directly as the gain applied to it.
juce::AudioBuffer<float> ones (int channels, int samples)
{
    juce::AudioBuffer<float> buffer (channels, samples);
    for (int c = 0; c < channels; ++c)
        juce::FloatVectorOperations::fill (buffer.getWritePointer (c), 1.0f, samples);
    return buffer;
}

// Takes real units such as dB or percent and goes through the value object, unlike setValue() on
// the parameter, which takes a position from 0 to 1. The parameter must have a value object.
void storeReal (MidiParam& param, float real)
{
    param.getValueObject()->storeValue (real);
}

// Runs blocks of ones until the gains have settled on their targets.
void settle (AudioNode& node, int channels, int blockSize)
{
    // A change takes one block to ramp and holds its target from the next one on, even where the
    // block is shorter than the ramp, so three blocks leave one to spare.
    for (int i = 0; i < 3; ++i)
    {
        // process() scales the buffer in place, so each round needs fresh ones; a reused buffer
        // would pile gain upon gain.
        auto buffer = ones (channels, blockSize);
        node.process (buffer);
    }
}

// Every sample of the channel equals expected(i) within tolerance; reports the first that does not.
template <typename Expected>
void expectChannel (const juce::AudioBuffer<float>& buffer, int channel, Expected expected, double tolerance)
{
    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        const double want = expected (i);
        const double got = buffer.getSample (channel, i);
        if (std::abs (got - want) > tolerance)
        {
            // The failure is not fatal, so the test goes on to its other channels, while the
            // return keeps one wrong gain from filling the log with a line for each sample.
            ADD_FAILURE() << "channel " << channel << " sample " << i << ": " << got << " instead of " << want;
            return;
        }
    }
}

void expectConstant (const juce::AudioBuffer<float>& buffer, int channel, double gain)
{
    expectChannel (
        buffer, channel, [gain] (int) { return gain; }, steadyTolerance);
}
} // namespace

//==============================================================================
TEST (AudioNodeParameters, AreBuiltWithTheirRangesUnitsAndLooks)
{
    AudioNode node;
    auto& style = StyleSheet::getDefault();

    auto* volume = node.volumeParam->getValueObject();
    ASSERT_NE (volume, nullptr);
    EXPECT_EQ (node.volumeParam->MidiLearner::getId().toString(), "Volume");
    EXPECT_FLOAT_EQ (volume->getMaxRange().start, -80.0f);
    EXPECT_FLOAT_EQ (volume->getMaxRange().end, 6.0f);
    // With this skew a level sits at the fourth power of its share of the range: -20 dB is 60/86
    // of the way up and lands at about 0.237, which leaves most of the travel to the loud end.
    EXPECT_FLOAT_EQ (volume->getMaxRange().skew, 4.0f);
    EXPECT_FLOAT_EQ (volume->getCurrentRange().start, -80.0f);
    EXPECT_FLOAT_EQ (volume->getCurrentRange().end, 6.0f);
    EXPECT_EQ (volume->getUnits(), "dB");
    EXPECT_EQ (volume->getValue(), 0.0f);

    auto* pan = node.panParam->getValueObject();
    ASSERT_NE (pan, nullptr);
    EXPECT_EQ (node.panParam->MidiLearner::getId().toString(), "Pan");
    EXPECT_FLOAT_EQ (pan->getMaxRange().start, -100.0f);
    EXPECT_FLOAT_EQ (pan->getMaxRange().end, 100.0f);
    EXPECT_FLOAT_EQ (pan->getMaxRange().skew, 1.0f);
    EXPECT_EQ (pan->getUnits(), "%");
    EXPECT_EQ (pan->getValue(), 0.0f);
    // Without skew the centre is the midpoint of the range: (0 + 100) / 200 = 0.5.
    EXPECT_FLOAT_EQ (node.panParam->getDefaultValue(), 0.5f);
    EXPECT_FLOAT_EQ (node.panParam->getValue(), 0.5f);

    auto* solo = node.soloParam->getValueObject();
    ASSERT_NE (solo, nullptr);
    // The learner name is the short "S", but the state tree stores this parameter under "Solo", as
    // the scene tests check; the two must not be mixed up.
    EXPECT_EQ (node.soloParam->getLearnerName(), "S");
    EXPECT_EQ (node.soloParam->buttonMode.load(), 1);
    EXPECT_EQ (solo->colour, style.findColour (StyleSheet::lightBlueColourId));
    EXPECT_EQ (solo->getValue(), 0.0f);
    EXPECT_EQ (node.soloParam->getDefaultValue(), 0.0f);

    auto* mute = node.muteParam->getValueObject();
    ASSERT_NE (mute, nullptr);
    EXPECT_EQ (node.muteParam->MidiLearner::getId().toString(), "Mute");
    EXPECT_EQ (node.muteParam->buttonMode.load(), 1);
    EXPECT_EQ (mute->colour, style.findColour (StyleSheet::yellowColourId));
    // Checked first because two empty paths could also compare equal, and the next line would then
    // prove nothing.
    EXPECT_FALSE (mute->icon.isEmpty());
    EXPECT_TRUE (mute->icon == style.prohibitedRedIcon.getPath());
    EXPECT_EQ (mute->getValue(), 0.0f);
    EXPECT_EQ (node.muteParam->getDefaultValue(), 0.0f);

    // Building a node does not register its parameters.
    for (auto* param : { node.volumeParam.get(), node.panParam.get(), node.muteParam.get(), node.soloParam.get() })
        EXPECT_FALSE (param->isRegistered());
}

TEST (AudioNodeParameters, VolumeDefaultIsZeroDecibels)
{
    AudioNode node;
    auto& volume = *node.volumeParam;

    // 0 dB sits at (80/86)^4 of the skewed -80..+6 dB range.
    EXPECT_NEAR (volume.getDefaultValue(), std::pow (80.0 / 86.0, 4.0), 1.0e-6);
    // The literal pins the result apart from the formula above, and the next line maps it back
    // through the range to 0 dB.
    EXPECT_NEAR (volume.getDefaultValue(), 0.748801, 1.0e-6);
    EXPECT_NEAR (volume.convertFrom0to1 (volume.getDefaultValue()), 0.0, 1.0e-4);

    // A host's reset to the default leaves the level where it was.
    storeReal (volume, -20.0f);
    // setValue() takes the 0 to 1 position, so this sends about 0.7488 and not a level in dB.
    volume.setValue (volume.getDefaultValue());
    EXPECT_NEAR (volume.getValueObject()->getValue(), 0.0, 1.0e-4);
}

TEST (AudioNodeParameters, NodesAreNumberedInOrderOfConstruction)
{
    AudioNode first;
    AudioNode second;
    AudioNode third;

    // Only the differences are exact: nodes built by earlier tests in the same process may have
    // moved the count on, so the first number need not be 0.
    EXPECT_GE (first.number, 0);
    EXPECT_EQ (second.number, first.number + 1);
    EXPECT_EQ (third.number, first.number + 2);
}

TEST (AudioNodeScene, SavesAndRestoresTheFourParametersInOrder)
{
    // A ValueTree is a handle to shared data, so the children that saveScene() adds show up in
    // this variable and outlive the node in the inner scope.
    juce::ValueTree state ("state");

    {
        AudioNode node;
        storeReal (*node.volumeParam, -12.0f);
        storeReal (*node.panParam, 40.0f);
        storeReal (*node.muteParam, 1.0f);
        storeReal (*node.soloParam, 1.0f);
        node.saveScene (state);
    }

    ASSERT_EQ (state.getNumChildren(), 4);
    EXPECT_EQ (state.getChild (0).getType().toString(), "Volume");
    EXPECT_EQ (state.getChild (1).getType().toString(), "Pan");
    EXPECT_EQ (state.getChild (2).getType().toString(), "Mute");
    EXPECT_EQ (state.getChild (3).getType().toString(), "Solo");

    // A new node starts at its defaults, so the values checked below can have come only from the
    // tree.
    AudioNode restored;
    restored.loadScene (state);
    EXPECT_FLOAT_EQ (restored.volumeParam->getValueObject()->getValue(), -12.0f);
    EXPECT_FLOAT_EQ (restored.panParam->getValueObject()->getValue(), 40.0f);
    EXPECT_FLOAT_EQ (restored.muteParam->getValueObject()->getValue(), 1.0f);
    EXPECT_FLOAT_EQ (restored.soloParam->getValueObject()->getValue(), 1.0f);
}

TEST (AudioNodeScene, MissingNodesResetToTheDefaults)
{
    AudioNode node;
    storeReal (*node.volumeParam, -30.0f);
    storeReal (*node.panParam, -60.0f);
    storeReal (*node.muteParam, 1.0f);

    juce::ValueTree state ("state");
    node.loadScene (state);

    // The margin leaves room for rounding between the 0 to 1 default and the real value; the mute
    // has to come back as exactly 0.
    EXPECT_NEAR (node.volumeParam->getValueObject()->getValue(), 0.0, 1.0e-4);
    EXPECT_NEAR (node.panParam->getValueObject()->getValue(), 0.0, 1.0e-4);
    EXPECT_EQ (node.muteParam->getValueObject()->getValue(), 0.0f);
    // Loading also writes: the tree came in empty, and loadScene() has added the child it did not
    // find.
    EXPECT_TRUE (state.getChildWithName ("Solo").isValid());
}

//==============================================================================
TEST (AudioNodeProcess, RampLengthIsTenMillisecondsOfTheWholeRate)
{
    // The length is cut down, not rounded: 22050 Hz gives 220.5 and so 220 samples. A rate that is
    // zero, negative or not a number gives 0; converting NaN to an integer is undefined in C++, so
    // it cannot simply be passed through.
    const struct
    {
        double rate;
        int samples;
    } cases[] = { { 44100.0, 441 }, { 48000.0, 480 }, { 96000.0, 960 }, { 22050.0, 220 }, { 44100.9, 441 }, { 0.0, 0 }, { -48000.0, 0 }, { std::nan (""), 0 } };

    for (const auto& c : cases)
        EXPECT_EQ (AudioNode::rampLengthFor (c.rate), c.samples) << c.rate;
}

TEST (AudioNodeProcess, SteadyGainsFollowThePanLawAndVolume)
{
    // Negative pan keeps the left channel at unity and lowers the right. At either end the far
    // share is 0, where the law falls to minus infinity dB, hence an exact 0. The bottom of the
    // volume range is not silence: -80 dB is still a gain of 0.0001.
    const struct
    {
        float pan, volumeDb;
        double left, right;
    } cases[] = {
        { 0.0f, 0.0f, centreGain, centreGain },
        { -50.0f, 0.0f, nearChannel, farChannelAtHalf },
        { 50.0f, 0.0f, farChannelAtHalf, nearChannel },
        { 100.0f, 0.0f, 0.0, nearChannel },
        { -100.0f, 0.0f, nearChannel, 0.0 },
        { 0.0f, 6.0f, plus6dB * centreGain, plus6dB * centreGain },
        { 0.0f, -20.0f, 0.1 * centreGain, 0.1 * centreGain },
        { 0.0f, -80.0f, 1.0e-4 * centreGain, 1.0e-4 * centreGain },
    };

    for (const auto& c : cases)
    {
        // The helpers report a failure from their own lines, so the trace is what tells which row
        // of the table it belongs to.
        SCOPED_TRACE (testing::Message() << "pan " << c.pan << ", volume " << c.volumeDb << " dB");
        AudioNode node;
        // The parameters change after prepare() here, so the gains may have to ramp and are
        // settled before the measured block.
        node.prepare (44100.0);
        storeReal (*node.panParam, c.pan);
        storeReal (*node.volumeParam, c.volumeDb);

        settle (node, 2, 512);
        auto buffer = ones (2, 512);
        node.process (buffer);

        expectConstant (buffer, 0, c.left);
        expectConstant (buffer, 1, c.right);
    }
}

TEST (AudioNodeProcess, TheFirstBlockAfterPrepareStartsOnItsGains)
{
    // No fade from silence: a render's first samples and a plug-in inserted during playback keep their level.
    for (float pan : { 0.0f, -50.0f })
    {
        AudioNode node;
        // Stored before prepare(), and no settling follows: at pan -50 the right channel must read
        // 0.501187 from its very first sample.
        storeReal (*node.panParam, pan);
        node.prepare (44100.0);

        auto first = ones (2, 512);
        node.process (first);
        expectConstant (first, 0, pan == 0.0f ? centreGain : nearChannel);
        expectConstant (first, 1, pan == 0.0f ? centreGain : farChannelAtHalf);
    }
}

TEST (AudioNodeProcess, MuteFallsAndRisesAcrossOneBlockAt44100)
{
    // The 441-sample ramp is shorter than the block and is stretched over all 512 samples, which
    // is why the slopes below divide by 512. A block shorter than the ramp length keeps the full
    // length instead, as the 48 kHz test shows.
    AudioNode node;
    node.prepare (44100.0);
    settle (node, 2, 512);

    storeReal (*node.muteParam, 1.0f);
    auto falling = ones (2, 512);
    node.process (falling);

    for (int c = 0; c < 2; ++c)
    {
        expectChannel (
            falling, c, [] (int i) { return centreGain * (1.0 - i / 512.0); }, rampTolerance);
        // Sample 0 still has the old gain and the last sample is one step short of the target, at
        // 1/512 or about 0.002; zero is reached with the next block.
        EXPECT_NEAR (falling.getSample (c, 511), centreGain / 512.0, rampTolerance);
    }

    auto silent = ones (2, 512);
    node.process (silent);
    expectConstant (silent, 0, 0.0);
    expectConstant (silent, 1, 0.0);

    storeReal (*node.muteParam, 0.0f);
    auto rising = ones (2, 512);
    // The rise mirrors the fall: it starts at exactly 0 and passes 0.5 at sample 256.
    node.process (rising);

    for (int c = 0; c < 2; ++c)
        expectChannel (
            rising, c, [] (int i) { return centreGain * i / 512.0; }, rampTolerance);
}

TEST (AudioNodeProcess, VolumeChangeAt48kHzIn256SampleBlocksRampsThenJumps)
{
    AudioNode node;
    node.prepare (48000.0);
    settle (node, 2, 256);

    // 0 dB to -20 dB: the 480-sample ramp moves (g1 - g0) / 480 per sample and is cut off after 256.
    const double g0 = centreGain;
    const double g1 = 0.1 * centreGain;
    // The step is -0.9 / 480 = -0.001875 per sample, so the block ends at 1 - 256 * 0.001875 =
    // 0.52, a little over half of the way to 0.1.
    storeReal (*node.volumeParam, -20.0f);

    auto ramping = ones (2, 256);
    node.process (ramping);

    for (int c = 0; c < 2; ++c)
    {
        expectChannel (
            ramping, c, [=] (int i) { return g0 + (g1 - g0) * i / 480.0; }, rampTolerance);
        // The stored gain is the one after the last step, 0.52, while the last sample of the
        // block, number 255, was scaled by 0.521875.
        EXPECT_NEAR (node.getCurrentGain (c), g0 + (g1 - g0) * 256.0 / 480.0, rampTolerance);
    }

    // The rest of the ramp is dropped: the gain goes from 0.52 to 0.1 at the block's first sample
    // and stays there.
    auto next = ones (2, 256);
    node.process (next);
    expectConstant (next, 0, g1);
    expectConstant (next, 1, g1);
}

TEST (AudioNodeProcess, MonoBlockGetsTheLeftGainAndExtraChannelsPassUnchanged)
{
    AudioNode node;
    node.prepare (44100.0);
    settle (node, 1, 512);

    auto mono = ones (1, 512);
    node.process (mono);
    expectConstant (mono, 0, centreGain);

    // A mono block is not a sum of both sides. It follows the left gain alone, so hard right
    // silences it.
    storeReal (*node.panParam, 100.0f);
    settle (node, 1, 512);
    auto hardRight = ones (1, 512);
    node.process (hardRight);
    expectConstant (hardRight, 0, 0.0);

    // No settling is needed after the change of channel count: the left gain is already 0, and the
    // right one is 1 at the centre and at hard right alike.
    auto fourChannels = ones (4, 512);
    node.process (fourChannels);
    expectConstant (fourChannels, 0, 0.0);
    expectConstant (fourChannels, 1, nearChannel);
    expectConstant (fourChannels, 2, 1.0);
    expectConstant (fourChannels, 3, 1.0);
}

TEST (AudioNodeProcess, SoloLeavesTheOutputAlone)
{
    AudioNode plain, soloed;
    plain.prepare (44100.0);
    soloed.prepare (44100.0);
    storeReal (*soloed.soloParam, 1.0f);

    // The fixed seed gives the same samples on every run, so a failure can be repeated.
    juce::Random random (7);

    for (int block = 0; block < 4; ++block)
    {
        juce::AudioBuffer<float> a (2, 300);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < a.getNumSamples(); ++i)
                a.setSample (c, i, random.nextFloat() * 2.0f - 1.0f);

        // Copied before either node runs, since process() overwrites its buffer. Both nodes do the
        // same arithmetic on the same input, so the samples are compared exactly, without a
        // tolerance.
        juce::AudioBuffer<float> b (a);
        plain.process (a);
        soloed.process (b);

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < a.getNumSamples(); ++i)
                ASSERT_EQ (a.getSample (c, i), b.getSample (c, i)) << "block " << block;
    }
}

TEST (AudioNodeProcess, UnusableSampleRateLeavesTheBlockUntouched)
{
    // For these rates rampLengthFor() gives 0, a length by which no step per sample can be
    // divided.
    for (const double rate : { 0.0, -44100.0, std::nan ("") })
    {
        AudioNode node;
        node.prepare (rate);

        // The second block would show a gain that the first had left in a bad state.
        for (int block = 0; block < 2; ++block)
        {
            auto buffer = ones (2, 512);
            node.process (buffer);
            expectConstant (buffer, 0, 1.0);
            expectConstant (buffer, 1, 1.0);
        }
    }
}

TEST (AudioNodeProcess, ParametersWithoutValueObjectsCountAsCentreZeroDecibelsUnmuted)
{
    AudioNode node;
    node.prepare (44100.0);
    // The value objects are taken away after prepare(), so process() itself has to cope with their
    // absence and use a default for each.
    node.volumeParam->setParam (nullptr);
    node.panParam->setParam (nullptr);
    node.muteParam->setParam (nullptr);

    settle (node, 2, 512);
    auto buffer = ones (2, 512);
    node.process (buffer);
    expectConstant (buffer, 0, centreGain);
    expectConstant (buffer, 1, centreGain);
}

TEST (AudioNodeProcess, AllocatesNothing)
{
    if (! test::ThreadAllocationCounter::available())
        GTEST_SKIP() << "allocation counting is not available in sanitizer builds";

    AudioNode node;
    node.prepare (48000.0);
    // Allocated once outside the counted stretch and used again for each block. Its samples shrink
    // as gains multiply, which does not matter because only allocations are checked.
    auto buffer = ones (2, 256);

    long allocations = 0;

    for (int block = 0; block < 8; ++block)
    {
        // The blocks before this one run at steady gains, this one ramps to silence, and the pan
        // then changes while the node is muted, so different paths are counted.
        if (block == 3)
            storeReal (*node.muteParam, 1.0f);
        if (block == 5)
            storeReal (*node.panParam, -30.0f);

        // Only process() lies between begin() and end(); what storing a parameter may allocate is
        // left out of the count.
        test::ThreadAllocationCounter::begin();
        node.process (buffer);
        allocations += test::ThreadAllocationCounter::end();
    }

    EXPECT_EQ (allocations, 0);
}
} // namespace vexley
