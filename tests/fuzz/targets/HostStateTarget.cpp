#include "fuzz/FuzzTargets.h"

#include "core/InternalPlugin.h"
#include "dsp/PluginFactory.h"
#include "foundation/TextNestingScanner.h"

#include <cstring>
#include <memory>

namespace vexley::fuzz
{
namespace
{
/** One product processor for the whole run, as a host restores many states into one instance. It goes
    with JUCE's shut-down, while its threads and the message manager are still there. */
struct SharedProcessor : juce::DeletedAtShutdown
{
    ~SharedProcessor() override { instance = nullptr; }

    std::unique_ptr<juce::AudioProcessor> made { createPluginFilter() };
    static inline SharedProcessor* instance = nullptr;
};

InternalPlugin& processor()
{
    if (SharedProcessor::instance == nullptr)
        SharedProcessor::instance = new SharedProcessor();

    return *dynamic_cast<InternalPlugin*> (SharedProcessor::instance->made.get());
}

void letTheLoadFinish (InternalPlugin& p)
{
    const auto deadline = juce::Time::getMillisecondCounter() + 2000;

    while (p.isLoading() && juce::Time::getMillisecondCounter() < deadline)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
}
} // namespace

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

    auto& p = processor();

    // Both roads: a host's chunk (session kept) and a preset's state.
    for (const bool keepSession : { true, false })
        if (p.setStateFromData (data, (int) size, keepSession))
            letTheLoadFinish (p);

    return 0;
}
} // namespace vexley::fuzz
