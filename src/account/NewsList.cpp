/*
 * Turns the service's news reply into a stack of child components and keeps them laid out. The
 * constructor registers as a listener before it sends the request, and the answer comes back
 * through changeListenerCallback, which rebuilds the items and then calls resized itself, since
 * adding children does not trigger a layout. An item keeps its entry of the reply tree and reads
 * texts and link from it when it paints or is clicked.
 */
#include "account/NewsList.h"

#include "foundation/Style.h"
#include "foundation/UrlLauncher.h"
#include "library/libraryManager.h"
#include "service/DownloadNaming.h"
#include "service/Endpoints.h"
#include "service/ServiceAddress.h"

namespace vexley
{
NewsList::NewsList()
{
    api.addChangeListener (this);
    api.send (endpoints::news());
}

NewsList::~NewsList()
{
    api.removeChangeListener (this);
    removeAllChildren();
    // Counting down keeps the remaining indexes valid while the array shrinks and deletes its
    // items.
    for (int i = items.size(); --i >= 0;)
        items.remove (i);
}

void NewsList::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source != &api)
        return;

    for (const auto& reply : api.getRecentResponses())
    {
        if (! isServiceAddress (reply.url, endpoints::newsPath))
            continue;

        // Detach first, then delete: removeAllChildren frees nothing, as items owns the objects. A
        // reply without entries leaves the list empty.
        removeAllChildren();
        items.clear();

        const int count = juce::jmin (reply.tree.getNumChildren(), maxEntries);
        for (int i = 0; i < count; ++i)
        {
            auto* item = items.add (new NewsItem (reply.tree.getChild (i)));
            addAndMakeVisible (item);
        }

        resized();
        break;
    }
}

void NewsList::paint (juce::Graphics& g)
{
    g.fillAll (findColour (StyleSheet::backgroundColourId));
}

void NewsList::resized()
{
    if (items.isEmpty())
        return;

    const int w = getWidth();
    // A row is the width divided by 2.5. At a width of 500 it is 200, so item 0 lies at y 2 and
    // item 1 at y 202, both 486 wide and 198 high.
    const double row = w / 2.5;
    for (int i = 0; i < items.size(); ++i)
        items[i]->setBounds (2, (int) (i * row + 2), w - 14, (int) (row - 2));

    const int bottom = items.getLast()->getBottom() + 4;
    // The list only grows here. Two items at width 500 end at 400, so bottom is 404. setBounds
    // calls resized again, and that second pass finds the height equal to bottom and stops.
    if (bottom > getHeight())
        setBounds (getX(), getY(), w, bottom);
}

//==============================================================================
NewsList::NewsItem::NewsItem (juce::ValueTree entryTree) : entry (entryTree)
{
    addAndMakeVisible (imageBox);
    if (entry.hasProperty ("news_image"))
        imageBox.setImageURL (entry["news_image"].toString());

    actionButton.addListener (this);
    // Added hidden: paint shows the button when the entry has an action text.
    addChildComponent (actionButton);
}

NewsList::NewsItem::~NewsItem()
{
    actionButton.removeListener (this);
}

void NewsList::NewsItem::resized()
{
    const int w = getWidth(), h = getHeight();
    imageBox.setBounds (8, 8, h - 16, h - 16);
    actionButton.setBounds (w - 110, h - 30, 100, 25);
}

void NewsList::NewsItem::paint (juce::Graphics& g)
{
    refreshColors();

    const int w = getWidth(), h = getHeight();
    const float fw = (float) w, fh = (float) h;
    const auto fill = findColour (StyleSheet::panelColourId);

    g.setColour (fill);
    // The insets could turn a tiny item's size negative, so jmax holds it at zero.
    g.fillRoundedRectangle (1.0f, 1.0f, juce::jmax (0.0f, fw - 2.0f), juce::jmax (0.0f, fh - 2.0f), 4.0f);

    juce::ColourGradient frame (fill.withMultipliedBrightness (1.35f), 0.2f * fw, 0.2f * fh,
                                fill.withMultipliedBrightness (0.75f).withRotatedHue (fw / 15000.0f), 0.9f * fw, 0.9f * fh,
                                true);
    g.setGradientFill (frame);
    g.drawRoundedRectangle (1.5f, 1.5f, juce::jmax (0.0f, fw - 3.0f), juce::jmax (0.0f, fh - 3.0f), 4.0f, 1.5f);
    g.drawRoundedRectangle (0.75f, 0.75f, juce::jmax (0.0f, fw - 1.5f), juce::jmax (0.0f, fh - 1.5f), 4.0f, 1.5f);

    g.setColour (findColour (StyleSheet::textColourId));
    g.setFont (15.0f);
    g.drawText (entry["headline"].toString(), h + 8, 4, w - h - 24, h / 3 - 4, juce::Justification::centredLeft, true);

    g.setFont (12.5f);
    g.drawFittedText (entry["body"].toString(), h + 8, h / 3 + 4, w - h - 24, 2 * h / 3 - 8,
                      juce::Justification::topLeft, 5);

    const auto action = entry["action"].toString();
    if (action.isNotEmpty() && actionButton.getButtonText() != action)
        actionButton.setButtonText (action);
    actionButton.setVisible (action.isNotEmpty());
}

void NewsList::NewsItem::buttonClicked (juce::Button* button)
{
    if (button != &actionButton)
        return;

    const auto link = entry["action_url"].toString();

    // A link ending in ".zip" goes to the library's client or nowhere: the return keeps it from
    // reaching launchUrl even when it does not look like a web address.
    if (link.endsWith (".zip"))
    {
        if (juce::URL::isProbablyAWebsiteURL (link))
            sharedData->getLibrary()->api.download (urlOfServiceLink (link));
        return;
    }

    // A link holding a control or direction character, or an escape of one, is no link.
    if (const auto url = urlOfServiceLink (link); ! url.isEmpty())
        platform::launchUrl (url);
}
} // namespace vexley
