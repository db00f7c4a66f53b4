#pragma once

// Hashed sets and maps keyed by text over the text's UTF-8 bytes. The framework's own hash and comparison of
// a String decode it character by character, which dominated the look-ups when lists of a hundred thousand
// names are indexed; equal texts have equal bytes, so the answers are the same.
//
// Threads: stateless; any thread.

#include <juce_core/juce_core.h>

#include <cstring>
#include <functional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace vexley
{
inline std::string_view bytesOf (const juce::String& text) noexcept
{
    const char* raw = text.toRawUTF8();
    return { raw, std::strlen (raw) };
}

struct TextBytesHash
{
    size_t operator() (const juce::String& text) const noexcept { return std::hash<std::string_view>() (bytesOf (text)); }
};

struct TextBytesEqual
{
    bool operator() (const juce::String& a, const juce::String& b) const noexcept
    {
        const char* x = a.toRawUTF8();
        const char* y = b.toRawUTF8();
        return x == y || std::strcmp (x, y) == 0;
    }
};

/** Hash and equality of texts as their String::toLowerCase copies would compare, without making the copies. */
struct LowerCaseTextHash
{
    size_t operator() (const juce::String& text) const noexcept
    {
        size_t hash = 14695981039346656037ull;
        for (auto p = text.getCharPointer(); ! p.isEmpty();)
            hash = (hash ^ (size_t) juce::CharacterFunctions::toLowerCase (p.getAndAdvance())) * 1099511628211ull;
        return hash;
    }
};

struct LowerCaseTextEqual
{
    bool operator() (const juce::String& a, const juce::String& b) const noexcept
    {
        for (auto p = a.getCharPointer(), q = b.getCharPointer();;)
        {
            const auto c = juce::CharacterFunctions::toLowerCase (p.getAndAdvance());
            if (c != juce::CharacterFunctions::toLowerCase (q.getAndAdvance()))
                return false;
            if (c == 0)
                return true;
        }
    }
};

using TextSet = std::unordered_set<juce::String, TextBytesHash, TextBytesEqual>;

template <typename Value>
using TextMap = std::unordered_map<juce::String, Value, TextBytesHash, TextBytesEqual>;

template <typename Value>
using LowerCaseTextMap = std::unordered_map<juce::String, Value, LowerCaseTextHash, LowerCaseTextEqual>;
} // namespace vexley
