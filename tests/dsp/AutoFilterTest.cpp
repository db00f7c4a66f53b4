/*
 * Checks how a filter design travels from the thread that builds it to the thread that runs it,
 * and how the auto filter processor turns its parameters and modulation into a cutoff and
 * resonance. The first group drives FilterDesignHandover directly: publish, writeSlot and
 * requestReset only queue work, beginBlock applies it, and collectRetired frees what was replaced.
 * A low pass that counts its live instances in static atomics makes ownership visible. The second
 * group runs the processor through a rig that changes parameters and renders blocks, comparing
 * results with closed forms and JUCE filters. Threaded and allocation tests then cover the audio
 * path under load.
 */
#include "RobustnessCases.h"
#include "dsp/AutoFilter.h"
#include "support/AllocationCounter.h"
#include "foundation/Shared.h"

#include <juce_dsp/juce_dsp.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

using namespace vexley;

namespace
{
namespace D = Dsp::RBJ::Design;

// Slot 0 is the rate, slot 1 the cutoff and slot 2 the Q. One test applies the same layout to a
// shelf, whose slot 2 is its gain, so there a negative third argument is meant.
Dsp::Params lowPassParams (double sampleRate, double cutoff, double q)
{
    Dsp::Params p;
    p[0] = sampleRate;
    p[1] = cutoff;
    p[2] = q;
    return p;
}

/** A smoothed stereo low pass that counts its deletions and notes those made on the thread named "audio". */
struct TrackedLowPass : Dsp::SmoothedFilterDesign<D::LowPass, 2, Dsp::DirectFormI>
{
    // The 1024 given to the base is the length in samples of a parameter glide, which a later test
    // reads back through getRemainingSamples. The count goes up last, once the parameters are in
    // place.
    explicit TrackedLowPass (const Dsp::Params& p) : SmoothedFilterDesign (1024)
    {
        applyParams (p);
        ++alive;
    }

    // Runs on whichever thread drops the last owner, which is how the tests learn where a deletion
    // happened. While no audio thread is registered, audioThread holds a default id, which equals
    // that of no running thread, so nothing is counted against it.
    ~TrackedLowPass() override
    {
        --alive;
        if (std::this_thread::get_id() == audioThread.load())
            ++deletedOnAudioThread;
    }

    // Static, so the counts span the whole test program. A test that expects an exact number of
    // live designs relies on every earlier handover having been destroyed with its designs.
    static inline std::atomic<int> alive { 0 };
    static inline std::atomic<int> deletedOnAudioThread { 0 };
    static inline std::atomic<std::thread::id> audioThread {};
};

std::unique_ptr<Dsp::Filter> tracked (double cutoff, double q = 0.7)
{
    return std::make_unique<TrackedLowPass> (lowPassParams (48000.0, cutoff, q));
}

// Feeds zeros, so whatever comes out is the filter's own history ringing on. Only the left channel
// is measured; the call also moves the filter's state forward by numSamples.
double runSilence (Dsp::Filter& f, int numSamples)
{
    std::vector<float> l ((size_t) numSamples), r ((size_t) numSamples);
    float* channels[] = { l.data(), r.data() };
    f.process (numSamples, channels);
    double peak = 0.0;
    for (auto v : l)
        peak = std::max (peak, (double) std::abs (v));
    return peak;
}

// Leaves the filter with energy in its history. The output is dropped because only the state that
// stays behind matters to the caller.
void runImpulse (Dsp::Filter& f)
{
    std::vector<float> l (64), r (64);
    l[0] = r[0] = 1.0f;
    float* channels[] = { l.data(), r.data() };
    f.process (64, channels);
}
} // namespace

//==============================================================================
TEST (FilterDesignHandover, InstallsAPublishedDesignAtTheNextBlockStartOnly)
{
    FilterDesignHandover handover;
    // Before anything is published the audio side gets null, so a caller has to test the pointer
    // before it processes.
    EXPECT_EQ (handover.beginBlock(), nullptr);

    handover.publish (tracked (1000.0));
    EXPECT_EQ (handover.getInstalled(), nullptr) << "publishing must not touch what the audio thread runs";

    auto* first = handover.beginBlock();
    ASSERT_NE (first, nullptr);
    EXPECT_TRUE (handover.installedNewDesign());
    EXPECT_EQ (first->currentParams()[1], 1000.0);

    // With nothing new waiting, the same design is handed back and the flag falls to false:
    // installedNewDesign speaks for the latest beginBlock only.
    EXPECT_EQ (handover.beginBlock(), first);
    EXPECT_FALSE (handover.installedNewDesign());
}

