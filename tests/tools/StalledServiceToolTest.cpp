// Loading, describing and closing the plug-in while every reply of the service trickles in for ever (a body
// just above the network library's low-speed floor): the crash log's upload on the message thread and the
// queued calls in flight when the plug-in closes all end within their deadlines, so the host never waits on
// the network without bound.

#include "StalledServiceRun.h"
#include "ToolRun.h"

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

// Rendering a file and listing the parameters need nothing of the service: the host tool runs the plug-in off it,
// so not one request reaches the service the user's settings name (nor is its host looked up), where `process`
// asked for the packs list as the library started.
TEST (HostToolAndTheService, ProcessAndParamsNeverContactTheService)
{
    StandInService service;
    ASSERT_TRUE (service.isRunning());

    const TempFolder folder;
    const auto home = folder / "home";
    prepareStalledServiceHome (home, service.getBaseAddress(), false);
    juce::AudioBuffer<float> audio (2, 48000);
    for (int i = 0; i < audio.getNumSamples(); ++i)
        for (int c = 0; c < 2; ++c)
            audio.setSample (c, i, 0.25f * (float) std::sin (0.05 * i));
    const auto input = folder / "in.wav";
    ASSERT_TRUE (writeWav (input, audio, 48000.0, 16));

    for (const juce::String& arguments : { "process '" + input.getFullPathName() + "' '" + (folder / "out.wav").getFullPathName() + "'",
                                           juce::String ("params") })
    {
        const auto output = runHostToolWithHangLimit (home, arguments);
        EXPECT_TRUE (output.trimEnd().endsWith ("status 0")) << output;
        EXPECT_EQ (service.getRequests().size(), 0) << arguments << ": the plug-in contacted the service";
    }
}

// A host that quits with the plug-in open while work of ours is under way (a call to the service that trickles
// for ever, the install of a large archive waiting in the user folder): the threads doing it are stopped, the
// work cut short, before the statics they use are destroyed, and the process ends at once with the host's
// status, leaving the user's files whole. Each way runs a few times: the faults it guards against are races.
namespace
{
/** Runs the quit host with the instance open and a go-file; once `begun` holds, lets it quit. Its output. */
juce::String quitOnceBegun (const juce::File& home, const juce::File& go, const std::function<bool()>& begun)
{
    juce::ChildProcess host;
    if (! startWithHangLimit (host, home, VEXLEY_QUIT_HOST, "'" + juce::String (VEXLEY_AAX_LIBRARY) + "' open '" + go.getFullPathName() + "'"))
        return "could not start the host";
    if (! pumpUntil (begun))
        ADD_FAILURE() << "the work never began";
    go.create();
    return host.readAllProcessOutput();
}

void expectAPromptCleanEnd (const juce::String& output)
{
    EXPECT_TRUE (output.trimEnd().endsWith ("status 0")) << output;
    // The host's last exit handler names every thread that is not its own and still runs then, and says how long
    // the exit took to get there (a plain exit takes milliseconds; a call waited out takes its time-out).
    EXPECT_TRUE (output.contains ("threads at the end: \n")) << output;
    const auto took = output.fromFirstOccurrenceOf ("exit took ", false, false);
    EXPECT_TRUE (took.isNotEmpty() && took[0] >= '0' && took[0] <= '9') << output;
    EXPECT_LE (took.getIntValue(), 8000) << "the exit took too long\n"
                                         << output;
    for (const char* report : { "Sanitizer", "runtime error", "SUMMARY:" })
        EXPECT_FALSE (output.contains (report)) << output;
}
} // namespace

TEST (HostileQuitWithWorkInFlight, ACallToAStalledServiceIsCutShortAndNoThreadOfOursOutlivesTheStatics)
{
    StandInService service;
    ASSERT_TRUE (service.isRunning());
    service.setDefaultReply (StandInService::Reply::trickle());

    const TempFolder folder;
    for (int run = 0; run < 3; ++run)
    {
        SCOPED_TRACE ("run " + juce::String (run + 1));
        const auto home = folder / ("home-" + juce::String (run));
        prepareStalledServiceHome (home, service.getBaseAddress(), false);
        const auto requestsBefore = service.getRequests().size();
        expectAPromptCleanEnd (quitOnceBegun (home, folder / ("go-" + juce::String (run)),
                                              [&] { return service.getRequests().size() > requestsBefore; }));
    }
}

TEST (HostileQuitWithWorkInFlight, AnArchiveInstallIsCutShortAndTheArchiveStaysForTheNextStart)
{
    const TempFolder folder;
    for (int run = 0; run < 3; ++run)
    {
        SCOPED_TRACE ("run " + juce::String (run + 1));
        const auto home = folder / ("home-" + juce::String (run));
        const auto userFolder = home.getChildFile (".config/Orvane Software");
        ASSERT_TRUE (userFolder.createDirectory());

        // Many small entries: the install takes far longer than the exit may, and is asked between entries.
        const auto archive = userFolder.getChildFile ("samples.zip");
        {
            juce::ZipFile::Builder builder;
            for (int i = 0; i < 19000; ++i)
                builder.addEntry (new juce::MemoryInputStream (juce::String::repeatedString ("x", 100).toUTF8(), 100, true), 0,
                                  "SampleBanks/quit/s" + juce::String (i) + ".txt", juce::Time::getCurrentTime());
            juce::FileOutputStream out (archive);
            ASSERT_TRUE (out.openedOk());
            ASSERT_TRUE (builder.writeToStream (out, nullptr));
        }
        const auto unpacked = userFolder.getChildFile ("SampleBanks/quit");
        expectAPromptCleanEnd (quitOnceBegun (home, folder / ("go-" + juce::String (run)), [&] {
            return unpacked.getNumberOfChildFiles (juce::File::findFiles) > 0;
        }));
        EXPECT_TRUE (archive.existsAsFile()) << "an install cut short leaves its archive for the next start";
        EXPECT_LT (unpacked.getNumberOfChildFiles (juce::File::findFiles), 19000) << "the install was not cut short";
    }
}

// The thread that waits on the stalled call is the one that calls exit (a signal's handler does, as a host's
// crash handler or a debugger may make it): the exit still cuts the other work short and ends at once.
TEST (HostileQuitWithWorkInFlight, AnExitFromTheThreadOfAStalledCallEndsTheOthersAtOnce)
{
    StandInService service;
    ASSERT_TRUE (service.isRunning());
    service.setDefaultReply (StandInService::Reply::trickle());

    const TempFolder folder;
    for (int run = 0; run < 3; ++run)
    {
        SCOPED_TRACE ("run " + juce::String (run + 1));
        const auto home = folder / ("home-" + juce::String (run));
        prepareStalledServiceHome (home, service.getBaseAddress(), false);
        juce::ChildProcess host;
        ASSERT_TRUE (startWithHangLimit (host, home, VEXLEY_QUIT_HOST, "'" + juce::String (VEXLEY_AAX_LIBRARY) + "' signal-thread '--thread=API connection'"));
        expectAPromptCleanEnd (host.readAllProcessOutput());
        if (HasFailure())
            break;
    }
}
} // namespace vexley::test
