#pragma once
// Recording fakes of the host's description side: the host object with its component factory and
// description host, the collection, effect and component descriptors, property maps, feature
// information and host services. Threads: the registering thread (the log itself is thread-safe).

#include "aax/fakehost/FakeBase.h"

#include <functional>

namespace vexley::fakehost
{
class FakePageTable;

class FakePropertyMap : public FakeBase, public AAX_IACFPropertyMap_V3
{
public:
    /** `descriptionHost`, when given (not held), answers IID_IAAXDescriptionHostV1 for the map. */
    explicit FakePropertyMap (std::shared_ptr<CallLog> log, int maxVersion = 3, IACFUnknown* descriptionHost = nullptr);
    ~FakePropertyMap() override;

    ACFRESULT QueryInterface (const acfIID& iid, void** out) override;
    acfUInt32 AddRef() override { return addRef(); }
    acfUInt32 Release() override { return release(); }

    AAX_CBoolean GetProperty (AAX_EProperty id, AAX_CPropertyValue* outValue) const override;
    AAX_Result AddProperty (AAX_EProperty id, AAX_CPropertyValue value) override;
    AAX_Result RemoveProperty (AAX_EProperty id) override;
    AAX_Result AddPropertyWithIDArray (AAX_EProperty id, const AAX_SPlugInIdentifierTriad* ids, uint32_t count) override;
    AAX_CBoolean GetPropertyWithIDArray (AAX_EProperty id, const AAX_SPlugInIdentifierTriad** outIDs, uint32_t* outCount) const override;
    AAX_CBoolean GetPointerProperty (AAX_EProperty id, const void** outValue) const override;
    AAX_Result AddPointerProperty (AAX_EProperty id, const void* value) override;

    std::map<int32_t, int32_t> values;
    std::map<int32_t, const void*> pointers;
    std::map<int32_t, std::vector<AAX_SPlugInIdentifierTriad>> idArrays;

private:
    IACFUnknown* mDescriptionHost;
};

/** How the fake host answers a feature request. */
struct FeatureConfig
{
    AAX_ESupportLevel supportLevel = AAX_eSupportLevel_Supported;
    AAX_Result supportResult = AAX_SUCCESS;
    bool hasProperties = true;
    std::map<int32_t, int32_t> properties;
};

class FakeFeatureInfo : public FakeBase, public AAX_IACFFeatureInfo
{
public:
    FakeFeatureInfo (std::shared_ptr<CallLog> log, FeatureConfig config);
    VEXLEY_FAKE_IUNKNOWN

    AAX_Result SupportLevel (AAX_ESupportLevel* outLevel) const override;
    AAX_Result AcquireProperties (IACFUnknown** outProperties) override;

    FeatureConfig config;
};

class FakeComponentDescriptor : public FakeBase, public AAX_IACFComponentDescriptor_V3
{
public:
    explicit FakeComponentDescriptor (std::shared_ptr<CallLog> log, int maxVersion = 3);
    VEXLEY_FAKE_IUNKNOWN

    AAX_Result Clear() override;
    AAX_Result AddAudioIn (AAX_CFieldIndex f) override;
    AAX_Result AddAudioOut (AAX_CFieldIndex f) override;
    AAX_Result AddAudioBufferLength (AAX_CFieldIndex f) override;
    AAX_Result AddSampleRate (AAX_CFieldIndex f) override;
    AAX_Result AddClock (AAX_CFieldIndex f) override;
    AAX_Result AddSideChainIn (AAX_CFieldIndex f) override;
    AAX_Result AddDataInPort (AAX_CFieldIndex f, uint32_t packetSize, AAX_EDataInPortType type) override;
    AAX_Result AddAuxOutputStem (AAX_CFieldIndex f, int32_t stemFormat, const char* name) override;
    AAX_Result AddPrivateData (AAX_CFieldIndex f, int32_t dataSize, uint32_t options) override;
    AAX_Result AddDmaInstance (AAX_CFieldIndex f, AAX_IDma::EMode mode) override;
    AAX_Result AddMeters (AAX_CFieldIndex f, const AAX_CTypeID* meterIDs, uint32_t meterCount) override;
    AAX_Result AddMIDINode (AAX_CFieldIndex f, AAX_EMIDINodeType type, const char* name, uint32_t channelMask) override;
    AAX_Result AddReservedField (AAX_CFieldIndex f, uint32_t fieldType) override;
    AAX_Result AddProcessProc_Native (AAX_CProcessProc proc, IACFUnknown* properties, AAX_CInstanceInitProc instanceInit,
                                      AAX_CBackgroundProc background, AAX_CSelector* outProcID) override;
    AAX_Result AddProcessProc_TI (const char* dll, const char* procName, IACFUnknown* properties, const char* instanceInit,
                                  const char* background, AAX_CSelector* outProcID) override;
    AAX_Result AddTemporaryData (AAX_CFieldIndex f, uint32_t dataElementSize) override;
    AAX_Result AddProcessProc (IACFUnknown* properties, AAX_CSelector* outProcIDs, int32_t capacity) override;

