/*
 * Builds a window around the framework's plug-in list and deletes the plug-in editor windows kept
 * in a global array. The list window works on the shared object's format manager and known list,
 * and owns itself from creation to its close button.
 */
#include "editor/PluginContainer.h"

#include "foundation/Shared.h"
#include "foundation/Style.h"

namespace vexley
{
juce::Array<juce::Component*> activePluginWindows;

void deleteActivePluginWindows()
{
    // The loop runs over a copy and the global is emptied first, so a destructor that looks at the
    // array finds no dying windows.
    const auto windows = activePluginWindows;
    activePluginWindows.clear();
    for (auto* window : windows)
        delete window;
}

PluginListWindow::PluginListWindow()
    : juce::DocumentWindow ("Available Plugins",
                            juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
                            juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton)
{
    setContentOwned (new juce::PluginListComponent (sharedData->formatManager, sharedData->knownPluginList,
                                                    settingsDir.getChildFile ("RecentlyCrashedPluginsList"),
                                                    nullptr, true),
                     true);
    setVisible (true);
    setAlwaysOnTop (true);
    centreWithSize (getWidth() + 20, getHeight() + 20);
    setTitleBarHeight (20);
    setTitleBarButtonsRequired (juce::DocumentWindow::closeButton, true);
    setColour (juce::ResizableWindow::backgroundColourId, getLookAndFeel().findColour (StyleSheet::backgroundColourId));
    setColour (juce::DocumentWindow::textColourId, getLookAndFeel().findColour (StyleSheet::accentColourId));
}

PluginListWindow::~PluginListWindow()
{
    // The content refers to objects inside sharedData. That member is released before the base
    // class destructor runs, so the content has to go here, while they still exist.
    clearContentComponent();
}

void PluginListWindow::closeButtonPressed()
{
    // Requires a window made with new, and nothing may touch its members after this line.
    delete this;
}
} // namespace vexley
