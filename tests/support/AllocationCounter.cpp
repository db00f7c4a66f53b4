// Counts heap allocations per thread, so tests can show that audio-thread paths allocate nothing.

#include "support/AllocationCounter.h"

#include <cstdlib>
#include <new>

namespace
{
thread_local bool countingAllocations = false;
thread_local long allocationsCounted = 0;

#if ! defined(VEXLEY_SANITIZER_BUILD)
void* allocateCounted (std::size_t size)
{
    if (countingAllocations)
        ++allocationsCounted;

    return std::malloc (size == 0 ? 1 : size);
}
#endif
} // namespace

#if ! defined(VEXLEY_SANITIZER_BUILD)
void* operator new (std::size_t size)
{
    if (auto* p = allocateCounted (size))
        return p;

    throw std::bad_alloc();
}

void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    return allocateCounted (size);
}

void operator delete (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete (void* p, const std::nothrow_t&) noexcept { std::free (p); }
#endif

namespace vexley::test
{
bool ThreadAllocationCounter::available() noexcept
{
#if defined(VEXLEY_SANITIZER_BUILD)
    return false;
#else
    return true;
#endif
}

void ThreadAllocationCounter::begin() noexcept
{
    allocationsCounted = 0;
    countingAllocations = true;
}

long ThreadAllocationCounter::end() noexcept
{
    countingAllocations = false;
    return allocationsCounted;
}
} // namespace vexley::test

//==============================================================================
// The audio-thread counter sits under operator new, in the C allocator's entry points. They are weak, so that a
// program replacing them itself (the crash-handler tests trap allocations that way) keeps its own.
#if ! defined(VEXLEY_SANITIZER_BUILD) && defined(__GLIBC__)
#define VEXLEY_AUDIO_ALLOCATION_COUNTER 1

#include <atomic>

extern "C" void* __libc_malloc (size_t);
extern "C" void* __libc_calloc (size_t, size_t);
extern "C" void* __libc_realloc (void*, size_t);

namespace
{
// Initial-exec: reading the mark must never allocate, or the allocator would call itself.
__attribute__ ((tls_model ("initial-exec"))) thread_local bool threadIsMarkedAudio = false;
std::atomic<std::int64_t> audioAllocationsCounted { 0 };

inline void countIfMarkedAudio() noexcept
{
    if (threadIsMarkedAudio)
        audioAllocationsCounted.fetch_add (1, std::memory_order_relaxed);
}
} // namespace

extern "C" __attribute__ ((weak)) void* malloc (size_t size) noexcept
{
    countIfMarkedAudio();
    return __libc_malloc (size);
}

extern "C" __attribute__ ((weak)) void* calloc (size_t count, size_t size) noexcept
{
    countIfMarkedAudio();
    return __libc_calloc (count, size);
}

extern "C" __attribute__ ((weak)) void* realloc (void* block, size_t size) noexcept
{
    countIfMarkedAudio();
    return __libc_realloc (block, size);
}
#endif

namespace vexley::test
{
bool AllocationCounter::isAvailable() noexcept
{
#if VEXLEY_AUDIO_ALLOCATION_COUNTER
    return true;
#else
    return false;
#endif
}

void AllocationCounter::markCurrentThread (bool isAudioThread) noexcept
{
#if VEXLEY_AUDIO_ALLOCATION_COUNTER
    threadIsMarkedAudio = isAudioThread;
#else
    (void) isAudioThread;
#endif
}

bool AllocationCounter::isCurrentThreadMarked() noexcept
{
#if VEXLEY_AUDIO_ALLOCATION_COUNTER
    return threadIsMarkedAudio;
#else
    return false;
#endif
}

std::int64_t AllocationCounter::getCount() noexcept
{
#if VEXLEY_AUDIO_ALLOCATION_COUNTER
    return audioAllocationsCounted.load();
#else
    return 0;
#endif
}

void AllocationCounter::reset() noexcept
{
#if VEXLEY_AUDIO_ALLOCATION_COUNTER
    audioAllocationsCounted = 0;
#endif
}
} // namespace vexley::test
