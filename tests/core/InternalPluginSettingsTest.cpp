/*
 * Checks how a top-level processor keeps its settings in one file: read on opening, written soon
 * after a change and again on closing if needed. Most tests open a processor, change mappings or
 * favourites, destroy it, and then open another or read the file to see what was kept. The order
 * matters, because destruction is the close that saves, which is why many processors live in a
 * scope of their own. Further tests put damaged files or folders in the file's place, or let two
 * open instances share it.
 */
#include "InternalPluginTestSupport.h"

#include "foundation/MessageSink.h"
#include "foundation/ValueTreeReader.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace vexley;
using namespace vexley::test;

namespace
{
class InternalPluginSettings : public ::testing::Test
{
protected:
    void SetUp() override { mapsDir.deleteRecursively(); }
    // Runs after the test's local processors are destroyed, so files they write on closing are
    // removed as well.
    void TearDown() override { mapsDir.deleteRecursively(); }

    static juce::File settingsFile() { return mapsDir.getChildFile ("TestPlugin"); }
};

juce::MidiMessage cc (int channel, int number, int value) { return juce::MidiMessage::controllerEvent (channel, number, value); }

// Calls becomeTopLevel() with its default argument, which reads the settings file; tests that pass
// false leave it unread. Destroying the returned pointer closes the processor and saves. EXPECT is
// used because ASSERT cannot return from a function with a result.
std::unique_ptr<TestProcessor> openTopLevel()
{
    auto p = std::make_unique<TestProcessor>();
    p->becomeTopLevel();
    EXPECT_TRUE (waitUntilIdle (*p));
    return p;
}

/** A settings file whose Drive node holds the given map entries, newest first. */
void writeSettingsWithDriveMap (const juce::File& file, std::initializer_list<juce::MidiMessage> entries)
{
    juce::ValueTree settings ("settings");
    settings.setProperty ("pluginName", "TestPlugin", nullptr);
    // The name appears twice on purpose: the outer node belongs to the parameter, and a child of
    // the same name holds the midiMap. With one level missing, the entries would not be where the
    // reader looks.
    auto map = settings.getOrCreateChildWithName ("Drive", nullptr)
                   .getOrCreateChildWithName ("Drive", nullptr)
                   .getOrCreateChildWithName ("midiMap", nullptr);

    for (const auto& m : entries)
        map.appendChild (MidiMessageParsed (m).toMapEntry(), nullptr);

    ASSERT_TRUE (writeValueTreeAtomically (file, settings));
}
} // namespace

TEST_F (InternalPluginSettings, MappingsLiveModeAndFavouritesSurviveCloseAndReopen)
{
    {
        auto p = openTopLevel();
        p->drive->mapMidiCommand (MidiMessageParsed (cc (2, 7, 100)));
        p->drive->setInverted (true);
        p->setLiveMode (true);
        p->setFavourites ({ "First favourite", "Second favourite" });
        p->armToRec = true;
        // The value given here is normalised: 0.9 reads back as the plain value 9.0 below.
        p->settingsOnly->updateValue (0.9f, true);
    }

    ASSERT_TRUE (settingsFile().existsAsFile());

    auto q = openTopLevel();
    // Live mode is not guaranteed to be back when the processor turns idle, so the test pumps for
    // it.
    ASSERT_TRUE (pumpUntil ([&] { return q->enabledParam.buttonMode.load() == 2; })) << "live mode comes back";
    EXPECT_FLOAT_EQ (plainValue (q->liveParam), 1.0f);

    const auto mappings = q->drive->getMappings();
    ASSERT_EQ (mappings.size(), 1);
    // A mapping is matched by channel and controller number, not by value: learned with value 100,
    // it equals one with value 0, but not the same controller on channel 1.
    EXPECT_TRUE (mappings[0].isEqualTo (cc (2, 7, 0)));
    EXPECT_FALSE (mappings[0].isEqualTo (cc (1, 7, 0)));
    EXPECT_TRUE (q->drive->MidiLearner::isInverted());

    // The list comes back with ten entries whatever was set; the two given fill the front and the
    // rest are empty strings.
    const auto favourites = q->getFavourites();
    ASSERT_EQ (favourites.size(), 10);
    EXPECT_EQ (favourites[0], "First favourite");
    EXPECT_EQ (favourites[1], "Second favourite");
    EXPECT_EQ (favourites[9], "");

    EXPECT_TRUE (q->armToRec.load());
    EXPECT_FLOAT_EQ (plainValue (*q->settingsOnly), 9.0f);
}

