/*
 * Shows the children of a ValueTree as table rows with properties as columns, and handles sorting,
 * focus, paging and dragging files out. Tree callbacks schedule an asynchronous update, and
 * handleAsyncUpdate then refreshes the list box once for however many changes came before it.
 * Sorting reorders the tree's own children, so a row number is also a child index. A click copies
 * the selected row into focusedItem, and a double click also sends a change message. Scrolling or
 * dragging at the bottom of the list requests the next page of results.
 */
#include "browser/ValueTreeTable.h"

#include "browser/CellComponent.h"
#include "foundation/FileDragOut.h"
#include "foundation/Style.h"
#include "library/libraryManager.h"

#include <cmath>
#include <vector>

namespace vexley
{
namespace
{
int textWidth (const juce::String& text)
{
    // Rounded up, so a fraction of a pixel does not cut the text.
    return (int) std::ceil (juce::Font().getStringWidthFloat (text));
}

/** The part of a property name before its first "_": what the column shows. */
juce::String titleOf (const juce::String& name)
{
    return name.containsChar ('_') ? name.upToFirstOccurrenceOf ("_", false, false) : name;
}

bool isOneOf (const juce::String& name, std::initializer_list<const char*> names)
{
    for (auto* n : names)
        if (name.equalsIgnoreCase (n))
            return true;
    return false;
}
} // namespace

//==============================================================================
int ValueTreeSorter::compareElements (const juce::ValueTree& first, const juce::ValueTree& second) const
{
    if (! first.isValid() || ! second.isValid())
        return 0;

    int result = 0;
    if (sortProperty.isEmpty())
    {
        // Without a property the rows are ordered by their type names. The natural comparison
        // reads digits as numbers, so "Take 2" comes before "Take 10".
        result = first.getType().toString().compareNatural (second.getType().toString(), false);
    }
    else
    {
        if (first.getNumProperties() == 0)
            return 0;

        const juce::Identifier key (sortProperty);
        result = first.getProperty (key).toString().compareNatural (second.getProperty (key).toString(), false);
    }

    return ascending ? result : -result;
}

void ValueTreeSorter::sortChildren (juce::ValueTree& tree) const
{
    if (sortProperty.isEmpty())
    {
        // The sorter itself is the comparator here, so compareElements also applies the direction.
        tree.sort (*this, nullptr, false);
        return;
    }

    // Each row's text is read once and the texts are sorted with their rows: the same order as
    // compareElements gives (equal texts in any order), without reading a row's value per comparison.
    const juce::Identifier key (sortProperty);
    const auto n = tree.getNumChildren();
    std::vector<std::pair<juce::String, juce::ValueTree>> order;
    order.reserve ((size_t) n);
    for (int i = 0; i < n; ++i)
    {
        auto child = tree.getChild (i);
        order.emplace_back (child.getProperty (key).toString(), child);
    }
    std::sort (order.begin(), order.end(), [] (const auto& a, const auto& b) { return a.first.compareNatural (b.first, false) < 0; });
    if (! ascending)
        std::reverse (order.begin(), order.end());

    // Trees compare by identity, so this asks whether each position already holds the same row. If
    // so, no listener hears of a removal or an addition.
    bool unchanged = true;
    for (int i = 0; i < n && unchanged; ++i)
        unchanged = order[(size_t) i].second == tree.getChild (i);
    if (unchanged)
        return;

    // The framework's own reordering moves one child at a time (quadratic in the rows, a message per move):
    // the rows are put back in their new order instead, one removal and one addition each.
    tree.removeAllChildren (nullptr);
    // The handles in order keep the rows alive while they have no parent.
    for (auto& entry : order)
        tree.appendChild (entry.second, nullptr);
}

//==============================================================================
ValueTreeTable::ValueTreeTable (juce::ValueTree rows) : rowsTree (rows)
{
    listBox.setModel (this);
    listBox.updateContent();

    if (rowsTree.getNumChildren() > 0)
    {
        const auto first = rowsTree.getChild (0);
        // Ids start at 1 because the header reserves 0 for "no column"; property i gets id i + 1.
        // With no rows yet, columns come later from addColumnsFromRow or setColumns.
        for (int i = 0; i < first.getNumProperties(); ++i)
            addColumn (first.getPropertyName (i).toString(), i + 1, 150, 300);
    }

    listBox.setHeaderHeight (20);
    listBox.setOutlineThickness (2);
    listBox.setColour (juce::ListBox::outlineColourId, findColour (StyleSheet::panelColourId)
                                                           .interpolatedWith (findColour (StyleSheet::panelLightColourId), 0.5f));
    listBox.setOpaque (false);
    addAndMakeVisible (listBox);

    sorter.sortProperty = "title";
    sorter.ascending = true;
    listBox.getHeader().setSortColumnId (1, true);
    listBox.setMultipleSelectionEnabled (false);
    listBox.setRowSelectedOnMouseDown (true);
    listBox.updateContent();

    // The second argument includes nested children, so wheel and drag events over cells and the
    // list box reach mouseWheelMove and mouseDrag below.
    addMouseListener (this, true);

    // The focus tree reports to the same callbacks as the rows, so a change of focus also
    // schedules a refresh.
    focusedItem.addListener (this);
    rowsTree.addListener (this);
}

ValueTreeTable::~ValueTreeTable()
{
    // The listeners go first so that no tree change can schedule another update after the pending
    // one is cancelled.
    focusedItem.removeListener (this);
    rowsTree.removeListener (this);
    cancelPendingUpdate();
    removeMouseListener (this);
    listBox.setModel (nullptr);
}

void ValueTreeTable::addColumn (const juce::String& property, int id, int width, int maxWidth)
{
    listBox.getHeader().addColumn (titleOf (property), id, width, width, maxWidth, juce::TableHeaderComponent::defaultFlags);
    // The header keeps only the shortened title, so the full property name is stored by id for
    // sorting.
    columnProperties.set (id, property);
}

juce::String ValueTreeTable::getColumnProperty (int columnId) const
{
    // An unknown id gives an empty name, which makes the sorter fall back to type names.
    return columnProperties.contains (columnId) ? columnProperties[columnId] : juce::String();
}

void ValueTreeTable::setColumns (const juce::StringArray& names)
{
    // The loop below removes entries from excludedColumns, so a copy keeps the names intact if the
    // caller passed that very list.
    const auto copy = names;
    listBox.getHeader().removeAllColumns();
    columnProperties.clear();

    for (int i = 0; i < copy.size(); ++i)
    {
        const auto& name = copy[i];
        // Asking for a column by name lifts its exclusion, so addColumnsFromRow may use it again.
        excludedColumns.removeString (name);

        const auto measured = textWidth (name);
        const auto nameWidth = (int) (1.5 * measured);
        int base = measured + 8;
        if (name.equalsIgnoreCase ("name"))
            base = 85;
        else if (name.equalsIgnoreCase ("title"))
            base = 100;
        else if (name.equalsIgnoreCase ("group"))
            base = 40;
        else if (name.equalsIgnoreCase ("price"))
            base = 50;
        else if (isOneOf (name, { "artist", "producer" }))
            base = 200;
        else if (name == "user")
            base = 100;

        // The title's width times 1.5 is the floor, and only the base is capped at 200. A plain
        // name 60 pixels wide has base 68 and floor 90, giving 100; "producer" has base 200 and
        // normally ends at 210.
        const auto width = (base < nameWidth ? nameWidth : juce::jmin (base, 200)) + 10;
        listBox.getHeader().addColumn (titleOf (name), i + 1, width, width, 250, juce::TableHeaderComponent::defaultFlags);
        columnProperties.set (i + 1, name);
    }

    // The first three columns get fixed widths whatever their names, replacing the measured ones.
    // The index check covers lists of fewer than three names.
    const int widths[] = { 120, 65, 70 };
    auto& header = listBox.getHeader();
    for (int id = 1; id <= 3; ++id)
        if (header.getIndexOfColumnId (id, false) >= 0)
            header.setColumnWidth (id, widths[id - 1]);

    // Before the first layout the width is 0 and there is nothing to fit the columns to.
    if (header.isStretchToFitActive() && getWidth() > 0)
        header.resizeAllColumnsToFit (getWidth());
}

void ValueTreeTable::setRowsTree (juce::ValueTree rows)
{
    // The same node again changes nothing, so the selection is kept.
    if (rows == rowsTree)
        return;

    rowsTree.removeListener (this);
    rowsTree = rows;
    rowsTree.addListener (this);
    // Selection is by row number, which would now point at an unrelated row of the new tree. The
    // columns stay as they are.
    listBox.deselectAllRows();
    triggerAsyncUpdate();
}

void ValueTreeTable::addColumnsFromRow (const juce::ValueTree& child)
{
    // The first row that yields a column sets the whole layout; properties that appear only in
    // later rows get no column.
    if (listBox.getHeader().getNumColumns (false) > 0)
        return;

    // Counting down appends the last property first, so columns stand in reverse property order,
    // while each id remains the property's index plus 1.
    for (int k = child.getNumProperties(); k >= 1; --k)
    {
        const auto name = child.getPropertyName (k - 1).toString();
        if (excludedColumns.contains (name))
            continue;

        const auto nameWidth = (int) (1.5 * textWidth (name));
        int base = isOneOf (name, { "name", "title", "artist", "producer", "user" })
                       ? 100
                       : textWidth (child.getProperty (child.getPropertyName (k - 1)).toString());
        base += 8;

        // A title 40 pixels wide sets a floor of 60. A value 300 wide gives base 308, capped to
        // 200, while a value 20 wide gives 28 and so takes the floor.
        const auto width = base < nameWidth ? nameWidth : juce::jmin (base, 200);
        addColumn (name, k, width, 250);
    }
}

//==============================================================================
void ValueTreeTable::valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&)
{
    triggerAsyncUpdate();
}

