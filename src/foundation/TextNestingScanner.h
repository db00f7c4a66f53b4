#pragma once

// The framework's XML and JSON parsers recurse once per nesting level and trust their input, so text from
// a file, a host chunk or the network never reaches them unchecked. The scanners here read the text the
// way those parsers will (the same whitespace, names, quotes, comments, CDATA, processing instructions,
// escapes and numbers, in one pass without recursion) and refuse it when it is too long, nests too deep,
// would make the parsers or what is built from their result slow or large (too many distinct names, too
// many items, too many members in one JSON object, attributes on one element or scalars in one array) or holds
// anything they cannot classify: a DOCTYPE, an entity other than the five predefined ones and character
// references, an unterminated token, a structure the parser would read differently from a well-formed
// reading. Text they accept is parsed by the framework exactly as it would have been.
//
// Threads: free functions without shared state; any thread.

#include <juce_core/juce_core.h>

namespace vexley
{
/** The bounds one kind of text is held to. */
struct TextLimits
{
    size_t maxBytes = 0;          // UTF-8 bytes of the whole text
    int maxDepth = 64;            // elements (XML) or objects and arrays (JSON); the outermost counts as 1
    int maxDistinctNames = 20000; // element and attribute names (XML) or member names (JSON), as spelled
    // Named values are found by a linear search, so n of them in one place cost n * (n - 1) / 2 comparisons to
    // build: this bounds that sum over the members of each JSON object, the scalars of each JSON array (they
    // become numbered properties) and the attributes of each XML element.
    juce::int64 maxLookupWork = 32 * 1000 * 1000;
    // Everything built costs memory: XML elements and attributes, JSON values (members and items).
    juce::int64 maxItems = 200 * 1000;
};

/** The legacy XML form of a host state ("VC2!"): at most 4 MiB, 64 levels, as many items as a binary state. */
constexpr size_t maxLegacyXmlStateBytes = 4 * 1024 * 1024;
constexpr TextLimits legacyXmlStateLimits { maxLegacyXmlStateBytes, 64, 20000, 8 * 1000 * 1000, 250 * 1000 };

/** XML files the program reads back (presets). A preset is a few elements with a few dozen attributes, and the
    fields the service's record of it holds: a record that an earlier version kept (a few thousand fields)
    reads, and no element holds more attributes (about 4,000) than a node of the state it becomes may hold
    properties (valueTreeFileLimits). */
constexpr TextLimits xmlFileLimits { 32 * 1024 * 1024, 64, 20000, 8 * 1000 * 1000, 100 * 1000 };

/** The shared settings file: a handful of values, each an element with two attributes. The framework keeps
    them in a list it searches for every key, so their number is held far lower. */
constexpr TextLimits settingsXmlLimits { 1024 * 1024, 64, 2000, 100 * 1000, 3000 };

/** Well-formed UTF-8: no stray or missing continuation bytes, no overlong forms, surrogates or values
    beyond U+10FFFF. The framework's character pointers step over a lead byte's continuation bytes without
    looking at them, so on anything else its parsers (and its URL and string functions) read past what the
    text holds. Both scanners refuse text that is not. */
bool isWellFormedUtf8 (const char* text, size_t numBytes) noexcept;

/** The same for the bytes a juce::String holds, up to its terminator. (Its getNumBytesAsUTF8 stops early
    at a malformed sequence, which then goes unseen.) */
bool isWellFormedUtf8 (const juce::String& text) noexcept;

/** What a scan found. */
struct TextScanResult
{
    bool accepted = false;
    juce::String reason; // why the text was refused; empty when accepted
    int deepest = 0;     // the deepest nesting seen before the scan ended
};

/** Whether juce::XmlDocument may parse text: a root element, well formed as the parser reads it, within
    limits. What follows the root element is ignored, as the parser does. */
TextScanResult scanXmlText (const juce::String& text, const TextLimits& limits);

/** Whether juce::JSON::parse may parse text: an object or an array at the top (or nothing but white
    space), well formed as the parser reads it (single-quoted strings and trailing commas included), within
    limits. What follows the top-level value is ignored, as the parser does. */
TextScanResult scanJsonText (const juce::String& text, const TextLimits& limits);

/** scanXmlText, then juce::XmlDocument. Null when either refuses; whyRefused (optional) says why. */
std::unique_ptr<juce::XmlElement> parseXmlWithinLimits (const juce::String& text, const TextLimits& limits,
                                                        juce::String* whyRefused = nullptr);

/** scanJsonText, then juce::JSON::parse into result. A failed result leaves result void. */
juce::Result parseJsonWithinLimits (const juce::String& text, juce::var& result, const TextLimits& limits);
} // namespace vexley
