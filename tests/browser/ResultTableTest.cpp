// The result table: columns from the first row and from setColumns, sorting (direction, natural order, the
// column's own property), the focused copy and the change message, paging on the wheel at the end of the list,
// the file drag-out, and thousands of rows (cells kept to the visible ones, one refresh per loop turn).

#include "TableTestSupport.h"

#include <cmath>
#include <thread>

using namespace vexley;
using namespace vexley::test;

namespace
{
// Feeds hand-built row trees to a ValueTreeTable and reads back what reaches its header, its
// cells, the rows tree and its focusedItem copy. A test changes the tree or calls the table's own
// handlers with made-up mouse events, so no real input is needed. Refreshes, cells and change
// messages arrive through the message loop, which is why most tests pump it before they look. The
// fixture's helpers flatten header and rows into string lists, so one comparison covers a whole
// order.
struct ResultTable : TableTest
{
    // Joins name and id as "name#id" for the visible columns, so a wrong order, a wrong shown name
    // and a wrong id each fail the same comparison.
    juce::StringArray columnsLeftToRight (ValueTreeTable& table)
    {
        juce::StringArray out;
        auto& header = table.listBox.getHeader();
        for (int i = 0; i < header.getNumColumns (true); ++i)
        {
            const auto id = header.getColumnIdOfIndex (i, true);
            out.add (header.getColumnName (id) + "#" + juce::String (id));
        }
        return out;
    }

    // A row without the key gives an empty string instead of being skipped, so the list has as
    // many entries as the tree has rows.
    static juce::StringArray namesInOrder (const juce::ValueTree& rows, const char* key = "name")
    {
        juce::StringArray out;
        for (const auto& row : rows)
            out.add (row.getProperty (key).toString());
        return out;
    }

    // Rounds up so that a partly shown row counts as a whole one: a 105 px view over 22 px rows
    // gives 5.
    static int visibleRowsOf (ValueTreeTable& table)
    {
        const auto* viewport = table.listBox.getViewport();
        return (int) std::ceil ((double) viewport->getViewHeight() / table.listBox.getRowHeight());
    }
};
} // namespace

// The id is the property's place in the first row, counted from 1, while the header runs the other
// way: "name" is 1 and ends up rightmost. The property user_name is shown as "user".
TEST_F (ResultTable, FirstRowGivesColumnsInReverseWithTheirPositionsAsIds)
{
    juce::ValueTree rows ("results");
    ValueTreeTable table (rows);
    rows.appendChild (makeRow ({ { "name", "Bass" }, { "bpm", 120 }, { "user_name", "ann" } }), nullptr);

    EXPECT_EQ (columnsLeftToRight (table), juce::StringArray ({ "user#3", "bpm#2", "name#1" }));

    // Columns exist now: a later row with other properties adds none.
    rows.appendChild (makeRow ({ { "title", "Kick" } }), nullptr);
    // Gives a late column rebuild the time to happen; without the pause the count below could pass
    // too early.
    pumpFor (20);
    EXPECT_EQ (table.listBox.getHeader().getNumColumns (true), 3);
}

TEST_F (ResultTable, SetColumnsSetsTheFirstThreeWidthsWithinEachMinimum)
{
    juce::ValueTree rows ("results");
    ValueTreeTable table (rows);
    table.setColumns ({ "name", "user_name", "price", "length" });

    auto& header = table.listBox.getHeader();
    // Unlike columns taken from a row, those given by setColumns keep their order, so the ids rise
    // from left to right.
    EXPECT_EQ (columnsLeftToRight (table), juce::StringArray ({ "name#1", "user#2", "price#3", "length#4" }));
    EXPECT_EQ (table.getColumnProperty (2), "user_name");

    // Each column's minimum is its starting width: 1.5 x the name's text width (whole) + 10 when that beats
    // the base width, else the base (capped at 200) + 10.
    auto minimumOf = [] (const juce::String& name, int base) {
        // The rounding order matters: a text width of 30.2 goes up to 31, times 1.5 is 46.5, and
        // the cast cuts that to 46.
        const auto nameWidth = (int) (1.5 * std::ceil (juce::Font().getStringWidthFloat (name)));
        // Base 50 against a name width of 46 gives 50 + 10 = 60. Base 230 against 150 is capped
        // first and gives 200 + 10 = 210. A name width that wins is not capped.
        return (base < nameWidth ? nameWidth : juce::jmin (base, 200)) + 10;
    };
    // The base of 85 makes the minimum at least 95, so the set width of 120 holds until the name
    // width passes 110.
    EXPECT_EQ (header.getColumnWidth (1), juce::jmax (120, minimumOf ("name", 85)));
    // The base comes from the text of the property, "user_name", not from the shorter "user" in
    // the header.
    EXPECT_EQ (header.getColumnWidth (2), juce::jmax (65, minimumOf ("user_name", (int) std::ceil (juce::Font().getStringWidthFloat ("user_name")) + 8)));
    EXPECT_EQ (header.getColumnWidth (3), juce::jmax (70, minimumOf ("price", 50)));
    // Only the first three columns get a set width, so the fourth stays at its minimum.
    EXPECT_EQ (header.getColumnWidth (4), minimumOf ("length", (int) std::ceil (juce::Font().getStringWidthFloat ("length")) + 8));
}

