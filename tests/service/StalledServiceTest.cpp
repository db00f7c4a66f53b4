// A service whose replies never end (a body trickling in just above the network library's low-speed floor)
// holds nobody: every kind of request ends as a failed one within its deadline, closing an adaptor or
// stopping its worker cuts short a reply being read, and a queued call behind a stalled one gets its turn.
//
// The tests shorten every request's deadline through the transport's seam; the trickle itself lasts longer
// than any hang time-out, which only a request that nothing ends reaches.

#include "EndpointTestFixture.h"

#include "service/DownloadNaming.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

using vexley::API_Adaptor;
using vexley::test::deadlockTimeoutMs;
using vexley::test::pumpUntil;
using vexley::test::StandInService;
using Reply = StandInService::Reply;
namespace transport = vexley::transport;
namespace endpoints = vexley::endpoints;

namespace
{
/** Watches one piece of work for a hang: once the hang time-out passes, it stops the stand-in service (which
    ends every trickle, so the work returns after all) and remembers that it had to. */
class HangWatch
{
public:
    explicit HangWatch (StandInService& service)
        : watcher ([this, &service] {
              std::unique_lock<std::mutex> lock (mutex);
              if (! changed.wait_for (lock, std::chrono::milliseconds (deadlockTimeoutMs), [this] { return done; }))
              {
                  fired = true;
                  lock.unlock();
                  service.stop();
              }
          })
    {
    }

    ~HangWatch() { returned(); }

    /** Ends the watch: true when the work returned before the hang time-out. */
    bool returned()
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            done = true;
        }
        changed.notify_all();
        if (watcher.joinable())
            watcher.join();
        return ! fired;
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false, fired = false;
    std::thread watcher;
};

class StalledService : public vexley::test::EndpointTest
{
protected:
    void SetUp() override
    {
        EndpointTest::SetUp();
        previousLimit = transport::setDeadlineLimit (deadlineLimitMs);
        previousReadObserver = transport::setReadObserver ([this] (const juce::URL& url) {
            const std::lock_guard<std::mutex> lock (readsLock);
            readPaths.push_back ("/" + url.getSubPath());
        });
    }

    void TearDown() override
    {
        transport::setReadObserver (previousReadObserver);
        transport::setDeadlineLimit (previousLimit);
        crashLog().deleteRecursively();
        EndpointTest::TearDown();
    }

    /** Waits until the service has seen count readers leave their trickles. */
    bool readersLeft (int count)
    {
        return pumpUntil ([&] { return service.getBodiesCutShort() >= count; });
    }

    /** Waits until a read of a reply's body from each of these paths has begun: a stop or a close after this
        lands inside a read, never in the connection. */
    bool readingFrom (std::initializer_list<juce::String> paths)
    {
        return pumpUntil ([&] {
            const std::lock_guard<std::mutex> lock (readsLock);
            return std::all_of (paths.begin(), paths.end(), [&] (const juce::String& path) {
                return std::find (readPaths.begin(), readPaths.end(), path) != readPaths.end();
            });
        });
    }

    static bool hasReplyFor (const API_Adaptor& api, const juce::URL& url)
    {
        for (const auto& r : api.getResponses())
            if (r.url.toString (false) == url.toString (false))
                return true;
        return false;
    }

    // Short, so that the tests finish soon; nothing here depends on its length.
    static constexpr int deadlineLimitMs = 1500;
    int previousLimit = 0;
    transport::ReadObserver previousReadObserver;
    std::mutex readsLock;
    std::vector<juce::String> readPaths;
};

using StalledServiceConcurrency = StalledService;
} // namespace

