#include "library/libraryManager.h"

#include "core/PresetKeys.h"
#include "foundation/DamagedFiles.h"
#include "foundation/ExitWatch.h"
#include "foundation/MessageSink.h"
#include "foundation/OutsideNumbers.h"
#include "foundation/Shared.h"
#include "foundation/ValueTreeReader.h"
#include "foundation/RegularFiles.h"
#include "foundation/ZipInstaller.h"
#include "service/Endpoints.h"
#include "service/ServiceAddress.h"

#include <deque>
#include <unordered_set>

namespace vexley
{
namespace
{
const juce::Identifier uidKey { "UID" };
const juce::Identifier idKey { "id" };
const juce::Identifier nameKey { "name" };
const juce::Identifier pathKey { "path" };
const juce::Identifier ownedKey { "owned" };
const juce::Identifier directoriesType { "directories" };
const juce::Identifier dirType { "dir" };
const juce::Identifier clipType { "clip" };
const juce::Identifier packType { "pack" };

/** Sets the property only when the node does not have it yet. */
void setIfMissing (juce::ValueTree& node, const juce::Identifier& key, const juce::var& value)
{
    if (! node.hasProperty (key))
        node.setProperty (key, value, nullptr);
}

void copyMissingProperties (juce::ValueTree target, const juce::ValueTree& source, const juce::Identifier& except = {})
{
    for (int i = 0; i < source.getNumProperties(); ++i)
        if (const auto key = source.getPropertyName (i); key != except && ! target.hasProperty (key))
            target.setProperty (key, source.getProperty (key), nullptr);
}

/** The children of a tree that was read from a file, detached so they can move into a live tree. */
std::vector<juce::ValueTree> takeChildren (juce::ValueTree tree)
{
    std::vector<juce::ValueTree> children;
    children.reserve ((size_t) tree.getNumChildren());
    for (const auto& child : tree)
        children.push_back (child);
    tree.removeAllChildren (nullptr);
    return children;
}

/** An audio node's identity: its file, or for a placeholder its type and store id. */
juce::String audioKey (const juce::ValueTree& node)
{
    if (node.hasProperty (pathKey))
        return "path:" + node.getProperty (pathKey).toString();
    return node.getType().toString() + ":" + node.getProperty (idKey).toString();
}

/** A copy of the Presets list with only the fields the plug-in keeps of each preset and its clip itself. */
juce::ValueTree withoutPresetRecords (const juce::ValueTree& presets)
{
    const auto strip = [] (juce::ValueTree node, auto isOwn) {
        for (int i = node.getNumProperties(); --i >= 0;)
            if (const auto key = node.getPropertyName (i); ! isOwn (key))
                node.removeProperty (key, nullptr);
    };

    auto copy = presets.createCopy();
    for (const auto& list : copy)
        for (const auto& entry : list)
        {
            strip (entry, presetKeys::isOwnPresetKey);
            for (const auto& clip : entry)
                strip (clip, presetKeys::isOwnClipKey);
        }
    return copy;
}

/** Loaded nodes join the live list; a node the live list already has keeps its values (they are newer)
    and only gains what it lacks. */
void mergeAudioList (juce::ValueTree live, juce::ValueTree loaded)
{
    if (! loaded.isValid())
        return;

    copyMissingProperties (live, loaded, uidKey);

    std::unordered_map<juce::String, juce::ValueTree> known;
    for (const auto& child : live)
        known.emplace (audioKey (child), child);

    for (auto& child : takeChildren (loaded))
    {
        if (const auto found = known.find (audioKey (child)); found != known.end())
            copyMissingProperties (found->second, child);
        else
            live.appendChild (child, nullptr);
    }
}

/** One list per plug-in; entries by "name". Lists that plug-ins hold stay the same objects. */
void mergePresetLists (juce::ValueTree live, juce::ValueTree loaded)
{
    if (! loaded.isValid())
        return;

    for (auto& loadedList : takeChildren (loaded))
    {
        auto list = live.getOrCreateChildWithName (loadedList.getType(), nullptr);
        copyMissingProperties (list, loadedList);

        std::unordered_map<juce::String, juce::ValueTree> byName;
        for (const auto& entry : list)
            byName.emplace (entry.getProperty (nameKey).toString(), entry);

        for (auto& entry : takeChildren (loadedList))
        {
            const auto name = entry.getProperty (nameKey).toString();
            if (const auto found = byName.find (name); found != byName.end())
            {
                auto existing = found->second;
                copyMissingProperties (existing, entry);
                for (const auto& child : entry)
                    if (! existing.getChildWithName (child.getType()).isValid())
                        existing.appendChild (child.createCopy(), nullptr);
            }
            else
            {
                byName.emplace (name, entry);
                list.appendChild (entry, nullptr);
            }
        }
    }
}

/** One list per product; packs by "id", else "name". A pack that a reply stored already is newer. */
void mergePackLists (juce::ValueTree live, juce::ValueTree loaded)
{
    if (! loaded.isValid())
        return;

    for (auto& loadedList : takeChildren (loaded))
    {
        auto list = live.getOrCreateChildWithName (loadedList.getType(), nullptr);
        for (auto& pack : takeChildren (loadedList))
        {
            const bool known = (pack.hasProperty (idKey) && list.getChildWithProperty (idKey, pack.getProperty (idKey)).isValid())
                               || (pack.hasProperty (nameKey) && list.getChildWithProperty (nameKey, pack.getProperty (nameKey)).isValid());
            if (! known)
                list.appendChild (pack, nullptr);
        }
    }
}

/** A node's "UID" as the file holds it; one that is not a whole number in int's range counts as none (0). */
juce::int64 storedUID (const juce::ValueTree& node)
{
    return toIntChecked (node[uidKey]).value_or (0);
}

juce::int64 highestUID (const juce::ValueTree& list)
{
    juce::int64 highest = storedUID (list) - 1;
    for (const auto& child : list)
        highest = juce::jmax (highest, storedUID (child));
    return highest;
}

bool isFinishedDownload (const API_Adaptor::Response& reply)
{
    return reply.url.toString (false).startsWith ("file");
}
} // namespace

/** What posted work holds instead of the manager: the destructor clears owner under the lock, so work
    that runs later does nothing and work that runs meanwhile finishes first. */
struct LibraryManager::LifeGuard
{
    juce::CriticalSection lock;
    LibraryManager* owner = nullptr;
};

//==============================================================================
/** One thread of our own, asked to end and waited for, never stopped by force: a thread cancelled where it
    stands can run on into its deleted owner. Asked to end (the process's exit, the library going), it cuts
    the install under way short between entries and hands every queued one the same stop request, so each
    archive is left to the next start. Threads: `add` and the destructor on the message thread; the jobs on
    this thread. */
class LibraryManager::ArchiveInstaller final : private juce::Thread
{
public:
    using Job = std::function<void (const StopRequest&)>;

