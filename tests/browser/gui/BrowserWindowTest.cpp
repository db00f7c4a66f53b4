// The browser window for the product's processor on a real (virtual) display, against the stand-in service:
// its frame and layout, the focused item followed by the hidden details and Load, Load by search kind, the
// details' painting; and the result table inside the search panel (its rows the item column's list, the
// shared focused tree, the chosen row loaded, wide and narrow layouts). Writes browser-window.png and
// result-table.png beside the test program.

#include "browser/PresetBrowser.h"
#include "support/Pictures.h"
#include "browser/PresetPanel.h"
#include "editor/AP_Layout.h"
#include "core/InternalPlugin.h"
#include "dsp/PluginFactory.h"
#include "editor/AP_Editor.h"
#include "foundation/Shared.h"
#include "service/DownloadNaming.h"
#include "widgets/Tooltips.h"

#include "../TableTestSupport.h"

using namespace vexley;
using namespace vexley::test;

namespace
{
using Rect = juce::Rectangle<int>;

const juce::String presetsReply = R"({"presets":[)"
                                  R"({"id":11,"name":"Warm Pad","pack":"Keys","price":2,"user_name":"ann","length":75,"tags":"warm soft"},)"
                                  R"({"id":12,"name":"Acid Line","pack":"Bass","price":0,"user_name":"bob","length":3725},)"
                                  R"({"id":13,"name":"Glass Bell","pack":"Keys","price":1.5,"owned":true,"user_name":"cleo","length":59}],)"
                                  R"("pagination":{"page":1,"pages":1}})";

// The plug-in outlives the panels and layouts made in a test: those are locals that go at the end
// of the test body, before TearDown releases the plug-in.
struct BrowserWindow : TableTest
{
    // The replies are in place before the plug-in exists, so a request made early already finds
    // them. If an ASSERT fails here, googletest skips the test body but still calls TearDown,
    // which therefore has to cope with an empty plugin pointer.
    void SetUp() override
    {
        TableTest::SetUp();
        ASSERT_NE (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay(), nullptr) << "needs a display";
        // Preset files and the last download attempt are shared by all tests in the program, so
        // both are cleared to keep an earlier test from deciding a later one.
        presetDir.deleteRecursively();
        InternalPlugin::lastDownloadAttempt.clear();
        service.setReply (endpoints::presetSearchPath, json (presetsReply));
        service.setReply (endpoints::userInfoPath, json (R"({"userId":7,"name":"Ann","headline":"Pads"})"));
        service.setReply (endpoints::presetRecordPath, json ("{}"));

        auto* made = createPluginFilter();
        plugin.reset (dynamic_cast<InternalPlugin*> (made));
        // The factory hands over a raw pointer that the caller owns. When the cast fails the smart
        // pointer stays empty, and the instance has to be deleted by hand.
        if (plugin == nullptr)
            delete made;
        ASSERT_NE (plugin, nullptr);
    }

    void TearDown() override
    {
        // Lets messages that are still queued run while the plug-in they may refer to exists. It
        // is then released before the base class takes its own set-up down.
        pumpFor (50);
        plugin.reset();
        TableTest::TearDown();
    }

    // An empty area means the whole component.
    static void snapshot (juce::Component& c, const juce::String& name, Rect area = {})
    {
        const auto image = c.createComponentSnapshot (area.isEmpty() ? c.getLocalBounds() : area);
        ASSERT_TRUE (writePictureBesideProgram (image, name));
    }

    /** Waits until the panel's table shows the service's three presets. */
    static bool waitForRows (SearchLayout& panel)
    {
        return pumpUntil ([&] { return panel.table.getNumRows() >= 3; });
    }

    std::unique_ptr<InternalPlugin> plugin;
};
} // namespace

