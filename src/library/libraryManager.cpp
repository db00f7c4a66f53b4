#include "library/libraryManager.h"

namespace vexley
{
LibraryManager::LibraryManager() = default;

// The library's files arrive with the library itself; until then there is nothing to write.
LibraryManager::~LibraryManager() = default;

juce::CriticalSection& LibraryManager::getPresetLock()
{
    static juce::CriticalSection lock;
    return lock;
}

juce::ValueTree LibraryManager::getPresetsListFor (const juce::String& pluginName)
{
    const juce::ScopedLock sl (getPresetLock());
    const auto type = pluginName.retainCharacters ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_");
    return presets.getOrCreateChildWithName (type.isNotEmpty() ? type : juce::String ("Plugin"), nullptr);
}

bool LibraryManager::isPresetOwned (const juce::ValueTree& preset, int userId)
{
    const auto dirty = preset.getProperty ("dirty");
    const bool modified = dirty.isVoid() || (bool) dirty;
    const auto asset = preset.getChildWithName ("asset");

    if (! modified && (int) preset.getProperty ("price", 1) == 0)
        return true;
    if (! modified && preset.getProperty ("pack").toString() == "Core")
        return true;
    if ((bool) preset.getProperty ("owned", false))
        return true;
    if ((bool) asset.getProperty ("owned", false))
        return true;
    return (int) asset.getProperty ("producer_id", -11) == userId;
}
} // namespace vexley
