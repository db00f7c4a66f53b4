#include "PresetTestSupport.h"
#include "foundation/FileNameText.h"
#include "foundation/TextForms.h"

#include <chrono>
#include <sys/stat.h>

using namespace vexley;
using namespace vexley::test;

namespace
{
class PresetLoading : public PresetTest
{
};

// Holds the UTF-8 bytes without the closing zero, as the body of a download would.
juce::MemoryBlock textBlock (const juce::String& text) { return juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8()); }
} // namespace

TEST_F (PresetLoading, AMissingPresetIsDownloadedOnceThenLoadedWithItsValues)
{
    useStandIn();
    service.setReply (endpoints::presetDownloadPath,
                      StandInService::Reply::data (textBlock (presetText ("Warm", withDriveAt (0.7f), "pack=\"Bass\""))));
    TestProcessor p;
    p.becomeTopLevel (false);

    // False means that nothing could be loaded yet. The call has still started the download, and
    // the preset is loaded without another call once the file has arrived.
    EXPECT_FALSE (p.loadPreset ("Warm"));
    EXPECT_FALSE (p.loadPreset ("Warm")) << "a second click sends nothing";
    // The name is awaited first: while the download is still running the processor may well be
    // idle, so waiting for idleness alone could end too early. The second wait covers the load
    // itself, after which the drive can be read.
    ASSERT_TRUE (pumpUntil ([&] { return p.getCurrentPresetName() == "Warm"; }));
    ASSERT_TRUE (waitUntilIdle (p));
    EXPECT_FLOAT_EQ (plainValue (*p.drive), 0.7f);
    EXPECT_EQ (service.getRequests (endpoints::presetDownloadPath).size(), 1);
    EXPECT_TRUE (p.getPluginPresetFolder().getChildFile ("Bass/Warm.fx").existsAsFile()) << "filed into its pack";
}

// Accents kept as separate marks (a name typed so, or a file name a system wrote so) are the accented letters:
// the preset loads by either spelling, and its name is the composed one, which the faces draw.
TEST_F (PresetLoading, ADecomposedNameIsTheComposedOne)
{
    // The bytes must be marked as UTF-8, as a String made from a plain char pointer is meant for
    // ASCII.
    const auto utf8 = [] (const char* text) { return juce::String (juce::CharPointer_UTF8 (text)); };
    // Some literals are split because a hex escape takes in all hex digits that follow: in
    // "\x88ber" the b and the e would become part of the escape.
    const struct
    {
        juce::String decomposed, composed;
    } names[] = {
        { utf8 ("U\xcc\x88"
                "ber"),
          utf8 ("\xc3\x9c"
                "ber") },                                // U + U+0308
        { utf8 ("Cafe\xcc\x81"), utf8 ("Caf\xc3\xa9") }, // e + U+0301
        { utf8 ("A\xcc\x8a"
                "ngstro\xcc\x88m"),
          utf8 ("\xc3\x85ngstr\xc3\xb6m") }, // two marks
        { utf8 ("Pin\xcc\x83"
                "a Colada"),
          utf8 ("Pi\xc3\xb1"
                "a Colada") }, // n + U+0303
        { utf8 ("Plain"), utf8 ("Plain") },
    };
    // Rises by 0.05 a round, from 0.15 to 0.6 over five names in two spellings. A value left from
    // an earlier round can therefore not pass for the one just written.
    float value = 0.1f;
    for (const auto& n : names)
    {
        SCOPED_TRACE (n.composed);
        EXPECT_EQ (composedText (n.decomposed), n.composed);
        EXPECT_EQ (composedText (n.composed), n.composed);

        for (const bool fileDecomposed : { true, false })
        {
            TestProcessor p;
            p.becomeTopLevel (false);
            const auto folder = p.getPluginPresetFolder();
            // Removes the file of the round before, which shows as the same name and could be
            // found instead.
            folder.deleteRecursively();
            const auto stored = fileDecomposed ? n.decomposed : n.composed;
            value += 0.05f;
            ASSERT_TRUE (folder.getChildFile ("Bass").createDirectory()
                         && folder.getChildFile ("Bass/" + stored + ".fx").replaceWithText (presetText (stored, withDriveAt (value), "pack=\"Bass\"")));

            // Asked for in the other spelling than the file's.
            EXPECT_TRUE (p.loadPreset (fileDecomposed ? n.composed : n.decomposed));
            ASSERT_TRUE (waitUntilIdle (p));
            EXPECT_FLOAT_EQ (plainValue (*p.drive), value);
            EXPECT_EQ (p.getCurrentPresetName(), n.composed);
        }
    }
}

