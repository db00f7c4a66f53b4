#pragma once

// One biquad section: its coefficients, frequency response, poles and zeros, and the two per-channel state
// forms that run its recursion.

#include <cmath>
#include <complex>

namespace vexley::Dsp
{
/** The poles and zeros of one biquad section. */
struct BiquadRoots
{
    std::complex<double> pole1, pole2, zero1, zero2;
};

/** The coefficients of H(z) = (b0 + b1 z^-1 + b2 z^-2) / (a0 + a1 z^-1 + a2 z^-2). a0 is kept as computed, the
    other five divided by it so that the recursion needs no division. A new section passes its input unchanged.
    Threads: one thread at a time; the owner serialises (the auto filter configures it on the audio thread). */
class BiquadBase
{
public:
    /** Stores a0 and the quotients of the other five by a0; checks nothing. */
    void assignCoefficients (double a0, double a1, double a2, double b0, double b1, double b2) noexcept;

    /** As assignCoefficients, multiplying by 1 / a0 instead of dividing five times (equal to within a rounding):
        for transitions, which assign at every sample. */
    void assignScaledCoefficients (double a0, double a1, double a2, double b0, double b1, double b2) noexcept
    {
        const double scale = 1.0 / a0;
        m_a0 = a0;
        m_a1 = a1 * scale;
        m_a2 = a2 * scale;
        m_b0 = b0 * scale;
        m_b1 = b1 * scale;
        m_b2 = b2 * scale;
    }

    /** The per-sample change of the five quotients that takes this section to target in count samples. */
    struct Step
    {
        double a1 = 0.0, a2 = 0.0, b0 = 0.0, b1 = 0.0, b2 = 0.0;
    };

    Step stepToward (const BiquadBase& target, int count) const noexcept
    {
        const double t = 1.0 / (double) count;
        return { (target.m_a1 - m_a1) * t, (target.m_a2 - m_a2) * t, (target.m_b0 - m_b0) * t,
                 (target.m_b1 - m_b1) * t, (target.m_b2 - m_b2) * t };
    }

    /** Moves the quotients on by one step. A straight line between two stable sections stays stable (the
        stable (a1, a2) triangle is convex), so a glide never passes through an unstable section. */
    void advance (const Step& step) noexcept
    {
        m_a1 += step.a1;
        m_a2 += step.a2;
        m_b0 += step.b0;
        m_b1 += step.b1;
        m_b2 += step.b2;
    }

    /** The complex response at a frequency in cycles per sample (0 is DC, 0.5 the Nyquist frequency). */
    std::complex<double> response (double normalisedFrequency) const noexcept;

    BiquadRoots getPoleZeros() const noexcept;

    // Unnormalised coefficients, as they were computed.
    double getA0() const noexcept { return m_a0; }
    double getA1() const noexcept { return m_a1 * m_a0; }
    double getA2() const noexcept { return m_a2 * m_a0; }
    double getB0() const noexcept { return m_b0 * m_a0; }
    double getB1() const noexcept { return m_b1 * m_a0; }
    double getB2() const noexcept { return m_b2 * m_a0; }

private:
    friend struct DirectFormI;
    friend struct DirectFormII;

    double m_a0 = 1.0, m_a1 = 0.0, m_a2 = 0.0, m_b1 = 0.0, m_b2 = 0.0, m_b0 = 1.0;
};

/** The state of one channel in direct form I: two inputs and two outputs back. antiDenormal alternates its sign
    at every sample for the life of the state and keeps the recursion away from denormal numbers.
    Threads: whichever thread runs its filter. */
struct DirectFormI
{
    void reset() noexcept { x2 = y2 = x1 = y1 = 0.0; }

    double step (double in, const BiquadBase& c) noexcept
    {
        antiDenormal = -antiDenormal;
        const double out = c.m_b0 * in + c.m_b1 * x1 + c.m_b2 * x2 - c.m_a1 * y1 - c.m_a2 * y2 + antiDenormal;
        x2 = x1;
        y2 = y1;
        x1 = in;
        y1 = out;
        return out;
    }

    double x2 = 0.0, y2 = 0.0, x1 = 0.0, y1 = 0.0;
    double antiDenormal = 1e-8;
};

/** The state of one channel in direct form II: the internal node one and two samples back.
    Threads: whichever thread runs its filter. */
struct DirectFormII
{
    void reset() noexcept { w1 = w2 = 0.0; }

    double step (double in, const BiquadBase& c) noexcept
    {
        antiDenormal = -antiDenormal;
        const double w = in - c.m_a1 * w1 - c.m_a2 * w2 + antiDenormal;
        const double out = c.m_b0 * w + c.m_b1 * w1 + c.m_b2 * w2;
        w2 = w1;
        w1 = w;
        return out;
    }

    double w1 = 0.0, w2 = 0.0;
    double antiDenormal = 1e-8;
};

/** Filters one sample. A non-finite result (an unstable design, a NaN or infinite input, a value past the
    sample type's range) would stay in the recursion for good: the state starts again from silence and the
    sample becomes 0. */
template <class StateType, typename Sample>
inline Sample filterSample (StateType& state, const BiquadBase& coefficients, Sample in) noexcept
{
    const auto out = static_cast<Sample> (state.step (static_cast<double> (in), coefficients));
    if (std::isfinite (out))
        return out;

    state.reset();
    return Sample (0);
}

/** Filters a run of samples of one channel in place. */
template <class StateType, typename Sample>
inline void filterSamples (StateType& state, const BiquadBase& coefficients, Sample* samples, int numSamples) noexcept
{
    // Local copies stay in registers: the samples could otherwise alias the state.
    const BiquadBase c = coefficients;
    StateType s = state;
    for (int i = 0; i < numSamples; ++i)
        samples[i] = filterSample (s, c, samples[i]);
    state = s;
}

/** Filters a run of samples of two channels in place, each with its own state. */
template <class StateType, typename Sample>
inline void filterSamples (StateType& left, StateType& right, const BiquadBase& coefficients, Sample* leftSamples,
                           Sample* rightSamples, int numSamples) noexcept
{
    const BiquadBase c = coefficients;
    StateType l = left, r = right;
    for (int i = 0; i < numSamples; ++i)
    {
        leftSamples[i] = filterSample (l, c, leftSamples[i]);
        rightSamples[i] = filterSample (r, c, rightSamples[i]);
    }
    left = l;
    right = r;
}
} // namespace vexley::Dsp
