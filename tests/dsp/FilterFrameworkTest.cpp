/*
 * Exercises the filter framework through filters built by number with makeFilter: their parameter
 * tables, value and text conversions, parameter copying, and sample processing. A typical test
 * applies a Params set, whose slots follow the order of the design's table, then checks the stored
 * values, the complex response or a processed buffer. Frequencies given to response are fractions
 * of the sample rate, so 0.5 is Nyquist. Processing works in place and advances each channel's
 * state, so tests that compare two runs build a second filter or reset first. The tests share the
 * constant tables below but no filter.
 */
#include "FilterTestSupport.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

using namespace vexley;
using test::FilterForm;
using test::makeFilter;
using test::makeParams;

namespace
{
struct ExpectedParam
{
    Dsp::ParamRole id;
    const char* label;
    const char* name;
};

// What one design must report about itself; the position in params is the slot index that
// applyParam and currentParams use.
struct ExpectedDesign
{
    int design;
    const char* name;
    Dsp::FilterKind kind;
    std::vector<ExpectedParam> params;
};

const ExpectedParam fs { Dsp::idSampleRate, "Fs", "Sample Rate" };
const ExpectedParam cutoff { Dsp::idFrequency, "Fc", "Cutoff Frequency" };
// Shares role and label with cutoff and differs just in its long name. The role is what copying
// matches on, so a low pass frequency carries over to a band pass.
const ExpectedParam centre { Dsp::idFrequency, "Fc", "Center Frequency" };
const ExpectedParam q { Dsp::idQ, "Q", "Resonance" };
const ExpectedParam bw { Dsp::idBandwidth, "BW", "Bandwidth (Octaves)" };
const ExpectedParam gain { Dsp::idGain, "Gain", "Gain" };
const ExpectedParam slope { Dsp::idSlope, "Slope", "Slope" };

// The order within each row matters: other tests address slots by number, such as gain at 2 and
// bandwidth at 3 for the band shelf, against bandwidth at 2 for the band passes.
const ExpectedDesign expectedDesigns[] = {
    { 1, "RBJ Low Pass", Dsp::kindLowPass, { fs, cutoff, q } },
    { 2, "RBJ High Pass", Dsp::kindHighPass, { fs, cutoff, q } },
    { 3, "RBJ Band Pass 1", Dsp::kindBandPass, { fs, centre, bw } },
    { 4, "RBJ Band Pass 2", Dsp::kindBandPass, { fs, centre, bw } },
    { 5, "RBJ Band Stop", Dsp::kindBandStop, { fs, centre, bw } },
    { 6, "RBJ Low Shelf", Dsp::kindLowShelf, { fs, cutoff, gain, slope } },
    { 7, "RBJ High Shelf", Dsp::kindHighShelf, { fs, cutoff, gain, slope } },
    { 8, "RBJ Band Shelf", Dsp::kindBandShelf, { fs, centre, gain, bw } },
    { 9, "RBJ All Pass", Dsp::kindAllPass, { fs, cutoff, q } },
};

// Returns the info by value because the filter it comes from is a temporary that is destroyed when
// this function returns.
Dsp::ParamInfo infoOf (int design, int index)
{
    return makeFilter (design, FilterForm::monoDirectFormI)->getParamInfo (index);
}
} // namespace

TEST (FilterFramework, DesignsDescribeThemselvesAndThrowOutsideTheirTables)
{
    for (const auto& expected : expectedDesigns)
    {
        SCOPED_TRACE (expected.name);
        auto filter = makeFilter (expected.design, FilterForm::monoDirectFormI);
        EXPECT_EQ (filter->getName(), expected.name);
        EXPECT_EQ (filter->getKind(), expected.kind);
        // Fatal on purpose: the loop below indexes expected.params by the filter's own count,
        // which would run past the vector if the counts differed.
        ASSERT_EQ (filter->getNumParams(), (int) expected.params.size());

        for (int i = 0; i < filter->getNumParams(); ++i)
        {
            const auto info = filter->getParamInfo (i);
            EXPECT_EQ (info.id, expected.params[(size_t) i].id);
            EXPECT_STREQ (info.label, expected.params[(size_t) i].label);
            EXPECT_STREQ (info.name, expected.params[(size_t) i].name);
        }

        // The first index past this design's own table, one below it, and one well past tables of
        // three or four entries.
        for (int bad : { filter->getNumParams(), -1, 8 })
        {
            try
            {
                filter->getParamInfo (bad);
                // Reached just when the call returns normally; without it a missing exception
                // would pass unnoticed.
                ADD_FAILURE() << "index " << bad << " did not throw";
            }
            catch (const std::logic_error& e)
            {
                EXPECT_STREQ (e.what(), "invalid usage of ParamInfo");
            }
        }
    }
}

