/*
 * Lays out a header bar above the processor's own view and takes its size from that view, not the
 * other way round. The constructor builds the parts that need an InternalPlugin only when the
 * plug-in is one, so the rest of the code tests those pointers for null. Geometry is settled in
 * resized(), to which the favourites star, a size change of the view and the save button lead
 * back, and which may resize the layout and so run again until the size fits. Painting puts one
 * gradient below the children and a shade above them, both placed by offsetFromMonitorCentre().
 */
#include "editor/AP_Layout.h"

#include "browser/PresetBrowser.h"
#include "browser/PresetPanel.h"

#include "core/InternalPlugin.h"
#include "editor/EditorWindows.h"
#include "foundation/Style.h"
#include "widgets/OV_buttons.h"
#include "widgets/Tooltips.h"

namespace vexley
{
namespace
{
StyleSheet* styleSheet()
{
    return dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel());
}

/** A copy of a style-sheet icon (an empty path without a style sheet). */
std::unique_ptr<juce::Drawable> iconCopy (juce::DrawablePath IconSet::*member)
{
    if (auto* style = styleSheet())
        return (style->*member).createCopy();
    return std::make_unique<juce::DrawablePath>();
}

void setUpIconButton (juce::DrawableButton& b, juce::DrawablePath IconSet::*icon)
{
    auto normal = iconCopy (icon);
    auto disabled = iconCopy (icon);
    b.setImages (normal.get(), nullptr, nullptr, disabled.get());
}

std::unique_ptr<juce::DrawablePath> favouritesStar()
{
    juce::Path star;
    star.addStar ({ 10.0f, 10.0f }, 5, 5.0f, 10.0f);
    auto d = std::make_unique<juce::DrawablePath>();
    d->setPath (star);
    d->setFill (juce::Colours::transparentBlack);
    d->setStrokeFill (juce::Colours::yellow);
    d->setStrokeType (juce::PathStrokeType (2.0f));
    return d;
}

/** An empty view of 100 x 100 for a processor that gives none. */
struct EmptyView : juce::Component
{
    EmptyView() { setSize (100, 100); }
};
} // namespace

