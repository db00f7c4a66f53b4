// The framework's window system, with the X library's declarations (openGLDrawsOnTheCPU).
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "foundation/Platform.h"

#include <atomic>
#include <cstdlib>
#include <utility>

#if JUCE_LINUX || JUCE_BSD
#include <strings.h>
#include <sys/socket.h>
#endif

namespace vexley::platform
{
const char* operatingSystemName() noexcept
{
#if JUCE_MAC
    return "Mac";
#elif JUCE_WINDOWS
    return "Windows";
#else
    return "Linux";
#endif
}

juce::File userApplicationSupportFolder()
{
    const auto base = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);
#if JUCE_MAC
    return base.getChildFile ("Application Support");
#else
    return base;
#endif
}

namespace
{
/** The locale name the user's messages are in, split into its language and its territory: "de_DE.UTF-8@euro"
    is "de" and "DE". Only letters and digits are kept of each. */
std::pair<juce::String, juce::String> userLocaleParts()
{
    // The first variable that is set and not empty decides, in the order the C library uses for
    // messages: an empty LC_ALL lets LANG have its say.
    juce::String name;
    for (const char* variable : { "LC_ALL", "LC_MESSAGES", "LANG" })
        if (const char* value = std::getenv (variable); value != nullptr && *value != 0)
        {
            name = juce::String::fromUTF8 (value);
            break;
        }
    name = name.upToFirstOccurrenceOf (".", false, false).upToFirstOccurrenceOf ("@", false, false);
    // Compared after the cut, so "C.UTF-8" counts as "C" too. These names stand for no language,
    // and both parts stay empty.
    if (name == "C" || name == "POSIX")
        return {};
    const auto code = [] (const juce::String& part) { return part.retainCharacters ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"); };
    // Without an underscore the first part is the whole name and the second is empty: "de" gives
    // "de" and no territory.
    return { code (name.upToFirstOccurrenceOf ("_", false, false)), code (name.fromFirstOccurrenceOf ("_", false, false)) };
}
} // namespace

juce::String userLanguage()
{
#if JUCE_LINUX || JUCE_BSD
    return userLocaleParts().first;
#else
    return juce::SystemStats::getUserLanguage();
#endif
}

juce::String userRegion()
{
#if JUCE_LINUX || JUCE_BSD
    return userLocaleParts().second;
#else
    return juce::SystemStats::getUserRegion();
#endif
}

// A variable that is set and not empty replaces the platform's folder. The test variable is looked
// up first, so the folder runIsolated sets for its child wins over a VEXLEY_SYSTEM_DATA_DIR
// inherited from the parent.
juce::File systemApplicationSupportFolder()
{
    // A relative folder is the one below the working folder, as a shell user who set it means.
    for (const char* variable : { "VEXLEY_TEST_SYSTEM_DATA_DIR", "VEXLEY_SYSTEM_DATA_DIR" })
        if (const char* folder = std::getenv (variable); folder != nullptr && *folder != 0)
            return juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (folder));

    const auto base = juce::File::getSpecialLocation (juce::File::commonApplicationDataDirectory);
#if JUCE_MAC
    return base.getChildFile ("Application Support");
#else
    return base;
#endif
}

namespace
{
// Guards desktopOverride, since one thread may copy the File while another assigns it.
juce::CriticalSection desktopLock;
juce::File desktopOverride;
} // namespace

juce::File userDesktopFolder()
{
    {
        const juce::ScopedLock sl (desktopLock);
        // A default File means no override, so passing one to setUserDesktopFolder brings the
        // system's desktop folder back.
        if (desktopOverride != juce::File())
            return desktopOverride;
    }
    return juce::File::getSpecialLocation (juce::File::userDesktopDirectory);
}

void setUserDesktopFolder (const juce::File& folder)
{
    const juce::ScopedLock sl (desktopLock);
    desktopOverride = folder;
}

