#include "fuzz/FuzzTargets.h"

#include "dsp/PluginFactory.h"
#include "foundation/Shared.h"
#include "foundation/ValueTreeReader.h"
#include "fuzz/targets/TargetSupport.h"

#include <memory>

namespace vexley::fuzz
{
int midiMaps (const uint8_t* data, size_t size)
{
    // A new instance reads its MIDI mappings and favourites on its worker and writes them back when it goes.
    static const auto name = sharedProcessor().getName();
    const auto file = mapsDir.getChildFile (juce::File::createLegalFileName (name));
    if (! writeInput (file, data, size))
        return 0;

    bool loaded = false;
    {
        std::unique_ptr<juce::AudioProcessor> made (createPluginFilter());
        auto* p = dynamic_cast<InternalPlugin*> (made.get());
        fuzzCheck (p != nullptr, "the factory makes the product's processor");
        if (p == nullptr)
            return 0;
        letTheLoadFinish (*p);
        loaded = p->getSettingsTree().hasProperty ("pluginName");
    }

    // Whatever was read, the file left behind is one the next instance reads.
    if (loaded)
        fuzzCheck (readValueTreeSafely (file).isValid(), "the mappings written back read again");

    mapsDir.deleteRecursively();
    return 0;
}
} // namespace vexley::fuzz
