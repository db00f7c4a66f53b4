/*
 * Lets the user name, tag and file the plug-in's current preset, then writes it to disk, uploads
 * it and adds it to the preset list. The constructor fills the fields from the metadata and may
 * start a background request for the preset's record; recordArrived and the patience timer both
 * lead to updateSaveState, which sets the save button and the note. save() may need two presses:
 * the first stores the question in replaceAskedFor and replaceAskedName, and the second passes if
 * file and name still match. Editing the name or changing the pack drops that question.
 */
#include "browser/PresetPanel.h"

#include "core/InternalPlugin.h"
#include "foundation/FileNameText.h"
#include "foundation/TextForms.h"
#include "foundation/MessageSink.h"
#include "foundation/RegularFiles.h"
#include "service/Endpoints.h"
#include "foundation/Style.h"
#include "widgets/Tooltips.h"

namespace vexley
{
namespace
{
constexpr const char* nameRefusal = "You must name the preset";

/** A name for the panel's note: long ones cut, so that the question still fits below the button. */
juce::String shortened (const juce::String& name)
{
    // The limit counts the ellipsis: 40 characters pass unchanged, while 41 become the first 39
    // plus the ellipsis.
    constexpr int shown = 40;
    return name.length() > shown ? name.substring (0, shown - 1) + juce::String (juce::CharPointer_UTF8 ("\xe2\x80\xa6")) : name;
}
} // namespace

PresetSavePanel::PresetSavePanel (InternalPlugin* p) : plugin (p)
{
    jassert (plugin != nullptr);

    meta = plugin->getPresetMetaData();
    if (! meta.hasProperty ("userId"))
    {
        if (const auto request = plugin->currentPresetRecordRequest (true); ! request.isEmpty())
        {
            // The request is captured by value, because the local goes out of scope while the call
            // still runs. The fetch touches no widget and no metadata; its text travels in the
            // returned function, which calls recordArrived and so reaches the panel's fields.
            const bool started = recordCall.start ([this, request] (ServiceStreamCanceller& canceller) -> ServiceCallRunner::Then {
                const auto text = API_Adaptor::fetch (request.url, request.timeoutMs, request.method, &canceller).text;
                return [this, url = request.url, text] { recordArrived (url, text); };
            });
            if (started)
                startTimer (patienceMs);
        }
    }

    // Kept as the baseline for recordArrived, which takes a field that still equals it as
    // untouched.
    shownAtFirst = fieldsFor (meta);
    addAndMakeVisible (nameEditor);
    nameEditor.setText (shownAtFirst.name, true);
    nameEditor.addListener (this);

    addAndMakeVisible (packBox);
    const auto packs = plugin->getPresetPacks();
    for (int i = 0; i < packs.size(); ++i)
        if (packs[i].isNotEmpty())
            packBox.addItem (packs[i], i + 1);
    packBox.addItem ("User", packBox.getNumItems() + 1);

    if (sharedData->isUserAdmin())
    {
        packBox.setEditableText (true);
        selectPack (shownAtFirst.pack);
    }
    else
    {
        packBox.setEditableText (false);
        packBox.setEnabled (false);
        // "User" was added last, so the last index is that entry whatever packs the plug-in has.
        // The selection matters although the box is disabled: save() writes the box's text into
        // the metadata as the pack.
        packBox.setSelectedItemIndex (packBox.getNumItems() - 1, juce::sendNotificationAsync);
    }
    // A question about replacing a file holds for one pack, so choosing another drops it and the
    // button reads "save" again.
    packBox.onChange = [this] {
        replaceAskedFor = juce::File();
        updateSaveState();
    };

    addAndMakeVisible (tagsEditor);
    tagsEditor.setText (shownAtFirst.tags);

    addAndMakeVisible (commentsEditor);
    commentsEditor.setMultiLine (true, true);
    commentsEditor.setText (shownAtFirst.comments);

    addAndMakeVisible (saveButton);
    saveButton.setButtonText ("save");
    saveButton.addListener (this);
    saveButton.setConnectedEdges (juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight);

    addChildComponent (note);
    note.setFont (juce::Font (13.0f));
    note.setMinimumHorizontalScale (0.6f); // a question about a long name stays whole in its two lines
    note.setJustificationType (juce::Justification::centred);
    note.setInterceptsMouseClicks (false, false);
    updateSaveState();

    userBox = std::make_unique<UserInfoBox>();
    addAndMakeVisible (*userBox);
    userBox->setUser (servicepart::flattened (sharedData->userData));

    // Sized after the user box exists, since the resized() this causes places the box and would
    // skip a null one.
    centreWithSize (300, 420);
    setVisible (true);
    setRepaintsOnMouseActivity (true);
    toFront (true);
}

// The name comes from "preset_name", then from "name", then from the literal "name", which save()
// refuses, so an unnamed preset has to be given one. For tags and comments a property that is
// present but empty stays empty; a missing one shows the field's own word.
PresetSavePanel::Fields PresetSavePanel::fieldsFor (const juce::ValueTree& metadata) const
{
    Fields fields;
    fields.name = metadata.getProperty ("preset_name").toString();
    if (fields.name.isEmpty())
        fields.name = metadata.hasProperty ("name") ? metadata.getProperty ("name").toString() : juce::String ("name");
    fields.tags = metadata.hasProperty ("tags") ? metadata.getProperty ("tags").toString() : juce::String ("tags");
    fields.comments = metadata.hasProperty ("comments") ? metadata.getProperty ("comments").toString() : juce::String ("comments");
    fields.pack = metadata.getProperty ("pack", "User").toString();
    return fields;
}

// Searches from the end, so of two entries with the same text the later one wins. A pack that is
// not in the list leaves the selection as it is.
void PresetSavePanel::selectPack (const juce::String& pack)
{
    for (int i = packBox.getNumItems(); --i >= 0;)
        if (packBox.getItemText (i) == pack)
        {
            packBox.setSelectedItemIndex (i, juce::sendNotificationAsync);
            break;
        }
}

void PresetSavePanel::recordArrived (const juce::URL& url, const juce::String& text)
{
    // The reply is stored and its messages are worked off before the metadata is read again; read
    // earlier, fieldsFor would still give the old values.
    plugin->api.saveResponse (url, text);
    plugin->api.dispatchPendingMessages();

    const auto now = fieldsFor (plugin->getPresetMetaData());
    // Each field is judged by itself. If the name first showed "name" and the user typed "Warm",
    // the texts differ and "Warm" stays, while untouched tags still take the record's.
    if (nameEditor.getText() == shownAtFirst.name)
        nameEditor.setText (now.name, true);
    if (tagsEditor.getText() == shownAtFirst.tags)
        tagsEditor.setText (now.tags);
    if (commentsEditor.getText() == shownAtFirst.comments)
        commentsEditor.setText (now.comments);
    if (sharedData->isUserAdmin() && packBox.getText() == shownAtFirst.pack)
        selectPack (now.pack);

    // With the answer here the patience timer has nothing left to do. resized() also calls
    // updateSaveState, which refreshes the button and the note.
    stopTimer();
    resized();
}

// Fires once, since a JUCE timer repeats until it is stopped. patienceOver stays true from here
// on: a late record can still fill untouched fields but no longer holds the button back.
void PresetSavePanel::timerCallback()
{
    stopTimer();
    patienceOver = true;
    updateSaveState();
}

// Works out the button and the note afresh from the current state, so it can be called after any
// change. The note has one text, by priority: signed out, then the replace question, then the
// wait, whose wording changes once patienceOver is set. With none of these it is hidden.
void PresetSavePanel::updateSaveState()
{
    const bool waiting = isWaitingForService();
    const bool signedIn = sharedData->getUserId() != -1;
    saveButton.setEnabled (signedIn && (! waiting || patienceOver));
    saveButton.setButtonText (replaceAskedFor != juce::File() ? "replace" : "save");

    // replaceQuestion may still hold an old question. It is shown only while replaceAskedFor names
    // a file, so clearing that file is enough to withdraw it.
    juce::String said = replaceQuestion;
    if (! signedIn)
        said = "Sign in to save presets: \"My Account\" in the main menu.";
    else if (replaceAskedFor == juce::File())
        said = ! waiting ? juce::String() : patienceOver ? "Still checking online. You can save without waiting."
                                                         : "Checking online for this preset's details...";
    note.setText (said, juce::dontSendNotification);
    note.setVisible (said.isNotEmpty());
}

PresetSavePanel::~PresetSavePanel()
{
    userBox.reset();
    saveButton.removeListener (this);
    nameEditor.removeListener (this);
}

// The fields stack from the top and the user box hangs from the bottom. At the constructor's
// height of 420 the note ends at 297, the box's caption starts at 300 and the box at 316; below a
// height of 417 the caption would run into the note.
void PresetSavePanel::resized()
{
    const auto w = getWidth(), h = getHeight();
    nameEditor.setBounds (0, 30, w, 20);
    packBox.setBounds (0, 75, w, 20);
    tagsEditor.setBounds (0, 120, w, 20);
    commentsEditor.setBounds (0, 165, w, 60);
    saveButton.setBounds (0, commentsEditor.getBottom() + 4, w, 30);
    note.setBounds (0, saveButton.getBottom() + 4, w, 34);
    updateSaveState();
    if (userBox != nullptr)
        userBox->setBounds (4, h - 104, w - 8, 100);
}

void PresetSavePanel::paint (juce::Graphics& g)
{
    const auto text = findColour (StyleSheet::textColourId);
    // 0x58 is 88, so an opaque colour's alpha goes from 255 to 167. The floor at 0 matters for
    // faint colours: 40 - 88 is -48, which as a uint8 would wrap to 208. The cast picks JUCE's
    // integer overload of withAlpha, not the float one that expects 0 to 1.
    g.setColour (text.withAlpha ((juce::uint8) juce::jmax (0, (int) text.getAlpha() - 0x58)));
    g.setFont (juce::Font (15.0f, juce::Font::italic));

    const auto w = nameEditor.getWidth();
    const auto left = juce::Justification::centredLeft;
    g.drawText ("Title ", 0, nameEditor.getY() - 17, w, 15, left, true);
    g.drawText ("Pack", 0, packBox.getY() - 15, w, 15, left, true);
    g.drawText ("Tags", 0, tagsEditor.getY() - 15, w, 15, left, true);
    g.drawText ("Comments ", 0, commentsEditor.getY() - 15, w, 15, left, true);

    if (userBox != nullptr)
    {
        g.drawText ("Preset by ", 4, userBox->getY() - 16, getWidth() - 8, 15, left, true);
        if (getWidth() > 0)
        {
            g.setColour (findColour (StyleSheet::panelLightColourId));
            g.fillRect (0, userBox->getY() - 1, getWidth(), 1);
        }
    }
}

void PresetSavePanel::mouseDown (const juce::MouseEvent&)
{
    toFront (true);
}

// Return repaints and does not save; saving starts from the button.
void PresetSavePanel::textEditorReturnKeyPressed (juce::TextEditor&)
{
    repaint();
}

void PresetSavePanel::textEditorTextChanged (juce::TextEditor& editor)
{
    // The question was about another name (the message of a change comes later than the change).
    if (&editor == &nameEditor && replaceAskedFor != juce::File() && nameEditor.getText().trim() != replaceAskedName)
    {
        replaceAskedFor = juce::File();
        updateSaveState();
    }
}

void PresetSavePanel::buttonClicked (juce::Button* button)
{
    if (button == &saveButton && (! isWaitingForService() || patienceOver))
        save();
}

juce::File PresetSavePanel::targetFileFor (const juce::String& name) const
{
    // Where saveCurrentPreset puts it: the "User" pack for a user, the chosen pack (else "Core") for an
    // administrator.
    auto pack = juce::String ("User");
    if (sharedData->isUserAdmin())
    {
        pack = packBox.getText();
        if (pack.isEmpty())
            pack = "Core";
    }

    // Name and pack can be typed text, so the resulting path is checked against the preset folder.
    // An empty File makes save() skip the replace question and return false before any upload or
    // listing.
    const auto folder = plugin->getPluginPresetFolder();
    const auto file = plugin->getFileToSave (name, pack);
    return isStrictlyBelow (file.getFullPathName(), folder.getFullPathName()) ? file : juce::File();
}

// The exact target wins without a scan; otherwise each "*.fx" file below the preset folder is
// compared by its comparable name. A match in the target's own folder ends the search, and matches
// elsewhere compete by modification time. For a target "Core/Warm.fx" with "User/warm.fx" and a
// newer "Bass/WARM.fx", the answer is the one in "Bass", unless "Core" holds a match too.
juce::File PresetSavePanel::existingPresetLike (const juce::String& name, const juce::File& target) const
{
    if (existsAsNonFolder (target))
        return target;

    const auto key = InternalPlugin::comparablePresetName (name);
    juce::File found;
    for (const auto& file : plugin->getPluginPresetFolder().findChildFiles (juce::File::findFiles, true, "*.fx"))
    {
        if (InternalPlugin::comparablePresetName (file.getFileNameWithoutExtension()) != key)
            continue;
        if (file.getParentDirectory() == target.getParentDirectory())
            return file;
        if (found == juce::File() || file.getLastModificationTime() > found.getLastModificationTime())
            found = file;
    }
    return found;
}

bool PresetSavePanel::save()
{
    // Spaces around the name are no part of it: "Warm " would be a second "Warm" in the list. Accents typed as
    // separate marks are the accented letters.
    const auto name = composedText (nameEditor.getText().trim());
    if (name == "name" || name.isEmpty())
    {
        displayMessageBox (this, nameRefusal);
        return false;
    }

    // Returns without a message while the plug-in loads or saves; the panel stays as it is and the
    // button can be pressed again.
    if (plugin->isLoading() || plugin->isSaving())
        return false;

    // Saved under exactly this name or not at all: the file name is never a cleaned or cut copy of it, and
    // a refusal names every cause. The preset's own file is written over whatever its name holds.
    const auto target = targetFileFor (name);
    const auto why = InternalPlugin::whyNotAPresetName (name);
    if (! InternalPlugin::isPresetFileNamed (target, name) && (why.isNotEmpty() || ! InternalPlugin::isSafePresetName (name)))
    {
        // whyNotAPresetName gives the reason where it has one; a name that only isSafePresetName
        // refuses gets the general sentence.
        displayMessageBox (this, "Preset not saved. " + (why.isNotEmpty() ? why : "\"" + name + "\" cannot be a file name."));
        return false;
    }

    // A preset of that name is there already (in this pack, or another one the list would show this in place
    // of; names told apart only by case, Unicode form or invisible characters are one name to the user): the
    // first press asks, in the note below the button, and a second press on "replace" saves.
    juce::File existing;
    if (target != juce::File())
    {
        existing = existingPresetLike (name, target);
        // On the first press for "Warm" replaceAskedFor is empty, so the question is stored and
        // save() returns. The second press finds the same file and the same name and falls
        // through. Both are compared because another file may have turned up, or the name may have
        // changed, between the presses; the question is then asked anew.
        if (existing != juce::File() && (existing != replaceAskedFor || name != replaceAskedName))
        {
            replaceAskedFor = existing;
            replaceAskedName = name;
            const auto existingName = shownFileName (existing.getFileNameWithoutExtension());
            replaceQuestion = "A preset named \"" + shortened (existingName) + "\" already exists"
                              + (existing.getParentDirectory() == target.getParentDirectory()
                                     ? juce::String (". Press replace to save over it.")
                                     : " in the pack \"" + shortened (existing.getParentDirectory().getFileName())
                                           + "\". Press replace to list yours in its place.");
            messages::recordShown (replaceQuestion);
            updateSaveState();
            return false;
        }
    }

    // Fetched again, since the record may have changed the metadata after the constructor read it.
    meta = plugin->getPresetMetaData();
    // Both names are written because fieldsFor prefers "preset_name"; with "name" alone, a panel
    // opened later could show the old one.
    meta.setProperty ("name", name, nullptr);
    meta.setProperty ("preset_name", name, nullptr);
    meta.setProperty ("tags", tagsEditor.getText(), nullptr);
    meta.setProperty ("group", "", nullptr);
    meta.setProperty ("comments", commentsEditor.getText(), nullptr);
    meta.setProperty ("pack", packBox.getText(), nullptr);
    meta.setProperty ("product_name", plugin->getName(), nullptr);
    meta.setProperty ("product_version", juce::String (InternalPlugin::presetProductVersion, 2), nullptr);

    // saveCurrentPreset() takes no argument, so the edited metadata has to be in the plug-in
    // before it runs.
    plugin->updateMetadata (meta);

    // The plug-in says why when it writes nothing; the panel stays open and nothing goes out.
    if (! plugin->saveCurrentPreset())
        return false;

    // The new file must be there before the old spelling is deleted below, or the preset could be
    // lost. On Windows and macOS JUCE compares File paths without regard to case, so "warm.fx" and
    // "Warm.fx" count as equal there and the deletion, which would hit the file just written, is
    // skipped.
    if (target == juce::File() || ! existsAsNonFolder (target))
        return false;

    // Replaced under another spelling of its name in the same pack: the old file goes, or two rows would show
    // one name.
    if (existing != juce::File() && existing != target && existing.getParentDirectory() == target.getParentDirectory()
        && existing.getFileName() != target.getFileName())
        existing.deleteFile();

    plugin->uploadAssets (sharedData->isUserAdmin());
    plugin->api.uploadPreset (meta, target);
    plugin->addPreset (target);
    plugin->refreshPresetsTree (false);

    // The press is still being handled by a button that is this panel's member, so the panel is
    // hidden here and not deleted.
    setVisible (false);
    return true;
}

// A new panel each time makes the fields start from the plug-in's present metadata, which the
// constructor reads once.
SettingsWindow* openPresetSavePanel (InternalPlugin& plugin)
{
    return openEditorWindow ("Save Preset", new PresetSavePanel (&plugin), &plugin);
}
} // namespace vexley
