// The search panel for the product's processor against the stand-in service: typing searches the local list
// and the service, one results tree gathers both; paging; a double-click loads a preset (downloading a
// missing one); every panel merges every reply; replies are applied once, oldest first, only when they
// answer the search on show, also when the message thread was held up past their life; only confirmed
// purchases mark anything owned; the layouts and the overlay.

#include "browser/BrowserTestSupport.h"
#include "support/Pictures.h"
#include "library/LibraryScanner.h"
#include "library/LibraryTestSupport.h"

using namespace vexley;
using namespace vexley::test;

namespace
{
// getNumBytesAsUTF8 leaves out the terminating null, so the block holds exactly the bytes of the
// text and can serve as the body of a download.
juce::MemoryBlock textBlock (const juce::String& text)
{
    return juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8());
}

// Starts from the tree that presetWithState makes around the given state, adds the name and pack
// as properties, and writes it out as XML. Served as a download reply, it stands for the file of a
// preset that is not on disk yet.
juce::String presetFileText (const juce::String& name, const juce::String& pack, const juce::MemoryBlock& state)
{
    auto preset = presetWithState (name, state);
    preset.setProperty ("preset_name", name, nullptr);
    preset.setProperty ("pack", pack, nullptr);
    return preset.toXmlString();
}

// The fixture owns the processor and hands panels a raw pointer to it. Panels are locals of the
// test bodies, so they are gone before TearDown destroys the processor; a panel kept in the
// fixture would need resetting ahead of it.
struct SearchPanel : BrowserTest
{
    void SetUp() override
    {
        BrowserTest::SetUp();
        plugin = std::make_unique<TestProcessor> (pluginName);
        plugin->becomeTopLevel (false);
    }

    // Runs SetUp backwards: the processor was made on top of the base fixture's environment, so it
    // has to go while that environment still stands.
    void TearDown() override
    {
        plugin.reset();
        BrowserTest::TearDown();
    }

    // The default size shows the columns, which most tests here reach into; 300 by 100 hides them,
    // as the layout test checks. The panel must not outlive the plugin member.
    std::unique_ptr<SearchLayout> makePanel (int w = 450, int h = 700)
    {
        auto panel = std::make_unique<SearchLayout> (plugin.get());
        panel->setSize (w, h);
        return panel;
    }

    // The notification is what makes the panel take up the new text and search; a silent setText
    // would change the field alone. Tests read the results tree straight after this call, without
    // pumping messages first.
    void type (SearchLayout& panel, const juce::String& text)
    {
        panel.searchBox.setText (text, juce::sendNotification);
    }

    // Keeps the order in which the service lists its requests, so getLast is the latest one for
    // that text. The comparison is exact and case-sensitive, which leaves out the search a panel
    // sends on opening.
    juce::Array<StandInService::Request> searchesFor (const juce::String& text) const
    {
        juce::Array<StandInService::Request> found;
        for (const auto& r : service.getRequests (endpoints::presetSearchPath))
            if (r.field ("search") == text)
                found.add (r);
        return found;
    }

    std::unique_ptr<TestProcessor> plugin;
};
} // namespace

TEST_F (SearchPanel, TypingFillsAllFirstWithLocalMatchesAndNewReplyItemsOnce)
{
    // "Bass" does not match "pad", so the local search gives ids 5 and 6. The reply repeats id 5
    // and adds 9 and 10, hence four items under "All", with "Warm Pad" there once.
    addEntries ({ entry ("Warm Pad", "Keys", 5), entry ("Pad Solo", "", 6), entry ("Bass", "Keys", 7) });
    service.setReply (endpoints::presetSearchPath,
                      jsonReply (searchReply ({ R"({"id":5,"name":"Warm Pad","pack":"Keys"})",
                                                R"({"id":9,"name":"Store Pad","pack":"Keys"})",
                                                R"({"id":10,"name":"Loose Pad","pack":""})" })));
    auto panel = makePanel();
    type (*panel, "pad");
    ASSERT_TRUE (settle (*panel));
    // The tree, the pack tiles and the preset column need not be up to date at the same moment, so
    // the wait covers all three before the checks below read them.
    ASSERT_TRUE (pumpUntil ([&] {
        return listOfPack (panel->getResults(), "All").getNumChildren() == 4 && ! panel->cols.packColumn.tiles.empty()
               && panel->cols.presetColumn.shownItems == listOfPack (panel->getResults(), "All");
    }));

    const auto results = panel->getResults();
    const auto packs = results.getChildWithName ("packs");
    EXPECT_EQ (packs.getChild (0)["name"].toString(), "All");
    EXPECT_EQ ((int) packs.getChild (0)["id"], -1);
    EXPECT_EQ (namesIn (listOfPack (results, "All")), juce::StringArray ({ "Warm Pad", "Pad Solo", "Store Pad", "Loose Pad" }));
    EXPECT_EQ (namesIn (listOfPack (results, "Keys")), juce::StringArray ({ "Warm Pad", "Store Pad" }));
    // Items with an empty pack name are gathered under "User", whether they come from the local
    // list (id 6) or from the reply (id 10).
    EXPECT_EQ (namesIn (listOfPack (results, "User")), juce::StringArray ({ "Pad Solo", "Loose Pad" }));

    ASSERT_FALSE (panel->cols.packColumn.tiles.empty());
    EXPECT_EQ (panel->cols.packColumn.tiles.front()->getLabel(), "All") << "the first pack is selected and shown";
    EXPECT_EQ (panel->cols.presetColumn.shownItems, listOfPack (results, "All"));
    EXPECT_FALSE (searchesFor ("pad").isEmpty());
}

