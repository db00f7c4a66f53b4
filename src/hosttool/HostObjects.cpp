/*
 * Plays the host's side of the AAX interfaces for a plug-in: controller, automation, transport,
 * MIDI node and view container. The plug-in calls the interface methods, which answer from stored
 * state or with fixed values; the tool uses the other methods to set that state and to collect
 * what the plug-in posted. HostContext ties the controller, automation, transport and the effect's
 * own parameters together, and its QueryInterface passes a request on to the object that
 * implements it. Packets and automation records are guarded by a mutex in their object.
 */
#include "hosttool/HostObjects.h"

#include <cmath>
#include <cstring>

namespace vexley::host
{
// ---- controller ---------------------------------------------------------------------------------

HostController::HostController (std::shared_ptr<CallLog> log)
    : FakeBase (std::move (log))
{
    // Each ID goes with a pointer cast to the interface it names: in a class with several bases
    // the address can differ from base to base.
    offer (IID_IACFUnknown, static_cast<AAX_IACFController*> (this), "unknown", 0);
    offer (IID_IAAXControllerV1, static_cast<AAX_IACFController*> (this), "controller", 1);
    offer (IID_IAAXControllerV2, static_cast<AAX_IACFController_V2*> (this), "controller", 2);
    offer (IID_IAAXControllerV3, static_cast<AAX_IACFController_V3*> (this), "controller", 3);
}

// A null output pointer is tolerated: the getter writes nothing and still reports success. The
// controller's other getters with an output pointer do the same.
AAX_Result HostController::GetEffectID (AAX_IString* o) const
{
    if (o) o->Set ("com.OrvaneSoftware.VexleyAAX");
    return AAX_SUCCESS;
}
AAX_Result HostController::GetSampleRate (float* o) const
{
    if (o) *o = sampleRate.load();
    return AAX_SUCCESS;
}
// The format is held as a plain atomic value and becomes the AAX enum only here, so whoever stores
// it must store a valid enum value.
AAX_Result HostController::GetInputStemFormat (AAX_EStemFormat* o) const
{
    if (o) *o = (AAX_EStemFormat) inputFormat.load();
    return AAX_SUCCESS;
}
AAX_Result HostController::GetOutputStemFormat (AAX_EStemFormat* o) const
{
    if (o) *o = (AAX_EStemFormat) outputFormat.load();
    return AAX_SUCCESS;
}
AAX_Result HostController::GetSignalLatency (int32_t* o) const
{
    if (o) *o = latency.load();
    return AAX_SUCCESS;
}
// Answers 0 for whichever property is asked about; counts passed to SetCycleCount are accepted and
// dropped, so they cannot be read back here.
AAX_Result HostController::GetCycleCount (AAX_EProperty, AAX_CPropertyValue* o) const
{
    if (o) *o = 0;
    return AAX_SUCCESS;
}
AAX_Result HostController::GetTODLocation (AAX_CTimestamp* o) const
{
    if (o) *o = 0;
    return AAX_SUCCESS;
}
// The new latency takes effect at once: the next GetSignalLatency returns it, and no notification
// is sent from here.
AAX_Result HostController::SetSignalLatency (int32_t s)
{
    latency = s;
    return AAX_SUCCESS;
}
AAX_Result HostController::SetCycleCount (AAX_EProperty*, AAX_CPropertyValue*, int32_t) { return AAX_SUCCESS; }

// Keeps a copy of the payload, so the caller may reuse its buffer after the call. Only the latest
// packet of a field is kept, with no queue: a second post before latestPacket is called replaces
// the first. A null payload is accepted with size 0 and stored as an empty packet.
AAX_Result HostController::PostPacket (AAX_CFieldIndex field, const void* payload, uint32_t payloadSize)
{
    if (payload == nullptr && payloadSize > 0)
        return AAX_ERROR_NULL_ARGUMENT;
    const auto* bytes = static_cast<const uint8_t*> (payload);
    const std::lock_guard<std::mutex> guard (packetLock);
    packets[field].assign (bytes, bytes + payloadSize);
    return AAX_SUCCESS;
}

// Reads the field's packet without consuming it, so asking again gives the same bytes until the
// next post. With no packet yet it returns false and leaves the output as it was.
bool HostController::latestPacket (AAX_CFieldIndex field, void* out, size_t size) const
{
    const std::lock_guard<std::mutex> guard (packetLock);
    const auto found = packets.find (field);
    if (found == packets.end())
        return false;
    // Zeroed first because the sizes may differ: a 4-byte packet read into 8 bytes leaves the last
    // four at zero, and a 12-byte packet is cut to its first 8.
    std::memset (out, 0, size);
    std::memcpy (out, found->second.data(), std::min (size, found->second.size()));
    return true;
}

// Metering is not simulated: values, peaks, count and clip state all read as zero, and the clear
// calls have nothing to reset.
AAX_Result HostController::GetCurrentMeterValue (AAX_CTypeID, float* o) const
{
    if (o) *o = 0.0f;
    return AAX_SUCCESS;
}
AAX_Result HostController::GetMeterPeakValue (AAX_CTypeID, float* o) const
{
    if (o) *o = 0.0f;
    return AAX_SUCCESS;
}
AAX_Result HostController::ClearMeterPeakValue (AAX_CTypeID) const { return AAX_SUCCESS; }
AAX_Result HostController::GetMeterCount (uint32_t* o) const
{
    if (o) *o = 0;
    return AAX_SUCCESS;
}
AAX_Result HostController::GetMeterClipped (AAX_CTypeID, AAX_CBoolean* o) const
{
    if (o) *o = 0;
    return AAX_SUCCESS;
}
AAX_Result HostController::ClearMeterClipped (AAX_CTypeID) const { return AAX_SUCCESS; }
// An error on each call, with both outputs untouched: MIDI does not reach the plug-in by this
// route.
AAX_Result HostController::GetNextMIDIPacket (AAX_CFieldIndex*, AAX_CMidiPacket*) { return AAX_ERROR_NULL_OBJECT; }
AAX_Result HostController::SendNotification (AAX_CTypeID, const void*, uint32_t) { return AAX_SUCCESS; }
// A fixed 0, independent of the latency stored by SetSignalLatency.
AAX_Result HostController::GetHybridSignalLatency (int32_t* o) const
{
    if (o) *o = 0;
    return AAX_SUCCESS;
}
AAX_Result HostController::GetCurrentAutomationTimestamp (AAX_CTimestamp* o) const
{
    if (o) *o = 0;
    return AAX_SUCCESS;
}
AAX_Result HostController::GetHostName (AAX_IString* o) const
{
    if (o) o->Set ("vexley-host");
    return AAX_SUCCESS;
}
AAX_Result HostController::GetPlugInTargetPlatform (int32_t* o) const
{
    if (o) *o = 1;
    return AAX_SUCCESS;
}
AAX_Result HostController::GetIsAudioSuite (AAX_CBoolean* o) const
{
    if (o) *o = 0;
    return AAX_SUCCESS;
}

// ---- automation ---------------------------------------------------------------------------------

HostAutomation::HostAutomation (std::shared_ptr<CallLog> log)
    : FakeBase (std::move (log))
{
    offer (IID_IACFUnknown, static_cast<IACFUnknown*> (this), "unknown", 0);
    offer (IID_IAAXAutomationDelegateV1, static_cast<AAX_IACFAutomationDelegate*> (this), "automation", 1);
}

// The IDs form a set, so registering one twice counts once and a single unregister removes it. The
// other methods do not check registration: values and touches are recorded for unregistered IDs
// too.
AAX_Result HostAutomation::RegisterParameter (AAX_CParamID id)
{
    if (id == nullptr)
        return AAX_ERROR_NULL_ARGUMENT;
    const std::lock_guard<std::mutex> guard (lock);
    registeredIDs.insert (id);
    return AAX_SUCCESS;
}

// An ID that was never registered is no error. Queued requests, counts, shown values and touch
// states of the ID stay.
AAX_Result HostAutomation::UnregisterParameter (AAX_CParamID id)
{
    if (id == nullptr)
        return AAX_ERROR_NULL_ARGUMENT;
    const std::lock_guard<std::mutex> guard (lock);
    registeredIDs.erase (id);
    return AAX_SUCCESS;
}

// Only records the request; applying it to the plug-in is left to whoever calls takeRequests.
// Requests are not merged: three posts for one ID give three queue entries in order and raise its
// count by three.
AAX_Result HostAutomation::PostSetValueRequest (AAX_CParamID id, double value) const
{
    if (id == nullptr)
        return AAX_ERROR_NULL_ARGUMENT;
    const std::lock_guard<std::mutex> guard (lock);
    queue.push_back ({ id, value });
    ++requests[id];
    return AAX_SUCCESS;
}

// Kept apart from the queue: only the last value per ID remains, for shownValue to read, and
// neither a request nor a count results.
AAX_Result HostAutomation::PostCurrentValue (AAX_CParamID id, double value) const
{
    if (id == nullptr)
        return AAX_ERROR_NULL_ARGUMENT;
    const std::lock_guard<std::mutex> guard (lock);
    shown[id] = value;
    return AAX_SUCCESS;
}

// Touch is a flag, not a counter: after two touches a single release leaves the parameter
// untouched.
AAX_Result HostAutomation::PostTouchRequest (AAX_CParamID id)
{
    if (id == nullptr)
        return AAX_ERROR_NULL_ARGUMENT;
    const std::lock_guard<std::mutex> guard (lock);
    touched[id] = true;
    return AAX_SUCCESS;
}

AAX_Result HostAutomation::PostReleaseRequest (AAX_CParamID id)
{
    if (id == nullptr)
        return AAX_ERROR_NULL_ARGUMENT;
    const std::lock_guard<std::mutex> guard (lock);
    touched[id] = false;
    return AAX_SUCCESS;
}

// Does not lock here because isTouched takes the same mutex, and locking a std::mutex twice on one
// thread is undefined behaviour.
AAX_Result HostAutomation::GetTouchState (AAX_CParamID id, AAX_CBoolean* outTouched)
{
    if (id == nullptr || outTouched == nullptr)
        return AAX_ERROR_NULL_ARGUMENT;
    *outTouched = isTouched (id) ? 1 : 0;
    return AAX_SUCCESS;
}

// Copying and clearing happen under one lock, so a request posted meanwhile from another thread
// lands either in this batch or in the next. The counts are not changed.
std::vector<ValueRequest> HostAutomation::takeRequests()
{
    const std::lock_guard<std::mutex> guard (lock);
    std::vector<ValueRequest> taken (queue.begin(), queue.end());
    queue.clear();
    return taken;
}

// Counts requests since the last resetCounts, including those already taken from the queue. The
// lookup uses find, so asking about an unknown ID adds no entry.
int HostAutomation::requestCount (const std::string& id) const
{
    const std::lock_guard<std::mutex> guard (lock);
    const auto found = requests.find (id);
    return found == requests.end() ? 0 : found->second;
}

bool HostAutomation::shownValue (const std::string& id, double& out) const
{
    const std::lock_guard<std::mutex> guard (lock);
    const auto found = shown.find (id);
    if (found == shown.end())
        return false;
    out = found->second;
    return true;
}

// Returns a copy made under the lock, which the caller can walk through while the plug-in goes on
// registering.
std::set<std::string> HostAutomation::registered() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return registeredIDs;
}

