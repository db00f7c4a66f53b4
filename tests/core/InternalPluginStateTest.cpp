/*
 * Checks how an InternalPlugin-based processor saves its state, takes it back from a host or a
 * preset, and turns down data it cannot use. A test usually saves one processor, hands the bytes
 * to another, pumps messages until nothing is loading, and then compares plain parameter values.
 * The pumping matters because an accepted state is only parked by the call and applied later,
 * partly on a worker. The tests that need a load caught halfway hold it at a gate inside
 * loadScene. Files on disk are shared between tests, so the fixture removes the map and preset
 * folders before each one.
 */
#include "InternalPluginTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace vexley;
using namespace vexley::test;

namespace
{
class InternalPluginState : public ::testing::Test
{
protected:
    // Presets other suites left behind would join the list that the preset steps walk.
    void SetUp() override
    {
        mapsDir.deleteRecursively();
        presetDir.deleteRecursively();
    }
};

// Takes the value in the parameter's own units, such as 5000 for Cutoff, and converts it because
// updateValue works on the 0 to 1 scale.
void setPlain (MidiParam& p, float value) { p.updateValue (p.convertTo0to1 (value), true); }

/** A processor with every kind of value moved away from its default. */
void moveEverything (TestProcessor& p)
{
    // Each value differs from the one the test processor starts with (Drive 0.25, Cutoff 1000,
    // HostOnly and SettingsOnly 5, both gains 1), so a load that does nothing cannot pass for a
    // successful one.
    setPlain (*p.drive, 0.8f);
    setPlain (*p.cutoff, 5000.0f);
    setPlain (*p.toggle, 1.0f);
    setPlain (*p.hostOnly, 7.0f);
    setPlain (*p.settingsOnly, 9.0f);
    setPlain (*p.first.gain, 0.5f);
    setPlain (*p.second.gain, 1.5f);
    setPlain (*p.outputNode.volumeParam, -6.0f);
    setPlain (*p.outputNode.panParam, 30.0f);
    p.enabledParam.updateValue (0.0f, true);
    p.first.enabledParam.updateValue (0.0f, true);
    p.metaTree.setProperty ("pack", "Core", nullptr);
    p.metaTree.getOrCreateChildWithName ("asset", nullptr).setProperty ("id", 42, nullptr);
}

bool load (TestProcessor& p, const juce::MemoryBlock& state, bool asHost = true)
{
    // The call's own result only says whether the data was accepted. A refused state returns false
    // at once through the short circuit below, without waiting.
    const bool accepted = p.setStateFromData (state.getData(), (int) state.getSize(), asHost);
    return accepted && waitUntilIdle (p);
}

// Returns a host chunk in which Drive alone was moved by hand. The source processor is gone by the
// time the bytes are used, so nothing but the chunk can carry the value across.
juce::MemoryBlock withDriveAt (float value)
{
    TestProcessor source;
    // Passing false skips the settings file, which keeps values from an earlier run out of the
    // saved bytes.
    source.becomeTopLevel (false);
    setPlain (*source.drive, value);
    return stateOf (source);
}
} // namespace

TEST_F (InternalPluginState, AFreshInstanceRestoresTheSameStateAndSavesTheSameBytes)
{
    TestProcessor original;
    original.becomeTopLevel (false);
    moveEverything (original);
    const auto saved = stateOf (original);

    TestProcessor restored;
    restored.becomeTopLevel (false);
    ASSERT_TRUE (load (restored, saved));

    EXPECT_FLOAT_EQ (plainValue (*restored.drive), 0.8f);
    EXPECT_FLOAT_EQ (plainValue (*restored.cutoff), 5000.0f);
    EXPECT_FLOAT_EQ (plainValue (*restored.toggle), 1.0f);
    // HostOnly returns because load() passes the data as a host chunk by default; the same bytes
    // loaded as a preset leave it alone, as the next test shows.
    EXPECT_FLOAT_EQ (plainValue (*restored.hostOnly), 7.0f);
    EXPECT_FLOAT_EQ (plainValue (*restored.settingsOnly), 5.0f) << "kept in the settings file only";
    EXPECT_FLOAT_EQ (plainValue (*restored.first.gain), 0.5f);
    EXPECT_FLOAT_EQ (plainValue (*restored.second.gain), 1.5f);
    EXPECT_FLOAT_EQ (plainValue (*restored.outputNode.volumeParam), -6.0f);
    EXPECT_FLOAT_EQ (plainValue (*restored.outputNode.panParam), 30.0f);

    // The host's chunk brings back the top level's Enabled as the user left it; a member's tree its own.
    EXPECT_FLOAT_EQ (plainValue (restored.enabledParam), 0.0f);
    EXPECT_FLOAT_EQ (plainValue (restored.first.enabledParam), 0.0f);

    // Same tree, same bytes.
    EXPECT_TRUE (restored.SaveVar (true).isEquivalentTo (original.SaveVar (true)));
    // The original holds 9 in SettingsOnly and the restored processor 5, so the two saves can
    // match only while that parameter stays out of them. Comparing bytes is also stricter than
    // comparing trees, since any difference in the written form counts.
    EXPECT_EQ (stateOf (restored), saved);
}

