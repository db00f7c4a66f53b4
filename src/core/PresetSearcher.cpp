// InternalPlugin::PresetSearcher, the thorough pass over the preset files, and the copying of factory content.

#include "core/InternalPlugin.h"
#include "core/PresetKeys.h"

#include "foundation/TextForms.h"
#include "foundation/DamagedFiles.h"
#include "foundation/FileNameText.h"
#include "foundation/ExitWatch.h"
#include "foundation/MessageSink.h"
#include "foundation/OutsideNumbers.h"
#include "foundation/RegularFiles.h"
#include "foundation/Shared.h"
#include "foundation/ValueTreeReader.h"

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>

namespace vexley
{
using namespace presetKeys;
namespace
{

bool shouldStop() { return juce::Thread::currentThreadShouldExit(); }

/** Every regular file below the folder with the extension (any file for an empty one), in listing order;
        symbolic links to folders are not followed. */
std::vector<juce::File> filesBelow (const juce::File& folder, const std::string& extension)
{
    std::vector<juce::File> files;
    std::error_code error;
    if (! folder.isDirectory())
        return files;

    for (std::filesystem::recursive_directory_iterator it (nativePath (folder), error), end; ! error && it != end; it.increment (error))
    {
        if (shouldStop())
            break;
        if ((extension.empty() || it->path().extension() == extension) && it->is_regular_file (error))
            files.push_back (fileOfNativePath (it->path()));
    }
    return files;
}

/** Makes target's properties and children those of source, touching only what differs. */
void syncTree (juce::ValueTree target, const juce::ValueTree& source)
{
    for (int i = target.getNumProperties(); --i >= 0;)
        if (const auto key = target.getPropertyName (i); ! source.hasProperty (key))
            target.removeProperty (key, nullptr);

    for (int i = 0; i < source.getNumProperties(); ++i)
    {
        const auto key = source.getPropertyName (i);
        // Compared as they are stored: the framework compares a number with text by reading the text as a
        // number, which its reader does unsafely for text from a file.
        if (! target.getProperty (key).equalsWithSameType (source.getProperty (key)))
            target.setProperty (key, source.getProperty (key), nullptr);
    }

    const auto sourceAsset = source.getChildWithName (assetType);
    auto targetAsset = target.getChildWithName (assetType);
    if (sourceAsset.isValid() && ! sourceAsset.isEquivalentTo (targetAsset))
    {
        if (targetAsset.isValid())
            targetAsset.copyPropertiesFrom (sourceAsset, nullptr);
        else
            target.appendChild (sourceAsset.createCopy(), nullptr);
    }
}

bool holdsPreset (const juce::File& folder)
{
    return ! filesBelow (folder, ".fx").empty();
}

/** Whether this is the first time in the process that the user hears of this file as it is now: every pass and
    every instance's start meets the same file again, and a changed file is news. */
bool isNewsOf (const juce::File& file)
{
    static std::mutex lock;
    static std::set<juce::String> told;
    const std::lock_guard<std::mutex> guard (lock);
    // The size as well: a file's time may be kept to the second only, and a rewrite within it is news too.
    return told.insert (file.getFullPathName() + "\n" + juce::String (file.getLastModificationTime().toMilliseconds()) + "\n"
                        + juce::String (file.getSize()))
        .second;
}

/** Tells the user of a preset file that the scan cannot read: each one set aside, and one left where it is
    once (every pass meets it again) until it changes. */
void tellOfUnreadablePreset (const juce::File& file, const juce::String& why, const InternalPlugin::SetAside& setAside)
{
    if (setAside.kept == juce::File() && ! isNewsOf (file))
        return;
    displayMessageWindow ("The preset file \"" + file.getFullPathName() + "\" could not be read: " + why + "; " + setAside.whatBecameOfIt + ".");
}
} // namespace

//==============================================================================
InternalPlugin::PresetSearcher::PresetSearcher (InternalPlugin& p)
    : juce::Thread ("Preset Searching"), plugin (&p)
{
}

InternalPlugin::PresetSearcher::~PresetSearcher()
{
    signalThreadShouldExit();
    notify();
    waitForThreadToExit (1000);
}

std::atomic<int> InternalPlugin::PresetSearcher::quietPeriodMs { defaultQuietPeriodMs };

void InternalPlugin::PresetSearcher::requestRefresh()
{
    morePassWanted = true;
    if (! isThreadRunning())
        exitwatch::startWithSignalsHeld ([this] { return startThread (juce::Thread::Priority::background); });
    else
        notify(); // a thread waiting to look again at a young file passes now
}

void InternalPlugin::PresetSearcher::run()
{
    for (;;)
    {
        // A refresh asked for during a pass gets one more pass.
        while (morePassWanted.exchange (false) && ! threadShouldExit())
            refreshPresets();

        if (! recheckWanted.exchange (false) || threadShouldExit())
            return;

        // A file that may still have been being written is judged once it has been left alone: one more pass
        // after the quiet period (sooner when a refresh is asked for), however long its writer takes.
        const auto until = juce::Time::getMillisecondCounter() + (juce::uint32) juce::jmax (1, quietPeriodMs.load());
        while (! threadShouldExit() && ! morePassWanted && juce::Time::getMillisecondCounter() < until)
            wait ((int) juce::jlimit<juce::uint32> (1, 50, until - juce::Time::getMillisecondCounter()));

        morePassWanted = true;
    }
}

void InternalPlugin::PresetSearcher::refreshPresets()
{
    juce::WeakReference<InternalPlugin> weak;
    juce::String pluginName;
    juce::File folder;
    juce::ValueTree shared;
    bool topLevel = false;
    {
        // The plug-in is not deleted while this thread runs: its destructor stops this thread first.
        auto* owner = plugin.get();
        if (owner == nullptr || threadShouldExit())
            return;
        weak = owner;
        pluginName = owner->getName();
        folder = owner->getPluginPresetFolder();
        shared = owner->bindPresetList();
        topLevel = owner->isTopLevel.load();
    }

    // A private copy, each node with the shared node it came from; the shared list is touched only to publish.
    // Handles to shared nodes are made, moved and dropped only under the lock (a handle's life touches the
    // shared node's listener list), so they live in their own array that never grows after this.
    struct Node
    {
        int original = -1;
        juce::ValueTree copy;
        bool removed = false;
    };
    std::vector<Node> nodes;
    auto originals = std::make_shared<juce::Array<juce::ValueTree>>();
    {
        const juce::ScopedLock ml (LibraryManager::getPresetLock());
        originals->ensureStorageAllocated (shared.getNumChildren());
        for (const auto& child : shared)
        {
            nodes.push_back ({ originals->size(), child.createCopy(), false });
            originals->add (child);
        }
    }

    if (presetDir.exists() && ! presetDir.isDirectory())
        presetDir.deleteFile();
    presetDir.createDirectory();

    // The prune, from the last node to the first.
    std::unordered_set<std::string> keys;
    for (auto it = nodes.rbegin(); it != nodes.rend(); ++it)
    {
        if (threadShouldExit())
            return;

        auto& node = it->copy;
        const auto name = node.getProperty (nameKey).toString();
        if (name.isEmpty())
        {
            it->removed = true;
            continue;
        }

        node.removeProperty (stateKey, nullptr);
        if (! node.hasProperty (idKey) && ! node.hasProperty (pathKey))
            it->removed = true;
        else if (node.hasProperty (pathKey) && ! existsAsNonFolder (nativePath (juce::File (node.getProperty (pathKey).toString())).c_str()))
            it->removed = true;

        if (! keys.insert ((name + node.getProperty (packKey).toString()).toStdString()).second)
            it->removed = true;
    }

    std::unordered_map<std::string, size_t> byName;
    for (size_t i = 0; i < nodes.size(); ++i)
        if (! nodes[i].removed)
            byName.emplace (nodes[i].copy.getProperty (nameKey).toString().toStdString(), i);

    // The scan.
    const auto quietMs = quietPeriodMs.load();
    std::unordered_map<size_t, std::optional<std::filesystem::file_time_type>> newestFileTimes; // by node
    for (auto file : filesBelow (folder, ".fx"))
    {
        if (threadShouldExit())
            return;

        // Hidden files are no presets (an editor's or the framework's temporary copy, which may be half written).
        if (file.getFileName().startsWithChar ('.'))
            continue;

        juce::String why;
        const auto xml = readPresetXml (file, why);
        if (xml == nullptr)
        {
            // Only what stays unreadable once its writer has left it alone is set aside: a file manager, a sync
            // tool or an editor may be writing it right now.
            if (mayStillBeWritten (nativePath (file).c_str(), quietMs))
                recheckWanted = true;
            else
                tellOfUnreadablePreset (file, why, setPresetFileAside (file));
            continue;
        }

        auto tree = juce::ValueTree::fromXml (*xml);
        auto pack = file.getParentDirectory().getFileName();

        // A file directly in the plug-in folder (a download) goes into its pack folder, never away.
        if (file.getParentDirectory().getFullPathName().equalsIgnoreCase (folder.getFullPathName()))
        {
            auto target = tree.getProperty (packKey).toString();
            if (! isSafePresetName (target))
                target = "User";
            const auto destination = fileNamedIn (folder.getChildFile (target), file.getFileName());
            std::error_code error;
            if (std::filesystem::symlink_status (nativePath (destination), error).type() == std::filesystem::file_type::not_found
                && destination.getParentDirectory().createDirectory() && movePresetFile (file, destination))
            {
                file = destination;
                pack = target;
            }
        }

        const auto base = shownFileName (file.getFileNameWithoutExtension());
        size_t index = 0;
        if (const auto found = byName.find (base.toStdString()); found != byName.end())
        {
            index = found->second;
        }
        else
        {
            juce::ValueTree fresh (presetType);
            fresh.setProperty (nameKey, base, nullptr);
            nodes.push_back ({ -1, fresh, false });
            index = nodes.size() - 1;
            byName.emplace (base.toStdString(), index);
        }

        // Of several files of a name (in two packs, in two Unicode forms) the entry stands for the newest, as a load
        // by the name finds it: its path and its pack are that file's, so the entry loads the file it is listed as.
        std::error_code timeError;
        const auto time = std::filesystem::last_write_time (nativePath (file), timeError);
        auto& newest = newestFileTimes[index];
        const bool newer = ! newest.has_value() || time > *newest;
        if (newer)
            newest = time;

        auto node = nodes[index].copy;
        const bool named = node.getProperty (nameKey).toString().isNotEmpty() && node.getProperty (presetNameKey).toString().isNotEmpty();
        if (! named)
        {
            node.setProperty (nameKey, base, nullptr);
            node.setProperty (presetNameKey, base, nullptr);
        }
        if (newer)
        {
            if (! named || node.hasProperty (pathKey))
                node.setProperty (pathKey, file.getFullPathName(), nullptr);
            node.setProperty (packKey, pack, nullptr);
        }
        node.removeProperty (stateKey, nullptr);

        for (int i = 0; i < tree.getNumProperties(); ++i)
        {
            const auto key = tree.getPropertyName (i);
            if (key != stateKey && ! node.hasProperty (key))
                node.setProperty (key, tree.getProperty (key).toString(), nullptr);
        }

        if (const auto asset = tree.getChildWithName (assetType); asset.isValid())
        {
            auto nodeAsset = node.getOrCreateChildWithName (assetType, nullptr);
            nodeAsset.removeAllProperties (nullptr);
            nodeAsset.copyPropertiesFrom (asset, nullptr);
        }
    }

    // Published on the message thread, in one go under the lock: nodes keep their identity, so a plug-in's
    // meta tree that is one of them stays in the list.
    auto publish = [weak, shared, originals, nodes = std::move (nodes), this]() mutable {
        const juce::ScopedLock ml (LibraryManager::getPresetLock());
        if (weak.get() == nullptr)
        {
            originals->clear();
            return;
        }

        {
            // The names in the list, counted once: looking each new preset up among all the others made a first
            // scan of many presets cost the square of their number, on the message thread.
            std::unordered_map<juce::String, int> names;
            const auto nameOf = [] (const juce::ValueTree& t) { return t.getProperty (nameKey).toString(); };
            const auto forget = [&names] (const juce::String& name) {
                if (const auto found = names.find (name); found != names.end() && --found->second == 0)
                    names.erase (found);
            };
            for (const auto& child : shared)
                ++names[nameOf (child)];

            // The current preset's entry stays in the list even when the prune found it wanting (made for a
            // name before any pass had seen its file, as the first start's Default is): the file found under
            // that name completes it, or the preset would never be listed in its pack.
            juce::ValueTree keptCurrent;

            for (auto& node : nodes)
            {
                auto original = node.original >= 0 ? originals->getReference (node.original) : juce::ValueTree();
                const bool listed = original.isValid() && original.getParent() == shared;
                if (node.removed)
                {
                    if (original.isValid() && original != weak->metaTree)
                    {
                        if (listed)
                            forget (nameOf (original));
                        shared.removeChild (original, nullptr);
                    }
                    else if (original.isValid() && listed)
                    {
                        keptCurrent = original;
                    }
                }
                else if (original.isValid())
                {
                    if (listed)
                        forget (nameOf (original));
                    syncTree (original, node.copy);
                    if (listed)
                        ++names[nameOf (original)];
                }
                else if (names.count (nameOf (node.copy)) == 0)
                {
                    shared.appendChild (node.copy, nullptr);
                    ++names[nameOf (node.copy)];
                }
                else if (keptCurrent.isValid() && nameOf (keptCurrent) == nameOf (node.copy))
                {
                    // What the file says wins; what only the entry knows (the service's word) stays.
                    for (int i = 0; i < node.copy.getNumProperties(); ++i)
                        keptCurrent.setProperty (node.copy.getPropertyName (i), node.copy.getProperty (node.copy.getPropertyName (i)), nullptr);
                    if (const auto asset = node.copy.getChildWithName (assetType); asset.isValid())
                        keptCurrent.getOrCreateChildWithName (assetType, nullptr).copyPropertiesFrom (asset, nullptr);
                    keptCurrent = {};
                }
            }
        }

        originals->clear();
        ++passesPublished;
        weak->sendChangeMessage();
    };

    if (juce::MessageManager::getInstanceWithoutCreating() != nullptr)
        juce::MessageManager::callAsync (std::move (publish));

    {
        const juce::ScopedLock ml (LibraryManager::getPresetLock());
        originals.reset();
    }

    if (threadShouldExit() || ! topLevel || assetsCopied.exchange (true))
        return;

    if (auto* owner = plugin.get())
    {
        const bool factoryCopyDue = owner->isFactoryCopyIncomplete();
        owner->copyAssets();
        if (factoryCopyDue)
            morePassWanted = true; // what was copied reaches the list on one more pass
    }
    juce::ignoreUnused (pluginName);
}

//==============================================================================
namespace
{
/** Whether copyNewerItems passes this source file by: "group" folders and files lying directly in a folder
    named like the plug-in. */
bool isPassedBy (const juce::File& file, const juce::String& pluginName)
{
    const auto parentName = file.getParentDirectory().getFileName();
    return parentName == "group" || file.getFileName() == "group" || parentName == pluginName;
}

const juce::Identifier copiedType { "factoryCopy" };
const juce::Identifier copiedFileType { "file" };
const juce::Identifier refusedFileType { "refused" };
const juce::Identifier copiedPathKey { "path" };
const juce::Identifier copiedTimeKey { "time" };
const juce::Identifier refusedSizeKey { "size" };

/** Read, changed and written whole under this lock: instances copy and set presets aside at once. */
std::mutex& factoryRecordLock()
{
    static std::mutex lock;
    return lock;
}

/** Says why a factory file was not installed (it is no preset, or its name is taken in another pack). The
    record keeps it from being said again in that user folder; within a process, once even where the record
    could not be saved. */
void tellOfFactoryFileNotInstalled (const juce::File& file, const juce::String& why)
{
    if (! isNewsOf (file))
        return;
    displayMessageWindow ("The factory preset \"" + file.getFileNameWithoutExtension() + "\" (\"" + file.getFullPathName()
                          + "\") was not installed: " + why + ".");
}

/** Tells what became of a damaged record (FactoryCopyRecord::damage), once the record's lock is let go. */
void tellOfDamagedRecord (const juce::String& damage)
{
    if (damage.isNotEmpty())
        displayMessageWindow (damage);
}
} // namespace

/** Which factory files have reached the user's folder whole, by their path below the factory folder, with
    the factory file's time then. One that is listed and gone from the user's folder was removed by the user
    and stays removed; one not listed yet (a copy cut short, a preset the factory gained) is copied. It also
    holds the factory files that were refused as no preset, with their size and time: the user has been told,
    and the copy has nothing to do for them until they change. */
class InternalPlugin::FactoryCopyRecord
{
public:
    explicit FactoryCopyRecord (const juce::File& userPluginFolder) : file (userPluginFolder.getChildFile (InternalPlugin::factoryCopyRecordName))
    {
        if (! file.exists())
            return;

        juce::String why;
        const auto tree = readValueTreeSafely (file, defaultMaxValueTreeFileSize, valueTreeFileLimits, &why);
        if (! tree.hasType (copiedType))
        {
            setAside (userPluginFolder, tree.isValid() ? juce::String ("it holds something else") : why);
            return;
        }

        // The record is a file like any other: an entry whose numbers are not whole numbers is left out (its
        // file is then copied, or judged, again).
        for (const auto& child : tree)
        {
            const auto path = child.getProperty (copiedPathKey).toString();
            const auto time = toInt64Checked (child.getProperty (copiedTimeKey));
            if (child.hasType (copiedFileType) && time)
                times[path] = *time;
            else if (const auto size = toInt64Checked (child.getProperty (refusedSizeKey)); child.hasType (refusedFileType) && time && size)
                refused[path] = { *size, *time };
        }
    }

