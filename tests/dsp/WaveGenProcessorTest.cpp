/*
 * Checks a low-frequency oscillator at three levels: the arithmetic that turns a frequency setting
 * into a phase step, the renderer that turns that step into audio, and the processor that ties
 * both to parameters, a play head and saved scenes. RenderFixture drives the renderer directly,
 * while LfoRig goes through the processor. Both keep the generator's angle and gains from block to
 * block, so several tests spend a first block on the gain ramp up from 0 and measure the next. The
 * processor tests that move the shared play head hold a SharedClock, declared after the rig, which
 * puts the start-up clock back when the test ends.
 */
#include "dsp/LfoRenderer.h"
#include "dsp/WaveGenProcessor.h"
#include "support/AllocationCounter.h"
#include "support/ParameterWatch.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <limits>
#include <vector>

using vexley::LfoRenderer;
using vexley::WaveGenProcessor;
using vexley::LfoTempo;
using vexley::WaveGenerator;
namespace LfoRate = vexley::LfoRate;

namespace
{
constexpr double pi = juce::MathConstants<double>::pi;
constexpr double twoPi = 2.0 * pi;
// Used as a tempo, a position or a rate that has no usable value. Comparisons such as less-than
// are false for it, so a plain range check does not catch it.
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();

// The pan law at the centre: 3 - 3 / 0.5 = -3 dB on each channel.
const float centreGain = std::pow (10.0f, -3.0f / 20.0f);

// Equal temperament around note 69 at 440 Hz: note 60 gives 440 * 2^(-9/12), about 261.63 Hz.
double noteHz (double note) { return 440.0 * std::pow (2.0, (note - 69.0) / 12.0); }

/** A generator prepared for rendering one shape at one frequency. */
struct RenderFixture
{
    // blockSize is the size the renderer is prepared for; render may ask for more. The frequency
    // goes through toAngleStep, so it is held to that function's limits of 0.001 and 20000 Hz.
    // Volume and pan stay at the generator's starting values, which give the centre gain on both
    // channels.
    RenderFixture (double rate, int blockSize, int shape, double hz)
        : sampleRate (rate)
    {
        renderer.prepare (generator, rate, blockSize);
        generator.setWaveType (shape);
        generator.renderMode = 0;
        generator.applyAngleIncrement (LfoRate::toAngleStep (hz, rate));
    }

    juce::AudioBuffer<float> render (int numSamples, int numChannels = 2)
    {
        // The generator keeps its angle and gains between calls, so a second call continues the
        // wave where the first one stopped. The number of samples may exceed the prepared block
        // size.
        juce::AudioBuffer<float> buffer (numChannels, numSamples);
        buffer.clear();
        renderer.render (generator, buffer, numSamples);
        return buffer;
    }

    double sampleRate;
    WaveGenerator generator;
    LfoRenderer renderer;
};

// The energy outside the harmonics of f0 below Nyquist (more than 4 bins from each), Blackman-Harris window.
double aliasEnergy (const float* x, int n, double f0, double sampleRate)
{
    // The window fades both ends of the block towards 0, so a tone that does not fit a whole
    // number of cycles into n samples does not smear over the distant bins and pass for aliasing.
    std::vector<double> windowed ((size_t) n);
    for (int i = 0; i < n; ++i)
    {
        const double t = twoPi * i / n;
        const double w = 0.35875 - 0.48829 * std::cos (t) + 0.14128 * std::cos (2 * t) - 0.01168 * std::cos (3 * t);
        windowed[(size_t) i] = x[i] * w;
    }

    const double binHz = sampleRate / n;
    double energy = 0.0;
    // A direct transform over the bins strictly between DC and Nyquist. The cost grows with the
    // square of n: at 4096 points it is about 8.4 million terms for one call.
    for (int k = 1; k < n / 2; ++k)
    {
        const double hz = k * binHz;
        const double nearest = std::round (hz / f0) * f0;
        // At 48 kHz and 4096 points a bin is about 11.72 Hz wide, so some 47 Hz on either side of
        // a harmonic is left out, which is half the width of the window's main lobe. Below f0 / 2
        // the nearest multiple is 0, which is no harmonic, so those bins do count.
        if (std::abs (hz - nearest) <= 4.0 * binHz && nearest > 0.0)
            continue;

        std::complex<double> sum;
        // The phase factor repeats after n steps, so k * i is reduced modulo n before scaling. The
        // angle then stays within one turn and keeps its precision for high bins.
        for (int i = 0; i < n; ++i)
            sum += windowed[(size_t) i] * std::polar (1.0, -twoPi * (double) ((long long) k * i % n) / n);
        energy += std::norm (sum);
    }
    return energy;
}

// The naive (unlimited) waves, for x in [0, 2 pi).
double naiveWave (int shape, double x)
{
    // Both saws pass through 0 at x = 0 and jump at pi, not at the start of the cycle. The rising
    // saw is 0.5 at pi / 2, reaches towards 1 at pi, restarts at -1 and is -0.5 at 3 pi / 2. The
    // triangle peaks at pi / 2, in step with the sine.
    switch (shape)
    {
        case WaveGenerator::fallingSaw: return x < pi ? -x / pi : 2.0 - x / pi;
        case WaveGenerator::risingSaw: return x < pi ? x / pi : x / pi - 2.0;
        case WaveGenerator::triangle: return 2.0 / pi * std::asin (std::sin (x));
        case WaveGenerator::square: return x < pi ? 1.0 : -1.0;
        default: return std::sin (x);
    }
}
} // namespace

