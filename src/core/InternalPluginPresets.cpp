// InternalPlugin: the part of the preset side that the core relies on (dirty flag, current preset name,
// metadata, loading a preset by name, next and previous preset, the preset list read from the preset folder).
// Packs, the search thread, saving and the service's metadata come with the presets.

#include "core/InternalPlugin.h"

#include "foundation/Shared.h"

#include <algorithm>
#include <set>
#include <vector>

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
    const juce::Identifier presetType { "Preset" };
    const juce::Identifier pathKey { "path" };
    const juce::Identifier packKey { "pack" };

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
    bool loaded = false;

    if (file.existsAsFile())
    {
        loaded = loadPresetFromFile (file);
    }
    else
    {
        juce::ValueTree entry;
        {
            const juce::ScopedLock ml (metaLock);
            const auto listed = presetsTree.getChildWithProperty (nameKey, name);

            if (listed.isValid() && listed.hasProperty (stateKey))
                entry = listed.createCopy();
        }

        loaded = entry.isValid() && loadPresetFromTree (entry);
    }

    // A preset that refused to load is not under way: asking for it again (once mended) tries again.
    if (! loaded)
        requestedPresetName.clear();

    return loaded;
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
    stepPreset (1);
}

void InternalPlugin::prevPreset()
{
    stepPreset (-1);
}

void InternalPlugin::stepPreset (int direction)
{
    juce::StringArray names;
    {
        const juce::ScopedLock ml (metaLock);
        names = presetNames;
    }

    if (names.isEmpty())
    {
        refreshPresetsTree (true);

        const juce::ScopedLock ml (metaLock);
        names = presetNames;
    }

    const int size = names.size();

    if (size == 0)
        return;

    const int current = names.indexOf (getCurrentPresetName(), true);
    int index = current < 0 ? (direction > 0 ? 0 : size - 1) : (current + direction + size) % size;

    // A preset that refuses to load is passed over, or one broken file would stop every step at itself.
    for (int tries = 0; tries < size && index != current; ++tries, index = (index + direction + size) % size)
    {
        const auto& name = names[index];

        // Loaded, or its load is already under way.
        if (loadPreset (name) || name == requestedPresetName)
            return;
    }
}

void InternalPlugin::refreshPresetsTree (bool)
{
    // The search thread's deeper pass comes with the content library; this pass reads the preset folder.
    if (! presetDir.exists())
        presetDir.createDirectory();

    struct FoundPreset
    {
        juce::String name, path, pack;
    };

    std::vector<FoundPreset> found;
    std::set<juce::String> foundPaths;
    const auto folder = presetDir.getChildFile (juce::File::createLegalFileName (getName()));

    if (folder.isDirectory())
    {
        for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*.fx", juce::File::findFiles,
                                                                juce::File::FollowSymlinks::noCycles))
        {
            const auto file = entry.getFile();
            const auto name = file.getFileNameWithoutExtension();

            // A file too large to load is no preset; listing it would only offer a step that cannot work.
            if (name.isEmpty() || ! file.existsAsFile() || entry.getFileSize() > maxPresetFileSize)
                continue;

            found.push_back ({ name, file.getFullPathName(), file.getParentDirectory().getFileName() });
            foundPaths.insert (found.back().path);
        }
    }

    // The order of the directory walk is the file system's: entries are made in path order.
    std::sort (found.begin(), found.end(), [] (const auto& a, const auto& b) { return a.path < b.path; });

    {
        const juce::ScopedLock ml (metaLock);

        for (int i = presetsTree.getNumChildren(); --i >= 0;)
        {
            const auto path = presetsTree.getChild (i).getProperty (pathKey).toString();

            if (path.isNotEmpty() && foundPaths.count (path) == 0)
                presetsTree.removeChild (i, nullptr);
        }

        for (const auto& preset : found)
        {
            auto entry = presetsTree.getChildWithProperty (pathKey, preset.path);

            if (! entry.isValid())
            {
                // An entry known by name only (from memory) takes the file; one of another file does not.
                entry = presetsTree.getChildWithProperty (nameKey, preset.name);

                if (entry.isValid() && entry.hasProperty (pathKey))
                    entry = {};
            }

            if (! entry.isValid())
            {
                entry = juce::ValueTree (presetType);
                entry.setProperty (nameKey, preset.name, nullptr);
                entry.setProperty (presetNameKey, preset.name, nullptr);
                presetsTree.appendChild (entry, nullptr);
            }

            entry.setProperty (pathKey, preset.path, nullptr);
            entry.setProperty (packKey, preset.pack, nullptr);

            presetNames.addIfNotAlreadyThere (preset.name, true);
        }

        presetNames.sort (true);
    }

    sendChangeMessage();
}
} // namespace vexley
