// The editor layout and its header widgets on a real (virtual) display: the geometry of the header, the
// favourites row and the view; the dimming while the plug-in is off; the main menu's rows; the tap tempo with
// an injected clock and the beat strip; the favourites slots; the load meter's ticks; the busy overlay.

#include "editor/AP_Layout.h"
#include "foundation/Style.h"
#include "widgets/OV_buttons.h"
#include "service/ServiceAddress.h"
#include "support/SignedIn.h"
#include "support/StandInService.h"

#include "../EditorTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace vexley;
using namespace vexley::test;

namespace
{
// A fresh fixture object is built for each test, but the shared data is one object for every
// holder in the process, so its debug flag, sign-in and play head can outlive a test and are put
// back in SetUp. Members go in reverse order: the plug-in first, then this hold on the shared
// data, and the style last, after whatever was drawn with it.
struct EditorLayoutTest : ::testing::Test
{
    void SetUp() override
    {
        juce::LookAndFeel::setDefaultLookAndFeel (style.style.get());
        shared->debugMode = false;
        shared->signOut();
        // The host's position is copied before the tempo is set, so each test starts from a
        // playing head at 120 BPM whatever tempo an earlier test tapped or typed.
        shared->playHead.copyFromHost (TestPlayHead::playingAt (120.0, 0.0));
        shared->playHead.setBpm (120.0);
    }

    void TearDown() override
    {
        shared->debugMode = false;
        // Runs the message loop briefly so that messages still queued by the test's components are
        // handled while the fixture's plug-in and style exist.
        pumpFor (20);
    }

    ScopedStyle style;
    juce::SharedResourcePointer<MySharedData> shared;
    EditorTestPlugin plugin;
};

// Feeds the shared play head as a host would, always playing at 120 BPM in quarter-note beats. The
// position is passed on unchecked, so a test can hand over a negative value or NaN.
void setPosition (MySharedData& shared, int numerator, double ppq)
{
    juce::AudioPlayHead::PositionInfo info;
    info.setBpm (120.0);
    info.setTimeSignature (juce::AudioPlayHead::TimeSignature { numerator, 4 });
    info.setPpqPosition (ppq);
    info.setIsPlaying (true);
    shared.playHead.copyFromHost (info);
}

// Returns the number of top-level rows only; submenu entries are added to subMenuItems. Neither
// that count nor the texts are reset here, so a caller that reuses them must clear them or allow
// for the earlier call.
int countRows (const juce::PopupMenu& menu, int& subMenuItems, juce::StringArray& texts)
{
    int rows = 0;
    // The iterator stays on one level unless told to recurse, hence the second one inside for a
    // row's submenu. A separator would count as a row too.
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        auto& item = it.getItem();
        ++rows;
        texts.add (item.text);
        if (item.subMenu != nullptr)
            for (juce::PopupMenu::MenuItemIterator sub (*item.subMenu); sub.next();)
            {
                ++subMenuItems;
                // A submenu's entries follow their parent row at once, each as name, colon and
                // colour with alpha, so one comparison covers both wording and tint.
                texts.add (sub.getItem().text + ":" + sub.getItem().colour.toDisplayString (true));
            }
    }
    return rows;
}
} // namespace

