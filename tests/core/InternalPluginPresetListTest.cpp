/*
 * Writes preset files into the plug-in's folder and checks how they are listed, loaded and stepped
 * through. The list has two parts: presetNames holds each name once, and presetsTree holds one
 * entry per file plus those added in memory. The helpers read both under metaLock and return
 * copies, because another thread may be changing them. Loads finish later, so tests wait for idle
 * before reading values. The cases include vanished, damaged and oversized files, and refreshes
 * that run while another thread restores states.
 */
#include "InternalPluginTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

using namespace vexley;
using namespace vexley::test;

namespace
{
/** The plug-in folder of the tests' processor, emptied before each test. */
juce::File pluginFolder() { return presetDir.getChildFile ("TestPlugin"); }

class InternalPluginPresetList : public ::testing::Test
{
protected:
    void SetUp() override
    {
        mapsDir.deleteRecursively();
        presetDir.deleteRecursively();
        ASSERT_TRUE (pluginFolder().createDirectory());
    }
};

// Takes a value in the parameter's own range and converts it, as updateValue is given the 0 to 1
// form.
void setPlain (MidiParam& p, float value) { p.updateValue (p.convertTo0to1 (value), true); }

// Builds the state with a throwaway processor. The Drive value works as a fingerprint: tests give
// their files different ones and read Drive after a load to see which file it came from.
juce::MemoryBlock withDriveAt (float value)
{
    TestProcessor source;
    source.becomeTopLevel (false);
    setPlain (*source.drive, value);
    return stateOf (source);
}

/** A preset file as the preset side writes it: the root "Preset" with "name" and the state in hexadecimal. */
juce::File writePreset (const juce::String& relativePath, const juce::MemoryBlock& state)
{
    const auto file = pluginFolder().getChildFile (relativePath);
    // The stored name follows the file name, so "Pack1/b.fx" holds a preset called "b".
    const auto name = file.getFileNameWithoutExtension();
    const auto text = presetWithState (name, state).toXmlString();
    // These checks are EXPECT because a googletest ASSERT returns without a value and so cannot be
    // used in a function that returns a file.
    EXPECT_TRUE (file.getParentDirectory().createDirectory());
    EXPECT_TRUE (file.replaceWithText (text));
    return file;
}

// Writes any text as it stands, for files that are not presets or are broken ones.
juce::File writeText (const juce::String& relativePath, const juce::String& text)
{
    const auto file = pluginFolder().getChildFile (relativePath);
    EXPECT_TRUE (file.getParentDirectory().createDirectory());
    EXPECT_TRUE (file.replaceWithText (text));
    return file;
}

juce::StringArray namesOf (InternalPlugin& p)
{
    const juce::ScopedLock ml (p.metaLock);
    return p.presetNames;
}

juce::ValueTree entryFor (InternalPlugin& p, const juce::String& path)
{
    const juce::ScopedLock ml (p.metaLock);
    // A ValueTree is a handle to shared data, so without the copy the caller would read the live
    // entry after the lock is released. If no entry has this path, the result is an invalid tree,
    // which tests use to show that a file is gone from the list.
    return p.presetsTree.getChildWithProperty ("path", path).createCopy();
}

int numEntries (InternalPlugin& p)
{
    const juce::ScopedLock ml (p.metaLock);
    return p.presetsTree.getNumChildren();
}
} // namespace

