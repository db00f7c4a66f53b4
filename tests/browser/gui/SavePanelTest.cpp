// The save panel on a real (virtual) display against the stand-in service: the metadata written in its order,
// the preset file, the upload and the plug-in's "Preset Saved"; names refused, saves refused while the plug-in
// loads or saves or on Return; names saved exactly as typed or refused, and a name already there replaced
// only when the user says so; a service that keeps the record; the signed-out state; the pack box for users
// and administrators; a typed pack that would leave the preset folder; a save that writes nothing. Writes
// preset-save-panel.png and preset-save-panel-waiting.png beside the test program.

#include "browser/PresetPanel.h"
#include "support/Pictures.h"
#include "core/InternalPlugin.h"
#include "editor/AP_Editor.h"
#include "foundation/FileNameText.h"
#include "foundation/Shared.h"
#include "service/ServiceTransport.h"
#include "widgets/Tooltips.h"
#include "browser/SearchBox.h"

#include "../TableTestSupport.h"
#include "editor/EditorTestSupport.h"

#include <filesystem>
#include <fstream>

#include <X11/Xlib.h>

using namespace vexley;
using namespace vexley::test;

namespace
{
/** The editor tests' plug-in, whose load/save state the test decides. */
struct SavingPlugin : EditorTestPlugin
{
    SavingPlugin() : EditorTestPlugin (true) {}
    bool isSaving() override { return saving; }
    bool saving = false;
};

/** Records the names of the properties set on a tree, in order. */
struct PropertyLog : juce::ValueTree::Listener
{
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier& name) override { names.add (name.toString()); }
    juce::StringArray names;
};

/** Runs xdotool, which sends its pointer events through the X server like a user's. */
bool xdotool (const juce::StringArray& args)
{
    juce::ChildProcess tool;
    juce::StringArray command { "xdotool" };
    command.addArray (args);
    return tool.start (command, 0) && tool.waitForProcessToFinish (deadlockTimeoutMs) && tool.getExitCode() == 0;
}

bool clickAt (juce::Point<int> screen)
{
    return xdotool ({ "mousemove", juce::String (screen.x), juce::String (screen.y), "click", "1" });
}

struct SavePanel : TableTest
{
    void SetUp() override
    {
        TableTest::SetUp();
        ASSERT_NE (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay(), nullptr) << "needs a display";
        presetDir.deleteRecursively();
        service.setReply (endpoints::presetRecordPath, json ("{}"));
        service.setReply (endpoints::presetUploadPath, json (R"({"preset":{"id":501,"name":"saved"}})"));
        plugin = std::make_unique<SavingPlugin>();
        plugin->getPresetMetaData().setProperty ("userId", 42, nullptr);
    }

    void TearDown() override
    {
        plugin.reset();
        TableTest::TearDown();
    }

    juce::File pluginFolder() const { return presetDir.getChildFile ("Vexley"); }

    juce::Array<juce::File> presetFilesUnder (const juce::File& folder) const
    {
        return folder.findChildFiles (juce::File::findFiles, true, "*.fx");
    }

    static void snapshot (juce::Component& c, const juce::String& name)
    {
        const auto image = c.createComponentSnapshot (c.getLocalBounds());
        ASSERT_TRUE (writePictureBesideProgram (image, name));
    }

    std::unique_ptr<SavingPlugin> plugin;
};
} // namespace

TEST_F (SavePanel, SavesWritesAndUploadsInOrder)
{
    juce::Component::SafePointer<SettingsWindow> window (openPresetSavePanel (*plugin));
    ASSERT_NE (window, nullptr);
    EXPECT_EQ (window->getTitle(), "Save Preset");
    auto* panel = dynamic_cast<PresetSavePanel*> (window->getContent());
    ASSERT_NE (panel, nullptr);
    EXPECT_EQ (panel->getWidth(), 300);
    EXPECT_EQ (panel->getHeight(), 420);
    EXPECT_TRUE (panel->saveButton.isEnabled());
    EXPECT_EQ (panel->saveButton.getBounds(), juce::Rectangle<int> (0, 229, 300, 30));

    panel->nameEditor.setText ("Night Drive (warm)");
    panel->tagsEditor.setText ("dark warm");
    pumpFor (50);
    snapshot (*window, "preset-save-panel.png");

    PropertyLog log;
    auto meta = plugin->getPresetMetaData();
    meta.addListener (&log);
    panel->saveButton.triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return window == nullptr; })) << "the window closes after a save";
    meta.removeListener (&log);

    const juce::StringArray order { "name", "preset_name", "tags", "group", "comments", "pack", "product_name", "product_version" };
    ASSERT_GE (log.names.size(), order.size());
    EXPECT_EQ (juce::StringArray (log.names.begin(), order.size()), order);

    const juce::String legal ("Night Drive (warm)");
    EXPECT_EQ (meta.getProperty ("name").toString(), legal);
    EXPECT_EQ (meta.getProperty ("preset_name").toString(), legal);
    EXPECT_EQ (meta.getProperty ("comments").toString(), "comments") << "untouched comments are saved as they are";
    EXPECT_EQ (meta.getProperty ("pack").toString(), "User");
    EXPECT_EQ (meta.getProperty ("product_version").toString(), "8.28");
    EXPECT_TRUE (pluginFolder().getChildFile ("User").getChildFile (legal + ".fx").existsAsFile());

    ASSERT_TRUE (pumpUntil ([&] { return service.getRequests (endpoints::presetUploadPath).size() == 1; }));
    const auto upload = service.getRequests (endpoints::presetUploadPath)[0];
    const auto names = upload.fieldNames();
    EXPECT_FALSE (names.contains ("state", true));
    EXPECT_FALSE (names.contains ("owned", true));
    EXPECT_EQ (upload.field ("preset_name"), legal);
    EXPECT_EQ (upload.field ("user_email"), "ann@example.com");
    ASSERT_EQ (upload.files.size(), 1);
    EXPECT_EQ (upload.files[0].name, "preset_file");
    EXPECT_EQ (upload.files[0].contentType, "txt");
    EXPECT_GT (upload.files[0].content.getSize(), 0u);

    EXPECT_TRUE (pumpUntil ([&] { return messages::getRecent().contains ("Preset Saved"); }));
}