TEST_F (StalledService, EveryKindOfRequestEndsAsAFailedOneWhileItsReplyNeverEnds)
{
    const auto tricklingPath = [this] (const juce::String& path) {
        service.setReply (path, Reply::trickle());
        return service.url (path);
    };

    int left = 0;

    {
        SCOPED_TRACE ("a blocking call on the calling thread (sign-in, purchases, records, e-mails)");
        HangWatch watch (service);
        const auto reply = API_Adaptor::fetch (tricklingPath (endpoints::signInPath).withParameter ("email", "ann@example.com"),
                                               endpoints::signInTimeoutMs);
        ASSERT_TRUE (watch.returned());
        EXPECT_TRUE (reply.connected);
        EXPECT_FALSE (reply.complete);
        EXPECT_FALSE (reply.isSuccess());
        EXPECT_TRUE (readersLeft (++left));
    }

    {
        SCOPED_TRACE ("a blocking call whose reply is stored and announced");
        API_Adaptor api;
        HangWatch watch (service);
        api.makeAPICall (tricklingPath (endpoints::presetRecordPath).withParameter ("preset_name", "A"), true);
        ASSERT_TRUE (watch.returned());
        EXPECT_TRUE (readersLeft (++left));
    }

    {
        SCOPED_TRACE ("a queued call on the worker");
        API_Adaptor api;
        HangWatch watch (service);
        const auto url = tricklingPath (endpoints::packListPath).withParameter ("product", "Vexley");
        api.addRequest (url);
        ASSERT_TRUE (pumpUntil ([&] { return hasReplyFor (api, url); }));
        ASSERT_TRUE (watch.returned());
        EXPECT_TRUE (readersLeft (++left));
    }

    {
        SCOPED_TRACE ("a download on its own thread");
        API_Adaptor api;
        HangWatch watch (service);
        const auto target = downloadDirectory.getChildFile ("stalled/loop.wav");
        api.addDownload (tricklingPath ("/files/loop.wav"), target);
        ASSERT_TRUE (pumpUntil ([&] { return hasReplyNaming (api, target); }));
        ASSERT_TRUE (watch.returned());
        EXPECT_FALSE (target.exists()) << "a download that never ended leaves no file";
        EXPECT_FALSE (target.getSiblingFile ("loop.wav.download").exists());
        EXPECT_TRUE (readersLeft (++left));
    }

    {
        SCOPED_TRACE ("the crash log's upload on the message thread, while the host loads the plug-in");
        tricklingPath (endpoints::crashReportPath);
        ASSERT_TRUE (crashLog().getParentDirectory().createDirectory());
        ASSERT_TRUE (crashLog().replaceWithText ("0 vexley 0x1234 crash"));

        HangWatch watch (service);
        API_Adaptor api;
        EXPECT_TRUE (readersLeft (++left)); // the message thread ran the upload and came back
        ASSERT_TRUE (watch.returned());
        EXPECT_EQ (service.getRequests (endpoints::crashReportPath).size(), 1);
        EXPECT_TRUE (crashLog().existsAsFile()) << "the service never took the log: the next run sends it again";
    }
}

TEST_F (StalledService, AQueuedCallBehindAStalledOneGetsItsTurn)
{
    service.setReply (endpoints::clipPackSearchPath, Reply::trickle());
    service.setReply (endpoints::presetPackPath, Reply::text (R"({"id":7,"name":"Warm"})"));

    API_Adaptor api;
    HangWatch watch (service);
    api.addRequest (service.url (endpoints::clipPackSearchPath));
    api.addRequest (service.url (endpoints::presetPackPath).withParameter ("pack_id", "7"));

    ASSERT_TRUE (pumpUntil ([&] { return hasReplyFor (api, service.url (endpoints::presetPackPath)); }));
    ASSERT_TRUE (watch.returned());

    for (const auto& r : api.getResponses())
    {
        if (r.url.toString (false) == service.url (endpoints::presetPackPath).toString (false))
        {
            EXPECT_EQ (r.tree["name"].toString(), "Warm");
        }
    }
}

// Stopping, and closing, cut short a read in progress at once: the requests here would otherwise read on
// until their own deadlines (longer than the hang time-out of this build).
TEST_F (StalledServiceConcurrency, StoppingOrClosingCutsShortAReplyBeingRead)
{
    transport::setDeadlineLimit (0);

    service.setReply (endpoints::presetPackPath, Reply::trickle());
    service.setReply (endpoints::clipPackPath, Reply::trickle());
    service.setReply ("/files/pack.zip", Reply::trickle());

    {
        SCOPED_TRACE ("stopping the worker");
        API_Adaptor api;
        const auto url = service.url (endpoints::presetPackPath).withParameter ("pack_id", "7");
        api.addRequest (url);
        ASSERT_TRUE (readingFrom ({ endpoints::presetPackPath }));

        HangWatch watch (service);
        EXPECT_TRUE (api.stopWorker (deadlockTimeoutMs));
        ASSERT_TRUE (watch.returned());
        EXPECT_EQ (api.getPendingRequests().size(), 1) << "the call whose reply was cut short goes back to the queue";
        EXPECT_TRUE (readersLeft (1));
    }

    {
        SCOPED_TRACE ("closing an adaptor with a queued call and a download in flight");
        auto api = std::make_unique<API_Adaptor>();
        // The download first: the worker only starts it, then takes the call.
        api->addDownload (service.url ("/files/pack.zip"), downloadDirectory.getChildFile ("packs/pack.zip"));
        api->addRequest (service.url (endpoints::clipPackPath).withParameter ("id", "3"));
        ASSERT_TRUE (readingFrom ({ endpoints::clipPackPath, "/files/pack.zip" }));
        const auto before = service.getBodiesCutShort();

        HangWatch watch (service);
        api.reset();
        ASSERT_TRUE (watch.returned());
        EXPECT_TRUE (readersLeft (before + 2));
        EXPECT_FALSE (downloadDirectory.getChildFile ("packs/pack.zip").exists());
    }
}