TEST_F (InternalPluginPresetList, TheTopLevelInstanceListsThePresetFilesOnceItsSettingsAreIn)
{
    const auto b = writePreset ("Pack1/b.fx", withDriveAt (0.2f));
    writePreset ("Pack1/C.fx", withDriveAt (0.3f));
    writePreset ("Pack2/A.fx", withDriveAt (0.1f));
    writePreset ("Pack2/a.fx", withDriveAt (0.4f)); // the same name but for case: one name, two entries
    writePreset ("Loose.fx", withDriveAt (0.5f));   // outside any pack
    writeText ("Pack1/notes.txt", "not a preset");
    ASSERT_TRUE (pluginFolder().getChildFile ("Pack1/Folder.fx").createDirectory());
    // The link leads back to the plug-in folder. A scan that followed it would meet the same files
    // again, over and over, and the count of five entries below would not hold.
    std::filesystem::create_directory_symlink (pluginFolder().getFullPathName().toStdString(),
                                               pluginFolder().getChildFile ("Pack1/loop").getFullPathName().toStdString());

    TestProcessor p;
    p.becomeTopLevel();
    // No refresh is asked for here: the list fills by itself some time after becomeTopLevel, so
    // the test pumps until names appear.
    ASSERT_TRUE (pumpUntil ([&] { return ! namesOf (p).isEmpty(); })) << "the list was never filled";

    // Names are sorted without regard to case or folder. "A" stands for both A.fx and a.fx, which
    // is why five files give four names. The text file and the folder named Folder.fx are left
    // out.
    EXPECT_EQ (namesOf (p), juce::StringArray ({ "A", "b", "C", "Loose" }));
    EXPECT_EQ (numEntries (p), 5);

    const auto entry = entryFor (p, b.getFullPathName());
    EXPECT_EQ (entry.getType().toString(), "Preset");
    EXPECT_EQ (entry["name"].toString(), "b");
    EXPECT_EQ (entry["preset_name"].toString(), "b");
    EXPECT_EQ (entry["pack"].toString(), "Pack1");
    EXPECT_FALSE (entry.hasProperty ("state")) << "the list never holds states";
    // The pack is the name of the folder that holds the file. For a file outside any pack, that is
    // the plug-in folder itself.
    EXPECT_EQ (entryFor (p, pluginFolder().getChildFile ("Loose.fx").getFullPathName())["pack"].toString(), "TestPlugin");
}

TEST_F (InternalPluginPresetList, ARefreshDropsVanishedFilesFromTheTreeButKeepsNamesAndEntriesWithoutFiles)
{
    const auto a = writePreset ("Pack/A.fx", withDriveAt (0.1f));
    writePreset ("Pack/B.fx", withDriveAt (0.2f));

    TestProcessor p;
    p.becomeTopLevel (false);
    // This entry carries its own state and has no file behind it, so a refresh must not take it
    // for one whose file has vanished.
    p.presetsTree.appendChild (presetWithState ("Listed", withDriveAt (0.4f)), nullptr);
    p.presetNames.add ("Listed");

    p.refreshPresetsTree (true);
    EXPECT_EQ (namesOf (p), juce::StringArray ({ "A", "B", "Listed" }));
    EXPECT_EQ (numEntries (p), 3);

    // Merged metadata of a listed preset survives a refresh.
    p.updateMetadata (juce::ValueTree ("Preset").setProperty ("name", "B", nullptr).setProperty ("tags", "warm", nullptr));

    ASSERT_TRUE (a.deleteFile());
    writePreset ("Pack/c.fx", withDriveAt (0.3f));
    p.refreshPresetsTree (true);

    EXPECT_EQ (namesOf (p), juce::StringArray ({ "A", "B", "c", "Listed" })) << "names are kept for the plug-in's life";
    EXPECT_EQ (numEntries (p), 3) << "B, c and the entry held in memory";
    EXPECT_FALSE (entryFor (p, a.getFullPathName()).isValid());
    // The tags were merged into the entry in memory and are not in B's file. Rebuilding the entry
    // from the file alone would lose them.
    EXPECT_EQ (entryFor (p, pluginFolder().getChildFile ("Pack/B.fx").getFullPathName())["tags"].toString(), "warm");

    ASSERT_TRUE (p.loadPreset ("Listed")) << "an entry held in memory still loads";
    ASSERT_TRUE (waitUntilIdle (p));
    EXPECT_FLOAT_EQ (plainValue (*p.drive), 0.4f);
}

