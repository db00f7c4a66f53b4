/*
 * Declares the abstract classes through which a plug-in describes itself to the host. A collection
 * hands out effect descriptors, an effect descriptor hands out component descriptors, and these
 * parents also hand out property maps. The caller fills an object and then gives it back through
 * AddComponent, AddEffect, SetProperties or one of the process-procedure calls; creating it does
 * not register it. Objects from the New methods belong to their parent, while those from the
 * Acquire methods belong to the caller.
 */
#pragma once
// Plain interfaces over the host's description objects; the AAX_V... wrappers implement them.

#include "aax/interfaces/AAX_Interfaces.h"

class AAX_IPropertyMap
{
public:
    virtual ~AAX_IPropertyMap() = default;
    // The property getters answer with a found flag, not a result code. The two read in opposite
    // ways: AAX_SUCCESS is 0, whereas 0 here means that no value was given.
    virtual AAX_CBoolean GetProperty (AAX_EProperty id, AAX_CPropertyValue* outValue) const = 0;
    virtual AAX_CBoolean GetPointerProperty (AAX_EProperty id, const void** outValue) const = 0;
    virtual AAX_Result AddProperty (AAX_EProperty id, AAX_CPropertyValue value) = 0;
    virtual AAX_Result AddPointerProperty (AAX_EProperty id, const void* value) = 0;
    // A string argument selects this overload over the const void* one; the wrapper treats both
    // alike and stores the pointer, so the text must stay alive.
    virtual AAX_Result AddPointerProperty (AAX_EProperty id, const char* value) = 0;
    virtual AAX_Result RemoveProperty (AAX_EProperty id) = 0;
    virtual AAX_Result AddPropertyWithIDArray (AAX_EProperty id, const AAX_SPlugInIdentifierTriad* ids, uint32_t count) = 0;
    virtual AAX_CBoolean GetPropertyWithIDArray (AAX_EProperty id, const AAX_SPlugInIdentifierTriad** outIDs, uint32_t* outCount) const = 0;
    // The host object behind the map, which is what the host calls take in place of this
    // interface; null when there is none.
    virtual IACFUnknown* GetIUnknown() = 0;
};

class AAX_IFeatureInfo
{
public:
    virtual ~AAX_IFeatureInfo() = default;
    // Read outLevel only after a success result; the wrapper does not write it when it has no host
    // object.
    virtual AAX_Result SupportLevel (AAX_ESupportLevel& outLevel) const = 0;
    /** A new property map that the caller owns, or null. */
    virtual const AAX_IPropertyMap* AcquireProperties() const = 0;
    // The identifier the information was asked for with.
    virtual const acfUID& ID() const = 0;
};

class AAX_IDescriptionHost
{
public:
    virtual ~AAX_IDescriptionHost() = default;
    /** A new feature-information object that the caller owns, or null. */
    virtual const AAX_IFeatureInfo* AcquireFeatureProperties (const acfUID& featureID) const = 0;
};

