/*
 * Declares the pure-virtual classes through which the host and the plug-in call each other across
 * the binary boundary. Each class here descends from IACFUnknown by single inheritance, so
 * reference counting and the switch to another interface or a later version go through its three
 * slots. At description time the plug-in fills collections, effect and component descriptors and
 * property maps; at run time it reads and drives the host through controllers, transport,
 * automation and view containers. The classes in the last section run the other way: the plug-in
 * implements them and the host calls them. Reordering, inserting or retyping a method breaks
 * binaries built against the old layout, so additions belong in a new derived version.
 */
#pragma once
// The host's component-model interfaces as this library's own binary interface.
// Slot order is the declaration order; each later version derives from the one before it, so a
// pointer to version N is also a valid pointer to every earlier version.
// Which IDs answer which interface: see AAX_UIDs.h (IID_... next to each class below).

#include "aax/interfaces/AAX.h"
#include "aax/interfaces/AAX_IString.h"

// A forward declaration is enough because this header only names the type behind a pointer, in
// AAX_IACFEffectParameters::GetParameter.
class AAX_IParameter;

// ---- base ---------------------------------------------------------------------------------------

// IID_IACFUnknown
class IACFUnknown
{
public:
    // Takes slot 0 of each interface table below. The untyped result must be read as the class
    // that matches iid, since the compiler cannot check the pairing. Test the result by sign with
    // ACFSUCCEEDED or ACFFAILED: ACF_E_NOINTERFACE, 0x80000004 as a signed 32-bit value, is
    // -2147483644 and so counts as failed. By the component-model convention, a successful query
    // leaves the caller owning one reference.
    virtual ACFRESULT QueryInterface (const acfIID& iid, void** outInterface) = 0;
    // Balance each AddRef with one Release; a pointer kept beyond the call that supplied it needs
    // its own reference.
    virtual acfUInt32 AddRef() = 0;
    // Ends the caller's use of the pointer. The class has no virtual destructor, so deleting
    // through an interface pointer is not a valid substitute, and adding a destructor here would
    // shift the slots of each derived interface.
    virtual acfUInt32 Release() = 0;
};

// IID_IACFComponentFactory
class IACFComponentFactory : public IACFUnknown
{
public:
    // componentID picks what to build and iid picks which interface comes back in outInterface, so
    // the caller must cast to the class belonging to iid. outer is the controlling object when the
    // component is aggregated, and null otherwise.
    virtual ACFRESULT CreateComponent (const acfCLSID& componentID, IACFUnknown* outer, const acfIID& iid, void** outInterface) = 0;
};

// IID_IACFDefinition
class IACFDefinition : public IACFUnknown
{
};

// IID_IACFPluginDefinition
class IACFPluginDefinition : public IACFDefinition
{
};

// ---- description --------------------------------------------------------------------------------

// IID_IAAXCollectionV1
class AAX_IACFCollection : public IACFUnknown
{
public:
    // The descriptor travels as IACFUnknown, which keeps its version out of this signature; the
    // receiver can query for the version it understands. The same pattern is used below for
    // property maps, components and controllers.
    virtual AAX_Result AddEffect (const char* effectID, IACFUnknown* effectDescriptor) = 0;
    virtual AAX_Result SetManufacturerName (const char* name) = 0;
    virtual AAX_Result AddPackageName (const char* name) = 0;
    virtual AAX_Result SetPackageVersion (uint32_t version) = 0;
    virtual AAX_Result SetProperties (IACFUnknown* properties) = 0;
};

// IID_IAAXEffectDescriptorV1
class AAX_IACFEffectDescriptor : public IACFUnknown
{
public:
    virtual AAX_Result AddComponent (IACFUnknown* componentDescriptor) = 0;
    virtual AAX_Result AddName (const char* name) = 0;
    virtual AAX_Result AddCategory (uint32_t category) = 0;
    // Ties a bypass parameter to a single category, unlike AddCategory, which passes the category
    // alone.
    virtual AAX_Result AddCategoryBypassParameter (uint32_t category, AAX_CParamID parameterID) = 0;
    // procPtr is untyped, so procID is the only statement of what the pointer refers to. A
    // mismatched pair compiles and fails only when the pointer is used.
    virtual AAX_Result AddProcPtr (void* procPtr, AAX_CProcPtrID procID) = 0;
    virtual AAX_Result SetProperties (IACFUnknown* properties) = 0;
    virtual AAX_Result AddResourceInfo (AAX_EResourceType type, const char* info) = 0;
    virtual AAX_Result AddMeterDescription (AAX_CTypeID meterID, const char* name, IACFUnknown* properties) = 0;
};

