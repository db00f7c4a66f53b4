#include "fuzz/FuzzTargets.h"

#include "foundation/Shared.h"
#include "foundation/TextNestingScanner.h"
#include "service/DownloadNaming.h"

namespace vexley::fuzz
{
int downloadNaming (const uint8_t* data, size_t size)
{
    // Addresses reach the naming from replies the JSON scanner accepted: well-formed UTF-8.
    const auto* bytes = reinterpret_cast<const char*> (data);
    if (size > 65536 || ! isWellFormedUtf8 (bytes, size))
        return 0;

    const auto text = juce::String::fromUTF8 (bytes, (int) size);

    for (const auto& address : { text, "https://www.orvanesoftware.com/" + text })
    {
        const auto file = getLocalFileForDownload (urlOfServiceLink (address));

        // A name from the service never leaves the folders that downloads live in.
        if (file != juce::File())
            fuzzCheck (file.isAChildOf (presetDir) || file.isAChildOf (sampleBanksDir) || file.isAChildOf (downloadDirectory),
                       "a download stays inside its base folder");
    }

    return 0;
}
} // namespace vexley::fuzz
