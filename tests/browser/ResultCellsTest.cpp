// The result cells: the text of each column kind, the state colours that the file system decides, the price
// button's enabled state, purchases against the stand-in service (by the list's "searchtype" or, without one,
// by whether the row is a clip), the administrator's requests, and download links that would leave the
// downloads folder.

#include "TableTestSupport.h"

#include "foundation/Shared.h"
#include "service/DownloadNaming.h"

using namespace vexley;
using namespace vexley::test;

namespace
{
struct ResultCells : TableTest
{
    /** A row inside a list (so that it has a parent) and a cell over it in a table. */
    struct Fixture
    {
        // The row is a handle to shared data, so what the cell writes to it, such as "owned" or
        // "path", can be read back through the fixture. A void searchType leaves the property off
        // the list, which makes a purchase choose its store by the row itself.
        explicit Fixture (juce::ValueTree rowToShow, const juce::String& column = "price", const juce::var& searchType = {})
            : row (rowToShow)
        {
            if (! searchType.isVoid())
                rows.setProperty ("searchtype", searchType, nullptr);
            // The row joins its list before the cell is made, because a purchase takes the
            // "searchtype" from the list that holds the row.
            rows.appendChild (row, nullptr);
            cell = std::make_unique<CellComponent> (row, column, &table);
            cell->setSize (120, 22);
        }

        // Member order matters: the table is built from rows, and the cell, which points at the
        // table, is declared last so that it is destroyed first.
        juce::ValueTree rows { "results" };
        juce::ValueTree row;
        ValueTreeTable table { rows };
        std::unique_ptr<CellComponent> cell;
    };

    // Puts a small file at the given place, making its folders first since a download's subfolders
    // may not exist yet. The content is not playable audio; it only has to be there.
    static juce::File writeFile (const juce::File& f)
    {
        f.getParentDirectory().createDirectory();
        f.replaceWithText ("RIFF");
        return f;
    }
};
} // namespace

TEST_F (ResultCells, TextByColumn)
{
    struct Case
    {
        const char* column;
        juce::ValueTree row;
        const char* expected;
    };
    // Numbers are cut, not rounded: 3725.9 seconds is 1 hour, 2 minutes and 5 seconds, and 120.7
    // bpm shows as 120. Hours appear only from 3600 seconds on. An "owned" flag beats a price, and
    // whole prices drop their decimals. Where several properties could fill a column, the rows set
    // two of them to fix which one wins, for example "pack_name" over "pack".
    const Case cases[] = {
        { "length", makeRow ({ { "length", 59 } }), "00:59" },
        { "length", makeRow ({ { "length", 3600 } }), "1:00:00" },
        { "length", makeRow ({ { "length", 3725.9 } }), "1:02:05" },
        { "length", makeRow ({}), "00:00" },
        { "price", makeRow ({ { "price", 0 } }), "Owned" },
        { "price", makeRow ({}), "Owned" },
        { "price", makeRow ({ { "price", 5 }, { "owned", true } }), "Owned" },
        { "price", makeRow ({ { "price", 2.5 } }), "$2.50" },
        { "price", makeRow ({ { "price", 3 } }), "$3" },
        { "price", makeRow ({ { "price", "1.5" } }), "$1.50" },
        { "bpm", makeRow ({ { "bpm", 120.7 } }), "120" },
        { "bpm", makeRow ({}), "0" },
        { "type", makeRow ({ { "type", "beat" } }), "Beat" },
        { "type", makeRow ({}), "-" },
        { "name", makeRow ({ { "title", "kick one" } }), "Kick one" },
        { "user", makeRow ({ { "user_name", "ann" }, { "producer", "Zed" } }), "Ann" },
        { "user", makeRow ({ { "artist", "dj x" }, { "producer_name", "Zed" } }), "Dj x" },
        { "user", makeRow ({}), "-" },
        { "pack", makeRow ({ { "pack", "Core" }, { "pack_name", "Tape Drums" } }), "Tape Drums" },
        { "group", makeRow ({ { "group", "g" }, { "group_name", "Pads" } }), "Pads" },
        { "preset", makeRow ({ { "preset_name", "warm" } }), "Warm" },
    };

    for (const auto& c : cases)
    {
        // The cell has no table and its row no parent, so the text has to come from the row alone.
        CellComponent cell (c.row, c.column, nullptr);
        EXPECT_EQ (cell.getCellTextValue(), c.expected) << c.column << " " << c.row.toXmlString();
    }

    auto withChild = makeRow ({});
    withChild.appendChild (makeRow ({ { "first", "x" } }, "info"), nullptr);
    EXPECT_EQ (CellComponent (withChild, "info", nullptr).getCellTextValue(), "X") << "a child of the column's name";

    // A name that is a full path is displayed as its parent folder, here "../Drums". The file need
    // not exist for that.
    CellComponent local (makeRow ({ { "name", "/home/ann/Samples/Drums/a.wav" } }), "name", nullptr);
    EXPECT_EQ (local.getDisplayText(), "../Drums");
}

