#include "browser/PresetPanel.h"

#include "core/InternalPlugin.h"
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

/** Why a typed name cannot be a preset's file name. */
juce::String unusableNameRefusal (const juce::String& typed)
{
    return "Preset not saved: \"" + typed.trim()
           + "\" cannot be a file name. Use a shorter name without \"..\", control characters or a leading \"~\".";
}
/** The framework cuts a longer file name to this many characters. */
constexpr int longestName = 128;

/** The characters of the name that the framework's file-name cleaning would drop, each once, in the order
    typed and quoted: a name holding one would be saved as another name, perhaps one already there. */
juce::StringArray charactersNoFileNameHolds (const juce::String& name)
{
    juce::StringArray found;
    for (auto p = name.getCharPointer(); ! p.isEmpty(); ++p)
        if (const auto c = juce::String::charToString (*p); juce::File::createLegalFileName (c).isEmpty())
            found.addIfNotAlreadyThere (c == "\"" ? "'\"'" : "\"" + c + "\"");
    return found;
}

/** "a", "a or b", "a, b or c". */
juce::String asChoice (const juce::StringArray& items)
{
    if (items.size() < 2)
        return items.joinIntoString ({});
    return juce::StringArray (items.begin(), items.size() - 1).joinIntoString (", ") + " or " + items[items.size() - 1];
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
            const bool started = recordCall.start ([this, request] (ServiceStreamCanceller& canceller) -> ServiceCallRunner::Then {
                const auto text = API_Adaptor::fetch (request.url, request.timeoutMs, request.method, &canceller).text;
                return [this, url = request.url, text] { recordArrived (url, text); };
            });
            if (started)
                startTimer (patienceMs);
        }
    }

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
        packBox.setSelectedItemIndex (packBox.getNumItems() - 1, juce::sendNotificationAsync);
    }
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
    note.setJustificationType (juce::Justification::centred);
    note.setInterceptsMouseClicks (false, false);
    updateSaveState();

    userBox = std::make_unique<UserInfoBox>();
    addAndMakeVisible (*userBox);
    userBox->setUser (sharedData->userData);

    centreWithSize (300, 420);
    setVisible (true);
    setRepaintsOnMouseActivity (true);
    toFront (true);
}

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
    plugin->api.saveResponse (url, text);
    plugin->api.dispatchPendingMessages();

    const auto now = fieldsFor (plugin->getPresetMetaData());
    if (nameEditor.getText() == shownAtFirst.name)
        nameEditor.setText (now.name, true);
    if (tagsEditor.getText() == shownAtFirst.tags)
        tagsEditor.setText (now.tags);
    if (commentsEditor.getText() == shownAtFirst.comments)
        commentsEditor.setText (now.comments);
    if (sharedData->isUserAdmin() && packBox.getText() == shownAtFirst.pack)
        selectPack (now.pack);

    stopTimer();
    resized();
}

void PresetSavePanel::timerCallback()
{
    stopTimer();
    patienceOver = true;
    updateSaveState();
}

void PresetSavePanel::updateSaveState()
{
    const bool waiting = isWaitingForService();
    saveButton.setEnabled (sharedData->getUserId() != -1 && (! waiting || patienceOver));
    saveButton.setButtonText (replaceAskedFor != juce::File() ? "replace" : "save");

    juce::String said = replaceQuestion;
    if (replaceAskedFor == juce::File())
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

    const auto folder = plugin->getPluginPresetFolder();
    const auto file = folder.getChildFile (pack).getChildFile (name + ".fx");
    return isStrictlyBelow (file.getFullPathName(), folder.getFullPathName()) ? file : juce::File();
}

bool PresetSavePanel::save()
{
    // Spaces around the name are no part of it: "Warm " would be a second "Warm" in the list.
    const auto name = nameEditor.getText().trim();
    if (name == "name" || name.isEmpty())
    {
        displayMessageBox (this, nameRefusal);
        return false;
    }

    if (plugin->isLoading() || plugin->isSaving())
        return false;

    // Saved under exactly this name or not at all: the file name is never a cleaned or cut copy of it.
    juce::StringArray reasons;
    if (name.length() > longestName)
        reasons.add ("The name has " + juce::String (name.length()) + " characters, and a preset's name may have "
                     + juce::String (longestName) + " at most.");
    if (const auto held = charactersNoFileNameHolds (name); ! held.isEmpty())
        reasons.add ("A preset name cannot hold " + asChoice (held) + ".");
    if (! reasons.isEmpty())
    {
        displayMessageBox (this, "Preset not saved. " + reasons.joinIntoString (" "));
        return false;
    }

    // Nor is one that would leave its pack folder, or is too long in bytes.
    if (! InternalPlugin::isSafePresetName (name))
    {
        displayMessageBox (this, unusableNameRefusal (name));
        return false;
    }

    // A preset of that name is there already (in this pack, or another one the list would show this in place
    // of): the first press asks, a second press on "replace" saves.
    const auto target = targetFileFor (name);
    if (target != juce::File())
    {
        const auto existing = target.existsAsFile() ? target : plugin->getFileForPreset (name);
        if (existing != juce::File() && (existing != replaceAskedFor || name != replaceAskedName))
        {
            replaceAskedFor = existing;
            replaceAskedName = name;
            replaceQuestion = "A preset named \"" + name + "\" already exists"
                              + (existing == target ? juce::String (". Press replace to save over it.")
                                                    : " in the pack \"" + existing.getParentDirectory().getFileName()
                                                          + "\". Press replace to list yours in its place.");
            displayMessageBox (this, replaceQuestion);
            updateSaveState();
            return false;
        }
    }

    meta = plugin->getPresetMetaData();
    meta.setProperty ("name", name, nullptr);
    meta.setProperty ("preset_name", name, nullptr);
    meta.setProperty ("tags", tagsEditor.getText(), nullptr);
    meta.setProperty ("group", "", nullptr);
    meta.setProperty ("comments", commentsEditor.getText(), nullptr);
    meta.setProperty ("pack", packBox.getText(), nullptr);
    meta.setProperty ("product_name", plugin->getName(), nullptr);
    meta.setProperty ("product_version", juce::String (InternalPlugin::presetProductVersion, 2), nullptr);

    plugin->updateMetadata (meta);

    // The plug-in says why when it writes nothing; the panel stays open and nothing goes out.
    if (! plugin->saveCurrentPreset())
        return false;

    if (target == juce::File() || ! target.existsAsFile())
        return false;

    plugin->uploadAssets (sharedData->isUserAdmin());
    plugin->api.uploadPreset (meta, target);
    plugin->addPreset (target);
    plugin->refreshPresetsTree (false);

    setVisible (false);
    return true;
}

SettingsWindow* openPresetSavePanel (InternalPlugin& plugin)
{
    return openEditorWindow ("Save Preset", new PresetSavePanel (&plugin), &plugin);
}
} // namespace vexley
