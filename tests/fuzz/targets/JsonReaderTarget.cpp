#include "fuzz/FuzzTargets.h"

#include "browser/CellComponent.h"
#include "foundation/TextNestingScanner.h"
#include "service/JsonToJuce.h"

namespace vexley::fuzz
{
namespace
{
template <typename Visit>
void forEachItem (const juce::ValueTree& node, Visit&& visit)
{
    visit (node);
    for (const auto& child : node)
        forEachItem (child, visit);
}
} // namespace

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

    // The reply's items as the result table shows them: their numbers arrive as JSON numbers or as text.
    int shown = 0;
    forEachItem (tree, [&shown] (const juce::ValueTree& item) {
        for (const auto* column : { "price", "bpm", "length" })
        {
            if (! item.hasProperty (column) || ++shown > 64)
                continue;
            CellComponent cell (item, column, nullptr);
            cell.getCellTextValue();
            cell.isPurchasable();
        }
    });
    return 0;
}
} // namespace vexley::fuzz
