// Downloads from a broken or hostile service that would bring more than a file of their kind ever holds:
// a body without a length is cut off at the limit, a declared length above it is refused before the body
// is read; either way nothing lands on disk and the user's own file stays as it was.

#include "ServiceTestFixture.h"

#include "foundation/RegularFiles.h"
#include "foundation/ZipInstaller.h"
#include "service/DownloadNaming.h"
#include "service/ServiceTransport.h"
#include "widgets/PictureLoader.h"

#include <atomic>

using vexley::API_Adaptor;
using vexley::test::deadlockTimeoutMs;
using vexley::test::pumpUntil;
using Reply = vexley::test::StandInService::Reply;

namespace
{
class HostileDownloads : public vexley::test::ServiceClientTest
{
protected:
    void SetUp() override
    {
        ServiceClientTest::SetUp();
        previousReadObserver = vexley::transport::setReadObserver ([this] (const juce::URL&) { ++bodyReads; });
    }

    void TearDown() override
    {
        vexley::transport::setReadObserver (previousReadObserver);
        downloadDirectory.deleteRecursively();
        ServiceClientTest::TearDown();
    }

    static Reply replyOf (juce::int64 size, bool withLength, juce::int64 declared = -1)
    {
        auto reply = Reply::data (juce::MemoryBlock ((size_t) size, true));
        reply.withoutLength = ! withLength;
        // A body that only its end bounds comes as a network brings it, its headers first. Loopback brings it
        // with the headers, and the network library takes in all that has come before it answers (copying its
        // buffer as it grows): in a sanitizer build under full load that alone outlasted the client's six
        // seconds to the answer, on every try.
        if (! withLength)
            reply.paceBytesPerSecond = 4 * 1024 * 1024;
        if (declared >= 0)
            reply.headers.set ("Content-Length", juce::String (declared));
        return reply;
    }

    /** Downloads url into target and waits for the reply that names target. */
    void fetchInto (API_Adaptor& api, const juce::URL& url, const juce::File& target)
    {
        api.addDownload (url, target);
        ASSERT_TRUE (pumpUntil ([&] { return hasReplyNaming (api, target); }));
    }

    /** Downloads url into target until the client has read the body, and, when the file must come, until it
        has come, or a hang's time-out passes. The transfer is not what is tested: a machine stalled for the
        client's six seconds (a sanitizer build under full load) drops it before the answer, which says nothing
        of what the client does with the body, so that try is made again. */
    void fetchUntilTheBodyIsRead (const juce::URL& url, const juce::File& target, bool fileMustCome)
    {
        const auto giveUp = nowMs() + deadlockTimeoutMs;
        bool read = false;
        do
        {
            bodyReads = 0;
            API_Adaptor api;
            fetchInto (api, url, target);
            read = bodyReads.load() > 0;
        } while ((! read || (fileMustCome && ! target.existsAsFile())) && nowMs() < giveUp);
        EXPECT_TRUE (read) << "no try got as far as the body";
    }

    std::atomic<int> bodyReads { 0 };
    vexley::transport::ReadObserver previousReadObserver;
};
} // namespace

TEST_F (HostileDownloads, ABodyWithoutLengthIsCutOffAtItsKindsLimit)
{
    const struct
    {
        const char* path;
        juce::int64 size;
        bool expectFile;
    } cases[] = {
        { "/files/preset.fx", vexley::maxPresetFileBytes + 1, false },
        { "/files/face.png", vexley::pictures::maxFileBytes + 1, false },
        { "/files/whole.png", vexley::pictures::maxFileBytes, true },
    };

    for (const auto& c : cases)
    {
        service.setReply (c.path, replyOf (c.size, false));
        const auto url = service.url (c.path);
        const auto target = vexley::getLocalFileForDownload (url);
        ASSERT_NE (target, juce::File()) << c.path;

        fetchUntilTheBodyIsRead (url, target, c.expectFile);
        EXPECT_EQ (target.existsAsFile(), c.expectFile) << c.path;
        if (c.expectFile)
        {
            EXPECT_EQ (target.getSize(), c.size) << c.path;
        }
        EXPECT_FALSE (target.getSiblingFile (target.getFileName() + ".download").exists()) << c.path;
    }
}

