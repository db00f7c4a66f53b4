// Sign-in and sign-up against the stand-in service: the fields sent, the exact messages, the user tree and
// the change messages; the password in no tree, no user file and no message; failures never shown as success.

#include "account/LoginLayout.h"
#include "account/UserProfileLayout.h"
#include "service/ServiceTransport.h"
#include "foundation/Style.h"
#include "widgets/Tooltips.h"

#include "AccountTestSupport.h"

#include <sys/stat.h>

using namespace vexley;
using namespace vexley::test;

namespace
{
// An unlikely string, so finding it in a tree, a message or the raw file can only mean that the
// typed password got there. A plain word such as "password" would also match the text the field
// shows when it is empty.
const juce::String typedPassword { "Zq7-unlikely-Pw" };

struct SignIn : AccountTest
{
    // The panel is built after the base fixture is up and gets a real size at once. The counter
    // listens from here on, so each test compares its change messages with a known start.
    void SetUp() override
    {
        AccountTest::SetUp();
        login = std::make_unique<LoginLayout>();
        login->setBounds (0, 0, 200, 322);
        login->addChangeListener (&changes);
    }

    // Undoes SetUp in reverse. The panel keeps a plain pointer to the counter, and members are
    // destroyed last to first, so without this the counter would go before the panel that still
    // points to it.
    void TearDown() override
    {
        login->removeChangeListener (&changes);
        login.reset();
        AccountTest::TearDown();
    }

    // The synchronous notification runs the label's listeners before setText returns, so the panel
    // has handled the edit, as if typed, by the next line. JUCE notifies only when the text
    // differs from what the label holds.
    void fill (juce::Label& field, const juce::String& text)
    {
        field.setText (text, juce::sendNotificationSync);
    }

    // Drives a whole sign-in as a user would: tab, fields, button, then the message loop until the
    // panel stops waiting. It returns with all replies handled, so callers can check messages,
    // trees and requests directly.
    void submitSignIn (const juce::String& name)
    {
        login->buttonClicked (&login->loginTab);
        // A fatal assertion in a helper leaves only the helper. The calling test goes on, so a
        // failure here is usually followed by more failures from the caller's own checks.
        ASSERT_FALSE (login->isSignUpMode());
        fill (login->userField, name);
        fill (login->passwordField, typedPassword);
        login->buttonClicked (&login->submitButton);
        ASSERT_TRUE (pumpUntil ([&] { return ! login->isWaitingForService(); }));
        pumpFor (0); // the change message is delivered after the last reply
    }

    // The sign-up counterpart of submitSignIn. It also serves input that the panel rejects itself:
    // no request starts then, so the panel is not waiting and the loop below has nothing to wait
    // for.
    void submitSignUp (const juce::String& email, const juce::String& name, const juce::String& pw, const juce::String& confirm)
    {
        login->buttonClicked (&login->signUpTab);
        ASSERT_TRUE (login->isSignUpMode());
        fill (login->emailField, email);
        fill (login->userField, name);
        fill (login->passwordField, pw);
        fill (login->confirmField, confirm);
        login->buttonClicked (&login->submitButton);
        ASSERT_TRUE (pumpUntil ([&] { return ! login->isWaitingForService(); }));
        pumpFor (0);
    }

    /** The texts of the toasts shown over the panel (recorded as messages where there is no display). */
    juce::StringArray boxMessages() const
    {
        // Recorded messages come first and toasts still on the panel after them. Neither is
        // emptied here, so a caller that wants just the new ones has to clear them or compare with
        // an earlier count.
        auto texts = messages::getRecent();
        for (auto* child : login->getChildren())
            if (auto* toast = dynamic_cast<DisplayWindow*> (child))
                texts.add (toast->message);
        return texts;
    }

    /** The password is in no tree, no user file and no message. */
    void expectPasswordNowhere()
    {
        EXPECT_FALSE (holdsPassword (user()));
        for (const auto& m : messages::getRecent())
            EXPECT_FALSE (m.contains (typedPassword)) << m;

        // The save has to succeed before the file is read; otherwise the search below would run
        // over an older file, or none, and prove nothing about the present trees.
        ASSERT_TRUE (shared->saveUserDataAt (20000));
        juce::MemoryBlock bytes;
        ASSERT_TRUE (MySharedData::getUserDataFile().loadFileAsData (bytes));
        // Built with an explicit length, because the file may hold zero bytes and a string made
        // from the pointer alone would end at the first of them, leaving the rest unsearched.
        const std::string raw (static_cast<const char*> (bytes.getData()), bytes.getSize());
        EXPECT_EQ (raw.find (typedPassword.toStdString()), std::string::npos) << "the user file's bytes";
    }

