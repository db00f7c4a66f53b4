// The account and update windows on a real (virtual) display, as the main menu opens them: the sign-in panel
// while signed out, NEWS after a sign-in against the stand-in service, the sign-in panel again after log-out,
// the section tabs, the fixed size, the sections deleted with the window, and the windows' ends (the plug-in
// deleted while the account window is open; the framework's shut-down with both windows open: run this program
// under AddressSanitizer to see them), and the "LATEST PRESETS" section searching the local presets. Writes
// account-signed-out.png, account-news.png, account-latest-presets.png, update-window.png and profile-page.png
// beside the test program.

#include "account/AccountUI.h"
#include "support/Pictures.h"
#include "account/AutoUpdaterUI.h"
#include "account/NewsList.h"
#include "account/UserProfileLayout.h"
#include "browser/SearchLayout.h"
#include "library/libraryManager.h"
#include "editor/AP_Editor.h"
#include "foundation/Style.h"
#include "widgets/Tooltips.h"

#include "account/AccountTestSupport.h"
#include "core/InternalPluginTestSupport.h"
#include "widgets/WidgetTestSupport.h"

using namespace vexley;
using namespace vexley::test;

namespace
{
using Rect = juce::Rectangle<int>;
using Safe = juce::Component::SafePointer<juce::Component>;

// Two news items in one array. The second has an empty action and no action_url at all, so the
// wait for two entries in the sign-in test also shows that an item without a link is still listed.
const juce::String newsReply = R"([{"headline":"Vexley 8.30 is out","body":"Sharper envelopes and a new LFO shape.","action":"Read","action_url":"https://news.example/830"},)"
                               R"({"headline":"Free pack: Tape Drums","body":"Twenty presets for the envelope filter.","action":""}])";

// Fixture for every test here. It adds to AccountTest a display check, default replies for the
// requests the windows make, and helpers to reach, picture and click the account window's content.
struct AccountWindow : AccountTest
{
    void SetUp() override
    {
        AccountTest::SetUp();
        // A fatal failure in SetUp makes the test framework skip the test body, so without a
        // display no test goes on to open a window.
        ASSERT_NE (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay(), nullptr) << "needs a display";
        // The replies are in place before any test opens a window, so a request sent on opening
        // already has its answer. A test that needs other data sets its own reply for the path
        // before opening, as the update window test does.
        service.setReply (endpoints::newsPath, json (newsReply));
        service.setReply (endpoints::userInfoPath, json (R"({"userId":5,"name":"Ann","user_name":"ann"})"));
        service.setReply (endpoints::currentVersionsPath, json ("[]"));
        service.setReply (endpoints::setUserInfoPath, json ("{}"));
    }

    // Gives null when the window is null, is not a SettingsWindow or holds some other content,
    // since dynamic_cast passes null through. Callers assert on the result before they use it.
    static AccountUI* contentOf (juce::Component* window)
    {
        auto* settings = dynamic_cast<SettingsWindow*> (window);
        return settings != nullptr ? dynamic_cast<AccountUI*> (settings->getContent()) : nullptr;
    }

    // Returns void because ASSERT_TRUE leaves the function with a plain return. A picture that
    // can't be written fails the test but doesn't stop the caller, which still goes on to delete
    // its window.
    static void snapshot (juce::Component& c, const juce::String& name)
    {
        const auto image = c.createComponentSnapshot (c.getLocalBounds());
        ASSERT_TRUE (writePictureBesideProgram (image, name));
    }

    /** Clicks the section tabs and waits until the window has heard of it. */
    static void clickSelector (AccountUI& ui, int y)
    {
        // The counter lives on this stack frame, so it is removed from the selector before the
        // function returns; otherwise the selector would keep a pointer to a dead listener. The
        // result of the wait is not checked here: a click that is never reported shows up in the
        // caller's expectations.
        ChangeCounter heard;
        ui.selector.addChangeListener (&heard);
        ui.selector.mouseDown (mouseAt (ui.selector, 10.0f, (float) y));
        pumpUntil ([&] { return heard.count.load() > 0; });
        ui.selector.removeChangeListener (&heard);
    }

    // A fixture member, so it outlasts the windows a test body opens and deletes. The shut-down
    // test takes the sheet out of it by hand.
    ScopedStyle style;
};
} // namespace