// Checks the header from left to right. The buttons step by 18 pixels with a 4 pixel gap between
// groups: 4 and 22, then 44, then the 100 pixel selector from 62 to 162, then 184, 202 and 220.
// The right end counts back from the width: the menu button at 486 ends 4 pixels short of 508, and
// the 50 pixel meter at 432 ends 4 pixels before the button.
TEST_F (EditorLayoutTest, HeaderRowAndViewPlacement)
{
    AP_Layout layout (new CountingView(), &plugin);
    EXPECT_EQ (layout.getWidth(), 508);
    EXPECT_EQ (layout.getHeight(), 354);
    EXPECT_EQ (layout.processorView->getPosition(), juce::Point<int> (4, 26));

    struct Placed
    {
        juce::Component* c;
        int x;
    };
    for (const auto& p : { Placed { layout.enableButton.get(), 4 }, Placed { layout.liveButton.get(), 22 },
                           Placed { &layout.previousButton, 44 }, Placed { layout.presetSelector.get(), 62 },
                           Placed { &layout.nextButton, 162 }, Placed { &layout.saveButton, 184 },
                           Placed { &layout.browseButton, 202 }, Placed { &layout.favouritesButton, 220 },
                           Placed { &layout.menuButton, 486 }, Placed { layout.cpuMonitor.get(), 432 } })
    {
        EXPECT_EQ (p.c->getX(), p.x) << p.c->getName();
        EXPECT_EQ (p.c->getY(), 4) << p.c->getName();
        EXPECT_TRUE (p.c->isVisible()) << p.c->getName();
    }
    EXPECT_EQ (layout.presetSelector->getWidth(), 100);
    EXPECT_EQ (layout.cpuMonitor->getWidth(), 50);
    EXPECT_FALSE (layout.metronome.isVisible()) << "the layout offers no control for the tap tempo";
    EXPECT_FALSE (layout.debugButton.isShowing());

    // The synchronous notification runs the button's handlers before the call returns, so the new
    // geometry can be read on the next line. Opening the row adds 38 pixels to the height (354 to
    // 392) and moves the view down by the same 38 (26 to 64). The row spans 25 to 60, which leaves
    // 4 pixels above the view.
    layout.favouritesButton.setToggleState (true, juce::sendNotificationSync);
    EXPECT_EQ (layout.getHeight(), 392);
    EXPECT_EQ (layout.quickLaunch->getBounds(), juce::Rectangle<int> (4, 25, 500, 35));
    EXPECT_EQ (layout.processorView->getPosition(), juce::Point<int> (4, 64));

    layout.favouritesButton.setToggleState (false, juce::sendNotificationSync);
    EXPECT_EQ (layout.getHeight(), 354);
    EXPECT_FALSE (layout.quickLaunch->isVisible());

    // The flag is raised first and resized() called by hand, so that the layout places its header
    // again with the flag on. The button is 35 wide from 397, so it ends at 432, exactly where the
    // load meter begins.
    shared->debugMode = true;
    layout.resized();
    EXPECT_TRUE (layout.debugButton.isVisible());
    EXPECT_EQ (layout.debugButton.getBounds(), juce::Rectangle<int> (397, 4, 35, 18));
    layout.debugButton.triggerClick(); // does nothing
}

// A plug-in without a view must still get a usable window: 108 pixels leave 100 between the two 4
// pixel margins.
TEST_F (EditorLayoutTest, ANullViewStillGivesALayout)
{
    AP_Layout layout (nullptr, &plugin);
    EXPECT_EQ (layout.getWidth(), 108);
    EXPECT_EQ (layout.getHeight(), 134);
}

TEST_F (EditorLayoutTest, SwitchedOffPluginIsDimmedBelowTheHeader)
{
    AP_Layout layout (new CountingView(), &plugin);
    const auto background = style.palette (StyleSheet::backgroundColourId);

    // Sets both parameters before painting, so each image shows one complete state. The images are
    // snapshots, and putting the parameters back afterwards does not alter them.
    const auto at = [&] (float enabled, float live) {
        plugin.enabledParam.setValue (enabled);
        plugin.liveParam.setValue (live);
        return render (layout);
    };
    const auto on = at (1.0f, 0.0f);
    const auto off = at (0.0f, 0.0f);
    const auto offLive = at (0.0f, 1.0f);
    plugin.liveParam.setValue (0.0f);
    plugin.enabledParam.setValue (1.0f);

    // Under the overlay's gradient the view's pixel moves toward the background by the dimming's alpha.
    const auto expectMix = [&] (juce::Colour dimmed, juce::Colour plain, int alpha) {
        // The alpha is the share of the background in the mix. With a plain channel of 200 over a
        // background of 20, 0xbf (191/255, about 0.75) gives about 65, and the lighter 0x59 used
        // while live is on (89/255, about 0.35) gives about 137. The tolerance of 3 absorbs
        // rounding and the gradient.
        const auto expected = plain.interpolatedWith (background, (float) alpha / 255.0f);
        EXPECT_NEAR (dimmed.getRed(), expected.getRed(), 3);
        EXPECT_NEAR (dimmed.getGreen(), expected.getGreen(), 3);
        EXPECT_NEAR (dimmed.getBlue(), expected.getBlue(), 3);
    };
    // Two points lie inside the view and the third at y 25, just above it. Together with the
    // undimmed check at y 23 this pins the top edge of the dimming between the header and the
    // view.
    for (const auto& p : { juce::Point<int> (250, 200), juce::Point<int> (30, 330), juce::Point<int> (480, 25) })
    {
        SCOPED_TRACE (p.toString());
        expectMix (off.getPixelAt (p.x, p.y), on.getPixelAt (p.x, p.y), 0xbf);
        expectMix (offLive.getPixelAt (p.x, p.y), on.getPixelAt (p.x, p.y), 0x59);
    }
    EXPECT_EQ (off.getPixelAt (300, 12), on.getPixelAt (300, 12)) << "the header stays clear";
    EXPECT_EQ (off.getPixelAt (300, 23), on.getPixelAt (300, 23));
}

