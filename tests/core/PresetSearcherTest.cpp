#include "PresetTestSupport.h"
#include "support/FolderWatch.h"

using namespace vexley;
using namespace vexley::test;

namespace
{
class PresetSearcher : public PresetTest
{
protected:
    static void runPass (InternalPlugin& p)
    {
        const int before = p.presetSearcher->passesPublished.load();
        p.refreshPresetsTree (false);
        ASSERT_TRUE (pumpUntil ([&] { return p.presetSearcher->passesPublished.load() > before && ! p.presetSearcher->isThreadRunning(); }, 8000));
        pumpFor (30);
    }
};
} // namespace

TEST_F (PresetSearcher, TheListFollowsTheFilesAndNamesStay)
{
    TestProcessor p;
    const auto folder = p.getPluginPresetFolder();
    addPresetFile (p, "A", stateOf (p), "Pack1");
    addPresetFile (p, "b", stateOf (p), "Pack1");
    auto list = p.bindPresetListForTests();
    {
        const juce::ScopedLock ml (p.metaLock);
        juce::ValueTree gone ("Preset");
        gone.setProperty ("name", "Gone", nullptr);
        gone.setProperty ("path", folder.getChildFile ("Pack1/Gone.fx").getFullPathName(), nullptr);
        list.appendChild (gone, nullptr);
        juce::ValueTree service ("Preset");
        service.setProperty ("name", "FromService", nullptr);
        service.setProperty ("id", 3, nullptr);
        list.appendChild (service, nullptr);
        juce::ValueTree bare ("Preset");
        bare.setProperty ("name", "Bare", nullptr);
        list.appendChild (bare, nullptr);
    }

    runPass (p);
    {
        const juce::ScopedLock ml (p.metaLock);
        EXPECT_FALSE (list.getChildWithProperty ("name", "Gone").isValid());
        EXPECT_FALSE (list.getChildWithProperty ("name", "Bare").isValid());
        EXPECT_TRUE (list.getChildWithProperty ("name", "FromService").isValid());
        EXPECT_EQ (list.getChildWithProperty ("name", "A")["pack"].toString(), "Pack1");
        EXPECT_FALSE (list.getChildWithProperty ("name", "A").hasProperty ("state"));
        EXPECT_EQ (p.presetNames, juce::StringArray ({ "A", "b" }));
    }

    folder.getChildFile ("Pack1/A.fx").deleteFile();
    runPass (p);
    EXPECT_TRUE (p.getPresetNames().contains ("A")) << "a name stays for the plug-in's lifetime";
}

TEST_F (PresetSearcher, DownloadsMoveIntoTheirPackAndBrokenFilesAreSetAside)
{
    TestProcessor p;
    const auto folder = p.getPluginPresetFolder();
    ASSERT_TRUE (folder.createDirectory());
    ASSERT_TRUE (folder.getChildFile ("x.fx").replaceWithText (presetText ("x", stateOf (p), "pack=\"Drums\"")));
    ASSERT_TRUE (folder.getChildFile ("Pack1/bad.fx").getParentDirectory().createDirectory());
    ASSERT_TRUE (folder.getChildFile ("Pack1/bad.fx").replaceWithText ("<<<"));

    runPass (p);
    EXPECT_TRUE (folder.getChildFile ("Drums/x.fx").existsAsFile()) << "a download is filed, never deleted";
    EXPECT_TRUE (folder.getChildFile ("Pack1/bad.fx.broken").existsAsFile());
}

TEST_F (PresetSearcher, FactoryContentIsCopiedWhenNewerAndNeverOverTheUsersOwn)
{
    TestProcessor p;
    p.isTopLevel = true;
    const auto factory = factoryPresetDir.getChildFile ("TestPlugin");
    const auto user = p.getPluginPresetFolder();
    for (auto* path : { "Pack1/x.fx", "Pack1/Mine.fx", "loose.fx", "group/g.fx" })
    {
        const auto f = factory.getChildFile (path);
        ASSERT_TRUE (f.getParentDirectory().createDirectory() && f.replaceWithText ("factory"));
        f.setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::hours (1));
    }
    const auto mine = user.getChildFile ("User/Mine.fx");
    ASSERT_TRUE (mine.getParentDirectory().createDirectory() && mine.replaceWithText ("mine"));
    mine.setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::hours (2));

    // Copied whole: a scan in another instance must never meet half a preset.
    ASSERT_TRUE (user.getChildFile ("Pack1").createDirectory());
    FolderWatch pack (user.getChildFile ("Pack1"));
    p.copyAssets();
    pack.collect();
    EXPECT_EQ (user.getChildFile ("Pack1/x.fx").loadFileAsString(), "factory");
    EXPECT_TRUE (pack.wasRenamedIn ("x.fx"));
    EXPECT_FALSE (pack.wasWrittenInPlace ("x.fx"));
    EXPECT_EQ (mine.loadFileAsString(), "mine");
    EXPECT_FALSE (user.getChildFile ("loose.fx").exists());
    EXPECT_FALSE (user.getChildFile ("group/g.fx").exists());

    const auto copiedAt = user.getChildFile ("Pack1/x.fx").getLastModificationTime();
    juce::Thread::sleep (20);
    p.copyAssets();
    EXPECT_EQ (user.getChildFile ("Pack1/x.fx").getLastModificationTime(), copiedAt) << "nothing newer: nothing copied";
}

TEST_F (PresetSearcher, EachNameIsListedOnceWhateverAPassRemovesAndAdds)
{
    TestProcessor p;
    const auto folder = p.getPluginPresetFolder();
    for (const auto* name : { "Moved", "Twin", "Kept" })
        addPresetFile (p, name, stateOf (p), juce::String (name) == "Moved" ? "Pack2" : "Pack1");
    auto list = p.bindPresetListForTests();
    {
        // Before the pass: "Moved" where its file was, and "Twin" twice, once without a file.
        const juce::ScopedLock ml (p.metaLock);
        for (const auto& [name, path] : { std::pair { "Moved", "Pack1/Moved.fx" }, std::pair { "Twin", "Pack1/Twin.fx" },
                                          std::pair { "Twin", "Pack3/Twin.fx" } })
        {
            juce::ValueTree entry ("Preset");
            entry.setProperty ("name", name, nullptr);
            entry.setProperty ("path", folder.getChildFile (path).getFullPathName(), nullptr);
            list.appendChild (entry, nullptr);
        }
    }

    for (int pass = 0; pass < 2; ++pass)
    {
        runPass (p);
        const juce::ScopedLock ml (p.metaLock);
        std::map<juce::String, int> count;
        for (const auto& child : list)
            if (const auto name = child["name"].toString(); name == "Moved" || name == "Twin" || name == "Kept")
                ++count[name];
        EXPECT_EQ (count, (std::map<juce::String, int> { { "Kept", 1 }, { "Moved", 1 }, { "Twin", 1 } })) << "pass " << pass;
        EXPECT_EQ (list.getChildWithProperty ("name", "Moved")["pack"].toString(), "Pack2") << "pass " << pass;
    }
}