void ValueTreeTable::valueTreeChildAdded (juce::ValueTree&, juce::ValueTree& child)
{
    // The header may only be changed on the message thread. A row added from another thread is
    // parked for handleAsyncUpdate, and only the first is kept because one row is enough to define
    // the columns.
    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        addColumnsFromRow (child);
    }
    else
    {
        const juce::ScopedLock sl (pendingLock);
        if (! pendingColumnsRow.isValid())
            pendingColumnsRow = child;
    }
    triggerAsyncUpdate();
}

void ValueTreeTable::valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree&, int)
{
    triggerAsyncUpdate();
}

void ValueTreeTable::valueTreeChildOrderChanged (juce::ValueTree&, int, int)
{
    triggerAsyncUpdate();
}

void ValueTreeTable::handleAsyncUpdate()
{
    juce::ValueTree pending;
    {
        const juce::ScopedLock sl (pendingLock);
        // Swapping empties the slot for the next row and lets the lock go before the columns are
        // built, so an adding thread does not wait for that work.
        std::swap (pending, pendingColumnsRow);
    }
    if (pending.isValid())
        addColumnsFromRow (pending);

    ++contentRefreshes;
    listBox.updateContent();
    listBox.repaint();
    resized();
}

//==============================================================================
void ValueTreeTable::resized()
{
    listBox.setBounds (0, 0, getWidth(), getHeight());
    repaint();
}