TEST_F (SavePanel, OpeningWhileTheServiceAnswersTheRecordLeavesTheEditorResponsiveAndShowsWhatItBrought)
{
    // Signed out, and no record yet: the panel asks for it. The call, as it connects, posts a message and
    // holds its connection until that message has been delivered.
    shared->signOut();
    auto meta = plugin->getPresetMetaData();
    meta.removeProperty ("userId", nullptr);
    meta.setProperty ("name", "Warm", nullptr);
    service.setReply (endpoints::presetRecordPath,
                      json (R"({"preset":{"id":77,"name":"Warm","product_name":"Vexley","tags":"soft pad"}})"));

    std::unique_ptr<PresetSavePanel> panel;
    bool deliveredWhileWaiting = false;
    auto previous = transport::setObserver ([&] (const transport::Connection& connection) {
        if (! connection.url.toString (false).endsWith (endpoints::presetRecordPath))
            return;
        auto delivered = std::make_shared<juce::WaitableEvent>(); // outlives a wait that gave up
        juce::MessageManager::callAsync ([&, delivered] {
            deliveredWhileWaiting = panel != nullptr && panel->isWaitingForService() && ! panel->saveButton.isEnabled();
            delivered->signal();
        });
        delivered->wait (deadlockTimeoutMs);
    });
    panel = std::make_unique<PresetSavePanel> (plugin.get());
    ASSERT_TRUE (pumpUntil ([&] { return ! panel->isWaitingForService(); }));
    transport::setObserver (previous);

    EXPECT_TRUE (deliveredWhileWaiting);
    const auto asked = service.getRequests (endpoints::presetRecordPath);
    ASSERT_EQ (asked.size(), 1);
    EXPECT_EQ (asked[0].field ("preset_name"), "Warm");
    EXPECT_EQ (plugin->getMetaForPreset ("Warm")["id"].toString(), "77") << "the plug-in handled the record";
    EXPECT_EQ (panel->tagsEditor.getText(), plugin->getPresetMetaData().getProperty ("tags", "tags").toString());
    EXPECT_EQ (panel->nameEditor.getText(), "Warm");
    EXPECT_FALSE (panel->saveButton.isEnabled()) << "signed out";
}

