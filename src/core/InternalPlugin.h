#pragma once

// The base class of every processor: the processing road from the host's block to the output node, the host
// state chunk with its load/save worker, the MIDI and automation pass, the per-plug-in settings file and the
// part of the preset side that the core relies on.

#include "core/AudioNode.h"
#include "core/ParameterReferencer.h"
#include "foundation/ExitWatch.h"
#include "foundation/SharedFiles.h"
#include "foundation/globals.h"
#include "library/libraryManager.h"
#include "service/API_Adaptor.h"
#include "foundation/Version.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <set>

namespace vexley
{
/** Set the first time a processor sees a signed-in user, so that the user's record is asked for at most once
    per process. Any thread. */
extern std::atomic<bool> refreshingUserData;

/** What one call of InternalPlugin::processMidiAndAutomation does. */
enum class AutomationPass
{
    /** MIDI bookkeeping, learn and match, parameter LFOs and modulation ramps: once per block. */
    full,
    /** Only the modulation ramps, for a processor that sets its modulation inputs inside its hook. */
    modulationOnly
};

/** The base of every processor. The host talks to the top-level instance (isTopLevel); processors nest as
    plain members of their owner and run inside its hook.

    Threads: processBlock, processMidiAndAutomation and processBlock_internal on the host's audio thread
    (lock-free and allocation-free once prepared; member processors run inside their owner's hook). While the
    worker writes parameters, the road keeps off them: the block is silent and only the MIDI bookkeeping runs.
    prepareToPlay under the callback lock on the host's preparing thread. getStateInformation,
    setStateInformation, setStateFromData, LoadVar, SaveVar, loadFromTree, saveToTree and loadSettingsIfNeeded
    on any thread but the audio thread. loadSettings, settingsLoaded, loadScene and loadSession on the
    load/save worker ("Plug Load-Save Thread"). isLoading, isSaving and the atomics on any thread.
    parameterValueChanged and parameterGestureChanged on the thread that tells the parameter's listeners (the
    message thread for every change the audio thread makes). Everything else on the message thread.

    A subclass calls finishBackgroundWork () first in its destructor: the worker calls its overrides. */
class InternalPlugin : public juce::AudioPluginInstance,
                       public juce::Value::Listener,
                       public juce::ChangeBroadcaster,
                       public ObjectWithParamArray,
                       public juce::ChangeListener,
                       public juce::ValueTree::Listener,
                       public juce::AudioProcessorParameter::Listener
{
public:
    class PlugLoadSave;
    class PresetSearcher;

    explicit InternalPlugin (const BusesProperties& buses);
    ~InternalPlugin() override;

    //==============================================================================
    // Framework operations
    const juce::String getName() const override { return "Plugin"; }
    void prepareToPlay (double sampleRate, int blockSize) override;
    void releaseResources() override {}

    using juce::AudioProcessor::processBlock;
    using juce::AudioProcessor::processBlockBypassed;

    /** The processing road. Audio thread. */
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages) override;

