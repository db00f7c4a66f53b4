#include "FilterTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

using namespace vexley;
using test::makeParams;

namespace
{
using SmoothedLowPass = Dsp::SmoothedFilterDesign<Dsp::RBJ::Design::LowPass, 2, Dsp::DirectFormI>;

constexpr double fs = 48000.0;
const Dsp::Params from = makeParams (fs, 500.0, 0.7);
const Dsp::Params to = makeParams (fs, 5000.0, 2.0);

/** The cookbook low pass run sample by sample in direct form I, its coefficients from JUCE's factory. */
struct ReferenceLowPass
{
    double step (double x, const Dsp::Params& p)
    {
        const auto c = juce::dsp::IIR::ArrayCoefficients<double>::makeLowPass (p[0], p[1], p[2]);
        const double y = (c[0] * x + c[1] * x1 + c[2] * x2 - c[4] * y1 - c[5] * y2) / c[3];
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }

    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
};

/** Parameters after `done` samples of a transition of `length` samples from a to b, moving linearly. */
Dsp::Params reached (const Dsp::Params& a, const Dsp::Params& b, int done, int length)
{
    const double t = length == 0 ? 1.0 : std::min (1.0, done / double (length));
    auto p = a;
    for (int i = 0; i < 3; ++i)
        p[i] = a[i] + t * (b[i] - a[i]);
    return p;
}

struct TransitionCase
{
    int transitionLength;
    int blockSize;
    bool retargetedBeforeAnySample; // a first change, overtaken by the real target before any sample
};

void PrintTo (const TransitionCase& c, std::ostream* os)
{
    *os << "transition " << c.transitionLength << ", blocks " << c.blockSize
        << (c.retargetedBeforeAnySample ? ", retargeted" : "");
}

class SmoothedTransition : public ::testing::TestWithParam<TransitionCase>
{
};
} // namespace

TEST_P (SmoothedTransition, MovesParametersLinearlyOverTheTransitionWhateverTheBlocks)
{
    const auto [length, blockSize, retargeted] = GetParam();
    SmoothedLowPass filter (length);

    juce::Random random (3);
    constexpr int warmUp = 300, total = 3000;
    std::vector<double> left (warmUp + total), right (warmUp + total);
    for (size_t n = 0; n < left.size(); ++n)
    {
        left[n] = random.nextDouble() - 0.5;
        right[n] = std::sin (0.01 * (double) n);
    }
    auto expectedLeft = left, expectedRight = right;
    ReferenceLowPass refLeft, refRight;

    // The first parameters apply at once: no transition.
    filter.applyParams (from);
    EXPECT_EQ (filter.getRemainingSamples(), 0);
    double* warm[] = { left.data(), right.data() };
    filter.process (warmUp, warm);
    for (int n = 0; n < warmUp; ++n)
    {
        expectedLeft[(size_t) n] = refLeft.step (expectedLeft[(size_t) n], from);
        expectedRight[(size_t) n] = refRight.step (expectedRight[(size_t) n], from);
    }

    if (retargeted)
        filter.applyParams (makeParams (fs, 12000.0, 8.0));
    filter.applyParams (to);

    double* none[] = { nullptr, nullptr };
    filter.process (0, none); // a count of 0 changes nothing, not even the remaining count
    EXPECT_EQ (filter.getRemainingSamples(), length);

    auto target = test::makeFilter (1, test::FilterForm::monoDirectFormI);
    target->applyParams (to);

    for (int done = 0; done < total; done += blockSize)
    {
        const int count = std::min (blockSize, total - done);
        double* block[] = { left.data() + warmUp + done, right.data() + warmUp + done };
        filter.process (count, block);

        const auto expected = reached (from, to, done + count, length);
        for (int i = 0; i < 3; ++i)
            ASSERT_NEAR (filter.getTransitionParams()[i], expected[i], 1e-9 * std::abs (expected[i])) << done + count;
        EXPECT_EQ (filter.getRemainingSamples(), std::max (0, length - (done + count)));
        EXPECT_EQ (filter.response (0.05), target->response (0.05)); // always the target's response
    }

    for (int n = 0; n < total; ++n)
    {
        const auto p = reached (from, to, n + 1, length);
        const auto k = (size_t) (warmUp + n);
        expectedLeft[k] = refLeft.step (expectedLeft[k], p);
        expectedRight[k] = refRight.step (expectedRight[k], p);
    }
    for (size_t k = 0; k < left.size(); ++k)
    {
        ASSERT_NEAR (left[k], expectedLeft[k], 1e-6) << k;
        ASSERT_NEAR (right[k], expectedRight[k], 1e-6) << k;
    }
}

