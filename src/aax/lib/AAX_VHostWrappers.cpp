/*
 * Each wrapper here asks the host for its interfaces once, in the constructor, and keeps one slot
 * for each version; the methods then forward to the slot that has the call or return a fixed
 * answer when it is empty. No slot is filled later, so what a wrapper can do is settled at
 * construction. The controller also makes page tables: it creates an empty one through the host's
 * component factory, lets the host fill it and wraps it in an AAX_VPageTable. Most wrappers leave
 * reference counting to ACFPtr, while the view container holds raw pointers and releases them
 * itself.
 */
#include "aax/lib/AAX_VHostWrappers.h"

// ---- controller ---------------------------------------------------------------------------------

AAX_VController::AAX_VController (IACFUnknown* host)
{
    // Without a host every slot stays empty. The object is still usable: its methods return error
    // codes and its page table calls return null.
    if (host == nullptr)
        return;
    // Each version is queried on its own, so an older host can fill the first slot and leave the
    // later ones empty. These results are not looked at: the code relies on a failed query leaving
    // its slot null, as the COM convention asks.
    host->QueryInterface (IID_IAAXControllerV1, mIController.outPtr());
    host->QueryInterface (IID_IAAXControllerV2, mIControllerV2.outPtr());
    host->QueryInterface (IID_IAAXControllerV3, mIControllerV3.outPtr());
    host->QueryInterface (IID_IAAXPageTableController, mIPageTableController.outPtr());
    host->QueryInterface (IID_IAAXPageTableControllerV2, mIPageTableControllerV2.outPtr());
    // The factory is needed only for creating page tables. A failed query clears the slot
    // explicitly, because CreateEmptyPageTable decides by that pointer alone whether it can go on.
    if (ACFFAILED (host->QueryInterface (IID_IACFComponentFactory, mComponentFactory.outPtr())))
        mComponentFactory.reset();
}

// Nothing is released by hand because the interfaces sit in ACFPtr members; compare the view
// container's destructor below, which has raw pointers to release.
AAX_VController::~AAX_VController() = default;

// Expands to a test and a return, so it must stand as the last thing in a function body and cannot
// be the unbraced branch of an if. The call's arguments are evaluated only when the slot is
// filled. Commas inside the call's own parentheses do not split the macro arguments, so
// SetCycleCount (w, v, n) arrives as one. The semicolon comes from the place of use.
#define AAX_FORWARD(ptr, missing, call) \
    if (! (ptr))                        \
        return missing;                 \
    return (ptr)->call

