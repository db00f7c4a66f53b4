#pragma once

// The names the preset files, the preset list and its metadata entries use, shared by the preset code.

#include <juce_core/juce_core.h>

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
} // namespace vexley::presetKeys
