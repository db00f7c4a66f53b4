/*
 * Checks the nine RBJ designs against independent references over a grid of settings. One
 * parameterised suite compares each design's response with reference coefficients, then measures
 * sines sent through process to show that the audio path agrees with that response. A second suite
 * asks for cutoffs above Nyquist and checks the limit and stability, and the plain tests at the
 * end pin known coefficients and gains. Both suites turn a design number into a filter with
 * makeFilter and into a readable test name with designNames.
 */
#include "FilterTestSupport.h"

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

using namespace vexley;
using test::FilterForm;
using test::makeFilter;
using test::makeParams;

namespace
{
// Holds just the design-specific slots; sample rate and frequency, slots 0 and 1, come from the
// other members of the suite's parameter tuple.
struct DesignCase
{
    int design;           // the auto filter's numbering, 1..9
    double third, fourth; // slots 2 and 3: Q, bandwidth, gain or slope as the design has them
};

// The extra first entry lets design numbers index the array directly: designNames[4] is BandPass2.
const char* const designNames[] = { "", "LowPass", "HighPass", "BandPass1", "BandPass2", "BandStop",
                                    "LowShelf", "HighShelf", "BandShelf", "AllPass" };

const DesignCase designCases[] = {
    { 1, 0.7071, 0 },
    { 1, 4.0, 0 },
    { 2, 0.5, 0 },
    { 2, 2.5, 0 },
    { 3, 0.7, 0 },
    { 3, 3.0, 0 },
    { 4, 1.0, 0 },
    { 4, 4.0, 0 },
    { 5, 0.5, 0 },
    { 5, 2.0, 0 },
    { 6, -6.0, 1.0 },
    { 6, 12.0, 0.5 },
    { 7, 6.0, 2.0 },
    { 7, -18, 1.0 },
    { 8, -6.0, 1.0 },
    { 8, 15.0, 0.3 },
    { 9, 0.7071, 0 },
    { 9, 3.0, 0 },
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// DesignCase. Without it, failure messages would show the struct as raw bytes.
void PrintTo (const DesignCase& c, std::ostream* os)
{
    *os << designNames[c.design] << " (" << c.third << ", " << c.fourth << ")";
}

// Joins all the varying values, since each design occurs with two settings and test names must be
// unique.
std::string caseName (const DesignCase& c, double fs, double hz)
{
    auto text = juce::String (designNames[c.design]) + "_" + juce::String (c.third) + "_" + juce::String (c.fourth)
                + "_at" + juce::String ((int) fs) + "_" + juce::String ((int) hz) + "Hz";
    // GoogleTest accepts just letters, digits and underscores in these names, so a point becomes p
    // and a minus m: -6.5 turns into m6p5.
    return text.replaceCharacters (".-", "pm").toStdString();
}

// Neighbouring values have a constant ratio and both ends are included: 10 to 1000 in 3 steps
// gives 10, 100, 1000. The count must be at least 2, because the exponent divides by count - 1.
std::vector<double> logSpaced (double from, double to, int count)
{
    std::vector<double> values;
    for (int i = 0; i < count; ++i)
        values.push_back (from * std::pow (to / from, i / double (count - 1)));
    return values;
}

// The reference parameters are passed separately because they may differ from what the filter was
// given, as when its cutoff is limited.
void expectResponseMatchesReference (const Dsp::Filter& filter, int design, const Dsp::Params& referenceParams)
{
    const double fs = referenceParams[0];
    const auto reference = test::referenceCoefficients (design, referenceParams);
    // Stops just short of Nyquist, at 0.499 of the rate.
    for (double hz : logSpaced (10.0, 0.499 * fs, 200))
    {
        const auto expected = test::referenceResponse (*reference, hz, fs);
        const auto actual = filter.response (hz / fs);
        // The tolerance is absolute for magnitudes up to 1 and relative above, so a peak of 5
        // allows 5e-8. A failed assertion leaves this helper but not the calling test.
        ASSERT_LE (std::abs (actual - expected), 1e-8 * std::max (1.0, std::abs (expected)))
            << "at " << hz << " Hz: " << actual << " against " << expected;
    }
}

/** Amplitude of the component at `bin` cycles per window, over a window of whole cycles. */
double amplitudeAt (const float* samples, int windowLength, int bin)
{
    double re = 0.0, im = 0.0;
    for (int n = 0; n < windowLength; ++n)
    {
        const double phase = 2.0 * juce::MathConstants<double>::pi * bin * n / windowLength;
        re += samples[n] * std::cos (phase);
        im += samples[n] * std::sin (phase);
    }
    // A sine of amplitude A correlates to A * N / 2, which this scaling undoes: at 0.5 over 4096
    // samples the sum is 1024, and 2 * 1024 / 4096 = 0.5. Taking the hypotenuse makes the filter's
    // phase shift irrelevant.
    return 2.0 * std::hypot (re, im) / windowLength;
}

class RbjDesign : public ::testing::TestWithParam<std::tuple<DesignCase, double, double>>
{
protected:
    int design() const { return std::get<0> (GetParam()).design; }
    Dsp::Params params() const
    {
        const auto& [c, fs, hz] = GetParam();
        return makeParams (fs, hz, c.third, c.fourth);
    }
};
} // namespace

TEST_P (RbjDesign, ResponseMatchesJuceOrCookbookReference)
{
    auto filter = makeFilter (design(), FilterForm::monoDirectFormI);
    filter->applyParams (params());
    expectResponseMatchesReference (*filter, design(), params());
}

TEST_P (RbjDesign, SineThroughProcessMatchesResponseWithinHundredthOfDecibel)
{
    // The production form: two channels, smoothed, float samples. Sines of whole cycles per window.
    auto filter = makeFilter (design(), FilterForm::smoothedStereo);
    filter->applyParams (params());
    const double fs = params()[0];

    // The first 32768 samples let the start-up transient die away and are not measured.
    constexpr int window = 4096, settle = 1 << 15;
    for (int bin : { 3, 40, 280, 1100 })
    {
        // Whole cycles per window keep the measurement free of leakage. At 44100 Hz, bin 40 is
        // about 430.7 Hz and bin 1100 about 11843 Hz.
        const double hz = bin * fs / window;
        const double expectedGain = std::abs (filter->response (hz / fs));
        if (expectedGain < 0.01)
            continue; // deep in a stop band the measurement says nothing in dB

        std::vector<float> left (settle + window), right (settle + window);
        for (size_t n = 0; n < left.size(); ++n)
            left[n] = right[n] = (float) (0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * bin * double (n) / window));

        // The filter is reused for each bin, so the ringing from the previous sine is cleared
        // first; the coefficients remain.
        filter->reset();
        float* channels[] = { left.data(), right.data() };
        filter->process ((int) left.size(), channels);

        for (const auto* out : { left.data(), right.data() })
        {
            const double measured = amplitudeAt (out + settle, window, bin) / 0.5;
            EXPECT_NEAR (20.0 * std::log10 (measured), 20.0 * std::log10 (expectedGain), 0.01) << "at " << hz << " Hz";
        }
    }
}

