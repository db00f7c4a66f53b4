#include "editor/AP_Editor.h"

#include "foundation/Shared.h"
#include "foundation/Style.h"
#include "widgets/MidiLearnerUI.h"
#include "widgets/OV_Slider.h"
#include "widgets/Tooltips.h"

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

//==============================================================================
Screen::Screen (juce::Component* contentToHost, std::function<void (juce::Component*)>)
    : content (contentToHost)
{
    if (content == nullptr)
        return;

    const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();

    addAndMakeVisible (*content);
    content->addComponentListener (this);
    content->toFront (true);
    content->setAlwaysOnTop (true);
    content->setVisible (true);

    if (content->getWidth() == 0)
        content->setSize (300, 450);

    content->setRepaintsOnMouseActivity (true);

    if (display == nullptr)
        return; // nowhere to show it: hidden until unload, the content kept

    setOpaque (false);
    setAlwaysOnTop (true);
    setInterceptsMouseClicks (true, true);
    setBounds (display->userArea);
    content->setCentrePosition (getLocalBounds().getCentre());
    addToDesktop (juce::ComponentPeer::windowIsTemporary);
    setVisible (true);
    toFront (false);
    resized();
}

Screen::~Screen()
{
    if (content != nullptr)
    {
        content->removeComponentListener (this);
        std::unique_ptr<juce::Component> doomed (content.release());
        doomed.reset();
    }
}

void Screen::letGoOfContent()
{
    if (content == nullptr)
        return;

    content->removeComponentListener (this);
    content.release();
}

void Screen::close()
{
    if (closing)
        return;

    closing = true;
    deleteOnNextTurn (this);
}

void Screen::mouseDown (const juce::MouseEvent& e)
{
    if (e.originalComponent == this)
        close();
}

void Screen::childrenChanged()
{
    if (content != nullptr && content->getParentComponent() != this)
    {
        letGoOfContent(); // whoever took it owns it now
        close();
    }
}

void Screen::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::black.withAlpha ((juce::uint8) 0xB2));
}

void Screen::resized()
{
    if (content != nullptr)
        content->setCentrePosition (getLocalBounds().getCentre());
    repaint();
}

void Screen::componentVisibilityChanged (juce::Component& c)
{
    if (&c == content.get())
        close();
}

void Screen::componentBeingDeleted (juce::Component& c)
{
    if (&c == content.get())
    {
        letGoOfContent();
        close();
    }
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
