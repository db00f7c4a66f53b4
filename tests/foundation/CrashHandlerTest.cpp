/*
 * Crashes re-executed child processes on purpose, then judges the hook from the parent by how the
 * child ended and what its log holds. The two processes share the log's path, which each derives
 * from the running test's name. A second group of tests installs the hook in the test process
 * itself, to compare the log with glibc's own symbols and to check the handlers before and after.
 * Signal handlers belong to the whole process, so the fixture uninstalls after each test.
 */
#include "foundation/CrashHandler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <execinfo.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// The crash tests crash a child process on purpose and read its log in the parent.

#if ! defined(VEXLEY_SANITIZER_BUILD) && defined(__GLIBC__)
#define VEXLEY_COUNT_ALLOCATIONS 1

// Allocation trap for the signal hook: while armed, any malloc in the process ends it with a known code.
// The replacements forward to glibc's own allocator, so the heap stays one heap.
extern "C" void* __libc_malloc (size_t);
extern "C" void* __libc_calloc (size_t, size_t);
extern "C" void* __libc_realloc (void*, size_t);

namespace
{
// Constant-initialised to false, so allocations made before any static constructor runs already
// read a valid flag. Only a death-test child arms it, just before it crashes.
std::atomic<bool> allocationTrapArmed { false };
constexpr int allocatedInHandlerExitCode = 77;

// Leaves through _exit because exit would run the atexit handlers and static destructors, which
// may allocate and come back here. Relaxed order is enough, as the flag guards no other data.
void checkAllocationTrap()
{
    if (allocationTrapArmed.load (std::memory_order_relaxed))
        ::_exit (allocatedInHandlerExitCode);
}
} // namespace

// Defined in the program, this takes the place of the C library's malloc for the shared libraries
// too. free needs no replacement, since the blocks still come from glibc's heap.
extern "C" void* malloc (size_t size) noexcept
{
    checkAllocationTrap();
    return __libc_malloc (size);
}

extern "C" void* calloc (size_t count, size_t size) noexcept
{
    checkAllocationTrap();
    return __libc_calloc (count, size);
}

extern "C" void* realloc (void* block, size_t size) noexcept
{
    checkAllocationTrap();
    return __libc_realloc (block, size);
}
#endif

