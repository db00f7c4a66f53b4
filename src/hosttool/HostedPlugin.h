#pragma once

// The host side of the plug-in format: loading a plug-in bundle with dlopen, reading its registration,
// and running instances of it (parameters, state chunks, audio and MIDI, the editor).

#include "aax/fakehost/FakeDescription.h"
#include "hosttool/HostObjects.h"
#include "foundation/AudioFile.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vexley::host
{
/** The paths of the libraries loaded in the process. */
std::set<std::string> loadedLibraries();

/** The library file next to the running program. */
std::string defaultLibraryPath();

/** The notification this host sends when its sample rate has changed (the plug-in reads the new rate from
    its controller). */
inline constexpr AAX_CTypeID kSampleRateChangedNotification = AAX_FourCC ('V', 'x', 'S', 'R');

/** What the plug-in answers to a state it took but could not apply in time. */
inline constexpr AAX_Result kStateNotAppliedResult = AAX_ERROR_PLUGIN_BEGIN - 1;

/** The plug-in's private notification that answers once the instance is ready: the states it was given
    applied, its message-thread work done and its own changes passed to the host. The data is the longest
    wait in milliseconds (int32_t). */
inline constexpr AAX_CTypeID kReadyNotification = AAX_FourCC ('V', 'x', 'R', 'y');

/** One processing component of the registration. */
struct ComponentInfo
{
    int32_t inputFormat = 0;
    int32_t outputFormat = 0;
    std::map<int32_t, int32_t> properties;
    AAX_CProcessProc process = nullptr;
};

/** What a registration told the host. */
struct Registration
{
    AAX_Result result = AAX_SUCCESS;
    std::string text; // the description as stable text
    AAX_CCreateObjectProc createEffect = nullptr;
    AAX_CCreateObjectProc createGUI = nullptr;
    std::vector<ComponentInfo> components;

    /** The component whose input and output have `channels` channels, or null. */
    const ComponentInfo* componentFor (int channels) const;
};

/** Turns the calls a registration made on the recording host into stable text. */
std::string describeRegistration (const std::vector<std::string>& calls, AAX_Result result);

// Threads: the host's main thread.
class PluginLibrary
{
public:
    PluginLibrary();
    ~PluginLibrary();

    PluginLibrary (const PluginLibrary&) = delete;
    PluginLibrary& operator= (const PluginLibrary&) = delete;

    /** Loads the bundle, finds its seven entry points and starts it with this host's services. */
    bool load (const std::string& path, std::string& error);

    /** Shuts the bundle down and unloads it. Refuses (false) while the bundle reports live objects. */
    bool unload (std::string& error);

    bool isLoaded() const { return handle != nullptr; }

    /** Registers the plug-in on a fresh recording host; the first registration is kept for instances. */
    Registration registerPlugin (const fakehost::HostConfig& config = {});
    const Registration& registration();

    int32_t canUnloadNow() const;
    uint64_t sdkVersion() const;

    /** Trace texts the bundle sent through the host services. */
    std::vector<std::string> traces() const;

    /** The texts of the traces the bundle sent since the last call, oldest first: its messages to the user
        and its reports of what went wrong, whatever their priority. None once they are told as they come. */
    std::vector<std::string> takeMessages();

    /** From the next load on, hands each of those texts to `tell` as the bundle sends it, on the thread that
        sends it, in place of keeping it for takeMessages: for a run that a signal may end. */
    void tellMessagesAsTheyCome (fakehost::TraceListener tell);

    ACFStartupProc startup = nullptr;
    ACFShutdownProc shutdown = nullptr;
    ACFGetSDKVersionProc getSDKVersion = nullptr;
    ACFCanUnloadNowProc canUnload = nullptr;
    ACFRegisterPluginProc registerPluginProc = nullptr;
    ACFRegisterComponentProc registerComponent = nullptr;
    ACFGetClassFactoryProc getClassFactory = nullptr;

private:
    void* handle = nullptr;
    std::shared_ptr<CallLog> serviceLog;
    fakehost::FakePtr<fakehost::FakeHost> servicesHost;
    std::optional<Registration> kept;
    size_t tracesTaken = 0;
    fakehost::TraceListener tellMessages;
};

/** One state chunk as the host stores it. */
struct Chunk
{
    AAX_CTypeID id = 0;
    int32_t version = 0;
    std::string name;
    std::vector<uint8_t> data;
};

struct ParameterInfo
{
    std::string id;
    std::string name;
    double defaultValue = 0.0;
    double value = 0.0;
    int32_t steps = 0;
    bool automatable = false;
    AAX_EParameterType type = AAX_eParameterType_Continuous;
    std::string valueText;
};

// Threads: the host calls (parameters, chunks, idle, editor) from any thread, one at a time (a lock
// serialises them, as a host's main thread would); process on one audio thread.
class HostedEffect
{
public:
    HostedEffect (PluginLibrary& library, int numChannels, double sampleRate);
    ~HostedEffect();

    HostedEffect (const HostedEffect&) = delete;
    HostedEffect& operator= (const HostedEffect&) = delete;

    bool isValid() const { return effect != nullptr && error.empty(); }
    const std::string& errorText() const { return error; }
    int numChannels() const { return channels; }

    // Host calls.
    std::vector<ParameterInfo> parameters();
    AAX_Result setParameter (const std::string& id, double normalized);
    double parameterValue (const std::string& id);
    /** The host's periodic work: answers the plug-in's queued value requests, then asks for coefficients. */
    void idle();
    /** idle() unless another host call is under way (for the audio loop, which must not wait). */
    bool tryIdle();
    /** Waits until the plug-in is ready (kReadyNotification) and answers the value requests it made meanwhile
        (it tells the host of values it changed itself from its message thread), until a round brings none.
        The time-out only guards against a deadlock: false when it passed. */
    bool settle (int timeoutMs = 5000);
    AAX_Result saveState (std::vector<Chunk>& out);
    /** Restores chunks in order; the result of each SetChunk. */
    std::vector<AAX_Result> restoreState (const std::vector<Chunk>& chunks);
    AAX_Result setChunk (AAX_CTypeID id, const std::vector<uint8_t>& data, int32_t declaredSize);
    /** Sets a chunk of `size` bytes that `fill` writes straight into the host's record (a large chunk is not
        held twice). Empty when `fill` failed, and nothing was set. */
    std::optional<AAX_Result> setChunkFilledBy (AAX_CTypeID id, uint32_t size, const std::function<bool (uint8_t* data)>& fill);
    /** Changes the session's sample rate and tells the plug-in, as a host does before its next block. */
    void changeSampleRate (double sampleRate);

    // Audio thread.
    void process (const float* const* inputs, float* const* outputs, int numSamples, const std::vector<AAX_CMidiPacket>& midi = {});
    /** Time spent inside the plug-in's process procedure so far (the host's own work left out). */
    uint64_t processTimeNanos() const { return processNanos; }
    /** Processes a whole file block by block (idle between blocks); `beforeBlock` may add MIDI or change things. */
    audiofile::AudioData processFile (const audiofile::AudioData& input, int blockSize,
                                      const std::function<void (size_t startFrame, std::vector<AAX_CMidiPacket>&)>& beforeBlock = {});

    // Editor: inside `nativeWindow` (an X11 window id), or in a window of its own when null.
    bool openEditor (void* nativeWindow, int& width, int& height);
    /** The size the editor last asked its view container for (SetViewSize); false before it asked. */
    bool requestedViewSize (int& width, int& height);
    void closeEditor();

    PluginLibrary& pluginLibrary() { return library; }
    HostController& controller() { return *hostController; }
    HostAutomation& automation() { return *hostAutomation; }
    HostTransport& transport() { return *hostTransport; }
    AAX_IACFEffectParameters_V4* effectParameters() { return effect; }
    std::recursive_mutex& hostCallLock() { return hostLock; }

private:
    /** Answers the plug-in's queued value requests until it asks no more; how many it answered. */
    int answerRequests();

    PluginLibrary& library;
    int channels;
    std::string error;
    std::shared_ptr<CallLog> log;
    fakehost::FakePtr<HostController> hostController;
    fakehost::FakePtr<HostAutomation> hostAutomation;
    fakehost::FakePtr<HostTransport> hostTransport;
    fakehost::FakePtr<HostContext> context;
    AAX_IACFEffectParameters_V4* effect = nullptr;
    AAX_IACFEffectGUI* gui = nullptr;
    fakehost::FakePtr<HostViewContainer> viewContainer;
    const ComponentInfo* component = nullptr;
    std::recursive_mutex hostLock;
    uint64_t processNanos = 0;

    HostMidiNode midiNode;
    alignas (8) uint8_t instanceData[8] {};
    alignas (8) uint8_t preparedFlag[8] {};
    alignas (8) uint8_t meterTaps[8] {};
    alignas (8) uint8_t sideChain[8] {};
};
} // namespace vexley::host
