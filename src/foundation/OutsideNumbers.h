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

/** What a store price ("price" of a preset, a clip or a pack) means, the one rule for every reader (the
    ownership rule, the preset menu, the pack tile, the result cell). Free: no price at all, or exactly 0.
    For sale: a finite number from one cent up to int64's range, also as text that is wholly a decimal number
    ("2.5", "15", "1e2"); a fraction is part of the price, never cut off to make it free. Not for sale, and
    never free either: a negative, non-finite or larger number, one below a cent, a bool, other text, an
    object or an array. */
struct StorePrice
{
    enum class Kind
    {
        free,
        forSale,
        notForSale
    };

    Kind kind = Kind::notForSale;
    double amount = 0.0; // what it costs when for sale

    bool isFree() const { return kind == Kind::free; }
    bool isForSale() const { return kind == Kind::forSale; }

    /** For sale: "$" and the amount, whole ("$15") or to the cent ("$2.50"); empty otherwise. */
    juce::String text() const;
};

StorePrice storePriceOf (const juce::var& price);

/** A double's whole part (towards zero) when it is finite and that part lies inside int64's range. For
    values shown as whole numbers (a length in seconds, a tempo), where the fraction is meant to go. */
std::optional<juce::int64> wholePartOf (double value);
} // namespace vexley