class AAX_IComponentDescriptor
{
public:
    virtual ~AAX_IComponentDescriptor() = default;
    virtual AAX_Result Clear() = 0;
    virtual AAX_Result AddAudioIn (AAX_CFieldIndex field) = 0;
    virtual AAX_Result AddAudioOut (AAX_CFieldIndex field) = 0;
    virtual AAX_Result AddAudioBufferLength (AAX_CFieldIndex field) = 0;
    virtual AAX_Result AddSampleRate (AAX_CFieldIndex field) = 0;
    virtual AAX_Result AddClock (AAX_CFieldIndex field) = 0;
    virtual AAX_Result AddSideChainIn (AAX_CFieldIndex field) = 0;
    virtual AAX_Result AddDataInPort (AAX_CFieldIndex field, uint32_t packetSize, AAX_EDataInPortType type) = 0;
    virtual AAX_Result AddAuxOutputStem (AAX_CFieldIndex field, int32_t stemFormat, const char* name) = 0;
    virtual AAX_Result AddPrivateData (AAX_CFieldIndex field, int32_t dataSize, uint32_t options) = 0;
    virtual AAX_Result AddTemporaryData (AAX_CFieldIndex field, uint32_t dataElementSize) = 0;
    virtual AAX_Result AddDmaInstance (AAX_CFieldIndex field, AAX_IDma::EMode mode) = 0;
    virtual AAX_Result AddMeters (AAX_CFieldIndex field, const AAX_CTypeID* meterIDs, uint32_t meterCount) = 0;
    virtual AAX_Result AddMIDINode (AAX_CFieldIndex field, AAX_EMIDINodeType type, const char* name, uint32_t channelMask) = 0;
    virtual AAX_Result AddReservedField (AAX_CFieldIndex field, uint32_t fieldType) = 0;
    /** A new map owned by this descriptor. */
    virtual AAX_IPropertyMap* NewPropertyMap() const = 0;
    // The copy is owned by this descriptor, like a map from NewPropertyMap. A null source gives a
    // new map with nothing copied into it.
    virtual AAX_IPropertyMap* DuplicatePropertyMap (AAX_IPropertyMap* map) const = 0;
    virtual AAX_Result AddProcessProc_Native (AAX_CProcessProc proc, AAX_IPropertyMap* properties, AAX_CInstanceInitProc instanceInit,
                                              AAX_CBackgroundProc background, AAX_CSelector* outProcID) = 0;
    // Takes the procedures by name, within the named DLL, where the native variant takes function
    // pointers.
    virtual AAX_Result AddProcessProc_TI (const char* dllFileName, const char* procName, AAX_IPropertyMap* properties,
                                          const char* instanceInitName, const char* backgroundName, AAX_CSelector* outProcID) = 0;
    // The wrapper's own fallback ends the list in outProcIDs with a 0, and capacity must count
    // that entry: two procedures need room for three selectors.
    virtual AAX_Result AddProcessProc (AAX_IPropertyMap* properties, AAX_CSelector* outProcIDs, int32_t capacity) = 0;
};

class AAX_IEffectDescriptor
{
public:
    virtual ~AAX_IEffectDescriptor() = default;
    /** A new component descriptor owned by this descriptor. */
    virtual AAX_IComponentDescriptor* NewComponentDescriptor() const = 0;
    // Expects a descriptor from NewComponentDescriptor; the wrapper can only find the host object
    // of its own class.
    virtual AAX_Result AddComponent (AAX_IComponentDescriptor* component) = 0;
    virtual AAX_Result AddName (const char* name) = 0;
    virtual AAX_Result AddCategory (uint32_t category) = 0;
    virtual AAX_Result AddCategoryBypassParameter (uint32_t category, AAX_CParamID parameterID) = 0;
    virtual AAX_Result AddProcPtr (void* procPtr, AAX_CProcPtrID procID) = 0;
    virtual AAX_IPropertyMap* NewPropertyMap() const = 0;
    virtual AAX_Result SetProperties (AAX_IPropertyMap* properties) = 0;
    virtual AAX_Result AddResourceInfo (AAX_EResourceType type, const char* info) = 0;
    virtual AAX_Result AddMeterDescription (AAX_CTypeID meterID, const char* name, AAX_IPropertyMap* properties) = 0;
    virtual AAX_Result AddControlMIDINode (AAX_CTypeID nodeID, AAX_EMIDINodeType type, const char* name, uint32_t channelMask) = 0;
};

class AAX_ICollection
{
public:
    // Destroying the collection also destroys the descriptors and maps it handed out, so pointers
    // to them end with it.
    virtual ~AAX_ICollection() = default;
    /** A new effect descriptor owned by this collection; never null. */
    virtual AAX_IEffectDescriptor* NewDescriptor() const = 0;
    virtual AAX_Result AddEffect (const char* effectID, AAX_IEffectDescriptor* descriptor) = 0;
    virtual AAX_Result SetManufacturerName (const char* name) = 0;
    virtual AAX_Result AddPackageName (const char* name) = 0;
    virtual AAX_Result SetPackageVersion (uint32_t version) = 0;
    virtual AAX_IPropertyMap* NewPropertyMap() const = 0;
    virtual AAX_Result SetProperties (AAX_IPropertyMap* properties) = 0;
    // Null when the host offers no description interface, so test it before asking for features.
    // The collection keeps ownership.
    virtual AAX_IDescriptionHost* DescriptionHost() = 0;
    virtual const AAX_IDescriptionHost* DescriptionHost() const = 0;
    virtual IACFDefinition* HostDefinition() const = 0;
};
