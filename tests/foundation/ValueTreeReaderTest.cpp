// The bounded value-tree reader against JUCE's own writer and reader, hostile chunks, and the atomic writer.

#include "foundation/ValueTreeReader.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <functional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using vexley::readValueTreeSafely;

namespace
{
// Serialises with JUCE's own writer, so the reader under test gets bytes that its own project code
// did not produce. An invalid tree still gives bytes: an empty type name and two zero counts.
juce::MemoryBlock toBinary (const juce::ValueTree& tree)
{
    juce::MemoryOutputStream out;
    tree.writeToStream (out);
    return out.getMemoryBlock();
}

// Two trees are the same when JUCE writes them to the same bytes: that covers types, names, order and
// the exact kind of every value (an int 1 and a double 1.0 differ).
void expectSameTree (const juce::ValueTree& actual, const juce::ValueTree& expected)
{
    // A failed ASSERT leaves this helper only, not the calling test. Validity is compared first so
    // that a refused tree is reported as such and not as a difference in bytes.
    ASSERT_EQ (actual.isValid(), expected.isValid());
    EXPECT_TRUE (toBinary (actual) == toBinary (expected)) << actual.toXmlString() << "\nvs\n"
                                                           << expected.toXmlString();
}

// Picks one of the value kinds at random. Lists are case 8, which can be drawn only while depth is
// below 3; at depth 3 the draw stops at 7. Lists therefore nest at most three deep and the
// recursion ends.
juce::var randomVar (juce::Random& random, int depth)
{
    switch (random.nextInt (depth < 3 ? 9 : 8))
    {
        case 0: return random.nextInt();
        case 1: return (juce::int64) random.nextInt64();
        case 2: return random.nextDouble() * 1.0e6 - 5.0e5;
        case 3: return random.nextBool();
        case 4: return juce::String::repeatedString (juce::String::fromUTF8 ("\xc3\xa9t\xc3\xa9 "), random.nextInt (5));
        case 5:
        {
            // Sizes run from 0 to 39 bytes, so empty blobs turn up as well.
            juce::MemoryBlock block ((size_t) random.nextInt (40));
            random.fillBitsRandomly (block.getData(), block.getSize());
            return block;
        }
        case 6: return juce::var();
        case 7: return juce::String();
        default:
        {
            juce::Array<juce::var> items;
            // The start value is drawn once, then counted down: a draw of 3 adds three elements, a
            // draw of 0 leaves the list empty.
            for (int i = random.nextInt (4); --i >= 0;)
                items.add (randomVar (random, depth + 1));
            return items;
        }
    }
}

// Builds a tree of at most six levels, as nodes at depth 5 get no children. Property names come
// from a pool of eight, so a later draw can overwrite an earlier property and a node may end with
// fewer than were drawn. Type names come from a pool of five and repeat across nodes.
juce::ValueTree randomTree (juce::Random& random, int depth)
{
    juce::ValueTree tree ("node" + juce::String (random.nextInt (5)));
    for (int i = random.nextInt (6); --i >= 0;)
        tree.setProperty ("p" + juce::String (random.nextInt (8)), randomVar (random, 0), nullptr);
    if (depth < 5)
        for (int i = random.nextInt (4); --i >= 0;)
            tree.appendChild (randomTree (random, depth + 1), nullptr);
    return tree;
}

// Makes a single line of nodes, with `levels` counting the root: chain (1) is the root alone,
// chain (4) is the root and nodes with index 1, 2 and 3.
juce::ValueTree chain (int levels)
{
    juce::ValueTree root ("level");
    auto current = root;
    for (int i = 1; i < levels; ++i)
    {
        juce::ValueTree next ("level");
        next.setProperty ("index", i, nullptr);
        current.appendChild (next, nullptr);
        // A ValueTree is a handle to a shared node, so this moves the handle down one level and
        // leaves the tree under `root` intact.
        current = next;
    }
    return root;
}

// Takes ints so that rows can mix character literals with values such as 0xff, which would be a
// narrowing error in a list of signed chars. Each value is cut to its low byte.
juce::MemoryBlock bytes (std::initializer_list<int> values)
{
    juce::MemoryBlock block;
    for (auto v : values)
    {
        const auto byte = (char) v;
        block.append (&byte, 1);
    }
    return block;
}

// The + 1 copies the terminating zero too, because the format stores a type name as a
// zero-terminated string. Without it the first bytes of `tail` would be read as part of the name.
juce::MemoryBlock concat (const char* text, const juce::MemoryBlock& tail)
{
    juce::MemoryBlock block (text, std::strlen (text) + 1);
    block.append (tail.getData(), tail.getSize());
    return block;
}
} // namespace

