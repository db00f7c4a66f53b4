/*
 * Tests a wave generator as a phase that moveAngleForward advances and getValueAt turns into a
 * sample. Expected values come from double-precision formulas and from a wrap helper that uses the
 * generator's own float period. Setting the sample rate fixes the lengths of the ramps and the
 * display queue, so tests that depend on these set it before a phase target or a block. Other
 * tests cover the thinned-out values sent to the display queue, saving and loading scenes with
 * missing or unusable numbers, and settings changed while another thread advances the phase.
 */
#include "core/WaveGenerator.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <thread>
#include <vector>

using vexley::WaveGenerator;

namespace
{
constexpr double pi = juce::MathConstants<double>::pi;
// The float period is about 1.7e-7 larger than the true one. Over the 1591 turns in an angle of
// 10000 that adds up to about 2.8e-4, so expected angles must wrap at this value.
constexpr double floatTwoPi = (double) WaveGenerator::twoPi;

// A 100-point table with linear interpolation is off by at most (2pi/100)^2 / 8 = 4.9e-4.
constexpr float sineTolerance = 6e-4f;

struct Shape
{
    int type;
    const char* name;
    std::function<double (double)> closedForm; // for x in [0, 2pi)
    // Zero for the square, whose two values are exact in a float; the other shapes allow for
    // rounding or table error.
    float tolerance;
};

// Both saws start at 0 and jump at pi, not at the start of the cycle. The falling one goes from 0
// to -1, jumps to 1 and returns to 0.
const Shape shapes[] = {
    { WaveGenerator::sine, "sine", [] (double x) { return std::sin (x); }, sineTolerance },
    { WaveGenerator::fallingSaw, "falling saw", [] (double x) { return x < pi ? -x / pi : 2.0 - x / pi; }, 2e-6f },
    { WaveGenerator::risingSaw, "rising saw", [] (double x) { return x < pi ? x / pi : x / pi - 2.0; }, 2e-6f },
    { WaveGenerator::triangle, "triangle", [] (double x) { return 2.0 / pi * std::asin (std::sin (x)); }, 4e-6f },
    { WaveGenerator::square, "square", [] (double x) { return x < pi ? 1.0 : -1.0; }, 0.0f },
};

double wrapped (double x)
{
    // fmod keeps the sign of its input, so a negative remainder is moved up by one period: -1
    // becomes about 5.283.
    const double r = std::fmod (x, floatTwoPi);
    return r < 0.0 ? r + floatTwoPi : r;
}

std::vector<float> drain (vexley::LockFreeQueue& queue)
{
    // The count is read once and sizes the buffer, so the read asks for exactly what was ready. An
    // empty queue gives an empty vector.
    std::vector<float> values ((size_t) queue.getNumReady());
    queue.readFrom (values.data(), (int) values.size());
    return values;
}
} // namespace

TEST (WaveGenerator, SineTableHoldsOneCycleInOneHundredValues)
{
    // Built before the shared table is read; the test uses the object for nothing else.
    WaveGenerator generator;
    // Stops the test if the size is wrong, since the loop indexes up to 99. The cycle's first
    // value is not repeated at the end: entry 99 stands at 356.4 degrees.
    ASSERT_EQ (vexley::sinArray.size(), 100);
    for (int i = 0; i < 100; ++i)
        EXPECT_NEAR (vexley::sinArray[i], std::sin (2.0 * pi * i / 100.0), 1e-6) << i;
}

TEST (WaveGenerator, ShapesFollowTheirClosedForms)
{
    WaveGenerator generator;
    for (const auto& shape : shapes)
    {
        generator.setWaveType (shape.type);
        for (int k = 0; k < 97; ++k)
        {
            // With 97 points and a small shift, no angle falls on one of the table's 100 nodes,
            // where interpolation has no error, and none comes near the jump at pi. The last is
            // about 6.221, still inside the range the closed forms need.
            const float x = (float) (k * 2.0 * pi / 97.0 + 0.003);
            EXPECT_NEAR (generator.getValueAt (x), shape.closedForm ((double) x), shape.tolerance)
                << shape.name << " at " << x;
        }
    }
}

