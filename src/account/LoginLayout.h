#pragma once

// The account window's sign-in and sign-up panel: two tabs, four one-line fields built as editable labels and
// one submit button. It talks to the service off the message thread, one call after the other with the submit
// button disabled meanwhile, fills the shared user tree on success and then sends its one change message; the
// account window listens to it.
//
// The typed password goes into the one request that needs it and nowhere else: not into the user tree, a
// file, a log or a message. A reply that carries no account is a failure ("Network Error"), never a success.

#include "foundation/globals.h"
#include "service/ServiceCallRunner.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace vexley
{
/** Message thread only. */
class LoginLayout : public juce::Component,
                    public juce::ChangeBroadcaster,
                    public juce::Button::Listener,
                    public juce::Label::Listener
{
public:
    /** Builds the panel with its set-up: sign-in mode for a returning user (an e-mail is stored), else sign-up. */
    LoginLayout();
    ~LoginLayout() override;

    void visibilityChanged() override;
    void resized() override;

    /** Applies the mode: fields shown, the user field's text and the submit button's text. */
    void checkLayout();

    /** Styles each field as placeholder (italic, half alpha) or input. */
    void refreshUI();

    void labelTextChanged (juce::Label* label) override;
    void editorShown (juce::Label* label, juce::TextEditor& editor) override;
    void buttonClicked (juce::Button* button) override;

    bool isSignUpMode() const { return signUpTab.getToggleState(); }

    /** Sign-in with the fields' texts (what submit does in sign-in mode); its calls go on after it returns. */
    void signIn();

    /** Sign-up with the fields' texts (what submit does in sign-up mode); its call goes on after it returns. */
    void signUp();

    /** True while a sign-in or sign-up waits for the service. */
    bool isWaitingForService() const noexcept { return requestRunning; }

    juce::Label emailField, userField, passwordField { "password" }, confirmField { "password2" };
    juce::TextButton signUpTab { "Sign Up" }, loginTab { "Login" }, submitButton { "Login" };

    static constexpr const char* emailPlaceholder = "email";
    static constexpr const char* userPlaceholder = "username or email";
    static constexpr const char* signUpUserPlaceholder = "username";
    static constexpr const char* passwordPlaceholder = "password";
    static constexpr const char* confirmPlaceholder = "password (confirm)";

    /** What a sign-in reply past the bounds of what the program keeps is told as. */
    static constexpr const char* refusedReplyText = "The service sent a reply too large to read. You are not signed in.";

    /** How long a request runs before the button says that no answer came yet. */
    static constexpr int slowAnswerMs = 3000;

private:
    /** The stored e-mail, or "" when none or the signed-out placeholder. */
    juce::String storedEmail() const;

    /** Puts the password fields back to their placeholders (the typed password leaves the panel). */
    void forgetPasswords();

    void setPlaceholder (juce::Label& field, const juce::String& text);

    // The steps of a sign-in and a sign-up after each reply, in order.
    void signInReplied (const juce::String& name, const API_Adaptor::FetchResult& result);
    void userInfoReplied (const juce::String& name, const juce::ValueTree& info);
    void signUpReplied (const juce::ValueTree& reply);
    void beginRequest();
    /** The submit button's text: the mode's, or, while a request runs, what it waits for. */
    void showSubmitText();
    /** The request is over: the submit button works again, and a request that signed someone in tells so. */
    void endRequest (bool signedIn);

    juce::SharedResourcePointer<MySharedData> sharedData;
    bool requestRunning = false;
    bool waitedLong = false; // the running request has had no answer for slowAnswerMs
    int requestNumber = 0;
    ServiceCallRunner calls { "Sign In" }; // last: it goes first, before anything what it hands back uses

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LoginLayout)
};
} // namespace vexley