TEST_F (HostileDownloads, ALongerPresetReplacingTheLocalCopyLeavesTheLocalCopyAlone)
{
    const auto folder = downloadDirectory.getChildFile ("Pack");
    ASSERT_TRUE (folder.createDirectory());
    const auto local = folder.getChildFile ("Warm.fx");
    ASSERT_TRUE (local.replaceWithText ("the user's preset"));
    const auto incoming = folder.getChildFile ("Warm.fx.incoming");

    service.setReply ("/presets/warm", replyOf (vexley::maxPresetFileBytes + 1, false));
    fetchUntilTheBodyIsRead (service.url ("/presets/warm"), incoming, false);

    EXPECT_FALSE (incoming.exists());
    EXPECT_FALSE (incoming.getSiblingFile ("Warm.fx.incoming.download").exists());
    EXPECT_EQ (local.loadFileAsString(), "the user's preset");
}

TEST_F (HostileDownloads, ADeclaredLengthAboveTheLimitIsRefusedBeforeTheBody)
{
    // The body sent is far less than declared and more than the socket holds: a client that reads it stays
    // connected to its end, one that refuses at the header hangs up while it is still being sent.
    const auto sent = (juce::int64) 16 * 1024 * 1024;
    const struct
    {
        const char* path;
        juce::int64 declared;
    } cases[] = {
        { "/files/declared.fx", vexley::maxPresetFileBytes + 1 },
        { "/files/pack.zip", vexley::maxContentArchiveBytes + 1 },
    };

    API_Adaptor api;
    int ended = 0;
    for (const auto& c : cases)
    {
        service.setReply (c.path, replyOf (sent, true, c.declared));
        const auto url = service.url (c.path);
        const auto target = vexley::getLocalFileForDownload (url);
        ASSERT_NE (target, juce::File()) << c.path;

        fetchInto (api, url, target);
        ASSERT_TRUE (service.waitForBodiesEnded (++ended, deadlockTimeoutMs)) << c.path;

        EXPECT_EQ (service.getBodiesCutShort(), ended) << c.path << ": the body was read";
        EXPECT_FALSE (target.exists()) << c.path;
        EXPECT_FALSE (target.getSiblingFile (target.getFileName() + ".download").exists()) << c.path;
    }
}

// A file that appears at the target while the download runs (the user's, or another program's) is never
// replaced: the download fails, says so in its reply, and leaves neither its part file nor its bytes.
TEST_F (HostileDownloads, AFileThatAppearsAtTheTargetMidDownloadStaysIntact)
{
    // The body has no length, so it ends when the stand-in stops stalling and closes: a complete transfer.
    auto reply = Reply::data (juce::MemoryBlock (1000, true));
    reply.withoutLength = true;
    reply.behaviour = vexley::test::StandInService::Behaviour::stallMidBody;
    reply.bytesBeforeStall = 100;
    service.setReply ("/files/late.wav", reply);

    const auto url = service.url ("/files/late.wav");
    const auto target = vexley::getLocalFileForDownload (url);
    ASSERT_NE (target, juce::File());
    const auto part = target.getSiblingFile (target.getFileName() + ".download");

    API_Adaptor api;
    api.addDownload (url, target);
    ASSERT_TRUE (pumpUntil ([&] { return part.existsAsFile(); }));

    ASSERT_TRUE (target.replaceWithText ("the user's file"));
    service.stop();
    ASSERT_TRUE (pumpUntil ([&] { return hasReplyNaming (api, target); }));

    EXPECT_EQ (target.loadFileAsString(), "the user's file");
    EXPECT_FALSE (part.exists());
    for (const auto& r : api.getResponses())
    {
        if (r.text == target.getFullPathName())
        {
            EXPECT_FALSE ((bool) r.tree.getProperty (API_Adaptor::downloadSucceededKey, true));
        }
    }
}
