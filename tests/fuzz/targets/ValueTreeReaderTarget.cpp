#include "fuzz/FuzzTargets.h"

#include "foundation/ValueTreeReader.h"

namespace vexley::fuzz
{
int valueTreeReader (const uint8_t* data, size_t size)
{
    const auto tree = readValueTreeSafely (data, size);

    if (tree.isValid())
    {
        // A tree the reader accepts is one JUCE writes back and the reader reads again unchanged (compared
        // as written bytes: a NaN property is never equal to itself).
        juce::MemoryOutputStream out, outAgain;
        tree.writeToStream (out);
        const auto again = readValueTreeSafely (out.getData(), out.getDataSize());
        fuzzCheck (again.isValid(), "an accepted tree reads again");
        again.writeToStream (outAgain);
        fuzzCheck (out.getMemoryBlock() == outAgain.getMemoryBlock(), "an accepted tree survives a round trip");
    }

    return 0;
}
} // namespace vexley::fuzz