// IID_IAAXEffectDescriptorV2
class AAX_IACFEffectDescriptor_V2 : public AAX_IACFEffectDescriptor
{
public:
    // Lands in slot 11: three base slots (0 to 2) plus the eight of version 1 (3 to 10). A version
    // 1 object has no such slot, so query for version 2 before calling.
    virtual AAX_Result AddControlMIDINode (AAX_CTypeID nodeID, AAX_EMIDINodeType type, const char* name, uint32_t channelMask) = 0;
};

// IID_IAAXComponentDescriptorV1
class AAX_IACFComponentDescriptor : public IACFUnknown
{
public:
    virtual AAX_Result Clear() = 0;
    // This and the following Add calls each bind one kind of data to a field index. That index is
    // how run-time calls such as PostPacket and ResetFieldData refer to a field, so both sides
    // must use the same numbering.
    virtual AAX_Result AddAudioIn (AAX_CFieldIndex field) = 0;
    virtual AAX_Result AddAudioOut (AAX_CFieldIndex field) = 0;
    virtual AAX_Result AddAudioBufferLength (AAX_CFieldIndex field) = 0;
    virtual AAX_Result AddSampleRate (AAX_CFieldIndex field) = 0;
    virtual AAX_Result AddClock (AAX_CFieldIndex field) = 0;
    virtual AAX_Result AddSideChainIn (AAX_CFieldIndex field) = 0;
    // packetSize declares the size of what arrives at this field; PostPacket later supplies a
    // payload and its own size for a field index, and the two should agree.
    virtual AAX_Result AddDataInPort (AAX_CFieldIndex field, uint32_t packetSize, AAX_EDataInPortType type) = 0;
    virtual AAX_Result AddAuxOutputStem (AAX_CFieldIndex field, int32_t stemFormat, const char* name) = 0;
    // dataSize is signed here, while AddTemporaryData takes an unsigned size, so check the range
    // before converting a larger unsigned value.
    virtual AAX_Result AddPrivateData (AAX_CFieldIndex field, int32_t dataSize, uint32_t options) = 0;
    virtual AAX_Result AddDmaInstance (AAX_CFieldIndex field, AAX_IDma::EMode mode) = 0;
    // meterIDs points to an array whose length is known only from meterCount. The same type of ID
    // is later passed to the controller's meter calls.
    virtual AAX_Result AddMeters (AAX_CFieldIndex field, const AAX_CTypeID* meterIDs, uint32_t meterCount) = 0;
    virtual AAX_Result AddMIDINode (AAX_CFieldIndex field, AAX_EMIDINodeType type, const char* name, uint32_t channelMask) = 0;
    virtual AAX_Result AddReservedField (AAX_CFieldIndex field, uint32_t fieldType) = 0;
    // Takes the entry points as function pointers, so they must be in code already loaded in this
    // process. The ID for the registered routine comes back through outProcID, separately from the
    // result code.
    virtual AAX_Result AddProcessProc_Native (AAX_CProcessProc proc, IACFUnknown* properties, AAX_CInstanceInitProc instanceInit,
                                              AAX_CBackgroundProc background, AAX_CSelector* outProcID) = 0;
    // Takes file and entry point names instead of pointers, because the routines live in a
    // separate binary that this process cannot point into.
    virtual AAX_Result AddProcessProc_TI (const char* dllFileName, const char* procName, IACFUnknown* properties,
                                          const char* instanceInitName, const char* backgroundName, AAX_CSelector* outProcID) = 0;
};

// IID_IAAXComponentDescriptorV2
class AAX_IACFComponentDescriptor_V2 : public AAX_IACFComponentDescriptor
{
public:
    virtual AAX_Result AddTemporaryData (AAX_CFieldIndex field, uint32_t dataElementSize) = 0;
};

// IID_IAAXComponentDescriptorV3
class AAX_IACFComponentDescriptor_V3 : public AAX_IACFComponentDescriptor_V2
{
public:
    // Receives no routine directly, so whatever it registers has to be described by the
    // properties. It can yield several IDs: outProcIDs is an array and capacity is the number of
    // elements it can hold, which limits what may be written.
    virtual AAX_Result AddProcessProc (IACFUnknown* properties, AAX_CSelector* outProcIDs, int32_t capacity) = 0;
};

