#include "service/ServiceTransport.h"

#include "foundation/ExitWatch.h"
#include "foundation/RegularFiles.h"
#include "foundation/ZipInstaller.h"
#include "service/DownloadNaming.h"
#include "service/ServiceAddress.h"
#include "widgets/PictureLoader.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <new>
#include <optional>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <vector>

#include <curl/curl.h>

namespace vexley
{
namespace
{
/** The network library's set-up starts its SSH library, which by default starts OpenSSL under it; neither is
    used here (TLS goes through GnuTLS). OpenSSL registers an exit handler as it starts, and a host's exit that
    begins meanwhile runs that handler at once, while the start goes on on our thread: it then faults in the
    freed library. Told first to start without its crypto, the SSH library never touches OpenSSL (which starts
    itself on a first use elsewhere). Nothing happens where the network library comes without SSH. */
void keepTheSshLibraryOffOpenSsl()
{
    if (void* ssh = dlopen ("libssh2.so.1", RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD))
    {
        constexpr int withoutCrypto = 0x0001;
        if (auto* init = reinterpret_cast<int (*) (int)> (dlsym (ssh, "libssh2_init")))
            init (withoutCrypto);
        dlclose (ssh); // the reference NOLOAD took; the network library keeps its own
    }
}

/** Sets the network library up at its first use, not when the bundle loads: a load that meets the process's
    exit must not race that library's own exit handlers, and once the exit has begun nothing is set up. What it
    starts may register exit handlers of its own: the library's end is registered again after them, so that it
    runs first and ends the calls that use them. Any thread. */
bool ensureNetworkReady()
{
    if (exitwatch::isProcessExiting())
        return false;
    static const bool ready = [] {
        keepTheSshLibraryOffOpenSsl();
        const bool done = curl_global_init (CURL_GLOBAL_DEFAULT) == CURLE_OK;
        exitwatch::registerAgain();
        return done;
    }();
    return ready;
}
} // namespace

void ServiceStreamCanceller::reset()
{
    const juce::ScopedLock sl (lock);
    cancelled = false;
}

void ServiceStreamCanceller::cancel()
{
    const juce::ScopedLock sl (lock);
    cancelled = true;
    if (stream != nullptr)
        stream->cancel();
}

bool ServiceStreamCanceller::attach (juce::WebInputStream& s)
{
    const juce::ScopedLock sl (lock);
    if (cancelled)
        return false;
    stream = &s;
    return true;
}

void ServiceStreamCanceller::detach()
{
    const juce::ScopedLock sl (lock);
    stream = nullptr;
}

namespace transport
{
namespace
{
/** One of the seams' observers: installed on any thread, called on the thread the event happens on. */
template <typename Function>
struct ObserverSlot
{
    Function exchange (Function replacement)
    {
        const juce::ScopedLock sl (lock);
        std::swap (observer, replacement);
        return replacement;
    }

    template <typename Argument>
    void tell (const Argument& argument)
    {
        Function copy;
        {
            const juce::ScopedLock sl (lock);
            copy = observer;
        }
        if (copy)
            copy (argument);
    }

    juce::CriticalSection lock;
    Function observer;
};

// Made at load, so that they go after every static made later (the library's end stops our calls first).
ObserverSlot<Observer> theConnectionObserver;
ObserverSlot<ReadObserver> theReadObserver;

ObserverSlot<Observer>& connectionObserver()
{
    return theConnectionObserver;
}

ObserverSlot<ReadObserver>& readObserver()
{
    return theReadObserver;
}

std::atomic<int> deadlineLimitMs { 0 };

/** Cuts requests short at their deadlines. A request waiting for its answer (connecting, sending its form,
    waiting for the reply's first bytes) is cancelled once its connection time-out passes without progress
    of its form; the network library's own time-out is a low-speed check in whole seconds that can let a
    silent service hold a call up to two seconds longer. Once the reply has begun, its body has the transfer
    time of its kind. Neither goes past the request's end. Cancelling a stream from here is the network
    library's own way to end a blocking read. Every member on any thread; its own thread runs only while it
    has streams to watch. */
class RequestDeadlines final : private juce::Thread
{
public:
    RequestDeadlines() : juce::Thread ("Service deadlines") {}

