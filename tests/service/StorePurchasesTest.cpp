// Store purchases against the stand-in service: what each kind of reply means for the result, the
// message the user sees, the balance in the user tree, the stored reply and the change messages.

#include "EndpointTestFixture.h"
#include "support/ProcessLocale.h"

using vexley::API_Adaptor;
using vexley::test::ChangeCounter;
using vexley::test::pumpFor;
using vexley::test::pumpUntil;
using Reply = vexley::test::StandInService::Reply;

namespace
{
// Differs from every balance the replies below carry, so reading 50 afterwards proves that the
// stored balance was left alone.
constexpr double storedBalance = 50.0;

// Gives each test a signed-in user with a balance of 50. The base set-up has to run first: the
// service fixture's set-up replaces the user tree with an empty one, so a user or balance written
// earlier would be lost.
class StorePurchases : public vexley::test::EndpointTest
{
protected:
    void SetUp() override
    {
        EndpointTest::SetUp();
        vexley::test::signedInUser.apply();
        vexley::userData.getOrCreateChildWithName ("Sonarka", nullptr).setProperty ("balance", storedBalance, nullptr);
    }

    // Reads the balance straight from the user tree. If the node is missing this is a void var,
    // which casts to 0.0 and so can't be mistaken for the stored 50.
    static juce::var balance() { return vexley::userData.getChildWithName ("Sonarka")["balance"]; }
};

enum class Item
{
    preset,
    clip,
    pack
};

// One reply and everything that must follow from it. The messages are the exact list the user
// sees, so an empty list means that nothing may be shown.
struct Case
{
    const char* name;
    Reply reply;
    bool bought;
    juce::StringArray messages;
    std::optional<double> balance; // the balance afterwards; nothing: unchanged
};
} // namespace

