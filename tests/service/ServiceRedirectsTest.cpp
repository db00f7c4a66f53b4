// Redirects keep a call with the service it was sent to: within the service's origin (scheme, host and port)
// a call follows them, anywhere else the call ends as a failed one and nothing of it (no form, no field, not
// even a connection) reaches the other server. A download carries no form and may follow a content host's
// redirect, always as a plain GET.

#include "EndpointTestFixture.h"

using vexley::API_Adaptor;
using vexley::test::pumpUntil;
using vexley::test::StandInService;
using Reply = StandInService::Reply;
namespace endpoints = vexley::endpoints;

namespace
{
class ServiceRedirects : public vexley::test::EndpointTest
{
protected:
    void SetUp() override
    {
        EndpointTest::SetUp();
        ASSERT_TRUE (elsewhere.isRunning());
        service.setReply ("/target/", Reply::text (R"({"ok":1})"));
        elsewhere.setReply ("/collect/", Reply::text (R"({"ok":2})"));
    }

    /** The same path on the service's own port under another name of this machine. */
    juce::String otherHostSamePort (const juce::String& path) const
    {
        return "http://localhost:" + juce::String (service.getPort()) + path;
    }

    /** A second server, on another port of this machine, that must never hear from a call. */
    StandInService elsewhere;
};
} // namespace

TEST_F (ServiceRedirects, CallsFollowRedirectsOnlyWithinTheServicesOrigin)
{
    const auto otherPort = elsewhere.getBaseAddress() + "/collect/";

    const struct
    {
        const char* name;
        juce::String location;
        int status;
        bool followed;
        const char* methodThere; // at the service's "/target/" when followed
    } cases[] = {
        { "same origin, a path", "/target/", 302, true, "GET" },
        { "same origin, in full", service.getBaseAddress() + "/target/", 302, true, "GET" },
        { "same origin, 307", "/target/", 307, true, "POST" },
        { "same origin, 308", service.getBaseAddress() + "/target/", 308, true, "POST" },
        { "other port, 302", otherPort, 302, false, nullptr },
        { "other port, 307", otherPort, 307, false, nullptr },
        { "other port, 308", otherPort, 308, false, nullptr },
        { "other port, scheme-relative", "//127.0.0.1:" + juce::String (elsewhere.getPort()) + "/collect/", 307, false, nullptr },
        { "other host, same port, 307", otherHostSamePort ("/target/"), 307, false, nullptr },
        { "other host, same port, 302", otherHostSamePort ("/target/"), 302, false, nullptr },
        { "other scheme, same host and port", "https://127.0.0.1:" + juce::String (service.getPort()) + "/target/", 307, false, nullptr },
        { "other scheme, other port", "https://127.0.0.1:" + juce::String (elsewhere.getPort()) + "/collect/", 308, false, nullptr },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        service.setReply (endpoints::usageSessionPath, Reply::redirect (c.location, c.status));
        const auto url = service.url (endpoints::usageSessionPath).withParameter ("user_email", "ann@example.com").withParameter ("OS", "Linux");

        const auto targetBefore = service.getRequests ("/target/").size();
        const auto connectionsBefore = connections().size();
        const auto reply = API_Adaptor::fetch (url, endpoints::queuedTimeoutMs);

        if (c.followed)
        {
            EXPECT_TRUE (reply.isSuccess());
            EXPECT_EQ (reply.text, R"({"ok":1})");
            const auto there = service.getRequests ("/target/");
            ASSERT_EQ (there.size(), targetBefore + 1);
            EXPECT_EQ (there.getLast().method, c.methodThere);
            EXPECT_EQ (there.getLast().field ("user_email"), juce::String (c.methodThere) == "POST" ? "ann@example.com" : "");
        }
        else
        {
            EXPECT_FALSE (reply.connected) << "a redirect elsewhere ends the call as a failed one";
            EXPECT_TRUE (reply.text.isEmpty());
            EXPECT_EQ (connections().size(), connectionsBefore + 1) << "only the service was connected";
            EXPECT_EQ (service.getRequests ("/target/").size(), targetBefore);
        }
    }

    // The same for the calls that carry the user's secrets and for the worker's queued calls.
    service.setReply (endpoints::signUpPath, Reply::redirect (otherPort, 307));
    EXPECT_EQ (API_Adaptor::customerRegistration ("ann@example.com", "Ann", "secret").getNumProperties(), 0);

    service.setReply (endpoints::signInPath, Reply::redirect (otherPort, 308));
    EXPECT_FALSE (API_Adaptor::fetch (service.url (endpoints::signInPath).withParameter ("email", "ann@example.com").withParameter ("password", "secret"),
                                      endpoints::signInTimeoutMs)
                      .connected);

    API_Adaptor api;
    const auto queued = service.url (endpoints::usageSessionPath).withParameter ("user_email", "ann@example.com");
    service.setReply (endpoints::usageSessionPath, Reply::redirect (otherPort, 307));
    api.addRequest (queued);
    ASSERT_TRUE (pumpUntil ([&] {
        for (const auto& r : api.getResponses())
            if (r.url.toString (false) == queued.toString (false))
                return true;
        return false;
    }));

    EXPECT_TRUE (elsewhere.getRequests().isEmpty()) << "nothing of a call ever reached the other server";
}

TEST_F (ServiceRedirects, ADownloadFollowsAContentHostsRedirectAsAPlainGet)
{
    elsewhere.setReply ("/files/loop.wav", Reply::data (juce::MemoryBlock ("RIFF", 4)));

    for (const int status : { 302, 307 })
    {
        SCOPED_TRACE (status);
        service.setReply ("/files/loop.wav", Reply::redirect (elsewhere.getBaseAddress() + "/files/loop.wav", status));

        API_Adaptor api;
        const auto target = downloadDirectory.getChildFile ("redirected/loop-" + juce::String (status) + ".wav");
        api.addDownload (service.url ("/files/loop.wav").withParameter ("pack", "7"), target);
        ASSERT_TRUE (pumpUntil ([&] { return hasReplyNaming (api, target); }));
        EXPECT_EQ (target.loadFileAsString(), "RIFF");
    }

    const auto there = elsewhere.getRequests ("/files/loop.wav");
    ASSERT_EQ (there.size(), 2);
    for (const auto& request : there)
    {
        EXPECT_EQ (request.method, "GET");
        EXPECT_TRUE (request.fields.isEmpty()) << "nothing of the service's request goes along";
        EXPECT_TRUE (request.headers["content-length"].isEmpty() || request.headers["content-length"] == "0");
    }
}
