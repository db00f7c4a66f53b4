#pragma once

// The ring of the latest MIDI messages that the plug-in received, for the MIDI monitor.

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <cstdint>

namespace vexley
{
/** A fixed ring of the latest raw short MIDI messages. Each entry (up to three bytes and the time stamp) lives
    in one 64-bit atomic and the write position is an atomic counter, so writers and readers never tear an
    entry and never lock or allocate. System-exclusive messages are kept as an empty one (F0 F7).

    Threads: record on the audio threads (any number of them at once; lock-free, allocation-free). The readers
    on any thread; a reader running while messages arrive sees each entry whole, old or new. */
class MidiHistory
{
public:
    static constexpr int size = 20;

    /** Every entry empty: no message has come yet. */
    MidiHistory() noexcept;

    /** Writes the message into the entry at the write index and moves the index on by one, modulo size.
        timeStamp: the sample position within its block. Empty messages are not recorded. */
    void record (const juce::uint8* data, int numBytes, double timeStamp) noexcept;
    void record (const juce::MidiMessage& m, double timeStamp) noexcept;

    /** Records every event of a block, in buffer order, stamped with its sample position. */
    void recordAll (const juce::MidiBuffer& midi) noexcept;

    /** The entry that the next message overwrites, 0..size-1. */
    int getNextIndex() const noexcept;

    /** The message in entry i (0..size-1) with its time stamp; an entry no message has reached yet, or an
        out-of-range i, gives the framework's default message. */
    juce::MidiMessage getEntry (int i) const;

    /** The messages that came, from the oldest to the newest: none at first, at most size. */
    juce::Array<juce::MidiMessage> getOldestFirst() const;

private:
    // What an entry holds until a message reaches it: no message packs to it (its byte count is at least 1).
    static constexpr std::uint64_t noMessage = 0;

    static std::uint64_t pack (const juce::uint8* data, int numBytes, double timeStamp) noexcept;
    static juce::MidiMessage unpack (std::uint64_t packed);

    std::array<std::atomic<std::uint64_t>, size> entries;
    std::atomic<std::uint64_t> written { 0 }; // messages recorded so far; the write index is this modulo size

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MidiHistory)
};
} // namespace vexley