TEST (ValueTreeReader, ReadsWhatJuceWroteExactlyAsJuceDoes)
{
    juce::ValueTree tree ("userData");
    tree.setProperty ("email", "someone@example.com", nullptr);
    tree.setProperty ("id", 42, nullptr);
    tree.setProperty ("big", (juce::int64) 1 << 40, nullptr);
    tree.setProperty ("negative", -123456789, nullptr);
    // A float widened to double keeps the float's rounding, so the value is not the double 8.28.
    // The comparison is by bytes and would show a reader that rounded it again.
    tree.setProperty ("version", (double) 8.28f, nullptr);
    tree.setProperty ("on", true, nullptr);
    tree.setProperty ("off", false, nullptr);
    tree.setProperty ("empty", juce::String(), nullptr);
    tree.setProperty ("nothing", juce::var(), nullptr);
    tree.setProperty ("undefined", juce::var::undefined(), nullptr);
    tree.setProperty ("unicode", juce::String::fromUTF8 ("Gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x8e\xb5"), nullptr);
    tree.setProperty ("blob", juce::MemoryBlock ("\0\1\2\3", 4), nullptr);
    tree.setProperty ("emptyBlob", juce::MemoryBlock(), nullptr);
    // Mixes kinds and nests lists three deep, the innermost one empty, so element sizes and counts
    // are exercised at more than one level.
    tree.setProperty ("list", juce::Array<juce::var> { 1, "two", juce::Array<juce::var> { 3.0, juce::Array<juce::var>() } }, nullptr);
    tree.setProperty ("emptyList", juce::Array<juce::var>(), nullptr);

    juce::ValueTree product ("Vexley");
    product.setProperty ("width", 600, nullptr);
    tree.appendChild (product, nullptr);
    tree.appendChild (juce::ValueTree ("Sonarka"), nullptr);
    product.appendChild (juce::ValueTree ("inner"), nullptr);

    const auto data = toBinary (tree);
    const auto ours = readValueTreeSafely (data);

    // The expected side is JUCE's reading of the same bytes and not `tree` itself, so whatever the
    // format does to a value applies to both sides.
    expectSameTree (ours, juce::ValueTree::readFromData (data.getData(), data.getSize()));
    // Checked against the original tree, since a property that both readers dropped would pass the
    // comparison above.
    EXPECT_EQ (ours.getNumProperties(), tree.getNumProperties());
    EXPECT_EQ (ours.getChildWithName ("Vexley").getChild (0).getType().toString(), "inner");
}

TEST (ValueTreeReader, AgreesWithJuceOnRandomTrees)
{
    // The fixed seed gives the same 300 trees on each run, so the index in the trace is enough to
    // find a failing one again.
    juce::Random random (20240611);
    for (int i = 0; i < 300; ++i)
    {
        const auto tree = randomTree (random, 0);
        const auto data = toBinary (tree);
        SCOPED_TRACE (i);
        expectSameTree (readValueTreeSafely (data), juce::ValueTree::readFromData (data.getData(), data.getSize()));
    }
}

TEST (ValueTreeReader, IgnoresBytesAfterTheTreeLikeJuce)
{
    // The format carries no total length: a tree ends with the child count of its last node. The
    // 13 extra bytes, written without a terminator, come after that point.
    auto data = toBinary (juce::ValueTree ("settings"));
    data.append ("trailing junk", 13);
    expectSameTree (readValueTreeSafely (data), juce::ValueTree ("settings"));
}

TEST (ValueTreeReader, EveryTruncationIsRejected)
{
    juce::Random random (7);
    const auto tree = randomTree (random, 0).createCopy();
    // The wrapper guarantees a property and a child even if the random tree comes out bare, so the
    // cuts fall inside names, values, counts and a nested node.
    juce::ValueTree root ("root");
    root.setProperty ("name", "value", nullptr);
    root.appendChild (tree, nullptr);
    const auto data = toBinary (root);

    // No prefix can be valid, because the last byte still belongs to the tree. Length 0 is
    // included, and the full length is tried after the loop to show that the data itself is
    // readable.
    for (size_t length = 0; length < data.getSize(); ++length)
        EXPECT_FALSE (readValueTreeSafely (data.getData(), length).isValid()) << "prefix of " << length << " bytes";

    EXPECT_TRUE (readValueTreeSafely (data).isValid());
}

TEST (ValueTreeReader, NestingIsLimitedTo64Levels)
{
    // The limit is inclusive and counts the root: 64 levels are read, 65 are refused. The chain of
    // 1000 is far past the limit and must be refused in the same orderly way.
    const auto deepest = chain (vexley::maxValueTreeDepth);
    const auto data = toBinary (deepest);
    expectSameTree (readValueTreeSafely (data), juce::ValueTree::readFromData (data.getData(), data.getSize()));

    EXPECT_FALSE (readValueTreeSafely (toBinary (chain (vexley::maxValueTreeDepth + 1))).isValid());
    EXPECT_FALSE (readValueTreeSafely (toBinary (chain (1000))).isValid());

    // Starts with an empty list and wraps it 200 times, giving 201 nested lists in a single node.
    // The tree is one level deep, so the refusal shows that lists are held to a nesting limit too.
    juce::var nested = juce::Array<juce::var>();
    for (int i = 0; i < 200; ++i)
        nested = juce::Array<juce::var> { nested };
    juce::ValueTree withDeepArray ("t");
    withDeepArray.setProperty ("a", nested, nullptr);
    EXPECT_FALSE (readValueTreeSafely (toBinary (withDeepArray)).isValid());
}

