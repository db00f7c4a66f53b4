#pragma once

// The nine biquad designs of the RBJ Audio-EQ Cookbook. Each computes its coefficients from the first slots of
// a parameter set: 0 the sample rate, 1 the frequency, then Q, bandwidth, gain or slope as its table says.
// Every design limits the frequency it uses to 0.49 x the sample rate: above Nyquist (a 20 kHz cutoff at a
// 32 kHz rate) the cookbook formulas give an unstable section.
// Threads: configure runs on whichever thread owns the filter (the audio thread for the auto filter).

#include "dsp/filters/Biquad.h"
#include "dsp/filters/Params.h"

#include <algorithm>
#include <cmath>

namespace vexley::Dsp::RBJ::Design
{
inline constexpr double twoPi = 6.283185307179586;
inline constexpr double halfLn2 = 0.34657359027997264;
inline constexpr double maxFrequencyRatio = 0.49;

/** The angle w0 = 2 pi f / Fs of one sample and what the designs take from it. 1 - cos w0 and 1 + cos w0 are
    kept apart from cos w0: taken from it they would lose their digits near 0 Hz and near the Nyquist frequency.
    Threads: a plain value. */
struct AngleTerms
{
    double w0, sn, cs, oneMinusCs, onePlusCs;
};

/** What a design derives from its slots after the frequency (2 and 3), kept while a transition leaves them
    alone. Each design gives the fields its own meaning (see slotTerms). Threads: a plain value. */
struct SlotTerms
{
    double A = 1.0, inverseA = 1.0, k = 0.0, width = 0.0;
};

template <class DesignClass>
class FrequencySweep;

/** Cookbook LPF; parameters: Fs, cutoff, Q.
    Threads: configured on the thread that runs its filter. */
struct LowPass : BiquadBase
{
    static constexpr const char* name = "RBJ Low Pass";
    static constexpr FilterKind kind = kindLowPass;
    static constexpr int numParams = 3;
    static constexpr bool thirdIsGain = false;
    static ParamInfo getParamInfo (int index);
    void configure (const Params& params) noexcept;
    static SlotTerms slotTerms (double third, double fourth) noexcept;
    void configure (const AngleTerms& angle, const SlotTerms& terms) noexcept;
    using Sweep = FrequencySweep<LowPass>;
};

/** Cookbook HPF; parameters: Fs, cutoff, Q.
    Threads: configured on the thread that runs its filter. */
struct HighPass : BiquadBase
{
    static constexpr const char* name = "RBJ High Pass";
    static constexpr FilterKind kind = kindHighPass;
    static constexpr int numParams = 3;
    static constexpr bool thirdIsGain = false;
    static ParamInfo getParamInfo (int index);
    void configure (const Params& params) noexcept;
    static SlotTerms slotTerms (double third, double fourth) noexcept;
    void configure (const AngleTerms& angle, const SlotTerms& terms) noexcept;
    using Sweep = FrequencySweep<HighPass>;
};

/** Cookbook BPF with constant skirt gain (peak gain = the bandwidth value, which acts as a Q); Fs, centre, BW.
    Threads: configured on the thread that runs its filter. */
struct BandPass1 : BiquadBase
{
    static constexpr const char* name = "RBJ Band Pass 1";
    static constexpr FilterKind kind = kindBandPass;
    static constexpr int numParams = 3;
    static constexpr bool thirdIsGain = false;
    static ParamInfo getParamInfo (int index);
    void configure (const Params& params) noexcept;
    static SlotTerms slotTerms (double third, double fourth) noexcept;
    void configure (const AngleTerms& angle, const SlotTerms& terms) noexcept;
    using Sweep = FrequencySweep<BandPass1>;
};

/** Cookbook BPF with 0 dB peak gain (the bandwidth value acts as a Q); Fs, centre, BW.
    Threads: configured on the thread that runs its filter. */
struct BandPass2 : BiquadBase
{
    static constexpr const char* name = "RBJ Band Pass 2";
    static constexpr FilterKind kind = kindBandPass;
    static constexpr int numParams = 3;
    static constexpr bool thirdIsGain = false;
    static ParamInfo getParamInfo (int index);
    void configure (const Params& params) noexcept;
    static SlotTerms slotTerms (double third, double fourth) noexcept;
    void configure (const AngleTerms& angle, const SlotTerms& terms) noexcept;
    using Sweep = FrequencySweep<BandPass2>;
};

/** Cookbook notch (the bandwidth value acts as a Q); Fs, centre, BW.
    Threads: configured on the thread that runs its filter. */
struct BandStop : BiquadBase
{
    static constexpr const char* name = "RBJ Band Stop";
    static constexpr FilterKind kind = kindBandStop;
    static constexpr int numParams = 3;
    static constexpr bool thirdIsGain = false;
    static ParamInfo getParamInfo (int index);
    void configure (const Params& params) noexcept;
    static SlotTerms slotTerms (double third, double fourth) noexcept;
    void configure (const AngleTerms& angle, const SlotTerms& terms) noexcept;
    using Sweep = FrequencySweep<BandStop>;
};

/** Cookbook low shelf, shelf-slope form; Fs, cutoff, gain (dB), slope.
    Threads: configured on the thread that runs its filter. */
struct LowShelf : BiquadBase
{
    static constexpr const char* name = "RBJ Low Shelf";
    static constexpr FilterKind kind = kindLowShelf;
    static constexpr int numParams = 4;
    static constexpr bool thirdIsGain = true; // slot 2 is a gain in dB
    static ParamInfo getParamInfo (int index);
    void configure (const Params& params) noexcept;
    static SlotTerms slotTerms (double third, double fourth) noexcept;
    static SlotTerms slotTermsOfGain (double A, double inverseA, double sqrtA, double fourth) noexcept;
    void configure (const AngleTerms& angle, const SlotTerms& terms) noexcept;
    using Sweep = FrequencySweep<LowShelf>;
};

/** Cookbook high shelf, shelf-slope form; Fs, cutoff, gain (dB), slope.
    Threads: configured on the thread that runs its filter. */
struct HighShelf : BiquadBase
{
    static constexpr const char* name = "RBJ High Shelf";
    static constexpr FilterKind kind = kindHighShelf;
    static constexpr int numParams = 4;
    static constexpr bool thirdIsGain = true; // slot 2 is a gain in dB
    static ParamInfo getParamInfo (int index);
    void configure (const Params& params) noexcept;
    static SlotTerms slotTerms (double third, double fourth) noexcept;
    static SlotTerms slotTermsOfGain (double A, double inverseA, double sqrtA, double fourth) noexcept;
    void configure (const AngleTerms& angle, const SlotTerms& terms) noexcept;
    using Sweep = FrequencySweep<HighShelf>;
};

/** Cookbook peaking EQ, bandwidth in octaves; Fs, centre, gain (dB), bandwidth.
    Threads: configured on the thread that runs its filter. */
struct BandShelf : BiquadBase
{
    static constexpr const char* name = "RBJ Band Shelf";
    static constexpr FilterKind kind = kindBandShelf;
    static constexpr int numParams = 4;
    static constexpr bool thirdIsGain = true; // slot 2 is a gain in dB
    static ParamInfo getParamInfo (int index);
    void configure (const Params& params) noexcept;
    static SlotTerms slotTerms (double third, double fourth) noexcept;
    static SlotTerms slotTermsOfGain (double A, double inverseA, double sqrtA, double fourth) noexcept;
    void configure (const AngleTerms& angle, const SlotTerms& terms) noexcept;
    using Sweep = FrequencySweep<BandShelf>;
};

/** Cookbook APF; parameters: Fs, cutoff, Q.
    Threads: configured on the thread that runs its filter. */
struct AllPass : BiquadBase
{
    static constexpr const char* name = "RBJ All Pass";
    static constexpr FilterKind kind = kindAllPass;
    static constexpr int numParams = 3;
    static constexpr bool thirdIsGain = false;
    static ParamInfo getParamInfo (int index);
    void configure (const Params& params) noexcept;
    static SlotTerms slotTerms (double third, double fourth) noexcept;
    void configure (const AngleTerms& angle, const SlotTerms& terms) noexcept;
    using Sweep = FrequencySweep<AllPass>;
};

//==============================================================================
// The coefficients of configure (Params), from terms a transition steps or keeps instead of computing again.

// Q designs: k = 1 / (2 Q), so that alpha = sn k.
inline SlotTerms LowPass::slotTerms (double q, double) noexcept { return { 1.0, 1.0, 0.5 / q, 0.0 }; }
inline SlotTerms HighPass::slotTerms (double q, double) noexcept { return { 1.0, 1.0, 0.5 / q, 0.0 }; }
inline SlotTerms BandPass2::slotTerms (double bandwidth, double) noexcept { return { 1.0, 1.0, 0.5 / bandwidth, 0.0 }; }
inline SlotTerms BandStop::slotTerms (double bandwidth, double) noexcept { return { 1.0, 1.0, 0.5 / bandwidth, 0.0 }; }
inline SlotTerms AllPass::slotTerms (double q, double) noexcept { return { 1.0, 1.0, 0.5 / q, 0.0 }; }

// k as above; width the bandwidth itself (the peak gain).
inline SlotTerms BandPass1::slotTerms (double bandwidth, double) noexcept
{
    return { 1.0, 1.0, 0.5 / bandwidth, bandwidth };
}

// Shelves: A = 10^(gain/40) and k = sqrt(A) sqrt((A + 1/A)(1/S - 1) + 2), so that 2 sqrt(A) alpha = sn k.
inline SlotTerms shelfTerms (double A, double inverseA, double sqrtA, double slope) noexcept
{
    return { A, inverseA, sqrtA * std::sqrt ((A + inverseA) * (1.0 / slope - 1.0) + 2.0), 0.0 };
}
inline SlotTerms LowShelf::slotTermsOfGain (double A, double inverseA, double sqrtA, double slope) noexcept
{
    return shelfTerms (A, inverseA, sqrtA, slope);
}
inline SlotTerms HighShelf::slotTermsOfGain (double A, double inverseA, double sqrtA, double slope) noexcept
{
    return shelfTerms (A, inverseA, sqrtA, slope);
}

// A and 1/A, and width = ln2/2 x the bandwidth in octaves, so that alpha = sn sinh (width w0 / sn).
inline SlotTerms BandShelf::slotTermsOfGain (double A, double inverseA, double, double bandwidth) noexcept
{
    return { A, inverseA, 0.0, halfLn2 * bandwidth };
}

inline SlotTerms gainTermsOf (SlotTerms (*ofGain) (double, double, double, double), double gainDb,
                              double fourth) noexcept
{
    const double A = std::pow (10.0, gainDb / 40.0);
    return ofGain (A, 1.0 / A, std::sqrt (A), fourth);
}
inline SlotTerms LowShelf::slotTerms (double gainDb, double slope) noexcept
{
    return gainTermsOf (&LowShelf::slotTermsOfGain, gainDb, slope);
}
inline SlotTerms HighShelf::slotTerms (double gainDb, double slope) noexcept
{
    return gainTermsOf (&HighShelf::slotTermsOfGain, gainDb, slope);
}
inline SlotTerms BandShelf::slotTerms (double gainDb, double bandwidth) noexcept
{
    return gainTermsOf (&BandShelf::slotTermsOfGain, gainDb, bandwidth);
}

inline void LowPass::configure (const AngleTerms& a, const SlotTerms& t) noexcept
{
    const double alpha = a.sn * t.k;
    const double b1 = a.oneMinusCs;
    assignScaledCoefficients (1.0 + alpha, -2.0 * a.cs, 1.0 - alpha, 0.5 * b1, b1, 0.5 * b1);
}

inline void HighPass::configure (const AngleTerms& a, const SlotTerms& t) noexcept
{
    const double alpha = a.sn * t.k;
    const double b0 = 0.5 * a.onePlusCs;
    assignScaledCoefficients (1.0 + alpha, -2.0 * a.cs, 1.0 - alpha, b0, -a.onePlusCs, b0);
}

inline void BandPass1::configure (const AngleTerms& a, const SlotTerms& t) noexcept
{
    const double alpha = a.sn * t.k;
    assignScaledCoefficients (1.0 + alpha, -2.0 * a.cs, 1.0 - alpha, t.width * alpha, 0.0, -t.width * alpha);
}

inline void BandPass2::configure (const AngleTerms& a, const SlotTerms& t) noexcept
{
    const double alpha = a.sn * t.k;
    assignScaledCoefficients (1.0 + alpha, -2.0 * a.cs, 1.0 - alpha, alpha, 0.0, -alpha);
}

inline void BandStop::configure (const AngleTerms& a, const SlotTerms& t) noexcept
{
    const double alpha = a.sn * t.k;
    assignScaledCoefficients (1.0 + alpha, -2.0 * a.cs, 1.0 - alpha, 1.0, -2.0 * a.cs, 1.0);
}

inline void LowShelf::configure (const AngleTerms& a, const SlotTerms& t) noexcept
{
    const double A = t.A, s = a.sn * t.k, cs = a.cs;
    assignScaledCoefficients ((A + 1.0) + (A - 1.0) * cs + s,
                              -2.0 * ((A - 1.0) + (A + 1.0) * cs),
                              (A + 1.0) + (A - 1.0) * cs - s,
                              A * ((A + 1.0) - (A - 1.0) * cs + s),
                              2.0 * A * ((A - 1.0) - (A + 1.0) * cs),
                              A * ((A + 1.0) - (A - 1.0) * cs - s));
}

inline void HighShelf::configure (const AngleTerms& a, const SlotTerms& t) noexcept
{
    const double A = t.A, s = a.sn * t.k, cs = a.cs;
    assignScaledCoefficients ((A + 1.0) - (A - 1.0) * cs + s,
                              2.0 * ((A - 1.0) - (A + 1.0) * cs),
                              (A + 1.0) - (A - 1.0) * cs - s,
                              A * ((A + 1.0) + (A - 1.0) * cs + s),
                              -2.0 * A * ((A - 1.0) + (A + 1.0) * cs),
                              A * ((A + 1.0) + (A - 1.0) * cs - s));
}

/** sn sinh (width w0 / sn): out of line, so that the loops stepping a band shelf keep their states in registers. */
double bandShelfAlpha (double sn, double w0, double width) noexcept;

inline void BandShelf::configure (const AngleTerms& a, const SlotTerms& t) noexcept
{
    const double alpha = bandShelfAlpha (a.sn, a.w0, t.width);
    assignScaledCoefficients (1.0 + alpha * t.inverseA, -2.0 * a.cs, 1.0 - alpha * t.inverseA,
                              1.0 + alpha * t.A, -2.0 * a.cs, 1.0 - alpha * t.A);
}

inline void AllPass::configure (const AngleTerms& a, const SlotTerms& t) noexcept
{
    const double alpha = a.sn * t.k;
    assignScaledCoefficients (1.0 + alpha, -2.0 * a.cs, 1.0 - alpha, 1.0 - alpha, -2.0 * a.cs, 1.0 + alpha);
}

/** Computes a design's coefficients along a run of a transition's samples, with what configure (Params) would
    give to within roundings. While the frequency moves by a fixed step per sample, so does w0: the sine and
    cosine of half of it (from which sin w0, cos w0, 1 - cos w0 and 1 + cos w0 follow without cancellation) are
    rotated by a fixed angle per sample instead of evaluated again; a gain moving in dB is stepped by a fixed
    ratio likewise. The terms of the later slots are kept while they stay. Each run starts from a direct
    evaluation, so rounding gathers over one run only. The values move by the same additions as a transition's
    parameters, so they end bit for bit where those do.
    Threads: whichever thread runs its filter. */
template <class DesignClass>
class FrequencySweep
{
public:
    /** Prepares a run of count samples from the values from: each sample, the first included, adds step to the
        values of the one before. Returns false where the run cannot be stepped (a moving sample rate, values
        that are not finite, a frequency crossing the design's limit): the caller configures those directly. */
    bool begin (const Params& from, const Params& step, int count) noexcept
    {
        for (int i = 0; i < DesignClass::numParams; ++i)
            if (! std::isfinite (from[i]) || ! std::isfinite (step[i]))
                return false;

        const double sampleRate = from[0];
        if (step[0] != 0.0 || ! (sampleRate > 0.0))
            return false;

        frequency = from[1];
        third = from[2];
        fourth = from[3];
        frequencyStep = step[1];
        thirdStep = step[2];
        fourthStep = DesignClass::numParams > 3 ? step[3] : 0.0;

        // A moving frequency must be under the limit for every sample or over it for every one, with room for
        // the rounding of the additions; one that stays (as at the limit, where the auto filter pins it) may be
        // anywhere.
        const double limit = maxFrequencyRatio * sampleRate;
        const double margin = 1.0e-9 * limit;
        const double firstFrequency = frequency + frequencyStep;
        const double lastFrequency = frequency + count * frequencyStep;
        double angleStep = frequencyStep;
        if (frequencyStep != 0.0 && std::max (firstFrequency, lastFrequency) >= limit - margin)
        {
            if (std::min (firstFrequency, lastFrequency) <= limit + margin)
                return false;
            angleStep = 0.0; // held at the limit
        }

        w0 = std::min (firstFrequency, limit) * twoPi / sampleRate;
        halfSin = std::sin (0.5 * w0);
        halfCos = std::cos (0.5 * w0);

        // Half of w0 turns by dw / 2 per sample: sin (dw / 2), and cos (dw / 2) - 1 = -2 sin^2 (dw / 4) so that
        // the small change is added to the values rather than recomputed with them.
        stepW0 = angleStep * twoPi / sampleRate;
        const double quarterSin = std::sin (0.25 * stepW0), quarterCos = std::cos (0.25 * stepW0);
        turnSin = 2.0 * quarterSin * quarterCos;
        turnCosMinusOne = -2.0 * quarterSin * quarterSin;

        slotsMove = thirdStep != 0.0 || fourthStep != 0.0;
        terms = DesignClass::slotTerms (third + thirdStep, fourth + fourthStep);

        if constexpr (DesignClass::thirdIsGain)
        {
            // A gain moving by a fixed step in dB moves A = 10^(gain/40) by a fixed ratio.
            gain = terms.A;
            inverseGain = terms.inverseA;
            sqrtGain = std::sqrt (gain);
            gainRatio = std::pow (10.0, thirdStep / 40.0);
            inverseGainRatio = 1.0 / gainRatio;
            sqrtGainRatio = std::sqrt (gainRatio);
        }
        return true;
    }