TEST_F (BrowserWindow, OpensFramedWithTheSearchPanelAlone)
{
    // The window deletes itself after closing. The SafePointer then turns null, which is what the
    // end of the test waits for.
    juce::Component::SafePointer<SettingsWindow> window (openPresetBrowser (*plugin));
    ASSERT_NE (window, nullptr);
    EXPECT_EQ (window->getTitle(), "Vexley Presets");

    auto* layout = dynamic_cast<PresetBrowserLayout*> (window->getContent());
    ASSERT_NE (layout, nullptr);
    EXPECT_EQ (layout->getWidth(), 450);
    EXPECT_EQ (layout->getHeight(), 700);
    // Margins of 4 px at the sides and the bottom and 30 px at the top: 450 - 8 = 442 and 700 - 30
    // - 4 = 666.
    EXPECT_EQ (layout->searchPanel.getBounds(), Rect (4, 30, 442, 666));
    EXPECT_TRUE (layout->searchPanel.isVisible());
    EXPECT_FALSE (layout->details.isVisible());
    EXPECT_FALSE (layout->loadButton.isVisible());
    // Checked before the loop has turned. Once the layout takes over its first item, Load becomes
    // enabled, even for an empty one.
    EXPECT_FALSE (layout->loadButton.isEnabled());
    EXPECT_TRUE (layout->details.getBounds().isEmpty());

    // Narrow: the columns show the results, the table waits hidden over the same list.
    ASSERT_TRUE (waitForRows (layout->searchPanel));
    EXPECT_TRUE (layout->searchPanel.cols.isVisible());
    EXPECT_FALSE (layout->searchPanel.table.isVisible());
    pumpFor (300);

    auto* screen = window->getParentComponent();
    // Inside a parent the picture is taken from that parent, with 40 px around the window to show
    // its frame, cut to the parent's bounds. A window without a parent is pictured by itself.
    if (screen != nullptr)
        snapshot (*screen, "browser-window.png", window->getBounds().expanded (40).getIntersection (screen->getLocalBounds()));
    else
        snapshot (*window, "browser-window.png");

    window->getContent()->setVisible (false); // closes the window and its overlay
    EXPECT_TRUE (pumpUntil ([&] { return window == nullptr; }));
}

TEST_F (BrowserWindow, HandsEachNewFocusToTheHiddenDetails)
{
    PresetBrowserLayout layout (*plugin);
    auto& table = layout.searchPanel.table;

    // Nothing focused yet: the empty "focusedItem" tree is itself the item.
    ASSERT_TRUE (pumpUntil ([&] { return layout.current == table.focusedItem; }));
    EXPECT_TRUE (layout.loadButton.isEnabled());

    juce::ValueTree list ("presets");
    // The row has no field for a user, so the 7 that the user request carries further down can
    // only come from the id.
    list.appendChild (makeRow ({ { "id", 7 }, { "name", "Warm Pad" } }), nullptr);
    table.setRowsTree (list);

    table.setFocusedItem (list.getChild (0), false);
    ASSERT_TRUE (pumpUntil ([&] { return layout.current == table.focusedItem.getChild (0); }));
    // Holds on to the copy's node. Later comparisons are by node, so a new copy with the same
    // content still counts as different.
    const auto first = layout.current;
    EXPECT_EQ (layout.details.item, first);
    // Searches all requests so far, so it does not matter whether others for different users came
    // before or after.
    auto askedFor = [&] (const char* id) {
        for (const auto& r : service.getRequests (endpoints::userInfoPath))
            if (r.field ("user_id") == id)
                return true;
        return false;
    };
    EXPECT_TRUE (pumpUntil ([&] { return askedFor ("7"); })) << "the details ask for the item's user";

    pumpFor (250);
    EXPECT_EQ (layout.current, first) << "no new focus, no change";

    table.setFocusedItem (list.getChild (0), false);
    ASSERT_TRUE (pumpUntil ([&] { return layout.current == table.focusedItem.getChild (0); }));
    EXPECT_NE (layout.current, first) << "the same row focused again is a new item";
}

