#include "foundation/DecimalText.h"

#include <cmath>
#include <cstdlib>
#include <limits>

#include <locale.h>

namespace vexley
{
namespace
{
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

std::optional<DecimalAtStart> readDecimalAtStart (const char* const start)
{
    if (start == nullptr)
        return {};
    const char* p = start;
    while (isCSpace (*p))
        ++p;

    const char* const numberStart = p;
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+')
        ++p;

    if (beginsWithWord (p, "nan"))
        return DecimalAtStart { std::numeric_limits<double>::quiet_NaN(), (std::size_t) (p + 3 - start) };
    if (beginsWithWord (p, "inf"))
    {
        const auto infinity = std::numeric_limits<double>::infinity();
        const auto length = beginsWithWord (p, "infinity") ? 8 : 3;
        return DecimalAtStart { negative ? -infinity : infinity, (std::size_t) (p + length - start) };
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

    // A copy of exactly the number, ended: strtod reads no further than what was checked here, so no "0x".
    return DecimalAtStart { decimalInCLocale (std::string (numberStart, p)), (std::size_t) (p - start) };
}

std::optional<double> readDecimal (const std::string& text)
{
    const auto number = readDecimalAtStart (text.c_str());
    if (! number)
        return {};
    // Bytes after a NUL inside the text are part of it, and no number.
    for (auto i = number->length; i < text.size(); ++i)
        if (! isCSpace (text[i]))
            return {};
    return number->value;
}

std::optional<double> readFiniteDecimal (const std::string& text)
{
    const auto number = readDecimal (text);
    return number && std::isfinite (*number) ? number : std::nullopt;
}
} // namespace vexley
