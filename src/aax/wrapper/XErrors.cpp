#include "aax/wrapper/XErrors.h"

#include "foundation/ExitWatch.h"

// The framework's window system, with the X library's declarations (it loads the library itself).
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

// A display's own lock (LockDisplay), as the X library's extensions take it.
#include <X11/Xlibint.h>
#undef min
#undef max
#include "foundation/MessageSink.h" // after the framework's header, which it includes without the X library's

#include <atomic>
#include <cerrno>
#include <ctime>

#include <dlfcn.h>
#include <pthread.h>

namespace vexley::AAXClasses::xerrors
{
namespace
{
using SetErrorHandler = XErrorHandler (*) (XErrorHandler);
using SetIOErrorHandler = XIOErrorHandler (*) (XIOErrorHandler);
using SetIOErrorExitHandler = void (*) (Display*, XIOErrorExitHandler, void*);
using DisplayUnlock = void (*) (Display*);

// The system's X library, as the framework loads it; held by us while a handler of ours is in place.
void* xlib = nullptr;
SetErrorHandler setErrorHandler = nullptr;
SetIOErrorHandler setIOErrorHandler = nullptr;
// Only in an X library that lets a display's broken connection not end the process (1.7.1 and later).
SetIOErrorExitHandler setIOErrorExitHandler = nullptr;
DisplayUnlock unlockDisplay = nullptr;

// What was in place before ours; written before ours go in, so the handlers only read them.
XErrorHandler previousErrorHandler = nullptr;
XIOErrorHandler previousIOErrorHandler = nullptr;
bool errorHandlerIn = false, ioErrorHandlerIn = false;

/** The framework's display while it is open; null before and after. */
std::atomic<Display*> ourDisplay { nullptr };

/** Set once the framework's display has lost its connection, until the framework ends. */
std::atomic<bool> connectionLost { false };

int onError (Display* display, XErrorEvent* event)
{
    if (display != nullptr && display == ourDisplay.load())
        return 0;
    return previousErrorHandler != nullptr ? previousErrorHandler (display, event) : 0;
}

/** A broken connection of ours is met quietly here; what Xlib does next is the display's own exit handler's
    (below). Any other display's goes to the handler before ours, and then to its own exit handler. */
int onIOError (Display* display)
{
    if (display != nullptr && display == ourDisplay.load())
        return 0;
    return previousIOErrorHandler != nullptr ? previousIOErrorHandler (display) : 0;
}

//==============================================================================
// Our display across a fork. A child forked while a thread of ours held the display's lock (the OpenGL render
// thread showing a frame, say) finds it held for good by a thread it does not have, and the GL library's end in
// the child, which lets go of every display it knew, waits for it for ever. The framework takes that lock only
// through its table of X functions (ScopedXLock): ours go in its place and count the threads inside. A fork waits,
// within a bound, until no thread of ours is inside, keeps them out, and holds the display's own lock (which any
// call on it takes for a moment, Mesa's on the render thread too) across the fork; parent and child let both go.

/** How long a fork waits at most for the threads of ours inside the display's lock: one frame's drawing, a few
    hundred milliseconds on a machine loaded twelve times over. One that waits for something the forking thread
    holds never comes out: the fork then goes ahead without the lock, and its child may hang as before. */
constexpr int longestForkWaitMs = 5000;

struct DisplayUse
{
    pthread_mutex_t lock;
    pthread_cond_t changed;
    int holders;      // threads of ours inside the framework's lock of the display
    bool forking;     // a fork waits or is under way: no thread of ours goes in meanwhile
    Display* display; // the framework's display, from its first window until it closes
};
DisplayUse use { PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER, 0, false, nullptr };
/** How deep this thread is in the framework's lock of the display. */
__attribute__ ((tls_model ("initial-exec"))) thread_local int heldHere = 0;
/** The display whose lock the forking thread holds across the fork (forks run their handlers one at a time). */
std::atomic<Display*> heldAcrossTheFork { nullptr };

using DisplayLock = void (*) (Display*);
using DisplayClose = int (*) (Display*);
DisplayLock frameworksLock = nullptr, frameworksUnlock = nullptr;
DisplayClose frameworksClose = nullptr;

void lockTheDisplay (Display* display)
{
    if (heldHere++ == 0)
    {
        pthread_mutex_lock (&use.lock);
        while (use.forking)
            pthread_cond_wait (&use.changed, &use.lock);
        ++use.holders;
        pthread_mutex_unlock (&use.lock);
    }
    frameworksLock (display);
}

/** Leaves a hold of this thread's (the framework may unlock a display it locked before ours went in: not one). */
void leaveTheDisplay()
{
    if (heldHere == 0 || --heldHere > 0)
        return;
    pthread_mutex_lock (&use.lock);
    if (--use.holders == 0 && use.forking)
        pthread_cond_broadcast (&use.changed);
    pthread_mutex_unlock (&use.lock);
}

void unlockTheDisplay (Display* display)
{
    frameworksUnlock (display);
    leaveTheDisplay();
}

/** The framework closes its display inside its lock, which then goes with it: no unlock follows. */
int closeTheDisplay (Display* display)
{
    const int result = frameworksClose (display);
    pthread_mutex_lock (&use.lock);
    if (display == use.display)
        use.display = nullptr;
    pthread_cond_broadcast (&use.changed); // a fork that waits goes ahead without it
    pthread_mutex_unlock (&use.lock);
    if (heldHere > 0)
    {
        heldHere = 1; // every hold of this thread's went
        leaveTheDisplay();
    }
    return result;
}

void beforeAFork()
{
    heldAcrossTheFork = nullptr;
    pthread_mutex_lock (&use.lock);
    if (use.display != nullptr)
    {
        use.forking = true;
        const int ownHold = heldHere > 0 ? 1 : 0; // a thread of ours that forks inside the lock keeps its hold
        timespec until {};
        clock_gettime (CLOCK_MONOTONIC, &until);
        until.tv_sec += longestForkWaitMs / 1000;
        until.tv_nsec += (long) (longestForkWaitMs % 1000) * 1000000L;
        if (until.tv_nsec >= 1000000000L)
        {
            ++until.tv_sec;
            until.tv_nsec -= 1000000000L;
        }
        while (use.display != nullptr && use.holders > ownHold)
            if (pthread_cond_clockwait (&use.changed, &use.lock, CLOCK_MONOTONIC, &until) == ETIMEDOUT)
                break;
        if (use.display != nullptr && use.holders == ownHold)
            heldAcrossTheFork = use.display;
        else
        {
            use.forking = false;
            pthread_cond_broadcast (&use.changed);
        }
    }
    pthread_mutex_unlock (&use.lock);
    if (auto* display = heldAcrossTheFork.load())
        LockDisplay (display);
}

void afterAForkInTheParent()
{
    if (auto* display = heldAcrossTheFork.exchange (nullptr))
        UnlockDisplay (display);
    pthread_mutex_lock (&use.lock);
    use.forking = false;
    pthread_cond_broadcast (&use.changed);
    pthread_mutex_unlock (&use.lock);
}

void afterAForkInTheChild()
{
    if (auto* display = heldAcrossTheFork.exchange (nullptr))
        UnlockDisplay (display);
    // The child has none of the other threads: what they held of this is made anew.
    const DisplayUse fresh { PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER, heldHere > 0 ? 1 : 0, false, use.display };
    use = fresh;
}

/** Puts ours in the framework's table of X functions, once for its display (the table goes with it). */
void guardTheDisplayAcrossForks (Display* display)
{
    auto* symbols = juce::X11Symbols::getInstanceWithoutCreating();
    if (display == nullptr || symbols == nullptr || symbols->xLockDisplay == &lockTheDisplay)
        return;
    static bool forkHandlersIn = false;
    if (! forkHandlersIn)
        forkHandlersIn = pthread_atfork (&beforeAFork, &afterAForkInTheParent, &afterAForkInTheChild) == 0;
    if (! forkHandlersIn)
        return;
    frameworksLock = symbols->xLockDisplay;
    frameworksUnlock = symbols->xUnlockDisplay;
    frameworksClose = symbols->xCloseDisplay;
    pthread_mutex_lock (&use.lock);
    use.display = display;
    pthread_mutex_unlock (&use.lock);
    symbols->xLockDisplay = &lockTheDisplay;
    symbols->xUnlockDisplay = &unlockTheDisplay;
    symbols->xCloseDisplay = &closeTheDisplay;
}

/** On the message thread once our connection broke: the framework stops reading it (its end of the socket would
    wake the loop on every turn), and every window of ours goes off the desktop, which lets the editor's OpenGL
    context go and ends its render thread. Requests on the broken connection return at once. */
void letTheWindowsGo (int connection)
{
    if (ourDisplay.load() == nullptr)
        return;
    juce::LinuxEventLoop::unregisterFdCallback (connection);
    for (int i = juce::ComponentPeer::getNumPeers(); --i >= 0;)
        if (auto* peer = juce::ComponentPeer::getPeer (i))
            peer->getComponent().removeFromDesktop();
    // Told to the host, not shown: a window would need the connection.
    messages::recordShown ("The editor lost its connection to the display and was closed. It opens again once the "
                           "plug-in is loaded anew.");
}

/** Xlib's exit handler for our display, called in place of ending the process on the thread that met the broken
    connection (the message thread or the OpenGL render thread); when it returns, that call returns a failure,
    and so does every later one on the display, at once. */
void onOurConnectionLost (Display* display, void*)
{
    // Xlib takes the display's lock for the exit it expects and keeps it on this thread once the handler returns:
    // given back, so that the other thread's calls return as well in place of waiting for it for good.
    unlockDisplay (display);
    if (display != ourDisplay.load() || connectionLost.exchange (true))
        return;
    const int connection = ConnectionNumber (display);
    juce::MessageManager::callAsync ([connection] { letTheWindowsGo (connection); });
}

bool loadXlib()
{
    if (xlib != nullptr)
        return true;
    xlib = dlopen ("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
    if (xlib == nullptr)
        return false;
    setErrorHandler = reinterpret_cast<SetErrorHandler> (dlsym (xlib, "XSetErrorHandler"));
    setIOErrorHandler = reinterpret_cast<SetIOErrorHandler> (dlsym (xlib, "XSetIOErrorHandler"));
    if (setErrorHandler == nullptr || setIOErrorHandler == nullptr)
    {
        dlclose (xlib);
        xlib = nullptr;
        return false;
    }
    setIOErrorExitHandler = reinterpret_cast<SetIOErrorExitHandler> (dlsym (xlib, "XSetIOErrorExitHandler"));
    unlockDisplay = reinterpret_cast<DisplayUnlock> (dlsym (xlib, "XUnlockDisplay"));
    if (unlockDisplay == nullptr)
        setIOErrorExitHandler = nullptr;
    return true;
}
} // namespace

bool isConnectionLost() noexcept
{
    return connectionLost.load();
}

void beforeTheFirstWindow()
{
    if (ourDisplay.load() != nullptr || ! loadXlib())
        return;
    // Put in once for the library's life: a handler of ours still in a chain (see afterTheFramework) serves the
    // framework's next display too.
    if (! errorHandlerIn)
    {
        previousErrorHandler = setErrorHandler (&onError);
        errorHandlerIn = true;
    }
    if (! ioErrorHandlerIn)
    {
        previousIOErrorHandler = setIOErrorHandler (&onIOError);
        ioErrorHandlerIn = true;
    }

    auto* windowSystem = juce::XWindowSystem::getInstance();
    auto* display = windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;
    ourDisplay = display;
    guardTheDisplayAcrossForks (display);
    // Without it (an older X library) a broken connection of ours ends the process, as it ends any.
    if (display != nullptr && setIOErrorExitHandler != nullptr)
        setIOErrorExitHandler (display, &onOurConnectionLost, nullptr);
}

void afterTheFramework()
{
    ourDisplay = nullptr;
    connectionLost = false; // a new framework makes a new connection
    if (xlib == nullptr)
        return;
    // Ours go only where they are the current ones: a handler put in after ours may pass errors on to ours.
    if (errorHandlerIn)
    {
        const XErrorHandler current = setErrorHandler (previousErrorHandler);
        errorHandlerIn = current != &onError;
        if (errorHandlerIn)
            setErrorHandler (current);
    }
    if (ioErrorHandlerIn)
    {
        const XIOErrorHandler current = setIOErrorHandler (previousIOErrorHandler);
        ioErrorHandlerIn = current != &onIOError;
        if (ioErrorHandlerIn)
            setIOErrorHandler (current);
    }
    if (errorHandlerIn || ioErrorHandlerIn)
    {
        exitwatch::stayLoaded(); // and the X library with it: our reference is never given back
        return;
    }
    dlclose (xlib);
    xlib = nullptr;
}
} // namespace vexley::AAXClasses::xerrors