AP_Layout::AP_Layout (juce::Component* view, juce::AudioPluginInstance* pluginToShow)
    : plugin (pluginToShow)
{
    auto* internal = dynamic_cast<InternalPlugin*> (plugin);

    if (internal != nullptr)
    {
        notificationScreen = std::make_unique<NotificationScreen> (*internal);
        notificationScreen->toFront (false);
        addChildComponent (*notificationScreen);

        enableButton = std::make_unique<OV_Button> (&internal->enabledParam);
        liveButton = std::make_unique<OV_Button> (&internal->liveParam);
        addAndMakeVisible (*enableButton);
        addAndMakeVisible (*liveButton);

        cpuMonitor = std::make_unique<CPU_Monitor> (*internal);
        addAndMakeVisible (*cpuMonitor);
    }
    addChildComponent (metronome);

    tooltipWindow = std::make_unique<juce::TooltipWindow>();
    tooltipWindow->setWantsKeyboardFocus (false);
    tooltipWindow->setOpaque (false);

    auto star = favouritesStar();
    favouritesButton.setImages (star.get());
    addAndMakeVisible (favouritesButton);
    favouritesButton.setClickingTogglesState (true);
    favouritesButton.setToggleState (false, juce::dontSendNotification);
    // resized() takes the row's visibility from this toggle state, which has already flipped when
    // onClick runs.
    favouritesButton.onClick = [this] { resized(); };

    if (internal != nullptr)
    {
        quickLaunch = std::make_unique<PresetQuickLaunch> (*internal);
        addChildComponent (*quickLaunch);
    }

    setRepaintsOnMouseActivity (true);
    setOpaque (true);
    processorView.reset (view != nullptr ? view : new EmptyView());
    // A view without a size counts as at least 1 x 1 (0 x 50 becomes 1 x 50), as the layout's own
    // size is worked out from it.
    if (processorView->getWidth() <= 0 || processorView->getHeight() <= 0)
        processorView->setSize (juce::jmax (1, processorView->getWidth()), juce::jmax (1, processorView->getHeight()));
    addAndMakeVisible (*processorView);

    if (internal != nullptr)
    {
        presetSelector.reset (createPresetSelector (*internal));
        addAndMakeVisible (*presetSelector);
    }

    const auto transparent = juce::Colours::transparentBlack;

    nextButton.setConnectedEdges (juce::Button::ConnectedOnLeft);
    nextButton.setColour (StyleSheet::panelLightColourId, transparent);
    nextButton.setToggleState (true, juce::dontSendNotification);
    nextButton.setTooltip ("Next Preset");

    previousButton.setConnectedEdges (juce::Button::ConnectedOnRight);
    previousButton.setColour (StyleSheet::panelLightColourId, transparent);
    previousButton.setToggleState (true, juce::dontSendNotification);
    previousButton.setTooltip ("Previous Preset");

    setUpIconButton (saveButton, &IconSet::newFolderIcon); // the style sheet's save icon (19)
    saveButton.setConnectedEdges (juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight);
    saveButton.setColour (StyleSheet::panelLightColourId, transparent);
    saveButton.setToggleState (true, juce::dontSendNotification);
    saveButton.setTooltip ("Save preset");

    setUpIconButton (menuButton, &IconSet::menuIcon);
    menuButton.setConnectedEdges (juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight);
    menuButton.setColour (juce::TextButton::buttonColourId, juce::Colours::gold.withAlpha (0.0f));
    menuButton.setColour (juce::TextButton::buttonOnColourId, juce::Colours::gold.withAlpha (0.0f));
    menuButton.setToggleState (true, juce::dontSendNotification);

    setUpIconButton (browseButton, &IconSet::searchIcon); // the style sheet's browse icon (61)
    browseButton.setConnectedEdges (juce::Button::ConnectedOnTop | juce::Button::ConnectedOnBottom);
    browseButton.setColour (StyleSheet::panelLightColourId, transparent);
    browseButton.setToggleState (true, juce::dontSendNotification);
    browseButton.setTooltip ("Browse presets");

    for (auto* b : std::initializer_list<juce::Button*> { &nextButton, &previousButton, &saveButton, &menuButton, &browseButton })
    {
        addAndMakeVisible (*b);
        b->addListener (this);
    }

    debugButton.addListener (this);
    debugButton.setColour (juce::TextButton::buttonColourId, juce::Colours::orange);
    debugButton.setColour (juce::TextButton::buttonOnColourId, juce::Colours::orange);

    if (plugin != nullptr)
        plugin->addListener (this);

    setWantsKeyboardFocus (true);
    setFocusContainerType (juce::Component::FocusContainerType::focusContainer);

    // setSize() already runs resized(), which uses processorView unchecked and grows the layout by
    // the header and margins, so this has to come after everything is built.
    setSize (processorView->getWidth(), processorView->getHeight());
    resized();
}

AP_Layout::~AP_Layout()
{
    // Weak references to the layout read null from here on, before anything is taken down; a menu
    // that closes later then finds no layout.
    masterReference.clear();
    // The plug-in has to outlive the layout, as it is called here.
    if (plugin != nullptr)
        plugin->removeListener (this);
    for (auto* b : std::initializer_list<juce::Button*> { &nextButton, &previousButton, &saveButton, &menuButton, &browseButton, &debugButton })
        b->removeListener (this);
}

// Starts from the load meter's left edge and moves left past whichever of the two optional widgets
// is shown, then leaves a gap of 4. At a width of 500 the limit is 424 and the readout spans 380
// to 420; with the debug button at 389 it spans 345 to 385.
juce::Rectangle<int> AP_Layout::getVersionReadoutArea() const
{
    int right = getWidth() - 76;
    for (const juce::Component* c : { static_cast<const juce::Component*> (&metronome), static_cast<const juce::Component*> (&debugButton) })
        if (c->isVisible() && c->getParentComponent() == this)
            right = juce::jmin (right, c->getX());
    return { right - 44, 6, 40, 14 };
}

