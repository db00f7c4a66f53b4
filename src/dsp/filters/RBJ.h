#pragma once

// The nine biquad designs of the RBJ Audio-EQ Cookbook. Each computes its coefficients from the first slots of
// a parameter set: 0 the sample rate, 1 the frequency, then Q, bandwidth, gain or slope as its table says.
// Every design limits the frequency it uses to 0.49 x the sample rate: above Nyquist (a 20 kHz cutoff at a
// 32 kHz rate) the cookbook formulas give an unstable section.
// Threads: configure runs on whichever thread owns the filter (the audio thread for the auto filter).

#include "dsp/filters/Biquad.h"
#include "dsp/filters/Params.h"

namespace vexley::Dsp::RBJ::Design
{
/** Cookbook LPF; parameters: Fs, cutoff, Q.
    Threads: configured on the thread that runs its filter. */
struct LowPass : BiquadBase
{
    static constexpr const char* name = "RBJ Low Pass";
    static constexpr FilterKind kind = kindLowPass;
    static constexpr int numParams = 3;
    static ParamInfo getParamInfo (int index);
    void configure (const Params& params) noexcept;
};

/** Cookbook HPF; parameters: Fs, cutoff, Q.
    Threads: configured on the thread that runs its filter. */
struct HighPass : BiquadBase
{
    static constexpr const char* name = "RBJ High Pass";
    static constexpr FilterKind kind = kindHighPass;
    static constexpr int numParams = 3;
    static ParamInfo getParamInfo (int index);
    void configure (const Params& params) noexcept;
};

/** Cookbook BPF with constant skirt gain (peak gain = the bandwidth value, which acts as a Q); Fs, centre, BW.
    Threads: configured on the thread that runs its filter. */
struct BandPass1 : BiquadBase
{
    static constexpr const char* name = "RBJ Band Pass 1";
    static constexpr FilterKind kind = kindBandPass;
    static constexpr int numParams = 3;
    static ParamInfo getParamInfo (int index);
    void configure (const Params& params) noexcept;
};

/** Cookbook BPF with 0 dB peak gain (the bandwidth value acts as a Q); Fs, centre, BW.
    Threads: configured on the thread that runs its filter. */
struct BandPass2 : BiquadBase
{
    static constexpr const char* name = "RBJ Band Pass 2";
    static constexpr FilterKind kind = kindBandPass;
    static constexpr int numParams = 3;
    static ParamInfo getParamInfo (int index);
    void configure (const Params& params) noexcept;
};

/** Cookbook notch (the bandwidth value acts as a Q); Fs, centre, BW.
    Threads: configured on the thread that runs its filter. */
struct BandStop : BiquadBase
{
    static constexpr const char* name = "RBJ Band Stop";
    static constexpr FilterKind kind = kindBandStop;
    static constexpr int numParams = 3;
    static ParamInfo getParamInfo (int index);
    void configure (const Params& params) noexcept;
};

/** Cookbook low shelf, shelf-slope form; Fs, cutoff, gain (dB), slope.
    Threads: configured on the thread that runs its filter. */
struct LowShelf : BiquadBase
{
    static constexpr const char* name = "RBJ Low Shelf";
    static constexpr FilterKind kind = kindLowShelf;
    static constexpr int numParams = 4;
    static ParamInfo getParamInfo (int index);
    void configure (const Params& params) noexcept;
};

/** Cookbook high shelf, shelf-slope form; Fs, cutoff, gain (dB), slope.
    Threads: configured on the thread that runs its filter. */
struct HighShelf : BiquadBase
{
    static constexpr const char* name = "RBJ High Shelf";
    static constexpr FilterKind kind = kindHighShelf;
    static constexpr int numParams = 4;
    static ParamInfo getParamInfo (int index);
    void configure (const Params& params) noexcept;
};

/** Cookbook peaking EQ, bandwidth in octaves; Fs, centre, gain (dB), bandwidth.
    Threads: configured on the thread that runs its filter. */
struct BandShelf : BiquadBase
{
    static constexpr const char* name = "RBJ Band Shelf";
    static constexpr FilterKind kind = kindBandShelf;
    static constexpr int numParams = 4;
    static ParamInfo getParamInfo (int index);
    void configure (const Params& params) noexcept;
};

/** Cookbook APF; parameters: Fs, cutoff, Q.
    Threads: configured on the thread that runs its filter. */
struct AllPass : BiquadBase
{
    static constexpr const char* name = "RBJ All Pass";
    static constexpr FilterKind kind = kindAllPass;
    static constexpr int numParams = 3;
    static ParamInfo getParamInfo (int index);
    void configure (const Params& params) noexcept;
};
} // namespace vexley::Dsp::RBJ::Design
