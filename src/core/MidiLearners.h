#pragma once

// MIDI learn: the learn-mode flag, the learnt mappings, a parameter's id and name, the settings node the
// mappings are written into, the inverted flag, and the right-click popup that arms and clears learning.

#include "core/MidiMessageParsed.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <memory>
#include <vector>

namespace vexley
{
/** What a parameter needs to learn MIDI notes and controllers and to be driven by them.

    The mapping list is published as immutable snapshots: the audio thread reads the current one without a
    lock, writers (message and load/save threads) build the next one under a lock the audio thread never takes.
    A message learnt on the audio thread is parked in an atomic slot (it matches from then on) and committed
    to the list and the settings tree on the message thread, which also shows "Mapped ...". Anything else the
    audio thread has for the message thread (change messages, and MidiParam's host notifications and
    gestures) is left as bits that a message-thread timer picks up every 10 ms: nothing on the audio thread
    allocates or posts.

    Threads: learnAndMatch, anyMappingLastValueIs and getNormalizedValue on the audio thread (lock-free,
    allocation-free). mapMidiCommand, loadMappingsFrom, setSettingsTree on the message or load/save thread,
    never the audio thread (the MIDI pass learns through learnAndMatch). getNumMappings, isLearning and the
    atomics on any thread; getMappings and getSettingsTree on any thread but the audio thread. Everything else
    on the message thread. */
class MidiLearner : public juce::ChangeBroadcaster
{
public:
    MidiLearner();
    ~MidiLearner() override;

    //==============================================================================
    /** A mapping matched; value in 0..1. Audio thread. */
    virtual void onMidiMatched (float value, double time);
    virtual int getMidiValue();
    virtual void incrementEncoder();
    virtual void decrementEncoder();

    //==============================================================================
    /** name := n (under nameLock); when n reduced to a-z, A-Z, 0-9 and "_" is not empty and the id is still "none", that text
        becomes the id. */
    void setName (const juce::String& n);

    /** When s reduced to a-z, A-Z, 0-9 and "_" is not empty, that text becomes the id, and when the name is
        empty or "none", setName (s). */
    void setId (const juce::String& s);

    /** A copy of the display name. Any thread but the audio thread (the host asks for names on its own). */
    juce::String getLearnerName() const;
    bool isInverted() const noexcept { return inverted.load(); }
    void setInverted (bool shouldInvert) noexcept { inverted = shouldInvert; }
    const juce::Identifier& getId() const noexcept { return id; }

    //==============================================================================
    /** Enters learn mode: shows " Waiting for Midi " (over the editor beside learntOn, the control being
        learnt, when one is given) and sends a change message. */
    void mapNextMidi (juce::Component* learntOn = nullptr);

    /** Appends a copy of mapping (its lastValue kept), leaves learn mode, writes its "mapEntry" at the front of
        the settings tree's id / "midiMap" node and sends a change message. Message or load/save thread. */
    void mapMidiCommand (const MidiMessageParsed& mapping);

    /** Sets "fine" to shouldBeFine on every mapping that is, like key, a controller with key's controller number
        or a note (on or off) with key's note number, on any channel, and on their "mapEntry" nodes. Publishes a
        new snapshot (the audio thread never sees a mapping change in place) and sends a change message.
        Nothing for a key of another kind. Returns how many mappings it set. Message or load/save thread. */
    int setFineForMatching (const juce::MidiMessage& key, bool shouldBeFine);

    /** Forgets every mapping (and a learnt message not yet committed), empties the "midiMap" node and leaves
        learn mode. No change message. */
    void clearMap();

    /** Appends the mappings stored in a "midiMap" node, in order, skipping every entry that equals a held
        mapping of the same (or an empty) device. Returns how many were added. Message or load/save thread. */
    int loadMappingsFrom (const juce::ValueTree& midiMap);

    /** A copy of the mappings, oldest first, with their latest matched values. Any thread but the audio thread. */
    juce::Array<MidiMessageParsed> getMappings() const;
    int getNumMappings() const noexcept;
    bool isLearning() const noexcept { return learning.load(); }

    /** The tree mappings are written into (under its child named by the id). */
    juce::ValueTree getSettingsTree() const;
    void setSettingsTree (juce::ValueTree newTree);
    /** A copy of `node`, a part of the settings tree this learner writes into, taken while it writes nothing. */
    juce::ValueTree copyOfSettings (const juce::ValueTree& node) const;

    //==============================================================================
    /** One block's MIDI against this learner: in learn mode the first note or controller message becomes a
        mapping; otherwise each note or controller message is matched (coarse mappings first, then fine ones)
        and reaches onMidiMatched. currentHostValue is the parameter's host value at the start of the block.
        Audio thread; allocates nothing, takes no lock, never waits. */
    void learnAndMatch (const juce::MidiBuffer& midi, float currentHostValue) noexcept;

