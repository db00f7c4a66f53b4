// The service client against the stand-in service: the queue and its worker, stored replies, blocking
// calls and their time-outs.

#include "ServiceTestFixture.h"

using vexley::API_Adaptor;
using vexley::test::ChangeCounter;
using vexley::test::deadlockTimeoutMs;
using vexley::test::pumpFor;
using vexley::test::pumpUntil;
using Reply = vexley::test::StandInService::Reply;

namespace
{
// Empty, because it only names the suite: TEST_F takes the fixture class as the suite name, and
// GoogleTest builds a fresh fixture object for each test.
class ServiceClient : public vexley::test::ServiceClientTest
{
};

Reply delayed (const juce::String& body, int delayMs)
{
    auto r = Reply::text (body);
    r.delayMs = delayMs;
    return r;
}
} // namespace

TEST_F (ServiceClient, WorksTheQueueOffOneRequestAtATimeAndQueuesEachRequestOnce)
{
    // The 600 ms delay keeps the worker busy while the three page requests are added below. With a
    // quick reply it could take page 1 before its duplicate arrived, and both would be queued.
    service.setReply ("/slow/", delayed ("{}", 600));
    service.setReply ("/presets/get_presets/", Reply::text (R"({"presets":[]})"));

    API_Adaptor api;
    EXPECT_EQ (api.getThreadName(), "API connection");

    // Builds a new URL object on each call, so the duplicate check has to compare address and
    // fields, not object identity.
    const auto page = [this] (const char* n) { return service.url ("presets/get_presets/").withParameter ("page", n); };

    api.addRequest (service.url ("slow/"));
    // Once the service has logged slow/, that request has left the queue, so the pending count
    // below covers the page requests alone.
    ASSERT_TRUE (service.waitForRequests (1, 5000)) << "the worker has taken the first request";

    api.addRequest (page ("1"));
    api.addRequest (page ("1"));
    api.addRequest (page ("2"));
    EXPECT_EQ (api.getPendingRequests().size(), 2) << "the same URL with the same fields is queued once";

    // Three logged requests are slow/, page 1 and page 2. The queue must be empty as well, or the
    // next page 1 could be dropped as a duplicate and the fourth request would never come.
    ASSERT_TRUE (pumpUntil ([&] { return service.getRequests().size() == 3 && api.getPendingRequests().isEmpty(); }));

    // Once the worker has taken a request, the same request queues again.
    api.addRequest (page ("1"));
    ASSERT_TRUE (pumpUntil ([&] { return service.getRequests().size() == 4; }));

    const auto log = service.getRequests();
    // log[0] is slow/, so the pages start at index 1. The order 1, 2, 1 shows that the queue is
    // worked off first in, first out.
    EXPECT_EQ (log[1].field ("page"), "1");
    EXPECT_EQ (log[2].field ("page"), "2");
    EXPECT_EQ (log[3].field ("page"), "1");
    for (const auto& r : log)
        EXPECT_EQ (r.method, "POST");
    EXPECT_EQ (service.getMostConcurrentConnections(), 1) << "one adaptor never runs two requests at once";

    // Three replies of the same address arrived; only the newest is kept beside the slow one's.
    ASSERT_TRUE (pumpUntil ([&] { return api.getResponses().size() == 2 && api.getResponses()[1].url.toString (true) == page ("1").toString (true); }));

    // Thread and timer are checked together, as either one left running would mean the adaptor is
    // still working with nothing to do.
    ASSERT_TRUE (pumpUntil ([&] { return ! api.isThreadRunning() && ! api.isTimerRunning(); }))
        << "idle once the queue is empty";
}

