// The service replies the panel knows and what they do to a results tree: the address table in its order,
// which search replies answer the record, which purchases count, the merge of items into their packs and
// "All" once each, and ownership marked at any depth.

#include "browser/SearchReplies.h"

#include "browser/BrowserTestSupport.h"
#include "service/JsonToJuce.h"

using namespace vexley;
using namespace vexley::test;

namespace
{
// Tests the plain functions that turn a service reply into changes of a results tree; no service
// has to run. They are taken in the order a reply meets them: its address gives the kind, the
// record decides whether a search reply still counts, and then its items are merged through a
// ResultsIndex or a purchase is marked in the tree. Replies are built by hand or parsed from JSON
// literals. ScopedBase sets the base address, which is shared by the whole program, and resets it
// when the test ends so that it does not leak into the next one.
struct ScopedBase
{
    ScopedBase() { setServiceBaseAddress ("http://127.0.0.1:9"); }
    ~ScopedBase() { setServiceBaseAddress ({}); }
};

// An id of 0 leaves the property out altogether, which makes an item that can be told apart only
// by its name.
juce::ValueTree item (const juce::String& name, const juce::String& pack, int id)
{
    juce::ValueTree i ("object");
    i.setProperty ("name", name, nullptr);
    i.setProperty ("pack", pack, nullptr);
    if (id != 0)
        i.setProperty ("id", id, nullptr);
    return i;
}

// Has the shape of a parsed search reply: a "response" node with one "presets" list. A node can
// have only one parent, so each call needs items made for it.
juce::ValueTree reply (std::initializer_list<juce::ValueTree> items)
{
    juce::ValueTree r ("response"), list ("presets");
    for (const auto& i : items)
        list.appendChild (i, nullptr);
    r.appendChild (list, nullptr);
    return r;
}

// Matching looks at the request's address, so the body stays an empty "response" node. That node
// is new for each call, and a test may parse JSON into it.
API_Adaptor::Response responseFor (const juce::URL& url)
{
    return { {}, juce::ValueTree ("response"), 0, url };
}
} // namespace

TEST (SearchReplies, TheAddressTableInItsOrder)
{
    ScopedBase base;
    struct Case
    {
        juce::String path;
        ReplyKind kind;
    } cases[] = {
        { "/audioclip/search_audio/", ReplyKind::clipSearch },
        { "/pack/search/", ReplyKind::packSearch },
        { "/presets/get_presets/", ReplyKind::presetSearch },
        { "/presets/search_packs/", ReplyKind::presetPackSearch },
        { "/presets/get_pack/", ReplyKind::presetPack },
        { "/pack/get_pack_info/", ReplyKind::clipPack },
        { "/presets/purchase/", ReplyKind::presetPurchase },
        { "/clips/purchase", ReplyKind::clipPurchase },
        { "/clips/purchase/", ReplyKind::unknown }, // the clip purchase has no trailing slash
        { "/presets/get_preset/", ReplyKind::unknown },
    };
    // The added search field shows that the kind depends on the path and not on the query.
    for (const auto& c : cases)
        EXPECT_EQ (classifyReply (serviceURL (c.path).withParameter ("search", "x")), c.kind) << c.path;

    // Both of these lie outside the base address: a local file counts as a download, while a known
    // path on another host stays unknown.
    EXPECT_EQ (classifyReply (juce::URL (juce::File ("/tmp/a.zip"))), ReplyKind::download);
    EXPECT_EQ (classifyReply (juce::URL ("http://elsewhere.example/presets/get_presets/")), ReplyKind::unknown);
}

TEST (SearchReplies, ASearchReplyCountsOnlyForTheRecordsTextAndPack)
{
    ScopedBase base;
    SearchParameters record;
    record.search = "pad";
    record.packId = -1;
    const auto presets = serviceURL (endpoints::presetSearchPath);
    const auto clips = serviceURL (endpoints::clipSearchPath);
    // Preset requests name the pack in "pack_id" and clip requests in "pack"; a packId of -1 in
    // the record matches a request without either. The fourth row has the right pack but an empty
    // text, so it fails against "pad", and the last has the right text but no pack.
    struct Case
    {
        juce::URL url;
        ReplyKind kind;
        int packId;
        bool matches;
    } cases[] = {
        { presets.withParameter ("page", "2").withParameter ("search", "pad"), ReplyKind::presetSearch, -1, true },
        { presets.withParameter ("search", "pa"), ReplyKind::presetSearch, -1, false }, // a late reply to "pa"
        { presets.withParameter ("search", "pad").withParameter ("pack_id", "7"), ReplyKind::presetSearch, -1, false },
        { presets.withParameter ("pack_id", "7").withParameter ("search", ""), ReplyKind::presetSearch, 7, false },
        { clips.withParameter ("pack", "7").withParameter ("search", "pad"), ReplyKind::clipSearch, 7, true },
        { clips.withParameter ("search", "pad"), ReplyKind::clipSearch, 7, false },
    };
    for (const auto& c : cases)
    {
        record.packId = c.packId;
        EXPECT_EQ (replyMatchesRecord (responseFor (c.url), c.kind, record), c.matches) << c.url.toString (true);
    }
    // With an empty text in the record, a request that leaves the search field out and one that
    // sends it empty have to mean the same.
    record.search = {};
    record.packId = 7;
    EXPECT_TRUE (replyMatchesRecord (responseFor (presets.withParameter ("pack_id", "7")), ReplyKind::presetSearch, record))
        << "a missing search field is the empty text";
}

