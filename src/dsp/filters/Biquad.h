#pragma once

// One biquad section: its coefficients, frequency response, poles and zeros, and the two per-channel state
// forms that run its recursion.

#include <cmath>
#include <complex>
#include <limits>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
    friend struct StereoDirectFormI;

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
        // The last output enters last: the recursion waits on one multiply and one subtraction per sample.
        const double out = (c.m_b0 * in + c.m_b1 * x1 + c.m_b2 * x2 - c.m_a2 * y2 + antiDenormal) - c.m_a1 * y1;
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

#if defined(__SSE2__)
/** Two direct form I channels that share their coefficients, one lane each of a pair of doubles: lane by lane
    the same operations in the same order as DirectFormI::step and filterSample, so the same samples, at
    about half the instructions. Coefficients can glide by a step per sample, added before the sample as
    BiquadBase::advance adds it. Threads: whichever thread runs the filter. */
struct StereoDirectFormI
{
    /** Filters count samples of both channels in place; with a step, the coefficients move by it before each
        sample and are left where they arrived. */
    static void run (DirectFormI& left, DirectFormI& right, BiquadBase& coefficients, const BiquadBase::Step* step,
                     float* leftSamples, float* rightSamples, int count) noexcept
    {
        StereoDirectFormI s (left, right);
        Pair c (coefficients);
        if (step != nullptr)
            s.filter<true> (c, Pair (*step), leftSamples, rightSamples, count);
        else
            s.filter<false> (c, c, leftSamples, rightSamples, count);
        s.storeTo (left, right);
        c.storeTo (coefficients);
    }

private:
    friend class StereoGlide;

    /** Five coefficients (or their steps), each in both lanes. */
    struct Pair
    {
        explicit Pair (const BiquadBase& c) noexcept
            : a1 (_mm_set1_pd (c.m_a1)), a2 (_mm_set1_pd (c.m_a2)), b0 (_mm_set1_pd (c.m_b0)),
              b1 (_mm_set1_pd (c.m_b1)), b2 (_mm_set1_pd (c.m_b2))
        {
        }

        explicit Pair (const BiquadBase::Step& d) noexcept
            : a1 (_mm_set1_pd (d.a1)), a2 (_mm_set1_pd (d.a2)), b0 (_mm_set1_pd (d.b0)), b1 (_mm_set1_pd (d.b1)),
              b2 (_mm_set1_pd (d.b2))
        {
        }

        void advance (const Pair& step) noexcept
        {
            a1 = _mm_add_pd (a1, step.a1);
            a2 = _mm_add_pd (a2, step.a2);
            b0 = _mm_add_pd (b0, step.b0);
            b1 = _mm_add_pd (b1, step.b1);
            b2 = _mm_add_pd (b2, step.b2);
        }

        void storeTo (BiquadBase& c) const noexcept
        {
            c.m_a1 = _mm_cvtsd_f64 (a1);
            c.m_a2 = _mm_cvtsd_f64 (a2);
            c.m_b0 = _mm_cvtsd_f64 (b0);
            c.m_b1 = _mm_cvtsd_f64 (b1);
            c.m_b2 = _mm_cvtsd_f64 (b2);
        }

        __m128d a1, a2, b0, b1, b2;
    };

    template <bool glide>
    void filter (Pair& coefficients, const Pair& steps, float* leftSamples, float* rightSamples, int count) noexcept
    {
        // Locals, so that they stay in registers: the vector types may alias the samples.
        Pair c = coefficients;
        const Pair step = steps;
        __m128d px1 = x1, px2 = x2, py1 = y1, py2 = y2, offset = antiDenormal;
        const __m128d signBit = _mm_set1_pd (-0.0);
        const __m128 magnitudeMask = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
        const __m128 largest = _mm_set1_ps (std::numeric_limits<float>::max());

        for (int k = 0; k < count; ++k)
        {
            if constexpr (glide)
                c.advance (step);

            const __m128d in = _mm_cvtps_pd (_mm_unpacklo_ps (_mm_load_ss (leftSamples + k), _mm_load_ss (rightSamples + k)));
            offset = _mm_xor_pd (offset, signBit);
            __m128d sum = _mm_add_pd (_mm_mul_pd (c.b0, in), _mm_mul_pd (c.b1, px1));
            sum = _mm_add_pd (sum, _mm_mul_pd (c.b2, px2));
            sum = _mm_sub_pd (sum, _mm_mul_pd (c.a2, py2));
            sum = _mm_add_pd (sum, offset);
            const __m128d out = _mm_sub_pd (sum, _mm_mul_pd (c.a1, py1));
            px2 = px1;
            py2 = py1;
            px1 = in;
            py1 = out;

            const __m128 narrowed = _mm_cvtpd_ps (out);
            // NaN fails the comparison too; both lanes must be finite (the upper two are zeros).
            if (_mm_movemask_ps (_mm_cmple_ps (_mm_and_ps (narrowed, magnitudeMask), largest)) == 0xf)
            {
                _mm_store_ss (leftSamples + k, narrowed);
                _mm_store_ss (rightSamples + k, _mm_shuffle_ps (narrowed, narrowed, 1));
            }
            else
            {
                // A channel that ran away starts again from silence, as filterSample does it.
                x1 = px1, x2 = px2, y1 = py1, y2 = py2, antiDenormal = offset;
                DirectFormI l, r;
                storeTo (l, r);
                leftSamples[k] = settled (l, _mm_cvtsd_f64 (out));
                rightSamples[k] = settled (r, _mm_cvtsd_f64 (_mm_unpackhi_pd (out, out)));
                *this = StereoDirectFormI (l, r);
                px1 = x1, px2 = x2, py1 = y1, py2 = y2, offset = antiDenormal;
            }
        }

        x1 = px1, x2 = px2, y1 = py1, y2 = py2, antiDenormal = offset;
        coefficients = c;
    }

