/*
 * Plays the host's part for an effect, answering its calls and logging nearly all of them, with
 * arguments, through record(). A constructor sets a version for each interface family, then offers
 * its interfaces under a family name and a version number. Getters hand out a public field or a
 * fixed value, while calls that change something update a field or only leave a log entry. The
 * instance context is the way in: it holds references to its parts and forwards interface queries
 * to them. The controller in turn creates page tables that share its log.
 */
#include "aax/fakehost/FakeRuntime.h"

#include <cstring>

namespace vexley::fakehost
{
// ---- page table ---------------------------------------------------------------------------------

FakePageTable::FakePageTable (std::shared_ptr<CallLog> log, int maxVersion)
    : FakeBase (std::move (log))
{
    // The family name here must be spelled exactly as in the offers below, because that string is
    // what links an interface to its version setting.
    setVersion ("pagetable", maxVersion);
    // The base interface sits at version 0 in a family for which no version is set here, so
    // maxVersion plays no part in it.
    offer (IID_IACFUnknown, static_cast<IACFUnknown*> (this), "unknown", 0);
    offer (IID_IAAXPageTableV1, static_cast<AAX_IACFPageTable*> (this), "pagetable", 1);
    offer (IID_IAAXPageTableV2, static_cast<AAX_IACFPageTable_V2*> (this), "pagetable", 2);
}

// Resets both halves of the state, because the page count and the mappings are stored separately
// and neither is derived from the other.
AAX_Result FakePageTable::Clear()
{
    numPages = 0;
    mapped.clear();
    return record ("Clear");
}

AAX_Result FakePageTable::Empty (AAX_CBoolean& outEmpty) const
{
    // Emptiness is judged by the mappings alone. After InsertPage (1) on a new table, GetNumPages
    // gives 1 and Empty still gives 1 (true).
    outEmpty = mapped.empty() ? 1 : 0;
    return record ("Empty");
}

AAX_Result FakePageTable::GetNumPages (int32_t& outNumPages) const
{
    outNumPages = numPages;
    return record ("GetNumPages");
}

// Only the count grows. The page index goes to the log and is not checked against numPages.
AAX_Result FakePageTable::InsertPage (int32_t page)
{
    ++numPages;
    return record ("InsertPage", page);
}

AAX_Result FakePageTable::RemovePage (int32_t page)
{
    // Stops at zero, so removing from an empty table is logged but cannot make the count negative.
    if (numPages > 0)
        --numPages;
    return record ("RemovePage", page);
}

// Counts by scanning the whole map, whose keys are (page, slot) pairs. With keys (1,0), (1,3) and
// (2,0), page 1 gives 2, page 2 gives 1 and an unknown page gives 0.
AAX_Result FakePageTable::GetNumMappedParameterIDs (int32_t page, int32_t& outNum) const
{
    outNum = 0;
    for (const auto& entry : mapped)
        if (entry.first.first == page)
            ++outNum;
    return record ("GetNumMappedParameterIDs", page);
}

AAX_Result FakePageTable::ClearMappedParameter (int32_t page, int32_t slot)
{
    // Erasing a key that is not there does nothing, so clearing a free slot is harmless and still
    // logged.
    mapped.erase ({ page, slot });
    return record ("ClearMappedParameter", page, slot);
}

AAX_Result FakePageTable::GetMappedParameterID (int32_t page, int32_t slot, AAX_IString& outID) const
{
    // Uses find rather than operator[], which would add an entry for a slot that was merely asked
    // about and so change Empty and the per-page count. A free slot reads as an empty string.
    const auto found = mapped.find ({ page, slot });
    outID.Set (found != mapped.end() ? found->second.c_str() : "");
    return record ("GetMappedParameterID", page, slot);
}

AAX_Result FakePageTable::MapParameterID (AAX_CParamID id, int32_t page, int32_t slot)
{
    // Stores a copy of the ID, replacing what the slot held before. A null ID becomes an empty
    // string, since a std::string cannot be built from a null pointer; the slot then reads like a
    // free one but still counts as mapped.
    mapped[{ page, slot }] = id != nullptr ? id : "";
    return record ("MapParameterID", id, page, slot);
}

// Name variations are not stored. This getter and the four after it report zero or an empty string
// for any ID, index or length, while the clear and set calls further down only leave log entries.
AAX_Result FakePageTable::GetNumParametersWithNameVariations (int32_t& outNum) const
{
    outNum = 0;
    return record ("GetNumParametersWithNameVariations");
}
AAX_Result FakePageTable::GetNameVariationParameterIDAtIndex (int32_t i, AAX_IString& o) const
{
    o.Set ("");
    return record ("GetNameVariationParameterIDAtIndex", i);
}
AAX_Result FakePageTable::GetNumNameVariationsForParameter (AAX_CParamID id, int32_t& o) const
{
    o = 0;
    return record ("GetNumNameVariationsForParameter", id);
}
AAX_Result FakePageTable::GetParameterNameVariationAtIndex (AAX_CParamID id, int32_t i, AAX_IString& o, int32_t& l) const
{
    o.Set ("");
    l = 0;
    return record ("GetParameterNameVariationAtIndex", id, i);
}
AAX_Result FakePageTable::GetParameterNameVariationOfLength (AAX_CParamID id, int32_t l, AAX_IString& o) const
{
    o.Set ("");
    return record ("GetParameterNameVariationOfLength", id, l);
}
AAX_Result FakePageTable::ClearParameterNameVariations() { return record ("ClearParameterNameVariations"); }
AAX_Result FakePageTable::ClearNameVariationsForParameter (AAX_CParamID id) { return record ("ClearNameVariationsForParameter", id); }
// Logs the text from n.Get() rather than the string object, so a log entry shows the name that was
// passed.
AAX_Result FakePageTable::SetParameterNameVariation (AAX_CParamID id, const AAX_IString& n, int32_t l) { return record ("SetParameterNameVariation", id, n.Get(), l); }

// ---- controller ---------------------------------------------------------------------------------

FakeController::FakeController (std::shared_ptr<CallLog> log, int controllerVersion, int pageTableControllerVersion, bool hasFactory)
    : FakeBase (std::move (log))
{
    // Three families are versioned independently, so one controller can combine, for example,
    // controller version 3 with page-table controller version 1.
    setVersion ("controller", controllerVersion);
    setVersion ("pagetablecontroller", pageTableControllerVersion);
    // The factory has a single version, so the flag is turned into version 1 for present and 0 for
    // absent.
    setVersion ("factory", hasFactory ? 1 : 0);
    // The cast goes through AAX_IACFController because the class has several interface bases, each
    // with its own IACFUnknown, and a direct cast would be ambiguous. Keep to one base here: COM
    // identity relies on the same IACFUnknown pointer coming back each time.
    offer (IID_IACFUnknown, static_cast<AAX_IACFController*> (this), "unknown", 0);
    offer (IID_IAAXControllerV1, static_cast<AAX_IACFController*> (this), "controller", 1);
    offer (IID_IAAXControllerV2, static_cast<AAX_IACFController_V2*> (this), "controller", 2);
    offer (IID_IAAXControllerV3, static_cast<AAX_IACFController_V3*> (this), "controller", 3);
    offer (IID_IAAXPageTableController, static_cast<AAX_IACFPageTableController*> (this), "pagetablecontroller", 1);
    offer (IID_IAAXPageTableControllerV2, static_cast<AAX_IACFPageTableController_V2*> (this), "pagetablecontroller", 2);
    offer (IID_IACFComponentFactory, static_cast<IACFComponentFactory*> (this), "factory", 1);
}

// Drops the reference kept for each table made by CreateComponent. A table that someone else still
// holds outlives the controller, but the raw pointers in pageTables are gone with it.
FakeController::~FakeController()
{
    for (auto* table : pageTables)
        table->Release();
}

AAX_Result FakeController::GetEffectID (AAX_IString* o) const
{
    // The null check guards only the write. The call is logged either way, and the other pointer
    // getters of the controller and the transport follow the same pattern.
    if (o) o->Set (effectID.c_str());
    return record ("GetEffectID");
}
AAX_Result FakeController::GetSampleRate (float* o) const
{
    if (o) *o = sampleRate;
    return record ("GetSampleRate");
}
AAX_Result FakeController::GetInputStemFormat (AAX_EStemFormat* o) const
{
    // Input and output are fixed to stereo, 0x00010002, which by the stem-format encoding is
    // layout index 1 with 2 channels.
    if (o) *o = AAX_eStemFormat_Stereo;
    return record ("GetInputStemFormat");
}
AAX_Result FakeController::GetOutputStemFormat (AAX_EStemFormat* o) const
{
    if (o) *o = AAX_eStemFormat_Stereo;
    return record ("GetOutputStemFormat");
}
AAX_Result FakeController::GetSignalLatency (int32_t* o) const
{
    // A constant, not what SetSignalLatency received: that call only logs its value, so look for a
    // reported latency in the log.
    if (o) *o = 0;
    return record ("GetSignalLatency");
}
AAX_Result FakeController::GetCycleCount (AAX_EProperty w, AAX_CPropertyValue* o) const
{
    if (o) *o = 0;
    return record ("GetCycleCount", w);
}
AAX_Result FakeController::GetTODLocation (AAX_CTimestamp* o) const
{
    if (o) *o = 0;
    return record ("GetTODLocation");
}
AAX_Result FakeController::SetSignalLatency (int32_t s) { return record ("SetSignalLatency", s); }
// Only the count is logged. The two arrays are not read, so null pointers are acceptable here.
AAX_Result FakeController::SetCycleCount (AAX_EProperty*, AAX_CPropertyValue*, int32_t n) { return record ("SetCycleCount", n); }

AAX_Result FakeController::PostPacket (AAX_CFieldIndex field, const void* payload, uint32_t payloadSize)
{
    // Keeps its own copy of the bytes, because the caller's buffer need not live beyond this call.
    // Packets stay in posting order.
    PostedPacket packet { field, {} };
    // Without this check a null payload with a non-zero size would read from address zero. Such a
    // packet is still added, with empty bytes, and the log shows the size that was passed.
    if (payload != nullptr)
        packet.payload.assign (static_cast<const uint8_t*> (payload), static_cast<const uint8_t*> (payload) + payloadSize);
    packets.push_back (std::move (packet));
    return record ("PostPacket", field, payloadSize);
}

AAX_Result FakeController::GetCurrentMeterValue (AAX_CTypeID m, float* o) const
{
    // No meter is simulated: values and peaks read 0, the meter count is 0 and nothing is ever
    // clipped, whatever the ID.
    if (o) *o = 0.0f;
    return record ("GetCurrentMeterValue", m);
}
AAX_Result FakeController::GetMeterPeakValue (AAX_CTypeID m, float* o) const
{
    if (o) *o = 0.0f;
    return record ("GetMeterPeakValue", m);
}
AAX_Result FakeController::ClearMeterPeakValue (AAX_CTypeID m) const { return record ("ClearMeterPeakValue", m); }
AAX_Result FakeController::GetMeterCount (uint32_t* o) const
{
    if (o) *o = 0;
    return record ("GetMeterCount");
}
AAX_Result FakeController::GetMeterClipped (AAX_CTypeID m, AAX_CBoolean* o) const
{
    if (o) *o = 0;
    return record ("GetMeterClipped", m);
}
AAX_Result FakeController::ClearMeterClipped (AAX_CTypeID m) const { return record ("ClearMeterClipped", m); }
AAX_Result FakeController::GetNextMIDIPacket (AAX_CFieldIndex*, AAX_CMidiPacket*) { return record ("GetNextMIDIPacket"); }
// The data pointer is ignored, so a log entry identifies a notification by its type and size but
// not by its content.
AAX_Result FakeController::SendNotification (AAX_CTypeID t, const void*, uint32_t s) { return record ("SendNotification", t, s); }
AAX_Result FakeController::GetHybridSignalLatency (int32_t* o) const
{
    if (o) *o = 0;
    return record ("GetHybridSignalLatency");
}
AAX_Result FakeController::GetCurrentAutomationTimestamp (AAX_CTimestamp* o) const
{
    // The field holds still until someone sets it; no clock advances it.
    if (o) *o = automationTimestamp;
    return record ("GetCurrentAutomationTimestamp");
}
AAX_Result FakeController::GetHostName (AAX_IString* o) const
{
    if (o) o->Set (hostName.c_str());
    return record ("GetHostName");
}
AAX_Result FakeController::GetPlugInTargetPlatform (int32_t* o) const
{
    if (o) *o = 1;
    return record ("GetPlugInTargetPlatform");
}
AAX_Result FakeController::GetIsAudioSuite (AAX_CBoolean* o) const
{
    if (o) *o = 0;
    return record ("GetIsAudioSuite");
}

// None of the four CreateTableCopy calls touches the table passed in. They log their arguments,
// including the table pointer, so a caller that goes on to read its table finds it as it was.
AAX_Result FakeController::CreateTableCopyForEffect (AAX_CPropertyValue man, AAX_CPropertyValue prod, AAX_CPropertyValue plug, uint32_t type,
                                                     int32_t pageSize, IACFUnknown* table) const
{
    return record ("CreateTableCopyForEffect", man, prod, plug, type, pageSize, table);
}

AAX_Result FakeController::CreateTableCopyForLayout (const char* effect, const char* layout, uint32_t type, int32_t pageSize, IACFUnknown* table) const
{
    return record ("CreateTableCopyForLayout", effect, layout, type, pageSize, table);
}

AAX_Result FakeController::CreateTableCopyForEffectFromFile (const char* path, AAX_ETextEncoding enc, AAX_CPropertyValue man, AAX_CPropertyValue prod,
                                                             AAX_CPropertyValue plug, uint32_t type, int32_t pageSize, IACFUnknown* table) const
{
    return record ("CreateTableCopyForEffectFromFile", path, enc, man, prod, plug, type, pageSize, table);
}

AAX_Result FakeController::CreateTableCopyForLayoutFromFile (const char* path, AAX_ETextEncoding enc, const char* layout, uint32_t type,
                                                             int32_t pageSize, IACFUnknown* table) const
{
    return record ("CreateTableCopyForLayoutFromFile", path, enc, layout, type, pageSize, table);
}

// Makes page tables and nothing else. Unlike most calls here it leaves no log entry of its own, so
// look in pageTables to see that one was created. The outer object is ignored.
ACFRESULT FakeController::CreateComponent (const acfCLSID& componentID, IACFUnknown*, const acfIID& iid, void** out)
{
    // A null out is refused before anything is created. From here on *out is cleared first, so the
    // unknown-component path leaves null rather than a stale pointer.
    if (out == nullptr)
        return ACF_E_POINTER;
    *out = nullptr;
    if (! (componentID == AAXCompID_PageTable))
        return ACF_E_NOINTERFACE;
    // The new table gets this controller's log, so its calls appear in sequence with the
    // controller's own. Its version is taken from pageTableVersion at this moment.
    auto* table = new FakePageTable (sharedLog(), pageTableVersion);
    // The reference from construction stays with this list until the destructor. The caller's
    // reference comes from QueryInterface below, so the table stays open to inspection after the
    // caller lets go, and also when the query is refused.
    pageTables.push_back (table);
    return table->QueryInterface (iid, out);
}

// ---- automation delegate ------------------------------------------------------------------------

FakeAutomationDelegate::FakeAutomationDelegate (std::shared_ptr<CallLog> log, int maxVersion)
    : FakeBase (std::move (log))
{
    setVersion ("automation", maxVersion);
    offer (IID_IACFUnknown, static_cast<IACFUnknown*> (this), "unknown", 0);
    offer (IID_IAAXAutomationDelegateV1, static_cast<AAX_IACFAutomationDelegate*> (this), "automation", 1);
}

// Registration is only logged. The touch and value calls below do not check that an ID was
// registered first.
AAX_Result FakeAutomationDelegate::RegisterParameter (AAX_CParamID id) { return record ("RegisterParameter", id); }
AAX_Result FakeAutomationDelegate::UnregisterParameter (AAX_CParamID id) { return record ("UnregisterParameter", id); }

AAX_Result FakeAutomationDelegate::PostSetValueRequest (AAX_CParamID id, double value) const
{
    // Logged before the callback runs, so calls that the callback triggers come later in the log
    // than the request that caused them. The result is saved now because the callback has no say
    // in it.
    const AAX_Result result = record ("PostSetValueRequest", id, value);
    // An unset std::function would throw when called, hence the test. A null ID reaches the
    // callback as an empty string.
    if (onSetValueRequest)
        onSetValueRequest (id != nullptr ? id : "", value);
    return result;
}

AAX_Result FakeAutomationDelegate::PostCurrentValue (AAX_CParamID id, double value) const { return record ("PostCurrentValue", id, value); }

AAX_Result FakeAutomationDelegate::PostTouchRequest (AAX_CParamID id)
{
    // Touch is a flag, not a counter: two touches followed by one release leave the parameter
    // untouched.
    touched[id != nullptr ? id : ""] = true;
    return record ("PostTouchRequest", id);
}

AAX_Result FakeAutomationDelegate::PostReleaseRequest (AAX_CParamID id)
{
    // Sets false rather than erasing, so the map still shows which parameters were ever named in a
    // touch or release.
    touched[id != nullptr ? id : ""] = false;
    return record ("PostReleaseRequest", id);
}

AAX_Result FakeAutomationDelegate::GetTouchState (AAX_CParamID id, AAX_CBoolean* outTouched)
{
    if (outTouched != nullptr)
        *outTouched = touched[id != nullptr ? id : ""] ? 1 : 0;
    return record ("GetTouchState", id);
}

// ---- transport ----------------------------------------------------------------------------------

FakeTransport::FakeTransport (std::shared_ptr<CallLog> log, int maxVersion)
    : FakeBase (std::move (log))
{
    setVersion ("transport", maxVersion);
    offer (IID_IACFUnknown, static_cast<IACFUnknown*> (this), "unknown", 0);
    offer (IID_IAAXTransportV1, static_cast<AAX_IACFTransport*> (this), "transport", 1);
    offer (IID_IAAXTransportV2, static_cast<AAX_IACFTransport_V2*> (this), "transport", 2);
    offer (IID_IAAXTransportV3, static_cast<AAX_IACFTransport_V3*> (this), "transport", 3);
}

AAX_Result FakeTransport::GetCurrentTempo (double* o) const
{
    if (o) *o = tempo;
    return record ("GetCurrentTempo");
}
AAX_Result FakeTransport::GetCurrentMeter (int32_t* n, int32_t* d) const
{
    // Each output is checked on its own, so a caller may pass null for the half it does not need.
    if (n) *n = numerator;
    if (d) *d = denominator;
    return record ("GetCurrentMeter");
}
AAX_Result FakeTransport::IsTransportPlaying (bool* o) const
{
    if (o) *o = playing;
    return record ("IsTransportPlaying");
}
AAX_Result FakeTransport::GetCurrentTickPosition (int64_t* o) const
{
    if (o) *o = tickPosition;
    return record ("GetCurrentTickPosition");
}
AAX_Result FakeTransport::GetCurrentLoopPosition (bool* l, int64_t* s, int64_t* e) const
{
    // Looping is off with an empty range at 0, regardless of the transport fields.
    if (l) *l = false;
    if (s) *s = 0;
    if (e) *e = 0;
    return record ("GetCurrentLoopPosition");
}
AAX_Result FakeTransport::GetCurrentNativeSampleLocation (int64_t* o) const
{
    if (o) *o = samplePosition;
    return record ("GetCurrentNativeSampleLocation");
}
AAX_Result FakeTransport::GetCustomTickPosition (int64_t* o, int64_t s) const
{
    if (o) *o = 0;
    return record ("GetCustomTickPosition", s);
}
AAX_Result FakeTransport::GetBarBeatPosition (int32_t* b, int32_t* bt, int64_t* t, int64_t s) const
{
    // A fixed bar 1, beat 1, tick 0. The sample argument is only logged, with no conversion from
    // tempo or meter.
    if (b) *b = 1;
    if (bt) *bt = 1;
    if (t) *t = 0;
    return record ("GetBarBeatPosition", s);
}
AAX_Result FakeTransport::GetTicksPerQuarter (uint32_t* o) const
{
    if (o) *o = ticksPerQuarter;
    return record ("GetTicksPerQuarter");
}
AAX_Result FakeTransport::GetCurrentTicksPerBeat (uint32_t* o) const
{
    // Answers with the quarter-note value, which fits the default 4/4, where one beat is one
    // quarter: 960000 ticks.
    if (o) *o = ticksPerQuarter;
    return record ("GetCurrentTicksPerBeat");
}
AAX_Result FakeTransport::GetTimelineSelectionStartPosition (int64_t* o) const
{
    if (o) *o = 0;
    return record ("GetTimelineSelectionStartPosition");
}
AAX_Result FakeTransport::GetTimeCodeInfo (AAX_EFrameRate* r, int32_t* o) const
{
    // The undeclared rate goes with offset 0, so time code reads as not set up. The HD variant
    // below answers alike with a 64-bit offset.
    if (r) *r = AAX_eFrameRate_Undeclared;
    if (o) *o = 0;
    return record ("GetTimeCodeInfo");
}
AAX_Result FakeTransport::GetFeetFramesInfo (AAX_EFeetFramesRate* r, int64_t* o) const
{
    if (r) *r = AAX_eFeetFramesRate_24;
    if (o) *o = 0;
    return record ("GetFeetFramesInfo");
}
AAX_Result FakeTransport::IsMetronomeEnabled (int32_t* o) const
{
    if (o) *o = 0;
    return record ("IsMetronomeEnabled");
}
AAX_Result FakeTransport::GetHDTimeCodeInfo (AAX_EFrameRate* r, int64_t* o) const
{
    if (r) *r = AAX_eFrameRate_Undeclared;
    if (o) *o = 0;
    return record ("GetHDTimeCodeInfo");
}

// ---- view container -----------------------------------------------------------------------------

FakeViewContainer::FakeViewContainer (std::shared_ptr<CallLog> log, int maxVersion)
    : FakeBase (std::move (log))
{
    setVersion ("viewcontainer", maxVersion);
    offer (IID_IACFUnknown, static_cast<IACFUnknown*> (this), "unknown", 0);
    offer (IID_IAAXViewContainerV1, static_cast<AAX_IACFViewContainer*> (this), "viewcontainer", 1);
    offer (IID_IAAXViewContainerV2, static_cast<AAX_IACFViewContainer_V2*> (this), "viewcontainer", 2);
}

int32_t FakeViewContainer::GetType()
{
    // The return type has no room for a result code, so the value of record() is dropped here and
    // in GetPtr.
    record ("GetType");
    return type;
}
void* FakeViewContainer::GetPtr()
{
    record ("GetPtr");
    return window;
}
AAX_Result FakeViewContainer::GetModifiers (uint32_t* o)
{
    if (o) *o = 0;
    return record ("GetModifiers");
}

AAX_Result FakeViewContainer::SetViewSize (AAX_Point& newSize)
{
    // Any size is accepted and kept. Note the order in the log: horizontal first, although
    // AAX_Point declares vert before horz.
    size = newSize;
    return record ("SetViewSize", newSize.horz, newSize.vert);
}

AAX_Result FakeViewContainer::HandleParameterMouseDown (AAX_CParamID id, uint32_t m) { return record ("HandleParameterMouseDown", id, m); }
AAX_Result FakeViewContainer::HandleParameterMouseDrag (AAX_CParamID id, uint32_t m) { return record ("HandleParameterMouseDrag", id, m); }
AAX_Result FakeViewContainer::HandleParameterMouseUp (AAX_CParamID id, uint32_t m) { return record ("HandleParameterMouseUp", id, m); }
// The three multi-parameter calls log the count and the modifiers but never read the ID array.
AAX_Result FakeViewContainer::HandleMultipleParametersMouseDown (const AAX_CParamID*, uint32_t n, uint32_t m) { return record ("HandleMultipleParametersMouseDown", n, m); }
AAX_Result FakeViewContainer::HandleMultipleParametersMouseDrag (const AAX_CParamID*, uint32_t n, uint32_t m) { return record ("HandleMultipleParametersMouseDrag", n, m); }
AAX_Result FakeViewContainer::HandleMultipleParametersMouseUp (const AAX_CParamID*, uint32_t n, uint32_t m) { return record ("HandleMultipleParametersMouseUp", n, m); }

// ---- instance context ---------------------------------------------------------------------------

FakeInstanceContext::FakeInstanceContext (std::shared_ptr<CallLog> log)
    : FakeBase (std::move (log))
{
}

// Passing null to each setter releases the held part and clears its slot, so the release logic
// stays in replaceHeld alone.
FakeInstanceContext::~FakeInstanceContext()
{
    setController (nullptr);
    setAutomationDelegate (nullptr);
    setTransport (nullptr);
    setEffectParameters (nullptr);
}

namespace
{
// Shared by the four setters; a template because the slots have different pointer types. Null is
// valid on both sides: a null object just empties the slot, and a null slot has nothing to
// release.
template <class T>
void replaceHeld (T*& slot, T* object)
{
    // The new reference must be taken before the old one is dropped. If the slot already holds
    // this very object with a count of 1, the count goes 1, 2, 1; the reverse order would reach 0
    // and destroy it.
    if (object != nullptr)
        object->AddRef();
    if (slot != nullptr)
        slot->Release();
    slot = object;
}
} // namespace

void FakeInstanceContext::setController (FakeController* c) { replaceHeld (controller, c); }
void FakeInstanceContext::setAutomationDelegate (FakeAutomationDelegate* d) { replaceHeld (automationDelegate, d); }
void FakeInstanceContext::setTransport (FakeTransport* t) { replaceHeld (transport, t); }
// If the object given here itself holds a reference to this context, the two keep each other alive
// until this is called with null.
void FakeInstanceContext::setEffectParameters (IACFUnknown* e) { replaceHeld (effectParameters, e); }

// Written by hand instead of through offers, because the answers come from separate parts that may
// be absent or replaced at run time. These queries are not logged here.
ACFRESULT FakeInstanceContext::QueryInterface (const acfIID& iid, void** out)
{
    if (out == nullptr)
        return ACF_E_POINTER;
    *out = nullptr;
    if (iid == IID_IACFUnknown)
    {
        *out = static_cast<IACFUnknown*> (this);
        // The caller receives a counted reference to the context itself. In the branches below,
        // the part's own QueryInterface deals with the count.
        addRef();
        return ACF_OK;
    }
    // All controller, page-table controller and factory IDs lead to the one controller object,
    // which may still refuse an ID according to its versions. A new interface on a part must be
    // added to these lists too, or the context will not find it.
    if (iid == IID_IAAXControllerV1 || iid == IID_IAAXControllerV2 || iid == IID_IAAXControllerV3 || iid == IID_IAAXPageTableController
        || iid == IID_IAAXPageTableControllerV2 || iid == IID_IACFComponentFactory)
        return controller != nullptr ? controller->QueryInterface (iid, out) : ACF_E_NOINTERFACE;
    if (iid == IID_IAAXAutomationDelegateV1)
        return automationDelegate != nullptr ? automationDelegate->QueryInterface (iid, out) : ACF_E_NOINTERFACE;
    if (iid == IID_IAAXTransportV1 || iid == IID_IAAXTransportV2 || iid == IID_IAAXTransportV3)
        return transport != nullptr ? transport->QueryInterface (iid, out) : ACF_E_NOINTERFACE;
    // Only this version of the effect-parameters interface is forwarded, even if the held object
    // implements others.
    if (iid == IID_IAAXEffectParametersV1)
        return effectParameters != nullptr ? effectParameters->QueryInterface (iid, out) : ACF_E_NOINTERFACE;
    return ACF_E_NOINTERFACE;
}
} // namespace vexley::fakehost