TEST_F (InternalPluginState, HostChunksCarryTheSessionAndPresetsDoNot)
{
    TestProcessor original;
    original.becomeTopLevel (false);
    moveEverything (original);

    // SaveVar takes true for the host's form and false for the preset form. Both come from the
    // same live values, so a difference between them is due to the form alone.
    const auto forHost = original.SaveVar (true);
    const auto forPreset = original.SaveVar (false);
    EXPECT_TRUE (forHost.getChildWithName ("session").isValid());
    // A saved parameter appears as a child named after its id, so looking up the child tells
    // whether it was stored.
    EXPECT_TRUE (forHost.getChildWithName ("HostOnly").isValid());
    EXPECT_FALSE (forPreset.getChildWithName ("session").isValid());
    EXPECT_FALSE (forPreset.getChildWithName ("HostOnly").isValid());
    EXPECT_FALSE (forHost.getChildWithName ("SettingsOnly").isValid());

    // A host chunk loaded as a preset loses its session: the host-only value stays where it was.
    TestProcessor restored;
    restored.becomeTopLevel (false);
    ASSERT_TRUE (load (restored, stateOf (original), false));
    // Drive shows that the chunk really was applied as a preset. Without this check, the unchanged
    // values below could also come from a load that never happened.
    EXPECT_FLOAT_EQ (plainValue (*restored.drive), 0.8f);
    EXPECT_FLOAT_EQ (plainValue (*restored.hostOnly), 5.0f);
    EXPECT_FLOAT_EQ (plainValue (restored.enabledParam), 1.0f) << "a preset leaves the top level's power switch";
    EXPECT_FALSE (restored.stateTree.getChildWithName ("session").isValid());
    EXPECT_FALSE (restored.isDirty()) << "a preset is clean once loaded";
}

TEST_F (InternalPluginState, TheOlderXmlFormIsRead)
{
    TestProcessor original;
    original.becomeTopLevel (false);
    moveEverything (original);

    juce::MemoryBlock legacy;
    // copyXmlToBinary writes a four-byte marker, a four-byte little-endian length, the XML text
    // and a closing zero. The length therefore sits at offset 4, where the second half of this
    // test overwrites it.
    juce::AudioProcessor::copyXmlToBinary (*original.SaveVar (true).createXml(), legacy);

    TestProcessor restored;
    restored.becomeTopLevel (false);
    ASSERT_TRUE (load (restored, legacy));
    EXPECT_FLOAT_EQ (plainValue (*restored.drive), 0.8f);
    EXPECT_FLOAT_EQ (plainValue (*restored.second.gain), 1.5f);

    // A length field beyond the data: only the bytes present are read.
    auto* length = static_cast<juce::uint32*> (juce::addBytesToPointer (legacy.getData(), 4));
    *length = juce::ByteOrder::swapIfBigEndian ((juce::uint32) legacy.getSize() + 1000);
    // Drive already holds 0.8 from the first load, so it is moved away to make the second load
    // visible.
    setPlain (*restored.drive, 0.1f);
    ASSERT_TRUE (load (restored, legacy));
    EXPECT_FLOAT_EQ (plainValue (*restored.drive), 0.8f);
}

