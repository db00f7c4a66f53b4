// The plug-in's own files in hostile folders: a pipe in place of its MIDI maps, presets of one name in
// several packs, and its MIDI maps saved onto a full or read-only disk.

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
        const bool idle = waitUntilIdle (p, vexley::test::deadlockTimeoutMs);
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