TEST_F (SavePanel, RefusesAMissingNameAndSavesNothingWhenItShouldNot)
{
    struct Case
    {
        juce::String name;
        juce::String said; // what the user is told
    };
    const juce::String unnamed ("You must name the preset");
    const juce::String longName = juce::String::repeatedString (juce::String (juce::CharPointer_UTF8 ("\xc3\xa9")), 120);
    const auto longTitle = juce::String::repeatedString ("Slow Bloom ", 11) + "Extra Wide"; // 131 characters
    const Case cases[] = { { "name", unnamed },
                           { "", unnamed },
                           { "   ", unnamed },
                           { "///", "A preset name cannot hold \"/\"" },
                           { "../x", "A preset name cannot hold \"/\"" },
                           { "..", "A preset name cannot begin with \".\"" },
                           { "~x", "A preset name cannot begin with \"~\"" },
                           { longName, "The name takes 240 bytes in a file name, and a preset's name may take 200 at most" },
                           { longTitle, "The name has 131 characters, and a preset's name may have 128 at most" } };

    for (const auto& c : cases)
    {
        messages::clearRecent();
        PresetSavePanel panel (plugin.get());
        panel.nameEditor.setText (c.name);
        const auto before = plugin->getPresetMetaData().createCopy();
        EXPECT_FALSE (panel.save()) << c.name;
        const auto told = messages::getRecent().joinIntoString ("\n");
        EXPECT_TRUE (told.contains (c.said)) << c.name << ": told " << told;
        int toastsNoWiderThanThePanel = 0;
        for (auto* toast : panel.getChildren())
            if (dynamic_cast<DisplayWindow*> (toast) != nullptr && toast->getWidth() <= panel.getWidth())
                ++toastsNoWiderThanThePanel;
        EXPECT_EQ (toastsNoWiderThanThePanel, 1) << "the refusal shows over the panel, wrapped to it: " << c.name;
        EXPECT_TRUE (plugin->getPresetMetaData().isEquivalentTo (before)) << "the metadata is untouched: " << c.name;
    }

    // Return in the name field does not save; nor does a save while the plug-in saves.
    {
        PresetSavePanel panel (plugin.get());
        panel.nameEditor.setText ("Return");
        panel.textEditorReturnKeyPressed (panel.nameEditor);
        plugin->saving = true;
        EXPECT_FALSE (panel.save());
        EXPECT_TRUE (panel.isVisible());
        plugin->saving = false;
    }
    EXPECT_TRUE (presetFilesUnder (presetDir).isEmpty());

    // Another case of the placeholder is a name.
    {
        PresetSavePanel panel (plugin.get());
        panel.nameEditor.setText ("Name");
        EXPECT_TRUE (panel.save());
        EXPECT_TRUE (pluginFolder().getChildFile ("User/Name.fx").existsAsFile());
    }
    EXPECT_TRUE (pumpUntil ([&] { return service.getRequests (endpoints::presetUploadPath).size() == 1; }));
}

TEST_F (SavePanel, SavesUnderTheNameAsTypedOrRefusesItAndReplacesNothingUnasked)
{
    // One folder for every case, in order: each name is saved as typed, or refused with the reason and
    // nothing written; names the framework would have cut down to one another meet here.
    struct Case
    {
        juce::String typed;
        bool saved;
        juce::StringArray said; // what the user is told when it is refused
    };
    const auto es = juce::String::repeatedString ("E", 128);
    const Case cases[] = {
        { "ab", true, {} },
        { "a/b", false, { "A preset name cannot hold \"/\"" } },
        { "a:b", false, { "A preset name cannot hold \":\"" } },
        { "/x", false, { "A preset name cannot hold \"/\"" } },
        { "x/", false, { "A preset name cannot hold \"/\"" } },
        { "Night: Drive?", false, { "A preset name cannot hold \":\" or \"?\"" } },
        { "a\"#@,;<>*^|\\b", false, { "A preset name cannot hold '\"', \"#\", \"@\", \",\", \";\", \"<\", \">\", \"*\", \"^\", \"|\" or \"\\\"" } },
        { "///", false, { "A preset name cannot hold \"/\"" } },
        { es + "/", false, { "The name has 129 characters, and a preset's name may have 128 at most", "cannot hold \"/\"" } },
        { es, true, {} },
        { "Dawn & Dusk (v2) ~ 100% [wet] 'x' + y = z!", true, {} },
        { juce::String (juce::CharPointer_UTF8 ("\xc3\x89t\xc3\xa9 \xe2\x80\x94 ")) + "Warm", true, {} },
        // Each refusal names its real cause; dots inside a name are no path.
        { "Wait...", true, {} },
        { "ab..cd", true, {} },
        { ".hidden", false, { "A preset name cannot begin with \".\": no list shows" } },
        { "ab\x01"
          "cd",
          false,
          { "A preset name cannot hold control characters." } },
        { juce::String (juce::CharPointer_UTF8 ("ab\xc2\x85"
                                                "cd")),
          false,
          { "A preset name cannot hold control characters." } },
        { juce::String (juce::CharPointer_UTF8 ("ab\xe2\x80\xae"
                                                "cd")),
          false,
          { "A preset name cannot hold direction marks" } },
    };

    const auto user = pluginFolder().getChildFile ("User");
    // The tags that a file of that name holds: each case saves its own.
    const auto tagsIn = [&] (const juce::String& name) {
        const auto xml = juce::parseXML (user.getChildFile (name + ".fx"));
        return xml != nullptr ? xml->getStringAttribute ("tags") : juce::String ("(no file)");
    };
    juce::StringArray expected;
    int number = 0;
    for (const auto& c : cases)
    {
        messages::clearRecent();
        PresetSavePanel panel (plugin.get());
        panel.nameEditor.setText (c.typed);
        panel.tagsEditor.setText ("case " + juce::String (++number));
        EXPECT_EQ (panel.save(), c.saved) << c.typed;
        const auto told = messages::getRecent().joinIntoString ("\n");
        for (const auto& words : c.said)
            EXPECT_TRUE (told.contains (words)) << c.typed << ": told " << told;
        EXPECT_FALSE (told.contains ("shorter") || told.contains ("cannot be a file name")) << c.typed << ": told " << told;
        if (c.saved)
        {
            expected.add (c.typed + ".fx");
            EXPECT_EQ (plugin->getPresetMetaData().getProperty ("name").toString(), c.typed);
        }

        juce::StringArray present;
        for (const auto& f : presetFilesUnder (pluginFolder()))
            present.add (f.getRelativePathFrom (user));
        present.sort (false);
        auto wanted = expected;
        wanted.sort (false);
        EXPECT_EQ (present.joinIntoString ("|"), wanted.joinIntoString ("|")) << "after " << c.typed;
        if (c.saved)
        {
            EXPECT_EQ (tagsIn (c.typed), "case " + juce::String (number)) << c.typed;
        }
    }
    EXPECT_EQ (tagsIn ("ab"), "case 1") << "no refused name wrote over \"ab\"";

    // A name that is there already is replaced only once the user says so, and only that name.
    PresetSavePanel panel (plugin.get());
    panel.nameEditor.setText ("ab");
    panel.tagsEditor.setText ("second take");
    messages::clearRecent();
    EXPECT_FALSE (panel.save());
    EXPECT_TRUE (messages::getRecent().joinIntoString ("\n").contains ("A preset named \"ab\" already exists"))
        << messages::getRecent().joinIntoString ("\n");
    EXPECT_EQ (panel.saveButton.getButtonText(), "replace");
    EXPECT_EQ (tagsIn ("ab"), "case 1");

    panel.nameEditor.setText ("abc");
    EXPECT_TRUE (pumpUntil ([&] { return panel.saveButton.getButtonText() == "save"; })) << "another name, another question";
    panel.nameEditor.setText ("ab");
    EXPECT_FALSE (panel.save()) << "asked again for the name typed anew";
    EXPECT_EQ (tagsIn ("ab"), "case 1");

    EXPECT_TRUE (panel.save()) << "replace";
    EXPECT_EQ (tagsIn ("ab"), "second take");
    EXPECT_EQ (presetFilesUnder (pluginFolder()).size(), expected.size());

    // A preset of that name in another pack is asked about as well: the list would show the new one in its place.
    ASSERT_TRUE (pluginFolder().getChildFile ("Bass").createDirectory());
    ASSERT_TRUE (user.getChildFile ("ab.fx").copyFileTo (pluginFolder().getChildFile ("Bass/Deep.fx")));
    PresetSavePanel deep (plugin.get());
    deep.nameEditor.setText ("Deep");
    EXPECT_FALSE (deep.save());
    EXPECT_FALSE (user.getChildFile ("Deep.fx").exists());
    EXPECT_TRUE (deep.save());
    EXPECT_TRUE (user.getChildFile ("Deep.fx").existsAsFile());
    EXPECT_TRUE (pluginFolder().getChildFile ("Bass/Deep.fx").existsAsFile()) << "the other pack's file stays";
    EXPECT_TRUE (pumpUntil ([&] { return service.getRequests (endpoints::presetUploadPath).size() == expected.size() + 2; }));
}

