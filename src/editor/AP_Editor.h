#pragma once

// The plug-in window. This is its least form: a plain editor around the processor's view that stores its
// size and the colour scheme in the user tree when it closes. Scaling, OpenGL, the header layout and the
// live switch come with the full window.

#include "foundation/globals.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>

namespace vexley
{
class OV_Slider;

/** The window the host shows for a processor. Message thread only. */
class AP_Editor : public juce::AudioProcessorEditor
{
public:
    /** Takes ownership of the processor's view and shows it; the window takes the view's size (100 x 100
        when the view has none). */
    AP_Editor (juce::Component* processorView, juce::AudioPluginInstance* plugin);

    /** Stores "width" and "height" on the plug-in's size node and "UISeedColor", "contrast", "sat" and
        "useGL" on the product node of the user tree (in memory; the shared object saves the file). */
    ~AP_Editor() override;

    void resized() override;

    /** The child of the user tree named after the plug-in (its name reduced to letters, digits and "_");
        for the product's own processor this is the product node. */
    static juce::ValueTree getSizeNode (MySharedData& shared, const juce::String& pluginName);

private:
    std::unique_ptr<juce::Component> view;
    juce::AudioPluginInstance* plugin;
    juce::SharedResourcePointer<MySharedData> sharedData;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AP_Editor)
};

/** The dimmed, always-on-top overlay over the main display's user area that hosts one component (a
    SettingsWindow) centred on it. It owns the content and deletes itself, with the content, on a press beside
    the content or when the content hides; when the content leaves it or is deleted by someone else it lets
    go of it first. Creators allocate it with new and keep no pointer. Without content or without a display
    it stays hidden and off the desktop until the module unloads. Message thread. */
class Screen : public juce::Component,
               public juce::ComponentListener,
               public juce::DeletedAtShutdown
{
public:
    /** The function is not kept (callers pass an empty one). */
    explicit Screen (juce::Component* content, std::function<void (juce::Component*)> onClose = {});
    ~Screen() override;

    void mouseDown (const juce::MouseEvent&) override;
    void childrenChanged() override;
    void paint (juce::Graphics&) override;
    void resized() override;
    void componentVisibilityChanged (juce::Component&) override;
    void componentBeingDeleted (juce::Component&) override;

    juce::Component* getContent() const noexcept { return content.get(); }

private:
    void letGoOfContent();
    void close();

    std::unique_ptr<juce::Component> content;
    bool closing = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Screen)
};

/** Opens the parameter editor of the slider's parameter in a SettingsWindow titled "Parameter" on a Screen;
    the window is recorded for the processor of the editor the slider is in, and for the slider's parameter
    owner when that is a processor. MySharedData installs it as OV_Slider::parameterEditorOpener. Message thread. */
void openParameterEditor (OV_Slider& slider);

/** The window of the shared object's command 204: the framework's list of known plug-ins. It keeps the
    shared object alive while it is open and deletes itself when closed. Message thread only. */
class PluginListWindow : public juce::DocumentWindow
{
public:
    PluginListWindow();
    ~PluginListWindow() override;

    void closeButtonPressed() override;

private:
    juce::SharedResourcePointer<MySharedData> sharedData;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginListWindow)
};
} // namespace vexley