// Control values run over 0..1 and native values are in the parameter's own unit. The expected
// numbers pin down each curve at its ends, at its middle and beyond its range.
TEST (FilterFramework, ControlValueConversions)
{
    const auto sampleRate = infoOf (1, 0), frequency = infoOf (1, 1), resonance = infoOf (1, 2);
    const auto gainInfo = infoOf (6, 2), slopeInfo = infoOf (6, 3);

    // The resonance curve is a power of two with an exponent running from -4 to 4: control 0.5
    // gives 2^0 = 1, and 1.5 gives 2^8 = 256.
    EXPECT_DOUBLE_EQ (resonance.toNativeValue (0.0), 0.0625);
    EXPECT_DOUBLE_EQ (resonance.toNativeValue (1.0), 16.0);
    EXPECT_NEAR (resonance.toControlValue (1.0), 0.5, 1e-12);
    // The same kind of range as resonance but narrower, from 2^-2 to 2^2.
    EXPECT_NEAR (slopeInfo.toNativeValue (0.0), 0.25, 1e-12);
    EXPECT_NEAR (slopeInfo.toNativeValue (1.0), 4.0, 1e-12);

    // Geometric: the middle of 10..22040 Hz is their geometric mean.
    EXPECT_NEAR (frequency.toNativeValue (0.5), std::sqrt (10.0 * 22040.0), 1e-9);
    EXPECT_NEAR (frequency.toNativeValue (0.5), 469.468, 1e-3);
    // With a range of 10..22040 Hz the control value is ln(2000 / 10) / ln(22040 / 10) = 5.298 /
    // 7.698, or about 0.688.
    EXPECT_NEAR (frequency.toControlValue (2000.0), 0.68827, 1e-5);
    EXPECT_NEAR (frequency.toNativeValue (frequency.toControlValue (1234.5)), 1234.5, 1e-9);

    EXPECT_NEAR (sampleRate.toControlValue (44100.0), 0.18276, 1e-5);
    EXPECT_NEAR (gainInfo.toControlValue (0.0), 0.5, 1e-12);
    // Gain is linear in dB, -24 + 48 * control: 0.25 gives -12, 0.5 gives 0 and -0.5 gives -48.
    EXPECT_NEAR (gainInfo.toNativeValue (0.25), -12.0, 1e-12);

    // No conversion clamps: control values past 0..1 map beyond the bounds.
    EXPECT_NEAR (resonance.toNativeValue (1.5), 256.0, 1e-9);
    EXPECT_NEAR (gainInfo.toNativeValue (-0.5), -48.0, 1e-12);
}

