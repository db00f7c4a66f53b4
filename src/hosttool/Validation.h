#pragma once

// A strict validator run by the host tool: families of checks that a plug-in must pass in any host, each
// reporting what failed in words.

#include "hosttool/HostedPlugin.h"

#include <string>
#include <vector>

namespace vexley::host
{
struct ValidationReport
{
    std::string family;
    std::vector<std::string> failures;
    std::vector<std::string> notes;

    bool passed() const { return failures.empty(); }
};

/** The families in the order `validate` runs them; "editor" needs a display. */
std::vector<std::string> validationFamilies();

/** Runs one family against a loaded library. An unknown family is a failure. */
ValidationReport runValidation (PluginLibrary& library, const std::string& family);

// Helpers the families and the tests share.
bool allFinite (const audiofile::AudioData& audio);
double rms (const audiofile::AudioData& audio);
double peak (const audiofile::AudioData& audio);
bool bitIdentical (const audiofile::AudioData& a, const audiofile::AudioData& b);
bool sameChunks (const std::vector<Chunk>& a, const std::vector<Chunk>& b);
} // namespace vexley::host