// 18 cases, 2 rates and 3 frequencies give 108 instances of each test. The highest frequency,
// 15000 Hz, stays under 0.49 * 44100 = 21609 Hz, so no cutoff is limited here and the reference
// can use it as given.
INSTANTIATE_TEST_SUITE_P (AllDesigns, RbjDesign,
                          ::testing::Combine (::testing::ValuesIn (designCases), ::testing::Values (44100.0, 96000.0),
                                              ::testing::Values (100.0, 2000.0, 15000.0)),
                          [] (const auto& info) {
                              return caseName (std::get<0> (info.param), std::get<1> (info.param),
                                               std::get<2> (info.param));
                          });

namespace
{
class RbjCutoffAboveNyquist : public ::testing::TestWithParam<std::tuple<int, double, double>>
{
};
} // namespace

TEST_P (RbjCutoffAboveNyquist, IsLimitedToFortyNinePercentOfTheRateAndStaysStable)
{
    const auto [design, fs, requested] = GetParam();
    // Slot 2 is a gain of 6 dB for the shelves and the band shelf, designs 6 to 8, and 0.7071 for
    // the rest.
    const double third = design >= 6 && design <= 8 ? 6.0 : 0.7071;
    const double fourth = design == 8 ? 1.0 : (design >= 6 ? 1.0 : 0.0);

    auto filter = makeFilter (design, FilterForm::smoothedStereo);
    filter->applyParams (makeParams (fs, 1000.0, third, fourth));
    filter->applyParam (1, requested); // glides up to it, as the auto filter's cutoff does

    // The stored parameter keeps what was asked; the coefficients use 0.49 x the rate.
    EXPECT_EQ (filter->currentParams()[1], requested);
    // The reference has no limit of its own, so it is given the limited frequency: 5402.25 Hz at a
    // rate of 11025. The response already describes the end of the glide, though no sample has
    // been processed.
    expectResponseMatchesReference (*filter, design, makeParams (fs, 0.49 * fs, third, fourth));
    for (const auto& roots : filter->getPoleZeros())
    {
        // Poles inside the unit circle are what makes a recursive section stable.
        EXPECT_LT (std::abs (roots.pole1), 1.0);
        EXPECT_LT (std::abs (roots.pole2), 1.0);
    }

    // One second of noise, with a fixed seed so that failures repeat.
    juce::Random random (42);
    std::vector<double> left ((size_t) fs), right ((size_t) fs);
    for (size_t n = 0; n < left.size(); ++n)
        left[n] = right[n] = random.nextDouble() * 2.0 - 1.0;

    double* channels[] = { left.data(), right.data() };
    for (int start = 0; start < (int) left.size(); start += 512)
    {
        double* block[] = { channels[0] + start, channels[1] + start };
        // The last block is shorter when the length is no multiple of 512: 11025 samples make 21
        // full blocks and one of 273.
        filter->process (std::min (512, (int) left.size() - start), block);
    }
    // An unstable section grows past any bound long before it overflows into a reset.
    double peak = 0.0;
    // Once a non-finite sample sets the peak to infinity, later maxima keep it there, so a single
    // bad sample fails the check.
    for (double v : left)
        peak = std::isfinite (v) ? std::max (peak, std::abs (v)) : HUGE_VAL;
    EXPECT_LT (peak, 20.0);
}

