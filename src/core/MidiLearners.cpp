/*
 * Matches the notes and controllers of an audio block against a list of mappings and passes a hit
 * on as a value through onMidiMatched; while learning, the next such message becomes a new mapping
 * instead. The audio thread reads a snapshot of the list and leaves other work as atomic bits,
 * which a shared timer delivers on the message thread. Writers take writeLock, copy the list,
 * change it, swap the snapshot and wait for the readers to leave. The settings tree, changed under
 * the same lock, keeps a storable entry for each mapping added by mapMidiCommand.
 */
#include "core/MidiLearners.h"

#include "foundation/MessageSink.h"
#include "foundation/Platform.h"

#include <cmath>
#include <thread>
#include <vector>

namespace vexley
{
//==============================================================================
struct MidiLearner::MappingSnapshot
{
    std::vector<MidiMessageParsed> items;             // immutable once published
    std::unique_ptr<std::atomic<float>[]> lastValues; // written by the audio thread while matching

    // Members are initialised in the order of their declaration, so items must stay declared
    // before lastValues: the array is sized from the list already moved in, as itemsToUse has been
    // emptied by then.
    explicit MappingSnapshot (std::vector<MidiMessageParsed> itemsToUse)
        : items (std::move (itemsToUse)), lastValues (new std::atomic<float>[items.size() + 1])
    {
        for (size_t i = 0; i < items.size(); ++i)
            lastValues[i].store (items[i].lastValue);
    }
};

// Counts a reader in before it loads the snapshot pointer, so a writer that swapped the pointer knows when the
// old snapshot is no longer read.
struct MidiLearner::ReadScope
{
    explicit ReadScope (const MidiLearner& l) noexcept : learner (l) { learner.readersInside.fetch_add (1); }
    ~ReadScope() { learner.readersInside.fetch_sub (1); }

    // The pointer holds until this scope ends. Code inside a scope must not publish on the same
    // thread, as publish would wait forever for a count that the scope itself keeps up.
    const MappingSnapshot* get() const noexcept { return learner.snapshot.load(); }

    const MidiLearner& learner;
};

//==============================================================================
// The learners that may have work for the message thread, and the timer that delivers it. The registry lock is
// taken by construction, destruction and the timer, never by the audio thread, which only sets atomic bits.
struct MessageThreadWorkRegistry
{
    struct Poller : private juce::Timer,
                    public juce::DeletedAtShutdown
    {
        Poller() = default;

        ~Poller() override
        {
            stopTimer();
            const juce::ScopedLock sl (lock());
            // Cleared so that a learner added later makes a new poller and remove does not stop a
            // deleted one.
            if (instance() == this)
                instance() = nullptr;
        }

        void start() { startTimer (MidiLearner::deliveryIntervalMs); }
        void stop() { stopTimer(); }

        void timerCallback() override { deliver(); }
    };

    static juce::CriticalSection& lock()
    {
        static juce::CriticalSection l;
        return l;
    }

    static juce::Array<MidiLearner*>& learners()
    {
        static juce::Array<MidiLearner*> list;
        return list;
    }

    static Poller*& instance()
    {
        static Poller* p = nullptr;
        return p;
    }

    static std::atomic<bool>& anyWork()
    {
        static std::atomic<bool> flag { false };
        return flag;
    }

    // Goes up under the lock with each add and remove, so deliver can tell that the list changed
    // beneath its loop even when its length is the same.
    static int& generation()
    {
        static int g = 0;
        return g;
    }

    static void add (MidiLearner* l)
    {
        const juce::ScopedLock sl (lock());
        learners().addIfNotAlreadyThere (l);
        ++generation();

        if (instance() == nullptr)
            instance() = new Poller();

        instance()->start();
    }

    static void remove (MidiLearner* l)
    {
        const juce::ScopedLock sl (lock());
        learners().removeFirstMatchingValue (l);
        ++generation();

        if (learners().isEmpty() && instance() != nullptr)
            instance()->stop();
    }