TEST (WaveGenerator, ShapesAtTheirCornersAndJumps)
{
    WaveGenerator generator;
    // The generator's own float pi, because the zero-tolerance rows need the exact angle at which
    // it switches halves.
    const float p = WaveGenerator::pi;
    struct Case
    {
        int type;
        float angle, value, tolerance;
    };
    // At pi itself the second half already applies, so the saws and the square have jumped there.
    // Just before it, at pi - 0.001, a saw is at about 0.9997 in magnitude, hence the tolerance of
    // 0.001. Type 9 is no known shape and must give 0.
    const Case cases[] = {
        { WaveGenerator::sine, WaveGenerator::halfPi, 1.0f, 0.002f },
        { WaveGenerator::sine, 0.0f, 0.0f, 0.0f },
        { WaveGenerator::fallingSaw, 0.0f, 0.0f, 0.0f },
        { WaveGenerator::fallingSaw, p - 0.001f, -1.0f, 0.001f },
        { WaveGenerator::fallingSaw, p, 1.0f, 0.0f },
        { WaveGenerator::risingSaw, 0.0f, 0.0f, 0.0f },
        { WaveGenerator::risingSaw, p - 0.001f, 1.0f, 0.001f },
        { WaveGenerator::risingSaw, p, -1.0f, 0.0f },
        { WaveGenerator::triangle, 0.0f, 0.0f, 1e-6f },
        { WaveGenerator::triangle, WaveGenerator::halfPi, 1.0f, 1e-6f },
        { WaveGenerator::triangle, p, 0.0f, 1e-6f },
        { WaveGenerator::triangle, 3.0f * WaveGenerator::halfPi, -1.0f, 1e-6f },
        { WaveGenerator::square, 0.0f, 1.0f, 0.0f },
        { WaveGenerator::square, p, -1.0f, 0.0f },
        { 9, 1.0f, 0.0f, 0.0f },
    };
    for (const auto& c : cases)
    {
        generator.setWaveType (c.type);
        EXPECT_NEAR (generator.getValueAt (c.angle), c.value, c.tolerance) << "type " << c.type << " at " << c.angle;
    }
}

TEST (WaveGenerator, GetValueAtWrapsAnyAngleAndTakesNonNumbersAsZero)
{
    WaveGenerator generator;
    // The last phase before the wrap, where a table lookup has to interpolate back towards the
    // first entry.
    const float largestBelowTwoPi = std::nextafter (WaveGenerator::twoPi, 0.0f);
    // The -1e-9 is a trap: adding 2pi to it in float rounds to 2pi itself, since floats there lie
    // about 4.8e-7 apart, and that is just outside the valid range.
    const float angles[] = { -WaveGenerator::halfPi, -0.1f, -1e-9f, 7.3f, 21.0f, -100.3f, 1.0e4f, largestBelowTwoPi };
    const float notNumbers[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                 -std::numeric_limits<float>::infinity() };

    for (const auto& shape : shapes)
    {
        generator.setWaveType (shape.type);
        for (float x : angles)
        {
            // fmod is exact, so the float remainder loses nothing; wrapped then only lifts
            // negative ones into range.
            const double inRange = wrapped ((double) std::fmod (x, WaveGenerator::twoPi));
            // Right at the square's jumps the wrapped float may land on either side.
            const float value = generator.getValueAt (x);
            ASSERT_TRUE (value >= -1.0f && value <= 1.0f) << shape.name << " at " << x;
            const bool atAJump = std::abs (inRange - pi) < 1e-3 || inRange < 1e-3 || floatTwoPi - inRange < 1e-3;
            // The saws are compared at 0 as well, because they pass through it without a jump.
            // They do jump at pi, but none of the listed angles ends up near it.
            if (shape.type != WaveGenerator::square || ! atAJump)
            {
                EXPECT_NEAR (value, shape.closedForm (inRange), shape.tolerance + 2e-6f) << shape.name << " at " << x;
            }
        }
        // Compared with the shape's own value at 0, which is 1 for the square and not silence.
        for (float x : notNumbers)
            EXPECT_EQ (generator.getValueAt (x), generator.getValueAt (0.0f)) << shape.name << " at " << x;
    }
}

