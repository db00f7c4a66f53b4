#pragma once

// The envelope follower's ADSR generator and the per-millisecond curve tables that shape its stages.

#include "core/ParameterReferencer.h"
#include "foundation/globals.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <limits>
#include <memory>

namespace vexley
{
/** A curve kept as one value per millisecond, filled lazily and read with linear interpolation.

    The audio thread never waits for the table: it only try-locks it, and while another thread holds the
    lock (a clear or a re-size) it computes the two neighbouring values itself instead of caching them.
    Storage for every entry the table can hold is reserved at construction, so growing never allocates.
    Threads: getCachedValueAt on any thread (the audio thread included; never blocks); clearCache and the
    subclasses' re-sizing on the message thread or in prepare. */
class WaveformCacher
{
public:
    /** 10000 ms plus the entry at 0. */
    static constexpr int maxEntries = 10001;

    WaveformCacher();
    virtual ~WaveformCacher();

    /** The curve at a fractional index in milliseconds; 1.0 once ceil(index) + 1 reaches the table size.
        Indices below 0 (and ones that are not numbers) read the start of the curve. */
    float getCachedValueAt (float index) noexcept;

    /** Marks every entry as not computed; the size stays. */
    void clearCache();

    /** The curve at a whole-numbered index. Any thread. */
    virtual float calculateValueAt (float index) = 0;

    int getSize() const noexcept { return tableSize.load (std::memory_order_relaxed); }

protected:
    static constexpr float notComputed = -1.0f;

    // A spin lock that the audio thread only tries, once per read: the array's own lock would be taken again
    // by every element access. Writers hold it for a fill of at most maxEntries values.
    juce::SpinLock cacheLock;
    juce::Array<float> cache;         // guarded by cacheLock; entry i = the curve at i ms; -1.0 = not computed yet
    std::atomic<int> tableSize { 0 }; // mirrors cache.size() for readers without the lock

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WaveformCacher)
};

/** A quadratic Bezier rise from 0 to 1 over endPoint milliseconds whose control value follows a slope
    parameter (0 % = straight line).
    Threads: setEndPoint on the message thread or in prepare; calculateValueAt on any thread. */
class BezierCacher : public WaveformCacher
{
public:
    /** An empty table bound to its slope parameter (not owned; null reads as a straight line). */
    explicit BezierCacher (MidiParam* slopeParameter);

    /** Sets the curve's length, clears the table and grows it to cover the length (never shrinks it). */
    void setEndPoint (float ms);

    float calculateValueAt (float index) override;

    float getEndPoint() const noexcept { return endPoint.load (std::memory_order_relaxed); }

    MidiParam* const curveParam;
    bool inverted = false; // mirrors the control value; set once, before the curve is used

private:
    std::atomic<float> endPoint { 0.0f }; // curve length in ms
};

/** The attack-decay-sustain-release envelope that the follower advances once per block from the input's
    level against its threshold, with seven parameters whose changes it follows as a change listener and
    announces with its own change message.

    Threads: advanceEnvelope, calculatePhaseTimeFromEnv and getStageValue on the audio thread (lock-free,
    allocation-free); prepare and refreshFromParameters on the host's preparing thread while no block runs;
    triggerMode is written by the top-level processor on any thread; the atomics are read by the views on
    the message thread. Everything else on the message thread. */
class ADSR_Generator : public juce::ChangeListener,
                       public juce::ChangeBroadcaster
{
public:
    enum EnvelopeStage
    {
        Idle = 0,
        Attack = 1,
        Decay = 2,
        Sustain = 3,
        Release = 4
    };

    static constexpr float minStageMs = 0.1f;
    static constexpr float maxStageMs = 10000.0f;

    /** Builds and sets up the parameters and curves; holds the message manager's lock while doing so. */
    ADSR_Generator();
    ~ADSR_Generator() override;

    /** Takes the host's rate (truncated; below 1 ignored) and reads times and sustain from the parameters. */
    void prepare (double rate);

    /** One block's step: the parameters' current values taken (followParameters), the gate at the threshold,
        the stage time, the stage value. Returns the new level. */
    double advanceEnvelope (float levelDb, float thresholdDb, int numSamples) noexcept;

    /** Takes the stage times, the sustain, the slopes and (with a mode parameter) the mode from the parameters
        as they are now, so that a change is heard from the next step whether or not the message thread has
        run meanwhile. The curves are cleared only for a value that moved. Audio thread (or while no block runs). */
    void followParameters() noexcept;

    /** Reads the four stage parameters (measures converted to milliseconds) and re-sizes and clears the curves. */
    void refreshFromParameters();

    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    void setDecay (float ms);
    void setRelease (float ms);

    /** The time in the current attack or release at which that stage's curve meets the current level. */
    float calculatePhaseTimeFromEnv() noexcept;

    /** The envelope value of a stage at a time (ms) within it. */
    float getStageValue (int stageToRead, float time) noexcept;

    /** A length in measures in milliseconds at the shared play head's tempo (120 when none) and numerator. Any thread. */
    float toMilliseconds (float measures) const noexcept;

    /** The sustain parameter as a gain of 0..1 ("dB" and "%" units converted). */
    double sustainConversion() const;

    /** A stage time as it is stored: 0.1..10000 ms, computed in single precision. */
    static double clampStageTime (float ms) noexcept;

    //==============================================================================
    juce::SharedResourcePointer<MySharedData> sharedData;

    std::unique_ptr<BezierCacher> attackCurve, decayCurve, releaseCurve;

    std::atomic<double> attackTime { 1000.0 }, decayTime { 1000.0 }, releaseTime { 1000.0 }; // ms
    std::atomic<int> stage { Idle };
    std::atomic<double> level { 0.0 };        // envelope output 0..1
    std::atomic<double> sustainLevel { 0.0 }; // gain 0..1
    std::atomic<double> stageTime { 0.0 };    // ms into the current stage
    std::atomic<double> sampleRate { 44100.0 };
    std::atomic<bool> running { false };
    std::atomic<bool> triggerMode { true };

    MidiParam attackParam { "Attack", { 0.0f, 1.0f } };
    MidiParam decayParam { "Decay", { 0.0f, 1.0f } };
    MidiParam sustainParam { "Sustain", { 0.0f, 1.0f } };
    MidiParam releaseParam { "Release", { 0.0f, 1.0f } };
    MidiParam attackSlopeParam { "Attack Slope", { 0.0f, 1.0f } };
    MidiParam decaySlopeParam { "Decay Slope", { 0.0f, 1.0f } };
    MidiParam releaseSlopeParam { "Release Slope", { 0.0f, 1.0f } };

    /** The top-level processor's mode switch (non-zero = trigger), read by each step; null keeps triggerMode as
        it is written. Set once, before the first block. */
    const MidiParam* modeParam = nullptr;

private:
    // The values the curves were last cleared for; the audio thread's own.
    float followedSlopes[3] { -1.0f, -1.0f, -1.0f };
    bool stepTrigger = true;
    std::atomic<bool> audioFollows { false }; // set by the first followParameters
    float followedSustain = std::numeric_limits<float>::quiet_NaN();
    UnitsKind followedSustainUnits = UnitsKind::other;

    /** A time parameter's value in ms: "meas" converted, anything else taken as ms. */
    float timeParameterMs (const MidiParam& p) const;

    /** The value in ms of a time parameter whose units are "ms" or "meas"; false for other units. */
    bool timeParameterMsIfTimeUnits (const MidiParam& p, float& ms) const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ADSR_Generator)
};
} // namespace vexley
