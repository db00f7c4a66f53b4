#include "aax/wrapper/MessageThread.h"

#include "aax/lib/ACFUnknown.h"
#include "foundation/ExitWatch.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <chrono>
#include <future>
#include <mutex>
#include <new>
#include <thread>

#include <unistd.h>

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
    std::atomic<bool> parked { false };

    /** Holds the message thread in one message for the rest of the process: at its exit, with objects of the
        host's still alive, nothing of the framework may run beside the statics that are being destroyed. A
        thread busy with a long piece of work is not waited for beyond a moment. */
    void park()
    {
        const std::lock_guard<std::mutex> guard (lock);
        if (! running || parked || juce::MessageManager::getInstanceWithoutCreating() == nullptr)
            return;
        auto arrived = std::make_shared<std::promise<void>>();
        auto hasArrived = arrived->get_future();
        parked = true;
        if (juce::MessageManager::callAsync ([arrived] {
                arrived->set_value();
                for (;;)
                    ::pause();
            }))
            hasArrived.wait_for (std::chrono::seconds (2));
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

/** Stops the message thread when the library goes without a shut-down: the host unloads it (the thread must
    not outlive the code it runs) or the process ends on a thread the exit watch does not see. */
struct StopAtUnload
{
    ~StopAtUnload();
};

/** The framework's list of objects deleted at its shut-down is one of its statics, made at first use; made
    here, before StopAtUnload, it is destroyed after StopAtUnload has shut the framework down. */
void makeTheFrameworksShutdownList()
{
    struct First : juce::DeletedAtShutdown
    {
    };
    delete new First();
}

Runner& runner()
{
    // Never destroyed: a host that exits with objects alive may still call in while the statics go.
    alignas (Runner) static unsigned char storage[sizeof (Runner)];
    static Runner* const instance = [] {
        makeTheFrameworksShutdownList();
        return new (storage) Runner();
    }();
    static const StopAtUnload stopAtUnload;
    return *instance;
}

StopAtUnload::~StopAtUnload()
{
    // At the process's exit the watch has done what there was to do; what it left running ends with the process.
    if (! exitwatch::isProcessExiting())
        runner().stop();
}

/** How long the exit waits, in all, for threads of ours that are busy (a call in flight, a scan, an install). */
constexpr int threadsStopBudgetMs = 3000;

/** The host returns from main (or calls exit) with the library loaded and not shut down. This runs before
    any static of the process is destroyed: with no object of the host's left, the library shuts down as at
    ACFShutdown, the framework's singletons deleted while all they use is alive. With objects left, the
    message thread is held where it is and the framework ends with the process: nothing is deleted under
    those objects, and nothing of the framework runs beside the statics being destroyed (what the host
    releases meanwhile is left to the process's end). Either way the threads of ours that work for those
    objects (the service's calls, scans, installs) are stopped before the statics go. */
void stopAtProcessExit()
{
    if (CACFUnknown::GetActiveObjectCount() == 0)
    {
        exitwatch::stopRegisteredThreads (threadsStopBudgetMs);
        runner().stop();
    }
    else
    {
        // Held first, so that nothing on it starts a thread again; then the threads of the objects left end.
        runner().park();
        exitwatch::stopRegisteredThreads (threadsStopBudgetMs);
    }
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
    // Noticed on the host's main thread (the one that returns from main), whichever thread started the loop.
    exitwatch::watchFromMainThread (&stopAtProcessExit);
    const std::lock_guard<std::mutex> guard (r.lock);
    if (r.running)
        return true;
    if (exitwatch::isProcessExiting()) // no new framework while the process ends
        return false;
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
    if (runner().parked) // the process is ending: what the host releases now ends with it
        return false;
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
    exitwatch::stop();
}
} // namespace vexley::AAXClasses
