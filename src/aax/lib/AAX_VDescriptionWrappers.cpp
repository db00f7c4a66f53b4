/*
 * Carries a plug-in's description to the host by wrapping host objects made through the host's
 * component factory. A new wrapper creates its host object, asks it for later interface versions
 * and keeps those it gets; a method goes to the version that has it, or returns a fixed value when
 * that version is absent. Parents own the descriptors and maps they hand out, and a wrapper passed
 * back in is reduced to its host object. Two fallbacks serve hosts without the later versions:
 * pointer properties are kept locally, and process procedures are added one by one from the
 * properties.
 */
#include "aax/lib/AAX_VDescriptionWrappers.h"

#include "aax/lib/AAX_CHostServices.h"

#include <vector>

namespace
{
// Creates a host component through the host's factory. A failed factory query leaves `out` empty;
// a factory query that succeeds with a null factory throws ACF_E_POINTER (through the empty holder).
void createHostComponent (IACFUnknown* host, const acfCLSID& componentID, const acfIID& iid, void** out)
{
    ACFPtr<IACFComponentFactory> factory;
    if (ACFFAILED (host->QueryInterface (IID_IACFComponentFactory, factory.outPtr())))
        return;
    // The result is not examined: callers test the holder behind `out`, which is the same check
    // their forwarding methods make on each call.
    factory->CreateComponent (componentID, nullptr, iid, out);
}

IACFUnknown* addRefed (IACFUnknown* p)
{
    // The members that keep the host need a counted reference of their own; otherwise the one they
    // release would be the caller's.
    if (p != nullptr)
        p->AddRef();
    return p;
}

IACFUnknown* unknownOf (AAX_IPropertyMap* map)
{
    // A null map becomes a null host object and the call still goes out, leaving the host to judge
    // it.
    return map != nullptr ? map->GetIUnknown() : nullptr;
}

bool isKnownStemFormat (AAX_CPropertyValue value)
{
    // Any and None are compared by name because the range test covers only the formats from 0 to
    // the last known one.
    return (value >= 0 && value <= AAX_eStemFormat_LastKnown) || value == AAX_eStemFormat_Any || value == AAX_eStemFormat_None;
}

bool isLocalPointerProperty (AAX_EProperty id)
{
    // Relies on the numeric order of the enumeration: an identifier placed between these two ends
    // is accepted for local storage.
    return id >= AAX_eProperty_NativeProcessProc && id <= AAX_eProperty_TIBackgroundProcName;
}
} // namespace

// Expands to a test with an early return followed by a second return, so it has to be the last
// statement of a function and cannot stand under an if without braces. `missing` is what the
// caller gets when the interface is absent. The commas inside `call` are harmless because they sit
// within its own parentheses.
#define AAX_FORWARD(ptr, missing, call) \
    if (! (ptr))                        \
        return missing;                 \
    return (ptr)->call

// ---- property map -------------------------------------------------------------------------------

AAX_VPropertyMap* AAX_VPropertyMap::Create (IACFUnknown* host)
{
    // Null comes back only for a null host or a failed factory query. NewPropertyMap passes that
    // null on, so its callers have to test for it.
    if (host == nullptr)
        return nullptr;
    ACFPtr<IACFComponentFactory> factory;
    if (ACFFAILED (host->QueryInterface (IID_IACFComponentFactory, factory.outPtr())))
        return nullptr;

    // From here on a map is returned even if the factory is empty or creates nothing. Such a map
    // has no host object: GetIUnknown gives null and the forwarding methods return their fallback
    // values.
    auto* map = new AAX_VPropertyMap();
    if (! factory)
        return map;

    factory->CreateComponent (AAXCompID_AAXPropertyMap, nullptr, IID_IAAXPropertyMapV1, map->mIPropertyMap.outPtr());
    if (map->mIPropertyMap)
    {
        // Later versions are asked of the object just created, so all three pointers speak to the
        // same property map. A failed query leaves its pointer empty, and that selects the
        // fallbacks.
        map->mIPropertyMap->QueryInterface (IID_IAAXPropertyMapV2, map->mIPropertyMapV2.outPtr());
        map->mIPropertyMap->QueryInterface (IID_IAAXPropertyMapV3, map->mIPropertyMapV3.outPtr());
    }

    // The first candidate that knows the description interface wins, as FindDescriptionHost does
    // nothing once it has one. The order is therefore the preference: host, factory, then the
    // map's own interfaces.
    map->FindDescriptionHost (host);
    map->FindDescriptionHost (factory.get());
    map->FindDescriptionHost (map->mIPropertyMapV2.get());
    map->FindDescriptionHost (map->mIPropertyMapV3.get());
    map->FindDescriptionHost (map->mIPropertyMap.get());
    return map;
}

