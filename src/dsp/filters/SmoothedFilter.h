#pragma once

// A filter that moves its parameters from their old to their new values over a fixed number of samples,
// recomputing the coefficients at every sample of the move, so that a change is heard gradually. A design that
// offers a Sweep (the RBJ designs) steps its coefficients along the move instead of computing them in full.

#include "dsp/filters/Filter.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

namespace vexley::Dsp
{
/** Smoothed filter. A change moves every parameter linearly, in native units, over transitionSamples samples;
    a change during a transition starts over from the values reached. The first parameters apply at once, and
    until they arrive process leaves the samples unfiltered. Threads: as Filter (the auto filter applies and
    processes on the audio thread). */
template <class DesignClass, int Channels, class StateType>
class SmoothedFilterDesign : public FilterDesign<DesignClass, Channels, StateType>
{
public:
    explicit SmoothedFilterDesign (int transitionLength)
        : transitionParams (this->params),
          transitionDesign (this->design),
          transitionSamples (std::max (0, transitionLength))
    {
    }

    void process (int numSamples, float* const* channels) override { processSmoothed (numSamples, channels); }
    void process (int numSamples, double* const* channels) override { processSmoothed (numSamples, channels); }

    /** The values the running transition has reached; equal to currentParams() when none runs. */
    const Params& getTransitionParams() const noexcept { return transitionParams; }
    /** Samples left in the running transition; 0 when none runs, -1 before the first parameters. */
    int getRemainingSamples() const noexcept { return remainingSamples; }
    int getTransitionSamples() const noexcept { return transitionSamples; }

    void setCoefficientGlide (int runSamples) noexcept override
    {
        unpackGlide();
        glideRunSamples = std::max (0, runSamples);
    }

    void reset() override
    {
        unpackGlide();
        FilterDesign<DesignClass, Channels, StateType>::reset();
    }

    void settle() noexcept override
    {
        unpackGlide();
        if (remainingSamples <= 0)
            return;
        remainingSamples = 0;
        transitionParams = this->params;
        this->design.configure (this->params);
        transitionDesign = this->design;
        targetDesignDeferred = false;
        glideRunLeft = 0;
    }

    std::complex<double> response (double normalisedFrequency) const override
    {
        if (! targetDesignDeferred)
            return this->design.response (normalisedFrequency);
        DesignClass target;
        target.configure (this->params);
        return target.response (normalisedFrequency);
    }

    std::vector<BiquadRoots> getPoleZeros() const override
    {
        if (! targetDesignDeferred)
            return { this->design.getPoleZeros() };
        DesignClass target;
        target.configure (this->params);
        return { target.getPoleZeros() };
    }

protected:
    void doSetParams (const Params& newParams) override
    {
        unpackGlide();

        // A new sample rate is no change of sound to glide over: the values in Hz mean something else at once, and
        // a filter built before its processor knew the rate would otherwise sound different for a while.
        if (remainingSamples < 0 || transitionSamples == 0 || ! reachedValuesAreFinite()
            || newParams[0] != transitionParams[0])
        {
            // Nothing to glide from (first parameters, no smoothing, a new rate, or values a bad set left
            // non-finite).
            remainingSamples = 0;
            transitionParams = newParams;
            this->design.configure (newParams);
            transitionDesign = this->design;
            targetDesignDeferred = false;
            glideRunLeft = 0;
            return;
        }

        // The same values again, with no transition under way: nothing moves.
        if (remainingSamples == 0 && sameValues (newParams, transitionParams))
            return;

        remainingSamples = transitionSamples;

        if (glideRunSamples > 0)
        {
            // A run cut short: the next one starts from the values this one has reached.
            if (targetDesignDeferred && glideRunLeft > 0)
                for (int i = 0; i < DesignClass::numParams; ++i)
                    transitionParams[i] += glideDelta[i] * (glideRunLength - glideRunLeft);

            // The target's coefficients come with the transition's last run; a run under way starts over.
            for (int i = 0; i < DesignClass::numParams; ++i)
                glideDelta[i] = (newParams[i] - transitionParams[i]) / transitionSamples;
            glideRunLeft = 0;
            targetDesignDeferred = true;
            return;
        }

        this->design.configure (newParams);
    }

private:
    static bool sameValues (const Params& a, const Params& b) noexcept
    {
        for (int i = 0; i < DesignClass::numParams; ++i)
            if (a[i] != b[i])
                return false;
        return true;
    }

    bool reachedValuesAreFinite() const noexcept
    {
        for (int i = 0; i < DesignClass::numParams; ++i)
            if (! std::isfinite (transitionParams[i]))
                return false;
        return true;
    }

    // Transitions run in pieces of at most this many samples, each starting from a direct evaluation, so that a
    // design stepping its coefficients gathers the rounding of one piece at most.
    static constexpr int samplesPerRun = 128;

