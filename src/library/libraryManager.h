#pragma once

// The content library: the process-wide index of local content (short samples and longer tracks found on
// disk, each plug-in's preset list, pack metadata per product), its five files in the library folder, its
// own service client, and the installation of downloaded content packs.
//
// Who changes what:
// - The "Samples", "Tracks" and "Packs" trees (and "Library" with "directories") change on the message thread
//   only. The reader and the audio scanner work on private data and hand it over in batches that the message
//   thread merges; the message thread holds getListLock () while it changes these trees.
// - The "Presets" tree holds one list per plug-in; the plug-ins and their preset searchers change their own
//   list under the same lock (on any thread), as they always have.
// - Readers on other threads (a search thread) hold getListLock () briefly while they read, or take a deep
//   copy with snapshotOf (); readers on the message thread need neither.

#include "foundation/ExitWatch.h"
#include "foundation/SharedFiles.h"
#include "foundation/ValueTreeReader.h"
#include "library/LibraryScanner.h"
#include "service/API_Adaptor.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_data_structures/juce_data_structures.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

namespace vexley
{
/** What the audio scanner has done so far: files the walk reached, files entered as nodes, files left out
    (previews, "Starvane" folders, unreadable or damaged audio, anything not a regular file). */
struct ScanProgress
{
    int filesSeen = 0;
    int filesEntered = 0;
    int filesSkipped = 0;
    bool running = false;
};

/** The content library. One per generation of the shared object: MySharedData::getLibrary creates it and
    the shared object deletes it. It must not hold a MySharedData holder (the shared object owns it).

    Threads: construction on whichever thread first asks for the library (it never waits for the message
    thread: the steps that need the message thread run there, at once when constructed there, posted
    otherwise); destruction where the shared object goes. getPresetsListFor, getListLock, getPresetLock,
    snapshotOf, getScanProgress, isPresetOwned, add/removeContentListener, hasLoaded and buildBasicMetData
    (on a node nobody else uses) on any thread. Everything else on the message thread. */
class LibraryManager : public juce::ChangeBroadcaster,
                       public juce::ChangeListener,
                       public juce::ValueTree::Listener
{
public:
    LibraryManager();

    /** Stops and joins the reader and the scanner, lets a load that has not landed yet land, cuts an install
        under way short between entries (it and the queued ones wait in the user folder for the next start),
        then writes the five library files, each atomically (a file that cannot be written keeps its old
        content). */
    ~LibraryManager() override;

    //==============================================================================
    /** The child of the "Presets" tree whose type is the plug-in name, created when missing. The same
        object for the library's whole life: loading the "Presets" file merges into it. Any thread (takes
        the lists' lock). */
    juce::ValueTree getPresetsListFor (const juce::String& pluginName);

    /** The "pack" node with that "id" under the product's pack list, or an invalid tree; when missing,
        the service is asked for it ("Glimmerbox": clip packs; every other product: preset packs). */
    juce::ValueTree getPackMeta (const juce::String& product, int id);

    /** The same by "name". */
    juce::ValueTree getPackMeta (const juce::String& product, const juce::String& name);

    /** Stores a pack reply under the product: matched by "id"; a node of the same "name" but another id is
        replaced; a reply without "id" or "name" is ignored. */
    void updatePackMeta (const juce::String& product, juce::ValueTree pack);

    /** The audio node with that "id" (then that "UID") in Samples, then Tracks; otherwise a new "clip"
        placeholder appended to Samples, whose record is asked for once. */
    juce::ValueTree getClip (int id);

    /** Fills the node's missing file properties ("filename", "name", "title", "source", "length",
        "duration", "artist") from the audio file at its "path". Returns false (node unchanged) when the file
        is missing, not a regular file, unreadable or has no usable sample rate. The flag is not read. */
    bool buildBasicMetData (juce::ValueTree& node, bool unused = false);

    /** Hands out the next "UID" (continuing from the stored counter, above every node's). */
    int nextUID();

    /** The counter's current value (the next UID nextUID would hand out). */
    int peekNextUID() const noexcept { return uidCounter; }

    /** The ownership rule: not modified and free (storePriceOf), or not modified and in "Core"; or "owned" on the preset
        or its "asset"; or the asset's "producer_id" is the user. */
    static bool isPresetOwned (const juce::ValueTree& preset, int userId);

    //==============================================================================
    /** The one lock of the library's lists (recursive, process-wide: a plug-in may hold it while the
        shared object changes generation). Held briefly only: by the message thread while it changes a list,
        by plug-ins around their preset list and meta entry, by readers on other threads while they read. */
    static juce::CriticalSection& getListLock();

    /** The same lock under the name the preset code has always used. */
    static juce::CriticalSection& getPresetLock() { return getListLock(); }

    /** A deep copy of "Samples", "Tracks", "Presets" or "Packs" taken under the lock; invalid for any other
        name. Any thread. */
    juce::ValueTree snapshotOf (const juce::Identifier& listName) const;

    /** Whether the library files have been loaded into the trees (the scan starts only after that). */
    bool hasLoaded() const noexcept { return loadLanded.load(); }

    //==============================================================================
    /** The scan's progress. Any thread. Announced by progressBroadcaster at most every 100 ms while a scan
        runs, and once when it ends. */
    ScanProgress getScanProgress() const noexcept;

    /** Scans the audio folders again (a running scan makes one more pass when it ends). */
    void rescan();

    /** The folders the audio scanner walks: the existing "dir" folders of "directories", then the
        downloads folder when it exists. */
    juce::StringArray getScanFolders() const;

    //==============================================================================
    /** Told on the message thread after a content archive was installed, so that the plug-ins refresh
        their preset lists. Listeners must only post work from the callback. */
    struct ContentListener
    {
        virtual ~ContentListener() = default;
        virtual void libraryContentInstalled() = 0;
    };

    /** Any thread. */
    void addContentListener (ContentListener* listener);
    void removeContentListener (ContentListener* listener);

    //==============================================================================
    /** Handles the replies of api: pack lists and pack records into Packs, clip purchases marked owned,
        finished ".zip" downloads installed (off the message thread). */
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override { sendChangeMessage(); }
    void valueTreeChildAdded (juce::ValueTree&, juce::ValueTree&) override { sendChangeMessage(); }
    void valueTreeParentChanged (juce::ValueTree&) override { sendChangeMessage(); }
    void valueTreeRedirected (juce::ValueTree&) override { sendChangeMessage(); }
    void valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree&, int) override { sendChangeMessage(); }
    void valueTreeChildOrderChanged (juce::ValueTree&, int, int) override { sendChangeMessage(); }

