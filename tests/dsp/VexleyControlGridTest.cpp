// The product's road on its control grid: the same input and settings sound the same whatever the host's block
// lengths, the envelope audibly opens the filter at every block size, modulation needs no message thread, and
// the resonance has one mapping on every road.

#include "core/MidiMessageParsed.h"
#include "ProductRig.h"
#include "dsp/ModFilter.h"
#include "dsp/PluginFactory.h"
#include "support/TestHost.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace vexley;
using P = VexleyProcessor;

namespace
{
/** The product's rig, with whole inputs rendered in blocks of chosen lengths. */
struct GridRig : test::ProductRig
{
    /** Runs the whole input through in blocks of the lengths that nextLength gives, with MIDI events at their
        stream positions, each handed over in the block it falls in; pumpEvery > 0 delivers every message
        queued after every that many blocks, 0 never. beforeBlock, when set, is called with each block's
        stream position before the block runs (a host's automation). Returns the output. */
    juce::AudioBuffer<float> renderWithMidi (const juce::AudioBuffer<float>& input, const std::function<int()>& nextLength,
                                             const std::vector<std::pair<int, juce::MidiMessage>>& events,
                                             int pumpEvery = 0)
    {
        juce::AudioBuffer<float> output (input);
        juce::MidiBuffer midi;
        int blocks = 0;

        for (int start = 0; start < output.getNumSamples();)
        {
            const int length = juce::jmin (nextLength(), output.getNumSamples() - start);
            juce::AudioBuffer<float> block (output.getArrayOfWritePointers(), 2, start, length);
            if (beforeBlock)
                beforeBlock (start);
            midi.clear();
            for (const auto& [position, message] : events)
                if (position >= start && position < start + length)
                    midi.addEvent (message, position - start);
            p().processBlock (block, midi);
            start += length;

            if (pumpEvery > 0 && ++blocks % pumpEvery == 0)
                test::pumpFor (1);
        }
        return output;
    }

    juce::AudioBuffer<float> render (const juce::AudioBuffer<float>& input, const std::function<int()>& nextLength,
                                     int pumpEvery = 0)
    {
        return renderWithMidi (input, nextLength, {}, pumpEvery);
    }

    std::function<void (int)> beforeBlock;
};

/** Bursts of a chord with noise, each falling to near silence, then quiet noise well below the threshold. */
juce::AudioBuffer<float> burstSignal (double rate, double seconds)
{
    juce::AudioBuffer<float> signal (2, (int) (rate * seconds));
    juce::Random noise (77);
    const int period = (int) (0.25 * rate);
    for (int i = 0; i < signal.getNumSamples(); ++i)
    {
        const int k = i % period;
        const double t = (double) i / rate;
        double level = 0.002; // about -54 dBFS
        if (k < period / 2)
            level = 0.3;
        else if (k < period / 2 + (int) (0.03 * rate))
            level = 0.3 * std::exp (-(double) (k - period / 2) / (0.005 * rate));
        const double tone = std::sin (juce::MathConstants<double>::twoPi * 220.0 * t)
                            + 0.5 * std::sin (juce::MathConstants<double>::twoPi * 3300.0 * t);
        for (int c = 0; c < 2; ++c)
            signal.setSample (c, i, (float) (level * (0.5 * tone + (noise.nextDouble() * 2.0 - 1.0))));
    }
    return signal;
}

/** Everything audible on: enable, trigger mode with full sustain, all five depths and the LFO. */
void setAudibleSettings (GridRig& rig, float freqMod)
{
    rig.p().enabledParam.updateValue (1.0f, true);
    rig.param (P::modeIndex).updateValue (1.0f, true);
    rig.setPlain (P::sustainIndex, 100.0f);
    rig.setPlain (P::attackIndex, 5.0f);
    rig.setPlain (P::releaseIndex, 80.0f);
    rig.setPlain (P::freqModIndex, freqMod);
    rig.setPlain (P::resModIndex, 60.0f);
    rig.setPlain (P::mixModIndex, -40.0f);
    rig.setPlain (P::lfoFreqModIndex, 40.0f);
    rig.setPlain (P::lfoAmpModIndex, 30.0f);
    rig.setPlain (P::baseIndex, 1200.0f);
    rig.param (P::lfoAmpIndex).updateValue (0.4f, true);
}

/** The largest difference between the two over samples from..to (to < 0: the end). */
float maxDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int from = 0, int to = -1)
{
    float worst = 0.0f;
    for (int c = 0; c < 2; ++c)
        for (int i = from; i < (to < 0 ? a.getNumSamples() : to); ++i)
            worst = std::max (worst, std::abs (a.getSample (c, i) - b.getSample (c, i)));
    return worst;
}

