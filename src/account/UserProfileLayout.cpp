/*
 * Ties the account section to the shared user tree, which is where its parts meet. A user-info
 * reply is put into that tree, edits are written to it, and signing out removes a node from it;
 * the tree's listener callbacks then lead to refreshUI, which sets the controls by the current
 * user id. refreshUI only reads the tree, so these callbacks do not set each other off.
 */
#include "account/UserProfileLayout.h"

#include "foundation/Style.h"
#include "service/Endpoints.h"
#include "service/ServiceAddress.h"
#include "widgets/PictureLoader.h"

namespace vexley
{
UserProfileLayout::UserProfileLayout()
{
    // userTree is a second handle on the shared data, not a copy. JUCE ties listeners to the
    // handle they were added to, so it has to stay a member for as long as changes are to be
    // heard.
    userTree = sharedData->userData;
    userTree.addListener (this);

    const auto name = servicepart::get (userTree, "name").toString();
    const auto headline = servicepart::get (userTree, "headline").toString();
    const auto url = servicepart::get (userTree, "url").toString();
    const auto email = sharedData->getEmail();

    addAndMakeVisible (logoutButton);
    logoutButton.addListener (this);
    logoutButton.setConnectedEdges (juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight);
    if (email.isNotEmpty() && email != signedOutEmail)
        logoutButton.setButtonText ("Logout");

    addAndMakeVisible (imageBox);
    // Shows the stored picture without waiting for the service. imageBox took the signed-in id in
    // its own constructor, so the setUserId call below finds the same id, returns early and does
    // not clear what was loaded here.
    if (imageBox.pictureFile.existsAsFile())
        if (const auto stored = pictures::loadPicture (imageBox.pictureFile); stored.isValid())
            imageBox.picture = stored;
    imageBox.setUserId (sharedData->getUserId());

    const auto placeholder = findColour (StyleSheet::textColourId).withAlpha ((juce::uint8) 0x80);
    const std::tuple<juce::TextEditor*, const char*, juce::String> editors[] = {
        { &nameEditor, "Your Name", name }, { &headlineEditor, "Your headline!", headline }, { &urlEditor, "Your Website!", url }
    };
    for (const auto& [editor, hint, text] : editors)
    {
        addAndMakeVisible (*editor);
        editor->setTextToShowWhenEmpty (hint, placeholder);
        editor->setText (text, true);
        editor->addListener (this);
    }

    setRepaintsOnMouseActivity (true);
    setBroughtToFrontOnMouseClick (true);

    api.addChangeListener (this);
    api.getUserInfo (sharedData->getUserId());

    refreshUI();
}

UserProfileLayout::~UserProfileLayout()
{
    // The shared tree can outlive this component, so it must not keep a listener that is gone.
    userTree.removeListener (this);
    api.removeChangeListener (this);
    logoutButton.removeListener (this);
    for (auto* editor : { &nameEditor, &headlineEditor, &urlEditor })
        editor->removeListener (this);
}

// A reply that leaves the name out (or empty) does not empty the field while the user has one.
juce::String UserProfileLayout::shownUserName() const
{
    const auto name = sharedData->getUserName();
    return name.isNotEmpty() ? name : userTree["user_name"].toString();
}

void UserProfileLayout::refreshUI()
{
    const int id = sharedData->getUserId();

    // Signed out, the three fields are emptied on screen only: setText does not write to the tree.
    if (id == -1)
    {
        for (auto* editor : { &nameEditor, &headlineEditor, &urlEditor })
            editor->setText ({}, true);
        nameEditor.setEnabled (false);
        logoutButton.setButtonText ("Login");
        imageBox.setUserId (-1);
    }
    else
    {
        nameEditor.setEnabled (true);
        nameEditor.setText (shownUserName(), true);
        // Cheap to repeat on each tree change, since imageBox ignores an id it already shows.
        imageBox.setUserId (id);
        logoutButton.setButtonText ("Logout");
    }

    resized();
    repaint();
}

void UserProfileLayout::resized()
{
    const int w = getWidth();

    if (getHeight() < minimumHeight)
    {
        // setBounds calls resized again with the minimum height, and that inner call does the
        // layout; hence the return.
        setBounds (getX(), getY(), w, minimumHeight);
        return;
    }

    // Signed out, the controls keep the bounds they had.
    if (sharedData->getUserId() == -1)
        return;

    imageBox.setVisible (true);
    nameEditor.setVisible (true);

    // At a width of 400 the picture is 100 a side at (10, 20). The button goes to x 266, y 100, so
    // its bottom edge lines up with the picture's at 120.
    const int s = (int) (w * 0.25);
    imageBox.setBounds (10, 20, s, s);
    nameEditor.setBounds (2 * w / 3, imageBox.getY(), w / 3 - 10, 20);
    logoutButton.setBounds (2 * w / 3, imageBox.getY() + s - 20, w / 3 - 10, 20);
}

void UserProfileLayout::paint (juce::Graphics& g)
{
    const float w = (float) getWidth();
    const float r = (float) imageBox.getRight();
    const float y = (float) imageBox.getY();

    g.setColour (findColour (StyleSheet::panelLightColourId).withRotatedHue (0.1f).withMultipliedBrightness (0.8f));
    // With width 400 and the picture ending at r = 110, this strip runs from 120 to 390. The
    // second starts at 200 and ends at the same edge.
    g.fillRect (juce::Rectangle<float> (r + 10.0f, y, w - r - 20.0f, 20.0f));
    g.fillRect (juce::Rectangle<float> (w / 2.0f, y, w / 2.0f - 10.0f, 20.0f));

    g.setColour (findColour (StyleSheet::textColourId));
    g.drawText ("Username", juce::Rectangle<float> (r + 10.0f, y, 100.0f, 20.0f), juce::Justification::centredLeft, true);

    // These bounds replace the ones resized gave the editor: with the same numbers it starts at x
    // 220, right after the caption, and is 160 wide. Setting equal bounds again changes nothing,
    // so painting does not keep causing new paints.
    nameEditor.setBounds ((int) (r + 110.0f), (int) y + 2, (int) (w - r - 130.0f), 16);
}

void UserProfileLayout::buttonClicked (juce::Button* button)
{
    // The button acts only while somebody is signed in.
    if (button != &logoutButton || sharedData->getUserId() == -1)
        return;

    // Sign-out comes first, so listeners find the user gone. sendChangeMessage delivers later from
    // the message loop, not inside this click.
    sharedData->signOut();
    sendChangeMessage();
}

void UserProfileLayout::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source != &api)
        return;

    // A copy, because updating the tree below can run refreshUI in the middle of the loop. There
    // is no early exit: each user-info reply is applied, the one at index 0 last.
    const auto replies = api.getRecentResponses();
    for (int i = replies.size(); --i >= 0;)
    {
        const auto& reply = replies.getReference (i);
        if (! isServiceAddress (reply.url, endpoints::userInfoPath))
            continue;

        // The reply's properties only, through the user tree's one filter (never a "password").
        juce::ValueTree properties (reply.tree.getType());
        properties.copyPropertiesFrom (reply.tree, nullptr);
        sharedData->update_OV_UserData (properties);

        nameEditor.setText (shownUserName(), true);
        // The service's word on the headline where it said one, else what was typed here.
        const juce::Identifier headline { "userHeadline" };
        // The test is whether the service sent a headline, not whether it holds text, so an empty
        // one from the service does clear the field. The name differs: there an empty value falls
        // back.
        headlineEditor.setText ((servicepart::has (userTree, headline) ? servicepart::get (userTree, headline) : userTree[headline]).toString(), true);
    }

    resized();
    repaint();
}

