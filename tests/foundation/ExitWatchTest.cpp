// An exit that stops a thread where it stands: a signal's handler that calls exit on a thread of ours, or on the
// host's while one of its calls runs in our code. That thread never returns and may hold any lock of ours, so
// the statics (whose destructors take those locks) are left to the process's end, and the process ends at once.
// A host's thread that exits outside our code leaves nothing held: there the statics still go.
// Each case runs in a process of its own (a death test re-executes the program): the exit is the process's.

#include "foundation/DiskWait.h"
#include "foundation/ExitWatch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>
#include <signal.h>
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

//==============================================================================
// A thread of ours that writes the user's file waits for the disk until its fsync returns: seconds, on a disk other
// programs keep busy. The end waits for it beyond its own budgets (the file it writes replaces the old one only
// after that), and for a disk that never answers still ends the process within a bound.

std::atomic<int> diskWaitSeconds { 0 };
std::atomic<bool> waitingForTheDisk { false };

/** Makes the static, starts a thread of ours that waits for the disk `diskWaitSeconds` (for ever when negative)
    and then says its write is done, and exits as soon as that thread waits. */
[[noreturn]] void exitWhileAThreadOfOursWaitsForTheDisk()
{
    static TakesTheLockAsItGoes theStatic;
    (void) theStatic;
    pthread_t thread {};
    if (pthread_create (
            &thread, nullptr,
            [] (void*) -> void* {
                const diskwait::Waiting forTheDisk;
                waitingForTheDisk = true;
                if (diskWaitSeconds.load() < 0)
                    for (;;)
                        pause();
                sleep ((unsigned) diskWaitSeconds.load());
                std::fputs ("the write reached the disk\n", stderr);
                return nullptr;
            },
            nullptr)
        != 0)
        ::_exit (3);
    while (! waitingForTheDisk.load())
        usleep (1000);
    std::exit (0);
}

TEST (DiskWaitsAtTheEnd, AreWaitedForPastTheEndsBudgetsAndADiskThatNeverAnswersStillLetsTheProcessEnd)
{
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    // Seven seconds: past the end's budget for its work and for joining our threads (six and a half), within
    // the time the exiting thread waits for the end (eight). On the steady clock the thread was not joined, and
    // the statics were left with it.
    diskWaitSeconds = 7;
    EXPECT_EXIT (exitWhileAThreadOfOursWaitsForTheDisk(), ::testing::ExitedWithCode (0),
                 ::testing::AllOf (::testing::HasSubstr ("the write reached the disk"), ::testing::HasSubstr ("the static went")));
    // A thread that never comes back from the disk is left to the process's end once the end's clock has stood
    // still for its longest: the process ends with the host's status.
    diskWaitSeconds = -1;
    EXPECT_EXIT (exitWhileAThreadOfOursWaitsForTheDisk(), ::testing::ExitedWithCode (0), ::testing::Not (::testing::HasSubstr ("the static went")));
}

//==============================================================================
// Threads of ours hold the host's signals from their first instruction, however they are started, so that a
// signal sent to the process goes to a thread of the host's; the faults of their own instructions stay theirs.

/** The mask the calling thread runs with. */
sigset_t currentMask()
{
    sigset_t mask;
    pthread_sigmask (SIG_BLOCK, nullptr, &mask);
    return mask;
}

void expectTheHostsSignalsHeldAndFaultsTaken (const sigset_t& mask, const char* startedBy)
{
    for (const int held : { SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGCHLD, SIGPIPE, SIGABRT })
        EXPECT_EQ (sigismember (&mask, held), 1) << startedBy << ": signal " << held << " is not held";
    for (const int fault : { SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS })
        EXPECT_EQ (sigismember (&mask, fault), 0) << startedBy << ": fault " << fault << " is held";
}

