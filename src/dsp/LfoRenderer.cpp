#include "dsp/LfoRenderer.h"
#include "foundation/FloatCompare.h"

#include <cmath>
#include <limits>

namespace vexley
{
namespace
{
constexpr float twoPi = WaveGenerator::twoPi;
constexpr float pi = WaveGenerator::pi;

// The correction tables' speed at a correction scale of 1 (the generator's own default speed).
constexpr float fullTableSpeed = 0.5f;

float shape (float angle, float skew) noexcept
{
    return skew != 0.0f ? WaveGenerator::wrapAngle (angle + skew * std::cos (angle)) : angle;
}

// Where a forward move of the phase from `from` by `distance` passes `point`: the fraction of the sample that
// lies after the crossing (0 < x <= 1), or -1 when it does not pass it.
float crossing (float from, float distance, float point) noexcept
{
    if (! (distance > 0.0f))
        return -1.0f;
    float ahead = point - from;
    if (ahead <= 0.0f)
        ahead += twoPi;
    if (ahead > distance)
        return -1.0f;
    return (distance - ahead) / distance;
}

// A channel gain from the pan law: +3 dB at the centre's complement, 0 at -100 dB or below.
float panGain (float share) noexcept
{
    const float decibels = 3.0f - 3.0f / share;
    return decibels <= -100.0f ? 0.0f : std::pow (10.0f, decibels / 20.0f);
}
} // namespace

//==============================================================================
double LfoTempo::getBpm() const noexcept
{
    return std::isfinite (bpm) && bpm > 0.0 ? bpm : 120.0;
}

double LfoTempo::getSecondsTimesBpmPerMeasure() const noexcept
{
    return numerator > 0 ? 60.0 * numerator : 240.0;
}

double LfoRate::toHertz (const juce::String& units, float value, juce::Range<float> currentRange, LfoTempo tempo,
                         bool* unitsKnown) noexcept
{
    return toHertz (unitsKindOf (units), value, currentRange, tempo, unitsKnown);
}

double LfoRate::toHertz (UnitsKind units, float value, juce::Range<float> currentRange, LfoTempo tempo,
                         bool* unitsKnown) noexcept
{
    if (unitsKnown != nullptr)
        *unitsKnown = true;

    if (std::isnan (value))
        return std::numeric_limits<double>::quiet_NaN();

    const double measuresPerSecond = tempo.getBpm() / tempo.getSecondsTimesBpmPerMeasure();

    switch (units)
    {
        case UnitsKind::measures:
        {
            constexpr float shortestMeasure = 1.0f / 256.0f;
            if (value < shortestMeasure)
                return shortestMeasure;
            return measuresPerSecond / (double) value;
        }

        case UnitsKind::hertz:
        case UnitsKind::seconds:
            return value;

        case UnitsKind::milliseconds:
            return value / 1000.0f;

        case UnitsKind::semitones:
        {
            // A range of semitone offsets around middle C, or one of plain note numbers.
            const bool offsets = currentRange.getStart() <= 0.0f && currentRange.getEnd() <= 24.0f;
            const double note = offsets ? std::trunc ((double) value + 60.0) : std::trunc ((double) value);
            return 440.0 * std::pow (2.0, (note - 69.0) / 12.0);
        }

        case UnitsKind::other:
        case UnitsKind::percent:
        case UnitsKind::decibels:
        default:
            break;
    }

    if (unitsKnown != nullptr)
        *unitsKnown = false;
    return 2.0 * measuresPerSecond;
}

float LfoRate::toAngleStep (double hertz, double sampleRate) noexcept
{
    if (! std::isfinite (sampleRate) || sampleRate <= 0.0 || std::isnan (hertz))
        return 0.0f;
    const float rate = (float) juce::jlimit (0.001, 20000.0, hertz);
    return rate * twoPi / (float) sampleRate;
}

float LfoRate::transportPhase (double ppqPosition, LfoTempo tempo, double hostBpm, double sampleRate,
                               float angleIncrement, float phaseOffset) noexcept
{
    const bool hasSignature = tempo.numerator > 0;
    double cycle = hasSignature ? juce::jmin (tempo.numerator, 20) : 2;
    if (cycle < 3.0)
        cycle = 2.0;

    double fraction = 0.0;
    if (std::isfinite (ppqPosition) && std::isfinite (hostBpm) && hostBpm > 0.0)
    {
        fraction = juce::jlimit (0.0, 1.0, std::fmod (ppqPosition, cycle) / cycle);
        if (fraction >= 1.0)
            fraction = 0.0;
    }

    // A tempo of 0 (or none) counts as 120 here as everywhere else, so a measure never lasts forever.
    const double samplesPerMeasure = tempo.getSecondsTimesBpmPerMeasure() * sampleRate / tempo.getBpm();
    const double target = fraction * samplesPerMeasure * (double) angleIncrement + (double) phaseOffset;
    return WaveGenerator::wrapAngle ((float) std::fmod (target, (double) twoPi));
}

//==============================================================================
void LfoRenderer::prepare (WaveGenerator& generator, double sampleRate, int maxBlockSize)
{
    if (! std::isfinite (sampleRate) || sampleRate <= 0.0)
        return;

    generator.setSampleRate ((float) sampleRate);

    capacity = juce::jlimit (256, maxCapacity, maxBlockSize);
    generator.outputBuffer.ensureStorageAllocated (capacity);
    generator.outputBuffer.resize (capacity);

    if (sampleRate > 10.0)
        dcFilter.setCoefficients (juce::IIRCoefficients::makeHighPass (sampleRate, 5.0, 2.0));
    dcFilter.reset();
}

void LfoRenderer::render (WaveGenerator& generator, juce::AudioBuffer<float>& destination, int numSamples) noexcept
{
    numSamples = juce::jmin (numSamples, destination.getNumSamples());
    const int numChannels = destination.getNumChannels();
    if (numSamples <= 0 || numChannels <= 0)
        return;

    for (int channel = 2; channel < numChannels; ++channel)
        destination.clear (channel, 0, numSamples);

    const float angleIncrement = generator.angleIncrement.load (std::memory_order_relaxed);
    const float rampedDelta = generator.effectiveAngleIncrement.load (std::memory_order_relaxed);
    const float volume = generator.volume.load (std::memory_order_relaxed);

    const bool silent = volume == 0.0f && generator.leftGain == 0.0f && generator.rightGain == 0.0f;
    if (capacity <= 0 || rampedDelta > pi || angleIncrement == 0.0f || ! std::isfinite (angleIncrement) || silent)
    {
        for (int channel = 0; channel < juce::jmin (2, numChannels); ++channel)
            destination.clear (channel, 0, numSamples);
        return;
    }

    // The channel gains of this block, reached by a ramp from the last block's.
    const float pan = juce::jlimit (0.01f, 0.99f, generator.pan.load (std::memory_order_relaxed));
    generator.pan.store (pan, std::memory_order_relaxed);
    float newRight = panGain (pan) * volume;
    if (generator.stereo.load (std::memory_order_relaxed))
        newRight = -newRight;
    const float newLeft = panGain (1.0f - pan) * volume;

    const float startGains[2] = { generator.leftGain, generator.rightGain };
    const float endGains[2] = { newLeft, newRight };
    float* values = generator.outputBuffer.getRawDataPointer();

    for (int done = 0; done < numSamples;)
    {
        const int count = juce::jmin (capacity, numSamples - done);
        renderValues (generator, values, count);

        for (int channel = 0; channel < juce::jmin (2, numChannels); ++channel)
        {
            float* out = destination.getWritePointer (channel, done);
            const float from = startGains[channel];
            const float to = endGains[channel];
            if (nearlyEqual (from, to))
            {
                for (int i = 0; i < count; ++i)
                    out[i] = values[i] * to;
            }
            else
            {
                const float step = (to - from) / (float) numSamples;
                for (int i = 0; i < count; ++i)
                    out[i] = values[i] * (from + step * (float) (done + i));
            }
        }
        done += count;
    }

    generator.leftGain = newLeft;
    generator.rightGain = newRight;
}

void LfoRenderer::renderValues (WaveGenerator& g, float* values, int numSamples) noexcept
{
    const float sampleRate = g.sampleRate.load (std::memory_order_relaxed);
    const float angleIncrement = g.angleIncrement.load (std::memory_order_relaxed);
    const float masterIncrement = g.masterAngleIncrement.load (std::memory_order_relaxed);
    const float skew = g.skew.load (std::memory_order_relaxed);
    const int waveType = g.waveType.load (std::memory_order_relaxed);
    const bool correcting = g.renderMode.load (std::memory_order_relaxed) == 0;
    const bool sync = g.hardSync.load (std::memory_order_relaxed) && masterIncrement != angleIncrement;

    if (correcting)
    {
        // Band-limit in proportion to the overtone depth's harmonic: the correction tables slow down (and the
        // slope corrections grow) by the correction scale, from their full speed at audio rates.
        const float toneHz = g.effectiveAngleIncrement.load (std::memory_order_relaxed) * sampleRate / twoPi;
        g.correctionScale = juce::jlimit (0.001f, 1.0f,
                                          2.0f * toneHz / sampleRate * g.blepOvertoneDepth.load (std::memory_order_relaxed));
        g.tableSpeed.store (fullTableSpeed * g.correctionScale, std::memory_order_relaxed);
    }
    const float correctionScale = juce::jmax (0.001f, g.correctionScale);

    // The triangle's curvature at its corners, for the size of the slope corrections.
    constexpr float cornerStep = 0.0001f;
    auto curvatureAt = [&g] (float corner) noexcept {
        return g.getValueAt (corner + cornerStep) - 2.0f * g.getValueAt (corner) + g.getValueAt (corner - cornerStep);
    };
    const float peakCurvature = waveType == WaveGenerator::triangle ? curvatureAt (WaveGenerator::halfPi) : 0.0f;
    const float troughCurvature = waveType == WaveGenerator::triangle ? curvatureAt (3.0f * WaveGenerator::halfPi) : 0.0f;

    float angle = g.angle.load (std::memory_order_relaxed);
    float multiplier = 1.0f;
    float rampedDelta = g.effectiveAngleIncrement.load (std::memory_order_relaxed);

    auto addStep = [&g] (float fractionAfter, int sample, float height) noexcept {
        MinBlepGenerator::BlepOffset event;
        event.offset = fractionAfter - (float) sample;
        event.stepHeight = height;
        g.addBlep (event);
    };

    // Corrections for the edges that a move of the shaped angle from `from` to `to` passes within a part of
    // sample i (`span` of it, ending `tail` before its end): the negative of each jump, and for the
    // triangle's corners a slope correction. A move further than that part's step can bend it (the first
    // sample, a jump of the phase by the owner or a transport restart) crossed no edge of a running wave.
    auto queueEdges = [&] (float from, float to, int i, float span, float tail, float toneStep, float step,
                           bool phaseMoving) noexcept {
        float distance = to - from;
        if (distance < 0.0f)
            distance += twoPi;
        if (distance > (1.0f + std::abs (skew)) * std::abs (toneStep) * span * 1.001f + 1.0e-6f)
            return;

        auto at = [&] (float point) noexcept {
            const float x = crossing (from, distance, point);
            return x < 0.0f ? -1.0f : x * span + tail;
        };

        switch (waveType)
        {
            case WaveGenerator::fallingSaw:
            case WaveGenerator::risingSaw:
                if (const float x = at (pi); x >= 0.0f)
                    addStep (x, i, waveType == WaveGenerator::fallingSaw ? -2.0f : 2.0f);
                break;

            case WaveGenerator::square:
                if (const float x = at (0.0f); x >= 0.0f)
                    addStep (x, i, -2.0f);
                if (const float x = at (pi); x >= 0.0f)
                    addStep (x, i, 2.0f);
                break;

            case WaveGenerator::triangle:
            {
                // A moving phase offset bends the corners' slopes: no slope correction then.
                if (phaseMoving)
                    break;
                const float corners[2] = { WaveGenerator::halfPi, 3.0f * WaveGenerator::halfPi };
                const float curvatures[2] = { peakCurvature, troughCurvature };
                for (int c = 0; c < 2; ++c)
                {
                    if (const float x = at (corners[c]); x >= 0.0f)
                    {
                        MinBlepGenerator::BlepOffset event;
                        event.offset = x - (float) i;
                        event.slopeHeight = step / correctionScale * curvatures[c] * 5000.0f * 64.7f;
                        g.addBlep (event);
                    }
                }
                break;
            }

            default:
                break; // the sine and the random walk have no edges
        }
    };

    for (int i = 0; i < numSamples; ++i)
    {
        const float phaseMove = g.advancePhaseRamp (1);
        multiplier = g.advanceFrequencyRamp (1);
        rampedDelta = multiplier * angleIncrement;
        const float toneStep = rampedDelta + phaseMove;

        bool synced = false;
        float restartFraction = 1.0f;
        if (sync)
        {
            const float masterStep = multiplier * masterIncrement + phaseMove;
            const float advanced = g.masterAngle + masterStep;
            g.masterAngle = WaveGenerator::wrapAngle (advanced);

            if (advanced >= twoPi && masterStep > 0.0f)
            {
                // The master wrapped x of a sample before this sample's end: restart the tone's cycle there.
                const float after = juce::jlimit (0.0f, 1.0f, g.masterAngle / masterStep);
                const float angleAtWrap = WaveGenerator::wrapAngle (angle + toneStep * (1.0f - after));
                const float shapedAtWrap = shape (angleAtWrap, skew);
                queueEdges (g.previousShapedAngle, shapedAtWrap, i, 1.0f - after, after, toneStep, rampedDelta,
                            phaseMove != 0.0f);
                if (waveType != WaveGenerator::randomWalkWave)
                {
                    const float before = g.getValueAt (shapedAtWrap);
                    const float restart = g.getValueAt (shape (0.0f, skew));
                    addStep (after, i, before - restart);
                }
                angle = WaveGenerator::wrapAngle (toneStep * after);
                restartFraction = after;
                synced = true;
            }
        }

        if (! synced)
            angle = WaveGenerator::wrapAngle (std::fmod (angle + toneStep, twoPi));

        const float shaped = shape (angle, skew);

        // The wave's own edges since the last sample, or since the restart of a synced cycle.
        if (synced)
            queueEdges (shape (0.0f, skew), shaped, i, restartFraction, 0.0f, toneStep, rampedDelta, phaseMove != 0.0f);
        else
            queueEdges (g.previousShapedAngle, shaped, i, 1.0f, 0.0f, toneStep, rampedDelta, phaseMove != 0.0f);

        const float value = g.getValueAt (shaped);
        values[i] = value;
        g.previousShapedAngle = shaped;
        g.lastDifference = value - g.lastValue;
        g.lastValue = value;
    }

    g.angle.store (angle, std::memory_order_relaxed);
    g.effectiveAngleIncrement.store (rampedDelta, std::memory_order_relaxed);

    if (correcting)
    {
        g.lastOutput.store (g.lastValue, std::memory_order_relaxed);
        g.lastOutputStep.store (g.lastDifference, std::memory_order_relaxed);
    }
    g.mixCorrections (values, numSamples);

    // Hard sync leaves a DC share that moves with the master; above 20 Hz it is filtered at half its frequency.
    const float masterHz = masterIncrement * multiplier * sampleRate / twoPi;
    if (masterHz >= 20.0f && std::isfinite (masterHz))
    {
        const double cutoff = juce::jmin (0.5 * (double) masterHz, 0.49 * (double) sampleRate);
        dcFilter.setCoefficients (juce::IIRCoefficients::makeHighPass ((double) sampleRate, cutoff,
                                                                       juce::MathConstants<double>::sqrt2 * 0.5));
        dcFilter.processSamples (values, numSamples);
    }

    for (int i = 0; i < numSamples; ++i)
        g.feedDisplay (values[i]);
}
} // namespace vexley
