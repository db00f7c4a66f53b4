#include "foundation/OutsideNumbers.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include <locale.h>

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
        if (magnitude > (limit - digit) / 10)
            return {};
        magnitude = magnitude * 10 + digit;
    }

    if (digits == 0)
        return {};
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

bool isAsciiDigit (char c) noexcept
{
    return c >= '0' && c <= '9';
}

/** Whether p begins with the letters of word (lower case), in any case. */
bool beginsWithWord (const char* p, const char* word) noexcept
{
    for (; *word != 0; ++p, ++word)
        if (*p == 0 || (*p | 0x20) != *word)
            return false;
    return true;
}

/** strtod in the "C" locale: a host or the user's settings may have set a locale whose decimal point is ','. */
double decimalInCLocale (const std::string& number)
{
    static const locale_t cLocale = newlocale (LC_ALL_MASK, "C", (locale_t) nullptr);
    return cLocale != (locale_t) nullptr ? strtod_l (number.c_str(), nullptr, cLocale) : std::strtod (number.c_str(), nullptr);
}
} // namespace

std::optional<NumberAtStart> readNumberAtStart (const juce::String& text)
{
    // Read as bytes: everything a number is made of is ASCII, so bytes taken are characters taken.
    const char* const start = text.toRawUTF8();
    const char* p = start;
    while (isCSpace (*p))
        ++p;

    const char* const numberStart = p;
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+')
        ++p;

    if (beginsWithWord (p, "nan"))
        return NumberAtStart { std::numeric_limits<double>::quiet_NaN(), (int) (p + 3 - start) };
    if (beginsWithWord (p, "inf"))
    {
        const auto infinity = std::numeric_limits<double>::infinity();
        const auto length = beginsWithWord (p, "infinity") ? 8 : 3;
        return NumberAtStart { negative ? -infinity : infinity, (int) (p + length - start) };
    }

    int digits = 0;
    for (; isAsciiDigit (*p); ++p)
        ++digits;
    if (*p == '.')
        for (++p; isAsciiDigit (*p); ++p)
            ++digits;
    if (digits == 0)
        return {};

    if (*p == 'e' || *p == 'E')
    {
        auto q = p + 1;
        if (*q == '-' || *q == '+')
            ++q;
        if (isAsciiDigit (*q))
        {
            while (isAsciiDigit (*q))
                ++q;
            p = q;
        }
    }

    // A copy of exactly the number, ended: strtod reads no further than what was checked here.
    return NumberAtStart { decimalInCLocale (std::string (numberStart, p)), (int) (p - start) };
}

std::optional<double> readWholeNumber (const juce::String& text)
{
    const auto number = readNumberAtStart (text);
    if (! number)
        return {};
    for (auto rest = text.toRawUTF8() + number->length; *rest != 0; ++rest)
        if (! isCSpace (*rest))
            return {};
    return number->value;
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
        if (isDecimalNumber (text))
        {
            const auto utf8 = text.toStdString();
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
    if (amount == std::trunc (amount))
        return "$" + juce::String ((juce::int64) amount);
    return "$" + juce::String (amount, 2);
}

std::optional<juce::int64> wholePartOf (double value)
{
    if (! std::isfinite (value))
        return {};
    const auto whole = std::trunc (value);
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
