/*
 * Runs the long preset jobs of one plug-in (refresh, download, export) on a background thread
 * while the plug-in itself is touched on the message thread. launch hands each scanner to a
 * process-wide registry that owns it; run picks the job from the task number and, once done, posts
 * a callback that takes the scanner out again and destroys it. The jobs are built from blocking
 * steps such as loadSync and saveSync, which start something through onMessageThread and then poll
 * until the plug-in is idle. A stop request ends those polls early, so each job has to check it
 * between steps.
 */
#include "library/PresetScanner.h"
#include "foundation/ExitWatch.h"

#include "core/InternalPlugin.h"
#include "foundation/MessageSink.h"
#include "foundation/OutsideNumbers.h"
#include "foundation/Platform.h"
#include "foundation/RegularFiles.h"
#include "foundation/Shared.h"
#include "library/libraryManager.h"
#include "service/DownloadNaming.h"
#include "service/Endpoints.h"

#include <memory>
#include <mutex>
#include <vector>

namespace vexley
{
namespace
{
// scanners[i] and targets[i] describe the same scan, so an insertion or removal must change both
// vectors within one hold of lock.
struct Registry
{
    juce::CriticalSection lock;
    std::vector<std::unique_ptr<Preset_Scanner>> scanners;
    // Used for comparison and not dereferenced, so an entry may outlast its plug-in.
    std::vector<const InternalPlugin*> targets; // beside scanners, same order
};

Registry& registry()
{
    static Registry r;
    return r;
}

/** One posted plug-in operation: the waiting thread may give up on it, but never while it runs. */
struct PostedCall
{
    // Held while the operation runs, so a waiter that takes it finds the operation either not
    // begun or finished. It also guards the two flags.
    std::mutex running;
    bool abandoned = false;
    bool ran = false;
    juce::WaitableEvent done;
};

juce::String percentText (double value) { return juce::String (value, 1); }
} // namespace

juce::String Preset_Scanner::exportFolderName()
{
    // The name ends in U+2069, an invisible Unicode formatting character, so it does not equal a
    // plain "pack_installers" typed by hand.
    return juce::String ("pack_installers") + juce::String::charToString ((juce::juce_wchar) 0x2069);
}

Preset_Scanner::Preset_Scanner (InternalPlugin& p, int t, int poll)
    : juce::Thread ("OV Content RESCANNER"),
      reportFile (platform::userDesktopFolder().getChildFile ("broken clip list.txt")),
      exportFolder (platform::userDesktopFolder().getChildFile (exportFolderName())),
      task (t),
      plugin (&p),
      pollStepMs (juce::jmax (1, poll))
{
    // Each new scanner starts with an empty report; the lines of an earlier scan are gone from
    // here on.
    reportFile.deleteFile();
    reportFile.create();
}

Preset_Scanner::~Preset_Scanner()
{
    signalThreadShouldExit();
    exitwatch::waitForThreadToEnd (*this); // every wait inside run gives up on a stop request
}

//==============================================================================
Preset_Scanner* Preset_Scanner::launch (InternalPlugin& target, int taskNumber, int pollStepMs)
{
    // The scanner goes into the registry before its thread starts. The other way round, a short
    // run could post its own removal before there was an entry to remove, and the finished scanner
    // would stay listed.
    auto scanner = std::make_unique<Preset_Scanner> (target, taskNumber, pollStepMs);
    auto* raw = scanner.get();
    {
        auto& r = registry();
        const juce::ScopedLock sl (r.lock);
        r.scanners.push_back (std::move (scanner));
        r.targets.push_back (&target);
    }

    if (! exitwatch::startWithSignalsHeld ([raw] { return raw->startThread (juce::Thread::Priority::background); }))
    {
        auto& r = registry();
        // Declared outside the locked block, so the scanner that did not start is destroyed after
        // the lock is released.
        std::unique_ptr<Preset_Scanner> failed;
        {
            const juce::ScopedLock sl (r.lock);
            // Searched by pointer, because other threads may have shifted the positions since the
            // entry was added.
            for (size_t i = 0; i < r.scanners.size(); ++i)
                if (r.scanners[i].get() == raw)
                {
                    failed = std::move (r.scanners[i]);
                    r.scanners.erase (r.scanners.begin() + (std::ptrdiff_t) i);
                    r.targets.erase (r.targets.begin() + (std::ptrdiff_t) i);
                    break;
                }
        }
        return nullptr;
    }
    // The registry keeps ownership: the pointer goes stale once the callback posted by run, or
    // stopScannersFor, has destroyed the scanner.
    return raw;
}

// Moves the target's scanners out of the registry under the lock, then stops them with the lock
// free, so that waiting here does not block other users of the registry.
void Preset_Scanner::stopScannersFor (const InternalPlugin* target, int timeoutMs)
{
    std::vector<std::unique_ptr<Preset_Scanner>> stopping;
    {
        auto& r = registry();
        const juce::ScopedLock sl (r.lock);
        // Walks from the back, so that erasing an entry does not shift those still to be visited.
        for (size_t i = r.scanners.size(); i-- > 0;)
            if (r.targets[i] == target)
            {
                stopping.push_back (std::move (r.scanners[i]));
                r.scanners.erase (r.scanners.begin() + (std::ptrdiff_t) i);
                r.targets.erase (r.targets.begin() + (std::ptrdiff_t) i);
            }
    }

    // All are told to stop before the first wait, so they wind down side by side.
    for (auto& scanner : stopping)
        scanner->signalThreadShouldExit();
    // The timeout counts for each scanner separately: three scanners and 100 ms can take 300 ms
    // here. A negative value waits without limit.
    for (auto& scanner : stopping)
        scanner->waitForThreadToExit (timeoutMs < 0 ? -1 : timeoutMs);
    // Destroyed here: a scanner that did not stop in time is waited for by its destructor.
}

// A scanner whose thread has ended but which is still listed does not count here, unlike in
// countRunning.
bool Preset_Scanner::isRunningFor (const InternalPlugin* target)
{
    auto& r = registry();
    const juce::ScopedLock sl (r.lock);
    for (size_t i = 0; i < r.scanners.size(); ++i)
        if (r.targets[i] == target && r.scanners[i]->isThreadRunning())
            return true;
    return false;
}

// Counts registry entries, so a scanner that has finished its job is included until the message
// thread has removed it.
int Preset_Scanner::countRunning()
{
    auto& r = registry();
    const juce::ScopedLock sl (r.lock);
    return (int) r.scanners.size();
}

//==============================================================================
bool Preset_Scanner::onMessageThread (const std::function<void (InternalPlugin&)>& fn)
{
    // Already on the message thread, fn has to run directly: waiting below for a callback that
    // needs this same thread would not end. The result tells whether fn ran, here and on the
    // posted path.
    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        if (auto* p = plugin.get())
        {
            fn (*p);
            return true;
        }
        return false;
    }

