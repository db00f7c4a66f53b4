#include "service/API_Adaptor.h"

#include "foundation/Platform.h"
#include "foundation/Shared.h"
#include "foundation/globals.h"
#include "service/DownloadNaming.h"
#include "service/ServiceAddress.h"

namespace vexley
{
juce::ValueTree userData { "userData" };

//==============================================================================
class API_Adaptor::StreamCanceller
{
public:
    /** Allows the next stream to open (a new run of the worker). */
    void reset()
    {
        const juce::ScopedLock sl (lock);
        cancelled = false;
    }

    /** Cancels the open stream, and any that would open later until reset. */
    void cancel()
    {
        const juce::ScopedLock sl (lock);
        cancelled = true;
        if (stream != nullptr)
            stream->cancel();
    }

    /** Registers the stream about to connect; false when cancelled already. */
    bool attach (juce::WebInputStream& s)
    {
        const juce::ScopedLock sl (lock);
        if (cancelled)
            return false;
        stream = &s;
        return true;
    }

    void detach()
    {
        const juce::ScopedLock sl (lock);
        stream = nullptr;
    }

private:
    juce::CriticalSection lock;
    juce::WebInputStream* stream = nullptr;
    bool cancelled = false;
};

namespace
{
std::atomic<bool> uploadingCrash { false };

bool isSuccessStatus (int status)
{
    return status >= 200 && status < 300;
}

juce::String productName()
{
    const juce::String label (MySharedData::productLabel);
    return label.startsWith ("OV ") ? label.substring (3) : label;
}

/** The blocking exchange behind every call. The canceller, when given, lets another thread end it;
    shouldStop is polled while the body arrives. */
API_Adaptor::FetchResult fetchWith (const juce::URL& url, int timeoutMs, API_Adaptor::HttpMethod method,
                                    API_Adaptor::StreamCanceller* canceller, const std::function<bool()>& shouldStop)
{
    API_Adaptor::FetchResult result;

    if (! isAllowedServiceLink (url))
        return result;

    juce::WebInputStream stream (url, method == API_Adaptor::HttpMethod::post);
    stream.withConnectionTimeout (timeoutMs).withNumRedirectsToFollow (API_Adaptor::maxRedirects);

    if (canceller != nullptr && ! canceller->attach (stream))
        return result;

    if (stream.connect (nullptr))
    {
        result.connected = true;
        result.statusCode = stream.getStatusCode();

        juce::MemoryOutputStream body;
        const auto expected = stream.getTotalLength();
        char buffer[16384];
        bool stopped = false;

        while (! stream.isExhausted() && (int) body.getDataSize() < API_Adaptor::maxReplyBytes)
        {
            if (shouldStop && shouldStop())
            {
                stopped = true;
                break;
            }

            const auto wanted = juce::jmin ((int) sizeof (buffer), API_Adaptor::maxReplyBytes - (int) body.getDataSize());
            const auto got = stream.read (buffer, wanted);
            if (got <= 0)
                break;
            body.write (buffer, (size_t) got);
        }

        const auto size = body.getDataSize();
        result.complete = ! stopped && ! stream.isError() && (expected < 0 || (juce::int64) size == expected);

        // Text that is not UTF-8 is not a reply this client can read.
        if (juce::CharPointer_UTF8::isValidString (static_cast<const char*> (body.getData()), (int) size))
            result.text = juce::String::fromUTF8 (static_cast<const char*> (body.getData()), (int) size);
    }

    if (canceller != nullptr)
        canceller->detach();

    return result;
}
} // namespace

//==============================================================================
/** A download into a sibling ".download" file, moved into place only after a complete 2xx transfer; the
    partial file is deleted otherwise. Reports to its listener from its own thread, once, unless it was
    cancelled. Created, started and destroyed by the adaptor (worker or destructor); isDone and getTarget
    on any thread. */
class ServiceDownloadTask final : public juce::URL::DownloadTask,
                                  private juce::Thread
{
public:
    ServiceDownloadTask (juce::URL source, const juce::File& target, juce::URL::DownloadTaskListener& listenerToUse)
        : juce::Thread ("DownloadTask thread"), url (std::move (source)), listener (listenerToUse)
    {
        targetLocation = target;
    }

    ~ServiceDownloadTask() override
    {
        signalThreadShouldExit();
        canceller.cancel();
        waitForThreadToExit (-1);
    }

    void begin() { startThread(); }

    /** True once the transfer has ended and the listener has been told. Any thread. */
    bool isDone() const noexcept { return done.load(); }

    juce::File getTarget() const { return targetLocation; }

private:
    void run() override
    {
        const auto part = targetLocation.getSiblingFile (targetLocation.getFileName() + ".download");
        const bool success = transfer (part);

        if (! success)
            part.deleteFile();

        error = ! success;
        finished = true;

        if (! threadShouldExit())
            listener.finished (this, success);

        done = true;
    }

    bool transfer (const juce::File& part)
    {
        if (! isAllowedServiceLink (url))
            return false;

        juce::WebInputStream stream (url, false);
        stream.withConnectionTimeout (API_Adaptor::downloadTimeoutMs).withNumRedirectsToFollow (API_Adaptor::maxRedirects);

        if (! canceller.attach (stream))
            return false;

        const bool ok = stream.connect (nullptr) && copyBody (stream, part);
        canceller.detach();

        return ok && ! threadShouldExit() && part.moveFileTo (targetLocation);
    }

    bool copyBody (juce::WebInputStream& stream, const juce::File& part)
    {
        httpCode = stream.getStatusCode();
        contentLength = stream.getTotalLength();

        if (! isSuccessStatus (httpCode))
            return false;

        part.deleteFile();
        auto out = part.createOutputStream();
        if (out == nullptr)
            return false;

        char buffer[32768];
        while (! threadShouldExit() && ! stream.isExhausted())
        {
            listener.progress (this, downloaded, contentLength);

            const auto got = stream.read (buffer, (int) sizeof (buffer));
            if (got <= 0 || stream.isError())
                break;

            if (! out->write (buffer, (size_t) got))
                return false;

            downloaded += got;
        }

        out->flush();
        const bool written = out->getStatus().wasOk();
        out.reset();

        return written && ! threadShouldExit() && ! stream.isError()
               && (contentLength < 0 || downloaded == contentLength);
    }

    const juce::URL url;
    juce::URL::DownloadTaskListener& listener;
    API_Adaptor::StreamCanceller canceller;
    std::atomic<bool> done { false };
};

//==============================================================================
API_Adaptor::API_Adaptor()
    : juce::Thread ("API connection"), canceller (std::make_unique<StreamCanceller>())
{
    responses.ensureStorageAllocated (4);
    sendCrashLog();
}

API_Adaptor::~API_Adaptor()
{
    stopTimer();
    stopWorker (destructorWaitMs);

    // Cancel the downloads before anything they report to goes away.
    std::vector<std::unique_ptr<ServiceDownloadTask>> tasks;
    {
        const juce::ScopedLock sl (downloadLock);
        tasks.swap (downloadTasks);
    }
    tasks.clear();

    masterReference.clear();

    {
        const juce::ScopedLock sl (responseLock);
        responses.clear();
    }
    const juce::ScopedLock sl (requestLock);
    requests.clear();
    waitingDownloads.clear();
}

juce::URL API_Adaptor::getServiceBaseURL()
{
    const auto base = getServiceBaseAddress();
    return base.isEmpty() ? juce::URL() : juce::URL (base);
}

//==============================================================================
void API_Adaptor::addRequest (juce::URL url, RequestType type, juce::File file)
{
    if (url.isEmpty())
        return;

    const auto text = url.toString (true);
    {
        const juce::ScopedLock sl (requestLock);

        for (int i = requests.size(); --i >= 0;)
            if (requests.getReference (i).url.toString (true) == text)
                return;

        for (const auto& waiting : waitingDownloads)
            if (waiting.url.toString (true) == text)
                return;

        requests.add ({ std::move (url), type, std::move (file) });
    }

    if (isThreadRunning())
        startTimer (timerPeriodMs);
    else
        startThread();
}

API_Adaptor::Response API_Adaptor::makeAPICall (juce::URL url, bool synchronous)
{
    if (getServiceBaseAddress().isEmpty())
        return {};

    if (! synchronous)
    {
        addRequest (std::move (url), apiCall);
        return {};
    }

    return blockingCall (url, synchronousCallTimeoutMs, HttpMethod::post, true);
}

API_Adaptor::Response API_Adaptor::blockingCall (const juce::URL& url, int connectionTimeoutMs, HttpMethod method,
                                                 bool storeAndAnnounce)
{
    const auto reply = makeResponse (url, fetch (url, connectionTimeoutMs, method).text);

    if (storeAndAnnounce)
    {
        if (! reply.text.startsWith ("file"))
            storeResponse (reply);
        sendChangeMessage();
    }

    return reply;
}

API_Adaptor::FetchResult API_Adaptor::fetch (const juce::URL& url, int connectionTimeoutMs, HttpMethod method)
{
    return fetchWith (url, connectionTimeoutMs, method, nullptr, {});
}

juce::ValueTree API_Adaptor::get_OV_UserInfo (juce::String email, bool synchronous)
{
    const auto address = serviceURL ("registration/get_user_info/");
    if (address.isEmpty())
        return synchronous ? juce::ValueTree ("userData") : juce::ValueTree();

    const auto url = address.withParameter ("user_email", email);

    if (! synchronous)
    {
        addRequest (url, apiCall);
        return {};
    }

    juce::ValueTree record ("userData");
    JsonToJuceReader reader;
    reader.ReadJsonSynchronous (fetch (url, userInfoTimeoutMs).text, record);
    return record;
}

//==============================================================================
void API_Adaptor::download (juce::URL url)
{
    if (url.isEmpty())
        return;

    const auto target = getLocalFileForDownload (url);
    if (target == juce::File())
        return; // the name would leave the download folders

    addDownload (std::move (url), target);
}

void API_Adaptor::addDownload (juce::URL url, juce::File target)
{
    if (target == juce::File() || target.existsAsFile() || isDownloading (target))
        return;

    if (const auto folder = target.getParentDirectory(); ! folder.isDirectory() && ! folder.createDirectory())
        return;

    addRequest (std::move (url), fileDownload, std::move (target));
}

bool API_Adaptor::isDownloading (juce::File target) const
{
    const auto matches = [&target] (const juce::File& file)
    {
        return target == juce::File() || file.getFullPathName().equalsIgnoreCase (target.getFullPathName());
    };

    {
        const juce::ScopedLock sl (downloadLock);
        for (const auto& task : downloadTasks)
            if (task != nullptr && ! task->isDone() && matches (task->getTarget()))
                return true;
    }

    const juce::ScopedLock sl (requestLock);
    for (const auto* list : { &requests, &waitingDownloads })
        for (const auto& request : *list)
            if (request.type == fileDownload && matches (request.file))
                return true;

    return false;
}

bool API_Adaptor::hasFreeDownloadSlot() const
{
    const juce::ScopedLock sl (downloadLock);
    if ((int) downloadTasks.size() < maxDownloadSlots)
        return true;

    for (const auto& task : downloadTasks)
        if (task == nullptr || task->isDone())
            return true;

    return false;
}

bool API_Adaptor::hasWaitingDownloads() const
{
    const juce::ScopedLock sl (requestLock);
    return ! waitingDownloads.isEmpty();
}

bool API_Adaptor::hasWorkToStart() const
{
    {
        const juce::ScopedLock sl (requestLock);
        if (! requests.isEmpty())
            return true;
    }
    return hasWaitingDownloads() && hasFreeDownloadSlot();
}

bool API_Adaptor::startDownload (const API_Request& request)
{
    std::unique_ptr<ServiceDownloadTask> replaced;
    const juce::ScopedLock sl (downloadLock);

    size_t slot = downloadTasks.size();
    for (size_t i = 0; i < downloadTasks.size(); ++i)
    {
        if (downloadTasks[i] == nullptr || downloadTasks[i]->isDone())
        {
            slot = i;
            break;
        }
    }

    if (slot == downloadTasks.size())
    {
        if ((int) downloadTasks.size() >= maxDownloadSlots)
            return false;
        downloadTasks.emplace_back();
    }

    replaced = std::move (downloadTasks[slot]);
    downloadTasks[slot] = std::make_unique<ServiceDownloadTask> (request.url, request.file, *this);
    downloadTasks[slot]->begin();
    return true;
}

void API_Adaptor::startWaitingDownloads()
{
    while (hasFreeDownloadSlot())
    {
        API_Request next;
        {
            const juce::ScopedLock sl (requestLock);
            if (waitingDownloads.isEmpty())
                return;
            next = waitingDownloads.removeAndReturn (0);
        }

        if (! startDownload (next))
        {
            const juce::ScopedLock sl (requestLock);
            waitingDownloads.insert (0, next);
            return;
        }
    }
}

void API_Adaptor::finished (juce::URL::DownloadTask* task, bool)
{
    // The reply names the target either way; a failed download has left no file there.
    const auto target = task->getTargetLocation();
    saveResponse (juce::URL (target), target.getFullPathName());
    downloadPercent = 0;
    sendChangeMessage();
}

void API_Adaptor::progress (juce::URL::DownloadTask*, juce::int64 bytesDownloaded, juce::int64 totalLength)
{
    if (totalLength == 0)
        downloadPercent = 100;
    else if (totalLength < 0)
        downloadPercent = 0; // the service sent no length
    else
        downloadPercent = (int) juce::jlimit ((juce::int64) 0, (juce::int64) 100, bytesDownloaded * 100 / totalLength);
}

//==============================================================================
void API_Adaptor::run()
{
    startTimer (timerPeriodMs);
    canceller->reset();

    if (threadShouldExit())
        return;

    startWaitingDownloads();

    API_Request request;
    {
        const juce::ScopedLock sl (requestLock);
        if (requests.isEmpty())
            return;
        request = requests.removeAndReturn (0);
    }

    switch (request.type)
    {
        case apiCall:
        {
            const auto reply = fetchWith (request.url, apiCallTimeoutMs, HttpMethod::post, canceller.get(),
                                          [this] { return threadShouldExit(); });
            if (threadShouldExit())
                return; // stopped while in flight: the reply is dropped unannounced
            saveResponse (request.url, reply.text);
            break;
        }

        case fileDownload:
            if (! startDownload (request))
            {
                // Every slot is busy: wait for one rather than cancel.
                const juce::ScopedLock sl (requestLock);
                waitingDownloads.add (request);
                return;
            }
            break;

        case longApiCall:
        {
            busy = true;
            const auto reply = fetchWith (request.url, longApiCallTimeoutMs, HttpMethod::post, canceller.get(), {});
            saveResponse (request.url, reply.text);
            busy = false;
            break;
        }
    }

    sendChangeMessage();
}

void API_Adaptor::timerCallback()
{
    if (isThreadRunning())
        return;

    if (hasWaitingDownloads() && ! hasFreeDownloadSlot())
        return; // keep ticking until a download slot frees

    stopTimer();
    threadComplete();
}

void API_Adaptor::threadComplete()
{
    if (hasWorkToStart())
        startThread();

    removeOldResponses();
}

bool API_Adaptor::stopWorker (int timeoutMs)
{
    signalThreadShouldExit();
    canceller->cancel();
    return stopThread (timeoutMs);
}

//==============================================================================
API_Adaptor::Response API_Adaptor::makeResponse (const juce::URL& url, const juce::String& text) const
{
    // Copy-constructed: assigning a juce::URL copies an empty memory block through a null pointer.
    Response reply { text, juce::ValueTree ("response"), 0, url };

    JsonToJuceReader reader;
    reader.ReadJsonSynchronous (text, reply.tree);

    reply.timeStamp = juce::Time::getMillisecondCounter();
    return reply;
}

void API_Adaptor::storeResponse (const Response& response)
{
    const auto address = response.url.toString (false);
    const juce::ScopedLock sl (responseLock);

    for (int i = responses.size(); --i >= 0;)
        if (responses.getReference (i).url.toString (false) == address)
            responses.remove (i);

    responses.add (response);
}

void API_Adaptor::saveResponse (juce::URL url, juce::String text)
{
    if (text.startsWith ("file"))
        return;

    storeResponse (makeResponse (url, text));
    sendChangeMessage();
}

void API_Adaptor::removeOldResponses()
{
    removeOldResponsesAt (juce::Time::getMillisecondCounter());
}

void API_Adaptor::removeOldResponsesAt (juce::uint32 millisecondCounter)
{
    const juce::ScopedLock sl (responseLock);
    for (int i = responses.size(); --i >= 0;)
        if (millisecondCounter - responses.getReference (i).timeStamp > responseLifetimeMs)
            responses.remove (i);
}

void API_Adaptor::removeResponse (const Response& response)
{
    const auto address = response.url.toString (true);
    const juce::ScopedLock sl (responseLock);

    for (int i = responses.size(); --i >= 0;)
        if (responses.getReference (i).url.toString (true).equalsIgnoreCase (address))
            responses.remove (i);
}

juce::ValueTree API_Adaptor::getLastTree()
{
    removeOldResponses();

    const juce::ScopedLock sl (responseLock);
    return responses.isEmpty() ? juce::ValueTree() : responses.getLast().tree;
}

juce::Array<API_Adaptor::Response> API_Adaptor::getResponses() const
{
    const juce::ScopedLock sl (responseLock);
    return responses;
}

juce::Array<API_Adaptor::API_Request> API_Adaptor::getPendingRequests() const
{
    const juce::ScopedLock sl (requestLock);
    return requests;
}

//==============================================================================
void API_Adaptor::sendCrashLog()
{
    const auto crashLog = appDir.getChildFile ("crashLog");
    if (! crashLog.existsAsFile())
        return;

    const auto address = serviceURL ("crashlogs/report_crash/");
    if (address.isEmpty() || uploadingCrash.exchange (true))
        return;

    const auto url = address.withParameter ("product_name", productName())
                         .withParameter ("version", versionText)
                         .withParameter ("OS", platform::operatingSystemName());

    juce::MessageManager::callAsync ([weak = juce::WeakReference<API_Adaptor> (this), url, crashLog]
    {
        if (weak == nullptr || ! crashLog.existsAsFile())
            return;

        // Read here, on the message thread, once the plug-in has joined its adaptors to the user's tree.
        const auto email = userData.hasProperty ("email") ? userData["email"].toString() : signedOutEmail;
        const auto report = url.withParameter ("user_email", email).withFileToUpload ("crash_file", crashLog, "text/plain");
        const auto result = fetch (report, crashLogTimeoutMs);

        // Only a service that took the report may have the log: otherwise the next run tries again.
        if (result.isSuccess())
            crashLog.deleteFile();
    });
}

void API_Adaptor::allowAnotherCrashLogUpload()
{
    uploadingCrash = false;
}

//==============================================================================
void API_Adaptor_Deleting::threadComplete()
{
    delete this;
}
} // namespace vexley