INSTANTIATE_TEST_SUITE_P (BlockSizes, SmoothedTransition,
                          ::testing::Values (TransitionCase { 1024, 512, false }, TransitionCase { 1024, 2048, false },
                                             TransitionCase { 1024, 1, false }, TransitionCase { 1024, 100, false },
                                             TransitionCase { 1024, 333, true }, TransitionCase { 256, 1000, false },
                                             TransitionCase { 0, 64, false }),
                          [] (const auto& info) {
                              return "transition" + std::to_string (info.param.transitionLength) + "_blocks"
                                     + std::to_string (info.param.blockSize)
                                     + (info.param.retargetedBeforeAnySample ? "_retargeted" : "");
                          });

TEST (SmoothedFilter, HalfwayAfter512Of1024AndCompleteAfterTheSecondBlock)
{
    SmoothedLowPass filter (1024);
    filter.applyParams (from);
    filter.applyParams (to);

    std::vector<float> left (512), right (512);
    float* channels[] = { left.data(), right.data() };
    filter.process (512, channels);
    EXPECT_NEAR (filter.getTransitionParams()[1], 2750.0, 1e-9);
    EXPECT_NEAR (filter.getTransitionParams()[2], 1.35, 1e-12);

    filter.process (512, channels);
    EXPECT_EQ (filter.getTransitionParams()[1], 5000.0); // exactly the target at the end
    EXPECT_EQ (filter.getRemainingSamples(), 0);
}

TEST (SmoothedFilter, LeavesSamplesUnfilteredBeforeItsFirstParameters)
{
    SmoothedLowPass filter (1024);

    // Guard samples on both sides of each channel's buffer must survive untouched.
    std::vector<float> left (66, 0.25f), right (66, -0.75f);
    float* channels[] = { left.data() + 1, right.data() + 1 };
    filter.process (64, channels);
    EXPECT_EQ (left, std::vector<float> (66, 0.25f));
    EXPECT_EQ (right, std::vector<float> (66, -0.75f));

    std::vector<double> doubles (66, 0.5);
    double* doubleChannels[] = { doubles.data() + 1, doubles.data() + 1 };
    filter.process (64, doubleChannels);
    EXPECT_EQ (doubles, std::vector<double> (66, 0.5));
    EXPECT_EQ (filter.getRemainingSamples(), -1);

    filter.applyParams (from); // from now on it filters, with no transition
    filter.process (64, channels);
    EXPECT_EQ (left.front(), 0.25f);
    EXPECT_NE (left[1], 0.25f);
}

TEST (SmoothedFilter, RecoversFromNonFiniteParameters)
{
    SmoothedLowPass filter (1024);
    filter.applyParams (from);
    filter.applyParam (1, std::nan ("")); // glides toward nothing: the output is silenced, never NaN

    std::vector<double> left (4096, 0.5), right (4096, 0.5);
    double* channels[] = { left.data(), right.data() };
    filter.process (2048, channels);
    for (int n = 0; n < 2048; ++n)
        ASSERT_TRUE (std::isfinite (left[(size_t) n]) && std::isfinite (right[(size_t) n])) << n;

    // Good parameters again: no glide from the non-finite values, the new ones apply from the next sample.
    filter.applyParam (1, 1000.0);
    EXPECT_EQ (filter.getRemainingSamples(), 0);
    ReferenceLowPass reference;
    double* rest[] = { left.data() + 2048, right.data() + 2048 };
    filter.process (2048, rest);
    for (size_t n = 2048; n < left.size(); ++n)
    {
        const double expected = reference.step (0.5, makeParams (fs, 1000.0, 0.7));
        ASSERT_NEAR (left[n], expected, 1e-6) << n;
    }
}

