/*
 * Drives the description wrappers (collection, effect, component, property map, feature info)
 * against a fake host and checks what reached the host's objects. Each test builds a
 * DescriptionHost, whose HostConfig decides which interface versions the host offers, and hands
 * host->unknown() to a wrapper. Results are then read in two places: the shared CallLog, which
 * keeps forwarded calls as text, and the fake's own lists of collections, descriptors and property
 * maps with their reference counts. The configuration must be complete before the DescriptionHost
 * is built, because the constructor moves it straight into the fake.
 */
#include "AaxTestSupport.h"

#include "aax/lib/AAX_VDescriptionWrappers.h"

#include <gtest/gtest.h>

using namespace vexley::test;

namespace
{
// Only the address is needed, as the value of a pointer property, so the body stays empty.
void processProc (void* const[], const void*) {}

struct DescriptionHost
{
    // The constructor hands log to FakeHost, so log must stay declared before host: members are
    // initialised in declaration order, and swapped the fake would get a pointer that is not yet
    // constructed.
    explicit DescriptionHost (HostConfig config = {}) : host (new FakeHost (log, std::move (config))) {}
    std::shared_ptr<CallLog> log = std::make_shared<CallLog>();
    FakePtr<FakeHost> host;
};
} // namespace

TEST (DescriptionWrappers, HostWithoutFactoryStillHandsOutWrappersThatRefuse)
{
    HostConfig config;
    // Without a factory the descriptor calls still return objects, so a null check does not reveal
    // the lack; it shows only in the result codes of the calls made on them.
    config.factoryVersion = 0;
    DescriptionHost h (config);
    AAX_VCollection collection (h.host->unknown());

    AAX_IEffectDescriptor* effect = collection.NewDescriptor();
    ASSERT_NE (effect, nullptr);
    EXPECT_EQ (effect->AddName ("OV Vexley"), AAX_ERROR_NULL_OBJECT);
    EXPECT_EQ (effect->AddCategory (0x2003), AAX_ERROR_NULL_OBJECT);
    // The refusal depends on the call: this one and AddTemporaryData answer unimplemented, while
    // AddName, AddCategory and AddAudioIn answer null object.
    EXPECT_EQ (effect->AddControlMIDINode (AAX_FourCC ('M', 'i', 'd', 'i'), AAX_eMIDINodeType_LocalInput, "in", 0xFFFF), AAX_ERROR_UNIMPLEMENTED);

    AAX_IComponentDescriptor* component = effect->NewComponentDescriptor();
    ASSERT_NE (component, nullptr);
    EXPECT_EQ (component->AddAudioIn (0), AAX_ERROR_NULL_OBJECT);
    EXPECT_EQ (component->AddTemporaryData (1, 4), AAX_ERROR_UNIMPLEMENTED);
    EXPECT_EQ (component->AddProcessProc (nullptr, nullptr, 0), AAX_ERROR_NULL_OBJECT);

    EXPECT_EQ (collection.AddEffect ("com.example", effect), AAX_ERROR_NULL_OBJECT);
    EXPECT_EQ (collection.AddEffect ("com.example", nullptr), AAX_ERROR_NULL_OBJECT);
    EXPECT_EQ (collection.SetPackageVersion (0x00080208), AAX_ERROR_NULL_OBJECT);
    // Unlike NewDescriptor, this does return null when there is no factory, so the result needs a
    // check before use.
    EXPECT_EQ (collection.NewPropertyMap(), nullptr);
    EXPECT_EQ (h.log->count ("CreateComponent"), 0u);
}