float peakOf (const juce::AudioBuffer<float>& a)
{
    return std::max (a.getMagnitude (0, 0, a.getNumSamples()), a.getMagnitude (1, 0, a.getNumSamples()));
}

struct BlockPlan
{
    const char* name;
    int preparedSize;
    std::function<std::function<int()>()> make;
};

std::vector<BlockPlan> blockPlans()
{
    std::vector<BlockPlan> plans;
    for (int size : { 512, 1, 7, 32, 64, 500, 4096 })
        plans.push_back ({ "fixed", size, [size] { return std::function<int()> ([size] { return size; }); } });

    plans.push_back ({ "random", 4096, [] {
                          auto random = std::make_shared<juce::Random> (2024);
                          return std::function<int()> ([random] { return 1 + random->nextInt (1500); });
                      } });
    return plans;
}

// The filter's coefficient glide counts its runs from each change, which comes at a step start, so no cut of
// a step changes the arithmetic: the outputs are the same to the bit.
constexpr float blockSizeTolerance = 0.0f;
} // namespace

//==============================================================================
TEST (VexleyControlGrid, EveryHostBlockLengthGivesTheOutputOf512SampleBlocks)
{
    // The shared state lives on between instances, so the first instance at each rate is the first one built
    // after the rate changed: the one that sounded different.
    const juce::SharedResourcePointer<MySharedData> shared;

    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        for (float freqMod : { 100.0f, -100.0f })
        {
            SCOPED_TRACE (testing::Message() << rate << " Hz, Freq Mod " << freqMod);
            const auto input = burstSignal (rate, 0.8);

            std::vector<juce::AudioBuffer<float>> outputs;
            const auto plans = blockPlans();
            int referenceIndex = -1;

            for (const auto& plan : plans)
            {
                GridRig rig;
                setAudibleSettings (rig, freqMod);
                rig.prepare (rate, plan.preparedSize);
                outputs.push_back (rig.render (input, plan.make()));
                // The reference is the first instance built after the rate changed.
                if (referenceIndex < 0)
                    referenceIndex = (int) outputs.size() - 1;
            }

            ASSERT_GE (referenceIndex, 0);
            const auto& expected = outputs[(size_t) referenceIndex];
            ASSERT_GT (peakOf (expected), 0.01f);
            ASSERT_GT (maxDifference (expected, input), 0.01f) << "the settings are audible";

            for (size_t k = 0; k < plans.size(); ++k)
                EXPECT_LE (maxDifference (outputs[k], expected), blockSizeTolerance)
                    << plans[k].name << " " << plans[k].preparedSize;
        }
    }
}

TEST (VexleyControlGrid, ALearntControllerActsAtTheSameStreamPositionWhateverTheBlockLengths)
{
    constexpr double rate = 48000.0;
    const auto input = burstSignal (rate, 0.6);

    // A controller learnt to the cutoff's base, moved at places that fall on, just after and inside steps.
    const auto cc = [] (int value) { return juce::MidiMessage::controllerEvent (1, 21, value); };
    const std::vector<std::pair<int, juce::MidiMessage>> events {
        { 3200, cc (10) }, { 6401, cc (120) }, { 9000, cc (40) }, { 13311, cc (90) }, { 20000, cc (0) }, { 27743, cc (127) }
    };

    std::vector<juce::AudioBuffer<float>> outputs;
    juce::AudioBuffer<float> withoutMidi;
    const auto plans = blockPlans();
    for (const auto& plan : plans)
    {
        GridRig rig;
        setAudibleSettings (rig, 60.0f);
        rig.param (P::baseIndex).mapMidiCommand (MidiMessageParsed (cc (0)));
        rig.prepare (rate, plan.preparedSize);
        outputs.push_back (rig.renderWithMidi (input, plan.make(), events));
        if (outputs.size() == 1)
        {
            GridRig plain;
            setAudibleSettings (plain, 60.0f);
            plain.prepare (rate, plan.preparedSize);
            withoutMidi = plain.render (input, plan.make());
        }
    }

    ASSERT_GT (maxDifference (outputs[0], withoutMidi), 0.01f) << "the controller is heard";
    for (size_t k = 1; k < plans.size(); ++k)
        EXPECT_EQ (maxDifference (outputs[k], outputs[0]), 0.0f) << plans[k].name << " " << plans[k].preparedSize;
}

