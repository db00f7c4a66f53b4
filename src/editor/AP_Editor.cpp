#include "editor/AP_Editor.h"

#include "core/InternalPlugin.h"
#include "foundation/OutsideNumbers.h"
#include "foundation/Platform.h"
#include "foundation/Shared.h"
#include "foundation/Version.h"
#include "foundation/Style.h"
#include "widgets/MidiLearnerUI.h"
#include "widgets/OV_buttons.h"
#include "widgets/OV_Slider.h"
#include "widgets/Tooltips.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <dlfcn.h>
#include <unistd.h>

namespace vexley
{
namespace
{
constexpr double glCreationTimeoutMs = 1000.0;

StyleSheet* defaultStyleSheet()
{
    return dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel());
}

juce::String seedText()
{
    const auto seed = juce::LookAndFeel::getDefaultLookAndFeel().findColour (StyleSheet::seedColourId).getARGB();
    return juce::String::toHexString ((juce::int64) seed);
}

/** The file of the GL driver that the system's GL library loads as it first sets up a display: Mesa's, found as
    Mesa's loader finds it (the folders of LIBGL_DRIVERS_PATH, which it ignores in a program run with other
    rights, then the "dri" folder beside the GL library). Its hardware drivers and its software one are one
    file under several names, so the software one's name finds whichever it picks. Empty when there is none
    (another vendor's GL). */
juce::String theGLDriversFile()
{
    juce::StringArray folders;
    if (const char* path = std::getenv ("LIBGL_DRIVERS_PATH"); path != nullptr && getuid() == geteuid() && getgid() == getegid())
        folders.addTokens (path, ":", {});
    if (void* gl = dlopen ("libGL.so.1", RTLD_LAZY | RTLD_NOLOAD)) // loaded with the bundle: the framework links it
    {
        char origin[PATH_MAX] = {};
        if (dlinfo (gl, RTLD_DI_ORIGIN, origin) == 0)
            folders.add (juce::String (origin) + "/dri");
        dlclose (gl);
    }
    for (const auto& folder : folders)
        if (const auto file = juce::File::isAbsolutePath (folder) ? juce::File (folder).getChildFile ("swrast_dri.so") : juce::File();
            file.existsAsFile())
            return file.getFullPathName();
    return {};
}

/** Before a thread of ours first enters the GL driver in this load (message thread): the driver and its compiler
    are loaded here, which makes their statics and registers their exit handlers, and the end is registered
    again after them, so that at the exit it stops our threads before any of those go. Left to the context's
    making, the load would come inside the driver's set-up on this thread, and the render thread's first
    compiles right after, both past the end's last registration: an exit then destroyed the compiler's statics
    under them (a double free, or a thread looping in the compiler with the display locked, which held the
    process's end for good). The driver stays loaded for the process's life, as the GL library keeps it. */
bool loadTheGLDriverAndRegisterTheEndAfterIt()
{
    static bool done = false, loadedHere = false;
    if (std::exchange (done, true))
        return loadedHere;
    if (const auto driver = theGLDriversFile(); driver.isNotEmpty())
    {
        // Loaded already (by the host, or by an earlier load of ours in this process): its statics are made.
        if (void* before = dlopen (driver.toRawUTF8(), RTLD_LAZY | RTLD_NOLOAD))
            dlclose (before);
        else
        {
            const exitwatch::EndKeptNewest duringItsConstructors (exitwatch::EndKeptNewest::Tick::close);
            loadedHere = dlopen (driver.toRawUTF8(), RTLD_NOW | RTLD_LOCAL) != nullptr; // the GL library makes it global as it loads it
        }
    }
    exitwatch::registerAgain();
    return loadedHere;
}

/** From the context's making to the render thread's first frame, the driver and its compiler make statics on our
    threads as they first run: the end is kept newest meanwhile (message thread; the render thread ends it). */
std::atomic<exitwatch::EndKeptNewest*> endKeptNewestUntilTheFirstFrame { nullptr };
std::atomic<bool> driversFirstFrameDrawn { false };

void keepTheEndNewestUntilTheFirstFrame()
{
    if (driversFirstFrameDrawn.load() || endKeptNewestUntilTheFirstFrame.load() != nullptr)
        return;
    auto* keeper = new exitwatch::EndKeptNewest();
    exitwatch::EndKeptNewest* none = nullptr;
    if (! endKeptNewestUntilTheFirstFrame.compare_exchange_strong (none, keeper))
        delete keeper;
}

void stopKeepingTheEndNewest()
{
    delete endKeptNewestUntilTheFirstFrame.exchange (nullptr);
}

/** Once per load, on the render thread's first frame (its context active): the driver sets up its first frame
    buffer and compiles its first shaders here, for one triangle drawn off screen, which makes the statics it and
    its compiler make lazily as they first run; the end is registered again right after them, before the
    editor's own drawing compiles the rest (seconds on a loaded machine). An exit from the context's making to
    here still finds those few statics newer than the end (see loadTheGLDriverAndRegisterTheEndAfterIt). */
void compileTheDriversFirstShadersAndRegisterTheEndAfterThem()
{
    static std::atomic<bool> done { false };
    if (done.exchange (true))
        return;
    if (auto* context = juce::OpenGLContext::getCurrentContext(); context != nullptr && juce::gl::glBegin != nullptr)
    {
        using namespace juce::gl;
        GLint viewport[4] = {};
        glGetIntegerv (GL_VIEWPORT, viewport);
        juce::OpenGLFrameBuffer offScreen;
        if (offScreen.initialise (*context, 8, 8))
        {
            offScreen.makeCurrentRenderingTarget();
            glBegin (GL_TRIANGLES);
            glVertex2f (-1.0f, -1.0f);
            glVertex2f (1.0f, -1.0f);
            glVertex2f (0.0f, 1.0f);
            glEnd();
            glFinish();
            offScreen.releaseAsRenderingTarget();
        }
        glViewport (viewport[0], viewport[1], viewport[2], viewport[3]);
    }
    exitwatch::registerAgain();
    driversFirstFrameDrawn = true;
    stopKeepingTheEndNewest();
}

/** Whether the debug switch "openGL" begins on, GL whatever the driver: VEXLEY_OPENGL set to anything but "0" in
    the environment (to run the GL road on a software driver). */
bool openGLSwitchedOnFromTheStart()
{
    const char* on = std::getenv ("VEXLEY_OPENGL");
    return on != nullptr && *on != 0 && std::strcmp (on, "0") != 0;
}

MidiParam* liveParamOf (juce::AudioPluginInstance* plugin)
{
    auto* internal = dynamic_cast<InternalPlugin*> (plugin);
    return internal != nullptr ? &internal->liveParam : nullptr;
}
} // namespace

