#include "browser/SearchReplies.h"

#include "service/Endpoints.h"
#include "service/ServiceAddress.h"

namespace vexley
{
juce::URL getAssetURL (const juce::ValueTree& item)
{
    const auto asset = item.getChildWithName ("asset");
    const auto node = asset.isValid() ? asset : item;
    if (node.hasProperty ("download_link"))
        return juce::URL (node["download_link"].toString());
    if (node.hasProperty ("preview_link"))
        return juce::URL (node["preview_link"].toString());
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
    return requestField (reply.url, packField, "-1").getIntValue() == record.packId;
}

bool isPurchaseSuccess (const juce::ValueTree& reply)
{
    if (reply.hasProperty ("balance"))
        return true;
    return reply.hasProperty ("error_message") && reply["error_message"].toString() == "Already Owned";
}

int purchasedId (const API_Adaptor::Response& reply, ReplyKind kind)
{
    const juce::String key = kind == ReplyKind::clipPurchase ? "clip_id" : "preset_id";
    if (reply.tree.hasProperty (key))
        return (int) reply.tree[key];
    return requestField (reply.url, key, "-1").getIntValue();
}

int storeIdOf (const juce::ValueTree& item)
{
    const int id = item.getProperty ("id", 0);
    return id > 0 ? id : 0;
}

//==============================================================================
void ResultsIndex::List::add (const juce::ValueTree& item)
{
    if (const int id = storeIdOf (item))
        ids.insert (id);
    names.insert (item["name"].toString());
}

ResultsIndex::ResultsIndex (juce::ValueTree resultsTree) : results (std::move (resultsTree))
{
    packs = results.getChildWithName ("packs");
    if (! packs.isValid())
        return;
    // A tree that already holds packs (written before this index) is indexed once.
    for (auto pack : packs)
    {
        const auto name = pack["name"].toString();
        if (byName.count (name) != 0)
            continue;
        auto& entry = byName[name];
        entry.node = pack;
        entry.list.node = pack.getChildWithName ("presets");
        if (! entry.list.node.isValid())
            entry.list.node = pack.getChildWithName ("clips");
        for (const auto& item : entry.list.node)
            entry.list.add (item);
    }
}

juce::ValueTree ResultsIndex::getPacks()
{
    if (! packs.isValid())
        packs = results.getOrCreateChildWithName ("packs", nullptr);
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
        pack.list.node = pack.node.getOrCreateChildWithName ("presets", nullptr);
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
    entry.node.setProperty ("name", name, nullptr);
    getPacks().appendChild (entry.node, nullptr);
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
    const int id = storeIdOf (item);
    if ((id != 0 && list.ids.count (id) != 0) || list.names.count (item["name"].toString()) != 0)
        return false;
    append (list, item);
    return true;
}

bool ResultsIndex::addIfNew (List& list, const juce::ValueTree& item)
{
    const int id = storeIdOf (item);
    if (id != 0 ? list.ids.count (id) != 0 : list.names.count (item["name"].toString()) != 0)
        return false;
    append (list, item);
    return true;
}

void ResultsIndex::append (List& list, const juce::ValueTree& item)
{
    list.add (item);
    list.node.appendChild (item, nullptr);
}

//==============================================================================
int mergeReplyItems (ResultsIndex& index, const juce::ValueTree& reply,
                     const std::function<void (juce::ValueTree)>& refreshPack)
{
    auto list = reply.getChildWithName ("presets");
    if (! list.isValid())
        list = reply.getChildWithName ("clips");
    if (! list.isValid())
        return 0;

    index.getPacks();
    int appended = 0;
    for (const auto& item : list)
    {
        auto packName = item["pack"].toString();
        if (packName.isEmpty())
            packName = "User";
        auto& pack = index.getOrCreatePack (packName, refreshPack);
        if (auto* all = index.findPack ("All"); all != nullptr && all != &pack)
            appended += index.addIfNew (all->list, item.createCopy()) ? 1 : 0;
        appended += index.addIfNew (pack.list, item.createCopy()) ? 1 : 0;
    }
    return appended;
}

void markOwned (juce::ValueTree tree, int id, const std::function<void (juce::ValueTree)>& onMarked)
{
    for (auto child : tree)
    {
        if ((int) child.getProperty ("id", 0) == id)
        {
            child.setProperty ("owned", true, nullptr);
            if (onMarked)
                onMarked (child);
        }
        markOwned (child, id, onMarked);
    }
}
} // namespace vexley