TEST (VexleyControlGrid, TheFirstInstanceAfterARateChangeSoundsAsTheOnesAfterIt)
{
    // The shared state lives on between instances, as it does in a host with other instances open.
    const juce::SharedResourcePointer<MySharedData> shared;

    // Rates that differ from each other and from what earlier tests left in the shared state.
    for (double rate : { 22050.0, 96000.0, 44100.0 })
    {
        SCOPED_TRACE (testing::Message() << rate << " Hz");
        const auto input = burstSignal (rate, 0.5);

        std::vector<juce::AudioBuffer<float>> outputs;
        for (int instance = 0; instance < 3; ++instance)
        {
            GridRig rig;
            setAudibleSettings (rig, 100.0f);
            rig.prepare (rate, 512);
            outputs.push_back (rig.render (input, [] { return 512; }));
        }

        ASSERT_GT (maxDifference (outputs[1], input), 0.01f) << "the settings are audible";
        EXPECT_EQ (maxDifference (outputs[1], outputs[2]), 0.0f) << "two later instances";
        EXPECT_EQ (maxDifference (outputs[0], outputs[1]), 0.0f) << "the first and the second instance";
    }
}

TEST (VexleyControlGrid, TheStepIs32SamplesAt44And48KilohertzAndScalesWithTheRate)
{
    EXPECT_EQ (InternalPlugin::controlStepSamplesFor (44100.0), 32);
    EXPECT_EQ (InternalPlugin::controlStepSamplesFor (48000.0), 32);
    EXPECT_EQ (InternalPlugin::controlStepSamplesFor (88200.0), 64);
    EXPECT_EQ (InternalPlugin::controlStepSamplesFor (96000.0), 64);
    EXPECT_EQ (InternalPlugin::controlStepSamplesFor (192000.0), 128);
    EXPECT_EQ (InternalPlugin::controlStepSamplesFor (22050.0), 16);
    EXPECT_EQ (InternalPlugin::controlStepSamplesFor (0.0), 32);

    GridRig rig;
    rig.prepare (96000.0, 256);
    EXPECT_EQ (rig.p().getControlStepSamples(), 64);
}

//==============================================================================
TEST (VexleyControlGrid, TheFilterIsBrighterWhileTheInputIsAboveTheThresholdAtEveryBlockSize)
{
    constexpr double rate = 48000.0;
    const auto input = burstSignal (rate, 1.0);
    const int period = (int) (0.25 * rate);

    // The share of the output's energy above 3 kHz.
    auto highShare = [rate] (const juce::AudioBuffer<float>& out, int from, int to) {
        juce::IIRFilter highPass;
        highPass.setCoefficients (juce::IIRCoefficients::makeHighPass (rate, 3000.0, 0.7071));
        std::vector<float> x (out.getReadPointer (0), out.getReadPointer (0) + out.getNumSamples());
        highPass.processSamples (x.data(), (int) x.size());
        double high = 0.0, all = 0.0;
        for (int i = from; i < to; ++i)
        {
            high += (double) x[(size_t) i] * x[(size_t) i];
            all += (double) out.getSample (0, i) * out.getSample (0, i);
        }
        return all > 0.0 ? high / all : 0.0;
    };

    for (const auto& plan : blockPlans())
    {
        SCOPED_TRACE (testing::Message() << plan.name << " " << plan.preparedSize);
        GridRig rig;
        rig.p().enabledParam.updateValue (1.0f, true);
        rig.param (P::modeIndex).updateValue (1.0f, true);
        rig.setPlain (P::attackIndex, 5.0f);
        rig.setPlain (P::sustainIndex, 100.0f);
        rig.setPlain (P::releaseIndex, 60.0f);
        rig.setPlain (P::freqModIndex, 100.0f);
        for (int depth : { (int) P::mixModIndex, (int) P::resModIndex, (int) P::lfoFreqModIndex, (int) P::lfoAmpModIndex })
            rig.setPlain (depth, 0.0f);
        rig.setPlain (P::baseIndex, 300.0f);
        rig.param (P::lfoAmpIndex).updateValue (0.0f, true); // the LFO off
        rig.prepare (rate, plan.preparedSize);

        const auto out = rig.render (input, plan.make());

        // From the second burst on: 20 ms into each burst, and the tails' last 40 ms (the release is over).
        for (int burst = 1; burst < 4; ++burst)
        {
            const int start = burst * period;
            const double loud = highShare (out, start + (int) (0.02 * rate), start + period / 2);
            const double tail = highShare (out, start + period - (int) (0.04 * rate), start + period);
            EXPECT_GT (loud, 0.05) << "burst " << burst;
            EXPECT_GT (loud, 4.0 * tail) << "burst " << burst;
        }
    }
}

