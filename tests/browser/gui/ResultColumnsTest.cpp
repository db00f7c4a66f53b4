// The column view over a results tree: one tile per pack name with the first selected, the "more" button's
// visibility and action, the rows' click zone, the virtual item column over thousands of items, additions
// laid out once per message-loop turn, and the administrator's pop-up menu.

#include "browser/BrowserTestSupport.h"
#include "service/DownloadNaming.h"

using namespace vexley;
using namespace vexley::test;

namespace
{
// Sets name before id, and the pop-up menu test relies on that order. The nullptr arguments leave
// out an undo manager. The returned tree is a handle to the same node, so a test that keeps it
// sees later changes to the node.
juce::ValueTree item (const juce::String& name, int id)
{
    juce::ValueTree i ("object");
    i.setProperty ("name", name, nullptr);
    i.setProperty ("id", id, nullptr);
    return i;
}

// Takes the results by value, which still reaches the shared node, so listeners on the fixture's
// tree hear the addition. The items go in before the pack is attached, so those listeners get a
// complete pack in one addition.
juce::ValueTree addPack (juce::ValueTree results, const juce::String& name, int id, int items)
{
    juce::ValueTree pack ("pack");
    pack.setProperty ("name", name, nullptr);
    pack.setProperty ("id", id, nullptr);
    juce::ValueTree list ("presets");
    // Adding 2 to the pack id keeps item ids positive for pack -1: its items start at 1000, those
    // of pack 5 at 7000. Packs of up to 1000 items therefore never share an id.
    for (int i = 0; i < items; ++i)
        list.appendChild (item (name + " " + juce::String (i), 1000 * (id + 2) + i), nullptr);
    pack.appendChild (list, nullptr);
    results.getOrCreateChildWithName ("packs", nullptr).appendChild (pack, nullptr);
    return pack;
}

struct ResultColumns : BrowserTest
{
    void SetUp() override
    {
        BrowserTest::SetUp();
        cols = std::make_unique<SearchCols> (nullptr, &api());
        cols->setSize (450, 676);
        // The listener belongs to this ValueTree object, not to the node it refers to. Assigning
        // another tree on the next line therefore redirects the columns to the new root, and it
        // has to happen after the listener is added.
        tree.addListener (cols.get());
        tree = juce::ValueTree ("Results");
    }

    void TearDown() override
    {
        // The listener has to go before the columns it points to are destroyed.
        tree.removeListener (cols.get());
        cols.reset();
        BrowserTest::TearDown();
    }

    std::unique_ptr<SearchCols> cols;
    juce::ValueTree tree { "results" };
};
} // namespace

TEST_F (ResultColumns, OneTilePerNameAndTheFirstPackSelected)
{
    addPack (tree, "All", -1, 3);
    addPack (tree, "Keys", 5, 2);
    addPack (tree, "Keys", 6, 2);
    EXPECT_TRUE (cols->packColumn.tiles.empty()) << "tiles are made on the message loop's next turn";
    ASSERT_TRUE (pumpUntil ([&] { return ! cols->packColumn.tiles.empty(); }));
    // Three packs but two names: ids 5 and 6 are both "Keys" and share a tile.
    ASSERT_EQ (cols->packColumn.tiles.size(), 2u);
    EXPECT_TRUE (cols->packColumn.tiles[0]->selected);
    EXPECT_EQ (cols->packColumn.tiles[0]->getHeight(), cols->packColumn.getWidth()) << "the selected tile is square";
    EXPECT_EQ (cols->presetColumn.shownItems, listOfPack (tree, "All"));

    // Assignment notifies the listener at once, so the clearing is checked without running the
    // message loop.
    tree = juce::ValueTree ("Results");
    EXPECT_TRUE (cols->packColumn.tiles.empty()) << "a new results tree clears the columns";
    EXPECT_TRUE (cols->presetColumn.rows.empty());
}