    /** Audio and MIDI pass unchanged. Audio thread. */
    void processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}

    /** Restarts the control grid at the next block (the stream starts again). Any thread. */
    void reset() override;

    double getTailLengthSeconds() const override { return 1.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 1; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}

    /** The state tree of SaveVar (true) in the framework's binary value-tree form; while a host state is
        restored and not yet applied, that state as the host gave it. */
    void getStateInformation (juce::MemoryBlock& destData) override;

    /** setStateFromData (data, size, true). */
    void setStateInformation (const void* data, int sizeInBytes) override;

    /** The sample rate of the last prepare, 0 before the first: what other threads read instead of the
        framework's getSampleRate. Any thread. */
    double getPreparedSampleRate() const noexcept { return preparedSampleRate.load(); }

    /** A null play head is ignored; any other replaces the current one. */
    void setPlayHead (juce::AudioPlayHead* newPlayHead) override;

    /** Mono to mono or stereo to stereo. */
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wdeprecated-declarations")
    const juce::String getParameterName (int index) override;
    const juce::String getInputChannelName (int index) const override { return juce::String (index + 1); }
    const juce::String getOutputChannelName (int index) const override { return juce::String (index + 1); }
    JUCE_END_IGNORE_WARNINGS_GCC_LIKE

    void fillInPluginDescription (juce::PluginDescription& description) const override;

    //==============================================================================
    // Slots every processor may fill
    virtual bool isLoading();
    /** isLoading () of this processor or of any member it owns: a state handed to it is not yet heard as a
        whole. Any thread. */
    virtual bool isLoadingWithMembers() { return isLoading(); }
    /** Waits until isLoadingWithMembers () is false, woken by each step of a load (of any processor) instead
        of a timer; false when the deadline came first. Not on the message thread: the end of a load runs there. */
    bool waitWhileLoading (std::chrono::steady_clock::time_point deadline);
    /** Runs the work the audio thread and the workers left for the message thread now instead of at the
        poster's next tick; whether there was any. Message thread. */
    bool deliverPostedWorkNow();
    /** No save job exists: false. */
    virtual bool isSaving() { return false; }
    virtual void prepareToPlay_internal (double sampleRate, int blockSize) = 0;
    /** The processor's own audio work; `midi` is the road's private copy of the block's MIDI. Audio thread. */
    virtual void processBlock_internal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) = 0;
    virtual bool isPresetOwned();
    virtual void setPresetOwned (bool owned);
    virtual bool isAssetOwned();
    virtual void setAssetOwned (bool owned);
    virtual void uploadAssets (bool) {}
    void valueChanged (juce::Value&) override {}
    void parameterValueChanged (int parameterIndex, float newValue) override;
    void parameterGestureChanged (int parameterIndex, bool gestureIsStarting) override;
    virtual juce::Component* createNativeUI() = 0;
    virtual juce::Component* getDebugView();
    virtual void loadAudio (juce::File) {}
    /** Called on the load/save worker after the settings file was read. */
    virtual void settingsLoaded (juce::ValueTree) {}
    virtual void API_InfoFinished (API_Adaptor::Response) {}
    virtual void API_DownloadFinished (API_Adaptor::Response) {}
    /** Reads the settings file into settingsTree and applies it. Load/save worker. */
    virtual void loadSettings();
    /** Writes settingsTree to the settings file (atomically). The top-level destructor calls it. */
    virtual void saveSettings();
    /** A processor reads its own part of a state tree (load/save worker). */
    virtual void loadScene (juce::ValueTree) {}
    /** A processor writes its own part of a state tree. */
    virtual void saveScene (juce::ValueTree) {}
    virtual void loadSession (juce::ValueTree) {}
    virtual void saveSession (juce::ValueTree) {}
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    void valueTreeChildAdded (juce::ValueTree&, juce::ValueTree&) override { sendChangeMessage(); }
    void valueTreeParentChanged (juce::ValueTree&) override { sendChangeMessage(); }
    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override;
    void valueTreeRedirected (juce::ValueTree& tree) override;
    void valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree&, int) override {}
    void valueTreeChildOrderChanged (juce::ValueTree&, int, int) override {}

    //==============================================================================
    /** Registers the array's parameters that are not registered yet with the host (the host's parameter tree
        then owns them) and asks once per process for the signed-in user's record. */
    void initParams();

    /** Stops the preset searcher and the load/save worker and waits until they have ended; later requests are
        dropped. A processor whose worker may call into it (loadScene, loadSettings, settingsLoaded) calls this
        first in its destructor, before its own members go; the base destructor calls it again. */
    void finishBackgroundWork();

    /** Live mode: Enabled follows the gestures on the registered parameters. Message thread; a call from
        another thread is carried out there a moment later. */
    void setLiveMode (bool live);

    //==============================================================================
    // Host state
    /** Restores from a host chunk or preset bytes: the binary value-tree form, or the older "VC2!" XML form.
        keepSession keeps the state's "session" child (host chunks); false drops it (presets). Returns false
        and leaves the current state as it is when the bytes hold no state tree of this processor. */
    bool setStateFromData (const void* data, int sizeInBytes, bool keepSession);

    /** Merges the tree's metadata, parks it in stateTree and has the worker apply it. Returns false for an
        invalid tree. */
    bool LoadVar (juce::ValueTree tree, bool keepSession);

    /** The plug-in state tree; forHost adds the "session" child and the host-only parameters. */
    juce::ValueTree SaveVar (bool forHost);

    /** getName () without the characters outside [A-Za-z0-9_]: the state tree's type. */
    juce::Identifier getPlugID() const;

    /** Restores this processor from its child of an owner's state tree (its worker applies it later). */
    void loadFromTree (juce::ValueTree parent);

    /** Inserts this processor's state tree into an owner's tree as its first child. */
    void saveToTree (juce::ValueTree parent);

    //==============================================================================
    /** Samples in one control step at 44.1 and 48 kHz: what moves "once per block" on a processor that uses
        the control grid (envelope, modulation, LFOs, the enable and mix cross-fade) moves once per step of
        this length (about 0.7 ms), whatever the host's block lengths. */
    static constexpr int controlStepSamplesAt48k = 32;

    /** The control step at a sample rate: controlStepSamplesAt48k scaled with the rate, to the nearest power
        of two (32 at 44.1 and 48 kHz, 64 at 88.2 and 96 kHz), 1..4096. Any thread. */
    static int controlStepSamplesFor (double sampleRate) noexcept;

    /** The control step of the last prepare. Any thread. */
    int getControlStepSamples() const noexcept { return controlStepSamples.load (std::memory_order_relaxed); }

    /** Whether the road processes the host block in segments on the control grid. */
    bool usesControlGrid() const noexcept { return controlGrid; }

    /** For an owner that runs this member's work itself (its hook's parts) rather than its whole road: marks
        the member's road as under way, so the member's worker waits for it, unless the member loads, saves or
        its worker writes; then it marks nothing and returns false. A true return is paired with
        leaveMemberRoad. Audio thread. */
    bool enterMemberRoad() noexcept;
    void leaveMemberRoad() noexcept { audioInRoad.store (false); }

    //==============================================================================
    /** The MIDI and automation pass of one block. The road runs the full pass once per block; a full pass
        asked for again from inside the hook in the same block only advances the modulation ramps, so LFOs,
        the MIDI history and MIDI-driven parameters move once per block. Audio thread. */
    void processMidiAndAutomation (int numSamples, juce::MidiBuffer& midi,
                                   AutomationPass pass = AutomationPass::full);

    /** Whether a pass with this MIDI would do anything here: events to match, or a parameter that may move.
        An owner that steps a member often asks first. Audio thread. */
    bool passHasWork (const juce::MidiBuffer& midi) noexcept { return ! midi.isEmpty() || refreshMovingParams() != 0; }

    //==============================================================================
    // Settings file
    /** Top-level only: starts the first read of the settings file on the worker; later calls do nothing. */
    void loadSettingsIfNeeded();

    /** mapsDir / the processor's name, taken from getName () (while the processor is whole). */
    juce::File getSettingsFile() const;

    /** A copy of the handle of settingsTree (the tree itself is shared). */
    juce::ValueTree getSettingsTree() const;
    /** The settings tree's own properties (not its children), copied under the settings lock. Any thread. */
    juce::ValueTree copyOfSettingsProperties() const;

    /** The favourites list; guarded for the worker that fills it. */
    juce::StringArray getFavourites() const;
    void setFavourites (const juce::StringArray& newFavourites);

    //==============================================================================
    // Preset side. Message thread unless said otherwise; the preset list and the meta entries are shared by
    // every instance of the plug-in and guarded by metaLock (the library's preset lock).
    /** This instance's modified flag: set by setDirty, else the meta tree's "dirty"; true while neither is
        set. Any thread but the audio thread. */
    bool isDirty();
    /** Sets this instance's flag and "dirty" on the meta and state trees; nothing while meta is invalid. */
    void setDirty (bool dirty);
    /** Handles the adaptor's stored replies, newest first. */
    void APIAdaptorFinished();
    /** Merges a preset record into the preset list entry of its name (never waits for loadSaveLock). Any
        thread but the audio thread. */
    void updateMetadata (juce::ValueTree tree);
    /** Copies a clip record into meta's "asset" and fetches the clip's file when missing. */
    void addAssetMetaData (juce::ValueTree clip);
    /** Asks the service for the current preset's record (top-level only). */
    void refreshPresetMeta (bool synchronous);
    /** The request refreshPresetMeta sends, or an empty one when it sends none. */
    ServiceRequest currentPresetRecordRequest (bool synchronous);
    /** Asks the service for the current preset's clip record. */
    void refreshAssetMeta (bool synchronous);
    /** The asset's "download_link", else "audio_link", else "preview_link". */
    juce::URL getAssetURL();
    /** The asset's "id", -1 when absent. */
    int getAssetId();
    /** meta's "name", else "preset_name", else "presetName". Not for the audio thread. */
    juce::String getCurrentPresetName();
    /** Whether a preset name is current; what the audio thread asks instead of getCurrentPresetName. */
    bool hasCurrentPreset() const noexcept { return presetNamePresent.load(); }
    /** Loads a preset by name (its file under the plug-in folder, getFileForPreset), or asks the service for a
        missing one once per name. Nothing while a preset that shows as that name is current or asked for.
        Returns whether a state was handed to the worker. A file that refuses to load is set aside as
        "<name>.fx.broken", the current preset stays, and the user is told why. */
    bool loadPreset (const juce::String& name, bool = false);
    /** Loads that preset file of the plug-in folder, as a list shows it (names that show alike are different
        files); nothing while it is the file current or asked for. One gone since it was listed: loadPreset of its
        name. Refused as loadPreset refuses a file. */
    bool loadPresetFile (const juce::File& file);
    /** Loads what a preset list entry stands for: the file its "path" names below the plug-in folder, else
        the preset of that name (loadPreset). */
    bool loadPresetEntry (const juce::ValueTree& entry, const juce::String& name);
    /** The default preset of a new top-level instance, asked for now instead of on its first block: the host's
        wrapper calls this once it has prepared the instance, so that the first block the host hears plays
        it. Nothing once a state was applied or a preset is current. Message thread. Returns whether a load
        was handed to the worker. */
    bool loadStartupPreset();
    /** The preset list entry of that name, created when missing. */
    juce::ValueTree getMetaForPreset (const juce::String& name);
    /** getMetaForPreset for each name, with one look-up index for all of them (a selector's popup). */
    juce::Array<juce::ValueTree> getMetaForPresets (const juce::StringArray& names);
    /** The meta tree itself (a shared handle). */
    juce::ValueTree getPresetMetaData();
    /** Asks the service for the preset file unless that name was asked for just now; a local copy stays in
        place until the complete new file replaces it. */
    void downloadPreset (const juce::String& name);
    /** The preset after the current one in presetNames, wrapping; the first when none is current. */
    void nextPreset();
    /** The preset before the current one, wrapping; the second-to-last when none is current. */
    void prevPreset();
    /** Loads entry index of presetNames; nothing for an index outside the list. */
    void setPreset (int index);
    /** The names of the ".fx" files directly in the pack's folder (the plug-in folder for ""), sorted
        naturally, as file-name text (FileNameText: shownFileName gives the name shown). */
    juce::StringArray getPresetsInPack (const juce::String& pack);
    /** The pack folders of the plug-in folder and the packs the service named, sorted naturally. */
    juce::StringArray getPresetPacks();
    /** A copy of presetNames; the first call fills the list and starts the searcher. */
    juce::StringArray getPresetNames();
    /** The quick pass: binds the preset list, adds the ".fx" names found to presetNames; false also starts
        the searcher (or asks a running one for one more pass). Any thread but the audio thread. */
    void refreshPresetsTree (bool fromSearch = true);
    /** The file below the plug-in folder whose name is <name>.fx; when there is none, one whose name shows as
        name does (shownFileName: the other Unicode form, a stray byte as its Latin-1 letter). The newest of
        several (older duplicates stay on disk), or an empty File. Any thread but the audio thread. */
    juce::File getFileForPreset (const juce::String& name);
    /** The file a save of the preset of that name writes in the pack: the current preset's own file when it is
        there and shows as that name (of two files that show as one name, the one chosen), else the file of
        exactly that name there, whether it exists or not. */
    juce::File getFileToSave (const juce::String& name, const juce::String& pack);
    /** Whether something other than a folder is at the file's path (asked by its bytes) and its name shows as
        the name does: a preset's own file, which a save writes over whatever its name holds. */
    static bool isPresetFileNamed (const juce::File& file, const juce::String& name);
    /** Writes the current preset to its file in its pack folder (getFileToSave), touching no other file; false
        (files kept, user told) when it could not be written, or when nothing was to be written. Any thread but
        the audio thread. */
    bool saveCurrentPreset();
    /** Reads a preset file into the preset list and files it into its pack folder (a file from outside the
        plug-in folder is copied in). */
    void addPreset (juce::File file);
    /** Re-reads the named preset's file into the preset list. */
    void refreshPresetFromFile (const juce::String& name);
    /** Copies factory presets (only when isFactoryCopyIncomplete) and system-wide downloads into the user's
        folders; tells the user when a factory preset could not be copied (a full disk), which the next start
        tries again. False then.
        Searcher thread (or the thread that loads the default preset at the start). */
    bool copyAssets();
    /** How many times in this process copyAssets has walked a factory folder to copy it (tests count it). */
    static inline std::atomic<int> factoryCopiesRun { 0 };
    /** The record of the factory copy: which factory files reached the user's folder whole. A damaged one is
        kept aside as "<name>.unreadable" and the user told that removed factory presets may come back. */
    class FactoryCopyRecord;
    /** The record's file in each plug-in's user preset folder. */
    static constexpr const char* factoryCopyRecordName = ".factory-copy";
    /** Copies what is missing or older in destination. With a record (the factory copy), a file the record lists
        that the user has removed since is left out, a factory preset file that is no preset is not copied (the
        user is told, once), and what is in place afterwards is noted. Returns the number of preset files that
        could not be copied. */
    int copyNewerItems (juce::File source, juce::File destination, FactoryCopyRecord* record = nullptr);
    /** Whether a factory file of this plug-in has not reached the user's folder whole as it is now: a copy
        that a full disk or a quit cut short, a file the factory gained or changed since (one refused as no
        preset counts as done until it changes). Walks the factory folder only. Any thread but the audio thread. */
    bool isFactoryCopyIncomplete();
    /** Forgets that the factory's preset of this file's name was copied, so the next start copies it again
        (the plug-in set the user's copy aside). Any thread. */
    static void forgetFactoryCopyOf (const juce::File& presetFile);
    /** What setPresetFileAside did: where the file is kept (File() when it was not moved), and that in words for
        the user ("it was set aside as …"). */
    struct SetAside
    {
        juce::File kept;
        juce::String whatBecameOfIt;
    };
    /** Moves a refused preset file aside as "<name>.fx.broken", never deleting it, when it lies in the user's
        own preset folder (links resolved); a file in a folder that a link leads to elsewhere stays as it is. */
    static SetAside setPresetFileAside (const juce::File& file);
    /** The preset list of this plug-in (the library's), bound on first use. */
    juce::ValueTree bindPresetListForTests() { return bindPresetList(); }
    /** presetDir / getName (). */
    juce::File getPluginPresetFolder() const;

    /** The product version written into presets and compared with theirs. */
    static constexpr float presetProductVersion = version::productNumber;
    /** The preset name last sent to the service for download; shared by every instance. It holds back another
        request for that name for downloadRetryMs, or until the download fails or the instance that asked
        closes. Message thread. */
    static juce::String lastDownloadAttempt;
    static juce::uint32 lastDownloadAttemptMs; // the millisecond counter when it was sent
    static constexpr juce::uint32 downloadRetryMs = 30000;
    /** A newer version of a local preset downloads into "<file>.incoming" beside it and is swapped in whole. */
    static constexpr const char* incomingSuffix = ".incoming";

    //==============================================================================
    AudioNode outputNode;
    juce::SharedResourcePointer<MySharedData> sharedData;
    juce::String requestedPresetName;
    juce::ChangeBroadcaster loadBroadcaster;
    std::unique_ptr<PresetSearcher> presetSearcher;
    bool presetListInitialised = false;
    bool presetsTreeRequested = false; // a favourites slot asked for the preset list (message thread)
    std::atomic<float> processingLoad { 0.0f };
    std::atomic<bool> isTopLevel { false };
    juce::Array<int> gestureIndices;
    std::atomic<bool> armToRec { false };
    std::atomic<int> lastProgram { -1 };
    std::unique_ptr<PlugLoadSave> loadSaveThread;
    juce::CriticalSection loadSaveLock;
    juce::ValueTree packsTree { "packs" };
    juce::ValueTree presetsTree { "presets" }; // guarded by metaLock: the host and load/save threads merge into it
    juce::ValueTree metaTree { "meta" };       // guarded by metaLock: the message, host and load/save threads use it
    juce::ValueTree stateTree { "state" };
    juce::ValueTree settingsTree { "settings" }; // replaced by the worker: read it through getSettingsTree
    juce::StringArray presetSearchNames;
    juce::StringArray presetNames; // guarded by metaLock; written on the message thread
    juce::StringArray favourites;  // guarded by favouritesLock
    std::atomic<bool> loadDefaultPreset { true };
    juce::String defaultPresetName { "Default" };
    std::atomic<bool> stateWasSet { false };
    int uniqueId = -1;
    API_Adaptor api;
    bool browserFlag = false;
    MidiParam enabledParam;
    MidiParam mixParam;
    juce::AudioBuffer<float> dryBuffer;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> enableMixRamp; // processors off the grid
    MidiParam liveParam;
    juce::String notificationText;
    float notificationLevel = 0.0f;

    mutable juce::CriticalSection favouritesLock;
    // The library's preset lock, shared by every instance: held only around calls on metaTree, presetsTree,
    // packsTree, presetNames and requestedPresetFile; never the audio thread's, and never held while waiting for
    // loadSaveLock.
    juce::CriticalSection& metaLock = LibraryManager::getPresetLock();

    static constexpr int midiCapacityBytes = 32768; // MIDI per block the road handles without allocating

    /** Whether a preset or pack name can name a file inside its folder: not empty, no path, no leading "." (no
        "." or ".."; a hidden file no list shows), no leading "~", no control character, at most 200 bytes. Any
        thread. */
    static bool isSafePresetName (const juce::String& name);
    /** Why a name given to a new preset cannot be its name, in sentences naming each cause (its length, the
        characters a file name cannot hold, control characters, direction marks, a leading "." or "~"); empty
        when it can. Any thread. */
    static juce::String whyNotAPresetName (const juce::String& name);
    /** The name as the user tells names apart: the same for names that differ only in case, Unicode form,
        the kind of space or invisible characters. Any thread. */
    static juce::String comparablePresetName (const juce::String& name);
    /** The longest preset name, in characters: the framework cuts a longer file name. */
    static constexpr int longestPresetName = 128;
    /** The longest preset or pack name, in UTF-8 bytes: within the file systems' 255, with room for the
        endings of a file being written. */
    static constexpr int longestPresetNameBytes = 200;

