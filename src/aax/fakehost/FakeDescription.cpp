/*
 * Plays the describing side of a plug-in host: makes descriptors, property maps and services on
 * request and writes the calls they get to one shared log. A client starts at FakeHost, queries it
 * for the component factory and calls CreateComponent, which builds the object, keeps the
 * creator's reference in a list and passes out the requested interface. Constructors declare their
 * interfaces with a version, and a configured maximum decides which are answered. Methods that
 * return what record gives can have their result forced with setResult, while the data they store
 * is kept whatever that result is. Feature information is instead made per request and belongs to
 * the caller.
 */
#include "aax/fakehost/FakeDescription.h"

#include "aax/fakehost/FakeRuntime.h"

namespace vexley::fakehost
{
namespace
{
// Takes a copy, so properties added to or removed from the map later do not change what was noted
// for a process procedure. Null, or an object that is not a FakePropertyMap, gives an empty map;
// so does a map that holds only pointers or ID arrays.
std::map<int32_t, int32_t> valuesOf (IACFUnknown* properties)
{
    auto* map = dynamic_cast<FakePropertyMap*> (properties);
    return map != nullptr ? map->values : std::map<int32_t, int32_t>();
}
} // namespace

// ---- property map -------------------------------------------------------------------------------

FakePropertyMap::FakePropertyMap (std::shared_ptr<CallLog> log, int maxVersion, IACFUnknown* descriptionHost)
    : FakeBase (std::move (log)), mDescriptionHost (descriptionHost)
{
    // The limit for the family is compared with the version given in each offer below: with
    // maxVersion 2, V1 and V2 are answered and V3 is refused; with 0 the whole family is absent
    // while IACFUnknown is offered under its own name.
    setVersion ("propertymap", maxVersion);
    // The cast must come before the pointer turns into void*: FakeBase is the first base, so a
    // bare `this` would carry the address of the wrong subobject and the caller would use a wrong
    // vtable.
    offer (IID_IACFUnknown, static_cast<IACFUnknown*> (this), "unknown", 0);
    offer (IID_IAAXPropertyMapV1, static_cast<AAX_IACFPropertyMap*> (this), "propertymap", 1);
    offer (IID_IAAXPropertyMapV2, static_cast<AAX_IACFPropertyMap_V2*> (this), "propertymap", 2);
    offer (IID_IAAXPropertyMapV3, static_cast<AAX_IACFPropertyMap_V3*> (this), "propertymap", 3);
}

FakePropertyMap::~FakePropertyMap() = default;

// One ID is passed on to the host, so the reference a caller gets for it counts on the host and
// not on this map. The host still applies its own descriptionHostVersion and can refuse. Without a
// host the ID goes through the ordinary offers.
ACFRESULT FakePropertyMap::QueryInterface (const acfIID& iid, void** out)
{
    // Not held: the host outlives the maps it makes, and holding it would make a cycle.
    if (iid == IID_IAAXDescriptionHostV1 && mDescriptionHost != nullptr)
        return mDescriptionHost->QueryInterface (iid, out);
    return answer (iid, out);
}

// Reads leave no entry in the log. False means absent and leaves outValue untouched, so a stored 0
// can be told from a missing property; a null outValue turns the call into a presence test.
// Pointer and ID array properties live in separate maps and are not found here.
AAX_CBoolean FakePropertyMap::GetProperty (AAX_EProperty id, AAX_CPropertyValue* outValue) const
{
    const auto found = values.find (id);
    if (found == values.end())
        return false;
    if (outValue != nullptr)
        *outValue = found->second;
    return true;
}

// The value is stored before the result is looked up, so a forced error is returned although the
// property is there. A second call with the same ID replaces the value, while the log keeps both
// calls.
AAX_Result FakePropertyMap::AddProperty (AAX_EProperty id, AAX_CPropertyValue value)
{
    values[id] = value;
    return record ("AddProperty", id, value);
}

// Removes integer properties only; a pointer or ID array under the same ID stays. An absent ID is
// no error and is logged like any other.
AAX_Result FakePropertyMap::RemoveProperty (AAX_EProperty id)
{
    values.erase (id);
    return record ("RemoveProperty", id);
}

AAX_Result FakePropertyMap::AddPropertyWithIDArray (AAX_EProperty id, const AAX_SPlugInIdentifierTriad* ids, uint32_t count)
{
    // Copies the triads, so the caller's array may go afterwards. A null array is stored as an
    // empty entry whatever the count: null with count 3 logs 3 but reads back as present with 0
    // elements.
    idArrays[id].assign (ids, ids + (ids != nullptr ? count : 0));
    return record ("AddPropertyWithIDArray", id, count);
}

// The pointer handed out leads into this map's own storage: it holds until the same ID is set
// again or the map is destroyed. Adding other IDs does not move it, since std::map entries stay in
// place.
AAX_CBoolean FakePropertyMap::GetPropertyWithIDArray (AAX_EProperty id, const AAX_SPlugInIdentifierTriad** outIDs, uint32_t* outCount) const
{
    const auto found = idArrays.find (id);
    if (found == idArrays.end())
        return false;
    if (outIDs != nullptr)
        *outIDs = found->second.data();
    if (outCount != nullptr)
        *outCount = static_cast<uint32_t> (found->second.size());
    return true;
}

// Presence is decided by the ID and not by the value, so a stored null pointer still returns true.
// What the pointer leads to stays with whoever added it.
AAX_CBoolean FakePropertyMap::GetPointerProperty (AAX_EProperty id, const void** outValue) const
{
    const auto found = pointers.find (id);
    if (found == pointers.end())
        return false;
    if (outValue != nullptr)
        *outValue = found->second;
    return true;
}

AAX_Result FakePropertyMap::AddPointerProperty (AAX_EProperty id, const void* value)
{
    pointers[id] = value;
    return record ("AddPointerProperty", id, value);
}

// ---- feature information ------------------------------------------------------------------------

FakeFeatureInfo::FakeFeatureInfo (std::shared_ptr<CallLog> log, FeatureConfig featureConfig)
    : FakeBase (std::move (log)), config (std::move (featureConfig))
{
    offer (IID_IACFUnknown, static_cast<IACFUnknown*> (this), "unknown", 0);
    offer (IID_IAAXFeatureInfoV1, static_cast<AAX_IACFFeatureInfo*> (this), "featureinfo", 1);
}

// Result and level come from the config, and what record returns is dropped, so setResult has no
// effect here. When supportResult is an error, outLevel keeps its old content.
AAX_Result FakeFeatureInfo::SupportLevel (AAX_ESupportLevel* outLevel) const
{
    if (config.supportResult == AAX_SUCCESS && outLevel != nullptr)
        *outLevel = config.supportLevel;
    record ("SupportLevel");
    return config.supportResult;
}

// Logged before the checks, so refused calls show up too. The output is cleared before
// hasProperties is tested, which leaves null and not a stale pointer on refusal. As in
// SupportLevel, setResult does not change the outcome.
AAX_Result FakeFeatureInfo::AcquireProperties (IACFUnknown** outProperties)
{
    record ("AcquireProperties");
    if (outProperties == nullptr)
        return AAX_ERROR_NULL_ARGUMENT;
    *outProperties = nullptr;
    if (! config.hasProperties)
        return AAX_ERROR_NULL_OBJECT;
    // Each call makes a new map limited to V1, which the caller must release. The values are
    // assigned directly, so no AddProperty entries appear in the log, and changes a caller makes
    // do not reach the config.
    auto* map = new FakePropertyMap (sharedLog(), 1);
    map->values = config.properties;
    *outProperties = static_cast<AAX_IACFPropertyMap*> (map); // carries the creator's reference
    return AAX_SUCCESS;
}

// ---- component descriptor -----------------------------------------------------------------------

FakeComponentDescriptor::FakeComponentDescriptor (std::shared_ptr<CallLog> log, int maxVersion)
    : FakeBase (std::move (log))
{
    setVersion ("componentdescriptor", maxVersion);
    offer (IID_IACFUnknown, static_cast<IACFUnknown*> (this), "unknown", 0);
    offer (IID_IAAXComponentDescriptorV1, static_cast<AAX_IACFComponentDescriptor*> (this), "componentdescriptor", 1);
    offer (IID_IAAXComponentDescriptorV2, static_cast<AAX_IACFComponentDescriptor_V2*> (this), "componentdescriptor", 2);
    offer (IID_IAAXComponentDescriptorV3, static_cast<AAX_IACFComponentDescriptor_V3*> (this), "componentdescriptor", 3);
}

// Only recorded: procProperties, nativeProcs and nextProcID keep what earlier calls left in them.
AAX_Result FakeComponentDescriptor::Clear() { return record ("Clear"); }
AAX_Result FakeComponentDescriptor::AddAudioIn (AAX_CFieldIndex f) { return record ("AddAudioIn", f); }
AAX_Result FakeComponentDescriptor::AddAudioOut (AAX_CFieldIndex f) { return record ("AddAudioOut", f); }
AAX_Result FakeComponentDescriptor::AddAudioBufferLength (AAX_CFieldIndex f) { return record ("AddAudioBufferLength", f); }
AAX_Result FakeComponentDescriptor::AddSampleRate (AAX_CFieldIndex f) { return record ("AddSampleRate", f); }
AAX_Result FakeComponentDescriptor::AddClock (AAX_CFieldIndex f) { return record ("AddClock", f); }
AAX_Result FakeComponentDescriptor::AddSideChainIn (AAX_CFieldIndex f) { return record ("AddSideChainIn", f); }
// Enums are logged as numbers: field 3, size 16 and a type of value 0 give "AddDataInPort(3, 16,
// 0)".
AAX_Result FakeComponentDescriptor::AddDataInPort (AAX_CFieldIndex f, uint32_t s, AAX_EDataInPortType t) { return record ("AddDataInPort", f, s, t); }
AAX_Result FakeComponentDescriptor::AddAuxOutputStem (AAX_CFieldIndex f, int32_t s, const char* n) { return record ("AddAuxOutputStem", f, s, n); }
AAX_Result FakeComponentDescriptor::AddPrivateData (AAX_CFieldIndex f, int32_t s, uint32_t o) { return record ("AddPrivateData", f, s, o); }
AAX_Result FakeComponentDescriptor::AddDmaInstance (AAX_CFieldIndex f, AAX_IDma::EMode m) { return record ("AddDmaInstance", f, m); }
// The meter IDs are not read or logged, only their count.
AAX_Result FakeComponentDescriptor::AddMeters (AAX_CFieldIndex f, const AAX_CTypeID*, uint32_t n) { return record ("AddMeters", f, n); }
AAX_Result FakeComponentDescriptor::AddMIDINode (AAX_CFieldIndex f, AAX_EMIDINodeType t, const char* n, uint32_t m) { return record ("AddMIDINode", f, t, n, m); }
AAX_Result FakeComponentDescriptor::AddReservedField (AAX_CFieldIndex f, uint32_t t) { return record ("AddReservedField", f, t); }
AAX_Result FakeComponentDescriptor::AddTemporaryData (AAX_CFieldIndex f, uint32_t s) { return record ("AddTemporaryData", f, s); }

// Both lists grow before the result is known, so a forced failure still leaves its entry. The log
// shows the procedures just as "ptr" or "null"; the callable pointer is in nativeProcs.
AAX_Result FakeComponentDescriptor::AddProcessProc_Native (AAX_CProcessProc proc, IACFUnknown* properties, AAX_CInstanceInitProc init,
                                                           AAX_CBackgroundProc background, AAX_CSelector* outProcID)
{
    procProperties.push_back (valuesOf (properties));
    nativeProcs.push_back (proc);
    const AAX_Result result = record ("AddProcessProc_Native", reinterpret_cast<void*> (proc), properties, reinterpret_cast<void*> (init),
                                      reinterpret_cast<void*> (background));
    // The counter is shared by the three AddProcessProc variants and moves only when an ID is
    // really written: two successful calls get 100 and 101, and a failed one between them uses up
    // no number.
    if (result == AAX_SUCCESS && outProcID != nullptr)
        *outProcID = nextProcID++;
    return result;
}

// Adds to procProperties but not to nativeProcs, so once this variant or AddProcessProc is used
// the same index no longer means the same call in both lists.
AAX_Result FakeComponentDescriptor::AddProcessProc_TI (const char* dll, const char* procName, IACFUnknown* properties, const char* init,
                                                       const char* background, AAX_CSelector* outProcID)
{
    procProperties.push_back (valuesOf (properties));
    const AAX_Result result = record ("AddProcessProc_TI", dll, procName, properties, init, background);
    if (result == AAX_SUCCESS && outProcID != nullptr)
        *outProcID = nextProcID++;
    return result;
}

AAX_Result FakeComponentDescriptor::AddProcessProc (IACFUnknown* properties, AAX_CSelector* outProcIDs, int32_t capacity)
{
    procProperties.push_back (valuesOf (properties));
    const AAX_Result result = record ("AddProcessProc", properties, capacity);
    // Two slots are needed, one for the ID and one for the 0 after it. With a smaller capacity
    // nothing is written, yet the recorded result is returned unchanged.
    if (result == AAX_SUCCESS && outProcIDs != nullptr && capacity > 1)
    {
        outProcIDs[0] = nextProcID++;
        outProcIDs[1] = 0;
    }
    return result;
}

// ---- effect descriptor --------------------------------------------------------------------------

FakeEffectDescriptor::FakeEffectDescriptor (std::shared_ptr<CallLog> log, int maxVersion)
    : FakeBase (std::move (log))
{
    setVersion ("effectdescriptor", maxVersion);
    offer (IID_IACFUnknown, static_cast<IACFUnknown*> (this), "unknown", 0);
    offer (IID_IAAXEffectDescriptorV1, static_cast<AAX_IACFEffectDescriptor*> (this), "effectdescriptor", 1);
    offer (IID_IAAXEffectDescriptorV2, static_cast<AAX_IACFEffectDescriptor_V2*> (this), "effectdescriptor", 2);
}

AAX_Result FakeEffectDescriptor::AddComponent (IACFUnknown* component)
{
    components.push_back (component);
    return record ("AddComponent", component);
}

AAX_Result FakeEffectDescriptor::AddName (const char* name)
{
    // A std::string must not be built from null, so null is stored as an empty name; the log still
    // tells them apart, as "AddName(null)" and "AddName()".
    names.emplace_back (name != nullptr ? name : "");
    return record ("AddName", name);
}

AAX_Result FakeEffectDescriptor::AddCategory (uint32_t c) { return record ("AddCategory", c); }
AAX_Result FakeEffectDescriptor::AddCategoryBypassParameter (uint32_t c, AAX_CParamID p) { return record ("AddCategoryBypassParameter", c, p); }

// A later pointer for the same procID replaces the earlier one, and the log shows the pointer
// merely as "ptr" or "null", so the map is the place to find the address.
AAX_Result FakeEffectDescriptor::AddProcPtr (void* procPtr, AAX_CProcPtrID procID)
{
    procPointers[procID] = procPtr;
    return record ("AddProcPtr", procPtr, procID);
}

AAX_Result FakeEffectDescriptor::SetProperties (IACFUnknown* p) { return record ("SetProperties", p); }
AAX_Result FakeEffectDescriptor::AddResourceInfo (AAX_EResourceType t, const char* i) { return record ("AddResourceInfo", t, i); }
AAX_Result FakeEffectDescriptor::AddMeterDescription (AAX_CTypeID m, const char* n, IACFUnknown* p) { return record ("AddMeterDescription", m, n, p); }
AAX_Result FakeEffectDescriptor::AddControlMIDINode (AAX_CTypeID id, AAX_EMIDINodeType t, const char* n, uint32_t m) { return record ("AddControlMIDINode", id, t, n, m); }

// ---- collection ---------------------------------------------------------------------------------

FakeCollection::FakeCollection (std::shared_ptr<CallLog> log, int maxVersion, bool answersPluginDefinition)
    : FakeBase (std::move (log))
{
    setVersion ("collection", maxVersion);
    // A family of its own, so the plug-in definition can be switched off while the collection
    // interface is still answered, and the other way round.
    setVersion ("plugindefinition", answersPluginDefinition ? 1 : 0);
    // Two bases lead to IACFUnknown, so the cast has to name one. It must stay the same one,
    // because callers compare IACFUnknown pointers to tell whether two interfaces belong to one
    // object.
    offer (IID_IACFUnknown, static_cast<AAX_IACFCollection*> (this), "unknown", 0);
    offer (IID_IAAXCollectionV1, static_cast<AAX_IACFCollection*> (this), "collection", 1);
    offer (IID_IACFPluginDefinition, static_cast<IACFPluginDefinition*> (this), "plugindefinition", 1);
}

AAX_Result FakeCollection::AddEffect (const char* effectID, IACFUnknown* d) { return record ("AddEffect", effectID, d); }
AAX_Result FakeCollection::SetManufacturerName (const char* n) { return record ("SetManufacturerName", n); }

AAX_Result FakeCollection::AddPackageName (const char* n)
{
    packageNames.emplace_back (n != nullptr ? n : "");
    return record ("AddPackageName", n);
}

// Logged in decimal: 0x00010000 appears as "SetPackageVersion(65536)".
AAX_Result FakeCollection::SetPackageVersion (uint32_t v) { return record ("SetPackageVersion", v); }
AAX_Result FakeCollection::SetProperties (IACFUnknown* p) { return record ("SetProperties", p); }

// ---- host services ------------------------------------------------------------------------------

FakeHostServices::FakeHostServices (std::shared_ptr<CallLog> log, int maxVersion, TraceListener listener)
    : FakeBase (std::move (log)), traceListener (std::move (listener))
{
    setVersion ("hostservices", maxVersion);
    offer (IID_IACFUnknown, static_cast<IACFUnknown*> (this), "unknown", 0);
    offer (IID_IAAXHostServicesV1, static_cast<AAX_IACFHostServices*> (this), "hostservices", 1);
    offer (IID_IAAXHostServicesV2, static_cast<AAX_IACFHostServices_V2*> (this), "hostservices", 2);
    offer (IID_IAAXHostServicesV3, static_cast<AAX_IACFHostServices_V3*> (this), "hostservices", 3);
}

// The entry is in the log before the listener runs, so a listener that reads the log finds its own
// trace there. Null text is logged as "null" but not passed on, and a forced error does not keep
// the listener from being called.
AAX_Result FakeHostServices::Trace (int32_t priority, const char* text)
{
    const auto result = record ("Trace", priority, text);
    if (traceListener != nullptr && text != nullptr)
        traceListener (text);
    return result;
}

AAX_Result FakeHostServices::StackTrace (int32_t t, int32_t s, const char* text) { return record ("StackTrace", t, s, text); }

// Records and returns, so the code that reported the assertion carries on. The trace listener is
// not told.
AAX_Result FakeHostServices::HandleAssertFailure (const char* file, int32_t line, const char* expression, int32_t flags) const
{
    return record ("HandleAssertFailure", file, line, expression, flags);
}

// ---- host ---------------------------------------------------------------------------------------

FakeHost::FakeHost (std::shared_ptr<CallLog> log, HostConfig hostConfig)
    : FakeBase (std::move (log)), config (std::move (hostConfig))
{
}

// Gives back the creator's references taken in hand. A component that a client still holds lives
// on until its last Release, but the raw pointers in these lists must not be used once the host is
// gone.
FakeHost::~FakeHost()
{
    for (auto* o : collections) o->Release();
    for (auto* o : effectDescriptors) o->Release();
    for (auto* o : componentDescriptors) o->Release();
    for (auto* o : propertyMaps) o->Release();
    for (auto* o : hostServices) o->Release();
    // The header only forward declares FakePageTable; this call and the `new` in CreateComponent
    // need the full type, hence the include of FakeRuntime.h.
    for (auto* o : pageTables) o->Release();
}

// Reads the config at each query and uses no offers, so versions changed between two queries take
// effect at once, while setVersion has no influence on the host.
ACFRESULT FakeHost::QueryInterface (const acfIID& iid, void** out)
{
    if (out == nullptr)
        return ACF_E_POINTER;
    *out = nullptr;
    void* answerPointer = nullptr;
    // Answered whatever the config says. It is the same address as the component factory, so a
    // host with factoryVersion 0 still has its identity.
    if (iid == IID_IACFUnknown)
        answerPointer = unknown();
    else if (iid == IID_IACFComponentFactory && config.factoryVersion >= 1)
    {
        if (config.factoryGivesNull)
            return ACF_OK; // success with nothing: the broken host the wrappers must survive
        answerPointer = static_cast<IACFComponentFactory*> (this);
    }
    else if (iid == IID_IAAXDescriptionHostV1 && config.descriptionHostVersion >= 1)
        answerPointer = static_cast<AAX_IACFDescriptionHost*> (this);
    else if (iid == IID_IACFDefinition && config.definitionVersion >= 1)
        answerPointer = static_cast<IACFDefinition*> (this);

    if (answerPointer == nullptr)
        return ACF_E_NOINTERFACE;
    *out = answerPointer;
    // This reference is the caller's to release: a fresh host goes from 1 to 2. The refusals
    // above, and the success that hands out nothing, leave the count alone.
    addRef();
    return ACF_OK;
}

// Stores the object before querying it, so it stays in the list even when the interface is
// refused. With propertyMapVersion 0, for example, a request for V1 fails but propertyMaps still
// gains an entry. An interface that is handed out carries a reference of its own, apart from the
// one the host keeps.
template <class T>
ACFRESULT FakeHost::hand (T* object, std::vector<T*>& keep, const acfIID& iid, void** out)
{
    keep.push_back (object); // the creator's reference stays with the host
    return object->QueryInterface (iid, out);
}

// Picks the fake by component ID and builds it from the config as it is at that moment; later
// config changes touch only components made afterwards. `outer` is logged but not used for
// aggregation. An ID that matches nothing ends as kind "unknown" with ACF_E_NOINTERFACE.
ACFRESULT FakeHost::CreateComponent (const acfCLSID& componentID, IACFUnknown* outer, const acfIID& iid, void** out)
{
    if (out == nullptr)
        return ACF_E_POINTER;
    *out = nullptr;
    const char* kind = "unknown";
    ACFRESULT result = ACF_E_NOINTERFACE;
    if (componentID == AAXCompID_AAXCollection)
    {
        kind = "collection";
        result = hand (new FakeCollection (sharedLog(), config.collectionVersion, config.collectionAnswersPluginDefinition), collections, iid, out);
    }
    else if (componentID == AAXCompID_AAXEffectDescriptor)
    {
        kind = "effectdescriptor";
        result = hand (new FakeEffectDescriptor (sharedLog(), config.effectDescriptorVersion), effectDescriptors, iid, out);
    }
    else if (componentID == AAXCompID_AAXComponentDescriptor)
    {
        kind = "componentdescriptor";
        result = hand (new FakeComponentDescriptor (sharedLog(), config.componentDescriptorVersion), componentDescriptors, iid, out);
    }
    else if (componentID == AAXCompID_AAXPropertyMap)
    {
        kind = "propertymap";
        // The host passes itself without adding a reference. The map forwards only the description
        // host query to it.
        result = hand (new FakePropertyMap (sharedLog(), config.propertyMapVersion,
                                            config.propertyMapsAnswerDescriptionHost ? unknown() : nullptr),
                       propertyMaps, iid, out);
    }
    else if (componentID == AAXCompID_PageTable)
    {
        kind = "pagetable";
        result = hand (new FakePageTable (sharedLog(), config.pageTableVersion), pageTables, iid, out);
    }
    else if (componentID == AAXCompID_HostServices)
    {
        kind = "hostservices";
        result = hand (new FakeHostServices (sharedLog(), config.hostServicesVersion, config.traceListener), hostServices, iid, out);
    }
    // Logged last because the entry includes whether the query succeeded. It bypasses record, so
    // setResult cannot alter this method, and a call with a null `out` has returned before this
    // point and leaves no entry.
    log().add (formatCall ("CreateComponent", std::string (kind), outer, ACFSUCCEEDED (result)));
    return result;
}

// Each match makes a new object with a copy of the config entry. Its single reference goes to the
// caller, and the host keeps no list of these. The feature ID is not in the log, and the forced
// result is ignored.
AAX_Result FakeHost::AcquireFeatureProperties (const acfUID& featureID, IACFUnknown** outFeatureInfo)
{
    record ("AcquireFeatureProperties");
    if (outFeatureInfo == nullptr)
        return AAX_ERROR_NULL_ARGUMENT;
    *outFeatureInfo = nullptr;
    // Searched in order, so the first of two entries with the same ID wins. Without a match the
    // output stays null.
    for (const auto& feature : config.features)
    {
        if (feature.first == featureID)
        {
            *outFeatureInfo = static_cast<AAX_IACFFeatureInfo*> (new FakeFeatureInfo (sharedLog(), feature.second));
            return AAX_SUCCESS;
        }
    }
    return AAX_ERROR_UNKNOWN_ID;
}
} // namespace vexley::fakehost
