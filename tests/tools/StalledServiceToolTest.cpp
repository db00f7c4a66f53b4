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
} // namespace vexley::test