TEST_F (SearchPanel, TheSearchWordInAnyCaseCountsAsTheUntouchedBox)
{
    auto panel = makePanel();
    settle (*panel);
    const auto before = panel->getResults();
    type (*panel, "SeArCh");
    // Comparing ValueTrees compares the node they refer to, not its contents. Equality here means
    // that the panel still holds the same tree, and the inequality further down means that a new
    // search replaced it.
    EXPECT_EQ (panel->getResults(), before) << "an empty record text: nothing happens";

    type (*panel, "pad");
    // Set by hand to tell two cases apart: going back to the search word leaves page 3 alone,
    // while a new text returns to page 1 and to pack -1, the id that "All" carries.
    api().searchParameters.page = 3;
    const auto typed = panel->getResults();
    type (*panel, "search");
    EXPECT_NE (panel->getResults(), typed);
    EXPECT_TRUE (api().searchParameters.search.isEmpty());
    EXPECT_EQ (api().searchParameters.page, 3) << "clearing keeps the page";

    type (*panel, "Pad");
    EXPECT_EQ (api().searchParameters.page, 1);
    EXPECT_EQ (api().searchParameters.packId, -1);
    settle (*panel);
}

TEST_F (SearchPanel, PaginationTwoOfFiveAsksPageThreeThenNothingAtTheEnd)
{
    juce::StringArray items;
    for (int i = 0; i < 60; ++i)
        items.add ("{\"id\":" + juce::String (100 + i) + ",\"name\":\"Pad " + juce::String (i) + "\",\"pack\":\"Keys\"}");
    // The reply itself says it is page 2 of 5, and the paging takes its numbers from there: page
    // becomes 2 although the new text asked from page 1, so the next page to ask for is 3.
    service.setReply (endpoints::presetSearchPath, jsonReply (searchReply (items, 2, 5)));
    auto panel = makePanel();
    type (*panel, "pad");
    settle (*panel);
    ASSERT_TRUE (pumpUntil ([&] { return api().searchParameters.pageCount == 5 && ! api().isThreadRunning(); }));
    EXPECT_EQ (api().searchParameters.page, 2);

    auto& bar = panel->cols.presetView.getVerticalScrollBar();
    ASSERT_TRUE (pumpUntil ([&] { return bar.isVisible(); })) << "60 rows overflow the column";
    // A viewport limits the position to what its content allows, so giving the full height of the
    // column lands at the very end, which is where the next page is asked for.
    panel->cols.presetView.setViewPosition (0, panel->cols.presetColumn.getHeight());
    ASSERT_TRUE (pumpUntil ([&] { return ! searchesFor ("pad").isEmpty() && searchesFor ("pad").getLast().field ("page") == "3"; }));

    // The last page: neither "more" nor scrolling asks again.
    ASSERT_TRUE (pumpUntil ([&] { return ! api().isThreadRunning(); }));
    // The reply is swapped once the worker has stopped, so that the page 3 request is answered
    // from the old one. Page 4 is then set by hand: asking for the next page brings the reply that
    // says 5 of 5.
    service.setReply (endpoints::presetSearchPath, jsonReply (searchReply (items, 5, 5)));
    api().searchParameters.page = 4;
    api().nextPageOfSearchResults();
    ASSERT_TRUE (pumpUntil ([&] { return api().searchParameters.page == 5 && ! api().isThreadRunning(); }));
    // Lets any request still on its way arrive before the count is taken; one landing later would
    // look like an unwanted question.
    pumpFor (50);
    const int asked = service.getRequests (endpoints::presetSearchPath).size();
    panel->cols.moreClicked();
    // Going to the top first makes the move back to the end a real change of position; setting the
    // position it already has would prove nothing about scrolling.
    panel->cols.presetView.setViewPosition (0, 0);
    panel->cols.presetView.setViewPosition (0, panel->cols.presetColumn.getHeight());
    // There is no event to wait for when nothing should happen, so the test gives a stray request
    // 300 ms to show itself.
    pumpFor (300);
    EXPECT_EQ (service.getRequests (endpoints::presetSearchPath).size(), asked);
}

