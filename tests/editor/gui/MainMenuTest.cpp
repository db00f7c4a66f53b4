// The main menu's choices on a real (virtual) display: each window by its title and owner, the updater made
// once and reused, the administrator's scanner (a second one for the same plug-in refused), the colour
// editor's place, focus, sliders and closing, a late callback after the window went, and a processor deleted
// with its windows open. Also the product's editor creation with its one usage report at the stand-in service.

#include "account/AutoUpdater.h"
#include "dsp/ModFilter.h"
#include "editor/AP_Editor.h"
#include "editor/ColorShifter.h"
#include "editor/EditorCreation.h"
#include "editor/EditorWindows.h"
#include "foundation/Style.h"
#include "foundation/WindowRegistry.h"
#include "service/ServiceAddress.h"
#include "widgets/OV_Combobox.h"
#include "widgets/Tooltips.h"

#include "../EditorTestSupport.h"
#include "support/SignedIn.h"
#include "support/StandInService.h"

#include <gtest/gtest.h>

using namespace vexley;
using namespace vexley::test;

namespace
{
using Safe = juce::Component::SafePointer<juce::Component>;

// Puts a real editor window on the desktop for one plug-in and drives the menu through its layout.
// Leftover windows are deleted in TearDown before the editor goes, and the plug-in outlives both,
// because it is declared before the editor and destroyed after it.
struct MainMenuTest : ::testing::Test
{
    void SetUp() override
    {
        // A failed ASSERT here skips the test body, but TearDown still runs, so TearDown has to
        // cope with an editor that was not made.
        ASSERT_NE (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay(), nullptr) << "needs a display";
        juce::LookAndFeel::setDefaultLookAndFeel (style.style.get());
        // Set before the editor is built, so that the editor finds the setting when it is created.
        shared->getProductNode().setProperty ("useGL", false, nullptr);
        shared->debugMode = false;
        editor = std::make_unique<AP_Editor> (plugin->createNativeUI(), plugin.get());
        editor->setTopLeftPosition (100, 100);
        editor->addToDesktop (juce::ComponentPeer::windowIsTemporary);
        editor->setVisible (true);
        pumpFor (50);
    }

    void TearDown() override
    {
        shared->debugMode = false;
        // Drops a starter that a test installed; such a lambda may hold references to locals of a
        // test that has ended.
        scanner::setStarter ({});
        // Walks its own array of the windows, so deletions that change the registry cannot disturb
        // the loop.
        for (auto* w : juce::Array<juce::Component*> (windows::ownedBy (plugin.get())))
            delete w;
        editor.reset();
        auto& desktop = juce::Desktop::getInstance();
        // Counts down because deleting a screen takes it off the desktop and shifts the later
        // indices. This also catches windows that the plug-in does not own, such as the updater's.
        for (int i = desktop.getNumComponents(); --i >= 0;)
            if (auto* screen = dynamic_cast<Screen*> (desktop.getComponent (i)))
                delete screen;
        pumpFor (50);
    }

    /** The settings windows on screen with this title. */
    static juce::Array<SettingsWindow*> windowsTitled (const juce::String& title)
    {
        juce::Array<SettingsWindow*> found;
        auto& desktop = juce::Desktop::getInstance();
        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (auto* screen = dynamic_cast<Screen*> (desktop.getComponent (i)))
                if (auto* w = dynamic_cast<SettingsWindow*> (screen->getContent()); w != nullptr && w->getTitle() == title)
                    found.add (w);
        return found;
    }

    ScopedStyle style;
    juce::SharedResourcePointer<MySharedData> shared;
    std::unique_ptr<EditorTestPlugin> plugin = std::make_unique<EditorTestPlugin>();
    std::unique_ptr<AP_Editor> editor;
};

/** A scanner that runs until told to stop. */
struct HeldScanner : juce::Thread
{
    HeldScanner() : juce::Thread ("OV Content RESCANNER") {}
    void run() override
    {
        // The stop flag is looked at about every 10 ms, so the thread ends soon after it is told
        // to.
        while (! threadShouldExit())
            wait (10);
    }
};
} // namespace

