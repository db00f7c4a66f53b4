/*
 * Records what the client sends over the network so that a test can check it afterwards. SetUp
 * puts an observer into the transport that checks each connection's host and stores the connection
 * in a list; the accessors hand out copies of that list under the mutex the observer also takes.
 * TearDown puts the earlier observer back before the base fixture is torn down. The static helpers
 * turn a request's fields into pairs and then into one line of text, so that an expectation can
 * compare them whole.
 */
#pragma once

// The fixture of the endpoint tests: the service client's fixture plus a watch on every connection the
// transport makes (address, method, time-out), which also fails the test for any host but 127.0.0.1.

#include "ServiceTestFixture.h"

#include "foundation/MessageSink.h"
#include "foundation/globals.h"
#include "service/Endpoints.h"
#include "service/ServiceTransport.h"
#include "support/SignedIn.h"

#include <mutex>
#include <vector>

namespace vexley::test
{
/** One way the shared user tree can look. */
struct User
{
    const char* name;
    // A false flag leaves the property out altogether, which a reader can tell from one that is
    // there but empty; the value beside the flag is then ignored.
    bool hasEmail;
    juce::String email;
    bool hasId;
    int id;

    void apply() const
    {
        // Starting from a new tree drops whatever an earlier user left, so a property whose flag
        // is false is truly missing.
        userData = juce::ValueTree ("userData");
        if (hasEmail)
            accountRecordOf (userData).setProperty ("email", email, nullptr);
        if (hasId)
            accountRecordOf (userData).setProperty ("id", id, nullptr);
    }
};

inline const User signedInUser { "signed in", true, "ann@example.com", true, 42 };
inline const User signedOutUser { "signed out", false, {}, false, -1 };
inline const User emptyEmailUser { "empty e-mail", true, {}, true, 0 };

class EndpointTest : public ServiceClientTest
{
public:
    using Fields = std::vector<std::pair<juce::String, juce::String>>;

protected:
    void SetUp() override
    {
        ServiceClientTest::SetUp();
        messages::clearRecent();
        previousObserver = transport::setObserver ([this] (const transport::Connection& c) {
            EXPECT_EQ (c.url.getDomain(), "127.0.0.1") << "a connection off loopback: " << c.url.toString (false);
            // The list is locked because a transfer may report from another thread while the test
            // reads it.
            const std::lock_guard<std::mutex> lock (mutex);
            seen.push_back (c);
        });
    }

    void TearDown() override
    {
        // First, because the lambda holds this fixture: a connection reported after the fixture is
        // gone would write to a dead list.
        transport::setObserver (previousObserver);
        presetDir.getChildFile ("Vexley").deleteRecursively();
        downloadDirectory.deleteRecursively();
        ServiceClientTest::TearDown();
    }

    std::vector<transport::Connection> connections() const
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return seen;
    }

    /** The connections made to a path (exact, without the query), oldest first. */
    std::vector<transport::Connection> connectionsTo (const juce::String& path) const
    {
        // Whole addresses are compared, host and port included, with the query dropped on both
        // sides: a call with parameters still matches its bare path.
        std::vector<transport::Connection> result;
        for (const auto& c : connections())
            if (c.url.toString (false) == service.url (path).toString (false))
                result.push_back (c);
        return result;
    }

    /** Whatever reply every path gets unless a test scripts another. */
    void replyToEveryPath (const juce::String& body)
    {
        for (const auto* path : { endpoints::signInPath, endpoints::signUpPath, endpoints::userInfoPath, endpoints::setUserInfoPath,
                                  endpoints::profileImagePath, endpoints::errorEmailPath, endpoints::currentVersionsPath,
                                  endpoints::newsPath, endpoints::usageSessionPath, endpoints::crashReportPath,
                                  endpoints::presetPurchasePath, endpoints::clipPurchasePath, endpoints::packPurchasePath,
                                  endpoints::assetPurchasedPath, endpoints::clipSearchPath, endpoints::clipPackSearchPath,
                                  endpoints::presetSearchPath, endpoints::presetPackSearchPath, endpoints::presetPackPath,
                                  endpoints::clipPackPath, endpoints::clipInfoPath, endpoints::presetRecordPath,
                                  endpoints::presetUploadPath, endpoints::packListPath, endpoints::addToPackPath,
                                  endpoints::presetDeletePath, endpoints::presetPackImagePath, endpoints::clipPackImagePath,
                                  endpoints::presetDownloadPath, endpoints::packImageDownloadPath })
            service.setReply (path, StandInService::Reply::text (body));
    }

    static Fields fieldsOf (const StandInService::Request& request)
    {
        // Order and repeated names are kept, which a map would lose.
        Fields result;
        for (const auto& f : request.fields)
            result.emplace_back (f.name, f.value);
        return result;
    }

    static juce::String describe (const Fields& fields)
    {
        juce::StringArray parts;
        // Two fields a=1 and b=2 give a=1&b=2; nothing is escaped, so the text is for comparing,
        // not for sending.
        for (const auto& [name, value] : fields)
            parts.add (name + "=" + value);
        return parts.joinIntoString ("&");
    }

private:
    mutable std::mutex mutex;
    std::vector<transport::Connection> seen;
    transport::Observer previousObserver;
};
} // namespace vexley::test