bool HostAutomation::isTouched (const std::string& id) const
{
    const std::lock_guard<std::mutex> guard (lock);
    const auto found = touched.find (id);
    return found != touched.end() && found->second;
}

// Clears the counts alone: requests still in the queue stay there and will be handed out by
// takeRequests.
void HostAutomation::resetCounts()
{
    const std::lock_guard<std::mutex> guard (lock);
    requests.clear();
}

// ---- transport ----------------------------------------------------------------------------------

HostTransport::HostTransport (std::shared_ptr<CallLog> log)
    : FakeBase (std::move (log))
{
    offer (IID_IACFUnknown, static_cast<IACFUnknown*> (this), "unknown", 0);
    offer (IID_IAAXTransportV1, static_cast<AAX_IACFTransport*> (this), "transport", 1);
    offer (IID_IAAXTransportV2, static_cast<AAX_IACFTransport_V2*> (this), "transport", 2);
    offer (IID_IAAXTransportV3, static_cast<AAX_IACFTransport_V3*> (this), "transport", 3);
}

// With reportsTempo off, this and GetCurrentMeter act like a host that lacks the feature: they
// return an error and leave the outputs untouched.
AAX_Result HostTransport::GetCurrentTempo (double* o) const
{
    if (! reportsTempo)
        return AAX_ERROR_UNIMPLEMENTED;
    if (o)
        *o = tempo.load();
    return AAX_SUCCESS;
}