TEST_F (SearchPanel, HostilePageNumbersInAReplyLeaveThePagingAtItsStart)
{
    // Numbers no int holds, fractions, text and flags: none is a page, so the paging stays where a reply
    // without numbers leaves it.
    const char* paginations[] = {
        R"({"page":1e300,"pages":1e300})",
        R"({"page":-1e300,"pages":"12abc"})",
        R"({"page":2.5,"pages":true})",
        R"({"page":4294967297,"pages":-4294967297})",
    };
    auto panel = makePanel();
    for (int i = 0; i < (int) std::size (paginations); ++i)
    {
        // Each round uses its own word and id (pad0 with 700, pad1 with 701 and so on). Finding
        // the word under "All" therefore proves that this round's reply was applied, not that an
        // earlier one is still on show.
        const auto word = "pad" + juce::String (i);
        service.setReply (endpoints::presetSearchPath,
                          jsonReply ("{\"presets\":[{\"id\":" + juce::String (700 + i) + ",\"name\":\"" + word
                                     + "\",\"pack\":\"Keys\"}],\"pagination\":" + paginations[i] + "}"));
        type (*panel, word);
        ASSERT_TRUE (settle (*panel));
        ASSERT_TRUE (pumpUntil ([&] { return namesIn (listOfPack (panel->getResults(), "All")).contains (word) && ! api().isThreadRunning(); }))
            << paginations[i];
        EXPECT_EQ (api().searchParameters.page, 1) << paginations[i];
        // 4294967297 is 2^32 + 1: cut to 32 bits it would pass for page 1, and its negative would
        // give a page count of -1. The count is what gives such a cut away.
        EXPECT_EQ (api().searchParameters.pageCount, 1) << paginations[i];
    }
    settle (*panel);
}

// Both presets are in the list but just "Pad Here" has a file, so the rows take the two different
// paths: row 0 loads from disk and row 1 has to fetch its file from the service first.
TEST_F (SearchPanel, ADoubleClickLoadsThePresetDownloadingAMissingOneFirst)
{
    addPresetFile (*plugin, "Pad Here", stateOf (*plugin), "Keys");
    addEntries ({ entry ("Pad Here", "Keys", 5), entry ("Pad Away", "Keys", 6) });
    service.setReply (endpoints::presetDownloadPath, StandInService::Reply::data (textBlock (presetFileText ("Pad Away", "Keys", stateOf (*plugin)))));
    auto panel = makePanel();
    type (*panel, "pad");
    settle (*panel);
    auto& column = panel->cols.presetColumn;
    ASSERT_TRUE (pumpUntil ([&] { return column.getRowFor (1) != nullptr; }));

    panel->cols.mouseDoubleClick (mouseAt (*column.getRowFor (0), 5.0f, 5.0f));
    ASSERT_TRUE (pumpUntil ([&] { return plugin->getCurrentPresetName() == "Pad Here"; }));
    // The first load must be over before the second double-click, or the two would overlap and the
    // preset name could come from either.
    ASSERT_TRUE (waitUntilIdle (*plugin));

    panel->cols.mouseDoubleClick (mouseAt (*column.getRowFor (1), 5.0f, 5.0f));
    ASSERT_TRUE (pumpUntil ([&] { return plugin->getCurrentPresetName() == "Pad Away"; }))
        << messages::getRecent().joinIntoString ("|");
    // One request for two double-clicks: the preset already on disk did not ask for a download.
    EXPECT_EQ (service.getRequests (endpoints::presetDownloadPath).size(), 1);
    waitUntilIdle (*plugin);
}

