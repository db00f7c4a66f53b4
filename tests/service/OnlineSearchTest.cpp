// The online search record and its requests against the stand-in service: the fields each kind sends,
// paging, pack views, and what stopping the worker does to the request in flight.

#include "EndpointTestFixture.h"

using vexley::API_Adaptor;
using vexley::SearchParameters;
using vexley::test::ChangeCounter;
using vexley::test::pumpFor;
using vexley::test::pumpUntil;
using Reply = vexley::test::StandInService::Reply;
namespace endpoints = vexley::endpoints;

namespace
{
class OnlineSearch : public vexley::test::EndpointTest
{
protected:
    void SetUp() override
    {
        EndpointTest::SetUp();
        replyToEveryPath ("{}");
        vexley::test::signedOutUser.apply();
    }

    /** Runs one search and returns what the service received for it. */
    vexley::test::StandInService::Request searchFor (API_Adaptor& api, const SearchParameters& record)
    {
        const auto before = service.getRequests().size();
        api.refreshSearch (record);
        EXPECT_TRUE (pumpUntil ([&] { return service.getRequests().size() > before; }));
        return service.getRequests().getLast();
    }
};

/** Stopping the worker while a request is in flight: run again under ThreadSanitizer. */
class OnlineSearchConcurrency : public OnlineSearch
{
};
} // namespace

TEST_F (OnlineSearch, EachKindSendsItsOwnFields)
{
    API_Adaptor api;

    SearchParameters record;
    record.bpmLow = 79.0f;
    record.bpmHigh = 85.0f;

    auto sent = searchFor (api, record);
    EXPECT_EQ (sent.path, endpoints::clipSearchPath);
    EXPECT_EQ (sent.field ("bpm_high"), "85");
    EXPECT_FALSE (sent.fieldNames().contains ("bpm_low")) << "a clip search sends a lower bound only from 80 on";
    EXPECT_FALSE (sent.fieldNames().contains ("email")) << "signed out";

    record.kind = 1;
    sent = searchFor (api, record);
    EXPECT_EQ (sent.path, endpoints::clipPackSearchPath);
    EXPECT_EQ (sent.field ("bpm_low"), "79");
    EXPECT_EQ (sent.field ("bpm_high"), "85");

    record.artistId = 12;
    record.artist = "X";
    sent = searchFor (api, record);
    auto names = sent.fieldNames();
    names.removeString ("artist");
    EXPECT_EQ (names.size(), sent.fieldNames().size() - 1) << "one \"artist\"";
    EXPECT_EQ (sent.field ("artist"), "12");

    record = {};
    record.kind = 3;
    sent = searchFor (api, record);
    EXPECT_EQ (sent.path, endpoints::presetPackSearchPath);
    EXPECT_TRUE (sent.fieldNames().contains ("search")) << "kind 3 sends the empty search";
    EXPECT_EQ (sent.field ("search"), "");

    record.kind = 2;
    sent = searchFor (api, record);
    EXPECT_FALSE (sent.fieldNames().contains ("search")) << "kind 2 leaves it out";
    EXPECT_TRUE (sent.fieldNames().contains ("user_email"));

    record = {};
    record.pageCount = 0;
    sent = searchFor (api, record);
    EXPECT_FALSE (sent.fieldNames().contains ("page"));

    // Another kind only stores the record.
    const auto before = service.getRequests().size();
    record.kind = 4;
    record.search = "kept";
    api.refreshSearch (record);
    pumpFor (200);
    EXPECT_EQ (service.getRequests().size(), before);
    EXPECT_EQ (api.searchParameters.kind, 4);
    EXPECT_EQ (api.searchParameters.search, "kept");
}

TEST_F (OnlineSearch, PagesUpToTheLastAndNoFurther)
{
    API_Adaptor api;

    SearchParameters record;
    record.kind = 2;
    record.productName = "Vexley";
    record.pageCount = 3;
    searchFor (api, record);

    api.nextPageOfSearchResults();
    ASSERT_TRUE (pumpUntil ([&] { return service.getRequests().size() == 2; }));
    api.nextPageOfSearchResults();
    ASSERT_TRUE (pumpUntil ([&] { return service.getRequests().size() == 3; }));
    EXPECT_EQ (api.searchParameters.page, 3);

    api.nextPageOfSearchResults();
    pumpFor (300);
    ASSERT_EQ (service.getRequests().size(), 3) << "page 3 of 3 is the last";

    const auto sent = service.getRequests();
    EXPECT_EQ (sent[0].field ("page"), "1");
    EXPECT_EQ (sent[1].field ("page"), "2");
    EXPECT_EQ (sent[2].field ("page"), "3");
}

