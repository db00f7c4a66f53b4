/*
 * Runs a low-frequency oscillator that moves a parameter around a base value, one step per audio
 * block. The four settings feed a wave generator: rate and tempo set its angle step, skew and
 * phase shape it, and depth scales its output before the result is mapped into the target's range.
 * Message and load threads change the generator under settingsLock, which the audio thread never
 * takes; instead the `automating` and `audioBusy` flags keep advance() out while a scene loads or
 * the LFO is being switched on. Scenes store the settings together with the generator's own state
 * in one node.
 */
#include "core/ParameterAutomator.h"

#include "foundation/OutsideNumbers.h"

#include <cmath>
#include <thread>

namespace vexley
{
namespace
{
constexpr float slowestCycle = 1.0f / 256.0f; // Hz, for rates below 1/256 measure per cycle
constexpr float pitchLimit = 256.0f;          // 8 octaves either way: beyond that a parameter LFO is noise

const juce::Identifier baseValueKey { "baseValue" };
const juce::Identifier enabledKey { "enabled" };
const juce::Identifier phaseKey { "phase" };
const juce::Identifier skewKey { "skew" };
const juce::Identifier waveTypeKey { "waveType" };
const juce::Identifier pitchKey { "masterPitchOffset" };
const juce::Identifier toneKey { "toneOffset" };
const juce::Identifier phaseTargetKey { "phaseAngleTarget" };

// The limit of 1e30 lies inside float's range, so a finite but enormous double cannot turn into
// infinity when narrowed.
float finiteProperty (const juce::ValueTree& node, const juce::Identifier& key, float fallback)
{
    const auto value = outsideDouble (node.getProperty (key, (double) fallback));
    return std::isfinite (value) ? (float) juce::jlimit (-1.0e30, 1.0e30, value) : fallback;
}

// A ratio that is zero, negative or not finite becomes 1, meaning no shift. The result is
// therefore always positive, which the log2 calls in loadScene need.
float limitedPitch (float ratio) noexcept
{
    return std::isfinite (ratio) && ratio > 0.0f ? juce::jlimit (1.0f / pitchLimit, pitchLimit, ratio) : 1.0f;
}

ParameterValueObject::Ptr makeSetting() { return new ParameterValueObject(); }
} // namespace

//==============================================================================
ParameterAutomator::ParameterAutomator (const ParameterValueObject* valueObject,
                                        double initialSampleRate,
                                        const CustomPlayHead* initialPlayHead)
    : depth (makeSetting()), rate (makeSetting()), skew (makeSetting()), phase (makeSetting())
{
    if (std::isfinite (initialSampleRate) && initialSampleRate > 0.0)
        sampleRate.store (initialSampleRate);
    playHead.store (initialPlayHead);

    // Nobody else sees the generator yet, so it can be prepared here.
    prepareGeneratorIfStale();

    // Depth gets no listener, unlike the other three settings: advance() reads it afresh for each
    // block.
    depth->storeValue (50.0f);
    depth->setQProps (unquantized, { 0.0f, 100.0f });
    depth->setUnits ("%");

    rate->add_PVO_Listener (this);
    rate->storeValue (1.0f);
    rate->setUnits ("Hz");
    // The rate has one range per quantisation mode: 0.1 to 10 when unquantized and 1/64 to 4 when
    // quantized to beats.
    rate->editProps (unquantized, [] (QuantizeProperties& props) { props.currentRange = { 0.1f, 10.0f }; });
    rate->setQProps (beatQuantized, { 0.015625f, 4.0f, 0.0f, 0.3289303481578827f, false });
    rate->setBeatQuant (BeatQuantizations::common);

    skew->add_PVO_Listener (this);
    skew->setQProps (unquantized, { -100.0f, 100.0f });
    skew->setUnits ("%");

    phase->add_PVO_Listener (this);
    phase->setQProps (unquantized, { -180.0f, 180.0f });
    phase->setUnits (juce::String (juce::CharPointer_UTF8 ("\xc2\xb0")));

    // Stores the parameter's position in its full range as 0..1, with the range's skew applied;
    // advance() reverses that skew when it maps back.
    if (valueObject != nullptr)
        setBaseValue (valueObject->getMaxRange().convertTo0to1 (valueObject->getValue()));

    waveGenerator.setWaveType (WaveGenerator::sine);
}

// The settings are held by shared pointer and may outlive this object, so they must not keep it as
// a listener.
ParameterAutomator::~ParameterAutomator()
{
    rate->remove_PVO_Listener (this);
    skew->remove_PVO_Listener (this);
    phase->remove_PVO_Listener (this);
}

//==============================================================================
void ParameterAutomator::prepare (double newSampleRate)
{
    // An unusable rate is ignored and the previous one stays in force.
    if (! std::isfinite (newSampleRate) || newSampleRate <= 0.0)
        return;

    const juce::ScopedLock sl (settingsLock);
    sampleRate.store (newSampleRate);
    prepareGeneratorIfStale();
    // The angle step is per sample, so a new sample rate makes the old step wrong even when tempo
    // and rate are unchanged.
    applyRate (readRateInputs());
}

void ParameterAutomator::setPlayHead (const CustomPlayHead* newPlayHead) noexcept
{
    playHead.store (newPlayHead);
}

// Calls setSampleRate only for a generator that was never prepared or has another rate. Callers
// hold settingsLock, except the constructor, where no other thread can reach the object.
void ParameterAutomator::prepareGeneratorIfStale()
{
    const auto rateNow = (float) sampleRate.load();
    if (! waveGenerator.prepared.load() || waveGenerator.sampleRate.load() != rateNow)
        waveGenerator.setSampleRate (rateNow);
}

// Relies on order: advance() raises audioBusy and then reads automating, while callers have
// automating at false before they read audioBusy. With sequentially consistent atomics at least
// one side sees the other; weaker ordering on these accesses could let both enter the generator.
void ParameterAutomator::waitForAudioBlock() const noexcept
{
    // Only called while automating is false: a block that starts now sees that and leaves the generator alone.
    while (audioBusy.load())
        std::this_thread::yield();
}

void ParameterAutomator::setAutomating (bool shouldAutomate)
{
    {
        const juce::ScopedLock sl (settingsLock);

        if (automating.load() == shouldAutomate)
            return;

        if (shouldAutomate)
        {
            // Everything the audio thread needs is made ready before automating becomes true at
            // the end, because from that store on a block may use the generator. Switching off
            // does not wait, so a block already under way may still write one more value to its
            // target.
            waitForAudioBlock();
            prepareGeneratorIfStale();
            applyRate (readRateInputs());
            lastStepTime.store (juce::Time::currentTimeMillis(), std::memory_order_relaxed);
        }

        automating.store (shouldAutomate);
    }

    sendChangeMessage();
}

void ParameterAutomator::setBaseValue (float normalisedValue) noexcept
{
    if (std::isfinite (normalisedValue))
        baseValue.store (juce::jlimit (0.0f, 1.0f, normalisedValue), std::memory_order_relaxed);
}

//==============================================================================
ParameterAutomator::RateInputs ParameterAutomator::readRateInputs() const noexcept
{
    // Starts from 120 bpm in 4/4 and replaces tempo and signature separately, so a clock with a
    // valid tempo but an unusable signature still supplies its tempo. The acquire load of the
    // generation pairs with the release increment in loadScene.
    RateInputs in;
    in.sampleRate = sampleRate.load (std::memory_order_relaxed);
    in.bpm = 120.0;
    in.numerator = 4;
    in.denominator = 4;
    in.rate = rate->getValue();
    in.generation = settingsGeneration.load (std::memory_order_acquire);

    if (const auto* clock = playHead.load (std::memory_order_acquire))
    {
        const double bpm = clock->getBpm();
        if (std::isfinite (bpm) && bpm > 0.0)
            in.bpm = bpm;

        const auto signature = clock->getTimeSignature();
        if (signature.numerator > 0 && signature.denominator > 0)
        {
            in.numerator = signature.numerator;
            in.denominator = signature.denominator;
        }
    }

    return in;
}

// The rate counts measures per cycle. At 120 bpm in 4/4 a measure is 240, so rate 1 gives 120 /
// 240 = 0.5 Hz and rate 0.25 gives 2 Hz; in 6/8 a measure is 180 and rate 1 gives about 0.67 Hz.
// The negated comparison also sends a NaN rate to the slowest cycle.
double ParameterAutomator::cycleFrequencyFor (const RateInputs& in) noexcept
{
    if (! (in.rate >= slowestCycle))
        return slowestCycle;

    // Seconds x bpm of one measure: a beat is a quarter note, so 6/8 is three of them.
    const double measure = 60.0 * in.numerator * 4.0 / in.denominator;
    const auto hz = (float) ((in.bpm / measure) / (double) in.rate);
    return std::isfinite (hz) && hz > 0.0f ? hz : slowestCycle;
}

double ParameterAutomator::getCycleFrequency() const noexcept
{
    return cycleFrequencyFor (readRateInputs());
}

void ParameterAutomator::applyRate (const RateInputs& in) noexcept
{
    if (! (in.sampleRate > 0.0))
        return;

    const auto hz = (float) cycleFrequencyFor (in);
    // Radians per sample: 0.5 Hz at 48000 Hz is about 0.0000654, a full turn in 96000 samples.
    waveGenerator.applyAngleIncrement ((float) (1.0 / in.sampleRate) * hz * WaveGenerator::twoPi);
}

//==============================================================================
bool ParameterAutomator::advance (int numSamples, ParameterValueObject& target) noexcept
{
    if (numSamples <= 0)
        return false;

    // Must come before the check of automating; the other way round, a loading thread could find
    // the flag down and change the generator while this block goes on to use it.
    audioBusy.store (true);

    if (! automating.load())
    {
        audioBusy.store (false);
        return false;
    }

    const auto inputs = readRateInputs();
    // Recomputes the step only when an input differs from the last block's. The generation counts
    // as an input, so a loaded scene forces this even if tempo, signature and rate are the same.
    if (! (inputs == lastAudioInputs))
    {
        applyRate (inputs);
        lastAudioInputs = inputs;
    }

    waveGenerator.moveAngleForward (numSamples);

    float a = waveGenerator.angle.load (std::memory_order_relaxed);
    const float bend = waveGenerator.skew.load (std::memory_order_relaxed);
    // Shifts the reading point most at angle 0 and not at all at a quarter turn, which leans the
    // wave to one side. With the factor held within -1..1 the bent angle never runs backwards; it
    // can leave the cycle, hence the wrap.
    if (bend != 0.0f)
        a += bend * std::cos (a);
    const float wave = waveGenerator.getValueAt (WaveGenerator::wrapAngle (a));

    // The generator is not touched below this line, so a waiting thread may go on while the value
    // is still being mapped and written.
    audioBusy.store (false, std::memory_order_release);

    const float swing = depth->getValue() / 100.0f;
    const double base = baseValue.load (std::memory_order_relaxed);
    // Full depth swings half the range either way. With base 0.5, depth 50 % and a wave value of
    // 1, x is 0.5 + 0.5 * 0.5 = 0.75; results beyond 0..1 are cut off flat.
    double x = base + (double) swing * ((double) wave * 0.5);
    x = std::isfinite (x) ? juce::jlimit (0.0, 1.0, x) : base;

    const float rangeSkew = target.getMaxRange().skew;
    if (rangeSkew != 1.0f && x != 0.0)
    {
        // With a skew of 0.5, x = 0.25 becomes 0.25 squared, 0.0625. The skew comes from the full
        // range although the ends used below are those of the current range.
        x = std::pow (x, 1.0 / (double) rangeSkew);
        x = std::isfinite (x) ? juce::jlimit (0.0, 1.0, x) : 0.0;
    }

    lastStepTime.store (juce::Time::currentTimeMillis(), std::memory_order_relaxed);

    const auto current = target.getCurrentRange();
    // A range may run downwards, and jlimit needs its bounds in order: from 100 to 20, x = 0.25
    // gives 80, limited to 20..100. The limit follows quantizing because rounding to a step can
    // land outside the range.
    const float low = juce::jmin (current.start, current.end);
    const float high = juce::jmax (current.start, current.end);
    float y = current.start + (current.end - current.start) * (float) x;
    y = target.quantizeValue (y);
    y = juce::jlimit (low, high, std::isfinite (y) ? y : low);

    // With a coarse quantization many blocks land on the same step; these write nothing and report
    // no change.
    if (y == target.getValue())
        return false;

    target.storeValue (y);
    return true;
}

//==============================================================================
void ParameterAutomator::PVO_Changed (ParameterValueObject& changed)
{
    if (&changed == rate.get())
    {
        // Keeps a stopped generator current; while the LFO runs, the audio thread picks the new rate up at its
        // next block. Never waits: a switch-on or scene load in progress recomputes the rate itself.
        const juce::ScopedTryLock sl (settingsLock);
        if (sl.isLocked() && ! automating.load() && ! audioBusy.load())
            applyRate (readRateInputs());
    }
    else if (&changed == skew.get())
    {
        // From percent to the factor that advance() multiplies the cosine by: 50 % becomes 0.5.
        waveGenerator.skew = juce::jlimit (-1.0f, 1.0f, skew->getValue() / 100.0f);
    }
    else if (&changed == phase.get())
    {
        // From degrees to radians: 90 becomes half of pi.
        waveGenerator.setPhaseTarget (phase->getValue() / 180.0f * WaveGenerator::pi);
    }
}

//==============================================================================
void ParameterAutomator::loadScene (const juce::ValueTree& node)
{
    {
        const juce::ScopedLock sl (settingsLock);

        // The audio thread's pass keeps running while a state loads: it leaves this LFO alone until the
        // generator has its new settings.
        if (automating.exchange (false))
            waitForAudioBlock();

        // The settings are stored before the generator loads, because its skew and phase target
        // are derived further down from what the settings then hold.
        setBaseValue (finiteProperty (node, baseValueKey, 0.5f));
        phase->storeValue (juce::jlimit (-180.0f, 180.0f, finiteProperty (node, phaseKey, 0.0f)));
        skew->storeValue (juce::jlimit (-100.0f, 100.0f, finiteProperty (node, skewKey, 0.0f)));

        // The generator reads a cleaned copy: no shape outside the six, no pitch beyond 8 octaves, and the
        // settings own skew and phase (the node's "skew" is the setting in %).
        auto keys = node.createCopy();

        const auto shape = outsideDouble (keys.getProperty (waveTypeKey, 0));
        // The negated test also catches NaN, and the floor comparison catches fractions: a stored
        // 2.5 falls back to sine.
        if (! (shape >= WaveGenerator::sine && shape <= WaveGenerator::randomWalkWave) || shape != std::floor (shape))
            keys.setProperty (waveTypeKey, (int) WaveGenerator::sine, nullptr);

        const float pitch = limitedPitch (finiteProperty (keys, pitchKey, 1.0f));
        keys.setProperty (pitchKey, (double) pitch, nullptr);
        // Within 1000 semitones the power below stays a finite, non-zero float; an overflow to
        // infinity would make limitedPitch return 1 instead of the limit.
        const float semitones = juce::jlimit (-1000.0f, 1000.0f, finiteProperty (keys, toneKey, 0.0f));
        const float tone = std::pow (2.0f, (12.0f * std::log2 (pitch) + semitones) / 12.0f);
        // Pitch and tone add up, so their combined ratio is limited as well. A pitch of 256 with
        // 12 semitones gives 512, is cut to 256, and the stored tone becomes 96 - 96 = 0.
        if (const float limited = limitedPitch (tone); limited != tone)
            keys.setProperty (toneKey, (double) (12.0f * std::log2 (limited) - 12.0f * std::log2 (pitch)), nullptr);
        else
            keys.setProperty (toneKey, (double) semitones, nullptr);

        keys.setProperty (skewKey, (double) juce::jlimit (-1.0f, 1.0f, skew->getValue() / 100.0f), nullptr);
        keys.setProperty (phaseTargetKey, (double) (phase->getValue() / 180.0f * WaveGenerator::pi), nullptr);

        waveGenerator.loadScene (keys);

        // A running LFO recomputes its step at the next block with the loaded pitch.
        settingsGeneration.fetch_add (1, std::memory_order_release);
    }

    // The LFO was switched off above, so an enabled scene passes through the full switch-on and
    // its rate calculation. A scene that leaves it off returns early there without a message,
    // which is why one is sent here in either case.
    setAutomating ((bool) node.getProperty (enabledKey, false));
    sendChangeMessage();
}

// The tree is passed by value but shares its data with the caller's, so the properties appear in
// the caller's node.
void ParameterAutomator::saveScene (juce::ValueTree node) const
{
    node.setProperty (baseValueKey, (double) getBaseValue(), nullptr);
    node.setProperty (enabledKey, isAutomating(), nullptr);
    node.setProperty (phaseKey, (double) phase->getValue(), nullptr);
    node.setProperty (skewKey, (double) skew->getValue(), nullptr);

    waveGenerator.saveScene (node);

    // The generator wrote its own skew factor under the same key; the node keeps the setting in %.
    node.setProperty (skewKey, (double) skew->getValue(), nullptr);
}
} // namespace vexley