TEST (SmoothedFilter, RecoversFromASampleRateOfZero)
{
    SmoothedLowPass filter (1024);
    filter.applyParams (makeParams (0.0, 2000.0, 1.0));

    std::vector<float> left (8192, 0.5f), right (8192, 0.5f);
    float* channels[] = { left.data(), right.data() };
    filter.process (512, channels);
    EXPECT_EQ (left[511], 0.0f);

    filter.applyParamById (Dsp::idSampleRate, 44100.0);
    float* rest[] = { left.data() + 512, right.data() + 512 };
    filter.process (8192 - 512, rest);
    for (float v : left)
        ASSERT_TRUE (std::isfinite (v));
    EXPECT_NEAR (left.back(), 0.5f, 1e-4f); // a low pass passes DC
}

TEST (SmoothedFilter, ACopyTakenMidTransitionRunsOnIdentically)
{
    SmoothedLowPass original (1024);
    original.applyParams (from);
    original.applyParams (to);

    std::vector<float> left (300, 0.5f), right (300, -0.5f);
    float* channels[] = { left.data(), right.data() };
    original.process (300, channels);

    SmoothedLowPass copy (original);
    std::vector<float> a (1500, 0.3f), b (1500, 0.3f);
    float* first[] = { a.data(), a.data() + 750 };
    float* second[] = { b.data(), b.data() + 750 };
    original.process (750, first);
    copy.process (750, second);
    EXPECT_EQ (a, b);
    EXPECT_EQ (copy.getRemainingSamples(), 0);
}

namespace
{
/** A long sweep of one design. Targets are drawn at random: the frequency log-uniformly from its range, the later
    slots uniformly from theirs (or held at their lower bounds, so that only the frequency moves). */
struct SweepCase
{
    int design;
    double sampleRate, lowestHz, highestHz;
    double thirdLow, thirdHigh, fourthLow, fourthHigh;
    bool slotsMove;
    int transitionLength;
    int retargetEvery; // samples between targets, which is also the block size; 0: one target, one block
};

const char* const sweepDesignNames[] = { "", "LowPass", "HighPass", "BandPass1", "BandPass2", "BandStop",
                                         "LowShelf", "HighShelf", "BandShelf", "AllPass" };

void PrintTo (const SweepCase& c, std::ostream* os)
{
    *os << sweepDesignNames[c.design] << " at " << c.sampleRate << (c.slotsMove ? ", every slot" : ", frequency")
        << ", transition " << c.transitionLength << ", retarget every " << c.retargetEvery;
}

/** One channel of a smoothed filter from first principles: direct form I with the alternating offset against
    denormals, coefficients straight from JUCE's factories (b0, b1, b2, a1, a2 over a0) for the frequency limited
    to 0.49 x the rate. */
struct DirectChannel
{
    double step (double x, const juce::dsp::IIR::Coefficients<double>& c)
    {
        const double* k = c.coefficients.begin();
        antiDenormal = -antiDenormal;
        const double y = k[0] * x + k[1] * x1 + k[2] * x2 - k[3] * y1 - k[4] * y2 + antiDenormal;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }

    double x1 = 0, x2 = 0, y1 = 0, y2 = 0, antiDenormal = 1e-8;
};

class SmoothedSweep : public ::testing::TestWithParam<SweepCase>
{
};
} // namespace

