// Downloads against the stand-in service: only a complete 2xx transfer leaves a file, every download
// ends with a reply naming its target, at most ten run at once and the rest wait their turn.

#include "ServiceTestFixture.h"

#include "foundation/MessageSink.h"
#include "service/DownloadNaming.h"

using vexley::API_Adaptor;
using vexley::test::pumpFor;
using vexley::test::pumpUntil;
using Reply = vexley::test::StandInService::Reply;

namespace
{
class ServiceDownload : public vexley::test::ServiceClientTest
{
protected:
    void TearDown() override
    {
        downloadDirectory.deleteRecursively();
        ServiceClientTest::TearDown();
    }

    static juce::MemoryBlock someBytes (int size)
    {
        juce::MemoryBlock data ((size_t) size);
        juce::Random random (size);
        random.fillBitsRandomly (data.getData(), data.getSize());
        return data;
    }

    static juce::File partialFileOf (const juce::File& target)
    {
        return target.getSiblingFile (target.getFileName() + ".download");
    }
};
} // namespace

TEST_F (ServiceDownload, OnlyA2xxReplyLeavesAFile)
{
    const auto content = someBytes (70000);

    const struct
    {
        const char* path;
        int status;
        bool expectFile;
    } cases[] = {
        { "/files/ok.wav", 200, true },
        { "/files/missing.wav", 404, false },
        { "/files/broken.wav", 500, false },
        { "/files/moved.wav", 302, false },
    };

    API_Adaptor api;

    for (const auto& c : cases)
    {
        service.setReply (c.path, Reply::data (content, c.status));
        const auto url = service.url (c.path);
        const auto target = vexley::getLocalFileForDownload (url);
        ASSERT_NE (target, juce::File()) << c.path;

        api.download (url);
        ASSERT_TRUE (pumpUntil ([&] { return hasReplyNaming (api, target); })) << c.path;

        EXPECT_EQ (target.existsAsFile(), c.expectFile) << c.path;
        EXPECT_FALSE (partialFileOf (target).exists()) << c.path;

        if (c.expectFile)
        {
            juce::MemoryBlock onDisk;
            ASSERT_TRUE (target.loadFileAsData (onDisk));
            EXPECT_EQ (onDisk, content);
        }

        for (const auto& r : api.getResponses())
        {
            if (r.text == target.getFullPathName())
            {
                EXPECT_EQ (r.url.toString (true), juce::URL (target).toString (true)) << "a download's reply carries the target as a file URL";
            }
        }
    }

    EXPECT_FALSE (api.isDownloading ({}));
    EXPECT_EQ (api.downloadPercent.load(), 0);
}

TEST_F (ServiceDownload, AnUnreachableHostLeavesNoEmptyFile)
{
    API_Adaptor api;
    const auto target = downloadDirectory.getChildFile ("unreachable/clip.wav");

    api.addDownload (juce::URL (unreachableBase() + "/clip.wav"), target);
    EXPECT_TRUE (api.isDownloading (target));

    ASSERT_TRUE (pumpUntil ([&] { return hasReplyNaming (api, target); }));
    EXPECT_FALSE (target.exists());
    EXPECT_FALSE (partialFileOf (target).exists());
    EXPECT_FALSE (api.isDownloading (target));
}

TEST_F (ServiceDownload, LinksThatAreNotHttpsAreNotFollowed)
{
    vexley::test::TempFolder folder;
    const auto secret = folder / "secret.txt";
    ASSERT_TRUE (secret.replaceWithText ("local data"));

    API_Adaptor api;
    const auto target = downloadDirectory.getChildFile ("links/copied.txt");
    api.addDownload (juce::URL (secret), target);

    ASSERT_TRUE (pumpUntil ([&] { return hasReplyNaming (api, target); }));
    EXPECT_FALSE (target.exists()) << "a file:// link copies nothing";
}

TEST_F (ServiceDownload, AStalledDownloadEndsAfterItsTimeOutAndLeavesNothing)
{
    auto stalled = Reply::data (someBytes (20000));
    stalled.behaviour = vexley::test::StandInService::Behaviour::stallMidBody;
    stalled.bytesBeforeStall = 50;
    service.setReply ("/files/stalled.wav", stalled);

    API_Adaptor api;
    const auto url = service.url ("files/stalled.wav");
    const auto target = vexley::getLocalFileForDownload (url);

    const auto start = nowMs();
    api.download (url);
    ASSERT_TRUE (service.waitForRequests (1, 5000));
    EXPECT_TRUE (api.isDownloading (target));
    EXPECT_TRUE (api.isDownloading ({}));

    // The transfer is abandoned once it has run below 100 bytes a second for the whole time-out.
    ASSERT_TRUE (pumpUntil ([&] { return hasReplyNaming (api, target); }));
    EXPECT_GE (nowMs() - start, API_Adaptor::downloadTimeoutMs - 1000) << "not given up early";
    EXPECT_FALSE (target.exists());
    EXPECT_FALSE (partialFileOf (target).exists());
    EXPECT_FALSE (api.isDownloading ({}));
}

