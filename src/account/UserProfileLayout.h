#pragma once

// The "MY ACCOUNT" section of the account window: the signed-in user's picture, the caption "Username" with
// an editable name and the log-out button. Built, it asks for the user's info and keeps the reply as the service's
// part of the shared user tree (never a "password": the filter of MySharedData::update_OV_UserData). Log-out
// forgets what the service said (the program's own keys stay) and tells the account window.

#include "account/UserImageBox.h"
#include "foundation/ColorShiftingComponent.h"

namespace vexley
{
/** Message thread only. Owned by the account window's sections and a DeletedAtShutdown: whichever goes first
    deletes it, the other finds it gone (the owner holds it through a safe pointer). */
class UserProfileLayout : public ColorShiftingComponent,
                          public juce::TextEditor::Listener,
                          public juce::Button::Listener,
                          public juce::ChangeListener,
                          public juce::ValueTree::Listener,
                          public juce::ChangeBroadcaster,
                          public juce::DeletedAtShutdown
{
public:
    UserProfileLayout();
    ~UserProfileLayout() override;

    /** Signed in: name editor enabled with the user's name, picture of the user, "Logout"; else "Login". */
    void refreshUI();

    /** The user's name for the field: the user tree's name, or the one typed to sign in when that is empty. */
    juce::String shownUserName() const;

    void resized() override;
    void paint (juce::Graphics& g) override;
    void buttonClicked (juce::Button* button) override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override;
    /** A sign-out (here or elsewhere) takes away what the service said, a node of the tree. */
    void valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree& child, int index) override;
    void textEditorFocusLost (juce::TextEditor& editor) override;

    API_Adaptor api;
    juce::SharedResourcePointer<MySharedData> sharedData;
    UserImageBox imageBox;
    juce::TextButton logoutButton { "Login" };
    juce::ValueTree userTree;
    int minimumHeight = 200;
    juce::TextEditor nameEditor { "userName" }, headlineEditor { "userHeadline" }, urlEditor { "userURL" };

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UserProfileLayout)
};
} // namespace vexley