TEST_F (StorePurchases, EachReplyGivesItsResultMessageAndBalance)
{
    // Preset and clip purchases pass the balance through a float: 123.456789 ends up as about
    // 123.456787. The comparison below is exact, so the expected value is narrowed the same way.
    const auto nearestFloat = (double) 123.456789f;

    // A balance key decides for success even next to an error message, and even when its value is
    // unusable; then only the stored balance stays. Without it, exactly "Already Owned" counts as
    // bought, silently, while the same words in lower case are an ordinary error.
    const Case cases[] = {
        { "balance as a number", Reply::text (R"({"balance":123.456789,"preset_id":5,"clip_id":9})"), true, { "Purchase Complete!" }, nearestFloat },
        { "balance as text", Reply::text (R"({"balance":"12.5"})"), true, { "Purchase Complete!" }, 12.5 },
        { "both keys: a success", Reply::text (R"({"balance":7,"error_message":"odd"})"), true, { "Purchase Complete!" }, 7.0 },
        { "a balance that is no number keeps the stored one", Reply::text (R"({"balance":"lots"})"), true, { "Purchase Complete!" }, {} },
        { "an infinite balance keeps the stored one", Reply::text (R"({"balance":"1e999"})"), true, { "Purchase Complete!" }, {} },
        { "a NaN balance keeps the stored one", Reply::text (R"({"balance":"nan"})"), true, { "Purchase Complete!" }, {} },
        { "owned already", Reply::text (R"({"error_message":"Already Owned"})"), true, {}, {} },
        { "owned, in another letter case", Reply::text (R"({"error_message":"already owned"})"), false, { "already owned" }, {} },
        { "another error", Reply::text (R"({"error_message":"Not enough credit"})"), false, { "Not enough credit" }, {} },
        { "neither key", Reply::text ("{}"), false, { "Purchase Failed!" }, {} },
        { "no JSON", Reply::text ("<html>oops</html>", 500, "text/html"), false, { "Purchase Failed!" }, {} },
        { "closed connection", Reply::close(), false, { "Purchase Failed!" }, {} },
    };

    for (const auto item : { Item::preset, Item::clip })
    {
        const auto path = item == Item::preset ? vexley::endpoints::presetPurchasePath : vexley::endpoints::clipPurchasePath;

        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (item == Item::preset ? "preset: " : "clip: ") + c.name);

            // An earlier case may have changed the balance, for example to 12.5, and the cases
            // that expect no change compare with 50.
            vexley::userData.getChildWithName ("Sonarka").setProperty ("balance", storedBalance, nullptr);
            vexley::messages::clearRecent();
            service.setReply (path, c.reply);
            // The service's request log grows across the cases, so the check below is for one
            // request more than before, not for a total.
            const auto before = service.getRequests (path).size();

            // A new adaptor for each case, so that its stored replies can only come from this
            // purchase.
            API_Adaptor api;
            ChangeCounter counter;
            api.addChangeListener (&counter);

            const bool bought = item == Item::preset ? api.purchase_preset (5) : api.purchaseAudioClip (9);
            // A purchase is announced only if it succeeded and showed a message. "Already Owned"
            // succeeds without a message and gives 0, "Not enough credit" fails and gives 0, a
            // balance gives 1.
            const int announced = c.bought && ! c.messages.isEmpty() ? 1 : 0;
            // When no announcement is expected this holds at once, so it is the fixed wait after
            // it that would catch an unwanted one.
            EXPECT_TRUE (pumpUntil ([&] { return counter.count.load() >= announced; }));
            pumpFor (100); // nothing more is announced

            EXPECT_EQ (bought, c.bought);
            EXPECT_EQ (vexley::messages::getRecent(), c.messages);
            EXPECT_EQ ((double) balance(), c.balance.value_or (storedBalance));
            EXPECT_EQ (counter.count.load(), announced)
                << "announced only once the purchase went through";

            // The reply is stored whatever it said, for the listeners that mark the item owned.
            const auto stored = api.getResponses();
            ASSERT_EQ (stored.size(), 1);
            EXPECT_TRUE (vexley::isServiceAddress (stored[0].url, path));
            // A closed connection also leaves a stored reply, with empty text.
            EXPECT_EQ (stored[0].text, c.reply.behaviour == vexley::test::StandInService::Behaviour::reply ? c.reply.body.toString() : juce::String());

            const auto sent = service.getRequests (path);
            ASSERT_EQ (sent.size(), before + 1);
            EXPECT_EQ (sent.getLast().method, item == Item::preset ? "POST" : "GET");
            EXPECT_EQ (sent.getLast().field ("user_id"), "42");
            EXPECT_EQ (sent.getLast().field (item == Item::preset ? "preset_id" : "clip_id"), item == Item::preset ? "5" : "9");

            // The counter is destroyed before the adaptor, which must not be left with a pointer
            // to it.
            api.removeChangeListener (&counter);
        }
    }
}

// A balance sent as text is a decimal number whatever locale the host runs in: hex and a decimal comma are no
// number, and the stored balance stays.
TEST_F (StorePurchases, HostileBalanceTextIsDecimalInAnyLocale)
{
    // Surrounding spaces and a negative value are accepted. The exponent 4294967297 is 2^32 + 1:
    // cut to 32 bits it would become 1 and the text would pass for 10.
    const struct
    {
        const char* balance;
        std::optional<double> stored; // nothing: unchanged
    } cases[] = { { "12.5", 12.5 }, { " 7 ", 7.0 }, { "-0.25e1", -2.5 }, { "0x1A", {} }, { "0x1p4", {} }, { "1,5", {} }, { "1e4294967297", {} } };

    for (const char* locale : { "C", vexley::test::commaLocaleName })
    {
        const vexley::test::ScopedProcessLocale hostsLocale (locale);
        // Without the comma locale in force, the second round would only repeat the first.
        ASSERT_TRUE (hostsLocale.isSet) << vexley::test::commaLocaleMissing;
        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (locale) + ": " + c.balance);
            vexley::userData.getChildWithName ("Sonarka").setProperty ("balance", storedBalance, nullptr);
            service.setReply (vexley::endpoints::presetPurchasePath, Reply::text (R"({"balance":")" + juce::String (c.balance) + "\"}"));
            API_Adaptor api;
            // An unreadable balance doesn't undo the purchase: the call still reports success.
            EXPECT_TRUE (api.purchase_preset (5));
            EXPECT_EQ ((double) balance(), c.stored.value_or (storedBalance));
        }
    }
}

