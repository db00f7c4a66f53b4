/*
 * Covers a parameter that stands between a host, MIDI controllers, modulation and views. Host
 * values are normalised through the maximum range, mirrored when inverted, then clamped to the
 * current range and stored as a plain value in a value object that several parameters may share.
 * Modulation adds a ramped offset to that plain value while getValue() goes on showing the base.
 * Notices and gestures raised on other threads wait for the message thread, so tests call
 * deliver() or pump the loop before they count events. The last tests cover parameters reached by
 * index, the enabled flag and step counts.
 */
#include "ParamTestSupport.h"

#include "core/ParameterReferencer.h"
#include "core/Quantisation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

namespace vexley
{
namespace
{
using namespace vexley::test;

// Restores the process-wide switch whatever a test does with it.
struct SyncAutomation
{
    // The old setting is read in the initialiser, before the body overwrites the switch. Swapping
    // the two would make the destructor put back the test's own setting.
    explicit SyncAutomation (bool on) : before (DawSupportsSyncAutomation.load()) { DawSupportsSyncAutomation = on; }
    ~SyncAutomation() { DawSupportsSyncAutomation = before; }
    bool before;
};

// The thread is joined before the call returns, so a lambda may capture locals by reference and
// the caller may check results at once. The test body does not run alongside it.
template <typename Fn>
void onAnotherThread (Fn&& fn)
{
    std::thread t (std::forward<Fn> (fn));
    t.join();
}

// This is the plain value with modulation included, whereas getValue() gives the normalised value
// without it.
float realValue (const MidiParam& p) { return p.getValueObject()->getValue(); }
} // namespace

//==============================================================================
TEST (MidiParam, HostValuesMapThroughTheMaximumRangeAndInversion)
{
    MidiParam p ("Gain", linear (-20.0f, 20.0f));

    p.updateValue (0.65f, false);
    // -20 + 40 * 0.65 = 6.
    EXPECT_NEAR (realValue (p), 6.0f, 1.0e-5);
    EXPECT_NEAR (p.getValue(), 0.65f, 1.0e-6);

    p.setInverted (true);
    EXPECT_NEAR (p.getValue(), 0.35f, 1.0e-6) << "the host sees the mirrored value";
    p.updateValue (0.65f, false);
    // Inversion turns the host's 0.65 into 0.35 before the range applies, and -20 + 40 * 0.35 =
    // -6. Reading it back mirrors it again, so the host gets its own 0.65.
    EXPECT_NEAR (realValue (p), -6.0f, 1.0e-5);
    EXPECT_NEAR (p.getValue(), 0.65f, 1.0e-6);
    EXPECT_TRUE (p.isOrientationInverted());

    // A skewed range: real = start + (end - start) * x^(1/skew).
    MidiParam freq ("Freq", juce::NormalisableRange<float> (20.0f, 20000.0f, 0.0f, 0.3f));
    freq.updateValue (0.5f, false);
    // 0.5 to the power 1 / 0.3 is about 0.099, so the middle of the host's travel lands near 2002,
    // far below the middle of the range.
    EXPECT_NEAR (realValue (freq), 20.0 + 19980.0 * std::pow (0.5, 1.0 / 0.3), 0.05);

    // Out-of-range and non-finite host values.
    p.setInverted (false);
    p.updateValue (7.0f, false);
    EXPECT_EQ (realValue (p), 20.0f);
    p.updateValue (-3.0f, false);
    EXPECT_EQ (realValue (p), -20.0f);
    // The value stands at -20 from the call before, so an infinity that was clamped like the 7
    // above would show up as 20.
    p.updateValue (std::numeric_limits<float>::quiet_NaN(), false);
    p.updateValue (std::numeric_limits<float>::infinity(), false);
    EXPECT_EQ (realValue (p), -20.0f) << "values that are not numbers are ignored";
}

TEST (MidiParam, TextAndMidiViewsOfTheValue)
{
    MidiParam p ("Gain", linear (-20.0f, 20.0f));
    // Text is read as a plain value and then normalised: (6 + 20) / 40 = 0.65. A unit after the
    // number does not matter, and a number beyond the range ends at 1.
    EXPECT_NEAR (p.getValueForText ("6"), 0.65f, 1.0e-6);
    EXPECT_NEAR (p.getValueForText ("6 dB"), 0.65f, 1.0e-6);
    EXPECT_EQ (p.getValueForText ("1e30"), 1.0f);
    // 0.75 stands for -20 + 40 * 0.75 = 10; 2.0 is first limited to 1 and gives the top of the
    // range, 20.
    EXPECT_EQ (p.getText (0.75f, 10), "10");
    EXPECT_EQ (p.getText (2.0f, 10), "20");

    // storeValue takes a plain value, so neither the range mapping nor the inversion comes in
    // between.
    p.getValueObject()->storeValue (-6.0f);
    EXPECT_EQ (p.getCurrentValueAsText(), "-6.00");

    p.getValueObject()->storeValue (20.0f);
    EXPECT_EQ (p.getMidiValue(), 127);
    p.getValueObject()->storeValue (-20.0f);
    EXPECT_EQ (p.getMidiValue(), 0);

    p.setUnits ("dB");
    EXPECT_EQ (p.getLabel(), "dB");
    EXPECT_EQ (p.getName (100), "Gain");
    p.setName ("");
    EXPECT_EQ (p.getName (100), "none");
}

TEST (MidiParam, UpdateValueKeepsToTheCurrentRangeQuantisationAndWholeNumbers)
{
    MidiParam narrowed ("Gain", linear (-20.0f, 20.0f));
    narrowed.setRange (-10.0f, 10.0f);
    narrowed.updateValue (1.0f, false);
    // The host's 1 means 20 in the maximum range, which the current range cuts to 10. Reading back
    // gives (10 + 20) / 40 = 0.75, so host values keep their meaning when the current range is
    // narrowed.
    EXPECT_EQ (realValue (narrowed), 10.0f);
    EXPECT_NEAR (narrowed.getValue(), 0.75f, 1.0e-6) << "normalised through the maximum range";

    MidiParam whole ("Steps", linear (-20.0f, 20.0f));
    whole.getValueObject()->integerValues = true;
    whole.updateValue (0.6375f, false); // 5.5 before truncation
    EXPECT_EQ (realValue (whole), 5.0f);
    whole.updateValue (0.3625f, false); // -5.5: toward zero
    EXPECT_EQ (realValue (whole), -5.0f);

    MidiParam beat ("Length", linear (0.0f, 1.0f));
    const juce::NormalisableRange<float> measures (0.015625f, 4.0f);
    beat.setQProps (beatQuantized, measures);
    beat.getValueObject()->setBeatQuant (BeatQuantizations::straight);
    beat.updateValue (measures.convertTo0to1 (0.3f), false);
    // The expected value comes from quantizeBeat itself, so the check is that updateValue applies
    // the chosen grid to 0.3, not what that grid looks like.
    EXPECT_EQ (realValue (beat), quantizeBeat (0.3f, BeatQuantizations::straight, -1.0f));
    EXPECT_EQ (beat.getLabel(), "meas");
}

TEST (MidiParam, ReportsBooleanOnlyForWholeNumbersFromZeroToOne)
{
    struct Case
    {
        float lo, hi;
        bool integers, expected;
    };

    // Whole numbers and both ends at 0 and 1 are needed together; each of the other rows breaks
    // one of these conditions.
    const Case cases[] = { { 0, 1, true, true }, { 0, 1, false, false }, { 0, 2, true, false }, { -1, 1, true, false } };

    for (const auto& c : cases)
    {
        MidiParam p ("Switch", linear (c.lo, c.hi));
        p.getValueObject()->integerValues = c.integers;
        EXPECT_EQ (p.isBoolean(), c.expected) << c.lo << ".." << c.hi << " integers " << c.integers;
        EXPECT_FALSE (p.isDiscrete());
    }
}

TEST (MidiParam, SetValueEqualToTheCurrentValueTellsNobody)
{
    HostProcessor processor;
    auto* p = processor.add (new MidiParam ("Gain", linear (-20.0f, 20.0f)));
    p->updateValue (0.25f, false);
    // The notice from the first updateValue has to go out before the log is attached, or it would
    // be counted below.
    deliver();

    HostLog log;
    p->addListener (&log);
    const auto stamp = p->lastChangeTime.load();

    p->setValue (p->getValue());
    deliver();
    EXPECT_TRUE (log.getEvents().empty());
    // The time of the last change stays put as well, so a host that echoes the value back does not
    // look like fresh movement.
    EXPECT_EQ (p->lastChangeTime.load(), stamp);

    p->setValue (0.5f);
    deliver();
    EXPECT_EQ (log.count ("value"), 1);
    EXPECT_EQ (log.getValues().back(), 0.5f);
    p->removeListener (&log);
}

//==============================================================================
TEST (MidiParam, SetRangeMovesTheCurrentAndWhenNeededTheMaximumRange)
{
    struct Case
    {
        float maxLo, maxHi, lo, hi;
        float expectedMaxLo, expectedMaxHi;
    };

    const Case cases[] = {
        { 0, 1, 0.2f, 0.8f, 0.2f, 0.8f }, // the untouched 0..1 takes the new range
        { 0, 10, -5, 5, -5, 5 },          // reaching outside moves both ends of the maximum range
        { 0, 10, 2, 8, 0, 10 },           // inside: only the current range
        { 0, 10, 2, 12, 2, 12 },
    };

    for (const auto& c : cases)
    {
        MidiParam p ("Range", linear (c.maxLo, c.maxHi));
        // The value starts at the top of the old range, so a range that ends lower has to pull it
        // down.
        p.getValueObject()->storeValue (c.maxHi);
        p.setRange (c.lo, c.hi);

        const auto& props = p.getValueObject()->getProps (unquantized);
        EXPECT_EQ (props.maxRange.start, c.expectedMaxLo);
        EXPECT_EQ (props.maxRange.end, c.expectedMaxHi);
        EXPECT_EQ (props.currentRange.start, c.lo);
        EXPECT_EQ (props.currentRange.end, c.hi);
        // With 0..10 and a new range of -5..5 the value drops from 10 to 5. With 2..12 it stays at
        // 10, because widening the range does not carry it along.
        EXPECT_EQ (realValue (p), std::min (c.hi, c.maxHi)) << "the value is clamped into the new range";
    }

    MidiParam p ("Range", linear (0.0f, 10.0f));
    p.setRange (2.0f, 8.0f);
    // The notice for the first setRange is let out before counting starts.
    pumpFor (20);

    ChangeCounter changes;
    p.addChangeListener (&changes);
    // Setting the range it already has counts as no change and sends no notice, just like the
    // refused ranges that follow.
    p.setRange (2.0f, 8.0f);

    // Ranges that would divide by zero or give NaN are refused.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const std::pair<float, float> refused[] = { { 5, 5 }, { 6, 4 }, { nan, 4 }, { 0, inf }, { -inf, inf } };
    // The refused pairs are an empty range, a reversed one and three with a non-finite end. Each
    // must leave both the current and the maximum range as they were.
    for (const auto& r : refused)
        p.setRange (r.first, r.second);

    pumpFor (30);
    EXPECT_EQ (changes.count, 0);
    EXPECT_EQ (p.getValueObject()->getProps (unquantized).currentRange.start, 2.0f);
    EXPECT_EQ (p.getValueObject()->getProps (unquantized).currentRange.end, 8.0f);
    EXPECT_EQ (p.getValueObject()->getProps (unquantized).maxRange.end, 10.0f);
    p.removeChangeListener (&changes);
}

TEST (MidiParam, MeasuresAreRefusedWithoutBeatQuantisation)
{
    MidiParam p ("Rate", linear (0.0f, 1.0f));
    p.setUnits ("Hz");
    p.setUnits ("meas");
    // The refused unit leaves the earlier one in place and does not clear it.
    EXPECT_EQ (p.getLabel(), "Hz");

    p.setQProps (beatQuantized, linear (0.25f, 4.0f));
    p.setUnits ("meas");
    EXPECT_EQ (p.getLabel(), "meas");
}

//==============================================================================
TEST (MidiParam, AliasesAndCopiesShareOneValue)
{
    HostProcessor processor;
    auto* source = processor.add (new MidiParam ("Cutoff Freq", linear (20.0f, 20000.0f)));
    // The mode is set before the alias is made, because the alias takes it over when it is
    // constructed.
    source->storageMode = 2;
    auto* alias = processor.add (new MidiParam ("Proxy", *source));
    auto* copy = processor.add (new MidiParam (*source));

    // The alias has an id of its own but shows the source's name, which comes with the shared
    // value. The copy has no id yet, though its paramID is already the source's name without the
    // space.
    EXPECT_EQ (alias->getId().toString(), "Proxy");
    EXPECT_EQ (alias->getName (10), "Cutoff Freq");
    EXPECT_EQ (alias->storageMode.load(), 2);
    EXPECT_EQ (alias->paramID, "Proxy");
    EXPECT_EQ (copy->getId().toString(), "none");
    EXPECT_EQ (copy->paramID, "CutoffFreq");
    EXPECT_EQ (copy->getValueObject(), source->getValueObject());
    EXPECT_EQ (alias->getValueObject(), source->getValueObject());

    HostLog sourceLog, aliasLog, copyLog;
    source->addListener (&sourceLog);
    alias->addListener (&aliasLog);
    copy->addListener (&copyLog);

    // The change is made through the copy, so the source does not have to be the one that moves:
    // all three read the same value object.
    copy->updateValue (0.5f, false);
    EXPECT_NEAR (source->getValue(), 0.5f, 1.0e-6);
    EXPECT_NEAR (alias->getValue(), 0.5f, 1.0e-6);

    deliver();
    for (auto* log : { &sourceLog, &aliasLog, &copyLog })
    {
        ASSERT_EQ (log->count ("value"), 1) << "every registered sharer tells the host once";
        EXPECT_NEAR (log->getValues().back(), 0.5f, 1.0e-6);
    }

    source->updateValue (0.25f, false);
    EXPECT_NEAR (copy->getValue(), 0.25f, 1.0e-6);

    source->removeListener (&sourceLog);
    alias->removeListener (&aliasLog);
    copy->removeListener (&copyLog);
}

TEST (MidiParam, LinkingRebindsAndANullLinkGivesAFreshValue)
{
    MidiParam a ("A", linear (0.0f, 1.0f));
    MidiParam b ("B", linear (0.0f, 1.0f));

    b.linkToParam (&a, true);
    // Linking shares the value object itself and does not copy its value, so the name comes along
    // with it.
    EXPECT_EQ (b.getValueObject(), a.getValueObject());
    EXPECT_EQ (b.getName (10), "A");

    b.linkToParam (nullptr, true);
    EXPECT_NE (b.getValueObject(), a.getValueObject());
    EXPECT_EQ (b.getName (10), "none");

    a.updateValue (0.7f, false);
    // The fresh value starts at 0 and no longer follows the former partner's change to 0.7.
    EXPECT_EQ (b.getValue(), 0.0f);

    // Unlike a null link, setParam (nullptr) gives no fresh value: the parameter then reports
    // itself disabled, and ending a gesture must still work.
    b.setParam (nullptr);
    EXPECT_FALSE (b.isEnabled());
    b.endGesture();
    b.setParam (a.getValueObject());
    EXPECT_NEAR (b.getValue(), 0.7f, 1.0e-6);
}

//==============================================================================
TEST (MidiParam, HostNotificationsFromTheAudioThreadAreCoalesced)
{
    HostProcessor processor;
    auto* p = processor.add (new MidiParam ("Gain", linear (0.0f, 1.0f)));
    HostLog log;
    p->addListener (&log);
    ChangeCounter changes;
    p->addChangeListener (&changes);

    // A thousand changes may be merged into one or two notices, but the last of them must carry
    // the final value 1, or the host would stay behind.
    onAnotherThread ([p] {
        for (int i = 1; i <= 1000; ++i)
            p->updateValue ((float) i / 1000.0f, true);
    });

    EXPECT_TRUE (log.getEvents().empty()) << "nothing reaches the host from the audio thread itself";
    deliver();

    const auto values = log.getValues();
    ASSERT_FALSE (values.empty());
    EXPECT_LE (values.size(), 2u);
    EXPECT_EQ (values.back(), 1.0f);
    EXPECT_GE (changes.count, 1);
    EXPECT_LE (changes.count, 2);

    p->removeListener (&log);
    p->removeChangeListener (&changes);
}

TEST (MidiParam, AudioThreadPathsAllocateNothing)
{
    if (! ThreadAllocationCounter::available())
        GTEST_SKIP() << "sanitizer builds own operator new";

    HostProcessor processor;
    auto* p = processor.add (new MidiParam ("Gain", linear (0.0f, 100.0f)));
    // Mappings and the sample rate are set up before counting starts; the claim covers what runs
    // on the audio thread, not the preparation.
    p->mapMidiCommand (MidiMessageParsed (cc (1, 1, 0)));
    MidiMessageParsed fine (cc (1, 2, 0));
    fine.fine = true;
    p->mapMidiCommand (fine);
    p->prepare (48000.0, nullptr);

    const auto buffer = block ({ cc (1, 1, 100), cc (1, 2, 30), cc (1, 1, 0), noteOn (1, 60, 90) });
    long allocations = -1;

    onAnotherThread ([&] {
        ThreadAllocationCounter::begin();
        // Each button mode shapes matched values in its own way, so the same block goes through
        // all three.
        for (int mode = 0; mode < 3; ++mode)
        {
            p->buttonMode = mode;
            p->learnAndMatch (buffer);
        }

        for (int i = 0; i < 20; ++i)
        {
            p->setMod ((float) i / 20.0f);
            p->advanceModulation (256);
            p->updateValue (0.3f, true);
        }

        p->endMod (true);
        // At 48000 the ramp lasts 0.05 * 48000 = 2400 samples, so this step goes well past its end
        // and covers the switching off as well.
        p->advanceModulation (100000);
        p->advanceAutomation (256);
        p->startGesture();
        p->updateValue (0.6f, true);
        p->endGesture();
        allocations = ThreadAllocationCounter::end();
    });

    EXPECT_EQ (allocations, 0);
    deliver();
}

TEST (MidiParam, ChangeMessagesFromOtherThreadsArriveOnTheMessageThread)
{
    MidiParam p ("Gain", linear (0.0f, 1.0f));
    ChangeCounter changes;
    p.addChangeListener (&changes);

    onAnotherThread ([&p] { p.setMod (0.5f); });
    // The other thread has finished, yet nothing has arrived: the notice waits until the message
    // loop runs.
    EXPECT_EQ (changes.count, 0);
    EXPECT_TRUE (pumpUntil ([&] { return changes.count > 0; })) << "the timer delivers without help";

    p.removeChangeListener (&changes);
}

//==============================================================================
TEST (MidiParam, ModulationRampTakesFloorOfFiftyMilliseconds)
{
    const double rates[] = { 22050.0, 44100.0, 48000.0, 96000.0, 44100.5 };

    for (const double rate : rates)
    {
        // Rounding down matters at 22050, where 1102.5 becomes 1102, and at 44100.5, where
        // 2205.025 becomes 2205.
        const int steps = (int) std::floor (0.05 * rate);

        MidiParam p ("Depth", linear (0.0f, 100.0f));
        p.prepare (rate, nullptr);
        p.updateValue (0.2f, false);
        p.modDepth = 0.5f;

        p.setMod (0.4f); // starts at once: offset 0.2
        // The offset is the amount times the depth, 0.4 * 0.5 = 0.2. On the base of 0.2 that gives
        // 0.4, or 40 in a range of 0 to 100.
        EXPECT_NEAR (realValue (p), 40.0f, 1.0e-3);
        EXPECT_NEAR (p.getValue(), 0.2f, 1.0e-6) << "the host keeps seeing the unmodulated value";

        p.setMod (0.8f); // heads for offset 0.4 over the ramp
        EXPECT_NEAR (realValue (p), 40.0f, 1.0e-3);

        // One step short of the end, the offset has covered (steps - 1) / steps of its way from
        // 0.2 to 0.4, so the value must still be below 60. The single step that follows has to
        // land on it.
        p.advanceModulation (steps - 1);
        const double expectedOffset = 0.2 + 0.2 * (steps - 1) / steps;
        EXPECT_NEAR (realValue (p), 100.0 * (0.2 + expectedOffset), 2.0e-3) << rate;
        EXPECT_LT (realValue (p), 60.0f);

        p.advanceModulation (1);
        EXPECT_NEAR (realValue (p), 60.0f, 1.0e-3) << rate;
    }
}

TEST (MidiParam, ModulationEdgeCases)
{
    // A tiny amount counts as 0: the offset heads for 0.
    {
        MidiParam p ("Depth", linear (0.0f, 100.0f));
        p.prepare (1000.0, nullptr); // 50-sample ramp
        p.updateValue (0.2f, false);
        p.setMod (0.4f);
        p.setMod (0.00005f);
        p.advanceModulation (50);
        EXPECT_NEAR (realValue (p), 20.0f, 1.0e-3);

        // NaN must not get into the offset, from where it would reach the stored value; the value
        // stays at its base of 20.
        p.setMod (std::numeric_limits<float>::quiet_NaN());
        p.advanceModulation (50);
        EXPECT_NEAR (realValue (p), 20.0f, 1.0e-3);
    }

    // endMod without modulation does nothing and tells nobody.
    {
        MidiParam p ("Depth", linear (0.0f, 100.0f));
        p.updateValue (0.3f, false);
        // The notice from updateValue is let out first, so that anything counted afterwards would
        // come from endMod.
        pumpFor (20);
        ChangeCounter changes;
        p.addChangeListener (&changes);
        p.endMod (true);
        p.endMod (false);
        pumpFor (30);
        EXPECT_EQ (changes.count, 0);
        EXPECT_NEAR (realValue (p), 30.0f, 1.0e-3);
        p.removeChangeListener (&changes);
    }

    // A host value written during modulation moves the base; the value object follows at the next setMod.
    {
        MidiParam p ("Depth", linear (0.0f, 100.0f));
        p.modDepth = 0.5f;
        p.updateValue (0.2f, false);
        p.setMod (0.4f);
        p.updateValue (0.5f, false);
        // The value object still shows the old base with its offset, 0.2 + 0.4 * 0.5 = 0.4, while
        // the host already reads its own 0.5. The next setMod joins the new base with the offset:
        // 0.5 + 0.2 = 0.7.
        EXPECT_NEAR (realValue (p), 40.0f, 1.0e-3);
        EXPECT_NEAR (p.getValue(), 0.5f, 1.0e-6);
        EXPECT_NEAR (p.getModulationBase(), 0.5f, 1.0e-6);
        p.setMod (0.4f);
        EXPECT_NEAR (realValue (p), 70.0f, 1.0e-3);
    }

    // The sum is clamped to the range.
    {
        MidiParam p ("Depth", linear (0.0f, 100.0f));
        p.modDepth = 1.0f;
        p.updateValue (0.9f, false);
        p.setMod (0.5f);
        // 0.9 + 0.5 * 1 = 1.4 is cut to 1 and so gives the top of the range.
        EXPECT_EQ (realValue (p), 100.0f);
    }
}

TEST (MidiParam, ModulationInsideABlockScopeTellsListenersOnceWithTheLastValue)
{
    struct Seen : ParameterValueObject::Listener
    {
        void PVO_Changed (ParameterValueObject& vo) override
        {
            ++calls;
            last = vo.getValue();
        }
        int calls = 0;
        float last = -1.0f;
    };

    MidiParam p ("Depth", linear (0.0f, 100.0f));
    p.prepare (1000.0, nullptr); // 50-sample ramp
    p.modDepth = 1.0f;
    p.updateValue (0.2f, false);
    Seen seen;
    p.getValueObject()->add_PVO_Listener (&seen);

    // Outside a scope every step tells at once.
    p.setMod (0.1f);
    p.setMod (0.3f);
    p.advanceModulation (10);
    // The first setMod takes effect at once and tells; the second just sets a new target, and the
    // step of the ramp tells again. That makes two calls.
    EXPECT_EQ (seen.calls, 2);

    {
        const ModulationNoticeScope block;
        for (int step = 0; step < 4; ++step)
        {
            // Each setMod moves the target while the ramp is still under way, so the value changes
            // at each of the four steps without a notice.
            p.setMod (0.5f + 0.1f * (float) step, false);
            p.advanceModulation (10);
        }
        EXPECT_EQ (seen.calls, 2) << "nobody is told while the block runs";
        EXPECT_GT (realValue (p), 30.0f) << "but the value moves at every step";

        const ModulationNoticeScope nested; // a member's road inside the block leaves it to the outer one
        p.setMod (0.95f, false);
        p.advanceModulation (10);
    }
    // The nested scope is destroyed before the outer one and tells nothing, so five ramp steps in
    // the block add one call to the two from before.
    EXPECT_EQ (seen.calls, 3);
    EXPECT_EQ (seen.last, realValue (p)) << "the listeners hear the block's last value";

    {
        const ModulationNoticeScope quietBlock;
        // Advancing by 0 samples writes the same value again, so the scope has no change to report
        // when it ends.
        p.advanceModulation (0); // the same value again
    }
    EXPECT_EQ (seen.calls, 3) << "a block that changed nothing tells nothing";

    p.getValueObject()->remove_PVO_Listener (&seen);
}

TEST (MidiParam, NormalisedValueCacheFollowsValueAndRangeChanges)
{
    MidiParam p ("Freq", linear (0.0f, 100.0f));
    p.updateValue (0.25f, false);
    NormalisedValueCache cache;
    EXPECT_EQ (cache.get (p), p.convertTo0to1 (25.0f));

    p.updateValue (0.5f, false);
    EXPECT_EQ (cache.get (p), p.convertTo0to1 (50.0f)) << "a new value";

    // The same plain value through a skewed range: the cached result must not be reused.
    p.getValueObject()->editActiveProps ([] (QuantizeProperties& props) { props.maxRange.skew = 0.3f; });
    EXPECT_EQ (cache.get (p), p.convertTo0to1 (50.0f));
    // 50 is half of the range, and with a skew of 0.3 that becomes 0.5 to the power 0.3, about
    // 0.81, where the unskewed result was 0.5.
    EXPECT_NEAR (cache.get (p), std::pow (0.5f, 0.3f), 1.0e-6);

    MidiParam other ("Other", linear (0.0f, 200.0f));
    other.updateValue (0.25f, false); // 50 too, on another value object
    // 50 in a range of 0 to 200 is 0.25. A cache that compared plain values alone would find 50
    // again and return the 0.81 of the other parameter.
    EXPECT_EQ (cache.get (other), 0.25f);
}

TEST (MidiParam, EndingModulationWithARampSwitchesItOffWhenTheRampIsDone)
{
    MidiParam p ("Depth", linear (0.0f, 100.0f));
    p.prepare (1000.0, nullptr); // 50-sample ramp
    p.modDepth = 0.5f;
    p.updateValue (0.2f, false);
    p.setMod (0.4f);
    p.setMod (0.4f); // same target: the ramp keeps its 50 steps and has none to go

    p.endMod (true);
    EXPECT_NEAR (realValue (p), 20.0f, 1.0e-3) << "the value leaves the modulation at once";
    // The value drops to its base at once, but the modulation stays active until its offset has
    // run down, so the next step raises the value again.
    EXPECT_TRUE (p.isModulationActive());

    p.advanceModulation (25); // back to base + offset, half-way down to the base
    // After 25 of 50 samples half of the offset 0.2 is left: 0.2 + 0.1 = 0.3, or 30.
    EXPECT_NEAR (realValue (p), 30.0f, 1.0e-3);
    EXPECT_TRUE (p.isModulationActive());

    p.advanceModulation (25);
    EXPECT_NEAR (realValue (p), 20.0f, 1.0e-3);
    EXPECT_FALSE (p.isModulationActive());

    p.updateValue (0.7f, false);
    p.advanceModulation (25);
    // Had the modulation stayed on, this step would have written the base plus what was left of
    // its offset over the host's new value.
    EXPECT_NEAR (realValue (p), 70.0f, 1.0e-3) << "an ended modulation no longer writes";

    // Ending at once.
    p.setMod (0.4f);
    EXPECT_NEAR (realValue (p), 90.0f, 1.0e-3);
    // Without the ramp the offset of 0.2 is dropped in one go, from 90 back to 70, and later steps
    // find nothing to do.
    p.endMod (false);
    EXPECT_FALSE (p.isModulationActive());
    EXPECT_NEAR (realValue (p), 70.0f, 1.0e-3);
    p.advanceModulation (50);
    EXPECT_NEAR (realValue (p), 70.0f, 1.0e-3);
}

//==============================================================================
TEST (MidiParam, ButtonModesShapeMatchedValues)
{
    struct Case
    {
        int mode;
        float before, matched, expected;
    };

    // In toggle mode a value other than 0 flips the parameter by where it stands, 0.6 to 0 and 0.3
    // to 1, and the matched 0.7 itself is not used. Mode 0 passes the matched value on unchanged.
    const Case cases[] = {
        { 1, 0.6f, 0.0f, 0.6f }, // toggle: 0 is ignored
        { 1, 0.6f, 0.7f, 0.0f },
        { 1, 0.3f, 0.7f, 1.0f },
        { 0, 0.3f, 0.7f, 0.7f },
        { 2, 0.3f, 0.0f, 0.0f }, // momentary without a mapping at 1: 0 goes on
    };

    for (const auto& c : cases)
    {
        MidiParam p ("Button", linear (0.0f, 1.0f));
        p.buttonMode = c.mode;
        p.getValueObject()->storeValue (c.before);
        // The match is handed over directly and no mapping exists, so in mode 2 nothing is held
        // that could block the 0.
        p.onMidiMatched (c.matched, 0.0);
        EXPECT_NEAR (realValue (p), c.expected, 1.0e-6) << "mode " << c.mode << " value " << c.matched;
    }

    // Momentary with two mappings: a release is ignored while the other mapping is still held at 1.
    MidiParam p ("Button", linear (0.0f, 1.0f));
    p.buttonMode = 2;
    p.mapMidiCommand (MidiMessageParsed (cc (1, 1, 0)));
    p.mapMidiCommand (MidiMessageParsed (cc (1, 2, 0)));

    p.learnAndMatch (block ({ cc (1, 1, 127) }));
    EXPECT_EQ (realValue (p), 1.0f);
    p.learnAndMatch (block ({ cc (1, 2, 127) }));
    // Controller 1 is released while controller 2 last sent 127, so the parameter stays at 1. The
    // release of controller 2 then finds no other mapping held and goes through.
    p.learnAndMatch (block ({ cc (1, 1, 0) }));
    EXPECT_EQ (realValue (p), 1.0f);
    p.learnAndMatch (block ({ cc (1, 2, 0) }));
    EXPECT_EQ (realValue (p), 0.0f);
    deliver();
}

//==============================================================================
TEST (MidiParam, GesturesWithoutSyncAutomationReachTheHostAtOnce)
{
    const SyncAutomation sync (false);
    HostProcessor processor;
    auto* p = processor.add (new MidiParam ("Gain", linear (0.0f, 1.0f)));
    HostLog log;
    p->addListener (&log);

    p->startGesture();
    p->startGesture();
    // Gestures do not nest: a second start while one is open is dropped, and so is a second end.
    // Otherwise the host would see unbalanced pairs.
    EXPECT_EQ (log.getEvents(), std::vector<std::string> ({ "begin" }));
    EXPECT_TRUE (p->isEnabled());
    p->endGesture();
    p->endGesture();
    EXPECT_EQ (log.getEvents(), std::vector<std::string> ({ "begin", "end" }));
    p->removeListener (&log);

    MidiParam unregistered ("Free", linear (0.0f, 1.0f));
    HostLog quiet;
    unregistered.addListener (&quiet);
    // A parameter that belongs to no processor has no host to tell, so its gestures pass without
    // an event, even after delivery.
    unregistered.startGesture();
    unregistered.endGesture();
    deliver();
    EXPECT_EQ (quiet.count ("begin") + quiet.count ("end"), 0);
    unregistered.removeListener (&quiet);
}

TEST (MidiParam, GesturesWithSyncAutomationEndAfterAHundredQuietMilliseconds)
{
    const SyncAutomation sync (true);
    // The clock now moves only when the test sets it, so the quiet time can be checked to the
    // millisecond however long the message loop really runs.
    const ManualClock clock;
    HostProcessor processor;
    auto* p = processor.add (new MidiParam ("Gain", linear (0.0f, 1.0f)));
    HostLog log;
    p->addListener (&log);

    p->startGesture();
    EXPECT_EQ (log.count ("begin"), 0) << "reported later, from the message thread";
    ASSERT_TRUE (pumpUntil ([&] { return log.count ("begin") == 1; }));

    ManualClock::now() = 1000;
    p->updateValue (0.4f, false);
    p->endGesture();
    // Real time passes and the timer may fire, but the manual clock stands still at the moment of
    // the last change, so the end must wait.
    pumpFor (60);
    EXPECT_EQ (log.count ("end"), 0);

    ManualClock::now() = 1099;
    pumpFor (40);
    EXPECT_EQ (log.count ("end"), 0) << "99 ms without a change are not enough";

    // The last change was at 1000, and 1100 - 1000 = 100 is just enough; the end needs no more
    // than that.
    ManualClock::now() = 1100;
    ASSERT_TRUE (pumpUntil ([&] { return log.count ("end") == 1; }));
    // Once the end is out there is nothing left to wait for, so the timer must stop and not go on
    // polling.
    EXPECT_FALSE (p->isTimerRunning());
    EXPECT_EQ (log.count ("begin"), 1);

    p->removeListener (&log);
}

TEST (MidiParam, MidiGesturesReachTheHostAsBeginValueEnd)
{
    for (const bool syncAutomation : { false, true })
    {
        const SyncAutomation sync (syncAutomation);
        const ManualClock clock;
        HostProcessor processor;
        auto* p = processor.add (new MidiParam ("Gain", linear (0.0f, 1.0f)));
        p->mapMidiCommand (MidiMessageParsed (cc (1, 1, 0)));
        HostLog log;
        p->addListener (&log);

        onAnotherThread ([p] { p->learnAndMatch (block ({ cc (1, 1, 127) })); });
        EXPECT_EQ (realValue (*p), 1.0f);

        // Moving the clock on by 500 takes it well past the hundred quiet milliseconds that the
        // end needs with sync automation.
        ManualClock::now() += 500;
        ASSERT_TRUE (pumpUntil ([&] { return log.count ("end") == 1; })) << "sync " << syncAutomation;

        // Without sync automation the gesture wraps the value; with it the gesture follows from the message
        // thread, but a begin always comes before the end.
        const auto events = log.getEvents();
        // The fewest possible events are a begin, a value and an end; a repeated value is allowed.
        ASSERT_GE (events.size(), 3u);
        EXPECT_EQ (events.back(), "end");
        EXPECT_EQ (log.count ("begin"), 1);
        // If there were no begin, find would return the end position, which equals the size, and
        // the check would fail as it should.
        EXPECT_LT (std::find (events.begin(), events.end(), "begin") - events.begin(), (long) events.size() - 1);
        if (! syncAutomation)
        {
            EXPECT_EQ (events.front(), "begin");
        }
        EXPECT_EQ (log.getValues().back(), 1.0f);
        p->removeListener (&log);
    }
}

//==============================================================================
// The audio thread matches a mapped controller and modulates, the host writes from its own thread, and the
// message thread delivers notifications and learns and clears: values stay whole and in range.
TEST (MidiParamConcurrency, MatchingModulationHostWritesAndDeliveryRunTogether)
{
    HostProcessor processor;
    auto* p = processor.add (new MidiParam ("Gain", linear (-20.0f, 20.0f)));
    p->mapMidiCommand (MidiMessageParsed (cc (1, 1, 0)));
    p->prepare (48000.0, nullptr);
    HostLog log;
    p->addListener (&log);

    std::atomic<bool> stop { false };
    std::atomic<int> badValues { 0 };

    std::thread audio ([&] {
        juce::MidiBuffer buffer;
        for (int i = 0; ! stop.load(); ++i)
        {
            buffer.clear();
            buffer.addEvent (cc (1, 1, i % 128), 0);
            buffer.addEvent (cc (1, 2, i % 128), 1);
            p->learnAndMatch (buffer);
            p->modDepth = 0.25f;
            p->setMod ((float) (i % 10) / 10.0f);
            p->advanceModulation (512);
            // Every 50th pass ends the modulation, by turns with a ramp and at once, and the next
            // pass starts it again, so both ways of ending meet the other threads' writes.
            if (i % 50 == 0)
                p->endMod (i % 100 == 0);

            // This is the modulated plain value, which the host thread may be changing too, so it
            // is held against the full range and not against an expected number.
            const float v = p->getValueObject()->getValue();
            if (! std::isfinite (v) || v < -20.0f || v > 20.0f)
                ++badValues;
        }
    });

    std::thread host ([&] {
        for (int i = 0; ! stop.load(); ++i)
        {
            p->setValue ((float) (i % 101) / 100.0f);
            const float v = p->getValue();
            if (! std::isfinite (v) || v < 0.0f || v > 1.0f)
                ++badValues;
        }
    });

    for (int round = 0; round < 200; ++round)
    {
        // Clearing falls on rounds 0, 20, 40 and so on, and mapping on 10, 30, 50, so the audio
        // thread spends about half the rounds with a mapping and half without.
        if (round % 20 == 0)
            p->clearMap();
        else if (round % 20 == 10)
            p->mapMidiCommand (MidiMessageParsed (cc (1, 1, 0)));

        MidiLearner::deliverPendingMessageThreadWork();
        std::this_thread::sleep_for (std::chrono::microseconds (200));
    }

    stop = true;
    audio.join();
    host.join();
    // Gestures may still be open or waiting when the threads stop. They have to be delivered
    // before the begins and ends can be compared.
    deliver();

    EXPECT_EQ (badValues.load(), 0);
    EXPECT_GT (log.count ("value"), 0);
    EXPECT_EQ (log.count ("begin"), log.count ("end")) << "gestures stay balanced";

    for (const float v : log.getValues())
        EXPECT_TRUE (std::isfinite (v) && v >= 0.0f && v <= 1.0f);

    p->removeListener (&log);
}

//==============================================================================
TEST (ObjectWithParamArray, ParametersByIndex)
{
    ObjectWithParamArray owner;
    EXPECT_EQ (owner.getMidiParam (-3), nullptr);
    EXPECT_EQ (owner.getNumParams(), 0);

    // getMidiParam appends parameters until the index exists, so asking for 2 makes three of them,
    // while a negative index adds none. getControlParameter merely looks up and gives null outside
    // the list.
    auto* third = owner.getMidiParam (2);
    ASSERT_EQ (owner.getNumParams(), 3);
    EXPECT_EQ (third, owner.getControlParameter (2));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (owner.getControlParameter (i)->getName (20), "Parameter" + juce::String (i));

    EXPECT_EQ (owner.getControlParameter (-1), nullptr);
    EXPECT_EQ (owner.getControlParameter (3), nullptr);
    EXPECT_EQ (owner.getParamAsValue (1), owner.getControlParameter (1)->getValueObject());
    EXPECT_EQ (owner.getParamAsValue (7), nullptr);
    EXPECT_EQ (owner.getControlParameterName (0), "gah");
    EXPECT_EQ (owner.getMidiParam (1), owner.getControlParameter (1)) << "an existing index appends nothing";
    EXPECT_EQ (owner.getNumParams(), 3);

    const auto& range = third->getNormalisableRange();
    EXPECT_EQ (range.start, 0.0f);
    EXPECT_EQ (range.end, 1.0f);
}

TEST (ObjectWithParamArray, GroupNameIsTheLastGroupHoldingTheIndex)
{
    ObjectWithParamArray owner;
    owner.paramGroups.add ({ 0, 3, "first group" });
    owner.paramGroups.add ({ 2, 5, "second group" });

    // Index 2 lies in both groups and the one added later wins. Index 1 is in the first group
    // alone, and index 6 is past both, which gives an empty name.
    EXPECT_EQ (owner.getParamGroupName (2), "second group");
    EXPECT_EQ (owner.getParamGroupName (1), "first group");
    EXPECT_EQ (owner.getParamGroupName (6), "");
}

TEST (MidiParam, EnabledFromAWorkerIsSeenAtOnceAndReachesTheViewsOnTheMessageThread)
{
    MidiParam p ("Decay", juce::NormalisableRange<float> (0.0f, 1.0f));
    auto* vo = p.getValueObject();
    ASSERT_TRUE (p.isEnabled());

    // A scene load's worker switches it off: every thread sees the flag at once, the views' juce::Value (the
    // message thread's alone) follows there.
    std::thread worker ([&] { p.setEnabled (false); });
    worker.join();
    EXPECT_FALSE (p.isEnabled());
    // The flag has already changed although no message has been handled; the juce::Value that the
    // views follow comes later, through the message loop.
    EXPECT_FALSE (vo->isEnabledFlagSet());
    EXPECT_TRUE (test::pumpUntil ([&] { return ! (bool) vo->enabledValue.getValue(); }));

    // On the message thread the value changes at once.
    p.setEnabled (true);
    // Set from the message thread, the views' value must be right without pumping the loop in
    // between.
    EXPECT_TRUE ((bool) vo->enabledValue.getValue());
    EXPECT_TRUE (p.isEnabled());
}

TEST (MidiParam, StepsFollowTheActiveRangeAsJuceCountsThem)
{
    MidiParam p ("Steps", juce::NormalisableRange<float> (0.0f, 1.0f));
    // A range without an interval is continuous, so the count falls back to the framework's
    // default.
    EXPECT_EQ (p.getNumSteps(), juce::AudioProcessor::getDefaultNumParameterSteps());

    // What the framework's ranged parameter counts for the same range: 0..10 in steps of 0.5 is 21 values.
    struct Reference : juce::RangedAudioParameter
    {
        // The framework counts steps through the virtual getNormalisableRange(), so a subclass
        // that returns a stored range is enough to get its answer.
        explicit Reference (juce::NormalisableRange<float> r) : juce::RangedAudioParameter ("ref", "ref"), range (r) {}
        const juce::NormalisableRange<float>& getNormalisableRange() const override { return range; }
        float getValue() const override { return 0.0f; }
        void setValue (float) override {}
        float getDefaultValue() const override { return 0.0f; }
        float getValueForText (const juce::String&) const override { return 0.0f; }
        juce::NormalisableRange<float> range;
    };

    const juce::NormalisableRange<float> stepped (0.0f, 10.0f, 0.5f);
    const Reference reference (stepped);
    p.setQProps (unquantized, stepped);
    EXPECT_EQ (p.getNumSteps(), reference.getNumSteps());
    // 10 / 0.5 = 20 steps have 21 values with both ends. The literal number stands beside the
    // framework's count, so the two sides cannot agree on a wrong result.
    EXPECT_EQ (p.getNumSteps(), 21);
}
} // namespace vexley