TEST (DescriptionWrappers, FactoryThatGivesNothingThrowsTheEmptyPointerResult)
{
    HostConfig config;
    // Here a factory exists but hands out nothing. The collection's constructor reports that by
    // throwing the result code as a plain int, so the handler must catch int and not an exception
    // class.
    config.factoryGivesNull = true;
    DescriptionHost h (config);
    try
    {
        AAX_VCollection collection (h.host->unknown());
        // FAIL() returns from the test, so the property map checks below run only when the
        // constructor has thrown.
        FAIL() << "no exception";
    }
    catch (int result)
    {
        EXPECT_EQ (result, ACF_E_POINTER);
    }
    // The same host does not make Create throw: the caller gets a map whose calls answer null
    // object.
    std::unique_ptr<AAX_VPropertyMap> map (AAX_VPropertyMap::Create (h.host->unknown()));
    ASSERT_NE (map, nullptr); // a map that holds nothing
    EXPECT_EQ (map->AddProperty (AAX_eProperty_ManufacturerID, 1), AAX_ERROR_NULL_OBJECT);
    EXPECT_EQ (map->GetIUnknown(), nullptr);
}

TEST (DescriptionWrappers, CallsForwardToTheHostObjects)
{
    DescriptionHost h;
    {
        AAX_VCollection collection (h.host->unknown());
        AAX_IEffectDescriptor* effect = collection.NewDescriptor();
        EXPECT_EQ (effect->AddName ("OV Vexley"), AAX_SUCCESS);
        EXPECT_EQ (effect->AddControlMIDINode (AAX_FourCC ('M', 'i', 'd', 'i'), AAX_eMIDINodeType_LocalInput, "in", 0xFFFF), AAX_SUCCESS);
        AAX_IComponentDescriptor* component = effect->NewComponentDescriptor();
        EXPECT_EQ (component->AddMIDINode (4, AAX_eMIDINodeType_LocalInput, "OV Vexley", 0xFFFF), AAX_SUCCESS);
        EXPECT_EQ (effect->AddComponent (component), AAX_SUCCESS);
        EXPECT_EQ (collection.AddEffect ("com.OrvaneSoftware.VexleyAAX", effect), AAX_SUCCESS);
        EXPECT_EQ (collection.AddPackageName ("OV Vexley"), AAX_SUCCESS);

        // The size checks are fatal because the lines after them index into these lists.
        ASSERT_EQ (h.host->effectDescriptors.size(), 1u);
        ASSERT_EQ (h.host->componentDescriptors.size(), 1u);
        ASSERT_EQ (h.host->effectDescriptors[0]->components.size(), 1u);
        // The effect must have received the host's own component object and not the wrapper around
        // it, hence the comparison with the pointer the fake recorded on creation.
        EXPECT_EQ (dynamic_cast<FakeComponentDescriptor*> (h.host->effectDescriptors[0]->components[0]), h.host->componentDescriptors[0]);
        EXPECT_TRUE (h.log->contains ("AddName(OV Vexley)"));
        // Enumerators and masks are logged as decimal numbers: AAX_eMIDINodeType_LocalInput
        // appears as 0 and 0xFFFF as 65535.
        EXPECT_TRUE (h.log->contains ("AddMIDINode(4, 0, OV Vexley, 65535)"));
        EXPECT_TRUE (h.log->contains ("AddEffect(com.OrvaneSoftware.VexleyAAX, ptr)"));
        EXPECT_NE (collection.DescriptionHost(), nullptr);
        EXPECT_NE (collection.HostDefinition(), nullptr);
    }
}