TEST (FilterDesignHandover, ANewerDesignReplacesOneStillWaitingAndNothingLeaks)
{
    {
        FilterDesignHandover handover;
        // Traced by live count: 100 Hz is published and installed (1), 200 Hz waits (2), then 300
        // Hz takes its place and the 200 Hz design is freed inside publish on this thread, so the
        // count stays at 2.
        handover.publish (tracked (100.0));
        handover.beginBlock();
        handover.publish (tracked (200.0));
        handover.publish (tracked (300.0)); // the 200 Hz design never reached the audio thread
        EXPECT_EQ (TrackedLowPass::alive.load(), 2);

        auto* now = handover.beginBlock();
        ASSERT_NE (now, nullptr);
        EXPECT_EQ (now->currentParams()[1], 300.0);
        EXPECT_EQ (TrackedLowPass::alive.load(), 2) << "the replaced design waits in the retired list";

        // Replaced designs are freed here, not in beginBlock. The 100 Hz design goes, leaving the
        // installed 300 Hz one, which the handover itself frees when the scope ends.
        handover.collectRetired();
        EXPECT_EQ (TrackedLowPass::alive.load(), 1);
    }
    EXPECT_EQ (TrackedLowPass::alive.load(), 0);
}

TEST (FilterDesignHandover, SlotWritesReachOnlyTheDesignTheyWereMeantFor)
{
    FilterDesignHandover handover;
    handover.publish (tracked (1000.0, 0.7));
    auto* lowPass = handover.beginBlock();

    // A write for the installed design lands at the next block start, as a smoothed change.
    handover.writeSlot (2, 4.0f);
    // writeSlot only queues the value; the installed design still shows the old Q until a block
    // starts.
    EXPECT_EQ (lowPass->currentParams()[2], 0.7);
    handover.beginBlock();
    EXPECT_EQ (lowPass->currentParams()[2], 4.0);
    // The parameter reads as its target of 4 at once, while the glide towards it has all 1024
    // samples left because no audio has been processed since the write.
    EXPECT_EQ (static_cast<TrackedLowPass*> (lowPass)->getRemainingSamples(), 1024);

    // Writes that are not finite, or past the design's parameters, change nothing.
    handover.writeSlot (2, std::numeric_limits<float>::quiet_NaN());
    handover.writeSlot (3, 9.0f);
    handover.writeSlot (8, 9.0f);
    handover.beginBlock();
    EXPECT_EQ (lowPass->currentParams()[2], 4.0);
    EXPECT_EQ (lowPass->currentParams()[3], 0.0);

    // A Q written for the low pass must not land in the slot where a shelf keeps its gain.
    handover.writeSlot (2, 12.0f);
    // The order matters: the Q of 12 is queued while the low pass is installed, and the shelf is
    // published before the next block starts. The next beginBlock therefore meets both, and has to
    // drop the write instead of giving the shelf 12 in its gain slot.
    auto shelf = makeAutoFilterDesign (6, 2, 1024);
    shelf->applyParams (lowPassParams (48000.0, 1000.0, -6.0));
    handover.publish (std::move (shelf));
    auto* installedShelf = handover.beginBlock();
    ASSERT_EQ (installedShelf->getKind(), Dsp::kindLowShelf);
    EXPECT_EQ (installedShelf->currentParams()[2], -6.0);

    // Once the shelf is the installed design, the same slot number is accepted again and lands as
    // its gain.
    handover.writeSlot (2, 3.0f);
    handover.beginBlock();
    EXPECT_EQ (installedShelf->currentParams()[2], 3.0);
}

TEST (FilterDesignHandover, ARequestedResetClearsTheHistoryAtTheNextBlockStart)
{
    FilterDesignHandover handover;
    // 200 Hz at Q 8 decays with a time constant of about Q / (pi x f) = 12.7 ms, or 611 samples at
    // 48 kHz. The 64-sample impulse block and the 16 samples after it therefore lie well inside
    // the ring.
    handover.publish (tracked (200.0, 8.0));
    auto* f = handover.beginBlock();

    runImpulse (*f);
    EXPECT_GT (runSilence (*f, 16), 1e-3) << "a resonant low pass rings after an impulse";

    // Fills the history again, so that the silence measured below can only come from the reset,
    // which takes effect in beginBlock and not in requestReset.
    runImpulse (*f);
    handover.requestReset();
    handover.beginBlock();
    EXPECT_LT (runSilence (*f, 16), 1e-6);
}

