// The search field: the clear zone at its right end, the placeholder coming back, and which texts draw the
// magnifier with "Search" rather than the text with its "X".

#include "browser/BrowserTestSupport.h"

using namespace vexley;
using namespace vexley::test;

namespace
{
struct Heard : juce::Label::Listener
{
    void labelTextChanged (juce::Label* l) override { texts.add (l->getText()); }
    juce::StringArray texts;
};
} // namespace

TEST (SearchField, TheClearZoneStartsOnePixelRightOfWidthLessHeight)
{
    ScopedStyle style;
    SearchBox box;
    box.setSize (200, 20);
    struct Case
    {
        const char* before;
        int x;
        const char* after;
    } cases[] = {
        { "pad", 180, "pad" },       // x = w - h: not in the zone
        { "pad", 181, "search" },    // one pixel right: cleared, the placeholder back
        { "search", 190, "search" }, // the placeholder stays
        { "search", 50, " " },       // outside the zone the editor starts from a blank
    };
    for (const auto& c : cases)
    {
        box.setText (c.before, juce::dontSendNotification);
        box.mouseDown (mouseAt (box, (float) c.x, 10.0f));
        EXPECT_EQ (box.getText(), c.after) << c.before << " at " << c.x;
    }

    Heard heard;
    box.addListener (&heard);
    box.setText ("pad", juce::dontSendNotification);
    box.setText ({}, juce::sendNotification); // deleting the whole text
    EXPECT_EQ (box.getText(), "search");
    pumpUntil ([&] { return heard.texts.contains ("search"); });
    EXPECT_TRUE (heard.texts.contains ("search"));
    EXPECT_FALSE (heard.texts.contains ({})) << "the panel never hears an empty text";
    box.removeListener (&heard);
}

TEST (SearchField, SearchLikeAndBlankTextsDrawTheMagnifier)
{
    ScopedStyle style;
    SearchBox box;
    box.setSize (200, 24);
    auto look = [&] (const juce::String& text) {
        box.setText (text, juce::dontSendNotification);
        return render (box);
    };
    const auto reference = look ("search");
    auto same = [&] (const juce::Image& a) {
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                if (a.getPixelAt (x, y) != reference.getPixelAt (x, y))
                    return false;
        return true;
    };
    for (const auto* text : { "research", "RESEARCH", "   ", "" })
        EXPECT_TRUE (same (look (text))) << "\"" << text << "\" draws as the untouched box";
    EXPECT_FALSE (same (look ("pad")));

    // The typed text shows a red X in the clear zone.
    const auto typed = look ("pad");
    int reddish = 0;
    for (int y = 0; y < 24; ++y)
        for (int x = 176; x < 200; ++x)
            if (const auto p = typed.getPixelAt (x, y); p.getRed() > p.getGreen() + 20 && p.getRed() > p.getBlue() + 20)
                ++reddish;
    EXPECT_GT (reddish, 5);
}
