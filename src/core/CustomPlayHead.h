#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_events/juce_events.h>

#include <atomic>

namespace vexley
{
/** The process-wide musical clock: one stored position (120 bpm, 4/4, playing at start) that one top-level
    processor at a time (the clock's owner) overwrites from the host every block, keeping what the host leaves
    out. The other instances leave it as it is: every instance's audio thread writing the same lines on every
    block would make each wait for the others, core to core. An owner that stops processing hands the clock to
    the next instance that finds it standing still.

    Every field lives in an atomic, so the audio threads of several instances, the message thread (views,
    metronome) and the load/save thread read and write it without a lock and without tearing a field; the
    numerator and denominator of the time signature travel together.
    Threads: copyFromHost and copyFromHostWhenOwner on a top-level instance's audio thread; leave on any; setBpm
    on the message thread; the getters on any thread. */
class CustomPlayHead : public juce::AudioPlayHead,
                       public juce::ChangeBroadcaster
{
public:
    CustomPlayHead() = default;

    /** A copy of the stored position; always present. */
    juce::Optional<PositionInfo> getPosition() const override;

    /** Updates the stored position from the host's, field by field: a time signature, tempo or quarter-note
        position that the host leaves out keeps its last value; the transport flags are the host's. */
    void copyFromHost (const PositionInfo& host) noexcept;

    /** copyFromHost when `instance` owns the clock, or takes it first (the clock has no owner, or its owner
        wrote nothing for half a second); otherwise only reads. `nowMs`: the millisecond counter as of the
        block. True when it wrote. */
    bool copyFromHostWhenOwner (const void* instance, const PositionInfo& host, juce::uint32 nowMs) noexcept;

    /** The instance gives the clock up, when it owns it (it goes, or stops processing). */
    void leave (const void* instance) noexcept;

    /** A typed or tapped tempo; a host that reports a tempo replaces it with the next block. Ignores values
        that are not finite and positive. */
    void setBpm (double bpm) noexcept;

    double getBpm() const noexcept { return bpm.load (std::memory_order_relaxed); }
    TimeSignature getTimeSignature() const noexcept;
    double getPpqPosition() const noexcept { return ppqPosition.load (std::memory_order_relaxed); }
    double getPpqPositionOfLastBarStart() const noexcept { return ppqLastBarStart.load (std::memory_order_relaxed); }
    double getLastPpqPosition() const noexcept { return lastPpqPosition.load (std::memory_order_relaxed); }
    bool isPlaying() const noexcept { return (flags.load (std::memory_order_relaxed) & playingFlag) != 0; }

    /** Tempo and time signature as a loop length helper: the length of one bar in milliseconds. */
    double getBarLengthMs() const noexcept;

private:
    enum : uint32_t
    {
        playingFlag = 1u << 0,
        recordingFlag = 1u << 1,
        loopingFlag = 1u << 2,
        hasFrameRate = 1u << 3,
        hasTimeInSeconds = 1u << 4,
        hasTimeInSamples = 1u << 5,
        hasTimeSignature = 1u << 6,
    };

    static uint64_t packSignature (int numerator, int denominator) noexcept
    {
        return (uint64_t) (uint32_t) numerator << 32 | (uint32_t) denominator;
    }

    /** Stores only a value that changed: an unchanged field leaves its line as the readers' cores hold it. */
    template <typename T, typename V>
    static void storeIfChanged (std::atomic<T>& field, V value, std::memory_order order = std::memory_order_relaxed) noexcept
    {
        if (field.load (std::memory_order_relaxed) != (T) value)
            field.store ((T) value, order);
    }

    // Three lines, so that what changes with every block (the position) does not take what seldom does (the
    // tempo, the metre, the transport) or the ownership, which every instance reads each block, with it.
    alignas (64) std::atomic<uint32_t> flags { playingFlag | hasFrameRate | hasTimeSignature };
    std::atomic<uint64_t> timeSignature { packSignature (4, 4) };
    std::atomic<double> bpm { 120.0 };
    std::atomic<int> frameRateType { (int) juce::AudioPlayHead::fps30 };

    alignas (64) std::atomic<double> ppqPosition { 0.0 };
    std::atomic<double> ppqLastBarStart { 0.0 };
    std::atomic<double> lastPpqPosition { 0.0 };
    std::atomic<double> timeInSeconds { 0.0 };
    std::atomic<int64_t> timeInSamples { 0 };

    alignas (64) std::atomic<const void*> owner { nullptr };
    std::atomic<juce::uint32> ownerWroteAtMs { 0 }; // the owner's last block, to the millisecond: the others see it stand still

    JUCE_DECLARE_NON_COPYABLE (CustomPlayHead)
};
} // namespace vexley