// IID_IAAXPropertyMapV1
class AAX_IACFPropertyMap : public IACFUnknown
{
public:
    // Returns a found flag, not an AAX_Result. Comparing it with AAX_SUCCESS inverts the meaning,
    // because success is 0 there and 0 means false here.
    virtual AAX_CBoolean GetProperty (AAX_EProperty id, AAX_CPropertyValue* outValue) const = 0;
    virtual AAX_Result AddProperty (AAX_EProperty id, AAX_CPropertyValue value) = 0;
    virtual AAX_Result RemoveProperty (AAX_EProperty id) = 0;
};

// IID_IAAXPropertyMapV2
class AAX_IACFPropertyMap_V2 : public AAX_IACFPropertyMap
{
public:
    // count is the number of triads in ids, not a byte size.
    virtual AAX_Result AddPropertyWithIDArray (AAX_EProperty id, const AAX_SPlugInIdentifierTriad* ids, uint32_t count) = 0;
    // Yields a pointer to const triads instead of filling a caller's array, so the caller must not
    // modify them. As with GetProperty, the return value is a flag.
    virtual AAX_CBoolean GetPropertyWithIDArray (AAX_EProperty id, const AAX_SPlugInIdentifierTriad** outIDs, uint32_t* outCount) const = 0;
};

// IID_IAAXPropertyMapV3
class AAX_IACFPropertyMap_V3 : public AAX_IACFPropertyMap_V2
{
public:
    // The pointer counterpart of GetProperty: the value is a const void pointer, so reader and
    // writer must agree on the pointed-to type for each id.
    virtual AAX_CBoolean GetPointerProperty (AAX_EProperty id, const void** outValue) const = 0;
    virtual AAX_Result AddPointerProperty (AAX_EProperty id, const void* value) = 0;
};

// IID_IAAXDescriptionHostV1
class AAX_IACFDescriptionHost : public IACFUnknown
{
public:
    // The returned object carries one reference for the caller.
    virtual AAX_Result AcquireFeatureProperties (const acfUID& featureID, IACFUnknown** outFeatureInfo) = 0;
};

// IID_IAAXFeatureInfoV1
class AAX_IACFFeatureInfo : public IACFUnknown
{
public:
    // Two separate answers: the return value says whether the query worked, outLevel says how far
    // the feature is supported. Read outLevel only after success.
    virtual AAX_Result SupportLevel (AAX_ESupportLevel* outLevel) const = 0;
    // The returned object carries one reference for the caller.
    virtual AAX_Result AcquireProperties (IACFUnknown** outProperties) = 0;
};

// ---- run time -----------------------------------------------------------------------------------

// IID_IAAXControllerV1
class AAX_IACFController : public IACFUnknown
{
public:
    // Text comes back through a string object the caller supplies, so no raw character buffer has
    // to change owner across the boundary.
    virtual AAX_Result GetEffectID (AAX_IString* outEffectID) const = 0;
    virtual AAX_Result GetSampleRate (float* outRate) const = 0;
    virtual AAX_Result GetInputStemFormat (AAX_EStemFormat* outFormat) const = 0;
    virtual AAX_Result GetOutputStemFormat (AAX_EStemFormat* outFormat) const = 0;
    virtual AAX_Result GetSignalLatency (int32_t* outSamples) const = 0;
    virtual AAX_Result GetCycleCount (AAX_EProperty which, AAX_CPropertyValue* outCycles) const = 0;
    virtual AAX_Result GetTODLocation (AAX_CTimestamp* outLocation) const = 0;
    virtual AAX_Result SetSignalLatency (int32_t samples) = 0;
    // One count covers both arrays: which[i] names the property that values[i] belongs to, so each
    // must hold at least count elements. GetCycleCount reads one property per call instead.
    virtual AAX_Result SetCycleCount (AAX_EProperty* which, AAX_CPropertyValue* values, int32_t count) = 0;
    // The payload is untyped; field and payloadSize are all the receiver has to identify it. The
    // const pointer means the callee is not to alter it.
    virtual AAX_Result PostPacket (AAX_CFieldIndex field, const void* payload, uint32_t payloadSize) = 0;
    virtual AAX_Result GetCurrentMeterValue (AAX_CTypeID meterID, float* outValue) const = 0;
    virtual AAX_Result GetMeterPeakValue (AAX_CTypeID meterID, float* outValue) const = 0;
    // Const although it clears something: the const covers the interface object, not the meter
    // state behind it. ClearMeterClipped follows the same rule.
    virtual AAX_Result ClearMeterPeakValue (AAX_CTypeID meterID) const = 0;
    virtual AAX_Result GetMeterCount (uint32_t* outCount) const = 0;
    virtual AAX_Result GetMeterClipped (AAX_CTypeID meterID, AAX_CBoolean* outClipped) const = 0;
    virtual AAX_Result ClearMeterClipped (AAX_CTypeID meterID) const = 0;
    virtual AAX_Result GetNextMIDIPacket (AAX_CFieldIndex* outPort, AAX_CMidiPacket* outPacket) = 0;
};