AAX_VPropertyMap* AAX_VPropertyMap::Acquire (IACFUnknown* propertyObject)
{
    // Wraps an existing host map instead of creating one. Null gives an empty wrapper, not a null
    // pointer, unlike Create.
    auto* map = new AAX_VPropertyMap();
    if (propertyObject != nullptr)
    {
        propertyObject->QueryInterface (IID_IAAXPropertyMapV1, map->mIPropertyMap.outPtr());
        propertyObject->QueryInterface (IID_IAAXPropertyMapV2, map->mIPropertyMapV2.outPtr());
        propertyObject->QueryInterface (IID_IAAXPropertyMapV3, map->mIPropertyMapV3.outPtr());
        map->FindDescriptionHost (propertyObject);
    }
    return map;
}

AAX_VPropertyMap::~AAX_VPropertyMap() = default;

void AAX_VPropertyMap::FindDescriptionHost (IACFUnknown* candidate)
{
    // Makes repeated calls harmless and lets Create pass map interfaces that may be null.
    if (mDescriptionHost || candidate == nullptr)
        return;
    // Clears whatever a failed query may have left behind, since AddProperty decides by whether
    // this pointer is set.
    if (ACFFAILED (candidate->QueryInterface (IID_IAAXDescriptionHostV1, mDescriptionHost.outPtr())))
        mDescriptionHost.reset();
}

AAX_CBoolean AAX_VPropertyMap::GetProperty (AAX_EProperty id, AAX_CPropertyValue* outValue) const
{
    AAX_FORWARD (mIPropertyMap, AAX_CBoolean (false), GetProperty (id, outValue));
}

AAX_CBoolean AAX_VPropertyMap::GetPointerProperty (AAX_EProperty id, const void** outValue) const
{
    // When version 3 is there, the host holds the pointer properties and the local store stays
    // unused. Reading and writing make the same choice, so a value is looked for where it was put.
    if (mIPropertyMapV3)
        return mIPropertyMapV3->GetPointerProperty (id, outValue);
    const auto found = mLocalPointerProperties.find (id);
    if (found == mLocalPointerProperties.end() || outValue == nullptr)
        return false;
    *outValue = found->second;
    return true;
}

AAX_Result AAX_VPropertyMap::AddProperty (AAX_EProperty id, AAX_CPropertyValue value)
{
    // Without a description host nobody else can judge a stem format; refuse unknown ones here.
    if ((id == AAX_eProperty_InputStemFormat || id == AAX_eProperty_OutputStemFormat) && ! mDescriptionHost && ! isKnownStemFormat (value))
        return AAX_ERROR_PROPERTY_UNDEFINED;
    // The stem format test above comes first, so an unknown format is reported as
    // AAX_ERROR_PROPERTY_UNDEFINED even when there is no host map.
    AAX_FORWARD (mIPropertyMap, AAX_ERROR_NULL_OBJECT, AddProperty (id, value));
}

AAX_Result AAX_VPropertyMap::AddPointerProperty (AAX_EProperty id, const void* value)
{
    if (mIPropertyMapV3)
        return mIPropertyMapV3->AddPointerProperty (id, value);
    // The local store takes only the procedure and name properties that
    // AddProcessProcsFromProperties reads back; nothing else would look at other identifiers kept
    // here.
    if (! isLocalPointerProperty (id))
        return AAX_ERROR_UNIMPLEMENTED;
    // A second value for the same identifier replaces the first. Only the pointer is kept, so what
    // it points to must outlive its use.
    mLocalPointerProperties[id] = value;
    return AAX_SUCCESS;
}

AAX_Result AAX_VPropertyMap::AddPointerProperty (AAX_EProperty id, const char* value)
{
    // The cast picks the const void* overload. Without it this function would call itself without
    // end.
    return AddPointerProperty (id, static_cast<const void*> (value));
}

AAX_Result AAX_VPropertyMap::RemoveProperty (AAX_EProperty id)
{
    AAX_FORWARD (mIPropertyMap, AAX_ERROR_NULL_OBJECT, RemoveProperty (id));
}

