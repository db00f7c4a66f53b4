#include "foundation/FileNameText.h"

#include "foundation/TextForms.h"

namespace vexley
{
namespace
{
constexpr unsigned char leadOfByteCharacters = 0xee; // U+EF80..U+EFFF are EE BE 80 .. EE BF BF

bool inRange (unsigned char c, unsigned char low, unsigned char high) { return c >= low && c <= high; }

bool isAscii (const juce::String& text)
{
    for (auto p = text.toRawUTF8(); *p != 0; ++p)
        if ((unsigned char) *p >= 0x80)
            return false;
    return true;
}

/** The length of the well-formed UTF-8 character at text[i] (RFC 3629: no overlong form, surrogate or value past
    U+10FFFF), 0 when there is none. */
size_t characterLength (std::string_view text, size_t i)
{
    const auto at = [&] (size_t k) { return i + k < text.size() ? (unsigned char) text[i + k] : (unsigned char) 0; };
    const auto c = at (0);
    const auto follows = [&] (size_t k) { return inRange (at (k), 0x80, 0xbf); };

    if (c < 0x80)
        return 1;
    if (inRange (c, 0xc2, 0xdf))
        return follows (1) ? 2 : 0;
    if (inRange (c, 0xe0, 0xef))
    {
        const auto low = c == 0xe0 ? 0xa0 : 0x80, high = c == 0xed ? 0x9f : 0xbf;
        return inRange (at (1), (unsigned char) low, (unsigned char) high) && follows (2) ? 3 : 0;
    }
    if (inRange (c, 0xf0, 0xf4))
    {
        const auto low = c == 0xf0 ? 0x90 : 0x80, high = c == 0xf4 ? 0x8f : 0xbf;
        return inRange (at (1), (unsigned char) low, (unsigned char) high) && follows (2) && follows (3) ? 4 : 0;
    }
    return 0;
}

/** Whether the well-formed character at text[i] is one of those standing for a byte. */
bool isByteCharacter (std::string_view text, size_t i)
{
    return (unsigned char) text[i] == leadOfByteCharacters && i + 1 < text.size() && inRange ((unsigned char) text[i + 1], 0xbe, 0xbf);
}

void appendCharacter (std::string& out, juce::juce_wchar c)
{
    char bytes[4];
    const auto length = juce::CharPointer_UTF8 (bytes).getBytesRequiredFor (c);
    juce::CharPointer_UTF8 (bytes).write (c);
    out.append (bytes, length);
}

juce::String fromWellFormed (const std::string& utf8) { return juce::String::fromUTF8 (utf8.data(), (int) utf8.size()); }
} // namespace

juce::String textOfNativeName (std::string_view bytes)
{
    std::string text;
    text.reserve (bytes.size());
    for (size_t i = 0; i < bytes.size();)
    {
        const auto length = characterLength (bytes, i);
        if (length > 0 && ! (length == 3 && isByteCharacter (bytes, i)))
        {
            text.append (bytes.substr (i, length));
            i += length;
            continue;
        }

        // A stray byte, or a byte of a character that stands for bytes here: each byte its character.
        for (size_t end = i + (length > 0 ? length : 1); i < end; ++i)
            appendCharacter (text, 0xef00 + (unsigned char) bytes[i]);
    }
    return fromWellFormed (text);
}

std::string nativeNameOfText (const juce::String& text)
{
    const std::string utf8 = text.toStdString();
    if (utf8.find ((char) leadOfByteCharacters) == std::string::npos)
        return utf8;

    std::string bytes;
    bytes.reserve (utf8.size());
    for (size_t i = 0; i < utf8.size(); ++i)
    {
        if (isByteCharacter (utf8, i) && i + 2 < utf8.size())
        {
            // EE BE/BF xx is U+EF80 + ((second & 1) << 6 | (third & 0x3f)): the byte 0x80 + those seven bits.
            bytes += (char) (0x80 | (((unsigned char) utf8[i + 1] & 0x01) << 6) | ((unsigned char) utf8[i + 2] & 0x3f));
            i += 2;
        }
        else
        {
            bytes += utf8[i];
        }
    }
    return bytes;
}

juce::String shownFileName (const juce::String& text)
{
    if (isAscii (text))
        return text;

    const auto bytes = nativeNameOfText (text);
    std::string shown;
    shown.reserve (bytes.size() + bytes.size() / 2);
    for (size_t i = 0; i < bytes.size();)
    {
        if (const auto length = characterLength (bytes, i); length > 0)
        {
            shown.append (bytes, i, length);
            i += length;
        }
        else
        {
            appendCharacter (shown, (unsigned char) bytes[i++]); // Latin-1 is the first 256 characters
        }
    }
    return composedText (fromWellFormed (shown));
}

std::filesystem::path nativePath (const juce::File& file) { return std::filesystem::path (nativeNameOfText (file.getFullPathName())); }

juce::File fileOfNativePath (const std::filesystem::path& path) { return juce::File (textOfNativeName (path.native())); }

juce::File fileNamedIn (const juce::File& folder, const juce::String& name)
{
    return juce::File (folder.getFullPathName() + juce::File::getSeparatorString() + name);
}
} // namespace vexley