TEST_F (SavePanel, WhileTheServiceKeepsThePresetsRecordItSaysSoAndSavesWithoutIt)
{
    auto meta = plugin->getPresetMetaData();
    meta.removeProperty ("userId", nullptr);
    meta.setProperty ("name", "Warm", nullptr);
    // The service has begun its answer and sends it slowly: the call runs to its end (its time-out and the transfer
    // time of a blocking call, 25 s), long past the panel's patience. A reply held before its first byte would be
    // cut at the call's 5 s time-out, and a test held up that long by a loaded machine would find the call over.
    service.setReply (endpoints::presetRecordPath, StandInService::Reply::trickle());

    // What the panel says below its fields (empty when it says nothing).
    const auto note = [] (const juce::Component& panel) {
        juce::String said;
        for (auto* child : panel.getChildren())
            if (auto* label = dynamic_cast<juce::Label*> (child); label != nullptr && label->isVisible())
                said << label->getText();
        return said;
    };

    juce::Component::SafePointer<SettingsWindow> window (openPresetSavePanel (*plugin));
    ASSERT_NE (window, nullptr);
    juce::Component::SafePointer<PresetSavePanel> panel (dynamic_cast<PresetSavePanel*> (window->getContent()));
    ASSERT_NE (panel, nullptr);

    // Before the message loop has turned: waiting, and saying so.
    EXPECT_TRUE (panel->isWaitingForService());
    EXPECT_FALSE (panel->saveButton.isEnabled());
    EXPECT_TRUE (note (*panel).contains ("Checking online")) << note (*panel);
    for (auto* child : panel->getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child); label != nullptr && label->isVisible())
        {
            EXPECT_GE (label->getY(), panel->saveButton.getBottom());
            EXPECT_LE (label->getBottom(), panel->userBox->getY() - 16) << "clear of \"Preset by\"";
        }
    snapshot (*window, "preset-save-panel-waiting.png");

    ASSERT_TRUE (pumpUntil ([&] { return service.getRequests (endpoints::presetRecordPath).size() == 1; }));
    ASSERT_TRUE (pumpUntil ([&] { return panel->saveButton.isEnabled() || ! panel->isWaitingForService(); }));
    EXPECT_TRUE (panel->isWaitingForService()) << "the save button came back before the service answered";
    EXPECT_TRUE (note (*panel).contains ("save without waiting")) << note (*panel);

    panel->nameEditor.setText ("Warm Night");
    panel->saveButton.triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return window == nullptr; })) << "saved and closed";
    EXPECT_TRUE (pluginFolder().getChildFile ("User/Warm Night.fx").existsAsFile());
    EXPECT_EQ (plugin->getPresetMetaData().getProperty ("name").toString(), "Warm Night");
    ASSERT_TRUE (pumpUntil ([&] { return service.getRequests (endpoints::presetUploadPath).size() == 1; }));
}

