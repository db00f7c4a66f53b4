// Content information, downloads and uploads against the stand-in service, the redirects the transport
// follows and refuses, and the connection time-out of every operation.

#include "EndpointTestFixture.h"

#include "foundation/FileNameText.h"
#include "foundation/MessageSink.h"
#include "service/DownloadNaming.h"

#include <fstream>

using vexley::API_Adaptor;
using vexley::test::ChangeCounter;
using vexley::test::pumpFor;
using vexley::test::pumpUntil;
using Reply = vexley::test::StandInService::Reply;
namespace endpoints = vexley::endpoints;

namespace
{
// Every test here starts with a signed-in user and a service that answers any path with an empty
// JSON object, so a test only sets up the replies it cares about.
class ContentCalls : public vexley::test::EndpointTest
{
protected:
    // The base set-up comes first because the catch-all reply is laid over the service it
    // prepares. Replies that a test sets later take its place for their own paths.
    void SetUp() override
    {
        EndpointTest::SetUp();
        replyToEveryPath ("{}");
        vexley::test::signedInUser.apply();
    }

    // Holds the files that the upload tests send, apart from the download folders that other tests
    // fill and clear.
    vexley::test::TempFolder folder;
};
} // namespace

// The first call names the product "OV Vexley" and the second "Vexley". Both mean the same folder
// and file, so the second finds the preset in place and sends nothing.
TEST_F (ContentCalls, APresetDownloadLandsInThePresetFolderOnce)
{
    service.setReply (endpoints::presetDownloadPath, Reply::text ("<Preset name=\"Warm\"/>", 200, "text/xml"));
    // The "OV " prefix is dropped for the folder as it is for the query, and the preset name gets
    // the extension .fx.
    const auto target = presetDir.getChildFile ("Vexley/Warm.fx");

    API_Adaptor api;
    api.downloadPreset ("Warm", juce::String ("OV Vexley"));
    ASSERT_TRUE (pumpUntil ([&] { return target.existsAsFile(); }));
    EXPECT_EQ (target.loadFileAsString(), "<Preset name=\"Warm\"/>");
    // The file can exist before its reply is stored, so the test waits for both before it repeats
    // the call.
    ASSERT_TRUE (pumpUntil ([&] { return hasReplyNaming (api, target); }));

    const auto sent = service.getRequests (endpoints::presetDownloadPath);
    ASSERT_EQ (sent.size(), 1);
    EXPECT_EQ (sent[0].method, "GET");
    EXPECT_EQ (sent[0].query, "preset_name=Warm&product_name=Vexley");

    // There already: nothing sent. An empty name or no plug-in: nothing either.
    api.downloadPreset ("Warm", juce::String ("Vexley"));
    // Without a name the target would be a file called just ".fx", which the last check looks for.
    api.downloadPreset ("", juce::String ("OV Vexley"));
    // The cast names the overload that takes a plug-in instance, with null standing for no
    // plug-in.
    api.downloadPreset ("Warm", static_cast<juce::AudioPluginInstance*> (nullptr));
    // A request that must not come cannot be waited for, so it is given 300 ms to turn up. The
    // count after it covers all paths, not only the preset one.
    pumpFor (300);
    EXPECT_EQ (service.getRequests().size(), 1);
    EXPECT_FALSE (presetDir.getChildFile ("Vexley/.fx").exists());
}