//==============================================================================
// A host that sets and automates parameters while it renders, with the message thread busy elsewhere (an
// offline bounce), hears every change from the step it reaches: the filter's Freq, the envelope's mode, times
// and curve, the LFO's skew and phase included. The message thread only names and draws them.
TEST (VexleyControlGrid, ARenderWithoutTheMessageThreadEqualsOneWithIt)
{
    constexpr double rate = 48000.0;
    static constexpr int blockSize = 256;
    static constexpr int changeAt = 60 * blockSize; // 0.32 s: within the second burst
    const auto input = burstSignal (rate, 0.8);

    auto renderWith = [&] (int pumpEvery, bool automate) {
        GridRig rig;
        rig.prepare (rate, blockSize);
        // Set as the host plays, with nothing delivered before the audio starts.
        setAudibleSettings (rig, 100.0f);
        rig.beforeBlock = [&] (int start) {
            if (! automate || start != changeAt)
                return;
            rig.setPlain (P::baseIndex, 600.0f);
            rig.param (P::modeIndex).updateValue (0.0f, true); // Track
            rig.setPlain (P::releaseIndex, 400.0f);
            rig.setPlain (P::attackIndex, 40.0f);
            rig.setNormalised (P::attackSlopeIndex, 0.9f);
            rig.setNormalised (P::skewIndex, 0.8f);
            rig.setNormalised (P::phaseIndex, 0.3f);
        };
        return rig.render (
            input, [] { return (int) blockSize; }, pumpEvery);
    };

    const auto pumped = renderWith (2, true);
    const auto blocked = renderWith (0, true);
    EXPECT_GT (peakOf (pumped), 0.01f);
    EXPECT_EQ (maxDifference (pumped, blocked), 0.0f);

    // The automation is heard (the full envelope holds the cutoff at the top until the burst ends).
    const auto steady = renderWith (0, false);
    EXPECT_EQ (maxDifference (blocked, steady, 0, changeAt), 0.0f);
    EXPECT_GT (maxDifference (blocked, steady, changeAt), 0.05f);
}

TEST (VexleyControlGrid, ResonanceKeepsItsQAcrossAFilterTypeChangeAndASceneLoad)
{
    GridRig rig;
    rig.prepare (48000.0, 512);
    auto& af = rig.p().autoFilter;

    for (float res : { 0.1f, 0.5f, 1.0f, 1.5f, 2.0f })
    {
        SCOPED_TRACE (res);
        rig.setPlain (P::resIndex, res);

        // Res 0.1..2 is linear; its normalised value spans Q 2^-4..2^4.
        const double expected = std::exp2 (-4.0 + 8.0 * ((double) res - 0.1) / 1.9);
        test::pumpUntil ([&] { return std::abs (af.getDesignParams()[2] - expected) <= expected * 1e-5; });
        EXPECT_NEAR (af.getDesignParams()[2], expected, expected * 1e-5) << "after the Res change";

        af.createFilter (2);
        af.createFilter (1);
        EXPECT_NEAR (af.getDesignParams()[2], expected, expected * 1e-5) << "after a filter-type change";

        juce::MemoryBlock state;
        rig.p().getStateInformation (state);
        rig.p().setStateInformation (state.getData(), (int) state.getSize());
        ASSERT_TRUE (rig.waitIdle());
        EXPECT_NEAR (af.getDesignParams()[2], expected, expected * 1e-5) << "after a scene load";
    }
}