    bool lists (const juce::String& path) const { return times.count (path) != 0; }
    bool listsAsOf (const juce::String& path, juce::int64 time) const
    {
        const auto found = times.find (path);
        return found != times.end() && found->second == time;
    }

    /** Whether this file, as it is now, was refused before. */
    bool refusedAsOf (const juce::String& path, juce::int64 size, juce::int64 time) const
    {
        const auto found = refused.find (path);
        return found != refused.end() && found->second == std::pair { size, time };
    }

    void note (const juce::String& path, juce::int64 time)
    {
        changed |= std::exchange (times[path], time) != time;
        changed |= refused.erase (path) != 0;
    }

    void noteRefused (const juce::String& path, juce::int64 size, juce::int64 time)
    {
        changed |= std::exchange (refused[path], { size, time }) != std::pair { size, time };
    }

    /** The refusals of this copy, to tell once the record's lock is let go: the telling waits for the message
        thread, which may itself be waiting for that lock. */
    std::vector<std::pair<juce::File, juce::String>> toTell;

    /** What became of the record when it was damaged, to tell as toTell is (tellOfDamagedRecord); empty when it
        was sound or missing, or when the user has heard of it already. */
    juce::String damage;

    /** Forgets every file of that preset name, wherever in the factory folder it lies. */
    void forgetPreset (const juce::String& name)
    {
        for (auto it = times.begin(); it != times.end();)
            if (composedText (juce::File::createFileWithoutCheckingPath (it->first).getFileNameWithoutExtension()) == composedText (name)
                && it->first.endsWith (".fx"))
            {
                it = times.erase (it);
                changed = true;
            }
            else
            {
                ++it;
            }
    }

