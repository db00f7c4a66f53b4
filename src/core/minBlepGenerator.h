#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>

namespace vexley
{
/** The step residual of a minimum-phase band-limited step: 161 values falling from just below 1 to 0.
    Built once per process by the first MinBlepGenerator::buildBlep, read-only afterwards (any thread). */
extern juce::Array<float> minBlepArray;

/** The kink residual (a band-limited ramp minus the straight ramp): 161 values ending at 0.
    Built and shared like minBlepArray. */
extern juce::Array<float> minBlepDerivArray;

/** Band-limited corrections for the hard edges of a generated wave: the owner queues one event per jump or
    kink of its wave and mixes the pending events into the blocks it renders.

    The event queue has a fixed capacity and lives inside the object, so queueing and mixing never allocate;
    its recursive lock is held only for O(1) by clear, so the audio thread never waits long for it.
    Threads: addBlep and mixCorrections on the audio thread; clear on any thread; buildBlep on the
    constructing or preparing thread, never the audio thread; the pending-event getters on any thread. */
class MinBlepGenerator
{
public:
    /** One pending correction. */
    struct BlepOffset
    {
        /** Samples from the discontinuity to the first sample of the current block: the negative of where the
            discontinuity lies in the block (-2.5 = halfway between samples 2 and 3). Grows by the block length
            after every mixed block. */
        float offset = 0.0f;
        /** Table points per output sample; addBlep replaces it by overSampling x tableSpeed. */
        float tableStep = 0.0f;
        /** Scale of the step residual; the negative of the wave's jump. 0 = no step correction. */
        float stepHeight = 0.0f;
        /** Scale of the kink residual. 0 = no kink correction. */
        float slopeHeight = 0.0f;
    };

    /** Events beyond this many pending ones are dropped rather than allocated for. With the usual table
        step of 4 an event lives about 40 samples, so even an audio-rate square uses well under 100. */
    static constexpr int maxPendingCorrections = 256;

    MinBlepGenerator() = default;

    /** Builds both shared tables once per process; later calls, from any thread, return at once. */
    void buildBlep();

    /** Queues a correction with the table step overSampling x tableSpeed. Returns false, dropping it, when the
        queue is full or the event is not finite. */
    bool addBlep (BlepOffset event) noexcept;

    /** Adds every pending correction to the block, then moves each one on by the block length and drops those
        that have passed the end of the tables. */
    void mixCorrections (float* values, int numSamples) noexcept;

    /** Drops every pending correction and zeroes lastOutput and lastOutputStep. */
    void clear() noexcept;

    /** Asks for a clear that the audio thread applies at its next queueing, mixing or advance, so a view never
        takes the lock the audio thread holds. Any thread. */
    void requestClear() noexcept { clearRequested.store (true, std::memory_order_release); }

    /** Applies a requested clear. Audio thread (or whoever runs this generator). */
    void applyRequestedClear() noexcept
    {
        if (clearRequested.load (std::memory_order_relaxed) && clearRequested.exchange (false, std::memory_order_acquire))
            clear();
    }

    bool isClearRequested() const noexcept { return clearRequested.load (std::memory_order_relaxed); }

    int getNumPendingCorrections() const noexcept;
    BlepOffset getPendingCorrection (int index) const noexcept;

    float overSampling = 8.0f;
    int zeroCrossings = 10;
    std::atomic<float> lastOutput { 0.0f };
    std::atomic<float> lastOutputStep { 0.0f };
    std::atomic<float> tableSpeed { 0.5f };
    /** The current wave has no jumps (sine, triangle); set by the wave-type setter. */
    std::atomic<bool> smoothWave { false };

private:
    std::atomic<bool> clearRequested { false };
    juce::CriticalSection blepLock;
    std::array<BlepOffset, maxPendingCorrections> blepOffsets {};
    int numBlepOffsets = 0;

    JUCE_DECLARE_NON_COPYABLE (MinBlepGenerator)
};
} // namespace vexley