    if (threadShouldExit() || juce::MessageManager::getInstanceWithoutCreating() == nullptr)
        return false;

    // Shared with the callback, which may come up after the waiting thread has given up and
    // returned; the mutex and flags must still exist then.
    auto call = std::make_shared<PostedCall>();
    // fn is captured by reference, which holds because this function returns only once the
    // callback is through with fn or abandoned is set, after which the callback leaves fn alone.
    juce::MessageManager::callAsync ([call, weak = plugin, &fn] {
        {
            const std::lock_guard<std::mutex> lock (call->running);
            if (! call->abandoned)
                if (auto* p = weak.get())
                {
                    fn (*p);
                    call->ran = true;
                }
        }
        // Signalled even when the plug-in is gone, so the waiter returns false instead of polling
        // on.
        call->done.signal();
    });

    // Waits in 10 ms slices to notice a stop request. The message thread may itself be waiting for
    // this thread to end, and then the callback cannot run.
    while (! call->done.wait (10))
    {
        if (threadShouldExit())
        {
            // Taking the mutex waits out an fn in progress, so the locals it refers to stay alive
            // until it is done. If it did run, the result is true despite the stop request.
            const std::lock_guard<std::mutex> lock (call->running);
            if (call->ran)
                return true;
            call->abandoned = true;
            return false;
        }
    }
    return call->ran;
}

// Also false when the question could not be asked (plug-in gone, stop requested), so the polling
// loops test threadShouldExit themselves. countDownloads adds the plug-in's downloads to its loads
// and saves.
bool Preset_Scanner::pluginIsBusy (bool countDownloads)
{
    bool busy = false;
    onMessageThread ([&] (InternalPlugin& p) {
        busy = p.isLoading() || p.isSaving() || (countDownloads && p.api.isDownloading (juce::File()));
    });
    return busy;
}

void Preset_Scanner::appendReportLine (const juce::String& line)
{
    // An output stream on an existing file starts at its end, so this appends. The stream closes
    // after each line; if the file cannot be opened, the line is dropped.
    if (juce::FileOutputStream out (reportFile); out.openedOk())
        out.writeText (line + "\r\n", false, false, nullptr);
}

