#pragma once

// The host's run-time objects that one plug-in instance talks to: controller, automation delegate,
// transport, MIDI node and view container, and the instance context that answers for all of them.
// Like a real host, the automation delegate only queues the plug-in's value requests; the host answers
// them later, on its own thread, with UpdateParameterNormalizedValue (HostedEffect::idle).

#include "aax/fakehost/FakeBase.h"
#include "aax/interfaces/AAX_Process.h"

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <vector>

namespace vexley::host
{
using fakehost::CallLog;
using fakehost::FakeBase;

// Threads: any; the sample rate and stem formats are set before the instance runs.
class HostController final : public FakeBase, public AAX_IACFController_V3
{
public:
    explicit HostController (std::shared_ptr<CallLog> log);
    VEXLEY_FAKE_IUNKNOWN

    AAX_Result GetEffectID (AAX_IString* outEffectID) const override;
    AAX_Result GetSampleRate (float* outRate) const override;
    AAX_Result GetInputStemFormat (AAX_EStemFormat* outFormat) const override;
    AAX_Result GetOutputStemFormat (AAX_EStemFormat* outFormat) const override;
    AAX_Result GetSignalLatency (int32_t* outSamples) const override;
    AAX_Result GetCycleCount (AAX_EProperty, AAX_CPropertyValue* outCycles) const override;
    AAX_Result GetTODLocation (AAX_CTimestamp* outLocation) const override;
    AAX_Result SetSignalLatency (int32_t samples) override;
    AAX_Result SetCycleCount (AAX_EProperty*, AAX_CPropertyValue*, int32_t) override;
    AAX_Result PostPacket (AAX_CFieldIndex field, const void* payload, uint32_t payloadSize) override;
    AAX_Result GetCurrentMeterValue (AAX_CTypeID, float* outValue) const override;
    AAX_Result GetMeterPeakValue (AAX_CTypeID, float* outValue) const override;
    AAX_Result ClearMeterPeakValue (AAX_CTypeID) const override;
    AAX_Result GetMeterCount (uint32_t* outCount) const override;
    AAX_Result GetMeterClipped (AAX_CTypeID, AAX_CBoolean* outClipped) const override;
    AAX_Result ClearMeterClipped (AAX_CTypeID) const override;
    AAX_Result GetNextMIDIPacket (AAX_CFieldIndex*, AAX_CMidiPacket*) override;
    AAX_Result SendNotification (AAX_CTypeID, const void*, uint32_t) override;
    AAX_Result GetHybridSignalLatency (int32_t* outSamples) const override;
    AAX_Result GetCurrentAutomationTimestamp (AAX_CTimestamp* outTimestamp) const override;
    AAX_Result GetHostName (AAX_IString* outName) const override;
    AAX_Result GetPlugInTargetPlatform (int32_t* outPlatform) const override;
    AAX_Result GetIsAudioSuite (AAX_CBoolean* outIsAudioSuite) const override;

    /** The latest packet posted to a field, copied into `out` (at most `size` bytes); false when none. */
    bool latestPacket (AAX_CFieldIndex field, void* out, size_t size) const;

    std::atomic<float> sampleRate { 48000.0f };
    std::atomic<int32_t> inputFormat { AAX_eStemFormat_Stereo };
    std::atomic<int32_t> outputFormat { AAX_eStemFormat_Stereo };
    std::atomic<int32_t> latency { 0 };

private:
    mutable std::mutex packetLock;
    std::map<AAX_CFieldIndex, std::vector<uint8_t>> packets;
};

/** One value request of the plug-in, waiting for the host's answer. */
struct ValueRequest
{
    std::string id;
    double value;
};

// Threads: any; requests and counts under one lock.
class HostAutomation final : public FakeBase, public AAX_IACFAutomationDelegate
{
public:
    explicit HostAutomation (std::shared_ptr<CallLog> log);
    VEXLEY_FAKE_IUNKNOWN

    AAX_Result RegisterParameter (AAX_CParamID id) override;
    AAX_Result UnregisterParameter (AAX_CParamID id) override;
    AAX_Result PostSetValueRequest (AAX_CParamID id, double value) const override;
    AAX_Result PostCurrentValue (AAX_CParamID id, double value) const override;
    AAX_Result PostTouchRequest (AAX_CParamID id) override;
    AAX_Result PostReleaseRequest (AAX_CParamID id) override;
    AAX_Result GetTouchState (AAX_CParamID id, AAX_CBoolean* outTouched) override;

    /** Takes every queued request, oldest first. */
    std::vector<ValueRequest> takeRequests();
    /** How many set-value requests the plug-in made for `id` since the last reset. */
    int requestCount (const std::string& id) const;
    /** The value the host shows for `id` (the plug-in's last PostCurrentValue), if any. */
    bool shownValue (const std::string& id, double& out) const;
    std::set<std::string> registered() const;
    bool isTouched (const std::string& id) const;
    void resetCounts();

private:
    mutable std::mutex lock;
    mutable std::deque<ValueRequest> queue;
    mutable std::map<std::string, int> requests;
    mutable std::map<std::string, double> shown;
    std::set<std::string> registeredIDs;
    std::map<std::string, bool> touched;
};

// Threads: set from the host's thread, read from the audio thread; every field is atomic.
class HostTransport final : public FakeBase, public AAX_IACFTransport_V3
{
public:
    explicit HostTransport (std::shared_ptr<CallLog> log);
    VEXLEY_FAKE_IUNKNOWN