TEST_F (ResultCells, ColourTellsWhetherTheItemIsOnDiskOnlineOrNowhere)
{
    const auto text = style.palette (StyleSheet::textColourId);

    // No link at all: pale red, unless an audio clip's download of that id is on disk.
    Fixture nowhere (makeRow ({ { "id", 5 }, { "name", "n" } }), "name");
    EXPECT_EQ (nowhere.cell->getStateColour(), juce::Colours::red.withSaturation (0.3f));

    // The same cell is asked again after the file appears, so the colour has to follow the disk
    // and not be fixed when the cell is built.
    writeFile (getLocalFileForDownload (juce::URL (service.getBaseAddress() + "/audioclip/download/5")));
    EXPECT_EQ (nowhere.cell->getStateColour(), juce::Colours::greenyellow);

    Fixture zero (makeRow ({ { "id", 0 }, { "name", "n" } }), "name");
    EXPECT_NE (zero.cell->getStateColour(), juce::Colours::greenyellow) << "only ids above 0";

    // A web link whose download is missing: online only, and no "path".
    const auto link = service.getBaseAddress() + "/media/loops/bass.wav";
    Fixture online (makeRow ({ { "name", "n" }, { "download_link", link } }), "name");
    // The expected colour repeats the steps in order and does not merge the factors 1.2 and 0.66
    // into 0.792: brightness is capped at full and each step rounds to 8-bit channels, so a merged
    // factor could give another colour.
    EXPECT_EQ (online.cell->getStateColour(), text.withMultipliedBrightness (1.2f).withRotatedHue (-0.15f).withMultipliedBrightness (0.66f));
    EXPECT_FALSE (online.row.hasProperty ("path"));

    // Downloaded: the row learns its local file and the cell shows it as on disk.
    const auto file = writeFile (getLocalFileForDownload (juce::URL (link)));
    ASSERT_TRUE (file.isAChildOf (downloadDirectory));
    // Asking for the colour is what stores "path" in the row, so this check has to come before the
    // one that reads the property.
    EXPECT_EQ (online.cell->getStateColour(), juce::Colours::greenyellow);
    EXPECT_EQ (online.row.getProperty ("path").toString(), file.getFullPathName());

    // A local path keeps the plain colour.
    Fixture local (makeRow ({ { "name", "n" }, { "path", "/tmp/x.wav" } }), "name");
    EXPECT_EQ (local.cell->getStateColour(), text.withMultipliedSaturation (0.5f));
}

TEST_F (ResultCells, ATraversalLinkNeverBecomesAPath)
{
    // Decoded naively, this link names a file beside the downloads folder; that file exists.
    const auto outside = writeFile (downloadDirectory.getSiblingFile ("secret.wav"));
    // %2E%2E decodes to "..", so this link climbs one level out of the downloads folder. The
    // second link climbs three levels after entering just one folder, and so ends outside as well.
    const auto link = service.getBaseAddress() + "/%2E%2E/secret.wav";
    const auto link2 = service.getBaseAddress() + "/media/%2E%2E/%2E%2E/%2E%2E/secret.wav";

    for (const auto& l : { link, link2 })
    {
        Fixture f (makeRow ({ { "name", "n" }, { "download_link", l } }), "name");
        f.cell->setBounds (0, 0, 120, 22);
        // Painting comes before the checks, so that a path stored while drawing would be caught
        // too.
        render (*f.cell);
        EXPECT_FALSE (f.row.hasProperty ("path")) << l;
        EXPECT_NE (f.cell->getStateColour(), juce::Colours::greenyellow) << l;
    }
    // The file was there throughout, so the links were not turned down merely for want of a file.
    EXPECT_TRUE (outside.existsAsFile());
}

