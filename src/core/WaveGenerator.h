#pragma once

#include "core/LockFreeQueue.h"
#include "core/minBlepGenerator.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_data_structures/juce_data_structures.h>

#include <atomic>

namespace vexley
{
/** 100 values of one sine cycle, filled once per process by the first WaveGenerator; read-only afterwards. */
extern juce::Array<float> sinArray;

/** The low-frequency oscillator behind every parameter LFO, the LFO processor and the wave display: a phase
    accumulator with six wave shapes, a skew that bends the phase, smoothed phase-offset and frequency
    changes, and a queue of display values (one every 20 samples).

    Settings that other threads write (increments, shape, skew, levels, phase target) are atomics, so they
    are never torn; the ramps and the render state belong to the audio thread, which picks up a new phase
    target itself.
    Threads: getValueAt, moveAngleForward, advancePhaseRamp, advanceFrequencyRamp and the render members on
    the audio thread; setWaveType, setPhaseTarget, applyAngleIncrement, loadScene and saveScene on the message
    or load/save thread; setSampleRate only while no audio thread advances this generator (prepare);
    displayQueue is read on the message thread. getValueAt of shapes 0 to 4 may be called from any thread. */
class WaveGenerator : public MinBlepGenerator
{
public:
    /** A value that glides linearly to its target over `length` samples. The audio thread advances it;
        `current` may be read anywhere. */
    struct LinearRamp
    {
        LinearRamp (float value, int lengthInSamples) noexcept
            : current (value), target (value), length (lengthInSamples) {}

        /** Starts a glide from the current value, or jumps there when the length is below 1. */
        void startTowards (float newTarget) noexcept;
        /** Moves n samples on; a ramp that runs out lands exactly on its target. */
        void advance (int numSamples) noexcept;
        void jumpToTarget() noexcept;

        std::atomic<float> current;
        float target;
        int remaining = 0;
        float step = 0.0f;
        int length;
    };

    enum WaveType
    {
        sine = 0,
        fallingSaw = 1,
        risingSaw = 2,
        triangle = 3,
        square = 4,
        randomWalkWave = 5,
    };

    static constexpr float pi = 3.1415927f;
    static constexpr float halfPi = 1.5707964f;
    static constexpr float twoPi = 6.2831855f;
    static constexpr int displayInterval = 20;
    /** moveAngleForward works out display values only while fewer than this many wait unread: a generator that
        no view shows stops spending on them (a view drains a few dozen every tick). */
    static constexpr int unreadDisplayLimit = 512;

    WaveGenerator();

    /** The current shape's value (-1..1) at a phase in radians. Any angle is wrapped into [0, 2pi) first; an
        angle that is not finite counts as 0. The random walk (shape 5) ignores the angle and moves on. */
    float getValueAt (float angle) noexcept;

    /** Advances the phase and both ramps by n samples and feeds the display one value for every 20 samples,
        counted across calls. Returns the new angle, in [0, 2pi); 0 and no change for n <= 0 or when
        angleIncrement is 0 or not finite. */
    float moveAngleForward (int numSamples) noexcept;

    /** Prepares for a sample rate: display queue of max(512, rate / 4) values, ramp lengths of 50 ms (phase) and
        100 ms (frequency) with both ramps on their targets, the 5 Hz high-pass, the shared tables.
        Rates that are not finite and positive are ignored. */
    void setSampleRate (float newSampleRate);

    void loadScene (const juce::ValueTree& node);
    void saveScene (juce::ValueTree node) const;

    /** Sets the shape, drops pending corrections and marks sine and triangle as smooth. */
    void setWaveType (int newWaveType);

    /** A view's shape change (0..5; others are ignored): sets the shape at once and asks the audio thread to
        drop the pending corrections at its next advance, so the view never waits on the correction lock.
        Any thread. */
    void requestWaveType (int newWaveType) noexcept;

    /** Moves the waiting display values into dest (a ring, from startIndex) when more than minimumWaiting
        wait, under the display lock that setSampleRate's re-sizing takes too (the audio thread never takes
        it). Returns how many were moved. The one display reader's thread. */
    int drainDisplay (juce::Array<float>& dest, int startIndex, int minimumWaiting);

