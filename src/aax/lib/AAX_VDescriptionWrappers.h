/*
 * Registration runs down a chain of factories and back up through the add calls: the collection
 * hands out effect descriptors, an effect descriptor hands out component descriptors, and all
 * three hand out property maps. A caller fills an inner object and then passes it to the outer
 * one, for example to AddComponent and after that to AddEffect. Handed-out wrappers sit in lists
 * inside the object that made them, so a caller must not delete them or use them once that object
 * is gone. The description host and the feature info stand beside this chain and answer what the
 * host supports.
 */
#pragma once
// Wrappers over the host's description objects, used while the bundle registers its effect.
// Each makes its host object through the host's component factory, asks for every version it knows and
// answers with a fixed result where the host lacks one. A wrapper owns every wrapper it hands out.
// Threads: the registering thread only.

#include "aax/lib/AAX_IDescriptionWrappers.h"
#include "aax/lib/ACFUnknown.h"

#include <map>
#include <memory>
#include <vector>

class AAX_VPropertyMap : public AAX_IPropertyMap
{
public:
    /** A new map made by the host's factory; null without a host or without a factory. */
    static AAX_VPropertyMap* Create (IACFUnknown* host);
    /** A map over an existing host property object (feature properties). */
    static AAX_VPropertyMap* Acquire (IACFUnknown* propertyObject);
    ~AAX_VPropertyMap() override;

    AAX_CBoolean GetProperty (AAX_EProperty id, AAX_CPropertyValue* outValue) const override;
    // The value comes back as an untyped pointer, so the caller must know which type was stored
    // under the id.
    AAX_CBoolean GetPointerProperty (AAX_EProperty id, const void** outValue) const override;
    AAX_Result AddProperty (AAX_EProperty id, AAX_CPropertyValue value) override;
    AAX_Result AddPointerProperty (AAX_EProperty id, const void* value) override;
    // Overload resolution picks this version for string literals and other char pointers, while
    // pointers to other types go to the const void* version. A bare nullptr matches both equally
    // and does not compile without a cast.
    AAX_Result AddPointerProperty (AAX_EProperty id, const char* value) override;
    AAX_Result RemoveProperty (AAX_EProperty id) override;
    AAX_Result AddPropertyWithIDArray (AAX_EProperty id, const AAX_SPlugInIdentifierTriad* ids, uint32_t count) override;
    // Hands back a pointer and a count instead of filling a buffer of the caller's, so the array
    // stays someone else's storage and must not be freed or changed by the caller.
    AAX_CBoolean GetPropertyWithIDArray (AAX_EProperty id, const AAX_SPlugInIdentifierTriad** outIDs, uint32_t* outCount) const override;
    IACFUnknown* GetIUnknown() override;

    // Tells whether a description host was found for this map; it only tests the stored pointer
    // and asks the host nothing.
    bool HasDescriptionHost() const { return static_cast<bool> (mDescriptionHost); }

private:
    // Private, so a map can only come from Create or Acquire. It leaves the interface pointers
    // empty, and a map is of use only once one of those two has attached a host object.
    AAX_VPropertyMap() = default;
    void QueryVersions();
    void FindDescriptionHost (IACFUnknown* candidate);

    // One pointer for each interface version. They are separate because a host may offer the first
    // and lack a later one, so code must test the pointer it is about to use and not infer it from
    // another.
    ACFPtr<AAX_IACFPropertyMap> mIPropertyMap;
    ACFPtr<AAX_IACFPropertyMap_V2> mIPropertyMapV2;
    ACFPtr<AAX_IACFPropertyMap_V3> mIPropertyMapV3;
    ACFPtr<AAX_IACFDescriptionHost> mDescriptionHost;
    // Holds one pointer for each property id on this side of the host boundary. Only the address
    // is stored, so whatever it points to must outlive its use through this map.
    std::map<AAX_EProperty, const void*> mLocalPointerProperties;
};

class AAX_VFeatureInfo : public AAX_IFeatureInfo
{
public:
    AAX_VFeatureInfo (IACFUnknown* featureInfo, const acfUID& featureID);
    ~AAX_VFeatureInfo() override;

