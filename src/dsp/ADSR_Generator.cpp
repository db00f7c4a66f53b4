/*
 * Computes an attack, decay, sustain and release envelope, opened and closed by comparing a level
 * with a threshold, one value per step. advanceEnvelope first takes in the parameters through
 * followParameters, then moves the stage, adds the step's milliseconds and gets the value from
 * getStageValue. That reads curves tabulated at one point per millisecond, filled on first use and
 * emptied whenever their length or slope changes. Times and sustain are shared atomics: listener
 * callbacks set them until the first step has run, the steps afterwards. prepare sets the sample
 * rate that turns samples into milliseconds.
 */
#include "dsp/ADSR_Generator.h"

#include <cmath>

namespace vexley
{
namespace
{
constexpr auto relaxed = std::memory_order_relaxed;

// The kind, not the string: prepare runs on the audio thread in some hosts.
UnitsKind unitsOf (const MidiParam& p) noexcept
{
    const auto* vo = p.getValueObject();
    return vo != nullptr ? vo->getUnitsKind() : UnitsKind::other;
}

/** Units, range, skew of the active range, normalised default and (when it differs) value of one parameter. */
void setUpParameter (MidiParam& p, const juce::String& units, float start, float end, float skew,
                     float normalisedDefault, const float* value)
{
    p.setUnits (units);
    p.setRange (start, end);

    auto* vo = p.getValueObject();
    if (vo == nullptr)
        return;

    // The skew goes in before the value below is converted, because the same plain value lands on
    // another normalised position once the range is bent.
    if (skew != 1.0f)
    {
        vo->editActiveProps ([skew] (QuantizeProperties& props) {
            props.maxRange.skew = skew;
            props.maxRange.symmetricSkew = false;
        });
    }

    vo->setDefaultValue (normalisedDefault);

    if (value != nullptr && vo->getValue() != *value)
        p.updateValue (p.convertTo0to1 (*value), true, 0.0);
}
} // namespace

//==============================================================================
WaveformCacher::WaveformCacher()
{
    // Reserves the full size up front, so that setEndPoint, which followParameters calls during a
    // step, can grow the table without allocating.
    cache.ensureStorageAllocated (maxEntries);
}

WaveformCacher::~WaveformCacher() = default;

// Reads the curve at x milliseconds by interpolating between the two neighbouring whole
// milliseconds; each point is computed once and kept until the next clear.
float WaveformCacher::getCachedValueAt (float x) noexcept
{
    if (! (x > 0.0f)) // also catches a NaN
        x = 0.0f;

    const float k = std::ceil (x);

    // Past the table the curve counts as finished. With 51 entries, x = 49.2 needs point 50, and 1
    // + 50 >= 51 answers 1. Testing before the casts also keeps an infinite or huge x from being
    // converted to int.
    if (1.0f + k >= (float) tableSize.load (relaxed))
        return 1.0f;

    const int ki = (int) k;
    const int i = (int) x; // towards zero
    const float f = x - (float) i;

    // Only tries the lock, so a reader never spins while setEndPoint or clearCache holds it. The
    // size is checked again under the lock because tableSize was read outside it.
    const juce::SpinLock::ScopedTryLockType lock (cacheLock);

    float a, b;

    if (lock.isLocked() && ki < cache.size())
    {
        a = cache.getUnchecked (i);
        if (a == notComputed)
        {
            a = calculateValueAt ((float) i);
            cache.setUnchecked (i, a);
        }

        b = cache.getUnchecked (ki);
        if (b == notComputed)
        {
            b = calculateValueAt ((float) ki);
            cache.setUnchecked (ki, b);
        }
    }
    else
    {
        // Another thread clears or grows the table: work the two points out here rather than wait for it.
        a = calculateValueAt ((float) i);
        b = calculateValueAt ((float) ki);
    }

    // For x = 2.25 this is point 2 plus a quarter of the way to point 3. At a whole x both points
    // are the same and f is 0.
    return (b - a) * f + a;
}

void WaveformCacher::clearCache()
{
    const juce::SpinLock::ScopedLockType lock (cacheLock);
    cache.fill (notComputed);
}

//==============================================================================
BezierCacher::BezierCacher (MidiParam* slopeParameter)
    : curveParam (slopeParameter)
{
}

void BezierCacher::setEndPoint (float ms)
{
    // The new end is stored before the table is cleared: a point that a reader caches in between
    // is wiped. The other way round, a point computed for the old end could survive the clear.
    endPoint.store (ms, relaxed);

    const juce::SpinLock::ScopedLockType lock (cacheLock);
    cache.fill (notComputed);

    // Points 0 to ceil (ms) are needed, hence the extra one: 50 ms takes 51 entries, 0.1 ms takes
    // 2. A length that is not finite gets the full table.
    const float wanted = std::isfinite (ms) ? std::ceil (ms) + 1.0f : (float) maxEntries;
    const int target = (int) juce::jlimit (0.0f, (float) maxEntries, wanted);

    // The table grows but never shrinks. After a shorter end is set, the surplus points compute to
    // 1, since calculateValueAt clamps x to the end.
    while (cache.size() < target)
        cache.add (notComputed);

    tableSize.store (cache.size(), relaxed);
}

float BezierCacher::calculateValueAt (float x)
{
    float q = 0.5f; // without a slope parameter the curve is a straight line

    if (curveParam != nullptr)
        q = juce::jlimit (0.0f, 1.0f, curveParam->convertTo0to1 (plainValueOf (*curveParam)));

    // Mirrors the bend for a curve that is used rising: a normalised slope of 0.3 becomes q = 0.7,
    // which lifts the curve above the straight line instead of pulling it below.
    if (inverted)
        q = 1.0f - q;

    const float end = endPoint.load (relaxed);

    // Written as a negation so that a NaN is caught along with zero and negative lengths, before
    // the division. A stage without length is already at its end.
    if (! (end > 0.0f))
        return 1.0f;

    float t = juce::jlimit (0.0f, end, x) / end;
    t = juce::jlimit (0.0f, 1.0f, t);
    // The sum below equals 2qtd + t * t, running from 0 at t = 0 to 1 at t = 1. With q = 0.5 it is
    // exactly t; with q = 0.75 the midpoint t = 0.5 gives 0.625.
    const float d = 1.0f - t;

    // de Casteljau: 0 -> q -> 1
    return d * (q * t) + t * (q * d + t);
}

//==============================================================================
ADSR_Generator::ADSR_Generator()
{
    const juce::MessageManagerLock mmLock; // change listeners are added under the message manager's lock

    const float attackValue = 0.1f, decayValue = 0.2f, sustainValue = 0.0f, releaseValue = 50.0f;
    const float sustainStart = -80.0f, sustainEnd = 0.0f;
    // Chosen so that -6 dB sits in the middle of the normalised range: (-6 + 80) / 80 = 0.925, and
    // 0.925 raised to about 8.9 is 0.5.
    const float sustainSkew = (float) (std::log (0.5) / std::log ((-6.0 - sustainStart) / (sustainEnd - sustainStart)));

    setUpParameter (attackParam, "ms", 0.1f, 6000.0f, 0.3f, 0.05f, &attackValue);
    attackParam.addChangeListener (this);
    setUpParameter (decayParam, "ms", 0.1f, 5000.0f, 0.3f, 0.1f, &decayValue);
    decayParam.addChangeListener (this);
    setUpParameter (sustainParam, "dB", sustainStart, sustainEnd, sustainSkew, 1.0f, &sustainValue);
    sustainParam.addChangeListener (this);
    setUpParameter (releaseParam, "ms", 1.0f, 5000.0f, 0.3f, 0.3f, &releaseValue);
    releaseParam.addChangeListener (this);
    setUpParameter (attackSlopeParam, "%", -100.0f, 100.0f, 1.0f, 0.3f, nullptr);
    attackSlopeParam.addChangeListener (this);
    setUpParameter (decaySlopeParam, "%", -100.0f, 100.0f, 1.0f, 0.7f, nullptr);
    decaySlopeParam.addChangeListener (this);
    setUpParameter (releaseSlopeParam, "%", -100.0f, 100.0f, 1.0f, 0.7f, nullptr);
    releaseSlopeParam.addChangeListener (this);

    // The curves point at the slope parameters and must exist before refreshFromParameters, which
    // dereferences them. Only the attack is inverted, because the decay and release values
    // subtract their curve from 1.
    attackCurve = std::make_unique<BezierCacher> (&attackSlopeParam);
    attackCurve->inverted = true;
    decayCurve = std::make_unique<BezierCacher> (&decaySlopeParam);
    releaseCurve = std::make_unique<BezierCacher> (&releaseSlopeParam);

    refreshFromParameters();
}

ADSR_Generator::~ADSR_Generator()
{
    const juce::MessageManagerLock mmLock;

    // Listeners go before the curves: changeListenerCallback dereferences the curves without a
    // null check.
    for (auto* p : { &attackParam, &decayParam, &sustainParam, &releaseParam,
                     &attackSlopeParam, &decaySlopeParam, &releaseSlopeParam })
        p->removeChangeListener (this);

    attackCurve.reset();
    decayCurve.reset();
    releaseCurve.reset();
}

//==============================================================================
double ADSR_Generator::clampStageTime (float ms) noexcept
{
    // jlimit would let a NaN through, as its comparisons are all false for one; infinities are
    // handled by the limits below.
    if (std::isnan (ms))
        return (double) minStageMs;

    return (double) juce::jlimit (minStageMs, maxStageMs, ms);
}

float ADSR_Generator::toMilliseconds (float measures) const noexcept
{
    const auto& playHead = sharedData->playHead;

    double bpm = playHead.getBpm();
    if (! std::isfinite (bpm) || bpm <= 0.0)
        bpm = 120.0;

    // A measure is four beats unless the play head reports a signature. bpm / perMeasure is
    // measures per second: at 120 bpm, 120 / 240 = 0.5, so one measure lasts 2000 ms; with three
    // beats it is 1500 ms.
    double perMeasure = 240.0;
    if (const auto position = playHead.getPosition())
        if (const auto sig = position->getTimeSignature(); sig.hasValue() && sig->numerator > 0)
            perMeasure = 60.0 * sig->numerator;

    return (float) ((double) measures / (bpm / perMeasure) * 1000.0);
}

// Any unit other than measures is taken as milliseconds here, whereas timeParameterMsIfTimeUnits
// refuses unknown units and leaves ms untouched, so its callers keep the time they had.
float ADSR_Generator::timeParameterMs (const MidiParam& p) const
{
    const float v = plainValueOf (p);
    return unitsOf (p) == UnitsKind::measures ? toMilliseconds (v) : v;
}

bool ADSR_Generator::timeParameterMsIfTimeUnits (const MidiParam& p, float& ms) const
{
    const auto units = unitsOf (p);

    if (units == UnitsKind::milliseconds)
        ms = plainValueOf (p);
    else if (units == UnitsKind::measures)
        ms = toMilliseconds (plainValueOf (p));
    else
        return false;

    return true;
}

double ADSR_Generator::sustainConversion() const
{
    const float v = plainValueOf (sustainParam);
    const auto units = unitsOf (sustainParam);
    double g = v;

    // -6 dB becomes about 0.501, and -100 dB or less becomes exactly 0. Units other than decibels
    // and percent pass through as a plain level, limited to 0..1 below.
    if (units == UnitsKind::decibels)
        g = v > -100.0f ? std::pow (10.0, 0.05 * (double) v) : 0.0;

    if (units == UnitsKind::percent)
        g /= 100.0;

    if (std::isnan (g))
        g = 0.0;

    return juce::jlimit (0.0, 1.0, g);
}

//==============================================================================
void ADSR_Generator::refreshFromParameters()
{
    // The stage time and the curve's end must get the same clamped number: the time decides when
    // advanceEnvelope leaves the stage, the end where the curve reaches 1.
    const double a = clampStageTime (timeParameterMs (attackParam));
    attackTime.store (a, relaxed);
    attackCurve->setEndPoint ((float) a);
    attackCurve->clearCache();

    const double d = clampStageTime (timeParameterMs (decayParam));
    decayTime.store (d, relaxed);
    decayCurve->setEndPoint ((float) d);
    decayCurve->clearCache();

    sustainLevel.store (sustainConversion(), relaxed);

    const double r = clampStageTime (timeParameterMs (releaseParam));
    releaseTime.store (r, relaxed);
    releaseCurve->setEndPoint ((float) r);
    releaseCurve->clearCache();
}

void ADSR_Generator::prepare (double rate)
{
    if (! std::isfinite (rate))
        return;

    const double r = std::trunc (rate);

    // Tested after truncation, so a rate such as 0.5 is refused too; advanceEnvelope divides by
    // the stored rate.
    if (r < 1.0)
        return;

    sampleRate.store (r, relaxed);
    refreshFromParameters();
}

void ADSR_Generator::setDecay (float ms)
{
    const double d = clampStageTime (ms);
    decayTime.store (d, relaxed);
    decayCurve->setEndPoint ((float) d);
    decayCurve->clearCache();
}

void ADSR_Generator::setRelease (float ms)
{
    const double r = clampStageTime (ms);
    releaseTime.store (r, relaxed);
    releaseCurve->setEndPoint ((float) r);
    releaseCurve->clearCache();
}

void ADSR_Generator::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    float ms = 0.0f;

