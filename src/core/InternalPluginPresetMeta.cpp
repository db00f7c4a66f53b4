// InternalPlugin: preset metadata, store ownership and the handling of the service's replies.

#include "core/InternalPlugin.h"
#include "core/PresetKeys.h"

#include "foundation/MessageSink.h"
#include "foundation/OutsideNumbers.h"
#include "foundation/Shared.h"
#include "foundation/TextNestingScanner.h"
#include "foundation/ValueTreeReader.h"
#include "service/DownloadNaming.h"
#include "service/Endpoints.h"
#include "service/JsonToJuce.h"
#include "service/ServiceAddress.h"

#include <cmath>
#include <iterator>
#include <limits>

namespace vexley
{
using namespace presetKeys;
namespace
{
const juce::Identifier ownedKey { "owned" };
const juce::Identifier balanceKey { "balance" };

const char* const legacyKeys[] = { "presetGroup", "preset_group", "group", "userEmail", "pluginVersion",
                                   "sonaka_asset_id", "sonarka_producer_name" };

// Ids come from preset files and the service's replies: one that is not a whole number in int's range is none.
int idOf (const juce::ValueTree& tree) { return toIntChecked (tree.getProperty (idKey, -1)).value_or (-1); }

// What a preset's metadata may hold once a record is merged into it. The state holds it in one node, the preset
// file as the root's attributes (escaped, up to six bytes a byte) beside the state in hex (three a byte), and the
// library list as an entry: at these sizes each stays within half of what its reader takes.
constexpr int maxRecordFields = maxJsonFieldsPerObject + (int) std::size (ownPresetKeys);
constexpr juce::int64 maxRecordBytes = 1024 * 1024;

static_assert (2 * maxRecordFields <= valueTreeFileLimits.maxPropertiesPerNode);
static_assert (2 * (juce::int64) maxRecordFields * maxRecordFields <= xmlFileLimits.maxLookupWork);
static_assert (2 * maxRecordFields <= xmlFileLimits.maxDistinctNames / 4);
static_assert (2 * (6 + 3) * maxRecordBytes <= (juce::int64) xmlFileLimits.maxBytes);

juce::int64 bytesOf (const juce::ValueTree& tree)
{
    juce::int64 bytes = 0;
    for (int i = 0; i < tree.getNumProperties(); ++i)
    {
        const auto key = tree.getPropertyName (i);
        bytes += (juce::int64) key.toString().getNumBytesAsUTF8() + (juce::int64) tree.getProperty (key).toString().getNumBytesAsUTF8();
    }
    return bytes;
}

/** Whether a record merged as candidate may be kept: within the bounds above, or no larger than what is kept now
    (an entry read from an older file may hold more, and a record that does not grow it is still taken). */
bool mayKeep (const juce::ValueTree& candidate, const juce::ValueTree& current)
{
    const auto fields = candidate.getNumProperties();
    const auto bytes = bytesOf (candidate);
    return (fields <= maxRecordFields && bytes <= maxRecordBytes) || (fields <= current.getNumProperties() && bytes <= bytesOf (current));
}

/** The own fields of an entry, as a tree of their own (the start of a merge). */
juce::ValueTree ownFieldsOf (const juce::ValueTree& entry, bool (*isOwn) (const juce::Identifier&))
{
    juce::ValueTree own (entry.getType());
    for (int i = 0; i < entry.getNumProperties(); ++i)
        if (const auto key = entry.getPropertyName (i); isOwn (key))
            own.setProperty (key, entry.getProperty (key), nullptr);
    return own;
}

} // namespace

//==============================================================================
// Ownership
bool InternalPlugin::isPresetOwned()
{
    juce::ValueTree meta;
    {
        const juce::ScopedLock ml (metaLock);
        meta = metaTree.createCopy();
    }

    // The rule reads this instance's modified flag, not the one another instance left on the shared entry.
    meta.setProperty (dirtyKey, isDirty(), nullptr);
    return LibraryManager::isPresetOwned (meta, sharedData->getUserId());
}

void InternalPlugin::setPresetOwned (bool owned)
{
    const juce::ScopedLock ml (metaLock);
    if ((bool) metaTree.getProperty (ownedKey, false) != owned)
        metaTree.setProperty (ownedKey, owned, nullptr);
}

bool InternalPlugin::isAssetOwned()
{
    const auto id = getAssetId();
    if (id == -1)
        return true;

    // Either side's word is enough, and the other side learns it: the preset's asset and the library's clip.
    const juce::ScopedLock ml (metaLock);
    const bool presetSide = (bool) metaTree.getChildWithName (assetType).getProperty (ownedKey, false);
    auto clip = sharedData->getLibrary()->getClip (id);
    const bool librarySide = (bool) clip.getProperty (ownedKey, false);

    if (! presetSide && ! librarySide)
        return false;
    if (! presetSide)
        setAssetOwned (true);
    if (! librarySide)
        clip.setProperty (ownedKey, 1, nullptr);
    return true;
}

void InternalPlugin::setAssetOwned (bool owned)
{
    const juce::ScopedLock ml (metaLock);
    auto asset = metaTree.getOrCreateChildWithName (assetType, nullptr);
    if ((bool) asset.getProperty (ownedKey, false) != owned)
        asset.setProperty (ownedKey, owned, nullptr);
}

int InternalPlugin::getAssetId()
{
    const juce::ScopedLock ml (metaLock);
    if (! metaTree.isValid())
        return -1;
    return idOf (metaTree.getOrCreateChildWithName (assetType, nullptr));
}

//==============================================================================
// The merge
void InternalPlugin::updateMetadata (juce::ValueTree tree)
{
    // Never waits: a state load holding the lock on another thread wins, and this merge is dropped.
    const juce::ScopedTryLock tl (loadSaveLock);
    if (! tl.isLocked() || ! tree.isValid())
        return;

    const auto name = tree.getProperty (nameKey).toString();
    if (name.isEmpty() || tree.getProperty (productNameKey).toString() != getName() || ! tree.hasProperty (idKey))
        return;

    auto entry = getMetaForPreset (name);
    bool fetchAgain = false;

    {
        const juce::ScopedLock ml (metaLock);

        if (entry == tree)
            return;

        const int entryId = idOf (entry), treeId = idOf (tree);
        if (entryId != -1 && entryId != treeId)
        {
            // Another preset of the same name and pack replaces the entry: its properties and its clip only
            // (a state tree would bring every parameter node, and "state" is never kept in the list).
            if (entry.getProperty (nameKey).toString().equalsIgnoreCase (name)
                && entry.getProperty (packKey).toString().equalsIgnoreCase (tree.getProperty (packKey).toString())
                && mayKeep (tree, entry))
            {
                replaceEntryWithPreset (entry, tree);
            }
            return;
        }

        if (tree.getType().toString().equalsIgnoreCase ("asset"))
            return;

        const float entryVersion = (float) outsideDouble (entry.getProperty (productVersionKey, 0.0f));
        const float treeVersion = (float) outsideDouble (tree.getProperty (productVersionKey, 0.0f));
        if (entryVersion > 1.0f && entryVersion > treeVersion)
            return;

        // Built aside from the entry's own fields: the fields an earlier record brought are not carried over.
        auto merged = ownFieldsOf (entry, isOwnPresetKey);

        for (int i = 0; i < tree.getNumProperties(); ++i)
        {
            const auto key = tree.getPropertyName (i);
            const auto keyText = key.toString();
            const auto value = tree.getProperty (key);

            if (keyText.equalsIgnoreCase ("state") || keyText.equalsIgnoreCase ("dirty"))
                continue;
            if ((keyText.equalsIgnoreCase ("name") || keyText.equalsIgnoreCase ("preset_name")) && value.toString().isEmpty())
                continue;
            if (keyText.equalsIgnoreCase ("id") && merged.hasProperty (idKey))
                continue;
            if (keyText.equalsIgnoreCase ("owned"))
            {
                if (! (bool) merged.getProperty (ownedKey, false) && (bool) value)
                    merged.setProperty (ownedKey, true, nullptr);
                continue;
            }
            if (keyText == "download_link" && value.toString().endsWith ("fx"))
                continue;

            // A value of the same text keeps the type it had.
            const auto& before = merged.hasProperty (key) ? merged.getProperty (key) : entry.getProperty (key);
            if (value.toString() != before.toString())
                merged.setProperty (key, value, nullptr);
            else if (merged.hasProperty (key) || entry.hasProperty (key))
                merged.setProperty (key, before, nullptr);
        }

        for (const auto* legacy : legacyKeys)
            merged.removeProperty (legacy, nullptr);

        // A record that would make the preset's state, file or list entry more than their readers take is dropped.
        if (! mayKeep (merged, entry))
            return;

        takeProperties (entry, merged);
        fetchAgain = entryVersion > 1.0f && treeVersion > entryVersion;
    }

    // A newer version of the preset exists: fetched again, the local copy kept aside until it has arrived.
    if (fetchAgain)
        downloadPreset (name);

    sendChangeMessage();
}

void InternalPlugin::restoreMetadata (const juce::ValueTree& tree)
{
    if (! tree.isValid())
        return;

    auto name = tree.getProperty (nameKey).toString();
    if (name.isEmpty())
        name = tree.getProperty (presetNameKey).toString();

    const auto product = tree.getProperty (productNameKey).toString();
    const bool ours = product.isEmpty() || product == getName();
    auto meta = name.isNotEmpty() && ours ? getMetaForPreset (name) : juce::ValueTree ("meta");

    {
        const juce::ScopedLock sl (loadSaveLock);
        const juce::ScopedLock ml (metaLock);

        // The session's record of the preset replaces the one the entry held; the entry's own fields stay.
        auto restored = ownFieldsOf (meta, isOwnPresetKey);
        for (int i = 0; i < tree.getNumProperties(); ++i)
            if (const auto key = tree.getPropertyName (i); key != stateKey)
                restored.setProperty (key, tree.getProperty (key), nullptr);

        takeProperties (meta, restored);
        metaTree = meta;
    }

    const auto dirty = tree.getProperty (dirtyKey);
    ownDirty = dirty.isVoid() ? -1 : ((bool) dirty ? 1 : 0);
    refreshPresetNameFlag();
}

void InternalPlugin::refreshPresetMeta (bool synchronous)
{
    api.send (currentPresetRecordRequest (synchronous));
}

ServiceRequest InternalPlugin::currentPresetRecordRequest (bool synchronous)
{
    juce::String name;
    {
        const juce::ScopedLock ml (metaLock);
        if (! isTopLevel || ! metaTree.isValid())
            return {};

        name = metaTree.getProperty (nameKey).toString();
        if (name.isEmpty())
            name = metaTree.getProperty (presetNameKey).toString();
    }

    return name.isNotEmpty() ? endpoints::presetRecordByName (name, getName(), synchronous) : ServiceRequest();
}

//==============================================================================
// The clip
void InternalPlugin::addAssetMetaData (juce::ValueTree clip)
{
    if (! clip.isValid() || ! clip.hasProperty (idKey))
        return;

    const int clipId = idOf (clip);
    const bool presetOwned = isPresetOwned();

    {
        const juce::ScopedLock ml (metaLock);
        auto asset = metaTree.getOrCreateChildWithName (assetType, nullptr);
        const int assetId = idOf (asset);

        if (clipId == -1 || (assetId != -1 && assetId != clipId))
            return;

        // The clip's record replaces the one before it, as the preset's does.
        auto merged = ownFieldsOf (asset, isOwnClipKey);
        for (int i = 0; i < clip.getNumProperties(); ++i)
            if (const auto key = clip.getPropertyName (i); key != ownedKey)
                merged.setProperty (key, clip.getProperty (key), nullptr);

        if (presetOwned || (bool) clip.getProperty (ownedKey, false))
            merged.setProperty (ownedKey, true, nullptr);

        if (! mayKeep (merged, asset))
            return;
        takeProperties (asset, merged);
    }

    if (const auto url = getAssetURL(); ! url.isEmpty())
        if (! getLocalFileForDownload (url).existsAsFile())
            api.download (url);

    sendChangeMessage();
}

juce::URL InternalPlugin::getAssetURL()
{
    juce::String link;
    int clipId = -1;
    {
        const juce::ScopedLock ml (metaLock);
        const auto asset = metaTree.getOrCreateChildWithName (assetType, nullptr);
        for (const auto* key : { "download_link", "audio_link", "preview_link" })
            if (asset.hasProperty (key))
            {
                link = asset.getProperty (key).toString();
                break;
            }
        clipId = idOf (asset);
    }

    // Such a link expires: its record is asked for again, but once per clip, or every answer would ask anew.
    if (link.contains ("audio-market") && refreshedClipIds.insert (clipId).second)
        refreshAssetMeta (false);

    return link.isEmpty() ? juce::URL() : urlOfServiceLink (link);
}

void InternalPlugin::refreshAssetMeta (bool synchronous)
{
    int clipId = -1;
    juce::String sampleBank;
    {
        const juce::ScopedLock ml (metaLock);
        if (! metaTree.isValid())
            return;
        clipId = idOf (metaTree.getOrCreateChildWithName (assetType, nullptr));
        sampleBank = metaTree.getProperty ("SampleBankName").toString();
    }

    if (clipId != -1)
    {
        // The asset keeps its "id" until the answer for it has come: the reply is matched by that id.
        const auto reply = api.getClipInfo (clipId, synchronous, isPresetOwned());
        if (synchronous && idOf (reply.tree) == clipId)
            addAssetMetaData (reply.tree);
    }
    else if (sampleBank.isNotEmpty())
    {
        // This request's own reply, not whatever reply the adaptor stored last.
        const auto reply = api.getClipInfoForSample (sampleBank);
        addAssetMetaData (reply.tree);
    }
}

//==============================================================================
// Replies
void InternalPlugin::APIAdaptorFinished()
{
    const auto responses = api.getRecentResponses();

    // Newest first; each reply is handled and removed, so a finished download behind an odd reply still loads.
    for (int i = responses.size(); --i >= 0;)
    {
        handleReply (responses.getReference (i));
        api.removeResponse (responses.getReference (i));
    }
}

void InternalPlugin::handleUploadReply (const juce::ValueTree& tree)
{
    // The file was saved here before the upload went out; only the service's record of it means it arrived.
    if (tree.hasProperty ("error_message") || tree.getNumChildren() == 0)
    {
        const auto why = tree.getProperty ("error_message").toString();
        displayMessageWindow ("Preset saved on this computer, but the upload failed" + (why.isEmpty() ? juce::String() : ": " + why));
        return;
    }

    updateMetadata (tree.getChild (0));
    displayMessageWindow ("Preset Saved");
}

bool InternalPlugin::handleReply (const API_Adaptor::Response& r)
{
    const auto& tree = r.tree;

    if (isServiceAddress (r.url, endpoints::presetUploadPath) || isServiceAddress (r.url, "/presets/update/"))
    {
        handleUploadReply (tree);
        return true;
    }

    if (tree.hasProperty ("error_message"))
        return true;

    if (isServiceAddress (r.url, endpoints::userInfoPath))
    {
        if (tree.hasProperty ("email"))
            sharedData->update_OV_UserData (tree);
        return true;
    }

    if (isServiceAddress (r.url, endpoints::presetPackPath))
    {
        const auto packName = tree.getProperty (nameKey).toString();
        if (packName.isNotEmpty())
        {
            {
                const juce::ScopedLock ml (metaLock);
                auto pack = packsTree.getOrCreateChildWithName (packName, nullptr);
                if (idOf (tree) == -1)
                    pack.setProperty (idKey, -1, nullptr);
                else
                    pack.copyPropertiesAndChildrenFrom (tree, nullptr);
            }
            API_InfoFinished (r);
        }
        return true;
    }

    if (isServiceAddress (r.url, endpoints::presetRecordPath))
    {
        if (tree.getNumChildren() > 0)
        {
            updateMetadata (tree.getChild (0));
            API_InfoFinished (r);
        }
        else if (r.text.trim().isNotEmpty())
        {
            // The service knows no such record: the preset's id is forgotten and asked for by name once more.
            // An empty reply (no connection) changes nothing.
            bool hadId = false;
            {
                const juce::ScopedLock ml (metaLock);
                hadId = metaTree.hasProperty (idKey);
                metaTree.removeProperty (idKey, nullptr);
            }
            if (hadId)
                refreshPresetMeta (false);
        }
        return true;
    }

    if (isServiceAddress (r.url, endpoints::clipInfoPath))
    {
        if (tree.isValid() && idOf (tree) == getAssetId() && idOf (tree) != -1)
        {
            addAssetMetaData (tree);
        }
        API_InfoFinished (r);
        return true;
    }

    const bool presetPurchase = isServiceAddress (r.url, endpoints::presetPurchasePath);
    if (presetPurchase || isServiceAddress (r.url, endpoints::clipPurchasePath))
    {
        if (tree.hasProperty (balanceKey))
        {
            // The root keeps whole credits; the marketplace keeps the reply's number as it came. A number no
            // account holds (not finite, or past the whole credits the root keeps) changes neither.
            const auto balance = outsideNumber (tree.getProperty (balanceKey)).value_or (std::numeric_limits<double>::quiet_NaN());
            if (std::isfinite (balance) && std::abs (balance) <= (double) std::numeric_limits<int>::max())
            {
                auto user = sharedData->userData;
                user.setProperty (balanceKey, (int) balance, nullptr);
                user.getOrCreateChildWithName ("Sonarka", nullptr).setProperty (balanceKey, (float) balance, nullptr);
            }

            if (tree.hasProperty ("clip_id") && toIntChecked (tree.getProperty ("clip_id")) == getAssetId() && getAssetId() != -1)
                setAssetOwned (true);

            // A purchase marks the current preset owned only when it was that preset that was bought.
            if (presetPurchase)
            {
                auto presetId = tree.getProperty ("preset_id").toString();
                if (presetId.isEmpty())
                {
                    const auto index = r.url.getParameterNames().indexOf ("preset_id");
                    if (index >= 0)
                        presetId = r.url.getParameterValues()[index];
                }

                int currentId = -1;
                {
                    const juce::ScopedLock ml (metaLock);
                    currentId = idOf (metaTree);
                }
                if (presetId.isNotEmpty() && currentId != -1 && toIntChecked (presetId) == currentId)
                    setPresetOwned (true);
            }
        }
        API_InfoFinished (r);
        return true;
    }


    if (r.url.toString (false).startsWith ("file"))
    {
        const juce::File file (r.text);
        const bool succeeded = API_Adaptor::isSucceededDownload (r);
        if (juce::File::isAbsolutePath (r.text) && file.getFileExtension() == ".fx")
            finishPresetDownload (file, succeeded, (int) r.tree.getProperty (API_Adaptor::downloadStatusKey, 0));
        else if (juce::File::isAbsolutePath (r.text) && file.getFileName().endsWith (juce::String (".fx") + incomingSuffix))
            finishPresetReplacement (file, succeeded);
        API_DownloadFinished (r);
    }

    return true;
}

void InternalPlugin::finishPresetDownload (const juce::File& file, bool succeeded, int httpStatus)
{
    const auto name = file.getFileNameWithoutExtension();
    const bool arrived = succeeded && file.existsAsFile() && file.getSize() > 0;

    if (! arrived)
    {
        // Asking again is allowed.
        if (lastDownloadAttempt == name)
            lastDownloadAttempt.clear();
        if (requestedPresetName == name)
            requestedPresetName.clear();
        // Only an empty file of our own download goes; one that someone else put there stays as it is.
        if (succeeded && file.existsAsFile())
            file.deleteFile();
        // It was asked for because it is not here: that comes first, then what the service made of it.
        if (pendingDownloadName == name)
            displayMessageWindow ("Preset \"" + name + "\" is not installed, and "
                                  + (httpStatus == 0     ? juce::String ("the service could not be reached to download it")
                                     : httpStatus == 404 ? juce::String ("the service does not have it")
                                                         : juce::String ("its download from the service failed")));
    }
    else
    {
        getFileForPreset (name);
        refreshPresetFromFile (name);

        if (requestedPresetName == name)
        {
            requestedPresetName.clear();
            if (getFileForPreset (name).getFileName().isNotEmpty())
                loadPreset (name);
        }
    }

    if (pendingDownloadName == name)
        pendingDownloadName.clear();
}
} // namespace vexley
