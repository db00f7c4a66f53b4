/*
 * Draws one table cell from a ValueTree row and carries out the clicks, purchases and drags made
 * on it. Painting drives much of the work: paint asks getStateColour first, which may write the
 * row's "path", then getDisplayText, which builds on getCellTextValue. The row is a handle to a
 * shared node, so a property set here shows up for whoever else holds that node. A purchase runs
 * from buttonClicked through buy, which marks the row "owned" for the next paint. buildAdminMenu
 * and adminMenuCallback are tied by their numeric item ids and must be changed together.
 */
#include "browser/CellComponent.h"

#include "browser/ValueTreeTable.h"
#include "foundation/OutsideNumbers.h"
#include "foundation/Style.h"
#include "service/DownloadNaming.h"
#include "service/Endpoints.h"
#include "service/JsonToJuce.h"
#include "service/ServiceAddress.h"

#include <cmath>

namespace vexley
{
namespace
{
// Constructed cells minus destroyed ones; atomic because getLiveCount may be called from another
// thread.
std::atomic<int> liveCells { 0 };

/** The first of the row's properties that it has, as text; "-" when it has none. */
juce::String firstOf (const juce::ValueTree& row, std::initializer_list<const char*> keys)
{
    for (auto* key : keys)
        if (row.hasProperty (key))
            return row.getProperty (key).toString();
    return "-";
}

// Reads a property as a number whether it is stored as text or as a number. Text goes through
// outsideDouble instead of var's own conversion, and a missing value counts as 0.
double numberOf (const juce::var& value)
{
    if (value.isString())
        return outsideDouble (value.toString());
    if (value.isVoid() || value.isUndefined())
        return 0.0;
    return (double) value;
}

juce::String twoDigits (int n)
{
    return n < 10 ? "0" + juce::String (n) : juce::String (n);
}

// Splits t seconds by integer division and shows the hour just when there is one: 125 gives
// "02:05" and 3725 gives "1:02:05", the hour without a leading zero.
juce::String lengthText (int t)
{
    const auto s = t % 60, m = (t / 60) % 60, h = t / 3600;
    return h == 0 ? twoDigits (m) + ":" + twoDigits (s) : juce::String (h) + ":" + twoDigits (m) + ":" + twoDigits (s);
}

bool isLocalPathText (const juce::String& text)
{
    return text.startsWithChar ('/') || text.startsWithChar ('~');
}

/** The item's kind when nothing says: a row with "title" is an audio clip, any other a preset. */
enum class ItemKind
{
    none,
    preset,
    clip
};

// The list's "searchtype" outranks the row's own properties: under a "presets" parent a row with
// "title" is still a preset, and a type other than the two known ones gives none, which buy treats
// as nothing to buy. The row's properties are consulted when the parent names no type, and then an
// "id" is required.
ItemKind kindOf (const juce::ValueTree& row)
{
    const auto parent = row.getParent();
    if (parent.hasProperty ("searchtype"))
    {
        const auto type = parent.getProperty ("searchtype").toString();
        return type == "presets" ? ItemKind::preset : type == "clips" ? ItemKind::clip
                                                                      : ItemKind::none;
    }
    if (! row.hasProperty ("id"))
        return ItemKind::none;
    return row.hasProperty ("title") ? ItemKind::clip : ItemKind::preset;
}
} // namespace

CellComponent::CellComponent (juce::ValueTree r, const juce::String& name, ValueTreeTable* table)
    : row (r), columnName (name), owner (table)
{
    ++liveCells;

    if (isPriceColumn())
    {
        addAndMakeVisible (priceButton);
        // The images stand for the normal, hovered, pressed and disabled states in that order, so
        // the lock turns into a dollar under the mouse. With a default look-and-feel that is no
        // IconSet the button stays without images but still works.
        if (auto* icons = dynamic_cast<IconSet*> (&juce::LookAndFeel::getDefaultLookAndFeel()))
            priceButton.setImages (&icons->lockIcon, &icons->dollarIcon, &icons->checkIcon, &icons->lockIcon);
        priceButton.setColour (StyleSheet::panelLightColourId, juce::Colours::transparentBlack);
        priceButton.setColour (juce::TextButton::buttonColourId, juce::Colours::transparentBlack);
        priceButton.addListener (this);
    }

    setRepaintsOnMouseActivity (true);
}

CellComponent::~CellComponent()
{
    priceButton.removeListener (this);
    --liveCells;
}

int CellComponent::getLiveCount() noexcept
{
    return liveCells.load();
}

void CellComponent::setRow (juce::ValueTree newRow)
{
    // ValueTree equality compares the node and not its contents, so handing over the same row
    // again costs no repaint, even if its properties have changed since.
    if (newRow == row)
        return;
    row = newRow;
    repaint();
}

//==============================================================================
juce::String CellComponent::getCellTextValue() const
{
    auto key = columnName;
    // Renamed before the lookup, so that a "user" column reads the "user_name" property and later
    // takes the creator branch with its fallbacks.
    if (key.equalsIgnoreCase ("user"))
        key = "user_name";

    juce::var value ("-");
    bool given = false; // the row holds a value for the column (which may be the text "-")
    if (key.isNotEmpty() && row.hasProperty (key))
    {
        value = row.getProperty (key);
        given = true;
    }
    else if (key.isNotEmpty())
    {
        // Without such a property, a child node of that name can supply the value through its
        // first property. A child that has no properties leaves the column as not given.
        const auto child = row.getChildWithName (key);
        given = child.isValid() && child.getNumProperties() > 0;
        if (given)
            value = child.getProperty (child.getPropertyName (0));
    }

    auto text = value.toString();

    if (key.equalsIgnoreCase ("name"))
    {
        if (text == "-")
            text = row.getProperty ("title").toString();
    }
    else if (key.equalsIgnoreCase ("preset"))
    {
        if (text == "-")
            text = firstOf (row, { "preset", "preset_name", "presetName" });
    }
    else if (key.equalsIgnoreCase ("bpm"))
    {
        // A missing bpm counts as 0 and shows "0"; "-" is left for a value from which wholePartOf
        // gets no number.
        const auto bpm = text == "-" ? std::optional<juce::int64> (0) : wholePartOf (numberOf (value));
        text = bpm ? juce::String (*bpm) : juce::String ("-");
    }
    else if (key.equalsIgnoreCase ("price"))
    {
        // "Owned" when owned or free, the price where the button can buy, "-" for what is not for sale.
        const auto price = given ? storePriceOf (value) : StorePrice { StorePrice::Kind::free };
        // The "owned" flag is tested first and hides whatever price the row holds. A row without a
        // price was given the free kind above, so it reads "Owned" as well.
        if ((bool) row.getProperty ("owned") || price.isFree())
            text = "Owned";
        else
            text = price.isForSale() ? price.text() : juce::String ("-");
    }
    else if (key.equalsIgnoreCase ("length"))
    {
        // The seconds arrive as 64 bits and lengthText takes an int, so the range is checked
        // before the cast; a length outside it shows "-" instead of a wrapped number. A missing
        // length shows "00:00".
        const auto seconds = text == "-" ? std::optional<juce::int64> (0) : wholePartOf (numberOf (value));
        text = seconds && *seconds >= std::numeric_limits<int>::min() && *seconds <= std::numeric_limits<int>::max()
                   ? lengthText ((int) *seconds)
                   : juce::String ("-");
    }
    else if (key.equalsIgnoreCase ("creator") || key.equalsIgnoreCase ("user_name") || key.equalsIgnoreCase ("producer")
             || key.equalsIgnoreCase ("artist"))
    {
        if (text.equalsIgnoreCase ("-"))
            text = firstOf (row, { "producer", "artist", "producer_name", "username", "user_name" });
    }
    else if (key.equalsIgnoreCase ("pack"))
    {
        // "pack_name" wins over "pack_subdir" here, whereas the group branch prefers
        // "group_subdir" to "group_name". Either one replaces a value already found under the
        // column's own name.
        if (row.hasProperty ("pack_name"))
            text = row.getProperty ("pack_name").toString();
        else if (row.hasProperty ("pack_subdir"))
            text = row.getProperty ("pack_subdir").toString();
    }
    else if (key.equalsIgnoreCase ("group"))
    {
        if (row.hasProperty ("group_subdir"))
            text = row.getProperty ("group_subdir").toString();
        else if (row.hasProperty ("group_name"))
            text = row.getProperty ("group_name").toString();
        else if (row.hasProperty ("group"))
            text = row.getProperty ("group").toString();
    }

    if (text.isEmpty())
        return text;
    // "bass loop" becomes "Bass loop". Text that starts with '/' or '~' is not altered, so
    // getDisplayText can still recognise a local path.
    return text.substring (0, 1).toUpperCase() + text.substring (1);
}

juce::String CellComponent::getDisplayText() const
{
    // For example, "/music/loops/kick.wav" is drawn as "../loops".
    const auto text = getCellTextValue();
    if (isLocalPathText (text))
        return "../" + juce::File (text).getParentDirectory().getFileName();
    return text;
}

// Works in two stages. The first picks a shade from the row's "path" or links: a muted red without
// one, dimmed for a web link with no downloaded file. The second looks for a downloaded file by
// web address and, when it exists, overrides the first stage with green-yellow.
juce::Colour CellComponent::getStateColour()
{
    auto colour = findColour (StyleSheet::textColourId);
    const auto hasDownloadLink = row.hasProperty ("download_link");
    colour = hasDownloadLink ? colour.withMultipliedBrightness (1.2f).withRotatedHue (-0.15f)
                             : colour.withMultipliedSaturation (0.5f);

    juce::String link;
    for (auto* key : { "path", "download_link", "preview_link" })
        if (row.hasProperty (key))
        {
            link = row.getProperty (key).toString();
            break;
        }

    if (link.isEmpty() || link == "null")
    {
        colour = juce::Colours::red.withSaturation (0.3f);
    }
    else if (! isLocalPathText (link) && juce::URL::isProbablyAWebsiteURL (link))
    {
        // The download-naming rule places downloads; a link that would leave the downloads folder names no
        // file, so the row stays online only and never carries it as its "path".
        const auto file = getLocalFileForDownload (urlOfServiceLink (link));
        // Writing "path" changes the shared row, and since paint calls this method it happens
        // during painting. The next call finds the local "path" before the links and skips this
        // branch, so the property is not written again. The null undo manager keeps the change out
        // of undo history.
        if (hasDownloadLink && file != juce::File() && file.existsAsFile())
        {
            row.setProperty ("path", file.getFullPathName(), nullptr);
            colour = colour.withMultipliedBrightness (1.2f);
        }
        else
        {
            colour = colour.withMultipliedBrightness (0.66f);
        }
    }

    juce::String downloaded;
    for (auto* key : { "download_link", "preview_link", "path" })
    {
        // Here the links come before "path", and text that is no web address is passed over, so a
        // row that already has a local "path" is still looked up by its link.
        const auto text = row.getProperty (key).toString();
        if (juce::URL::isProbablyAWebsiteURL (text))
        {
            downloaded = text;
            break;
        }
    }
    // A row without a web address can still be matched through its id: 42 gives the service
    // address ending in "audioclip/download/42". The address serves to find the local file;
    // nothing is requested here.
    if (const auto id = toIntChecked (row["id"]).value_or (0); downloaded.isEmpty() && id > 0)
        downloaded = serviceURL ("audioclip/download/" + juce::String (id)).toString (true);

    if (downloaded.isNotEmpty())
    {
        const auto file = getLocalFileForDownload (urlOfServiceLink (downloaded));
        if (file != juce::File() && file.existsAsFile())
            colour = juce::Colours::greenyellow;
    }

    return colour;
}

// Both paint and buy ask this, so the enabled state of the button and the purchase itself follow
// one rule.
bool CellComponent::isPurchasable() const
{
    return row.isValid() && ! (bool) row.getProperty ("owned") && storePriceOf (row.getProperty ("price")).isForSale();
}

//==============================================================================
void CellComponent::paint (juce::Graphics& g)
{
    const auto w = getWidth(), h = getHeight();

    // Has to come before getDisplayText: it may set "path", and a "path" column then shows the new
    // folder in this same paint.
    auto colour = getStateColour();
    if (isMouseOverOrDragging (true))
        colour = colour.withRotatedHue (0.125f).withMultipliedBrightness (1.25f);

    const auto text = getDisplayText();

    int x = 4;
    // The button is a square as wide as the cell is high, placed at the left by resized, so the
    // text starts one cell height further right when it is visible.
    if (priceButton.isVisible())
        x += h;

    // Decided at each paint because setRow can give the cell another item and a purchase changes
    // "owned"; both of them repaint. Setting an unchanged state does nothing, so this does not
    // cause endless repainting.
    if (isPriceColumn())
        priceButton.setEnabled (isPurchasable());

    g.setColour (colour);
    g.setFont (juce::Font (14.0f));
    g.drawText (text, x, 4, w - x - 4, h - 8, juce::Justification::centredLeft, true);

    if (h > 0)
    {
        g.setColour (findColour (StyleSheet::panelColourId).withAlpha ((juce::uint8) 0xcc));
        g.fillRect (w - 1, 0, 1, h);
    }
}

void CellComponent::resized()
{
    priceButton.setBounds (0, 0, getHeight(), getHeight());
}

void CellComponent::mouseMove (const juce::MouseEvent&)
{
    repaint();
}

//==============================================================================
bool CellComponent::buy()
{
    // Repeats the button's rule at the moment of buying, and makes sure that owner can be
    // dereferenced below. A cell outside the price column refuses even when its row is for sale.
    if (! isPriceColumn() || owner == nullptr || ! isPurchasable())
        return false;

    const auto id = toIntChecked (row["id"]).value_or (-1);
    auto& api = owner->storeApi;
    bool ok = false;

    switch (kindOf (row))
    {
        case ItemKind::preset:
            ok = api.purchase_preset (id);
            break;
        case ItemKind::clip:
            ok = api.purchaseAudioClip (id);
            // The service hears of a purchase only when one was made.
            if (ok)
                api.setPresetPurchased (id);
            // Called after a refused purchase too, unlike the call above it.
            api.getClipInfo (id, false, false);
            break;
        case ItemKind::none:
            break;
    }

    // Once "owned" is set, isPurchasable turns false, so a second click returns before another
    // request is made, and the next paint shows "Owned" with the button disabled.
    if (ok)
    {
        row.setProperty ("owned", true, nullptr);
        repaint();
    }
    return ok;
}

void CellComponent::buttonClicked (juce::Button* button)
{
    if (button == &priceButton)
        buy();
}

//==============================================================================
void CellComponent::mouseDown (const juce::MouseEvent& e)
{
    if (owner != nullptr)
        owner->setFocusedItem (row, false);

    if (sharedData->isUserAdmin() && e.mods.isPopupMenu())
    {
        // The menu is open while the message loop keeps running, so the cell may be destroyed
        // before a choice is made. The weak reference then yields null, which adminMenuCallback
        // ignores; a raw pointer would dangle.
        juce::WeakReference<CellComponent> self (this);
        buildAdminMenu().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (this),
                                        [self] (int result) { adminMenuCallback (result, self.get()); });
    }
}