    AAX_Result GetCurrentTempo (double* outBpm) const override;
    AAX_Result GetCurrentMeter (int32_t* outNumerator, int32_t* outDenominator) const override;
    AAX_Result IsTransportPlaying (bool* outPlaying) const override;
    AAX_Result GetCurrentTickPosition (int64_t* outTicks) const override;
    AAX_Result GetCurrentLoopPosition (bool* outLooping, int64_t* outStart, int64_t* outEnd) const override;
    AAX_Result GetCurrentNativeSampleLocation (int64_t* outSample) const override;
    AAX_Result GetCustomTickPosition (int64_t* outTicks, int64_t sample) const override;
    AAX_Result GetBarBeatPosition (int32_t* outBars, int32_t* outBeats, int64_t* outTicks, int64_t sample) const override;
    AAX_Result GetTicksPerQuarter (uint32_t* outTicks) const override;
    AAX_Result GetCurrentTicksPerBeat (uint32_t* outTicks) const override;
    AAX_Result GetTimelineSelectionStartPosition (int64_t* outSample) const override;
    AAX_Result GetTimeCodeInfo (AAX_EFrameRate* outRate, int32_t* outOffset) const override;
    AAX_Result GetFeetFramesInfo (AAX_EFeetFramesRate* outRate, int64_t* outOffset) const override;
    AAX_Result IsMetronomeEnabled (int32_t* outEnabled) const override;
    AAX_Result GetHDTimeCodeInfo (AAX_EFrameRate* outRate, int64_t* outOffset) const override;

    /** Moves the play position on by one block. */
    void advance (int64_t samples, double sampleRate);

    static constexpr uint32_t ticksPerQuarter = 960000;
    std::atomic<double> tempo { 120.0 };
    std::atomic<int32_t> numerator { 4 };
    std::atomic<int32_t> denominator { 4 };
    std::atomic<bool> playing { true };
    /** False: the host leaves the tempo and meter out (the calls fail), as some hosts do between songs. */
    std::atomic<bool> reportsTempo { true };
    std::atomic<int64_t> samplePosition { 0 };
    std::atomic<double> quarterPosition { 0.0 };
};

/** The MIDI of the current block. Threads: filled and read on the processing thread. */
class HostMidiNode final : public AAX_IMIDINode
{
public:
    AAX_CMidiStream* GetNodeBuffer() override;
    AAX_Result PostMIDIPacket (AAX_CMidiPacket*) override { return AAX_SUCCESS; }

    HostMidiNode() { packets.reserve (1024); } // a block's MIDI is copied without allocating on the audio thread

    void set (const std::vector<AAX_CMidiPacket>& blockPackets);

private:
    std::vector<AAX_CMidiPacket> packets;
    AAX_CMidiStream stream {};
};

// Threads: the host's GUI thread and the plug-in's message thread (size changes).
class HostViewContainer final : public FakeBase, public AAX_IACFViewContainer_V2
{
public:
    HostViewContainer (std::shared_ptr<CallLog> log, void* nativeWindow);
    VEXLEY_FAKE_IUNKNOWN

    int32_t GetType() override { return AAX_eViewContainer_Type_NULL; }
    void* GetPtr() override { return window; }
    AAX_Result GetModifiers (uint32_t* outModifiers) override;
    AAX_Result SetViewSize (AAX_Point& size) override;
    AAX_Result HandleParameterMouseDown (AAX_CParamID, uint32_t) override { return AAX_SUCCESS; }
    AAX_Result HandleParameterMouseDrag (AAX_CParamID, uint32_t) override { return AAX_SUCCESS; }
    AAX_Result HandleParameterMouseUp (AAX_CParamID, uint32_t) override { return AAX_SUCCESS; }
    AAX_Result HandleMultipleParametersMouseDown (const AAX_CParamID*, uint32_t, uint32_t) override { return AAX_SUCCESS; }
    AAX_Result HandleMultipleParametersMouseDrag (const AAX_CParamID*, uint32_t, uint32_t) override { return AAX_SUCCESS; }
    AAX_Result HandleMultipleParametersMouseUp (const AAX_CParamID*, uint32_t, uint32_t) override { return AAX_SUCCESS; }

    std::atomic<int> width { 0 };
    std::atomic<int> height { 0 };

private:
    void* window;
};

/** The IACFUnknown an effect's objects are initialised with. Threads: any. */
class HostContext final : public FakeBase, public IACFUnknown
{
public:
    HostContext (std::shared_ptr<CallLog> log, HostController* controller, HostAutomation* automation, HostTransport* transport);
    ~HostContext() override;

    ACFRESULT QueryInterface (const acfIID& iid, void** out) override;
    acfUInt32 AddRef() override { return addRef(); }
    acfUInt32 Release() override { return release(); }
    IACFUnknown* unknown() { return this; }

    /** The effect-parameters object a GUI object asks for; one reference is held. */
    void setEffectParameters (IACFUnknown* effectParameters);

private:
    HostController* controller;
    HostAutomation* automation;
    HostTransport* transport;
    IACFUnknown* effectParameters = nullptr;
};
} // namespace vexley::host