void Preset_Scanner::showProgress (const juce::String& text)
{
    displayMessageWindow (text);
}

juce::File Preset_Scanner::exportRoot()
{
    juce::String name;
    onMessageThread ([&] (InternalPlugin& p) { name = p.getName(); });
    // A plug-in called "My Synth" exports into "My_Synth".
    return exportFolder.getChildFile (name.replaceCharacter (' ', '_'));
}

//==============================================================================
void Preset_Scanner::run()
{
    switch (task)
    {
        case refreshCurrentPreset:
            // Both records asked for and waited for on this thread, the preset's first: it may name another clip.
            refreshRecordSync();
            refreshClipRecordSync();
            break;
        case refreshAllPresets:
            refreshAll();
            break;
        case downloadAllPackPresets:
            loadAllPackPresets();
            break;
        case exportCurrent:
        {
            juce::String name;
            onMessageThread ([&] (InternalPlugin& p) { name = p.getCurrentPresetName(); });
            exportPreset (name);
            break;
        }
        case exportAllPacksTask:
            exportAllPacks();
            break;
        default:
            break;
    }

    // A launched scanner goes on the message thread once it is done (unless its plug-in stopped it first).
    if (juce::MessageManager::getInstanceWithoutCreating() != nullptr)
        juce::MessageManager::callAsync ([self = this] {
            // Declared before the lock, so it is destroyed after it: the scanner's destructor,
            // which waits for run to return, works with the registry free. self is compared but
            // not dereferenced, because stopScannersFor may already have destroyed the scanner.
            std::unique_ptr<Preset_Scanner> finished;
            auto& r = registry();
            const juce::ScopedLock sl (r.lock);
            for (size_t i = 0; i < r.scanners.size(); ++i)
                if (r.scanners[i].get() == self)
                {
                    finished = std::move (r.scanners[i]);
                    r.scanners.erase (r.scanners.begin() + (std::ptrdiff_t) i);
                    r.targets.erase (r.targets.begin() + (std::ptrdiff_t) i);
                    break;
                }
        });
}

// Loads a preset and waits in three stages: for activity to begin, for loading and saving to end,
// and for a stretch of quiet. True only if the named preset is the current one at the end.
bool Preset_Scanner::loadSync (const juce::String& name)
{
    lastLoadWait = {};
    if (! onMessageThread ([&] (InternalPlugin& p) { p.loadPreset (name); }))
        return false;

    const auto isCurrent = [&] {
        bool current = false;
        onMessageThread ([&] (InternalPlugin& p) { current = p.getCurrentPresetName() == name; });
        return current;
    };

    // A missing preset starts a download rather than a load: that counts as started too, and is waited for.
    while (lastLoadWait.startPolls < startPolls && ! threadShouldExit())
    {
        ++lastLoadWait.startPolls;
        if (pluginIsBusy (true))
        {
            lastLoadWait.started = true;
            break;
        }
        juce::Thread::sleep (pollStepMs);
    }

    // No activity was seen within startPolls polls. The load may have finished between two polls,
    // so the current preset's name decides.
    if (! lastLoadWait.started)
        return ! threadShouldExit() && isCurrent();

    // Downloads are left out here; the quiet stretch below counts them.
    while (! threadShouldExit() && pluginIsBusy (false))
        juce::Thread::sleep (pollStepMs);

    // Ends after an unbroken run of quiet polls, and any activity starts the run afresh. Were
    // settlePolls 3, counter would go 0, 1, 2, 3 and stop at the fourth quiet poll; after activity
    // it restarts at 1 and stops at the third.
    for (int counter = 0;;)
    {
        juce::Thread::sleep (pollStepMs);
        if (threadShouldExit())
            return false;
        if (pluginIsBusy (true))
        {
            counter = 1;
            lastLoadWait.quietPolls = 0;
            continue;
        }
        ++lastLoadWait.quietPolls;
        if (counter == settlePolls)
            break;
        ++counter;
    }

    // The load may have failed, leaving another preset current: nothing may then act on that one.
    return isCurrent();
}

