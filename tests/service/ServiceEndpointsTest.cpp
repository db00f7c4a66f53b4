// Every request of the protocol through the real transport, compared with what the stand-in service
// received: method, path, fields in order with their values, file parts; for a signed-in user, a
// signed-out one and one whose "email" is present but empty.

#include "EndpointTestFixture.h"
#include "support/ProcessLocale.h"

using vexley::API_Adaptor;
using vexley::ServiceRequest;
using vexley::test::User;
using vexley::test::pumpFor;
using vexley::test::pumpUntil;
namespace endpoints = vexley::endpoints;
using Mode = ServiceRequest::Mode;

namespace
{
using Fields = vexley::test::EndpointTest::Fields;

// The e-mail rules, from the protocol's own words.
void emailIfSet (Fields& f, const User& u, const char* name)
{
    if (u.hasEmail && u.email.isNotEmpty())
        f.emplace_back (name, u.email);
}

void emailIfPresent (Fields& f, const User& u, const char* name)
{
    if (u.hasEmail)
        f.emplace_back (name, u.email);
}

void emailIfSignedIn (Fields& f, const User& u, const char* name)
{
    if (u.hasEmail && u.email.isNotEmpty() && u.email != vexley::signedOutEmail)
        f.emplace_back (name, u.email);
}

juce::String emailAlways (const User& u) { return u.hasEmail ? u.email : juce::String(); }
juce::String emailOrPlaceholder (const User& u) { return u.hasEmail ? u.email : vexley::signedOutEmail; }
juce::String idOf (const User& u) { return juce::String (u.hasId ? u.id : -1); }

class ServiceEndpoints : public vexley::test::EndpointTest
{
protected:
    void SetUp() override
    {
        EndpointTest::SetUp();
        replyToEveryPath ("{}");
        ASSERT_TRUE (picture.replaceWithText ("jpeg bytes"));
        ASSERT_TRUE (preset.replaceWithText ("<Preset/>"));
        ASSERT_TRUE (crash.replaceWithText ("backtrace"));
    }

    vexley::test::TempFolder folder;
    const juce::File picture = folder / "face.jpg";
    const juce::File preset = folder / "Warm.fx";
    const juce::File crash = folder / "crashLog";
};

struct Row
{
    const char* name;
    std::function<ServiceRequest()> build;
    const char* method;
    const char* path;
    Mode mode;
    int timeoutMs;
    std::function<Fields (const User&)> fields;
    const char* filePart = nullptr;
    const char* fileMime = nullptr;
    juce::File file = {};
};
} // namespace