TEST_F (EditorLayoutTest, MainMenuHasFourRowsAndSixMoreForAnAdministrator)
{
    AP_Layout layout (new CountingView(), &plugin);

    int adminItems = 0;
    juce::StringArray texts;
    EXPECT_EQ (countRows (layout.buildMainMenu(), adminItems, texts), 4);
    EXPECT_EQ (texts, juce::StringArray ({ "Account", "Change Colors", "Automation", "Get Updates" }));
    EXPECT_EQ (adminItems, 0);

    // Signing in is imitated by writing the first built-in administrator's address into the
    // account record; the menu built next must pick it up without a new layout.
    accountRecordOf (shared->userData).setProperty ("email", builtInAdminAccounts[0], nullptr);
    texts.clear();
    EXPECT_EQ (countRows (layout.buildMainMenu(), adminItems, texts), 5);
    EXPECT_EQ (adminItems, 6);
    // Four ordinary rows, the Admin row and its six entries make 11 texts. Admin is the last row,
    // so its entries start at index 5.
    ASSERT_EQ (texts.size(), 11);
    EXPECT_EQ (texts[4], "Admin");

    auto colour = style.palette (StyleSheet::textColourId);
    const char* names[] = { "Show Debug", "Refresh Current Preset", "Refresh All Presets",
                            "Download All Pack Presets", "Export Current", "Export All Packs" };
    // The first entry keeps the text colour and each later one turns the hue 0.02 further, 0.10 in
    // all by the sixth. The turn is repeated step by step because a colour is rounded to 8 bits
    // each time, and a single large turn could round differently.
    for (int i = 0; i < 6; ++i)
    {
        if (i > 0)
            colour = colour.withRotatedHue (0.02f);
        EXPECT_EQ (texts[5 + i], juce::String (names[i]) + ":" + colour.toDisplayString (true));
    }
    shared->signOut();
}