TEST_F (ServiceClient, QueuedRepliesAreParsedStoredAndAnnounced)
{
    service.setReply ("/registration/get_user_info/", Reply::text (R"({"email":"ann@example.com","id":7})"));

    API_Adaptor api;
    ChangeCounter counter;
    api.addChangeListener (&counter);

    const auto url = service.url ("registration/get_user_info/").withParameter ("user_email", "ann@example.com");
    // With false the call only queues the request and returns a default Response, recognisable by
    // its zero time stamp. The real reply has to be collected from getResponses() later.
    const auto immediate = api.makeAPICall (url, false);
    EXPECT_EQ (immediate.timeStamp, 0u);
    EXPECT_TRUE (immediate.text.isEmpty());

    // JUCE delivers change messages asynchronously, so the test waits for the announcement as well
    // as for the stored reply.
    ASSERT_TRUE (pumpUntil ([&] { return counter.count > 0 && api.getResponses().size() == 1; }));

    const auto reply = api.getResponses()[0];
    EXPECT_EQ (reply.url.toString (true), url.toString (true));
    EXPECT_EQ (reply.text, R"({"email":"ann@example.com","id":7})");
    // A JSON object becomes a tree of type "response" with its members as properties, so "id":7 is
    // read back as the property id.
    EXPECT_TRUE (reply.tree.hasType ("response"));
    EXPECT_EQ ((int) reply.tree["id"], 7);
    EXPECT_NE (reply.timeStamp, 0u);

    const auto sent = service.getRequests ("/registration/get_user_info/");
    ASSERT_EQ (sent.size(), 1);
    EXPECT_TRUE (sent[0].contentType.startsWith ("application/x-www-form-urlencoded"));
    // Comparing the whole list of names also proves that no extra field is sent along.
    EXPECT_EQ (sent[0].fieldNames(), juce::StringArray ("user_email"));
    EXPECT_EQ (sent[0].field ("user_email"), "ann@example.com");

    // The counter is declared after the adaptor and so is destroyed first. Left registered, it
    // would leave the adaptor holding a pointer to a dead listener.
    api.removeChangeListener (&counter);
}

TEST_F (ServiceClient, ANewerReplyOfAnAddressReplacesTheOlderAndOwnersRemoveWhatTheyUsed)
{
    API_Adaptor api;
    const auto first = service.url ("presets/get_preset/").withParameter ("preset_id", "1");
    const auto second = service.url ("presets/get_preset/").withParameter ("preset_id", "2");

    // Replies are stored directly here, without a request. The two URLs differ only in preset_id,
    // and fields are ignored when looking for an older reply to replace, so n ends up as 2.
    api.saveResponse (first, R"({"n":1})");
    api.saveResponse (second, R"({"n":2})");
    ASSERT_EQ (api.getResponses().size(), 1) << "same address, other fields: only the newer stays";
    EXPECT_EQ ((int) api.getResponses()[0].tree["n"], 2);

    // Text that does not parse is still stored unchanged, but with an empty tree. Code that reads
    // the tree must therefore cope with one that has neither properties nor children.
    api.saveResponse (service.url ("pack/search/"), "<html>not json</html>");
    ASSERT_EQ (api.getResponses().size(), 2);
    EXPECT_EQ (api.getResponses()[1].text, "<html>not json</html>");
    EXPECT_EQ (api.getResponses()[1].tree.getNumProperties() + api.getResponses()[1].tree.getNumChildren(), 0);

    api.saveResponse (service.url ("pack/get_pack_info/"), "file:///etc/passwd");
    EXPECT_EQ (api.getResponses().size(), 2) << "a text beginning with \"file\" is never stored";

    // A ValueTree is a handle to shared data, so a property set through the returned tree appears
    // in the stored reply too. A caller wanting a private version has to copy it.
    auto last = api.getLastTree();
    ASSERT_TRUE (last.isValid());
    last.setProperty ("seen", true, nullptr);
    EXPECT_TRUE (api.getResponses()[1].tree.hasProperty ("seen")) << "the newest reply's tree, shared";

    // Only the URL is filled in, which shows that removal matches on it and needs no text, tree or
    // time stamp.
    API_Adaptor::Response used;
    used.url = juce::URL (second.toString (true).toUpperCase());
    api.removeResponse (used);
    ASSERT_EQ (api.getResponses().size(), 1) << "removal ignores letter case";
    EXPECT_EQ (api.getResponses()[0].url.toString (false), service.url ("pack/search/").toString (false));

    // Removing the last reply leaves nothing to return, and getLastTree() then gives an invalid
    // tree, which callers have to check for.
    api.removeResponse (api.getResponses()[0]);
    EXPECT_FALSE (api.getLastTree().isValid());
}

