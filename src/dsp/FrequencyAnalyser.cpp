#include "dsp/FrequencyAnalyser.h"

#include "core/ParameterValueObject.h"

#include "foundation/Shared.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>

namespace vexley
{
namespace
{
int orderOf (int powerOfTwo) noexcept
{
    int order = 0;
    while ((1 << order) < powerOfTwo)
        ++order;
    return order;
}

double rmsOf (const float* samples, int numSamples) noexcept
{
    // Four running sums side by side: one chain of additions would wait on each addition in turn.
    double sums[4] = {};
    int i = 0;
    for (; i + 4 <= numSamples; i += 4)
        for (int k = 0; k < 4; ++k)
            sums[k] += (double) samples[i + k] * (double) samples[i + k];
    for (; i < numSamples; ++i)
        sums[0] += (double) samples[i] * (double) samples[i];
    return std::sqrt (((sums[0] + sums[1]) + (sums[2] + sums[3])) / (double) numSamples);
}

// The display's frequency axis: the mel mapping of the filter's "Freq" control, 20 Hz at 0, 20 kHz at 1.
float melFrequency (float proportion) noexcept
{
    return convertSpectrumFullRange_Mel (20.0f, 20000.0f, proportion);
}
} // namespace

/** Everything sized by one transform length; built whole before it is swapped in. */
struct SpectrumAnalyser::FrameSet
{
    explicit FrameSet (int n)
        : size (n),
          fft (orderOf (n)),
          window ((size_t) n),
          fftData ((size_t) (2 * n), 0.0f),
          frame ((size_t) n, 0.0f),
          spectrumBins ((size_t) n)
    {
        sampleQueue.setTotalSize (2 * n);

        // Periodic Hann: the window repeats with the frame, so consecutive bins stay evenly weighted.
        for (int i = 0; i < n; ++i)
            window[(size_t) i] = (float) (0.5 * (1.0 - std::cos (2.0 * juce::MathConstants<double>::pi * i / n)));
    }