TEST (ValueTreeReader, RejectsCountsAndSizesThatTheDataCannotHold)
{
    // Each chunk is a tree of type "t" followed by these bytes. Counts and sizes are compressed ints: a size
    // byte (0x80 for negative), then that many little-endian bytes; {1, 1} is 1 and {4, ff, ff, ff, 7f} is
    // 2^31 - 1. A property is its name, then a value: a size, a marker, the payload.
    const struct
    {
        const char* what;
        juce::MemoryBlock tail;
        // The control rows must be read, so that a refusal elsewhere can be put down to the
        // damaged field. In the array control the value's size is 6: marker 7, two bytes for a
        // count of 1, then an element of two size bytes and marker 2. In "array longer than its
        // size" the size of 3 is used up by the marker and the count, which leaves no room for the
        // two elements promised.
        bool valid;
    } cases[] = {
        { "control: an int property", bytes ({ 1, 1, 'p', 0, 1, 5, 1, 1, 0, 0, 0, 0 }), true },
        { "control: an array holding true", bytes ({ 1, 1, 'p', 0, 1, 6, 7, 1, 1, 1, 1, 2, 0 }), true },
        { "control: one child", bytes ({ 0, 1, 1, 'c', 0, 0, 0 }), true },
        { "2^31-1 properties", bytes ({ 4, 0xff, 0xff, 0xff, 0x7f }), false },
        { "2^31-1 children", bytes ({ 0, 4, 0xff, 0xff, 0xff, 0x7f }), false },
        { "negative children", bytes ({ 0, 0x81, 5 }), false },
        { "negative properties", bytes ({ 0x81, 1, 0 }), false },
        { "five-byte count", bytes ({ 0, 5, 1, 0, 0, 0, 0 }), false },
        { "2^31-1 byte string", bytes ({ 1, 1, 'p', 0, 4, 0xff, 0xff, 0xff, 0x7f, 5, 'x', 0, 0 }), false },
        { "2^31-1 byte blob", bytes ({ 1, 1, 'p', 0, 4, 0xff, 0xff, 0xff, 0x7f, 8, 0, 0 }), false },
        { "array of 2^31-1", bytes ({ 1, 1, 'p', 0, 1, 6, 7, 4, 0xff, 0xff, 0xff, 0x7f, 0 }), false },
        { "int with 2 bytes", bytes ({ 1, 1, 'p', 0, 1, 3, 1, 0, 0, 0 }), false },
        { "double with 4 bytes", bytes ({ 1, 1, 'p', 0, 1, 5, 4, 0, 0, 0, 0, 0 }), false },
        { "array longer than its size", bytes ({ 1, 1, 'p', 0, 1, 3, 7, 1, 2, 1, 2, 0 }), false },
        { "empty property name", bytes ({ 1, 1, 0, 1, 1, 2, 0 }), false },
        { "child without a type", bytes ({ 0, 1, 1, 0, 0, 0 }), false },
        { "name without terminator", bytes ({ 1, 1, 'p', 'q' }), false },
        { "invalid UTF-8 name", bytes ({ 1, 1, 0xc3, 0x28, 0, 1, 1, 2, 0 }), false },
    };

    for (const auto& c : cases)
    {
        const auto chunk = concat ("t", c.tail);
        EXPECT_EQ (readValueTreeSafely (chunk).isValid(), c.valid) << c.what;
        // Being accepted is not enough: a control must also give the tree that JUCE reads from the
        // same bytes.
        if (c.valid)
            expectSameTree (readValueTreeSafely (chunk), juce::ValueTree::readFromData (chunk.getData(), chunk.getSize()));
    }
}

TEST (ValueTreeReader, RejectsWhatJuceWouldTakeForATree)
{
    // JUCE reads any C string as a tree of that type; such text is no value tree.
    const char text[] = "hello world";
    // After the text and its terminator no bytes are left, and JUCE takes the absent counts as
    // zero. The bounded reader insists on both counts, which is why the two disagree here.
    EXPECT_TRUE (juce::ValueTree::readFromData (text, sizeof (text)).isValid());
    EXPECT_FALSE (readValueTreeSafely (text, sizeof (text)).isValid());
    EXPECT_FALSE (readValueTreeSafely (nullptr, 0).isValid());
    EXPECT_FALSE (readValueTreeSafely (juce::MemoryBlock()).isValid());
    // An invalid tree is written with an empty type name, and a node without a type is refused.
    EXPECT_FALSE (readValueTreeSafely (toBinary (juce::ValueTree())).isValid());
}