TEST (ThreadsOfOurs, HoldTheHostsSignalsFromTheirFirstInstructionAndStillTakeTheirFaults)
{
    // The starter holds nothing but a fault, which its threads must not inherit.
    sigset_t starters;
    sigemptyset (&starters);
    sigaddset (&starters, SIGSEGV);
    sigset_t before;
    pthread_sigmask (SIG_SETMASK, &starters, &before);

    sigset_t seen {};
    pthread_t thread {};
    ASSERT_EQ (pthread_create (
                   &thread, nullptr, [] (void* out) -> void* { return *static_cast<sigset_t*> (out) = currentMask(), nullptr; }, &seen),
               0);
    pthread_join (thread, nullptr);
    expectTheHostsSignalsHeldAndFaultsTaken (seen, "pthread_create");

    {
        // std::thread's start is the standard library's: the link's wrapping never sees it.
        const exitwatch::AsynchronousSignalsHeld held;
        std::thread ([&seen] { seen = currentMask(); }).join();
    }
    expectTheHostsSignalsHeldAndFaultsTaken (seen, "std::thread");

    // The starter has its own signals back.
    const sigset_t after = currentMask();
    EXPECT_EQ (sigismember (&after, SIGINT), 0);
    EXPECT_EQ (sigismember (&after, SIGSEGV), 1);
    pthread_sigmask (SIG_SETMASK, &before, nullptr);
}

TEST (SavesAtTheEnd, EveryWriteOfTheUsersFilesComesBeforeTheStepsAfterThemWhateverTheirAge)
{
    // An editor made after the library's lists lets go of its drawing at the end, which waits for a frame the
    // render thread has under way (seconds on a loaded machine, longer than the end waits for the message
    // thread): the lists, older or newer than the editor, are on the disk before that step begins.
    const auto folder = std::filesystem::temp_directory_path() / ("vexley-saves-at-the-end-" + std::to_string (getpid()));
    std::filesystem::create_directories (folder);
    std::vector<std::string> ran;
    bool bothOnTheDiskAtTheStep = false;
    const auto writes = [&] (const std::string& name) {
        return [&, name] {
            std::ofstream (folder / name) << "the user's list\n";
            ran.push_back (name);
        };
    };

    {
        const exitwatch::SaveAtExit olderList (writes ("older list"));
        const auto editorLetsGo = [&] {
            bothOnTheDiskAtTheStep = std::filesystem::is_regular_file (folder / "older list")
                                     && std::filesystem::is_regular_file (folder / "newer list");
            ran.push_back ("editor lets go");
        };
        const exitwatch::SaveAtExit editor (editorLetsGo, exitwatch::SaveAtExit::Order::afterTheWrites);
        const exitwatch::SaveAtExit newerList (writes ("newer list"));
        exitwatch::saveEverything();
    }

    EXPECT_THAT (ran, ::testing::ElementsAre ("newer list", "older list", "editor lets go"));
    EXPECT_TRUE (bothOnTheDiskAtTheStep);
    std::filesystem::remove_all (folder);
}

TEST (TheEndsRegistration, MadeBeforeTheCLibraryIsInitialisedLeavesTheProgramItsEnvironment)
{
    // As in a program that links a sanitizer's runtime (the fuzzers): it registers its statics' destructors from
    // the program's pre-initialisation. The program then saw no variable at all, and wrote into the user's own
    // folders in place of the HOME and TMPDIR it was given.
    for (const char* variable : { "HOME", "TMPDIR" })
    {
        const char* expected = std::getenv (variable);
        ASSERT_NE (expected, nullptr) << variable;
        FILE* program = ::popen ((std::string (VEXLEY_EARLY_REGISTRATION) + " " + variable).c_str(), "r");
        ASSERT_NE (program, nullptr);
        char seen[4096] = {};
        const bool read = std::fgets (seen, sizeof (seen), program) != nullptr;
        EXPECT_EQ (::pclose (program), 0) << variable;
        EXPECT_TRUE (read) << variable;
        EXPECT_EQ (std::string (seen), std::string (expected) + "\n") << variable;
    }
}
} // namespace
} // namespace vexley::test
