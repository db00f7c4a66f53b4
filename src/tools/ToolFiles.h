#pragma once

// What the project's command-line tools share about the files they are given.

#include <juce_core/juce_core.h>

#include <filesystem>
#include <system_error>

namespace vexley::tools
{
/** True when a and b name one file, also through links or different spellings of its path. */
inline bool sameFile (const juce::File& a, const juce::File& b)
{
    if (a == b)
        return true;
    std::error_code ignored;
    return a.existsAsFile() && b.existsAsFile()
           && std::filesystem::equivalent (a.getFullPathName().toStdString(), b.getFullPathName().toStdString(), ignored);
}
} // namespace vexley::tools
