/*
 * Checks how a MidiParam stores its state in a juce::ValueTree and takes it back. saveScene writes
 * a child named after the parameter into the given parent, with ranges, units, quantisation and
 * value as properties and an Automator child when the LFO runs; loadScene reads it back. The usual
 * path is makeParam, save, alter the tree, load and compare, with expectSane as the common check
 * for bad input. The last test covers loadSettings, where MIDI mappings and inversion are stored
 * around the scene.
 */
#include "ParamTestSupport.h"

#include "core/ParameterAutomator.h"
#include "core/ParameterReferencer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>

namespace vexley
{
namespace
{
using namespace vexley::test;

// The value in the parameter's own unit, as opposed to MidiParam::getValue, which gives the host's
// 0..1.
float realValue (const MidiParam& p) { return p.getValueObject()->getValue(); }

// A stored value as text for a failure's message. The framework's own var::toString casts a double to int
// on its way, which is undefined for NaN; the stream conversion is not.
juce::String describe (const juce::var& v) { return v.isDouble() ? juce::String ((double) v) : v.toString(); }

// A parameter set up the way a processor builds one: -20..20 dB, beat quantisation available on
// 1/64..4 measures, pitch quantisation available on 0..24 semitones.
std::unique_ptr<MidiParam> makeParam (const juce::String& name = "Cutoff")
{
    // Host value 0.75 is -20 + 0.75 * 40 = 10 dB on this range; several tests rely on that figure.
    auto p = std::make_unique<MidiParam> (name, linear (-20.0f, 20.0f));
    p->setUnits ("dB");
    p->setQProps (beatQuantized, linear (0.015625f, 4.0f));
    p->getValueObject()->editProps (pitchQuantized, [] (QuantizeProperties& pitch) {
        pitch.available = true;
        pitch.maxRange = linear (0.0f, 24.0f);
        pitch.currentRange = pitch.maxRange;
    });
    return p;
}

// The strict start < end rejects an empty range as well as a reversed one.
bool withinAndOrdered (const QuantizeProperties& props)
{
    const auto& c = props.currentRange;
    const auto& m = props.maxRange;
    return std::isfinite (c.start) && std::isfinite (c.end) && c.start < c.end && c.start >= m.start && c.end <= m.end;
}

// States what has to hold after a load, whatever the tree contained. The checks are EXPECTs, so
// one bad input reports each rule it breaks, and what names the stored key and number.
void expectSane (const MidiParam& p, const juce::String& what)
{
    const auto* vo = p.getValueObject();
    // The value is held against the active quantisation's range, because it may be in dB, measures
    // or semitones.
    const auto& active = vo->getActiveProps().maxRange;

    EXPECT_TRUE (std::isfinite (vo->getValue())) << what;
    EXPECT_GE (vo->getValue(), active.start) << what;
    EXPECT_LE (vo->getValue(), active.end) << what;
    EXPECT_TRUE (std::isfinite (p.getValue()) && p.getValue() >= 0.0f && p.getValue() <= 1.0f) << what;
    EXPECT_TRUE (withinAndOrdered (vo->getProps (unquantized))) << what;
    EXPECT_TRUE (withinAndOrdered (vo->getProps (beatQuantized))) << what;
    EXPECT_TRUE (withinAndOrdered (vo->getProps (pitchQuantized))) << what;
    // The JUCE helper includes both ends, so 0 and 11 count as valid.
    EXPECT_TRUE (juce::isPositiveAndNotGreaterThan (vo->beatIndex.load(), 11)) << what;
    EXPECT_TRUE (vo->scale.load() >= 1 && vo->scale.load() <= 4095) << what;
    EXPECT_TRUE (std::isfinite (p.getText (p.getValue(), 10).getDoubleValue())) << what;

    // May be null: a parameter that loaded a scene without an LFO need not have one.
    if (auto* a = p.getAutomator())
    {
        EXPECT_TRUE (std::isfinite (a->getBaseValue()) && a->getBaseValue() >= 0.0f && a->getBaseValue() <= 1.0f) << what;
        EXPECT_TRUE (std::isfinite (a->skew->getValue()) && std::isfinite (a->phase->getValue())) << what;
    }
}
} // namespace

//==============================================================================
TEST (ParameterScene, RoundTripRestoresRangesUnitsQuantisationAndValue)
{
    struct Case
    {
        const char* what;
        std::function<void (MidiParam&)> configure;
    };

    const Case cases[] = {
        { "unquantised", [] (MidiParam& p) {
             p.setRange (-10.0f, 10.0f);
             p.updateValue (0.6f, false); // 4 dB
         } },
        { "beat", [] (MidiParam& p) {
             // The quantisation is chosen first because the range and value that follow are in its
             // unit, here measures.
             p.getValueObject()->setBeatQuant (BeatQuantizations::straight);
             p.setRange (0.125f, 2.0f);
             p.getValueObject()->storeValue (0.5f);
         } },
        { "pitch", [] (MidiParam& p) {
             p.getValueObject()->setPitchQuant (MusicalScales::major);
             p.setRange (2.0f, 20.0f);
             p.getValueObject()->storeValue (7.0f);
         } },
    };

    for (const auto& c : cases)
    {
        auto source = makeParam();
        c.configure (*source);

        juce::ValueTree parent ("state");
        source->saveScene (parent);

        // This one gets the basic set-up but not configure, so whatever configure changed has to
        // come from the tree.
        auto restored = makeParam();
        restored->loadScene (parent);

        const auto* a = source->getValueObject();
        const auto* b = restored->getValueObject();
        // Exact equality is fair: a float stored as a double comes back unchanged.
        EXPECT_EQ (b->getValue(), a->getValue()) << c.what;
        EXPECT_EQ (b->getUnits(), a->getUnits()) << c.what;
        EXPECT_EQ (b->beatIndex.load(), a->beatIndex.load()) << c.what;
        EXPECT_EQ (b->scale.load(), a->scale.load()) << c.what;
        EXPECT_EQ (b->quantizeType.load(), a->quantizeType.load()) << c.what;

        // A pointer to member selects the range to compare. The list holds currentRange alone; the
        // maximum range is not among the stored keys and comes from makeParam.
        for (auto group : { &QuantizeProperties::currentRange })
        {
            EXPECT_EQ ((b->getProps (unquantized).*group).start, (a->getProps (unquantized).*group).start) << c.what;
            EXPECT_EQ ((b->getProps (unquantized).*group).end, (a->getProps (unquantized).*group).end) << c.what;
            EXPECT_EQ ((b->getProps (beatQuantized).*group).start, (a->getProps (beatQuantized).*group).start) << c.what;
            EXPECT_EQ ((b->getProps (beatQuantized).*group).end, (a->getProps (beatQuantized).*group).end) << c.what;
            EXPECT_EQ ((b->getProps (pitchQuantized).*group).start, (a->getProps (pitchQuantized).*group).start) << c.what;
            EXPECT_EQ ((b->getProps (pitchQuantized).*group).end, (a->getProps (pitchQuantized).*group).end) << c.what;
        }

        EXPECT_NEAR (restored->getValue(), source->getValue(), 1.0e-6) << c.what;
        EXPECT_TRUE (restored->getValueObject()->enabledValue.getValue());
    }
}

TEST (ParameterScene, SavingWritesTheTenKeysAndKeepsTheRestOfTheNode)
{
    auto p = makeParam();
    p->updateValue (0.75f, false);

    juce::ValueTree fresh ("state");
    p->saveScene (fresh);
    const auto node = fresh.getChildWithName ("Cutoff");
    ASSERT_TRUE (node.isValid());

    const char* order[] = { "UnQ_Prop_CurrentRange_min", "UnQ_Prop_CurrentRange_max", "Beat_Prop_CurrentRange_min",
                            "Beat_Prop_CurrentRange_max", "Pitch_Prop_CurrentRange_min", "Pitch_Prop_CurrentRange_max",
                            "units", "QIndex", "pitch_QIndex", "value" };
    // An assertion, so that the loop does not ask for the names of properties that are not there.
    ASSERT_EQ (node.getNumProperties(), 10);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ (node.getPropertyName (i).toString(), order[i]);

    EXPECT_EQ ((double) node["value"], 10.0) << "the real value, not the host value";
    EXPECT_EQ (node["units"].toString(), "dB");
    EXPECT_EQ ((int) node["pitch_QIndex"], 1);

    juce::ValueTree existing ("state");
    // A ValueTree is a handle to shared data: oldNode and the child inside existing are the same
    // node, so oldNode shows what saveScene did.
    juce::ValueTree oldNode ("Cutoff");
    oldNode.setProperty ("foo", 3, nullptr);
    oldNode.appendChild (juce::ValueTree ("Other"), nullptr);
    oldNode.appendChild (juce::ValueTree ("Automator"), nullptr);
    existing.appendChild (oldNode, nullptr);

    p->saveScene (existing);
    // One child means the existing node was updated and no second one of the same name was added.
    EXPECT_EQ (existing.getNumChildren(), 1);
    EXPECT_EQ ((int) oldNode["foo"], 3);
    EXPECT_TRUE (oldNode.getChildWithName ("Other").isValid());
    EXPECT_FALSE (oldNode.getChildWithName ("Automator").isValid()) << "no LFO runs, so its old child goes";
    EXPECT_EQ ((double) oldNode["value"], 10.0);
}

TEST (ParameterScene, RunningAutomatorStoresItsBaseValue)
{
    auto p = makeParam();
    auto& lfo = p->getOrCreateAutomator();
    lfo.setAutomating (true);
    p->updateValue (0.3f, false);
    EXPECT_NEAR (lfo.getBaseValue(), 0.3f, 1.0e-6) << "while the LFO runs, values go into its base";
    lfo.skew->storeValue (40.0f);

    juce::ValueTree parent ("state");
    p->saveScene (parent);
    const auto node = parent.getChildWithName ("Cutoff");
    const auto child = node.getChildWithName ("Automator");
    ASSERT_TRUE (child.isValid());
    // The same key holds different things: with the LFO running it is the normalised base, 0.3,
    // and otherwise the real value, which for 0.3 would be -20 + 0.3 * 40 = -8 dB.
    EXPECT_NEAR ((double) node["value"], 0.3, 1.0e-6);
    EXPECT_EQ ((double) node["value"], (double) child["baseValue"]);
    EXPECT_EQ ((double) child["skew"], 40.0);
    EXPECT_TRUE ((bool) child["enabled"]);

    auto restored = makeParam();
    const float before = realValue (*restored);
    restored->loadScene (parent);

    ASSERT_NE (restored->getAutomator(), nullptr);
    EXPECT_TRUE (restored->isAutomating());
    EXPECT_NEAR (restored->getAutomator()->getBaseValue(), 0.3f, 1.0e-6);
    EXPECT_EQ (realValue (*restored), before) << "the stored number went into the LFO's base, not the value";
    EXPECT_EQ (restored->getAutomator()->skew->getValue(), 40.0f);
    EXPECT_NEAR (restored->getAutomator()->waveGenerator.skew.load(), 0.4f, 1.0e-6);
    EXPECT_NEAR (restored->getValue(), 0.3f, 1.0e-6);

    // A node without the child switches a running LFO off.
    juce::ValueTree plain ("state");
    // A fresh parameter has no LFO, so its node gets no Automator child.
    makeParam()->saveScene (plain);
    restored->loadScene (plain);
    EXPECT_FALSE (restored->isAutomating());
}

TEST (ParameterScene, MissingValueResetsToTheDefault)
{
    MidiParam p ("Shape", juce::NormalisableRange<float> (0.0f, 1.0f, 0.0f, 0.5f));
    // The default is a linear fraction of the range, not a host value: 0.25 stands for the real
    // value 0.25, which the skew turns into 0.25^0.5 = 0.5 on the host side. In the second half,
    // 0.4 of 0..10 is 4.
    p.getValueObject()->setDefaultValue (0.25f);
    // Started so that the empty node has something to switch off.
    p.getOrCreateAutomator().setAutomating (true);

    juce::ValueTree parent ("state");
    parent.appendChild (juce::ValueTree ("Shape"), nullptr);
    p.loadScene (parent);

    EXPECT_FALSE (p.isAutomating());
    EXPECT_NEAR (p.getValue(), 0.5f, 1.0e-6) << "0.25 raised to the skew 0.5";

    // A parent without the node gains an empty one and the parameter resets.
    MidiParam q ("Level", linear (0.0f, 10.0f));
    q.getValueObject()->setDefaultValue (0.4f);
    // Moves the value away from its default so that the reset can be seen.
    q.updateValue (0.9f, false);
    juce::ValueTree empty ("state");
    q.loadScene (empty);
    EXPECT_TRUE (empty.getChildWithName ("Level").isValid());
    EXPECT_EQ (empty.getChildWithName ("Level").getNumProperties(), 0);
    EXPECT_NEAR (realValue (q), 4.0f, 1.0e-5);
}

TEST (ParameterScene, PercentagesAndMixesNeverLoadABeatStep)
{
    struct Case
    {
        const char* name;
        const char* units;
        int expectedBeat;
    };

    // One row lets the stored step through and three refuse it: for the unit %, for the name Mix,
    // and for a name with MIX in the middle, so neither case nor position matters.
    const Case cases[] = {
        { "Rate", "Hz", BeatQuantizations::triplets },
        { "Rate", "%", BeatQuantizations::none },
        { "Mix", "Hz", BeatQuantizations::none },
        { "Dry MIX level", "Hz", BeatQuantizations::none },
    };

    for (const auto& c : cases)
    {
        auto p = makeParam (c.name);
        p->setUnits (c.units);

        juce::ValueTree parent ("state");
        p->saveScene (parent);
        auto node = parent.getChild (0);
        // The saved parameter had no beat step chosen, so one is put into the tree by hand.
        node.setProperty ("QIndex", (int) BeatQuantizations::triplets, nullptr);

        p->loadScene (parent);
        EXPECT_EQ (p->getValueObject()->beatIndex.load(), c.expectedBeat) << c.name << " in " << c.units;
    }
}

TEST (ParameterScene, StoredRangesAreLimitedAndRepaired)
{
    struct Case
    {
        juce::var lo, hi;
        float expectedLo, expectedHi;
    };

    // Limiting comes before the check for order: 30..40 is first held to 20..20, which is empty,
    // and is then replaced by -20..20.
    const Case cases[] = {
        { -50.0, 10.0, -20.0f, 10.0f }, // below the maximum range: raised to its start
        { -5.0, 50.0, -5.0f, 20.0f },
        { 5.0, 2.0, -20.0f, 20.0f },   // reversed: back to the maximum range
        { 4.0, 4.0, -20.0f, 20.0f },   // empty
        { 30.0, 40.0, -20.0f, 20.0f }, // wholly outside: empty after limiting
    };

    for (const auto& c : cases)
    {
        auto p = makeParam();
        juce::ValueTree parent ("state");
        p->saveScene (parent);
        auto node = parent.getChild (0);
        node.setProperty ("UnQ_Prop_CurrentRange_min", c.lo, nullptr);
        node.setProperty ("UnQ_Prop_CurrentRange_max", c.hi, nullptr);

        p->loadScene (parent);
        const auto& current = p->getValueObject()->getProps (unquantized).currentRange;
        EXPECT_EQ (current.start, c.expectedLo) << describe (c.lo) << ".." << describe (c.hi);
        EXPECT_EQ (current.end, c.expectedHi) << describe (c.lo) << ".." << describe (c.hi);
    }
}

TEST (ParameterScene, HostileNumbersGiveFiniteResults)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The list mixes kinds of trouble: numbers that are not finite, doubles such as 1.0e300 that
    // are too large for a float, text, a number one below the smallest 32-bit int, which matters
    // for the index keys, and an empty var.
    const juce::var hostile[] = { nan, inf, -inf, 1.0e30, -1.0e30, 1.0e300, "abc", "1e999", -2147483649.0, juce::var() };