AAX_Result AAX_VController::GetEffectID (AAX_IString* o) const
{
    AAX_FORWARD (mIController, AAX_ERROR_NULL_OBJECT, GetEffectID (o));
}
// With an empty slot the function returns before touching the output, so *o keeps whatever the
// caller had in it. This holds for the other getters built on the macro too, and callers must
// check the result before reading the value.
AAX_Result AAX_VController::GetSampleRate (float* o) const { AAX_FORWARD (mIController, AAX_ERROR_NULL_OBJECT, GetSampleRate (o)); }
AAX_Result AAX_VController::GetInputStemFormat (AAX_EStemFormat* o) const { AAX_FORWARD (mIController, AAX_ERROR_NULL_OBJECT, GetInputStemFormat (o)); }
AAX_Result AAX_VController::GetOutputStemFormat (AAX_EStemFormat* o) const { AAX_FORWARD (mIController, AAX_ERROR_NULL_OBJECT, GetOutputStemFormat (o)); }
AAX_Result AAX_VController::GetSignalLatency (int32_t* o) const { AAX_FORWARD (mIController, AAX_ERROR_NULL_OBJECT, GetSignalLatency (o)); }
AAX_Result AAX_VController::GetCycleCount (AAX_EProperty w, int32_t* o) const { AAX_FORWARD (mIController, AAX_ERROR_NULL_OBJECT, GetCycleCount (w, o)); }
AAX_Result AAX_VController::GetTODLocation (int64_t* o) const { AAX_FORWARD (mIController, AAX_ERROR_NULL_OBJECT, GetTODLocation (o)); }
AAX_Result AAX_VController::SetSignalLatency (int32_t s) { AAX_FORWARD (mIController, AAX_ERROR_NULL_OBJECT, SetSignalLatency (s)); }
AAX_Result AAX_VController::SetCycleCount (AAX_EProperty* w, int32_t* v, int32_t n) { AAX_FORWARD (mIController, AAX_ERROR_NULL_OBJECT, SetCycleCount (w, v, n)); }
AAX_Result AAX_VController::PostPacket (AAX_CFieldIndex f, const void* p, uint32_t n) { AAX_FORWARD (mIController, AAX_ERROR_NULL_OBJECT, PostPacket (f, p, n)); }
// The fallback code tells two cases apart in this class: a missing version-1 interface gives
// AAX_ERROR_NULL_OBJECT, while a missing later version gives AAX_ERROR_UNIMPLEMENTED. A host with
// version 1 only therefore answers GetSampleRate but reports this call as unimplemented.
AAX_Result AAX_VController::SendNotification (AAX_CTypeID t, const void* d, uint32_t n) { AAX_FORWARD (mIControllerV2, AAX_ERROR_UNIMPLEMENTED, SendNotification (t, d, n)); }
// A notification without data goes through the same host call as the one above, with a null
// pointer and a size of 0.
AAX_Result AAX_VController::SendNotification (AAX_CTypeID t) { AAX_FORWARD (mIControllerV2, AAX_ERROR_UNIMPLEMENTED, SendNotification (t, nullptr, 0)); }
AAX_Result AAX_VController::GetCurrentMeterValue (AAX_CTypeID m, float* o) const { AAX_FORWARD (mIController, AAX_ERROR_NULL_OBJECT, GetCurrentMeterValue (m, o)); }
AAX_Result AAX_VController::GetMeterPeakValue (AAX_CTypeID m, float* o) const { AAX_FORWARD (mIController, AAX_ERROR_NULL_OBJECT, GetMeterPeakValue (m, o)); }
AAX_Result AAX_VController::ClearMeterPeakValue (AAX_CTypeID m) const { AAX_FORWARD (mIController, AAX_ERROR_NULL_OBJECT, ClearMeterPeakValue (m)); }
AAX_Result AAX_VController::GetMeterCount (uint32_t* o) const { AAX_FORWARD (mIController, AAX_ERROR_NULL_OBJECT, GetMeterCount (o)); }
AAX_Result AAX_VController::GetMeterClipped (AAX_CTypeID m, AAX_CBoolean* o) const { AAX_FORWARD (mIController, AAX_ERROR_NULL_OBJECT, GetMeterClipped (m, o)); }
AAX_Result AAX_VController::ClearMeterClipped (AAX_CTypeID m) const { AAX_FORWARD (mIController, AAX_ERROR_NULL_OBJECT, ClearMeterClipped (m)); }
AAX_Result AAX_VController::GetNextMIDIPacket (AAX_CFieldIndex* p, AAX_CMidiPacket* o) { AAX_FORWARD (mIController, AAX_ERROR_NULL_OBJECT, GetNextMIDIPacket (p, o)); }
AAX_Result AAX_VController::GetHybridSignalLatency (int32_t* o) const { AAX_FORWARD (mIControllerV2, AAX_ERROR_UNIMPLEMENTED, GetHybridSignalLatency (o)); }
AAX_Result AAX_VController::GetHostName (AAX_IString* o) const { AAX_FORWARD (mIControllerV2, AAX_ERROR_UNIMPLEMENTED, GetHostName (o)); }
// This call and the next need version 3; having version 2 is not enough, since each slot is tested
// separately.
AAX_Result AAX_VController::GetPlugInTargetPlatform (int32_t* o) const { AAX_FORWARD (mIControllerV3, AAX_ERROR_UNIMPLEMENTED, GetPlugInTargetPlatform (o)); }
AAX_Result AAX_VController::GetIsAudioSuite (AAX_CBoolean* o) const { AAX_FORWARD (mIControllerV3, AAX_ERROR_UNIMPLEMENTED, GetIsAudioSuite (o)); }