AAX_Result AAX_VPropertyMap::AddPropertyWithIDArray (AAX_EProperty id, const AAX_SPlugInIdentifierTriad* ids, uint32_t count)
{
    // Identifier arrays exist only from version 2 on, and there is no local substitute as there is
    // for pointers.
    AAX_FORWARD (mIPropertyMapV2, AAX_ERROR_UNIMPLEMENTED, AddPropertyWithIDArray (id, ids, count));
}

AAX_CBoolean AAX_VPropertyMap::GetPropertyWithIDArray (AAX_EProperty id, const AAX_SPlugInIdentifierTriad** outIDs, uint32_t* outCount) const
{
    AAX_FORWARD (mIPropertyMapV2, AAX_CBoolean (false), GetPropertyWithIDArray (id, outIDs, outCount));
}

IACFUnknown* AAX_VPropertyMap::GetIUnknown()
{
    // Prefers the latest interface available; the result is null only when the wrapper has no host
    // object at all.
    if (mIPropertyMapV3)
        return mIPropertyMapV3.get();
    if (mIPropertyMapV2)
        return mIPropertyMapV2.get();
    return mIPropertyMap.get();
}

// ---- feature information and description host ---------------------------------------------------

AAX_VFeatureInfo::AAX_VFeatureInfo (IACFUnknown* featureInfo, const acfUID& featureID)
    : mFeatureID (featureID)
{
    // On null or a failed query the object still exists but is empty: ID works, SupportLevel
    // returns AAX_ERROR_NULL_OBJECT and AcquireProperties returns null.
    if (featureInfo != nullptr)
        featureInfo->QueryInterface (IID_IAAXFeatureInfoV1, mIFeature.outPtr());
}

AAX_VFeatureInfo::~AAX_VFeatureInfo() = default;

AAX_Result AAX_VFeatureInfo::SupportLevel (AAX_ESupportLevel& outLevel) const
{
    AAX_FORWARD (mIFeature, AAX_ERROR_NULL_OBJECT, SupportLevel (&outLevel));
}

const AAX_IPropertyMap* AAX_VFeatureInfo::AcquireProperties() const
{
    if (! mIFeature)
        return nullptr;
    IACFUnknown* properties = nullptr;
    // Success with a null object counts as failure too, so the code below always has an object to
    // wrap and release.
    if (mIFeature->AcquireProperties (&properties) != AAX_SUCCESS || properties == nullptr)
        return nullptr;
    // The wrapper keeps only the references of its own queries.
    AAX_VPropertyMap* map = AAX_VPropertyMap::Acquire (properties);
    // Gives back the reference received from the host. It must come after Acquire, because this
    // could be the last one keeping the object alive.
    properties->Release();
    return map;
}

AAX_VDescriptionHost::AAX_VDescriptionHost (IACFUnknown* host)
{
    if (host == nullptr)
        return;
    // The two queries are independent: a host may give its definition without offering feature
    // descriptions.
    host->QueryInterface (IID_IAAXDescriptionHostV1, mDescriptionHost.outPtr());
    host->QueryInterface (IID_IACFDefinition, mHostInformation.outPtr());
}

AAX_VDescriptionHost::~AAX_VDescriptionHost() = default;

const AAX_IFeatureInfo* AAX_VDescriptionHost::AcquireFeatureProperties (const acfUID& featureID) const
{
    if (! mDescriptionHost)
        return nullptr;
    IACFUnknown* info = nullptr;
    if (mDescriptionHost->AcquireFeatureProperties (featureID, &info) != AAX_SUCCESS || info == nullptr)
        return nullptr;
    // Takes its own reference by querying `info`, so the one received from the host can be
    // released right after. The identifier is passed along because ID answers from the wrapper,
    // not from the host.
    auto* feature = new AAX_VFeatureInfo (info, featureID);
    info->Release();
    return feature;
}

// ---- component descriptor -----------------------------------------------------------------------

AAX_VComponentDescriptor::AAX_VComponentDescriptor (IACFUnknown* host)
    : mUnkHost (addRefed (host))
{
    if (host == nullptr)
        return;
    // If this yields nothing, the descriptor stays usable as an object but its calls return
    // AAX_ERROR_NULL_OBJECT, or AAX_ERROR_UNIMPLEMENTED where version 2 is needed.
    createHostComponent (host, AAXCompID_AAXComponentDescriptor, IID_IAAXComponentDescriptorV1, mIComponentDescriptor.outPtr());
    if (mIComponentDescriptor)
    {
        mIComponentDescriptor->QueryInterface (IID_IAAXComponentDescriptorV2, mIComponentDescriptorV2.outPtr());
        mIComponentDescriptor->QueryInterface (IID_IAAXComponentDescriptorV3, mIComponentDescriptorV3.outPtr());
    }
}