AAX_Result HostTransport::GetCurrentMeter (int32_t* n, int32_t* d) const
{
    if (! reportsTempo)
        return AAX_ERROR_UNIMPLEMENTED;
    if (n)
        *n = numerator.load();
    if (d)
        *d = denominator.load();
    return AAX_SUCCESS;
}

AAX_Result HostTransport::IsTransportPlaying (bool* o) const
{
    if (o) *o = playing.load();
    return AAX_SUCCESS;
}
// Derived from the quarter-note position on each call and rounded to the nearest tick: position
// 1.5 gives one and a half times ticksPerQuarter.
AAX_Result HostTransport::GetCurrentTickPosition (int64_t* o) const
{
    if (o) *o = (int64_t) std::llround (quarterPosition.load() * ticksPerQuarter);
    return AAX_SUCCESS;
}
AAX_Result HostTransport::GetCurrentLoopPosition (bool* l, int64_t* s, int64_t* e) const
{
    if (l) *l = false;
    if (s) *s = 0;
    if (e) *e = 0;
    return AAX_SUCCESS;
}
AAX_Result HostTransport::GetCurrentNativeSampleLocation (int64_t* o) const
{
    if (o) *o = samplePosition.load();
    return AAX_SUCCESS;
}
// Clears the output although it reports failure, so a caller that ignores the result reads 0.
AAX_Result HostTransport::GetCustomTickPosition (int64_t* o, int64_t) const
{
    if (o) *o = 0;
    return AAX_ERROR_UNIMPLEMENTED;
}
AAX_Result HostTransport::GetBarBeatPosition (int32_t*, int32_t*, int64_t*, int64_t) const { return AAX_ERROR_UNIMPLEMENTED; }
AAX_Result HostTransport::GetTicksPerQuarter (uint32_t* o) const
{
    if (o) *o = ticksPerQuarter;
    return AAX_SUCCESS;
}
AAX_Result HostTransport::GetCurrentTicksPerBeat (uint32_t* o) const
{
    if (o) *o = ticksPerQuarter;
    return AAX_SUCCESS;
}
AAX_Result HostTransport::GetTimelineSelectionStartPosition (int64_t* o) const
{
    if (o) *o = 0;
    return AAX_SUCCESS;
}
AAX_Result HostTransport::GetTimeCodeInfo (AAX_EFrameRate*, int32_t*) const { return AAX_ERROR_UNIMPLEMENTED; }
AAX_Result HostTransport::GetFeetFramesInfo (AAX_EFeetFramesRate*, int64_t*) const { return AAX_ERROR_UNIMPLEMENTED; }
AAX_Result HostTransport::IsMetronomeEnabled (int32_t* o) const
{
    if (o) *o = 0;
    return AAX_SUCCESS;
}
AAX_Result HostTransport::GetHDTimeCodeInfo (AAX_EFrameRate*, int64_t*) const { return AAX_ERROR_UNIMPLEMENTED; }

