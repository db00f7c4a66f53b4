// The header's preset selector on real preset files in the temporary preset folder: the popup's rows, choosing
// a row, the text following changes, the popup rebuilt lazily, and the look. Writes "preset-selector.png"
// beside the test program. PresetSelectorConcurrency runs under ThreadSanitizer in CI.

#include "widgets/OV_Combobox.h"
#include "support/Pictures.h"

#include "core/PresetTestSupport.h"

#include "../WidgetTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <set>
#include <thread>


using namespace vexley;
using namespace vexley::test;

namespace
{
// Runs the preset selector box against preset files written to disk, flattening its nested popup
// into rows of pack, title and id. A row's id is what ties it to a preset: given to
// myPopupCallback it loads that preset, and the tests pump the message loop until the processor
// and the box show it. Changes in the processor reach the box through the same loop and leave its
// popup stale until getPopup is next called. Tests therefore write files, let the searcher thread
// finish and refresh the preset tree before they compare rows.
struct Row
{
    juce::String pack;
    juce::String title;
    int id;
    bool packEnabled;
};

// Walks two levels: the top entries are packs, their sub-menus hold the presets. A pack with an
// empty sub-menu still gives one row, without a title and with id 0, so that tests can see it; an
// entry with no sub-menu at all is skipped.
std::vector<Row> rowsOf (const juce::PopupMenu& menu)
{
    std::vector<Row> rows;
    for (juce::PopupMenu::MenuItemIterator packs (menu); packs.next();)
    {
        const auto& entry = packs.getItem();
        // A pack is only a heading. Id 0 is also what JUCE returns when nothing was chosen, so it
        // can never pass for a preset.
        EXPECT_EQ (entry.itemID, 0);
        if (entry.subMenu == nullptr)
            continue;
        if (entry.subMenu->getNumItems() == 0)
            rows.push_back ({ entry.text, {}, 0, entry.isEnabled });
        for (juce::PopupMenu::MenuItemIterator it (*entry.subMenu); it.next();)
            rows.push_back ({ entry.text, it.getItem().text, it.getItem().itemID, entry.isEnabled });
    }
    return rows;
}

class PresetSelector : public PresetTest
{
protected:
    void SetUp() override
    {
        // Overriding SetUp replaces the base version, so that has to be called by hand, and before
        // the processor is used.
        PresetTest::SetUp();
        p.becomeTopLevel (false);
    }

    // Leaves three presets: "Lead" in Core, "bass" in User and "Pad" in no pack. The other tests
    // rely on their list ids, which are 1 for bass, 2 for Lead and 3 for Pad.
    void addPresets()
    {
        const auto state = stateOf (p);
        addPresetFile (p, "Lead", state, "Core");
        addPresetFile (p, "bass", state, "User");
        // The searcher files loose presets into a pack; one written after its pass stays loose.
        p.getPresetNames();
        // Without this wait the searcher could still be running when Pad is written and move it
        // into a pack.
        settle();
        addPresetFile (p, "Pad", state, "");
        p.refreshPresetsTree (true);
    }

    // A failed ASSERT returns from this helper alone; the calling test is marked as failed but
    // carries on.
    void settle()
    {
        ASSERT_TRUE (pumpUntil ([&] { return ! p.presetSearcher->isThreadRunning(); }));
    }

    ScopedStyle style;
    TestProcessor p;
};
} // namespace

