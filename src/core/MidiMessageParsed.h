#pragma once

// One learnt MIDI mapping of a parameter and its stored form, the "mapEntry" node of the settings file.

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_data_structures/juce_data_structures.h>

namespace vexley
{
/** One learnt mapping: the message that was learnt and what came with it. Plain data, copied member by member.

    Threads: isEqualTo and matches on any thread (the audio thread while it matches; they allocate nothing and
    take no lock). toMapEntry and fromMapEntry on the message or load/save thread. */
class MidiMessageParsed
{
public:
    MidiMessageParsed() = default;
    MidiMessageParsed (const juce::MidiMessage& learnt, const juce::String& deviceName = {});

    /** Whether m is a message of this mapping: equal byte counts, and then either both notes (note-on or
        note-off) on the same channel with the same note number, whatever the velocity, or the same status byte
        with the same first data byte (a controller on its channel, whatever its value). The bool is not used. */
    bool isEqualTo (const juce::MidiMessage& m, bool = false) const noexcept;

    /** isEqualTo on raw bytes: a is the learnt message, b the incoming one. A missing data byte reads as 0. */
    static bool matches (const juce::uint8* a, int sizeA, const juce::uint8* b, int sizeB) noexcept;

    /** The value that learning stores for a message: a note-on's velocity / 127 (0 for velocity 0), a
        controller's value 0..127 as it stands, 0 for a note-off and anything else. */
    static float valueAtLearnTime (const juce::MidiMessage& m) noexcept;

    /** The stored form: a "mapEntry" node with "device", "type", "channel", "number", "midiValueNormalized",
        "deviceMode", "fine" and, for controllers, "controllerNumber" and "controllerValue". */
    juce::ValueTree toMapEntry() const;

    /** Rebuilds a mapping from its stored form. Channels are limited to 1..16 and numbers to 7 bits; numbers
        that are missing, not finite or out of range read as 0 (the value as 0); an unknown "type" gives the
        framework's default message, which matches no note or controller. `fine` is read too; `lastValue` is -1. */
    static MidiMessageParsed fromMapEntry (const juce::ValueTree& entry);

    /** "NoteOn", "PitchWheel", "Program", "Control" or empty text: the stored "type" of a message. */
    static juce::String typeNameOf (const juce::MidiMessage& m);

    juce::String device;       // the device the message came from; empty for messages from the host
    juce::MidiMessage message; // the learnt message: status, number and the value at learn time
    int deviceMode = 0;        // stored and read back, not interpreted
    float value = 0.0f;        // the value at learn time (see valueAtLearnTime)
    float lastValue = -1.0f;   // the normalised value of the latest message that matched this mapping
    bool fine = false;         // sets the fraction within one 1/127 step instead of the value

    JUCE_LEAK_DETECTOR (MidiMessageParsed)
};

namespace midimap
{
/** Reads a stored yes/no: a bool, or a whole number (non-zero is yes) read as toIntChecked reads it; anything
    else gives fallback. Whole numbers are read with toIntChecked itself. */
bool readFlag (const juce::var& v, bool fallback);

/** Reads a finite double from a stored property: missing or not finite gives fallback; text is read as a number. */
double readDouble (const juce::var& v, double fallback);
} // namespace midimap
} // namespace vexley