TEST_F (InternalPluginState, DamagedOrHostileChunksLeaveTheStateAsItIs)
{
    const auto good = withDriveAt (0.9f);

    // Keeps the first half of a valid chunk, so the beginning reads correctly and the data then
    // stops in the middle.
    juce::MemoryBlock truncated (good.getData(), good.getSize() / 2);

    juce::MemoryBlock hugeCounts;
    {
        // The stream has to be destroyed before the block is used, because its destructor trims
        // the block to the bytes actually written. The inner braces see to that.
        juce::MemoryOutputStream out (hugeCounts, false);
        // Eleven bytes are the ten letters of the type and the closing zero, which is how a
        // ValueTree stream begins. The type is the right one, but the 21 bytes in total then claim
        // 2,147,483,647 properties.
        out.write ("TestPlugin", 11);
        out.writeCompressedInt (0x7fffffff); // properties
        out.writeCompressedInt (0x7fffffff);
    }

    juce::MemoryBlock otherProcessor;
    {
        juce::MemoryOutputStream out (otherProcessor, false);
        // A well-formed tree with a Drive value in it. Only the root type differs from the
        // processor's own, so the type has to be checked before any child is used.
        juce::ValueTree other ("SomethingElse");
        other.appendChild (juce::ValueTree ("Drive").setProperty ("value", 0.9, nullptr), nullptr);
        other.writeToStream (out);
    }

    juce::MemoryBlock noise (4096);
    // The fixed seed gives the same noise on each run, so a failure can be repeated.
    juce::Random random (1234);
    random.fillBitsRandomly (noise.getData(), noise.getSize());

    // Builds the layout that copyXmlToBinary writes, but lets the case choose the length field,
    // which may then disagree with the text that follows.
    auto legacyText = [] (const juce::String& xml, int lengthField) {
        juce::MemoryBlock block;
        juce::MemoryOutputStream out (block, false);
        out.write ("VC2!", 4);
        out.writeInt (lengthField);
        out.write (xml.toRawUTF8(), xml.getNumBytesAsUTF8());
        out.writeByte (0);
        return block;
    };

    // Entity a is ten characters long and each later one names its predecessor ten times: b
    // expands to 100 characters, c to 1,000, and l, the last, to 10^12. The text itself stays
    // small, so its size gives no hint of this.
    juce::String entityBomb = "<?xml version=\"1.0\"?><!DOCTYPE TestPlugin [<!ENTITY a \"aaaaaaaaaa\">";
    for (int i = 1; i < 12; ++i)
        entityBomb << "<!ENTITY " << juce::String::charToString ((juce::juce_wchar) ('a' + i)) << " \""
                   << juce::String::repeatedString ("&" + juce::String::charToString ((juce::juce_wchar) ('a' + i - 1)) + ";", 10)
                   << "\">";
    entityBomb << "]><TestPlugin name=\"&l;\"><Drive value=\"0.9\"/></TestPlugin>";

    // Correctly closed XML, 200,000 elements deep, so a parser that recurses once per level would
    // run out of stack.
    const auto deepXml = juce::String::repeatedString ("<TestPlugin>", 200000) + juce::String::repeatedString ("</TestPlugin>", 200000);

    // Nesting that a count of '<' and "/>" misses: the parser would recurse 50,000 levels deep.
    const auto hiddenNesting = [] (const juce::String& open) { return "<TestPlugin>" + juce::String::repeatedString (open, 50000); };
    // Each element opens one level, yet the "/>" inside its quoted attribute looks like a close. A
    // plain count gives one up and one down per element and stays level while the real depth
    // reaches 50,000.
    const auto behindDoubleQuotes = hiddenNesting ("<a v=\"/>\">");
    const auto behindSingleQuotes = hiddenNesting ("<a v='/>'>");
    const auto inAnEntityName = "<TestPlugin>&" + juce::String::repeatedString ("<a>", 50000) + ";</TestPlugin>";
    // The text is 4,194,304 letters plus 18 bytes of markup, just past 4 MiB. It is well formed
    // and has the right root type.
    const auto overTheCap = "<TestPlugin v=\"" + juce::String::repeatedString ("x", 4 * 1024 * 1024) + "\"/>";
    const juce::String instructionBeforeText ("<TestPlugin><?p?>text<Drive value=\"0.9\"/></TestPlugin>");

    struct Case
    {
        const char* name;
        juce::MemoryBlock data;
    };

    // The first entry is a marker with a length of 5 and no text behind it. Its size is given
    // explicitly because the literal contains zero bytes.
    const Case cases[] {
        { "eight bytes", juce::MemoryBlock ("VC2!\x05\0\0\0", 8) },
        { "empty", juce::MemoryBlock() },
        { "truncated", truncated },
        { "huge counts", hugeCounts },
        { "another processor's tree", otherProcessor },
        { "noise", noise },
        { "legacy with length 0", legacyText ("<TestPlugin><Drive value=\"0.9\"/></TestPlugin>", 0) },
        { "legacy with a negative length", legacyText ("<TestPlugin><Drive value=\"0.9\"/></TestPlugin>", -5) },
        { "legacy entity expansion", legacyText (entityBomb, entityBomb.getNumBytesAsUTF8()) },
        { "legacy nested without end", legacyText (deepXml, deepXml.getNumBytesAsUTF8()) },
        { "legacy nesting behind '/>' in double quotes", legacyText (behindDoubleQuotes, behindDoubleQuotes.getNumBytesAsUTF8()) },
        { "legacy nesting behind '/>' in single quotes", legacyText (behindSingleQuotes, behindSingleQuotes.getNumBytesAsUTF8()) },
        { "legacy nesting in an entity name", legacyText (inAnEntityName, inAnEntityName.getNumBytesAsUTF8()) },
        { "legacy text over its 4 MiB cap", legacyText (overTheCap, overTheCap.getNumBytesAsUTF8()) },
        { "legacy instruction before text (the parser loops for ever)", legacyText (instructionBeforeText, instructionBeforeText.getNumBytesAsUTF8()) },
    };

    TestProcessor p;
    p.becomeTopLevel (false);
    // 0.3 is neither the default 0.25 nor the 0.9 carried by several of the chunks, so both a
    // reset and a partial load would show. One processor goes through all the cases, each starting
    // from what the previous one left.
    setPlain (*p.drive, 0.3f);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        // Refusal has to be reported by the call itself and leave no load pending.
        EXPECT_FALSE (p.setStateFromData (c.data.getData(), (int) c.data.getSize(), true));
        EXPECT_FALSE (p.isLoading());
        // Pumping gives a load that was queued in spite of the refusal the chance to run and be
        // noticed in Drive.
        pumpFor (10);
        EXPECT_FLOAT_EQ (plainValue (*p.drive), 0.3f);
    }

    // A null pointer is refused even when the size claims 100 bytes.
    EXPECT_FALSE (p.setStateFromData (nullptr, 100, true));
    EXPECT_TRUE (p.stateWasSet.load()) << "the host did set a state: no default preset on top of it";
}

