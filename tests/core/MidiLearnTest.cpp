/*
 * Covers how a learner turns incoming MIDI into mappings and mappings into parameter values. Once
 * armed, a learner takes the first note or controller of a block on the audio thread, and the
 * mapping enters its list later, when the message thread's pending work is delivered; tests
 * therefore call deliver() before they read the list. Matching runs in the same learnAndMatch call
 * and hands normalised values to onMidiMatched. Mappings also travel through a settings tree,
 * whose entries may hold bad data, and through a popup menu. The closing tests check that the
 * audio path allocates nothing and stands up to learning, clearing and loading on other threads.
 */
#include "ParamTestSupport.h"

#include "core/MidiLearners.h"
#include "core/MidiMessageParsed.h"
#include "foundation/MessageSink.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

namespace vexley
{
namespace
{
using namespace vexley::test;

// A learner that records what the matching hands to its parameter.
struct RecordingLearner : MidiLearner
{
    void onMidiMatched (float value, double) override { matched.push_back (value); }
    std::vector<float> matched;
};

// The fields are juce::var, so a caller can pass text, infinities or NaN as a damaged settings
// file might hold them. A void controllerValue leaves the property out altogether, which is a
// different case from storing 0.
juce::ValueTree mapEntry (const juce::String& type, const juce::var& channel, const juce::var& number,
                          const juce::var& value, const juce::var& controllerValue = {})
{
    juce::ValueTree entry ("mapEntry");
    entry.setProperty ("device", "", nullptr);
    entry.setProperty ("type", type, nullptr);
    entry.setProperty ("channel", channel, nullptr);
    entry.setProperty ("number", number, nullptr);
    entry.setProperty ("midiValueNormalized", value, nullptr);

    if (! controllerValue.isVoid())
        entry.setProperty ("controllerValue", controllerValue, nullptr);

    return entry;
}

bool sameBytes (const juce::MidiMessage& a, const juce::MidiMessage& b)
{
    // The sizes are compared first, so memcmp cannot run past the shorter message. Time stamps
    // take no part in the comparison.
    return a.getRawDataSize() == b.getRawDataSize()
           && std::memcmp (a.getRawData(), b.getRawData(), (size_t) a.getRawDataSize()) == 0;
}

bool recentMessagesContain (const juce::String& text)
{
    return messages::getRecent().contains (text);
}
} // namespace

//==============================================================================
TEST (MidiLearn, NamesAndIdsFollowTheIdCharacters)
{
    {
        MidiLearner l;
        l.setName ("Freq Mod");
        EXPECT_EQ (l.name, "Freq Mod");
        // The id drops the space that the name keeps. A later setName changes the id only while
        // that is still \"none\".
        EXPECT_EQ (l.id.toString(), "FreqMod");

        l.setName ("Other Name");
        EXPECT_EQ (l.id.toString(), "FreqMod") << "the id stays once it is not \"none\"";
    }
    {
        MidiLearner l;
        l.setId ("Res Mod");
        EXPECT_EQ (l.id.toString(), "ResMod");
        // Setting the id first also fills a name that was not set yet, with the text as given
        // rather than the stripped form.
        EXPECT_EQ (l.name, "Res Mod");
    }
    {
        MidiLearner l;
        l.setId (" -!?. ");
        // None of these characters may stand in an id, so nothing is left of the text and both
        // fields stay at \"none\".
        EXPECT_EQ (l.id.toString(), "none");
        EXPECT_EQ (l.name, "none");
    }
}

TEST (MidiLearn, IsEqualToComparesKindChannelAndNumber)
{
    struct Case
    {
        juce::MidiMessage stored, incoming;
        bool expected;
    };

    // Velocity and controller value do not count, and a note-off equals the note-on of the same
    // key, so a note mapping also sees its release. In the last case the stored bytes are F0 F7,
    // and 0x77 is what seven-bit masking leaves of F7, so a comparison of data bytes alone could
    // be fooled.
    const Case cases[] = {
        { noteOn (1, 60, 100), noteOff (1, 60), true },
        { noteOn (1, 60, 100), noteOn (1, 60, 3), true },
        { noteOn (1, 60, 100), noteOn (2, 60, 100), false },
        { noteOn (1, 60, 100), noteOn (1, 61, 100), false },
        { cc (1, 7, 10), cc (1, 7, 127), true },
        { cc (1, 7, 10), cc (2, 7, 10), false },
        { cc (1, 7, 10), cc (1, 8, 10), false },
        { cc (1, 7, 10), noteOn (1, 7, 10), false },
        { juce::MidiMessage::pitchWheel (1, 0), cc (1, 0, 0), false },
        { juce::MidiMessage(), cc (1, 0x77, 0), false }, // the default message matches no controller
    };

    for (const auto& c : cases)
    {
        const MidiMessageParsed mapping (c.stored);
        EXPECT_EQ (mapping.isEqualTo (c.incoming), c.expected)
            << c.stored.getDescription() << " vs " << c.incoming.getDescription();
    }
}

TEST (MidiLearn, NormalisedValueOfNotesAndControllers)
{
    EXPECT_EQ (MidiLearner::getNormalizedValue (noteOn (1, 60, 127)), 1.0f);
    EXPECT_EQ (MidiLearner::getNormalizedValue (noteOn (1, 60, 0)), 0.0f);
    // The release velocity of 90 is ignored: a note-off counts as 0 whatever it carries.
    EXPECT_EQ (MidiLearner::getNormalizedValue (juce::MidiMessage::noteOff (1, 60, (juce::uint8) 90)), 0.0f);
    // 64 / 127 = 0.50394, so 127 and not 128 is the divisor and the top controller value reaches
    // exactly 1.
    EXPECT_NEAR (MidiLearner::getNormalizedValue (cc (1, 7, 64)), 0.50394, 1.0e-5);
    EXPECT_EQ (MidiLearner::getNormalizedValue (cc (1, 7, 127)), 1.0f);
}

//==============================================================================
TEST (MidiLearn, LearnsTheFirstNoteOrControllerOnly)
{
    RecordingLearner learner;
    messages::clearRecent();

    learner.mapNextMidi();
    EXPECT_TRUE (learner.isLearning());
    EXPECT_TRUE (recentMessagesContain (" Waiting for Midi "));

    const auto learnt = cc (1, 7, 64);
    // The pitch wheel comes first in the block and is passed over; the learner stays armed until
    // the controller arrives.
    learner.learnAndMatch (block ({ juce::MidiMessage::pitchWheel (1, 9000), learnt }), 0.3f);

    EXPECT_FALSE (learner.isLearning());
    EXPECT_TRUE (learner.matched.empty()) << "learning moves nothing";

    // learnAndMatch has ended the learning state by now, but the mapping reaches the list through
    // the message thread's work, which deliver() runs here.
    deliver();

    const auto mappings = learner.getMappings();
    ASSERT_EQ (mappings.size(), 1);
    EXPECT_TRUE (sameBytes (mappings[0].message, learnt));
    // A learnt controller keeps its raw value, 64 and not 64 / 127, while a learnt note keeps its
    // velocity divided by 127.
    EXPECT_EQ (mappings[0].value, 64.0f);
    EXPECT_TRUE (mappings[0].device.isEmpty());
    EXPECT_FALSE (mappings[0].fine);
    EXPECT_TRUE (recentMessagesContain ("Mapped " + learnt.getDescription()));
}

TEST (MidiLearn, EventsAfterTheLearntOneMatchItInTheSameBlock)
{
    RecordingLearner learner;
    learner.mapNextMidi();

    // The message thread has not committed the mapping yet, and the later event already matches it.
    learner.learnAndMatch (block ({ cc (1, 7, 64), cc (1, 7, 127), cc (1, 8, 127) }), 0.0f);
    // Of the three events, the first is learnt and not matched, the second matches it with 127 /
    // 127 = 1, and the third is another controller that no longer finds the learner armed.
    ASSERT_EQ (learner.matched.size(), 1u);
    EXPECT_EQ (learner.matched[0], 1.0f);

    deliver();
    ASSERT_EQ (learner.getNumMappings(), 1);
    // This value was set by a match that came before the commit, so the commit has to carry it
    // over and not start the mapping at -1.
    EXPECT_EQ (learner.getMappings()[0].lastValue, 1.0f) << "the latest matched value survives the commit";

    learner.learnAndMatch (block ({ cc (1, 7, 0) }), 1.0f);
    EXPECT_EQ (learner.matched.back(), 0.0f);
    // One match came before the commit and one after it. A count of 3 would mean that the mapping
    // was still matched from its pending place as well as from the list.
    EXPECT_EQ (learner.matched.size(), 2u) << "one mapping, one match";
}

TEST (MidiLearn, SeveralLearnersLearnTheSameFirstMessage)
{
    RecordingLearner a, b;
    a.mapNextMidi();
    b.mapNextMidi();

    const auto buffer = block ({ noteOn (3, 40, 90) });
    // Learning does not take the event out of the buffer, so the second learner finds the same
    // note in it.
    a.learnAndMatch (buffer, 0.0f);
    b.learnAndMatch (buffer, 0.0f);
    deliver();

    ASSERT_EQ (a.getNumMappings(), 1);
    ASSERT_EQ (b.getNumMappings(), 1);
    EXPECT_NEAR (a.getMappings()[0].value, 90.0f / 127.0f, 1.0e-6);
}

//==============================================================================
TEST (MidiLearn, CoarseMappingsMatchTheirMessageOnTheirChannel)
{
    struct Case
    {
        juce::MidiMessage mapped, incoming;
        std::vector<float> expected;
    };

    // An empty expected list means no match. Aftertouch on the mapped key is no match although key
    // and channel agree, whereas the note-off of that key matches with 0.
    const Case cases[] = {
        { cc (1, 1, 0), cc (1, 1, 127), { 1.0f } },
        { cc (1, 1, 0), cc (2, 1, 127), {} },
        { cc (1, 1, 0), cc (1, 2, 127), {} },
        { noteOn (1, 60, 127), noteOn (1, 60, 127), { 1.0f } },
        { noteOn (1, 60, 127), noteOff (1, 60), { 0.0f } },
        { noteOn (1, 60, 127), juce::MidiMessage::aftertouchChange (1, 60, 50), {} },
    };

    for (const auto& c : cases)
    {
        RecordingLearner learner;
        learner.mapMidiCommand (MidiMessageParsed (c.mapped));
        learner.learnAndMatch (block ({ c.incoming }), 0.25f);

        EXPECT_EQ (learner.matched, c.expected) << c.incoming.getDescription();
        // With no match the current value is the 0.25 passed to learnAndMatch; a coarse match
        // replaces it with the matched value.
        EXPECT_EQ (learner.currentValue.load(), c.expected.empty() ? 0.25f : c.expected.back());
    }
}

TEST (MidiLearn, FineMappingSetsTheFractionWithinTheCurrentStep)
{
    struct Case
    {
        float current;
        int controllerValue;
        double expected;
    };

    // Values of the worked examples: the current value cut down to a multiple of 1/127, plus value/127 of a step.
    const Case cases[] = { { 0.5f, 64, 0.500031 }, { 0.25f, 127, 0.251969 } };

    for (const auto& c : cases)
    {
        RecordingLearner learner;
        MidiMessageParsed fine (cc (1, 20, 0));
        fine.fine = true;
        learner.mapMidiCommand (fine);

        learner.learnAndMatch (block ({ cc (1, 20, c.controllerValue) }), c.current);

        ASSERT_EQ (learner.matched.size(), 1u);
        // For 0.5 the step is floor (63.5) / 127 = 0.496063, and 64 / 127 of a further 1/127 adds
        // 0.003968, giving 0.500031. For 0.25 the step is 31 / 127 = 0.244094, and the full 1/127
        // adds 0.007874, giving 0.251969.
        EXPECT_NEAR (learner.matched[0], c.expected, 2.0e-6);
        // The current value keeps the coarse position that a fine match works from, so it must not
        // move with the fraction.
        EXPECT_EQ (learner.currentValue.load(), c.current) << "a fine match keeps the current value";
    }
}

TEST (MidiLearn, CoarseMappingWinsOverAFineOneOnTheSameController)
{
    RecordingLearner learner;
    MidiMessageParsed fine (cc (1, 20, 0));
    fine.fine = true;
    // The fine mapping goes in first, so the coarse one cannot win here by merely being the first
    // in the list.
    learner.mapMidiCommand (fine);
    learner.mapMidiCommand (MidiMessageParsed (cc (1, 20, 0)));

    learner.learnAndMatch (block ({ cc (1, 20, 127) }), 0.5f);

    ASSERT_EQ (learner.matched.size(), 1u);
    // The fine mapping would have given 63 / 127 + 1 / 127, about 0.504, so 1 shows that the
    // coarse mapping alone set the value.
    EXPECT_EQ (learner.matched[0], 1.0f);
    EXPECT_EQ (learner.currentValue.load(), 1.0f);
    // A mapping that has not matched yet has the last value -1, which lies outside the 0 to 1 of
    // matched values.
    EXPECT_EQ (learner.getMappings()[0].lastValue, -1.0f) << "the fine mapping was not used";
}

//==============================================================================
TEST (MidiLearn, MappingsAreStoredNewestFirstInTheSettingsTree)
{
    MidiLearner learner;
    learner.setId ("Cutoff");

    learner.mapNextMidi();
    // The low half of a status byte counts channels from 0, so 0xB1 is a controller on channel 2,
    // as the stored entry must say further down.
    learner.learnAndMatch (block ({ juce::MidiMessage (0xB1, 7, 100) }), 0.0f);
    deliver();
    learner.mapNextMidi();
    learner.learnAndMatch (block ({ noteOn (1, 60, 127) }), 0.0f);
    deliver();

    const auto mappings = learner.getMappings();
    ASSERT_EQ (mappings.size(), 2);
    EXPECT_TRUE (mappings[0].message.isController()) << "the list keeps the oldest first";
    EXPECT_TRUE (mappings[1].message.isNoteOn());

    // Entries hang under a child named after the learner's id, in its midiMap node. Each new entry
    // goes in front, so child 0 is the note learnt last, while getMappings() lists the same two
    // the other way round.
    const auto map = learner.getSettingsTree().getChildWithName ("Cutoff").getChildWithName ("midiMap");
    ASSERT_EQ (map.getNumChildren(), 2);

    const auto note = map.getChild (0);
    EXPECT_EQ (note["type"].toString(), "NoteOn");
    EXPECT_EQ ((double) note["midiValueNormalized"], 1.0);
    // The controller fields belong to controller entries; a note entry has to do without them.
    EXPECT_FALSE (note.hasProperty ("controllerNumber"));

    const auto control = map.getChild (1);
    const char* expectedOrder[] = { "device", "type", "channel", "number", "midiValueNormalized",
                                    "deviceMode", "fine", "controllerNumber", "controllerValue" };
    // The order of the properties is part of what is checked, not just their presence.
    ASSERT_EQ (control.getNumProperties(), 9);
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ (control.getPropertyName (i).toString(), expectedOrder[i]);

    EXPECT_EQ (control["type"].toString(), "Control");
    EXPECT_EQ ((int) control["channel"], 2);
    EXPECT_EQ ((int) control["number"], 7);
    // In spite of its name, this property holds the raw 100 for a controller; for the note above
    // it holds the velocity as 127 / 127 = 1.
    EXPECT_EQ ((double) control["midiValueNormalized"], 100.0);
    EXPECT_EQ ((int) control["deviceMode"], 0);
    EXPECT_FALSE ((bool) control["fine"]);
    EXPECT_EQ ((int) control["controllerNumber"], 7);
    EXPECT_EQ ((int) control["controllerValue"], 100);
}

TEST (MidiLearn, ClearMapForgetsMappingsAndEntriesWithoutAChangeMessage)
{
    MidiLearner learner;
    learner.setId ("Level");
    learner.mapMidiCommand (MidiMessageParsed (cc (1, 1, 0)));
    learner.mapMidiCommand (MidiMessageParsed (cc (1, 2, 0)));
    learner.mapNextMidi();
    // Armed but with no MIDI coming in, the learner has just the notices of its two new mappings
    // to send. They have to go out before the counter is attached, or they would be taken for
    // notices from clearMap().
    deliver();

    ChangeCounter changes;
    learner.addChangeListener (&changes);
    learner.clearMap();
    // Change messages arrive later through the message loop, so the loop has to run for a while
    // before a count of 0 means anything.
    pumpFor (30);

    EXPECT_EQ (learner.getNumMappings(), 0);
    EXPECT_FALSE (learner.isLearning());
    EXPECT_EQ (learner.getSettingsTree().getChildWithName ("Level").getChildWithName ("midiMap").getNumChildren(), 0);
    EXPECT_EQ (changes.count, 0);
    learner.removeChangeListener (&changes);

    RecordingLearner matcher;
    matcher.mapMidiCommand (MidiMessageParsed (cc (1, 1, 0)));
    matcher.clearMap();
    // An empty list is not enough: the matching must also have dropped the mapping, which a
    // learner that records its matches can show.
    matcher.learnAndMatch (block ({ cc (1, 1, 90) }), 0.0f);
    EXPECT_TRUE (matcher.matched.empty());
}

//==============================================================================
TEST (MidiLearn, StoredEntriesRebuildTheLearntMessage)
{
    const auto inf = std::numeric_limits<double>::infinity();
    const auto nan = std::numeric_limits<double>::quiet_NaN();

    struct Case
    {
        juce::ValueTree entry;
        juce::MidiMessage expected;
    };

    // A controller takes its value from controllerValue, 0 if that is missing, while a note takes
    // its velocity from midiValueNormalized: 0.5 * 127 = 63.5 becomes 64. Channels are clamped to
    // 1 to 16, so 0 gives 1 and 20 gives 16. Numbers and controller values are cut to seven bits
    // instead: 300 becomes 44, 255 becomes 127 and -5 becomes 123.
    const Case cases[] = {
        { mapEntry ("Control", 2, 7, 100.0, 100), cc (2, 7, 100) },
        { mapEntry ("NoteOn", 1, 60, 1.0), noteOn (1, 60, 127) },
        { mapEntry ("NoteOn", 1, 60, 0.5), noteOn (1, 60, 64) },
        { mapEntry ("Program", 3, 9, 0.0), juce::MidiMessage::programChange (3, 9) },
        { mapEntry ("PitchWheel", 1, 5, 0.0), juce::MidiMessage (0xE0, 5, 0) },
        { mapEntry ("Control", 0, 7, 1.0), cc (1, 7, 0) },
        { mapEntry ("Control", 20, 7, 1.0, 3), cc (16, 7, 3) },
        { mapEntry ("Control", 1, 300, 1.0, 255), cc (1, 300 & 0x7F, 255 & 0x7F) },
        // Hostile numbers: no crash, a message within the MIDI limits.
        { mapEntry ("Control", nan, inf, nan, 1.0e30), cc (1, 0, 0) },
        { mapEntry ("NoteOn", -inf, "abc", inf), noteOn (1, 0, 0) },
        { mapEntry ("Control", "1e30", -1.0e30, 0.0, -5), cc (16, 0, (-5) & 0x7F) },
        // Whole numbers as any outside number is read: as the text of a file gives them, and nothing else.
        { mapEntry ("Control", 1, "9", 1.0, " 100 "), cc (1, 9, 100) },
        { mapEntry ("Control", 1, "12abc", 1.0, 7.5), cc (1, 0, 0) },
        { mapEntry ("Control", 1, true, 1.0, 2.0e9), cc (1, 0, 0) },
    };

    // The range for a reloaded mapping is the same as for a fresh one: last value -1, and a finite
    // value even where the entry holds NaN or infinity.
    for (const auto& c : cases)
    {
        const auto m = MidiMessageParsed::fromMapEntry (c.entry);
        EXPECT_TRUE (sameBytes (m.message, c.expected))
            << c.entry.toXmlString() << " gave " << m.message.getDescription();
        EXPECT_EQ (m.lastValue, -1.0f);
        EXPECT_TRUE (std::isfinite (m.value));
    }

    const auto unknown = MidiMessageParsed::fromMapEntry (mapEntry ("Aftertouch", 1, 60, 0.0));
    for (const auto& incoming : { noteOn (1, 60, 100), cc (1, 60, 1), cc (1, 0x77, 0) })
        EXPECT_FALSE (unknown.isEqualTo (incoming)) << "an unknown type never matches";

    // What is written reads back as the same mapping.
    MidiMessageParsed written (juce::MidiMessage (0xB1, 7, 100));
    // Both fields are moved away from their usual false and 0, so a field lost on the way through
    // the entry cannot go unnoticed.
    written.fine = true;
    written.deviceMode = 3;
    const auto read = MidiMessageParsed::fromMapEntry (written.toMapEntry());
    EXPECT_TRUE (sameBytes (read.message, written.message));
    EXPECT_TRUE (read.fine);
    EXPECT_EQ (read.deviceMode, 3);
    EXPECT_EQ (read.value, 100.0f);
}

TEST (MidiLearn, LoadingSkipsOnlyEntriesEqualToAHeldMapping)
{
    juce::ValueTree map ("midiMap");
    map.appendChild (mapEntry ("Control", 1, 1, 0.0, 0), nullptr);
    map.appendChild (mapEntry ("Control", 1, 1, 0.0, 0), nullptr);
    map.appendChild (mapEntry ("Control", 1, 5, 0.0, 0), nullptr);

    MidiLearner learner;
    // The result counts the mappings added, not the entries read: three entries with one duplicate
    // give 2.
    EXPECT_EQ (learner.loadMappingsFrom (map), 2) << "the duplicate is skipped, the entry after it is read";
    EXPECT_EQ (learner.getNumMappings(), 2);

    juce::ValueTree twoEntries ("midiMap");
    twoEntries.appendChild (mapEntry ("Control", 1, 2, 0.0, 0), nullptr);
    twoEntries.appendChild (mapEntry ("NoteOn", 1, 60, 1.0), nullptr);

    MidiLearner again;
    EXPECT_EQ (again.loadMappingsFrom (twoEntries), 2);
    EXPECT_EQ (again.loadMappingsFrom (twoEntries), 0) << "reading the same file twice adds nothing";
    EXPECT_EQ (again.getNumMappings(), 2);
}

//==============================================================================
TEST (MidiLearn, MenuOffersTriggersThenTheMappingsNewestFirst)
{
    MidiLearner learner;

    // Headers are given the id -1 here, which keeps them apart from the entries that can be
    // chosen.
    auto itemsOf = [] (const juce::PopupMenu& menu) {
        std::vector<std::pair<int, juce::String>> items;
        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        {
            const auto& item = it.getItem();
            items.emplace_back (item.isSectionHeader ? -1 : item.itemID, item.text);
        }
        return items;
    };

    const auto empty = itemsOf (learner.createMidiLearnMenu());
    ASSERT_EQ (empty.size(), 2u);
    EXPECT_EQ (empty[0], std::make_pair (221, juce::String ("Add Midi Trigger")));
    EXPECT_EQ (empty[1], std::make_pair (222, juce::String ("Clear Shortcuts")));

    const juce::MidiMessage learnt[] = { cc (1, 1, 0), cc (1, 2, 0), noteOn (1, 60, 100) };
    for (const auto& m : learnt)
        learner.mapMidiCommand (MidiMessageParsed (m));

    const auto menu = learner.createMidiLearnMenu();
    const auto full = itemsOf (menu);
    // Two fixed items, the header and three mappings make six; with no mappings the header is left
    // out too.
    ASSERT_EQ (full.size(), 6u);
    EXPECT_EQ (full[2], std::make_pair (-1, juce::String ("Mapped:")));
    // Ids run from 3 in list order, oldest first, while the menu shows the newest first. The third
    // mapping, at index 2, therefore has id 3 + 2 = 5 and comes right after the header.
    EXPECT_EQ (full[3], std::make_pair (5, learnt[2].getDescription()));
    EXPECT_EQ (full[4], std::make_pair (4, learnt[1].getDescription()));
    EXPECT_EQ (full[5], std::make_pair (3, learnt[0].getDescription()));

    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        if (it.getItem().itemID >= 3 && it.getItem().itemID <= 5)
        {
            EXPECT_EQ (it.getItem().colour, juce::Colours::green);
        }
    }
}