    bool save() const
    {
        if (! changed || ! mayReplaceFile)
            return true;
        juce::ValueTree tree (copiedType);
        for (const auto& [path, time] : times)
            tree.appendChild (juce::ValueTree (copiedFileType).setProperty (copiedPathKey, path, nullptr).setProperty (copiedTimeKey, time, nullptr), nullptr);
        for (const auto& [path, sizeAndTime] : refused)
            tree.appendChild (juce::ValueTree (refusedFileType)
                                  .setProperty (copiedPathKey, path, nullptr)
                                  .setProperty (refusedSizeKey, sizeAndTime.first, nullptr)
                                  .setProperty (copiedTimeKey, sizeAndTime.second, nullptr),
                              nullptr);
        return writeValueTreeAtomically (file, tree);
    }

private:
    /** A damaged record is set aside, never replaced: it may be the only word of the presets the user removed.
        This one starts empty, so the copy goes on as at a first start; it writes only what is missing or older
        in the user's folder, where the factory's presets removed earlier come back. The user is told so. */
    void setAside (const juce::File& userPluginFolder, const juce::String& why)
    {
        const auto kept = keepUnreadableFileAside (file);
        // Where it could not be moved it is not written over either; the user hears of it once in the process.
        mayReplaceFile = kept != juce::File();
        if (! mayReplaceFile && ! isNewsOf (file))
            return;

        damage = "The record of the factory presets installed in \"" + userPluginFolder.getFullPathName() + "\" (\""
                 + file.getFileName() + "\") could not be read: " + why + "; "
                 + (mayReplaceFile ? "it was kept as \"" + kept.getFullPathName() + "\" and a new record begins"
                                   : juce::String ("it could not be kept aside"))
                 + ". Factory presets removed from that folder earlier may come back; removed again, they stay removed.";
    }