int ValueTreeTable::getNumRows()
{
    return rowsTree.isValid() ? rowsTree.getNumChildren() : 0;
}

void ValueTreeTable::paintRowBackground (juce::Graphics& g, int rowNumber, int, int, bool rowIsSelected)
{
    auto colour = findColour (StyleSheet::panelColourId);
    if (rowIsSelected)
        colour = colour.interpolatedWith (findColour (StyleSheet::accentColourId), 0.5f);
    else if (rowNumber % 2 == 0)
        colour = colour.contrasting (0.1f);

    g.fillAll (colour);
}

juce::Component* ValueTreeTable::refreshComponentForCell (int rowNumber, int columnId, bool, juce::Component* existing)
{
    // Only rows in view get cells: the list keeps a few spare row components beyond the visible ones,
    // which stay bare.
    if (auto* viewport = listBox.getViewport(); viewport != nullptr && listBox.getRowHeight() > 0)
    {
        const auto rowHeight = listBox.getRowHeight();
        const auto top = viewport->getViewPositionY();
        const auto first = top / rowHeight;
        // The last visible pixel row decides. With rows of 22, a scroll position of 50 and a
        // height of 200, rows 2 to 11 get cells; the -1 leaves out a row that starts exactly at
        // the bottom edge.
        const auto last = (top + viewport->getMaximumVisibleHeight() - 1) / rowHeight;
        if (rowNumber < first || rowNumber > last)
        {
            // Ownership of the existing component passes to this method, so it must be deleted
            // whenever it is not returned.
            delete existing;
            return nullptr;
        }
    }

    const auto columnName = listBox.getHeader().getColumnName (columnId);
    const auto item = rowsTree.getChild (rowNumber);

    if (auto* cell = dynamic_cast<CellComponent*> (existing))
    {
        // A reused cell is given only its new row; the column name and the owner table were set
        // when it was constructed.
        cell->setRow (item);
        return cell;
    }

    delete existing; // not one of ours: the framework hands over what it no longer shows
    return new CellComponent (item, columnName, this);
}