TEST (FilterDesignHandover, DesignsSwappedWhileAudioRunsAreNeverDeletedOnTheAudioThreadConcurrency)
{
    // The counter is static, so it is cleared before the run. The live count needs no reset, as it
    // returns to zero by itself.
    TrackedLowPass::deletedOnAudioThread = 0;
    std::atomic<bool> writerDone { false };
    std::atomic<bool> badOutput { false };
    std::atomic<int> installs { 0 };
    std::atomic<int> blocks { 0 };
    constexpr int numDesigns = 3000;

    {
        FilterDesignHandover handover;
        // Published before the thread starts, so the audio loop has a design from its first block.
        handover.publish (tracked (500.0));

        std::thread audio ([&] {
            // Registered from inside the thread before it touches the handover, so that no
            // deletion there can go unnoticed.
            TrackedLowPass::audioThread = std::this_thread::get_id();
            std::vector<float> l (64), r (64);
            float* channels[] = { l.data(), r.data() };
            juce::Random noise (1);
            while (! writerDone.load())
            {
                for (int i = 0; i < 64; ++i)
                    l[(size_t) i] = r[(size_t) i] = noise.nextFloat() * 2.0f - 1.0f;

                if (auto* f = handover.beginBlock())
                {
                    // Installs can be far fewer than designs published, since a newer design
                    // replaces one that is still waiting.
                    installs += handover.installedNewDesign() ? 1 : 0;
                    f->process (64, channels);
                }
                // The input stays within -1..1 and the highest Q written below is 0.5 + 6 = 6.5,
                // so 10 leaves room for resonance and still catches a filter that runs away.
                for (auto v : l)
                    if (! std::isfinite (v) || std::abs (v) > 10.0f)
                        badOutput = true;
                // Counted after the output check, so a writer that sees the number change knows a
                // whole block has gone by.
                ++blocks;
            }
            // Cleared before the thread ends, because a finished thread's id may be given out
            // again and later deletions elsewhere must not be counted.
            TrackedLowPass::audioThread = std::thread::id();
        });

        for (int i = 1; i <= numDesigns; ++i)
        {
            // Cutoffs run from 101 to 3100 Hz, each value used once, so the one still running at
            // the end tells which design it is.
            handover.publish (tracked (100.0 + i));
            handover.writeSlot (2, 0.5f + (float) (i % 7));
            // The last round, 3000, is a multiple of 3 and writes no cutoff. Round 2998 does write
            // 2000 Hz, so the check on the final cutoff also shows that a write for an older
            // design does not leak into the last one.
            if (i % 3 == 1)
                handover.writeSlot (1, 2000.0f);
            if (i % 10 == 0)
            {
                // Let the audio thread run a block now and then, so that swaps and blocks interleave.
                const int seen = blocks.load();
                // The spin is bounded, so a stalled audio thread slows the test but cannot hang
                // it.
                for (int spin = 0; spin < 100000 && blocks.load() == seen; ++spin)
                    std::this_thread::yield();
            }
        }

        writerDone = true;
        audio.join();

        // beginBlock belongs to the audio side, so this thread may call it only after the join. It
        // installs the last design if the audio thread stopped before picking it up.
        auto* last = handover.beginBlock();
        ASSERT_NE (last, nullptr);
        EXPECT_EQ (last->currentParams()[1], 100.0 + numDesigns) << "the last design published is the one that runs";
    }

    EXPECT_EQ (TrackedLowPass::deletedOnAudioThread.load(), 0);
    EXPECT_EQ (TrackedLowPass::alive.load(), 0);
    // More than one install proves that a swap really happened while audio ran; without it the
    // deletion check could pass for lack of anything to delete.
    EXPECT_GT (installs.load(), 1);
    EXPECT_FALSE (badOutput.load());
}

//==============================================================================
// The processor
namespace
{
/** A prepared auto filter with a play head. */
struct AutoFilterRig
{
    explicit AutoFilterRig (double rate = 48000.0, int blockSize = 512) : sampleRate (rate)
    {
        // The play head is in place before prepareToPlay, in the same order for every test that
        // uses the rig.
        af.setPlayHead (&clock);
        af.prepareToPlay (rate, blockSize);
    }

    /** Sets a parameter's plain value and tells the processor, as the message thread's notification would. */
    void set (int index, float plain)
    {
        // updateValue takes a normalised value, hence the conversion. The notification is called
        // directly, so the change has been passed on when this returns and no message loop has to
        // run.
        auto* p = af.params[index];
        p->updateValue (p->convertTo0to1 (plain), true);
        af.parameterValueChanged (index, p->getValue());
    }

    // Skips the conversion, for tests that think in the 0..1 scale: Res at 0.75 gives Q 2^(-4 + 6)
    // = 4, and at 1 gives 16.
    void setNormalised (int index, float normalised)
    {
        auto* p = af.params[index];
        p->updateValue (normalised, true);
        af.parameterValueChanged (index, p->getValue());
    }

    void run (juce::AudioBuffer<float>& buffer)
    {
        juce::MidiBuffer midi;
        af.processBlock (buffer, midi);
    }

