/*
 * Passes silently when the property holds; otherwise a set handler decides, and may return, or
 * else the process aborts.
 */
#include "fuzz/FuzzTargets.h"

#include <cstdio>
#include <cstdlib>

namespace vexley::fuzz
{
void fuzzCheck (bool condition, const char* what)
{
    if (condition)
        return;

    if (auto& handler = checkFailureHandler())
    {
        handler (what);
        return;
    }

    std::fprintf (stderr, "fuzz check failed: %s\n", what);
    std::abort();
}
} // namespace vexley::fuzz