    //==============================================================================
    /** Installs a finished download on a background thread: refused when not exactly ".zip" or not a
        regular file. Afterwards, on the message thread: the message to the user, the content listeners, a
        rescan. An install cut short (the library goes, the process exits) moves its archive into the user
        folder, whose waiting archives the next start installs, and says so from the installing thread.
        Returns whether an installation was started. */
    bool installDownloadedArchive (const juce::File& archive);

    /** Content was installed by someone else (the archives waiting at start-up): on the message thread, the
        content listeners hear of it and the audio folders are scanned again. Any thread. */
    void announceInstalledContent();

    /** Installations started and not yet finished. Any thread. */
    int getPendingInstallCount() const noexcept { return pendingInstalls.load(); }

    //==============================================================================
    /** The library's own service client. */
    API_Adaptor api;

    /** The trees. libraryTree holds, in this order, "Packs", "Presets", "Samples", "Tracks" (the same
        objects as below) and "directories". */
    juce::ValueTree libraryTree { "Library" };
    juce::ValueTree samples { "Samples" };
    juce::ValueTree tracks { "Tracks" };
    juce::ValueTree presets { "Presets" };
    juce::ValueTree packs { "Packs" };

    /** The folders read from the Settings file's "PathList" (existing ones, each once); written back. */
    juce::FileSearchPath libraryPaths;

    /** The basic audio formats (WAV, AIFF, FLAC, Ogg Vorbis, MP3). */
    juce::AudioFormatManager formatManager;

    /** Announces scan progress (see getScanProgress). Message thread. */
    juce::ChangeBroadcaster progressBroadcaster;

    static constexpr const char* clipPackProduct = "Glimmerbox";
    static constexpr int firstUID = 10000;
    static constexpr int progressIntervalMs = 100;
    static constexpr juce::int64 maxLibraryFileBytes = 256 * 1024 * 1024;

    /** What one library file may build: an entry is a node with about ten properties, so this holds some
        350,000 entries, and a file of tiny hostile nodes stops at a few hundred megabytes. A pack's node keeps
        the fields of the service's reply for it (replyTreeLimits), so the lookups leave room for many. */
    static constexpr ValueTreeLimits libraryFileLimits { 4 * 1000 * 1000, 64 * 1000 * 1000, 20 * 1000 };

