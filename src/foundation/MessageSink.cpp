#include "foundation/MessageSink.h"

#include "foundation/ExitWatch.h"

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
    // Held while the observer is called: once setObserver has returned, the one it replaced is not called
    // again (it may reach the host's services, which go at shut-down).
    juce::CriticalSection observerLock;
    messages::Observer observer;
};

// Kept through the process's exit: threads of ours may still tell the user something while its statics go.
exitwatch::KeptUntilUnload<MessageRecord> theRecord;

MessageRecord& record()
{
    return theRecord.get();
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

    {
        const juce::ScopedLock sl (r.observerLock);
        if (r.observer != nullptr)
            r.observer (text);
    }

    return presenter;
}
} // namespace

void displayMessageWindow (const juce::String& text)
{
    const auto presenter = recordAndObserve (text);
    if (presenter == nullptr)
        return;

    const juce::MessageManagerLock mml (juce::Thread::getCurrentThread());
    if (mml.lockWasGained())
        presenter (text);
}

namespace messages
{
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
    const juce::ScopedLock sl (r.observerLock);
    std::swap (r.observer, observer);
    return observer;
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
