#include "foundation/DiskWait.h"

#include <algorithm>
#include <atomic>

#include <sched.h>

namespace vexley::diskwait
{
namespace
{
using Clock = std::chrono::steady_clock;

long long nowNs() noexcept
{
    return std::chrono::duration_cast<std::chrono::nanoseconds> (Clock::now().time_since_epoch()).count();
}

// The spans in which a thread of ours waited, as one running total: the threads waiting now, since when one has
// been, and the total of the spans that ended. Changed by one thread at a time; read without a lock (the reader
// may be a signal's handler), the version odd while a change is under way.
std::atomic_flag changing = ATOMIC_FLAG_INIT;
std::atomic<unsigned> version { 0 };
std::atomic<int> waiting { 0 };
std::atomic<long long> waitingSince { 0 };
std::atomic<long long> endedSpans { 0 };

/** What had been waited when the end began; -1 before it. */
std::atomic<long long> waitedAtTheEndsBeginning { -1 };

template <typename Change>
void change (Change&& apply) noexcept
{
    while (changing.test_and_set (std::memory_order_acquire))
        sched_yield();
    version.fetch_add (1);
    apply();
    version.fetch_add (1);
    changing.clear (std::memory_order_release);
}

/** The time in which at least one thread of ours waited for the disk since the library was loaded, in
    nanoseconds: each moment counted once, however many threads waited in it. */
long long nanosecondsWaited() noexcept
{
    // A reader that interrupted a change on its own thread would wait for ever for it: it gives up after a
    // while and takes the spans that ended.
    for (int attempt = 0; attempt < 10000; ++attempt)
    {
        const unsigned before = version.load();
        if ((before & 1u) != 0)
            continue;
        const long long ended = endedSpans.load();
        const bool isWaiting = waiting.load() > 0;
        const long long since = waitingSince.load();
        if (version.load() == before)
            return ended + (isWaiting ? std::max (0LL, nowNs() - since) : 0LL);
    }
    return endedSpans.load();
}
} // namespace

Waiting::Waiting() noexcept
{
    change ([] {
        if (waiting.fetch_add (1) == 0)
            waitingSince = nowNs();
    });
}

Waiting::~Waiting()
{
    change ([] {
        if (waiting.fetch_sub (1) == 1)
            endedSpans.fetch_add (nowNs() - waitingSince.load());
    });
}

void theEndBegins() noexcept
{
    long long notYet = -1;
    waitedAtTheEndsBeginning.compare_exchange_strong (notYet, nanosecondsWaited());
}

Clock::time_point endsNow() noexcept
{
    const auto now = Clock::now();
    const long long atTheBeginning = waitedAtTheEndsBeginning.load();
    if (atTheBeginning < 0)
        return now;
    const long long standing = std::clamp (nanosecondsWaited() - atTheBeginning, 0LL, longestStandStillMs * 1000000LL);
    return now - std::chrono::nanoseconds (standing);
}

int msUntil (Clock::time_point end) noexcept
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (end - endsNow()).count();
    return (int) std::clamp<long long> (left, 0, 1 << 30);
}
} // namespace vexley::diskwait
