#pragma once

// The LFO processor: a tempo-synchronised WaveGenerator with seven parameters. Inside the product the auto
// filter drives its generator; on its own it renders the wave as band-limited stereo audio.

#include "core/InternalPlugin.h"
#include "core/WaveGenerator.h"
#include "dsp/LfoRenderer.h"

#include <atomic>
#include <limits>

namespace vexley
{
/** The LFO ("LFO"): owns the WaveGenerator and the parameters "Freq", "Amp", "Warp" (shown "Skew"), "Phase",
    "Tone", "Tone Depth" and "Pitch Offset", in that order.

    What an owner that drives the generator itself (the auto filter) uses: prepare it through the base
    prepare, store a play head (until then calculateAngleDelta and parameter changes do nothing), share the
    value objects of parameters 0 to 3, and per block: when the shared tempo differs from lastBpm call
    calculateAngleDelta and store the tempo in lastBpm, then generator.moveAngleForward (block length) and
    read generator.getValueAt at the skewed angle.

    Threads: processBlock_internal on the audio thread; calculateAngleDelta on the audio thread (the owner's
    block, the own block) and on the thread that reports a parameter change (normally the message thread),
    without a lock: everything it writes is atomic; parameterValueChanged where the parameter notifies;
    prepareToPlay_internal inside the base prepare; loadScene/saveScene on the message or load/save thread;
    setPlayHead on the host's or the owner's thread. */
class WaveGenProcessor : public InternalPlugin
{
public:
    enum ParameterIndex
    {
        freqIndex = 0,
        ampIndex,
        warpIndex,
        phaseIndex,
        toneIndex,
        toneDepthIndex,
        pitchOffsetIndex,
        numParameters
    };

    WaveGenProcessor();
    ~WaveGenProcessor() override;

    const juce::String getName() const override { return "LFO"; }
    void releaseResources() override {}
    bool hasEditor() const override { return true; }

    /** A null play head is ignored; another is stored when it differs from the current one. */
    void setPlayHead (juce::AudioPlayHead* newPlayHead) override;

    void prepareToPlay_internal (double sampleRate, int blockSize) override;
    void processBlock_internal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;

    /** Applies the changed parameter's stored value to the generator (not the value handed in). Once blocks
        run, Freq, Warp and Phase are left to followParameters. */
    void parameterValueChanged (int index, float newValue) override;

    /** Takes Warp and Phase from the parameters as they stand, so that their changes are heard from this
        step whether or not the message thread has run. Freq's phase steps are worked out by the caller
        (calculateAngleDelta), on this thread too. Audio thread, once per block or control step. */
    void followParameters() noexcept;

    /** The LFO's own view (LFOUI, defined with the view in editor/). The caller owns it. */
    juce::Component* createNativeUI() override;
    juce::AudioProcessorEditor* createEditor() override;

    /** Writes the generator's keys into the child "WaveGenProcessor" of scene. */
    void saveScene (juce::ValueTree scene) override;

    /** Reads the generator's keys from the child "WaveGenProcessor" (defaults when it is missing). A stored
        wave type outside 0..5 keeps the current shape; a pitch offset that is not finite and positive is 1. */
    void loadScene (juce::ValueTree scene) override;

    /** Recomputes the generator's phase steps from "Freq" in its units ("meas" against the shared tempo and
        time signature, "Hz", "sec", "ms", "semis"). Nothing happens before a play head is stored, without a
        sample rate, or for a rate that is not a number. */
    void calculateAngleDelta();

    /** The shared play head's tempo, 120 when it has none that is finite and positive. Any thread. */
    double getSharedBpm() const noexcept;

    WaveGenerator generator;

    /** The tempo of the last phase-step recomputation by a block (the own one or the owner's). */
    std::atomic<double> lastBpm { 0.0 };

    /** The playing state seen by the last own block. Audio thread. */
    bool wasPlaying = false;

    /** The "Amp" gain applied by the last own block, where the next block's gain ramp starts. Audio thread. */
    double outputGain = 0.0;

    LfoRenderer renderer;

private:
    std::atomic<bool> audioFollows { false }; // set by the first followParameters
    float followedWarp = std::numeric_limits<float>::quiet_NaN(), followedPhase = std::numeric_limits<float>::quiet_NaN();

    LfoTempo getSharedTempo() const noexcept;
    double getRateSampleRate() const noexcept;
    void resyncToTransport() noexcept;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WaveGenProcessor)
};
} // namespace vexley
