/*
 * Shows search results in two scrolling columns, packs as tiles on the left and the chosen pack's
 * items as rows on the right. The columns follow the results tree through its change callbacks:
 * new packs are gathered into one later buildTiles call, while new items of the selected pack go
 * straight to the rows. Presses on nested components arrive here too and set the selection, start
 * downloads or purchases, or load an item into the plug-in. Further result pages come from the
 * "more" button or from scrolling near the end of the rows, both guided by the API adaptor's
 * searchParameters.
 */
#include "browser/SearchCols.h"

#include "browser/SearchReplies.h"
#include "core/InternalPlugin.h"
#include "foundation/OutsideNumbers.h"
#include "library/libraryManager.h"
#include "service/DownloadNaming.h"

#include <unordered_set>

namespace vexley
{
// Goes one level down: each child becomes a submenu of its own properties, and children of
// children are left out. The entries have empty actions, so the menu is for reading. Names and
// values are copied as text, so later changes to the tree do not reach an open menu.
juce::PopupMenu buildNodeMenu (const juce::ValueTree& tree)
{
    auto propertyItems = [] (juce::PopupMenu& menu, const juce::ValueTree& node) {
        for (int i = 0; i < node.getNumProperties(); ++i)
        {
            const auto name = node.getPropertyName (i);
            menu.addItem (name.toString() + " : " + node[name].toString(), [] {});
        }
    };
    juce::PopupMenu menu;
    for (const auto& child : tree)
    {
        juce::PopupMenu sub;
        propertyItems (sub, child);
        menu.addSubMenu (child.getType().toString(), sub);
    }
    propertyItems (menu, tree);
    return menu;
}

void displayAsPopup (juce::ValueTree tree)
{
    buildNodeMenu (tree).showMenuAsync (juce::PopupMenu::Options());
}

namespace
{
const juce::Identifier packsKey ("packs"), presetsKey ("presets"), clipsKey ("clips"), packType ("pack"), nameKey ("name"),
    packKey ("pack"), packIdKey ("pack_id"), idKey ("id");

// Falls back to "clips" when the pack has no "presets"; the result is invalid when it has neither.
juce::ValueTree listOf (const juce::ValueTree& pack)
{
    auto list = pack.getChildWithName (presetsKey);
    return list.isValid() ? list : pack.getChildWithName (clipsKey);
}
} // namespace

//==============================================================================
SearchCols::SearchCols (InternalPlugin* p, API_Adaptor* adaptor) : plugin (p), api (adaptor)
{
    auto& more = presetColumn.moreButton;
    more.setColour (juce::TextButton::buttonColourId, juce::Colours::green);
    more.setVisible (false);
    more.onClick = [this] { moreClicked(); };

    // Passing false keeps the viewports from deleting the columns; the destructor takes them out
    // again.
    packView.setViewedComponent (&packColumn, false);
    presetView.setViewedComponent (&presetColumn, false);
    packView.setScrollBarsShown (true, false);
    presetView.setScrollBarsShown (true, false);
    // The first argument is the vertical bar's side, left for the packs and right for the presets,
    // so the bars stand at the outer edges.
    packView.setScrollBarPosition (false, true);
    presetView.setScrollBarPosition (true, true);
    presetColumn.setViewport (&presetView);
    addAndMakeVisible (packView);
    addAndMakeVisible (presetView);
    packView.getVerticalScrollBar().addListener (this);
    presetView.getVerticalScrollBar().addListener (this);
    // Passing true brings in the events of nested children, which is how a press on a row or a
    // tile reaches mouseDown.
    addMouseListener (this, true);
}

SearchCols::~SearchCols()
{
    cancelPendingUpdate();
    removeMouseListener (this);
    packView.getVerticalScrollBar().removeListener (this);
    presetView.getVerticalScrollBar().removeListener (this);
    packView.setViewedComponent (nullptr, false);
    presetView.setViewedComponent (nullptr, false);
}

void SearchCols::resized()
{
    const int w = getWidth(), h = getHeight();
    const int t1 = packView.getScrollBarThickness(), t2 = presetView.getScrollBarThickness();
    packColumn.setBounds (4 + t1, 0, w / 2 - 4 - t1, h);
    presetColumn.setBounds (4, 0, w / 2 - 4 - t2, h);
    packView.setBoundsRelative (0.0f, 0.0f, 0.5f, 1.0f);
    presetView.setBoundsRelative (0.5f, 0.0f, 0.5f, 1.0f);
    // setBounds calls resized() only when the size changes, so the columns are laid out explicitly
    // for the case where it stays the same.
    packColumn.resized();
    presetColumn.resized();
}

//==============================================================================
void SearchCols::valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree& child)
{
    const auto& selectedPack = packColumn.selectedPack;
    if (parent.hasType (packsKey) && parent.getParent() == resultsTree)
    {
        triggerAsyncUpdate(); // the tile builder, once per message-loop turn
        return;
    }
    if (selectedPack.isValid() && parent == selectedPack && (child.hasType (presetsKey) || child.hasType (clipsKey)))
    {
        // A list already shown for this pack is kept, so "clips" arriving after "presets" does not
        // push it out.
        if (! presetColumn.shownItems.isValid() || presetColumn.shownItems.getParent() != selectedPack)
            presetColumn.setPresets (listOf (selectedPack));
        return;
    }
    if (selectedPack.isValid() && parent.getParent() == selectedPack)
    {
        // An item added to the shown list extends the rows; one arriving in another list of the
        // selected pack makes that list the shown one.
        if (parent != presetColumn.shownItems)
            presetColumn.setPresets (parent);
        else
            presetColumn.itemsAdded();
        return;
    }

    // Reached when the item's pack is not the selected one. An item filed under the pack's name
    // but with another id, for example no "pack_id" (-1) in a pack with id 7, takes the id the
    // library has for that name. When both ids are missing, -1 equals -1 and nothing is looked up.
    const auto pack = parent.getParent();
    if (plugin != nullptr && pack.hasType (packType) && child[packKey] == pack[nameKey]
        && toIntChecked (child.getProperty (packIdKey, -1)).value_or (-1) != toIntChecked (pack.getProperty (idKey, -1)).value_or (-1))
    {
        const auto meta = sharedData->getLibrary()->getPackMeta (plugin->getName(), child[packKey].toString());
        if (meta.hasProperty (idKey))
            child.setProperty (packIdKey, meta[idKey], nullptr);
    }
}