TEST_F (InternalPluginState, AnOwnersTreeWithoutThisMemberEndsALoadNotYetStarted)
{
    // A member's state is parked and its start still on its way to the message thread when the owner's next
    // tree turns out to hold nothing for it: the load must end, or the member silences its owner for good.
    GainMember member ("First");
    setPlain (*member.gain, 0.5f);
    // The saved tree has the type "First", taken from the member's name. As a child of the owner's
    // tree, that is what the member looks for.
    const auto own = member.SaveVar (false);
    juce::ValueTree owner ("TestPlugin");
    owner.addChild (own.createCopy(), -1, nullptr);

    // No messages are pumped between these two calls, so the first load is still waiting for its
    // start when the second tree arrives without a "First" child.
    member.loadFromTree (owner);
    member.loadFromTree (juce::ValueTree ("TestPlugin"));
    // The first load's start is already queued: a message posted now is delivered after it.
    std::atomic<bool> startDelivered { false };
    juce::MessageManager::callAsync ([&startDelivered] { startDelivered = true; });
    ASSERT_TRUE (pumpUntil ([&] { return startDelivered.load(); }));
    EXPECT_TRUE (pumpUntil ([&] { return ! member.isLoading(); })) << "the member still counts as loading";
}

TEST_F (InternalPluginState, TwoLoadsInQuickSuccessionEndWithTheSecond)
{
    const auto first = withDriveAt (0.2f);
    const auto second = withDriveAt (0.8f);

    TestProcessor p;
    p.becomeTopLevel (false);
    // Nothing is pumped between the two calls, so the second state arrives before the message
    // thread has had a turn to start the first.
    ASSERT_TRUE (p.setStateFromData (first.getData(), (int) first.getSize(), true));
    ASSERT_TRUE (p.setStateFromData (second.getData(), (int) second.getSize(), true));
    ASSERT_TRUE (waitUntilIdle (p));
    EXPECT_FLOAT_EQ (plainValue (*p.drive), 0.8f);

    // The second arrives while the first job is at work in the processor's scene.
    juce::WaitableEvent gate (true);
    // The gate is set while the processor is idle, since loadScene reads this plain pointer from
    // the load. It is a manual-reset event: once signalled it stays open, so the second load
    // passes through loadScene too instead of waiting there without end.
    p.sceneGate = &gate;
    ASSERT_TRUE (p.setStateFromData (first.getData(), (int) first.getSize(), true));
    // The flag is raised just before loadScene waits, so from here on the first job is known to be
    // inside the scene.
    ASSERT_TRUE (pumpUntil ([&] { return p.sceneGateReached.load(); }));

    // Another thread opens the gate after 100 ms, so the first job is released even if this thread
    // is held up in the call below.
    std::thread opener ([&] { juce::Thread::sleep (100); gate.signal(); });
    ASSERT_TRUE (p.setStateFromData (second.getData(), (int) second.getSize(), true));
    ASSERT_TRUE (waitUntilIdle (p));
    // A std::thread that is still joinable when destroyed ends the program, so it is joined first.
    opener.join();

    EXPECT_FLOAT_EQ (plainValue (*p.drive), 0.8f);
}

