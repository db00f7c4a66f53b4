/*
 * Checks where presets land on disk and which file a name stands for: the folder and exact text of
 * a save, the copy that wins among several, the names that are refused, and the filing of
 * downloads and outside files. The tests arrange files below a preset folder, call the processor,
 * and then look at the folder again. Tests that save go through prepare(), which fixes the state
 * bytes and the metadata so that the result is predictable. Modification times are set by hand
 * where the newest file decides, as files written in quick succession may not differ enough.
 */
#include "PresetTestSupport.h"
#include "support/FolderWatch.h"
#include "support/SignedIn.h"

using namespace vexley;
using namespace vexley::test;

namespace
{
class PresetFile : public PresetTest
{
protected:
    // Gives the processor a known state and known metadata. The three bytes come out as state="00
    // ab 10" in the saved file, and the properties come out as attributes in the order they are
    // set here, so a new or moved property changes the text that the golden file test expects.
    void prepare (FixedStateProcessor& p)
    {
        p.becomeTopLevel (false);
        const juce::uint8 bytes[] = { 0x00, 0xab, 0x10 };
        p.bytes = juce::MemoryBlock (bytes, sizeof (bytes));
        // Held to the end of the function, so that other users of the lock see the new tree
        // complete or not at all.
        const juce::ScopedLock ml (p.metaLock);
        p.metaTree = juce::ValueTree ("meta");
        p.metaTree.setProperty ("name", "Pad", nullptr);
        p.metaTree.setProperty ("pack", "Bass", nullptr);
        p.metaTree.setProperty ("dirty", true, nullptr);
        p.metaTree.appendChild (juce::ValueTree ("asset"), nullptr);
    }
};
} // namespace

TEST_F (PresetFile, AUserSaveWritesTheGoldenFileInTheUserPack)
{
    FixedStateProcessor p;
    prepare (p);
    ASSERT_TRUE (p.saveCurrentPreset());

    const auto file = p.getPluginPresetFolder().getChildFile ("User/Pad.fx");
    ASSERT_TRUE (file.existsAsFile());
    // The whole text is compared, with its \r\n line ends and the wrapped attribute line. The pack
    // attribute stays "Bass" although the file is in the User folder: for an ordinary account the
    // folder does not follow the attribute. The product, state and preset_name attributes are
    // added by the save, behind the properties already there.
    EXPECT_EQ (file.loadFileAsString(),
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n"
               "<Preset name=\"Pad\" pack=\"Bass\" dirty=\"1\" product_name=\"TestPlugin\" product_version=\"8.28\"\r\n"
               "        state=\"00 ab 10\" preset_name=\"Pad\">\r\n"
               "  <asset/>\r\n"
               "</Preset>\r\n");
}

TEST_F (PresetFile, AnAdministratorSavesIntoThePresetsPackOrCore)
{
    for (const bool withPack : { true, false })
    {
        // Both rounds use the same preset name, so the folder is emptied to keep the first round's
        // file out of the second round's checks.
        presetDir.deleteRecursively();
        FixedStateProcessor p;
        prepare (p);
        // The account's address must be in place before the save, as it decides the folder. With
        // this one the preset goes into the pack its metadata names, or into Core when it names
        // none.
        accountRecordOf (p.sharedData->userData).setProperty ("email", builtInAdminAccounts[0], nullptr);
        if (! withPack)
            p.metaTree.removeProperty ("pack", nullptr);

        ASSERT_TRUE (p.saveCurrentPreset());
        EXPECT_TRUE (p.getPluginPresetFolder().getChildFile (withPack ? "Bass/Pad.fx" : "Core/Pad.fx").existsAsFile());
        EXPECT_FALSE (p.getPluginPresetFolder().getChildFile ("User/Pad.fx").exists());
    }
}

