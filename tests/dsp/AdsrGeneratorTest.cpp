// The ADSR generator and its curve tables: closed-form curve shapes, table edges, the stage machine at a
// known block length, the conversion of measures, and a lookup that never waits for the table's lock.

#include "dsp/ADSR_Generator.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <thread>

namespace vexley
{
namespace
{
// Writes straight into the parameter's value object, without waiting for any listener. Tests that
// need the generator to have reacted go through change() instead.
void storePlain (MidiParam& p, float v)
{
    // A fatal assertion in a helper leaves only the helper: the null pointer is not used below,
    // but the calling test carries on.
    ASSERT_NE (p.getValueObject(), nullptr);
    p.getValueObject()->storeValue (v);
}

// Gives the play head a tempo and time signature as a host would. Tests that convert measures need
// this in place before the conversion, because the length of a measure comes from here.
void setTempo (MySharedData& shared, double bpm, int numerator, int denominator)
{
    juce::AudioPlayHead::PositionInfo info;
    info.setBpm (bpm);
    info.setTimeSignature (juce::AudioPlayHead::TimeSignature { numerator, denominator });
    shared.playHead.copyFromHost (info);
}

/** Switches a time parameter to beat quantisation ("meas" units), as the slider's menu does. */
void useMeasures (MidiParam& p)
{
    // The range is in measures, from 1/64 to 16. At 120 bpm in 4/4 a measure lasts 2000 ms, so
    // this spans 31.25 ms to 32 s, more than the longest stage can hold.
    p.setQProps (beatQuantized, juce::NormalisableRange<float> (1.0f / 64.0f, 16.0f));
    p.getValueObject()->setBeatQuant (BeatQuantizations::straight);
    ASSERT_EQ (p.getLabel(), "meas");
}

// Counts callbacks, not changes: JUCE may merge several pending change messages into one. Compare
// the count before and after, and do not expect an exact number.
struct ChangeCounter : juce::ChangeListener
{
    void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
    int count = 0;
};

/** A generator at 48 kHz, fed blocks of 480 samples (10 ms each), with its sustain in percent. */
class AdsrFixture : public ::testing::Test
{
protected:
    static constexpr int blockSize = 480;
    // Levels in dB on either side of the threshold: 0 triggers the envelope and -100 releases it.
    static constexpr float above = 0.0f, below = -100.0f, threshold = -40.0f;

    void SetUp() override
    {
        setTempo (*gen.sharedData, 120.0, 4, 4);
        gen.addChangeListener (&changes);
        gen.sustainParam.setUnits ("%");
        // Percent makes the sustain a plain division by 100, so the tests can compare levels such
        // as 0.5 exactly, which a dB value would rarely allow.
        gen.sustainParam.setRange (0.0f, 100.0f);
        gen.prepare (48000.0);
    }

    // The listener has to go first: changes is declared after gen, so it is destroyed before it
    // and the generator would be left with a dangling listener. The tempo is put back for tests
    // that replaced it.
    void TearDown() override
    {
        gen.removeChangeListener (&changes);
        setTempo (*gen.sharedData, 120.0, 4, 4);
    }

    /** Writes a plain value and waits until the generator has handled the change. */
    void change (MidiParam& p, float v)
    {
        // An equal value may cause no callback at all, and waiting for one would then run into the
        // timeout.
        if (p.getValueObject()->getValue() == v)
            return;
        // Read before the store, so that a callback arriving at any moment after it counts as the
        // answer.
        const int before = changes.count;
        storePlain (p, v);
        ASSERT_TRUE (test::pumpUntil ([&] { return changes.count > before; }));
    }

    // Sets the four main parameters and checks that they reached the generator's atomics. The
    // times must still be in ms here: call this before useMeasures(), or the stored milliseconds
    // no longer equal the values passed in.
    void setTimes (float attack, float decay, float sustainPercent, float release)
    {
        change (gen.attackParam, attack);
        change (gen.decayParam, decay);
        change (gen.sustainParam, sustainPercent);
        change (gen.releaseParam, release);
        ASSERT_EQ (gen.attackTime.load(), (double) attack);
        ASSERT_EQ (gen.decayTime.load(), (double) decay);
        ASSERT_EQ (gen.releaseTime.load(), (double) release);
        ASSERT_EQ (gen.sustainLevel.load(), sustainPercent / 100.0);
    }