// Written out instead of using the macro because the missing-interface case also has to set the
// output. A caller that ignores the error then reads 0 and not an uninitialised timestamp.
AAX_Result AAX_VController::GetCurrentAutomationTimestamp (int64_t* o) const
{
    if (! mIControllerV2)
    {
        // The null check covers only this local write; with the interface present, o goes to the
        // host as it is.
        if (o != nullptr)
            *o = 0;
        return AAX_ERROR_UNIMPLEMENTED;
    }
    return mIControllerV2->GetCurrentAutomationTimestamp (o);
}

// Returns a table carrying one reference that the caller must give up, which the four
// CreateTableCopy methods do by passing it to AdoptPageTable. Null means that there is no factory
// or that the host refused.
IACFUnknown* AAX_VController::CreateEmptyPageTable() const
{
    if (! mComponentFactory)
        return nullptr;
    IACFUnknown* table = nullptr;
    // Asks for the version-2 interface at creation, so a host that knows only version-1 tables
    // fails here and the copy calls yield null. The failure path returns a literal null and
    // ignores whatever the call may have left in table.
    if (ACFFAILED (mComponentFactory->CreateComponent (AAXCompID_PageTable, nullptr, IID_IAAXPageTableV2, reinterpret_cast<void**> (&table))))
        return nullptr;
    return table;
}

// Takes over the caller's reference to table on both paths, so the caller must not release or use
// the table afterwards. It returns a wrapper only when the host's copy succeeded and there is a
// table; success with a null table still gives null.
AAX_IPageTable* AAX_VController::AdoptPageTable (AAX_Result copyResult, IACFUnknown* table) const
{
    if (copyResult != AAX_SUCCESS || table == nullptr)
    {
        // The empty table was created before the copy was tried, so a failed copy has to drop it
        // here or it would leak.
        if (table != nullptr)
            table->Release();
        return nullptr;
    }
    // The order matters: the wrapper's constructor queries the table and so takes references of
    // its own, and only then is the creation reference released. Releasing first could destroy the
    // table before the wrapper reached it.
    auto* wrapper = new AAX_VPageTable (table);
    table->Release();
    // The wrapper comes from a plain new and is not recorded in the controller, so its lifetime
    // passes to whoever receives it.
    return wrapper;
}

AAX_IPageTable* AAX_VController::CreateTableCopyForEffect (int32_t man, int32_t prod, int32_t plug, uint32_t type, int32_t pageSize) const
{
    // Tested before a table is created, so this early return has nothing to release.
    if (! mIPageTableController)
        return nullptr;
    IACFUnknown* table = CreateEmptyPageTable();
    // The host's copy call is an argument, so it has finished filling the table before
    // AdoptPageTable starts and judges its result.
    return AdoptPageTable (mIPageTableController->CreateTableCopyForEffect (man, prod, plug, type, pageSize, table), table);
}

AAX_IPageTable* AAX_VController::CreateTableCopyForLayout (const char* effectID, const char* layout, uint32_t type, int32_t pageSize) const
{
    if (! mIPageTableController)
        return nullptr;
    IACFUnknown* table = CreateEmptyPageTable();
    return AdoptPageTable (mIPageTableController->CreateTableCopyForLayout (effectID, layout, type, pageSize, table), table);
}

AAX_IPageTable* AAX_VController::CreateTableCopyForEffectFromFile (const char* path, AAX_ETextEncoding enc, int32_t man, int32_t prod,
                                                                   int32_t plug, uint32_t type, int32_t pageSize) const
{
    // Reading from a file needs the version-2 page table controller. A host with only the first
    // version gets null here, although CreateTableCopyForEffect still works on it.
    if (! mIPageTableControllerV2)
        return nullptr;
    IACFUnknown* table = CreateEmptyPageTable();
    return AdoptPageTable (mIPageTableControllerV2->CreateTableCopyForEffectFromFile (path, enc, man, prod, plug, type, pageSize, table), table);
}

