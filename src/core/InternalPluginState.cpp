// InternalPlugin: host state, the load/save worker and the per-plug-in settings file.

#include "core/InternalPlugin.h"
#include "foundation/ExitWatch.h"
#include "core/PresetKeys.h"

#include "foundation/DamagedFiles.h"
#include "foundation/OutsideNumbers.h"
#include "foundation/Shared.h"
#include "foundation/SharedFiles.h"
#include "foundation/TextNestingScanner.h"
#include "foundation/ValueTreeReader.h"

#include <algorithm>
#include <condition_variable>
#include <algorithm>
#include <cstring>
#include <mutex>

namespace vexley
{
using namespace presetKeys;
namespace
{
const juce::Identifier sessionType { "session" };
const juce::Identifier pluginNameKey { "pluginName" };
const juce::Identifier loadedKey { "loaded" };
const juce::Identifier armToRecKey { "armToRec" };
const juce::Identifier invertedKey { "inverted" };
const juce::Identifier midiMapType { "midiMap" };
const juce::Identifier settingsType { "settings" };
const juce::Identifier metaType { "meta" };
const juce::Identifier stateType { "state" };

constexpr const char* plugIdCharacters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_";
constexpr juce::int64 maxSettingsFileSize = 16 * 1024 * 1024;
constexpr int numFavourites = 10;

juce::Identifier favouriteKey (int i) { return juce::Identifier ("favorite" + juce::String (i)); }

bool currentThreadShouldStop()
{
    return juce::Thread::currentThreadShouldExit();
}

/** What the settings file gets from a processor: its settings tree (a copy: the live tree is the learners' and
    the worker's) with the favourites, live mode, arming, inversions and the parameters kept in the settings.
    Invalid while the file was never read: there is nothing of the user's to keep, and an empty tree must not
    replace the file. */
juce::ValueTree composeSettings (InternalPlugin& plugin)
{
    const auto live = plugin.getSettingsTree();
    // The load's worker marks the live tree under the settings lock: its properties are copied under it too.
    auto tree = plugin.copyOfSettingsProperties();
    if (! live.isValid() || ! tree.hasProperty (pluginNameKey))
        return {};

    // Each learner writes its mappings into its own node while this runs: that node is copied under its lock.
    // The nodes themselves were all made before the tree was shared.
    for (const auto& child : live)
    {
        const auto learner = std::find_if (plugin.params.begin(), plugin.params.end(),
                                           [&] (auto* p) { return p->id == child.getType(); });
        tree.appendChild (learner != plugin.params.end() ? (*learner)->copyOfSettings (child) : child.createCopy(), nullptr);
    }
    const auto favourites = plugin.getFavourites();
    for (int i = 0; i < numFavourites; ++i)
        tree.setProperty (favouriteKey (i), favourites[i], nullptr);

    plugin.liveParam.saveScene (tree);
    tree.setProperty (armToRecKey, plugin.armToRec.load(), nullptr);

    for (auto* p : plugin.params)
    {
        auto node = tree.getOrCreateChildWithName (p->id, nullptr);
        node.setProperty (invertedKey, p->MidiLearner::isInverted(), nullptr);

        const int mode = p->storageMode.load();
        if (mode == 1 || mode == 2)
            p->saveScene (node);
    }
    return tree;
}

} // namespace

//==============================================================================
bool InternalPlugin::isLoading()
{
    // A parked state that the worker has not taken yet counts, and so does the end of a load on the message
    // thread: nothing half-restored is heard, and the load's own changes never mark the preset dirty.
    return loadSaveThread->isBusy() || loadEpiloguePending.load() || requestedGeneration.load() != stateGeneration.load();
}

namespace
{
// One for every processor: a waiter checks its own processor (and its members) at each wake.
std::mutex loadProgressLock;
std::condition_variable loadProgressed;

void wakeLoadWaiters()
{
    {
        const std::lock_guard<std::mutex> guard (loadProgressLock); // a waiter between its check and its wait hears this
    }
    loadProgressed.notify_all();
}

// A host call waiting for a load gives up when the library's end begins: the load will never finish.
exitwatch::StopAtExit loadWaitersAtExit { &wakeLoadWaiters, [] (int) { return true; } };
} // namespace

void InternalPlugin::notifyLoadProgress()
{
    wakeLoadWaiters();
}

bool InternalPlugin::waitWhileLoading (std::chrono::steady_clock::time_point deadline)
{
    std::unique_lock<std::mutex> guard (loadProgressLock);
    loadProgressed.wait_until (guard, deadline, [this] { return ! isLoadingWithMembers() || exitwatch::isProcessExiting(); });
    return ! isLoadingWithMembers();
}

juce::Identifier InternalPlugin::getPlugID() const
{
    const auto id = getName().retainCharacters (plugIdCharacters);
    return juce::Identifier (id.isNotEmpty() ? id : juce::String ("Plugin"));
}

//==============================================================================
void InternalPlugin::getStateInformation (juce::MemoryBlock& destData)
{
    // A host that saves right after restoring gets what it restored, not new metadata over old parameters.
    juce::ValueTree pending;
    {
        const juce::ScopedLock sl (stateTreeLock);
        if (parkedSource == StateSource::host && parkedGeneration != appliedGeneration.load())
            pending = stateTree;
    }

    destData.reset();
    juce::MemoryOutputStream out (destData, false);
    (pending.isValid() ? pending : SaveVar (true)).writeToStream (out);
    out.flush();
}

void InternalPlugin::setStateInformation (const void* data, int sizeInBytes)
{
    setStateFromData (data, sizeInBytes, true);
}

juce::ValueTree InternalPlugin::SaveVar (bool forHost)
{
    juce::ValueTree tree (getPlugID());

    {
        const juce::ScopedLock ml (metaLock);
        tree.copyPropertiesAndChildrenFrom (metaTree, nullptr);
    }

    if (forHost)
        saveSession (tree.getOrCreateChildWithName (sessionType, nullptr));

    enabledParam.saveScene (tree);

    for (auto* p : params)
    {
        const int mode = p->storageMode.load();

        if (mode == 0 || (mode == 1 && forHost))
            p->saveScene (tree);
    }

    outputNode.saveScene (tree);
    saveScene (tree);
    return tree;
}

bool InternalPlugin::setStateFromData (const void* data, int sizeInBytes, bool keepSession)
{
    stateWasSet = true;

    if (data == nullptr || sizeInBytes <= 0)
        return false;

    const auto source = keepSession ? StateSource::host : StateSource::preset;
    const auto* bytes = static_cast<const char*> (data);

    if (sizeInBytes >= 9 && std::memcmp (bytes, "VC2!", 4) == 0)
    {
        const auto length = (int) juce::ByteOrder::littleEndianInt (bytes + 4);

        if (length >= 1)
        {
            const auto available = juce::jmin (length, sizeInBytes - 8);
            const auto* text = bytes + 8;
            const auto* end = static_cast<const char*> (std::memchr (text, 0, (size_t) available));
            const auto textLength = end != nullptr ? (size_t) (end - text) : (size_t) available;

            // The legacy form is refused beyond its cap before any copy of it is made.
            if (textLength <= maxLegacyXmlStateBytes)
            {
                if (auto xml = parseXmlWithinLimits (juce::String::fromUTF8 (text, (int) textLength), legacyXmlStateLimits))
                {
                    const auto tree = juce::ValueTree::fromXml (*xml);

                    if (! tree.isValid() || tree.getType() != getPlugID())
                        return false;

                    return loadVarFrom (tree, keepSession, source);
                }
            }
        }
    }

    const auto tree = readValueTreeSafely (data, (size_t) sizeInBytes);

    // Only a tree of this processor is a state of it; anything else would reset every parameter.
    if (! tree.isValid() || tree.getType() != getPlugID())
        return false;

    return loadVarFrom (tree, keepSession, source);
}

bool InternalPlugin::LoadVar (juce::ValueTree tree, bool keepSession)
{
    return loadVarFrom (tree, keepSession, keepSession ? StateSource::host : StateSource::preset);
}

bool InternalPlugin::loadVarFrom (juce::ValueTree tree, bool keepSession, StateSource source)
{
    if (! tree.isValid())
        return false;

    // A newer state supersedes: a state job still at work gives up at its next check and frees the lock.
    const auto generation = ++stateGeneration;

    // A preset's own metadata comes from its file (loadPreset); a session or an owner's tree brings its own.
    if (source == StateSource::preset)
        updateMetadata (tree);
    else
        restoreMetadata (tree);

    const auto asset = tree.getChildWithName (assetType);
    if (asset.isValid() && asset.hasProperty (idKey))
        addAssetMetaData (asset);

    const auto session = tree.getChildWithName (sessionType);
    if (session.isValid() && ! keepSession)
        tree.removeChild (session, nullptr);

    if (source == StateSource::preset && loadingStartupPreset.load())
        startupStateGeneration = generation;

    {
        const juce::ScopedLock sl (stateTreeLock);

        // Two threads may restore at once: the newer state stays parked, an older one never replaces it (its
        // job would be abandoned, and the newer one never asked for).
        if (generation < parkedGeneration)
            return true;

        stateTree = tree;
        parkedGeneration = generation;
        parkedSource = source;
    }

    if (isTopLevel && (float) outsideDouble (tree.getProperty (productVersionKey, 0.0f)) != MySharedData::productVersion)
        refreshPresetMeta (false);

    loadBroadcaster.sendChangeMessage();
    return true;
}

void InternalPlugin::loadFromTree (juce::ValueTree parent)
{
    // A state job still running gives up; the new tree takes its place.
    ++stateGeneration;

    const auto child = parent.getChildWithName (getPlugID());

    {
        const juce::ScopedLock sl (loadSaveLock);
        const juce::ScopedLock ml (metaLock);
        metaTree = juce::ValueTree (metaType);
    }

    {
        const juce::ScopedLock sl (stateTreeLock);
        stateTree = juce::ValueTree (stateType);
    }

    if (child.isValid())
        loadVarFrom (child, false, StateSource::owner);
    else
    {
        markRequested (stateGeneration.load()); // nothing to apply; a parked state's late message asks for nothing
        notifyLoadProgress();
    }
}

void InternalPlugin::saveToTree (juce::ValueTree parent)
{
    // An owner may save from another thread while views change this processor's trees. A thread that is
    // being stopped gets no lock: the tree is then built without it.
    const juce::MessageManagerLock mml (juce::Thread::getCurrentThread());

    auto tree = SaveVar (false);

    if (parent.isValid())
        parent.addChild (tree, 0, nullptr);
}

//==============================================================================
void InternalPlugin::runStateJob (juce::ValueTree tree, juce::uint32 generation, StateSource source)
{
    auto abandoned = [this, generation] { return currentThreadShouldStop() || generation != stateGeneration.load(); };

    if (abandoned())
        return;

    if (! tree.isValid() || tree.getNumChildren() == 0)
    {
        appliedGeneration = generation;
        return;
    }

    // The first settings read goes before the state, never after it: it would put the settings file's (or
    // the default) values over the state's for parameters that both keep.
    if (isTopLevel)
    {
        bool settingsNeeded = false;

        {
            const juce::ScopedLock sl (settingsLock);
            settingsNeeded = ! (settingsTree.isValid() && settingsTree.getNumProperties() > 0);

            if (settingsNeeded)
                settingsTree.setProperty (loadedKey, true, nullptr);
        }

        if (settingsNeeded)
            runSettingsJob();
    }

    const bool withSession = tree.getChildWithName (sessionType).isValid();

    // A top level keeps its power switch across presets, but the host's session brings back the switch the
    // user left: a project saved with the effect on must not reopen with it silently off. The start-up
    // default preset sets it too, so that a new instance is heard as soon as it is inserted.
    if (! isTopLevel || withSession || (generation != 0 && generation == startupStateGeneration.load()))
        enabledParam.loadScene (tree);

    for (auto* p : params)
    {
        if (abandoned())
            return;

        const int mode = p->storageMode.load();

        if (mode == 0 || (mode == 1 && withSession))
            p->loadScene (tree);
    }

    if (abandoned())
        return;

    outputNode.loadScene (tree);

    if (withSession)
        loadSession (tree.getChildWithName (sessionType));

    loadScene (tree);

    if (getCurrentPresetName() == defaultPresetName)
        setPresetOwned (true);

    if (isTopLevel)
        loadSettingsIfNeeded();

    // The parameters tell the host of their new values on the message thread, after this job: the dirty flag
    // is settled there, once those notifications are through, and the load counts as running until then.
    {
        const juce::ScopedLock sl (stateTreeLock);
        finishedLoadSource = source;
    }

    appliedGeneration = generation;
    loadEpiloguePending = true;
    postSoon (loadEpilogueWork);

    sendChangeMessage();
    updateHostDisplay();
}

void InternalPlugin::finishLoadOnMessageThread()
{
    // Parameter changes of the load reach parameterValueChanged now, while isLoading () still holds.
    MidiLearner::deliverPendingMessageThreadWork();

    StateSource source = StateSource::host;
    {
        const juce::ScopedLock sl (stateTreeLock);
        source = finishedLoadSource;
    }

    // A preset is clean once loaded; a session or an owner's tree keeps the flag it was saved with.
    if (source == StateSource::preset)
        setDirty (false);

    loadEpiloguePending = false;
    notifyLoadProgress();
}

void InternalPlugin::runSettingsJob()
{
    loadSettings();

    // The preset list reads the preset folder: on the message thread, once the settings are in.
    if (isTopLevel)
        postSoon (presetListWork);

    sendChangeMessage();
}

//==============================================================================
void InternalPlugin::loadSettingsIfNeeded()
{
    if (! isTopLevel)
        return;

    {
        const juce::ScopedLock sl (settingsLock);

        if (settingsTree.isValid() && settingsTree.getNumProperties() > 0)
            return;

        settingsTree.setProperty (loadedKey, true, nullptr);
    }

    loadSaveThread->requestSettingsLoad();
}

juce::File InternalPlugin::getSettingsFile() const
{
    juce::String name;

    {
        const juce::ScopedLock sl (settingsLock);
        name = settingsFileName;
    }

    if (name.isEmpty())
        name = getName();

    name = juce::File::createLegalFileName (name);

    if (name.isEmpty() || name.containsOnly ("."))
        name = "Plugin";

    return mapsDir.getChildFile (name);
}

juce::ValueTree InternalPlugin::getSettingsTree() const
{
    const juce::ScopedLock sl (settingsLock);
    return settingsTree;
}

juce::ValueTree InternalPlugin::copyOfSettingsProperties() const
{
    const juce::ScopedLock sl (settingsLock);
    if (! settingsTree.isValid())
        return {};
    juce::ValueTree copy (settingsTree.getType());
    copy.copyPropertiesFrom (settingsTree, nullptr);
    return copy;
}

juce::StringArray InternalPlugin::getFavourites() const
{
    const juce::ScopedLock sl (favouritesLock);
    return favourites;
}

void InternalPlugin::setFavourites (const juce::StringArray& newFavourites)
{
    const juce::ScopedLock sl (favouritesLock);
    favourites = newFavourites;
}

void InternalPlugin::loadSettings()
{
    if (currentThreadShouldStop())
        return;

    // The file is named now, while the whole processor (and its getName) is there; saving happens in the
    // base destructor, where getName would answer for the base class.
    {
        const juce::ScopedLock sl (settingsLock);
        settingsFileName = getName();
    }

    const auto file = getSettingsFile();
    juce::String why;
    auto tree = readValueTreeSafely (file, maxSettingsFileSize, valueTreeFileLimits, &why);

    if (! tree.isValid())
    {
        // The user's favourites and MIDI mappings are kept, not overwritten by the defaults on the next save.
        setAsideUnreadableFile (file, "The MIDI mappings and favourites of " + getName() + " (" + why + ")");
        tree = juce::ValueTree (settingsType);
    }

    tree.setProperty (pluginNameKey, getName(), nullptr);

    liveParam.loadScene (tree);
    setLiveMode (liveParam.getValueObject() != nullptr && liveParam.getValueObject()->getValue() != 0.0f);

    armToRec = (bool) tree.getProperty (armToRecKey, armToRec.load());

    {
        const juce::ScopedLock sl (favouritesLock);

        for (int i = 0; i < numFavourites; ++i)
            favourites.insert (i, tree.getProperty (favouriteKey (i), juce::String()).toString());
    }

    // Every node a learner writes into exists before the tree is shared, so that learning on the message
    // thread and this thread never add children to the same node.
    for (auto* p : params)
        tree.getOrCreateChildWithName (p->id, nullptr)
            .getOrCreateChildWithName (p->id, nullptr)
            .getOrCreateChildWithName (midiMapType, nullptr);

    {
        const juce::ScopedLock sl (settingsLock);
        settingsTree = tree;
        settingsAsRead = tree.createCopy();
        settingsAsWritten = {};
    }

    for (auto* p : params)
    {
        if (currentThreadShouldStop())
            return;

        p->loadSettings (tree);
    }

    settingsLoaded (tree);

    // What this instance would write with nothing changed: the base against which its own changes are told
    // from those other instances make to the file.
    const auto asRead = composeSettings (*this);
    const juce::ScopedLock sl (settingsLock);
    settingsAsRead = asRead;
}

void InternalPlugin::saveSettings()
{
    auto tree = composeSettings (*this);
    if (! tree.isValid())
        return;

    juce::ValueTree base;
    {
        const juce::ScopedLock sl (settingsLock);
        // Nothing new since the last write: the file is left to the other instances and processes.
        if (settingsAsWritten.isValid() && tree.isEquivalentTo (settingsAsWritten))
            return;
        base = settingsAsWritten.isValid() ? settingsAsWritten : settingsAsRead;
    }

    const auto file = getSettingsFile();

    // A folder in the file's place goes only when it holds nothing; what it holds is the user's, kept aside. One
    // that a link leads to is the user's too, and the link with it: the write leaves both and tells it.
    if (! file.isSymbolicLink() && file.isDirectory() && ! file.deleteFile())
        setAsideUnreadableFile (file, "A folder in the place of the MIDI mappings and favourites of " + tree.getProperty (pluginNameKey).toString());

    // Other instances of the plug-in (in this process or another) write the same file: what they stored since
    // this one read or wrote it stays. A file that already holds the result is not rewritten.
    SharedTreeFile shared (
        file, [] (const juce::File& f) { return readValueTreeSafely (f, maxSettingsFileSize, valueTreeFileLimits); },
        sharedFileMode, valueTreeFileLimits, maxSettingsFileSize);
    shared.setBase (base);
    juce::String why;
    if (! shared.write (tree, &why))
    {
        // Another instance was writing it: the next round composes it again and tries, no failure to tell.
        if (! shared.isWaitingForLock())
            reportFailedSave (file, "The MIDI mappings and favourites of " + tree.getProperty (pluginNameKey).toString(), why);
        return;
    }

    const juce::ScopedLock sl (settingsLock);
    settingsAsWritten = tree;
}

//==============================================================================
InternalPlugin::PlugLoadSave::PlugLoadSave (InternalPlugin& o)
    : juce::Thread ("Plug Load-Save Thread"), owner (o)
{
}

InternalPlugin::PlugLoadSave::~PlugLoadSave()
{
    finish();
}

void InternalPlugin::PlugLoadSave::requestSettingsLoad()
{
    const juce::ScopedLock start (startLock);
    bool needsStart = false;

    {
        const juce::ScopedLock sl (jobLock);

        if (closing)
            return;

        settingsPending = true;
        needsStart = ! active;
        active = true;
        busy = true;
    }

    startIfIdle (needsStart);
}

void InternalPlugin::PlugLoadSave::requestStateLoad (juce::ValueTree state, juce::uint32 generation, StateSource source)
{
    const juce::ScopedLock start (startLock);
    bool needsStart = false;

    {
        const juce::ScopedLock sl (jobLock);

        if (closing)
            return;

        statePending = true;
        pendingState = state;
        pendingGeneration = generation;
        pendingSource = source;
        needsStart = ! active;
        active = true;
        busy = true;
    }

    startIfIdle (needsStart);
}

void InternalPlugin::PlugLoadSave::startIfIdle (bool needsStart)
{
    if (! needsStart)
        return;

    if (exitwatch::startWithSignalsHeld ([this] { return startThread (juce::Thread::Priority::normal); }))
        return;

    // The previous run has given up its work and is on its way out: let it end, then start afresh. Not once
    // the end has begun: a run that ends the process itself never returns.
    while (! waitForThreadToExit (20))
        if (exitwatch::isProcessExiting())
            break;

    if (! exitwatch::isProcessExiting() && exitwatch::startWithSignalsHeld ([this] { return startThread (juce::Thread::Priority::normal); }))
        return;

    // No thread to be had: drop the work rather than leave the processor silent for good.
    {
        const juce::ScopedLock sl (jobLock);
        settingsPending = statePending = false;
        pendingState = {};
        active = false;
        busy = false;
    }
    notifyLoadProgress();
}

void InternalPlugin::PlugLoadSave::finish()
{
    {
        const juce::ScopedLock start (startLock);
        const juce::ScopedLock sl (jobLock);
        closing = true;
    }

    signalThreadShouldExit();
    exitwatch::waitForThreadToEnd (*this);
    busy = false;
    notifyLoadProgress();
}

void InternalPlugin::PlugLoadSave::run()
{
    for (;;)
    {
        int job = noJob;
        juce::ValueTree state;
        juce::uint32 generation = 0;
        StateSource source = StateSource::host;

        {
            const juce::ScopedLock sl (jobLock);

            if (threadShouldExit() || closing)
            {
                settingsPending = statePending = false;
                pendingState = {};
            }

            if (settingsPending)
            {
                job = loadSettingsJob;
                settingsPending = false;
            }
            else if (statePending)
            {
                job = loadStateJob;
                state = pendingState;
                pendingState = {};
                generation = pendingGeneration;
                source = pendingSource;
                statePending = false;
            }
            else
            {
                currentJob = noJob;
                active = false;
                busy = false;
            }

            currentJob = job;
        }

        if (job == noJob)
        {
            owner.notifyLoadProgress();
            return;
        }

        {
            const juce::ScopedLock sl (owner.loadSaveLock);
            owner.beginWorkerWrites();

            if (job == loadSettingsJob)
                owner.runSettingsJob();
            else
                owner.runStateJob (state, generation, source);

            owner.endWorkerWrites();
        }

        currentJob = noJob;
    }
}

} // namespace vexley
