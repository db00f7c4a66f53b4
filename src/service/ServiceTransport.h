#pragma once

// How the service client opens a connection and reads a reply, shared by the blocking calls, the
// worker's queued calls and the downloads.
//
// Redirects are followed here, hop by hop, rather than by the network library: each new address must be
// one that isAllowedServiceLink accepts (so an https call is never moved to plain http, a local file or
// another machine's http), or the call fails before connecting there. A 301, 302 or 303 continues as a
// GET without a body; a 307 or 308 sends the same form again, which is safe only because the address
// was checked first. At most API_Adaptor::maxRedirects hops.
//
// Nothing of a request (address, fields, reply) is written to a log. Tests watch the connections through
// the observer instead.

#include "service/API_Adaptor.h"

#include <functional>

namespace vexley
{
/** The stream of a call in flight, so that another thread can cancel it while it connects (once connected,
    the reader stops itself: see transport::fetch's shouldStop). Every member on any thread. */
class ServiceStreamCanceller
{
public:
    /** Allows the next stream to open (a new run of the worker). */
    void reset();

    /** Cancels the open stream, and any that would open later until reset. */
    void cancel();

    /** Registers the stream about to connect; false when cancelled already. */
    bool attach (juce::WebInputStream& stream);

    void detach();

private:
    juce::CriticalSection lock;
    juce::WebInputStream* stream = nullptr;
    bool cancelled = false;
};

namespace transport
{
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

/** Opens url and follows redirects as described above. Returns the connected stream of the last hop,
    its status in statusCode, or nullptr (statusCode 0) when no connection was made, a hop was refused
    or there were too many. A canceller can end each hop while it connects; the returned stream is no
    longer attached to it. Any thread. */
std::unique_ptr<juce::WebInputStream> open (const juce::URL& url, int timeoutMs, API_Adaptor::HttpMethod method,
                                            ServiceStreamCanceller* canceller, bool download, int& statusCode);

/** The blocking exchange behind every call: open, then read at most API_Adaptor::maxReplyBytes of the
    body. shouldStop, when given, is polled while the body arrives. Any thread. */
API_Adaptor::FetchResult fetch (const juce::URL& url, int timeoutMs, API_Adaptor::HttpMethod method,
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
        read shortens by moving the rest to its front, so small reads of a fast transfer each copy the backlog. */
    static constexpr size_t readChunkBytes = 1 << 20;

private:
    void run() override;
    bool transfer (const juce::File& part);
    class PartFileLock;
    bool copyBody (juce::WebInputStream& stream, int status, const juce::File& part, std::unique_ptr<PartFileLock>& lock);

    const juce::URL url;
    const juce::int64 byteLimit;
    juce::URL::DownloadTaskListener& listener;
    ServiceStreamCanceller canceller;
    std::atomic<bool> done { false };
};
} // namespace vexley