AAX_IPageTable* AAX_VController::CreateTableCopyForLayoutFromFile (const char* path, AAX_ETextEncoding enc, const char* layout,
                                                                   uint32_t type, int32_t pageSize) const
{
    // Same rule as for the effect variant: the version-2 slot alone decides, and a null return
    // does not say whether the interface, the table or the copy was at fault.
    if (! mIPageTableControllerV2)
        return nullptr;
    IACFUnknown* table = CreateEmptyPageTable();
    return AdoptPageTable (mIPageTableControllerV2->CreateTableCopyForLayoutFromFile (path, enc, layout, type, pageSize, table), table);
}

// ---- automation delegate ------------------------------------------------------------------------

AAX_VAutomationDelegate::AAX_VAutomationDelegate (IACFUnknown* host)
{
    // There is only one version to ask for, so this single slot decides for the whole class:
    // either all calls reach the host or all of them return AAX_ERROR_NULL_OBJECT.
    if (host != nullptr)
        host->QueryInterface (IID_IAAXAutomationDelegateV1, mIAutomationDelegate.outPtr());
}

AAX_VAutomationDelegate::~AAX_VAutomationDelegate() = default;

AAX_Result AAX_VAutomationDelegate::RegisterParameter (AAX_CParamID id) { AAX_FORWARD (mIAutomationDelegate, AAX_ERROR_NULL_OBJECT, RegisterParameter (id)); }
AAX_Result AAX_VAutomationDelegate::UnregisterParameter (AAX_CParamID id) { AAX_FORWARD (mIAutomationDelegate, AAX_ERROR_NULL_OBJECT, UnregisterParameter (id)); }
AAX_Result AAX_VAutomationDelegate::PostSetValueRequest (AAX_CParamID id, double v) const { AAX_FORWARD (mIAutomationDelegate, AAX_ERROR_NULL_OBJECT, PostSetValueRequest (id, v)); }
AAX_Result AAX_VAutomationDelegate::PostCurrentValue (AAX_CParamID id, double v) const { AAX_FORWARD (mIAutomationDelegate, AAX_ERROR_NULL_OBJECT, PostCurrentValue (id, v)); }
AAX_Result AAX_VAutomationDelegate::PostTouchRequest (AAX_CParamID id) { AAX_FORWARD (mIAutomationDelegate, AAX_ERROR_NULL_OBJECT, PostTouchRequest (id)); }
AAX_Result AAX_VAutomationDelegate::PostReleaseRequest (AAX_CParamID id) { AAX_FORWARD (mIAutomationDelegate, AAX_ERROR_NULL_OBJECT, PostReleaseRequest (id)); }
// The touch state is left unwritten when there is no delegate, so a caller should set it
// beforehand or check the result.
AAX_Result AAX_VAutomationDelegate::GetTouchState (AAX_CParamID id, AAX_CBoolean* o) { AAX_FORWARD (mIAutomationDelegate, AAX_ERROR_NULL_OBJECT, GetTouchState (id, o)); }

// ---- transport ----------------------------------------------------------------------------------

AAX_VTransport::AAX_VTransport (IACFUnknown* host)
{
    // A transport without a host is valid; GetTransportState then gives a default state and the
    // single getters give error codes.
    if (host == nullptr)
        return;
    host->QueryInterface (IID_IAAXTransportV1, mITransport.outPtr());
    host->QueryInterface (IID_IAAXTransportV2, mITransportV2.outPtr());
    host->QueryInterface (IID_IAAXTransportV3, mITransportV3.outPtr());
}

AAX_VTransport::~AAX_VTransport() = default;

