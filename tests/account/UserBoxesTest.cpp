// The user info box and the profile page against the stand-in service: their geometry, which tree they show
// and when they may be edited, edits stored in the user tree and file and sent, replies merged (never a
// "password"), log-out.

#include "account/UserInfoBox.h"
#include "account/UserProfileLayout.h"
#include "foundation/ValueTreeReader.h"

#include "AccountTestSupport.h"

using namespace vexley;
using namespace vexley::test;

namespace
{
using Rect = juce::Rectangle<int>;

// Builds a detached tree to hand to a box as the service's record of a user. Properties are set in
// list order, so a name given twice keeps its last value.
juce::ValueTree userTree (std::initializer_list<std::pair<const char*, juce::var>> properties)
{
    juce::ValueTree tree ("user");
    for (const auto& [name, value] : properties)
        tree.setProperty (name, value, nullptr);
    return tree;
}

/** The user file as written, read back. */
juce::ValueTree userFile()
{
    juce::MemoryBlock data;
    MySharedData::getUserDataFile().loadFileAsData (data);
    // The stream reads the block in place (false means no copy), so the block must outlive it. If
    // the file could not be read, the tree returned is invalid and its properties read as empty,
    // which fails the caller's comparison instead of crashing.
    juce::MemoryInputStream in (data, false);
    return juce::ValueTree::readFromStream (in);
}

// Answers both user-info addresses with an empty JSON object, so a box or page that sends or asks
// gets a valid reply that names no field. A test that needs more sets its own reply over these.
struct UserBoxes : AccountTest
{
    void SetUp() override
    {
        // The base SetUp is hidden by this one and has to be called by hand, before the replies
        // are set on the service it shares with the tests.
        AccountTest::SetUp();
        service.setReply (endpoints::setUserInfoPath, json ("{}"));
        service.setReply (endpoints::userInfoPath, json ("{}"));
    }
};

using ProfilePage = UserBoxes;
} // namespace

TEST_F (UserBoxes, InfoBoxGeometryInThreeRowsAndOne)
{
    UserInfoBox box;
    // At height 100 the picture is a square of 100 - 2 * 4 = 92, and the editors start at 4 + 92 +
    // 4 = 100. Their rows are 20 high and 25 apart, at y 4, 29 and 54.
    box.setBounds (0, 0, 292, 100);
    EXPECT_EQ (box.imageBox.getBounds(), Rect (4, 4, 92, 92));
    EXPECT_EQ (box.nameEditor.getBounds(), Rect (100, 4, 187, 20));
    EXPECT_EQ (box.headlineEditor.getBounds(), Rect (100, 29, 187, 20));
    EXPECT_EQ (box.urlEditor.getBounds(), Rect (100, 54, 187, 20));
    // The third row is given bounds but stays hidden in this layout, so bounds alone do not tell
    // what is on show.
    EXPECT_FALSE (box.urlEditor.isVisible());

    UserInfoBox row;
    // In the single-row layout the picture fills the height without a margin. The name starts at
    // 60 + 4 = 64 and is 300 - 64 - 4 = 232 wide and 60 - 2 * 4 = 52 high.
    row.setBounds (0, 0, 300, 60);
    EXPECT_EQ (row.imageBox.getBounds(), Rect (0, 0, 60, 60));
    EXPECT_EQ (row.nameEditor.getBounds(), Rect (64, 4, 232, 52));
}

