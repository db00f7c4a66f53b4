/*
 * Drives the whole product, built through its rig, and compares what comes out with closed forms,
 * with a second instance or with the values read back. A test typically sets parameters, prepares
 * the rig, runs blocks in place through it, and then reads the output buffer or the values the
 * audio code publishes: the follower's envelope, the filter's frequency input and its last cutoff.
 * Changes that travel by notification are waited for by pumping messages before they are checked.
 * The helpers take a running stream position, so a tone stays continuous from block to block.
 */
#include "ProductRig.h"
#include "RobustnessCases.h"
#include "dsp/ModFilter.h"
#include "dsp/PluginFactory.h"
#include "foundation/Shared.h"

#include "support/AllocationCounter.h"
#include "support/TestHost.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

using namespace vexley;
using P = VexleyProcessor;
using test::ProductRig;

namespace
{

// The phase comes from start + i, so a caller that advances start by the block length gets one
// unbroken tone. With start left at 0 each block would restart the sine, and the jump would reach
// the filter as a click. All channels get the same sample.
void fillSine (juce::AudioBuffer<float>& block, double hz, double rate, long long start, float amplitude)
{
    for (int i = 0; i < block.getNumSamples(); ++i)
    {
        const auto v = (float) (amplitude * std::sin (juce::MathConstants<double>::twoPi * hz * (double) (start + i) / rate));
        for (int c = 0; c < block.getNumChannels(); ++c)
            block.setSample (c, i, v);
    }
}

// nextFloat gives 0 up to but not including 1, so samples lie from -amplitude up to just under
// +amplitude. The generator runs on from channel to channel and block to block, which makes the
// channels differ while a fixed seed still repeats the whole signal.
void fillNoise (juce::AudioBuffer<float>& block, juce::Random& random, float amplitude)
{
    for (int c = 0; c < block.getNumChannels(); ++c)
        for (int i = 0; i < block.getNumSamples(); ++i)
            block.setSample (c, i, amplitude * (random.nextFloat() * 2.0f - 1.0f));
}

// Averages the magnitudes of the follower's two outputs, so a level of 0.5 reads as 0.5 only when
// both channels carry it; with one channel at 0 it would read 0.25. It gives the state after the
// latest block, not a history.
float envelopeOf (VexleyProcessor& p)
{
    return (std::abs (p.envFollower.envelopeOut[0].load()) + std::abs (p.envFollower.envelopeOut[1].load())) * 0.5f;
}

float melHz (double normalised)
{
    return AudioSpectrumMel.convertFrom0to1 ((float) juce::jlimit (0.0, 1.0, normalised));
}
} // namespace

//==============================================================================
TEST (VexleyFactory, MakesATopLevelVexleyWithTheTableOfTwentyHostParameters)
{
    ProductRig rig;
    ASSERT_NE (rig.processor, nullptr);
    auto& p = rig.p();

    EXPECT_EQ (p.getName(), "Vexley");
    EXPECT_TRUE (p.isTopLevel.load());
    EXPECT_EQ (p.wrapperType, juce::AudioProcessor::wrapperType_AAX);
    EXPECT_FALSE (p.envFollower.isTopLevel.load());
    EXPECT_FALSE (p.autoFilter.isTopLevel.load());

    // The wrapper type is the factory's only while it builds.
    juce::AudioProcessorGraph madeLater;
    EXPECT_EQ (madeLater.wrapperType, juce::AudioProcessor::wrapperType_Undefined);

    // The unique id is pinned as well as the name, since hosts use it to find the plug-in again in
    // a saved session.
    juce::PluginDescription description;
    p.fillInPluginDescription (description);
    EXPECT_EQ (description.uniqueId, 20);

    EXPECT_EQ (p.getBusesLayout().getMainInputChannelSet(), juce::AudioChannelSet::stereo());
    EXPECT_EQ (p.getBusesLayout().getMainOutputChannelSet(), juce::AudioChannelSet::stereo());

    struct Row
    {
        const char* id;
        const char* shown;
    };
    // The row number is the host index, so reordering rows here means reordering what the host
    // automates. Id and displayed name are separate: id "Base" is displayed as "Freq", while id
    // "Freq" is displayed as "LFO Freq". State nodes go by the id.
    const Row table[] = {
        { "Mix", "Mix" },
        { "Mode", "Track Mode" },
        { "Threshold", "Threshold" },
        { "Attack", "Attack" },
        { "Decay", "Decay" },
        { "Sustain", "Sustain" },
        { "Release", "Release" },
        { "AttackSlope", "Attack Slope" },
        { "ReleaseSlope", "Release Slope" },
        { "MixMod", "Mix Mod" },
        { "FreqMod", "Freq Mod" },
        { "ResMod", "Res Mod" },
        { "LFOFMod", "LFO F Mod" },
        { "LFOAmpMod", "LFO Amp Mod" },
        { "Base", "Freq" },
        { "Res", "Res" },
        { "Freq", "LFO Freq" },
        { "Amp", "LFO %" },
        { "Skew", "Warp" },
        { "Phase", "Phase" },
    };

    const auto& hostParameters = p.getParameters();
    // The sizes are asserted, not just expected, because the loop below indexes both lists and the
    // table up to 19.
    ASSERT_EQ (hostParameters.size(), 20);
    ASSERT_EQ (p.params.size(), 20);

    for (int i = 0; i < 20; ++i)
    {
        auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (hostParameters[i]);
        ASSERT_NE (withId, nullptr);
        // Compares pointers: the host's list and the processor's own list must hold the same
        // objects in the same order, or the index constants would address a different parameter
        // from the one the host moves.
        EXPECT_EQ (hostParameters[i], p.params[i]) << "host index " << i;
        EXPECT_EQ (hostParameters[i]->getParameterIndex(), i);
        EXPECT_EQ (withId->getParameterID(), table[i].id) << "host index " << i;
        EXPECT_EQ (p.params[i]->getId().toString(), table[i].id) << "state node of index " << i;
        EXPECT_EQ (hostParameters[i]->getName (100), table[i].shown) << "host index " << i;
    }

    // A new instance passes the dry signal; its members run.
    EXPECT_EQ (p.enabledParam.getValueObject()->getValue(), 0.0f);
    EXPECT_EQ (p.envFollower.enabledParam.getValueObject()->getValue(), 1.0f);
    EXPECT_EQ (p.autoFilter.enabledParam.getValueObject()->getValue(), 1.0f);
    EXPECT_EQ (rig.plain (P::mixIndex), 100.0f);

    // Start values in percent, in the order Mix Mod, Freq Mod, Res Mod, LFO F Mod, LFO Amp Mod.
    // They are separate from the default checked below, which is the normalised 0.5 for all five,
    // even for the two that start at 50 %.
    const float depthValues[] = { 50.0f, 50.0f, 0.0f, 0.0f, 0.0f };
    for (int i = 0; i < 5; ++i)
    {
        auto& depth = rig.param (P::mixModIndex + i);
        EXPECT_EQ (depth.getNormalisableRange().start, -100.0f);
        EXPECT_EQ (depth.getNormalisableRange().end, 100.0f);
        EXPECT_EQ (depth.getLabel(), "%");
        EXPECT_NEAR (rig.plain (P::mixModIndex + i), depthValues[i], 1e-4f);
        EXPECT_EQ (depth.getDefaultValue(), 0.5f);
    }

    EXPECT_TRUE (rig.param (P::modeIndex).alternateColour);
    EXPECT_EQ (rig.param (P::modeIndex).getValueObject()->colour, juce::Colours::green);
}

