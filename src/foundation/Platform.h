#pragma once

// Where this platform differs from the one the plug-in was first written for, the difference lives here.

#include <juce_core/juce_core.h>
#include <juce_gui_basics/juce_gui_basics.h>

namespace vexley::platform
{
/** The running platform's name as the web service expects it ("Linux", "Mac", "Windows"). */
const char* operatingSystemName() noexcept;

/** The user's counterpart of macOS's "~/Library/Application Support": JUCE's user application data
    folder (on Linux "~/.config"). */
juce::File userApplicationSupportFolder();

/** The system-wide counterpart of "/Library/Application Support": JUCE's common application data folder
    (on Linux "/opt"). The test harness points it at a temporary folder with VEXLEY_TEST_SYSTEM_DATA_DIR, and
    a user without write access to it at another folder with VEXLEY_SYSTEM_DATA_DIR (a relative one is below
    the working folder). */
juce::File systemApplicationSupportFolder();

/** The user's language as a code ("de"), from the environment's locale name: the first of LC_ALL, LC_MESSAGES
    and LANG that is set ("de_DE.UTF-8@euro"). Empty for "C", "POSIX" or none. Read without setlocale, which
    changes the whole process's locale (the host's): the framework's own lookup sets it from the environment
    and leaves it so. Any thread. */
juce::String userLanguage();

/** The user's country or region as a code ("DE"), from the same locale name as userLanguage; empty when it
    names none. Any thread. */
juce::String userRegion();

/** The user's Desktop folder (the administrator's export folder and report file lie there): the framework's
    desktop folder unless replaced. Any thread. */
juce::File userDesktopFolder();

/** Replaces the Desktop folder (tests); an empty File goes back to the framework's. Any thread. */
void setUserDesktopFolder (const juce::File& folder);

/** The per-user copies of a plug-in bundle that the system-wide installation replaces, for a bundle running
    from inside systemFolder: "<userFolder>/Audio/Plug-Ins/VST/<name>.VST", then
    "<userFolder>/Audio/Plug-Ins/Components/<name>.component" (macOS's layout, name = the bundle's file name
    without extension). None for a bundle elsewhere. Any thread. */
juce::Array<juce::File> userCopiesOfSystemPlugin (const juce::File& bundle, const juce::File& systemFolder,
                                                  const juce::File& userFolder);

/** The per-user plug-in copies this platform removes when the running bundle is the system-wide one: on
    macOS userCopiesOfSystemPlugin of the framework's common and user application data folders; none on
    Linux and Windows, whose plug-in folders hold no such copies. Any thread. */
juce::Array<juce::File> staleUserPluginCopies (const juce::File& runningBundle);

/** Where the real-time state of the modifier keys and mouse buttons comes from: the framework's query unless
    replaced (tests hold keys down this way). On Linux the command key is the control key. */
using ModifierSource = juce::ModifierKeys (*)();

/** The modifier keys and mouse buttons held at this moment, from the current source. Message thread. */
juce::ModifierKeys currentModifiers();

/** Replaces the source; null goes back to the framework's. Message thread. */
void setModifierSource (ModifierSource source) noexcept;

/** Whether the system's OpenGL would draw the framework's windows on the CPU (Mesa's software rasteriser), told
    without loading a GL driver: Mesa's LIBGL_ALWAYS_SOFTWARE asks for it, or the framework's display offers no
    direct rendering to this process (an X server with neither the DRI3 nor the DRI2 extension, as a virtual one,
    or one reached over the network, whose direct rendering serves its own machine). True without a display.
    Message thread. */
bool openGLDrawsOnTheCPU();
} // namespace vexley::platform