// Collects the state in seven separate host calls and stores the result of each beside its values,
// so one failing query does not spoil the others. A reader has to check the result that belongs to
// the value it wants.
void AAX_VTransport::GetTransportState (AAX_STransportState& out) const
{
    const AAX_IACFTransport* host = mITransport.get();
    if (host == nullptr)
    {
        // Overwrites the whole struct, results included, so a state reused from an earlier call
        // does not keep old values once there is no host interface.
        out = AAX_STransportState {};
        return;
    }
    // On this path the struct is not cleared first. If the host fails a query without writing, the
    // value field keeps its earlier content and only the result field shows it.
    out.tempoResult = host->GetCurrentTempo (&out.tempo);
    // Numerator and denominator share one result, so they are valid or invalid together; the same
    // goes for the loop flag and its two ends below.
    out.meterResult = host->GetCurrentMeter (&out.meterNumerator, &out.meterDenominator);
    out.playingResult = host->IsTransportPlaying (&out.playing);
    out.ticksPerQuarterResult = host->GetTicksPerQuarter (&out.ticksPerQuarter);
    out.sampleLocationResult = host->GetCurrentNativeSampleLocation (&out.sampleLocation);
    out.tickPositionResult = host->GetCurrentTickPosition (&out.tickPosition);
    out.loopResult = host->GetCurrentLoopPosition (&out.looping, &out.loopStartTick, &out.loopEndTick);
}

// The single getters report through their return value. The ones up to GetCurrentTicksPerBeat need
// only the version-1 interface.
AAX_Result AAX_VTransport::GetCurrentTempo (double* o) const { AAX_FORWARD (mITransport, AAX_ERROR_NULL_OBJECT, GetCurrentTempo (o)); }
AAX_Result AAX_VTransport::GetCurrentMeter (int32_t* n, int32_t* d) const { AAX_FORWARD (mITransport, AAX_ERROR_NULL_OBJECT, GetCurrentMeter (n, d)); }
AAX_Result AAX_VTransport::IsTransportPlaying (bool* o) const { AAX_FORWARD (mITransport, AAX_ERROR_NULL_OBJECT, IsTransportPlaying (o)); }
AAX_Result AAX_VTransport::GetCurrentTickPosition (int64_t* o) const { AAX_FORWARD (mITransport, AAX_ERROR_NULL_OBJECT, GetCurrentTickPosition (o)); }
AAX_Result AAX_VTransport::GetCurrentLoopPosition (bool* l, int64_t* s, int64_t* e) const { AAX_FORWARD (mITransport, AAX_ERROR_NULL_OBJECT, GetCurrentLoopPosition (l, s, e)); }
AAX_Result AAX_VTransport::GetCurrentNativeSampleLocation (int64_t* o) const { AAX_FORWARD (mITransport, AAX_ERROR_NULL_OBJECT, GetCurrentNativeSampleLocation (o)); }
AAX_Result AAX_VTransport::GetCustomTickPosition (int64_t* o, int64_t s) const { AAX_FORWARD (mITransport, AAX_ERROR_NULL_OBJECT, GetCustomTickPosition (o, s)); }
AAX_Result AAX_VTransport::GetBarBeatPosition (int32_t* b, int32_t* bt, int64_t* t, int64_t s) const { AAX_FORWARD (mITransport, AAX_ERROR_NULL_OBJECT, GetBarBeatPosition (b, bt, t, s)); }
AAX_Result AAX_VTransport::GetTicksPerQuarter (uint32_t* o) const { AAX_FORWARD (mITransport, AAX_ERROR_NULL_OBJECT, GetTicksPerQuarter (o)); }
AAX_Result AAX_VTransport::GetCurrentTicksPerBeat (uint32_t* o) const { AAX_FORWARD (mITransport, AAX_ERROR_NULL_OBJECT, GetCurrentTicksPerBeat (o)); }
// From here on the calls belong to later versions, so a host without them answers
// AAX_ERROR_UNIMPLEMENTED while the getters above go on working.
AAX_Result AAX_VTransport::GetTimelineSelectionStartPosition (int64_t* o) const { AAX_FORWARD (mITransportV2, AAX_ERROR_UNIMPLEMENTED, GetTimelineSelectionStartPosition (o)); }
AAX_Result AAX_VTransport::GetTimeCodeInfo (AAX_EFrameRate* r, int32_t* o) const { AAX_FORWARD (mITransportV2, AAX_ERROR_UNIMPLEMENTED, GetTimeCodeInfo (r, o)); }
AAX_Result AAX_VTransport::GetFeetFramesInfo (AAX_EFeetFramesRate* r, int64_t* o) const { AAX_FORWARD (mITransportV2, AAX_ERROR_UNIMPLEMENTED, GetFeetFramesInfo (r, o)); }
AAX_Result AAX_VTransport::IsMetronomeEnabled (int32_t* o) const { AAX_FORWARD (mITransportV2, AAX_ERROR_UNIMPLEMENTED, IsMetronomeEnabled (o)); }
// The only transport call that needs version 3. When that slot is empty it does not fall back to
// GetTimeCodeInfo; a caller who wants that must do it itself.
AAX_Result AAX_VTransport::GetHDTimeCodeInfo (AAX_EFrameRate* r, int64_t* o) const { AAX_FORWARD (mITransportV3, AAX_ERROR_UNIMPLEMENTED, GetHDTimeCodeInfo (r, o)); }