AAX_VComponentDescriptor::~AAX_VComponentDescriptor() = default;

// The methods from here to AddReservedField add nothing of their own; arguments and results pass
// unchanged between the caller and the host object.
AAX_Result AAX_VComponentDescriptor::Clear() { AAX_FORWARD (mIComponentDescriptor, AAX_ERROR_NULL_OBJECT, Clear()); }
AAX_Result AAX_VComponentDescriptor::AddAudioIn (AAX_CFieldIndex f) { AAX_FORWARD (mIComponentDescriptor, AAX_ERROR_NULL_OBJECT, AddAudioIn (f)); }
AAX_Result AAX_VComponentDescriptor::AddAudioOut (AAX_CFieldIndex f) { AAX_FORWARD (mIComponentDescriptor, AAX_ERROR_NULL_OBJECT, AddAudioOut (f)); }
AAX_Result AAX_VComponentDescriptor::AddAudioBufferLength (AAX_CFieldIndex f) { AAX_FORWARD (mIComponentDescriptor, AAX_ERROR_NULL_OBJECT, AddAudioBufferLength (f)); }
AAX_Result AAX_VComponentDescriptor::AddSampleRate (AAX_CFieldIndex f) { AAX_FORWARD (mIComponentDescriptor, AAX_ERROR_NULL_OBJECT, AddSampleRate (f)); }
AAX_Result AAX_VComponentDescriptor::AddClock (AAX_CFieldIndex f) { AAX_FORWARD (mIComponentDescriptor, AAX_ERROR_NULL_OBJECT, AddClock (f)); }
AAX_Result AAX_VComponentDescriptor::AddSideChainIn (AAX_CFieldIndex f) { AAX_FORWARD (mIComponentDescriptor, AAX_ERROR_NULL_OBJECT, AddSideChainIn (f)); }
AAX_Result AAX_VComponentDescriptor::AddDataInPort (AAX_CFieldIndex f, uint32_t s, AAX_EDataInPortType t) { AAX_FORWARD (mIComponentDescriptor, AAX_ERROR_NULL_OBJECT, AddDataInPort (f, s, t)); }
AAX_Result AAX_VComponentDescriptor::AddAuxOutputStem (AAX_CFieldIndex f, int32_t s, const char* n) { AAX_FORWARD (mIComponentDescriptor, AAX_ERROR_NULL_OBJECT, AddAuxOutputStem (f, s, n)); }
AAX_Result AAX_VComponentDescriptor::AddPrivateData (AAX_CFieldIndex f, int32_t s, uint32_t o) { AAX_FORWARD (mIComponentDescriptor, AAX_ERROR_NULL_OBJECT, AddPrivateData (f, s, o)); }
// The one field method that needs version 2. AAX_ERROR_UNIMPLEMENTED lets the caller tell an older
// host from a descriptor without a host object.
AAX_Result AAX_VComponentDescriptor::AddTemporaryData (AAX_CFieldIndex f, uint32_t s) { AAX_FORWARD (mIComponentDescriptorV2, AAX_ERROR_UNIMPLEMENTED, AddTemporaryData (f, s)); }
AAX_Result AAX_VComponentDescriptor::AddDmaInstance (AAX_CFieldIndex f, AAX_IDma::EMode m) { AAX_FORWARD (mIComponentDescriptor, AAX_ERROR_NULL_OBJECT, AddDmaInstance (f, m)); }
AAX_Result AAX_VComponentDescriptor::AddMeters (AAX_CFieldIndex f, const AAX_CTypeID* ids, uint32_t n) { AAX_FORWARD (mIComponentDescriptor, AAX_ERROR_NULL_OBJECT, AddMeters (f, ids, n)); }
AAX_Result AAX_VComponentDescriptor::AddMIDINode (AAX_CFieldIndex f, AAX_EMIDINodeType t, const char* n, uint32_t m) { AAX_FORWARD (mIComponentDescriptor, AAX_ERROR_NULL_OBJECT, AddMIDINode (f, t, n, m)); }
AAX_Result AAX_VComponentDescriptor::AddReservedField (AAX_CFieldIndex f, uint32_t t) { AAX_FORWARD (mIComponentDescriptor, AAX_ERROR_NULL_OBJECT, AddReservedField (f, t)); }

