// The pack tiles: the buttons' places, the count and price lines, the bare synthetic packs, the purchase's
// outcomes against the stand-in, the view requests with their fields in order, the administrator's picture
// drop, and artwork from outside that is too large counting as undecodable.

#include "browser/BrowserTestSupport.h"
#include "service/DownloadNaming.h"

using namespace vexley;
using namespace vexley::test;

namespace
{
// An id of 0 means the property is left out altogether, which is how the tests get a pack without
// an id.
juce::ValueTree pack (const juce::String& name, int id = 0)
{
    juce::ValueTree p ("pack");
    p.setProperty ("name", name, nullptr);
    if (id != 0)
        p.setProperty ("id", id, nullptr);
    return p;
}

struct PackTiles : BrowserTest
{
    // Sets selected before the size, because setSize calls resized and a layout that reads the
    // flag must find it in place. A selected tile is a 120 by 120 square, any other is half as
    // high.
    std::unique_ptr<PackItem> tile (juce::ValueTree node, bool selected = true)
    {
        auto t = std::make_unique<PackItem> (node, &api());
        t->selected = selected;
        t->setSize (120, selected ? 120 : 60);
        return t;
    }
};
} // namespace

TEST_F (PackTiles, ButtonsSitAlongTheSquaresFoot)
{
    auto selected = tile (pack ("Keys", 3));
    // Three buttons 20 wide leave 60 of the 120, shared as four gaps of 15, hence x at 15, 50 and
    // 85. With y at 96 they end at 116, 4 above the foot.
    EXPECT_EQ (selected->viewButton.getBounds(), juce::Rectangle<int> (15, 96, 20, 20));
    EXPECT_EQ (selected->downloadButton.getBounds(), juce::Rectangle<int> (50, 96, 20, 20));
    EXPECT_EQ (selected->buyButton.getBounds(), juce::Rectangle<int> (85, 96, 20, 20));
    auto half = tile (pack ("Keys", 3), false);
    // On the half tile the buttons are not hidden but placed at 60 or lower, where the component's
    // own bounds clip them.
    EXPECT_GE (half->viewButton.getY(), half->getHeight()) << "below a half-height tile's edge";

    for (const auto* name : { "All", "User" })
    {
        auto bare = tile (pack (name));
        EXPECT_FALSE (bare->viewButton.isVisible() || bare->buyButton.isVisible() || bare->downloadButton.isVisible()) << name;
    }
    EXPECT_FALSE (selected->downloadButton.isVisible()) << "no installer link";
}

TEST_F (PackTiles, CountAndPriceLines)
{
    // The count can come from two places: the children of a "presets" list, built here, or a
    // preset_count property, set by counting below. A pack with neither reads as 0, and 1 takes
    // the singular from either source.
    const auto listing = [] (int presets) {
        auto p = pack ("Keys");
        juce::ValueTree list ("presets");
        for (int i = 0; i < presets; ++i)
            list.appendChild (juce::ValueTree ("object"), nullptr);
        p.appendChild (list, nullptr);
        return p;
    };
    const auto counting = [] (int presets) {
        auto p = pack ("Keys");
        p.setProperty ("preset_count", presets, nullptr);
        return p;
    };
    EXPECT_EQ (PackItem::countText (listing (12)), "12 presets");
    EXPECT_EQ (PackItem::countText (listing (1)), "1 preset");
    EXPECT_EQ (PackItem::countText (pack ("Keys")), "0 presets");
    EXPECT_EQ (PackItem::countText (counting (30)), "30 presets");
    EXPECT_EQ (PackItem::countText (counting (1)), "1 preset");

    auto priced = pack ("Keys");
    // A missing price reads as free, and a whole sum is shown without decimals.
    EXPECT_EQ (PackItem::priceText (priced), "FREE");
    priced.setProperty ("price", 15, nullptr);
    EXPECT_EQ (PackItem::priceText (priced), "$15");
}