// File names in neither Unicode form, not UTF-8 (Latin-1), and two that differ only in form, as the plug-in's
// own pass lists them: each row of the panel shows the name as the faces draw it, and a double-click loads the
// file its entry names (the twins share their name's entry, whichever of them is the newer).
TEST_F (SearchPanel, ADoubleClickLoadsTheFileOfItsEntryWhateverTheFormOrBytesOfItsName)
{
    // The CharPointer_UTF8 is needed because juce::String's plain const char* constructor expects
    // ASCII, and these names go beyond it.
    const auto utf8 = [] (const char* text) { return juce::String (juce::CharPointer_UTF8 (text)); };
    // The raw name is a std::string because Latin-1 bytes are not valid UTF-8 and must reach the
    // disk unchanged. Every file has its own drive value, which tells which one was loaded even
    // where two share a shown name. The literals ending in "ab" are split because a hex escape
    // swallows all hex digits that follow, and a and b are hex digits.
    const struct
    {
        std::string bytes;
        juce::String shown;
        float drive;
    } files[] = {
        { "Ti\xc3\xaa\xcc\xa3ng", utf8 ("Ti\xe1\xbb\x87ng"), 0.2f }, // e-circumflex, then the dot below
        { "\xe0\xa5\x98"
          "ab",
          utf8 ("\xe0\xa4\x95\xe0\xa4\xbc"
                "ab"),
          0.3f },                                              // U+0958, which no form keeps
        { "Caf\xe9 Latin", utf8 ("Caf\xc3\xa9 Latin"), 0.4f }, // Latin-1
        { "Caf\xc3\xa9", utf8 ("Caf\xc3\xa9"), 0.5f },         // the twins: composed
        { "Cafe\xcc\x81", utf8 ("Caf\xc3\xa9"), 0.6f },        // and decomposed
    };

    for (const bool composedIsNewer : { false, true })
    {
        SCOPED_TRACE (composedIsNewer ? "the composed twin is the newer" : "the decomposed twin is the newer");
        // Each round starts from a new processor, an empty preset folder and an empty list, so no
        // file or entry of the other round can satisfy the checks. The previous round's panel is
        // already gone, being local to the loop body.
        plugin = std::make_unique<TestProcessor> (pluginName);
        plugin->becomeTopLevel (false);
        presetDir.deleteRecursively();
        presetList().removeAllChildren (nullptr);

        // Takes the state from a throwaway processor, so preparing the files leaves the drive of
        // the processor under test alone.
        const auto withDriveAt = [] (float value) {
            TestProcessor source (pluginName);
            source.drive->updateValue (source.drive->convertTo0to1 (value), true);
            return stateOf (source);
        };
        // Its drive of 0.9 is shared by none of the odd files. It is loaded before each
        // double-click, so a row that loads nothing is caught by both the name and the value.
        addPresetFile (*plugin, "Lead", withDriveAt (0.9f), "Core");
        // A name is enough to find the expected drive, except for the twins: there the later file
        // overwrites the earlier in driveOfName, so their values are also kept by path.
        std::map<juce::String, float> driveOfName, driveOfPath;
        std::int64_t time = 1600000000;
        for (const auto& f : files)
        {
            const bool twin = f.shown == files[3].shown;
            // The comparison binds tighter than the &&, so a twin gets the later time when "is the
            // composed one" equals composedIsNewer. With false, the composed twin gives true ==
            // false and keeps the base time, while the decomposed one gives false == false and is
            // 1000 later.
            const auto path = addPresetFileNamed (*plugin, f.bytes, f.shown, withDriveAt (f.drive), "Odd",
                                                  twin && (f.bytes == files[3].bytes) == composedIsNewer ? time + 1000 : time);
            driveOfName[f.shown] = f.drive;
            if (twin)
                driveOfPath[juce::String::fromUTF8 (path.c_str())] = f.drive;
        }
        // The count is read before the names are asked for, so a pass that finishes quickly still
        // shows as an increase and the wait cannot miss it.
        const int passes = plugin->presetSearcher->passesPublished.load();
        plugin->getPresetNames();
        ASSERT_TRUE (pumpUntil ([&] { return plugin->presetSearcher->passesPublished.load() > passes && ! plugin->presetSearcher->isThreadRunning(); }));
        pumpFor (30);

        auto panel = makePanel();
        settle (*panel);
        auto& column = panel->cols.presetColumn;
        // Six files give five rows: "Lead", three odd names and one row for the two twins.
        ASSERT_TRUE (pumpUntil ([&] { return column.getNumItems() == 5; })) << column.getNumItems();

        juce::StringArray shown, expectedShown { "Lead" };
        for (const auto& f : files)
            expectedShown.addIfNotAlreadyThere (f.shown);
        for (int i = 0; i < column.getNumItems(); ++i)
        {
            const auto item = column.shownItems.getChild (i);
            const auto name = item["name"].toString();
            SCOPED_TRACE (name);
            shown.add (name);
            if (name == "Lead")
                continue;
            // The path decides first, because the twins' single entry may name either file; other
            // rows fall back to their name.
            const auto expected = driveOfPath.count (item["path"].toString()) != 0 ? driveOfPath[item["path"].toString()] : driveOfName[name];

            plugin->loadPreset ("Lead");
            ASSERT_TRUE (waitUntilIdle (*plugin));
            // Cleared after "Lead" has loaded, so the check for no messages covers this row's
            // double-click alone.
            messages::clearRecent();
            ASSERT_TRUE (pumpUntil ([&] { return column.getRowFor (i) != nullptr; }));
            panel->cols.mouseDoubleClick (mouseAt (*column.getRowFor (i), 5.0f, 5.0f));
            ASSERT_TRUE (waitUntilIdle (*plugin));
            EXPECT_EQ (plugin->getCurrentPresetName(), name);
            EXPECT_FLOAT_EQ (plainValue (*plugin->drive), expected);
            EXPECT_TRUE (messages::getRecent().isEmpty()) << messages::getRecent().joinIntoString ("|");
        }
        // Sorted on both sides because the test is about which names appear, not about the order
        // of the rows.
        shown.sort (false);
        expectedShown.sort (false);
        EXPECT_EQ (shown, expectedShown);
        EXPECT_TRUE (service.getRequests (endpoints::presetDownloadPath).isEmpty()) << "each is here";
    }
}