    static bool deliver()
    {
        // The flag goes down before any bits are taken. A request that arrives during the scan
        // raises it again and is found at the next tick; lowering it after the scan could leave
        // such a request lying.
        if (! anyWork().exchange (false))
            return false;

        // Held while the work runs, so a learner being destroyed on another thread waits in remove
        // until its delivery is over. The lock is re-entrant, which lets the work itself add or
        // remove learners.
        const juce::ScopedLock sl (lock());
        auto& list = learners();

        for (int i = 0; i < list.size(); ++i)
        {
            auto* learner = list.getUnchecked (i);
            const auto bits = learner->pendingWork.exchange (0);

            if (bits == 0)
                continue;

            // The work may delete the learner, so what follows looks at the generation and does
            // not touch the learner again. Setting i to -1 makes the loop go on from index 0.
            const int before = generation();
            learner->handleMessageThreadWork (bits);

            // The work added or removed learners (on this thread): scan again; taken bits are not seen twice.
            if (generation() != before)
                i = -1;
        }
        return true;
    }
};

//==============================================================================
MidiLearner::MidiLearner()
{
    MessageThreadWorkRegistry::add (this);
    registeredForWork = true;
}

MidiLearner::~MidiLearner()
{
    // Comes first, so that the timer can no longer reach this learner while its parts are taken
    // down.
    stopMessageThreadWork();

    const juce::ScopedLock sl (writeLock);
    // Unlike publish, this does not wait for readers: learnAndMatch and the other readers must
    // have finished for good before the learner is destroyed.
    delete snapshot.exchange (nullptr);
    masterReference.clear();
}

void MidiLearner::stopMessageThreadWork()
{
    // The flag makes a repeated call do nothing, so this may be called ahead of the destructor,
    // which calls it again.
    if (registeredForWork)
    {
        MessageThreadWorkRegistry::remove (this);
        registeredForWork = false;
    }
}

void MidiLearner::onMidiMatched (float, double) {}
int MidiLearner::getMidiValue() { return 0; }
void MidiLearner::incrementEncoder() {}
void MidiLearner::decrementEncoder() {}

//==============================================================================
namespace
{
juce::String reducedToIdCharacters (const juce::String& s)
{
    return s.retainCharacters ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_");
}

// The settings are laid out as settingsTree, then a child named by the learner's id, then a
// midiMap child with one entry per mapping. Changing the id therefore makes later writes go to a
// different branch.
const juce::Identifier midiMapType { "midiMap" };
const juce::Identifier noneId { "none" };
} // namespace

void MidiLearner::setName (const juce::String& n)
{
    {
        const juce::SpinLock::ScopedLockType sl (nameLock);
        name = n;
    }

    const auto reduced = reducedToIdCharacters (n);

    // The id follows the name just once, while it is still "none". A first name of "Cut Off 1"
    // gives the id CutOff1, and later names leave that id alone, so the stored mappings are still
    // found.
    if (reduced.isNotEmpty() && id == noneId)
        id = reduced;
}

void MidiLearner::setId (const juce::String& s)
{
    const auto reduced = reducedToIdCharacters (s);

    if (reduced.isEmpty())
        return;

    id = reduced;

    const auto current = getLearnerName();

    // The id is set before this call, so setName does not derive another one. getLearnerName has
    // released nameLock by now, which matters because a SpinLock cannot be taken twice by one
    // thread.
    if (current.isEmpty() || current == "none")
        setName (s);
}

juce::ValueTree MidiLearner::copyWithoutMappingWrites (const juce::ValueTree& tree) const
{
    const juce::ScopedLock sl (writeLock);
    return tree.createCopy();
}

// Leaves the id as it is, where setName may derive one from the name.
void MidiLearner::setLearnerNameOnly (const juce::String& n)
{
    const juce::SpinLock::ScopedLockType sl (nameLock);
    name = n;
}

juce::String MidiLearner::getLearnerName() const
{
    const juce::SpinLock::ScopedLockType sl (nameLock);
    return name;
}

//==============================================================================
bool MidiLearner::isMessageThread() noexcept
{
    // One query per thread: the framework's own check takes a mutex, which the audio thread should not.
    thread_local signed char cached = -1;

    if (cached < 0)
    {
        auto* mm = juce::MessageManager::getInstanceWithoutCreating();
        // Not cached: without a message manager the question has no answer yet, so the thread asks
        // again next time. Once a manager has answered, the result stays for the life of the
        // thread.
        if (mm == nullptr)
            return false;

        cached = mm->isThisTheMessageThread() ? 1 : 0;
    }

    return cached == 1;
}

void MidiLearner::requestMessageThreadWork (juce::uint32 bits) noexcept
{
    // Bits of the same kind merge, so many requests between two ticks lead to one delivery. They
    // are set before the flag, since a delivery that saw the flag first would lower it and find
    // nothing.
    pendingWork.fetch_or (bits);

    // The flag is mostly up already (the timer has not come yet): a load spares the exclusive store. Every
    // access is sequentially consistent, so a flag seen up is taken after the bits above were set.
    auto& anyWork = MessageThreadWorkRegistry::anyWork();
    if (! anyWork.load())
        anyWork.store (true);
}

void MidiLearner::postChangeMessage() noexcept
{
    if (isMessageThread())
        sendChangeMessage();
    else
        requestMessageThreadWork (changeMessageWork);
}

void MidiLearner::handleMessageThreadWork (juce::uint32 bits)
{
    // The mapping is committed before the change message goes out, so listeners called below
    // already find it in the list.
    if ((bits & learntMappingWork) != 0)
        commitLearntMapping();

    if ((bits & changeMessageWork) != 0)
        sendSynchronousChangeMessage();
}

bool MidiLearner::deliverPendingMessageThreadWork()
{
    // Delivers the waiting work of every registered learner, not just this one, without waiting
    // for the timer. Returns false when no work had been flagged.
    return MessageThreadWorkRegistry::deliver();
}

//==============================================================================
std::vector<MidiMessageParsed> MidiLearner::currentItems() const
{
    // Writers only (under writeLock), so the snapshot cannot be swapped meanwhile.
    std::vector<MidiMessageParsed> items;

    if (const auto* current = snapshot.load())
    {
        items = current->items;

        // The audio thread updates the atomics and not the items, so the live values are copied
        // back here. Without this each change to the list would reset them to what they were at
        // the last publish.
        for (size_t i = 0; i < items.size(); ++i)
            items[i].lastValue = current->lastValues[i].load();
    }

    return items;
}

void MidiLearner::publish (std::vector<MidiMessageParsed> items)
{
    // Called under writeLock. An empty list is published as no snapshot at all.
    std::unique_ptr<MappingSnapshot> next (items.empty() ? nullptr : new MappingSnapshot (std::move (items)));
    // The swap comes before the wait: a reader that enters afterwards gets the new snapshot, so
    // once the count has been seen at 0 nobody holds the old one. It is deleted when this function
    // returns.
    std::unique_ptr<MappingSnapshot> old (snapshot.exchange (next.release()));

    // The audio thread reads for microseconds; wait until nobody can still hold the old snapshot.
    while (readersInside.load() != 0)
        std::this_thread::yield();
}

juce::Array<MidiMessageParsed> MidiLearner::getMappings() const
{
    juce::Array<MidiMessageParsed> result;
    const ReadScope scope (*this);

    if (const auto* current = scope.get())
    {
        for (size_t i = 0; i < current->items.size(); ++i)
        {
            auto copy = current->items[i];
            copy.lastValue = current->lastValues[i].load();
            result.add (copy);
        }
    }

    return result;
}

int MidiLearner::getNumMappings() const noexcept
{
    const ReadScope scope (*this);
    const auto* current = scope.get();
    return current != nullptr ? (int) current->items.size() : 0;
}

// A ValueTree is a handle to shared data, so the caller gets the live tree and the lock covers
// just the copying of the handle. Use copyOfSettings for a tree that later mapping writes do not
// change.
juce::ValueTree MidiLearner::getSettingsTree() const
{
    const juce::ScopedLock sl (writeLock);
    return settingsTree;
}

juce::ValueTree MidiLearner::copyOfSettings (const juce::ValueTree& node) const
{
    const juce::ScopedLock sl (writeLock);
    return node.createCopy();
}

// Replaces the tree alone. The mappings used for matching stay as they are until loadMappingsFrom,
// mapMidiCommand or another writer publishes a new list.
void MidiLearner::setSettingsTree (juce::ValueTree newTree)
{
    const juce::ScopedLock sl (writeLock);
    settingsTree = newTree;
}

//==============================================================================
void MidiLearner::mapNextMidi (juce::Component* learntOn)
{
    // A message learnt before and not yet committed goes in first, so the slot is free again.
    commitLearntMapping();
    // Must follow the commit above, because mapMidiCommand ends by switching learning off.
    learning = true;
    displayMessageWindow (" Waiting for Midi ", learntOn);
    postChangeMessage();
}

void MidiLearner::mapMidiCommand (const MidiMessageParsed& mapping)
{
    {
        const juce::ScopedLock sl (writeLock);
        auto items = currentItems();
        items.push_back (mapping);
        publish (std::move (items));
        learning = false;

        auto node = settingsTree.getOrCreateChildWithName (id, nullptr).getOrCreateChildWithName (midiMapType, nullptr);
        // Stored entries run newest first, while the list used for matching has its newest at the
        // end.
        node.addChild (mapping.toMapEntry(), 0, nullptr);
    }

    postChangeMessage();
}

namespace
{
bool isNote (const juce::MidiMessage& m) noexcept
{
    // Status bytes 0x80 to 0x9F are note off and note on for all 16 channels; 0x93, for example,
    // is a note on for channel 4.
    return m.getRawDataSize() >= 2 && m.getRawData()[0] >= 0x80 && m.getRawData()[0] <= 0x9F;
}

/** Controllers with the same number, or notes with the same number, on any channel. */
bool sameControl (const juce::MidiMessage& a, const juce::MidiMessage& b) noexcept
{
    if (a.isController() && b.isController())
        return a.getControllerNumber() == b.getControllerNumber();

    return isNote (a) && isNote (b) && a.getNoteNumber() == b.getNoteNumber();
}
} // namespace

// Sets the fine flag on every mapping with the key's controller or note number, whatever its
// channel. The count includes mappings that already had the wanted setting; 0 means that neither
// the list nor the tree was touched.
int MidiLearner::setFineForMatching (const juce::MidiMessage& key, bool shouldBeFine)
{
    if (! key.isController() && ! isNote (key))
        return 0;

    int changed = 0;
    {
        const juce::ScopedLock sl (writeLock);
        auto items = currentItems();

        for (auto& m : items)
        {
            if (sameControl (m.message, key))
            {
                m.fine = shouldBeFine;
                ++changed;
            }
        }

        if (changed == 0)
            return 0;

        publish (std::move (items));

        // Every stored entry of those mappings, so the settings file reads back what is shown.
        auto midiMap = settingsTree.getOrCreateChildWithName (id, nullptr).getOrCreateChildWithName (midiMapType, nullptr);
        // Each entry is a handle to the stored node, so setting a property on this loop copy
        // changes the tree itself.
        for (auto entry : midiMap)
            if (sameControl (MidiMessageParsed::fromMapEntry (entry).message, key))
                entry.setProperty ("fine", shouldBeFine, nullptr);
    }

    postChangeMessage();
    return changed;
}

void MidiLearner::clearMap()
{
    const juce::ScopedLock sl (writeLock);
    // Drops a message that was learnt but not yet committed; otherwise the timer would bring it
    // back as a mapping after the clearing.
    learntMessage = 0;
    publish ({});

    auto node = settingsTree.getOrCreateChildWithName (id, nullptr).getOrCreateChildWithName (midiMapType, nullptr);
    for (int i = node.getNumChildren(); --i >= 0;)
        node.removeChild (i, nullptr);

    learning = false;
}

// Adds to the held mappings and leaves the settings tree alone. Returns how many were added: with
// 2 held and a file of 3 entries, one of them a duplicate, the list grows to 4 and the result is
// 2.
int MidiLearner::loadMappingsFrom (const juce::ValueTree& midiMap)
{
    const juce::ScopedLock sl (writeLock);
    auto items = currentItems();
    const auto heldBefore = items.size();

    for (const auto& entry : midiMap)
    {
        auto mapping = MidiMessageParsed::fromMapEntry (entry);
        bool alreadyHeld = false;

        // A held mapping without a device blocks the same message from any device, while one with
        // a device blocks that device's entry alone. The list includes entries added earlier in
        // this loop, so duplicates within the file are caught too.
        for (const auto& held : items)
            if (held.isEqualTo (mapping.message) && (held.device.isEmpty() || held.device == mapping.device))
                alreadyHeld = true;

        // An entry equal to a held mapping is skipped, and only that one: the same file read twice adds
        // nothing, and one duplicate in a file does not lose the entries after it.
        if (alreadyHeld)
            continue;

        items.push_back (mapping);
    }

    const auto added = (int) (items.size() - heldBefore);

    if (added > 0)
        publish (std::move (items));

    return added;
}

void MidiLearner::commitLearntMapping()
{
    auto packed = learntMessage.load();

    // Bit 31 marks the slot as taken and bits 0 to 23 hold the three bytes, the status lowest. The
    // bytes 0x90, 0x3C, 0x64 give 0x80643C90.
    if ((packed & 0x80000000u) == 0)
        return;

    const juce::MidiMessage learnt ((int) (packed & 0xFF), (int) ((packed >> 8) & 0xFF), (int) ((packed >> 16) & 0xFF));
    MidiMessageParsed mapping (learnt);
    mapping.lastValue = learntLastValue.load();

    // Published before the slot is freed, so the audio thread always sees the mapping in one of the two.
    mapMidiCommand (mapping);
    // Frees the slot if it still holds the message just committed; one learnt in the meantime
    // stays for the next commit. publish has waited for running blocks to end, so a block that
    // began with the old list could use the slot to its last event.
    learntMessage.compare_exchange_strong (packed, 0);

    displayMessageWindow ("Mapped " + mapping.device + learnt.getDescription());
}

//==============================================================================
float MidiLearner::getNormalizedValue (const juce::uint8* data, int size) noexcept
{
    if (size < 3)
        return 0.0f;

    const auto status = data[0] & 0xF0;

    // A note on with velocity 100 gives about 0.787. A note on with velocity 0 counts as a note
    // off and, like one, falls through to 0.
    if (status == 0x90 && data[2] > 0)
        return (float) data[2] * (1.0f / 127.0f);

    if (status == 0xB0)
        return (float) data[2] / 127.0f;

    return 0.0f;
}

float MidiLearner::getNormalizedValue (const juce::MidiMessage& m) noexcept
{
    return getNormalizedValue (m.getRawData(), m.getRawDataSize());
}

// Compares exactly, without a tolerance, so v should come from getNormalizedValue or a stored last
// value. A learnt message still waiting for its commit is included.
bool MidiLearner::anyMappingLastValueIs (float v) const noexcept
{
    const ReadScope scope (*this);

    if (const auto* current = scope.get())
        for (size_t i = 0; i < current->items.size(); ++i)
            if (current->lastValues[i].load() == v)
                return true;

    return (learntMessage.load() & 0x80000000u) != 0 && learntLastValue.load() == v;
}

// Runs on the audio thread for a whole block inside one ReadScope. onMidiMatched is called within
// that scope, so it must not change the mappings: publish would wait for this very call to return.
void MidiLearner::learnAndMatch (const juce::MidiBuffer& midi, float currentHostValue) noexcept
{
    if (midi.isEmpty())
        return;

    currentValue = currentHostValue;

    const ReadScope scope (*this);
    const auto* current = scope.get();

    if (! learning.load() && current == nullptr && (learntMessage.load() & 0x80000000u) == 0)
        return;

    const size_t numMapped = current != nullptr ? current->items.size() : 0;

    for (const auto event : midi)
    {
        const auto* data = event.data;
        const int size = event.numBytes;

        if (size < 3)
            continue;

        const auto status = data[0];
        // Lets through note off, note on (0x80 to 0x9F) and controllers (0xB0 to 0xBF); other
        // messages can be neither learnt nor matched.
        if ((status & 0xE0) != 0x80 && (status & 0xF0) != 0xB0)
            continue;

        const double time = (double) event.samplePosition;

        // The exchange gives the learning request to exactly one message. That message is not
        // matched as well, so learning a control does not move the value.
        if (learning.exchange (false))
        {
            // Written before the slot is marked as taken, so whoever sees bit 31 also finds this
            // value. -1 lies outside the 0 to 1 range of real values and means no match so far.
            learntLastValue = -1.0f;
            learntMessage = 0x80000000u | (juce::uint32) data[0] | ((juce::uint32) data[1] << 8) | ((juce::uint32) data[2] << 16);
            requestMessageThreadWork (learntMappingWork);
            continue;
        }

        // Loaded again for each event, because a message learnt earlier in this block must already
        // match the ones after it.
        const auto learnt = learntMessage.load();
        const juce::uint8 learntBytes[3] { (juce::uint8) (learnt & 0xFF), (juce::uint8) ((learnt >> 8) & 0xFF),
                                           (juce::uint8) ((learnt >> 16) & 0xFF) };
        const bool hasLearnt = (learnt & 0x80000000u) != 0;

        auto matchesAt = [&] (size_t i) {
            const auto& m = current->items[i].message;
            return MidiMessageParsed::matches (m.getRawData(), m.getRawDataSize(), data, size);
        };

        // Coarse: the first non-fine mapping in list order; the learnt one not yet committed comes last.
        const float v = getNormalizedValue (data, size);
        bool matched = false;

        for (size_t i = 0; i < numMapped && ! matched; ++i)
        {
            if (! current->items[i].fine && matchesAt (i))
            {
                current->lastValues[i] = v;
                matched = true;
            }
        }

        if (! matched && hasLearnt && MidiMessageParsed::matches (learntBytes, 3, data, size))
        {
            learntLastValue = v;
            matched = true;
        }

        if (matched)
        {
            // Remembered so that a fine message later in the block refines this value and not the
            // host's older one.
            currentValue = v;
            onMidiMatched (v, time);
            continue;
        }

        // Fine: only a fine mapping can be left; it sets the fraction within the current 1/127 step.
        for (size_t i = 0; i < numMapped; ++i)
        {
            if (current->items[i].fine && matchesAt (i))
            {
                current->lastValues[i] = v;
                constexpr float step = 1.0f / 127.0f;
                const float c = currentValue.load();
                // With c = 0.5 the fmod part is about 0.00394, which leaves 63/127 = 0.49606. A
                // fine value of 64/127 adds 0.00397 and gives about 0.50003; a value of 1 adds one
                // full step. currentValue is not updated, so further fine messages replace the
                // fraction instead of adding to it.
                onMidiMatched (v / 127.0f + (c - std::fmod (c, step)), time);
                break;
            }
        }
    }
}

//==============================================================================
juce::PopupMenu MidiLearner::createMidiLearnMenu() const
{
    juce::PopupMenu menu;
    menu.addItem (addMidiTriggerItem, "Add Midi Trigger", true, false);
    menu.addItem (clearShortcutsItem, "Clear Shortcuts", true, false);

    const auto mappings = getMappings();

    if (! mappings.isEmpty())
    {
        menu.addSectionHeader ("Mapped:");

        // Runs backwards to list the newest mapping on top. The item ids keep the list index, but
        // myMenuCallback does not act on them, so choosing a mapping changes nothing.
        for (int i = mappings.size(); --i >= 0;)
            menu.addColouredItem (firstMappingItem + i, mappings.getReference (i).message.getDescription(),
                                  juce::Colours::green, true, false);
    }

    return menu;
}

bool MidiLearner::displayMenuIfAppropriate (juce::Component* target)
{
    return displayMenuIfAppropriate (target, platform::currentModifiers());
}

bool MidiLearner::displayMenuIfAppropriate (juce::Component* target, juce::ModifierKeys modifiers)
{
    if (! (modifiers.isCtrlDown() || modifiers.isRightButtonDown()))
        return false;

    // The menu is asynchronous: this function returns true as soon as it is launched, and the
    // learner or the component may be gone when a choice is made. The weak references then yield
    // null, and a dead learner is skipped.
    juce::WeakReference<MidiLearner> weakThis (this);
    createMidiLearnMenu().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (target),
                                         [weakThis, learntOn = juce::Component::SafePointer<juce::Component> (target)] (int result) {
                                             if (auto* learner = weakThis.get())
                                                 myMenuCallback (result, learner, learntOn.getComponent());
                                         });
    return true;
}

void myMenuCallback (int result, MidiLearner* learner, juce::Component* learntOn)
{
    if (learner == nullptr)
        return;

    // A dismissed menu reports 0, which matches neither item and so does nothing.
    if (result == MidiLearner::clearShortcutsItem)
        learner->clearMap();
    else if (result == MidiLearner::addMidiTriggerItem)
        learner->mapNextMidi (learntOn);
}
} // namespace vexley
