// The item rows: which file stands for an item and what the row draws for it (backgrounds by pixel
// probes, status icons), the column's rows reused and trimmed, the "more" button's place and the height,
// and the drag's description.

#include "browser/BrowserTestSupport.h"
#include "foundation/FileNameText.h"
#include "service/DownloadNaming.h"

#include <filesystem>
#include <fstream>

using namespace vexley;
using namespace vexley::test;

namespace
{
using Icon = ItemLook::Icon;

// Builds an "object" node from key and value pairs, so a case can spell out just the properties it
// depends on. A key given twice keeps its later value.
juce::ValueTree node (std::initializer_list<std::pair<const char*, juce::var>> properties)
{
    juce::ValueTree n ("object");
    for (const auto& [key, value] : properties)
        n.setProperty (key, value, nullptr);
    return n;
}

// A ValueTree is a shared handle, so the asset is added to the caller's own node even though n is
// passed by value. Returning n lets the call sit inside a case table.
juce::ValueTree withAsset (juce::ValueTree n, std::initializer_list<std::pair<const char*, juce::var>> properties)
{
    juce::ValueTree asset ("asset");
    for (const auto& [key, value] : properties)
        asset.setProperty (key, value, nullptr);
    n.appendChild (asset, nullptr);
    return n;
}

// Makes the parent folders first, since a write into a missing folder would fail. The content is a
// single "x", not audio or a preset, so tests built on it can depend only on the file being there.
juce::File touch (const juce::File& f)
{
    f.getParentDirectory().createDirectory();
    f.replaceWithText ("x");
    return f;
}

// Adds nothing to BrowserTest. It gives TEST_F a suite name of its own, while service, presetDir
// and style come from the base.
struct ItemRows : BrowserTest
{
};
} // namespace

