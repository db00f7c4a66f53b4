/*
 * Translates between the host's stem formats and JUCE channel sets, and builds bus layouts and
 * plug-in IDs from them. The table aaxFormats and the switch in setAt are parallel lists: a
 * position in one must mean the same format in the other. Lookups in both directions go through
 * that shared position, and getPluginIDForMainBusConfig also turns it into a letter of the ID.
 */
#include "aax/wrapper/ChannelFormats.h"

#include <memory>

namespace vexley::AAXClasses
{
namespace
{
// Layout index in the upper 16 bits, channel count in the lower 16: stem (12, 8) gives 0x000C0008.
constexpr int32_t stem (int32_t layoutIndex, int32_t channels) { return (layoutIndex << 16) | channels; }

// In list order: the channel set that each candidate format stands for.
juce::AudioChannelSet setAt (size_t index)
{
    using S = juce::AudioChannelSet;
    // The cases must follow the order of aaxFormats exactly, or formats would silently map to the
    // wrong speakers.
    switch (index)
    {
        case 0: return S::mono();
        case 1: return S::stereo();
        case 2: return S::createLCR();
        case 3: return S::createLCRS();
        case 4: return S::quadraphonic();
        case 5: return S::create5point0();
        case 6: return S::create5point1();
        case 7: return S::create6point0();
        case 8: return S::create6point1();
        case 9: return S::create7point0SDDS();
        case 10: return S::create7point1SDDS();
        case 11: return S::create7point0();
        case 12: return S::create7point1();
        case 13: return S::create7point0point2();
        case 14: return S::ambisonic (1);
        case 15: return S::create7point1point2();
        case 16: return S::ambisonic (2);
        case 17: return S::ambisonic (3);
        default: return S::disabled();
    }
}

int listIndexOf (int32_t stemFormat)
{
    for (size_t i = 0; i < aaxFormats.size(); ++i)
        if (aaxFormats[i] == stemFormat)
            return (int) i;
    return -1;
}
} // namespace

// The position in this list is not the layout index inside the value: the last entry sits at
// position 17 but is built with layout index 19. Reordering or inserting entries shifts the
// letters in plug-in IDs and requires the same change in setAt.
const std::array<AAX_EStemFormat, 18> aaxFormats = {
    AAX_eStemFormat_Mono,
    AAX_eStemFormat_Stereo,
    AAX_EStemFormat (stem (2, 3)),  // LCR
    AAX_EStemFormat (stem (3, 4)),  // LCRS
    AAX_EStemFormat (stem (4, 4)),  // quad
    AAX_EStemFormat (stem (5, 5)),  // 5.0
    AAX_EStemFormat (stem (6, 6)),  // 5.1
    AAX_EStemFormat (stem (7, 6)),  // 6.0
    AAX_EStemFormat (stem (8, 7)),  // 6.1
    AAX_EStemFormat (stem (9, 7)),  // 7.0 SDDS
    AAX_EStemFormat (stem (10, 8)), // 7.1 SDDS
    AAX_EStemFormat (stem (11, 7)), // 7.0 DTS
    AAX_EStemFormat (stem (12, 8)), // 7.1 DTS
    AAX_EStemFormat (stem (13, 9)), // 7.0.2
    AAX_eStemFormat_Ambi_1_ACN,
    AAX_EStemFormat (stem (15, 10)), // 7.1.2
    AAX_eStemFormat_Ambi_2_ACN,
    AAX_EStemFormat (stem (19, 16)), // third-order ambisonics
};

juce::AudioChannelSet getChannelSetForFormat (int32_t stemFormat)
{
    const int index = listIndexOf (stemFormat);
    return index < 0 ? juce::AudioChannelSet::disabled() : setAt ((size_t) index);
}

AAX_EStemFormat getFormatForAudioChannelSet (const juce::AudioChannelSet& set)
{
    if (set.isDisabled())
        return AAX_eStemFormat_None;
    for (size_t i = 0; i < aaxFormats.size(); ++i)
        if (setAt (i) == set)
            return aaxFormats[i];
    // A set that matches no entry gets the same answer as a disabled one.
    return AAX_eStemFormat_None;
}

juce::AudioProcessor::BusesLayout fullBusesLayoutFromMainLayout (const juce::AudioProcessor& processor, int32_t inputFormat, int32_t outputFormat)
{
    // Starts from the processor's current layout, so only the main bus on each side is replaced
    // and further buses keep their sets. An unlisted format disables the main bus, and a side
    // without buses is left empty.
    auto layout = processor.getBusesLayout();
    if (! layout.inputBuses.isEmpty())
        layout.inputBuses.getReference (0) = getChannelSetForFormat (inputFormat);
    if (! layout.outputBuses.isEmpty())
        layout.outputBuses.getReference (0) = getChannelSetForFormat (outputFormat);
    return layout;
}

bool isStemFormatSupportedByHost (const AAX_IFeatureInfo* stemFeature, int32_t stemFormat)
{
    if (stemFeature != nullptr)
    {
        AAX_ESupportLevel level = AAX_eSupportLevel_Uninitialized;
        // The property map is consulted only at this support level. A failed query, another level,
        // a null map or a missing property all end at the fallback below, where stem (12, 8)
        // passes and stem (13, 9), which is 0x000D0009, does not.
        if (stemFeature->SupportLevel (level) == AAX_SUCCESS && level == AAX_eSupportLevel_ByProperty)
        {
            // The unique_ptr deletes the acquired map on every way out, including the early
            // return.
            const std::unique_ptr<const AAX_IPropertyMap> properties (stemFeature->AcquireProperties());
            if (properties != nullptr)
            {
                // The host states first-order ambisonics under the second-order value.
                const int32_t key = stemFormat == AAX_eStemFormat_Ambi_1_ACN ? AAX_eStemFormat_Ambi_2_ACN : stemFormat;
                AAX_CPropertyValue value = 0;
                if (properties->GetProperty (AAX_EProperty (key), &value))
                    return value == AAX_eSupportLevel_Supported;
            }
        }
    }
    // Without a statement: every format with a layout index of at most 12 (and no stem at all).
    return stemFormat < 0x000D0000;
}

AAX_CTypeID getPluginIDForMainBusConfig (const juce::AudioChannelSet& input, const juce::AudioChannelSet& output, bool audioSuite)
{
    // The string has 62 characters, so 61, the cap applied to positions, is its last valid index.
    static constexpr const char* letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    // Position in the list of channel sets: no channels 0, mono 1, stereo 2, and on in candidate order.
    const auto position = [] (const juce::AudioChannelSet& set) -> int {
        if (set.isDisabled())
            return 0;
        const int index = listIndexOf (getFormatForAudioChannelSet (set));
        return index < 0 ? 0 : juce::jmin (index + 1, 61);
    };
    // Mono in and stereo out take positions 1 and 2, giving 'jcbc', or 'jybc' for AudioSuite.
    // Hosts identify a plug-in by such IDs, so a changed letter makes it look like a different
    // one.
    return AAX_FourCC (letters[9], letters[audioSuite ? 24 : 2], letters[position (input)], letters[position (output)]);
}
} // namespace vexley::AAXClasses
