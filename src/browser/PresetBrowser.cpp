/*
 * Shows the details of one item and hosts the search panel in the preset browser's window, where
 * the focused item can be loaded. The layout polls rather than listens: a 100 ms timer compares
 * the table's focused item with current and hands a new one to the details box. Loading goes by
 * the kind in the adaptor's search record, as a preset by name or as an audio file that may have
 * to be downloaded first. The details box fills its children in setItem() and draws title, tags
 * and comments itself in paint().
 */
#include "browser/PresetBrowser.h"

#include "core/InternalPlugin.h"
#include "foundation/OutsideNumbers.h"
#include "foundation/Style.h"
#include "service/DownloadNaming.h"
#include "service/Endpoints.h"
#include "widgets/Tooltips.h"

#include <cmath>

namespace vexley
{
namespace
{
int ceilWidth (const juce::Font& font, const juce::String& text)
{
    // Rounded up, so a chip is never narrower than its text.
    return (int) std::ceil (font.getStringWidthFloat (text));
}
} // namespace

//==============================================================================
PropertiesBox::PropertiesBox()
{
    userBox = std::make_unique<UserInfoBox>();
    addAndMakeVisible (*userBox);

    thumbnail.drawFrame = true;
    packPicture.placement = 0;
    // Both pictures are added hidden; setItem() shows each one only when it has an address.
    addChildComponent (packPicture);
    addChildComponent (thumbnail);
}

juce::String PropertiesBox::packImageAddress (const juce::ValueTree& tree)
{
    // A missing, unreadable or negative id gives an empty address, which makes setItem() hide the
    // picture; 0 is let through.
    const auto packId = toIntChecked (tree["pack_id"]);
    if (! packId || *packId < 0)
        return {};
    return endpoints::packImageDownload (*packId).url.toString (true);
}

PropertiesBox::~PropertiesBox()
{
    userBox.reset();
}

void PropertiesBox::setItem (juce::ValueTree newItem)
{
    // This is a handle to the same node, not a copy, so later changes to the item show at the next
    // paint. An invalid item leaves the children as they are, and paint() hides them.
    item = newItem;
    if (! item.isValid())
        return;

    if (const int id = toIntChecked (item.getProperty ("id", 0)).value_or (0); id >= 0)
        userBox->api.getUserInfo (id); // sends nothing for 0

    // Only web addresses: a "thumb_link" from the service must not name a local file.
    const auto thumb = item.getProperty ("thumb_link").toString();
    thumbnail.setImageURL (juce::URL::isProbablyAWebsiteURL (thumb) ? thumb : juce::String());
    thumbnail.setVisible (thumbnail.imageURL.isNotEmpty());

    packPicture.setImageURL (packImageAddress (item));
    packPicture.setVisible (packPicture.imageURL.isNotEmpty());

    // Needed because paint() hides the box while there is no item.
    userBox->setVisible (true);
    repaint();
}

void PropertiesBox::resized()
{
    const auto w = getWidth(), h = getHeight();
    // With h = 300, y is 220 and the user box is 72 high; side is 60, so the pictures span 156 to
    // 216, 4 pixels above the box. The clamp keeps side from going negative in a very low panel.
    const auto y = 2 * h / 3 + 20;
    userBox->setBounds (4, y, w - 8, h - y - 8);

    // The pictures' strip sits on the user box: the thumbnail square on its left, the pack picture beside it.
    const auto side = juce::jmax (0, juce::jmin (96, h / 5));
    const auto top = y - 4 - side;
    thumbnail.setBounds (4, top, side, side);
    packPicture.setBounds (side + 8, top, w - side - 12, side);
}

juce::StringArray PropertiesBox::tagTokens (const juce::ValueTree& tree)
{
    juce::StringArray tokens;
    // Blanks split the text except inside double quotes, and the quotes stay in the token: bass
    // "deep house" gives two tags. Runs of blanks leave empty tokens, which the next line removes.
    tokens.addTokens (tree.getProperty ("tags").toString(), " \n\r\t", "\"");
    tokens.removeEmptyStrings (false);
    return tokens;
}

juce::Array<juce::Rectangle<int>> PropertiesBox::layoutChips (const juce::StringArray& tokens, const juce::Font& font, int w)
{
    int sum = 0;
    for (const auto& token : tokens)
        sum += ceilWidth (font, token) + 10;

    // Centres the tags when they fit on one row, else starts at the left margin. With w = 200 and
    // widths 40 and 30, sum is 90 and the chips start at 55 and 100. With widths 100 and 90, sum
    // is 210, so the first starts at 10; the second would end at 205, past 190, and wraps to x =
    // 10, y = 50.
    int x = sum > w - 20 ? 10 : w / 2 - sum / 2;
    int y = 38;

    juce::Array<juce::Rectangle<int>> chips;
    for (const auto& token : tokens)
    {
        const auto t = ceilWidth (font, token);
        if (x + t >= w - 10)
        {
            x = 10;
            y += 12;
        }
        // Exactly one rectangle per token, in order: paint() uses one index for both lists.
        chips.add ({ x, y, t, 12 });
        x += t + 5;
    }
    return chips;
}

void PropertiesBox::paint (juce::Graphics& g)
{
    refreshColors();

    const auto w = getWidth(), h = getHeight();
    // The hue shift of the gradients grows with the size: 450 by 700 gives 1150 / 15000, about
    // 0.08 of the colour circle.
    const auto s = (float) (w + h) / 15000.0f;
    auto a = findColour (StyleSheet::panelColourId);
    const auto a2 = a.withRotatedHue (s);
    auto b = findColour (StyleSheet::contrastTintColourId);
    const auto b2 = b.withRotatedHue (s);
    if (isMouseOverOrDragging (true))
    {
        a = a.withMultipliedBrightness (1.3f);
        b = b.withMultipliedBrightness (1.3f);
    }

    g.setGradientFill (juce::ColourGradient (a, 0.0f, 0.0f, a2, (float) w, (float) h, false));
    g.fillRoundedRectangle (0.0f, 0.0f, (float) w, (float) h, 4.0f);
    g.setGradientFill (juce::ColourGradient (b, 0.0f, 0.0f, b2, (float) w, (float) h, false));
    g.drawRoundedRectangle (1.0f, 1.0f, (float) w - 2.0f, (float) h - 2.0f, 4.0f, 1.0f);

    const auto text = findColour (StyleSheet::textColourId);

    // An item without properties counts as none. The children are hidden here because setItem()
    // returns early for an invalid item.
    if (! item.isValid() || item.getNumProperties() == 0)
    {
        userBox->setVisible (false);
        thumbnail.setVisible (false);
        packPicture.setVisible (false);
        g.setColour (text);
        g.setFont (juce::Font (16.0f));
        g.drawFittedText ("Welcome to the Preset Browser! \n\n Search for the latest presets from Orvane users worldwide!\n\n",
                          10, 45, w - 20, h, juce::Justification::centredTop, 10);
        return;
    }

    g.setColour (text);
    const juce::Font titleFont (22.0f);
    g.setFont (titleFont);
    auto title = item.getProperty ("preset_name").toString();
    if (title.isEmpty())
        title = item.getProperty ("name").toString();
    g.drawText (title, 10, 8, w - 20, 20, juce::Justification::centred, true);

    const auto tokens = tagTokens (item);
    // The chips are measured with the font that is still set when their text is drawn; a different
    // one would make the widths wrong.
    const auto chips = layoutChips (tokens, titleFont, w);
    for (int i = 0; i < tokens.size(); ++i)
    {
        const auto& chip = chips.getReference (i);
        g.setColour (text.withAlpha ((juce::uint8) 0x80));
        g.fillRoundedRectangle ((float) chip.getX() - 1.0f, (float) chip.getY() - 1.0f, (float) chip.getWidth() + 2.0f, 15.0f, 2.0f);
        g.setColour (text);
        g.drawText (tokens[i], chip, juce::Justification::centred, true);
    }

    // The save panel's untouched placeholder is no comment.
    const auto comments = item.getProperty ("comments").toString();
    g.setFont (juce::Font (14.0f));
    if (comments != "comments")
        g.drawFittedText (comments, 10, 100, w - 20, h, juce::Justification::centredTop, 10);
}

//==============================================================================
PresetBrowserLayout::PresetBrowserLayout (InternalPlugin& p) : plugin (p), searchPanel (&p)
{
    details.item = current;
    details.setItem (current);

    addAndMakeVisible (loadButton);
    loadButton.setButtonText ("Load");
    loadButton.addListener (this);
    loadButton.setConnectedEdges (juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight);
    // Stays disabled until timerCallback() sees the first change of focus.
    loadButton.setEnabled (false);

    addAndMakeVisible (searchPanel);
    searchPanel.showKindButton = plugin.browserFlag;

    addAndMakeVisible (details);

    setVisible (true);
    // Setting the size triggers resized(), so this comes after the children have been added.
    centreWithSize (450, 700);
    startTimer (100);
    setAlwaysOnTop (true);
    setRepaintsOnMouseActivity (true);
    toFront (true);
}

PresetBrowserLayout::~PresetBrowserLayout()
{
    // Stopped first, so that no tick reaches the panel or the details box while they are being
    // taken down.
    stopTimer();
    loadButton.removeListener (this);
}

juce::ValueTree PresetBrowserLayout::getFocusedItem() const
{
    const auto& focused = searchPanel.table.focusedItem;
    // A focused node with children stands for its first child; one without, or an invalid one, is
    // returned as it is.
    return focused.getNumChildren() > 0 ? focused.getChild (0) : focused;
}

void PresetBrowserLayout::resized()
{
    const auto w = getWidth(), h = getHeight();
    searchPanel.setBounds (4, 30, w - 8, h - 34);

    details.setVisible (false);

    loadButton.setBounds (details.getX() + 4, h - 30, details.getWidth() - 8, 26);
    loadButton.toFront (false);
    loadButton.setAlwaysOnTop (true);
    loadButton.setVisible (false);
}

void PresetBrowserLayout::paint (juce::Graphics& g)
{
    g.fillAll (findColour (StyleSheet::backgroundColourId));
}

void PresetBrowserLayout::mouseDown (const juce::MouseEvent&)
{
    setAlwaysOnTop (true);
    toFront (true);
}

void PresetBrowserLayout::timerCallback()
{
    const auto focused = getFocusedItem();
    // The comparison is by node, so a change to the properties of the same item does not call
    // setItem() again.
    if (focused == current)
        return;

    current = focused;
    details.setItem (current);
    loadButton.setEnabled (true);
}

void PresetBrowserLayout::buttonClicked (juce::Button* button)
{
    if (button != &loadButton || searchPanel.api == nullptr)
        return;

    // Read afresh instead of using current, which can lag behind the table by one timer interval.
    const auto item = getFocusedItem();
    const auto kind = searchPanel.api->searchParameters.kind;

    if (kind == 2)
    {
        juce::String name;
        // The first non-empty name in this order wins. Without any, nothing is loaded and the
        // window stays open.
        for (auto* key : { "preset_name", "presetName", "name" })
            if (name = item.getProperty (key).toString(); name.isNotEmpty())
                break;

        if (name.isNotEmpty())
        {
            plugin.loadPresetEntry (item, name);
            setVisible (false);
        }
    }
    else if (kind == 0)
    {
        if (! item.hasProperty ("download_link") && ! item.hasProperty ("preview_link"))
            return;

        // An owned item uses its full download, any other its preview; a missing "owned" reads as
        // false.
        const auto url = urlOfServiceLink (item.getProperty ((bool) item.getProperty ("owned") ? "download_link" : "preview_link").toString());
        const auto file = getLocalFileForDownload (url);
        // A file already on disk is loaded at once. Otherwise this click only starts the download,
        // and a later click finds the file.
        if (file != juce::File() && file.existsAsFile())
            plugin.loadAudio (file);
        else if (! url.isEmpty())
            plugin.api.download (url);
    }
}

SettingsWindow* openPresetBrowser (InternalPlugin& plugin)
{
    return openEditorWindow (plugin.getName() + " Presets", new PresetBrowserLayout (plugin), &plugin);
}
} // namespace vexley