TEST_F (MainMenuTest, EachChoiceOpensItsWindowForTheProcessor)
{
    struct Case
    {
        int id;
        const char* title;
        bool ownedByThePlugin;
    };
    for (const auto& c : { Case { 1, "My Account", true }, Case { 4, "Automation", true },
                           Case { 5, "Orvane Software Plugins", false } })
    {
        myMenuCallback (c.id, &editor->layout);
        // The result is not checked here: if the window does not come, the size check below
        // reports it with its title.
        pumpUntil ([&] { return ! windowsTitled (c.title).isEmpty(); });
        const auto found = windowsTitled (c.title);
        ASSERT_EQ (found.size(), 1) << c.title;
        // Checks both directions: the first two windows must belong to the plug-in, and the
        // updater's must not.
        EXPECT_EQ (windows::ownedBy (plugin.get()).contains (found[0]), c.ownedByThePlugin) << c.title;
    }

    // Nothing for no choice, "Audio & Midi" and ids out of range.
    const int before = juce::Desktop::getInstance().getNumComponents();
    for (int id : { 0, -1, 2, 12, 99 })
        myMenuCallback (id, &editor->layout);
    // Gives a window that opens by a posted message time to appear before the count is compared.
    pumpFor (20);
    EXPECT_EQ (juce::Desktop::getInstance().getNumComponents(), before);
}

TEST_F (MainMenuTest, UpdaterIsMadeOnceAndReused)
{
    // Shared data may still hold an updater from earlier use, so the test starts from none.
    shared->updater.reset();
    myMenuCallback (5, &editor->layout);
    auto* first = shared->updater.get();
    ASSERT_NE (first, nullptr);
    myMenuCallback (5, &editor->layout);
    EXPECT_EQ (shared->updater.get(), first);
    // The updater is reused but the window is not: two choices leave two windows on screen. They
    // are counted without pumping, so both must open inside the callback.
    EXPECT_EQ (windowsTitled ("Orvane Software Plugins").size(), 2);
}

TEST_F (MainMenuTest, ShowDebugShowsTheDebugButtonAtOnce)
{
    // Nothing is pumped before the checks, so the flag and the button have to change within the
    // call itself.
    myMenuCallback (6, &editor->layout);
    EXPECT_TRUE (shared->debugMode);
    EXPECT_TRUE (editor->layout.debugButton.isVisible());
    EXPECT_TRUE (windowsTitled ("DEBUG").isEmpty()) << "this product has no debug view";
}

TEST_F (MainMenuTest, ScannerTasksRunOneAtATimePerPlugin)
{
    juce::Array<int> started;
    // Replaces the real scanner with a thread that runs until stopped and notes the task numbers,
    // so the test decides how long a scan lasts. The thread is handed over as a raw pointer and
    // not deleted here.
    scanner::setStarter ([&] (InternalPlugin&, int task) -> juce::Thread* {
        started.add (task);
        auto* t = new HeldScanner();
        t->startThread();
        return t;
    });

    myMenuCallback (7, &editor->layout);
    EXPECT_TRUE (scanner::isRunningFor (*plugin));
    myMenuCallback (11, &editor->layout); // refused while the first runs
    // Choice 7 starts task 0. Choice 11 would add task 4, and its absence shows that the refusal
    // comes before the starter is called.
    EXPECT_EQ (started, juce::Array<int> ({ 0 }));

    EditorTestPlugin other;
    EXPECT_TRUE (scanner::startTask (other, 3)) << "another plug-in may scan at the same time";

    scanner::stopAll();
    EXPECT_FALSE (scanner::isRunningFor (*plugin));
    myMenuCallback (11, &editor->layout);
    // Task 3 came from the other plug-in. Choice 11 now gets through as task 4, and the refused
    // attempt was not kept for later.
    EXPECT_EQ (started, juce::Array<int> ({ 0, 3, 4 }));
    // Ends the held threads before the other plug-in and the list of started tasks go out of
    // scope.
    scanner::stopAll();
}

TEST_F (MainMenuTest, LateCallbackAfterTheWindowWentDoesNothing)
{
    // The callback is made while the layout lives and called after it has gone, as happens when a
    // menu is still open while its window closes.
    auto callback = editor->layout.makeMenuCallback();
    editor.reset();
    for (int id : { 1, 3, 4, 5, 6 })
        callback (id); // the layout has gone: nothing opens, nothing is touched
    pumpFor (20);
    EXPECT_TRUE (windowsTitled ("My Account").isEmpty());
    // Choice 6 turns debug mode on when the layout is there, and SetUp turned it off, so a flag
    // still off shows that the callback stopped early.
    EXPECT_FALSE (shared->debugMode);
}

