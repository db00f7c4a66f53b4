#pragma once

// Counts heap allocations per thread, so tests can show that audio-thread paths allocate nothing.
// The test programs replace the global operator new (except in sanitizer builds, which own it).

#include <cstdint>

namespace vexley::test
{
/** Counts heap allocations made by the calling thread between begin and end. Not available in sanitizer
    builds: available() is false there. */
struct ThreadAllocationCounter
{
    static bool available() noexcept;
    static void begin() noexcept;
    /** Stops counting and returns the number of allocations since begin. */
    static long end() noexcept;
};

/** Counts every heap allocation (operator new and the C allocator's malloc, calloc and realloc, which
    JUCE's HeapBlock uses) made on threads marked as audio threads, from any number of them at once.

    The C allocator's entry points are replaced for the test program (as weak symbols, so a program with its
    own replacement keeps it) and forward to glibc's allocator. Not available in sanitizer builds, which own
    the allocator. Aligned allocations (posix_memalign, aligned_alloc) are not counted.

    Threads: markCurrentThread on the thread it marks; the rest on any thread. */
struct AllocationCounter
{
    static bool isAvailable() noexcept;

    /** Marks or unmarks the calling thread; only marked threads' allocations are counted. */
    static void markCurrentThread (bool isAudioThread) noexcept;
    static bool isCurrentThreadMarked() noexcept;

    /** Allocations counted on marked threads since the last reset. */
    static std::int64_t getCount() noexcept;
    static void reset() noexcept;

    /** Marks the calling thread for the object's lifetime. */
    struct ScopedAudioThread
    {
        ScopedAudioThread() noexcept { markCurrentThread (true); }
        ~ScopedAudioThread() { markCurrentThread (false); }
        ScopedAudioThread (const ScopedAudioThread&) = delete;
        ScopedAudioThread& operator= (const ScopedAudioThread&) = delete;
    };
};
} // namespace vexley::test