// A clip download has two steps: the record is fetched within the call, then the link found in it
// is downloaded in the background. The cases vary the record and check which link, if any, is
// followed.
TEST_F (ContentCalls, AClipDownloadFollowsTheLinkItsRecordGives)
{
    const auto base = service.getBaseAddress();
    service.setReply ("/files/full.wav", Reply::text ("full", 200, "audio/wav"));
    service.setReply ("/files/clip_p.mp3", Reply::text ("preview", 200, "audio/mpeg"));

    // The presence of download_link decides, not its content: an empty one still hides the
    // preview, and nothing is fetched.
    const struct
    {
        const char* name;
        juce::String record;
        juce::String expectedLink; // empty: nothing downloaded
    } cases[] = {
        { "both links: the full clip", R"({"download_link":")" + base + R"(/files/full.wav","preview_link":")" + base + R"(/files/clip_p.mp3"})", base + "/files/full.wav" },
        { "only a preview", R"({"preview_link":")" + base + R"(/files/clip_p.mp3"})", base + "/files/clip_p.mp3" },
        { "an empty download link wins over the preview", R"({"download_link":"","preview_link":")" + base + R"(/files/clip_p.mp3"})", {} },
        { "a local file", R"({"download_link":"file:///etc/hostname"})", {} },
        { "http off loopback", R"({"download_link":"http://192.0.2.1/x.wav"})", {} },
        { "no link", "{}", {} },
        { "no reply", "", {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // With the folder emptied, a file found later can only come from this case's own download.
        downloadDirectory.deleteRecursively();
        service.setReply (endpoints::clipInfoPath, Reply::text (c.record));
        // The service keeps the requests of earlier cases, so each case counts from where the last
        // one ended.
        const auto before = service.getRequests().size();

        API_Adaptor api;
        api.downloadAudio (7, "P1");

        const auto sent = service.getRequests();
        // Nothing is pumped between the call and this check, so the record's request must have
        // been sent before downloadAudio returned.
        ASSERT_EQ (sent.size(), before + 1) << "the record was asked for at once";
        EXPECT_EQ (describe (fieldsOf (sent.getLast())), "id=7&email=ann@example.com&pack=P1");

        if (c.expectedLink.isNotEmpty())
        {
            // The target comes from the same naming function the downloads follow, so its rules
            // are not repeated here.
            const auto target = vexley::getLocalFileForDownload (juce::URL (c.expectedLink));
            ASSERT_TRUE (pumpUntil ([&] { return target.existsAsFile(); }));
            // Cutting the base off the link leaves the path the service saw, such as
            // /files/full.wav.
            EXPECT_EQ (service.getRequests().getLast().path, juce::URL (c.expectedLink).toString (false).fromFirstOccurrenceOf (base, false, false));
            // The download has to be over before the adaptor goes out of scope and the next case
            // clears the folder.
            ASSERT_TRUE (pumpUntil ([&] { return ! api.isDownloading ({}); }));
        }
        else
        {
            // Checked at once and again after a pause, so that neither a download already begun
            // nor one begun late is missed. The one request allowed is the record's.
            EXPECT_FALSE (api.isDownloading ({}));
            pumpFor (200);
            EXPECT_EQ (service.getRequests().size(), before + 1);
        }

        for (const auto& r : api.getResponses())
            EXPECT_FALSE (vexley::isServiceAddress (r.url, endpoints::clipInfoPath)) << "the record is not stored";
    }
}

// Each path below answers with a different kind of redirect. The checks look at what the next hop
// received, or at the absence of a next hop.
TEST_F (ContentCalls, RedirectsGoOnlyWhereTheClientMayGo)
{
    // One target is given as a path and the other as a full address, so both ways of writing a
    // Location are followed.
    service.setReply ("/moved/", Reply::redirect ("/target/", 307));
    service.setReply ("/seeother/", Reply::redirect (service.getBaseAddress() + "/target/", 303));
    service.setReply ("/target/", Reply::text (R"({"ok":1})"));
    service.setReply ("/tofile/", Reply::redirect ("file:///etc/passwd"));
    service.setReply ("/offloop/", Reply::redirect ("http://192.0.2.1/steal"));
    service.setReply ("/loop/", Reply::redirect ("/loop/"));
    service.setReply ("/escaped/", Reply::redirect ("/target/%00.json"));
    service.setReply ("/override/", Reply::redirect ("/target/%E2%80%AEnosj.exe"));

    // The same two fields start each form request, so a check at the target can tell whether they
    // travelled along.
    const auto form = [this] (const char* path) { return service.url (path).withParameter ("email", "a@b.c").withParameter ("password", "pw"); };

    // A 307 sends the same form again to the new address on the service; a 303 goes on as a GET.
    auto result = API_Adaptor::fetch (form ("moved/"), 5000);
    EXPECT_TRUE (result.isSuccess());
    EXPECT_EQ (result.text, R"({"ok":1})");
    auto target = service.getRequests ("/target/");
    ASSERT_EQ (target.size(), 1);
    EXPECT_EQ (target[0].method, "POST");
    EXPECT_EQ (target[0].fieldNames(), juce::StringArray ({ "email", "password" }));

    result = API_Adaptor::fetch (form ("seeother/"), 5000);
    EXPECT_TRUE (result.isSuccess());
    target = service.getRequests ("/target/");
    // The request from the 307 is still on record at index 0, so the one from the 303 is at index
    // 1.
    ASSERT_EQ (target.size(), 2);
    EXPECT_EQ (target[1].method, "GET");
    EXPECT_TRUE (target[1].fields.isEmpty()) << "the form is not carried into the new address";

    // A redirect to a local file, to plain http elsewhere, or to an address holding an escaped control or
    // direction character fails before any connection there.
    for (const auto* path : { "tofile/", "offloop/", "escaped/", "override/" })
    {
        SCOPED_TRACE (path);
        // Connections are counted rather than requests, because a refused target outside the
        // service would never show up among its requests.
        const auto before = connections().size();
        const auto reply = API_Adaptor::fetch (form (path), 5000);
        // The first hop did connect and answer, yet the result says otherwise: a refused redirect
        // fails the whole fetch, and none of the first reply is passed on.
        EXPECT_FALSE (reply.connected);
        EXPECT_TRUE (reply.text.isEmpty());
        EXPECT_EQ (connections().size(), before + 1) << "only the first hop was connected";
    }

    API_Adaptor api;
    // The member call goes by the same rule: a refused redirect gives empty text and a tree
    // without properties.
    const auto call = api.blockingCall (form ("offloop/"), 5000);
    EXPECT_TRUE (call.text.isEmpty());
    EXPECT_EQ (call.tree.getNumProperties(), 0);

    // At most five redirects.
    const auto loopsBefore = service.getRequests ("/loop/").size();
    EXPECT_FALSE (API_Adaptor::fetch (service.url ("loop/"), 5000).connected);
    // With five redirects allowed, /loop/ is asked six times: the first request and five more. The
    // sixth reply redirects again and ends the fetch as a failure.
    EXPECT_EQ (service.getRequests ("/loop/").size(), loopsBefore + 1 + API_Adaptor::maxRedirects);

    // A download redirected to a local file copies nothing.
    const auto file = downloadDirectory.getChildFile ("redirected/file.txt");
    api.addDownload (service.url ("tofile/"), file);
    // A reply naming the file is stored for a failed download too. It marks the end of the
    // attempt, so the missing file after it means something.
    ASSERT_TRUE (pumpUntil ([&] { return hasReplyNaming (api, file); }));
    EXPECT_FALSE (file.exists());
}

// The form's fields follow the order of the tree's properties, with user_email added last. The
// version is overwritten in place, so it keeps its position between name and author.
TEST_F (ContentCalls, UploadsSendNothingWithoutAFileAndStampTheVersion)
{
    API_Adaptor api;
    juce::ValueTree meta ("meta");
    meta.setProperty ("name", "Warm", nullptr);
    meta.setProperty ("product_version", "1.0", nullptr);
    meta.setProperty ("author", "Ann", nullptr);

    const auto empty = folder / "empty.fx";
    ASSERT_TRUE (empty.create());
    // One file does not exist and the other has no bytes. Both are turned away before anything is
    // queued, which is why the pending list can be checked without pumping.
    api.uploadPreset (meta, folder / "missing.fx");
    api.uploadPreset (meta, empty);
    EXPECT_TRUE (api.getPendingRequests().isEmpty());

    const auto presetFile = folder / "Warm.fx";
    ASSERT_TRUE (presetFile.replaceWithText ("<Preset/>"));
    api.uploadPreset (meta, presetFile);
    // Copies of a juce::ValueTree share one node, so the version set during the upload is visible
    // through the caller's own tree.
    EXPECT_EQ (meta["product_version"].toString(), "8.28") << "the caller's tree carries the version";

    ASSERT_TRUE (pumpUntil ([&] { return service.getRequests (endpoints::presetUploadPath).size() == 1; }));
    const auto sent = service.getRequests (endpoints::presetUploadPath)[0];
    EXPECT_EQ (sent.fieldNames(), juce::StringArray ({ "name", "product_version", "author", "user_email" }));
    EXPECT_EQ (sent.field ("product_version"), "8.28");
    ASSERT_EQ (sent.files.size(), 1);
    EXPECT_EQ (sent.files[0].content.toString(), "<Preset/>");
}

TEST_F (ContentCalls, APresetIsUploadedFromItsFileWhateverItsNamesBytesOrTheFailureIsTold)
{
    // A preset listed from a Latin-1 name (an older system's copy) is saved under that name: its upload reads the
    // file by those bytes, and names it as it is shown.
    API_Adaptor api;
    juce::ValueTree meta ("meta");
    meta.setProperty ("name", "Café Latin", nullptr);
    // The byte E9 is é in Latin-1 but is not valid UTF-8 here, since a space follows it. That
    // space also ends the hex escape.
    const std::string native = folder.get().getFullPathName().toStdString() + "/Caf\xE9 Latin.fx";
    {
        // The file is made through the standard library because that passes the path's bytes on
        // unchanged, while a path held as text would be written as UTF-8.
        std::ofstream out (native, std::ios::binary);
        out << "<Preset name=\"Latin\"/>";
    }
    // The resulting file object has to lead back to the raw bytes, or the upload would look for a
    // name that is not on the disk.
    const auto presetFile = vexley::fileOfNativePath (native);
    // Messages left from before are dropped, so the text printed on a failure belongs to this
    // upload.
    vexley::messages::clearRecent();
    api.uploadPreset (meta, presetFile);

    ASSERT_TRUE (pumpUntil ([&] { return service.getRequests (endpoints::presetUploadPath).size() == 1; }))
        << vexley::messages::getRecent().joinIntoString (" | ");
    const auto sent = service.getRequests (endpoints::presetUploadPath)[0];
    ASSERT_EQ (sent.files.size(), 1);
    EXPECT_EQ (sent.files[0].content.toString(), "<Preset name=\"Latin\"/>");
    // The service gets the name as UTF-8: the single byte E9 on disk becomes C3 A9 in the form.
    EXPECT_EQ (sent.files[0].fileName, juce::CharPointer_UTF8 ("Caf\xc3\xa9 Latin.fx"));

    // Gone before its upload is made: nothing goes out, and the user is told the preset stayed here.
    vexley::messages::clearRecent();
    ::unlink (native.c_str());
    // The same file object is used again after its file was removed, so the call must look at the
    // disk anew.
    api.uploadPreset (meta, presetFile);
    EXPECT_TRUE (api.getPendingRequests().isEmpty());
    EXPECT_TRUE (vexley::messages::getRecent().joinIntoString (" | ").contains ("upload failed"))
        << vexley::messages::getRecent().joinIntoString (" | ");
}

// The blocking call hands back its reply directly. Reading the last stored tree instead would give
// whichever reply was stored most recently, possibly another request's.
TEST_F (ContentCalls, AClipRecordCallReturnsItsOwnReply)
{
    service.setReply (endpoints::clipInfoPath, Reply::text (R"({"id":5,"name":"Loop"})"));

    API_Adaptor api;
    ChangeCounter counter;
    api.addChangeListener (&counter);

    // A newer reply of another request is stored after it; the caller still gets its own.
    const auto reply = api.getClipInfo (5, true, true);
    // Stored after the record, this reply becomes the last one, so getLastTree and the returned
    // reply now differ.
    api.saveResponse (service.url ("pack/get_pack_info/"), R"({"other":1})");
    EXPECT_EQ ((int) reply.tree["id"], 5);
    EXPECT_EQ (reply.url.getParameterValues()[0], "5");
    EXPECT_EQ (api.getLastTree()["other"].toString(), "1");
    ASSERT_EQ (api.getResponses().size(), 2) << "stored for the listeners";

    ASSERT_TRUE (pumpUntil ([&] { return counter.count.load() >= 1; }));
    pumpFor (100); // any announcement of the record would have come by now
    // Kept as the mark that the next announcement has to pass.
    const auto announcedBefore = counter.count.load();
    EXPECT_EQ (announcedBefore, 1) << "only saveResponse's own announcement: the record itself came unannounced";

    // The record by file name is stored, announced and returned.
    const auto bySample = api.getClipInfoForSample ("Bank");
    EXPECT_EQ (bySample.tree["name"].toString(), "Loop");
    // The given name is completed before it is sent: "Bank" is asked for as Bank_sample.flac.
    EXPECT_TRUE (bySample.url.getParameterValues().contains ("Bank_sample.flac"));
    EXPECT_TRUE (pumpUntil ([&] { return counter.count.load() > announcedBefore; }));

    // The counter is declared after the adaptor and so is destroyed first. It must be taken off
    // the list while both still exist.
    api.removeChangeListener (&counter);
}

// The time-out is read from the recorded connection, so no case has to wait for one to run out.
TEST_F (ContentCalls, EveryOperationUsesItsTimeOut)
{
    service.setReply ("/files/full.wav", Reply::text ("full", 200, "audio/wav"));
    // The record needs a usable link so that the clip download case runs through to its second
    // step.
    service.setReply (endpoints::clipInfoPath,
                      Reply::text (R"({"download_link":")" + service.getBaseAddress() + R"(/files/full.wav"})"));

    const auto presetFile = folder / "Warm.fx";
    ASSERT_TRUE (presetFile.replaceWithText ("<Preset/>"));

    // Several operations share a path but not a time-out: a clip record waits 3000 ms when the
    // caller blocks, 6000 ms when queued and 10000 ms when it starts a download.
    const struct
    {
        const char* name;
        std::function<void (API_Adaptor&)> call;
        const char* path;
        int timeoutMs;
    } cases[] = {
        { "sign-up", [] (API_Adaptor&) { API_Adaptor::customerRegistration ("a@b.c", "Ann", "pw"); }, endpoints::signUpPath, 6000 },
        { "user by e-mail", [] (API_Adaptor& a) { a.get_OV_UserInfo ("a@b.c", true); }, endpoints::userInfoPath, 6000 },
        { "user by id", [] (API_Adaptor& a) { a.getUserInfo (3); }, endpoints::userInfoPath, 6000 },
        { "record change", [] (API_Adaptor&) { API_Adaptor::setUserInfo (juce::ValueTree ("v").setProperty ("name", "A", nullptr)); }, endpoints::setUserInfoPath, 3000 },
        { "error e-mail", [] (API_Adaptor&) { API_Adaptor::sendEmail ("ERROR", "x"); }, endpoints::errorEmailPath, 5000 },
        { "versions", [] (API_Adaptor& a) { a.getAllCurrentVersions(); }, endpoints::currentVersionsPath, 6000 },
        { "preset purchase", [] (API_Adaptor& a) { a.purchase_preset (1); }, endpoints::presetPurchasePath, 20000 },
        { "clip purchase", [] (API_Adaptor& a) { a.purchaseAudioClip (1); }, endpoints::clipPurchasePath, 20000 },
        { "pack purchase", [] (API_Adaptor& a) { a.purchasePack (1); }, endpoints::packPurchasePath, 20000 },
        { "asset purchased", [] (API_Adaptor& a) { a.setPresetPurchased (1); }, endpoints::assetPurchasedPath, 6000 },
        { "search", [] (API_Adaptor& a) { a.refreshSearch ({}); }, endpoints::clipSearchPath, 6000 },
        { "pack view", [] (API_Adaptor& a) { a.viewPack (3, 1); }, endpoints::clipSearchPath, 6000 },
        { "preset pack record", [] (API_Adaptor& a) { a.getPresetPackInfo (1); }, endpoints::presetPackPath, 6000 },
        { "clip pack record", [] (API_Adaptor& a) { a.getPackInfo (1); }, endpoints::clipPackPath, 6000 },
        { "clip record, blocking", [] (API_Adaptor& a) { a.getClipInfo (1, true, false); }, endpoints::clipInfoPath, 3000 },
        { "clip record, queued", [] (API_Adaptor& a) { a.getClipInfo (2, false, false); }, endpoints::clipInfoPath, 6000 },
        { "clip record by file name", [] (API_Adaptor& a) { a.getClipInfoForSample ("B"); }, endpoints::clipInfoPath, 3000 },
        { "clip download's record", [] (API_Adaptor& a) { a.downloadAudio (1, {}); }, endpoints::clipInfoPath, 10000 },
        { "preset upload", [&] (API_Adaptor& a) { a.uploadPreset (juce::ValueTree ("m"), presetFile); }, endpoints::presetUploadPath, 6000 },
        { "preset download", [] (API_Adaptor& a) { a.downloadPreset ("W", juce::String ("Vexley")); }, endpoints::presetDownloadPath, API_Adaptor::downloadTimeoutMs },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        API_Adaptor api;
        // Earlier cases may have used the same path. The number of connections so far is therefore
        // the index of the first one this case makes.
        const auto before = connectionsTo (c.path).size();
        c.call (api);
        ASSERT_TRUE (pumpUntil ([&] { return connectionsTo (c.path).size() > before; }));
        EXPECT_EQ (connectionsTo (c.path)[before].timeoutMs, c.timeoutMs);
        // The adaptor must be idle before it goes, or a late connection could be counted for the
        // next case on the same path.
        ASSERT_TRUE (pumpUntil ([&] { return ! api.isDownloading ({}) && ! api.isThreadRunning(); }));
    }
}

// The service accepts the request and never answers, so only the client's own time-out can end the
// call.
TEST_F (ContentCalls, AStalledClipRecordCallEndsAfterItsThreeSeconds)
{
    service.setReply (endpoints::clipInfoPath, Reply::stall());

    API_Adaptor api;
    const auto start = nowMs();
    const auto reply = api.getClipInfo (5, true, false);
    const auto elapsed = nowMs() - start;

    // The 50 ms allow for clock and timer rounding. The upper bound leaves two seconds for a slow
    // machine and still shows that the call used neither the 6000 ms nor the 10000 ms time-out.
    EXPECT_GE (elapsed, 3000.0 - 50.0);
    EXPECT_LE (elapsed, 5000.0);
    EXPECT_TRUE (reply.text.isEmpty());
    EXPECT_EQ (reply.tree.getNumProperties(), 0);
}
