#include "browser/LocalSearch.h"

namespace vexley
{
juce::CriticalSection& getSearchLock()
{
    static juce::CriticalSection lock;
    return lock;
}

bool matchesSearchText (const juce::ValueTree& entry, const juce::String& text)
{
    if (text.isEmpty())
        return true;
    for (const auto* key : { "name", "pack", "title", "producer" })
        if (entry[key].toString().containsIgnoreCase (text))
            return true;
    return false;
}

bool collectLocalMatches (const juce::ValueTree& source, const juce::String& text, const juce::File& downloadDirectory,
                          LocalSearchResult& out, const std::function<bool()>& shouldStop)
{
    const auto downloadsPrefix = downloadDirectory.getFullPathName() + juce::File::getSeparatorString();
    const bool haveDownloads = downloadDirectory != juce::File();

    for (const auto& entry : source)
    {
        if (shouldStop && shouldStop())
            return false;
        if (! matchesSearchText (entry, text) || ! entry.hasProperty ("pack"))
            continue;

        auto packName = entry["pack"].toString();
        if (packName.isEmpty())
            packName = "User";

        const auto path = entry["path"].toString();
        const bool absolute = juce::File::isAbsolutePath (path);
        if (haveDownloads && absolute && path.startsWith (downloadsPrefix))
            packName = juce::File (path).getParentDirectory().getFileName();

        if (! entry.hasProperty ("id") && ! (absolute && juce::File (path).existsAsFile()))
            out.gone.add (entry);

        out.matches.push_back ({ packName, entry.createCopy(), entry.createCopy() });
    }
    return true;
}

void applyLocalMatches (ResultsIndex& index, const std::vector<LocalMatch>& matches,
                        const std::function<void (juce::ValueTree)>& refreshPack)
{
    index.getPacks();
    auto* all = &index.getOrCreateAll();
    for (const auto& match : matches)
    {
        auto& pack = index.getOrCreatePack (match.packName, refreshPack);
        all = index.findPack ("All");
        if (&pack != all)
            index.addLocal (pack.list, match.forPack);
        index.append (all->list, match.forAll);
    }
}

void removeGoneEntries (const LocalSearchResult& result)
{
    if (result.gone.isEmpty() || ! result.source.isValid())
        return;
    auto source = result.source;
    auto remove = [&] {
        for (const auto& entry : result.gone)
            if (entry.getParent() == source)
                source.removeChild (entry, nullptr);
    };
    if (result.sourceLock != nullptr)
    {
        const juce::ScopedLock sl (*result.sourceLock);
        remove();
    }
    else
    {
        remove();
    }
}

//==============================================================================
LocalSearchWorker::LocalSearchWorker (std::function<void (LocalSearchResult&&)> deliverFn)
    : juce::Thread ("Preset Search"), deliver (std::move (deliverFn))
{
}

LocalSearchWorker::~LocalSearchWorker()
{
    stop();
}

int LocalSearchWorker::start (Request request)
{
    int newGeneration = 0;
    {
        const juce::ScopedLock sl (requestLock);
        newGeneration = ++generation;
        pending = std::move (request);
        hasPending = true;
        busy = true;
    }
    if (! isThreadRunning())
        startThread();
    wake.signal();
    return newGeneration;
}

void LocalSearchWorker::stop()
{
    signalThreadShouldExit();
    wake.signal();
    // The walk looks at the exit flag at every entry, so this wait ends; the thread is never killed.
    while (! waitForThreadToExit (1000))
        wake.signal();
}

void LocalSearchWorker::run()
{
    while (! threadShouldExit())
    {
        Request request;
        int myGeneration = 0;
        {
            const juce::ScopedLock sl (requestLock);
            if (hasPending)
            {
                request = std::move (pending);
                pending = {};
                hasPending = false;
                myGeneration = generation.load();
            }
            else
            {
                busy = false;
            }
        }
        if (myGeneration == 0)
        {
            wake.wait (-1);
            continue;
        }

        LocalSearchResult result;
        result.generation = myGeneration;
        result.results = request.results;
        result.source = request.source;
        result.sourceLock = request.sourceLock;
        auto superseded = [this, myGeneration] { return threadShouldExit() || generation.load() != myGeneration; };

        bool finished = false;
        {
            const juce::ScopedLock searching (getSearchLock());
            if (! superseded())
            {
                if (request.sourceLock != nullptr)
                {
                    const juce::ScopedLock sl (*request.sourceLock);
                    finished = collectLocalMatches (request.source, request.text, request.downloadDirectory, result,
                                                    superseded);
                }
                else
                {
                    finished = collectLocalMatches (request.source, request.text, request.downloadDirectory, result,
                                                    superseded);
                }
            }
        }
        // A request matched while the walk ran would drop the walk on the message thread anyway.
        if (finished && ! superseded() && deliver)
            deliver (std::move (result));
    }
    busy = false;
}
} // namespace vexley