//==============================================================================
TEST (LfoRate, FreqInItsUnitsGivesTheseRates)
{
    struct Case
    {
        const char* units;
        float value;
        juce::Range<float> range;
        LfoTempo tempo;
        double expectedHz;
        const char* what;
    };

    // The range decides the result in the "semis" cases. One that reaches below 0 makes the value
    // an offset from note 60, while 0 to 127 makes it a note number.
    const juce::Range<float> anyRange { 0.0f, 10.0f };
    // Measures turn into hertz through the length of a bar: 4 quarter notes at 120 bpm last 2 s,
    // giving 0.5 Hz, and 3 at 90 bpm last 2 s as well. Milliseconds are divided by 1000, so 500
    // gives 0.5. An offset of 12.7 gives note 72, not 73: the fraction is dropped rather than
    // rounded.
    const Case cases[] = {
        { "meas", 1.0f, anyRange, { 120.0, 4 }, 0.5, "one measure at 120 bpm in 4/4" },
        { "meas", 1.0f, anyRange, { 90.0, 3 }, 0.5, "one measure at 90 bpm in 3/4" },
        { "meas", 0.25f, anyRange, { 120.0, 4 }, 2.0, "a quarter measure" },
        { "meas", 2.0f, anyRange, { 60.0, 4 }, 0.125, "two measures at 60 bpm" },
        { "meas", 0.001f, anyRange, { 120.0, 4 }, 1.0 / 256.0, "below 1/256 measure" },
        { "meas", 1.0f, anyRange, { 0.0, 4 }, 0.5, "a tempo of 0 counts as 120" },
        { "meas", 1.0f, anyRange, { -30.0, 4 }, 0.5, "a negative tempo counts as 120" },
        { "meas", 1.0f, anyRange, { notANumber, 4 }, 0.5, "no tempo counts as 120" },
        { "meas", 1.0f, anyRange, { 120.0, 0 }, 0.5, "no time signature: 240 per measure" },
        { "Hz", 3.0f, anyRange, {}, 3.0, "hertz" },
        { "sec", 2.0f, anyRange, {}, 2.0, "sec reads as hertz" },
        { "ms", 500.0f, anyRange, {}, 0.5, "milliseconds" },
        { "semis", 0.0f, { -24.0f, 24.0f }, {}, noteHz (60), "offset 0 is middle C" },
        { "semis", 12.0f, { -24.0f, 24.0f }, {}, noteHz (72), "offset 12 is the C above" },
        { "semis", 12.7f, { -24.0f, 24.0f }, {}, noteHz (72), "whole notes" },
        { "semis", 69.0f, { 0.0f, 127.0f }, {}, 440.0, "a note-number range is the note itself" },
        { "%", 0.3f, anyRange, { 120.0, 4 }, 1.0, "other units: half a measure" },
    };

    for (const auto& c : cases)
    {
        // Starts as false, so a true result must have been written by the call. The "%" case still
        // yields a rate, half a measure or 1 Hz here, but reports the unit as unknown.
        bool known = false;
        const double hz = LfoRate::toHertz (c.units, c.value, c.range, c.tempo, &known);
        // The tolerance is relative, because the expected rates run from about 0.004 Hz to over
        // 500 Hz.
        EXPECT_NEAR (hz, c.expectedHz, 1e-6 * c.expectedHz) << c.what;
        EXPECT_EQ (known, juce::String (c.units) != "%") << c.what;
    }

    // A value that is not a number passes through as such. The next stage, toAngleStep, turns it
    // into a step of 0, which stops the wave.
    EXPECT_TRUE (std::isnan (LfoRate::toHertz ("Hz", std::numeric_limits<float>::quiet_NaN(), anyRange, {})));
}

// The rate is limited to 0.001 to 20000 Hz before scaling, so -5 Hz runs at 0.001 Hz and never
// backwards. At 48 kHz the upper limit is a step of about 2.618 radians. A sample rate of 0 or
// below, or a rate that is not a number, gives 0 instead of an infinite or undefined step.
TEST (LfoRate, StepIsTheClampedRateAsRadiansPerSample)
{
    const float twoPiF = WaveGenerator::twoPi;
    EXPECT_FLOAT_EQ (LfoRate::toAngleStep (0.5, 48000.0), 0.5f * twoPiF / 48000.0f);
    EXPECT_FLOAT_EQ (LfoRate::toAngleStep (1.0e-9, 48000.0), 0.001f * twoPiF / 48000.0f);
    EXPECT_FLOAT_EQ (LfoRate::toAngleStep (1.0e9, 48000.0), 20000.0f * twoPiF / 48000.0f);
    EXPECT_FLOAT_EQ (LfoRate::toAngleStep (-5.0, 48000.0), 0.001f * twoPiF / 48000.0f);
    EXPECT_EQ (LfoRate::toAngleStep (1.0, 0.0), 0.0f);
    EXPECT_EQ (LfoRate::toAngleStep (1.0, -44100.0), 0.0f);
    EXPECT_EQ (LfoRate::toAngleStep (notANumber, 44100.0), 0.0f);
}

TEST (LfoRate, TransportPhaseIsThePhaseSinceTheCycleStart)
{
    struct Case
    {
        double ppq;
        LfoTempo tempo;
        double hostBpm;
        float offset;
        double expected;
        const char* what;
    };

    // An LFO of one measure per cycle at 120 bpm in 4/4 and 48 kHz: 96000 samples per cycle.
    const double rate = 48000.0;
    // At 48 kHz one quarter note at 120 bpm is 24000 samples, a quarter of this cycle, so a
    // position of 1 adds pi / 2.
    const float step = (float) (twoPi / 96000.0);
    // The position is first reduced to its place in the measure: 5 quarter notes in 4/4 leave 1,
    // hence pi / 2. The offset is added afterwards and the sum wrapped: position 3 gives 1.5 pi,
    // plus pi is 2.5 pi, which comes back as 0.5 pi.
    const Case cases[] = {
        { 2.0, { 120.0, 4 }, 120.0, 0.0f, pi, "half a measure in" },
        { 5.0, { 120.0, 4 }, 120.0, 0.0f, pi / 2.0, "a quarter into the second measure" },
        { 4.0, { 120.0, 4 }, 120.0, 0.0f, 0.0, "on the bar line" },
        { 1.0, { 120.0, 4 }, 120.0, (float) pi, 1.5 * pi, "plus the phase offset" },
        { 3.0, { 120.0, 4 }, 120.0, (float) pi, 0.5 * pi, "wrapped" },
        { 2.0, { 120.0, 4 }, 0.0, 0.0f, 0.0, "a host tempo of 0 counts from the cycle start" },
        { notANumber, { 120.0, 4 }, 120.0, 0.0f, 0.0, "no position" },
    };

    for (const auto& c : cases)
        EXPECT_NEAR (LfoRate::transportPhase (c.ppq, c.tempo, c.hostBpm, rate, step, c.offset), c.expected, 1e-4) << c.what;

    // A tempo of 0 in the measure's length counts as 120: finite, and the same as at 120.
    const float atZero = LfoRate::transportPhase (1.0, { 0.0, 4 }, 120.0, rate, step, 0.0f);
    EXPECT_TRUE (std::isfinite (atZero));
    EXPECT_NEAR (atZero, pi / 2.0, 1e-4);

    // Time signatures below 3 cycle over 2 quarter notes; long ones over at most 20.
    const float step2 = (float) (twoPi / (60.0 * 2 * rate / 120.0));
    // With 2 quarter notes to the cycle, position 3 leaves 1, half of the 48000-sample cycle,
    // hence pi.
    EXPECT_NEAR (LfoRate::transportPhase (3.0, { 120.0, 2 }, 120.0, rate, step2, 0.0f), pi, 1e-4);
    // The position wraps at 20 but the sample count still uses all 25 quarter notes. Position 22
    // leaves 2, a tenth of 600000 samples, and 60000 * 1e-6 is 0.06. Wrapping at 25 would give
    // 0.528 instead.
    EXPECT_NEAR (LfoRate::transportPhase (22.0, { 120.0, 25 }, 120.0, rate, 1.0e-6f, 0.0f),
                 2.0 / 20.0 * (60.0 * 25 * rate / 120.0) * 1.0e-6, 1e-4);
}

//==============================================================================
TEST (LfoRenderer, ASineFollowsItsClosedFormAtTheCentreGains)
{
    constexpr double rate = 48000.0;
    constexpr double hz = 3.0;
    RenderFixture f (rate, 512, WaveGenerator::sine, hz);

    f.render (512); // the gains ramp up from 0 in the first block
    // Read before the measured block, because rendering moves the angle on. The angle is advanced
    // before a sample is taken, so sample i lies i + 1 steps after start.
    const double start = f.generator.angle.load();
    const auto block = f.render (512);

    // The expected wave uses the same step as the generator rather than an exact 2 pi * hz / rate,
    // so rounding of the step does not build up as a phase error.
    const double step = (double) LfoRate::toAngleStep (hz, rate);
    for (int i = 0; i < 512; ++i)
    {
        const double expected = centreGain * std::sin (start + (i + 1) * step);
        EXPECT_NEAR (block.getSample (0, i), expected, 1e-3) << i;
        EXPECT_NEAR (block.getSample (1, i), expected, 1e-3) << i;
    }
}