// Each pair of taps sets the tempo to 60000 divided by the gap in milliseconds: 500 gives 120 and
// 400 gives 150. The second tap ends the pair, so the tap at 1000 starts afresh instead of being
// measured from the one at 500. The injected clock makes the gaps exact however long the test
// itself takes.
TEST_F (EditorLayoutTest, TapTempoFromTwoTapsAndTheTimeOut)
{
    MetronomeWidget widget;
    widget.setSize (130, 18);
    double now = 0.0;
    widget.clock = [&now] { return now; };
    const auto normal = widget.tapButton.findColour (juce::TextButton::buttonColourId);

    widget.tapButton.triggerClick();
    // triggerClick() only posts the click, so the message loop has to run before its effect can be
    // checked. The clock must not be moved until then, or the tap would read the later time.
    pumpFor (5);
    EXPECT_EQ (widget.tapButton.findColour (juce::TextButton::buttonColourId), juce::Colours::gold);
    now = 500.0;
    widget.tapButton.triggerClick();
    pumpFor (5);
    EXPECT_DOUBLE_EQ (shared->playHead.getBpm(), 120.0);
    EXPECT_NE (widget.tapButton.findColour (juce::TextButton::buttonColourId), juce::Colours::gold);

    now = 1000.0;
    widget.tapButton.triggerClick();
    pumpFor (5);
    now = 1400.0;
    widget.tapButton.triggerClick();
    pumpFor (5);
    EXPECT_DOUBLE_EQ (shared->playHead.getBpm(), 150.0);

    now = 2000.0;
    widget.tapButton.triggerClick();
    pumpFor (5);
    EXPECT_TRUE (widget.isTapPending());
    // The lone tap is now 2100 ms old, past the time allowed for a partner, and the next tick
    // drops it and gives the button its resting colour back.
    now = 4100.0;
    widget.timerCallback();
    EXPECT_FALSE (widget.isTapPending());
    EXPECT_DOUBLE_EQ (shared->playHead.getBpm(), 150.0) << "one tap changes nothing";
    EXPECT_EQ (widget.tapButton.findColour (juce::TextButton::buttonColourId), style.palette (StyleSheet::panelColourId));
    (void) normal;
}

// The tempo is held between 20 and 300, and text without a number ends at the lower limit. The
// field cuts the fraction off instead of rounding: 97.6 stays 97.6 in the play head but shows as
// 97.
TEST_F (EditorLayoutTest, TypedTempoSetsThePlayHeadAndTheFieldShowsItsWholeNumber)
{
    MetronomeWidget widget;
    struct Typed
    {
        const char* text;
        double bpm;
        const char* shown;
    };
    for (const auto& t : { Typed { "400", 300.0, "300" }, Typed { "5", 20.0, "20" }, Typed { "97.6", 97.6, "97" },
                           Typed { "abc", 20.0, "20" } })
    {
        widget.tempoLabel.setText (t.text, juce::sendNotificationSync);
        EXPECT_NEAR (shared->playHead.getBpm(), t.bpm, 1e-4) << t.text;
        widget.timerCallback();
        EXPECT_EQ (widget.tempoLabel.getText(), t.shown) << t.text;
    }
}

TEST_F (EditorLayoutTest, BeatStripDrawsItsCellsAndNothingForImpossibleBars)
{
    MetronomeDisplay strip;
    strip.setSize (33, 10);
    const auto lit = [&] {
        const auto image = render (strip);
        return paintedPixels (image);
    };

    // Position 4.5 in a bar of three is 1.5 beats into the second bar, so the second beat is
    // running and two cells are lit. The cells are 11 pixels wide (33 / 3), which puts x 5, 15 and
    // 25 in the first, second and third.
    setPosition (*shared, 3, 4.5);
    const auto image = render (strip);
    EXPECT_GT (image.getPixelAt (5, 5).getAlpha(), 0);
    EXPECT_GT (image.getPixelAt (15, 5).getAlpha(), 0);
    EXPECT_EQ (image.getPixelAt (25, 5).getAlpha(), 0) << "two of three cells";

    // (The play head keeps its last signature when a host gives a numerator below 1: the cell rule covers those.)
    for (const auto& [numerator, ppq] : { std::pair { 4, -2.0 },
                                          std::pair { 4, std::numeric_limits<double>::quiet_NaN() } })
    {
        setPosition (*shared, numerator, ppq);
        EXPECT_EQ (lit(), 0) << numerator << " " << ppq;
    }
    // The play head is shared, so the NaN position must not stay in it.
    setPosition (*shared, 4, 0.0);
}