TEST (MidiLearn, MenuResultsArmOrClearAndAPlainClickShowsNothing)
{
    MidiLearner learner;
    learner.mapMidiCommand (MidiMessageParsed (cc (1, 1, 0)));

    // 4 belongs to the ids of the mapping entries, not to the two commands, so choosing it neither
    // arms nor clears anything.
    myMenuCallback (4, &learner);
    EXPECT_FALSE (learner.isLearning());
    EXPECT_EQ (learner.getNumMappings(), 1);

    myMenuCallback (MidiLearner::addMidiTriggerItem, &learner);
    EXPECT_TRUE (learner.isLearning());

    myMenuCallback (MidiLearner::clearShortcutsItem, &learner);
    EXPECT_FALSE (learner.isLearning());
    EXPECT_EQ (learner.getNumMappings(), 0);

    // A result may come with no learner to apply it to, and the callback must put up with that.
    myMenuCallback (MidiLearner::clearShortcutsItem, nullptr);

    EXPECT_FALSE (learner.displayMenuIfAppropriate (nullptr, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier)));
    EXPECT_FALSE (learner.displayMenuIfAppropriate (nullptr, juce::ModifierKeys()));
}

//==============================================================================
TEST (MidiLearn, MatchingAndLearningOnTheAudioThreadAllocateNothing)
{
    if (! ThreadAllocationCounter::available())
        GTEST_SKIP() << "sanitizer builds own operator new";

    RecordingLearner learner;
    // Each pass has four controller events and so at most four matches, 40 in ten passes. The
    // reserved space holds them, so growth of the recording vector cannot be counted against the
    // learner.
    learner.matched.reserve (64);
    learner.mapMidiCommand (MidiMessageParsed (cc (1, 1, 0)));
    MidiMessageParsed fine (cc (1, 2, 0));
    fine.fine = true;
    learner.mapMidiCommand (fine);
    learner.mapNextMidi();

    const auto buffer = block ({ cc (1, 9, 3), cc (1, 1, 64), cc (1, 2, 64), noteOn (1, 60, 100), cc (1, 9, 4) });
    // Starting at -1 makes the check for 0 fail if the thread does not get as far as storing its
    // count. The join before the check makes a plain long enough.
    long allocations = -1;

    std::thread audio ([&] {
        // Counting starts inside the thread, so what it costs to create the thread is left out.
        ThreadAllocationCounter::begin();
        for (int i = 0; i < 10; ++i)
            learner.learnAndMatch (buffer, 0.5f);
        allocations = ThreadAllocationCounter::end();
    });
    audio.join();

    EXPECT_EQ (allocations, 0);
    EXPECT_FALSE (learner.matched.empty());
    deliver();
    // Controller 9 stands twice in each block and the block is sent ten times, yet it adds one
    // mapping to the two made by hand.
    EXPECT_EQ (learner.getNumMappings(), 3) << "the learnt controller 9 was committed on the message thread";
}

