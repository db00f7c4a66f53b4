#include "service/JsonToJuce.h"

namespace vexley
{
JsonToJuceReader::JsonToJuceReader() : juce::Thread ("json reader thread") {}

JsonToJuceReader::~JsonToJuceReader()
{
    stopThread (1000);
}

bool JsonToJuceReader::isWithinLimits (const juce::String& json)
{
    const auto numBytes = json.getNumBytesAsUTF8();
    if (numBytes > (size_t) maxJsonBytes)
        return false;

    // Count brackets outside strings: the framework's parser recurses once per level.
    const char* text = json.toRawUTF8();
    int depth = 0;
    bool inString = false;

    for (size_t i = 0; i < numBytes; ++i)
    {
        const char c = text[i];

        if (inString)
        {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        }
        else if (c == '"')
        {
            inString = true;
        }
        else if (c == '{' || c == '[')
        {
            if (++depth > maxJsonDepth)
                return false;
        }
        else if (c == '}' || c == ']')
        {
            --depth;
        }
    }

    return true;
}

bool JsonToJuceReader::ReadJsonSynchronous (juce::String json, juce::ValueTree& tree)
{
    if (json.trim().isEmpty() || ! isWithinLimits (json))
        return false;

    juce::var value;
    if (juce::JSON::parse (json, value).failed() || ! (value.isObject() || value.isArray()))
        return false;

    parsed = value;

    if (tree.isValid())
        ReadObject (value, tree, 0);

    return true;
}

void JsonToJuceReader::ReadObject (juce::var value, juce::ValueTree& tree, juce::uint16 depth)
{
    if (depth > maxJsonDepth)
        return;

    if (auto* object = value.getDynamicObject(); object != nullptr && ! value.isArray())
    {
        const auto members = object->getProperties(); // a copy: listeners may run while we add

        for (int i = members.size(); --i >= 0;)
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
    if (depth > maxJsonDepth)
        return;

    const auto* items = value.getArray();
    if (items == nullptr || items->isEmpty())
        return;

    for (int i = 0; i < items->size(); ++i)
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