// Moves the position only while playing and at a positive rate, which also keeps the division
// valid. 24000 samples at 48000 Hz and 120 bpm last 0.5 s and add one quarter note.
void HostTransport::advance (int64_t samples, double sampleRate)
{
    if (! playing || sampleRate <= 0.0)
        return;
    samplePosition += samples;
    // Adds to the old position at the present tempo, so a tempo change affects only later blocks.
    // Load and store are separate steps: let one thread at a time advance.
    quarterPosition = quarterPosition.load() + (double) samples / sampleRate * tempo.load() / 60.0;
}

// ---- MIDI node ----------------------------------------------------------------------------------

AAX_CMidiStream* HostMidiNode::GetNodeBuffer()
{
    // The stream is refilled on each call because set may move the packets in memory; a stream
    // fetched before set must be fetched again. Without packets the buffer is null and the size 0.
    stream.mBufferSize = (uint32_t) packets.size();
    stream.mBuffer = packets.empty() ? nullptr : packets.data();
    return &stream;
}

void HostMidiNode::set (const std::vector<AAX_CMidiPacket>& blockPackets)
{
    packets = blockPackets;
}

// ---- view container -----------------------------------------------------------------------------

HostViewContainer::HostViewContainer (std::shared_ptr<CallLog> log, void* nativeWindow)
    : FakeBase (std::move (log)), window (nativeWindow)
{
    // The cast goes by way of AAX_IACFViewContainer, which fixes the path to the IACFUnknown base.
    offer (IID_IACFUnknown, static_cast<IACFUnknown*> (static_cast<AAX_IACFViewContainer*> (this)), "unknown", 0);
    offer (IID_IAAXViewContainerV1, static_cast<AAX_IACFViewContainer*> (this), "viewcontainer", 1);
    offer (IID_IAAXViewContainerV2, static_cast<AAX_IACFViewContainer_V2*> (this), "viewcontainer", 2);
}

