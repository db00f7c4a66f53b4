#pragma once

// A parameter's value from the text a user types, as the plug-in shows its values ("250 Hz", "5 ms",
// "Track Mode", "Off"), checked against the parameter's own units and range. Plain C++ with no plug-in
// format and no JUCE: the host tool (through the format) and the render tool (on the processor) both judge
// typed values here, so they take and refuse the same values with the same words.

#include <functional>
#include <string>

namespace vexley::host
{
/** A number as a person writes it, and as the plug-in reads it back: "0.01", "5000", "384000". */
std::string plainNumber (double value);

/** What a typed value is judged by: the texts the parameter shows at its two ends (normalised 0 and 1), and
    the plug-in's own reading of a text as a normalised value (false when it does not understand it). */
struct ParameterTexts
{
    std::string low, high;
    std::function<bool (const std::string& text, double& normalised)> read;
};

/** The normalised value for a typed text, checked. A parameter whose two ends show numbers takes a number in
    its own unit or another of the same dimension ("5 s" where it shows ms, "1 kHz" where it shows Hz; a bare
    number is in the unit the low end shows), within the range its ends show, all compared in the dimension's
    base unit; a unit's prefix is read as written ("ms" is milli, "Ms" mega; "MS" is no time). A parameter of
    words (a choice, a switch) takes the words the plug-in shows, or the whole number of one of them. False
    with `problem` in words (naming the range, and the units it takes) when the text is refused. */
bool valueFromText (const ParameterTexts& parameter, const std::string& text, double& value, std::string& problem);

/** Whether two normalised values are one setting (the plug-in holds its values in single precision: two
    spellings of one value may differ past that). */
bool sameSetting (double a, double b);
} // namespace vexley::host
