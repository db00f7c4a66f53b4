#pragma once

// Helpers shared by the filter tests: making any of the nine designs in any of its forms, and the reference
// coefficients from JUCE's IIR factories (or the cookbook's closed form where JUCE has no counterpart).

#include "dsp/filters/RBJ.h"
#include "dsp/filters/SmoothedFilter.h"

#include <juce_dsp/juce_dsp.h>

#include <cmath>
#include <complex>
#include <memory>

namespace vexley::test
{
enum class FilterForm
{
    monoDirectFormI,
    monoDirectFormII,
    stereoDirectFormI,
    smoothedStereo,
    smoothedMono
};

template <class Design>
std::unique_ptr<Dsp::Filter> makeFilterOf (FilterForm form, int transitionLength)
{
    switch (form)
    {
        case FilterForm::monoDirectFormI: return std::make_unique<Dsp::FilterDesign<Design, 1, Dsp::DirectFormI>>();
        case FilterForm::monoDirectFormII: return std::make_unique<Dsp::FilterDesign<Design, 1, Dsp::DirectFormII>>();
        case FilterForm::stereoDirectFormI: return std::make_unique<Dsp::FilterDesign<Design, 2, Dsp::DirectFormI>>();
        case FilterForm::smoothedStereo:
            return std::make_unique<Dsp::SmoothedFilterDesign<Design, 2, Dsp::DirectFormI>> (transitionLength);
        case FilterForm::smoothedMono:
            return std::make_unique<Dsp::SmoothedFilterDesign<Design, 1, Dsp::DirectFormI>> (transitionLength);
    }
    return nullptr;
}

/** Designs by the auto filter's numbering: 1 low pass ... 9 all pass. */
inline std::unique_ptr<Dsp::Filter> makeFilter (int design, FilterForm form, int transitionLength = 1024)
{
    namespace D = Dsp::RBJ::Design;
    switch (design)
    {
        case 1: return makeFilterOf<D::LowPass> (form, transitionLength);
        case 2: return makeFilterOf<D::HighPass> (form, transitionLength);
        case 3: return makeFilterOf<D::BandPass1> (form, transitionLength);
        case 4: return makeFilterOf<D::BandPass2> (form, transitionLength);
        case 5: return makeFilterOf<D::BandStop> (form, transitionLength);
        case 6: return makeFilterOf<D::LowShelf> (form, transitionLength);
        case 7: return makeFilterOf<D::HighShelf> (form, transitionLength);
        case 8: return makeFilterOf<D::BandShelf> (form, transitionLength);
        case 9: return makeFilterOf<D::AllPass> (form, transitionLength);
        default: return nullptr;
    }
}

inline Dsp::Params makeParams (double sampleRate, double frequency, double third, double fourth = 0.0)
{
    Dsp::Params p;
    p[0] = sampleRate;
    p[1] = frequency;
    p[2] = third;
    p[3] = fourth;
    return p;
}

/** The reference section for a design's parameters: JUCE's factories, mapping Q, bandwidth, gain and slope to
    their arguments by the cookbook's relations; the cookbook's closed form for the constant-skirt band pass. */
inline juce::dsp::IIR::Coefficients<double>::Ptr referenceCoefficients (int design, const Dsp::Params& p)
{
    using C = juce::dsp::IIR::Coefficients<double>;
    const double fs = p[0], f = p[1];
    const double w0 = 2.0 * juce::MathConstants<double>::pi * f / fs;

    switch (design)
    {
        case 1: return C::makeLowPass (fs, f, p[2]);
        case 2: return C::makeHighPass (fs, f, p[2]);
        case 3:
        {
            const double q = p[2];
            const double alpha = std::sin (w0) / (2.0 * q);
            return new C (q * alpha, 0.0, -q * alpha, 1.0 + alpha, -2.0 * std::cos (w0), 1.0 - alpha);
        }
        case 4: return C::makeBandPass (fs, f, p[2]);
        case 5: return C::makeNotch (fs, f, p[2]);
        case 6:
        case 7:
        {
            // Shelf slope S to Q: 1/Q = sqrt ((A + 1/A) (1/S - 1) + 2), with A = 10^(gain/40).
            const double a = std::pow (10.0, p[2] / 40.0);
            const double q = 1.0 / std::sqrt ((a + 1.0 / a) * (1.0 / p[3] - 1.0) + 2.0);
            const double gainFactor = std::pow (10.0, p[2] / 20.0);
            return design == 6 ? C::makeLowShelf (fs, f, q, gainFactor) : C::makeHighShelf (fs, f, q, gainFactor);
        }
        case 8:
        {
            // Bandwidth in octaves to Q: 1/Q = 2 sinh (ln2/2 * BW * w0 / sin w0).
            const double q = 1.0 / (2.0 * std::sinh (std::log (2.0) / 2.0 * p[3] * w0 / std::sin (w0)));
            return C::makePeakFilter (fs, f, q, std::pow (10.0, p[2] / 20.0));
        }
        case 9: return C::makeAllPass (fs, f, p[2]);
        default: return nullptr;
    }
}

/** The reference's complex response at a frequency in Hz. */
inline std::complex<double> referenceResponse (const juce::dsp::IIR::Coefficients<double>& c, double hz, double fs)
{
    return std::polar (c.getMagnitudeForFrequency (hz, fs), c.getPhaseForFrequency (hz, fs));
}
} // namespace vexley::test