TEST (WaveGenerator, RandomWalkMovesInStepsBoundedByTheIncrement)
{
    WaveGenerator generator;
    generator.setWaveType (WaveGenerator::randomWalkWave);
    // The largest step allowed below is ten times this increment, 0.01, plus a little for float
    // rounding.
    generator.angleIncrement = 0.001f;

    float previous = generator.getValueAt (0.0f);
    float largestStep = 0.0f;
    for (int i = 0; i < 2000; ++i)
    {
        // The angle is the same on each call, so any change comes from the walk and not from the
        // phase.
        const float value = generator.getValueAt (1.0f);
        largestStep = std::max (largestStep, std::abs (value - previous));
        ASSERT_LE (std::abs (value - previous), 0.01f + 1e-6f) << i;
        previous = value;
    }
    EXPECT_GT (largestStep, 0.0f) << "every call moves the walk";

    // By the same factor of ten, steps could now be far wider than the whole output range, so this
    // checks that the walk stays within -1 to 1.
    generator.angleIncrement = 1.0f;
    for (int i = 0; i < 2000; ++i)
    {
        const float value = generator.getValueAt (0.0f);
        ASSERT_TRUE (value >= -1.0f && value <= 1.0f) << i;
    }
}

TEST (WaveGenerator, AngleAdvancesLinearlyAndWraps)
{
    WaveGenerator generator;
    // A new generator starts at 0.01, not 0; many expected angles in the tests below begin with
    // this offset.
    ASSERT_EQ (generator.angle.load(), 0.01f);
    generator.angleIncrement = 0.01f;

    EXPECT_NEAR (generator.moveAngleForward (512), 0.01 + 5.12, 1e-5);
    // The phase reaches 10.25, past one period, and wraps to about 3.967.
    EXPECT_NEAR (generator.moveAngleForward (512), 0.01 + 10.24 - floatTwoPi, 1e-5);
    EXPECT_NEAR (generator.angle.load(), 0.01 + 10.24 - floatTwoPi, 1e-5);

    const float before = generator.angle;
    // A call that cannot advance returns 0, not the current angle, so its result must not be taken
    // as the phase. The stored angle stays where it was.
    EXPECT_EQ (generator.moveAngleForward (0), 0.0f);
    EXPECT_EQ (generator.moveAngleForward (-5), 0.0f);
    generator.angleIncrement = 0.0f;
    EXPECT_EQ (generator.moveAngleForward (64), 0.0f);
    generator.angleIncrement = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ (generator.moveAngleForward (64), 0.0f);
    EXPECT_EQ (generator.angle.load(), before) << "nothing moves without a usable step";
}

TEST (WaveGenerator, PhaseOffsetGlidesOverFiftyMilliseconds)
{
    struct Case
    {
        float sampleRate;
        int rampLength;
    };
    // Each length is the rate times 0.05 seconds, for example 44100 * 0.05 = 2205 samples.
    for (auto [rate, length] : { Case { 44100.0f, 2205 }, Case { 48000.0f, 2400 }, Case { 96000.0f, 4800 } })
    {
        WaveGenerator generator;
        generator.setSampleRate (rate);
        ASSERT_EQ (generator.getPhaseRampLength(), length);

        // The increment is tiny so that the glide dominates: over 2205 samples it adds only about
        // 0.0022 to the angle.
        const float delta = 1e-6f;
        generator.angleIncrement = delta;
        generator.setPhaseTarget (WaveGenerator::halfPi);
        EXPECT_EQ (generator.getPhaseAngleTarget(), WaveGenerator::halfPi);

        generator.moveAngleForward (1000);
        // The offset moves linearly: 1000 of 2205 samples take it to about 0.712 of the 1.571 it
        // is heading for.
        EXPECT_NEAR (generator.getPhaseOffset(), pi / 2.0 * 1000.0 / length, 1e-5) << rate;
        generator.moveAngleForward (length - 1000);
        // Compared exactly, because the end of the ramp must give the target itself and not a sum
        // of rounded steps.
        EXPECT_EQ (generator.getPhaseOffset(), WaveGenerator::halfPi) << "a ramp lands on its target";
        // The offset is part of the stored angle, so callers get it from moveAngleForward without
        // adding it themselves.
        EXPECT_NEAR (generator.angle.load(), 0.01 + length * delta + pi / 2.0, 1e-5) << rate;

        // A target within float resolution of the current one starts no new glide.
        generator.setPhaseTarget (std::nextafter (WaveGenerator::halfPi, 2.0f));
        generator.moveAngleForward (1);
        EXPECT_EQ (generator.getPhaseOffset(), WaveGenerator::halfPi);
    }
}

