/*
 * Checks which preset records count as owned, how an incoming record changes a stored entry, and
 * how the clip data under the "asset" child yields a link and an id. Records are built in memory
 * as "Preset" trees and handed to LibraryManager or a TestProcessor. A juce::ValueTree is a shared
 * handle, so a test keeps its entry and reads each change through it. The two tests that reach the
 * service set its reply before the call that triggers the request.
 */
#include "PresetTestSupport.h"

#include "library/libraryManager.h"

using namespace vexley;
using namespace vexley::test;

namespace
{
class PresetMetadata : public PresetTest
{
};

// Each value keeps its var type, and an empty list gives a tree without properties, so a case can
// tell a missing flag from a false one.
juce::ValueTree record (std::initializer_list<std::pair<const char*, juce::var>> properties)
{
    juce::ValueTree tree ("Preset");
    for (const auto& [key, value] : properties)
        tree.setProperty (key, value, nullptr);
    return tree;
}
} // namespace

TEST_F (PresetMetadata, TheOwnershipRule)
{
    struct Case
    {
        const char* what;
        juce::ValueTree preset;
        int user;
        bool owned;
    };
    // Taking the tree by value copies only the handle: the caller's tree is changed too, which is
    // harmless because each case passes a fresh record.
    auto withAsset = [] (juce::ValueTree p, const char* key, juce::var value) {
        p.getOrCreateChildWithName ("asset", nullptr).setProperty (key, value, nullptr);
        return p;
    };
    // The user id is 5, or -1 when signed out. A missing producer must not match that -1, and a
    // price of 3 does not matter in the clean "Core" case.
    const Case cases[] = {
        { "clean and free", record ({ { "dirty", false }, { "price", 0 } }), 5, true },
        { "clean Core", record ({ { "dirty", false }, { "pack", "Core" }, { "price", 3 } }), 5, true },
        { "dirty and free", record ({ { "dirty", true }, { "price", 0 } }), 5, false },
        { "no dirty flag counts as modified", record ({ { "price", 0 } }), 5, false },
        { "owned", record ({ { "owned", true } }), 5, true },
        { "clip owned", withAsset (record ({}), "owned", true), 5, true },
        { "producer", withAsset (record ({}), "producer_id", 5), 5, true },
        { "no producer, signed out", record ({}), -1, false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (LibraryManager::isPresetOwned (c.preset, c.user), c.owned) << c.what;
}

TEST_F (PresetMetadata, TheMergeRules)
{
    TestProcessor p;
    p.becomeTopLevel (false);
    auto entry = p.getMetaForPreset ("Pad");
    entry.setProperty ("id", 34, nullptr);
    entry.setProperty ("owned", true, nullptr);
    entry.setProperty ("product_version", "8.28", nullptr);
    entry.setProperty ("group", "old", nullptr);
    entry.setProperty ("pack", "Bass", nullptr);

    // Same id and an equal version, 8.28, so the record is merged although it names no pack.
    p.updateMetadata (record ({ { "name", "Pad" }, { "product_name", "TestPlugin" }, { "id", 34 }, { "owned", false }, { "product_version", "8.28" }, { "state", "00" }, { "dirty", true }, { "price", 7 }, { "download_link", "https://x/Pad.fx" }, { "preview_link", "https://x/Pad.mp3" } }));
    EXPECT_TRUE ((bool) entry["owned"]) << "a false never replaces a true";
    EXPECT_FALSE (entry.hasProperty ("state"));
    EXPECT_FALSE (entry.hasProperty ("dirty"));
    EXPECT_FALSE (entry.hasProperty ("group"));
    EXPECT_FALSE (entry.hasProperty ("download_link")) << "a link to a preset file is not kept";
    EXPECT_EQ ((int) entry["price"], 7);
    EXPECT_EQ (entry["preview_link"].toString(), "https://x/Pad.mp3");

    // Dropped: another product, no id, an older version.
    p.updateMetadata (record ({ { "name", "Pad" }, { "product_name", "Other" }, { "id", 34 }, { "price", 1 } }));
    p.updateMetadata (record ({ { "name", "Pad" }, { "product_name", "TestPlugin" }, { "price", 1 } }));
    p.updateMetadata (record ({ { "name", "Pad" }, { "product_name", "TestPlugin" }, { "id", 34 }, { "product_version", 8.1 }, { "price", 1 } }));
    // All three records carried price 1, so a remaining 7 shows that none of them was merged.
    EXPECT_EQ ((int) entry["price"], 7);

    // Another preset of the same name and pack replaces the entry: properties and clip, never a state.
    auto other = record ({ { "name", "Pad" }, { "pack", "bass" }, { "product_name", "TestPlugin" }, { "id", 12 }, { "state", "00" } });
    other.appendChild (juce::ValueTree ("asset"), nullptr);
    other.appendChild (juce::ValueTree ("Drive"), nullptr);
    // Id 12 against 34 makes this another preset, while "bass" still matches the entry's "Bass":
    // letter case does not count.
    p.updateMetadata (other);
    EXPECT_EQ ((int) entry["id"], 12);
    EXPECT_FALSE (entry.hasProperty ("state"));
    EXPECT_FALSE (entry.getChildWithName ("Drive").isValid());
    EXPECT_TRUE (entry.getChildWithName ("asset").isValid());
}

TEST_F (PresetMetadata, ANewerVersionKeepsTheLocalCopyAsideUntilTheDownloadEnds)
{
    useStandIn();
    // The failing reply must be in place before updateMetadata starts the download.
    service.setReply (endpoints::presetDownloadPath, StandInService::Reply::text ("", 500));
    TestProcessor p;
    p.becomeTopLevel (false);
    const auto local = addPresetFile (p, "Pad", withDriveAt (0.2f), "Bass");
    auto entry = p.getMetaForPreset ("Pad");
    entry.setProperty ("id", 3, nullptr);
    entry.setProperty ("product_version", "8.28", nullptr);

    // Versions compare as decimal numbers: 8.3 is newer than 8.28, though comparing the parts
    // after the dot as 3 and 28 would say otherwise.
    p.updateMetadata (record ({ { "name", "Pad" }, { "product_name", "TestPlugin" }, { "id", 3 }, { "product_version", 8.3 } }));
    // Wait for the request first, since the file also exists before the download begins and the
    // next check would then prove nothing.
    ASSERT_TRUE (service.waitForRequests (1, deadlockTimeoutMs));
    ASSERT_TRUE (pumpUntil ([&] { return local.existsAsFile(); })) << "a failed re-download keeps the local copy";
    EXPECT_FLOAT_EQ ((float) entry["product_version"], 8.3f);
}

TEST_F (PresetMetadata, AnExpiringClipLinkIsRefreshedOncePerClip)
{
    useStandIn();
    // An empty object brings no new link, so the old one stays in use.
    service.setReply (endpoints::clipInfoPath, StandInService::Reply::text ("{}"));
    TestProcessor p;
    p.becomeTopLevel (false);
    auto asset = p.getPresetMetaData().getOrCreateChildWithName ("asset", nullptr);
    asset.setProperty ("id", 9, nullptr);
    asset.setProperty ("preview_link", "https://audio-market.example/9_p.mp3", nullptr);
    asset.setProperty ("download_link", "https://audio-market.example/9.wav", nullptr);

    // Each call returns the current link at once instead of waiting for the refresh.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (p.getAssetURL().toString (false), "https://audio-market.example/9.wav");
    ASSERT_TRUE (service.waitForRequests (1, deadlockTimeoutMs));
    // The wait above ends at the first request; this gives a surplus one time to show up before
    // the count.
    pumpFor (300);
    EXPECT_EQ (service.getRequests (endpoints::clipInfoPath).size(), 1);
    EXPECT_EQ (p.getAssetId(), 9) << "the asset keeps its id until its answer comes";
}

TEST_F (PresetMetadata, HostileAssetIdsAreNoId)
{
    TestProcessor p;
    auto asset = p.getPresetMetaData().getOrCreateChildWithName ("asset", nullptr);
    // Plain conversions would let several through: "12abc" reads as 12 and true as 1, while
    // 2147483648 is one above the largest int.
    const juce::var hostile[] = { 1e300, -1e300, 2147483648.0, 2.5, "12abc", true, juce::var (juce::Array<juce::var> { 9 }) };
    for (const auto& id : hostile)
    {
        asset.setProperty ("id", id, nullptr);
        EXPECT_EQ (p.getAssetId(), -1) << juce::JSON::toString (id);
    }
    // Text is accepted when the whole of it is a number.
    asset.setProperty ("id", "9", nullptr);
    EXPECT_EQ (p.getAssetId(), 9);
}