TEST_F (InternalPluginState, SavingBeforeARestoredStateIsAppliedGivesThatState)
{
    TestProcessor original;
    original.becomeTopLevel (false);
    moveEverything (original);
    const auto saved = stateOf (original);

    TestProcessor p;
    p.becomeTopLevel (false);
    ASSERT_TRUE (p.setStateFromData (saved.getData(), (int) saved.getSize(), true));
    // A save at this moment must return the bytes just handed in. Saving the live values instead
    // would replace the user's session with defaults.
    EXPECT_EQ (stateOf (p), saved) << "parked, not yet applied";

    ASSERT_TRUE (waitUntilIdle (p));
    EXPECT_TRUE (p.SaveVar (true).isEquivalentTo (original.SaveVar (true)))
        << "applied: the processor's own state again, Enabled included";
    EXPECT_FLOAT_EQ (plainValue (*p.drive), 0.8f);
}

TEST_F (InternalPluginState, AStateNeverCancelsTheSettingsRead)
{
    {
        // This processor reads the settings, maps controller 7 on channel 1 to Drive and is
        // destroyed at the end of the block. The mapping has to be in the settings by then for the
        // next processor to find it.
        TestProcessor seed;
        seed.becomeTopLevel();
        ASSERT_TRUE (waitUntilIdle (seed));
        seed.drive->mapMidiCommand (MidiMessageParsed (juce::MidiMessage::controllerEvent (1, 7, 0)));
    }

    const auto state = withDriveAt (0.8f);

    TestProcessor p;
    p.becomeTopLevel();
    // The state comes right after becomeTopLevel() has asked for the settings, with no pumping
    // between, so the two loads compete.
    ASSERT_TRUE (p.setStateFromData (state.getData(), (int) state.getSize(), true));
    ASSERT_TRUE (waitUntilIdle (p));

    EXPECT_FLOAT_EQ (plainValue (*p.drive), 0.8f);
    // The chunk comes from a processor that never read the settings, so the mapping can only have
    // come from the settings file, just as Drive's 0.8 can only have come from the chunk.
    EXPECT_EQ (p.drive->getNumMappings(), 1);
}

TEST_F (InternalPluginState, DestroyingAProcessorWaitsForItsWorker)
{
    const auto state = withDriveAt (0.8f);
    juce::WaitableEvent gate (true);

    auto p = std::make_unique<TestProcessor>();
    p->becomeTopLevel (false);
    p->sceneGate = &gate;
    ASSERT_TRUE (p->setStateFromData (state.getData(), (int) state.getSize(), true));
    // Makes sure the worker is blocked inside loadScene, using the processor's members, before the
    // processor is destroyed.
    ASSERT_TRUE (pumpUntil ([&] { return p->sceneGateReached.load(); }));

    // The destructor signals the gate and then finishes the background work. The order matters:
    // loadScene waits without a time limit, so finishing first would never return. Both happen
    // while the two members still exist.
    p.reset();
    SUCCEED();
}

