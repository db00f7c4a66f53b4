// Opening and closing the editor while every reply of the service trickles in for ever: the windows' own
// service clients (the browser, the account boxes) have calls in flight when the editor closes, and closing
// cuts them short instead of waiting for replies that never end.

#include "../StalledServiceRun.h"

namespace vexley::test
{
TEST (EditorWithAStalledService, OpensAndClosesWhileEveryReplyTrickles)
{
    StandInService service;
    ASSERT_TRUE (service.isRunning());
    service.setDefaultReply (StandInService::Reply::trickle());

    const TempFolder folder;
    for (const bool crashLog : { true, false })
    {
        SCOPED_TRACE (crashLog ? "with a crash log to send" : "without a crash log");
        const auto home = folder / (crashLog ? "with-log" : "without-log");
        prepareStalledServiceHome (home, service.getBaseAddress(), crashLog);

        const auto output = runHostToolWithHangLimit (home, "editor --seconds 1");
        EXPECT_TRUE (output.trimEnd().endsWith ("status 0")) << output;
        EXPECT_TRUE (output.contains ("editor open")) << output;
    }
    EXPECT_FALSE (service.getRequests().isEmpty()) << "the plug-in did talk to the service";
}
} // namespace vexley::test