juce::ValueTree ValueTreeTable::selectedRow() const
{
    // The result is -1 when nothing is selected, which becomes an invalid tree.
    const auto selected = listBox.getSelectedRow (0);
    return selected >= 0 ? rowsTree.getChild (selected) : juce::ValueTree();
}

void ValueTreeTable::cellClicked (int, int, const juce::MouseEvent&)
{
    // The focus follows the selection rather than the clicked row number; rows are selected on
    // mouse down, before the click arrives.
    setFocusedItem (selectedRow(), false);
}

void ValueTreeTable::cellDoubleClicked (int, int, const juce::MouseEvent&)
{
    setFocusedItem (selectedRow(), true);
}

void ValueTreeTable::sortOrderChanged (int newSortColumnId, bool)
{
    // Id 0 means that no column is sorted, so the current order stays.
    if (newSortColumnId == 0)
        return;

    // The direction is tracked here and the header's own flag is ignored. Choosing the same column
    // again flips it; moving to another column keeps the current direction.
    if (newSortColumnId == lastSortColumnId)
        sortForwards = ! sortForwards;
    lastSortColumnId = newSortColumnId;

    // The column's own property: a title cut at "_" ("user" for "user_name") is only what the header shows.
    sorter.sortProperty = getColumnProperty (newSortColumnId);
    sorter.ascending = sortForwards;

    if (! rowsTree.isValid())
        return;

    sorter.sortChildren (rowsTree);

    if (rowsTree.getNumChildren() >= 2)
    {
        listBox.updateContent();
        listBox.repaint();
    }
}

int ValueTreeTable::getColumnAutoSizeWidth (int columnId)
{
    const auto title = listBox.getHeader().getColumnName (columnId);
    if (title.containsIgnoreCase ("artist"))
        return 100;
    if (title.containsIgnoreCase ("title"))
        return 130;
    return 28;
}

void ValueTreeTable::setFocusedItem (juce::ValueTree item, bool notify)
{
    // Emptied from the end so that removals do not shift the indexes still to visit. An invalid
    // item therefore clears the focus.
    for (int i = focusedItem.getNumChildren(); --i >= 0;)
        focusedItem.removeChild (i, nullptr);
    // The copy leaves the row in the table, since a node can have only one parent. Later edits to
    // the row do not reach it.
    if (item.isValid())
        focusedItem.appendChild (item.createCopy(), nullptr);

    // Looked up with the original, because the copy has no place in rowsTree. An item from
    // elsewhere leaves the selection alone.
    const auto row = rowsTree.indexOf (item);
    if (item.isValid() && row >= 0)
        listBox.selectRow (row, false, true);

    // Sent after focusedItem is filled, so listeners that read it find the new item.
    if (notify)
        sendChangeMessage();

    listBox.updateContent();
    listBox.repaint();
}