TEST_F (InternalPluginPresetList, NextAndPreviousWrapAroundThroughTheFiles)
{
    writePreset ("Pack/A.fx", withDriveAt (0.1f));
    writePreset ("Pack/b.fx", withDriveAt (0.2f));
    writePreset ("Other/C.fx", withDriveAt (0.3f));

    TestProcessor p;
    p.becomeTopLevel (false);

    struct Step
    {
        int direction;
        const char* name;
        float drive;
    };

    // No preset is current: next goes to the first; the empty list is read first.
    const Step steps[] { { 1, "A", 0.1f }, { 1, "b", 0.2f }, { 1, "C", 0.3f }, { 1, "A", 0.1f },
                         { -1, "C", 0.3f }, { -1, "b", 0.2f }, { -1, "A", 0.1f } };

    // The steps share one processor, each starting where the last one ended. Order goes by name
    // across folders, so C from "Other" follows b from "Pack". The fourth step wraps from C to A,
    // and the fifth wraps back from A to C.
    for (const auto& step : steps)
    {
        SCOPED_TRACE (juce::String (step.direction) + " to " + step.name);

        if (step.direction > 0)
            p.nextPreset();
        else
            p.prevPreset();

        // The load has to finish before the next step, which starts from the preset that is
        // current by then.
        ASSERT_TRUE (waitUntilIdle (p));
        EXPECT_EQ (p.getCurrentPresetName(), step.name);
        EXPECT_FLOAT_EQ (plainValue (*p.drive), step.drive);
        EXPECT_FALSE (p.isDirty()) << "a preset is clean once loaded";
    }

    TestProcessor fresh;
    fresh.becomeTopLevel (false);
    fresh.prevPreset();
    ASSERT_TRUE (waitUntilIdle (fresh));
    EXPECT_EQ (fresh.getCurrentPresetName(), "C") << "previous with no preset current goes to the last";
}

TEST_F (InternalPluginPresetList, HostileFilesAreListedButRefuseToLoadAndAreSteppedOver)
{
    // A state of another plug-in: a valid tree, of the wrong type.
    juce::MemoryBlock otherPlugin;
    {
        TestProcessor other ("OtherPlugin");
        other.becomeTopLevel (false);
        otherPlugin = stateOf (other);
    }

    // Half a megabyte of random bytes as the state: a large file well within the size cap.
    juce::MemoryBlock noise (512 * 1024);
    {
        // The fixed seed gives the same bytes on every run, so a failure can be repeated.
        juce::Random random (7);
        for (size_t i = 0; i < noise.getSize(); ++i)
            noise[i] = (char) random.nextInt (256);
    }

    // Five thousand elements are opened and never closed, so the text is both deeply nested and
    // malformed.
    juce::String deep;
    for (int i = 0; i < 5000; ++i)
        deep << "<a>";

    struct Hostile
    {
        const char* name;
        juce::String text;
    };

    // The cases break at different depths: text that is not XML, a preset without attributes, an
    // empty or random state, an entity in place of the state, and deep nesting. "OtherRoot" is a
    // well-formed preset file whose state belongs to another plug-in, so it can be refused only
    // after the state has been read.
    const Hostile hostile[] {
        { "NotXml", "this is not a preset {" },
        { "NoAttributes", "<Preset/>" },
        { "OtherRoot", presetWithState ("OtherRoot", otherPlugin).toXmlString() },
        { "EmptyState", "<Preset name=\"EmptyState\" state=\"\"/>" },
        { "Noise", presetWithState ("Noise", noise).toXmlString() },
        { "Entities", "<!DOCTYPE Preset [<!ENTITY x \"x\">]><Preset name=\"Entities\" state=\"&x;\"/>" },
        { "Deep", "<Preset name=\"Deep\" state=\"00\">" + deep + "</Preset>" },
    };

    // By name, every broken file sorts between A and Z, so one step from either end has to pass
    // over all of them.
    writePreset ("Pack/A.fx", withDriveAt (0.1f));
    writePreset ("Pack/Z.fx", withDriveAt (0.9f));
    for (const auto& h : hostile)
        writeText (juce::String ("Pack/") + h.name + ".fx", h.text);

    TestProcessor p;
    p.becomeTopLevel (false);
    p.refreshPresetsTree (true);
    ASSERT_TRUE (p.loadPreset ("A"));
    ASSERT_TRUE (waitUntilIdle (p));
    // Taken once A is loaded and idle. Each refused load is compared with this, so even a partly
    // applied state would show.
    const auto before = stateOf (p);

    for (const auto& h : hostile)
    {
        SCOPED_TRACE (h.name);
        EXPECT_TRUE (namesOf (p).contains (h.name)) << "listed";
        EXPECT_FALSE (p.loadPreset (h.name));
        ASSERT_TRUE (waitUntilIdle (p));
        EXPECT_EQ (stateOf (p), before) << "nothing changed";
        EXPECT_TRUE (pluginFolder().getChildFile (juce::String ("Pack/") + h.name + ".fx").existsAsFile()) << "kept";
    }

    // A to Z over every broken one in between, and back.
    p.nextPreset();
    ASSERT_TRUE (waitUntilIdle (p));
    EXPECT_EQ (p.getCurrentPresetName(), "Z");
    EXPECT_FLOAT_EQ (plainValue (*p.drive), 0.9f);
    p.prevPreset();
    ASSERT_TRUE (waitUntilIdle (p));
    EXPECT_EQ (p.getCurrentPresetName(), "A");

    // A mended file loads when asked for again.
    writePreset ("Pack/NotXml.fx", withDriveAt (0.6f));
    // The file was rewritten without a refresh, so the load has to read it afresh, and the earlier
    // refusal must not be remembered.
    ASSERT_TRUE (p.loadPreset ("NotXml"));
    ASSERT_TRUE (waitUntilIdle (p));
    EXPECT_FLOAT_EQ (plainValue (*p.drive), 0.6f);
}

