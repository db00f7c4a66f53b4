#pragma once

// The web service client. This is its least form: requests are queued and replies stored and announced
// with change messages, but nothing goes out on the network yet; the queue is there for the worker that
// will send it.

#include <juce_events/juce_events.h>
#include <juce_data_structures/juce_data_structures.h>

namespace vexley
{
/** The signed-in user's tree as the service client reads it ("email", "id"). Every plug-in instance makes
    it share the shared object's user tree. Message thread. */
extern juce::ValueTree userData;

/** One service client. Each owner (a processor, the library, a panel) holds its own and listens to its
    change messages, which arrive on the message thread after a reply was stored.
    Threads: addRequest, saveResponse, getResponses, getPendingRequests, removeOldResponses and
    removeResponse on any thread (they take the queue's or the replies' lock); the rest on the owner's
    thread (the message thread in practice). */
class API_Adaptor : public juce::ChangeBroadcaster,
                    public juce::ChangeListener,
                    public juce::Thread,
                    public juce::Timer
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

    /** One stored reply. Copies share the tree. */
    struct Response
    {
        juce::String text;
        juce::ValueTree tree { "response" };
        juce::uint32 timeStamp = 0;
        juce::URL url;
    };

    /** Builds the queue and the reply list; the worker thread "API connection" and the 100 ms timer are
        not started. */
    API_Adaptor();

    /** Stops the timer and the worker (waiting up to 100000 ms) and drops the queue and the replies. */
    ~API_Adaptor() override;

    /** The service's base address; every endpoint path is appended to it. */
    static juce::URL getServiceBaseURL();

    void addRequest (juce::URL url, RequestType type = apiCall, juce::File file = {});

    /** Stores a reply (replacing a stored one with the same address) and sends the change message. */
    void saveResponse (juce::URL url, juce::String text);

    /** Drops replies stored more than 5000 ms ago. */
    void removeOldResponses();

    /** Drops the stored replies with the same address as the given one. */
    void removeResponse (const Response& response);

    juce::Array<Response> getResponses() const;
    juce::Array<API_Request> getPendingRequests() const;

    /** The user record for an e-mail ("/registration/get_user_info/" with "user_email"). Queued: returns an
        invalid tree and the reply arrives later. Synchronous: the reply parsed into a "userData" tree, which
        is empty while the client cannot reach the service. */
    juce::ValueTree get_OV_UserInfo (juce::String email, bool synchronous);

    void changeListenerCallback (juce::ChangeBroadcaster*) override {}
    void run() override {}
    void timerCallback() override {}

    static constexpr juce::uint32 responseLifetimeMs = 5000;

private:
    mutable juce::CriticalSection requestLock, responseLock;
    juce::Array<API_Request> requests;
    juce::Array<Response> responses;

    JUCE_DECLARE_WEAK_REFERENCEABLE (API_Adaptor)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (API_Adaptor)
};
} // namespace vexley
