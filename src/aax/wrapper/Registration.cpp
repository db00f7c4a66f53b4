/*
 * Describes the plug-in to the host by asking a short-lived processor which layouts it accepts.
 * GetEffectDescriptions pairs up stem formats the host supports, tests each pair against that
 * processor, and turns the accepted ones into components of a single effect descriptor. Creating,
 * querying and deleting the processor all go through MessageThread::callSync, which starts the
 * message thread if needed, while the calls into the host's interfaces stay on the calling thread.
 * The collection gets the effect and the package details only after the processor has gone.
 */
#include "aax/wrapper/Registration.h"

#include "aax/interfaces/AAX_Process.h"
#include "aax/interfaces/AAX_UIDs.h"
#include "aax/wrapper/ChannelFormats.h"
#include "aax/wrapper/JuceAAXGUI.h"
#include "aax/wrapper/JuceAAXProcessor.h"
#include "aax/wrapper/MessageThread.h"
#include "aax/wrapper/PluginIdentity.h"
#include "dsp/PluginFactory.h"
#include "foundation/ThreadCancellation.h"

#include <memory>
#include <vector>

namespace vexley::AAXClasses
{
namespace
{
// A main input and output format still to be tested; either side is AAX_eStemFormat_None when the
// processor has no bus in that direction.
struct LayoutPair
{
    int32_t input;
    int32_t output;
};

// An accepted layout with its two plug-in IDs, both derived from the same channel sets, so one
// component serves real-time and AudioSuite use.
struct Component
{
    AAX_EStemFormat input;
    AAX_EStemFormat output;
    AAX_CTypeID nativeID;
    AAX_CTypeID audioSuiteID;
};

/** The temporary processor: made and deleted on the message thread. */
struct TemporaryProcessor
{
    TemporaryProcessor()
    {
        // If no message thread can run this, `processor` stays null, which the user of this object
        // has to check.
        MessageThread::callSync ([this] {
            // JUCE's AudioProcessor constructor reads this type from a per-thread value, so it is
            // set on the thread that constructs and put back right after, or later processors made
            // there would take it too.
            juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_AAX);
            processor.reset (createPluginFilterToDescribe());
            juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
        });
    }

    ~TemporaryProcessor()
    {
        if (processor == nullptr)
            return;
        const CancellationHeld held; // a destructor cannot pass a cancellation on
        try
        {
            // A false result means the reset did not run and the pointer is still owned, hence the
            // release below; exceptions are swallowed because one leaving a destructor would end
            // the process.
            if (MessageThread::callSync ([this] { processor.reset(); }))
                return;
        }
        catch (...)
        {
        }
        processor.release(); // no message thread to delete it on: leaking beats deleting it on the wrong thread
    }

    std::unique_ptr<juce::AudioProcessor> processor;
};

// Adds one component to the effect: first the fields of the algorithm's context, then the
// properties with this layout's formats and IDs, then the process callback that ties them
// together.
void describeComponent (AAX_IEffectDescriptor& effect, const Component& c)
{
    AAX_IComponentDescriptor* component = effect.NewComponentDescriptor();
    if (component == nullptr)
        return;
    component->AddAudioIn (kAAX_Field_AudioIn);
    component->AddAudioOut (kAAX_Field_AudioOut);
    component->AddAudioBufferLength (kAAX_Field_BufferLength);
    component->AddDataInPort (kAAX_Field_Bypass, sizeof (float), AAX_eDataInPortType_Buffered);
    component->AddMIDINode (kAAX_Field_MidiNode, AAX_eMIDINodeType_LocalInput, kPluginName, kMidiChannelMask);
    // The pointer-sized private fields only reserve room for an address in the algorithm's
    // context, not for the object behind it.
    component->AddPrivateData (kAAX_Field_Instance, sizeof (void*), 0);
    component->AddPrivateData (kAAX_Field_PreparedFlag, sizeof (int32_t), 0);
    component->AddPrivateData (kAAX_Field_MeterTaps, sizeof (void*), 0);
    component->AddPrivateData (kAAX_Field_SideChain, sizeof (void*), 0);

    AAX_IPropertyMap* properties = component->NewPropertyMap();
    if (properties != nullptr)
    {
        properties->AddProperty (AAX_eProperty_ManufacturerID, (AAX_CPropertyValue) kManufacturerCode);
        properties->AddProperty (AAX_eProperty_ProductID, (AAX_CPropertyValue) kProductCode);
        properties->AddProperty (AAX_eProperty_CanBypass, 1);
        properties->AddProperty (AAX_eProperty_InputStemFormat, c.input);
        properties->AddProperty (AAX_eProperty_OutputStemFormat, c.output);
        properties->AddProperty (AAX_eProperty_PlugInID_Native, (AAX_CPropertyValue) c.nativeID);
        properties->AddProperty (AAX_eProperty_PlugInID_AudioSuite, (AAX_CPropertyValue) c.audioSuiteID);
        properties->AddProperty (AAX_eProperty_HostDefined304, 1);
        properties->AddProperty (AAX_eProperty_HostDefined309, 1);
    }
    component->AddProcessProc_Native (&algorithmProcessCallback, properties, nullptr, nullptr, nullptr);
    effect.AddComponent (component);
}
} // namespace

