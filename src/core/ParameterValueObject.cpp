#include "core/ParameterValueObject.h"

#include <algorithm>
#include <cmath>
#include <thread>

namespace vexley
{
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
        const ParameterValueObject* owner;
        const NotifyFrame* outer;
    };

    thread_local const NotifyFrame* innermostNotification = nullptr;
} // namespace

ParameterValueObject::ParameterValueObject()
{
    const juce::ScopedLock sl (realTimeCurve.getLock());
    realTimeCurve.ensureStorageAllocated (10);
}

ParameterValueObject::~ParameterValueObject()
{
    const juce::ScopedLock sl (listenerWriteLock);
    delete listenerSnapshot.exchange (nullptr);

    for (auto* retired : retiredSnapshots)
        delete retired;

    retiredSnapshots.clear();
}

//==============================================================================
void ParameterValueObject::storeValue (float v)
{
    // A NaN or an infinity would spread through every processor that reads the value.
    if (! std::isfinite (v) || v == value.load (std::memory_order_relaxed))
        return;

    value.store ((v >= -1.0e-8f && v <= 1.0e-8f) ? 0.0f : v, std::memory_order_relaxed);
    valueChangeTime.store (juce::Time::getMillisecondCounter(), std::memory_order_relaxed);

    // A listener may drop the last outside reference to us; stay alive until every listener has run.
    // Objects that nobody counts (made on the stack) are left alone.
    const bool counted = getReferenceCount() > 0;

    if (counted)
        incReferenceCount();

    notifyListeners();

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
    notifiersInFlight.fetch_add (1);

    if (const auto* snapshot = listenerSnapshot.load())
    {
        for (auto i = snapshot->items.size(); i-- > 0;)
        {
            auto* listener = snapshot->items[i];

            // One removed by an earlier listener of this round is not called (it may be gone).
            if (isListed (listener))
                listener->PVO_Changed (*this);
        }
    }

    notifiersInFlight.fetch_sub (1);
    innermostNotification = frame.outer;
}

bool ParameterValueObject::isListed (Listener* listener) const noexcept
{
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

void ParameterValueObject::publish (ListenerSnapshot* next)
{
    if (auto* previous = listenerSnapshot.exchange (next))
        retiredSnapshots.push_back (previous);
}

void ParameterValueObject::waitForOtherNotifiers() const noexcept
{
    int ownNotifications = 0;

    for (auto* frame = innermostNotification; frame != nullptr; frame = frame->outer)
        if (frame->owner == this)
            ++ownNotifications;

    while (notifiersInFlight.load() > ownNotifications)
        std::this_thread::yield();
}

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
void ParameterValueObject::setQProps (int type, juce::NormalisableRange<float> range, int, bool)
{
    if (type == unquantized)
    {
        UnQ_Prop.maxRange = range;
        UnQ_Prop.currentRange = range;
    }
    else if (type == beatQuantized)
    {
        Beat_Prop.available = true;
        Beat_Prop.units = beatUnits;
        Beat_Prop.maxRange = range;
        Beat_Prop.currentRange = range;
    }
}

void ParameterValueObject::resetToMaxRange()
{
    auto& props = getActiveProps();
    props.currentRange = props.maxRange;
}

void ParameterValueObject::setUnits (const juce::String& newUnits)
{
    if (units == newUnits)
        return;

    units = newUnits;
    UnQ_Prop.units = newUnits;
}

QuantizeProperties& ParameterValueObject::getActiveProps() noexcept
{
    switch (quantizeType.load (std::memory_order_relaxed))
    {
        case pitchQuantized: return Pitch_Prop;
        case beatQuantized:  return Beat_Prop;
        default:             return UnQ_Prop;
    }
}

const QuantizeProperties& ParameterValueObject::getActiveProps() const noexcept
{
    return const_cast<ParameterValueObject*> (this)->getActiveProps();
}

QuantizeProperties& ParameterValueObject::getDefaultProps() noexcept
{
    if (beatIndex.load (std::memory_order_relaxed) != BeatQuantizations::none)
        return Beat_Prop;

    if (scale.load (std::memory_order_relaxed) == MusicalScales::none)
        return UnQ_Prop;

    return Pitch_Prop;
}

float ParameterValueObject::getDefaultValue() const noexcept
{
    return const_cast<ParameterValueObject*> (this)->getDefaultProps().defaultValue;
}

//==============================================================================
void ParameterValueObject::setBeatQuant (int beat)
{
    if (beat == BeatQuantizations::allInts || beat == BeatQuantizations::wholeNumbers)
    {
        integerValues = true;
        return;
    }

    beatIndex = beat;

    if (beat != BeatQuantizations::none)
    {
        quantizeType = beatQuantized;
        Beat_Prop.available = true;
        scale = MusicalScales::none;
        Beat_Prop.units = beatUnits;
        units = beatUnits;
    }
    else
    {
        quantizeType = unquantized;
        units = UnQ_Prop.units;
    }

    clampIntoCurrentRange();
}

void ParameterValueObject::setPitchQuant (int newScale)
{
    scale = newScale;

    if (newScale == MusicalScales::none)
    {
        quantizeType = unquantized;
        units = UnQ_Prop.units;
    }
    else
    {
        Pitch_Prop.available = true;
        quantizeType = pitchQuantized;
        Pitch_Prop.units = pitchUnits;
        units = pitchUnits;
        beatIndex = BeatQuantizations::none;
    }

    clampIntoCurrentRange();
}

void ParameterValueObject::clampIntoCurrentRange()
{
    const auto& range = getCurrentRange();
    const float start = range.start;
    const float end = std::max (range.end, start);
    const float current = getValue();
    const float clamped = current < start ? start : std::min (end, current);

    if (clamped != current)
        storeValue (clamped);
}

float ParameterValueObject::quantizeValue (float v) const noexcept
{
    return vexley::quantizeValue (v,
                                  beatIndex.load (std::memory_order_relaxed),
                                  scale.load (std::memory_order_relaxed),
                                  Pitch_Prop.key,
                                  getValue());
}

//==============================================================================
void ParameterValueObject::addRealTimePoint (float newValue, float time)
{
    if (! std::isfinite (newValue) || ! std::isfinite (time))
        return;

    const juce::ScopedLock sl (realTimeCurve.getLock());

    for (const auto& point : realTimeCurve)
        if (point.time == static_cast<double> (time))
            return;

    realTimeCurve.add ({ newValue, static_cast<double> (time) });

    RealTimeDataSorter sorter;
    realTimeCurve.sort (sorter, true);

    value.store (realTimeCurve.getLast().value, std::memory_order_relaxed);
    valueChangeTime.store (juce::Time::getMillisecondCounter(), std::memory_order_relaxed);
}
} // namespace vexley
