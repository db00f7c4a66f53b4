// A price is read one way wherever it decides between free and for sale: the ownership rule, the preset
// menu's green rows, the pack tile's price line and the result cell's text and buy button.

#include "TableTestSupport.h"

#include "browser/PackTile.h"
#include "library/libraryManager.h"
#include "widgets/OV_Combobox.h"

#include <limits>

using namespace vexley;
using namespace vexley::test;

namespace
{
struct PriceReaders : TableTest
{
};
} // namespace

TEST_F (PriceReaders, EveryReaderTakesOnePriceForFreeForSaleOrNotForSale)
{
    constexpr auto inf = std::numeric_limits<double>::infinity();
    const auto hugeText = "1" + juce::String::repeatedString ("0", 1017);
    const struct
    {
        juce::var price;  // void: the item has no price
        bool free;        // owned by anyone, green in the menu, "FREE" on a tile, "Owned" in a cell
        const char* tile; // the pack tile's price line; the cell shows the same price, "-" for an empty one
    } cases[] = {
        // Free: no price, or exactly 0.
        { {}, true, "FREE" },
        { 0, true, "FREE" },
        { "0", true, "FREE" },
        { "0e566", true, "FREE" },
        // For sale: a price is never cut down to free.
        { 0.5, false, "$0.50" },
        { "0.99", false, "$0.99" },
        { 0.01, false, "$0.01" },
        { 1, false, "$1" },
        { 2.5, false, "$2.50" },
        { "15", false, "$15" },
        { "1e2", false, "$100" },
        { (juce::int64) 1 << 40, false, "$1099511627776" },
        // Not for sale, and never free: the cell shows "-" and its button cannot buy.
        { -3, false, "" },
        { -0.5, false, "" },
        { "-1", false, "" },
        { 0.001, false, "" },
        { 1e300, false, "" },
        { "1e400", false, "" },
        { hugeText, false, "" },
        { std::numeric_limits<juce::int64>::max(), false, "" },
        { -inf, false, "" },
        { std::numeric_limits<double>::quiet_NaN(), false, "" },
        { "free", false, "" },
        { "-", false, "" },
        { "0x", false, "" },
        { "", false, "" },
        { true, false, "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("price " + (c.price.isVoid() ? juce::String ("missing") : c.price.toString().substring (0, 20))
                      + (c.price.isString() ? " (text)" : ""));
        const bool forSale = juce::String (c.tile).startsWith ("$");

        auto preset = makeRow ({ { "name", "Warm" }, { "dirty", false }, { "owned", false } }, "Preset");
        if (! c.price.isVoid())
            preset.setProperty ("price", c.price, nullptr);
        EXPECT_EQ (LibraryManager::isPresetOwned (preset, -1), c.free) << "the ownership rule";
        EXPECT_EQ (PresetMenuItem (preset).isFreeOrOwned(), c.free) << "the preset menu";

        auto pack = makeRow ({ { "name", "Keys" } }, "pack");
        if (! c.price.isVoid())
            pack.setProperty ("price", c.price, nullptr);
        EXPECT_EQ (PackItem::priceText (pack), c.tile) << "the pack tile";

        juce::ValueTree rows ("results");
        auto row = makeRow ({ { "id", 1 }, { "name", "Warm" } });
        if (! c.price.isVoid())
            row.setProperty ("price", c.price, nullptr);
        rows.appendChild (row, nullptr);
        ValueTreeTable table (rows);
        CellComponent cell (row, "price", &table);
        cell.setSize (120, 22);
        render (cell);
        EXPECT_EQ (cell.getCellTextValue(), juce::String (c.free ? "Owned" : forSale ? c.tile
                                                                                     : "-"))
            << "the result cell";
        EXPECT_EQ (cell.priceButton.isEnabled(), forSale) << "the result cell's button";
    }
}
