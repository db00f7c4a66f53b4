#pragma once

// A parameter's value from the text a user types, as the plug-in shows its values ("250 Hz", "5 ms",
// "Track Mode", "Off"), checked against the parameter's own units and range.

#include "hosttool/HostedPlugin.h"

#include <string>

namespace vexley::host
{
/** A number as a person writes it, and as the plug-in reads it back: "0.01", "5000", "384000". */
std::string plainNumber (double value);

/** The normalised value for a display text, checked. A parameter whose two ends show numbers takes a number in
    its own unit or another of the same dimension ("5 s" where it shows ms, "1 kHz" where it shows Hz; a bare
    number is in its own unit), within the range its ends show; a parameter of words (a choice, a switch) takes
    the words the plug-in shows, or the whole number of one of them. False with `problem` in words (naming the
    range, and the units it takes) when the text is refused. */
bool parameterValueFromText (HostedEffect& effect, const std::string& id, const std::string& text, double& value, std::string& problem);
} // namespace vexley::host