TEST (WaveGenerator, PhaseOffsetMovingBackwardsKeepsTheAngleInRange)
{
    WaveGenerator generator;
    generator.setSampleRate (44100.0f);
    generator.setWaveType (WaveGenerator::sine);
    generator.angleIncrement = 0.001f;
    // The glide takes off about 0.00142 per sample while the increment adds 0.001, so the angle
    // runs backwards. From 0.01 it crosses zero after about 24 samples, within the first block.
    generator.setPhaseTarget (-WaveGenerator::pi);

    for (int block = 0; block < 50; ++block)
    {
        const float a = generator.moveAngleForward (64);
        ASSERT_TRUE (a >= 0.0f && a < WaveGenerator::twoPi) << "block " << block << ": " << a;
        const float value = generator.getValueAt (a);
        ASSERT_TRUE (value >= -1.0f && value <= 1.0f);
    }
    // 3200 samples: the ramp is done, so the angle is 0.01 + 3.2 - pi, wrapped.
    EXPECT_NEAR (generator.angle.load(), wrapped (0.01 + 3.2 - pi), 1e-4);

    // Without a ramp (a rate too low for one sample of it) the offset jumps, also into the negative.
    WaveGenerator jumping;
    // At 10 Hz, 50 ms is half a sample, which gives a ramp length of zero.
    jumping.setSampleRate (10.0f);
    ASSERT_EQ (jumping.getPhaseRampLength(), 0);
    jumping.angleIncrement = 0.001f;
    jumping.setPhaseTarget (-1.0f);
    // 0.011 - 1 is negative and must come back wrapped, at about 5.294.
    EXPECT_NEAR (jumping.moveAngleForward (1), wrapped (0.01 + 0.001 - 1.0), 1e-5);
}

TEST (WaveGenerator, DisplayGetsOneValueEveryTwentySamplesWhateverTheBlockSize)
{
    const float delta = 0.01f;
    // Sizes below, equal to and above the interval of 20, most of them not multiples of it, so the
    // sample count has to carry over between blocks.
    for (int blockSize : { 1, 7, 16, 20, 64, 512 })
    {
        for (float bend : { 0.0f, 0.5f })
        {
            WaveGenerator generator;
            generator.setWaveType (WaveGenerator::sine);
            generator.angleIncrement = delta;
            generator.skew = bend;

            generator.moveAngleForward (blockSize);
            EXPECT_EQ (generator.displayQueue.getNumReady(), blockSize / 20) << blockSize;
            // The remainder is kept for the next block: 64 samples give three values and leave 4
            // counted.
            EXPECT_EQ (generator.getDisplayCounter(), blockSize % 20) << blockSize;

            int total = blockSize;
            // Only whole blocks are added, so the total can stop short of 2000; with 512 it ends
            // at 1536 and yields 76 values.
            while (total + blockSize <= 2000)
            {
                generator.moveAngleForward (blockSize);
                total += blockSize;
            }

            const auto values = drain (generator.displayQueue);
            ASSERT_EQ ((int) values.size(), total / 20) << "block size " << blockSize;
            EXPECT_EQ (generator.getDisplayCounter(), total % 20);
            for (size_t k = 0; k < values.size(); ++k)
            {
                // Value k belongs to sample 20 * (k + 1), counted after the advance: the first
                // lies at 0.01 + 0.2 = 0.21, not at the starting angle.
                const double a = wrapped (0.01 + 20.0 * (double) (k + 1) * delta);
                // Skew bends the angle before the shape is read. At 0.21 with a skew of 0.5 it
                // becomes about 0.699. The bend can leave the range, so the result is wrapped
                // again.
                const double shaped = wrapped (a + bend * std::cos (a));
                // Block by block the float phase drifts by up to about 1e-4 over these 2000 samples.
                ASSERT_NEAR (values[k], std::sin (shaped), sineTolerance + 2e-4f) << "value " << k << ", block " << blockSize;
            }
        }
    }
}