TEST (ValueTreeReader, ACraftedChunkClaiming2To31ChildrenAllocatesNothingLarge)
{
    // 40 bytes: a tree "state" with one int property, then a child count of 2^31 - 1 and padding.
    const auto head = bytes ({ 1, 1, 'v', 0, 1, 5, 1, 1, 0, 0, 0 });
    auto chunk = concat ("state", head);
    // The temporary block lives until the end of the full expression, so its data pointer is still
    // good while append copies the five bytes.
    chunk.append (bytes ({ 4, 0xff, 0xff, 0xff, 0x7f }).getData(), 5);
    // "state" with its terminator is 6 bytes, the head 11 and the count 5, so 22 bytes are in
    // place and 18 of padding follow.
    while (chunk.getSize() < 40)
        chunk.append ("x", 1);
    ASSERT_EQ (chunk.getSize(), 40u);

    // The same head with no children is a well-formed tree: only the count is hostile.
    auto control = concat ("state", head);
    // Appends the one zero byte that an empty literal holds, which reads as a child count of 0.
    control.append ("", 1);
    ASSERT_TRUE (readValueTreeSafely (control).isValid());

#if ! VEXLEY_SANITIZER_BUILD
    // Cap the address space a little above what the process uses: JUCE's reader would reserve 16 GiB here.
    rlimit previous {};
    ASSERT_EQ (getrlimit (RLIMIT_AS, &previous), 0);
    juce::int64 usedKb = 0;
    juce::StringArray status;
    status.addLines (juce::File ("/proc/self/status").loadFileAsString());
    // The line holds a number and the unit kB. The number parser stops at the unit, and the
    // calculation below turns kilobytes into bytes with 1024.
    for (const auto& line : status)
        if (line.startsWith ("VmSize:"))
            usedKb = line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue();
    ASSERT_GT (usedKb, 0);
    rlimit capped = previous;
    // Only the soft limit is lowered; the hard one is kept, so the process may raise it again
    // afterwards. With 200,000 kB in use the cap is 204,800,000 + 268,435,456 = 473,235,456 bytes,
    // far too little for a reservation sized by the claimed count.
    capped.rlim_cur = (rlim_t) (usedKb * 1024 + 256 * 1024 * 1024);
    ASSERT_EQ (setrlimit (RLIMIT_AS, &capped), 0);
#endif

    const auto tree = readValueTreeSafely (chunk);

#if ! VEXLEY_SANITIZER_BUILD
    // Lifted before the result is checked, so that the test framework's own allocations and the
    // tests that follow do not run under the cap.
    setrlimit (RLIMIT_AS, &previous);
#endif

    EXPECT_FALSE (tree.isValid());
}

TEST (ValueTreeReader, WhatAReadBuildsIsHeldToItsLimitsAtTheirBoundaries)
{
    // Small limits, so each boundary is a few hundred items.
    const vexley::ValueTreeLimits limits { 300, 5000, 200 };

    // The number in each name keeps the names distinct; setting the same name twice would
    // overwrite the property and leave the node short of `count`.
    const auto withProperties = [] (const juce::String& type, int count, const juce::String& prefix) {
        juce::ValueTree tree (type);
        for (int i = 0; i < count; ++i)
            tree.setProperty (prefix + juce::String (i), i, nullptr);
        return tree;
    };
    const auto withChildren = [] (int count) {
        juce::ValueTree tree ("root");
        for (int i = 0; i < count; ++i)
            tree.appendChild (juce::ValueTree ("c"), nullptr);
        return tree;
    };
    const auto withList = [] (int elements) {
        juce::Array<juce::var> list;
        for (int i = 0; i < elements; ++i)
            list.add (i);
        juce::ValueTree tree ("root");
        tree.setProperty ("list", list, nullptr);
        return tree;
    };
    // Nodes of n properties with the same names: n * (n - 1) / 2 lookups and no new name each.
    const auto spread = [&] (int nodes, int properties) {
        juce::ValueTree tree ("root");
        for (int i = 0; i < nodes; ++i)
            tree.appendChild (withProperties ("c", properties, "p"), nullptr);
        return tree;
    };

    const struct
    {
        const char* name;
        juce::ValueTree tree;
        // Each refused row goes past one limit and stays within the others. The root counts as an
        // item, so 299 children make 300 and pass. A list of 299 makes 301: root, property and
        // elements. 101 properties cost 101 * 100 / 2 = 5050 lookups, over 5000, with only 102
        // items. Three nodes of 60 cost 5310 lookups with 184 items.
        const char* reason; // empty: read as written
    } cases[] = {
        { "items at the limit", withChildren (299), "" },
        { "items past the limit", withChildren (300), "more than 300 nodes, properties and list elements" },
        { "list elements count as items", withList (299), "more than 300" },
        { "one node's properties at the lookup limit (100 * 99 / 2 = 4950)", withProperties ("root", 100, "p"), "" },
        { "one node's properties past the lookup limit", withProperties ("root", 101, "p"), "too many properties" },
        { "lookups add up over nodes (13 * 190)", spread (13, 20), "" },
        { "lookups add up over nodes past the limit (3 * 1770)", spread (3, 60), "too many properties" },
    };

    for (const auto& c : cases)
    {
        // A starting text that is neither empty nor a reason, so a successful read must be seen to
        // clear it.
        juce::String why = "untouched";
        const auto read = readValueTreeSafely (toBinary (c.tree), limits, &why);

        if (juce::String (c.reason).isEmpty())
        {
            expectSameTree (read, c.tree);
            EXPECT_TRUE (why.isEmpty()) << c.name << ": " << why;
        }
        else
        {
            EXPECT_FALSE (read.isValid()) << c.name;
            EXPECT_TRUE (why.contains (c.reason)) << c.name << ": " << why;
        }
    }

    // Names: 200 distinct ones pass, the 201st is refused, however few items they name.
    juce::ValueTree names ("root");
    // The root's type is a name as well: "root" and n0 to n198 make exactly 200.
    for (int i = 0; i < 199; ++i)
        names.appendChild (juce::ValueTree ("n" + juce::String (i)), nullptr);
    juce::String why;
    expectSameTree (readValueTreeSafely (toBinary (names), limits, &why), names);
    names.appendChild (juce::ValueTree ("one more"), nullptr);
    EXPECT_FALSE (readValueTreeSafely (toBinary (names), limits, &why).isValid());
    EXPECT_TRUE (why.contains ("too many distinct names")) << why;

    // Damage keeps its own reason.
    EXPECT_FALSE (readValueTreeSafely ("root", 4, limits, &why).isValid());
    // The four bytes "root" lack the terminator, so the type name never ends. That counts as
    // damage and must not be reported as a limit.
    EXPECT_EQ (why, "it is damaged or not a value tree");
}

