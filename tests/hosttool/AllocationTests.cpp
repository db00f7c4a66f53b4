// The audio thread allocates nothing once the plug-in is prepared. The test program puts itself in front of
// the C library's allocator (the bundle's allocations go through it too) and counts what the processing
// thread asks for. Sanitizer builds bring their own allocator, so the count only runs without them.

#include "support/HostTestSupport.h"

#include <atomic>
#include <cstddef>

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

TEST_F (Audio, SteadyStateBlocksAllocateNothing)
{
#if defined(VEXLEY_SANITIZER_BUILD)
    GTEST_SKIP() << "the sanitizer's allocator cannot be counted";
#else
    HostedEffect effect (library, 2, 48000.0);
    ASSERT_TRUE (effect.isValid()) << effect.errorText();
    constexpr int block = 512;
    std::vector<float> left (block), right (block);
    for (int i = 0; i < block; ++i)
        left[(size_t) i] = right[(size_t) i] = 0.25f * (float) ((i % 50) - 25) / 25.0f;
    std::vector<float> outLeft (block), outRight (block);
    const float* ins[2] = { left.data(), right.data() };
    float* outs[2] = { outLeft.data(), outRight.data() };

    AAX_CMidiPacket note {};
    note.mLength = 3;
    note.mData[0] = 0x90;
    note.mData[1] = 60;
    note.mData[2] = 100;
    note.mTimestamp = 17;
    const std::vector<AAX_CMidiPacket> midi (8, note);

    effect.process (ins, outs, block, midi); // the first block prepares
    effect.process (ins, outs, 64, midi);    // a shorter block needs nothing new

    allocations = 0;
    countingThisThread = true;
    for (int i = 0; i < 200; ++i)
        effect.process (ins, outs, i % 3 == 0 ? block : 100, midi);
    countingThisThread = false;
    EXPECT_EQ (allocations.load(), 0);
#endif
}
} // namespace vexley::test
