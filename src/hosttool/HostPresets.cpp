/*
 * Chains lookup, file read, chunk hand-over and wait; the first failure ends the chain, so an
 * unreadable preset leaves the instance untouched.
 */
#include "hosttool/HostPresets.h"

namespace vexley::host
{
bool applyPreset (HostedEffect& effect, const PresetFolders& folders, const std::string& name, PresetFile& found, std::string& error)
{
    std::vector<uint8_t> state;
    if (! findPreset (folders, name, found, error) || ! readPresetState (found.path, state, error))
        return false;

    if (const auto result = effect.setChunk (pluginStateChunkId, state, (int32_t) state.size()); result != AAX_SUCCESS)
    {
        error = "the plug-in refused the preset '" + found.name + "' (" + found.path + ", result " + std::to_string (result) + ")";
        return false;
    }
    // Success above only means the chunk was accepted; the plug-in applies it on its own thread,
    // so returning now could let audio run on the old state.
    if (! effect.settle())
    {
        error = "the plug-in did not finish applying the preset '" + found.name + "'";
        return false;
    }
    return true;
}
} // namespace vexley::host