AAX_IPropertyMap* AAX_VComponentDescriptor::NewPropertyMap() const
{
    // Appends to the list although the method is const, so the descriptor must not be asked for
    // maps from two threads at once. Growth moves the owning pointers, not the maps, and earlier
    // returned pointers stay valid.
    mPropertyMaps.emplace_back (AAX_VPropertyMap::Create (mUnkHost.get()));
    return mPropertyMaps.back().get();
}

AAX_IPropertyMap* AAX_VComponentDescriptor::DuplicatePropertyMap (AAX_IPropertyMap* map) const
{
    AAX_IPropertyMap* copy = NewPropertyMap();
    if (copy == nullptr || map == nullptr)
        return copy;
    // The interface cannot list what a map contains, so each identifier in the range is tried. The
    // counter is an integer because an enumeration has no ++.
    for (int32_t id = AAX_eProperty_MinProp; id <= AAX_eProperty_MaxProp; ++id)
    {
        const auto property = static_cast<AAX_EProperty> (id);
        AAX_CPropertyValue value = 0;
        const void* pointer = nullptr;
        // An integer value takes precedence; the pointer getter is asked only for identifiers
        // without one.
        if (map->GetProperty (property, &value))
            copy->AddProperty (property, value);
        else if (map->GetPointerProperty (property, &pointer))
            copy->AddPointerProperty (property, pointer);
    }
    return copy;
}

AAX_Result AAX_VComponentDescriptor::AddProcessProc_Native (AAX_CProcessProc proc, AAX_IPropertyMap* properties, AAX_CInstanceInitProc init,
                                                            AAX_CBackgroundProc background, AAX_CSelector* outProcID)
{
    AAX_FORWARD (mIComponentDescriptor, AAX_ERROR_NULL_OBJECT, AddProcessProc_Native (proc, unknownOf (properties), init, background, outProcID));
}

AAX_Result AAX_VComponentDescriptor::AddProcessProc_TI (const char* dll, const char* proc, AAX_IPropertyMap* properties, const char* init,
                                                        const char* background, AAX_CSelector* outProcID)
{
    AAX_FORWARD (mIComponentDescriptor, AAX_ERROR_NULL_OBJECT, AddProcessProc_TI (dll, proc, unknownOf (properties), init, background, outProcID));
}

AAX_Result AAX_VComponentDescriptor::AddProcessProc (AAX_IPropertyMap* properties, AAX_CSelector* outProcIDs, int32_t capacity)
{
    // A version 3 host works out the procedures from the properties itself, and null properties
    // are left for it to judge.
    if (mIComponentDescriptorV3)
        return mIComponentDescriptorV3->AddProcessProc (unknownOf (properties), outProcIDs, capacity);
    // The fallback reads the properties through this pointer and registers on the version 1
    // object, so it needs both.
    if (properties == nullptr || ! mIComponentDescriptor)
        return AAX_ERROR_NULL_OBJECT;
    return AddProcessProcsFromProperties (properties, outProcIDs, capacity);
}