void UserProfileLayout::valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&)
{
    // Runs for a change to any property, in the tree itself or in a node below it.
    refreshUI();
}

void UserProfileLayout::valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree&, int)
{
    refreshUI();
}

void UserProfileLayout::textEditorFocusLost (juce::TextEditor& editor)
{
    juce::ValueTree info ("userInfo");
    // After a sign-out the fields are emptied; without this check a later focus loss would save
    // that empty text as the user's.
    if (sharedData->getUserId() == -1)
        return;

    // Taken before the tree is touched: setProperty calls refreshUI at once, which may rewrite
    // nameEditor, and the service must still get what was typed.
    const auto text = editor.getText();
    const std::tuple<juce::TextEditor*, const char*, const char*> fields[] = {
        { &nameEditor, "user_name", "name" }, { &headlineEditor, "userHeadline", "headline" }, { &urlEditor, "userURL", "url" }
    };

    for (const auto& [candidate, userKey, infoKey] : fields)
    {
        if (candidate != &editor)
            continue;

        // The local key and the service's key differ, as "userURL" and "url" do. The edit is saved
        // to the user data before it is sent.
        userTree.setProperty (userKey, text, nullptr);
        sharedData->saveUserData();
        info.setProperty (infoKey, text, nullptr);
        API_Adaptor::setUserInfo (info);
        return;
    }
}
} // namespace vexley