TEST (VexleyProcessor, ProxiesAndMembersShareOneValue)
{
    ProductRig rig;
    auto& p = rig.p();
    auto& af = p.autoFilter;

    // Pairs a host index with a member's parameter. Mix appears three times because the product's
    // own mix and the auto filter's, the latter reached both by index and by name, all sit on one
    // value.
    std::vector<std::pair<int, MidiParam*>> proxies { { P::mixIndex, af.params[AutoFilterProcessor::mixIndex] },
                                                      { P::mixIndex, &p.mixParam },
                                                      { P::mixIndex, &af.mixParam } };
    // Both loops rely on the product listing its members' parameters in the members' own order,
    // without gaps, from modeIndex and from baseIndex. A parameter inserted in only one of the
    // lists shifts the pairs, and the identity check below fails.
    for (int i = 0; i < EnvFollowerProcessor::numParameters; ++i)
        proxies.push_back ({ P::modeIndex + i, p.envFollower.params[i] });
    for (int i = 0; i < 6; ++i)
        proxies.push_back ({ P::baseIndex + i, af.params[AutoFilterProcessor::freqIndex + i] });

    for (auto [index, member] : proxies)
    {
        auto& proxy = rig.param (index);
        ASSERT_EQ (proxy.getValueObject(), member->getValueObject()) << "index " << index;

        // Writes go both ways with different numbers: 0.25 through the proxy is read at the
        // member, then 0.75 through the member is read at the proxy. A one-way link would leave
        // 0.25 behind at the second check.
        proxy.updateValue (0.25f, true);
        EXPECT_NEAR (member->convertTo0to1 (member->getValueObject()->getValue()), 0.25f, 1e-3f) << "index " << index;
        member->updateValue (0.75f, true);
        EXPECT_NEAR (rig.normalised (index), 0.75f, 1e-3f) << "index " << index;
    }
}

TEST (VexleyProcessor, TheModeNamesItselfSwitchesTheFollowerAndEnablesDecayAndSustain)
{
    ProductRig rig;
    auto& p = rig.p();

    // Checks the four visible effects of the mode together: the displayed name, the follower's
    // flag, and the enabled state of Decay and Sustain, which are on in trigger mode alone.
    auto expectMode = [&] (bool trigger) {
        EXPECT_EQ (rig.param (P::modeIndex).getName (100), trigger ? "Trigger Mode" : "Track Mode");
        EXPECT_EQ (p.envFollower.adsr.triggerMode.load(), trigger);
        EXPECT_EQ (rig.param (P::decayIndex).isEnabled(), trigger);
        EXPECT_EQ (rig.param (P::sustainIndex).isEnabled(), trigger);
    };

    expectMode (false);

    struct Case
    {
        float value;
        bool trigger;
    };
    // Going back to 1 after 0 shows that the switch works repeatedly and in both directions, not
    // just away from the state of a new instance.
    for (auto c : { Case { 1.0f, true }, Case { 0.0f, false }, Case { 1.0f, true } })
    {
        rig.setNormalised (P::modeIndex, c.value);
        // Only the follower's flag is waited for. The name and the two enables are checked right
        // after it, so they have to change no later than the flag does.
        EXPECT_TRUE (test::pumpUntil ([&] { return p.envFollower.adsr.triggerMode.load() == c.trigger; }));
        expectMode (c.trigger);
    }
}