TEST_F (ResultColumns, TheMoreButtonsVisibilityAndAction)
{
    auto keys = addPack (tree, "Keys", 7, 0);
    auto all = addPack (tree, "All", -1, 0);
    ASSERT_TRUE (pumpUntil ([&] { return cols->packColumn.tiles.size() == 2; }));
    auto& record = api().searchParameters;
    struct Case
    {
        bool keysSelected;
        // The pack ids used in the table are -1 for "All" and 7 for "Keys". In the first row
        // "Keys" is selected while the record holds -1, so the button shows even on page 1 of 1;
        // in the last row both are 7 and page 3 of 3 hides it.
        int recordPack, page, pages;
        const char* search;
        bool visible;
    } cases[] = {
        { true, -1, 1, 1, "", true },      // another pack than the record's
        { false, -1, 1, 1, "pad", false }, // the last page
        { false, -1, 1, 3, "pad", true },
        { false, -1, 1, 3, "", true }, // the record's pack, no scroll bar
        { true, 7, 3, 3, "", false },
    };
    for (const auto& c : cases)
    {
        // record refers to the API's own parameters, so they must be filled in before selectPack,
        // after which the button is checked with no pumping.
        record.packId = c.recordPack;
        record.page = c.page;
        record.pageCount = c.pages;
        record.search = c.search;
        cols->selectPack (c.keysSelected ? keys : all);
        EXPECT_EQ (cols->presetColumn.moreButton.isVisible(), c.visible) << c.keysSelected << " " << c.page << "/" << c.pages;
    }

    // Starts afresh so that nothing from the last table row reaches the request. With a search
    // text and three pages, the click has to ask for page 2.
    record = SearchParameters();
    record.kind = 2;
    record.productName = "Vexley";
    record.search = "pad";
    record.pageCount = 3;
    cols->selectPack (all);
    cols->moreClicked();
    ASSERT_TRUE (pumpUntil ([&] { return ! service.getRequests (endpoints::presetSearchPath).isEmpty(); }));
    EXPECT_EQ (service.getRequests (endpoints::presetSearchPath).getLast().field ("page"), "2");

    // The first request's thread should have ended before the parameters it shares with the API
    // object change.
    pumpUntil ([&] { return ! api().isThreadRunning(); });
    record.search = {};
    cols->selectPack (keys);
    cols->moreClicked(); // the selected tile views its pack
    ASSERT_TRUE (pumpUntil ([&] {
        const auto sent = service.getRequests (endpoints::presetSearchPath);
        return sent.size() >= 2 && sent.getLast().field ("pack_id") == "7";
    }));
}

// The boundary is exclusive: in a row 200 pixels wide, x = 180 only selects, while x = 181 starts
// the download.
TEST_F (ResultColumns, TheRowsClickZoneIsTheRightmostTwentyPixels)
{
    auto keys = addPack (tree, "Keys", 7, 0);
    auto list = keys.getChildWithName ("presets");
    auto clip = item ("Loop", 31);
    const auto link = service.getBaseAddress() + "/files/loop.mp3";
    // The link is set before the item joins the list, so the row is made from an item that already
    // has it.
    clip.setProperty ("download_link", link, nullptr);
    list.appendChild (clip, nullptr);
    service.setReply ("/files/loop.mp3", StandInService::Reply::data (juce::MemoryBlock (64, true)));
    ASSERT_TRUE (pumpUntil ([&] { return cols->presetColumn.getRowFor (0) != nullptr; }));
    auto* row = cols->presetColumn.getRowFor (0);
    ASSERT_NE (row, nullptr);
    const auto w = (float) row->getWidth();

    cols->mouseDown (mouseAt (*row, w - 20.0f, 10.0f));
    // A request that must not happen cannot be waited for, so the loop runs for a fixed time in
    // which a wrong one would show up.
    pumpFor (300);
    EXPECT_TRUE (service.getRequests ("/files/loop.mp3").isEmpty()) << "x = w - 20 is outside the zone";
    EXPECT_EQ (cols->presetColumn.selectedItem, clip) << "but it selects the row";

    cols->mouseDown (mouseAt (*row, w - 19.0f, 10.0f));
    ASSERT_TRUE (pumpUntil ([&] { return getLocalFileForDownload (juce::URL (link)).existsAsFile(); }));
    EXPECT_TRUE (service.getRequests (endpoints::presetPurchasePath).isEmpty()) << "a missing file is downloaded, never bought";
}

TEST_F (ResultColumns, AZoneClickOnAPreviewBuysAndDeletesThePreview)
{
    signInAs (12);
    auto keys = addPack (tree, "Keys", 7, 0);
    auto preset = item ("Lead", 44);
    const auto link = service.getBaseAddress() + "/files/lead_p.mp3";
    preset.setProperty ("preview_link", link, nullptr);
    keys.getChildWithName ("presets").appendChild (preset, nullptr);
    // The file is placed where a download of this link would be stored, so the row finds its
    // preview already present.
    const auto preview = getLocalFileForDownload (juce::URL (link));
    preview.getParentDirectory().createDirectory();
    preview.replaceWithText ("preview");
    service.setReply (endpoints::presetPurchasePath, jsonReply (R"({"error_message":"Insufficient Credits"})"));
    ASSERT_TRUE (pumpUntil ([&] { return cols->presetColumn.getRowFor (0) != nullptr; }));
    auto* row = cols->presetColumn.getRowFor (0);
    ASSERT_NE (row, nullptr);

    cols->mouseDown (mouseAt (*row, (float) row->getWidth() - 5.0f, 10.0f));
    EXPECT_TRUE (preview.existsAsFile()) << "a refused purchase changes nothing";
    EXPECT_FALSE (preset.hasProperty ("owned"));

    service.setReply (endpoints::presetPurchasePath, jsonReply (R"({"balance":3})"));
    // Nothing is pumped after this click, so the purchase, the deletion and the "owned" mark must
    // all be complete when mouseDown returns.
    cols->mouseDown (mouseAt (*row, (float) row->getWidth() - 5.0f, 10.0f));
    EXPECT_FALSE (preview.existsAsFile());
    EXPECT_TRUE ((bool) preset["owned"]);
}