TEST (WaveGenerator, DisplayValuesWaitForAReaderOnceTheUnreadLimitIsReached)
{
    // Without a view nothing drains the queue: past the limit no value is worked out, while the count of
    // samples goes on, so the values resume on the same grid once a reader has taken what waited.
    WaveGenerator generator;
    generator.setSampleRate (48000.0f);
    generator.setWaveType (WaveGenerator::sine);
    generator.angleIncrement = 0.01f;
    const int limit = WaveGenerator::unreadDisplayLimit;

    // Twice as many values fall due as may wait unread, so the second half of the blocks must add
    // nothing.
    for (int i = 0; i < 2 * limit; ++i)
        generator.moveAngleForward (WaveGenerator::displayInterval);
    EXPECT_EQ (generator.displayQueue.getNumReady(), limit);
    // Whole intervals leave no remainder, even for the blocks whose value was skipped.
    EXPECT_EQ (generator.getDisplayCounter(), 0);

    EXPECT_EQ ((int) drain (generator.displayQueue).size(), limit);
    generator.moveAngleForward (3 * WaveGenerator::displayInterval + 7);
    EXPECT_EQ (generator.displayQueue.getNumReady(), 3);
    EXPECT_EQ (generator.getDisplayCounter(), 7);
}

TEST (WaveGenerator, RenderedSamplesShareTheDisplayCount)
{
    WaveGenerator generator;
    generator.angleIncrement = 0.01f;
    // Fewer than 20 samples, so nothing is queued yet but the count stands at 15.
    generator.moveAngleForward (15);
    for (int i = 1; i <= 30; ++i)
        generator.feedDisplay ((float) i);

    // 15 samples were counted already, so the 5th and 25th rendered samples are the 20th and 40th.
    EXPECT_EQ (drain (generator.displayQueue), (std::vector<float> { 5.0f, 25.0f }));
    // 15 + 30 = 45 samples, which leaves 5 after two intervals.
    EXPECT_EQ (generator.getDisplayCounter(), 5);
}