// The price reads on its tile (contrast at least 4.5:1 between its strongest pixel and the tile's fill beside it),
// "FREE" and a sum alike, in the default scheme and in ones the user picks.
TEST_F (PackTiles, ThePriceReadsOnItsTile)
{
    for (const auto& scheme : colourSchemes)
        for (const int price : { 0, 15 })
        {
            SCOPED_TRACE (juce::String (scheme.name) + ", price " + juce::String (price));
            ScopedStyle sheet (scheme);
            auto node = pack ("Keys", 3);
            // For 0 the property stays unset, so that pass draws "FREE".
            if (price != 0)
                node.setProperty ("price", price, nullptr);
            auto t = tile (node);
            const auto image = render (*t);

            // The price's line, right of the count; the fill at its left end, where no glyph of it reaches.
            const int w = t->getWidth(), top = t->getHeight() / 2 - w / 2 + 4;
            // 1 is the lowest contrast ratio there is, that of two equal colours. With a 120
            // square, top is 4, so the scan covers y from 2 to 15 and x from 61 to 111. The fill
            // is sampled again on each line at x = 61, so a fill that changes down the tile
            // doesn't count as contrast.
            float best = 1.0f;
            for (int y = top - 2; y < top + 12; ++y)
                for (int x = w / 2 + 1; x < w - 8; ++x)
                    best = std::max (best, contrastRatio (image.getPixelAt (x, y), image.getPixelAt (w / 2 + 1, y)));
            EXPECT_GE (best, 4.5f);
        }
    // The loop's styles are gone by now, so the fixture's own becomes JUCE's default again.
    juce::LookAndFeel::setDefaultLookAndFeel (style.style.get());
}

TEST_F (PackTiles, PurchaseOutcomes)
{
    auto t = tile (pack ("Keys", 3));
    // This has to come before signInAs, as it covers the signed-out case. The checks follow buy()
    // without pumping, so its message must be recorded by the time it returns.
    t->buy();
    EXPECT_TRUE (messages::getRecent().contains ("Not Logged In!"));
    EXPECT_TRUE (service.getRequests (endpoints::packPurchasePath).isEmpty()) << "signed out sends nothing";

    signInAs (12);
    struct Case
    {
        StandInService::Reply reply;
        const char* message;
    } cases[] = {
        { jsonReply (R"({"balance":42.5})"), "Purchase Complete!" },
        { jsonReply (R"({"error_message":"Insufficient Credits"})"), "Insufficient Credits" },
        { StandInService::Reply::close(), "Purchase Failed!" },
    };
    for (auto& c : cases)
    {
        // Clears the earlier messages, or one left by the previous case could satisfy this one.
        messages::clearRecent();
        service.setReply (endpoints::packPurchasePath, c.reply);
        t->buy();
        EXPECT_TRUE (messages::getRecent().contains (c.message)) << messages::getRecent().joinIntoString ("|");
    }
    // Only the first reply carries a balance. Finding 42.5 after the other two shows that a
    // refused or failed purchase leaves it alone.
    EXPECT_DOUBLE_EQ ((double) shared->userData.getChildWithName ("Sonarka")["balance"], 42.5);
    const auto sent = service.getRequests (endpoints::packPurchasePath);
    ASSERT_FALSE (sent.isEmpty());
    EXPECT_EQ (sent[0].fieldNames(), juce::StringArray ({ "user_id", "pack_id" }));
    EXPECT_EQ (sent[0].field ("pack_id"), "3");
}

TEST_F (PackTiles, ViewRequestsCarryTheirFieldsInOrder)
{
    signInAs (12, "ann@example.com");
    // The tile is a temporary, destroyed at the end of this statement, so whatever viewPackItems
    // starts must get by without it.
    tile (pack ("Keys", 7))->viewPackItems();
    ASSERT_TRUE (pumpUntil ([&] { return ! service.getRequests (endpoints::presetSearchPath).isEmpty(); }));
    const auto presets = service.getRequests (endpoints::presetSearchPath).getLast();
    EXPECT_EQ (presets.fieldNames(), juce::StringArray ({ "pack_id", "search", "page", "user_email" }));
    EXPECT_EQ (presets.field ("pack_id"), "7");
    EXPECT_EQ (presets.field ("page"), "1");
    // The record counts pages from 0 while the request counts from 1: page 0 here goes out as "1"
    // above.
    const auto& record = api().searchParameters;
    EXPECT_EQ (record.kind, 2);
    EXPECT_EQ (record.packId, 7);
    EXPECT_EQ (record.page, 0);
    EXPECT_EQ (record.pageCount, 1);

    auto clips = pack ("Loops", 9);
    // A producer sends the view to the clip search instead, where the id travels as "pack" and not
    // "pack_id".
    clips.setProperty ("producer", "Someone", nullptr);
    tile (clips)->viewPackItems();
    ASSERT_TRUE (pumpUntil ([&] { return ! service.getRequests (endpoints::clipSearchPath).isEmpty(); }));
    EXPECT_EQ (service.getRequests (endpoints::clipSearchPath).getLast().field ("pack"), "9");

    // Adds up both searches, since a stray request could go to either. The views above are already
    // counted, so the check compares with a total taken beforehand.
    auto views = [&] { return service.getRequests (endpoints::presetSearchPath).size() + service.getRequests (endpoints::clipSearchPath).size(); };
    const int before = views();
    tile (pack ("No Id"))->viewPackItems();
    pumpFor (200);
    EXPECT_EQ (views(), before) << "a pack with neither producer nor id asks nothing";
}

