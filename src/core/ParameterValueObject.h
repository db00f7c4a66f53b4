#pragma once

#include "core/Quantisation.h"

#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>
#include <juce_graphics/juce_graphics.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <vector>

namespace vexley
{
/** Ranges and settings of one kind of quantisation (unquantised, beat or pitch). Plain data, copied by value. */
struct QuantizeProperties
{
    bool available = false;                      // this kind may be used for the parameter
    juce::NormalisableRange<float> maxRange;     // widest range while this kind is active
    juce::NormalisableRange<float> currentRange; // the range in use (the user may narrow it)
    int key = 0;                                 // root of the scale, 0..11 semitones (pitch group only)
    bool showKey = false;
    juce::String units;        // "meas" for beat, "semis" for pitch, the own units otherwise
    float defaultValue = 0.0f; // the default while this group is the default group
};

/** The numbers of a range without conversion functions of its own, with the framework's NormalisableRange
    arithmetic step for step (the same results to the bit), minus the checks for those functions and the cost
    of building and destroying them: what the audio thread converts with. Plain data; any thread. */
struct PlainRangeNumbers
{
    float start = 0.0f, end = 1.0f, interval = 0.0f, skew = 1.0f;
    bool symmetricSkew = false;

    static float clampTo0To1 (float value) noexcept { return value < 0.0f ? 0.0f : (1.0f < value ? 1.0f : value); }

    float convertTo0to1 (float v) const noexcept
    {
        const float proportion = clampTo0To1 ((v - start) / (end - start));
        if (skew == 1.0f)
            return proportion;
        if (! symmetricSkew)
            return std::pow (proportion, skew);
        const float distanceFromMiddle = 2.0f * proportion - 1.0f;
        return (1.0f + std::pow (std::abs (distanceFromMiddle), skew) * (distanceFromMiddle < 0.0f ? -1.0f : 1.0f)) / 2.0f;
    }

    float convertFrom0to1 (float proportion) const noexcept
    {
        proportion = clampTo0To1 (proportion);
        if (! symmetricSkew)
        {
            if (skew != 1.0f && proportion > 0.0f)
                proportion = std::exp (std::log (proportion) / skew);
            return start + (end - start) * proportion;
        }
        float distanceFromMiddle = 2.0f * proportion - 1.0f;
        if (skew != 1.0f && distanceFromMiddle != 0.0f)
            distanceFromMiddle = std::exp (std::log (std::abs (distanceFromMiddle)) / skew) * (distanceFromMiddle < 0.0f ? -1.0f : 1.0f);
        return start + (end - start) / 2.0f * (1.0f + distanceFromMiddle);
    }

    float snapToLegalValue (float v) const noexcept
    {
        if (interval > 0.0f)
            v = start + interval * std::floor ((v - start) / interval + 0.5f);
        return (v <= start || end <= start) ? start : (v >= end ? end : v);
    }
};

/** What a units string says, for the threads that must not touch the string itself (the audio thread). */
enum class UnitsKind : int
{
    other = 0,    // anything else, the empty string included
    percent,      // "%"
    decibels,     // "dB"
    hertz,        // "Hz"
    seconds,      // "sec"
    milliseconds, // "ms"
    measures,     // "meas"
    semitones     // "semis"
};

/** The kind of a units string; exact, case-sensitive comparison. Allocates nothing. */
UnitsKind unitsKindOf (const juce::String& units) noexcept;

/** juce::Time::getMillisecondCounter's reading (the same monotonic clock and origin), without its write to a
    process-wide last value: every instance's audio thread reads it, and a shared line written by all of them
    would pass between their cores with each block. Any thread. */
juce::uint32 millisecondCounterReadOnly() noexcept;

/** The millisecond clock as of the host block that the calling thread is processing: the block's first time
    stamp reads the clock once (BlockClockScope) and every later one inside it takes that reading; outside a
    block it is millisecondCounterReadOnly. Any thread. */
juce::uint32 blockMillisecondCounter() noexcept;

/** Opens the block that the calling thread starts, whose first stamp reads the clock; a nested scope keeps
    the outer block. */
class BlockClockScope
{
public:
    BlockClockScope() noexcept;
    ~BlockClockScope();

private:
    bool owner = false;
    JUCE_DECLARE_NON_COPYABLE (BlockClockScope)
};

/** One recorded point of a value curve. */
struct RealTimeCurve
{
    float value = 0.0f;
    double time = 0.0;
};

/** The shared, listenable value under one or more parameters: the plain value (in the parameter's units),
    its units, beat and pitch quantisation with a maximum and a current range per kind, the default value,
    display colour and icon, host-gesture and enabled values, and a recorded value curve.

    Set-up data (the three groups' ranges, units, defaults and key, and the units string) is kept twice: the
    writers' copy, guarded by a lock that only the message and load/save threads take, and an immutable
    published copy that every thread reads without a lock or an allocation (a range's conversion functions
    must be plain functions or lambdas without captures, which copy without allocating). Every change
    publishes a new copy at once, so a reader (the audio thread too) sees each group whole, either before or
    after a change, never half of one.

    Threads: storeValue and quantizeValue on any thread (the audio thread during MIDI and automation, the
    message thread from widgets and menus, the load/save thread while a scene loads); listeners run on the
    writing thread. getValue, the published reads (getMaxRange, getCurrentRange, getDefaultValue, getPitchKey,
    isAvailable, getUnitsKind) and the atomics on any thread. editProps, the quantisation setters, setQProps,
    resetToMaxRange, setUnits, setDefaultValue, getProps, getActiveProps and getUnits on the message thread or
    the load/save thread (they take the writers' lock or copy a string). setEnabled and isEnabledFlagSet on
    any thread; enabledValue, gestureValue and syncEnabledValue only on the message thread. Listeners are
    added and removed on the message thread or the load/save thread (when parameters are built, linked or
    destroyed), also while other threads store values; a listener must not wait for a thread that may be
    removing a listener from the same value object. addRealTimePoint on any thread (takes the curve's own
    lock). */
class ParameterValueObject : public juce::ReferenceCountedObject,
                             public juce::AsyncUpdater
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<ParameterValueObject>;

