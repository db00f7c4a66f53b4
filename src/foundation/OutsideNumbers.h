#pragma once

// Whole numbers that come from outside (a reply's JSON, a library or settings file, a request's field)
// become integers only through these. The framework's own conversion (juce::var::operator int) casts a
// double straight to int, which is undefined for 1e300, and reads "12abc" as 12 and true as 1; here
// anything that is not exactly a whole number in range gives nothing, and the caller decides whether
// that refuses the reply or leaves the field at its default.
//
// Threads: free functions without shared state; any thread.

#include <juce_core/juce_core.h>

#include <optional>

namespace vexley
{
/** The value as a 64-bit integer when it is one exactly: an int or int64, a finite double without a
    fraction inside int64's range, or text that is wholly such a number in decimal digits ("42", "-7",
    surrounding white space allowed). Nothing for anything else: a fraction, an exponent, trailing
    characters ("12abc"), an empty text, a bool, void, an object, an array or binary data. */
std::optional<juce::int64> toInt64Checked (const juce::var& value);

/** As toInt64Checked, within int's range. */
std::optional<int> toIntChecked (const juce::var& value);

/** A store price ("price" of a preset, a clip or a pack) as the whole credits every reader takes it for: a
    number's whole part, the fraction cut off (0.5 reads as 0, so free), also from text that is wholly a
    decimal number ("2.5", "-1", "1e2"). Nothing for anything else: a price that is not finite or lies past
    int64, a bool, other text, void or an object. Such a price is never free, and never for sale either. */
std::optional<juce::int64> wholePriceOf (const juce::var& price);

/** A double's whole part (towards zero) when it is finite and that part lies inside int64's range. For
    values shown as whole numbers (a length in seconds, a tempo), where the fraction is meant to go. */
std::optional<juce::int64> wholePartOf (double value);
} // namespace vexley
