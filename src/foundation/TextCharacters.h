#pragma once

// Characters that text from a user or from outside must not carry into a name: what they do is not what they
// show. Any thread.

#include <juce_core/juce_core.h>

namespace vexley
{
/** C0 controls, DEL and the C1 controls (U+0080..U+009F, which some terminals obey as escapes). */
inline bool isControlCharacter (juce::juce_wchar c) noexcept
{
    return c < 0x20 || (c >= 0x7f && c <= 0x9f);
}

/** Marks, embeddings, overrides and isolates that change the order in which the text around them shows. */
inline bool isDirectionCharacter (juce::juce_wchar c) noexcept
{
    return c == 0x061c || c == 0x200e || c == 0x200f || (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069);
}
} // namespace vexley
