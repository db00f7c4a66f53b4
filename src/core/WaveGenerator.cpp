/*
 * Produces waveform values from a running angle in [0, 2pi) and queues some of them for display.
 * moveAngleForward is the block step: it applies a requested clear, queues display values,
 * advances both ramps and stores the wrapped angle. Phase targets and requested clears are left
 * for a later step to pick up. setSampleRate sizes the queue and the ramps, and drainDisplay
 * empties the queue under the same lock. loadScene and saveScene convert between the tone
 * multiplier and an offset in semitones.
 */
#include "core/WaveGenerator.h"
#include "foundation/FloatCompare.h"
#include "foundation/OutsideNumbers.h"

#include <cmath>
#include <limits>
#include <mutex>

namespace vexley
{
// One table for all generators, filled by the first constructor; the sine shape reads 0 while it
// is empty.
juce::Array<float> sinArray;

namespace
{
constexpr int sineTableSize = 100;
std::once_flag sineTableBuilt;

float finiteProperty (const juce::ValueTree& node, const juce::Identifier& key, float fallback)
{
    const auto value = outsideDouble (node.getProperty (key, (double) fallback));
    return std::isfinite (value) ? (float) value : fallback;
}
} // namespace

//==============================================================================
void WaveGenerator::LinearRamp::startTowards (float newTarget) noexcept
{
    target = newTarget;
    if (length >= 1)
    {
        // A new target in mid-ramp starts from the value reached so far and takes the full length
        // again.
        remaining = length;
        step = (newTarget - current.load (std::memory_order_relaxed)) / (float) length;
    }
    else
    {
        jumpToTarget();
    }
}

void WaveGenerator::LinearRamp::advance (int numSamples) noexcept
{
    // With 100 samples left, an advance of 64 leaves 36 and the next lands on target exactly, so
    // rounding in step does not remain. An idle ramp just stores target again.
    if (remaining - numSamples > 0)
    {
        current.store (current.load (std::memory_order_relaxed) + (float) numSamples * step, std::memory_order_relaxed);
        remaining -= numSamples;
    }
    else
    {
        jumpToTarget();
    }
}

void WaveGenerator::LinearRamp::jumpToTarget() noexcept
{
    current.store (target, std::memory_order_relaxed);
    remaining = 0;
    step = 0.0f;
}

//==============================================================================
WaveGenerator::WaveGenerator()
{
    buildBlep();

    // The table is filled locally and swapped in whole; call_once holds other constructors until
    // that is done.
    std::call_once (sineTableBuilt, [] {
        juce::Array<float> table;
        table.ensureStorageAllocated (sineTableSize);
        for (int i = 0; i < sineTableSize; ++i)
            table.add ((float) std::sin (2.0 * juce::MathConstants<double>::pi * i / sineTableSize));
        sinArray.swapWith (table);
    });
}

// Brings an angle into [0, 2pi), the range valueOfShape works on; -pi/2 becomes 3pi/2. NaN fails
// the range test too and ends as 0, so it does not stay in the stored angle.
float WaveGenerator::wrapAngle (float x) noexcept
{
    // Most angles are in range already, and fmod leaves those as they are.
    if (x >= 0.0f && x < twoPi)
        return x;

    if (! std::isfinite (x))
        return 0.0f;

    x = std::fmod (x, twoPi);
    if (x < 0.0f)
        x += twoPi;
    // A tiny negative remainder plus 2pi rounds up to 2pi itself.
    return x < twoPi ? x : 0.0f;
}

float WaveGenerator::getValueAt (float x) noexcept
{
    return valueOfShape (waveType.load (std::memory_order_relaxed), wrapAngle (x));
}

float WaveGenerator::valueOfShape (int shape, float x) noexcept
{
    switch (shape)
    {
        case sine:
        {
            const int n = sinArray.size();
            if (n == 0)
                return 0.0f;
            // An x just below 2pi can round t up to n, hence the wrap of whole to entry 0. pi/4
            // gives t near 12.5, midway between entries 12 and 13.
            const float t = x / twoPi * (float) n;
            // t lies in 0..n: the remainders without a division in the common case.
            const int whole = (int) t;
            const int i = whole >= 0 && whole < n ? whole : whole % n;
            const int j = i + 1 < n ? i + 1 : (i + 1) % n;
            // t is not negative and far below 2^24 here: subtracting its whole part is fmod (t, 1) exactly.
            const float f = t >= 0.0f && t < 16777216.0f ? t - (float) whole : std::fmod (t, 1.0f);
            const float a = sinArray.getUnchecked (i);
            const float b = sinArray.getUnchecked (j);
            // Between entries of opposite sign the weighted sum is used; otherwise the result is
            // clamped to b, so rounding cannot carry it past that entry.
            if ((a <= 0.0f && 0.0f <= b) || (a >= 0.0f && 0.0f >= b))
                return (1.0f - f) * a + f * b;
            const float value = a + (b - a) * f;
            return b > a ? juce::jmin (value, b) : juce::jmax (value, b);
        }

        case fallingSaw:
            // The half-turn shift puts the jump at x = pi: the wave is 0 at x = 0, falls towards
            // -1, then restarts from 1.
            return 1.0f - std::fmod (x + pi, twoPi) / pi;

        case risingSaw:
            return std::fmod (x + pi, twoPi) / pi - 1.0f;

        case triangle:
        {
            // The quarter-turn shift starts y at the trough: x = 0 gives y = 0.25 and level 0, x =
            // pi/2 gives y = 0.5 and the peak 1.
            const float y = std::fmod (x + halfPi, twoPi) / twoPi;
            if (y < 0.5f)
                return ((2.0f * y) - 0.5f) * 2.0f;
            return ((1.0f - (y - 0.5f) * 2.0f) - 0.5f) * 2.0f;
        }

        case square:
            return x < pi ? 1.0f : -1.0f;

        case randomWalkWave:
        {
            // The step per call is bounded by the angle increment: 0.01 allows 0.1 either way. The
            // angle is not used, and each call moves the walk, display values included.
            float limit = 10.0f * std::abs (angleIncrement.load (std::memory_order_relaxed));
            if (! std::isfinite (limit))
                limit = 0.0f;
            const float s = juce::jlimit (-limit, limit, (random.nextFloat() - 0.5f) * 2.0f);
            randomWalk = juce::jlimit (-1.0f, 1.0f, randomWalk + s);
            return randomWalk;
        }

        default:
            return 0.0f;
    }
}

float WaveGenerator::moveAngleForward (int numSamples) noexcept
{
    applyRequestedClear();
    const float delta = angleIncrement.load (std::memory_order_relaxed);
    // An idle step returns 0 rather than the stored angle, and leaves the ramps and the display
    // counter where they were.
    if (numSamples <= 0 || delta == 0.0f || ! std::isfinite (delta))
        return 0.0f;

    const float start = angle.load (std::memory_order_relaxed);

    // One display value every 20 samples, counted across calls: the next is due 20 - counter samples in.
    const int firstDue = displayInterval - displayCounter;
    if (firstDue <= numSamples)
    {
        // With displayCounter at 15 and 50 samples, firstDue is 5 and three values are due, at 5,
        // 25 and 45; the counter then becomes 65 % 20 = 5.
        const auto due = 1 + (juce::int64) (numSamples - firstDue) / displayInterval;
        // A full queue drops new values, so no more than it has room for are worked out, and none once
        // unreadDisplayLimit wait (no view reads them).
        const auto room = juce::jmin (displayQueue.getFreeSpace(), unreadDisplayLimit - displayQueue.getNumReady());
        const auto toPush = (int) juce::jmin (due, (juce::int64) juce::jmax (0, room));
        const float bend = skew.load (std::memory_order_relaxed);

        // Written in batches: each write of the queue costs as much as working out a value.
        float values[32];
        for (int k = 0; k < toPush;)
        {
            const int batch = juce::jmin (toPush - k, (int) std::size (values));
            for (int b = 0; b < batch; ++b, ++k)
            {
                float a = wrapAngle (start + (float) (firstDue + k * displayInterval) * delta);
                if (bend != 0.0f)
                    a = wrapAngle (a + bend * std::cos (a));
                values[b] = getValueAt (a);
            }
            displayQueue.writeFrom (values, batch);
        }
    }
    displayCounter = (int) (((juce::int64) displayCounter + numSamples) % displayInterval);

    advanceFrequencyRamp (numSamples);
    // Only the offset's movement during this block is added, since start already holds what
    // earlier blocks added.
    const float offsetMoved = advancePhaseRamp (numSamples);

    // The offset may move backwards, so the remainder can be negative: wrap it into [0, 2pi).
    // fmod leaves an angle already in range as it is: called only when it would change it.
    const float moved = (float) numSamples * delta + start + offsetMoved;
    const float newAngle = wrapAngle (moved >= 0.0f && moved < twoPi ? moved : std::fmod (moved, twoPi));
    angle.store (newAngle, std::memory_order_relaxed);
    return newAngle;
}

void WaveGenerator::restartPhase() noexcept
{
    // The offset goes in whole here because moveAngleForward adds only its later changes.
    angle.store (wrapAngle (startAngle + getPhaseOffset()), std::memory_order_relaxed);
    masterAngle = 0.0f;
    displayCounter = 0;
}

void WaveGenerator::feedDisplay (float value) noexcept
{
    if (++displayCounter < displayInterval)
        return;
    displayCounter = 0;
    displayQueue.writeFrom (&value, 1);
}

float WaveGenerator::advancePhaseRamp (int numSamples) noexcept
{
    if (numSamples <= 0)
        return 0.0f;

    const float before = phaseRamp.current.load (std::memory_order_relaxed);
    const float requested = phaseAngleTarget.load (std::memory_order_relaxed);
    // Retargeting happens here, so setPhaseTarget only stores a number and does not touch the
    // ramp's state.
    if (requested != phaseRamp.target)
        phaseRamp.startTowards (requested);

    phaseRamp.advance (numSamples);
    return phaseRamp.current.load (std::memory_order_relaxed) - before;
}

float WaveGenerator::advanceFrequencyRamp (int numSamples) noexcept
{
    if (numSamples > 0)
        frequencyRamp.advance (numSamples);
    return frequencyRamp.current.load (std::memory_order_relaxed);
}

void WaveGenerator::setSampleRate (float newSampleRate)
{
    if (! (newSampleRate > 0.0f) || ! std::isfinite (newSampleRate))
        return;

    const double rate = newSampleRate;
    prepared = true;
    {
        // A view may be draining the queue on the message thread while a host prepares.
        const juce::ScopedLock sl (displayLock);
        // At 48 kHz this asks for 12000 values. moveAngleForward and feedDisplay write without
        // taking displayLock, so the lock does not hold them off during the resize.
        displayQueue.setTotalSize (juce::jmax (512, (int) (0.25 * rate)));
    }
    sampleRate = newSampleRate;

    // 2400 samples at 48 kHz. The jump below drops any ramp whose remaining count belonged to the
    // old rate.
    phaseRamp.length = (int) std::floor (0.05 * rate);
    phaseRamp.target = phaseAngleTarget.load (std::memory_order_relaxed);
    phaseRamp.jumpToTarget();

    frequencyRamp.length = (int) std::floor (0.1 * rate);
    frequencyRamp.jumpToTarget();

    // Below 10 Hz a 5 Hz high-pass has no meaning; the filter keeps what it had.
    if (rate > 10.0)
        filter.setCoefficients (juce::IIRCoefficients::makeHighPass (rate, 5.0, 2.0));

    buildBlep();
}

// Clears at once, where requestWaveType only requests it. Any number is stored; valueOfShape gives
// 0 for one it does not know.
void WaveGenerator::setWaveType (int newWaveType)
{
    waveType = newWaveType;
    clear();
    smoothWave = newWaveType == sine || newWaveType == triangle;
}

void WaveGenerator::requestWaveType (int newWaveType) noexcept
{
    if (newWaveType < sine || newWaveType > randomWalkWave)
        return;
    waveType = newWaveType;
    smoothWave = newWaveType == sine || newWaveType == triangle;
    requestClear();
}

int WaveGenerator::drainDisplay (juce::Array<float>& dest, int startIndex, int minimumWaiting)
{
    const juce::ScopedLock sl (displayLock);
    // The count must exceed minimumWaiting, so a minimum of 0 still returns early on an empty
    // queue.
    if (displayQueue.getNumReady() <= minimumWaiting)
        return 0;
    return displayQueue.writeToArray (&dest, startIndex);
}

void WaveGenerator::setPhaseTarget (float radians) noexcept
{
    // A NaN target would compare unequal to the ramp's target on each step and restart the ramp
    // every time.
    if (! std::isfinite (radians) || nearlyEqual (radians, phaseAngleTarget.load (std::memory_order_relaxed)))
        return;
    phaseAngleTarget.store (radians, std::memory_order_relaxed);
}

void WaveGenerator::applyAngleIncrement (float baseIncrement) noexcept
{
    // toneMultiplier already includes the pitch ratio, as loadScene computes it, so
    // masterPitchOffset is not applied again. The ramped frequency factor goes only into
    // effectiveAngleIncrement; moveAngleForward steps by angleIncrement.
    const float tone = baseIncrement * toneMultiplier.load (std::memory_order_relaxed);
    masterAngleIncrement = masterPitchOffset.load (std::memory_order_relaxed) * baseIncrement;
    angleIncrement = tone;
    effectiveAngleIncrement = tone * frequencyRamp.current.load (std::memory_order_relaxed);
}

//==============================================================================
void WaveGenerator::loadScene (const juce::ValueTree& node)
{
    // A stored type that is no whole number in int's range counts as missing.
    setWaveType (toIntChecked (node.getProperty ("waveType", 0)).value_or (0));

    // Stored numbers that are not finite, or a pitch ratio that is not positive, keep the defaults.
    float pitch = finiteProperty (node, "masterPitchOffset", 1.0f);
    if (pitch <= 0.0f)
        pitch = 1.0f;
    masterPitchOffset = pitch;

    // Volume, pan, skew and phase fall back to their current values, so a missing property leaves
    // them alone.
    volume = finiteProperty (node, "volume", volume.load());
    pan = finiteProperty (node, "pan", pan.load());
    skew = finiteProperty (node, "skew", skew.load());
    blepOvertoneDepth = finiteProperty (node, "blepOvertoneDepth", 64.0f);
    setPhaseTarget (finiteProperty (node, "phaseAngleTarget", getPhaseAngleTarget()));
    stereo = (bool) node.getProperty ("stereo", false);
    hardSync = true;

    const float toneOffset = finiteProperty (node, "toneOffset", 0.0f);
    // Equals pitch * 2^(toneOffset / 12): pitch 1.5 with an offset of 12 gives 3. An extreme
    // offset can overflow or reach 0, and then the pitch alone is used.
    const float tone = std::pow (2.0f, (12.0f * std::log2 (pitch) + toneOffset) / 12.0f);
    toneMultiplier = std::isfinite (tone) && tone > 0.0f ? tone : pitch;
}

// The tree is passed by value but refers to shared data, so the caller's node changes; the null
// undo manager keeps these writes out of any undo history.
void WaveGenerator::saveScene (juce::ValueTree node) const
{
    const float tone = toneMultiplier.load();
    const float pitch = masterPitchOffset.load();
    // Inverse of the formula in loadScene: tone 3 with pitch 1.5 stores 12.
    const float toneOffset = 12.0f * std::log2 (tone) - 12.0f * std::log2 (pitch);

    node.setProperty ("waveType", waveType.load(), nullptr);
    node.setProperty ("masterPitchOffset", (double) pitch, nullptr);
    node.setProperty ("volume", (double) volume.load(), nullptr);
    node.setProperty ("pan", (double) pan.load(), nullptr);
    node.setProperty ("skew", (double) skew.load(), nullptr);
    node.setProperty ("blepOvertoneDepth", (double) blepOvertoneDepth.load(), nullptr);
    node.setProperty ("phaseAngleTarget", (double) getPhaseAngleTarget(), nullptr);
    node.setProperty ("stereo", stereo.load(), nullptr);
    node.setProperty ("hardSync", hardSync.load(), nullptr);
    node.setProperty ("toneOffset", std::isfinite (toneOffset) ? (double) toneOffset : 0.0, nullptr);
}
} // namespace vexley
