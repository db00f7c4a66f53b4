// The news feed against the stand-in service: the request with its "OS" field, the items in reply order with
// their geometry and buttons, ".zip" links queued on the content library's client, other links through the
// link launcher, and a long reply cut to what the feed shows.

#include "account/NewsList.h"
#include "library/libraryManager.h"
#include "service/DownloadNaming.h"

#include "AccountTestSupport.h"

using namespace vexley;
using namespace vexley::test;

namespace
{
using Rect = juce::Rectangle<int>;

struct NewsFeed : AccountTest
{
    // Sets the reply before the list is made, since the list sends its request without being told
    // to. It then pumps messages until the expected number of items is there, so callers can index
    // them directly.
    std::unique_ptr<NewsList> openList (const juce::String& reply, int expectedItems)
    {
        service.setReply (endpoints::newsPath, json (reply));
        auto list = std::make_unique<NewsList>();
        list->setBounds (0, 0, 380, 382);
        EXPECT_TRUE (pumpUntil ([&] { return list->items.size() == expectedItems; }));
        return list;
    }

    // Runs an item's paint code on an off-screen image, so that no window is needed.
    static void paintItem (NewsList::NewsItem& item)
    {
        juce::Image image (juce::Image::ARGB, item.getWidth(), item.getHeight(), true);
        juce::Graphics g (image);
        item.paint (g);
    }

    juce::String zipLink() const { return service.getBaseAddress() + "/packs/Drums.zip"; }
};
} // namespace

TEST_F (NewsFeed, EntriesShowInReplyOrderStackedDownTheList)
{
    auto list = openList (R"([{"headline":"First","body":"One","action":"Read","action_url":"https://news.example/1"},)"
                          R"({"headline":"Second","action":""},)"
                          R"({"headline":"Third","action":"Get pack","action_url":")"
                              + zipLink() + "\"}]",
                          3);

    const auto sent = service.getRequests (endpoints::newsPath);
    ASSERT_EQ (sent.size(), 1);
    EXPECT_EQ (sent[0].fieldNames(), juce::StringArray ({ "OS" }));
    EXPECT_EQ (sent[0].field ("OS"), endpoints::operatingSystem());

    const char* headlines[] = { "First", "Second", "Third" };
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ (list->items[i]->entry["headline"].toString(), headlines[i]);
        // Items are 150 high with a gap of 2, so their tops are at 2, 154 and 306. The last one
        // ends at 456, inside the list height of 460 checked below.
        EXPECT_EQ (list->items[i]->getBounds(), Rect (2, 2 + 152 * i, 366, 150)) << i;
    }
    EXPECT_EQ (list->getHeight(), 460);

    auto& first = *list->items[0];
    EXPECT_EQ (first.imageBox.getBounds(), Rect (8, 8, 134, 134));
    EXPECT_EQ (first.actionButton.getBounds(), Rect (256, 120, 100, 25));

    for (auto* item : list->items)
        paintItem (*item);
    EXPECT_TRUE (first.actionButton.isVisible());
    EXPECT_EQ (first.actionButton.getButtonText(), "Read");
    EXPECT_FALSE (list->items[1]->actionButton.isVisible());
    EXPECT_EQ (list->items[2]->actionButton.getButtonText(), "Get pack");
}

TEST_F (NewsFeed, OneEntryLeavesTheHeightAndALongReplyIsCut)
{
    auto one = openList (R"([{"headline":"Only"}])", 1);
    EXPECT_EQ (one->getHeight(), 382);

    juce::StringArray entries;
    for (int i = 0; i < 80; ++i)
        entries.add (R"({"headline":"N)" + juce::String (i) + "\"}");
    // A second service gives the new list its own reply. It is declared before the list, so the
    // list is destroyed first and never outlives the service it asks.
    StandInService local;
    setServiceBaseAddress (local.getBaseAddress());
    local.setReply (endpoints::newsPath, json ("[" + entries.joinIntoString (",") + "]"));
    NewsList many;
    many.setBounds (0, 0, 380, 382);
    ASSERT_TRUE (pumpUntil ([&] { return many.items.size() == NewsList::maxEntries; }));
    // Waits a little longer, so that items added past the limit would still show up in the count.
    pumpFor (100);
    EXPECT_EQ (many.items.size(), NewsList::maxEntries);
    // Entries count from N0, so the last being N49 means the first 50 of the 80 were kept.
    EXPECT_EQ (many.items.getLast()->entry["headline"].toString(), "N49");
}

TEST_F (NewsFeed, ZipLinksQueueOnTheLibrarysClientOthersGoToTheLauncher)
{
    auto list = openList (R"([{"action":"Read","action_url":"https://news.example/story"},)"
                          R"({"action":"Get","action_url":")"
                              + zipLink() + R"("},)"
                                            R"({"action":"Caps","action_url":"https://news.example/Pack.ZIP"},)"
                                            R"({"action":"Local","action_url":"/etc/passwd.zip"},)"
                                            R"({"action":"Hidden","action_url":"https://news.example/a%00b"},)"
                                            R"({"action":"Turned","action_url":"https://news.example/%E2%80%AEfdp.exe"}])",
                          6);

    // Calls the click handler directly, so the items need not be painted first.
    for (auto* item : list->items)
        item->buttonClicked (&item->actionButton);

    // The ending is compared with case: "Pack.ZIP" goes to the launcher, not to the download
    // queue. The bare local path and the last two links, with their percent-encoded characters,
    // must not be launched.
    EXPECT_EQ (launched, juce::StringArray ({ "https://news.example/story", "https://news.example/Pack.ZIP" }));

    auto& library = shared->getLibrary()->api;
    const auto target = getLocalFileForDownload (juce::URL (zipLink()));
    ASSERT_NE (target, juce::File());
    // The download runs on a worker and may have finished already, so either state proves that it
    // was queued.
    EXPECT_TRUE (library.isDownloading (target) || target.existsAsFile()) << "queued on the library's client";
    // The worker belongs to the shared library client, not to the list, so it is stopped here
    // before the fixture's service goes away.
    library.stopWorker (deadlockTimeoutMs);
}