TEST (LfoRenderer, PanVolumeAndStereoSetTheChannelGains)
{
    // pan and volume are what the test sets; left and right are the gains that must result, and
    // storedPan is the position left in the generator after rendering.
    struct Case
    {
        float pan, volume;
        bool stereo;
        float left, right;
        float storedPan;
    };
    // The gain for one channel's share of the pan, in decibels 3 - 3 / share. A share of 0.75
    // gives -1 dB and 0.25 gives -9 dB. The formula divides by the share, so a share of 0 has no
    // result.
    auto law = [] (float share) { return std::pow (10.0f, (3.0f - 3.0f / share) / 20.0f); };
    // The left share is 1 - pan and the right share is pan. Positions are pulled into 0.01 to 0.99
    // and stored that way, which keeps both shares above 0. The stereo flag inverts the right
    // channel, so its gain is negative.
    const Case cases[] = {
        { 0.5f, 1.0f, false, centreGain, centreGain, 0.5f },
        { 0.25f, 1.0f, false, law (0.75f), law (0.25f), 0.25f },
        { 0.5f, 0.5f, true, 0.5f * centreGain, -0.5f * centreGain, 0.5f },
        { 0.0f, 1.0f, false, law (0.99f), 0.0f, 0.01f }, // -297 dB on the right counts as silence
        { 1.0f, 1.0f, false, law (0.01f), law (0.99f), 0.99f },
    };

    for (const auto& c : cases)
    {
        RenderFixture f (48000.0, 256, WaveGenerator::sine, 50.0);
        f.generator.pan = c.pan;
        f.generator.volume = c.volume;
        f.generator.stereo = c.stereo;
        // The gains are computed while rendering, so the fields checked below hold the new values
        // only after this call.
        f.render (256);
        EXPECT_FLOAT_EQ (f.generator.pan.load(), c.storedPan);
        EXPECT_NEAR (f.generator.leftGain, c.left, 1e-6f);
        EXPECT_NEAR (f.generator.rightGain, c.right, 1e-6f);

        // The next block runs at those gains throughout.
        const auto block = f.render (256);
        for (int i = 0; i < 256; i += 17)
        {
            // outputBuffer holds the mono wave before the channel gains. The block has exactly the
            // prepared length, so index i means the same sample in both buffers.
            const float value = f.generator.outputBuffer[i];
            EXPECT_NEAR (block.getSample (0, i), value * c.left, 1e-6f);
            EXPECT_NEAR (block.getSample (1, i), value * c.right, 1e-6f);
        }
    }
}

TEST (LfoRenderer, GainsRampAcrossTheWholeBlock)
{
    // At 0.001 Hz, 1000 samples move the angle by about 0.00013 radians. The square therefore
    // stays at 1 for the whole block, and the output shows the gain ramp alone.
    RenderFixture f (48000.0, 64, WaveGenerator::square, 0.001);
    f.generator.angle = 1.0f;              // the first half of the square: 1
    const auto block = f.render (1000, 1); // longer than the prepared 256-sample pieces

    // From 0 to the centre gain in 1000 steps, whatever pieces the block was rendered in.
    for (int i : { 0, 255, 256, 511, 999 })
        EXPECT_NEAR (block.getSample (0, i), centreGain * (float) i / 1000.0f, 1e-4f) << i;
}

TEST (LfoRenderer, BandLimitingRemovesMostOfTheNaiveWavesAliases)
{
    // 1234.5 Hz does not divide 48 kHz, so folded harmonics miss the true ones. Harmonic 20 at
    // 24690 Hz folds to 23310 Hz, 145.5 Hz below harmonic 19. That is over 12 bins away, so
    // aliasEnergy counts it.
    constexpr double rate = 48000.0;
    constexpr double hz = 1234.5;
    constexpr int n = 4096;

    for (int shape : { WaveGenerator::fallingSaw, WaveGenerator::risingSaw, WaveGenerator::square, WaveGenerator::triangle })
    {
        RenderFixture f (rate, 512, shape, hz);
        f.render (2048); // gains and the DC filter settle

        const double start = f.generator.angle.load();
        const double step = (double) LfoRate::toAngleStep (hz, rate);
        const auto block = f.render (n, 1);

        // The comparison wave has the same phase, step and gain as the rendered block, so the
        // ratio of the two energies reflects the shape of the edges and not a difference in level.
        std::vector<float> naive ((size_t) n);
        for (int i = 0; i < n; ++i)
            naive[(size_t) i] = (float) (centreGain * naiveWave (shape, std::fmod (start + (i + 1) * step, twoPi)));

        const double limited = aliasEnergy (block.getReadPointer (0), n, hz, rate);
        const double unlimited = aliasEnergy (naive.data(), n, hz, rate);
        // Jumps: at least 20 dB less alias energy than the naive wave. The triangle's corners alias far less
        // to begin with; their slope corrections still take away at least 6 dB.
        const double required = shape == WaveGenerator::triangle ? 0.25 : 0.01;
        EXPECT_LT (limited, required * unlimited) << "shape " << shape << ": " << 10.0 * std::log10 (limited / unlimited) << " dB";
    }
}

TEST (LfoRenderer, SkipsRenderingWhenTheToneIsAboveNyquistStoppedOrSilent)
{
    struct Case
    {
        std::function<void (WaveGenerator&)> setUp;
        const char* what;
    };
    // The first case passes a raw step of 3.2 radians per sample. Half the sample rate is pi,
    // about 3.14 radians per sample, so the tone lies just above it.
    const Case cases[] = {
        { [] (WaveGenerator& g) { g.applyAngleIncrement (3.2f); }, "above half the rate" },
        { [] (WaveGenerator& g) { g.applyAngleIncrement (0.0f); }, "stopped" },
        { [] (WaveGenerator& g) { g.volume = 0.0f; }, "silent" },
    };

    for (const auto& c : cases)
    {
        RenderFixture f (48000.0, 512, WaveGenerator::square, 100.0);
        c.setUp (f.generator);
        const float angle = f.generator.angle.load();

        // The 0.7 fill shows that skipping still writes silence, rather than leaving whatever the
        // caller had in the buffer. The third channel checks that this goes beyond the left and
        // right pair.
        juce::AudioBuffer<float> buffer (3, 512);
        for (int ch = 0; ch < 3; ++ch)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), 0.7f, 512);
        f.renderer.render (f.generator, buffer, 512);

        for (int ch = 0; ch < 3; ++ch)
            EXPECT_EQ (buffer.getMagnitude (ch, 0, 512), 0.0f) << c.what;
        // The angle must stand still while nothing is rendered, so the wave resumes from the phase
        // at which it stopped.
        EXPECT_EQ (f.generator.angle.load(), angle) << c.what;
    }
}

