/*
 * Turns the level of a stereo signal into one envelope value, and feeds level and envelope to a
 * pair of graph queues. Two roads lead there. processBlock_internal measures a whole buffer and
 * advances the envelope by its length; accumulate gathers squares over one or more segments until
 * advanceStep turns them into a level and clears them. Both roads pass the level in dB and the
 * threshold to the ADSR, store its result for both channels, and share the graph's running power,
 * which prepareToPlay_internal restarts.
 */
#include "dsp/Envelope_Follower.h"

#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vexley
{
namespace
{
constexpr auto relaxed = std::memory_order_relaxed;

/** A channel's RMS over n samples, summed in double; a block with a value that is not a number reads 0. */
float channelRmsOf (const float* samples, int n) noexcept
{
    double sum = 0.0;
    for (int i = 0; i < n; ++i)
        sum += (double) samples[i] * (double) samples[i];

    // n must be above 0, which measureBlockLevelDb ensures by treating an empty buffer as silent.
    // An infinite sample reads 0 here too.
    const auto rms = (float) std::sqrt (sum / (double) n);
    return std::isfinite (rms) ? rms : 0.0f;
}
} // namespace

EnvFollowerProcessor::EnvFollowerProcessor()
    : InternalPlugin (BusesProperties()
                          .withInput ("In", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Out", juce::AudioChannelSet::stereo(), true))
{
    // The owner switches the follower on once it is built.
    if (enabledParam.getValueObject() != nullptr && enabledParam.getValueObject()->getValue() != 0.0f)
        enabledParam.updateValue (enabledParam.convertTo0to1 (0.0f), true, 0.0);

    auto* mode = params.add (new MidiParam ("Mode", juce::NormalisableRange<float> (0.0f, 1.0f)));
    mode->setRange (0.0f, 1.0f);
    mode->buttonMode = 1;
    mode->setUnits ("");

    // Added before setUpThreshold, which finds it through thresholdIndex and returns without
    // effect when nothing is there.
    params.add (new MidiParam ("Threshold", juce::NormalisableRange<float> (0.0f, 1.0f)));
    setUpThreshold (true);

    for (auto* source : { &adsr.attackParam, &adsr.decayParam, &adsr.sustainParam, &adsr.releaseParam,
                          &adsr.attackSlopeParam, &adsr.releaseSlopeParam })
    {
        // A copy starts with the id "none"; sharing one state node would mix the six values on restore.
        auto* copy = params.add (new MidiParam (*source));
        copy->setId (source->getId().toString());
    }

    // From here on the sustain is a percentage of full level.
    auto& sustain = adsr.sustainParam;
    sustain.setUnits ("%");
    if (auto* vo = sustain.getValueObject())
        vo->editActiveProps ([] (QuantizeProperties& props) {
            props.maxRange.start = props.currentRange.start = 0.0f;
            props.maxRange.end = props.currentRange.end = 100.0f;
        });
    // The skew is set to 1 after the range, so the percentage is linear: halfway along is 50 %.
    sustain.setRange (0.0f, 100.0f);
    if (auto* vo = sustain.getValueObject())
        vo->editActiveProps ([] (QuantizeProperties& props) { props.maxRange.skew = props.currentRange.skew = 1.0f; });
    // Taken again because the value it derives from now has another range.
    adsr.sustainLevel = adsr.sustainConversion();

    adsr.triggerMode = true;
    adsr.sendChangeMessage();

    // Listening starts after the set-up above, so this registration sees none of those changes.
    for (auto* param : params)
        param->addListener (this);

    initParams();
}

EnvFollowerProcessor::~EnvFollowerProcessor()
{
    finishBackgroundWork(); // the load/save worker calls this class's overrides

    for (auto* param : params)
        param->removeListener (this);
}

//==============================================================================
void EnvFollowerProcessor::setUpThreshold (bool resetValue)
{
    auto* threshold = params[thresholdIndex];
    if (threshold == nullptr)
        return;

    threshold->setUnits ("dB");
    threshold->setRange (thresholdMinDb, thresholdMaxDb);

    auto* vo = threshold->getValueObject();
    if (vo == nullptr)
        return;

    const auto range = vo->getMaxRange();
    // Solves p^skew = 0.5, where p is the default's place in the range, so the default sits at the
    // middle of the control. A default a quarter of the way up gives log 0.5 / log 0.25 = 0.5, and
    // 0.25^0.5 = 0.5. A default on the lower end gives 0 and one on the upper end a negative
    // infinity; the test below rejects both.
    const auto skew = (float) (std::log (0.5) / std::log ((double) (defaultThresholdDb - range.start) / (double) (range.end - range.start)));
    if (std::isfinite (skew) && skew > 0.0f)
    {
        vo->editActiveProps ([skew] (QuantizeProperties& props) {
            for (auto* r : { &props.maxRange, &props.currentRange })
            {
                // The formula above holds for a one-sided skew; a symmetric one would bend the
                // range around its centre.
                r->symmetricSkew = false;
                r->skew = skew;
            }
        });
    }

    // A reset to the default (and a state without a threshold) gives -40 dB as well.
    vo->setDefaultValue (threshold->convertTo0to1 (defaultThresholdDb));

    if (resetValue && vo->getValue() != defaultThresholdDb)
        threshold->updateValue (threshold->convertTo0to1 (defaultThresholdDb), true, 0.0);
}

float EnvFollowerProcessor::getThresholdDb() const noexcept
{
    if (auto* threshold = params[thresholdIndex])
        if (const auto* vo = threshold->getValueObject())
            return vo->getValue();

    return 0.0f;
}

//==============================================================================
void EnvFollowerProcessor::prepareToPlay_internal (double sampleRate, int blockSize)
{
    setPlayConfigDetails (2, 2, sampleRate, blockSize);
    adsr.prepare (sampleRate);

    // One graph point per 10 ms: 480 samples at 48000 Hz. An unusable rate keeps the former step.
    // The minimum of 1 matters because feedGraphQueues would never finish with a step of 0.
    if (std::isfinite (sampleRate) && sampleRate > 0.0)
        graphStepSamples = juce::jmax (1, juce::roundToInt (sampleRate / 100.0));
    // A part-gathered point counted at the old rate could already exceed a shorter new step,
    // leaving feedGraphQueues no samples to take.
    graphPower = 0.0;
    graphSamples = 0;
}

float EnvFollowerProcessor::measureBlockLevelDb (const juce::AudioBuffer<float>& buffer) noexcept
{
    const int n = buffer.getNumSamples();
    const int c = buffer.getNumChannels();
    const bool silent = n <= 0 || buffer.hasBeenCleared();

    channelRms[0].store (silent || c == 0 ? 0.0f : channelRmsOf (buffer.getReadPointer (0), n), relaxed);

    if (c >= 2)
        channelRms[1].store (silent ? 0.0f : channelRmsOf (buffer.getReadPointer (1), n), relaxed);

    // The mean is of the channels' amplitudes, not their powers: RMS 1 on the left and 0 on the
    // right gives 0.5, about -6 dB.
    const float m = 0.5f * channelRms[0].load (relaxed) + 0.5f * channelRms[1].load (relaxed);

    if (! (m > 0.0f))
        return silenceDb;

    return juce::jmax (silenceDb, 20.0f * std::log10 (m));
}

// Adds a segment's squares to the current step; advanceStep reads them. Both channels must be
// present, since they share one sample count.
void EnvFollowerProcessor::accumulate (const float* const* stereo, int numSamples) noexcept
{
    if (numSamples <= 0 || stereo == nullptr || stereo[0] == nullptr || stereo[1] == nullptr)
        return;

    // A few samples (small host blocks) in one chain per channel: the sums below hold nothing else for them.
    if (numSamples < 4)
    {
        for (int c = 0; c < 2; ++c)
        {
            const float* samples = stereo[c];
            double sum = 0.0;
            for (int i = 0; i < numSamples; ++i)
                sum += (double) samples[i] * (double) samples[i];
            stepSquares[c] += sum;
        }
        stepCount += numSamples;
        return;
    }

    for (int c = 0; c < 2; ++c)
    {
        // Four running sums side by side: one chain of additions would wait on each addition in turn. Where
        // the processor can, two sums to a register: the same additions, so the same sums.
        const float* samples = stereo[c];
        double sums[4] = {};
        int i = 0;
#if defined(__SSE2__)
        __m128d sums01 = _mm_setzero_pd(), sums23 = _mm_setzero_pd();
        for (; i + 4 <= numSamples; i += 4)
        {
            const __m128 four = _mm_loadu_ps (samples + i);
            const __m128d low = _mm_cvtps_pd (four);
            // The conversion takes the lower two floats, so the upper two are moved down first.
            const __m128d high = _mm_cvtps_pd (_mm_movehl_ps (four, four));
            sums01 = _mm_add_pd (sums01, _mm_mul_pd (low, low));
            sums23 = _mm_add_pd (sums23, _mm_mul_pd (high, high));
        }
        _mm_storeu_pd (sums, sums01);
        _mm_storeu_pd (sums + 2, sums23);
#endif
        // Does the main work without SSE2; after the SSE2 loop fewer than four samples remain and
        // it does not run.
        for (; i + 4 <= numSamples; i += 4)
            for (int k = 0; k < 4; ++k)
                sums[k] += (double) samples[i + k] * (double) samples[i + k];
        // The last one to three samples: of 10, the loops above take 8 and this one 2.
        for (; i < numSamples; ++i)
            sums[0] += (double) samples[i] * (double) samples[i];
        stepSquares[c] += (sums[0] + sums[1]) + (sums[2] + sums[3]);
    }
    stepCount += numSamples;
}

void EnvFollowerProcessor::restartStep() noexcept
{
    // Sums and count are cleared together, because advanceStep divides one by the other.
    stepSquares[0] = stepSquares[1] = 0.0;
    stepCount = 0;
}

// The level comes from the samples gathered, while the envelope moves by stepSamples; the two
// counts are independent. With nothing gathered the level is silenceDb and the stored channel RMS
// values stay as they were.
float EnvFollowerProcessor::advanceStep (int stepSamples) noexcept
{
    float levelDb = silenceDb;

    if (stepCount > 0)
    {
        float rms[2];
        for (int c = 0; c < 2; ++c)
        {
            const auto value = (float) std::sqrt (stepSquares[c] / (double) stepCount);
            rms[c] = std::isfinite (value) ? value : 0.0f;
            channelRms[c].store (rms[c], relaxed);
        }

        const float m = 0.5f * rms[0] + 0.5f * rms[1];
        if (m > 0.0f)
            levelDb = juce::jmax (silenceDb, 20.0f * std::log10 (m));
    }

    // Cleared whatever the level was: a NaN left in the sums would spoil the following steps too.
    restartStep();

    const auto level = (float) adsr.advanceEnvelope (levelDb, getThresholdDb(), stepSamples);
    envelopeOut[0].store (level, relaxed);
    envelopeOut[1].store (level, relaxed);
    feedGraphsIfWatched (levelDb, level, stepSamples);
    return level;
}

void EnvFollowerProcessor::feedGraphQueues (float levelDb, float envelope, int numSamples) noexcept
{
    if (numSamples <= 0)
        return;

    // Levels are averaged as power, so a steady signal reads the same at any block size.
    const double power = std::pow (10.0, (double) juce::jmax (silenceDb, levelDb) / 10.0);
    const float env = std::isfinite (envelope) ? envelope : 0.0f;

    for (int remaining = numSamples; remaining > 0;)
    {
        // Fills the current point and carries the rest over: with a step of 480, a block of 1024
        // samples completes two points and leaves 64 for the next call.
        const int take = juce::jmin (remaining, graphStepSamples - graphSamples);
        graphPower += power * take;
        graphSamples += take;
        remaining -= take;

        if (graphSamples < graphStepSamples)
            break;

        const auto db = (float) juce::jmax ((double) silenceDb, 10.0 * std::log10 (graphPower / graphSamples));
        // Both queues must have room, so level and envelope stay paired point for point. When
        // either is full the point is dropped and gathering starts anew.
        if (graphQueueA.getFreeSpace() > 0 && graphQueueB.getFreeSpace() > 0)
        {
            graphQueueA.writeFrom (&db, 1);
            graphQueueB.writeFrom (&env, 1);
        }
        graphPower = 0.0;
        graphSamples = 0;
    }
}

void EnvFollowerProcessor::processBlock_internal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    // The buffer is only read, so the audio passes through unchanged.
    const float levelDb = measureBlockLevelDb (buffer);
    const auto level = (float) adsr.advanceEnvelope (levelDb, getThresholdDb(), buffer.getNumSamples());

    envelopeOut[0].store (level, relaxed);
    envelopeOut[1].store (level, relaxed);
    feedGraphsIfWatched (levelDb, level, buffer.getNumSamples());
}

// Without a watching view, the power and logarithm work of the graphs is skipped.
void EnvFollowerProcessor::feedGraphsIfWatched (float levelDb, float envelope, int numSamples) noexcept
{
    bool startsFresh = false;
    if (! graphFeed.shouldFeed (startsFresh))
        return;

    // What was gathered before the views went away belongs to another stretch of the graph.
    if (startsFresh)
    {
        graphPower = 0.0;
        graphSamples = 0;
    }
    feedGraphQueues (levelDb, envelope, numSamples);
}

//==============================================================================
void EnvFollowerProcessor::parameterValueChanged (int, float)
{
    if (sharedData->getDeviceSampleRate() == 0.0)
        return;

    // No value is copied here: getThresholdDb reads the threshold afresh at each block or step.
    sendChangeMessage();
}
} // namespace vexley
