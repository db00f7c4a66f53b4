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

// Numbers in outside text (a state's or preset's values, a reply's price or tempo, a host's typed value) are
// read only through these, never by juce::String::getDoubleValue, getFloatValue or (double) of a text var:
// the framework keeps an exponent's digits in an int, which overflows past 2^31 (undefined) and reads
// "1e4294967297" as 10. Here a number is read as C's strtod reads it in the "C" locale, whatever the user's
// locale: an exponent past double's range gives infinity, or zero for a negative one ("1e-9999999999"). They
// read as DecimalText does, the reader the tools share.

/** A number at the start of text, and how many characters it took (white space before it included). */
struct NumberAtStart
{
    double value = 0.0;
    int length = 0;
};

/** The number text begins with: after white space, a sign and then "inf", "infinity", "nan" (any case) or
    decimal digits with at most one point ("5.", ".5") and an optional exponent ("2.5e-3"). Nothing when
    text begins with no number; hex numbers are none. */
std::optional<NumberAtStart> readNumberAtStart (const juce::String& text);

/** The number that text wholly is, white space around it allowed ("250", " -1.5e3 "); nothing for anything
    else ("250 Hz", "", "abc"). */
std::optional<double> readWholeNumber (const juce::String& text);

/** A number an outside value wholly is: an int, int64 or double as it is, text that readWholeNumber reads (a
    decimal number, never hex nor a locale's comma). Nothing for other text, a bool, void, an object or an array. */
std::optional<double> outsideNumber (const juce::var& value);

/** What the framework's getDoubleValue is for outside text: the number text begins with, 0 when it begins
    with none ("250 Hz" is 250, "abc" 0). */
double outsideDouble (const juce::String& text);

/** What the framework's (double) conversion is for an outside value: text read by outsideDouble, any other
    value as the framework converts it (an int, int64, double or bool as it is, void or an object 0). */
double outsideDouble (const juce::var& value);
} // namespace vexley
