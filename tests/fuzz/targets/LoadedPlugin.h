#pragma once

// The real plug-in library, loaded through its entry points as a host loads it, for the targets that reach
// the plug-in from outside (pluginChunks, parameterText).

namespace vexley::host
{
class PluginLibrary;
}

namespace vexley::fuzz
{
/** Loaded once per run and kept, as a host keeps it; null when it cannot be loaded. Message thread. */
host::PluginLibrary* loadedPluginLibrary();
} // namespace vexley::fuzz