//==============================================================================
// The audio thread keeps matching mapped controllers while the message thread learns and clears and a load
// thread appends stored mappings: no torn or freed list is ever read.
TEST (MidiLearnConcurrency, AudioThreadMatchesWhileOtherThreadsLearnAndClear)
{
    // The counters are atomic because the audio thread raises them while the main thread reads
    // them to decide how long to go on.
    struct CountingLearner : MidiLearner
    {
        void onMidiMatched (float value, double) override
        {
            if (! std::isfinite (value) || value < 0.0f || value > 1.0f)
                ++badValues;
            ++matches;
        }

        std::atomic<int> matches { 0 }, badValues { 0 };
    };

    CountingLearner learner;
    learner.setId ("Shared");

    juce::ValueTree stored ("midiMap");
    for (int number = 1; number <= 4; ++number)
        stored.appendChild (mapEntry ("Control", 1, number, 0.0, 0), nullptr);

    std::atomic<bool> stop { false };

    std::thread audio ([&] {
        juce::MidiBuffer buffer;
        for (int i = 0; ! stop.load(); ++i)
        {
            buffer.clear();
            // Controllers 1 to 4 are also in the stored map and 5 to 7 are also mapped by hand
            // below, so 8 can become a mapping by learning alone.
            for (int n = 1; n <= 8; ++n)
                buffer.addEvent (cc (1, n, (i + n) % 128), n);
            learner.learnAndMatch (buffer, (float) (i % 100) / 100.0f);
        }
    });

    std::thread loader ([&] {
        while (! stop.load())
        {
            // The loader reads a deep copy, so the learner works on a tree of its own. After a
            // clear the four entries go in again; otherwise they are skipped as already held.
            learner.loadMappingsFrom (stored.createCopy());
            std::this_thread::sleep_for (std::chrono::microseconds (300));
        }
    });

    // At least 300 rounds, and on until the audio thread has matched a good number of times.
    for (int round = 0; round < 300 || (learner.matches.load() < 1000 && round < 100000); ++round)
    {
        // One round in three clears the list and the others arm the learner, so the audio thread
        // meets filled, empty and half-learnt states.
        if (round % 3 == 0)
            learner.clearMap();
        else
            learner.mapNextMidi();

        if (round % 10 == 0)
            learner.mapMidiCommand (MidiMessageParsed (cc (1, 5 + round % 3, 0)));

        (void) learner.getMappings();
        (void) learner.createMidiLearnMenu();
        // Learnt mappings are committed here while the audio thread matches and the loader
        // appends, which is the overlap under test.
        MidiLearner::deliverPendingMessageThreadWork();
        std::this_thread::sleep_for (std::chrono::microseconds (100));
    }

    stop = true;
    audio.join();
    loader.join();
    deliver();

    EXPECT_GT (learner.matches.load(), 0);
    EXPECT_EQ (learner.badValues.load(), 0);

    // Stored, learnt and hand-made mappings are all controllers in this test, so an entry of
    // another kind would point to a damaged list.
    for (const auto& m : learner.getMappings())
        EXPECT_TRUE (m.message.isController());
}
} // namespace vexley