TEST_F (PresetSelector, PacksGiveSubMenusInOrderAndRowsTheirListIds)
{
    addPresets();
    PresetsComboBox box (&p);
    pumpFor (50);

    // Rows follow the packs, with the loose presets last, while ids follow the name list
    // regardless of case: bass, Lead, Pad. That is why the first row has id 2 and the second id 1.
    const auto rows = rowsOf (box.getPopup());
    ASSERT_EQ (rows.size(), 3u);
    EXPECT_EQ (rows[0].pack, "Core");
    EXPECT_EQ (rows[0].title, "Lead");
    EXPECT_EQ (rows[0].id, 2);
    EXPECT_EQ (rows[1].pack, "User");
    EXPECT_EQ (rows[1].title, "bass");
    EXPECT_EQ (rows[1].id, 1);
    EXPECT_EQ (rows[2].pack, "No Pack");
    EXPECT_EQ (rows[2].title, "Pad");
    EXPECT_EQ (rows[2].id, 3);

    // Every pack entry carries its own copy of the pack icon, the sheet's path.
    auto* icons = dynamic_cast<IconSet*> (&box.getLookAndFeel());
    ASSERT_NE (icons, nullptr);
    std::set<const juce::Drawable*> seen;
    for (juce::PopupMenu::MenuItemIterator packs (box.getPopup()); packs.next();)
    {
        auto* image = dynamic_cast<juce::DrawablePath*> (packs.getItem().image.get());
        ASSERT_NE (image, nullptr) << packs.getItem().text;
        EXPECT_NE (image, &icons->copiesIcon);
        // insert reports false for a pointer it has already seen, so two packs sharing one
        // Drawable would fail here.
        EXPECT_TRUE (seen.insert (image).second) << "a copy per entry";
        EXPECT_EQ (image->getPath().toString(), icons->copiesIcon.getPath().toString());
    }

    for (juce::PopupMenu::MenuItemIterator packs (box.getPopup()); packs.next();)
        for (juce::PopupMenu::MenuItemIterator it (*packs.getItem().subMenu); it.next();)
        {
            // Each preset row is drawn by its own component, whose label has to agree with the
            // item's text.
            auto* row = dynamic_cast<PresetMenuItem*> (it.getItem().customComponent.get());
            ASSERT_NE (row, nullptr);
            EXPECT_EQ (row->getLabel(), it.getItem().text);
        }
}

TEST_F (PresetSelector, UnlistedFilesAndEmptyPacksAndNoPacks)
{
    const auto state = stateOf (p);
    p.getPresetNames();
    settle();
    addPresetFile (p, "Pad", state, "");
    p.refreshPresetsTree (true);
    {
        PresetsComboBox box (&p);
        EXPECT_EQ (box.getPopup().getNumItems(), 0) << "no packs: an empty popup, also with presets in the folder";
    }

    addPresetFile (p, "Lead", state, "Core");
    p.refreshPresetsTree (true);
    // A folder without presets gives no row: the three rows checked below are Core, Late and No
    // Pack.
    p.getPluginPresetFolder().getChildFile ("Empty").createDirectory();
    PresetsComboBox box (&p);
    pumpFor (50);
    // A file the list does not know yet: its pack shows greyed.
    p.getPluginPresetFolder().getChildFile ("Late").createDirectory();
    // Written straight to disk with no refreshPresetsTree after it, so the folder holds a preset
    // that the list lacks. refreshUI alone then has to bring up the Late pack, disabled.
    p.getPluginPresetFolder().getChildFile ("Late/Ghost.fx").replaceWithText (presetText ("Ghost", state));
    box.refreshUI();

    const auto rows = rowsOf (box.getPopup());
    ASSERT_EQ (rows.size(), 3u);
    EXPECT_EQ (rows[0].pack, "Core");
    EXPECT_TRUE (rows[0].packEnabled);
    EXPECT_EQ (rows[1].pack, "Late");
    EXPECT_FALSE (rows[1].packEnabled);
    EXPECT_EQ (rows[2].pack, "No Pack");
}

TEST_F (PresetSelector, ChoosingARowLoadsThatPresetAndTheTextFollows)
{
    addPresets();
    PresetsComboBox box (&p);
    pumpFor (50);

    // A result of 0 means the menu was closed without a choice, and the second call has a valid id
    // but no box. Neither may load anything, so the name is checked only after the loop has had
    // time to run.
    PresetsComboBox::myPopupCallback (0, &box);
    PresetsComboBox::myPopupCallback (2, nullptr);
    pumpFor (50);
    EXPECT_NE (p.getCurrentPresetName(), "Lead");

    PresetsComboBox::myPopupCallback (2, &box);
    ASSERT_TRUE (pumpUntil ([&] { return p.getCurrentPresetName() == "Lead"; }));
    // The box puts asterisks around a modified preset's name; they are removed because only the
    // name matters here.
    EXPECT_TRUE (pumpUntil ([&] { return box.getText().removeCharacters ("*") == "Lead"; })) << box.getText();
}

