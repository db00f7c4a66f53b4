// InternalPlugin: the part of the preset side that the core relies on (dirty flag, current preset name,
// metadata, loading a preset by name, next and previous preset). Packs, the search thread, saving and the
// service's metadata come with the presets.

#include "core/InternalPlugin.h"

#include "foundation/Shared.h"

namespace vexley
{
namespace
{
    const juce::Identifier dirtyKey { "dirty" };
    const juce::Identifier nameKey { "name" };
    const juce::Identifier presetNameKey { "preset_name" };
    const juce::Identifier legacyPresetNameKey { "presetName" };
    const juce::Identifier ownedKey { "owned" };
    const juce::Identifier stateKey { "state" };
    const juce::Identifier assetType { "asset" };

    constexpr juce::int64 maxPresetFileSize = 32 * 1024 * 1024;
} // namespace

//==============================================================================
bool InternalPlugin::isDirty()
{
    const juce::ScopedLock ml (metaLock);
    const auto value = metaTree.getProperty (dirtyKey);
    return value.isVoid() || (bool) value;
}

void InternalPlugin::setDirty (bool dirty)
{
    {
        const juce::ScopedLock ml (metaLock);

        if (! metaTree.isValid())
            return;

        metaTree.setProperty (dirtyKey, dirty, nullptr);
    }

    juce::ValueTree state;
    {
        const juce::ScopedLock sl (stateTreeLock);
        state = stateTree;
    }
    state.setProperty (dirtyKey, dirty, nullptr);

    sendChangeMessage();
}

juce::String InternalPlugin::getCurrentPresetName()
{
    const juce::ScopedLock ml (metaLock);

    for (const auto* key : { &nameKey, &presetNameKey })
    {
        const auto text = metaTree.getProperty (*key).toString();
        if (text.isNotEmpty())
            return text;
    }

    return metaTree.getProperty (legacyPresetNameKey).toString();
}

void InternalPlugin::APIAdaptorFinished()
{
    for (const auto& response : api.getResponses())
    {
        if (response.url.toString (false).contains ("/registration/get_user_info/"))
        {
            if (response.tree.isValid() && response.tree.getNumProperties() > 0)
                sharedData->update_OV_UserData (response.tree);

            api.removeResponse (response);
        }
    }
}

void InternalPlugin::updateMetadata (juce::ValueTree tree)
{
    if (! tree.isValid())
        return;

    {
        const juce::ScopedLock sl (loadSaveLock);
        const juce::ScopedLock ml (metaLock);

        auto name = tree.getProperty (nameKey).toString();
        if (name.isEmpty())
            name = tree.getProperty (presetNameKey).toString();

        auto entry = name.isNotEmpty() ? presetsTree.getChildWithProperty (nameKey, name) : juce::ValueTree();

        for (int i = 0; i < tree.getNumProperties(); ++i)
        {
            const auto key = tree.getPropertyName (i);

            if (key == stateKey)
                continue;

            const auto value = tree.getProperty (key);
            metaTree.setProperty (key, value, nullptr);

            if (entry.isValid())
                entry.setProperty (key, value, nullptr);
        }

        refreshPresetNameFlag();
    }

    sendChangeMessage();
}

void InternalPlugin::addAssetMetaData (juce::ValueTree asset)
{
    if (! asset.isValid())
        return;

    const juce::ScopedLock sl (loadSaveLock);
    const juce::ScopedLock ml (metaLock);
    metaTree.getOrCreateChildWithName (assetType, nullptr).copyPropertiesAndChildrenFrom (asset, nullptr);
}

void InternalPlugin::refreshPresetMeta (bool)
{
    // Asking the service for the current preset's metadata comes with the service client's preset calls.
    const juce::ScopedLock ml (metaLock);
    if (! isTopLevel || ! metaTree.isValid())
        return;
}

//==============================================================================
bool InternalPlugin::isPresetOwned()
{
    const juce::ScopedLock ml (metaLock);
    return (bool) metaTree.getProperty (ownedKey, false);
}

void InternalPlugin::setPresetOwned (bool owned)
{
    const juce::ScopedLock ml (metaLock);
    metaTree.setProperty (ownedKey, owned, nullptr);
}

bool InternalPlugin::isAssetOwned()
{
    const juce::ScopedLock ml (metaLock);
    return (bool) metaTree.getChildWithName (assetType).getProperty (ownedKey, false);
}

void InternalPlugin::setAssetOwned (bool owned)
{
    const juce::ScopedLock ml (metaLock);
    metaTree.getOrCreateChildWithName (assetType, nullptr).setProperty (ownedKey, owned, nullptr);
}

//==============================================================================
juce::File InternalPlugin::getFileForPreset (const juce::String& name)
{
    if (name.isEmpty())
        return {};

    const auto folder = presetDir.getChildFile (juce::File::createLegalFileName (getName()));

    if (! folder.isDirectory())
        return {};

    // Compared by whole name, never used as a path: a name cannot point outside the folder.
    auto files = folder.findChildFiles (juce::File::findFiles, true, "*.fx", juce::File::FollowSymlinks::noCycles);
    files.sort();

    for (const auto& file : files)
        if (file.getFileNameWithoutExtension() == name)
            return file;

    return {};
}

bool InternalPlugin::loadPreset (const juce::String& name, bool)
{
    if (name.isEmpty() || name == requestedPresetName || name == getCurrentPresetName())
        return false;

    requestedPresetName = name;

    const auto file = getFileForPreset (name);

    if (file.existsAsFile())
        return loadPresetFromFile (file);

    const auto entry = presetsTree.getChildWithProperty (nameKey, name);

    if (entry.isValid() && entry.hasProperty (stateKey))
        return loadPresetFromTree (entry.createCopy());

    return false;
}

bool InternalPlugin::loadPresetFromFile (const juce::File& file)
{
    if (! file.existsAsFile() || file.getSize() > maxPresetFileSize)
        return false;

    const auto text = file.loadFileAsString();

    if (! isSafeXmlText (text))
        return false;

    const auto xml = juce::XmlDocument::parse (text);

    if (xml == nullptr)
        return false;

    const auto preset = juce::ValueTree::fromXml (*xml);

    if (! preset.isValid() || preset.getNumProperties() == 0)
        return false;

    return loadPresetFromTree (preset);
}

bool InternalPlugin::loadPresetFromTree (juce::ValueTree preset)
{
    if (! preset.isValid())
        return false;

    juce::MemoryBlock bytes;
    bytes.loadFromHexString (preset.getProperty (stateKey).toString());

    if (bytes.isEmpty() || ! setStateFromData (bytes.getData(), (int) bytes.getSize(), false))
        return false;

    auto meta = preset.createCopy();
    meta.removeProperty (stateKey, nullptr);
    updateMetadata (meta);

    updateHostDisplay (juce::AudioProcessorListener::ChangeDetails().withProgramChanged (true));
    sendChangeMessage();
    return true;
}

void InternalPlugin::nextPreset()
{
    if (presetNames.isEmpty())
        return;

    const int index = presetNames.indexOf (getCurrentPresetName(), true);
    loadPreset (presetNames[index < 0 ? 0 : (index + 1) % presetNames.size()]);
}

void InternalPlugin::prevPreset()
{
    if (presetNames.isEmpty())
        return;

    const int size = presetNames.size();
    const int index = presetNames.indexOf (getCurrentPresetName(), true);
    loadPreset (presetNames[index < 0 ? size - 1 : (index + size - 1) % size]);
}
} // namespace vexley