AAX_Result GetEffectDescriptions (AAX_ICollection& collection)
{
    // Owned until this function returns; stays null when the collection offers no description
    // host, and the format check is then given that null.
    std::unique_ptr<const AAX_IFeatureInfo> stemFeature;
    if (const AAX_IDescriptionHost* host = collection.DescriptionHost())
        stemFeature.reset (host->AcquireFeatureProperties (AAXATTR_ClientFeature_StemFormat));

    AAX_IEffectDescriptor* effect = collection.NewDescriptor();

    std::vector<juce::String> names;
    std::vector<Component> components;
    {
        TemporaryProcessor temporary;
        // Returning here leaves the collection without an effect, name or version.
        if (temporary.processor == nullptr)
            return AAX_ERROR_NULL_OBJECT;
        auto& processor = *temporary.processor;

        // Pairs of main formats that the host supports, input first, in candidate order.
        const bool hasInput = processor.getBusCount (true) > 0;
        const bool hasOutput = processor.getBusCount (false) > 0;
        std::vector<int32_t> inputs, outputs;
        for (auto f : aaxFormats)
        {
            inputs.push_back (f);
            outputs.push_back (f);
        }
        // One None entry keeps the nested loops below running: with no input and three supported
        // outputs they give three pairs, where an empty list would give none.
        if (! hasInput)
            inputs = { AAX_eStemFormat_None };
        if (! hasOutput)
            outputs = { AAX_eStemFormat_None };
        // Each input is combined with each output, so three supported formats on both sides give
        // nine candidates, mono to stereo and the like included; the processor rejects what it
        // can't do.
        std::vector<LayoutPair> candidates;
        for (auto in : inputs)
            for (auto out : outputs)
                if (isStemFormatSupportedByHost (stemFeature.get(), in) && isStemFormatSupportedByHost (stemFeature.get(), out))
                    candidates.push_back ({ in, out });

        // The lambda can capture locals by reference because callSync returns only once the work
        // has finished or can no longer run.
        MessageThread::callSync ([&] {
            juce::StringArray alternates = processor.getAlternateDisplayNames();
            alternates.insert (0, kPluginName);
            // Case-sensitive, and the first occurrence stays: the product name inserted at the
            // front remains first even if the processor lists it again.
            alternates.removeDuplicates (false);
            for (const auto& n : alternates)
                names.push_back (n);

            for (const auto& pair : candidates)
            {
                const auto layout = fullBusesLayoutFromMainLayout (processor, pair.input, pair.output);
                if (! processor.checkBusesLayoutSupported (layout))
                    continue;
                const auto in = layout.getMainInputChannelSet();
                const auto out = layout.getMainOutputChannelSet();
                // Formats and IDs are read back from the full layout's main buses rather than
                // copied from the pair, so they describe what the processor actually accepted.
                components.push_back ({ getFormatForAudioChannelSet (in), getFormatForAudioChannelSet (out),
                                        getPluginIDForMainBusConfig (in, out, false), getPluginIDForMainBusConfig (in, out, true) });
            }
        });

        // Needs only the collected names and components, not the processor, so it runs outside the
        // message thread.
        if (effect != nullptr)
        {
            for (const auto& n : names)
                effect->AddName (n.toRawUTF8());
            effect->AddCategory (kCategory);
            // The processor's parameters carry the generic category: no meters are described, and no
            // page tables (the framework defaults name none).
            effect->AddProcPtr (reinterpret_cast<void*> (&JuceAAX_GUI::Create), kAAX_ProcPtrID_Create_EffectGUI);
            effect->AddProcPtr (reinterpret_cast<void*> (&JuceAAX_Processor::Create), kAAX_ProcPtrID_Create_EffectParameters);
            for (const auto& c : components)
                describeComponent (*effect, c);
        }
    } // the temporary processor goes here, before the collection is completed

    collection.AddEffect (kEffectID, effect);
    collection.SetManufacturerName (kManufacturerName);
    collection.AddPackageName (kPluginName);
    collection.AddPackageName (kPluginName);
    collection.SetPackageVersion (kPackageVersion);
    return AAX_SUCCESS;
}
} // namespace vexley::AAXClasses