TEST_F (BrowserWindow, LoadActsByTheSearchKind)
{
    // The two links have different file names, so the requests the service records show which one
    // Load chose.
    const auto link = service.getBaseAddress() + "/media/loops/bass_p.mp3";
    const auto ownedLink = service.getBaseAddress() + "/media/loops/bass.wav";
    service.setReply ("/media/loops/bass_p.mp3", StandInService::Reply::data (juce::MemoryBlock (64)));

    // A null loadedName or downloadPath means that the case must load or download nothing.
    struct Case
    {
        int kind;
        juce::ValueTree item;
        bool closes;
        const char* loadedName;
        const char* downloadPath;
        const char* why;
    };
    const Case cases[] = {
        { 2, makeRow ({ { "preset_name", "Ghost Pad" }, { "name", "other" } }), true, "Ghost Pad", nullptr, "presets: loads by preset_name, closes" },
        { 2, makeRow ({ { "id", 3 } }), false, nullptr, nullptr, "presets without a name: nothing" },
        { 0, makeRow ({ { "preview_link", link }, { "download_link", ownedLink } }), false, nullptr, "/media/loops/bass_p.mp3", "audio, not owned: the preview downloads" },
        { 0, makeRow ({ { "name", "no links" } }), false, nullptr, nullptr, "audio without links: nothing" },
        { 1, makeRow ({ { "name", "Pack" }, { "preview_link", link } }), false, nullptr, nullptr, "kind 1: nothing" },
        { 3, makeRow ({ { "name", "Pack" }, { "preview_link", link } }), false, nullptr, nullptr, "kind 3: nothing" },
    };

    for (const auto& c : cases)
    {
        InternalPlugin::lastDownloadAttempt.clear();
        // Requests add up over the cases, so each one is measured against the count before it.
        const auto mediaBefore = service.getRequests ("/media/loops/bass_p.mp3").size();

        PresetBrowserLayout layout (*plugin);
        juce::ValueTree list ("presets");
        list.appendChild (c.item, nullptr);
        layout.searchPanel.table.setFocusedItem (list.getChild (0), false);
        layout.searchPanel.api->searchParameters.kind = c.kind;
        // Calls the handler directly, with no turn of the loop after the focus was set, so Load
        // has to work on that focus at once.
        layout.buttonClicked (&layout.loadButton);

        EXPECT_EQ (! layout.isVisible(), c.closes) << c.why;
        // juce::String turns a null pointer into the empty string, which is also what
        // lastDownloadAttempt was cleared to. Cases that load nothing therefore need no branch of
        // their own.
        EXPECT_EQ (InternalPlugin::lastDownloadAttempt, juce::String (c.loadedName)) << c.why;
        if (c.downloadPath != nullptr)
        {
            EXPECT_TRUE (pumpUntil ([&] { return service.getRequests (c.downloadPath).size() == mediaBefore + 1; })) << c.why;
        }
        // Back to presets before the pause, so that whatever the panel still does in it runs under
        // the usual kind.
        layout.searchPanel.api->searchParameters.kind = 2;
        // A request that should not be made would arrive only after a while, so its absence is
        // checked after this wait.
        pumpFor (100);
        if (c.downloadPath == nullptr)
        {
            EXPECT_EQ (service.getRequests ("/media/loops/bass_p.mp3").size(), mediaBefore) << c.why;
        }
    }

    // Audio on disk is handed to the plug-in, not fetched again.
    const auto onDisk = getLocalFileForDownload (juce::URL (ownedLink));
    ASSERT_TRUE (onDisk.getParentDirectory().createDirectory());
    ASSERT_TRUE (onDisk.replaceWithText ("RIFF"));
    PresetBrowserLayout layout (*plugin);
    juce::ValueTree list ("clips");
    // Being owned makes Load take the download link; the case above without "owned" took the
    // preview although both links were there.
    list.appendChild (makeRow ({ { "download_link", ownedLink }, { "preview_link", link }, { "owned", true } }), nullptr);
    layout.searchPanel.table.setFocusedItem (list.getChild (0), false);
    layout.searchPanel.api->searchParameters.kind = 0;
    layout.buttonClicked (&layout.loadButton);
    pumpFor (200);
    EXPECT_TRUE (service.getRequests ("/media/loops/bass.wav").isEmpty());
    EXPECT_TRUE (layout.isVisible());
    layout.searchPanel.api->searchParameters.kind = 2;
}