TEST_F (MainMenuTest, ProcessorDeletedWithItsWindowsOpenClosesThem)
{
    editor->layout.saveButton.triggerClick();
    // A triggered click is delivered through the message loop, so the window appears only after
    // pumping.
    pumpUntil ([&] { return ! windowsTitled ("Save Preset").isEmpty(); });
    myMenuCallback (4, &editor->layout);
    pumpUntil ([&] { return ! windowsTitled ("Automation").isEmpty(); });
    auto saved = windowsTitled ("Save Preset");
    auto automation = windowsTitled ("Automation");
    ASSERT_EQ (saved.size(), 1);
    ASSERT_EQ (automation.size(), 1);
    // Safe pointers become null when their component is deleted, which lets the test ask about
    // windows that may be gone.
    Safe safeSave (saved[0]), safeAutomation (automation[0]);

    editor.reset(); // the host closes the window first, as it must
    plugin.reset();
    // Nothing is pumped between the deletion and this check, so the windows must be closed during
    // the processor's destruction and not by a later message.
    EXPECT_EQ (safeSave, nullptr);
    EXPECT_EQ (safeAutomation, nullptr);
    pumpFor (50);
    // TearDown looks up the windows of this plug-in, so a new one takes the place of the deleted
    // one.
    plugin = std::make_unique<EditorTestPlugin>();
}

TEST_F (MainMenuTest, BrowserOpensInItsOwnWindow)
{
    editor->layout.browseButton.triggerClick();
    pumpUntil ([&] { return ! windowsTitled ("Vexley Presets").isEmpty(); });
    const auto found = windowsTitled ("Vexley Presets");
    ASSERT_EQ (found.size(), 1);
    EXPECT_EQ (found[0]->getContent()->getWidth(), 450);
    EXPECT_EQ (found[0]->getContent()->getHeight(), 700);
}

TEST_F (MainMenuTest, ColourEditorOpensCentredFocusedAndClosesWhenTheFocusLeaves)
{
    auto& layout = editor->layout;
    const auto schemeBefore = style.palette (StyleSheet::backgroundColourId);
    myMenuCallback (3, &layout);

    // The colour editor is a child of the layout and not a window of its own, so it is searched
    // for there and not on the desktop.
    ColorShifter* shifter = nullptr;
    for (auto* c : layout.getChildren())
        if (auto* s = dynamic_cast<ColorShifter*> (c))
            shifter = s;
    ASSERT_NE (shifter, nullptr);
    // Centred along the top of a layout 508 wide: x = 254 - 75 = 179, y = 0, and 150 on each side.
    EXPECT_EQ (shifter->getBounds(), juce::Rectangle<int> (508 / 2 - 75, 0, 150, 150));
    EXPECT_TRUE (shifter->hasKeyboardFocus (true));
    EXPECT_EQ (style.palette (StyleSheet::backgroundColourId), schemeBefore) << "opening rebuilds nothing";

    // A margin of 4 on both sides leaves 150 - 8 = 142. Three rows share that height as 142 / 3 =
    // 47 in whole pixels, so they start at 4, 51 and 98.
    for (auto* s : { &shifter->hueSlider, &shifter->saturationSlider, &shifter->brightnessSlider })
        EXPECT_EQ (s->getBounds().getWidth(), 142);
    EXPECT_EQ (shifter->hueSlider.getY(), 4);
    EXPECT_EQ (shifter->saturationSlider.getY(), 51);
    EXPECT_EQ (shifter->brightnessSlider.getY(), 98);
    EXPECT_EQ (shifter->hueSlider.getHeight(), 47);
    EXPECT_FALSE (shifter->contrastSlider.isVisible());
    EXPECT_EQ (shifter->modeButton.getButtonText(), "Dark") << "the test scheme is dark";

    // The synchronous notification rebuilds the scheme before setValue returns, so the palette can
    // be read at once. The slider's ends 0 and 1 stand for a seed brightness of 0.05 and 0.65.
    shifter->brightnessSlider.setValue (1.0, juce::sendNotificationSync);
    EXPECT_NEAR (style.palette (StyleSheet::seedColourId).getBrightness(), 0.65f, 0.01f);
    shifter->brightnessSlider.setValue (0.0, juce::sendNotificationSync);
    EXPECT_NEAR (style.palette (StyleSheet::seedColourId).getBrightness(), 0.05f, 0.01f);

    shifter->saturationSlider.setValue (0.33, juce::sendNotificationSync);
    const auto at33 = style.palette (StyleSheet::panelLightColourId);
    shifter->saturationSlider.setValue (0.25, juce::sendNotificationSync);
    EXPECT_EQ (style.palette (StyleSheet::panelLightColourId), at33) << "the scheme clamps saturation at 0.25";

    // The plain pointer dangles once the colour editor closes, so the wait below asks a safe
    // pointer.
    Safe safe (shifter);
    // A component that does not want the keyboard focus would not take it when asked, and the
    // focus would not leave the colour editor.
    layout.nextButton.setWantsKeyboardFocus (true);
    layout.nextButton.grabKeyboardFocus();
    EXPECT_TRUE (pumpUntil ([&] { return safe == nullptr; })) << "closes once the focus leaves it";
}