TEST_F (InternalPluginSettings, AFirstRunWritesTheWholeTree)
{
    openTopLevel().reset();

    const auto settings = readValueTreeSafely (settingsFile());
    ASSERT_TRUE (settings.isValid());
    EXPECT_EQ (settings["pluginName"].toString(), "TestPlugin");
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ (settings["favorite" + juce::String (i)].toString(), "") << i;
    EXPECT_FALSE ((bool) settings["armToRec"]);
    EXPECT_FALSE (settings.hasProperty ("loaded"));
    EXPECT_TRUE (settings.getChildWithName ("live").isValid());

    for (auto* id : { "Drive", "Cutoff", "Toggle", "HostOnly", "SettingsOnly" })
    {
        SCOPED_TRACE (id);
        const auto node = settings.getChildWithName (id);
        ASSERT_TRUE (node.isValid());
        EXPECT_FALSE ((bool) node["inverted"]);

        // Asking an invalid ValueTree for a child gives another invalid tree, so a missing level
        // ends in the ASSERT below and not in a crash.
        const auto map = node.getChildWithName (id).getChildWithName ("midiMap");
        ASSERT_TRUE (map.isValid());
        EXPECT_EQ (map.getNumChildren(), 0);
    }

    EXPECT_TRUE (settings.getChildWithName ("SettingsOnly").getChildWithName ("SettingsOnly").hasProperty ("value"));
}

TEST_F (InternalPluginSettings, ADuplicateMappingIsSkippedAndLaterOnesStillRead)
{
    // The first two entries differ only in value, 10 and 20, and so are the same mapping. Three
    // entries give two mappings, and reading must go on past the duplicate to reach controller 5.
    writeSettingsWithDriveMap (settingsFile(), { cc (1, 1, 10), cc (1, 1, 20), cc (1, 5, 30) });

    auto p = openTopLevel();
    const auto mappings = p->drive->getMappings();

    ASSERT_EQ (mappings.size(), 2);
    EXPECT_TRUE (mappings[0].isEqualTo (cc (1, 1, 0)));
    EXPECT_TRUE (mappings[1].isEqualTo (cc (1, 5, 0)));
}

