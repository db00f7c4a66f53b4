// The editor shell's arithmetic, without a display: the window's scale and restored size, the stored seed's
// reading, the tap tempo, the beat strip's cells, the favourites row's slots, the load meter's smoothing and
// the busy overlay's progress bar.

#include "editor/AP_Editor.h"
#include "editor/HeaderWidgets.h"
#include "editor/Metronome.h"

#include <gtest/gtest.h>

#include <limits>

using namespace vexley;

// The scale is the narrowest width over 1280, at most 1: 1024 / 1280 is 0.8, while 1920 stays at
// 1. A wide second display does not raise it, and an empty list gives 1.
TEST (PluginWindow, GlobalScaleFollowsTheNarrowestDisplay)
{
    struct Case
    {
        juce::Array<int> widths;
        float scale;
    };
    for (const auto& c : { Case { { 1024 }, 0.8f }, Case { { 1280 }, 1.0f }, Case { { 1920 }, 1.0f },
                           Case { { 1920, 1024 }, 0.8f }, Case { {}, 1.0f } })
        EXPECT_FLOAT_EQ (AP_Editor::globalScaleFor (c.widths), c.scale) << c.widths.size();
}

TEST (PluginWindow, RestoredSizeKeepsTheLayoutsProportionsAndFitsTheTallestDisplay)
{
    struct Case
    {
        int stored, lw, lh, tallest;
        juce::Point<int> size;
    };
    // The height is the stored width times lh / lw: 600 * 354 / 508 gives 418. A window too tall
    // is cut to 95 percent of the tallest display, 665 of 700, and its width is reduced to match,
    // 954. Zero or negative widths give the layout's size, and a layout without width gives 100 by
    // 100. The largest int would overflow if multiplied by 508 as an int.
    for (const auto& c : { Case { 0, 508, 354, 1080, { 508, 354 } },
                           Case { -5, 508, 354, 1080, { 508, 354 } },
                           Case { 600, 508, 354, 1080, { 600, 418 } },
                           Case { 1200, 508, 354, 700, { 954, 665 } },
                           Case { 1200, 508, 354, 0, { 1200, 836 } }, // no display: no cap
                           Case { 1, 508, 354, 1080, { 1, 1 } },      // never an empty window
                           Case { 600, 0, 354, 1080, { 100, 100 } },
                           // wider than any display: a damaged file, the layout's size
                           Case { 20000, 508, 354, 0, { 508, 354 } },
                           Case { std::numeric_limits<int>::max(), 354, 508, 1080, { 354, 508 } } })
        EXPECT_EQ (AP_Editor::restoredSize (c.stored, c.lw, c.lh, c.tallest), c.size) << c.stored << " " << c.tallest;
}

TEST (PluginWindow, DamagedSeedsKeepTheScheme)
{
    EXPECT_EQ (AP_Editor::parseSeed ("ff336699"), std::optional<juce::uint32> (0xff336699u));
    // Separators are skipped and case does not matter, so this reads as the same ARGB value as the
    // line above.
    EXPECT_EQ (AP_Editor::parseSeed ("FF-33 66:99"), std::optional<juce::uint32> (0xff336699u));
    // A seed whose alpha is 0 counts as damaged, and so does text without hex digits. The empty
    // optional tells the caller that there is no seed, which a plain 0 could not do clearly.
    for (const char* damaged : { "zz", "", "0", "336699" /* alpha 0 */, "x" })
        EXPECT_FALSE (AP_Editor::parseSeed (damaged).has_value()) << damaged;
}

TEST (TapTempo, TapsAndTypedTextGiveClampedTempos)
{
    // The tempo is 60000 over the milliseconds between taps, so 500 gives 120. An interval of 150
    // would give 400 and is held at 300, and an interval of 0 ends at the same limit.
    EXPECT_FLOAT_EQ (MetronomeWidget::tempoFromTaps (500.0), 120.0f);
    EXPECT_FLOAT_EQ (MetronomeWidget::tempoFromTaps (400.0), 150.0f);
    EXPECT_FLOAT_EQ (MetronomeWidget::tempoFromTaps (150.0), 300.0f);
    EXPECT_FLOAT_EQ (MetronomeWidget::tempoFromTaps (0.0), 300.0f);

    struct Typed
    {
        const char* text;
        float bpm;
    };
    // Typed tempos are held within 20 to 300. Text without a number ends at the lower limit
    // instead of being refused.
    for (const auto& t : { Typed { "400", 300.0f }, Typed { "5", 20.0f }, Typed { "97.6", 97.6f }, Typed { "abc", 20.0f } })
        EXPECT_FLOAT_EQ (MetronomeWidget::tempoFromText (t.text), t.bpm) << t.text;
}