    ~RequestDeadlines() override { stop(); }

    /** Asks the thread to end and waits for it; never stopped by force. */
    void stop()
    {
        stopsAtExit.reset();
        signalThreadShouldExit();
        notify();
        exitwatch::waitForThreadToEnd (*this);
    }

    /** Watches a stream about to connect until forget: it is cancelled once timeoutMs pass without a call to
        extend, or at endMs (a reading of the millisecond counter). */
    void watch (juce::WebInputStream& stream, int timeoutMs, double endMs)
    {
        {
            const juce::ScopedLock sl (lock);
            const auto now = juce::Time::getMillisecondCounterHiRes();
            entries.push_back ({ &stream, timeoutMs, now + timeoutMs + graceMs, endMs });
        }
        // One caller starts the thread, holding none of our locks; the others go on at once, and the thread
        // takes their entries when it runs. A start waits on the framework's and the library's locks: a caller
        // stopped there for good (an exit from its thread) must not hold up the calls of the others, which
        // have to end.
        if (! started.exchange (true) && ! exitwatch::startWithSignalsHeld ([this] { return startThread(); }))
            started = false;
        notify();
    }

    /** The connection is making progress (its form is going out): its waiting time starts again. */
    void extend (juce::WebInputStream& stream)
    {
        const juce::ScopedLock sl (lock);
        for (auto& e : entries)
            if (e.stream == &stream && e.idleMs < noLimit)
                e.idleMs = juce::Time::getMillisecondCounterHiRes() + e.timeoutMs + graceMs;
    }

    /** The reply has begun: from now on its body has transferMs, within the request's end. */
    void replyBegan (juce::WebInputStream& stream, int transferMs)
    {
        const juce::ScopedLock sl (lock);
        for (auto& e : entries)
        {
            if (e.stream == &stream)
            {
                e.idleMs = noLimit;
                e.endMs = juce::jmin (e.endMs, juce::Time::getMillisecondCounterHiRes() + transferMs);
            }
        }
        notify();
    }

    /** After this returns the stream is never touched again. */
    void forget (juce::WebInputStream& stream)
    {
        const juce::ScopedLock sl (lock);
        entries.erase (std::remove_if (entries.begin(), entries.end(), [&] (const Entry& e) { return e.stream == &stream; }),
                       entries.end());
    }

private:
    // The library's own time-out answers first when it can (a refused or unreachable host).
    static constexpr double graceMs = 100.0;
    static constexpr double noLimit = std::numeric_limits<double>::max();

    // How often the deadlines are looked at: a stream past its deadline is cancelled within this.
    static constexpr int periodMs = 20;

    struct Entry
    {
        juce::WebInputStream* stream;
        int timeoutMs;
        double idleMs, endMs;
    };

    void run() override
    {
        while (! threadShouldExit())
        {
            bool idle;
            {
                const juce::ScopedLock sl (lock);
                const auto now = juce::Time::getMillisecondCounterHiRes();
                for (auto i = entries.begin(); i != entries.end();)
                {
                    if (now >= juce::jmin (i->idleMs, i->endMs))
                    {
                        i->stream->cancel();
                        i = entries.erase (i);
                    }
                    else
                    {
                        ++i;
                    }
                }
                idle = entries.empty();
            }
            wait (idle ? -1 : periodMs);
        }
    }

