#pragma once

// How the service client opens a connection and reads a reply, shared by the blocking calls, the
// worker's queued calls and the downloads.
//
// Redirects are followed here, hop by hop, rather than by the network library. A call (anything but a
// download) follows a redirect only within its own origin (scheme, host and port): its form, its fields
// and the user's address never go to another server, and a redirect elsewhere ends the call as a failed
// one before anything connects there. A 301, 302 or 303 continues as a GET without a body; a 307 or 308
// sends the same form again to the same origin. A download is a GET that carries no form: it may follow a
// redirect to any link that isAllowedServiceLink accepts (a content host that the service names), always
// as a GET. Every hop must be a link that isAllowedServiceLink accepts (so an https call is never moved to
// plain http or a local file). At most API_Adaptor::maxRedirects hops.
//
// Every request has a deadline for the whole of it: its connection time-out (the time it may wait for the
// service to answer, restarted while its form goes out) plus a transfer time for its kind (the time the
// reply's body may take once it began). A request past its deadline, or one whose canceller is cancelled,
// is cut short wherever it is (connecting, sending its form or inside a read of the body) and ends as a
// failed one: the network library's only guard, a floor of 100 bytes a second, would let a body that
// trickles in just above it hold its reader for hours.
//
// Nothing of a request (address, fields, reply) is written to a log. Tests watch the connections and the reads
// of replies through the observers instead.

#include "service/API_Adaptor.h"

#include <functional>

namespace vexley
{
/** The stream of a request in flight, so that another thread can cut it short while it connects or while its
    reply is read. Every member on any thread. */
class ServiceStreamCanceller
{
public:
    /** Allows the next stream to open (a new run of the worker). */
    void reset();

    /** Cancels the open stream, and any that would open later until reset. */
    void cancel();

    /** Registers the stream about to connect; false when cancelled already. */
    bool attach (juce::WebInputStream& stream);

    /** After this returns the stream is never touched by cancel again. */
    void detach();

private:
    juce::CriticalSection lock;
    juce::WebInputStream* stream = nullptr;
    bool cancelled = false;
};

namespace transport
{
/** What a request is, for the time its body may take. */
enum class Kind
{
    call,        // a blocking call, on the caller's thread (often the message thread)
    queuedCall,  // a call on an adaptor's worker, which a stop request cuts short
    crashReport, // the crash log's upload, on the message thread while the host loads the plug-in
    download     // a file download on its own thread
};

/** The most time the body of a request of this kind may take once it began (API_Adaptor's transfer times). */
int transferTimeMs (Kind kind) noexcept;

/** A seam for tests: the most time any request may take from start to end, whatever its time-out and kind
    (0: no limit but their own). Returns the previous limit. Any thread. */
int setDeadlineLimit (int milliseconds) noexcept;

/** One connection about to be made (one per redirect hop). */
struct Connection
{
    juce::URL url;
    API_Adaptor::HttpMethod method = API_Adaptor::HttpMethod::post;
    int timeoutMs = 0;
    bool download = false;
};

/** Told of every connection before it is made, on the connecting thread. A seam for tests. */
using Observer = std::function<void (const Connection&)>;

/** Installs the observer (an empty one removes it) and returns the previous one. Any thread. */
Observer setObserver (Observer observer);

/** Told, on the reading thread, as each read of a reply's body begins, with the address of the reply (its last
    hop): a stop or a close that comes after this lands inside a read. A seam for tests. */
using ReadObserver = std::function<void (const juce::URL&)>;

/** Installs the read observer (an empty one removes it) and returns the previous one. Any thread. */
ReadObserver setReadObserver (ReadObserver observer);

/** A connected reply whose body is to be read: until finish (or destruction) its stream stays under the
    request's deadline and its canceller. One thread: the one that opened it. */
class Reply
{
public:
    ~Reply();

    int getStatusCode() const noexcept { return statusCode; }

    /** The length the reply declared, or -1. */
    juce::int64 getTotalLength() const noexcept { return totalLength; }

