/*
 * The fakes are steered and inspected through public members: set a field such as tempo or
 * sampleRate and the matching getter returns it, then read containers such as packets, mapped and
 * touched for what was done. Each constructor takes a shared CallLog, so handing the same log to
 * several parts gives one sequence across them. Lifetime goes by reference counts: the controller
 * keeps the page tables it creates, and the instance context keeps the parts it is given. The view
 * container is separate, as the context has no slot for it.
 */
#pragma once
// Recording fakes of the host's run-time side: controller (with page-table controller and component
// factory), page table, automation delegate, transport, view container, and the instance context
// that bundles them as the IACFUnknown an effect is initialised with.
// Threads: any; the log is thread-safe, the recorded vectors are for single-threaded inspection.

#include "aax/fakehost/FakeBase.h"

#include <functional>

namespace vexley::fakehost
{
// Stores a page count and a slot map, which only Clear touches together. Page and slot numbers are
// accepted as given, without range checks.
class FakePageTable : public FakeBase, public AAX_IACFPageTable_V2
{
public:
    // The default of 2 is the highest table version offered. CreateComponent passes the
    // controller's pageTableVersion instead.
    explicit FakePageTable (std::shared_ptr<CallLog> log, int maxVersion = 2);
    VEXLEY_FAKE_IUNKNOWN

    AAX_Result Clear() override;
    AAX_Result Empty (AAX_CBoolean& outEmpty) const override;
    AAX_Result GetNumPages (int32_t& outNumPages) const override;
    AAX_Result InsertPage (int32_t page) override;
    AAX_Result RemovePage (int32_t page) override;
    AAX_Result GetNumMappedParameterIDs (int32_t page, int32_t& outNum) const override;
    AAX_Result ClearMappedParameter (int32_t page, int32_t slot) override;
    AAX_Result GetMappedParameterID (int32_t page, int32_t slot, AAX_IString& outID) const override;
    AAX_Result MapParameterID (AAX_CParamID id, int32_t page, int32_t slot) override;
    // From here to the end of the methods, name variations are accepted and logged but not
    // remembered.
    AAX_Result GetNumParametersWithNameVariations (int32_t& outNum) const override;
    AAX_Result GetNameVariationParameterIDAtIndex (int32_t index, AAX_IString& outID) const override;
    AAX_Result GetNumNameVariationsForParameter (AAX_CParamID id, int32_t& outNum) const override;
    AAX_Result GetParameterNameVariationAtIndex (AAX_CParamID id, int32_t index, AAX_IString& outName, int32_t& outLength) const override;
    AAX_Result GetParameterNameVariationOfLength (AAX_CParamID id, int32_t length, AAX_IString& outName) const override;
    AAX_Result ClearParameterNameVariations() override;
    AAX_Result ClearNameVariationsForParameter (AAX_CParamID id) override;
    AAX_Result SetParameterNameVariation (AAX_CParamID id, const AAX_IString& name, int32_t length) override;

    // Changed by InsertPage, RemovePage and Clear. Mapping a parameter to page 5 does not raise
    // it.
    int32_t numPages = 0;
    // Keyed by (page, slot), so a slot holds at most one ID, while the same ID may appear in
    // several slots.
    std::map<std::pair<int32_t, int32_t>, std::string> mapped;
};

/** One posted packet, as the processing side would receive it. */
struct PostedPacket
{
    AAX_CFieldIndex field;
    // A copy of the posted bytes, independent of the sender's buffer; empty when the payload was
    // null.
    std::vector<uint8_t> payload;
};

// One object carries three roles, so all of them share one reference count and one log. Only a few
// answers can be changed through the fields below; the rest are constants in the implementation.
class FakeController : public FakeBase, public AAX_IACFController_V3, public AAX_IACFPageTableController_V2, public IACFComponentFactory
{
public:
    /** Families: "controller" (1-3), "pagetablecontroller" (1-2), "factory" (1). */
    explicit FakeController (std::shared_ptr<CallLog> log, int controllerVersion = 3, int pageTableControllerVersion = 2, bool hasFactory = true);
    // Releases the references held in pageTables, so do not use a pointer taken from there after
    // the controller is gone unless you added a reference.
    ~FakeController() override;
    VEXLEY_FAKE_IUNKNOWN

