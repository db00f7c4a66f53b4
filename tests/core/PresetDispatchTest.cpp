#include "PresetTestSupport.h"

using namespace vexley;
using namespace vexley::test;

namespace
{
class PresetDispatch : public PresetTest
{
protected:
    void SetUp() override
    {
        PresetTest::SetUp();
        useStandIn();
    }

    static void reply (InternalPlugin& p, const juce::String& path, const juce::String& json)
    {
        p.api.saveResponse (serviceURL (path), json);
    }
};
} // namespace

TEST_F (PresetDispatch, PurchasesSetTheBalanceAndOwnOnlyWhatWasBought)
{
    TestProcessor p;
    p.becomeTopLevel (false);
    auto meta = p.getMetaForPreset ("Pad");
    {
        const juce::ScopedLock ml (p.metaLock);
        p.metaTree = meta;
    }
    meta.setProperty ("id", 7, nullptr);
    meta.getOrCreateChildWithName ("asset", nullptr).setProperty ("id", 70, nullptr);

    struct Case
    {
        const char* path;
        const char* json;
        int balance;
        bool presetOwned;
        bool clipOwned;
    };
    const Case cases[] = {
        { endpoints::clipPurchasePath, R"({"balance": 90, "clip_id": 71})", 90, false, false },
        { endpoints::presetPurchasePath, R"({"preset_id": 8})", 90, false, false },
        { endpoints::presetPurchasePath, R"({"balance": 80, "preset_id": 8})", 80, false, false },
        { endpoints::presetPurchasePath, R"({"error_message": "no", "balance": 1, "preset_id": 7})", 80, false, false },
        { endpoints::clipPurchasePath, R"({"balance": 60, "clip_id": 70})", 60, false, true },
        { endpoints::presetPurchasePath, R"({"balance": 50, "preset_id": 7})", 50, true, true },
    };

    for (const auto& c : cases)
    {
        reply (p, c.path, c.json);
        pumpFor (50);
        EXPECT_EQ ((int) p.sharedData->userData["balance"], c.balance) << c.json;
        EXPECT_EQ ((int) p.sharedData->userData.getChildWithName ("Sonarka")["balance"], c.balance) << c.json;
        EXPECT_EQ ((bool) meta.getProperty ("owned", false), c.presetOwned) << c.json;
        EXPECT_EQ ((bool) meta.getChildWithName ("asset").getProperty ("owned", false), c.clipOwned) << c.json;
        EXPECT_TRUE (p.api.getResponses().isEmpty()) << c.json;
    }
}

TEST_F (PresetDispatch, PackRecordsAndEmptyPresetRecords)
{
    TestProcessor p;
    p.becomeTopLevel (false);
    reply (p, endpoints::presetPackPath, R"({"name": "Bass", "id": 7, "price": 3})");
    pumpFor (50);
    EXPECT_EQ ((int) p.packsTree.getChildWithName ("Bass")["price"], 3);
    EXPECT_TRUE (p.getPresetPacks().contains ("Bass"));

    reply (p, endpoints::presetPackPath, R"({"name": "Keys", "id": -1, "price": 3})");
    pumpFor (50);
    EXPECT_EQ (p.packsTree.getChildWithName ("Keys").getNumProperties(), 1);

    // An empty reply (no connection) leaves the preset's id alone.
    p.getPresetMetaData().setProperty ("id", 5, nullptr);
    reply (p, endpoints::presetRecordPath, "");
    pumpFor (50);
    EXPECT_EQ ((int) p.getPresetMetaData()["id"], 5);
    EXPECT_TRUE (p.api.getResponses().isEmpty()) << "handled and removed; nothing held back behind it";
}

TEST_F (PresetDispatch, AnUploadReplyShowsPresetSavedOnce)
{
    TestProcessor p;
    p.becomeTopLevel (false);
    reply (p, endpoints::presetUploadPath, R"({"preset": {"name": "Pad", "id": 4}})");
    pumpFor (80);
    EXPECT_EQ (messages::getRecent().indexOf ("Preset Saved"), messages::getRecent().size() - 1);
    EXPECT_EQ (messages::getRecent().joinIntoString ("|").indexOf ("Preset Saved"),
               messages::getRecent().joinIntoString ("|").lastIndexOf ("Preset Saved"));
}