TEST_F (SavePanel, SignedOutCannotSaveAndAUsersPackIsUser)
{
    plugin->getPresetMetaData().setProperty ("pack", "Core", nullptr);
    pluginFolder().getChildFile ("Core").createDirectory();
    pluginFolder().getChildFile ("Bass").createDirectory();

    {
        PresetSavePanel panel (plugin.get());
        EXPECT_TRUE (panel.saveButton.isEnabled());
        EXPECT_FALSE (panel.packBox.isEnabled());
        EXPECT_FALSE (panel.packBox.isTextEditable());
        EXPECT_EQ (panel.packBox.getText(), "User");
        EXPECT_EQ (panel.packBox.getNumItems(), 3);
        EXPECT_EQ (panel.nameEditor.getText(), "name") << "no name yet: the placeholder";
    }

    accountRecordOf (user()).setProperty ("email", builtInAdminAccounts[0], nullptr);
    {
        PresetSavePanel panel (plugin.get());
        EXPECT_TRUE (panel.packBox.isEnabled());
        EXPECT_TRUE (panel.packBox.isTextEditable());
        pumpUntil ([&] { return panel.packBox.getText() == "Core"; });
        EXPECT_EQ (panel.packBox.getText(), "Core") << "the preset's own pack";
    }

    // Signed out, the note says how to save, whether or not the service still answers.
    shared->signOut();
    PresetSavePanel panel (plugin.get());
    EXPECT_FALSE (panel.saveButton.isEnabled());
    EXPECT_TRUE (panel.note.isVisible());
    EXPECT_EQ (panel.note.getText(), "Sign in to save presets: \"My Account\" in the main menu.");
    EXPECT_GE (panel.note.getY(), panel.saveButton.getBottom());
}

TEST_F (SavePanel, AnAdministratorsTypedPackCannotLeaveThePresetFolder)
{
    accountRecordOf (user()).setProperty ("email", builtInAdminAccounts[0], nullptr);
    const auto outside = presetDir.getChildFile ("x");

    PresetSavePanel panel (plugin.get());
    panel.nameEditor.setText ("Escape");
    panel.packBox.setText ("../x", juce::dontSendNotification);
    EXPECT_FALSE (panel.save());

    EXPECT_FALSE (outside.exists());
    EXPECT_TRUE (presetFilesUnder (presetDir).isEmpty());
    EXPECT_TRUE (panel.isVisible()) << "the panel stays open";
    pumpFor (300);
    EXPECT_TRUE (service.getRequests (endpoints::presetUploadPath).isEmpty());
}

TEST_F (SavePanel, ASaveThatWroteNothingUploadsNothingAndStaysOpen)
{
    // The pack folder's place is taken by a file: the preset cannot be written.
    pluginFolder().createDirectory();
    pluginFolder().getChildFile ("User").replaceWithText ("in the way");
    // An older copy of the name elsewhere must not pass for the new file.
    ASSERT_TRUE (pluginFolder().getChildFile ("Old/Stuck.fx").create());

    PresetSavePanel panel (plugin.get());
    panel.nameEditor.setText ("Stuck");
    EXPECT_FALSE (panel.save()) << "asks about the older copy";
    EXPECT_EQ (panel.saveButton.getButtonText(), "replace");
    EXPECT_FALSE (panel.save()) << "writes nothing";
    EXPECT_TRUE (panel.isVisible());

    pumpFor (300);
    EXPECT_TRUE (service.getRequests (endpoints::presetUploadPath).isEmpty());
    EXPECT_TRUE (pluginFolder().getChildFile ("Old/Stuck.fx").existsAsFile()) << "the older copy is left alone";
    EXPECT_TRUE (pluginFolder().getChildFile ("User").existsAsFile());
}