// ---- view container -----------------------------------------------------------------------------

AAX_VViewContainer::AAX_VViewContainer (IACFUnknown* container)
{
    if (container == nullptr)
        return;
    // These are raw pointers, so a failed query is turned into null by hand. The destructor
    // releases whatever is not null, and a leftover value here would make it release a reference
    // that was never taken.
    if (ACFFAILED (container->QueryInterface (IID_IAAXViewContainerV1, reinterpret_cast<void**> (&mIViewContainer))))
        mIViewContainer = nullptr;
    // Queried on the container itself and not through version 1, so the two slots succeed or fail
    // independently.
    if (ACFFAILED (container->QueryInterface (IID_IAAXViewContainerV2, reinterpret_cast<void**> (&mIViewContainerV2))))
        mIViewContainerV2 = nullptr;
}

AAX_VViewContainer::~AAX_VViewContainer()
{
    // Both queries added a reference; dropping them unreleased would keep the host's window alive.
    if (mIViewContainerV2 != nullptr)
        mIViewContainerV2->Release();
    // Released separately from version 2 even if both pointers lead to the same object, since each
    // successful query counted one reference.
    if (mIViewContainer != nullptr)
        mIViewContainer->Release();
    mIViewContainerV2 = nullptr;
    mIViewContainer = nullptr;
}

// Without a container the type is the null type and GetPtr below gives null, so a caller can
// recognise the missing window from either one.
int32_t AAX_VViewContainer::GetType() { return mIViewContainer != nullptr ? mIViewContainer->GetType() : AAX_eViewContainer_Type_NULL; }
void* AAX_VViewContainer::GetPtr() { return mIViewContainer != nullptr ? mIViewContainer->GetPtr() : nullptr; }
AAX_Result AAX_VViewContainer::GetModifiers (uint32_t* o) { AAX_FORWARD (mIViewContainer, AAX_ERROR_UNIMPLEMENTED, GetModifiers (o)); }
// Unlike its neighbours, this reports success when there is no container: the size is left as it
// was and no host is told, and the caller cannot see the difference from the result.
AAX_Result AAX_VViewContainer::SetViewSize (AAX_Point& s) { AAX_FORWARD (mIViewContainer, AAX_SUCCESS, SetViewSize (s)); }
AAX_Result AAX_VViewContainer::HandleParameterMouseDown (AAX_CParamID id, uint32_t m) { AAX_FORWARD (mIViewContainer, AAX_ERROR_UNIMPLEMENTED, HandleParameterMouseDown (id, m)); }
AAX_Result AAX_VViewContainer::HandleParameterMouseDrag (AAX_CParamID id, uint32_t m) { AAX_FORWARD (mIViewContainer, AAX_ERROR_UNIMPLEMENTED, HandleParameterMouseDrag (id, m)); }
AAX_Result AAX_VViewContainer::HandleParameterMouseUp (AAX_CParamID id, uint32_t m) { AAX_FORWARD (mIViewContainer, AAX_ERROR_UNIMPLEMENTED, HandleParameterMouseUp (id, m)); }
// Gestures on several parameters at once need version 2. On a version-1 container these three
// return AAX_ERROR_UNIMPLEMENTED while the single-parameter calls above still reach the host.
AAX_Result AAX_VViewContainer::HandleMultipleParametersMouseDown (const AAX_CParamID* ids, uint32_t n, uint32_t m) { AAX_FORWARD (mIViewContainerV2, AAX_ERROR_UNIMPLEMENTED, HandleMultipleParametersMouseDown (ids, n, m)); }
AAX_Result AAX_VViewContainer::HandleMultipleParametersMouseDrag (const AAX_CParamID* ids, uint32_t n, uint32_t m) { AAX_FORWARD (mIViewContainerV2, AAX_ERROR_UNIMPLEMENTED, HandleMultipleParametersMouseDrag (ids, n, m)); }
AAX_Result AAX_VViewContainer::HandleMultipleParametersMouseUp (const AAX_CParamID* ids, uint32_t n, uint32_t m) { AAX_FORWARD (mIViewContainerV2, AAX_ERROR_UNIMPLEMENTED, HandleMultipleParametersMouseUp (ids, n, m)); }