// A single reply is delivered for the untouched search that both panels show. Were it used up by
// the panel that gets to it first, the other would have no "Keys" items.
TEST_F (SearchPanel, TwoPanelsBothMergeTheReply)
{
    auto first = makePanel();
    auto second = makePanel();
    settle (*first);
    settle (*second);
    deliver (serviceURL (endpoints::presetSearchPath).withParameter ("page", "1"),
             searchReply ({ R"({"id":9,"name":"Store Pad","pack":"Keys"})" }));
    for (auto* panel : { first.get(), second.get() })
        EXPECT_EQ (namesIn (listOfPack (panel->getResults(), "Keys")), juce::StringArray ({ "Store Pad" }));
}

TEST_F (SearchPanel, RepliesApplyOnceOldestFirstAndOnlyForTheSearchOnShow)
{
    auto panel = makePanel();
    type (*panel, "pad");
    settle (*panel);
    pumpUntil ([&] { return ! api().isThreadRunning(); });
    const auto search = serviceURL (endpoints::presetSearchPath);

    // A search reply and the pack reply it provokes, stored before either change message arrives.
    api().saveResponse (search.withParameter ("search", "pad"), searchReply ({ R"({"id":9,"name":"Store Pad","pack":"Keys"})" }));
    api().saveResponse (serviceURL (endpoints::presetPackPath).withParameter ("pack_id", "3"),
                        R"({"id":3,"name":"Keys","price":15})");
    // Waits for the effect of the second reply and then checks the first. The price needs a "Keys"
    // pack in the results to land on, and the search reply is what brings that pack, so the older
    // reply has to be applied first.
    pumpUntil ([&] { return (int) panel->getResults().getChildWithName ("packs").getChildWithProperty ("name", "Keys")["price"] == 15; });
    EXPECT_EQ (namesIn (listOfPack (panel->getResults(), "Keys")), juce::StringArray ({ "Store Pad" }))
        << "the search reply is not lost behind the pack reply";
    EXPECT_EQ ((int) panel->getResults().getChildWithName ("packs").getChildWithProperty ("name", "Keys")["price"], 15);

    // A clip pack's record takes its "pack_name" as its name and gives the results pack all its properties.
    deliver (serviceURL (endpoints::clipPackPath).withParameter ("id", "4"), R"({"id":4,"pack_name":"Keys","producer":"Ann"})");
    const auto keys = panel->getResults().getChildWithName ("packs").getChildWithProperty ("name", "Keys");
    EXPECT_EQ (keys["producer"].toString(), "Ann");
    EXPECT_EQ (keys["pack_name"].toString(), "Keys");

    // A late reply to an older text lands nowhere.
    deliver (search.withParameter ("search", "pa"), searchReply ({ R"({"id":11,"name":"Stale","pack":"Keys"})" }, 4, 9));
    // The reply answers "pa" while "pad" is on show. Its item and its paging, page 4 of 9, must
    // both be dropped; taking over the numbers alone would already spoil the next page request.
    EXPECT_FALSE (namesIn (listOfPack (panel->getResults(), "All")).contains ("Stale"));
    EXPECT_NE (api().searchParameters.pageCount, 9);
}

