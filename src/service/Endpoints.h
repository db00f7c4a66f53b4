#pragma once

// The protocol between the plug-in and the maker's web service, in one place: every path, and one builder
// per request the program sends, whichever class sends it. A builder gives the address on the configured
// base with its fields in the service's order (a field whose condition fails is left out), the method,
// the connection time-out and how it is sent; API_Adaptor::send sends it. The service reads fields by
// name but some of its handlers read them in order, so the order here is part of the protocol.
//
// Identity on the wire is only the user's "email" and numeric "user_id" as the shared user tree holds
// them; the service is the one that must check that a caller may act for that user. The user tree itself
// never goes out, and no builder adds a "password" except the two sign-in and sign-up requests.
//
// Threads: every builder on any thread that may read the user tree (the message thread, or a worker while
// the message thread leaves the tree alone).

#include "service/API_Adaptor.h"

namespace vexley
{
/** One request of the protocol, ready to send. An empty url means there is nothing to send (the service
    is disabled, or the builder's input gives no request). */
struct ServiceRequest
{
    enum class Mode
    {
        queued,            // the adaptor's worker sends it (queuedTimeoutMs); its reply is stored and announced
        blocking,          // the caller's thread sends it and gets the reply; nothing is stored
        blockingAnnounced, // the caller's thread sends it; the reply is stored and announced (as makeAPICall)
        download           // a GET whose body lands in the URL's local file
    };

    juce::URL url;
    API_Adaptor::HttpMethod method = API_Adaptor::HttpMethod::post;
    int timeoutMs = API_Adaptor::apiCallTimeoutMs;
    Mode mode = Mode::queued;

