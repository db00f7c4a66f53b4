// Replies that hold more than the program keeps, fetched from the stand-in service the way the program fetches
// them: the current preset's record (as the save panel asks for it) and a sign-in. Each is refused where it
// comes in, with a message, and changes nothing: the host's session state, a preset saved afterwards and the
// user file at the next start all read back. Replies within the bounds, one after another, never add up: each
// record of a preset (or of its clip, or of the signed-in user) replaces the one before, so the state, the preset
// file, the library's list and the user file still save after any number of them.

#include "account/LoginLayout.h"
#include "account/UserProfileLayout.h"
#include "core/InternalPluginTestSupport.h"
#include "editor/AP_Editor.h"
#include "foundation/MessageSink.h"
#include "foundation/Shared.h"
#include "foundation/ValueTreeReader.h"
#include "foundation/globals.h"
#include "library/libraryManager.h"
#include "service/API_Adaptor.h"
#include "service/Endpoints.h"
#include "service/ServiceAddress.h"

#include "support/SignedIn.h"
#include "support/StandInService.h"

#include <gtest/gtest.h>

#include <functional>

using namespace vexley;
using namespace vexley::test;

namespace
{
using SharedData = juce::SharedResourcePointer<MySharedData>;

/** A JSON object's text: head's members, then fields more of the form "extraN":"value", then tail. */
juce::String objectWithFields (const juce::String& head, int fields, const juce::String& tail)
{
    juce::String text = head;
    for (int i = 0; i < fields; ++i)
        text << ",\"extra" << i << "\":\"value\"";
    return text + tail;
}

bool anyMessageContains (const juce::String& part)
{
    for (const auto& m : messages::getRecent())
        if (m.containsIgnoreCase (part))
            return true;
    return false;
}

/** Whether the service's part of a user tree holds a field or a node of that name. */
bool serviceSaid (const juce::ValueTree& user, const juce::String& name)
{
    if (servicepart::has (user, name))
        return true;
    for (const auto& record : user.getChildWithName (servicepart::node))
        if (record.getChildWithName (name).isValid())
            return true;
    return false;
}

juce::Array<juce::File> filesEndingWith (const juce::File& folder, const juce::String& ending)
{
    juce::Array<juce::File> found;
    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFiles))
        if (entry.getFile().getFileName().endsWith (ending))
            found.add (entry.getFile());
    return found;
}

/** A preset file of addPresetFile names no version, so its load asks the service for the preset's record (twice,
    when the first request is out before the second is queued; the second goes out at the worker's next round).
    Whether each is answered and handled, so that none fetches a record a test scripts afterwards. */
bool loadsRequestsAreHandled (TestProcessor& p)
{
    return p.api.getPendingRequests().isEmpty() && ! p.api.isThreadRunning() && p.api.getRecentResponses().isEmpty();
}

class RepliesPastTheBounds : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (service.isRunning());
        appDir.deleteRecursively();
        presetDir.deleteRecursively();
        messages::clearRecent();
        setServiceBaseAddress (service.getBaseAddress());
    }

    void TearDown() override { setServiceBaseAddress ({}); }

    StandInService service;
};
} // namespace

