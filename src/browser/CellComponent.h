#pragma once

// One cell of the result table: the row's value for its column as text, coloured by whether the item is on
// disk, online only or not obtainable; in a "price" column also the button that buys the item through the
// table's store client. A click focuses the row, a double-click asks the panel to load it, a drag carries the
// row's file or link to drop targets inside the program, and an administrator's popup-menu click files the
// item into a pack, deletes it from the store or lists its properties.
//
// Purchases and the administrator's requests block the message thread until their reply or time-out.

#include "foundation/globals.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>

namespace vexley
{
class ValueTreeTable;

/** Message thread only. */
class CellComponent : public juce::Component,
                      public juce::DragAndDropContainer,
                      public juce::Button::Listener
{
public:
    CellComponent (juce::ValueTree row, const juce::String& columnName, ValueTreeTable* owner);
    ~CellComponent() override;

    /** Points the cell at another row (the table reuses cells as the list scrolls). */
    void setRow (juce::ValueTree newRow);
    juce::ValueTree getRow() const { return row; }
    const juce::String& getColumnName() const noexcept { return columnName; }

    /** The cell's text for its column. */
    juce::String getCellTextValue() const;

    /** The text as drawn: a local path shows as "../" and its folder's name. */
    juce::String getDisplayText() const;

    /** The colour of the item's state (before the hover tint). Sets the row's "path" when the item's download
        is on disk. */
    juce::Colour getStateColour();

    /** Whether the price button may buy: an unowned row whose price is for sale (storePriceOf). */
    bool isPurchasable() const;

    /** Buys the row's item through the table's store client; true when bought (or owned already). */
    bool buy();

    /** The administrator's menu for this cell (asks the service for the pack list, blocking). */
    juce::PopupMenu buildAdminMenu();

    /** How many cells exist now (the table must keep them to the visible ones). Any thread. */
    static int getLiveCount() noexcept;

    void mouseMove (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override;
    void buttonClicked (juce::Button*) override;

    juce::ValueTree row;
    const juce::String columnName;
    ValueTreeTable* const owner;
    juce::DrawableButton priceButton { "buy", juce::DrawableButton::ImageOnButtonBackground };
    juce::SharedResourcePointer<MySharedData> sharedData;

private:
    bool isPriceColumn() const { return columnName.equalsIgnoreCase ("price"); }

    JUCE_DECLARE_WEAK_REFERENCEABLE (CellComponent)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CellComponent)
};

/** The administrator's menu has closed with result: 1 deletes the item from the store, 1000 + id files it into
    the pack with that id, anything else does nothing. A null cell does nothing. Message thread. */
void adminMenuCallback (int result, CellComponent* cell);
} // namespace vexley
