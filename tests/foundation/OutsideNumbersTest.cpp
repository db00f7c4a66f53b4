// Whole numbers from outside: only a value that is exactly a whole number in range becomes one; every
// other value (out of range, a fraction, text with more after the digits, a bool, an object) gives
// nothing, without undefined behaviour (run under UndefinedBehaviorSanitizer).

#include "foundation/OutsideNumbers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace vexley;

namespace
{
juce::var nestedObject()
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("id", 7);
    return juce::var (object);
}
} // namespace

TEST (OutsideNumbers, HostileValuesGiveNothingAndWholeNumbersThemselves)
{
    constexpr auto intMax = std::numeric_limits<int>::max();
    constexpr auto intMin = std::numeric_limits<int>::min();
    constexpr auto wideMax = std::numeric_limits<juce::int64>::max();
    constexpr auto wideMin = std::numeric_limits<juce::int64>::min();
    using Wide = std::optional<juce::int64>;
    using Narrow = std::optional<int>;

    const struct
    {
        const char* what;
        juce::var value;
        Wide wide;
        Narrow narrow;
    } cases[] = {
        { "1e300", 1e300, {}, {} },
        { "-1e300", -1e300, {}, {} },
        { "2^31 as a double", 2147483648.0, (juce::int64) 2147483648LL, {} },
        { "2^31 as an int64", (juce::int64) 2147483648LL, (juce::int64) 2147483648LL, {} },
        { "-2^31-1", (juce::int64) -2147483649LL, (juce::int64) -2147483649LL, {} },
        { "2^63 as a double", 9223372036854775808.0, {}, {} },
        { "NaN", std::nan (""), {}, {} },
        { "infinity", std::numeric_limits<double>::infinity(), {}, {} },
        { "a fraction", 3.5, {}, {} },
        { "\"12abc\"", "12abc", {}, {} },
        { "\"1e3\"", "1e3", {}, {} },
        { "\"7.0\"", "7.0", {}, {} },
        { "\"\"", "", {}, {} },
        { "\"-\"", "-", {}, {} },
        { "\"99999999999999999999\"", "99999999999999999999", {}, {} },
        { "\"2147483648\"", "2147483648", (juce::int64) 2147483648LL, {} },
        { "true", true, {}, {} },
        { "false", false, {}, {} },
        { "void", juce::var(), {}, {} },
        { "a nested object", nestedObject(), {}, {} },
        { "an array", juce::Array<juce::var> { 1, 2 }, {}, {} },
        // Good ones.
        { "0", 0, 0, 0 },
        { "42", 42, 42, 42 },
        { "-7", -7, -7, -7 },
        { "int max", intMax, intMax, intMax },
        { "int min", intMin, intMin, intMin },
        { "a whole double", 12.0, 12, 12 },
        { "-2^31 as a double", -2147483648.0, intMin, intMin },
        { "\"42\"", "42", 42, 42 },
        { "\" -7 \"", " -7 ", -7, -7 },
        { "\"+5\"", "+5", 5, 5 },
        { "\"-2147483648\"", "-2147483648", intMin, intMin },
        { "int64 max as text", "9223372036854775807", wideMax, {} },
        { "int64 min as text", "-9223372036854775808", wideMin, {} },
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (toInt64Checked (c.value), c.wide) << c.what;
        EXPECT_EQ (toIntChecked (c.value), c.narrow) << c.what;
    }
}

TEST (OutsideNumbers, HostileDoublesHaveNoWholePart)
{
    EXPECT_EQ (wholePartOf (12.9), std::optional<juce::int64> (12));
    EXPECT_EQ (wholePartOf (-12.9), std::optional<juce::int64> (-12));
    EXPECT_EQ (wholePartOf (1e300), std::nullopt);
    EXPECT_EQ (wholePartOf (-1e300), std::nullopt);
    EXPECT_EQ (wholePartOf (std::nan ("")), std::nullopt);
    EXPECT_EQ (wholePartOf (-std::numeric_limits<double>::infinity()), std::nullopt);
}
