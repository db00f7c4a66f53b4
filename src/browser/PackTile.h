#pragma once

// The left column of the result view: one tile per pack of the results. A tile shows the pack's artwork,
// name, count and price and carries three buttons: "view" asks the service for the pack's items, "buy"
// purchases the pack, "download" fetches its installer. The selected tile is square; the others are half
// as high. An administrator may drop a picture onto a tile to upload it as the pack's image.

#include "foundation/ColorShiftingComponent.h"
#include "foundation/globals.h"
#include "service/API_Adaptor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

namespace vexley
{
/** One tile. Message thread only. */
class PackItem : public ColorShiftingComponent,
                 public juce::FileDragAndDropTarget
{
public:
    PackItem (juce::ValueTree pack, API_Adaptor* adaptor);
    ~PackItem() override;

    /** Forgets the loaded artwork and asks for its file when it is not on disk. */
    void refresh();

    /** Asks the service for the pack's clips (a clip pack) or presets (a pack with an id). */
    void viewPackItems();

    /** Buys the pack (blocks the message thread up to the purchase time-out). */
    void buy();

    /** Downloads the pack's installer when its link is a web address. */
    void downloadInstaller();

    void paint (juce::Graphics& g) override;
    void resized() override;
    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void fileDragEnter (const juce::StringArray&, int, int) override {}
    void fileDragExit (const juce::StringArray&) override {}
    void filesDropped (const juce::StringArray& files, int x, int y) override;

    /** The tile's label: "name", else "pack_name". */
    juce::String getLabel() const;

    /** The count line: "preset_count", else the number of items in "presets", as "1 preset" or "N presets". */
    static juce::String countText (const juce::ValueTree& pack);

    /** The price line (storePriceOf): "FREE" when free, "$" and the price when for sale, else nothing. */
    static juce::String priceText (const juce::ValueTree& pack);

    /** Whether the tile is one of the two synthetic packs ("All", "User"). */
    bool isSynthetic() const;

    juce::SharedResourcePointer<MySharedData> sharedData;
    juce::ValueTree packNode;
    juce::String loadedImagePath;
    juce::Image packImage;
    juce::DrawableButton viewButton { "view", juce::DrawableButton::ImageFitted };
    juce::DrawableButton buyButton { "buy", juce::DrawableButton::ImageFitted };
    juce::DrawableButton downloadButton { "download", juce::DrawableButton::ImageFitted };
    API_Adaptor* api = nullptr;
    bool selected = false;

private:
    void lookForArtwork();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PackItem)
};

/** The pack column. Message thread only. */
class PackColumn : public ColorShiftingComponent
{
public:
    PackColumn() = default;
    ~PackColumn() override;

    /** Removes every child, deletes every tile and forgets the selection. */
    void clear();

    /** Tiles stacked from the top, the selected one square, the others half as high, 2 pixels apart; the
        column's height becomes their total + 16. */
    void resized() override;
    void paint (juce::Graphics&) override {}

    /** Sets each tile's flag from selectedPack, lays out and repaints. */
    void refreshSelection();

    /** The tile under a component (itself or a child), or nullptr. */
    PackItem* findTile (const juce::Component* component) const;

    /** The tile showing a pack node, or nullptr. */
    PackItem* findTileFor (const juce::ValueTree& pack) const;

    juce::ValueTree selectedPack;
    std::vector<std::unique_ptr<PackItem>> tiles;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PackColumn)
};
} // namespace vexley