TEST (LfoRenderer, RenderingInPiecesGivesTheSameWave)
{
    // One long block, rendered internally in pieces of the prepared size, equals the same wave rendered in
    // host blocks of that size (once the gains are steady).
    RenderFixture whole (44100.0, 256, WaveGenerator::square, 440.0);
    RenderFixture pieces (44100.0, 256, WaveGenerator::square, 440.0);
    for (auto* f : { &whole, &pieces })
    {
        f->generator.toneMultiplier = 1.5f; // hard sync to the master
        // The constructor applied the step while the multiplier still had its starting value, so
        // it is applied again now that the multiplier is 1.5.
        f->generator.applyAngleIncrement (LfoRate::toAngleStep (440.0, 44100.0));
        f->generator.skew = 0.3f;
        // Uses up the ramp from 0. Without it the long block would spread the ramp over 3072
        // samples and the short ones over 256, and the two waves could not match.
        f->render (256);
    }

    const auto longBlock = whole.render (256 * 12);
    for (int block = 0; block < 12; ++block)
    {
        const auto piece = pieces.render (256);
        for (int i = 0; i < 256; ++i)
            ASSERT_NEAR (piece.getSample (0, i), longBlock.getSample (0, block * 256 + i), 1e-6f) << block << " " << i;
    }
}

TEST (LfoRenderer, EverySampleRateAndBlockSizeGivesABoundedFiniteWave)
{
    const double rates[] = { 22050.0, 32000.0, 44100.0, 48000.0, 96000.0, 192000.0 };
    const int blockSizes[] = { 1, 7, 64, 512, 4096 };
    const double frequencies[] = { 0.5, 2000.0, 9000.0 };

    // Bound: a band-limited wave (|x| <= 1 plus at most 20 % overshoot) at gains of at most 1, through the
    // DC high-pass, which can amplify by at most the absolute sum of its impulse response.
    juce::IIRFilter highPass;
    // The coefficients are those of a second-order high-pass with a cutoff at 1/48 of the sample
    // rate. This filter serves only to compute the bound and is not part of the rendering.
    highPass.setCoefficients (juce::IIRCoefficients::makeHighPass (48000.0, 1000.0, std::sqrt (0.5)));
    float highPassGain = 0.0f;
    // One sample is passed at a time so that the filter carries its state through the whole
    // impulse response. An output can be no larger than the largest input times the sum of the
    // absolute response.
    for (int i = 0; i < 48000; ++i)
    {
        float impulse = i == 0 ? 1.0f : 0.0f;
        highPass.processSamples (&impulse, 1);
        highPassGain += std::abs (impulse);
    }
    const float bound = 1.2f * highPassGain;

    for (double rate : rates)
        for (int blockSize : blockSizes)
            for (int shape = WaveGenerator::sine; shape <= WaveGenerator::randomWalkWave; ++shape)
                for (double hz : frequencies)
                {
                    RenderFixture f (rate, blockSize, shape, hz);
                    // Seven semitones are a factor of about 1.498. At 9000 Hz the tone is then
                    // near 13485 Hz, above Nyquist for the 22050 Hz rate, so the loops also cover
                    // a tone too high to render.
                    f.generator.toneMultiplier = std::pow (2.0f, 7.0f / 12.0f); // hard sync at a fifth
                    f.generator.applyAngleIncrement (LfoRate::toAngleStep (hz, rate));
                    f.generator.skew = -0.4f;
                    f.generator.setPhaseTarget (2.0f); // the phase offset glides while rendering

                    float peak = 0.0f;
                    // Kept apart from the peak because std::max (peak, x) returns peak when x is
                    // not a number, which would hide a broken sample.
                    bool finite = true;
                    // Blocks as prepared, then one longer than prepared.
                    for (int length : { blockSize, blockSize, 3 * blockSize + 5000 })
                    {
                        const auto block = f.render (length);
                        for (int ch = 0; ch < 2; ++ch)
                            for (int i = 0; i < length; ++i)
                            {
                                const float x = block.getSample (ch, i);
                                finite = finite && std::isfinite (x);
                                peak = std::max (peak, std::abs (x));
                            }
                    }
                    ASSERT_TRUE (finite) << rate << " Hz, block " << blockSize << ", shape " << shape << ", " << hz;
                    ASSERT_LT (peak, bound) << rate << " Hz, block " << blockSize << ", shape " << shape << ", " << hz;
                }
}

TEST (LfoRenderer, FeedsTheDisplayEveryTwentiethSample)
{
    RenderFixture f (48000.0, 512, WaveGenerator::sine, 5.0);
    f.render (100);
    f.render (30);
    // 130 samples hold 6 complete groups of 20. A value comes at the end of a group; taking
    // samples 0, 20 and so on up to 120 would make 7.
    EXPECT_EQ (f.generator.displayQueue.getNumReady(), 6);
}

//==============================================================================
namespace
{
/** Sets the shared clock for one test and puts back the start-up clock (120 bpm, 4/4, playing at 0). */
struct SharedClock
{
    // Keeps a reference to a play head reached through the processor's shared data. Declare this
    // object after the rig, so that it is destroyed first and its destructor still finds the
    // clock.
    explicit SharedClock (vexley::CustomPlayHead& c) : clock (c) {}
    // The play head is shared beyond a single rig, so a tempo or a stopped transport left behind
    // would reach later tests.
    ~SharedClock() { set (120.0, 4, 0.0, true); }

    // ppq is a position in quarter notes, and the denominator is fixed at 4, so the numerator is
    // also the length of the bar in quarter notes. The values go in through copyFromHost, as one
    // complete position.
    void set (double bpm, int numerator, double ppq, bool playing)
    {
        juce::AudioPlayHead::PositionInfo position;
        position.setBpm (bpm);
        position.setTimeSignature (juce::AudioPlayHead::TimeSignature { numerator, 4 });
        position.setPpqPosition (ppq);
        position.setIsPlaying (playing);
        clock.copyFromHost (position);
    }

    vexley::CustomPlayHead& clock;
};

/** An LFO processor prepared at a rate, with the shared play head stored (as its owner does). */
struct LfoRig
{
    explicit LfoRig (double rate = 44100.0, int blockSize = 512, bool storePlayHead = true)
        : sampleRate (rate)
    {
        // Without a stored play head, parameter changes do not reach the generator. storePlayHead
        // = false exists for the test of that state.
        if (storePlayHead)
            lfo.setPlayHead (&lfo.sharedData->playHead);
        lfo.prepareToPlay (rate, blockSize);
    }

    vexley::MidiParam& param (int index) { return *lfo.getMidiParam (index); }
    vexley::ParameterValueObject& value (int index) { return *param (index).getValueObject(); }

    /** Sets a plain value the way a control does, and waits until the processor has heard of it. */
    void set (int index, float plain)
    {
        // The watch is created before the change so that it cannot miss the notification. The
        // value is set in its normalised form and read back as a plain one, which also checks the
        // conversion both ways, with a tolerance that grows with the value.
        vexley::test::ParameterWatch watch (param (index));
        param (index).updateValue (param (index).convertTo0to1 (plain), true);
        EXPECT_NEAR (value (index).getValue(), plain, 1e-5f * (1.0f + std::abs (plain))) << "index " << index;
        EXPECT_TRUE (watch.waitFor()) << "index " << index;
    }

    /** Sets a plain value and tells the processor at once, as the message thread would. */
    void setNow (int index, float plain)
    {
        // The value must be stored first, since the direct call below makes the processor act on
        // what it finds there. Nothing is waited for, which suits tests that build many rigs.
        value (index).storeValue (plain);
        lfo.parameterValueChanged (index, param (index).getValue());
    }