    /** Told synchronously, on the writing thread, after the value changed. */
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void PVO_Changed (ParameterValueObject&) = 0;
    };

    /** Orders recorded points by ascending time. */
    struct RealTimeDataSorter
    {
        static int compareElements (const RealTimeCurve& a, const RealTimeCurve& b) noexcept
        {
            return a.time < b.time ? -1 : (b.time < a.time ? 1 : 0);
        }
    };

    ParameterValueObject();
    ~ParameterValueObject() override;

    //==============================================================================
    /** The one way to change the value: an equal value does nothing; a value within +-1e-8 is stored as 0;
        a value that is not finite is refused (the value stays and nobody is told); otherwise the change is
        time-stamped and every listener is called at once, the most recently added first.
        Allocates nothing and takes no lock. */
    void storeValue (float v);

    /** storeValue's store without telling the listeners: returns whether the value changed, and the caller
        then tells them (tellListeners), at once or later. Allocates nothing and takes no lock. */
    bool storeValueQuietly (float v) noexcept;

    /** Calls every listener as storeValue does after a change. */
    void tellListeners();

    float getValue() const noexcept { return value.load (std::memory_order_relaxed); }

    /** Adds a listener unless it is already there. */
    void add_PVO_Listener (Listener* listener);

    /** Removes a listener if present; safe while the list is being iterated, also on another thread: when it
        returns, no other thread is still calling the removed listener. */
    void remove_PVO_Listener (Listener* listener);

    /** Calls every listener, the most recently added first. Nothing here triggers it: value changes are told
        synchronously by storeValue. */
    void handleAsyncUpdate() override;

    //==============================================================================
    /** Type 0: the unquantised maximum and current range := range. Type 1: the beat group becomes available
        with units "meas" and range as its maximum and current range. Other types: nothing. Changes neither
        quantizeType, value nor units and tells no listener. The int and bool are not used. */
    void setQProps (int type, juce::NormalisableRange<float> range, int = 0, bool = false);

    /** The active group's current range := its maximum range. */
    void resetToMaxRange();

    /** When the units differ: units and the unquantised group's units := newUnits. */
    void setUnits (const juce::String& newUnits);

    /** The units (a copy). Not the audio thread: it reads getUnitsKind. */
    juce::String getUnits() const;

    /** The kind of the current units, kept in step with them. Any thread. */
    UnitsKind getUnitsKind() const noexcept { return static_cast<UnitsKind> (unitsKind.load (std::memory_order_relaxed)); }

    //==============================================================================
    /** Changes one group's set-up data (unquantized, beatQuantized or pitchQuantized; anything else is the
        unquantised group) under the writers' lock and publishes it. The edit must not call back into this
        object. Changes neither the value nor the units string and tells no listener. */
    void editProps (int group, const std::function<void (QuantizeProperties&)>& edit);

    /** editProps on the group that quantizeType selects. */
    void editActiveProps (const std::function<void (QuantizeProperties&)>& edit);

    /** A copy of one group's set-up data, and of the active group's. */
    QuantizeProperties getProps (int group) const;
    QuantizeProperties getActiveProps() const;

    /** The published maximum and current range of the active group (the one quantizeType selects), or of a
        given group. Lock-free and allocation-free: any thread. */
    juce::NormalisableRange<float> getMaxRange() const noexcept;
    juce::NormalisableRange<float> getCurrentRange() const noexcept;
    juce::NormalisableRange<float> getMaxRange (int group) const noexcept;
    juce::NormalisableRange<float> getCurrentRange (int group) const noexcept;

    /** The writers' copy of the active group's maximum range, in place, for the framework's
        getNormalisableRange: read it only on a thread that changes ranges (message or load/save thread), and
        keep no reference across a change. Every other reader takes getMaxRange. */
    const juce::NormalisableRange<float>& getMaxRangeInPlace() const noexcept;

    /** Runs read on the published maximum range of the active group in place, without copying the range
        (its conversion functions make a copy costly on the audio thread). Any thread. */
    template <typename Read>
    auto readMaxRange (Read&& read) const noexcept
    {
        // The common case: a range of plain numbers, read with loads alone (no read-modify-write) and handed
        // over as PlainRangeNumbers (read takes either kind of range).
        const int group = groupIndex (quantizeType.load (std::memory_order_relaxed));
        PlainRangeNumbers plain;
        if (readPlainMaxRange (group, plain))
            return read (static_cast<const PlainRangeNumbers&> (plain));

        readersInFlight.fetch_add (1);
        const auto& props = *publishedProps.load();
        auto result = read (props.groups[groupIndex (quantizeType.load (std::memory_order_relaxed))].maxRange);
        readersInFlight.fetch_sub (1);
        return result;
    }

    /** Changes whenever ranges or the active group are published (odd while a publication is under way): a
        reader that keeps a conversion checks it before reusing the result. Any thread. */
    unsigned getRangeGeneration() const noexcept { return plainSequence.load(); }

    /** Whether a group may be used, as published. Any thread. */
    bool isAvailable (int group) const noexcept;

    /** The root of the scale, as published. Any thread. */
    int getPitchKey() const noexcept;

    /** The group that holds the default value: beat when a beat step is set, else unquantised when no scale
        is set, else pitch (chosen by beatIndex and scale, not by quantizeType). Any thread. */
    int getDefaultGroup() const noexcept;
    float getDefaultValue() const noexcept;
    void setDefaultValue (float newDefault);

    //==============================================================================
    /** Selects a beat step (0 switches beat quantisation off) and re-clamps the value into the now active
        current range. Steps 6 and 9 only make the value whole-numbered. */
    void setBeatQuant (int beat);

    /** Selects a scale mask (1 switches pitch quantisation off) and re-clamps the value into the now active
        current range. */
    void setPitchQuant (int newScale);

    /** The quantised form of v by the current beat step, scale and key; changes nothing. A value that is not
        finite gives the current value back. Allocates nothing and takes no lock. */
    float quantizeValue (float v) const noexcept;

    //==============================================================================
    /** Adds a point to the recorded curve unless one has exactly that time, keeps the curve sorted and sets
        the value to the latest point's value without telling listeners. Takes the curve's own lock. */
    void addRealTimePoint (float newValue, float time);

    //==============================================================================
    // Display data: written while a processor builds its parameters; read by widgets on the message thread.
    // Each icon has its own fill and stroke; an empty path means no icon. onIcon replaces icon while on.
    juce::Path icon;
    juce::FillType iconFill { juce::Colours::transparentBlack };
    juce::FillType iconStroke { juce::Colours::white };
    juce::Path onIcon;
    juce::FillType onIconFill { juce::Colours::transparentBlack };
    juce::FillType onIconStroke { juce::Colours::white };
    juce::Colour colour { juce::Colours::white };

    // Quantisation selection: written on the message/load thread, read by quantizeValue on the audio thread.
    std::atomic<int> beatIndex { BeatQuantizations::none };
    std::atomic<int> scale { MusicalScales::none };
    std::atomic<bool> integerValues { false };

    // Which group is active: written on the message/load thread, read on any thread.
    std::atomic<int> quantizeType { unquantized };

    // The plain value: written only through storeValue or addRealTimePoint (any thread), read on any thread.
    std::atomic<float> value { 0.0f };
    std::atomic<bool> recording { false };

    // The host-gesture and enabled state for the views: juce::Values, so only the message thread touches them
    // (juce::Value tells its listeners later, on the message thread). Parameters set them through their
    // gesture calls and setEnabled, which defer work from other threads to the message thread.
    juce::Value gestureValue { juce::var (false) };
    juce::Value enabledValue { juce::var (true) };

    /** The enabled state that every thread reads. Any thread. */
    bool isEnabledFlagSet() const noexcept { return enabled.load (std::memory_order_relaxed); }

    /** Sets the enabled flag, and on the message thread enabledValue too. Returns false when called on another
        thread: enabledValue then waits for syncEnabledValue on the message thread. Any thread. */
    bool setEnabled (bool on);

    /** enabledValue := the enabled flag. Message thread. */
    void syncEnabledValue();

    // juce::Time::getMillisecondCounter at the last change of value; any thread.
    std::atomic<juce::uint32> valueChangeTime { 0 };

    juce::Array<RealTimeCurve, juce::CriticalSection> realTimeCurve; // guarded by its own lock

