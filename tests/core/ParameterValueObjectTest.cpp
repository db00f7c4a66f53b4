/*
 * Exercises a reference-counted float parameter that tells listeners about value changes and keeps
 * separate ranges, units and defaults for its unquantized, beat and pitch groups. The earlier
 * tests drive storeValue and watch the rounds it starts, through one listener that logs call order
 * and another that counts calls. Later ones check how choosing a beat step or a scale moves the
 * active group, and with it the units and the clamped value. Two tests run real threads against
 * one object and judge their counters after joining them. Listeners are registered by raw address,
 * so those that would die before the object are removed first.
 */
#include "core/ParameterValueObject.h"

#include <gtest/gtest.h>

#include <chrono>

#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

namespace vexley
{
namespace
{
using Range = juce::NormalisableRange<float>;

// Records every call into a shared journal, so tests can see the order across listeners.
struct JournalListener : ParameterValueObject::Listener
{
    JournalListener (std::vector<char>& journalToUse, char nameToUse) : journal (journalToUse), name (nameToUse) {}

    void PVO_Changed (ParameterValueObject& vo) override
    {
        journal.push_back (name);
        lastSeen = vo.getValue();
    }

    // Held by reference, so the vector has to outlive the listener; the tests declare it first.
    std::vector<char>& journal;
    char name;
    // Starts at a value that no test stores while this listener is registered, so a listener that
    // was never called can't pass for one that saw the new value.
    float lastSeen = -1.0f;
};

// The count is atomic because the threaded test has two writers that may notify the same listener
// while the main thread polls it.
struct CountingListener : ParameterValueObject::Listener
{
    void PVO_Changed (ParameterValueObject&) override { ++calls; }
    std::atomic<int> calls { 0 };
};

// Compares the four numbers exactly, which works because the tests expect ranges to be copied, not
// recomputed. Conversion functions are not compared, so two ranges that map differently can still
// count as the same here.
bool sameRange (const Range& a, const Range& b)
{
    return a.start == b.start && a.end == b.end && a.interval == b.interval && a.skew == b.skew;
}
} // namespace

TEST (ParameterValueObject, StartsUnquantisedWithUnitRangesAndZeroDefault)
{
    ParameterValueObject::Ptr vo = new ParameterValueObject();

    EXPECT_EQ (vo->getValue(), 0.0f);
    EXPECT_EQ (vo->beatIndex.load(), 0);
    EXPECT_EQ (vo->scale.load(), 1);
    EXPECT_EQ (vo->quantizeType.load(), unquantized);
    EXPECT_EQ (vo->getDefaultGroup(), (int) unquantized);
    EXPECT_EQ (vo->getDefaultValue(), 0.0f);
    EXPECT_EQ (vo->colour, juce::Colours::white);
    EXPECT_FALSE (static_cast<bool> (vo->gestureValue.getValue()));
    EXPECT_TRUE (static_cast<bool> (vo->enabledValue.getValue()));

    // The three groups start out alike. Later tests lean on this: a group still showing the unit
    // range and not available has not been filled.
    for (int group : { (int) unquantized, (int) beatQuantized, (int) pitchQuantized })
    {
        const auto props = vo->getProps (group);
        EXPECT_FALSE (props.available);
        EXPECT_TRUE (sameRange (props.maxRange, Range (0.0f, 1.0f)));
        EXPECT_TRUE (sameRange (props.currentRange, Range (0.0f, 1.0f)));
    }
}

TEST (ParameterValueObject, StoresValuesWithinOneHundredMillionthAsZero)
{
    struct Case
    {
        float input;
        float stored;
    };
    // The limit itself counts as zero: 1.0e-8 is stored as 0, while 1.5e-8 is kept as it is. The
    // sign makes no difference.
    const Case cases[] = {
        { 5.0e-9f, 0.0f },
        { -1.0e-8f, 0.0f },
        { 1.0e-8f, 0.0f },
        { -5.0e-9f, 0.0f },
        { -1.5e-8f, -1.5e-8f },
        { 1.5e-8f, 1.5e-8f },
        { -3.25f, -3.25f },
    };

    for (const auto& c : cases)
    {
        ParameterValueObject::Ptr vo = new ParameterValueObject();
        // A fresh object already holds 0, so without this first store the zero cases would pass
        // even if the second store did nothing.
        vo->storeValue (1.0f);
        vo->storeValue (c.input);
        EXPECT_EQ (vo->getValue(), c.stored) << c.input;
    }
}

TEST (ParameterValueObject, EqualOrNonFiniteValueCallsNobodyAndKeepsTheTimeStamp)
{
    ParameterValueObject::Ptr vo = new ParameterValueObject();
    CountingListener listener;
    vo->add_PVO_Listener (&listener);

    vo->storeValue (0.25f);
    ASSERT_EQ (listener.calls.load(), 1);
    EXPECT_NE (vo->valueChangeTime.load(), 0u);

    // Plants a marker in place of the real stamp. Any later write to it shows at once, whereas two
    // real stamps could happen to be equal.
    vo->valueChangeTime = 7u;
    // NaN compares unequal to everything, itself included, so a plain "has it changed" test would
    // let it through. These inputs therefore need a rejection apart from the equality check.
    for (const float same : { 0.25f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity() })
        vo->storeValue (same);

    EXPECT_EQ (listener.calls.load(), 1);
    EXPECT_EQ (vo->valueChangeTime.load(), 7u);
    EXPECT_EQ (vo->getValue(), 0.25f);
    // The listener is declared after vo and so is destroyed before it; removing it keeps a dead
    // address out of the list.
    vo->remove_PVO_Listener (&listener);
}

TEST (ParameterValueObject, CallsListenersMostRecentlyAddedFirstAndEachOnce)
{
    std::vector<char> journal;
    JournalListener a (journal, 'A'), b (journal, 'B'), c (journal, 'C');
    ParameterValueObject::Ptr vo = new ParameterValueObject();

    vo->add_PVO_Listener (&a);
    vo->add_PVO_Listener (&b);
    vo->add_PVO_Listener (&c);
    // Had the second add moved A to the newest place, the round below would read A, C, B instead
    // of C, B, A.
    vo->add_PVO_Listener (&a); // already there: stays first added

    vo->storeValue (0.5f);
    EXPECT_EQ (journal, (std::vector<char> { 'C', 'B', 'A' }));
    EXPECT_EQ (a.lastSeen, 0.5f) << "listeners see the new value";

    journal.clear();
    vo->remove_PVO_Listener (&b);
    // Runs a round directly, with no change of value, so the journal shows just the effect of
    // removing B on the order.
    vo->handleAsyncUpdate();
    EXPECT_EQ (journal, (std::vector<char> { 'C', 'A' }));

    vo->remove_PVO_Listener (&a);
    vo->remove_PVO_Listener (&c);
}

TEST (ParameterValueObject, ListenerRemovedDuringARoundIsNotCalledAfterwards)
{
    std::vector<char> journal;
    auto first = std::make_unique<JournalListener> (journal, 'A');
    ParameterValueObject::Ptr vo = new ParameterValueObject();

    // Called first (added last): removes and deletes the listener that would be called next.
    struct Remover : ParameterValueObject::Listener
    {
        void PVO_Changed (ParameterValueObject& changed) override
        {
            // The order matters: the address must leave the list while the listener still exists,
            // because reset() deletes it and empties the test's own pointer.
            changed.remove_PVO_Listener (victim->get());
            victim->reset();
            changed.remove_PVO_Listener (this); // itself too, without waiting for its own round
            ++calls;
        }
        // Points at the test's unique_ptr rather than at the listener, so the callback can destroy
        // the listener in the middle of a round.
        std::unique_ptr<JournalListener>* victim = nullptr;
        int calls = 0;
    } remover;
    remover.victim = &first;

    vo->add_PVO_Listener (first.get());
    vo->add_PVO_Listener (&remover);
    vo->storeValue (1.0f);

    EXPECT_EQ (remover.calls, 1);
    // The victim would have logged 'A' had the round gone on to it; an empty journal shows that
    // the round noticed the removal.
    EXPECT_TRUE (journal.empty());

    // Needs a value other than 1.0, since storing an equal value starts no round and the check
    // below would prove nothing.
    vo->storeValue (2.0f);
    EXPECT_EQ (remover.calls, 1) << "no longer listed";
}

// Here the only outside reference vanishes inside a callback. The object has to keep itself alive
// until the round ends, because the next listener still reads its value.
TEST (ParameterValueObject, SurvivesAListenerDroppingTheLastReference)
{
    std::vector<char> journal;
    JournalListener survivor (journal, 'S');
    ParameterValueObject::Ptr holder = new ParameterValueObject();

    struct Dropper : ParameterValueObject::Listener
    {
        void PVO_Changed (ParameterValueObject&) override { holder->reset(); }
        ParameterValueObject::Ptr* holder = nullptr;
    } dropper;
    dropper.holder = &holder;

    // Added first, so it is called last, after the dropper has cleared the holder. Its lastSeen of
    // 3.0 is therefore read from an object that nobody outside holds any more.
    holder->add_PVO_Listener (&survivor);
    holder->add_PVO_Listener (&dropper);
    holder->storeValue (3.0f); // the object goes once every listener has run

    // No listener is removed in this test: the holder is null by now, and both listeners outlive
    // the object.
    EXPECT_EQ (holder, nullptr);
    EXPECT_EQ (journal, std::vector<char> { 'S' });
    EXPECT_EQ (survivor.lastSeen, 3.0f);
}

// Checks that once remove_PVO_Listener has returned, no thread calls that listener again, so its
// owner may delete it straight away.
TEST (ParameterValueObject, RemovedListenerIsNeverCalledWhileOtherThreadsWrite)
{
    ParameterValueObject::Ptr vo = new ParameterValueObject();
    CountingListener resident;
    vo->add_PVO_Listener (&resident);

    std::atomic<bool> stop { false };
    std::atomic<int> callsAfterRemoval { 0 };

    struct Guarded : ParameterValueObject::Listener
    {
        explicit Guarded (std::atomic<int>& lateCalls) : late (lateCalls) {}
        void PVO_Changed (ParameterValueObject&) override
        {
            // The flag is set after removal has returned, so a call that finds it set has come too
            // late. Calls that overlap the removal itself are not counted.
            if (removed.load())
                ++late;
        }
        std::atomic<bool> removed { false };
        // The counter belongs to the test, because a Guarded lives for one round and its count has
        // to survive it.
        std::atomic<int>& late;
    };

    // Two writers at once, like MIDI on the audio thread and a host or widget write elsewhere.
    auto writer = [&] (float a, float b) {
        // Alternating between two values keeps a writer from repeating itself, as an equal value
        // would notify nobody. The two writers use four different values for the same reason.
        for (int i = 0; ! stop.load(); ++i)
            vo->storeValue ((i & 1) != 0 ? a : b);
    };

    std::thread audio (writer, 1.0f, 2.0f);
    std::thread host (writer, 3.0f, 4.0f);

    for (int round = 0; round < 2000; ++round)
    {
        auto guarded = std::make_unique<Guarded> (callsAfterRemoval);
        vo->add_PVO_Listener (guarded.get());
        std::this_thread::yield();
        vo->remove_PVO_Listener (guarded.get());
        guarded->removed = true;
        // Yields while the listener is still alive but already flagged, which gives a late call
        // the chance to be counted before the object is deleted.
        std::this_thread::yield();
        guarded.reset();
    }

    // On a busy machine the writers may not have run yet: give them a moment (bounded) to be seen at all.
    for (int wait = 0; wait < 5000 && resident.calls.load() == 0; ++wait)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));

    // Both writers must have finished before the counters are judged and before the resident
    // listener goes out of scope.
    stop = true;
    audio.join();
    host.join();

    EXPECT_EQ (callsAfterRemoval.load(), 0);
    EXPECT_GT (resident.calls.load(), 0);
    vo->remove_PVO_Listener (&resident);
}