    const char* keys[] = { "UnQ_Prop_CurrentRange_min", "UnQ_Prop_CurrentRange_max", "Beat_Prop_CurrentRange_min",
                           "Beat_Prop_CurrentRange_max", "Pitch_Prop_CurrentRange_min", "Pitch_Prop_CurrentRange_max",
                           "QIndex", "pitch_QIndex", "value" };
    const char* automatorKeys[] = { "baseValue", "phase", "skew" };

    // Builds a new tree on each call, so a property altered for one case does not reach the next.
    auto savedNode = [] (bool withAutomator) {
        auto p = makeParam();
        if (withAutomator)
            p->getOrCreateAutomator().setAutomating (true);
        p->updateValue (0.6f, false);
        juce::ValueTree parent ("state");
        p->saveScene (parent);
        return parent;
    };

    for (const auto& value : hostile)
    {
        for (const auto* key : keys)
        {
            // With an LFO the "value" key is read as its base and without one as the real value,
            // so both paths are tried.
            for (const bool withAutomator : { false, true })
            {
                auto parent = savedNode (withAutomator);
                parent.getChild (0).setProperty (key, value, nullptr);

                auto p = makeParam();
                p->loadScene (parent);
                expectSane (*p, juce::String (key) + " = " + describe (value) + (withAutomator ? " (LFO)" : ""));
            }
        }

        for (const auto* key : automatorKeys)
        {
            auto parent = savedNode (true);
            parent.getChild (0).getChildWithName ("Automator").setProperty (key, value, nullptr);

            auto p = makeParam();
            p->loadScene (parent);
            expectSane (*p, juce::String ("Automator ") + key + " = " + describe (value));
        }

        // Every key at once, with a reversed beat range.
        auto parent = savedNode (false);
        auto node = parent.getChild (0);
        for (const auto* key : keys)
            node.setProperty (key, value, nullptr);
        // These replace the hostile beat numbers with two that are finite and within 1/64..4 but
        // in the wrong order, so that repair runs alongside the other bad keys.
        node.setProperty ("Beat_Prop_CurrentRange_min", 3.0, nullptr);
        node.setProperty ("Beat_Prop_CurrentRange_max", 0.5, nullptr);

        auto p = makeParam();
        p->loadScene (parent);
        expectSane (*p, "all keys = " + describe (value));
    }

