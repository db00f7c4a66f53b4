#include "service/API_Adaptor.h"

#include "foundation/ExitWatch.h"
#include "foundation/FileNameText.h"
#include "foundation/MessageSink.h"
#include "foundation/OutsideNumbers.h"
#include "foundation/Platform.h"
#include "foundation/RegularFiles.h"
#include "foundation/Shared.h"
#include "foundation/globals.h"
#include "service/DownloadNaming.h"
#include "service/Endpoints.h"
#include "service/ServiceAddress.h"
#include "service/ServiceTransport.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <set>

namespace vexley
{
juce::ValueTree userData { "userData" };

namespace
{
std::atomic<bool> uploadingCrash { false };
} // namespace

//==============================================================================
API_Adaptor::API_Adaptor()
    : juce::Thread ("API connection"),
      canceller (std::make_unique<ServiceStreamCanceller>()),
      stopsAtExit (*this, [this] { canceller->cancel(); })
{
    responses.ensureStorageAllocated (4);
    sendCrashLog();
}

API_Adaptor::~API_Adaptor()
{
    stopTimer();

    // Joined, never killed: a thread killed mid-parse leaves the heap torn, and the host may unload the
    // bundle right after. Every step of the worker gives up soon after a stop request (the call in flight
    // is cancelled, also inside a read of its reply; parsing a reply looks at the flag as it goes).
    signalThreadShouldExit();
    canceller->cancel();
    exitwatch::waitForThreadToEnd (*this);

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
        exitwatch::startWithSignalsHeld ([this] { return startThread(); });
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
                                                 ReplyHandling handling)
{
    const auto reply = makeResponse (url, fetch (url, connectionTimeoutMs, method).text);

    if (handling != ReplyHandling::keep && ! reply.text.startsWith ("file"))
        storeResponse (reply);

    if (handling == ReplyHandling::storeAndAnnounce)
        sendChangeMessage();

    return reply;
}

API_Adaptor::Response API_Adaptor::blockingCall (const juce::URL& url, int connectionTimeoutMs, HttpMethod method,
                                                 bool storeAndAnnounce)
{
    return blockingCall (url, connectionTimeoutMs, method,
                         storeAndAnnounce ? ReplyHandling::storeAndAnnounce : ReplyHandling::keep);
}

namespace
{
/** A call on the caller's own thread (the message thread, a scanner's, a panel's runner): the process's exit
    cuts it short, as the caller's own canceller may, so that the thread is free to end within the exit's time. */
API_Adaptor::FetchResult fetchCutShortAtExit (const juce::URL& url, int timeoutMs, API_Adaptor::HttpMethod method, transport::Kind kind,
                                              ServiceStreamCanceller* callersCanceller = nullptr)
{
    ServiceStreamCanceller ownCanceller;
    auto& canceller = callersCanceller != nullptr ? *callersCanceller : ownCanceller;
    const exitwatch::StopAtExit cutAtExit ([&canceller] { canceller.cancel(); }, [] (int) { return true; }, true);
    return transport::fetch (url, timeoutMs, method, kind, &canceller, {});
}
} // namespace

API_Adaptor::FetchResult API_Adaptor::fetch (const juce::URL& url, int connectionTimeoutMs, HttpMethod method,
                                             ServiceStreamCanceller* canceller)
{
    return fetchCutShortAtExit (url, connectionTimeoutMs, method, transport::Kind::call, canceller);
}

API_Adaptor::Response API_Adaptor::send (const ServiceRequest& request)
{
    if (request.isEmpty())
        return {};

    switch (request.mode)
    {
        case ServiceRequest::Mode::queued:
            addRequest (request.url, apiCall);
            return {};

        case ServiceRequest::Mode::blocking:
            return blockingCall (request.url, request.timeoutMs, request.method, ReplyHandling::keep);

        case ServiceRequest::Mode::blockingAnnounced:
            return blockingCall (request.url, request.timeoutMs, request.method, ReplyHandling::storeAndAnnounce);

        case ServiceRequest::Mode::download:
            download (request.url);
            return {};
    }

    return {};
}

//==============================================================================
namespace
{
/** The local file for a download; when a link the user made inside a download folder keeps it out (the name
    would leave the folders through it), the user hears so, once per link: every download into that folder
    meets the same link. */
juce::File downloadTargetTellingOfLinks (const juce::URL& url)
{
    const auto target = getLocalFileForDownload (url);
    if (target != juce::File())
        return target;

    if (const auto link = linkKeepingOutDownload (url); link != juce::File())
    {
        static std::mutex lock;
        static std::set<juce::String> told;
        std::unique_lock<std::mutex> guard (lock);
        if (told.insert (link.getFullPathName()).second)
        {
            guard.unlock();
            displayMessageWindow ("Downloads into \"" + link.getFullPathName() + "\" are not saved: it is a link to \""
                                  + link.getLinkedTarget().getFullPathName()
                                  + "\", and downloads are saved only inside the plug-in's own folders. Put the folder back in place of the link to download into it.");
        }
    }
    return {};
}
} // namespace

void API_Adaptor::download (juce::URL url)
{
    if (url.isEmpty())
        return;

    const auto target = downloadTargetTellingOfLinks (url);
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
    const auto matches = [&target] (const juce::File& file) {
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

void API_Adaptor::finished (juce::URL::DownloadTask* task, bool success)
{
    // The reply names the target either way; a failed download has left no file of its own there (a file
    // that appeared there meanwhile is someone else's), so the reply says which it was.
    const auto target = task->getTargetLocation();
    auto reply = makeResponse (juce::URL (target), target.getFullPathName());
    reply.tree.setProperty (downloadSucceededKey, success, nullptr);
    reply.tree.setProperty (downloadStatusKey, juce::jmax (0, task->statusCode()), nullptr);
    storeResponse (reply);
    downloadPercent = 0;
    sendChangeMessage();
}

bool API_Adaptor::isSucceededDownload (const Response& reply)
{
    return reply.url.isLocalFile() && (bool) reply.tree.getProperty (downloadSucceededKey, false);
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
            const auto reply = transport::fetch (request.url, apiCallTimeoutMs, HttpMethod::post, transport::Kind::queuedCall,
                                                 canceller.get(), [this] { return threadShouldExit(); });
            if (threadShouldExit() || ! saveWorkerReply (request.url, reply.text))
            {
                handleInterruptedCall (request, reply);
                return;
            }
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
            const auto reply = transport::fetch (request.url, longApiCallTimeoutMs, HttpMethod::post, transport::Kind::queuedCall,
                                                 canceller.get(), {});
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
        exitwatch::startWithSignalsHeld ([this] { return startThread(); });

    // A reply's change message may still wait in the queue behind this timer's (the message thread was held
    // up for longer than a reply lives): the listeners hear of it before it can expire.
    const juce::WeakReference<API_Adaptor> alive (this);
    dispatchPendingMessages();
    if (alive == nullptr)
        return; // a listener deleted this adaptor

    removeOldResponses();
}

void API_Adaptor::handleInterruptedCall (const API_Request& request, const FetchResult& reply)
{
    // A newer search replaces an older one, so its late reply must not arrive; anything else would be
    // lost, since nothing asks for it again.
    if (endpoints::isSearchAddress (request.url))
        return;

    // A reply that arrived whole is kept, unless reading it was cut short too: then the request runs again.
    if (reply.connected && reply.complete && saveWorkerReply (request.url, reply.text))
    {
        sendChangeMessage();
        return;
    }

    const auto text = request.url.toString (true);
    const juce::ScopedLock sl (requestLock);
    for (const auto& queued : requests)
        if (queued.url.toString (true) == text)
            return;
    requests.insert (0, request);
}

bool API_Adaptor::stopWorker (int timeoutMs)
{
    // Asked and waited for, never stopped by force: a thread cancelled where it stands can run on into
    // freed memory. One still on its way out ends by itself and the timer starts it again.
    signalThreadShouldExit();
    canceller->cancel();
    return waitForThreadToExit (timeoutMs);
}

//==============================================================================
API_Adaptor::Response API_Adaptor::makeResponse (const juce::URL& url, const juce::String& text, bool* interrupted) const
{
    // Copy-constructed: assigning a juce::URL copies an empty memory block through a null pointer.
    Response reply { text, juce::ValueTree ("response"), 0, url };

    JsonToJuceReader reader;
    const bool read = reader.ReadJsonSynchronous (text, reply.tree);

    // A thread being stopped leaves the reading half done: nobody may see half a reply.
    const bool cut = ! read && juce::Thread::currentThreadShouldExit();
    if (cut)
        reply.tree = juce::ValueTree ("response");
    if (interrupted != nullptr)
        *interrupted = cut;

    // A reply past what the program keeps arrives as the service's own refusals do, and nothing takes it.
    if (reader.wasRefusedPastBounds())
    {
        const auto message = reader.refusalMessage ("The service's reply from " + url.toString (false));
        reply.tree.setProperty ("error_message", message, nullptr);
        displayMessageWindow (message);
    }

    reply.timeStamp = juce::Time::getMillisecondCounter();
    return reply;
}

bool API_Adaptor::saveWorkerReply (const juce::URL& url, const juce::String& text)
{
    if (text.startsWith ("file"))
        return true; // never stored, as saveResponse does

    bool interrupted = false;
    auto reply = makeResponse (url, text, &interrupted);
    if (interrupted)
        return false;

    storeResponse (reply);
    sendChangeMessage();
    return true;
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

juce::Array<API_Adaptor::Response> API_Adaptor::getRecentResponses()
{
    if (getResponses().size() >= 10)
        removeOldResponses();
    return getResponses();
}

juce::Array<API_Adaptor::API_Request> API_Adaptor::getPendingRequests() const
{
    const juce::ScopedLock sl (requestLock);
    return requests;
}

//==============================================================================
void API_Adaptor::sendCrashLog()
{
    // Only a regular file: the upload would wait for ever on a pipe.
    const auto crashLog = appDir.getChildFile ("crashLog");
    if (! isRegularFile (crashLog))
        return;

    if (getServiceBaseAddress().isEmpty() || uploadingCrash.exchange (true))
        return;

    juce::MessageManager::callAsync ([weak = juce::WeakReference<API_Adaptor> (this), crashLog] {
        if (weak == nullptr || ! isRegularFile (crashLog))
            return;

        // Built here, on the message thread, once the plug-in has joined its adaptors to the user's tree.
        const auto report = endpoints::crashReport (crashLog);
        if (report.isEmpty())
            return;

        // Only a service that took the report may have the log: otherwise the next run tries again. The host
        // waits for this while it loads the plug-in: the upload has the shortest transfer time of all.
        if (fetchCutShortAtExit (report.url, report.timeoutMs, report.method, transport::Kind::crashReport).isSuccess())
            crashLog.deleteFile();
    });
}

void API_Adaptor::allowAnotherCrashLogUpload()
{
    uploadingCrash = false;
}

//==============================================================================
namespace
{
juce::ValueTree parsedAs (const juce::String& text, const juce::Identifier& type)
{
    juce::ValueTree tree (type);
    JsonToJuceReader reader;
    if (! reader.ReadJsonSynchronous (text, tree) && reader.wasRefusedPastBounds())
        tree.setProperty ("error_message", reader.refusalMessage(), nullptr);
    return tree;
}

} // namespace

juce::ValueTree API_Adaptor::customerRegistration (juce::String email, juce::String userName, juce::String password,
                                                   ServiceStreamCanceller* canceller)
{
    const auto request = endpoints::signUp (email, password, userName);
    if (request.isEmpty())
        return juce::ValueTree ("response");

    return parsedAs (fetch (request.url, request.timeoutMs, request.method, canceller).text, "response");
}

juce::ValueTree API_Adaptor::getUserInfo (int userId, bool)
{
    send (endpoints::userInfoById (userId));
    return {};
}

juce::ValueTree API_Adaptor::get_OV_UserInfo (juce::String email, bool synchronous)
{
    const auto request = endpoints::userInfoByEmail (email, synchronous);

    if (! synchronous)
    {
        send (request);
        return {};
    }

    return fetchUserInfo (email);
}

juce::ValueTree API_Adaptor::fetchUserInfo (const juce::String& email, ServiceStreamCanceller* canceller)
{
    const auto request = endpoints::userInfoByEmail (email, true);
    if (request.isEmpty())
        return juce::ValueTree ("userData");

    return parsedAs (fetch (request.url, request.timeoutMs, request.method, canceller).text, "userData");
}

void API_Adaptor::setUserInfo (juce::ValueTree values, ServiceStreamCanceller* canceller)
{
    if (const auto request = endpoints::setUserInfo (values); ! request.isEmpty())
        fetch (request.url, request.timeoutMs, request.method, canceller);
}

void API_Adaptor::sendEmail (juce::String subject, juce::String message)
{
    if (const auto request = endpoints::errorEmail (subject, message); ! request.isEmpty())
        fetch (request.url, request.timeoutMs, request.method);
}

void API_Adaptor::getAllCurrentVersions()
{
    send (endpoints::currentVersions());
}

//==============================================================================
bool API_Adaptor::purchase_preset (int presetId)
{
    return purchase (endpoints::presetPurchase (endpoints::getUserId(), presetId), {});
}

bool API_Adaptor::purchaseAudioClip (int clipId)
{
    return purchase (endpoints::clipPurchase (endpoints::getUserId(), clipId), {});
}

bool API_Adaptor::purchasePack (int packId)
{
    return purchase (endpoints::packPurchase (endpoints::getUserId(), packId), { false, false });
}

bool API_Adaptor::purchase (const ServiceRequest& request, PurchaseRules rules)
{
    if (endpoints::getUserId() == -1)
    {
        displayMessageWindow ("Not Logged In!");
        return false;
    }

    if (request.isEmpty())
    {
        displayMessageWindow ("Purchase Failed!");
        return false;
    }

    // Stored for the listeners that mark the item owned, but announced only once it is known to have
    // gone through.
    const auto reply = blockingCall (request.url, request.timeoutMs, request.method, ReplyHandling::store);
    const auto tree = parsedAs (reply.text, "tree");

    if (tree.hasProperty ("balance"))
    {
        // A balance that is no finite number keeps the one the user tree holds: the purchase itself did go through.
        if (auto balance = outsideNumber (tree["balance"]))
        {
            const auto value = rules.narrowBalance ? (double) (float) *balance : *balance;
            if (std::isfinite (value))
                userData.getOrCreateChildWithName ("Sonarka", nullptr).setProperty ("balance", value, nullptr);
        }

        displayMessageWindow ("Purchase Complete!");
        sendChangeMessage();
        return true;
    }

    if (tree.hasProperty ("error_message"))
    {
        const auto error = tree["error_message"].toString();
        if (rules.alreadyOwnedIsSuccess && error == "Already Owned")
            return true;

        displayMessageWindow (error);
        return false;
    }

    displayMessageWindow ("Purchase Failed!");
    return false;
}

void API_Adaptor::setPresetPurchased (int assetId)
{
    send (endpoints::assetPurchased (assetId));
}

//==============================================================================
void API_Adaptor::refreshSearch (SearchParameters record)
{
    searchParameters = record;

    if (record.kind == 0 && record.packId != -1)
    {
        viewPack (record.packId, record.page);
        return;
    }

    const auto request = endpoints::search (record);
    if (request.isEmpty())
        return;

    if (record.kind == 1)
        stopWorker (endpoints::searchStopWaitMs);

    send (request);
}

void API_Adaptor::nextPageOfSearchResults()
{
    if (searchParameters.page >= searchParameters.pageCount)
        return;

    auto next = searchParameters;
    ++next.page;
    refreshSearch (next);
}

void API_Adaptor::viewPack (int packId, int page)
{
    stopWorker (endpoints::searchStopWaitMs);

    searchParameters.packId = packId;
    searchParameters.page = 0;
    searchParameters.pageCount = 1;
    searchParameters.kind = 0;
    searchParameters.search = {};

    send (endpoints::packClips (packId, page));
}

//==============================================================================
void API_Adaptor::uploadPreset (juce::ValueTree meta, juce::File presetFile)
{
    if (! meta.isValid())
        return;

    meta.setProperty ("product_version", endpoints::productVersion, nullptr);
    const auto request = endpoints::presetUpload (meta, presetFile);
    // The service is there, but the file gives nothing to send: the user learns the preset stayed here.
    if (request.isEmpty() && getServiceBaseAddress().isNotEmpty())
        displayMessageWindow ("Preset saved on this computer, but the upload failed: its file \"" + shownFileName (presetFile.getFullPathName())
                              + "\" could not be read");
    send (request);
}

void API_Adaptor::getPresetPackInfo (int packId)
{
    send (endpoints::presetPackRecord (packId));
}

void API_Adaptor::getPackInfo (int packId)
{
    send (endpoints::clipPackRecord (packId));
}

API_Adaptor::Response API_Adaptor::getClipInfo (int clipId, bool synchronous, bool owned)
{
    const auto request = endpoints::clipRecord (clipId, owned, synchronous);
    if (request.isEmpty() || ! synchronous)
        return send (request);

    // Stored for the listeners, unannounced; the caller reads this very reply, not the newest stored one.
    return blockingCall (request.url, request.timeoutMs, request.method, ReplyHandling::store);
}

API_Adaptor::Response API_Adaptor::getClipInfoForSample (const juce::String& sampleBankName)
{
    return send (endpoints::clipRecordForSample (sampleBankName));
}

void API_Adaptor::downloadPreset (juce::String presetName, juce::AudioPluginInstance* plugin)
{
    if (plugin != nullptr)
        downloadPreset (presetName, plugin->getName());
}

void API_Adaptor::downloadPreset (const juce::String& presetName, const juce::String& pluginName)
{
    const auto request = endpoints::presetDownload (presetName, pluginName);
    if (! request.isEmpty())
        addDownload (request.url, downloadTargetTellingOfLinks (request.url));
}

void API_Adaptor::downloadAudio (int clipId, juce::String pack, bool)
{
    const auto request = endpoints::clipRecordForDownload (clipId, pack);
    if (request.isEmpty())
        return;

    const auto record = parsedAs (fetch (request.url, request.timeoutMs, request.method).text, "resp");

    juce::String link;
    if (record.hasProperty ("download_link"))
        link = record["download_link"].toString();
    else if (record.hasProperty ("preview_link"))
        link = record["preview_link"].toString();

    if (link.isEmpty())
        return;

    // The link comes from a reply: only an address the client may open is worth queuing.
    const auto url = urlOfServiceLink (link);
    if (isAllowedServiceLink (url))
        download (url);
}

//==============================================================================
namespace
{
std::atomic<int> liveDeletingAdaptors { 0 };
} // namespace

API_Adaptor_Deleting::API_Adaptor_Deleting()
{
    ++liveDeletingAdaptors;
}

API_Adaptor_Deleting::~API_Adaptor_Deleting()
{
    --liveDeletingAdaptors;
}

int API_Adaptor_Deleting::getLiveCount() noexcept
{
    return liveDeletingAdaptors.load();
}

void API_Adaptor_Deleting::threadComplete()
{
    delete this;
}
} // namespace vexley
