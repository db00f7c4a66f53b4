// A host may end its process with the plug-in in any state: the process still ends with the host's status
// and without a fault. The host runs as a process of its own (programs/QuitHost.cpp), since the end of a
// process is what is tested; in the sanitizer build it carries the sanitizers, and says what they find.

#include "support/HostTestSupport.h"

namespace vexley::test
{
TEST (HostileQuit, AHostThatEndsWithThePluginInAnyStateExitsCleanly)
{
    const char* const ways[] {
        "open",     // returns from main with the instance alive and the bundle loaded
        "deleted",  // deletes the instance, keeps the bundle loaded
        "unloaded", // deletes the instance, shuts the bundle down and unloads it
    };
    for (const auto* way : ways)
    {
        SCOPED_TRACE (way);
        std::string output;
        const int status = runCommand (std::string ("'") + VEXLEY_QUIT_HOST + "' '" + VEXLEY_AAX_LIBRARY + "' " + way, output);
        EXPECT_EQ (status, 0) << output;
        for (const char* report : { "Sanitizer", "runtime error", "SUMMARY:" })
            EXPECT_EQ (output.find (report), std::string::npos) << output;
    }
}
} // namespace vexley::test