TEST_F (UserBoxes, InfoBoxShowsTheTreeAndIsEditableOnlyForTheSignedInUser)
{
    signInAs (5);
    UserInfoBox box;
    box.setBounds (0, 0, 292, 100);

    // Ownership goes by "userId" alone: the second tree has the signed-in user's number under "id"
    // and is still read-only. A user's own empty headline and url stay visible so that they can be
    // filled in, while for others an empty field is hidden and one with text is shown.
    const struct
    {
        const char* what;
        juce::ValueTree tree;
        const char* name;
        bool editable;
        bool headlineVisible;
        bool urlVisible;
    } cases[] = {
        { "label name first", userTree ({ { "label_name", "Shown" }, { "name", "Real" }, { "userId", 5 } }), "Shown", true, true, true },
        { "own tree without userId", userTree ({ { "name", "Ann" }, { "id", 5 } }), "Ann", false, false, false },
        { "another user", userTree ({ { "name", "Bo" }, { "headline", "" }, { "url", "https://bo.example" }, { "userId", 9 } }),
          "Bo", false, false, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // One box serves all the cases, so setUser must also undo what the tree before it switched
        // on or off.
        box.setUser (c.tree);
        EXPECT_EQ (box.nameEditor.getText(), c.name);
        EXPECT_EQ (box.nameEditor.isEnabled(), c.editable);
        EXPECT_EQ (box.headlineEditor.isVisible(), c.headlineVisible);
        EXPECT_EQ (box.urlEditor.isVisible(), c.urlVisible);
    }

    // The last tree left the url visible, which is what makes this a real check of the layout
    // hiding it.
    box.resized();
    EXPECT_FALSE (box.urlEditor.isVisible()) << "hidden again by the three-row layout";
}

TEST_F (UserBoxes, InfoBoxTakesTheUserInfoReplyOfItsOwnClient)
{
    service.setReply (endpoints::userInfoPath, json (R"({"name":"Cy","headline":"Hello","id":0})"));
    UserInfoBox box;
    // The request goes through the box's own client and the answer arrives later on the message
    // loop, hence the wait for the name before anything else is read.
    box.api.getUserInfo (12);
    ASSERT_TRUE (pumpUntil ([&] { return box.nameEditor.getText() == "Cy"; }));
    EXPECT_EQ (box.headlineEditor.getText(), "Hello");
    EXPECT_EQ (service.getRequests (endpoints::userInfoPath)[0].field ("user_id"), "12");
    // The picture box ends with the id given in the reply, 0, and not with the 12 that was asked
    // for.
    EXPECT_EQ (box.imageBox.userId, 0);
}

TEST_F (UserBoxes, InfoBoxEditIsStoredSavedAndSent)
{
    signInAs (5);
    UserInfoBox box;
    // The tree must carry the signed-in user's "userId", or the editors would be disabled and the
    // edits below would not be those of an owner.
    box.setUser (userTree ({ { "name", "Ann" }, { "userId", 5 } }));
    ASSERT_TRUE (box.nameEditor.isEnabled());

    box.nameEditor.setText ("Annie");
    // Losing the focus is what commits an edit. The handler is called directly, so the test needs
    // no window with real keyboard focus.
    box.textEditorFocusLost (box.nameEditor);
    box.urlEditor.setText ("https://ann.example");
    box.textEditorFocusLost (box.urlEditor);

    // The tree and the service use different names for the same value: "user_name" and "userURL"
    // are stored, "name" and "url" are sent.
    EXPECT_EQ (user()["user_name"].toString(), "Annie");
    EXPECT_EQ (user()["userURL"].toString(), "https://ann.example");
    EXPECT_EQ (userFile()["userURL"].toString(), "https://ann.example");

    // Nothing is pumped before this read, so each request must have reached the service by the
    // time its focus handler returned. There is one request per edit, holding the e-mail and the
    // edited field only.
    const auto sent = service.getRequests (endpoints::setUserInfoPath);
    ASSERT_EQ (sent.size(), 2);
    EXPECT_EQ (sent[0].fieldNames(), juce::StringArray ({ "user_email", "name" }));
    EXPECT_EQ (sent[0].field ("name"), "Annie");
    EXPECT_EQ (sent[1].field ("url"), "https://ann.example");
}

//==============================================================================
TEST_F (ProfilePage, GeometryOfTheSignedInPage)
{
    signInAs (5);
    UserProfileLayout page;
    page.setBounds (0, 0, 380, 382);
    juce::Image image (juce::Image::ARGB, 380, 382, true);
    juce::Graphics g (image);
    // The image is not compared with anything; the page only has to paint without failing and keep
    // the positions checked below.
    page.paint (g);

    EXPECT_EQ (page.imageBox.getBounds(), Rect (10, 20, 95, 95));
    EXPECT_EQ (page.nameEditor.getBounds(), Rect (215, 22, 145, 16));
    EXPECT_EQ (page.logoutButton.getBounds(), Rect (253, 95, 116, 20));
    EXPECT_EQ (page.logoutButton.getButtonText(), "Logout");

    // The page corrects its own height: asked for 150, it ends at 200.
    page.setBounds (0, 0, 380, 150);
    EXPECT_EQ (page.getHeight(), 200) << "never below its minimum height";
}

TEST_F (ProfilePage, UserInfoReplyIsMergedWithoutAPassword)
{
    signInAs (5);
    // The reply must be in place before the page is built, because the page asks for the user's
    // data without being told to.
    service.setReply (endpoints::userInfoPath,
                      json (R"({"user_name":"ann_r","userHeadline":"Hi there","country":"NZ","password":"leaked-secret"})"));
    UserProfileLayout page;

    // "country" marks the arrival of the reply. The fields are looked up through servicepart, the
    // part of the tree kept for what the service said, and not on the root.
    ASSERT_TRUE (pumpUntil ([&] { return servicepart::has (user(), "country"); }));
    EXPECT_EQ (service.getRequests (endpoints::userInfoPath)[0].field ("user_id"), "5");
    EXPECT_EQ (servicepart::get (user(), "user_name").toString(), "ann_r");
    EXPECT_EQ (servicepart::get (user(), "userHeadline").toString(), "Hi there");
    // Looks at the whole user tree after the merge, since the reply did carry a password next to
    // fields that were accepted.
    EXPECT_FALSE (holdsPassword (user()));
    EXPECT_EQ (page.nameEditor.getText(), "ann_r");
    EXPECT_EQ (page.headlineEditor.getText(), "Hi there");
}

TEST_F (ProfilePage, NameEditIsStoredSavedAndSent)
{
    signInAs (5);
    UserProfileLayout page;

    page.nameEditor.setText ("Ann B");
    page.textEditorFocusLost (page.nameEditor);
    EXPECT_EQ (user()["user_name"].toString(), "Ann B");
    EXPECT_EQ (userFile()["user_name"].toString(), "Ann B");

    // Emptying the name still sends a request, but one without a "name" field, so the service is
    // not told to clear it.
    page.nameEditor.setText ("");
    page.textEditorFocusLost (page.nameEditor);

    const auto sent = service.getRequests (endpoints::setUserInfoPath);
    ASSERT_EQ (sent.size(), 2);
    EXPECT_EQ (sent[0].field ("name"), "Ann B");
    EXPECT_EQ (sent[0].field ("user_email"), "ann@example.com");
    EXPECT_EQ (sent[1].fieldNames(), juce::StringArray ({ "user_email" })) << "an emptied name sends only the e-mail";

    // Kept as it stands: with a "name" in the tree the page goes back to showing it.
    accountRecordOf (user()).setProperty ("name", "Old Name", nullptr);
    page.nameEditor.setText ("New Name");
    page.textEditorFocusLost (page.nameEditor);
    EXPECT_EQ (user()["user_name"].toString(), "New Name");
    EXPECT_EQ (page.nameEditor.getText(), "Old Name");
}

TEST_F (ProfilePage, LogOutForgetsWhatTheServiceSaidKeepsTheProgramsNodesAndTellsTheWindow)
{
    signInAs (5);
    // Stands for data the program keeps in the user tree itself, which has to survive the log-out
    // while the service's node is removed.
    user().getOrCreateChildWithName ("Vexley", nullptr).setProperty ("version", 8.28, nullptr);
    UserProfileLayout page;
    ChangeCounter changes;
    page.addChangeListener (&changes);

    page.buttonClicked (&page.logoutButton);
    // Change messages are delivered asynchronously, so the listener is called only once the loop
    // runs. The result is not checked here because the count below would show a missing message.
    pumpUntil ([&] { return changes.count.load() > 0; });

    EXPECT_FALSE (user().getChildWithName (servicepart::node).isValid());
    EXPECT_EQ ((double) user().getChildWithName ("Vexley")["version"], 8.28);
    EXPECT_EQ (shared->getUserId(), -1);
    EXPECT_EQ (page.logoutButton.getButtonText(), "Login");
    EXPECT_FALSE (page.nameEditor.isEnabled());
    EXPECT_EQ ((int) changes.count, 1);

    // Signed out, nothing is stored or sent, and "Login" does nothing.
    page.nameEditor.setText ("ghost");
    page.textEditorFocusLost (page.nameEditor);
    page.buttonClicked (&page.logoutButton);
    // Gives a second change message or a late request time to turn up; without the wait the
    // unchanged counts below would prove little.
    pumpFor (50);
    EXPECT_FALSE (user().hasProperty ("user_name"));
    EXPECT_TRUE (service.getRequests (endpoints::setUserInfoPath).isEmpty());
    EXPECT_EQ ((int) changes.count, 1);
    // The counter is declared after the page and so is destroyed before it; unregistering keeps
    // the page from holding a dangling listener.
    page.removeChangeListener (&changes);
}
