/*
 * Holds one float with its ranges and units, and calls the listeners on the writing thread when
 * storeValue changes it. The listener list and the set-up data share one pattern: a writer under a
 * lock builds a new immutable copy, swaps an atomic pointer and retires the old copy. Readers take
 * no lock; they raise an in-flight counter before they load the pointer, and writers free retired
 * copies once they see that counter at zero. Range changes go through publishLocked, which also
 * refreshes a sequence-guarded set of plain numbers. Switching quantisation publishes first and
 * then clamps the value, which may call listeners.
 */
#include "core/ParameterValueObject.h"

#include "foundation/FastThreadLocal.h"

#include <algorithm>
#include <cmath>
#include <thread>

namespace vexley
{
// One fixed state of the listener list. Adding or removing builds a new one, so a notifier can go
// on walking the old vector meanwhile. Removing the last listener publishes a null pointer, not an
// empty snapshot.
struct ParameterValueObject::ListenerSnapshot
{
    std::vector<Listener*> items; // in the order they were added
};

namespace
{
const juce::String beatUnits { "meas" };
const juce::String pitchUnits { "semis" };

// The notifications running on this thread, innermost first, so that a listener removed from inside a
// notification does not wait for its own thread.
struct NotifyFrame
{
    // Compared with this in waitForOtherNotifiers, so that rounds of other objects on the same
    // thread are not counted.
    const ParameterValueObject* owner;
    const NotifyFrame* outer;
};

VEXLEY_FAST_THREAD_LOCAL const NotifyFrame* innermostNotification = nullptr;

// A range's conversion functions are private; an explicit instantiation may name them (the standard
// access idiom), so that a range rebuilt from its numbers is only used where it converts the same.
using Range = juce::NormalisableRange<float>;
using RangeFunction = Range::ValueRemapFunction Range::*;

struct FromTag
{
    friend RangeFunction rangeFunctionOf (FromTag);
};
struct ToTag
{
    friend RangeFunction rangeFunctionOf (ToTag);
};
struct SnapTag
{
    friend RangeFunction rangeFunctionOf (SnapTag);
};

// Instantiating this defines the friend function that the matching tag declares, and that function
// returns Member. Calls find it through their tag argument, because rangeFunctionOf is not
// declared at namespace scope.
template <typename Tag, RangeFunction Member>
struct RangeFunctionAccess
{
    friend RangeFunction rangeFunctionOf (Tag) { return Member; }
};

template struct RangeFunctionAccess<FromTag, &Range::convertFrom0To1Function>;
template struct RangeFunctionAccess<ToTag, &Range::convertTo0To1Function>;
template struct RangeFunctionAccess<SnapTag, &Range::snapToLegalValueFunction>;

// One function is enough to return true: PlainRangeNumbers covers only the start, end, interval
// and skew arithmetic, so a range with just its own snap function must still be read as a full
// NormalisableRange.
bool hasOwnFunctions (const Range& r) noexcept
{
    return r.*rangeFunctionOf (FromTag()) != nullptr
           || r.*rangeFunctionOf (ToTag()) != nullptr
           || r.*rangeFunctionOf (SnapTag()) != nullptr;
}

// Whether a block is open on this thread, and its reading once something in the block asked for the time.
VEXLEY_FAST_THREAD_LOCAL bool blockClockSet = false;
VEXLEY_FAST_THREAD_LOCAL bool blockClockRead = false;
// Has a meaning only while both flags above are true on this thread.
VEXLEY_FAST_THREAD_LOCAL juce::uint32 blockClockReading = 0;
} // namespace

juce::uint32 millisecondCounterReadOnly() noexcept
{
    return (juce::uint32) (juce::Time::getHighResolutionTicks() / 1000);
}

// Example: if the first stamp in a block reads 5000, a second one 3 ms later in the same block
// also gets 5000, so both changes carry the same time.
juce::uint32 blockMillisecondCounter() noexcept
{
    if (! blockClockSet)
        return millisecondCounterReadOnly();

    // The first stamp of the block reads the clock: a block that stamps nothing reads it not at all.
    if (! blockClockRead)
    {
        blockClockReading = millisecondCounterReadOnly();
        blockClockRead = true;
    }
    return blockClockReading;
}

BlockClockScope::BlockClockScope() noexcept
{
    if (blockClockSet)
        return;

    // Drops the reading of this thread's previous block; without this the first stamp here would
    // reuse that old time.
    blockClockRead = false;
    blockClockSet = true;
    owner = true;
}

BlockClockScope::~BlockClockScope()
{
    // A nested scope has owner false and leaves the flag set, so the outer block keeps its single
    // reading after the inner scope ends.
    if (owner)
        blockClockSet = false;
}

ParameterValueObject::ParameterValueObject()
{
    {
        const juce::ScopedLock sl (realTimeCurve.getLock());
        // Reserves room up front, so that the first ten recorded points need no allocation while
        // the curve's lock is held.
        realTimeCurve.ensureStorageAllocated (10);
    }

    const juce::ScopedLock sl (propsLock);
    // readPublished dereferences the published pointer without a null test, so a first copy must
    // exist before anyone can read.
    publishLocked();
}

ParameterValueObject::~ParameterValueObject()
{
    {
        const juce::ScopedLock sl (propsLock);
        // Frees the copies without looking at the in-flight counters, so no reader or notifier may
        // still be running when the object is destroyed.
        delete publishedProps.exchange (nullptr);

        for (auto* retired : retiredProps)
            delete retired;

        retiredProps.clear();
    }

    const juce::ScopedLock sl (listenerWriteLock);
    delete listenerSnapshot.exchange (nullptr);

    for (auto* retired : retiredSnapshots)
        delete retired;

    retiredSnapshots.clear();
}

//==============================================================================
void ParameterValueObject::storeValue (float v)
{
    if (storeValueQuietly (v))
        tellListeners();
}

bool ParameterValueObject::storeValueQuietly (float v) noexcept
{
    // A NaN or an infinity would spread through every processor that reads the value.
    if (! std::isfinite (v) || v == value.load (std::memory_order_relaxed))
        return false;

    // Tiny values become exactly zero: 5e-9 arriving while the value is 0.25 stores 0 and reports
    // a change.
    value.store ((v >= -1.0e-8f && v <= 1.0e-8f) ? 0.0f : v, std::memory_order_relaxed);
    valueChangeTime.store (blockMillisecondCounter(), std::memory_order_relaxed);
    return true;
}

void ParameterValueObject::tellListeners()
{
    // A listener may drop the last outside reference to us; stay alive until every listener has run.
    // Objects that nobody counts (made on the stack) are left alone.
    const bool counted = getReferenceCount() > 0;

    // With a count of zero, raising and then dropping it would delete an object that the reference
    // count does not own, hence the test.
    if (counted)
        incReferenceCount();

    notifyListeners();

    // This may delete the object if the listeners let go of the other references, so no member may
    // be used after it.
    if (counted)
        decReferenceCount();
}

void ParameterValueObject::handleAsyncUpdate()
{
    notifyListeners();
}

void ParameterValueObject::notifyListeners()
{
    const NotifyFrame frame { this, innermostNotification };
    innermostNotification = &frame;
    // Must come before the snapshot is loaded: in the reverse order a writer could see zero and
    // free the snapshot between the two steps.
    notifiersInFlight.fetch_add (1);

    if (const auto* snapshot = listenerSnapshot.load())
    {
        // Example: with A, B, C added in that order, C is called first. If C removes A, B is still
        // called and A is skipped. A listener added during the round is not in this snapshot and
        // waits for the next round.
        for (auto i = snapshot->items.size(); i-- > 0;)
        {
            auto* listener = snapshot->items[i];

            // One removed by an earlier listener of this round is not called (it may be gone).
            if (isListed (listener))
                listener->PVO_Changed (*this);
        }
    }

    // Lowered only after the last callback has returned, because waitForOtherNotifiers takes a
    // lower count as proof that a round is over.
    notifiersInFlight.fetch_sub (1);
    innermostNotification = frame.outer;
}

bool ParameterValueObject::isListed (Listener* listener) const noexcept
{
    // Loads the current snapshot afresh, not the one being walked, which is how a removal made
    // during the round is noticed.
    const auto* snapshot = listenerSnapshot.load();
    return snapshot != nullptr
           && std::find (snapshot->items.begin(), snapshot->items.end(), listener) != snapshot->items.end();
}

void ParameterValueObject::add_PVO_Listener (Listener* listener)
{
    if (listener == nullptr)
        return;

    const juce::ScopedLock sl (listenerWriteLock);
    const auto* current = listenerSnapshot.load();

    if (current != nullptr
        && std::find (current->items.begin(), current->items.end(), listener) != current->items.end())
        return;

    auto* next = new ListenerSnapshot();
    if (current != nullptr)
        next->items = current->items;

    next->items.push_back (listener);
    publish (next);
    reclaimRetiredSnapshots();
}

void ParameterValueObject::remove_PVO_Listener (Listener* listener)
{
    {
        // The lock covers only the swap and is released before the wait below: a listener still
        // running on another thread may need it to add or remove a listener.
        const juce::ScopedLock sl (listenerWriteLock);
        const auto* current = listenerSnapshot.load();

        if (current == nullptr
            || std::find (current->items.begin(), current->items.end(), listener) == current->items.end())
            return;

        ListenerSnapshot* next = nullptr;

        if (current->items.size() > 1)
        {
            next = new ListenerSnapshot();
            next->items.reserve (current->items.size() - 1);

            for (auto* item : current->items)
                if (item != listener)
                    next->items.push_back (item);
        }

        publish (next);
    }

    // The caller may destroy the listener as soon as we return: let notifications on other threads that may
    // still hold it finish first.
    waitForOtherNotifiers();

    const juce::ScopedLock sl (listenerWriteLock);
    reclaimRetiredSnapshots();
}

// The caller holds listenerWriteLock. The old snapshot is kept on the retired list because a
// notifier may still be walking it.
void ParameterValueObject::publish (ListenerSnapshot* next)
{
    if (auto* previous = listenerSnapshot.exchange (next))
        retiredSnapshots.push_back (previous);
}

void ParameterValueObject::waitForOtherNotifiers() const noexcept
{
    // A listener may store a value again and so start a nested round; each such round on this
    // thread adds a frame and must be counted.
    int ownNotifications = 0;

    for (auto* frame = innermostNotification; frame != nullptr; frame = frame->outer)
        if (frame->owner == this)
            ++ownNotifications;

    // Example: this thread is inside one round and another thread inside a second, so the counter
    // is 2 and ownNotifications 1, and the loop yields until the counter is 1. Waiting for zero
    // would never end, since this thread's round cannot finish before the removal returns.
    while (notifiersInFlight.load() > ownNotifications)
        std::this_thread::yield();
}

// Called with listenerWriteLock held. If a round is running, the retired snapshots stay until a
// later add or remove, or the destructor, frees them.
void ParameterValueObject::reclaimRetiredSnapshots()
{
    // A notifier that starts after this check sees only the published snapshot.
    if (notifiersInFlight.load() != 0)
        return;

    for (auto* retired : retiredSnapshots)
        delete retired;

    retiredSnapshots.clear();
}

//==============================================================================
UnitsKind unitsKindOf (const juce::String& units) noexcept
{
    struct Entry
    {
        const char* text;
        UnitsKind kind;
    };

    // Holds a row for each kind except other; a units string missing here, or spelt "db", comes
    // out as other.
    static constexpr Entry entries[] = {
        { "%", UnitsKind::percent },
        { "dB", UnitsKind::decibels },
        { "Hz", UnitsKind::hertz },
        { "sec", UnitsKind::seconds },
        { "ms", UnitsKind::milliseconds },
        { "meas", UnitsKind::measures },
        { "semis", UnitsKind::semitones },
    };

    for (const auto& entry : entries)
        if (units == entry.text)
            return entry.kind;

    return UnitsKind::other;
}

//==============================================================================
int ParameterValueObject::groupIndex (int group) noexcept
{
    // The order 0 unquantised, 1 beat, 2 pitch is shared by groupProps, publishLocked,
    // publishPlainRangesLocked and getPitchKey; change it in all of them together.
    return group == beatQuantized ? 1 : (group == pitchQuantized ? 2 : 0);
}

QuantizeProperties& ParameterValueObject::groupProps (int group) noexcept
{
    switch (groupIndex (group))
    {
        case 1: return beatProps;
        case 2: return pitchProps;
        default: return unqProps;
    }
}

// Needs propsLock. Copies all three groups even if one changed, so that a reader finds them
// consistent with each other.
void ParameterValueObject::publishLocked()
{
    auto* next = new PublishedProps { { unqProps, beatProps, pitchProps } };
    publishPlainRangesLocked();

    if (auto* previous = publishedProps.exchange (next))
        retiredProps.push_back (previous);

    reclaimRetiredPropsLocked();
}

void ParameterValueObject::publishPlainRangesLocked() noexcept
{
    const auto sequence = plainSequence.load (std::memory_order_relaxed);
    // Example: 4 becomes 5 here and 6 at the end. A reader that starts at 5, or starts at 4 and
    // then finds another number, throws its numbers away and reads again, so a new start is not
    // paired with an old end.
    plainSequence.store (sequence + 1);

    const QuantizeProperties* groups[] = { &unqProps, &beatProps, &pitchProps };
    for (int i = 0; i < 3; ++i)
    {
        const auto& r = groups[i]->maxRange;
        auto& target = plainMaxRanges[i];
        target.start.store (r.start);
        target.end.store (r.end);
        target.interval.store (r.interval);
        target.skew.store (r.skew);
        target.symmetricSkew.store (r.symmetricSkew);
        // False sends readMaxRange to the full published range, whose own functions these numbers
        // cannot express.
        target.plain.store (! hasOwnFunctions (r));
    }

    plainSequence.store (sequence + 2);
}

// Needs propsLock. Copies that cannot be freed now stay in the list for a later publication or the
// destructor.
void ParameterValueObject::reclaimRetiredPropsLocked()
{
    // A reader that counts itself in after this check finds only the published copy.
    if (readersInFlight.load() != 0)
        return;

    for (auto* retired : retiredProps)
        delete retired;

    retiredProps.clear();
}

template <typename Read>
auto ParameterValueObject::readPublished (Read&& read) const noexcept
{
    // Counting in before loading the pointer keeps a writer from freeing the copy between the two
    // steps.
    readersInFlight.fetch_add (1);
    // Plain auto makes the result a value, finished before the count drops. A callback must not
    // return a pointer into props, which may be freed afterwards.
    auto result = read (*publishedProps.load());
    readersInFlight.fetch_sub (1);
    return result;
}

void ParameterValueObject::editProps (int group, const std::function<void (QuantizeProperties&)>& edit)
{
    const juce::ScopedLock sl (propsLock);
    // The edit works on the writers' copy, so readers see none of its steps until publishLocked
    // swaps in the result.
    edit (groupProps (group));
    publishLocked();
}

void ParameterValueObject::editActiveProps (const std::function<void (QuantizeProperties&)>& edit)
{
    editProps (quantizeType.load(), edit);
}

QuantizeProperties ParameterValueObject::getProps (int group) const
{
    const juce::ScopedLock sl (propsLock);
    // The copy is made before the lock is released. The cast is needed only because groupProps is
    // not const; nothing is changed.
    return const_cast<ParameterValueObject*> (this)->groupProps (group);
}

QuantizeProperties ParameterValueObject::getActiveProps() const
{
    return getProps (quantizeType.load());
}

juce::NormalisableRange<float> ParameterValueObject::getMaxRange (int group) const noexcept
{
    const int index = groupIndex (group);
    return readPublished ([index] (const PublishedProps& props) { return props.groups[index].maxRange; });
}

juce::NormalisableRange<float> ParameterValueObject::getCurrentRange (int group) const noexcept
{
    const int index = groupIndex (group);
    return readPublished ([index] (const PublishedProps& props) { return props.groups[index].currentRange; });
}

juce::NormalisableRange<float> ParameterValueObject::getMaxRange() const noexcept
{
    return getMaxRange (quantizeType.load (std::memory_order_relaxed));
}

juce::NormalisableRange<float> ParameterValueObject::getCurrentRange() const noexcept
{
    return getCurrentRange (quantizeType.load (std::memory_order_relaxed));
}

const juce::NormalisableRange<float>& ParameterValueObject::getMaxRangeInPlace() const noexcept
{
    // Returns a reference without taking propsLock, so an edit on another thread could change the
    // range while it is being read.
    return const_cast<ParameterValueObject*> (this)->groupProps (quantizeType.load (std::memory_order_relaxed)).maxRange;
}

bool ParameterValueObject::isAvailable (int group) const noexcept
{
    const int index = groupIndex (group);
    return readPublished ([index] (const PublishedProps& props) { return props.groups[index].available; });
}

int ParameterValueObject::getPitchKey() const noexcept
{
    return readPublished ([] (const PublishedProps& props) { return props.groups[2].key; });
}

//==============================================================================
void ParameterValueObject::setQProps (int type, juce::NormalisableRange<float> range, int, bool)
{
    if (type == unquantized)
    {
        // Capturing by reference works because editProps runs the edit before it returns.
        editProps (unquantized, [&range] (QuantizeProperties& props) {
            props.maxRange = range;
            props.currentRange = range;
        });
    }
    else if (type == beatQuantized)
    {
        editProps (beatQuantized, [&range] (QuantizeProperties& props) {
            props.available = true;
            props.units = beatUnits;
            props.maxRange = range;
            props.currentRange = range;
        });
    }
}

void ParameterValueObject::resetToMaxRange()
{
    editActiveProps ([] (QuantizeProperties& props) { props.currentRange = props.maxRange; });
}

void ParameterValueObject::setUnitsLocked (const juce::String& newUnits)
{
    units = newUnits;
    // Updated together with the string under propsLock, so that threads which may not read the
    // string can use the kind instead.
    unitsKind.store (static_cast<int> (unitsKindOf (newUnits)), std::memory_order_relaxed);
}

void ParameterValueObject::setUnits (const juce::String& newUnits)
{
    const juce::ScopedLock sl (propsLock);

    if (units == newUnits)
        return;

    setUnitsLocked (newUnits);
    unqProps.units = newUnits;
}

juce::String ParameterValueObject::getUnits() const
{
    const juce::ScopedLock sl (propsLock);
    return units;
}

int ParameterValueObject::getDefaultGroup() const noexcept
{
    // The beat step is tested first, so it decides even when a scale is set.
    if (beatIndex.load (std::memory_order_relaxed) != BeatQuantizations::none)
        return beatQuantized;

    if (scale.load (std::memory_order_relaxed) == MusicalScales::none)
        return unquantized;

    return pitchQuantized;
}

float ParameterValueObject::getDefaultValue() const noexcept
{
    const int index = groupIndex (getDefaultGroup());
    return readPublished ([index] (const PublishedProps& props) { return props.groups[index].defaultValue; });
}

void ParameterValueObject::setDefaultValue (float newDefault)
{
    editProps (getDefaultGroup(), [newDefault] (QuantizeProperties& props) { props.defaultValue = newDefault; });
}

//==============================================================================
bool ParameterValueObject::setEnabled (bool on)
{
    // The flag is set first, so other threads see the new state even when enabledValue has to wait
    // for the message thread.
    enabled.store (on, std::memory_order_relaxed);

    if (! juce::MessageManager::existsAndIsCurrentThread())
        return false;

    syncEnabledValue();
    return true;
}

void ParameterValueObject::syncEnabledValue()
{
    // Reads the flag at the time of the call, so after several changes from other threads only the
    // latest state is passed on.
    const bool on = enabled.load (std::memory_order_relaxed);

    if ((bool) enabledValue.getValue() != on)
        enabledValue = on;
}

//==============================================================================
void ParameterValueObject::setBeatQuant (int beat)
{
    // These two steps leave the active group, the ranges and the value as they are.
    if (beat == BeatQuantizations::allInts || beat == BeatQuantizations::wholeNumbers)
    {
        integerValues = true;
        return;
    }

    {
        const juce::ScopedLock sl (propsLock);
        beatIndex = beat;

        if (beat != BeatQuantizations::none)
        {
            quantizeType = beatQuantized;
            beatProps.available = true;
            // Beat and pitch quantisation exclude each other here: choosing a beat step clears the
            // scale, as setPitchQuant clears the beat step.
            scale = MusicalScales::none;
            beatProps.units = beatUnits;
            setUnitsLocked (beatUnits);
        }
        else
        {
            quantizeType = unquantized;
            // The unquantised group keeps the parameter's own units. Example: "Hz" turns into
            // "meas" when a beat step is set and comes back from unqProps here.
            setUnitsLocked (unqProps.units);
        }

        // Needed even when no range changed: it moves the range generation on, so a reader that
        // kept a conversion for the earlier group redoes it.
        publishLocked();
    }

    // Runs after propsLock is released, because clamping may call listeners, and they should not
    // run while that lock is held.
    clampIntoCurrentRange();
}

void ParameterValueObject::setPitchQuant (int newScale)
{
    {
        const juce::ScopedLock sl (propsLock);
        scale = newScale;

        if (newScale == MusicalScales::none)
        {
            quantizeType = unquantized;
            setUnitsLocked (unqProps.units);
        }
        else
        {
            pitchProps.available = true;
            quantizeType = pitchQuantized;
            pitchProps.units = pitchUnits;
            setUnitsLocked (pitchUnits);
            beatIndex = BeatQuantizations::none;
        }

        publishLocked();
    }

    clampIntoCurrentRange();
}

void ParameterValueObject::clampIntoCurrentRange()
{
    const auto range = getCurrentRange();
    const float start = range.start;
    // Guards against a range whose end lies below its start: with 5 to 2, end becomes 5 and any
    // value is clamped to 5. With 0 to 1, a value of 3 becomes 1.
    const float end = std::max (range.end, start);
    const float current = getValue();
    const float clamped = current < start ? start : std::min (end, current);

    if (clamped != current)
        storeValue (clamped);
}

float ParameterValueObject::quantizeValue (float v) const noexcept
{
    // The namespace is needed: inside the class the plain name would find this member and not the
    // free function.
    return vexley::quantizeValue (v,
                                  beatIndex.load (std::memory_order_relaxed),
                                  scale.load (std::memory_order_relaxed),
                                  getPitchKey(),
                                  getValue());
}

//==============================================================================
void ParameterValueObject::addRealTimePoint (float newValue, float time)
{
    if (! std::isfinite (newValue) || ! std::isfinite (time))
        return;

    const juce::ScopedLock sl (realTimeCurve.getLock());

    // The first point at a given time wins; a later one with the same time is dropped and the
    // value stays as it was.
    for (const auto& point : realTimeCurve)
        if (point.time == static_cast<double> (time))
            return;

    realTimeCurve.add ({ newValue, static_cast<double> (time) });

    RealTimeDataSorter sorter;
    realTimeCurve.sort (sorter, true);

    // Takes the point with the greatest time, which need not be the new one. Example: with 0.2
    // recorded at time 1.0, adding 0.9 at time 0.5 leaves the value at 0.2.
    value.store (realTimeCurve.getLast().value, std::memory_order_relaxed);
    valueChangeTime.store (blockMillisecondCounter(), std::memory_order_relaxed);
}
} // namespace vexley
