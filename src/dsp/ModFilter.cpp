#include "dsp/ModFilter.h"
#include "dsp/ProcessorIds.h"

#include <cmath>

namespace vexley
{
namespace
{
constexpr auto relaxed = std::memory_order_relaxed;

/** A copy of source that also keeps its id, so the two write their own nodes in state trees. */
MidiParam* addCopy (juce::OwnedArray<MidiParam>& params, MidiParam& source)
{
    auto* copy = params.add (new MidiParam (source));
    copy->setId (source.getId().toString());
    return copy;
}

struct DepthParameter
{
    const char* id;
    const char* name;
    float normalisedValue;
};

// The five depths, -100..100 %, in host order.
constexpr DepthParameter depthParameters[] = {
    { "MixMod", "Mix Mod", 0.75f },
    { "FreqMod", "Freq Mod", 0.75f },
    { "ResMod", "Res Mod", 0.5f },
    { "LFOFMod", "LFO F Mod", 0.5f },
    { "LFOAmpMod", "LFO Amp Mod", 0.5f },
};

struct ModulationPair
{
    int depth;
    int target;
};

// Depth parameter -> target whose setMod takes the envelope. Freq Mod goes through the auto filter's input.
constexpr ModulationPair modulationPairs[] = {
    { VexleyProcessor::mixModIndex, VexleyProcessor::mixIndex },
    { VexleyProcessor::resModIndex, VexleyProcessor::resIndex },
    { VexleyProcessor::lfoFreqModIndex, VexleyProcessor::lfoFreqIndex },
    { VexleyProcessor::lfoAmpModIndex, VexleyProcessor::lfoAmpIndex },
};

bool enabledFlagOf (const MidiParam* param)
{
    const auto* vo = param->getValueObject();
    return vo != nullptr && vo->isEnabledFlagSet();
}

const juce::String triggerModeName { "Trigger Mode" };
const juce::String trackModeName { "Track Mode" };
} // namespace

//==============================================================================
VexleyProcessor::VexleyProcessor()
    : InternalPlugin (BusesProperties()
                          .withInput ("In", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Out", juce::AudioChannelSet::stereo(), true))
{
    uniqueId = idOf (ProcessorId::product);
    useControlGrid (true);
    letHookAdvanceModulation (true);

    // A new instance passes the dry signal until the user, a preset or a restored state switches it on.
    if (enabledParam.getValueObject() != nullptr && enabledParam.getValueObject()->getValue() != 0.0f)
        enabledParam.updateValue (enabledParam.convertTo0to1 (0.0f), true, 0.0);

    for (auto* member : { &envFollower.enabledParam, &autoFilter.enabledParam })
        if (member->getValueObject() != nullptr && member->getValueObject()->getValue() != 1.0f)
            member->updateValue (member->convertTo0to1 (1.0f), true, 0.0);

    // The road's mix stage and the host's "Mix" are the auto filter's mix.
    mixParam.linkToParam (autoFilter.params[AutoFilterProcessor::mixIndex], true);
    addCopy (params, mixParam);
    mixParam.updateValue (1.0f, true, 0.0);

    for (int i = 0; i < EnvFollowerProcessor::numParameters; ++i)
    {
        auto* copy = addCopy (params, *envFollower.params[i]);

        if (i == EnvFollowerProcessor::modeIndex)
        {
            copy->setName (plainValueOf (copy) != 0.0f ? triggerModeName : trackModeName);
            copy->setValueNames ({ trackModeName, triggerModeName });
            copy->alternateColour = true;
            if (auto* vo = copy->getValueObject())
                vo->colour = juce::Colours::green;
        }
    }

    for (const auto& depth : depthParameters)
    {
        // Built under its id, then named: the host and the state trees see "MixMod", the user "Mix Mod".
        auto* p = params.add (new MidiParam (depth.id, juce::NormalisableRange<float> (0.0f, 1.0f)));
        p->setName (depth.name);
        p->setRange (-100.0f, 100.0f);
        p->setUnits ("%");
        p->updateValue (depth.normalisedValue, true, 0.0);
        if (auto* vo = p->getValueObject())
            vo->setDefaultValue (0.5f);
    }

    params.add (new MidiParam ("Base", *autoFilter.params[AutoFilterProcessor::freqIndex]));
    addCopy (params, *autoFilter.params[AutoFilterProcessor::resIndex]);
    params.add (new MidiParam ("Freq", *autoFilter.params[AutoFilterProcessor::lfoFreqIndex]));
    params.add (new MidiParam ("Amp", *autoFilter.params[AutoFilterProcessor::lfoAmpIndex]));
    params.add (new MidiParam ("Skew", *autoFilter.params[AutoFilterProcessor::lfoWarpIndex]));
    params.add (new MidiParam ("Phase", *autoFilter.params[AutoFilterProcessor::lfoPhaseIndex]));

    jassert (params.size() == numParameters);

    params[modeIndex]->addListener (this);
    applyMode (modeIsTrigger());
    // The envelope reads the switch itself each step; the listener keeps the name and the enabled stages.
    envFollower.adsr.modeParam = params[modeIndex];

    // The follower's load ends with a change message: its parameters' loads re-enable Decay and Sustain.
    envFollower.addChangeListener (this);

    if (workBuffer.getNumChannels() != 2 || workBuffer.getNumSamples() != 512)
        workBuffer.setSize (2, 512);
    workBuffer.clear();

    initParams();
}

VexleyProcessor::~VexleyProcessor()
{
    // The worker's loadScene reaches into the members: it must be done before they go.
    finishBackgroundWork();
    envFollower.removeChangeListener (this);
}

//==============================================================================
bool VexleyProcessor::modeIsTrigger() const noexcept
{
    return plainValueOf (params[modeIndex]) != 0.0f;
}

void VexleyProcessor::applyMode (bool trigger)
{
    auto* mode = params[modeIndex];
    const auto& name = trigger ? triggerModeName : trackModeName;

    if (mode->getLearnerName() != name)
        mode->setName (name);

    envFollower.adsr.triggerMode = trigger;
    envFollower.adsr.sendChangeMessage();

    for (int index : { (int) decayIndex, (int) sustainIndex })
        params[index]->setEnabled (trigger);
}

void VexleyProcessor::parameterValueChanged (int index, float newValue)
{
    if (index == modeIndex)
        applyMode (newValue != 0.0f);

    sendChangeMessage();
}

void VexleyProcessor::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source != &envFollower)
    {
        InternalPlugin::changeListenerCallback (source);
        return;
    }

    const bool trigger = modeIsTrigger();
    const bool inStep = envFollower.adsr.triggerMode.load() == trigger
                        && params[modeIndex]->getLearnerName() == (trigger ? triggerModeName : trackModeName)
                        && enabledFlagOf (params[decayIndex]) == trigger
                        && enabledFlagOf (params[sustainIndex]) == trigger;
    if (! inStep)
        applyMode (trigger);
}

//==============================================================================
void VexleyProcessor::setPlayHead (juce::AudioPlayHead* newPlayHead)
{
    if (newPlayHead == nullptr)
        return;

    InternalPlugin::setPlayHead (newPlayHead);
    envFollower.setPlayHead (newPlayHead);
    autoFilter.setPlayHead (newPlayHead); // and its LFO and spectrum processors
}

void VexleyProcessor::prepareToPlay_internal (double sampleRate, int blockSize)
{
    // Another instance may prepare at the same time on its own thread: the shared values are atomics.
    sharedData->setDeviceRateAndBlockSize (sampleRate, blockSize);

    isTopLevel = true;
    loadSettingsIfNeeded();

    // The host's channel layout stays as it is: a mono instance that turned itself stereo here would make its
    // wrapper read a second channel that the host never gave it.
    setRateAndBufferSizeDetails (sampleRate, blockSize);

    // Segments never outrun a control step, so a step's worth is enough whatever the block size.
    const int size = juce::jmax (1, blockSize, controlStepSamplesFor (sampleRate));
    if (workBuffer.getNumChannels() != 2 || workBuffer.getNumSamples() != size)
        workBuffer.setSize (2, size);
    workBuffer.clear();
    workCapacity = size;

    envFollower.prepareToPlay (sampleRate, size);
    autoFilter.prepareToPlay (sampleRate, size);
    envFollower.restartStep();
}

void VexleyProcessor::reset()
{
    InternalPlugin::reset();
    autoFilter.reset();
}

//==============================================================================
float VexleyProcessor::freqModFor (float depthFraction, float envelope) noexcept
{
    const float fm = depthFraction * envelope;
    if (! (std::abs ((double) fm) >= freqModFloor))
        return 0.0f;
    return 2.0f * fm;
}

void VexleyProcessor::processBlock_internal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const int n = buffer.getNumSamples();

