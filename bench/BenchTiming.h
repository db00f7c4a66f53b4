#pragma once

// Wall-clock helpers the benchmarks share: what a manual timing or a median over several runs needs.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <vector>

namespace vexley::bench
{
using Clock = std::chrono::steady_clock;

inline double secondsSince (Clock::time_point start)
{
    return std::chrono::duration<double> (Clock::now() - start).count();
}

inline double millisecondsSince (Clock::time_point start)
{
    return secondsSince (start) * 1000.0;
}

/** The middle value (the upper one of an even count); 0 for none. */
inline double medianOf (std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    const auto middle = values.begin() + (std::ptrdiff_t) (values.size() / 2);
    std::nth_element (values.begin(), middle, values.end());
    return *middle;
}
} // namespace vexley::bench