    // Declared before the processor, which keeps a pointer to it. Members are destroyed in reverse
    // order, so the clock outlives its user.
    vexley::CustomPlayHead clock;
    double sampleRate;
    AutoFilterProcessor af;
};

// Clamps before converting, as the tests expect of the processor: modulation past either end stays
// at the end frequency.
float melHz (double normalised)
{
    return AudioSpectrumMel.convertFrom0to1 ((float) juce::jlimit (0.0, 1.0, normalised));
}

/** The resonance slot of every design for Res at a plain value (0.1..2, linear): 2^(-4 + 8 x normalised Res),
    the Pow2 mapping of Q and bandwidth over -4..4 octaves. */
double pow2Resonance (float res)
{
    // Res 0.1 gives 2^-4 = 0.0625, Res 2 gives 2^4 = 16, and the default of 1 gives 2^(-4 + 8 x
    // 0.9 / 1.9), about 0.864.
    return std::exp2 (-4.0 + 8.0 * ((double) res - 0.1) / 1.9);
}

float melNormalised (float hz)
{
    return AudioSpectrumMel.convertTo0to1 (hz);
}

/** Fills both channels with a sine of the given frequency and amplitude, continuing at sample `start`. */
void fillSine (juce::AudioBuffer<float>& b, double hz, double sampleRate, long long start, float amplitude = 0.5f)
{
    for (int i = 0; i < b.getNumSamples(); ++i)
    {
        // The phase comes from the absolute sample index, so blocks join without a jump as long as
        // the caller advances start by the block length.
        const auto v = (float) (amplitude * std::sin (2.0 * juce::MathConstants<double>::pi * hz * (double) (start + i) / sampleRate));
        for (int c = 0; c < b.getNumChannels(); ++c)
            b.setSample (c, i, v);
    }
}

// Needs n above zero, since an empty range would divide zero by zero.
double rms (const float* x, int n)
{
    double sum = 0.0;
    for (int i = 0; i < n; ++i)
        sum += (double) x[i] * x[i];
    return std::sqrt (sum / n);
}
} // namespace

TEST (AutoFilterProcessor, AFreshProcessorHasItsParametersAndALowPassAtTheFreqValue)
{
    AutoFilterProcessor af;

    EXPECT_EQ (af.getName(), "AutoFilter");
    EXPECT_EQ (af.getFilterType(), 1);
    EXPECT_EQ (af.getDesignKind(), Dsp::kindLowPass);
    juce::PluginDescription description;
    af.fillInPluginDescription (description);
    EXPECT_EQ (description.deprecatedUid, 2);

    // The order is that of the index constants. Entries 4 to 7 are the LFO's own parameters, which
    // the loop below matches to lfo.params 0 to 3 by value object, so a change on either side is
    // seen by both.
    const char* shown[] = { "Enabled", "Mix", "Freq", "Res", "LFO Freq", "LFO %", "Warp", "Phase" };
    ASSERT_EQ (af.params.size(), 8);
    ASSERT_EQ (af.getParameters().size(), 8);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ (af.params[i]->getName (100), shown[i]) << "parameter " << i;

    EXPECT_EQ (af.params[0]->getValueObject(), af.enabledParam.getValueObject());
    EXPECT_EQ (af.params[1]->getValueObject(), af.mixParam.getValueObject());
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (af.params[4 + i]->getValueObject(), af.lfo.params[i]->getValueObject());

    auto* freq = af.params[AutoFilterProcessor::freqIndex];
    EXPECT_EQ (freq->getLabel(), "Hz");
    EXPECT_NEAR (freq->getValueObject()->getValue(), 8000.1f, 0.05f);
    EXPECT_NEAR (freq->convertFrom0to1 (0.0f), 20.0f, 1e-3f);
    EXPECT_NEAR (freq->convertFrom0to1 (1.0f), 20000.0f, 0.5f);

    auto* res = af.params[AutoFilterProcessor::resIndex];
    EXPECT_FLOAT_EQ (res->getNormalisableRange().start, 0.1f);
    EXPECT_FLOAT_EQ (res->getNormalisableRange().end, 2.0f);
    EXPECT_FLOAT_EQ (res->getValueObject()->getValue(), 1.0f);

    const auto p = af.getDesignParams();
    // Nothing has been prepared yet, so the design takes its rate from the shared device data.
    EXPECT_EQ (p[0], af.sharedData->getDeviceSampleRate());
    EXPECT_FLOAT_EQ ((float) p[1], freq->getValueObject()->getValue());
    EXPECT_NEAR (p[2], pow2Resonance (1.0f), 1e-5) << "Res 1 through the one resonance mapping";
}

