#include "service/API_Adaptor.h"

namespace vexley
{
juce::ValueTree userData { "userData" };

API_Adaptor::API_Adaptor() : juce::Thread ("API connection")
{
    responses.ensureStorageAllocated (4);
}

API_Adaptor::~API_Adaptor()
{
    stopTimer();
    stopThread (100000);
    masterReference.clear();
}

juce::URL API_Adaptor::getServiceBaseURL()
{
    return juce::URL ("https://api.orvanesoftware.com");
}

void API_Adaptor::addRequest (juce::URL url, RequestType type, juce::File file)
{
    const juce::ScopedLock sl (requestLock);
    requests.add ({ std::move (url), type, std::move (file) });
}

void API_Adaptor::saveResponse (juce::URL url, juce::String text)
{
    {
        const juce::ScopedLock sl (responseLock);
        const auto address = url.toString (true);
        responses.removeIf ([&] (const Response& r) { return r.url.toString (true) == address; });
        // The reply's tree is filled by the JSON reader, which comes with the real client.
        responses.add ({ std::move (text), juce::ValueTree ("response"), juce::Time::getMillisecondCounter(), std::move (url) });
    }
    sendChangeMessage();
}

void API_Adaptor::removeOldResponses()
{
    const auto now = juce::Time::getMillisecondCounter();
    const juce::ScopedLock sl (responseLock);
    responses.removeIf ([&] (const Response& r) { return now - r.timeStamp > responseLifetimeMs; });
}

void API_Adaptor::removeResponse (const Response& response)
{
    const auto address = response.url.toString (true);
    const juce::ScopedLock sl (responseLock);
    responses.removeIf ([&] (const Response& r) { return r.url.toString (true) == address; });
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

juce::ValueTree API_Adaptor::get_OV_UserInfo (juce::String email, bool synchronous)
{
    const auto url = getServiceBaseURL().getChildURL ("registration/get_user_info/").withParameter ("user_email", email);

    if (synchronous)
        return juce::ValueTree ("userData"); // no connection yet: the reply of an unreachable service

    addRequest (url, apiCall);
    return {};
}
} // namespace vexley
