#pragma once

// A filter that moves its parameters from their old to their new values over a fixed number of samples,
// recomputing the coefficients at every sample of the move, so that a change is heard gradually.

#include "dsp/filters/Filter.h"

#include <algorithm>
#include <cmath>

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

protected:
    void doSetParams (const Params& newParams) override
    {
        if (remainingSamples < 0 || transitionSamples == 0 || ! reachedValuesAreFinite())
        {
            // Nothing to glide from (first parameters, no smoothing, or values a bad set left non-finite).
            remainingSamples = 0;
            transitionParams = newParams;
        }
        else
        {
            remainingSamples = transitionSamples;
        }

        this->design.configure (newParams);
    }

private:
    bool reachedValuesAreFinite() const noexcept
    {
        for (int i = 0; i < DesignClass::numParams; ++i)
            if (! std::isfinite (transitionParams[i]))
                return false;
        return true;
    }

    template <typename Sample>
    void processSmoothed (int numSamples, Sample* const* channels) noexcept
    {
        if (numSamples <= 0 || channels == nullptr || remainingSamples < 0)
            return;

        const int inTransition = std::min (remainingSamples, numSamples);
        if (inTransition > 0)
        {
            const double t = 1.0 / remainingSamples;
            double delta[Params::maxParameters] {};
            for (int i = 0; i < DesignClass::numParams; ++i)
                delta[i] = (this->params[i] - transitionParams[i]) * t;

            for (int k = 0; k < inTransition; ++k)
            {
                for (int i = DesignClass::numParams - 1; i >= 0; --i)
                    transitionParams[i] += delta[i];

                transitionDesign.configure (transitionParams);

                for (int channel = Channels - 1; channel >= 0; --channel)
                    if (auto* samples = channels[channel])
                        samples[k] = filterSample (this->state[channel], transitionDesign, samples[k]);
            }

            remainingSamples -= inTransition;
            if (remainingSamples == 0)
                transitionParams = this->params; // drops the rounding the additions gathered
        }

        if (inTransition < numSamples)
        {
            Sample* rest[Channels];
            for (int channel = 0; channel < Channels; ++channel)
                rest[channel] = channels[channel] != nullptr ? channels[channel] + inTransition : nullptr;
            this->processChannels (numSamples - inTransition, rest);
        }
    }

    Params transitionParams;
    DesignClass transitionDesign;
    int transitionSamples;
    int remainingSamples = -1;
};
} // namespace vexley::Dsp
