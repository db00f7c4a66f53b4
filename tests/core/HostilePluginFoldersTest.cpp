// The plug-in's own files in hostile folders: a pipe in place of its MIDI maps, presets of one name in
// several packs, its MIDI maps saved onto a full or read-only disk, and factory presets copied onto a full one.

#include "PresetTestSupport.h"

#include "foundation/ValueTreeReader.h"

#include "support/SmallVolume.h"

#include <fcntl.h>
#include <sys/stat.h>

using namespace vexley;
using namespace vexley::test;

namespace
{
class HostilePluginFolders : public PresetTest
{
protected:
    static juce::File settingsFile() { return mapsDir.getChildFile ("TestPlugin"); }
};
} // namespace

TEST_F (HostilePluginFolders, APipeInPlaceOfTheMidiMapsIsSetAsideAndTheSettingsLoad)
{
    ASSERT_TRUE (mapsDir.createDirectory());
    ASSERT_EQ (::mkfifo (settingsFile().getFullPathName().toRawUTF8(), 0600), 0);

    {
        TestProcessor p;
        p.becomeTopLevel();
        const bool idle = waitUntilIdle (p);
        if (! idle) // a reader stuck on the pipe gets its end of file, so the test ends
            if (const int fd = ::open (settingsFile().getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK); fd >= 0)
                ::close (fd);
        ASSERT_TRUE (idle) << "the settings load waited on the pipe";
        EXPECT_TRUE (p.getSettingsTree().hasProperty ("pluginName"));
    }

    EXPECT_TRUE (isFifo (settingsFile().getFullPathName().toStdString() + ".unreadable"));
    EXPECT_TRUE (settingsFile().existsAsFile() && ! isFifo (settingsFile().getFullPathName().toStdString())) << "closing wrote the settings anew";
}

TEST_F (HostilePluginFolders, PresetsOfOneNameInOtherPacksAreNeverDeleted)
{
    TestProcessor p;
    const auto folder = p.getPluginPresetFolder();
    const auto now = juce::Time::getCurrentTime();

    struct Case
    {
        const char* what;
        std::vector<std::pair<const char*, int>> copies; // path in the plug-in folder, age in seconds
        const char* found;
    };
    const Case cases[] {
        { "an older copy in the user's own pack beside the factory's", { { "MyPack/Default.fx", 60 }, { "Core/Default.fx", 5 } }, "Core/Default.fx" },
        { "a newer copy in the user's own pack", { { "MyPack/Default.fx", 5 }, { "Core/Default.fx", 60 } }, "MyPack/Default.fx" },
        { "the User pack and two others", { { "User/Default.fx", 90 }, { "A/Default.fx", 30 }, { "B/Default.fx", 60 } }, "A/Default.fx" },
    };

    for (const auto& c : cases)
    {
        folder.deleteRecursively();
        for (const auto& [path, age] : c.copies)
        {
            const auto file = folder.getChildFile (path);
            ASSERT_TRUE (file.getParentDirectory().createDirectory() && file.replaceWithText (path));
            file.setLastModificationTime (now - juce::RelativeTime::seconds (age));
        }

        EXPECT_EQ (p.getFileForPreset ("Default"), folder.getChildFile (c.found)) << c.what;

        for (const auto& [path, age] : c.copies)
            EXPECT_EQ (folder.getChildFile (path).loadFileAsString(), path) << c.what;
    }
}

TEST_F (HostilePluginFolders, MidiMapsSavedOnAFullOrReadOnlyDiskAreReportedAndKeepTheOldFile)
{
    for (const bool readOnly : { false, true })
    {
        mapsDir.deleteRecursively();
        auto p = std::make_unique<TestProcessor>();
        p->becomeTopLevel();
        ASSERT_TRUE (waitUntilIdle (*p));
        p->setFavourites ({ "Changed" });

        SmallVolume disk (mapsDir.getFullPathName().toStdString(), 64);
        if (! disk.mounted)
            GTEST_SKIP() << "mounting a small disk needs root";
        juce::ValueTree old ("settings");
        old.setProperty ("pluginName", "TestPlugin", nullptr).setProperty ("favorite0", "Old", nullptr);
        ASSERT_TRUE (writeValueTreeAtomically (settingsFile(), old));
        ASSERT_TRUE (readOnly ? disk.makeReadOnly() : disk.fill());

        messages::clearRecent();
        p.reset(); // closing saves the settings

        EXPECT_EQ (readValueTreeSafely (settingsFile()).getProperty ("favorite0").toString(), "Old") << (readOnly ? "read-only" : "full");
        EXPECT_EQ (mapsDir.findChildFiles (juce::File::findFiles, false, "*.tmp").size(), 0);
        const auto said = messages::getRecent().joinIntoString (" | ");
        EXPECT_TRUE (said.contains ("could not be saved") && said.contains (settingsFile().getFullPathName())) << said;
    }
}