    ArchiveInstaller() : juce::Thread ("Pack Installer") {}

    ~ArchiveInstaller() override
    {
        stopsAtExit.reset();
        signalThreadShouldExit();
        notify();
        exitwatch::waitForThreadToEnd (*this);
    }

    bool add (Job job)
    {
        {
            const juce::ScopedLock sl (lock);
            jobs.push_back (std::move (job));
        }
        if (! isThreadRunning() && ! exitwatch::startWithSignalsHeld ([this] { return startThread(); }))
        {
            const juce::ScopedLock sl (lock);
            jobs.pop_back();
            return false;
        }
        notify();
        return true;
    }

private:
    void run() override
    {
        const StopRequest cutShort = [this] { return threadShouldExit(); };
        for (;;)
        {
            Job job;
            {
                const juce::ScopedLock sl (lock);
                if (! jobs.empty())
                {
                    job = std::move (jobs.front());
                    jobs.pop_front();
                }
            }
            if (job != nullptr)
                job (cutShort);
            else if (threadShouldExit())
                return;
            else
                wait (-1);
        }
    }

    juce::CriticalSection lock;
    std::deque<Job> jobs;
    std::optional<exitwatch::StopAtExit> stopsAtExit = std::optional<exitwatch::StopAtExit> (
        std::in_place,
        [this] {
            signalThreadShouldExit();
            notify();
        },
        [this] (int timeoutMs) { return waitForThreadToExit (timeoutMs); });
};

namespace
{
/** An install cut short leaves its archive where the next start's pass over the user folder installs it, and
    says so, once; it never counts as failed. Installer thread. */
void leaveForTheNextStart (const ContentArchiveResult& result)
{
    const auto& archive = result.archive;
    auto waiting = archive;
    if (archive.getParentDirectory() != appDir && isRegularFile (archive))
    {
        auto place = appDir.getChildFile (archive.getFileName());
        if (place.exists())
            place = place.getNonexistentSibling (true);
        if (archive.moveFileTo (place))
            waiting = place;
    }

    if (const auto notice = pausedInstallNotice (result, waiting, appDir, false); notice.isNotEmpty())
        displayMessageWindow (notice);
}
} // namespace

LibraryManager::LibraryManager()
{
    lifeGuard = std::make_shared<LifeGuard>();
    lifeGuard->owner = this;

    // Nobody else can see the trees yet.
    libraryTree.addChild (tracks, 0, nullptr);
    libraryTree.addChild (samples, 0, nullptr);
    libraryTree.addChild (presets, 0, nullptr);
    libraryTree.addChild (packs, 0, nullptr);

    const auto samplesFolder = appDir.getChildFile ("Samples");
    const auto downloads = samplesFolder.getChildFile ("Downloads");
    if (! samplesFolder.exists())
        samplesFolder.createDirectory();
    if (! downloads.exists())
        downloads.createDirectory();

    auto directories = libraryTree.getOrCreateChildWithName (directoriesType, nullptr);
    if (! directories.getChildWithProperty (pathKey, downloads.getFullPathName()).isValid())
    {
        juce::ValueTree dir (dirType);
        dir.setProperty (pathKey, downloads.getFullPathName(), nullptr);
        directories.appendChild (dir, nullptr);
    }

    formatManager.registerBasicFormats();
    readSettingsFile();

    for (const auto& name : LibraryReader::getFileNames())
        listFiles.emplace_back (libraryDir.getChildFile (name), LibraryReader::readLibraryFile, sharedFileMode, libraryFileLimits,
                                maxLibraryFileBytes);
    samples.addListener (&samplesWatch);
    tracks.addListener (&tracksWatch);
    presets.addListener (&presetsWatch);
    packs.addListener (&packsWatch);

    installer = std::make_unique<ArchiveInstaller>();

    reader = std::make_unique<LibraryReader> (*this);
    exitwatch::startWithSignalsHeld ([this] { return reader->startThread(); });

    // Never wait for the message thread here: whoever constructs us may hold locks it needs.
    if (juce::MessageManager::existsAndIsCurrentThread())
        runMessageThreadSteps();
    else
        postToMessageThread ([] (LibraryManager& m) { m.runMessageThreadSteps(); });
}

LibraryManager::~LibraryManager()
{
    savesAtExit.reset();
    {
        const juce::ScopedLock sl (lifeGuard->lock);
        lifeGuard->owner = nullptr;
    }
    shuttingDown = true;

    scanner.reset();
    exitwatch::waitForThreadToEnd (*reader);

    landLoadNow();
    reader.reset();

    api.removeChangeListener (this);
    installer.reset(); // an install under way stops between entries; it and the queued ones wait for the next start

    {
        // Plug-ins change their preset lists under the lock, on any thread.
        const juce::ScopedLock sl (getListLock());
        samples.removeListener (&samplesWatch);
        tracks.removeListener (&tracksWatch);
        presets.removeListener (&presetsWatch);
        packs.removeListener (&packsWatch);
    }
    writesSoon.reset();
    changedLists = (1u << LibraryReader::numFiles) - 1; // as it always has, the destructor writes every list
    writeLibraryFiles();
    writeFolderList();
}

void LibraryManager::postToMessageThread (std::function<void (LibraryManager&)> work)
{
    if (juce::MessageManager::getInstanceWithoutCreating() == nullptr)
        return;

    juce::MessageManager::callAsync ([guard = lifeGuard, work = std::move (work)] {
        const juce::ScopedLock sl (guard->lock);
        if (guard->owner != nullptr)
            work (*guard->owner);
    });
}

void LibraryManager::runMessageThreadSteps()
{
    if (messageStepsDone)
        return;

    api.addChangeListener (this);
    api.send (endpoints::packList (endpoints::productName(), endpoints::PackListCaller::library));
    messageStepsDone = true;
    startScanIfReady();
}

void LibraryManager::readSettingsFile()
{
    if (! libraryDir.exists())
        libraryDir.createDirectory();

    const auto file = libraryDir.getChildFile ("Settings");
    if (! file.exists())
        writeFileAtomically (file, "", 0); // a link to a file yet to be made stays

    const auto stored = LibraryReader::readLibraryFile (file);
    folderListFile.emplace (file, LibraryReader::readLibraryFile, sharedFileMode, libraryFileLimits, maxLibraryFileBytes);
    folderListFile->setBase (stored);

    for (const auto& entry : stored.getChildWithName ("PathList"))
    {
        const auto path = entry.getProperty (pathKey).toString();
        if (path.isEmpty() || ! juce::File::isAbsolutePath (path) || ! juce::File (path).exists())
            continue;

        bool known = false;
        for (int i = 0; i < libraryPaths.getNumPaths(); ++i)
            known = known || libraryPaths[i].getFullPathName().equalsIgnoreCase (juce::File (path).getFullPathName());
        if (! known)
            libraryPaths.add (juce::File (path));
    }
    folderListRead = true;
}

void LibraryManager::writeLibraryFiles()
{
    if (! loadLanded)
    {
        // Written once the files have been read: before, the lists hold less than the files.
        if (writesSoon.has_value())
            writesSoon->changed();
        return;
    }

    if (libraryDir.existsAsFile())
        setAsideUnreadableFile (libraryDir, "A file in place of the library folder");
    libraryDir.createDirectory();

    // A copy of each list that changed, taken under the lock; written without it. A round waits for the lock a
    // while only: its holder may be waiting for this writer to finish (a plug-in that lets the library go).
    const juce::ValueTree trees[] { samples, tracks, presets, packs };
    juce::ValueTree copies[LibraryReader::numFiles];
    int uid = 0;
    const auto takeCopies = [&] {
        const unsigned toWrite = changedLists.exchange (0);
        for (int i = 0; i < LibraryReader::numFiles; ++i)
            if ((toWrite & (1u << i)) != 0 || ! listFiles[(size_t) i].getFile().existsAsFile())
                copies[i] = trees[i].createCopy();
        uid = uidCounter;
    };
    if (writesSoon.has_value())
    {
        const auto giveUpAt = juce::Time::getMillisecondCounter() + 500;
        juce::ScopedTryLock sl (getListLock());
        while (! sl.isLocked() && juce::Time::getMillisecondCounter() < giveUpAt)
        {
            juce::Thread::sleep (5);
            sl.retryLock();
        }
        if (! sl.isLocked())
        {
            writesSoon->changed();
            return;
        }
        takeCopies();
    }
    else
    {
        const juce::ScopedLock sl (getListLock());
        takeCopies();
    }
    for (int i = 0; i < 2; ++i) // Samples and Tracks carry the counter
        if (copies[i].isValid())
            copies[i].setProperty (uidKey, uid, nullptr);

    // Each file on its own: one that cannot be written keeps what it held, the others are still written.
    const auto names = LibraryReader::getFileNames();
    for (int i = 0; i < LibraryReader::numFiles; ++i)
    {
        juce::String why;
        if (! copies[i].isValid() || listFiles[(size_t) i].write (copies[i], &why))
            continue;
        if (listFiles[(size_t) i].isWaitingForLock())
        {
            changedLists.fetch_or (1u << i); // another copy was writing it: the next round tries again
            continue;
        }
        if (listFiles[(size_t) i].isWaitingForAFile())
        {
            // Its link leads to no file: the list is written once it leads to one, or nowhere.
            changedLists.fetch_or (1u << i);
            if (writesSoon.has_value())
                writesSoon->changed();
        }
        // Many presets' records together may hold more than the list takes: the list is kept without them (each
        // preset's file keeps its own, and the service gives it again).
        if (names[i] == "Presets" && listFiles[(size_t) i].write (withoutPresetRecords (copies[i])))
            continue;
        reportFailedSave (listFiles[(size_t) i].getFile(), "The library's " + names[i] + " list", why);
    }
}

void LibraryManager::writeFolderList()
{
    if (! folderListRead)
        return;

    juce::ValueTree settings ("settings");
    settings.appendChild (juce::ValueTree ("Library"), nullptr);
    juce::ValueTree pathList ("PathList");
    for (int i = 0; i < libraryPaths.getNumPaths(); ++i)
    {
        juce::ValueTree entry ("pathType");
        entry.setProperty (pathKey, libraryPaths[i].getFullPathName(), nullptr);
        pathList.appendChild (entry, nullptr);
    }
    settings.appendChild (pathList, nullptr);
    // Another copy's additions and removals since this one read the file stand.
    juce::String why;
    if (! folderListFile->write (settings, &why))
        reportFailedSave (folderListFile->getFile(), "The library's folder list", why);
}

//==============================================================================
void LibraryManager::postLoad (LibraryReader::Result result)
{
    postToMessageThread ([result = std::move (result)] (LibraryManager& m) {
        if (! m.loadLanded)
            m.landLoad (result);
    });
}

void LibraryManager::landLoad (const LibraryReader::Result& result)
{
    {
        const juce::ScopedLock sl (getListLock());
        // What the files held: what other copies of the plug-in change in them from now on stays.
        for (int i = 0; i < LibraryReader::numFiles; ++i)
            listFiles[(size_t) i].setBase (result.trees[i]);
        mergeAudioList (samples, result.trees[0]);
        mergeAudioList (tracks, result.trees[1]);
        mergePresetLists (presets, result.trees[2]);
        mergePackLists (packs, result.trees[3]);

        // Continue from the stored counter, above every node's: an old node's UID never names a new file.
        // Counted wide: a file's UID may stand at the top of the range, and the counter then starts again at 1.
        juce::int64 next = uidCounter;
        for (const auto& loaded : { result.trees[0], result.trees[1] })
            if (loaded.isValid())
                next = juce::jmax (next, storedUID (loaded));
        next = juce::jmax (next, highestUID (samples) + 1, highestUID (tracks) + 1);
        uidCounter = next > std::numeric_limits<int>::max() ? 1 : (int) next;

        sampleIndex.indexedChildren = trackIndex.indexedChildren = -1;
    }

    loadLanded = true;
    sendChangeMessage();
    startScanIfReady();
}

void LibraryManager::landLoadNow()
{
    // The files are written only once they have been read: before, the lists hold less than the files.
    if (loadLanded)
        return;
    auto result = reader->takeResult();
    if (! result.complete)
        result = LibraryReader::loadAll(); // the reader may still be at it: reading is all it does
    landLoad (result);
}

void LibraryManager::writeAtExit()
{
    // A change waits only once the library is whole (its lists are watched from the constructor's end on).
    if (writesSoon->isPending())
        landLoadNow();
    writesSoon->writeNow();
    writeFolderList(); // read at the start: it waits for no load
}

//==============================================================================
void LibraryManager::startScanIfReady()
{
    // No walk begins once the process ends (a load landed by the exit's save).
    if (! loadLanded || ! messageStepsDone || shuttingDown || exitwatch::isProcessExiting())
        return;

    if (scanActive)
    {
        scanWanted = true;
        return;
    }

    scanner.reset(); // a finished walk: its thread is at its end
    progressSeen = progressEntered = progressSkipped = 0;
    progressRunning = true;
    scanActive = true;
    scanWanted = false;

    scanner = std::make_unique<AudioScanner> (*this, getScanFolders());
    exitwatch::startWithSignalsHeld ([this] { return scanner->startThread(); });
    progressBroadcaster.sendChangeMessage();
}

void LibraryManager::rescan()
{
    if (scanActive)
        scanWanted = true;
    else
        startScanIfReady();
}

juce::StringArray LibraryManager::getScanFolders() const
{
    juce::StringArray folders;
    {
        const juce::ScopedLock sl (getListLock());
        for (const auto& dir : libraryTree.getChildWithName (directoriesType))
            if (const auto path = dir.getProperty (pathKey).toString(); juce::File::isAbsolutePath (path) && juce::File (path).exists())
                folders.addIfNotAlreadyThere (juce::File (path).getFullPathName());
    }
    if (downloadDirectory.exists())
        folders.addIfNotAlreadyThere (downloadDirectory.getFullPathName());
    return folders;
}

void LibraryManager::postScanBatch (AudioScanner::Batch batch)
{
    postToMessageThread ([batch = std::move (batch)] (LibraryManager& m) { m.applyScanBatch (batch); });
}

juce::ValueTree LibraryManager::findAudioNode (bool track, const juce::String& path)
{
    auto& index = track ? trackIndex : sampleIndex;
    const auto& list = track ? tracks : samples;

    if (index.indexedChildren != list.getNumChildren())
    {
        index.byPath.clear();
        for (const auto& child : list)
            if (child.hasProperty (pathKey))
                index.byPath.emplace (child.getProperty (pathKey).toString(), child);
        index.indexedChildren = list.getNumChildren();
    }

    if (const auto found = index.byPath.find (path); found != index.byPath.end())
        if (found->second.getParent() == list && found->second.getProperty (pathKey).toString() == path)
            return found->second;

    return {};
}

void LibraryManager::applyScanBatch (const AudioScanner::Batch& batch)
{
    bool samplesChanged = false;
    {
        const juce::ScopedLock sl (getListLock());
        for (const auto& entry : batch.entries)
        {
            auto node = findAudioNode (entry.isTrack, entry.path);
            const bool fresh = ! node.isValid();
            if (fresh)
                node = juce::ValueTree (entry.isTrack ? "Track" : "Sample");

            node.setProperty (pathKey, entry.path, nullptr);
            node.setProperty ("originalFile", entry.path, nullptr);
            node.setProperty ("artist", entry.artist, nullptr);
            node.setProperty ("length", entry.seconds, nullptr);
            node.setProperty ("duration", entry.seconds, nullptr);
            setIfMissing (node, "source", entry.path);
            setIfMissing (node, nameKey, entry.baseName);

            if (entry.isTrack)
            {
                setIfMissing (node, "filename", entry.baseName);
                setIfMissing (node, "title", entry.baseName);
            }
            else
            {
                const auto legal = juce::File::createLegalFileName (entry.baseName);
                node.setProperty ("title", legal, nullptr);
                node.setProperty ("filename", legal, nullptr);
                node.setProperty ("source", entry.path, nullptr);
                samplesChanged = true;
            }

            node.setProperty (uidKey, nextUID(), nullptr);

            if (fresh)
            {
                auto& list = entry.isTrack ? tracks : samples;
                auto& index = entry.isTrack ? trackIndex : sampleIndex;
                list.appendChild (node, nullptr);
                index.byPath.emplace (entry.path, node);
                index.indexedChildren = list.getNumChildren();
            }
        }
    }

    progressEntered += (int) batch.entries.size();

    if (samplesChanged)
        sendChangeMessage();

    const auto now = juce::Time::getMillisecondCounter();
    if (batch.last || now - lastProgressAnnouncement >= (juce::uint32) progressIntervalMs)
    {
        lastProgressAnnouncement = now;
        if (batch.last)
        {
            progressRunning = false;
            scanActive = false;
        }
        progressBroadcaster.sendChangeMessage();
    }

    if (batch.last && scanWanted)
        startScanIfReady();
}

ScanProgress LibraryManager::getScanProgress() const noexcept
{
    return { progressSeen.load(), progressEntered.load(), progressSkipped.load(), progressRunning.load() };
}

//==============================================================================
juce::CriticalSection& LibraryManager::getListLock()
{
    static juce::CriticalSection lock;
    return lock;
}

juce::ValueTree LibraryManager::snapshotOf (const juce::Identifier& listName) const
{
    const juce::ScopedLock sl (getListLock());
    for (const auto& list : { samples, tracks, presets, packs })
        if (list.getType() == listName)
            return list.createCopy();
    return {};
}

juce::ValueTree LibraryManager::getPresetsListFor (const juce::String& pluginName)
{
    const juce::ScopedLock sl (getListLock());
    const auto type = pluginName.retainCharacters ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_");
    return presets.getOrCreateChildWithName (type.isNotEmpty() ? type : juce::String ("Plugin"), nullptr);
}

juce::ValueTree LibraryManager::getPackMeta (const juce::String& product, int id)
{
    if (product.isEmpty())
        return {};

    juce::ValueTree node;
    {
        const juce::ScopedLock sl (getListLock());
        node = packs.getOrCreateChildWithName (product, nullptr).getChildWithProperty (idKey, id);
    }

    if (! node.isValid())
    {
        if (product == clipPackProduct)
            api.getPackInfo (id);
        else
            api.getPresetPackInfo (id);
    }
    return node;
}

juce::ValueTree LibraryManager::getPackMeta (const juce::String& product, const juce::String& name)
{
    if (product.isEmpty())
        return {};

    juce::ValueTree node;
    {
        const juce::ScopedLock sl (getListLock());
        node = packs.getOrCreateChildWithName (product, nullptr).getChildWithProperty (nameKey, name);
    }

    if (! node.isValid())
        api.send (product == clipPackProduct ? endpoints::clipPackRecordByName (name)
                                             : endpoints::presetPackRecordByName (product, name));
    return node;
}

void LibraryManager::updatePackMeta (const juce::String& product, juce::ValueTree pack)
{
    if (product.isEmpty() || ! pack.hasProperty (idKey) || ! pack.hasProperty (nameKey))
        return;

    const juce::ScopedLock sl (getListLock());
    auto list = packs.getOrCreateChildWithName (product, nullptr);
    auto node = list.getChildWithProperty (idKey, pack.getProperty (idKey));

    if (! node.isValid())
    {
        if (auto sameName = list.getChildWithProperty (nameKey, pack.getProperty (nameKey)); sameName.isValid())
            list.removeChild (sameName, nullptr);
        node = juce::ValueTree (packType);
        list.appendChild (node, nullptr);
    }

    if (node == pack)
        return;

    node.removeAllProperties (nullptr);
    node.copyPropertiesFrom (pack, nullptr);
}

juce::ValueTree LibraryManager::getClip (int id)
{
    {
        const juce::ScopedLock sl (getListLock());
        for (const auto& list : { samples, tracks })
        {
            if (auto node = list.getChildWithProperty (idKey, id); node.isValid())
                return node;
            if (auto node = list.getChildWithProperty (uidKey, id); node.isValid())
                return node;
        }
    }

    juce::ValueTree clip (clipType);
    clip.setProperty (idKey, id, nullptr);
    {
        const juce::ScopedLock sl (getListLock());
        samples.appendChild (clip, nullptr);
    }
    api.getClipInfo (id, false, false);
    return clip;
}

bool LibraryManager::buildBasicMetData (juce::ValueTree& node, bool)
{
    const auto path = node.getProperty (pathKey).toString().replace ("\\", "/").replace ("//", "/").replace ("C:/", "/");
    if (! juce::File::isAbsolutePath (path))
        return false;

    const juce::File file (path);
    AudioFileFacts facts;
    if (! readAudioFileFacts (formatManager, file, facts))
        return false;

    const auto base = file.getFileNameWithoutExtension();
    setIfMissing (node, "filename", base);
    setIfMissing (node, nameKey, base);
    setIfMissing (node, "title", base);
    setIfMissing (node, "source", file.getFullPathName());
    setIfMissing (node, "length", facts.seconds);
    setIfMissing (node, "duration", facts.seconds);
    setIfMissing (node, "artist", file.getParentDirectory().getFileName());
    return true;
}

int LibraryManager::nextUID()
{
    if (uidCounter <= 0)
        uidCounter = 1;
    const int uid = uidCounter;
    uidCounter = uid == std::numeric_limits<int>::max() ? 1 : uid + 1;
    return uid;
}

bool LibraryManager::isPresetOwned (const juce::ValueTree& preset, int userId)
{
    const auto dirty = preset.getProperty ("dirty");
    const bool modified = dirty.isVoid() || (bool) dirty;
    const auto asset = preset.getChildWithName ("asset");

    if (! modified && storePriceOf (preset.getProperty ("price")).isFree())
        return true;
    if (! modified && preset.getProperty ("pack").toString() == "Core")
        return true;
    if ((bool) preset.getProperty (ownedKey, false))
        return true;
    if ((bool) asset.getProperty (ownedKey, false))
        return true;
    return toIntChecked (asset.getProperty ("producer_id", -11)).value_or (-11) == userId;
}

//==============================================================================
void LibraryManager::addContentListener (ContentListener* listener)
{
    contentListeners.add (listener);
}

void LibraryManager::removeContentListener (ContentListener* listener)
{
    contentListeners.remove (listener);
}

void LibraryManager::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source == &api)
        handleReplies();
}

