#include "service/ServiceTransport.h"

#include "foundation/RegularFiles.h"
#include "foundation/ZipInstaller.h"
#include "service/ServiceAddress.h"
#include "widgets/PictureLoader.h"

#include <algorithm>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <vector>

namespace vexley
{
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
struct ObserverSlot
{
    juce::CriticalSection lock;
    Observer observer;
};

ObserverSlot& observerSlot()
{
    static ObserverSlot slot;
    return slot;
}

void tellObserver (const Connection& connection)
{
    Observer observer;
    {
        auto& slot = observerSlot();
        const juce::ScopedLock sl (slot.lock);
        observer = slot.observer;
    }
    if (observer)
        observer (connection);
}

/** Ends connections that have had no answer within their time-out. The network library's own time-out
    is a low-speed check in whole seconds that can let a silent service hold a call up to two seconds
    longer; this keeps a blocking call to its time-out. Every member on any thread; its own thread runs
    only while it has connections to watch. */
class ConnectDeadlines final : private juce::Thread
{
public:
    ConnectDeadlines() : juce::Thread ("Service deadlines") {}

    ~ConnectDeadlines() override
    {
        signalThreadShouldExit();
        notify();
        stopThread (2000);
    }

    /** Watches stream until forget; it is cancelled once timeoutMs pass without a call to extend. */
    void watch (juce::WebInputStream& stream, int timeoutMs)
    {
        const juce::ScopedLock sl (lock);
        entries.push_back ({ &stream, timeoutMs, juce::Time::getMillisecondCounterHiRes() + timeoutMs + graceMs });
        if (! isThreadRunning())
            startThread();
        notify();
    }

    /** The connection is making progress (its body is going out): its time starts again. */
    void extend (juce::WebInputStream& stream)
    {
        const juce::ScopedLock sl (lock);
        for (auto& e : entries)
            if (e.stream == &stream)
                e.deadline = juce::Time::getMillisecondCounterHiRes() + e.timeoutMs + graceMs;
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

    struct Entry
    {
        juce::WebInputStream* stream;
        int timeoutMs;
        double deadline;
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
                    if (now >= i->deadline)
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
            wait (idle ? -1 : 20);
        }
    }

