// Every factory preset through the plug-in's entry points, applied as a host applies a preset the user picks:
// the same sound at every host block size and sample rate, and level-matched on a full-scale phrase.

#include "support/HostTestSupport.h"

#include "hosttool/DemoAudio.h"
#include "hosttool/HostPresets.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace vexley::test
{
using namespace host;
using namespace audiofile;

namespace
{
PresetFolders factoryFolders() { return { "", std::string (VEXLEY_FACTORY_PRESETS_DIR) + "/Vexley" }; }

std::vector<std::string> factoryPresetNames()
{
    std::vector<std::string> names;
    for (const auto& preset : findPresets (factoryFolders()))
        names.push_back (preset.name);
    return names;
}

/** A sung phrase at full scale: syllables of a buzzy voice on changing notes, at levels from -26 dB to 0 dB,
    each starting with a burst of hiss and dying away through the threshold, the whole peaking at exactly 1. */
AudioData referencePhrase (double rate, double seconds)
{
    constexpr double syllable = 0.4;
    const double levels[] = { 1.0, 0.3, 0.6, 0.05, 0.8, 0.2, 0.5, 0.1, 0.9, 0.4 };
    const double notes[] = { 110, 147, 196, 131, 165, 220, 98, 247, 123, 175 };
    std::mt19937 random (5);
    std::uniform_real_distribution<double> hiss (-1.0, 1.0);

    std::vector<float> mono ((size_t) (rate * seconds));
    double phase = 0.0, previousHiss = 0.0;
    for (size_t i = 0; i < mono.size(); ++i)
    {
        const double t = (double) i / rate;
        const auto k = (size_t) (t / syllable) % std::size (levels);
        const double within = std::fmod (t, syllable);
        const double envelope = levels[k] * std::min (1.0, within / 0.01) * std::exp (-within / 0.12);
        phase += 2.0 * M_PI * notes[k] / rate;
        double voice = 0.0;
        for (int harmonic = 1; harmonic < 40; ++harmonic)
            voice += std::sin (harmonic * phase) / harmonic;
        const double noise = hiss (random), bright = noise - previousHiss;
        previousHiss = noise;
        mono[i] = (float) (envelope * (0.6 * voice + (within < 0.06 ? 0.25 * bright : 0.0)));
    }

    float peakLevel = 0.0f;
    for (const float v : mono)
        peakLevel = std::max (peakLevel, std::abs (v));
    for (auto& v : mono)
        v /= peakLevel;
    return AudioData { rate, { mono, mono } };
}

/** What a host does with a new instance before the user plays: it runs a block of silence with the transport
    stopped (the instance starts up), applies the preset the user picks and waits for it, then plays the input
    from the start in blocks of blockSize. */
AudioData renderWithPreset (PluginLibrary& library, const std::string& preset, const AudioData& input, int blockSize)
{
    HostedEffect effect (library, input.numChannels(), input.sampleRate);
    EXPECT_TRUE (effect.isValid()) << effect.errorText();

    effect.transport().playing = false;
    const AudioData silence { input.sampleRate, std::vector<std::vector<float>> ((size_t) input.numChannels(), std::vector<float> ((size_t) blockSize)) };
    effect.processFile (silence, blockSize);

    PresetFile found;
    std::string error;
    EXPECT_TRUE (applyPreset (effect, factoryFolders(), preset, found, error)) << error;

    effect.transport().samplePosition = 0;
    effect.transport().quarterPosition = 0.0;
    effect.transport().playing = true;
    return effect.processFile (input, blockSize);
}

double rmsOf (const AudioData& a)
{
    double sum = 0.0;
    for (const auto& channel : a.channels)
        for (const float v : channel)
            sum += (double) v * v;
    return std::sqrt (sum / (double) (a.numFrames() * a.channels.size()));
}

double peakOf (const AudioData& a)
{
    double peakLevel = 0.0;
    for (const auto& channel : a.channels)
        for (const float v : channel)
            peakLevel = std::max (peakLevel, (double) std::abs (v));
    return peakLevel;
}

/** The largest difference between two renders from frame `from` on. */
double largestDifference (const AudioData& a, const AudioData& b, size_t from)
{
    double worst = 0.0;
    for (size_t ch = 0; ch < a.channels.size(); ++ch)
        for (size_t i = from; i < a.numFrames(); ++i)
            worst = std::max (worst, (double) std::abs (a.channels[ch][i] - b.channels[ch][i]));
    return worst;
}

/** The energy of what separates b from a, relative to a's (dB). */
double differenceDb (const AudioData& a, const AudioData& b)
{
    double difference = 0.0, reference = 0.0;
    for (size_t ch = 0; ch < a.channels.size(); ++ch)
        for (size_t i = 0; i < a.numFrames(); ++i)
        {
            const double d = (double) a.channels[ch][i] - b.channels[ch][i];
            difference += d * d;
            reference += (double) a.channels[ch][i] * a.channels[ch][i];
        }
    return 10.0 * std::log10 (difference / reference + 1e-30);
}

double dB (double ratio) { return 20.0 * std::log10 (ratio); }

class FactoryPresets : public LoadedPlugin
{
};
} // namespace

TEST_F (FactoryPresets, EveryHostBlockSizeAndRateSoundsAsBlocksOf512)
{
    const auto names = factoryPresetNames();
    ASSERT_GE (names.size(), 10u);

    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        const AudioData input = referencePhrase (rate, 0.8);
        for (const auto& name : names)
        {
            const AudioData reference = renderWithPreset (library, name, input, 512);
            ASSERT_GT (differenceDb (input, reference), -30.0) << name << " at " << rate << " Hz sounds like the dry input";
            for (const int block : { 1, 7, 64, 4096 })
            {
                const AudioData output = renderWithPreset (library, name, input, block);
                EXPECT_LE (largestDifference (reference, output, (size_t) block), 1.0e-6)
                    << name << " at " << rate << " Hz in blocks of " << block << " differs from blocks of 512 by "
                    << differenceDb (reference, output) << " dB";
            }
        }
    }
}

TEST_F (FactoryPresets, AreLevelMatchedAudibleAndDistinctOnAFullScalePhrase)
{
    const AudioData input = referencePhrase (48000.0, 4.0);
    const double inputRms = rmsOf (input);

    std::vector<std::pair<std::string, AudioData>> outputs;
    for (const auto& name : factoryPresetNames())
    {
        const AudioData output = renderWithPreset (library, name, input, 512);
        EXPECT_NEAR (dB (rmsOf (output) / inputRms), 0.0, 3.0) << name << ": the output's RMS against the dry input's";
        EXPECT_LE (dB (peakOf (output)), 1.0) << name << " peaks above full scale";
        // The sweep is heard: the output is not the input.
        EXPECT_GT (differenceDb (input, output), -30.0) << name << " sounds like the dry input";
        outputs.emplace_back (name, output);
    }

    for (size_t a = 0; a < outputs.size(); ++a)
        for (size_t b = a + 1; b < outputs.size(); ++b)
            EXPECT_GT (differenceDb (outputs[a].second, outputs[b].second), -30.0)
                << outputs[a].first << " and " << outputs[b].first << " sound the same";
}
} // namespace vexley::test