TEST (SearchReplies, OnlyAConfirmedPurchaseCounts)
{
    // Two things count as success: a balance in the reply, or the error text "Already Owned",
    // since the user then has the item anyway. A preset_id proves nothing by itself.
    struct Case
    {
        const char* json;
        bool success;
    } cases[] = {
        { R"({"balance":42.5,"preset_id":3})", true },
        { R"({"error_message":"Already Owned","preset_id":3})", true },
        { R"({"error_message":"Insufficient Credits","preset_id":3})", false },
        { R"({"error_message":"already owned"})", false },
        { R"({"preset_id":3})", false },
        { "", false },
    };
    for (const auto& c : cases)
    {
        juce::ValueTree tree ("response");
        // The reader's result is not checked, because the empty text in the last row must simply
        // leave a tree that counts as no purchase.
        JsonToJuceReader().ReadJsonSynchronous (c.json, tree);
        EXPECT_EQ (isPurchaseSuccess (tree), c.success) << c.json;
    }
}

TEST (SearchReplies, MergeFilesEachItemOnceIntoItsPackAndAll)
{
    juce::ValueTree results ("Results");
    ResultsIndex index (results);
    // Merging files items under "All" only when it already exists, so it is created first here and
    // left out for the bare index further down.
    index.getOrCreateAll();
    juce::StringArray refreshed;
    // Keeps one entry per call, so a second call for the same pack would show up in the final
    // comparison.
    auto refresh = [&] (juce::ValueTree pack) { refreshed.add (pack["name"].toString()); };

    const auto first = reply ({ item ("Warm Pad", "Keys", 5), item ("Glass", "", 6), item ("Mine A", "User", 0),
                                item ("Mine B", "User", 0) });
    mergeReplyItems (index, first, refresh);
    EXPECT_EQ (mergeReplyItems (index, first, refresh), 0) << "the same reply again adds nothing";
    // Id 5 is filed already, so its new name is ignored and "Warm Pad" stays. Id 7 is new and
    // joins both "Keys" and "All", but causes no refresh because the pack exists by now.
    mergeReplyItems (index, reply ({ item ("Warm Pad renamed", "Keys", 5), item ("Lead", "Keys", 7) }), refresh);

    EXPECT_EQ (namesIn (listOfPack (results, "All")),
               juce::StringArray ({ "Warm Pad", "Glass", "Mine A", "Mine B", "Lead" }));
    EXPECT_EQ (namesIn (listOfPack (results, "Keys")), juce::StringArray ({ "Warm Pad", "Lead" }));
    EXPECT_EQ (namesIn (listOfPack (results, "User")), juce::StringArray ({ "Glass", "Mine A", "Mine B" }))
        << "an empty pack is \"User\"; items without an id compare by name";
    EXPECT_EQ (refreshed, juce::StringArray ({ "Keys", "User" })) << "new packs are filled from the library";

    juce::ValueTree bare ("Results");
    ResultsIndex bareIndex (bare);
    // The refresh callback may be empty even when the merge creates packs. Using the first reply
    // again also shows that merging copied its items and did not move them out.
    mergeReplyItems (bareIndex, first, {});
    EXPECT_FALSE (listOfPack (bare, "All").isValid()) << "without a local search there is no \"All\"";
    EXPECT_EQ (namesIn (listOfPack (bare, "Keys")), juce::StringArray ({ "Warm Pad" }));
}

TEST (SearchReplies, OwnershipIsMarkedAtAnyDepth)
{
    juce::ValueTree results ("Results");
    ResultsIndex index (results);
    auto& all = index.getOrCreateAll();
    index.append (all.list, item ("A", "Keys", 7));
    auto& keys = index.getOrCreatePack ("Keys", {});
    index.append (keys.list, item ("A", "Keys", 7));
    index.append (keys.list, item ("B", "Keys", 8));
    int requests = 0;
    // The callback runs once for each node that is marked, not once for each id. Id 7 stands in
    // "All" and in "Keys", which gives 2.
    markOwned (results, 7, [&] (juce::ValueTree) { ++requests; });
    EXPECT_EQ (requests, 2);
    EXPECT_TRUE ((bool) listOfPack (results, "All").getChild (0)["owned"]);
    EXPECT_TRUE ((bool) listOfPack (results, "Keys").getChild (0)["owned"]);
    EXPECT_FALSE (listOfPack (results, "Keys").getChild (1).hasProperty ("owned"));
}