    StereoDirectFormI (const DirectFormI& l, const DirectFormI& r) noexcept
        : x1 (_mm_set_pd (r.x1, l.x1)),
          x2 (_mm_set_pd (r.x2, l.x2)),
          y1 (_mm_set_pd (r.y1, l.y1)),
          y2 (_mm_set_pd (r.y2, l.y2)),
          antiDenormal (_mm_set_pd (r.antiDenormal, l.antiDenormal))
    {
    }

    void storeTo (DirectFormI& l, DirectFormI& r) const noexcept
    {
        const auto split = [] (__m128d pair, double& leftValue, double& rightValue) {
            _mm_storel_pd (&leftValue, pair);
            _mm_storeh_pd (&rightValue, pair);
        };
        split (x1, l.x1, r.x1);
        split (x2, l.x2, r.x2);
        split (y1, l.y1, r.y1);
        split (y2, l.y2, r.y2);
        split (antiDenormal, l.antiDenormal, r.antiDenormal);
    }

    static float settled (DirectFormI& state, double out) noexcept
    {
        const auto narrowed = static_cast<float> (out);
        if (std::isfinite (narrowed))
            return narrowed;
        state.reset();
        return 0.0f;
    }

    __m128d x1, x2, y1, y2, antiDenormal;
};

/** StereoDirectFormI's glide held in its packed form from one call to the next: a run of a glide that a host
    cuts into short blocks is packed once, when it begins, and unpacked once, when it ends or anything else
    needs the states or the coefficients. The same operations as StereoDirectFormI::run, so the same samples.
    Threads: whichever thread runs the filter. */
class StereoGlide
{
public:
    StereoGlide() noexcept : states (DirectFormI {}, DirectFormI {}), coefficients (BiquadBase {}), step (BiquadBase::Step {}) {}

    /** Takes the states, the coefficients and their per-sample step; until unpack they live here. */
    void pack (const DirectFormI& left, const DirectFormI& right, const BiquadBase& c, const BiquadBase::Step& s) noexcept
    {
        states = StereoDirectFormI (left, right);
        coefficients = StereoDirectFormI::Pair (c);
        step = StereoDirectFormI::Pair (s);
        packed = gliding = true;
    }

    /** Takes the states and coefficients that stand still. */
    void packStill (const DirectFormI& left, const DirectFormI& right, const BiquadBase& c) noexcept
    {
        states = StereoDirectFormI (left, right);
        coefficients = StereoDirectFormI::Pair (c);
        packed = true;
        gliding = false;
    }

    bool isPacked() const noexcept { return packed; }
    bool isGliding() const noexcept { return packed && gliding; }

    /** Filters count samples of both channels in place; gliding, the coefficients move by the step before each. */
    void run (float* leftSamples, float* rightSamples, int count) noexcept
    {
        if (gliding)
            states.filter<true> (coefficients, step, leftSamples, rightSamples, count);
        else
            states.filter<false> (coefficients, coefficients, leftSamples, rightSamples, count);
    }

    /** Gives the states back, and the coefficients of a glide (still ones never moved); nothing when nothing is
        packed. */
    void unpack (DirectFormI& left, DirectFormI& right, BiquadBase& glideCoefficients) noexcept
    {
        if (! packed)
            return;
        states.storeTo (left, right);
        if (gliding)
            coefficients.storeTo (glideCoefficients);
        packed = false;
    }

private:
    StereoDirectFormI states;
    StereoDirectFormI::Pair coefficients, step;
    bool packed = false, gliding = false;
};
#endif

/** Filters a run of samples of two channels in place, each with its own state. */
template <class StateType, typename Sample>
inline void filterSamples (StateType& left, StateType& right, const BiquadBase& coefficients, Sample* leftSamples,
                           Sample* rightSamples, int numSamples) noexcept
{
#if defined(__SSE2__)
    if constexpr (std::is_same_v<StateType, DirectFormI> && std::is_same_v<Sample, float>)
    {
        BiquadBase c = coefficients;
        StereoDirectFormI::run (left, right, c, nullptr, leftSamples, rightSamples, numSamples);
        return;
    }
#endif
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
