#include "fuzz/FuzzTargets.h"

#include "fuzz/targets/TargetSupport.h"

namespace vexley::fuzz
{
int presetFile (const uint8_t* data, size_t size)
{
    auto& p = sharedProcessor();

    // Two names in turn: the plug-in does not load again the preset it already holds.
    static int turn = 0;
    const auto name = juce::String ("Fuzz Preset ") + juce::String (turn++ % 2);
    const auto pack = p.getPluginPresetFolder().getChildFile ("Fuzz");
    const auto file = pack.getChildFile (name + ".fx");
    if (! writeInput (file, data, size))
        return 0;

    // The list's filing, then the load: a refused file is set aside beside itself, never deleted.
    p.addPreset (file);
    if (p.loadPreset (name))
        letTheLoadFinish (p);

    fuzzCheck (pack.getNumberOfChildFiles (juce::File::findFiles) >= 1, "a preset file is kept or set aside, never deleted");

    pack.deleteRecursively();
    return 0;
}
} // namespace vexley::fuzz
