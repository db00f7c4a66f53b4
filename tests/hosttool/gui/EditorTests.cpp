#include "support/HostTestSupport.h"

#include "hosttool/HostWindow.h"

#include "../support/ProcessLocale.h"
#include "../support/SmallVolume.h"

#include <png.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdlib>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <locale.h>
#include <signal.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <X11/Xlib.h> // last: its macros (None, Status, Bool) would reach the headers above

namespace vexley::test
{
using namespace host;

class Editor : public LoadedPlugin
{
};

TEST_F (Editor, AttachesToTheHostWindowWithItsSize)
{
    HostWindow window (640, 480);
    ASSERT_TRUE (window.isValid()) << "needs an X server";
    HostedEffect effect (library, 2, 48000.0);
    ASSERT_TRUE (effect.isValid()) << effect.errorText();
    int width = 0, height = 0;
    ASSERT_TRUE (effect.openEditor (window.nativeHandle(), width, height));
    EXPECT_GT (width, 0);
    EXPECT_GT (height, 0);
    EXPECT_EQ (library.canUnloadNow(), 2); // the effect and its GUI object
    effect.closeEditor();
    EXPECT_EQ (library.canUnloadNow(), 1);
}

// A host whose user's environment asks for a decimal-comma locale, and which keeps "C" for its own numbers (as
// every program does until it calls setlocale): after our editor's first opening and closing, its printf and
// strtod still write and read a point.
TEST_F (Editor, TheFirstOpeningLeavesTheHostsLocaleAsTheHostSetIt)
{
    const ScopedEnvironmentVariable all ("LC_ALL", commaLocaleName);
    const ScopedEnvironmentVariable messages ("LC_MESSAGES", nullptr);
    const ScopedEnvironmentVariable language ("LANG", commaLocaleName);
    const ScopedProcessLocale hostsLocale ("C");
    const auto commaLocale = newlocale (LC_ALL_MASK, commaLocaleName, (locale_t) nullptr);
    ASSERT_NE (commaLocale, (locale_t) nullptr) << commaLocaleMissing;
    freelocale (commaLocale);

    HostWindow window (640, 480);
    ASSERT_TRUE (window.isValid()) << "needs an X server";
    HostedEffect effect (library, 2, 48000.0);
    ASSERT_TRUE (effect.isValid()) << effect.errorText();
    int width = 0, height = 0;
    ASSERT_TRUE (effect.openEditor (window.nativeHandle(), width, height));
    effect.idle();
    effect.closeEditor();
    effect.idle();

    char printed[16];
    std::snprintf (printed, sizeof (printed), "%.2f", 1.5);
    EXPECT_STREQ (printed, "1.50");
    EXPECT_EQ (std::strtod ("1.5", nullptr), 1.5);
    EXPECT_STREQ (std::setlocale (LC_ALL, nullptr), "C");
}

TEST_F (Editor, OpensAndClosesWhileAudioRunsConcurrency)
{
    const auto report = runValidation (library, "editor");
    std::string failures;
    for (const auto& f : report.failures)
        failures += "\n  " + f;
    EXPECT_TRUE (report.passed()) << failures;
}
namespace
{
std::string besideThisProgram (const std::string& name)
{
    std::vector<char> self (4096, 0);
    const auto n = readlink ("/proc/self/exe", self.data(), self.size() - 1);
    std::string path (self.data(), n > 0 ? (size_t) n : 0);
    return path.substr (0, path.find_last_of ('/') + 1) + name;
}

struct Rgba
{
    int width = 0, height = 0;
    std::vector<unsigned char> pixels;
    const unsigned char* at (int x, int y) const { return pixels.data() + ((size_t) y * (size_t) width + (size_t) x) * 4; }
};

bool readPng (const std::string& path, Rgba& out)
{
    png_image image {};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file (&image, path.c_str()) == 0)
        return false;
    image.format = PNG_FORMAT_RGBA;
    out.width = (int) image.width;
    out.height = (int) image.height;
    out.pixels.resize (PNG_IMAGE_SIZE (image));
    return png_image_finish_read (&image, nullptr, out.pixels.data(), 0, nullptr) != 0;
}
} // namespace