// Names that show as one to the user (another case, Unicode form, kind of space, an invisible character) are
// one name: the save asks before it writes, and a replace leaves one file under the name typed last. A name
// that looks different is another preset.
TEST_F (SavePanel, NamesThatShowAsOneGetTheReplaceQuestion)
{
    const auto utf8 = [] (const char* text) { return juce::String (juce::CharPointer_UTF8 (text)); };
    const auto first = utf8 ("Caf\xc3\xa9 Pad");
    const auto user = pluginFolder().getChildFile ("User");
    const auto filesInUser = [&] {
        juce::StringArray names;
        for (const auto& f : presetFilesUnder (pluginFolder()))
            names.add (f.getRelativePathFrom (user));
        names.sort (false);
        return names.joinIntoString ("|");
    };
    {
        PresetSavePanel panel (plugin.get());
        panel.nameEditor.setText (first);
        ASSERT_TRUE (panel.save());
    }

    const juce::String sameToTheUser[] = {
        utf8 ("caf\xc3\xa9 pad"),             // case
        utf8 ("CAF\xc3\x89 PAD"),             // case, beyond ASCII
        utf8 ("Cafe\xcc\x81 Pad"),            // decomposed
        utf8 ("Caf\xc3\xa9\xc2\xa0Pad"),      // no-break space
        utf8 ("Caf\xc3\xa9 \xe2\x80\x8bPad"), // zero-width space
    };
    for (const auto& name : sameToTheUser)
    {
        SCOPED_TRACE (name);
        messages::clearRecent();
        PresetSavePanel panel (plugin.get());
        panel.nameEditor.setText (name);
        EXPECT_FALSE (panel.save());
        EXPECT_EQ (panel.saveButton.getButtonText(), "replace");
        EXPECT_TRUE (panel.note.getText().contains ("already exists")) << panel.note.getText();
        EXPECT_EQ (filesInUser(), first + ".fx") << "nothing written before the answer";
    }

    // Replaced, the name typed last is the one file.
    PresetSavePanel panel (plugin.get());
    panel.nameEditor.setText (sameToTheUser[0]);
    EXPECT_FALSE (panel.save());
    EXPECT_TRUE (panel.save());
    EXPECT_EQ (filesInUser(), sameToTheUser[0] + ".fx");

    PresetSavePanel other (plugin.get());
    other.nameEditor.setText ("Cafe Pad");
    EXPECT_TRUE (other.save()) << "another name";
}

// A name typed with its accents as separate marks is the name with the accented letters: saved over the
// composed one (after the question) it leaves that one file, named as the faces draw it.
TEST_F (SavePanel, ADecomposedNameSavesAsTheComposedOne)
{
    const auto utf8 = [] (const char* text) { return juce::String (juce::CharPointer_UTF8 (text)); };
    const struct
    {
        juce::String typed, composed;
    } names[] = { { utf8 ("U\xcc\x88"
                          "ber"),
                    utf8 ("\xc3\x9c"
                          "ber") },
                  { utf8 ("Cre\xcc\x80me"), utf8 ("Cr\xc3\xa8me") } };
    const auto user = pluginFolder().getChildFile ("User");
    juce::StringArray saved;
    for (const auto& n : names)
    {
        SCOPED_TRACE (n.composed);
        {
            PresetSavePanel panel (plugin.get());
            panel.nameEditor.setText (n.composed);
            ASSERT_TRUE (panel.save());
        }
        PresetSavePanel panel (plugin.get());
        panel.nameEditor.setText (n.typed);
        EXPECT_FALSE (panel.save());
        EXPECT_EQ (panel.saveButton.getButtonText(), "replace");
        EXPECT_TRUE (panel.save());

        saved.add (n.composed + ".fx");
        saved.sort (false);
        juce::StringArray files;
        for (const auto& f : user.findChildFiles (juce::File::findFiles, false, "*.fx"))
            files.add (f.getFileName());
        files.sort (false);
        EXPECT_EQ (files, saved) << "one file, under the composed name";
        EXPECT_EQ (plugin->getCurrentPresetName(), n.composed);
    }
}

