/*
 * Declares the object that answers the host's calls on one plug-in instance, in two layers.
 * AAX_IEffectParameters settles identity and reference counting through the outer unknown, and
 * AAX_CEffectParameters adds the parameter, packet and chunk calls with the state they share. The
 * packet dispatcher does not hold values itself: its standard filler fetches a parameter by
 * calling back into GetParameter. BuildChunkData turns the same parameters into records for the
 * saved state.
 */
#pragma once
// The effect-parameters object: the host's way to an instance's parameters, saved state and
// coefficient packets. A subclass adds its parameters and packets in EffectInit.

#include "aax/lib/AAX_CChunkDataParser.h"
#include "aax/lib/AAX_CPacketDispatcher.h"
#include "aax/lib/AAX_CParameterManager.h"
#include "aax/lib/ACFUnknown.h"

#include <set>
#include <string>

/** Identifier of the master-bypass parameter, and of the audio-suite preview switch. */
inline constexpr const char* kAAX_MasterBypassID = "MasterBypassID";
inline constexpr const char* kAAX_PreviewID = "PreviewID";

/** The component object behind the effect-parameters interface; its interface part delegates to the outer unknown. */
class AAX_IEffectParameters : public AAX_IACFEffectParameters_V4, public CACFUnknown
{
public:
    // These three forward together, so a reference taken through this interface is counted on the
    // outer unknown. Changing just one of them would split the count between two objects.
    ACFRESULT QueryInterface (const acfIID& iid, void** out) override { return GetOuter()->QueryInterface (iid, out); }
    acfUInt32 AddRef() override { return GetOuter()->AddRef(); }
    acfUInt32 Release() override { return GetOuter()->Release(); }
    // The one query that is not forwarded inline. Under COM aggregation the outer unknown asks the
    // inner object what it implements, and sending that question back to the outer could recurse
    // without end.
    ACFRESULT InternalQueryInterface (const acfIID& iid, void** out) override;
};

// Threads: host threads. Parameter values, the change counter and the chunk records are unlocked
// (the host serialises those calls); the packet dispatcher's lock guards dirty flags and packets.
class AAX_CEffectParameters : public AAX_IEffectParameters
{
public:
    AAX_CEffectParameters();
    ~AAX_CEffectParameters() override;

    // Lifecycle
    AAX_Result Initialize (IACFUnknown* controller) override;
    AAX_Result Uninitialize() override;
    // The type decides what data points to, so an override should check type and size before it
    // casts.
    AAX_Result NotificationReceived (AAX_CTypeID type, const void* data, uint32_t size) override;

    // Parameters
    AAX_Result GetNumberOfParameters (int32_t* outCount) const override;
    AAX_Result GetMasterBypassParameter (AAX_IString* outID) const override;
    AAX_Result GetParameterIsAutomatable (AAX_CParamID id, AAX_CBoolean* outAutomatable) const override;
    AAX_Result GetParameterNumberOfSteps (AAX_CParamID id, int32_t* outSteps) const override;
    AAX_Result GetParameterName (AAX_CParamID id, AAX_IString* outName) const override;
    AAX_Result GetParameterNameOfLength (AAX_CParamID id, AAX_IString* outName, int32_t length) const override;
    AAX_Result GetParameterDefaultNormalizedValue (AAX_CParamID id, double* outValue) const override;
    AAX_Result SetParameterDefaultNormalizedValue (AAX_CParamID id, double value) override;
    AAX_Result GetParameterType (AAX_CParamID id, AAX_EParameterType* outType) const override;
    AAX_Result GetParameterOrientation (AAX_CParamID id, int32_t* outOrientation) const override;
    // The dispatcher's standard filler treats an error result and a null pointer alike as a
    // missing parameter, so an override may report an unknown ID either way.
    AAX_Result GetParameter (AAX_CParamID id, AAX_IParameter** outParameter) override;
    AAX_Result GetParameterIndex (AAX_CParamID id, int32_t* outIndex) const override;
    AAX_Result GetParameterIDFromIndex (int32_t index, AAX_IString* outID) const override;
    AAX_Result GetParameterValueInfo (AAX_CParamID id, int32_t selector, int32_t* outValue) const override;
    // The output comes before the input text here, the reverse of GetParameterStringFromValue.
    AAX_Result GetParameterValueFromString (AAX_CParamID id, double* outValue, const AAX_IString& text) const override;
    AAX_Result GetParameterStringFromValue (AAX_CParamID id, double value, AAX_IString* outText, int32_t maxLength) const override;
    AAX_Result GetParameterValueString (AAX_CParamID id, AAX_IString* outText, int32_t maxLength) const override;
    AAX_Result GetParameterNormalizedValue (AAX_CParamID id, double* outValue) const override;
    AAX_Result SetParameterNormalizedValue (AAX_CParamID id, double value) override;
    AAX_Result SetParameterNormalizedRelative (AAX_CParamID id, double delta) override;
    AAX_Result TouchParameter (AAX_CParamID id) override;
    AAX_Result ReleaseParameter (AAX_CParamID id) override;
    AAX_Result UpdateParameterTouch (AAX_CParamID id, AAX_CBoolean touched) override;
    AAX_Result UpdateParameterNormalizedValue (AAX_CParamID id, double value, AAX_EUpdateSource source) override;
    AAX_Result UpdateParameterNormalizedRelative (AAX_CParamID id, double delta) override;