TEST (EditorScreenshot, WritesTheHostWindowTwiceAndOnlyTheLiveGraphsMove)
{
    const auto first = besideThisProgram ("editor-host.png");
    const auto second = besideThisProgram ("editor-host-later.png");
    std::remove (first.c_str());
    std::remove (second.c_str());
    std::string output;
    ASSERT_EQ (runCommand (std::string (VEXLEY_HOST_TOOL) + " --library " + VEXLEY_AAX_LIBRARY + " screenshot '" + first
                               + "' --seconds 2 --again '" + second + "' --gap 300",
                           output),
               0)
        << output;

    std::smatch size;
    ASSERT_TRUE (std::regex_search (output, size, std::regex ("\\((\\d+) x (\\d+)\\)"))) << output;
    Rgba a, b;
    ASSERT_TRUE (readPng (first, a));
    ASSERT_TRUE (readPng (second, b));
    EXPECT_EQ (a.width, std::stoi (size[1]));
    EXPECT_EQ (a.height, std::stoi (size[2]));
    ASSERT_EQ (a.width, b.width);
    ASSERT_EQ (a.height, b.height);
    ASSERT_GT (a.height, 200);

    // Not blank: the header row and the view below it differ.
    const auto* header = a.at (a.width / 2, 12);
    const auto* view = a.at (a.width / 2, a.height / 2);
    EXPECT_TRUE (header[0] != view[0] || header[1] != view[1] || header[2] != view[2]);

    // The window shows the 508 x 354 editor scaled to its width: the view starts at (4, 26) of the editor.
    const double k = a.width / 508.0;
    auto changed = [&] (int x, int y, int w, int h) {
        int count = 0;
        for (int py = (int) (y * k); py < (int) ((y + h) * k) && py < a.height; ++py)
            for (int px = (int) (x * k); px < (int) ((x + w) * k) && px < a.width; ++px)
            {
                const auto* p = a.at (px, py);
                const auto* q = b.at (px, py);
                count += std::abs (p[0] - q[0]) + std::abs (p[1] - q[1]) + std::abs (p[2] - q[2]) > 6 ? 1 : 0;
            }
        return count;
    };
    // Inside the frames of the envelope graph, the filter chart and the wave graph.
    EXPECT_GT (changed (4 + 15 + 6, 26 + 6, 166 - 12, 213 - 12), 20) << "envelope";
    EXPECT_GT (changed (4 + 287 + 6, 26 + 6, 194 - 12, 198 - 12), 20) << "chart";
    EXPECT_GT (changed (4 + 287 + 6, 26 + 217 + 6, 194 - 12, 73 - 12), 20) << "wave";
    EXPECT_EQ (changed (0, 0, 254, 24), 0) << "the header's left half";
}

// The editor's host plays the whole demo loop, not its first few milliseconds over and over: a second on, the
// drums and plucks have moved the filter's curve and the envelope view, as a newcomer's two pictures show.
TEST (EditorScreenshot, TheFilterCurveAndTheEnvelopeFollowTheLoopASecondApart)
{
    const auto first = besideThisProgram ("editor-host-loop.png");
    const auto second = besideThisProgram ("editor-host-loop-later.png");
    std::remove (first.c_str());
    std::remove (second.c_str());
    // As a new user runs it: the factory presets installed, so the instance starts playing its Default preset.
    // The first picture comes once the views have come to life, which takes the editor about a second.
    const auto folder = testFolder();
    std::string output;
    ASSERT_EQ (runCommand (freshUserWithFactoryContent (folder) + VEXLEY_HOST_TOOL + " --library " + VEXLEY_AAX_LIBRARY + " screenshot '"
                               + first + "' --seconds 2 --again '" + second + "' --gap 1000",
                           output),
               0)
        << output;
    Rgba a, b;
    ASSERT_TRUE (readPng (first, a));
    ASSERT_TRUE (readPng (second, b));
    ASSERT_EQ (a.width, b.width);
    ASSERT_EQ (a.height, b.height);

    const double k = a.width / 508.0;
    auto changed = [&] (int x, int y, int w, int h) {
        int count = 0;
        for (int py = (int) (y * k); py < (int) ((y + h) * k) && py < a.height; ++py)
            for (int px = (int) (x * k); px < (int) ((x + w) * k) && px < a.width; ++px)
            {
                const auto* p = a.at (px, py);
                const auto* q = b.at (px, py);
                count += std::abs (p[0] - q[0]) + std::abs (p[1] - q[1]) + std::abs (p[2] - q[2]) > 6 ? 1 : 0;
            }
        return count;
    };
    // A 50 ms slice played again and again changes a few dozen of the chart's pixels at most (its spectrum
    // flickers) and a few per cent of the envelope view; the loop moves the curve and the spectrum under it,
    // and the envelope's trace, over a good part of each.
    const auto area = [k] (int w, int h) { return (int) (w * h * k * k); };
    EXPECT_GT (changed (4 + 287 + 6, 26 + 6, 194 - 12, 198 - 12), area (194 - 12, 198 - 12) / 10) << "the filter chart";
    EXPECT_GT (changed (4 + 15 + 6, 26 + 6, 166 - 12, 213 - 12), area (166 - 12, 213 - 12) / 10) << "the envelope view";
}

