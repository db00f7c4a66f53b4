#pragma once

// The plug-in's preset files as the tools find them, without JUCE: the user's preset folder and the factory
// folder the plug-in copies from, every ".fx" file below them by name, and the state a file holds (the same
// bytes the plug-in restores when it loads that preset).

#include <cstdint>
#include <string>
#include <vector>

namespace vexley::host
{
/** The two folders a plug-in's presets live in. */
struct PresetFolders
{
    std::string user;    // $HOME/.config/Orvane Software/Presets/<plug-in>
    std::string factory; // <system data>/Orvane Software/Presets/<plug-in>
};

/** The folders of this process's environment: the system data folder is VEXLEY_TEST_SYSTEM_DATA_DIR or
    VEXLEY_SYSTEM_DATA_DIR (a relative one below the working folder), else /opt, as the plug-in reads them. */
PresetFolders presetFoldersFromEnvironment (const std::string& pluginName = "Vexley");

struct PresetFile
{
    std::string name; // the file name without ".fx"
    std::string path;
};

/** Every preset below the two folders, one per name, sorted by name: the user's newest copy of a name wins
    over the factory's (the plug-in plays the user's copy). Missing folders hold none. */
std::vector<PresetFile> findPresets (const PresetFolders& folders);

/** The factory folder holds at least one preset. */
bool hasFactoryPresets (const PresetFolders& folders);

/** The preset of that name (exact, else the only one that matches ignoring case); false with a message that
    names the ones that match ignoring case when there are several, or lists the names there are. */
bool findPreset (const PresetFolders& folders, const std::string& name, PresetFile& found, std::string& error);

/** The state bytes a preset file holds (the hex "state" of its root element); false with the reason for a
    file that is missing, too large, not a preset or holds no state. */
bool readPresetState (const std::string& path, std::vector<uint8_t>& state, std::string& error);
} // namespace vexley::host
