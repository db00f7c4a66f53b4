// What the service says of the user and what the program keeps in the user tree beside it. Replies come from the
// stand-in service on 127.0.0.1 by the roads the program takes (the account page, the plug-in's own request, the
// sign-in and sign-up forms); the user file is then read by a next start, also after a process that no end follows
// (killed with SIGKILL), and written by a second process beside this one, as two hosts share one user.

#include "account/LoginLayout.h"
#include "account/UserProfileLayout.h"
#include "core/InternalPluginTestSupport.h"
#include "editor/AP_Editor.h"
#include "foundation/MessageSink.h"
#include "foundation/Shared.h"
#include "foundation/ValueTreeReader.h"
#include "foundation/globals.h"
#include "service/API_Adaptor.h"
#include "service/Endpoints.h"
#include "service/ServiceAddress.h"

#include "support/StandInService.h"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <string>
#include <utility>

using namespace vexley;
using namespace vexley::test;

namespace
{
using SharedData = juce::SharedResourcePointer<MySharedData>;

bool anyMessageIs (const juce::String& text)
{
    return messages::getRecent().contains (text);
}

bool anyMessageContains (const juce::String& part)
{
    for (const auto& m : messages::getRecent())
        if (m.containsIgnoreCase (part))
            return true;
    return false;
}

/** Whether the file's bytes hold the text anywhere (the user file is binary). */
bool fileHolds (const juce::File& file, const std::string& text)
{
    juce::MemoryBlock bytes;
    if (! file.loadFileAsData (bytes))
        return false;
    return std::string (static_cast<const char*> (bytes.getData()), bytes.getSize()).find (text) != std::string::npos;
}

/** Who is signed in, as a reply of the service says it. */
juce::ValueTree annSignedIn()
{
    juce::ValueTree record ("userData");
    record.setProperty ("id", 5, nullptr);
    record.setProperty ("userId", 5, nullptr);
    record.setProperty ("email", "ann@example.com", nullptr);
    return record;
}

/** What the user leaves in the tree: the editor's size and colours, and the headline typed on the profile page. */
void leaveTheUsersSettings (MySharedData& shared)
{
    auto size = AP_Editor::getSizeNode (shared, "TestPlugin");
    size.setProperty ("width", 1111, nullptr);
    size.setProperty ("height", 777, nullptr);
    auto product = shared.getProductNode();
    product.setProperty ("UISeedColor", "ff3366aa", nullptr);
    product.setProperty ("contrast", 0.75, nullptr);
    shared.userData.setProperty ("userHeadline", "Making filters", nullptr);
}

/** The program's keys always; the headline, the person's, while the one who typed it is signed in. */
void expectTheUsersSettings (MySharedData& shared, bool typedHeadlineKept = true)
{
    EXPECT_EQ ((int) AP_Editor::getSizeNode (shared, "TestPlugin")["width"], 1111);
    EXPECT_EQ ((int) AP_Editor::getSizeNode (shared, "TestPlugin")["height"], 777);
    EXPECT_EQ (shared.getProductNode()["UISeedColor"].toString(), "ff3366aa");
    EXPECT_EQ ((double) shared.getProductNode()["contrast"], 0.75);
    EXPECT_EQ (shared.userData["userHeadline"].toString(), juce::String (typedHeadlineKept ? "Making filters" : ""));
}

/** What the person typed on the profile page or bought, as the user tree keeps it; the same names are in
    personsWords below. */
void leaveWhatThePersonTypedAndBought (UserProfileLayout& page, MySharedData& shared)
{
    for (auto [editor, text] : { std::pair { &page.nameEditor, "Ann Typed" }, std::pair { &page.headlineEditor, "Ann's filters" },
                                 std::pair { &page.urlEditor, "https://ann.example" } })
    {
        editor->setText (text, true);
        page.textEditorFocusLost (*editor);
    }
    // As a purchase's reply leaves the credits.
    shared.userData.setProperty ("balance", 40, nullptr);
    shared.userData.getOrCreateChildWithName ("Sonarka", nullptr).setProperty ("balance", 40.5, nullptr);
}

const std::string personsWords[] = { "Ann Typed", "Ann's filters", "https://ann.example", "ann@example.com" };

/** What of the person the tree holds, named for the failure's message; empty when none. */
juce::String personHeldIn (const juce::ValueTree& user)
{
    juce::StringArray held;
    for (const auto* key : { "user_name", "userHeadline", "userURL", "balance" })
        if (user.hasProperty (key))
            held.add (juce::String (key) + "=" + user[key].toString());
    for (const auto* node : { "service", "Sonarka" })
        if (user.getChildWithName (node).isValid())
            held.add (node);
    return held.joinIntoString (", ");
}

/** The user file as a start reads it. */
juce::ValueTree storedUserTree()
{
    return readValueTreeSafely (MySharedData::getUserDataFile(), MySharedData::maxUserFileSize);
}

/** Writes the user file as an earlier version did: bytes of the tree, with no service part. */
void writeAsAnEarlierVersion (const juce::ValueTree& old)
{
    ASSERT_TRUE (MySharedData::getUserDataFile().getParentDirectory().createDirectory());
    juce::FileOutputStream out (MySharedData::getUserDataFile());
    ASSERT_TRUE (out.openedOk());
    out.truncate();
    old.writeToStream (out);
}

void submit (LoginLayout& login, bool signUp)
{
    login.setBounds (0, 0, 200, 322);
    login.buttonClicked (signUp ? &login.signUpTab : &login.loginTab);
    if (signUp)
        login.emailField.setText ("ann@example.com", juce::sendNotificationSync);
    login.userField.setText (signUp ? "ann" : "ann@example.com", juce::sendNotificationSync);
    login.passwordField.setText ("secret-Pw-1", juce::sendNotificationSync);
    login.confirmField.setText ("secret-Pw-1", juce::sendNotificationSync);
    login.buttonClicked (&login.submitButton);
    ASSERT_TRUE (pumpUntil ([&] { return ! login.isWaitingForService(); }));
    pumpFor (0);
}

class UserTreeParts : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ::testing::FLAGS_gtest_death_test_style = "threadsafe";
        ASSERT_TRUE (service.isRunning());
        appDir.deleteRecursively();
        messages::clearRecent();
        setServiceBaseAddress (service.getBaseAddress());
    }

    void TearDown() override { setServiceBaseAddress ({}); }

    StandInService service;
};
} // namespace