TEST_F (OnlineSearch, APackViewThenItsNextPage)
{
    vexley::test::signedInUser.apply();
    API_Adaptor api;
    api.searchParameters.search = "old";
    api.searchParameters.genre = "house";

    api.viewPack (12, 3);
    ASSERT_TRUE (pumpUntil ([&] { return service.getRequests().size() == 1; }));

    auto sent = service.getRequests()[0];
    EXPECT_EQ (sent.path, endpoints::clipSearchPath);
    EXPECT_EQ (describe (fieldsOf (sent)), "pack=12&search=&searchPlatform=OV Vexley&page=3&email=ann@example.com");
    EXPECT_EQ (api.searchParameters.packId, 12);
    EXPECT_EQ (api.searchParameters.page, 0);
    EXPECT_EQ (api.searchParameters.pageCount, 1);
    EXPECT_EQ (api.searchParameters.kind, 0);
    EXPECT_EQ (api.searchParameters.search, "");
    EXPECT_EQ (api.searchParameters.genre, "house") << "the other fields keep their values";

    // Page 0 of 1: the next page asks the pack for page 1 and the record says page 0 of 1 again.
    api.nextPageOfSearchResults();
    ASSERT_TRUE (pumpUntil ([&] { return service.getRequests().size() == 2; }));
    sent = service.getRequests()[1];
    EXPECT_EQ (sent.field ("pack"), "12");
    EXPECT_EQ (sent.field ("page"), "1");
    EXPECT_EQ (api.searchParameters.page, 0);
}

TEST_F (OnlineSearchConcurrency, StoppingDropsASearchInFlightButSendsAPackRecordAgain)
{
    service.setReply (endpoints::clipSearchPath, Reply::stall());
    service.setReply (endpoints::presetPackPath, Reply::stall());

    API_Adaptor api;
    ChangeCounter counter;
    api.addChangeListener (&counter);

    // A stalled search in flight, then a pack view: the old search is dropped, unannounced.
    SearchParameters record;
    record.search = "first";
    api.refreshSearch (record);
    ASSERT_TRUE (service.waitForRequests (1, 5000));

    api.viewPack (5, 1);
    ASSERT_TRUE (pumpUntil ([&] { return service.getRequests (endpoints::clipSearchPath).size() == 2; }));
    EXPECT_EQ (service.getRequests (endpoints::clipSearchPath)[0].field ("search"), "first");
    EXPECT_EQ (service.getRequests (endpoints::clipSearchPath)[1].field ("pack"), "5");
    EXPECT_TRUE (api.getPendingRequests().isEmpty()) << "the dropped search is not queued again";
    EXPECT_TRUE (api.getResponses().isEmpty());
    EXPECT_EQ (counter.count.load(), 0);

    // A stalled pack record in flight when a clip-pack search stops the worker: nothing else would ask
    // for it again, so it goes back to the front of the queue and is sent again, before the search.
    API_Adaptor other;
    other.getPresetPackInfo (4);
    ASSERT_TRUE (pumpUntil ([&] { return service.getRequests (endpoints::presetPackPath).size() == 1; }));

    record.kind = 1;
    other.refreshSearch (record);
    ASSERT_TRUE (pumpUntil ([&] { return service.getRequests (endpoints::presetPackPath).size() == 2; }));
    EXPECT_EQ (service.getRequests (endpoints::presetPackPath)[1].field ("pack_id"), "4");

    const auto waiting = other.getPendingRequests();
    ASSERT_EQ (waiting.size(), 1);
    EXPECT_TRUE (vexley::isServiceAddress (waiting[0].url, endpoints::clipPackSearchPath));

    api.removeChangeListener (&counter);
}