float AP_Editor::globalScaleFor (const juce::Array<int>& userAreaWidths)
{
    int narrowest = 1280;
    for (auto w : userAreaWidths)
        if (w > 0)
            narrowest = juce::jmin (narrowest, w);
    return (float) narrowest / 1280.0f;
}

juce::Point<int> AP_Editor::restoredSize (int storedWidth, int lw, int lh, int tallestUserArea)
{
    if (lw <= 0 || lh <= 0)
        return { 100, 100 };

    if (storedWidth <= 0 || storedWidth > maxStoredWidth)
        return { lw, lh };

    const double ratio = (double) lw / (double) lh;
    juce::Point<int> size (storedWidth, (int) ((double) storedWidth / ratio));

    if (tallestUserArea > 0 && size.y > tallestUserArea)
        size = { (int) (ratio * 0.95 * tallestUserArea), (int) (0.95 * tallestUserArea) };

    return { juce::jmax (1, size.x), juce::jmax (1, size.y) };
}

std::optional<juce::uint32> AP_Editor::parseSeed (const juce::String& text)
{
    juce::uint32 value = 0;
    bool anyDigit = false;
    for (auto c : text)
    {
        const int digit = juce::CharacterFunctions::getHexDigitValue (c);
        if (digit < 0)
            continue;
        value = (value << 4) | (juce::uint32) digit;
        anyDigit = true;
    }

    if (! anyDigit || (value >> 24) == 0)
        return std::nullopt;
    return value;
}