TEST (VexleyProcessor, APlayHeadGivenOnceReachesAllFiveProcessors)
{
    ProductRig rig;
    auto& p = rig.p();
    auto& af = p.autoFilter;
    // Prepared directly, not through the rig's prepare, because the first block has to run before
    // any play head is given.
    p.prepareToPlay (48000.0, 256);
    ASSERT_TRUE (rig.waitIdle());
    rig.enable();

    // Without a play head the road clears the block.
    juce::AudioBuffer<float> block (2, 256);
    fillSine (block, 440.0, 48000.0, 0, 0.5f);
    rig.run (block);
    EXPECT_EQ (block.getMagnitude (0, 256), 0.0f);

    // One call on the product has to reach the nested processors too, down to the LFO and the
    // spectrum inside the auto filter.
    p.setPlayHead (&rig.head);
    for (juce::AudioProcessor* each : std::initializer_list<juce::AudioProcessor*> { &p, &p.envFollower, &af, &af.lfo, &af.spectrum })
        EXPECT_EQ (each->getPlayHead(), &rig.head) << each->getName();

    test::TestPlayHead other;
    // A null play head does not travel down: the spectrum still holds the earlier one. A later
    // non-null one replaces it everywhere.
    p.setPlayHead (nullptr);
    EXPECT_EQ (af.spectrum.getPlayHead(), &rig.head);
    p.setPlayHead (&other);
    for (juce::AudioProcessor* each : std::initializer_list<juce::AudioProcessor*> { &p, &p.envFollower, &af, &af.lfo, &af.spectrum })
        EXPECT_EQ (each->getPlayHead(), &other) << each->getName();

    // The block is filled again because the run without a play head overwrote it with zeros.
    fillSine (block, 440.0, 48000.0, 0, 0.5f);
    rig.run (block);
    EXPECT_GT (block.getMagnitude (0, 256), 0.0f);
}

TEST (VexleyProcessor, ANewInstancePassesTheDryInputUntilEnabled)
{
    ProductRig rig;
    rig.prepare (48000.0, 512);
    // With no modulation the cutoff stays at 200 Hz, so a 12 kHz tone tells the two paths apart:
    // the dry path keeps it whole, the filter all but removes it.
    rig.setPlain (P::freqModIndex, 0.0f);
    rig.setPlain (P::mixModIndex, 0.0f);
    rig.setPlain (P::baseIndex, 200.0f);
    ASSERT_TRUE (rig.waitHeard());

    juce::AudioBuffer<float> block (2, 512);
    long long t = 0;
    for (int b = 0; b < 20; ++b, t += 512)
    {
        fillSine (block, 12000.0, 48000.0, t, 0.5f);
        // Copied before the run, which writes its output over the input.
        juce::AudioBuffer<float> input (block);
        rig.run (block);
        if (b < 4)
            continue; // the output node fades in over its first blocks

        // The dry tone at unity (the output node's centre), not the filtered one.
        const float gain = block.getSample (0, 1) / input.getSample (0, 1);
        // The gain is taken at sample 1 because 12 kHz at 48 kHz moves a quarter period per
        // sample: 0, 0.5, 0, -0.5. Each block starts at a multiple of 512, so sample 0 is
        // practically zero and useless as a divisor, while sample 1 is a peak.
        EXPECT_NEAR (gain, 1.0f, 1e-6f);
        for (int i = 0; i < 512; ++i)
            ASSERT_NEAR (block.getSample (0, i), gain * input.getSample (0, i), 1e-6f) << "block " << b << " sample " << i;
    }

    rig.enable();
    // Twenty blocks last about 213 ms, time for the switch to settle, and only the last one is
    // measured. The limit is 0.5 / sqrt (2) x 0.01, about 0.0035 RMS. The stream position t runs
    // on, so the tone has no break when the filter comes in.
    for (int b = 0; b < 20; ++b, t += 512)
    {
        fillSine (block, 12000.0, 48000.0, t, 0.5f);
        rig.run (block);
    }
    // A 12 kHz tone through a 200 Hz low pass: well below a hundredth of its level.
    EXPECT_LT (block.getRMSLevel (0, 0, 512), 0.5f / std::sqrt (2.0f) * 0.01f);
}