// Works out paths without looking at the disk, so a returned file need not exist. With
// systemFolder "/Library" and userFolder "/Users/me/Library", the bundle
// "/Library/Audio/Plug-Ins/VST/Foo.vst" gives "Foo.VST" in the user's Audio/Plug-Ins/VST and
// "Foo.component" in Audio/Plug-Ins/Components. Both formats are listed whichever one is running.
juce::Array<juce::File> userCopiesOfSystemPlugin (const juce::File& bundle, const juce::File& systemFolder,
                                                  const juce::File& userFolder)
{
    // A bundle outside the system folder yields an empty list, so one that runs from elsewhere
    // does not report itself.
    if (bundle == juce::File() || systemFolder == juce::File() || ! bundle.isAChildOf (systemFolder))
        return {};

    const auto name = bundle.getFileNameWithoutExtension();
    if (name.isEmpty())
        return {};

    const auto plugIns = userFolder.getChildFile ("Audio").getChildFile ("Plug-Ins");
    return { plugIns.getChildFile ("VST").getChildFile (name + ".VST"),
             plugIns.getChildFile ("Components").getChildFile (name + ".component") };
}

juce::Array<juce::File> staleUserPluginCopies ([[maybe_unused]] const juce::File& runningBundle)
{
#if JUCE_MAC
    return userCopiesOfSystemPlugin (runningBundle,
                                     juce::File::getSpecialLocation (juce::File::commonApplicationDataDirectory),
                                     juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory));
#else
    return {};
#endif
}

namespace
{
juce::ModifierKeys frameworkModifiers() { return juce::ModifierKeys::getCurrentModifiersRealtime(); }

// Atomic, so the source can be swapped while another thread reads it. It is never null: it starts
// with the framework's function and setModifierSource puts that back for null, which lets
// currentModifiers call it unchecked.
std::atomic<ModifierSource> modifierSource { &frameworkModifiers };
} // namespace

juce::ModifierKeys currentModifiers()
{
    return modifierSource.load()();
}

void setModifierSource (ModifierSource source) noexcept
{
    modifierSource = source != nullptr ? source : &frameworkModifiers;
}

// Goes from the cheapest sign to the dearest: the environment, then whether there is a display,
// then how it is connected, then what the X server offers. Where the answer cannot be found out,
// it says true, the cautious reading for a caller choosing whether to draw with OpenGL.
bool openGLDrawsOnTheCPU()
{
#if JUCE_LINUX || JUCE_BSD
    // Read as Mesa reads it.
    if (const char* software = std::getenv ("LIBGL_ALWAYS_SOFTWARE"); software != nullptr)
        for (const char* yes : { "1", "true", "y", "yes" })
            if (strcasecmp (software, yes) == 0)
                return true;

    auto* windowSystem = juce::XWindowSystem::getInstance();
    auto* display = windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;
    if (display == nullptr)
        return true;
    // Direct rendering needs the X server on the same machine. A connection that is not a Unix
    // socket, such as TCP to a forwarded display, therefore counts as drawing on the CPU.
    sockaddr_storage address {};
    socklen_t length = sizeof (address);
    if (getsockname (ConnectionNumber (display), reinterpret_cast<sockaddr*> (&address), &length) != 0 || address.ss_family != AF_UNIX)
        return true;
    // Held until the return, because the queries below share the display connection with the
    // framework's other users of it.
    const juce::XWindowSystemUtilities::ScopedXLock xLock;
    auto* x = juce::X11Symbols::getInstance();
    int opcode = 0, firstEvent = 0, firstError = 0;
    // Either extension is enough for false; true needs both to be absent. The three numbers are
    // filled in because the call demands them and are not used.
    return ! x->xQueryExtension (display, "DRI3", &opcode, &firstEvent, &firstError)
           && ! x->xQueryExtension (display, "DRI2", &opcode, &firstEvent, &firstError);
#else
    return false;
#endif
}
} // namespace vexley::platform