// ---- page table ---------------------------------------------------------------------------------

AAX_VPageTable::AAX_VPageTable (IACFUnknown* table)
{
    if (table == nullptr)
        return;
    // These queries give the wrapper its own references, which is what allows AdoptPageTable to
    // release the table straight after construction.
    table->QueryInterface (IID_IAAXPageTableV1, mIPageTable.outPtr());
    table->QueryInterface (IID_IAAXPageTableV2, mIPageTableV2.outPtr());
}

AAX_VPageTable::~AAX_VPageTable() = default;

// In this class a missing version 1 is also reported as AAX_ERROR_UNIMPLEMENTED, not as
// AAX_ERROR_NULL_OBJECT as in the controller, so the code alone does not tell which version is
// absent.
AAX_Result AAX_VPageTable::Clear() { AAX_FORWARD (mIPageTable, AAX_ERROR_UNIMPLEMENTED, Clear()); }
AAX_Result AAX_VPageTable::Empty (AAX_CBoolean& o) const { AAX_FORWARD (mIPageTable, AAX_ERROR_UNIMPLEMENTED, Empty (o)); }
AAX_Result AAX_VPageTable::GetNumPages (int32_t& o) const { AAX_FORWARD (mIPageTable, AAX_ERROR_UNIMPLEMENTED, GetNumPages (o)); }
AAX_Result AAX_VPageTable::InsertPage (int32_t p) { AAX_FORWARD (mIPageTable, AAX_ERROR_UNIMPLEMENTED, InsertPage (p)); }
AAX_Result AAX_VPageTable::RemovePage (int32_t p) { AAX_FORWARD (mIPageTable, AAX_ERROR_UNIMPLEMENTED, RemovePage (p)); }
AAX_Result AAX_VPageTable::GetNumMappedParameterIDs (int32_t p, int32_t& o) const { AAX_FORWARD (mIPageTable, AAX_ERROR_UNIMPLEMENTED, GetNumMappedParameterIDs (p, o)); }
AAX_Result AAX_VPageTable::ClearMappedParameter (int32_t p, int32_t s) { AAX_FORWARD (mIPageTable, AAX_ERROR_UNIMPLEMENTED, ClearMappedParameter (p, s)); }
AAX_Result AAX_VPageTable::GetMappedParameterID (int32_t p, int32_t s, AAX_IString& o) const { AAX_FORWARD (mIPageTable, AAX_ERROR_UNIMPLEMENTED, GetMappedParameterID (p, s, o)); }
AAX_Result AAX_VPageTable::MapParameterID (AAX_CParamID id, int32_t p, int32_t s) { AAX_FORWARD (mIPageTable, AAX_ERROR_UNIMPLEMENTED, MapParameterID (id, p, s)); }
// Everything about name variations lives in version 2, so a table can accept page edits and still
// refuse these calls.
AAX_Result AAX_VPageTable::GetNumParametersWithNameVariations (int32_t& o) const { AAX_FORWARD (mIPageTableV2, AAX_ERROR_UNIMPLEMENTED, GetNumParametersWithNameVariations (o)); }
AAX_Result AAX_VPageTable::GetNameVariationParameterIDAtIndex (int32_t i, AAX_IString& o) const { AAX_FORWARD (mIPageTableV2, AAX_ERROR_UNIMPLEMENTED, GetNameVariationParameterIDAtIndex (i, o)); }
AAX_Result AAX_VPageTable::GetNumNameVariationsForParameter (AAX_CParamID id, int32_t& o) const { AAX_FORWARD (mIPageTableV2, AAX_ERROR_UNIMPLEMENTED, GetNumNameVariationsForParameter (id, o)); }
// Here l is a reference that the host can write to, whereas in GetParameterNameVariationOfLength
// below it is passed by value as the length being asked for.
AAX_Result AAX_VPageTable::GetParameterNameVariationAtIndex (AAX_CParamID id, int32_t i, AAX_IString& o, int32_t& l) const { AAX_FORWARD (mIPageTableV2, AAX_ERROR_UNIMPLEMENTED, GetParameterNameVariationAtIndex (id, i, o, l)); }
AAX_Result AAX_VPageTable::GetParameterNameVariationOfLength (AAX_CParamID id, int32_t l, AAX_IString& o) const { AAX_FORWARD (mIPageTableV2, AAX_ERROR_UNIMPLEMENTED, GetParameterNameVariationOfLength (id, l, o)); }
AAX_Result AAX_VPageTable::ClearParameterNameVariations() { AAX_FORWARD (mIPageTableV2, AAX_ERROR_UNIMPLEMENTED, ClearParameterNameVariations()); }
AAX_Result AAX_VPageTable::ClearNameVariationsForParameter (AAX_CParamID id) { AAX_FORWARD (mIPageTableV2, AAX_ERROR_UNIMPLEMENTED, ClearNameVariationsForParameter (id)); }
AAX_Result AAX_VPageTable::SetParameterNameVariation (AAX_CParamID id, const AAX_IString& n, int32_t l) { AAX_FORWARD (mIPageTableV2, AAX_ERROR_UNIMPLEMENTED, SetParameterNameVariation (id, n, l)); }

