#pragma once

#include <juce_core/juce_core.h>

#include <cmath>
#include <limits>

namespace vexley
{
/** Equal within float resolution, relative to the larger magnitude. Unlike juce::approximatelyEqual in
    JUCE 7.0.5 it also holds for negative values; non-finite values are equal only when identical. */
inline bool nearlyEqual (float a, float b) noexcept
{
    if (a == b)
        return true;
    if (! std::isfinite (a) || ! std::isfinite (b))
        return false;
    const float difference = std::abs (a - b);
    return difference <= std::numeric_limits<float>::min()
           || difference <= juce::jmax (std::abs (a), std::abs (b)) * std::numeric_limits<float>::epsilon();
}
} // namespace vexley
