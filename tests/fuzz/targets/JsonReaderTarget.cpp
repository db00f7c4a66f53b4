#include "fuzz/FuzzTargets.h"

#include "foundation/TextNestingScanner.h"
#include "service/JsonToJuce.h"

namespace vexley::fuzz
{
int jsonReader (const uint8_t* data, size_t size)
{
    if (size > (size_t) maxJsonBytes + 16)
        return 0;

    const auto text = juce::String::fromUTF8 (reinterpret_cast<const char*> (data), (int) size);

    // Whatever the scanner accepts, the framework's parser reads.
    if (JsonToJuceReader::isWithinLimits (text))
    {
        juce::var parsed;
        fuzzCheck (juce::JSON::parse (text, parsed).wasOk(), "JSON the scanner accepts parses");
    }

    JsonToJuceReader reader;
    juce::ValueTree tree ("reply");
    reader.ReadJsonSynchronous (text, tree);
    return 0;
}
} // namespace vexley::fuzz