// Hertz are cut to whole numbers towards zero, so 2000.999 shows as 2000 and -0.5 as 0. Plain
// reals take three decimals. Decibels lose decimals as the magnitude grows: 0.500, -6.00, 10.0.
TEST (FilterFramework, TextForms)
{
    const auto hz = infoOf (1, 1), real = infoOf (1, 2), db = infoOf (6, 2);
    const struct
    {
        // A reference to one of the locals above, which must therefore outlive the table.
        const Dsp::ParamInfo& info;
        double value;
        const char* text;
    } cases[] = {
        { hz, 2000.999, "2000 Hz" },
        { hz, -0.5, "0 Hz" },
        { hz, 44100.0, "44100 Hz" },
        { real, 1.0, "1.000" },
        { real, 0.0625, "0.062" },
        { db, -6.0, "-6.00 dB" },
        { db, 0.5, "0.500 dB" },
        { db, 10.0, "10.0 dB" },
        { db, -24.0, "-24.0 dB" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (c.info.toString (c.value), c.text) << c.value;

    // No int holds these: the text stays defined instead of overflowing the cast.
    EXPECT_EQ (hz.toString (1e300), std::to_string (std::numeric_limits<int>::max()) + " Hz");
    EXPECT_EQ (hz.toString (std::nan ("")), "0 Hz");
}

// Clamping is a separate step from conversion. NaN comes back as NaN, so a caller cannot rely on
// clamp to make a value finite.
TEST (FilterFramework, ClampLimitsToTheNativeRangeAndLetsNaNThrough)
{
    const auto resonance = infoOf (1, 2), frequency = infoOf (1, 1);
    EXPECT_DOUBLE_EQ (resonance.clamp (20.0), 16.0);
    EXPECT_DOUBLE_EQ (resonance.clamp (0.05), 0.0625);
    EXPECT_DOUBLE_EQ (resonance.clamp (3.0), 3.0);
    EXPECT_NEAR (frequency.clamp (1.0), 10.0, 1e-9);
    EXPECT_TRUE (std::isnan (resonance.clamp (std::nan (""))));
}

TEST (FilterFramework, CopyParamsFromCarriesValuesByRole)
{
    auto source = makeFilter (1, FilterForm::monoDirectFormI);

    // From nothing: every parameter at its default, the slots past the count at 0.
    auto target = makeFilter (8, FilterForm::monoDirectFormI);
    Dsp::Params junk;
    for (auto& v : junk.value)
        v = 123.0;
    // Fills all the slots with 123 first, including those the design does not use, so that the
    // zeros expected below prove the copy writes them.
    target->applyParams (junk);
    target->copyParamsFrom (nullptr);
    const double expectedDefaults[] = { 44100.0, 2000.0, -6.0, 1.0, 0, 0, 0, 0 };
    for (int i = 0; i < Dsp::Params::maxParameters; ++i)
        EXPECT_EQ (target->currentParams()[i], expectedDefaults[i]) << i;

    // Q into a high pass, clamped into its Pow2 range; sample rate and frequency always carry over.
    auto highPass = makeFilter (2, FilterForm::smoothedStereo);
    source->applyParams (makeParams (48000.0, 900.0, 20.0));
    highPass->copyParamsFrom (source.get());
    EXPECT_EQ (highPass->currentParams()[0], 48000.0);
    EXPECT_EQ (highPass->currentParams()[1], 900.0);
    EXPECT_EQ (highPass->currentParams()[2], 16.0);
    // Slot 2 of the low pass is Q. The source stores 0.05 as given, and the copy raises it to the
    // target's minimum of 0.0625.
    source->applyParam (2, 0.05);
    highPass->copyParamsFrom (source.get());
    EXPECT_EQ (highPass->currentParams()[2], 0.0625);

    // Copying applies: the coefficients follow the copied set.
    auto reference = makeFilter (2, FilterForm::monoDirectFormI);
    reference->applyParams (makeParams (48000.0, 900.0, 0.0625));
    // Exact equality holds although one filter is smoothed: its response reports the copied set at
    // once, before any sample has been processed.
    EXPECT_EQ (highPass->response (0.01), reference->response (0.01));

    // No matching role: the band pass keeps its own default bandwidth.
    auto bandPass = makeFilter (4, FilterForm::monoDirectFormI);
    bandPass->copyParamsFrom (source.get());
    EXPECT_EQ (bandPass->currentParams()[0], 48000.0);
    EXPECT_EQ (bandPass->currentParams()[1], 900.0);
    EXPECT_EQ (bandPass->currentParams()[2], 1.0);

    // A band shelf's bandwidth at index 3 lands at index 2 of a band pass.
    auto bandShelf = makeFilter (8, FilterForm::monoDirectFormI);
    bandShelf->applyParams (makeParams (96000.0, 300.0, 3.0, 2.5));
    // The band shelf's gain of 3.0 sits at index 2 but has no counterpart in a band pass, so
    // copying by position would wrongly give 3.0 here.
    bandPass->copyParamsFrom (bandShelf.get());
    EXPECT_EQ (bandPass->currentParams()[2], 2.5);
    EXPECT_EQ (bandPass->currentParams()[3], 0.0);
}

TEST (FilterFramework, ApplyParamByIdWritesTheSlotOfThatRoleOnly)
{
    for (int design = 1; design <= 9; ++design)
    {
        auto filter = makeFilter (design, FilterForm::monoDirectFormI);
        // Starts from the design's defaults, so that the write by role is the one change.
        filter->copyParamsFrom (nullptr);
        filter->applyParamById (Dsp::idSampleRate, 48000.0);
        EXPECT_EQ (filter->currentParams()[0], 48000.0) << design;
    }

    auto lowPass = makeFilter (1, FilterForm::monoDirectFormI);
    lowPass->copyParamsFrom (nullptr);
    // A copy rather than a reference; otherwise the loop below would compare the filter's
    // parameters with themselves.
    const auto before = lowPass->currentParams();
    // A low pass has no gain slot, so the call must leave all the values as they were.
    lowPass->applyParamById (Dsp::idGain, 3.0);
    for (int i = 0; i < Dsp::Params::maxParameters; ++i)
        EXPECT_EQ (lowPass->currentParams()[i], before[i]);

    auto bandShelf = makeFilter (8, FilterForm::monoDirectFormI);
    bandShelf->copyParamsFrom (nullptr);
    bandShelf->applyParamById (Dsp::idBandwidth, 0.5);
    EXPECT_EQ (bandShelf->currentParams()[3], 0.5);
}

// A low pass has unity gain at 0 and none at 0.5. Reset may clear the signal history but must
// leave the coefficients alone, hence the exact comparison after processing.
TEST (FilterFramework, LowPassResponseAtDcAndNyquistAndResetKeepsIt)
{
    auto filter = makeFilter (1, FilterForm::monoDirectFormI);
    filter->applyParams (makeParams (44100.0, 2000.0, 1.0));
    EXPECT_NEAR (std::abs (filter->response (0.0) - 1.0), 0.0, 1e-12);
    EXPECT_NEAR (std::abs (filter->response (0.5)), 0.0, 1e-12);

    std::vector<double> noise (256, 0.3);
    double* channels[] = { noise.data() };
    const auto before = filter->response (0.1);
    filter->process ((int) noise.size(), channels);
    filter->reset();
    EXPECT_EQ (filter->response (0.1), before);
}

// With zero input and empty history, the output of one sample is the tiny offset itself, which
// makes its sign visible. The signs run -, +, -, + over the samples processed.
TEST (FilterFramework, AntiDenormalOffsetAlternatesForTheLifeOfTheState)
{
    auto filter = makeFilter (1, FilterForm::monoDirectFormI);
    filter->applyParams (makeParams (44100.0, 2000.0, 1.0));

    double samples[3] = {};
    double* channels[] = { samples };
    filter->process (1, channels);
    EXPECT_EQ (samples[0], -1e-8);

    filter->process (2, channels); // three samples filtered so far
    filter->reset();
    // The buffer was filtered in place, so it must be zeroed again for the fourth sample to show
    // the offset alone. Had reset restarted the sequence, the result would be -1e-8.
    samples[0] = 0.0;
    filter->process (1, channels);
    EXPECT_EQ (samples[0], 1e-8); // the reset cleared the history but not the sign sequence
}

TEST (FilterFramework, BothDirectFormsMatchJuceIirFilterOnFloatAndDouble)
{
    juce::Random random (7);
    std::vector<double> input (2000);
    // Rounding through float first gives the float and double runs the same input, so any
    // difference comes from the processing.
    for (auto& v : input)
        v = (double) (float) (random.nextDouble() * 2.0 - 1.0);

    for (int design : { 1, 4, 7 })
    {
        // The shelf needs four values, 9 dB of gain and a slope of 1; the other two designs take
        // 3.0 as their third and leave the fourth at 0.
        const auto params = design == 7 ? makeParams (48000.0, 3000.0, 9.0, 1.0) : makeParams (48000.0, 700.0, 3.0);
        juce::dsp::IIR::Filter<double> reference (test::referenceCoefficients (design, params));
        std::vector<double> expected (input.size());
        for (size_t n = 0; n < input.size(); ++n)
            expected[n] = reference.processSample (input[n]);

        for (auto form : { FilterForm::monoDirectFormI, FilterForm::monoDirectFormII })
        {
            // Packs both loop variables into one number: 41 means design 4 in monoDirectFormII.
            SCOPED_TRACE (design * 10 + (int) form);
            auto forDoubles = makeFilter (design, form);
            auto forFloats = makeFilter (design, form);
            forDoubles->applyParams (params);
            forFloats->applyParams (params);

            auto doubles = input;
            std::vector<float> floats (input.begin(), input.end());
            double* d[] = { doubles.data() };
            float* f[] = { floats.data() };
            forDoubles->process ((int) input.size(), d);
            forFloats->process ((int) input.size(), f);

            for (size_t n = 0; n < input.size(); ++n)
            {
                // The tolerance cannot be zero: the filter adds its 1e-8 offset, which the
                // reference lacks. Float output gets ten times more room for its rounding.
                ASSERT_NEAR (doubles[n], expected[n], 1e-6) << n;
                ASSERT_NEAR (floats[n], expected[n], 1e-5) << n;
            }
        }
    }
}

TEST (FilterFramework, StereoFilterRunsEachChannelOnItsOwnState)
{
    auto stereo = makeFilter (1, FilterForm::stereoDirectFormI);
    auto mono = makeFilter (1, FilterForm::monoDirectFormI);
    stereo->applyParams (makeParams (44100.0, 500.0, 2.0));
    mono->applyParams (stereo->currentParams());

    std::vector<float> left (300, 0.0f), right (300, 0.0f), alone (300, 0.0f);
    left[0] = 1.0f;
    right[10] = -0.5f;
    alone[10] = -0.5f;
    float* both[] = { left.data(), right.data() };
    float* one[] = { alone.data() };
    stereo->process (300, both);
    mono->process (300, one);

    // Bit-exact: the impulse on the left, ten samples earlier, must leave no trace on the right.
    // The next check makes sure the left channel was really processed.
    EXPECT_EQ (right, alone);
    EXPECT_GT (std::abs (left[5]), 1e-3f);

    // A missing channel buffer is skipped; the other channel still runs on its own state.
    std::vector<float> more (50, 0.25f), moreAlone (50, 0.25f);
    float* leftOnly[] = { more.data(), nullptr };
    float* monoMore[] = { moreAlone.data() };
    auto fresh = makeFilter (1, FilterForm::stereoDirectFormI);
    auto freshMono = makeFilter (1, FilterForm::monoDirectFormI);
    fresh->applyParams (stereo->currentParams());
    freshMono->applyParams (stereo->currentParams());
    fresh->process (50, leftOnly);
    freshMono->process (50, monoMore);
    EXPECT_EQ (more, moreAlone);
}

// One NaN or infinity in a recursive filter's history would otherwise feed back into the samples
// that follow, so the state has to be cleared as soon as the output stops being finite.
TEST (FilterFramework, NonFiniteOutputResetsTheChannel)
{
    for (double bad : { std::nan (""), HUGE_VAL, -HUGE_VAL })
    {
        for (auto form : { FilterForm::monoDirectFormI, FilterForm::monoDirectFormII })
        {
            auto filter = makeFilter (2, form);
            auto fresh = makeFilter (2, form);
            filter->applyParams (makeParams (44100.0, 300.0, 0.9));
            fresh->applyParams (filter->currentParams());

            std::vector<double> input (600);
            for (size_t n = 0; n < input.size(); ++n)
                input[n] = std::sin (0.05 * (double) n);
            input[200] = bad;

            auto output = input;
            double* channels[] = { output.data() };
            filter->process ((int) output.size(), channels);

            // The bad sample comes out as silence; the samples after it as from a fresh filter.
            EXPECT_EQ (output[200], 0.0);
            // Taken from the untouched input, starting right after the bad sample, so the fresh
            // filter sees what the recovered one saw.
            std::vector<double> tail (input.begin() + 201, input.end());
            double* tailChannels[] = { tail.data() };
            fresh->process ((int) tail.size(), tailChannels);
            for (size_t n = 0; n < tail.size(); ++n)
                ASSERT_NEAR (output[201 + n], tail[n], 1e-6) << bad << " at " << n;
        }
    }
}

TEST (FilterFramework, NonFiniteCoefficientsGiveSilenceAndGoodOnesRecover)
{
    auto filter = makeFilter (1, FilterForm::monoDirectFormI);
    filter->applyParams (makeParams (0.0, 2000.0, 1.0)); // a sample rate of 0: non-finite coefficients

    std::vector<float> block (256, 0.5f);
    float* channels[] = { block.data() };
    filter->process ((int) block.size(), channels);
    for (float v : block)
        ASSERT_EQ (v, 0.0f);

    // There is no reset before this call, so recovery also requires that the silent block left
    // nothing non-finite in the history.
    filter->applyParamById (Dsp::idSampleRate, 44100.0);
    std::fill (block.begin(), block.end(), 0.5f);
    filter->process ((int) block.size(), channels);
    EXPECT_NEAR (block.back(), 0.5f, 1e-3f); // a low pass settles to its input at DC
}

// Roots are in z. Each pole must satisfy a0 z^2 + a1 z + a2 = 0.
TEST (FilterFramework, PolesAndZerosOfASecondAndAFirstOrderSection)
{
    Dsp::RBJ::Design::LowPass lowPass;
    lowPass.configure (makeParams (44100.0, 2000.0, 1.0));
    const auto roots = lowPass.getPoleZeros();

    for (auto pole : { roots.pole1, roots.pole2 })
    {
        const auto residual = lowPass.getA0() * pole * pole + lowPass.getA1() * pole + lowPass.getA2();
        EXPECT_LT (std::abs (residual), 1e-12);
        // The product of a conjugate pair is a2 / a0, so each pole's magnitude is its square root:
        // here sqrt(0.75353), about 0.868, inside the unit circle.
        EXPECT_NEAR (std::abs (pole), std::sqrt (lowPass.getA2() / lowPass.getA0()), 1e-12);
    }
    EXPECT_NEAR (roots.pole1.imag(), -roots.pole2.imag(), 1e-12); // a conjugate pair
    EXPECT_NE (roots.pole1.imag(), 0.0);
    // Looser than the poles' tolerance because a double root is sensitive: a rounding error near
    // 1e-16 can move it by about 1e-8.
    for (auto zero : { roots.zero1, roots.zero2 })
        EXPECT_LT (std::abs (zero + 1.0), 1e-6); // the cookbook low pass has its double zero at Nyquist

    // (3 + 1.5 z^-1) / (2 - z^-1): pole at 0.5, zero at -0.5.
    Dsp::BiquadBase firstOrder;
    // The arguments are a0, a1, a2, b0, b1, b2. With a2 and b2 at 0, 2z - 1 = 0 gives the pole and
    // 3z + 1.5 = 0 the zero; the absent second roots are reported as 0.
    firstOrder.assignCoefficients (2.0, -1.0, 0.0, 3.0, 1.5, 0.0);
    const auto single = firstOrder.getPoleZeros();
    EXPECT_NEAR (std::abs (single.pole1 - 0.5), 0.0, 1e-12);
    EXPECT_NEAR (std::abs (single.zero1 + 0.5), 0.0, 1e-12);
    EXPECT_EQ (single.pole2, 0.0);
    EXPECT_EQ (single.zero2, 0.0);
}

// No parameters are applied here: both the stored values and the coefficients must be ready after
// construction. The low shelf's default of -6 dB shows as a gain of about 0.501 at DC.
TEST (FilterFramework, ANewFilterHoldsItsDesignsDefaults)
{
    auto filter = makeFilter (6, FilterForm::stereoDirectFormI);
    const double defaults[] = { 44100.0, 2000.0, -6.0, 1.0 };
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (filter->currentParams()[i], defaults[i]);
    EXPECT_NEAR (std::abs (filter->response (0.0)), std::pow (10.0, -6.0 / 20.0), 1e-9);
}
