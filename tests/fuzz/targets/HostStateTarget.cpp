#include "fuzz/FuzzTargets.h"

#include "foundation/TextNestingScanner.h"
#include "fuzz/targets/TargetSupport.h"

#include <cstring>

namespace vexley::fuzz
{
int hostState (const uint8_t* data, size_t size)
{
    if (size > (size_t) std::numeric_limits<int>::max())
        return 0;

    // The legacy XML form: whatever the scanner accepts, the framework's parser reads.
    if (size >= 8 && std::memcmp (data, "VC2!", 4) == 0)
    {
        const auto* text = reinterpret_cast<const char*> (data + 8);
        const auto* end = static_cast<const char*> (std::memchr (text, 0, size - 8));
        const auto xmlText = juce::String::fromUTF8 (text, (int) (end != nullptr ? end - text : (long) (size - 8)));

        if (scanXmlText (xmlText, legacyXmlStateLimits).accepted)
            fuzzCheck (juce::parseXML (xmlText) != nullptr, "XML the scanner accepts parses");
    }

    auto& p = sharedProcessor();

    // Both roads: a host's chunk (session kept) and a preset's state.
    for (const bool keepSession : { true, false })
        if (p.setStateFromData (data, (int) size, keepSession))
            letTheLoadFinish (p);

    return 0;
}
} // namespace vexley::fuzz