//==============================================================================
TEST (VexleyProcessor, TheCutoffInputIsTwiceFreqModTimesTheEnvelopeAndExactlyZeroBelowTheFloor)
{
    ProductRig rig;
    rig.setPlain (P::sustainIndex, 50.0f); // track mode holds the sustain level while the input is loud
    rig.prepare (48000.0, 512);
    auto& p = rig.p();

    // expectZero is written by hand for each row and then checked against the formula, so a row
    // that falls on the wrong side of the floor stops the test instead of weakening it.
    struct Case
    {
        float freqModPercent;
        bool loud;
        bool expectZero;
    };
    const Case cases[] = {
        { 50.0f, true, false }, // the closed form: 2 x 0.5 x 0.5 = 0.5
        { -50.0f, true, false },
        { 100.0f, true, false },
        { -100.0f, true, false },
        { 0.003f, true, false }, // 1.5e-5: just above the floor
        { 0.0f, true, true },
        { 0.001f, true, true }, // 5e-6: below the floor
        { -0.001f, true, true },
        { 100.0f, false, true }, // silence: no envelope
    };

    juce::AudioBuffer<float> block (2, 512);
    long long t = 0;
    for (const auto& c : cases)
    {
        // Twenty blocks of 512 samples are about 213 ms. The stream position carries over from
        // case to case, so the tone runs on and only the depth or the loudness changes.
        rig.setPlain (P::freqModIndex, c.freqModPercent);

        // Long enough for the attack, or the 50 ms release, to settle.
        for (int b = 0; b < 20; ++b, t += 512)
        {
            fillSine (block, 300.0, 48000.0, t, c.loud ? 0.5f : 0.0f);
            rig.run (block);
        }

        const float env = envelopeOf (p);
        if (c.loud)
            EXPECT_NEAR (env, 0.5f, 1e-6f) << "the sustain level";
        else
            EXPECT_EQ (env, 0.0f);

        // The depth is read back from the parameter instead of taken from the table, so rounding
        // in the parameter's range enters both sides alike.
        const float fm = rig.plain (P::freqModIndex) / 100.0f * env;
        // The floor applies to the product before it is doubled. 0.003 % x 0.5 is 1.5e-5, above
        // 1e-5, and gives 3e-5; 0.001 % x 0.5 is 5e-6 and gives exactly 0.
        const float expected = std::abs ((double) fm) < 1.0e-5 ? 0.0f : 2.0f * fm;
        ASSERT_EQ (expected == 0.0f, c.expectZero) << "case " << c.freqModPercent;

        const float input = p.autoFilter.freqModInput.load();
        if (c.expectZero)
            EXPECT_EQ (input, 0.0f) << "Freq Mod " << c.freqModPercent << " %";
        else
            EXPECT_FLOAT_EQ (input, expected) << "Freq Mod " << c.freqModPercent << " %";
    }

    // The same rule called directly: 0.5 x 0.5 doubled is 0.5, while -1e-3 x 9.9e-3 is -9.9e-6,
    // whose magnitude lies just under the floor. The sign must not matter to the comparison.
    EXPECT_EQ (P::freqModFor (0.5f, 0.5f), 0.5f);
    EXPECT_EQ (P::freqModFor (-1.0e-3f, 9.9e-3f), 0.0f);
}

TEST (VexleyProcessor, WithEveryDepthAtZeroTheMembersKeepTheirValuesAndTheCutoffInputIsZero)
{
    ProductRig rig;
    rig.setPlain (P::sustainIndex, 100.0f);
    rig.prepare (48000.0, 256);
    // All five have to be cleared by hand, since a new instance starts with Mix Mod and Freq Mod
    // at 50 %. The loop needs the five depth indices to be consecutive.
    for (int i = 0; i < 5; ++i)
        rig.setPlain (P::mixModIndex + i, 0.0f);
    rig.setPlain (P::mixIndex, 70.0f);

    // The five parameters that the depths act on. They are read before any audio runs, so a
    // modulation that wrote its result into the base value would show up as drift.
    const int targets[] = { P::mixIndex, P::resIndex, P::lfoFreqIndex, P::lfoAmpIndex, P::baseIndex };
    std::vector<float> before;
    for (int index : targets)
        before.push_back (rig.plain (index));

    juce::AudioBuffer<float> block (2, 256);
    for (int b = 0; b < 40; ++b)
    {
        fillSine (block, 200.0, 48000.0, b * 256LL, 0.8f);
        rig.run (block);
        EXPECT_EQ (rig.p().autoFilter.freqModInput.load(), 0.0f);
    }

    // Shows that there was an envelope to modulate with; without it, unmoved targets would prove
    // nothing.
    EXPECT_GT (envelopeOf (rig.p()), 0.9f);
    // The tolerance grows with the value but never falls below 1e-4: for a mix of 70 it is 0.007.
    for (size_t i = 0; i < before.size(); ++i)
        EXPECT_NEAR (rig.plain (targets[i]), before[i], 1e-4f * std::max (1.0f, std::abs (before[i]))) << "target " << targets[i];
}

