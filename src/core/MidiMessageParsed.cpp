/*
 * Decides whether an incoming MIDI message belongs to a learnt mapping, and turns mappings into
 * stored tree nodes and back. Matching compares raw status and data bytes, so it builds no message
 * objects. Storing splits the learnt message into type, channel and number; loading brings those
 * fields into range before a message is built from them, because a node may hold missing or odd
 * values. Velocity and controller value are kept for the round trip but never decide a match.
 */
#include "core/MidiMessageParsed.h"

#include "foundation/OutsideNumbers.h"

#include <cmath>
#include <limits>

namespace vexley
{
namespace
{
const juce::Identifier mapEntryType { "mapEntry" };
const juce::Identifier deviceKey { "device" };
const juce::Identifier typeKey { "type" };
const juce::Identifier channelKey { "channel" };
const juce::Identifier numberKey { "number" };
const juce::Identifier valueKey { "midiValueNormalized" };
const juce::Identifier deviceModeKey { "deviceMode" };
const juce::Identifier fineKey { "fine" };
const juce::Identifier controllerNumberKey { "controllerNumber" };
const juce::Identifier controllerValueKey { "controllerValue" };

// Masking with 0xE0 drops the channel and the on/off bit: 0x93 and 0x83 both give 0x80, while a
// controller's 0xB3 gives 0xA0.
bool isNote (juce::uint8 status) noexcept { return (status & 0xE0) == 0x80; }

// System messages, 0xF0 and up, carry no channel and give 0; channel messages give 1 to 16, so
// 0x92 is channel 3.
int channelOf (juce::uint8 status) noexcept { return status < 0xF0 ? (status & 0x0F) + 1 : 0; }

juce::uint8 byteAt (const juce::uint8* data, int size, int index) noexcept
{
    return index < size ? data[index] : (juce::uint8) 0;
}
} // namespace

namespace midimap
{
double readDouble (const juce::var& v, double fallback)
{
    if (v.isVoid() || v.isUndefined())
        return fallback;

    const double d = outsideDouble (v);
    return std::isfinite (d) ? d : fallback;
}

bool readFlag (const juce::var& v, bool fallback)
{
    if (v.isBool())
        return (bool) v;
    if (const auto whole = toIntChecked (v))
        return *whole != 0;
    return fallback;
}
} // namespace midimap

MidiMessageParsed::MidiMessageParsed (const juce::MidiMessage& learnt, const juce::String& deviceName)
    : device (deviceName), message (learnt), value (valueAtLearnTime (learnt))
{
}

bool MidiMessageParsed::matches (const juce::uint8* a, int sizeA, const juce::uint8* b, int sizeB) noexcept
{
    if (sizeA != sizeB || sizeA <= 0)
        return false;

    const auto statusA = a[0], statusB = b[0];
    const auto numberA = byteAt (a, sizeA, 1), numberB = byteAt (b, sizeB, 1);

    // A learnt 0x90 60 also matches 0x80 60, so a key's release reaches the same mapping as its
    // press; 0x91 60 is on another channel and fails.
    if (isNote (statusA) && isNote (statusB))
        return channelOf (statusA) == channelOf (statusB) && numberA == numberB;

    return statusA == statusB && numberA == numberB;
}

bool MidiMessageParsed::isEqualTo (const juce::MidiMessage& m, bool) const noexcept
{
    return matches (message.getRawData(), message.getRawDataSize(), m.getRawData(), m.getRawDataSize());
}

float MidiMessageParsed::valueAtLearnTime (const juce::MidiMessage& m) noexcept
{
    const auto* data = m.getRawData();
    const int size = m.getRawDataSize();

    if (size < 3)
        return 0.0f;

    if ((data[0] & 0xF0) == 0x90 && data[2] > 0)
        return (float) data[2] / 127.0f;

    // Not divided by 127 as a velocity is, so `value` spans 0..1 for notes but 0..127 for
    // controllers.
    if ((data[0] & 0xF0) == 0xB0)
        return (float) data[2];

    return 0.0f;
}

juce::String MidiMessageParsed::typeNameOf (const juce::MidiMessage& m)
{
    const auto status = m.getRawDataSize() > 0 ? m.getRawData()[0] : (juce::uint8) 0;

    // A learnt note-off is stored as "NoteOn" too. Its value of 0 makes it load as a note-on of
    // velocity 0, which matches the same messages.
    if (isNote (status))
        return "NoteOn";

    switch (status & 0xF0)
    {
        case 0xE0: return "PitchWheel";
        case 0xC0: return "Program";
        case 0xB0: return "Control";
        default: return {};
    }
}

juce::ValueTree MidiMessageParsed::toMapEntry() const
{
    const auto* data = message.getRawData();
    const int size = message.getRawDataSize();
    const auto status = byteAt (data, size, 0);
    const auto type = typeNameOf (message);

    juce::ValueTree entry (mapEntryType);
    entry.setProperty (deviceKey, device, nullptr);
    entry.setProperty (typeKey, type, nullptr);
    entry.setProperty (channelKey, channelOf (status), nullptr);
    entry.setProperty (numberKey, (int) byteAt (data, size, 1), nullptr);
    entry.setProperty (valueKey, (double) value, nullptr);
    entry.setProperty (deviceModeKey, deviceMode, nullptr);
    entry.setProperty (fineKey, fine, nullptr);

    if (type == "Control")
    {
        entry.setProperty (controllerNumberKey, (int) byteAt (data, size, 1), nullptr);
        entry.setProperty (controllerValueKey, (int) byteAt (data, size, 2), nullptr);
    }

    return entry;
}

MidiMessageParsed MidiMessageParsed::fromMapEntry (const juce::ValueTree& entry)
{
    MidiMessageParsed mapping;
    mapping.device = entry[deviceKey].toString();
    mapping.value = (float) juce::jlimit (-1.0e6, 1.0e6, midimap::readDouble (entry[valueKey], 0.0));
    mapping.deviceMode = toIntChecked (entry[deviceModeKey]).value_or (0);
    mapping.fine = midimap::readFlag (entry[fineKey], false);
    mapping.lastValue = -1.0f;

    // Limited while still a double, so a huge stored number cannot overflow the conversion to int:
    // 0 becomes 1 and 20 becomes 16.
    const int channel = (int) juce::jlimit (1.0, 16.0, midimap::readDouble (entry[channelKey], 1.0));
    const int number = toIntChecked (entry[numberKey]).value_or (0) & 0x7F;
    const auto type = entry[typeKey].toString();

    if (type == "NoteOn")
    {
        // Undoes the division made at learn time: a stored 0.7874 gives 100 again.
        const int velocity = juce::jlimit (0, 127, juce::roundToInt (juce::jlimit (0.0f, 1.0f, mapping.value) * 127.0f));
        mapping.message = juce::MidiMessage::noteOn (channel, number, (juce::uint8) velocity);
    }
    else if (type == "Control")
    {
        // The data byte comes from "controllerValue", not from `value`; the mask keeps it within 7
        // bits, so 130 would become 2.
        mapping.message = juce::MidiMessage::controllerEvent (channel, number, toIntChecked (entry[controllerValueKey]).value_or (0) & 0x7F);
    }
    else if (type == "Program")
    {
        mapping.message = juce::MidiMessage::programChange (channel, number);
    }
    else if (type == "PitchWheel")
    {
        // The entry holds just the wheel's first data byte, so the second is set to 0; matches()
        // does not compare that byte.
        mapping.message = juce::MidiMessage (0xE0 | (channel - 1), number, 0);
    }

    return mapping;
}
} // namespace vexley