    /** "Freq" as a length in measures. */
    void setMeasures (float measures)
    {
        // The beat setting comes first because it switches the unit to "meas", in which the number
        // is then stored. This does not compute a new step: the tests follow it with
        // calculateAngleDelta or a processed block.
        value (WaveGenProcessor::freqIndex).setBeatQuant (vexley::BeatQuantizations::straight);
        value (WaveGenProcessor::freqIndex).storeValue (measures);
        // A failed ASSERT here leaves this helper, not the test that called it.
        ASSERT_EQ (value (WaveGenProcessor::freqIndex).getUnits(), "meas");
    }

    // The expected step without the limits of toAngleStep, so it suits rates between 0.001 and
    // 20000 Hz.
    float stepFor (double hz) const { return (float) (twoPi * hz / sampleRate); }

    double sampleRate;
    WaveGenProcessor lfo;
};
} // namespace

TEST (WaveGenProcessor, HasTheLfosSevenParametersAndASineWave)
{
    // defaultValue is normalised to 0 to 1, while value is the plain starting value. The two need
    // not agree: "Tone Depth" has a default of 0.5 but starts at 4, the bottom of its range.
    struct Expected
    {
        const char* shown;
        const char* units;
        float start, end;
        float defaultValue;
        float value;
        bool whole;
    };
    const Expected expected[] = {
        { "Freq", "Hz", 0.1f, 10.0f, 0.5f, 1.0f, false },
        { "Amp", "%", 0.0f, 100.0f, 1.0f, 100.0f, false },
        { "Skew", "%", -100.0f, 100.0f, 0.5f, 0.0f, false },
        { "Phase", "\xc2\xb0", -180.0f, 180.0f, 0.5f, 0.0f, true },
        { "Tone", "", 0.0f, 24.0f, 0.0f, 0.0f, true },
        { "Tone Depth", "", 4.0f, 128.0f, 0.5f, 4.0f, true },
        { "Pitch Offset", "semis", -24.0f, 24.0f, 0.5f, 0.0f, true },
    };

    LfoRig rig;
    auto& lfo = rig.lfo;
    EXPECT_EQ (lfo.getName(), "LFO");
    EXPECT_EQ (lfo.uniqueId, 9);
    EXPECT_TRUE (lfo.hasEditor());
    EXPECT_EQ (lfo.enabledParam.getValueObject()->getValue(), 1.0f);
    // The counts are asserted before the loop, which indexes seven entries in both lists.
    ASSERT_EQ (lfo.getNumParams(), 7);
    ASSERT_EQ (lfo.getParameters().size(), 7);

    for (int i = 0; i < 7; ++i)
    {
        const auto& e = expected[i];
        auto& p = rig.param (i);
        auto& vo = rig.value (i);
        EXPECT_EQ (p.getName (100), juce::String (e.shown)) << i;
        // The degree sign is two bytes in UTF-8, so the text must be marked as such; a
        // juce::String made from a plain char pointer expects ASCII.
        EXPECT_EQ (vo.getUnits(), juce::String (juce::CharPointer_UTF8 (e.units))) << i;
        EXPECT_EQ (vo.getCurrentRange().start, e.start) << i;
        EXPECT_EQ (vo.getCurrentRange().end, e.end) << i;
        EXPECT_EQ (p.getDefaultValue(), e.defaultValue) << i;
        EXPECT_NEAR (vo.getValue(), e.value, 1e-5f) << i;
        EXPECT_EQ (vo.integerValues.load(), e.whole) << i;
        EXPECT_EQ (lfo.getParameters()[i], &p) << "registered with the host in order";
    }

    // "Freq" is skewed for its centre and may count measures from 1/64 to 2; "Tone Depth" is skewed too.
    EXPECT_EQ (rig.value (WaveGenProcessor::freqIndex).getMaxRange().skew, 0.5f);
    EXPECT_EQ (rig.value (WaveGenProcessor::toneDepthIndex).getMaxRange().skew, 0.5f);
    const auto& beat = rig.value (WaveGenProcessor::freqIndex).getProps (vexley::beatQuantized);
    EXPECT_TRUE (beat.available);
    EXPECT_FLOAT_EQ (beat.maxRange.start, 1.0f / 64.0f);
    EXPECT_FLOAT_EQ (beat.maxRange.end, 2.0f);
    // With this skew the normalised middle is half a measure: 1/64 + (2 - 1/64) * 0.5^(1 /
    // 0.49152) comes to about 0.5.
    EXPECT_FLOAT_EQ (beat.maxRange.skew, 0.49152f);

    EXPECT_EQ (lfo.generator.waveType.load(), WaveGenerator::sine);
    EXPECT_EQ (lfo.generator.renderMode.load(), 0);
}

TEST (WaveGenProcessor, OneMeasureAt120BpmIn44IsHalfAHertz)
{
    LfoRig rig (48000.0);
    SharedClock clock (rig.lfo.sharedData->playHead);

    // 1 measure at 120 bpm in 4/4 lasts 2000 ms: 0.5 Hz.
    clock.set (120.0, 4, 0.0, false);
    rig.setMeasures (1.0f);
    rig.lfo.calculateAngleDelta();
    EXPECT_FLOAT_EQ (rig.lfo.generator.angleIncrement.load(), rig.stepFor (0.5));
    // The tone and the master share one step here because neither "Tone" nor "Pitch Offset" has
    // been moved.
    EXPECT_FLOAT_EQ (rig.lfo.generator.masterAngleIncrement.load(), rig.stepFor (0.5));

    // 3/4 at 90 bpm: also 2000 ms per measure.
    clock.set (90.0, 3, 0.0, false);
    // The stored length is still one measure; the recomputation reads the clock's new tempo and
    // bar length.
    rig.lfo.calculateAngleDelta();
    EXPECT_FLOAT_EQ (rig.lfo.generator.angleIncrement.load(), rig.stepFor (0.5));

    // A quarter of a measure at 120 in 4/4: 2 Hz.
    clock.set (120.0, 4, 0.0, false);
    rig.value (WaveGenProcessor::freqIndex).storeValue (0.25f);
    rig.lfo.calculateAngleDelta();
    EXPECT_FLOAT_EQ (rig.lfo.generator.angleIncrement.load(), rig.stepFor (2.0));
}

TEST (WaveGenProcessor, FreqInHertzMillisecondsAndSecondsSetsTheStep)
{
    LfoRig rig (44100.0);
    EXPECT_FLOAT_EQ (rig.lfo.generator.angleIncrement.load(), 0.0f) << "prepared, but no change yet";

    rig.lfo.calculateAngleDelta();
    EXPECT_FLOAT_EQ (rig.lfo.generator.angleIncrement.load(), rig.stepFor (1.0)) << "the default 1 Hz";

    // set goes through the parameter's notification, which recomputes the step by itself. The
    // storeValue calls below do not, so calculateAngleDelta has to follow them.
    rig.set (WaveGenProcessor::freqIndex, 4.0f);
    EXPECT_FLOAT_EQ (rig.lfo.generator.angleIncrement.load(), rig.stepFor (4.0)) << "a change recomputes";

    auto& freq = rig.param (WaveGenProcessor::freqIndex);
    freq.setUnits ("ms");
    rig.value (WaveGenProcessor::freqIndex).storeValue (5.0f); // read as 5 ms: 0.005 Hz
    rig.lfo.calculateAngleDelta();
    EXPECT_FLOAT_EQ (rig.lfo.generator.angleIncrement.load(), rig.stepFor (0.005));

    // Only the unit changes. The stored 5 is kept, and its meaning goes from 0.005 Hz to 5 Hz.
    freq.setUnits ("sec");
    rig.lfo.calculateAngleDelta();
    EXPECT_FLOAT_EQ (rig.lfo.generator.angleIncrement.load(), rig.stepFor (5.0));
}