TEST_F (AccountWindow, SignedOutShowsOnlyTheSignInPanel)
{
    // A SafePointer doesn't own the window; it only turns null when the window is deleted. That is
    // why the test deletes the window itself at the end.
    Safe window (openAccountWindow (nullptr));
    auto* ui = contentOf (window);
    ASSERT_NE (ui, nullptr);
    pumpFor (100);

    EXPECT_EQ (ui->getBounds().getWidth(), 640);
    EXPECT_EQ (ui->getBounds().getHeight(), 422);
    EXPECT_TRUE (ui->login.isVisible());
    EXPECT_EQ (ui->login.getBounds(), Rect (20, 140, 200, 322));
    EXPECT_FALSE (ui->selector.isVisible());
    EXPECT_FALSE (ui->viewport.isVisible());
    EXPECT_EQ (dynamic_cast<SettingsWindow*> (window.getComponent())->getTitle(), "My Account");

    // The size is read straight after the call with no pumping, so the window must restore 640 by
    // 422 within setSize itself.
    ui->setSize (300, 200);
    EXPECT_EQ (ui->getWidth(), 640) << "any size snaps back";
    EXPECT_EQ (ui->getHeight(), 422);

    snapshot (*ui, "account-signed-out.png");
    delete window.getComponent();
}

TEST_F (AccountWindow, SignInShowsNewsAndLogOutTheSignInPanel)
{
    // Set before the submit button is clicked, because the click is what sends the sign-in
    // request.
    service.setReply (endpoints::signInPath, json (R"({"id":5,"email":"ann@example.com"})"));
    Safe window (openAccountWindow (nullptr));
    auto* ui = contentOf (window);
    ASSERT_NE (ui, nullptr);

    ui->login.buttonClicked (&ui->login.loginTab);
    ui->login.userField.setText ("ann@example.com", juce::sendNotificationSync);
    ui->login.passwordField.setText ("Zq7-unlikely-Pw", juce::sendNotificationSync);
    ui->login.buttonClicked (&ui->login.submitButton);

    // The reply arrives through the message loop, so the switch from panel to sections has to be
    // waited for. The assertion stops the test here if sign-in fails, since the checks below need
    // the sections.
    ASSERT_TRUE (pumpUntil ([&] { return ui->selector.isVisible(); }));
    EXPECT_FALSE (ui->login.isVisible());
    EXPECT_EQ (ui->selector.getBounds(), Rect (20, 50, 200, 352));
    EXPECT_EQ (ui->viewport.getBounds(), Rect (250, 40, 380, 372));
    auto* news = dynamic_cast<NewsList*> (ui->getSection (0));
    ASSERT_NE (news, nullptr);
    EXPECT_EQ (ui->viewport.getViewedComponent(), news);
    // The section is 382 high and the viewport 372, so the section is 10 pixels taller than the
    // part on show.
    EXPECT_EQ (news->getBounds(), Rect (0, 0, 380, 382));

    // The list is in the viewport before its items have come; they arrive with a separate reply,
    // so the picture waits for both.
    ASSERT_TRUE (pumpUntil ([&] { return news->items.size() == 2; }));
    pumpFor (100);
    snapshot (*ui, "account-news.png");

    // The profile section can be fetched and used although NEWS is the one on show: sections exist
    // without their tab being clicked.
    auto* profile = dynamic_cast<UserProfileLayout*> (ui->getSection (1));
    ASSERT_NE (profile, nullptr);
    profile->buttonClicked (&profile->logoutButton);
    ASSERT_TRUE (pumpUntil ([&] { return ui->login.isVisible(); }));
    EXPECT_FALSE (ui->selector.isVisible());
    // Logging out must also drop the stored account node from the user's settings, not just change
    // what is visible.
    EXPECT_FALSE (user().getChildWithName (servicepart::node).isValid());

    delete window.getComponent();
}

TEST_F (AccountWindow, SectionTabsChooseByRowAndTheLastPixelRowChoosesNone)
{
    // Signing in before the window opens makes it start with the sections, so no sign-in form has
    // to be filled in.
    signInAs (5);
    Safe window (openAccountWindow (nullptr));
    auto* ui = contentOf (window);
    ASSERT_NE (ui, nullptr);
    ASSERT_EQ (ui->selector.getHeight(), 352);

    // The expected values fit rows of 352 / 3 = 117 whole pixels: 116 / 117 = 0, 117 / 117 = 1,
    // 234 / 117 = 2 and 351 / 117 = 3. Row 3 has no section, so the viewport keeps the one from
    // the click before. The cases therefore depend on their order.
    const struct
    {
        int y;
        int selected;
        int shown; // the section in the viewport afterwards
    } clicks[] = { { 116, 0, 0 }, { 117, 1, 1 }, { 234, 2, 2 }, { 351, 3, 2 } };

    for (const auto& c : clicks)
    {
        // Adds the click's y to any failure message from inside the loop.
        SCOPED_TRACE (c.y);
        clickSelector (*ui, c.y);
        EXPECT_EQ (ui->selector.selected, c.selected);
        EXPECT_EQ (ui->viewport.getViewedComponent(), ui->getSection (c.shown));
    }

    EXPECT_NE (dynamic_cast<SearchLayout*> (ui->getSection (2)), nullptr);
    // 120 / 117 = 1, the profile row. This also shows that a click on a real row works again after
    // the one that chose none.
    clickSelector (*ui, 120);
    auto* profile = dynamic_cast<UserProfileLayout*> (ui->getSection (1));
    ASSERT_NE (profile, nullptr);
    EXPECT_EQ (profile->getBounds(), Rect (0, 0, 380, 382));
    pumpFor (100);
    snapshot (*ui, "profile-page.png"); // the page as it shows: in the window, on its background
    delete window.getComponent();
}