// Fetches the current preset's service record and merges it into the plug-in. False when the
// preset has no name, no record came back, a stop was requested or the plug-in is gone.
bool Preset_Scanner::refreshRecordSync()
{
    ServiceRequest request;
    onMessageThread ([&] (InternalPlugin& p) {
        const auto meta = p.getPresetMetaData();
        auto name = meta.getProperty ("name").toString();
        if (name.isEmpty())
            name = meta.getProperty ("preset_name").toString();
        if (name.isNotEmpty())
            request = endpoints::presetRecordByName (name, p.getName(), true);
    });

    if (request.isEmpty() || threadShouldExit())
        return false;

    // The network call blocks this thread, between two visits to the message thread, so the
    // interface stays free meanwhile.
    const auto reply = api.blockingCall (request.url, request.timeoutMs, request.method, API_Adaptor::ReplyHandling::keep);
    // The record is the reply's first child. A reply without children yields an invalid tree,
    // which the next test catches.
    const auto record = reply.tree.getChild (0);
    if (! record.isValid() || threadShouldExit())
        return false;

    return onMessageThread ([&] (InternalPlugin& p) { p.updateMetadata (record); });
}

bool Preset_Scanner::refreshClipRecordSync()
{
    ServiceRequest request;
    int clipId = -1;
    onMessageThread ([&] (InternalPlugin& p) {
        clipId = p.getAssetId();
        // An id of -1 means the plug-in has no clip id; the clip is then looked up by the preset's
        // sample bank name, if there is one.
        if (clipId != -1)
            request = endpoints::clipRecord (clipId, p.isPresetOwned(), true);
        else if (const auto bank = p.getPresetMetaData().getProperty ("SampleBankName").toString(); bank.isNotEmpty())
            request = endpoints::clipRecordForSample (bank);
    });

    if (threadShouldExit())
        return false;
    if (request.isEmpty())
        return true; // no clip: nothing to refresh

    const auto reply = api.blockingCall (request.url, request.timeoutMs, request.method, API_Adaptor::ReplyHandling::keep);
    const auto record = reply.tree;
    // A reply without an id is refused. When the clip was asked for by id, the reply must carry
    // that same id, compared as text; a lookup by bank name accepts whatever id comes back.
    if (! record.hasProperty ("id") || (clipId != -1 && record.getProperty ("id").toString() != juce::String (clipId))
        || threadShouldExit())
        return false;

    return onMessageThread ([&] (InternalPlugin& p) { p.addAssetMetaData (record); });
}

void Preset_Scanner::saveSync (bool)
{
    onMessageThread ([] (InternalPlugin& p) { p.saveCurrentPreset(); });

    // Sleeps before the first test, giving the save one poll step to show up as busy.
    do
        juce::Thread::sleep (pollStepMs);
    while (! threadShouldExit() && pluginIsBusy (false));

    // The name is read again after the save, and nothing is uploaded unless a file for it exists.
    // After a stop request onMessageThread refuses the call, so the upload is left out too.
    onMessageThread ([] (InternalPlugin& p) {
        const auto file = p.getFileForPreset (p.getCurrentPresetName());
        if (existsAsNonFolder (file))
            p.api.uploadPreset (p.getPresetMetaData(), file);
    });
}

void Preset_Scanner::refreshAll()
{
    struct Item
    {
        juce::String name;
        double version = 0.0;
    };
    // Plain copies of names and versions, so the long loop below needs neither the tree nor its
    // lock.
    std::vector<Item> items;

    onMessageThread ([&] (InternalPlugin& p) {
        auto list = p.bindPresetListForTests();
        const juce::ScopedLock sl (LibraryManager::getListLock());
        for (auto entry : list)
        {
            auto name = entry.getProperty ("name").toString();
            if (name.isEmpty())
                name = entry.getProperty ("preset_name").toString();
            entry.getOrCreateChildWithName ("asset", nullptr);
            items.push_back ({ name, outsideDouble (entry.getProperty ("product_version").toString()) });
        }
        for (const auto& item : items)
            if (item.name.isNotEmpty())
                p.getFileForPreset (item.name); // keeps the newest of same-named files
    });

    const auto n = (int) items.size();
    // k counts from 1, so three presets show 33.3, 66.7 and 100.0. Entries skipped for their
    // version still count towards the total.
    for (int k = 1; k <= n && ! threadShouldExit(); ++k)
    {
        const auto& item = items[(size_t) k - 1];
        // Presets of product version 8.0 or later are passed over without a line in the report.
        if (item.version >= 8.0)
            continue;

        showProgress ("REFRESH - " + item.name + " " + percentText (k * 100.0 / n));
        appendReportLine (":preset: " + item.name);

        if (item.name.isEmpty())
            continue;

        // Refreshing and saving act on whichever preset is current, so they must not go ahead
        // unless this one really loaded.
        if (! loadSync (item.name))
        {
            appendReportLine (":skipped: " + item.name + " (it did not load)");
            continue;
        }

        // The saves write and upload the metadata: they wait for both fresh records, however slowly they come.
        if (! refreshRecordSync())
        {
            appendReportLine (":skipped: " + item.name + " (no record from the service)");
            continue;
        }

        if (! refreshClipRecordSync())
        {
            appendReportLine (":skipped: " + item.name + " (no clip record from the service)");
            continue;
        }

        saveSync();
        saveSync();
    }
}