    // controller
    AAX_Result GetEffectID (AAX_IString* outEffectID) const override;
    AAX_Result GetSampleRate (float* outRate) const override;
    AAX_Result GetInputStemFormat (AAX_EStemFormat* outFormat) const override;
    AAX_Result GetOutputStemFormat (AAX_EStemFormat* outFormat) const override;
    AAX_Result GetSignalLatency (int32_t* outSamples) const override;
    AAX_Result GetCycleCount (AAX_EProperty which, AAX_CPropertyValue* outCycles) const override;
    AAX_Result GetTODLocation (AAX_CTimestamp* outLocation) const override;
    // Recorded only; neither this nor SetCycleCount changes what the matching getter reports.
    AAX_Result SetSignalLatency (int32_t samples) override;
    AAX_Result SetCycleCount (AAX_EProperty* which, AAX_CPropertyValue* values, int32_t count) override;
    AAX_Result PostPacket (AAX_CFieldIndex field, const void* payload, uint32_t payloadSize) override;
    AAX_Result GetCurrentMeterValue (AAX_CTypeID meterID, float* outValue) const override;
    AAX_Result GetMeterPeakValue (AAX_CTypeID meterID, float* outValue) const override;
    AAX_Result ClearMeterPeakValue (AAX_CTypeID meterID) const override;
    AAX_Result GetMeterCount (uint32_t* outCount) const override;
    AAX_Result GetMeterClipped (AAX_CTypeID meterID, AAX_CBoolean* outClipped) const override;
    AAX_Result ClearMeterClipped (AAX_CTypeID meterID) const override;
    AAX_Result GetNextMIDIPacket (AAX_CFieldIndex* outPort, AAX_CMidiPacket* outPacket) override;
    AAX_Result SendNotification (AAX_CTypeID type, const void* data, uint32_t size) override;
    AAX_Result GetHybridSignalLatency (int32_t* outSamples) const override;
    AAX_Result GetCurrentAutomationTimestamp (AAX_CTimestamp* outTimestamp) const override;
    AAX_Result GetHostName (AAX_IString* outName) const override;
    AAX_Result GetPlugInTargetPlatform (int32_t* outPlatform) const override;
    AAX_Result GetIsAudioSuite (AAX_CBoolean* outIsAudioSuite) const override;
    // page-table controller
    AAX_Result CreateTableCopyForEffect (AAX_CPropertyValue man, AAX_CPropertyValue prod, AAX_CPropertyValue plug, uint32_t type,
                                         int32_t pageSize, IACFUnknown* outTable) const override;
    AAX_Result CreateTableCopyForLayout (const char* effectID, const char* layout, uint32_t type, int32_t pageSize,
                                         IACFUnknown* outTable) const override;
    AAX_Result CreateTableCopyForEffectFromFile (const char* path, AAX_ETextEncoding encoding, AAX_CPropertyValue man, AAX_CPropertyValue prod,
                                                 AAX_CPropertyValue plug, uint32_t type, int32_t pageSize, IACFUnknown* outTable) const override;
    AAX_Result CreateTableCopyForLayoutFromFile (const char* path, AAX_ETextEncoding encoding, const char* layout, uint32_t type,
                                                 int32_t pageSize, IACFUnknown* outTable) const override;
    // factory (page tables)
    ACFRESULT CreateComponent (const acfCLSID& componentID, IACFUnknown* outer, const acfIID& iid, void** out) override;

    // May be changed at any time, since the getter reads it at each call.
    float sampleRate = 48000.0f;
    std::string effectID = "com.example.effect";
    std::string hostName = "Fake Host";
    AAX_CTimestamp automationTimestamp = 0;
    // Copied into each table as it is created, so set it before CreateComponent runs; tables that
    // already exist keep their version.
    int pageTableVersion = 2;
    // Grows with each PostPacket and is never emptied by the controller, so clear it yourself
    // between phases you want to look at separately.
    std::vector<PostedPacket> packets;
    std::vector<FakePageTable*> pageTables; // one reference kept each
};

// Tracks touch state and passes set-value requests to a callback. It holds no parameter values, so
// without a callback a request ends in the log.
class FakeAutomationDelegate : public FakeBase, public AAX_IACFAutomationDelegate
{
public:
    explicit FakeAutomationDelegate (std::shared_ptr<CallLog> log, int maxVersion = 1);
    VEXLEY_FAKE_IUNKNOWN

    AAX_Result RegisterParameter (AAX_CParamID id) override;
    AAX_Result UnregisterParameter (AAX_CParamID id) override;
    AAX_Result PostSetValueRequest (AAX_CParamID id, double value) const override;
    AAX_Result PostCurrentValue (AAX_CParamID id, double value) const override;
    AAX_Result PostTouchRequest (AAX_CParamID id) override;
    AAX_Result PostReleaseRequest (AAX_CParamID id) override;
    AAX_Result GetTouchState (AAX_CParamID id, AAX_CBoolean* outTouched) override;

