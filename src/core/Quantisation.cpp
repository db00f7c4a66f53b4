/*
 * Snaps a value to a beat length or to a scale degree. quantizeValue chooses the path: a beat step
 * takes precedence, and the pitch path runs only when none is set. The beat path finds a
 * power-of-two bracket for the magnitude, applies the step's rule and restores the sign; the pitch
 * path searches the scale's bit mask upwards from the value's degree.
 */
#include "core/Quantisation.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace vexley
{
namespace
{
double roundHalfAway (double x) noexcept { return std::round (x); }

bool fitsFloat (double x) noexcept
{
    return std::isfinite (x) && std::abs (x) <= static_cast<double> (std::numeric_limits<float>::max());
}
} // namespace

float quantizeBeat (float v, int beatIndex, float fallback) noexcept
{
    if (! std::isfinite (v))
        return fallback;

    if (beatIndex < BeatQuantizations::dotted || beatIndex > BeatQuantizations::everyFifth)
        return std::abs (v);

    double m = std::abs (static_cast<double> (v));

    if (m < 1.0 / 256.0)
        m = 0.0;

    // Nearest power of two on a log scale; zero is kept apart because log2 (0) is minus infinity.
    const double p = m == 0.0 ? 0.0 : std::exp2 (roundHalfAway (std::log2 (m)));
    // The bracket doubles once m passes 1.1p: 1.2 has p = 1 and q = 2, so dotted gives 1.5.
    const double q = m > 1.1 * p ? 2.0 * p : p;
    double r = 0.0;

    switch (beatIndex)
    {
        case BeatQuantizations::dotted:
            r = q * 0.5 * 3.0 * 0.5;
            break;

        case BeatQuantizations::straight:
            r = p;
            break;

        case BeatQuantizations::triplets:
            r = 2.0 * q / 3.0;
            break;

        case BeatQuantizations::common:
        {
            // "common" draws its bracket with the boundary included.
            const double qc = m >= 1.1 * p ? 2.0 * p : p;

            // Any m other than 0 is at least 0.55 qc, so this branch catches zero. For 1.3, qc is
            // 2 and the ratio 0.65 gives 1.33.
            if (m <= 0.52 * qc)
                r = m;
            else if (m <= 0.68 * qc)
                r = 2.0 * qc / 3.0;
            else if (m > 0.8 * qc)
                r = qc;
            else
                r = 0.75 * qc;

            if (m > 1.0 && r < 1.0)
                r = 1.0 / r;
            break;
        }

        case BeatQuantizations::allInts:
        case BeatQuantizations::wholeNumbers:
            r = roundHalfAway (m);
            break;

        case BeatQuantizations::nextEven:
            r = 2.0 * std::floor (std::trunc (m) / 2.0) + 2.0;
            break;

        case BeatQuantizations::evenOrOne:
        {
            const double n = std::trunc (m);
            // fmod keeps the sign of k: m = 0 gives k = -1 and r = 2, while 0.5 gives r = 1 and 3
            // gives r = 4.
            const double k = std::trunc (m - 1.0);
            r = n + 1.0 - std::fmod (k, 2.0);
            break;
        }

        case BeatQuantizations::wholeOrReciprocal:
            if (m > 1.0)
                r = roundHalfAway (m);
            else if (m == 0.0)
                r = 0.0; // 1/m has no whole number to snap to
            else
            {
                // The result is the whole number, not its reciprocal: 0.3 gives 1/m = 3.33, t =
                // 1/3 and r = 3.
                const auto t = static_cast<float> (1.0 / roundHalfAway (1.0 / m));
                r = static_cast<double> (1.0f / t);
            }
            break;

        case BeatQuantizations::everyFifth:
            r = 5.0 * std::floor (std::trunc (m) / 5.0) + 1.0;
            break;

        default:
            break;
    }

    const double signedResult = v < 0.0f ? -r : r;
    // Rounding up can leave float's range: straight turns 3.4e38 into 2^128, which yields
    // fallback.
    return fitsFloat (signedResult) ? static_cast<float> (signedResult) : fallback;
}

float quantizePitch (float v, int scale, int key, float fallback) noexcept
{
    if (! std::isfinite (v))
        return fallback;

    if (scale <= MusicalScales::none)
        return v;

    const auto mask = static_cast<std::uint32_t> (scale);
    const double n = std::trunc (static_cast<double> (v));

    // Semitones of trunc(v) above the key's octave below it: a floor remainder in 0..11, so no octave
    // stepping loop runs however far v lies from the key. fmod is exact, also for huge values.
    double r = std::fmod (n - static_cast<double> (key), 12.0);
    if (r < 0.0)
        r += 12.0;

    // scale is at least 2 here, so some bit from 1 to 30 is set and lowest ends up at 0 or above.
    int highest = 0;
    int lowest = -1;
    for (int bit = 0; bit < 31; ++bit)
    {
        if ((mask >> bit) & 1u)
        {
            highest = bit;
            if (lowest < 0)
                lowest = bit;
        }
    }

    const int degree = static_cast<int> (r);
    // n - r is the key's note at or below n. With major over key 60, 61.7 gives n = 61, r = 1 and
    // j = 2, so 62.
    for (int j = degree; j <= highest; ++j)
        if ((mask >> j) & 1u)
            return static_cast<float> (n - r + j);

    // The degree lies above the highest one in the mask, so the lowest of the next octave is
    // taken: majPent over key 60 moves 70 to 72.
    return static_cast<float> (n - r + 12.0 + lowest);
}

float quantizeValue (float v, int beatIndex, int scale, int key, float fallback) noexcept
{
    if (! std::isfinite (v))
        return fallback;

    if (beatIndex != BeatQuantizations::none)
        return quantizeBeat (v, beatIndex, fallback);

    return quantizePitch (v, scale, key, fallback);
}
} // namespace vexley