TEST (DescriptionWrappers, DeletingTheCollectionReleasesEverythingItOrItsDescriptorsMade)
{
    DescriptionHost h;
    {
        // The returned descriptors and maps are never deleted here. The collection owns them,
        // directly or through its descriptors, and the end of this scope is what has to release
        // them.
        AAX_VCollection collection (h.host->unknown());
        collection.NewPropertyMap();
        for (int e = 0; e < 2; ++e)
        {
            AAX_IEffectDescriptor* effect = collection.NewDescriptor();
            effect->NewPropertyMap();
            AAX_IComponentDescriptor* component = effect->NewComponentDescriptor();
            component->DuplicatePropertyMap (component->NewPropertyMap());
        }
        // One map from the collection, plus three for each of the two effects: the effect's own,
        // the component's, and its duplicate. 1 + 2 * 3 = 7.
        EXPECT_EQ (h.host->propertyMaps.size(), 7u);
        // Shows that the wrapper does hold a reference while it lives; without this the counts of
        // 1 below would prove nothing.
        EXPECT_GT (h.host->effectDescriptors[0]->refCount(), 1u);
    }
    ASSERT_EQ (h.host->collections.size(), 1u);
    EXPECT_EQ (h.host->collections[0]->refCount(), 1u); // only the host's own reference is left
    for (auto* o : h.host->effectDescriptors)
        EXPECT_EQ (o->refCount(), 1u);
    for (auto* o : h.host->componentDescriptors)
        EXPECT_EQ (o->refCount(), 1u);
    for (auto* o : h.host->propertyMaps)
        EXPECT_EQ (o->refCount(), 1u);
    EXPECT_EQ (h.host->refCount(), 1u);
}

TEST (PropertyMapWrapper, StemFormatsAreCheckedOnlyWithoutADescriptionHost)
{
    struct Case
    {
        bool descriptionHost;
        AAX_CPropertyValue value;
        AAX_Result expected;
        // Whether the call must show up in the host's log; a rejected value has to stop in the
        // wrapper.
        bool forwarded;
    };
    // Without a description host 0x000CFFFF still passes and 0x000D000A is refused. The last row
    // repeats the refused value with a description host, where the wrapper leaves the decision to
    // the host.
    const Case cases[] = {
        { false, 0x000D000A, AAX_ERROR_PROPERTY_UNDEFINED, false },
        { false, AAX_eStemFormat_None, AAX_SUCCESS, true },
        { false, AAX_eStemFormat_Any, AAX_SUCCESS, true },
        { false, AAX_eStemFormat_Stereo, AAX_SUCCESS, true },
        { false, 0x000CFFFF, AAX_SUCCESS, true },
        { true, 0x000D000A, AAX_SUCCESS, true },
    };
    for (const auto& c : cases)
    {
        // A fresh host for each case, so that the log counts start from zero.
        HostConfig config;
        config.descriptionHostVersion = c.descriptionHost ? 1 : 0;
        DescriptionHost h (config);
        std::unique_ptr<AAX_VPropertyMap> map (AAX_VPropertyMap::Create (h.host->unknown()));
        ASSERT_NE (map, nullptr);
        EXPECT_EQ (map->HasDescriptionHost(), c.descriptionHost);
        EXPECT_EQ (map->AddProperty (AAX_eProperty_InputStemFormat, c.value), c.expected) << c.value;
        // 51 is the number under which AAX_eProperty_InputStemFormat is logged; the comma and
        // space keep longer numbers starting with 51 from matching.
        EXPECT_EQ (h.log->count ("AddProperty(51, "), c.forwarded ? 1u : 0u) << c.value;
        EXPECT_EQ (map->AddProperty (AAX_eProperty_ManufacturerID, 0x000D000A), AAX_SUCCESS); // other IDs pass
    }
}