//==============================================================================
juce::String ValueTreeTable::dragPathOf (const juce::ValueTree& item) const
{
    auto path = item.getProperty ("path").toString();
    // A local path takes precedence over the links, and the preview is used only when there is no
    // download link.
    if (path.isEmpty())
        path = item.getProperty ("download_link").toString();
    if (path.isEmpty())
        path = item.getProperty ("preview_link").toString();
    return path;
}

juce::var ValueTreeTable::getDragSourceDescription (const juce::SparseSet<int>& selected)
{
    if (selected.isEmpty())
        return {};

    const auto path = dragPathOf (rowsTree.getChild (selected[0]));
    // Only web addresses are offered for dragging inside the application; local files leave
    // through mouseDrag instead.
    return juce::URL::isProbablyAWebsiteURL (path) ? juce::var (path) : juce::var();
}

bool ValueTreeTable::isAtEnd() const
{
    auto* viewport = listBox.getViewport();
    if (viewport == nullptr || viewport->getViewedComponent() == nullptr)
        return false;

    // d is the height that does not fit in the view. Content of 1000 in a view of 300 gives 700,
    // and only position 700 or more counts as the end. When all rows fit, d is not positive and no
    // page is requested.
    const auto d = viewport->getViewedComponent()->getHeight() - viewport->getViewHeight();
    return d > 0 && (double) viewport->getViewPositionY() / (double) d >= 1.0;
}

API_Adaptor* ValueTreeTable::getPagingApi()
{
    if (pagingApi != nullptr)
        return pagingApi;
    auto* library = sharedData->getLibrary();
    return library != nullptr ? &library->api : nullptr;
}

void ValueTreeTable::askForNextPage()
{
    auto* api = getPagingApi();
    // A running thread means a request is still under way, so a burst of wheel or drag events does
    // not pile up further pages.
    if (api == nullptr || api->isThreadRunning())
        return;

    api->nextPageOfSearchResults();

    // The viewport is used without a null check, so callers must have seen isAtEnd return true
    // first.
    auto* viewport = listBox.getViewport();
    const auto d = viewport->getViewedComponent()->getHeight() - viewport->getViewHeight();
    // Moves back from the end, for example from 700 to 665, so isAtEnd turns false and the user
    // has to scroll down again before another page is requested.
    viewport->setViewPosition (viewport->getViewPositionX(), juce::jmax (0, juce::roundToInt (0.95 * d)));
}

void ValueTreeTable::mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&)
{
    if (isAtEnd())
        askForNextPage();
}

void ValueTreeTable::mouseDrag (const juce::MouseEvent& event)
{
    // At the bottom of the list a drag asks for more results, and no file drag starts from there.
    if (isAtEnd())
    {
        askForNextPage();
        return;
    }

    // The event may come from a nested cell, so it is converted to this table's coordinates, which
    // the scroll bar and header tests below need.
    const auto e = event.getEventRelativeTo (this);
    if (isDragAndDropActive() || juce::roundToInt (e.getDistanceFromDragStart()) < 10)
        return;

    // One file per gesture: the drag continues in the system's hands once started.
    if (e.mouseDownTime == lastDragOutGesture)
        return;

    const auto down = e.getMouseDownPosition();
    if (auto* viewport = listBox.getViewport())
    {
        // A press on a scroll bar scrolls the list and must not drag the selected row's file
        // along.
        const auto bar = viewport->getScrollBarThickness();
        if ((viewport->isHorizontalScrollBarShown() && down.y >= getHeight() - bar)
            || (viewport->isVerticalScrollBarShown() && down.x >= getWidth() - bar))
            return;
    }
    // A press on the header belongs to sorting or resizing columns.
    if (down.y <= listBox.getHeaderHeight())
        return;

    const auto path = dragPathOf (selectedRow());
    // Only an absolute local path can be handed over as a file; juce::File expects one, and links
    // are left to getDragSourceDescription.
    if (path.isEmpty() || juce::URL::isProbablyAWebsiteURL (path) || ! juce::File::isAbsolutePath (path))
        return;

    // Recorded before the hand-over, so later drag events with the same press time return early
    // above.
    lastDragOutGesture = e.mouseDownTime;
    platform::dragFileOut (juce::File (path));
}
} // namespace vexley
