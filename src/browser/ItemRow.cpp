/*
 * Decides how a result item looks, draws it as a row and keeps row components for the part of the
 * list in view. ItemLook::of is evaluated afresh in each paint, so a file that has appeared on
 * disk shows at the next repaint. New lists, additions and scrolling lead to layoutRows, which
 * treats the rows as reusable slots and points slot k at item first + k. The column's selectedItem
 * is the authority on selection; the rows hold a copied flag that layoutRows and refreshSelection
 * bring up to date.
 */
#include "browser/ItemRow.h"

#include "browser/SearchReplies.h"
#include "foundation/FileNameText.h"
#include "foundation/RegularFiles.h"
#include "foundation/Shared.h"
#include "foundation/Style.h"
#include "library/libraryManager.h"
#include "service/DownloadNaming.h"

namespace vexley
{
ItemLook ItemLook::of (const juce::ValueTree& item, int userId)
{
    ItemLook look { getAssetURL (item) }; // constructed, not assigned: an empty URL's assignment trips the sanitizer
    look.file = getLocalFileForDownload (look.url);

    // Asked by the names' bytes: a path the list took from a name that is not UTF-8 names that file.
    if (look.url.isEmpty() && item.hasProperty ("path"))
        for (const auto* key : { "path", "source", "originalFile" })
        {
            // The loop does not stop at a hit, so the last existing file wins: "originalFile" over
            // "source" over "path".
            const auto path = item[key].toString();
            if (path.startsWithChar ('/') && existsAsNonFolder (juce::File (path)))
                look.file = juce::File (path);
        }

    look.isClip = item.hasProperty ("title");
    look.label = item[look.isClip ? "title" : "name"].toString();

    const auto product = item["product_name"].toString();
    const auto pack = item["pack"].toString();
    if (product.isNotEmpty() && pack.isNotEmpty() && look.label.isNotEmpty())
    {
        // Names come from the service: a name that would climb out of the preset folder names nothing; "~x" is
        // a name, no home folder.
        const auto candidate = fileNamedIn (presetDir.getChildFile (product).getChildFile (pack), look.label + ".fx");
        // With product "A", pack "B" and label "Lead" the candidate is A/B/Lead.fx below
        // presetDir. When it exists it replaces a file found earlier, so it must be tested before
        // onDisk is set.
        if (isStrictlyBelow (candidate.getFullPathName(), presetDir.getFullPathName()) && existsAsNonFolder (candidate))
            look.file = candidate;
    }
    look.onDisk = existsAsNonFolder (look.file);

    const auto asset = item.getChildWithName ("asset");
    // A clip can be heard through its own "path" or "preview_link"; a preset needs a preview link
    // on its "asset" child.
    look.hasAudio = (look.isClip && (item.hasProperty ("path") || item.hasProperty ("preview_link")))
                    || asset.hasProperty ("preview_link");

    // Being online outranks ownership: a file still to be fetched shows the cloud, whoever owns
    // the item. An item with neither file nor address falls through to the ownership icons.
    if (! look.onDisk && ! look.url.isEmpty())
        look.icon = Icon::online;
    else if (look.isClip)
        look.icon = asset.hasProperty ("download_link") ? Icon::owned : Icon::unlock;
    else
        look.icon = LibraryManager::isPresetOwned (item, userId) ? Icon::none : Icon::unlock;
    return look;
}

//==============================================================================
PresetItem::PresetItem (juce::ValueTree item) : itemNode (std::move (item))
{
}

PresetItem::~PresetItem() = default;

void PresetItem::paint (juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    const auto look = ItemLook::of (itemNode, sharedData->getUserId());

    auto bg = look.onDisk ? findColour (StyleSheet::panelColourId).withMultipliedLightness (0.75f)
                          : (look.url.isEmpty() ? juce::Colours::red : juce::Colours::black).withAlpha ((juce::uint8) 0x40);
    const bool hovered = isMouseOver (false);
    if (selected)
    {
        bg = bg.withMultipliedBrightness (2.0f);
    }
    else if (hovered)
    {
        // While the mouse is over the row each paint sets the count back to 0, so the fade starts
        // from full glow when the mouse leaves. The timer supplies the repaints that carry it on.
        fadeCount = 0;
        startTimer (10);
        bg = bg.withMultipliedBrightness (1.5f);
    }
    else if (fadeCount <= 49)
    {
        // Fades the factor from 1.5 to 1: at count 25 it is 1.25, and at 50 this branch ends
        // without a jump. With 10 ms ticks that takes about half a second. A new row starts at 100
        // and so does not glow.
        bg = bg.withMultipliedBrightness (1.5f - 0.5f * (float) fadeCount / 50.0f);
    }
    g.fillAll (bg);

    auto* icons = dynamic_cast<IconSet*> (&getLookAndFeel());
    if (icons != nullptr && look.icon != ItemLook::Icon::none)
    {
        // The same 20 pixels in which the icon is drawn at the usual row height; there the lock
        // changes to a dollar. For h = 20 the icon area is 16 by 16, starting at x = w - 20 and y
        // = 2.
        const bool inZone = hovered && getMouseXYRelative().x > w - 20;
        juce::Drawable* icon = look.icon == ItemLook::Icon::online  ? &icons->cloudIcon
                               : look.icon == ItemLook::Icon::owned ? &icons->checkIcon
                               : inZone                             ? &icons->dollarIcon
                                                                    : &icons->lockIcon;
        const auto zone = juce::Rectangle<float> ((float) (w - h), 0.1f * (float) h, 0.8f * (float) h, 0.8f * (float) h);
        icon->drawWithin (g, zone, juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize, 0.5f);
    }

    g.setColour (findColour (StyleSheet::textColourId));
    if (look.hasAudio)
    {
        if (icons != nullptr)
            icons->playIcon.drawWithin (g, juce::Rectangle<float> (4.0f, 4.0f, (float) (h - 8), (float) (h - 8)),
                                        juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize,
                                        0.5f);
        // Starts after the square play icon and ends 25 pixels before the right edge, clear of the
        // status icon: for w = 200 and h = 20 the text runs from 20 to 175.
        g.drawText (look.label, h, 0, w - h - 25, h, juce::Justification::centredLeft, true);
    }
    else
    {
        g.drawText (look.label, 2, 0, w - 25, h, juce::Justification::centredLeft, true);
    }
}

void PresetItem::timerCallback()
{
    if (fadeCount >= 50)
    {
        stopTimer();
        return;
    }
    ++fadeCount;
    repaint();
}

juce::String PresetItem::dragDescription (const juce::ValueTree& item)
{
    for (const auto* key : { "path", "download_link", "preview_link" })
        if (const auto text = item[key].toString(); text.isNotEmpty())
            return text;
    return {};
}

void PresetItem::mouseDrag (const juce::MouseEvent& e)
{
    if (juce::roundToInt (e.getDistanceFromDragStart()) < 10)
        return;

    auto label = itemNode["title"].toString();
    if (label.isEmpty())
        label = itemNode["name"].toString();

    const auto image = StyleSheet::makeDragLabel (*this, label);
    startDragging (dragDescription (itemNode), this, juce::ScaledImage (image, 1.0), true);
}

//==============================================================================
void ItemViewport::visibleAreaChanged (const juce::Rectangle<int>&)
{
    // A viewport showing some other kind of component is ignored.
    if (auto* column = dynamic_cast<PresetColumn*> (getViewedComponent()))
        column->visibleAreaChanged();
}

PresetColumn::PresetColumn() = default;

PresetColumn::~PresetColumn()
{
    // Cancelled first, so that no pending handleAsyncUpdate can run on a column being torn down.
    cancelPendingUpdate();
    rows.clear();
}

void PresetColumn::setPresets (juce::ValueTree list, bool)
{
    if (! list.isValid() || list.getNumChildren() == 0)
    {
        removeAllChildren();
        rows.clear();
    }
    // Compares nodes, so showing the same list again does not call onListShown but still lays out,
    // which picks up a changed number of items. shownItems is set before the call, so the callback
    // already sees the new list.
    const bool changed = list != shownItems;
    shownItems = list;
    if (changed && onListShown)
        onListShown (shownItems);
    // Rows that show other nodes now are retargeted by the layout, never recreated.
    resized();
    repaint();
}

// As shownItems is kept, the next layout builds the rows again from the same list.
void PresetColumn::clear()
{
    removeAllChildren();
    rows.clear();
    selectedItem = {};
}

void PresetColumn::visibleAreaChanged()
{
    layoutRows();
}

void PresetColumn::itemsAdded()
{
    // Several calls before the message loop gets its turn collapse into one layout, so adding many
    // items one by one stays cheap.
    triggerAsyncUpdate();
}

void PresetColumn::handleAsyncUpdate()
{
    resized();
    repaint();
}

void PresetColumn::resized()
{
    const int n = getNumItems();
    // addChildComponent leaves the visible flag alone, so laying out never reveals a hidden
    // button.
    if (moreButton.getParentComponent() != this)
        addChildComponent (moreButton);
    moreButton.toFront (false);
    moreButton.setBounds (0, n > 0 ? rowPitch * n + 8 : 8, getWidth(), rowHeight);
    const int height = moreButton.getBottom() + 16;
    // The height depends on the number of items alone, so the nested call finds it already right
    // and goes to layoutRows; the recursion ends after one step. Ten items give 284, an empty list
    // 44.
    if (getHeight() != height)
        setSize (getWidth(), height); // calls resized again with the height settled
    else
        layoutRows();
}

void PresetColumn::layoutRows()
{
    const int n = getNumItems();
    int first = 0, last = n;
    if (viewport != nullptr)
    {
        // With 100 items, a view from 480 to 720 gives first = 20 - 4 = 16 and last = 30 + 1 + 4 =
        // 35, so 19 rows exist. The larger of the two heights is used because the view height
        // covers just the part the content fills, which is too small while the column is still
        // growing.
        const int top = viewport->getViewPositionY();
        const int bottom = top + juce::jmax (viewport->getMaximumVisibleHeight(), viewport->getViewHeight());
        first = juce::jlimit (0, n, top / rowPitch - marginRows);
        last = juce::jlimit (first, n, bottom / rowPitch + 1 + marginRows);
    }

    const auto count = (size_t) (last - first);
    while (rows.size() > count)
    {
        removeChildComponent (rows.back().get());
        rows.pop_back();
    }
    for (size_t k = 0; k < count; ++k)
    {
        // Scrolling down by one pitch moves first from 16 to 17, so each slot takes the next item
        // and moves 24 pixels down; no component is created for that.
        const int i = first + (int) k;
        auto node = shownItems.getChild (i);
        if (k == rows.size())
        {
            rows.push_back (std::make_unique<PresetItem> (node));
            addAndMakeVisible (*rows.back());
        }
        auto& row = *rows[k];
        if (row.getParentComponent() != this)
            addAndMakeVisible (row);
        const bool wasSelected = row.selected;
        // Two empty trees compare equal, so without the validity test an invalid node would count
        // as selected while nothing is.
        row.selected = node.isValid() && node == selectedItem;
        if (row.itemNode != node || wasSelected != row.selected)
        {
            row.itemNode = node;
            row.repaint();
        }
        row.index = i;
        row.setBounds (0, rowPitch * i, getWidth(), rowHeight);
    }
    // Rows added above were placed on top of the button, so it is raised again; false keeps it
    // from taking keyboard focus.
    moreButton.toFront (false);
}

PresetItem* PresetColumn::getRowFor (int itemIndex) const
{
    // Searched by index because a row's place in the vector is its slot, not its item's position
    // in the list.
    for (const auto& row : rows)
        if (row->index == itemIndex)
            return row.get();
    return nullptr;
}

PresetItem* PresetColumn::findRow (const juce::Component* component) const
{
    for (const auto& row : rows)
        if (component == row.get() || row->isParentOf (component))
            return row.get();
    return nullptr;
}

// Set selectedItem before calling this. Rows outside the built range need no update, since
// layoutRows sets the flag when it builds them.
void PresetColumn::refreshSelection()
{
    for (const auto& row : rows)
    {
        const bool now = row->itemNode.isValid() && row->itemNode == selectedItem;
        if (now != row->selected)
        {
            row->selected = now;
            row->repaint();
        }
    }
}
} // namespace vexley