TEST (WaveGenerator, SetSampleRatePreparesQueueRampsAndTheHighPass)
{
    struct Case
    {
        float rate;
        int queueSize, phaseRamp, frequencyRamp;
    };
    // The queue holds a quarter of a second but at least 512 values, which is why 1000 Hz gives
    // 512 and not 250. The ramps last 50 ms for the phase and 100 ms for the frequency.
    const Case cases[] = { { 44100.0f, 11025, 2205, 4410 }, { 8000.0f, 2000, 400, 800 }, { 1000.0f, 512, 50, 100 }, { 96000.0f, 24000, 4800, 9600 } };
    for (const auto& c : cases)
    {
        WaveGenerator generator;
        EXPECT_FALSE (generator.prepared.load());
        generator.setSampleRate (c.rate);

        EXPECT_TRUE (generator.prepared.load());
        EXPECT_EQ (generator.sampleRate.load(), c.rate);
        EXPECT_EQ (generator.displayQueue.getTotalSize(), c.queueSize) << c.rate;
        EXPECT_EQ (generator.getPhaseRampLength(), c.phaseRamp);
        EXPECT_EQ (generator.frequencyRamp.length, c.frequencyRamp);
        // Preparing sets the ramp's length without starting one.
        EXPECT_EQ (generator.frequencyRamp.remaining, 0);

        // 5 Hz, Q 2: n = tan(pi 5 / sr), c1 = 1 / (1 + n/2 + n^2).
        const double n = std::tan (pi * 5.0 / c.rate);
        const double c1 = 1.0 / (1.0 + n / 2.0 + n * n);
        // The order is the three feed-forward coefficients, then the two feedback ones, all scaled
        // by c1. The tolerance below is relative because their sizes differ.
        const double expected[] = { c1, -2.0 * c1, c1, 2.0 * c1 * (n * n - 1.0), c1 * (1.0 - n / 2.0 + n * n) };
        const auto actual = generator.filter.getCoefficients();
        for (int i = 0; i < 5; ++i)
            EXPECT_NEAR (actual.coefficients[i], expected[i], 1e-5 * std::abs (expected[i])) << c.rate << " #" << i;
    }

    WaveGenerator untouched;
    // A rate that is zero, negative or not a number is ignored as a whole: the generator stays
    // unprepared and keeps its initial rate and queue size.
    for (float bad : { 0.0f, -44100.0f, std::numeric_limits<float>::quiet_NaN() })
        untouched.setSampleRate (bad);
    EXPECT_FALSE (untouched.prepared.load());
    EXPECT_EQ (untouched.sampleRate.load(), 44100.0f);
    EXPECT_EQ (untouched.displayQueue.getTotalSize(), 512);
}

TEST (WaveGenerator, SetWaveTypeDropsCorrectionsAndMarksSmoothShapes)
{
    WaveGenerator generator;
    EXPECT_EQ (generator.waveType.load(), WaveGenerator::square);
    for (int type = 0; type <= 5; ++type)
    {
        // A pending correction and a non-zero last output are planted on each pass, so each type
        // change has something to clear.
        generator.addBlep ({ -1.0f, 0.0f, 1.0f, 0.0f });
        generator.lastOutput = 0.5f;
        generator.setWaveType (type);
        EXPECT_EQ (generator.waveType.load(), type);
        EXPECT_EQ (generator.smoothWave.load(), type == 0 || type == 3) << type;
        EXPECT_EQ (generator.getNumPendingCorrections(), 0);
        EXPECT_EQ (generator.lastOutput.load(), 0.0f);
    }
}

TEST (WaveGenerator, ApplyAngleIncrementScalesByPitchToneAndRamp)
{
    WaveGenerator generator;
    generator.masterPitchOffset = 2.0f;
    generator.toneMultiplier = 3.0f;
    generator.applyAngleIncrement (0.001f);
    // The master increment is 0.001 * 2, without the tone.
    EXPECT_FLOAT_EQ (generator.masterAngleIncrement.load(), 0.002f);
    // This is 0.001 * 3 and not * 6: the tone multiplier already contains the master pitch, as
    // loading a scene shows, so applying both would count the pitch twice.
    EXPECT_FLOAT_EQ (generator.angleIncrement.load(), 0.003f);
    // No frequency ramp is running, so the effective increment equals the plain one.
    EXPECT_FLOAT_EQ (generator.effectiveAngleIncrement.load(), 0.003f);
}

