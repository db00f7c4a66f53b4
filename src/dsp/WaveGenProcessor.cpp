/*
 * Turns seven parameters into the settings of one WaveGenerator and renders it as stereo audio. A
 * block takes Warp and Phase, recomputes the phase steps from Freq and the shared tempo, catches
 * up with the transport when it starts, then renders and applies the Amp gain. Parameter
 * notifications feed the same generator from another thread; once blocks run, an atomic flag
 * leaves Freq, Warp and Phase to the audio thread. Scenes hold the generator's own state in a
 * named child.
 */
#include "dsp/WaveGenProcessor.h"
#include "dsp/ProcessorIds.h"

#include "foundation/OutsideNumbers.h"

#include <cmath>

namespace vexley
{
namespace
{
// Both names belong to the stored scene format: with another spelling, loadScene would miss the
// saved child or its wave type.
const juce::Identifier sceneNodeType { "WaveGenProcessor" };
const juce::Identifier waveTypeKey { "waveType" };

struct ParameterSetup
{
    const char* name;
    const char* units; // UTF-8
    float start, end;
    float defaultValue; // normalised
    // When false, value is ignored and the parameter stays where its range and default put it, as
    // for "Tone Depth".
    bool hasValue;
    float value; // plain
    bool wholeNumbers;
    float skew;
};

// In parameter-index order.
const ParameterSetup parameterSetups[] = {
    { "Freq", "Hz", 0.1f, 10.0f, 0.5f, true, 1.0f, false, 0.5f },
    { "Amp", "%", 0.0f, 100.0f, 1.0f, true, 100.0f, false, 1.0f },
    { "Warp", "%", -100.0f, 100.0f, 0.5f, true, 0.0f, false, 1.0f },
    { "Phase", "\xc2\xb0", -180.0f, 180.0f, 0.5f, true, 0.0f, true, 1.0f },
    { "Tone", "", 0.0f, 24.0f, 0.0f, true, 0.0f, true, 1.0f },
    { "Tone Depth", "", 4.0f, 128.0f, 0.5f, false, 0.0f, true, 0.5f },
    { "Pitch Offset", "semis", -24.0f, 24.0f, 0.5f, true, 0.0f, true, 1.0f },
};

// A stored wave type: a whole number 0..5, given as a number or as its text (XML presets); else -1.
int storedWaveType (const juce::var& stored)
{
    double number = 0.0;
    if (stored.isString())
    {
        // The character test turns away "nan", "inf" and hexadecimal before the conversion; "3"
        // and "3e0" pass.
        const auto text = stored.toString().trim();
        if (text.isEmpty() || ! text.containsOnly ("0123456789.+-eE"))
            return -1;
        number = outsideDouble (text);
    }
    else if (stored.isInt() || stored.isInt64() || stored.isDouble() || stored.isBool())
    {
        number = (double) stored;
    }
    else
    {
        return -1;
    }

    // Range is checked before the cast, since converting an out-of-range double to int is
    // undefined. 3.0 gives 3; 2.5 fails the floor test and 6 the upper bound, so both give -1.
    if (! std::isfinite (number) || number != std::floor (number)
        || number < WaveGenerator::sine || number > WaveGenerator::randomWalkWave)
        return -1;
    return (int) number;
}
} // namespace

//==============================================================================
WaveGenProcessor::WaveGenProcessor()
    : InternalPlugin (BusesProperties()
                          .withInput ("In", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Out", juce::AudioChannelSet::stereo(), true))
{
    uniqueId = idOf (ProcessorId::lfo);
    if (enabledParam.getValue() != 1.0f)
        enabledParam.updateValue (1.0f, true);
    loadDefaultPreset = false;

    for (const auto& setup : parameterSetups)
    {
        auto* param = params.add (new MidiParam (setup.name, juce::NormalisableRange<float> (0.0f, 1.0f)));
        param->setRange (setup.start, setup.end);
        param->setUnits (juce::String (juce::CharPointer_UTF8 (setup.units)));

        auto* vo = param->getValueObject();
        vo->editActiveProps ([&setup] (QuantizeProperties& props) {
            props.maxRange.skew = setup.skew;
            props.currentRange.skew = setup.skew;
        });
        vo->integerValues = setup.wholeNumbers;
        vo->setDefaultValue (setup.defaultValue);

        if (setup.hasValue && vo->getValue() != setup.value)
            param->updateValue (param->convertTo0to1 (setup.value), true, 0.0);
    }

    // "Freq" may also count measures per cycle, from 1/64 measure to 2.
    params[freqIndex]->setQProps (beatQuantized, juce::NormalisableRange<float> (1.0f / 64.0f, 2.0f, 0.0f, 0.49152f));
    params[warpIndex]->setName ("Skew");

    generator.setWaveType (WaveGenerator::sine);
    generator.renderMode = 0;

    // The generator's overtone depth follows "Tone Depth" from the start, so a fresh instance saves what a
    // restored one does (the parameter's value reaches the generator on every restore).
    generator.blepOvertoneDepth = params[toneDepthIndex]->getValueObject()->getValue();
    generator.buildBlep();
    // Provisional rate and block size, so that the renderer is prepared from the start;
    // prepareToPlay_internal prepares it again with the real ones.
    renderer.prepare (generator, 44100.0, 1024);

    initParams(); // registers the parameters and listens to them
}

// The wait belongs in this body: in the base destructor, generator and renderer would already be
// gone and virtual calls would no longer reach this class.
WaveGenProcessor::~WaveGenProcessor()
{
    finishBackgroundWork(); // the load/save worker calls this class's overrides
}

//==============================================================================
void WaveGenProcessor::setPlayHead (juce::AudioPlayHead* newPlayHead)
{
    if (newPlayHead != nullptr && newPlayHead != getPlayHead())
        InternalPlugin::setPlayHead (newPlayHead);
}

LfoTempo WaveGenProcessor::getSharedTempo() const noexcept
{
    const auto& clock = sharedData->playHead;
    return { clock.getBpm(), clock.getTimeSignature().numerator };
}

double WaveGenProcessor::getSharedBpm() const noexcept
{
    return getSharedTempo().getBpm();
}

double WaveGenProcessor::getRateSampleRate() const noexcept
{
    // The rate the generator runs at once prepared; before that the shared device rate.
    const double prepared = getPreparedSampleRate();
    if (std::isfinite (prepared) && prepared > 0.0)
        return prepared;
    const double shared = sharedData->getDeviceSampleRate();
    // An infinite rate would pass the caller's "greater than zero" test, so it becomes 0 here,
    // which calculateAngleDelta refuses.
    return std::isfinite (shared) ? shared : 0.0;
}

void WaveGenProcessor::calculateAngleDelta()
{
    const double sampleRate = getRateSampleRate();
    // The negated comparison refuses NaN along with zero and negative rates; the generator then
    // keeps its present phase steps.
    if (getPlayHead() == nullptr || ! (sampleRate > 0.0))
        return;

    auto* freq = getMidiParam (freqIndex);
    const auto* vo = freq != nullptr ? freq->getValueObject() : nullptr;

    bool unitsKnown = true;
    const double hertz = vo != nullptr
                             ? LfoRate::toHertz (vo->getUnitsKind(), vo->getValue(), vo->getCurrentRange().getRange(),
                                                 getSharedTempo(), &unitsKnown)
                             : LfoRate::toHertz (UnitsKind::other, 0.0f, {}, getSharedTempo(), &unitsKnown);

    // Units from an odd state become measures again, at half a measure. Changing a parameter's units
    // allocates, so the audio thread leaves that to the next call on the message thread.
    if (! unitsKnown && freq != nullptr && juce::MessageManager::existsAndIsCurrentThread())
    {
        freq->setUnits ("meas");
        // Half a measure is also the middle of the measures range set in the constructor:
        // 0.5^(1/0.49152) is about 0.244, times 1.984 plus 1/64 gives about 0.5.
        freq->updateValue (0.5f, false, 0.0);
    }

    if (std::isnan (hertz))
        return;

    generator.applyAngleIncrement (LfoRate::toAngleStep (hertz, sampleRate));
}

//==============================================================================
void WaveGenProcessor::prepareToPlay_internal (double sampleRate, int blockSize)
{
    setPlayConfigDetails (2, 2, sampleRate, blockSize);
    renderer.prepare (generator, sampleRate, blockSize);
}

void WaveGenProcessor::processBlock_internal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const int numSamples = buffer.getNumSamples();
    if (numSamples <= 0)
        return;

    // The order matters: resyncToTransport below reads the phase target that followParameters sets
    // and the phase steps that calculateAngleDelta sets, so both must be current before it runs.
    followParameters();
    calculateAngleDelta();
    lastBpm = getSharedBpm();

    const bool playing = sharedData->playHead.isPlaying();
    // Acts on the change from stopped to playing, not throughout playback. A rate in other units
    // than measures has no place in the bar to return to, so its phase runs on.
    if (playing && ! wasPlaying)
    {
        const auto* vo = params[freqIndex]->getValueObject();
        if (vo != nullptr && vo->getUnitsKind() == UnitsKind::measures)
            resyncToTransport();
    }
    wasPlaying = playing;

    renderer.render (generator, buffer, numSamples);

    // "Amp": a share of full scale, or decibels when the parameter is set to them.
    float gain = 0.0f;
    if (auto* amp = getMidiParam (ampIndex); amp != nullptr && amp->getValueObject() != nullptr)
    {
        const auto* vo = amp->getValueObject();
        // In decibels, -20 gives 0.1 and -100 or less gives silence; as a share, 50 in the range
        // 0..100 gives 0.5.
        const float value = vo->getValue();
        if (vo->getUnitsKind() == UnitsKind::decibels)
            gain = value > -100.0f ? std::pow (10.0f, value / 20.0f) : 0.0f;
        else
            gain = amp->convertTo0to1 (value);
    }
    // Positive decibels are held at full scale: +6 dB works out near 2 and becomes 1. A gain that
    // is not finite mutes the block.
    gain = std::isfinite (gain) ? juce::jlimit (0.0f, 1.0f, gain) : 0.0f;

    // Ramping from the previous block's gain avoids a jump at the block boundary; the first block
    // fades in from 0. outputGain is updated after the loop so that both channels start from the
    // same value.
    for (int channel = 0; channel < juce::jmin (2, buffer.getNumChannels()); ++channel)
        buffer.applyGainRamp (channel, 0, numSamples, (float) outputGain, gain);
    outputGain = gain;
}

void WaveGenProcessor::followParameters() noexcept
{
    // Nothing here clears this flag again. Relaxed order is enough because it announces no other
    // data.
    audioFollows.store (true, std::memory_order_relaxed);

    // followedWarp starts as NaN, which differs from every number, so the first call hands the
    // value over even if the parameter was never moved.
    if (const auto* warp = params[warpIndex]->getValueObject())
        if (const float value = warp->getValue(); value != followedWarp)
        {
            followedWarp = value;
            generator.skew.store (value / 100.0f, std::memory_order_relaxed);
        }

    if (const auto* phase = params[phaseIndex]->getValueObject())
        if (const float value = phase->getValue(); value != followedPhase)
        {
            followedPhase = value;
            // Degrees to radians: 90 becomes pi/2, -180 becomes -pi.
            generator.setPhaseTarget (value / 180.0f * WaveGenerator::pi);
        }
}

void WaveGenProcessor::resyncToTransport() noexcept
{
    const auto& clock = sharedData->playHead;
    const float target = LfoRate::transportPhase (clock.getPpqPosition(), getSharedTempo(), clock.getBpm(),
                                                  getRateSampleRate(), generator.angleIncrement.load(),
                                                  generator.getPhaseAngleTarget());

    // The generator is caught up by moving forward, so a target behind the current angle is
    // reached through the next cycle. Angle 7.0 wraps to 0.717; with target 0.5 the distance is
    // -0.217, which becomes 6.066. At 0.01 per sample that is 606 samples.
    float distance = target - std::fmod (generator.angle.load(), WaveGenerator::twoPi);
    if (distance < 0.0f)
        distance += WaveGenerator::twoPi;

    const float masterStep = generator.masterAngleIncrement.load();
    // A zero, negative or NaN step gives no usable sample count, so the phase stays where it is.
    if (! (masterStep > 0.0f) || ! std::isfinite (masterStep))
        return;

    // Never more than 15000 samples of catching up at once.
    const double samples = juce::jmin ((double) distance / (double) masterStep, 15000.0);
    generator.moveAngleForward ((int) samples);
}

//==============================================================================
void WaveGenProcessor::parameterValueChanged (int index, float)
{
    if (getPlayHead() == nullptr)
        return;

    auto* param = getMidiParam (index);
    const auto* vo = param != nullptr ? param->getValueObject() : nullptr;
    const float value = vo != nullptr ? vo->getValue() : 0.0f;

    // While blocks run, they take Freq, Warp and Phase themselves: a value read here and stored after a block
    // had taken a newer one would stand until the next change.
    const bool blocksFollow = audioFollows.load (std::memory_order_relaxed);

    switch (index)
    {
        case freqIndex:
            if (! blocksFollow)
                calculateAngleDelta();
            break;

        case warpIndex:
            // Same scaling as in followParameters; the two must stay alike, or the skew would
            // shift when the first block takes over.
            if (! blocksFollow)
                generator.skew = value / 100.0f;
            break;

        case phaseIndex:
            if (! blocksFollow)
                generator.setPhaseTarget (value / 180.0f * WaveGenerator::pi);
            break;

        case toneIndex:
            // Hard sync stays on once Tone has been changed, even back to 0. The multiplier is
            // relative to the master: Tone 12 gives twice the master's offset, 24 four times.
            generator.hardSync = true;
            generator.toneMultiplier = generator.masterPitchOffset.load() * std::pow (2.0f, value / 12.0f);
            if (! blocksFollow)
                calculateAngleDelta();
            break;

        case toneDepthIndex:
            generator.blepOvertoneDepth = value;
            break;

        case pitchOffsetIndex:
        {
            // The tone keeps its interval to the master; heard from the next phase-step recomputation.
            const float master = std::pow (2.0f, value / 12.0f);
            // The old master must be read before it is overwritten below. With Tone at 12 and
            // offset 0, master is 1 and the multiplier 2; offset 12 makes them 2 and 4, still an
            // octave apart. An unusable old master leaves the multiplier alone.
            const float oldMaster = generator.masterPitchOffset.load();
            if (oldMaster > 0.0f && std::isfinite (oldMaster))
                generator.toneMultiplier = master * generator.toneMultiplier.load() / oldMaster;
            generator.masterPitchOffset = master;
            break;
        }

        default:
            break;
    }

    sendChangeMessage();
}

//==============================================================================
void WaveGenProcessor::saveScene (juce::ValueTree scene)
{
    if (! scene.isValid())
        return;
    // ValueTree is a handle to shared data, so writing to the child changes the caller's scene
    // although it was passed by value.
    generator.saveScene (scene.getOrCreateChildWithName (sceneNodeType, nullptr));
}

void WaveGenProcessor::loadScene (juce::ValueTree scene)
{
    if (! scene.isValid())
        return;

    // The copy keeps the wave type corrections below out of the caller's scene; a missing child is
    // still added to it, empty. A stored "3" is handed on as the number 3, while "7" is replaced
    // by the current shape.
    auto stored = scene.getOrCreateChildWithName (sceneNodeType, nullptr).createCopy();

    // A wave type outside the six shapes would read no wave at all: the current shape stays.
    if (stored.hasProperty (waveTypeKey) && storedWaveType (stored[waveTypeKey]) < 0)
        stored.setProperty (waveTypeKey, generator.waveType.load(), nullptr);
    else if (stored.hasProperty (waveTypeKey))
        stored.setProperty (waveTypeKey, storedWaveType (stored[waveTypeKey]), nullptr);

    generator.loadScene (stored);
    sendChangeMessage();
}
} // namespace vexley
