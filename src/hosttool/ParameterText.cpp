#include "hosttool/ParameterText.h"

#include "aax/lib/AAX_CString.h"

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

namespace
{
/** A parameter's text as the number it begins with and the unit after it, as written: "250 ms" is 250 of
    "ms". Empty when the text does not begin with a finite number. */
struct Quantity
{
    double number = 0.0;
    std::string unit;
};

std::optional<Quantity> quantityOf (const std::string& text)
{
    const char* begin = text.c_str();
    char* end = nullptr;
    const double d = std::strtod (begin, &end);
    if (end == begin || ! std::isfinite (d))
        return std::nullopt;
    std::string unit (end);
    unit.erase (0, unit.find_first_not_of (" \t"));
    unit.erase (unit.find_last_not_of (" \t") + 1);
    return Quantity { d, unit };
}

bool sameUnit (const std::string& a, const std::string& b)
{
    return a.size() == b.size() && std::equal (a.begin(), a.end(), b.begin(), [] (char x, char y) { return std::tolower ((unsigned char) x) == std::tolower ((unsigned char) y); });
}

/** A unit as its base unit and the factor to it: "ms" is 0.001 of "s", "kHz" 1000 of "Hz". Only time and
    frequency take prefixes; any other unit is its own base. */
struct Dimension
{
    std::string base;
    double scale = 1.0;
};

Dimension dimensionOf (const std::string& unit)
{
    static const std::pair<const char*, double> prefixes[] { { "k", 1.0e3 }, { "K", 1.0e3 }, { "M", 1.0e6 }, { "m", 1.0e-3 }, { "u", 1.0e-6 }, { "\xc2\xb5", 1.0e-6 } };
    for (const char* base : { "s", "Hz" })
    {
        if (sameUnit (unit, base))
            return { base, 1.0 };
        for (const auto& [prefix, scale] : prefixes)
            if (unit.rfind (prefix, 0) == 0 && sameUnit (unit.substr (std::strlen (prefix)), base))
                return { base, scale };
    }
    std::string lower = unit;
    std::transform (lower.begin(), lower.end(), lower.begin(), [] (unsigned char c) { return (char) std::tolower (c); });
    return { lower, 1.0 };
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

bool parameterValueFromText (HostedEffect& effect, const std::string& id, const std::string& text, double& value, std::string& problem)
{
    auto* e = effect.effectParameters();
    AAX_CString lowText, highText;
    if (e->GetParameterStringFromValue (id.c_str(), 0.0, &lowText, 64) != AAX_SUCCESS
        || e->GetParameterStringFromValue (id.c_str(), 1.0, &highText, 64) != AAX_SUCCESS)
    {
        problem = "the plug-in has no parameter '" + id + "' (see: vexley-host params)";
        return false;
    }
    const std::string range = "from " + lowText.StdString() + " to " + highText.StdString();
    const auto valueOf = [&] (const std::string& typed, double& out) { return e->GetParameterValueFromString (id.c_str(), &out, AAX_CString (typed)) == AAX_SUCCESS; };
    const auto outside = [&] {
        problem = text + " is outside the range: the value must be " + range;
        return false;
    };
    const auto typed = quantityOf (text);
    const auto low = quantityOf (lowText.StdString()), high = quantityOf (highText.StdString());

    if (low && high && dimensionOf (low->unit).base == dimensionOf (high->unit).base)
    {
        // A bare number is in the unit the ends show.
        const auto own = dimensionOf (low->unit);
        const auto given = typed && ! typed->unit.empty() ? dimensionOf (typed->unit) : own;
        if (! typed || given.base != own.base)
        {
            const auto units = unitsTaken (low->unit);
            problem = "the plug-in does not understand '" + text + "' (it takes a number" + (units.empty() ? "" : " " + units) + ", " + range + ")";
            return false;
        }
        // An end's text is rounded, so a number a hair past it is that end.
        const double number = typed->number * given.scale / own.scale;
        const auto margin = [] (double end) { return end == 0.0 ? 1.0e-9 : 1.0e-5 * std::abs (end); };
        const double lowest = std::min (low->number, high->number), highest = std::max (low->number, high->number);
        if (number < lowest - margin (lowest) || number > highest + margin (highest))
            return outside();
        if (! valueOf (plainNumber (number), value))
        {
            problem = "the plug-in does not understand '" + text + "' (it takes a value " + range + ")";
            return false;
        }
        return true;
    }

    if (! valueOf (text, value))
    {
        problem = "the plug-in does not understand '" + text + "' (it takes a value " + range + ")";
        return false;
    }
    if (typed && typed->unit.empty())
    {
        // A choice's number: whole, and not one the plug-in holds at an end because it lies past it (there the
        // next number on either side lands on the same value).
        double below = 0.0, above = 0.0;
        if (typed->number != std::floor (typed->number))
        {
            problem = "the plug-in does not understand '" + text + "' (it takes a value " + range + ", or its whole number)";
            return false;
        }
        if (valueOf (plainNumber (typed->number - 1.0), below) && valueOf (plainNumber (typed->number + 1.0), above) && below == value && above == value)
            return outside();
    }
    return true;
}

} // namespace vexley::host
