#include "fuzz/FuzzTargets.h"

#include "foundation/ZipInstaller.h"

namespace vexley::fuzz
{
int zipInstaller (const uint8_t* data, size_t size)
{
    // A fresh user folder per input, alone in a fresh outer folder: whatever escapes it shows up beside it.
    const auto outer = juce::File::getSpecialLocation (juce::File::tempDirectory)
                           .getNonexistentChildFile ("fuzz-zip", {}, false);
    const auto userFolder = outer.getChildFile ("user");
    userFolder.createDirectory();

    const auto archive = userFolder.getChildFile ("pack.zip");
    archive.replaceWithData (data, size);

    for (const auto& result : installWaitingArchives (userFolder))
        fuzzCheck (result.succeeded ? ! archive.exists() : result.setAside.getParentDirectory() == userFolder,
                   "an installed archive is removed, a refused one set aside beside itself");

    fuzzCheck (outer.getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles) == 1,
               "nothing is written outside the user folder");

    outer.deleteRecursively();
    return 0;
}
} // namespace vexley::fuzz
