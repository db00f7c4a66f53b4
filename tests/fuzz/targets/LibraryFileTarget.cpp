#include "fuzz/FuzzTargets.h"

#include "foundation/Shared.h"
#include "foundation/ValueTreeReader.h"
#include "fuzz/targets/TargetSupport.h"
#include "library/libraryManager.h"

namespace vexley::fuzz
{
namespace
{
bool pumpUntil (const std::function<bool()>& done, juce::uint32 timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounter() + timeoutMs;
    while (! done())
    {
        if (juce::Time::getMillisecondCounter() > deadline)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
    }
    return true;
}
} // namespace

int libraryFile (const uint8_t* data, size_t size)
{
    // The same bytes as each list file (not "Settings": its folder list would send the scan anywhere).
    const juce::StringArray names { "Samples", "Tracks", "Presets", "Packs" };
    for (const auto& name : names)
        if (! writeInput (libraryDir.getChildFile (name), data, size))
            return 0;

    {
        LibraryManager library;
        // Only a hang reaches this time-out: under the sanitizers a loaded machine may take seconds for a load.
        fuzzCheck (pumpUntil ([&] { return library.hasLoaded(); }, 120000), "the library's load lands");
        pumpUntil ([&] { return ! library.getScanProgress().running; }, 5000); // a scan still running is stopped
    }

    // A generation's files are read by the next: what shut-down wrote reads again.
    for (const auto& name : names)
        fuzzCheck (readValueTreeSafely (libraryDir.getChildFile (name), LibraryManager::maxLibraryFileBytes).isValid(),
                   "a library file written at shut-down reads again");

    appDir.getChildFile ("Library").deleteRecursively();
    return 0;
}
} // namespace vexley::fuzz