TEST_F (RepliesPastTheBounds, AreRefusedWithAMessageAndTheProgramStillReadsItsOwnStateAndFiles)
{
    const auto record = [] (int fields) {
        return objectWithFields (R"({"preset":{"name":"Pad","product_name":"TestPlugin","id":3)", fields, "}}");
    };
    const auto signIn = [] (int fields) {
        return objectWithFields (R"({"id":7,"email":"ann@example.com")", fields, "}");
    };

    // How each reply reaches the program: the save panel's fetch and hand-over, or the sign-in form.
    const std::function<void (TestProcessor&)> fetchTheRecord = [] (TestProcessor& p) {
        const auto request = p.currentPresetRecordRequest (true);
        ASSERT_FALSE (request.isEmpty());
        const auto text = API_Adaptor::fetch (request.url, request.timeoutMs, request.method).text;
        p.api.saveResponse (request.url, text);
        p.api.dispatchPendingMessages();
    };
    const std::function<void (TestProcessor&)> signInWithTheForm = [] (TestProcessor&) {
        LoginLayout login;
        login.setBounds (0, 0, 200, 322);
        login.buttonClicked (&login.loginTab);
        login.userField.setText ("ann@example.com", juce::sendNotificationSync);
        login.passwordField.setText ("secret-Pw-1", juce::sendNotificationSync);
        login.buttonClicked (&login.submitButton);
        ASSERT_TRUE (pumpUntil ([&] { return ! login.isWaitingForService(); }));
        pumpFor (0);
    };

    const struct
    {
        const char* what;
        const char* path;
        juce::String reply;
        const std::function<void (TestProcessor&)>& road;
        bool refused;
    } cases[] = {
        { "the preset's record, 2,100 extra fields (about 31 KB)", endpoints::presetRecordPath, record (2100), fetchTheRecord, true },
        { "a sign-in reply of 3,000 extra fields", endpoints::signInPath, signIn (3000), signInWithTheForm, true },
        { "the record at 300 extra fields is kept", endpoints::presetRecordPath, record (300), fetchTheRecord, false },
        { "a sign-in reply of 300 extra fields is kept", endpoints::signInPath, signIn (300), signInWithTheForm, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        appDir.deleteRecursively();
        presetDir.deleteRecursively();
        messages::clearRecent();
        service.setReply (endpoints::presetRecordPath, StandInService::Reply::text ("{}"));
        service.setReply (c.path, StandInService::Reply::text (c.reply));
        service.setReply (endpoints::userInfoPath, StandInService::Reply::text (R"({"userId":7,"name":"Ann"})"));
        service.setReply (endpoints::setUserInfoPath, StandInService::Reply::text ("{}"));

        juce::File saved;
        {
            SharedData shared;

            TestProcessor p;
            p.becomeTopLevel (false);
            addPresetFile (p, "Pad", stateOf (p));
            ASSERT_TRUE (p.loadPreset ("Pad"));
            ASSERT_TRUE (waitUntilIdle (p));

            c.road (p);
            ASSERT_TRUE (service.waitForRequests (1, deadlockTimeoutMs));

            // A sign-in's record is replaced by that of the user-info request it makes next: its account stays.
            const bool kept = p.getPresetMetaData().hasProperty ("extra0") || shared->getUserId() == 7;
            EXPECT_EQ (kept, ! c.refused) << "a refused reply changes nothing";
            // The sign-in panel tells its user in plain words; the record's refusal names the bound.
            EXPECT_EQ (anyMessageContains (juce::String (c.path) == endpoints::signInPath ? "too large to read"
                                                                                          : "was refused: it holds more than the program keeps"),
                       c.refused);
            shared->getProductNode().setProperty ("kept", 17, nullptr);

            // The host saves the session and restores it in a new instance.
            const auto session = stateOf (p);
            TestProcessor restored;
            restored.becomeTopLevel (false);
            EXPECT_TRUE (restored.setStateFromData (session.getData(), (int) session.getSize(), true));
            ASSERT_TRUE (waitUntilIdle (restored));

            // The user saves the preset; the program's own reader loads it.
            ASSERT_TRUE (p.saveCurrentPreset());
            saved = p.getPluginPresetFolder().getChildFile ("User").getChildFile ("Pad.fx");
            ASSERT_TRUE (saved.existsAsFile());
            TestProcessor another;
            another.becomeTopLevel (false);
            EXPECT_TRUE (another.loadPreset ("Pad"));
            EXPECT_TRUE (waitUntilIdle (another));
            EXPECT_TRUE (saved.existsAsFile()) << "the saved preset stays where it was saved";

            ASSERT_TRUE (shared->saveUserDataAt (20000));
        }

        // The next start reads the user file it wrote.
        SharedData restarted;
        EXPECT_EQ ((int) restarted->getProductNode()["kept"], 17) << "the user's settings come back";
        EXPECT_EQ (restarted->getUserId(), c.refused || juce::String (c.path) != endpoints::signInPath ? -1 : 7);
        EXPECT_TRUE (filesEndingWith (appDir, ".unreadable").isEmpty());
        EXPECT_TRUE (filesEndingWith (presetDir, ".broken").isEmpty());
        EXPECT_FALSE (anyMessageContains ("unreadable")) << messages::getRecent().joinIntoString ("\n");
    }
}

TEST_F (RepliesPastTheBounds, WhatAnEarlierVersionKeptOfSuchRepliesReadsAgainWhenPutBack)
{
    // The user file after a sign-in reply of 3,000 fields, set aside and put back.
    juce::ValueTree user ("userData");
    user.setProperty ("id", 7, nullptr);
    for (int i = 0; i < 3000; ++i)
        user.setProperty ("extra" + juce::String (i), "value", nullptr);
    ASSERT_TRUE (MySharedData::getUserDataFile().getParentDirectory().createDirectory());
    {
        juce::FileOutputStream out (MySharedData::getUserDataFile());
        ASSERT_TRUE (out.openedOk());
        user.writeToStream (out);
    }

    {
        SharedData shared;
        EXPECT_EQ (shared->getUserId(), 7);
    }
    EXPECT_TRUE (filesEndingWith (appDir, ".unreadable").isEmpty());

    // A preset saved with a record of 2,100 fields, renamed back from ".fx.broken", and one holding as many
    // attributes as a preset file may: each loads, and the host's state holding its fields comes back.
    for (const int fields : { 2100, 3900 })
    {
        SCOPED_TRACE (fields);
        TestProcessor p;
        p.becomeTopLevel (false);
        const auto name = "Pad " + juce::String (fields);
        juce::StringArray pairs;
        for (int i = 0; i < fields; ++i)
            pairs.add ("extra" + juce::String (i) + "=\"value\"");
        const auto file = addPresetFile (p, name, stateOf (p));
        ASSERT_TRUE (file.replaceWithText (file.loadFileAsString().replace ("<Preset ", "<Preset " + pairs.joinIntoString (" ") + " ")));
        EXPECT_TRUE (p.loadPreset (name));
        EXPECT_TRUE (waitUntilIdle (p));
        EXPECT_TRUE (file.existsAsFile());
        EXPECT_TRUE (filesEndingWith (presetDir, ".broken").isEmpty());

        const auto session = stateOf (p);
        TestProcessor restored;
        restored.becomeTopLevel (false);
        EXPECT_TRUE (restored.setStateFromData (session.getData(), (int) session.getSize(), true));
        EXPECT_TRUE (waitUntilIdle (restored));
    }
}

TEST_F (RepliesPastTheBounds, EachRecordOfThePresetReplacesTheLastSoItsStateItsFileAndTheLibraryListStillSave)
{
    // The record as the service sends it: the preset's identity, then fields named for this reply alone.
    const auto recordWith = [] (const juce::String& prefix, int fields, const juce::String& value) {
        juce::String text = R"({"preset":{"name":"Pad","product_name":"TestPlugin","id":3,"price":0)";
        for (int i = 0; i < fields; ++i)
            text << ",\"" << prefix << i << "\":\"" << value << "\"";
        return text + "}}";
    };
    const auto presetsFile = libraryDir.getChildFile ("Presets");

    const struct
    {
        const char* what;
        int replies, fields;
        juce::String value;
        bool kept; // whether the last record's fields are in the preset's metadata afterwards
    } cases[] = {
        { "five records of 990 new fields each (as five openings of the save panel ask for them)", 5, 990, "value", true },
        // 7 MB of '&': each becomes "&amp;" among the preset file's attributes, far past what a preset file may
        // hold, though the reply itself is within the reply's bounds.
        { "one record whose one field is 7 MB of text that grows fivefold in a file", 1, 1,
          juce::String::repeatedString ("&", 7 * 1024 * 1024), false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        appDir.deleteRecursively();
        presetDir.deleteRecursively();
        messages::clearRecent();

        {
            SharedData shared;
            TestProcessor p;
            p.becomeTopLevel (false);
            addPresetFile (p, "Pad", stateOf (p));
            ASSERT_TRUE (p.loadPreset ("Pad"));
            ASSERT_TRUE (waitUntilIdle (p));
            ASSERT_TRUE (pumpUntil ([&] { return loadsRequestsAreHandled (p); }));

            // The user's own words for the preset, as the save panel sets them.
            auto meta = p.getPresetMetaData();
            meta.setProperty ("tags", "warm", nullptr);
            meta.setProperty ("comments", "my pad", nullptr);

            for (int r = 0; r < c.replies; ++r)
            {
                const auto prefix = "r" + juce::String (r) + "_";
                service.setReply (endpoints::presetRecordPath, StandInService::Reply::text (recordWith (prefix, c.fields, c.value)));
                p.refreshPresetMeta (true);
                ASSERT_TRUE (service.waitForRequests (r + 1, deadlockTimeoutMs));
                if (c.kept)
                    ASSERT_TRUE (pumpUntil ([&] { return p.getPresetMetaData().hasProperty (prefix + "0"); }));
                else
                    ASSERT_TRUE (pumpUntil ([&] { return p.api.getRecentResponses().isEmpty(); }));
            }

            meta = p.getPresetMetaData();
            for (int r = 0; r + 1 < c.replies; ++r)
                EXPECT_FALSE (meta.hasProperty ("r" + juce::String (r) + "_0")) << "an earlier record's field stays";
            EXPECT_EQ (meta.hasProperty ("r" + juce::String (c.replies - 1) + "_0"), c.kept);
            EXPECT_EQ (meta["tags"].toString(), "warm");
            EXPECT_EQ (meta["comments"].toString(), "my pad");
            EXPECT_EQ (meta["name"].toString(), "Pad");

            // The host saves the session; the plug-in's own reader takes it, and a new instance restores it.
            const auto session = stateOf (p);
            juce::String why;
            EXPECT_TRUE (readValueTreeSafely (session, valueTreeFileLimits, &why).isValid()) << why;
            TestProcessor restored;
            restored.becomeTopLevel (false);
            EXPECT_TRUE (restored.setStateFromData (session.getData(), (int) session.getSize(), true));
            EXPECT_TRUE (waitUntilIdle (restored));
            EXPECT_EQ (restored.getPresetMetaData()["tags"].toString(), "warm");

            // The user saves the preset, and it loads again.
            EXPECT_TRUE (p.saveCurrentPreset());
            EXPECT_FALSE (anyMessageContains ("could not be saved")) << messages::getRecent().joinIntoString ("\n");
            TestProcessor another;
            another.becomeTopLevel (false);
            EXPECT_TRUE (another.loadPreset ("Pad"));
            EXPECT_TRUE (waitUntilIdle (another));
        }

        // The library's lists are written as the shared object goes, and read back at the next start.
        EXPECT_FALSE (anyMessageContains ("could not be saved")) << messages::getRecent().joinIntoString ("\n");
        juce::String why;
        const auto presets = readValueTreeSafely (presetsFile, LibraryManager::maxLibraryFileBytes, LibraryManager::libraryFileLimits, &why);
        const auto entry = presets.getChildWithName ("TestPlugin").getChildWithProperty ("name", "Pad");
        EXPECT_TRUE (entry.isValid()) << why;
        EXPECT_EQ (entry.hasProperty ("r" + juce::String (c.replies - 1) + "_0"), c.kept);
        EXPECT_FALSE (entry.hasProperty ("r0_0") && c.replies > 1);
    }
}

TEST_F (RepliesPastTheBounds, EachRecordOfThePresetsClipReplacesTheLastAndASessionsRecordReplacesTheOneHeld)
{
    const auto fieldsOf = [] (const juce::String& prefix, int fields) {
        juce::String text;
        for (int i = 0; i < fields; ++i)
            text << ",\"" << prefix << i << "\":\"value\"";
        return text;
    };

    SharedData shared;
    TestProcessor p;
    p.becomeTopLevel (false);
    addPresetFile (p, "Pad", stateOf (p));
    ASSERT_TRUE (p.loadPreset ("Pad"));
    ASSERT_TRUE (waitUntilIdle (p));

    // One still queued would fetch the record scripted below and bring it back over the session's after the restore.
    ASSERT_TRUE (pumpUntil ([&] { return loadsRequestsAreHandled (p); }));

    const auto stateReadsBack = [&] {
        const auto session = stateOf (p);
        juce::String why;
        EXPECT_TRUE (readValueTreeSafely (session, valueTreeFileLimits, &why).isValid()) << why;
        EXPECT_TRUE (p.saveCurrentPreset());
        EXPECT_FALSE (anyMessageContains ("could not be saved")) << messages::getRecent().joinIntoString ("\n");
    };

    // The clip's record, asked for five times, 990 new fields each time.
    p.getPresetMetaData().getOrCreateChildWithName ("asset", nullptr).setProperty ("id", 12, nullptr);
    for (int r = 0; r < 5; ++r)
    {
        const auto prefix = "c" + juce::String (r) + "_";
        service.setReply (endpoints::clipInfoPath, StandInService::Reply::text (R"({"id":12)" + fieldsOf (prefix, 990) + "}"));
        p.refreshAssetMeta (true);
        EXPECT_TRUE (p.getPresetMetaData().getChildWithName ("asset").hasProperty (prefix + "0"));
    }
    const auto asset = p.getPresetMetaData().getChildWithName ("asset");
    EXPECT_FALSE (asset.hasProperty ("c3_0")) << "an earlier record's field stays";
    EXPECT_EQ ((int) asset["id"], 12);
    stateReadsBack();

    // The preset's record (990 fields), then the host restores a session an earlier version saved, whose
    // record held 3,200 fields: the session's record is the one kept.
    service.setReply (endpoints::presetRecordPath,
                      StandInService::Reply::text (R"({"preset":{"name":"Pad","product_name":"TestPlugin","product_version":8.28,"id":3)" + fieldsOf ("r", 990) + "}}"));
    p.refreshPresetMeta (true);
    ASSERT_TRUE (pumpUntil ([&] { return p.getPresetMetaData().hasProperty ("r0"); }));

    const auto old = readValueTreeSafely (stateOf (p));
    ASSERT_TRUE (old.isValid());
    auto session = old.createCopy();
    for (int i = 0; i < 990; ++i)
        session.removeProperty ("r" + juce::String (i), nullptr);
    for (int i = 0; i < 3200; ++i)
        session.setProperty ("s" + juce::String (i), "value", nullptr);
    juce::MemoryOutputStream bytes;
    session.writeToStream (bytes);
    p.setStateInformation (bytes.getData(), (int) bytes.getDataSize());
    ASSERT_TRUE (waitUntilIdle (p));

    EXPECT_TRUE (p.getPresetMetaData().hasProperty ("s0"));
    EXPECT_FALSE (p.getPresetMetaData().hasProperty ("r0")) << "the record the entry held before stays";
    stateReadsBack();
}

TEST_F (RepliesPastTheBounds, RecordsOfManyPresetsTogetherStillLetTheLibraryListSave)
{
    // Each reply names another preset, with 990 fields of names no other record uses: together they hold more
    // names than the library's list file may.
    constexpr int presets = 22;
    {
        SharedData shared;
        TestProcessor p;
        p.becomeTopLevel (false);
        addPresetFile (p, "Pad", stateOf (p));
        ASSERT_TRUE (p.loadPreset ("Pad"));
        ASSERT_TRUE (waitUntilIdle (p));
        const auto list = shared->getLibrary()->getPresetsListFor ("TestPlugin");

        for (int r = 0; r < presets; ++r)
        {
            const auto name = "P" + juce::String (r), prefix = "p" + juce::String (r) + "_";
            juce::String text = R"({"preset":{"name":")" + name + R"(","product_name":"TestPlugin","id":)" + juce::String (100 + r);
            for (int i = 0; i < 990; ++i)
                text << ",\"" << prefix << i << "\":\"value\"";
            service.setReply (endpoints::presetRecordPath, StandInService::Reply::text (text + "}}"));
            p.refreshPresetMeta (true);
            ASSERT_TRUE (pumpUntil ([&] { return list.getChildWithProperty ("name", name).hasProperty (prefix + "0"); }));
        }
    }

    EXPECT_FALSE (anyMessageContains ("not saved")) << messages::getRecent().joinIntoString ("\n");
    juce::String why;
    const auto read = readValueTreeSafely (libraryDir.getChildFile ("Presets"), LibraryManager::maxLibraryFileBytes,
                                           LibraryManager::libraryFileLimits, &why);
    const auto list = read.getChildWithName ("TestPlugin");
    EXPECT_TRUE (list.isValid()) << why;
    for (int r = 0; r < presets; ++r)
        EXPECT_EQ ((int) list.getChildWithProperty ("name", "P" + juce::String (r))["id"], 100 + r);
}

TEST_F (RepliesPastTheBounds, EachRecordOfTheUserReplacesTheLastSoTheUserFileStillKeepsTheEditorsSizeAndColours)
{
    // The user's record as the service sends it: who the user is, then fields named for this reply alone.
    const auto recordWith = [] (const juce::String& prefix, int fields, const juce::String& fieldText) {
        juce::String text = R"({"id":5,"userId":5,"email":"ann@example.com","name":"Ann")";
        for (int i = 0; i < fields; ++i)
            text << ",\"" << prefix << i << "\":" << fieldText;
        return text + "}";
    };

    // How each reply reaches the user tree; each returns once the reply is handled.
    juce::ValueTree user; // the shared object's, while a case runs
    juce::String prefix;  // what the reply being fetched names its fields with
    using Road = std::function<void (TestProcessor&)>;
    const Road profilePage = [&] (TestProcessor&) {
        UserProfileLayout page; // the account window's "MY ACCOUNT" asks for the user's info as it is built
        ASSERT_TRUE (pumpUntil ([&] { return serviceSaid (user, prefix + "0"); }));
    };
    const Road pluginsOwnRequest = [] (TestProcessor& p) {
        p.api.get_OV_UserInfo ("ann@example.com", false);
        ASSERT_TRUE (pumpUntil ([&] { return loadsRequestsAreHandled (p); }));
    };
    const Road signUpForm = [] (TestProcessor&) {
        LoginLayout login;
        login.setBounds (0, 0, 200, 322);
        login.buttonClicked (&login.signUpTab);
        login.emailField.setText ("ann@example.com", juce::sendNotificationSync);
        login.userField.setText ("ann", juce::sendNotificationSync);
        login.passwordField.setText ("secret-Pw-1", juce::sendNotificationSync);
        login.confirmField.setText ("secret-Pw-1", juce::sendNotificationSync);
        login.buttonClicked (&login.submitButton);
        ASSERT_TRUE (pumpUntil ([&] { return ! login.isWaitingForService(); }));
    };

    const struct
    {
        const char* what;
        const char* path;
        const Road& road;
        int replies;
        int fields;
        juce::String fieldText;
        bool lastKept; // whether the last reply's fields are in the user tree afterwards
    } cases[] = {
        { "My Account opened five times, 990 new fields in each user-info reply", endpoints::userInfoPath, profilePage, 5, 990,
          R"("value")", true },
        { "the plug-in's own user-info request, five replies of 990 new fields", endpoints::userInfoPath, pluginsOwnRequest, 5,
          990, R"("value")", true },
        { "five sign-ups, 990 new fields in each reply", endpoints::signUpPath, signUpForm, 5, 990, R"("value")", true },
        // A reply's objects become nodes of the user tree: 6 MB of text under a new name each time would pass the
        // 16 MB that the user file may hold by the third reply, were they kept side by side.
        { "three user-info replies of a 6 MB object each", endpoints::userInfoPath, pluginsOwnRequest, 3, 1,
          R"({"text":")" + juce::String::repeatedString ("x", 6 * 1024 * 1024) + R"("})", true },
        // 130,000 empty objects: within what a reply may hold, more than the user file keeps of one.
        { "one user-info reply of 130,000 objects", endpoints::userInfoPath, pluginsOwnRequest, 1, 1,
          "[" + juce::String::repeatedString ("{},", 130 * 1000 - 1) + "{}]", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        appDir.deleteRecursively();
        messages::clearRecent();

        {
            SharedData shared;
            user = shared->userData;
            auto account = accountRecordOf (user);
            account.setProperty ("id", 5, nullptr);
            account.setProperty ("userId", 5, nullptr);
            account.setProperty ("email", "ann@example.com", nullptr);
            user.setProperty ("userHeadline", "Making filters", nullptr); // typed on the profile page
            TestProcessor p;
            p.becomeTopLevel (false);

            for (int r = 0; r < c.replies; ++r)
            {
                prefix = "r" + juce::String (r) + "_";
                service.setReply (c.path, StandInService::Reply::text (recordWith (prefix, c.fields, c.fieldText)));
                c.road (p);
                ASSERT_TRUE (service.waitForRequests (r + 1, deadlockTimeoutMs));
                EXPECT_EQ (serviceSaid (user, prefix + "0"), c.lastKept);
                EXPECT_EQ (anyMessageContains ("was refused"), ! c.lastKept) << "a reply not kept is told";
            }

            for (int r = 0; r + 1 < c.replies; ++r)
                EXPECT_FALSE (serviceSaid (user, "r" + juce::String (r) + "_0")) << "an earlier reply's field stays";
            EXPECT_EQ (shared->getUserId(), 5);
            EXPECT_EQ (shared->getEmail(), "ann@example.com");
            EXPECT_EQ (user["userHeadline"].toString(), "Making filters");

            // The editor is resized and its colours changed afterwards; the user file is written.
            auto size = AP_Editor::getSizeNode (*shared, "TestPlugin");
            size.setProperty ("width", 1111, nullptr);
            size.setProperty ("height", 777, nullptr);
            shared->getProductNode().setProperty ("UISeedColor", "ff3366aa", nullptr);
            shared->getProductNode().setProperty ("contrast", 0.75, nullptr);
            EXPECT_TRUE (shared->saveUserDataAt (20000));
            user = {};
        }

        // The next start reads it all back.
        EXPECT_FALSE (anyMessageContains ("could not be saved")) << messages::getRecent().joinIntoString ("\n");
        SharedData restarted;
        EXPECT_EQ ((int) restarted->userData.getChildWithName ("TestPlugin")["width"], 1111);
        EXPECT_EQ ((int) restarted->userData.getChildWithName ("TestPlugin")["height"], 777);
        EXPECT_EQ (restarted->getProductNode()["UISeedColor"].toString(), "ff3366aa");
        EXPECT_EQ ((double) restarted->getProductNode()["contrast"], 0.75);
        EXPECT_EQ (restarted->getUserId(), 5);
        EXPECT_EQ (restarted->userData["userHeadline"].toString(), "Making filters");
        const auto last = "r" + juce::String (c.replies - 1) + "_0";
        EXPECT_EQ (serviceSaid (restarted->userData, last), c.lastKept);
    }
}