TEST_F (StorePurchases, OnlyAMissingIdRefusesLocally)
{
    // The service would grant the purchase, so a refusal below can only come from the client
    // itself.
    service.setReply (vexley::endpoints::presetPurchasePath, Reply::text (R"({"balance":1})"));
    API_Adaptor api;

    for (const auto& user : { vexley::test::signedOutUser, vexley::test::User { "id -1", true, "ann@example.com", true, -1 } })
    {
        user.apply();
        vexley::messages::clearRecent();
        EXPECT_FALSE (api.purchase_preset (5)) << user.name;
        EXPECT_FALSE (api.purchaseAudioClip (5)) << user.name;
        EXPECT_FALSE (api.purchasePack (5)) << user.name;
        EXPECT_EQ (vexley::messages::getRecent(), juce::StringArray ({ "Not Logged In!", "Not Logged In!", "Not Logged In!" }));
    }
    // Checked after both users. A local refusal leaves no stored reply either, unlike a purchase
    // the service turned down.
    EXPECT_TRUE (service.getRequests().isEmpty()) << "nothing sent";
    EXPECT_TRUE (api.getResponses().isEmpty());

    vexley::test::emptyEmailUser.apply(); // id 0 counts as signed in
    vexley::userData.getOrCreateChildWithName ("Sonarka", nullptr);
    EXPECT_TRUE (api.purchase_preset (5));
    const auto sent = service.getRequests (vexley::endpoints::presetPurchasePath);
    ASSERT_EQ (sent.size(), 1);
    EXPECT_EQ (sent[0].field ("user_id"), "0");
}

// Packs differ from presets and clips in two ways: "Already Owned" is a failure with a message,
// and the balance keeps its double precision, so 123.456789 is compared as it stands.
TEST_F (StorePurchases, APackPurchaseShowsOwnedAsAnErrorAndKeepsTheFullBalance)
{
    const auto path = vexley::endpoints::packPurchasePath;
    API_Adaptor api;

    service.setReply (path, Reply::text (R"({"error_message":"Already Owned"})"));
    EXPECT_FALSE (api.purchasePack (3));
    EXPECT_EQ (vexley::messages::getRecent(), juce::StringArray ("Already Owned"));
    EXPECT_EQ ((double) balance(), storedBalance);

    vexley::messages::clearRecent();
    service.setReply (path, Reply::text (R"({"balance":123.456789})"));
    EXPECT_TRUE (api.purchasePack (3));
    EXPECT_EQ (vexley::messages::getRecent(), juce::StringArray ("Purchase Complete!"));
    EXPECT_EQ ((double) balance(), 123.456789) << "not narrowed";

    const auto sent = service.getRequests (path);
    ASSERT_EQ (sent.size(), 2);
    EXPECT_EQ (sent[1].fieldNames(), juce::StringArray ({ "user_id", "pack_id" }));
    EXPECT_EQ (sent[1].field ("pack_id"), "3");
}

TEST_F (StorePurchases, TheBalanceNodeIsCreatedWhenMissing)
{
    // The set-up created this node, so it has to go before the purchase can show that it makes its
    // own.
    vexley::userData.removeChild (vexley::userData.getChildWithName ("Sonarka"), nullptr);
    service.setReply (vexley::endpoints::presetPurchasePath, Reply::text (R"({"balance":2.5})"));

    API_Adaptor api;
    EXPECT_TRUE (api.purchase_preset (1));
    EXPECT_EQ ((double) balance(), 2.5);
}

TEST_F (StorePurchases, AnAssetPurchaseNoticeIsQueued)
{
    service.setReply (vexley::endpoints::assetPurchasedPath, Reply::text ("{}"));
    API_Adaptor api;
    api.setPresetPurchased (11);

    // The notice goes out through the queue, so the call may return before anything is sent. The
    // adaptor has to stay alive during the wait, and the index below needs the request to have
    // arrived.
    ASSERT_TRUE (vexley::test::pumpUntil ([&] { return service.getRequests (vexley::endpoints::assetPurchasedPath).size() == 1; }));
    const auto sent = service.getRequests (vexley::endpoints::assetPurchasedPath)[0];
    EXPECT_EQ (sent.field ("user_id"), "42");
    EXPECT_EQ (sent.field ("id"), "11");
}