    /** Whether a mapping's latest matched value is exactly v. Audio thread (any thread). */
    bool anyMappingLastValueIs (float v) const noexcept;

    /** A note-on's velocity or a controller's value in 0..1; 0 for note-offs and a note-on of velocity 0. */
    static float getNormalizedValue (const juce::MidiMessage& m) noexcept;
    static float getNormalizedValue (const juce::uint8* data, int size) noexcept;

    //==============================================================================
    /** The MIDI-learn menu: "Add Midi Trigger" (221), "Clear Shortcuts" (222) and, when mappings exist, a
        "Mapped:" header followed by one green item per mapping, newest first, with the id 3 + its index. */
    juce::PopupMenu createMidiLearnMenu() const;

    /** Shows the menu at target when the current modifiers (platform::currentModifiers) hold ctrl or the right
        button; returns whether it did. */
    bool displayMenuIfAppropriate (juce::Component* target);
    bool displayMenuIfAppropriate (juce::Component* target, juce::ModifierKeys modifiers);

    enum MenuItems
    {
        addMidiTriggerItem = 221,
        clearShortcutsItem = 222,
        firstMappingItem = 3
    };

    //==============================================================================
    /** Delivers at once what audio threads have left for the message thread (a timer does it every 10 ms);
        whether there was any. Message thread. */
    static bool deliverPendingMessageThreadWork();

    /** Interval of that timer. */
    static constexpr int deliveryIntervalMs = 10;

    //==============================================================================
    // MidiParam's host-parameter base has members named name and inverted too: from a MidiParam, reach these
    // through getLearnerName/setName and isInverted/setInverted.
    juce::Identifier id { "none" };            // names the parameter's node in state and settings trees
    juce::String name { "none" };              // display name: written and read under nameLock (setName, getLearnerName)
    juce::SpinLock nameLock;                   // never held by the audio thread; held only to copy the name
    std::atomic<bool> inverted { false };      // the parameter works mirrored, 1 - x
    std::atomic<float> currentValue { -1.0f }; // host value at the last match pass; base of fine matches

protected:
    /** Work left for the message thread: bits set on any thread, handled by handleMessageThreadWork. */
    enum MessageThreadWork : juce::uint32
    {
        changeMessageWork = 1u << 0,
        learntMappingWork = 1u << 1,
        firstSubclassWork = 1u << 8
    };

    /** A deep copy of a tree that may hold the mapping node this learner writes into (a settings node), taken
        while no mapping is written. Message or load/save thread. */
    juce::ValueTree copyWithoutMappingWrites (const juce::ValueTree& tree) const;

    /** name := n (under nameLock), the id untouched. */
    void setLearnerNameOnly (const juce::String& n);

    /** Any thread, lock-free: marks work for the message thread. */
    void requestMessageThreadWork (juce::uint32 bits) noexcept;

    /** A change message: sent at once on the message thread, left for the timer elsewhere. Any thread. */
    void postChangeMessage() noexcept;

    /** Message thread. Subclasses handle their own bits and pass the rest on to this one. */
    virtual void handleMessageThreadWork (juce::uint32 bits);

    /** Stops the timer from calling this object; subclasses call it first in their destructors. Any thread
        but the audio thread; waits for a delivery in progress. */
    void stopMessageThreadWork();

    /** True on the thread the message manager runs on. Cheap after a thread's first call. */
    static bool isMessageThread() noexcept;

private:
    struct MappingSnapshot;
    struct ReadScope;
    friend struct MessageThreadWorkRegistry;

    void publish (std::vector<MidiMessageParsed> items);
    std::vector<MidiMessageParsed> currentItems() const;
    void commitLearntMapping();

    std::atomic<bool> learning { false };

    // Current mappings; the audio thread reads under a ReadScope, writers swap under writeLock and free the old
    // snapshot once no reader is in.
    std::atomic<MappingSnapshot*> snapshot { nullptr };
    mutable std::atomic<int> readersInside { 0 };
    juce::CriticalSection writeLock;
    juce::ValueTree settingsTree { "settings" }; // guarded by writeLock

    // A message learnt on the audio thread, waiting for the message thread: bytes 0..2, bit 31 = present.
    std::atomic<juce::uint32> learntMessage { 0 };
    std::atomic<float> learntLastValue { -1.0f };

    std::atomic<juce::uint32> pendingWork { 0 };
    bool registeredForWork = false;

    JUCE_DECLARE_WEAK_REFERENCEABLE (MidiLearner)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MidiLearner)
};

/** The popup's result handler: 222 clears the mappings, 221 arms learning (told beside learntOn, the control
    the menu was opened on, when it is given), anything else does nothing. */
void myMenuCallback (int result, MidiLearner* learner, juce::Component* learntOn = nullptr);
} // namespace vexley