// IID_IAAXControllerV2
class AAX_IACFController_V2 : public AAX_IACFController
{
public:
    // Has the same type, data and size triple as NotificationReceived on the effect parameters and
    // the GUI, so type is what tells a receiver how to read data.
    virtual AAX_Result SendNotification (AAX_CTypeID type, const void* data, uint32_t size) = 0;
    virtual AAX_Result GetHybridSignalLatency (int32_t* outSamples) const = 0;
    virtual AAX_Result GetCurrentAutomationTimestamp (AAX_CTimestamp* outTimestamp) const = 0;
    virtual AAX_Result GetHostName (AAX_IString* outName) const = 0;
};

// IID_IAAXControllerV3
class AAX_IACFController_V3 : public AAX_IACFController_V2
{
public:
    // Slot 24: three base slots, 17 from version 1 (3 to 19) and four from version 2 (20 to 23).
    // Calling it on a version 2 object would read past that table.
    virtual AAX_Result GetPlugInTargetPlatform (int32_t* outPlatform) const = 0;
    virtual AAX_Result GetIsAudioSuite (AAX_CBoolean* outIsAudioSuite) const = 0;
};

// IID_IAAXPageTableController
class AAX_IACFPageTableController : public IACFUnknown
{
public:
    // outTable is a single pointer, so despite the name no new object is returned: the caller
    // passes in an existing page table to be filled. Contrast AcquireFeatureProperties, which
    // returns an object through a double pointer.
    virtual AAX_Result CreateTableCopyForEffect (AAX_CPropertyValue manufacturerID, AAX_CPropertyValue productID, AAX_CPropertyValue plugInID,
                                                 uint32_t tableType, int32_t tablePageSize, IACFUnknown* outTable) const = 0;
    virtual AAX_Result CreateTableCopyForLayout (const char* effectID, const char* layoutName, uint32_t tableType, int32_t tablePageSize,
                                                 IACFUnknown* outTable) const = 0;
};

// IID_IAAXPageTableControllerV2
class AAX_IACFPageTableController_V2 : public AAX_IACFPageTableController
{
public:
    // A path's bytes do not reveal their encoding, so it is passed alongside. The IDs and the
    // table type and size choose which table is read, as in CreateTableCopyForEffect.
    virtual AAX_Result CreateTableCopyForEffectFromFile (const char* path, AAX_ETextEncoding encoding, AAX_CPropertyValue manufacturerID,
                                                         AAX_CPropertyValue productID, AAX_CPropertyValue plugInID, uint32_t tableType,
                                                         int32_t tablePageSize, IACFUnknown* outTable) const = 0;
    virtual AAX_Result CreateTableCopyForLayoutFromFile (const char* path, AAX_ETextEncoding encoding, const char* layoutName, uint32_t tableType,
                                                         int32_t tablePageSize, IACFUnknown* outTable) const = 0;
};

// IID_IAAXPageTableV1
class AAX_IACFPageTable : public IACFUnknown
{
public:
    virtual AAX_Result Clear() = 0;
    // The answer is in outEmpty; the return value only reports whether the call worked. A success
    // code of 0 therefore does not mean "not empty".
    virtual AAX_Result Empty (AAX_CBoolean& outEmpty) const = 0;
    virtual AAX_Result GetNumPages (int32_t& outNumPages) const = 0;
    virtual AAX_Result InsertPage (int32_t page) = 0;
    virtual AAX_Result RemovePage (int32_t page) = 0;
    virtual AAX_Result GetNumMappedParameterIDs (int32_t page, int32_t& outNum) const = 0;
    virtual AAX_Result ClearMappedParameter (int32_t page, int32_t slot) = 0;
    virtual AAX_Result GetMappedParameterID (int32_t page, int32_t slot, AAX_IString& outParameterID) const = 0;
    // Puts the parameter first, then page and slot, whereas GetMappedParameterID and
    // ClearMappedParameter start with the page. page and slot are both int32_t, so swapping them
    // compiles.
    virtual AAX_Result MapParameterID (AAX_CParamID parameterID, int32_t page, int32_t slot) = 0;
};