TEST_P (SmoothedSweep, StaysOnTheDirectlyComputedPathForAHundredThousandSamples)
{
    const auto c = GetParam();
    constexpr int total = 100000;
    const int blockSize = c.retargetEvery > 0 ? c.retargetEvery : total;
    const int numParams = c.design >= 6 && c.design <= 8 ? 4 : 3;

    juce::Random random (7 + c.design);
    auto drawTarget = [&] {
        auto p = makeParams (c.sampleRate, c.lowestHz * std::pow (c.highestHz / c.lowestHz, random.nextDouble()),
                             c.thirdLow, c.fourthLow);
        if (c.slotsMove)
        {
            p[2] = c.thirdLow + (c.thirdHigh - c.thirdLow) * random.nextDouble();
            p[3] = numParams > 3 ? c.fourthLow + (c.fourthHigh - c.fourthLow) * random.nextDouble() : 0.0;
        }
        return p;
    };

    std::vector<double> left (total), right (total);
    for (size_t n = 0; n < left.size(); ++n)
    {
        left[n] = random.nextDouble() - 0.5;
        right[n] = 0.5 * std::sin (0.003 * (double) n + 1e-7 * (double) n * (double) n);
    }
    auto expectedLeft = left, expectedRight = right;

    auto filter = test::makeFilter (c.design, test::FilterForm::smoothedStereo, c.transitionLength);
    Dsp::Params reached = drawTarget();
    filter->applyParams (reached); // the first parameters apply at once

    DirectChannel refLeft, refRight;
    int remaining = 0;
    Dsp::Params target = reached;
    for (int done = 0; done < total; done += blockSize)
    {
        const int count = std::min (blockSize, total - done);
        target = drawTarget();
        filter->applyParams (target);
        remaining = c.transitionLength;

        double* block[] = { left.data() + done, right.data() + done };
        filter->process (count, block);

        // The reference: each block, every slot covers 1 / remaining of its way to the target per sample.
        double step[Dsp::Params::maxParameters] {};
        for (int i = 0; i < numParams; ++i)
            step[i] = (target[i] - reached[i]) / remaining;
        for (int k = 0; k < count; ++k)
        {
            if (k < remaining)
                for (int i = 0; i < numParams; ++i)
                    reached[i] += step[i];

            auto limited = reached;
            limited[1] = std::min (limited[1], 0.49 * limited[0]);
            const auto coefficients = test::referenceCoefficients (c.design, limited);
            const auto n = (size_t) (done + k);
            expectedLeft[n] = refLeft.step (expectedLeft[n], *coefficients);
            expectedRight[n] = refRight.step (expectedRight[n], *coefficients);

            if (k + 1 == remaining)
                reached = target; // a finished transition lands exactly on its target
        }
    }

    double peak = 0.0;
    for (size_t n = 0; n < left.size(); ++n)
        peak = std::max ({ peak, std::abs (expectedLeft[n]), std::abs (expectedRight[n]) });

    double worst = 0.0;
    for (size_t n = 0; n < left.size(); ++n)
        worst = std::max ({ worst, std::abs (left[n] - expectedLeft[n]), std::abs (right[n] - expectedRight[n]) });
    EXPECT_LE (worst, 1e-9 * peak) << "peak " << peak;
}