TEST (TapTempo, BeatStripLightsOneCellPerBeatAndNothingForImpossiblePositions)
{
    // 4.5 quarters into 3/4 is 1.5 beats into the second bar, so cells 0 and 1 are lit. Each cell
    // is a third of the 32 px less 1 px, which leaves a gap to the next.
    const auto cells = MetronomeDisplay::litCells (32.0f, 10.0f, 3, 4.5, 120.0);
    ASSERT_EQ (cells.size(), 2); // 3/4 at 4.5 quarters: the second beat
    for (int i = 0; i < 2; ++i)
    {
        EXPECT_FLOAT_EQ (cells[i].getX(), (float) i * 32.0f / 3.0f);
        EXPECT_FLOAT_EQ (cells[i].getWidth(), 32.0f / 3.0f - 1.0f);
        EXPECT_FLOAT_EQ (cells[i].getHeight(), 10.0f);
    }
    // Position 3.0 in 4/4 is the start of the last beat, so the whole strip is lit.
    EXPECT_EQ (MetronomeDisplay::litCells (32.0f, 10.0f, 4, 3.0, 120.0).size(), 4);

    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A numerator of 0 cannot divide the bar, NaN slips through a simple test for negative values,
    // and 1.0e12 does not fit an int. Each of these has to give an empty list, as does a tempo of
    // 0.
    for (const auto& [numerator, ppq, bpm] : { std::tuple { 0, 4.5, 120.0 }, std::tuple { -3, 4.5, 120.0 },
                                               std::tuple { 4, -1.0, 120.0 }, std::tuple { 4, nan, 120.0 },
                                               std::tuple { 4, 1.0e12, 120.0 }, std::tuple { 4, 1.0, 0.0 } })
        EXPECT_TRUE (MetronomeDisplay::litCells (32.0f, 10.0f, numerator, ppq, bpm).isEmpty()) << numerator << " " << ppq;
}

TEST (PresetSlots, RowWidthDecidesHowManySlotsShow)
{
    // The count grows by one per 100 px in these cases and stays within 4 and 10, so even a row
    // without width keeps 4 slots.
    for (const auto& [width, slots] : { std::pair { 390, 4 }, std::pair { 500, 5 }, std::pair { 700, 7 },
                                        std::pair { 1200, 10 }, std::pair { 0, 4 } })
        EXPECT_EQ (PresetQuickLaunch::slotsForWidth (width), slots) << width;
}

TEST (LoadMeter, RisesAtOnceAndFallsByFivePercentOfTheWayPerTick)
{
    float shown = CPU_Monitor::smooth (0.0f, 0.8f);
    EXPECT_FLOAT_EQ (shown, 0.8f);
    // Each result is fed back in as the shown value: 0.8 * 0.95 is 0.76, and another tick gives
    // 0.722. The cast drops the fraction, hence 76 and 72.
    shown = CPU_Monitor::smooth (shown, 0.0f);
    EXPECT_EQ ((int) (100.0f * shown), 76);
    shown = CPU_Monitor::smooth (shown, 0.0f);
    EXPECT_EQ ((int) (100.0f * shown), 72);
    // Loads outside 0 to 1 must not push the meter past its ends in either direction.
    EXPECT_FLOAT_EQ (CPU_Monitor::smooth (0.2f, 3.0f), 1.0f);
    EXPECT_FLOAT_EQ (CPU_Monitor::smooth (0.01f, -3.0f), 0.0f);
}

TEST (BusyOverlay, ProgressBarWidths)
{
    // The bar starts at 18 px and grows by 0.98 px per percent: 18 + 49 is 67 at half way and 18 +
    // 98 is 116 at the end.
    EXPECT_EQ (NotificationScreen::progressBarWidth (0), 18);
    EXPECT_EQ (NotificationScreen::progressBarWidth (50), 67);
    EXPECT_EQ (NotificationScreen::progressBarWidth (100), 116);
    // The same sum would be 18 - 490 here, so the width is held at 0 and does not turn negative.
    EXPECT_EQ (NotificationScreen::progressBarWidth (-500), 0);
}