TEST (AutoFilterProcessor, TheCutoffOfEveryBlockIsTheMelMappingOfBasePlusLfoPlusFreqMod)
{
    struct Case
    {
        float freqHz;
        float lfoPercent;
        float freqMod;
    };
    const Case cases[] = {
        { 1000.0f, 0.0f, 0.0f }, { 1000.0f, 0.0f, 0.5f }, { 1000.0f, 50.0f, 0.0f }, { 300.0f, 100.0f, -0.3f }, { 20000.0f, 0.0f, 2.0f }, { 20.0f, 0.0f, -2.0f }, // past either end
    };

    for (const auto& c : cases)
    {
        // A new rig for each case, so that neither the LFO angle nor a setting carries over from
        // the one before.
        AutoFilterRig rig (48000.0, 256);
        rig.set (AutoFilterProcessor::freqIndex, c.freqHz);
        rig.set (AutoFilterProcessor::lfoAmpIndex, c.lfoPercent);
        rig.set (AutoFilterProcessor::lfoFreqIndex, 3.0f);
        rig.af.freqModInput = c.freqMod;

        // Read back from the stored value instead of taken from the case, so that rounding in the
        // parameter's own conversion does not count as an error.
        const float base = melNormalised (rig.af.params[AutoFilterProcessor::freqIndex]->getValueObject()->getValue());
        juce::AudioBuffer<float> block (2, 256);

        for (int b = 0; b < 12; ++b)
        {
            block.clear();
            rig.run (block);

            // The angle read after the block is the one its cutoff was made from. At 3 Hz a
            // 256-sample block turns it by about 0.1 rad, which at 50 % moves the sum by up to
            // 0.015, so using the angle from before the block would miss the 2e-4 tolerance.
            const double lfo = std::sin ((double) rig.af.lfo.generator.angle.load());
            // In normalised mel units: an LFO at 50 % swings by 0.3 x 0.5 = 0.15 either way, and a
            // freqMod of 0.5 adds 0.25. For 20 kHz with freqMod 2 the sum is 1 + 1 = 2, which is
            // held at 1.
            const double expected = base + 0.3 * (c.lfoPercent / 100.0) * lfo + 0.5 * c.freqMod;
            const float cutoff = rig.af.getLastCutoff();

            SCOPED_TRACE (testing::Message() << "Freq " << c.freqHz << ", LFO " << c.lfoPercent << " %, freqMod "
                                             << c.freqMod << ", block " << b);
            EXPECT_NEAR (melNormalised (cutoff), juce::jlimit (0.0, 1.0, expected), 2e-4);
            if (expected >= 1.0)
            {
                EXPECT_FLOAT_EQ (cutoff, melHz (1.0));
            }
            if (expected <= 0.0)
            {
                EXPECT_FLOAT_EQ (cutoff, melHz (0.0));
            }
        }

        // Guards the LFO cases: with a stuck angle the sine would stay at zero and the comparison
        // above would prove nothing about the modulation.
        if (c.lfoPercent > 0.0f)
        {
            EXPECT_GT (rig.af.lfo.generator.angle.load(), 0.01f) << "the LFO moved";
        }
    }
}

TEST (AutoFilterProcessor, TheAudioDesignSettlesOnTheModulatedCutoffAndTheChosenResonance)
{
    // Output level of a 1 kHz sine against JUCE's cookbook filter at the cutoff and Q the blocks should use.
    // A design chosen while the modulation holds still goes on at the modulated cutoff, not at plain Freq.
    struct Case
    {
        float freqMod;
        float resNormalised; // < 0: Res untouched (1), Q from its normalised value
        double q;
        int designAfter; // 0: none; 1 low pass, 2 high pass, chosen halfway
    };
    const double untouched = pow2Resonance (1.0f);
    const Case cases[] = { { 0.5f, -1.0f, untouched, 0 }, { 0.0f, 1.0f, 16.0, 0 }, { -0.2f, 0.75f, 4.0, 0 }, { 0.5f, -1.0f, untouched, 2 }, { -0.2f, -1.0f, untouched, 1 } };

    for (const auto& c : cases)
    {
        constexpr double fs = 48000.0;
        // 480 samples are exactly ten periods of 1 kHz at 48 kHz, so the RMS of a single block has
        // no error from a partial period.
        constexpr int blockSize = 480;
        AutoFilterRig rig (fs, blockSize);
        rig.set (AutoFilterProcessor::lfoAmpIndex, 0.0f);
        rig.set (AutoFilterProcessor::freqIndex, 1000.0f);
        if (c.resNormalised >= 0.0f)
            rig.setNormalised (AutoFilterProcessor::resIndex, c.resNormalised);
        rig.af.freqModInput = c.freqMod;

        juce::AudioBuffer<float> block (2, blockSize);
        long long t = 0;
        // One second in all. A design chosen at block 50 leaves half a second for glides and
        // ringing to die away before the last block is measured.
        for (int b = 0; b < 100; ++b, t += blockSize)
        {
            if (b == 50 && c.designAfter != 0)
                rig.af.createFilter (c.designAfter);
            fillSine (block, 1000.0, fs, t);
            rig.run (block);
        }

        const double fc = melHz (melNormalised (rig.af.params[AutoFilterProcessor::freqIndex]->getValueObject()->getValue())
                                 + 0.5 * c.freqMod);
        using Coefficients = juce::dsp::IIR::Coefficients<double>;
        const auto reference = c.designAfter == 2 ? Coefficients::makeHighPass (fs, fc, c.q)
                                                  : Coefficients::makeLowPass (fs, fc, c.q);
        // The sine's RMS at amplitude 0.5 is about 0.354, scaled by the reference's gain at 1 kHz.
        const double expectedRms = 0.5 / std::sqrt (2.0) * reference->getMagnitudeForFrequency (1000.0, fs);

        SCOPED_TRACE (testing::Message() << "cutoff " << fc << " Hz, Q " << c.q << ", design " << c.designAfter);
        EXPECT_NEAR (rms (block.getReadPointer (0), blockSize), expectedRms, expectedRms * 0.01);
        EXPECT_NEAR (rms (block.getReadPointer (1), blockSize), expectedRms, expectedRms * 0.01);

        // What a view draws is the design at the cutoff in use.
        const auto display = rig.af.createDisplayFilter();
        EXPECT_NEAR (display->currentParams()[1], fc, fc * 1e-5);
        // The response is asked for in cycles per sample, so 1 kHz becomes 1000 / 48000, about
        // 0.0208.
        EXPECT_NEAR (std::abs (display->response (1000.0 / fs)), reference->getMagnitudeForFrequency (1000.0, fs), 1e-4);
    }
}