// IID_IAAXPageTableV2
class AAX_IACFPageTable_V2 : public AAX_IACFPageTable
{
public:
    // Starts a two-level walk: this count bounds the index for GetNameVariationParameterIDAtIndex,
    // and each ID found there feeds GetNumNameVariationsForParameter and
    // GetParameterNameVariationAtIndex.
    virtual AAX_Result GetNumParametersWithNameVariations (int32_t& outNum) const = 0;
    virtual AAX_Result GetNameVariationParameterIDAtIndex (int32_t index, AAX_IString& outParameterID) const = 0;
    virtual AAX_Result GetNumNameVariationsForParameter (AAX_CParamID parameterID, int32_t& outNum) const = 0;
    virtual AAX_Result GetParameterNameVariationAtIndex (AAX_CParamID parameterID, int32_t index, AAX_IString& outName, int32_t& outLength) const = 0;
    virtual AAX_Result GetParameterNameVariationOfLength (AAX_CParamID parameterID, int32_t length, AAX_IString& outName) const = 0;
    virtual AAX_Result ClearParameterNameVariations() = 0;
    virtual AAX_Result ClearNameVariationsForParameter (AAX_CParamID parameterID) = 0;
    // length is passed separately from name and is what GetParameterNameVariationOfLength looks up
    // by; it is signed, while AAX_IString::Length returns an unsigned value.
    virtual AAX_Result SetParameterNameVariation (AAX_CParamID parameterID, const AAX_IString& name, int32_t length) = 0;
};

// IID_IAAXTransportV1
class AAX_IACFTransport : public IACFUnknown
{
public:
    virtual AAX_Result GetCurrentTempo (double* outBpm) const = 0;
    virtual AAX_Result GetCurrentMeter (int32_t* outNumerator, int32_t* outDenominator) const = 0;
    // Writes a C++ bool, while GetIsAudioSuite uses AAX_CBoolean and IsMetronomeEnabled an
    // int32_t. Pass a variable of the exact type, because a cast pointer could let the callee
    // write beyond a smaller one.
    virtual AAX_Result IsTransportPlaying (bool* outPlaying) const = 0;
    virtual AAX_Result GetCurrentTickPosition (int64_t* outTicks) const = 0;
    virtual AAX_Result GetCurrentLoopPosition (bool* outLooping, int64_t* outStartTick, int64_t* outEndTick) const = 0;
    virtual AAX_Result GetCurrentNativeSampleLocation (int64_t* outSample) const = 0;
    // The output comes first and the input last. sampleLocation is the position to convert, so the
    // result need not be the current one; GetBarBeatPosition works the same way.
    virtual AAX_Result GetCustomTickPosition (int64_t* outTicks, int64_t sampleLocation) const = 0;
    virtual AAX_Result GetBarBeatPosition (int32_t* outBars, int32_t* outBeats, int64_t* outDisplayTicks, int64_t sampleLocation) const = 0;
    // Scales the tick positions. If it reports 960, for example, a tick position of 2400 is 2400 /
    // 960 = 2.5 quarter notes.
    virtual AAX_Result GetTicksPerQuarter (uint32_t* outTicks) const = 0;
    virtual AAX_Result GetCurrentTicksPerBeat (uint32_t* outTicks) const = 0;
};

// IID_IAAXTransportV2
class AAX_IACFTransport_V2 : public AAX_IACFTransport
{
public:
    virtual AAX_Result GetTimelineSelectionStartPosition (int64_t* outSample) const = 0;
    virtual AAX_Result GetTimeCodeInfo (AAX_EFrameRate* outRate, int32_t* outOffset) const = 0;
    virtual AAX_Result GetFeetFramesInfo (AAX_EFeetFramesRate* outRate, int64_t* outOffset) const = 0;
    virtual AAX_Result IsMetronomeEnabled (int32_t* outEnabled) const = 0;
};