TEST (ParameterValueObject, SetQPropsFillsOnlyTheNamedGroup)
{
    ParameterValueObject::Ptr vo = new ParameterValueObject();
    vo->setUnits ("%");
    CountingListener listener;
    vo->add_PVO_Listener (&listener);

    // The pitch group ignores this call: despite the range and the extra arguments it stays
    // unavailable and keeps its unit range.
    vo->setQProps (pitchQuantized, Range (-12.0f, 12.0f), 3, true);
    EXPECT_FALSE (vo->getProps (pitchQuantized).available);
    EXPECT_TRUE (sameRange (vo->getProps (pitchQuantized).maxRange, Range (0.0f, 1.0f)));

    // For the beat group the call sets both the maximum and the current range, fills in the units
    // and marks the group available. It does not select the group, so getUnits() still gives the
    // unquantized "%".
    vo->setQProps (beatQuantized, Range (0.015625f, 4.0f));
    EXPECT_TRUE (vo->getProps (beatQuantized).available);
    EXPECT_EQ (vo->getProps (beatQuantized).units, "meas");
    EXPECT_TRUE (sameRange (vo->getProps (beatQuantized).maxRange, Range (0.015625f, 4.0f)));
    EXPECT_TRUE (sameRange (vo->getProps (beatQuantized).currentRange, Range (0.015625f, 4.0f)));
    EXPECT_EQ (vo->getUnits(), "%");
    EXPECT_EQ (vo->quantizeType.load(), unquantized);

    vo->setQProps (unquantized, Range (-20.0f, 20.0f));
    EXPECT_TRUE (sameRange (vo->getProps (unquantized).maxRange, Range (-20.0f, 20.0f)));
    EXPECT_TRUE (sameRange (vo->getCurrentRange(), Range (-20.0f, 20.0f)));
    // Unlike the beat group, the unquantized group is not marked available by being given a range.
    EXPECT_FALSE (vo->getProps (unquantized).available);

    EXPECT_EQ (listener.calls.load(), 0);
    vo->remove_PVO_Listener (&listener);
}

