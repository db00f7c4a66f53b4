#pragma once

// The names the preset files, the preset list and its metadata entries use, shared by the preset code.

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

namespace vexley::presetKeys
{
inline const juce::Identifier assetType { "asset" };
inline const juce::Identifier stateKey { "state" };
inline const juce::Identifier productVersionKey { "product_version" };
inline const juce::Identifier presetNameKey { "preset_name" };
inline const juce::Identifier packKey { "pack" };
inline const juce::Identifier nameKey { "name" };
inline const juce::Identifier idKey { "id" };
inline const juce::Identifier productNameKey { "product_name" };
inline const juce::Identifier presetType { "Preset" };
inline const juce::Identifier pathKey { "path" };
inline const juce::Identifier dirtyKey { "dirty" };

/** The fields the plug-in keeps of a preset itself, spelled exactly so. Every other field of an entry is what was
    last said of the preset (the service's record, or the file's copy of it): the next record replaces it whole. */
inline constexpr const char* ownPresetKeys[] = { "name", "preset_name", "presetName", "product_name", "product_version",
                                                 "pack", "id", "owned", "dirty", "tags", "comments", "state", "path",
                                                 "SampleBankName" };

inline bool isOwnPresetKey (const juce::Identifier& key)
{
    for (const auto* own : ownPresetKeys)
        if (key.toString() == own)
            return true;
    return false;
}

/** The fields the plug-in keeps of a preset's clip ("asset") itself: the rest is the service's record of the clip. */
inline bool isOwnClipKey (const juce::Identifier& key) { return key == idKey || key.toString() == "owned"; }

/** A preset list entry becomes the preset tree's properties and its clip ("asset"); never its "state", which
    would bring every parameter node into the list. The caller holds the list's lock. */
inline void replaceEntryWithPreset (juce::ValueTree& entry, const juce::ValueTree& preset)
{
    entry.removeAllChildren (nullptr);
    entry.removeAllProperties (nullptr);
    for (int i = 0; i < preset.getNumProperties(); ++i)
        if (const auto key = preset.getPropertyName (i); key != stateKey)
            entry.setProperty (key, preset.getProperty (key), nullptr);
    if (const auto asset = preset.getChildWithName (assetType); asset.isValid())
        entry.appendChild (asset.createCopy(), nullptr);
}
} // namespace vexley::presetKeys
