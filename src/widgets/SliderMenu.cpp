/*
 * Builds a slider's popup menu from the current state of its parameter and applies the chosen row
 * back to that parameter. The menu is shown asynchronously, so building and applying are separate
 * passes linked only by the item ids. One table of beat rows serves both passes: its steps become
 * ids when the menu is built and are matched again when a result arrives.
 */
#include "widgets/SliderMenu.h"

#include "foundation/Style.h"
#include "widgets/OV_Combobox.h"
#include "widgets/OV_Slider.h"

namespace vexley
{
namespace
{
struct BeatRow
{
    const char* text;
    int step;
};

// Each step is added to beatStepItemBase to form an id, so steps must be unique and stay below
// 50000, where the mapping row ids begin.
constexpr BeatRow beatRows[] = { { "none", 0 }, { "dotted", 2 }, { "straight", 3 }, { "triplets", 4 }, { "common", 5 }, { "all ints", 6 } };

IconSet* defaultIcons()
{
    // The cast gives null when the default look-and-feel is not an IconSet; the menu is then built
    // without its icons.
    return dynamic_cast<IconSet*> (&juce::LookAndFeel::getDefaultLookAndFeel());
}

std::unique_ptr<juce::Drawable> iconCopy (juce::DrawablePath* icon)
{
    // The submenu takes ownership of its drawable, so it gets a copy and the icon set keeps its
    // own.
    return icon != nullptr ? icon->createCopy() : nullptr;
}
} // namespace

juce::PopupMenu Q_Functions::getMenu (int current, bool pitch)
{
    juce::PopupMenu menu;

    if (pitch)
        return menu;

    for (const auto& row : beatRows)
    {
        // A current of -1 ticks "none", 3 ticks "straight", and 1 ticks nothing because no row has
        // that step.
        const bool ticked = row.step == 0 ? current <= 0 : current == row.step;
        menu.addItem (beatStepItemBase + row.step, row.text, true, ticked);
    }

    return menu;
}

juce::PopupMenu createSliderMenu (OV_Slider& slider)
{
    // The slider must have a parameter here, as it is used without a null check.
    auto* param = slider.getMidiParam();
    auto* vo = param->getValueObject();
    auto* icons = defaultIcons();
    juce::PopupMenu menu;

    juce::PopupMenu learn;
    learn.addItem (addMidiTriggerItem, "Add Midi Trigger");
    learn.addItem (clearShortcutsItem, "Clear Shortcuts");

    const auto mappings = param->getMappings();

    if (! mappings.isEmpty())
    {
        learn.addSectionHeader ("Mapped:");

        // Ids follow the index, not the display position: three mappings give 100002, 100001,
        // 100000 from top to bottom.
        for (int i = mappings.size(); --i >= 0;)
            learn.addItem (firstMappingRowItem + i, mappings.getReference (i).message.getDescription());
    }

    menu.addSubMenu ("Midi Learn", learn, true, iconCopy (icons != nullptr ? &icons->keyboardIcon : nullptr));

    if (vo != nullptr && vo->isAvailable (beatQuantized))
        menu.addSubMenu ("Quantization", Q_Functions::getMenu (vo->beatIndex.load(), false), true,
                         iconCopy (icons != nullptr ? &icons->gridIcon : nullptr));

    const bool inverted = param->isInverted();

    if (slider.getName().equalsIgnoreCase ("Crossfade"))
    {
        menu.addItem (invertItem, "Hamster Style (inverted)", true, inverted);
    }
    else
    {
        juce::DrawablePath blank;
        auto* invertIcon = icons != nullptr ? &icons->swapIcon : &blank;
        menu.addCustomItem (invertItem, std::make_unique<CustomMenuItem> (invertIcon, "Invert", inverted ? 1 : 0),
                            nullptr, "Invert");
    }

    menu.addItem (parameterEditorItem, "Edit Parameter...");
    return menu;
}

void showSliderMenu (OV_Slider& slider)
{
    // Default options: the menu opens where the click was, not against the slider's edge.
    createSliderMenu (slider).showMenuAsync (juce::PopupMenu::Options(),
                                             juce::ModalCallbackFunction::forComponent (myMenuCallback, &slider));
}

void myMenuCallback (int result, OV_Slider* slider)
{
    // JUCE reports 0 for a dismissed menu, and forComponent passes null if the slider was deleted
    // while the menu was open.
    if (result <= 0 || slider == nullptr || slider->getMidiParam() == nullptr)
        return;

    auto* param = slider->getMidiParam();

    switch (result)
    {
        case addMidiTriggerItem: param->mapNextMidi (slider); return;
        case clearShortcutsItem:
            // Clearing tells no listener: the knob leaves its learn colour here.
            param->clearMap();
            slider->refreshUI();
            return;
        case invertItem: slider->toggleInverted(); return;
        case parameterEditorItem:
            if (OV_Slider::parameterEditorOpener)
                OV_Slider::parameterEditorOpener (*slider);
            return;
        // Beat rows and mapping rows both get past the switch; a mapping id then matches no beat
        // row and changes nothing.
        default: break;
    }

    for (const auto& row : beatRows)
    {
        // For example, 50004 matches the row with step 4, "triplets".
        if (result == beatStepItemBase + row.step)
        {
            if (auto* vo = param->getValueObject())
                vo->setBeatQuant (row.step);

            slider->refreshUI();
            return;
        }
    }
}
} // namespace vexley