TEST (ParameterValueObject, ResetToMaxRangeRestoresOnlyTheActiveGroup)
{
    ParameterValueObject::Ptr vo = new ParameterValueObject();
    vo->editProps (unquantized, [] (QuantizeProperties& props) { props.maxRange = Range (0.0f, 100.0f); });
    // A separate edit per field also shows that a later edit keeps what an earlier one wrote:
    // maxRange must still be 0 to 100 when the reset copies it.
    vo->editProps (unquantized, [] (QuantizeProperties& props) { props.currentRange = Range (10.0f, 20.0f); });
    vo->editProps (beatQuantized, [] (QuantizeProperties& props) { props.maxRange = Range (0.0f, 4.0f); });
    vo->editProps (beatQuantized, [] (QuantizeProperties& props) { props.currentRange = Range (1.0f, 2.0f); });
    vo->editProps (pitchQuantized, [] (QuantizeProperties& props) { props.maxRange = Range (-24.0f, 24.0f); });
    vo->editProps (pitchQuantized, [] (QuantizeProperties& props) { props.currentRange = Range (0.0f, 12.0f); });

    vo->resetToMaxRange();
    EXPECT_TRUE (sameRange (vo->getProps (unquantized).currentRange, Range (0.0f, 100.0f)));
    EXPECT_TRUE (sameRange (vo->getProps (beatQuantized).currentRange, Range (1.0f, 2.0f)));
    EXPECT_TRUE (sameRange (vo->getProps (pitchQuantized).currentRange, Range (0.0f, 12.0f)));

    // Set directly instead of through setPitchQuant, so that nothing but the active group changes
    // before the second reset.
    vo->quantizeType = pitchQuantized;
    vo->resetToMaxRange();
    EXPECT_TRUE (sameRange (vo->getProps (pitchQuantized).currentRange, Range (-24.0f, 24.0f)));
    EXPECT_TRUE (sameRange (vo->getProps (beatQuantized).currentRange, Range (1.0f, 2.0f)));
}

