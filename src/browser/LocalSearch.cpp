/*
 * Finds the entries of a list that match a text and files them by pack, with the slow part on a
 * worker thread. start() leaves a request under requestLock and wakes run(), which walks the list
 * with collectLocalMatches() and passes a finished result to deliver. applyLocalMatches() and
 * removeGoneEntries() turn such a result into changes to the results and the list. A generation
 * number ties the sides together: a walk whose number is no longer the newest is abandoned.
 */
#include "browser/LocalSearch.h"

#include "foundation/ExitWatch.h"
#include "foundation/FileNameText.h"
#include "foundation/RegularFiles.h"
#include "foundation/TextHash.h"

#include <cstring>

namespace vexley
{
namespace
{
const juce::Identifier nameKey ("name"), packKey ("pack"), titleKey ("title"), producerKey ("producer"),
    pathKey ("path"), idKey ("id");

/** Whether an entry's stored absolute path still names a file. The paths the program stores are normalised,
    so they go to the system as they stand (one call, with the bytes of a name that is not UTF-8 given back);
    one written by hand ("~", "./", a trailing separator) is read as the framework reads it. */
bool storedFileExists (const juce::String& path)
{
    const auto native = nativeNameOfText (path);
    const char* raw = native.c_str();
    const size_t length = native.size();
    // An empty path starts with the terminating zero and so takes the framework's way below, as
    // does "/a/../b", because "./" is also found inside "../".
    if (raw[0] == '/' && std::strstr (raw, "./") == nullptr && (length < 2 || raw[length - 1] != '/'))
        return existsAsNonFolder (raw);
    return juce::File (path).existsAsFile();
}
} // namespace

juce::CriticalSection& getSearchLock()
{
    static juce::CriticalSection lock;
    return lock;
}

bool matchesSearchText (const juce::ValueTree& entry, const juce::String& text)
{
    if (text.isEmpty())
        return true;
    for (const auto* key : { &nameKey, &packKey, &titleKey, &producerKey })
        if (const auto* value = entry.getPropertyPointer (*key); value != nullptr && value->toString().containsIgnoreCase (text))
            return true;
    return false;
}

bool collectLocalMatches (const juce::ValueTree& source, const juce::String& text, const juce::File& downloadDirectory,
                          LocalSearchResult& out, const std::function<bool()>& shouldStop)
{
    // The closing separator keeps siblings out: with "/d/Packs" as the folder, "/d/Packs2/x" does
    // not start with "/d/Packs/".
    const auto downloadsPrefix = downloadDirectory.getFullPathName() + juce::File::getSeparatorString();
    const auto prefixBytes = bytesOf (downloadsPrefix);
    // Without a download folder the prefix would be a bare separator, which starts every absolute
    // path, so this flag switches the test off.
    const bool haveDownloads = downloadDirectory != juce::File();
    static const juce::String userPack ("User");

    if (text.isEmpty())
        out.matches.reserve (out.matches.size() + (size_t) source.getNumChildren());

    for (const auto& entry : source)
    {
        if (shouldStop && shouldStop())
            return false;
        const auto* pack = entry.getPropertyPointer (packKey);
        if (pack == nullptr || ! matchesSearchText (entry, text))
            continue;

        auto packName = pack->toString();
        if (packName.isEmpty())
            packName = userPack;

        const auto path = entry[pathKey].toString();
        const bool absolute = juce::File::isAbsolutePath (path);
        // The nearest folder names the pack, whatever "pack" says: with downloads in "/d",
        // "/d/Bass/x" files under "Bass" and "/d/A/B/x" under "B".
        if (haveDownloads && absolute && bytesOf (path).substr (0, prefixBytes.size()) == prefixBytes)
            packName = juce::File (path).getParentDirectory().getFileName();

        // A relative or empty path counts as gone without a look at the disk. The entry is only
        // noted here, because the list must not change while it is being walked.
        if (! entry.hasProperty (idKey) && ! (absolute && storedFileExists (path)))
            out.gone.emplace_back (entry);

        // A tree node can have only one parent, hence a separate copy for each list.
        out.matches.push_back ({ packName, entry.createCopy(), entry.createCopy() });
    }
    return true;
}

void applyLocalMatches (ResultsIndex& index, const std::vector<LocalMatch>& matches,
                        const std::function<void (juce::ValueTree)>& refreshPack)
{
    index.getPacks();
    auto* all = &index.getOrCreateAll(); // map entries stay where they are when others are added
    const juce::String* lastName = nullptr;
    ResultsIndex::Pack* pack = nullptr;
    for (const auto& match : matches)
    {
        // Consecutive matches of one pack need one look-up.
        if (lastName == nullptr || *lastName != match.packName)
        {
            pack = &index.getOrCreatePack (match.packName, refreshPack);
            lastName = &match.packName;
        }
        // When the pack's name leads to the "All" entry itself, filing here as well would put the
        // match into that list twice.
        if (pack != all)
            index.addLocal (pack->list, match.forPack);
        index.append (all->list, match.forAll);
    }
}

void removeGoneEntries (const LocalSearchResult& result)
{
    auto source = result.source.tree;
    if (result.gone.empty() || ! source.isValid())
        return;
    // The parent is checked again because an entry may have left the list since the walk.
    // Listeners of the list are called during the removal, so they run while the list's lock is
    // held.
    auto remove = [&] {
        for (const auto& entry : result.gone)
            if (entry.tree.getParent() == source)
                source.removeChild (entry.tree, nullptr);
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
        // Number and request change under one lock, so run() takes a matching pair. Raising the
        // number also stops the running walk, and a request not yet taken is overwritten: of three
        // quick calls, perhaps only the last is walked.
        newGeneration = ++generation;
        pending = std::move (request);
        hasPending = true;
        busy = true;
    }
    if (! isThreadRunning())
        exitwatch::startWithSignalsHeld ([this] { return startThread(); });
    // The event stays set until a wait consumes it, so a signal that arrives between run()'s look
    // at hasPending and its wait is not lost.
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
                // Moving a SharedTreeRef copies it, so without this reset the pending request
                // would keep holding the list just taken.
                pending = {};
                hasPending = false;
                myGeneration = generation.load();
            }
            else
            {
                // Cleared under requestLock so that it cannot overwrite the true set by a start()
                // at the same moment. Until this pass, busy stays true, through deliver as well.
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
        result.source = request.source;
        result.sourceLock = request.sourceLock;
        auto superseded = [this, myGeneration] { return threadShouldExit() || generation.load() != myGeneration; };

        bool finished = false;
        {
            // The search lock comes before the list's lock, and both are released before deliver
            // runs. Waiting here for another panel's walk can take a while, hence the fresh look
            // at superseded.
            const juce::ScopedLock searching (getSearchLock());
            if (! superseded())
            {
                if (request.sourceLock != nullptr)
                {
                    const juce::ScopedLock sl (*request.sourceLock);
                    finished = collectLocalMatches (request.source.tree, request.text, request.downloadDirectory,
                                                    result, superseded);
                }
                else
                {
                    finished = collectLocalMatches (request.source.tree, request.text, request.downloadDirectory,
                                                    result, superseded);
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