TEST (AutoFilterProcessor, WhileTheLfoProcessorIsDisabledTheCutoffStandsStill)
{
    AutoFilterRig rig;
    juce::AudioBuffer<float> block (2, 512);
    block.clear();
    rig.run (block);
    const float frozen = rig.af.getLastCutoff();
    const float angle = rig.af.lfo.generator.angle.load();

    // Modulation and LFO depth are both raised after the LFO is disabled. Either would move the
    // cutoff if blocks still computed it, so equality shows that the whole update is skipped.
    rig.af.lfo.enabledParam.updateValue (0.0f, true);
    rig.af.freqModInput = 1.0f;
    rig.set (AutoFilterProcessor::lfoAmpIndex, 100.0f);
    for (int b = 0; b < 4; ++b)
        rig.run (block);

    EXPECT_EQ (rig.af.getLastCutoff(), frozen);
    EXPECT_EQ (rig.af.lfo.generator.angle.load(), angle);

    rig.af.lfo.enabledParam.updateValue (1.0f, true);
    rig.run (block);
    // The modulation adds 0.5 and the LFO can take away at most 0.3, so the cutoff has to rise
    // whatever the LFO angle is.
    EXPECT_GT (rig.af.getLastCutoff(), frozen);
}

TEST (AutoFilterProcessor, ChangingTheDesignKeepsRateCutoffAndTheResonanceMapping)
{
    AutoFilterRig rig (96000.0, 256);
    rig.set (AutoFilterProcessor::freqIndex, 2500.0f);
    rig.set (AutoFilterProcessor::resIndex, 2.0f);
    const float freq = rig.af.params[AutoFilterProcessor::freqIndex]->getValueObject()->getValue();

    rig.af.createFilter (4);
    EXPECT_EQ (rig.af.getDesignKind(), Dsp::kindBandPass);
    auto p = rig.af.getDesignParams();
    EXPECT_EQ (p[0], 96000.0);
    EXPECT_FLOAT_EQ ((float) p[1], freq);
    EXPECT_NEAR (p[2], pow2Resonance (2.0f), 1e-9) << "a band pass takes Res as its bandwidth, as Res changes give it";

    rig.af.createFilter (1);
    EXPECT_EQ (rig.af.getDesignKind(), Dsp::kindLowPass);
    p = rig.af.getDesignParams();
    EXPECT_EQ (p[0], 96000.0);
    EXPECT_FLOAT_EQ ((float) p[1], freq);
    EXPECT_NEAR (p[2], 16.0, 1e-9) << "Res 2 is Q 16 on every road";

    // A number outside 1 to 9 is remembered and saved as given but builds no new design: the low
    // pass created just above stays in place.
    for (int outOfRange : { 0, 10, -3 })
    {
        rig.af.createFilter (outOfRange);
        EXPECT_EQ (rig.af.getFilterType(), outOfRange);
        EXPECT_EQ (rig.af.getDesignKind(), Dsp::kindLowPass);

        juce::ValueTree scene ("AutoFilter");
        rig.af.saveScene (scene);
        EXPECT_EQ ((int) scene.getProperty ("filterType"), outOfRange);
    }

    struct Stored
    {
        juce::var value;
        int filterType;
        Dsp::FilterKind kind;
    };
    // The order matters, as the cases share one processor. A missing property falls back to type
    // 1. "garbage" reads as 0 and 1e300 is limited to 1000000; both lie outside 1 to 9, so the
    // band shelf from the "8" before them keeps running.
    const Stored stored[] = { { juce::var(), 1, Dsp::kindLowPass }, { 7, 7, Dsp::kindHighShelf }, { "8", 8, Dsp::kindBandShelf }, { "garbage", 0, Dsp::kindBandShelf }, { 1.0e300, 1000000, Dsp::kindBandShelf }, { 2, 2, Dsp::kindHighPass } };
    for (const auto& s : stored)
    {
        juce::ValueTree scene ("AutoFilter");
        // A void value leaves the property out altogether, which makes the missing case differ
        // from a stored zero.
        if (! s.value.isVoid())
            scene.setProperty ("filterType", s.value, nullptr);
        rig.af.loadScene (scene);
        EXPECT_EQ (rig.af.getFilterType(), s.filterType) << s.value.toString();
        EXPECT_EQ (rig.af.getDesignKind(), s.kind) << s.value.toString();
    }
}