// Range leaves out its end, so this runs designs 1 to 9. Even the lower request of 20000 Hz
// exceeds Nyquist at the highest rate, 16000 Hz.
INSTANTIATE_TEST_SUITE_P (AllDesigns, RbjCutoffAboveNyquist,
                          ::testing::Combine (::testing::Range (1, 10), ::testing::Values (11025.0, 22050.0, 32000.0),
                                              ::testing::Values (20000.0, 40000.0)),
                          [] (const auto& info) {
                              return std::string (designNames[std::get<0> (info.param)]) + "_at"
                                     + std::to_string ((int) std::get<1> (info.param)) + "_"
                                     + std::to_string ((int) std::get<2> (info.param)) + "Hz";
                          });

TEST (RbjDesignCoefficients, LowPassAt44100Cutoff2000Q1)
{
    Dsp::RBJ::Design::LowPass lowPass;
    lowPass.configure (makeParams (44100.0, 2000.0, 1.0));

    // a0 as computed, the other five as stored: divided by a0.
    const double a0 = lowPass.getA0();
    EXPECT_NEAR (a0, 1.1405556, 1e-7);
    EXPECT_NEAR (lowPass.getA1() / a0, -1.6828207, 1e-7);
    EXPECT_NEAR (lowPass.getA2() / a0, 0.7535314, 1e-7);
    EXPECT_NEAR (lowPass.getB0() / a0, 0.0176777, 1e-7);
    EXPECT_NEAR (lowPass.getB1() / a0, 0.0353554, 1e-7);
    EXPECT_NEAR (lowPass.getB2() / a0, 0.0176777, 1e-7);
}

TEST (RbjDesignCoefficients, CookbookLandmarks)
{
    const double fs = 44100.0, fc = 2000.0;
    // Builds a new filter per call, so no setting carries over from one landmark to the next.
    const auto gainAt = [fs] (int design, const Dsp::Params& p, double hz) {
        auto filter = makeFilter (design, FilterForm::monoDirectFormI);
        filter->applyParams (p);
        return std::abs (filter->response (hz / fs));
    };

    EXPECT_NEAR (gainAt (6, makeParams (fs, fc, -6.0, 1.0), 0.0), std::pow (10.0, -6.0 / 20.0), 1e-7);
    // The two band passes differ in peak height at the centre: design 4 stays at 1, while design 3
    // reaches the value of its third parameter, here 3.
    EXPECT_NEAR (gainAt (4, makeParams (fs, fc, 3.0), fc), 1.0, 1e-9);
    EXPECT_NEAR (gainAt (3, makeParams (fs, fc, 3.0), fc), 3.0, 1e-9);

    for (double hz : logSpaced (10.0, 22000.0, 50))
    {
        // An all pass changes phase alone, so its magnitude must be 1 across the whole sweep,
        // which ends just below Nyquist at 22050 Hz.
        EXPECT_NEAR (gainAt (9, makeParams (fs, fc, 2.5), hz), 1.0, 1e-9) << hz;
        // At 0 dB a shelf or a band shelf passes the signal unchanged.
        EXPECT_NEAR (gainAt (6, makeParams (fs, fc, 0.0, 1.0), hz), 1.0, 1e-9) << hz;
        EXPECT_NEAR (gainAt (7, makeParams (fs, fc, 0.0, 0.5), hz), 1.0, 1e-9) << hz;
        EXPECT_NEAR (gainAt (8, makeParams (fs, fc, 0.0, 2.0), hz), 1.0, 1e-9) << hz;
    }
}
