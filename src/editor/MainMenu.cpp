// The main menu of the editor's header: what it offers (AP_Layout::buildMainMenu) and what each choice does
// (myMenuCallback).

#include "account/AutoUpdater.h"
#include "core/InternalPlugin.h"
#include "editor/AP_Layout.h"
#include "editor/ColorShifter.h"
#include "editor/EditorWindows.h"
#include "widgets/Tooltips.h"
#include "foundation/MessageSink.h"
#include "foundation/Style.h"
#include "widgets/OV_Combobox.h"

namespace vexley
{
namespace
{
void addRow (juce::PopupMenu& menu, int id, juce::DrawablePath* icon, const juce::String& text, const juce::String& title)
{
    juce::DrawablePath empty;
    menu.addCustomItem (id, std::make_unique<CustomMenuItem> (icon != nullptr ? icon : &empty, text, 0), nullptr, title);
}
} // namespace

// The ids set here are the contract with myMenuCallback, which switches on the same numbers: 1 to
// 5 for the plain rows and 6 to 11 for the administrator's. Renumbering a row means changing both
// functions together.
juce::PopupMenu AP_Layout::buildMainMenu()
{
    // The cast fails when another look and feel is the default. The lambda then yields null for
    // each icon, and the menu is still built with its ids and texts.
    auto* style = dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel());
    const auto icon = [style] (juce::DrawablePath IconSet::*member) -> juce::DrawablePath* {
        return style != nullptr ? &(style->*member) : nullptr;
    };

    juce::PopupMenu menu;
    // The style sheet's account (48), audio & MIDI (72), colour (71), automation (70) and update (18) icons.
    addRow (menu, 1, icon (&IconSet::homeIcon), "My Account", "Account");
    if (juce::PluginHostType::getPluginLoadedAs() == juce::AudioProcessor::wrapperType_Standalone)
        addRow (menu, 2, icon (&IconSet::gearIcon), "Audio & Midi", "Audio & Midi");
    addRow (menu, 3, icon (&IconSet::colourSwatchIcon), "Change Colors", "Change Colors");
    addRow (menu, 4, icon (&IconSet::sineWaveIcon), "Automation", "Automation");
    addRow (menu, 5, icon (&IconSet::downloadIcon), "Get Updates", "Get Updates");

    if (sharedData->isUserAdmin())
    {
        // Item i gets the id 6 + i. myMenuCallback takes 6 as the debug view and passes 7 to 11 on
        // as task numbers 0 to 4, so the order of the strings decides which task runs.
        juce::PopupMenu admin;
        auto colour = findColour (StyleSheet::textColourId);
        const char* items[] = { "Show Debug", "Refresh Current Preset", "Refresh All Presets",
                                "Download All Pack Presets", "Export Current", "Export All Packs" };
        for (int i = 0; i < 6; ++i)
        {
            // The rotation adds up from item to item: the first keeps the plain text colour, and
            // the fourth is three steps away from it.
            if (i > 0)
                colour = colour.withRotatedHue (menuHueStep);
            admin.addColouredItem (6 + i, items[i], colour, true, false);
        }

        // The submenu takes ownership of its icon, so it gets a copy and the style sheet keeps its
        // own.
        std::unique_ptr<juce::Drawable> adminIcon; // the style sheet's admin icon (68)
        if (style != nullptr)
            adminIcon = style->mixerIcon.createCopy();
        menu.addSubMenu ("Admin", admin, true, std::move (adminIcon));
    }

    return menu;
}

std::function<void (int)> AP_Layout::makeMenuCallback()
{
    // The host may close the window while the menu is open: a gone layout does nothing.
    juce::WeakReference<AP_Layout> safe (this);
    return [safe] (int result) {
        if (auto* layout = safe.get())
            myMenuCallback (result, layout);
    };
}

void myMenuCallback (int result, AP_Layout* layout)
{
    // A menu dismissed without a choice reports 0. The upper bound matters as well, because the
    // default branch below treats whatever is left as a scanner task, and the message must not
    // appear for an unknown id.
    if (result <= 0 || result > 11 || result == 2 || layout == nullptr)
        return;

    auto* plugin = layout->getInternalPlugin();

    switch (result)
    {
        case 1:
            if (plugin != nullptr)
                openEditorWindow ("My Account", createAccountPanel (*plugin), plugin);
            break;

        case 3:
        {
            // addChildComponent leaves visibility as it is, hence the call before it. The panel
            // sits centred at the top: a layout 500 wide puts it at x = 175. Focus comes last, as
            // a component can take it only once it is showing within its parent.
            auto* shifter = new ColorShifter();
            shifter->setVisible (true);
            layout->addChildComponent (shifter);
            shifter->setBounds (layout->getWidth() / 2 - 75, 0, 150, 150);
            shifter->grabKeyboardFocus();
            break;
        }

        case 4:
            if (plugin != nullptr)
                openEditorWindow ("Automation", createAutomationPanel (*plugin), plugin);
            break;

        case 5:
        {
            // The updater is created at the first use and kept in the shared data, so opening the
            // window again reuses it. The panel needs nothing from a plug-in, so this case has no
            // null check.
            auto& shared = layout->getSharedData();
            if (shared.updater == nullptr)
                shared.updater = std::make_unique<AutoUpdater>();
            openEditorWindow ("Orvane Software Plugins", createUpdatePanel (*shared.updater, shared.userData), nullptr);
            break;
        }

        case 6:
            if (plugin == nullptr)
                return;
            // The layout is laid out again whether or not there was a view to open; without a
            // plug-in the function has already returned.
            if (auto* debugView = plugin->getDebugView())
                openEditorWindow ("DEBUG", debugView, plugin);
            layout->resized();
            break;

        default: // 7..11: the administrator's scanner, one task at a time per plug-in
            if (plugin != nullptr && ! scanner::startTask (*plugin, result - 7))
                displayMessageWindow ("A preset scan is still running for this plug-in.");
            break;
    }
}
} // namespace vexley
