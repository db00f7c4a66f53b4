#pragma once

// The abstract filter and the templates that turn a biquad design into a filter with channel states.

#include "dsp/filters/Biquad.h"
#include "dsp/filters/Params.h"

#include <complex>
#include <string>
#include <vector>

namespace vexley::Dsp
{
/** A filter whose design is described by named parameters. Owned through a Filter pointer and replaced whole.
    Threads: one thread at a time, the caller serialises; process, reset and the apply operations allocate
    nothing and take no lock, so they may run on the audio thread. Copyable: a copy is an independent filter. */
class Filter
{
public:
    virtual ~Filter() = default;

    virtual FilterKind getKind() const = 0;
    virtual std::string getName() const = 0;
    virtual int getNumParams() const = 0;
    /** Throws std::logic_error ("invalid usage of ParamInfo") for an index outside 0..getNumParams() - 1. */
    virtual ParamInfo getParamInfo (int index) const = 0;
    virtual std::vector<BiquadRoots> getPoleZeros() const = 0;
    /** The response of the target coefficients at a frequency in cycles per sample. */
    virtual std::complex<double> response (double normalisedFrequency) const = 0;
    virtual int getNumChannels() const = 0;
    /** Clears every channel's history; parameters and coefficients stay. */
    virtual void reset() = 0;
    /** Filters numSamples of each of getNumChannels() buffers in place; channels holds one pointer per channel. */
    virtual void process (int numSamples, float* const* channels) = 0;
    virtual void process (int numSamples, double* const* channels) = 0;

    const Params& currentParams() const noexcept { return params; }

    /** For a filter that smooths its changes: from now on a transition computes the coefficients in full once
        every runSamples samples of it (counted from its start) and moves them in a straight line between
        those, instead of at every sample; 0 (the default) computes them at every sample. Any other filter
        ignores it. */
    virtual void setCoefficientGlide (int runSamples) noexcept { (void) runSamples; }

    /** For a filter that smooths its changes: ends a transition under way at once, on the values last
        applied. Any other filter is always settled. */
    virtual void settle() noexcept {}

    void applyParams (const Params& newParams);
    /** Writes one slot, unchecked, and applies the whole set. */
    void applyParam (int index, double value);
    /** Writes the slot whose parameter has this role, if the design has one, and applies the set. */
    void applyParamById (int id, double value);
    /** Takes this design's defaults, then every parameter of the other filter (may be null) whose role matches,
        clamped into this design's range; then applies the set. */
    void copyParamsFrom (const Filter* other);

protected:
    Filter() = default;
    Filter (const Filter&) = default;
    Filter& operator= (const Filter&) = default;

    /** Computes the coefficients from a set (and starts a transition, where the filter smooths). */
    virtual void doSetParams (const Params& newParams) = 0;

    /** The defaults of a design's parameters; slots past its count are 0. */
    static Params defaultParams (int numParams, ParamInfo (*infoOf) (int));

    Params params;
};

/** Turns a design into a Filter; `design` holds the target coefficients, those of the parameters last applied.
    A new one holds the design's defaults. Threads: as Filter. */
template <class DesignClass>
class FilterDesignBase : public Filter
{
public:
    FilterDesignBase()
    {
        params = defaultParams (DesignClass::numParams, &DesignClass::getParamInfo);
        design.configure (params);
    }

    FilterKind getKind() const override { return DesignClass::kind; }
    std::string getName() const override { return DesignClass::name; }
    int getNumParams() const override { return DesignClass::numParams; }
    ParamInfo getParamInfo (int index) const override { return DesignClass::getParamInfo (index); }
    std::vector<BiquadRoots> getPoleZeros() const override { return { design.getPoleZeros() }; }
    std::complex<double> response (double normalisedFrequency) const override
    {
        return design.response (normalisedFrequency);
    }

    const DesignClass& getDesign() const noexcept { return design; }

protected:
    void doSetParams (const Params& newParams) override { design.configure (newParams); }

    DesignClass design;
};

/** A design with one channel state per channel (Channels 1 or 2; StateType DirectFormI or DirectFormII).
    Threads: as Filter. */
template <class DesignClass, int Channels, class StateType>
class FilterDesign : public FilterDesignBase<DesignClass>
{
    static_assert (Channels == 1 || Channels == 2, "a filter has one or two channels");

public:
    int getNumChannels() const override { return Channels; }

    void reset() override
    {
        for (auto& s : state)
            s.reset();
    }

    void process (int numSamples, float* const* channels) override { processChannels (numSamples, channels); }
    void process (int numSamples, double* const* channels) override { processChannels (numSamples, channels); }

protected:
    template <typename Sample>
    void processChannels (int numSamples, Sample* const* channels) noexcept
    {
        if (numSamples <= 0 || channels == nullptr)
            return;

        if constexpr (Channels == 2)
        {
            if (channels[0] != nullptr && channels[1] != nullptr)
            {
                // Two independent recursions side by side run in about the time of one.
                filterSamples (state[0], state[1], this->design, channels[0], channels[1], numSamples);
                return;
            }
        }

        for (int channel = 0; channel < Channels; ++channel)
            if (channels[channel] != nullptr)
                filterSamples (state[channel], this->design, channels[channel], numSamples);
    }

    StateType state[Channels];
};
} // namespace vexley::Dsp
