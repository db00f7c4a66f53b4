#include "foundation/MessageSink.h"

#include "foundation/ThreadCancellation.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>

namespace vexley
{
juce::Array<juce::Component*> activeSettingsWindows;

namespace
{
struct MessageRecord
{
    juce::CriticalSection lock;
    juce::StringArray recent;
    messages::Presenter presenter;
    // The observer is called outside the lock (it reaches the host), with the calls under way counted: once
    // setObserver has returned, the one it replaced is no longer being called and never is again (it may
    // reach the host's services, which go at shut-down).
    std::mutex observerLock;
    std::condition_variable observerCallsEnded;
    int observerCalls = 0;
    std::shared_ptr<const messages::Observer> observer;
};

// Set while this thread calls the observer. Static TLS: no allocation at a thread's first use.
__attribute__ ((tls_model ("initial-exec"))) thread_local bool observerIsCallingHere = false;

// Made at load, so that it goes after every static made later (the library's end stops our threads first).
MessageRecord theRecord;

MessageRecord& record()
{
    return theRecord;
}

/** Records the message and tells the observer; returns the presenter to show it with. */
messages::Presenter recordAndObserve (const juce::String& text)
{
    auto& r = record();
    messages::Presenter presenter;
    {
        const juce::ScopedLock sl (r.lock);
        r.recent.add (text);
        if (r.recent.size() > messages::maxRecorded)
            r.recent.removeRange (0, r.recent.size() - messages::maxRecorded);
        presenter = r.presenter;
    }

    std::shared_ptr<const messages::Observer> observer;
    {
        const std::lock_guard<std::mutex> guard (r.observerLock);
        if (r.observer != nullptr)
        {
            observer = r.observer;
            ++r.observerCalls;
        }
    }
    if (observer != nullptr)
    {
        // The call is over however the observer ends (the host's, it may be cancelled on the host's thread).
        struct CallOver
        {
            MessageRecord& r;
            ~CallOver()
            {
                observerIsCallingHere = false;
                {
                    const std::lock_guard<std::mutex> guard (r.observerLock);
                    --r.observerCalls;
                }
                r.observerCallsEnded.notify_all();
            }
        } over { r };
        observerIsCallingHere = true;
        try
        {
            (*observer) (text);
        }
        catch (...)
        {
            letCancellationThrough();
        }
    }

    return presenter;
}
} // namespace

void displayMessageWindow (const juce::String& text)
{
    displayMessageWindow (text, nullptr);
}

void displayMessageWindow (const juce::String& text, juce::Component* about)
{
    jassert (about == nullptr || juce::MessageManager::existsAndIsCurrentThread());
    const auto presenter = recordAndObserve (text);
    if (presenter == nullptr)
        return;

    const juce::MessageManagerLock mml (juce::Thread::getCurrentThread());
    if (mml.lockWasGained())
        presenter (text, about);
}

namespace messages
{
namespace
{
std::atomic<void (*)()> windowHook { nullptr };
} // namespace

void setBeforeWindows (void (*hook)()) noexcept
{
    windowHook = hook;
}

void beforeWindows()
{
    if (auto* hook = windowHook.load())
        hook();
}

void recordShown (const juce::String& text)
{
    recordAndObserve (text);
}

Presenter setPresenter (Presenter presenter)
{
    auto& r = record();
    const juce::ScopedLock sl (r.lock);
    std::swap (r.presenter, presenter);
    return presenter;
}

Observer setObserver (Observer observer)
{
    auto& r = record();
    auto replacement = observer != nullptr ? std::make_shared<const Observer> (std::move (observer)) : nullptr;
    std::unique_lock<std::mutex> guard (r.observerLock);
    auto replaced = std::exchange (r.observer, std::move (replacement));
    // A call from inside an observer would wait for itself: it only swaps.
    r.observerCallsEnded.wait (guard, [&] { return r.observerCalls == 0 || observerIsCallingHere; });
    return replaced != nullptr ? *replaced : Observer {};
}

juce::StringArray getRecent()
{
    auto& r = record();
    const juce::ScopedLock sl (r.lock);
    return r.recent;
}

void clearRecent()
{
    auto& r = record();
    const juce::ScopedLock sl (r.lock);
    r.recent.clear();
}
} // namespace messages
} // namespace vexley