TEST_F (BrowserWindow, HostileLoadLinksEscapingANulFetchNothing)
{
    // Cut at the NUL, each would fetch (and name) the file of ".../bass.wav?v=1".
    const auto cutLink = service.getBaseAddress() + "/media/loops/bass.wav?v=1";
    const auto sentinel = service.getBaseAddress() + "/media/loops/bass_p.mp3";
    service.setReply ("/media/loops/bass_p.mp3", StandInService::Reply::data (juce::MemoryBlock (64)));
    // Counted first because the last step waits for exactly one more request for this file.
    const auto sentinelsBefore = service.getRequests ("/media/loops/bass_p.mp3").size();

    // Each item gets a layout of its own, so the focus left by one link cannot affect the next.
    const auto load = [this] (juce::ValueTree item) {
        PresetBrowserLayout layout (*plugin);
        juce::ValueTree list ("clips");
        list.appendChild (item, nullptr);
        layout.searchPanel.table.setFocusedItem (list.getChild (0), false);
        layout.searchPanel.api->searchParameters.kind = 0;
        layout.buttonClicked (&layout.loadButton);
        layout.searchPanel.api->searchParameters.kind = 2;
    };

    // The first escape is the NUL byte itself, the others are its overlong UTF-8 forms in two and
    // three bytes. The "x" behind them is text that would be lost if the link were cut there.
    for (const auto* escape : { "%00", "%C0%80", "%E0%80%80" })
        load (makeRow ({ { "download_link", cutLink + escape + "x" }, { "owned", true } }));

    // A good link after them is fetched; the refused ones, asked first, never were.
    load (makeRow ({ { "preview_link", sentinel } }));
    EXPECT_TRUE (pumpUntil ([&] { return service.getRequests ("/media/loops/bass_p.mp3").size() == sentinelsBefore + 1; }));
    EXPECT_TRUE (service.getRequests ("/media/loops/bass.wav").isEmpty());
}

TEST_F (BrowserWindow, DetailsPaintWelcomeChipsAndComments)
{
    ScopedStyle localStyle;
    PropertiesBox box;
    box.setSize (300, 400);

    // An item without properties is what the details get while nothing is focused; they then paint
    // the welcome text.
    box.setItem (juce::ValueTree ("preset"));
    const auto welcome = render (box);
    EXPECT_FALSE (box.userBox->isVisible()) << "an empty item hides the user box";
    // Asks only whether something is painted in this band, so the test does not depend on the
    // wording or the font.
    EXPECT_GT (paintedPixels (welcome, { 10, 45, 280, 60 }), 0);

    // Chips that fit are centred in one row; one too many starts the row at 10 and wraps at w - 10.
    const juce::Font font (22.0f);
    const juce::StringArray few { "warm", "soft" };
    const auto centred = PropertiesBox::layoutChips (few, font, 300);
    int sum = 0;
    // A chip is its text width, rounded up, plus 10. Chips of 70 and 60 add up to 130, so the row
    // has to start at 150 - 65 = 85.
    for (const auto& t : few)
        sum += (int) std::ceil (font.getStringWidthFloat (t)) + 10;
    EXPECT_EQ (centred[0].getX(), 150 - sum / 2);
    EXPECT_EQ (centred[1].getY(), 38);

    juce::StringArray many;
    for (int i = 0; i < 12; ++i)
        many.add ("tag" + juce::String (i));
    const auto wrapped = PropertiesBox::layoutChips (many, font, 300);
    EXPECT_EQ (wrapped[0], Rect (10, 38, wrapped[0].getWidth(), 12));
    // Twelve chips do not fit into one row, so the last one must lie below the first row's y of
    // 38.
    EXPECT_GT (wrapped.getLast().getY(), 38);
    // Taking the chip's width from both sides leaves the plain condition: its left edge lies
    // before 290.
    for (const auto& chip : wrapped)
        EXPECT_LT (chip.getRight(), 300 - 10 + chip.getWidth()) << "a chip that would reach w - 10 wraps";
    // Tokens end at blanks, tabs and line breaks. Quotes keep two words together and stay part of
    // the token, and the blanks at both ends give no empty tokens.
    EXPECT_EQ (PropertiesBox::tagTokens (makeRow ({ { "tags", "  warm \t\"soft pad\"\nbass " } })),
               juce::StringArray ({ "warm", "\"soft pad\"", "bass" }));

    // Comments: the placeholder is not drawn, a real comment is.
    auto shown = [&] (const juce::var& comments) {
        box.setItem (makeRow ({ { "name", "Warm Pad" }, { "comments", comments } }));
        return render (box);
    };
    // Counts differing pixels only where the comments are drawn, from x 10 to 289 and y 100 to
    // 159, so changes elsewhere do not count.
    auto differing = [] (const juce::Image& a, const juce::Image& b) {
        int n = 0;
        for (int y = 100; y < 160; ++y)
            for (int x = 10; x < 290; ++x)
                n += a.getPixelAt (x, y) != b.getPixelAt (x, y) ? 1 : 0;
        return n;
    };
    const auto none = shown ("");
    // The word "comments" itself is the placeholder and has to look exactly like an empty text.
    EXPECT_EQ (differing (shown ("comments"), none), 0);
    EXPECT_GT (differing (shown ("Lush and slow"), none), 0);
}

