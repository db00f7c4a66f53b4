#pragma once

// The plug-in window: the editor layout scaled uniformly to the window's width, with the size and colour
// scheme restored from the user tree and stored there again as they change, the display-wide scale factor, an
// OpenGL renderer where the GL driver draws on the graphics hardware (the framework's own elsewhere, and where
// GL fails to come up), the 100 ms position watch (the layout's gradients follow the window's place on its
// monitor), the watch that hands on window-system events left in the display queue, the "live" momentary switch
// and the version label. Beside it: the parameter editor's opener.

#include "editor/AP_Layout.h"
#include "editor/DisplayQueueWatch.h"
#include "foundation/ExitWatch.h"
#include "foundation/globals.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_opengl/juce_opengl.h>

#include <functional>
#include <memory>
#include <optional>

namespace vexley
{
class OV_Slider;

/** The window the host shows for a processor. Message thread only (the renderer's renderOpenGL runs on the
    framework's GL thread and touches only GL state). */
class AP_Editor : public juce::AudioProcessorEditor,
                  public juce::Timer
{
public:
    /** Takes ownership of the processor's view (null gets an empty one). */
    AP_Editor (juce::Component* processorView, juce::AudioPluginInstance* plugin);

    /** Stores "width" and "height" on the plug-in's size node and "UISeedColor", "contrast", "sat" and
        "useGL" on the product node of the user tree, as it does whenever they change (in memory; the shared
        object writes the file within a second of each change). */
    ~AP_Editor() override;

    void mouseDown (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paintOverChildren (juce::Graphics&) override;
    void resized() override;
    void childBoundsChanged (juce::Component*) override;
    /** The colour scheme changed (whoever rebuilt it sends a look-and-feel change): it is stored. */
    void lookAndFeelChanged() override;
    void timerCallback() override;

    /** The child of the user tree named after the plug-in (its name reduced to letters, digits and "_");
        for the product's own processor this is the product node. */
    static juce::ValueTree getSizeNode (MySharedData& shared, const juce::String& pluginName);

    /** The global scale factor for displays of these user-area widths: min (1280, narrowest) / 1280; 1 when
        there is no display. */
    static float globalScaleFor (const juce::Array<int>& userAreaWidths);

    /** The window size for a stored width and a layout of lw x lh: the layout's size for a width of 0 or less
        or one wider than any display (more than maxStoredWidth: a damaged settings file), else the width with the layout's proportions, brought down to 95 % of the tallest user area when
        taller (tallestUserArea 0: no display, no cap). Never empty: 100 x 100 for an empty layout. */
    static juce::Point<int> restoredSize (int storedWidth, int lw, int lh, int tallestUserArea);
    static constexpr int maxStoredWidth = 16384;

    /** The ARGB of a stored seed text: its hexadecimal digits, other characters skipped. Nothing when the text
        has no digit or gives a transparent colour (a damaged file must not hide the interface). */
    static std::optional<juce::uint32> parseSeed (const juce::String& text);

    /** Whether OpenGL was asked for and has not fallen back to software (the stored "useGL"). */
    bool isOpenGLWanted() const noexcept { return glWanted; }

    /** Whether the editor draws with OpenGL: asked for, and a driver that draws on the graphics hardware (or the
        debug switch "openGL" turned on, whatever the driver); else with the framework's own renderer. */
    bool drawsWithOpenGL() const noexcept { return openGLContext.getTargetComponent() == this; }

    AP_Layout layout;

    class CustomOpenGlRenderer : public juce::OpenGLRenderer
    {
    public:
        ~CustomOpenGlRenderer() override = default;
        /** Render thread. */
        void newOpenGLContextCreated() override;
        /** Render thread. */
        void renderOpenGL() override;
        void openGLContextClosing() override {}
    };

    juce::OpenGLContext openGLContext;
    CustomOpenGlRenderer customRenderer;

private:
    /** `on`: the user's choice; `whateverTheDriver`: GL on a software driver too (the debug switch). */
    void setOpenGL (bool on, bool whateverTheDriver);
    /** The window's size, onto the plug-in's size node of the user tree. */
    void storeSize();
    /** The colour scheme and the OpenGL choice, onto the product node of the user tree. */
    void storeScheme();
    void applyStoredColours (juce::ValueTree productNode);
    juce::Point<int> layoutSize() const { return { layout.getWidth(), layout.getHeight() }; }

    juce::AudioPluginInstance* plugin;
    juce::SharedResourcePointer<MySharedData> sharedData;

public:
    juce::TextButton openGLButton { "openGL" };

private:
    juce::Point<int> lastScreenPosition;
    int shownDimming = -1; // what the layout's dimming showed at the last tick (0 none, 1 light, 2 full)
    bool glWanted = false;
    bool sizeRestored = false; // the stored size has been read and applied: from now on the size is stored
    double glAttachTime = 0.0; // when the context was attached to a showing window; 0 while not waiting

    // The render thread's round trips on the display read the user's clicks off it too: they are handed on, by
    // one watch however many editors are open.
    juce::SharedResourcePointer<DisplayQueueWatch> displayQueueWatch;

    // A host that exits with the window open: its render thread ends with the rest of ours, and nothing is drawn
    // from here on. Hidden first: a context let go has the framework draw the whole editor again in software on
    // the next frames, which the message thread would have to get through before it can end (seconds on a
    // loaded machine), for a window nobody sees any more.
    // It comes after every write of the user's files: hiding waits for a frame the render thread has under way.
    void letGoOfTheDrawingAtTheEnd();
    exitwatch::SaveAtExit detachesAtExit { [this] { letGoOfTheDrawingAtTheEnd(); }, exitwatch::SaveAtExit::Order::afterTheWrites };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AP_Editor)
};

/** Opens the parameter editor of the slider's parameter in a SettingsWindow titled "Parameter" on a Screen;
    the window is recorded for the processor of the editor the slider is in, and for the slider's parameter
    owner when that is a processor. MySharedData installs it as OV_Slider::parameterEditorOpener. Message thread. */
void openParameterEditor (OV_Slider& slider);

} // namespace vexley