TEST_F (ItemRows, WhichFileStandsForAnItemAndWhichIconShows)
{
    const auto base = service.getBaseAddress();
    const auto onDiskLink = base + "/files/here.mp3";
    // Puts a file where the download naming maps this link, so an item with the link counts as on
    // disk without a download. Nothing is written for missingLink.
    touch (getLocalFileForDownload (juce::URL (onDiskLink)));
    const auto missingLink = base + "/files/away.mp3";
    TempFolder folder;
    const auto path = touch (folder / "p.wav").getFullPathName();
    const auto source = touch (folder / "s.wav").getFullPathName();
    const auto original = touch (folder / "o.wav").getFullPathName();
    touch (presetDir.getChildFile ("Vexley/Keys/Saved.fx"));
    // These two names go through std::filesystem because juce::File can't make them from text: the
    // byte E9 alone is not valid UTF-8, and on POSIX systems getChildFile takes a leading "~" for
    // an absolute path.
    const auto keys = std::filesystem::path (presetDir.getChildFile ("Vexley/Keys").getFullPathName().toStdString());
    for (const auto* name : { "Caf\xe9.fx", "~Copy.fx" }) // a Latin-1 name; a name as some tools name a copy
        std::ofstream (keys / name) << "x";
    const auto latin1Path = fileOfNativePath (keys / "Caf\xe9.fx").getFullPathName(); // as the list keeps it

    // The order of the rows matters: the check after the loop picks "clip by its paths" by its
    // index, 9. In the Latin-1 case the name is spelled C3 A9 while the file on disk has E9, so
    // the two differ byte for byte and the item also carries its path.
    struct Case
    {
        const char* what;
        juce::ValueTree item;
        bool onDisk;
        Icon icon;
    } cases[] = {
        { "link, file missing", node ({ { "name", "a" }, { "download_link", missingLink } }), false, Icon::online },
        { "no link, no file", node ({ { "name", "a" }, { "dirty", true } }), false, Icon::unlock },
        { "owned preset on disk", node ({ { "name", "a" }, { "download_link", onDiskLink }, { "owned", true } }), true, Icon::none },
        { "owned preset, file missing", node ({ { "name", "a" }, { "download_link", missingLink }, { "owned", true } }), false, Icon::online },
        { "saved locally, a Latin-1 name", node ({ { "name", juce::String (juce::CharPointer_UTF8 ("Caf\xc3\xa9")) }, { "pack", "Keys" }, { "product_name", "Vexley" }, { "path", latin1Path }, { "owned", true } }), true, Icon::none },
        { "saved locally, named with a tilde", node ({ { "name", "~Copy" }, { "pack", "Keys" }, { "product_name", "Vexley" }, { "owned", true } }), true, Icon::none },
        { "saved locally", node ({ { "name", "Saved" }, { "pack", "Keys" }, { "product_name", "Vexley" }, { "download_link", missingLink }, { "owned", true } }), true, Icon::none },
        { "owned clip on disk", withAsset (node ({ { "title", "c" } }), { { "download_link", onDiskLink } }), true, Icon::owned },
        { "owned clip, file missing", withAsset (node ({ { "title", "c" } }), { { "download_link", missingLink } }), false, Icon::online },
        { "clip by its paths", node ({ { "title", "c" }, { "path", path }, { "source", source }, { "originalFile", original } }), true, Icon::unlock },
        // Names the framework would read as home folders ("~x") name no local preset.
        { "preset named from home", node ({ { "name", "~" + juce::String::repeatedString ("x", 150) }, { "pack", "Keys" }, { "product_name", "Vexley" } }), false, Icon::unlock },
        { "pack named from home", node ({ { "name", "Saved" }, { "pack", "~" + juce::String::repeatedString ("x", 150) }, { "product_name", "Vexley" } }), false, Icon::unlock },
    };
    for (const auto& c : cases)
    {
        const auto look = ItemLook::of (c.item, -1);
        EXPECT_EQ (look.onDisk, c.onDisk) << c.what;
        EXPECT_EQ (look.icon, c.icon) << c.what;
    }
    // All three files exist, p.wav, s.wav and o.wav, so existence alone can't decide. The result
    // has to be o.wav, from originalFile, ahead of source and path.
    EXPECT_EQ (ItemLook::of (cases[9].item, -1).file.getFullPathName(), original) << "the last existing path wins";
}

TEST_F (ItemRows, BackgroundsByPixelProbe)
{
    const auto onDiskLink = service.getBaseAddress() + "/files/here.mp3";
    touch (getLocalFileForDownload (juce::URL (onDiskLink)));
    // Draws a 200 by 20 row and reads its centre pixel. The items have empty names so that no text
    // covers that pixel.
    auto probe = [] (juce::ValueTree item, bool selected) {
        PresetItem row (item);
        row.selected = selected;
        row.fadeCount = 100;
        row.setSize (200, 20);
        return render (row).getPixelAt (100, 10);
    };
    // No file is made for x.mp3, so this row has a link but nothing on disk. The next one has
    // neither.
    const auto online = probe (node ({ { "name", "" }, { "download_link", service.getBaseAddress() + "/files/x.mp3" } }), false);
    const auto unobtainable = probe (node ({ { "name", "" } }), false);
    const auto onDisk = probe (node ({ { "name", "" }, { "download_link", onDiskLink } }), false);
    const auto selected = probe (node ({ { "name", "" }, { "download_link", onDiskLink } }), true);

    // 0x40 is 64 of 255, about a quarter opaque. The colours are read with the alpha divided out:
    // premultiplied, red could not pass 64 here, yet the red row must exceed 200.
    EXPECT_EQ (online.getAlpha(), 0x40);
    EXPECT_LT (online.getRed() + online.getGreen() + online.getBlue(), 30) << "translucent black";
    EXPECT_EQ (unobtainable.getAlpha(), 0x40);
    EXPECT_GT (unobtainable.getRed(), 200) << "translucent red";
    // The expected fill is derived from the current style, not fixed, so a changed palette moves
    // both sides. Doubling is capped at 1: a brightness of 0.3 expects 0.6, and 0.7 expects 1.0.
    const auto panel = style.palette (StyleSheet::panelColourId).withMultipliedLightness (0.75f);
    EXPECT_EQ (onDisk.getAlpha(), 0xff);
    EXPECT_NEAR (onDisk.getBrightness(), panel.getBrightness(), 0.02f);
    EXPECT_NEAR (selected.getBrightness(), juce::jmin (1.0f, panel.getBrightness() * 2.0f), 0.02f) << "twice as bright";
}

