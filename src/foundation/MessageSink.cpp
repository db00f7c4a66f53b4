#include "foundation/MessageSink.h"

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
    messages::Observer observer;
};

MessageRecord& record()
{
    static MessageRecord instance;
    return instance;
}
} // namespace

void displayMessageWindow (const juce::String& text)
{
    auto& r = record();
    messages::Presenter presenter;
    messages::Observer observer;
    {
        const juce::ScopedLock sl (r.lock);
        r.recent.add (text);
        if (r.recent.size() > messages::maxRecorded)
            r.recent.removeRange (0, r.recent.size() - messages::maxRecorded);
        presenter = r.presenter;
        observer = r.observer;
    }

    if (observer != nullptr)
        observer (text);

    if (presenter == nullptr)
        return;

    const juce::MessageManagerLock mml (juce::Thread::getCurrentThread());
    if (mml.lockWasGained())
        presenter (text);
}

namespace messages
{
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
    const juce::ScopedLock sl (r.lock);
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