protected:
    /** Has the road run this processor on the control grid: counted from the start of the stream (prepare
        and reset restart it), each host block is cut into segments that end on step boundaries, and the
        hook runs once per segment. At each step start the parameter LFOs and modulation ramps advance by
        one step and the enable and mix cross-fade takes its next target, reached over the step. Learnt MIDI
        acts on the grid too: an event at a step start acts at that step, one inside a step at the next step
        start (carried into the next block when that lies beyond the block), and the hook gets a step's
        events with the segment that starts the step; the MIDI history and program changes are kept once per
        host block, at its start.
        Set in the constructor. */
    void useControlGrid (bool shouldUse) noexcept { controlGrid = shouldUse; }

    /** Inside the hook of a processor on the control grid: whether this segment starts a control step, and
        how far into its step it starts. Audio thread. */
    bool segmentStartsControlStep() const noexcept { return stepPosition == 0; }

    /** Inside the hook: whether this segment is the first, or the last, of its host block (both for a hook
        that runs once per block). Audio thread. */
    bool segmentStartsBlock() const noexcept { return segmentIsFirstOfBlock; }
    bool segmentEndsBlock() const noexcept { return segmentIsLastOfBlock; }

    /** The hook sets and advances its own parameters' modulation once per step (setMod, then a
        modulationOnly pass): the road's step start then advances only their LFOs. Set in the constructor. */
    void letHookAdvanceModulation (bool shouldLet) noexcept { hookAdvancesModulation = shouldLet; }

    /** The grid starts again (after reset): a processor forgets what it measured of the step under way.
        Audio thread, at a block start, before the hook. */
    virtual void controlGridRestarted() noexcept {}
    int getSegmentStepOffset() const noexcept { return stepPosition; }