// Two pictures are put in place together: a second one that cannot be written (its disk is full) leaves the
// first as it was, and the message says why.
TEST (EditorScreenshot, ASecondPictureThatCannotBeWrittenLeavesTheFirstAsItWas)
{
    const std::string folder = testFolder();
    SmallVolume disk (folder + "/full", 64);
    if (! disk.mounted || ! disk.fill())
        GTEST_SKIP() << "needs root to mount a small disk";
    const auto first = folder + "/a.png";
    std::ofstream (first) << "old picture";
    std::string output;
    EXPECT_EQ (runCommand (std::string (VEXLEY_HOST_TOOL) + " --library " + VEXLEY_AAX_LIBRARY + " screenshot '" + first + "' --seconds 0.5 --again '"
                               + folder + "/full/b.png'",
                           output),
               1)
        << output;
    EXPECT_NE (output.find ("cannot write '" + folder + "/full/b.png': No space left on device"), std::string::npos) << output;
    EXPECT_TRUE (readTextFile (first) == "old picture") << "the first picture was replaced";
}

// Without factory presets the Default preset is missing, and a download of it fails as the service cannot be
// reached: the plug-in's message says both as they are.
TEST (EditorScreenshot, AMissingDefaultPresetIsToldAsNotInstalled)
{
    namespace fs = std::filesystem;
    const fs::path folder = testFolder();
    const auto settings = folder / "home" / ".config" / "Orvane Software" / "Settings";
    fs::create_directories (settings);
    fs::create_directories (folder / "system" / "Orvane Software" / "Presets");
    std::ofstream (settings / "Vexley.settings") << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n"
                                                    "  <VALUE name=\"serviceBaseAddress\" val=\"http://127.0.0.1:1\"/>\n</PROPERTIES>\n";
    std::string output;
    EXPECT_EQ (runCommand ("HOME='" + (folder / "home").string() + "' VEXLEY_TEST_SYSTEM_DATA_DIR='" + (folder / "system").string() + "' "
                               + VEXLEY_HOST_TOOL + " --library " + VEXLEY_AAX_LIBRARY + " screenshot '" + (folder / "a.png").string()
                               + "' --seconds 1",
                           output),
               0)
        << output;
    EXPECT_NE (output.find ("Preset \"Default\" is not installed, and the service could not be reached to download it"), std::string::npos)
        << output;
    EXPECT_EQ (output.find ("could not be downloaded"), std::string::npos) << output;
}

TEST (EditorScreenshot, FailsWithAMessageWithoutADisplay)
{
    const auto out = besideThisProgram ("editor-host-nodisplay.png");
    std::remove (out.c_str());
    std::string output;
    EXPECT_NE (runCommand (withoutDisplay + std::string (VEXLEY_HOST_TOOL) + " --library " + VEXLEY_AAX_LIBRARY
                               + " screenshot '" + out + "' --seconds 0.1",
                           output),
               0);
    EXPECT_NE (output.find ("needs a display"), std::string::npos) << output;
    EXPECT_FALSE (std::ifstream (out).good()) << "nothing written";
}
} // namespace vexley::test