TEST_F (AccountWindow, LatestPresetsIsTheSearchPanelListingLocalPresets)
{
    auto& library = *shared->getLibrary();
    // A ValueTree is a handle to shared data, so the edits made through this copy are edits to the
    // library's own list.
    auto list = library.getPresetsListFor ("Vexley");
    {
        // The list is changed only under the library's lock, here and in the clean-up at the end.
        // The braces release it before the window opens and the search starts.
        const juce::ScopedLock sl (LibraryManager::getListLock());
        // Starts from an empty list, so the count of exactly three below can't be upset by presets
        // already there.
        list.removeAllChildren (nullptr);
        for (const auto* name : { "Warm Sweep", "Glass Wah", "Slow Bloom" })
            list.appendChild (juce::ValueTree ("Preset").setProperty ("name", name, nullptr).setProperty ("pack", "Core", nullptr), nullptr);
    }
    // Clears search settings held by the shared library, which could otherwise filter out some of
    // the three presets.
    library.api.searchParameters = SearchParameters();
    // The service answers with no presets, so the names found below can only come from the local
    // list.
    service.setReply (endpoints::presetSearchPath, json (R"({"presets":[],"pagination":{"page":1,"pages":1}})"));

    auto plugin = std::make_unique<TestProcessor> ("Vexley");
    plugin->becomeTopLevel (false);
    signInAs (5);
    Safe window (openAccountWindow (plugin.get()));
    auto* ui = contentOf (window);
    ASSERT_NE (ui, nullptr);
    clickSelector (*ui, 240);

    auto* panel = dynamic_cast<SearchLayout*> (ui->getSection (2));
    ASSERT_NE (panel, nullptr);
    EXPECT_EQ (ui->viewport.getViewedComponent(), panel);
    EXPECT_EQ (panel->getBounds(), Rect (0, 0, 380, 382));
    EXPECT_EQ (panel->searchBox.getBounds(), Rect (95, 0, 190, 20)) << "the panel's own narrow layout";
    EXPECT_EQ (panel->cols.getBounds(), Rect (0, 24, 380, 358));

    // Reads the results afresh on each call. A missing child gives an invalid tree with nothing to
    // loop over, so before the search has finished this returns an empty array and can be polled.
    const auto allNames = [panel] {
        juce::StringArray names;
        const auto all = panel->getResults().getChildWithName ("packs").getChildWithProperty ("name", "All");
        for (const auto& item : all.getChildWithName ("presets"))
            names.add (item["name"].toString());
        return names;
    };
    ASSERT_TRUE (pumpUntil ([&] { return allNames().size() == 3; })) << allNames().joinIntoString (", ");
    EXPECT_TRUE (allNames().contains ("Glass Wah"));
    EXPECT_TRUE (pumpUntil ([&] { return ! service.getRequests (endpoints::presetSearchPath).isEmpty(); }))
        << "and it asks the service";
    pumpFor (200);
    snapshot (*ui, "account-latest-presets.png");

    // Closing the window mid-search ends the panel and its search thread with it.
    panel->searchBox.setText ("o", juce::sendNotification);
    // Taken before the window is deleted, because the raw panel pointer dangles afterwards and
    // can't be tested.
    Safe section (panel);
    delete window.getComponent();
    EXPECT_EQ (section, nullptr);
    // The plug-in goes after the window. In the other order its deletion would close the window
    // first, as a later test shows.
    plugin.reset();
    pumpFor (50);
    const juce::ScopedLock sl (LibraryManager::getListLock());
    // Leaves the shared library's list empty again for whatever runs next.
    list.removeAllChildren (nullptr);
}

