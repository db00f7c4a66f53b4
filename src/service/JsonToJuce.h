#pragma once

// Service replies arrive as JSON; the rest of the program reads them as value trees. The mapping:
//  - an object's members become properties (scalars, keeping their kind) or children named after the key
//    (objects and arrays), visited from the last member to the first;
//  - an array's items become string properties "0", "1", … (scalars) or children named "object" and
//    "array", in order; an index used by a child gets no property.
//
// Replies come from outside: text that nests deeper than maxJsonDepth, is longer than maxJsonBytes, holds
// more than maxJsonItems values, would cost more than linear time to turn into a tree (too many members in
// one object, plain values in one array) or that the scanner of foundation/TextNestingScanner cannot
// classify is refused before the framework's recursive parser sees it, so no reply can exhaust the stack,
// the memory or the time of the thread that reads it. On a juce::Thread the conversion looks at the
// thread's exit flag as it goes, so a thread being stopped is never held by a large reply.
//
// What a reply becomes is then held to replyTreeLimits (foundation/ValueTreeReader: fields per object, depth,
// the length of a text, values in all): the program keeps replies in its files and in the host's state, and
// these bounds keep every such file and state within what its reader takes. A reply past them is refused
// whole: the target tree gets nothing, and the caller says so with refusalMessage().

#include "foundation/ValueTreeReader.h"

#include <juce_events/juce_events.h>
#include <juce_data_structures/juce_data_structures.h>

namespace vexley
{
/** The deepest nesting of objects and arrays that a reply may have (the top level counts as 1): the tree it
    becomes nests as deep, and the files that keep it nest a few levels more, within maxValueTreeDepth. */
constexpr int maxJsonDepth = 48;

/** The longest reply text, in UTF-8 bytes, that is read as JSON. */
constexpr int maxJsonBytes = 8 * 1024 * 1024;

/** The most values (object members and array items, at every level) a reply may hold. The longest real
    reply, a product's pack list, holds a few thousand; each value costs a few hundred bytes once parsed. */
constexpr int maxJsonItems = 200 * 1000;

/** The fields of one object (or plain values of one array) that a reply may hold: the real ones hold a few dozen
    (a pack's list of preset names is the longest). */
constexpr int maxJsonFieldsPerObject = 1000;

/** What one reply may become, as a tree: far below what a file takes (valueTreeFileLimits), so that the replies
    a file or the host's state keeps (the current preset's record, the user's account) never make it unreadable. */
constexpr ValueTreeLimits replyTreeLimits { maxJsonItems + 1, 2 * 1000 * 1000, 5 * 1000, maxJsonFieldsPerObject, maxJsonDepth,
                                            maxJsonBytes };

/** Turns JSON text into a value tree. Created on the stack by whoever parses a reply and used once
    through ReadJsonSynchronous, on the caller's thread (any thread; the tree must not be shared with
    another thread meanwhile). Its thread is never started by the program; run() would convert the last
    parsed value into the target tree under the optional lock. */
class JsonToJuceReader : public juce::Thread,
                         public juce::ChangeBroadcaster
{
public:
    JsonToJuceReader();
    ~JsonToJuceReader() override;

    /** Parses json and adds what it holds to tree (properties set, children appended; nothing cleared).
        Returns false, leaving tree untouched, for empty text, text that is not JSON, a top level that is
        neither object nor array, text beyond the limits or a reply past replyTreeLimits. An invalid tree
        receives nothing. Returns false too when the calling thread was asked to exit meanwhile: the tree then
        holds part of the reply. */
    bool ReadJsonSynchronous (juce::String json, juce::ValueTree& tree);

    /** Why the last ReadJsonSynchronous returned false (empty after one that returned true). */
    juce::String getLastRefusal() const { return lastRefusal; }

    /** Whether the last ReadJsonSynchronous refused a well-formed reply for holding more than the program
        keeps (replyTreeLimits). */
    bool wasRefusedPastBounds() const { return refusedPastBounds; }

    /** What the user is told of such a refusal: names the reply's address and the bound. Empty when the last
        read was not refused so. */
    juce::String refusalMessage (const juce::String& what = "The service's reply") const;

    /** The object rule (an array value is handed to the array rule with the same tree). */
    void ReadObject (juce::var value, juce::ValueTree& tree, juce::uint16 depth);

    /** The array rule. */
    void ReadArray (juce::var value, juce::ValueTree& tree, juce::uint16 depth);

    /** Whether text is within the size limit, nests no deeper than maxJsonDepth and reads as the framework's
        parser reads it (scanJsonText). Any thread. */
    static bool isWithinLimits (const juce::String& json);

    /** The tree that run() fills, and the lock it holds meanwhile (null for none). */
    void setTarget (juce::ValueTree tree, juce::CriticalSection* lockToUse = nullptr);

    void run() override;

private:
    /** Whether the calling thread was asked to exit; looked at once every so many items. */
    bool shouldStop();

    juce::ValueTree target;
    juce::var parsed;
    juce::CriticalSection* lock = nullptr;
    juce::String lastRefusal;
    int itemsSinceExitCheck = 0;
    bool stopped = false;
    bool refusedPastBounds = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (JsonToJuceReader)
};
} // namespace vexley