// The default is picked by a fixed precedence: a chosen beat step wins, then a chosen scale, then
// the unquantized group. The active quantizeType has no say in it.
TEST (ParameterValueObject, DefaultGroupFollowsBeatStepAndScaleNotTheActiveRanges)
{
    ParameterValueObject::Ptr vo = new ParameterValueObject();
    vo->editProps (unquantized, [] (QuantizeProperties& props) { props.defaultValue = 0.1f; });
    vo->editProps (beatQuantized, [] (QuantizeProperties& props) { props.defaultValue = 0.2f; });
    vo->editProps (pitchQuantized, [] (QuantizeProperties& props) { props.defaultValue = 0.3f; });

    // Makes beat the active group without choosing a beat step, so the default stays at the
    // unquantized 0.1.
    vo->quantizeType = beatQuantized;
    EXPECT_EQ (vo->getDefaultValue(), 0.1f);

    vo->scale = MusicalScales::major;
    EXPECT_EQ (vo->getDefaultValue(), 0.3f);

    // The scale is still major here, so getting 0.2 rather than 0.3 shows that the beat step
    // outranks it.
    vo->beatIndex = BeatQuantizations::triplets;
    EXPECT_EQ (vo->getDefaultValue(), 0.2f);

    // Writing follows the same precedence as reading, so the new default lands in the beat group.
    vo->setDefaultValue (0.7f);
    EXPECT_EQ (vo->getProps (beatQuantized).defaultValue, 0.7f);
}