// File names as other systems and keyboards write them: in neither Unicode form, not UTF-8 at all (Latin-1), two
// that differ only in form, and one of them again in another pack. Each row shows the name as the faces draw it
// and loads its own file.
TEST_F (PresetSelector, EveryRowLoadsItsOwnFileWhateverTheFormOrBytesOfItsName)
{
    // Decodes the bytes as UTF-8; a juce::String made from a plain char pointer is meant for ASCII
    // only.
    const auto utf8 = [] (const char* text) { return juce::String (juce::CharPointer_UTF8 (text)); };
    // Three of the files show the same name, so a title cannot tell which file was loaded. Each
    // file has its own drive value for that purpose.
    const struct
    {
        std::string bytes;
        juce::String shown;
        float drive;
        const char* pack = "Odd";
    } files[] = {
        { "Ti\xc3\xaa\xcc\xa3ng", utf8 ("Ti\xe1\xbb\x87ng"), 0.2f }, // e-circumflex, then the dot below
        { "\xe0\xa5\x98"
          "ab",
          utf8 ("\xe0\xa4\x95\xe0\xa4\xbc"
                "ab"),
          0.3f },                                               // U+0958, which no form keeps
        { "Caf\xe9 Latin", utf8 ("Caf\xc3\xa9 Latin"), 0.4f },  // Latin-1
        { "Caf\xc3\xa9", utf8 ("Caf\xc3\xa9"), 0.5f },          // composed, the oldest
        { "Cafe\xcc\x81", utf8 ("Caf\xc3\xa9"), 0.6f },         // decomposed
        { "Caf\xc3\xa9", utf8 ("Caf\xc3\xa9"), 0.7f, "Other" }, // composed, in another pack, the newest
        { "~Copy of Pad", "~Copy of Pad", 0.8f },               // as some tools name a copy
        { "a:b\\c", "a:b\\c", 0.1f },
    };
    // Raised by 100 before each file is written, so every file has a different time and their
    // order by age follows the table.
    std::int64_t time = 1600000000;
    for (const auto& f : files)
        addPresetFileNamed (p, f.bytes, f.shown, withDriveAt (f.drive), f.pack, time += 100);
    // Not under test: it is loaded before each row so that every choice is a real change of
    // preset, even between rows with equal names.
    addPresetFile (p, "Lead", withDriveAt (0.9f), "Core");
    p.getPresetNames();
    settle();

    PresetsComboBox box (&p);
    juce::StringArray shown, titles;
    // Whole hundredths avoid comparing floats that have been through a file: 0.7 is counted as 70.
    std::multiset<long> expected, loaded; // the drives, in hundredths
    for (const auto& f : files)
    {
        shown.add (f.shown);
        expected.insert (std::lround (f.drive * 100));
    }

    for (const auto& row : rowsOf (box.getPopup()))
    {
        if (row.pack == "Core")
            continue;
        SCOPED_TRACE (row.title);
        titles.add (row.title);

        // Passes when the load is accepted or when Lead is already the current preset.
        EXPECT_TRUE (p.loadPreset ("Lead") || p.getCurrentPresetName() == "Lead");
        ASSERT_TRUE (waitUntilIdle (p));
        // Emptied after Lead has loaded, so that any message found below belongs to this row's own
        // load.
        messages::clearRecent();

        PresetsComboBox::myPopupCallback (row.id, &box);
        ASSERT_TRUE (waitUntilIdle (p));
        EXPECT_EQ (p.getCurrentPresetName(), row.title);
        EXPECT_TRUE (messages::getRecent().isEmpty()) << messages::getRecent().joinIntoString ("|");
        loaded.insert (std::lround (plainValue (*p.drive) * 100));
    }

    // Both lists are sorted because only the set of names is compared here, not the order in the
    // popup.
    shown.sort (false);
    titles.sort (false);
    EXPECT_EQ (titles, shown);
    EXPECT_EQ (loaded, expected);
}

TEST_F (PresetSelector, TheTextFollowsTheModifiedFlagAtOnce)
{
    addPresets();
    p.loadPreset ("bass");
    ASSERT_TRUE (pumpUntil ([&] { return p.getCurrentPresetName() == "bass"; }));
    PresetsComboBox box (&p);

    p.setDirty (false);
    // Called by hand instead of waiting for the message loop, so the text has to be right as soon
    // as the callback returns.
    box.changeListenerCallback (&p);
    EXPECT_EQ (box.getText(), "bass");

    p.setDirty (true);
    box.changeListenerCallback (&p);
    EXPECT_EQ (box.getText(), "*bass*");

    // The change message alone is enough.
    p.setDirty (false);
    EXPECT_TRUE (pumpUntil ([&] { return box.getText() == "bass"; }));

    // In debug mode the text also carries the preset's product version. The flag lives in shared
    // data rather than in the box, so it is switched off again at the end.
    shared->debugMode = true;
    p.getPresetMetaData().setProperty ("product_version", "8.28", nullptr);
    box.refreshUI();
    EXPECT_EQ (box.getText(), "bass - 8.28");
    shared->debugMode = false;
}