TEST_F (EditorLayoutTest, FavouriteSlotsPlaceClickAndWriteBack)
{
    plugin.setFavourites ({ "Alpha", "" });
    {
        PresetQuickLaunch row (plugin);
        row.setSize (500, 35);
        // Five slots share the 492 pixels between the margins, 98.4 each. The left edges 4, 102.4,
        // 200.8, 299.2 and 397.6 are cut to whole pixels, which is why one step is 99 instead of
        // 98.
        int x[] = { 4, 102, 200, 299, 397 };
        for (int i = 0; i < 10; ++i)
        {
            EXPECT_EQ (row.slots[i]->isVisible(), i < 5) << i;
            if (i < 5)
            {
                EXPECT_EQ (row.slots[i]->getBounds(), juce::Rectangle<int> (x[i], 4, 98, 27)) << i;
            }
        }
        EXPECT_EQ (row.slots[0]->presetName, "Alpha");
        EXPECT_TRUE (row.slots[1]->presetName.isEmpty());

        // An empty slot takes the current preset and asks once for the preset list.
        plugin.metaTree.setProperty ("name", "Current One", nullptr);
        auto& empty = *row.slots[2];
        empty.mouseDown (mouseAt (empty, 20.0f, 10.0f));
        EXPECT_EQ (empty.presetName, "Current One");
        EXPECT_TRUE (plugin.presetsTreeRequested);
        // The plug-in has each change at once (its writer stores it), not only when the row goes.
        EXPECT_EQ (plugin.getFavourites()[2], "Current One");

        // Its right-hand 25 pixels empty it; elsewhere it asks to load its preset (none exists: nothing breaks).
        empty.mouseDown (mouseAt (empty, 90.0f, 10.0f));
        // In a slot 98 pixels wide the emptying zone starts at 73, so the click at 90 falls inside
        // it and the one at 20 on the next slot tested does not.
        EXPECT_TRUE (empty.presetName.isEmpty());
        EXPECT_TRUE (plugin.getFavourites()[2].isEmpty());
        row.slots[0]->mouseDown (mouseAt (*row.slots[0], 20.0f, 10.0f));
        EXPECT_EQ (row.slots[0]->presetName, "Alpha");
        // Set directly, without a click, on a slot that is hidden at this width. No click follows,
        // so the name can reach the plug-in only through the write-back when the row is destroyed,
        // which the checks after the block rely on.
        row.slots[9]->presetName = "Last";

        const auto image = render (*row.slots[1]);
        EXPECT_GT (paintedPixels (image), 100) << "an empty slot still draws";
    }
    const auto favourites = plugin.getFavourites();
    ASSERT_EQ (favourites.size(), 10);
    EXPECT_EQ (favourites[0], "Alpha");
    EXPECT_EQ (favourites[9], "Last");
    for (int i = 1; i < 9; ++i)
        EXPECT_TRUE (favourites[i].isEmpty()) << i;
}

// A favourite's name reads on its slot as the editor shows it, the whole row over (contrast at least 4.5:1 between
// the name's strongest pixel and the slot's own pixel there), current or not, in the default scheme and in ones the
// user picks.
TEST_F (EditorLayoutTest, FavouriteNamesReadOnTheirSlots)
{
    for (const auto& scheme : colourSchemes)
    {
        // Declared before the layout so that the scheme's style outlives every component drawn
        // with it.
        ScopedStyle sheet (scheme);
        AP_Layout layout (new CountingView(), &plugin);
        layout.favouritesButton.setToggleState (true, juce::sendNotificationSync);
        auto& row = *layout.quickLaunch;
        const auto named = [&row] (const juce::String& name) {
            for (auto* slot : row.slots)
                slot->presetName = name;
        };
        for (const bool current : { false, true })
        {
            SCOPED_TRACE (juce::String (scheme.name) + (current ? ", current" : ""));
            plugin.metaTree.setProperty ("name", current ? "Wide Glow" : "Another", nullptr);
            named ("Wide Glow");
            const auto with = render (layout);
            named (" "); // filled, but no ink
            const auto without = render (layout);

            for (auto* slot : row.slots)
            {
                if (! slot->isVisible())
                    continue;
                // The area where the name is drawn, turned into the layout's coordinates because
                // the whole layout was rendered. In a slot 98 wide it runs from 10 to 69, which
                // keeps it clear of the emptying zone at the right.
                const auto text = layout.getLocalArea (slot, juce::Rectangle<int> (10, 4, slot->getWidth() - 39, slot->getHeight() - 8));
                // A ratio of 1 means two equal colours, the lowest there is, so a name that leaves
                // no ink fails. The strongest pixel is taken because the smoothed edges of letters
                // are fainter than their strokes.
                float best = 1.0f;
                for (int y = text.getY(); y < text.getBottom(); ++y)
                    for (int x = text.getX(); x < text.getRight(); ++x)
                        best = std::max (best, contrastRatio (with.getPixelAt (x, y), without.getPixelAt (x, y)));
                EXPECT_GE (best, 4.5f) << "slot " << row.slots.indexOf (slot);
            }
        }
    }
    // The schemes' own styles are gone by now, so the fixture's becomes the default again.
    juce::LookAndFeel::setDefaultLookAndFeel (style.style.get());
}

