/*
 * Converts native parameter values to 0..1 control values, back again and to text, and builds the
 * fixed description of each parameter. A description holds member pointers to its conversions, and
 * toControlValue, toNativeValue, toString and clamp work through them. The meaning of lower and
 * upper depends on the conversions chosen: native values for Real and Log, exponents of 2 for
 * Pow2. Both directions of a description must therefore come from the same pair.
 */
#include "dsp/filters/Params.h"

#include <cmath>
#include <iomanip>
#include <limits>
#include <locale>
#include <sstream>
#include <stdexcept>

namespace vexley::Dsp
{
namespace
{
// The base cancels out in Log_toControlValue but must match the 1.5 raised in Log_toNativeValue,
// or the two stop being inverses.
constexpr double ln1_5 = 0.4054651081081644;
constexpr double ln2 = 0.6931471805599453;

std::ostringstream makeStream()
{
    std::ostringstream stream;
    stream.imbue (std::locale::classic()); // a host's global locale must not turn the point into a comma
    return stream;
}

std::string fixed (double value, int decimals, const char* suffix)
{
    auto stream = makeStream();
    stream << std::fixed << std::setprecision (decimals) << value << suffix;
    return stream.str();
}
} // namespace

ParamInfo::ParamInfo()
{
    throw std::logic_error ("invalid usage of ParamInfo");
}

ParamInfo::ParamInfo (ParamRole id_, const char* label_, const char* name_, double lower_, double upper_,
                      double defaultValue_, ValueConversion toControl_, ValueConversion toNative_,
                      TextConversion toText_) noexcept
    : id (id_),
      label (label_),
      name (name_),
      lower (lower_),
      upper (upper_),
      defaultValue (defaultValue_),
      toControl (toControl_),
      toNative (toNative_),
      toText (toText_)
{
}

double ParamInfo::clamp (double nativeValue) const
{
    // Through the conversion each time, so the bounds carry the conversion's own rounding.
    const double lo = toNativeValue (0.0);
    // For resonance, with bounds -4 and 4, the limits become 2^-4 = 0.0625 and 2^4 = 16.
    const double hi = toNativeValue (1.0);
    // NaN fails this comparison and the next, which is how it reaches the last return.
    if (lo > nativeValue)
        return lo;
    if (nativeValue > hi)
        return hi;
    return nativeValue;
}

// Linear and not limited: with the gain's bounds of -24 and 24, -6 dB gives 18 / 48 = 0.375, while
// 30 dB gives 1.125.
double ParamInfo::Real_toControlValue (double nativeValue) const
{
    return (nativeValue - lower) / (upper - lower);
}

double ParamInfo::Real_toNativeValue (double controlValue) const
{
    return controlValue * (upper - lower) + lower;
}

// Needs a positive native value, since the position is measured between logarithms.
double ParamInfo::Log_toControlValue (double nativeValue) const
{
    const double l0 = std::log (lower) / ln1_5;
    const double l1 = std::log (upper) / ln1_5;
    return (std::log (nativeValue) / ln1_5 - l0) / (l1 - l0);
}

double ParamInfo::Log_toNativeValue (double controlValue) const
{
    const double l0 = std::log (lower) / ln1_5;
    const double l1 = std::log (upper) / ln1_5;
    return std::pow (1.5, controlValue * (l1 - l0) + l0);
}

// The logarithm to base 2 is placed linearly between the exponents: a Q of 1 has exponent 0, so
// bounds of -4 and 4 give 4 / 8 = 0.5.
double ParamInfo::Pow2_toControlValue (double nativeValue) const
{
    return (std::log (nativeValue) / ln2 - lower) / (upper - lower);
}

double ParamInfo::Pow2_toNativeValue (double controlValue) const
{
    return std::exp2 (controlValue * (upper - lower) + lower);
}

std::string ParamInfo::Hz_toString (double nativeValue) const
{
    // Truncated toward zero; values no int can hold are pinned to its range instead of overflowing the cast.
    int whole = 0;
    // Both limits are tested before the cast because converting an out-of-range double to int is
    // undefined. NaN passes neither test nor the last one, so it prints as 0 Hz; 1999.9 prints as
    // 1999 Hz.
    if (nativeValue >= static_cast<double> (std::numeric_limits<int>::max()))
        whole = std::numeric_limits<int>::max();
    else if (nativeValue <= static_cast<double> (std::numeric_limits<int>::min()))
        whole = std::numeric_limits<int>::min();
    else if (! std::isnan (nativeValue))
        whole = static_cast<int> (nativeValue);

    auto stream = makeStream();
    stream << whole << " Hz";
    return stream.str();
}

std::string ParamInfo::Real_toString (double nativeValue) const
{
    return fixed (nativeValue, 3, "");
}

std::string ParamInfo::Db_toString (double nativeValue) const
{
    const double magnitude = std::abs (nativeValue);
    // Keeps about three significant digits: 0.5 prints as 0.500 dB, -6 as -6.00 dB and 12 as 12.0
    // dB. The choice uses the value before rounding.
    const int decimals = magnitude < 1.0 ? 3 : (magnitude < 10.0 ? 2 : 1);
    return fixed (nativeValue, decimals, " dB");
}

namespace ParamInfos
{
ParamInfo sampleRate() noexcept
{
    return { idSampleRate, "Fs", "Sample Rate", 11025.0, 192000.0, 44100.0,
             &ParamInfo::Real_toControlValue, &ParamInfo::Real_toNativeValue, &ParamInfo::Hz_toString };
}

ParamInfo cutoffFrequency() noexcept
{
    return { idFrequency, "Fc", "Cutoff Frequency", 10.0, 22040.0, 2000.0,
             &ParamInfo::Log_toControlValue, &ParamInfo::Log_toNativeValue, &ParamInfo::Hz_toString };
}

// Only the display name differs from the cutoff. The shared idFrequency lets copyParamsFrom carry
// a frequency between cutoff and centre designs.
ParamInfo centerFrequency() noexcept
{
    auto info = cutoffFrequency();
    info.name = "Center Frequency";
    return info;
}

ParamInfo resonance() noexcept
{
    return { idQ, "Q", "Resonance", -4.0, 4.0, 1.0,
             &ParamInfo::Pow2_toControlValue, &ParamInfo::Pow2_toNativeValue, &ParamInfo::Real_toString };
}

// Same bounds and mapping as resonance but a role of its own, so a Q is not copied into a
// bandwidth.
ParamInfo bandwidth() noexcept
{
    return { idBandwidth, "BW", "Bandwidth (Octaves)", -4.0, 4.0, 1.0,
             &ParamInfo::Pow2_toControlValue, &ParamInfo::Pow2_toNativeValue, &ParamInfo::Real_toString };
}

ParamInfo gain() noexcept
{
    return { idGain, "Gain", "Gain", -24.0, 24.0, -6.0,
             &ParamInfo::Real_toControlValue, &ParamInfo::Real_toNativeValue, &ParamInfo::Db_toString };
}

ParamInfo slope() noexcept
{
    return { idSlope, "Slope", "Slope", -2.0, 2.0, 1.0,
             &ParamInfo::Pow2_toControlValue, &ParamInfo::Pow2_toNativeValue, &ParamInfo::Real_toString };
}
} // namespace ParamInfos
} // namespace vexley::Dsp