    // Once blocks run, the times and the sustain are the audio thread's to set (followParameters): a value read
    // here and stored after a step had taken a newer one would stand for a step. The curves' caches hold no
    // state of their own, so clearing them stays harmless.
    const bool blocksFollow = audioFollows.load (relaxed);

    if (source == &attackSlopeParam)
        attackCurve->clearCache();
    else if (source == &decaySlopeParam)
        decayCurve->clearCache();
    else if (source == &releaseSlopeParam)
        releaseCurve->clearCache();
    else if (source == &attackParam)
    {
        if (! blocksFollow && timeParameterMsIfTimeUnits (attackParam, ms))
        {
            const double a = clampStageTime (ms);
            attackTime.store (a, relaxed);
            attackCurve->setEndPoint ((float) a);
        }
        attackCurve->clearCache();
    }
    else if (source == &decayParam)
    {
        if (! blocksFollow && timeParameterMsIfTimeUnits (decayParam, ms))
            setDecay (ms);
        decayCurve->clearCache();
    }
    else if (source == &releaseParam)
    {
        if (! blocksFollow && timeParameterMsIfTimeUnits (releaseParam, ms))
            setRelease (ms);
        releaseCurve->clearCache();
    }
    else if (source == &sustainParam && ! blocksFollow)
        sustainLevel.store (sustainConversion(), relaxed);

