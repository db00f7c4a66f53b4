#include "hosttool/DemoAudio.h"

#include <gtest/gtest.h>

namespace vexley::test
{
using namespace host;

// The editor's host plays the loop as a transport in loop mode does: slice after slice through its whole
// length, then from its start again (a few milliseconds over and over would be a steady buzz).
TEST (DemoLoopPlayer, PlaysTheWholeLoopSliceAfterSliceAndStartsAgainAtItsEnd)
{
    constexpr double rate = 48000.0;
    const auto loop = makeDemoLoop (rate, demoLoopSeconds);
    DemoLoopPlayer player (rate);
    ASSERT_EQ (player.loopFrames(), loop.numFrames());

    // Slices of a length that does not divide the loop, so that one of them spans its end.
    constexpr size_t slice = 1000;
    std::vector<std::vector<float>> played (2);
    while (played[0].size() < loop.numFrames() + slice)
    {
        const auto before = player.position();
        const auto next = player.next (slice);
        ASSERT_EQ (next.numFrames(), slice);
        ASSERT_EQ (player.position(), (before + slice) % loop.numFrames());
        for (size_t ch = 0; ch < 2; ++ch)
            played[ch].insert (played[ch].end(), next.channels[ch].begin(), next.channels[ch].end());
    }
    for (size_t ch = 0; ch < 2; ++ch)
    {
        const auto& source = loop.channels[ch];
        for (size_t i = 0; i < played[ch].size(); ++i)
            ASSERT_EQ (played[ch][i], source[i % source.size()]) << "channel " << ch << ", frame " << i;
    }
    EXPECT_EQ (loop.numFrames(), (size_t) (demoLoopSeconds * rate));
}
} // namespace vexley::test
