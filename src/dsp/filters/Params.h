#pragma once

// Parameter sets and parameter descriptions of the filter designs. Plain values: no framework class, no
// allocation outside the text forms.

#include <cstdint>
#include <string>

namespace vexley::Dsp
{
/** What a parameter is, independent of its index in a set: values travel between designs by role. */
enum ParamRole : int32_t
{
    idSampleRate = 0,
    idFrequency = 1,
    idQ = 2,
    idBandwidth = 3,
    idGain = 5,
    idSlope = 6
};

/** The family of a design, as Filter::getKind reports it. */
enum FilterKind : int32_t
{
    kindLowPass = 0,
    kindHighPass = 1,
    kindBandPass = 2,
    kindBandStop = 3,
    kindLowShelf = 4,
    kindHighShelf = 5,
    kindBandShelf = 6,
    kindAllPass = 7
};

/** Eight native parameter values indexed by parameter index, always copied whole. Slot 0 is the sample rate in
    Hz and slot 1 the cutoff or centre frequency in Hz in every design.
    Threads: a plain value; whoever holds it may use it on any thread. */
struct Params
{
    static constexpr int maxParameters = 8;

    double& operator[] (int index) noexcept { return value[index]; }
    double operator[] (int index) const noexcept { return value[index]; }

    double value[maxParameters] {};
};

/** Describes one parameter of a design: identity, labels, bounds, default, the mapping between its native value
    and a 0..1 control value, and its text form.
    Threads: a plain value; its const operations run on any thread. */
class ParamInfo
{
public:
    using ValueConversion = double (ParamInfo::*) (double) const;
    using TextConversion = std::string (ParamInfo::*) (double) const;

    /** Stands for "no parameter at this index": always throws std::logic_error ("invalid usage of ParamInfo"). */
    ParamInfo();

    ParamInfo (ParamRole id, const char* label, const char* name, double lower, double upper, double defaultValue,
               ValueConversion toControl, ValueConversion toNative, TextConversion toText) noexcept;

    double toControlValue (double nativeValue) const { return (this->*toControl) (nativeValue); }
    double toNativeValue (double controlValue) const { return (this->*toNative) (controlValue); }
    std::string toString (double nativeValue) const { return (this->*toText) (nativeValue); }

    /** Limits a native value to the parameter's native range; NaN passes unchanged. */
    double clamp (double nativeValue) const;

    // Real: the bounds are native values.
    double Real_toControlValue (double nativeValue) const;
    double Real_toNativeValue (double controlValue) const;
    // Log: the bounds are positive native values; the mapping is geometric.
    double Log_toControlValue (double nativeValue) const;
    double Log_toNativeValue (double controlValue) const;
    // Pow2: the bounds are base-2 exponents of the native value.
    double Pow2_toControlValue (double nativeValue) const;
    double Pow2_toNativeValue (double controlValue) const;

    std::string Hz_toString (double nativeValue) const;
    std::string Real_toString (double nativeValue) const;
    std::string Db_toString (double nativeValue) const;

    ParamRole id;
    const char* label;
    const char* name;
    double lower;
    double upper;
    double defaultValue;
    ValueConversion toControl;
    ValueConversion toNative;
    TextConversion toText;
};

/** The fixed parameter descriptions that every design's table is made of. */
namespace ParamInfos
{
ParamInfo sampleRate() noexcept;
ParamInfo cutoffFrequency() noexcept;
ParamInfo centerFrequency() noexcept;
ParamInfo resonance() noexcept;
ParamInfo bandwidth() noexcept;
ParamInfo gain() noexcept;
ParamInfo slope() noexcept;
} // namespace ParamInfos
} // namespace vexley::Dsp