TEST_F (HostilePluginFolders, AFactoryCopyCutShortByAFullDiskIsToldAndALaterStartCompletesIt)
{
    const auto factory = factoryPresetDir.getChildFile ("TestPlugin");
    // Gone after the test: a factory Default would be every later test's start-up preset.
    const struct Cleanup
    {
        juce::File folder;
        ~Cleanup() { folder.deleteRecursively(); }
    } cleanup { factory };
    TestProcessor source;
    const auto state = stateOf (source);
    const juce::StringArray names { "Default", "A", "B", "C", "D", "E" };
    for (const auto& name : names)
    {
        const auto f = factory.getChildFile ("Pack1/" + name + ".fx");
        ASSERT_TRUE (f.getParentDirectory().createDirectory() && f.replaceWithText (presetText (name, state)));
        f.setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::hours (1));
    }

    // An earlier start copied Default before the disk filled up; B is the user's own, C the user's edit.
    ASSERT_TRUE (presetDir.createDirectory());
    const auto user = presetDir.getChildFile ("TestPlugin");
    SmallVolume disk (user.getFullPathName().toStdString(), 256);
    if (! disk.mounted)
        GTEST_SKIP() << "mounting a small disk needs root";
    ASSERT_TRUE (user.getChildFile ("Pack1").createDirectory());
    ASSERT_TRUE (factory.getChildFile ("Pack1/Default.fx").copyFileTo (user.getChildFile ("Pack1/Default.fx")));
    ASSERT_TRUE (user.getChildFile ("User").createDirectory() && user.getChildFile ("User/B.fx").replaceWithText ("mine"));
    ASSERT_TRUE (user.getChildFile ("Pack1/C.fx").replaceWithText ("edited"));
    ASSERT_TRUE (disk.fill());

    const auto start = [] {
        TestProcessor p;
        p.isTopLevel = true;
        p.loadPreset ("Default");
        EXPECT_EQ (p.getCurrentPresetName(), "Default");
    };

    start();
    const auto said = messages::getRecent().joinIntoString (" | ");
    EXPECT_TRUE (said.contains ("Factory presets could not all be copied") && said.contains (user.getFullPathName())) << said;

    // Room again: a later start copies what is missing, and nothing over the user's own.
    ASSERT_TRUE (user.getChildFile (".filler").deleteFile());
    messages::clearRecent();
    start();
    for (const auto& name : names)
        EXPECT_TRUE (user.getChildFile ((name == "B" ? "User/" : "Pack1/") + name + ".fx").existsAsFile()) << name;
    EXPECT_FALSE (user.getChildFile ("Pack1/B.fx").exists());
    EXPECT_EQ (user.getChildFile ("User/B.fx").loadFileAsString(), "mine");
    EXPECT_EQ (user.getChildFile ("Pack1/C.fx").loadFileAsString(), "edited");
    EXPECT_FALSE (messages::getRecent().joinIntoString (" | ").contains ("could not all be copied"));
}

TEST_F (HostilePluginFolders, MidiMapsLinkedToWhatIsNoFileAreLeftAsTheyAreToldOnceAndWrittenOnceTheLinkLeadsToAFile)
{
    // The user keeps the MIDI maps elsewhere and links them; while the plug-in runs the link is pointed at a
    // folder, or into a circle of links. No write replaces the link or what it leads to, the failure is told
    // once, and the change is written by a later round once the link leads to a file again.
    for (const auto kind : { NotAFile::folder, NotAFile::circle })
    {
        SCOPED_TRACE (nameOf (kind));
        mapsDir.deleteRecursively();
        const auto elsewhere = appDir.getChildFile ("Elsewhere");
        elsewhere.deleteRecursively();
        const auto kept = elsewhere.getChildFile ("TestPlugin"), notAFile = elsewhere.getChildFile ("NotAFile");
        ASSERT_TRUE (makeNotAFile (kind, notAFile.getFullPathName().toStdString()));
        const auto before = nodeAt (notAFile.getFullPathName().toStdString());
        const auto pointLink = [&] (const juce::File& target) {
            ::unlink (settingsFile().getFullPathName().toRawUTF8());
            return mapsDir.createDirectory() && ::symlink (target.getFullPathName().toRawUTF8(), settingsFile().getFullPathName().toRawUTF8()) == 0;
        };
        ASSERT_TRUE (pointLink (kept));

        TestProcessor p;
        p.becomeTopLevel();
        ASSERT_TRUE (waitUntilIdle (p));
        ASSERT_TRUE (pointLink (notAFile));

        messages::clearRecent();
        p.setFavourites ({ "First" });
        p.saveSettings();
        p.setFavourites ({ "Second" });
        p.saveSettings();
        EXPECT_TRUE (settingsFile().isSymbolicLink()) << "the link was replaced";
        EXPECT_EQ (nodeAt (notAFile.getFullPathName().toStdString()), before) << "what the link leads to was replaced";
        int told = 0;
        for (const auto& message : messages::getRecent())
            told += message.contains (settingsFile().getFullPathName()) ? 1 : 0;
        EXPECT_EQ (told, 1) << messages::getRecent().joinIntoString (" | ");
        EXPECT_FALSE (messages::getRecent().joinIntoString (" | ").contains ("reads back")) << "told as a file too large";

        ASSERT_TRUE (pointLink (kept));
        EXPECT_TRUE (pumpUntil ([&] { return readValueTreeSafely (kept)["favorite0"] == "Second"; })) << "the change was lost";
        EXPECT_TRUE (settingsFile().isSymbolicLink());
        EXPECT_EQ (nodeAt (notAFile.getFullPathName().toStdString()), before);
    }
}