INSTANTIATE_TEST_SUITE_P (
    Designs, SmoothedSweep,
    ::testing::Values (
        // Retargeted every 64 samples, as the auto filter's cutoff is while the envelope or the LFO moves it.
        SweepCase { 1, 48000, 40, 20000, 0.5, 6.0, 0, 0, false, 1024, 64 },
        SweepCase { 1, 48000, 40, 20000, 0.5, 6.0, 0, 0, true, 1024, 64 },
        SweepCase { 2, 48000, 40, 20000, 0.5, 6.0, 0, 0, true, 1024, 64 },
        SweepCase { 3, 48000, 40, 20000, 0.3, 6.0, 0, 0, true, 1024, 64 },
        SweepCase { 4, 48000, 40, 20000, 0.3, 6.0, 0, 0, true, 1024, 64 },
        SweepCase { 5, 48000, 40, 20000, 0.3, 6.0, 0, 0, true, 1024, 64 },
        SweepCase { 6, 48000, 40, 20000, -18.0, 18.0, 0.3, 1.0, false, 1024, 64 },
        SweepCase { 6, 48000, 40, 20000, -18.0, 18.0, 0.3, 1.0, true, 1024, 64 },
        SweepCase { 7, 48000, 40, 20000, -18.0, 18.0, 0.3, 1.0, true, 1024, 64 },
        SweepCase { 8, 48000, 40, 20000, -18.0, 18.0, 0.3, 3.0, false, 1024, 64 },
        SweepCase { 8, 48000, 40, 20000, -18.0, 18.0, 0.3, 3.0, true, 1024, 64 },
        SweepCase { 9, 48000, 40, 20000, 0.5, 6.0, 0, 0, true, 1024, 64 },
        // Up to past the limit at 0.49 x the rate: runs held there, and runs that cross it; and a cutoff pinned
        // at the limit, as the auto filter pins it, while the Q moves.
        SweepCase { 1, 32000, 1000, 24000, 0.5, 6.0, 0, 0, true, 1024, 64 },
        SweepCase { 7, 32000, 1000, 24000, -18.0, 18.0, 0.3, 1.0, true, 1024, 64 },
        SweepCase { 1, 32000, 0.49 * 32000, 0.49 * 32000, 0.5, 6.0, 0, 0, true, 1024, 64 },
        // One transition over the whole run, in one block: nothing but the filter itself restarts the stepping.
        SweepCase { 1, 48000, 40, 20000, 0.5, 6.0, 0, 0, true, 100000, 0 },
        SweepCase { 6, 48000, 40, 20000, -18.0, 18.0, 0.3, 1.0, true, 100000, 0 },
        SweepCase { 8, 48000, 40, 20000, -18.0, 18.0, 0.3, 3.0, true, 100000, 0 }),
    [] (const auto& info) {
        const auto& c = info.param;
        return std::string (sweepDesignNames[c.design]) + "_at" + std::to_string ((int) c.sampleRate) + "_"
               + std::to_string ((int) c.lowestHz) + "to" + std::to_string ((int) c.highestHz) + "Hz"
               + (c.slotsMove ? "_everySlot" : "_frequencyOnly") + "_transition" + std::to_string (c.transitionLength)
               + (c.retargetEvery > 0 ? "_retargetEvery" + std::to_string (c.retargetEvery) : "_oneBlock");
    });

namespace
{
/** A control-rate sweep as the auto filter drives it: a new target every 32 samples, the cutoff swinging over
    four octaves a few times a second and the third slot with it, over noise and a sine. */
struct GlideRun
{
    std::vector<float> left, right;
};

GlideRun runControlRateSweep (int design, int glideRun, const std::vector<int>& blockSizes)
{
    constexpr double rate = 48000.0;
    constexpr int total = 48000, retargetEvery = 32;
    const bool gain = design >= 6 && design <= 8;

    GlideRun out;
    out.left.resize ((size_t) total);
    out.right.resize ((size_t) total);
    juce::Random random (11);
    for (size_t n = 0; n < out.left.size(); ++n)
    {
        out.left[n] = (float) (0.5 * (random.nextDouble() - 0.5));
        out.right[n] = (float) (0.4 * std::sin (0.02 * (double) n));
    }

    auto filter = test::makeFilter (design, test::FilterForm::smoothedStereo, 1024);
    filter->setCoefficientGlide (glideRun);
    auto targetAt = [&] (int n) {
        const double phase = juce::MathConstants<double>::twoPi * 3.0 * n / rate;
        return makeParams (rate, 1000.0 * std::pow (4.0, std::sin (phase)),
                           gain ? 6.0 * std::sin (0.7 * phase) : 1.0 + 0.8 * std::sin (0.7 * phase),
                           design == 8 ? 1.0 : (gain ? 0.8 : 0.0));
    };
    filter->applyParams (targetAt (0));

    size_t nextBlock = 0;
    for (int done = 0; done < total;)
    {
        if (done % retargetEvery == 0)
            filter->applyParams (targetAt (done));
        const int toStepEnd = retargetEvery - done % retargetEvery;
        const int count = std::min ({ blockSizes[nextBlock++ % blockSizes.size()], toStepEnd, total - done });
        float* block[] = { out.left.data() + done, out.right.data() + done };
        filter->process (count, block);
        done += count;
    }
    return out;
}
} // namespace