AP_Editor::AP_Editor (juce::Component* processorView, juce::AudioPluginInstance* pluginToShow)
    : juce::AudioProcessorEditor (pluginToShow),
      layout (processorView, pluginToShow),
      plugin (pluginToShow)
{
    openGLContext.setRenderer (&customRenderer);
    addAndMakeVisible (layout);

    auto* internal = dynamic_cast<InternalPlugin*> (plugin);
    if (internal != nullptr && internal->isTopLevel)
    {
        auto productNode = sharedData->getProductNode();
        if (productNode.isValid())
        {
            applyStoredColours (productNode);
            setOpenGL ((bool) productNode.getProperty ("useGL", true), openGLSwitchedOnFromTheStart());
            sendLookAndFeelChange();
        }

        addChildComponent (openGLButton);
        openGLButton.setColour (juce::TextButton::buttonColourId, juce::Colours::darkgreen);
        openGLButton.setColour (juce::TextButton::buttonOnColourId, juce::Colours::green);
        openGLButton.setColour (StyleSheet::panelLightColourId, juce::Colours::green);
        openGLButton.setClickingTogglesState (true);
        openGLButton.setToggleState (drawsWithOpenGL(), juce::dontSendNotification);
        openGLButton.onClick = [this] { setOpenGL (openGLButton.getToggleState(), true); };
    }

    // Every window of the process follows the narrowest display.
    juce::Array<int> widths;
    for (const auto& display : juce::Desktop::getInstance().getDisplays().displays)
        widths.add (display.userArea.getWidth());
    if (! widths.isEmpty())
        juce::Desktop::getInstance().setGlobalScaleFactor (globalScaleFor (widths));

    const auto l = layoutSize();
    setResizable (true, true);
    setResizeLimits (2 * l.x / 3, 2 * l.y / 3, 2 * l.x, 2 * l.y);
    if (auto* c = getConstrainer())
        c->setFixedAspectRatio (l.y > 0 ? (double) l.x / (double) l.y : 0.0);

    int tallest = 0;
    for (const auto& display : juce::Desktop::getInstance().getDisplays().displays)
        tallest = juce::jmax (tallest, display.userArea.getHeight());

    // The settings file is outside input: a width that is not a whole number in int's range counts as none.
    const int storedWidth = plugin != nullptr ? toIntChecked (getSizeNode (*sharedData, plugin->getName()).getProperty ("width", 0)).value_or (0) : 0;
    const auto size = restoredSize (storedWidth, l.x, l.y, tallest);
    sizeRestored = true;
    setSize (size.x, size.y);

    addMouseListener (this, true); // the live switch hears every press inside the window
    startTimer (100);
}

AP_Editor::~AP_Editor()
{
    stopTimer();
    removeMouseListener (this);

    storeSize();
    storeScheme();

    openGLContext.detach();
    stopKeepingTheEndNewest();
}

// Stored as they change, not only at close: a host may end its process with the window open, in a way that
// runs no destructor. The user tree tells its writer, which writes once for all the changes of a second.
void AP_Editor::storeSize()
{
    // The sizes the window passes through as it is made would replace the stored one before it is read.
    if (plugin == nullptr || ! sizeRestored)
        return;
    auto sizeNode = getSizeNode (*sharedData, plugin->getName());
    sizeNode.setProperty ("width", getWidth(), nullptr);
    sizeNode.setProperty ("height", getHeight(), nullptr);
}

void AP_Editor::storeScheme()
{
    auto productNode = sharedData->getProductNode();
    if (auto* style = defaultStyleSheet())
    {
        productNode.setProperty ("UISeedColor", seedText(), nullptr);
        productNode.setProperty ("contrast", (double) style->contrast, nullptr);
        productNode.setProperty ("sat", (double) style->saturation, nullptr);
    }

    productNode.setProperty ("useGL", glWanted, nullptr);
}

void AP_Editor::lookAndFeelChanged()
{
    juce::AudioProcessorEditor::lookAndFeelChanged();
    storeScheme();
}

void AP_Editor::applyStoredColours (juce::ValueTree productNode)
{
    auto* style = defaultStyleSheet();
    if (style == nullptr)
        return;

    const auto text = productNode.getProperty ("UISeedColor", seedText()).toString();
    const auto contrast = (float) outsideDouble (productNode.getProperty ("contrast", 0.0));
    const auto sat = (float) outsideDouble (productNode.getProperty ("sat", 0.0));

    if (text.isEmpty())
        return;

    // A damaged user file keeps the current scheme rather than an invisible one.
    if (const auto seed = parseSeed (text))
    {
        style->buildColors (juce::Colour (*seed), sat, contrast);
        style->refreshComponentColors();
    }
}