InternalPlugin* AP_Layout::getInternalPlugin() const
{
    return dynamic_cast<InternalPlugin*> (plugin);
}

void AP_Layout::resized()
{
    const int W = getWidth();

    menuButton.setBounds (W - 22, 4, 18, 18);
    menuButton.setVisible (true);
    menuButton.toFront (false);

    if (cpuMonitor != nullptr)
        cpuMonitor->setBounds (W - 76, 4, 50, 18);

    int anchor = W - 76;
    if (metronome.isVisible())
    {
        metronome.setBounds (W - 210, 4, 130, 18);
        anchor = W - 210;
    }

    int x0 = 4;
    if (plugin != nullptr && enableButton != nullptr)
    {
        const auto description = plugin->getPluginDescription();
        const bool standalone = juce::PluginHostType::getPluginLoadedAs() == juce::AudioProcessor::wrapperType_Standalone;
        // An instrument, or the standalone program, gets no bounds for the two switches: they keep
        // an empty size and the preset controls start at 4 instead of 44.
        if (! description.isInstrument && ! standalone)
        {
            enableButton->setBounds (4, 4, 18, 18);
            liveButton->setBounds (22, 4, 18, 18);
            x0 = 44;
        }
    }

    // Without a selector the preset buttons and the star get no bounds here, so they stay empty
    // and unseen though they were made visible.
    if (presetSelector != nullptr && presetSelector->isVisible())
    {
        previousButton.setBounds (x0, 4, 18, 18);
        presetSelector->setBounds (x0 + 18, 4, 100, 18);
        nextButton.setBounds (x0 + 118, 4, 18, 18);
        saveButton.setVisible (true);
        saveButton.setBounds (x0 + 140, 4, 18, 18);
        browseButton.setBounds (x0 + 158, 4, 18, 18);
        favouritesButton.setBounds (x0 + 176, 4, 18, 18);
    }

    if (sharedData->debugMode)
    {
        if (debugButton.getParentComponent() != this)
            addAndMakeVisible (debugButton);
        debugButton.setVisible (true);
        debugButton.setBounds (anchor - 35, 4, 35, 18);
        processorView->resized();
    }

    int top = 26;
    if (quickLaunch != nullptr)
    {
        const bool show = favouritesButton.getToggleState();
        quickLaunch->setVisible (show);
        if (show)
        {
            quickLaunch->setBounds (4, 25, W - 8, 35);
            top = quickLaunch->getBottom() + 4;
        }
    }

    // Only the position is set, as the view decides its own size. It starts at 26, or at 25 + 35 +
    // 4 = 64 below the favourites row.
    processorView->setTopLeftPosition (4, top);

    if (notificationScreen != nullptr && notificationScreen->isVisible())
        notificationScreen->setBounds (getLocalBounds());

    // A view of 100 x 100 at (4, 26) gives a layout of 108 x 134. setSize() runs resized() again;
    // that pass arrives at the same numbers and stops here.
    const int wantedW = processorView->getWidth() + 8, wantedH = processorView->getBottom() + 8;
    if (wantedW != getWidth() || wantedH != getHeight())
        setSize (wantedW, wantedH);
}

// Moves made by resized() itself come back here too. That ends because a child set to the bounds
// it already has reports no change.
void AP_Layout::childBoundsChanged (juce::Component* child)
{
    if (child == processorView.get() || (quickLaunch != nullptr && child == quickLaunch.get()))
        resized();
}

// Integer centres in screen coordinates: a 400 x 300 layout at (100, 100) has its centre at (300,
// 250), and on a 1920 x 1080 monitor at the origin the result is (660, 290).
juce::Point<int> AP_Layout::offsetFromMonitorCentre() const
{
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        return {};

    const auto onScreen = getScreenBounds();
    const auto centre = juce::Point<int> (onScreen.getX() + onScreen.getWidth() / 2, onScreen.getY() + onScreen.getHeight() / 2);
    const auto monitor = monitorAreaAt (centre);
    if (monitor.isEmpty())
        return {};
    const auto monitorCentre = juce::Point<int> (monitor.getX() + monitor.getWidth() / 2, monitor.getY() + monitor.getHeight() / 2);
    return monitorCentre - centre;
}

