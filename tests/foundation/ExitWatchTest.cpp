// An exit that stops a thread where it stands: a signal's handler that calls exit on a thread of ours, or on the
// host's while one of its calls runs in our code. That thread never returns and may hold any lock of ours, so
// the statics (whose destructors take those locks) are left to the process's end, and the process ends at once.
// A host's thread that exits outside our code leaves nothing held: there the statics still go.
// Each case runs in a process of its own (a death test re-executes the program): the exit is the process's.

#include "foundation/ExitWatch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <pthread.h>
#include <unistd.h>

namespace vexley::test
{
namespace
{
std::mutex& lockTheStaticTakes()
{
    static std::mutex lock; // trivially destroyed: it is never in the list of statics
    return lock;
}

/** A static of ours whose destructor takes a lock, as many do. */
struct TakesTheLockAsItGoes
{
    ~TakesTheLockAsItGoes()
    {
        std::fputs ("the static went\n", stderr);
        const std::lock_guard<std::mutex> guard (lockTheStaticTakes());
    }
};

/** Makes the static (its destructor goes into the library's list), then exits as `exitWith` says. */
[[noreturn]] void makeTheStaticAndExit (void (*exitWith)())
{
    static TakesTheLockAsItGoes theStatic;
    (void) theStatic;
    exitWith();
    for (;;)
        pause();
}

[[noreturn]] void exitHoldingTheLock()
{
    lockTheStaticTakes().lock();
    std::exit (0);
}

/** The exiting thread is one of ours: started from the library's code, as every thread of ours is. */
void exitOnAThreadOfOurs()
{
    pthread_t thread {};
    if (pthread_create (
            &thread, nullptr, [] (void*) -> void* { exitHoldingTheLock(); }, nullptr)
        != 0)
        ::_exit (3);
}

/** The host's own thread (the standard library starts it, outside our code), inside one of its calls. */
void exitOnTheHostsThreadInACall()
{
    std::thread ([] {
        const exitwatch::HostCall call;
        exitHoldingTheLock();
    }).detach();
}

/** The host's own thread, outside any call: it holds nothing of ours. */
void exitOnTheHostsThreadOutsideACall()
{
    std::thread ([] { std::exit (0); }).detach();
}

struct ExitCase
{
    const char* name;
    void (*exitWith)();
    bool staticsGo;
};

void PrintTo (const ExitCase& c, std::ostream* out) { *out << c.name; }

class HostileExitFromInsideOurCode : public ::testing::TestWithParam<ExitCase>
{
protected:
    void SetUp() override { ::testing::FLAGS_gtest_death_test_style = "threadsafe"; }
};

TEST_P (HostileExitFromInsideOurCode, LeavesTheStaticsToTheProcessEndAndEndsAtOnce)
{
    const auto& c = GetParam();
    // Had the statics gone, the destructor would wait for ever on the lock the exiting thread holds: the exit
    // would end only when the exiting thread stopped waiting for the end, seconds later, with a thread of ours
    // still running.
    if (c.staticsGo)
        EXPECT_EXIT (makeTheStaticAndExit (c.exitWith), ::testing::ExitedWithCode (0), ::testing::HasSubstr ("the static went"));
    else
        EXPECT_EXIT (makeTheStaticAndExit (c.exitWith), ::testing::ExitedWithCode (0),
                     ::testing::Not (::testing::HasSubstr ("the static went")));
}

INSTANTIATE_TEST_SUITE_P (Exits, HostileExitFromInsideOurCode,
                          ::testing::Values (ExitCase { "OnAThreadOfOurs", &exitOnAThreadOfOurs, false },
                                             ExitCase { "OnTheHostsThreadInACall", &exitOnTheHostsThreadInACall, false },
                                             ExitCase { "OnTheHostsThreadOutsideACall", &exitOnTheHostsThreadOutsideACall, true }),
                          [] (const ::testing::TestParamInfo<ExitCase>& info) { return std::string (info.param.name); });
} // namespace
} // namespace vexley::test
