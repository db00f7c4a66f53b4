#include "core/MidiHistory.h"

#include <cmath>
#include <cstring>

namespace vexley
{
// Layout of an entry: bytes 0..2 in bits 0..23, the byte count (1..3) in bits 24..25, the time stamp as a
// float in bits 32..63 (sample positions are whole numbers far below 2^24, so a float holds them exactly).

MidiHistory::MidiHistory() noexcept
{
    for (auto& e : entries)
        e.store (noMessage, std::memory_order_relaxed);
}

std::uint64_t MidiHistory::pack (const juce::uint8* data, int numBytes, double timeStamp) noexcept
{
    static const juce::uint8 emptySysEx[2] { 0xF0, 0xF7 };

    if (data[0] == 0xF0)
    {
        data = emptySysEx;
        numBytes = 2;
    }

    numBytes = juce::jlimit (1, 3, numBytes);

    std::uint64_t bits = 0;
    for (int i = 0; i < numBytes; ++i)
        bits |= (std::uint64_t) data[i] << (8 * i);

    bits |= (std::uint64_t) numBytes << 24;

    const float stamp = (float) (std::isfinite (timeStamp) ? juce::jlimit (-1.0e9, 1.0e9, timeStamp) : 0.0);
    std::uint32_t stampBits = 0;
    std::memcpy (&stampBits, &stamp, sizeof (stampBits));

    return bits | ((std::uint64_t) stampBits << 32);
}

juce::MidiMessage MidiHistory::unpack (std::uint64_t packed)
{
    const juce::uint8 bytes[3] { (juce::uint8) (packed & 0xFF), (juce::uint8) ((packed >> 8) & 0xFF),
                                 (juce::uint8) ((packed >> 16) & 0xFF) };
    const int numBytes = juce::jlimit (1, 3, (int) ((packed >> 24) & 0x3));

    const auto stampBits = (std::uint32_t) (packed >> 32);
    float stamp = 0.0f;
    std::memcpy (&stamp, &stampBits, sizeof (stamp));

    return juce::MidiMessage (bytes, numBytes, (double) stamp);
}

void MidiHistory::record (const juce::uint8* data, int numBytes, double timeStamp) noexcept
{
    if (data == nullptr || numBytes <= 0)
        return;

    const auto slot = written.fetch_add (1) % (std::uint64_t) size;
    entries[(size_t) slot].store (pack (data, numBytes, timeStamp));
}

void MidiHistory::record (const juce::MidiMessage& m, double timeStamp) noexcept
{
    record (m.getRawData(), m.getRawDataSize(), timeStamp);
}

void MidiHistory::recordAll (const juce::MidiBuffer& midi) noexcept
{
    for (const auto event : midi)
        record (event.data, event.numBytes, (double) event.samplePosition);
}

int MidiHistory::getNextIndex() const noexcept
{
    return (int) (written.load() % (std::uint64_t) size);
}

juce::MidiMessage MidiHistory::getEntry (int i) const
{
    if (! juce::isPositiveAndBelow (i, size))
        return {};

    const auto packed = entries[(size_t) i].load();
    return packed != noMessage ? unpack (packed) : juce::MidiMessage();
}

juce::Array<juce::MidiMessage> MidiHistory::getOldestFirst() const
{
    juce::Array<juce::MidiMessage> result;
    result.ensureStorageAllocated (size);
    const int start = getNextIndex();

    // Until the ring is full the entries past the newest are empty; so is one a writer has taken but not yet
    // filled.
    for (int i = 0; i < size; ++i)
        if (const auto packed = entries[(size_t) ((start + i) % size)].load(); packed != noMessage)
            result.add (unpack (packed));

    return result;
}
} // namespace vexley