// A current preset whose name a host's state kept with its accent as a separate mark: the favourite slot that
// takes it draws the accented letter, as the composed name draws (the face has no glyph for the lone mark).
TEST_F (EditorLayoutTest, ADecomposedNameDrawsAsTheComposedOne)
{
    // The literal is split because a hex escape takes every hex digit that follows: the b and e of
    // the rest would otherwise be read as part of the last byte. The bytes are U followed by the
    // combining diaeresis U+0308; the composed form is the single letter U+00DC.
    const auto decomposed = juce::String (juce::CharPointer_UTF8 ("U\xcc\x88"
                                                                  "ber"));
    const auto composed = juce::String (juce::CharPointer_UTF8 ("\xc3\x9c"
                                                                "ber"));
    PresetQuickLaunch row (plugin);
    row.setSize (500, 35);
    auto& slot = *row.slots[0];
    plugin.metaTree.setProperty ("name", decomposed, nullptr);
    // Taking the name through a click is the step under test, since that is where the slot
    // composes it. Assigning presetName directly, as done further down, skips this and keeps the
    // lone mark.
    slot.mouseDown (mouseAt (slot, 20.0f, 10.0f));
    EXPECT_EQ (slot.presetName, composed);
    plugin.metaTree.setProperty ("name", "Other", nullptr); // one colour for all three drawings
    const auto taken = render (slot);
    const auto took = slot.presetName;

    slot.presetName = composed;
    const auto drawnComposed = render (slot);
    slot.presetName = decomposed;
    const auto drawnDecomposed = render (slot);
    slot.presetName = took;

    // Walks the first image's size only, which is enough because all the drawings come from the
    // same slot at the same size.
    const auto differing = [] (const juce::Image& a, const juce::Image& b) {
        int count = 0;
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                count += a.getPixelAt (x, y) != b.getPixelAt (x, y) ? 1 : 0;
        return count;
    };
    EXPECT_GT (differing (drawnComposed, drawnDecomposed), 0) << "the lone mark draws otherwise: the check can see it";
    EXPECT_EQ (differing (taken, drawnComposed), 0);
}

// A rise shows at once, while a fall keeps 95% of the shown value per tick: 80%, then 76%, then
// 72.2% shown as 72%. The smoothing must live in the tick, because the number of paints depends on
// the window system and would otherwise change how fast the meter falls.
TEST_F (EditorLayoutTest, LoadMeterSmoothsPerTickOnly)
{
    CPU_Monitor meter (plugin);
    meter.setSize (50, 18);
    plugin.processingLoad = 0.8f;
    meter.timerCallback();
    EXPECT_EQ (meter.getText(), "80%");
    plugin.processingLoad = 0.0f;
    meter.timerCallback();
    EXPECT_EQ (meter.getText(), "76%");
    for (int i = 0; i < 5; ++i)
        render (meter); // extra paints change nothing
    EXPECT_EQ (meter.getText(), "76%");
    meter.timerCallback();
    EXPECT_EQ (meter.getText(), "72%");

    plugin.processingLoad = 3.0f;
    meter.timerCallback();
    EXPECT_EQ (meter.getText(), "100%");
    // x 45 is close to the right end of the 50 pixel meter, so a red pixel there shows that the
    // bar fills it. A load of 3.0 is capped at 100%.
    const auto full = render (meter);
    EXPECT_GT (full.getPixelAt (45, 9).getRed(), full.getPixelAt (45, 9).getGreen()) << "a full red bar";

    plugin.processingLoad = std::numeric_limits<float>::quiet_NaN();
    meter.timerCallback();
    const auto nan = render (meter);
    const auto deep = style.palette (StyleSheet::backgroundDeepColourId);
    for (const auto& p : { juce::Point<int> (25, 9), juce::Point<int> (0, 0), juce::Point<int> (45, 9) })
        EXPECT_EQ (nan.getPixelAt (p.x, p.y), deep) << "background only, no outline";
    plugin.processingLoad = 0.0f;
}

