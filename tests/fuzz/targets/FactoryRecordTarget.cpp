#include "fuzz/FuzzTargets.h"

#include "foundation/ValueTreeReader.h"
#include "fuzz/targets/TargetSupport.h"

namespace vexley::fuzz
{
int factoryRecord (const uint8_t* data, size_t size)
{
    // The record of the factory copy lies in the user's plug-in folder, where anything may have changed it.
    auto& p = sharedProcessor();
    const auto folder = p.getPluginPresetFolder();
    const auto record = folder.getChildFile (InternalPlugin::factoryCopyRecordName);
    if (! writeInput (record, data, size))
        return 0;

    // What a start reads it for (the check against a factory folder, where there is one), and the forgetting
    // of a copy that the plug-in set aside, which reads it and writes it back.
    juce::ignoreUnused (p.isFactoryCopyIncomplete());
    InternalPlugin::forgetFactoryCopyOf (folder.getChildFile ("Core").getChildFile ("Fuzz.fx"));

    juce::MemoryBlock after;
    if (record.loadFileAsData (after) && (after.getSize() != size || (size > 0 && std::memcmp (after.getData(), data, size) != 0)))
        fuzzCheck (readValueTreeSafely (after).isValid(), "a record the plug-in wrote back is one it reads");

    // A damaged record is kept beside it as it was. Each input starts with none kept, so it is kept under
    // the first name.
    const auto kept = record.getSiblingFile (record.getFileName() + ".unreadable");
    juce::MemoryBlock keptBytes;
    if (kept.exists())
        fuzzCheck (kept.loadFileAsData (keptBytes) && keptBytes.getSize() == size && (size == 0 || std::memcmp (keptBytes.getData(), data, size) == 0),
                   "a damaged record is kept as it was");

    record.deleteFile();
    for (const auto& leftover : folder.findChildFiles (juce::File::findFilesAndDirectories, false, juce::String (record.getFileName()) + ".unreadable*"))
        leftover.deleteRecursively();
    return 0;
}
} // namespace vexley::fuzz
