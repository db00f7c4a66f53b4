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

#include <juce_events/juce_events.h>
#include <juce_data_structures/juce_data_structures.h>

namespace vexley
{
/** The deepest nesting of objects and arrays that a reply may have (the top level counts as 1). */
constexpr int maxJsonDepth = 64;

/** The longest reply text, in UTF-8 bytes, that is read as JSON. */
constexpr int maxJsonBytes = 8 * 1024 * 1024;

/** The most values (object members and array items, at every level) a reply may hold. The longest real
    reply, a product's pack list, holds a few thousand; each value costs a few hundred bytes once parsed. */
constexpr int maxJsonItems = 200 * 1000;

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
        neither object nor array, or text beyond the limits. An invalid tree receives nothing. Returns false
        too when the calling thread was asked to exit meanwhile: the tree then holds part of the reply. */
    bool ReadJsonSynchronous (juce::String json, juce::ValueTree& tree);

    /** Why the last ReadJsonSynchronous returned false (empty after one that returned true). */
    juce::String getLastRefusal() const { return lastRefusal; }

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

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (JsonToJuceReader)
};
} // namespace vexley