// IID_IAAXTransportV3
class AAX_IACFTransport_V3 : public AAX_IACFTransport_V2
{
public:
    // Same shape as GetTimeCodeInfo but with a 64-bit offset. Widening the older method would
    // change what existing callers pass in its slot, so the wider form has its own, slot 17.
    virtual AAX_Result GetHDTimeCodeInfo (AAX_EFrameRate* outRate, int64_t* outOffset) const = 0;
};

// IID_IAAXAutomationDelegateV1
class AAX_IACFAutomationDelegate : public IACFUnknown
{
public:
    // Pair with UnregisterParameter using the same ID.
    virtual AAX_Result RegisterParameter (AAX_CParamID parameterID) = 0;
    virtual AAX_Result UnregisterParameter (AAX_CParamID parameterID) = 0;
    // Asks for a change of value, while PostCurrentValue reports the value already in effect. Both
    // take normalized values, so convert from real units first.
    virtual AAX_Result PostSetValueRequest (AAX_CParamID parameterID, double normalizedValue) const = 0;
    virtual AAX_Result PostCurrentValue (AAX_CParamID parameterID, double normalizedValue) const = 0;
    // Opens a gesture on a parameter that PostReleaseRequest closes; an unmatched touch leaves the
    // parameter held.
    virtual AAX_Result PostTouchRequest (AAX_CParamID parameterID) = 0;
    virtual AAX_Result PostReleaseRequest (AAX_CParamID parameterID) = 0;
    virtual AAX_Result GetTouchState (AAX_CParamID parameterID, AAX_CBoolean* outTouched) = 0;
};

// IID_IAAXViewContainerV1
class AAX_IACFViewContainer : public IACFUnknown
{
public:
    // Tells which kind of native view GetPtr returns, so check it before casting that void
    // pointer.
    virtual int32_t GetType() = 0;
    virtual void* GetPtr() = 0;
    virtual AAX_Result GetModifiers (uint32_t* outModifiers) = 0;
    // Takes a non-const reference, so the caller needs a named AAX_Point and should allow for it
    // being changed.
    virtual AAX_Result SetViewSize (AAX_Point& size) = 0;
    virtual AAX_Result HandleParameterMouseDown (AAX_CParamID parameterID, uint32_t modifiers) = 0;
    virtual AAX_Result HandleParameterMouseDrag (AAX_CParamID parameterID, uint32_t modifiers) = 0;
    virtual AAX_Result HandleParameterMouseUp (AAX_CParamID parameterID, uint32_t modifiers) = 0;
};

// IID_IAAXViewContainerV2
class AAX_IACFViewContainer_V2 : public AAX_IACFViewContainer
{
public:
    // One modifiers value applies to the whole array of count IDs, so parameters with differing
    // modifiers need separate calls.
    virtual AAX_Result HandleMultipleParametersMouseDown (const AAX_CParamID* parameterIDs, uint32_t count, uint32_t modifiers) = 0;
    virtual AAX_Result HandleMultipleParametersMouseDrag (const AAX_CParamID* parameterIDs, uint32_t count, uint32_t modifiers) = 0;
    virtual AAX_Result HandleMultipleParametersMouseUp (const AAX_CParamID* parameterIDs, uint32_t count, uint32_t modifiers) = 0;
};

// IID_IAAXHostServicesV1
class AAX_IACFHostServices : public IACFUnknown
{
public:
    virtual AAX_Result Trace (int32_t priority, const char* text) = 0;
};

// IID_IAAXHostServicesV2
class AAX_IACFHostServices_V2 : public AAX_IACFHostServices
{
public:
    // traceLevel and stackLevel are both int32_t, so the compiler will not notice if they are
    // swapped.
    virtual AAX_Result StackTrace (int32_t traceLevel, int32_t stackLevel, const char* text) = 0;
};

// IID_IAAXHostServicesV3
class AAX_IACFHostServices_V3 : public AAX_IACFHostServices_V2
{
public:
    virtual AAX_Result HandleAssertFailure (const char* file, int32_t line, const char* expression, int32_t flags) const = 0;
};

// ---- implemented by the plug-in -----------------------------------------------------------------