    // The level comes back through the reference and the return value carries the error, so the
    // result has to be checked before the level is trusted.
    AAX_Result SupportLevel (AAX_ESupportLevel& outLevel) const override;
    // No member of this class can hold the returned map, unlike the descriptors below with their
    // lists of maps.
    const AAX_IPropertyMap* AcquireProperties() const override;
    // Returns a reference to the member, which is valid only as long as this object lives; copy
    // the id to keep it longer.
    const acfUID& ID() const override { return mFeatureID; }

private:
    // A copy of the id given at construction, so the caller's own id may go out of scope.
    acfUID mFeatureID;
    ACFPtr<AAX_IACFFeatureInfo> mIFeature;
};

class AAX_VDescriptionHost : public AAX_IDescriptionHost
{
public:
    explicit AAX_VDescriptionHost (IACFUnknown* host);
    ~AAX_VDescriptionHost() override;

    const AAX_IFeatureInfo* AcquireFeatureProperties (const acfUID& featureID) const override;

    // False means that no description host interface is held, in which case feature queries have
    // nothing to ask.
    bool Supported() const { return static_cast<bool> (mDescriptionHost); }
    // A borrowed pointer, null when the host gave no definition. It stays owned by the member
    // here, so the caller must not release it.
    IACFDefinition* HostDefinition() const { return mHostInformation.get(); }

private:
    ACFPtr<AAX_IACFDescriptionHost> mDescriptionHost;
    ACFPtr<IACFDefinition> mHostInformation;
};

class AAX_VComponentDescriptor : public AAX_IComponentDescriptor
{
public:
    explicit AAX_VComponentDescriptor (IACFUnknown* host);
    ~AAX_VComponentDescriptor() override;

    AAX_Result Clear() override;
    AAX_Result AddAudioIn (AAX_CFieldIndex field) override;
    AAX_Result AddAudioOut (AAX_CFieldIndex field) override;
    AAX_Result AddAudioBufferLength (AAX_CFieldIndex field) override;
    AAX_Result AddSampleRate (AAX_CFieldIndex field) override;
    AAX_Result AddClock (AAX_CFieldIndex field) override;
    AAX_Result AddSideChainIn (AAX_CFieldIndex field) override;
    AAX_Result AddDataInPort (AAX_CFieldIndex field, uint32_t packetSize, AAX_EDataInPortType type) override;
    AAX_Result AddAuxOutputStem (AAX_CFieldIndex field, int32_t stemFormat, const char* name) override;
    AAX_Result AddPrivateData (AAX_CFieldIndex field, int32_t dataSize, uint32_t options) override;
    AAX_Result AddTemporaryData (AAX_CFieldIndex field, uint32_t dataElementSize) override;
    AAX_Result AddDmaInstance (AAX_CFieldIndex field, AAX_IDma::EMode mode) override;
    AAX_Result AddMeters (AAX_CFieldIndex field, const AAX_CTypeID* meterIDs, uint32_t meterCount) override;
    AAX_Result AddMIDINode (AAX_CFieldIndex field, AAX_EMIDINodeType type, const char* name, uint32_t channelMask) override;
    AAX_Result AddReservedField (AAX_CFieldIndex field, uint32_t fieldType) override;
    // Const for the caller, though the new map has to be kept in mPropertyMaps, which is why that
    // list is mutable.
    AAX_IPropertyMap* NewPropertyMap() const override;
    AAX_IPropertyMap* DuplicatePropertyMap (AAX_IPropertyMap* map) const override;
    AAX_Result AddProcessProc_Native (AAX_CProcessProc proc, AAX_IPropertyMap* properties, AAX_CInstanceInitProc instanceInit,
                                      AAX_CBackgroundProc background, AAX_CSelector* outProcID) override;
    AAX_Result AddProcessProc_TI (const char* dllFileName, const char* procName, AAX_IPropertyMap* properties,
                                  const char* instanceInitName, const char* backgroundName, AAX_CSelector* outProcID) override;
    // The ids go to an array supplied by the caller, and capacity states how many entries it has
    // room for; the two calls above return a single id each.
    AAX_Result AddProcessProc (AAX_IPropertyMap* properties, AAX_CSelector* outProcIDs, int32_t capacity) override;

    /** The host's version-1 interface (what the effect descriptor hands to the host). */
    IACFUnknown* GetIUnknown() const { return mIComponentDescriptor.get(); }

private:
    AAX_Result AddProcessProcsFromProperties (AAX_IPropertyMap* properties, AAX_CSelector* outProcIDs, int32_t capacity);

