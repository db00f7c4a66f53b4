#pragma once

// The window of the framework's list of known plug-ins (the shared object's command 204), and the global list
// of open plug-in editor windows that the top-level processor's destructor deletes.

#include "foundation/globals.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace vexley
{
/** Open plug-in editor windows; nothing in this program adds to it. The top-level processor's destructor deletes
    every window in it (deleteActivePluginWindows). Message thread only. */
extern juce::Array<juce::Component*> activePluginWindows;

/** Deletes and forgets every window in activePluginWindows. Message thread. */
void deleteActivePluginWindows();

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
