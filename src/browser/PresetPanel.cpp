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

/** The length of the typed name without the characters a file name cannot hold, before any cut. */
int uncutLegalLength (const juce::String& typed)
{
    int length = 0;
    for (auto p = typed.getCharPointer(); ! p.isEmpty(); ++p)
        length += juce::File::createLegalFileName (juce::String::charToString (*p)).isEmpty() ? 0 : 1;
    return length;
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
            recordCall.start ([this, request] (ServiceStreamCanceller& canceller) -> ServiceCallRunner::Then {
                const auto text = API_Adaptor::fetch (request.url, request.timeoutMs, request.method, &canceller).text;
                return [this, url = request.url, text] { recordArrived (url, text); };
            });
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

    addAndMakeVisible (tagsEditor);
    tagsEditor.setText (shownAtFirst.tags);

    addAndMakeVisible (commentsEditor);
    commentsEditor.setMultiLine (true, true);
    commentsEditor.setText (shownAtFirst.comments);

    addAndMakeVisible (saveButton);
    saveButton.setButtonText ("save");
    saveButton.addListener (this);
    saveButton.setConnectedEdges (juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight);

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

    resized();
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
    saveButton.setEnabled (sharedData->getUserId() != -1 && ! isWaitingForService());
    saveButton.setBounds (0, commentsEditor.getBottom() + 4, w, 30);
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

void PresetSavePanel::buttonClicked (juce::Button* button)
{
    if (button == &saveButton && ! isWaitingForService())
        save();
}

juce::File PresetSavePanel::savedFileFor (const juce::String& name) const
{
    // Where saveCurrentPreset puts it: the "User" pack for a user, the chosen pack (else "Core") for an
    // administrator.
    auto pack = juce::String ("User");
    if (sharedData->isUserAdmin())
    {
        pack = meta.getProperty ("pack").toString();
        if (pack.isEmpty())
            pack = "Core";
    }

    const auto folder = plugin->getPluginPresetFolder();
    const auto file = folder.getChildFile (pack).getChildFile (name + ".fx");
    return isStrictlyBelow (file.getFullPathName(), folder.getFullPathName()) && file.existsAsFile() ? file : juce::File();
}

bool PresetSavePanel::save()
{
    const auto text = nameEditor.getText();
    if (text == "name" || text.isEmpty())
    {
        displayMessageBox (this, nameRefusal);
        return false;
    }

    if (plugin->isLoading() || plugin->isSaving())
        return false;

    meta = plugin->getPresetMetaData();
    const auto name = juce::File::createLegalFileName (text);

    // A cut name would be saved without its last words.
    if (const int length = uncutLegalLength (text); length > longestName)
    {
        displayMessageBox (this, "Preset not saved: the name has " + juce::String (length) + " characters, and a preset's name may have "
                                     + juce::String (longestName) + " at most.");
        return false;
    }

    // A name of illegal characters only has no file name: refused before the metadata changes.
    if (name.trim().isEmpty())
    {
        displayMessageBox (this, nameRefusal);
        return false;
    }

    // Nor is one that would leave its pack folder ("../x" keeps its dots once the slash goes), or is too long.
    if (! InternalPlugin::isSafePresetName (name))
    {
        displayMessageBox (this, unusableNameRefusal (text));
        return false;
    }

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

    const auto file = savedFileFor (name);
    if (file == juce::File())
        return false;

    plugin->uploadAssets (sharedData->isUserAdmin());
    plugin->api.uploadPreset (meta, file);
    plugin->addPreset (file);
    plugin->refreshPresetsTree (false);

    setVisible (false);
    return true;
}

SettingsWindow* openPresetSavePanel (InternalPlugin& plugin)
{
    return openEditorWindow ("Save Preset", new PresetSavePanel (&plugin), &plugin);
}
} // namespace vexley