// The question is asked below the save button, which the user presses again at once, with the real pointer,
// once whatever the panel showed has gone up on the screen: the press replaces the preset. A long name makes
// a long question.
TEST_F (SavePanel, TheReplaceQuestionLeavesItsButtonFreeToPressWithTheRealPointer)
{
    ASSERT_TRUE (xdotool ({ "version" })) << "needs xdotool (scripts/setup.sh installs it)";
    const auto tagsOf = [&] (const juce::String& name) {
        const auto xml = juce::parseXML (pluginFolder().getChildFile ("User/" + name + ".fx"));
        return xml != nullptr ? xml->getStringAttribute ("tags") : juce::String ("(no file)");
    };
    const auto toastWaitingOn = [] (const juce::Component& panel) {
        for (auto* child : panel.getChildren())
            if (dynamic_cast<DisplayWindow*> (child) != nullptr)
                return true;
        return false;
    };

    for (const auto& name : { juce::String ("Warm"), juce::String::repeatedString ("Night Drive ", 10) + "Extra Wi" })
    {
        SCOPED_TRACE (name.length());
        ASSERT_LE (name.length(), InternalPlugin::longestPresetName);
        {
            PresetSavePanel there (plugin.get());
            there.nameEditor.setText (name);
            there.tagsEditor.setText ("first");
            ASSERT_TRUE (there.save());
        }

        juce::Component::SafePointer<SettingsWindow> window (openPresetSavePanel (*plugin));
        ASSERT_NE (window, nullptr);
        juce::Component::SafePointer<PresetSavePanel> panel (dynamic_cast<PresetSavePanel*> (window->getContent()));
        ASSERT_NE (panel, nullptr);
        panel->nameEditor.setText (name);
        panel->tagsEditor.setText ("second");
        ASSERT_TRUE (pumpUntil ([&] { return panel->isShowing() && panel->saveButton.isEnabled(); }));
        // The first save's own words ("saved") show in the middle of the screen for a while: gone first.
        ASSERT_TRUE (pumpUntil ([] { return DisplayWindow::getNumAlive() == 0; }));
        const auto button = panel->saveButton.getScreenBounds().getCentre();

        ASSERT_TRUE (clickAt (button));
        ASSERT_TRUE (pumpUntil ([&] { return panel->saveButton.getButtonText() == "replace" && ! toastWaitingOn (*panel); }));
        EXPECT_EQ (tagsOf (name), "first");

        ASSERT_TRUE (clickAt (button));
        EXPECT_TRUE (pumpUntil ([&] { return window == nullptr; })) << "the press reached the button";
        EXPECT_EQ (tagsOf (name), "second");
    }
}

// Of two files that show as one name (composed and decomposed, Latin-1 and UTF-8), "replace" writes over the one
// loaded: the other keeps its bytes, and no third file is written.
TEST_F (SavePanel, ReplacingWritesOverTheFileLoadedAndNoOther)
{
    const auto user = pluginFolder().getChildFile ("User");
    const auto folder = std::filesystem::path (user.getFullPathName().toStdString());
    const auto bytesOf = [] (const std::filesystem::path& path) {
        std::ifstream in (path, std::ios::binary);
        return std::string (std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>());
    };
    juce::MemoryBlock state;
    plugin->getStateInformation (state);
    const auto text = "<Preset name=\"Caf\xc3\xa9\" preset_name=\"Caf\xc3\xa9\" state=\""
                      + juce::String::toHexString (state.getData(), (int) state.getSize()).toStdString() + "\"/>";
    const struct
    {
        std::string chosen, other;
    } cases[] = { { "Caf\xc3\xa9", "Cafe\xcc\x81" }, { "Cafe\xcc\x81", "Caf\xc3\xa9" }, { "Caf\xe9", "Caf\xc3\xa9" }, { "Caf\xc3\xa9", "Caf\xe9" } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.chosen + " beside " + c.other);
        user.deleteRecursively();
        std::filesystem::create_directories (folder);
        for (const auto& name : { c.chosen, c.other })
            std::ofstream (folder / (name + ".fx"), std::ios::binary) << text << "<!-- " << name.size() << " -->";
        const auto otherBytes = bytesOf (folder / (c.other + ".fx"));
        const auto chosenBytes = bytesOf (folder / (c.chosen + ".fx"));

        ASSERT_TRUE (plugin->loadPresetFile (fileOfNativePath (folder / (c.chosen + ".fx"))));
        ASSERT_TRUE (pumpUntil ([&] { return ! plugin->isLoading(); }));
        PresetSavePanel panel (plugin.get());
        EXPECT_FALSE (panel.save());
        EXPECT_EQ (panel.saveButton.getButtonText(), "replace");
        EXPECT_TRUE (panel.save());

        EXPECT_TRUE (bytesOf (folder / (c.other + ".fx")) == otherBytes) << "the other file untouched";
        EXPECT_FALSE (bytesOf (folder / (c.chosen + ".fx")) == chosenBytes) << "the chosen file written";
        EXPECT_EQ (std::distance (std::filesystem::directory_iterator (folder), std::filesystem::directory_iterator()), 2);
    }
}

