#include "aax/wrapper/XErrors.h"

#include "foundation/ExitWatch.h"

// The framework's window system, with the X library's declarations (it loads the library itself).
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>

#include <dlfcn.h>

namespace vexley::AAXClasses::xerrors
{
namespace
{
using SetErrorHandler = XErrorHandler (*) (XErrorHandler);
using SetIOErrorHandler = XIOErrorHandler (*) (XIOErrorHandler);

// The system's X library, as the framework loads it; held by us while a handler of ours is in place.
void* xlib = nullptr;
SetErrorHandler setErrorHandler = nullptr;
SetIOErrorHandler setIOErrorHandler = nullptr;

// What was in place before ours; written before ours go in, so the handlers only read them.
XErrorHandler previousErrorHandler = nullptr;
XIOErrorHandler previousIOErrorHandler = nullptr;
bool errorHandlerIn = false, ioErrorHandlerIn = false;

/** The framework's display while it is open; null before and after. */
std::atomic<Display*> ourDisplay { nullptr };

int onError (Display* display, XErrorEvent* event)
{
    if (display != nullptr && display == ourDisplay.load())
        return 0;
    return previousErrorHandler != nullptr ? previousErrorHandler (display, event) : 0;
}

/** A broken connection of ours ends the process once this returns, as Xlib ends it for any: the threads that
    share it (the message thread, the OpenGL render thread) can no longer use it safely. */
int onIOError (Display* display)
{
    if (display != nullptr && display == ourDisplay.load())
        return 0;
    return previousIOErrorHandler != nullptr ? previousIOErrorHandler (display) : 0;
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
    return true;
}
} // namespace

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
    ourDisplay = windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;
}

void afterTheFramework()
{
    ourDisplay = nullptr;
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
