/*
 * Opens a plain X11 window over a display connection of its own and turns what it shows into RGB
 * frames and PNG files. If the constructor cannot reach a display the object stays invalid, and
 * the other methods then do nothing or report failure. A capture asks the server for the current
 * size, fetches the image and converts its pixels by the image's colour masks. Writing a frame
 * goes through savePng, which runs libpng over a raw file descriptor, so that a failed write keeps
 * its errno for the error text.
 */
#include "hosttool/HostWindow.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>
#include <png.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace vexley::host
{
// Holds the Xlib state behind a pointer, so users of the header need no X11 headers.
struct HostWindow::Impl
{
    Display* display = nullptr;
    Window window = 0;
    bool ownPicture = false; // redirected: captures read the window's own picture, not the screen
    Atom deleteWindow = 0;
    // Never cleared once set: the message that set it is taken off the queue and could not be
    // found again.
    bool closeAsked = false;
};

HostWindow::HostWindow (int width, int height)
    : impl (std::make_unique<Impl>())
{
    impl->display = XOpenDisplay (nullptr);
    // The members keep their zero values, which is how isValid tells the failure.
    if (impl->display == nullptr)
        return;
    const int screen = DefaultScreen (impl->display);
    impl->window = XCreateSimpleWindow (impl->display, RootWindow (impl->display, screen), 0, 0, (unsigned) width, (unsigned) height, 0,
                                        BlackPixel (impl->display, screen), WhitePixel (impl->display, screen));
    // Kept in a picture of its own, so a capture shows what it and the editor in it painted even where other
    // windows lie over it; the server still puts it on the screen as it did.
    int event = 0, error = 0;
    // The call needs both output numbers, but just its answer matters: whether the extension is
    // there.
    if (XCompositeQueryExtension (impl->display, &event, &error))
    {
        XCompositeRedirectWindow (impl->display, impl->window, CompositeRedirectAutomatic);
        impl->ownPicture = true;
    }
    XStoreName (impl->display, impl->window, "vexley-host");
    // A close button asks rather than ends the connection: the editor is closed as it should be, its size kept.
    impl->deleteWindow = XInternAtom (impl->display, "WM_DELETE_WINDOW", False);
    XSetWMProtocols (impl->display, impl->window, &impl->deleteWindow, 1);
    XMapWindow (impl->display, impl->window);
    // Waits until the server has handled the requests, so the window exists by the time its ID is
    // used over another connection.
    XSync (impl->display, False);
}

HostWindow::~HostWindow()
{
    if (impl->display == nullptr)
        return;
    // The window goes first, since destroying it needs the open connection.
    if (impl->window != 0)
        XDestroyWindow (impl->display, impl->window);
    XCloseDisplay (impl->display);
}

bool HostWindow::isValid() const { return impl->display != nullptr && impl->window != 0; }

// The pointer carries the window's ID, not an address, and must not be dereferenced. Without a
// window it is null.
void* HostWindow::nativeHandle() const { return reinterpret_cast<void*> ((uintptr_t) impl->window); }

void HostWindow::resize (int width, int height)
{
    // X refuses a zero size with an error that by default ends the process, and a negative one
    // would become huge in the unsigned cast.
    if (isValid() && width > 0 && height > 0)
        XResizeWindow (impl->display, impl->window, (unsigned) width, (unsigned) height);
}

void HostWindow::sync()
{
    // False keeps the waiting events queued, so closeRequested still finds a close message that
    // arrived before this.
    if (impl->display != nullptr)
        XSync (impl->display, False);
}

void HostWindow::keepCapturable()
{
    if (isValid() && ! impl->ownPicture)
        XRaiseWindow (impl->display, impl->window);
}

bool HostWindow::closeRequested()
{
    if (! isValid())
        return false;
    XEvent event;
    // Takes the waiting client messages of this window without blocking. Events of other types
    // stay queued, and client messages with another first data word are dropped.
    while (XCheckTypedWindowEvent (impl->display, impl->window, ClientMessage, &event))
        if ((Atom) event.xclient.data.l[0] == impl->deleteWindow)
            impl->closeAsked = true;
    return impl->closeAsked;
}

bool HostWindow::getSize (int& width, int& height) const
{
    if (! isValid())
        return false;
    XWindowAttributes attributes {};
    // On failure width and height keep the caller's values.
    if (XGetWindowAttributes (impl->display, impl->window, &attributes) == 0)
        return false;
    width = attributes.width;
    height = attributes.height;
    return true;
}

namespace
{
/** The bit shift and width of a colour mask (0x00ff0000 -> 16, 8). */
void maskShape (unsigned long mask, int& shift, int& bits)
{
    // For 0x07e0 five zero bits are shifted out and six ones counted: shift 5, bits 6. An empty
    // mask gives 0 and 0, which channel turns into black.
    shift = 0;
    bits = 0;
    while (mask != 0 && (mask & 1) == 0)
    {
        mask >>= 1;
        ++shift;
    }
    while ((mask & 1) != 0)
    {
        mask >>= 1;
        ++bits;
    }
}

// Scales a channel of any width to 0..255. With 5 bits, 31 becomes 255 and 16 becomes 16 * 255 /
// 31 = 131; 8-bit values stay as they are. No bits would mean a division by zero, hence the early
// return.
unsigned char channel (unsigned long pixel, int shift, int bits)
{
    if (bits == 0)
        return 0;
    const unsigned long value = (pixel >> shift) & ((1ul << bits) - 1);
    return (unsigned char) (value * 255 / ((1ul << bits) - 1));
}

// Lives in savePng, outside the function that calls setjmp, so its fields stay readable after a
// longjmp. The destructor also copes with structures that were never made.
struct PngWriter
{
    png_structp png = nullptr;
    png_infop info = nullptr;
    int descriptor = -1;
    int writeError = 0; // errno of the write that failed
    ~PngWriter() { png_destroy_write_struct (&png, &info); }
};

// Passes libpng's bytes to the descriptor. A write may take fewer bytes than asked, so it goes on
// with the rest. png_error leaves by longjmp, which skips destructors: keep objects that need one
// out of this function.
void writeBytes (png_structp png, png_bytep data, png_size_t size)
{
    auto* writer = static_cast<PngWriter*> (png_get_io_ptr (png));
    while (size > 0)
    {
        const auto n = ::write (writer->descriptor, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
        {
            // A write that took nothing sets no errno, so it counts as an I/O error.
            writer->writeError = n < 0 ? errno : EIO;
            png_error (png, "write failed");
        }
        data += n;
        size -= (size_t) n;
    }
}

// Given in place of null, for which libpng would use its own flush and take the I/O pointer for a
// FILE.
void flushNothing (png_structp) {}

/** The failure is told by the caller, with the write's reason: libpng prints nothing of its own. */
[[noreturn]] void stopWriting (png_structp png, png_const_charp) { png_longjmp (png, 1); }
void ignoreWarning (png_structp, png_const_charp) {}

/** libpng reports errors by longjmp: nothing here changes after setjmp. */
bool writeRows (PngWriter& writer, int width, int height, const unsigned char* rgb)
{
    // Gives 0 on the first pass. After an error stopWriting jumps back here with 1, so this
    // function must still be running whenever libpng fails.
    if (setjmp (png_jmpbuf (writer.png)) != 0)
        return false;
    png_set_write_fn (writer.png, &writer, writeBytes, flushNothing);
    png_set_IHDR (writer.png, writer.info, (png_uint_32) width, (png_uint_32) height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                  PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info (writer.png, writer.info);
    for (int y = 0; y < height; ++y)
        png_write_row (writer.png, const_cast<png_bytep> (rgb + (size_t) y * (size_t) width * 3));
    png_write_end (writer.png, nullptr);
    return true;
}

// Writes, syncs and closes, keeping the first failure's reason. Messages name shownPath; path is
// just opened.
bool savePng (const std::string& path, const std::string& shownPath, int width, int height, const std::vector<unsigned char>& rgb,
              std::string& error)
{
    // The file exists (the caller's partial file, or a device): it is opened as it is, never through a link.
    const int fd = ::open (path.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
    {
        error = "cannot write '" + shownPath + "': " + std::strerror (errno);
        return false;
    }
    bool ok = false;
    // Copied from errno at once, since later calls may change it. 0 stands for a failure without a
    // known reason, told as EIO.
    int failure = 0;
    {
        PngWriter writer;
        writer.descriptor = fd;
        writer.png = png_create_write_struct (PNG_LIBPNG_VER_STRING, nullptr, stopWriting, ignoreWarning);
        writer.info = writer.png != nullptr ? png_create_info_struct (writer.png) : nullptr;
        ok = writer.info != nullptr && writeRows (writer, width, height, rgb.data());
        failure = writer.info == nullptr ? ENOMEM : writer.writeError;
    }
    // Forced to the disk before it is renamed into place; a device has nothing to force.
    struct stat info
    {
    };
    if (ok && ::fstat (fd, &info) == 0 && S_ISREG (info.st_mode) && ::fsync (fd) != 0)
    {
        ok = false;
        failure = errno;
    }
    // The descriptor is closed in either case, but a close error counts only if nothing failed
    // before it.
    if (::close (fd) != 0 && ok)
    {
        ok = false;
        failure = errno;
    }
    if (! ok)
        error = "cannot write '" + shownPath + "': " + std::strerror (failure != 0 ? failure : EIO);
    return ok;
}
} // namespace

// Compares each pixel with the first, starting at the second. Frames of no or one pixel give
// false, and i + 2 on the left keeps the unsigned size from wrapping when rgb is empty.
bool HostWindow::Frame::painted() const
{
    for (size_t i = 3; i + 2 < rgb.size(); i += 3)
        if (rgb[i] != rgb[0] || rgb[i + 1] != rgb[1] || rgb[i + 2] != rgb[2])
            return true;
    return false;
}

bool HostWindow::showsPaintedFrame() const
{
    Frame frame;
    std::string error;
    return capture (frame, error) && frame.painted();
}

bool HostWindow::writePng (const Frame& frame, const std::string& path, const std::string& shownPath, std::string& error)
{
    // writeRows steps through the buffer without bounds checks, so its size must match exactly. A
    // default Frame, or one whose capture failed before filling it, stops here.
    if (frame.width <= 0 || frame.height <= 0 || frame.rgb.size() != (size_t) frame.width * (size_t) frame.height * 3)
    {
        error = "cannot write '" + shownPath + "': no picture captured";
        return false;
    }
    return savePng (path, shownPath, frame.width, frame.height, frame.rgb, error);
}

bool HostWindow::capture (Frame& frame, std::string& error) const
{
    int width = 0, height = 0;
    if (! getSize (width, height) || width <= 0 || height <= 0)
    {
        error = "no window to capture";
        return false;
    }

    XSync (impl->display, False);
    // The rectangle must lie within the window, which is why the size was asked just before.
    XImage* image = XGetImage (impl->display, impl->window, 0, 0, (unsigned) width, (unsigned) height, AllPlanes, ZPixmap);
    if (image == nullptr)
    {
        error = "the window could not be captured";
        return false;
    }

    // Position and width of the colours depend on the display, so they come from the image, once
    // per capture.
    int rs, rb, gs, gb, bs, bb;
    maskShape (image->red_mask, rs, rb);
    maskShape (image->green_mask, gs, gb);
    maskShape (image->blue_mask, bs, bb);

    frame.width = width;
    frame.height = height;
    frame.rgb.assign ((size_t) width * (size_t) height * 3, 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            const unsigned long pixel = XGetPixel (image, x, y);
            auto* out = frame.rgb.data() + ((size_t) y * (size_t) width + (size_t) x) * 3;
            out[0] = channel (pixel, rs, rb);
            out[1] = channel (pixel, gs, gb);
            out[2] = channel (pixel, bs, bb);
        }
    // The image belongs to the caller of XGetImage; the returns above happen before there is one.
    XDestroyImage (image);
    return true;
}
} // namespace vexley::host
