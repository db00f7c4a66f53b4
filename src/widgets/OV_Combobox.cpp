#include "widgets/OV_Combobox.h"

#include "core/InternalPlugin.h"
#include "foundation/FileNameText.h"
#include "foundation/OutsideNumbers.h"
#include "foundation/Style.h"
#include "foundation/TextHash.h"
#include "library/libraryManager.h"

#include <atomic>
#include <cmath>
#include <vector>

namespace vexley
{
namespace
{

bool hasFocusWithin (const juce::Component& c)
{
    return c.hasKeyboardFocus (true);
}
} // namespace

void paintBorder (juce::Graphics& g, juce::Component* component)
{
    if (component == nullptr)
        return;

    const int w = component->getWidth();
    const int h = component->getHeight();

    if (w < 8 || h < 8)
        return;

    const auto base = component->findColour (StyleSheet::panelLightColourId);
    auto start = base.withMultipliedBrightness (0.5f);
    auto end = base.withRotatedHue ((float) w / 15000.0f);

    if (component->isMouseOverOrDragging (true))
    {
        start = start.withMultipliedBrightness (1.2f);
        end = end.withMultipliedBrightness (1.25f);
    }

    if (hasFocusWithin (*component))
    {
        end = end.withMultipliedBrightness (1.5f);
        start = start.withMultipliedBrightness (1.4f);
    }

    g.setGradientFill (juce::ColourGradient (start, 0.0f, 0.0f, end, (float) w, 2.0f * (float) h / 3.0f, true));
    g.drawRect (juce::Rectangle<float> (0.5f, 0.5f, (float) w - 1.0f, (float) h - 1.0f), 1.0f);
}

void paintShine (juce::Graphics& g, juce::Component* component)
{
    if (component != nullptr)
        StyleSheet::drawShine (g, *component, (float) component->getWidth(), (float) component->getHeight());
}

//==============================================================================
OV_IconComboBox::OV_IconComboBox (const juce::String& name)
{
    setName (name);
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

OV_IconComboBox::~OV_IconComboBox()
{
    while (! icons.isEmpty())
        icons.removeLast();
}

void OV_IconComboBox::addIconItem (juce::DrawablePath& icon)
{
    auto* copy = icons.add (new juce::DrawablePath (icon));
    copy->setStrokeThickness (2.0f);
    copy->setStrokeFill (juce::FillType (findColour (StyleSheet::seedSaturatedColourId).withBrightness (0.8f)));
    copy->setFill (juce::FillType (juce::Colours::transparentBlack));
}

void OV_IconComboBox::myMenuCallback (int result, OV_IconComboBox* box)
{
    if (result == 0 || box == nullptr || result - 1 == box->selectedIndex)
        return;

    box->selectedIndex = result - 1;
    box->repaint();
    box->sendChangeMessage();
}

juce::PopupMenu OV_IconComboBox::createIconMenu() const
{
    juce::PopupMenu menu;

    for (int i = 0; i < icons.size(); ++i)
        menu.addCustomItem (i + 1, std::make_unique<CustomMenuItem> (icons[i], juce::String(), 0), nullptr, "title");

    return menu;
}

void OV_IconComboBox::mouseDown (const juce::MouseEvent&)
{
    const auto options = juce::PopupMenu::Options()
                             .withTargetComponent (this)
                             .withMinimumWidth (getWidth())
                             .withMaximumNumColumns (1)
                             .withStandardItemHeight (juce::jlimit (12, 24, getHeight()));

    createIconMenu().showMenuAsync (options, juce::ModalCallbackFunction::forComponent (myMenuCallback, this));
}

void OV_IconComboBox::paint (juce::Graphics& g)
{
    const int w = getWidth();
    const int h = getHeight();

    if (w < 10 || h < 10)
        return;

    const auto well = findColour (StyleSheet::backgroundDeepColourId);
    const juce::Rectangle<int> wellArea (2, 2, w - 4, h - 4);
    g.setColour (well);
    g.fillRect (wellArea);

    if (icons.isEmpty() || w < 15 || ! juce::isPositiveAndBelow (selectedIndex, icons.size()))
        return;

    icons[selectedIndex]->drawWithin (g, juce::Rectangle<float> (10.0f, 6.0f, (float) juce::jmax (w - 20, 0), (float) juce::jmax (h - 12, 0)),
                                      juce::RectanglePlacement::stretchToFit, 1.0f);

    g.setGradientFill (juce::ColourGradient (juce::Colours::transparentBlack, (float) (w / 2), (float) (h / 2),
                                             well, (float) w, (float) (h / 2), true));
    g.fillRect (wellArea);

    paintBorder (g, this);
    paintShine (g, this);
}

void OV_IconComboBox::resized()
{
    const double halfWidth = getWidth() * 0.5;

    if (getHeight() > halfWidth)
        setBounds (getX(), getY(), getWidth(), (int) halfWidth);
}

void OV_IconComboBox::colourChanged()
{
    const auto stroke = findColour (StyleSheet::textColourId).withBrightness (0.8f);

    for (auto* icon : icons)
    {
        icon->setStrokeFill (juce::FillType (stroke));
        icon->repaint();
    }
}

//==============================================================================
CustomMenuItem::CustomMenuItem (juce::DrawablePath* source, const juce::String& rowText, int highlighted)
    : juce::PopupMenu::CustomComponent (true), text (rowText), highlight (highlighted != 0)
{
    jassert (source != nullptr);

    if (source != nullptr)
    {
        icon.setPath (source->getPath());
        icon.setStrokeFill (source->getStrokeFill());
        icon.setFill (source->getFill());
    }

    icon.setStrokeThickness (1.0f);
}

CustomMenuItem::~CustomMenuItem() = default;

namespace
{
constexpr int menuRowHeight = 25;
constexpr int menuRowMinWidth = 100;
constexpr int menuRowTextMargin = 8; // room for the glyphs' own side bearings past the measured width

juce::Font menuRowFont()
{
    return juce::Font (14.0f);
}
} // namespace

// 100 x 25, wider where the text after the icon's square needs it: a label is never cut short.
void CustomMenuItem::getIdealSize (int& idealWidth, int& idealHeight)
{
    idealHeight = menuRowHeight;
    idealWidth = menuRowMinWidth;

    // The text starts after a square as tall as the row.
    if (text.isNotEmpty())
        idealWidth = juce::jmax (idealWidth, menuRowHeight + (int) std::ceil (menuRowFont().getStringWidthFloat (text))
                                                 + menuRowTextMargin);
}

void CustomMenuItem::paint (juce::Graphics& g)
{
    const int w = getWidth();
    const int h = getHeight();
    const juce::Rectangle<int> rowArea (2, 2, w - 4, h - 4);
    const auto tint = findColour (StyleSheet::contrastTintColourId);

    // The menu's own highlight follows the pointer and moves off a row when a sub-menu opens; the row's
    // hover state would linger there.
    if (isItemHighlighted())
    {
        g.setColour (tint.withAlpha ((juce::uint8) 0x80));
        g.fillRect (rowArea);
    }

    if (highlight)
    {
        g.setColour (tint.withRotatedHue (0.15f).withAlpha ((juce::uint8) 0x80));
        g.fillRect (rowArea);
    }

    if (text.isNotEmpty())
    {
        const float s = (float) juce::jmax (h - 12, 0);
        icon.drawWithin (g, juce::Rectangle<float> (6.0f, 6.0f, s, s), juce::RectanglePlacement::xMid, 1.0f);
        g.setColour (findColour (StyleSheet::textColourId));
        g.setFont (menuRowFont());
        g.drawText (text, juce::Rectangle<int> (h, 0, w - h, h), juce::Justification::left, true);
    }
    else
    {
        icon.drawWithin (g, juce::Rectangle<float> (10.0f, 3.0f, (float) juce::jmax (w - 20, 0), (float) juce::jmax (h - 6, 0)),
                         juce::RectanglePlacement::stretchToFit, 1.0f);
    }
}

//==============================================================================
OV_ComboBox::~OV_ComboBox() = default;

void OV_ComboBox::colourChanged()
{
    for (auto* child : getChildren())
        copyAllExplicitColoursTo (*child);
}
} // namespace vexley

namespace vexley
{
namespace
{
/** Processor-change notifications arrive on load/save and host threads, and JUCE calls listeners outside
        its lock, so a callback can still run after removeListener returned. The processor therefore never
        sees a box: it sees this relay, which lives for the whole process, and the relay only raises a flag.
        The message thread then refreshes every live box. The relay stays a listener of every processor it
        was given: JUCE reads the listener count unlocked while it notifies, so removing would race with it.
        It goes when the plug-in's code is unloaded (or the program ends), when none of its processors is left. */
class ProcessorChangeRelay : public juce::AudioProcessorListener
{
public:
    static ProcessorChangeRelay& get()
    {
        static ProcessorChangeRelay relay;
        return relay;
    }