    if (sharedData->getDeviceSampleRate() == 0.0 || n <= 0 || buffer.getNumChannels() <= 0)
    {
        if (segmentEndsBlock())
            leaveMemberRoads();
        return;
    }

    // The members' hooks run here, inside their roads' marks, set once per host block like the road's own; a
    // member that loads silences the block. A member's worker that starts meanwhile waits for the block's end.
    if (segmentStartsBlock())
    {
        if (followerFree || filterFree) // none held unless a block ended early
            leaveMemberRoads();
        followerFree = envFollower.enterMemberRoad();
        filterFree = autoFilter.enterMemberRoad();
        if (filterFree)
            autoFilter.beginSegments();
    }

    if (followerFree && filterFree)
    {
        if (segmentStartsControlStep())
            runControlStep (midi);

        // A segment longer than the work copy (a block of another processor than the grid's) runs in pieces.
        for (int start = 0; start < n; start += workCapacity)
            processPiece (buffer, start, juce::jmin (workCapacity, n - start));
    }
    else
    {
        buffer.clear();
    }

    if (segmentEndsBlock())
        leaveMemberRoads();
}

void VexleyProcessor::leaveMemberRoads() noexcept
{
    if (followerFree)
        envFollower.leaveMemberRoad();
    if (filterFree)
    {
        autoFilter.endSegments();
        autoFilter.leaveMemberRoad();
    }
    followerFree = filterFree = false;
}