TEST_F (InternalPluginSettings, DamagedFilesStartFreshAndAreReplacedOnClose)
{
    struct Case
    {
        const char* name;
        std::function<void (const juce::File&)> make;
    };

    const Case cases[] {
        { "a directory in the way", [] (const juce::File& f) { f.getChildFile ("inside").create(); } },
        { "noise", [] (const juce::File& f) { f.create(); f.replaceWithText ("\x01\x02 not a tree at all"); } },
        { "empty", [] (const juce::File& f) { f.create(); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // SetUp runs once per test, not per case, so the file left by the previous case is removed
        // here.
        mapsDir.deleteRecursively();
        c.make (settingsFile());

        {
            auto p = openTopLevel();
            EXPECT_EQ (p->drive->getNumMappings(), 0);
            p->drive->mapMidiCommand (MidiMessageParsed (cc (1, 3, 0)));
        }

        // existsAsFile() is false for a directory, so the first case passes only if a real file
        // has taken the folder's place.
        ASSERT_TRUE (settingsFile().existsAsFile());
        auto q = openTopLevel();
        EXPECT_EQ (q->drive->getNumMappings(), 1);
    }
}

TEST_F (InternalPluginSettings, AFolderThatCameInTheFilesPlaceWhileOpenIsKeptAsideNotDeleted)
{
    {
        auto p = openTopLevel();
        // deleteFile() also succeeds when nothing is there, so this works whether or not opening
        // has already written the file.
        ASSERT_TRUE (settingsFile().deleteFile() && settingsFile().createDirectory());
        ASSERT_TRUE (settingsFile().getChildFile ("inside").replaceWithText ("the user's"));
        // Gives the close something to save, which forces it to deal with the folder in the way.
        p->drive->mapMidiCommand (MidiMessageParsed (cc (1, 3, 0)));
    }

    EXPECT_EQ (mapsDir.getChildFile ("TestPlugin.unreadable").getChildFile ("inside").loadFileAsString(), "the user's");
    auto q = openTopLevel();
    EXPECT_EQ (q->drive->getNumMappings(), 1);
}

TEST_F (InternalPluginSettings, ADamagedFileIsKeptAsUnreadableAndNamedToTheUser)
{
    writeSettingsWithDriveMap (settingsFile(), { cc (1, 1, 10) });
    juce::MemoryBlock damaged;
    ASSERT_TRUE (settingsFile().loadFileAsData (damaged));
    damaged.setSize (damaged.getSize() - 3); // cut short, as by a crash while writing
    ASSERT_TRUE (settingsFile().replaceWithData (damaged.getData(), damaged.getSize()));
    // Takes the first name for a kept file, so the damaged one has to go to
    // "TestPlugin.unreadable.2" and this one must survive with its text.
    ASSERT_TRUE (mapsDir.getChildFile ("TestPlugin.unreadable").replaceWithText ("an earlier one"));
    // Drops messages from earlier tests, so the text checked below comes from this run.
    messages::clearRecent();

    {
        auto p = openTopLevel();
        EXPECT_EQ (p->drive->getNumMappings(), 0) << "the program runs on with defaults";
        p->drive->mapMidiCommand (MidiMessageParsed (cc (1, 3, 0)));
    }

    const auto kept = mapsDir.getChildFile ("TestPlugin.unreadable.2");
    juce::MemoryBlock keptBytes;
    ASSERT_TRUE (kept.loadFileAsData (keptBytes));
    EXPECT_EQ (keptBytes, damaged);
    EXPECT_EQ (mapsDir.getChildFile ("TestPlugin.unreadable").loadFileAsString(), "an earlier one");

    const auto said = messages::getRecent().joinIntoString ("\n");
    EXPECT_TRUE (said.contains ("TestPlugin")) << said;
    EXPECT_TRUE (said.contains (kept.getFullPathName())) << said;

    auto q = openTopLevel();
    EXPECT_EQ (q->drive->getNumMappings(), 1) << "the new settings were saved in the file's place";
}

TEST_F (InternalPluginSettings, SettingsThatWereNeverReadAreNeverWritten)
{
    writeSettingsWithDriveMap (settingsFile(), { cc (1, 1, 10) });
    const auto before = settingsFile().loadFileAsString();

    {
        TestProcessor p;
        p.becomeTopLevel (false);
        // An unsaved change in an instance that did not read the file. Saving it on close would
        // replace the stored mapping of controller 1 with one of controller 9.
        p.drive->mapMidiCommand (MidiMessageParsed (cc (1, 9, 0)));
    }

    EXPECT_EQ (settingsFile().loadFileAsString(), before);

    {
        TestProcessor nested; // never top level: never reads or writes the file
        // Even a direct call must do nothing here. Pumping gives a deferred load time to show
        // itself; a load would bring the count to 1.
        nested.loadSettingsIfNeeded();
        pumpFor (20);
        EXPECT_EQ (nested.drive->getNumMappings(), 0);
    }

    EXPECT_EQ (settingsFile().loadFileAsString(), before);
}

TEST_F (InternalPluginSettings, ACloseWithNothingChangedLeavesTheFileAsItWas)
{
    openTopLevel().reset();
    ASSERT_TRUE (settingsFile().existsAsFile());
    // A stamp a day old makes a rewrite visible even where file times are coarse. It is read back
    // below because the file system may round it.
    const auto dayAgo = juce::Time::getCurrentTime() - juce::RelativeTime::days (1);
    ASSERT_TRUE (settingsFile().setLastModificationTime (dayAgo));
    const auto stamp = settingsFile().getLastModificationTime();

    openTopLevel().reset();
    EXPECT_EQ (settingsFile().getLastModificationTime(), stamp) << "not rewritten";

    {
        auto p = openTopLevel();
        p->setFavourites ({ "Changed" });
    }
    EXPECT_NE (settingsFile().getLastModificationTime(), stamp) << "a change is written";
    EXPECT_EQ (openTopLevel()->getFavourites()[0], "Changed");
}

TEST_F (InternalPluginSettings, AChangeIsWrittenSoonWhileTheInstanceStaysOpen)
{
    auto p = openTopLevel();
    p->drive->mapMidiCommand (MidiMessageParsed (cc (1, 21, 0)));
    p->setFavourites ({ "Soon" });

    // A host that is then killed runs no destructor: the file must hold them already.
    ASSERT_TRUE (pumpUntil ([&] {
        // Reads the file afresh on each try while p stays open. Both changes must be found in the
        // same reading; a file that is not ready yet just means another try.
        const auto stored = readValueTreeSafely (settingsFile());
        return stored.getProperty ("favorite0").toString() == "Soon"
               && stored.getChildWithName ("Drive").getChildWithName ("Drive").getChildWithName ("midiMap").getNumChildren() == 1;
    }));
}

TEST_F (InternalPluginSettings, TwoInstancesKeepEachOthersMappingsAndFavourites)
{
    // Both read the file before either changed anything (two copies of the plug-in, or two hosts).
    auto first = openTopLevel();
    // Must be opened before the first instance changes anything, so that its own copy knows
    // neither controller 21 nor the favourite.
    auto second = openTopLevel();
    first->drive->mapMidiCommand (MidiMessageParsed (cc (1, 21, 0)));
    first->setFavourites ({ "From the first" });
    first.reset();
    second->drive->mapMidiCommand (MidiMessageParsed (cc (1, 22, 0)));
    // This close comes last and must merge with the file: writing only its own copy would leave
    // controller 22 alone and lose the favourite, which this instance never changed.
    second.reset();

    auto reopened = openTopLevel();
    const auto mappings = reopened->drive->getMappings();
    EXPECT_EQ (mappings.size(), 2);
    // Looks for each controller anywhere in the list, since the order after a merge is not part of
    // what is checked.
    for (const int controller : { 21, 22 })
        EXPECT_TRUE (std::any_of (mappings.begin(), mappings.end(), [&] (const auto& m) { return m.isEqualTo (cc (1, controller, 0)); }))
            << "controller " << controller << " was dropped";
    EXPECT_EQ (reopened->getFavourites()[0], "From the first");
}