    juce::CriticalSection lock;
    std::vector<Entry> entries;
    std::atomic<bool> started { false };
    std::optional<exitwatch::StopAtExit> stopsAtExit = std::optional<exitwatch::StopAtExit> (std::in_place, static_cast<juce::Thread&> (*this));
};

// Made at first use; goes with the library's statics, after the end has stopped its thread and every call.
RequestDeadlines& requestDeadlines()
{
    static RequestDeadlines deadlines;
    return deadlines;
}

/** Restarts a connection's waiting time while its form is still being sent. */
struct UploadProgress final : juce::WebInputStream::Listener
{
    bool postDataSendProgress (juce::WebInputStream& stream, int, int) override
    {
        requestDeadlines().extend (stream);
        return true;
    }
};

/** The millisecond-counter reading at which a request started now must have ended. */
double requestEnd (int timeoutMs, Kind kind)
{
    const auto now = juce::Time::getMillisecondCounterHiRes();
    auto end = now + timeoutMs + transferTimeMs (kind);
    if (const auto limit = deadlineLimitMs.load(); limit > 0)
        end = juce::jmin (end, now + limit);
    return end;
}

bool isRedirect (int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool hasScheme (const juce::String& link)
{
    const auto colon = link.indexOfChar (':');
    if (colon <= 0 || ! juce::CharacterFunctions::isLetter (link[0]))
        return false;

    for (int i = 1; i < colon; ++i)
        if (! (juce::CharacterFunctions::isLetterOrDigit (link[i]) || link[i] == '+' || link[i] == '-' || link[i] == '.'))
            return false;

    return true;
}
} // namespace

Observer setObserver (Observer observer)
{
    return connectionObserver().exchange (std::move (observer));
}

ReadObserver setReadObserver (ReadObserver observer)
{
    return readObserver().exchange (std::move (observer));
}

juce::String resolveLocation (const juce::URL& from, const juce::String& location)
{
    const auto link = location.trim();
    if (link.isEmpty() || hasScheme (link))
        return link;

    const auto address = from.toString (false);
    const auto authorityStart = address.indexOf ("://");
    if (authorityStart < 0)
        return {};

    if (link.startsWith ("//"))
        return address.substring (0, authorityStart + 1) + link;

    const auto pathStart = address.indexOfChar (authorityStart + 3, '/');
    const auto origin = pathStart < 0 ? address : address.substring (0, pathStart);

    if (link.startsWithChar ('/'))
        return origin + link;

    const auto path = pathStart < 0 ? juce::String ("/") : address.substring (pathStart);
    return origin + path.upToLastOccurrenceOf ("/", true, false) + link;
}

int transferTimeMs (Kind kind) noexcept
{
    switch (kind)
    {
        case Kind::call: return API_Adaptor::callTransferMs;
        case Kind::queuedCall: return API_Adaptor::queuedCallTransferMs;
        case Kind::crashReport: return API_Adaptor::crashLogTransferMs;
        case Kind::download: return API_Adaptor::downloadTransferMs;
    }
    return API_Adaptor::callTransferMs;
}

int setDeadlineLimit (int milliseconds) noexcept
{
    return deadlineLimitMs.exchange (juce::jmax (0, milliseconds));
}

//==============================================================================
Reply::Reply (const juce::URL& u, std::unique_ptr<juce::WebInputStream> s, ServiceStreamCanceller* c, int status)
    : url (u), stream (std::move (s)), canceller (c), statusCode (status), totalLength (stream->getTotalLength())
{
}

Reply::~Reply()
{
    finish();
}

int Reply::read (void* buffer, int bytes)
{
    if (! watched || bytes <= 0)
        return 0;
    readObserver().tell (url);
    return juce::jmax (0, stream->read (buffer, bytes));
}

bool Reply::finish()
{
    if (watched)
    {
        watched = false;
        requestDeadlines().forget (*stream);
        if (canceller != nullptr)
            canceller->detach();

        // Nobody else touches the stream now. A cancelled stream has let its connection go.
        ok = ! stream->isError();
    }
    return ok;
}

//==============================================================================
std::unique_ptr<Reply> open (const juce::URL& url, int timeoutMs, API_Adaptor::HttpMethod method, Kind kind,
                             ServiceStreamCanceller* canceller, int& statusCode)
{
    statusCode = 0;
    const bool download = kind == Kind::download;
    const auto end = requestEnd (timeoutMs, kind);
    auto current = url;

    for (int hop = 0; hop <= API_Adaptor::maxRedirects; ++hop)
    {
        if (! isAllowedServiceLink (current))
            return {};

        // A call stays with the origin it was sent to: its form and fields are for that service only.
        if (! download && ! isSameOrigin (current, url))
            return {};

        if (juce::Time::getMillisecondCounterHiRes() >= end)
            return {};

        connectionObserver().tell (Connection { current, method, timeoutMs, download });

        if (! ensureNetworkReady())
            return {};
        auto stream = std::make_unique<juce::WebInputStream> (current, method == API_Adaptor::HttpMethod::post);
        stream->withConnectionTimeout (timeoutMs).withNumRedirectsToFollow (0);

        if (canceller != nullptr && ! canceller->attach (*stream))
            return {};

        const auto release = [&] {
            requestDeadlines().forget (*stream);
            if (canceller != nullptr)
                canceller->detach();
        };

        UploadProgress progress;
        requestDeadlines().watch (*stream, timeoutMs, end);
        if (! stream->connect (&progress))
        {
            release();
            return {};
        }

        const auto status = stream->getStatusCode();
        const auto location = isRedirect (status) ? stream->getResponseHeaders()["Location"] : juce::String();

        if (location.isEmpty())
        {
            requestDeadlines().replyBegan (*stream, transferTimeMs (kind));
            statusCode = status;
            return std::unique_ptr<Reply> (new Reply (current, std::move (stream), canceller, status));
        }

        release();
        stream.reset();

        // The address a reply names is a link like any other: one holding a control or direction character, or
        // an escape of one, goes nowhere.
        const auto next = resolveLocation (current, location);
        if (next.isEmpty() || urlOfServiceLink (next).isEmpty())
            return {};

        // 307 and 308 keep the method and its form; the others continue as a plain GET.
        if ((status == 307 || status == 308) && method == API_Adaptor::HttpMethod::post)
        {
            current = current.withNewDomainAndPath (next);
        }
        else
        {
            current = urlOfServiceLink (next);
            method = API_Adaptor::HttpMethod::get;
        }
    }

    return {}; // too many redirects
}

API_Adaptor::FetchResult fetch (const juce::URL& url, int timeoutMs, API_Adaptor::HttpMethod method, Kind kind,
                                ServiceStreamCanceller* canceller, const std::function<bool()>& shouldStop)
{
    API_Adaptor::FetchResult result;

    int status = 0;
    auto reply = open (url, timeoutMs, method, kind, canceller, status);
    if (reply == nullptr)
        return result;

    result.connected = true;
    result.statusCode = status;

    juce::MemoryOutputStream body;
    const auto expected = reply->getTotalLength();
    std::vector<char> buffer (ServiceDownloadTask::readChunkBytes); // large reads, as the download task's
    bool stopped = false;

    while ((int) body.getDataSize() < API_Adaptor::maxReplyBytes)
    {
        if (shouldStop && shouldStop())
        {
            stopped = true;
            break;
        }

        const auto wanted = juce::jmin ((int) buffer.size(), API_Adaptor::maxReplyBytes - (int) body.getDataSize());
        const auto got = reply->read (buffer.data(), wanted);
        if (got <= 0)
            break;
        body.write (buffer.data(), (size_t) got);
    }

    const bool ended = reply->finish();
    const auto size = body.getDataSize();
    result.complete = ! stopped && ended && (expected < 0 || (juce::int64) size == expected);

    // Text that is not UTF-8 is not a reply this client can read.
    if (juce::CharPointer_UTF8::isValidString (static_cast<const char*> (body.getData()), (int) size))
        result.text = juce::String::fromUTF8 (static_cast<const char*> (body.getData()), (int) size);

    return result;
}
} // namespace transport

//==============================================================================
/** The part file, made anew and locked while the download writes it: another instance's start-up clean-up
    (removeStalePresetDownloads) leaves a locked part file alone. */
class ServiceDownloadTask::PartFileLock
{
public:
    explicit PartFileLock (const juce::File& part)
    {
        part.deleteFile();
        fd = ::open (part.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0)
            ::flock (fd, LOCK_EX);
    }