TEST (PropertyMapWrapper, PointerPropertiesAreKeptLocallyWithoutVersionThree)
{
    HostConfig config;
    // At version 2 the wrapper stores the pointer itself, and only for certain properties: the
    // process procedure is accepted, property 43 is not.
    config.propertyMapVersion = 2;
    DescriptionHost h (config);
    std::unique_ptr<AAX_VPropertyMap> map (AAX_VPropertyMap::Create (h.host->unknown()));
    int target = 0;
    const void* p = &target;
    EXPECT_EQ (map->AddPointerProperty (AAX_eProperty_NativeProcessProc, p), AAX_SUCCESS);
    const void* q = nullptr;
    EXPECT_TRUE (map->GetPointerProperty (AAX_eProperty_NativeProcessProc, &q));
    EXPECT_EQ (q, p);
    EXPECT_EQ (map->AddPointerProperty (static_cast<AAX_EProperty> (43), p), AAX_ERROR_UNIMPLEMENTED);
    EXPECT_FALSE (map->GetPointerProperty (static_cast<AAX_EProperty> (43), &q));
    // Both the stored pointer and the refused one must have stayed out of the host's log.
    EXPECT_EQ (h.log->count ("AddPointerProperty"), 0u);

    // The default configuration takes pointer properties, so property 43, refused above, now goes
    // through to the host.
    DescriptionHost v3;
    std::unique_ptr<AAX_VPropertyMap> forwarded (AAX_VPropertyMap::Create (v3.host->unknown()));
    EXPECT_EQ (forwarded->AddPointerProperty (static_cast<AAX_EProperty> (43), p), AAX_SUCCESS);
    EXPECT_EQ (v3.log->count ("AddPointerProperty(43"), 1u);
}

TEST (ComponentDescriptorWrapper, ProcessProceduresAreAddedOneByOneWithoutVersionThree)
{
    // The map describes two procedures, and the ID list ends with a 0, so three slots are needed:
    // capacity 2 overflows, capacity 3 just fits.
    for (const int32_t capacity : { 2, 3 })
    {
        HostConfig config;
        config.componentDescriptorVersion = 2;
        // Keeps the pointer properties in the wrapper's own map, from which the procedure
        // addresses and names are read back.
        config.propertyMapVersion = 2;
        DescriptionHost h (config);
        AAX_VComponentDescriptor component (h.host->unknown());
        AAX_IPropertyMap* map = component.NewPropertyMap();
        map->AddProperty (AAX_eProperty_PlugInID_Native, AAX_FourCC ('j', 'c', 'b', 'b'));
        map->AddProperty (AAX_eProperty_PlugInID_TI, AAX_FourCC ('j', 't', 'b', 'b'));
        map->AddProperty (AAX_eProperty_NativeAudioBufferLength, 512);
        map->AddPointerProperty (AAX_eProperty_NativeProcessProc, reinterpret_cast<const void*> (&processProc));
        map->AddPointerProperty (AAX_eProperty_TIDLLFileName, "plugin.dll");
        map->AddPointerProperty (AAX_eProperty_TIProcessProc, "Process");

        // -1 marks slots that have not been written, which tells an untouched array from one
        // holding the terminating 0.
        AAX_CSelector ids[3] = { -1, -1, -1 };
        const AAX_Result result = component.AddProcessProc (map, ids, capacity);
        if (capacity == 2)
        {
            EXPECT_EQ (result, AAX_ERROR_ARGUMENT_BUFFER_OVERFLOW);
            EXPECT_EQ (ids[0], -1);
        }
        else
        {
            EXPECT_EQ (result, AAX_SUCCESS);
            EXPECT_EQ (ids[0], 100);
            EXPECT_EQ (ids[1], 101);
            EXPECT_EQ (ids[2], 0);
        }
        // Checked for both capacities: the overflow concerns only the ID array, and both
        // procedures have been added to the host even when the call reports an error.
        auto* fake = h.host->componentDescriptors.at (0);
        ASSERT_EQ (fake->procProperties.size(), 2u);
        EXPECT_EQ (fake->procProperties[0].count (AAX_eProperty_NativeAudioBufferLength), 0u); // the native copy lacks it
        EXPECT_EQ (fake->procProperties[1].count (AAX_eProperty_NativeAudioBufferLength), 1u);
        // The DLL name and the symbol come from the two TI pointer properties set on the map.
        EXPECT_TRUE (h.log->contains ("AddProcessProc_TI(plugin.dll, Process, ptr, null, null)"));
    }
}

