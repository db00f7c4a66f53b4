#pragma once

// One user: a picture beside one-line editors for the name, headline and web address. It shows a tree its
// owner hands it (the save panel: the signed-in user) or the user-info reply of its own client (the browser's
// details panel). Only the signed-in user's own tree is editable; an edit goes to the shared user tree, the
// user file and the service.

#include "account/UserImageBox.h"
#include "foundation/ColorShiftingComponent.h"

namespace vexley
{
/** Message thread only. */
class UserInfoBox : public ColorShiftingComponent,
                    public juce::TextEditor::Listener,
                    public juce::ChangeListener
{
public:
    /** The int is not read. */
    explicit UserInfoBox (int unused = 0);
    ~UserInfoBox() override;

    /** Shows that tree ("label_name" or "name", "headline", "url", "id" for the picture, "userId" for
        whether it is the signed-in user's). */
    void setUser (juce::ValueTree tree);

    /** Editors enabled for the signed-in user's own tree; empty headline and address hidden for others. */
    void refreshUI();

    void paint (juce::Graphics& g) override;
    void resized() override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    void textEditorFocusLost (juce::TextEditor& editor) override;

    /** Public: an owner sends its user-info request through it. */
    API_Adaptor api;
    juce::SharedResourcePointer<MySharedData> sharedData;
    juce::ValueTree shownUser;
    UserImageBox imageBox;
    juce::TextEditor nameEditor { "userName" }, headlineEditor { "userHeadline" }, urlEditor { "userURL" };

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UserInfoBox)
};
} // namespace vexley