TEST (AutoFilterProcessor, AMonoBlockComesBackFilteredLikeEitherChannelOfAStereoOne)
{
    AutoFilterRig mono, stereo;
    juce::AudioBuffer<float> one (1, 512), two (2, 512);
    juce::Random noise (7);

    for (int b = 0; b < 6; ++b)
    {
        for (int i = 0; i < 512; ++i)
        {
            const float v = noise.nextFloat() * 2.0f - 1.0f;
            one.setSample (0, i, v);
            two.setSample (0, i, v);
            two.setSample (1, i, v);
        }
        // Processing happens in place, so the input is copied first. The last check in the loop
        // needs it to show that the two rigs agree on filtered sound and not on sound passed
        // through.
        const juce::AudioBuffer<float> input (one);
        mono.run (one);
        stereo.run (two);

        for (int i = 0; i < 512; ++i)
            ASSERT_EQ (one.getSample (0, i), two.getSample (0, i)) << "block " << b << ", sample " << i;
        EXPECT_GT (std::abs (one.getSample (0, 100) - input.getSample (0, 100)), 0.0f);
    }
}

TEST (AutoFilterProcessor, ANullPlayHeadLeavesAllThreePlayHeadsAsTheyWere)
{
    vexley::CustomPlayHead clock;
    AutoFilterProcessor af;
    af.setPlayHead (&clock);
    af.setPlayHead (nullptr);
    EXPECT_EQ (af.getPlayHead(), &clock);
    EXPECT_EQ (af.lfo.getPlayHead(), &clock);
    EXPECT_EQ (af.spectrum.getPlayHead(), &clock);
}

//==============================================================================
namespace
{
using vexley::test::RobustnessCase;
using vexley::test::robustnessCases;

class AutoFilterRobustness : public ::testing::TestWithParam<RobustnessCase>
{
};
} // namespace

TEST_P (AutoFilterRobustness, ASweepTo20kHzAtFullResonanceStaysFiniteAndBoundedAndRecoversFromNaN)
{
    const auto c = GetParam();
    // The prepared size and the size of the blocks that follow come from separate fields of the
    // case, so they may differ.
    AutoFilterRig rig (c.sampleRate, c.preparedBlock);
    rig.set (AutoFilterProcessor::freqIndex, 200.0f);
    rig.setNormalised (AutoFilterProcessor::resIndex, 1.0f); // Q 16
    rig.set (AutoFilterProcessor::lfoAmpIndex, 100.0f);
    rig.set (AutoFilterProcessor::lfoFreqIndex, 5.0f);

    // A full-scale noise input; the envelope input rises past what reaches 20 kHz even at the LFO's lowest
    // point (0.5 x 3 - 0.3 > 1), holds, and falls.
    const int total = std::max ((int) (0.4 * c.sampleRate), 12 * c.blockSize);
    juce::AudioBuffer<float> block (2, c.blockSize);
    juce::Random noise (3);
    float peak = 0.0f;
    float highestCutoff = 0.0f;

    auto fillNoise = [&] {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < c.blockSize; ++i)
                block.setSample (ch, i, noise.nextFloat() * 2.0f - 1.0f);
    };

    // Stops at the first sample that is not finite and returns false, so the caller can leave the
    // test with one failure instead of thousands. The peak is kept across both phases.
    auto runChecked = [&] (const char* phase) {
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
                peak = std::max (peak, std::abs (v));
            }
        return true;
    };

    for (int done = 0; done < total; done += c.blockSize)
    {
        const double t = (double) done / total;
        // Rises to 7.5 x 0.4 = 3 over the first 40 % of the run, holds until 70 %, then falls in a
        // straight line to zero.
        rig.af.freqModInput = (float) (t < 0.4 ? 7.5 * t : (t < 0.7 ? 3.0 : 3.0 * (1.0 - t) / 0.3));
        fillNoise();
        if (! runChecked ("sweep"))
            return;
        highestCutoff = std::max (highestCutoff, rig.af.getLastCutoff());
    }

    EXPECT_FLOAT_EQ (highestCutoff, melHz (1.0)) << "the sweep reached 20 kHz";
    // Sixteen is the resonance peak of the static filter; sweeping it may add a few times that, not more.
    EXPECT_LT (peak, 64.0f);

    // A block with NaN and infinity in it, then normal blocks: the first one is already finite.
    fillNoise();
    // Places bad values at the start, middle and end of the block. If the block holds a single
    // sample, the last write replaces the NaN in channel 0.
    block.setSample (0, 0, std::numeric_limits<float>::quiet_NaN());
    block.setSample (1, c.blockSize / 2, std::numeric_limits<float>::infinity());
    block.setSample (0, c.blockSize - 1, -std::numeric_limits<float>::infinity());
    // Run without the check, since this block's own output is allowed to be bad. What counts is
    // that nothing of it stays in the filter's history.
    rig.run (block);

    double energy = 0.0;
    // About 50 ms of blocks, at least one: 2400 / 512 gives 4 at 48 kHz.
    const int after = std::max (1, (int) (0.05 * c.sampleRate) / c.blockSize);
    for (int b = 0; b < after; ++b)
    {
        fillNoise();
        if (! runChecked ("after the bad block"))
            return;
        energy += rms (block.getReadPointer (0), c.blockSize);
    }
    EXPECT_GT (energy, 0.0) << "the filter passes sound again";
    EXPECT_LT (peak, 64.0f);
}