    std::unique_ptr<LoginLayout> login;
    ChangeCounter changes;
};

} // namespace

TEST_F (SignIn, RepliesGiveTheirMessagesUserTreeAndChangeMessages)
{
    // Each row pairs a sign-in reply with a user-info reply. In the two rows with no usable
    // account, the info reply would supply userId 7, so going on to ask for it would show. The
    // server-error row carries an id in its body too, yet must merge nothing because its status is
    // 500.
    const struct
    {
        const char* what;
        StandInService::Reply loginReply;
        StandInService::Reply infoReply;
        const char* name;
        juce::StringArray messages;
        int expectedId; // the user tree's "id" afterwards, -1 for none
        int changeMessages;
        bool nameSent; // a set_user_info request carries "name"
    } cases[] = {
        { "error message", json (R"({"error_message":"Wrong password"})"), json ("{}"), "ann", { "Wrong password" }, -1, 0, false },
        { "empty reply", json (""), json ("{}"), "ann", { "Network Error" }, -1, 0, false },
        { "unreadable reply", json ("<html>busy</html>", 200), json ("{}"), "ann", { "Network Error" }, -1, 0, false },
        { "empty object", json ("{}"), json ("{}"), "ann", { "Network Error" }, -1, 0, false },
        { "server error", json (R"({"id":7})", 500), json ("{}"), "ann", { "Network Error" }, -1, 0, false },
        { "ok without an account", json (R"({"status":"ok","email":"ann@example.com"})"), json (R"({"userId":7})"), "ann", { "Network Error" }, -1, 0, false },
        { "an id of -1", json (R"({"status":"ok","id":-1})"), json (R"({"userId":7})"), "ann", { "Network Error" }, -1, 0, false },
        { "info without userId", json (R"({"id":7,"email":"ann@example.com"})"), json (R"({"name":""})"), "ann", { "Success!!", "Network Error" }, 7, 1, false },
        { "info without name", json (R"({"id":7,"email":"ann@example.com"})"), json (R"({"userId":7,"name":""})"), "ann_1", { "Success!!" }, 7, 1, true },
        { "info with name", json (R"({"id":7,"email":"ann@example.com"})"), json (R"({"userId":7,"name":"Ann"})"), "ann_1", { "Success!!" }, 7, 1, false },
        { "by e-mail", json (R"({"id":7,"email":"ann@example.com"})"), json (R"({"userId":7,"name":""})"), "ann@example.com", { "Success!!" }, 7, 1, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // A fresh service for each row starts with an empty request list, so the counts below
        // belong to this row alone. The base address has to be moved to it before anything is
        // submitted.
        StandInService local;
        setServiceBaseAddress (local.getBaseAddress());
        local.setReply (endpoints::signInPath, c.loginReply);
        local.setReply (endpoints::userInfoPath, c.infoReply);
        local.setReply (endpoints::setUserInfoPath, json ("{}"));
        // A leftover planted in the account record. It must be gone after failures as well as
        // successes, which shows that the old account is cleared whatever the service replies.
        accountRecordOf (user()).setProperty ("stale", "from before", nullptr);
        messages::clearRecent();
        changes.count = 0;

        submitSignIn (c.name);

        // The whole list is compared, so order and number count. For "info without userId" the
        // sign-in itself has succeeded: "Success!!" comes first, then "Network Error" for the
        // second call, and the id stays 7 with one change message.
        EXPECT_EQ (messages::getRecent(), c.messages);
        EXPECT_EQ (shared->getUserId(), c.expectedId);
        EXPECT_FALSE (servicepart::has (user(), "stale")) << "a sign-in starts from nothing the service said";
        EXPECT_EQ ((int) changes.count, c.changeMessages);
        if (c.expectedId == -1)
        {
            EXPECT_FALSE (user().getChildWithName (servicepart::node).isValid()) << "nothing merged";
        }

        const auto signIns = local.getRequests (endpoints::signInPath);
        ASSERT_EQ (signIns.size(), 1);
        // The exact list of names means that an extra field would fail the test. What was typed
        // goes out as "email" even when it is a user name such as "ann".
        EXPECT_EQ (signIns[0].fieldNames(), juce::StringArray ({ "email", "password" }));
        EXPECT_EQ (signIns[0].field ("email"), c.name);
        EXPECT_EQ (signIns[0].field ("password"), typedPassword) << "the password goes to the request";

        const auto sets = local.getRequests (endpoints::setUserInfoPath);
        bool nameSent = false;
        for (const auto& r : sets)
            nameSent = nameSent || r.fieldNames().contains ("name");
        EXPECT_EQ (nameSent, c.nameSent);
        if (c.nameSent)
        {
            ASSERT_FALSE (sets.isEmpty());
            EXPECT_EQ (sets[0].field ("name"), c.name);
            EXPECT_FALSE (sets[0].fieldNames().contains ("password"));
        }

        if (c.expectedId == -1)
            EXPECT_TRUE (local.getRequests (endpoints::userInfoPath).isEmpty()) << "no info asked after a failure";
        else
            EXPECT_EQ (local.getRequests (endpoints::userInfoPath)[0].field ("user_email"), "ann@example.com");

        expectPasswordNowhere();
    }
}

TEST_F (SignIn, TheEditorStaysResponsiveWhileTheServiceAnswersAndTheOutcomeIsTheSame)
{
    // Each call, as it connects, posts a message and holds its connection until that message has been delivered.
    struct Held
    {
        const char* path;
        bool deliveredWhileWaiting = false;
    } held[] = { { endpoints::signInPath }, { endpoints::userInfoPath }, { endpoints::setUserInfoPath } };
    // The observer holds references to locals of this test, so the previous one has to be put back
    // before the test body ends. It is kept here for that.
    auto previous = transport::setObserver ([&] (const transport::Connection& connection) {
        for (auto& h : held)
            if (connection.url.toString (false).endsWith (h.path))
            {
                auto delivered = std::make_shared<juce::WaitableEvent>(); // outlives a wait that gave up
                // Delivery needs a free message thread. Were the connection made on that thread,
                // the wait below would block the very loop that has to deliver this message, and
                // would run for its full timeout.
                juce::MessageManager::callAsync ([&, delivered] {
                    // Both halves matter: the request is still under way and the button is greyed,
                    // so a second click cannot start another one.
                    h.deliveredWhileWaiting = login->isWaitingForService() && ! login->submitButton.isEnabled();
                    delivered->signal();
                });
                delivered->wait (deadlockTimeoutMs);
            }
    });

    service.setReply (endpoints::signInPath, json (R"({"id":7,"email":"ann@example.com"})"));
    service.setReply (endpoints::userInfoPath, json (R"({"userId":7,"name":""})"));
    service.setReply (endpoints::setUserInfoPath, json ("{}"));
    submitSignIn ("ann_1");
    transport::setObserver (previous);

    for (const auto& h : held)
        EXPECT_TRUE (h.deliveredWhileWaiting) << h.path;
    EXPECT_EQ (messages::getRecent(), juce::StringArray ({ "Success!!" }));
    EXPECT_EQ (shared->getUserId(), 7);
    EXPECT_EQ ((int) changes.count, 1);
    EXPECT_EQ (service.getRequests (endpoints::setUserInfoPath)[0].field ("name"), "ann_1");
    // The three calls must reach the service one after another, each once: sign-in, then user
    // info, then setting the name.
    juce::StringArray order;
    for (const auto& r : service.getRequests())
        order.add (r.path);
    EXPECT_EQ (order, juce::StringArray ({ endpoints::signInPath, endpoints::userInfoPath, endpoints::setUserInfoPath }));
    EXPECT_TRUE (login->submitButton.isEnabled());
}

// What goes wrong is told in a few plain words: a reply past the bounds is not a node count on a toast across
// the screen, and a service that does not answer is said on the greyed button while the user waits.
TEST_F (SignIn, ARefusedReplyAndASilentServiceAreToldInPlainWords)
{
    // Builds one flat object of 3000 members, "f0":1,"f1":1 and so on, with a comma before each
    // but the first. The JSON is well formed, so it is the reply's size that gets it refused, not
    // its syntax.
    juce::String fields;
    for (int i = 0; i < 3000; ++i)
        fields << (i > 0 ? "," : "") << "\"f" << i << "\":1";
    service.setReply (endpoints::signInPath, json ("{" + fields + "}"));
    submitSignIn ("ann");
    ASSERT_EQ (messages::getRecent().size(), 1) << messages::getRecent().joinIntoString (" | ");
    const auto said = messages::getRecent()[0];
    // Fragments are looked for without regard to case, so "propert" catches both "property" and
    // "properties".
    for (const auto* jargon : { "node", "propert", "1000", "bound" })
        EXPECT_FALSE (said.containsIgnoreCase (jargon)) << said;
    EXPECT_TRUE (said.contains ("not signed in")) << said;
    // A toast is made from the message just to measure it, which works even where there is no
    // display and the panel shows none.
    const DisplayWindow toast (said);
    EXPECT_LE (toast.getWidth(), DisplayWindow::maxToastWidth) << said;
    EXPECT_EQ (shared->getUserId(), -1);

    service.setReply (endpoints::signInPath, StandInService::Reply::stall());
    // Done by hand instead of through submitSignIn, which pumps until the panel stops waiting,
    // while this reply never finishes.
    login->buttonClicked (&login->loginTab);
    fill (login->userField, "ann");
    fill (login->passwordField, typedPassword);
    login->buttonClicked (&login->submitButton);
    // Checked before any message is pumped: the click itself must grey the button and change its
    // text. The later "No answer yet" text needs the message loop, hence the wait below.
    EXPECT_FALSE (login->submitButton.isEnabled());
    EXPECT_TRUE (login->submitButton.getButtonText().startsWith ("Signing in")) << login->submitButton.getButtonText();
    EXPECT_TRUE (pumpUntil ([&] { return login->submitButton.getButtonText().startsWith ("No answer yet"); }))
        << login->submitButton.getButtonText();
    // The notice does not give up the request. The test ends with it still open, so TearDown also
    // destroys a panel that is in the middle of waiting.
    EXPECT_TRUE (login->isWaitingForService());
}

// A name typed to sign in is the user's name on My Account, also when the service keeps none for the user.
TEST_F (SignIn, MyAccountShowsTheUserNameOnceSignedIn)
{
    service.setReply (endpoints::signInPath, json (R"({"id":7,"email":"ann@example.com"})"));
    service.setReply (endpoints::userInfoPath, json (R"({"userId":7,"name":""})"));
    service.setReply (endpoints::setUserInfoPath, json ("{}"));
    submitSignIn ("ann_1");
    ASSERT_EQ (shared->getUserId(), 7);

    // The page's own user-info reply names nobody either.
    service.setReply (endpoints::userInfoPath, json (R"({"userId":7,"name":"","country":"NZ"})"));
    UserProfileLayout page;
    // Nothing has been pumped since the page was built, so this name comes from the user tree as
    // the sign-in left it.
    EXPECT_EQ (page.nameEditor.getText(), "ann_1");
    // The country marks the moment at which the page's own reply has been merged. Just then is it
    // worth checking that the reply's empty name did not replace the typed one.
    ASSERT_TRUE (pumpUntil ([&] { return servicepart::has (user(), "country"); }));
    EXPECT_EQ (page.nameEditor.getText(), "ann_1");
}

TEST_F (SignIn, TheUserFileHoldingTheAccountIsReadableByTheUserAloneAlsoWhenItWasNot)
{
    // An earlier version left the user file readable by everyone.
    const auto file = MySharedData::getUserDataFile();
    ASSERT_TRUE (file.getParentDirectory().createDirectory() && file.replaceWithText ("from before"));
    // The mode is set explicitly because the rights of a newly written file depend on the
    // process's umask, and the test needs a file that others can read to begin with.
    ASSERT_EQ (::chmod (file.getFullPathName().toRawUTF8(), 0644), 0);

    service.setReply (endpoints::signInPath, json (R"({"id":7,"email":"ann@example.com","balance":12})"));
    service.setReply (endpoints::userInfoPath, json (R"({"userId":7,"name":"Ann"})"));
    service.setReply (endpoints::setUserInfoPath, json ("{}"));
    submitSignIn ("ann@example.com");
    ASSERT_EQ (shared->getUserId(), 7);

    ASSERT_TRUE (shared->saveUserDataAt (20000));
    struct stat info
    {
    };
    ASSERT_EQ (::stat (file.getFullPathName().toRawUTF8(), &info), 0);
    // 0077 selects the rights of group and others. A file left at 0644 would give 044 here, while
    // 0600 gives 0.
    EXPECT_EQ (info.st_mode & 0077, 0u) << "mode " << std::oct << (info.st_mode & 07777);
    juce::MemoryBlock bytes;
    ASSERT_TRUE (file.loadFileAsData (bytes));
    // Shows that the save really replaced the old text with the account, so the mode checked above
    // belongs to a file that holds it. It also shows that values can be found as plain bytes in
    // this file.
    EXPECT_NE (std::string (static_cast<const char*> (bytes.getData()), bytes.getSize()).find ("ann@example.com"), std::string::npos);
}

TEST_F (SignIn, PasswordFieldsGoBackToTheirPlaceholdersAfterSuccess)
{
    service.setReply (endpoints::signInPath, json (R"({"id":3,"email":"c@example.com"})"));
    service.setReply (endpoints::userInfoPath, json (R"({"userId":3,"name":"C"})"));
    submitSignIn ("c@example.com");

    EXPECT_EQ (shared->getUserId(), 3);
    EXPECT_EQ (login->passwordField.getText(), LoginLayout::passwordPlaceholder);
    EXPECT_TRUE (login->submitButton.isEnabled()) << "enabled again once the request is over";
}

TEST_F (SignIn, ARefusedBaseAddressSendsNothing)
{
    // Replaces the fixture's working address. The running service must then see no request at all,
    // and the user gets the same message as for a failed connection.
    setServiceBaseAddress ("http://example.com"); // plain http off loopback: refused, the service is disabled
    submitSignIn ("ann");

    EXPECT_TRUE (service.getRequests().isEmpty());
    EXPECT_EQ (messages::getRecent(), juce::StringArray ({ "Network Error" }));
    EXPECT_EQ (shared->getUserId(), -1);
    EXPECT_EQ ((int) changes.count, 0);
}

TEST_F (SignIn, SignUpValidationRowsStopBeforeAnyRequest)
{
    // Each row breaks a rule while the fields before it are valid. The user field's own
    // placeholder fails for its spaces, and the two password placeholders fail because they differ
    // from each other.
    const struct
    {
        const char* email;
        const char* name;
        const char* pw;
        const char* confirm;
        const char* message;
    } cases[] = {
        { "email", "ann", "a", "a", "Invalid Email" },
        { "", "ann", "a", "a", "Invalid Email" },
        { "ann@example", "ann", "a", "a", "Invalid Email" },
        { "ann b@example.com", "ann", "a", "a", "Invalid Email" },
        { "ann@example.com", "ann-b", "a", "a", "User Name Invalid" },
        { "ann@example.com", "ann b", "a", "a", "User Name Invalid" },
        { "ann@example.com", "ann.b", "a", "a", "User Name Invalid" },
        { "ann@example.com", "\xc3\xa4nn", "a", "a", "User Name Invalid" },
        { "ann@example.com", "username or email", "a", "a", "User Name Invalid" },
        { "ann@example.com", "ann_1", "a", "b", "Passwords Don't Match" },
        { "ann@example.com", "ann_1", "password", "password (confirm)", "Passwords Don't Match" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.email) + " / " + juce::String::fromUTF8 (c.name));
        for (auto* child : login->getChildren())
            if (auto* toast = dynamic_cast<DisplayWindow*> (child))
                toast->setName ("seen");
        // Messages and toasts pile up from row to row, so a row is judged by its growth: exactly
        // one more entry, and the last of them is the expected text.
        const int before = boxMessages().size();

        // The name goes through fromUTF8 because one row holds a two-byte UTF-8 letter, which a
        // juce::String must not be given as a plain char pointer.
        submitSignUp (c.email, juce::String::fromUTF8 (c.name), c.pw, c.confirm);

        const auto shown = boxMessages();
        ASSERT_EQ (shown.size(), before + 1);
        EXPECT_EQ (shown[shown.size() - 1], c.message);
    }

    EXPECT_TRUE (service.getRequests().isEmpty());
    EXPECT_EQ (user().getNumProperties(), 0);
    EXPECT_EQ ((int) changes.count, 0);
}