void AP_Editor::setOpenGL (bool on, bool whateverTheDriver)
{
#if VEXLEY_TSAN_BUILD
    // The virtual X server's software OpenGL is not built with ThreadSanitizer and compiles code at run time
    // under locks the sanitizer cannot see: the sanitizer build draws in software, the fallback path.
    constexpr bool glAvailable = false;
#else
    constexpr bool glAvailable = true;
#endif

    glWanted = on;
    // Once the end has begun, no thread of ours enters the driver for the first time: it draws in software.
    // Where the driver is the software rasteriser GL buys nothing (it draws on the CPU too), and that driver sizes
    // its buffers by asking the X server about the window: on a window gone from under it (the host's destroyed,
    // or the connection lost) it cleared a buffer of a failed answer's size for minutes inside the display's lock,
    // where the process's end then waited. The framework's own renderer draws there, unless the debug switch
    // asks for GL whatever the driver.
    if (on && glAvailable && ! exitwatch::isProcessExiting() && (whateverTheDriver || ! platform::openGLDrawsOnTheCPU()))
    {
        // Kept for a driver this load brought in; one loaded before made its first frame's statics then (an
        // earlier load of ours, or the host): no entries a cycle for a host that loads us anew each time.
        if (loadTheGLDriverAndRegisterTheEndAfterIt())
            keepTheEndNewestUntilTheFirstFrame();
        if (openGLContext.getTargetComponent() != this && ! exitwatch::isProcessExiting())
            openGLContext.attachTo (*this);
        glAttachTime = 0.0;
    }
    else
    {
        openGLContext.detach();
        stopKeepingTheEndNewest(); // the render thread has gone, before or after its first frame
        glAttachTime = 0.0;
    }
    storeScheme();
}

void AP_Editor::letGoOfTheDrawingAtTheEnd()
{
    setVisible (false);
    openGLContext.detach();
}

void AP_Editor::CustomOpenGlRenderer::newOpenGLContextCreated()
{
    // The framework leaves a new context current on the render thread until the thread's first frame releases
    // it. An editor closed before that frame has its context made current on the message thread and destroyed
    // there while the render thread still holds it, and the driver then keeps much of what it made for that
    // context and its binding until the process ends (hundreds of kilobytes an editor). Every frame makes the
    // context current and releases it itself, so it is released here.
    juce::OpenGLContext::deactivateCurrentContext();
}

namespace
{
/** Once the end has begun, the render thread draws nothing more: a frame's painting is where the driver compiles
    its shaders (about twenty in the first frames, seconds on a loaded machine) while the end waits for this thread
    and the message thread for the frame. Called at the frame's start, before its painting: the flag that lets the
    framework paint the editor is read only by the frame on this thread, after this, so turning it off here is sound
    although the framework asks (with an assertion in its debug builds) for it to be set before attaching. */
bool stopsDrawingOnceTheEndHasBegun (juce::OpenGLContext* context)
{
    if (! exitwatch::isProcessExiting() || context == nullptr)
        return false;
    context->setComponentPaintingEnabled (false);
    return true;
}
} // namespace

void AP_Editor::CustomOpenGlRenderer::renderOpenGL()
{
    if (! juce::OpenGLHelpers::isContextActive())
        return;
    auto* context = juce::OpenGLContext::getCurrentContext();
    if (stopsDrawingOnceTheEndHasBegun (context))
        return;
    compileTheDriversFirstShadersAndRegisterTheEndAfterThem();
    if (stopsDrawingOnceTheEndHasBegun (context))
        return;
    juce::OpenGLHelpers::clear (juce::Colours::black);
}

void AP_Editor::mouseDown (const juce::MouseEvent&)
{
    if (auto* live = liveParamOf (plugin); live != nullptr && live->getValue() != 0.0f)
        dynamic_cast<InternalPlugin*> (plugin)->enabledParam.setValue (1.0f);
}

void AP_Editor::mouseUp (const juce::MouseEvent&)
{
    if (auto* live = liveParamOf (plugin); live != nullptr && live->getValue() != 0.0f)
        dynamic_cast<InternalPlugin*> (plugin)->enabledParam.setValue (0.0f);
}