// IID_IAAXEffectParametersV1
class AAX_IACFEffectParameters : public IACFUnknown
{
public:
    // An interface has no constructor arguments, so the controller arrives here, before the calls
    // that depend on it. It comes as IACFUnknown, from which the needed controller version can be
    // queried; Uninitialize is the matching end.
    virtual AAX_Result Initialize (IACFUnknown* controller) = 0;
    virtual AAX_Result Uninitialize() = 0;
    virtual AAX_Result NotificationReceived (AAX_CTypeID type, const void* data, uint32_t size) = 0;
    virtual AAX_Result GetNumberOfParameters (int32_t* outCount) const = 0;
    virtual AAX_Result GetMasterBypassParameter (AAX_IString* outID) const = 0;
    virtual AAX_Result GetParameterIsAutomatable (AAX_CParamID id, AAX_CBoolean* outAutomatable) const = 0;
    virtual AAX_Result GetParameterNumberOfSteps (AAX_CParamID id, int32_t* outSteps) const = 0;
    virtual AAX_Result GetParameterName (AAX_CParamID id, AAX_IString* outName) const = 0;
    virtual AAX_Result GetParameterNameOfLength (AAX_CParamID id, AAX_IString* outName, int32_t length) const = 0;
    virtual AAX_Result GetParameterDefaultNormalizedValue (AAX_CParamID id, double* outValue) const = 0;
    virtual AAX_Result SetParameterDefaultNormalizedValue (AAX_CParamID id, double value) = 0;
    virtual AAX_Result GetParameterType (AAX_CParamID id, AAX_EParameterType* outType) const = 0;
    virtual AAX_Result GetParameterOrientation (AAX_CParamID id, int32_t* outOrientation) const = 0;
    // Not const, unlike the getters around it, because it hands out a parameter object that the
    // caller can modify.
    virtual AAX_Result GetParameter (AAX_CParamID id, AAX_IParameter** outParameter) = 0;
    virtual AAX_Result GetParameterIndex (AAX_CParamID id, int32_t* outIndex) const = 0;
    virtual AAX_Result GetParameterIDFromIndex (int32_t index, AAX_IString* outID) const = 0;
    virtual AAX_Result GetParameterValueInfo (AAX_CParamID id, int32_t selector, int32_t* outValue) const = 0;
    // Turns text into a value, with the output before the text. GetParameterStringFromValue does
    // the reverse for any given value, and GetParameterValueString formats the current one.
    virtual AAX_Result GetParameterValueFromString (AAX_CParamID id, double* outValue, const AAX_IString& text) const = 0;
    virtual AAX_Result GetParameterStringFromValue (AAX_CParamID id, double value, AAX_IString* outText, int32_t maxLength) const = 0;
    virtual AAX_Result GetParameterValueString (AAX_CParamID id, AAX_IString* outText, int32_t maxLength) const = 0;
    virtual AAX_Result GetParameterNormalizedValue (AAX_CParamID id, double* outValue) const = 0;
    virtual AAX_Result SetParameterNormalizedValue (AAX_CParamID id, double value) = 0;
    // delta is an offset, not a target: from 0.40, a delta of 0.25 asks for 0.65.
    virtual AAX_Result SetParameterNormalizedRelative (AAX_CParamID id, double delta) = 0;
    virtual AAX_Result TouchParameter (AAX_CParamID id) = 0;
    virtual AAX_Result ReleaseParameter (AAX_CParamID id) = 0;
    virtual AAX_Result UpdateParameterTouch (AAX_CParamID id, AAX_CBoolean touched) = 0;
    // The Update calls bring a value in to the parameter, with source saying where it came from,
    // while SetParameterNormalizedValue requests a change. Treating an update as a new request
    // could send the value round in a loop.
    virtual AAX_Result UpdateParameterNormalizedValue (AAX_CParamID id, double value, AAX_EUpdateSource source) = 0;
    virtual AAX_Result UpdateParameterNormalizedRelative (AAX_CParamID id, double delta) = 0;
    virtual AAX_Result GenerateCoefficients() = 0;
    // data is memory for one field, to be initialized within size bytes. The method is const, so
    // it prepares that block without altering the plug-in object.
    virtual AAX_Result ResetFieldData (AAX_CFieldIndex field, void* data, uint32_t size) const = 0;
    virtual AAX_Result GetNumberOfChunks (int32_t* outCount) const = 0;
    virtual AAX_Result GetChunkIDFromIndex (int32_t index, AAX_CTypeID* outID) const = 0;
    // Call before GetChunk, which has no capacity argument: the caller must size the chunk's
    // memory from this answer. The IDs come from GetChunkIDFromIndex.
    virtual AAX_Result GetChunkSize (AAX_CTypeID chunkID, uint32_t* outSize) const = 0;
    virtual AAX_Result GetChunk (AAX_CTypeID chunkID, AAX_SPlugInChunk* outChunk) const = 0;
    virtual AAX_Result SetChunk (AAX_CTypeID chunkID, const AAX_SPlugInChunk* chunk) = 0;
    // The verdict is in outIsEqual, so a difference is not an error result.
    virtual AAX_Result CompareActiveChunk (const AAX_SPlugInChunk* chunk, AAX_CBoolean* outIsEqual) const = 0;
    virtual AAX_Result GetNumberOfChanges (int32_t* outChanges) const = 0;
    virtual AAX_Result TimerWakeup() = 0;
    // count covers both arrays: one output for each input value, so outValues needs room for count
    // floats.
    virtual AAX_Result GetCurveData (AAX_CTypeID curveType, const float* values, uint32_t count, float* outValues) const = 0;
    // size is the room available in outData and outSize the amount produced, so use outSize when
    // reading the block.
    virtual AAX_Result GetCustomData (AAX_CTypeID dataBlockID, uint32_t size, void* outData, uint32_t* outSize) const = 0;
    virtual AAX_Result SetCustomData (AAX_CTypeID dataBlockID, uint32_t size, const void* data) = 0;
    virtual AAX_Result DoMIDITransfers() = 0;
};

