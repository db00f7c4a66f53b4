#pragma once

// The search panel's sortable table: one row per direct child of a tree, one column per property name. Every
// cell is a CellComponent; the list box keeps components for the visible cells only and points them at other
// rows as it scrolls. The table keeps a copy of the chosen row in its "focusedItem" tree, announces a
// double-clicked row with a change message, asks the content library's client for the next result page when
// scrolled to the end, and drags a row's local file out of the plug-in. It owns the client through which its
// cells buy items.
//
// Tree changes reach the list once per message-loop turn, however many rows changed in it.

#include "foundation/ColorShiftingComponent.h"
#include "foundation/globals.h"
#include "service/API_Adaptor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>

namespace vexley
{
/** Compares two rows on one property, by the framework's natural, case-blind text comparison. Any thread. */
struct ValueTreeSorter
{
    juce::String sortProperty { "title" };
    bool ascending = true;

    int compareElements (const juce::ValueTree& first, const juce::ValueTree& second) const;

    /** Sorts the tree's children as compareElements orders them (not stably), each row's text read once. */
    void sortChildren (juce::ValueTree& tree) const;
};

/** Message thread, except the value-tree callbacks, which run on the thread that changes the trees (they
    only note the change and post the refresh). */
class ValueTreeTable : public ColorShiftingComponent,
                       public juce::TableListBoxModel,
                       public juce::DragAndDropTarget,
                       public juce::FileDragAndDropTarget,
                       public juce::DragAndDropContainer,
                       public juce::ValueTree::Listener,
                       public juce::ChangeListener,
                       public juce::ChangeBroadcaster,
                       private juce::AsyncUpdater
{
public:
    explicit ValueTreeTable (juce::ValueTree rows);
    ~ValueTreeTable() override;

    /** Replaces all columns by one column per property name; a name cut at "_" shows the part before it but
        the column still reads and sorts on the whole name. */
    void setColumns (const juce::StringArray& names);

    /** Shows another tree's children as the rows (the panel re-points the table when its list changes). */
    void setRowsTree (juce::ValueTree rows);
    juce::ValueTree getRowsTree() const { return rowsTree; }

    /** Puts a fresh copy of item into focusedItem, selects its row when it is one, and sends a change message
        when notify is set. */
    void setFocusedItem (juce::ValueTree item, bool notify);

    /** The property a column reads and sorts on (empty for a missing column). */
    juce::String getColumnProperty (int columnId) const;

    /** The list is scrolled to its end (there is something to scroll and the view sits at the bottom). */
    bool isAtEnd() const;

    /** How many times the list's content was refreshed for tree changes (tests and benchmarks). */
    int getContentRefreshCount() const noexcept { return contentRefreshes.load(); }

    //==============================================================================
    void mouseDown (const juce::MouseEvent&) override {}
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;
    void paint (juce::Graphics&) override {}
    void resized() override;

    int getNumRows() override;
    void paintRowBackground (juce::Graphics& g, int rowNumber, int width, int height, bool rowIsSelected) override;
    void paintCell (juce::Graphics&, int, int, int, int, bool) override {}
    juce::Component* refreshComponentForCell (int rowNumber, int columnId, bool isRowSelected,
                                              juce::Component* existingComponentToUpdate) override;
    void cellClicked (int rowNumber, int columnId, const juce::MouseEvent&) override;
    void cellDoubleClicked (int rowNumber, int columnId, const juce::MouseEvent&) override;
    void sortOrderChanged (int newSortColumnId, bool isForwards) override;
    int getColumnAutoSizeWidth (int columnId) override;
    void deleteKeyPressed (int) override {}
    juce::var getDragSourceDescription (const juce::SparseSet<int>& currentlySelectedRows) override;

    bool isInterestedInDragSource (const SourceDetails&) override { return true; }
    void itemDragEnter (const SourceDetails&) override { repaint(); }
    void itemDragMove (const SourceDetails&) override {}
    void itemDragExit (const SourceDetails&) override {}
    void itemDropped (const SourceDetails&) override {}
    bool shouldDrawDragImageWhenOver() override { return true; }

    bool isInterestedInFileDrag (const juce::StringArray&) override { return true; }
    void filesDropped (const juce::StringArray&, int, int) override {}

    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;
    void valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree& child) override;
    void valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree&, int) override;
    void valueTreeChildOrderChanged (juce::ValueTree&, int, int) override;
    void valueTreeParentChanged (juce::ValueTree&) override {}
    void valueTreeRedirected (juce::ValueTree&) override {}

    void changeListenerCallback (juce::ChangeBroadcaster*) override {}

    //==============================================================================
    juce::ValueTree rowsTree;
    bool sortForwards = true;
    int lastSortColumnId = 1;
    ValueTreeSorter sorter;
    juce::TableListBox listBox;
    juce::StringArray excludedColumns;
    API_Adaptor storeApi;
    juce::SharedResourcePointer<MySharedData> sharedData;
    juce::ValueTree focusedItem { "focusedItem" };

    /** The next page is asked for on this client (the content library's by default; tests give their own). */
    API_Adaptor* pagingApi = nullptr;

private:
    void handleAsyncUpdate() override;
    void addColumnsFromRow (const juce::ValueTree& row);
    void addColumn (const juce::String& property, int id, int width, int maxWidth);
    void askForNextPage();
    juce::String dragPathOf (const juce::ValueTree& item) const;
    juce::ValueTree selectedRow() const;
    API_Adaptor* getPagingApi();

    juce::HashMap<int, juce::String> columnProperties;
    juce::CriticalSection pendingLock;
    juce::ValueTree pendingColumnsRow; // guarded by pendingLock: a first row added off the message thread
    std::atomic<int> contentRefreshes { 0 };
    juce::Time lastDragOutGesture;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ValueTreeTable)
};
} // namespace vexley