TEST_F (ServiceEndpoints, EveryRequestGoesOutAsTheProtocolSays)
{
    vexley::SearchParameters clips;
    clips.search = "deep";
    clips.bpmLow = 90.0f;
    clips.bpmHigh = 120.5f;
    clips.artist = "X";
    clips.genre = "house";
    clips.type = "loop";
    clips.page = 2;
    clips.pageCount = 5;
    auto packs = clips;
    packs.kind = 1;

    vexley::SearchParameters presets;
    presets.kind = 2;
    presets.productName = "Vexley";
    presets.packId = 4;
    presets.ownedOnly = true;
    vexley::SearchParameters presetPacks;
    presetPacks.kind = 3;
    presetPacks.productName = "Vexley";

    juce::ValueTree userInfo ("info");
    userInfo.setProperty ("name", "Ann", nullptr);
    userInfo.setProperty ("headline", "", nullptr);
    userInfo.setProperty ("Password", "secret", nullptr);
    userInfo.setProperty ("url", "https://ann.example", nullptr);

    juce::ValueTree meta ("meta");
    meta.setProperty ("name", "Warm", nullptr);
    meta.setProperty ("State", "AAAA", nullptr);
    meta.setProperty ("owned", "1", nullptr);
    meta.setProperty ("tags", "", nullptr);
    meta.setProperty ("product_version", "8.28", nullptr);
    juce::ValueTree asset ("asset");
    asset.setProperty ("id", 3, nullptr);
    meta.appendChild (asset, nullptr);

    const auto host = juce::File::getSpecialLocation (juce::File::hostApplicationPath).getFileName();
    // The user's locale as the environment names it: its territory and its language.
    const vexley::test::ScopedEnvironmentVariable locale ("LC_ALL", "de_AT.UTF-8@euro");
    const juce::String region = "AT de";
    const int queuedMs = 6000, downloadMs = API_Adaptor::downloadTimeoutMs;

    const std::vector<Row> rows {
        { "sign-in", [] { return endpoints::signIn ("ann", "pw 1&2"); }, "POST", "/customer/login/", Mode::blocking, 8000,
          [] (const User&) { return Fields { { "email", "ann" }, { "password", "pw 1&2" } }; } },
        { "sign-up: the password second", [] { return endpoints::signUp ("a@b.c", "pw", "Ann"); }, "POST", "/customer/register/", Mode::blocking, 6000,
          [] (const User&) { return Fields { { "email", "a@b.c" }, { "password", "pw" }, { "user_name", "Ann" } }; } },
        { "user by id", [] { return endpoints::userInfoById (42); }, "POST", "/registration/get_user_info/", Mode::queued, queuedMs,
          [] (const User&) { return Fields { { "user_id", "42" } }; } },
        { "user by e-mail, blocking", [] { return endpoints::userInfoByEmail ("a@b.c", true); }, "POST", "/registration/get_user_info/", Mode::blocking, 6000,
          [] (const User&) { return Fields { { "user_email", "a@b.c" } }; } },
        { "user by e-mail, queued", [] { return endpoints::userInfoByEmail ("q@b.c", false); }, "POST", "/registration/get_user_info/", Mode::queued, queuedMs,
          [] (const User&) { return Fields { { "user_email", "q@b.c" } }; } },
        { "user record change: no empty value, no password", [&] { return endpoints::setUserInfo (userInfo); }, "POST", "/registration/set_user_info/", Mode::blocking, 3000,
          [] (const User& u) { return Fields { { "user_email", emailAlways (u) }, { "name", "Ann" }, { "url", "https://ann.example" } }; } },
        { "profile picture", [&] { return endpoints::uploadProfileImage (picture); }, "POST", "/registration/upload_profile_image/", Mode::blocking, 10000,
          [] (const User& u) { return Fields { { "user_email", u.hasEmail ? u.email : juce::String ("none") } }; },
          "profile_image", "image/jpeg", picture },
        { "error e-mail", [] { return endpoints::errorEmail ("ERROR", "Could not run installer"); }, "POST", "/send_error_email/", Mode::blocking, 5000,
          [] (const User&) { return Fields { { "subject", "ERROR" }, { "message", "Could not run installer" } }; } },
        { "current versions", [] { return endpoints::currentVersions(); }, "POST", "/updates/get_all_current_versions/", Mode::queued, queuedMs,
          [] (const User&) { return Fields { { "OS", "Linux" } }; } },
        { "news", [] { return endpoints::news(); }, "POST", "/marketing/get_news/", Mode::queued, queuedMs,
          [] (const User&) { return Fields { { "OS", "Linux" } }; } },
        { "usage session", [] { return endpoints::usageSession(); }, "POST", "/usage/start_session/", Mode::queued, queuedMs,
          [&] (const User& u) { return Fields { { "user_email", emailAlways (u) }, { "product_name", "Vexley" }, { "version", "8.28" }, { "OS", "Linux" }, { "host", host }, { "region", region } }; } },
        { "crash report", [&] { return endpoints::crashReport (crash); }, "POST", "/crashlogs/report_crash/", Mode::blocking, 4000,
          [] (const User& u) { return Fields { { "product_name", "Vexley" }, { "version", "8.28" }, { "OS", "Linux" }, { "user_email", emailOrPlaceholder (u) } }; },
          "crash_file", "text/plain", crash },
        { "preset purchase", [] { return endpoints::presetPurchase (vexley::endpoints::getUserId(), 5); }, "POST", "/presets/purchase/", Mode::blocking, 20000,
          [] (const User& u) { return Fields { { "user_id", idOf (u) }, { "preset_id", "5" } }; } },
        { "clip purchase: a GET without trailing slash", [] { return endpoints::clipPurchase (vexley::endpoints::getUserId(), 9); }, "GET", "/clips/purchase", Mode::blocking, 20000,
          [] (const User& u) { return Fields { { "user_id", idOf (u) }, { "clip_id", "9" } }; } },
        { "pack purchase", [] { return endpoints::packPurchase (vexley::endpoints::getUserId(), 3); }, "POST", "/presets/purchase_pack/", Mode::blocking, 20000,
          [] (const User& u) { return Fields { { "user_id", idOf (u) }, { "pack_id", "3" } }; } },
        { "asset purchased", [] { return endpoints::assetPurchased (11); }, "POST", "/presets/SK_asset_purchased/", Mode::queued, queuedMs,
          [] (const User& u) { return Fields { { "user_id", idOf (u) }, { "id", "11" } }; } },
        { "clip search", [&] { return endpoints::search (clips); }, "POST", "/audioclip/search_audio/", Mode::queued, queuedMs,
          [] (const User& u) {
              Fields f { { "search", "deep" }, { "searchPlatform", "OV Vexley" }, { "page", "2" }, { "bpm_low", "90" }, { "bpm_high", "120.5" }, { "artist", "X" }, { "type", "loop" }, { "genre", "house" } };
              emailIfSet (f, u, "email");
              return f;
          } },
        { "clip pack search", [&] { return endpoints::search (packs); }, "POST", "/pack/search/", Mode::queued, queuedMs,
          [] (const User& u) {
              Fields f { { "search", "deep" }, { "searchPlatform", "OV Vexley" }, { "page", "2" }, { "bpm_low", "90" }, { "bpm_high", "120.5" }, { "artist", "X" }, { "type", "loop" }, { "genre", "house" } };
              emailIfSet (f, u, "email");
              return f;
          } },
        { "preset search: no empty search", [&] { return endpoints::search (presets); }, "POST", "/presets/get_presets/", Mode::queued, queuedMs,
          [] (const User& u) { return Fields { { "product_name", "Vexley" }, { "user_email", emailAlways (u) }, { "page", "1" }, { "pack_id", "4" }, { "owned_only", "1" } }; } },
        { "preset pack search: the empty search sent", [&] { return endpoints::search (presetPacks); }, "POST", "/presets/search_packs/", Mode::queued, queuedMs,
          [] (const User& u) {
              Fields f { { "search", "" }, { "product_name", "Vexley" }, { "page", "1" } };
              emailIfSet (f, u, "email");
              return f;
          } },
        { "a clip pack's clips", [] { return endpoints::packClips (12, 1); }, "POST", "/audioclip/search_audio/", Mode::queued, queuedMs,
          [] (const User& u) {
              Fields f { { "pack", "12" }, { "search", "" }, { "searchPlatform", "OV Vexley" }, { "page", "1" } };
              emailIfSet (f, u, "email");
              return f;
          } },
        { "a pack tile's presets", [] { return endpoints::packTilePresets (4); }, "POST", "/presets/get_presets/", Mode::queued, queuedMs,
          [] (const User& u) {
              Fields f { { "pack_id", "4" }, { "search", "" }, { "page", "1" } };
              emailIfSet (f, u, "user_email");
              return f;
          } },
        { "preset pack record", [] { return endpoints::presetPackRecord (4); }, "POST", "/presets/get_pack/", Mode::queued, queuedMs,
          [] (const User&) { return Fields { { "pack_id", "4" } }; } },
        { "preset pack record by name", [] { return endpoints::presetPackRecordByName ("Vexley", "Warm Pads"); }, "POST", "/presets/get_pack/", Mode::queued, queuedMs,
          [] (const User&) { return Fields { { "product_name", "Vexley" }, { "pack_name", "Warm Pads" } }; } },
        { "clip pack record", [] { return endpoints::clipPackRecord (8); }, "POST", "/pack/get_pack_info/", Mode::queued, queuedMs,
          [] (const User&) { return Fields { { "id", "8" } }; } },
        { "clip pack record by name", [] { return endpoints::clipPackRecordByName ("Drums"); }, "POST", "/pack/get_pack_info/", Mode::queued, queuedMs,
          [] (const User&) { return Fields { { "name", "Drums" } }; } },
        { "clip record 0, owned, queued", [] { return endpoints::clipRecord (0, true, false); }, "POST", "/audioclip/get_audio_info/", Mode::queued, queuedMs,
          [] (const User& u) {
              Fields f { { "id", "0" }, { "owned", "1" } };
              emailIfSet (f, u, "email");
              return f;
          } },
        { "clip record, blocking", [] { return endpoints::clipRecord (5, false, true); }, "POST", "/audioclip/get_audio_info/", Mode::blocking, 3000,
          [] (const User& u) {
              Fields f { { "id", "5" } };
              emailIfSet (f, u, "email");
              return f;
          } },
        { "clip record for a download", [] { return endpoints::clipRecordForDownload (5, "P1"); }, "POST", "/audioclip/get_audio_info/", Mode::blocking, 10000,
          [] (const User& u) {
              Fields f { { "id", "5" } };
              emailIfPresent (f, u, "email");
              f.emplace_back ("pack", "P1");
              return f;
          } },
        { "clip record by file name", [] { return endpoints::clipRecordForSample ("Bank"); }, "POST", "/audioclip/get_audio_info/", Mode::blockingAnnounced, 3000,
          [] (const User& u) {
              Fields f;
              emailIfPresent (f, u, "email");
              f.emplace_back ("filename", "Bank_sample.flac");
              return f;
          } },
        { "preset record by name, blocking", [] { return endpoints::presetRecordByName ("Warm", "Vexley", true); }, "POST", "/presets/get_preset/", Mode::blockingAnnounced, 5000,
          [] (const User& u) {
              Fields f { { "preset_name", "Warm" }, { "product_name", "Vexley" } };
              emailIfSignedIn (f, u, "user_email");
              return f;
          } },
        { "preset record by id", [] { return endpoints::presetRecordById (77); }, "POST", "/presets/get_preset/", Mode::queued, queuedMs,
          [] (const User& u) {
              Fields f { { "preset_id", "77" } };
              emailIfSignedIn (f, u, "user_email");
              return f;
          } },
        { "preset upload: no State, owned or empty tags", [&] { return endpoints::presetUpload (meta, preset); }, "POST", "/presets/upload_preset/", Mode::queued, queuedMs,
          [] (const User& u) { return Fields { { "name", "Warm" }, { "product_version", "8.28" }, { "audio_clip", "3" }, { "user_email", emailAlways (u) } }; },
          "preset_file", "txt", preset },
        { "pack list, library", [] { return endpoints::packList ("Vexley", endpoints::PackListCaller::library); }, "POST", "/presets/list_packs/", Mode::queued, queuedMs,
          [] (const User&) { return Fields { { "product", "Vexley" } }; } },
        { "pack list, scanner", [] { return endpoints::packList ("OV Vexley", endpoints::PackListCaller::scanner); }, "POST", "/presets/list_packs/", Mode::blockingAnnounced, 5000,
          [] (const User&) { return Fields { { "product", "OV Vexley" } }; } },
        { "pack list, admin menu", [] { return endpoints::packList ("Vexley", endpoints::PackListCaller::adminMenu); }, "POST", "/presets/list_packs/", Mode::blocking, 5000,
          [] (const User&) { return Fields { { "product", "Vexley" } }; } },
        { "add to pack", [] { return endpoints::addPresetToPack (77, 4); }, "POST", "/presets/add_preset_to_pack/", Mode::blocking, 4000,
          [] (const User&) { return Fields { { "preset_id", "77" }, { "pack_id", "4" } }; } },
        { "delete: the placeholder when signed out", [] { return endpoints::deletePreset (77, "Warm"); }, "POST", "/presets/delete/", Mode::blockingAnnounced, 5000,
          [] (const User& u) { return Fields { { "id", "77" }, { "preset_name", "Warm" }, { "email", emailOrPlaceholder (u) } }; } },
        { "preset pack image", [&] { return endpoints::presetPackImage (4, picture); }, "POST", "/presets/pack/update/", Mode::queued, queuedMs,
          [] (const User&) { return Fields { { "id", "4" } }; }, "pack_image", "image", picture },
        { "clip pack image", [&] { return endpoints::clipPackImage (6, picture); }, "POST", "/clips/pack/update/", Mode::queued, queuedMs,
          [] (const User&) { return Fields { { "id", "6" } }; }, "pack_image", "image", picture },
        { "preset download", [] { return endpoints::presetDownload ("Warm", "OV Vexley"); }, "GET", "/presets/download_preset/", Mode::download, downloadMs,
          [] (const User&) { return Fields { { "preset_name", "Warm" }, { "product_name", "Vexley" } }; } },
        { "pack image download", [] { return endpoints::packImageDownload (4); }, "GET", "/pack/get_pack_image/", Mode::download, downloadMs,
          [] (const User&) { return Fields { { "pack_id", "4" } }; } },
    };

    for (const auto& user : { vexley::test::signedInUser, vexley::test::signedOutUser, vexley::test::emptyEmailUser })
    {
        user.apply();
        API_Adaptor api;

        for (const auto& row : rows)
        {
            SCOPED_TRACE (juce::String (user.name) + ": " + row.name);

            const auto request = row.build();
            ASSERT_FALSE (request.isEmpty());
            EXPECT_EQ (request.mode, row.mode);
            EXPECT_EQ (request.timeoutMs, row.timeoutMs);
            EXPECT_EQ (request.method == API_Adaptor::HttpMethod::get, juce::String (row.method) == "GET");

            const auto before = service.getRequests().size();
            const auto connectionsBefore = connectionsTo (row.path).size();
            api.send (request);
            ASSERT_TRUE (pumpUntil ([&] { return service.getRequests().size() > before; })) << "sent";

            const auto sent = service.getRequests().getLast();
            EXPECT_EQ (sent.method, row.method);
            EXPECT_EQ (sent.path, row.path);
            const auto expected = row.fields (user);
            EXPECT_EQ (describe (fieldsOf (sent)), describe (expected));

            if (row.filePart != nullptr)
            {
                EXPECT_TRUE (sent.contentType.startsWith ("multipart/form-data"));
                ASSERT_EQ (sent.files.size(), 1);
                EXPECT_EQ (sent.files[0].name, row.filePart);
                EXPECT_EQ (sent.files[0].fileName, row.file.getFileName());
                EXPECT_EQ (sent.files[0].contentType, row.fileMime);
                EXPECT_EQ (sent.files[0].content.toString(), row.file.loadFileAsString());
            }
            else
            {
                EXPECT_TRUE (sent.files.isEmpty());
                if (sent.method == "POST")
                {
                    EXPECT_TRUE (sent.contentType.startsWith ("application/x-www-form-urlencoded"));
                }
            }

            // The connection itself was made with the row's time-out.
            const auto made = connectionsTo (row.path);
            ASSERT_EQ (made.size(), connectionsBefore + 1);
            EXPECT_EQ (made.back().timeoutMs, row.timeoutMs);
            EXPECT_EQ (made.back().download, row.mode == Mode::download);
        }

        ASSERT_TRUE (pumpUntil ([&] { return ! api.isDownloading ({}); }));
        presetDir.getChildFile ("Vexley").deleteRecursively();
        downloadDirectory.deleteRecursively();
    }
}