    template <typename Sample>
    void processSmoothed (int numSamples, Sample* const* channels) noexcept
    {
#if defined(__SSE2__)
        // The usual calls in small host blocks: inside a packed run that goes on past this block, or on packed
        // coefficients that stand still.
        if constexpr (Channels == 2 && std::is_same_v<StateType, DirectFormI> && std::is_same_v<Sample, float>)
        {
            if (packedGlide.isPacked() && numSamples > 0 && channels != nullptr && channels[0] != nullptr
                && channels[1] != nullptr)
            {
                if (packedGlide.isGliding() && numSamples < glideRunLeft)
                {
                    packedGlide.run (channels[0], channels[1], numSamples);
                    glideRunLeft -= numSamples;
                    remainingSamples -= numSamples;
                    return;
                }
                if (! packedGlide.isGliding() && ! targetDesignDeferred && remainingSamples == 0)
                {
                    packedGlide.run (channels[0], channels[1], numSamples);
                    return;
                }
            }
        }
#endif
        if (numSamples <= 0 || channels == nullptr || remainingSamples < 0)
            return;

        if (targetDesignDeferred)
        {
            processGliding (numSamples, channels);
            return;
        }

        const int inTransition = std::min (remainingSamples, numSamples);
        if (inTransition > 0)
        {
            unpackGlide();
            const double t = 1.0 / remainingSamples;
            Params delta; // slots past the design's count stay 0: they do not move
            for (int i = 0; i < DesignClass::numParams; ++i)
                delta[i] = (this->params[i] - transitionParams[i]) * t;

            for (int done = 0; done < inTransition; done += samplesPerRun)
                runTransition (channels, done, std::min (samplesPerRun, inTransition - done), delta);

            remainingSamples -= inTransition;
            if (remainingSamples == 0)
                transitionParams = this->params; // drops the rounding the additions gathered
        }

        if (inTransition < numSamples)
        {
            Sample* rest[Channels];
            for (int channel = 0; channel < Channels; ++channel)
                rest[channel] = channels[channel] != nullptr ? channels[channel] + inTransition : nullptr;
            if (! runPackedStill (rest, numSamples - inTransition))
                this->processChannels (numSamples - inTransition, rest);
        }
    }

    /** A transition whose coefficients are computed once per run of glideRunSamples (runs counted from the
        transition's start, so that any cut of the blocks gives the same) and move in a straight line within
        a run. */
    template <typename Sample>
    void processGliding (int numSamples, Sample* const* channels) noexcept
    {
        int done = 0;
        while (done < numSamples && remainingSamples > 0)
        {
            if (glideRunLeft == 0)
                beginGlideRun();

            const int count = std::min (glideRunLeft, numSamples - done);
            if (! runPackedGlide (channels, done, count))
                filterRun (channels, done, count, CoefficientGlide { glideStep });
            glideRunLeft -= count;
            remainingSamples -= count;
            done += count;

            if (glideRunLeft == 0)
            {
                // The run lands on its directly computed end, which drops the additions' rounding.
                unpackGlide();
                transitionDesign = glideRunEnd;
                transitionParams = glideRunEndParams;
                if (remainingSamples == 0)
                {
                    this->design = glideRunEnd;
                    targetDesignDeferred = false;
                }
            }
        }

        if (done < numSamples)
        {
            Sample* rest[Channels];
            for (int channel = 0; channel < Channels; ++channel)
                rest[channel] = channels[channel] != nullptr ? channels[channel] + done : nullptr;
            this->processChannels (numSamples - done, rest);
        }
    }

    /** A glide run over two float channels in the packed form, packed at its first segment and kept packed
        until the run ends or something else needs the states or the coefficients (unpackGlide): a run that
        small host blocks cut into many segments is set up once. False for any other case, which unpacks. */
    template <typename Sample>
    bool runPackedGlide (Sample* const* channels, int offset, int count) noexcept
    {
#if defined(__SSE2__)
        if constexpr (Channels == 2 && std::is_same_v<StateType, DirectFormI> && std::is_same_v<Sample, float>)
        {
            if (channels[0] != nullptr && channels[1] != nullptr)
            {
                if (packedGlide.isPacked() && ! packedGlide.isGliding())
                    unpackGlide();
                if (! packedGlide.isPacked())
                    packedGlide.pack (this->state[0], this->state[1], transitionDesign, glideStep);
                packedGlide.run (channels[0] + offset, channels[1] + offset, count);
                return true;
            }
        }
#endif
        unpackGlide();
        return false;
    }

    /** As runPackedGlide, for coefficients that stand still (no transition under way): the states stay packed
        from one block to the next. */
    template <typename Sample>
    bool runPackedStill (Sample* const* channels, int count) noexcept
    {
#if defined(__SSE2__)
        if constexpr (Channels == 2 && std::is_same_v<StateType, DirectFormI> && std::is_same_v<Sample, float>)
        {
            if (channels[0] != nullptr && channels[1] != nullptr)
            {
                if (packedGlide.isGliding())
                    unpackGlide();
                if (! packedGlide.isPacked())
                    packedGlide.packStill (this->state[0], this->state[1], this->design);
                packedGlide.run (channels[0], channels[1], count);
                return true;
            }
        }
#endif
        unpackGlide();
        return false;
    }