private:
    friend class PlugLoadSave;

    /** Where a state came from; decides what the dirty flag becomes once it is applied. */
    enum class StateSource
    {
        host,   // the host's chunk: the chunk's flag stays
        preset, // a preset: clean after loading
        owner   // an owner's tree: the tree's flag stays
    };

    /** Work the audio thread and the workers leave for the message thread, delivered by a timer; a worker's
        work goes at once (soon), as whoever waits for a load to be heard waits for it. */
    struct MessageThreadPoster : private juce::Timer, private juce::AsyncUpdater
    {
        explicit MessageThreadPoster (InternalPlugin& o) : owner (o) {}
        void start() { startTimer (10); }
        void stop()
        {
            stopTimer();
            cancelPendingUpdate();
        }
        /** Not from the audio thread: posting a message may allocate. */
        void soon() { triggerAsyncUpdate(); }
        void timerCallback() override { owner.deliverPostedWork(); }
        void handleAsyncUpdate() override { owner.deliverPostedWork(); }
        InternalPlugin& owner;
    };

    enum PostedWork : juce::uint32
    {
        defaultPresetWork = 1u << 0,
        liveModeWork = 1u << 1,
        loadEpilogueWork = 1u << 2,
        presetListWork = 1u << 3
    };

    void post (juce::uint32 work) noexcept { postedWork.fetch_or (work); }
    /** post from a worker thread, delivered without waiting for the timer. */
    void postSoon (juce::uint32 work)
    {
        post (work);
        poster.soon();
    }
    void deliverPostedWork();
    /** Wakes waitWhileLoading: a load moved on (call it holding none of this processor's locks). */
    static void notifyLoadProgress();
    bool loadDefaultPresetNow();
    /** Raises requestedGeneration to at least `generation`; a late, older request never lowers it. */
    void markRequested (juce::uint32 generation) noexcept;

    bool loadVarFrom (juce::ValueTree tree, bool keepSession, StateSource source);
    void runStateJob (juce::ValueTree tree, juce::uint32 generation, StateSource source);
    void runSettingsJob();
    void finishLoadOnMessageThread();
    void refreshPresetNameFlag();
    void stepPreset (int direction);

    /** Reads and parses a preset file: a regular file (links followed) of at most the preset size cap whose
        text the XML scanner accepts (no DTD, unknown entity or deep nesting reaches the parser). Null with the reason otherwise. Any thread. */
    static std::unique_ptr<juce::XmlElement> readPresetXml (const juce::File& file, juce::String& whyRefused);
    /** Reads a whole preset file: its tree and the bytes of its state. Empty when it is a preset, otherwise why it
        is not (its tree and state then mean nothing). Any thread. */
    static juce::String readPresetFile (const juce::File& file, juce::ValueTree& tree, juce::MemoryBlock& state);
    /** Moves a preset file into its pack folder in one step; across file systems it is copied in whole under a
        hidden name and renamed, never written in place where a scan could meet half of it. Any thread. */
    static bool movePresetFile (const juce::File& file, const juce::File& destination);
    /** The preset list of this plug-in, bound on first use. Takes metaLock. */
    juce::ValueTree bindPresetList();
    /** A session's or an owner's state tree brings its metadata back: meta becomes the list entry of its
        preset (a private tree when it names none) carrying the tree's properties but "state". */
    void restoreMetadata (const juce::ValueTree& tree);
    void refuseLoad (const juce::String& name, const juce::File& file, const juce::String& why);
    /** Loads the file an entry of presetNames stands for (the newest of exactly that name), else by the name. */
    bool loadListedPreset (const juce::String& listedName);
    /** Reads the preset file and hands its state to the worker under that name; false after refusing it. */
    bool applyPresetFile (const juce::String& name, const juce::File& file);
    bool handleReply (const API_Adaptor::Response& response);
    void handleUploadReply (const juce::ValueTree& tree);
    /** A download into file (or its ".incoming" copy) has ended; succeeded says whether the file there is the
        download's, httpStatus what the service answered (0: it could not be reached). A file that is not leaves
        as it came. */
    void finishPresetDownload (const juce::File& file, bool succeeded, int httpStatus = 0);
    void finishPresetReplacement (const juce::File& incoming, bool succeeded);
    bool mayAskForDownload (const juce::String& name) const;
    void noteDownloadAttempt (const juce::String& name);
    void forgetOwnDownloadAttempt();
    void markSearcherAssetsCopied();

    bool presetListBound = false; // guarded by metaLock: presetsTree is the library's list
    // Hears the library install content and refreshes the preset list; guarded by metaLock.
    std::unique_ptr<LibraryManager::ContentListener> contentListener;
    std::atomic<int> ownDirty { -1 }; // this instance's modified flag; -1 until setDirty
    juce::String pendingDownloadName; // message thread: the preset whose download loadPreset asked for
    juce::File requestedPresetFile;   // the file of requestedPresetName, when it came from one: written on the
                                      // message thread under metaLock, read elsewhere under it (a save)
    juce::String ownDownloadAttempt;  // message thread: the name this instance last asked to download
    std::set<int> refreshedClipIds;   // message thread: clips whose record was asked for once
    static bool sanitiseChannels (juce::AudioBuffer<float>& buffer, int numSamples) noexcept;
    /** True when no sample of the channel runs away (beyond the runaway level, or NaN). Inline: the road calls
        it for every segment, which is one sample long in blocks of one. */
    static inline bool channelInRange (const float* data, int numSamples) noexcept;
    /** Copies a channel and checks it on the way, in one pass; the check as channelInRange's. */
    static inline bool copyChannelInRange (float* destination, const float* source, int numSamples) noexcept;

    /** The worker's side of the road's exclusion: from beginWorkerWrites to endWorkerWrites no road touches
        parameters, the output node or the hook (the road sees the flag, skips them and gives silence); the
        worker waits only for a road already under way. The audio thread never waits. */
    void beginWorkerWrites() noexcept;
    void endWorkerWrites() noexcept;

    void processSegments (juce::AudioBuffer<float>& buffer, int numSamples, bool runHook, bool modulationToo) noexcept;
    void runMidiPass (juce::MidiBuffer& midi, int numParams) noexcept;
    void matchMidi (const juce::MidiBuffer& midi, int numParams) noexcept;
    void beginGridMidi (const juce::MidiBuffer& blockMidi) noexcept;
    bool takeStepMidi (int stepStart) noexcept;
    void carryGridMidi() noexcept;
    void advanceParameters (int numSamples, bool modulationToo) noexcept;
    /** The registered parameters that may move (MidiParam::mayMove), built again when the motion generation
        changed. Audio thread. */
    int refreshMovingParams() noexcept;
    /** The runaway check of a segment's wet samples and the mix with the dry copy over the step's ramp. */
    void sanitiseAndMixSegment (juce::AudioBuffer<float>& buffer, int start, int length) noexcept;
    /** Mixes one channel over the step's ramp; false when a wet sample was out of range. */
    bool mixChannel (float* wet, const float* dry, int length, float from, float to) const noexcept;
    float enableMixTarget() noexcept; // audio thread

    juce::MidiBuffer roadMidi;                                       // audio thread: the road's copy of the block's MIDI
    juce::MidiBuffer noMidi;                                         // audio thread: the MIDI of later segments
    juce::MidiBuffer gridMidi;                                       // audio thread: the carried events, then the block's
    juce::MidiBuffer stepMidi;                                       // audio thread: the events that act at one step start
    juce::MidiBuffer carriedMidi;                                    // audio thread: events after a block's last step start
    int gridMidiTaken = 0;                                           // audio thread: gridMidi's events already handed to steps
    bool controlGrid = false;                                        // set in the constructor
    bool hookAdvancesModulation = false;                             // set in the constructor
    std::vector<int> movingParams;                                   // audio thread once prepared: indices, capacity of every parameter
    int numMovingParams = 0;                                         // audio thread
    bool movingParamsAutomated = true;                               // audio thread: an LFO ran on one of them when the list was built
    juce::uint32 movingParamsGeneration = 0;                         // audio thread
    int movingParamsScanned = 0;                                     // audio thread: the parameters the list was built from
    bool movingParamsKnown = false;                                  // audio thread; prepare clears it
    std::atomic<int> controlStepSamples { controlStepSamplesAt48k }; // set by prepare
    std::atomic<bool> gridRestartRequested { false };
    bool hostWasPlaying = true;                     // audio thread, top level: the host's transport at the last block (prepare: playing)
    int stepPosition = 0;                           // audio thread: samples into the current control step
    bool segmentIsFirstOfBlock = true;              // audio thread: where the hook's segment lies in its block
    bool segmentIsLastOfBlock = true;               // audio thread
    float stepMixStart = 0.0f, stepMixEnd = 0.0f;   // audio thread: the step's cross-fade
    NormalisedValueCache mixTargetCache;            // audio thread
    bool dryCopied = false;                         // audio thread: dryBuffer holds this block
    bool fullPassDoneThisBlock = false;             // audio thread
    bool passSkipsModulation = false;               // audio thread: the worker is writing parameters
    std::atomic<double> preparedSampleRate { 0.0 }; // set by prepareToPlay
    std::atomic<bool> audioInRoad { false };        // a road is past its start (set by the audio thread)
    std::atomic<bool> workerWriting { false };      // a worker job is writing (set by the worker)
    std::atomic<int> numRegisteredParams { 0 };
    std::atomic<bool> presetNamePresent { false };
    std::atomic<juce::uint32> postedWork { 0 };
    std::atomic<int> pendingPresetSteps { 0 };           // net next (+) / previous (-) steps from program changes
    std::atomic<juce::uint32> stateGeneration { 0 };     // bumped by every LoadVar; older state jobs give up
    std::atomic<juce::uint32> requestedGeneration { 0 }; // the last parked state handed to the worker
    std::atomic<juce::uint32> appliedGeneration { 0 };   // the last parked state the worker has applied
    // The start-up load of the default preset switches a top level on as its state says: the product is heard
    // the moment it is inserted. Only the message thread writes these.
    std::atomic<bool> loadingStartupPreset { false };
    std::atomic<juce::uint32> startupStateGeneration { 0 }; // the state job of that load; 0 for none
    juce::uint32 parkedGeneration = 0;                      // guarded by stateTreeLock, with stateTree
    StateSource parkedSource = StateSource::host;           // guarded by stateTreeLock, with stateTree
    StateSource finishedLoadSource = StateSource::host;     // guarded by stateTreeLock
    std::atomic<bool> loadEpiloguePending { false };
    juce::CriticalSection stateTreeLock;        // guards the stateTree handle across threads
    mutable juce::CriticalSection settingsLock; // guards the settingsTree handle and settingsFileName
    juce::String settingsFileName;              // getName () as the settings load saw it
    juce::ValueTree settingsAsRead;             // guarded by settingsLock: the settings file as the load read it
    juce::ValueTree settingsAsWritten;          // guarded by settingsLock: what saveSettings last wrote
    MessageThreadPoster poster { *this };
    // The MIDI maps and favourites are written a moment after they change (their parts tell nobody: every
    // round composes them and writes what differs); the exit writes what is still pending. Top level only.
    // Stopped by finishBackgroundWork.
    WriteSoon writesSoon { [this] {
                              if (isTopLevel)
                                  saveSettings();
                          },
                           true };
    std::optional<exitwatch::SaveAtExit> savesAtExit { std::in_place, [this] { writesSoon.writeNow(); } };

    JUCE_DECLARE_WEAK_REFERENCEABLE (InternalPlugin)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (InternalPlugin)
};