TEST_F (BrowserWindow, DetailsShowThePacksPictureThroughTheLimitedLoader)
{
    ScopedStyle localStyle;
    juce::Image red (juce::Image::RGB, 64, 32, false);
    red.clear (red.getBounds(), juce::Colours::red);
    juce::Image huge (juce::Image::RGB, 1, 5000, false); // taller than the loader takes

    const struct
    {
        const char* name;
        juce::var packId;
        juce::Image served;
        bool shown;
    } cases[] = {
        { "a pack's picture", 4, red, true },
        { "a picture over the size limit", 5, huge, false },
        { "no pack", juce::var(), red, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Removes files left by an earlier case, so a picture that is shown has to come from the
        // reply set just below.
        downloadDirectory.deleteRecursively();
        const auto before = service.getRequests (endpoints::packImageDownloadPath).size();
        service.setReply (endpoints::packImageDownloadPath, StandInService::Reply::data (encodePicture (c.served)));

        PropertiesBox box;
        box.setSize (300, 450);
        auto item = makeRow ({ { "name", "Warm Pad" } });
        // Without a pack the property is left out altogether, so the item looks like one whose
        // reply had no pack_id.
        if (! c.packId.isVoid())
            item.setProperty ("pack_id", c.packId, nullptr);
        box.setItem (item);

        // Visibility follows the pack id alone, before a picture has arrived, so the refused
        // picture also leaves a visible but empty component.
        EXPECT_EQ (box.packPicture.isVisible(), ! c.packId.isVoid());
        if (c.packId.isVoid())
        {
            // Time for a request that must not be made; the count is compared only after it.
            pumpFor (100);
            EXPECT_EQ (service.getRequests (endpoints::packImageDownloadPath).size(), before);
            continue;
        }

        // Loading ends for the refused picture as well, so this wait suits both cases and the
        // result is judged afterwards.
        ASSERT_TRUE (pumpUntil ([&] { return ! box.packPicture.isLoading(); }));
        pumpFor (50);
        const auto asked = service.getRequests (endpoints::packImageDownloadPath);
        ASSERT_EQ (asked.size(), before + 1);
        EXPECT_EQ (asked.getLast().method, "GET");
        EXPECT_EQ (asked.getLast().field ("pack_id"), c.packId.toString());

        EXPECT_EQ (box.packPicture.image.isValid(), c.shown);
        const auto area = box.packPicture.getBounds();
        EXPECT_FALSE (area.isEmpty());
        // The served picture is one plain colour, so its centre is red however it is scaled into
        // the area. Testing the pixel shows that the image is also drawn, not just held.
        const auto pixel = render (box).getPixelAt (area.getCentreX(), area.getCentreY());
        EXPECT_EQ (pixel == juce::Colours::red, c.shown);
    }

    // Only a web address may name the thumbnail: a local path from the service shows nothing.
    PropertiesBox box;
    box.setSize (300, 450);
    box.setItem (makeRow ({ { "name", "Pad" }, { "thumb_link", "/etc/passwd" } }));
    EXPECT_FALSE (box.thumbnail.isVisible());
    EXPECT_TRUE (box.thumbnail.imageURL.isEmpty());
}

TEST_F (BrowserWindow, PanelTableFollowsTheItemColumnAndSharesTheFocus)
{
    SearchLayout panel (plugin.get());
    panel.setBounds (0, 0, 450, 700);
    ASSERT_TRUE (waitForRows (panel));

    // Compares nodes and not contents: the table and the item column work on the very same list,
    // which is why a sort in one reorders the other.
    EXPECT_EQ (panel.table.getRowsTree(), panel.cols.presetColumn.shownItems);
    EXPECT_EQ (panel.focused, panel.table.focusedItem) << "one focused tree";

    // A sort reorders the list both views show; the item column's rows follow.
    panel.table.sortOrderChanged (1, true); // "name", descending: the first sort on column 1 flips
    const auto list = panel.table.getRowsTree();
    // "Warm Pad" is the last of the three names, after "Acid Line" and "Glass Bell", so a
    // descending sort puts it first.
    EXPECT_EQ (list.getChild (0).getProperty ("name").toString(), "Warm Pad");
    // The list is sorted at once, but the row components follow on a later turn. A timeout is
    // reported by the checks after the wait.
    pumpUntil ([&] {
        const auto* row = panel.cols.presetColumn.getRowFor (0);
        return row != nullptr && row->itemNode == list.getChild (0);
    });
    auto* firstRow = panel.cols.presetColumn.getRowFor (0);
    ASSERT_NE (firstRow, nullptr);
    EXPECT_EQ (firstRow->itemNode, list.getChild (0));

    // Wide: the table and no columns; narrow again: the reverse; wide once more: the table is back.
    panel.setBounds (0, 0, 900, 300);
    EXPECT_TRUE (panel.table.isVisible());
    EXPECT_FALSE (panel.cols.isVisible());
    // The table ends 4 px before the panel's right edge, 231 + 665 = 896, and has 4 px above and
    // below, 300 - 8 = 292.
    EXPECT_EQ (panel.table.getBounds(), Rect (231, 4, 665, 292));
    panel.setBounds (0, 0, 450, 700);
    EXPECT_FALSE (panel.table.isVisible());
    EXPECT_TRUE (panel.cols.isVisible());
    panel.setBounds (0, 0, 900, 300);
    EXPECT_TRUE (panel.table.isVisible());

    // A new search: the table shows nothing until the item column shows a list of the new results.
    panel.refreshSearch();
    // Checked without pumping, so the old list has to be dropped within refreshSearch itself and
    // not when the new reply arrives.
    EXPECT_FALSE (panel.table.getRowsTree().isValid());
}

TEST_F (BrowserWindow, PanelBalanceOwnedAndChosenRows)
{
    SearchLayout panel (plugin.get());
    panel.setBounds (0, 0, 450, 700);
    ASSERT_TRUE (waitForRows (panel));
    panel.setBounds (0, 0, 900, 300);
    auto list = panel.table.getRowsTree();
    // The loop variable is a handle to the shared node, so this changes the rows in the list and
    // not copies of them.
    for (auto row : list)
        row.setProperty ("product_name", plugin->getName(), nullptr);

    // "balance": the focused copy becomes owned and its row takes the copy's properties.
    panel.table.setFocusedItem (list.getChild (0), false);
    // The change is made on the focused copy, not on the row. ValueTree listeners run inside
    // setProperty, so the row must be up to date on return and no pump is needed.
    panel.focused.getChild (0).setProperty ("balance", 12.5, nullptr);
    EXPECT_EQ ((int) list.getChild (0).getProperty ("owned"), 1);
    EXPECT_EQ ((double) list.getChild (0).getProperty ("balance"), 12.5);
    EXPECT_FALSE (list.getChild (1).hasProperty ("balance"));

    // "owned" on the current preset's id reaches the plug-in's metadata.
    const auto second = list.getChild (1);
    // Makes the second row the current preset by giving the plug-in's metadata its id; the name
    // plays no part in that.
    plugin->getPresetMetaData().setProperty ("id", second.getProperty ("id"), nullptr);
    panel.table.setFocusedItem (second, false);
    panel.focused.getChild (0).setProperty ("owned", true, nullptr);
    // The flag is read back through the preset's name, although the match was made by id.
    EXPECT_TRUE ((bool) plugin->getMetaForPreset (second.getProperty ("name").toString()).getProperty ("owned"));

    // A chosen row loads its "name"; one without a name loads nothing.
    panel.table.setFocusedItem (makeRow ({ { "id", 9 } }), true);
    pumpFor (100);
    EXPECT_TRUE (InternalPlugin::lastDownloadAttempt.isEmpty());
    // This row is in no list, so choosing has to work from the copy alone.
    panel.table.setFocusedItem (makeRow ({ { "name", "Ghost Pad" } }), true);
    EXPECT_TRUE (pumpUntil ([] { return InternalPlugin::lastDownloadAttempt == "Ghost Pad"; }));
}

TEST_F (BrowserWindow, ResultTablePicture)
{
    // The window is a local, so it and the panel inside it are gone before TearDown releases the
    // plug-in they use.
    auto window = std::make_unique<juce::DocumentWindow> ("table", juce::Colours::black, 0);
    auto* panel = new SearchLayout (plugin.get());
    // The window owns the panel from here on, so the raw pointer must not be deleted. The false
    // keeps the window from resizing itself to its content.
    window->setContentOwned (panel, false);
    panel->setSize (450, 700);
    window->addToDesktop (0);
    window->setVisible (true);
    ASSERT_TRUE (waitForRows (*panel));

    panel->table.setColumns ({ "name", "user_name", "price", "length" });
    // Going from the narrow to the wide layout swaps the columns for the table, which has to be
    // visible for the picture.
    panel->setSize (900, 260);
    panel->table.setFocusedItem (panel->table.getRowsTree().getChild (0), false);
    pumpFor (300);
    EXPECT_TRUE (panel->table.isVisible());
    snapshot (panel->table, "result-table.png");
}

TEST_F (BrowserWindow, HeaderButtonsOpenANewWindowPerClick)
{
    // A settings window can be on the desktop directly or inside a Screen, so both are searched.
    // Windows are told apart by title, since several may be open at once.
    auto findWindows = [] (const juce::String& title) {
        juce::Array<SettingsWindow*> found;
        for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
        {
            auto* c = juce::Desktop::getInstance().getComponent (i);
            auto* window = dynamic_cast<SettingsWindow*> (c);
            // For a Screen the cast above gave null, so the window is taken from its content;
            // other components stay null and are skipped.
            if (auto* screen = dynamic_cast<Screen*> (c))
                window = dynamic_cast<SettingsWindow*> (screen->getContent());
            if (window != nullptr && window->getTitle() == title)
                found.add (window);
        }
        return found;
    };

    auto* view = new juce::Component();
    view->setSize (500, 320);
    AP_Layout layout (view, dynamic_cast<juce::AudioPluginInstance*> (plugin.get()));

    // triggerClick posts the click for a later turn of the loop, so both windows appear during the
    // wait. Two clicks have to give two windows, not bring the first one back.
    layout.browseButton.triggerClick();
    layout.browseButton.triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return findWindows ("Vexley Presets").size() == 2; }));
    for (auto* w : findWindows ("Vexley Presets"))
        EXPECT_NE (dynamic_cast<PresetBrowserLayout*> (w->getContent()), nullptr);

    layout.saveButton.triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return findWindows ("Save Preset").size() == 1; }));
    EXPECT_NE (dynamic_cast<PresetSavePanel*> (findWindows ("Save Preset")[0]->getContent()), nullptr);

    // Hiding the content closes its window. The windows are collected before the first is hidden,
    // so closing one does not disturb the walk.
    for (auto* title : { "Vexley Presets", "Save Preset" })
        for (auto* w : findWindows (title))
            w->getContent()->setVisible (false);
    // The windows go away on later turns of the loop. Waiting for that here keeps them from
    // outliving the plug-in they were opened for.
    EXPECT_TRUE (pumpUntil ([&] { return findWindows ("Vexley Presets").isEmpty() && findWindows ("Save Preset").isEmpty(); }));
}