TEST_F (PresetSelector, AStalePopupIsRebuiltOnceWhenNextShownAsAnEagerRebuildWould)
{
    addPresets();
    PresetsComboBox box (&p);
    pumpFor (50);
    // Builds the popup if it is stale, so that the count taken next is a settled starting point.
    box.getPopup();
    const int builds = box.getPopupBuildCount();

    for (int i = 0; i < 20; ++i)
        p.sendChangeMessage(), pumpFor (2);
    p.updateHostDisplay();
    pumpFor (50);
    // Nobody has asked for the popup since the count was taken, so the messages may at most have
    // marked it stale.
    EXPECT_EQ (box.getPopupBuildCount(), builds) << "change messages read no folder";

    addPresetFile (p, "Zed", stateOf (p), "Core");
    p.refreshPresetsTree (true);
    box.refreshUI();
    const auto lazy = rowsOf (box.getPopup());
    // A second request with no change in between has to reuse the popup: one rebuild in all, not
    // two.
    box.getPopup();
    EXPECT_EQ (box.getPopupBuildCount(), builds + 1);

    // A new box has to build its popup from nothing, which makes it the reference for the lazily
    // rebuilt one.
    PresetsComboBox eager (&p);
    const auto fresh = rowsOf (eager.getPopup());
    ASSERT_EQ (lazy.size(), fresh.size());
    for (size_t i = 0; i < lazy.size(); ++i)
    {
        EXPECT_EQ (lazy[i].title, fresh[i].title);
        EXPECT_EQ (lazy[i].id, fresh[i].id);
    }
    // Pack order is Core, User, No Pack. Zed joins Lead in Core and so takes index 1, and the
    // loose Pad stays last.
    EXPECT_EQ (lazy.back().title, "Pad");
    EXPECT_EQ (lazy[1].title, "Zed");
}

TEST_F (PresetSelector, AProcessorChangeFromAnotherThreadRefreshesOnTheMessageThread)
{
    addPresets();
    settle();
    PresetsComboBox box (&p);
    pumpFor (50);
    box.getPopup();
    const int builds = box.getPopupBuildCount();

    std::thread host ([&] { p.updateHostDisplay(); });
    // After the join the host's call is over, but the message loop has not run since. An unchanged
    // build count therefore shows that the notice is still waiting.
    host.join();
    box.getPopup();
    EXPECT_EQ (box.getPopupBuildCount(), builds) << "nothing happens off the message thread";

    // The refresh lands with the message loop, however late: the popup is then rebuilt once.
    EXPECT_TRUE (pumpUntil ([&] {
        // The refresh only marks the popup stale, so the count cannot rise unless the popup is
        // asked for on each try.
        box.getPopup();
        return box.getPopupBuildCount() > builds;
    }));
    // Gives a possible second refresh time to arrive; the count must still show a single rebuild.
    pumpFor (50);
    box.getPopup();
    EXPECT_EQ (box.getPopupBuildCount(), builds + 1);
}

TEST_F (PresetSelector, APackFolderHoldingAPresetSurvivesRefreshes)
{
    addPresets();
    const auto kept = addPresetFile (p, "Kept", stateOf (p), "pack");
    PresetsComboBox box (&p);
    // Every round refreshes and asks for the popup again, so a clean-up that removed a folder
    // still in use would have many chances to show.
    for (int i = 0; i < 50; ++i)
    {
        box.refreshUI();
        box.getPopup();
    }
    EXPECT_TRUE (kept.existsAsFile());

    // With its only preset gone the folder is empty, and the next refresh and popup request have
    // to remove it.
    kept.deleteFile();
    box.refreshUI();
    box.getPopup();
    EXPECT_FALSE (kept.getParentDirectory().exists()) << "an empty stray pack folder goes";
}

TEST_F (PresetSelector, HostilePricesAreNotFree)
{
    // In C++ the result of converting any of these to an int is undefined and could come out as 0,
    // which would read as free. With owned set to false the price alone decides.
    for (const double price : { 1e300, -1e300, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN() })
    {
        juce::ValueTree entry ("Preset");
        entry.setProperty ("name", "x", nullptr);
        entry.setProperty ("price", price, nullptr);
        entry.setProperty ("owned", false, nullptr);
        EXPECT_FALSE (PresetMenuItem (entry).isFreeOrOwned()) << juce::String (price);
    }
}