    bool isEmpty() const { return url.isEmpty(); }
};

namespace endpoints
{
//==============================================================================
// Paths, written from their first "/". Only "/clips/purchase" has no trailing "/".
constexpr const char* signInPath = "/customer/login/";
constexpr const char* signUpPath = "/customer/register/";
constexpr const char* userInfoPath = "/registration/get_user_info/";
constexpr const char* setUserInfoPath = "/registration/set_user_info/";
constexpr const char* profileImagePath = "/registration/upload_profile_image/";
constexpr const char* errorEmailPath = "/send_error_email/";
constexpr const char* currentVersionsPath = "/updates/get_all_current_versions/";
constexpr const char* newsPath = "/marketing/get_news/";
constexpr const char* usageSessionPath = "/usage/start_session/";
constexpr const char* crashReportPath = "/crashlogs/report_crash/";
constexpr const char* presetPurchasePath = "/presets/purchase/";
constexpr const char* clipPurchasePath = "/clips/purchase";
constexpr const char* packPurchasePath = "/presets/purchase_pack/";
constexpr const char* assetPurchasedPath = "/presets/SK_asset_purchased/";
constexpr const char* clipSearchPath = "/audioclip/search_audio/";
constexpr const char* clipPackSearchPath = "/pack/search/";
constexpr const char* presetSearchPath = "/presets/get_presets/";
constexpr const char* presetPackSearchPath = "/presets/search_packs/";
constexpr const char* presetPackPath = "/presets/get_pack/";
constexpr const char* clipPackPath = "/pack/get_pack_info/";
constexpr const char* clipInfoPath = "/audioclip/get_audio_info/";
constexpr const char* presetRecordPath = "/presets/get_preset/";
constexpr const char* presetUploadPath = "/presets/upload_preset/";
constexpr const char* packListPath = "/presets/list_packs/";
constexpr const char* addToPackPath = "/presets/add_preset_to_pack/";
constexpr const char* presetDeletePath = "/presets/delete/";
constexpr const char* presetPackImagePath = "/presets/pack/update/";
constexpr const char* clipPackImagePath = "/clips/pack/update/";
constexpr const char* presetDownloadPath = "/presets/download_preset/";
constexpr const char* packImageDownloadPath = "/pack/get_pack_image/";

/** Whether a URL (without its fields) is one of the four online search addresses. */
bool isSearchAddress (const juce::URL& url);

//==============================================================================
// Connection time-outs in milliseconds.
constexpr int queuedTimeoutMs = API_Adaptor::apiCallTimeoutMs;
constexpr int makeAPICallTimeoutMs = API_Adaptor::synchronousCallTimeoutMs;
constexpr int userRecordChangeTimeoutMs = 3000;
constexpr int clipRecordTimeoutMs = 3000;
constexpr int addToPackTimeoutMs = 4000;
constexpr int crashReportTimeoutMs = API_Adaptor::crashLogTimeoutMs;
constexpr int errorEmailTimeoutMs = 5000;
constexpr int packListTimeoutMs = 5000;
constexpr int signUpTimeoutMs = 6000;
constexpr int userByEmailTimeoutMs = API_Adaptor::userInfoTimeoutMs;
constexpr int signInTimeoutMs = 8000;
constexpr int pictureUploadTimeoutMs = 10000;
constexpr int clipDownloadRecordTimeoutMs = 10000;
constexpr int purchaseTimeoutMs = 20000;

/** The largest file an upload sends (a preset's bound: the plug-in reads no larger one); a larger one, like a
    file that is not there or not a regular file, sends nothing. */
constexpr juce::int64 maxUploadBytes = 32 * 1024 * 1024;

/** How long a clip-pack search or a pack view waits for the worker to stop. */
constexpr int searchStopWaitMs = 10000;

static_assert (queuedTimeoutMs == 6000 && makeAPICallTimeoutMs == 5000 && crashReportTimeoutMs == 4000
               && userByEmailTimeoutMs == 6000);

//==============================================================================
// Fixed values.
constexpr const char* searchPlatform = "OV Vexley";
constexpr const char* productVersion = API_Adaptor::versionText;

/** "Vexley": the product label without its leading "OV ". */
juce::String productName();

/** A plug-in's name as the service knows the product: without a leading "OV " (case-sensitive). */
juce::String productNameOf (const juce::String& pluginName);

/** The platform's name for every "OS" field ("Linux" here). */
juce::String operatingSystem();

/** The host application's file name. */
juce::String hostApplicationName();

/** The user's country code, a blank and the first preferred language. */
juce::String userRegion();

/** A float in the framework's default decimal form: up to six significant digits, no trailing zeros. */
juce::String decimalText (float value);

//==============================================================================
// The user's identity as the requests read it from the shared user tree (userData).

/** "email" when the tree has it (even empty), else the signed-out placeholder. */
juce::String getEmail();

/** "id" as an int, -1 when absent. */
int getUserId();

/** Adds the tree's e-mail as field only when it is not empty. */
juce::URL withEmailIfSet (const juce::URL& url, const juce::String& field);

/** Adds it whenever the tree has an "email" property, even an empty one. */
juce::URL withEmailIfPresent (const juce::URL& url, const juce::String& field);

/** Adds it only when it is neither empty nor the signed-out placeholder. */
juce::URL withEmailIfSignedIn (const juce::URL& url, const juce::String& field);

/** Adds the tree's e-mail, empty when absent. */
juce::URL withEmailAlways (const juce::URL& url, const juce::String& field);

/** Adds getEmail(): the placeholder for a signed-out user. */
juce::URL withGetEmail (const juce::URL& url, const juce::String& field);

//==============================================================================
// Account, store and application.
ServiceRequest signIn (const juce::String& userNameOrEmail, const juce::String& password);
ServiceRequest signUp (const juce::String& email, const juce::String& password, const juce::String& userName);
/** Nothing for an id of 0 or less. */
ServiceRequest userInfoById (int userId);
ServiceRequest userInfoByEmail (const juce::String& email, bool synchronous);
/** "user_email", then each property of values whose text is not empty; never a "password" (any case),
    and nothing at all when values is the user tree itself. */
ServiceRequest setUserInfo (const juce::ValueTree& values);
/** Nothing for a missing or empty picture. */
ServiceRequest uploadProfileImage (const juce::File& picture);
ServiceRequest errorEmail (const juce::String& subject, const juce::String& message);
ServiceRequest currentVersions();
ServiceRequest news();
ServiceRequest usageSession();
/** Nothing for a missing or empty log. */
ServiceRequest crashReport (const juce::File& crashLog);
ServiceRequest presetPurchase (int userId, int presetId);
ServiceRequest clipPurchase (int userId, int clipId);
ServiceRequest packPurchase (int userId, int packId);
ServiceRequest assetPurchased (int assetId);

// Content catalogue.
/** The search of a record's kind (0 without a pack, 1, 2, 3); nothing for another kind. */
ServiceRequest search (const SearchParameters& record);
/** The clips of one clip pack. */
ServiceRequest packClips (int packId, int page);
/** A pack tile's presets ("user_email" only for a signed-in user's e-mail). */
ServiceRequest packTilePresets (int packId);
ServiceRequest presetPackRecord (int packId);
ServiceRequest presetPackRecordByName (const juce::String& productName, const juce::String& packName);
ServiceRequest clipPackRecord (int packId);
ServiceRequest clipPackRecordByName (const juce::String& packName);
/** Nothing for a negative id. */
ServiceRequest clipRecord (int clipId, bool owned, bool synchronous);
ServiceRequest clipRecordForDownload (int clipId, const juce::String& pack);
/** By "filename": the sample bank's name followed by "_sample.flac". */
ServiceRequest clipRecordForSample (const juce::String& sampleBankName);
ServiceRequest presetRecordByName (const juce::String& presetName, const juce::String& productName, bool synchronous);
ServiceRequest presetRecordById (int presetId);
/** meta's properties except "state" and "owned" (any case) and empty ones, "audio_clip", the file part,
    "user_email". Nothing for a missing or empty file. The file is read here, by its path's bytes, and sent
    under its shown name (shownFileName). meta is not changed here. */
ServiceRequest presetUpload (const juce::ValueTree& meta, const juce::File& presetFile);

enum class PackListCaller
{
    library,  // queued
    scanner,  // makeAPICall blocking
    adminMenu // blocking, not stored
};
ServiceRequest packList (const juce::String& product, PackListCaller caller);
ServiceRequest addPresetToPack (int presetId, int packId);
ServiceRequest deletePreset (int presetId, const juce::String& presetName);
/** Nothing for a missing or empty picture. */
ServiceRequest presetPackImage (int packId, const juce::File& picture);
ServiceRequest clipPackImage (int packId, const juce::File& picture);

// Downloads.
/** Nothing for an empty preset name. */
ServiceRequest presetDownload (const juce::String& presetName, const juce::String& pluginName);
ServiceRequest packImageDownload (int packId);
} // namespace endpoints
} // namespace vexley
