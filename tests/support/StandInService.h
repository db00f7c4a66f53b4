#pragma once

// A stand-in for the maker's web service: a plain-HTTP server on 127.0.0.1 at a free port, started by
// the constructor and stopped by the destructor. It logs every request (method, path, fields in the order
// they were sent, file parts) and answers each path with the reply scripted for it: a status and body,
// optionally after a delay or held until the test releases it, or it stalls (before answering, or half-way through the body), trickles a body
// that never ends, or closes the connection without a word. Redirects to another address (such as a second
// stand-in) are scripted replies with a "Location".
//
// Every loop is bounded: connections are closed after one reply, at most maxConnections are served over
// the server's life and maxConcurrent at a time, requests larger than maxRequestBytes are refused, and a
// stall ends when the server stops or after maxStallMs.
//
// Threads: every member may be called on any thread; the server runs its own threads.

#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>

namespace vexley::test
{
class StandInService
{
public:
    struct Field
    {
        juce::String name, value;
    };

    struct FilePart
    {
        juce::String name, fileName, contentType;
        juce::MemoryBlock content;
    };

    struct Request
    {
        juce::String method;
        juce::String path;  // the request target up to "?", as sent (not unescaped)
        juce::String query; // after "?", as sent
        juce::String contentType;
        juce::StringPairArray headers; // keys in lower case
        juce::Array<Field> fields;     // the query's fields, then the body's, in order
        juce::Array<FilePart> files;   // multipart file parts, in order

        juce::StringArray fieldNames() const;
        /** The first field of that name, or empty. */
        juce::String field (const juce::String& name) const;
    };

    enum class Behaviour
    {
        reply,            // status and body after delayMs
        stallBeforeReply, // accept the request and say nothing
        stallMidBody,     // send the headers and bytesBeforeStall bytes of the body, then nothing
        trickle,          // send the headers, then trickleBytesPerSecond bytes of spaces a second until the reader leaves
        closeWithoutReply // close the connection once the request has arrived
    };

    struct Reply
    {
        int status = 200;
        juce::MemoryBlock body;
        juce::String contentType = "application/json";
        int delayMs = 0;
        Behaviour behaviour = Behaviour::reply;
        int bytesBeforeStall = 0;
        int trickleBytesPerSecond = 400;
        juce::StringPairArray headers; // extra reply headers, e.g. "Location"; a "Content-Length" here replaces the body's
        bool withoutLength = false;    // no Content-Length: the body ends when the connection closes
        bool held = false;             // wait for releaseHeldReplies (or the server's stop) before anything else
        int paceBytesPerSecond = 0;    // above 0: the body goes in small pieces at this rate, after the headers, as
                                       // a network brings a large body (loopback brings it whole with the headers)

        static Reply text (const juce::String& body, int status = 200, const juce::String& contentType = "application/json");
        static Reply data (const juce::MemoryBlock& body, int status = 200);
        static Reply stall();
        static Reply close();
        /** A body that never ends: bytesPerSecond spaces a second (above the network library's 100 bytes a
            second floor), in a tenth every 100 ms, with a declared length far beyond what ever arrives. */
        static Reply trickle (int bytesPerSecond = 400);
        /** A redirect (301, 302, 303, 307 or 308) to location, as given. */
        static Reply redirect (const juce::String& location, int status = 302);
    };

    static constexpr int maxConnections = 2000;
    static constexpr int maxConcurrent = 64;
    static constexpr int maxRequestBytes = 32 * 1024 * 1024;
    static constexpr int maxStallMs = 120000;
    static constexpr int maxTrickleMs = 900000;

    StandInService();
    ~StandInService();

    /** Whether the server is listening. */
    bool isRunning() const;

    int getPort() const;

    /** "http://127.0.0.1:<port>". */
    juce::String getBaseAddress() const;

    /** The address of a path on this server. */
    juce::URL url (const juce::String& path) const;

    /** Scripts the reply for one path (exact, without query). Unscripted paths get the default reply. */
    void setReply (const juce::String& path, Reply reply);

    /** Scripts the reply for every path without one of its own (a 404 unless set). */
    void setDefaultReply (Reply reply);

    /** Every request so far, oldest first. */
    juce::Array<Request> getRequests() const;

    /** The requests for one path, oldest first. */
    juce::Array<Request> getRequests (const juce::String& path) const;

    /** Waits until at least count requests have arrived; returns whether they did. */
    bool waitForRequests (int count, int timeoutMs) const;

    /** Waits until the bodies of count replies have ended, sent whole or cut short (a trickle ends only when
        its reader leaves); returns whether they did. */
    bool waitForBodiesEnded (int count, int timeoutMs) const;

    /** Lets every held reply go, those waiting now and any that come later. */
    void releaseHeldReplies();

    /** Replies whose reader hung up before the whole body was sent (every trickle that ended). */
    int getBodiesCutShort() const;

    /** The most connections that were open at the same time. */
    int getMostConcurrentConnections() const;

    /** Stops listening, ends every stall and waits for the connection threads. */
    void stop();

    /** A loopback port on which nothing listens (connections there are refused). */
    static int unusedPort();

private:
    struct Impl;
    std::unique_ptr<Impl> impl;

    JUCE_DECLARE_NON_COPYABLE (StandInService)
};
} // namespace vexley::test
