/*
 * Runs the sign-in and sign-up panel as a small state machine on the message thread. The sign-up
 * tab's toggle state selects the mode, and checkLayout and refreshUI derive field visibility,
 * texts and styles from it. A submit passes beginRequest, then one or more calls on the runner,
 * whose returned steps take each reply further. Each path that passed beginRequest has to reach
 * endRequest, or the submit button stays disabled. Account data lands in the shared user tree
 * before endRequest announces it.
 */
#include "account/LoginLayout.h"

#include "foundation/OutsideNumbers.h"
#include "foundation/Style.h"
#include "service/Endpoints.h"
#include "widgets/Tooltips.h"

namespace vexley
{
namespace
{
/** Whether a reply names an account: merged, it leaves a signed-in user ("id" other than -1). A reply that
    only says "ok" signs nobody in. */
bool namesAnAccount (const juce::ValueTree& tree)
{
    return tree.isValid() && toIntChecked (tree["id"]).value_or (-1) != -1;
}

} // namespace

// The tab states have to be settled before checkLayout runs, because it reads the mode from them
// and then overwrites the user field's text to suit. Texts are set without notification, so
// labelTextChanged does not run on a half-built panel.
LoginLayout::LoginLayout()
{
    // 1. The e-mail of a returning user, else the placeholder.
    const auto email = storedEmail();

    // 2. The fields.
    const auto text = findColour (StyleSheet::textColourId);
    for (auto* field : { &emailField, &userField, &passwordField, &confirmField })
    {
        field->setColour (juce::TextEditor::textColourId, text);
        field->setColour (juce::Label::outlineColourId, text);
        // One click starts editing, and losing focus keeps what was typed instead of discarding
        // it.
        field->setEditable (true, false, false);
        addAndMakeVisible (*field);
        field->addListener (this);
    }

    setPlaceholder (emailField, emailPlaceholder);
    setPlaceholder (userField, userPlaceholder);
    setPlaceholder (passwordField, passwordPlaceholder);
    setPlaceholder (confirmField, confirmPlaceholder);
    emailField.setText (email.isEmpty() ? juce::String (emailPlaceholder) : email, juce::dontSendNotification);
    userField.setText (userPlaceholder, juce::dontSendNotification);
    passwordField.setText (passwordPlaceholder, juce::dontSendNotification);
    confirmField.setText (confirmPlaceholder, juce::dontSendNotification);

    // 3. The buttons.
    for (auto* button : { &signUpTab, &loginTab, &submitButton })
    {
        button->setConnectedEdges (juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight);
        button->setColour (juce::TextButton::buttonColourId, juce::Colours::purple);
        button->addListener (this);
        addAndMakeVisible (*button);
    }
    signUpTab.setToggleState (true, juce::dontSendNotification);
    loginTab.setToggleState (false, juce::dontSendNotification);
    submitButton.setToggleState (false, juce::dontSendNotification);

    // 4. A returning user starts in sign-in mode.
    if (email.isNotEmpty())
    {
        loginTab.setToggleState (true, juce::dontSendNotification);
        signUpTab.setToggleState (false, juce::dontSendNotification);
    }

    // 5.
    checkLayout();
    refreshUI();
}

// The body runs while all members are still alive. They are then destroyed in reverse order of
// declaration, so the call runner goes before the fields and buttons that its steps use.
LoginLayout::~LoginLayout()
{
    for (auto* field : { &emailField, &userField, &passwordField, &confirmField })
        field->removeListener (this);
    for (auto* button : { &signUpTab, &loginTab, &submitButton })
        button->removeListener (this);
}

juce::String LoginLayout::storedEmail() const
{
    // signedOutEmail is a marker kept in place of an address. It is turned into an empty string
    // here so that callers need only one test for "no returning user".
    const auto email = sharedData->getEmail();
    return email == signedOutEmail ? juce::String() : email;
}

void LoginLayout::setPlaceholder (juce::Label& field, const juce::String& text)
{
    // Only records the text with the label. What the field shows is set separately with setText.
    field.getProperties().set (placeholderProperty, text);
}

void LoginLayout::visibilityChanged()
{
    checkLayout();
    refreshUI();
    resized();
}

void LoginLayout::resized()
{
    // While an account is signed in the form keeps its bounds, and the submit button is not made
    // visible again from here.
    if (sharedData->getUserId() != -1)
        return;

    const int w = getWidth();
    // Despite its name this is half the width, used as the width of each tab. At w = 300 each tab
    // is 150 wide and the rows end at 150 + 20 = 170; at w = 301 the cast drops the half and one
    // pixel stays free on the right.
    const int h = (int) (0.5 * w);
    signUpTab.setBounds (0, 0, h, 20);
    loginTab.setBounds (h, 0, h, 20);
    emailField.setBounds (0, 30, w, 20);
    userField.setBounds (0, 60, w, 20);
    passwordField.setBounds (0, 90, w, 20);
    confirmField.setBounds (0, 120, w, 20);
    submitButton.setBounds (0, 150, w, 20);
    submitButton.setVisible (true);
}

void LoginLayout::checkLayout()
{
    // The sign-up tab is the one that decides; the login tab is forced to its opposite, so exactly
    // one of them is on.
    loginTab.setToggleState (! signUpTab.getToggleState(), juce::dontSendNotification);

    // Both branches replace the user field's text, so a name typed before a change of mode is
    // lost. The password fields keep theirs.
    if (isSignUpMode())
    {
        confirmField.setVisible (true);
        emailField.setVisible (true);
        setPlaceholder (userField, signUpUserPlaceholder);
        userField.setText (signUpUserPlaceholder, juce::dontSendNotification);
    }
    else
    {
        confirmField.setVisible (false);
        emailField.setVisible (false);
        setPlaceholder (userField, userPlaceholder);
        const auto email = storedEmail();
        userField.setText (email.isEmpty() ? juce::String (userPlaceholder) : email, juce::dontSendNotification);
    }

    showSubmitText();
    resized();
}

// The order of the tests matters: an idle panel shows the mode's word, a long wait outranks the
// mode, and only a fresh request names what it is doing. It reads requestRunning and waitedLong,
// so call it after changing either.
void LoginLayout::showSubmitText()
{
    // While a request runs the greyed button says what it waits for, and that the service is slow to answer.
    const juce::String text = ! requestRunning ? (isSignUpMode() ? "Register" : "Login")
                              : waitedLong     ? juce::String (juce::CharPointer_UTF8 ("No answer yet, still waiting\xe2\x80\xa6"))
                              : isSignUpMode() ? juce::String (juce::CharPointer_UTF8 ("Registering\xe2\x80\xa6"))
                                               : juce::String (juce::CharPointer_UTF8 ("Signing in\xe2\x80\xa6"));
    if (submitButton.getButtonText() != text)
        submitButton.setButtonText (text);
}

void LoginLayout::refreshUI()
{
    const auto base = findColour (StyleSheet::textColourId);
    const juce::Font plain (12.0f), italic (12.0f, juce::Font::italic);

    const std::pair<juce::Label*, const char*> words[] = {
        { &userField, "username" }, { &passwordField, "password" }, { &confirmField, "password" }, { &emailField, "email" }
    };

    for (const auto& [field, word] : words)
    {
        // Whether a field counts as a placeholder is judged from its text, not from the stored
        // property: "password (confirm)" contains "password" and is drawn italic and faded.
        const bool placeholder = field->getText().containsIgnoreCase (word);
        // The cast picks the overload that takes 0 to 255, where 0x80 is about half. A plain int
        // would be ambiguous between that one and the float overload.
        const auto colour = placeholder ? base.withAlpha ((juce::uint8) 0x80) : base;
        field->setFont (placeholder ? italic : plain);
        field->setColour (StyleSheet::textColourId, colour);
        field->setColour (juce::Label::textColourId, colour);
    }
}

void LoginLayout::labelTextChanged (juce::Label* label)
{
    // A field left empty gets its placeholder back. The silent setText keeps this callback from
    // triggering itself.
    if (label != nullptr && label->getText().isEmpty())
    {
        if (label == &emailField)
            emailField.setText (emailPlaceholder, juce::dontSendNotification);
        else if (label == &userField)
        {
            // This wording is used in both modes. In sign-up mode signUp compares against it and
            // refuses it as a user name.
            setPlaceholder (userField, userPlaceholder);
            userField.setText (userPlaceholder, juce::dontSendNotification);
        }
        else if (label == &passwordField)
            passwordField.setText (passwordPlaceholder, juce::dontSendNotification);
        else if (label == &confirmField)
            confirmField.setText (confirmPlaceholder, juce::dontSendNotification);
    }

    refreshUI();
}

void LoginLayout::editorShown (juce::Label* label, juce::TextEditor& editor)
{
    // A label creates a new editor each time editing starts, so the masking has to be applied on
    // every showing.
    if ((label == &passwordField || label == &confirmField) && editor.getPasswordCharacter() != '*')
    {
        editor.setPasswordCharacter ('*');
        editor.applyFontToAllText (editor.getFont());
    }
}

void LoginLayout::buttonClicked (juce::Button* button)
{
    if (button == &signUpTab)
    {
        // Both states are set before checkLayout, which reads the mode from the sign-up tab.
        signUpTab.setToggleState (true, juce::dontSendNotification);
        loginTab.setToggleState (false, juce::dontSendNotification);
        checkLayout();
    }
    else if (button == &loginTab)
    {
        signUpTab.setToggleState (false, juce::dontSendNotification);
        loginTab.setToggleState (true, juce::dontSendNotification);
        checkLayout();
    }
    else if (button == &submitButton)
    {
        if (isSignUpMode())
            signUp();
        else
            signIn();
    }
}

void LoginLayout::forgetPasswords()
{
    passwordField.setText (passwordPlaceholder, juce::dontSendNotification);
    confirmField.setText (confirmPlaceholder, juce::dontSendNotification);
    // The silent setText calls skip labelTextChanged, so the placeholder style has to be applied
    // explicitly.
    refreshUI();
}

//==============================================================================
void LoginLayout::beginRequest()
{
    requestRunning = true;
    waitedLong = false;
    submitButton.setEnabled (false);
    showSubmitText();

    // The delayed call cannot be cancelled, so it checks on arrival that the panel still exists
    // and that its own request is still the running one. If request 1 fails after 1 s and request
    // 2 starts at 2 s, the first timer fires at 3 s, finds number 2 instead of 1 and does nothing;
    // request 2 is marked slow at 5 s.
    juce::Timer::callAfterDelay (slowAnswerMs, [safe = juce::Component::SafePointer<LoginLayout> (this), request = ++requestNumber] {
        if (safe == nullptr || ! safe->requestRunning || safe->requestNumber != request)
            return;
        safe->waitedLong = true;
        safe->showSubmitText();
    });
}

void LoginLayout::endRequest (bool signedIn)
{
    // Cleared before showSubmitText, which would otherwise keep showing the waiting text.
    requestRunning = false;
    submitButton.setEnabled (true);
    showSubmitText();
    // Once, at the end: the account window then sees the user tree as the whole exchange left it.
    if (signedIn)
        sendChangeMessage();
}

void LoginLayout::signIn()
{
    if (requestRunning)
        return;
    beginRequest();

    // From here on nobody is signed in, whatever the reply.
    sharedData->signOut();

    // The field texts are read here on the message thread; the worker gets copies and touches no
    // component.
    const auto name = userField.getText();
    const auto request = endpoints::signIn (name, passwordField.getText());
    if (request.isEmpty())
    {
        // No request could be built, so an empty result takes the normal reply path, which reports
        // the failure and releases the button.
        signInReplied (name, {});
        return;
    }

    calls.start ([this, name, request] (ServiceStreamCanceller& canceller) -> ServiceCallRunner::Then {
        const auto result = API_Adaptor::fetch (request.url, request.timeoutMs, request.method, &canceller);
        return [this, name, result] { signInReplied (name, result); };
    });
}

void LoginLayout::signInReplied (const juce::String& name, const API_Adaptor::FetchResult& result)
{
    juce::ValueTree reply ("response");
    JsonToJuceReader reader;
    // A reply refused for its size is given an error_message of its own, so it leaves through the
    // same branch as an error worded by the service.
    if (! reader.ReadJsonSynchronous (result.text, reply) && reader.wasRefusedPastBounds())
        reply.setProperty ("error_message", refusedReplyText, nullptr);

    // Tested before the status, so that an error status whose body carries a message shows that
    // message instead of "Network Error".
    if (reply.hasProperty ("error_message"))
    {
        displayMessageWindow (reply["error_message"].toString());
        endRequest (false);
        return;
    }

    // No reply, an error status or a reply that names nobody: nothing was signed in.
    if (! result.isSuccess() || ! namesAnAccount (reply))
    {
        displayMessageWindow ("Network Error");
        endRequest (false);
        return;
    }

    // One too large to keep is refused in words, and nobody is signed in.
    if (! sharedData->update_OV_UserData (reply, MySharedData::UserRecord::account)) // never takes a "password" over
    {
        endRequest (false);
        return;
    }
    displayMessageWindow ("Success!!");
    forgetPasswords();

    // The second call belongs to the same request: the button stays disabled and the slow-answer
    // timer runs on. If the first reply took 2 s, the waiting text appears 1 s into this call.
    calls.start ([this, name, email = sharedData->getEmail()] (ServiceStreamCanceller& canceller) -> ServiceCallRunner::Then {
        const auto info = API_Adaptor::fetchUserInfo (email, &canceller);
        return [this, name, info] { userInfoReplied (name, info); };
    });
}

void LoginLayout::userInfoReplied (const juce::String& name, const juce::ValueTree& info)
{
    if (! info.hasProperty ("userId"))
    {
        displayMessageWindow ("Network Error");
        // The account was already merged by signInReplied, so listeners are still told of a
        // sign-in although the details are missing.
        endRequest (true);
        return;
    }

    sharedData->update_OV_UserData (info);

    // Shared by both ways out, directly or after the name has been sent. The change message comes
    // last, once the panel shows the new state.
    const auto finish = [this] {
        checkLayout();
        refreshUI();
        endRequest (true);
    };

    // Other users see the name: an e-mail address typed to sign in is not one. It is the user's name here too,
    // from now on (My Account shows it), whatever the service answers of it later.
    if (info["name"].toString().isEmpty() && ! name.containsChar ('@'))
    {
        sharedData->userData.setProperty ("user_name", name, nullptr);
        // A ValueTree is a handle to shared data, so setting the name on info itself would also
        // change it for other holders. The worker gets a separate copy.
        auto named = info.createCopy();
        named.setProperty ("name", name, nullptr);
        calls.start ([named, finish] (ServiceStreamCanceller& canceller) -> ServiceCallRunner::Then {
            // The outcome is not examined; the sign-in finishes either way.
            API_Adaptor::setUserInfo (named, &canceller);
            return finish;
        });
        return;
    }

    finish();
}

void LoginLayout::signUp()
{
    if (requestRunning)
        return;

    const auto email = emailField.getText();
    const auto userName = userField.getText();

    // The untouched placeholder "email" fails for want of an "@", and "a@b" fails for want of a
    // dot.
    if (email.isEmpty() || ! email.containsChar ('@') || ! email.containsChar ('.') || email.containsChar (' '))
    {
        displayMessageBox (this, "Invalid Email");
        return;
    }

    // A name that asIdentifier would alter is refused, so nobody is registered under a name other
    // than the one typed.
    if (userName.isEmpty() || userName == userPlaceholder || asIdentifier (userName) != userName)
    {
        displayMessageBox (this, "User Name Invalid");
        return;
    }

    // The two password placeholders differ, so fields left untouched are stopped here as well.
    if (passwordField.getText() != confirmField.getText())
    {
        displayMessageBox (this, "Passwords Don't Match");
        return;
    }

    // Reached only after every check has passed; the early returns above leave the button enabled
    // and need no endRequest.
    beginRequest();
    calls.start ([this, email, userName, password = passwordField.getText()] (ServiceStreamCanceller& canceller) -> ServiceCallRunner::Then {
        const auto reply = API_Adaptor::customerRegistration (email, userName, password, &canceller);
        return [this, reply] { signUpReplied (reply); };
    });
}

void LoginLayout::signUpReplied (const juce::ValueTree& reply)
{
    if (reply.hasProperty ("error_message"))
    {
        displayMessageWindow (reply["error_message"].toString());
        endRequest (false);
        return;
    }

    // Unlike sign-in, only the parsed tree is available here, so the account id alone tells
    // success from failure.
    if (! namesAnAccount (reply))
    {
        displayMessageWindow ("Network Error");
        endRequest (false);
        return;
    }

    if (! sharedData->update_OV_UserData (reply, MySharedData::UserRecord::account))
    {
        endRequest (false);
        return;
    }
    displayMessageWindow ("Success!!");
    forgetPasswords();
    // Sign-up ends after this one reply; no user details are fetched as they are after a sign-in.
    endRequest (true);
}
} // namespace vexley