void SearchCols::valueTreeChildOrderChanged (juce::ValueTree& parent, int, int)
{
    // The table sorts the list the rows show: the rows follow its new order.
    if (parent == presetColumn.shownItems && presetColumn.shownItems.isValid())
    {
        presetColumn.resized();
        presetColumn.repaint();
    }
}

void SearchCols::valueTreeRedirected (juce::ValueTree& tree)
{
    // A build still queued was asked for by the old results.
    cancelPendingUpdate();
    packColumn.clear();
    presetColumn.clear();
    // The rows follow the shown list, so a list of the old results must not bring them back.
    presetColumn.shownItems = {};
    resultsTree = tree.getRoot();
    packColumn.resized();
    presetColumn.resized();
    repaint();
}

void SearchCols::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier&)
{
    if (tree.hasType ("pack"))
    {
        if (auto* tile = packColumn.findTileFor (tree))
        {
            tile->refresh();
            tile->resized();
            tile->repaint();
        }
        return;
    }
    // Two invalid trees compare equal in JUCE, so without isValid() a tree that has no parent
    // would match an empty shownItems.
    if (tree.getParent() == presetColumn.shownItems && presetColumn.shownItems.isValid())
        if (auto* row = presetColumn.getRowFor (presetColumn.shownItems.indexOf (tree)))
            row->repaint();
}

void SearchCols::handleAsyncUpdate()
{
    buildTiles();
}

