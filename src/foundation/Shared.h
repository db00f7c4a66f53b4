#pragma once

// The shared header: the process's folder layout, the value ranges with their mappings, the file-extension
// lists and the internal format name. Every unit that includes it builds its own copy of these objects at
// load time (all copies are equal); nothing writes them afterwards, so any thread may read them.
// It composes paths only: it creates no folder and touches no file.

#include "foundation/Platform.h"

#include <juce_audio_basics/juce_audio_basics.h>

namespace vexley
{
// Mappings of the ranges below. All take (start, end, value) and ignore start and end.
float buttonSnap (float start, float end, float value);
float convertSpectrumFullRange (float start, float end, float proportion);
float convertSpectrumNormalized (float start, float end, float hz);
float convertSpectrumFullRange_Mel (float start, float end, float proportion);
float convertSpectrumNormalized_Mel (float start, float end, float hz);

inline const juce::String makerFolderName { "Orvane Software" };
} // namespace vexley

namespace
{
// NOLINTBEGIN(cert-err58-cpp): built at load time by design.
const juce::File sysAppDir = vexley::platform::systemApplicationSupportFolder().getChildFile (vexley::makerFolderName);
const juce::File factoryPresetDir = sysAppDir.getChildFile ("Presets");
const juce::File appDir = vexley::platform::userApplicationSupportFolder().getChildFile (vexley::makerFolderName);
const juce::File downloadDirectory = appDir.getChildFile ("Downloads");
const juce::File mediaDirectory = downloadDirectory.getChildFile ("API").getChildFile ("Media");
const juce::File settingsDir = appDir.getChildFile ("Settings");
const juce::File layoutsDir = appDir.getChildFile ("Layouts");
const juce::File mapsDir = appDir.getChildFile ("Midi Maps");
const juce::File testsDir = appDir.getChildFile ("Tests");
const juce::File updateDir = appDir.getChildFile ("Updates");
const juce::File libraryDir = appDir.getChildFile ("Library");
const juce::File presetDir = appDir.getChildFile ("Presets");
const juce::File sampleBanksDir = appDir.getChildFile ("SampleBanks");

const juce::NormalisableRange<float> buttonRange { 0.0f, 1.0f, nullptr, nullptr, vexley::buttonSnap };
const juce::NormalisableRange<float> AudioSpectrumRange { 20.0f, 20000.0f,
                                                          vexley::convertSpectrumFullRange,
                                                          vexley::convertSpectrumNormalized };
const juce::NormalisableRange<float> AudioSpectrumMel { 20.0f, 20000.0f,
                                                        vexley::convertSpectrumFullRange_Mel,
                                                        vexley::convertSpectrumNormalized_Mel };

const juce::StringArray audio_exts { ".wav", ".aif", ".aiff", ".flac", ".mp3" };
const juce::StringArray image_exts { ".jpg", ".jpeg", ".png" };
const juce::String PLUGIN_FORMAT_INTERNAL { "Orvane" };
// NOLINTEND(cert-err58-cpp)
} // namespace