    // Sent for every source, also when the steps own the times, so this generator's listeners
    // still hear of each change.
    sendChangeMessage();
}

//==============================================================================
float ADSR_Generator::getStageValue (int stageToRead, float t) noexcept
{
    switch (stageToRead)
    {
        case Attack:
            return attackCurve->getCachedValueAt (t);
        case Decay:
            // Scales the falling curve to end at the sustain level: with a sustain of 0.25 and the
            // curve half way, 1 - 0.5 * 0.75 = 0.625.
            return (float) (1.0 - (double) decayCurve->getCachedValueAt (t) * (1.0 - sustainLevel.load (relaxed)));
        case Sustain:
            return (float) sustainLevel.load (relaxed);
        case Release:
            // Falls from full level whatever the sustain is. A release from a lower level
            // therefore starts part way along, at the time calculatePhaseTimeFromEnv finds.
            return 1.0f - releaseCurve->getCachedValueAt (t);
        default:
            return 0.0f;
    }
}

// Finds how far into the current stage the curve meets the present level, by trying 101 evenly
// spaced times. The caller must set stage and level first, as both are read here.
float ADSR_Generator::calculatePhaseTimeFromEnv() noexcept
{
    // The span is the stage's time in milliseconds, so a length set in measures is searched in full.
    const double current = level.load (relaxed);

    switch (stage.load (relaxed))
    {
        case Release:
        {
            const float span = (float) releaseTime.load (relaxed);

            if (current == 0.0)
                return span;

            // The first point below the level wins, so the release carries on without an upward
            // jump. Level 0.5 on a straight 100 ms release gives 51 ms, since the value at 50 ms
            // equals the level and is not below it.
            for (int i = 0; i <= 100; ++i)
            {
                const float t = ((float) i / 100.0f) * span;
                if (current > (double) getStageValue (Release, t))
                    return t;
            }
            return span;
        }

        case Attack:
        {
            const float span = (float) attackTime.load (relaxed);

            if (current == 0.0)
                return 0.0f;
            if (current == 1.0)
                return span;

            for (int i = 0; i <= 100; ++i)
            {
                const float t = ((float) i / 100.0f) * span;
                if ((double) getStageValue (Attack, t) > current)
                    return t;
            }
            return span;
        }

        default:
            return 0.0f;
    }
}

