#pragma once

// Shared pieces of the host-tool tests: the built bundle loaded through the host classes, and running the
// host tool as a process. Every test program runs with HOME, TMPDIR and the system data folder in a fresh
// temporary folder (set before the bundle is loaded), so nothing touches the user's own folders.

#include "hosttool/HostedPlugin.h"
#include "hosttool/Validation.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vexley::test
{
/** The number of parameters of the factory's processor (the host adds "Master Bypass" in front). */
constexpr int processorParameterCount = 20;

/** A command's start that runs it without a display: with no DISPLAY at all the framework opens ":0", which may
    be another's X server, so it gets a name the X library cannot open. */
inline const std::string withoutDisplay = "env DISPLAY=no-display ";

/** A fresh temporary folder of the running test process. */
std::string testFolder();

/** Runs a shell command, returns its exit code and everything it printed. With `quietSeconds`, a command that
    prints nothing for that long has hung: what each of its processes was doing is added to the output (with
    every thread's stack, where gdb is installed), then it is killed with everything it started (its process
    group), and the result is 137, as for a kill. */
int runCommand (const std::string& command, std::string& output, int quietSeconds = 0);

/** Shell variable settings for a run of the host tool as a new user with the factory presets installed: a fresh
    HOME (kept off the network) and a system data folder holding the repository's factory presets, inside dir. */
std::string freshUserWithFactoryContent (const std::string& dir);

/** Reads a whole text file. */
std::string readTextFile (const std::string& path);

/** Switches the processor's power on the way a user's saved session does: its state with the top level's
    "intPlugEnabled" set to 1, restored and applied. A new instance is off and passes its input unchanged.
    Returns false when the state could not be changed or was not applied. */
bool switchEffectOn (host::HostedEffect& effect);

/** Sets the top level's "intPlugEnabled" value (the last such node of the binary value tree) in a saved
    "juce" chunk's bytes; false when the chunk has none. */
bool setTopLevelEnabledInChunk (std::vector<uint8_t>& data, double value);

/** A test with the bundle loaded; unloading at the end must succeed (no object left alive). */
class LoadedPlugin : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    /** Calls idle() until `condition` holds or two seconds pass. */
    static bool idleUntil (host::HostedEffect& effect, const std::function<bool()>& condition);

    host::PluginLibrary library;
};
} // namespace vexley::test