TEST_F (SearchPanel, AReplyOutlivedByAHeldUpMessageThreadIsStillApplied)
{
    auto reply = jsonReply (searchReply ({ R"({"id":9,"name":"Store Pad","pack":"Keys"})" }));
    reply.held = true;
    service.setReply (endpoints::presetSearchPath, reply);
    auto panel = makePanel();
    ASSERT_TRUE (pumpUntil ([&] { return service.getRequests (endpoints::presetSearchPath).size() == 1; }));

    // The message thread is held up while the worker waits: the worker's timer queues its message, the reply
    // is stored and announced behind it, and the hold outlasts the reply's life.
    auto stored = [&] {
        for (const auto& r : api().getResponses())
            if (isServiceAddress (r.url, endpoints::presetSearchPath))
                return true;
        return false;
    };
    // Plain sleeps replace the pump helpers from here to the last check, since pumping would
    // deliver the very messages that this test needs to pile up.
    juce::Thread::sleep (3 * API_Adaptor::timerPeriodMs);
    service.releaseHeldReplies();
    // Bounds the polling loop, so a reply that fails to arrive ends in a failed assertion instead
    // of a hang.
    const auto giveUp = juce::Time::getMillisecondCounter() + (juce::uint32) deadlockTimeoutMs;
    while (! stored() && juce::Time::getMillisecondCounter() < giveUp)
        juce::Thread::sleep (5);
    ASSERT_TRUE (stored());
    // Goes two timer periods beyond the reply's lifetime, so that the reply has outlived it by a
    // clear margin when the message thread runs again.
    juce::Thread::sleep ((int) API_Adaptor::responseLifetimeMs + 2 * API_Adaptor::timerPeriodMs);

    EXPECT_TRUE (pumpUntil ([&] { return namesIn (listOfPack (panel->getResults(), "All")).contains ("Store Pad"); }));
}

TEST_F (SearchPanel, OnlyAConfirmedPurchaseMarksOwned)
{
    auto panel = makePanel();
    settle (*panel);
    deliver (serviceURL (endpoints::presetSearchPath).withParameter ("page", "1"),
             searchReply ({ R"({"id":5,"name":"Lead","pack":"Keys"})" }));
    // A ValueTree is a handle to a shared node, so properties that later replies set on this item
    // can be read through it without looking it up again.
    auto lead = listOfPack (panel->getResults(), "Keys").getChild (0);
    ASSERT_TRUE (lead.isValid());

    const auto purchase = serviceURL (endpoints::presetPurchasePath);
    // The refusal names the preset as well, so the id alone must not count as a purchase. What
    // sets the second reply apart is the balance in place of an error message.
    deliver (purchase.withParameter ("preset_id", "5"), R"({"error_message":"Insufficient Credits","preset_id":5})");
    EXPECT_FALSE (lead.hasProperty ("owned"));
    deliver (purchase.withParameter ("preset_id", "5").withParameter ("again", "1"), R"({"balance":3.5,"preset_id":5})");
    EXPECT_TRUE ((bool) lead["owned"]);
    EXPECT_TRUE (pumpUntil ([&] {
        for (const auto& r : service.getRequests (endpoints::presetRecordPath))
            if (r.field ("preset_id") == "5")
                return true;
        return false;
    }))
        << "the owned preset's fresh record is asked for";
}