    ~PartFileLock()
    {
        if (fd >= 0)
            ::close (fd);
    }

    bool isHeld() const noexcept { return fd >= 0; }

private:
    int fd = -1;

    JUCE_DECLARE_NON_COPYABLE (PartFileLock)
};

juce::int64 downloadByteLimit (const juce::File& target)
{
    const auto name = target.getFileName().toLowerCase();
    if (name.endsWith (".fx") || name.endsWith (".fx.incoming"))
        return maxPresetFileBytes;

    for (const auto* extension : { ".png", ".jpg", ".jpeg", ".gif" })
        if (name.endsWith (extension))
            return pictures::maxFileBytes;

    return maxContentArchiveBytes;
}

ServiceDownloadTask::ServiceDownloadTask (juce::URL source, const juce::File& target, juce::URL::DownloadTaskListener& listenerToUse)
    : juce::Thread ("DownloadTask thread"), url (std::move (source)), byteLimit (downloadByteLimit (target)), listener (listenerToUse)
{
    targetLocation = target;
}

ServiceDownloadTask::~ServiceDownloadTask()
{
    signalThreadShouldExit();
    canceller.cancel();
    exitwatch::waitForThreadToEnd (*this);
}

void ServiceDownloadTask::begin()
{
    exitwatch::startWithSignalsHeld ([this] { return startThread(); });
}

void ServiceDownloadTask::run()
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

bool ServiceDownloadTask::transfer (const juce::File& part)
{
    int status = 0;
    auto reply = transport::open (url, API_Adaptor::downloadTimeoutMs, API_Adaptor::HttpMethod::get, transport::Kind::download,
                                  &canceller, status);
    if (reply == nullptr)
        return false;

    std::unique_ptr<PartFileLock> lock; // held until the part is in place or abandoned
    const bool ok = copyBody (*reply, part, lock);

    // A file that appeared at the target meanwhile (the user's, or another download's) is never replaced.
    return ok && ! threadShouldExit() && moveFileWithoutReplacing (part, targetLocation);
}

bool ServiceDownloadTask::copyBody (transport::Reply& reply, const juce::File& part, std::unique_ptr<PartFileLock>& lock)
{
    const auto status = reply.getStatusCode();
    httpCode = status;
    contentLength = reply.getTotalLength();

    if (status < 200 || status >= 300 || contentLength > byteLimit)
        return false;

    lock = std::make_unique<PartFileLock> (part);
    if (! lock->isHeld())
        return false;

    auto out = part.createOutputStream();
    if (out == nullptr)
        return false;

    std::vector<char> buffer (readChunkBytes);
    while (! threadShouldExit())
    {
        listener.progress (this, downloaded, contentLength);

        const auto got = reply.read (buffer.data(), (int) buffer.size());
        if (got <= 0)
            break;

        // A body of unknown length is cut off here too: a broken or hostile service must not fill the disk.
        if (got > byteLimit - downloaded)
            return false;

        if (! out->write (buffer.data(), (size_t) got))
            return false;

        downloaded += got;
    }

    const bool ended = reply.finish();
    out->flush();
    const bool written = out->getStatus().wasOk();
    out.reset();

    return written && ended && ! threadShouldExit() && (contentLength < 0 || downloaded == contentLength);
}
} // namespace vexley