    const int size;
    juce::dsp::FFT fft;
    std::vector<float> window;
    std::vector<float> fftData;
    std::vector<float> frame; // the analysed frame (the analysis buffer's channel 0)
    std::vector<std::complex<float>> spectrumBins;
    LockFreeQueue sampleQueue;
};

//==============================================================================
SpectrumAnalyser::SpectrumAnalyser()
{
    setResolution (2048);
}

SpectrumAnalyser::~SpectrumAnalyser() = default;

bool SpectrumAnalyser::setResolution (int size)
{
    if (size < 1)
        return false;

    const int n = juce::nextPowerOfTwo (juce::jmin (size, 1 << maxFFTOrder));

    const juce::ScopedLock serialised (resolutionLock);
    if (n == fftSize.load())
        return true;

    // Built outside the locks: the FFT engine and the arrays may take a while to make.
    auto next = std::make_unique<FrameSet> (n);
    {
        const juce::ScopedLock noAnalysis (analysisLock);
        const juce::SpinLock::ScopedLockType noCapture (captureLock);
        std::swap (frames, next);
        fftSize = n;
    }
    return true; // the old set goes here, outside both locks
}

int SpectrumAnalyser::getQueueCapacity() const noexcept
{
    const juce::ScopedLock sl (analysisLock);
    return frames->sampleQueue.getTotalSize();
}

int SpectrumAnalyser::getNumSamplesWaiting() const noexcept
{
    const juce::ScopedLock sl (analysisLock);
    return frames->sampleQueue.getNumReady();
}

void SpectrumAnalyser::stamp (float level) noexcept
{
    signalPresent.store (level >= signalThreshold, std::memory_order_relaxed);
    lastBlockTime.store (blockMillisecondCounter(), std::memory_order_relaxed);
}

void SpectrumAnalyser::capture (const juce::AudioBuffer<float>& buffer) noexcept
{
    const int numSamples = buffer.getNumSamples();
    const int numChannels = buffer.getNumChannels();

    float level = 0.0f;
    if (numSamples >= 1 && numChannels >= 1 && ! buffer.hasBeenCleared())
    {
        const double r0 = rmsOf (buffer.getReadPointer (0), numSamples);
        level = numChannels >= 2 ? (float) (0.5 * r0 + 0.5 * rmsOf (buffer.getReadPointer (1), numSamples))
                                 : (float) r0;
    }
    stamp (level);

    if (numSamples < 1 || numChannels < 1)
        return;

    // Losing the race against a resolution change costs one block of display data, never a wait.
    const juce::SpinLock::ScopedTryLockType tryLock (captureLock);
    if (! tryLock.isLocked() || frames == nullptr)
        return;

    const int count = juce::jmin (numSamples, frames->size - 1);
    if (count > 0)
        frames->sampleQueue.writeFrom (buffer.getReadPointer (0) + (numSamples - count), count);
}

bool SpectrumAnalyser::analyse (int numPoints, double sampleRate)
{
    if (numPoints < 1 || ! std::isfinite (sampleRate) || sampleRate <= 0.0)
        return false;

    const juce::ScopedLock sl (analysisLock);
    auto& set = *frames;
    const int n = set.size;

    if ((int) displayValues.size() < numPoints)
        displayValues.resize ((size_t) numPoints, 0.0f);

    const int waiting = set.sampleQueue.getNumReady();
    if (waiting >= n)
        set.sampleQueue.readFrom (set.frame.data(), n);
    else if (waiting < 1)
        return false; // nothing new: the previous values stay
    // else: too few for a whole frame; the previous frame is analysed again

    // A sample that is not a number would poison every bin; it counts as silence.
    for (int i = 0; i < n; ++i)
    {
        const float x = set.frame[(size_t) i];
        set.fftData[(size_t) i] = (std::isfinite (x) ? x : 0.0f) * set.window[(size_t) i];
    }
    std::fill (set.fftData.begin() + n, set.fftData.end(), 0.0f);

    set.fft.performRealOnlyForwardTransform (set.fftData.data(), true);
    for (int k = 0; k < n; ++k)
        set.spectrumBins[(size_t) k] = { set.fftData[(size_t) (2 * k)], set.fftData[(size_t) (2 * k + 1)] };

    const int half = n / 2;
    if (half < 1)
        return true; // a one-point transform has no frequency axis to map

    const float nyquist = (float) (sampleRate * 0.5);
    const float halfF = (float) half;

    for (int k = 0; k < numPoints; ++k)
    {
        const float f = melFrequency ((float) k / (float) numPoints);
        const float delta = melFrequency ((float) (k + 1) / (float) numPoints) - f;

        const float loF = std::ceil ((f - delta) / nyquist * halfF);
        const float hiF = std::floor ((f + delta) / nyquist * halfF);
        if (hiF < loF)
            continue; // no bin near this point: it keeps its value

        const int lo = (int) juce::jlimit (0.0f, halfF + 1.0f, loF);
        const int hi = (int) juce::jlimit (-1.0f, halfF, hiF);

        float sum = 0.0f;
        for (int b = lo; b <= hi; ++b)
        {
            const float d = std::abs (f - (float) b / halfF * nyquist);
            if (d < delta)
                sum += (1.0f - d / delta) * std::abs (set.spectrumBins[(size_t) b]);
        }
        displayValues[(size_t) k] = std::log10 (sum + 1.0f);
    }
    return true;
}

std::vector<std::complex<float>> SpectrumAnalyser::getSpectrumBins() const
{
    const juce::ScopedLock sl (analysisLock);
    return frames->spectrumBins;
}

std::vector<float> SpectrumAnalyser::getWindow() const
{
    const juce::ScopedLock sl (analysisLock);
    return frames->window;
}
} // namespace vexley