// Does by hand what version 3 hosts do: it reads which plug-in identifiers are present, registers
// a native and a TI procedure accordingly, and collects their selectors. With both kinds and a
// capacity of 3 the caller receives the native selector, the TI selector and 0. With neither kind
// the result is success and the list is just the 0.
AAX_Result AAX_VComponentDescriptor::AddProcessProcsFromProperties (AAX_IPropertyMap* properties, AAX_CSelector* outProcIDs, int32_t capacity)
{
    AAX_Result result = AAX_SUCCESS;
    std::vector<AAX_CSelector> procIDs;

    AAX_CPropertyValue pluginID = 0;
    // Only the presence of the three identifiers matters; pluginID is overwritten by each query
    // and not used afterwards.
    const bool hasNative = properties->GetProperty (AAX_eProperty_PlugInID_Native, &pluginID) != 0;
    const bool hasAudioSuite = properties->GetProperty (AAX_eProperty_PlugInID_AudioSuite, &pluginID) != 0;
    const bool hasTI = properties->GetProperty (AAX_eProperty_PlugInID_TI, &pluginID) != 0;

    // Native and AudioSuite share one registration, so a map with both identifiers still yields a
    // single selector.
    if (hasNative || hasAudioSuite)
    {
        const void* processProc = nullptr;
        const void* initProc = nullptr;
        const void* backgroundProc = nullptr;
        // Absence is traced but does not end the function: the host receives a null procedure and
        // its result decides.
        if (! properties->GetPointerProperty (AAX_eProperty_NativeProcessProc, &processProc))
            AAX_CHostServices::Trace (AAX_eTracePriorityHost_High,
                                      "AAX_VComponentDescriptor: ManuallyAddProcessProcs() - no value found for AAX_eProperty_NativeProcessProc");
        // Both are optional; the pointers stay null when the property is not set.
        properties->GetPointerProperty (AAX_eProperty_NativeInstanceInitProc, &initProc);
        properties->GetPointerProperty (AAX_eProperty_NativeBackgroundProc, &backgroundProc);

        // The native procedure must not carry the buffer-length property: give it a copy without it.
        AAX_IPropertyMap* nativeProperties = properties;
        AAX_CPropertyValue bufferLength = 0;
        if (properties->GetProperty (AAX_eProperty_NativeAudioBufferLength, &bufferLength))
        {
            // Works on a copy because the caller's map must keep the buffer length: the TI
            // registration below still passes the original. The copy stays in mPropertyMaps until
            // this descriptor is destroyed.
            AAX_IPropertyMap* copy = DuplicatePropertyMap (properties);
            // A wrapper without a host object would reach the host as null properties, so in that
            // case the original map is kept.
            if (copy != nullptr && copy->GetIUnknown() != nullptr)
            {
                // Confirms that the property arrived in the copy before removing it. If it did
                // not, the failure is reported and the original map is used.
                const AAX_CBoolean gotPropertySuccess = copy->GetProperty (AAX_eProperty_NativeAudioBufferLength, &bufferLength);
                if (0 == gotPropertySuccess)
                {
                    AAX_CHostServices::HandleAssertFailure (__FILE__, __LINE__, "0 != gotPropertySuccess", 1);
                }
                else
                {
                    const AAX_Result removeNativeAudioBufferLengthResult = copy->RemoveProperty (AAX_eProperty_NativeAudioBufferLength);
                    if (AAX_SUCCESS != removeNativeAudioBufferLengthResult)
                        AAX_CHostServices::HandleAssertFailure (__FILE__, __LINE__, "AAX_SUCCESS == removeNativeAudioBufferLengthResult", 1);
                    nativeProperties = copy;
                }
            }
        }

        AAX_CSelector id = 0;
        // The properties hold procedures as const void*, so const is cast away before the pointer
        // is turned back into a function pointer. That conversion depends on the platform giving
        // both pointer kinds the same representation.
        result = AddProcessProc_Native (reinterpret_cast<AAX_CProcessProc> (const_cast<void*> (processProc)), nativeProperties,
                                        reinterpret_cast<AAX_CInstanceInitProc> (const_cast<void*> (initProc)),
                                        reinterpret_cast<AAX_CBackgroundProc> (const_cast<void*> (backgroundProc)), &id);
        if (result == AAX_SUCCESS)
            procIDs.push_back (id);
    }

    // Skipped after a failed native registration, whose error is then returned. Without a native
    // part the result is still success from the start.
    if (result == AAX_SUCCESS && hasTI)
    {
        const void* dll = nullptr;
        const void* proc = nullptr;
        const void* init = nullptr;
        const void* background = nullptr;
        // For TI these properties hold C strings, not code addresses, which is why they are cast
        // to const char* below.
        if (! properties->GetPointerProperty (AAX_eProperty_TIDLLFileName, &dll))
            AAX_CHostServices::Trace (AAX_eTracePriorityHost_High,
                                      "AAX_VComponentDescriptor: ManuallyAddProcessProcs() - no value found for AAX_eProperty_TIDLLFileName");
        if (! properties->GetPointerProperty (AAX_eProperty_TIProcessProc, &proc))
            AAX_CHostServices::Trace (AAX_eTracePriorityHost_High,
                                      "AAX_VComponentDescriptor: ManuallyAddProcessProcs() - no value found for AAX_eProperty_TIProcessProc");
        properties->GetPointerProperty (AAX_eProperty_TIInstanceInitProcName, &init);
        properties->GetPointerProperty (AAX_eProperty_TIBackgroundProcName, &background);

        AAX_CSelector id = 0;
        result = AddProcessProc_TI (static_cast<const char*> (dll), static_cast<const char*> (proc), properties, static_cast<const char*> (init),
                                    static_cast<const char*> (background), &id);
        if (result == AAX_SUCCESS)
            procIDs.push_back (id);
    }

    // A null outProcIDs means that the caller does not want the selectors; capacity is then
    // ignored.
    if (result == AAX_SUCCESS && outProcIDs != nullptr)
    {
        // Strictly less, to leave room for the closing 0: two selectors fit a capacity of 3 but
        // not 2. Both sides are widened to signed 64 bits so that a negative capacity compares as
        // too small, not as a huge unsigned number.
        if (static_cast<int64_t> (procIDs.size()) < static_cast<int64_t> (capacity))
        {
            for (size_t i = 0; i < procIDs.size(); ++i)
                outProcIDs[i] = procIDs[i];
            outProcIDs[procIDs.size()] = 0;
        }
        else
        {
            result = AAX_ERROR_ARGUMENT_BUFFER_OVERFLOW;
        }
    }
    return result;
}