void AP_Editor::paintOverChildren (juce::Graphics& g)
{
    if (juce::OpenGLContext::getCurrentContext() == &openGLContext)
    {
        // Painted on the render thread: the driver has compiled the frame's shaders by now, and its compiler
        // made the statics it makes lazily on this thread as it first ran. The end is registered after them too,
        // once per load, so that it stops this thread before they go.
        static std::atomic<bool> endRegisteredAfterTheDriver { false };
        if (! endRegisteredAfterTheDriver.exchange (true))
            exitwatch::registerAgain();
    }

    // In the window's corner it would lie over the view's sliders: it goes in the header's free stretch.
    const auto area = getLocalArea (&layout, layout.getVersionReadoutArea());
    g.setColour (findColour (StyleSheet::backgroundColourId).withAlpha ((juce::uint8) 0x66));
    g.fillRect (area.withHeight (area.getHeight() - 2));
    g.setColour (findColour (StyleSheet::textColourId).withAlpha ((juce::uint8) 0xb2));
    g.setFont (juce::Font (14.0f, juce::Font::italic));
    g.drawText (version::packageText, area, juce::Justification::centred, true); // as the host and the tools show it
}

void AP_Editor::resized()
{
    const auto l = layoutSize();
    if (l.x <= 0 || l.y <= 0 || getWidth() <= 0)
        return;

    const float s = (float) getWidth() / (float) l.x;
    layout.setTransform (juce::AffineTransform::scale (s));
    layout.setBounds (0, 0, l.x, l.y);

    const int height = (int) ((float) l.y * s);
    if (height != getHeight() && height > 0)
    {
        setSize (getWidth(), height); // the width leads, the height follows
        return;
    }
    storeSize();

    if (sharedData->debugMode && openGLButton.getParentComponent() == this)
    {
        openGLButton.setVisible (true);
        openGLButton.setBounds (getWidth() / 2 - 50, 30, 60, 20);
        layout.resized();
    }
}

void AP_Editor::childBoundsChanged (juce::Component*)
{
    const auto l = layoutSize();
    if (auto* c = getConstrainer())
        c->setFixedAspectRatio (l.y > 0 ? juce::jmax (0.0, (double) l.x / (double) l.y) : 0.0);
    resized();
}

void AP_Editor::timerCallback()
{
    const auto position = localPointToGlobal (juce::Point<int>());
    if (position != lastScreenPosition)
    {
        lastScreenPosition = position;
        repaint();
    }

    // The layout dims its view while the plug-in is off: follow the switches, whoever moved them.
    if (layout.enableButton != nullptr && layout.liveButton != nullptr)
    {
        const int dim = layout.enableButton->getMidiParam()->getValue() != 0.0f ? 0
                        : layout.liveButton->getMidiParam()->getValue() != 0.0f ? 1
                                                                                : 2;
        if (dim != shownDimming)
        {
            if (shownDimming >= 0)
                layout.repaint();
            shownDimming = dim;
        }
    }

    // A context that never comes up within about a second of showing falls back to software drawing.
    if (glWanted && openGLContext.getTargetComponent() == this && ! openGLContext.isAttached())
    {
        if (! isShowing() || getPeer() == nullptr)
        {
            glAttachTime = 0.0;
        }
        else if (glAttachTime == 0.0)
        {
            glAttachTime = juce::Time::getMillisecondCounterHiRes();
        }
        else if (juce::Time::getMillisecondCounterHiRes() - glAttachTime > glCreationTimeoutMs)
        {
            openGLContext.detach();
            stopKeepingTheEndNewest();
            glWanted = false;
            openGLButton.setToggleState (false, juce::dontSendNotification);
            storeScheme();
            repaint();
        }
    }
}

juce::ValueTree AP_Editor::getSizeNode (MySharedData& shared, const juce::String& pluginName)
{
    const auto type = pluginName.retainCharacters (MySharedData::nodeNameCharacters);
    if (type.isEmpty())
        return {};
    return shared.userData.getOrCreateChildWithName (type, nullptr);
}

void openParameterEditor (OV_Slider& slider)
{
    auto* param = slider.getMidiParam();
    if (param == nullptr)
        return;

    auto* window = new SettingsWindow ("Parameter", new ParameterEditor (param));

    if (auto* editor = slider.findParentComponentOfClass<juce::AudioProcessorEditor>())
        window->setOwner (editor->getAudioProcessor());

    // A member processor's parameters go with the member, which may go before the processor of the editor.
    window->setOwner (dynamic_cast<juce::AudioProcessor*> (slider.paramOwner));

    new Screen (window);
}

} // namespace vexley
