// Counts heap allocations per thread, so tests can show that audio-thread paths allocate nothing.

#include "support/AllocationCounter.h"

#include <cstdlib>
#include <new>

namespace
{
thread_local bool countingAllocations = false;
thread_local long allocationsCounted = 0;

#if ! defined (VEXLEY_SANITIZER_BUILD)
void* allocateCounted (std::size_t size)
{
    if (countingAllocations)
        ++allocationsCounted;

    return std::malloc (size == 0 ? 1 : size);
}
#endif
} // namespace

#if ! defined (VEXLEY_SANITIZER_BUILD)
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
#if defined (VEXLEY_SANITIZER_BUILD)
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
