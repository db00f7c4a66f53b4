#pragma once

// The right column of the result view: one row per item of the list on show, then the "more" button.
// A row tells by its background whether the item's file is on disk, online only or not obtainable, shows
// a status icon in its right end (the click zone that downloads or buys), glows under the mouse and can
// be dragged with a text description of the item.
//
// The column is virtual: it keeps the height of a row per item (24 pixels each, then the button), but
// row components exist only for the rows in its viewport's view plus a small margin, and they are reused
// while scrolling and by setPresets. Additions to the shown list are laid out once per message-loop turn.

#include "foundation/ColorShiftingComponent.h"
#include "foundation/globals.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

namespace vexley
{
/** How a row shows its item: which file stands for it and what the row draws. Any thread that may read the
    item and the disk. */
struct ItemLook
{
    enum class Icon
    {
        none,
        online,
        owned,
        unlock
    };

    explicit ItemLook (juce::URL address) : url (std::move (address)) {}

    juce::URL url;
    juce::File file;
    bool onDisk = false;
    bool isClip = false;
    bool hasAudio = false;
    juce::String label;
    Icon icon = Icon::none;

    static ItemLook of (const juce::ValueTree& item, int userId);
};

/** One row. Message thread only. */
class PresetItem : public ColorShiftingComponent,
                   public juce::Timer,
                   public juce::DragAndDropContainer
{
public:
    explicit PresetItem (juce::ValueTree item);
    ~PresetItem() override;

    void paint (juce::Graphics& g) override;
    void timerCallback() override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent&) override {}
    void resized() override {}

    /** The drag's text: "path", else "download_link", else "preview_link" of the item itself. */
    static juce::String dragDescription (const juce::ValueTree& item);

    juce::ValueTree itemNode;
    int fadeCount = 100;
    juce::SharedResourcePointer<MySharedData> sharedData;
    bool selected = false;
    int index = -1; // the item's position in the shown list

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetItem)
};

/** A viewport that tells its item column when the view moves. Message thread only. */
class ItemViewport : public juce::Viewport
{
public:
    void visibleAreaChanged (const juce::Rectangle<int>& area) override;
};

/** The item column. Message thread only. */
class PresetColumn : public ColorShiftingComponent,
                     private juce::AsyncUpdater
{
public:
    PresetColumn();
    ~PresetColumn() override;

    /** Shows a list node (rows retargeted, not recreated); an invalid or empty one removes every row and the
        button. The flag is not read. */
    void setPresets (juce::ValueTree list, bool = false);

    /** Removes every child (rows and button) and forgets the selection; shownItems stays. */
    void clear();

    /** Rows at (0, 24 i, w, 20) for the visible range, the button at (0, 24 n + 8, w, 20); height 24 n + 44. */
    void resized() override;
    void paint (juce::Graphics&) override {}

    /** The viewport whose view decides which rows exist (none: all of them). */
    void setViewport (juce::Viewport* view) { viewport = view; }

    /** The view moved: make the rows of the new range. */
    void visibleAreaChanged();

    /** An item was added to the shown list: one layout on the next message-loop turn. */
    void itemsAdded();

    /** The row component showing item i, or nullptr when it is outside the built range. */
    PresetItem* getRowFor (int itemIndex) const;

    /** The row under a component (itself or a child of it), or nullptr. */
    PresetItem* findRow (const juce::Component* component) const;

    /** Sets each row's flag from selectedItem and repaints. */
    void refreshSelection();

    int getNumItems() const { return shownItems.isValid() ? shownItems.getNumChildren() : 0; }

    juce::ValueTree shownItems;
    juce::ValueTree selectedItem;
    /** Called with the new list whenever setPresets shows another list (the panel's table follows it). */
    std::function<void (const juce::ValueTree&)> onListShown;
    juce::TextButton moreButton { "more" };
    std::vector<std::unique_ptr<PresetItem>> rows; // the built range, in display order

    static constexpr int rowPitch = 24;
    static constexpr int rowHeight = 20;
    static constexpr int marginRows = 4;

private:
    void handleAsyncUpdate() override;
    void layoutRows();

    juce::Component::SafePointer<juce::Viewport> viewport;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetColumn)
};
} // namespace vexley