TEST_F (SignIn, SignUpRepliesAndTheFieldsSent)
{
    const struct
    {
        const char* what;
        StandInService::Reply reply;
        juce::StringArray messages;
        int expectedId;
        int changeMessages;
    } cases[] = {
        { "success", json (R"({"id":9,"email":"bo@example.com"})"), { "Success!!" }, 9, 1 },
        { "error message", json (R"({"error_message":"Email taken"})"), { "Email taken" }, -1, 0 },
        { "no reply", StandInService::Reply::close(), { "Network Error" }, -1, 0 },
        { "empty reply", json (""), { "Network Error" }, -1, 0 },
        { "ok without an account", json (R"({"status":"ok"})"), { "Network Error" }, -1, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        StandInService local;
        setServiceBaseAddress (local.getBaseAddress());
        local.setReply (endpoints::signUpPath, c.reply);
        // Clears what the previous row left; the success row's id 9 would otherwise still be there
        // when the next row expects -1. The "kept" values have to be set after this, or they would
        // be wiped here.
        shared->signOut();
        user().removeAllProperties (nullptr);
        user().setProperty ("userHeadline", "kept", nullptr); // typed on the profile page
        shared->getProductNode().setProperty ("kept", 1, nullptr);
        messages::clearRecent();
        changes.count = 0;

        submitSignUp ("bo@example.com", "bo_2", typedPassword, typedPassword);

        EXPECT_EQ (messages::getRecent(), c.messages);
        EXPECT_EQ (shared->getUserId(), c.expectedId);
        EXPECT_EQ (user()["userHeadline"].toString(), "kept") << "sign-up does not clear the user tree";
        EXPECT_TRUE (shared->getProductNode().hasProperty ("kept"));
        EXPECT_EQ ((int) changes.count, c.changeMessages);

        const auto sent = local.getRequests (endpoints::signUpPath);
        ASSERT_EQ (sent.size(), 1);
        // The confirmation is compared in the panel and not sent: four fields are filled, three go
        // out.
        EXPECT_EQ (sent[0].fieldNames(), juce::StringArray ({ "email", "password", "user_name" }));
        EXPECT_EQ (sent[0].field ("user_name"), "bo_2");
        expectPasswordNowhere();
    }
}

TEST_F (SignIn, ModesPlaceholdersAndLayout)
{
    // A new user starts in sign-up mode; a returning user (an e-mail stored) in sign-in mode with it typed.
    EXPECT_TRUE (login->isSignUpMode());
    EXPECT_EQ (login->submitButton.getButtonText(), "Register");
    EXPECT_EQ (login->userField.getText(), "username");

    // The mode is chosen when a panel is built, so the stored e-mail has to be in the tree before
    // the second panel is made. The first one was built by SetUp from a tree without it.
    accountRecordOf (user()).setProperty ("email", "ann@example.com", nullptr);
    LoginLayout returning;
    EXPECT_FALSE (returning.isSignUpMode());
    EXPECT_EQ (returning.userField.getText(), "ann@example.com");
    EXPECT_EQ (returning.submitButton.getButtonText(), "Login");
    EXPECT_FALSE (returning.confirmField.isVisible());
    shared->signOut();

    // The password fields declare their placeholders, so the style sheet shows exactly those unmasked.
    EXPECT_EQ (login->passwordField.getProperties()[placeholderProperty].toString(), "password");
    EXPECT_EQ (login->confirmField.getProperties()[placeholderProperty].toString(), "password (confirm)");

    // Clearing a field puts its placeholder back in italic at half alpha, "username or email" in both modes.
    login->userField.setText ("", juce::sendNotificationSync);
    EXPECT_EQ (login->userField.getText(), "username or email");
    EXPECT_TRUE (login->userField.getFont().isItalic());
    EXPECT_EQ (login->userField.findColour (juce::Label::textColourId).getAlpha(), 0x80);
    login->passwordField.setText ("", juce::sendNotificationSync);
    EXPECT_EQ (login->passwordField.getText(), "password");
    login->userField.setText ("zed", juce::sendNotificationSync);
    EXPECT_FALSE (login->userField.getFont().isItalic());
    EXPECT_EQ (login->userField.findColour (juce::Label::textColourId).getAlpha(), 0xff);

    // Rows at 0, 30, 60, 90, 120, 150; tabs half the width each.
    login->setBounds (0, 0, 200, 322);
    login->resized();
    EXPECT_EQ (login->signUpTab.getBounds(), juce::Rectangle<int> (0, 0, 100, 20));
    EXPECT_EQ (login->loginTab.getBounds(), juce::Rectangle<int> (100, 0, 100, 20));
    EXPECT_EQ (login->confirmField.getBounds(), juce::Rectangle<int> (0, 120, 200, 20));
    EXPECT_EQ (login->submitButton.getBounds(), juce::Rectangle<int> (0, 150, 200, 20));

    // Signed in: nothing is laid out.
    accountRecordOf (user()).setProperty ("id", 4, nullptr);
    // The width changes from 200 to 300, so resized does run. The button keeping its width of 200
    // shows that it moved nothing; a normal layout would have made it 300 wide.
    login->setBounds (0, 0, 300, 322);
    EXPECT_EQ (login->submitButton.getWidth(), 200);
}