void CellComponent::mouseDoubleClick (const juce::MouseEvent&)
{
    if (owner != nullptr)
        owner->setFocusedItem (row, true);
}

void CellComponent::mouseDrag (const juce::MouseEvent& e)
{
    // Drag events keep arriving while the mouse moves, so nothing starts while this cell or the
    // table already has a drag running. The ten-pixel threshold keeps a slightly shaky click from
    // becoming a drag.
    if (isDragAndDropActive() || (owner != nullptr && owner->isDragAndDropActive())
        || juce::roundToInt (e.getDistanceFromDragStart()) < 10)
        return;

    auto label = row.getProperty ("title").toString();
    if (label.isEmpty())
        label = row.getProperty ("name").toString();

    auto description = row.getProperty ("path").toString();
    if (description.isEmpty())
        description = row.getProperty ("download_link").toString();
    if (description.isEmpty())
        description = row.getProperty ("preview_link").toString();

    const auto image = StyleSheet::makeDragLabel (*this, label);

    startDragging (description, this, juce::ScaledImage (image), true);
}

//==============================================================================
juce::PopupMenu CellComponent::buildAdminMenu()
{
    API_Adaptor client;
    const auto reply = client.send (endpoints::packList (sharedData->getCurrentProductName(), endpoints::PackListCaller::adminMenu));

    juce::PopupMenu packs;
    const auto packList = reply.tree.getChildWithName ("packs");
    // A reply without a "packs" child gives an invalid tree with nothing to iterate, so the
    // submenu is left empty and the rest of the menu is still built.
    for (const auto& pack : packList)
    {
        // A pack with id 7 gets item id 1007, which adminMenuCallback turns back into 7. The upper
        // bound keeps the addition within int. The pack whose name equals the row's "pack" is
        // ticked.
        const auto name = pack.getProperty ("name").toString();
        // Item ids are the pack's id above 1000: a pack whose id is no such number is left out.
        if (const auto id = toIntChecked (pack["id"]); id && *id >= 0 && *id <= std::numeric_limits<int>::max() - 1000)
            packs.addItem (*id + 1000, name, true, name == row.getProperty ("pack").toString());
    }

    juce::PopupMenu menu;
    menu.addSubMenu ("Packs", packs);
    menu.addItem (1, "Delete");

    if (row.isValid())
    {
        menu.addSeparator();
        // These lines are there to be read: property j gets id 2000 + j, and adminMenuCallback
        // takes no action from 2000 upwards.
        for (int j = 0; j < row.getNumProperties(); ++j)
        {
            const auto key = row.getPropertyName (j);
            menu.addItem (2000 + j, key.toString() + ": " + row.getProperty (key).toString());
        }
    }
    return menu;
}

// Decodes the ids handed out by buildAdminMenu; closing the menu without a choice gives 0, which
// matches neither branch. It works on the row the cell holds when the menu closes.
void adminMenuCallback (int result, CellComponent* cell)
{
    if (cell == nullptr)
        return;

    const auto& row = cell->row;
    const auto id = toIntChecked (row["id"]).value_or (-1);

    if (result == 1)
    {
        API_Adaptor client;
        client.send (endpoints::deletePreset (id, row.getProperty ("name").toString()));
        // Done after the request is built, because row above is a reference to this very member
        // and would be empty too. It just detaches the cell; the node stays in whatever list holds
        // it.
        cell->row = juce::ValueTree();
        cell->repaint();
    }
    else if (result >= 1000 && result < 2000)
    {
        API_Adaptor client;
        client.send (endpoints::addPresetToPack (id, result - 1000));
    }
}
} // namespace vexley