TEST (WaveGenProcessor, OtherFreqUnitsBecomeMeasuresOnTheMessageThreadOnlyConcurrency)
{
    LfoRig rig (44100.0);
    SharedClock clock (rig.lfo.sharedData->playHead);
    clock.set (120.0, 4, 0.0, false);
    auto& freq = rig.param (WaveGenProcessor::freqIndex);
    freq.setUnits ("%");

    // Elsewhere (the audio thread) the rate is half a measure, but the parameter is left as it is.
    std::thread other ([&] { rig.lfo.calculateAngleDelta(); });
    // Joined before the checks, so they see the finished result and do not race with the other
    // thread.
    other.join();
    // Half a measure at 120 bpm in 4/4 lasts 1 s, hence 1 Hz.
    EXPECT_FLOAT_EQ (rig.lfo.generator.angleIncrement.load(), rig.stepFor (1.0));
    EXPECT_EQ (rig.value (WaveGenProcessor::freqIndex).getUnits(), "%");

    // Clears the step left by the other thread. Both calls lead to 1 Hz, so without this the next
    // check would pass even if the second call wrote nothing.
    rig.lfo.generator.applyAngleIncrement (0.0f);
    rig.lfo.calculateAngleDelta();
    EXPECT_FLOAT_EQ (rig.lfo.generator.angleIncrement.load(), rig.stepFor (1.0));
    EXPECT_EQ (rig.value (WaveGenProcessor::freqIndex).getUnits(), "meas");
    // This is the normalised value. Half a measure lies at 0.5 because of the skew of the measure
    // range.
    EXPECT_FLOAT_EQ (freq.getValue(), 0.5f);
}

TEST (WaveGenProcessor, BeforeAPlayHeadIsStoredNothingReachesTheGenerator)
{
    LfoRig rig (44100.0, 512, false);
    // A null play head does not count as a stored one, so the processor is still without a clock
    // after this call.
    rig.lfo.setPlayHead (nullptr);

    rig.lfo.calculateAngleDelta();
    EXPECT_EQ (rig.lfo.generator.angleIncrement.load(), 0.0f);

    // Remembered because the generator's starting depth need not be 0. The two set calls below do
    // wait for their notifications, so the unchanged fields show that the changes were heard but
    // held back.
    const float depthBefore = rig.lfo.generator.blepOvertoneDepth.load();
    rig.set (WaveGenProcessor::warpIndex, 50.0f);
    rig.set (WaveGenProcessor::toneDepthIndex, 32.0f);
    EXPECT_EQ (rig.lfo.generator.skew.load(), 0.0f);
    EXPECT_EQ (rig.lfo.generator.blepOvertoneDepth.load(), depthBefore);

    // Once stored, later changes apply; earlier ones are not replayed.
    rig.lfo.setPlayHead (&rig.lfo.sharedData->playHead);
    // A later null leaves the stored play head in place, as the next check shows.
    rig.lfo.setPlayHead (nullptr);
    EXPECT_EQ (rig.lfo.getPlayHead(), &rig.lfo.sharedData->playHead);
    EXPECT_EQ (rig.lfo.generator.skew.load(), 0.0f);
    rig.set (WaveGenProcessor::warpIndex, -25.0f);
    EXPECT_FLOAT_EQ (rig.lfo.generator.skew.load(), -0.25f);
}

TEST (WaveGenProcessor, ParameterChangesReachTheGenerator)
{
    LfoRig rig (44100.0);
    auto& g = rig.lfo.generator;
    // Preparing leaves the step at 0, and the checks below compare multiples of it, so a real step
    // has to be there first.
    rig.lfo.calculateAngleDelta();
    const float step = rig.stepFor (1.0);

    // warpIndex drives the generator's skew, with the percentage divided by 100.
    rig.set (WaveGenProcessor::warpIndex, 50.0f);
    EXPECT_FLOAT_EQ (g.skew.load(), 0.5f);

    rig.set (WaveGenProcessor::toneDepthIndex, 32.0f);
    EXPECT_EQ (g.blepOvertoneDepth.load(), 32.0f);

    // "Tone": the tone runs 7 semitones above the master, hard-synced to it.
    rig.set (WaveGenProcessor::toneIndex, 7.0f);
    const float fifth = std::pow (2.0f, 7.0f / 12.0f);
    EXPECT_FLOAT_EQ (g.toneMultiplier.load(), fifth);
    EXPECT_FLOAT_EQ (g.angleIncrement.load(), step * fifth);
    EXPECT_FLOAT_EQ (g.masterAngleIncrement.load(), step);
    EXPECT_TRUE (g.hardSync.load());

    // "Pitch Offset" keeps the interval, and is heard only from the next recomputation.
    rig.set (WaveGenProcessor::pitchOffsetIndex, 12.0f);
    EXPECT_FLOAT_EQ (g.masterPitchOffset.load(), 2.0f);
    EXPECT_FLOAT_EQ (g.toneMultiplier.load(), 2.0f * fifth);
    EXPECT_FLOAT_EQ (g.masterAngleIncrement.load(), step);
    rig.lfo.calculateAngleDelta();
    EXPECT_FLOAT_EQ (g.masterAngleIncrement.load(), 2.0f * step);
    // The offset enters once: the tone ends at about 2.997 times the base step, not at twice that.
    EXPECT_FLOAT_EQ (g.angleIncrement.load(), 2.0f * fifth * step);
}

TEST (WaveGenProcessor, APhaseChangeGlidesOverFiftyMilliseconds)
{
    LfoRig rig (44100.0);
    auto& g = rig.lfo.generator;
    rig.lfo.calculateAngleDelta();

    rig.set (WaveGenProcessor::phaseIndex, 90.0f);
    EXPECT_FLOAT_EQ (g.getPhaseAngleTarget(), (float) (pi / 2.0));
    // 50 ms at 44.1 kHz is 2205 samples, and the glide is counted in those rather than in blocks.
    EXPECT_EQ (g.getPhaseRampLength(), 2205);

    // One sample before the end, a straight ramp stands at 2204 / 2205 of the way, which lies
    // between the two limits. The last step must then land on the target itself.
    g.moveAngleForward (2204);
    EXPECT_LT (g.getPhaseOffset(), (float) (pi / 2.0));
    EXPECT_GT (g.getPhaseOffset(), (float) (pi / 2.0) * 0.99f);
    g.moveAngleForward (1);
    EXPECT_FLOAT_EQ (g.getPhaseOffset(), (float) (pi / 2.0));
}