//==============================================================================
/** The load/save worker "Plug Load-Save Thread": reads the settings file and applies parked states, one job
    after another, holding the owner's loadSaveLock for each job. A request that arrives while a job runs is
    kept: a pending settings read and the latest pending state run when the job ends; a newer state replaces
    an older pending one and makes a running state job give up at its next check, but never cancels the
    settings read. It is started on demand and ends when nothing is left; finish () waits for it.

    Threads: the requests, isBusy and getCurrentJob on any thread; finish on the owner's destroying thread. */
class InternalPlugin::PlugLoadSave : public juce::Thread
{
public:
    enum Job
    {
        noJob = -1,
        loadSettingsJob = 0,
        loadStateJob = 2
    };

    explicit PlugLoadSave (InternalPlugin& owner);
    ~PlugLoadSave() override;

    void requestSettingsLoad();
    void requestStateLoad (juce::ValueTree state, juce::uint32 generation, StateSource source);

    /** True from a request until the worker has nothing left to do. */
    bool isBusy() const noexcept { return busy.load(); }
    int getCurrentJob() const noexcept { return currentJob.load(); }

    /** Stops taking requests, asks a running job to stop at its next check and waits until the thread ended. */
    void finish();

    void run() override;

private:
    void startIfIdle (bool needsStart);

