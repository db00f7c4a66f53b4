#include "dsp/AutoFilter.h"
#include "dsp/ProcessorIds.h"

#include "foundation/Shared.h"
#include "foundation/OutsideNumbers.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

namespace vexley
{
namespace
{
template <class Design>
std::unique_ptr<Dsp::Filter> makeSmoothed (int numChannels, int transitionSamples)
{
    if (numChannels == 1)
        return std::make_unique<Dsp::SmoothedFilterDesign<Design, 1, Dsp::DirectFormI>> (transitionSamples);
    if (numChannels == 2)
        return std::make_unique<Dsp::SmoothedFilterDesign<Design, 2, Dsp::DirectFormI>> (transitionSamples);
    return nullptr;
}

uint64_t packSlotWrite (uint32_t generation, float value) noexcept
{
    uint32_t bits = 0;
    std::memcpy (&bits, &value, sizeof (bits));
    return (uint64_t) generation << 32 | bits;
}

float unpackSlotValue (uint64_t packed) noexcept
{
    const auto bits = (uint32_t) (packed & 0xffffffffu);
    float value = 0.0f;
    std::memcpy (&value, &bits, sizeof (value));
    return value;
}

// A design number read from a stored scene: anything that is not a finite number counts as 0, which keeps the
// current design.
int storedFilterType (const juce::var& stored)
{
    if (stored.isVoid())
        return numberOf (FilterDesign::lowPass);

    double number = 0.0;
    if (stored.isString())
        number = outsideDouble (stored.toString());
    else if (stored.isInt() || stored.isInt64() || stored.isDouble() || stored.isBool())
        number = (double) stored;

    if (! std::isfinite (number))
        return 0;
    return (int) juce::jlimit (-1.0e6, 1.0e6, number);
}

const juce::Identifier filterTypeKey { "filterType" };
} // namespace

std::unique_ptr<Dsp::Filter> makeAutoFilterDesign (int filterType, int numChannels, int transitionSamples)
{
    namespace D = Dsp::RBJ::Design;
    if (! isFilterDesign (filterType))
        return nullptr;

    switch (static_cast<FilterDesign> (filterType))
    {
        case FilterDesign::lowPass: return makeSmoothed<D::LowPass> (numChannels, transitionSamples);
        case FilterDesign::highPass: return makeSmoothed<D::HighPass> (numChannels, transitionSamples);
        case FilterDesign::bandPass1: return makeSmoothed<D::BandPass1> (numChannels, transitionSamples);
        case FilterDesign::bandPass2: return makeSmoothed<D::BandPass2> (numChannels, transitionSamples);
        case FilterDesign::bandStop: return makeSmoothed<D::BandStop> (numChannels, transitionSamples);
        case FilterDesign::lowShelf: return makeSmoothed<D::LowShelf> (numChannels, transitionSamples);
        case FilterDesign::highShelf: return makeSmoothed<D::HighShelf> (numChannels, transitionSamples);
        case FilterDesign::bandShelf: return makeSmoothed<D::BandShelf> (numChannels, transitionSamples);
        case FilterDesign::allPass: return makeSmoothed<D::AllPass> (numChannels, transitionSamples);
        case FilterDesign::keepCurrent: return nullptr;
    }
    return nullptr;
}

double autoFilterNormalisedCutoff (float base, float depth, float lfoValue, float freqModInput) noexcept
{
    const float swing = depth * lfoValue;
    return (double) freqModInput * 0.5 + ((double) swing * 0.3 + (double) base);
}

//==============================================================================
FilterDesignHandover::FilterDesignHandover()
{
    for (auto& r : retired)
        r.store (nullptr, std::memory_order_relaxed);
    for (auto& s : slotWrites)
        s.store (0, std::memory_order_relaxed);
}

FilterDesignHandover::~FilterDesignHandover()
{
    delete pending.exchange (nullptr);
    collectRetired();
    delete heldBack;
    delete installed;
}

void FilterDesignHandover::publish (std::unique_ptr<Dsp::Filter> design)
{
    collectRetired();
    if (design == nullptr)
        return;

    auto* next = new Design { std::move (design), ++publishedGeneration };
    // A design that the audio thread has not taken yet never ran: it can go here.
    delete pending.exchange (next, std::memory_order_acq_rel);
}

void FilterDesignHandover::writeSlot (int index, float value) noexcept
{
    if (index < 0 || index >= Dsp::Params::maxParameters)
        return;

    slotWrites[index].store (packSlotWrite (publishedGeneration, value), std::memory_order_relaxed);
    slotWriteMask.fetch_or (1u << index, std::memory_order_release);
}

void FilterDesignHandover::requestReset() noexcept
{
    resetRequested.store (true, std::memory_order_release);
}

void FilterDesignHandover::collectRetired()
{
    for (auto& r : retired)
        delete r.exchange (nullptr, std::memory_order_acq_rel);
}

bool FilterDesignHandover::retire (Design* design) noexcept
{
    for (auto& r : retired)
    {
        Design* expected = nullptr;
        if (r.compare_exchange_strong (expected, design, std::memory_order_acq_rel))
            return true;
    }
    return false;
}

Dsp::Filter* FilterDesignHandover::beginBlock() noexcept
{
    newDesignInstalled = false;

    if (heldBack != nullptr && retire (heldBack))
        heldBack = nullptr;

    // A design is taken only while there is somewhere to put the one it replaces.
    if (heldBack == nullptr && pending.load (std::memory_order_relaxed) != nullptr)
    {
        if (auto* next = pending.exchange (nullptr, std::memory_order_acq_rel))
        {
            if (installed != nullptr && ! retire (installed))
                heldBack = installed;

            installed = next;
            newDesignInstalled = true;
        }
    }

    if (installed == nullptr)
        return nullptr;

    if (resetRequested.load (std::memory_order_relaxed) && resetRequested.exchange (false, std::memory_order_acquire))
        installed->filter->reset();

    applySlotWrites();
    return installed->filter.get();
}

void FilterDesignHandover::applySlotWrites() noexcept
{
    if (slotWriteMask.load (std::memory_order_relaxed) == 0)
        return;

    const uint32_t mask = slotWriteMask.exchange (0, std::memory_order_acquire);
    auto& filter = *installed->filter;
    Dsp::Params params = filter.currentParams();
    uint32_t stillOnItsWay = 0;
    bool changed = false;

    for (int i = 0; i < Dsp::Params::maxParameters; ++i)
    {
        if ((mask & (1u << i)) == 0)
            continue;

        const uint64_t packed = slotWrites[i].load (std::memory_order_relaxed);
        const auto age = (int32_t) ((uint32_t) (packed >> 32) - installed->generation);
        const float value = unpackSlotValue (packed);

        if (age > 0)
            stillOnItsWay |= 1u << i;
        else if (age == 0 && i < filter.getNumParams() && std::isfinite (value))
        {
            params[i] = value;
            changed = true;
        }
    }

    if (stillOnItsWay != 0)
        slotWriteMask.fetch_or (stillOnItsWay, std::memory_order_release);

    if (changed)
        filter.applyParams (params);
}

//==============================================================================
AutoFilterProcessor::AutoFilterProcessor()
    : InternalPlugin (BusesProperties()
                          .withInput ("In", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Out", juce::AudioChannelSet::stereo(), true))
{
    uniqueId = idOf (ProcessorId::autoFilter);
    workBuffer.setSize (2, 512);
    workBuffer.clear();

    if (enabledParam.getValue() != 1.0f)
        enabledParam.updateValue (1.0f, true);

    filterType = numberOf (FilterDesign::keepCurrent);

    {
        // A band pass with its defaults: it only carries parameters over to the first real design.
        const juce::ScopedLock sl (designLock);
        auto preliminary = std::make_unique<Dsp::FilterDesign<Dsp::RBJ::Design::BandPass2, 1, Dsp::DirectFormII>>();
        preliminary->copyParamsFrom (nullptr);
        preliminary->reset();
        if (const double shared = sharedData->getDeviceSampleRate(); shared != 0.0)
            preliminary->applyParamById (Dsp::idSampleRate, shared);
        design = std::move (preliminary);
        designNumber = 4;
        publishDisplayDesign();
    }

    // The copies keep their sources' ids, so each writes its own node into the state tree.
    params.add (new MidiParam (enabledParam))->setId (enabledParam.getId().toString());
    auto* mix = params.add (new MidiParam (mixParam));
    mix->setId (mixParam.getId().toString());
    if (auto* vo = mix->getValueObject())
        vo->setDefaultValue (1.0f);

    freqParam = params.add (new MidiParam ("Freq", AudioSpectrumMel));
    if (auto* vo = freqParam->getValueObject())
        vo->editActiveProps ([] (QuantizeProperties& props) {
            props.maxRange.start = 20.0f;
            props.maxRange.end = 20000.0f;
        });
    freqParam->setRange (20.0f, 20000.0f);
    freqParam->setUnits ("Hz");
    freqParam->updateValue (freqParam->convertTo0to1 (8000.1f), true);
    if (auto* vo = freqParam->getValueObject())
    {
        // 6000 Hz at the middle; the mel conversion functions take precedence while they are present.
        const float skew = (float) (std::log (0.5) / std::log ((6000.0 - 20.0) / (20000.0 - 20.0)));
        vo->editActiveProps ([skew] (QuantizeProperties& props) {
            for (auto* range : { &props.maxRange, &props.currentRange })
            {
                range->skew = skew;
                range->symmetricSkew = false;
            }
        });
        vo->setDefaultValue (0.5f);
    }

    resParam = params.add (new MidiParam ("Res", juce::NormalisableRange<float> (0.0f, 1.0f)));
    resParam->setRange (0.1f, 2.0f);
    resParam->updateValue (resParam->convertTo0to1 (1.0f), true);
    if (auto* vo = resParam->getValueObject())
        vo->setDefaultValue (0.5f);

    struct Proxy
    {
        const char* id;
        const char* shownName;
    };
    const Proxy proxies[] = { { "LFO Freq", "LFO Freq" }, { "LFO Amp", "LFO %" }, { "LFO Warp", "Warp" }, { "LFO Phase", "Phase" } };
    for (int i = 0; i < 4; ++i)
    {
        auto* proxy = params.add (new MidiParam (proxies[i].id, *lfo.params[i]));
        proxy->setName (proxies[i].shownName);
    }
    lfoAmpParam = params[lfoAmpIndex];
    for (int index : { (int) lfoWarpIndex, (int) lfoPhaseIndex })
        if (auto* vo = params[index]->getValueObject())
            vo->setDefaultValue (0.5f);

    for (auto* param : params)
        param->addListener (this);

    lfo.generator.setWaveType (WaveGenerator::sine);
    if (lfo.enabledParam.getValue() != 1.0f)
        lfo.enabledParam.updateValue (1.0f, true);

    freqModInput = 0.0f;

    {
        const juce::ScopedLock sl (designLock);
        design->applyParamById (Dsp::idSampleRate, 44100.0);
        design->applyParamById (Dsp::idFrequency, 8000.0);
        design->applyParamById (Dsp::idBandwidth, 1.0);
        publishDisplayDesign();
    }

    createFilter (numberOf (FilterDesign::lowPass));
    initParams();
}

AutoFilterProcessor::~AutoFilterProcessor()
{
    finishBackgroundWork(); // the load/save worker calls this class's overrides
}

//==============================================================================
double AutoFilterProcessor::getDesignSampleRate() const noexcept
{
    // The rate this processor was prepared with; before its first prepare the shared device rate.
    if (const double prepared = preparedRate.load (std::memory_order_relaxed); prepared > 0.0)
        return prepared;
    const double shared = sharedData->getDeviceSampleRate();
    return std::isfinite (shared) && shared > 0.0 ? shared : 0.0;
}

float AutoFilterProcessor::limitToDesign (float hz, double sampleRate) const noexcept
{
    // Above Nyquist the cookbook sections turn unstable; the designs limit it too.
    if (sampleRate > 0.0 && (double) hz > 0.49 * sampleRate)
        return (float) (0.49 * sampleRate);
    return hz;
}

void AutoFilterProcessor::createFilter (int t, int)
{
    {
        const juce::ScopedLock sl (designLock);
        filterType = t;

        std::unique_ptr<Dsp::Filter> stereo;
        if (auto carrier = makeAutoFilterDesign (t, 1, transitionSamples))
        {
            const double rate = getDesignSampleRate();

            // The new design glides from the cutoff the blocks last applied, not from the unmodulated one.
            if (const float applied = lastCutoff.load (std::memory_order_relaxed); applied > 0.0f && design != nullptr)
                design->applyParam (1, limitToDesign (applied, design->currentParams()[0]));

            carrier->copyParamsFrom (design.get());
            carrier->reset();
            if (rate != 0.0)
                carrier->applyParamById (Dsp::idSampleRate, rate);

            stereo = makeAutoFilterDesign (t, 2, transitionSamples);
            // The cutoff moves every control step: coefficients in full once a step, a straight line between.
            stereo->setCoefficientGlide (controlStepSamplesAt48k);
            stereo->applyParams (carrier->currentParams());
            stereo->reset();
            if (rate != 0.0)
                stereo->applyParamById (Dsp::idSampleRate, rate);

            design = std::move (carrier);
            designNumber = t;
        }

        refreshCutoffAndResonance (stereo.get());
        publishDisplayDesign();

        // Before any block there is no sound to glide from: the first design starts on its values, the same
        // for every instance whatever design and rate it was built from.
        if (stereo != nullptr && lastCutoff.load (std::memory_order_relaxed) <= 0.0f)
        {
            auto settled = makeAutoFilterDesign (t, 2, transitionSamples);
            settled->applyParams (stereo->currentParams());
            settled->setCoefficientGlide (controlStepSamplesAt48k);
            stereo = std::move (settled);
        }

        if (stereo != nullptr)
        {
            stereo->reset();
            handover.publish (std::move (stereo));
        }
        else
        {
            handover.requestReset();
        }
    }

    sendChangeMessage();
}

void AutoFilterProcessor::refreshCutoffAndResonance (Dsp::Filter* stereo)
{
    // Caller holds designLock. Without a new design the audio thread's design gets the same slot writes.
    const double rate = design->currentParams()[0];

    for (int i = 0; i < design->getNumParams(); ++i)
    {
        const auto info = design->getParamInfo (i);
        float value = 0.0f;

        if (std::strcmp (info.label, "Fc") == 0)
            value = limitToDesign (plainValueOf (freqParam), rate);
        else if (i == 2 && resParam != nullptr && resParam->getValueObject() != nullptr)
            value = (float) resonanceSlotValue (*design, resParam->convertTo0to1 (plainValueOf (resParam)));
        else
            continue;

        if (! std::isfinite (value))
            continue;

        design->applyParam (i, value);
        if (stereo != nullptr)
            stereo->applyParam (i, value);
        else
            handover.writeSlot (i, value);
    }
}

//==============================================================================
void AutoFilterProcessor::reset()
{
    InternalPlugin::reset();
    handover.requestReset();
    settleOnNextStep.store (true, std::memory_order_relaxed);
    restartLfoOnNextStep.store (true, std::memory_order_relaxed);
}

void AutoFilterProcessor::setPlayHead (juce::AudioPlayHead* newPlayHead)
{
    if (newPlayHead == nullptr)
        return;

    InternalPlugin::setPlayHead (newPlayHead);
    lfo.setPlayHead (newPlayHead);
    spectrum.setPlayHead (newPlayHead);
}

void AutoFilterProcessor::prepareToPlay_internal (double sampleRate, int blockSize)
{
    handover.requestReset();
    settleOnNextStep.store (true, std::memory_order_relaxed);

    if (std::isfinite (sampleRate) && sampleRate > 0.0)
    {
        preparedRate.store (sampleRate, std::memory_order_relaxed);
        const juce::ScopedLock sl (designLock);
        design->applyParamById (Dsp::idSampleRate, sampleRate);
        publishDisplayDesign();
        handover.writeSlot (0, (float) sampleRate);
    }

    const int size = juce::jmax (1, blockSize);
    if (workBuffer.getNumChannels() != 2 || workBuffer.getNumSamples() != size)
        workBuffer.setSize (2, size, false, true, true);
    workBuffer.clear();

    spectrum.prepareToPlay (sampleRate, blockSize);
    lfo.prepareToPlay (sampleRate, blockSize);
}

bool AutoFilterProcessor::lfoIsEnabled() const noexcept
{
    auto* vo = lfo.enabledParam.getValueObject();
    return vo != nullptr && vo->getValue() != 0.0f;
}

void AutoFilterProcessor::updateCutoff (Dsp::Filter& filter, int numSamples) noexcept
{
    const double bpm = lfo.getSharedBpm();
    if (bpm != lfo.lastBpm.load())
    {
        lfo.calculateAngleDelta();
        lfo.lastBpm = bpm;
    }

    auto& generator = lfo.generator;
    generator.moveAngleForward (numSamples);

    float angle = generator.angle.load (std::memory_order_relaxed);
    if (const float warp = generator.skew.load (std::memory_order_relaxed); warp != 0.0f)
        angle += warp * std::cos (angle);
    angle = WaveGenerator::wrapAngle (angle);
    const float lfoValue = generator.getValueAt (angle);

    const float depth = lfoDepthCache.get (*lfoAmpParam);
    const float base = cutoffBaseCache.get (*freqParam);
    const double normalised = autoFilterNormalisedCutoff (base, depth, lfoValue, freqModInput.load (std::memory_order_relaxed));
    if (! std::isfinite (normalised))
        return;

    const float cutoff = cutoffOf ((float) normalised);
    const float last = lastCutoff.load (std::memory_order_relaxed);
    const double rate = filter.currentParams()[0];

    // A slot write of the unmodulated Freq from another thread does not stand in for the swept cutoff.
    if (std::abs ((double) (last - cutoff)) > 0.01 || filter.currentParams()[1] != (double) limitToDesign (last, rate))
    {
        lastCutoff.store (cutoff, std::memory_order_relaxed);
        filter.applyParam (1, limitToDesign (cutoff, filter.currentParams()[0]));
    }
}

void AutoFilterProcessor::followFreqWhileTheLfoStandsStill (Dsp::Filter& filter) noexcept
{
    // Neither the LFO nor the envelope moves the cutoff: it stands where it was until Freq itself moves.
    const float hz = plainValueOf (freqParam);
    if (hz == appliedFreq || hz == 0.0f || ! std::isfinite (hz))
        return;
    appliedFreq = hz;
    if (const auto limited = (double) limitToDesign (hz, filter.currentParams()[0]); filter.currentParams()[1] != limited)
        filter.applyParam (1, limited);
}

float AutoFilterProcessor::cutoffOf (float normalised) noexcept
{
    // 700 (10^((span p + mel(20 Hz)) / 2595) - 1) as one exponential: the parameter's own conversion reads its
    // range through the shared value object and a general power every control step.
    constexpr double ln10Over2595 = 2.302585092994046 / 2595.0;
    constexpr auto melSlope = (float) (3785.165 * ln10Over2595);
    constexpr auto melOffset = (float) (31.748415 * ln10Over2595);
    const auto closedForm = [&] (float p) { return 700.0f * (std::exp (melSlope * p + melOffset) - 1.0f); };

    const auto* vo = freqParam->getValueObject();
    const unsigned generation = vo != nullptr ? vo->getRangeGeneration() : 1u;
    if (vo == nullptr || (generation & 1u) != 0)
        return freqParam->convertFrom0to1 (normalised);

    // The closed form stands in only for the mapping it copies: checked again whenever the range changes.
    if (vo != melCheckedObject || generation != melCheckedGeneration)
    {
        melLowest = freqParam->convertFrom0to1 (0.0f);
        melHighest = freqParam->convertFrom0to1 (1.0f);
        melClosedForm = true;
        for (const float p : { 0.1f, 0.37f, 0.5f, 0.81f })
            if (std::abs (closedForm (p) - freqParam->convertFrom0to1 (p)) > 1.0e-4f * closedForm (p))
                melClosedForm = false;
        melCheckedObject = vo;
        melCheckedGeneration = generation;
    }

    if (! melClosedForm)
        return freqParam->convertFrom0to1 (normalised);
    return juce::jlimit (melLowest, melHighest, closedForm (juce::jlimit (0.0f, 1.0f, normalised)));
}

double AutoFilterProcessor::resonanceSlotValue (const Dsp::Filter& design, float normalisedRes) noexcept
{
    if (design.getNumParams() <= 2 || ! std::isfinite (normalisedRes))
        return std::numeric_limits<double>::quiet_NaN();
    return design.getParamInfo (2).toNativeValue (juce::jlimit (0.0f, 1.0f, normalisedRes));
}

void AutoFilterProcessor::controlStep (int stepSamples) noexcept
{
    auto* filter = handover.beginBlock();
    runningFilter = filter;
    if (filter == nullptr || sharedData->getDeviceSampleRate() == 0.0)
        return;

    // A new design goes on from the cutoff the blocks last applied.
    if (handover.installedNewDesign())
    {
        appliedRes = -1.0f;
        if (const float applied = lastCutoff.load (std::memory_order_relaxed); applied > 0.0f)
            filter->applyParam (1, limitToDesign (applied, filter->currentParams()[0]));
    }

    // The LFO's rate follows its Freq (modulated here on this thread), its tone and the tempo; its Warp and
    // Phase are taken here too.
    lfo.followParameters();
    if (const auto* rate = params.getUnchecked (lfoFreqIndex)->getValueObject())
    {
        const float value = rate->getValue();
        const float tone = lfo.generator.toneMultiplier.load (std::memory_order_relaxed);
        if (value != appliedLfoRate || tone != appliedLfoTone
            || lfo.generator.angleIncrement.load (std::memory_order_relaxed) != appliedLfoIncrement)
        {
            lfo.calculateAngleDelta();
            appliedLfoRate = value;
            appliedLfoTone = tone;
            appliedLfoIncrement = lfo.generator.angleIncrement.load (std::memory_order_relaxed);
        }
    }

    if (restartLfoOnNextStep.load (std::memory_order_relaxed) && restartLfoOnNextStep.exchange (false, std::memory_order_relaxed))
        lfo.generator.restartPhase();

    if (lfoIsEnabled())
    {
        updateCutoff (*filter, stepSamples);
        appliedFreq = plainValueOf (freqParam);
    }
    else
    {
        followFreqWhileTheLfoStandsStill (*filter);
    }

    // The resonance follows Res (modulated here on this thread) by the design's own mapping.
    if (resParam->getValueObject() != nullptr)
    {
        const float res = resonanceCache.get (*resParam);
        if (res != appliedRes)
        {
            appliedQ = resonanceSlotValue (*filter, res);
            appliedRes = res;
        }
        if (std::isfinite (appliedQ) && filter->currentParams()[2] != appliedQ)
            filter->applyParam (2, appliedQ);
    }

    // The stream's first step has nothing to glide from: whatever was set before it applies at once.
    if (settleOnNextStep.load (std::memory_order_relaxed) && settleOnNextStep.exchange (false, std::memory_order_relaxed))
        filter->settle();
}

void AutoFilterProcessor::processSegment (float* const* stereo, int numSamples) noexcept
{
    auto* filter = runningFilter;
    if (filter == nullptr || numSamples <= 0 || stereo == nullptr || stereo[0] == nullptr || stereo[1] == nullptr
        || sharedData->getDeviceSampleRate() == 0.0)
        return;

    float* channels[2] = { stereo[0], stereo[1] };
    filter->process (numSamples, channels);

    // The spectrum only listens, to the filtered samples after they are final, and only while a view shows
    // it; inside the owner's block the mark is held from beginSegments to endSegments.
    if (! spectrum.displayFeed.isWatched())
        return;
    const bool markedHere = ! spectrumMarked && spectrum.enterMemberRoad();
    if (spectrumMarked || markedHere)
    {
        juce::AudioBuffer<float> filtered (channels, 2, numSamples);
        spectrum.processBlock_internal (filtered, noMidi);
    }
    if (markedHere)
        spectrum.leaveMemberRoad();
}

void AutoFilterProcessor::beginSegments() noexcept
{
    if (spectrumMarked)
        endSegments();
    spectrumMarked = spectrum.displayFeed.isWatched() && spectrum.enterMemberRoad();
}

void AutoFilterProcessor::endSegments() noexcept
{
    if (spectrumMarked)
        spectrum.leaveMemberRoad();
    spectrumMarked = false;
}

void AutoFilterProcessor::processBlock_internal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const int numSamples = buffer.getNumSamples();
    const int numChannels = buffer.getNumChannels();

    // On its own the auto filter steps once per block.
    controlStep (numSamples);

    if (numSamples <= 0 || numChannels <= 0 || runningFilter == nullptr || sharedData->getDeviceSampleRate() == 0.0)
        return;

    // A block longer than prepared runs in pieces of the prepared length: nothing grows on the audio thread.
    const int capacity = workBuffer.getNumSamples();
    float* work[2] = { workBuffer.getWritePointer (0), workBuffer.getWritePointer (1) };

    for (int offset = 0; offset < numSamples; offset += capacity)
    {
        const int length = juce::jmin (capacity, numSamples - offset);

        // A mono block is filtered on both channels, so the spectrum sees the signal rather than stale data.
        juce::FloatVectorOperations::copy (work[0], buffer.getReadPointer (0, offset), length);
        juce::FloatVectorOperations::copy (work[1], buffer.getReadPointer (numChannels >= 2 ? 1 : 0, offset), length);

        processSegment (work, length);

        buffer.copyFrom (0, offset, work[0], length);
        if (numChannels >= 2)
            buffer.copyFrom (1, offset, work[1], length);
    }
}

//==============================================================================
void AutoFilterProcessor::parameterValueChanged (int index, float newValue)
{
    InternalPlugin::parameterValueChanged (index, newValue);

    if (index == resIndex || index == freqIndex)
    {
        const juce::ScopedLock sl (designLock);

        if (index == resIndex)
        {
            // Slot 2 is Q, bandwidth or gain, by design. The audio thread takes Res from the parameter
            // within its next control step, so only the views' design is set here.
            const auto native = (float) resonanceSlotValue (*design, resParam->convertTo0to1 (plainValueOf (resParam)));
            if (std::isfinite (native))
                design->applyParam (2, native);
            juce::ignoreUnused (newValue);
        }
        else if (const float hz = plainValueOf (freqParam); hz != 0.0f && std::isfinite (hz))
        {
            // Only the views' design: the audio thread sets the running cutoff itself each control step. A write
            // into the running design from here would restart its glide whenever this thread came round.
            design->applyParam (1, limitToDesign (hz, design->currentParams()[0]));
        }
        publishDisplayDesign();
    }

    sendChangeMessage();
}

void AutoFilterProcessor::loadScene (juce::ValueTree scene)
{
    createFilter (storedFilterType (scene.getProperty (filterTypeKey)));
    lfo.loadFromTree (scene);
    sendChangeMessage();
}

void AutoFilterProcessor::saveScene (juce::ValueTree scene)
{
    scene.setProperty (filterTypeKey, getFilterType(), nullptr);
    lfo.saveToTree (scene);
}

//==============================================================================
Dsp::Params AutoFilterProcessor::getDesignParams() const
{
    const juce::ScopedLock sl (designLock);
    return design->currentParams();
}

Dsp::FilterKind AutoFilterProcessor::getDesignKind() const
{
    const juce::ScopedLock sl (designLock);
    return design->getKind();
}

void AutoFilterProcessor::publishDisplayDesign() noexcept
{
    // Caller holds designLock, so writers come one at a time.
    displaySequence.fetch_add (1);
    displayDesignNumber.store (designNumber);
    const auto slots = design->currentParams();
    for (int i = 0; i < Dsp::Params::maxParameters; ++i)
        displaySlots[i].store (slots[i]);
    displaySequence.fetch_add (1);
}

std::unique_ptr<Dsp::Filter> AutoFilterProcessor::createDisplayFilter() const
{
    Dsp::Params slots;
    int number = 0;
    bool read = false;

    for (int attempt = 0; attempt < 100 && ! read; ++attempt)
    {
        const auto before = displaySequence.load();
        if ((before & 1u) != 0)
        {
            std::this_thread::yield();
            continue;
        }
        number = displayDesignNumber.load();
        for (int i = 0; i < Dsp::Params::maxParameters; ++i)
            slots[i] = displaySlots[i].load();
        read = displaySequence.load() == before;
    }

    if (! read)
        return nullptr;

    auto copy = makeAutoFilterDesign (number, 1, 0);
    if (copy == nullptr)
        return nullptr;
    copy->applyParams (slots);
    if (const float applied = lastCutoff.load (std::memory_order_relaxed); applied > 0.0f)
        copy->applyParam (1, limitToDesign (applied, copy->currentParams()[0]));
    return copy;
}
} // namespace vexley