TEST (VexleyProcessor, EachDepthScalesTheEnvelopeIntoItsTargetAndTheRampMovesInTheSameStep)
{
    struct Case
    {
        int depth;
        int target;
        float depthPercent;
        float base; // normalised
    };
    // Base and depth are chosen so that the full envelope of 0.8 stays inside 0..1 and clamping
    // hides nothing: 0.3 + 0.5 x 0.8 = 0.7, 0.7 - 0.4 x 0.8 = 0.38, 0.2 + 0.3 x 0.8 = 0.44 and 0.1
    // + 0.6 x 0.8 = 0.58.
    const Case cases[] = {
        { P::mixModIndex, P::mixIndex, 50.0f, 0.3f },
        { P::resModIndex, P::resIndex, -40.0f, 0.7f },
        { P::lfoFreqModIndex, P::lfoFreqIndex, 30.0f, 0.2f },
        { P::lfoAmpModIndex, P::lfoAmpIndex, 60.0f, 0.1f },
    };

    // The modulation moves once per control step: blocks of one step show every step's ramp.
    constexpr double rate = 48000.0;
    // At 48 kHz a step is 32 samples, which makes 480 blocks, or 320 ms: enough for the 150 ms
    // attack to finish and the sustain level to be reached. The ramp of 2400 samples advances by
    // 32 / 2400, about 1.3 %, in a step.
    const int n = InternalPlugin::controlStepSamplesFor (rate);
    const int numBlocks = 30 * 512 / n;
    const double rampSteps = std::floor (0.05 * rate); // the modulation's 50 ms ramp

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.target);
        ProductRig rig;
        rig.setPlain (P::attackIndex, 150.0f); // an envelope that rises over many blocks
        rig.setPlain (P::sustainIndex, 80.0f);
        rig.prepare (rate, n);
        // Clears the other depths first, because Mix Mod's starting 50 % would otherwise move the
        // mix, or the frequency, alongside the depth under test.
        for (int i = 0; i < 5; ++i)
            rig.setPlain (P::mixModIndex + i, 0.0f);
        rig.setPlain (c.depth, c.depthPercent);
        rig.setNormalised (c.target, c.base);
        const float base = rig.normalised (c.target);
        const float depth = rig.plain (c.depth) / 100.0f;

        juce::AudioBuffer<float> block (2, n);
        float previousEnv = 0.0f;
        int movingBlocks = 0;

        for (int b = 0; b < numBlocks; ++b)
        {
            fillSine (block, 200.0, rate, (long long) b * n, 0.8f);
            rig.run (block);
            const float env = envelopeOf (rig.p());

            // The first block is left out because there is no measured envelope before it to start
            // the ramp from.
            if (b > 0)
            {
                // The ramp starts at the last step's target and has already moved on by this step.
                const double offset = depth * (previousEnv + (env - previousEnv) * std::min (1.0, n / rampSteps));
                // With base 0.3, depth 0.5 and an envelope going from 0.40 to 0.41, the value
                // expected is 0.3 + 0.5 x (0.40 + 0.01 x 0.0133), about 0.5001. Jumping straight
                // to the new target would give 0.505, far outside the tolerance.
                EXPECT_NEAR (rig.normalised (c.target), juce::jlimit (0.0, 1.0, base + offset), 2e-4) << "block " << b;
                // Counts the blocks in which the lag can be told from a jump. A change of 1e-3 at
                // the smallest depth, 0.3, shifts the result by about 3e-4, more than the 2e-4
                // allowed above.
                if (std::abs (env - previousEnv) > 1e-3f)
                    ++movingBlocks;
            }
            previousEnv = env;
        }

        EXPECT_GT (movingBlocks, 5) << "the envelope rose across blocks";
        EXPECT_NEAR (previousEnv, 0.8f, 1e-3f);
    }
}

//==============================================================================
namespace
{
/** Sets a recognisable value on most parameters and the auto filter's design. */
void setRecognisableState (ProductRig& rig, bool trigger)
{
    rig.enable();
    // The LFO's rate is the one host parameter not set here, so its comparison after a round trip
    // rests on the value the instance already had.
    rig.setPlain (P::mixIndex, 80.0f);
    rig.setNormalised (P::modeIndex, trigger ? 1.0f : 0.0f);
    rig.setPlain (P::thresholdIndex, -20.0f);
    rig.setPlain (P::attackIndex, 250.0f);
    rig.setPlain (P::decayIndex, 300.0f);
    rig.setPlain (P::sustainIndex, 40.0f);
    rig.setPlain (P::releaseIndex, 700.0f);
    rig.setPlain (P::attackSlopeIndex, -30.0f);
    rig.setPlain (P::releaseSlopeIndex, 45.0f);
    rig.setPlain (P::mixModIndex, -30.0f);
    rig.setPlain (P::freqModIndex, 80.0f);
    rig.setPlain (P::resModIndex, 20.0f);
    rig.setPlain (P::lfoFreqModIndex, -10.0f);
    rig.setPlain (P::lfoAmpModIndex, 60.0f);
    rig.setPlain (P::baseIndex, 1000.0f);
    rig.setPlain (P::resIndex, 1.5f);
    rig.setNormalised (P::lfoAmpIndex, 0.7f);
    rig.setNormalised (P::skewIndex, 0.6f);
    rig.setNormalised (P::phaseIndex, 0.3f);
    // The filter type is not among the host parameters, so comparing their values cannot cover it;
    // the round trip checks it separately.
    rig.p().autoFilter.createFilter (2);
}

// Reads the values in host order, in each parameter's own unit, so two instances can be compared
// index by index.
std::vector<float> plainValues (ProductRig& rig)
{
    std::vector<float> values;
    for (int i = 0; i < P::numParameters; ++i)
        values.push_back (rig.plain (i));
    return values;
}
} // namespace

