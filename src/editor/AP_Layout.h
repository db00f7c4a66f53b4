#pragma once

// The content of the plug-in window: the header bar (power and live switches, preset controls, main menu,
// load meter, the hidden tap-tempo widget), the optional favourites row and the processor's view, with a
// 4-pixel margin. The layout sizes itself around the view; the window scales it as a whole.

#include "editor/HeaderWidgets.h"
#include "editor/Metronome.h"
#include "foundation/ColorShiftingComponent.h"
#include "foundation/globals.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>

namespace vexley
{
class InternalPlugin;
class OV_Button;
class AP_Layout;

/** Carries out the main menu's choice for the layout (ids 1..11; anything else does nothing). Message thread. */
void myMenuCallback (int result, AP_Layout* layout);

/** The editor layout. The plug-in's processor and parameter callbacks may come on any thread and are
    ignored; everything else runs on the message thread. */
class AP_Layout : public ColorShiftingComponent,
                  public juce::Button::Listener,
                  public juce::ComboBox::Listener,
                  public juce::AudioProcessorListener
{
public:
    /** Takes ownership of the processor view (a null view gets an empty one of 100 x 100). */
    AP_Layout (juce::Component* processorView, juce::AudioPluginInstance* plugin);
    ~AP_Layout() override;

    void paint (juce::Graphics&) override;
    void paintOverChildren (juce::Graphics&) override;
    void resized() override;

    /** Where the window shows the version readout: the header's free stretch, left of the widgets on its right
        (the load meter, and the tap-tempo widget and "DEBUG" button when shown), clear of every control. */
    juce::Rectangle<int> getVersionReadoutArea() const;
    void childBoundsChanged (juce::Component*) override;
    void buttonClicked (juce::Button*) override;
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void comboBoxChanged (juce::ComboBox*) override {}

    /** The main menu as the menu button shows it. */
    juce::PopupMenu buildMainMenu();

    /** What the menu calls when it closes: myMenuCallback for this layout while it exists, nothing after. */
    std::function<void (int)> makeMenuCallback();

    InternalPlugin* getInternalPlugin() const;
    juce::AudioPluginInstance* getPlugin() const noexcept { return plugin; }
    MySharedData& getSharedData() { return *sharedData; }

    /** (monitor centre - layout centre on screen), or (0, 0) without a display. */
    juce::Point<int> offsetFromMonitorCentre() const;

    static constexpr float menuHueStep = 0.02f;

    std::unique_ptr<juce::Component> processorView;
    std::unique_ptr<NotificationScreen> notificationScreen;
    MetronomeWidget metronome;
    std::unique_ptr<CPU_Monitor> cpuMonitor;
    std::unique_ptr<OV_Button> enableButton;
    std::unique_ptr<OV_Button> liveButton;
    std::unique_ptr<PresetQuickLaunch> quickLaunch;
    juce::DrawableButton favouritesButton { "favorites", juce::DrawableButton::ImageOnButtonBackground };

private:
    juce::AudioPluginInstance* plugin;
    juce::SharedResourcePointer<MySharedData> sharedData;

public:
    std::unique_ptr<juce::Component> presetSelector;
    juce::TextButton nextButton { ">" };
    juce::TextButton previousButton { "<" };
    juce::DrawableButton menuButton { "menu", juce::DrawableButton::ImageOnButtonBackground };
    juce::DrawableButton saveButton { "save program", juce::DrawableButton::ImageOnButtonBackground };
    juce::DrawableButton browseButton { "browse presets", juce::DrawableButton::ImageOnButtonBackground };
    juce::TextButton debugButton { "DEBUG" };
    std::unique_ptr<juce::TooltipWindow> tooltipWindow;

private:
    JUCE_DECLARE_WEAK_REFERENCEABLE (AP_Layout)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AP_Layout)
};
} // namespace vexley