TEST_F (ServiceClient, RepliesExpireAfterFiveSeconds)
{
    API_Adaptor api;
    api.saveResponse (service.url ("pack/search/"), "{}");
    // The time is passed in relative to the reply's own stamp, so both sides of the limit can be
    // tested exactly and without sleeping. A reply goes only when its age exceeds 5000 ms.
    const auto stamp = api.getResponses()[0].timeStamp;

    api.removeOldResponsesAt (stamp + 5000);
    EXPECT_EQ (api.getResponses().size(), 1) << "5000 ms old stays";

    api.removeOldResponsesAt (stamp + 5001);
    EXPECT_TRUE (api.getResponses().isEmpty()) << "5001 ms old goes";
}

TEST_F (ServiceClient, ABlockingCallReturnsItsOwnReply)
{
    service.setReply ("/presets/purchase/", Reply::text (R"({"balance":12})"));
    service.setReply ("/presets/delete/", Reply::text ("file not found", 200, "text/plain"));

    API_Adaptor api;
    ChangeCounter counter;
    api.addChangeListener (&counter);

    const auto purchase = service.url ("presets/purchase/").withParameter ("user_id", "3").withParameter ("preset_id", "44");
    const auto bought = api.makeAPICall (purchase, true);
    EXPECT_EQ (bought.url.toString (true), purchase.toString (true));
    EXPECT_EQ ((int) bought.tree["balance"], 12);
    ASSERT_EQ (api.getResponses().size(), 1);
    // Comparing two ValueTrees with == tests whether they share the same data, not whether their
    // contents match, so equal copies would fail here.
    EXPECT_EQ (api.getResponses()[0].tree, bought.tree) << "stored, sharing its tree";
    EXPECT_TRUE (pumpUntil ([&] { return counter.count > 0; })) << "and announced";

    const auto sent = service.getRequests ("/presets/purchase/");
    ASSERT_EQ (sent.size(), 1);
    EXPECT_EQ (sent[0].method, "POST");
    EXPECT_EQ (sent[0].fieldNames(), juce::StringArray ({ "user_id", "preset_id" }));

    // Not stored (its text begins with "file"), so the newest stored reply is another request's.
    const auto deleted = api.makeAPICall (service.url ("presets/delete/").withParameter ("id", "4"), true);
    // Returning the newest stored reply instead would give the purchase with its balance of 12.
    // The URL, the text and the absent balance each rule that out.
    EXPECT_EQ (deleted.url.toString (false), service.url ("presets/delete/").toString (false));
    EXPECT_EQ (deleted.text, "file not found");
    EXPECT_FALSE (deleted.tree.hasProperty ("balance"));
    EXPECT_EQ (api.getResponses().size(), 1);

    api.removeChangeListener (&counter);
}

TEST_F (ServiceClient, BlockingCallsSendFormsMultipartAndGetAsAsked)
{
    service.setReply ("/presets/pack/update/", Reply::text ("{}"));
    service.setReply ("/clips/purchase", Reply::text (R"({"clip_id":9})"));

    vexley::test::TempFolder folder;
    const auto picture = folder / "cover.jpg";
    ASSERT_TRUE (picture.replaceWithText ("not really a jpeg"));

    API_Adaptor api;
    // Attaching a file turns the form into multipart. The note holds &, = and a space, which have
    // a meaning in URL-encoded forms, so it shows that values arrive unaltered.
    api.blockingCall (service.url ("presets/pack/update/").withParameter ("id", "3").withParameter ("note", "a&b=c d").withFileToUpload ("pack_image", picture, "image"),
                      5000);

    const auto upload = service.getRequests ("/presets/pack/update/");
    ASSERT_EQ (upload.size(), 1);
    EXPECT_TRUE (upload[0].contentType.startsWith ("multipart/form-data"));
    EXPECT_EQ (upload[0].fieldNames(), juce::StringArray ({ "id", "note" }));
    EXPECT_EQ (upload[0].field ("note"), "a&b=c d");
    ASSERT_EQ (upload[0].files.size(), 1);
    EXPECT_EQ (upload[0].files[0].name, "pack_image");
    EXPECT_EQ (upload[0].files[0].fileName, "cover.jpg");
    EXPECT_EQ (upload[0].files[0].contentType, "image");
    EXPECT_EQ (upload[0].files[0].content.toString(), "not really a jpeg");

    // With get, the fields travel in the query string, in the order they were added. The final
    // false keeps the reply out of the stored list, so it reaches the caller only as the return
    // value.
    const auto reply = api.blockingCall (service.url ("clips/purchase").withParameter ("user_id", "3").withParameter ("clip_id", "9"),
                                         5000, API_Adaptor::HttpMethod::get, false);
    EXPECT_EQ ((int) reply.tree["clip_id"], 9);
    EXPECT_EQ (api.getResponses().size(), 1) << "asked not to store: only the upload's reply is kept";

    const auto purchase = service.getRequests ("/clips/purchase");
    ASSERT_EQ (purchase.size(), 1);
    EXPECT_EQ (purchase[0].method, "GET");
    EXPECT_EQ (purchase[0].query, "user_id=3&clip_id=9");
}

