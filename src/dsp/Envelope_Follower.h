#pragma once

// The envelope follower: the input's level against a threshold drives an ADSR envelope of 0..1 that the
// product's processor routes to its modulation targets.

#include "core/DisplayFeed.h"
#include "core/InternalPlugin.h"
#include "core/LockFreeQueue.h"
#include "dsp/ADSR_Generator.h"

#include <atomic>

namespace vexley
{
/** "Envelope Follower": measures each block's level (the mean of the two channels' RMS, in dB) and advances
    its ADSR generator once per block against the "Threshold" parameter; the audio passes unchanged.
    Parameters, in index order: "Mode", "Threshold", and copies of the generator's "Attack", "Decay",
    "Sustain", "Release", "Attack Slope" and "Release Slope".

    Threads: processBlock_internal on the audio thread (lock-free, allocation-free); envelopeOut is read by
    the owner on that thread and by views anywhere; prepareToPlay_internal inside the base prepare;
    parameterValueChanged on whichever thread tells the parameter's listeners; setUpThreshold, loadScene
    and saveScene on the message or load/save thread. Everything else on the message thread. */
class EnvFollowerProcessor : public InternalPlugin
{
public:
    enum ParameterIndex
    {
        modeIndex = 0,
        thresholdIndex,
        attackIndex,
        decayIndex,
        sustainIndex,
        releaseIndex,
        attackSlopeIndex,
        releaseSlopeIndex,
        numParameters
    };

    static constexpr float silenceDb = -100.0f;
    static constexpr float thresholdMinDb = -100.0f;
    static constexpr float thresholdMaxDb = -6.0f;
    static constexpr float defaultThresholdDb = -40.0f;

    EnvFollowerProcessor();
    ~EnvFollowerProcessor() override;

    const juce::String getName() const override { return "Envelope Follower"; }
    void releaseResources() override {}
    bool hasEditor() const override { return true; }

    void prepareToPlay_internal (double sampleRate, int blockSize) override;

    /** Measures the block and advances the envelope; reads the buffer, writes nothing, ignores the MIDI. */
    void processBlock_internal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;

    /** Posts a change message for the views once a sample rate is known; does not mark the preset dirty. */
    void parameterValueChanged (int index, float newValue) override;

    /** The follower's own view (EnvFollowerUI, defined with the view in editor/). The caller owns it. */
    juce::Component* createNativeUI() override;

    /** The follower's state is its parameters, which the base class saves and restores. */
    void loadScene (juce::ValueTree) override {}
    void saveScene (juce::ValueTree) override {}

    /** Gives "Threshold" its units, its -100..-6 dB range, the skew that puts -40 dB at the middle of the
        control and the default -40 dB; with resetValue the value also becomes -40 dB. Safe before a stored value is applied: without
        resetValue the value is only clamped into the range. */
    void setUpThreshold (bool resetValue);

    /** The threshold in dB; 0 when the parameter has no value object. Any thread. */
    float getThresholdDb() const noexcept;

    /** The level of one block in dB (the mean of the channels' RMS values, at least -100 dB). Audio thread. */
    float measureBlockLevelDb (const juce::AudioBuffer<float>& buffer) noexcept;

    /** On an owner's control grid: adds numSamples of two channels (left, right) to the step being measured.
        Plain pointers: the owner calls it for every segment, one sample long in blocks of one. Audio thread. */
    void accumulate (const float* const* stereo, int numSamples) noexcept;

    /** On an owner's control grid, at a step start: the level of the samples accumulated since the last call
        (the step that just ended; silence when there were none) drives the envelope on by stepSamples, and
        the measurement starts over. Publishes and returns the envelope. Audio thread. */
    float advanceStep (int stepSamples) noexcept;

    /** Forgets the step being measured (the stream starts again). Audio thread. */
    void restartStep() noexcept;

    /** Feeds the envelope graph: one pair per 10 ms of audio, the level (dB, energy mean over those 10 ms)
        into graphQueueA and the envelope (0..1) into graphQueueB, gathered across short calls and several per
        long one. A pair that does not fit into both queues is dropped. Audio thread. */
    void feedGraphQueues (float levelDb, float envelope, int numSamples) noexcept;

    /** feedGraphQueues while a graph is attached (graphFeed), starting a new display step when one attaches.
        Audio thread. */
    void feedGraphsIfWatched (float levelDb, float envelope, int numSamples) noexcept;

    //==============================================================================
    std::atomic<float> envelopeOut[2] { { 0.0f }, { 0.0f } }; // left, right: the same envelope level 0..1
    LockFreeQueue graphQueueA, graphQueueB;                   // level dB, envelope: drained by the envelope graph
    DisplayFeed graphFeed;                                    // the graphs attached: the queues are fed while one is
    ADSR_Generator adsr;
    std::atomic<float> channelRms[2] { { 0.0f }, { 0.0f } }; // of the last block that had each channel

private:
    double stepSquares[2] { 0.0, 0.0 }; // audio thread: the step being measured
    int stepCount = 0;
    double graphPower = 0.0; // audio thread: the display step being gathered
    int graphSamples = 0;
    int graphStepSamples = 441; // 10 ms at the prepared rate

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EnvFollowerProcessor)
};
} // namespace vexley