void ADSR_Generator::followParameters() noexcept
{
    const auto followTime = [this] (const MidiParam& p, std::atomic<double>& time, BezierCacher& curve) {
        float ms = 0.0f;
        if (! timeParameterMsIfTimeUnits (p, ms))
            return;
        // Compared after clamping, so a parameter beyond the limits does not look changed every
        // step. setEndPoint empties the table, which would defeat the caching if it ran each time.
        // Times in measures are converted anew at each step and so follow the tempo.
        if (const double t = clampStageTime (ms); t != time.load (relaxed))
        {
            time.store (t, relaxed);
            curve.setEndPoint ((float) t);
        }
    };
    followTime (attackParam, attackTime, *attackCurve);
    followTime (decayParam, decayTime, *decayCurve);
    followTime (releaseParam, releaseTime, *releaseCurve);

    // A curve's values follow its slope as they are computed: values cached under another slope must go.
    BezierCacher* const curves[] { attackCurve.get(), decayCurve.get(), releaseCurve.get() };
    for (int i = 0; i < 3; ++i)
        if (auto* slope = curves[i]->curveParam)
            if (const float value = plainValueOf (*slope); value != followedSlopes[i])
            {
                followedSlopes[i] = value;
                curves[i]->clearCache();
            }

    const float sustain = plainValueOf (sustainParam);
    const auto sustainUnits = unitsOf (sustainParam);
    // The units are compared as well, because the same number means another level in decibels than
    // in percent.
    if (sustain != followedSustain || sustainUnits != followedSustainUnits)
    {
        followedSustain = sustain;
        followedSustainUnits = sustainUnits;
        sustainLevel.store (sustainConversion(), relaxed);
    }

    // The step's mode is this thread's own: a message-thread write of the views' flag cannot land mid-step.
    stepTrigger = modeParam != nullptr ? plainValueOf (*modeParam) != 0.0f : triggerMode.load (relaxed);
    // When there is a mode parameter it overrides the flag, which is then only brought into line;
    // without one the flag itself is the source.
    if (modeParam != nullptr && stepTrigger != triggerMode.load (relaxed))
        triggerMode.store (stepTrigger, relaxed);

    // Set last, so the callbacks keep setting the times until a first step has read every
    // parameter.
    audioFollows.store (true, relaxed);
}

