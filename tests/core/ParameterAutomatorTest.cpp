/*
 * Exercises ParameterAutomator without a host or audio device. A test builds a target value,
 * attaches an automator, calls advance with a block length in samples, and compares the written
 * value or the wave generator's state with figures worked out by hand. A CustomPlayHead supplies
 * the tempo, the automator holds the settings (rate, depth, skew, phase), and the generator keeps
 * the running angle. Values are written once setAutomating (true) has been called, at most one per
 * block. Later tests cover change messages, scenes, bad stored numbers and changes made while a
 * second thread runs.
 */
#include "core/ParameterAutomator.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <thread>

using vexley::CustomPlayHead;
using vexley::ParameterAutomator;
using vexley::ParameterValueObject;
using vexley::WaveGenerator;

namespace
{
constexpr double pi = juce::MathConstants<double>::pi;
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();

// The position starts out empty, and JUCE keeps its fields optional, so tempo and time signature
// are all that the play head is told here.
void setHostPosition (CustomPlayHead& playHead, double bpm, int numerator, int denominator)
{
    juce::AudioPlayHead::PositionInfo position;
    position.setBpm (bpm);
    position.setTimeSignature (juce::AudioPlayHead::TimeSignature { numerator, denominator });
    playHead.copyFromHost (position);
}

// The interval of 0 keeps the range continuous, so expected values need no snapping step. The
// tests hold the returned Ptr in a local declared before the automator, which is handed the raw
// pointer; locals are destroyed in reverse order, so the automator is gone before that reference
// is released.
ParameterValueObject::Ptr makeTarget (float start, float end, float skew = 1.0f, float value = 0.0f)
{
    ParameterValueObject::Ptr target = new ParameterValueObject();
    target->setQProps (vexley::unquantized, { start, end, 0.0f, skew });
    target->storeValue (value);
    return target;
}

// The closed form of the increment: 2 pi f / sample rate radians per sample.
double incrementFor (double hz, double sampleRate) { return 2.0 * pi * hz / sampleRate; }

// Change messages arrive on the message thread, so count moves while a test pumps the message
// loop. The same thread reads it, which is why a plain int is enough.
struct ChangeCounter : juce::ChangeListener
{
    void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
    int count = 0;
};

// A stored value as text for a failure's message. The framework's own var::toString casts a double to int
// on its way, which is undefined for NaN; the stream conversion is not.
juce::String describe (const juce::var& v) { return v.isDouble() ? juce::String ((double) v) : v.toString(); }
} // namespace