    /** The five files, in the order they are written. */
    static juce::StringArray getLibraryFileNames() { return { "Samples", "Tracks", "Presets", "Packs", "Settings" }; }

private:
    friend class LibraryReader;
    friend class AudioScanner;

    struct LifeGuard;

    void runMessageThreadSteps();
    void postToMessageThread (std::function<void (LibraryManager&)> work);
    void postLoad (LibraryReader::Result result);
    void postScanBatch (AudioScanner::Batch batch);
    void landLoad (const LibraryReader::Result& result);
    /** Lands the load here when it has not landed yet: the reader's result when it has one, else the files
        read on this thread. For the writes at the library's end and the process's, which come when they come:
        a reader the machine ran late would otherwise leave every change of the run unwritten. */
    void landLoadNow();
    /** The process's end: writes the changes still pending, the load landed first. */
    void writeAtExit();
    void applyScanBatch (const AudioScanner::Batch& batch);
    void startScanIfReady();
    void handleReplies();
    void finishInstall (const juce::File& archive, bool succeeded);
    /** Writes the lists that changed (and any whose file is missing), each merged with what the file holds
        now. Waits a while for the lists' lock, then leaves the write pending. */
    void writeLibraryFiles();
    /** Writes the folder list into the Settings file, merged with what the file holds now; nothing when nothing
        changed. */
    void writeFolderList();
    void readSettingsFile();
    juce::ValueTree findAudioNode (bool track, const juce::String& path);

    std::shared_ptr<LifeGuard> lifeGuard;
    std::unique_ptr<LibraryReader> reader;
    std::unique_ptr<AudioScanner> scanner;
    /** Installs downloaded archives one at a time, off the message thread ("Pack Installer"). */
    class ArchiveInstaller;
    std::unique_ptr<ArchiveInstaller> installer;

    int uidCounter = firstUID;
    bool messageStepsDone = false;
    bool scanWanted = false; // message thread: one more walk when the current one ends
    bool scanActive = false; // message thread: a walk has started and its last batch has not landed
    bool shuttingDown = false;
    std::atomic<bool> loadLanded { false };
    std::atomic<int> pendingInstalls { 0 };

    std::atomic<int> progressSeen { 0 }, progressEntered { 0 }, progressSkipped { 0 };
    std::atomic<bool> progressRunning { false };
    juce::uint32 lastProgressAnnouncement = 0;

    // Message thread: each list's nodes by "path", rebuilt when the list changed behind the index.
    struct PathIndex
    {
        std::unordered_map<juce::String, juce::ValueTree> byPath;
        int indexedChildren = -1;
    };
    PathIndex sampleIndex, trackIndex;

    juce::ListenerList<ContentListener, juce::Array<ContentListener*, juce::CriticalSection>> contentListeners;

    /** Marks its list changed, on whichever thread changes it (under the lists' lock). */
    struct ListWatch final : juce::ValueTree::Listener
    {
        ListWatch (LibraryManager& o, unsigned b) : owner (o), bit (b) {}
        void mark() noexcept
        {
            owner.changedLists.fetch_or (bit);
            owner.writesSoon->changed();
        }
        void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override { mark(); }
        void valueTreeChildAdded (juce::ValueTree&, juce::ValueTree&) override { mark(); }
        void valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree&, int) override { mark(); }
        void valueTreeChildOrderChanged (juce::ValueTree&, int, int) override { mark(); }
        LibraryManager& owner;
        const unsigned bit;
    };

    // Each list file, and the folder list, merges with what other copies of the plug-in wrote to it since it
    // was read. A file linked from the library folder is written where the link leads at that write.
    std::vector<SharedTreeFile> listFiles;
    std::optional<SharedTreeFile> folderListFile;
    std::atomic<bool> folderListRead { false }; // the exit may come while the constructor is still at work
    std::atomic<unsigned> changedLists { 0 };   // one bit per list, in the files' order
    // The lists are written a moment after they change (once they have been read); the exit writes what is
    // still pending. Let go first thing in the destructor.
    std::optional<WriteSoon> writesSoon { std::in_place, [this] { writeLibraryFiles(); } };
    ListWatch samplesWatch { *this, 1u << 0 }, tracksWatch { *this, 1u << 1 }, presetsWatch { *this, 1u << 2 },
        packsWatch { *this, 1u << 3 };
    std::optional<exitwatch::SaveAtExit> savesAtExit { std::in_place, [this] { writeAtExit(); } };

    JUCE_DECLARE_WEAK_REFERENCEABLE (LibraryManager)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LibraryManager)
};
} // namespace vexley