double ADSR_Generator::advanceEnvelope (float levelDb, float thresholdDb, int numSamples) noexcept
{
    followParameters();

    const auto fallBackWhenSilent = [this] {
        // An envelope that has reached zero becomes idle, so a quiet input does not start a
        // release from nothing. Attack is exempt because it begins at level 0 and would be
        // cancelled at once.
        if (level.load (relaxed) <= 0.0 && stage.load (relaxed) != Attack)
        {
            running.store (false, relaxed);
            stage.store (Idle, relaxed);
        }
    };

    // 1. The gate
    if (levelDb > thresholdDb)
    {
        fallBackWhenSilent();

        // An attack, decay or sustain under way keeps its place while the input stays loud; only a
        // stopped or releasing envelope starts again. A level exactly on the threshold changes
        // nothing.
        if (! (running.load (relaxed) && stage.load (relaxed) != Release))
        {
            stage.store (Attack, relaxed);
            running.store (true, relaxed);
            // With the level zeroed and the stage already Attack, the search returns 0, so an
            // attack that interrupts a release also starts from silence.
            level.exchange (0.0);
            stageTime.store ((double) calculatePhaseTimeFromEnv(), relaxed);
        }
    }
    else if (levelDb < thresholdDb)
    {
        fallBackWhenSilent();

        if (running.load (relaxed) && stage.load (relaxed) != Release)
        {
            // The stage changes before the search so that the release curve is the one searched;
            // the level is left alone, as it is what the search looks for.
            stage.store (Release, relaxed);
            stageTime.store ((double) calculatePhaseTimeFromEnv(), relaxed);
        }
    }

    // 2. The stage time
    const float increment = (float) juce::jmax (0, numSamples) * 1000.0f / (float) sampleRate.load (relaxed);
    // 441 samples at 44100 Hz add 10 ms; a negative count adds nothing.
    double t = stageTime.load (relaxed) + (double) increment;

    // 3. The value
    double value = 0.0;
    const double sustain = sustainLevel.load (relaxed);

    switch (stage.load (relaxed))
    {
        case Attack:
        {
            const double attack = attackTime.load (relaxed);

            if (t < attack)
            {
                value = getStageValue (Attack, (float) t);
                break;
            }

            // Without the trigger mode there is no decay: the value goes from the end of the
            // attack straight to the sustain level.
            if (! stepTrigger)
            {
                stage.store (Sustain, relaxed);
                value = sustain;
                break;
            }

            stage.store (Decay, relaxed);
            // The overshoot carries into the decay: with a 10 ms attack and t = 12, the decay is
            // read at 2 ms within this same step.
            t -= attack;
            [[fallthrough]];
        }

        case Decay:
            // level still holds the previous step's value here. When a long step jumps past the
            // decay's end, this step outputs the sustain level from the curve and the next one,
            // finding the difference gone, enters Sustain.
            if (t < decayTime.load (relaxed))
                value = getStageValue (Decay, (float) t);
            else if (level.load (relaxed) - sustain <= 0.001)
            {
                t = 0.0;
                level.exchange (sustain);
                stage.store (Sustain, relaxed);
                value = sustain;
            }
            else
                value = getStageValue (Decay, (float) t); // past the curve's end: the sustain level
            break;

        case Sustain:
            // Read afresh at each step, so a sustain change during a held note takes effect at the
            // next one without a glide.
            value = sustain;
            break;

        case Release:
            // The end of the release resets stage, running flag and time together, so the next
            // loud step finds a stopped envelope and begins an attack.
            if (t >= releaseTime.load (relaxed))
            {
                stage.store (Idle, relaxed);
                level.exchange (0.0);
                running.store (false, relaxed);
                t = 0.0;
                value = 0.0;
            }
            else
                value = getStageValue (Release, (float) t);
            break;

        default:
            value = 0.0;
            break;
    }

    // The time runs on in Idle and Sustain too, where no value depends on it; entering Attack or
    // Release sets it anew.
    stageTime.store (t, relaxed);

    // 4. Publish (a plain store: nothing reads the old value, and a locked exchange every step costs)
    level.store (value, relaxed);
    return value;
}
} // namespace vexley