namespace vexley::test
{
TEST (EditorScreenshot, AWindowNothingHasPaintedIsNoFrameToWrite)
{
    host::HostWindow window (240, 120);
    ASSERT_TRUE (window.isValid());
    window.sync();
    EXPECT_FALSE (window.showsPaintedFrame()) << "a blank window would be written as a picture";
}

// What a capture shows is the window's own picture, whatever lies over it: the suite opens many windows on one
// display, and one over the host's made its painted editor read as blank. (Small windows in the corner: other
// display tests click on the screen.)
TEST (EditorScreenshot, AWindowUnderAnotherIsCapturedAsItIsPainted)
{
    host::HostWindow window (96, 64);
    ASSERT_TRUE (window.isValid());
    window.sync();
    // A red band painted through a connection of its own, as the editor paints its child window.
    Display* display = XOpenDisplay (nullptr);
    ASSERT_NE (display, nullptr);
    const auto id = (::Window) reinterpret_cast<uintptr_t> (window.nativeHandle());
    GC gc = XCreateGC (display, id, 0, nullptr);
    XSetForeground (display, gc, 0xff0000);
    XFillRectangle (display, id, gc, 0, 0, 96, 20);
    XFreeGC (display, gc);
    XSync (display, False);
    XCloseDisplay (display);

    host::HostWindow cover (96, 64); // white, over the whole of the first
    ASSERT_TRUE (cover.isValid());
    cover.sync();
    host::HostWindow::Frame frame;
    std::string error;
    ASSERT_TRUE (window.capture (frame, error)) << error;
    ASSERT_EQ (frame.width, 96);
    ASSERT_EQ (frame.height, 64);
    const auto pixel = [&] (int x, int y) {
        const auto* p = frame.rgb.data() + ((size_t) y * (size_t) frame.width + (size_t) x) * 3;
        return std::vector<int> { p[0], p[1], p[2] };
    };
    EXPECT_EQ (pixel (48, 10), (std::vector<int> { 255, 0, 0 })) << "the painted band";
    EXPECT_EQ (pixel (48, 50), (std::vector<int> { 255, 255, 255 })) << "the window's own background";
    EXPECT_TRUE (frame.painted());
}
} // namespace vexley::test

namespace vexley::test
{
namespace
{
/** Polls until the condition holds; only a fault reaches the bound. */
bool waitFor (const std::function<bool()>& condition, int timeoutMs = 60000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
    while (! condition())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
    return true;
}

/** A shell command started in the background, its output in a file (its standard error in another, when one is
    named); ended with what it started when it goes. */
struct Background
{
    Background (const std::string& command, const std::string& outputFile, const std::string& errorFile = {})
    {
        // Made before the fork: the child of a process with threads only calls what is safe there.
        const auto line = command + " >'" + outputFile + "' 2>" + (errorFile.empty() ? "&1" : "'" + errorFile + "'") + " </dev/null";
        pid = fork();
        if (pid == 0)
        {
            setpgid (0, 0);
            execl ("/bin/sh", "sh", "-c", line.c_str(), (char*) nullptr);
            _exit (127);
        }
    }
    ~Background()
    {
        if (pid > 0)
        {
            kill (-pid, SIGKILL);
            waitpid (pid, nullptr, 0);
        }
    }
    /** Waits for the command's own end; its exit code (-1 when it did not end normally or never ended). */
    int wait()
    {
        int status = 0;
        if (! waitFor ([&] { return waitpid (pid, &status, WNOHANG) == pid; }))
            return -1;
        pid = -1;
        return WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    }
    pid_t pid = -1;
};

/** Runs xdotool, which sends its pointer events through the X server as a user's hand does. */
bool xdotool (const std::string& arguments)
{
    std::string output;
    return runCommand ("xdotool " + arguments, output) == 0;
}

/** The host tool's window seen from a connection of the test's own: its size, and that of the editor's window
    inside it. */
class ToolWindow
{
public:
    // Another process's windows may go at any moment: a call naming one that has gone fails, and nothing more.
    ToolWindow() : display (XOpenDisplay (nullptr)), previousHandler (XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; })) {}
    ~ToolWindow()
    {
        if (display != nullptr)
            XCloseDisplay (display);
        XSetErrorHandler (previousHandler);
    }

    /** The host tool's windows on the display now. */
    std::vector<::Window> toolWindows() const
    {
        std::vector<::Window> found;
        ::Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        if (XQueryTree (display, DefaultRootWindow (display), &root, &parent, &children, &count) == 0)
            return found;
        for (unsigned int i = 0; i < count; ++i)
        {
            char* name = nullptr;
            if (XFetchName (display, children[i], &name) != 0 && name != nullptr)
            {
                if (std::string (name) == "vexley-host")
                    found.push_back (children[i]);
                XFree (name);
            }
        }
        if (children != nullptr)
            XFree (children);
        return found;
    }

    /** Waits for a host window that is not among those and holds the editor's window. */
    bool find (const std::vector<::Window>& before)
    {
        return waitFor ([&] {
            for (const auto w : toolWindows())
                if (std::find (before.begin(), before.end(), w) == before.end())
                {
                    host = w;
                    int ew = 0, eh = 0;
                    return editorSize (ew, eh) && ew > 0;
                }
            return false;
        });
    }