// ---- host services ------------------------------------------------------------------------------

AAX_VHostServices::AAX_VHostServices (IACFUnknown* host)
{
    if (host == nullptr)
        return;
    // Needed only while the constructor runs, so it is a local and not a member; the service
    // objects it creates are kept in the slots.
    ACFPtr<IACFComponentFactory> factory;
    // No factory means no services at all: the three slots stay empty and each method returns its
    // fallback code.
    if (ACFFAILED (host->QueryInterface (IID_IACFComponentFactory, factory.outPtr())))
        return;
    // A version the host cannot create leaves its slot empty; the results are not examined.
    factory->CreateComponent (AAXCompID_HostServices, nullptr, IID_IAAXHostServicesV1, mIHostServices.outPtr());
    // Each version is a separate creation request and not a query on the first object, so the
    // slots need not refer to the same host object.
    factory->CreateComponent (AAXCompID_HostServices, nullptr, IID_IAAXHostServicesV2, mIHostServicesV2.outPtr());
    factory->CreateComponent (AAXCompID_HostServices, nullptr, IID_IAAXHostServicesV3, mIHostServicesV3.outPtr());
}

AAX_VHostServices::~AAX_VHostServices() = default;

// Asserts need version 3 and give AAX_ERROR_NULL_OBJECT without it. A host with version 1 only can
// therefore trace, but an assert sent here is not passed on through Trace.
AAX_Result AAX_VHostServices::HandleAssertFailure (const char* f, int32_t l, const char* e, int32_t fl) const { AAX_FORWARD (mIHostServicesV3, AAX_ERROR_NULL_OBJECT, HandleAssertFailure (f, l, e, fl)); }
AAX_Result AAX_VHostServices::Trace (int32_t p, const char* t) const { AAX_FORWARD (mIHostServices, AAX_ERROR_NULL_OBJECT, Trace (p, t)); }
// Depends on version 2 alone; with that slot empty the text is not traced, even if version 1 is
// there.
AAX_Result AAX_VHostServices::StackTrace (int32_t tl, int32_t sl, const char* t) const { AAX_FORWARD (mIHostServicesV2, AAX_ERROR_UNIMPLEMENTED, StackTrace (tl, sl, t)); }

#undef AAX_FORWARD