TEST_F (SearchPanel, LayoutsKindButtonAndOverlay)
{
    auto panel = makePanel (300, 100);
    EXPECT_EQ (panel->searchBox.getBounds(), juce::Rectangle<int> (34, 4, 35, 20)) << "the left quarter";
    EXPECT_FALSE (panel->cols.isVisible());
    panel->setSize (450, 700);
    // The box takes half the width, 225 of 450, and is centred: (450 - 225) / 2 is 112.5, which
    // becomes 112. The columns start at 24 and get the remaining 700 - 24 = 676.
    EXPECT_EQ (panel->searchBox.getBounds(), juce::Rectangle<int> (112, 0, 225, 20));
    EXPECT_EQ (panel->cols.getBounds(), juce::Rectangle<int> (0, 24, 450, 676));
    EXPECT_TRUE (panel->cols.isVisible());

    struct Case
    {
        int kind;
        const char* text;
        juce::Colour on;
    } cases[] = { { 0, "Audio", juce::Colours::teal }, { 1, "Audio", juce::Colours::teal }, { 2, "Presets", juce::Colours::orangered }, { 3, "Presets", juce::Colours::orangered } };
    // The kind is written straight into the shared parameters, so refreshUI has to read it from
    // there. Kinds 0 and 1 share one look, 2 and 3 the other.
    for (const auto& c : cases)
    {
        api().searchParameters.kind = c.kind;
        panel->refreshUI();
        EXPECT_EQ (panel->kindButton.getButtonText(), c.text);
        EXPECT_EQ (panel->kindButton.findColour (juce::TextButton::buttonOnColourId), c.on);
    }
    api().searchParameters.kind = 2;
    const auto results = panel->getResults();
    panel->kindButton.triggerClick();
    // triggerClick posts the click as a message instead of performing it at once, so the results
    // change only after some pumping.
    pumpUntil ([&] { return panel->getResults() != results; });
    EXPECT_NE (panel->getResults(), results) << "the kind button searches again";
    EXPECT_EQ (api().searchParameters.kind, 2);

    // The text depends on the milliseconds passed in: over the second from 1000 to 1999 the dots
    // on either side grow from one to four.
    EXPECT_EQ (SearchLayout::offlineText (1000), ". Offline .");
    EXPECT_EQ (SearchLayout::offlineText (1300), ".. Offline ..");
    EXPECT_EQ (SearchLayout::offlineText (1999), ".... Offline ....");

    // Pending work is finished first, so that the two centre pixels differ because of the overlay
    // and not because a late reply redrew the columns.
    settle (*panel);
    pumpUntil ([&] { return ! api().isThreadRunning(); });
    const auto centre = [&] { return render (*panel).getPixelAt (225, 350); };
    const auto online = centre();
    shared->online = false;
    EXPECT_TRUE (panel->overlayText().contains ("Offline"));
    EXPECT_NE (centre(), online) << "the overlay covers the middle";
    shared->online = true;
    EXPECT_TRUE (panel->overlayText().isEmpty());
}

TEST_F (SearchPanel, AScanShowsItsProgressInTheOverlaysPlace)
{
    // Holds the library's audio scan at its fourth file until released (also when the test ends early).
    struct ScanHold
    {
        ScanHold()
        {
            // The counter is compared before it goes up: calls see 0, 1, 2 and then 3, so the
            // fourth file signals and waits. The 20 second limit lets the scan go on even if the
            // release is never given.
            AudioScanner::setFileHook ([this] (const juce::File&) {
                if (hooked++ == 3)
                {
                    reached.signal();
                    released.wait (20000);
                }
            });
        }
        // Releases a waiting scan before removing the hook. The hook captures this object, so it
        // must not stay installed once the object is gone.
        ~ScanHold()
        {
            released.signal();
            AudioScanner::setFileHook ({});
        }
        // A signal given before anyone waits stays set until a wait takes it, so neither side has
        // to arrive first.
        juce::WaitableEvent reached, released;
        std::atomic<int> hooked { 0 };
    };

    // The first scan must be over before the files are written and the hold is installed;
    // otherwise it could use up the hook's count ahead of the rescan.
    ASSERT_TRUE (waitForLoadAndScan (library()));
    for (int i = 0; i < 6; ++i)
        ASSERT_TRUE (writeAudio (scanFolder().getChildFile ("take" + juce::String (i) + ".wav"), 0.1));

    auto panel = makePanel();
    settle (*panel);
    pumpUntil ([&] { return ! api().isThreadRunning(); });
    ASSERT_TRUE (panel->overlayText().isEmpty());
    const auto centre = [&] { return render (*panel).getPixelAt (225, 350); };
    const auto idle = centre();

    ScanHold hold;
    library().rescan();
    // Polls the event with a zero wait inside the pump, since a blocking wait would stop the
    // message thread that the panel depends on for its progress.
    ASSERT_TRUE (pumpUntil ([&] { return hold.reached.wait (0); }));
    pumpUntil ([&] { return panel->overlayText().startsWith ("Scanning "); }); // the progress announcement lands
    EXPECT_TRUE (panel->overlayText().startsWith ("Scanning ")) << panel->overlayText();
    EXPECT_NE (centre(), idle) << "the progress covers the middle";

    hold.released.signal();
    ASSERT_TRUE (pumpUntil ([&] { return ! library().getScanProgress().running; }));
    EXPECT_TRUE (panel->overlayText().isEmpty());
    EXPECT_EQ (centre(), idle);
}

