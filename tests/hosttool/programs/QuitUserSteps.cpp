#include "QuitUserSteps.h"

#include "QuitThreads.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <set>

#include <dlfcn.h>
#include <link.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

extern char** environ;

namespace vexley::quithost
{
using host::HostedEffect;
using host::HostWindow;

AAX_CMidiPacket midiPacket (uint8_t status, uint8_t data1, uint8_t data2, uint32_t length)
{
    AAX_CMidiPacket packet {};
    packet.mLength = length;
    packet.mData[0] = status;
    packet.mData[1] = data1;
    packet.mData[2] = data2;
    return packet;
}

void processMidi (HostedEffect& effect, const std::vector<AAX_CMidiPacket>& midi)
{
    float left[64] = {}, right[64] = {};
    const float* inputs[] { left, right };
    float* outputs[] { left, right };
    effect.process (inputs, outputs, 64, midi);
}

bool said (const char* why)
{
    std::fprintf (stderr, "vexley-quit-host: %s\n", why);
    return false;
}

namespace
{
// The steps watch windows of the plug-in's that it may take away between two requests (a menu closing, a toast
// going): an error about a window that is gone is expected on the steps' connection, as in any program that
// watches other clients' windows. The handler is the host's for the rest of the process, put in before the
// editor opens (as a host puts in its own at start-up); errors on any other connection go on to the handler
// that was there before it.
std::atomic<Display*> stepsDisplay { nullptr };
XErrorHandler handlerBeforeTheSteps = nullptr;

int ignoreWindowsGone (Display* display, XErrorEvent* event)
{
    const bool aWindowGone = event->error_code == BadWindow || event->error_code == BadDrawable || event->error_code == BadMatch;
    if (display != nullptr && display == stepsDisplay.load() && aWindowGone)
        return 0;
    return handlerBeforeTheSteps != nullptr ? handlerBeforeTheSteps (display, event) : 0;
}

void putInTheStepsErrorHandler()
{
    static const bool putIn = [] {
        handlerBeforeTheSteps = XSetErrorHandler (&ignoreWindowsGone);
        return true;
    }();
    (void) putIn;
}
} // namespace

bool openTheEditor (HostedEffect& effect, HostWindow& window)
{
    const auto modulesBefore = vexley::host::loadedLibraries();
    int width = 0, height = 0;
    if (! window.isValid() || ! effect.openEditor (window.nativeHandle(), width, height))
        return false;
    window.resize (width, height);
    const bool drawn = waitFor ([&] {
        effect.idle();
        int w = 0, h = 0;
        if (effect.requestedViewSize (w, h) && (w != width || h != height))
            window.resize (width = w, height = h);
        window.sync();
        return window.showsPaintedFrame();
    });
    // What the editor loaded (the graphics driver) stays for the process's life, as in a host that shows editors:
    // what the driver keeps to the process's end is then named by its module when a leak check lists it.
    for (const auto& path : vexley::host::loadedLibraries())
        if (modulesBefore.count (path) == 0)
            dlopen (path.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    return drawn;
}

namespace
{
std::string userFolder() { return std::string (std::getenv ("HOME") != nullptr ? std::getenv ("HOME") : "") + "/.config/Orvane Software"; }

bool exists (const std::string& path)
{
    struct stat s
    {
    };
    return stat (path.c_str(), &s) == 0;
}

/** Two program changes step to the next preset; the first preset list the plug-in makes sets off a pass of
    its searcher over the user's presets, which moves the preset the test left loose into its pack and lists it
    in the library. Waits until that pass has ended. */
bool stepToTheNextPresetAndLetTheSearcherPass (HostedEffect& effect)
{
    const std::string loose = userFolder() + "/Presets/Vexley/Quit Marker.fx";
    if (! exists (loose))
        return said ("no preset left loose for the searcher");
    const auto before = unnamedThreadsOfOurs();
    processMidi (effect, { midiPacket (0xC0, 0, 0, 2) }); // the first program change only sets the reference
    effect.settle();
    processMidi (effect, { midiPacket (0xC0, 1, 0, 2) });
    if (! waitFor ([&] { return ! exists (loose); }))
        return said ("the searcher never moved the loose preset into its pack");
    if (! effect.settle())
        return said ("the preset step was not applied");
    // The searcher, which the step started (its name is longer than the system keeps), is the thread of ours
    // started since that has read the most: it ends after its pass, once it has listed what it found.
    pid_t searcher = 0;
    long long mostRead = -1;
    for (const pid_t tid : unnamedThreadsOfOurs())
        if (before.count (tid) == 0 && bytesRead (tid) > mostRead)
        {
            searcher = tid;
            mostRead = bytesRead (tid);
        }
    Task task;
    return searcher == 0 || waitFor ([&] {
               effect.idle();
               return ! readTask (searcher, task) || ! task.running;
           })
           || said ("the searcher's pass never ended");
}

/** Runs xdotool, which sends pointer events through the X server as a user's pointer makes them. */
bool xdotool (const std::vector<std::string>& arguments)
{
    std::vector<char*> argv;
    std::vector<std::string> all { "xdotool" };
    all.insert (all.end(), arguments.begin(), arguments.end());
    for (auto& a : all)
        argv.push_back (a.data());
    argv.push_back (nullptr);
    pid_t child = 0;
    if (posix_spawnp (&child, "xdotool", nullptr, nullptr, argv.data(), environ) != 0)
        return false;
    int status = 0;
    while (waitpid (child, &status, 0) < 0 && errno == EINTR)
    {
    }
    return WIFEXITED (status) && WEXITSTATUS (status) == 0;
}

/** The top-level windows that are shown, other than `except`. */
std::vector<Window> shownTopLevelWindows (Display* display)
{
    std::vector<Window> shown;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (XQueryTree (display, DefaultRootWindow (display), &root, &parent, &children, &count) == 0)
        return shown;
    for (unsigned int i = 0; i < count; ++i)
    {
        XWindowAttributes attributes {};
        if (XGetWindowAttributes (display, children[i], &attributes) != 0 && attributes.map_state == IsViewable)
            shown.push_back (children[i]);
    }
    if (children != nullptr)
        XFree (children);
    return shown;
}

struct Area
{
    Window window = 0;
    int x = 0, y = 0, width = 0, height = 0;
};

/** Waits up to `seconds` for a top-level window that was not shown before (a menu), other than `other`, and
    gives its place on the screen; with no seconds, only looks. */
bool newWindowAppears (Display* display, const std::vector<Window>& before, Area& area, Window other, int seconds)
{
    const auto found = [&] {
        for (const Window w : shownTopLevelWindows (display))
        {
            if (w == other || std::find (before.begin(), before.end(), w) != before.end())
                continue;
            XWindowAttributes attributes {};
            if (XGetWindowAttributes (display, w, &attributes) == 0)
                continue;
            area = { w, attributes.x, attributes.y, attributes.width, attributes.height };
            return true;
        }
        return false;
    };
    return seconds == 0 ? found() : waitFor (found, seconds);
}

/** A window's pixels as the server shows them; empty when it cannot be read (it has gone). */
std::vector<uint32_t> windowPicture (Display* display, Window w)
{
    std::vector<uint32_t> pixels;
    XWindowAttributes attributes {};
    if (XGetWindowAttributes (display, w, &attributes) == 0 || attributes.map_state != IsViewable)
        return pixels;
    XImage* image = XGetImage (display, w, 0, 0, (unsigned) attributes.width, (unsigned) attributes.height, AllPlanes, ZPixmap);
    if (image == nullptr)
        return pixels;
    for (int y = 0; y < image->height; ++y)
        for (int x = 0; x < image->width; ++x)
            pixels.push_back ((uint32_t) XGetPixel (image, x, y));
    XDestroyImage (image);
    return pixels;
}

/** More than one colour: something has been drawn. */
bool isPainted (const std::vector<uint32_t>& pixels)
{
    return std::any_of (pixels.begin(), pixels.end(), [&] (uint32_t p) { return p != pixels.front(); });
}

std::string at (int value) { return std::to_string (value); }

/** Places in the editor as this version lays it out, at its first width of 508 (it scales as a whole). */
struct EditorPoint
{
    int x, y;
};
constexpr EditorPoint mixModKnob { 230, 63 };     // the "Mix Mod" knob
constexpr EditorPoint favouritesStar { 229, 13 }; // the header's star, which shows the favourites row
constexpr EditorPoint firstSlot { 24, 42 };       // the favourites row's first slot, left of its "+"
constexpr EditorPoint besideTheMenus { 90, 300 }; // the envelope's view, away from a knob's menus
constexpr EditorPoint mainMenuButton { 495, 13 }; // the header's menu button, at its right end
// The colour editor opens at the layout's top middle (179, 0, 150 x 150); its hue slider spans x 183 to 325 at
// its top. A click a quarter of the way along picks a yellowish green, far from the first scheme's blue grey.
constexpr EditorPoint quarterAlongTheHue { 218, 27 };
constexpr double pickedHue = 0.25;
constexpr int editorLayoutWidth = 508;
constexpr uint8_t learntController = 21;

/** xdotool's arguments that move the pointer to the place in the editor shown in the window (at the screen's
    top left: no window manager moves it). */
std::vector<std::string> moveTo (const HostWindow& window, EditorPoint point)
{
    int width = 0, height = 0;
    const double scale = window.getSize (width, height) ? (double) width / editorLayoutWidth : 1.0;
    return { "mousemove", at ((int) std::lround (point.x * scale)), at ((int) std::lround (point.y * scale)) };
}

std::vector<std::string> operator+ (std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert (a.end(), b.begin(), b.end());
    return a;
}

/** Keeps the window the editor's size while the editor changes (the favourites row makes it taller). */
void followTheEditor (HostedEffect& effect, HostWindow& window)
{
    int w = 0, h = 0, shownW = 0, shownH = 0;
    if (effect.requestedViewSize (w, h) && window.getSize (shownW, shownH) && (w != shownW || h != shownH))
        window.resize (w, h);
    window.sync();
}

/** A window's picture once it has stayed the same for a moment; empty when it does not within `seconds` (or has
    gone). */
std::vector<uint32_t> pictureAtRest (Display* display, Window w, int seconds)
{
    std::vector<uint32_t> shown, now;
    if (! waitFor ([&] {
            now = windowPicture (display, w);
            const bool resting = ! now.empty() && now == shown;
            shown = now;
            std::this_thread::sleep_for (std::chrono::milliseconds (300));
            return resting;
        },
                   seconds))
        now.clear();
    return now;
}

/** Return chooses the item the keys moved to; true once the menu has closed within `patience` seconds. */
bool chooseAndLetTheMenuClose (Display* display, Window menu, int patience)
{
    return xdotool ({ "key", "Return" }) && waitFor ([&] {
               const auto shown = shownTopLevelWindows (display);
               return std::find (shown.begin(), shown.end(), menu) == shown.end();
           },
                                                     patience);
}

/** Chooses "Add Midi Trigger" in the Mix Mod knob's "Midi Learn" menu; false (the menus closed again) when a
    step did not show what it should have within `patience` seconds. */
bool armTheKnobsLearning (const HostWindow& window, Display* display, int patience)
{
    // The menu opens where the knob was clicked; the pointer goes on to rest on the editor beside it, so that only
    // the keys choose: the first item, "Midi Learn", its submenu, and that one's first item, "Add Midi Trigger". A
    // key goes to the window under the pointer, and the framework hands it to the menu open on top. Each key is
    // sent once the menus have shown what the last one did. (Should the pointer have rested on the first item
    // long enough to open its submenu, the keys start there.)
    const auto windowsBefore = shownTopLevelWindows (display);
    const auto closeTheMenus = [&] (const char* why) {
        xdotool ({ "key", "Escape", "sleep", "0.2", "key", "Escape" });
        waitFor ([&] { return shownTopLevelWindows (display).size() <= windowsBefore.size(); }, 5);
        return said (why);
    };
    Area menu, subMenu;
    if (! xdotool (moveTo (window, mixModKnob) + std::vector<std::string> { "click", "3" } + moveTo (window, besideTheMenus))
        || ! newWindowAppears (display, windowsBefore, menu, 0, patience))
        return closeTheMenus ("the knob's menu did not open");
    const auto menuShown = pictureAtRest (display, menu.window, patience);
    const bool subMenuOpen = newWindowAppears (display, windowsBefore, subMenu, menu.window, 0);
    if (menuShown.empty() || ! isPainted (menuShown))
        return closeTheMenus ("the knob's menu did not come to rest");
    if (! subMenuOpen)
    {
        if (! xdotool ({ "key", "Down" }) || ! waitFor ([&] { return windowPicture (display, menu.window) != menuShown; }, patience))
            return closeTheMenus ("the menu's first item was not chosen");
        if (! xdotool ({ "key", "Right" }) || ! newWindowAppears (display, windowsBefore, subMenu, menu.window, patience)
            || ! isPainted (pictureAtRest (display, subMenu.window, patience)))
            return closeTheMenus ("the \"Midi Learn\" submenu did not open");
    }
    else
    {
        const auto subMenuShown = pictureAtRest (display, subMenu.window, patience);
        if (! xdotool ({ "key", "Down" }) || ! waitFor ([&] { return windowPicture (display, subMenu.window) != subMenuShown; }, patience))
            return closeTheMenus ("the submenu's first item was not chosen");
    }
    // The menu closes; the knob waits for MIDI.
    return chooseAndLetTheMenuClose (display, menu.window, patience) || closeTheMenus ("the menu did not close");
}

/** The Mix Mod knob's menu, "Midi Learn", "Add Midi Trigger"; then a controller through the MIDI input, which is
    learnt on the audio thread and drives the parameter from then on. A menu that missed a key is tried again. */
bool learnAController (HostedEffect& effect, const HostWindow& window, Display* display, std::string& learntId)
{
    // Each attempt gives the menus twice the last one's time to show a step, up to the longest wait for anything:
    // on a loaded machine a menu is slow to follow the keys, and now and then the first one shows its item chosen
    // and then lets the Right pass for good (a later menu does not).
    bool armed = false;
    for (int patience = 10; patience <= 160 && ! armed; patience *= 2)
        armed = armTheKnobsLearning (window, display, patience);
    if (! armed)
        return false;

    // The parameter that follows the controller: one that was not at the top goes there, then to the bottom.
    const auto parameters = effect.parameters();
    std::vector<double> before;
    for (const auto& p : parameters)
        before.push_back (effect.parameterValue (p.id));
    const auto sendUntil = [&] (uint8_t value, const std::function<bool()>& condition) {
        return waitFor ([&] {
            processMidi (effect, { midiPacket (0xB0, learntController, value, 3) });
            effect.idle();
            return condition();
        });
    };
    const bool top = sendUntil (127, [&] {
        for (size_t i = 0; i < parameters.size(); ++i)
            if (std::abs (before[i] - 1.0) > 0.05 && std::abs (effect.parameterValue (parameters[i].id) - 1.0) < 0.01)
                learntId = parameters[i].id;
        return ! learntId.empty();
    });
    if (! top || ! sendUntil (0, [&] { return std::abs (effect.parameterValue (learntId) - 0.0) < 0.01; }))
        return said ("no parameter follows the controller");
    return true;
}

/** A picture, taken by `look`, once it has stayed the same for a moment and differs from `other`; empty when it
    does not (or cannot be taken). */
std::vector<unsigned char> atRest (const std::function<std::vector<unsigned char>()>& look, const std::vector<unsigned char>& other)
{
    std::vector<unsigned char> shown, now;
    if (! waitFor ([&] {
            now = look();
            const bool resting = ! now.empty() && now == shown && now != other;
            shown = now;
            std::this_thread::sleep_for (std::chrono::milliseconds (300));
            return resting;
        }))
        now.clear();
    return now;
}

/** The picture of the favourites row's first slot as the window shows it. */
std::vector<unsigned char> slotPicture (const HostWindow& window)
{
    std::vector<unsigned char> slot;
    HostWindow::Frame frame;
    std::string ignored;
    if (! window.capture (frame, ignored))
        return slot;
    const int width = frame.width, height = frame.height;
    const auto& rgb = frame.rgb;
    const double scale = (double) width / editorLayoutWidth;
    const int left = (int) (8 * scale), right = std::min (width, (int) (100 * scale));
    const int top = (int) (29 * scale), bottom = std::min (height, (int) (56 * scale));
    for (int y = top; y < bottom; ++y)
        slot.insert (slot.end(), rgb.begin() + 3 * (y * width + left), rgb.begin() + 3 * (y * width + right));
    return slot;
}

/** The header's star shows the favourites row; a click on its empty first slot makes the preset playing a
    favourite. The editor hands the row to the plug-in when it closes. */
bool makeAFavourite (HostedEffect& effect, HostWindow& window)
{
    int width = 0, before = 0, after = 0;
    if (! window.getSize (width, before))
        return said ("xdotool failed");
    // The row makes the editor taller.
    const auto rowShows = [&] {
        effect.idle();
        followTheEditor (effect, window);
        return window.getSize (width, after) && after > before;
    };
    if (! xdotool (moveTo (window, favouritesStar) + std::vector<std::string> { "click", "1" }))
        return said ("xdotool failed");
    if (! waitFor (rowShows))
        return said ("the favourites row did not show");

    // The slot shows the preset's name once it took the click. It is watched with the pointer away from it (a
    // slot lights up under the pointer), before and after the click, each time until it comes to rest.
    const auto slotAtRest = [&] (const std::vector<unsigned char>& other) {
        return atRest ([&] { return slotPicture (window); }, other);
    };
    if (! xdotool (moveTo (window, besideTheMenus)))
        return said ("xdotool failed");
    const auto empty = slotAtRest ({});
    if (empty.empty())
        return said ("the favourites row did not come to rest");
    if (! xdotool (moveTo (window, firstSlot) + std::vector<std::string> { "click", "1" } + moveTo (window, besideTheMenus)))
        return said ("xdotool failed");
    return ! slotAtRest (empty).empty() || said ("the favourites slot did not take the click");
}

/** The whole window's picture once it has stayed the same for a moment and differs from `other`; empty when it
    does not. */
std::vector<unsigned char> editorAtRest (HostedEffect& effect, HostWindow& window, const std::vector<unsigned char>& other)
{
    return atRest (
        [&] {
            effect.idle();
            followTheEditor (effect, window);
            HostWindow::Frame frame;
            std::string ignored;
            return window.capture (frame, ignored) ? frame.rgb : std::vector<unsigned char>();
        },
        other);
}

/** Chooses "Change Colors", the main menu's second item, by its keys; false (the menu closed again) when a step
    did not show what it should have within `patience` seconds. */
bool openTheColourEditor (const HostWindow& window, Display* display, int patience)
{
    const auto windowsBefore = shownTopLevelWindows (display);
    const auto closeTheMenu = [&] (const char* why) {
        xdotool ({ "key", "Escape" });
        waitFor ([&] { return shownTopLevelWindows (display).size() <= windowsBefore.size(); }, 5);
        return said (why);
    };
    Area menu;
    if (! xdotool (moveTo (window, mainMenuButton) + std::vector<std::string> { "click", "1" } + moveTo (window, besideTheMenus))
        || ! newWindowAppears (display, windowsBefore, menu, 0, patience))
        return closeTheMenu ("the main menu did not open");
    for (int item = 0; item < 2; ++item)
    {
        const auto shown = pictureAtRest (display, menu.window, patience);
        if (shown.empty() || ! isPainted (shown))
            return closeTheMenu ("the main menu did not come to rest");
        if (! xdotool ({ "key", "Down" }) || ! waitFor ([&] { return windowPicture (display, menu.window) != shown; }, patience))
            return closeTheMenu ("the main menu's item was not chosen");
    }
    pictureAtRest (display, menu.window, patience);
    return chooseAndLetTheMenuClose (display, menu.window, patience) || closeTheMenu ("the main menu did not close");
}

/** The main menu's "Change Colors", then a click on the colour editor's hue slider: the scheme changes. Says the
    hue picked ("hue picked: <h>"). The colour editor is left open. */
bool changeTheColours (HostedEffect& effect, HostWindow& window, Display* display)
{
    const auto before = editorAtRest (effect, window, {});
    bool opened = false;
    for (int patience = 10; patience <= 160 && ! opened; patience *= 2)
        opened = openTheColourEditor (window, display, patience);
    if (! opened)
        return false;
    const auto withTheColourEditor = editorAtRest (effect, window, before);
    if (withTheColourEditor.empty())
        return said ("the colour editor did not show");
    if (! xdotool (moveTo (window, quarterAlongTheHue) + std::vector<std::string> { "click", "1" }))
        return said ("xdotool failed");
    if (editorAtRest (effect, window, withTheColourEditor).empty())
        return said ("the colours did not change");
    std::fprintf (stderr, "hue picked: %.2f\n", pickedHue);
    return true;
}

/** Drags the editor's bottom-right corner out by about a fifth, as a user makes the window larger. Says the size
    the editor then has ("editor size: <w> x <h>"). */
bool dragTheCorner (HostedEffect& effect, HostWindow& window)
{
    int width = 0, height = 0;
    if (! window.getSize (width, height))
        return said ("the window has no size");
    const int x = width - 6, y = height - 6;
    if (! xdotool ({ "mousemove", at (x), at (y), "mousedown", "1", "mousemove", at (x + 40), at (y + 30), "sleep", "0.3",
                     "mousemove", at (x + width / 5), at (y + height / 5), "sleep", "0.3", "mouseup", "1" }))
        return said ("xdotool failed");
    // The editor takes the moves in on its own thread, after xdotool has sent them all: what it has at the first
    // move's step is not yet where the drag ended, and the size said is the one the drag left (within the few
    // pixels the fixed aspect rounds away).
    const int endWidth = width + width / 5 - 4;
    int w = 0, h = 0, shownW = 0, shownH = 0;
    const bool grown = waitFor ([&] {
        effect.idle();
        followTheEditor (effect, window);
        return effect.requestedViewSize (w, h) && w >= endWidth && window.getSize (shownW, shownH) && shownW == w && shownH == h;
    });
    if (! grown)
        return said ("the editor did not grow");
    editorAtRest (effect, window, {});
    if (! effect.requestedViewSize (w, h))
        return said ("the editor has no size");
    std::fprintf (stderr, "editor size: %d x %d\n", w, h);
    return true;
}

} // namespace

// The window of an editor left open, and the steps' display beside it, stay for the process's life (volatile:
// kept, and seen by a leak check, though never read).
HostWindow* volatile windowLeftOpen = nullptr;

/** What --library-change and --user-data ask for; says what it made. */
bool makeWhatAUserMakes (HostedEffect& effect, bool inTheEditorToo, bool leaveTheEditorOpen)
{
    if (! stepToTheNextPresetAndLetTheSearcherPass (effect))
        return said ("the preset step or the searcher's pass did not come");
    std::fprintf (stderr, "library change: made\n");
    if (! inTheEditorToo)
        return true;

    putInTheStepsErrorHandler();
    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return said ("no display");
    stepsDisplay = display;
    bool made = false;
    {
        auto window = std::make_unique<HostWindow> (800, 600);
        std::string learntId;
        if ((openTheEditor (effect, *window) || said ("the editor did not open and draw itself"))
            && learnAController (effect, *window, display, learntId) && makeAFavourite (effect, *window)
            && (! leaveTheEditorOpen || (changeTheColours (effect, *window, display) && dragTheCorner (effect, *window))))
        {
            std::fprintf (stderr, "learnt: %s from controller %d\n", learntId.c_str(), (int) learntController);
            made = true;
        }
        if (made && leaveTheEditorOpen)
        {
            windowLeftOpen = window.release();
            return true;
        }
        effect.closeEditor();
    }
    XCloseDisplay (display); // its last errors come in as it closes
    stepsDisplay = nullptr;
    return made;
}

} // namespace vexley::quithost