TEST (VexleyProcessor, AStateRoundTripRestoresBothMembersTheThresholdAndTheModesEnables)
{
    for (bool trigger : { true, false })
    {
        SCOPED_TRACE (trigger ? "trigger mode" : "track mode");
        ProductRig source;
        source.prepare();
        setRecognisableState (source, trigger);
        ASSERT_TRUE (source.waitHeard());
        const auto saved = plainValues (source);

        // The follower's child comes first, and every parameter has a node of its own.
        const auto tree = source.p().SaveVar (true);
        // indexOf gives -1 for an absent child. The first check therefore proves that the
        // follower's child exists, and the second proves both that the filter's exists and that it
        // comes later.
        const int follower = tree.indexOf (tree.getChildWithName ("EnvelopeFollower"));
        const int filter = tree.indexOf (tree.getChildWithName ("AutoFilter"));
        EXPECT_GE (follower, 0);
        EXPECT_GT (filter, follower);
        EXPECT_FALSE (tree.getChildWithName ("none").isValid());
        for (int i = 0; i < P::numParameters; ++i)
            EXPECT_TRUE (tree.getChildWithName (source.param (i).getId()).isValid()) << i;

        juce::MemoryBlock state;
        source.p().getStateInformation (state);

        // Restored into an instance in the other mode, with every value elsewhere.
        ProductRig restored;
        // Starting in the opposite mode forces a real change on loading. In the same mode the flag
        // and the enables would already match, even if the load never reached them.
        restored.prepare();
        restored.setNormalised (P::modeIndex, trigger ? 0.0f : 1.0f);
        ASSERT_TRUE (restored.waitHeard());

        restored.p().setStateInformation (state.getData(), (int) state.getSize());
        ASSERT_TRUE (restored.waitIdle());
        // The loaded mode reaches the follower and the enables through the processor's own notification.
        EXPECT_TRUE (test::pumpUntil ([&] {
            return restored.p().envFollower.adsr.triggerMode.load() == trigger
                   && restored.param (P::decayIndex).isEnabled() == trigger
                   && restored.param (P::sustainIndex).isEnabled() == trigger
                   && restored.param (P::modeIndex).getName (100) == (trigger ? "Trigger Mode" : "Track Mode");
        }));

        // Compared with a relative tolerance of 1e-3, and an absolute one of the same size for
        // values below 1, because the units range from fractions to thousands of hertz.
        const auto values = plainValues (restored);
        for (int i = 0; i < P::numParameters; ++i)
            EXPECT_NEAR (values[(size_t) i], saved[(size_t) i], 1e-3f * std::max (1.0f, std::abs (saved[(size_t) i])))
                << "parameter " << i << " (" << restored.param (i).getId().toString() << ")";

        // The range is checked beside the value, since a load could restore -20 dB and still spoil
        // the scale. The scale is skewed: a linear one from -100 to -6 would have -53 dB at its
        // middle, not -40.
        auto& threshold = restored.param (P::thresholdIndex);
        EXPECT_NEAR (restored.plain (P::thresholdIndex), -20.0f, 1e-3f);
        EXPECT_EQ (threshold.getNormalisableRange().start, -100.0f);
        EXPECT_EQ (threshold.getNormalisableRange().end, -6.0f);
        EXPECT_NEAR (threshold.convertTo0to1 (-40.0f), 0.5f, 1e-4f) << "-40 dB at the middle of the control";
        EXPECT_EQ (restored.p().autoFilter.getFilterType(), 2);

        // Repeats the four conditions of the wait one by one, so that a timeout above shows which
        // of them did not arrive.
        EXPECT_EQ (restored.param (P::modeIndex).getName (100), trigger ? "Trigger Mode" : "Track Mode");
        EXPECT_EQ (restored.p().envFollower.adsr.triggerMode.load(), trigger);
        EXPECT_EQ (restored.param (P::decayIndex).isEnabled(), trigger);
        EXPECT_EQ (restored.param (P::sustainIndex).isEnabled(), trigger);
    }
}

TEST (VexleyProcessor, AStateWithoutTheFollowersChildKeepsItsOwnThreshold)
{
    ProductRig source;
    source.prepare();
    source.setPlain (P::thresholdIndex, -72.0f);

    auto tree = source.p().SaveVar (true);
    // With this child gone, the parameter's own node is the only remaining source of the threshold
    // in the tree. The load has to take -72 dB from there and must not fall back to a new
    // follower's value.
    tree.removeChild (tree.getChildWithName ("EnvelopeFollower"), nullptr);
    juce::MemoryOutputStream out;
    tree.writeToStream (out);

    ProductRig restored;
    restored.prepare();
    ASSERT_TRUE (restored.p().setStateFromData (out.getData(), (int) out.getDataSize(), true));
    ASSERT_TRUE (restored.waitIdle());
    EXPECT_NEAR (restored.plain (P::thresholdIndex), -72.0f, 1e-3f);
}

//==============================================================================
namespace
{
using vexley::test::RobustnessCase;
using vexley::test::robustnessCases;

// Holds no state: each case builds its own rig in the test body, so nothing carries over from one
// rate or block size to the next.
class VexleyRobustness : public ::testing::TestWithParam<RobustnessCase>
{
};
} // namespace