    static bool sizeOf (Display* d, ::Window w, int& width, int& height)
    {
        XWindowAttributes a {};
        if (w == 0 || XGetWindowAttributes (d, w, &a) == 0)
            return false;
        width = a.width;
        height = a.height;
        return true;
    }

    bool hostSize (int& width, int& height) const
    {
        XSync (display, False);
        return sizeOf (display, host, width, height);
    }

    bool editorSize (int& width, int& height) const
    {
        XSync (display, False);
        ::Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        if (host == 0 || XQueryTree (display, host, &root, &parent, &children, &count) == 0)
            return false;
        const bool ok = count > 0 && sizeOf (display, children[0], width, height);
        if (children != nullptr)
            XFree (children);
        return ok;
    }

    /** Where a point of the host window lies on the screen. */
    std::string onScreen (int x, int y) const
    {
        int sx = 0, sy = 0;
        ::Window child = 0;
        XTranslateCoordinates (display, host, DefaultRootWindow (display), x, y, &sx, &sy, &child);
        return std::to_string (sx) + " " + std::to_string (sy);
    }

    /** Moves the real pointer to a point of the host window; whether the editor's window is what lies under it. */
    bool pointerOverEditorAt (int x, int y) const
    {
        if (! xdotool ("mousemove " + onScreen (x, y)))
            return false;
        ::Window root = 0, topLevel = 0, inHost = 0, editor = 0, parent = 0, *children = nullptr;
        int rx = 0, ry = 0, wx = 0, wy = 0;
        unsigned int mask = 0, count = 0;
        XQueryPointer (display, DefaultRootWindow (display), &root, &topLevel, &rx, &ry, &wx, &wy, &mask);
        XQueryPointer (display, host, &root, &inHost, &rx, &ry, &wx, &wy, &mask);
        if (XQueryTree (display, host, &root, &parent, &children, &count) != 0 && count > 0)
            editor = children[0];
        if (children != nullptr)
            XFree (children);
        return topLevel == host && inHost != 0 && inHost == editor;
    }

    /** Asks the host tool to close its window, as a window manager's close button does. */
    void close() const
    {
        XEvent event {};
        event.xclient.type = ClientMessage;
        event.xclient.window = host;
        event.xclient.message_type = XInternAtom (display, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = (long) XInternAtom (display, "WM_DELETE_WINDOW", False);
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent (display, host, False, NoEventMask, &event);
        XSync (display, False);
    }

    Display* display;
    XErrorHandler previousHandler;
    ::Window host = 0;
};

} // namespace

