// Whole numbers from outside: only a value that is exactly a whole number in range becomes one; every
// other value (out of range, a fraction, text with more after the digits, a bool, an object) gives
// nothing, without undefined behaviour (run under UndefinedBehaviorSanitizer).

#include "foundation/OutsideNumbers.h"

#include "foundation/DecimalText.h"
#include "support/ProcessLocale.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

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

TEST (OutsideNumbers, HostileNumberTextReadsAsStrtodReadsItWhateverTheExponent)
{
    constexpr auto inf = std::numeric_limits<double>::infinity();
    const auto zeros = std::string (400, '0');
    const struct
    {
        std::string text;
        std::optional<double> value; // nothing: no number at the start
        int length;                  // characters the number took
        bool whole;                  // the whole text is the number
    } cases[] = {
        // Exponents past int's range: the framework's reader overflows its int (undefined), or reads 10 for 1e4294967297.
        { "1e-9999999999", 0.0, 13, true },
        { "-1e-9999999999", -0.0, 14, true },
        { "1e4294967297", inf, 12, true },
        { "-1e4294967297", -inf, 13, true },
        { "1e2147483648", inf, 12, true },
        { "2.5E+99999999999999999999", inf, 25, true },
        { "0e99999999999", 0.0, 13, true },
        { "1" + zeros, inf, 401, true },
        { "0." + zeros + "1", 0.0, 403, true },
        { "1e-320", 1e-320, 6, true },
        // Ordinary numbers, and what follows them.
        { "250", 250.0, 3, true },
        { " -7.5 Hz", -7.5, 5, false },
        { "\t+2.5e-3 \n", 0.0025, 8, true },
        { ".5", 0.5, 2, true },
        { "5.", 5.0, 2, true },
        { "3.14159265358979323846264338327950288", 3.141592653589793, 37, true },
        { "12abc", 12.0, 2, false },
        { "1e", 1.0, 1, false },
        { "1e+", 1.0, 1, false },
        { "1,5", 1.0, 1, false }, // never a locale's decimal comma
        { "0x10", 0.0, 1, false },
        { "inf", inf, 3, true },
        { "-Infinity", -inf, 9, true },
        // No number.
        { "", {}, 0, false },
        { "   ", {}, 0, false },
        { "abc", {}, 0, false },
        { "-", {}, 0, false },
        { ".", {}, 0, false },
        { "+.e5", {}, 0, false },
        { "e5", {}, 0, false },
    };

    // Alike in a host that set a decimal-comma locale, and alike through the tools' reader.
    for (const char* locale : { "C", vexley::test::commaLocaleName })
    {
        const vexley::test::ScopedProcessLocale hostsLocale (locale);
        ASSERT_TRUE (hostsLocale.isSet) << vexley::test::commaLocaleMissing;
        for (const auto& c : cases)
        {
            const auto text = juce::String::fromUTF8 (c.text.c_str());
            const auto what = std::string (locale) + ": " + c.text.substr (0, 40);
            EXPECT_EQ (vexley::readDecimal (c.text), c.whole ? c.value : std::nullopt) << what;
            const auto read = readNumberAtStart (text);
            ASSERT_EQ (read.has_value(), c.value.has_value()) << what;
            EXPECT_EQ (outsideDouble (text), c.value.value_or (0.0)) << what;
            EXPECT_EQ (outsideDouble (juce::var (text)), c.value.value_or (0.0)) << what;
            EXPECT_EQ (readWholeNumber (text).has_value(), c.whole) << what;
            if (! read)
                continue;
            EXPECT_EQ (read->value, *c.value) << what;
            EXPECT_EQ (std::signbit (read->value), std::signbit (*c.value)) << what;
            EXPECT_EQ (read->length, c.length) << what;
            if (c.whole)
            {
                EXPECT_EQ (readWholeNumber (text), c.value) << what;
            }
        }
    }

    EXPECT_TRUE (std::isnan (outsideDouble (juce::String ("NaN"))));

    // Values that are no text convert as the framework converts them.
    EXPECT_EQ (outsideDouble (juce::var (2.5)), 2.5);
    EXPECT_EQ (outsideDouble (juce::var ((juce::int64) 1 << 40)), 1099511627776.0);
    EXPECT_EQ (outsideDouble (juce::var (true)), 1.0);
    EXPECT_EQ (outsideDouble (juce::var()), 0.0);
    EXPECT_EQ (outsideDouble (nestedObject()), 0.0);
}

TEST (OutsideNumbers, HostilePriceTextWithAnExponentPastRangeIsReadAsItsNumber)
{
    // Past double's range is no price (the framework read 10 here); far below a cent is none either; an
    // exponent spelt out reads as the number it makes.
    const auto same = [] (const StorePrice& a, const StorePrice& b) { return a.kind == b.kind && a.amount == b.amount; };
    EXPECT_FALSE (storePriceOf ("1e4294967297").isForSale());
    EXPECT_FALSE (storePriceOf ("1e4294967297").isFree());
    EXPECT_FALSE (storePriceOf ("-1e4294967297").isForSale());
    EXPECT_TRUE (same (storePriceOf ("1e-9999999999"), storePriceOf ("0.000001")));
    EXPECT_TRUE (same (storePriceOf ("25e-1"), storePriceOf (2.5)));
    EXPECT_TRUE (storePriceOf ("25e-1").isForSale());
}