// ---- effect descriptor --------------------------------------------------------------------------

AAX_VEffectDescriptor::AAX_VEffectDescriptor (IACFUnknown* host)
    : mUnkHost (addRefed (host))
{
    if (host == nullptr)
        return;
    createHostComponent (host, AAXCompID_AAXEffectDescriptor, IID_IAAXEffectDescriptorV1, mIEffectDescriptor.outPtr());
    // Version 2 is needed only by AddControlMIDINode; without it the other methods work as usual.
    if (mIEffectDescriptor)
        mIEffectDescriptor->QueryInterface (IID_IAAXEffectDescriptorV2, mIEffectDescriptorV2.outPtr());
}

AAX_VEffectDescriptor::~AAX_VEffectDescriptor() = default;

AAX_IComponentDescriptor* AAX_VEffectDescriptor::NewComponentDescriptor() const
{
    // The child gets the same host and creates its own host object through it. The returned
    // pointer is never null, though the descriptor behind it may have no host object.
    mComponentDescriptors.push_back (std::make_unique<AAX_VComponentDescriptor> (mUnkHost.get()));
    return mComponentDescriptors.back().get();
}

AAX_Result AAX_VEffectDescriptor::AddComponent (AAX_IComponentDescriptor* component)
{
    // The interface has no way to reach the host object, so the wrapper class must be recovered
    // first. A null or foreign component becomes a null argument to the host.
    auto* ours = dynamic_cast<AAX_VComponentDescriptor*> (component);
    IACFUnknown* unknown = ours != nullptr ? ours->GetIUnknown() : nullptr;
    AAX_FORWARD (mIEffectDescriptor, AAX_ERROR_NULL_OBJECT, AddComponent (unknown));
}

AAX_Result AAX_VEffectDescriptor::AddName (const char* n) { AAX_FORWARD (mIEffectDescriptor, AAX_ERROR_NULL_OBJECT, AddName (n)); }
AAX_Result AAX_VEffectDescriptor::AddCategory (uint32_t c) { AAX_FORWARD (mIEffectDescriptor, AAX_ERROR_NULL_OBJECT, AddCategory (c)); }
AAX_Result AAX_VEffectDescriptor::AddCategoryBypassParameter (uint32_t c, AAX_CParamID p) { AAX_FORWARD (mIEffectDescriptor, AAX_ERROR_NULL_OBJECT, AddCategoryBypassParameter (c, p)); }
AAX_Result AAX_VEffectDescriptor::AddProcPtr (void* p, AAX_CProcPtrID id) { AAX_FORWARD (mIEffectDescriptor, AAX_ERROR_NULL_OBJECT, AddProcPtr (p, id)); }
// The host receives the object behind the map, not the wrapper; AddMeterDescription does the same
// with its map.
AAX_Result AAX_VEffectDescriptor::SetProperties (AAX_IPropertyMap* p) { AAX_FORWARD (mIEffectDescriptor, AAX_ERROR_NULL_OBJECT, SetProperties (unknownOf (p))); }
AAX_Result AAX_VEffectDescriptor::AddResourceInfo (AAX_EResourceType t, const char* i) { AAX_FORWARD (mIEffectDescriptor, AAX_ERROR_NULL_OBJECT, AddResourceInfo (t, i)); }
AAX_Result AAX_VEffectDescriptor::AddMeterDescription (AAX_CTypeID m, const char* n, AAX_IPropertyMap* p) { AAX_FORWARD (mIEffectDescriptor, AAX_ERROR_NULL_OBJECT, AddMeterDescription (m, n, unknownOf (p))); }
AAX_Result AAX_VEffectDescriptor::AddControlMIDINode (AAX_CTypeID id, AAX_EMIDINodeType t, const char* n, uint32_t m) { AAX_FORWARD (mIEffectDescriptorV2, AAX_ERROR_UNIMPLEMENTED, AddControlMIDINode (id, t, n, m)); }

