#pragma once

// The preset browser window's content: the search panel, with a details panel for the focused item and a
// "Load" button that the layout keeps hidden but running. Every 100 ms the layout hands a newly focused item
// (the table's "focusedItem" tree, which the search panel shares) to the details panel, which asks the
// service for the user behind it, and enables Load.

#include "account/UserInfoBox.h"
#include "browser/SearchLayout.h"
#include "foundation/ColorShiftingComponent.h"
#include "widgets/ImageBox.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace vexley
{
class InternalPlugin;
class SettingsWindow;

/** The focused item's details: title, tag chips, comments, the item's framed thumbnail ("thumb_link") and its
    pack's picture (the service's pack image for "pack_id") in a strip above the user box, and the user box.
    Message thread only. */
class PropertiesBox : public ColorShiftingComponent
{
public:
    PropertiesBox();
    ~PropertiesBox() override;

    /** Shows an item; for an "id" above 0 the user box's client asks for that user's record. */
    void setItem (juce::ValueTree newItem);

    void paint (juce::Graphics& g) override;
    void resized() override;

    /** Where the tag chips go for a box w wide, in the font given: one row centred when they fit in w - 20,
        else rows from x = 10 that wrap at w - 10, 12 px apart, from y = 38. */
    static juce::Array<juce::Rectangle<int>> layoutChips (const juce::StringArray& tokens, const juce::Font& font, int w);

    /** The item's tags split at blanks, line feeds, returns and tabs, with '"' quoting; no empty tokens. */
    static juce::StringArray tagTokens (const juce::ValueTree& item);

    /** The pack picture's address for an item: the service's pack image of its "pack_id" (0 or above), else
        empty. */
    static juce::String packImageAddress (const juce::ValueTree& item);

    juce::ValueTree item;
    std::unique_ptr<UserInfoBox> userBox;
    ImageBox thumbnail;   // framed, tiled from its corner
    ImageBox packPicture; // covers its box

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PropertiesBox)
};

/** The browser window's content. Message thread only. */
class PresetBrowserLayout : public ColorShiftingComponent,
                            public juce::Button::Listener,
                            public juce::DeletedAtShutdown,
                            public juce::Timer
{
public:
    /** Builds the search panel for the plug-in, the hidden details and Load, sizes itself 450 x 700 and
        starts following the focused item. */
    explicit PresetBrowserLayout (InternalPlugin& plugin);
    ~PresetBrowserLayout() override;

    /** The focused item: the first child of the table's "focusedItem" tree, or the tree itself. */
    juce::ValueTree getFocusedItem() const;

    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics& g) override;
    void resized() override;
    void timerCallback() override;
    void buttonClicked (juce::Button* button) override;

    InternalPlugin& plugin;
    juce::ValueTree current { "preset" };
    juce::TextButton loadButton { "Load" };
    SearchLayout searchPanel;
    PropertiesBox details;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetBrowserLayout)
};

/** Opens a new browser window for the plug-in ("<name> Presets") on a Screen; returns the window. Message
    thread. */
SettingsWindow* openPresetBrowser (InternalPlugin& plugin);
} // namespace vexley