TEST_F (ResultTable, SortsByTheTablesOwnDirectionOnTheColumnsProperty)
{
    juce::ValueTree rows ("results");
    rows.appendChild (makeRow ({ { "name", "track 10" }, { "bpm", 90 }, { "user_name", "cleo" } }), nullptr);
    rows.appendChild (makeRow ({ { "name", "track 9" }, { "bpm", 140 }, { "user_name", "ann" } }), nullptr);
    rows.appendChild (makeRow ({ { "name", "Alpha" }, { "bpm", 100 }, { "user_name", "Bob" } }), nullptr);

    ValueTreeTable table (rows);
    table.setColumns ({ "name", "bpm", "user_name" });

    // The steps build on each other: the table remembers the last column and direction, so moving
    // or dropping one changes what the later ones must expect.
    struct Step
    {
        int column;
        juce::StringArray expected;
        const char* why;
    };
    const Step steps[] = {
        { 0, { "track 10", "track 9", "Alpha" }, "column 0 sorts nothing" },
        { 2, { "track 10", "Alpha", "track 9" }, "a new column keeps the direction (ascending)" },
        { 2, { "track 9", "Alpha", "track 10" }, "the same column flips it" },
        { 1, { "track 10", "track 9", "Alpha" }, "a new column keeps descending; track 10 after track 9 by value" },
        { 1, { "Alpha", "track 9", "track 10" }, "flipped: natural and case-blind" },
        { 3, { "track 9", "Alpha", "track 10" }, "the user column sorts on user_name (ann, Bob, cleo)" },
    };

    for (const auto& step : steps)
    {
        // The flag is true in each call although the expected direction changes, so the direction
        // has to come from the table. The sort moves the nodes of the caller's own tree, which is
        // why rows is read and not the list box.
        table.sortOrderChanged (step.column, true);
        EXPECT_EQ (namesInOrder (rows), step.expected) << step.why;
    }
}

TEST_F (ResultTable, SorterComparesNaturallyAndTreatsMissingValuesAsEmpty)
{
    ValueTreeSorter sorter;
    sorter.sortProperty = "name";
    // Plain text order would put "Track 10" first, by its capital T and again by 1 before 9.
    // Natural order compares 10 with 9 as numbers and ignores the case.
    const auto nine = makeRow ({ { "name", "track 9" } }), ten = makeRow ({ { "name", "Track 10" } });
    // Two different kinds of missing: "none" has properties but not the sorted one, "bare" has no
    // properties at all. The first sorts as empty text, the second compares equal to anything it
    // is tested against.
    const auto none = makeRow ({ { "other", 1 } }), bare = makeRow ({});

    EXPECT_LT (sorter.compareElements (nine, ten), 0);
    EXPECT_LT (sorter.compareElements (none, nine), 0) << "a missing value is the empty text";
    EXPECT_EQ (sorter.compareElements (bare, nine), 0) << "a row without properties compares equal";
    EXPECT_EQ (sorter.compareElements ({}, nine), 0);
    sorter.ascending = false;
    EXPECT_GT (sorter.compareElements (nine, ten), 0);
}

