/*
 * Lets plug-in code call the host through ordinary C++ interfaces while the host side stays
 * versioned and reference-counted. A wrapper takes an IACFUnknown in its constructor and keeps the
 * interfaces obtained from it as separate references until it is destroyed. The controller wrapper
 * also gives out page tables: its CreateTableCopy methods return AAX_IPageTable pointers, the
 * interface that AAX_VPageTable implements. AAX_VViewContainer keeps raw host pointers and must
 * release them itself, whereas the other wrappers rely on ACFPtr members for that.
 */
#pragma once
// Wrappers over the host's versioned run-time interfaces. Each queries every version it knows when it
// is built and answers with a fixed result when the host lacks the version a method needs.
// Threads: any host thread; the wrappers hold no state beyond interface pointers written at construction.

#include "aax/lib/AAX_IHostWrappers.h"
#include "aax/lib/ACFUnknown.h"

// Cannot be copied, because its ACFPtr members cannot. That keeps each held host reference matched
// by exactly one release.
class AAX_VController : public AAX_IController
{
public:
    explicit AAX_VController (IACFUnknown* host);
    // The override compiles only if the base destructor is virtual, so the wrapper can be deleted
    // through an AAX_IController pointer. Members then go in reverse order of declaration:
    // mComponentFactory is released first and mIController last.
    ~AAX_VController() override;

    AAX_Result GetEffectID (AAX_IString* outEffectID) const override;
    AAX_Result GetSampleRate (float* outRate) const override;
    AAX_Result GetInputStemFormat (AAX_EStemFormat* outFormat) const override;
    AAX_Result GetOutputStemFormat (AAX_EStemFormat* outFormat) const override;
    AAX_Result GetSignalLatency (int32_t* outSamples) const override;
    AAX_Result GetCycleCount (AAX_EProperty which, int32_t* outCycles) const override;
    AAX_Result GetTODLocation (int64_t* outLocation) const override;
    AAX_Result SetSignalLatency (int32_t samples) override;
    // One count covers both arrays, so which and values must each hold at least that many entries.
    AAX_Result SetCycleCount (AAX_EProperty* which, int32_t* values, int32_t count) override;
    // The payload is untyped, so payloadSize is the only statement of its extent. The compiler
    // cannot catch a size that does not fit the field.
    AAX_Result PostPacket (AAX_CFieldIndex field, const void* payload, uint32_t payloadSize) override;
    AAX_Result SendNotification (AAX_CTypeID type, const void* data, uint32_t size) override;
    // This overload is for notifications that carry no data. A class that overrides only one of
    // the two overloads hides the other from calls made through that class.
    AAX_Result SendNotification (AAX_CTypeID type) override;
    AAX_Result GetCurrentMeterValue (AAX_CTypeID meterID, float* outValue) const override;
    AAX_Result GetMeterPeakValue (AAX_CTypeID meterID, float* outValue) const override;
    // Const although it clears something: a const ACFPtr still yields a non-const interface
    // pointer, so const here promises only that the wrapper's own members stay unchanged.
    AAX_Result ClearMeterPeakValue (AAX_CTypeID meterID) const override;
    AAX_Result GetMeterCount (uint32_t* outCount) const override;
    AAX_Result GetMeterClipped (AAX_CTypeID meterID, AAX_CBoolean* outClipped) const override;
    AAX_Result ClearMeterClipped (AAX_CTypeID meterID) const override;
    AAX_Result GetNextMIDIPacket (AAX_CFieldIndex* outPort, AAX_CMidiPacket* outPacket) override;
    AAX_Result GetHybridSignalLatency (int32_t* outSamples) const override;
    AAX_Result GetCurrentAutomationTimestamp (int64_t* outTimestamp) const override;
    AAX_Result GetHostName (AAX_IString* outName) const override;
    AAX_Result GetPlugInTargetPlatform (int32_t* outPlatform) const override;
    AAX_Result GetIsAudioSuite (AAX_CBoolean* outIsAudioSuite) const override;
    // The four factories differ in how the table is found: by three numeric IDs or by a layout
    // name, and with or without a file path. They return a bare pointer, so there is no AAX_Result
    // to tell the caller why a copy failed.
    AAX_IPageTable* CreateTableCopyForEffect (int32_t manufacturerID, int32_t productID, int32_t plugInID, uint32_t tableType,
                                              int32_t tablePageSize) const override;
    AAX_IPageTable* CreateTableCopyForLayout (const char* effectID, const char* layoutName, uint32_t tableType,
                                              int32_t tablePageSize) const override;
    AAX_IPageTable* CreateTableCopyForEffectFromFile (const char* path, AAX_ETextEncoding encoding, int32_t manufacturerID, int32_t productID,
                                                      int32_t plugInID, uint32_t tableType, int32_t tablePageSize) const override;
    AAX_IPageTable* CreateTableCopyForLayoutFromFile (const char* path, AAX_ETextEncoding encoding, const char* layoutName, uint32_t tableType,
                                                      int32_t tablePageSize) const override;

private:
    // Const because the const factories above could not call it otherwise. The result is a raw
    // interface pointer, not a holder, so the reference it stands for has to be tracked by hand.
    IACFUnknown* CreateEmptyPageTable() const;
    // Takes the status of the copy together with the table, since the pointer it returns is all
    // that a factory's caller gets to see.
    AAX_IPageTable* AdoptPageTable (AAX_Result copyResult, IACFUnknown* table) const;