TEST_F (ResultCells, PriceButtonOnlyForAnUnownedRowForSale)
{
    struct Case
    {
        juce::ValueTree row;
        bool enabled;
    };
    // The 0.5 row guards against cutting a price to a whole number, which would make it 0 and so
    // free. A row without a price counts as free and has nothing to buy.
    const Case cases[] = {
        { makeRow ({ { "id", 1 }, { "price", 2 } }), true },
        { makeRow ({ { "id", 1 }, { "price", 2.5 } }), true },
        { makeRow ({ { "id", 1 }, { "price", 2 }, { "owned", true } }), false },
        { makeRow ({ { "id", 1 }, { "price", 0 } }), false },
        { makeRow ({ { "id", 1 }, { "price", 0.5 } }), true },
        { makeRow ({ { "id", 1 } }), false },
    };

    for (const auto& c : cases)
    {
        Fixture f (c.row);
        ASSERT_TRUE (f.cell->priceButton.isVisible());
        // The button stays visible when it cannot be used; its enabled state is read as painting
        // leaves it.
        render (*f.cell);
        EXPECT_EQ (f.cell->priceButton.isEnabled(), c.enabled) << c.row.toXmlString();
    }

    // A disabled button cannot start a purchase.
    Fixture owned (makeRow ({ { "id", 1 }, { "price", 2 }, { "owned", true } }), "price", "presets");
    // The list names a valid store and the row has an id and a price, so the "owned" flag is the
    // only ground for refusing.
    EXPECT_FALSE (owned.cell->buy());

    Fixture name (makeRow ({ { "id", 1 }, { "price", 2 } }), "name");
    EXPECT_FALSE (name.cell->priceButton.isVisible());
}

TEST_F (ResultCells, PurchasesGoToTheRightStoreAndReportOnlyRealOnes)
{
    service.setReply (endpoints::presetPurchasePath, json (R"({"balance": 40})"));
    service.setReply (endpoints::clipPurchasePath, json (R"({"balance": 38})"));
    service.setReply (endpoints::assetPurchasedPath, json ("{}"));
    service.setReply (endpoints::clipInfoPath, json ("{}"));

    struct Case
    {
        juce::var searchType;
        bool hasTitle;
        const char* purchasePath;
        const char* why;
    };
    // The first two rows contradict their list on purpose: a title under "presets" and none under
    // "clips". The list's word has to win, and the title counts only when the list has no
    // "searchtype".
    const Case cases[] = {
        { "presets", true, endpoints::presetPurchasePath, "the list says presets" },
        { "clips", false, endpoints::clipPurchasePath, "the list says clips" },
        { {}, true, endpoints::clipPurchasePath, "no searchtype: a row with a title is a clip" },
        { {}, false, endpoints::presetPurchasePath, "no searchtype: a row without a title is a preset" },
    };

    int presets = 0, clips = 0;
    for (const auto& c : cases)
    {
        auto row = makeRow ({ { "id", 77 }, { "name", "thing" }, { "price", 2 } });
        if (c.hasTitle)
            row.setProperty ("title", "thing", nullptr);
        Fixture f (row, "price", c.searchType);

        // The row, the text and the request counts are checked without pumping messages, so the
        // purchase has to be complete when buy() returns.
        EXPECT_TRUE (f.cell->buy()) << c.why;
        EXPECT_TRUE ((bool) row.getProperty ("owned")) << c.why;
        EXPECT_EQ (f.cell->getCellTextValue(), "Owned");

        const bool isClip = juce::String (c.purchasePath) == endpoints::clipPurchasePath;
        (isClip ? clips : presets)++;
        EXPECT_EQ (service.getRequests (endpoints::presetPurchasePath).size(), presets) << c.why;
        EXPECT_EQ (service.getRequests (endpoints::clipPurchasePath).size(), clips) << c.why;

        const auto request = service.getRequests (c.purchasePath).getLast();
        EXPECT_EQ (request.field ("user_id"), "42");
        EXPECT_EQ (request.field (isClip ? "clip_id" : "preset_id"), "77");

        if (isClip)
        {
            // The notice and the request for the clip's record may arrive after buy() has
            // returned, so they are waited for. Presets have neither, which the total of eight at
            // the end confirms.
            EXPECT_TRUE (pumpUntil ([&] { return service.getRequests (endpoints::assetPurchasedPath).size() == clips
                                                 && service.getRequests (endpoints::clipInfoPath).size() == clips; }))
                << c.why;
            EXPECT_EQ (service.getRequests (endpoints::assetPurchasedPath).getLast().field ("id"), "77");
        }
    }
    EXPECT_TRUE (messages::getRecent().contains ("Purchase Complete!"));

    // Another searchtype buys nothing.
    Fixture other (makeRow ({ { "id", 77 }, { "price", 2 } }), "price", "packs");
    // The row has an id and a price, so only the unknown "packs" can be the reason for refusal.
    EXPECT_FALSE (other.cell->buy());
    EXPECT_EQ (service.getRequests().size(), 8) << "four purchases, two notices, two clip records";
}