// Clicks go straight to a cell's handlers. The cell must pass them on to the table, which replaces
// the child of focusedItem, selects the row and, for a double click, sends the change message.
TEST_F (ResultTable, FocusKeepsAFreshCopyAndAnnouncesOnlyDoubleClicks)
{
    juce::ValueTree rows ("results");
    for (auto name : { "a", "b", "c" })
        rows.appendChild (makeRow ({ { "name", name } }), nullptr);

    ValueTreeTable table (rows);
    table.setColumns ({ "name", "user_name" });
    table.setBounds (0, 0, 300, 200);
    ChangeCounter counter;
    table.addChangeListener (&counter);
    // Cells exist once the list has laid out its visible rows. The result is not checked here
    // because the null check on the cell reports a timeout.
    pumpUntil ([&] { return table.listBox.getCellComponent (1, 1) != nullptr; });

    // The arguments are the column id and then the row index, so this is the "name" cell of the
    // second row, "b".
    auto* cell = dynamic_cast<CellComponent*> (table.listBox.getCellComponent (1, 1));
    ASSERT_NE (cell, nullptr);
    EXPECT_EQ (cell->getRow(), rows.getChild (1));

    cell->mouseDown (mouseAt (*cell, 5, 5));
    ASSERT_EQ (table.focusedItem.getNumChildren(), 1);
    const auto first = table.focusedItem.getChild (0);
    // isEquivalentTo compares type, properties and children, while the operators compare whether
    // two trees are the same node. Both are needed to tell a copy from the row itself.
    EXPECT_TRUE (first.isEquivalentTo (rows.getChild (1)));
    EXPECT_NE (first, rows.getChild (1)) << "a copy, not the row";
    EXPECT_EQ (table.listBox.getSelectedRow(), 1);

    cell->mouseDown (mouseAt (*cell, 5, 5));
    // The new copy takes the place of the old one, so the tree keeps exactly one child however
    // often a row is focused.
    ASSERT_EQ (table.focusedItem.getNumChildren(), 1);
    EXPECT_NE (table.focusedItem.getChild (0), first) << "refocusing gives a new child";
    // A change message would arrive on a later turn of the loop, so a count of 0 means something
    // only after a pause.
    pumpFor (50);
    EXPECT_EQ (counter.count.load(), 0) << "single clicks announce nothing";

    cell->mouseDoubleClick (mouseAt (*cell, 5, 5));
    EXPECT_TRUE (pumpUntil ([&] { return counter.count.load() == 1; }));

    // Not a row: the copy still goes in and the message still goes out, nothing is selected.
    table.setFocusedItem (makeRow ({ { "name", "elsewhere" } }), true);
    EXPECT_EQ (table.focusedItem.getChild (0).getProperty ("name"), "elsewhere");
    EXPECT_TRUE (pumpUntil ([&] { return counter.count.load() == 2; }));
    // The counter is declared after the table and so is destroyed before it; it has to be unhooked
    // while both still exist.
    table.removeChangeListener (&counter);
}

