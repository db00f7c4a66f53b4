#pragma once

// The column view of the search results: pack tiles on the left, the selected pack's items on the right,
// each in its own scroll view. It follows the panel's "Results" tree (written on the message thread only):
// new packs make tiles in one pass per message-loop turn, items added to the shown list make one layout
// per turn. It keeps one pack and one item selected, pages when the item list is scrolled to its end or
// "more" is pressed, downloads or buys through a row's right-hand zone, and loads on a double-click.

#include "browser/ItemRow.h"
#include "browser/PackTile.h"
#include "foundation/ColorShiftingComponent.h"
#include "foundation/globals.h"
#include "service/API_Adaptor.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace vexley
{
class InternalPlugin;

/** A read-only pop-up of a node: a submenu per child listing its properties, then the node's own. */
void displayAsPopup (juce::ValueTree tree);

/** The pop-up's menu (displayAsPopup shows it). */
juce::PopupMenu buildNodeMenu (const juce::ValueTree& tree);

/** The column view. Message thread only. */
class SearchCols : public ColorShiftingComponent,
                   public juce::ScrollBar::Listener,
                   public juce::ValueTree::Listener,
                   private juce::AsyncUpdater
{
public:
    using PackColumn = vexley::PackColumn;
    using PresetColumn = vexley::PresetColumn;

    SearchCols (InternalPlugin* plugin, API_Adaptor* adaptor);
    ~SearchCols() override;

    void resized() override;
    void paint (juce::Graphics&) override {}
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDoubleClick (const juce::MouseEvent& e) override;
    void scrollBarMoved (juce::ScrollBar* bar, double newRangeStart) override;

    void valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree& child) override;
    void valueTreeRedirected (juce::ValueTree& tree) override;
    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override;
    void valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree&, int) override {}
    void valueTreeChildOrderChanged (juce::ValueTree& parent, int, int) override;
    void valueTreeParentChanged (juce::ValueTree&) override {}

    /** Downloads an item's file unless it is on disk. */
    void downloadAsset (juce::ValueTree& item);

    /** Selects a pack as a click on its tile does (list shown, item cleared, "more" decided). */
    void selectPack (const juce::ValueTree& pack);

    /** Selects an item as a click on its row does. */
    void selectItem (const juce::ValueTree& item);

    /** The right-hand zone of a row: download when the file is missing, else buy. */
    void zoneClicked (juce::ValueTree item);

    /** The "more" button's action. */
    void moreClicked();

    /** Makes tiles for new packs now (normally done once per message-loop turn). */
    void buildTiles();

    InternalPlugin* plugin = nullptr;
    juce::SharedResourcePointer<MySharedData> sharedData;
    API_Adaptor* api = nullptr;
    juce::ValueTree resultsTree;
    PackColumn packColumn;
    PresetColumn presetColumn;
    juce::Viewport packView;
    ItemViewport presetView;

private:
    void handleAsyncUpdate() override;
    void updateMoreButton();
    void showListOf (const juce::ValueTree& pack);

    JUCE_DECLARE_WEAK_REFERENCEABLE (SearchCols)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SearchCols)
};
} // namespace vexley
