#pragma once

// The account window's sign-in and sign-up panel: two tabs, four one-line fields built as editable labels and
// one submit button. It talks to the service with blocking calls on the message thread and fills the shared
// user tree on success; the account window listens to its change messages.
//
// The typed password goes into the one request that needs it and nowhere else: not into the user tree, a
// file, a log or a message. A reply that carries no account is a failure ("Network Error"), never a success.

#include "foundation/globals.h"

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

    /** Sign-in with the fields' texts (what submit does in sign-in mode). */
    void signIn();

    /** Sign-up with the fields' texts (what submit does in sign-up mode). */
    void signUp();

    juce::Label emailField, userField, passwordField { "password" }, confirmField { "password2" };
    juce::TextButton signUpTab { "Sign Up" }, loginTab { "Login" }, submitButton { "Login" };

    static constexpr const char* emailPlaceholder = "email";
    static constexpr const char* userPlaceholder = "username or email";
    static constexpr const char* signUpUserPlaceholder = "username";
    static constexpr const char* passwordPlaceholder = "password";
    static constexpr const char* confirmPlaceholder = "password (confirm)";

private:
    /** The stored e-mail, or "" when none or the signed-out placeholder. */
    juce::String storedEmail() const;

    /** Puts the password fields back to their placeholders (the typed password leaves the panel). */
    void forgetPasswords();

    void setPlaceholder (juce::Label& field, const juce::String& text);

    juce::SharedResourcePointer<MySharedData> sharedData;
    bool requestRunning = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LoginLayout)
};
} // namespace vexley