TEST_F (ItemRows, RowsAreReusedTrimmedAndTheButtonPlaced)
{
    PresetColumn column;
    // The height of 10 is only a start, as setPresets sets the column's height from its rows.
    column.setSize (200, 10);
    juce::ValueTree eight ("presets"), five ("presets"), three ("presets");
    for (int i = 0; i < 8; ++i)
        eight.appendChild (node ({ { "name", "e" + juce::String (i) } }), nullptr);
    for (int i = 0; i < 5; ++i)
        five.appendChild (node ({ { "name", "f" + juce::String (i) } }), nullptr);
    for (int i = 0; i < 3; ++i)
        three.appendChild (node ({ { "name", "t" + juce::String (i) } }), nullptr);

    column.setPresets (eight);
    ASSERT_EQ (column.rows.size(), 8u);
    // Plain addresses, for comparison only. The column owns the rows, so the last three entries
    // dangle once it is trimmed to five and must not be dereferenced.
    std::vector<PresetItem*> before;
    for (auto& r : column.rows)
        before.push_back (r.get());
    column.setPresets (five);
    ASSERT_EQ (column.rows.size(), 5u);
    for (size_t i = 0; i < 5; ++i)
    {
        EXPECT_EQ (column.rows[i].get(), before[i]) << "reused, not recreated";
        // ValueTree's == asks whether both handles refer to the same node, not whether the
        // contents match, so a reused row must have been pointed at the new list's child.
        EXPECT_EQ (column.rows[i]->itemNode, five.getChild ((int) i));
    }

    column.setPresets (three);
    // Rows are 20 high at a pitch of 24, so three start at 0, 24 and 48 and take up 72. The button
    // sits 8 below that, at 80, and the column ends 36 past the button's top, at 116.
    EXPECT_EQ (column.moreButton.getY(), 80);
    EXPECT_EQ (column.getHeight(), 116);
    EXPECT_EQ (column.rows[2]->getBounds(), juce::Rectangle<int> (0, 48, 200, 20));

    column.setPresets (juce::ValueTree ("presets"));
    EXPECT_TRUE (column.rows.empty());
    EXPECT_EQ (column.moreButton.getParentComponent(), &column) << "put back by the layout";
    // The same sum with no rows: 0 + 8 puts the button at 8, and 8 + 36 gives a height of 44.
    EXPECT_EQ (column.moreButton.getY(), 8);
    EXPECT_EQ (column.getHeight(), 44);
}

TEST_F (ItemRows, TheDragCarriesPathOrTheItemsOwnLinks)
{
    // The cases set the precedence: path wins over download_link, which wins over preview_link.
    // The last item has a link only on its asset child, which is not consulted, so its description
    // is empty.
    struct Case
    {
        juce::ValueTree item;
        const char* description;
    } cases[] = {
        { node ({ { "path", "/a/b.wav" }, { "download_link", "https://x/d" } }), "/a/b.wav" },
        { node ({ { "title", "c" }, { "download_link", "https://x/d" }, { "preview_link", "https://x/p" } }), "https://x/d" },
        { node ({ { "title", "c" }, { "preview_link", "https://x/p" } }), "https://x/p" },
        { withAsset (node ({ { "title", "c" } }), { { "download_link", "https://x/d" } }), "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (PresetItem::dragDescription (c.item), c.description);
}
