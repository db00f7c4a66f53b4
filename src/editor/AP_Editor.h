#pragma once

// The plug-in window. This is its least form: a plain editor around the processor's view that stores its
// size and the colour scheme in the user tree when it closes. Scaling, OpenGL, the header layout and the
// live switch come with the full window.

#include "foundation/globals.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace vexley
{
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