void SearchCols::buildTiles()
{
    const auto packs = resultsTree.getChildWithName (packsKey);
    if (! packs.isValid())
        return;

    // Seeded with the names that already have tiles, so a later call adds just the new packs.
    // Packs "Bass", "Core", "Bass" give two tiles, and the first "Bass" is the one kept.
    std::unordered_set<juce::String> shown;
    for (const auto& tile : packColumn.tiles)
        shown.insert (tile->packNode[nameKey].toString());
    for (const auto& pack : packs)
    {
        if (! shown.insert (pack[nameKey].toString()).second)
            continue;
        packColumn.tiles.push_back (std::make_unique<PackItem> (pack, api));
        packColumn.addAndMakeVisible (*packColumn.tiles.back());
        packColumn.tiles.back()->refresh();
    }

    // Without a selection the first tile's pack is chosen. The list is set below only if it is not
    // the one shown, so repeated builds leave the rows alone.
    auto& selectedPack = packColumn.selectedPack;
    if (! selectedPack.isValid() && ! packColumn.tiles.empty())
        selectedPack = packColumn.tiles.front()->packNode;
    packColumn.refreshSelection();

    if (selectedPack.isValid())
        if (const auto list = listOf (selectedPack); list.isValid() && list != presetColumn.shownItems)
            presetColumn.setPresets (list);
}

//==============================================================================
void SearchCols::showListOf (const juce::ValueTree& pack)
{
    if (const auto list = listOf (pack); list.isValid())
        presetColumn.setPresets (list);
}

void SearchCols::selectPack (const juce::ValueTree& pack)
{
    // The view goes back to the top so that the new list does not open at the old list's offset.
    // updateMoreButton comes last because it reads the selected pack and whether the rows' scroll
    // bar is visible.
    packColumn.selectedPack = pack;
    packColumn.refreshSelection();
    showListOf (pack);
    presetColumn.selectedItem = {};
    presetColumn.refreshSelection();
    presetView.setViewPosition (0, 0);
    updateMoreButton();
}

void SearchCols::selectItem (const juce::ValueTree& item)
{
    presetColumn.selectedItem = item;
    presetColumn.refreshSelection();
    // An item hangs in a list and the list in a pack, hence the two steps up.
    packColumn.selectedPack = item.getParent().getParent();
    packColumn.refreshSelection();
}

// Offers the button in two cases. One is a selected pack whose id differs from
// searchParameters.packId, such as 7 against 0. The other is that pages remain and there is either
// a search text or a search for this very pack whose rows need no scroll bar; with a bar,
// scrollBarMoved fetches the next page instead.
void SearchCols::updateMoreButton()
{
    if (api == nullptr)
        return;
    const int q = toIntChecked (packColumn.selectedPack.getProperty ("id", -1)).value_or (-1);
    const auto& r = api->searchParameters;
    bool visible = q != -1 && q != r.packId;
    if (! visible)
        visible = r.page != r.pageCount
                  && (r.search.isNotEmpty() || (q == r.packId && ! presetView.getVerticalScrollBar().isVisible()));
    presetColumn.moreButton.setVisible (visible);
}

void SearchCols::moreClicked()
{
    if (api == nullptr)
        return;
    const int q = toIntChecked (packColumn.selectedPack.getProperty ("id", -1)).value_or (-1);
    const auto& r = api->searchParameters;
    // Continues the present query when it is a text search and the selected pack has no id, or a
    // search without text for this very pack. Otherwise, as with pack 7 selected while packId is
    // 0, the selected tile is asked for its pack's items.
    if ((q == -1 && r.search.isNotEmpty()) || (r.packId == q && r.search.isEmpty()))
    {
        api->nextPageOfSearchResults();
        return;
    }
    for (const auto& tile : packColumn.tiles)
        if (tile->selected)
        {
            tile->viewPackItems();
            return;
        }
}

void SearchCols::downloadAsset (juce::ValueTree& item)
{
    const auto url = getAssetURL (item);
    if (api != nullptr && ! getLocalFileForDownload (url).existsAsFile())
        api->download (url);
}

