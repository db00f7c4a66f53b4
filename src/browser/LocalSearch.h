#pragma once

// The local half of a search: a walk over the plug-in's preset list (or the library's sample list) that
// picks the entries matching the search text and files them by pack. The walk runs on the panel's
// "Preset Search" thread and only reads: it collects copies of its matches privately and hands them to
// the message thread, which files them into the results tree the search began for. A newer search makes
// the running walk stop at its next entry and its matches are dropped; the thread is never killed.

#include "browser/SearchReplies.h"
#include "foundation/ExitWatch.h"

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

#include <atomic>
#include <functional>
#include <vector>

namespace vexley
{
/** The process-wide recursive lock that lets one local walk run at a time across all panels. */
juce::CriticalSection& getSearchLock();

/** A handle to a tree that other threads also hold, whose moves are copies: the framework's move
    constructor of a tree handle touches the shared object's listener bookkeeping, which the message thread
    may be changing at the same time. */
struct SharedTreeRef
{
    SharedTreeRef() = default;
    SharedTreeRef (const juce::ValueTree& t) : tree (t) {}
    SharedTreeRef (const SharedTreeRef& other) : tree (other.tree) {}
    SharedTreeRef (SharedTreeRef&& other) noexcept : tree (other.tree) {}
    SharedTreeRef& operator= (const SharedTreeRef& other)
    {
        tree = other.tree;
        return *this;
    }
    SharedTreeRef& operator= (SharedTreeRef&& other) noexcept
    {
        tree = other.tree;
        return *this;
    }

    juce::ValueTree tree;
};

/** One matching entry: its pack and two private copies (one for its pack, one for "All"). */
struct LocalMatch
{
    juce::String packName;
    juce::ValueTree forPack, forAll;
};

/** What one walk found. */
struct LocalSearchResult
{
    int generation = 0;   // the search's; a newer search makes the result stale
    SharedTreeRef source; // the list walked
    juce::CriticalSection* sourceLock = nullptr;
    std::vector<LocalMatch> matches; // in walk order
    std::vector<SharedTreeRef> gone; // entries without a store id whose file is gone, to be removed
};

/** Whether an entry matches: its "name", "pack", "title" or "producer" contains text ignoring case, or
    text is empty. Any thread. */
bool matchesSearchText (const juce::ValueTree& entry, const juce::String& text);

/** The walk over source (the caller holds the list's lock). Entries without a "pack" property are left
    out; an empty "pack" files as "User"; a "path" inside downloadDirectory files under its folder's
    name. Returns false, with partial output, when shouldStop said so. Any thread. */
bool collectLocalMatches (const juce::ValueTree& source, const juce::String& text, const juce::File& downloadDirectory,
                          LocalSearchResult& out, const std::function<bool()>& shouldStop);

/** Files the matches into the results: "All" first (created when missing), each match into its pack's
    list unless the list holds its name or store id, and every match into "All". New packs go through
    refreshPack. Message thread. */
void applyLocalMatches (ResultsIndex& index, const std::vector<LocalMatch>& matches,
                        const std::function<void (juce::ValueTree)>& refreshPack);

/** Removes the gone entries from their list under its lock, those still in it. Message thread. */
void removeGoneEntries (const LocalSearchResult& result);

/** The panel's "Preset Search" thread. It waits for a request, walks, and hands a finished walk to
    deliver; a newer request or the destructor stops a walk at its next entry. start, stop and the
    destructor on the message thread; deliver is called on the worker. */
class LocalSearchWorker : private juce::Thread
{
public:
    struct Request
    {
        juce::String text;
        SharedTreeRef source;
        juce::CriticalSection* sourceLock = nullptr; // the list's own lock (null: none)
        juce::File downloadDirectory;
    };

    explicit LocalSearchWorker (std::function<void (LocalSearchResult&&)> deliver);
    ~LocalSearchWorker() override;

    /** Supersedes any walk in progress and starts this one; returns its generation. */
    int start (Request request);

    /** The newest generation handed out. Any thread. */
    int getGeneration() const noexcept { return generation.load(); }

    /** Whether a walk is waiting or running. Any thread. */
    bool isBusy() const noexcept { return busy.load(); }

    /** Ends the thread (the walk stops at its next entry) and waits for it. */
    void stop();

    using juce::Thread::getThreadName;

private:
    void run() override;

    std::function<void (LocalSearchResult&&)> deliver;
    juce::CriticalSection requestLock;
    Request pending;
    bool hasPending = false;
    std::atomic<int> generation { 0 };
    std::atomic<bool> busy { false };
    juce::WaitableEvent wake;
    exitwatch::StopAtExit stopsAtExit { *this, [this] { wake.signal(); } };

    JUCE_DECLARE_NON_COPYABLE (LocalSearchWorker)
};
} // namespace vexley
