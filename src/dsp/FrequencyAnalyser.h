#pragma once

// Capture and analysis behind the spectrum display: the audio thread only queues samples; the window, the
// real FFT and the mel-spaced display values run on the message thread.

#include "core/LockFreeQueue.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <complex>
#include <memory>
#include <vector>

namespace vexley
{
/** Capture and analysis behind the spectrum display.

    Everything that depends on the transform length (the FFT engine, the Hann window, the sample queue, the
    frame and the transform arrays) lives in one frame set that setResolution builds whole, off the audio
    thread, and swaps in: neither the audio thread nor the analysis ever sees a half-resized set. The audio
    thread never waits: it only try-locks the short pointer swap and skips one block's capture if it loses.
    The analysis holds its own lock for its whole run, so a new frame set is never swapped in under it.

    Threads: capture on the audio thread (allocates nothing, never waits); analyse, getDisplayValues,
    getSpectrumBins, getWindow, getQueueCapacity and getNumSamplesWaiting on the message thread (one reader);
    setResolution on any thread but the audio thread; getFFTSize, hasSignal and getLastBlockTime on any
    thread. */
class SpectrumAnalyser
{
public:
    /** Below this block level (mean of the channels' RMS) the block counts as silent. */
    static constexpr float signalThreshold = 1.0e-5f;
    /** The largest transform: 2^18 points, enough for sample rates up to 2.6 MHz at a tenth of a second. */
    static constexpr int maxFFTOrder = 18;

    SpectrumAnalyser();
    ~SpectrumAnalyser();

    /** Sets the transform length to the next power of two at or above size (1 gives 1, larger than 2^18 gives
        2^18), with a new window and an empty queue of twice that capacity. The same length changes nothing
        and keeps the queued samples. A size below 1 keeps the current length and returns false. */
    bool setResolution (int size);

    int getFFTSize() const noexcept { return fftSize.load (std::memory_order_relaxed); }
    int getQueueCapacity() const noexcept;
    int getNumSamplesWaiting() const noexcept;

    /** One block: measures the level (hasSignal), stamps the time, and queues the newest
        min(numSamples, fftSize - 1) samples of channel 0; samples the queue has no room for are dropped. */
    void capture (const juce::AudioBuffer<float>& buffer) noexcept;

    bool hasSignal() const noexcept { return signalPresent.load (std::memory_order_relaxed); }
    juce::uint32 getLastBlockTime() const noexcept { return lastBlockTime.load (std::memory_order_relaxed); }

    /** The display's analysis for numPoints mel-spaced points (20 Hz to 20 kHz) at the given sample rate:
        takes one frame from the queue when a whole one waits, else re-analyses the previous frame while at least
        one sample waits; with none waiting, or an invalid rate or point count, nothing changes and it returns
        false. Each point's value is log10(1 + the triangular-weighted sum of bin magnitudes around its
        frequency); a point whose neighbourhood holds no bin keeps its previous value. */
    bool analyse (int numPoints, double sampleRate);

    /** The display values of the last analysis; grown to the largest point count asked for, never shrunk. */
    const std::vector<float>& getDisplayValues() const noexcept { return displayValues; }

    /** A copy of the last transform's bins (fftSize complex values; bins 0 .. fftSize / 2 are the
        non-negative frequencies). */
    std::vector<std::complex<float>> getSpectrumBins() const;

    /** The window of the current length: w[i] = 0.5 (1 - cos (2 pi i / fftSize)). */
    std::vector<float> getWindow() const;

private:
    struct FrameSet;

    void stamp (float level) noexcept;

    std::unique_ptr<FrameSet> frames; // swapped under both locks below
    std::atomic<int> fftSize { 0 };
    juce::SpinLock captureLock;           // audio thread: try-lock around using frames' queue
    juce::CriticalSection analysisLock;   // message thread: held for a whole analysis
    juce::CriticalSection resolutionLock; // serialises setResolution callers
    std::vector<float> displayValues;     // message thread

    std::atomic<bool> signalPresent { false };
    std::atomic<juce::uint32> lastBlockTime { 0 };

    JUCE_DECLARE_NON_COPYABLE (SpectrumAnalyser)
};
} // namespace vexley
