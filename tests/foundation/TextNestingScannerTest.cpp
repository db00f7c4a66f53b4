/*
 * Feeds crafted and ordinary XML and JSON to scanners that judge a text before it is parsed, and
 * to the wrappers that parse it only within given limits. Small builders produce the texts, either
 * nested to a chosen depth or padded to an exact size. Boundary tests come in pairs, one text at a
 * limit and one just past it, so an error of one in either direction fails. The last two tests
 * take the framework's own parsers as the reference, loose syntax included, so that the limits do
 * not change what an accepted text means.
 */
#include "foundation/TextNestingScanner.h"

#include <juce_data_structures/juce_data_structures.h>

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace vexley
{
namespace
{
// A count of 0 or less gives an empty string. The jmax matters for the reserve: a negative count
// cast to size_t would ask for an enormous buffer.
juce::String repeated (const juce::String& s, int times)
{
    // juce::String appends find the end each time; build long texts in one piece.
    std::string out;
    const std::string piece (s.toRawUTF8());
    out.reserve (piece.size() * (size_t) juce::jmax (0, times));
    for (int i = 0; i < times; ++i)
        out += piece;
    return juce::String::fromUTF8 (out.data(), (int) out.size());
}

// The attributes go straight after the tag name, so they must bring their own leading space: depth
// 2 with " v='/>'" gives <a v='/>'><a v='/>'></a></a>.
juce::String nestedXml (int depth, const juce::String& attributes = {})
{
    return repeated ("<a" + attributes + ">", depth) + repeated ("</a>", depth);
}

juce::String nestedJson (int depth)
{
    return repeated ("[", depth) + repeated ("]", depth);
}

/** The text of piece(i) for i in 0..count-1, built in one piece. */
template <typename Piece>
juce::String joined (int count, Piece&& piece)
{
    std::string out;
    for (int i = 0; i < count; ++i)
        out += piece (i);
    return juce::String::fromUTF8 (out.data(), (int) out.size());
}

// The name is printed when a case fails, since the text itself can run to hundreds of thousands of
// characters.
struct Crafted
{
    const char* name;
    juce::String text;
};

// Far past the depth of 64 set in the tests below. A parser that calls itself once per level would
// need 50000 nested calls for such a text.
constexpr int deep = 50000;
} // namespace

TEST (TextNestingScanner, RefusesHostileXmlWithoutCrashing)
{
    // Several cases hide "/>" where it closes nothing. A scanner that took the one inside <a
    // v="/>"> for the end of an empty element would count no level there and miss the whole
    // nesting. The rest are refused for other reasons, such as a DOCTYPE, a bad reference, an
    // unfinished construct or the number of attribute names.
    const std::vector<Crafted> cases {
        { "nesting behind '/>' in double-quoted attributes", nestedXml (deep, " v=\"/>\"") },
        { "nesting behind '/>' in single-quoted attributes", nestedXml (deep, " v='/>'") },
        { "nesting with '/>' inside comments", repeated ("<a><!-- /> -->", deep) },
        { "nesting with '/>' inside CDATA", repeated ("<a><![CDATA[/>]]>", deep) },
        { "nesting with '/>' inside processing instructions", repeated ("<a><?p />?>", deep) },
        { "nesting hidden in an entity name", "<r>&" + repeated ("<a>", deep) + ";</r>" },
        { "a DOCTYPE with an entity", "<!DOCTYPE r [<!ENTITY x \"" + repeated ("x", 1000) + "\">]><r>&x;&x;</r>" },
        { "a DOCTYPE in lower case", "<!doctype r><r/>" },
        { "an unknown entity in an attribute", "<r a=\"&x;\"/>" },
        { "a character reference to nothing", "<r a=\"&#0;\"/>" },
        { "a character reference beyond unicode", "<r>&#x110000;</r>" },
        { "a hex reference at the end of the text", "<r a=\"&#x" },
        { "a processing instruction before text", "<r><?p?>text</r>" },
        { "an unterminated comment", "<r><!-- " + repeated ("<a>", deep) },
        { "an unquoted attribute", "<r a=1><b/></r>" },
        { "an unterminated closing tag", repeated ("<a>", 60) + "</a" },
        { "many distinct attribute names", "<r " + joined (30000, [] (int i) { return "a" + std::to_string (i) + "='' "; }) + "/>" },
        { "no root element", "just text" },
        { "text that is not UTF-8", juce::String::fromUTF8 ("<r a='\xee'>", 10) + repeated ("<a>", deep) },
        { "empty", "" },
    };

    for (const auto& c : cases)
    {
        const auto result = scanXmlText (c.text, xmlFileLimits);
        EXPECT_FALSE (result.accepted) << c.name;
        // A refusal has to say why, whichever rule caused it.
        EXPECT_FALSE (result.reason.isEmpty()) << c.name;
        // The wrapper must stop at the scanner's refusal. Handing one of the deeply nested texts
        // on to a recursive parser could exhaust the stack.
        EXPECT_EQ (parseXmlWithinLimits (c.text, xmlFileLimits), nullptr) << c.name;
    }
}

TEST (TextNestingScanner, RefusesHostileJsonWithoutCrashing)
{
    // Quotes play the part that "/>" plays in XML: misjudging where a string ends would make the
    // brackets after it look like text. The two cases with many names end in a trailing comma, but
    // that is not why they are refused, as "[1, 2, ]" is accepted further down. In the first of
    // them i % 9000 makes the first 3000 names occur twice.
    const std::vector<Crafted> cases {
        { "nesting behind a single-quoted string", "['\"'," + repeated ("[", deep) + repeated ("]", deep) + "]" },
        { "nesting behind an escaped quote", "[\"\\\"\"," + repeated ("[", deep) + repeated ("]", deep) + "]" },
        { "nesting behind an escaped quote in single quotes", "['\\'['," + nestedJson (deep) + "]" },
        { "nesting inside object members", repeated ("{\"a\":", deep) + "1" + repeated ("}", deep) },
        { "a minus at the end of the text", "[-" },
        { "a minus before no digit", "[-x]" },
        { "an unterminated string", "['" + repeated ("[", deep) },
        { "a zero escape", "[\"\\u0000\"]" },
        { "an empty member name", "{\"\":1}" },
        { "a top-level scalar", "12" },
        { "an integer that overflows the parser's 64 bits", "[1" + repeated ("3", 40) + "]" },
        { "text that is not UTF-8", juce::String::fromUTF8 ("[\"\xde\",", 5) + nestedJson (deep) + "]" },
        { "a member name in single quotes", "{'a':1}" },
        { "one object with many members", "{" + joined (12000, [] (int i) { return "\"k" + std::to_string (i % 9000) + "\":0,"; }) + "}" },
        { "too many distinct names", "[" + joined (25000, [] (int i) { return "{\"k" + std::to_string (i) + "\":0},"; }) + "]" },
    };

    for (const auto& c : cases)
    {
        // The limits are a size in bytes and a depth. 8 MiB is far more than these texts need, so
        // size is not what refuses them.
        const auto result = scanJsonText (c.text, TextLimits { 8 * 1024 * 1024, 64 });
        EXPECT_FALSE (result.accepted) << c.name;
    }
}

TEST (TextNestingScanner, DepthSixtyFourIsAcceptedAndSixtyFiveRefusedInEachForm)
{
    // 65 levels of the longest form take under 2 KB, so within 1 MiB the depth alone decides.
    const TextLimits limits { 1024 * 1024, 64 };

    // Each form builds exactly d levels. An empty element is a level of its own, so that form
    // opens d - 1 elements around <a/>.
    const std::vector<std::pair<const char*, std::function<juce::String (int)>>> xmlForms {
        { "plain", [] (int d) { return nestedXml (d); } },
        { "double-quoted '/>'", [] (int d) { return nestedXml (d, " v=\"/>\""); } },
        { "single-quoted '/>'", [] (int d) { return nestedXml (d, " v='/>'"); } },
        { "comments", [] (int d) { return repeated ("<a><!-- /> -->", d) + repeated ("</a>", d); } },
        { "CDATA", [] (int d) { return repeated ("<a><![CDATA[/>]]>", d) + repeated ("</a>", d); } },
        { "empty last element", [] (int d) { return repeated ("<a>", d - 1) + "<a/>" + repeated ("</a>", d - 1); } },
    };

    for (const auto& [name, make] : xmlForms)
    {
        const auto at = scanXmlText (make (64), limits);
        EXPECT_TRUE (at.accepted) << name << ": " << at.reason;
        EXPECT_EQ (at.deepest, 64) << name;
        // Parsing the text at 64 shows that the form itself is valid, so the refusal at 65 is due
        // to the depth.
        EXPECT_NE (parseXmlWithinLimits (make (64), limits), nullptr) << name;
        EXPECT_FALSE (scanXmlText (make (65), limits).accepted) << name;
    }

    // The last two forms spend one level on the outer array and nest d - 1 inside it. The brackets
    // within their leading strings must not count, or deepest would come out above 64.
    const std::vector<std::pair<const char*, std::function<juce::String (int)>>> jsonForms {
        { "arrays", [] (int d) { return nestedJson (d); } },
        { "objects", [] (int d) { return repeated ("{\"a\":", d - 1) + "{}" + repeated ("}", d - 1); } },
        { "behind single quotes", [] (int d) { return "['[{'," + nestedJson (d - 1) + "]"; } },
        { "behind escaped quotes", [] (int d) { return "[\"\\\"[\"," + nestedJson (d - 1) + "]"; } },
    };

    for (const auto& [name, make] : jsonForms)
    {
        const auto at = scanJsonText (make (64), limits);
        EXPECT_TRUE (at.accepted) << name << ": " << at.reason;
        EXPECT_EQ (at.deepest, 64) << name;
        juce::var parsed;
        EXPECT_TRUE (parseJsonWithinLimits (make (64), parsed, limits).wasOk()) << name;
        EXPECT_FALSE (scanJsonText (make (65), limits).accepted) << name;
    }
}

TEST (TextNestingScanner, SizeCapsHoldAtTheirBoundaries)
{
    // Head and tail take 9 bytes and the rest is padding. The text is ASCII, so length() in
    // characters equals the size in bytes.
    const auto xmlOfSize = [] (size_t bytes) {
        const juce::String head ("<r v=\""), tail ("\"/>");
        return head + repeated ("x", (int) (bytes - head.length() - tail.length())) + tail;
    };

    EXPECT_TRUE (scanXmlText (xmlOfSize (maxLegacyXmlStateBytes), legacyXmlStateLimits).accepted);
    EXPECT_FALSE (scanXmlText (xmlOfSize (maxLegacyXmlStateBytes + 1), legacyXmlStateLimits).accepted);

    constexpr size_t jsonCap = 8 * 1024 * 1024;
    // A linear scan of a cap takes milliseconds (a few hundred in a sanitizer build); a quadratic one, hours,
    // which the test's time-out reports. Their speed is the benchmarks' to measure.
    const auto jsonOfSize = [] (size_t bytes) { return "[\"" + repeated ("x", (int) bytes - 4) + "\"]"; };
    // The brackets and quotes are the 4 bytes that jsonOfSize subtracts, so the text is exactly
    // 8388608 bytes here and one more in the next check.
    EXPECT_TRUE (scanJsonText (jsonOfSize (jsonCap), { jsonCap, 64 }).accepted);
    EXPECT_FALSE (scanJsonText (jsonOfSize (jsonCap + 1), { jsonCap, 64 }).accepted);

    // A whole cap of small tokens is read too (with the item limits lifted).
    auto xmlWithoutItemLimit = legacyXmlStateLimits;
    // Without this the number of elements would refuse the text long before its size mattered.
    xmlWithoutItemLimit.maxItems = std::numeric_limits<juce::int64>::max();
    // Each element is 10 bytes. Leaving one out makes room for the 7 bytes of <r> and </r>, so the
    // text stays within the cap.
    const auto manyElements = "<r>" + repeated ("<a b='1'/>", (int) (maxLegacyXmlStateBytes / 10) - 1) + "</r>";
    EXPECT_TRUE (scanXmlText (manyElements, xmlWithoutItemLimit).accepted);
    TextLimits jsonWithoutItemLimit { jsonCap, 64 };
    jsonWithoutItemLimit.maxItems = std::numeric_limits<juce::int64>::max();
    const auto manyItems = "[" + repeated ("[1,'a',{\"k\":2}],", (int) (jsonCap / 17) - 1) + "0]";
    EXPECT_TRUE (scanJsonText (manyItems, jsonWithoutItemLimit).accepted);
}

TEST (TextNestingScanner, WhatTheParsedTextWouldBuildIsHeldToItsLimitsAtTheirBoundaries)
{
    // Small limits, so each boundary is a few hundred items.
    TextLimits limits { 1024 * 1024, 64 };
    limits.maxItems = 300;
    // The nth value in one place costs n - 1 look-ups, so 100 values cost 100 * 99 / 2 = 4950 and
    // 101 cost 5050.
    limits.maxLookupWork = 4950; // 100 named values in one place

    // An array of count plain values. It makes count + 1 items with the array itself, so 101
    // values stay well under 300 items and only the look-up limit can refuse them.
    const auto numbers = [] (int count) { return "[" + repeated ("1,", count - 1) + "1]"; };
    const auto attributes = [] (int count) {
        juce::String s ("<r");
        for (int i = 0; i < count; ++i)
            s << " a" << i << "='1'";
        return s + "/>";
    };

    // XML counts elements and attributes together: 1 + 149 * 2 + 1 = 300 passes and 1 + 150 * 2 =
    // 301 does not. Look-ups add up over the text: five arrays of 50 cost 5 * 1225 = 6125, though
    // one alone is far below 4950. The rows that reuse attribute names on later elements need the
    // names seen so far to be forgotten at each new element.
    const struct
    {
        const char* name;
        bool xml;
        juce::String text;
        const char* reason; // empty: accepted
    } cases[] = {
        { "JSON values at the limit (the array and 299 objects)", false, "[" + repeated ("{},", 298) + "{}]", "" },
        { "JSON values past the limit", false, "[" + repeated ("{},", 299) + "{}]", "too many values" },
        { "an array's plain values at the lookup limit", false, numbers (100), "" },
        { "an array's plain values past it", false, numbers (101), "arrays with too many plain values" },
        { "plain values in many arrays add up", false, "[" + repeated (numbers (50) + ",", 4) + numbers (50) + "]", "arrays with too many plain values" },
        { "arrays and objects in an array cost no lookups", false, "[" + repeated ("[],", 200) + "{}]", "" },
        { "XML elements and attributes at the limit", true, "<r>" + repeated ("<e a='1'/>", 149) + "<e/></r>", "" },
        { "XML elements and attributes past it", true, "<r>" + repeated ("<e a='1'/>", 150) + "</r>", "too many elements and attributes" },
        { "one element's attributes at the lookup limit", true, attributes (100), "" },
        { "one element's attributes past it", true, attributes (101), "elements with too many attributes" },
        { "an attribute named twice", true, "<r a='1' b='2' a='3'/>", "an attribute named twice" },
        { "an attribute named twice among many", true, attributes (40).replace ("/>", " a30='2'/>"), "an attribute named twice" },
        { "many attributes, then few on the next element", true, "<r>" + attributes (40).replace ("<r", "<e") + "<e a0='1' a1='1'/></r>", "" },
        { "the same attribute on many elements", true, "<r>" + repeated ("<e a='1' b='2'/>", 90) + "</r>", "" },
    };

    for (const auto& c : cases)
    {
        const auto result = c.xml ? scanXmlText (c.text, limits) : scanJsonText (c.text, limits);
        EXPECT_EQ (result.accepted, juce::String (c.reason).isEmpty()) << c.name << ": " << result.reason;
        // Checking the reason as well as the verdict shows that the intended limit refused the
        // text and not another one.
        EXPECT_TRUE (result.reason.contains (c.reason)) << c.name << ": " << result.reason;
    }
}

TEST (TextNestingScanner, ValidXmlParsesAsTheFrameworkParsesIt)
{
    // The framework's parser is lenient, and the scanner has to follow it: a closing tag with the
    // wrong name, a space after "<", entity names in capitals and text after the root are all
    // accepted.
    const juce::StringArray texts {
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Preset name=\"A &amp; B\" v='1'/>",
        "<!-- lead --><?pi x?>\n<r a = \"x&lt;y&#65;&#x42;\" b='\"'><c>t&gt;<!--c--> u</c><![CDATA[<x>]]>\r\n<d/></r> trailing",
        "<r><c></wrongName></r>",
        juce::String (juce::CharPointer_UTF8 ("< r  x=\"1\" ><e u=\"\xc3\x9f\"/>text \xc3\xa9</r>")),
        "<r a='&QUOT;'>&Apos;</r>",
    };

    for (const auto& text : texts)
    {
        const auto ours = parseXmlWithinLimits (text, xmlFileLimits);
        const auto theirs = juce::parseXML (text);
        // The framework's result is asserted first, so a sample it cannot read itself ends the
        // test as a bad sample and not as a scanner error.
        ASSERT_NE (theirs, nullptr) << text;
        ASSERT_NE (ours, nullptr) << text << ": " << scanXmlText (text, xmlFileLimits).reason;
        // The false means that the order of attributes counts too.
        EXPECT_TRUE (ours->isEquivalentTo (theirs.get(), false)) << text;
    }

    // A value tree's own XML comes back as the same tree.
    juce::ValueTree tree ("State");
    // Quotes, angle brackets and an ampersand in a property must be escaped in the XML, so the
    // round trip also covers entities the framework writes itself.
    tree.setProperty ("gain", 0.5, nullptr).setProperty ("name", "a \"quoted\" <name> & 'more'", nullptr);
    tree.appendChild (juce::ValueTree ("PARAM").setProperty ("id", "cutoff", nullptr), nullptr);
    const auto xml = tree.toXmlString();
    const auto parsed = parseXmlWithinLimits (xml, legacyXmlStateLimits);
    ASSERT_NE (parsed, nullptr);
    EXPECT_TRUE (juce::ValueTree::fromXml (*parsed).isEquivalentTo (tree));
}

TEST (TextNestingScanner, ValidJsonParsesAsTheFrameworkParsesIt)
{
    // Loose forms the framework accepts: trailing commas, a space after a minus, single-quoted
    // strings, text after the closing bracket and blank input. Blank input counts as a success,
    // unlike the bare number 12 that is refused above.
    const juce::StringArray texts {
        "{\"a\": 1, \"b\": [true, false, null, -2.5e3, 'single', \"esc\\\"aped\\u00e9\\n\"], \"c\": {}}",
        "[1, 2, ]",
        "{\"a\":1,}",
        "  [ - 7 , 1.5, 3e2, 12345678901234 ] trailing text",
        "[\"\\x\", '\\'']",
        juce::String (juce::CharPointer_UTF8 ("{\"\xc3\xa9\": \"\xc3\xbc\"}")),
        "",
        "   ",
    };

    for (const auto& text : texts)
    {
        juce::var ours, theirs;
        const auto theirResult = juce::JSON::parse (text, theirs);
        ASSERT_TRUE (theirResult.wasOk()) << text;
        const auto ourResult = parseJsonWithinLimits (text, ours, { 1024, 64 });
        ASSERT_TRUE (ourResult.wasOk()) << text << ": " << ourResult.getErrorMessage();
        // Compared as text because two juce::var objects are equal only when they point to the
        // same object, which separately parsed results do not.
        EXPECT_EQ (juce::JSON::toString (ours), juce::JSON::toString (theirs)) << text;
    }
}
} // namespace vexley
