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
    /** Where a capture shows only what is on the screen (a display without the compositing extension), puts the
        window above every other one; elsewhere leaves the stacking to the user: a capture shows it anyway. */
    void keepCapturable();

    /** Whether the user has asked to close the window (a window manager's close button); it stays so. */
    bool closeRequested();

    /** The window's current size; false when there is no window. */
    bool getSize (int& width, int& height) const;

    /** A picture of the window (its child windows included), as RGB rows. */
    struct Frame
    {
        int width = 0, height = 0;
        std::vector<unsigned char> rgb;

        /** More than one colour in it: a window nothing has painted yet is one flat colour. */
        bool painted() const;
        bool operator== (const Frame& other) const { return width == other.width && height == other.height && rgb == other.rgb; }
        bool operator!= (const Frame& other) const { return ! (*this == other); }
    };

    /** The window's picture as it and the editor in it painted it, whatever other windows lie over it (where the
        display has the extension for that; else as shown). On failure false with a reason. */
    bool capture (Frame& frame, std::string& error) const;

    /** Whether a capture now shows a painted frame; false when it cannot be captured. */
    bool showsPaintedFrame() const;

    /** Writes a frame as an RGB PNG into the file at path, which exists (an output's partial file, or a device).
        On failure returns false with the reason, naming the file as shownPath. */
    static bool writePng (const Frame& frame, const std::string& path, const std::string& shownPath, std::string& error);

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};
} // namespace vexley::host