// The editor resizes itself when its favourites row is shown or hidden and when its corner is dragged: the host
// tool's window follows each time, so the whole editor stays in reach (its corner, the Mix bar at its right
// edge, under the pointer), and the next start opens at the size the user left it. Closing the window ends the run.
TEST (EditorCommand, TheWindowFollowsTheEditorsSizeWithTheRealPointer)
{
    ASSERT_TRUE (xdotool ("version")) << "needs xdotool (scripts/setup.sh installs it)";
    const auto folder = testFolder();
    const auto user = freshUserWithFactoryContent (folder);
    const auto editorCommand = user + VEXLEY_HOST_TOOL + " --library " + VEXLEY_AAX_LIBRARY + " editor --seconds ";

    ToolWindow tool;
    ASSERT_NE (tool.display, nullptr) << "needs an X server";
    int width = 0, height = 0, ew = 0, eh = 0;
    const auto followsTheEditor = [&] {
        return tool.editorSize (ew, eh) && tool.hostSize (width, height) && width == ew && height == eh;
    };
    // One click or drag may resize the editor more than once on its way (the width leads, the height follows).
    const auto editorBecomes = [&] (int w, int h) {
        return waitFor ([&] { return tool.editorSize (ew, eh) && ew == w && eh == h; });
    };

    {
        Background run (editorCommand + "600", folder + "/first.txt");
        ASSERT_TRUE (tool.find ({})) << readTextFile (folder + "/first.txt");
        ASSERT_TRUE (waitFor (followsTheEditor)) << "the first size";
        ASSERT_EQ (ew, 508);
        ASSERT_EQ (eh, 354);

        // The favourites row, shown by the star beside the browse button, then hidden again.
        ASSERT_TRUE (xdotool ("mousemove " + tool.onScreen (229, 13) + " click 1"));
        ASSERT_TRUE (editorBecomes (508, 354 + 38)) << ew << " x " << eh;
        EXPECT_TRUE (waitFor (followsTheEditor)) << "with the favourites row: window " << width << " x " << height << ", editor "
                                                 << ew << " x " << eh;
        ASSERT_TRUE (xdotool ("mousemove " + tool.onScreen (229, 13) + " click 1"));
        ASSERT_TRUE (editorBecomes (508, 354)) << ew << " x " << eh;
        EXPECT_TRUE (waitFor (followsTheEditor)) << "without it: window " << width << " x " << height << ", editor " << ew << " x " << eh;

        // The corner dragged out to 723 x 503.
        ASSERT_TRUE (xdotool ("mousemove " + tool.onScreen (504, 350) + " mousedown 1 mousemove " + tool.onScreen (604, 420)
                              + " mousemove " + tool.onScreen (719, 499) + " mouseup 1"));
        ASSERT_TRUE (editorBecomes (723, 503)) << ew << " x " << eh;
        ASSERT_TRUE (waitFor (followsTheEditor)) << "after the drag: window " << width << " x " << height << ", editor " << ew << " x "
                                                 << eh;

        // The Mix bar at the editor's right edge is in reach: the pointer on it is over the editor.
        const double k = 723.0 / 508.0;
        EXPECT_TRUE (tool.pointerOverEditorAt ((int) ((4 + 485 + 7) * k), (int) (300 * k))) << "Mix";
        EXPECT_TRUE (tool.pointerOverEditorAt (719, 499)) << "the corner";

        // The corner in its new place is in reach: dragged in a little, the window follows again.
        ASSERT_TRUE (xdotool ("mousemove " + tool.onScreen (719, 499) + " mousedown 1 mousemove " + tool.onScreen (700, 480)
                              + " mousemove " + tool.onScreen (669, 464) + " mouseup 1"));
        ASSERT_TRUE (editorBecomes (673, 468)) << ew << " x " << eh;
        EXPECT_TRUE (waitFor (followsTheEditor)) << "after the second drag: window " << width << " x " << height << ", editor " << ew
                                                 << " x " << eh;
        tool.close();
        EXPECT_EQ (run.wait(), 0) << readTextFile (folder + "/first.txt");
    }
    const int keptWidth = ew, keptHeight = eh;

    // The next start opens at the size the user left, window and editor alike.
    const auto before = tool.toolWindows();
    Background again (editorCommand + "600", folder + "/second.txt");
    ASSERT_TRUE (tool.find (before)) << readTextFile (folder + "/second.txt");
    EXPECT_TRUE (waitFor (followsTheEditor)) << "window " << width << " x " << height << ", editor " << ew << " x " << eh;
    EXPECT_EQ (ew, keptWidth);
    EXPECT_EQ (eh, keptHeight);
    EXPECT_EQ (width, keptWidth);
    EXPECT_EQ (height, keptHeight);
    tool.close();
    EXPECT_EQ (again.wait(), 0) << readTextFile (folder + "/second.txt");
}

// What the plug-in says while its editor is open is on stderr as soon as it is said, while the run goes on: a run
// that a signal ends has told it too. Said as the instance starts, it reaches stderr through the host's thread,
// which on a loaded machine may come after the window shows: the signal waits for it.
TEST (EditorCommand, WhatThePlugInSaidIsOnStderrWhenASignalEndsTheRun)
{
    const auto folder = testFolder();
    const auto user = freshUserWithFactoryContent (folder);
    // A damaged user file: the plug-in sets it aside and says so as the instance starts, before its editor opens.
    std::ofstream (folder + "/home/.config/Orvane Software/Settings/user") << "not a user file";

    ToolWindow tool;
    ASSERT_NE (tool.display, nullptr) << "needs an X server";
    const auto before = tool.toolWindows();
    const auto output = folder + "/output.txt", errors = folder + "/errors.txt";
    Background run (user + VEXLEY_HOST_TOOL + " --library " + VEXLEY_AAX_LIBRARY + " editor --seconds 600", output, errors);
    ASSERT_TRUE (tool.find (before)) << readTextFile (output) << readTextFile (errors);
    const auto told = [&] { return readTextFile (errors).find ("vexley-host: the plug-in says: The user file (") != std::string::npos; };
    EXPECT_TRUE (waitFor (told)) << readTextFile (errors);
    ASSERT_EQ (kill (-run.pid, SIGTERM), 0);
    EXPECT_EQ (run.wait(), -1) << "ended by the signal";
    EXPECT_TRUE (told()) << readTextFile (errors);
}
} // namespace vexley::test
