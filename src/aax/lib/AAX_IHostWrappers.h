/*
 * Declares the abstract classes through which a running effect talks to the host: its controller,
 * automation, transport, view container, page tables and tracing. Most calls return an AAX_Result
 * and deliver their values through pointer or reference arguments, so the result has to be checked
 * before a value is used. The transport can be read value by value or as one AAX_STransportState,
 * which keeps a result beside the values it covers. Page tables come from the controller's
 * CreateTableCopy methods and are then read and edited through AAX_IPageTable.
 */
#pragma once
// Plain interfaces over the host's run-time services; the AAX_V... wrappers implement them.

#include "aax/interfaces/AAX_Interfaces.h"

// Declared ahead because the controller returns pointers to it before its definition below.
class AAX_IPageTable;

class AAX_IController
{
public:
    virtual ~AAX_IController() = default;
    // Text comes back through the string interface, so the caller passes a string object and need
    // not guess a buffer size.
    virtual AAX_Result GetEffectID (AAX_IString* outEffectID) const = 0;
    virtual AAX_Result GetSampleRate (float* outRate) const = 0;
    virtual AAX_Result GetInputStemFormat (AAX_EStemFormat* outFormat) const = 0;
    virtual AAX_Result GetOutputStemFormat (AAX_EStemFormat* outFormat) const = 0;
    virtual AAX_Result GetSignalLatency (int32_t* outSamples) const = 0;
    virtual AAX_Result GetCycleCount (AAX_EProperty which, int32_t* outCycles) const = 0;
    virtual AAX_Result GetTODLocation (int64_t* outLocation) const = 0;
    virtual AAX_Result SetSignalLatency (int32_t samples) = 0;
    // which and values are parallel arrays of count entries, whereas GetCycleCount asks for one
    // property at a time.
    virtual AAX_Result SetCycleCount (AAX_EProperty* which, int32_t* values, int32_t count) = 0;
    // The payload is untyped, so payloadSize must be the size of the packet that the field was
    // declared with.
    virtual AAX_Result PostPacket (AAX_CFieldIndex field, const void* payload, uint32_t payloadSize) = 0;
    virtual AAX_Result SendNotification (AAX_CTypeID type, const void* data, uint32_t size) = 0;
    // For notifications that carry no data.
    virtual AAX_Result SendNotification (AAX_CTypeID type) = 0;
    virtual AAX_Result GetCurrentMeterValue (AAX_CTypeID meterID, float* outValue) const = 0;
    virtual AAX_Result GetMeterPeakValue (AAX_CTypeID meterID, float* outValue) const = 0;
    // Const although it clears something: what changes is the host's meter, not this object. The
    // same holds for ClearMeterClipped.
    virtual AAX_Result ClearMeterPeakValue (AAX_CTypeID meterID) const = 0;
    virtual AAX_Result GetMeterCount (uint32_t* outCount) const = 0;
    virtual AAX_Result GetMeterClipped (AAX_CTypeID meterID, AAX_CBoolean* outClipped) const = 0;
    virtual AAX_Result ClearMeterClipped (AAX_CTypeID meterID) const = 0;
    virtual AAX_Result GetNextMIDIPacket (AAX_CFieldIndex* outPort, AAX_CMidiPacket* outPacket) = 0;
    virtual AAX_Result GetHybridSignalLatency (int32_t* outSamples) const = 0;
    virtual AAX_Result GetCurrentAutomationTimestamp (int64_t* outTimestamp) const = 0;
    virtual AAX_Result GetHostName (AAX_IString* outName) const = 0;
    virtual AAX_Result GetPlugInTargetPlatform (int32_t* outPlatform) const = 0;
    virtual AAX_Result GetIsAudioSuite (AAX_CBoolean* outIsAudioSuite) const = 0;
    // Each returns a new page table that the caller owns, or null.
    virtual AAX_IPageTable* CreateTableCopyForEffect (int32_t manufacturerID, int32_t productID, int32_t plugInID, uint32_t tableType,
                                                      int32_t tablePageSize) const = 0;
    virtual AAX_IPageTable* CreateTableCopyForLayout (const char* effectID, const char* layoutName, uint32_t tableType,
                                                      int32_t tablePageSize) const = 0;
    // The FromFile variants read the tables from the file at path, whose text encoding has to be
    // given along with it.
    virtual AAX_IPageTable* CreateTableCopyForEffectFromFile (const char* path, AAX_ETextEncoding encoding, int32_t manufacturerID,
                                                              int32_t productID, int32_t plugInID, uint32_t tableType,
                                                              int32_t tablePageSize) const = 0;
    virtual AAX_IPageTable* CreateTableCopyForLayoutFromFile (const char* path, AAX_ETextEncoding encoding, const char* layoutName,
                                                              uint32_t tableType, int32_t tablePageSize) const = 0;
};