void AP_Layout::paint (juce::Graphics& g)
{
    refreshColors();
    const int W = getWidth(), H = getHeight();
    g.fillAll (findColour (StyleSheet::backgroundColourId));

    // q + d is the monitor's centre in layout coordinates, and the distance from there to d is the
    // length of q, half the layout's diagonal. For 400 x 300 the radius is 250 wherever the window
    // stands, so moving it shifts the gradient without stretching it.
    const auto q = juce::Point<int> (W / 2, H / 2);
    const auto d = offsetFromMonitorCentre();
    const auto panel = findColour (StyleSheet::panelColourId);
    const auto outer = panel.withMultipliedBrightness (0.75f).withRotatedHue ((float) W / 15000.0f);
    juce::ColourGradient gradient (panel, (q + d).toFloat(), outer, d.toFloat(), true);
    gradient.addColour (0.66, outer.withMultipliedBrightness (1.2f));
    g.setGradientFill (gradient);
    g.fillAll();
}

void AP_Layout::paintOverChildren (juce::Graphics& g)
{
    const int W = getWidth(), H = getHeight();

    if (enableButton != nullptr && enableButton->getMidiParam()->getValue() == 0.0f)
    {
        const bool live = liveButton->getMidiParam()->getValue() != 0.0f;
        // About 35 % with live on and 75 % without. liveButton needs no test, as it is built
        // together with enableButton. The fill starts below the header, so the switches stay
        // clear.
        g.setColour (findColour (StyleSheet::backgroundColourId).withAlpha ((juce::uint8) (live ? 0x59 : 0xbf)));
        g.fillRect (0, 24, W, H - 24);
    }

    const auto q = juce::Point<int> (W / 2, H / 2);
    const auto d = offsetFromMonitorCentre();
    // Half the offset only, so this shade travels half as far as paint()'s gradient when the
    // window moves: an offset of (660, 290) puts its centre at (530, 295) in a 400 x 300 layout.
    const auto p = (q + d / 2).toFloat();
    const auto background = findColour (StyleSheet::backgroundColourId);

    // White at about 10 % in the centre, fully transparent at 30 % of the radius, then about 70 %
    // of the background colour at the radius and past it.
    juce::ColourGradient shade (juce::Colours::white.withAlpha ((juce::uint8) 0x1a), p,
                                background.withAlpha ((juce::uint8) 0xb2), p + q.toFloat(), true);
    shade.addColour (0.3, background.withAlpha ((juce::uint8) 0).withRotatedHue (0.25f));
    g.setGradientFill (shade);
    // Not over the favourites: up to 70 % of the background over a slot leaves its name unreadable, whatever
    // colour the slot picks for it.
    if (quickLaunch != nullptr && quickLaunch->isVisible())
        g.excludeClipRegion (quickLaunch->getBounds());
    g.fillAll();
}

void AP_Layout::buttonClicked (juce::Button* button)
{
    auto* internal = getInternalPlugin();

    if (button == &menuButton)
    {
        auto callback = makeMenuCallback();
        // The menu closes later, perhaps after the layout is gone, so the lambda holds the
        // callback and not this.
        buildMainMenu().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&menuButton),
                                       [callback] (int result) { callback (result); });
    }
    else if (button == &saveButton && internal != nullptr)
    {
        openPresetSavePanel (*internal);
        resized();
    }
    else if (button == &browseButton && internal != nullptr)
    {
        openPresetBrowser (*internal);
    }
    else if (button == &nextButton && internal != nullptr)
    {
        internal->nextPreset();
    }
    else if (button == &previousButton && internal != nullptr)
    {
        internal->prevPreset();
    }
}
} // namespace vexley
