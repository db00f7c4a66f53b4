// The crash log goes to the service once per process, with its fields, and is deleted only when the
// service has taken it.

#include "ServiceTestFixture.h"

#include "foundation/Platform.h"
#include "foundation/globals.h"
#include "support/SignedIn.h"

using vexley::API_Adaptor;
using vexley::test::pumpFor;
using vexley::test::pumpUntil;
using Reply = vexley::test::StandInService::Reply;

namespace
{
const juce::String reportPath = "/crashlogs/report_crash/";
// The line ends in \r\n because juce::File::replaceWithText writes line ends that way by default.
// The log read back or uploaded can then be compared with this text exactly.
const juce::String logText = "0 vexley 0x1234 crash\r\n1 vexley 0x5678 caller";

class CrashLogUpload : public vexley::test::ServiceClientTest
{
protected:
    // Deletes recursively because one test puts a folder in the log's place. A log left behind
    // would be sent by the next adaptor made.
    void TearDown() override
    {
        crashLog().deleteRecursively();
        ServiceClientTest::TearDown();
    }

    static void writeLog()
    {
        // The folder for the log may not exist yet, and writing the file needs it.
        ASSERT_TRUE (crashLog().getParentDirectory().createDirectory());
        ASSERT_TRUE (crashLog().replaceWithText (logText));
    }
};
} // namespace

TEST_F (CrashLogUpload, SendsTheLogOnceWithItsFieldsAndThenDeletesIt)
{
    service.setReply (reportPath, Reply::text ("{}"));
    writeLog();

    {
        API_Adaptor first, second;
        // The log is deleted only after the reply, so once it is gone the upload is complete and
        // can be examined.
        ASSERT_TRUE (pumpUntil ([] { return ! crashLog().exists(); }));
    }

    const auto sent = service.getRequests (reportPath);
    ASSERT_EQ (sent.size(), 1) << "one upload per process, however many adaptors";
    EXPECT_EQ (sent[0].method, "POST");
    EXPECT_TRUE (sent[0].contentType.startsWith ("multipart/form-data"));
    EXPECT_EQ (sent[0].fieldNames(), juce::StringArray ({ "product_name", "version", "OS", "user_email" }));
    EXPECT_EQ (sent[0].field ("product_name"), "Vexley");
    EXPECT_EQ (sent[0].field ("version"), "8.28");
    EXPECT_EQ (sent[0].field ("OS"), vexley::platform::operatingSystemName());
#if JUCE_LINUX
    EXPECT_EQ (sent[0].field ("OS"), "Linux");
#endif
    EXPECT_EQ (sent[0].field ("user_email"), vexley::signedOutEmail) << "nobody signed in";

    ASSERT_EQ (sent[0].files.size(), 1);
    EXPECT_EQ (sent[0].files[0].name, "crash_file");
    EXPECT_EQ (sent[0].files[0].contentType, "text/plain");
    EXPECT_EQ (sent[0].files[0].content.toString(), logText);
}

TEST_F (CrashLogUpload, CarriesTheSignedInUsersAddress)
{
    service.setReply (reportPath, Reply::text ("{}"));
    writeLog();

    // The upload runs on the message thread after construction; by then the plug-in has joined the user.
    API_Adaptor api;
    // The address is set after construction but before any message is pumped. It can only arrive
    // if the upload reads it when it runs, not when it is scheduled.
    vexley::test::accountRecordOf (vexley::userData).setProperty ("email", "ann@example.com", nullptr);
    ASSERT_TRUE (pumpUntil ([] { return ! crashLog().exists(); }));
    ASSERT_EQ (service.getRequests (reportPath).size(), 1);
    EXPECT_EQ (service.getRequests (reportPath)[0].field ("user_email"), "ann@example.com");
}

TEST_F (CrashLogUpload, KeepsTheLogWhenTheServiceDidNotTakeIt)
{
    const struct
    {
        const char* name;
        Reply reply;
    } refusals[] = {
        { "an error status", Reply::text (R"({"error_message":"try later"})", 500) },
        { "a bad request", Reply::text ("", 400, "text/plain") },
        { "a closed connection", Reply::close() },
    };

    for (const auto& r : refusals)
    {
        // Only one upload is made per process, so each round has to lift that limit or its adaptor
        // would send nothing.
        vexley::API_Adaptor::allowAnotherCrashLogUpload();
        service.setReply (reportPath, r.reply);
        writeLog();
        const auto before = service.getRequests (reportPath).size();

        {
            API_Adaptor api;
            ASSERT_TRUE (pumpUntil ([&] { return service.getRequests (reportPath).size() > before; })) << r.name;
            // The request is recorded before the client has dealt with the reply. The pause gives
            // a wrong deletion time to happen.
            pumpFor (500);
        }

        EXPECT_TRUE (crashLog().existsAsFile()) << r.name;
        EXPECT_EQ (crashLog().loadFileAsString(), logText) << r.name;
    }

    vexley::API_Adaptor::allowAnotherCrashLogUpload();
    vexley::setServiceBaseAddress (unreachableBase());
    {
        API_Adaptor api;
        // No request can arrive to be waited for here, so the attempt gets a fixed time to fail.
        pumpFor (1500);
    }
    EXPECT_TRUE (crashLog().existsAsFile()) << "an unreachable service";
}

// Two situations without a log: first nothing at that path, then a folder. The final count covers
// both adaptors.
TEST_F (CrashLogUpload, NothingToSendNothingSent)
{
    service.setReply (reportPath, Reply::text ("{}"));

    {
        API_Adaptor api;
        pumpFor (300);
    }

    ASSERT_TRUE (crashLog().createDirectory());
    {
        API_Adaptor api;
        pumpFor (300);
    }
    EXPECT_TRUE (crashLog().isDirectory()) << "a folder of that name is no crash log";

    EXPECT_TRUE (service.getRequests().isEmpty());
}

// Construction only schedules the upload. The adaptor is destroyed before the message loop runs,
// so the scheduled work must notice this and do nothing.
TEST_F (CrashLogUpload, AnAdaptorGoneBeforeTheUploadRanLeavesTheLog)
{
    service.setReply (reportPath, Reply::text ("{}"));
    writeLog();

    {
        API_Adaptor shortLived;
    }
    pumpFor (500);

    EXPECT_TRUE (service.getRequests().isEmpty());
    EXPECT_TRUE (crashLog().existsAsFile());
}