TEST (WaveGenProcessor, TransportStartInMeasuresMovesTheWaveToTheBarsPhase)
{
    constexpr int blockSize = 64;
    LfoRig rig (44100.0, blockSize);
    SharedClock clock (rig.lfo.sharedData->playHead);
    juce::MidiBuffer midi;
    juce::AudioBuffer<float> block (2, blockSize);
    auto& g = rig.lfo.generator;

    rig.setMeasures (0.125f); // 4 Hz at 120 bpm in 4/4: eight cycles a bar
    clock.set (120.0, 4, 0.0, false);
    // This block runs with the transport stopped. It computes the step from the new length, and it
    // makes the next block a change from stopped to playing, which is what moves the wave.
    rig.lfo.processBlock_internal (block, midi);
    const float step = rig.stepFor (4.0);
    ASSERT_FLOAT_EQ (g.angleIncrement.load(), step);

    // Starting 2.25 quarter notes into the bar, 4.5 cycles in: the wave moves to pi, then this block advances it.
    clock.set (120.0, 4, 2.25, true);
    rig.lfo.processBlock_internal (block, midi);
    // The jump takes fewer than 5512 samples of phase, half of a 11025-sample cycle, so the
    // catch-up limit of 15000 does not come into play.
    EXPECT_NEAR (g.angle.load(), pi + blockSize * step, 1e-3);

    // A running transport does not move it again.
    clock.set (120.0, 4, 3.0, true);
    const float before = g.angle.load();
    rig.lfo.processBlock_internal (block, midi);
    EXPECT_NEAR (g.angle.load(), before + blockSize * step, 1e-4);

    // Nor does a start in hertz.
    clock.set (120.0, 4, 3.0, false);
    // A block has to see the transport stopped, or the playing state set below would not count as
    // a start.
    rig.lfo.processBlock_internal (block, midi);
    // Returns the unit to hertz before 4 is stored. The rate is the same 4 Hz as before, so the
    // unit is what keeps the wave in place: in measures, position 2.25 would send it to pi.
    rig.value (WaveGenProcessor::freqIndex).setBeatQuant (vexley::BeatQuantizations::none);
    rig.value (WaveGenProcessor::freqIndex).storeValue (4.0f);
    ASSERT_EQ (rig.value (WaveGenProcessor::freqIndex).getUnits(), "Hz");
    clock.set (120.0, 4, 2.25, true);
    const float stopped = g.angle.load();
    rig.lfo.processBlock_internal (block, midi);
    EXPECT_NEAR (g.angle.load(), stopped + blockSize * step, 1e-4);
}

TEST (WaveGenProcessor, ATransportStartCatchesUpAtMostFifteenThousandSamples)
{
    constexpr int blockSize = 64;
    LfoRig rig (44100.0, blockSize);
    SharedClock clock (rig.lfo.sharedData->playHead);
    juce::MidiBuffer midi;
    juce::AudioBuffer<float> block (2, blockSize);
    auto& g = rig.lfo.generator;

    rig.setMeasures (2.0f); // 0.25 Hz: half a bar in lies 44100 samples of phase ahead
    clock.set (120.0, 4, 0.0, false);
    rig.lfo.processBlock_internal (block, midi);
    const float start = g.angle.load();
    const float step = rig.stepFor (0.25);

    clock.set (120.0, 4, 2.0, true);
    rig.lfo.processBlock_internal (block, midi);
    // Half a bar is a quarter of the cycle, so a full move would end near pi / 2, about 1.57. The
    // limit allows 15000 steps plus the block's own 64, about 0.54 radians.
    EXPECT_NEAR (g.angle.load(), start + (15000 + blockSize) * step, 1e-3);
}

TEST (WaveGenProcessor, OwnBlockRendersTheWaveAtTheAmpGain)
{
    constexpr int blockSize = 256;
    LfoRig rig (48000.0, blockSize);
    juce::MidiBuffer midi;
    // A new AudioBuffer does not initialise its samples, and this one is not cleared. The match
    // below therefore relies on the processor replacing the contents rather than adding to them.
    juce::AudioBuffer<float> block (2, blockSize);
    rig.set (WaveGenProcessor::freqIndex, 10.0f);
    rig.set (WaveGenProcessor::ampIndex, 50.0f);

    rig.lfo.processBlock_internal (block, midi); // gains ramp up from 0
    const double start = rig.lfo.generator.angle.load();
    rig.lfo.processBlock_internal (block, midi);
    for (int i = 0; i < blockSize; i += 5)
    {
        const double expected = 0.5 * centreGain * std::sin (start + (i + 1) * (double) rig.stepFor (10.0));
        EXPECT_NEAR (block.getSample (0, i), expected, 1e-3) << i;
        EXPECT_NEAR (block.getSample (1, i), expected, 1e-3) << i;
    }

    // In decibels: -6.02 dB is half.
    rig.value (WaveGenProcessor::ampIndex).setUnits ("dB");
    rig.value (WaveGenProcessor::ampIndex).storeValue (-6.0206f);
    rig.lfo.processBlock_internal (block, midi);
    EXPECT_NEAR (rig.lfo.outputGain, 0.5, 1e-4);
    // -120 dB would be a gain of 0.000001 by formula, but it counts as silence and must give
    // exactly 0.
    rig.value (WaveGenProcessor::ampIndex).storeValue (-120.0f);
    rig.lfo.processBlock_internal (block, midi);
    EXPECT_EQ (rig.lfo.outputGain, 0.0);
    // The gain became 0 during the previous block. One further block must end on an exact 0, not
    // on a small remainder.
    rig.lfo.processBlock_internal (block, midi);
    EXPECT_EQ (block.getSample (0, blockSize - 1), 0.0f);
}

TEST (WaveGenProcessor, EverySampleRateAndBlockSizeGivesAFiniteBoundedWave)
{
    const double rates[] = { 22050.0, 32000.0, 44100.0, 48000.0, 96000.0, 192000.0 };
    const int blockSizes[] = { 1, 7, 64, 512, 4096 };

    for (double rate : rates)
        for (int blockSize : blockSizes)
        {
            // A new rig for each pair, so neither filter nor phase state carries over from another
            // rate or block size.
            LfoRig rig (rate, blockSize);
            rig.lfo.generator.setWaveType (WaveGenerator::square);
            rig.setNow (WaveGenProcessor::freqIndex, 10.0f);
            rig.setNow (WaveGenProcessor::toneIndex, 24.0f); // hard sync two octaves up

            juce::MidiBuffer midi;
            bool finite = true;
            float peak = 0.0f;
            for (int length : { blockSize, blockSize, blockSize, 2 * blockSize + 4000 }) // the last: larger than prepared
            {
                juce::AudioBuffer<float> block (2, length);
                block.clear();
                rig.lfo.processBlock (block, midi);
                for (int ch = 0; ch < 2; ++ch)
                {
                    const auto range = block.findMinMax (ch, 0, length);
                    finite = finite && std::isfinite (range.getStart()) && std::isfinite (range.getEnd());
                    peak = std::max ({ peak, std::abs (range.getStart()), std::abs (range.getEnd()) });
                }
            }
            EXPECT_TRUE (finite) << rate << " " << blockSize;
            // The limit is 1 plus 20 % overshoot. The renderer test needs the larger, filter-based
            // bound because it also runs high frequencies.
            EXPECT_LE (peak, 1.2f) << rate << " " << blockSize; // a 10 Hz master: no DC filter, gains at most 1
        }
}