    /** Moves the values on by one sample and configures the design for them. */
    void configureNext (DesignClass& design) noexcept
    {
        frequency += frequencyStep;
        if (slotsMove)
        {
            third += thirdStep;
            fourth += fourthStep;
            if constexpr (DesignClass::thirdIsGain)
            {
                terms = DesignClass::slotTermsOfGain (gain, inverseGain, sqrtGain, fourth);
                gain *= gainRatio;
                inverseGain *= inverseGainRatio;
                sqrtGain *= sqrtGainRatio;
            }
            else
            {
                terms = DesignClass::slotTerms (third, fourth);
            }
        }

        const double sinSquared = halfSin * halfSin, cosSquared = halfCos * halfCos;
        AngleTerms angle;
        angle.w0 = w0;
        angle.sn = 2.0 * halfSin * halfCos;
        angle.oneMinusCs = 2.0 * sinSquared;
        angle.onePlusCs = 2.0 * cosSquared;
        angle.cs = sinSquared < cosSquared ? 1.0 - angle.oneMinusCs : angle.onePlusCs - 1.0;
        design.configure (angle, terms);

        const double nextSin = halfSin + (halfSin * turnCosMinusOne + halfCos * turnSin);
        halfCos += halfCos * turnCosMinusOne - halfSin * turnSin;
        halfSin = nextSin;
        w0 += stepW0;
    }

    /** Writes the values of the last sample configured into values, which held those the run started from. */
    void storeReached (Params& values) const noexcept
    {
        // Slots that stay still took additions of 0 all the same (which turns -0 into 0).
        values[1] = frequency;
        values[2] = slotsMove ? third : values[2] + thirdStep;
        if (DesignClass::numParams > 3)
            values[3] = slotsMove ? fourth : values[3] + fourthStep;
    }

private:
    double frequency = 0.0, third = 0.0, fourth = 0.0, frequencyStep = 0.0, thirdStep = 0.0, fourthStep = 0.0;
    double w0 = 0.0, stepW0 = 0.0;
    double halfSin = 0.0, halfCos = 1.0, turnSin = 0.0, turnCosMinusOne = 0.0;
    double gain = 1.0, inverseGain = 1.0, sqrtGain = 1.0, gainRatio = 1.0, inverseGainRatio = 1.0, sqrtGainRatio = 1.0;
    SlotTerms terms;
    bool slotsMove = false;
};
} // namespace vexley::Dsp::RBJ::Design