    /** Asks the phase offset to glide to t radians over the phase ramp (the audio thread starts the glide at its
        next advance). A target within float resolution of the current one, or not finite, changes nothing. */
    void setPhaseTarget (float radians) noexcept;

    /** From a base step in radians per sample: masterAngleIncrement, angleIncrement and
        effectiveAngleIncrement, scaled by masterPitchOffset, toneMultiplier and the frequency ramp. */
    void applyAngleIncrement (float baseIncrement) noexcept;

    /** Audio thread: starts a glide to a newly requested phase target, moves the phase ramp n samples on and
        returns how far the phase offset moved. */
    float advancePhaseRamp (int numSamples) noexcept;

    /** Audio thread, for a renderer that computes its own samples: counts one sample and pushes the value into
        the display queue when it is the 20th, on the same count as moveAngleForward. */
    void feedDisplay (float value) noexcept;

    /** Audio thread: the stream starts again, so the phase goes back to where a new generator's starts, moved
        by the phase offset reached; the display count starts over too. */
    void restartPhase() noexcept;

    /** Audio thread: moves the frequency ramp n samples on and returns its current multiplier. */
    float advanceFrequencyRamp (int numSamples) noexcept;

    float getPhaseOffset() const noexcept { return phaseRamp.current.load (std::memory_order_relaxed); }
    float getPhaseAngleTarget() const noexcept { return phaseAngleTarget.load (std::memory_order_relaxed); }
    int getPhaseRampLength() const noexcept { return phaseRamp.length; }
    int getDisplayCounter() const noexcept { return displayCounter; }

    /** Wraps an angle into [0, 2pi); an angle that is not finite becomes 0. */
    static float wrapAngle (float angle) noexcept;

    std::atomic<float> blepOvertoneDepth { 128.0f };
    std::atomic<float> masterAngleIncrement { 0.0f };
    std::atomic<float> masterPitchOffset { 1.0f };
    float masterAngle = 0.0f; // audio thread: the hard-sync master phase
    std::atomic<float> angleIncrement { 0.0f };
    std::atomic<float> toneMultiplier { 1.0f };
    static constexpr float startAngle = 0.01f;
    std::atomic<float> angle { startAngle };

    // Render state that the LFO processor keeps between blocks (audio thread).
    float previousShapedAngle = 0.0f;
    float lastValue = 0.0f;
    float randomWalk = 0.0f;
    float lastDifference = 0.0f;
    float correctionScale = 1.0f;

    LinearRamp frequencyRamp { 1.0f, 2205 };
    std::atomic<float> effectiveAngleIncrement { 0.1f };
    std::atomic<float> volume { 1.0f };
    std::atomic<float> pan { 0.5f };
    float leftGain = 0.0f; // audio thread: the channel gains of the last rendered block
    float rightGain = 0.0f;
    std::atomic<float> skew { 0.0f };
    std::atomic<float> sampleRate { 44100.0f };
    juce::Array<float> outputBuffer; // audio thread: the block that the LFO processor renders
    LockFreeQueue displayQueue;
    std::atomic<bool> stereo { false };
    std::atomic<bool> hardSync { true };
    std::atomic<bool> prepared { false };
    juce::IIRFilter filter;
    std::atomic<int> waveType { square };
    std::atomic<int> renderMode { 2 };

private:
    /** The requested phase offset in radians ("phaseAngleTarget"); any thread writes it. */
    std::atomic<float> phaseAngleTarget { 0.0f };
    /** The phase offset gliding to phaseAngleTarget; audio thread. */
    LinearRamp phaseRamp { 0.0f, 2205 };
    int displayCounter = 0;
    juce::CriticalSection displayLock; // the display reader and the queue's re-sizing; never the audio thread
    juce::Random random;

    float valueOfShape (int shape, float wrappedAngle) noexcept;

    JUCE_DECLARE_NON_COPYABLE (WaveGenerator)
};
} // namespace vexley