TEST (WaveGenProcessor, BlocksAllocateNothingOnTheAudioThread)
{
    if (! vexley::test::ThreadAllocationCounter::available())
        GTEST_SKIP() << "allocation counting is not available in sanitizer builds";

    LfoRig rig (48000.0, 512);
    SharedClock clock (rig.lfo.sharedData->playHead);
    rig.lfo.generator.setWaveType (WaveGenerator::square);
    rig.setNow (WaveGenProcessor::toneIndex, 5.0f);
    rig.setMeasures (0.25f);

    // Room for the largest block is reserved here. The last argument of setSize below keeps that
    // memory when the size changes, so the buffer itself does not allocate in the loop.
    juce::AudioBuffer<float> block (2, 4096);
    juce::MidiBuffer midi;
    long allocations = 0;
    for (int b = 0; b < 1100; ++b)
    {
        // The transport starts and stops, the tempo moves, and now and then a block is longer than prepared.
        clock.set (100.0 + (b % 40), 4, b * 0.5, (b / 10) % 2 == 0);
        // The blocks at b = 7 and 57 fall into the warm-up, and 20 long ones from b = 107 to 1057
        // are counted.
        const int size = b % 50 == 7 ? 4096 : 512;
        block.setSize (2, size, true, false, true);

        // The first 100 blocks may allocate while things settle; the other 1000 may not. Counting
        // is switched on around processBlock alone, so the clock and buffer changes of the test
        // stay out of it.
        if (b >= 100)
            vexley::test::ThreadAllocationCounter::begin();
        rig.lfo.processBlock (block, midi);
        if (b >= 100)
            allocations += vexley::test::ThreadAllocationCounter::end();
    }
    EXPECT_EQ (allocations, 0);
}

//==============================================================================
TEST (WaveGenProcessor, SceneRoundTripKeepsTheGeneratorsSettings)
{
    LfoRig source;
    auto& g = source.lfo.generator;
    g.setWaveType (WaveGenerator::triangle);
    g.masterPitchOffset = 2.0f;
    // The multiplier includes the pitch offset, as the processor composes it: 2 times five
    // semitones, 2^(5/12), is about 2.67.
    g.toneMultiplier = 2.0f * std::pow (2.0f, 5.0f / 12.0f);
    g.volume = 0.8f;
    g.pan = 0.3f;
    g.skew = -0.2f;
    g.blepOvertoneDepth = 48.0f;
    // Saved by its target, so a glide that has not finished comes back with the angle it was
    // heading for.
    g.setPhaseTarget (1.25f);
    g.stereo = true;

    juce::ValueTree scene ("state");
    source.lfo.saveScene (scene);
    const auto node = scene.getChildWithName ("WaveGenProcessor");
    ASSERT_TRUE (node.isValid());
    for (const char* key : { "waveType", "masterPitchOffset", "volume", "pan", "skew", "blepOvertoneDepth",
                             "phaseAngleTarget", "stereo", "hardSync", "toneOffset" })
        EXPECT_TRUE (node.hasProperty (key)) << key;

    // A new rig, so the values checked below can have come only from the tree.
    LfoRig target;
    target.lfo.loadScene (scene);
    auto& h = target.lfo.generator;
    EXPECT_EQ (h.waveType.load(), WaveGenerator::triangle);
    EXPECT_FLOAT_EQ (h.masterPitchOffset.load(), 2.0f);
    EXPECT_NEAR (h.toneMultiplier.load(), g.toneMultiplier.load(), 1e-5f);
    EXPECT_FLOAT_EQ (h.volume.load(), 0.8f);
    EXPECT_FLOAT_EQ (h.pan.load(), 0.3f);
    EXPECT_FLOAT_EQ (h.skew.load(), -0.2f);
    EXPECT_FLOAT_EQ (h.blepOvertoneDepth.load(), 48.0f);
    EXPECT_FLOAT_EQ (h.getPhaseAngleTarget(), 1.25f);
    EXPECT_TRUE (h.stereo.load());
}

TEST (WaveGenProcessor, UntrustedSceneValuesKeepTheShapeAndAPitchOffsetOfOne)
{
    struct Case
    {
        // Both are juce::var because a scene property can hold a number or text, and the rows mix
        // them.
        juce::var waveType;
        juce::var pitchOffset;
        int expectedWave;
        float expectedPitch;
        const char* what;
    };
    // A wave type is taken when it is a whole number from 0 to 5, also when written as text. A
    // pitch offset must be finite and above 0, otherwise it becomes 1. The two are judged
    // separately: the first row keeps its pitch of 0.5 although its shape is refused.
    const Case cases[] = {
        { 9, 0.5, WaveGenerator::square, 0.5f, "a wave type past the six shapes" },
        { -1, 2.0, WaveGenerator::square, 2.0f, "a negative wave type" },
        { 2.5, 1.0, WaveGenerator::square, 1.0f, "a fraction" },
        { "abc", 1.0, WaveGenerator::square, 1.0f, "text" },
        { std::numeric_limits<double>::quiet_NaN(), 1.0, WaveGenerator::square, 1.0f, "not a number" },
        { "3", 1.0, WaveGenerator::triangle, 1.0f, "a number as text, as XML stores it" },
        { 5, std::numeric_limits<double>::quiet_NaN(), WaveGenerator::randomWalkWave, 1.0f, "pitch not a number" },
        { 1, std::numeric_limits<double>::infinity(), WaveGenerator::fallingSaw, 1.0f, "pitch infinite" },
        { 2, 0.0, WaveGenerator::risingSaw, 1.0f, "pitch 0" },
        { 0, -2.0, WaveGenerator::sine, 1.0f, "pitch negative" },
    };

    for (const auto& c : cases)
    {
        LfoRig rig;
        // Set to a shape other than the default, so that keeping the current shape can be told
        // apart from falling back to the sine.
        rig.lfo.generator.setWaveType (WaveGenerator::square);
        juce::ValueTree scene ("state");
        juce::ValueTree node ("WaveGenProcessor");
        node.setProperty ("waveType", c.waveType, nullptr);
        node.setProperty ("masterPitchOffset", c.pitchOffset, nullptr);
        scene.appendChild (node, nullptr);

        rig.lfo.loadScene (scene);
        EXPECT_EQ (rig.lfo.generator.waveType.load(), c.expectedWave) << c.what;
        EXPECT_FLOAT_EQ (rig.lfo.generator.masterPitchOffset.load(), c.expectedPitch) << c.what;
        // The offset is a factor of the multiplier, so a bad value let through would spread from
        // one to the other.
        EXPECT_TRUE (std::isfinite (rig.lfo.generator.toneMultiplier.load())) << c.what;
        EXPECT_EQ (node["waveType"].toString(), c.waveType.toString()) << c.what << ": the stored tree is not rewritten";
    }

    // A scene without the LFO's node gets one, and the generator its defaults.
    LfoRig rig;
    // Square again, but with the opposite result: a node with a bad shape keeps the current one,
    // while a missing node resets the generator to the sine.
    rig.lfo.generator.setWaveType (WaveGenerator::square);
    juce::ValueTree empty ("state");
    rig.lfo.loadScene (empty);
    // A ValueTree is a handle to shared data, so the node added inside loadScene can be seen
    // through the test's own variable.
    EXPECT_TRUE (empty.getChildWithName ("WaveGenProcessor").isValid());
    EXPECT_EQ (rig.lfo.generator.waveType.load(), WaveGenerator::sine);
    EXPECT_EQ (rig.lfo.generator.masterPitchOffset.load(), 1.0f);
}
