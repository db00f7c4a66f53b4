/*
 * Maps positions from 0 to 1 to frequencies in Hz and back, once on a logarithmic curve and once
 * on the mel scale, and snaps a button's value to 0 or 1.
 */
#include "foundation/Shared.h"

#include <cmath>

namespace vexley
{
namespace
{
constexpr float melOf20Hz = 31.748415f;
constexpr float melSpan = 3785.165f; // mel(20000 Hz) - mel(20 Hz)
} // namespace

float buttonSnap (float, float, float value)
{
    return value >= 0.5f ? 1.0f : 0.0f; // NaN compares false and gives 0
}

float convertSpectrumFullRange (float, float, float proportion)
{
    const float q = juce::jlimit (0.0f, 1.0f, proportion);
    const float t = std::pow (10.0f, 3.0f * q + 1.0f);
    // At q = 0, t is 10, r is 0.001 and the result 39.98 Hz; at q = 1, t is 10000 and the result
    // 20000 Hz.
    const float r = juce::jlimit (0.0f, 1.0f, 2.0f * t / 20000.0f);
    return 19980.0f * r + 20.0f;
}

float convertSpectrumNormalized (float, float, float hz)
{
    const double p = juce::jlimit (0.0, 1.0, ((double) hz - 20.0) / 19980.0);
    const double s = (std::log10 (p * 20000.0 * 0.5) - 1.0) / 3.0; // p == 0 gives -inf, clamped to 0
    return (float) juce::jlimit (0.0, 1.0, s);
}

float convertSpectrumFullRange_Mel (float, float, float proportion)
{
    // Not clamped, unlike the pair above: 0 gives 20 Hz and 1 gives 20000 Hz.
    return 700.0f * (std::pow (10.0f, (melSpan * proportion + melOf20Hz) / 2595.0f) - 1.0f);
}

float convertSpectrumNormalized_Mel (float, float, float hz)
{
    return (2595.0f * std::log10 (1.0f + hz / 700.0f) - melOf20Hz) / melSpan;
}
} // namespace vexley
