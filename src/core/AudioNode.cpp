#include "core/AudioNode.h"

#include "core/MidiMessageParsed.h"
#include "foundation/Shared.h"
#include "foundation/Style.h"

#include <cmath>
#include <limits>

namespace vexley
{
namespace
{
std::atomic<int> nodeNumber { 0 };

constexpr float volumeMinDb = -80.0f;
constexpr float volumeMaxDb = 6.0f;
constexpr float volumeSkew = 4.0f;
constexpr float panMin = -100.0f;
constexpr float panMax = 100.0f;
constexpr double silenceDb = -100.0;

const juce::Identifier valueKey { "value" };

void setRanges (MidiParam& param, float lo, float hi)
{
    param.setQProps (unquantized, juce::NormalisableRange<float> (lo, hi));
    param.setRange (lo, hi);
}

// Only a value the object does not hold yet is written, so a fresh parameter tells the host nothing.
void setInitialValue (MidiParam& param, float realValue)
{
    auto* vo = param.getValueObject();

    if (vo != nullptr && vo->getValue() != realValue)
        param.updateValue (param.convertTo0to1 (realValue), true);
}

double gainOf (double db) noexcept
{
    return db > silenceDb ? std::pow (10.0, db / 20.0) : 0.0;
}

struct Gains
{
    double left = 0.0;
    double right = 0.0;
};

// The pan law's curve (3 - 3 / share dB, -3 dB at the centre) as a balance for a stereo output: taken
// relative to the centre and never above it, so the centre leaves the signal at unity (a plug-in at its
// defaults, or switched off, passes its input unchanged) and panning only lowers the far channel.
// The limits keep the far channel finite.
double balanceDb (double share) noexcept
{
    constexpr double centreDb = 3.0 - 3.0 / 0.5;
    return juce::jmin (0.0, (3.0 - 3.0 / share) - centreDb);
}

Gains gainsFor (double panNormalised, double volumeDb) noexcept
{
    const double p = juce::jlimit (0.01, 0.99, panNormalised);
    const double volumeGain = gainOf (volumeDb);

    return { gainOf (balanceDb (1.0 - p)) * volumeGain, gainOf (balanceDb (p)) * volumeGain };
}

// The buffer's applyGain (silence stays marked as such, a gain of 0 clears), with short blocks in a plain loop:
// the vector routine's set-up costs more than a few samples.
void applyGain (juce::AudioBuffer<float>& buffer, int channel, int n, float gain) noexcept
{
    if (n >= 16 || buffer.hasBeenCleared() || gain == 0.0f)
    {
        buffer.applyGain (channel, 0, n, gain);
        return;
    }
    float* samples = buffer.getWritePointer (channel);
    for (int i = 0; i < n; ++i)
        samples[i] *= gain;
}

bool loadShouldStop()
{
    auto* thread = juce::Thread::getCurrentThread();
    return thread != nullptr && thread->threadShouldExit();
}
} // namespace

//==============================================================================
AudioNode::AudioNode()
    : number (nodeNumber.fetch_add (1))
{
    sampleRate = sharedData->getDeviceSampleRate();
    auto& style = StyleSheet::getForProcessing();

    volumeParam = std::make_unique<MidiParam> ("Volume", juce::NormalisableRange<float> (0.0f, 1.0f));
    setRanges (*volumeParam, volumeMinDb, volumeMaxDb);
    if (auto* vo = volumeParam->getValueObject())
        vo->editActiveProps ([] (QuantizeProperties& props) { props.maxRange.skew = volumeSkew; });
    volumeParam->setUnits ("dB");
    setInitialValue (*volumeParam, 0.0f);
    // The default is 0 dB in the skewed range, so a reset never makes the output louder.
    if (auto* vo = volumeParam->getValueObject())
        vo->setDefaultValue (volumeParam->convertTo0to1 (0.0f));

    panParam = std::make_unique<MidiParam> ("Pan", juce::NormalisableRange<float> (0.0f, 1.0f));
    setRanges (*panParam, panMin, panMax);
    panParam->setUnits ("%");
    setInitialValue (*panParam, 0.0f);
    if (auto* vo = panParam->getValueObject())
        vo->setDefaultValue (0.5f);

    soloParam = std::make_unique<MidiParam> ("Solo", juce::NormalisableRange<float> (0.0f, 1.0f));
    soloParam->MidiLearner::setName ("S");
    soloParam->buttonMode = 1;
    if (auto* vo = soloParam->getValueObject())
    {
        vo->colour = style.findColour (StyleSheet::lightBlueColourId);
        vo->setDefaultValue (0.0f);
    }
    setInitialValue (*soloParam, 0.0f);

    muteParam = std::make_unique<MidiParam> ("Mute", juce::NormalisableRange<float> (0.0f, 1.0f));
    muteParam->buttonMode = 1;
    if (auto* vo = muteParam->getValueObject())
    {
        vo->colour = style.findColour (StyleSheet::yellowColourId);
        vo->icon = style.prohibitedRedIcon.getPath();
        vo->setDefaultValue (0.0f);
    }
    setInitialValue (*muteParam, 0.0f);
}

AudioNode::~AudioNode()
{
    soloParam.reset();
    muteParam.reset();
    panParam.reset();
    volumeParam.reset();
}

//==============================================================================
void AudioNode::prepare (double newSampleRate) noexcept
{
    sampleRate.store (std::isfinite (newSampleRate) && newSampleRate > 0.0 ? newSampleRate : 0.0,
                      std::memory_order_relaxed);
    startOnTargets = true;
}

int AudioNode::rampLengthFor (double rate) noexcept
{
    if (! (std::isfinite (rate) && rate > 0.0))
        return 0;

    // 10 ms of the whole-numbered rate, in integers so that no rounding can lose a sample.
    return (int) juce::jmin (rate, (double) std::numeric_limits<int>::max()) / 100;
}

float AudioNode::getCurrentGain (int channel) const noexcept
{
    return juce::isPositiveAndBelow (channel, 2) ? channelGains[channel].getCurrentValue() : 0.0f;
}

void AudioNode::process (juce::AudioBuffer<float>& buffer) noexcept
{
    const double rate = sampleRate.load (std::memory_order_relaxed);

    // The ramp length only changes with the rate: a division saved on every block.
    if (rate != rampLengthRate)
    {
        rampLengthRate = rate;
        rampLength = rampLengthFor (rate);
    }

    // A ramp left unfinished by a short block is completed here, at the start of the next one (unless the
    // ramps span blocks: then only a new ramp length does that).
    if (! rampsSpanBlocks || rampLength != spanningRampLength)
    {
        for (auto& gain : channelGains)
            gain.reset (rampLength);
        spanningRampLength = rampLength;
    }

    const auto* mute = muteParam->getValueObject();
    const auto* pan = panParam->getValueObject();
    const auto* volume = volumeParam->getValueObject();
    const bool muted = mute != nullptr && mute->getValue() != 0.0f;
    const float panValue = pan != nullptr ? pan->getValue() : 0.0f;
    const float volumeValue = volume != nullptr ? volume->getValue() : 0.0f;

    // At rest (spanning ramps run out, the same Mute, Pan and Volume as last time) the gains are what they were.
    if (rampsSpanBlocks && steadySinceLastBlock && ! startOnTargets && rampLength == spanningRampLength
        && muted == steadyMuted && panValue == cachedPan && volumeValue == cachedVolume && (pan == nullptr) == cachedWithoutPan
        && ! channelGains[0].isSmoothing() && ! channelGains[1].isSmoothing())
    {
        const int n = buffer.getNumSamples();
        if (steadyUnity || (float) rate == 0.0f || n <= 0)
            return;
        for (int c = 0; c < juce::jmin (2, buffer.getNumChannels()); ++c)
            if (const float constant = channelGains[c].getCurrentValue(); constant != 1.0f)
                applyGain (buffer, c, n, constant);
        return;
    }

    // The gains are worked out again only when Pan or Volume moved (powers are dear in small blocks).
    if (! muted
        && (! cachedGainsValid || panValue != cachedPan || volumeValue != cachedVolume || (pan == nullptr) != cachedWithoutPan))
    {
        const double p = pan != nullptr ? (double) panParam->convertTo0to1 (panValue) : 0.5;
        const auto gains = gainsFor (p, (double) volumeValue);
        cachedLeft = (float) gains.left;
        cachedRight = (float) gains.right;
        cachedPan = panValue;
        cachedVolume = volumeValue;
        cachedWithoutPan = pan == nullptr;
        cachedGainsValid = true;
    }

    const float leftTarget = muted ? 0.0f : cachedLeft;
    const float rightTarget = muted ? 0.0f : cachedRight;
    // The fast path above compares with these: Pan and Volume as the cache holds them, which a muted block
    // leaves alone.
    steadySinceLastBlock = cachedGainsValid && panValue == cachedPan && volumeValue == cachedVolume;
    steadyMuted = muted;
    steadyUnity = leftTarget == 1.0f && rightTarget == 1.0f;

    // The first block after prepare starts on the targets: fading in from silence would soften the start of
    // every render and dip the signal when the plug-in is inserted during playback.
    if (startOnTargets)
    {
        channelGains[0].setCurrentAndTargetValue (leftTarget);
        channelGains[1].setCurrentAndTargetValue (rightTarget);
        startOnTargets = false;
    }

    channelGains[0].setTargetValue (leftTarget);
    channelGains[1].setTargetValue (rightTarget);

    const int n = buffer.getNumSamples();

    if ((float) rate == 0.0f || n <= 0)
        return;

    const int channels = juce::jmin (2, buffer.getNumChannels());

    for (int c = 0; c < channels; ++c)
    {
        auto& gain = channelGains[c];

        if (rampsSpanBlocks)
        {
            if (! gain.isSmoothing())
            {
                // A steady gain of one, the usual case, leaves the block alone.
                if (const float constant = gain.getCurrentValue(); constant != 1.0f)
                    applyGain (buffer, c, n, constant);
                continue;
            }

            float* samples = buffer.getWritePointer (c);
            for (int i = 0; i < n; ++i)
                samples[i] *= gain.getNextValue();
            continue;
        }

        const float start = gain.getCurrentValue();
        gain.skip (n);
        buffer.applyGainRamp (c, 0, n, start, gain.getCurrentValue());
    }
}

//==============================================================================
void AudioNode::saveScene (juce::ValueTree parent)
{
    volumeParam->saveScene (parent);
    panParam->saveScene (parent);
    muteParam->saveScene (parent);
    soloParam->saveScene (parent);
}

void AudioNode::loadScene (juce::ValueTree parent)
{
    volumeParam->loadScene (parent);

    // The parameter's own reset reads the default as a linear proportion of the skewed range; the Volume
    // default is already normalised, so a missing value is put back to 0 dB here.
    if (parent.isValid() && ! loadShouldStop() && ! volumeParam->isAutomating()
        && ! std::isfinite (midimap::readDouble (parent.getChildWithName (volumeParam->MidiLearner::getId())[valueKey],
                                                 std::numeric_limits<double>::quiet_NaN())))
    {
        const float normalised = volumeParam->getDefaultValue();
        volumeParam->updateValue (volumeParam->isInverted() ? 1.0f - normalised : normalised, true);
    }

    panParam->loadScene (parent);
    muteParam->loadScene (parent);
    soloParam->loadScene (parent);
}
} // namespace vexley