    // Each version has its own holder because a host may supply an older one and lack a newer one.
    // Test a holder before calling through it: an empty one throws ACF_E_POINTER as an int instead
    // of giving a result code. Do not take a holder's address except to fill it, because operator&
    // releases the held interface first.
    ACFPtr<AAX_IACFController> mIController;
    ACFPtr<AAX_IACFController_V2> mIControllerV2;
    ACFPtr<AAX_IACFController_V3> mIControllerV3;
    ACFPtr<AAX_IACFPageTableController> mIPageTableController;
    ACFPtr<AAX_IACFPageTableController_V2> mIPageTableControllerV2;
    ACFPtr<IACFComponentFactory> mComponentFactory;
};

class AAX_VAutomationDelegate : public AAX_IAutomationDelegate
{
public:
    explicit AAX_VAutomationDelegate (IACFUnknown* host);
    ~AAX_VAutomationDelegate() override;

    AAX_Result RegisterParameter (AAX_CParamID id) override;
    AAX_Result UnregisterParameter (AAX_CParamID id) override;
    AAX_Result PostSetValueRequest (AAX_CParamID id, double normalizedValue) const override;
    AAX_Result PostCurrentValue (AAX_CParamID id, double normalizedValue) const override;
    AAX_Result PostTouchRequest (AAX_CParamID id) override;
    AAX_Result PostReleaseRequest (AAX_CParamID id) override;
    AAX_Result GetTouchState (AAX_CParamID id, AAX_CBoolean* outTouched) override;

private:
    // Only one version is kept here, so there is no other interface to fall back on when this
    // holder is empty.
    ACFPtr<AAX_IACFAutomationDelegate> mIAutomationDelegate;
};

class AAX_VTransport : public AAX_ITransport
{
public:
    explicit AAX_VTransport (IACFUnknown* host);
    ~AAX_VTransport() override;

    // Returns void, unlike the other queries here, so the caller gets no result code and has only
    // the contents of out to go by.
    void GetTransportState (AAX_STransportState& out) const override;

    AAX_Result GetCurrentTempo (double* outBpm) const override;
    AAX_Result GetCurrentMeter (int32_t* outNumerator, int32_t* outDenominator) const override;
    AAX_Result IsTransportPlaying (bool* outPlaying) const override;
    AAX_Result GetCurrentTickPosition (int64_t* outTicks) const override;
    AAX_Result GetCurrentLoopPosition (bool* outLooping, int64_t* outStartTick, int64_t* outEndTick) const override;
    AAX_Result GetCurrentNativeSampleLocation (int64_t* outSample) const override;
    // The sample location to convert is an input even though it follows the out-parameter.
    // GetBarBeatPosition uses the same order.
    AAX_Result GetCustomTickPosition (int64_t* outTicks, int64_t sampleLocation) const override;
    AAX_Result GetBarBeatPosition (int32_t* outBars, int32_t* outBeats, int64_t* outDisplayTicks, int64_t sampleLocation) const override;
    AAX_Result GetTicksPerQuarter (uint32_t* outTicks) const override;
    AAX_Result GetCurrentTicksPerBeat (uint32_t* outTicks) const override;
    AAX_Result GetTimelineSelectionStartPosition (int64_t* outSample) const override;
    AAX_Result GetTimeCodeInfo (AAX_EFrameRate* outRate, int32_t* outOffset) const override;
    AAX_Result GetFeetFramesInfo (AAX_EFeetFramesRate* outRate, int64_t* outOffset) const override;
    AAX_Result IsMetronomeEnabled (int32_t* outEnabled) const override;
    // The offset is 64 bits wide here but 32 bits in GetTimeCodeInfo, so the two out-variables are
    // not interchangeable.
    AAX_Result GetHDTimeCodeInfo (AAX_EFrameRate* outRate, int64_t* outOffset) const override;

private:
    // The versions are independent references. Finding one holder filled says nothing about the
    // others, so a method must test the one it calls through.
    ACFPtr<AAX_IACFTransport> mITransport;
    ACFPtr<AAX_IACFTransport_V2> mITransportV2;
    ACFPtr<AAX_IACFTransport_V3> mITransportV3;
};

/** Releases both of its host references when it goes, so a replaced or closed editor window is not leaked. */
class AAX_VViewContainer : public AAX_IViewContainer
{
public:
    explicit AAX_VViewContainer (IACFUnknown* container);
    ~AAX_VViewContainer() override;

    // A copy would hold the same raw pointers and release the same references a second time.
    // Deleting the copy operations also keeps the compiler from generating moves, so ownership
    // stays with one object.
    AAX_VViewContainer (const AAX_VViewContainer&) = delete;
    AAX_VViewContainer& operator= (const AAX_VViewContainer&) = delete;