TEST_F (EditorLayoutTest, BusyOverlayShowsDownloadsAndLoadsLetsClicksThroughAndHidesWithThePlugin)
{
    struct LoadingPlugin : EditorTestPlugin
    {
        bool isLoading() override { return loading; }
        bool loading = false;
    };

    // The stalled reply keeps the download unfinished for as long as the case needs, so the
    // overlay cannot hide before it is checked.
    StandInService service;
    service.setReply ("/packs/slow.zip", StandInService::Reply::stall());
    setServiceBaseAddress (service.getBaseAddress());

    enum class Work
    {
        queuedCall,
        download,
        load
    };
    const struct
    {
        const char* what;
        Work work;
        const char* line; // empty: the overlay stays hidden
    } cases[] = {
        { "a queued call alone", Work::queuedCall, "" },
        { "a download", Work::download, " Downloading " },
        { "a preset load", Work::load, " Loading " },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Each case gets its own plug-in, declared before the layout that refers to it, so the
        // layout goes first.
        LoadingPlugin loader;
        AP_Layout layout (new CountingView(), &loader);
        auto& overlay = *layout.notificationScreen;
        const auto target = appDir.getChildFile ("slow.zip");
        // Removes a file left by an earlier run, so the download starts without one.
        target.deleteFile();

        switch (c.work)
        {
            // Queued calls are background work, so a busy queue by itself must not cover the
            // editor.
            case Work::queuedCall: loader.api.busy = true; break;
            case Work::download: loader.api.addDownload (juce::URL (service.getBaseAddress() + "/packs/slow.zip"), target); break;
            case Work::load: loader.loading = true; break;
        }

        overlay.timerCallback();
        EXPECT_EQ (overlay.isVisible(), juce::String (c.line).isNotEmpty());
        if (overlay.isVisible())
        {
            EXPECT_EQ (overlay.getBounds(), layout.getLocalBounds());
            EXPECT_TRUE (overlay.statusLine().contains (c.line)) << overlay.statusLine();
            EXPECT_GT (paintedPixels (render (overlay)), 1000);

            // A click where the overlay lies reaches the control under it.
            layout.setVisible (true);
            // getComponentAt() finds nothing in a component that is not visible, and a new
            // component starts hidden, so the layout had to be shown first. Getting the save
            // button back means that the overlay on top refuses the hit.
            const auto under = layout.saveButton.getBounds().getCentre();
            EXPECT_EQ (layout.getComponentAt (under), &layout.saveButton);
        }

        loader.api.busy = false;
        loader.loading = false;
        if (c.work != Work::download) // the stalled download ends with its plug-in
        {
            overlay.timerCallback();
            EXPECT_FALSE (overlay.isVisible());
        }
    }
    setServiceBaseAddress ({});

    auto doomed = std::make_unique<LoadingPlugin>();
    juce::Component parent;
    parent.setSize (508, 354);
    // Placed in a plain parent instead of a layout, so the plug-in can be destroyed while the
    // overlay lives on. It is added without being shown, so the tick alone has to make it visible.
    NotificationScreen overlay (*doomed);
    parent.addChildComponent (overlay);
    doomed->loading = true;
    overlay.timerCallback();
    EXPECT_TRUE (overlay.isVisible());
    doomed.reset();
    // This tick and the paint after it run with the plug-in already destroyed, so the overlay has
    // to notice that before it asks for any state.
    overlay.timerCallback();
    EXPECT_FALSE (overlay.isVisible()) << "hidden once the plug-in has gone";
    EXPECT_EQ (paintedPixels (render (overlay)), 0);
}