void SearchCols::zoneClicked (juce::ValueTree item)
{
    const auto file = getLocalFileForDownload (getAssetURL (item));
    if (! file.existsAsFile())
    {
        downloadAsset (item);
        return;
    }
    if (api == nullptr)
        return;
    const int id = toIntChecked (item["id"]).value_or (0);
    const bool bought = item.hasProperty ("title") ? api->purchaseAudioClip (id) : api->purchase_preset (id);
    // The file is deleted and "owned" set only when the purchase succeeded and the file's name
    // ends in "_p"; other files stay, and their items are not marked here.
    if (bought && file.getFileNameWithoutExtension().endsWith ("_p"))
    {
        file.deleteFile();
        item.setProperty ("owned", true, nullptr);
    }
}

void SearchCols::mouseDown (const juce::MouseEvent& e)
{
    const bool popupClick = e.mods.isPopupMenu();
    if (auto* row = presetColumn.findRow (e.originalComponent))
    {
        // getChild gives an invalid tree for an index outside the list, so a row without an item
        // behind it ends here.
        auto item = presetColumn.shownItems.getChild (row->index);
        if (! item.isValid())
            return;
        selectItem (item);
        if (popupClick && sharedData->isUserAdmin())
            displayAsPopup (item);
        // The press may have hit a child of the row, so its position is converted to the row's
        // coordinates. The zone is the right-hand strip: in a row 188 wide it starts at x = 169.
        const int x = juce::roundToInt (e.getEventRelativeTo (row).position.x);
        if (x > row->getWidth() - 20)
            zoneClicked (item);
        return;
    }
    if (auto* tile = packColumn.findTile (e.originalComponent))
    {
        const auto pack = tile->packNode;
        selectPack (pack);
        if (popupClick && sharedData->isUserAdmin())
            displayAsPopup (pack);
    }
}

void SearchCols::mouseDoubleClick (const juce::MouseEvent& e)
{
    auto* row = presetColumn.findRow (e.originalComponent);
    if (row == nullptr)
        return;
    auto item = presetColumn.shownItems.getChild (row->index);
    if (! item.isValid() || plugin == nullptr)
        return;
    // For kind 2 the item goes to the plug-in as a preset entry and no file is looked up here;
    // without a "name" nothing happens.
    if (api != nullptr && api->searchParameters.kind == 2)
    {
        if (item.hasProperty ("name"))
            plugin->loadPresetEntry (item, item["name"].toString());
        return;
    }
    const auto url = getAssetURL (item);
    // An asset address takes precedence over "path". JUCE's File expects an absolute path, so a
    // relative or empty one is not used and the file stays empty. A file that is not there leads
    // to downloadAsset, and this double click does not load it afterwards.
    juce::File file;
    if (! url.isEmpty())
        file = getLocalFileForDownload (url);
    else if (juce::File::isAbsolutePath (item["path"].toString()))
        file = juce::File (item["path"].toString());
    if (file.existsAsFile())
        plugin->loadAudio (file);
    else
        downloadAsset (item);
}

void SearchCols::scrollBarMoved (juce::ScrollBar* bar, double)
{
    if (bar != &presetView.getVerticalScrollBar() || ! bar->isVisible() || api == nullptr)
        return;
    // The limit is the height of the rows' content in pixels. With 600 and a view 300 high, the
    // visible end reaches 585 at an offset of 285, and the next page is requested. The
    // isThreadRunning() test keeps the stream of scroll events near the end from asking again
    // while a request runs.
    const int n = (int) bar->getMaximumRangeLimit();
    if (n < 31 || bar->getCurrentRange().getEnd() + 15 < n || api->isThreadRunning())
        return;
    // The next page is asked for the selected pack; a pack without a usable id counts as 0.
    if (packColumn.selectedPack.isValid())
        api->searchParameters.packId = toIntChecked (packColumn.selectedPack.getProperty ("id", 0)).value_or (0);
    api->nextPageOfSearchResults();
}
} // namespace vexley
