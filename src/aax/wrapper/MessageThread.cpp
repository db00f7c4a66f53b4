// The framework's window system and its X library's functions (leaveTheDisplayOpenAtTheExit).
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "aax/wrapper/MessageThread.h"

#include "aax/wrapper/XErrors.h"

#include "aax/lib/ACFUnknown.h"
#include "foundation/DiskWait.h"
#include "foundation/ExitWatch.h"
#include "foundation/MessageSink.h"
#include "foundation/ThreadCancellation.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <future>
#include <mutex>
#include <new>
#include <optional>
#include <thread>

#include <dlfcn.h>
#include <unistd.h>

namespace vexley::AAXClasses
{
namespace
{
/** What a call to the message thread shares with the message that runs it: a caller that gives up (the
    thread is held at the exit) leaves the message unable to run its work later. */
struct SyncCall
{
    std::mutex lock;
    std::condition_variable changed;
    bool running = false;
    bool done = false;
    bool abandoned = false;
    bool messageGone = false; // the message ran or was dropped unrun (the loop stopped first)
    std::exception_ptr thrown;
};

/** Goes with the last copy of the message that runs a call. */
struct SyncCallMessage
{
    std::shared_ptr<SyncCall> call;
    ~SyncCallMessage()
    {
        {
            const std::lock_guard<std::mutex> guard (call->lock);
            call->messageGone = true;
        }
        call->changed.notify_all();
    }
};

/** Waits up to `timeoutMs` on the end's clock (it stands still while a thread of ours waits for the disk) for
    `future`. Whether it became ready. */
template <typename Future>
bool readyWithin (Future& future, int timeoutMs)
{
    const auto until = diskwait::endsNow() + std::chrono::milliseconds (std::max (0, timeoutMs));
    for (;;)
    {
        const int left = diskwait::msUntil (until);
        if (future.wait_for (std::chrono::milliseconds (std::min (left, 20))) == std::future_status::ready)
            return true;
        if (left == 0)
            return false;
    }
}

struct Runner
{
    std::mutex lock;
    std::thread thread;
    std::shared_future<void> ended; // ready once the message thread has ended
    std::atomic<bool> running { false };
    std::atomic<bool> parked { false };

    std::atomic<bool> endingAtTheExit { false }; // the end's work runs at the process's exit (not an unload)

    std::mutex parkLock;
    std::condition_variable parkChanged;
    bool released = false;

    /** Holds the message thread in one message, after it has written what the user made: at the end nothing
        of the framework may run while the threads of ours end. A thread busy with a long piece of work is not
        waited for beyond `timeoutMs`; false then (and when there is no loop to hold), and the saves were not
        written. */
    bool park (int timeoutMs)
    {
        const std::lock_guard<std::mutex> guard (lock);
        if (! running || parked || juce::MessageManager::getInstanceWithoutCreating() == nullptr)
            return false;
        auto arrived = std::make_shared<std::promise<void>>();
        auto hasArrived = arrived->get_future();
        parked = true;
        if (juce::MessageManager::callAsync ([this, arrived] {
                exitwatch::saveEverything();
                arrived->set_value();
                std::unique_lock<std::mutex> held (parkLock);
                parkChanged.wait (held, [this] { return released; });
                // Dispatching ends here: JUCE's singletons go after the loop (its timer thread with them), the
                // message manager stays for what the host's objects still hold.
                if (auto* mm = juce::MessageManager::getInstanceWithoutCreating())
                    mm->stopDispatchLoop();
            }))
            return readyWithin (hasArrived, timeoutMs);
        return false;
    }

    /** Ends a held thread at the exit: the loop ends, the framework's singletons are deleted there, and the
        thread is waited for up to `timeoutMs` (one that never arrived at the hold is left to the process's
        end). */
    bool endParked (int timeoutMs)
    {
        {
            const std::lock_guard<std::mutex> held (parkLock);
            released = true;
        }
        parkChanged.notify_all();
        return joinWithin (timeoutMs);
    }

    /** Joins the thread once it has ended, waiting up to `timeoutMs` (negative: for ever). */
    bool joinWithin (int timeoutMs)
    {
        const std::lock_guard<std::mutex> guard (lock);
        if (! thread.joinable())
            return true;
        if (timeoutMs >= 0 && ended.valid() && ! readyWithin (ended, timeoutMs))
            return false;
        thread.join();
        ended = {}; // nothing left on the heap once the library is unloaded
        running = false;
        return true;
    }

