#pragma once

// A plain X11 window that the host hands to the plug-in as the editor's view container.

#include <memory>
#include <string>
#include <vector>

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
    /** Puts the window above every other one (what a capture shows of a covered window is not its own). */
    void raise();

    /** The window's current size; false when there is no window. */
    bool getSize (int& width, int& height) const;

    /** Captures the window as shown (its child windows included) and writes it as an RGB PNG into the file at
        path, which exists (an output's partial file, or a device). On failure returns false with the reason,
        naming the file as shownPath. */
    bool writePng (const std::string& path, const std::string& shownPath, std::string& error) const;

    /** Whether the window shows a painted frame: more than one colour in it (a window nothing has painted
        yet is one flat colour). False when it cannot be captured. */
    bool showsPaintedFrame() const;

    /** The window as shown, as RGB rows; on failure false with a reason. */
    bool capture (std::vector<unsigned char>& rgb, int& width, int& height, std::string& error) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};
} // namespace vexley::host