TEST_F (PackTiles, TheAdministratorsPictureDrop)
{
    signInAs (1, "admin@orvanesoftware.com");
    ASSERT_TRUE (shared->isUserAdmin());
    TempFolder folder;
    auto jpg = folder / "cover.jpg";
    auto jpeg = folder / "cover.jpeg";
    // Both files get the same three bytes, so a different outcome can only come from the spelling
    // of the extension.
    for (auto f : { jpg, jpeg })
        f.replaceWithData ("\xff\xd8\xff", 3);

    auto clips = pack ("Loops", 9);
    clips.setProperty ("producer", "Someone", nullptr);
    auto t = tile (clips);
    EXPECT_TRUE (t->isInterestedInFileDrag ({ jpeg.getFullPathName() }));
    // Only the drop's own requests count (the library asks the service for its own things meanwhile).
    auto dropPaths = [&] {
        juce::StringArray paths;
        for (const auto& p : requestedPaths())
            if (p.contains ("/pack/"))
                paths.add (p);
        return paths;
    };
    t->filesDropped ({ jpg.getFullPathName() }, 0, 0);
    // A request that must not happen can't be waited for, so the test pumps for a while and then
    // looks.
    pumpFor (300);
    EXPECT_TRUE (dropPaths().isEmpty()) << "cover.jpg is ignored";

    t->filesDropped ({ jpeg.getFullPathName() }, 0, 0);
    ASSERT_TRUE (pumpUntil ([&] { return dropPaths().size() >= 2; })) << requestedPaths().joinIntoString (" ");
    // Two paths are enough to end the wait above. Pumping a little longer lets an unwanted third
    // one show up, which the exact comparison would then catch. The order counts too: the upload
    // first, then the pack's information fetched again.
    pumpFor (50);
    EXPECT_EQ (dropPaths(), juce::StringArray ({ "/clips/pack/update/", "/pack/get_pack_info/" }));
    const auto upload = service.getRequests (endpoints::clipPackImagePath)[0];
    EXPECT_EQ (upload.field ("id"), "9");
    ASSERT_EQ (upload.files.size(), 1);
    EXPECT_EQ (upload.files[0].name, "pack_image");

    // Changes the account under the same tile, which must now refuse the drag. The right to drop
    // is therefore looked up at the time of the drag, not kept from when the tile was made.
    accountRecordOf (shared->userData).setProperty ("email", "ann@example.com", nullptr);
    EXPECT_FALSE (t->isInterestedInFileDrag ({ jpeg.getFullPathName() }));
}

TEST_F (PackTiles, ArtworkTooLargeCountsAsUndecodable)
{
    auto node = pack ("Keys", 3);
    const auto link = service.getBaseAddress() + "/art/keys.png";
    node.setProperty ("image_link", link, nullptr);
    const auto file = getLocalFileForDownload (juce::URL (link));
    file.getParentDirectory().createDirectory();

    auto write = [&] (int w, int h) {
        // FileOutputStream appends to an existing file, so without the delete the second PNG would
        // land behind the first and the old picture would still be read.
        file.deleteFile();
        juce::FileOutputStream out (file);
        juce::PNGImageFormat().writeImageToStream (juce::Image (juce::Image::RGB, w, h, true), out);
    };
    write (40, 40);
    auto t = tile (node);
    // Rendering is what loads the artwork, so packImage is checked only after it.
    render (*t);
    EXPECT_TRUE (t->packImage.isValid());

    // One pixel past the limit in width but only 8 high, 32,776 pixels in all, so it is the side
    // and not the area that rules it out.
    write (4097, 8);
    t->refresh();
    // Drops the 40 by 40 picture loaded before. If it stayed, packImage would be valid whatever
    // became of the new file.
    t->packImage = {};
    render (*t);
    EXPECT_FALSE (t->packImage.isValid()) << "over 4096 pixels wide";
    EXPECT_FALSE (file.existsAsFile()) << "an undecodable artwork file is deleted";

    auto odd = pack ("Odd", 4);
    const auto oddLink = service.getBaseAddress() + "/art/keys.xyz";
    odd.setProperty ("image_link", oddLink, nullptr);
    const auto oddFile = getLocalFileForDownload (juce::URL (oddLink));
    // The file is already in place under an extension that isn't a picture's. Unlike the oversized
    // PNG it must survive the render, since no decoding is tried.
    oddFile.replaceWithText ("not an image");
    auto oddTile = tile (odd);
    render (*oddTile);
    pumpFor (200);
    EXPECT_TRUE (oddFile.existsAsFile());
    EXPECT_FALSE (oddTile->packImage.isValid());
    EXPECT_TRUE (service.getRequests ("/art/keys.xyz").isEmpty()) << "neither downloaded nor decoded";
}
