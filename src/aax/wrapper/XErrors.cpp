#include "aax/wrapper/XErrors.h"

#include "foundation/ExitWatch.h"

// The framework's window system, with the X library's declarations (it loads the library itself).
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "foundation/MessageSink.h" // after the framework's header, which it includes without the X library's

#include <atomic>

#include <dlfcn.h>

namespace vexley::AAXClasses::xerrors
{
namespace
{
using SetErrorHandler = XErrorHandler (*) (XErrorHandler);
using SetIOErrorHandler = XIOErrorHandler (*) (XIOErrorHandler);
using SetIOErrorExitHandler = void (*) (Display*, XIOErrorExitHandler, void*);
using UnlockDisplay = void (*) (Display*);

// The system's X library, as the framework loads it; held by us while a handler of ours is in place.
void* xlib = nullptr;
SetErrorHandler setErrorHandler = nullptr;
SetIOErrorHandler setIOErrorHandler = nullptr;
// Only in an X library that lets a display's broken connection not end the process (1.7.1 and later).
SetIOErrorExitHandler setIOErrorExitHandler = nullptr;
UnlockDisplay unlockDisplay = nullptr;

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
    unlockDisplay = reinterpret_cast<UnlockDisplay> (dlsym (xlib, "XUnlockDisplay"));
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
