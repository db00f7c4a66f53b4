/*
 * Recognises service replies by their URL, checks whether a search reply still answers the current
 * search, and files its items into a tree of named packs. mergeReplyItems takes each item of a
 * reply, gets or creates its pack through ResultsIndex, and adds a copy there and to "All" when
 * that pack exists. The index holds handles into the tree plus sets of ids and names that lag
 * behind the lists and catch up just before a check. The catch-up counts rely on lists growing
 * only at their end; removing or reordering children would leave the sets out of step.
 */
#include "browser/SearchReplies.h"

#include "foundation/OutsideNumbers.h"
#include "service/DownloadNaming.h"
#include "service/Endpoints.h"
#include "service/ServiceAddress.h"

namespace vexley
{
namespace
{
const juce::Identifier idKey ("id"), nameKey ("name"), packKey ("pack"), presetsKey ("presets"), clipsKey ("clips"),
    packsKey ("packs"), ownedKey ("owned");
} // namespace

juce::URL getAssetURL (const juce::ValueTree& item)
{
    const auto asset = item.getChildWithName ("asset");
    // The choice of node is final: an "asset" child without links gives an empty URL even if the
    // item itself has one.
    const auto node = asset.isValid() ? asset : item;
    if (node.hasProperty ("download_link"))
        return urlOfServiceLink (node["download_link"].toString());
    if (node.hasProperty ("preview_link"))
        return urlOfServiceLink (node["preview_link"].toString());
    return {};
}

ReplyKind classifyReply (const juce::URL& url)
{
    using namespace endpoints;
    static const std::pair<const char*, ReplyKind> table[] = {
        { clipSearchPath, ReplyKind::clipSearch },
        { clipPackSearchPath, ReplyKind::packSearch },
        { presetSearchPath, ReplyKind::presetSearch },
        { presetPackSearchPath, ReplyKind::presetPackSearch },
        { presetPackPath, ReplyKind::presetPack },
        { clipPackPath, ReplyKind::clipPack },
        { presetPurchasePath, ReplyKind::presetPurchase },
        { clipPurchasePath, ReplyKind::clipPurchase },
    };
    // The first matching row wins, so the order of the table matters if one address can match two
    // paths.
    for (const auto& [path, kind] : table)
        if (isServiceAddress (url, path))
            return kind;
    if (url.toString (false).startsWith ("file"))
        return ReplyKind::download;
    return ReplyKind::unknown;
}

bool isMergedSearch (ReplyKind kind) noexcept
{
    return kind == ReplyKind::clipSearch || kind == ReplyKind::packSearch || kind == ReplyKind::presetSearch;
}

static juce::String requestField (const juce::URL& url, const juce::String& name, const juce::String& fallback)
{
    // Names and values are parallel arrays, so one index serves both. A field that is present but
    // empty returns its empty value, not the fallback.
    const auto i = url.getParameterNames().indexOf (name);
    return i >= 0 ? url.getParameterValues()[i] : fallback;
}

bool replyMatchesRecord (const API_Adaptor::Response& reply, ReplyKind kind, const SearchParameters& record)
{
    if (requestField (reply.url, "search", {}) != record.search)
        return false;
    if (kind == ReplyKind::packSearch)
        return true;
    const auto packField = kind == ReplyKind::presetSearch ? "pack_id" : "pack";
    // A field that is not a whole number answers no record.
    return toIntChecked (requestField (reply.url, packField, "-1")) == record.packId;
}

bool isPurchaseSuccess (const juce::ValueTree& reply)
{
    // Only the presence counts, so a balance of 0 is a success too.
    if (reply.hasProperty ("balance"))
        return true;
    return reply.hasProperty ("error_message") && reply["error_message"].toString() == "Already Owned";
}

int purchasedId (const API_Adaptor::Response& reply, ReplyKind kind)
{
    const juce::String key = kind == ReplyKind::clipPurchase ? "clip_id" : "preset_id";
    // A field present in the reply decides alone: if it does not read as a whole number the result
    // is -1, and the request's field is not tried.
    if (reply.tree.hasProperty (key))
        return toIntChecked (reply.tree[key]).value_or (-1);
    return toIntChecked (requestField (reply.url, key, "-1")).value_or (-1);
}

int storeIdOf (const juce::ValueTree& item)
{
    const auto id = toIntChecked (item[idKey]).value_or (0);
    return id > 0 ? id : 0;
}

//==============================================================================
void ResultsIndex::List::catchUpIds()
{
    // Resumes where the last call stopped: with 5 children and idsIndexed at 3, only children 3
    // and 4 are read. Items without a store id are counted but put nothing into the set.
    for (const int n = node.getNumChildren(); idsIndexed < n; ++idsIndexed)
        if (const int id = storeIdOf (node.getChild (idsIndexed)))
            ids.insert (id);
}

void ResultsIndex::List::catchUpNames()
{
    // Items with a store id have their names recorded as well, so a later item without an id is
    // refused when it shares such a name.
    for (const int n = node.getNumChildren(); namesIndexed < n; ++namesIndexed)
        names.insert (node.getChild (namesIndexed)[nameKey].toString());
}

ResultsIndex::ResultsIndex (juce::ValueTree resultsTree) : results (std::move (resultsTree))
{
    packs = results.getChildWithName (packsKey);
    if (! packs.isValid())
        return;
    // A tree that already holds packs (written before this index) is indexed once.
    for (auto pack : packs)
    {
        const auto name = pack[nameKey].toString();
        // When two packs share a name the first one is indexed; the later one stays in the tree
        // but receives no items through the index.
        if (byName.count (name) != 0)
            continue;
        auto& entry = byName[name];
        entry.node = pack;
        // Only the handle is stored here. The counts stay at 0, so the list's existing children
        // are hashed at the first check that needs them. A pack that already has "clips" and no
        // "presets" goes on collecting in "clips".
        entry.list.node = pack.getChildWithName (presetsKey);
        if (! entry.list.node.isValid())
            entry.list.node = pack.getChildWithName (clipsKey);
    }
}

juce::ValueTree ResultsIndex::getPacks()
{
    if (! packs.isValid())
        packs = results.getOrCreateChildWithName (packsKey, nullptr);
    return packs;
}

ResultsIndex::Pack* ResultsIndex::findPack (const juce::String& name)
{
    const auto found = byName.find (name);
    return found == byName.end() ? nullptr : &found->second;
}

void ResultsIndex::ensureList (Pack& pack)
{
    if (! pack.list.node.isValid())
        pack.list.node = pack.node.getOrCreateChildWithName (presetsKey, nullptr);
}

ResultsIndex::Pack& ResultsIndex::getOrCreatePack (const juce::String& name,
                                                   const std::function<void (juce::ValueTree)>& onNewPack)
{
    if (auto* existing = findPack (name))
    {
        ensureList (*existing);
        return *existing;
    }
    auto& entry = byName[name];
    entry.node = juce::ValueTree ("pack");
    entry.node.setProperty (nameKey, name, nullptr);
    getPacks().appendChild (entry.node, nullptr);
    // The pack is already in byName and in the tree at this point, so findPack inside the callback
    // finds it, though with a list node that is still invalid.
    if (onNewPack)
        onNewPack (entry.node);
    ensureList (entry);
    return entry;
}

ResultsIndex::Pack& ResultsIndex::getOrCreateAll()
{
    if (findPack ("All") == nullptr)
    {
        auto& all = getOrCreatePack ("All", {});
        all.node.setProperty ("id", -1, nullptr);
    }
    auto& all = *findPack ("All");
    ensureList (all);
    return all;
}

bool ResultsIndex::addLocal (List& list, const juce::ValueTree& item)
{
    list.catchUpIds();
    list.catchUpNames();
    const int id = storeIdOf (item);
    // The id is tested before the name is inserted, so an item refused for its id leaves no name
    // behind in the set.
    if (id != 0 && list.ids.count (id) != 0)
        return false;
    // The check is the insertion: each name is hashed once.
    if (! list.names.insert (item[nameKey].toString()).second)
        return false;
    if (id != 0)
        list.ids.insert (id);
    // With 4 children before the append, both counts become 5, and the next catch-up starts at the
    // child after this item.
    const int indexed = list.node.getNumChildren() + 1; // the sets hold the item appended now
    append (list, item);
    list.idsIndexed = list.namesIndexed = indexed;
    return true;
}

bool ResultsIndex::addIfNew (List& list, const juce::ValueTree& item)
{
    // Only the set that decides is caught up. The new item is not inserted here: the next check's
    // catch-up reads it from the list, so a repeat within the same reply is still refused.
    const int id = storeIdOf (item);
    if (id != 0)
        list.catchUpIds();
    else
        list.catchUpNames();
    if (id != 0 ? list.ids.count (id) != 0 : list.names.count (item[nameKey].toString()) != 0)
        return false;
    append (list, item);
    return true;
}

void ResultsIndex::append (List& list, const juce::ValueTree& item)
{
    list.node.appendChild (item, nullptr);
}

//==============================================================================
int mergeReplyItems (ResultsIndex& index, const juce::ValueTree& reply,
                     const std::function<void (juce::ValueTree)>& refreshPack)
{
    auto list = reply.getChildWithName (presetsKey);
    if (! list.isValid())
        list = reply.getChildWithName (clipsKey);
    if (! list.isValid())
        return 0;

    // Done before the loop, so "packs" exists even after a reply whose list is empty.
    index.getPacks();
    int appended = 0;
    for (const auto& item : list)
    {
        auto packName = item[packKey].toString();
        if (packName.isEmpty())
            packName = "User";
        auto& pack = index.getOrCreatePack (packName, refreshPack);
        // A node can have only one parent, so each list gets its own copy and the reply keeps its
        // items. "All" is looked up, not created, and an item whose pack is itself named "All" is
        // filed once. Ten new items filed in both places return 20.
        if (auto* all = index.findPack ("All"); all != nullptr && all != &pack)
            appended += index.addIfNew (all->list, item.createCopy()) ? 1 : 0;
        appended += index.addIfNew (pack.list, item.createCopy()) ? 1 : 0;
    }
    return appended;
}

void markOwned (juce::ValueTree tree, int id, const std::function<void (juce::ValueTree)>& onMarked)
{
    // The root itself is not tested. A match does not end the search, because "All" and the item's
    // pack hold separate copies that both need the mark.
    for (auto child : tree)
    {
        if (toIntChecked (child[idKey]).value_or (0) == id)
        {
            child.setProperty (ownedKey, true, nullptr);
            if (onMarked)
                onMarked (child);
        }
        markOwned (child, id, onMarked);
    }
}
} // namespace vexley