TEST_F (ResultCells, AFailedClipPurchaseIsNotReportedAsMade)
{
    // The reply arrives normally but holds an error message and no balance. The purchase then has
    // to return false, leave "owned" unset and show the message.
    service.setReply (endpoints::clipPurchasePath, json (R"({"error_message": "Not enough credit"})"));
    service.setReply (endpoints::assetPurchasedPath, json ("{}"));
    service.setReply (endpoints::clipInfoPath, json ("{}"));

    Fixture f (makeRow ({ { "id", 9 }, { "title", "loop" }, { "price", 3 } }), "price", "clips");
    EXPECT_FALSE (f.cell->buy());
    EXPECT_FALSE (f.row.hasProperty ("owned"));
    EXPECT_TRUE (messages::getRecent().contains ("Not enough credit"));

    // The clip's record is still asked for; the purchase notice never goes out.
    ASSERT_TRUE (pumpUntil ([&] { return service.getRequests (endpoints::clipInfoPath).size() == 1; }));
    // A request that must not come cannot be waited for, so the messages are pumped a while longer
    // to give a wrong notice time to show up.
    pumpFor (300);
    EXPECT_TRUE (service.getRequests (endpoints::assetPurchasedPath).isEmpty());
}

TEST_F (ResultCells, AdministratorsMenuAndRequests)
{
    service.setReply (endpoints::packListPath, json (R"({"packs":[{"id":7,"name":"Tape Drums"},{"id":8,"name":"Core"}]})"));
    service.setReply (endpoints::addToPackPath, json ("{}"));
    service.setReply (endpoints::presetDeletePath, json ("{}"));

    Fixture f (makeRow ({ { "id", 31 }, { "name", "Warm Pad" }, { "pack", "Core" } }), "name");

    // The pack list is requested while the menu is being built; the very next line already finds
    // the request.
    auto menu = f.cell->buildAdminMenu();
    EXPECT_EQ (fieldsOf (endpoints::packListPath), juce::StringArray ({ "product=" + shared->getCurrentProductName() }));

    juce::StringArray items;
    // The true argument makes the iterator go into submenus as well. Items with id 0 cannot be
    // chosen, so they are left out of the comparison.
    for (juce::PopupMenu::MenuItemIterator it (menu, true); it.next();)
    {
        const auto& item = it.getItem();
        if (item.itemID != 0)
            items.add (juce::String (item.itemID) + ":" + item.text + (item.isTicked ? "*" : ""));
    }
    // Item ids carry the action: 1000 plus the pack's id files the preset there, 1 deletes, and
    // 2000 upwards are the row's properties in order. "Core" is ticked because it matches the
    // row's "pack".
    EXPECT_EQ (items, juce::StringArray ({ "1007:Tape Drums", "1008:Core*", "1:Delete", "2000:id: 31", "2001:name: Warm Pad", "2002:pack: Core" }));

    // 1007 less 1000 is pack 7, "Tape Drums".
    adminMenuCallback (1007, f.cell.get());
    EXPECT_EQ (fieldsOf (endpoints::addToPackPath), juce::StringArray ({ "preset_id=31", "pack_id=7" }));

    adminMenuCallback (2001, f.cell.get());
    adminMenuCallback (0, f.cell.get());
    // The two requests are the pack list and the move to a pack made above.
    EXPECT_EQ (service.getRequests().size(), 2) << "property lines and a dismissed menu send nothing";

    adminMenuCallback (1, f.cell.get());
    EXPECT_EQ (fieldsOf (endpoints::presetDeletePath), juce::StringArray ({ "id=31", "preset_name=Warm Pad", "email=ann@example.com" }));
    // Only the cell's own handle is cleared; the fixture's handle and the list still hold the row.
    // The colour then has to work without a valid row and falls back to the one for an item found
    // nowhere.
    EXPECT_FALSE (f.cell->row.isValid()) << "the cell lets go of its row";
    EXPECT_EQ (f.rows.getNumChildren(), 1) << "the row stays in the list";
    EXPECT_EQ (f.cell->getStateColour(), juce::Colours::red.withSaturation (0.3f));

    // The cell may be gone by the time a menu is answered, so even the delete command has to
    // accept a null cell.
    adminMenuCallback (1, nullptr);
}