    // A huge finite value is clamped into the maximum range.
    auto parent = savedNode (false);
    parent.getChild (0).setProperty ("value", 1.0e30, nullptr);
    auto p = makeParam();
    p->loadScene (parent);
    EXPECT_EQ (realValue (*p), 20.0f);

    // A value that is not a number falls back to the default rather than keeping anything stale.
    parent.getChild (0).setProperty ("value", nan, nullptr);
    // The parameter still holds 20 from the load above, so a value left in place would show. A
    // quarter of the way through -20..20 is -10.
    p->getValueObject()->setDefaultValue (0.25f);
    p->loadScene (parent);
    EXPECT_NEAR (realValue (*p), -10.0f, 1.0e-5);
}

TEST (ParameterScene, LoadOnAStoppingThreadReadsNothing)
{
    // A thread that is asked to stop before it loads. JUCE's exit flag belongs to the thread, so
    // loadScene has to run on it rather than on the test's own thread.
    struct Loader : juce::Thread
    {
        Loader (MidiParam& p, juce::ValueTree t) : juce::Thread ("scene loader"), param (p), tree (t) {}

        void run() override
        {
            signalThreadShouldExit();
            param.loadScene (tree);
            // Set last, so that the test goes on waiting until loadScene has returned.
            done = true;
        }

        MidiParam& param;
        // A copy of the handle, not of the data: a node added by the load would appear in the
        // test's parent.
        juce::ValueTree tree;
        std::atomic<bool> done { false };
    };

    auto p = makeParam();
    p->updateValue (0.75f, false);

    juce::ValueTree parent ("state");
    Loader loader (*p, parent);
    loader.startThread();
    ASSERT_TRUE (pumpUntil ([&] { return loader.done.load(); }));
    loader.stopThread (deadlockTimeoutMs);

    // A normal load adds an empty node for a parameter the tree lacks and resets the value. No
    // child and an unchanged 10 dB show that this load ended before doing either.
    EXPECT_EQ (parent.getNumChildren(), 0);
    EXPECT_EQ (realValue (*p), 10.0f);
}

