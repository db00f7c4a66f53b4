#pragma once

#include "service/API_Adaptor.h"

namespace vexley
{
/** The content library. So far: its own service client, the preset lists of the plug-ins ("Presets", one
    child per plug-in name) with the lock that guards them, and the ownership rule. Created once per
    generation of the shared object by MySharedData::getLibrary and deleted with it. It must not hold a
    MySharedData holder (the shared object owns it, so a holder would keep the object alive for ever).
    Threads: getPresetsListFor, getPresetLock and isPresetOwned on any thread (the lists are read and
    written under getPresetLock); construction on whichever thread first asks for the library, destruction
    where the shared object goes. */
class LibraryManager
{
public:
    LibraryManager();
    ~LibraryManager();

    /** The child of the "Presets" tree whose type is the plug-in name, created when missing. Takes the
        preset lock. */
    juce::ValueTree getPresetsListFor (const juce::String& pluginName);

    /** The ownership rule: not modified and free, or not modified and in "Core"; or "owned" on the preset
        or its "asset"; or the asset's "producer_id" is the user. */
    static bool isPresetOwned (const juce::ValueTree& preset, int userId);

    /** The lock of the preset lists and of every plug-in's meta entry. Process-wide (it outlives a library
        generation, so a plug-in may hold it while the shared object changes). Recursive. */
    static juce::CriticalSection& getPresetLock();

    /** The library's own service client. */
    API_Adaptor api;

    /** Every plug-in's preset list; guarded by getPresetLock. */
    juce::ValueTree presets { "Presets" };

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LibraryManager)
};
} // namespace vexley