TEST_F (ServiceDownload, AtMostTenRunAtOnceAndTheEleventhWaitsItsTurn)
{
    juce::Array<juce::File> targets;
    API_Adaptor api;

    for (int i = 0; i < 11; ++i)
    {
        const auto path = "/clips/clip" + juce::String (i) + ".wav";
        auto held = Reply::data (someBytes (1000 + i));
        held.held = true;
        service.setReply (path, held);

        const auto url = service.url (path);
        targets.add (vexley::getLocalFileForDownload (url));
        api.download (url);
    }

    EXPECT_TRUE (api.isDownloading ({}));
    EXPECT_TRUE (api.isDownloading (targets.getLast()));

    // Ten are open at once while the service holds every reply; the eleventh waits for a free slot.
    ASSERT_TRUE (pumpUntil ([&] { return service.getRequests().size() >= API_Adaptor::maxDownloadSlots; }));
    pumpFor (300);
    EXPECT_EQ (service.getRequests().size(), API_Adaptor::maxDownloadSlots) << "the eleventh is not sent while ten are open";

    service.releaseHeldReplies();
    ASSERT_TRUE (pumpUntil ([&] {
        for (const auto& t : targets)
            if (! t.existsAsFile())
                return false;
        return true;
    }));

    EXPECT_EQ (service.getRequests().size(), 11);
    EXPECT_EQ (service.getMostConcurrentConnections(), API_Adaptor::maxDownloadSlots);
    EXPECT_TRUE (pumpUntil ([&] { return ! api.isDownloading ({}); }));
}

TEST_F (ServiceDownload, NothingIsFetchedTwiceOrOutsideTheDownloadFolders)
{
    service.setReply ("/files/there.wav", Reply::data (someBytes (10)));

    API_Adaptor api;
    const auto existing = vexley::getLocalFileForDownload (service.url ("files/there.wav"));
    ASSERT_TRUE (existing.create());
    api.download (service.url ("files/there.wav"));
    api.download (juce::URL());
    EXPECT_TRUE (api.getPendingRequests().isEmpty()) << "an existing target is not fetched again";

    const auto outside = appDir.getParentDirectory().getChildFile ("escaped");
    for (const auto* path : { "/files/../../../escaped/x.wav", "/files/%2E%2E/%2E%2E/%2E%2E/escaped/x.wav", "//tmp/escaped/x.wav" })
        api.download (juce::URL (service.getBaseAddress() + path));

    EXPECT_TRUE (api.getPendingRequests().isEmpty());
    EXPECT_FALSE (api.isDownloading ({}));
    EXPECT_FALSE (outside.exists()) << "no folder is made for a refused name";

    pumpFor (300);
    EXPECT_TRUE (service.getRequests().isEmpty());
}

TEST_F (ServiceDownload, ADownloadIntoAFolderLinkedElsewhereIsToldOncePerLinkAndWritesNothingThere)
{
    // A user moved a sample folder to another disk and linked it: downloads are never saved through the link.
    vexley::test::TempFolder disk;
    const auto moved = disk / "Moved Samples";
    ASSERT_TRUE (moved.createDirectory() && downloadDirectory.createDirectory());
    const auto link = downloadDirectory.getChildFile ("Moved Samples");
    ASSERT_TRUE (moved.createSymbolicLink (link, true));
    vexley::messages::clearRecent();

    API_Adaptor api;
    for (const auto* name : { "a.wav", "b.wav" })
        api.download (service.url ("Moved Samples/" + juce::String (name)));
    api.download (juce::URL (service.getBaseAddress() + "/files/../../../escaped/x.wav"));

    EXPECT_TRUE (api.getPendingRequests().isEmpty());
    const auto said = vexley::messages::getRecent();
    ASSERT_EQ (said.size(), 1) << said.joinIntoString (" | ");
    EXPECT_TRUE (said[0].contains ("\"" + link.getFullPathName() + "\"") && said[0].contains (moved.getFullPathName())) << said[0];
    EXPECT_TRUE (moved.findChildFiles (juce::File::findFilesAndDirectories, true).isEmpty());
}

TEST_F (ServiceDownload, ProgressIsAPercentage)
{
    API_Adaptor api;

    api.progress (nullptr, 50, 200);
    EXPECT_EQ (api.downloadPercent.load(), 25);

    api.progress (nullptr, 0, 0);
    EXPECT_EQ (api.downloadPercent.load(), 100) << "nothing to download is all of it";

    api.progress (nullptr, 4096, -1);
    EXPECT_EQ (api.downloadPercent.load(), 0) << "no length from the service";
}