    // Advances by one 10 ms block and returns the level at the end of that block, so the first
    // step of a 100 ms attack gives 0.1, not 0.
    double step (float levelDb) { return gen.advanceEnvelope (levelDb, threshold, blockSize); }

    ADSR_Generator gen;
    ChangeCounter changes;
};
} // namespace

//==============================================================================
TEST (BezierCacher, TableEndsReadOneAndNeverShrink)
{
    MidiParam slope ("Slope", { -100.0f, 100.0f });
    BezierCacher curve (&slope);

    // The table has one entry per millisecond plus one for the end point, hence 101 entries for
    // 100 ms.
    curve.setEndPoint (100.0f);
    EXPECT_EQ (curve.getSize(), 101);
    EXPECT_NEAR (curve.getCachedValueAt (50.0f), 0.5f, 1e-6f);
    EXPECT_NEAR (curve.getCachedValueAt (98.5f), 0.985f, 1e-6f);
    // Past the last entry but one, the lookup gives exactly 1 instead of interpolating: 99.01 on
    // this straight line would otherwise read 0.9901.
    for (float x : { 99.01f, 99.5f, 100.0f, 150.0f, 1.0e9f })
        EXPECT_EQ (curve.getCachedValueAt (x), 1.0f) << x;

    curve.setEndPoint (5000.0f);
    EXPECT_EQ (curve.getSize(), 5001);
    EXPECT_NEAR (curve.getCachedValueAt (2500.0f), 0.5f, 1e-6f);

    // Only the curve gets shorter, not the storage: the size stays at 5001, and every index from
    // the new end point on must read 1 rather than an entry of the longer curve.
    curve.setEndPoint (100.0f);
    EXPECT_EQ (curve.getSize(), 5001);
    for (float x : { 100.0f, 101.0f, 2500.0f, 4998.0f })
        EXPECT_EQ (curve.getCachedValueAt (x), 1.0f) << x;

    // Lengths beyond the largest stage time stop at 10000 ms plus one entry.
    curve.setEndPoint (1.0e7f);
    EXPECT_EQ (curve.getSize(), WaveformCacher::maxEntries);
}

TEST (BezierCacher, BadIndicesReadTheStartOfTheCurve)
{
    MidiParam slope ("Slope", { -100.0f, 100.0f });
    BezierCacher curve (&slope);
    curve.setEndPoint (100.0f);

    EXPECT_EQ (curve.getCachedValueAt (-5.0f), 0.0f);
    // NaN fails every ordered comparison, so a plain range check can let it through to the index.
    // It must read the start like a negative index, while infinity counts as past the end.
    EXPECT_EQ (curve.getCachedValueAt (std::nanf ("")), 0.0f);
    EXPECT_EQ (curve.getCachedValueAt (std::numeric_limits<float>::infinity()), 1.0f);
}

TEST (BezierCacher, ClearedTableFollowsTheSlope)
{
    MidiParam slope ("Slope", { -100.0f, 100.0f });
    slope.getValueObject()->storeValue (0.0f);
    BezierCacher curve (&slope);
    curve.setEndPoint (100.0f);
    EXPECT_NEAR (curve.getCachedValueAt (30.0f), 0.3f, 1e-6f);

    // The entry for 30 was already computed with the straight line, so the new slope shows only
    // after clearCache(): 0.3 squared is 0.09.
    slope.getValueObject()->storeValue (-100.0f); // q = 0: t squared
    EXPECT_NEAR (curve.getCachedValueAt (30.0f), 0.3f, 1e-6f) << "kept until cleared";
    curve.clearCache();
    EXPECT_NEAR (curve.getCachedValueAt (30.0f), 0.09f, 1e-6f);
}

TEST (BezierCacher, LookupNeverWaitsForTheTableLockConcurrency)
{
    struct Probe : BezierCacher
    {
        using BezierCacher::BezierCacher;
        // Opens the inherited lock to the test, so that another thread can hold it during a
        // lookup.
        juce::SpinLock& lock() { return cacheLock; }
    };

    MidiParam slope ("Slope", { -100.0f, 100.0f });
    // The bare table bends the same way as decay and release: +100 rises fast at first. The attack
    // slope has the opposite sign, where +100 % gives the squared curve.
    slope.getValueObject()->storeValue (100.0f); // q = 1: 2t - t^2
    Probe curve (&slope);
    curve.setEndPoint (1000.0f);

    juce::WaitableEvent holding, lookupDone;
    std::atomic<bool> released { false };

    std::thread holder ([&] {
        const juce::SpinLock::ScopedLockType sl (curve.lock());
        holding.signal();
        // The timeout turns a blocking lookup into a failed test instead of a deadlock.
        lookupDone.wait (vexley::test::deadlockTimeoutMs); // a lookup that waited would only get in after this
        // Set while the lock is still held, since sl unlocks at the end of the scope. A lookup
        // that had to wait therefore returns after this and finds the flag set.
        released = true;
    });

    // The lookup must not start until the other thread owns the lock, or it would prove nothing.
    holding.wait();
    const float value = curve.getCachedValueAt (250.5f);
    // Read before lookupDone is signalled, because the holder sets the flag as soon as it wakes.
    const bool finishedWhileLocked = ! released.load();
    lookupDone.signal();
    holder.join();

    EXPECT_TRUE (finishedWhileLocked);
    const auto f = [] (double ms) { const double u = ms / 1000.0; return 2.0 * u - u * u; };
    // The result obtained under the lock must match linear interpolation between whole
    // milliseconds: f(250) = 0.4375 and f(251) = 0.438999 average to 0.4382495.
    EXPECT_NEAR (value, 0.5 * (f (250.0) + f (251.0)), 1e-6);
    EXPECT_NEAR (curve.getCachedValueAt (250.5f), value, 1e-7f) << "the cached lookup agrees";
}

//==============================================================================
TEST (AdsrGenerator, ConstructionSetsUpTheParameters)
{
    ADSR_Generator gen;

    struct Expected
    {
        MidiParam* param;
        const char* units;
        // The default and the starting value are separate: the attack slope's normalised default
        // of 0.3 maps to -40 %, yet the parameter starts at 0 %.
        float start, end, skew, normalisedDefault, value;
    };

    // This skew puts -6 dB at the middle of the range: -6 lies 74 dB above the start of an 80 dB
    // span, and (74 / 80) raised to the skew is 0.5.
    const float sustainSkew = (float) (std::log (0.5) / std::log (74.0 / 80.0));
    const Expected table[] = {
        { &gen.attackParam, "ms", 0.1f, 6000.0f, 0.3f, 0.05f, 0.1f },
        { &gen.decayParam, "ms", 0.1f, 5000.0f, 0.3f, 0.1f, 0.2f },
        { &gen.sustainParam, "dB", -80.0f, 0.0f, sustainSkew, 1.0f, 0.0f },
        { &gen.releaseParam, "ms", 1.0f, 5000.0f, 0.3f, 0.3f, 50.0f },
        { &gen.attackSlopeParam, "%", -100.0f, 100.0f, 1.0f, 0.3f, 0.0f },
        { &gen.decaySlopeParam, "%", -100.0f, 100.0f, 1.0f, 0.7f, 0.0f },
        { &gen.releaseSlopeParam, "%", -100.0f, 100.0f, 1.0f, 0.7f, 0.0f },
    };

    for (const auto& e : table)
    {
        SCOPED_TRACE (e.param->getName (100).toStdString());
        const auto& range = e.param->getNormalisableRange();
        EXPECT_EQ (e.param->getLabel(), e.units);
        EXPECT_EQ (range.start, e.start);
        EXPECT_EQ (range.end, e.end);
        EXPECT_NEAR (range.skew, e.skew, 1e-5f);
        EXPECT_FLOAT_EQ (e.param->getDefaultValue(), e.normalisedDefault);
        EXPECT_NEAR (e.param->getValueObject()->getValue(), e.value, 1e-4f);
    }

    EXPECT_NEAR (sustainSkew, 8.891f, 1e-3f);
    EXPECT_NEAR (gen.attackTime.load(), 0.1, 1e-5);
    EXPECT_NEAR (gen.decayTime.load(), 0.2, 1e-5);
    EXPECT_NEAR (gen.releaseTime.load(), 50.0, 1e-3);
    EXPECT_EQ (gen.sustainLevel.load(), 1.0); // 0 dB
    EXPECT_EQ (gen.stage.load(), ADSR_Generator::Idle);
    EXPECT_TRUE (gen.triggerMode.load());
    // Even an attack of 0.1 ms needs two entries, a start and an end.
    EXPECT_EQ (gen.attackCurve->getSize(), 2);
}

TEST (AdsrGenerator, SustainConversionByUnits)
{
    ADSR_Generator gen;
    // The constructed range stops at -80 dB; it is widened so that the values around the -100 dB
    // cut-off can be stored.
    gen.sustainParam.setRange (-120.0f, 0.0f);

    storePlain (gen.sustainParam, -80.0f);
    EXPECT_NEAR (gen.sustainConversion(), 1e-4, 1e-9);
    storePlain (gen.sustainParam, -100.0f);
    // From -100 dB down the gain is exactly 0, not the 1e-5 that the dB formula would give; -80 dB
    // still converts normally to 1e-4.
    EXPECT_EQ (gen.sustainConversion(), 0.0);
    storePlain (gen.sustainParam, -110.0f);
    EXPECT_EQ (gen.sustainConversion(), 0.0);

    gen.sustainParam.setUnits ("%");
    gen.sustainParam.setRange (0.0f, 100.0f);
    storePlain (gen.sustainParam, 50.0f);
    EXPECT_EQ (gen.sustainConversion(), 0.5);
    storePlain (gen.sustainParam, 100.0f);
    EXPECT_EQ (gen.sustainConversion(), 1.0);
}

TEST (AdsrGenerator, MeasuresToMilliseconds)
{
    ADSR_Generator gen;
    struct Case
    {
        double bpm;
        int num, den;
        float measures, ms;
    };
    // The expected time is measures * numerator * 60000 / bpm. For 90 bpm in 3/4 that is 3 *
    // 666.67 = 2000 ms, and half a measure of 6/8 at 60 bpm is 3 * 1000 = 3000 ms.
    const Case cases[] = {
        { 120.0, 4, 4, 1.0f, 2000.0f },
        { 90.0, 3, 4, 1.0f, 2000.0f },
        { 120.0, 4, 4, 0.25f, 500.0f },
        { 60.0, 6, 8, 0.5f, 3000.0f }, // the numerator counts, the denominator does not
    };

    for (const auto& c : cases)
    {
        setTempo (*gen.sharedData, c.bpm, c.num, c.den);
        EXPECT_FLOAT_EQ (gen.toMilliseconds (c.measures), c.ms) << c.bpm << " " << c.num << "/" << c.den;
    }

    // This test has no fixture to restore the tempo for it.
    setTempo (*gen.sharedData, 120.0, 4, 4);
}

//==============================================================================
// Curve shapes: u = t / stage length; attack slope +100 % is u^2 and -100 % is 2u - u^2; decay and release
// fall fast at first at +100 % (2u - u^2) and slowly at -100 % (u^2); 0 % is a straight line.
struct SlopeCase
{
    int stage;
    float slopePercent;
    // Maps the elapsed fraction of the stage, 0 to 1, to a shape rising from 0 to 1. Falling
    // stages are derived from it by the test.
    double (*curve) (double u);
};

double straight (double u) { return u; }
double squared (double u) { return u * u; }
double fastStart (double u) { return 2.0 * u - u * u; }

class AdsrSlope : public AdsrFixture, public ::testing::WithParamInterface<SlopeCase>
{
};

TEST_P (AdsrSlope, StageFollowsTheClosedForm)
{
    const auto c = GetParam();
    setTimes (200.0f, 200.0f, 25.0f, 200.0f);

    auto& slope = c.stage == ADSR_Generator::Attack  ? gen.attackSlopeParam
                  : c.stage == ADSR_Generator::Decay ? gen.decaySlopeParam
                                                     : gen.releaseSlopeParam;
    // Waits for the generator's reaction, which matters because a table keeps its old entries
    // until it is cleared.
    change (slope, c.slopePercent);

    // Decay is scaled to end at the sustain level of 0.25: halfway along a straight line it is 1 -
    // 0.5 * 0.75 = 0.625. Release always runs from 1 to 0, whatever the sustain is.
    const auto expected = [&] (double ms) {
        const double shape = c.curve (ms / 200.0);
        switch (c.stage)
        {
            case ADSR_Generator::Attack: return shape;
            case ADSR_Generator::Decay: return 1.0 - shape * (1.0 - 0.25);
            default: return 1.0 - shape;
        }
    };

    // The last probe stays short of the final table segment, where the lookup jumps to 1 and
    // leaves the closed form.
    for (float ms : { 0.0f, 1.0f, 20.0f, 50.0f, 100.0f, 150.0f, 197.0f })
        EXPECT_NEAR (gen.getStageValue (c.stage, ms), expected (ms), 1e-5) << ms;

    // Between entries the table interpolates linearly.
    EXPECT_NEAR (gen.getStageValue (c.stage, 60.25f), 0.75 * expected (60.0) + 0.25 * expected (61.0), 1e-5);
}

INSTANTIATE_TEST_SUITE_P (Curves, AdsrSlope,
                          ::testing::Values (SlopeCase { ADSR_Generator::Attack, 0.0f, straight },
                                             SlopeCase { ADSR_Generator::Attack, 100.0f, squared },
                                             SlopeCase { ADSR_Generator::Attack, -100.0f, fastStart },
                                             SlopeCase { ADSR_Generator::Decay, 0.0f, straight },
                                             SlopeCase { ADSR_Generator::Decay, 100.0f, fastStart },
                                             SlopeCase { ADSR_Generator::Decay, -100.0f, squared },
                                             SlopeCase { ADSR_Generator::Release, 0.0f, straight },
                                             SlopeCase { ADSR_Generator::Release, 100.0f, fastStart },
                                             SlopeCase { ADSR_Generator::Release, -100.0f, squared }));

//==============================================================================
TEST_F (AdsrFixture, TriggerModeRunsAttackDecaySustainRelease)
{
    setTimes (100.0f, 100.0f, 50.0f, 200.0f);

    for (int k = 1; k <= 9; ++k)
        EXPECT_NEAR (step (above), 0.1 * k, 1e-6) << "attack block " << k;

    EXPECT_NEAR (step (above), 1.0, 1e-6); // attack done: decay starts at its top in the same block
    EXPECT_EQ (gen.stage.load(), ADSR_Generator::Decay);

    for (int k = 1; k <= 9; ++k)
        EXPECT_NEAR (step (above), 1.0 - 0.05 * k, 1e-6) << "decay block " << k;

    EXPECT_NEAR (step (above), 0.5, 1e-6); // past the decay's end
    // The level has arrived at the sustain, but the stage follows one block later. Sustain is thus
    // entered in block 21: ten for the attack, ten for the decay and this extra one.
    EXPECT_EQ (gen.stage.load(), ADSR_Generator::Decay);
    EXPECT_NEAR (step (above), 0.5, 1e-6);
    EXPECT_EQ (gen.stage.load(), ADSR_Generator::Sustain);
    EXPECT_NEAR (step (above), 0.5, 1e-6);

    // Release starts where its curve falls just below 0.5: at 51 % of 200 ms.
    EXPECT_NEAR (step (below), 1.0 - (102.0 + 10.0) / 200.0, 1e-5);
    EXPECT_EQ (gen.stage.load(), ADSR_Generator::Release);

    // The release block stepped above counts as the first; the limit of 100 ends the loop if the
    // stage never becomes idle.
    int blocks = 1;
    while (gen.stage.load() == ADSR_Generator::Release && blocks < 100)
    {
        const double v = step (below);
        EXPECT_GE (v, 0.0);
        ++blocks;
    }
    EXPECT_EQ (blocks, 10); // 112 ms, then 8 more blocks reach 192 ms, the 10th reaches 202 ms
    EXPECT_EQ (gen.stage.load(), ADSR_Generator::Idle);
    EXPECT_EQ (gen.level.load(), 0.0);
    EXPECT_FALSE (gen.running.load());
}

TEST_F (AdsrFixture, TrackModeHoldsTheSustainAfterTheAttack)
{
    gen.triggerMode = false;
    setTimes (100.0f, 100.0f, 50.0f, 200.0f);

    for (int k = 1; k <= 9; ++k)
        EXPECT_NEAR (step (above), 0.1 * k, 1e-6);

    // Without trigger mode there is no decay: the tenth block, which reads 1.0 in trigger mode,
    // goes directly to the sustain level.
    for (int k = 0; k < 20; ++k)
    {
        EXPECT_EQ (step (above), 0.5);
        EXPECT_EQ (gen.stage.load(), ADSR_Generator::Sustain);
    }
}

TEST_F (AdsrFixture, ReleaseFromFullLevelStartsAtOnePercent)
{
    gen.triggerMode = false;
    setTimes (100.0f, 100.0f, 100.0f, 200.0f);
    for (int k = 0; k < 12; ++k)
        step (above);
    ASSERT_EQ (gen.level.load(), 1.0);

    // The starting point is found in steps of 1 % of the release. At 0 % the curve equals the
    // level and is not below it, so 1 % (2 ms) is the first match; one block later 12 ms have
    // passed and the level is 0.94.
    EXPECT_NEAR (step (below), 1.0 - (2.0 + 10.0) / 200.0, 1e-5);
}

TEST_F (AdsrFixture, TriggerDuringReleaseRestartsTheAttackFromZero)
{
    setTimes (100.0f, 100.0f, 50.0f, 200.0f);
    // Block 21 enters the sustain, so 25 blocks leave a few to spare.
    for (int k = 0; k < 25; ++k)
        step (above);
    step (below);
    step (below);
    ASSERT_EQ (gen.stage.load(), ADSR_Generator::Release);
    ASSERT_GT (gen.level.load(), 0.0);

    // The level was about 0.39 after two release blocks. The new attack does not continue from
    // there but begins again at 0, reaching 0.1 after one block.
    EXPECT_NEAR (step (above), 0.1, 1e-6);
    EXPECT_EQ (gen.stage.load(), ADSR_Generator::Attack);
    EXPECT_TRUE (gen.running.load());
}

TEST_F (AdsrFixture, LevelAtTheThresholdChangesNoStage)
{
    setTimes (100.0f, 100.0f, 50.0f, 200.0f);
    // A level equal to the threshold counts as neither above nor below, so it can neither start an
    // idle envelope nor release a held one.
    EXPECT_EQ (step (threshold), 0.0);
    EXPECT_EQ (gen.stage.load(), ADSR_Generator::Idle);

    for (int k = 0; k < 30; ++k)
        step (above);
    ASSERT_EQ (gen.stage.load(), ADSR_Generator::Sustain);

    for (int k = 0; k < 10; ++k)
        EXPECT_EQ (step (threshold), 0.5);
    EXPECT_EQ (gen.stage.load(), ADSR_Generator::Sustain);
}

TEST_F (AdsrFixture, BadLevelsAndBlockLengthsKeepTheEnvelopeInRange)
{
    setTimes (100.0f, 100.0f, 50.0f, 200.0f);
    const float nan = std::nanf ("");
    const float inf = std::numeric_limits<float>::infinity();

    EXPECT_EQ (gen.advanceEnvelope (nan, threshold, blockSize), 0.0);
    EXPECT_EQ (gen.stage.load(), ADSR_Generator::Idle);

    const struct
    {
        float levelDb, thresholdDb;
        int samples;
    } blocks[] = { { inf, threshold, blockSize }, { 0.0f, nan, blockSize }, { 0.0f, threshold, 0 }, { 0.0f, threshold, -512 }, { 0.0f, threshold, 1 << 30 }, { -inf, threshold, 64 }, { nan, nan, 7 }, { 0.0f, -inf, 4096 }, { -200.0f, inf, 1 } };

    // Repeating the list lets the same bad input meet the envelope in different stages. The block
    // of 1 << 30 samples alone lasts over six hours at 48 kHz, far beyond any stage.
    for (int round = 0; round < 3; ++round)
        for (const auto& b : blocks)
        {
            const double v = gen.advanceEnvelope (b.levelDb, b.thresholdDb, b.samples);
            EXPECT_TRUE (std::isfinite (v));
            EXPECT_GE (v, 0.0);
            EXPECT_LE (v, 1.0);
            // Zero or negative block lengths must not move the stage time below 0, as it serves as
            // a position on the curve.
            EXPECT_GE (gen.stageTime.load(), 0.0);
        }
}

TEST_F (AdsrFixture, ParameterChangesWhileTheAudioThreadRunsConcurrency)
{
    setTimes (100.0f, 100.0f, 50.0f, 200.0f);
    std::atomic<bool> stop { false }, badValue { false };
    std::atomic<int> blocks { 0 };

    std::thread audio ([&] {
        for (int k = 0; ! stop.load(); ++k)
        {
            // Seven blocks above the threshold alternate with seven below. At 64 samples a phase
            // lasts about 9 ms, so triggers and releases keep falling into unfinished stages.
            const double v = gen.advanceEnvelope ((k / 7) % 2 == 0 ? above : below, threshold, 64);
            if (! std::isfinite (v) || v < 0.0 || v > 1.0)
                badValue = true;
            ++blocks;
        }
    });

    // change() runs the message loop on this thread, so times, slopes and sustain are updated
    // while the other thread is reading them.
    for (int round = 0; round < 20; ++round)
    {
        const float f = (float) (round % 10);
        change (gen.attackParam, 1.0f + 300.0f * f);
        change (gen.releaseParam, 5000.0f - 400.0f * f);
        change (gen.decaySlopeParam, -100.0f + 20.0f * f);
        change (gen.releaseSlopeParam, 100.0f - 20.0f * f);
        change (gen.sustainParam, 10.0f * f);
    }

    // Makes sure that the audio thread has done a fair amount of work before it is stopped.
    ASSERT_TRUE (test::pumpUntil ([&] { return blocks.load() > 1000; }));
    stop = true;
    audio.join();
    EXPECT_FALSE (badValue.load());
}

//==============================================================================
TEST_F (AdsrFixture, MeasuresAreConvertedOnChangeAndOnPrepare)
{
    useMeasures (gen.decayParam);
    change (gen.decayParam, 0.25f);
    EXPECT_EQ (gen.decayTime.load(), 500.0);
    EXPECT_EQ (gen.decayCurve->getSize(), 501);

    gen.prepare (44100.0); // a host prepare must not read the 0.25 measures as 0.25 ms
    EXPECT_EQ (gen.decayTime.load(), 500.0);

    // A measure of 3/4 at 90 bpm also lasts 2000 ms, so 8 measures ask for 16000 ms and are held
    // at 10000. The tempo comes first because the conversion happens when the parameter changes.
    setTempo (*gen.sharedData, 90.0, 3, 4);
    useMeasures (gen.attackParam);
    change (gen.attackParam, 8.0f); // 16 s: beyond the longest stage
    EXPECT_EQ (gen.attackTime.load(), 10000.0);
    EXPECT_EQ (gen.attackCurve->getSize(), WaveformCacher::maxEntries);
}

TEST_F (AdsrFixture, ReleaseSearchSpansTheReleaseInMeasures)
{
    setTimes (100.0f, 100.0f, 50.0f, 200.0f);
    useMeasures (gen.releaseParam);
    change (gen.releaseParam, 1.0f); // 2000 ms at 120 bpm in 4/4
    ASSERT_EQ (gen.releaseTime.load(), 2000.0);

    for (int k = 0; k < 25; ++k)
        step (above);
    ASSERT_EQ (gen.level.load(), 0.5);

    // The release curve falls below 0.5 at 51 % of 2000 ms, not of "1 ms".
    EXPECT_NEAR (step (below), 1.0 - (1020.0 + 10.0) / 2000.0, 1e-4);
    // The stage time is in ms: the start at 1020 plus one block of 10.
    EXPECT_NEAR (gen.stageTime.load(), 1030.0, 1e-3);
}

TEST_F (AdsrFixture, OtherUnitsLeaveTheStageTime)
{
    setTimes (100.0f, 100.0f, 50.0f, 200.0f);
    gen.attackParam.setUnits ("sec");
    // change() still waits for a callback, so the check below runs after the generator has seen
    // the new value and kept its old 100 ms.
    change (gen.attackParam, 3.0f);
    EXPECT_EQ (gen.attackTime.load(), 100.0);
}

TEST_F (AdsrFixture, PrepareIgnoresRatesBelowOne)
{
    // A rate below 1, a negative one or NaN leaves the 48000 from SetUp() in place.
    gen.prepare (0.9);
    gen.prepare (-48000.0);
    gen.prepare (std::nan (""));
    EXPECT_EQ (gen.sampleRate.load(), 48000.0);
    gen.prepare (44100.7);
    // The fraction is cut off, not rounded, which would give 44101.
    EXPECT_EQ (gen.sampleRate.load(), 44100.0);
}
} // namespace vexley
