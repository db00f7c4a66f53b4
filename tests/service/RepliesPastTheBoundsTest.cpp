// Replies that hold more than the program keeps, fetched from the stand-in service the way the program fetches
// them: the current preset's record (as the save panel asks for it) and a sign-in. Each is refused where it
// comes in, with a message, and changes nothing: the host's session state, a preset saved afterwards and the
// user file at the next start all read back.

#include "account/LoginLayout.h"
#include "core/InternalPluginTestSupport.h"
#include "foundation/MessageSink.h"
#include "foundation/globals.h"
#include "service/API_Adaptor.h"
#include "service/Endpoints.h"
#include "service/ServiceAddress.h"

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

juce::Array<juce::File> filesEndingWith (const juce::File& folder, const juce::String& ending)
{
    juce::Array<juce::File> found;
    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFiles))
        if (entry.getFile().getFileName().endsWith (ending))
            found.add (entry.getFile());
    return found;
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

            const bool kept = p.getPresetMetaData().hasProperty ("extra0") || shared->userData.hasProperty ("extra0");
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