TEST (SmoothedFilter, ACoefficientGlideSoundsAsTheSampleBySampleTransitionAndIgnoresTheBlocks)
{
    for (int design = 1; design <= 9; ++design)
    {
        SCOPED_TRACE (sweepDesignNames[design]);
        const auto exact = runControlRateSweep (design, 0, { 32 });
        const auto glided = runControlRateSweep (design, 32, { 32 });
        const auto cut = runControlRateSweep (design, 32, { 1, 7, 13, 3, 32 });

        double worst = 0.0, peak = 0.0;
        for (size_t n = 0; n < exact.left.size(); ++n)
        {
            peak = std::max ({ peak, (double) std::abs (exact.left[n]), (double) std::abs (exact.right[n]) });
            worst = std::max ({ worst, (double) std::abs (exact.left[n] - glided.left[n]),
                                (double) std::abs (exact.right[n] - glided.right[n]) });
            ASSERT_EQ (glided.left[n], cut.left[n]) << n;
            ASSERT_EQ (glided.right[n], cut.right[n]) << n;
        }
        // -80 dB below the signal's peak: far under anything a listener could tell apart.
        EXPECT_LE (worst, 1.0e-4 * peak) << "peak " << peak;
    }
}

TEST (SmoothedFilter, StereoChannelsSoundAsTwoMonoFiltersEvenWhenOneRunsAway)
{
    // Both channels of a stereo filter share the coefficients and nothing else: sample for sample they are two
    // mono filters, whether the coefficients stand still or glide, and a channel fed a NaN or an infinity
    // starts again from silence on its own.
    struct Case
    {
        const char* name;
        int glideRun;
        int badChannel;
        float badSample;
    };
    const Case cases[] {
        { "still, clean", 0, -1, 0.0f },
        { "still, NaN on the left", 0, 0, std::numeric_limits<float>::quiet_NaN() },
        { "still, infinity on the right", 0, 1, std::numeric_limits<float>::infinity() },
        { "gliding, clean", 32, -1, 0.0f },
        { "gliding, NaN on the right", 32, 1, std::numeric_limits<float>::quiet_NaN() },
        { "gliding, minus infinity on the left", 32, 0, -std::numeric_limits<float>::infinity() },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        constexpr int total = 2000;
        std::vector<float> input[2] = { std::vector<float> (total), std::vector<float> (total) };
        juce::Random random (5);
        for (int n = 0; n < total; ++n)
        {
            input[0][(size_t) n] = (float) (0.5 * (random.nextDouble() - 0.5));
            input[1][(size_t) n] = (float) (0.4 * std::sin (0.03 * n));
        }
        if (c.badChannel >= 0)
            input[c.badChannel][701] = c.badSample;

        auto stereo = test::makeFilter (1, c.glideRun > 0 ? test::FilterForm::smoothedStereo : test::FilterForm::stereoDirectFormI);
        std::unique_ptr<Dsp::Filter> mono[2];
        for (auto& m : mono)
            m = test::makeFilter (1, c.glideRun > 0 ? test::FilterForm::smoothedMono : test::FilterForm::monoDirectFormI);
        for (auto* f : { stereo.get(), mono[0].get(), mono[1].get() })
        {
            f->setCoefficientGlide (c.glideRun);
            f->applyParams (makeParams (48000.0, 900.0, 2.0));
        }

        auto both = input[0], right = input[1];
        std::vector<float> alone[2] = { input[0], input[1] };
        for (int done = 0; done < total; done += 32)
        {
            // A new cutoff every 32 samples, as the auto filter's control step sets it.
            const auto target = makeParams (48000.0, 900.0 * std::pow (2.0, std::sin (0.01 * done)), 2.0);
            for (auto* f : { stereo.get(), mono[0].get(), mono[1].get() })
                f->applyParams (target);

            const int count = std::min (32, total - done);
            float* pair[] = { both.data() + done, right.data() + done };
            stereo->process (count, pair);
            for (int ch = 0; ch < 2; ++ch)
            {
                float* one[] = { alone[ch].data() + done };
                mono[ch]->process (count, one);
            }
        }

        EXPECT_EQ (both, alone[0]);
        EXPECT_EQ (right, alone[1]);
        for (const auto* channel : { &both, &right })
            for (float v : *channel)
                ASSERT_TRUE (std::isfinite (v));
    }
}