    /** Message thread. */
    void attach (PresetsComboBox* box, juce::AudioProcessor* processor)
    {
        boxes.push_back (box);
        if (processor != nullptr)
            processor->addListener (this); // a no-op when already listening
    }

    /** Message thread. */
    void detach (PresetsComboBox* box)
    {
        boxes.erase (std::remove (boxes.begin(), boxes.end(), box), boxes.end());
    }

    /** Any thread. */
    void raise()
    {
        if (posted.exchange (true))
            return;
        if (! juce::MessageManager::callAsync ([] { get().deliver(); }))
            posted = false;
    }

    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override { raise(); }

private:
    void deliver()
    {
        posted = false;
        // A refresh may add or remove boxes (a change message deletes an editor): walk a copy, checking each.
        const auto snapshot = boxes;
        for (auto* box : snapshot)
            if (std::find (boxes.begin(), boxes.end(), box) != boxes.end())
                box->refreshUI();
    }

    std::atomic<bool> posted { false };
    std::vector<PresetsComboBox*> boxes; // message thread
};

juce::String productVersionOf (const juce::ValueTree& tree)
{
    return tree.getProperty ("product_version").toString();
}
} // namespace

//==============================================================================
PresetsComboBox::PresetsComboBox (juce::AudioProcessor* p) : processor (p)
{
    ProcessorChangeRelay::get().attach (this, processor);

    if (auto* plugin = dynamic_cast<InternalPlugin*> (processor))
        plugin->addChangeListener (this);

    refreshUI();
}

PresetsComboBox::~PresetsComboBox()
{
    if (auto* plugin = dynamic_cast<InternalPlugin*> (processor))
        plugin->removeChangeListener (this);

    ProcessorChangeRelay::get().detach (this);
}

void PresetsComboBox::refreshUI()
{
    if (processor == nullptr)
    {
        setEnabled (false);
        return;
    }

    setEnabled (true);

    if (auto* plugin = dynamic_cast<InternalPlugin*> (processor))
    {
        // The first refresh fills the plug-in's preset list, so a row chosen later finds its entry.
        if (! plugin->presetListInitialised)
            plugin->getPresetNames();

        text = plugin->getCurrentPresetName();
        if (plugin->isDirty())
            text = "*" + text + "*";

        if (sharedData->debugMode)
        {
            const auto meta = plugin->getPresetMetaData();
            const juce::ScopedLock sl (LibraryManager::getPresetLock());
            text += " - " + productVersionOf (meta);
        }
    }

    // Change messages come with every parameter change; the folders are read again only when the popup shows.
    popupStale = true;
    repaint();
}

juce::PopupMenu& PresetsComboBox::getPopup()
{
    if (popupStale && processor != nullptr)
        buildPopup();
    return popup;
}

void PresetsComboBox::buildPopup()
{
    popupStale = false;
    ++popupBuilds;
    popup.clear();
    rowFiles.clear();

    auto* plugin = dynamic_cast<InternalPlugin*> (processor);
    if (plugin == nullptr)
        return;

    const auto names = plugin->getPresetNames();
    auto packs = plugin->getPresetPacks();
    packs.add ({});

    if (packs.size() < 2)
        return;

    auto* icons = dynamic_cast<IconSet*> (&getLookAndFeel());

    // One index per build: a file's row is the first list entry of its name, ignoring case.
    LowerCaseTextMap<int> firstIndex;
    firstIndex.reserve ((size_t) names.size());
    for (int i = names.size(); --i >= 0;)
        firstIndex[names[i]] = i;

    // Each pack's listed files first, then the list entries of all of them in one look-up: a look-up per pack
    // would index the whole list once per pack.
    struct PackRows
    {
        juce::String pack;
        int first = 0, count = 0; // in listed
    };
    std::vector<PackRows> packRows;
    juce::StringArray listed; // the names as they are shown
    std::vector<int> rowIds;
    std::vector<bool> claimed ((size_t) names.size(), false);
    int spareId = names.size() + 1;
    const auto pluginFolder = plugin->getPluginPresetFolder();
    for (const auto& pack : packs)
    {
        const auto files = plugin->getPresetsInPack (pack);
        if (files.isEmpty())
            continue;

        const auto folder = pack.isEmpty() ? pluginFolder : pluginFolder.getChildFile (pack);
        PackRows rows { pack, listed.size(), 0 };
        for (const auto& f : files)
            if (const auto found = firstIndex.find (f); found != firstIndex.end())
            {
                // Each row loads its own file: the first row of a list entry has the entry's id, another row of it
                // (the same name in another pack, or told apart by case alone) one past the list.
                const auto index = (size_t) found->second;
                const int id = claimed[index] ? spareId++ : found->second + 1;
                claimed[index] = true;
                listed.add (shownFileName (f));
                rowIds.push_back (id);
                rowFiles[id] = fileNamedIn (folder, f + ".fx");
                ++rows.count;
            }
        packRows.push_back (std::move (rows));
    }

    const auto metas = plugin->getMetaForPresets (listed);
    for (const auto& rows : packRows)
    {
        juce::PopupMenu sub;
        for (int i = rows.first; i < rows.first + rows.count; ++i)
            sub.addCustomItem (rowIds[(size_t) i], std::make_unique<PresetMenuItem> (metas[i]), nullptr, listed[i]);

        juce::PopupMenu::Item entry (rows.pack.isEmpty() ? juce::String ("No Pack") : rows.pack);
        entry.itemID = 0;
        entry.isEnabled = sub.getNumItems() > 0;
        if (icons != nullptr)
            entry.image = icons->copiesIcon.createCopy(); // the pack icon, one copy per entry
        entry.subMenu = std::make_unique<juce::PopupMenu> (std::move (sub));
        popup.addItem (std::move (entry));
    }
}

void PresetsComboBox::mouseDown (const juce::MouseEvent&)
{
    const auto options = juce::PopupMenu::Options()
                             .withTargetComponent (this)
                             .withMinimumWidth (getWidth())
                             .withMaximumNumColumns (1)
                             .withStandardItemHeight (juce::jlimit (12, 24, getHeight()));

    getPopup().showMenuAsync (options, juce::ModalCallbackFunction::forComponent (myPopupCallback, this));
}

void PresetsComboBox::myPopupCallback (int result, PresetsComboBox* box)
{
    if (result <= 0 || box == nullptr)
        return;

    if (auto* plugin = dynamic_cast<InternalPlugin*> (box->processor))
    {
        if (const auto row = box->rowFiles.find (result); row != box->rowFiles.end())
            plugin->loadPresetFile (row->second);
        else
            plugin->setPreset (result - 1);
    }

    box->repaint();
}

void PresetsComboBox::changeListenerCallback (juce::ChangeBroadcaster*)
{
    refreshUI();
}

void PresetsComboBox::audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&)
{
    ProcessorChangeRelay::get().raise();
}

void PresetsComboBox::audioProcessorParameterChanged (juce::AudioProcessor*, int, float) {}

void PresetsComboBox::resized()
{
    if (getHeight() > getWidth() / 2)
        setSize (getWidth(), (int) (getWidth() * 0.5));
}

void PresetsComboBox::paint (juce::Graphics& g)
{
    refreshColors();

    const int w = getWidth();
    const int h = getHeight();
    g.setColour (findColour (StyleSheet::backgroundDeepColourId).withAlpha ((juce::uint8) 0xa8));
    g.fillRect (0, 0, w, h);

    const juce::Rectangle<int> textArea (4, 3, w - 8, h - 6);
    const auto textColour = findColour (StyleSheet::textColourId);

    if (processor == nullptr)
    {
        g.setColour (textColour.withAlpha ((juce::uint8) 0x4c));
        g.drawText (" presets ", textArea, juce::Justification::centredLeft, true);
    }
    else
    {
        if (text.isEmpty())
        {
            g.setFont (juce::Font (12.0f, juce::Font::italic));
            text = " presets ";
        }
        g.setColour (text.startsWith ("*") ? textColour.withRotatedHue (0.3f) : textColour);
        g.drawText (text, textArea, juce::Justification::centredLeft, true);
    }

    const float x0 = (float) (w - h);
    const float hf = (float) h;
    juce::Path arrows;
    arrows.addTriangle (x0 + 0.5f * hf, std::nextafter (0.25f, 0.0f) * hf, x0 + 0.7f * hf, 0.45f * hf, x0 + 0.3f * hf, 0.45f * hf);
    arrows.addTriangle (x0 + 0.5f * hf, 0.75f * hf, x0 + 0.7f * hf, 0.55f * hf, x0 + 0.3f * hf, 0.55f * hf);
    g.setColour (findColour (juce::ComboBox::arrowColourId));
    g.fillPath (arrows);

    paintBorder (g, this);
    paintShine (g, this);
}

//==============================================================================
PresetMenuItem::PresetMenuItem (juce::ValueTree presetEntry) : preset (std::move (presetEntry)) {}

PresetMenuItem::~PresetMenuItem() = default;

void PresetMenuItem::getIdealSize (int& idealWidth, int& idealHeight)
{
    idealWidth = 170;
    idealHeight = 20;
}

juce::String PresetMenuItem::getLabel() const
{
    const juce::ScopedLock sl (LibraryManager::getPresetLock());
    auto label = preset.getProperty ("name").toString();
    if (sharedData->debugMode)
        label += " : " + productVersionOf (preset);
    return label;
}

bool PresetMenuItem::isFreeOrOwned() const
{
    const juce::ScopedLock sl (LibraryManager::getPresetLock());
    return (bool) preset.getProperty ("owned", false) || storePriceOf (preset.getProperty ("price")).isFree();
}

void PresetMenuItem::paint (juce::Graphics& g)
{
    const auto origin = getScreenPosition();
    auto tint = findColour (StyleSheet::textColourId).withSaturation (0.1f);
    tint = tint.withRotatedHue (((float) origin.x / 1000.0f + (float) origin.y / 1000.0f) / 10.0f)
               .interpolatedWith (juce::Colours::grey, 0.5f);

    if (isFreeOrOwned())
        tint = tint.interpolatedWith (juce::Colours::green, 0.25f);

    g.fillAll (tint.withMultipliedLightness (0.2f));
    g.setColour (tint);
    g.drawText (getLabel(), getLocalBounds().reduced (2), juce::Justification::centredLeft, true);
}
} // namespace vexley
