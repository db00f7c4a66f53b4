/*
 * Both conversions share one routine, which fetches ICU's normaliser for the wanted form and goes
 * through UTF-16 and back only for text not yet in that form. If ICU reports a failure, the caller
 * gets the text back unchanged, with no sign of it.
 */
#include "foundation/TextForms.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <string>

namespace vexley
{
namespace
{
bool isAscii (const juce::String& text)
{
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
        if (*p >= 0x80)
            return false;
    return true;
}

juce::String normalised (const juce::String& text, const icu::Normalizer2* (*instance) (UErrorCode&) )
{
    if (isAscii (text))
        return text;

    UErrorCode status = U_ZERO_ERROR;
    const auto* form = instance (status);
    if (U_FAILURE (status) || form == nullptr)
        return text;

    const auto source = icu::UnicodeString::fromUTF8 (icu::StringPiece (text.toRawUTF8()));
    if (form->isNormalized (source, status) && U_SUCCESS (status))
        return text;

    // A failed check above falls through to here; ICU functions do nothing when handed a status
    // that already holds an error, so it is cleared first.
    status = U_ZERO_ERROR;
    const auto result = form->normalize (source, status);
    if (U_FAILURE (status))
        return text;

    std::string utf8;
    result.toUTF8String (utf8);
    return juce::String::fromUTF8 (utf8.data(), (int) utf8.size());
}
} // namespace

juce::String composedText (const juce::String& text)
{
    return normalised (text, &icu::Normalizer2::getNFCInstance);
}

juce::String decomposedText (const juce::String& text)
{
    return normalised (text, &icu::Normalizer2::getNFDInstance);
}

juce::String countedText (juce::int64 count, const juce::String& noun)
{
    // Only exactly 1 is singular: -1 with "preset" gives "-1 presets".
    return juce::String (count) + " " + noun + (count == 1 ? "" : "s");
}
} // namespace vexley