// Loads the presets of the listed packs one after another; loading one that is missing is what
// fetches it. A preset that fails does not stop the rest.
void Preset_Scanner::loadAllPackPresets()
{
    juce::String pluginName;
    onMessageThread ([&] (InternalPlugin& p) { pluginName = p.getName(); });
    if (pluginName.isEmpty())
        return;

    const auto reply = api.send (endpoints::packList (pluginName, endpoints::PackListCaller::scanner));
    // If the request failed, there is no "packs" child and the loop has nothing to visit.
    for (const auto& pack : reply.tree.getChildWithName ("packs"))
    {
        if (threadShouldExit())
            return;
        if (pack.getProperty ("name").toString().equalsIgnoreCase ("User"))
            continue;

        const auto presetNames = pack.getChildWithName ("presets");
        // The preset names are the values of the node's properties, not child nodes.
        for (int i = 0; i < presetNames.getNumProperties() && ! threadShouldExit(); ++i)
            loadSync (presetNames.getProperty (presetNames.getPropertyName (i)).toString());
    }
}

// Copies one preset, and the audio clip it uses, into its pack's export folder. If the metadata
// names another pack than the folder holding the file, the preset is first loaded, corrected and
// saved.
void Preset_Scanner::exportPreset (const juce::String& name)
{
    if (name.isEmpty())
        return;

    juce::String pluginName, pack;
    juce::File presetFile;
    juce::ValueTree asset;
    onMessageThread ([&] (InternalPlugin& p) {
        pluginName = p.getName();
        auto meta = p.getMetaForPreset (name);
        const juce::ScopedLock sl (LibraryManager::getListLock());
        // A deep copy, so the clip's details can be read on this thread after the lock is
        // released.
        asset = meta.getOrCreateChildWithName ("asset", nullptr).createCopy();
        pack = meta.getProperty ("pack", "User").toString();
        presetFile = p.getFileForPreset (name);
    });

    // The folder holding the file counts as its pack. Presets lying directly in the plug-in's
    // folder or in "User" belong to no pack and are not exported.
    const auto folderName = presetFile.getParentDirectory().getFileName();
    if (presetFile == juce::File() || folderName.isEmpty() || folderName == pluginName || folderName == "User")
        return;

    const auto packFolder = exportRoot().getChildFile (folderName);
    // The path below appDir is kept inside the pack folder: appDir/Presets/Synth/Bass/a.fx becomes
    // Bass/Presets/Synth/Bass/a.fx under the export root.
    const auto target = packFolder.getChildFile (presetFile.getRelativePathFrom (appDir));
    // A preset exported before is left as it is, its clip included.
    if (target.existsAsFile())
        return;

    if (pack.isEmpty() || pack != folderName)
    {
        // saveCurrentPreset writes the current preset, so after a failed load it would put this
        // pack name on a different one.
        if (! loadSync (name))
        {
            appendReportLine (":skipped: " + name + " (it did not load)");
            return;
        }

        onMessageThread ([&] (InternalPlugin& p) {
            // Looked up again in the loaded preset, whose own metadata may already name the right
            // pack; then nothing is saved.
            auto meta = p.getPresetMetaData();
            pack = meta.getProperty ("pack", "User").toString();
            if (pack.isEmpty() || pack != folderName)
            {
                meta.setProperty ("pack", folderName, nullptr);
                pack = folderName;
                p.saveCurrentPreset();
            }
        });

        do
            juce::Thread::sleep (pollStepMs);
        while (! threadShouldExit() && pluginIsBusy (false));

        // The save may have moved the file into its pack folder.
        onMessageThread ([&] (InternalPlugin& p) { presetFile = p.getFileForPreset (name); });
    }

    // Copies only if the file now lies in the folder its metadata names.
    if (presetFile.getParentDirectory().getFileName() != pack || ! target.getParentDirectory().createDirectory())
        return;
    presetFile.copyFileTo (target);

    const auto link = asset.getProperty ("download_link").toString();
    if (link.isEmpty())
        return;

    const auto clip = getLocalFileForDownload (urlOfServiceLink (link));
    if (clip == juce::File())
        return;
    // Fetches a clip that is not on disk yet. A missing or unreadable id is passed as -1, and the
    // file is tested again below because the download may have failed.
    if (! clip.existsAsFile())
        api.downloadAudio (toIntChecked (asset.getProperty ("id", -1)).value_or (-1), {});
    // The clip's path relative to appDir is reused in the export. For a clip outside appDir that
    // path would climb out of the pack folder.
    if (clip.existsAsFile() && clip.isAChildOf (appDir))
    {
        const auto copy = packFolder.getChildFile (clip.getRelativePathFrom (appDir));
        // Presets can share a clip; the first copy is kept.
        if (! copy.existsAsFile() && copy.getParentDirectory().createDirectory())
            clip.copyFileTo (copy);
    }
}

