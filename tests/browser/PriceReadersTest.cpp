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

TEST_F (PriceReaders, EveryReaderTakesOnePriceForFreeOrForSale)
{
    constexpr auto inf = std::numeric_limits<double>::infinity();
    const struct
    {
        juce::var price;
        bool free;        // owned by anyone, green in the menu, "FREE" on a tile, "Owned" in a cell
        bool forSale;     // the cell's button may buy it
        const char* tile; // the pack tile's price line
    } cases[] = {
        { 0, true, false, "FREE" },
        { 0.5, true, false, "FREE" },
        { 0.99, true, false, "FREE" },
        { "0.99", true, false, "FREE" },
        { -0.5, true, false, "FREE" },
        { 1, false, true, "$1" },
        { 2.5, false, true, "$2" },
        { "15", false, true, "$15" },
        { (juce::int64) 1 << 40, false, true, "$1099511627776" },
        // Not a price: neither free nor for sale.
        { 1e300, false, false, "" },
        { -inf, false, false, "" },
        { std::numeric_limits<double>::quiet_NaN(), false, false, "" },
        { "free", false, false, "" },
        { "0x", false, false, "" },
        { "", false, false, "" },
        { true, false, false, "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("price " + c.price.toString() + (c.price.isString() ? " (text)" : ""));

        auto preset = makeRow ({ { "name", "Warm" }, { "dirty", false }, { "owned", false }, { "price", c.price } }, "Preset");
        EXPECT_EQ (LibraryManager::isPresetOwned (preset, -1), c.free) << "the ownership rule";
        EXPECT_EQ (PresetMenuItem (preset).isFreeOrOwned(), c.free) << "the preset menu";

        auto pack = makeRow ({ { "name", "Keys" }, { "price", c.price } }, "pack");
        EXPECT_EQ (PackItem::priceText (pack), c.tile) << "the pack tile";

        juce::ValueTree rows ("results");
        auto row = makeRow ({ { "id", 1 }, { "name", "Warm" }, { "price", c.price } });
        rows.appendChild (row, nullptr);
        ValueTreeTable table (rows);
        CellComponent cell (row, "price", &table);
        cell.setSize (120, 22);
        render (cell);
        EXPECT_EQ (cell.getCellTextValue() == "Owned", c.free) << cell.getCellTextValue();
        EXPECT_EQ (cell.priceButton.isEnabled(), c.forSale) << "the result cell's button";
    }
}