TEST_F (UserTreeParts, RepliesNamingTheProgramsOwnNodesAndKeysLeaveThemAsTheUserLeftThem)
{
    // The user's record, with objects named as the program's nodes and a key the program writes itself.
    const juce::String reply = R"({"id":5,"userId":5,"email":"ann@example.com","name":"Ann","userHeadline":"from the service",)"
                               R"("Vexley":{"UISeedColor":"ff000000","contrast":0.1},"TestPlugin":{"width":3,"height":4}})";

    // A sign-in begins by signing out whoever was signed in: the headline typed before it goes with them.
    using Road = std::function<void (MySharedData&, TestProcessor&)>;
    const struct
    {
        const char* what;
        const char* path;
        Road road;
        bool typedHeadlineKept = true;
    } cases[] = {
        { "My Account's user-info request", endpoints::userInfoPath,
          [] (MySharedData& shared, TestProcessor&) {
              UserProfileLayout page;
              ASSERT_TRUE (pumpUntil ([&] { return shared.getUserName() == "Ann"; }));
          } },
        { "the plug-in's own user-info request", endpoints::userInfoPath,
          [] (MySharedData& shared, TestProcessor& p) {
              p.api.get_OV_UserInfo ("ann@example.com", false);
              ASSERT_TRUE (pumpUntil ([&] { return shared.getUserName() == "Ann"; }));
          } },
        { "a sign-in", endpoints::signInPath, [] (MySharedData&, TestProcessor&) { LoginLayout login; submit (login, false); }, false },
        { "a sign-up", endpoints::signUpPath, [] (MySharedData&, TestProcessor&) { LoginLayout login; submit (login, true); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        appDir.deleteRecursively();
        messages::clearRecent();
        service.setReply (endpoints::userInfoPath, StandInService::Reply::text (R"({"userId":5,"name":"Ann"})"));
        service.setReply (endpoints::setUserInfoPath, StandInService::Reply::text ("{}"));
        service.setReply (c.path, StandInService::Reply::text (reply));

        {
            SharedData shared;
            if (juce::String (c.path) == endpoints::userInfoPath)
                shared->update_OV_UserData (annSignedIn());
            leaveTheUsersSettings (*shared);
            TestProcessor p;
            p.becomeTopLevel (false);

            c.road (*shared, p);
            EXPECT_EQ (shared->getUserId(), 5);
            EXPECT_EQ (shared->getUserName(), "Ann");
            expectTheUsersSettings (*shared, c.typedHeadlineKept);
            ASSERT_TRUE (shared->saveUserDataAt (20000));
        }

        SharedData restarted;
        EXPECT_EQ (restarted->getUserId(), 5);
        expectTheUsersSettings (*restarted, c.typedHeadlineKept);
    }
}

TEST_F (UserTreeParts, ASignInReplyPastWhatTheUserFileKeepsIsRefusedInWordsAndTheUserStaysAsBefore)
{
    // 130,000 empty objects: within what a reply may hold, more than the user file keeps of one.
    juce::String many;
    for (int i = 0; i < 130 * 1000; ++i)
        many << (i == 0 ? "{}" : ",{}");
    service.setReply (endpoints::signInPath, StandInService::Reply::text (R"({"id":7,"email":"ann@example.com","many":[)" + many + "]}"));
    service.setReply (endpoints::userInfoPath, StandInService::Reply::text (R"({"userId":7,"name":"Ann"})"));

    {
        SharedData shared;
        leaveTheUsersSettings (*shared);
        LoginLayout login;
        submit (login, false);

        EXPECT_FALSE (anyMessageIs ("Success!!")) << messages::getRecent().joinIntoString ("\n");
        EXPECT_TRUE (anyMessageContains ("You are not signed in")) << messages::getRecent().joinIntoString ("\n");
        EXPECT_EQ (shared->getUserId(), -1);
        EXPECT_EQ (shared->getEmail(), signedOutEmail);
        expectTheUsersSettings (*shared, false);
        ASSERT_TRUE (shared->saveUserDataAt (20000));
    }

    SharedData restarted;
    EXPECT_EQ (restarted->getUserId(), -1);
    expectTheUsersSettings (*restarted, false);
}

TEST_F (UserTreeParts, ALogOutWritesAFileThatKeepsTheEditorsSizeAndColoursWhenNoEndFollows)
{
    const auto file = MySharedData::getUserDataFile();
    {
        SharedData shared;
        shared->update_OV_UserData (annSignedIn());
        leaveTheUsersSettings (*shared);
        ASSERT_TRUE (shared->saveUserDataAt (20000));
    }
    ASSERT_TRUE (fileHolds (file, "ann@example.com"));

    // The user logs out on the account page; the process is killed once the file says nobody is signed in.
    EXPECT_EXIT (
        {
            SharedData shared;
            UserProfileLayout page;
            page.buttonClicked (&page.logoutButton);
            if (pumpUntil ([&] { return ! fileHolds (file, "ann@example.com"); }))
                std::raise (SIGKILL);
            std::_Exit (3);
        },
        ::testing::KilledBySignal (SIGKILL), "");

    SharedData restarted;
    EXPECT_EQ (restarted->getUserId(), -1);
    expectTheUsersSettings (*restarted, false);
}

TEST_F (UserTreeParts, AUserFileOfAnEarlierVersionReadsAsItDidAndTheNextReplyReplacesOnlyWhatTheServiceSaid)
{
    // As earlier versions wrote it: the service's fields and the program's side by side on the root.
    juce::ValueTree old ("userData");
    old.setProperty ("id", 5, nullptr);
    old.setProperty ("userId", 5, nullptr);
    old.setProperty ("email", "admin@orvanesoftware.com", nullptr);
    old.setProperty ("name", "Ann", nullptr);
    old.setProperty ("country", "NO", nullptr);
    old.setProperty ("directory", appDir.getFullPathName(), nullptr);
    old.setProperty ("userHeadline", "Making filters", nullptr);
    old.setProperty ("balance", 40, nullptr);
    old.getOrCreateChildWithName ("Sonarka", nullptr).setProperty ("balance", 40.5, nullptr);
    old.getOrCreateChildWithName ("Vexley", nullptr).setProperty ("UISeedColor", "ff3366aa", nullptr);
    old.getOrCreateChildWithName ("Vexley", nullptr).setProperty ("contrast", 0.75, nullptr);
    old.getOrCreateChildWithName ("TestPlugin", nullptr).setProperty ("width", 1111, nullptr);
    old.getOrCreateChildWithName ("TestPlugin", nullptr).setProperty ("height", 777, nullptr);
    ASSERT_TRUE (appDir.createDirectory());
    ASSERT_TRUE (MySharedData::getUserDataFile().getParentDirectory().createDirectory());
    {
        juce::FileOutputStream out (MySharedData::getUserDataFile());
        ASSERT_TRUE (out.openedOk());
        old.writeToStream (out);
    }

    SharedData shared;
    EXPECT_EQ (shared->getUserId(), 5);
    EXPECT_EQ (shared->getEmail(), "admin@orvanesoftware.com");
    EXPECT_EQ (shared->getUserName(), "Ann");
    EXPECT_TRUE (shared->isUserAdmin());
    EXPECT_EQ (shared->lastDirectory, appDir);
    EXPECT_EQ ((int) shared->userData["balance"], 40);
    EXPECT_EQ ((double) shared->userData.getChildWithName ("Sonarka")["balance"], 40.5);
    expectTheUsersSettings (*shared);

    // The next user-info reply takes the place of what the service said then; the program's keys stay.
    juce::ValueTree reply ("userData");
    reply.setProperty ("userId", 5, nullptr);
    reply.setProperty ("name", "Ann B", nullptr);
    shared->update_OV_UserData (reply);
    EXPECT_EQ (shared->getUserName(), "Ann B");
    EXPECT_EQ (shared->getUserId(), 5);
    expectTheUsersSettings (*shared);
    EXPECT_EQ ((int) shared->userData["balance"], 40);
}

TEST_F (UserTreeParts, ALogoutForgetsWhatThePersonTypedAndBoughtAndTheNextSignInShowsNoneOfIt)
{
    service.setReply (endpoints::userInfoPath, StandInService::Reply::text (R"({"userId":5})"));
    service.setReply (endpoints::setUserInfoPath, StandInService::Reply::text ("{}"));
    {
        SharedData shared;
        shared->update_OV_UserData (annSignedIn(), MySharedData::UserRecord::account);
        leaveTheUsersSettings (*shared);
        {
            UserProfileLayout page;
            leaveWhatThePersonTypedAndBought (page, *shared);
            ASSERT_EQ (page.shownUserName(), "Ann Typed");
            page.buttonClicked (&page.logoutButton);
            EXPECT_EQ (shared->getUserId(), -1);
            EXPECT_EQ (personHeldIn (shared->userData), "");
        }

        // Another person signs in with an e-mail address; the service gives no name, headline or website.
        service.setReply (endpoints::signInPath, StandInService::Reply::text (R"({"id":8,"email":"bob@example.com"})"));
        service.setReply (endpoints::userInfoPath, StandInService::Reply::text (R"({"userId":8,"country":"NO"})"));
        {
            LoginLayout login;
            submit (login, false);
        }
        ASSERT_EQ (shared->getUserId(), 8);
        service.setReply (endpoints::userInfoPath, StandInService::Reply::text (R"({"userId":8,"country":"SE"})"));
        UserProfileLayout page;
        ASSERT_TRUE (pumpUntil ([&] { return servicepart::get (shared->userData, "country") == "SE"; }));
        EXPECT_EQ (page.nameEditor.getText(), "");
        EXPECT_EQ (page.headlineEditor.getText(), "");
        EXPECT_EQ (page.urlEditor.getText(), "");
        EXPECT_FALSE (shared->userData.hasProperty ("balance"));
        EXPECT_FALSE (shared->userData.getChildWithName ("Sonarka").isValid());
        expectTheUsersSettings (*shared, false);
        ASSERT_TRUE (shared->saveUserDataAt (20000));
    }

    for (const auto& word : personsWords)
        EXPECT_FALSE (fileHolds (MySharedData::getUserDataFile(), word)) << word;
    SharedData restarted;
    EXPECT_EQ (restarted->getUserId(), 8);
    EXPECT_EQ (restarted->getUserName(), "");
    expectTheUsersSettings (*restarted, false);
}

TEST_F (UserTreeParts, AnEarlierVersionsFileIsMovedOnDiskAtTheFirstWriteReadsAsItDidAndALogoutLasts)
{
    // As earlier versions wrote it while Ann was signed in: the service's fields and the program's on the root, and
    // beside the program's nodes those that replies appended there.
    const auto earlierFile = [] (const std::function<void (juce::ValueTree&)>& replyNodes) {
        juce::ValueTree old ("userData");
        old.setProperty ("id", 5, nullptr);
        old.setProperty ("userId", 5, nullptr);
        old.setProperty ("email", "ann@example.com", nullptr);
        old.setProperty ("name", "Ann", nullptr);
        old.setProperty ("directory", appDir.getFullPathName(), nullptr);
        old.setProperty ("userHeadline", "Making filters", nullptr);
        old.getOrCreateChildWithName ("Vexley", nullptr).setProperty ("UISeedColor", "ff3366aa", nullptr);
        old.getOrCreateChildWithName ("Vexley", nullptr).setProperty ("contrast", 0.75, nullptr);
        old.getOrCreateChildWithName ("TestPlugin", nullptr).setProperty ("width", 1111, nullptr);
        old.getOrCreateChildWithName ("TestPlugin", nullptr).setProperty ("height", 777, nullptr);
        replyNodes (old);
        return old;
    };
    const struct
    {
        const char* what;
        juce::ValueTree old;
    } cases[] = {
        { "the account alone", earlierFile ([] (juce::ValueTree&) {}) },
        { "a reply's object named as the service's part",
          earlierFile ([] (juce::ValueTree& old) { old.appendChild (juce::ValueTree ("service").setProperty ("plan", "pro", nullptr), nullptr); }) },
        { "nodes a reply appended after the program's",
          earlierFile ([] (juce::ValueTree& old) {
              for (int i = 0; i < 3; ++i)
                  old.appendChild (juce::ValueTree ("Vexley").setProperty ("UISeedColor", "ff000000", nullptr), nullptr);
          }) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        appDir.deleteRecursively();
        ASSERT_TRUE (appDir.createDirectory());
        writeAsAnEarlierVersion (c.old);

        {
            SharedData shared;
            EXPECT_EQ (shared->getUserId(), 5);
            EXPECT_EQ (shared->getEmail(), "ann@example.com");
            EXPECT_EQ (shared->getUserName(), "Ann");
            expectTheUsersSettings (*shared);

            // The first write writes the new form, though nothing of the user's changed.
            ASSERT_TRUE (shared->saveUserDataAt (20000));
            const auto stored = storedUserTree();
            EXPECT_FALSE (stored.hasProperty ("email")) << stored.toXmlString();
            EXPECT_EQ (servicepart::get (stored, "email").toString(), "ann@example.com");
            EXPECT_EQ (stored["directory"].toString(), appDir.getFullPathName());
        }
        {
            SharedData restarted;
            EXPECT_EQ (restarted->getUserId(), 5);
            EXPECT_EQ (restarted->getUserName(), "Ann");
            expectTheUsersSettings (*restarted);
            UserProfileLayout page;
            page.buttonClicked (&page.logoutButton);
            ASSERT_TRUE (restarted->saveUserDataAt (20000));
        }

        SharedData afterLogout;
        EXPECT_EQ (afterLogout->getUserId(), -1);
        EXPECT_EQ (afterLogout->getEmail(), signedOutEmail);
        EXPECT_EQ (personHeldIn (afterLogout->userData), "");
        expectTheUsersSettings (*afterLogout, false);
        EXPECT_EQ (afterLogout->lastDirectory, appDir);
    }
}

namespace
{
/** Ann is signed in in this process and in another, which logs out and ends; then this one does `afterTheLogout`
    and writes. */
void aLogoutInAnotherProcessThen (StandInService& service, const std::function<void (MySharedData&)>& afterTheLogout, int signedInAs)
{
    service.setReply (endpoints::userInfoPath, StandInService::Reply::text (R"({"userId":5,"name":"Ann B"})"));
    service.setReply (endpoints::signInPath, StandInService::Reply::text (R"({"id":8,"userId":8,"email":"bob@example.com"})"));
    {
        SharedData shared;
        shared->update_OV_UserData (annSignedIn(), MySharedData::UserRecord::account);
        leaveTheUsersSettings (*shared);
        ASSERT_TRUE (shared->saveUserDataAt (20000));
    }

    SharedData shared;
    ASSERT_EQ (shared->getUserId(), 5);
    EXPECT_EXIT (
        {
            UserProfileLayout page;
            page.buttonClicked (&page.logoutButton);
            std::_Exit (shared->saveUserDataAt (20000) && ! fileHolds (MySharedData::getUserDataFile(), "ann@example.com") ? 0 : 3);
        },
        ::testing::ExitedWithCode (0), "");

    afterTheLogout (*shared);
    ASSERT_TRUE (shared->saveUserDataAt (20000));
    EXPECT_EQ (shared->getUserId(), signedInAs);
    EXPECT_EQ (storedUserTree().getChildWithName (servicepart::node).isValid(), signedInAs != -1) << storedUserTree().toXmlString();
    EXPECT_FALSE (fileHolds (MySharedData::getUserDataFile(), "ann@example.com"));
    EXPECT_FALSE (fileHolds (MySharedData::getUserDataFile(), "Making filters"));
    expectTheUsersSettings (*shared, false);
}
} // namespace

TEST_F (UserTreeParts, ALogoutInOneProcessWinsOverALaterUserInfoReplyInAnotherWhichIsSignedOutToo)
{
    aLogoutInAnotherProcessThen (
        service,
        [] (MySharedData& shared) {
            UserProfileLayout page;
            ASSERT_TRUE (pumpUntil ([&] { return shared.getUserName() == "Ann B" || shared.getUserId() == -1; }));
        },
        -1);
}

TEST_F (UserTreeParts, ASignInInOneProcessAfterALogoutInAnotherIsKept)
{
    aLogoutInAnotherProcessThen (
        service, [] (MySharedData&) { LoginLayout login; submit (login, false); }, 8);
}