TEST_F (ServiceEndpoints, RequestsThatMustNotGoOutAreNotBuilt)
{
    vexley::test::signedInUser.apply();

    const auto empty = folder / "empty.fx";
    ASSERT_TRUE (empty.create());

    EXPECT_TRUE (endpoints::userInfoById (0).isEmpty());
    EXPECT_TRUE (endpoints::userInfoById (-5).isEmpty());
    EXPECT_TRUE (endpoints::clipRecord (-1, false, true).isEmpty());
    EXPECT_TRUE (endpoints::presetDownload ("", "OV Vexley").isEmpty()) << "would name the file \".fx\"";
    EXPECT_TRUE (endpoints::presetUpload (juce::ValueTree ("meta"), folder / "missing.fx").isEmpty());
    EXPECT_TRUE (endpoints::presetUpload (juce::ValueTree ("meta"), empty).isEmpty());
    EXPECT_TRUE (endpoints::uploadProfileImage (folder / "missing.jpg").isEmpty());
    EXPECT_TRUE (endpoints::setUserInfo (vexley::userData).isEmpty()) << "the user's own tree never goes out";

    vexley::SearchParameters other;
    other.kind = 4;
    EXPECT_TRUE (endpoints::search (other).isEmpty());

    // The operations on top of them send nothing either.
    API_Adaptor api;
    EXPECT_FALSE (api.getUserInfo (0).isValid());
    EXPECT_FALSE (api.getUserInfo (-5).isValid());
    EXPECT_EQ (api.getClipInfo (-1, true, false).timeStamp, 0u);
    api.getClipInfo (-1, false, false);
    API_Adaptor::setUserInfo (vexley::userData);
    EXPECT_TRUE (api.getPendingRequests().isEmpty());

    // With the service disabled nothing is built at all.
    vexley::setServiceBaseAddress ({});
    EXPECT_TRUE (endpoints::currentVersions().isEmpty());
    EXPECT_TRUE (endpoints::presetPurchase (42, 1).isEmpty());
    EXPECT_FALSE (api.purchase_preset (1));

    pumpFor (200);
    EXPECT_TRUE (service.getRequests().isEmpty());
    EXPECT_TRUE (connections().empty());
}

TEST_F (ServiceEndpoints, SetUserInfoNeverSendsAPassword)
{
    vexley::test::signedInUser.apply();

    juce::ValueTree record ("userData");
    record.setProperty ("user_name", "Ann", nullptr);
    record.setProperty ("password", "one", nullptr);
    record.setProperty ("PASSWORD", "two", nullptr);
    record.setProperty ("name", "Ann B", nullptr);

    API_Adaptor::setUserInfo (record);

    const auto sent = service.getRequests (endpoints::setUserInfoPath);
    ASSERT_EQ (sent.size(), 1);
    EXPECT_EQ (sent[0].fieldNames(), juce::StringArray ({ "user_email", "user_name", "name" }));
    EXPECT_FALSE (sent[0].query.containsIgnoreCase ("one"));
}
