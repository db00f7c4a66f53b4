/*
 * Shows a user's tree in three editors and a picture, and writes edits back. Data comes in through
 * setUser, called by an owner or by changeListenerCallback with a user-info reply; refreshUI then
 * decides from the ids what can be edited. Data goes out in textEditorFocusLost: into the shared
 * user tree, then the user file, then the service.
 */
#include "account/UserInfoBox.h"

#include "foundation/OutsideNumbers.h"
#include "foundation/Style.h"
#include "service/Endpoints.h"
#include "service/ServiceAddress.h"

namespace vexley
{
UserInfoBox::UserInfoBox (int)
{
    // The picture box starts with the signed-in user; this box starts with none until setUser is
    // called.
    imageBox.setUserId (-1);
    addAndMakeVisible (imageBox);

    const auto placeholder = findColour (StyleSheet::textColourId).withAlpha ((juce::uint8) 0x80);
    for (auto* editor : { &nameEditor, &headlineEditor, &urlEditor })
    {
        addAndMakeVisible (*editor);
        editor->setTextToShowWhenEmpty ({}, placeholder);
        editor->setText ({}, true);
        editor->addListener (this);
        editor->setColour (juce::TextEditor::outlineColourId, juce::Colours::transparentBlack);
        editor->setColour (juce::TextEditor::backgroundColourId, juce::Colours::transparentBlack);
    }

    setAlwaysOnTop (true);
    setRepaintsOnMouseActivity (true);
    setBroughtToFrontOnMouseClick (true);

    api.addChangeListener (this);

    setVisible (true);
    refreshUI();
}

UserInfoBox::~UserInfoBox()
{
    api.removeChangeListener (this);
    for (auto* editor : { &nameEditor, &headlineEditor, &urlEditor })
        editor->removeListener (this);
}

void UserInfoBox::setUser (juce::ValueTree tree)
{
    shownUser = tree;

    // "label_name" wins over "name" when present, even if it is empty. setText causes no focus
    // loss, so filling the editors saves nothing.
    nameEditor.setText ((tree.hasProperty ("label_name") ? tree["label_name"] : tree["name"]).toString(), true);
    headlineEditor.setText (tree["headline"].toString(), true);
    urlEditor.setText (tree["url"].toString(), true);

    // The picture goes by "id", while refreshUI judges editing by "userId". Without a readable
    // "id" the value is -1 and the placeholder icon appears.
    imageBox.setUserId (toIntChecked (tree.getProperty ("id", -1)).value_or (-1));
    refreshUI();
}

void UserInfoBox::refreshUI()
{
    const int signedIn = sharedData->getUserId();
    // A tree without a readable "userId" also yields -1. Without the first test it would count as
    // the user's own while nobody is signed in.
    const bool editable = signedIn != -1 && signedIn == toIntChecked (shownUser.getProperty ("userId", -1)).value_or (-1);

    for (auto* editor : { &nameEditor, &headlineEditor, &urlEditor })
        editor->setEnabled (editable);

    headlineEditor.setVisible (editable || headlineEditor.getText().isNotEmpty());
    urlEditor.setVisible (editable || urlEditor.getText().isNotEmpty());
}

void UserInfoBox::paint (juce::Graphics& g)
{
    g.fillAll (findColour (StyleSheet::panelColourId));
}

void UserInfoBox::resized()
{
    const int w = getWidth(), h = getHeight();

    // Example for 300 by 100: the picture is 92 a side and ends at p = 96, so the editors start at
    // x 100 and are 195 wide, in rows 25 apart.
    if (h >= 90)
    {
        imageBox.setBounds (4, 4, h - 8, h - 8);
        const int p = imageBox.getRight();
        nameEditor.setBounds (p + 4, 4, w - p - 9, 20);
        headlineEditor.setBounds (p + 4, 29, w - p - 9, 20);
        urlEditor.setBounds (p + 4, 54, w - p - 9, 20);
        urlEditor.setVisible (false);
    }
    else
    {
        // The low layout places only the picture and the name: at a height of 28 the name starts
        // at x 32 and is 20 high.
        imageBox.setBounds (0, 0, h, h);
        nameEditor.setBounds (h + 4, 4, w - h - 8, h - 8);
    }
}

void UserInfoBox::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source != &api)
    {
        repaint();
        return;
    }

    const auto replies = api.getRecentResponses();
    // Searched from the end of the list; the first match found fills the box and ends the search.
    for (int i = replies.size(); --i >= 0;)
    {
        if (isServiceAddress (replies.getReference (i).url, endpoints::userInfoPath))
        {
            setUser (replies.getReference (i).tree);
            return;
        }
    }

    repaint();
}

void UserInfoBox::textEditorFocusLost (juce::TextEditor& editor)
{
    juce::ValueTree info ("userInfo");
    const auto text = editor.getText();
    auto& user = sharedData->userData;

    // The same text has two keys: a name is kept as "user_name" in the shared tree but sent as
    // "name". info holds just the edited field.
    if (&editor == &nameEditor)
    {
        user.setProperty ("user_name", text, nullptr);
        sharedData->saveUserData();
        info.setProperty ("name", text, nullptr);
    }
    else if (&editor == &headlineEditor)
    {
        user.setProperty ("userHeadline", text, nullptr);
        sharedData->saveUserData();
        info.setProperty ("headline", text, nullptr);
    }
    else if (&editor == &urlEditor)
    {
        user.setProperty ("userURL", text, nullptr);
        sharedData->saveUserData();
        info.setProperty ("url", text, nullptr);
    }
    else
    {
        return;
    }

    API_Adaptor::setUserInfo (info);
}
} // namespace vexley