namespace
{
/** Keys of the keyboard that send a combining mark on its own, as keyboards with such accent keys do: mapped to
    keycodes that send nothing while the object lives. Meanwhile no key repeats: on a loaded machine a typed key's
    release can reach the X server after the repeat's delay, which then types the letter again as for a held key. */
struct MarkKeys
{
    explicit MarkKeys (std::initializer_list<KeySym> marks) : display (XOpenDisplay (nullptr))
    {
        if (display == nullptr)
            return;
        XKeyboardState keyboard {};
        XGetKeyboardControl (display, &keyboard);
        repeated = keyboard.global_auto_repeat == AutoRepeatModeOn;
        XAutoRepeatOff (display);
        int first = 0, last = 0, perCode = 0;
        XDisplayKeycodes (display, &first, &last);
        auto* map = XGetKeyboardMapping (display, (KeyCode) first, last - first + 1, &perCode);
        auto mark = marks.begin();
        for (int code = last; code >= first && mark != marks.end(); --code)
            if (map[(code - first) * perCode] == NoSymbol)
            {
                KeySym both[2] = { *mark, *mark };
                ++mark;
                XChangeKeyboardMapping (display, code, 2, both, 1);
                used.push_back (code);
            }
        XFree (map);
        XSync (display, False);
    }

    ~MarkKeys()
    {
        if (display == nullptr)
            return;
        for (const auto code : used)
        {
            KeySym none[2] = { NoSymbol, NoSymbol };
            XChangeKeyboardMapping (display, code, 2, none, 1);
        }
        if (repeated)
            XAutoRepeatOn (display);
        XCloseDisplay (display);
    }

    Display* display;
    std::vector<int> used;
    bool repeated = false;
};

/** Types through the X server with xdotool, the message loop running meanwhile as a user's editor runs. */
bool typeWithKeys (const juce::String& script)
{
    juce::ChildProcess tool;
    return tool.start (juce::StringArray { "sh", "-c", script }, 0) && pumpUntil ([&] { return ! tool.isRunning(); })
           && tool.getExitCode() == 0;
}
} // namespace

// A mark typed as a key of its own after its letter is kept in every field, composed with the letter as the
// faces draw it: the preset's title (and its file) and the search box.
TEST_F (SavePanel, AMarkTypedAfterItsLetterWithTheRealKeysIsComposedWithIt)
{
    ASSERT_TRUE (xdotool ({ "version" })) << "needs xdotool (scripts/setup.sh installs it)";
    // The keyboard's text is read in the user's locale, a UTF-8 one as on a desktop.
    const juce::String localeBefore (std::getenv ("LC_ALL"));
    setenv ("LC_ALL", "C.UTF-8", 1);
    MarkKeys keys { 0x1000301, 0x1000323 };
    ASSERT_EQ (keys.used.size(), 2u);

    const auto utf8 = [] (const char* text) { return juce::String (juce::CharPointer_UTF8 (text)); };
    const struct
    {
        const char* typed;
        juce::String shown;
    } cases[] = {
        { "xdotool type Cafe && xdotool key U0301 && xdotool type ' Noir'", utf8 ("Caf\xc3\xa9 Noir") },
        { "xdotool type Tie && xdotool key U0323 && xdotool type ng", utf8 ("Ti\xe1\xba\xb9ng") },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.typed);
        {
            juce::Component::SafePointer<SettingsWindow> window (openPresetSavePanel (*plugin));
            ASSERT_NE (window, nullptr);
            juce::Component::SafePointer<PresetSavePanel> panel (dynamic_cast<PresetSavePanel*> (window->getContent()));
            ASSERT_NE (panel, nullptr);
            panel->nameEditor.setText ({});
            ASSERT_TRUE (pumpUntil ([&] { return panel->isShowing(); }));
            ASSERT_TRUE (clickAt (panel->nameEditor.getScreenBounds().getCentre()));
            ASSERT_TRUE (pumpUntil ([&] { return panel->nameEditor.hasKeyboardFocus (false); }));
            ASSERT_TRUE (typeWithKeys (c.typed));
            // The keys reach the field through the X server some time after the tool has ended.
            pumpUntil ([&] { return panel->nameEditor.getText() == c.shown; });
            EXPECT_EQ (panel->nameEditor.getText(), c.shown) << "the title";
            EXPECT_TRUE (panel->save());
            EXPECT_TRUE (pluginFolder().getChildFile ("User/" + c.shown + ".fx").existsAsFile());
            delete window.getComponent();
        }

        SearchBox box;
        box.setBounds (100, 100, 240, 24);
        box.addToDesktop (0);
        box.setVisible (true);
        ASSERT_TRUE (pumpUntil ([&] { return box.isShowing(); }));
        ASSERT_TRUE (clickAt (box.getScreenBounds().getCentre().translated (-60, 0)));
        ASSERT_TRUE (pumpUntil ([&] { return box.getCurrentTextEditor() != nullptr && box.getCurrentTextEditor()->hasKeyboardFocus (false); }));
        ASSERT_TRUE (typeWithKeys (c.typed));
        pumpUntil ([&] { return box.getCurrentTextEditor()->getText().trim() == c.shown; });
        EXPECT_EQ (box.getCurrentTextEditor()->getText().trim(), c.shown) << "the search box";
    }

    if (localeBefore.isEmpty())
        unsetenv ("LC_ALL");
    else
        setenv ("LC_ALL", localeBefore.toRawUTF8(), 1);
}