namespace
{
using namespace vexley;

// Each test's own log, at a path that the death-test child computes the same way as the parent.
juce::File logFileFor (const char* testName)
{
    return juce::File::getSpecialLocation (juce::File::tempDirectory)
        .getChildFile ("crash-tests")
        .getChildFile (testName)
        .getChildFile ("crashLog");
}

// Deletes the test's whole folder, so a log found afterwards comes from this run. The re-executed
// child runs the test body again up to its EXPECT_EXIT, so it deletes the folder too, before it
// crashes.
juce::File freshLogFile()
{
    // A parameterised test's name holds a slash, as in
    // "CrashInChildWritesLogAndDiesOfTheSignal/NullWrite", so each crash kind gets a nested folder
    // and its own log.
    const auto file = logFileFor (::testing::UnitTest::GetInstance()->current_test_info()->name());
    file.getParentDirectory().deleteRecursively();
    return file;
}

void noCoreDump()
{
    const rlimit none { 0, 0 };
    ::setrlimit (RLIMIT_CORE, &none);
}

#if ! VEXLEY_SANITIZER_BUILD
[[gnu::noinline]] void writeThroughNull()
{
    // Both the pointer and what it points to are volatile: the compiler must load the pointer and
    // make the store, and cannot drop the write as undefined behaviour.
    volatile int* volatile target = nullptr;
    *target = 1;
}

[[gnu::noinline]] void divideByZero()
{
    // Volatile operands keep the division for run time; with plain constants the compiler could
    // fold or remove it and no SIGFPE would come.
    volatile int one = 1, zero = 0;
    volatile int result = one / zero;
    (void) result;
}
#endif

[[gnu::noinline]] void abortNow()
{
    std::abort();
}

// A raised signal has no faulting instruction to run again, so after a hook that merely returned
// the child would carry on, and the death test would fail.
[[gnu::noinline]] void raiseSegv() { ::raise (SIGSEGV); }

// In sanitizer builds the sanitizers report null writes and division by zero themselves: send the signal.
void crashWithSegv()
{
#if VEXLEY_SANITIZER_BUILD
    raiseSegv();
#else
    writeThroughNull();
#endif
}

// Builds depth + 1 frames of its own before the crash: a depth of 300 gives 301, well over the 128
// lines the log may hold.
[[gnu::noinline]] int recurseThenCrash (int depth)
{
    volatile int keep = depth; // read after the call: no tail call, one real frame per level
    if (depth > 0)
        recurseThenCrash (depth - 1);
    else
        crashWithSegv();
    return keep;
}

// Captures at the bottom of the recursion, so the innermost frames come first and the count
// travels back up unchanged. The read of keep after the call holds each level's frame in place, as
// in recurseThenCrash.
[[gnu::noinline]] int recurseThenCapture (int depth, void** frames, int capacity)
{
    volatile int keep = depth;
    const int count = depth > 0 ? recurseThenCapture (depth - 1, frames, capacity) : ::backtrace (frames, capacity);
    return keep >= 0 ? count : 0;
}

// The process died of the signal itself: the hook passed it on to the default action.
std::function<bool (int)> diedOf (int signalNumber)
{
#if VEXLEY_SANITIZER_BUILD
    (void) signalNumber; // the sanitizers' own handler, which the hook passes the signal to, exits instead
    return [] (int status) { return ! (WIFEXITED (status) && WEXITSTATUS (status) == 0); };
#else
    return ::testing::KilledBySignal (signalNumber);
#endif
}

// Reads raw bytes, so the line ends reach the checks untouched. A missing or unreadable log gives
// an empty string, which linesOfLog reports as a failure.
std::string readLog (const juce::File& file)
{
    juce::MemoryBlock data;
    if (! file.loadFileAsData (data))
        return {};
    return std::string (static_cast<const char*> (data.getData()), data.getSize());
}

// Checks the log's shape and returns its lines.
std::vector<std::string> linesOfLog (const std::string& text)
{
    std::vector<std::string> lines;

    EXPECT_FALSE (text.empty());
    // EXPECT_FALSE does not stop the function, and back() on an empty string is undefined.
    if (text.empty())
        return lines;

    EXPECT_NE (text.back(), '\n') << "no line end after the last line";
    EXPECT_NE (text.back(), '\r') << "no line end after the last line";

    for (size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] == '\n')
        {
            EXPECT_TRUE (i > 0 && text[i - 1] == '\r') << "bare line feed at " << i;
        }
        if (text[i] == '\r')
        {
            EXPECT_TRUE (i + 1 < text.size() && text[i + 1] == '\n') << "bare carriage return at " << i;
        }
    }

    // Splits at each "\r\n" and also keeps the piece after the last one. For "a\r\nb" the first
    // find gives 1, "a" is stored and start becomes 3; the next find fails, "b" is stored and the
    // loop ends.
    for (size_t start = 0;;)
    {
        const auto end = text.find ("\r\n", start);
        lines.push_back (text.substr (start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            break;
        start = end + 2;
    }

    for (const auto& line : lines)
        EXPECT_FALSE (line.empty()) << "empty line in the log";

    return lines;
}

class CrashHandler : public ::testing::Test
{
protected:
    // The threadsafe style runs the program afresh for the child instead of only forking, so the
    // child does not inherit the parent's threads or heap state.
    void SetUp() override { ::testing::FLAGS_gtest_death_test_style = "threadsafe"; }
    // Runs even when an ASSERT leaves a test early, so a hook installed in this process does not
    // reach the next test.
    void TearDown() override { crash::uninstall(); }
};

struct CrashKind
{
    const char* name;
    void (*crash)();
    int signalNumber;
};

void PrintTo (const CrashKind& kind, std::ostream* out) { *out << kind.name; }

class CrashHandlerSignals : public CrashHandler, public ::testing::WithParamInterface<CrashKind>
{
};

TEST_P (CrashHandlerSignals, CrashInChildWritesLogAndDiesOfTheSignal)
{
    const auto log = freshLogFile();
    const auto& kind = GetParam();

    // Status 3 marks a failed install; it is not a death by signal, so KilledBySignal rejects it.
    // The empty pattern accepts whatever the child prints.
    EXPECT_EXIT (
        {
            noCoreDump();
            if (! crash::install (log))
                ::_exit (3);
            kind.crash();
        },
        diedOf (kind.signalNumber), "");

    ASSERT_TRUE (log.existsAsFile()) << "the log and its folder are created at the crash";
    const auto lines = linesOfLog (readLog (log));
    EXPECT_GE (lines.size(), 2u);
    EXPECT_LE (lines.size(), (size_t) crash::maxFrames);
}

#if VEXLEY_SANITIZER_BUILD
const CrashKind crashKinds[] = { { "RaisedSegv", &raiseSegv, SIGSEGV }, { "Abort", &abortNow, SIGABRT } };
#else
const CrashKind crashKinds[] = { { "NullWrite", &writeThroughNull, SIGSEGV },
                                 { "DivideByZero", &divideByZero, SIGFPE },
                                 { "Abort", &abortNow, SIGABRT },
                                 { "RaisedSegv", &raiseSegv, SIGSEGV } };
#endif

// The names become test name suffixes, so they must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P (Kinds, CrashHandlerSignals, ::testing::ValuesIn (crashKinds),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST_F (CrashHandler, DeepStackWritesExactly128Lines)
{
    const auto log = freshLogFile();

    EXPECT_EXIT (
        {
            noCoreDump();
            if (! crash::install (log))
                ::_exit (3);
            recurseThenCrash (300);
        },
        diedOf (SIGSEGV), "");

    const auto lines = linesOfLog (readLog (log));
    EXPECT_EQ (lines.size(), 128u);
}

TEST_F (CrashHandler, SecondCrashReplacesTheEarlierLog)
{
    const auto log = freshLogFile();
    ASSERT_TRUE (log.create());
    // 5000 lines of 20 bytes make 100,000 bytes, so a handler that wrote over the start without
    // truncating would leave old lines behind for the search to find.
    ASSERT_TRUE (log.replaceWithText (juce::String::repeatedString ("earlier crash line\r\n", 5000)));

    EXPECT_EXIT (
        {
            noCoreDump();
            crash::install (log);
            crashWithSegv();
        },
        diedOf (SIGSEGV), "");

    const auto text = readLog (log);
    EXPECT_EQ (text.find ("earlier crash"), std::string::npos);
    linesOfLog (text);
}

// The host's handler must be in place before install, which then has it to pass the crash on to.
// Exit code 42 proves it ran, and the log proves the hook wrote first, because _exit ends the
// child there.
TEST_F (CrashHandler, PreviousHandlerStillSeesTheCrash)
{
    const auto log = freshLogFile();
    constexpr int hostReporterExitCode = 42;

    EXPECT_EXIT (
        {
            noCoreDump();
            struct sigaction hostReporter
            {
            };
            hostReporter.sa_handler = [] (int) { ::_exit (hostReporterExitCode); };
            sigemptyset (&hostReporter.sa_mask);
            ::sigaction (SIGSEGV, &hostReporter, nullptr);

            crash::install (log);
            crashWithSegv();
        },
        ::testing::ExitedWithCode (hostReporterExitCode), "");

    linesOfLog (readLog (log));
}

#if VEXLEY_COUNT_ALLOCATIONS
// The trap is armed after install, which is free to allocate. An allocation during the crash would
// end the child with code 77 instead of SIGSEGV.
TEST_F (CrashHandler, HandlerAllocatesNothing)
{
    const auto log = freshLogFile();

    // A crash inside malloc would hang a handler that allocates; here any allocation ends the child early.
    EXPECT_EXIT (
        {
            noCoreDump();
            crash::install (log);
            allocationTrapArmed = true;
            writeThroughNull();
        },
        ::testing::KilledBySignal (SIGSEGV), "");

    EXPECT_FALSE (linesOfLog (readLog (log)).empty());
}
#endif

TEST_F (CrashHandler, LogHoldsTheSymbolisersLinesInnermostFirst)
{
    const auto log = freshLogFile();
    ASSERT_TRUE (crash::install (log));

    struct Case
    {
        int depth;
        size_t expectedLines; // 0: as many as captured; else the log's cap of 128
    };

    // Depth 3 stays under the cap, so each captured frame gets a line. Depth 200 captures at least
    // 201 frames, which fit the 256 slots or fill them, and is cut to 128.
    for (const auto& c : { Case { 3, 0 }, Case { 200, 128 } })
    {
        SCOPED_TRACE (c.depth);
        void* frames[256];
        const int count = recurseThenCapture (c.depth, frames, 256);
        ASSERT_GT (count, 0);

        ASSERT_TRUE (crash::writeLog (frames, count));

        // The reference: glibc's backtrace_symbols, the symboliser the log's lines come from.
        const int used = std::min (count, crash::maxFrames);
        // The result is one block that holds both the array and its strings, so a single free
        // releases it all.
        char** symbols = ::backtrace_symbols (frames, used);
        ASSERT_NE (symbols, nullptr);
        std::string expected;
        for (int i = 0; i < used; ++i)
            expected += std::string (symbols[i]) + (i + 1 < used ? "\r\n" : "");
        std::free (symbols);

        const auto text = readLog (log);
        EXPECT_EQ (text, expected);
        if (c.expectedLines > 0)
        {
            EXPECT_EQ (linesOfLog (text).size(), c.expectedLines);
        }
    }
}

// Both refused calls, a count of zero and a null array, must return false without opening the log
// for writing. The text also shows that install alone leaves an earlier log untouched.
TEST_F (CrashHandler, NoFramesLeaveAnExistingLogAlone)
{
    const auto log = freshLogFile();
    ASSERT_TRUE (log.create());
    ASSERT_TRUE (log.replaceWithText ("the earlier crash"));
    ASSERT_TRUE (crash::install (log));

    void* frames[1] = { nullptr };
    EXPECT_FALSE (crash::writeLog (frames, 0));
    EXPECT_FALSE (crash::writeLog (nullptr, 5));
    EXPECT_EQ (readLog (log), "the earlier crash");
}

TEST_F (CrashHandler, NothingIsWrittenOnceUninstalled)
{
    const auto log = freshLogFile();

    EXPECT_EXIT (
        {
            noCoreDump();
            crash::install (log);
            crash::uninstall();
            crashWithSegv();
        },
        diedOf (SIGSEGV), "");

    EXPECT_FALSE (log.exists());
}

// Installing twice is the risk here: if the second install recorded the hook itself as the
// previous handler, uninstall would give back the hook and not the host's handler.
TEST_F (CrashHandler, UninstallGivesBackThePreviousHandlersAfterRepeatedInstalls)
{
    const int signals[] = { SIGFPE, SIGILL, SIGSEGV, SIGBUS, SIGABRT, SIGSYS };
    // Holds the test process's own handlers, put back in the last loop. Its size and both loops'
    // bounds must match the six signals above.
    struct sigaction original[6] {};
    void (*const hostHandler) (int) = [] (int) {};

    for (int i = 0; i < 6; ++i)
    {
        struct sigaction host
        {
        };
        host.sa_handler = hostHandler;
        sigemptyset (&host.sa_mask);
        ASSERT_EQ (::sigaction (signals[i], &host, &original[i]), 0);
    }

    const auto log = freshLogFile();
    ASSERT_TRUE (crash::install (log));
    ASSERT_TRUE (crash::install (log)); // a second generation of the shared object installs again
    EXPECT_TRUE (crash::isInstalled());
    EXPECT_EQ (crash::installedLogFile(), log);

    for (const int s : signals)
    {
        // A null new action makes sigaction only report the current handler.
        struct sigaction current
        {
        };
        ::sigaction (s, nullptr, &current);
        EXPECT_NE ((void*) current.sa_handler, (void*) hostHandler) << "signal " << s << " is hooked";
    }

    crash::uninstall();
    EXPECT_FALSE (crash::isInstalled());

    for (int i = 0; i < 6; ++i)
    {
        struct sigaction current
        {
        };
        ::sigaction (signals[i], nullptr, &current);
        EXPECT_EQ ((void*) current.sa_handler, (void*) hostHandler) << "signal " << signals[i];
        ::sigaction (signals[i], &original[i], nullptr);
    }
}

// A default juce::File has an empty path, so there is nowhere to write a log.
TEST_F (CrashHandler, InstallRefusesAnEmptyFile)
{
    EXPECT_FALSE (crash::install (juce::File()));
    EXPECT_FALSE (crash::isInstalled());
}
} // namespace