//==============================================================================
TEST (ParameterAutomator, RateIsMeasuresPerCycleAtTheHostTempo)
{
    // expectedHz is derived by hand: a measure holds numerator * 4 / denominator quarter notes of
    // 60 / bpm seconds, and a cycle lasts rate measures. At 120 bpm in 4/4 that is 4 * 0.5 = 2 s,
    // so 0.5 Hz.
    struct Case
    {
        const char* name;
        bool withPlayHead;
        double bpm;
        int numerator, denominator;
        float rate;
        double sampleRate;
        double expectedHz;
    };

    // The 7/8 case is 3.5 quarters of 60 / 140 s, a measure of 1.5 s, so a quarter of it repeats
    // at about 2.67 Hz. Rates of 0 and below give a cycle of 256 s, which is 128 measures of 2 s
    // at this tempo, and not a division by zero or a backward wave.
    const Case cases[] = {
        { "120 bpm 4/4, one measure", true, 120.0, 4, 4, 1.0f, 44100.0, 0.5 },
        { "no play head counts as 120 bpm 4/4", false, 0.0, 0, 0, 1.0f, 44100.0, 0.5 },
        { "90 bpm 3/4, half a measure", true, 90.0, 3, 4, 0.5f, 44100.0, 1.0 },
        { "rate 0 is the slowest cycle", true, 120.0, 4, 4, 0.0f, 44100.0, 1.0 / 256.0 },
        { "negative rate is the slowest cycle", true, 120.0, 4, 4, -2.0f, 48000.0, 1.0 / 256.0 },
        { "60 bpm 4/4, two measures, 96 kHz", true, 60.0, 4, 4, 2.0f, 96000.0, 0.125 },
        // A 6/8 measure holds three quarter notes: 1.5 s at 120 bpm.
        { "120 bpm 6/8, one measure", true, 120.0, 6, 8, 1.0f, 48000.0, 1.0 / 1.5 },
        { "140 bpm 7/8, a quarter measure", true, 140.0, 7, 8, 0.25f, 44100.0, 4.0 / (3.5 * 60.0 / 140.0) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        CustomPlayHead playHead;
        if (c.withPlayHead)
            setHostPosition (playHead, c.bpm, c.numerator, c.denominator);

        // A null play head is the case without a host; the bpm and signature of 0 in that row are
        // not read.
        ParameterAutomator automator (nullptr, c.sampleRate, c.withPlayHead ? &playHead : nullptr);
        automator.rate->storeValue (c.rate);
        automator.setAutomating (true);

        // No block is advanced here, so the increments have to be right as soon as the rate is
        // stored and the LFO is switched on. The tolerances are relative, because the frequencies
        // run from 1/256 Hz to about 2.67 Hz and one absolute margin would be far too wide for the
        // slowest.
        const double expectedIncrement = incrementFor (c.expectedHz, c.sampleRate);
        const auto& generator = automator.waveGenerator;
        EXPECT_NEAR (automator.getCycleFrequency(), c.expectedHz, c.expectedHz * 1e-6);
        EXPECT_NEAR (generator.angleIncrement.load(), expectedIncrement, expectedIncrement * 1e-5);
        EXPECT_NEAR (generator.effectiveAngleIncrement.load(), expectedIncrement, expectedIncrement * 1e-5);
        EXPECT_NEAR (generator.masterAngleIncrement.load(), expectedIncrement, expectedIncrement * 1e-5);
    }

    // The figure quoted for 120 bpm, 4/4, one measure per cycle at 44.1 kHz.
    ParameterAutomator automator (nullptr, 44100.0, nullptr);
    // pi / 44100 is about 7.124e-5. This automator is not switched on, so the increment comes from
    // construction alone.
    EXPECT_NEAR (automator.waveGenerator.angleIncrement.load(), 7.12e-5, 0.01e-5);
}

TEST (ParameterAutomator, SwingsTheParameterAtTheTempoSyncedRate)
{
    struct Run
    {
        double sampleRate;
        int blockSize;
    };

    // The runs mix sample rates with block lengths. At 44.1 kHz with 512 samples a two-second
    // cycle is 88200 / 512 = 172.27 blocks, so it does not end on a block boundary.
    for (const auto run : { Run { 44100.0, 512 }, Run { 48000.0, 64 }, Run { 96000.0, 1000 } })
    {
        SCOPED_TRACE (run.sampleRate);
        CustomPlayHead playHead;
        setHostPosition (playHead, 120.0, 4, 4);

        // The stored 0.5 becomes the base the wave swings around. At a depth of 100 % the swing is
        // half the range either way, so it covers 0 to 1.
        auto target = makeTarget (0.0f, 1.0f, 1.0f, 0.5f);
        ParameterAutomator automator (target.get(), run.sampleRate, &playHead);
        automator.depth->storeValue (100.0f);
        automator.setAutomating (true);

        // 0.5 Hz: a full cycle every two seconds, from the generator's starting phase of 0.01 rad.
        const int blocks = (int) (2.5 * run.sampleRate / run.blockSize);
        // 2.5 s is a cycle and a quarter, enough to pass the peak near 0.5 s and the trough near
        // 1.5 s. Both trackers start at the opposite end, so the first block replaces them.
        float lowest = 1.0f, highest = 0.0f;
        for (int k = 1; k <= blocks; ++k)
        {
            // The written value belongs to the end of the block: k starts at 1, so the expected
            // phase after the first call already includes that whole block.
            automator.advance (run.blockSize, *target);
            const double seconds = (double) k * run.blockSize / run.sampleRate;
            const double expected = 0.5 + 0.5 * std::sin (0.01 + 2.0 * pi * 0.5 * seconds);
            // The phase accumulates from block to block, so the first mismatch ends the test
            // instead of being repeated for the blocks after it.
            ASSERT_NEAR (target->getValue(), expected, 2e-3) << "block " << k;
            lowest = juce::jmin (lowest, target->getValue());
            highest = juce::jmax (highest, target->getValue());
        }
        // The extremes may fall between two block ends, hence a margin of 0.01 rather than exact
        // limits.
        EXPECT_LT (lowest, 0.01f);
        EXPECT_GT (highest, 0.99f);
    }
}

TEST (ParameterAutomator, FollowsTempoTimeSignatureAndRateChangesAtTheNextBlock)
{
    CustomPlayHead playHead;
    setHostPosition (playHead, 120.0, 4, 4);
    auto target = makeTarget (0.0f, 1.0f);
    ParameterAutomator automator (target.get(), 44100.0, &playHead);
    automator.setAutomating (true);
    automator.advance (64, *target);

    // A reference to the atomic, so the loads below see the increment as it is at that moment.
    const auto& increment = automator.waveGenerator.angleIncrement;
    EXPECT_NEAR (increment.load(), incrementFor (0.5, 44100.0), 1e-9);

    // A measure now lasts 4 s, hence 0.25 Hz. The check comes after the next advance, by which
    // time a new tempo has to have arrived.
    setHostPosition (playHead, 60.0, 4, 4);
    automator.advance (64, *target);
    EXPECT_NEAR (increment.load(), incrementFor (0.25, 44100.0), 1e-9);

    // A time signature change alone also takes effect: a 3/4 measure at 60 bpm lasts 3 s.
    setHostPosition (playHead, 60.0, 3, 4);
    automator.advance (64, *target);
    EXPECT_NEAR (increment.load(), incrementFor (1.0 / 3.0, 44100.0), 1e-9);

    // Half of the 3 s measure is 1.5 s, so 2/3 Hz.
    automator.rate->storeValue (0.5f);
    automator.advance (64, *target);
    EXPECT_NEAR (increment.load(), incrementFor (2.0 / 3.0, 44100.0), 1e-9);

    // Doubling the sample rate leaves the frequency at 2/3 Hz and halves the increment per sample.
    automator.prepare (88200.0);
    automator.advance (64, *target);
    EXPECT_NEAR (increment.load(), incrementFor (2.0 / 3.0, 88200.0), 1e-9);
}

TEST (ParameterAutomator, DepthBaseAndRangesShapeTheWrittenValue)
{
    // base is normalised and depth is in percent; expectedX is base plus or minus depth / 200,
    // limited to 0..1. With base 0.5 and depth 50 that gives 0.75 and 0.25.
    struct Case
    {
        const char* name;
        float start, end, rangeSkew;
        float base, depth;
        float angle;      // square wave: +1 below pi, -1 from pi on
        double expectedX; // normalised swing, before the range's skew
    };

    // The two clamped rows overshoot on purpose: 0.9 + 0.5 = 1.4 is held at 1, and 0.1 - 0.5 =
    // -0.4 at 0. The skewed rows expect the same x as the linear ones, because the range's skew
    // comes in after the swing.
    const Case cases[] = {
        { "half depth, wave +1", 0.0f, 1.0f, 1.0f, 0.5f, 50.0f, 0.5f, 0.75 },
        { "half depth, wave -1", 0.0f, 1.0f, 1.0f, 0.5f, 50.0f, 4.0f, 0.25 },
        { "full depth, wave +1", 0.0f, 1.0f, 1.0f, 0.5f, 100.0f, 0.5f, 1.0 },
        { "clamped at the top", 0.0f, 1.0f, 1.0f, 0.9f, 100.0f, 0.5f, 1.0 },
        { "clamped at the bottom", 0.0f, 1.0f, 1.0f, 0.1f, 100.0f, 4.0f, 0.0 },
        { "no depth stays at the base", 20.0f, 20000.0f, 1.0f, 0.5f, 0.0f, 0.5f, 0.5 },
        { "skewed range, wave +1", 20.0f, 20000.0f, 0.3f, 0.5f, 50.0f, 0.5f, 0.75 },
        { "skewed range, wave -1", 20.0f, 20000.0f, 0.3f, 0.5f, 50.0f, 4.0f, 0.25 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto target = makeTarget (c.start, c.end, c.rangeSkew, c.start);
        ParameterAutomator automator (target.get());
        automator.waveGenerator.setWaveType (WaveGenerator::square);
        automator.depth->storeValue (c.depth);
        // Replaces the base that construction took from the stored value, which is the start of
        // the range and so 0 here.
        automator.setBaseValue (c.base);
        // The block moves the angle on, but 32 samples at 0.5 Hz are about 0.0023 rad, so 0.5 and
        // 4.0 stay in their own half of the square wave.
        automator.waveGenerator.angle = c.angle;
        automator.setAutomating (true);

        automator.advance (32, *target);
        // JUCE's range does the reference conversion. For 20..20000 with a skew of 0.3, x = 0.75
        // gives about 7678 and x = 0.25 about 217.
        const juce::NormalisableRange<float> reference { c.start, c.end, 0.0f, c.rangeSkew };
        const float expected = reference.convertFrom0to1 ((float) c.expectedX);
        // The margin grows with the value, since a float near 20000 has steps of about 0.002. The
        // floor of 1e-5 keeps the check usable where the expected value is 0.
        EXPECT_NEAR (target->getValue(), expected, juce::jmax (1e-5f, std::abs (expected) * 1e-5f));
    }

    // x = 0.5 on 20..20000 without skew lands on 10010 before quantisation.
    auto wide = makeTarget (20.0f, 20000.0f);
    ParameterAutomator automator (wide.get());
    // A depth of 0 takes the wave out of the sum, which leaves the base alone: 20 + 0.5 * 19980 =
    // 10010.
    automator.depth->storeValue (0.0f);
    automator.setBaseValue (0.5f);
    automator.setAutomating (true);
    automator.advance (32, *wide);
    EXPECT_FLOAT_EQ (wide->getValue(), 10010.0f);
}

TEST (ParameterAutomator, MapsIntoTheCurrentRangeAndQuantises)
{
    // The current range narrower than the maximum: the swing spans the current one.
    auto narrowed = makeTarget (0.0f, 1.0f);
    // The maximum stays at 0..1, so mapping over the wrong range would give 0.75 instead of the
    // expected 0.5.
    narrowed->editProps (vexley::unquantized, [] (vexley::QuantizeProperties& props) { props.currentRange = { 0.2f, 0.6f }; });
    ParameterAutomator automator (narrowed.get());
    automator.waveGenerator.setWaveType (WaveGenerator::square);
    automator.setBaseValue (0.5f);
    automator.setAutomating (true);
    automator.advance (32, *narrowed);
    // The starting phase of 0.01 rad puts the square wave at +1 and the default depth is 50 %, so
    // x is 0.75 and the value 0.2 + 0.3 = 0.5.
    EXPECT_NEAR (narrowed->getValue(), 0.2f + 0.4f * 0.75f, 1e-6f);

    // A pitch scale makes the written value a whole number of semitones.
    ParameterValueObject::Ptr pitched = new ParameterValueObject();
    // The maximum range is set in an edit of its own before the current one, so the current range
    // already fits inside it when it arrives.
    pitched->editProps (vexley::pitchQuantized, [] (vexley::QuantizeProperties& props) { props.maxRange = { 0.0f, 10.0f }; });
    pitched->editProps (vexley::pitchQuantized, [] (vexley::QuantizeProperties& props) { props.currentRange = { 0.0f, 10.0f }; });
    pitched->setPitchQuant (vexley::MusicalScales::semis);
    ParameterAutomator quantised (pitched.get());
    quantised.waveGenerator.setWaveType (WaveGenerator::square);
    quantised.setBaseValue (0.0f);
    quantised.depth->storeValue (50.0f); // x = 0.25: 2.5 semitones before quantisation
    quantised.setAutomating (true);
    quantised.advance (32, *pitched);
    const float written = pitched->getValue();
    // 2.5 lies exactly between two semitones, so the test accepts 2 or 3 and insists on a whole
    // number; the direction of rounding is left open.
    EXPECT_EQ (written, std::round (written));
    EXPECT_GE (written, 2.0f);
    EXPECT_LE (written, 3.0f);
}

TEST (ParameterAutomator, WritesOnlyWhileRunningAndOnlyWhenTheValueChanges)
{
    // Counts stores as listeners see them, independently of what advance returns.
    struct StoreCounter : ParameterValueObject::Listener
    {
        void PVO_Changed (ParameterValueObject&) override { ++count; }
        int count = 0;
    } stores;

    auto target = makeTarget (0.0f, 1.0f, 1.0f, 0.5f);
    // Added after makeTarget has stored 0.5, so that store is not counted.
    target->add_PVO_Listener (&stores);
    ParameterAutomator automator (target.get());
    automator.waveGenerator.setWaveType (WaveGenerator::square);

    // While stopped, advance must leave the phase alone as well as the value; otherwise the wave
    // would have moved on unheard by the time it is switched on.
    const float angleBefore = automator.waveGenerator.angle.load();
    EXPECT_FALSE (automator.advance (512, *target));
    EXPECT_EQ (automator.waveGenerator.angle.load(), angleBefore);
    EXPECT_EQ (target->getValue(), 0.5f);

    automator.setAutomating (true);
    // The result says whether a new value was written, here the move from 0.5 to 0.5 + 0.25.
    EXPECT_TRUE (automator.advance (512, *target));
    EXPECT_FLOAT_EQ (target->getValue(), 0.75f);
    EXPECT_FALSE (automator.advance (512, *target)); // the square wave still at +1
    EXPECT_FALSE (automator.advance (0, *target));
    EXPECT_EQ (stores.count, 1);

    automator.setAutomating (false);
    EXPECT_FALSE (automator.advance (512, *target));
    target->remove_PVO_Listener (&stores);
}

TEST (ParameterAutomator, ConstructionSetsUpItsSettings)
{
    auto target = makeTarget (0.0f, 10.0f, 1.0f, 3.0f);
    ParameterAutomator automator (target.get());

    // 3 in a range of 0..10 is 0.3: the base is the normalised form of the value the target held
    // at construction.
    EXPECT_FLOAT_EQ (automator.getBaseValue(), 0.3f);
    EXPECT_FALSE (automator.isAutomating());
    EXPECT_EQ (automator.waveGenerator.waveType.load(), (int) WaveGenerator::sine);
    EXPECT_TRUE (automator.waveGenerator.smoothWave.load());

    EXPECT_EQ (automator.depth->getValue(), 50.0f);
    EXPECT_EQ (automator.depth->getMaxRange().end, 100.0f);
    EXPECT_EQ (automator.depth->getUnits(), "%");

    // The rate carries two sets of settings: 1/64 to 4 measures for beat quantisation, which is
    // active and supplies the "meas" unit, and 0.1 to 10 Hz for unquantised use.
    const auto& rate = *automator.rate;
    EXPECT_EQ (rate.getValue(), 1.0f);
    EXPECT_EQ (rate.quantizeType.load(), (int) vexley::beatQuantized);
    EXPECT_EQ (rate.beatIndex.load(), (int) vexley::BeatQuantizations::common);
    EXPECT_EQ (rate.getUnits(), "meas");
    EXPECT_EQ (rate.getProps (vexley::beatQuantized).maxRange.start, 0.015625f);
    EXPECT_EQ (rate.getProps (vexley::beatQuantized).maxRange.end, 4.0f);
    EXPECT_EQ (rate.getProps (vexley::unquantized).currentRange.start, 0.1f);
    EXPECT_EQ (rate.getProps (vexley::unquantized).currentRange.end, 10.0f);
    EXPECT_EQ (rate.getProps (vexley::unquantized).units, "Hz");

    EXPECT_EQ (automator.skew->getValue(), 0.0f);
    EXPECT_EQ (automator.skew->getMaxRange().start, -100.0f);
    EXPECT_EQ (automator.phase->getMaxRange().end, 180.0f);
    // The bytes go through CharPointer_UTF8 because juce::String expects a plain char literal to
    // be ASCII.
    EXPECT_EQ (automator.phase->getUnits(), juce::String (juce::CharPointer_UTF8 ("\xc2\xb0")));

    // The rate is in place before the LFO first runs.
    EXPECT_NEAR (automator.waveGenerator.angleIncrement.load(), incrementFor (0.5, 44100.0), 1e-9);

    // With no parameter there is no value to take a base from, so it starts at 0.
    ParameterAutomator withoutParameter (nullptr);
    EXPECT_EQ (withoutParameter.getBaseValue(), 0.0f);
}

TEST (ParameterAutomator, SkewAndPhaseSettingsReachTheGenerator)
{
    auto target = makeTarget (0.0f, 1.0f, 1.0f, 0.5f);
    ParameterAutomator automator (target.get());
    auto& generator = automator.waveGenerator;

    // The setting reaches the generator from storeValue itself, with no block in between. Percent
    // becomes a factor, 50 to 0.5, and the phase is left untouched.
    automator.skew->storeValue (50.0f);
    EXPECT_FLOAT_EQ (generator.skew.load(), 0.5f);
    EXPECT_EQ (generator.getPhaseAngleTarget(), 0.0f);
    EXPECT_EQ (generator.getPhaseOffset(), 0.0f);

    // The skew bends the phase the wave is read at.
    automator.depth->storeValue (100.0f);
    automator.setAutomating (true);
    automator.advance (441, *target);
    // The angle is read after advance, the point the written value belongs to. After 441 samples
    // it is about 0.041 rad, the wave is read at about 0.541 rad, and the value is about 0.76.
    const double a = generator.angle.load();
    EXPECT_NEAR (target->getValue(), 0.5 + 0.5 * std::sin (a + 0.5 * std::cos (a)), 1e-3);

    // 90 degrees glides to pi/2 over 50 ms: 2205 samples at 44.1 kHz.
    automator.skew->storeValue (0.0f);
    automator.phase->storeValue (90.0f);
    // The target jumps at once, while the offset follows with the samples processed: 882 of 2205
    // are 40 % of the way, about 0.628 rad.
    EXPECT_NEAR (generator.getPhaseAngleTarget(), pi / 2.0, 1e-6);
    automator.advance (882, *target);
    EXPECT_NEAR (generator.getPhaseOffset(), pi / 2.0 * 882.0 / 2205.0, 1e-4);

    // A new phase mid-glide carries on from where the offset is: the generator is not re-prepared.
    const float midway = generator.getPhaseOffset();
    automator.phase->storeValue (0.0f);
    EXPECT_EQ (generator.getPhaseOffset(), midway);
    // A whole ramp length is enough to bring the offset back to 0 from midway.
    automator.advance (2205, *target);
    EXPECT_NEAR (generator.getPhaseOffset(), 0.0, 1e-6);
}

TEST (ParameterAutomator, PrepareSetsTheGeneratorUpForTheSampleRate)
{
    auto target = makeTarget (0.0f, 1.0f);
    ParameterAutomator automator (target.get());
    auto& generator = automator.waveGenerator;

    automator.prepare (48000.0);
    EXPECT_EQ (generator.sampleRate.load(), 48000.0f);
    // Both lengths follow the sample rate: 50 ms at 48 kHz is 2400 samples, and 12000 is a quarter
    // of a second.
    EXPECT_EQ (generator.getPhaseRampLength(), 2400);
    EXPECT_EQ (generator.displayQueue.getTotalSize(), 12000);
    EXPECT_NEAR (generator.angleIncrement.load(), incrementFor (0.5, 48000.0), 1e-9);

    // A rate that is zero, negative or not finite is ignored, so the 48 kHz set above stays in
    // force together with its increment.
    for (double hostile : { 0.0, -44100.0, notANumber, infinity })
    {
        automator.prepare (hostile);
        EXPECT_EQ (generator.sampleRate.load(), 48000.0f) << hostile;
        EXPECT_NEAR (generator.angleIncrement.load(), incrementFor (0.5, 48000.0), 1e-9) << hostile;
    }

    // At construction there is no earlier rate to keep, so NaN leads to 44100.
    ParameterAutomator hostileAtBirth (nullptr, notANumber);
    EXPECT_EQ (hostileAtBirth.waveGenerator.sampleRate.load(), 44100.0f);
}

// The two switches on come back to back, and JUCE merges change messages still waiting for the
// message loop. The switches off have the loop pumped between them, so there a message from the
// repeated call would be counted separately.
TEST (ParameterAutomator, SwitchingSendsOneChangeMessagePerChange)
{
    ParameterAutomator automator (nullptr);
    ChangeCounter counter;
    automator.addChangeListener (&counter);

    const auto before = juce::Time::currentTimeMillis();
    automator.setAutomating (true);
    automator.setAutomating (true);
    EXPECT_GE (automator.getLastStepTime(), before);
    EXPECT_TRUE (vexley::test::pumpUntil ([&] { return counter.count >= 1; }));
    // A message too many would arrive late; the extra 50 ms give it time to show up before the
    // exact count is checked.
    vexley::test::pumpFor (50);
    EXPECT_EQ (counter.count, 1);

    automator.setAutomating (false);
    EXPECT_TRUE (vexley::test::pumpUntil ([&] { return counter.count >= 2; }));
    automator.setAutomating (false);
    vexley::test::pumpFor (50);
    EXPECT_EQ (counter.count, 2);

    // counter is destroyed before automator, so it has to leave the listener list first.
    automator.removeChangeListener (&counter);
}

//==============================================================================
TEST (ParameterAutomator, SceneRoundTripsItsSettings)
{
    // Neither automator in this test has a parameter, so their bases come from setBaseValue and
    // from the scene.
    ParameterAutomator saved (nullptr);
    saved.setBaseValue (0.3f);
    saved.phase->storeValue (90.0f);
    saved.skew->storeValue (40.0f);
    saved.waveGenerator.setWaveType (WaveGenerator::triangle);
    saved.setAutomating (true);

    juce::ValueTree node ("Automator");
    saved.saveScene (node);
    EXPECT_EQ ((double) node["baseValue"], (double) 0.3f);
    EXPECT_TRUE ((bool) node["enabled"]);
    EXPECT_EQ ((double) node["phase"], 90.0);
    EXPECT_EQ ((double) node["skew"], 40.0); // the setting in %, not the generator's factor
    EXPECT_EQ ((int) node["waveType"], (int) WaveGenerator::triangle);
    // In radians, derived from the 90 degrees stored under "phase".
    EXPECT_NEAR ((double) node["phaseAngleTarget"], pi / 2.0, 1e-6);
    // Key order is part of what is checked: baseValue comes first and skew fourth.
    EXPECT_EQ (node.getPropertyName (0).toString(), "baseValue");
    EXPECT_EQ (node.getPropertyName (3).toString(), "skew");

    ParameterAutomator loaded (nullptr);
    ChangeCounter counter;
    // Registered before loading, so that the message caused by loadScene is caught.
    loaded.addChangeListener (&counter);
    loaded.loadScene (node);
    EXPECT_FLOAT_EQ (loaded.getBaseValue(), 0.3f);
    EXPECT_EQ (loaded.phase->getValue(), 90.0f);
    EXPECT_EQ (loaded.skew->getValue(), 40.0f);
    EXPECT_FLOAT_EQ (loaded.waveGenerator.skew.load(), 0.4f);
    EXPECT_EQ (loaded.waveGenerator.waveType.load(), (int) WaveGenerator::triangle);
    EXPECT_NEAR (loaded.waveGenerator.getPhaseAngleTarget(), pi / 2.0, 1e-6);
    EXPECT_FLOAT_EQ (loaded.waveGenerator.toneMultiplier.load(), 1.0f);
    EXPECT_TRUE (loaded.isAutomating());
    EXPECT_TRUE (vexley::test::pumpUntil ([&] { return counter.count > 0; }));

    // A node saved while stopped says so, and loading it stops a running automator.
    saved.setAutomating (false);
    // Saving into the same node overwrites its keys, so "enabled" turns false while the other
    // settings keep their values.
    saved.saveScene (node);
    EXPECT_FALSE ((bool) node["enabled"]);
    loaded.loadScene (node);
    EXPECT_FALSE (loaded.isAutomating());

    // Missing keys take the defaults.
    loaded.loadScene (juce::ValueTree ("Automator"));
    // A missing key resets its setting rather than leaving the one loaded before. The default base
    // of 0.5 differs from the 0 that an automator without a parameter starts with.
    EXPECT_EQ (loaded.getBaseValue(), 0.5f);
    EXPECT_EQ (loaded.phase->getValue(), 0.0f);
    EXPECT_EQ (loaded.skew->getValue(), 0.0f);
    EXPECT_EQ (loaded.waveGenerator.waveType.load(), (int) WaveGenerator::sine);
    EXPECT_FALSE (loaded.isAutomating());
    loaded.removeChangeListener (&counter);
}

TEST (ParameterAutomator, HostileSceneValuesKeepDefaultsOrClamp)
{
    struct Case
    {
        const char* key;
        juce::var stored;
        std::function<void (const ParameterAutomator&)> check;
    };

    const auto baseIs = [] (float expected) { return [expected] (const ParameterAutomator& a) { EXPECT_EQ (a.getBaseValue(), expected); }; };
    const auto phaseIs = [] (float expected) { return [expected] (const ParameterAutomator& a) { EXPECT_EQ (a.phase->getValue(), expected); }; };
    // The generator's factor is a hundredth of the setting, so both sides are checked. expected is
    // captured by value because the returned lambda outlives this call.
    const auto skewIs = [] (float expected) {
        return [expected] (const ParameterAutomator& a) {
            EXPECT_EQ (a.skew->getValue(), expected);
            EXPECT_FLOAT_EQ (a.waveGenerator.skew.load(), expected / 100.0f);
        };
    };
    const auto shapeIs = [] (int expected) { return [expected] (const ParameterAutomator& a) { EXPECT_EQ (a.waveGenerator.waveType.load(), expected); }; };
    const auto toneIs = [] (float expected) { return [expected] (const ParameterAutomator& a) { EXPECT_FLOAT_EQ (a.waveGenerator.toneMultiplier.load(), expected); }; };

    // For base, phase and skew, finite numbers beyond the limits are clamped, while NaN and
    // infinity give the default. Text without a number reads as 0, which is why that base is 0 and
    // not 0.5. A wave type has to be a whole number in range; 2.5 is not rounded. Tone offsets are
    // in semitones: 12 gives 2^(12/12) = 2, and the cap of 256 is 2^8, or 96 semitones.
    const Case cases[] = {
        { "baseValue", notANumber, baseIs (0.5f) },
        { "baseValue", infinity, baseIs (0.5f) },
        { "baseValue", 1e30, baseIs (1.0f) },
        { "baseValue", -1e30, baseIs (0.0f) },
        { "baseValue", "not a number", baseIs (0.0f) },
        { "phase", notANumber, phaseIs (0.0f) },
        { "phase", -infinity, phaseIs (0.0f) },
        { "phase", 1e30, phaseIs (180.0f) },
        { "phase", -720.0, phaseIs (-180.0f) },
        { "skew", notANumber, skewIs (0.0f) },
        { "skew", 1e30, skewIs (100.0f) },
        { "skew", -250.0, skewIs (-100.0f) },
        { "waveType", 99, shapeIs (WaveGenerator::sine) },
        { "waveType", -3, shapeIs (WaveGenerator::sine) },
        { "waveType", 1e30, shapeIs (WaveGenerator::sine) },
        { "waveType", notANumber, shapeIs (WaveGenerator::sine) },
        { "waveType", 2.5, shapeIs (WaveGenerator::sine) },
        { "waveType", 5, shapeIs (WaveGenerator::randomWalkWave) },
        { "toneOffset", 1e30, toneIs (256.0f) },
        { "toneOffset", -infinity, toneIs (1.0f) },
        { "toneOffset", 12.0, toneIs (2.0f) },
        { "masterPitchOffset", 1e30, toneIs (256.0f) },
        { "masterPitchOffset", -4.0, toneIs (1.0f) },
        { "phaseAngleTarget", 1e30, [] (const ParameterAutomator& a) { EXPECT_EQ (a.waveGenerator.getPhaseAngleTarget(), 0.0f); } },
        { "enabled", "garbage", [] (const ParameterAutomator& a) { EXPECT_FALSE (a.isAutomating()); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.key) + " = " + describe (c.stored));
        // One key per node and a fresh automator per case, so the outcome can be traced to that
        // key while the others take their defaults.
        juce::ValueTree node ("Automator");
        node.setProperty (c.key, c.stored, nullptr);
        ParameterAutomator automator (nullptr);
        automator.loadScene (node);
        c.check (automator);
    }

    // Everything hostile at once, running: the LFO still writes finite values inside the range.
    juce::ValueTree node ("Automator");
    for (const char* key : { "baseValue", "phase", "skew", "waveType", "masterPitchOffset", "volume", "pan",
                             "blepOvertoneDepth", "phaseAngleTarget", "toneOffset" })
        node.setProperty (key, 1e30, nullptr);
    // Without this the automator would stay stopped, advance would write nothing, and the loop
    // below would prove nothing.
    node.setProperty ("enabled", true, nullptr);

    auto target = makeTarget (-5.0f, 5.0f);
    ParameterAutomator automator (target.get());
    automator.loadScene (node);
    ASSERT_TRUE (automator.isAutomating());
    for (int block = 0; block < 200; ++block)
    {
        automator.advance (512, *target);
        ASSERT_TRUE (std::isfinite (target->getValue()));
        ASSERT_GE (target->getValue(), -5.0f);
        ASSERT_LE (target->getValue(), 5.0f);
    }
    // The angle accumulates, so a single NaN in an increment would stay in it for good.
    EXPECT_TRUE (std::isfinite (automator.waveGenerator.angle.load()));
}

//==============================================================================
TEST (ParameterAutomator, SettingsChangeWhileTheAudioThreadRuns)
{
    CustomPlayHead playHead;
    auto target = makeTarget (0.0f, 1.0f, 1.0f, 0.5f);
    ParameterAutomator automator (target.get(), 48000.0, &playHead);
    automator.depth->storeValue (100.0f);

    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };
    // This thread does nothing but advance and count; the settings, the play head and the scenes
    // are changed from the test's own thread.
    std::thread audio ([&] {
        while (! stop.load())
        {
            automator.advance (64, *target);
            blocks.fetch_add (1);
        }
    });

    // Each change lands while the audio thread is between or inside blocks.
    const auto waitForBlocks = [&] (int count) {
        // Without the wait, the 300 changes could be over before the new thread has run a block.
        // Step i starts after at least i + 1 blocks.
        while (blocks.load() < count)
            std::this_thread::yield();
    };

    juce::ValueTree scene ("Automator");
    for (int i = 0; i < 300; ++i)
    {
        waitForBlocks (i + 1);
        // The divisors differ, so the settings meet in changing combinations: stopped on every
        // third step, rates of 0.25 to 2 measures, wave types 0 to 5, tempos of 60 to 179 bpm.
        automator.setAutomating (i % 3 != 0);
        automator.rate->storeValue ((float) (i % 8 + 1) * 0.25f);
        automator.phase->storeValue ((float) (i % 360) - 180.0f);
        automator.skew->storeValue ((float) (i % 200) - 100.0f);
        automator.setBaseValue ((float) (i % 10) / 10.0f);
        automator.waveGenerator.setWaveType (i % 6);
        setHostPosition (playHead, 60.0 + i % 120, 3 + i % 4, 4);

        // Steps 0, 25 and so on up to 275 make twelve saves and loads. Since 25 is odd, "enabled"
        // alternates from one to the next.
        if (i % 25 == 0)
        {
            automator.saveScene (scene);
            scene.setProperty ("enabled", i % 2 == 0, nullptr);
            automator.loadScene (scene);
        }
    }

    // A std::thread must be joined before it is destroyed. The checks sit after the join, so no
    // failed assertion can return past it, and the final value no longer changes while it is read.
    stop = true;
    audio.join();

    EXPECT_GT (blocks.load(), 0);
    EXPECT_TRUE (std::isfinite (target->getValue()));
    EXPECT_GE (target->getValue(), 0.0f);
    EXPECT_LE (target->getValue(), 1.0f);
}