INSTANTIATE_TEST_SUITE_P (RatesAndBlockSizes, AutoFilterRobustness, ::testing::ValuesIn (robustnessCases()));

//==============================================================================
TEST (AutoFilterProcessor, DesignAndParameterChangesFromOtherThreadsWhileAudioRunsKeepTheOutputSoundConcurrency)
{
    AutoFilterRig rig (48000.0, 256);
    rig.set (AutoFilterProcessor::lfoAmpIndex, 100.0f);
    rig.set (AutoFilterProcessor::lfoFreqIndex, 8.0f);

    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };
    std::atomic<bool> bad { false };

    std::thread audio ([&] {
        juce::AudioBuffer<float> block (2, 256);
        juce::Random noise (5);
        while (! stop.load())
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 256; ++i)
                    block.setSample (ch, i, noise.nextFloat() * 2.0f - 1.0f);
            // Steps from -1 to 0.95 over 40 blocks and starts again, so the cutoff travels the
            // range and hits its limits while designs change.
            rig.af.freqModInput = (float) ((blocks.load() % 40) / 20.0 - 1.0);
            rig.run (block);
            // The comparison is written as "not below" because a NaN fails every comparison, so it
            // is caught together with values that are too large.
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 256; ++i)
                    // Random designs with up to +24 dB gain at resonance 16, switched mid-stream, may peak
                    // well above full scale for a block; a blow-up runs far past this.
                    if (! (std::abs (block.getSample (ch, i)) < 1000.0f))
                        bad = true;
            ++blocks;
        }
    });

    // The load/save thread restores scenes while the message thread picks designs and turns knobs.
    std::thread loader ([&] {
        for (int i = 0; i < 200 && ! stop.load(); ++i)
        {
            juce::ValueTree scene ("AutoFilter");
            scene.setProperty ("filterType", 1 + i % 9, nullptr);
            rig.af.loadScene (scene);
            std::this_thread::sleep_for (std::chrono::microseconds (200));
        }
    });

    juce::Random choice (11);
    for (int i = 0; i < 400; ++i)
    {
        // Draws 0 to 10, so the two out-of-range numbers next to 1 and 9 take part as well.
        rig.af.createFilter (choice.nextInt (11));
        rig.setNormalised (AutoFilterProcessor::resIndex, choice.nextFloat());
        rig.set (AutoFilterProcessor::freqIndex, 20.0f + 19980.0f * choice.nextFloat());
        if (i % 50 == 0)
            rig.af.reset();
        std::this_thread::sleep_for (std::chrono::microseconds (100));
    }

    // The loader ends first, then ten more blocks run, so the audio thread has worked with the
    // final state before it is told to stop.
    loader.join();
    const int before = blocks.load();
    while (blocks.load() < before + 10)
        std::this_thread::yield();
    stop = true;
    audio.join();

    EXPECT_FALSE (bad.load());
    EXPECT_GT (blocks.load(), 10);
}

TEST (AutoFilterProcessor, BlocksAllocateNothingWhileTheLfoSweepsTheModulationTogglesAndDesignsChange)
{
    if (! test::ThreadAllocationCounter::available())
        GTEST_SKIP() << "allocation counting is not available in sanitizer builds";

    AutoFilterRig rig (48000.0, 512);
    rig.set (AutoFilterProcessor::lfoAmpIndex, 100.0f);
    rig.set (AutoFilterProcessor::lfoFreqIndex, 10.0f);
    juce::AudioBuffer<float> block (2, 512);
    juce::MidiBuffer midi;
    juce::Random noise (9);

    long allocations = 0;
    // 100 blocks of warm-up and 1000 that are counted. Designs change at 50, 150 and so on with
    // types 1 to 9 in turn, so every type is built within the run.
    for (int b = 0; b < 1100; ++b)
    {
        block.setSize (2, 512, true, false, true);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 512; ++i)
                block.setSample (ch, i, noise.nextFloat() * 2.0f - 1.0f);

        // Off the audio path: a new design every 100 blocks, the resonance every 10.
        if (b % 100 == 50)
            rig.af.createFilter (1 + (b / 100) % 9);
        if (b % 10 == 5)
            rig.setNormalised (AutoFilterProcessor::resIndex, (float) (b % 7) / 7.0f);
        // Flips every eight blocks, which is often enough to fall both inside and between design
        // and resonance changes.
        rig.af.freqModInput = (b / 8) % 2 == 0 ? 0.0f : 0.8f;

        const int size = b % 3 == 0 ? 512 : 100 + b % 300; // shorter host blocks too
        block.setSize (2, size, true, false, true);
        midi.clear();

        if (b < 100)
        {
            rig.af.processBlock (block, midi); // warm-up
            continue;
        }

        // Only processBlock lies between begin and end, so building a design is not counted.
        // Installing it is, because the change is made just before the block that picks it up.
        test::ThreadAllocationCounter::begin();
        rig.af.processBlock (block, midi);
        allocations += test::ThreadAllocationCounter::end();
    }

    EXPECT_EQ (allocations, 0);
}
