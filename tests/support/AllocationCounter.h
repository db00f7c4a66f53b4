#pragma once

// Counts heap allocations per thread, so tests can show that audio-thread paths allocate nothing.
// The test programs replace the global operator new (except in sanitizer builds, which own it).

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
} // namespace vexley::test
