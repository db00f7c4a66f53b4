#include "support/HostTestSupport.h"

#include "hosttool/HostWindow.h"

#include "../support/ProcessLocale.h"
#include "../support/SmallVolume.h"

#include <png.h>

#include <clocale>
#include <cstdlib>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <locale.h>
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
    EXPECT_NE (runCommand ("env -u DISPLAY " + std::string (VEXLEY_HOST_TOOL) + " --library " + VEXLEY_AAX_LIBRARY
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