TEST (ValueTreeReader, NodesTextsAndNestingAreHeldToTheLimitsGiven)
{
    vexley::ValueTreeLimits limits;
    limits.maxPropertiesPerNode = 50;
    limits.maxTextBytes = 16;
    limits.maxDepth = 4;

    const auto withProperties = [] (int count) {
        juce::ValueTree tree ("root");
        for (int i = 0; i < count; ++i)
            tree.setProperty ("p" + juce::String (i), i, nullptr);
        return tree;
    };
    const auto withText = [] (int bytes) {
        juce::ValueTree tree ("root");
        juce::ValueTree child ("c");
        // Each x is one byte in UTF-8, so the number of characters is the number of bytes. The
        // 16-byte row passes, so the limit does not count the terminator.
        child.setProperty ("t", juce::String::repeatedString ("x", bytes), nullptr);
        tree.appendChild (child, nullptr);
        return tree;
    };

    const struct
    {
        const char* name;
        juce::ValueTree tree;
        const char* reason; // empty: read as written
    } cases[] = {
        { "a node of 50 properties", withProperties (50), "" },
        { "a node of 51", withProperties (51), "a node holds more than 50 properties" },
        { "a text of 16 bytes", withText (16), "" },
        { "a text of 17", withText (17), "it holds a text longer than 16 bytes" },
        { "4 levels", chain (4), "" },
        { "5 levels", chain (5), "it nests too deeply" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::String why = "untouched";
        const auto read = readValueTreeSafely (toBinary (c.tree), limits, &why);
        // Compared whole and not by a contained part, so a changed wording fails here. For the
        // accepted rows this also requires the reason to be cleared.
        EXPECT_EQ (why, juce::String (c.reason));
        if (juce::String (c.reason).isEmpty())
            expectSameTree (read, c.tree);
        else
            EXPECT_FALSE (read.isValid());
        // Ties the two checks together: what isReadableWithin says of the tree in memory must
        // match what the reader does with its bytes, or a writer relying on it could save a file
        // that cannot be read back.
        EXPECT_EQ (vexley::isReadableWithin (c.tree, limits), read.isValid()) << "the writer's check is the reader";
    }

    // A user file that an earlier version wrote from a sign-in reply of 3,000 fields, and a host state holding a
    // record of 2,100: the files' limits read both.
    juce::ValueTree state ("VexleyFilter");
    state.appendChild (withProperties (2100), nullptr);
    // No limits are passed, so the defaults apply. A node of 3000 properties costs 3000 * 2999 / 2
    // = 4,498,500 lookups, so lowering the default for lookups can break old files even when the
    // one for properties per node stays.
    for (const auto& kept : { withProperties (3000), state })
        expectSameTree (readValueTreeSafely (toBinary (kept)), kept);
}

TEST (ValueTreeReader, FilesAreReadUpToASizeCap)
{
    const vexley::test::TempFolder folder;
    juce::ValueTree tree ("Samples");
    tree.setProperty ("count", 3, nullptr);
    const auto data = toBinary (tree);

    const auto file = folder / "Samples";
    ASSERT_TRUE (file.replaceWithData (data.getData(), data.getSize()));

    expectSameTree (readValueTreeSafely (file), tree);
    // The cap is inclusive: a file of exactly that many bytes is read, and a cap one byte lower
    // refuses it.
    expectSameTree (readValueTreeSafely (file, (juce::int64) data.getSize()), tree);
    EXPECT_FALSE (readValueTreeSafely (file, (juce::int64) data.getSize() - 1).isValid());
    EXPECT_FALSE (readValueTreeSafely (folder / "missing").isValid());
    // A folder's path gives an invalid tree, just as a missing file does.
    EXPECT_FALSE (readValueTreeSafely (folder.get()).isValid());
}

TEST (AtomicWriter, ReplacesTheContentAndLeavesNoTemporaryFiles)
{
    const vexley::test::TempFolder folder;
    // The Settings folder does not exist yet, so the first write also has to create the parent.
    const auto target = folder.get().getChildFile ("Settings").getChildFile ("user");

    ASSERT_TRUE (vexley::writeFileAtomically (target, "first", 5));
    EXPECT_EQ (target.loadFileAsString(), "first");

    ASSERT_TRUE (vexley::writeFileAtomically (target, "second, longer", 14));
    EXPECT_EQ (target.loadFileAsString(), "second, longer");

    // Writing no bytes leaves an empty file in place; it does not delete the target.
    ASSERT_TRUE (vexley::writeFileAtomically (target, "", 0));
    EXPECT_TRUE (target.existsAsFile());
    EXPECT_EQ (target.getSize(), 0);

    juce::ValueTree tree ("userData");
    tree.setProperty ("email", "a@b.c", nullptr);
    ASSERT_TRUE (vexley::writeValueTreeAtomically (target, tree));
    expectSameTree (readValueTreeSafely (target), tree);

    // Hidden entries are counted too, so a temporary file left behind by one of the four writes
    // would raise the number above 1.
    EXPECT_EQ (target.getParentDirectory().getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 1);
}

TEST (AtomicWriter, ATreeItsReaderWouldRefuseIsNeverWritten)
{
    const vexley::test::TempFolder folder;
    const auto target = folder / "user";
    ASSERT_TRUE (target.replaceWithText ("precious"));

    juce::ValueTree wide ("userData");
    // One property more than the files' limit. The expected reason below spells that limit out as
    // 4096, so a change to the constant needs a change to that row.
    for (int i = 0; i < vexley::valueTreeFileLimits.maxPropertiesPerNode + 1; ++i)
        wide.setProperty ("field" + juce::String (i), i, nullptr);
    juce::ValueTree small ("userData");
    small.setProperty ("email", "a@b.c", nullptr);

    const struct
    {
        const char* name;
        juce::ValueTree tree;
        // { 1, 0, 10 } allows a single item, while `small` has two, its root and its property. In
        // the last row the cap of 10 bytes is passed early: the type name with its terminator
        // takes 9 bytes and the property count 2.
        vexley::ValueTreeLimits limits;
        juce::int64 maxFileSize;
        const char* reason;
    } cases[] = {
        { "a node past the files' limit", wide, vexley::valueTreeFileLimits, vexley::defaultMaxValueTreeFileSize,
          "a node holds more than 4096 properties" },
        { "past the caller's limits", small, { 1, 0, 10 }, vexley::defaultMaxValueTreeFileSize, "more than 1 nodes" },
        { "past the file's size", small, vexley::valueTreeFileLimits, 10, "larger than 10 bytes" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::String why;
        EXPECT_FALSE (vexley::writeValueTreeAtomically (target, c.tree, vexley::sharedFileMode, c.limits, c.maxFileSize, &why));
        EXPECT_TRUE (why.contains (c.reason)) << why;
        // The refusal must come before the target is touched, so the old content is still there
        // and, by the next check, nothing lies beside it.
        EXPECT_EQ (target.loadFileAsString(), "precious");
        EXPECT_EQ (folder.get().getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 1);
    }

    juce::String why = "untouched";
    ASSERT_TRUE (vexley::writeValueTreeAtomically (target, small, vexley::sharedFileMode, vexley::valueTreeFileLimits, 1000, &why));
    EXPECT_TRUE (why.isEmpty());
    expectSameTree (readValueTreeSafely (target), small);
}

TEST (AtomicWriter, AFailedWriteKeepsTheOldFile)
{
    const vexley::test::TempFolder folder;
    const auto target = folder / "user";
    ASSERT_TRUE (target.replaceWithText ("precious"));

    // The callback's false return is what cancels the write, although some bytes have already gone
    // into the stream. They must not reach the target.
    EXPECT_FALSE (vexley::writeFileAtomically (target, [] (juce::OutputStream& out) {
        out << "half of the new cont";
        return false; // the writer gives up midway
    }));
    EXPECT_EQ (target.loadFileAsString(), "precious");
    EXPECT_EQ (folder.get().getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 1);

    // A folder where the file should be: nothing is written and the folder stays.
    const auto blocked = folder / "blocked";
    ASSERT_TRUE (blocked.createDirectory());
    EXPECT_FALSE (vexley::writeFileAtomically (blocked, "x", 1));
    EXPECT_TRUE (blocked.isDirectory());
}

namespace
{
/** What tells a rewritten file from one left alone: a rename brings a new inode, a write a new time. */
struct FileIdentity
{
    ino_t inode = 0;
    juce::int64 modifiedNs = 0;
    mode_t mode = 0;

    // Uses lstat, so a symbolic link is described itself and not the file it leads to. On failure
    // the fields are all zero, which makes two missing files compare as the same.
    static FileIdentity of (const juce::File& file)
    {
        struct stat info
        {
        };
        if (::lstat (file.getFullPathName().toRawUTF8(), &info) != 0)
            return {};
        // Seconds are widened before the multiplication so that nanoseconds fit. The mask 07777
        // drops the file type and keeps the permission bits with setuid, setgid and sticky.
        return { info.st_ino, (juce::int64) info.st_mtim.tv_sec * 1000000000 + info.st_mtim.tv_nsec, info.st_mode & 07777 };
    }

    // Both must match, as a file system may give a freed inode number to a new file. The mode is
    // left out, so a mere change of permissions does not count as a rewrite.
    bool sameFileAs (const FileIdentity& other) const { return inode == other.inode && modifiedNs == other.modifiedNs; }
};

/** The writer's forms, each writing `text` to the target; the streaming one in pieces of three bytes. */
using WriteForm = std::function<bool (const juce::File&, const juce::String&, int mode)>;
// The tests below run their cases through each of these forms, so a rule is held by the direct,
// streaming and copying writers alike. A form returns false when its write fails.
const std::pair<const char*, WriteForm> writeForms[] {
    { "bytes", [] (const juce::File& f, const juce::String& t, int mode) {
         return vexley::writeFileAtomically (f, t.toRawUTF8(), t.getNumBytesAsUTF8(), mode);
     } },
    { "stream", [] (const juce::File& f, const juce::String& t, int mode) {
         return vexley::writeFileAtomically (
             f, [&] (juce::OutputStream& out) {
                 // Ten bytes go out as 3, 3, 3 and 1. An empty text writes nothing and still
                 // succeeds.
                 for (size_t i = 0; i < t.getNumBytesAsUTF8(); i += 3)
                     if (! out.write (t.toRawUTF8() + i, std::min ((size_t) 3, t.getNumBytesAsUTF8() - i)))
                         return false;
                 return true;
             },
             mode);
     } },
    { "copy", [] (const juce::File& f, const juce::String& t, int mode) {
         const auto source = f.getSiblingFile ("copy source");
         // This form passes no mode on, so it accepts the shared one alone and returns false for
         // another. Its source file stays beside the target, so a test that uses it cannot expect
         // the target to be the only file there.
         return mode == vexley::sharedFileMode && source.replaceWithText (t) && vexley::copyFileAtomically (source, f);
     } },
};
} // namespace

TEST (AtomicWriter, AFileThatAlreadyHoldsTheContentIsLeftUntouchedAndAChangeIsWritten)
{
    const vexley::test::TempFolder folder;
    const juce::String old = juce::String::repeatedString ("0123456789", 5000); // more than one comparing step
    struct Case
    {
        const char* what;
        juce::String content;
        bool unchanged;
    };
    // The rows with a changed first or last byte keep the old length of 50,000, so comparing sizes
    // is not enough to tell them apart, and a comparison has to reach the final byte.
    const Case cases[] {
        { "the same content", old, true },
        { "one byte more", old + "x", false },
        { "one byte less", old.dropLastCharacters (1), false },
        { "the last byte changed", old.dropLastCharacters (1) + "x", false },
        { "the first byte changed", "x" + old.substring (1), false },
        { "empty", "", false },
    };

    for (const auto& [form, write] : writeForms)
        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (form) + ": " + c.what);
            const auto target = (folder / "Library").getChildFile ("Samples");
            // Puts the old content back for each row, since the row before may have replaced it.
            ASSERT_TRUE (target.getParentDirectory().createDirectory() && target.replaceWithText (old));
            ::chmod (target.getFullPathName().toRawUTF8(), 0644);
            const auto before = FileIdentity::of (target);
            juce::Thread::sleep (2); // a rewrite would show in the time too, on any file system

            ASSERT_TRUE (write (target, c.content, vexley::sharedFileMode));
            EXPECT_EQ (target.loadFileAsString(), c.content);
            // Works in both directions: equal content must leave inode and time alone, and changed
            // content must show a different identity.
            EXPECT_EQ (FileIdentity::of (target).sameFileAs (before), c.unchanged);
            // Looks for the temporary name pattern only, because the copy form leaves its source
            // file in this folder.
            EXPECT_EQ (target.getParentDirectory().findChildFiles (juce::File::findFiles, false, ".*.tmp").size(), 0);
        }

    // An empty file stays as it is when written empty.
    const auto empty = folder / "empty";
    ASSERT_TRUE (empty.create());
    const auto before = FileIdentity::of (empty);
    ASSERT_TRUE (vexley::writeFileAtomically (empty, "", 0));
    EXPECT_TRUE (FileIdentity::of (empty).sameFileAs (before));

    // A link in the target's place stays: the file it leads to is written, and left untouched when it holds the content.
    const auto elsewhere = folder / "elsewhere";
    ASSERT_TRUE (elsewhere.replaceWithText ("same"));
    const auto link = folder / "link";
    ASSERT_EQ (::symlink (elsewhere.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);
    // Taken from the file and not from the link, whose own inode and time would say nothing about
    // a write to the file behind it.
    const auto linked = FileIdentity::of (elsewhere);
    ASSERT_TRUE (vexley::writeFileAtomically (link, "same", 4));
    EXPECT_TRUE (link.isSymbolicLink());
    EXPECT_TRUE (FileIdentity::of (elsewhere).sameFileAs (linked));
    ASSERT_TRUE (vexley::writeFileAtomically (link, "new", 3));
    EXPECT_TRUE (link.isSymbolicLink());
    EXPECT_EQ (elsewhere.loadFileAsString(), "new");
}

TEST (AtomicWriter, AReplacedFileGrantsNoMoreThanItDid)
{
    // A file the user made read-only or private stays so; one that grants more than the writer's mode loses that.
    const vexley::test::TempFolder folder;
    struct Case
    {
        mode_t before;
        int mode;
        mode_t after;
    };
    // In each row the result is the old mode and the writer's mode combined with a bitwise and:
    // 0644 written with 0600 becomes 0600, while 0400 written with 0600 stays 0400 and gains no
    // write permission.
    const Case cases[] {
        { 0400, vexley::privateFileMode, 0400 },
        { 0444, vexley::sharedFileMode, 0444 },
        { 0600, vexley::sharedFileMode, 0600 },
        { 0644, vexley::privateFileMode, 0600 },
        { 0640, vexley::sharedFileMode, 0640 },
    };
    // What the process's mask takes away, as a file created granting everything shows it.
    const auto probe = folder / "probe";
    ::close (::open (probe.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_CLOEXEC, 0777));
    // With a process mask of 0022 the probe gets 0755, and 0777 & ~0755 gives 0022 back.
    const mode_t masked = 0777 & ~FileIdentity::of (probe).mode;

    for (const auto& [form, write] : writeForms)
        for (const auto& c : cases)
        {
            if (juce::String (form) == "copy" && c.mode != vexley::sharedFileMode)
                continue; // the copy writes with the shared mode alone
            SCOPED_TRACE (juce::String (form) + juce::String::formatted (": %o written with %o", (unsigned) c.before, (unsigned) c.mode));
            const auto target = folder / "kept";
            ASSERT_TRUE (target.replaceWithText ("old"));
            // chmod is not subject to the process mask, so the file starts with exactly the mode
            // of the row.
            ASSERT_EQ (::chmod (target.getFullPathName().toRawUTF8(), c.before), 0);

            // The text differs from "old", so the file really is replaced; equal content could be
            // left alone and would prove nothing about the new file's mode.
            ASSERT_TRUE (write (target, "new", c.mode));
            EXPECT_EQ (target.loadFileAsString(), "new");
            // The mask may take away more than the table says: under 0077 the row expecting 0640
            // ends as 0600.
            EXPECT_EQ (FileIdentity::of (target).mode, c.after & ~masked);
        }
}

TEST (AtomicWriter, APrivateFileIsNeverReadableByOthersEvenWhileBeingWritten)
{
    const vexley::test::TempFolder folder;
    const auto target = folder / "user";
    ASSERT_TRUE (target.replaceWithText ("account"));
    ASSERT_EQ (::chmod (target.getFullPathName().toRawUTF8(), 0644), 0);

    // The same content, but readable by others: written anew, so its mode is the private one.
    ASSERT_TRUE (vexley::writeFileAtomically (target, "account", 7, vexley::privateFileMode));
    // 0077 covers the permission bits of the group and of others; the owner's bits are not
    // examined.
    EXPECT_EQ (FileIdentity::of (target).mode & 0077, 0u);
    EXPECT_EQ (target.loadFileAsString(), "account");

    // Left alone once private.
    const auto before = FileIdentity::of (target);
    ASSERT_TRUE (vexley::writeFileAtomically (target, "account", 7, vexley::privateFileMode));
    EXPECT_TRUE (FileIdentity::of (target).sameFileAs (before));

    // The temporary file is private from its creation, before any content is in it.
    mode_t whileWriting = 07777;
    // `whileWriting` starts with all bits set, so if the callback finds no temporary file the
    // check after the write fails instead of passing unnoticed.
    ASSERT_TRUE (vexley::writeFileAtomically (
        target, [&] (juce::OutputStream& out) {
            out << "new account";
            // Pushes the buffered text out, so the temporary file holds content at the moment its
            // mode is read.
            out.flush();
            for (const auto& temp : folder.get().findChildFiles (juce::File::findFiles, false, ".user.*.tmp"))
                whileWriting = FileIdentity::of (temp).mode;
            return true;
        },
        vexley::privateFileMode));
    EXPECT_EQ (whileWriting & 0077, 0u);
    EXPECT_EQ (FileIdentity::of (target).mode & 0077, 0u);
    EXPECT_EQ (target.loadFileAsString(), "new account");
}
