#pragma once

// The save panel: names, tags and files the plug-in's current preset, saves it and uploads it to the service.
// A preset whose record the plug-in has not had yet asks the service for it off the message thread, and the
// fields the user has not touched then show what it brought; saving waits for it a few seconds, saying so,
// and then may go on without it. A preset is saved under exactly the name typed (surrounding spaces aside) or
// refused with the reason, and a preset of that name already there is replaced only on a second press: the
// question shows below the save button, which stays free to press.
// It edits the plug-in's own metadata tree and then drives the plug-in's preset operations in a fixed order:
// metadata update, the file, the upload, the preset list. Only a signed-in user can save (signed out, the note
// says to sign in); a save that wrote no file uploads nothing and keeps the panel open.

#include "account/UserInfoBox.h"
#include "foundation/ColorShiftingComponent.h"
#include "foundation/globals.h"
#include "service/ServiceCallRunner.h"
#include "widgets/OV_Combobox.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace vexley
{
class InternalPlugin;
class SettingsWindow;

/** Message thread only. */
class PresetSavePanel : public ColorShiftingComponent,
                        public juce::ChangeListener,
                        public juce::Button::Listener,
                        public juce::TextEditor::Listener,
                        public juce::DeletedAtShutdown,
                        private juce::Timer
{
public:
    /** Asks for the current preset's record when the metadata has no "userId" yet. */
    explicit PresetSavePanel (InternalPlugin* plugin);
    ~PresetSavePanel() override;

    /** The save road; returns whether the preset was saved and uploaded (the panel then hides). */
    bool save();

    /** True while the panel waits for the preset's record; the save button waits with it for patienceMs. */
    bool isWaitingForService() const noexcept { return recordCall.isRunning(); }

    /** How long the save button waits for the preset's record before it saves without it. */
    static constexpr int patienceMs = 3000;

    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override;
    void buttonClicked (juce::Button*) override;
    void textEditorReturnKeyPressed (juce::TextEditor&) override;
    void textEditorTextChanged (juce::TextEditor&) override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override {}

    OV_ComboBox packBox { "LT combo box" };
    juce::TextEditor nameEditor { "name" };
    juce::TextEditor tagsEditor { "tags" };
    juce::TextEditor commentsEditor { "comments" };
    juce::TextButton saveButton { "save" };
    juce::Label note { "note" }; // what the panel waits for, or what it asks
    juce::ValueTree meta;
    InternalPlugin* const plugin;
    juce::SharedResourcePointer<MySharedData> sharedData;
    std::unique_ptr<UserInfoBox> userBox;

private:
    /** Where saveCurrentPreset puts a preset of that name, or an empty File when that is outside the plug-in's
        preset folder. */
    juce::File targetFileFor (const juce::String& name) const;

    /** The preset file the user would take for this name: the target itself, else one whose name differs
        only in case, Unicode form or invisible characters (in the target's pack first, else the newest in
        another); File() when there is none. */
    juce::File existingPresetLike (const juce::String& name, const juce::File& target) const;

    /** The save button's text and state and the note, for the service's wait and the question asked. */
    void updateSaveState();
    void timerCallback() override;

    /** What the fields show for the metadata. */
    struct Fields
    {
        juce::String name, tags, comments, pack;
    };
    Fields fieldsFor (const juce::ValueTree& metadata) const;
    void selectPack (const juce::String& pack);

    /** The record has come: stored and handled by the plug-in as a blocking call's reply is, then shown in
        the fields that still show what they showed at first. */
    void recordArrived (const juce::URL& url, const juce::String& text);

    Fields shownAtFirst;
    bool patienceOver = false;
    juce::File replaceAskedFor; // the existing preset the save button now replaces
    juce::String replaceAskedName, replaceQuestion;
    ServiceCallRunner recordCall { "Preset Record" }; // last: it goes first

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetSavePanel)
};

/** Opens a new save panel for the plug-in in a "Save Preset" window on a Screen; returns the window. Message
    thread. */
SettingsWindow* openPresetSavePanel (InternalPlugin& plugin);
} // namespace vexley