    InternalPlugin& owner;
    juce::CriticalSection startLock; // serialises starting against finish
    juce::CriticalSection jobLock;   // guards the fields below
    bool settingsPending = false;
    bool statePending = false;
    juce::ValueTree pendingState;
    juce::uint32 pendingGeneration = 0;
    StateSource pendingSource = StateSource::host;
    bool active = false; // a run () is under way or about to be
    bool closing = false;
    std::atomic<bool> busy { false };
    std::atomic<int> currentJob { noJob };
    exitwatch::StopAtExit stopsAtExit { *this }; // a job under way gives up at its next check

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PlugLoadSave)
};

//==============================================================================
/** The preset-search thread "Preset Searching": reconciles the preset list with the preset files on a
    private copy, publishes it on the message thread, and once per top-level plug-in copies the factory
    content (copyAssets). A refresh asked for while it runs gets one more pass.
    Threads: run on its own thread; requestRefresh on any thread; the rest on the message thread. */
class InternalPlugin::PresetSearcher : public juce::Thread
{
public:
    explicit PresetSearcher (InternalPlugin& plugin);
    ~PresetSearcher() override;

    void run() override;
    /** One pass: builds the list privately from the files, then publishes it. */
    void refreshPresets();
    /** Starts the thread, or asks the running one for one more pass. */
    void requestRefresh();

    /** How long a preset file must have been left alone before an unreadable one is set aside; a younger one
        waits for a later pass, which the searcher then runs by itself. Tests shorten or lengthen it. */
    static constexpr int defaultQuietPeriodMs = 5000;
    static std::atomic<int> quietPeriodMs;

    juce::WeakReference<InternalPlugin> plugin;
    std::atomic<bool> assetsCopied { false };
    std::atomic<bool> morePassWanted { false };
    std::atomic<bool> recheckWanted { false }; // a pass left a file that may still be being written
    std::atomic<int> passesPublished { 0 };
    juce::SharedResourcePointer<MySharedData> sharedData;
    exitwatch::StopAtExit stopsAtExit { *this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetSearcher)
};
} // namespace vexley
