#include "aax/wrapper/MessageThread.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <future>
#include <mutex>
#include <thread>

namespace vexley::AAXClasses
{
namespace
{
juce::JUCEApplicationBase* noApplication() { return nullptr; }

struct Runner
{
    std::mutex lock;
    std::thread thread;
    std::atomic<bool> running { false };

    ~Runner()
    {
        // The host unloads the bundle without shutting it down: the thread must not outlive the code it runs.
        stop();
    }

    void stop()
    {
        const std::lock_guard<std::mutex> guard (lock);
        if (! thread.joinable())
            return;
        // The quit message is posted by the message thread itself, and only once this thread is out of its
        // own post: JUCE touches the message manager and its queue after posting, and the message thread
        // deletes both as soon as it has seen the quit message.
        auto posted = std::make_shared<std::atomic<bool>> (false);
        if (juce::MessageManager::getInstanceWithoutCreating() != nullptr)
            juce::MessageManager::callAsync ([posted] {
                while (! posted->load())
                    std::this_thread::yield();
                if (auto* mm = juce::MessageManager::getInstanceWithoutCreating())
                    mm->stopDispatchLoop();
            });
        posted->store (true);
        thread.join();
        running = false;
    }
};

Runner& runner()
{
    static Runner instance;
    return instance;
}

void runMessageLoop (std::promise<bool>& started)
{
    juce::PluginHostType::jucePlugInClientCurrentWrapperType = juce::AudioProcessor::wrapperType_AAX;
    {
        // This thread creates the message manager, which makes it JUCE's message thread.
        juce::ScopedJuceInitialiser_GUI juce;
        auto* mm = juce::MessageManager::getInstance();
        mm->setCurrentThreadAsMessageThread();

        // Set after the message manager exists, so that JUCE leaves the host's Ctrl-C handler alone, and
        // before any window, so that JUCE installs its X error handlers (a bare X server sends BadAtom).
        juce::JUCEApplicationBase::createInstance = &noApplication;

        started.set_value (true);
        mm->runDispatchLoop();
    } // deletes JUCE's singletons and the message manager here, on the message thread
}
} // namespace

bool MessageThread::ensureRunning()
{
    Runner& r = runner();
    const std::lock_guard<std::mutex> guard (r.lock);
    if (r.running)
        return true;
    if (r.thread.joinable()) // a loop that ended by itself (the X connection broke)
        r.thread.join();

    try
    {
        std::promise<bool> started;
        auto isStarted = started.get_future();
        r.thread = std::thread ([&started] {
            try
            {
                runMessageLoop (started);
            }
            catch (...)
            {
                try
                {
                    started.set_value (false);
                }
                catch (...)
                {
                }
            }
        });
        r.running = isStarted.get();
        if (! r.running)
            r.thread.join();
    }
    catch (...)
    {
        r.running = false;
    }
    return r.running;
}

bool MessageThread::isThisTheMessageThread()
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    return mm != nullptr && runner().running && mm->isThisTheMessageThread();
}

bool MessageThread::isRunning()
{
    return runner().running;
}

bool MessageThread::callSync (const std::function<void()>& work)
{
    if (isThisTheMessageThread())
    {
        work();
        return true;
    }
    if (! ensureRunning())
        return false;

    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    const bool posted = juce::MessageManager::callAsync ([done, &work] {
        try
        {
            work();
            done->set_value();
        }
        catch (...)
        {
            done->set_exception (std::current_exception());
        }
    });
    if (! posted)
        return false;

    try
    {
        finished.get();
    }
    catch (const std::future_error&)
    {
        return false; // dropped unrun: the loop stopped first
    }
    return true;
}

void MessageThread::shutdown()
{
    runner().stop();
}
} // namespace vexley::AAXClasses