TEST (ParameterValueObject, BeatAndPitchSelectionSwitchUnitsAndGroups)
{
    ParameterValueObject::Ptr vo = new ParameterValueObject();
    vo->setUnits ("%");

    vo->setBeatQuant (BeatQuantizations::straight);
    EXPECT_EQ (vo->getUnits(), "meas");
    EXPECT_EQ (vo->quantizeType.load(), beatQuantized);
    EXPECT_TRUE (vo->getProps (beatQuantized).available);
    EXPECT_EQ (vo->getProps (unquantized).units, "%");

    vo->setBeatQuant (BeatQuantizations::none);
    EXPECT_EQ (vo->getUnits(), "%");
    EXPECT_EQ (vo->quantizeType.load(), unquantized);

    vo->setBeatQuant (BeatQuantizations::common);
    // This choice is not a beat step of its own: it turns whole numbers on and leaves the earlier
    // step and its units in place.
    vo->setBeatQuant (BeatQuantizations::allInts);
    EXPECT_EQ (vo->beatIndex.load(), BeatQuantizations::common);
    EXPECT_EQ (vo->getUnits(), "meas");
    EXPECT_TRUE (vo->integerValues.load());

    // Beat and pitch exclude each other, so choosing a scale puts the beat step back to 0; the
    // call after it checks the opposite direction.
    vo->setPitchQuant (MusicalScales::major);
    EXPECT_EQ (vo->beatIndex.load(), 0);
    EXPECT_EQ (vo->getUnits(), "semis");
    EXPECT_EQ (vo->getProps (pitchQuantized).units, "semis");
    EXPECT_EQ (vo->quantizeType.load(), pitchQuantized);
    EXPECT_TRUE (vo->getProps (pitchQuantized).available);

    vo->setBeatQuant (BeatQuantizations::dotted);
    EXPECT_EQ (vo->scale.load(), MusicalScales::none) << "beat switches pitch off";

    // Choosing no scale goes all the way back to the unquantized group, even though beat was the
    // last selection, and brings back the units set at the start.
    vo->setPitchQuant (MusicalScales::none);
    EXPECT_EQ (vo->getUnits(), "%");
    EXPECT_EQ (vo->quantizeType.load(), unquantized);
    EXPECT_TRUE (vo->integerValues.load()) << "nothing switches whole numbers off";
}