AAX_Result HostViewContainer::GetModifiers (uint32_t* o)
{
    if (o)
        *o = 0;
    return AAX_SUCCESS;
}

// Accepts whatever size the plug-in asks for and only records it, dropping fractions; the native
// window is not resized here.
AAX_Result HostViewContainer::SetViewSize (AAX_Point& size)
{
    width = (int) size.horz;
    height = (int) size.vert;
    return AAX_SUCCESS;
}

// ---- context ------------------------------------------------------------------------------------

HostContext::HostContext (std::shared_ptr<CallLog> log, HostController* c, HostAutomation* a, HostTransport* t)
    : FakeBase (std::move (log)), controller (c), automation (a), transport (t)
{
    // The context holds one reference to each of the three for its whole life, so none may be
    // null; the destructor gives them back.
    controller->AddRef();
    automation->AddRef();
    transport->AddRef();
}

HostContext::~HostContext()
{
    // Passing null releases the effect's parameters, if set, before the host objects are let go.
    setEffectParameters (nullptr);
    transport->Release();
    automation->Release();
    controller->Release();
}

void HostContext::setEffectParameters (IACFUnknown* e)
{
    // The new object gains its reference before the old one loses its own: when both are the same
    // object with a count of 1, it goes to 2 and back instead of reaching 0 and being destroyed.
    if (e != nullptr)
        e->AddRef();
    if (effectParameters != nullptr)
        effectParameters->Release();
    effectParameters = e;
}

ACFRESULT HostContext::QueryInterface (const acfIID& iid, void** out)
{
    if (out == nullptr)
        return ACF_E_POINTER;
    *out = nullptr;
    // Only the request for the base interface is answered with the context itself. The requests
    // below go to the owning object, whose own QueryInterface fills the output and decides the
    // result.
    if (iid == IID_IACFUnknown)
    {
        *out = static_cast<IACFUnknown*> (this);
        addRef();
        return ACF_OK;
    }
    if (iid == IID_IAAXControllerV1 || iid == IID_IAAXControllerV2 || iid == IID_IAAXControllerV3)
        return controller->QueryInterface (iid, out);
    if (iid == IID_IAAXAutomationDelegateV1)
        return automation->QueryInterface (iid, out);
    if (iid == IID_IAAXTransportV1 || iid == IID_IAAXTransportV2 || iid == IID_IAAXTransportV3)
        return transport->QueryInterface (iid, out);
    // Available only between setEffectParameters with an object and its clearing with null;
    // otherwise the request ends as an unsupported interface, with the output null.
    if (iid == IID_IAAXEffectParametersV1 && effectParameters != nullptr)
        return effectParameters->QueryInterface (iid, out);
    return ACF_E_NOINTERFACE;
}
} // namespace vexley::host
