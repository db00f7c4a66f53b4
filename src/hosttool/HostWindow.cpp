#include "hosttool/HostWindow.h"

#include <X11/Xlib.h>
#include <cstdint>

namespace vexley::host
{
struct HostWindow::Impl
{
    Display* display = nullptr;
    Window window = 0;
};

HostWindow::HostWindow (int width, int height)
    : impl (std::make_unique<Impl>())
{
    impl->display = XOpenDisplay (nullptr);
    if (impl->display == nullptr)
        return;
    const int screen = DefaultScreen (impl->display);
    impl->window = XCreateSimpleWindow (impl->display, RootWindow (impl->display, screen), 0, 0, (unsigned) width, (unsigned) height, 0,
                                        BlackPixel (impl->display, screen), WhitePixel (impl->display, screen));
    XStoreName (impl->display, impl->window, "vexley-host");
    XMapWindow (impl->display, impl->window);
    XSync (impl->display, False);
}

HostWindow::~HostWindow()
{
    if (impl->display == nullptr)
        return;
    if (impl->window != 0)
        XDestroyWindow (impl->display, impl->window);
    XCloseDisplay (impl->display);
}

bool HostWindow::isValid() const { return impl->display != nullptr && impl->window != 0; }

void* HostWindow::nativeHandle() const { return reinterpret_cast<void*> ((uintptr_t) impl->window); }

void HostWindow::resize (int width, int height)
{
    if (isValid() && width > 0 && height > 0)
        XResizeWindow (impl->display, impl->window, (unsigned) width, (unsigned) height);
}

void HostWindow::sync()
{
    if (impl->display != nullptr)
        XSync (impl->display, False);
}
} // namespace vexley::host