TEST_F (AccountWindow, DeletingTheWindowDeletesEverySection)
{
    signInAs (5);
    auto* window = openAccountWindow (nullptr);
    auto* ui = contentOf (window);
    ASSERT_NE (ui, nullptr);
    // Only one section is in the viewport, but all three must exist now and be null after the
    // delete, so the hidden ones are owned by the window too.
    Safe sections[] = { ui->getSection (0), ui->getSection (1), ui->getSection (2) };
    for (auto& s : sections)
        ASSERT_NE (s, nullptr);

    delete window;
    for (auto& s : sections)
        EXPECT_EQ (s, nullptr);
}

TEST_F (AccountWindow, ThePluginDeletedWhileTheWindowIsOpenClosesIt)
{
    auto plugin = std::make_unique<TestProcessor> ("Host");
    plugin->becomeTopLevel (false);

    Safe window (openAccountWindow (plugin.get()));
    auto* ui = contentOf (window);
    ASSERT_NE (ui, nullptr);
    EXPECT_EQ (ui->getPlugin(), plugin.get());
    pumpFor (50);

    plugin.reset();
    // Checked with no pumping in between: the window must be gone by the time the plug-in's
    // destructor has finished. The test therefore doesn't delete it.
    EXPECT_EQ (window, nullptr);
    // Gives messages still queued a chance to run now that both window and plug-in are gone, so
    // that a late use of either happens inside this test.
    pumpFor (100);
}

TEST_F (AccountWindow, TheFrameworksShutDownWithBothWindowsOpen)
{
    signInAs (5);
    Safe account (openAccountWindow (nullptr));
    Safe update (openUpdateWindow (nullptr));
    auto* ui = contentOf (account);
    ASSERT_NE (ui, nullptr);
    Safe profile (ui->getSection (1));
    pumpFor (100);

    // The window floating on the desktop leaves its screen: only the contents are DeletedAtShutdown then.
    dynamic_cast<SettingsWindow*> (update.getComponent())->placeOnDesktop();
    pumpFor (50);

    (void) style.style.release(); // the style sheet is a DeletedAtShutdown too: the shut-down deletes it
    // The account window and its sections must be gone when this returns, as the next two checks
    // don't pump.
    juce::DeletedAtShutdown::deleteAll();
    EXPECT_EQ (account, nullptr);
    EXPECT_EQ (profile, nullptr);
    // The update window may take some turns of the message loop to go. The wait's result is
    // ignored because the next line reports a window that stayed.
    pumpUntil ([&] { return update == nullptr; });
    EXPECT_EQ (update, nullptr);
}

//==============================================================================
TEST_F (AccountWindow, UpdateWindowSnapshot)
{
    service.setReply (endpoints::currentVersionsPath, json (
                                                          R"([{"product":"Vexley","version":"8.30","download":")" + service.getBaseAddress() + R"(/dl/Vexley.pkg"},)"
                                                                                                                                               R"({"product":"Glimmerbox","version":"2.10","download":")"
                                                          + service.getBaseAddress() + R"(/dl/Glimmerbox.pkg"},)"
                                                                                       R"({"product":"Tape Echo","version":"1.40","download":")"
                                                          + service.getBaseAddress() + R"(/dl/Tape.pkg"}])"));
    // One product for each button text: 8.28 is older than the offered 8.30, 2.10 equals the
    // offered 2.10, and Tape Echo has no entry and so counts as not installed. Versions are stored
    // as numbers but offered as text, so the two forms must compare as equal.
    user().getOrCreateChildWithName ("Vexley", nullptr).setProperty ("version", 8.28, nullptr);
    user().getOrCreateChildWithName ("Glimmerbox", nullptr).setProperty ("version", 2.10, nullptr);

    Safe window (openUpdateWindow (nullptr));
    auto* settings = dynamic_cast<SettingsWindow*> (window.getComponent());
    ASSERT_NE (settings, nullptr);
    EXPECT_EQ (settings->getTitle(), "Orvane Software Plugins");
    auto* ui = dynamic_cast<AutoUpdaterUI*> (settings->getContent());
    ASSERT_NE (ui, nullptr);
    // The count is tested first so that the third button exists before its text is read.
    ASSERT_TRUE (pumpUntil ([&] { return ui->buttons.size() == 3 && ui->buttons[2]->getButtonText() == "Download"; }));

    EXPECT_EQ (ui->buttons[0]->getButtonText(), "Get Update");
    EXPECT_EQ (ui->buttons[1]->getButtonText(), "Up To Date");
    EXPECT_EQ (ui->buttons[2]->getButtonText(), "Download");
    snapshot (*settings, "update-window.png"); // with the frame that gives it its background
    delete window.getComponent();
}
