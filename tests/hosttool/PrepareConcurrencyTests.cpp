// Run under ThreadSanitizer by the CI (suites named ...Concurrency): the host's audio thread keeps calling the
// process procedure while its main thread makes the plug-in prepare again for other rates. A block must either
// run on a whole, prepared processor or be silent; it never waits for the preparation.

#include "support/HostTestSupport.h"

#include <atomic>
#include <cmath>
#include <thread>

namespace vexley::test
{
using namespace host;

class AudioConcurrency : public LoadedPlugin
{
};

TEST_F (AudioConcurrency, PreparingForNewRatesWhileBlocksRunGivesWholeBlocksOrSilence)
{
    HostedEffect effect (library, 2, 48000.0);
    ASSERT_TRUE (effect.isValid()) << effect.errorText();
    ASSERT_TRUE (switchEffectOn (effect));

    constexpr int blockLength = 64;
    constexpr int rateChanges = 40;
    constexpr int blocksPerChange = 40;
    constexpr int audioBlocks = rateChanges * blocksPerChange + 200;

    std::vector<float> left (blockLength), right (blockLength), outLeft (blockLength), outRight (blockLength);
    const float* ins[2] = { left.data(), right.data() };
    float* outs[2] = { outLeft.data(), outRight.data() };
    auto runBlock = [&] (int index) {
        for (int i = 0; i < blockLength; ++i)
            left[(size_t) i] = right[(size_t) i] = 0.5f * std::sin (0.05f * (float) (index * blockLength + i));
        effect.process (ins, outs, blockLength);
    };
    auto blockIsSound = [&] {
        for (const auto* channel : { &outLeft, &outRight })
            for (const float s : *channel)
                if (! std::isfinite (s) || std::abs (s) > 4.0f)
                    return false;
        return true;
    };

    std::atomic<int> blocksDone { 0 };
    int brokenBlocks = 0;
    std::thread audio ([&] {
        for (int b = 0; b < audioBlocks; ++b)
        {
            runBlock (b);
            if (! blockIsSound())
                ++brokenBlocks;
            blocksDone.store (b + 1);
        }
    });

    // Each change waits for the audio thread's progress, not for time, so the preparations fall among the blocks.
    for (int change = 0; change < rateChanges; ++change)
    {
        while (blocksDone.load() < change * blocksPerChange)
            std::this_thread::yield();
        effect.changeSampleRate (change % 2 == 0 ? 44100.0 : 48000.0);
    }
    audio.join();
    EXPECT_EQ (brokenBlocks, 0);

    // Prepared for the host's last rate, the plug-in is heard again.
    int index = 0;
    EXPECT_TRUE (idleUntil (effect, [&] {
        runBlock (++index);
        return blockIsSound() && std::abs (outLeft[blockLength / 2]) + std::abs (outLeft[blockLength - 1]) > 0.0f;
    }));
}
} // namespace vexley::test