TEST_F (ServiceClient, ADisabledServiceSendsNothing)
{
    API_Adaptor api;
    // An empty base address switches the service off. The adaptor already exists at this point, so
    // the setting also has to apply to adaptors created earlier.
    vexley::setServiceBaseAddress ({});

    const auto url = service.url ("presets/get_presets/");
    const auto reply = api.makeAPICall (url, true);
    EXPECT_EQ (reply.timeStamp, 0u);
    EXPECT_TRUE (reply.url.isEmpty());

    api.makeAPICall (url, false);
    EXPECT_TRUE (api.getPendingRequests().isEmpty());
    // The two forms differ when there is no data: the queued one returns an invalid tree, the
    // blocking one a tree without properties.
    EXPECT_FALSE (api.get_OV_UserInfo ("ann@example.com", false).isValid());
    EXPECT_EQ (api.get_OV_UserInfo ("ann@example.com", true).getNumProperties(), 0);

    // A request sent by mistake would need a moment to arrive, so checking the log at once could
    // pass wrongly.
    pumpFor (200);
    EXPECT_TRUE (service.getRequests().isEmpty());
}

TEST_F (ServiceClient, AnUnreachableServiceGivesAnEmptyReply)
{
    const auto base = unreachableBase();
    vexley::setServiceBaseAddress (base);

    API_Adaptor api;
    ChangeCounter counter;
    api.addChangeListener (&counter);

    const auto url = juce::URL (base + "/presets/purchase/").withParameter ("user_id", "1");
    const auto reply = api.makeAPICall (url, true);
    EXPECT_TRUE (reply.text.isEmpty());
    EXPECT_EQ (reply.tree.getNumProperties() + reply.tree.getNumChildren(), 0);
    // Unlike a call to a disabled service, a failed call is stored under its URL with empty text
    // and announced, so an owner waiting for that address learns that it has ended.
    ASSERT_EQ (api.getResponses().size(), 1);
    EXPECT_EQ (api.getResponses()[0].url.toString (true), url.toString (true));
    EXPECT_TRUE (pumpUntil ([&] { return counter.count > 0; }));

    const auto record = api.get_OV_UserInfo ("ann@example.com", true);
    EXPECT_TRUE (record.hasType ("userData"));
    EXPECT_EQ (record.getNumProperties(), 0);

    api.removeChangeListener (&counter);
}

TEST_F (ServiceClient, ABlockingCallToAStalledServiceEndsAfterItsTimeOut)
{
    service.setReply ("/presets/get_preset/", Reply::stall());

    API_Adaptor api;
    ChangeCounter counter;
    api.addChangeListener (&counter);

    const auto start = nowMs();
    const auto reply = api.makeAPICall (service.url ("presets/get_preset/").withParameter ("preset_name", "A"), true);
    const auto elapsed = nowMs() - start;

    // The extra 2000 ms allows for scheduling and connection overhead on a busy machine.
    EXPECT_LE (elapsed, API_Adaptor::synchronousCallTimeoutMs + 2000);
    EXPECT_TRUE (reply.text.isEmpty());
    EXPECT_EQ (reply.tree.getNumProperties() + reply.tree.getNumChildren(), 0);
    EXPECT_EQ (api.getResponses().size(), 1);
    EXPECT_TRUE (pumpUntil ([&] { return counter.count > 0; })) << "the owner hears of the failed call too";

    // Each blocking call keeps its own time-out.
    const auto shortStart = nowMs();
    const auto shortReply = api.blockingCall (service.url ("presets/get_preset/"), 2000, API_Adaptor::HttpMethod::post, false);
    const auto shortElapsed = nowMs() - shortStart;
    EXPECT_LE (shortElapsed, 2000 + 2000);
    // The lower bound catches a call that fails at once, which would meet the upper limit of 4000
    // ms without ever testing the time-out.
    EXPECT_GE (shortElapsed, 1000) << "it did wait for the service";
    EXPECT_TRUE (shortReply.text.isEmpty());

    api.removeChangeListener (&counter);
}