void LibraryManager::handleReplies()
{
    const auto replies = api.getRecentResponses();
    for (int i = replies.size(); --i >= 0;)
    {
        const auto& reply = replies.getReference (i);

        if (isServiceAddress (reply.url, endpoints::clipPackPath))
        {
            updatePackMeta (clipPackProduct, reply.tree);
        }
        else if (isServiceAddress (reply.url, endpoints::packListPath))
        {
            // A list that names no product cannot be filed; the others still are.
            const auto& names = reply.url.getParameterNames();
            const auto index = names.indexOf ("product");
            const auto product = index >= 0 ? reply.url.getParameterValues()[index] : juce::String();
            if (product.isEmpty())
                continue;

            for (const auto& pack : reply.tree.getChildWithName ("packs"))
                updatePackMeta (product, pack);
        }
        else if (isServiceAddress (reply.url, endpoints::clipPurchasePath))
        {
            // A clip id that is not a whole number in range names no clip.
            if (const auto clipId = toIntChecked (reply.tree["clip_id"]))
            {
                auto clip = getClip (*clipId);
                const juce::ScopedLock sl (getListLock());
                clip.setProperty (ownedKey, 1, nullptr);
            }
        }
        else if (isFinishedDownload (reply))
        {
            // An archive that someone else put where a failed download was to land is not installed.
            const juce::File file (reply.text);
            if (API_Adaptor::isSucceededDownload (reply) && file.getFileExtension() == ".zip" && isRegularFile (file))
            {
                api.removeResponse (reply); // at once: nothing installs twice
                installDownloadedArchive (file);
            }
            api.removeOldResponses();
        }
    }

    sendChangeMessage();
}