    /** Stops the loop and joins the thread: JUCE shuts down on it (at the process's exit with objects of the
        host's alive, its message manager stays). Waits up to `timeoutMs` (negative: for ever). */
    bool stop (int timeoutMs = -1)
    {
        {
            const std::lock_guard<std::mutex> guard (lock);
            if (! thread.joinable())
                return true;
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
        }
        return joinWithin (timeoutMs);
    }
};

Runner& runner()
{
    // Never destroyed: the end itself stops the thread, and a host that exits with objects alive may still
    // release them afterwards.
    alignas (Runner) static unsigned char storage[sizeof (Runner)];
    static Runner* const instance = new (storage) Runner();
    return *instance;
}

// Both on the end's clock: a message thread that writes the user's files to a slow disk is waited for.
/** How long the end waits for the message thread to reach its hold (and write the user's work there). */
constexpr int messageThreadHoldMs = 2000;
/** How long it waits at least for the message thread to end once it is let go. */
constexpr int messageThreadEndMs = 500;

/** Whether an editor's window was made in this load. */
std::atomic<bool> windowsMade { false };

using diskwait::msUntil;

/** The binding's part of the library's end (foundation/ExitWatch.h), before `end`: the message thread writes
    what the user made and is held, so that nothing on it starts a thread again; the threads of ours are
    asked to end and the host's calls under way finish; then the loop ends. With no object of the host's
    left, JUCE shuts down on it as at ACFShutdown; with some left, its singletons go (its timer thread ends)
    and the message manager stays for what those objects hold. False when the message thread did not end. */
bool endTheLibrary (exitwatch::Clock::time_point end, bool atExit)
{
    Runner& r = runner();
    r.endingAtTheExit = atExit;
    const bool held = r.park (std::min (messageThreadHoldMs, msUntil (end)));
    if (! held && ! r.running)
        exitwatch::saveEverything();
    // A message thread busy past the hold keeps what it has: writing beside it could tear what it is changing.

    exitwatch::askRegisteredThreads();
    exitwatch::waitForHostCalls (msUntil (end));
    exitwatch::waitForRegisteredThreads (msUntil (end));
    // The loop's last messages may start a thread of ours again: the end asks and waits for the registered
    // threads once more after this, and joins every thread of ours.
    if (r.parked)
        return r.endParked (std::max (msUntil (end), messageThreadEndMs));
    return r.stop (std::max (msUntil (end), messageThreadEndMs));
}

/** At the process's exit the framework's display connection stays open to the process's end: closing it makes
    the GL driver let go of its own library (dlclose), which waits for the loader's lock, and the end never waits
    for the loader (an exit inside a load holds it for good). The window system is our copy of the framework's,
    and the function it closes the display with is one of the slots it fills itself at its start. The framework
    closes the display holding its lock, and lets go of the lock only through the display it has just forgotten:
    the lock is given back here, or the GL library's own end at the process's exit would wait for it for good. */
void leaveTheDisplayOpenAtTheExit()
{
    if (! runner().endingAtTheExit)
        return;
    auto* symbols = juce::X11Symbols::getInstanceWithoutCreating();
    if (symbols == nullptr)
        return;
    symbols->xCloseDisplay = [] (::Display* display) {
        if (auto* x = juce::X11Symbols::getInstanceWithoutCreating())
            x->xUnlockDisplay (display);
        return 0;
    };
    if (auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating())
        exitwatch::leaveToTheProcessEnd (windowSystem->getDisplay());
}

void runMessageLoop (std::promise<bool>& started)
{
    juce::PluginHostType::jucePlugInClientCurrentWrapperType = juce::AudioProcessor::wrapperType_AAX;

    // This thread creates the message manager, which makes it JUCE's message thread. The framework shuts
    // down when this function ends, and our X error handlers go after its display, unless it is left to the
    // process's end (nothing of it is on the heap, so leaving it loses nothing that a leak check at the end
    // would count).
    struct Framework
    {
        bool left = false;
        Framework() { juce::initialiseJuce_GUI(); }
        ~Framework()
        {
            if (left)
                return;
            leaveTheDisplayOpenAtTheExit();
            juce::shutdownJuce_GUI();
            xerrors::afterTheFramework();
        }
    } framework;
    auto* mm = juce::MessageManager::getInstance();
    mm->setCurrentThreadAsMessageThread();

    started.set_value (true);
    mm->runDispatchLoop();

    if (exitwatch::isProcessExiting() && CACFUnknown::GetActiveObjectCount() > 0)
    {
        // The host's objects outlive the framework here: its singletons go (its timer thread ends), the
        // message manager and its queue stay for what those objects still hold, and so do the windows of
        // editors the host left open (only the desktop's list, which goes, knew of them). Asked with no window
        // ever made, the framework would make its desktop now: a display connection and a settings process.
        for (int i = 0; windowsMade.load() && i < juce::ComponentPeer::getNumPeers(); ++i)
            exitwatch::leaveToTheProcessEnd (juce::ComponentPeer::getPeer (i));
        leaveTheDisplayOpenAtTheExit();
        juce::DeletedAtShutdown::deleteAll();
        framework.left = true;
    }
    // Otherwise JUCE's singletons and the message manager are deleted here, on the message thread.
}
} // namespace

bool MessageThread::ensureRunning()
{
    Runner& r = runner();
    exitwatch::setEndWork (&endTheLibrary);
    messages::setBeforeWindows (&MessageThread::noteWindowsMade); // a toast is a window too
    CACFUnknown::SetLeaveToProcessEnd (&exitwatch::isProcessExiting);
    const std::lock_guard<std::mutex> guard (r.lock);
    if (r.running)
        return true;
    if (exitwatch::isProcessExiting()) // no new framework while the process ends
        return false;
    if (r.thread.joinable()) // a loop that ended on its own
        r.thread.join();

    try
    {
        std::promise<bool> started;
        auto isStarted = started.get_future();
        auto ended = std::make_shared<std::promise<void>>();
        r.ended = ended->get_future().share();
        // Started with the host's signals held, and so is every thread it starts (the OpenGL render thread too).
        const exitwatch::AsynchronousSignalsHeld held;
        r.thread = std::thread ([&started, ended] {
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
            ended->set_value();
        });
        r.running = isStarted.get();
        if (! r.running)
            r.thread.join();
    }
    catch (...)
    {
        letCancellationThrough(); // in a join: the thread stays joinable for the next start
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

void MessageThread::noteWindowsMade() noexcept
{
    xerrors::beforeTheFirstWindow();
    windowsMade = true;
}

bool MessageThread::callSync (const std::function<void()>& work)
{
    if (isThisTheMessageThread())
    {
        work();
        return true;
    }
    // Once the process is exiting the host's calls do nothing: what it releases then ends with the process.
    const exitwatch::HostCall call;
    if (! call || runner().parked)
        return false;

    // Up to the wait the caller is not cancelled: the framework's post may not unwind.
    std::optional<CancellationHeld> held;
    held.emplace();
    if (! ensureRunning())
        return false;

    auto shared = std::make_shared<SyncCall>();
    auto message = std::make_shared<SyncCallMessage>();
    message->call = shared;
    const bool posted = juce::MessageManager::callAsync ([message, &work] {
        auto& c = *message->call;
        {
            const std::lock_guard<std::mutex> guard (c.lock);
            if (c.abandoned) // its caller has gone: `work` is no longer there
                return;
            c.running = true;
        }
        try
        {
            work();
        }
        catch (...)
        {
            c.thrown = std::current_exception();
        }
        {
            const std::lock_guard<std::mutex> guard (c.lock);
            c.done = true;
        }
        c.changed.notify_all();
    });
    message.reset();
    if (! posted)
        return false;

    std::unique_lock<std::mutex> guard (shared->lock);
    const auto settled = [&] { return shared->done || shared->messageGone; };
    // A caller cancelled in the wait (a host's thread) leaves the call as one held at the exit does, below; but
    // `work` is on its stack, so work under way is waited for before the unwind goes on.
    struct LeftByACancellation
    {
        SyncCall& call;
        std::unique_lock<std::mutex>& guard;
        bool waiting = true;
        ~LeftByACancellation()
        {
            if (! waiting)
                return;
            if (call.running)
                call.changed.wait (guard, [this] { return call.done || call.messageGone; });
            else
                call.abandoned = true;
        }
    } leaving { *shared, guard };
    held.reset();
    // Held at the exit before this call ran, it never will: the caller gives up and the message, should it
    // run after all, does nothing.
    while (! shared->changed.wait_for (guard, std::chrono::milliseconds (20), settled))
    {
        if (runner().parked && ! shared->running)
        {
            shared->abandoned = true;
            leaving.waiting = false;
            return false;
        }
    }
    leaving.waiting = false;
    if (! shared->done)
        return false; // dropped unrun: the loop stopped first
    if (shared->thrown != nullptr)
        std::rethrow_exception (shared->thrown);
    return true;
}

void MessageThread::shutdown()
{
    if (exitwatch::isProcessExiting()) // the end's own work ends the thread; nothing here may wait for it
        return;
    const CancellationHeld held; // a loop told to stop is joined before this returns
    runner().stop();
}
} // namespace vexley::AAXClasses