TEST_F (PresetFile, SavingKeepsCopiesInOtherPacks)
{
    FixedStateProcessor p;
    prepare (p);
    const auto folder = p.getPluginPresetFolder();
    const auto other = folder.getChildFile ("Bass/Pad.fx");
    ASSERT_TRUE (other.getParentDirectory().createDirectory() && other.replaceWithText ("kept"));

    // Blocked by a folder in the target's place: nothing is lost, the user is told, nobody hears a change.
    ASSERT_TRUE (folder.getChildFile ("User/Pad.fx").createDirectory());
    ChangeCounterListener changes (p);
    // Lets changes still on their way arrive first, so that they are part of the count taken next.
    // The same pause after the refused save gives a wrongly sent change time to show up.
    pumpFor (60);
    const int before = changes.count.load();
    EXPECT_FALSE (p.saveCurrentPreset());
    pumpFor (60);
    EXPECT_EQ (other.loadFileAsString(), "kept");
    EXPECT_TRUE (saidSomething ("Preset \"Pad\" could not be saved"));
    EXPECT_EQ (changes.count.load(), before);

    folder.getChildFile ("User/Pad.fx").deleteRecursively();
    // Puts the other copy clearly in the past. Otherwise two writes close together could carry the
    // same time, and the last check, that the newest file is found, would depend on chance.
    other.setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::minutes (1));
    EXPECT_TRUE (p.saveCurrentPreset());
    EXPECT_EQ (other.loadFileAsString(), "kept") << "another pack's preset of that name is someone's own file";
    EXPECT_EQ (p.getFileForPreset ("Pad"), folder.getChildFile ("User/Pad.fx")) << "the one just written is the newest";
}

TEST_F (PresetFile, NamesThatWouldLeaveTheFolderAreRefused)
{
    // A step up, a separator inside, the parent folder itself, an absolute path and a control
    // character. The lookup must refuse them as the save does, and answers with an empty File.
    for (const auto* name : { "../Escape", "a/b", "..", "/tmp/x", "Tab\tName" })
    {
        FixedStateProcessor p;
        prepare (p);
        p.metaTree.setProperty ("name", name, nullptr);
        EXPECT_FALSE (p.saveCurrentPreset()) << name;
        EXPECT_FALSE (presetDir.getChildFile ("Escape.fx").exists());
        EXPECT_TRUE (p.getFileForPreset (name) == juce::File()) << name;
    }
}

TEST_F (PresetFile, TheNewestOfSeveralCopiesWinsAndNoneIsDeleted)
{
    TestProcessor p;
    const auto folder = p.getPluginPresetFolder();
    const auto now = juce::Time::getCurrentTime();
    struct Copy
    {
        const char* path;
        int ageSeconds;
    };
    // The copy in B is 5 seconds old and the newest. It is not the first or last in this table,
    // not in the User pack and not directly in the preset folder, so a choice by place would give
    // another file.
    const Copy copies[] = { { "A/Pad.fx", 30 }, { "B/Pad.fx", 5 }, { "User/Pad.fx", 60 }, { "Pad.fx", 20 } };

    for (const auto& c : copies)
    {
        const auto f = folder.getChildFile (c.path);
        ASSERT_TRUE (f.getParentDirectory().createDirectory() && f.replaceWithText ("x"));
        f.setLastModificationTime (now - juce::RelativeTime::seconds (c.ageSeconds));
    }

    EXPECT_EQ (p.getFileForPreset ("Pad"), folder.getChildFile ("B/Pad.fx"));
    for (const auto& c : copies)
        EXPECT_TRUE (folder.getChildFile (c.path).existsAsFile()) << c.path;
}

