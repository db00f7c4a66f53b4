#pragma once

// The web service client. Each owner (a processor, the library, a panel) holds its own adaptor, queues
// requests on it and listens to its change messages. One worker thread, "API connection", works the
// queue off one request per run; a 100 ms timer restarts it while work remains. Replies are parsed into
// value trees, kept for five seconds (a newer reply of the same address replaces the older) and
// announced by coalesced change messages on the message thread; owners pick their replies out by URL.
// Besides queued calls there are blocking calls with time-outs and file downloads to fixed local places.
// The requests themselves (paths, fields, methods, time-outs) are built in service/Endpoints; the
// account, purchase, search and content operations below send them.
//
// Failures stay failures: a download counts only with a 2xx status (a failed one leaves no file behind),
// a blocking call returns its own reply, only https links are opened (http only on loopback), and the
// crash log is deleted only once the service has taken it.

#include "service/JsonToJuce.h"
#include "foundation/ExitWatch.h"
#include "foundation/Version.h"

#include <juce_events/juce_events.h>
#include <juce_data_structures/juce_data_structures.h>

#include <atomic>
#include <memory>
#include <vector>

namespace juce
{
class AudioPluginInstance;
}

namespace vexley
{
/** The signed-in user's tree as the service client reads it ("email", "id"). Every plug-in instance makes
    it share the shared object's user tree. Message thread. */
extern juce::ValueTree userData;

/** The online search record that an adaptor keeps for the browser and the endpoint operations. A plain
    copyable value; message thread. */
struct SearchParameters
{
    juce::String search;
    juce::String productName;
    juce::String artist;
    juce::int32 artistId = -1;
    juce::String genre;
    juce::int32 packId = -1;
    float bpmLow = 0.0f;
    float bpmHigh = 0.0f;
    juce::String type;
    bool ownedOnly = false;
    juce::int32 page = 1;
    juce::int32 pageCount = 1;
    juce::int32 kind = 0; // 0 clips, 1 clip packs, 2 presets, 3 preset packs
};

class ServiceDownloadTask;
class ServiceStreamCanceller;
struct ServiceRequest;

/** One service client.
    Threads: addRequest, addDownload, download, isDownloading, saveResponse, removeOldResponses,
    removeResponse, getResponses, getPendingRequests, getLastTree, makeAPICall, blockingCall, fetch, send
    and the endpoint operations that take no search record on any thread (they take the queue's, the
    downloads' or the replies' lock; the blocking ones block their caller; the ones that read the user
    tree follow its rule, see MySharedData). run on the worker; finished and progress on download
    threads; the timer, threadComplete, stopWorker, the search operations and the purchases (they show
    messages and change the user tree) and the destructor on the message thread. */
class API_Adaptor : public juce::ChangeBroadcaster,
                    public juce::ChangeListener,
                    public juce::Thread,
                    public juce::Timer,
                    public juce::URL::DownloadTaskListener
{
public:
    enum RequestType
    {
        apiCall = 1,
        fileDownload = 3,
        longApiCall = 4
    };

    /** One queued request. */
    struct API_Request
    {
        juce::URL url;
        RequestType type = apiCall;
        juce::File file; // the download target; empty for calls
    };

    /** One stored reply. Copies share the tree. For a finished download, text is the target's full path,
        url the target as a file URL, and the tree's downloadSucceededKey whether the file there is the
        download's (a failed download leaves none of its own; a file that appeared there meanwhile stays). */
    static constexpr const char* downloadSucceededKey = "downloaded";
    /** The HTTP status of a finished download's reply, 0 when the service could not be reached. */
    static constexpr const char* downloadStatusKey = "httpStatus";

    struct Response
    {
        juce::String text;
        juce::ValueTree tree { "response" };
        juce::uint32 timeStamp = 0;
        juce::URL url;
    };

    /** Whether a stored reply is a finished download whose file is the download's own. Any thread. */
    static bool isSucceededDownload (const Response& reply);

    enum class HttpMethod
    {
        post, // the URL's fields form-encoded in the body (multipart with a file to upload)
        get   // the URL's fields in the query string
    };

    /** What a blocking call does with its reply besides returning it. */
    enum class ReplyHandling
    {
        keep,            // nothing: only the caller sees it
        store,           // stored in the reply list, no change message
        storeAndAnnounce // stored and announced by a change message
    };

    /** What one blocking exchange with the service gave. */
    struct FetchResult
    {
        juce::String text;  // the reply body (empty without a connection or when it was not UTF-8)
        int statusCode = 0; // the HTTP status, 0 without a connection
        bool connected = false;
        bool complete = false; // the whole body arrived

        bool isSuccess() const noexcept { return connected && complete && statusCode >= 200 && statusCode < 300; }
    };

    /** Builds the queue and the reply list (thread and timer not started), then sendCrashLog. */
    API_Adaptor();

    /** Stops the timer and the worker (cancelling its request, also inside a read of its reply) and joins
        it, never killing it; cancels the downloads and drops the queue and the replies. */
    ~API_Adaptor() override;

    /** Called on the message thread once the worker has stopped: restarts it while work is queued, hands the
        listeners a change message still waiting, then drops old replies. */
    virtual void threadComplete();

    /** A download task has ended; success only for a complete 2xx transfer, whose file is then in place.
        Stores the reply naming the target and announces it. Download thread. */
    void finished (juce::URL::DownloadTask* task, bool success) override;

    /** Download progress into downloadPercent. Download thread. */
    void progress (juce::URL::DownloadTask* task, juce::int64 bytesDownloaded, juce::int64 totalLength) override;

    void changeListenerCallback (juce::ChangeBroadcaster*) override {}

    /** The worker: one queued request per run. */
    void run() override;

    void timerCallback() override;

    //==============================================================================
    /** The service's base address (empty while the service is disabled). */
    static juce::URL getServiceBaseURL();

    /** Queues a request unless one with the same URL and fields is already waiting; starts the worker. */
    void addRequest (juce::URL url, RequestType type = apiCall, juce::File file = {});

    /** Synchronous: a blocking POST (synchronousCallTimeoutMs) whose reply is stored, announced and
        returned. Otherwise: queued, and a default Response is returned. Nothing while the service is
        disabled. */
    Response makeAPICall (juce::URL url, bool synchronous);

    /** A blocking exchange on the calling thread; returns this call's reply (parsed), also stored (unless
        its text begins with "file") and announced as asked. */
    Response blockingCall (const juce::URL& url, int connectionTimeoutMs, HttpMethod method, ReplyHandling handling);

    /** blockingCall, stored and announced (true) or kept (false). */
    Response blockingCall (const juce::URL& url, int connectionTimeoutMs, HttpMethod method = HttpMethod::post,
                           bool storeAndAnnounce = true);

    /** The raw blocking exchange: opens url (refusing links that isAllowedServiceLink refuses), follows up
        to maxRedirects redirects within url's origin, and reads at most maxReplyBytes of the body, all within
        connectionTimeoutMs plus callTransferMs; a canceller, when given, cuts it short. Any thread. */
    static FetchResult fetch (const juce::URL& url, int connectionTimeoutMs, HttpMethod method = HttpMethod::post,
                              ServiceStreamCanceller* canceller = nullptr);

    /** Sends a request of the protocol (Endpoints) as its mode says: queued, blocking (the reply
        returned, not stored), blocking and announced (makeAPICall), or a download to its local file.
        Nothing for an empty request. Returns the reply of a blocking request, else a default Response. */
    Response send (const ServiceRequest& request);

    /** Downloads a service URL to its local place (getLocalFileForDownload); nothing for an empty URL or
        one whose local name is refused. */
    void download (juce::URL url);

    /** Queues a download of url into target unless target exists, is being downloaded or is empty. */
    void addDownload (juce::URL url, juce::File target);

    /** Whether a download into target is queued, waiting or running; for an empty File, whether any is. */
    bool isDownloading (juce::File target) const;

    /** Stores a reply (unless text begins with "file"), replacing stored replies of the same address
        (without fields), and sends a change message. */
    void saveResponse (juce::URL url, juce::String text);

    /** Drops replies stored more than responseLifetimeMs ago. */
    void removeOldResponses();

    /** removeOldResponses with the millisecond counter reading given. */
    void removeOldResponsesAt (juce::uint32 millisecondCounter);

    /** Drops the stored replies whose URL with fields equals the given reply's, ignoring case. */
    void removeResponse (const Response& response);

    /** After removeOldResponses: the newest stored reply's tree (shared), or an invalid tree. */
    juce::ValueTree getLastTree();

    /** Copies of the stored replies, oldest first. */
    juce::Array<Response> getResponses() const;

    /** What a reader of replies walks: once ten or more are stored, the old ones are dropped first
        (removeOldResponses); then copies of the rest, oldest first. */
    juce::Array<Response> getRecentResponses();

    /** Copies of the queued requests, oldest first. */
    juce::Array<API_Request> getPendingRequests() const;

    /** Asks the worker to stop, cancels its request (connecting, or inside a read of its reply) and waits
        up to timeoutMs. A search in flight is dropped without a reply; any other
        request in flight whose reply had not fully arrived goes back to the front of the queue (nothing
        else would ask for it again). Returns whether the worker stopped. */
    bool stopWorker (int timeoutMs);

    /** Posts the upload of the crash log to the message thread, once per process, when there is a log. */
    void sendCrashLog();

    /** Lets this process post another crash-log upload (a fresh start for tests and tools). */
    static void allowAnotherCrashLogUpload();

    //==============================================================================
    // Account and user calls.

    /** Signs up: a blocking POST (6000 ms); the reply parsed into a "response" tree, empty without one.
        Nothing stored. A canceller, when given, cuts it short. */
    static juce::ValueTree customerRegistration (juce::String email, juce::String userName, juce::String password,
                                                 ServiceStreamCanceller* canceller = nullptr);

    /** Queues the user record for an id above 0; returns an invalid tree. The flag has no effect. */
    juce::ValueTree getUserInfo (int userId, bool unused = false);

    /** The user record for an e-mail ("/registration/get_user_info/" with "user_email"). Queued: returns an
        invalid tree and the reply arrives later. Synchronous: the reply parsed into a "userData" tree,
        which is empty when the service cannot be reached; nothing is stored. */
    juce::ValueTree get_OV_UserInfo (juce::String email, bool synchronous);

    /** get_OV_UserInfo's blocking form, which a canceller (when given) cuts short. Any thread. */
    static juce::ValueTree fetchUserInfo (const juce::String& email, ServiceStreamCanceller* canceller = nullptr);

    /** Sends the non-empty properties of values (never a "password", never the user tree itself) as
        the signed-in user's record change; blocking 3000 ms, the reply dropped. A canceller, when given,
        cuts it short. */
    static void setUserInfo (juce::ValueTree values, ServiceStreamCanceller* canceller = nullptr);

    /** An error report by e-mail through the service; blocking 5000 ms, the reply dropped. */
    static void sendEmail (juce::String subject, juce::String message);

    /** Queues the request for the current versions of the maker's products. */
    void getAllCurrentVersions();

    //==============================================================================
    // Store purchases. Message thread: they show their outcome with displayMessageWindow and set the
    // balance in the user tree's "Sonarka" child.

    /** Buys a preset (blocking 20000 ms). True when bought or already owned ("Already Owned" exactly). */
    bool purchase_preset (int presetId);

    /** Buys an audio clip (a GET, blocking 20000 ms); as purchase_preset. */
    bool purchaseAudioClip (int clipId);

    /** Buys a preset pack for the browser's pack tile: as purchase_preset, except that "Already Owned" is
        shown and fails like any other error and the balance keeps double precision. */
    bool purchasePack (int packId);

    /** Queues the notice that the user bought an asset. */
    void setPresetPurchased (int assetId);

    //==============================================================================
    // Online content search. Message thread.

    /** Stores the record and queues the request of its kind (0 to 3; a kind-0 record with a pack views
        that pack; another kind only stores the record). Kind 1 first stops the worker (stopWorker). */
    void refreshSearch (SearchParameters record);

    /** The stored search's next page while its page is below its page count; otherwise nothing. */
    void nextPageOfSearchResults();

    /** Stops the worker, sets the record to page 0 of 1 of that clip pack and queues its clips' page. */
    void viewPack (int packId, int page);

    //==============================================================================
    // Content information, downloads and uploads.

    /** Sets meta's "product_version" to the product version (the caller's tree, so its listeners hear it) and queues
        the upload of the preset file with meta's fields. Nothing is queued for a missing or empty file; with a
        service to send it to, that is told. */
    void uploadPreset (juce::ValueTree meta, juce::File presetFile);

    /** Queues the record of a preset pack. */
    void getPresetPackInfo (int packId);

    /** Queues the record of a clip pack. */
    void getPackInfo (int packId);

    /** The record of an audio clip (nothing for a negative id). Synchronous: blocking 3000 ms, the reply
        stored without a change message and returned; otherwise queued and a default Response returned. */
    Response getClipInfo (int clipId, bool synchronous, bool owned);

    /** The record of the clip a preset's sample bank uses, by "filename" (blocking 3000 ms); the reply is
        stored, announced and returned. */
    Response getClipInfoForSample (const juce::String& sampleBankName);

    /** Downloads a preset of the plug-in's product into presetDir unless it is there already; nothing for
        an empty name or a null plug-in. */
    void downloadPreset (juce::String presetName, juce::AudioPluginInstance* plugin);

    /** downloadPreset by the plug-in's name. */
    void downloadPreset (const juce::String& presetName, const juce::String& pluginName);

    /** Asks for the clip's record (blocking 10000 ms, not stored) and downloads its "download_link" when
        the reply has that property, else its "preview_link"; nothing for an empty link or one that
        isAllowedServiceLink refuses. The flag has no effect. */
    void downloadAudio (int clipId, juce::String pack, bool unused = false);

    //==============================================================================
    SearchParameters searchParameters;

    /** True while a longApiCall runs. Written by the worker, read anywhere. */
    std::atomic<bool> busy { false };

    /** Percentage of the latest download progress report. Written by download threads, read anywhere. */
    std::atomic<int> downloadPercent { 0 };

    static constexpr juce::uint32 responseLifetimeMs = 5000;
    static constexpr int timerPeriodMs = 100;
    static constexpr int apiCallTimeoutMs = 6000;
    static constexpr int longApiCallTimeoutMs = 150000;
    static constexpr int synchronousCallTimeoutMs = 5000;
    static constexpr int userInfoTimeoutMs = 6000;
    static constexpr int downloadTimeoutMs = 6000;
    static constexpr int crashLogTimeoutMs = 4000;

    // The most time a reply's body may take once it began, by the kind of request (its connection time-out
    // above bounds the wait before it). Replies are small; these only end bodies that never do.
    static constexpr int callTransferMs = 20000;        // a blocking call: its caller (often the message thread) waits
    static constexpr int queuedCallTransferMs = 120000; // a queued call: a stop request ends it at once anyway
    static constexpr int crashLogTransferMs = 2000;     // the crash log's upload, while the host loads the plug-in
    static constexpr int downloadTransferMs = 3600000;  // a file download on its own thread (content archives)

    static constexpr int maxDownloadSlots = 10;
    static constexpr int maxRedirects = 5;
    static constexpr int maxReplyBytes = maxJsonBytes + 1;
    static constexpr const char* versionText = version::productText;

private:
    struct PurchaseRules
    {
        bool alreadyOwnedIsSuccess = true;
        bool narrowBalance = true;
    };

    bool purchase (const ServiceRequest& request, PurchaseRules rules);

    /** The worker's handling of a queued call that stopWorker interrupted. */
    void handleInterruptedCall (const API_Request& request, const FetchResult& reply);

    /** A reply's text and its parsed tree. When the calling thread is asked to exit while the text is read,
        the tree stays empty and interrupted (optional) is set. */
    Response makeResponse (const juce::URL& url, const juce::String& text, bool* interrupted = nullptr) const;

    /** The worker's saveResponse: false, storing nothing, when reading the reply was cut short by a stop. */
    bool saveWorkerReply (const juce::URL& url, const juce::String& text);
    void storeResponse (const Response& response);
    bool hasFreeDownloadSlot() const;
    bool hasWaitingDownloads() const;
    bool hasWorkToStart() const;
    bool startDownload (const API_Request& request);
    void startWaitingDownloads();

    mutable juce::CriticalSection requestLock, responseLock, downloadLock;
    juce::Array<API_Request> requests;
    juce::Array<API_Request> waitingDownloads; // no slot was free; guarded by requestLock
    juce::Array<Response> responses;
    std::vector<std::unique_ptr<ServiceDownloadTask>> downloadTasks; // guarded by downloadLock
    std::unique_ptr<ServiceStreamCanceller> canceller;
    exitwatch::StopAtExit stopsAtExit;

    JUCE_DECLARE_WEAK_REFERENCEABLE (API_Adaptor)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (API_Adaptor)
};

/** An adaptor for one request whose reply nobody reads: created with new, it deletes itself once its
    worker has run (or at framework shut-down if it never runs). */
class API_Adaptor_Deleting : public API_Adaptor,
                             public juce::DeletedAtShutdown
{
public:
    API_Adaptor_Deleting();
    ~API_Adaptor_Deleting() override;

    void threadComplete() override;

    /** How many exist now (they should not pile up). Any thread. */
    static int getLiveCount() noexcept;
};
} // namespace vexley