// A name as a favourite or a host's session keeps it finds the file that shows as it: one in neither Unicode form,
// one whose name is not UTF-8; of two that show alike, the one spelt as asked. A file of such a name that is no
// preset is set aside beside an earlier one, which stays.
TEST_F (PresetLoading, ANameFindsTheFileThatShowsAsItItsOwnSpellingFirst)
{
    const auto utf8 = [] (const char* text) { return juce::String (juce::CharPointer_UTF8 (text)); };
    TestProcessor p;
    p.becomeTopLevel (false);
    addPresetFile (p, "Lead", withDriveAt (0.9f), "Core");
    const struct
    {
        // Kept as raw bytes, since a lone \xe9 is Latin-1 and no valid UTF-8, which a juce::String
        // could not carry unchanged.
        std::string file;
        juce::String asked;
        float drive;
    } cases[] = {
        { "Ti\xc3\xaa\xcc\xa3ng", utf8 ("Ti\xe1\xbb\x87ng"), 0.2f },
        { "\xe0\xa5\x98"
          "ab",
          utf8 ("\xe0\xa4\x95\xe0\xa4\xbc"
                "ab"),
          0.3f },
        { "Caf\xe9 Latin", utf8 ("Caf\xc3\xa9 Latin"), 0.4f },
        { "Caf\xc3\xa9", utf8 ("Caf\xc3\xa9"), 0.5f },   // the older of the two
        { "Cafe\xcc\x81", utf8 ("Cafe\xcc\x81"), 0.6f }, // the newer
    };
    // The files are dated 100 seconds apart in table order, the first at 1600000100. The composed
    // "Café" gets 1600000400 and the decomposed one 1600000500, so asking for the composed
    // spelling must find the older file: the exact spelling counts before the age.
    std::int64_t time = 1600000000;
    for (const auto& c : cases)
        addPresetFileNamed (p, c.file, c.asked, withDriveAt (c.drive), "Odd", time += 100);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.asked);
        // Goes back to a preset with drive 0.9 between the cases, so that a load that does nothing
        // is noticed by its name and value.
        p.loadPreset ("Lead");
        ASSERT_TRUE (waitUntilIdle (p));
        EXPECT_TRUE (p.loadPreset (c.asked));
        ASSERT_TRUE (waitUntilIdle (p));
        EXPECT_EQ (p.getCurrentPresetName(), composedText (c.asked));
        EXPECT_FLOAT_EQ (plainValue (*p.drive), c.drive);
    }

    // Called for the path with its raw byte in the name; the preset text it writes is replaced on
    // the next line.
    const auto broken = addPresetFileNamed (p, "Caf\xe9 Broken", "x", {}, "Odd", time);
    std::ofstream (broken, std::ios::binary) << "no preset";
    // Takes the name the broken file would get when set aside. The new one must then move to
    // another name, here with a 2 before ".broken", and must keep the \xe9 byte as it is.
    std::ofstream (broken.string() + ".broken", std::ios::binary) << "set aside before";
    messages::clearRecent();
    EXPECT_FALSE (p.loadPreset (utf8 ("Caf\xc3\xa9 Broken")));
    EXPECT_TRUE (saidSomething (utf8 ("Preset \"Caf\xc3\xa9 Broken\" could not be loaded: "))) << messages::getRecent().joinIntoString ("|");
    // A file that cannot be opened gives an empty text, so a missing file fails the comparisons
    // below.
    const auto textOf = [] (const std::filesystem::path& path) {
        std::ifstream in (path, std::ios::binary);
        return std::string (std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>());
    };
    EXPECT_FALSE (std::filesystem::exists (broken));
    EXPECT_EQ (textOf (broken.string() + ".broken"), "set aside before");
    EXPECT_EQ (textOf (broken.parent_path() / "Caf\xe9 Broken.fx2.broken"), "no preset");
}

TEST_F (PresetLoading, AFailedDownloadMayBeAskedForAgain)
{
    useStandIn();
    service.setReply (endpoints::presetDownloadPath, StandInService::Reply::text ("no", 404));
    TestProcessor p;
    p.becomeTopLevel (false);

    p.loadPreset ("Gone");
    // The failed download has to clear the noted attempt. Only after that may the second load send
    // a request at once; while the attempt is noted, the same name is held back for a time.
    ASSERT_TRUE (pumpUntil ([&] { return InternalPlugin::lastDownloadAttempt.isEmpty(); }));
    EXPECT_TRUE (p.requestedPresetName.isEmpty());
    p.loadPreset ("Gone");
    EXPECT_TRUE (service.waitForRequests (2, deadlockTimeoutMs));
}