TEST_P (VexleyRobustness, AnEnvelopeSweepTo20kHzAtFullResonanceStaysFiniteAndAudibleAndRecoversFromNaN)
{
    const auto c = GetParam();
    ProductRig rig;
    rig.setPlain (P::sustainIndex, 100.0f);
    // The noise peaks at 0.1, or -20 dBFS, far above this threshold, so each burst opens the
    // envelope fully.
    rig.setPlain (P::thresholdIndex, -60.0f);
    rig.prepare (c.sampleRate, c.preparedBlock);
    rig.enable();
    rig.setPlain (P::baseIndex, 200.0f);
    rig.setPlain (P::freqModIndex, 100.0f); // an envelope of 1 lifts the cutoff by a whole range: 20 kHz
    rig.setPlain (P::mixModIndex, 0.0f);
    auto& af = rig.p().autoFilter;
    // Has to be read before Res changes, because the wait below ends when the design's value
    // differs from this one.
    const double resonanceBefore = af.getDesignParams()[2];
    rig.setNormalised (P::resIndex, 1.0f);
    rig.setNormalised (P::lfoAmpIndex, 0.0f);
    // The resonance reaches the design through the auto filter's own notification.
    ASSERT_TRUE (test::pumpUntil ([&] { return af.getDesignParams()[2] != resonanceBefore; }));
    ASSERT_TRUE (rig.waitHeard());

    // Bursts of noise (the envelope opens the filter at once) and silence (it closes over the release).
    const int total = std::max ((int) (0.4 * c.sampleRate), 12 * c.blockSize);
    // At least two blocks long, so that both the loud and the silent half contain a block start.
    // At 48 kHz the period is 5760 samples for blocks of 512, but 16384 for blocks of 8192. The
    // total spans at least twelve blocks for the same reason.
    const int period = std::max ((int) (0.12 * c.sampleRate), 2 * c.blockSize);
    juce::AudioBuffer<float> block (2, c.blockSize);
    juce::Random noise (7);
    float peak = 0.0f;
    float highestCutoff = 0.0f;
    int silencedBursts = 0;

    // Runs the block in place and checks each sample, returning false at the first one that is not
    // finite so the caller can stop there. The loud flag says that silence in either channel
    // counts as a failure for this block. Peak and silence count build up across calls.
    auto runChecked = [&] (const char* phase, bool loud) {
        rig.run (block);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < c.blockSize; ++i)
            {
                const float v = block.getSample (ch, i);
                if (! std::isfinite (v))
                {
                    ADD_FAILURE() << phase << ": sample " << i << " of channel " << ch << " is " << v;
                    return false;
                }
                // Comes after the finite check because std::max with a NaN as its second argument
                // keeps the first, so a NaN would leave no trace in the peak.
                peak = std::max (peak, std::abs (v));
            }
        // The road silences a runaway channel: during a burst that would be a filter that blew up.
        if (loud && (block.getMagnitude (0, 0, c.blockSize) == 0.0f || block.getMagnitude (1, 0, c.blockSize) == 0.0f))
            ++silencedBursts;
        return true;
    };

    const int fadeIn = (int) (0.05 * c.sampleRate); // the output node's first ramp starts from silence
    for (int done = 0; done < total; done += c.blockSize)
    {
        // A block belongs to a burst by the position of its first sample and is then filled as a
        // whole. Blocks that start within the first 50 ms still play noise but are not counted as
        // silenced.
        const bool loud = (done % period) < period / 2 && done >= fadeIn;
        if ((done % period) < period / 2)
            fillNoise (block, noise, 0.1f);
        else
            block.clear();
        if (! runChecked ("sweep", loud))
            return;
        highestCutoff = std::max (highestCutoff, af.getLastCutoff());
    }

    // The base of 200 Hz lies above the bottom of the range, so adding a whole range overshoots
    // the top. Equality with the top frequency shows that the sum is clamped there.
    EXPECT_FLOAT_EQ (highestCutoff, melHz (1.0)) << "the envelope swept the cutoff to 20 kHz";
    EXPECT_EQ (silencedBursts, 0);
    EXPECT_LE (peak, 20.0f);

    // A block with NaN and infinity in it, then normal blocks: the first one is already finite and audible.
    fillNoise (block, noise, 0.1f);
    // One bad value sits at the very start, one in the middle of the other channel and one on the
    // last sample, where it directly precedes the next block and is most likely to linger in the
    // filter's memory.
    block.setSample (0, 0, std::numeric_limits<float>::quiet_NaN());
    block.setSample (1, c.blockSize / 2, std::numeric_limits<float>::infinity());
    block.setSample (0, c.blockSize - 1, -std::numeric_limits<float>::infinity());
    // Only finite output is asked of this block; it may come out silent, hence the false.
    if (! runChecked ("the bad block", false))
        return;

    // Covers 20 ms but never fewer than two blocks: at 48 kHz, 960 samples make 30 blocks of 32,
    // while with blocks of 512 the division gives 1 and the minimum applies.
    const int after = std::max (2, (int) (0.02 * c.sampleRate) / c.blockSize);
    silencedBursts = 0;
    for (int b = 0; b < after; ++b)
    {
        fillNoise (block, noise, 0.1f);
        if (! runChecked ("after the bad block", true))
            return;
    }
    // A single silent channel in a single block fails this, the first block after the bad one
    // included. The peak below is never reset, so it covers the sweep and the recovery together.
    EXPECT_EQ (silencedBursts, 0) << "the product passes sound again";
    EXPECT_LE (peak, 20.0f);
}

INSTANTIATE_TEST_SUITE_P (RatesAndBlockSizes, VexleyRobustness, ::testing::ValuesIn (robustnessCases()));

