#pragma once

// A preset of the plug-in applied to a hosted instance by name, as a host offers its own preset menu: the
// preset file's state is handed to the plug-in as its state chunk and waited for.

#include "hosttool/HostedPlugin.h"
#include "hosttool/PresetFiles.h"

namespace vexley::host
{
/** The chunk that carries the plug-in's whole state (the one a preset file's state fills). */
inline constexpr AAX_CTypeID pluginStateChunkId = AAX_FourCC ('j', 'u', 'c', 'e');

/** Finds the preset by name in the folders, restores its state into the instance and waits until the plug-in
    has applied it. False with `error` set when there is no such preset, its file is unusable, the plug-in
    refuses it or it was not applied in time; `found` names the file used. */
bool applyPreset (HostedEffect& effect, const PresetFolders& folders, const std::string& name, PresetFile& found, std::string& error);
} // namespace vexley::host
