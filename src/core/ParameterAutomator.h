#pragma once

#include "core/CustomPlayHead.h"
#include "core/ParameterValueObject.h"
#include "core/WaveGenerator.h"

#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <limits>

namespace vexley
{
/** The LFO that a parameter can carry: swings the parameter's normalised value around `baseValue` by
    depth / 100 x wave / 2, in time with the shared play head's tempo (the rate is in measures per cycle).
    It owns a WaveGenerator and four setting value objects (depth in %, rate in measures per cycle, skew in %,
    phase in degrees) that the automation views bind to.

    The owner (MidiParam) creates it when first needed, prepares it whenever its processor prepares, calls
    advance() once per block on the audio thread with its value object, and sends its own change message when
    advance() returns true.

    Threads: advance on the audio thread (allocates nothing, takes no lock); prepare while the processor's
    audio callback does not run (prepareToPlay); setAutomating, setPlayHead, loadScene, saveScene and storing
    the settings on the message or load/save thread; setBaseValue and the getters on any thread. */
class ParameterAutomator : public ParameterValueObject::Listener,
                           public juce::ChangeBroadcaster
{
public:
    /** valueObject: the parameter's value object; its value, normalised through its active maximum range,
        becomes the base value (0 without one). It is only read here, not kept.
        sampleRate and playHead: what the tempo-synced rate is computed from; a null play head counts as
        120 bpm in 4/4. The play head must outlive the automator. */
    explicit ParameterAutomator (const ParameterValueObject* valueObject,
                                 double sampleRate = 44100.0,
                                 const CustomPlayHead* playHead = nullptr);
    ~ParameterAutomator() override;

    /** Prepares the generator for a new sample rate and recomputes the rate. Rates that are not finite and
        positive are ignored. Not while advance() may run. */
    void prepare (double sampleRate);

    /** The shared play head that tempo and time signature come from (null: 120 bpm in 4/4). */
    void setPlayHead (const CustomPlayHead* playHead) noexcept;

    /** Switches the LFO on or off; a change sends a change message. Switching on prepares the generator if
        its sample rate is stale and recomputes the rate, waiting for a block still running from before. */
    void setAutomating (bool shouldAutomate);
    bool isAutomating() const noexcept { return automating.load(); }

    /** The centre of the swing, normalised 0..1; while running it stands in for the parameter's value.
        Values outside 0..1 are clamped; values that are not finite are ignored. */
    void setBaseValue (float normalisedValue) noexcept;
    float getBaseValue() const noexcept { return baseValue.load (std::memory_order_relaxed); }

    /** Audio thread, once per block while running: advances the LFO by numSamples and writes the swinging
        value into target (mapped into its current range, quantised, clamped). Returns true when target's
        value changed, so the owner can send its change message. Does nothing and returns false while off. */
    bool advance (int numSamples, ParameterValueObject& target) noexcept;

    /** The LFO's frequency in Hz for the present tempo, time signature and rate setting. */
    double getCycleFrequency() const noexcept;

    /** Wall-clock milliseconds of the switch-on and then of the last block that moved the value. */
    juce::int64 getLastStepTime() const noexcept { return lastStepTime.load (std::memory_order_relaxed); }

    /** Reads the "Automator" child of a parameter node: base value, phase, skew, the generator's keys, then
        switches the LFO on or off by "enabled" and sends a change message. Missing keys take their defaults;
        numbers that are not finite keep the defaults, out-of-range ones are clamped, an unknown wave type
        becomes the sine. */
    void loadScene (const juce::ValueTree& automatorNode);

    /** Writes "baseValue", "enabled", "phase", "skew" (the skew setting in %), then the generator's keys. */
    void saveScene (juce::ValueTree automatorNode) const;

    void PVO_Changed (ParameterValueObject& changed) override;

    /** The LFO itself; views read its display queue and shape, the wave selector sets its shape. */
    WaveGenerator waveGenerator;

    // The settings the automation views bind to; depth is read every block, the others are listened to.
    const ParameterValueObject::Ptr depth;
    const ParameterValueObject::Ptr rate;
    const ParameterValueObject::Ptr skew;
    const ParameterValueObject::Ptr phase;

private:
    struct RateInputs
    {
        double sampleRate = std::numeric_limits<double>::quiet_NaN();
        double bpm = 0.0;
        int numerator = 0;
        int denominator = 0;
        float rate = 0.0f;
        juce::uint32 generation = 0; // bumped when the generator's pitch settings change

        bool operator== (const RateInputs& other) const noexcept
        {
            return sampleRate == other.sampleRate && bpm == other.bpm && numerator == other.numerator
                   && denominator == other.denominator && rate == other.rate && generation == other.generation;
        }
    };

    RateInputs readRateInputs() const noexcept;
    static double cycleFrequencyFor (const RateInputs&) noexcept;
    void applyRate (const RateInputs&) noexcept;
    void waitForAudioBlock() const noexcept;
    void prepareGeneratorIfStale();

    std::atomic<float> baseValue { 0.0f };
    std::atomic<bool> automating { false };
    std::atomic<bool> audioBusy { false };
    std::atomic<juce::int64> lastStepTime { 0 };
    std::atomic<double> sampleRate { 44100.0 };
    std::atomic<const CustomPlayHead*> playHead { nullptr };
    std::atomic<juce::uint32> settingsGeneration { 0 };

    RateInputs lastAudioInputs;         // audio thread: what the increments were last computed from
    juce::CriticalSection settingsLock; // message and load/save threads only; never the audio thread

    JUCE_DECLARE_WEAK_REFERENCEABLE (ParameterAutomator)
    JUCE_DECLARE_NON_COPYABLE (ParameterAutomator)
};
} // namespace vexley