    ACFPtr<IACFUnknown> mUnkHost;
    ACFPtr<AAX_IACFComponentDescriptor> mIComponentDescriptor;
    ACFPtr<AAX_IACFComponentDescriptor_V2> mIComponentDescriptorV2;
    ACFPtr<AAX_IACFComponentDescriptor_V3> mIComponentDescriptorV3;
    // Each map is a separate heap object, so pointers already handed out stay valid when the
    // vector grows and moves its elements. Being declared last, the list is destroyed first, while
    // the host interfaces above are still held.
    mutable std::vector<std::unique_ptr<AAX_VPropertyMap>> mPropertyMaps;
};

class AAX_VEffectDescriptor : public AAX_IEffectDescriptor
{
public:
    explicit AAX_VEffectDescriptor (IACFUnknown* host);
    ~AAX_VEffectDescriptor() override;

    AAX_IComponentDescriptor* NewComponentDescriptor() const override;
    AAX_Result AddComponent (AAX_IComponentDescriptor* component) override;
    AAX_Result AddName (const char* name) override;
    AAX_Result AddCategory (uint32_t category) override;
    AAX_Result AddCategoryBypassParameter (uint32_t category, AAX_CParamID parameterID) override;
    AAX_Result AddProcPtr (void* procPtr, AAX_CProcPtrID procID) override;
    AAX_IPropertyMap* NewPropertyMap() const override;
    AAX_Result SetProperties (AAX_IPropertyMap* properties) override;
    AAX_Result AddResourceInfo (AAX_EResourceType type, const char* info) override;
    AAX_Result AddMeterDescription (AAX_CTypeID meterID, const char* name, AAX_IPropertyMap* properties) override;
    AAX_Result AddControlMIDINode (AAX_CTypeID nodeID, AAX_EMIDINodeType type, const char* name, uint32_t channelMask) override;

    // A borrowed pointer to the version-1 descriptor, or null when the host supplied none.
    IACFUnknown* GetIUnknown() const { return mIEffectDescriptor.get(); }

private:
    ACFPtr<IACFUnknown> mUnkHost;
    ACFPtr<AAX_IACFEffectDescriptor> mIEffectDescriptor;
    ACFPtr<AAX_IACFEffectDescriptor_V2> mIEffectDescriptorV2;
    // Members are destroyed in reverse order: the property maps go first, then the component
    // descriptors, and the host interfaces last. Keep both lists below the interface pointers to
    // preserve this.
    mutable std::vector<std::unique_ptr<AAX_VComponentDescriptor>> mComponentDescriptors;
    mutable std::vector<std::unique_ptr<AAX_VPropertyMap>> mPropertyMaps;
};

class AAX_VCollection : public AAX_ICollection
{
public:
    explicit AAX_VCollection (IACFUnknown* host);
    ~AAX_VCollection() override;

    AAX_IEffectDescriptor* NewDescriptor() const override;
    AAX_Result AddEffect (const char* effectID, AAX_IEffectDescriptor* descriptor) override;
    AAX_Result SetManufacturerName (const char* name) override;
    AAX_Result AddPackageName (const char* name) override;
    AAX_Result SetPackageVersion (uint32_t version) override;
    AAX_IPropertyMap* NewPropertyMap() const override;
    AAX_Result SetProperties (AAX_IPropertyMap* properties) override;
    AAX_IDescriptionHost* DescriptionHost() override;
    const AAX_IDescriptionHost* DescriptionHost() const override;
    IACFDefinition* HostDefinition() const override;

    /** The host's collection component (what answers the plug-in definition), or null. */
    IACFUnknown* GetIUnknown() const { return mICollection.get(); }

private:
    ACFPtr<IACFUnknown> mUnkHost;
    ACFPtr<AAX_IACFCollection> mICollection;
    // Held by value and built from the constructor's host argument, so it exists even when the
    // host offers no description interface; Supported() tells the two cases apart.
    AAX_VDescriptionHost mDescriptionHost;
    // Owns the effect descriptors, and through them their component descriptors and maps, so
    // destroying the collection ends the life of the whole tree.
    mutable std::vector<std::unique_ptr<AAX_VEffectDescriptor>> mEffectDescriptors;
    mutable std::vector<std::unique_ptr<AAX_VPropertyMap>> mPropertyMaps;
};
