/*
 * Turns text and JSON values from outside into checked integers, doubles and prices. Integers go
 * through toInt64Checked, which parses decimal digits or takes a double's whole part and compares
 * it back; toIntChecked narrows that result. Doubles start from readNumberAtStart: readWholeNumber
 * refuses leftovers after the number, while outsideDouble tolerates them and falls back to 0.
 * Prices given as text take their own path through from_chars, which tells a number out of range
 * apart from zero.
 */
#include "foundation/OutsideNumbers.h"

#include "foundation/DecimalText.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace vexley
{
namespace
{
constexpr double twoToThe63 = 9223372036854775808.0; // exact as a double, one above int64's largest value

std::optional<juce::int64> parseDecimal (const juce::String& text)
{
    const auto trimmed = text.trim(); // kept: the pointer reads its characters
    auto p = trimmed.getCharPointer();
    const bool negative = *p == '-';
    if (negative || *p == '+')
        ++p;

    // Accumulated as the magnitude, which for the lowest int64 is one above the largest.
    constexpr auto largest = (juce::uint64) std::numeric_limits<juce::int64>::max();
    const auto limit = negative ? largest + 1 : largest;
    juce::uint64 magnitude = 0;
    int digits = 0;

    for (; ! p.isEmpty(); ++p, ++digits)
    {
        const auto c = *p;
        if (c < '0' || c > '9')
            return {};
        const auto digit = (juce::uint64) (c - '0');
        // Tests before multiplying, so magnitude cannot pass limit or wrap. With
        // 922337203685477580 read and a digit 8 to come, the positive limit gives (limit - 8) / 10
        // = 922337203685477579 and refuses; the negative limit is one higher, gives ...580 and
        // accepts the lowest int64.
        if (magnitude > (limit - digit) / 10)
            return {};
        magnitude = magnitude * 10 + digit;
    }

    if (digits == 0)
        return {};
    // The lowest int64 is returned directly because its magnitude has no positive int64 to negate.
    if (negative)
        return magnitude == largest + 1 ? std::numeric_limits<juce::int64>::min() : -(juce::int64) magnitude;
    return (juce::int64) magnitude;
}
/** Whether text (trimmed) is a decimal number: a sign, digits with at most one point (a digit on either side),
    an exponent. */
bool isDecimalNumber (const juce::String& text)
{
    auto p = text.getCharPointer();
    if (*p == '-' || *p == '+')
        ++p;
    int digits = 0;
    while (juce::CharacterFunctions::isDigit (*p))
        ++p, ++digits;
    // Digits on both sides of the point share one count, so "5." and ".5" pass and "." alone fails
    // below.
    if (*p == '.')
        for (++p; juce::CharacterFunctions::isDigit (*p); ++p)
            ++digits;
    if (digits == 0)
        return false;
    if (*p == 'e' || *p == 'E')
    {
        ++p;
        if (*p == '-' || *p == '+')
            ++p;
        if (! juce::CharacterFunctions::isDigit (*p))
            return false;
        while (juce::CharacterFunctions::isDigit (*p))
            ++p;
    }
    return p.isEmpty();
}

bool isCSpace (char c) noexcept
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}
} // namespace

std::optional<NumberAtStart> readNumberAtStart (const juce::String& text)
{
    // Read as bytes: everything a number is made of is ASCII, so bytes taken are characters taken.
    const auto number = readDecimalAtStart (text.toRawUTF8());
    if (! number)
        return {};
    return NumberAtStart { number->value, (int) number->length };
}

std::optional<double> readWholeNumber (const juce::String& text)
{
    const auto number = readNumberAtStart (text);
    if (! number)
        return {};
    // The length includes leading white space, so this starts right behind the number's last
    // character.
    for (auto rest = text.toRawUTF8() + number->length; *rest != 0; ++rest)
        if (! isCSpace (*rest))
            return {};
    return number->value;
}

std::optional<double> outsideNumber (const juce::var& value)
{
    // A bool is left out on purpose: the plain conversion would turn true into 1.
    if (value.isInt() || value.isInt64() || value.isDouble())
        return (double) value;
    if (value.isString())
        return readWholeNumber (value.toString());
    return {};
}

double outsideDouble (const juce::String& text)
{
    const auto number = readNumberAtStart (text);
    return number ? number->value : 0.0;
}

double outsideDouble (const juce::var& value)
{
    return value.isString() ? outsideDouble (value.toString()) : (double) value;
}

StorePrice storePriceOf (const juce::var& price)
{
    std::optional<double> number;
    if (price.isVoid() || price.isUndefined())
        number = 0.0;
    else if (price.isInt() || price.isInt64())
        number = (double) (juce::int64) price;
    else if (price.isDouble())
        number = (double) price;
    else if (price.isString())
    {
        // Read exactly, whatever the exponent: "0e566" is 0, and a number past a double's range is none.
        const auto text = price.toString().trim();
        // This check keeps out "inf" and "nan", which from_chars would accept. It also guarantees
        // at least one digit, so utf8[0] below exists.
        if (isDecimalNumber (text))
        {
            const auto utf8 = text.toStdString();
            // from_chars takes a leading minus but no plus, so a plus is stepped over. It reports
            // "1e-400" as out of range, which leaves number empty: such a price is not for sale
            // instead of being rounded to 0 and given away.
            const auto* first = utf8.data() + (utf8[0] == '+' ? 1 : 0);
            double value = 0.0;
            if (const auto [end, error] = std::from_chars (first, utf8.data() + utf8.size(), value);
                error == std::errc() && end == utf8.data() + utf8.size())
                number = value;
        }
    }

    StorePrice result;
    if (! number || ! std::isfinite (*number))
        return result;
    if (*number == 0.0)
        result.kind = StorePrice::Kind::free;
    else if (*number >= 0.01 && *number < twoToThe63)
        result = { StorePrice::Kind::forSale, *number };
    return result;
}

juce::String StorePrice::text() const
{
    if (! isForSale())
        return {};
    // storePriceOf keeps amounts below 2^63, so the cast fits. 15.0 gives "$15"; 2.5 differs from
    // its whole part 2 and gives "$2.50".
    if (amount == std::trunc (amount))
        return "$" + juce::String ((juce::int64) amount);
    return "$" + juce::String (amount, 2);
}

std::optional<juce::int64> wholePartOf (double value)
{
    if (! std::isfinite (value))
        return {};
    const auto whole = std::trunc (value);
    // The bounds differ because -2^63 is itself an int64 while 2^63 is one too large.
    if (whole < -twoToThe63 || whole >= twoToThe63)
        return {};
    return (juce::int64) whole;
}

std::optional<juce::int64> toInt64Checked (const juce::var& value)
{
    if (value.isInt())
        return (juce::int64) (int) value;
    if (value.isInt64())
        return (juce::int64) value;
    if (value.isDouble())
    {
        const auto d = (double) value;
        // 2.5 has the whole part 2, which does not compare equal, so a fraction is refused; 3.0
        // passes as 3.
        if (const auto whole = wholePartOf (d); whole && (double) *whole == d)
            return whole;
        return {};
    }
    if (value.isString())
        return parseDecimal (value.toString());
    return {};
}

std::optional<int> toIntChecked (const juce::var& value)
{
    const auto wide = toInt64Checked (value);
    if (! wide || *wide < std::numeric_limits<int>::min() || *wide > std::numeric_limits<int>::max())
        return {};
    return (int) *wide;
}
} // namespace vexley