//==============================================================================
TEST (VexleyProcessor, AMonoInstanceStaysMonoAndHearsItsInputAsACentredStereoOne)
{
    ProductRig mono, stereo;
    // The layout has to be set before the loop prepares the rigs, since what is checked afterwards
    // is that preparing leaves it at one channel.
    mono.p().setPlayConfigDetails (1, 1, 48000.0, 512);
    ASSERT_EQ (mono.p().getTotalNumInputChannels(), 1);

    for (auto* rig : { &mono, &stereo })
    {
        rig->setPlain (P::sustainIndex, 60.0f);
        rig->prepare (48000.0, 512);
        rig->enable();
    }
    EXPECT_EQ (mono.p().getTotalNumInputChannels(), 1) << "prepare keeps the host's layout";
    EXPECT_EQ (mono.p().getTotalNumOutputChannels(), 1);

    juce::AudioBuffer<float> one (1, 512), two (2, 512);
    for (int b = 0; b < 30; ++b)
    {
        fillSine (one, 500.0, 48000.0, b * 512LL, 0.3f);
        fillSine (two, 500.0, 48000.0, b * 512LL, 0.3f);
        mono.run (one);
        stereo.run (two);
        // Compared exactly, as both instances should do the same arithmetic. The helper averages
        // two envelope outputs, so the mono instance must fill both: with the second at zero, the
        // final 0.6 would read 0.3.
        ASSERT_EQ (envelopeOf (mono.p()), envelopeOf (stereo.p())) << "block " << b;
        for (int i = 0; i < 512; ++i)
            ASSERT_FLOAT_EQ (one.getSample (0, i), two.getSample (0, i)) << "block " << b << " sample " << i;
    }
    EXPECT_NEAR (envelopeOf (mono.p()), 0.6f, 1e-6f);
}

TEST (VexleyProcessor, BlocksAllocateNothingWhileTheLfoSweepsAndTheEnvelopeToggles)
{
    if (! test::AllocationCounter::isAvailable())
        GTEST_SKIP() << "allocation counting is not available in sanitizer builds";

    ProductRig rig;
    rig.setPlain (P::sustainIndex, 70.0f);
    rig.setPlain (P::attackIndex, 5.0f);
    rig.setPlain (P::releaseIndex, 20.0f);
    rig.prepare (48000.0, 512);
    rig.enable();
    rig.setNormalised (P::modeIndex, 1.0f);
    rig.setNormalised (P::lfoAmpIndex, 1.0f);
    rig.setNormalised (P::lfoFreqIndex, 0.9f);
    rig.setPlain (P::mixModIndex, -40.0f);
    rig.setPlain (P::freqModIndex, 70.0f);
    rig.setPlain (P::resModIndex, 30.0f);
    rig.setPlain (P::lfoFreqModIndex, 50.0f);
    rig.setPlain (P::lfoAmpModIndex, -50.0f);
    ASSERT_TRUE (rig.waitHeard());

    // Allocated larger than the longest block used below, 700 samples, so the resizing in the loop
    // can reuse this memory. The MIDI buffer gets its room in advance for the same reason.
    juce::AudioBuffer<float> block (2, 768);
    juce::MidiBuffer midi;
    midi.ensureSize (4096);
    juce::Random noise (21);
    std::int64_t allocations = 0;
    float lowestCutoff = 1.0e9f, highestCutoff = 0.0f;
    int envelopeChanges = 0;
    float lastEnv = 0.0f;

    for (int b = 0; b < 1100; ++b)
    {
        // Host blocks of the prepared length, shorter ones, and now and then a longer one.
        const int size = b % 3 == 0 ? 512 : (b % 17 == 0 ? 700 : 100 + b % 300);
        // b = 0 gives 512 samples, b = 1 gives 101 and b = 17 gives 700, which is longer than the
        // prepared 512; b = 51 is divisible by 3 and stays at 512. The last argument keeps the
        // memory already allocated.
        block.setSize (2, size, false, false, true);
        // Eight blocks of noise alternate with eight of silence, so the envelope keeps opening and
        // closing.
        if ((b / 8) % 2 == 0)
            fillNoise (block, noise, 0.5f);
        else
            block.clear();
        midi.clear();
        if (b % 50 == 0)
            midi.addEvent (juce::MidiMessage::controllerEvent (1, 7, b % 128), 0);

        {
            // The braces end this scope right after processBlock, so that filling buffers, adding
            // MIDI and pumping messages stay outside it.
            const test::AllocationCounter::ScopedAudioThread audioThread;
            if (b == 100)
                test::AllocationCounter::reset(); // after the warm-up
            rig.p().processBlock (block, midi);
            // The counter runs on from its reset at block 100, so the latest reading replaces the
            // one before and is not added to it. The final figure covers blocks 100 to 1099.
            if (b >= 100)
                allocations = test::AllocationCounter::getCount();
        }

        if (b >= 100)
        {
            lowestCutoff = std::min (lowestCutoff, rig.p().autoFilter.getLastCutoff());
            highestCutoff = std::max (highestCutoff, rig.p().autoFilter.getLastCutoff());
            const float env = envelopeOf (rig.p());
            // Counts crossings of 0.5 in either direction, so one burst followed by silence adds
            // two.
            if ((env > 0.5f) != (lastEnv > 0.5f))
                ++envelopeChanges;
            lastEnv = env;
        }

        // The message thread's share (notifications, the LFO's rate) runs between blocks, as it would.
        if (b % 10 == 0)
            test::pumpFor (1);
    }

    EXPECT_EQ (allocations, 0);
    // These two checks give the zero count its meaning: an idle envelope or a fixed cutoff could
    // pass without reaching the code that recalculates the filter.
    EXPECT_GT (envelopeChanges, 20) << "the envelope toggled";
    EXPECT_GT (highestCutoff, 1.5f * lowestCutoff) << "the cutoff swept";
}