AAX_IPropertyMap* AAX_VEffectDescriptor::NewPropertyMap() const
{
    // Null here if Create returned null, yet the empty entry stays in the list.
    mPropertyMaps.emplace_back (AAX_VPropertyMap::Create (mUnkHost.get()));
    return mPropertyMaps.back().get();
}

// ---- collection ---------------------------------------------------------------------------------

AAX_VCollection::AAX_VCollection (IACFUnknown* host)
    : mUnkHost (addRefed (host)), mDescriptionHost (host)
{
    if (host == nullptr)
        return;
    // A collection without a host object can still hand out descriptors, but AddEffect and the
    // setters return AAX_ERROR_NULL_OBJECT.
    createHostComponent (host, AAXCompID_AAXCollection, IID_IAAXCollectionV1, mICollection.outPtr());
}

AAX_VCollection::~AAX_VCollection()
{
    // Descriptors first: they hold references to host objects that the collection may own.
    mEffectDescriptors.clear();
    // Clearing by hand fixes the order whatever order the members are declared in. The
    // collection's own host pointers are members too and go only after this body has run.
    mPropertyMaps.clear();
}

AAX_IEffectDescriptor* AAX_VCollection::NewDescriptor() const
{
    // The collection owns the descriptor even if it is never passed to AddEffect; the host learns
    // of it only through that call.
    mEffectDescriptors.push_back (std::make_unique<AAX_VEffectDescriptor> (mUnkHost.get()));
    return mEffectDescriptors.back().get();
}

AAX_Result AAX_VCollection::AddEffect (const char* effectID, AAX_IEffectDescriptor* descriptor)
{
    // Refused here, before the host is called, whereas AddComponent lets a null through as a null
    // argument.
    if (descriptor == nullptr)
        return AAX_ERROR_NULL_OBJECT;
    auto* ours = dynamic_cast<AAX_VEffectDescriptor*> (descriptor);
    AAX_FORWARD (mICollection, AAX_ERROR_NULL_OBJECT, AddEffect (effectID, ours != nullptr ? ours->GetIUnknown() : nullptr));
}

AAX_Result AAX_VCollection::SetManufacturerName (const char* n) { AAX_FORWARD (mICollection, AAX_ERROR_NULL_OBJECT, SetManufacturerName (n)); }
AAX_Result AAX_VCollection::AddPackageName (const char* n) { AAX_FORWARD (mICollection, AAX_ERROR_NULL_OBJECT, AddPackageName (n)); }
AAX_Result AAX_VCollection::SetPackageVersion (uint32_t v) { AAX_FORWARD (mICollection, AAX_ERROR_NULL_OBJECT, SetPackageVersion (v)); }
AAX_Result AAX_VCollection::SetProperties (AAX_IPropertyMap* p) { AAX_FORWARD (mICollection, AAX_ERROR_NULL_OBJECT, SetProperties (unknownOf (p))); }

AAX_IPropertyMap* AAX_VCollection::NewPropertyMap() const
{
    mPropertyMaps.emplace_back (AAX_VPropertyMap::Create (mUnkHost.get()));
    return mPropertyMaps.back().get();
}

AAX_IDescriptionHost* AAX_VCollection::DescriptionHost()
{
    // Points into this collection, so it must not be deleted and must not be used after the
    // collection is gone.
    return mDescriptionHost.Supported() ? &mDescriptionHost : nullptr;
}

const AAX_IDescriptionHost* AAX_VCollection::DescriptionHost() const
{
    return mDescriptionHost.Supported() ? &mDescriptionHost : nullptr;
}

IACFDefinition* AAX_VCollection::HostDefinition() const
{
    // Not tied to Supported(), so a definition can be available even when DescriptionHost returns
    // null.
    return mDescriptionHost.HostDefinition();
}

#undef AAX_FORWARD