bool LibraryManager::installDownloadedArchive (const juce::File& archive)
{
    if (archive.getFileExtension() != ".zip" || ! isRegularFile (archive) || installer == nullptr)
        return false;

    ++pendingInstalls;
    return installer->add ([this, archive, guard = lifeGuard] (const StopRequest& shouldStop) {
        const bool begun = ! shouldStop();
        auto result = begun ? installContentArchive (archive, appDir, {}, shouldStop) : ContentArchiveResult();

        // Told here, once: the message thread may no longer run posted work (the library goes, the process ends).
        if (! begun || result.interrupted)
        {
            result.archive = archive;
            result.interrupted = true;
            leaveForTheNextStart (result);
            --pendingInstalls;
            return;
        }
        const bool succeeded = result.succeeded;

        if (juce::MessageManager::getInstanceWithoutCreating() == nullptr)
        {
            --pendingInstalls;
            return;
        }

        juce::MessageManager::callAsync ([guard, archive, succeeded] {
            const juce::ScopedLock sl (guard->lock);
            if (guard->owner != nullptr)
                guard->owner->finishInstall (archive, succeeded);
        });
    });
}

void LibraryManager::announceInstalledContent()
{
    postToMessageThread ([] (LibraryManager& m) {
        m.contentListeners.call ([] (ContentListener& l) { l.libraryContentInstalled(); });
        m.rescan();
        m.sendChangeMessage();
    });
}

void LibraryManager::finishInstall (const juce::File&, bool succeeded)
{
    displayMessageWindow (succeeded ? "New Presets Installed" : "Install Failed");

    if (succeeded)
    {
        contentListeners.call ([] (ContentListener& l) { l.libraryContentInstalled(); });
        rescan();
    }

    --pendingInstalls;
    sendChangeMessage();
}
} // namespace vexley
