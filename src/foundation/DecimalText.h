#pragma once

// The one reader of numbers written as text, wherever they come from: a file, a service reply, a host's typed
// value, the command line. Plain C++ without the framework, so that the plug-in and the tools (which bring no
// framework of their own) read one text to one value. A number is decimal and is read as C's strtod reads it in
// the "C" locale, whatever locale the process runs in: "12.5" is twelve and a half under a decimal-comma
// locale too, and hexadecimal ("0x1A", "0x1p1") is no number ("0x1A" is the number 0 and the text "x1A"). An
// exponent past double's range gives infinity ("1e4294967297"), or zero for a negative one.
//
// Threads: free functions without shared state; any thread.

#include <cstddef>
#include <optional>
#include <string>

namespace vexley
{
/** A number at the start of a text, and how many bytes it took (white space before it included). */
struct DecimalAtStart
{
    double value = 0.0;
    std::size_t length = 0;
};

/** The number text begins with: after white space, a sign and then "inf", "infinity", "nan" (any case) or
    decimal digits with at most one point ("5.", ".5") and an optional exponent ("2.5e-3"). Nothing when text
    begins with no number. text is UTF-8, ended by a NUL. */
std::optional<DecimalAtStart> readDecimalAtStart (const char* text);

/** The number that text wholly is, white space around it allowed ("250", " -1.5e3 "); nothing for anything
    else ("250 Hz", "", "0x10", "1,5"). */
std::optional<double> readDecimal (const std::string& text);

/** As readDecimal, and only a finite number: what a setting of a given range takes (an infinite or huge value
    is then outside that range, which the caller says). */
std::optional<double> readFiniteDecimal (const std::string& text);
} // namespace vexley
