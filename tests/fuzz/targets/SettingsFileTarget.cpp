#include "fuzz/FuzzTargets.h"

#include "foundation/DamagedFiles.h"
#include "foundation/Shared.h"
#include "foundation/globals.h"
#include "fuzz/targets/TargetSupport.h"
#include "service/ServiceAddress.h"

namespace vexley::fuzz
{
int settingsFile (const uint8_t* data, size_t size)
{
    const auto file = MySharedData::getSettingsFile();
    if (! writeInput (file, data, size))
        return 0;

    // What the check lets through, the framework's reader reads.
    if (isReadablePropertiesFile (file))
    {
        juce::PropertiesFile::Options options;
        options.storageFormat = juce::PropertiesFile::storeAsXML;
        options.ignoreCaseOfKeyNames = false;
        options.doNotSave = true;
        juce::PropertiesFile settings (file, options);
        fuzzCheck (settings.isValidFile(), "a settings file the check accepts is one the framework reads");
        juce::ignoreUnused (settings.getAllProperties().size());
    }

    juce::ignoreUnused (readConfiguredServiceAddress());

    // The plug-in's start and end: the shared object reads the file or sets it aside, and saves.
    {
        juce::SharedResourcePointer<MySharedData> shared;
        const bool fresh = shared.getReferenceCount() == 1;

        if (fresh)
            fuzzCheck (isReadablePropertiesFile (file), "the shared object leaves only a file it can read in place");
    }

    settingsDir.deleteRecursively();
    return 0;
}
} // namespace vexley::fuzz