TEST (SmoothedFilter, AGlideCutIntoSmallBlocksStaysTwoMonoFiltersThroughResetsSettlesAndOneChannelCalls)
{
    // Small host blocks cut a glide's runs, and the stretches where the coefficients stand still, into many
    // calls: whatever happens between two calls (a new target, a reset, a settle, a call with one channel only, a
    // change of the run length) finds the states and the coefficients where a filter called once per run would
    // have them.
    constexpr int total = 3000;
    std::vector<float> input[2] = { std::vector<float> (total), std::vector<float> (total) };
    juce::Random random (17);
    for (int n = 0; n < total; ++n)
    {
        input[0][(size_t) n] = (float) (0.5 * (random.nextDouble() - 0.5));
        input[1][(size_t) n] = (float) (0.4 * std::sin (0.05 * n));
    }

    auto stereo = test::makeFilter (1, test::FilterForm::smoothedStereo, 1024);
    std::unique_ptr<Dsp::Filter> mono[2] = { test::makeFilter (1, test::FilterForm::smoothedMono, 1024),
                                             test::makeFilter (1, test::FilterForm::smoothedMono, 1024) };
    const auto all = [&] (auto&& action) {
        for (auto* f : { stereo.get(), mono[0].get(), mono[1].get() })
            action (*f);
    };
    all ([] (Dsp::Filter& f) {
        f.setCoefficientGlide (32);
        f.applyParams (makeParams (48000.0, 700.0, 1.5));
    });

    auto left = input[0], right = input[1];
    std::vector<float> alone[2] = { input[0], input[1] };
    const int blockSizes[] = { 1, 3, 2, 5, 1, 7, 4 };
    int block = 0;
    // The right channel's coefficients move on in a left-only call, which no mono filter can copy: it is
    // compared up to the first one.
    int rightCompared = total;
    bool resetDue = true, settleDue = true, shorterRunsDue = true;
    for (int done = 0; done < total;)
    {
        // From the settle on the coefficients stand still for a while.
        if (done % 32 == 0 && (done < 1490 || done >= 2200))
        {
            const auto target = makeParams (48000.0, 700.0 * std::pow (3.0, std::sin (0.004 * done)), 1.5);
            all ([&] (Dsp::Filter& f) { f.applyParams (target); });
        }
        // Each once, between two calls of a run (away from the step starts).
        if (resetDue && done >= 1001)
        {
            resetDue = false;
            all ([] (Dsp::Filter& f) { f.reset(); });
        }
        if (settleDue && done >= 1502)
        {
            settleDue = false;
            all ([] (Dsp::Filter& f) { f.settle(); });
        }
        if (shorterRunsDue && done >= 2203)
        {
            shorterRunsDue = false;
            all ([] (Dsp::Filter& f) { f.setCoefficientGlide (16); });
        }

        const int count = std::min ({ blockSizes[block++ % 7], 32 - done % 32, total - done });
        // Every ninth call brings the left channel only.
        const bool leftOnly = block % 9 == 0 && done > 1900;
        if (leftOnly)
            rightCompared = std::min (rightCompared, done);
        float* pair[] = { left.data() + done, leftOnly ? nullptr : right.data() + done };
        stereo->process (count, pair);
        float* one[] = { alone[0].data() + done };
        mono[0]->process (count, one);
        if (! leftOnly)
        {
            float* other[] = { alone[1].data() + done };
            mono[1]->process (count, other);
        }
        done += count;
    }

    EXPECT_EQ (left, alone[0]);
    ASSERT_GT (rightCompared, 1900);
    EXPECT_EQ (std::vector<float> (right.begin(), right.begin() + rightCompared),
               std::vector<float> (alone[1].begin(), alone[1].begin() + rightCompared));
}