    // Packets
    AAX_Result GenerateCoefficients() override;
    AAX_Result ResetFieldData (AAX_CFieldIndex field, void* data, uint32_t size) const override;

    // State chunks
    AAX_Result GetNumberOfChunks (int32_t* outCount) const override;
    AAX_Result GetChunkIDFromIndex (int32_t index, AAX_CTypeID* outID) const override;
    // GetChunk takes no buffer size, so a caller relies on this answer to provide enough room.
    // Both must describe the same set of records.
    AAX_Result GetChunkSize (AAX_CTypeID chunkID, uint32_t* outSize) const override;
    AAX_Result GetChunk (AAX_CTypeID chunkID, AAX_SPlugInChunk* outChunk) const override;
    AAX_Result SetChunk (AAX_CTypeID chunkID, const AAX_SPlugInChunk* chunk) override;
    // The answer comes back in outIsEqual; the return value is just the status of the call.
    AAX_Result CompareActiveChunk (const AAX_SPlugInChunk* chunk, AAX_CBoolean* outIsEqual) const override;
    AAX_Result GetNumberOfChanges (int32_t* outChanges) const override;

    // Defaults
    AAX_Result TimerWakeup() override;
    AAX_Result GetCurveData (AAX_CTypeID curveType, const float* values, uint32_t count, float* outValues) const override;
    AAX_Result GetCustomData (AAX_CTypeID dataBlockID, uint32_t size, void* outData, uint32_t* outSize) const override;
    AAX_Result SetCustomData (AAX_CTypeID dataBlockID, uint32_t size, const void* data) override;
    AAX_Result DoMIDITransfers() override;
    AAX_Result RenderAudio_Hybrid (AAX_SHybridRenderInfo* info) override;
    AAX_Result UpdateMIDINodes (AAX_CFieldIndex field, AAX_CMidiPacket& packet) override;
    AAX_Result UpdateControlMIDINodes (AAX_CTypeID nodeID, AAX_CMidiPacket& packet) override;
    AAX_Result GetCurveDataMeterIds (AAX_CTypeID curveType, uint32_t* outXMeterID, uint32_t* outYMeterID) const override;
    AAX_Result GetCurveDataDisplayRange (AAX_CTypeID curveType, float* outXMin, float* outXMax, float* outYMin, float* outYMax) const override;
    AAX_Result UpdatePageTable (uint32_t tableType, int32_t tablePageSize, IACFUnknown* host, IACFUnknown* pageTable) const override;

    // Hooks for subclasses
    virtual AAX_Result EffectInit();
    // An overload of the host-facing call above, with a typed page table. A subclass that
    // overrides this one alone hides the four-argument form from calls made on the subclass type,
    // though calls through the interface still reach it.
    virtual AAX_Result UpdatePageTable (uint32_t tableType, int32_t tablePageSize, AAX_IPageTable& table) const;

    // These getters return the stored pointers as they are, so each result can be null until it
    // has been set.
    AAX_IController* Controller() const { return mController; }
    AAX_ITransport* Transport() const { return mTransport; }
    AAX_IAutomationDelegate* AutomationDelegate() const { return mAutomationDelegate; }

protected:
    /** Fills the chunk records from the current values of every parameter that is not filtered. */
    void BuildChunkData() const;

    // A plain integer without a lock, so code outside the host's serialised calls must not write
    // it.
    int32_t mNumPlugInChanges = 0;
    // Mutable, like the parser below, because const members such as BuildChunkData and
    // GetChunkSize work on cached chunk state. mNumChunkedParameters is not mutable, so const
    // members cannot update it.
    mutable int32_t mChunkSize = 0;
    mutable AAX_CChunkDataParser mChunkParser;
    int32_t mNumChunkedParameters = 0;
    // Members are destroyed in reverse order, so the parameter manager is gone before the
    // dispatcher deletes its handler clones. The destructor of a custom handler must therefore not
    // touch parameters.
    AAX_CPacketDispatcher mPacketDispatcher;
    AAX_CParameterManager mParameterManager;
    // Holds its own copies of the IDs, so the caller's text need not outlive the insertion, and
    // adding an ID twice has no further effect.
    std::set<std::string> mFilteredParameters;

private:
    AAX_IController* mController = nullptr;
    AAX_ITransport* mTransport = nullptr;
    AAX_IAutomationDelegate* mAutomationDelegate = nullptr;
};
