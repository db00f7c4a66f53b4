// The local search against its neighbours' threads: searches typed back to back while replies merge and
// another thread changes the library's list leave exactly the last search's matches; a panel deleted in
// the middle of a search, or with its walk's result already posted, goes quietly. Run under
// ThreadSanitizer (and AddressSanitizer) as well.

#include "browser/BrowserTestSupport.h"

#include <thread>

using namespace vexley;
using namespace vexley::test;

namespace
{
struct BrowserSearchConcurrency : BrowserTest
{
    void SetUp() override
    {
        BrowserTest::SetUp();
        plugin = std::make_unique<TestProcessor> (pluginName);
    }

    void TearDown() override
    {
        plugin.reset();
        BrowserTest::TearDown();
    }

    void fill (int count)
    {
        const juce::ScopedLock sl (LibraryManager::getListLock());
        auto list = presetList();
        for (int i = 0; i < count; ++i)
            list.appendChild (entry ("Pad " + juce::String (i), "Keys", i + 1), nullptr);
    }

    std::unique_ptr<TestProcessor> plugin;
};
} // namespace

TEST_F (BrowserSearchConcurrency, OnlyTheLastOfTwentySearchesRemainsWhileRepliesMergeAndTheListChanges)
{
    fill (5000);
    auto panel = std::make_unique<SearchLayout> (plugin.get());
    panel->setSize (450, 700);

    std::atomic<bool> churning { true };
    std::thread churn ([&] {
        int n = 0;
        while (churning)
        {
            const juce::ScopedLock sl (LibraryManager::getListLock());
            auto list = presetList();
            // One entry comes and goes: the list changes all the time, but does not grow for as long as the
            // searches take (a slow build, or the library's writes of the list, would let it grow without end).
            if (++n % 2 == 1)
                list.appendChild (entry ("Churn " + juce::String (n), "Noise", 900000 + n), nullptr);
            else
                list.removeChild (list.getNumChildren() - 1, nullptr);
        }
    });

    const auto search = serviceURL (endpoints::presetSearchPath);
    for (int i = 0; i < 20; ++i)
    {
        const auto text = "pad " + juce::String (i);
        panel->searchBox.setText (text, juce::sendNotification);
        api().saveResponse (search.withParameter ("search", text).withParameter ("n", juce::String (i)),
                            searchReply ({ "{\"id\":" + juce::String (800000 + i) + ",\"name\":\"Store " + text + "\",\"pack\":\"Keys\"}" }));
        pumpFor (1);
    }
    ASSERT_TRUE (settle (*panel));
    pumpFor (50);
    churning = false;
    churn.join();

    // "pad 19" matches Pad 19, Pad 190-199 and Pad 1900-1999, and the newest reply's store item.
    const auto all = listOfPack (panel->getResults(), "All");
    int local = 0, store = 0;
    for (const auto& item : all)
    {
        const auto name = item["name"].toString();
        EXPECT_TRUE (name.containsIgnoreCase ("pad 19")) << name;
        (name.startsWith ("Store") ? store : local)++;
    }
    EXPECT_EQ (local, 111);
    EXPECT_LE (store, 1);
    EXPECT_FALSE (panel->isSearchingLocally());
    panel.reset();
}

TEST_F (BrowserSearchConcurrency, APanelDeletedMidSearchOrWithItsResultPostedGoesQuietly)
{
    fill (50000);
    for (int round = 0; round < 3; ++round)
    {
        auto panel = std::make_unique<SearchLayout> (plugin.get());
        panel->searchBox.setText ("pad", juce::sendNotification);
        if (round == 1)
            pumpUntil ([&] { return ! panel->isSearchingLocally(); }); // the result is posted, not yet applied
        panel.reset();                                                 // waits for the walk to notice, never kills it
        pumpFor (50);
    }
    const juce::ScopedLock sl (LibraryManager::getListLock());
    EXPECT_EQ (presetList().getNumChildren(), 50000) << "entries with a store id are never removed";
}
