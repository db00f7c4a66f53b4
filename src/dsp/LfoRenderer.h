#pragma once

// The LFO's rate arithmetic and its audio renderer: "Freq" in its units to a phase step, and a WaveGenerator
// rendered as band-limited stereo audio.

#include "core/ParameterValueObject.h"
#include "core/WaveGenerator.h"

#include <juce_audio_basics/juce_audio_basics.h>

namespace vexley
{
/** Tempo and metre that a tempo-synchronised rate is measured against. */
struct LfoTempo
{
    double bpm = 120.0; // a tempo that is not finite and positive counts as 120
    int numerator = 4;  // 0 (or less) counts as no time signature: a measure of 4 quarter notes

    double getBpm() const noexcept;
    /** 60 x the numerator, or 240 without a time signature: bpm / this = measures per second. */
    double getSecondsTimesBpmPerMeasure() const noexcept;
};

/** The LFO's rate arithmetic; pure functions, any thread. */
namespace LfoRate
{
/** What "Freq" means in the given units:
    "meas" measures per cycle (below 1/256 measure the rate is 1/256 Hz), "Hz" and "sec" hertz, "ms" hertz
    times 1000, "semis" a MIDI note (value + 60 when the current range lies within ..0 to ..24, else the value
    itself). Any other units give the rate of half a measure and set *unitsKnown to false.
    A value that is not a number gives NaN. */
double toHertz (const juce::String& units, float value, juce::Range<float> currentRange, LfoTempo tempo,
                bool* unitsKnown = nullptr) noexcept;

/** The same on the kind of the units, for the audio thread, which never reads the units string. */
double toHertz (UnitsKind units, float value, juce::Range<float> currentRange, LfoTempo tempo,
                bool* unitsKnown = nullptr) noexcept;

/** A rate clamped to 0.001..20000 Hz as a phase step in radians per sample; 0 for a sample rate that is not
    finite and positive. */
float toAngleStep (double hertz, double sampleRate) noexcept;

/** The generator's phase that belongs to a host position at the start of a transport run, for a tempo-synced
    LFO: the phase accrued since the last cycle start plus the phase offset, wrapped into 0..2 pi. The cycle
    is the numerator in quarter notes, at most 20, and 2 for numerators below 3 or without a time signature;
    a host tempo that is not finite and positive puts the position at the cycle start. */
float transportPhase (double ppqPosition, LfoTempo tempo, double hostBpm, double sampleRate,
                      float angleIncrement, float phaseOffset) noexcept;
} // namespace LfoRate

//==============================================================================
/** Renders a WaveGenerator as audio: per sample the phase and frequency ramps, hard sync to the master phase,
    band-limiting corrections for the wave's jumps and corners, a DC-blocking high-pass at half the master
    frequency (from 20 Hz), the display feed, and pan and volume gains ramped across the block.

    Blocks of any length are rendered in pieces of at most getCapacity() samples, so the audio thread never
    allocates, also when a host sends a longer block than it prepared.
    Threads: prepare while no audio thread renders (prepare); render on the audio thread. */
class LfoRenderer
{
public:
    static constexpr int maxCapacity = 4096;

    /** The generator's sample rate (display queue, ramps), scratch for blocks of up to maxBlockSize samples
        (at least 256, at most maxCapacity), and the DC filter's first coefficients (5 Hz, Q 2). Rates that
        are not finite and positive are ignored. */
    void prepare (WaveGenerator& generator, double sampleRate, int maxBlockSize);

    /** Renders numSamples into channels 0 and 1 of the destination (those it has), starting at its first
        sample; further channels are cleared. Writes silence, without moving the generator, when the tone is
        above half the sample rate, stopped, or silent. */
    void render (WaveGenerator& generator, juce::AudioBuffer<float>& destination, int numSamples) noexcept;

    int getCapacity() const noexcept { return capacity; }

    /** The rendered wave's high-pass; its own spin lock guards its coefficients. */
    juce::IIRFilter dcFilter;

private:
    void renderValues (WaveGenerator& generator, float* values, int numSamples) noexcept;

    int capacity = 0;
};
} // namespace vexley