    /** Integer properties of the map given with each process procedure, in call order. */
    std::vector<std::map<int32_t, int32_t>> procProperties;
    /** The native process procedures, in call order (what a host calls to process audio). */
    std::vector<AAX_CProcessProc> nativeProcs;
    AAX_CSelector nextProcID = 100;
};

class FakeEffectDescriptor : public FakeBase, public AAX_IACFEffectDescriptor_V2
{
public:
    explicit FakeEffectDescriptor (std::shared_ptr<CallLog> log, int maxVersion = 2);
    VEXLEY_FAKE_IUNKNOWN

    AAX_Result AddComponent (IACFUnknown* component) override;
    AAX_Result AddName (const char* name) override;
    AAX_Result AddCategory (uint32_t category) override;
    AAX_Result AddCategoryBypassParameter (uint32_t category, AAX_CParamID parameterID) override;
    AAX_Result AddProcPtr (void* procPtr, AAX_CProcPtrID procID) override;
    AAX_Result SetProperties (IACFUnknown* properties) override;
    AAX_Result AddResourceInfo (AAX_EResourceType type, const char* info) override;
    AAX_Result AddMeterDescription (AAX_CTypeID meterID, const char* name, IACFUnknown* properties) override;
    AAX_Result AddControlMIDINode (AAX_CTypeID nodeID, AAX_EMIDINodeType type, const char* name, uint32_t channelMask) override;

    std::vector<std::string> names;
    std::vector<IACFUnknown*> components; // not held: compare identities only
    std::map<AAX_CProcPtrID, void*> procPointers;
};

class FakeCollection : public FakeBase, public AAX_IACFCollection, public IACFPluginDefinition
{
public:
    /** `answersPluginDefinition` false makes IID_IACFPluginDefinition unknown. */
    explicit FakeCollection (std::shared_ptr<CallLog> log, int maxVersion = 1, bool answersPluginDefinition = true);
    VEXLEY_FAKE_IUNKNOWN

    AAX_Result AddEffect (const char* effectID, IACFUnknown* effectDescriptor) override;
    AAX_Result SetManufacturerName (const char* name) override;
    AAX_Result AddPackageName (const char* name) override;
    AAX_Result SetPackageVersion (uint32_t version) override;
    AAX_Result SetProperties (IACFUnknown* properties) override;

    std::vector<std::string> packageNames;
};

/** Hears the text of each trace as it comes, on the thread that sends it. */
using TraceListener = std::function<void (const char* text)>;

/** Records traces and assertion reports; a listener hears each trace as well. */
class FakeHostServices : public FakeBase, public AAX_IACFHostServices_V3
{
public:
    explicit FakeHostServices (std::shared_ptr<CallLog> log, int maxVersion = 3, TraceListener listener = {});
    VEXLEY_FAKE_IUNKNOWN

    AAX_Result Trace (int32_t priority, const char* text) override;
    AAX_Result StackTrace (int32_t traceLevel, int32_t stackLevel, const char* text) override;
    AAX_Result HandleAssertFailure (const char* file, int32_t line, const char* expression, int32_t flags) const override;

private:
    const TraceListener traceListener;
};

/** What the fake host offers and how it builds its components. */
struct HostConfig
{
    int factoryVersion = 1;         // 0: no component factory
    bool factoryGivesNull = false;  // the factory query succeeds but hands out nothing
    int descriptionHostVersion = 1; // 0: no description host
    int definitionVersion = 1;      // 0: no IACFDefinition
    int collectionVersion = 1;
    bool collectionAnswersPluginDefinition = true;
    int effectDescriptorVersion = 2;
    int componentDescriptorVersion = 3;
    int propertyMapVersion = 3;
    bool propertyMapsAnswerDescriptionHost = false;
    int pageTableVersion = 2;
    int hostServicesVersion = 3;
    TraceListener traceListener; // given to the host services it makes
    std::vector<std::pair<acfUID, FeatureConfig>> features;
};

/** The host's IACFUnknown as the entry points receive it. Made components stay inspectable:
    the host keeps one reference to each until it goes. */
class FakeHost : public FakeBase, public IACFComponentFactory, public AAX_IACFDescriptionHost, public IACFDefinition
{
public:
    explicit FakeHost (std::shared_ptr<CallLog> log, HostConfig config = {});
    ~FakeHost() override;

    ACFRESULT QueryInterface (const acfIID& iid, void** out) override;
    acfUInt32 AddRef() override { return addRef(); }
    acfUInt32 Release() override { return release(); }

    /** The pointer to hand to code that expects the host's IACFUnknown. */
    IACFUnknown* unknown() { return static_cast<IACFComponentFactory*> (this); }

    ACFRESULT CreateComponent (const acfCLSID& componentID, IACFUnknown* outer, const acfIID& iid, void** out) override;
    AAX_Result AcquireFeatureProperties (const acfUID& featureID, IACFUnknown** outFeatureInfo) override;

    HostConfig config;
    std::vector<FakeCollection*> collections;
    std::vector<FakeEffectDescriptor*> effectDescriptors;
    std::vector<FakeComponentDescriptor*> componentDescriptors;
    std::vector<FakePropertyMap*> propertyMaps;
    std::vector<FakeHostServices*> hostServices;
    std::vector<FakePageTable*> pageTables;

private:
    template <class T>
    ACFRESULT hand (T* object, std::vector<T*>& keep, const acfIID& iid, void** out);
};
} // namespace vexley::fakehost