TEST (WaveGenerator, SceneRoundTripsAndFillsDefaults)
{
    WaveGenerator fresh;
    juce::ValueTree saved ("Automator");
    fresh.saveScene (saved);
    EXPECT_EQ ((double) saved["blepOvertoneDepth"], 128.0);
    EXPECT_TRUE ((bool) saved["hardSync"]);
    EXPECT_EQ ((double) saved["toneOffset"], 0.0);
    EXPECT_EQ ((int) saved["waveType"], 4);

    WaveGenerator loaded;
    // An empty node shows the defaults for loading, which differ from those of a new generator:
    // its wave type is 4, yet 0 is loaded.
    loaded.loadScene (juce::ValueTree ("Automator"));
    EXPECT_EQ (loaded.waveType.load(), 0) << "a missing wave type loads the sine";
    EXPECT_TRUE (loaded.smoothWave.load());
    EXPECT_EQ (loaded.blepOvertoneDepth.load(), 64.0f) << "a missing depth loads 64, not the new generator's 128";

    juce::ValueTree octave ("Automator");
    octave.setProperty ("toneOffset", 12.0, nullptr).setProperty ("masterPitchOffset", 1.0, nullptr);
    octave.setProperty ("hardSync", false, nullptr);
    loaded.loadScene (octave);
    // Twelve semitones double the frequency, and the master pitch of 1 leaves that as it is.
    EXPECT_FLOAT_EQ (loaded.toneMultiplier.load(), 2.0f);
    EXPECT_TRUE (loaded.hardSync.load()) << "hard sync is always on after a load";

    juce::ValueTree fifth ("Automator");
    fifth.setProperty ("toneOffset", 7.0, nullptr).setProperty ("masterPitchOffset", 2.0, nullptr);
    loaded.loadScene (fifth);
    // The master pitch of 2 counts as 12 more semitones, so the multiplier is 2^((7 + 12) / 12),
    // about 2.997.
    EXPECT_FLOAT_EQ (loaded.toneMultiplier.load(), (float) std::pow (2.0, 19.0 / 12.0));
    juce::ValueTree resaved ("Automator");
    loaded.saveScene (resaved);
    // Saving takes the master pitch out again to recover the 7 semitones. The tolerance covers the
    // multiplier having been held as a float.
    EXPECT_NEAR ((double) resaved["toneOffset"], 7.0, 1e-4);
    EXPECT_EQ ((double) resaved["masterPitchOffset"], 2.0);

    // A customised generator comes back as it was.
    WaveGenerator custom;
    custom.setWaveType (WaveGenerator::triangle);
    custom.volume = 0.25f;
    custom.pan = 0.8f;
    custom.skew = -0.4f;
    custom.blepOvertoneDepth = 100.0f;
    custom.stereo = true;
    custom.setPhaseTarget (1.25f);
    // The node's type name differs from the one used above; the settings are found by property
    // name.
    juce::ValueTree node ("WaveGenProcessor");
    custom.saveScene (node);

    WaveGenerator restored;
    restored.loadScene (node);
    EXPECT_EQ (restored.waveType.load(), WaveGenerator::triangle);
    // Exact comparison works because a float survives the trip through a double unchanged.
    EXPECT_EQ (restored.volume.load(), 0.25f);
    EXPECT_EQ (restored.pan.load(), 0.8f);
    EXPECT_EQ (restored.skew.load(), -0.4f);
    EXPECT_EQ (restored.blepOvertoneDepth.load(), 100.0f);
    EXPECT_TRUE (restored.stereo.load());
    EXPECT_EQ (restored.getPhaseAngleTarget(), 1.25f);
    EXPECT_EQ (restored.getPhaseOffset(), 0.0f) << "the offset glides to a loaded target";
}