    int32_t GetType() override;
    void* GetPtr() override;
    AAX_Result GetModifiers (uint32_t* outModifiers) override;
    // The size is passed by non-const reference, so the callee may change it. Do not assume that
    // it still holds the requested value after the call.
    AAX_Result SetViewSize (AAX_Point& size) override;
    AAX_Result HandleParameterMouseDown (AAX_CParamID id, uint32_t modifiers) override;
    AAX_Result HandleParameterMouseDrag (AAX_CParamID id, uint32_t modifiers) override;
    AAX_Result HandleParameterMouseUp (AAX_CParamID id, uint32_t modifiers) override;
    // ids must point to at least count entries, because the array carries no length of its own.
    AAX_Result HandleMultipleParametersMouseDown (const AAX_CParamID* ids, uint32_t count, uint32_t modifiers) override;
    AAX_Result HandleMultipleParametersMouseDrag (const AAX_CParamID* ids, uint32_t count, uint32_t modifiers) override;
    AAX_Result HandleMultipleParametersMouseUp (const AAX_CParamID* ids, uint32_t count, uint32_t modifiers) override;

private:
    // Raw pointers, unlike the holders in the other wrappers: nothing releases them automatically,
    // and a call through a null one is not turned into an exception. They start null, so an
    // interface that was never obtained can be told from one that was.
    AAX_IACFViewContainer* mIViewContainer = nullptr;
    AAX_IACFViewContainer_V2* mIViewContainerV2 = nullptr;
};

class AAX_VPageTable : public AAX_IPageTable
{
public:
    // Construction has no result code to return, so callers use IsValid to learn whether the table
    // interface was obtained.
    explicit AAX_VPageTable (IACFUnknown* table);
    ~AAX_VPageTable() override;

    /** True when the host's page-table interface (version 1) was obtained. */
    bool IsValid() const { return static_cast<bool> (mIPageTable); }

    AAX_Result Clear() override;
    // Results come back through references in this class, so there is no null out-pointer to check
    // for, unlike in the controller and transport wrappers.
    AAX_Result Empty (AAX_CBoolean& outEmpty) const override;
    AAX_Result GetNumPages (int32_t& outNumPages) const override;
    AAX_Result InsertPage (int32_t page) override;
    AAX_Result RemovePage (int32_t page) override;
    AAX_Result GetNumMappedParameterIDs (int32_t page, int32_t& outNum) const override;
    AAX_Result ClearMappedParameter (int32_t page, int32_t slot) override;
    AAX_Result GetMappedParameterID (int32_t page, int32_t slot, AAX_IString& outID) const override;
    AAX_Result MapParameterID (AAX_CParamID id, int32_t page, int32_t slot) override;
    AAX_Result GetNumParametersWithNameVariations (int32_t& outNum) const override;
    AAX_Result GetNameVariationParameterIDAtIndex (int32_t index, AAX_IString& outID) const override;
    AAX_Result GetNumNameVariationsForParameter (AAX_CParamID id, int32_t& outNum) const override;
    AAX_Result GetParameterNameVariationAtIndex (AAX_CParamID id, int32_t index, AAX_IString& outName, int32_t& outLength) const override;
    // Looks a name up by length, whereas GetParameterNameVariationAtIndex takes an index and
    // reports the length alongside the name.
    AAX_Result GetParameterNameVariationOfLength (AAX_CParamID id, int32_t length, AAX_IString& outName) const override;
    AAX_Result ClearParameterNameVariations() override;
    AAX_Result ClearNameVariationsForParameter (AAX_CParamID id) override;
    AAX_Result SetParameterNameVariation (AAX_CParamID id, const AAX_IString& name, int32_t length) override;

private:
    // IsValid looks at this holder only. A valid table may still have an empty mIPageTableV2, so a
    // method that needs version 2 must test that holder separately.
    ACFPtr<AAX_IACFPageTable> mIPageTable;
    ACFPtr<AAX_IACFPageTable_V2> mIPageTableV2;
};

/** Built once per process by the start-up entry point; may throw ACF_E_POINTER when the host reports a
    component factory but hands out none. */
class AAX_VHostServices : public AAX_IHostServices
{
public:
    // If this throws, the destructor does not run, but the holders already constructed are
    // destroyed and release whatever they had obtained.
    explicit AAX_VHostServices (IACFUnknown* host);
    ~AAX_VHostServices() override;

    AAX_Result HandleAssertFailure (const char* file, int32_t line, const char* expression, int32_t flags) const override;
    AAX_Result Trace (int32_t priority, const char* text) const override;
    AAX_Result StackTrace (int32_t traceLevel, int32_t stackLevel, const char* text) const override;

private:
    ACFPtr<AAX_IACFHostServices> mIHostServices;
    ACFPtr<AAX_IACFHostServices_V2> mIHostServicesV2;
    ACFPtr<AAX_IACFHostServices_V3> mIHostServicesV3;
};