    /** Reads up to bytes of the body; fewer (0 at the end) when the body ends, fails, is cancelled or
        passes the deadline. A read never outlasts the deadline by more than a step of the network library. */
    int read (void* buffer, int bytes);

    /** Ends the watch over the stream; returns whether the body ended without an error, a cancellation or
        the deadline (it may still be shorter than declared). Later calls return the same. */
    bool finish();

private:
    friend std::unique_ptr<Reply> open (const juce::URL&, int, API_Adaptor::HttpMethod, Kind, ServiceStreamCanceller*, int&);
    Reply (const juce::URL& url, std::unique_ptr<juce::WebInputStream> stream, ServiceStreamCanceller* canceller, int statusCode);

    const juce::URL url;
    std::unique_ptr<juce::WebInputStream> stream;
    ServiceStreamCanceller* canceller;
    const int statusCode;
    const juce::int64 totalLength;
    bool watched = true, ok = false;

    JUCE_DECLARE_NON_COPYABLE (Reply)
};

/** Opens url and follows redirects as described above. Returns the connected reply of the last hop, its
    status also in statusCode, or nullptr (statusCode 0) when no connection was made within the deadline, a
    hop was refused, there were too many or the canceller was cancelled. Any thread. */
std::unique_ptr<Reply> open (const juce::URL& url, int timeoutMs, API_Adaptor::HttpMethod method, Kind kind,
                             ServiceStreamCanceller* canceller, int& statusCode);

/** The blocking exchange behind every call: open, then read at most API_Adaptor::maxReplyBytes of the
    body. shouldStop, when given, is polled between reads (the canceller cuts a read short). Any thread. */
API_Adaptor::FetchResult fetch (const juce::URL& url, int timeoutMs, API_Adaptor::HttpMethod method, Kind kind,
                                ServiceStreamCanceller* canceller, const std::function<bool()>& shouldStop);

/** The address that a redirect's Location names, resolved against the address it came from. */
juce::String resolveLocation (const juce::URL& from, const juce::String& location);
} // namespace transport

//==============================================================================
/** The most bytes a download into target may bring, by the kind of file it names: a preset (".fx", also
    its ".fx.incoming" copy) as much as the plug-in loads, a picture as much as pictures::loadPicture reads,
    anything else (content packs, sample banks, audio, the updater's package) as much as a content archive
    may hold. Any thread. */
juce::int64 downloadByteLimit (const juce::File& target);

//==============================================================================
/** A download into a sibling ".download" file, moved into place only after a complete 2xx transfer of at
    most downloadByteLimit bytes (a larger declared length is refused before the body is read), and only
    when nothing has appeared at the target meanwhile (that file is kept and the download fails); the
    partial file is deleted otherwise. Reports to its listener from its own thread, once, unless it was
    cancelled. Created, started and destroyed by the adaptor (worker or destructor); isDone and getTarget
    on any thread. */
class ServiceDownloadTask final : public juce::URL::DownloadTask,
                                  private juce::Thread
{
public:
    ServiceDownloadTask (juce::URL source, const juce::File& target, juce::URL::DownloadTaskListener& listenerToUse);
    ~ServiceDownloadTask() override;

    void begin();

    /** True once the transfer has ended and the listener has been told. Any thread. */
    bool isDone() const noexcept { return done.load(); }

    juce::File getTarget() const { return targetLocation; }

    /** The size of each read of a body: the network stream keeps what it has received in one block that every
        read shortens by moving the rest to its front, so small reads of a fast transfer each copy the backlog.
        A read waits until this much has arrived or the body ends; the deadline and the canceller cut it short. */
    static constexpr size_t readChunkBytes = 1 << 20;

private:
    void run() override;
    bool transfer (const juce::File& part);
    class PartFileLock;
    bool copyBody (transport::Reply& reply, const juce::File& part, std::unique_ptr<PartFileLock>& lock);

    const juce::URL url;
    const juce::int64 byteLimit;
    juce::URL::DownloadTaskListener& listener;
    ServiceStreamCanceller canceller;
    std::atomic<bool> done { false };
    exitwatch::StopAtExit stopsAtExit { *this, [this] { canceller.cancel(); } };
};
} // namespace vexley