private:
    struct ListenerSnapshot;

    /** The published set-up data: immutable once published. Readers count themselves in readersInFlight
        while they copy from it; a replaced one is freed by a writer once no reader is in flight. */
    struct PublishedProps
    {
        QuantizeProperties groups[3];
    };

    /** The numbers of a maximum range that has no conversion functions of its own, copied without a
        read-modify-write so that the audio thread reads it cheaply. Writers (under propsLock) bump the
        sequence to odd, store the numbers and bump it to even; a reader retries while it saw a change. */
    struct PlainRange
    {
        std::atomic<float> start { 0.0f }, end { 1.0f }, interval { 0.0f }, skew { 1.0f };
        std::atomic<bool> symmetricSkew { false };
        std::atomic<bool> plain { false }; // false: the range converts through its own functions
    };

    bool readPlainMaxRange (int index, PlainRangeNumbers& range) const noexcept
    {
        for (;;)
        {
            const auto before = plainSequence.load();
            const auto& source = plainMaxRanges[index];
            const bool isPlain = source.plain.load();
            range.start = source.start.load();
            range.end = source.end.load();
            range.interval = source.interval.load();
            range.skew = source.skew.load();
            range.symmetricSkew = source.symmetricSkew.load();

            if ((before & 1u) == 0 && plainSequence.load() == before)
                return isPlain;
        }
    }

    void publishPlainRangesLocked() noexcept;

    static int groupIndex (int group) noexcept;
    QuantizeProperties& groupProps (int group) noexcept; // writers' copy: propsLock held
    void publishLocked();
    void reclaimRetiredPropsLocked();
    template <typename Read>
    auto readPublished (Read&& read) const noexcept;
    void setUnitsLocked (const juce::String& newUnits);

    void clampIntoCurrentRange();
    void notifyListeners();
    bool isListed (Listener*) const noexcept;
    void publish (ListenerSnapshot* next);
    void waitForOtherNotifiers() const noexcept;
    void reclaimRetiredSnapshots();

    // Listeners live in immutable snapshots: writers (message/load thread, under listenerWriteLock) publish a
    // new one, notifiers (any thread) read the current one without a lock, counted in notifiersInFlight.
    std::atomic<ListenerSnapshot*> listenerSnapshot { nullptr };
    std::atomic<int> notifiersInFlight { 0 };
    juce::CriticalSection listenerWriteLock;
    std::vector<ListenerSnapshot*> retiredSnapshots;

    // The writers' copy of the set-up data, guarded by propsLock (never taken on the audio thread).
    mutable juce::CriticalSection propsLock;
    QuantizeProperties unqProps, beatProps, pitchProps;
    juce::String units;
    std::atomic<int> unitsKind { static_cast<int> (UnitsKind::other) };

    PlainRange plainMaxRanges[3];
    std::atomic<unsigned> plainSequence { 0 };

    std::atomic<PublishedProps*> publishedProps { nullptr };
    mutable std::atomic<int> readersInFlight { 0 };
    std::vector<PublishedProps*> retiredProps; // guarded by propsLock

    std::atomic<bool> enabled { true };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ParameterValueObject)
};
} // namespace vexley