TEST_F (ResultTable, WheelAtTheEndAsksForTheNextPageOnlyWhileTheClientIsIdle)
{
    service.setReply (endpoints::presetSearchPath, json (R"({"presets":[]})"));
    // The stalled reply keeps the busy client's worker running for as long as the service is up.
    service.setReply ("/slow/", StandInService::Reply::stall());

    juce::ValueTree rows ("results");
    for (int i = 0; i < 60; ++i)
        rows.appendChild (makeRow ({ { "name", "p" + juce::String (i) } }), nullptr);

    ValueTreeTable table (rows);
    table.setColumns ({ "name", "user_name" });
    table.setBounds (0, 0, 300, 200);
    ASSERT_TRUE (pumpUntil ([&] { return table.listBox.getCellComponent (1, 0) != nullptr; }));

    auto* viewport = table.listBox.getViewport();
    // The scroll range: content height less view height, which is also the largest position the
    // view can take.
    const auto d = viewport->getViewedComponent()->getHeight() - viewport->getViewHeight();
    ASSERT_GT (d, 0);

    // Kind 2 sends the next page to the preset search address, and page 1 of 3 leaves a page to
    // ask for. Both clients get this same record, so they differ only in being busy.
    SearchParameters record;
    record.kind = 2;
    record.productName = "Vexley";
    record.page = 1;
    record.pageCount = 3;

    // Busy: a request of the client's own hangs on the stand-in.
    API_Adaptor busy;
    busy.searchParameters = record;
    busy.addRequest (service.url ("/slow/"));
    // The worker must have started before the wheel event, or this client would count as idle too.
    ASSERT_TRUE (pumpUntil ([&] { return busy.isThreadRunning(); }));
    table.pagingApi = &busy;

    viewport->setViewPosition (0, d);
    ASSERT_TRUE (table.isAtEnd());
    // The wheel details are empty: the handler decides by the view's position and the client's
    // state, not by how far the wheel turned.
    table.mouseWheelMove (mouseAt (table, 50, 100), {});
    EXPECT_EQ (busy.searchParameters.page, 1);
    EXPECT_TRUE (table.isAtEnd()) << "the view stays where it was";

    // Idle: the next page goes out and the view moves back to 95 % of its range.
    API_Adaptor idle;
    idle.searchParameters = record;
    table.pagingApi = &idle;
    table.mouseWheelMove (mouseAt (table, 50, 100), {});
    // With d = 1000 the view lands on 950, just short of the end.
    EXPECT_EQ (viewport->getViewPositionY(), juce::roundToInt (0.95 * d));
    EXPECT_FALSE (table.isAtEnd());

    ASSERT_TRUE (pumpUntil ([&] { return service.getRequests (endpoints::presetSearchPath).size() == 1; }));
    EXPECT_EQ (service.getRequests (endpoints::presetSearchPath)[0].field ("page"), "2");

    // The table holds a plain pointer to a client that is destroyed before the table, so the
    // pointer is cleared while both are still alive.
    table.pagingApi = nullptr;
    service.stop(); // ends the stall, so the busy client's worker ends on its own
    EXPECT_TRUE (pumpUntil ([&] { return ! busy.isThreadRunning(); }));
    busy.stopWorker (deadlockTimeoutMs);
}

TEST_F (ResultTable, DragsOutOnlyAnAbsoluteLocalPath)
{
    TempFolder folder;
    const auto wav = folder / "Drums/kick.wav";
    ASSERT_TRUE (wav.create());

    juce::ValueTree rows ("results");
    rows.appendChild (makeRow ({ { "name", "web" }, { "download_link", "https://cdn.example.com/a/kick.wav" } }), nullptr);
    rows.appendChild (makeRow ({ { "name", "local" }, { "path", wav.getFullPathName() } }), nullptr);
    rows.appendChild (makeRow ({ { "name", "relative" }, { "path", "Drums/kick.wav" } }), nullptr);

    ValueTreeTable table (rows);
    table.setColumns ({ "name", "user_name" });
    table.setBounds (0, 0, 300, 200);
    ASSERT_TRUE (pumpUntil ([&] { return table.listBox.getCellComponent (1, 0) != nullptr; }));

    // The drag takes its file from the focused item, so each try focuses its row first. The two
    // points lie about 22 px apart, enough to count as a drag.
    auto dragRow = [&] (int row) {
        table.setFocusedItem (rows.getChild (row), false);
        table.mouseDrag (mouseEvent (table, { 60.0f, 70.0f }, { 40.0f, 60.0f }));
    };

    dragRow (0);
    EXPECT_TRUE (draggedOut.isEmpty()) << "a web link is no file";
    EXPECT_EQ (table.getDragSourceDescription (juce::SparseSet<int> {}).toString(), "");

    dragRow (2);
    EXPECT_TRUE (draggedOut.isEmpty()) << "a relative path is no file";

    // The row that works comes last, so that the list is still empty when the two refused rows are
    // checked.
    dragRow (1);
    ASSERT_EQ (draggedOut.size(), 1);
    EXPECT_EQ (draggedOut[0], wav);

    // Too short a move, or a press on the header, drags nothing.
    draggedOut.clear();
    // Row 1 is still focused and could be dragged, so only the gesture can stop these two. This
    // one moves about 5 px; the next moves about 28 px, so there it is the place of the press that
    // counts.
    table.mouseDrag (mouseEvent (table, { 45.0f, 62.0f }, { 40.0f, 60.0f }));
    table.mouseDrag (mouseEvent (table, { 60.0f, 30.0f }, { 40.0f, 10.0f }));
    EXPECT_TRUE (draggedOut.isEmpty());

    juce::SparseSet<int> first;
    // The end of a juce::Range is exclusive, so this selects row 0 alone. Its description is the
    // web link as it stands, though the same row gives no file to drag out.
    first.addRange ({ 0, 1 });
    EXPECT_EQ (table.getDragSourceDescription (first).toString(), "https://cdn.example.com/a/kick.wav");
}

