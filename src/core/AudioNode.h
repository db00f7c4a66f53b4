#pragma once

// The output stage of every processor: volume, pan and mute as two smoothed channel gains, plus a stored
// "Solo" switch. Only the top-level processor runs it, after its enable and mix stage.

#include "core/ParameterReferencer.h"
#include "foundation/globals.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_data_structures/juce_data_structures.h>

#include <atomic>
#include <memory>

namespace vexley
{
/** Output stage with the parameters "Volume" (-80 to +6 dB), "Pan" (-100 to +100 %: a balance, unity at the
    centre, the far channel lowered along a -3 dB-at-the-centre law's curve), "Mute" and "Solo" (stored and
    saved, no effect on the audio). Gain changes ramp linearly over 10 ms of the sample rate, re-armed every
    block; the first block after prepare starts on its gains. The parameters are not host parameters of the owner:
    the owner saves and loads them with its state (loadScene/saveScene below, order Volume, Pan, Mute, Solo).

    Threads: process on the audio thread (allocation-free, lock-free). prepare on the thread that prepares
    the owner, while no audio callback runs. loadScene/saveScene on the message or load/save thread.
    Construction and destruction on the message thread. */
class AudioNode : public juce::Value::Listener
{
public:
    /** Takes the next node number, makes sure the default look and feel is a StyleSheet and builds the four
        parameters (volume 0 dB, pan centre, mute and solo off). The sample rate starts as the shared
        device setup's (44100 Hz until a top-level processor is prepared). */
    AudioNode();
    ~AudioNode() override;

    /** The node listens to nothing. */
    void valueChanged (juce::Value&) override {}

    /** Sets the rate the 10 ms gain ramp is measured in. A rate that is not finite and positive counts as 0,
        which makes process leave the audio untouched. The next block starts on its gains, without a ramp. */
    void prepare (double sampleRate) noexcept;
    double getSampleRate() const noexcept { return sampleRate.load (std::memory_order_relaxed); }

    /** Applies mute, pan and volume to the block in place: channel 0 with the left gain and, when there is
        one, channel 1 with the right gain; further channels are left alone. Each gain moves linearly from
        its value at the first sample to the smoother's value after the block. Audio thread. */
    void process (juce::AudioBuffer<float>& buffer) noexcept;

    /** Writes the nodes of Volume, Pan, Mute and Solo, in that order, into parent. */
    void saveScene (juce::ValueTree parent);

    /** Reads Volume, Pan, Mute and Solo, in that order, from parent. A Volume without a stored value goes
        back to 0 dB. */
    void loadScene (juce::ValueTree parent);

    /** With spanning ramps a gain ramp runs on across block boundaries, sample by sample, instead of being
        completed at the next block's start: the output then does not depend on the host's block lengths.
        Set while no audio runs (prepare). */
    void setRampsSpanBlocks (bool shouldSpan) noexcept { rampsSpanBlocks = shouldSpan; }

    /** The current value of a channel gain (0 left, 1 right); audio thread or tests. */
    float getCurrentGain (int channel) const noexcept;

    /** Length of the gain ramp in samples: 10 ms of the integer part of the sample rate. */
    static int rampLengthFor (double sampleRate) noexcept;

    juce::SharedResourcePointer<MySharedData> sharedData;

private:
    using Smoother = juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>;

    Smoother channelGains[2]; // audio thread; 0 left, 1 right, both from 0 with no ramp

public:
    // Owned by the node, deleted Solo first; never registered with the host.
    std::unique_ptr<MidiParam> volumeParam;
    std::unique_ptr<MidiParam> panParam;
    const int number; // taken from the process-wide node counter, the first node being 0
    std::unique_ptr<MidiParam> muteParam;
    std::unique_ptr<MidiParam> soloParam;

private:
    std::atomic<double> sampleRate { 44100.0 };
    bool rampsSpanBlocks = false;
    int spanningRampLength = -1;                            // audio thread: the ramp length the spanning ramps were set up with
    double rampLengthRate = -1.0;                           // audio thread: the rate rampLength was worked out for
    int rampLength = 0;                                     // audio thread
    bool steadySinceLastBlock = false, steadyMuted = false; // audio thread: what the last block's targets came from
    bool steadyUnity = false;                               // audio thread: both of them 1
    bool startOnTargets = true;                             // set by prepare; the audio thread clears it at the next block
    // Audio thread: the gains of the last Pan and Volume values seen.
    bool cachedGainsValid = false, cachedWithoutPan = false;
    float cachedPan = 0.0f, cachedVolume = 0.0f, cachedLeft = 1.0f, cachedRight = 1.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AudioNode)
};
} // namespace vexley