TEST_F (MainMenuTest, ColourEditorInAWindowWithoutTheFocusStaysUntilAPressElsewhere)
{
    auto& layout = editor->layout;
    // Opens the colour editor while the window is hidden, then shows the window again. The result
    // is null if no colour editor was added, which the callers assert on.
    const auto openShifter = [&] {
        // An unmapped window cannot take the keyboard focus, as a window whose host keeps the focus cannot.
        editor->setVisible (false);
        pumpFor (20);
        myMenuCallback (3, &layout);
        editor->setVisible (true);
        pumpFor (20);
        ColorShifter* found = nullptr;
        for (auto* c : layout.getChildren())
            if (auto* s = dynamic_cast<ColorShifter*> (c))
                found = s;
        return found;
    };

    Safe safe (openShifter());
    ASSERT_NE (safe, nullptr);
    ASSERT_FALSE (safe->hasKeyboardFocus (true));
    // Runs the focus check by hand several times, and the pumping afterwards lets the real timer
    // run too. The loop tests the pointer again because a callback may delete the component.
    for (int check = 0; check < 5 && safe != nullptr; ++check)
        static_cast<ColorShifter*> (safe.getComponent())->timerCallback();
    pumpFor (300);
    ASSERT_NE (safe, nullptr) << "it never had the focus, so it has not lost it";
    EXPECT_TRUE (safe->isShowing());

    // The focus comes after all: from then on it goes when the focus leaves.
    ASSERT_TRUE (pumpUntil ([&] {
        // Also ends the wait when the component has gone, and the asserts below tell the two
        // outcomes apart. The focus is asked for repeatedly because the window system may grant it
        // late.
        if (safe == nullptr || safe->hasKeyboardFocus (true))
            return true;
        safe->grabKeyboardFocus();
        return false;
    }));
    ASSERT_NE (safe, nullptr);
    ASSERT_TRUE (safe->hasKeyboardFocus (true));
    layout.nextButton.setWantsKeyboardFocus (true);
    layout.nextButton.grabKeyboardFocus();
    EXPECT_TRUE (pumpUntil ([&] { return safe == nullptr; })) << "closes once the focus leaves it";

    // Never focused, it goes with a press elsewhere in the window, which the window system delivers.
    Safe unfocused (openShifter());
    ASSERT_NE (unfocused, nullptr);
    ASSERT_FALSE (unfocused->hasKeyboardFocus (true));
    auto* peer = editor->getPeer();
    ASSERT_NE (peer, nullptr);
    // Near the bottom left corner, away from the colour editor, which sits in the middle of the
    // layout's top.
    const juce::Point<float> elsewhere (5.0f, (float) editor->getHeight() - 5.0f);
    const auto time = juce::Time::currentTimeMillis();
    // Sent through the window's peer, so the press takes the same way through the desktop as a
    // real one, not a direct call on one component.
    peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, elsewhere, juce::ModifierKeys::leftButtonModifier,
                            juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, time);
    // No button held means the release; it is stamped 1 ms later so that it follows the press.
    peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, elsewhere, juce::ModifierKeys(),
                            juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, time + 1);
    EXPECT_TRUE (pumpUntil ([&] { return unfocused == nullptr; })) << "a press elsewhere closes it";
}

TEST_F (MainMenuTest, EveryRowShowsItsWholeLabel)
{
    // A row painted at its own width looks exactly like the same row with room to spare: nothing cut short.
    const auto menu = editor->layout.buildMainMenu();
    int rows = 0;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        // Entries without a custom row, separators for instance, have no label to measure and are
        // passed over.
        auto* row = dynamic_cast<CustomMenuItem*> (it.getItem().customComponent.get());
        if (row == nullptr)
            continue;
        ++rows;

        int w = 0, h = 0;
        row->getIdealSize (w, h);
        // Renders the row at a given width with its height unchanged, so a difference can come
        // from the width alone. The software image type keeps the pixels in ordinary memory.
        const auto render = [row, h] (int width) {
            row->setSize (width, h);
            juce::Image image (juce::Image::ARGB, width, h, true, juce::SoftwareImageType());
            juce::Graphics g (image);
            row->paint (g);
            return image;
        };
        const auto atOwnWidth = render (w);
        const auto roomy = render (w + 200);

        int differing = 0;
        // Compares the columns both images have. A label shortened or squeezed to fit w would
        // differ there from the one with 200 pixels to spare.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                differing += atOwnWidth.getPixelAt (x, y) != roomy.getPixelAt (x, y) ? 1 : 0;
        EXPECT_EQ (differing, 0) << row->text << " at " << w << " pixels";
    }
    // Keeps the test from passing on a menu in which no custom row was found.
    EXPECT_GE (rows, 4);
}