TEST_F (InternalPluginState, PresetsLoadFromTheirFilesOrTheListAndStepAround)
{
    TestProcessor p;
    p.becomeTopLevel (false);

    // A preset file as the preset side writes it: the metadata, the state in hexadecimal, the name last.
    const auto folder = presetDir.getChildFile ("TestPlugin").getChildFile ("User");
    auto writePreset = [&] (const juce::String& name, const juce::MemoryBlock& state, const juce::String& extra = {}) {
        auto preset = presetWithState (name, state);
        preset.setProperty ("preset_name", name, nullptr);
        auto text = preset.toXmlString();
        // The extra text goes in front of the root element, after the XML declaration, which is
        // where a DOCTYPE belongs.
        text = text.replace ("<Preset", extra + "<Preset");
        // A failed ASSERT leaves only this lambda; the test itself goes on.
        ASSERT_TRUE (folder.getChildFile (name + ".fx").replaceWithText (text));
    };

    folder.createDirectory();
    writePreset ("Warm", withDriveAt (0.6f));
    // Its state is valid and would set Drive to 0.1, so Drive staying at 0.6 further down proves
    // that the file was refused as a whole.
    writePreset ("Hostile", withDriveAt (0.1f), "<!DOCTYPE Preset [<!ENTITY x \"x\">]>");
    addPresetFile (p, "Listed", withDriveAt (0.4f));
    // Stepping follows this order: Hostile is entry 0, Listed 1 and Warm 2.
    p.presetNames.addArray ({ "Hostile", "Listed", "Warm" });

    ASSERT_TRUE (p.loadPreset ("Warm"));
    ASSERT_TRUE (waitUntilIdle (p));
    EXPECT_FLOAT_EQ (plainValue (*p.drive), 0.6f);
    EXPECT_EQ (p.getCurrentPresetName(), "Warm");
    EXPECT_FALSE (p.loadPreset ("Warm")) << "already the current preset";

    EXPECT_FALSE (p.loadPreset ("Hostile"));
    EXPECT_FLOAT_EQ (plainValue (*p.drive), 0.6f);
    EXPECT_FALSE (p.loadPreset ("../Warm")) << "names are never paths";

    p.nextPreset(); // from the last entry to the first, which refuses: on to Listed, from the list in memory
    ASSERT_TRUE (waitUntilIdle (p));
    EXPECT_EQ (p.getCurrentPresetName(), "Listed");
    EXPECT_FLOAT_EQ (plainValue (*p.drive), 0.4f);

    p.prevPreset(); // Listed -> Hostile, refused and passed over, round to the last entry
    ASSERT_TRUE (waitUntilIdle (p));
    EXPECT_EQ (p.getCurrentPresetName(), "Warm");
    EXPECT_FLOAT_EQ (plainValue (*p.drive), 0.6f);

    p.requestedPresetName.clear();
    // Hostile cannot become current by loading, so its name is written directly. A step back from
    // entry 0 must then wrap to entry 2, Warm. Drive is already at 0.6, so it is the name that
    // shows the step.
    p.metaTree.setProperty ("name", "Hostile", nullptr);
    p.prevPreset(); // from the first entry to the last
    ASSERT_TRUE (waitUntilIdle (p));
    EXPECT_EQ (p.getCurrentPresetName(), "Warm");
    EXPECT_FLOAT_EQ (plainValue (*p.drive), 0.6f);
}

TEST_F (InternalPluginState, TheTreeTypeIsTheNameWithoutPunctuation)
{
    struct Case
    {
        const char* name;
        const char* type;
    };

    // Spaces, the hyphen and the exclamation mark go, while the underscore stays. The type also
    // serves as the tag name when the tree is written as XML, where spaces and "!" are not
    // allowed.
    for (const auto& c : { Case { "Vexley", "Vexley" }, Case { "My Plug-in 2!", "MyPlugin2" }, Case { "Env_Follower", "Env_Follower" } })
    {
        TestProcessor p (c.name);
        EXPECT_EQ (p.getPlugID().toString(), juce::String (c.type));
        EXPECT_EQ (p.SaveVar (false).getType().toString(), juce::String (c.type));
    }
}