TEST_F (InternalPluginPresetList, AFileAboveTheSizeCapIsNotListed)
{
    writePreset ("Pack/A.fx", withDriveAt (0.1f));
    const auto huge = pluginFolder().getChildFile ("Pack/Huge.fx");
    ASSERT_TRUE (huge.create());
    std::filesystem::resize_file (huge.getFullPathName().toStdString(), 33 * 1024 * 1024); // sparse: no disk used

    TestProcessor p;
    p.becomeTopLevel (false);
    p.refreshPresetsTree (true);

    EXPECT_EQ (namesOf (p), juce::StringArray ({ "A" }));
    EXPECT_FALSE (p.loadPreset ("Huge"));
}

TEST_F (InternalPluginPresetList, RefreshingWhileAnotherThreadRestoresStatesIsSafe)
{
    for (auto* name : { "A", "B", "C" })
        writePreset (juce::String ("Pack/") + name + ".fx", withDriveAt (0.5f));

    TestProcessor p;
    p.becomeTopLevel (false);

    // Each host state names a listed preset: restoring it merges its metadata into that preset's entry,
    // which changes every time.
    juce::Array<juce::MemoryBlock> states;
    for (auto* tags : { "warm", "bright" })
    {
        for (auto* name : { "A", "B", "C" })
        {
            TestProcessor source;
            source.becomeTopLevel (false);
            source.metaTree.setProperty ("name", name, nullptr);
            source.metaTree.setProperty ("tags", tags, nullptr);
            states.add (stateOf (source));
        }
    }

    std::atomic<bool> stop { false };
    std::thread host ([&] {
        for (int i = 0; ! stop.load(); ++i)
        {
            // All six states are built before the thread starts and the array is not changed
            // afterwards, so it is read here without a lock. Preset A gets "warm" at i = 0 and
            // "bright" at i = 3, so its entry changes with each merge.
            const auto& state = states.getReference (i % states.size());
            p.setStateFromData (state.getData(), (int) state.getSize(), true);
        }
    });

    // Files come and go between refreshes: entries are added and removed while the merges run.
    for (int i = 0; i < 50; ++i)
    {
        if (i % 2 == 0)
            writePreset ("Pack/D.fx", withDriveAt (0.5f));
        else
            pluginFolder().getChildFile ("Pack/D.fx").deleteFile();

        p.refreshPresetsTree (true);
        pumpFor (1);
    }

    // The thread uses p, states and stop by reference, so it must be joined before they go out of
    // scope. An ASSERT that returned before the join would destroy a running std::thread, which
    // ends the program.
    stop = true;
    host.join();
    ASSERT_TRUE (waitUntilIdle (p));
    EXPECT_EQ (namesOf (p), juce::StringArray ({ "A", "B", "C", "D" }));
    // The last round, i = 49, deletes D.fx. Its entry goes, leaving A, B and C, while its name
    // stays in the list above.
    EXPECT_EQ (numEntries (p), 3);
}