TEST (SearchReplies, AssetAddressPrefersTheAssetsDownloadLink)
{
    // The holder is the node that gets the links: the item itself or its "asset" child. ValueTree
    // handles share their node, so properties set after appendChild still end up inside the item.
    auto make = [] (const char* download, const char* preview, bool asAsset) {
        juce::ValueTree i ("object"), holder = i;
        if (asAsset)
        {
            holder = juce::ValueTree ("asset");
            i.appendChild (holder, nullptr);
            i.setProperty ("download_link", "https://x.example/own", nullptr); // ignored beside an asset
        }
        if (download != nullptr)
            holder.setProperty ("download_link", download, nullptr);
        if (preview != nullptr)
            holder.setProperty ("preview_link", preview, nullptr);
        return i;
    };
    EXPECT_EQ (getAssetURL (make ("https://x.example/d", "https://x.example/p", true)).toString (false), "https://x.example/d");
    EXPECT_EQ (getAssetURL (make (nullptr, "https://x.example/p", true)).toString (false), "https://x.example/p");
    // An asset without links gives an empty address; the item's own download_link is not used as a
    // fallback.
    EXPECT_TRUE (getAssetURL (make (nullptr, nullptr, true)).isEmpty());
    EXPECT_EQ (getAssetURL (make ("https://x.example/d", nullptr, false)).toString (false), "https://x.example/d");
}

// Ids in replies as the service's JSON gives them: anything but a whole number in int's range (too large,
// a fraction, text with more after the digits, a bool, a nested object or array) is no id. Reading them
// has no undefined behaviour (the sanitizer run halts on it).
TEST (SearchReplies, HostileIdsInRepliesAreNoIds)
{
    ScopedBase base;
    // The limits are tested from both sides: 2147483647 is the largest int and passes, and one
    // more is no id. Digits in quotes are accepted as long as nothing follows them.
    const struct
    {
        const char* json;
        int id; // what the reply's id reads as; 0 for none
    } cases[] = {
        { "1e300", 0 },
        { "-1e300", 0 },
        { "2147483648", 0 },
        { "-2147483649", 0 },
        { "2.5", 0 },
        { "\"12abc\"", 0 },
        { "true", 0 },
        { "{\"n\": 7}", 0 },
        { "[7]", 0 },
        { "7", 7 },
        { "\"7\"", 7 },
        { "2147483647", 2147483647 },
    };

    for (const auto& c : cases)
    {
        const juce::String value (c.json);
        juce::ValueTree search ("response");
        ASSERT_TRUE (JsonToJuceReader().ReadJsonSynchronous (R"({"presets":[{"name":"x","pack":"P","id":)" + value + "}]}", search))
            << value;
        const auto item = search.getChildWithName ("presets").getChild (0);
        ASSERT_TRUE (item.isValid()) << value;
        EXPECT_EQ (storeIdOf (item), c.id) << value;

        ResultsIndex index (juce::ValueTree ("Results"));
        // An item without a usable id is still added, because it can be compared by name.
        EXPECT_EQ (mergeReplyItems (index, search, {}), 1) << value;
        int marked = 0;
        // Asks for id 7, which two rows carry, once as a number and once as text; both have to be
        // found.
        markOwned (index.getResults(), 7, [&] (juce::ValueTree) { ++marked; });
        EXPECT_EQ (marked, c.id == 7 ? 1 : 0) << value;

        auto purchase = responseFor (serviceURL ("/clips/purchase"));
        ASSERT_TRUE (JsonToJuceReader().ReadJsonSynchronous (R"({"clip_id":)" + value + "}", purchase.tree)) << value;
        // The two readers report a missing id differently: storeIdOf gives 0 and purchasedId gives
        // -1.
        EXPECT_EQ (purchasedId (purchase, ReplyKind::clipPurchase), c.id == 0 ? -1 : c.id) << value;
    }

    // A request's own field that is not a whole number answers no record.
    SearchParameters record;
    record.packId = 12;
    // The text starts with the record's own 12, so reading only the leading digits would wrongly
    // match. The search text is equal on both sides, which leaves the pack to decide.
    const auto search = responseFor (serviceURL ("/presets/get_presets/").withParameter ("search", "").withParameter ("pack_id", "12abc"));
    EXPECT_FALSE (replyMatchesRecord (search, ReplyKind::presetSearch, record));
}
