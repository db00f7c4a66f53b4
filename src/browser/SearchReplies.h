#pragma once

// The search panel's "Results" tree and what writes into it: the index that files items into packs once
// each, the table of service reply addresses the panel knows, and the merge of a reply's items.
//
// One writer: only the message thread changes a results tree (the local search hands its matches over),
// so the index below is the tree's only bookkeeping and needs no lock.

#include "foundation/TextHash.h"
#include "service/API_Adaptor.h"

#include <juce_data_structures/juce_data_structures.h>

#include <functional>
#include <unordered_map>
#include <unordered_set>

namespace vexley
{
/** An item's download address: its "asset" child's (or, without one, its own) "download_link", else its
    "preview_link", else an empty URL. Any thread that may read the item. */
juce::URL getAssetURL (const juce::ValueTree& item);

/** The service replies the panel recognises, in the order it tests them. */
enum class ReplyKind
{
    clipSearch,       // "/audioclip/search_audio/": merged, the record's text back into the box
    packSearch,       // "/pack/search/": merged
    presetSearch,     // "/presets/get_presets/": merged, the record's text back into the box
    presetPackSearch, // "/presets/search_packs/": recognised, nothing taken
    presetPack,       // "/presets/get_pack/": pack metadata
    clipPack,         // "/pack/get_pack_info/": pack metadata
    presetPurchase,   // "/presets/purchase/": marks owned
    clipPurchase,     // "/clips/purchase": marks owned
    download,         // a URL whose text begins with "file": a finished download
    unknown
};

/** The kind of a stored reply by its URL, tested in the order above. Any thread. */
ReplyKind classifyReply (const juce::URL& url);

/** Whether a kind is one of the three searches whose items are merged. */
bool isMergedSearch (ReplyKind kind) noexcept;

/** Whether a search reply answers the record's current search: the request's "search" field (missing =
    empty) equals the record's text and its pack field ("pack_id" for presets, "pack" for clips; missing =
    -1) equals the record's pack id (pack searches carry none). A late page of an older text fails. */
bool replyMatchesRecord (const API_Adaptor::Response& reply, ReplyKind kind, const SearchParameters& record);

/** Whether a purchase reply reports a purchase: a "balance", or exactly "Already Owned" as its error. */
bool isPurchaseSuccess (const juce::ValueTree& reply);

/** The id a purchase reply names: the reply's "clip_id" / "preset_id", else the request's field of that
    name; -1 when neither has one. */
int purchasedId (const API_Adaptor::Response& reply, ReplyKind kind);

/** An item's store id: its "id" as an int when above 0, else 0 (no store id). */
int storeIdOf (const juce::ValueTree& item);

/** The bookkeeping of one "Results" tree: its "packs" node, the packs by name and, per list, hashed sets of
    the ids and names it holds. Items without a store id are told apart by "name". Message thread (the
    results tree's only writer). */
class ResultsIndex
{
public:
    /** A list and its sets. Each set is brought up to date only when a check needs it, so a list that only
        takes appends ("All" during a local search) costs no hashing, and a reply of items with ids never
        hashes the names. */
    struct List
    {
        juce::ValueTree node; // the pack's "presets"
        std::unordered_set<int> ids;
        TextSet names;
        int idsIndexed = 0, namesIndexed = 0; // children of node already in each set
        void catchUpIds();
        void catchUpNames();
    };

    struct Pack
    {
        juce::ValueTree node;
        List list;
    };

    explicit ResultsIndex (juce::ValueTree resultsTree);

    juce::ValueTree getResults() const { return results; }

    /** "packs", created when missing. */
    juce::ValueTree getPacks();

    /** The pack of that name, or nullptr. */
    Pack* findPack (const juce::String& name);

    /** The pack of that name; a new "pack" node is appended (and handed to onNewPack before its list
        exists) when there is none. */
    Pack& getOrCreatePack (const juce::String& name, const std::function<void (juce::ValueTree)>& onNewPack);

    /** "All" with id -1 and its list, created when missing (the local search makes it first). */
    Pack& getOrCreateAll();

    /** A local match into its pack's list: added unless the list holds the same name, or (for an item
        with a store id) the same id. Returns whether it was added. */
    bool addLocal (List& list, const juce::ValueTree& item);

    /** A reply item into a list: added unless the list holds its store id (or, without one, its name). */
    bool addIfNew (List& list, const juce::ValueTree& item);

    /** Appends without a check ("All" takes every local match). */
    void append (List& list, const juce::ValueTree& item);

private:
    void ensureList (Pack& pack);

    juce::ValueTree results, packs;
    TextMap<Pack> byName;
};

/** Files a reply's "presets" (else "clips") items into their packs ("User" for an empty "pack") and into
    "All" when it exists, each once per list. New packs go through refreshPack. Returns how many nodes
    were appended. Message thread. */
int mergeReplyItems (ResultsIndex& index, const juce::ValueTree& reply,
                     const std::function<void (juce::ValueTree)>& refreshPack);

/** Marks every node below tree whose "id" is id as owned (parents before children) and calls onMarked for
    each. */
void markOwned (juce::ValueTree tree, int id, const std::function<void (juce::ValueTree)>& onMarked);
} // namespace vexley