TEST_F (PresetFile, AddPresetFilesDownloadsIntoTheirPackAndCopiesOutsideFilesIn)
{
    TestProcessor p;
    p.becomeTopLevel (false);
    const auto folder = p.getPluginPresetFolder();
    ASSERT_TRUE (folder.createDirectory());

    const auto download = folder.getChildFile ("Lead.fx");
    // The file lies directly in the preset folder, as a download does, and names "Drums" as its
    // pack. It is moved there, so the original must be gone afterwards.
    ASSERT_TRUE (download.replaceWithText (presetText ("Lead", withDriveAt (0.3f), "pack=\"Drums\"")));
    p.addPreset (download);
    EXPECT_TRUE (folder.getChildFile ("Drums/Lead.fx").existsAsFile());
    EXPECT_FALSE (download.exists());
    EXPECT_FALSE (p.getMetaForPreset ("Lead").hasProperty ("state")) << "the list keeps no state";

    // The copy arrives whole: the scan the last add started must never meet it half written (and set it aside).
    const auto outside = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("Mine.fx");
    // This text names no pack, so the copy is expected in User.
    ASSERT_TRUE (outside.replaceWithText (presetText ("Mine", withDriveAt (0.3f))));
    ASSERT_TRUE (folder.getChildFile ("User").createDirectory());
    // The folder has to exist before it can be watched, and the watch has to start before
    // addPreset, or the events of the copy would be missed.
    FolderWatch userPack (folder.getChildFile ("User"));
    ASSERT_TRUE (userPack.isWatching());
    p.addPreset (outside);
    userPack.collect();
    EXPECT_TRUE (outside.existsAsFile()) << "the user's file elsewhere stays";
    EXPECT_TRUE (folder.getChildFile ("User/Mine.fx").existsAsFile());
    // A rename makes the finished file appear under its name in one step, whereas writing in place
    // would let a scan read half of it.
    EXPECT_TRUE (userPack.wasRenamedIn ("Mine.fx"));
    EXPECT_FALSE (userPack.wasWrittenInPlace ("Mine.fx"));

    const auto broken = folder.getChildFile ("User/Broken.fx");
    ASSERT_TRUE (broken.replaceWithText ("not xml"));
    p.getMetaForPreset ("Broken");
    p.addPreset (broken);
    EXPECT_FALSE (broken.exists());
    EXPECT_TRUE (folder.getChildFile ("User/Broken.fx.broken").existsAsFile()) << "set aside, never deleted";
}

TEST_F (PresetFile, APacksPresetsAreItsVisibleFxFilesInNaturalOrder)
{
    FixedStateProcessor p;
    p.becomeTopLevel (false);
    const auto pack = p.getPluginPresetFolder().getChildFile ("Bass");
    ASSERT_TRUE (pack.createDirectory());
    // Of these eight names four are presets. The hidden file, the text file, the one ending in
    // capital FX and the bare "fx" without a dot are left out.
    for (const char* name : { "Pad 10.fx", "pad 9.fx", "Lead.fx", "Two.dots.fx", ".Hidden.fx", "notes.txt", "Upper.FX", "fx" })
        ASSERT_TRUE (pack.getChildFile (name).replaceWithText ("<Preset/>"));
    // The right ending is not enough: a folder must not be listed as a preset.
    ASSERT_TRUE (pack.getChildFile ("Folder.fx").createDirectory());
    // A link counts as what it points at: one to a preset file is a preset, one to a folder is not.
    ASSERT_TRUE (pack.getChildFile ("Lead.fx").createSymbolicLink (pack.getChildFile ("Linked.fx"), true));
    ASSERT_TRUE (pack.getChildFile ("Folder.fx").createSymbolicLink (pack.getChildFile ("LinkedFolder.fx"), true));

    // Natural order ignores case and compares numbers by value, so "pad 9" comes before "Pad 10".
    // Only the last ending is cut off, which leaves "Two.dots" whole.
    EXPECT_EQ (p.getPresetsInPack ("Bass"), juce::StringArray ({ "Lead", "Linked", "pad 9", "Pad 10", "Two.dots" }));
    EXPECT_TRUE (p.getPresetsInPack ("Missing").isEmpty());
    EXPECT_TRUE (p.getPresetsInPack ("../Bass").isEmpty());
}
