#pragma once

// Channel layouts in the host's terms (stem formats) and the processor's (channel sets), the candidate list
// the registration walks, the host's support check and the plug-in IDs of each layout pair.

#include "aax/interfaces/AAX.h"
#include "aax/lib/AAX_IDescriptionWrappers.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>

namespace vexley::AAXClasses
{
/** The candidate formats, mono first and stereo second, up to third-order ambisonics. */
extern const std::array<AAX_EStemFormat, 18> aaxFormats;

/** The channel set of a stem format; a disabled set for no stem or an unknown format. */
juce::AudioChannelSet getChannelSetForFormat (int32_t stemFormat);

/** The stem format of a channel set; no stem for a disabled or unknown set. */
AAX_EStemFormat getFormatForAudioChannelSet (const juce::AudioChannelSet& set);

/** The processor's full bus layout with these main formats (other buses keep their current sets). */
juce::AudioProcessor::BusesLayout fullBusesLayoutFromMainLayout (const juce::AudioProcessor& processor, int32_t inputFormat, int32_t outputFormat);

/** Whether the host supports a stem format, from its stem-format feature information when it gave any. */
bool isStemFormatSupportedByHost (const AAX_IFeatureInfo* stemFeature, int32_t stemFormat);

/** The plug-in ID of a main layout pair: 'j', then 'c' (native) or 'y' (AudioSuite), then a letter for the
    input and one for the output layout. */
AAX_CTypeID getPluginIDForMainBusConfig (const juce::AudioChannelSet& input, const juce::AudioChannelSet& output, bool audioSuite);
} // namespace vexley::AAXClasses