TEST_F (SearchPanel, APictureOfThePanelWithLocalPresetsAndTheServicesReply)
{
    const auto art = service.getBaseAddress() + "/art/keys.png";
    juce::Image picture (juce::Image::RGB, 64, 64, true);
    {
        juce::Graphics g (picture);
        g.setGradientFill (juce::ColourGradient (juce::Colours::orange, 0, 0, juce::Colours::purple, 64, 64, false));
        g.fillAll();
    }
    const auto png = encodePicture (picture);
    service.setReply ("/art/keys.png", StandInService::Reply::data (png));
    service.setReply (endpoints::presetSearchPath,
                      jsonReply (searchReply ({ "{\"id\":9,\"name\":\"Store Pad\",\"pack\":\"Keys\",\"download_link\":\"" + service.getBaseAddress()
                                                    + "/files/store.fx\"}",
                                                R"({"id":10,"name":"Pad Unobtainable","pack":"Keys","dirty":true})" })));
    TempFolder folder;
    // Gives both local entries a path that exists. Its content is no preset, which does not matter
    // as this test loads nothing.
    auto onDisk = folder / "Pad Here.fx";
    onDisk.replaceWithText ("x");
    addEntries ({ entry ("Pad Here", "Keys", 5, onDisk.getFullPathName()), entry ("Pad Two", "Keys", 6, onDisk.getFullPathName()) });

    auto panel = makePanel();
    type (*panel, "pad");
    settle (*panel);
    // Two local entries, ids 5 and 6, and two from the reply, ids 9 and 10, all match "pad" and
    // belong to "Keys".
    ASSERT_TRUE (pumpUntil ([&] { return listOfPack (panel->getResults(), "Keys").getNumChildren() == 4; }));
    // The pack's record, as the library's request for it brings it back.
    deliver (serviceURL (endpoints::presetPackPath).withParameter ("pack_name", "Keys"),
             R"({"id":3,"name":"Keys","price":15,"preset_count":12,"image_link":")" + art + "\"}");
    auto& tiles = panel->cols.packColumn.tiles;
    // The tiles are "All" and "Keys" in that order, so index 1 below is the pack whose record
    // carries the artwork's address.
    ASSERT_TRUE (pumpUntil ([&] { return tiles.size() == 2; }));
    panel->cols.selectPack (tiles[1]->packNode);
    // The panel is drawn on each turn of the wait, so that a tile which takes up its picture while
    // painting gets the chance to do so.
    ASSERT_TRUE (pumpUntil ([&] {
        render (*panel);
        return tiles[1]->packImage.isValid();
    }))
        << "the artwork comes from the stand-in";

    const auto image = panel->createComponentSnapshot (panel->getLocalBounds());
    EXPECT_EQ (image.getWidth(), 450);
    EXPECT_EQ (image.getHeight(), 700);
    ASSERT_TRUE (writePictureBesideProgram (image, "search-panel.png"));
}

TEST_F (SearchPanel, ABalanceOnTheFocusedItemMarksItOwnedAndReachesTheCurrentPreset)
{
    auto panel = makePanel();
    settle (*panel);
    auto chosen = entry ("Lead", "Keys", 42);
    chosen.setProperty ("product_name", pluginName, nullptr);
    // Changes inside a subtree are reported to listeners of its parent tree, so appending the item
    // to focused is what lets the panel hear the balance set on it below.
    panel->focused.appendChild (chosen, nullptr);
    // The id and name match the focused item, making it the plug-in's current preset; that match
    // is what carries the ownership over to the plug-in's record.
    plugin->getPresetMetaData().setProperty ("id", 42, nullptr);
    plugin->getPresetMetaData().setProperty ("name", "Lead", nullptr);

    chosen.setProperty ("balance", 12.5, nullptr);
    // Read without pumping in between: the mark is set while setProperty is still notifying its
    // listeners.
    EXPECT_EQ ((int) chosen["owned"], 1);
    EXPECT_TRUE ((bool) plugin->getMetaForPreset ("Lead")["owned"]) << "the owned item's record reaches the plug-in";
    // Lets messages posted by the change run while the panel and the processor still exist.
    pumpFor (30);
}
