/*
 * Runs a small HTTP/1.1 server on the loopback address, which records the requests it can parse
 * and answers them with replies scripted by path. One thread accepts connections and gives each
 * its own thread, which reads a single request, logs it, looks up the reply and plays it out,
 * delays and stalls included. The log, the replies, the counters and the list of threads are
 * shared under one mutex, and a condition variable wakes waiting tests as that state changes.
 * Constructing the service starts it; stopping, which the destructor also does, joins the threads
 * before their shared state goes.
 */
#include "StandInService.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vexley::test
{
namespace
{
using Clock = std::chrono::steady_clock;

// One allowance for the whole request, headers and body together, not for each read.
constexpr int requestReadTimeoutMs = 10000;
// Checked before each further read, so the buffer can pass this limit by one chunk before the
// request is refused.
constexpr size_t maxHeaderBytes = 64 * 1024;

// Gives 0 to 15 for a hex digit and -1 for anything else, by which formDecode tells an escape from
// a plain percent sign.
int percentDigit (char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Collects raw bytes and reads them as UTF-8 only at the end, since one character can be spread
// over several escapes: "%C3%A9" is two bytes but one letter.
juce::String formDecode (const std::string& text)
{
    std::string bytes;
    for (size_t i = 0; i < text.size(); ++i)
    {
        const char c = text[i];
        if (c == '+')
        {
            bytes += ' ';
        }
        else if (c == '%' && i + 2 < text.size() && percentDigit (text[i + 1]) >= 0 && percentDigit (text[i + 2]) >= 0)
        {
            // "%41" gives 4 * 16 + 1 = 65, the letter A. A percent sign without two hex digits
            // after it goes to the branch below and stays as it is.
            bytes += (char) (percentDigit (text[i + 1]) * 16 + percentDigit (text[i + 2]));
            i += 2;
        }
        else
        {
            bytes += c;
        }
    }
    return juce::String::fromUTF8 (bytes.data(), (int) bytes.size());
}

// Appends to what is already in fields, so a request's query and body can both feed the same list.
// A repeated name stays as separate entries, in the order sent.
void addFormFields (const std::string& text, juce::Array<StandInService::Field>& fields)
{
    size_t start = 0;
    while (start < text.size())
    {
        auto end = text.find ('&', start);
        if (end == std::string::npos)
            end = text.size();

        const auto pair = text.substr (start, end - start);
        // Empty pieces are skipped: "a=1&&b=2" gives two fields.
        if (! pair.empty())
        {
            // Only the first equals sign splits, so "a=b=c" is the name "a" with the value "b=c".
            // Without one, the whole piece is the name and the value is empty.
            const auto equals = pair.find ('=');
            fields.add ({ formDecode (pair.substr (0, equals)),
                          equals == std::string::npos ? juce::String() : formDecode (pair.substr (equals + 1)) });
        }
        // After the last piece this is one past the end of the text, which ends the loop.
        start = end + 1;
    }
}

// Returns the text between the quotes, or the rest of the header if the closing quote is absent. A
// missing attribute and an empty one both give an empty string; hasHeaderAttribute tells them
// apart.
juce::String headerAttribute (const juce::String& header, const juce::String& name)
{
    const auto key = name + "=\"";
    const auto at = header.indexOfIgnoreCase (key);
    if (at < 0)
        return {};
    const auto start = at + key.length();
    const auto end = header.indexOfChar (start, '"');
    return header.substring (start, end < 0 ? header.length() : end);
}

bool hasHeaderAttribute (const juce::String& header, const juce::String& name)
{
    // The leading "; " ties the match to the start of an attribute, so the name cannot match the
    // tail of a longer one.
    return header.indexOfIgnoreCase ("; " + name + "=\"") >= 0;
}

// Goes from delimiter to delimiter, adding parts with a filename to the files as bytes and the
// others to the fields as text. It stops at the first part that is not complete and keeps those
// already added.
void addMultipartParts (const std::string& body, const juce::String& contentType, StandInService::Request& request)
{
    auto boundary = contentType.fromFirstOccurrenceOf ("boundary=", false, true).upToFirstOccurrenceOf (";", false, false).trim();
    boundary = boundary.unquoted();
    if (boundary.isEmpty())
        return;

    // In the body, each boundary is preceded by two hyphens that the header does not show.
    const std::string delimiter = "--" + boundary.toStdString();
    auto pos = body.find (delimiter);

    // At the top of each round pos stands on a delimiter. The count puts a ceiling of 10000 on the
    // parts taken from one body.
    for (int parts = 0; pos != std::string::npos && parts < 10000; ++parts)
    {
        pos += delimiter.size();
        // Two more hyphens after the delimiter mark the end of the last part.
        if (body.compare (pos, 2, "--") == 0)
            break;
        if (body.compare (pos, 2, "\r\n") == 0)
            pos += 2;

        const auto headersEnd = body.find ("\r\n\r\n", pos);
        if (headersEnd == std::string::npos)
            break;

        const auto contentStart = headersEnd + 4;
        // The line break before a delimiter belongs to the delimiter, so it is searched for as
        // part of it and left out of the content. Content that ends in a line break of its own
        // keeps that one.
        const auto contentEnd = body.find ("\r\n" + delimiter, contentStart);
        if (contentEnd == std::string::npos)
            break;

        juce::String disposition, partType;
        for (const auto& line : juce::StringArray::fromLines (juce::String::fromUTF8 (body.data() + pos, (int) (headersEnd - pos))))
        {
            if (line.startsWithIgnoreCase ("Content-Disposition:"))
                disposition = line;
            else if (line.startsWithIgnoreCase ("Content-Type:"))
                partType = line.fromFirstOccurrenceOf (":", false, false).trim();
        }

        const auto name = headerAttribute (disposition, "name");
        // The presence of the attribute decides, not its value: a part with filename="" still
        // counts as a file.
        if (hasHeaderAttribute (disposition, "filename"))
            request.files.add ({ name, headerAttribute (disposition, "filename"), partType,
                                 juce::MemoryBlock (body.data() + contentStart, contentEnd - contentStart) });
        else
            request.fields.add ({ name, juce::String::fromUTF8 (body.data() + contentStart, (int) (contentEnd - contentStart)) });

        // Steps over the line break only, so that pos stands on the next delimiter as the loop
        // expects.
        pos = contentEnd + 2;
    }
}

const char* reasonPhrase (int status)
{
    switch (status)
    {
        case 200: return "OK";
        case 201: return "Created";
        case 204: return "No Content";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 411: return "Length Required";
        case 413: return "Payload Too Large";
        case 500: return "Internal Server Error";
        case 503: return "Service Unavailable";
        default: return "Status";
    }
}

// Loops because send may take only part of the data. An empty body succeeds at once without
// touching the socket.
bool sendAll (int fd, const char* data, size_t size)
{
    while (size > 0)
    {
        // Without MSG_NOSIGNAL, writing to a connection the client has closed would raise SIGPIPE,
        // which by default ends the whole test program.
        const auto sent = ::send (fd, data, size, MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        data += sent;
        size -= (size_t) sent;
    }
    return true;
}
} // namespace

//==============================================================================
juce::StringArray StandInService::Request::fieldNames() const
{
    // Names come in the order of arrival, repeats included, with those of the query before those
    // of the body.
    juce::StringArray names;
    for (const auto& f : fields)
        names.add (f.name);
    return names;
}

juce::String StandInService::Request::field (const juce::String& name) const
{
    // The first match wins, so a query field hides a body field of the same name. A missing field
    // and an empty one look the same here.
    for (const auto& f : fields)
        if (f.name == name)
            return f.value;
    return {};
}

StandInService::Reply StandInService::Reply::text (const juce::String& body, int status, const juce::String& contentType)
{
    Reply r;
    r.status = status;
    // The byte count leaves out the terminating zero, so the body ends with the text's last
    // character.
    r.body = juce::MemoryBlock (body.toRawUTF8(), body.getNumBytesAsUTF8());
    r.contentType = contentType;
    return r;
}

StandInService::Reply StandInService::Reply::data (const juce::MemoryBlock& body, int status)
{
    Reply r;
    r.status = status;
    r.body = body;
    r.contentType = "application/octet-stream";
    return r;
}

StandInService::Reply StandInService::Reply::stall()
{
    Reply r;
    r.behaviour = Behaviour::stallBeforeReply;
    return r;
}

StandInService::Reply StandInService::Reply::redirect (const juce::String& location, int status)
{
    auto r = text ("moved", status, "text/plain");
    r.headers.set ("Location", location);
    return r;
}

StandInService::Reply StandInService::Reply::trickle (int bytesPerSecond)
{
    Reply r;
    r.behaviour = Behaviour::trickle;
    // trickle sends a tenth of this every 100 ms, so 10 is the lowest rate that gives whole bytes
    // per piece.
    r.trickleBytesPerSecond = std::max (10, bytesPerSecond);
    // Promises 8 MiB, so the client keeps waiting for more: at 1000 bytes a second that would take
    // over two hours. Being set here, it replaces the length that answer would work out from the
    // empty body.
    r.headers.set ("Content-Length", "8388608");
    return r;
}

StandInService::Reply StandInService::Reply::close()
{
    Reply r;
    r.behaviour = Behaviour::closeWithoutReply;
    return r;
}

//==============================================================================
struct StandInService::Impl
{
    // -1 whenever there is no listening socket, which isRunning reads as not running.
    int listenFd = -1;
    int port = 0;
    // Atomic because the accept and connection loops read it without taking the mutex.
    std::atomic<bool> stopping { false };
    std::thread acceptThread;

    // Guards the log, the replies, the list of connection threads, the counters and heldReleased.
    // Mutable, as is the condition variable, so that the const getters and waits can use it.
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<Request> log;
    // Shared, not copied, by the connections that answer with them: a copy of a body of tens of megabytes
    // per request, under a sanitizer on a loaded machine, held the headers back past the client's time-out.
    std::map<juce::String, std::shared_ptr<const Reply>> replies;
    // Null until a test sets one; serve then answers unknown paths with a 404.
    std::shared_ptr<const Reply> defaultReply;
    // Threads of finished connections stay here too, until stop joins them.
    std::vector<std::thread> connections;
    // accepted only grows, so its limit covers the server's whole life; open falls again as
    // replies go out, and mostOpen keeps its peak.
    int accepted = 0, open = 0, mostOpen = 0;
    // Stays set once released, so replies marked as held that are asked for later do not wait.
    bool heldReleased = false;
    int bodiesSent = 0, bodiesCutShort = 0; // replies whose body went out whole, or whose reader hung up first

    // On failure listenFd is -1 and no thread runs, so the service can still be stopped and
    // destroyed as usual.
    bool start()
    {
        listenFd = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listenFd < 0)
            return false;

        const int yes = 1;
        ::setsockopt (listenFd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof (yes));

        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        // Port 0 lets the system choose a free one, which getsockname reads back below, so test
        // programs running side by side do not collide.
        address.sin_port = 0;

        socklen_t length = sizeof (address);
        if (::bind (listenFd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0
            || ::listen (listenFd, 128) != 0
            || ::getsockname (listenFd, reinterpret_cast<sockaddr*> (&address), &length) != 0)
        {
            ::close (listenFd);
            listenFd = -1;
            return false;
        }

        port = ntohs (address.sin_port);
        // Started last, because the loop uses listenFd from its first round.
        acceptThread = std::thread ([this] { acceptLoop(); });
        return true;
    }

    // The order matters: the accept thread is joined before its socket is closed, and before the
    // connections are collected, so none can be added afterwards. A second call finds nothing left
    // to join.
    void stop()
    {
        {
            const std::lock_guard<std::mutex> lock (mutex); // no waiter misses the wake-up
            stopping = true;
        }
        changed.notify_all();

        if (acceptThread.joinable())
            acceptThread.join();

        if (listenFd >= 0)
        {
            ::close (listenFd);
            listenFd = -1;
        }

        std::vector<std::thread> toJoin;
        {
            const std::lock_guard<std::mutex> lock (mutex);
            // Taken out under the lock but joined without it: a connection thread needs the mutex
            // to finish, so joining while holding it would deadlock.
            toJoin.swap (connections);
        }
        for (auto& t : toJoin)
            t.join();
    }

    void acceptLoop()
    {
        while (! stopping)
        {
            // A short poll instead of a blocking accept, so that the loop sees a stop within about
            // 50 ms.
            pollfd p { listenFd, POLLIN, 0 };
            if (::poll (&p, 1, 50) <= 0)
                continue;

            const int fd = ::accept4 (listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;

            const std::lock_guard<std::mutex> lock (mutex);
            // A connection over either limit is closed unread, and neither logged nor counted.
            if (accepted >= maxConnections || open >= maxConcurrent)
            {
                ::close (fd);
                continue;
            }

            ++accepted;
            // Counted here and not in the new thread, so that the limit check for the next
            // connection already includes this one.
            mostOpen = std::max (mostOpen, ++open);
            connections.emplace_back ([this, fd] { serve (fd); });
        }
    }

    /** Waits until the server stops, the client hangs up or the time passes. */
    void waitWhileConnected (int fd, int milliseconds, bool endWhenClientLeaves)
    {
        const auto deadline = Clock::now() + std::chrono::milliseconds (milliseconds);

        while (! stopping && Clock::now() < deadline)
        {
            // In this mode the socket is not looked at: a scripted delay lasts its full time even
            // if the client hangs up.
            if (! endWhenClientLeaves)
            {
                std::this_thread::sleep_for (std::chrono::milliseconds (10));
                continue;
            }

            pollfd p { fd, POLLIN, 0 };
            if (::poll (&p, 1, 20) > 0)
            {
                char scratch[4096]; // anything more the client sends is dropped; nothing means it left
                if (::recv (fd, scratch, sizeof (scratch), MSG_DONTWAIT) <= 0)
                    return;
            }
        }
    }

    /** Sends a tenth of bytesPerSecond spaces every 100 ms until the reader leaves, the server stops or
        maxTrickleMs pass. */
    void trickle (int fd, int bytesPerSecond)
    {
        // 1000 bytes a second gives pieces of 100 spaces.
        const std::string piece ((size_t) std::max (1, bytesPerSecond / 10), ' ');
        const auto deadline = Clock::now() + std::chrono::milliseconds (maxTrickleMs);

        while (! stopping && Clock::now() < deadline)
        {
            if (! sendAll (fd, piece.data(), piece.size()))
                return;

            // The pause is spent in polls of 20 ms, so a stop or a hang-up ends it early instead
            // of showing only at the next send.
            const auto next = Clock::now() + std::chrono::milliseconds (100);
            while (! stopping && Clock::now() < next)
            {
                pollfd p { fd, POLLIN, 0 };
                if (::poll (&p, 1, 20) > 0)
                {
                    char scratch[4096];
                    if (::recv (fd, scratch, sizeof (scratch), MSG_DONTWAIT) <= 0)
                        return; // the reader left
                }
            }
        }
    }

    /** Sends the body a piece at a time, a pause before each, at bytesPerSecond at most: a late pause never
        makes up for itself with a burst. False on hang-up or stop. */
    bool sendPaced (int fd, const juce::MemoryBlock& body, int bytesPerSecond)
    {
        constexpr int stepMs = 16;
        // 1000 / 16 is 62 in integers, so 62000 bytes a second gives pieces of 1000 bytes. At
        // least one byte is taken, or the loop would not advance.
        const auto piece = (size_t) std::max (1, bytesPerSecond / (1000 / stepMs));
        const auto* data = static_cast<const char*> (body.getData());
        for (size_t sent = 0; sent < body.getSize(); sent += piece)
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (stepMs));
            if (stopping || ! sendAll (fd, data + sent, std::min (piece, body.getSize() - sent)))
                return false;
        }
        return true;
    }

    /** Reads until the buffer holds at least wanted bytes; false on hang-up, time-out or stop. */
    bool readAtLeast (int fd, std::string& buffer, size_t wanted, Clock::time_point deadline)
    {
        // A chunk is appended whole, so the buffer can end up with more than was wanted; the
        // caller deals with the rest.
        char chunk[16384];
        while (buffer.size() < wanted)
        {
            // The deadline is a point in time that readRequest passes to each call, so a client
            // sending a little at a time does not extend it.
            if (stopping || Clock::now() >= deadline)
                return false;

            pollfd p { fd, POLLIN, 0 };
            if (::poll (&p, 1, 20) <= 0)
                continue;

            const auto n = ::recv (fd, chunk, sizeof (chunk), 0);
            if (n <= 0)
                return false;
            buffer.append (chunk, (size_t) n);
        }
        return true;
    }

    // Fills request from the socket. On false the caller closes the connection without logging or
    // answering it.
    bool readRequest (int fd, Request& request)
    {
        const auto deadline = Clock::now() + std::chrono::milliseconds (requestReadTimeoutMs);
        std::string buffer;

        size_t headerEnd = std::string::npos;
        // Asking for one byte more than it has makes each round take whatever arrives next, then
        // look for the blank line again.
        while ((headerEnd = buffer.find ("\r\n\r\n")) == std::string::npos)
            if (buffer.size() > maxHeaderBytes || ! readAtLeast (fd, buffer, buffer.size() + 1, deadline))
                return false;

        const auto lines = juce::StringArray::fromLines (juce::String::fromUTF8 (buffer.data(), (int) headerEnd));
        const auto requestLine = juce::StringArray::fromTokens (lines[0], " ", {});
        if (requestLine.size() < 3)
            return false;

        request.method = requestLine[0];
        const auto target = requestLine[1];
        // "/a?x=1" gives the path "/a" and the query "x=1". The path is kept as sent, without
        // decoding escapes, and is the key under which replies are found.
        request.path = target.upToFirstOccurrenceOf ("?", false, false);
        request.query = target.fromFirstOccurrenceOf ("?", false, false);

        for (int i = 1; i < lines.size(); ++i)
            if (lines[i].containsChar (':'))
                request.headers.set (lines[i].upToFirstOccurrenceOf (":", false, false).trim().toLowerCase(),
                                     lines[i].fromFirstOccurrenceOf (":", false, false).trim());

        request.contentType = request.headers["content-type"];
        addFormFields (request.query.toStdString(), request.fields);

        const auto lengthText = request.headers["content-length"];
        // A missing header reads as 0, so the request is taken to have no body.
        const auto length = lengthText.getLargeIntValue();
        if (length < 0 || length > maxRequestBytes)
            return false;

        // A client that sends this header may hold its body back until it gets the interim reply.
        if (request.headers["expect"].equalsIgnoreCase ("100-continue") && length > 0)
        {
            const std::string proceed = "HTTP/1.1 100 Continue\r\n\r\n";
            sendAll (fd, proceed.data(), proceed.size());
        }

        // The reads above may have brought in the start of the body along with the headers;
        // reading goes on from there.
        std::string body = buffer.substr (headerEnd + 4);
        if (! readAtLeast (fd, body, (size_t) length, deadline))
            return false;
        body.resize ((size_t) length);

        // A body of any other type is read in full, but its content is not kept in the request.
        if (request.contentType.startsWithIgnoreCase ("application/x-www-form-urlencoded"))
            addFormFields (body, request.fields);
        else if (request.contentType.startsWithIgnoreCase ("multipart/form-data"))
            addMultipartParts (body, request.contentType, request);

        return true;
    }

    /** The connection stops counting as open once its reply is out (or it is closed). */
    void markAnswered (bool& answered)
    {
        // The flag belongs to one connection and makes open fall once only, though both answer and
        // serve call this.
        if (answered)
            return;
        answered = true;
        const std::lock_guard<std::mutex> lock (mutex);
        --open;
    }

    /** Waits until the test releases held replies, the server stops or maxStallMs pass. */
    void waitUntilReleased()
    {
        std::unique_lock<std::mutex> lock (mutex);
        // Returns at once if the release came earlier. The mutex is free during the wait, so other
        // connections go on.
        changed.wait_for (lock, std::chrono::milliseconds (maxStallMs), [this] { return heldReleased || stopping; });
    }

    // Plays out one reply. Where it returns without marking the connection answered, serve does so
    // after closing the socket.
    void answer (int fd, const Reply& reply, bool& answered)
    {
        // Comes before the choice of behaviour, so even a reply that only closes or stalls can be
        // held.
        if (reply.held)
            waitUntilReleased();

        switch (reply.behaviour)
        {
            case Behaviour::closeWithoutReply:
                ::shutdown (fd, SHUT_RDWR);
                return;

            case Behaviour::stallBeforeReply:
                waitWhileConnected (fd, maxStallMs, true);
                return;

            case Behaviour::reply:
            case Behaviour::stallMidBody:
            case Behaviour::trickle:
                break;
        }

        if (reply.delayMs > 0)
            waitWhileConnected (fd, reply.delayMs, false);
        if (stopping)
            return;

        auto head = juce::String ("HTTP/1.1 ") + juce::String (reply.status) + " " + reasonPhrase (reply.status) + "\r\n"
                    + "Content-Type: " + reply.contentType + "\r\n";
        // A length scripted in the headers wins, which trickle relies on. With withoutLength and
        // none scripted, only the end of the connection tells the client that the body is over.
        if (! reply.withoutLength && ! reply.headers.containsKey ("Content-Length"))
            head << "Content-Length: " << juce::String ((juce::int64) reply.body.getSize()) << "\r\n";
        for (const auto& key : reply.headers.getAllKeys())
            head << key << ": " << reply.headers[key] << "\r\n";
        head << "Connection: close\r\n\r\n";

        if (! sendAll (fd, head.toRawUTF8(), head.getNumBytesAsUTF8()))
            return;

        if (reply.behaviour == Behaviour::trickle)
        {
            trickle (fd, reply.trickleBytesPerSecond);
            {
                const std::lock_guard<std::mutex> lock (mutex);
                // A trickled body counts as cut short however it ended, so waitForBodiesEnded sees
                // it.
                ++bodiesCutShort;
            }
            changed.notify_all();
            return;
        }

        if (reply.behaviour == Behaviour::stallMidBody)
        {
            // Kept between 0 and the body's size: 500 asked of a 200-byte body sends 200. The
            // header still gives the full length unless the script changed it, and this body
            // counts as neither sent nor cut short.
            const auto partial = std::min ((size_t) std::max (0, reply.bytesBeforeStall), reply.body.getSize());
            if (sendAll (fd, static_cast<const char*> (reply.body.getData()), partial))
                waitWhileConnected (fd, maxStallMs, true);
            return;
        }

        // True means the system took every byte for sending, not that the client has read them.
        const bool whole = reply.paceBytesPerSecond > 0 ? sendPaced (fd, reply.body, reply.paceBytesPerSecond)
                                                        : sendAll (fd, static_cast<const char*> (reply.body.getData()), reply.body.getSize());
        {
            const std::lock_guard<std::mutex> lock (mutex);
            ++(whole ? bodiesSent : bodiesCutShort);
        }
        changed.notify_all();
        // Done before the closing wait, so a client that has its reply and connects again is not
        // counted as two connections at once.
        markAnswered (answered);
        ::shutdown (fd, SHUT_WR);
        waitWhileConnected (fd, 2000, true); // let the client read to the end before the socket goes
    }

    // The body of a connection's thread; it owns the socket and closes it whether or not a request
    // could be read.
    void serve (int fd)
    {
        bool answered = false;
        Request request;
        if (readRequest (fd, request))
        {
            std::shared_ptr<const Reply> scripted;
            {
                const std::lock_guard<std::mutex> lock (mutex);
                // Logged before the reply starts, so a test can see a request whose reply is still
                // held or stalled.
                log.push_back (request);
                const auto found = replies.find (request.path);
                // Holding the shared pointer keeps this reply alive while it is sent, even if
                // setReply replaces it meanwhile.
                scripted = found != replies.end() ? found->second : defaultReply;
            }
            changed.notify_all();
            if (scripted == nullptr)
                scripted = std::make_shared<const Reply> (Reply::text ("no reply scripted for this path", 404, "text/plain"));
            answer (fd, *scripted, answered);
        }

        ::close (fd);
        markAnswered (answered);
    }
};

//==============================================================================
StandInService::StandInService() : impl (std::make_unique<Impl>())
{
    // A failed start is not reported here; isRunning tells.
    impl->start();
}

StandInService::~StandInService()
{
    stop();
}

bool StandInService::isRunning() const
{
    return impl->listenFd >= 0 && ! impl->stopping;
}

int StandInService::getPort() const
{
    return impl->port;
}

juce::String StandInService::getBaseAddress() const
{
    // The numeric address matches the IPv4 socket; a host name might lead to IPv6 first.
    return "http://127.0.0.1:" + juce::String (impl->port);
}

juce::URL StandInService::url (const juce::String& path) const
{
    return juce::URL (getBaseAddress() + "/" + path.trimCharactersAtStart ("/"));
}

void StandInService::setReply (const juce::String& path, Reply reply)
{
    const std::lock_guard<std::mutex> lock (impl->mutex);
    // The key must be the path as requested, with its leading slash and without a query: "/a" for
    // url ("a"). Replies already being sent are not affected.
    impl->replies[path] = std::make_shared<const Reply> (std::move (reply));
}

void StandInService::setDefaultReply (Reply reply)
{
    const std::lock_guard<std::mutex> lock (impl->mutex);
    impl->defaultReply = std::make_shared<const Reply> (std::move (reply));
}

juce::Array<StandInService::Request> StandInService::getRequests() const
{
    const std::lock_guard<std::mutex> lock (impl->mutex);
    // A copy, so the caller can go through it while connections add to the log.
    juce::Array<Request> result;
    for (const auto& r : impl->log)
        result.add (r);
    return result;
}

juce::Array<StandInService::Request> StandInService::getRequests (const juce::String& path) const
{
    juce::Array<Request> result;
    for (const auto& r : getRequests())
        if (r.path == path)
            result.add (r);
    return result;
}

bool StandInService::waitForRequests (int count, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock (impl->mutex);
    // Counts all requests since the start, not just new ones. A stop also ends the wait, so the
    // count is checked again for the result.
    return impl->changed.wait_for (lock, std::chrono::milliseconds (timeoutMs),
                                   [&] { return (int) impl->log.size() >= count || impl->stopping; })
           && (int) impl->log.size() >= count;
}

bool StandInService::waitForBodiesEnded (int count, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock (impl->mutex);
    // Counts bodies that went out whole and those cut short alike, again since the start.
    const auto ended = [&] { return impl->bodiesSent + impl->bodiesCutShort >= count; };
    return impl->changed.wait_for (lock, std::chrono::milliseconds (timeoutMs), [&] { return ended() || impl->stopping; }) && ended();
}

void StandInService::releaseHeldReplies()
{
    {
        const std::lock_guard<std::mutex> lock (impl->mutex);
        impl->heldReleased = true;
    }
    impl->changed.notify_all();
}

int StandInService::getBodiesCutShort() const
{
    const std::lock_guard<std::mutex> lock (impl->mutex);
    return impl->bodiesCutShort;
}

int StandInService::getMostConcurrentConnections() const
{
    const std::lock_guard<std::mutex> lock (impl->mutex);
    return impl->mostOpen;
}

void StandInService::stop()
{
    impl->stop();
}

int StandInService::unusedPort()
{
    const int fd = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 9;

    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    socklen_t length = sizeof (address);

    // Stays 9 if the system gives no port, the same value as when no socket can be made.
    int port = 9;
    if (::bind (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) == 0
        && ::getsockname (fd, reinterpret_cast<sockaddr*> (&address), &length) == 0)
        port = ntohs (address.sin_port);

    ::close (fd); // bound but never listening: nothing answers there once it is closed
    return port;
}
} // namespace vexley::test
