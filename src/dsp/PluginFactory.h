#pragma once

// The plug-in factory: the one place that knows which processor the host gets. The format wrapper calls it
// for every instance it creates and once while the bundle describes itself.

#include <juce_audio_processors/juce_audio_processors.h>

/** Makes a new top-level processor, ready for the host; the caller owns it. Message thread. */
juce::AudioProcessor* createPluginFilter();

/** Makes a top-level processor only to describe the plug-in (names, buses, parameters): it does not read the
    user's settings, so it starts no background load and writes nothing when it goes. The caller owns it.
    Message thread. */
juce::AudioProcessor* createPluginFilterToDescribe();