TEST (ParameterValueObject, SwitchingClampsTheValueIntoTheNewRangeAndTellsOnce)
{
    struct Case
    {
        float value;
        float expected;
        int calls;
    };
    // With a beat range of 0.015625 to 4, a value of 8 is pulled down to 4 and 0 is raised to
    // 0.015625, with one call for each. A value of 2 already fits, so nobody is called.
    const Case cases[] = { { 8.0f, 4.0f, 1 }, { 0.0f, 0.015625f, 1 }, { 2.0f, 2.0f, 0 } };

    for (const auto& c : cases)
    {
        ParameterValueObject::Ptr vo = new ParameterValueObject();
        vo->setQProps (unquantized, Range (0.0f, 10.0f));
        vo->setQProps (beatQuantized, Range (0.015625f, 4.0f));
        // Stored before the listener is added, so the count covers the switch alone.
        vo->storeValue (c.value);

        CountingListener listener;
        vo->add_PVO_Listener (&listener);
        vo->setBeatQuant (BeatQuantizations::straight);

        EXPECT_EQ (vo->getValue(), c.expected) << c.value;
        EXPECT_EQ (listener.calls.load(), c.calls) << c.value;
        vo->remove_PVO_Listener (&listener);
    }
}

TEST (ParameterValueObject, RecordedCurveStaysSortedAndSetsTheLatestValueSilently)
{
    ParameterValueObject::Ptr vo = new ParameterValueObject();
    CountingListener listener;
    vo->add_PVO_Listener (&listener);

    // The arguments are value, then time. The point at time 1.0 arrives late, so it is sorted in
    // ahead of this one but does not replace the current value, which stays with the latest time.
    vo->addRealTimePoint (0.5f, 2.0f);
    vo->addRealTimePoint (0.9f, 1.0f);
    vo->addRealTimePoint (0.1f, 2.0f); // same time: ignored
    EXPECT_EQ (vo->getValue(), 0.5f);

    vo->addRealTimePoint (0.7f, 3.0f);
    // An assertion rather than an expectation, because the lines below index into the curve and
    // need all three points.
    ASSERT_EQ (vo->realTimeCurve.size(), 3);
    EXPECT_EQ (vo->realTimeCurve[0].time, 1.0);
    EXPECT_EQ (vo->realTimeCurve[1].time, 2.0);
    EXPECT_EQ (vo->realTimeCurve[2].time, 3.0);
    EXPECT_EQ (vo->getValue(), 0.7f);
    EXPECT_EQ (listener.calls.load(), 0);
    vo->remove_PVO_Listener (&listener);
}

TEST (ParameterValueObject, UnitsKindFollowsTheUnitsString)
{
    const struct
    {
        const char* units;
        UnitsKind kind;
    } cases[] = {
        { "%", UnitsKind::percent },
        { "dB", UnitsKind::decibels },
        { "Hz", UnitsKind::hertz },
        { "sec", UnitsKind::seconds },
        { "ms", UnitsKind::milliseconds },
        { "meas", UnitsKind::measures },
        { "semis", UnitsKind::semitones },
        { "", UnitsKind::other },
        { "hz", UnitsKind::other },
        { "dB ", UnitsKind::other },
    };

    // The match is exact, so a different case ("hz") or a trailing space ("dB ") falls through to
    // other.
    for (const auto& c : cases)
        EXPECT_EQ (unitsKindOf (c.units), c.kind) << c.units;

    // The kind changes with every way the string does.
    ParameterValueObject::Ptr vo = new ParameterValueObject();
    EXPECT_EQ (vo->getUnitsKind(), UnitsKind::other);
    vo->setUnits ("Hz");
    EXPECT_EQ (vo->getUnitsKind(), UnitsKind::hertz);
    vo->setQProps (beatQuantized, Range (0.25f, 4.0f));
    vo->setBeatQuant (BeatQuantizations::straight);
    EXPECT_EQ (vo->getUnitsKind(), UnitsKind::measures);
    vo->setPitchQuant (MusicalScales::major);
    EXPECT_EQ (vo->getUnitsKind(), UnitsKind::semitones);
    // The unquantized group kept its own "Hz" while beat and pitch were active, so going back
    // restores both the string and its kind.
    vo->setPitchQuant (MusicalScales::none);
    EXPECT_EQ (vo->getUnitsKind(), UnitsKind::hertz);
    EXPECT_EQ (vo->getUnits(), "Hz");
}

