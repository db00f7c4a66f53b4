// File names as bytes and as the program's text: every name, UTF-8 or not, gives its very bytes back and shows
// with its stray bytes as Latin-1 letters; a folder's listing and a read reach each file by those bytes.

#include "foundation/FileNameText.h"
#include "foundation/RegularFiles.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <fstream>

namespace vexley
{
TEST (FileNameText, EveryNameGivesItsBytesBackAndShowsReadably)
{
    const struct
    {
        std::string bytes;
        const char* shown;
        bool isItsOwnText;
    } cases[] = {
        { "Plain", "Plain", true },
        { "Caf\xc3\xa9", "Caf\xc3\xa9", true },
        { "Cafe\xcc\x81", "Caf\xc3\xa9", true },                             // decomposed: shown composed
        { "Caf\xe9 Latin", "Caf\xc3\xa9 Latin", false },                     // Latin-1
        { "Gr\xfc\xdf", "Gr\xc3\xbc\xc3\x9f", false },                       // stray bytes in a row
        { "ab\xc3", "ab\xc3\x83", false },                                   // a character cut short at the end
        { "\xc0\x80", "\xc3\x80\xc2\x80", false },                           // an overlong NUL
        { "\xed\xa0\x80", "\xc3\xad\xc2\xa0\xc2\x80", false },               // a surrogate
        { "\xf4\x90\x80\x80", "\xc3\xb4\xc2\x90\xc2\x80\xc2\x80", false },   // past U+10FFFF
        { "\xee\xbe\x80 \xef\xa3\xbf", "\xee\xbe\x80 \xef\xa3\xbf", false }, // U+EF80, which stands for a byte; U+F8FF
    };
    for (const auto& c : cases)
    {
        const auto text = textOfNativeName (c.bytes);
        SCOPED_TRACE (text);
        EXPECT_TRUE (juce::CharPointer_UTF8::isValidString (text.toRawUTF8(), (int) text.getNumBytesAsUTF8()));
        EXPECT_EQ (nativeNameOfText (text), c.bytes);
        EXPECT_EQ (text.toStdString() == c.bytes, c.isItsOwnText);
        EXPECT_EQ (shownFileName (text), juce::String (juce::CharPointer_UTF8 (c.shown)));
    }
}

// A Latin-1 name beside the UTF-8 name that shows the same: each listed, each read as its own file.
TEST (FileNameText, AListingReachesEachFileByItsBytes)
{
    test::TempFolder folder;
    const std::string names[] = { "Caf\xe9 Latin", "Caf\xc3\xa9 Latin" };
    for (const auto& name : names)
        std::ofstream (nativePath (folder.get()) / (name + ".fx"), std::ios::binary) << name;

    const auto listed = listNamesWithExtension (folder.get(), ".fx");
    ASSERT_EQ (listed.size(), 2);
    for (const auto& text : listed)
    {
        EXPECT_EQ (shownFileName (text), juce::String (juce::CharPointer_UTF8 ("Caf\xc3\xa9 Latin")));
        const auto file = folder / (text + ".fx");
        EXPECT_EQ (fileOfNativePath (nativePath (file)), file);

        juce::MemoryBlock read;
        ASSERT_TRUE (readRegularFile (nativePath (file).c_str(), 100, read)) << text;
        EXPECT_EQ (std::string (static_cast<const char*> (read.getData()), read.getSize()), nativeNameOfText (text));
    }
}
} // namespace vexley