TEST_F (MainMenuTest, LightSchemeShowsLight)
{
    // The scheme is built before the colour editor, which takes the text and state of its mode
    // button from it when made.
    style.style->buildColors (juce::Colour (0xffd8e4f0), 0.2f, 0.0f);
    ColorShifter shifter;
    EXPECT_EQ (shifter.modeButton.getButtonText(), "Light");
    EXPECT_TRUE (shifter.modeButton.getToggleState());
}

//==============================================================================
struct EditorCreationTest : ::testing::Test
{
    void SetUp() override
    {
        // The report is sent once, so state left by an earlier test could hold back the one
        // expected here.
        usage::resetForTests();
        shared->getProductNode().setProperty ("useGL", false, nullptr);
    }

    void TearDown() override
    {
        setServiceBaseAddress ({});
        usage::resetForTests();
    }

    ScopedStyle style;
    juce::SharedResourcePointer<MySharedData> shared;
};

TEST_F (EditorCreationTest, FirstEditorSendsOneUsageReportAndLeavesNoAdaptor)
{
    StandInService service;
    service.setReply ("/usage/start_session/", StandInService::Reply::text ("{}"));
    setServiceBaseAddress (service.getBaseAddress());
    accountRecordOf (shared->userData).setProperty ("email", "user@example.com", nullptr);
    juce::LookAndFeel::setDefaultLookAndFeel (style.style.get());

    // The count is compared with this starting value, so adaptors alive before the test do not
    // matter.
    const int adaptorsBefore = API_Adaptor_Deleting::getLiveCount();
    {
        // The inner block destroys both editors and then the processor while the service still
        // exists to answer.
        VexleyProcessor processor;
        std::unique_ptr<juce::AudioProcessorEditor> first (processor.createEditor());
        std::unique_ptr<juce::AudioProcessorEditor> second (processor.createEditor());
        ASSERT_NE (first, nullptr);
        // The layout adds 8 to the view's width and 34 to its height: 500 + 8 = 508 and 320 + 34 =
        // 354.
        EXPECT_EQ (first->getWidth(), 508) << "the 500 x 320 view in its layout";
        EXPECT_EQ (first->getHeight(), 354);
        EXPECT_EQ (style.palette (StyleSheet::seedColourId), juce::Colours::slategrey.withBrightness (0.1f));

        ASSERT_TRUE (service.waitForRequests (1, deadlockTimeoutMs));
        // Waits on after the first request, so that a second report, from the second editor for
        // instance, would arrive in time to be counted.
        pumpFor (300);
    }
    const auto requests = service.getRequests ("/usage/start_session/");
    ASSERT_EQ (requests.size(), 1);
    // Arrays of strings compare in order, so this fixes the order of the fields as well as their
    // names.
    EXPECT_EQ (requests[0].fieldNames(), juce::StringArray ({ "user_email", "product_name", "version", "OS", "host", "region" }));
    EXPECT_EQ (requests[0].field ("user_email"), "user@example.com");
    EXPECT_EQ (requests[0].field ("product_name"), "Vexley");
    EXPECT_EQ (requests[0].field ("version"), "8.28");
    EXPECT_TRUE (pumpUntil ([&] { return API_Adaptor_Deleting::getLiveCount() == adaptorsBefore; }))
        << "the reporting adaptor deletes itself, and no other was made";
    // The account was set in shared data, which may outlive this test, so the test signs out
    // again.
    shared->signOut();
}

TEST_F (EditorCreationTest, DisabledServiceGetsNoReportAndNoAdaptor)
{
    setServiceBaseAddress ({});
    juce::LookAndFeel::setDefaultLookAndFeel (style.style.get());
    const int adaptorsBefore = API_Adaptor_Deleting::getLiveCount();
    VexleyProcessor processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
    // The count is read straight after the editor is made, without pumping, so an adaptor that was
    // created and had yet to delete itself would still show.
    EXPECT_EQ (API_Adaptor_Deleting::getLiveCount(), adaptorsBefore);
    EXPECT_FALSE (usage::reportSessionOnce());
}