    juce::File file;
    bool mayReplaceFile = true;
    std::map<juce::String, juce::int64> times;
    std::map<juce::String, std::pair<juce::int64, juce::int64>> refused; // size and time
    bool changed = false;
};

void InternalPlugin::forgetFactoryCopyOf (const juce::File& presetFile)
{
    auto folder = presetFile.getParentDirectory();
    while (folder.getParentDirectory() != presetDir && folder.isAChildOf (presetDir))
        folder = folder.getParentDirectory();
    if (! presetFile.isAChildOf (presetDir) || folder.getParentDirectory() != presetDir)
        return;

    juce::String damage;
    {
        const std::lock_guard<std::mutex> guard (factoryRecordLock());
        FactoryCopyRecord record (folder);
        record.forgetPreset (presetFile.getFileNameWithoutExtension());
        record.save();
        damage = std::move (record.damage);
    }
    tellOfDamagedRecord (damage);
}

bool InternalPlugin::copyAssets()
{
    const auto name = juce::File::createLegalFileName (getName());
    const auto factory = factoryPresetDir.getChildFile (name);
    int failed = 0;

    // Nothing reaches a user folder that cannot be used: the user hears that cause once, not each copy.
    if (tellIfTheUserFolderIsUnusable())
        return false;

    // The factory folder is walked against the record first: a start with nothing new to copy reads no file.
    if (factoryPresetDir.isDirectory() && factory.isDirectory() && isFactoryCopyIncomplete())
    {
        const auto user = getPluginPresetFolder();
        user.createDirectory();
        ++factoryCopiesRun;
        std::vector<std::pair<juce::File, juce::String>> refusals;
        juce::String damage;
        {
            const std::lock_guard<std::mutex> guard (factoryRecordLock());
            FactoryCopyRecord record (user);
            failed = copyNewerItems (factory, user, &record);
            record.save();
            refusals = std::move (record.toTell);
            damage = std::move (record.damage);
        }
        tellOfDamagedRecord (damage);
        for (const auto& [file, why] : refusals)
            tellOfFactoryFileNotInstalled (file, why);

        // A leftover "group" folder goes, but only while it holds no preset.
        if (const auto group = user.getChildFile ("group"); group.isDirectory() && ! holdsPreset (group))
            group.deleteRecursively();

        if (failed > 0)
            displayMessageWindow ("Factory presets could not all be copied: " + countedText (failed, "preset") + " did not reach \"" + user.getFullPathName()
                                  + "\" (is the disk full, or the folder read-only?). The next start copies what is missing.");
    }

    copyNewerItems (sysAppDir.getChildFile ("Downloads"), downloadDirectory);
    return failed == 0;
}

bool InternalPlugin::isFactoryCopyIncomplete()
{
    const auto pluginName = juce::File::createLegalFileName (getName());
    const auto factory = factoryPresetDir.getChildFile (pluginName);
    if (! factory.isDirectory())
        return false;

    // The factory folder against the record alone: the user's folder is not walked at every start.
    bool incomplete = false;
    juce::String damage;
    {
        const std::lock_guard<std::mutex> guard (factoryRecordLock());
        FactoryCopyRecord record (getPluginPresetFolder());
        damage = std::move (record.damage);
        for (const auto& file : filesBelow (factory, {}))
        {
            if (isPassedBy (file, pluginName))
                continue;
            const auto relative = file.getRelativePathFrom (factory);
            const auto time = file.getLastModificationTime().toMilliseconds();
            if (! record.listsAsOf (relative, time) && ! record.refusedAsOf (relative, file.getSize(), time))
            {
                incomplete = true;
                break;
            }
        }
    }
    tellOfDamagedRecord (damage);
    return incomplete;
}

int InternalPlugin::copyNewerItems (juce::File source, juce::File destination, FactoryCopyRecord* record)
{
    if (! source.isDirectory())
        return 0;

    destination.createDirectory();
    int failed = 0;

    const auto pluginName = juce::File::createLegalFileName (getName());
    const auto userFolder = getPluginPresetFolder();

    // The user's presets by name, built once per run: a factory preset goes to its own pack and name only,
    // and one whose name a preset of another pack already has would be a second row of that name.
    std::unordered_map<std::string, juce::File> presets;
    if (record != nullptr)
        for (const auto& file : filesBelow (userFolder, ".fx"))
            presets.emplace (file.getFileNameWithoutExtension().toStdString(), file);

    for (const auto& f : filesBelow (source, {}))
    {
        if (shouldStop())
            return failed;

        if (isPassedBy (f, pluginName))
            continue;

        const auto relative = f.getRelativePathFrom (source);
        const auto sourceTime = f.getLastModificationTime();
        auto target = destination.getChildFile (relative);
        const auto noteCopied = [&] {
            if (record != nullptr)
                record->note (relative, sourceTime.toMilliseconds());
        };

        // Copied whole once, and removed by the user since: it stays removed, also once the factory changes it.
        if (record != nullptr && record->lists (relative) && ! target.exists())
        {
            noteCopied();
            continue;
        }

        if (target.existsAsFile() && target.getSize() == 0 && f.hasFileExtension (".fx"))
            target.deleteFile();

        // A preset of that name in another pack is the user's or another pack's: it is never a target, and the
        // factory's is not put beside it. Told once while the factory file stays as it is.
        if (record != nullptr && f.hasFileExtension (".fx") && ! target.exists())
        {
            if (const auto found = presets.find (f.getFileNameWithoutExtension().toStdString()); found != presets.end())
            {
                const auto size = f.getSize();
                if (! record->refusedAsOf (relative, size, sourceTime.toMilliseconds()))
                {
                    record->noteRefused (relative, size, sourceTime.toMilliseconds());
                    record->toTell.emplace_back (f, "a preset of that name is already in the pack \""
                                                        + found->second.getParentDirectory().getFileName() + "\" (\""
                                                        + found->second.getFullPathName() + "\"), which stays as it is");
                }
                continue;
            }
        }

        if (! target.isAChildOf (destination))
            continue;

        if (target.existsAsFile() && sourceTime <= target.getLastModificationTime())
        {
            noteCopied();
            continue;
        }

        // A factory file that is no preset would take the place of the user's good copy, or be set aside as
        // broken at every start: it stays where it is, and the user hears why, once while it stays so.
        if (f.hasFileExtension (".fx") && record != nullptr)
        {
            const auto size = f.getSize();
            if (record->refusedAsOf (relative, size, sourceTime.toMilliseconds()))
                continue;
            juce::ValueTree tree;
            juce::MemoryBlock state;
            if (const auto why = readPresetFile (f, tree, state); why.isNotEmpty())
            {
                record->noteRefused (relative, size, sourceTime.toMilliseconds());
                record->toTell.emplace_back (f, why);
                continue;
            }
        }

        if (target.getParentDirectory().getFileName() == pluginName)
            target = target.getParentDirectory().getChildFile ("Core").getChildFile (target.getFileName());

        // Whole or not at all: a scan in another instance must never meet half a preset and set it aside.
        if (copyFileAtomically (f, target))
        {
            target.setLastModificationTime (juce::Time::getCurrentTime());
            noteCopied();
        }
        else if (f.hasFileExtension (".fx"))
        {
            ++failed;
        }
    }
    return failed;
}
} // namespace vexley
