/*
 * Builds the requests that go to the service; nothing here sends one. A builder starts from make
 * or queued, which fix the address, HTTP method, timeout and mode, and then hangs its fields on
 * the URL through add, addEmail and addFile. Those helpers leave an empty request empty, so a
 * builder can run to its end without checking, and the caller tests the result for emptiness. The
 * account's details come from the shared userData tree and are read while the request is built, so
 * a queued request keeps the email it was built with. Which email rule a builder passes decides
 * what a signed-out user sends.
 */
#include "service/Endpoints.h"

#include "foundation/FileNameText.h"
#include "foundation/OutsideNumbers.h"
#include "foundation/RegularFiles.h"
#include "foundation/Platform.h"
#include "foundation/globals.h"
#include "service/ServiceAddress.h"

#include <cstdio>

namespace vexley::endpoints
{
namespace
{
using Mode = ServiceRequest::Mode;
using Method = API_Adaptor::HttpMethod;

// An empty address from serviceURL gives an empty request, which the helpers below pass through
// unchanged. The method is POST unless the caller names another, as the downloads and clipPurchase
// do.
ServiceRequest make (const char* path, Mode mode, int timeoutMs, Method method = Method::post)
{
    return { serviceURL (path), method, timeoutMs, mode };
}

// For requests nobody waits on: the mode and timeout go together here, while blocking builders
// choose their own timeout through make.
ServiceRequest queued (const char* path)
{
    return make (path, Mode::queued, queuedTimeoutMs);
}

/** Adds a field unless the request is empty (the service is disabled). */
ServiceRequest& add (ServiceRequest& request, const juce::String& name, const juce::String& value)
{
    // An empty value is still sent as a field; builders that must leave one out test for it first
    // or use addIfNotEmpty. The reference returned is the caller's own request, so "return add (r,
    // ...)" copies it out.
    if (! request.isEmpty())
        request.url = request.url.withParameter (name, value);
    return request;
}

ServiceRequest& addFile (ServiceRequest& request, const juce::String& name, const juce::File& file, const juce::String& mime)
{
    // Read now, by its path's bytes (a name that is not UTF-8 names the file all the same, where the framework
    // would look for the text's), and only a regular file: a pipe would hold the upload for ever. An upload
    // with nothing in it would reach the service as an empty part: no request at all instead.
    juce::MemoryBlock content;
    // Emptying the request also cancels the fields added before, and turns later add and addEmail
    // calls into no-ops. That is why presetUpload and uploadProfileImage may add the email after
    // the file. The content is read at this point, so a queued upload carries the file as it was
    // when the request was built.
    if (! readRegularFile (file, maxUploadBytes, content) || content.isEmpty())
        request = {};
    else if (! request.isEmpty())
        request.url = request.url.withDataToUpload (name, shownFileName (file.getFileName()), content, mime);
    return request;
}

juce::String storedEmail()
{
    return servicepart::get (userData, "email").toString();
}

// The four addresses search() can use, one for each kind. A path added there belongs here too, or
// isSearchAddress will not recognise it. packClips and packTilePresets share two of these paths,
// so their requests count as searches as well.
const juce::StringArray searchPaths { clipSearchPath, clipPackSearchPath, presetSearchPath, presetPackSearchPath };
} // namespace

bool isSearchAddress (const juce::URL& url)
{
    for (const auto& path : searchPaths)
        if (isServiceAddress (url, path))
            return true;
    return false;
}

//==============================================================================
juce::String productName()
{
    return productNameOf (MySharedData::productLabel);
}

// Removes one leading "OV ", matching case and the space: "OV Drums" gives "Drums", while
// "OVDrums" and "ov Drums" stay as they are. The bare prefix gives an empty name.
juce::String productNameOf (const juce::String& pluginName)
{
    return pluginName.startsWith ("OV ") ? pluginName.substring (3) : pluginName;
}

juce::String operatingSystem()
{
    return platform::operatingSystemName();
}

juce::String hostApplicationName()
{
    return juce::File::getSpecialLocation (juce::File::hostApplicationPath).getFileName();
}

// Region first, then language, with the space between them kept even if one is empty.
juce::String userRegion()
{
    return platform::userRegion() + " " + platform::userLanguage();
}

// "%g" keeps six significant digits and drops trailing zeros: 120.0f becomes "120", 92.5f "92.5"
// and 128.1234f "128.123". From a million up it switches to an exponent, as in "1e+06". The
// longest such text fits well within the 32 bytes.
juce::String decimalText (float value)
{
    char text[32];
    std::snprintf (text, sizeof (text), "%g", (double) value);
    return text;
}

//==============================================================================
juce::String getEmail()
{
    // Presence decides, not content: an email field that exists but is empty comes back empty, not
    // as signedOutEmail.
    return servicepart::has (userData, "email") ? storedEmail() : signedOutEmail;
}

// Gives -1 when the stored id does not convert to an int. userInfoById turns that into an empty
// request, but assetPurchased sends the -1 as it is.
int getUserId()
{
    return toIntChecked (servicepart::get (userData, "id")).value_or (-1);
}

// The five rules from here on differ only in what they do without a usable email. This one leaves
// the field out when the text is empty, but sends signedOutEmail if that is what is stored.
juce::URL withEmailIfSet (const juce::URL& url, const juce::String& field)
{
    const auto email = storedEmail();
    return email.isEmpty() ? url : url.withParameter (field, email);
}

// Goes by whether the field exists, so an email stored as empty text is sent as an empty value,
// where withEmailIfSet would leave it out.
juce::URL withEmailIfPresent (const juce::URL& url, const juce::String& field)
{
    return servicepart::has (userData, "email") ? url.withParameter (field, storedEmail()) : url;
}

// The strictest rule: both an empty email and a stored signedOutEmail count as signed out, and the
// field is left out.
juce::URL withEmailIfSignedIn (const juce::URL& url, const juce::String& field)
{
    const auto email = storedEmail();
    return email.isEmpty() || email == signedOutEmail ? url : url.withParameter (field, email);
}

// The field is part of the address whatever is stored, even with an empty value.
juce::URL withEmailAlways (const juce::URL& url, const juce::String& field)
{
    return url.withParameter (field, storedEmail());
}

// Like withEmailAlways, except that a missing email field sends signedOutEmail in its place.
juce::URL withGetEmail (const juce::URL& url, const juce::String& field)
{
    return url.withParameter (field, getEmail());
}

namespace
{
using EmailRule = juce::URL (*) (const juce::URL&, const juce::String&);

// The rules work on bare URLs and know nothing of empty requests, so the test has to be made here.
// The field name is passed in because some endpoints read "email" and others "user_email".
ServiceRequest& addEmail (ServiceRequest& request, EmailRule rule, const juce::String& field)
{
    if (! request.isEmpty())
        request.url = rule (request.url, field);
    return request;
}
} // namespace

//==============================================================================
ServiceRequest signIn (const juce::String& userNameOrEmail, const juce::String& password)
{
    auto r = make (signInPath, Mode::blocking, signInTimeoutMs);
    add (r, "email", userNameOrEmail);
    return add (r, "password", password);
}

ServiceRequest signUp (const juce::String& email, const juce::String& password, const juce::String& userName)
{
    auto r = make (signUpPath, Mode::blocking, signUpTimeoutMs);
    add (r, "email", email);
    add (r, "password", password);
    return add (r, "user_name", userName);
}

ServiceRequest userInfoById (int userId)
{
    // Zero is refused along with the -1 that getUserId gives for no id; clipRecord, in contrast,
    // accepts 0.
    if (userId <= 0)
        return {};
    auto r = queued (userInfoPath);
    return add (r, "user_id", juce::String (userId));
}

ServiceRequest userInfoByEmail (const juce::String& email, bool synchronous)
{
    auto r = synchronous ? make (userInfoPath, Mode::blocking, userByEmailTimeoutMs) : queued (userInfoPath);
    return add (r, "user_email", email);
}

// ValueTree's == asks whether both refer to the same underlying tree, not whether their properties
// match, so a separate tree holding equal values goes through.
ServiceRequest setUserInfo (const juce::ValueTree& values)
{
    // The user's own tree holds what the service must never receive back wholesale.
    if (values == userData)
        return {};

    auto r = make (setUserInfoPath, Mode::blocking, userRecordChangeTimeoutMs);
    addEmail (r, withEmailAlways, "user_email");

    // Empty values are skipped, so this call cannot clear a field on the service. A property named
    // "password" in any letter case is left out.
    for (int i = 0; i < values.getNumProperties(); ++i)
    {
        const auto name = values.getPropertyName (i).toString();
        const auto text = values[values.getPropertyName (i)].toString();
        if (text.isNotEmpty() && ! name.equalsIgnoreCase ("password"))
            add (r, name, text);
    }
    return r;
}

ServiceRequest uploadProfileImage (const juce::File& picture)
{
    auto r = make (profileImagePath, Mode::blocking, pictureUploadTimeoutMs);
    addFile (r, "profile_image", picture, "image/jpeg");
    // The text "none" stands for a missing email field here, not signedOutEmail as in crashReport.
    // If the picture could not be read, the request is already empty and this adds nothing.
    return add (r, "user_email", servicepart::has (userData, "email") ? storedEmail() : juce::String ("none"));
}

ServiceRequest errorEmail (const juce::String& subject, const juce::String& message)
{
    auto r = make (errorEmailPath, Mode::blocking, errorEmailTimeoutMs);
    add (r, "subject", subject);
    return add (r, "message", message);
}

ServiceRequest currentVersions()
{
    auto r = queued (currentVersionsPath);
    return add (r, "OS", operatingSystem());
}

ServiceRequest news()
{
    auto r = queued (newsPath);
    return add (r, "OS", operatingSystem());
}

ServiceRequest usageSession()
{
    auto r = queued (usageSessionPath);
    addEmail (r, withEmailAlways, "user_email");
    add (r, "product_name", productName());
    add (r, "version", productVersion);
    add (r, "OS", operatingSystem());
    add (r, "host", hostApplicationName());
    return add (r, "region", userRegion());
}

ServiceRequest crashReport (const juce::File& crashLog)
{
    auto r = make (crashReportPath, Mode::blocking, crashReportTimeoutMs);
    add (r, "product_name", productName());
    add (r, "version", productVersion);
    add (r, "OS", operatingSystem());
    add (r, "user_email", getEmail());
    return addFile (r, "crash_file", crashLog, "text/plain");
}

ServiceRequest presetPurchase (int userId, int presetId)
{
    auto r = make (presetPurchasePath, Mode::blocking, purchaseTimeoutMs);
    add (r, "user_id", juce::String (userId));
    return add (r, "preset_id", juce::String (presetId));
}

ServiceRequest clipPurchase (int userId, int clipId)
{
    // Sent as GET, unlike the preset and pack purchases, which keep the POST default.
    auto r = make (clipPurchasePath, Mode::blocking, purchaseTimeoutMs, Method::get);
    add (r, "user_id", juce::String (userId));
    return add (r, "clip_id", juce::String (clipId));
}

ServiceRequest packPurchase (int userId, int packId)
{
    auto r = make (packPurchasePath, Mode::blocking, purchaseTimeoutMs);
    add (r, "user_id", juce::String (userId));
    return add (r, "pack_id", juce::String (packId));
}

ServiceRequest assetPurchased (int assetId)
{
    auto r = queued (assetPurchasedPath);
    add (r, "user_id", juce::String (getUserId()));
    return add (r, "id", juce::String (assetId));
}

//==============================================================================
namespace
{
// Id and name share the one field "artist", and the id wins when both are set. Only -1 means no
// id, so 0 is sent as an id.
void addArtist (ServiceRequest& r, const SearchParameters& s)
{
    if (s.artistId != -1)
        add (r, "artist", juce::String (s.artistId));
    else if (s.artist.isNotEmpty())
        add (r, "artist", s.artist);
}

void addIfNotEmpty (ServiceRequest& r, const char* name, const juce::String& value)
{
    if (value.isNotEmpty())
        add (r, name, value);
}
} // namespace

ServiceRequest search (const SearchParameters& s)
{
    // Kinds 0 and 1 search clips and clip packs, 2 and 3 presets and preset packs; any other
    // number gives an empty request.
    switch (s.kind)
    {
        case 0:
        case 1:
        {
            const bool clips = s.kind == 0;
            auto r = queued (clips ? clipSearchPath : clipPackSearchPath);
            add (r, "search", s.search);
            add (r, "searchPlatform", searchPlatform);
            // With no page count, the page is left out altogether; the preset searches below send
            // it regardless.
            if (s.pageCount > 0)
                add (r, "page", juce::String (s.page));
            // Clip searches take only bounds that narrow the range; pack searches any set bound.
            if (clips ? s.bpmLow >= 80.0f : s.bpmLow != 0.0f)
                add (r, "bpm_low", decimalText (s.bpmLow));
            // With bounds of 60 and 120, a clip search sends only bpm_high=120, since 60 is under
            // its limit of 80, while a pack search sends both. For packs, exactly 0 means unset.
            if (clips ? s.bpmHigh >= 85.0f : s.bpmHigh != 0.0f)
                add (r, "bpm_high", decimalText (s.bpmHigh));
            addArtist (r, s);
            addIfNotEmpty (r, "type", s.type);
            addIfNotEmpty (r, "genre", s.genre);
            return addEmail (r, withEmailIfSet, "email");
        }

        case 2:
        {
            auto r = queued (presetSearchPath);
            add (r, "product_name", s.productName);
            addEmail (r, withEmailAlways, "user_email");
            add (r, "page", juce::String (s.page));
            // -1 stands for no particular pack, so the search then covers the product without a
            // pack filter.
            if (s.packId != -1)
                add (r, "pack_id", juce::String (s.packId));
            addIfNotEmpty (r, "search", s.search);
            if (s.ownedOnly)
                add (r, "owned_only", "1");
            return r;
        }

        case 3:
        {
            auto r = queued (presetPackSearchPath);
            add (r, "search", s.search);
            add (r, "product_name", s.productName);
            add (r, "page", juce::String (s.page));
            return addEmail (r, withEmailIfSet, "email");
        }

        default:
            return {};
    }
}

// A clip search narrowed by "pack". The empty search text is sent on purpose as a field of its
// own, as search() does for clips when nothing was typed.
ServiceRequest packClips (int packId, int page)
{
    auto r = queued (clipSearchPath);
    add (r, "pack", juce::String (packId));
    add (r, "search", {});
    add (r, "searchPlatform", searchPlatform);
    add (r, "page", juce::String (page));
    return addEmail (r, withEmailIfSet, "email");
}

// Asks for the first page alone, so a tile shows no more presets than one page holds.
ServiceRequest packTilePresets (int packId)
{
    auto r = queued (presetSearchPath);
    add (r, "pack_id", juce::String (packId));
    add (r, "search", {});
    add (r, "page", "1");
    return addEmail (r, withEmailIfSet, "user_email");
}

ServiceRequest presetPackRecord (int packId)
{
    auto r = queued (presetPackPath);
    return add (r, "pack_id", juce::String (packId));
}

ServiceRequest presetPackRecordByName (const juce::String& product, const juce::String& packName)
{
    auto r = queued (presetPackPath);
    add (r, "product_name", product);
    return add (r, "pack_name", packName);
}

ServiceRequest clipPackRecord (int packId)
{
    auto r = queued (clipPackPath);
    return add (r, "id", juce::String (packId));
}

ServiceRequest clipPackRecordByName (const juce::String& packName)
{
    auto r = queued (clipPackPath);
    return add (r, "name", packName);
}

// An owned request adds "owned" as "1"; otherwise the field is absent, not "0". Waiting for the
// reply changes the mode and timeout but not the fields.
ServiceRequest clipRecord (int clipId, bool owned, bool synchronous)
{
    if (clipId < 0)
        return {};

    auto r = synchronous ? make (clipInfoPath, Mode::blocking, clipRecordTimeoutMs) : queued (clipInfoPath);
    add (r, "id", juce::String (clipId));
    if (owned)
        add (r, "owned", "1");
    return addEmail (r, withEmailIfSet, "email");
}

ServiceRequest clipRecordForDownload (int clipId, const juce::String& pack)
{
    auto r = make (clipInfoPath, Mode::blocking, clipDownloadRecordTimeoutMs);
    add (r, "id", juce::String (clipId));
    addEmail (r, withEmailIfPresent, "email");
    addIfNotEmpty (r, "pack", pack);
    return r;
}

ServiceRequest clipRecordForSample (const juce::String& sampleBankName)
{
    auto r = make (clipInfoPath, Mode::blockingAnnounced, clipRecordTimeoutMs);
    addEmail (r, withEmailIfPresent, "email");
    // The service is asked by file name instead of id: a bank called "Kick" is looked up as
    // "Kick_sample.flac".
    return add (r, "filename", sampleBankName + "_sample.flac");
}

ServiceRequest presetRecordByName (const juce::String& presetName, const juce::String& product, bool synchronous)
{
    auto r = synchronous ? make (presetRecordPath, Mode::blockingAnnounced, makeAPICallTimeoutMs) : queued (presetRecordPath);
    add (r, "preset_name", presetName);
    add (r, "product_name", product);
    return addEmail (r, withEmailIfSignedIn, "user_email");
}

ServiceRequest presetRecordById (int presetId)
{
    auto r = queued (presetRecordPath);
    add (r, "preset_id", juce::String (presetId));
    return addEmail (r, withEmailIfSignedIn, "user_email");
}

ServiceRequest presetUpload (const juce::ValueTree& meta, const juce::File& presetFile)
{
    auto r = queued (presetUploadPath);

    for (int i = 0; i < meta.getNumProperties(); ++i)
    {
        const auto name = meta.getPropertyName (i).toString();
        const auto text = meta[meta.getPropertyName (i)].toString();
        // The names "state" and "owned" are held back in any letter case, and properties without a
        // name or a value are passed over.
        if (name.isEmpty() || text.isEmpty() || name.equalsIgnoreCase ("state") || name.equalsIgnoreCase ("owned"))
            continue;
        add (r, name, text);
    }

    // The linked clip lives in a child tree, which the property loop above does not visit. A
    // missing or unconvertible id becomes -1, and then no "audio_clip" is sent.
    if (const auto asset = meta.getChildWithName ("asset"); asset.isValid())
        if (const int id = toIntChecked (asset["id"]).value_or (-1); id != -1)
            add (r, "audio_clip", juce::String (id));

    addFile (r, "preset_file", presetFile, "txt");
    return addEmail (r, withEmailAlways, "user_email");
}

ServiceRequest packList (const juce::String& product, PackListCaller caller)
{
    // All callers get the same list; only the waiting differs. The library queues the request, the
    // scanner blocks in the announced mode, and any other caller blocks with packListTimeoutMs.
    auto r = caller == PackListCaller::library   ? queued (packListPath)
             : caller == PackListCaller::scanner ? make (packListPath, Mode::blockingAnnounced, makeAPICallTimeoutMs)
                                                 : make (packListPath, Mode::blocking, packListTimeoutMs);
    return add (r, "product", product);
}

ServiceRequest addPresetToPack (int presetId, int packId)
{
    auto r = make (addToPackPath, Mode::blocking, addToPackTimeoutMs);
    add (r, "preset_id", juce::String (presetId));
    return add (r, "pack_id", juce::String (packId));
}

// Sends the name along with the id, and signedOutEmail when no email field is stored.
ServiceRequest deletePreset (int presetId, const juce::String& presetName)
{
    auto r = make (presetDeletePath, Mode::blockingAnnounced, makeAPICallTimeoutMs);
    add (r, "id", juce::String (presetId));
    add (r, "preset_name", presetName);
    return addEmail (r, withGetEmail, "email");
}

ServiceRequest presetPackImage (int packId, const juce::File& picture)
{
    auto r = queued (presetPackImagePath);
    add (r, "id", juce::String (packId));
    return addFile (r, "pack_image", picture, "image");
}

ServiceRequest clipPackImage (int packId, const juce::File& picture)
{
    auto r = queued (clipPackImagePath);
    add (r, "id", juce::String (packId));
    return addFile (r, "pack_image", picture, "image");
}

//==============================================================================
ServiceRequest presetDownload (const juce::String& presetName, const juce::String& pluginName)
{
    if (presetName.isEmpty())
        return {}; // would name the file ".fx"

    auto r = make (presetDownloadPath, Mode::download, API_Adaptor::downloadTimeoutMs, Method::get);
    add (r, "preset_name", presetName);
    // These two field names are the ones presetDownloadTarget reads to place the file. Without the
    // "OV " prefix, preset "Bass" of "OV Drums" belongs in presetDir/Drums/Bass.fx.
    return add (r, "product_name", productNameOf (pluginName));
}

// The pack id travels in the query, which localFileFor works into the file name, so the images of
// different packs are kept apart on disk.
ServiceRequest packImageDownload (int packId)
{
    auto r = make (packImageDownloadPath, Mode::download, API_Adaptor::downloadTimeoutMs, Method::get);
    return add (r, "pack_id", juce::String (packId));
}
} // namespace vexley::endpoints
