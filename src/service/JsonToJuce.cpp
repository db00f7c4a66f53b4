#include "service/JsonToJuce.h"

#include "foundation/TextForms.h"
#include "foundation/ExitWatch.h"

#include "foundation/TextNestingScanner.h"
#include "foundation/ValueTreeReader.h"

namespace vexley
{
namespace
{
TextLimits jsonReplyLimits()
{
    TextLimits limits;
    limits.maxBytes = (size_t) maxJsonBytes;
    limits.maxDepth = maxJsonDepth;
    limits.maxItems = maxJsonItems;
    return limits;
}

// How many values are turned into tree parts between two looks at the thread's exit flag.
constexpr int itemsBetweenExitChecks = 1024;

/** Adds what reply holds to tree, as reading into it would have: properties set, children moved over in order. */
void addTo (juce::ValueTree& tree, juce::ValueTree& reply)
{
    for (int i = 0; i < reply.getNumProperties(); ++i)
    {
        const auto name = reply.getPropertyName (i);
        tree.setProperty (name, reply.getProperty (name), nullptr);
    }

    // Let go by their parent at once (from the last): one by one from the first would move the rest each time.
    juce::Array<juce::ValueTree> children;
    children.ensureStorageAllocated (reply.getNumChildren());
    for (const auto& child : reply)
        children.add (child);
    reply.removeAllChildren (nullptr);

    for (auto& child : children)
        tree.appendChild (child, nullptr);
}
} // namespace

JsonToJuceReader::JsonToJuceReader() : juce::Thread ("json reader thread") {}

JsonToJuceReader::~JsonToJuceReader()
{
    // A read looks at the exit flag between items: asked and waited for, never stopped by force.
    signalThreadShouldExit();
    exitwatch::waitForThreadToEnd (*this);
}

bool JsonToJuceReader::isWithinLimits (const juce::String& json)
{
    return scanJsonText (json, jsonReplyLimits()).accepted;
}

bool JsonToJuceReader::ReadJsonSynchronous (juce::String json, juce::ValueTree& tree)
{
    // Empty text passes the scanner and parses as nothing, which is refused below; trimming first would read
    // text that is not well-formed UTF-8 before the scanner refuses it.
    juce::var value;
    const auto result = parseJsonWithinLimits (json, value, jsonReplyLimits());
    lastRefusal = result.failed() ? result.getErrorMessage() : juce::String();
    refusedPastBounds = false;

    if (result.failed() || ! (value.isObject() || value.isArray()))
    {
        if (lastRefusal.isEmpty())
            lastRefusal = "not a JSON object or array";
        return false;
    }

    parsed = value;
    itemsSinceExitCheck = 0;
    stopped = false;

    if (! tree.isValid())
        return true;

    // Built aside and measured by the files' own reader before anything reaches the tree.
    juce::ValueTree reply (tree.getType());
    ReadObject (value, reply, 0);

    if (stopped)
    {
        addTo (tree, reply);
        lastRefusal = "the reading thread was asked to stop";
        return false;
    }

    juce::String why;
    if (! isReadableWithin (reply, replyTreeLimits, &why))
    {
        lastRefusal = why;
        refusedPastBounds = true;
        return false;
    }

    addTo (tree, reply);
    return true;
}

juce::String JsonToJuceReader::refusalMessage (const juce::String& what) const
{
    if (! refusedPastBounds)
        return {};
    return what + " was refused: it holds more than the program keeps (" + lastRefusal + ").";
}

bool JsonToJuceReader::shouldStop()
{
    if (! stopped && ++itemsSinceExitCheck >= itemsBetweenExitChecks)
    {
        itemsSinceExitCheck = 0;
        stopped = juce::Thread::currentThreadShouldExit();
    }

    return stopped;
}

void JsonToJuceReader::ReadObject (juce::var value, juce::ValueTree& tree, juce::uint16 depth)
{
    if (depth > maxJsonDepth || shouldStop())
        return;

    if (auto* object = value.getDynamicObject(); object != nullptr && ! value.isArray())
    {
        const auto members = object->getProperties(); // a copy: listeners may run while we add

        for (int i = members.size(); --i >= 0 && ! shouldStop();)
        {
            const auto key = members.getName (i);
            const auto& v = *members.getVarPointerAt (i);

            if (key.isNull() || key.toString().isEmpty())
                continue; // "" cannot name a property or a child

            if (v.isArray())
            {
                juce::ValueTree child (key);
                tree.appendChild (child, nullptr);
                ReadArray (v, child, (juce::uint16) (depth + 1));
            }
            else if (v.getDynamicObject() != nullptr)
            {
                juce::ValueTree child (key);
                tree.appendChild (child, nullptr);
                ReadObject (v, child, (juce::uint16) (depth + 1));
            }
            else
            {
                // Names come in composed, as they are typed and drawn here.
                tree.setProperty (key, v.isString() ? juce::var (composedText (v.toString())) : v, nullptr);
            }
        }
    }
    else if (value.isArray())
    {
        ReadArray (value, tree, depth);
    }
}

void JsonToJuceReader::ReadArray (juce::var value, juce::ValueTree& tree, juce::uint16 depth)
{
    if (depth > maxJsonDepth || shouldStop())
        return;

    const auto* items = value.getArray();
    if (items == nullptr || items->isEmpty())
        return;

    for (int i = 0; i < items->size() && ! shouldStop(); ++i)
    {
        const auto& item = items->getReference (i);

        if (item.isArray())
        {
            juce::ValueTree child ("array");
            tree.appendChild (child, nullptr);
            ReadArray (item, child, (juce::uint16) (depth + 1));
        }
        else if (item.getDynamicObject() != nullptr)
        {
            juce::ValueTree child ("object");
            tree.appendChild (child, nullptr);
            ReadObject (item, child, (juce::uint16) (depth + 1));
        }
        else
        {
            tree.setProperty (juce::Identifier (juce::String (i)), composedText (item.toString()), nullptr);
        }
    }
}

void JsonToJuceReader::setTarget (juce::ValueTree tree, juce::CriticalSection* lockToUse)
{
    target = std::move (tree);
    lock = lockToUse;
}

void JsonToJuceReader::run()
{
    if (lock != nullptr)
    {
        const juce::ScopedLock sl (*lock);
        ReadObject (parsed, target, 0);
    }
    else
    {
        ReadObject (parsed, target, 0);
    }
}
} // namespace vexley