    juce::CriticalSection lock;
    std::vector<Entry> entries;
};

ConnectDeadlines& connectDeadlines()
{
    static ConnectDeadlines deadlines;
    return deadlines;
}

/** Restarts a connection's time while its form is still being sent. */
struct UploadProgress final : juce::WebInputStream::Listener
{
    bool postDataSendProgress (juce::WebInputStream& stream, int, int) override
    {
        connectDeadlines().extend (stream);
        return true;
    }
};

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
    auto& slot = observerSlot();
    const juce::ScopedLock sl (slot.lock);
    std::swap (slot.observer, observer);
    return observer;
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

std::unique_ptr<juce::WebInputStream> open (const juce::URL& url, int timeoutMs, API_Adaptor::HttpMethod method,
                                            ServiceStreamCanceller* canceller, bool download, int& statusCode)
{
    statusCode = 0;
    auto current = url;

    for (int hop = 0; hop <= API_Adaptor::maxRedirects; ++hop)
    {
        if (! isAllowedServiceLink (current))
            return {};

        tellObserver ({ current, method, timeoutMs, download });

        auto stream = std::make_unique<juce::WebInputStream> (current, method == API_Adaptor::HttpMethod::post);
        stream->withConnectionTimeout (timeoutMs).withNumRedirectsToFollow (0);

        if (canceller != nullptr && ! canceller->attach (*stream))
            return {};

        UploadProgress progress;
        connectDeadlines().watch (*stream, timeoutMs);
        const bool connected = stream->connect (&progress);

        // The network library reads its state unguarded once connected, so another thread may cancel a
        // stream only while it connects; a read in progress is ended by the reader's own stop check.
        connectDeadlines().forget (*stream);
        if (canceller != nullptr)
            canceller->detach();

        if (! connected)
            return {};

        const auto status = stream->getStatusCode();
        const auto location = isRedirect (status) ? stream->getResponseHeaders()["Location"] : juce::String();

        if (location.isEmpty())
        {
            statusCode = status;
            return stream;
        }

        stream.reset();

        const auto next = resolveLocation (current, location);
        if (next.isEmpty())
            return {};

        // 307 and 308 keep the method and its form; the others continue as a plain GET.
        if ((status == 307 || status == 308) && method == API_Adaptor::HttpMethod::post)
        {
            current = current.withNewDomainAndPath (next);
        }
        else
        {
            current = juce::URL (next);
            method = API_Adaptor::HttpMethod::get;
        }
    }

    return {}; // too many redirects
}

API_Adaptor::FetchResult fetch (const juce::URL& url, int timeoutMs, API_Adaptor::HttpMethod method,
                                ServiceStreamCanceller* canceller, const std::function<bool()>& shouldStop)
{
    API_Adaptor::FetchResult result;

    int status = 0;
    auto stream = open (url, timeoutMs, method, canceller, false, status);
    if (stream == nullptr)
        return result;

    result.connected = true;
    result.statusCode = status;

    juce::MemoryOutputStream body;
    const auto expected = stream->getTotalLength();
    std::vector<char> buffer (ServiceDownloadTask::readChunkBytes); // large reads, as the download task's
    bool stopped = false;

    while (! stream->isExhausted() && (int) body.getDataSize() < API_Adaptor::maxReplyBytes)
    {
        if (shouldStop && shouldStop())
        {
            stopped = true;
            break;
        }

        const auto wanted = juce::jmin ((int) buffer.size(), API_Adaptor::maxReplyBytes - (int) body.getDataSize());
        const auto got = stream->read (buffer.data(), wanted);
        if (got <= 0)
            break;
        body.write (buffer.data(), (size_t) got);
    }

    const auto size = body.getDataSize();
    result.complete = ! stopped && ! stream->isError() && (expected < 0 || (juce::int64) size == expected);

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
    waitForThreadToExit (-1);
}

void ServiceDownloadTask::begin()
{
    startThread();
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
    auto stream = transport::open (url, API_Adaptor::downloadTimeoutMs, API_Adaptor::HttpMethod::get, &canceller, true, status);
    if (stream == nullptr)
        return false;

    std::unique_ptr<PartFileLock> lock; // held until the part is in place or abandoned
    const bool ok = copyBody (*stream, status, part, lock);

    // A file that appeared at the target meanwhile (the user's, or another download's) is never replaced.
    return ok && ! threadShouldExit() && moveFileWithoutReplacing (part, targetLocation);
}

bool ServiceDownloadTask::copyBody (juce::WebInputStream& stream, int status, const juce::File& part,
                                    std::unique_ptr<PartFileLock>& lock)
{
    httpCode = status;
    contentLength = stream.getTotalLength();

    if (status < 200 || status >= 300 || contentLength > byteLimit)
        return false;

    lock = std::make_unique<PartFileLock> (part);
    if (! lock->isHeld())
        return false;

    auto out = part.createOutputStream();
    if (out == nullptr)
        return false;

    std::vector<char> buffer (readChunkBytes);
    while (! threadShouldExit() && ! stream.isExhausted())
    {
        listener.progress (this, downloaded, contentLength);

        const auto got = stream.read (buffer.data(), (int) buffer.size());
        if (got <= 0 || stream.isError())
            break;

        // A body of unknown length is cut off here too: a broken or hostile service must not fill the disk.
        if (got > byteLimit - downloaded)
            return false;

        if (! out->write (buffer.data(), (size_t) got))
            return false;

        downloaded += got;
    }

    out->flush();
    const bool written = out->getStatus().wasOk();
    out.reset();

    return written && ! threadShouldExit() && ! stream.isError()
           && (contentLength < 0 || downloaded == contentLength);
}
} // namespace vexley