TEST_F (ResultTable, TenThousandRowsKeepCellsToTheVisibleOnesAndRefreshOnce)
{
    juce::ValueTree rows ("results");
    ValueTreeTable table (rows);
    table.setColumns ({ "name", "user_name", "price", "length" });
    table.setBounds (0, 0, 500, 300);
    // Lets the refreshes caused by the columns and the size run first, so they are not counted
    // below.
    pumpFor (20);

    const auto before = table.getContentRefreshCount();
    // The count is static and covers the cells of all tables, so only the difference from this
    // starting value belongs to the test.
    const auto cellsBefore = CellComponent::getLiveCount();
    // The loop does not turn while the rows go in, so 10000 changes have to fold into a single
    // refresh.
    for (int i = 0; i < 10000; ++i)
        rows.appendChild (makeRow ({ { "name", "preset " + juce::String (i) }, { "price", i % 3 }, { "length", i } }), nullptr);
    ASSERT_TRUE (pumpUntil ([&] { return table.getContentRefreshCount() > before; }));
    ASSERT_TRUE (deliverQueuedMessages()); // a second refresh would have been posted before this marker
    EXPECT_EQ (table.getContentRefreshCount() - before, 1);
    EXPECT_EQ (table.getNumRows(), 10000);

    // Four columns, with two rows to spare: a 272 px view over 22 px rows shows 13 rows, so the
    // bound is (13 + 2) * 4 = 60 cells.
    const auto bound = (visibleRowsOf (table) + 2) * 4;
    auto* viewport = table.listBox.getViewport();
    const auto end = viewport->getViewedComponent()->getHeight() - viewport->getViewHeight();
    int most = 0;
    // Steps of a little over half a view let neighbouring stops overlap, and the + 1 keeps the
    // step above zero. A 272 px view moves by 137.
    for (int y = 0; y <= end; y += viewport->getViewHeight() / 2 + 1)
    {
        viewport->setViewPosition (0, y);
        most = juce::jmax (most, CellComponent::getLiveCount() - cellsBefore);
    }
    // The loop can stop short of the end. This last move also brings row 9999 into view, without
    // which it would have no cell to check.
    viewport->setViewPosition (0, end);
    most = juce::jmax (most, CellComponent::getLiveCount() - cellsBefore);

    EXPECT_GT (most, 0);
    EXPECT_LE (most, bound);

    // The last visible row's cells point at the last rows.
    auto* last = dynamic_cast<CellComponent*> (table.listBox.getCellComponent (1, 9999));
    ASSERT_NE (last, nullptr);
    EXPECT_EQ (last->getRow(), rows.getChild (9999));
}

using ResultTableConcurrency = ResultTable;

// The alias reuses the fixture under a suite name of its own, so a test filter can pick out the
// threaded test.
TEST_F (ResultTableConcurrency, ChangesFromAnotherThreadReachTheListOnTheNextTurn)
{
    juce::ValueTree rows ("results");
    ValueTreeTable table (rows);

    std::thread writer ([&] {
        for (int i = 0; i < 100; ++i)
            rows.appendChild (makeRow ({ { "name", "n" + juce::String (i) }, { "pack", "p" } }), nullptr);
    });
    // Joining before the loop is pumped means that the two threads do not use the tree at the same
    // time. What is tested is that changes made elsewhere are kept until this thread's loop turns.
    writer.join();

    EXPECT_TRUE (pumpUntil ([&] { return table.listBox.getHeader().getNumColumns (true) == 2; }));
    EXPECT_EQ (columnsLeftToRight (table), juce::StringArray ({ "pack#2", "name#1" }));
    EXPECT_EQ (table.getNumRows(), 100);
}