class AAX_IAutomationDelegate
{
public:
    virtual ~AAX_IAutomationDelegate() = default;
    // Registration and the requests below refer to a parameter by its identifier;
    // UnregisterParameter is the counterpart to call when the parameter goes away.
    virtual AAX_Result RegisterParameter (AAX_CParamID id) = 0;
    virtual AAX_Result UnregisterParameter (AAX_CParamID id) = 0;
    // Values cross this interface normalized to 0 to 1, so the real range must be mapped first:
    // with a linear range of -20 to 20, the value 10 is sent as 0.75.
    virtual AAX_Result PostSetValueRequest (AAX_CParamID id, double normalizedValue) const = 0;
    virtual AAX_Result PostCurrentValue (AAX_CParamID id, double normalizedValue) const = 0;
    // Opens an edit gesture that PostReleaseRequest closes. The two must be paired, or the
    // parameter stays touched.
    virtual AAX_Result PostTouchRequest (AAX_CParamID id) = 0;
    virtual AAX_Result PostReleaseRequest (AAX_CParamID id) = 0;
    virtual AAX_Result GetTouchState (AAX_CParamID id, AAX_CBoolean* outTouched) = 0;
};

/** What a process call reads of the transport in every block, each value beside its getter's result. */
struct AAX_STransportState
{
    // The results start as errors, so a state that nobody has filled reads as "no value" and not
    // as a real tempo or position of 0.
    AAX_Result tempoResult = AAX_ERROR_NULL_OBJECT;
    double tempo = 0.0;
    // Covers both meter fields. Test it before dividing by meterDenominator, which starts at 0.
    AAX_Result meterResult = AAX_ERROR_NULL_OBJECT;
    int32_t meterNumerator = 0;
    int32_t meterDenominator = 0;
    AAX_Result playingResult = AAX_ERROR_NULL_OBJECT;
    bool playing = false;
    AAX_Result ticksPerQuarterResult = AAX_ERROR_NULL_OBJECT;
    uint32_t ticksPerQuarter = 0;
    AAX_Result sampleLocationResult = AAX_ERROR_NULL_OBJECT;
    int64_t sampleLocation = 0;
    AAX_Result tickPositionResult = AAX_ERROR_NULL_OBJECT;
    int64_t tickPosition = 0;
    // One result for the loop flag and both ends, as GetCurrentLoopPosition delivers them in one
    // call.
    AAX_Result loopResult = AAX_ERROR_NULL_OBJECT;
    bool looping = false;
    int64_t loopStartTick = 0;
    int64_t loopEndTick = 0;
};

class AAX_ITransport
{
public:
    virtual ~AAX_ITransport() = default;

    /** The tempo, meter, play state, ticks per quarter, sample location, tick position and loop, as their
        getters give them, in one call: the audio thread reads them all in every block. */
    virtual void GetTransportState (AAX_STransportState& out) const = 0;

    virtual AAX_Result GetCurrentTempo (double* outBpm) const = 0;
    virtual AAX_Result GetCurrentMeter (int32_t* outNumerator, int32_t* outDenominator) const = 0;
    virtual AAX_Result IsTransportPlaying (bool* outPlaying) const = 0;
    // Ticks become quarter notes when divided by the value from GetTicksPerQuarter: at 960000 per
    // quarter, position 1440000 is 1.5 quarters.
    virtual AAX_Result GetCurrentTickPosition (int64_t* outTicks) const = 0;
    virtual AAX_Result GetCurrentLoopPosition (bool* outLooping, int64_t* outStartTick, int64_t* outEndTick) const = 0;
    virtual AAX_Result GetCurrentNativeSampleLocation (int64_t* outSample) const = 0;
    // Converts the sample location passed in, unlike GetCurrentTickPosition, which takes none and
    // reports the present position.
    virtual AAX_Result GetCustomTickPosition (int64_t* outTicks, int64_t sampleLocation) const = 0;
    virtual AAX_Result GetBarBeatPosition (int32_t* outBars, int32_t* outBeats, int64_t* outDisplayTicks, int64_t sampleLocation) const = 0;
    virtual AAX_Result GetTicksPerQuarter (uint32_t* outTicks) const = 0;
    virtual AAX_Result GetCurrentTicksPerBeat (uint32_t* outTicks) const = 0;
    virtual AAX_Result GetTimelineSelectionStartPosition (int64_t* outSample) const = 0;
    virtual AAX_Result GetTimeCodeInfo (AAX_EFrameRate* outRate, int32_t* outOffset) const = 0;
    virtual AAX_Result GetFeetFramesInfo (AAX_EFeetFramesRate* outRate, int64_t* outOffset) const = 0;
    // Delivered as an integer, not as the bool that IsTransportPlaying uses, so the variable
    // passed in must be an int32_t.
    virtual AAX_Result IsMetronomeEnabled (int32_t* outEnabled) const = 0;
    virtual AAX_Result GetHDTimeCodeInfo (AAX_EFrameRate* outRate, int64_t* outOffset) const = 0;
};

