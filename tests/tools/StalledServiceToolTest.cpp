// Loading, describing and closing the plug-in while every reply of the service trickles in for ever (a body
// just above the network library's low-speed floor): the crash log's upload on the message thread and the
// queued calls in flight when the plug-in closes all end within their deadlines, so the host never waits on
// the network without bound.

#include "StalledServiceRun.h"

#include "service/Endpoints.h"

namespace vexley::test
{
TEST (PluginWithAStalledService, LoadsDescribesAndClosesWhileEveryReplyTrickles)
{
    StandInService service;
    ASSERT_TRUE (service.isRunning());
    service.setDefaultReply (StandInService::Reply::trickle());

    const TempFolder folder;
    const struct
    {
        const char* name;
        bool crashLog;
        const char* arguments;
    } cases[] = {
        { "describing with a crash log to send", true, "describe" },
        { "describing without one", false, "describe" },
        // The families load, restore and close the plug-in over and over while its queued calls are in flight.
        { "loading and closing with a crash log to send", true, "validate two-instances background-restore" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto home = folder / ("home-" + juce::String (&c - cases));
        prepareStalledServiceHome (home, service.getBaseAddress(), c.crashLog);
        const auto before = service.getRequests (endpoints::crashReportPath).size();

        const auto output = runHostToolWithHangLimit (home, c.arguments);
        EXPECT_TRUE (output.trimEnd().endsWith ("status 0")) << output;
        if (c.crashLog)
        {
            EXPECT_GT (service.getRequests (endpoints::crashReportPath).size(), before) << "the upload did run";
        }
    }
}

// A host that quits with the plug-in open while a call to the service is in flight: the worker making the call
// is stopped before the statics it uses are destroyed, and the process ends at once with the host's status.
TEST (PluginWithAStalledService, AHostThatQuitsWithACallInFlightStopsItsWorkerBeforeTheStaticsGo)
{
    StandInService service;
    ASSERT_TRUE (service.isRunning());
    service.setDefaultReply (StandInService::Reply::trickle());

    const TempFolder folder;
    const auto home = folder / "home";
    prepareStalledServiceHome (home, service.getBaseAddress(), false);
    const auto go = folder / "go";

    juce::ChildProcess host;
    ASSERT_TRUE (startWithHangLimit (host, home, VEXLEY_QUIT_HOST, "'" + juce::String (VEXLEY_AAX_LIBRARY) + "' open '" + go.getFullPathName() + "'"));

    ASSERT_TRUE (service.waitForRequests (1, deadlockTimeoutMs)) << "the plug-in began no call";
    ASSERT_TRUE (go.create());

    const auto output = host.readAllProcessOutput();
    EXPECT_TRUE (output.trimEnd().endsWith ("status 0")) << output;
    EXPECT_TRUE (output.contains ("threads at the end: ")) << output;
    EXPECT_FALSE (output.contains ("API connection")) << output;
    for (const char* report : { "Sanitizer", "runtime error", "SUMMARY:" })
        EXPECT_FALSE (output.contains (report)) << output;
}
} // namespace vexley::test
