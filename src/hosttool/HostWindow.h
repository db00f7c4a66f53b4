#pragma once

// A plain X11 window that the host hands to the plug-in as the editor's view container.

#include <memory>

namespace vexley::host
{
// Threads: the thread that made it.
class HostWindow
{
public:
    HostWindow (int width, int height);
    ~HostWindow();

    bool isValid() const;
    /** The X11 window ID as the view container's pointer. */
    void* nativeHandle() const;
    /** Resizes the window (to the size the editor asked for). */
    void resize (int width, int height);
    /** Lets the X server catch up (map and configure events). */
    void sync();

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};
} // namespace vexley::host