TEST_F (ResultColumns, TenThousandItemsMakeOnlyTheVisibleRows)
{
    addPack (tree, "All", -1, 10000);
    ASSERT_TRUE (pumpUntil ([&] { return ! cols->presetColumn.rows.empty(); }));
    auto& column = cols->presetColumn;
    auto& view = cols->presetView;
    // Whole rows that fit, plus 2 for rows cut off at the top and bottom, plus the margin rows on
    // both sides. With a view of 600, a pitch of 24 and a margin of 4, that would be 25 + 2 + 8 =
    // 35.
    const int visible = view.getViewHeight() / PresetColumn::rowPitch + 2 + 2 * PresetColumn::marginRows;
    EXPECT_EQ (column.getHeight(), 24 * 10000 + 44) << "the column keeps a row's height per item, so paging by scroll position holds";
    EXPECT_LE ((int) column.rows.size(), visible);
    EXPECT_GT ((int) column.rows.size(), view.getViewHeight() / PresetColumn::rowPitch);

    std::set<PresetItem*> seen;
    // Each step skips about 208 rows, far more than the 676-pixel view can show, so without reuse
    // every stop would need new row components and the set would outgrow its limit.
    for (int y = 0; y <= column.getHeight(); y += 5000)
    {
        view.setViewPosition (0, y);
        EXPECT_LE ((int) column.rows.size(), visible) << "at " << y;
        for (auto& r : column.rows)
            seen.insert (r.get());
    }
    // The viewport limits the position to the furthest it can scroll, which brings the last row
    // into view.
    view.setViewPosition (0, column.getHeight());
    EXPECT_NE (column.getRowFor (9999), nullptr) << "the last row at the end";
    EXPECT_EQ (column.getRowFor (9999)->getY(), 24 * 9999);
    EXPECT_LE ((int) seen.size(), 2 * visible) << "rows are reused while scrolling";

    juce::ValueTree larger ("presets");
    for (int i = 0; i < 12000; ++i)
        larger.appendChild (item ("n" + juce::String (i), i + 1), nullptr);
    // The list is replaced while scrolled to the end, so rows already made must be bound again to
    // the new items at their index.
    column.setPresets (larger);
    EXPECT_LE ((int) column.rows.size(), visible);
    EXPECT_EQ (column.getHeight(), 24 * 12000 + 44);
    for (auto& r : column.rows)
        EXPECT_EQ (r->itemNode, larger.getChild (r->index));
}

TEST_F (ResultColumns, AdditionsAreLaidOutOncePerTurn)
{
    auto all = addPack (tree, "All", -1, 1);
    // The first layout must be over, so that the 500 additions meet a column already showing one
    // item, 24 + 44 = 68 pixels high.
    ASSERT_TRUE (pumpUntil ([&] { return ! cols->presetColumn.rows.empty(); }));
    auto list = all.getChildWithName ("presets");
    for (int i = 0; i < 500; ++i)
        list.appendChild (item ("x" + juce::String (i), 5000 + i), nullptr);
    EXPECT_EQ (cols->presetColumn.getHeight(), 24 + 44) << "nothing laid out per item";
    // One pass of the loop may lay out all 501 rows, giving 12024 + 44 = 12068. The result is
    // ignored because the next check reports the actual height on failure.
    pumpUntil ([&] { return cols->presetColumn.getHeight() == 24 * 501 + 44; });
    EXPECT_EQ (cols->presetColumn.getHeight(), 24 * 501 + 44);
}

TEST_F (ResultColumns, ThePopUpListsChildrenAsSubmenusThenTheNodesProperties)
{
    auto node = item ("Lead", 4);
    juce::ValueTree asset ("asset");
    asset.setProperty ("download_link", "https://x/d", nullptr);
    node.appendChild (asset, nullptr);
    const auto menu = buildNodeMenu (node);
    juce::StringArray lines;
    // The iterator does not enter submenus, so the asset's download_link is not among the lines; "
    // >" marks an item that has a submenu.
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        lines.add (it.getItem().text + (it.getItem().subMenu != nullptr ? " >" : ""));
    EXPECT_EQ (lines, juce::StringArray ({ "asset >", "name : Lead", "id : 4" }));
}