// Works in three steps: completes the pack tree from the folders on disk, exports the presets of
// each pack, then zips each pack folder found under the export root.
void Preset_Scanner::exportAllPacks()
{
    juce::String pluginName;
    juce::StringArray packNames;
    onMessageThread ([&] (InternalPlugin& p) {
        pluginName = p.getName();
        const juce::ScopedLock sl (LibraryManager::getListLock());
        if (! p.packsTree.isValid() || p.packsTree.getNumChildren() == 0)
            p.packsTree = p.sharedData->getLibrary()->packs.getOrCreateChildWithName (pluginName, nullptr);

        const auto folder = p.getPluginPresetFolder();
        for (const auto& packFolder : folder.findChildFiles (juce::File::findDirectories, false))
        {
            auto packNode = p.packsTree.getOrCreateChildWithName (packFolder.getFileName(), nullptr);
            packNode.setProperty ("name", packFolder.getFileName(), nullptr);
            auto list = packNode.getOrCreateChildWithName ("presets", nullptr);
            // Presets that are on disk but not in the tree are added by file name; those already
            // listed keep their entry.
            for (const auto& file : packFolder.findChildFiles (juce::File::findFiles, false, "*.fx"))
                if (! list.getChildWithProperty ("name", file.getFileNameWithoutExtension()).isValid())
                {
                    juce::ValueTree entry ("preset");
                    entry.setProperty ("name", file.getFileNameWithoutExtension(), nullptr);
                    list.appendChild (entry, nullptr);
                }
        }

        for (const auto& packNode : p.packsTree)
            packNames.add (packNode.getProperty ("name").toString());
    });

    for (const auto& pack : packNames)
    {
        if (threadShouldExit())
            return;
        if (pack == "User")
            continue;

        juce::StringArray names;
        onMessageThread ([&] (InternalPlugin& p) { names = p.getPresetsInPack (pack); });
        for (int i = 0; i < names.size() && ! threadShouldExit(); ++i)
        {
            // i counts from 0, so four presets show 0.0%, 25.0%, 50.0% and 75.0%.
            showProgress ("EXPORT - " + pack + " : " + names[i] + " " + percentText (i * 100.0 / names.size()) + "%");
            exportPreset (names[i]);
        }
    }

    const auto root = exportRoot();
    // With an empty plug-in name, root would be the shared export folder itself, and the plug-in
    // folders in it would be zipped as packs.
    if (pluginName.isEmpty() || ! root.createDirectory())
        return;

    // Takes what is on disk, so pack folders left by an earlier export are zipped again too.
    for (const auto& packFolder : root.findChildFiles (juce::File::findDirectories, false))
    {
        if (threadShouldExit())
            return;

        juce::ZipFile::Builder builder;
        forEachFileBelow (packFolder, "*", [&] (const juce::File& file) {
            // Stored relative to the pack folder, so the archive's entries do not begin with the
            // pack's name.
            auto stored = file.getRelativePathFrom (packFolder);
            builder.addFile (file, 9, stored.isNotEmpty() ? stored : file.getFileName());
            return true;
        });

        const auto archive = root.getChildFile (packFolder.getFileName() + ".zip");
        // An output stream continues at the end of an existing file, so an old archive has to go
        // first or the new one would be appended to it.
        if (archive.existsAsFile())
            archive.deleteFile();
        if (juce::FileOutputStream out (archive, 16384); out.openedOk())
            builder.writeToStream (out, nullptr);
    }
}
} // namespace vexley
