/*
 * Exercises a ring that holds the latest twenty MIDI messages, read either by slot, which shows
 * the raw ring position, or oldest first, which undoes the wrap. Messages go in singly or as a
 * whole buffer, and the next index is the slot the following record takes, so it equals the number
 * recorded until the ring first fills. The last two tests cover use on audio threads: recording
 * must not allocate, and a reader must not see an entry mixed from two writes.
 */
#include "ParamTestSupport.h"

#include "core/MidiHistory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

namespace vexley
{
namespace
{
using namespace vexley::test;

bool hasBytes (const juce::MidiMessage& m, std::initializer_list<int> bytes)
{
    if (m.getRawDataSize() != (int) bytes.size())
        return false;

    int i = 0;
    for (const int b : bytes)
        if (m.getRawData()[i++] != b)
            return false;

    return true;
}
} // namespace

// The history lists only messages that came: none at first, then each one recorded, oldest first.
TEST (MidiHistory, ListsOnlyTheMessagesThatCame)
{
    MidiHistory history;
    EXPECT_TRUE (history.getOldestFirst().isEmpty());
    EXPECT_EQ (history.getNextIndex(), 0);

    for (const int count : { 1, 3, 19 })
    {
        // The history carries over between counts, and the next index serves as loop bound and
        // controller number at once. That works up to 19: the twentieth record wraps the index to
        // 0, so waiting for 20 would loop for ever.
        while (history.getNextIndex() < count)
            history.record (cc (1, history.getNextIndex(), 100), 0.0);

        const auto listed = history.getOldestFirst();
        ASSERT_EQ (listed.size(), count);
        for (int i = 0; i < count; ++i)
            EXPECT_EQ (listed[i].getControllerNumber(), i) << count;
    }
}

TEST (MidiHistory, KeepsTheLatestTwentyMessagesAsARing)
{
    MidiHistory history;
    for (int i = 0; i < 25; ++i)
        history.record (cc (1, i, 100), (double) i);

    // 25 records in 20 slots leave the next index at 25 - 20 = 5. Slots 0 to 4 then hold messages
    // 20 to 24, and slot 5 holds the oldest one left, message 5.
    EXPECT_EQ (history.getNextIndex(), 5);

    for (int slot = 0; slot < 5; ++slot)
        EXPECT_EQ (history.getEntry (slot).getControllerNumber(), 20 + slot) << "the five latest wrapped round";

    const auto ordered = history.getOldestFirst();
    ASSERT_EQ (ordered.size(), 20);
    for (int i = 0; i < 20; ++i)
    {
        EXPECT_EQ (ordered[i].getControllerNumber(), 5 + i);
        EXPECT_EQ (ordered[i].getTimeStamp(), (double) (5 + i));
    }

    // An index outside 0 to 19 yields a SysEx message, which is also what a default-constructed
    // juce::MidiMessage is.
    EXPECT_TRUE (history.getEntry (-1).isSysEx());
    EXPECT_TRUE (history.getEntry (20).isSysEx());
}

TEST (MidiHistory, KeepsShortMessagesWholeAndSysExAsAnEmptyOne)
{
    MidiHistory history;
    const juce::uint8 sysex[] = { 0xF0, 0x7E, 0x01, 0x02, 0x03, 0xF7 };

    juce::MidiBuffer buffer;
    buffer.addEvent (juce::MidiMessage::programChange (3, 9), 12);
    buffer.addEvent (juce::MidiMessage::midiClock(), 37);
    buffer.addEvent (juce::MidiMessage (sysex, (int) sizeof (sysex)), 40);
    buffer.addEvent (juce::MidiMessage::pitchWheel (2, 9000), 4095);
    history.recordAll (buffer);

    EXPECT_EQ (history.getNextIndex(), 4);
    EXPECT_TRUE (hasBytes (history.getEntry (0), { 0xC2, 9 }));
    EXPECT_EQ (history.getEntry (0).getTimeStamp(), 12.0);
    EXPECT_TRUE (hasBytes (history.getEntry (1), { 0xF8 }));
    EXPECT_EQ (history.getEntry (1).getTimeStamp(), 37.0);
    // The six-byte SysEx still takes a slot, so the order of the messages holds, but its content
    // shrinks to the bare start and end bytes.
    EXPECT_TRUE (hasBytes (history.getEntry (2), { 0xF0, 0xF7 }));
    // Pitch wheel data goes low seven bits first: 9000 = 70 * 128 + 40, so the bytes are 40 and
    // then 70.
    EXPECT_TRUE (hasBytes (history.getEntry (3), { 0xE1, 9000 & 0x7F, 9000 >> 7 }));
    EXPECT_EQ (history.getEntry (3).getTimeStamp(), 4095.0);

    const juce::uint8 nothing[] = { 0x90 };
    // A zero size with a valid pointer and a null pointer with a size of 3 are each enough to
    // refuse the message.
    history.record (nothing, 0, 0.0);
    history.record (nullptr, 3, 0.0);
    EXPECT_EQ (history.getNextIndex(), 4) << "empty messages are not recorded";
}

TEST (MidiHistory, RecordingAllocatesNothing)
{
    if (! ThreadAllocationCounter::available())
        GTEST_SKIP() << "sanitizer builds own operator new";

    MidiHistory history;
    const auto buffer = block ({ cc (1, 1, 2), noteOn (1, 60, 100), juce::MidiMessage::pitchWheel (1, 5) });

    ThreadAllocationCounter::begin();
    // 100 passes of three messages go round the ring 15 times, so overwriting old entries is
    // covered as well as filling empty ones.
    for (int i = 0; i < 100; ++i)
        history.recordAll (buffer);
    EXPECT_EQ (ThreadAllocationCounter::end(), 0);
}

// Two audio threads (two plug-in instances) record while the monitor reads: every entry it sees is whole.
TEST (MidiHistoryConcurrency, ReadersSeeWholeEntriesWhileTwoThreadsRecord)
{
    MidiHistory history;
    std::atomic<bool> stop { false };

    auto writer = [&] (int channel) {
        for (int i = 0; ! stop.load(); ++i)
        {
            const int n = i % 128;
            // Number, value and time stamp all carry the same n, so an entry put together from
            // records with different n breaks the equality checked by the reader.
            history.record (cc (channel, n, n), (double) n);
        }
    };

    std::thread a (writer, 1), b (writer, 2);
    int torn = 0, seen = 0;

    // At least 2000 reads, and on until plenty of recorded entries have been seen.
    const auto giveUp = juce::Time::getMillisecondCounter() + 60000; // only if the writers never run
    for (int round = 0; round < 2000 || (seen < 5000 && juce::Time::getMillisecondCounter() < giveUp); ++round)
    {
        for (const auto& m : history.getOldestFirst())
        {
            ++seen;
            if (! m.isController() || m.getControllerNumber() != m.getControllerValue()
                || m.getTimeStamp() != (double) m.getControllerNumber()
                || (m.getChannel() != 1 && m.getChannel() != 2))
                ++torn;
        }
    }

    stop = true;
    a.join();
    b.join();

    EXPECT_GT (seen, 0);
    EXPECT_EQ (torn, 0);
    EXPECT_TRUE (juce::isPositiveAndBelow (history.getNextIndex(), MidiHistory::size));
}
} // namespace vexley
