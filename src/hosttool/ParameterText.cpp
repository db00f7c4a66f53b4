#include "hosttool/ParameterText.h"

#include "foundation/DecimalText.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <optional>
#include <sstream>

namespace vexley::host
{
std::string plainNumber (double value)
{
    std::ostringstream out;
    out << std::setprecision (12) << value;
    return out.str();
}

bool sameSetting (double a, double b) { return std::abs (a - b) <= 1.0e-6; }

namespace
{
/** A parameter's text as the number it begins with and the unit after it, as written: "250 ms" is 250 of
    "ms". The number is decimal ("0x10" is 0 of "x10") and may be infinite (a number past double's range). Empty
    when the text does not begin with a number, or its number is none ("nan"). */
struct Quantity
{
    double number = 0.0;
    std::string unit;
};

std::optional<Quantity> quantityOf (const std::string& text)
{
    const auto number = readDecimalAtStart (text.c_str());
    if (! number || std::isnan (number->value))
        return std::nullopt;
    std::string unit = text.substr (number->length);
    unit.erase (0, unit.find_first_not_of (" \t"));
    unit.erase (unit.find_last_not_of (" \t") + 1);
    return Quantity { number->value, unit };
}

/** A parameter end's text as a quantity: only a finite number is one. */
std::optional<Quantity> endOf (const std::string& text)
{
    const auto quantity = quantityOf (text);
    return quantity && std::isfinite (quantity->number) ? quantity : std::nullopt;
}

std::string lowerCase (std::string text)
{
    std::transform (text.begin(), text.end(), text.begin(), [] (unsigned char c) { return (char) std::tolower (c); });
    return text;
}

/** A unit as its base unit and the factor to it: "ms" is 0.001 of "s", "kHz" 1000 of "Hz". Only time and
    frequency take prefixes, read as written, where case tells them apart ("m" milli, "M" mega), and the second
    is "s" alone ("S" is another unit); any other unit is its own base, whatever its case ("dB", "db"). */
struct Dimension
{
    std::string base;
    double scale = 1.0;
};

Dimension dimensionOf (const std::string& unit)
{
    static const std::pair<const char*, double> prefixes[] { { "", 1.0 }, { "k", 1.0e3 }, { "K", 1.0e3 }, { "M", 1.0e6 }, { "m", 1.0e-3 }, { "u", 1.0e-6 }, { "\xc2\xb5", 1.0e-6 } };
    for (const auto& [prefix, scale] : prefixes)
    {
        if (unit.rfind (prefix, 0) != 0)
            continue;
        const std::string rest = unit.substr (std::strlen (prefix));
        if (rest == "s")
            return { "s", scale };
        if (lowerCase (rest) == "hz")
            return { "Hz", scale };
    }
    // Marked, so that a spelling of no time or frequency ("S", "MS") is never taken for one.
    return { "other:" + lowerCase (unit), 1.0 };
}

/** The units a parameter shown in `unit` takes, for a message. */
std::string unitsTaken (const std::string& unit)
{
    const auto base = dimensionOf (unit).base;
    if (base == "s")
        return "in ms or s";
    if (base == "Hz")
        return "in Hz or kHz";
    return unit.empty() ? std::string() : "in " + unit;
}

} // namespace

bool valueFromText (const ParameterTexts& parameter, const std::string& text, double& value, std::string& problem)
{
    const std::string range = "from " + parameter.low + " to " + parameter.high;
    const auto outside = [&] {
        problem = text + " is outside the range: the value must be " + range;
        return false;
    };
    const auto notUnderstood = [&] (const std::string& takes) {
        problem = "the plug-in does not understand '" + text + "' (it takes " + takes + ")";
        return false;
    };
    const auto typed = quantityOf (text);
    const auto low = endOf (parameter.low), high = endOf (parameter.high);

    if (low && high && dimensionOf (low->unit).base == dimensionOf (high->unit).base)
    {
        // A bare number is in the unit the low end shows.
        const auto own = dimensionOf (low->unit);
        const auto given = typed && ! typed->unit.empty() ? dimensionOf (typed->unit) : own;
        if (! typed || given.base != own.base)
        {
            const auto units = unitsTaken (low->unit);
            return notUnderstood ("a number" + (units.empty() ? "" : " " + units) + ", " + range);
        }
        // Compared in the base unit, each end in the unit it shows. An end's text is rounded, so a number a hair
        // past it is that end.
        // Infinite (or past double's range once scaled): past every end, so outside the range.
        const double number = typed->number * given.scale;
        const double lowEnd = low->number * own.scale, highEnd = high->number * dimensionOf (high->unit).scale;
        const auto margin = [] (double end) { return end == 0.0 ? 1.0e-9 : 1.0e-5 * std::abs (end); };
        const double lowest = std::min (lowEnd, highEnd), highest = std::max (lowEnd, highEnd);
        if (! std::isfinite (number) || number < lowest - margin (lowest) || number > highest + margin (highest))
            return outside();
        // Handed to the plug-in as a bare number, which it reads in its own unit: the one its low end shows.
        if (! parameter.read (plainNumber (number / own.scale), value))
            return notUnderstood ("a value " + range);
        return true;
    }

    // A bare number past double's range is past either end of the words' numbers.
    if (typed && typed->unit.empty() && std::isinf (typed->number))
        return outside();
    if (! parameter.read (text, value))
        return notUnderstood ("a value " + range);
    if (typed && typed->unit.empty() && std::isfinite (typed->number))
    {
        // A choice's number: whole, and not one the plug-in holds at an end because it lies past it (there the
        // next number on either side lands on the same value).
        double below = 0.0, above = 0.0;
        if (typed->number != std::floor (typed->number))
            return notUnderstood ("a value " + range + ", or its whole number");
        if (parameter.read (plainNumber (typed->number - 1.0), below) && parameter.read (plainNumber (typed->number + 1.0), above) && below == value
            && above == value)
            return outside();
    }
    return true;
}

} // namespace vexley::host