// IID_IAAXEffectParametersV2
class AAX_IACFEffectParameters_V2 : public AAX_IACFEffectParameters
{
public:
    virtual AAX_Result RenderAudio_Hybrid (AAX_SHybridRenderInfo* info) = 0;
    // Addresses a node by field index, as AddMIDINode declares it. UpdateControlMIDINodes uses a
    // type ID instead, matching AddControlMIDINode, so the two kinds of identifier are not
    // interchangeable.
    virtual AAX_Result UpdateMIDINodes (AAX_CFieldIndex field, AAX_CMidiPacket& packet) = 0;
    virtual AAX_Result UpdateControlMIDINodes (AAX_CTypeID nodeID, AAX_CMidiPacket& packet) = 0;
};

// IID_IAAXEffectParametersV3
class AAX_IACFEffectParameters_V3 : public AAX_IACFEffectParameters_V2
{
public:
    virtual AAX_Result GetCurveDataMeterIds (AAX_CTypeID curveType, uint32_t* outXMeterID, uint32_t* outYMeterID) const = 0;
    virtual AAX_Result GetCurveDataDisplayRange (AAX_CTypeID curveType, float* outXMin, float* outXMax, float* outYMin, float* outYMax) const = 0;
};

// IID_IAAXEffectParametersV4
class AAX_IACFEffectParameters_V4 : public AAX_IACFEffectParameters_V3
{
public:
    // host and pageTable have the same static type, so a swapped pair compiles. Changes go into
    // the supplied table, which is why the method can be const. Its slot is 50, after 3 base, 42,
    // 3 and 2 earlier ones.
    virtual AAX_Result UpdatePageTable (uint32_t tableType, int32_t tablePageSize, IACFUnknown* host, IACFUnknown* pageTable) const = 0;
};

// IID_IAAXEffectGUIV1
class AAX_IACFEffectGUI : public IACFUnknown
{
public:
    // Takes a bare IACFUnknown, so what the GUI needs from it must be queried. The view arrives
    // separately, through SetViewContainer.
    virtual AAX_Result Initialize (IACFUnknown* unknown) = 0;
    virtual AAX_Result Uninitialize() = 0;
    virtual AAX_Result NotificationReceived (AAX_CTypeID type, const void* data, uint32_t size) = 0;
    virtual AAX_Result SetViewContainer (IACFUnknown* container) = 0;
    // Reports the size the plug-in wants; AAX_IACFViewContainer::SetViewSize is the call in the
    // other direction, asking the host to resize.
    virtual AAX_Result GetViewSize (AAX_Point* outSize) const = 0;
    virtual AAX_Result Draw (AAX_Rect* area) = 0;
    virtual AAX_Result TimerWakeup() = 0;
    // Carries only the ID, so the GUI has to fetch the new value itself, for example through
    // GetParameterNormalizedValue.
    virtual AAX_Result ParameterUpdated (AAX_CParamID id) = 0;
    virtual AAX_Result GetCustomLabel (AAX_EPlugInStrings which, AAX_IString* outLabel) const = 0;
    virtual AAX_Result SetControlHighlightInfo (AAX_CParamID id, AAX_CBoolean highlighted, AAX_EHighlightColor color) = 0;
};