    /** The states and the glide's coefficients back where the rest of the filter reads them. */
    void unpackGlide() noexcept
    {
#if defined(__SSE2__)
        if constexpr (Channels == 2 && std::is_same_v<StateType, DirectFormI>)
            packedGlide.unpack (this->state[0], this->state[1], transitionDesign);
#endif
    }

    void beginGlideRun() noexcept
    {
        const int count = std::min (glideRunSamples, remainingSamples);
        if (count == remainingSamples)
        {
            glideRunEndParams = this->params;
        }
        else
        {
            glideRunEndParams = transitionParams;
            for (int i = 0; i < DesignClass::numParams; ++i)
                glideRunEndParams[i] += glideDelta[i] * count;
        }

        glideRunEnd.configure (glideRunEndParams);
        glideStep = transitionDesign.stepToward (glideRunEnd, count);
        glideRunLeft = count;
        glideRunLength = count;
    }

    struct CoefficientGlide
    {
        void configureNext (DesignClass& design) noexcept { design.advance (step); }

        BiquadBase::Step step;
    };

    template <class D, class = void>
    struct HasSweep : std::false_type
    {
    };
    template <class D>
    struct HasSweep<D, std::void_t<typename D::Sweep>> : std::true_type
    {
    };

    /** count transition samples from offset on: each moves every parameter by delta and is filtered with the
        coefficients of the values reached, stepped where the design can, computed in full where it cannot. */
    template <typename Sample>
    void runTransition (Sample* const* channels, int offset, int count, const Params& delta) noexcept
    {
        if constexpr (HasSweep<DesignClass>::value)
        {
            typename DesignClass::Sweep sweep;
            if (sweep.begin (transitionParams, delta, count))
            {
                filterRun (channels, offset, count, sweep).storeReached (transitionParams);
                return;
            }
        }

        transitionParams = filterRun (channels, offset, count, FullDesign { transitionParams, delta }).reached;
    }

    /** The coefficients of each sample computed in full from the parameters reached. */
    struct FullDesign
    {
        void configureNext (DesignClass& design) noexcept
        {
            for (int i = DesignClass::numParams - 1; i >= 0; --i)
                reached[i] += delta[i];
            design.configure (reached);
        }

        Params reached, delta;
    };

    /** Filters count samples from offset on, each with the coefficients that source.configureNext gives it,
        channels sample-interleaved from the last to the first; returns the source as the run left it. The
        source and the states are locals here so that they stay in registers. */
    template <typename Sample, class CoefficientSource>
    CoefficientSource filterRun (Sample* const* channels, int offset, int count, CoefficientSource source) noexcept
    {
        DesignClass c = transitionDesign;
        StateType states[Channels];
        Sample* samples[Channels];
        for (int channel = 0; channel < Channels; ++channel)
        {
            states[channel] = this->state[channel];
            samples[channel] = channels[channel] != nullptr ? channels[channel] + offset : nullptr;
        }

        bool stereo = false;
        if constexpr (Channels == 2)
            stereo = samples[0] != nullptr && samples[1] != nullptr;

        if (stereo)
        {
            if constexpr (Channels == 2)
            {
                StateType left = states[0], right = states[1];
                Sample* const leftSamples = samples[0];
                Sample* const rightSamples = samples[1];
                for (int k = 0; k < count; ++k)
                {
                    source.configureNext (c);
                    rightSamples[k] = filterSample (right, c, rightSamples[k]);
                    leftSamples[k] = filterSample (left, c, leftSamples[k]);
                }
                states[0] = left;
                states[1] = right;
            }
        }
        else
        {
            for (int k = 0; k < count; ++k)
            {
                source.configureNext (c);
                for (int channel = Channels - 1; channel >= 0; --channel)
                    if (samples[channel] != nullptr)
                        samples[channel][k] = filterSample (states[channel], c, samples[channel][k]);
            }
        }

        for (int channel = 0; channel < Channels; ++channel)
            this->state[channel] = states[channel];
        transitionDesign = c;
        return source;
    }

    Params transitionParams;
    DesignClass transitionDesign;
    int transitionSamples;
    int remainingSamples = -1;

    // Coefficient glide (glideRunSamples > 0).
    int glideRunSamples = 0;
    int glideRunLeft = 0; // samples left in the run under way
    int glideRunLength = 0;
    bool targetDesignDeferred = false; // `design` is computed when the transition ends
    Params glideDelta, glideRunEndParams;
    DesignClass glideRunEnd;
    BiquadBase::Step glideStep;
#if defined(__SSE2__)
    StereoGlide packedGlide; // two float channels of direct form I: the run under way or the still states, packed
#endif
};
} // namespace vexley::Dsp
