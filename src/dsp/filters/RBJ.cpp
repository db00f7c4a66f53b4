/*
 * Computes biquad coefficients for nine filter designs directly from a parameter set, and supplies
 * their parameter tables. Each configure takes its sine and cosine from angleOf, the shelves by
 * way of shelfOf, so the frequency limit is applied in one place. The results go to
 * assignCoefficients with the three denominator terms first and the three numerator terms after.
 * The header's configure overloads on AngleTerms evaluate the same formulas for FrequencySweep, so
 * a formula changed here must change there too, or a stepped transition and a direct evaluation
 * will disagree.
 */
#include "dsp/filters/RBJ.h"

#include <algorithm>
#include <cmath>

namespace vexley::Dsp::RBJ::Design
{
namespace
{
struct Angle
{
    double w0, sn, cs;
};

// Needs a sample rate above 0. At 32000 Hz the limit is 15680 Hz, so a 20000 Hz cutoff is computed
// as 15680; the stored parameter stays at 20000.
Angle angleOf (const Params& params) noexcept
{
    const double sampleRate = params[0];
    const double frequency = std::min (params[1], maxFrequencyRatio * sampleRate);
    const double w0 = frequency * twoPi / sampleRate;
    return { w0, std::sin (w0), std::cos (w0) };
}

// Parameter tables: index 0 the sample rate and 1 the frequency everywhere; 2 and 3 differ by design.
ParamInfo cutoffAnd (int index, ParamInfo (*second)(), ParamInfo (*third)() = nullptr)
{
    switch (index)
    {
        case 0: return ParamInfos::sampleRate();
        case 1: return ParamInfos::cutoffFrequency();
        case 2: return second();
        // Designs with three parameters pass no third function, so index 3 ends at the throwing
        // return like an index outside the table.
        case 3:
            if (third != nullptr) return third();
            break;
        default: break;
    }
    return ParamInfo(); // throws: no parameter at this index
}

ParamInfo centreAnd (int index, ParamInfo (*second)(), ParamInfo (*third)() = nullptr)
{
    if (index == 1)
        return ParamInfos::centerFrequency();
    return cutoffAnd (index, second, third);
}

// The terms both shelves share; sqrtAalpha2 is 2 sqrt(A) alpha.
struct Shelf
{
    double A, sqrtAalpha2, cs;
};

Shelf shelfOf (const Params& params) noexcept
{
    const auto angle = angleOf (params);
    const double gainDb = params[2];
    const double slope = params[3];
    // Divided by 40, not 20, because the shelf formulas reach a gain of A squared: -6 dB gives A
    // of about 0.708 and a plateau of about 0.501.
    const double A = std::pow (10.0, gainDb / 40.0);
    // At a slope of 1 the first product vanishes and the root is sqrt(2) whatever the gain. A
    // slope of 0 would divide by zero.
    const double alpha = angle.sn / 2.0 * std::sqrt ((A + 1.0 / A) * (1.0 / slope - 1.0) + 2.0);
    return { A, 2.0 * std::sqrt (A) * alpha, angle.cs };
}
} // namespace

ParamInfo LowPass::getParamInfo (int index) { return cutoffAnd (index, ParamInfos::resonance); }
ParamInfo HighPass::getParamInfo (int index) { return cutoffAnd (index, ParamInfos::resonance); }
ParamInfo BandPass1::getParamInfo (int index) { return centreAnd (index, ParamInfos::bandwidth); }
ParamInfo BandPass2::getParamInfo (int index) { return centreAnd (index, ParamInfos::bandwidth); }
ParamInfo BandStop::getParamInfo (int index) { return centreAnd (index, ParamInfos::bandwidth); }
ParamInfo LowShelf::getParamInfo (int index) { return cutoffAnd (index, ParamInfos::gain, ParamInfos::slope); }
ParamInfo HighShelf::getParamInfo (int index) { return cutoffAnd (index, ParamInfos::gain, ParamInfos::slope); }
ParamInfo BandShelf::getParamInfo (int index) { return centreAnd (index, ParamInfos::gain, ParamInfos::bandwidth); }
ParamInfo AllPass::getParamInfo (int index) { return cutoffAnd (index, ParamInfos::resonance); }

void LowPass::configure (const Params& params) noexcept
{
    const auto [w0, sn, cs] = angleOf (params);
    const double alpha = sn / (2.0 * params[2]);
    // The numerator sums to 2 (1 - cos w0), as the denominator does, which gives unity gain at 0
    // Hz.
    const double b1 = 1.0 - cs;
    assignCoefficients (1.0 + alpha, -2.0 * cs, 1.0 - alpha, b1 / 2.0, b1, b1 / 2.0);
}

void HighPass::configure (const Params& params) noexcept
{
    const auto [w0, sn, cs] = angleOf (params);
    const double alpha = sn / (2.0 * params[2]);
    // The negative sign makes the numerator sum to 0, which blocks 0 Hz; the outer terms negate it
    // again to come out positive.
    const double b1 = -(1.0 + cs);
    assignCoefficients (1.0 + alpha, -2.0 * cs, 1.0 - alpha, -b1 / 2.0, b1, -b1 / 2.0);
}

void BandPass1::configure (const Params& params) noexcept
{
    const auto [w0, sn, cs] = angleOf (params);
    const double bandwidth = params[2];
    const double alpha = sn / (2.0 * bandwidth);
    // The bandwidth cancels in the numerator, leaving plus and minus sn / 2; it shapes only the
    // denominator.
    assignCoefficients (1.0 + alpha, -2.0 * cs, 1.0 - alpha, bandwidth * alpha, 0.0, -bandwidth * alpha);
}

void BandPass2::configure (const Params& params) noexcept
{
    const auto [w0, sn, cs] = angleOf (params);
    const double alpha = sn / (2.0 * params[2]);
    assignCoefficients (1.0 + alpha, -2.0 * cs, 1.0 - alpha, alpha, 0.0, -alpha);
}

void BandStop::configure (const Params& params) noexcept
{
    const auto [w0, sn, cs] = angleOf (params);
    const double alpha = sn / (2.0 * params[2]);
    // The numerator's zeros lie on the unit circle at w0, so the centre frequency is cancelled
    // completely.
    assignCoefficients (1.0 + alpha, -2.0 * cs, 1.0 - alpha, 1.0, -2.0 * cs, 1.0);
}

void LowShelf::configure (const Params& params) noexcept
{
    const auto [A, s, cs] = shelfOf (params);
    // At 0 Hz the numerator sum is A squared times the denominator sum, and at Nyquist the two are
    // equal: the gain applies below the cutoff only.
    assignCoefficients ((A + 1.0) + (A - 1.0) * cs + s,
                        -2.0 * ((A - 1.0) + (A + 1.0) * cs),
                        (A + 1.0) + (A - 1.0) * cs - s,
                        A * ((A + 1.0) - (A - 1.0) * cs + s),
                        2.0 * A * ((A - 1.0) - (A + 1.0) * cs),
                        A * ((A + 1.0) - (A - 1.0) * cs - s));
}

void HighShelf::configure (const Params& params) noexcept
{
    const auto [A, s, cs] = shelfOf (params);
    // The low shelf with the sign of cos w0 and of both middle terms flipped, which moves the gain
    // to the Nyquist end.
    assignCoefficients ((A + 1.0) - (A - 1.0) * cs + s,
                        2.0 * ((A - 1.0) - (A + 1.0) * cs),
                        (A + 1.0) - (A - 1.0) * cs - s,
                        A * ((A + 1.0) + (A - 1.0) * cs + s),
                        -2.0 * A * ((A - 1.0) + (A + 1.0) * cs),
                        A * ((A + 1.0) + (A - 1.0) * cs - s));
}

void BandShelf::configure (const Params& params) noexcept
{
    const auto [w0, sn, cs] = angleOf (params);
    const double A = std::pow (10.0, params[2] / 40.0);
    // Dividing by sn needs a frequency above 0; the limit in angleOf keeps sn away from 0 at the
    // upper end.
    const double alpha = sn * std::sinh (halfLn2 * params[3] * w0 / sn);
    // At 0 dB A is 1, so numerator and denominator match and the signal passes unchanged.
    assignCoefficients (1.0 + alpha / A, -2.0 * cs, 1.0 - alpha / A, 1.0 + alpha * A, -2.0 * cs, 1.0 - alpha * A);
}

double bandShelfAlpha (double sn, double w0, double width) noexcept
{
    // From one exp where (e^x - e^-x) / 2 loses no more than a few roundings (x of 0.1 and up); sinh's own
    // evaluation costs about twice as much.
    const double x = width * w0 / sn;
    // Below 0.1 the two exponentials are close and their difference loses digits; above 700 exp
    // nears the overflow of a double at about 709. For x = 1 the short form gives 0.5 x (2.7183 -
    // 0.3679) = 1.1752. NaN fails the test and goes to sinh.
    if (x >= 0.1 && x <= 700.0)
    {
        const double e = std::exp (x);
        return sn * (0.5 * (e - 1.0 / e));
    }
    return sn * std::sinh (x);
}

void AllPass::configure (const Params& params) noexcept
{
    const auto [w0, sn, cs] = angleOf (params);
    const double alpha = sn / (2.0 * params[2]);
    // The numerator is the denominator in reverse order, which keeps the magnitude at 1 for every
    // frequency and changes only the phase.
    assignCoefficients (1.0 + alpha, -2.0 * cs, 1.0 - alpha, 1.0 - alpha, -2.0 * cs, 1.0 + alpha);
}
} // namespace vexley::Dsp::RBJ::Design