TEST_F (ServiceClient, StoppingTheWorkerCancelsTheCallInFlight)
{
    service.setReply ("/pack/search/", Reply::stall());

    API_Adaptor api;
    ChangeCounter counter;
    api.addChangeListener (&counter);

    api.addRequest (service.url ("pack/search/"));
    // The request must have reached the service before the worker is stopped; otherwise the test
    // might only cancel a queued request, not a call in flight.
    ASSERT_TRUE (service.waitForRequests (1, 5000));

    const auto stopping = nowMs();
    EXPECT_TRUE (api.stopWorker (deadlockTimeoutMs));
    EXPECT_LT (nowMs() - stopping, API_Adaptor::apiCallTimeoutMs) << "cut short, not waited out";
    // Late messages get 300 ms to arrive, since a reply or announcement that slipped through would
    // otherwise be missed by the checks below.
    pumpFor (300);
    EXPECT_TRUE (api.getResponses().isEmpty()) << "the reply of a stopped call is dropped";
    EXPECT_EQ (counter.count, 0) << "and not announced";

    api.removeChangeListener (&counter);

    // Destroying an adaptor cancels its call in flight instead of waiting it out.
    const auto start = nowMs();
    {
        // The inner scope runs the destructor before the elapsed time is read. The wait is for two
        // requests because the log still holds the one from the first adaptor.
        API_Adaptor other;
        other.addRequest (service.url ("pack/search/").withParameter ("page", "2"));
        ASSERT_TRUE (service.waitForRequests (2, 5000));
    }
    EXPECT_LT (nowMs() - start, API_Adaptor::apiCallTimeoutMs);
}

TEST_F (ServiceClient, TheUserRecordByEmail)
{
    service.setReply ("/registration/get_user_info/", Reply::text (R"({"email":"ann@example.com","user_name":"Ann"})"));

    API_Adaptor api;
    const auto record = api.get_OV_UserInfo ("ann@example.com", true);
    EXPECT_TRUE (record.hasType ("userData"));
    EXPECT_EQ (record["user_name"].toString(), "Ann");
    EXPECT_TRUE (api.getResponses().isEmpty()) << "the blocking form stores nothing";

    // The queued form returns an invalid tree straight away, and its reply turns up in
    // getResponses() instead, unlike that of the blocking form.
    EXPECT_FALSE (api.get_OV_UserInfo ("bob@example.com", false).isValid());
    ASSERT_TRUE (pumpUntil ([&] { return api.getResponses().size() == 1; }));

    const auto sent = service.getRequests ("/registration/get_user_info/");
    ASSERT_EQ (sent.size(), 2);
    EXPECT_EQ (sent[0].field ("user_email"), "ann@example.com");
    EXPECT_EQ (sent[1].field ("user_email"), "bob@example.com");
}

TEST_F (ServiceClient, AOneShotAdaptorDeletesItselfAfterItsRun)
{
    service.setReply ("/usage/start_session/", Reply::text ("{}"));

    auto* once = new vexley::API_Adaptor_Deleting();
    // The weak reference is taken before the request is queued, because the object may delete
    // itself any time after that. The raw pointer must be neither used nor deleted from then on.
    const juce::WeakReference<API_Adaptor> weak (once);
    once->addRequest (service.url ("usage/start_session/").withParameter ("user_email", ""));

    EXPECT_TRUE (pumpUntil ([&] { return weak == nullptr; }));
    EXPECT_EQ (service.getRequests ("/usage/start_session/").size(), 1);
}
