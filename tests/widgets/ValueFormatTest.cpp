// The caption's value text: units, thousands, musical fractions, note names and decimals by size.

#include "widgets/NameAndValueLabel.h"

#include <gtest/gtest.h>

namespace
{
struct FormatCase
{
    float value;
    const char* units;
    int beatIndex;
    float maxStart, maxEnd;
    const char* expected;
};

const FormatCase formatCases[] = {
    // The examples of the caption's table.
    { 440.0f, "Hz", 0, 20.0f, 20000.0f, "440 Hz" },
    { 1500.0f, "Hz", 0, 20.0f, 20000.0f, "1.5 kHz" },
    { 2500.0f, "ms", 0, 0.0f, 5000.0f, "2.5 s" },
    { -3.5f, "dB", 0, -60.0f, 6.0f, "-3.5 dB" },
    { 0.5f, "%", 0, 0.0f, 100.0f, "0.50 %" },
    { 7.0f, "semis", 0, -24.0f, 24.0f, "7 semis" },
    { 60.0f, "semis", 0, 0.0f, 127.0f, "C4" },
    { 0.25f, "meas", 3, 0.0f, 4.0f, "1/4 " },
    { 1.0f / 6.0f, "meas", 4, 0.0f, 4.0f, "1/4 trip" },
    { 0.375f, "meas", 2, 0.0f, 4.0f, "1/4 dot" },
    { 0.75f, "meas", 2, 0.0f, 4.0f, "1/2 dot" },
    { 1.0f, "meas", 3, 0.0f, 4.0f, "1 meas" },
    { 2.0f, "meas", 3, 0.0f, 4.0f, "2 meas" },
    { 0.5f, "meas", 0, 0.0f, 4.0f, "0.50 meas" },
    // Decimals by size, with truncation above 10.
    { 3.0f, "dB", 0, -60.0f, 24.0f, "3 dB" },
    { 12.7f, "dB", 0, -60.0f, 24.0f, "12 dB" },
    { -12.7f, "dB", 0, -60.0f, 24.0f, "-12 dB" },
    { 2.3f, "dB", 0, -60.0f, 24.0f, "2.3 dB" },
    { -0.25f, "dB", 0, -60.0f, 24.0f, "-0.25 dB" },
    { 0.5f, "dB", 0, -60.0f, 24.0f, "0.50 dB" },
    // Milliseconds turn into seconds at 1000, not before.
    { 0.0f, "ms", 0, 0.0f, 5000.0f, "0 ms" },
    { 999.5f, "ms", 0, 0.0f, 5000.0f, "999 ms" },
    { 1000.0f, "ms", 0, 0.0f, 5000.0f, "1 s" },
    // Beat step 6 rounds to whole numbers.
    { 2.6f, "%", 6, 0.0f, 100.0f, "3 %" },
    // Note names: truncated note number, empty outside MIDI's 0..127.
    { 60.9f, "semis", 0, 0.0f, 127.0f, "C4" },
    { 0.0f, "semis", 0, 0.0f, 127.0f, "C-1" },
    { 128.0f, "semis", 0, 0.0f, 200.0f, "" },
    // A negative fraction keeps its sign; empty units still get their blank.
    { -0.25f, "meas", 3, -4.0f, 4.0f, "-1/4 " },
    { 5.0f, "", 0, 0.0f, 10.0f, "5 " },
};
} // namespace

TEST (ValueFormat, EveryCaseOfTheTable)
{
    for (const auto& c : formatCases)
        EXPECT_EQ (vexley::formatValueText (c.value, c.units, c.beatIndex, c.maxStart, c.maxEnd), juce::String (c.expected))
            << c.value << " " << c.units << " step " << c.beatIndex;
}
