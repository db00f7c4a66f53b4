#include "core/minBlepGenerator.h"

#include <cmath>
#include <mutex>
#include <vector>

namespace vexley
{
juce::Array<float> minBlepArray;
juce::Array<float> minBlepDerivArray;

namespace
{
constexpr float pi = 3.1415927f;
constexpr float twoPi = 6.2831855f;

std::once_flag blepTablesBuilt;

struct Spectrum
{
    std::vector<double> re, im;
    explicit Spectrum (size_t n) : re (n, 0.0), im (n, 0.0) {}
};

// A direct N-point discrete Fourier transform; the inverse carries the factor 1/N. Runs once per process.
// Double sums: the log of the stop band's tiny magnitudes is sensitive to rounding.
Spectrum transform (const Spectrum& in, bool inverse)
{
    const auto n = in.re.size();
    std::vector<double> cosTable (n), sinTable (n);
    for (size_t j = 0; j < n; ++j)
    {
        const double a = 2.0 * juce::MathConstants<double>::pi * (double) j / (double) n;
        cosTable[j] = std::cos (a);
        sinTable[j] = inverse ? std::sin (a) : -std::sin (a);
    }

    Spectrum out (n);
    const double scale = inverse ? 1.0 / (double) n : 1.0;
    for (size_t k = 0; k < n; ++k)
    {
        double sumRe = 0.0, sumIm = 0.0;
        for (size_t j = 0; j < n; ++j)
        {
            const auto t = (k * j) % n;
            sumRe += in.re[j] * cosTable[t] - in.im[j] * sinTable[t];
            sumIm += in.re[j] * sinTable[t] + in.im[j] * cosTable[t];
        }
        out.re[k] = sumRe * scale;
        out.im[k] = sumIm * scale;
    }
    return out;
}

float interpolate (const float* table, float position) noexcept
{
    const auto index = (int) position;
    const float fraction = position - (float) index;
    return table[index] + fraction * (table[index + 1] - table[index]);
}
} // namespace

void MinBlepGenerator::buildBlep()
{
    // Two generators may be built on two threads at once; the tables must come out once and whole.
    std::call_once (blepTablesBuilt, [this] {
        const int n = (int) (2.0f * (float) zeroCrossings * overSampling + 1.0f);
        const auto size = (size_t) n;
        const float z = (float) zeroCrossings;
        const float last = (float) (n - 1);

        // Windowed sinc over -0.9 Z .. +0.9 Z.
        Spectrum h (size);
        for (int i = 0; i < n; ++i)
        {
            const float x = ((float) i / last) * (1.8f * z) - 0.9f * z;
            const float sinc = x == 0.0f ? 1.0f : std::sin (pi * x) / (pi * x);
            const float window = 0.42f - 0.5f * std::cos (twoPi * (float) i / last)
                                 + 0.08f * std::cos (2.0f * twoPi * (float) i / last);
            h.re[(size_t) i] = sinc * window;
        }

        // Real cepstrum; the floor keeps an exact spectral zero from turning into -inf.
        const auto spectrum = transform (h, false);
        Spectrum logMagnitude (size);
        for (size_t k = 0; k < size; ++k)
            logMagnitude.re[k] = std::log (juce::jmax (1.0e-300, std::hypot (spectrum.re[k], spectrum.im[k])));
        const auto cepstrum = transform (logMagnitude, true);

        // Fold the cepstrum onto positive quefrencies: the minimum-phase version of the same magnitude. With an
        // odd length the middle quefrency (n - 1) / 2 has a mirror too and is doubled; leaving it out ripples the
        // magnitude by some 17 % from bin to bin and leaves a 10 % shelf in the step residual.
        Spectrum folded (size);
        folded.re[0] = cepstrum.re[0];
        for (int i = 1; i < (n + 1) / 2; ++i)
            folded.re[(size_t) i] = 2.0 * cepstrum.re[(size_t) i];
        if (n % 2 == 0)
            folded.re[size / 2] = cepstrum.re[size / 2];

        auto exponent = transform (folded, false);
        for (size_t k = 0; k < size; ++k)
        {
            const double magnitude = std::exp (exponent.re[k]);
            const double phase = exponent.im[k];
            exponent.re[k] = magnitude * std::cos (phase);
            exponent.im[k] = magnitude * std::sin (phase);
        }
        const auto minimumPhase = transform (exponent, true);

        // Integrate once for the step, a second time (in whole numbers) for the ramp.
        juce::Array<float> step, ramp;
        step.ensureStorageAllocated (n);
        ramp.ensureStorageAllocated (n);
        float sum = 0.0f, rampSum = 0.0f;
        for (size_t i = 0; i < size; ++i)
        {
            sum += (float) minimumPhase.re[i];
            step.add (sum);
            rampSum = std::trunc (rampSum + sum);
            ramp.add (rampSum);
        }

        const float stepScale = 1.0f / step.getLast();
        float rampMax = ramp[0];
        for (auto v : ramp)
            rampMax = juce::jmax (rampMax, v);
        const float rampScale = 1.0f / rampMax;

        for (int i = 0; i < n; ++i)
        {
            step.getReference (i) = -(step[i] * stepScale - 1.0f);
            ramp.getReference (i) = ramp[i] * rampScale - (float) i / last;
        }

        minBlepArray.swapWith (step);
        minBlepDerivArray.swapWith (ramp);
    });
}

bool MinBlepGenerator::addBlep (BlepOffset event) noexcept
{
    applyRequestedClear();
    event.tableStep = overSampling * tableSpeed.load (std::memory_order_relaxed);

    // An event that never ends or carries no number would sit in the queue or poison the output.
    if (! (event.tableStep > 0.0f) || ! std::isfinite (event.tableStep) || ! std::isfinite (event.offset)
        || ! std::isfinite (event.stepHeight) || ! std::isfinite (event.slopeHeight))
        return false;

    const juce::ScopedLock sl (blepLock);
    if (numBlepOffsets >= maxPendingCorrections)
        return false;

    blepOffsets[(size_t) numBlepOffsets++] = event;
    return true;
}

void MinBlepGenerator::mixCorrections (float* values, int numSamples) noexcept
{
    applyRequestedClear();
    if (numSamples <= 0)
        return;

    const juce::ScopedLock sl (blepLock);

    const int tableSize = juce::jmin (minBlepArray.size(), minBlepDerivArray.size());
    if (tableSize < 2)
    {
        numBlepOffsets = 0;
        return;
    }

    const float* stepTable = minBlepArray.begin();
    const float* slopeTable = minBlepDerivArray.begin();
    const float end = (float) (tableSize - 1);

    int kept = 0;
    for (int e = 0; e < numBlepOffsets; ++e)
    {
        auto event = blepOffsets[(size_t) e];
        const int first = juce::jmax (0, (int) std::ceil (-event.offset));

        for (int i = first; i < numSamples; ++i)
        {
            const float position = event.tableStep * (event.offset + (float) i);
            if (position < 0.0f)
                continue;
            if (position >= end)
                break;
            if (event.stepHeight != 0.0f)
                values[i] += event.stepHeight * interpolate (stepTable, position);
            if (event.slopeHeight != 0.0f)
                values[i] += event.slopeHeight * interpolate (slopeTable, position);
        }

        event.offset += (float) numSamples;
        if (event.tableStep * event.offset < end)
            blepOffsets[(size_t) kept++] = event;
    }
    numBlepOffsets = kept;
}

void MinBlepGenerator::clear() noexcept
{
    {
        const juce::ScopedLock sl (blepLock);
        numBlepOffsets = 0;
    }
    lastOutput = 0.0f;
    lastOutputStep = 0.0f;
}

int MinBlepGenerator::getNumPendingCorrections() const noexcept
{
    const juce::ScopedLock sl (blepLock);
    return numBlepOffsets;
}

MinBlepGenerator::BlepOffset MinBlepGenerator::getPendingCorrection (int index) const noexcept
{
    const juce::ScopedLock sl (blepLock);
    return juce::isPositiveAndBelow (index, numBlepOffsets) ? blepOffsets[(size_t) index] : BlepOffset {};
}
} // namespace vexley
