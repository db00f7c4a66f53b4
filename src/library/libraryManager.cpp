#include "library/libraryManager.h"

namespace vexley
{
LibraryManager::LibraryManager() = default;

LibraryManager::~LibraryManager() = default;

juce::CriticalSection& LibraryManager::getListLock()
{
    static juce::CriticalSection lock;
    return lock;
}

juce::ValueTree LibraryManager::getPresetsListFor (const juce::String& pluginName)
{
    const juce::ScopedLock sl (getListLock());
    const auto type = pluginName.retainCharacters ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_");
    return presets.getOrCreateChildWithName (type.isNotEmpty() ? type : juce::String ("Plugin"), nullptr);
}

juce::ValueTree LibraryManager::getPackMeta (const juce::String&, int) { return {}; }
juce::ValueTree LibraryManager::getPackMeta (const juce::String&, const juce::String&) { return {}; }
void LibraryManager::updatePackMeta (const juce::String&, juce::ValueTree) {}
juce::ValueTree LibraryManager::getClip (int) { return {}; }
bool LibraryManager::buildBasicMetData (juce::ValueTree&, bool) { return false; }
int LibraryManager::nextUID() { return uidCounter++; }
juce::ValueTree LibraryManager::snapshotOf (const juce::Identifier&) const { return {}; }
ScanProgress LibraryManager::getScanProgress() const noexcept { return {}; }
void LibraryManager::rescan() {}
juce::StringArray LibraryManager::getScanFolders() const { return {}; }
void LibraryManager::addContentListener (ContentListener* l) { contentListeners.add (l); }
void LibraryManager::removeContentListener (ContentListener* l) { contentListeners.remove (l); }
void LibraryManager::changeListenerCallback (juce::ChangeBroadcaster*) {}
bool LibraryManager::installDownloadedArchive (const juce::File&) { return false; }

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
