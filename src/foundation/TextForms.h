#pragma once

// The Unicode forms of names: a name typed or stored with its accents as separate marks ("U" and U+0308) is the
// same name as the one with the accented letters ("Ü"), and the program's faces draw only the second. Names are
// taken in the composed form where they come in (typed, read from a file name, sent by the service).
// And the words that go with a count.
// Any thread.

#include <juce_core/juce_core.h>

namespace vexley
{
/** The text in Unicode's composed form (NFC); the text itself when it is that already (always for ASCII). */
juce::String composedText (const juce::String& text);

/** The text in Unicode's decomposed form (NFD), as some file systems keep file names. */
juce::String decomposedText (const juce::String& text);

/** A count and what it counts, in the plural unless the count is one: "1 preset", "0 presets", "12 presets". The
    noun is given in the singular and takes an "s". */
juce::String countedText (juce::int64 count, const juce::String& noun);
} // namespace vexley