void VexleyProcessor::runControlStep (juce::MidiBuffer& midi) noexcept
{
    const int step = getControlStepSamples();

    // The members' own parameters (their views may map MIDI to them) step with the grid too.
    if (envFollower.passHasWork (midi))
        envFollower.processMidiAndAutomation (step, midi);
    if (autoFilter.passHasWork (midi))
        autoFilter.processMidiAndAutomation (step, midi);

    // The step that just ended drives the envelope; it reaches every target before this step's audio.
    envFollower.advanceStep (step);
    const float env = (std::abs (envFollower.envelopeOut[0].load (relaxed))
                       + std::abs (envFollower.envelopeOut[1].load (relaxed)))
                      * 0.5f;
    lastEnvelope.store (env, relaxed);

    for (const auto& pair : modulationPairs)
    {
        auto* target = params.getUnchecked (pair.target);
        // The depth rarely moves: an exclusive store every step would cost more than the comparison.
        if (const float depth = plainValueOf (params.getUnchecked (pair.depth)) / 100.0f;
            depth != target->modDepth.load (relaxed))
            target->modDepth.store (depth, relaxed);
        target->setMod (env, false);
    }

    // The ramps just set move on by this step, so the auto filter hears this step's envelope now.
    processMidiAndAutomation (step, midi, AutomationPass::modulationOnly);

    autoFilter.freqModInput.store (freqModFor (plainValueOf (params.getUnchecked (freqModIndex)) / 100.0f, env),
                                   relaxed);
    autoFilter.controlStep (step);
}

void VexleyProcessor::processPiece (juce::AudioBuffer<float>& buffer, int start, int length) noexcept
{
    const int hostChannels = buffer.getNumChannels();

    // A stereo block is worked on in place.
    if (hostChannels == 2)
    {
        float* channels[2] = { buffer.getWritePointer (0, start), buffer.getWritePointer (1, start) };
        envFollower.accumulate (channels, length);
        autoFilter.processSegment (channels, length);
        return;
    }

    // Otherwise the members work on a stereo copy; a mono block is measured and filtered as a centred
    // stereo one.
    float* work[2] = { workBuffer.getWritePointer (0), workBuffer.getWritePointer (1) };
    juce::FloatVectorOperations::copy (work[0], buffer.getReadPointer (0, start), length);
    juce::FloatVectorOperations::copy (work[1], buffer.getReadPointer (hostChannels >= 2 ? 1 : 0, start), length);
    envFollower.accumulate (work, length);
    autoFilter.processSegment (work, length);

    for (int c = 0; c < juce::jmin (hostChannels, 2); ++c)
        buffer.copyFrom (c, start, work[c], length);
}

//==============================================================================
void VexleyProcessor::saveScene (juce::ValueTree scene)
{
    autoFilter.saveToTree (scene);
    envFollower.saveToTree (scene);
}

void VexleyProcessor::loadScene (juce::ValueTree scene)
{
    // Ranges, units, skew and default first: the follower's own load, which comes later on its worker, then
    // applies the stored threshold into the right range. The value that this processor's own parameter node
    // has just restored stays (only clamped), so the threshold never falls back to -40 dB on the way.
    envFollower.setUpThreshold (false);

    params[freqModIndex]->setRange (-100.0f, 100.0f);

    if (auto* vo = params[baseIndex]->getValueObject())
        if (vo->getMaxRange().skew != 0.2f)
            vo->editActiveProps ([] (QuantizeProperties& props) { props.maxRange.skew = 0.2f; });

    autoFilter.loadFromTree (scene);
    envFollower.loadFromTree (scene);

    // This processor's parameter loads have just enabled Decay and Sustain whatever the mode. The mode's name
    // is the message thread's: a changed mode value reaches parameterValueChanged there.
    const bool trigger = modeIsTrigger();
    envFollower.adsr.triggerMode = trigger;
    for (int index : { (int) decayIndex, (int) sustainIndex })
        params[index]->setEnabled (trigger);
}
} // namespace vexley
