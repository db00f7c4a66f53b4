#pragma once

// File names are bytes on this system and text in the program. A name that is well-formed UTF-8 is its own text;
// any other (a Latin-1 name copied from an older system) becomes text that gives the very same bytes back, so the
// file it names is still the one opened, and it is shown with each stray byte as the Latin-1 letter it most likely
// was. Paths made from a folder's listing here are handed back to the system here (nativeNameOfText), never
// through the framework's file functions, which would look for the text's own bytes.
// Any thread.

#include <juce_core/juce_core.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace vexley
{
/** The text standing for a file name's (or a path's) bytes: each well-formed UTF-8 character as it is, and each
    other byte, as well as each byte of a character U+EF80..U+EFFF (the characters this text uses for bytes), as
    the private-use character U+EF00 + byte. */
juce::String textOfNativeName (std::string_view bytes);

/** The bytes textOfNativeName made the text from; for other text its UTF-8 bytes, the characters U+EF80..U+EFFF
    each as one byte. */
std::string nativeNameOfText (const juce::String& text);

/** The name as it is shown and compared: its well-formed characters as they are and each other byte as the
    Latin-1 letter, in Unicode's composed form (composedText). */
juce::String shownFileName (const juce::String& text);

/** The system's path of a file whose path is such text. */
std::filesystem::path nativePath (const juce::File& file);

/** The file of a system path, its path as such text. */
juce::File fileOfNativePath (const std::filesystem::path& path);

/** The file of that name (such text) directly in folder. The name is only a name: unlike getChildFile, a leading
    "~" is no home folder. */
juce::File fileNamedIn (const juce::File& folder, const juce::String& name);
} // namespace vexley
