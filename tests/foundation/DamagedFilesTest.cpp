// Damaged files the program rewrites are set aside and named to the user; settings files are checked
// before the framework's properties reader parses them.

#include "foundation/DamagedFiles.h"

#include "foundation/MessageSink.h"

#include "support/TestSupport.h"

#include <juce_data_structures/juce_data_structures.h>

#include <gtest/gtest.h>

namespace vexley
{
// The three rounds share one folder and each leaves its kept file there, so the next round finds
// the name taken. The first name has no number and counting starts at 2.
TEST (DamagedFiles, AnUnreadableFileIsKeptAsideNumberedAndNamedToTheUser)
{
    test::TempFolder folder;
    const auto file = folder / "Vexley.settings";

    for (const auto* expected : { "Vexley.settings.unreadable", "Vexley.settings.unreadable.2", "Vexley.settings.unreadable.3" })
    {
        ASSERT_TRUE (file.replaceWithText (juce::String ("damage for ") + expected));
        // The recent messages outlive a round, so they are cleared for the count of one below to
        // mean this round's message.
        messages::clearRecent();

        const auto kept = setAsideUnreadableFile (file, "The shared settings file");

        EXPECT_EQ (kept, folder / expected);
        // Each round writes different text, so this also shows that the new file did not replace
        // one kept earlier.
        EXPECT_EQ (kept.loadFileAsString(), juce::String ("damage for ") + expected);
        EXPECT_FALSE (file.exists()) << "nothing of the damaged file is left to be read again";
        ASSERT_EQ (messages::getRecent().size(), 1);
        EXPECT_TRUE (messages::getRecent()[0].startsWith ("The shared settings file could not be read"));
        EXPECT_TRUE (messages::getRecent()[0].contains (kept.getFullPathName()));
    }
}

// An empty juce::File as the result means nothing was set aside. The empty file stays where it was
// and the user gets no message, as no content was lost.
TEST (DamagedFiles, MissingAndEmptyFilesHoldNothingToKeep)
{
    test::TempFolder folder;
    messages::clearRecent();

    EXPECT_EQ (setAsideUnreadableFile (folder / "missing", "A file"), juce::File());
    ASSERT_TRUE ((folder / "empty").create());
    EXPECT_EQ (setAsideUnreadableFile (folder / "empty", "A file"), juce::File());

    EXPECT_TRUE ((folder / "empty").existsAsFile());
    EXPECT_TRUE (messages::getRecent().isEmpty());
}

TEST (DamagedFiles, AFolderInThePlaceOfAFileIsMovedAsideWhole)
{
    test::TempFolder folder;
    // create also makes the missing parent folder, so "Vexley" becomes a folder where a file is
    // expected.
    ASSERT_TRUE ((folder / "Vexley").getChildFile ("inside").create());

    const auto kept = setAsideUnreadableFile (folder / "Vexley", "The MIDI mappings and favourites of Vexley");

    EXPECT_TRUE (kept.getChildFile ("inside").existsAsFile());
    EXPECT_FALSE ((folder / "Vexley").exists());
}

TEST (DamagedFiles, OnlyPropertiesFilesTheFrameworkCanReadSafelyAreHandedToIt)
{
    test::TempFolder folder;
    const auto file = folder / "settings";

    juce::PropertiesFile::Options options;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    {
        // The scope destroys the PropertiesFile before the checks, so it cannot save again over
        // the damaged contents written later.
        juce::PropertiesFile written (file, options);
        written.setValue ("serviceAddress", "https://example.com");
        ASSERT_TRUE (written.save());
    }
    EXPECT_TRUE (isReadablePropertiesFile (file));

    // A missing file passes, as there is nothing to parse, while an existing empty one is refused.
    EXPECT_TRUE (isReadablePropertiesFile (folder / "missing"));

    ASSERT_TRUE ((folder / "empty").create());
    EXPECT_FALSE (isReadablePropertiesFile (folder / "empty")) << "the framework calls an empty file invalid";

    // In the first case "/>" stands inside a quoted attribute value and closes nothing, so the
    // 50,000 elements really nest; a check that just searched for "/>" would take them for flat.
    // The second and fourth cases are well-formed XML and are refused for their root or their
    // entity declaration.
    const std::pair<const char*, std::string> damaged[] {
        { "nesting hidden behind '/>'", "<PROPERTIES>" + [] { std::string s; for (int i = 0; i < 50000; ++i) s += "<a v='/>'>"; return s; }() },
        { "another root", "<SETTINGS/>" },
        { "noise", "\x01\x02 not XML" },
        { "an entity", "<!DOCTYPE p [<!ENTITY x 'y'>]><PROPERTIES>&x;</PROPERTIES>" },
    };

    for (const auto& [name, text] : damaged)
    {
        ASSERT_TRUE (file.replaceWithData (text.data(), text.size()));
        EXPECT_FALSE (isReadablePropertiesFile (file)) << name;
    }
}

// The plug-in writes XML only; the framework's binary reader trusts the count it reads, so no binary form
// reaches it, however well made.
TEST (HostileSettingsFiles, BinaryFormsAreRefusedBeforeTheFrameworkReadsThem)
{
    test::TempFolder folder;
    const auto file = folder / "settings";

    // Builds an eight-byte header, four bytes of tag and a four-byte count, with no entries after
    // it, whatever the count claims.
    const auto binary = [] (juce::uint32 count) {
        juce::MemoryOutputStream out;
        out.write ("PROP", 4);
        out.writeInt ((int) count);
        return out.getMemoryBlock();
    };

    // 0x80000000 is one more than the largest signed 32-bit value, so it reads as negative when
    // taken as an int. A count of 0 claims nothing false and is refused all the same. The last
    // form gives its length of 8 because the literal holds zero bytes.
    const std::pair<const char*, juce::MemoryBlock> forms[] {
        { "a count that overflows", binary (0x80000000u) },
        { "an empty binary file", binary (0) },
        { "the compressed magic", juce::MemoryBlock ("CPRP\x00\x00\x00\x00", 8) },
    };

    for (const auto& [name, bytes] : forms)
    {
        ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
        EXPECT_FALSE (isReadablePropertiesFile (file)) << name;
    }

    // A file saved by the framework's own writer is valid, so its refusal shows that the format
    // alone decides, not damage.
    juce::PropertiesFile::Options options;
    options.storageFormat = juce::PropertiesFile::storeAsCompressedBinary;
    {
        juce::PropertiesFile written (file, options);
        written.setValue ("a", 1);
        ASSERT_TRUE (written.save());
    }
    EXPECT_FALSE (isReadablePropertiesFile (file)) << "one the framework wrote";
}
} // namespace vexley
