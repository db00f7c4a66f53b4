/*
 * Shows packs as a column of tiles and turns clicks and drops on a tile into calls on the service
 * adaptor. A tile reads its pack node afresh when it paints or acts, and the presence of a
 * "producer" property decides whether the pack is treated as clips or as presets. Artwork is
 * loaded lazily: paint() calls lookForArtwork() as long as loadedImagePath is empty, and refresh()
 * empties it to start over. The column derives each tile's selected flag from selectedPack, so a
 * change to selectedPack shows only after refreshSelection().
 */
#include "browser/PackTile.h"

#include "foundation/MessageSink.h"
#include "foundation/OutsideNumbers.h"
#include "foundation/Shared.h"
#include "foundation/Style.h"
#include "foundation/TextForms.h"
#include "service/DownloadNaming.h"
#include "service/Endpoints.h"
#include "service/ServiceAddress.h"
#include "widgets/OV_Combobox.h"
#include "widgets/PictureLoader.h"

namespace vexley
{
namespace
{
std::unique_ptr<juce::Drawable> copyOf (const juce::DrawablePath& icon)
{
    return icon.createCopy();
}
} // namespace

PackItem::PackItem (juce::ValueTree pack, API_Adaptor* adaptor) : packNode (std::move (pack)), api (adaptor)
{
    // The tile has no parent yet, so this is the default look-and-feel. If it is no IconSet, the
    // buttons work but carry no pictures.
    if (auto* icons = dynamic_cast<IconSet*> (&getLookAndFeel()))
    {
        // The arguments are the normal, hover, pressed and disabled pictures. The button keeps
        // copies of its own, so these temporaries may end with the statement.
        viewButton.setImages (copyOf (icons->listIcon).get(), nullptr, nullptr, copyOf (icons->listGoldIcon).get());
        buyButton.setImages (copyOf (icons->lockIcon).get(), copyOf (icons->dollarIcon).get(), nullptr,
                             copyOf (icons->lockIcon).get());
        downloadButton.setImages (copyOf (icons->downloadIcon).get());
    }
    viewButton.setTooltip ("Explore");
    buyButton.setTooltip ("Unlock");
    downloadButton.setTooltip ("Download");
    for (auto* b : { &viewButton, &buyButton })
    {
        b->setConnectedEdges (juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight);
        const auto colour = b == &viewButton ? juce::Colours::gold : juce::Colours::green;
        b->setColour (juce::TextButton::buttonColourId, colour);
        b->setColour (StyleSheet::panelLightColourId, colour);
    }
    viewButton.onClick = [this] { viewPackItems(); };
    buyButton.onClick = [this] { buy(); };
    downloadButton.onClick = [this] { downloadInstaller(); };
    for (auto* b : { &viewButton, &downloadButton, &buyButton })
        addAndMakeVisible (b);
}

PackItem::~PackItem() = default;

juce::String PackItem::getLabel() const
{
    const auto name = packNode["name"].toString();
    return name.isNotEmpty() ? name : packNode["pack_name"].toString();
}

juce::String PackItem::countText (const juce::ValueTree& pack)
{
    // A missing, unreadable or zero count falls through to counting the children of "presets";
    // without such a child that gives 0 too.
    int count = toIntChecked (pack["preset_count"]).value_or (0);
    if (count == 0)
        count = pack.getChildWithName ("presets").getNumChildren();
    return countedText (count, "preset");
}

juce::String PackItem::priceText (const juce::ValueTree& pack)
{
    // A pack that is not for sale shows no price.
    const auto price = storePriceOf (pack.getProperty ("price"));
    return price.isFree() ? juce::String ("FREE") : price.text();
}

bool PackItem::isSynthetic() const
{
    const auto name = packNode["name"].toString();
    return name == "All" || name == "User";
}

void PackItem::refresh()
{
    // The empty path makes the next paint() look for the artwork again; until a new file loads,
    // the old picture stays in packImage and is still drawn.
    loadedImagePath = {};
    const auto link = packNode["image_link"].toString();
    if (link.isNotEmpty() && api != nullptr && ! getLocalFileForDownload (urlOfServiceLink (link)).existsAsFile())
        api->download (urlOfServiceLink (link));
}

void PackItem::viewPackItems()
{
    if (api == nullptr)
        return;
    const int id = toIntChecked (packNode["id"]).value_or (0);
    // A clip pack leaves here, so the search record below is changed only for preset packs.
    if (packNode.hasProperty ("producer"))
    {
        api->viewPack (id, 1);
        return;
    }
    if (! packNode.hasProperty ("id"))
        return;

    // The worker's request in flight is cancelled, never killed, before the record changes under it.
    api->stopWorker (endpoints::searchStopWaitMs);
    // This is a reference into the adaptor, so the writes take effect there. They come before
    // addRequest() so that the record already describes this pack when the request is queued. Kind
    // 2 is the value for which PresetBrowserLayout::buttonClicked() loads the focused item as a
    // preset.
    auto& record = api->searchParameters;
    record.packId = id;
    record.page = 0;
    record.pageCount = 1;
    record.kind = 2;
    record.search = {};

    if (const auto request = endpoints::packTilePresets (id); ! request.isEmpty())
        api->addRequest (request.url);
}

void PackItem::buy()
{
    // Unlike the other actions, this one puts no 0 in place of an unreadable id: without a number
    // nothing is bought.
    if (const auto id = toIntChecked (packNode["id"]); api != nullptr && id)
        api->purchasePack (*id);
}

void PackItem::downloadInstaller()
{
    if (api == nullptr || ! packNode.hasProperty ("installer_link_mac"))
        return;
    const auto url = urlOfServiceLink (packNode["installer_link_mac"].toString());
    if (juce::URL::isProbablyAWebsiteURL (url.toString (false)))
        api->download (url);
}

bool PackItem::isInterestedInFileDrag (const juce::StringArray&)
{
    // The kind of file is not looked at until the drop, so a tile shows interest in any file an
    // administrator drags.
    return sharedData->isUserAdmin();
}

void PackItem::filesDropped (const juce::StringArray& files, int, int)
{
    if (! sharedData->isUserAdmin() || api == nullptr)
        return;
    // Only the first file of a drop counts. An empty drop gives an empty name, which fails the
    // ending test below.
    const auto first = files.isEmpty() ? juce::String() : files[0];
    if (! (first.endsWith ("png") || first.endsWith ("jpeg")))
        return;

    const auto id = toIntChecked (packNode["id"]).value_or (0);
    const bool clips = packNode.hasProperty ("producer");
    api->send (clips ? endpoints::clipPackImage (id, juce::File (first)) : endpoints::presetPackImage (id, juce::File (first)));
    if (clips)
        api->getPackInfo (id);
    else
        api->getPresetPackInfo (id);
}

void PackItem::resized()
{
    // Places the buttons on a square of side w centred on the tile. With w = 120, b is 20 and gap
    // 15, so they start at x = 15, 50 and 85. On a selected tile (h = 120) y is 96, 4 pixels above
    // the bottom edge; on a half-height one (h = 60) y is 66, below the edge, so the buttons are
    // clipped away.
    const int w = getWidth(), h = getHeight();
    const int b = w / 6;
    const float gap = (float) (w - 3 * b) / 4.0f;
    const int y = w / 2 + h / 2 - b - 4;
    viewButton.setBounds ((int) gap, y, b, b);
    downloadButton.setBounds ((int) (2.0f * gap + (float) b), y, b, b);
    buyButton.setBounds ((int) (2.0f * (float) b + 3.0f * gap), y, b, b);
    const bool synthetic = isSynthetic();
    viewButton.setVisible (! synthetic);
    buyButton.setVisible (! synthetic);
    downloadButton.setVisible (! synthetic && packNode.hasProperty ("installer_link_mac"));
}

void PackItem::lookForArtwork()
{
    auto link = packNode["image_link"].toString();
    if (link.isEmpty())
        link = packNode["artwork_link"].toString();
    if (link.isEmpty())
        return;
    const auto file = getLocalFileForDownload (urlOfServiceLink (link));
    // loadedImagePath stays empty on this way out, so later paints come back here and pick the
    // file up once it has arrived.
    if (! file.existsAsFile())
    {
        if (api != nullptr)
            api->download (urlOfServiceLink (link));
        return;
    }
    const auto extension = file.getFileExtension().toLowerCase();
    if (! (extension == ".png" || extension == ".jpg" || extension == ".jpeg" || extension == ".gif"))
        return;

    // Set before loading, so that a picture that fails to load is not tried again at every paint.
    // The broken file is deleted below, which lets refresh() ask for it anew.
    loadedImagePath = file.getFullPathName();
    // Artwork comes from outside: the picture loader's size limits hold here too.
    packImage = pictures::loadPicture (file);
    if (packImage.isValid())
        packImage.multiplyAllAlphas (0.5f);
    else
        file.deleteFile();
}

void PackItem::paint (juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    auto bg = findColour (StyleSheet::panelColourId);
    // Three levels: selected is lighter, hovered keeps the plain colour, the rest are darker.
    // Passing true counts the buttons as part of the tile, so it stays lit while the mouse is on
    // one.
    if (selected)
        bg = bg.withMultipliedLightness (1.25f);
    else if (! isMouseOverOrDragging (true))
        bg = bg.withMultipliedLightness (0.66f);
    g.fillAll (bg);

    if (loadedImagePath.isEmpty())
        lookForArtwork();

    if (packImage.isValid())
    {
        const int iw = packImage.getWidth(), ih = packImage.getHeight();
        // Fits the picture into the w by w square and never enlarges it. With w = 120, h = 60 and
        // a 240 by 120 picture, s is 0.5, x is 0 and y is 30 - 30 = 0, so it fills the tile
        // exactly.
        const float s = juce::jmin (1.0f, (float) w / (float) iw, (float) w / (float) ih);
        const float x = ((float) w - s * (float) iw) / 2.0f;
        const float y = ((float) w - s * (float) ih) / 2.0f - (float) ((w - h) / 2);
        g.drawImageTransformed (packImage, juce::AffineTransform::scale (s).translated (x, y));
    }

    const auto label = getLabel();
    if (label == "All")
    {
        const auto deep = findColour (StyleSheet::backgroundDeepColourId);
        g.setGradientFill (juce::ColourGradient (deep.withAlpha ((juce::uint8) 0xcc), 0.52f * (float) w, 0.52f * (float) h,
                                                 deep.withAlpha ((juce::uint8) 0x73), 0.85f * (float) w, 0.85f * (float) h,
                                                 true));
        g.fillAll();
    }

    g.setColour (findColour (StyleSheet::textColourId));
    g.setFont (juce::Font (20.0f, juce::Font::bold));
    g.drawFittedText (label, getLocalBounds(), juce::Justification::centred, 1);

    if (label != "All" && label != "User")
    {
        // The top of the same centred square as in resized(): 4 on a selected tile, but -26 for w
        // = 120 and h = 60, so half-height tiles show neither count nor price.
        const int y = h / 2 - w / 2 + 4;
        g.setFont (juce::Font (14.0f));
        g.drawText (countText (packNode), 4, y, w / 2, 10, juce::Justification::left, true);
        g.setColour (readableOn (juce::Colours::green, bg)); // green as far as it reads on the tile
        g.drawText (priceText (packNode), w / 2, y, w / 2 - 8, 10, juce::Justification::right, true);
    }

    // Repeated from resized() because the node may have gained or lost its installer link without
    // a change of size.
    downloadButton.setVisible (! isSynthetic() && packNode.hasProperty ("installer_link_mac"));
    paintBorder (g, this);

    StyleSheet::drawShine (g, *this, (float) w, (float) h);

    if (selected)
    {
        g.setColour (findColour (StyleSheet::textColourId).withAlpha ((juce::uint8) 0x54));
        g.drawRect (juce::Rectangle<float> (1.0f, 1.0f, (float) juce::jmax (w, 2) - 2.0f, (float) juce::jmax (h, 2) - 2.0f),
                    2.0f);
    }
}

//==============================================================================
PackColumn::~PackColumn()
{
    // A tile takes itself off its parent when deleted, so the tiles go while the column is still
    // whole.
    tiles.clear();
}

void PackColumn::clear()
{
    removeAllChildren();
    tiles.clear();
    selectedPack = {};
}

void PackColumn::resized()
{
    const int w = getWidth();
    int y = 0;
    for (auto& tile : tiles)
    {
        const int h = tile->selected ? w : w / 2;
        tile->setBounds (0, y, w, h);
        y += h + 2;
    }
    const int height = tiles.empty() ? 16 : y + 16;
    // setSize() calls resized() again; the second pass computes the same height and stops here.
    // With w = 100 and the middle one of three tiles selected, y ends at 52 + 102 + 52 = 206 and
    // the height is 222.
    if (getHeight() != height)
        setSize (w, height);
}

void PackColumn::refreshSelection()
{
    for (auto& tile : tiles)
    {
        // Two invalid trees compare equal, so without the validity test an empty selection would
        // select a tile that has no node.
        const bool now = selectedPack.isValid() && tile->packNode == selectedPack;
        if (now != tile->selected)
        {
            tile->selected = now;
            tile->repaint();
        }
    }
    // Called directly because the heights depend on the flags just set, while the column's own
    // size has not changed yet.
    resized();
    repaint();
}

PackItem* PackColumn::findTile (const juce::Component* component) const
{
    for (const auto& tile : tiles)
        if (component == tile.get())
            return tile.get();
    return nullptr;
}

PackItem* PackColumn::findTileFor (const juce::ValueTree& pack) const
{
    // Trees compare by node, not by content, so a copy of a pack's tree finds no tile.
    for (const auto& tile : tiles)
        if (tile->packNode == pack)
            return tile.get();
    return nullptr;
}
} // namespace vexley