TEST (ComponentDescriptorWrapper, MissingNativeProcedureIsTracedAndVersionThreeIsForwarded)
{
    // Has to exist before AddProcessProc runs, since the trace message is looked up in this
    // object's log.
    ScopedHostServices services;
    HostConfig config;
    config.componentDescriptorVersion = 1;
    config.propertyMapVersion = 1;
    DescriptionHost h (config);
    AAX_VComponentDescriptor component (h.host->unknown());
    AAX_IPropertyMap* map = component.NewPropertyMap();
    map->AddProperty (AAX_eProperty_PlugInID_AudioSuite, AAX_FourCC ('j', 'y', 'b', 'b'));
    // A null ID array with capacity 0 is accepted, and the missing procedure is no error either:
    // it is traced, and the host gets a null procedure.
    EXPECT_EQ (component.AddProcessProc (map, nullptr, 0), AAX_SUCCESS);
    EXPECT_TRUE (services.log->contains ("Trace(134217728, AAX_VComponentDescriptor: ManuallyAddProcessProcs() - no value found for "
                                         "AAX_eProperty_NativeProcessProc)"));
    EXPECT_TRUE (h.log->contains ("AddProcessProc_Native(null, ptr, null, null)"));

    DescriptionHost v3;
    AAX_VComponentDescriptor modern (v3.host->unknown());
    AAX_CSelector ids[2] = {};
    // The map is empty, yet nothing is traced or split up here: the host receives one call with
    // the map and the array size.
    EXPECT_EQ (modern.AddProcessProc (modern.NewPropertyMap(), ids, 2), AAX_SUCCESS);
    EXPECT_EQ (v3.log->count ("AddProcessProc(ptr, 2)"), 1u);
}

TEST (FeatureInfoWrapper, StemFormatSupportComesThroughTheDescriptionHost)
{
    HostConfig config;
    FeatureConfig stems;
    stems.supportLevel = AAX_eSupportLevel_ByProperty;
    // Mono and stereo get different values, so that a lookup under the wrong key would show.
    stems.properties[AAX_eStemFormat_Mono] = 2;
    stems.properties[AAX_eStemFormat_Stereo] = 1;
    config.features.push_back ({ AAXATTR_ClientFeature_StemFormat, stems });
    DescriptionHost h (config);
    AAX_VCollection collection (h.host->unknown());

    ASSERT_NE (collection.DescriptionHost(), nullptr);
    // The caller owns the acquired feature info, and likewise the property map acquired from it
    // below.
    std::unique_ptr<const AAX_IFeatureInfo> info (collection.DescriptionHost()->AcquireFeatureProperties (AAXATTR_ClientFeature_StemFormat));
    ASSERT_NE (info, nullptr);
    EXPECT_EQ (info->ID(), AAXATTR_ClientFeature_StemFormat);
    AAX_ESupportLevel level = AAX_eSupportLevel_Uninitialized;
    EXPECT_EQ (info->SupportLevel (level), AAX_SUCCESS);
    EXPECT_EQ (level, AAX_eSupportLevel_ByProperty);
    std::unique_ptr<const AAX_IPropertyMap> properties (info->AcquireProperties());
    ASSERT_NE (properties, nullptr);
    AAX_CPropertyValue value = 0;
    // For this feature the stem format itself serves as the property ID, hence the cast.
    EXPECT_TRUE (properties->GetProperty (static_cast<AAX_EProperty> (AAX_eStemFormat_Stereo), &value));
    EXPECT_EQ (value, 1);

    // Any ID that is not in config.features will do here; an unlisted feature gives null and not
    // an empty object.
    EXPECT_EQ (collection.DescriptionHost()->AcquireFeatureProperties (IID_IACFUnknown), nullptr);

    HostConfig without;
    without.descriptionHostVersion = 0;
    DescriptionHost bare (without);
    AAX_VCollection plain (bare.host->unknown());
    EXPECT_EQ (plain.DescriptionHost(), nullptr);
}
