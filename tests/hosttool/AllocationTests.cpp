// The audio thread allocates nothing once the plug-in is prepared. The test program puts itself in front of
// the C library's allocator (the bundle's allocations go through it too) and counts what the processing
// thread asks for. Sanitizer builds bring their own allocator, so the count only runs without them.

#include "support/HostTestSupport.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <thread>

#if ! defined(VEXLEY_SANITIZER_BUILD)
extern "C" void* __libc_malloc (size_t);
extern "C" void* __libc_calloc (size_t, size_t);
extern "C" void* __libc_realloc (void*, size_t);
extern "C" void* __libc_memalign (size_t, size_t);

namespace
{
thread_local bool countingThisThread = false;
std::atomic<int> allocations { 0 };
void count()
{
    if (countingThisThread)
        ++allocations;
}
} // namespace

extern "C" void* malloc (size_t n)
{
    count();
    return __libc_malloc (n);
}
extern "C" void* calloc (size_t a, size_t b)
{
    count();
    return __libc_calloc (a, b);
}
extern "C" void* realloc (void* p, size_t n)
{
    count();
    return __libc_realloc (p, n);
}
extern "C" void* memalign (size_t alignment, size_t n)
{
    count();
    return __libc_memalign (alignment, n);
}
#endif

namespace vexley::test
{
using namespace host;

class Audio : public LoadedPlugin
{
};

namespace
{
/** A stereo block of a saw and eight note-ons: audio and MIDI for the counted calls. */
struct Block
{
    explicit Block (int n) : left ((size_t) n), right ((size_t) n), outLeft ((size_t) n), outRight ((size_t) n)
    {
        for (int i = 0; i < n; ++i)
            left[(size_t) i] = right[(size_t) i] = 0.25f * (float) ((i % 50) - 25) / 25.0f;
        AAX_CMidiPacket note {};
        note.mLength = 3;
        note.mData[0] = 0x90;
        note.mData[1] = 60;
        note.mData[2] = 100;
        note.mTimestamp = 17;
        midi.assign (8, note);
    }

    void process (HostedEffect& effect, int n)
    {
        const float* ins[2] = { left.data(), right.data() };
        float* outs[2] = { outLeft.data(), outRight.data() };
        effect.process (ins, outs, n, midi);
    }

    bool outputSilent (int n) const
    {
        return std::all_of (outLeft.begin(), outLeft.begin() + n, [] (float s) { return s == 0.0f; });
    }

    std::vector<float> left, right, outLeft, outRight;
    std::vector<AAX_CMidiPacket> midi;
};
} // namespace

TEST_F (Audio, NoBlockAllocatesFromTheFirstOn)
{
#if defined(VEXLEY_SANITIZER_BUILD)
    GTEST_SKIP() << "the sanitizer's allocator cannot be counted";
#else
    HostedEffect effect (library, 2, 48000.0);
    ASSERT_TRUE (effect.isValid()) << effect.errorText();
    // The first block, shorter ones, and one longer than any host's usual buffer.
    constexpr int longest = 10000;
    Block block (longest);

    // On a thread of its own, as a host's audio thread that has never called the plug-in before.
    allocations = 0;
    int firstBlock = -1;
    std::thread audio ([&] {
        countingThisThread = true;
        block.process (effect, 512);
        firstBlock = allocations.exchange (0);
        for (int i = 0; i < 200; ++i)
        {
            const int length = i == 100 ? longest : (i % 3 == 0 ? 512 : 100);
            block.process (effect, length);
        }
        countingThisThread = false;
    });
    audio.join();
    EXPECT_EQ (firstBlock, 0) << "the first block allocated: it prepared the processor";
    EXPECT_EQ (allocations.load(), 0);
    EXPECT_FALSE (block.outputSilent (100));
#endif
}

TEST_F (Audio, ARateChangeMetInABlockIsPreparedForOffTheAudioThread)
{
#if defined(VEXLEY_SANITIZER_BUILD)
    GTEST_SKIP() << "the sanitizer's allocator cannot be counted";
#else
    HostedEffect effect (library, 2, 44100.0);
    ASSERT_TRUE (effect.isValid()) << effect.errorText();
    Block block (512);
    block.process (effect, 512);
    ASSERT_FALSE (block.outputSilent (512));

    // The host changes its rate without a word: the blocks go on, allocating nothing, and are heard again once
    // the plug-in has prepared for the new rate on its own (the deadline only stops a hang).
    effect.controller().sampleRate = 96000.0f;
    allocations = 0;
    countingThisThread = true;
    bool heard = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (60);
    while (! heard && std::chrono::steady_clock::now() < deadline)
    {
        block.process (effect, 512);
        heard = ! block.outputSilent (512);
        if (! heard)
        {
            countingThisThread = false;
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
            countingThisThread = true;
        }
    }
    for (int i = 0; i < 50; ++i)
        block.process (effect, 512);
    countingThisThread = false;
    EXPECT_TRUE (heard) << "the plug-in never prepared for the new rate";
    EXPECT_EQ (allocations.load(), 0);
#endif
}
} // namespace vexley::test
