#include "editor/AP_Editor.h"

#include "foundation/Shared.h"
#include "foundation/Style.h"

namespace vexley
{
AP_Editor::AP_Editor (juce::Component* processorView, juce::AudioPluginInstance* pluginToShow)
    : juce::AudioProcessorEditor (pluginToShow), view (processorView), plugin (pluginToShow)
{
    int width = 100, height = 100;
    if (view != nullptr)
    {
        addAndMakeVisible (*view);
        if (view->getWidth() > 0 && view->getHeight() > 0)
        {
            width = view->getWidth();
            height = view->getHeight();
        }
    }
    setSize (width, height);
}

AP_Editor::~AP_Editor()
{
    auto sizeNode = getSizeNode (*sharedData, plugin->getName());
    sizeNode.setProperty ("width", getWidth(), nullptr);
    sizeNode.setProperty ("height", getHeight(), nullptr);

    auto productNode = sharedData->getProductNode();
    if (auto* style = dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel()))
    {
        const auto seed = style->findColour (StyleSheet::seedColourId).getARGB();
        productNode.setProperty ("UISeedColor", juce::String::toHexString ((juce::int64) seed), nullptr);
        productNode.setProperty ("contrast", (double) style->contrast, nullptr);
        productNode.setProperty ("sat", (double) style->saturation, nullptr);
    }
    productNode.setProperty ("useGL", false, nullptr); // no OpenGL context in this window yet
}

void AP_Editor::resized()
{
    if (view != nullptr)
        view->setBounds (getLocalBounds());
}

juce::ValueTree AP_Editor::getSizeNode (MySharedData& shared, const juce::String& pluginName)
{
    const auto type = pluginName.retainCharacters (MySharedData::nodeNameCharacters);
    if (type.isEmpty())
        return {};
    return shared.userData.getOrCreateChildWithName (type, nullptr);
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
    clearContentComponent();
}

void PluginListWindow::closeButtonPressed()
{
    delete this;
}
} // namespace vexley