    /** Called for each set-value request; a host answers with UpdateParameterNormalizedValue. */
    std::function<void (const std::string&, double)> onSetValueRequest;
    // True while touched, false after a release. A GetTouchState query for a new ID also adds a
    // false entry.
    std::map<std::string, bool> touched;
};

// A transport frozen in time: nothing advances by itself, and the positions are not computed from
// each other. The caller keeps the fields consistent.
class FakeTransport : public FakeBase, public AAX_IACFTransport_V3
{
public:
    explicit FakeTransport (std::shared_ptr<CallLog> log, int maxVersion = 3);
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

    double tempo = 120.0;
    int32_t numerator = 4;
    int32_t denominator = 4;
    bool playing = false;
    // Independent of samplePosition. At 120 bpm and 48000 Hz a quarter lasts 24000 samples, so a
    // matching pair is samplePosition 24000 with tickPosition 960000, which is 40 ticks per
    // sample.
    int64_t tickPosition = 0;
    int64_t samplePosition = 0;
    // Serves both the ticks-per-quarter and the ticks-per-beat getter; changing denominator does
    // not scale it.
    uint32_t ticksPerQuarter = 960000;
};

// Reports a view type and a window pointer set by the caller, and remembers the last requested
// size. Mouse calls are logged without any reaction.
class FakeViewContainer : public FakeBase, public AAX_IACFViewContainer_V2
{
public:
    explicit FakeViewContainer (std::shared_ptr<CallLog> log, int maxVersion = 2);
    VEXLEY_FAKE_IUNKNOWN

    int32_t GetType() override;
    void* GetPtr() override;
    AAX_Result GetModifiers (uint32_t* outModifiers) override;
    AAX_Result SetViewSize (AAX_Point& size) override;
    AAX_Result HandleParameterMouseDown (AAX_CParamID id, uint32_t modifiers) override;
    AAX_Result HandleParameterMouseDrag (AAX_CParamID id, uint32_t modifiers) override;
    AAX_Result HandleParameterMouseUp (AAX_CParamID id, uint32_t modifiers) override;
    AAX_Result HandleMultipleParametersMouseDown (const AAX_CParamID* ids, uint32_t count, uint32_t modifiers) override;
    AAX_Result HandleMultipleParametersMouseDrag (const AAX_CParamID* ids, uint32_t count, uint32_t modifiers) override;
    AAX_Result HandleMultipleParametersMouseUp (const AAX_CParamID* ids, uint32_t count, uint32_t modifiers) override;

    // Set this together with window, since the type tells the reader of GetPtr what kind of
    // pointer it gets.
    int32_t type = AAX_eViewContainer_Type_NSView;
    // Borrowed: the container neither retains nor frees it, so the owner must keep it valid while
    // an effect may use it.
    void* window = nullptr;
    // Starts at 0 by 0 from the defaults of AAX_Point and changes only through SetViewSize or
    // direct assignment.
    AAX_Point size;
};

/** The IACFUnknown an effect-parameters or GUI object is initialised with: answers each interface
    through the part that implements it. Absent parts leave their interfaces unanswered. */
class FakeInstanceContext : public FakeBase, public IACFUnknown
{
public:
    explicit FakeInstanceContext (std::shared_ptr<CallLog> log);
    // Gives back the references to all four parts; parts with other holders live on.
    ~FakeInstanceContext() override;

    // Answers IACFUnknown with the context itself and hands the other known IDs to the part in
    // charge. An absent part, or an unknown ID, gives ACF_E_NOINTERFACE with *out null.
    ACFRESULT QueryInterface (const acfIID& iid, void** out) override;
    acfUInt32 AddRef() override { return addRef(); }
    acfUInt32 Release() override { return release(); }

    // Returns a plain pointer without adding a reference, so a caller that stores it must call
    // AddRef itself.
    IACFUnknown* unknown() { return this; }

    // Each part holds one reference, released when the context goes.
    void setController (FakeController* controller);
    // The setters may be called again at any time, with another part to swap it or with null to
    // remove it.
    void setAutomationDelegate (FakeAutomationDelegate* delegate);
    void setTransport (FakeTransport* transport);
    /** An effect-parameters object answered for IID_IAAXEffectParametersV1 (what a GUI asks for). */
    void setEffectParameters (IACFUnknown* effectParameters);

    // Read these four freely, but change them only through the setters. A direct assignment skips
    // the reference counting, and the destructor would then release a reference that was never
    // taken.
    FakeController* controller = nullptr;
    FakeAutomationDelegate* automationDelegate = nullptr;
    FakeTransport* transport = nullptr;
    // Held by its base interface because the context only ever queries and counts it, so any
    // object that implements IACFUnknown fits.
    IACFUnknown* effectParameters = nullptr;
};
} // namespace vexley::fakehost