TEST (WaveGenerator, SceneWithUnusableNumbersKeepsWorkingValues)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The pitch needs to be positive and finite, since saving divides it out of the tone
    // multiplier and takes a logarithm.
    for (double pitch : { 0.0, -2.0, nan, inf })
    {
        juce::ValueTree node ("Automator");
        node.setProperty ("masterPitchOffset", pitch, nullptr)
            .setProperty ("volume", nan, nullptr)
            .setProperty ("skew", inf, nullptr)
            .setProperty ("phaseAngleTarget", nan, nullptr)
            .setProperty ("blepOvertoneDepth", -inf, nullptr)
            .setProperty ("toneOffset", nan, nullptr);

        WaveGenerator generator;
        generator.loadScene (node);
        // Each unusable number is replaced on its own by a neutral value; the depth gets 64, as it
        // does when missing.
        EXPECT_EQ (generator.masterPitchOffset.load(), 1.0f) << pitch;
        EXPECT_EQ (generator.toneMultiplier.load(), 1.0f);
        EXPECT_EQ (generator.volume.load(), 1.0f);
        EXPECT_EQ (generator.skew.load(), 0.0f);
        EXPECT_EQ (generator.getPhaseAngleTarget(), 0.0f);
        EXPECT_EQ (generator.blepOvertoneDepth.load(), 64.0f);

        generator.angleIncrement = 0.01f;
        // A single NaN in the phase target would spread into the stored angle and stay there
        // through later blocks.
        EXPECT_TRUE (std::isfinite (generator.moveAngleForward (256)));

        juce::ValueTree again ("Automator");
        generator.saveScene (again);
        EXPECT_EQ ((double) again["toneOffset"], 0.0);
    }

    // A tone offset too large for a float ratio falls back to the plain pitch.
    juce::ValueTree huge ("Automator");
    // 2^(1000000 / 12) is far beyond the largest float, about 2^128.
    huge.setProperty ("toneOffset", 1.0e6, nullptr);
    WaveGenerator generator;
    generator.loadScene (huge);
    EXPECT_EQ (generator.toneMultiplier.load(), 1.0f);
}

TEST (WaveGenerator, SettingsFromOtherThreadsWhileTheAudioThreadAdvances)
{
    WaveGenerator generator;
    generator.setSampleRate (44100.0f);
    generator.setWaveType (WaveGenerator::sine);
    generator.applyAngleIncrement (0.01f);
    // One flag holds the audio thread back until the settings loop is about to start; the other
    // ends that loop once the blocks are done.
    std::atomic<bool> done { false }, settingsRunning { false };

    std::thread audio ([&] {
        // The blocks run while the settings change: on a busy machine the settings thread may start late.
        while (! settingsRunning.load())
            std::this_thread::yield();

        for (int block = 0; block < 4000; ++block)
        {
            const float a = generator.moveAngleForward (64);
            // Written as a negated range test so that a NaN, which fails both comparisons, is
            // reported. ADD_FAILURE lets the thread carry on; an ASSERT would leave the lambda
            // before done is set, and the loop below would never end.
            if (! (a >= 0.0f && a < WaveGenerator::twoPi) || ! std::isfinite (generator.getValueAt (a)))
                ADD_FAILURE() << "angle " << a;
        }
        done = true;
    });

    juce::Array<float> display;
    // The array is filled up front because it serves as a ring of 256 values that the queue writes
    // into.
    display.insertMultiple (0, 0.0f, 256);
    int start = 0, round = 0;
    settingsRunning = true;
    do
    {
        // Targets swing between both signs, up to 6 in size, so new glides keep replacing ones
        // still under way.
        generator.setPhaseTarget ((round % 2 == 0 ? -1.0f : 1.0f) * (float) (round % 7));
        generator.skew = (float) (round % 3) * 0.3f;
        generator.applyAngleIncrement (0.001f * (float) (1 + round % 5));
        // This thread is the queue's reader. The write position moves on by the number of values
        // delivered and wraps at the end of the array.
        start = (start + generator.displayQueue.writeToArray (&display, start)) % display.size();
        ++round;
        std::this_thread::yield();
    } while (! done.load());
    // The thread holds references to locals of this test, so it must finish before they go out of
    // scope.
    audio.join();
    EXPECT_GT (round, 0);
}

TEST (WaveGenerator, HostileStoredWaveTypesLoadTheSine)
{
    // None of these is a plain whole number in range, though converting to int would make some
    // look valid: 2.5 would become 2 and true would become 1.
    const juce::var stored[] = { 1e300, -1e300, 2.5, "3abc", true };
    for (const auto& value : stored)
    {
        // A new generator starts with type 4, so reading 0 afterwards proves that the load set it.
        WaveGenerator loaded;
        juce::ValueTree scene ("Automator");
        scene.setProperty ("waveType", value, nullptr);
        loaded.loadScene (scene);
        EXPECT_EQ (loaded.waveType.load(), 0) << value.toString();
    }
}
