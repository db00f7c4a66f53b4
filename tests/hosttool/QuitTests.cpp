// A host may end its process with the plug-in in any state and in any way: the process still ends at once
// with the host's status, without a fault, and with no thread of the bundle's left running once the
// bundle's statics have gone. The host runs as a process of its own (programs/QuitHost.cpp), since the end
// of a process is what is tested; in the sanitizer build it carries the sanitizers, and says what they find.
// Each way runs a few times: the faults it guards against are races.

#include "support/HostTestSupport.h"

#include <sstream>

namespace vexley::test
{
namespace
{
/** The names the host's last exit handler found still running ("threads at the end: a|b|"), one line per
    process (a forked child says its own); "no line" when the handler never ran. */
std::vector<std::string> threadsLeftAtTheEnd (const std::string& output)
{
    std::vector<std::string> found;
    std::istringstream lines (output);
    const std::string prefix = "threads at the end: ";
    for (std::string line; std::getline (lines, line);)
        if (line.rfind (prefix, 0) == 0)
            found.push_back (line.substr (prefix.size()));
    if (found.empty())
        found.push_back ("no line");
    return found;
}

class HostileQuit : public ::testing::TestWithParam<const char*>
{
};
} // namespace

TEST_P (HostileQuit, EndsPromptlyWithTheHostsStatusAndNoThreadOfOursLeft)
{
    const std::string way = GetParam();
    for (int run = 0; run < 3; ++run)
    {
        SCOPED_TRACE (way + ", run " + std::to_string (run + 1));
        // A hang is ended by the run's own limit (status 137), far past the few seconds an exit may take.
        std::string output;
        const int status = runCommand (freshUserWithFactoryContent (testFolder()) + "timeout -s KILL 60 '" + VEXLEY_QUIT_HOST + "' '"
                                           + VEXLEY_AAX_LIBRARY + "' " + way,
                                       output);
        EXPECT_EQ (status, 0) << (status == 137 ? "the host hung in its exit\n" : "") << output;
        for (const auto& left : threadsLeftAtTheEnd (output))
            EXPECT_EQ (left, "") << "threads of the bundle still ran after its statics went\n"
                                 << output;
        for (const char* report : { "Sanitizer", "runtime error", "SUMMARY:" })
            EXPECT_EQ (output.find (report), std::string::npos) << output;
        if (HasFailure())
            break;
    }
}

INSTANTIATE_TEST_SUITE_P (EveryWay, HostileQuit,
                          ::testing::Values ("open",     // returns from main with the instance alive and the bundle loaded
                                             "deleted",  // deletes the instance, keeps the bundle loaded
                                             "unloaded", // deletes the instance, shuts the bundle down and unloads it
                                             "statics",  // the session in statics that the exit destroys
                                             "atexit",   // an exit handler made after the instance releases it and unloads
                                             "fork",     // a forked child calls exit
                                             "thread",   // exit from another thread while main waits
                                             "process",  // exit from another thread while a process call runs
                                             "state",    // exit from another thread while a state load runs
                                             "signal"),  // a signal without SA_RESTART keeps arriving during the exit
                          [] (const ::testing::TestParamInfo<const char*>& info) { return std::string (info.param); });
} // namespace vexley::test
