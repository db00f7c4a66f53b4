#include "foundation/TextNestingScanner.h"

#include <cstring>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace vexley
{
namespace
{
/** A cursor over a juce::String's UTF-8 bytes. The string's terminator sits at end. Characters are
    classified with the same framework functions the parsers use, so both read the text alike. */
class Cursor
{
public:
    explicit Cursor (const juce::String& text) noexcept
        : begin (text.toRawUTF8()), p (begin), end (begin + std::strlen (begin))
    {
    }

    bool atEnd() const noexcept { return p >= end; }
    char peek (size_t offset = 0) const noexcept { return (size_t) (end - p) > offset ? p[offset] : 0; }

    juce::juce_wchar current() const noexcept
    {
        if (atEnd())
            return 0;

        const auto byte = (unsigned char) *p;
        return byte < 0x80 ? (juce::juce_wchar) byte : *juce::CharPointer_UTF8 (p);
    }

    /** Steps over one character, never past the end (a lead byte claims at most three more bytes). */
    void advance() noexcept
    {
        if (atEnd())
            return;

        auto byte = (unsigned char) *p++;

        if (byte >= 0x80)
            for (unsigned char bit = 0x40; (byte & bit) != 0 && bit > 0x8 && p < end && ((unsigned char) *p & 0xc0) == 0x80; bit >>= 1)
                ++p;
    }

    void advanceBytes (size_t n) noexcept { p = (size_t) (end - p) > n ? p + n : end; }

    bool startsWith (std::string_view s) const noexcept
    {
        return (size_t) (end - p) >= s.size() && std::string_view (p, s.size()) == s;
    }

    /** Moves just past the next occurrence of s; false (not moved) when there is none. */
    bool skipPast (std::string_view s) noexcept
    {
        const auto at = remaining().find (s);

        if (at == std::string_view::npos)
            return false;

        p += at + s.size();
        return true;
    }

    /** Moves to the first byte that is one of stops, or to the end. */
    void skipUntilAny (std::string_view stops) noexcept
    {
        const auto at = remaining().find_first_of (stops);
        p = at == std::string_view::npos ? end : p + at;
    }

    void skipWhitespace() noexcept
    {
        for (; p < end; advance())
        {
            const auto byte = (unsigned char) *p;

            // Every locale's white space in ASCII is these six; beyond ASCII the framework asks the locale.
            if (byte < 0x80 ? ! (byte == ' ' || (byte >= 9 && byte <= 13))
                            : ! juce::CharacterFunctions::isWhitespace (current()))
                return;
        }
    }

    std::string_view remaining() const noexcept { return { p, (size_t) (end - p) }; }
    size_t numBytes() const noexcept { return (size_t) (end - begin); }

    const char* begin;
    const char* p;
    const char* end;
};

/** Counts distinct names as spelled. */
class NameCounter
{
public:
    explicit NameCounter (int maximum) : limit ((size_t) juce::jmax (0, maximum)) {}

    /** False once more distinct names than allowed were seen. */
    bool add (std::string_view name)
    {
        // Names come in runs (the same members in every item of a list): the last one costs no lookup.
        if (name == last)
            return true;

        last = name;
        names.insert (name);
        return names.size() <= limit;
    }

private:
    size_t limit;
    std::string_view last;
    std::unordered_set<std::string_view> names;
};

} // namespace

bool isWellFormedUtf8 (const char* text, size_t numBytes) noexcept
{
    const auto* p = reinterpret_cast<const unsigned char*> (text);
    const auto* end = p + numBytes;

    while (p < end)
    {
        // Runs of ASCII eight bytes at a time.
        while (end - p >= 8)
        {
            juce::uint64 word;
            std::memcpy (&word, p, sizeof (word));

            if ((word & 0x8080808080808080ull) != 0)
                break;

            p += 8;
        }

        if (p == end)
            break;

        const auto lead = *p++;

        if (lead < 0x80)
            continue;

        int extra = 0;
        juce::uint32 code = 0;

        if (lead >= 0xc2 && lead <= 0xdf)
        {
            extra = 1;
            code = lead & 0x1fu;
        }
        else if (lead >= 0xe0 && lead <= 0xef)
        {
            extra = 2;
            code = lead & 0x0fu;
        }
        else if (lead >= 0xf0 && lead <= 0xf4)
        {
            extra = 3;
            code = lead & 0x07u;
        }
        else
            return false;

        if (end - p < extra)
            return false;

        for (int i = 0; i < extra; ++i, ++p)
        {
            if ((*p & 0xc0) != 0x80)
                return false;

            code = (code << 6) | (*p & 0x3fu);
        }

        const juce::uint32 smallest[] = { 0, 0x80, 0x800, 0x10000 };

        if (code < smallest[extra] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
            return false;
    }

    return true;
}

bool isWellFormedUtf8 (const juce::String& text) noexcept
{
    const auto* bytes = text.toRawUTF8();
    return isWellFormedUtf8 (bytes, std::strlen (bytes));
}

namespace
{
TextScanResult refused (juce::String why, int deepest)
{
    return { false, std::move (why), deepest };
}

TextScanResult refusedForLength (size_t numBytes, const TextLimits& limits)
{
    return refused ("the text is " + juce::String ((juce::int64) numBytes) + " bytes long; at most "
                        + juce::String ((juce::int64) limits.maxBytes) + " are read",
                    0);
}

//==============================================================================
// XML, read as juce::XmlDocument reads it (juce_XmlDocument.cpp).

bool isXmlIdentifierChar (juce::juce_wchar c) noexcept
{
    static const juce::uint32 legalChars[] = { 0, 0x7ff6000, 0x87fffffe, 0x7fffffe, 0 };

    return ((int) c < (int) juce::numElementsInArray (legalChars) * 32)
               ? ((legalChars[c >> 5] & (juce::uint32) (1 << (c & 31))) != 0)
               : (juce::CharacterFunctions::isLetterOrDigit (c) || c == '_' || c == '-' || c == ':' || c == '.');
}

class XmlScanner
{
public:
    XmlScanner (const juce::String& text, const TextLimits& l) : in (text), limits (l), names (l.maxDistinctNames) {}

    TextScanResult run()
    {
        if (in.numBytes() > limits.maxBytes)
            return refusedForLength (in.numBytes(), limits);

        if (! isWellFormedUtf8 (in.begin, in.numBytes()))
            return fail ("the text is not well-formed UTF-8");

        if (in.atEnd())
            return fail ("the text is empty");

        // The header and anything before the root element: white space, comments, processing instructions.
        if (! skipSpace())
            return fail ("no root element");

        if (in.startsWith ("<?xml"))
            return fail ("an unterminated header");

        if (in.peek() != '<')
            return fail ("no root element");

        if (in.startsWith ("<!DOCTYPE") || in.peek (1) == '!')
            return fail ("a DOCTYPE or other declaration, which the program's files never carry");

        if (! readElementStart())
            return fail (why);

        while (depth > 0)
            if (! readChildren())
                return fail (why);

        return { true, {}, deepest };
    }

private:
    TextScanResult fail (const juce::String& reason) const { return refused (reason, deepest); }

    bool error (const char* reason)
    {
        why = reason;
        return false;
    }

    /** The parser's skipNextWhiteSpace: white space, comments and processing instructions. False where
        the parser would run out of input (also inside an unterminated comment). */
    bool skipSpace()
    {
        for (;;)
        {
            in.skipWhitespace();

            if (in.atEnd())
                return false;

            if (in.startsWith ("<!--"))
            {
                in.advanceBytes (4);

                if (! in.skipPast ("-->"))
                    return false;

                continue;
            }

            if (in.startsWith ("<?"))
            {
                in.advanceBytes (2);

                if (! in.skipPast ("?>"))
                    return false;

                continue;
            }

            return true;
        }
    }

    std::string_view readName()
    {
        const auto* start = in.p;

        while (! in.atEnd() && isXmlIdentifierChar (in.current()))
            in.advance();

        return { start, (size_t) (in.p - start) };
    }

    bool countName (std::string_view name)
    {
        return names.add (name) || error ("too many distinct names");
    }

    bool countItem()
    {
        return ++items <= limits.maxItems || error ("too many elements and attributes");
    }

    /** Each attribute is looked up among the element's earlier ones by whoever reads the parsed element. */
    bool countAttribute (std::string_view attribute)
    {
        lookupWork += (juce::int64) attributes.size();

        if (lookupWork > limits.maxLookupWork)
            return error ("elements with too many attributes");

        // A few are compared directly; past that a set keeps the check linear.
        bool repeated = false;
        if (attributes.size() < fewAttributes)
        {
            for (const auto& earlier : attributes)
                repeated = repeated || earlier == attribute;
        }
        else
        {
            if (manyAttributes.empty())
                manyAttributes.insert (attributes.begin(), attributes.end());
            repeated = ! manyAttributes.insert (attribute).second;
        }

        if (repeated)
            return error ("an attribute named twice in one element");

        attributes.push_back (attribute);
        return true;
    }

    void startElement()
    {
        attributes.clear();
        if (! manyAttributes.empty())
            manyAttributes = {}; // a fresh set: clearing keeps every bucket the largest element needed
    }

    static constexpr size_t fewAttributes = 16;

    /** An entity in text or an attribute value: the five predefined ones and character references.
        Anything else would be looked up in a DTD or, starting with '<', parsed as elements. */
    bool readEntity()
    {
        in.advanceBytes (1); // '&'

        for (const auto* name : { "amp;", "quot;", "apos;", "lt;", "gt;" })
        {
            const auto length = (int) std::strlen (name);
            auto cp = juce::CharPointer_UTF8 (in.p);

            if (cp.compareIgnoreCaseUpTo (juce::CharPointer_ASCII (name), length) == 0)
            {
                cp += length;
                in.p = cp.getAddress();
                return true;
            }
        }

        if (in.peek() != '#')
            return error ("an entity other than the predefined ones");

        in.advanceBytes (1);
        const bool hex = in.peek() == 'x' || in.peek() == 'X';
        if (hex)
            in.advanceBytes (1);

        juce::int64 code = 0;
        int digits = 0;

        for (; in.peek() != ';'; in.advanceBytes (1))
        {
            const auto value = hex ? juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (unsigned char) in.peek())
                                   : (in.peek() >= '0' && in.peek() <= '9' ? in.peek() - '0' : -1);

            if (value < 0 || ++digits > (hex ? 8 : 12))
                return error ("a malformed character reference");

            code = code * (hex ? 16 : 10) + value;
        }

        in.advanceBytes (1); // ';'

        if (digits == 0 || code <= 0 || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
            return error ("a character reference to no character");

        return true;
    }

    /** An element's name and attributes, from its '<'. Leaves depth one deeper, or unchanged for "/>". */
    bool readElementStart()
    {
        in.advanceBytes (1); // '<'
        auto name = readName();

        if (name.empty())
        {
            if (! skipSpace())
                return error ("an unterminated tag");

            name = readName();

            if (name.empty())
                return error ("a tag without a name");
        }

        if (! countName (name) || ! countItem())
            return false;

        if (++depth > limits.maxDepth)
            return error ("elements nest too deeply");

        deepest = juce::jmax (deepest, depth);
        startElement();

        for (;;)
        {
            if (! skipSpace())
                return error ("an unterminated tag");

            if (in.startsWith ("/>"))
            {
                in.advanceBytes (2);
                --depth;
                return true;
            }

            if (in.peek() == '>')
            {
                in.advanceBytes (1);
                return true;
            }

            const auto attribute = readName();

            if (attribute.empty())
                return error ("an illegal character in a tag");

            if (! countName (attribute) || ! countItem() || ! countAttribute (attribute))
                return false;

            if (! skipSpace() || in.peek() != '=')
                return error ("an attribute without '='");

            in.advanceBytes (1);

            if (! skipSpace())
                return error ("an unterminated tag");

            const auto quote = in.peek();

            if (quote != '"' && quote != '\'')
                return error ("an attribute value without quotes");

            in.advanceBytes (1);

            for (;;)
            {
                in.skipUntilAny (quote == '"' ? std::string_view ("\"&") : std::string_view ("'&"));

                if (in.atEnd())
                    return error ("an unterminated attribute value");

                if (in.peek() == quote)
                {
                    in.advanceBytes (1);
                    break;
                }

                if (! readEntity())
                    return false;
            }
        }
    }

    /** The content of the innermost open element, up to its end or the start of a child element. */
    bool readChildren()
    {
        for (;;)
        {
            const auto* beforeSpace = in.p;

            if (! skipSpace())
                return error ("unmatched tags");

            if (in.peek() == '<')
            {
                if (in.peek (1) == '/')
                {
                    // The parser does not compare the closing name: any closing tag ends the element.
                    if (! in.skipPast (">"))
                        return error ("an unterminated closing tag");

                    --depth;
                    return true;
                }

                if (in.startsWith ("<![CDATA["))
                {
                    in.advanceBytes (9);

                    if (! in.skipPast ("]]>"))
                        return error ("an unterminated CDATA section");

                    continue;
                }

                return readElementStart();
            }

            // Character data, read from before the white space, comments included.
            in.p = beforeSpace;

            for (;;)
            {
                if (in.startsWith ("<!--"))
                {
                    in.advanceBytes (4);

                    if (! in.skipPast ("-->"))
                        return error ("an unterminated comment");

                    continue;
                }

                if (in.peek() == '<')
                    break;

                if (in.atEnd())
                    return error ("unmatched tags");

                if (in.peek() == '&')
                {
                    if (! readEntity())
                        return false;

                    continue;
                }

                in.skipUntilAny ("<&");
            }

            // A processing instruction before character data sends the parser round this loop for ever.
            if (in.p == beforeSpace)
                return error ("a processing instruction before character data");
        }
    }

    Cursor in;
    const TextLimits& limits;
    NameCounter names;
    std::vector<std::string_view> attributes; // of the element being read
    std::unordered_set<std::string_view> manyAttributes;
    juce::int64 items = 0;
    juce::int64 lookupWork = 0;
    int depth = 0;
    int deepest = 0;
    juce::String why;
};

//==============================================================================
// JSON, read as juce::JSON::parse reads it (juce_JSON.cpp).

class JsonScanner
{
public:
    JsonScanner (const juce::String& text, const TextLimits& l) : in (text), limits (l), names (l.maxDistinctNames) {}

    TextScanResult run()
    {
        if (in.numBytes() > limits.maxBytes)
            return refusedForLength (in.numBytes(), limits);

        if (! isWellFormedUtf8 (in.begin, in.numBytes()))
            return fail ("the text is not well-formed UTF-8");

        in.skipWhitespace();

        if (in.atEnd())
            return { true, {}, 0 }; // the parser gives a void value

        const auto first = in.peek();
        in.advanceBytes (1);

        if (first != '{' && first != '[')
            return fail ("the top level is neither an object nor an array");

        if (! countItem() || ! open (first == '{'))
            return fail (why);

        while (! open_.empty())
        {
            const bool ok = open_.back().isObject ? readMember() : readItem();

            if (! ok)
                return fail (why);
        }

        return { true, {}, deepest };
    }

private:
    struct Open
    {
        bool isObject;
        juce::int64 members; // an object's members, or an array's scalar items
    };

    TextScanResult fail (const juce::String& reason) const { return refused (reason, deepest); }

    bool error (const char* reason)
    {
        why = reason;
        return false;
    }

    bool countItem()
    {
        return ++items <= limits.maxItems || error ("too many values");
    }

    /** A member, or a scalar item of an array, is looked up among the earlier ones of its container. */
    bool countLookup()
    {
        memberWork += open_.back().members++;
        return memberWork <= limits.maxLookupWork || error (open_.back().isObject ? "objects with too many members" : "arrays with too many plain values");
    }

    bool open (bool isObject)
    {
        if ((int) open_.size() >= limits.maxDepth)
            return error ("objects and arrays nest too deeply");

        open_.push_back ({ isObject, 0 });
        deepest = juce::jmax (deepest, (int) open_.size());
        return true;
    }

    /** A string's body after its opening quote, as the parser reads it; its raw spelling goes to body. */
    bool readString (char quote, std::string_view* body = nullptr)
    {
        const auto* start = in.p;
        const char stops[] = { quote, '\\', 0 };

        for (;;)
        {
            in.skipUntilAny (stops);

            if (in.atEnd())
                return error ("an unterminated string");

            if (in.peek() == quote)
            {
                if (body != nullptr)
                    *body = { start, (size_t) (in.p - start) };

                in.advanceBytes (1);
                return true;
            }

            in.advanceBytes (1); // the backslash

            if (in.atEnd())
                return error ("an unterminated string");

            if (in.peek() == 'u')
            {
                in.advanceBytes (1);
                int code = 0;

                for (int i = 0; i < 4; ++i, in.advanceBytes (1))
                {
                    const auto digit = in.atEnd() ? -1 : juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (unsigned char) in.peek());

                    if (digit < 0)
                        return error ("a malformed unicode escape");

                    code = code * 16 + digit;
                }

                if (code == 0)
                    return error ("a string holding a zero character");
            }
            else
            {
                in.advance();
            }
        }
    }

    bool readNumber()
    {
        const auto* start = in.p;
        in.advanceBytes (1); // the first digit

        for (int digits = 1;; ++digits)
        {
            const auto c = in.peek();

            if (c >= '0' && c <= '9')
            {
                // The parser gathers the leading digits in a 64-bit integer, which 19 of them can overflow.
                if (digits >= maxIntegerDigits)
                    return error ("a number with too many digits");

                in.advanceBytes (1);
                continue;
            }

            if (c == 'e' || c == 'E' || c == '.')
            {
                in.p = start;
                return skipDouble();
            }

            if (in.atEnd() || c == ',' || c == '}' || c == ']' || juce::CharacterFunctions::isWhitespace (in.current()))
                return true;

            return error ("a malformed number");
        }
    }

    static constexpr int maxIntegerDigits = 18;

    /** What the framework's readDoubleValue consumes from a digit on: digits with at most one '.', then an
        exponent only when digits follow its 'e' and sign. Its exponent is gathered in an int, so more than
        nine significant exponent digits are refused. */
    bool skipDouble()
    {
        auto isDigit = [this] (size_t offset) { return in.peek (offset) >= '0' && in.peek (offset) <= '9'; };
        bool dotSeen = false;

        while (isDigit (0) || (! dotSeen && in.peek() == '.' && ! in.atEnd()))
        {
            dotSeen = dotSeen || in.peek() == '.';
            in.advanceBytes (1);
        }

        if (in.peek() != 'e' && in.peek() != 'E')
            return true;

        size_t offset = 1;
        if (in.peek (offset) == '+' || in.peek (offset) == '-')
            ++offset;

        const auto firstDigit = offset;
        int significant = 0;

        for (; isDigit (offset); ++offset)
            if (significant > 0 || in.peek (offset) != '0')
                if (++significant > 9)
                    return error ("a number with too long an exponent");

        if (offset > firstDigit)
            in.advanceBytes (offset);

        return true;
    }

    bool readWord (std::string_view rest)
    {
        if (! in.startsWith (rest))
            return error ("an unknown word");

        in.advanceBytes (rest.size());
        return true;
    }

    /** One value; an object or array is opened and read by the main loop. */
    bool readValue()
    {
        in.skipWhitespace();

        if (in.atEnd())
            return error ("a missing value");

        if (! countItem())
            return false;

        const auto c = in.peek();
        in.advanceBytes (1);

        switch (c)
        {
            case '{': return open (true);
            case '[': return open (false);
            case '"':
            case '\'': return readString (c);
            case 't': return readWord ("rue");
            case 'f': return readWord ("alse");
            case 'n': return readWord ("ull");
            case '-':
                in.skipWhitespace();
                // The parser takes the character after '-' as a digit unchecked, even the terminator.
                if (in.peek() < '0' || in.peek() > '9')
                    return error ("a malformed number");
                return readNumber();
            default:
                if (c >= '0' && c <= '9')
                {
                    --in.p;
                    return readNumber();
                }

                return error ("a syntax error");
        }
    }

    /** After a value inside the innermost open container: ',' or its closing bracket. */
    bool readSeparator()
    {
        while (! open_.empty())
        {
            in.skipWhitespace();
            const auto closing = open_.back().isObject ? '}' : ']';
            const auto c = in.peek();

            if (in.atEnd() || (c != ',' && c != closing))
                return error (open_.back().isObject ? "expected ',' or '}'" : "expected ',' or ']'");

            in.advanceBytes (1);

            if (c == ',')
                return true;

            open_.pop_back();
        }

        return true;
    }

    bool close()
    {
        open_.pop_back();
        return readSeparator();
    }

    /** The value of a container just read, unless it opened a new container (read by the main loop). */
    bool readValueThenSeparator()
    {
        const auto depthBefore = open_.size();

        if (! readValue())
            return false;

        return open_.size() > depthBefore || readSeparator();
    }

    /** At the start of an object or after a ',' inside it. */
    bool readMember()
    {
        in.skipWhitespace();

        if (in.atEnd())
            return error ("an unterminated object");

        const auto c = in.peek();
        in.advanceBytes (1);

        if (c == '}')
            return close();

        if (c != '"')
            return error ("a member name not in double quotes");

        std::string_view name;

        if (! readString ('"', &name))
            return false;

        if (name.empty())
            return error ("an empty member name");

        if (! names.add (name))
            return error ("too many distinct member names");

        if (! countLookup())
            return false;

        in.skipWhitespace();

        if (in.peek() != ':' || in.atEnd())
            return error ("expected ':'");

        in.advanceBytes (1);
        return readValueThenSeparator();
    }

    /** At the start of an array or after a ',' inside it. */
    bool readItem()
    {
        in.skipWhitespace();

        if (in.peek() == ']' && ! in.atEnd())
        {
            in.advanceBytes (1);
            return close();
        }

        if (in.atEnd())
            return error ("an unterminated array");

        if (in.peek() != '{' && in.peek() != '[' && ! countLookup())
            return false;

        return readValueThenSeparator();
    }

    Cursor in;
    const TextLimits& limits;
    NameCounter names;
    std::vector<Open> open_;
    juce::int64 memberWork = 0;
    juce::int64 items = 0;
    int deepest = 0;
    juce::String why;
};
} // namespace

TextScanResult scanXmlText (const juce::String& text, const TextLimits& limits)
{
    return XmlScanner (text, limits).run();
}

TextScanResult scanJsonText (const juce::String& text, const TextLimits& limits)
{
    return JsonScanner (text, limits).run();
}

std::unique_ptr<juce::XmlElement> parseXmlWithinLimits (const juce::String& text, const TextLimits& limits, juce::String* whyRefused)
{
    const auto scan = scanXmlText (text, limits);

    if (whyRefused != nullptr)
        *whyRefused = scan.reason;

    if (! scan.accepted)
        return {};

    auto xml = juce::XmlDocument (text).getDocumentElement();

    if (xml == nullptr && whyRefused != nullptr)
        *whyRefused = "not XML";

    return xml;
}

juce::Result parseJsonWithinLimits (const juce::String& text, juce::var& result, const TextLimits& limits)
{
    result = juce::var();
    const auto scan = scanJsonText (text, limits);

    if (! scan.accepted)
        return juce::Result::fail (scan.reason);

    auto parsed = juce::JSON::parse (text, result);

    if (parsed.failed())
        result = juce::var();

    return parsed;
}
} // namespace vexley