class AAX_IViewContainer
{
public:
    virtual ~AAX_IViewContainer() = default;
    virtual int32_t GetType() = 0;
    // An untyped pointer to the native view; GetType tells what it may be cast to.
    virtual void* GetPtr() = 0;
    virtual AAX_Result GetModifiers (uint32_t* outModifiers) = 0;
    // The reference is not const, so an implementation can change the size it is given; keep a
    // copy if the requested size is still needed.
    virtual AAX_Result SetViewSize (AAX_Point& size) = 0;
    virtual AAX_Result HandleParameterMouseDown (AAX_CParamID id, uint32_t modifiers) = 0;
    virtual AAX_Result HandleParameterMouseDrag (AAX_CParamID id, uint32_t modifiers) = 0;
    virtual AAX_Result HandleParameterMouseUp (AAX_CParamID id, uint32_t modifiers) = 0;
    // ids points to count identifiers, for a gesture that moves several parameters together.
    virtual AAX_Result HandleMultipleParametersMouseDown (const AAX_CParamID* ids, uint32_t count, uint32_t modifiers) = 0;
    virtual AAX_Result HandleMultipleParametersMouseDrag (const AAX_CParamID* ids, uint32_t count, uint32_t modifiers) = 0;
    virtual AAX_Result HandleMultipleParametersMouseUp (const AAX_CParamID* ids, uint32_t count, uint32_t modifiers) = 0;
};

class AAX_IPageTable
{
public:
    virtual ~AAX_IPageTable() = default;
    virtual AAX_Result Clear() = 0;
    // Asks whether the table is empty and changes nothing; Clear is the call that empties it.
    virtual AAX_Result Empty (AAX_CBoolean& outEmpty) const = 0;
    virtual AAX_Result GetNumPages (int32_t& outNumPages) const = 0;
    virtual AAX_Result InsertPage (int32_t page) = 0;
    virtual AAX_Result RemovePage (int32_t page) = 0;
    virtual AAX_Result GetNumMappedParameterIDs (int32_t page, int32_t& outNum) const = 0;
    // Frees a single slot, while RemovePage takes the whole page away.
    virtual AAX_Result ClearMappedParameter (int32_t page, int32_t slot) = 0;
    // Addresses a slot by page and position, the same pair that MapParameterID writes to.
    virtual AAX_Result GetMappedParameterID (int32_t page, int32_t slot, AAX_IString& outID) const = 0;
    virtual AAX_Result MapParameterID (AAX_CParamID id, int32_t page, int32_t slot) = 0;
    // To list the variations, count the parameters here, fetch each identifier by index, then
    // count and fetch the names of that parameter. Changing the table in between can make the
    // counts stale.
    virtual AAX_Result GetNumParametersWithNameVariations (int32_t& outNum) const = 0;
    virtual AAX_Result GetNameVariationParameterIDAtIndex (int32_t index, AAX_IString& outID) const = 0;
    virtual AAX_Result GetNumNameVariationsForParameter (AAX_CParamID id, int32_t& outNum) const = 0;
    virtual AAX_Result GetParameterNameVariationAtIndex (AAX_CParamID id, int32_t index, AAX_IString& outName, int32_t& outLength) const = 0;
    // Looks a name up by its length, the key that SetParameterNameVariation stores it under, and
    // not by index.
    virtual AAX_Result GetParameterNameVariationOfLength (AAX_CParamID id, int32_t length, AAX_IString& outName) const = 0;
    virtual AAX_Result ClearParameterNameVariations() = 0;
    virtual AAX_Result ClearNameVariationsForParameter (AAX_CParamID id) = 0;
    virtual AAX_Result SetParameterNameVariation (AAX_CParamID id, const AAX_IString& name, int32_t length) = 0;
};

class AAX_IHostServices
{
public:
    virtual ~AAX_IHostServices() = default;
    // flags selects how the failure is handled; the component descriptor's fallback passes 1.
    virtual AAX_Result HandleAssertFailure (const char* file, int32_t line, const char* expression, int32_t flags) const = 0;
    // Takes finished text, not a format string with arguments, so formatting has to be done before
    // this call.
    virtual AAX_Result Trace (int32_t priority, const char* text) const = 0;
    virtual AAX_Result StackTrace (int32_t traceLevel, int32_t stackLevel, const char* text) const = 0;
};
