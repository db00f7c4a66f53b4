// Service replies as value trees: the mapping every reply reader relies on, and the limits that keep a
// hostile reply from exhausting the stack.

#include "service/JsonToJuce.h"

#include <gtest/gtest.h>

namespace
{
// The kind tells apart values that print alike: true and 1 both print as 1. An int here is 32 bits
// wide, so 3000000000 counts as int64.
juce::String kindOf (const juce::var& v)
{
    if (v.isVoid()) return "void";
    if (v.isBool()) return "bool";
    if (v.isInt()) return "int";
    if (v.isInt64()) return "int64";
    if (v.isDouble()) return "double";
    if (v.isString()) return "string";
    return "other";
}

/** A tree as text: type(name=value:kind,…)[child,…], properties and children in tree order. */
juce::String describe (const juce::ValueTree& tree)
{
    juce::String text = tree.getType().toString();

    juce::StringArray properties;
    for (int i = 0; i < tree.getNumProperties(); ++i)
    {
        const auto name = tree.getPropertyName (i);
        properties.add (name.toString() + "=" + tree[name].toString() + ":" + kindOf (tree[name]));
    }
    if (! properties.isEmpty())
        text << "(" << properties.joinIntoString (",") << ")";

    juce::StringArray children;
    for (const auto& child : tree)
        children.add (describe (child));
    if (! children.isEmpty())
        text << "[" << children.joinIntoString (",") << "]";

    return text;
}

juce::String nested (int depth)
{
    return juce::String::repeatedString ("[", depth) + juce::String::repeatedString ("]", depth);
}

struct MappingCase
{
    const char* json;
    const char* expected;
};

// Expected shapes follow the reply format: members last to first, array items in order, scalars in arrays
// as strings, array items that are objects or arrays as "object" / "array" children.
const MappingCase mappingCases[] = {
    { R"({"a":1,"b":[2,{"c":true}],"d":{"e":"x"}})", "response(a=1:int)[d(e=x:string),b(0=2:string)[object(c=1:bool)]]" },
    { R"({})", "response" },
    { R"([])", "response" },
    { R"([1,"x",null,false])", "response(0=1:string,1=x:string,2=:string,3=0:string)" },
    { R"([[1,2],{"k":3}])", "response[array(0=1:string,1=2:string),object(k=3:int)]" },
    { R"({"list":[{"id":5},{"id":6}]})", "response[list[object(id=5:int),object(id=6:int)]]" },
    { R"({"x":1,"y":2})", "response(y=2:int,x=1:int)" },
    { R"({"big":3000000000,"price":2.50,"flag":false,"none":null})", "response(none=:void,flag=0:bool,price=2.5:double,big=3000000000:int64)" },
    { R"([1,{"a":1},2,[3]])", "response(0=1:string,2=2:string)[object(a=1:int),array(0=3:string)]" },
    { R"([{"k":[{"deep":"yes"}]}])", "response[object[k[object(deep=yes:string)]]]" },
    { R"({"s":"[[[[{{{{"})", "response(s=[[[[{{{{:string)" },
};
} // namespace

// In the table's first case d stands before b since members are taken last to first, and the 2 in
// b becomes property 0 of its node. In [1,{"a":1},2,[3]] the 2 is named 1 although it is the third
// item, because only plain values are counted; the object and the array become children.
TEST (JsonToJuceReader, MapsRepliesToTheReplyFormat)
{
    for (const auto& c : mappingCases)
    {
        juce::ValueTree tree ("response");
        vexley::JsonToJuceReader reader;
        EXPECT_TRUE (reader.ReadJsonSynchronous (c.json, tree)) << c.json;
        EXPECT_EQ (describe (tree), juce::String (c.expected)) << c.json;
    }
}

TEST (JsonToJuceReader, RefusesWhatIsNotAnObjectOrArrayAndLeavesTheTreeAlone)
{
    // The texts are blank, a scalar on its own, broken off, malformed or, in the last one, an
    // object whose member has an empty name.
    for (const auto* text : { "", "   \n", "\"text\"", "12", "2.5", "true", "null", "{", "{\"a\":}", "[1,", "nonsense", "{\"\":1}" })
    {
        juce::ValueTree tree ("response");
        // A property set beforehand shows up a reader that clears or half fills the tree before it
        // finds the fault: "[1," holds one good value before it breaks off.
        tree.setProperty ("kept", 1, nullptr);
        vexley::JsonToJuceReader reader;

        EXPECT_FALSE (reader.ReadJsonSynchronous (text, tree)) << "'" << text << "'";
        EXPECT_EQ (describe (tree), "response(kept=1:int)") << "'" << text << "'";
    }
}

TEST (JsonToJuceReader, AddsToWhatTheTreeHoldsAndFillsNoInvalidTree)
{
    juce::ValueTree tree ("response");
    tree.setProperty ("p", "old", nullptr);
    tree.appendChild (juce::ValueTree ("existing"), nullptr);

    vexley::JsonToJuceReader reader;
    ASSERT_TRUE (reader.ReadJsonSynchronous (R"({"p":5,"q":{"r":"s"}})", tree));
    // p keeps its place but takes the new value and kind; q goes behind the child that was there.
    EXPECT_EQ (describe (tree), "response(p=5:int)[existing,q(r=s:string)]");

    // A default-made tree has no node to fill. The text is still good JSON, so the read succeeds,
    // and the tree stays invalid.
    juce::ValueTree invalid;
    EXPECT_TRUE (reader.ReadJsonSynchronous (R"({"p":5})", invalid));
    EXPECT_FALSE (invalid.isValid());
}

TEST (JsonToJuceReader, NestingDeeperThanTheLimitIsNotJson)
{
    vexley::JsonToJuceReader reader;

    juce::ValueTree atLimit ("response");
    EXPECT_TRUE (reader.ReadJsonSynchronous (nested (vexley::maxJsonDepth), atLimit));
    int depth = 0;
    // Follows the first child down, one level for each array inside another: [[[]]] counts 2, not
    // 3.
    for (auto t = atLimit; t.getNumChildren() > 0; t = t.getChild (0))
        ++depth;
    EXPECT_EQ (depth, vexley::maxJsonDepth - 1) << "the top-level array fills the tree itself";

    juce::ValueTree tooDeep ("response");
    EXPECT_FALSE (reader.ReadJsonSynchronous (nested (vexley::maxJsonDepth + 1), tooDeep));
    EXPECT_EQ (tooDeep.getNumChildren(), 0);

    // Deep enough to overflow a recursive parser's stack many times over.
    juce::ValueTree hostile ("response");
    EXPECT_FALSE (reader.ReadJsonSynchronous (juce::String::repeatedString ("{\"a\":", 200000) + "1"
                                                  + juce::String::repeatedString ("}", 200000),
                                              hostile));
    // Never closed, so a parser that makes a call for each bracket would be 500,000 calls deep
    // before it met the end.
    EXPECT_FALSE (reader.ReadJsonSynchronous (juce::String::repeatedString ("[", 500000), hostile));
    EXPECT_EQ (hostile.getNumChildren(), 0);
}

TEST (JsonToJuceReader, RepliesAboveTheSizeCapAreNotJson)
{
    const auto reply = [] (int payload) { return "{\"s\":\"" + juce::String::repeatedString ("x", payload) + "\"}"; };
    // The text around the payload, {"s":""}, is 8 characters. All are ASCII, so characters and
    // bytes are the same count and the payload can be fitted to the byte.
    const int overhead = reply (0).length();

    vexley::JsonToJuceReader reader;
    juce::ValueTree fits ("response"), tooBig ("response");

    EXPECT_TRUE (reader.ReadJsonSynchronous (reply (vexley::maxJsonBytes - overhead), fits));
    EXPECT_EQ (fits["s"].toString().length(), vexley::maxJsonBytes - overhead);

    EXPECT_FALSE (reader.ReadJsonSynchronous (reply (vexley::maxJsonBytes - overhead + 1), tooBig));
    EXPECT_FALSE (tooBig.hasProperty ("s"));
}

TEST (JsonToJuceReader, ARepliesPastWhatTheProgramKeepsIsRefusedWholeWithItsReason)
{
    // Objects of the given number of fields, named from first on.
    const auto objects = [] (int count, int fields, int first = 0) {
        juce::StringArray parts;
        for (int o = 0; o < count; ++o)
        {
            juce::StringArray members;
            for (int i = 0; i < fields; ++i)
                members.add ("\"f" + juce::String (first + o * fields + i) + "\":1");
            // Names run on from one object to the next: 9 objects of 600 hold f0 to f5399, which
            // is 5,400 distinct names, while each object stays under 1,000 fields.
            parts.add ("{" + members.joinIntoString (",") + "}");
        }
        return "{\"list\":[" + parts.joinIntoString (",") + "]}";
    };
    // The same names come back in each object, so more objects raise the lookups but not the count
    // of distinct names.
    const auto sameNames = [] (int count, int fields) {
        juce::StringArray parts;
        for (int o = 0; o < count; ++o)
        {
            juce::StringArray members;
            for (int i = 0; i < fields; ++i)
                members.add ("\"f" + juce::String (i) + "\":1");
            parts.add ("{" + members.joinIntoString (",") + "}");
        }
        return "[" + parts.joinIntoString (",") + "]";
    };
    // The last 7 stands apart to avoid a trailing comma: a count of 3 gives 7,7,7. Each becomes a
    // property of the ids node, so the bound on fields holds for them too.
    const auto plainValues = [] (int count) { return "{\"ids\":[" + juce::String::repeatedString ("7,", count - 1) + "7]}"; };

    // Adding a field looks through those already there: 0 + 1 + ... + 999 = 499,500 steps for
    // 1,000 fields. Three such objects make 1,498,500 and five make 2,497,500; the limit lies
    // between the two.
    const struct
    {
        const char* name;
        juce::String json;
        const char* reason; // empty: read
    } cases[] = {
        { "an object of as many fields as a reply may hold", objects (1, vexley::maxJsonFieldsPerObject), "" },
        { "one field more", objects (1, vexley::maxJsonFieldsPerObject + 1), "more than 1000 properties" },
        { "an array of one plain value more", plainValues (vexley::maxJsonFieldsPerObject + 1), "more than 1000 properties" },
        { "lookups over objects add up (3 * 499,500 fit)", sameNames (3, 1000), "" },
        { "past them (5 * 499,500)", sameNames (5, 1000), "too many properties" },
        { "distinct names past 5,000 in objects of 600", objects (9, 600), "too many distinct names" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::ValueTree tree ("response");
        // A property and a child of the test's own make it visible if a reply was added in part
        // before its refusal.
        tree.setProperty ("kept", 1, nullptr);
        tree.appendChild (juce::ValueTree ("existing"), nullptr);

        vexley::JsonToJuceReader reader;
        const bool read = reader.ReadJsonSynchronous (c.json, tree);
        EXPECT_EQ (read, juce::String (c.reason).isEmpty()) << reader.getLastRefusal();
        // Each refusal in this table is for a bound, not for syntax, so this flag is the exact
        // opposite of the result.
        EXPECT_EQ (reader.wasRefusedPastBounds(), ! read);

        if (read)
        {
            EXPECT_GT (tree.getNumChildren(), 1) << "the reply is added";
            EXPECT_TRUE (reader.refusalMessage().isEmpty());
            continue;
        }

        EXPECT_EQ (describe (tree), "response(kept=1:int)[existing]") << "nothing of a refused reply is kept";
        EXPECT_TRUE (reader.getLastRefusal().contains (c.reason)) << reader.getLastRefusal();
        EXPECT_TRUE (reader.refusalMessage ("The reply").startsWith ("The reply was refused: it holds more than the program keeps ("))
            << reader.refusalMessage();
        EXPECT_TRUE (reader.refusalMessage().contains (c.reason));
    }
}

namespace
{
int countParts (const juce::ValueTree& tree)
{
    // The node itself is 1, plus its properties, plus the same for each child: a record of id and
    // name is 3.
    int parts = 1 + tree.getNumProperties();
    for (const auto& child : tree)
        parts += countParts (child);
    return parts;
}
} // namespace

TEST (JsonToJuceReaderConcurrency, AThreadAskedToExitStopsReadingAReplyWithinAFewThousandValues)
{
    // 60,000 records of two values: well within the limits, read whole by a thread that goes on.
    juce::MemoryOutputStream out;
    out << "[";
    for (int i = 0; i < 60000; ++i)
        out << (i > 0 ? "," : "") << "{\"id\":" << i << ",\"name\":\"n" << i << "\"}";
    out << "]";
    const auto reply = out.toString();

    struct Reading : juce::Thread
    {
        Reading (const juce::String& t, bool stop) : juce::Thread ("reading"), text (t), askedToStop (stop) {}

        void run() override
        {
            // Set from inside run, as startThread clears the flag. The reader is not handed the
            // thread, so it has to notice the flag of the thread it runs on.
            if (askedToStop)
                signalThreadShouldExit();
            read = reader.ReadJsonSynchronous (text, tree);
        }

        juce::String text;
        bool askedToStop;
        vexley::JsonToJuceReader reader;
        juce::ValueTree tree { "response" };
        bool read = false;
    };

    for (const bool stop : { false, true })
    {
        Reading reading (reply, stop);
        ASSERT_TRUE (reading.startThread());
        // The results are looked at only after the thread has ended, so reader, tree and read need
        // no lock.
        ASSERT_TRUE (reading.waitForThreadToExit (-1)); // a slow machine only takes longer: the test's own bound is for a hang

        if (! stop)
        {
            EXPECT_TRUE (reading.read);
            // The response node and 3 parts for each record: 180,001.
            EXPECT_EQ (countParts (reading.tree), 1 + 60000 * 3);
            continue;
        }

        EXPECT_FALSE (reading.read);
        EXPECT_EQ (reading.reader.getLastRefusal(), "the reading thread was asked to stop");
        // Unlike the refusals for a bound, a stop is allowed to leave part of the reply in the
        // tree; fewer than 3,000 of 180,001 parts shows that it came early.
        EXPECT_LT (countParts (reading.tree), 3000) << "the exit flag is seen every thousand values or so";
    }
}