TEST_F (PresetSelector, RowsAreGreenWhenFreeOrOwned)
{
    struct Case
    {
        juce::var price;
        juce::var owned;
        bool green;
    };
    // 0.5 catches a price cut down to a whole number, which would become 0 and turn the row green.
    // The last case leaves the price out altogether, and a missing price counts as free.
    const Case cases[] { { 0, false, true }, { 3, true, true }, { 3, false, false }, { 0.5, false, false }, { {}, false, true } };
    for (const auto& c : cases)
    {
        juce::ValueTree entry ("Preset");
        entry.setProperty ("name", "x", nullptr);
        if (! c.price.isVoid())
            entry.setProperty ("price", c.price, nullptr);
        entry.setProperty ("owned", c.owned, nullptr);
        PresetMenuItem row (entry);
        EXPECT_EQ (row.isFreeOrOwned(), c.green) << c.price.toString() << " " << c.owned.toString();
        int w = 0, h = 0;
        row.getIdealSize (w, h);
        EXPECT_EQ (w, 170);
        EXPECT_EQ (h, 20);
    }
}

TEST_F (PresetSelector, WithoutProcessorTheBoxIsDisabledAndDim)
{
    PresetsComboBox box (nullptr);
    EXPECT_FALSE (box.isEnabled());
    EXPECT_EQ (box.getPopup().getNumItems(), 0);
    // The box limits its own height: asked for 150 it stays at 100.
    box.setBounds (0, 0, 200, 150);
    EXPECT_EQ (box.getHeight(), 100);
}

TEST_F (PresetSelector, Look)
{
    addPresets();
    p.loadPreset ("Lead");
    ASSERT_TRUE (pumpUntil ([&] { return p.getCurrentPresetName() == "Lead"; }));

    PresetsComboBox clean (&p), modified (&p), none (nullptr);
    // Both boxes share one processor, so the flag is switched between the two refreshes to give
    // them different texts. The message loop must not run before they are drawn, or the clean box
    // would pick up the modified state too.
    p.setDirty (false);
    clean.refreshUI();
    p.setDirty (true);
    modified.refreshUI();

    // Three boxes at 30 pixels each and two rows at 24, from y = 4, end at 142 and fit into the
    // 200.
    juce::Image sheet (juce::Image::ARGB, 220, 200, true);
    {
        juce::Graphics g (sheet);
        g.fillAll (juce::Colours::black);
        int y = 4;
        for (auto* box : { &clean, &modified, &none })
        {
            box->setBounds (0, 0, 200, 24);
            g.drawImageAt (render (*box), 10, y);
            y += 30;
        }

        juce::ValueTree free ("Preset"), paid ("Preset");
        free.setProperty ("name", "Free row", nullptr);
        free.setProperty ("price", 0, nullptr);
        paid.setProperty ("name", "Paid row", nullptr);
        paid.setProperty ("price", 3, nullptr);
        for (auto* entry : { &free, &paid })
        {
            PresetMenuItem row (*entry);
            row.setBounds (0, 0, 170, 20);
            g.drawImageAt (render (row), 10, y);
            y += 24;
        }
    }

    // The texts differ: the modified box is drawn in another hue.
    EXPECT_GT (paintedPixels (render (clean)), 0);
    ASSERT_TRUE (writePictureBesideProgram (sheet, "preset-selector.png"));
}

using PresetSelectorConcurrency = PresetSelector;

TEST_F (PresetSelectorConcurrency, SelectorsComeAndGoWhileStatesAreRestored)
{
    addPresets();
    const auto state = stateOf (p);
    PresetsComboBox editorBox (&p); // the editor's: the processor has its listener before the threads run
    std::atomic<bool> stop { false };
    // Plays the host: restores the same state and announces a change about every millisecond while
    // the message thread creates and destroys boxes. It captures the test's locals by reference,
    // so it has to be joined before they go.
    std::thread loadSave ([&] {
        while (! stop.load())
        {
            p.setStateInformation (state.getData(), (int) state.getSize());
            p.updateHostDisplay();
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
    });

    for (int i = 0; i < 60; ++i)
    {
        auto box = std::make_unique<PresetsComboBox> (&p);
        box->getPopup();
        // Pumps for 0, 1 or 2 in turn, so boxes are destroyed at different moments, some with
        // change messages still waiting.
        pumpFor (i % 3);
    }

    stop = true;
    // Nothing is asserted in this test; it passes by getting here without a crash or a reported
    // race. The last pump delivers the remaining messages while the editor's box still exists.
    loadSave.join();
    pumpFor (50);
}
