/*
 * Feeds service replies to a processor without a real request and checks what they change: the
 * balance and ownership flags, the list of packs, the preset's id and the messages shown. A test
 * puts a JSON text into the processor's response store with reply(), then pumps the message loop
 * until the store is empty, which is the sign that the reply has been handled. Only then are the
 * trees and messages compared. Rows of a table that share one processor build on each other, so
 * their order matters.
 */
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

    // The reply is stored under the full address from serviceURL, not under the bare path, just as
    // an answer that had come from the service would be. Nothing is handled inside this call; the
    // caller has to pump the message loop.
    static void reply (InternalPlugin& p, const juce::String& path, const juce::String& json)
    {
        p.api.saveResponse (serviceURL (path), json);
    }
};

class HostilePresetReplies : public PresetDispatch
{
};
} // namespace

// The rows run in order on one processor, and the expected columns are running totals. The fourth
// reply carries no balance, so the 90 of the row before stays. The sixth names the right preset
// but also an error, so neither its balance of 1 nor the purchase counts, and 80 stays.
TEST_F (PresetDispatch, PurchasesSetTheBalanceAndOwnOnlyWhatWasBought)
{
    TestProcessor p;
    p.becomeTopLevel (false);
    auto meta = p.getMetaForPreset ("Pad");
    {
        const juce::ScopedLock ml (p.metaLock);
        // A ValueTree is a handle to a shared node. After this assignment meta and p.metaTree are
        // the same node, so the ids set below reach the processor and the owned flags it writes
        // can be read back through meta.
        p.metaTree = meta;
    }
    meta.setProperty ("id", 7, nullptr);
    meta.getOrCreateChildWithName ("asset", nullptr).setProperty ("id", 70, nullptr);

    struct Case
    {
        const char* path;
        const char* json;
        // What the account holds after the row, not what the reply says.
        double balance;
        bool presetOwned;
        bool clipOwned;
    };
    const Case cases[] = {
        { endpoints::clipPurchasePath, R"({"balance": 12.75, "clip_id": 71})", 12.75, false, false },
        { endpoints::clipPurchasePath, R"({"balance": "33.5", "clip_id": 71})", 33.5, false, false },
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
        ASSERT_TRUE (pumpUntil ([&] { return p.api.getResponses().isEmpty(); })) << c.json;
        // The first row's 12.75 is compared as 12 on the root and as 12.75 in the child, so the
        // fraction must survive there. A balance sent as text, such as "33.5", counts as a number.
        EXPECT_EQ ((int) p.sharedData->userData["balance"], (int) c.balance) << c.json << ": whole credits on the root";
        EXPECT_DOUBLE_EQ ((double) p.sharedData->userData.getChildWithName ("Sonarka")["balance"], c.balance) << c.json;
        EXPECT_EQ ((bool) meta.getProperty ("owned", false), c.presetOwned) << c.json;
        EXPECT_EQ ((bool) meta.getChildWithName ("asset").getProperty ("owned", false), c.clipOwned) << c.json;
        EXPECT_TRUE (p.api.getResponses().isEmpty()) << c.json;
    }
}

TEST_F (HostilePresetReplies, ABalanceNoAccountHoldsChangesNothing)
{
    TestProcessor p;
    p.becomeTopLevel (false);
    // A valid balance goes in first, so that an unchanged 50 can be told from a balance that was
    // never set.
    reply (p, endpoints::clipPurchasePath, R"({"balance": 50, "clip_id": 71})");
    ASSERT_TRUE (pumpUntil ([&] { return p.api.getResponses().isEmpty(); }));
    ASSERT_EQ ((int) p.sharedData->userData["balance"], 50);

    // 3e9 is an ordinary double but above the int limit of 2147483647, 1e40 is far beyond it, and
    // 1e999 does not even fit a double. Numbers and texts are both tried, as both are accepted for
    // good balances.
    for (const auto* json : { R"({"balance": 1e40, "clip_id": 71})", R"({"balance": "-1e40", "clip_id": 71})",
                              R"({"balance": 3e9, "clip_id": 71})", R"({"balance": "1e999", "clip_id": 71})" })
    {
        reply (p, endpoints::clipPurchasePath, json);
        ASSERT_TRUE (pumpUntil ([&] { return p.api.getResponses().isEmpty(); })) << json;
        EXPECT_EQ ((int) p.sharedData->userData["balance"], 50) << json;
        EXPECT_DOUBLE_EQ ((double) p.sharedData->userData.getChildWithName ("Sonarka")["balance"], 50.0) << json;
    }
}

TEST_F (PresetDispatch, PackRecordsAndEmptyPresetRecords)
{
    TestProcessor p;
    p.becomeTopLevel (false);
    const auto handled = [&] { return p.api.getResponses().isEmpty(); };
    reply (p, endpoints::presetPackPath, R"({"name": "Bass", "id": 7, "price": 3})");
    ASSERT_TRUE (pumpUntil (handled));
    EXPECT_EQ ((int) p.packsTree.getChildWithName ("Bass")["price"], 3);
    EXPECT_TRUE (p.getPresetPacks().contains ("Bass"));

    reply (p, endpoints::presetPackPath, R"({"name": "Keys", "id": -1, "price": 3})");
    ASSERT_TRUE (pumpUntil (handled));
    // The record has three fields, yet the entry for "Keys" ends with one property: an id of -1
    // keeps the record's data out.
    EXPECT_EQ (p.packsTree.getChildWithName ("Keys").getNumProperties(), 1);

    // An empty reply (no connection) leaves the preset's id alone.
    p.getPresetMetaData().setProperty ("id", 5, nullptr);
    reply (p, endpoints::presetRecordPath, "");
    EXPECT_TRUE (pumpUntil (handled)) << "handled and removed; nothing held back behind it";
    EXPECT_EQ ((int) p.getPresetMetaData()["id"], 5);
}

TEST_F (PresetDispatch, AnUploadReplyShowsPresetSavedOnceAndAnUnansweredUploadSaysItFailed)
{
    const struct
    {
        const char* what;
        const char* json;
        const char* message;
    } cases[] = {
        { "the preset's record", R"({"preset": {"name": "Pad", "id": 4}})", "Preset Saved" },
        { "no reply", "", "Preset saved on this computer, but the upload failed" },
        { "a reply without a record", R"({"status": "ok"})", "Preset saved on this computer, but the upload failed" },
        { "a refusal", R"({"error_message": "Too large"})", "Preset saved on this computer, but the upload failed: Too large" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // The recent messages outlive a processor. Two rows expect the same text, so without this
        // the second could pass on the message of the first.
        messages::clearRecent();
        TestProcessor p;
        p.becomeTopLevel (false);
        reply (p, endpoints::presetUploadPath, c.json);
        // Waits for both signs, since an empty store alone does not prove that the message has
        // been posted.
        EXPECT_TRUE (pumpUntil ([&] { return p.api.getResponses().isEmpty() && messages::getRecent().contains (c.message); }));
        const auto shown = messages::getRecent();
        EXPECT_TRUE (shown.contains (c.message)) << shown.joinIntoString ("|");
        // Every expected text holds the word "Preset" once, so equal first and last positions in
        // the joined messages mean that one such message was shown, not two.
        EXPECT_EQ (shown.joinIntoString ("|").indexOf ("Preset"), shown.joinIntoString ("|").lastIndexOf ("Preset")) << "once";
        EXPECT_TRUE (p.api.getResponses().isEmpty());
    }
}
