#include "service/JsonToJuce.h"
#include "foundation/ExitWatch.h"

#include "foundation/TextNestingScanner.h"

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

    if (result.failed() || ! (value.isObject() || value.isArray()))
    {
        if (lastRefusal.isEmpty())
            lastRefusal = "not a JSON object or array";
        return false;
    }

    parsed = value;
    itemsSinceExitCheck = 0;
    stopped = false;

    if (tree.isValid())
        ReadObject (value, tree, 0);

    if (stopped)
        lastRefusal = "the reading thread was asked to stop";
    return ! stopped;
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
                tree.setProperty (key, v, nullptr);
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
            tree.setProperty (juce::Identifier (juce::String (i)), item.toString(), nullptr);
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