TEST_F (PresetLoading, ANewerVersionIsSwappedInWholeAndTheLocalFileStaysUntilThen)
{
    enum class Service
    {
        answers,
        off,
        refuses,
        stallsThenTheInstanceCloses
    };
    const struct
    {
        const char* what;
        Service service;
        // Whether the new version is expected in the local file's place at the end.
        bool replaced;
    } cases[] = {
        { "the new version arrives", Service::answers, true },
        { "the service is off", Service::off, false },
        { "the service refuses", Service::refuses, false },
        { "the instance closes mid-download", Service::stallsThenTheInstanceCloses, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        presetDir.deleteRecursively();
        // Every round loads "Pad", so an attempt noted in the round before could hold back this
        // round's download.
        InternalPlugin::lastDownloadAttempt.clear();
        messages::clearRecent();
        // A service of its own for the round, as one case shuts it down and the requests are
        // counted from zero.
        StandInService local;
        setServiceBaseAddress (local.getBaseAddress());
        local.setReply (endpoints::presetRecordPath, StandInService::Reply::text ("{}"));
        switch (c.service)
        {
            case Service::answers:
                local.setReply (endpoints::presetDownloadPath,
                                StandInService::Reply::data (textBlock (presetText ("Pad", withDriveAt (0.9f), "pack=\"Bass\" product_version=\"9.00\""))));
                break;
            case Service::refuses:
                local.setReply (endpoints::presetDownloadPath, StandInService::Reply::text ("gone", 404));
                break;
            case Service::stallsThenTheInstanceCloses:
                local.setReply (endpoints::presetDownloadPath, StandInService::Reply::stall());
                break;
            case Service::off:
                break;
        }

        auto p = std::make_unique<TestProcessor>();
        p->becomeTopLevel (false);
        const auto file = p->getPluginPresetFolder().getChildFile ("Bass/Pad.fx");
        ASSERT_TRUE (file.getParentDirectory().createDirectory());
        // The file says 8.00 and drive 0.3, the service's version 9.00 and drive 0.9. The text is
        // kept to prove later that a failed update left the file unchanged to the last character.
        const auto oldText = presetText ("Pad", withDriveAt (0.3f), "pack=\"Bass\" product_version=\"8.00\"");
        ASSERT_TRUE (file.replaceWithText (oldText));
        // The list entry now names a higher version than the file, and this difference is what
        // makes the load ask for a download as well.
        p->getMetaForPreset ("Pad").setProperty ("product_version", 9.0, nullptr); // the service knows a newer one
        if (c.service == Service::off)
            local.stop();

        ASSERT_TRUE (p->loadPreset ("Pad")) << "the load goes on with the file at hand";
        ASSERT_TRUE (waitUntilIdle (*p));
        // The value is that of the old file even when the update succeeds: a new version that
        // arrives later does not replace what has been loaded.
        EXPECT_FLOAT_EQ (plainValue (*p->drive), 0.3f);
        EXPECT_TRUE (file.existsAsFile()) << "the local file stays in place while the download runs";

        if (c.service == Service::stallsThenTheInstanceCloses)
        {
            // The request must have reached the service before the instance is destroyed, or the
            // case would close an instance whose download had not begun.
            ASSERT_TRUE (pumpUntil ([&] { return local.getRequests (endpoints::presetDownloadPath).size() == 1; }));
            p.reset();
            EXPECT_TRUE (InternalPlugin::lastDownloadAttempt.isEmpty()) << "a closed instance holds back no retry";
        }
        else
        {
            ASSERT_TRUE (pumpUntil ([&] { return ! p->api.isDownloading (juce::File()); }));
            // The end of the transfer is not yet the swap, so the file's content is awaited
            // separately.
            if (c.replaced)
                EXPECT_TRUE (pumpUntil ([&] { return file.loadFileAsString().contains ("9.00"); }));
            else // the failed download's end is handled, and told, once: whatever it swapped in came before
                EXPECT_TRUE (pumpUntil ([&] { return saidSomething ("Preset \"Pad\" could not be updated"); }));
        }

        ASSERT_TRUE (file.existsAsFile());
        EXPECT_EQ (file.loadFileAsString().contains ("9.00"), c.replaced);
        if (! c.replaced)
        {
            EXPECT_EQ (file.loadFileAsString(), oldText);
        }
        // Lists all files of the pack, which would also reveal a partial download or a set-aside
        // copy that the checks on Pad.fx cannot see.
        juce::StringArray left;
        for (const auto& f : file.getParentDirectory().findChildFiles (juce::File::findFiles, false, "*"))
            left.add (f.getFileName());
        EXPECT_EQ (left, juce::StringArray ("Pad.fx")) << "nothing renamed or left beside it";
        // Closes the instance while its service still exists. In the case that closed it earlier
        // this does nothing.
        p.reset();
    }
    // The address belonged to a service that went away with its round, so it must not stay set for
    // later tests.
    setServiceBaseAddress ({});
}

TEST_F (PresetLoading, AFileSomeoneElsePutWhereAFailedDownloadWasToLandIsLeftAlone)
{
    // The download stalls; meanwhile another file appears at its target; then the service goes away.
    const struct
    {
        const char* what;
        bool localCopy; // a copy of the preset is at hand, so a newer version comes in beside it
        const char* message;
    } cases[] = {
        { "a preset that is not here", false, "Preset \"Pad\" is not installed, and its download from the service failed" },
        { "a newer version of a local preset", true, "Preset \"Pad\" could not be updated; the local copy stays" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        presetDir.deleteRecursively();
        InternalPlugin::lastDownloadAttempt.clear();
        messages::clearRecent();
        StandInService local;
        setServiceBaseAddress (local.getBaseAddress());
        local.setReply (endpoints::presetRecordPath, StandInService::Reply::text ("{}"));
        auto stalled = StandInService::Reply::data (textBlock (presetText ("Pad", withDriveAt (0.9f), "pack=\"Bass\" product_version=\"9.00\"")));
        // The service sends 16 bytes of the body and then falls silent. The download is thus truly
        // under way, which leaves time to put another file at its target.
        stalled.behaviour = StandInService::Behaviour::stallMidBody;
        stalled.bytesBeforeStall = 16;
        local.setReply (endpoints::presetDownloadPath, stalled);

        TestProcessor p;
        p.becomeTopLevel (false);
        const auto folder = p.getPluginPresetFolder();
        const auto file = folder.getChildFile ("Bass/Pad.fx");
        const auto oldText = presetText ("Pad", withDriveAt (0.3f), "pack=\"Bass\" product_version=\"8.00\"");
        if (c.localCopy)
        {
            ASSERT_TRUE (file.getParentDirectory().createDirectory() && file.replaceWithText (oldText));
            p.getMetaForPreset ("Pad").setProperty ("product_version", 9.0, nullptr);
        }

        p.loadPreset ("Pad");
        ASSERT_TRUE (pumpUntil ([&] { return local.getRequests (endpoints::presetDownloadPath).size() == 1; }));
        // Where the download is to land depends on the local copy. With one, it goes beside it as
        // Pad.fx.incoming; without one, directly into the preset folder, to be filed into its pack
        // afterwards.
        const auto target = c.localCopy ? folder.getChildFile ("Bass/Pad.fx.incoming") : folder.getChildFile ("Pad.fx");
        // A valid preset with the highest version of the three, so nothing in its content would
        // keep it from being loaded. Drive 0.6 marks it, against 0.3 in the local copy and 0.9 in
        // the download.
        const auto othersText = presetText ("Pad", withDriveAt (0.6f), "pack=\"Bass\" product_version=\"9.50\"");
        ASSERT_TRUE (target.getParentDirectory().createDirectory() && target.replaceWithText (othersText));
        // Ends the stalled transfer, and only now does the download fail. The other file is
        // already in place by then, so the clean-up after the failure meets it.
        local.stop();

        ASSERT_TRUE (pumpUntil ([&] { return ! p.api.isDownloading (juce::File()); }));
        pumpFor (0);
        ASSERT_TRUE (waitUntilIdle (p));
        EXPECT_TRUE (saidSomething (c.message)) << messages::getRecent().joinIntoString (" | ");
        EXPECT_EQ (target.loadFileAsString(), othersText) << "neither moved, loaded from nor deleted";
        // Excludes the other file's value instead of expecting a fixed one, since in the first
        // case no preset is loaded at all.
        EXPECT_GT (std::abs (plainValue (*p.drive) - 0.6f), 0.01f) << "the other file was not loaded";
        if (c.localCopy)
        {
            EXPECT_EQ (file.loadFileAsString(), oldText) << "the local copy stays";
        }
        else
        {
            EXPECT_FALSE (file.exists()) << "not filed into its pack";
        }
    }
    setServiceBaseAddress ({});
}

TEST_F (PresetLoading, ANewerVersionFromTheServiceNeverReplacesThePresetInTheUsersOwnPack)
{
    // Another user's upload of that name, filed under "User" as a user's own save is, and newer than the file here.
    useStandIn();
    service.setReply (endpoints::presetRecordPath, StandInService::Reply::text ("{}"));
    service.setReply (endpoints::presetDownloadPath,
                      StandInService::Reply::data (textBlock (presetText ("Pad", withDriveAt (0.9f), "pack=\"User\" product_version=\"9.00\""))));

    TestProcessor p;
    p.becomeTopLevel (false);
    const auto folder = p.getPluginPresetFolder();
    const auto own = folder.getChildFile ("User/Pad.fx");
    // Same pack name as the download but an older version, so neither the pack nor the version
    // speaks against a replacement. The file has to be kept because it lies in the user's own
    // pack.
    const auto ownText = presetText ("Pad", withDriveAt (0.3f), "pack=\"User\" product_version=\"8.00\"");
    ASSERT_TRUE (own.getParentDirectory().createDirectory() && own.replaceWithText (ownText));
    p.getMetaForPreset ("Pad").setProperty ("product_version", 9.0, nullptr);

    ASSERT_TRUE (p.loadPreset ("Pad"));
    ASSERT_TRUE (waitUntilIdle (p));
    // Three things must have happened: the request was sent, the transfer is over, and no download
    // is left directly in the preset folder. The last shows that the arrived file has been dealt
    // with, so that the checks below do not run too early.
    ASSERT_TRUE (pumpUntil ([&] {
        return service.getRequests (endpoints::presetDownloadPath).size() == 1 && ! p.api.isDownloading (juce::File())
               && ! folder.getChildFile ("Pad.fx").exists();
    }));
    ASSERT_TRUE (waitUntilIdle (p));

    EXPECT_TRUE (own.loadFileAsString() == ownText) << "the user's own preset was replaced by a download";
    EXPECT_EQ (p.getFileForPreset ("Pad"), own);
    EXPECT_FLOAT_EQ (plainValue (*p.drive), 0.3f);
}

TEST_F (PresetLoading, AnAttemptHoldsBackRetriesOnlyForAWhile)
{
    useStandIn();
    service.setReply (endpoints::presetDownloadPath, StandInService::Reply::text ("gone", 404));
    TestProcessor p;
    p.becomeTopLevel (false);

    // Another instance asked for it just now.
    InternalPlugin::lastDownloadAttempt = "Far";
    InternalPlugin::lastDownloadAttemptMs = juce::Time::getMillisecondCounter();
    EXPECT_FALSE (p.loadPreset ("Far"));
    // Nothing queued now, and nothing reaches the service later: a loaded machine may take longer than the pause.
    EXPECT_FALSE (p.api.isDownloading (juce::File()));
    pumpFor (200);
    EXPECT_TRUE (service.getRequests (endpoints::presetDownloadPath).isEmpty());

    // Moves the noted time back by the full pause, so that at least downloadRetryMs has passed and
    // the test need not wait for it.
    InternalPlugin::lastDownloadAttemptMs -= InternalPlugin::downloadRetryMs; // as if that was long ago
    EXPECT_FALSE (p.loadPreset ("Far"));
    EXPECT_TRUE (pumpUntil ([&] { return service.getRequests (endpoints::presetDownloadPath).size() == 1; }))
        << "an old attempt holds back nothing";
}

TEST_F (PresetLoading, HostileFilesAreRefusedQuicklySetAsideAndChangeNothing)
{
    TestProcessor p;
    p.becomeTopLevel (false);
    // Loaded first as the state that must survive: after each refusal the name must still be
    // "Good" and the drive 0.6.
    addPresetFile (p, "Good", withDriveAt (0.6f));
    ASSERT_TRUE (p.loadPreset ("Good"));
    ASSERT_TRUE (waitUntilIdle (p));

    const auto folder = p.getPluginPresetFolder().getChildFile ("User");
    // Sixty-five elements opened inside each other and never closed; with the Preset element
    // around them the text is 66 levels deep.
    juce::String deep;
    for (int i = 0; i < 65; ++i)
        deep << "<a>";
    // A processor of another name, whose state is well formed but belongs to a different plug-in.
    // It tests the check on the content, not on the XML.
    TestProcessor foreign ("Other");
    const auto foreignState = stateOf (foreign);

    struct Case
    {
        const char* name;
        std::function<void (const juce::File&)> make;
    };
    // The files fail at different points: no XML, a document type with an entity, deep nesting, a
    // size of 33 * 1024 * 1024 = 34603008 blanks, an empty state and a foreign state. The last two
    // are no regular files: opening a pipe to read waits for a writer, and /dev/zero has no end.
    const Case cases[] = {
        { "NotXml", [] (const juce::File& f) { f.replaceWithText ("this is no preset"); } },
        { "Dtd", [&] (const juce::File& f) { f.replaceWithText ("<!DOCTYPE Preset [<!ENTITY x \"x\">]>" + presetText ("Dtd", withDriveAt (0.1f))); } },
        { "Deep", [&] (const juce::File& f) { f.replaceWithText ("<Preset name=\"Deep\">" + deep); } },
        { "Huge", [] (const juce::File& f) { juce::FileOutputStream out (f); out.setPosition (0); out.truncate(); out.writeRepeatedByte (' ', 33 * 1024 * 1024); } },
        { "EmptyState", [&] (const juce::File& f) { f.replaceWithText ("<Preset name=\"EmptyState\" state=\"\"/>"); } },
        { "Foreign", [&] (const juce::File& f) { f.replaceWithText (presetText ("Foreign", foreignState)); } },
        { "Fifo", [] (const juce::File& f) { ::mkfifo (f.getFullPathName().toRawUTF8(), 0600); } },
        { "Zero", [] (const juce::File& f) { f.deleteFile(); juce::File ("/dev/zero").createSymbolicLink (f, true); } },
    };

    for (const auto& c : cases)
    {
        const auto file = folder.getChildFile (juce::String (c.name) + ".fx");
        c.make (file);
        messages::clearRecent();

        // A pipe or an endless file that were read would hold the load until the test's time-out.
        EXPECT_FALSE (p.loadPreset (c.name)) << c.name;
        ASSERT_TRUE (waitUntilIdle (p));

        EXPECT_EQ (p.getCurrentPresetName(), "Good") << c.name;
        EXPECT_FLOAT_EQ (plainValue (*p.drive), 0.6f) << c.name;
        EXPECT_TRUE (saidSomething ("Preset \"" + juce::String (c.name) + "\" could not be loaded: ")) << c.name;
        // exists() follows a link to its target, so the link is asked about separately. The same
        // holds for the set-aside name below, where the link itself was moved.
        EXPECT_FALSE (file.exists() || file.isSymbolicLink()) << c.name;
        EXPECT_TRUE (file.getSiblingFile (file.getFileName() + ".broken").exists()
                     || file.getSiblingFile (file.getFileName() + ".broken").isSymbolicLink())
            << c.name << " set aside";
    }

    EXPECT_FALSE (p.loadPreset ("../Good")) << "a name is never a path";
}

TEST_F (PresetLoading, StepsWrapAndAnUnlistedNameStepsFromBeforeTheFirst)
{
    struct Step
    {
        const char* current;
        bool next;
        const char* expected;
    };
    // The list is X, Y, Z. At the ends a step wraps: back from X gives Z, on from Z gives X. Q is
    // not listed and counts as index -1, so next gives 0, which is X, and previous gives -2, which
    // wraps to 1 in a list of three, which is Y.
    const Step steps[] = { { "Y", false, "X" }, { "Y", true, "Z" }, { "X", false, "Z" }, { "Z", true, "X" }, { "Q", false, "Y" }, { "Q", true, "X" } };

    for (const auto& s : steps)
    {
        presetDir.deleteRecursively();
        TestProcessor p;
        p.becomeTopLevel (false);
        for (auto* name : { "X", "Y", "Z", "Q" })
            addPresetFile (p, name, stateOf (p));
        {
            // The list is set by hand and marked as built, so that Q has a file on disk but no
            // place in the list. The lock covers the list and the current name together, so they
            // change as one.
            const juce::ScopedLock ml (p.metaLock);
            p.presetNames = { "X", "Y", "Z" };
            p.presetListInitialised = true;
            p.metaTree = juce::ValueTree ("meta");
            p.metaTree.setProperty ("name", s.current, nullptr);
        }

        s.next ? p.nextPreset() : p.prevPreset();
        // Checked before the wait on purpose: the name has to change with the step itself, so that
        // quick repeated steps go on from the new place even while a load is running.
        EXPECT_EQ (p.getCurrentPresetName(), s.expected) << s.current << (s.next ? " next" : " previous");
        ASSERT_TRUE (waitUntilIdle (p));
    }

    // The last round's folder still holds four presets, so valid indices run from 0 to 3, and both
    // -1 and 5 lie outside.
    TestProcessor p;
    p.setPreset (-1);
    p.setPreset (5);
    EXPECT_TRUE (p.requestedPresetName.isEmpty()) << "an index outside the list loads nothing";
}

TEST_F (PresetLoading, OldFilesAskForTheirRecordOnce)
{
    useStandIn();
    service.setReply (endpoints::presetRecordPath, StandInService::Reply::text ("{}"));

    struct Case
    {
        const char* version;
        int requests;
    };
    // A file without a version or with 8.17 asks for its record, one with 8.18 does not. The two
    // neighbouring versions pin down the exact border.
    const Case cases[] = { { nullptr, 1 }, { "8.17", 1 }, { "8.18", 0 } };
    // The service counts requests over the whole test, so this is a running total: 1, 2 and 2
    // after the three cases.
    int expected = 0;
    // Queued behind whatever the load asked for, on the same worker: once it has arrived, so has the record's request.
    const juce::String sentinelPath ("/sentinel");
    service.setReply (sentinelPath, StandInService::Reply::text ("{}"));
    int sentinels = 0;

    for (const auto& c : cases)
    {
        TestProcessor p;
        p.becomeTopLevel (false);
        // The processor's own metadata says 8.28. If that were taken in place of the file's
        // version, the first two cases would ask for nothing.
        p.metaTree.setProperty ("product_version", "8.28", nullptr);
        const juce::String name = c.version == nullptr ? "NoVersion" : c.version;
        const auto attributes = c.version == nullptr ? juce::String() : "product_version=\"" + juce::String (c.version) + "\"";
        const auto file = p.getPluginPresetFolder().getChildFile ("User/" + name + ".fx");
        ASSERT_TRUE (file.getParentDirectory().createDirectory());
        ASSERT_TRUE (file.replaceWithText (presetText (name, stateOf (p), attributes)));

        // The state inside was saved now (8.28): only the file's own version decides.
        ASSERT_TRUE (p.loadPreset (name));
        ASSERT_TRUE (waitUntilIdle (p));
        expected += c.requests;
        // Shows that no request came without waiting for a fixed time: when this one has arrived,
        // a record request queued before it would have arrived too.
        p.api.addRequest (service.url (sentinelPath));
        ASSERT_TRUE (pumpUntil ([&] { return service.getRequests (sentinelPath).size() == sentinels + 1; }));
        ++sentinels;
        EXPECT_EQ (service.getRequests (endpoints::presetRecordPath).size(), expected) << name;
    }
}

namespace
{
juce::String text8 (const char* text) { return juce::String (juce::CharPointer_UTF8 (text)); }

// Reads the file unchanged, with no conversion of line ends or text. A file that cannot be opened
// gives an empty string.
std::string bytesOf (const std::filesystem::path& path)
{
    std::ifstream in (path, std::ios::binary);
    return std::string (std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>());
}

// Counts the entries directly in the folder whose last ending is ".fx". A set-aside "x.fx.broken"
// has the ending ".broken" and does not count.
int presetFilesIn (const std::filesystem::path& folder)
{
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator (folder))
        files += entry.path().extension() == ".fx" ? 1 : 0;
    return files;
}
} // namespace

// Names spelt decomposed, in neither form or in Latin-1 among ten others: next reaches every preset once, in
// the order the names show, and previous goes back the same way.
TEST_F (PresetLoading, StepsReachEveryPresetInTheOrderTheNamesShow)
{
    const juce::StringArray core { "Airy Pad", "Bright Pluck", "Deep Bass", "Echo Lead", "Glass Keys",
                                   "Hollow Wind", "Night Drive", "Soft Strings", "Vowel Quack", "Wobble Lift" };
    // The file name's bytes on disk beside the name the preset must show. The two differ for the
    // decomposed, mixed and Latin-1 spellings.
    struct Odd
    {
        std::string bytes;
        juce::String shown;
    };
    const Odd cafeDecomposed { "Cafe\xcc\x81", text8 ("Caf\xc3\xa9") }, cafeLatin1 { "Caf\xe9", text8 ("Caf\xc3\xa9") },
        tieng { "Ti\xc3\xaa\xcc\xa3ng", text8 ("Ti\xe1\xbb\x87ng") }, cremeLatin1 { "Cr\xe8me", text8 ("Cr\xc3\xa8me") },
        plain { "Cafe", "Cafe" };
    const struct
    {
        std::vector<Odd> user;
        // The full order expected, with the odd names among the ten others. "Café" has to stand
        // between "Bright Pluck" and "Deep Bass" however its file name is spelt, since sorting by
        // raw bytes could move it.
        juce::StringArray order;
    } cases[] = {
        { { cafeDecomposed }, { "Airy Pad", "Bright Pluck", text8 ("Caf\xc3\xa9"), "Deep Bass", "Echo Lead", "Glass Keys", "Hollow Wind", "Night Drive", "Soft Strings", "Vowel Quack", "Wobble Lift" } },
        { { cafeLatin1 }, { "Airy Pad", "Bright Pluck", text8 ("Caf\xc3\xa9"), "Deep Bass", "Echo Lead", "Glass Keys", "Hollow Wind", "Night Drive", "Soft Strings", "Vowel Quack", "Wobble Lift" } },
        { { tieng }, { "Airy Pad", "Bright Pluck", "Deep Bass", "Echo Lead", "Glass Keys", "Hollow Wind", "Night Drive", "Soft Strings", text8 ("Ti\xe1\xbb\x87ng"), "Vowel Quack", "Wobble Lift" } },
        { { cafeDecomposed, cremeLatin1, tieng },
          { "Airy Pad", "Bright Pluck", text8 ("Caf\xc3\xa9"), text8 ("Cr\xc3\xa8me"), "Deep Bass", "Echo Lead", "Glass Keys", "Hollow Wind", "Night Drive", "Soft Strings", text8 ("Ti\xe1\xbb\x87ng"), "Vowel Quack", "Wobble Lift" } },
        { { plain }, { "Airy Pad", "Bright Pluck", "Cafe", "Deep Bass", "Echo Lead", "Glass Keys", "Hollow Wind", "Night Drive", "Soft Strings", "Vowel Quack", "Wobble Lift" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.order.joinIntoString ("|"));
        presetDir.deleteRecursively();
        TestProcessor p;
        p.becomeTopLevel (false);
        const auto state = stateOf (p);
        for (const auto& name : core)
            addPresetFile (p, name, state, "Core");
        for (const auto& odd : c.user)
            addPresetFileNamed (p, odd.bytes, odd.shown, state, "User", 1600000000);
        p.getPresetNames();
        // Starts at index 0, on which the step arithmetic below relies.
        ASSERT_TRUE (p.loadPreset (c.order[0]));
        ASSERT_TRUE (waitUntilIdle (p));

        const int size = c.order.size();
        // One full round forward ends at index 0 again, and the round backward starts from there
        // without another load.
        for (const int direction : { 1, -1 })
            for (int step = 1; step <= size; ++step)
            {
                direction > 0 ? p.nextPreset() : p.prevPreset();
                ASSERT_TRUE (waitUntilIdle (p));
                // In C++ the remainder keeps the sign of the dividend, so the size is added before
                // the second remainder. With 11 names the first step back gives (-1 + 11) % 11 =
                // 10, the last name, and the eleventh gives 0, the first.
                ASSERT_EQ (p.getCurrentPresetName(), c.order[((direction * step) % size + size) % size])
                    << (direction > 0 ? "next" : "previous") << ", step " << step;
            }
    }
}

// Of two files that show as one name (composed and decomposed, Latin-1 and UTF-8), the one loaded is the one a
// save writes: the other keeps its bytes. A preset loaded from a Latin-1 file is saved into that file.
TEST_F (PresetLoading, ASaveWritesTheFileLoadedAndNoOther)
{
    const struct
    {
        std::string chosen, other; // file names' bytes; no other file for ""
    } cases[] = {
        { "Caf\xc3\xa9", "Cafe\xcc\x81" },
        { "Cafe\xcc\x81", "Caf\xc3\xa9" },
        { "Caf\xe9", "Caf\xc3\xa9" },
        { "Caf\xc3\xa9", "Caf\xe9" },
        { "Caf\xe9", "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.chosen + " beside " + c.other);
        presetDir.deleteRecursively();
        TestProcessor p;
        p.becomeTopLevel (false);
        // The chosen file is 100 seconds older than the other and shows the same name. A lookup by
        // name that takes the newest would therefore end at the other file.
        const auto chosen = addPresetFileNamed (p, c.chosen, text8 ("Caf\xc3\xa9"), withDriveAt (0.2f), "User", 1600000000);
        std::string otherBytes;
        if (! c.other.empty())
            otherBytes = bytesOf (addPresetFileNamed (p, c.other, text8 ("Caf\xc3\xa9"), withDriveAt (0.4f), "User", 1600000100));

        // Loaded by its path, since the shown name alone cannot tell the two files apart. The save
        // further down gets no path and has to remember this one.
        ASSERT_TRUE (p.loadPresetFile (fileOfNativePath (chosen)));
        ASSERT_TRUE (waitUntilIdle (p));
        ASSERT_FLOAT_EQ (plainValue (*p.drive), 0.2f);
        // updateValue takes a position from 0 to 1, so the plain 0.7 is converted first. It
        // differs from the 0.2 and 0.4 in the files, so it can only have come from the save.
        p.drive->updateValue (p.drive->convertTo0to1 (0.7f), true);
        ASSERT_TRUE (p.saveCurrentPreset());

        EXPECT_EQ (presetFilesIn (chosen.parent_path()), c.other.empty() ? 1 : 2) << "no file written beside them";
        if (! c.other.empty())
        {
            EXPECT_TRUE (bytesOf (chosen.parent_path() / (c.other + ".fx")) == otherBytes) << "the other file untouched";
        }

        // A second processor reads the file from disk, so the value cannot come from what the
        // first still holds in memory.
        TestProcessor reader;
        reader.becomeTopLevel (false);
        ASSERT_TRUE (reader.loadPresetFile (fileOfNativePath (chosen)));
        ASSERT_TRUE (waitUntilIdle (reader));
        EXPECT_FLOAT_EQ (plainValue (*reader.drive), 0.7f) << "the chosen file holds what was saved";
    }
}

// Names as tools name copies ("~..."), or holding ":" or "\": each loads by its name (a favourite, a host's state),
// is reached by next and previous, and saves into its own file.
TEST_F (PresetLoading, NamesWithTildesColonsAndBackslashesWorkOnEveryRoad)
{
    for (const auto* name : { "~Copy of Lead", "a:b", "back\\slash" })
    {
        SCOPED_TRACE (name);
        presetDir.deleteRecursively();
        TestProcessor p;
        p.becomeTopLevel (false);
        // With a preset added before and after, the list has three entries. A step in either
        // direction then reaches a different preset wherever the odd name sorts, and the opposite
        // step must lead back.
        addPresetFile (p, "0 Before", withDriveAt (0.1f));
        const auto file = addPresetFileNamed (p, name, name, withDriveAt (0.3f), "User", 1600000000);
        addPresetFile (p, "zz After", withDriveAt (0.5f));
        p.getPresetNames();

        EXPECT_TRUE (p.loadPreset (name)) << "by name";
        ASSERT_TRUE (waitUntilIdle (p));
        EXPECT_FLOAT_EQ (plainValue (*p.drive), 0.3f);

        // A step away and one back, each way.
        for (const bool next : { true, false })
        {
            next ? p.nextPreset() : p.prevPreset();
            ASSERT_TRUE (waitUntilIdle (p));
            // Proves that the first step really moved; otherwise two steps that do nothing would
            // pass the check on the way back.
            ASSERT_NE (p.getCurrentPresetName(), juce::String (name));
            next ? p.prevPreset() : p.nextPreset();
            ASSERT_TRUE (waitUntilIdle (p));
            EXPECT_EQ (p.getCurrentPresetName(), juce::String (name)) << (next ? "previous" : "next");
            EXPECT_FLOAT_EQ (plainValue (*p.drive), 0.3f);
        }

        // Taken before the drive changes from 0.3 to 0.6, so that different bytes afterwards show
        // that the save reached this file. The count of three then rules out an additional file
        // under an altered name.
        const auto before = bytesOf (file);
        p.drive->updateValue (p.drive->convertTo0to1 (0.6f), true);
        EXPECT_TRUE (p.saveCurrentPreset()) << messages::getRecent().joinIntoString ("|");
        EXPECT_FALSE (bytesOf (file) == before) << "saved into its own file";
        EXPECT_EQ (presetFilesIn (file.parent_path()), 3) << "no file written beside it";
    }
}