TEST (ParameterValueObject, PublishedRangesKeepTheirConversionFunctions)
{
    // A range with a conversion of its own (a mel scale) maps the same after it is published.
    const Range mel (
        20.0f, 20000.0f,
        [] (float lo, float hi, float x) { return lo + (hi - lo) * x * x; },
        [] (float lo, float hi, float v) { return std::sqrt ((v - lo) / (hi - lo)); });
    ParameterValueObject::Ptr vo = new ParameterValueObject();
    vo->setQProps (unquantized, mel);

    // Compares mapped results because sameRange can't see a lost conversion. For x = 0.5 the curve
    // gives 20 + 19980 * 0.25 = 5015, where a plain linear range would give 10010.
    for (float x : { 0.0f, 0.25f, 0.5f, 1.0f })
    {
        EXPECT_FLOAT_EQ (vo->getMaxRange().convertFrom0to1 (x), mel.convertFrom0to1 (x)) << x;
        EXPECT_FLOAT_EQ (vo->getCurrentRange().convertFrom0to1 (x), mel.convertFrom0to1 (x)) << x;
    }
}

// Run under ThreadSanitizer by the CI: a menu or a scene load changes ranges, units and the default while the
// audio thread and the host read them. Every read is one whole set-up, never part of the old one and part of
// the new.
TEST (ParameterValueObjectConcurrency, ReadersSeeEachRangeWholeWhileWritersChangeIt)
{
    const Range narrow (0.0f, 1.0f);
    // Differs from narrow in start, end, interval and skew alike, so a range mixed from the two
    // matches neither and is counted as torn.
    const Range wide (100.0f, 200.0f, 0.5f, 0.3f);
    ParameterValueObject::Ptr vo = new ParameterValueObject();
    vo->setQProps (unquantized, narrow);

    const auto isOneOfThem = [&] (const Range& r) {
        return sameRange (r, narrow) || sameRange (r, wide);
    };

    std::atomic<bool> stop { false };
    std::atomic<int> torn { 0 };
    std::atomic<int> reads { 0 };

    const auto reader = [&] {
        while (! stop.load())
        {
            // The two ranges come from separate calls and a writer may get in between, so each is
            // checked alone; one narrow and one wide is a valid result.
            if (! isOneOfThem (vo->getMaxRange()) || ! isOneOfThem (vo->getCurrentRange()))
                ++torn;

            const auto kind = vo->getUnitsKind();
            if (kind != UnitsKind::hertz && kind != UnitsKind::milliseconds)
                ++torn;

            const float d = vo->getDefaultValue();
            if (d != 0.25f && d != 0.75f)
                ++torn;

            ++reads;
        }
    };

    // Units and default must be set before the readers start, since the starting kind (other) and
    // default (0) would be counted as torn.
    vo->setUnits ("Hz");
    vo->setDefaultValue (0.25f);
    std::thread audio (reader);
    std::thread host (reader);
    // A second writer beside the main thread, so changes to the units also compete with changes to
    // the range and the default.
    std::thread menus ([&] {
        for (int i = 0; i < 2000; ++i)
            vo->setUnits (i % 2 == 0 ? "ms" : "Hz");
    });

    for (int i = 0; i < 2000; ++i)
    {
        // The last pass has i = 1999, which is odd, so the range ends as narrow; the final check
        // depends on that.
        vo->setQProps (unquantized, i % 2 == 0 ? wide : narrow);
        vo->setDefaultValue (i % 2 == 0 ? 0.75f : 0.25f);
        // The result is not needed: the call is there to copy the string while the menus thread is
        // replacing it.
        [[maybe_unused]] const auto copy = vo->getUnits();
    }

    menus.join();
    // The writers may finish before the readers have had much time, so the readers go on until
    // they have made 1000 passes between them. Otherwise a torn count of 0 could mean that hardly
    // anything was read.
    while (reads.load() < 1000)
        std::this_thread::yield();
    stop = true;
    audio.join();
    host.join();

    EXPECT_EQ (torn.load(), 0);
    EXPECT_TRUE (sameRange (vo->getMaxRange(), narrow));
}
} // namespace vexley