//==============================================================================
TEST (ParameterScene, SettingsCarryMappingsInversionAndTheStoredScene)
{
    // The nesting is settings, then a node named after the parameter with the inversion, then a
    // second node of the same name with the MIDI map and the scene's value.
    juce::ValueTree settings ("settings");
    juce::ValueTree node ("Cutoff");
    node.setProperty ("inverted", true, nullptr);
    juce::ValueTree inner ("Cutoff");
    juce::ValueTree map ("midiMap");
    map.appendChild (MidiMessageParsed (cc (2, 7, 100)).toMapEntry(), nullptr);
    inner.appendChild (map, nullptr);
    inner.setProperty ("value", 5.0, nullptr);
    node.appendChild (inner, nullptr);
    settings.appendChild (node, nullptr);

    auto p = makeParam();
    // Set before loadSettings, which depends on the mode to decide whether the stored scene is
    // read.
    p->storageMode = 2;
    p->loadSettings (settings);

    EXPECT_TRUE (p->isInverted());
    ASSERT_EQ (p->getNumMappings(), 1);
    // Compared with value 0 although 100 was stored: the controller's value plays no part in the
    // match.
    EXPECT_TRUE (p->getMappings()[0].isEqualTo (cc (2, 7, 0)));
    EXPECT_EQ (realValue (*p), 5.0f) << "storage mode 2 reads its scene from the settings";

    // The learner writes into the settings from now on, newest first.
    p->mapMidiCommand (MidiMessageParsed (noteOn (1, 60, 127)));
    // map is a handle to the tree inside settings, so the entry written by the parameter shows up
    // here.
    ASSERT_EQ (map.getNumChildren(), 2);
    EXPECT_EQ (map.getChild (0)["type"].toString(), "NoteOn");

    // Reading the same settings again adds nothing.
    p->loadSettings (settings);
    // Settings and parameter now hold the same two mappings; adding the stored ones without a
    // check for duplicates would give 4.
    EXPECT_EQ (p->getNumMappings(), 2);

    // A parameter the settings do not know gets an empty node.
    auto other = makeParam ("Resonance");
    other->loadSettings (settings);
    // The whole chain down to midiMap is created, which gives later mappings a place to be written
    // to.
    EXPECT_TRUE (settings.getChildWithName ("Resonance").getChildWithName ("Resonance").getChildWithName ("midiMap").isValid());
    EXPECT_FALSE (other->isInverted());
}
} // namespace vexley
