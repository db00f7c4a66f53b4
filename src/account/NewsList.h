#pragma once

// The "NEWS" section of the account window: asks the service for the news when it is built and shows one
// item per entry of the reply (at most maxEntries), one under the other: picture, headline, body and an
// optional action button. The button opens the entry's link through platform::launchUrl, or queues a ".zip"
// link on the content library's client, which installs the pack.

#include "foundation/ColorShiftingComponent.h"
#include "foundation/globals.h"
#include "service/API_Adaptor.h"
#include "widgets/ImageBox.h"

namespace vexley
{
/** Message thread only. */
class NewsList : public ColorShiftingComponent,
                 public juce::ChangeListener
{
public:
    /** One news entry. Message thread only. */
    class NewsItem : public ColorShiftingComponent,
                     public juce::Button::Listener
    {
    public:
        explicit NewsItem (juce::ValueTree entry);
        ~NewsItem() override;

        void paint (juce::Graphics& g) override;
        void resized() override;
        void buttonClicked (juce::Button* button) override;

        juce::ValueTree entry;
        ImageBox imageBox;
        juce::TextButton actionButton;
        juce::SharedResourcePointer<MySharedData> sharedData;

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NewsItem)
    };

    /** Queues the news request. */
    NewsList();
    ~NewsList() override;

    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    void paint (juce::Graphics& g) override;
    void resized() override;

    /** Each item has its own picture client and thread: a longer reply is cut here. */
    static constexpr int maxEntries = 50;

    API_Adaptor api;
    juce::OwnedArray<NewsItem> items;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NewsList)
};
} // namespace vexley
