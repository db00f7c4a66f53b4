#include "core/InternalPlugin.h"
#include "foundation/ExitWatch.h"

#include "core/MidiHistory.h"
#include "editor/AP_Editor.h"
#include "editor/PluginContainer.h"
#include "foundation/Style.h"
#include "foundation/MessageSink.h"
#include "foundation/WindowRegistry.h"
#include "library/PresetScanner.h"
#include "foundation/Version.h"

#include <cmath>
#include <thread>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vexley
{
std::atomic<bool> refreshingUserData { false };

namespace
{
constexpr float runawayLevel = 20.0f;
constexpr int programStepWindow = 10;
constexpr int shortestMeasuredBlock = 65;

const juce::Identifier dirtyKey { "dirty" };

bool isPresetNameKey (const juce::Identifier& property)
{
    static const juce::Identifier name ("name"), presetName ("preset_name"), legacyName ("presetName");
    return property == name || property == presetName || property == legacyName;
}

// Every event, whatever its position, into storage reserved beforehand (MidiBuffer::addEvents would skip
// negative positions, and a buffer's assignment allocates).
inline void copyMidi (const juce::MidiBuffer& source, juce::MidiBuffer& destination) noexcept
{
    // Most blocks bring no MIDI: nothing to copy and nothing to clear.
    if (source.data.isEmpty() && destination.data.isEmpty())
        return;
    destination.data.clearQuick();
    if (! source.data.isEmpty())
        destination.data.addArray (source.data.begin(), source.data.size());
}
} // namespace

//==============================================================================
InternalPlugin::InternalPlugin (const BusesProperties& buses)
    : juce::AudioPluginInstance (buses),
      enabledParam ("intPlugEnabled", juce::NormalisableRange<float> (0.0f, 1.0f)),
      mixParam ("Mix", juce::NormalisableRange<float> (0.0f, 1.0f)),
      liveParam ("live", juce::NormalisableRange<float> (0.0f, 1.0f))
{
    auto& style = StyleSheet::getForProcessing();

    mixParam.setName ("Mix");
    mixParam.setQProps (unquantized, juce::NormalisableRange<float> (0.0f, 100.0f));
    mixParam.setRange (0.0f, 100.0f);
    mixParam.updateValue (1.0f, true);
    if (auto* vo = mixParam.getValueObject())
        vo->setDefaultValue (1.0f);
    mixParam.setUnits ("%");

    liveParam.setName ("Live");
    liveParam.updateValue (0.0f, true);
    liveParam.buttonMode = 1;
    if (auto* vo = liveParam.getValueObject())
    {
        vo->icon = style.lightningIcon.getPath();
        vo->colour = juce::Colours::lightblue;
    }
    liveParam.addChangeListener (this);

    enabledParam.setName ("Enabled");
    enabledParam.updateValue (1.0f, true);
    if (auto* vo = enabledParam.getValueObject())
    {
        vo->icon = style.powerGreyIcon.getPath();
        vo->colour = juce::Colour (0x80ffd700);
        vo->setDefaultValue (1.0f);
    }
    enabledParam.buttonMode = 1;
    enabledParam.storageMode = 1;

    loadSaveThread = std::make_unique<PlugLoadSave> (*this);
    presetSearcher = std::make_unique<PresetSearcher> (*this);

    api.addChangeListener (this);
    loadBroadcaster.addChangeListener (this);
    metaTree.addListener (this);
    stateTree.addListener (this);

    userData = sharedData->userData;

    roadMidi.ensureSize (midiCapacityBytes);
    noMidi.ensureSize (16);
    gridMidi.ensureSize (2 * midiCapacityBytes);
    stepMidi.ensureSize (midiCapacityBytes);
    carriedMidi.ensureSize (midiCapacityBytes);
    poster.start();
}

InternalPlugin::~InternalPlugin()
{
    savesAtExit.reset();
    // Windows that show this processor's parameters go first, while the parameters still exist.
    windows::closeWindowsOf (this);

    poster.stop();
    finishBackgroundWork();
    forgetOwnDownloadAttempt(); // its reply will never come

    masterReference.clear();

    liveParam.removeChangeListener (this);
    metaTree.removeListener (this);
    stateTree.removeListener (this);
    api.removeChangeListener (this);
    loadBroadcaster.removeChangeListener (this);

    if (isTopLevel)
    {
        for (auto* window : juce::Array<juce::Component*> (activeSettingsWindows))
            if (window != nullptr && ! windows::hasOwner (window)) // owned ones went with their owner
                window->removeFromDesktop();

        deleteActivePluginWindows();
        saveSettings();
        sharedData->playHead.leave (this);
    }

    // The host's parameter tree owns what initParams registered; the array keeps (and deletes) the rest.
    for (int i = params.size(); --i >= 0;)
    {
        auto* p = params.getUnchecked (i);

        if (p->isRegistered())
        {
            p->removeListener (this);
            params.remove (i, false);
        }
    }
}

void InternalPlugin::finishBackgroundWork()
{
    writesSoon.stop(); // the destructor writes what is left
    Preset_Scanner::stopScannersFor (this);
    {
        const juce::ScopedLock ml (metaLock);
        if (contentListener != nullptr)
        {
            sharedData->getLibrary()->removeContentListener (contentListener.get());
            contentListener.reset();
        }
    }

    presetSearcher->signalThreadShouldExit();
    exitwatch::waitForThreadToEnd (*presetSearcher);
    loadSaveThread->finish();
}

//==============================================================================
void InternalPlugin::initParams()
{
    const int alreadyRegistered = getParameters().size();

    for (int i = alreadyRegistered; i < params.size(); ++i)
    {
        auto* p = params.getUnchecked (i);
        juce::AudioProcessor::addParameter (p);
        p->addListener (this);
    }

    numRegisteredParams = getParameters().size();

    const auto email = sharedData->getEmail();

    if (email == signedOutEmail || refreshingUserData.exchange (true))
        return;

    if (email.isEmpty() || servicepart::has (sharedData->userData, "userId"))
        return;

    api.get_OV_UserInfo (email, false);
}

//==============================================================================
void InternalPlugin::prepareToPlay (double sampleRate, int blockSize)
{
    const juce::ScopedLock sl (getCallbackLock());

    setRateAndBufferSizeDetails (sampleRate, blockSize);
    preparedSampleRate.store (sampleRate);

    if (dryBuffer.getNumChannels() != 2 || dryBuffer.getNumSamples() != 2 * blockSize)
        dryBuffer.setSize (2, juce::jmax (1, 2 * blockSize));

    roadMidi.ensureSize (midiCapacityBytes);

    if (isTopLevel)
    {
        if (juce::PluginHostType().isBitwigStudio())
            DawSupportsSyncAutomation = true;

        // Two instances may prepare at once on their own threads: the shared values are atomics.
        sharedData->setDeviceRateAndBlockSize (sampleRate, blockSize);
    }

    controlStepSamples.store (controlStepSamplesFor (sampleRate));
    stepPosition = 0;
    carriedMidi.clear();
    gridRestartRequested.store (false);
    hostWasPlaying = true;
    stepMixStart = stepMixEnd = enableMixRamp.getCurrentValue();

    // A step's dry samples come from the block's copy; a block of one step is the shortest it holds.
    if (dryBuffer.getNumChannels() != 2 || dryBuffer.getNumSamples() < controlStepSamples.load())
        dryBuffer.setSize (2, juce::jmax (2 * blockSize, controlStepSamples.load()));

    movingParams.assign ((size_t) params.size(), 0);
    movingParamsKnown = false;

    outputNode.setRampsSpanBlocks (controlGrid);
    outputNode.prepare (sampleRate);
    prepareParams (sampleRate, &sharedData->playHead);

    prepareToPlay_internal (sampleRate, blockSize);
}

//==============================================================================
namespace
{
/** The runaway check of one channel, copying it on the way when copying: one pass over the samples. */
template <bool copying>
bool rangePass (float* destination, const float* source, int numSamples) noexcept
{
    // Four at a time where the processor can; NaN fails every comparison, so it counts as out of range.
    bool inRange = true;
    int i = 0;
#if defined(__SSE2__)
    if (numSamples >= 4)
    {
        const __m128 limit = _mm_set1_ps (runawayLevel);
        const __m128 magnitudeMask = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
        const auto check = [&] (__m128 v) { return _mm_cmple_ps (_mm_and_ps (v, magnitudeMask), limit); };
        const auto take = [&] (int at) {
            const __m128 v = _mm_loadu_ps (source + at);
            if constexpr (copying)
                _mm_storeu_ps (destination + at, v);
            return check (v);
        };
        __m128 allInRange = _mm_castsi128_ps (_mm_set1_epi32 (-1));
        __m128 moreInRange = allInRange;
        // Sixteen a turn into two results: the loop's own work is shared by more samples.
        for (; i + 16 <= numSamples; i += 16)
        {
            allInRange = _mm_and_ps (allInRange, _mm_and_ps (take (i), take (i + 4)));
            moreInRange = _mm_and_ps (moreInRange, _mm_and_ps (take (i + 8), take (i + 12)));
        }
        allInRange = _mm_and_ps (allInRange, moreInRange);
        for (; i + 4 <= numSamples; i += 4)
            allInRange = _mm_and_ps (allInRange, take (i));
        inRange = _mm_movemask_ps (allInRange) == 0xf;
    }
#endif
    for (; i < numSamples; ++i)
    {
        if constexpr (copying)
            destination[i] = source[i];
        inRange &= std::abs (source[i]) <= runawayLevel;
    }
    return inRange;
}
} // namespace

bool InternalPlugin::channelInRange (const float* data, int numSamples) noexcept
{
    // A few samples (a small host block) here: the call and the vector set-up would cost more than they do.
    if (numSamples < 4)
    {
        bool inRange = true;
        for (int i = 0; i < numSamples; ++i)
            inRange &= std::abs (data[i]) <= runawayLevel;
        return inRange;
    }
    return rangePass<false> (nullptr, data, numSamples);
}

bool InternalPlugin::copyChannelInRange (float* destination, const float* source, int numSamples) noexcept
{
    if (numSamples < 4)
    {
        bool inRange = true;
        for (int i = 0; i < numSamples; ++i)
        {
            destination[i] = source[i];
            inRange &= std::abs (source[i]) <= runawayLevel;
        }
        return inRange;
    }
    return rangePass<true> (destination, source, numSamples);
}

bool InternalPlugin::sanitiseChannels (juce::AudioBuffer<float>& buffer, int numSamples) noexcept
{
    if (buffer.hasBeenCleared())
        return false;

    bool silencedAny = false;

    for (int c = 0; c < buffer.getNumChannels(); ++c)
    {
        if (! channelInRange (buffer.getReadPointer (c), numSamples))
        {
            buffer.clear (c, 0, numSamples);
            silencedAny = true;
        }
    }

    return silencedAny;
}

void InternalPlugin::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages)
{
    const juce::ScopedNoDenormals noDenormals;

    const double sampleRate = getPreparedSampleRate();

    if (sampleRate <= 0.0)
        return;

    const int numSamples = buffer.getNumSamples();

    if (numSamples <= 0)
        return;

    auto* hostPlayHead = getPlayHead();

    if (hostPlayHead == nullptr)
    {
        if (! buffer.hasBeenCleared())
            buffer.clear();
        return;
    }

    // One clock reading stamps every value change and spectrum capture of the block.
    const BlockClockScope blockClock;

    // Modulated parameters tell their listeners (who leave work for the message thread) once per block.
    const ModulationNoticeScope modulationNotices;

    // Short blocks are not measured: they would spend as much on the clock as on the audio.
    const bool measured = numSamples >= shortestMeasuredBlock;
    const auto startTicks = measured ? juce::Time::getHighResolutionTicks() : (juce::int64) 0;

    // Marked before the worker's flag is read; with sequentially consistent atomics, either this road sees the
    // worker writing and keeps off the parameters, or the worker waits for this road to end.
    struct RoadMark
    {
        explicit RoadMark (std::atomic<bool>& f) noexcept : flag (f) { flag.store (true); }
        ~RoadMark() { flag.store (false); }
        std::atomic<bool>& flag;
    } const roadMark (audioInRoad);

    const bool workerIsWriting = workerWriting.load();

    if (isTopLevel)
    {
        // The default preset, once in the life of the instance and never after a state was applied.
        if (loadDefaultPreset.load() && ! hasCurrentPreset() && ! isLoading() && ! isSaving())
        {
            bool expected = false;
            if (stateWasSet.compare_exchange_strong (expected, true))
                post (defaultPresetWork);
        }

        if (const auto position = hostPlayHead->getPosition())
        {
            sharedData->playHead.copyFromHostWhenOwner (this, *position, blockMillisecondCounter());

            // The host starts its transport: the stream starts again, as after a prepare, so blocks it ran
            // while standing still (of whatever length) leave no trace on the grid, the filter or the LFOs.
            const bool playing = position->getIsPlaying();
            if (playing && ! hostWasPlaying)
                reset();
            hostWasPlaying = playing;
        }
    }

    if (gridRestartRequested.load (std::memory_order_relaxed) && gridRestartRequested.exchange (false))
    {
        stepPosition = 0;
        carriedMidi.clear();
        controlGridRestarted();
    }

    // Learnt controls and parameter LFOs keep working while the worker loads; the modulation ramps, which the
    // worker's loads end, wait for it.
    copyMidi (midiMessages, roadMidi);
    passSkipsModulation = workerIsWriting;
    if (controlGrid)
    {
        // The block's bookkeeping now; the matches step by step, each at the grid step its event falls in.
        if (! roadMidi.data.isEmpty())
            runMidiPass (roadMidi, 0);
        if (! roadMidi.data.isEmpty() || ! carriedMidi.data.isEmpty())
            beginGridMidi (roadMidi);
    }
    else
        processMidiAndAutomation (numSamples, roadMidi, AutomationPass::full);
    fullPassDoneThisBlock = true;

    copyMidi (midiMessages, roadMidi);
    if (! midiMessages.data.isEmpty())
        midiMessages.clear();

    if (workerIsWriting || isLoading() || isSaving())
    {
        if (! buffer.hasBeenCleared())
            buffer.clear();

        if (controlGrid)
            processSegments (buffer, numSamples, false, ! workerIsWriting);

        passSkipsModulation = false;
        fullPassDoneThisBlock = false;
        return;
    }

    passSkipsModulation = false;

    // The dry copy, makeCopyOf's way; the top level checks the input on the same pass, and a channel that ran
    // away is silenced in both, as a check before the copy would have left it.
    const int numChannels = buffer.getNumChannels();
    if (dryBuffer.getNumChannels() != numChannels || dryBuffer.getNumSamples() != numSamples)
        dryBuffer.setSize (numChannels, numSamples, false, false, true);
    if (buffer.hasBeenCleared())
        dryBuffer.clear();
    else
        for (int c = 0; c < numChannels; ++c)
        {
            float* dry = dryBuffer.getWritePointer (c);
            const float* in = buffer.getReadPointer (c);
            if (isTopLevel)
            {
                if (! copyChannelInRange (dry, in, numSamples))
                {
                    buffer.clear (c, 0, numSamples);
                    juce::FloatVectorOperations::clear (dry, numSamples);
                }
            }
            else if (numSamples < 16)
                std::copy (in, in + numSamples, dry);
            else
                juce::FloatVectorOperations::copy (dry, in, numSamples);
        }

    if (controlGrid)
    {
        processSegments (buffer, numSamples, true, true);
        fullPassDoneThisBlock = false;

        if (isTopLevel)
            outputNode.process (buffer);
    }
    else
    {
        processBlock_internal (buffer, roadMidi);
        fullPassDoneThisBlock = false;

        if (isTopLevel)
            sanitiseChannels (buffer, numSamples);

        if (isTopLevel && ! isLoading() && ! isSaving() && dryBuffer.getNumChannels() > 0)
        {
            const float start = enableMixRamp.getCurrentValue();
            enableMixRamp.setTargetValue (enableMixTarget());
            const float end = enableMixRamp.getCurrentValue();

            const int channels = juce::jmin (buffer.getNumChannels(), dryBuffer.getNumChannels());

            for (int c = 0; c < channels; ++c)
            {
                buffer.applyGainRamp (c, 0, numSamples, start, end);
                buffer.addFromWithRamp (c, 0, dryBuffer.getReadPointer (c), numSamples, 1.0f - start, 1.0f - end);
            }

            outputNode.process (buffer);
        }
    }

    if (! roadMidi.data.isEmpty())
        midiMessages.addEvents (roadMidi, 0, numSamples, 0);

    if (measured)
    {
        const auto seconds = juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks() - startTicks);
        processingLoad.store ((float) (seconds / ((double) numSamples / sampleRate)));
    }
}

float InternalPlugin::enableMixTarget() noexcept
{
    if (plainValueOf (enabledParam) == 0.0f)
        return 0.0f;

    return mixTargetCache.get (mixParam);
}

void InternalPlugin::processSegments (juce::AudioBuffer<float>& buffer, int numSamples, bool runHook,
                                      bool modulationToo) noexcept
{
    const int step = controlStepSamples.load (std::memory_order_relaxed);
    const int numChannels = buffer.getNumChannels();
    auto* const* channels = buffer.getArrayOfWritePointers();

    for (int start = 0; start < numSamples;)
    {
        const int length = juce::jmin (numSamples - start, step - stepPosition);
        const bool stepStarts = stepPosition == 0;

        const bool stepHasMidi = stepStarts && takeStepMidi (start);
        if (stepHasMidi)
            matchMidi (stepMidi, juce::jmin (params.size(), numRegisteredParams.load (std::memory_order_relaxed)));

        if (stepStarts)
            advanceParameters (step, modulationToo && ! (runHook && hookAdvancesModulation));

        if (runHook)
        {
            // The hook gets the MIDI of the step that starts with the segment, for its members' parameters.
            auto& segmentMidi = stepHasMidi ? stepMidi : noMidi;
            segmentIsFirstOfBlock = start == 0;
            segmentIsLastOfBlock = start + length >= numSamples;
            if (start == 0 && length == buffer.getNumSamples())
            {
                // A block inside one step (every small block) is its own segment: the host's buffer as it is.
                processBlock_internal (buffer, segmentMidi);
            }
            else
            {
                // A view of the host's channels: no copy, no allocation.
                juce::AudioBuffer<float> segment (channels, numChannels, start, length);
                processBlock_internal (segment, segmentMidi);
            }
            segmentIsFirstOfBlock = segmentIsLastOfBlock = true;

            if (isTopLevel)
            {
                // The target is read after the hook, which has just set this step's modulation of the mix.
                if (stepStarts)
                {
                    stepMixStart = stepMixEnd;
                    stepMixEnd = enableMixTarget();
                }

                sanitiseAndMixSegment (buffer, start, length);
            }
        }

        stepPosition += length;
        if (stepPosition >= step)
            stepPosition = 0;
        start += length;
    }

    if (! gridMidi.data.isEmpty())
        carryGridMidi();
}

void InternalPlugin::beginGridMidi (const juce::MidiBuffer& blockMidi) noexcept
{
    // Events carried from the last block fall before this block's first step start: they go first, at 0.
    // Without events gridMidi stays as carryGridMidi left it, empty.
    if (carriedMidi.data.isEmpty() && blockMidi.data.isEmpty())
        return;
    gridMidi.data.clearQuick();
    gridMidiTaken = 0;
    for (const auto event : carriedMidi)
        gridMidi.addEvent (event.data, event.numBytes, 0);
    carriedMidi.data.clearQuick();

    for (const auto event : blockMidi)
        gridMidi.addEvent (event.data, event.numBytes, event.samplePosition);

    gridMidiTaken = 0;
}

bool InternalPlugin::takeStepMidi (int stepStart) noexcept
{
    // An event at a step start belongs to that step; one inside a step waits for the next step start, so
    // whatever the host's block lengths it acts at the same place in the stream.
    stepMidi.data.clearQuick();
    if (gridMidi.data.isEmpty())
        return false;
    int index = 0;
    for (const auto event : gridMidi)
    {
        if (index++ < gridMidiTaken)
            continue;
        if (event.samplePosition > stepStart)
            break;
        stepMidi.addEvent (event.data, event.numBytes, 0);
        ++gridMidiTaken;
    }
    return ! stepMidi.isEmpty();
}

void InternalPlugin::carryGridMidi() noexcept
{
    // What falls after the block's last step start acts at the next one, in a later block.
    if (gridMidi.data.isEmpty())
    {
        gridMidiTaken = 0;
        return;
    }
    int index = 0;
    for (const auto event : gridMidi)
        if (index++ >= gridMidiTaken)
            carriedMidi.addEvent (event.data, event.numBytes, 0);
    gridMidi.data.clearQuick();
    gridMidiTaken = 0;
}

void InternalPlugin::sanitiseAndMixSegment (juce::AudioBuffer<float>& buffer, int start, int length) noexcept
{
    const int channels = juce::jmin (buffer.getNumChannels(), dryBuffer.getNumChannels());
    const float from = stepMixStart, to = stepMixEnd;

    // A steady mix of all or nothing: the check, then at most a gain and a sum.
    if (from == to && (to == 1.0f || to == 0.0f))
    {
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            if (float* const wet = buffer.getWritePointer (c, start); ! channelInRange (wet, length))
                juce::FloatVectorOperations::clear (wet, length);
        if (to == 1.0f)
            return;

        for (int c = 0; c < channels; ++c)
        {
            buffer.applyGain (c, start, length, to);
            buffer.addFrom (c, start, dryBuffer, c, start, length, 1.0f - to);
        }
        return;
    }

    // The mix checks the wet samples on its way through them: one pass instead of two. A channel that ran away
    // is mixed again from silence, so the result is the one of a check before the mix.
    for (int c = 0; c < channels; ++c)
    {
        float* const wet = buffer.getWritePointer (c, start);
        if (! mixChannel (wet, dryBuffer.getReadPointer (c, start), length, from, to))
        {
            juce::FloatVectorOperations::clear (wet, length);
            mixChannel (wet, dryBuffer.getReadPointer (c, start), length, from, to);
        }
    }

    // Channels without a dry copy are only checked.
    for (int c = channels; c < buffer.getNumChannels(); ++c)
        if (float* const wet = buffer.getWritePointer (c, start); ! channelInRange (wet, length))
            juce::FloatVectorOperations::clear (wet, length);
}

bool InternalPlugin::mixChannel (float* wet, const float* dry, int length, float from, float to) const noexcept
{
    // The gain of a sample depends only on its place in the step, so any cut of the step gives the same. The
    // step is a power of two, so multiplying by its reciprocal is exact: the same gains as a division.
    const float perSample = 1.0f / (float) controlStepSamples.load (std::memory_order_relaxed);
    const float span = to - from;

    // The gains worked out on the way, four at a time where the processor can (the same operations in the same
    // order as the plain loop, so the same samples). NaN fails every comparison: out of range.
    bool inRange = true;
    int i = 0;
#if defined(__SSE2__)
    if (length >= 4)
    {
        const __m128 fromV = _mm_set1_ps (from), spanV = _mm_set1_ps (span), perSampleV = _mm_set1_ps (perSample);
        const __m128 one = _mm_set1_ps (1.0f);
        const __m128 limit = _mm_set1_ps (runawayLevel);
        const __m128 magnitudeMask = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
        __m128 allInRange = _mm_castsi128_ps (_mm_set1_epi32 (-1));
        __m128i position = _mm_add_epi32 (_mm_set1_epi32 (stepPosition), _mm_set_epi32 (3, 2, 1, 0));
        const __m128i four = _mm_set1_epi32 (4);
        for (; i + 4 <= length; i += 4, position = _mm_add_epi32 (position, four))
        {
            const __m128 gain = _mm_add_ps (fromV, _mm_mul_ps (spanV, _mm_mul_ps (_mm_cvtepi32_ps (position), perSampleV)));
            const __m128 w = _mm_loadu_ps (wet + i);
            allInRange = _mm_and_ps (allInRange, _mm_cmple_ps (_mm_and_ps (w, magnitudeMask), limit));
            const __m128 mixed = _mm_add_ps (_mm_mul_ps (w, gain), _mm_mul_ps (_mm_loadu_ps (dry + i), _mm_sub_ps (one, gain)));
            _mm_storeu_ps (wet + i, mixed);
        }
        inRange = _mm_movemask_ps (allInRange) == 0xf;
    }
#endif
    for (; i < length; ++i)
    {
        inRange &= std::abs (wet[i]) <= runawayLevel;
        const float gain = from + span * ((float) (stepPosition + i) * perSample);
        wet[i] = wet[i] * gain + dry[i] * (1.0f - gain);
    }
    return inRange;
}

bool InternalPlugin::enterMemberRoad() noexcept
{
    audioInRoad.store (true);

    if (workerWriting.load() || isLoading() || isSaving())
    {
        audioInRoad.store (false);
        return false;
    }

    return true;
}

void InternalPlugin::reset()
{
    gridRestartRequested.store (true);
}

int InternalPlugin::controlStepSamplesFor (double sampleRate) noexcept
{
    if (! std::isfinite (sampleRate) || sampleRate <= 0.0)
        return controlStepSamplesAt48k;

    const double exact = controlStepSamplesAt48k * sampleRate / 48000.0;
    const int exponent = juce::jlimit (0, 12, (int) std::lround (std::log2 (exact)));
    return 1 << exponent;
}

//==============================================================================
void InternalPlugin::processMidiAndAutomation (int numSamples, juce::MidiBuffer& midi, AutomationPass pass)
{
    // The road's pass already ran in this block: another one would move LFOs, toggles and the history twice.
    if (fullPassDoneThisBlock)
        pass = AutomationPass::modulationOnly;

    const int numParams = juce::jmin (params.size(), numRegisteredParams.load());

    if (pass == AutomationPass::full)
        runMidiPass (midi, numParams);

    // Parameters that cannot move are passed over: their advances would do nothing.
    const int numMoving = refreshMovingParams();
    const bool all = numMoving < 0;
    const int count = all ? numParams : numMoving;

    if (pass == AutomationPass::full)
        for (int k = 0; k < count; ++k)
            params.getUnchecked (all ? k : movingParams[(size_t) k])->advanceAutomation (numSamples);

    if (! passSkipsModulation)
        for (int k = 0; k < count; ++k)
            params.getUnchecked (all ? k : movingParams[(size_t) k])->advanceModulation (numSamples);
}

void InternalPlugin::advanceParameters (int numSamples, bool modulationToo) noexcept
{
    const int numMoving = refreshMovingParams();
    const bool all = numMoving < 0;
    const int count = all ? juce::jmin (params.size(), numRegisteredParams.load (std::memory_order_relaxed)) : numMoving;

    // Moving by modulation alone, which the hook advances: nothing to do here. A new LFO renews the list.
    if (! all && ! modulationToo && ! movingParamsAutomated)
        return;

    for (int k = 0; k < count; ++k)
    {
        auto* p = params.getUnchecked (all ? k : movingParams[(size_t) k]);
        // Most moving parameters are modulated, not automated: no call for those.
        if (p->getAutomator() != nullptr)
            p->advanceAutomation (numSamples);
        if (modulationToo)
            p->advanceModulation (numSamples);
    }
}

int InternalPlugin::refreshMovingParams() noexcept
{
    const int numParams = juce::jmin (params.size(), numRegisteredParams.load (std::memory_order_relaxed));

    // Before the first prepare (or with parameters added since) there is no room for the list: every one.
    if ((int) movingParams.size() < numParams)
        return -1;

    const auto generation = MidiParam::getMotionGeneration();
    if (movingParamsKnown && generation == movingParamsGeneration && numParams == movingParamsScanned)
        return numMovingParams;

    numMovingParams = 0;
    movingParamsAutomated = false;
    for (int i = 0; i < numParams; ++i)
    {
        const auto* p = params.getUnchecked (i);
        if (p->mayMove())
        {
            movingParams[(size_t) numMovingParams++] = i;
            movingParamsAutomated = movingParamsAutomated || p->getAutomator() != nullptr;
        }
    }

    movingParamsGeneration = generation;
    movingParamsScanned = numParams;
    movingParamsKnown = true;
    return numMovingParams;
}

void InternalPlugin::runMidiPass (juce::MidiBuffer& midi, int numParams) noexcept
{
    if (midi.data.isEmpty())
        return;

    if (isTopLevel)
    {
        for (const auto event : midi)
        {
            const auto* data = event.data;

            if (event.numBytes >= 2 && (data[0] & 0xF0) == 0xC0)
            {
                const int program = data[1];
                const int last = lastProgram.load();

                if (last != -1)
                {
                    if (program > last && program <= last + programStepWindow)
                        ++pendingPresetSteps;
                    else if (program < last && program >= last - programStepWindow)
                        --pendingPresetSteps;
                }

                lastProgram = program;
            }

            sharedData->midiHistory.record (data, event.numBytes, (double) event.samplePosition);
        }
    }

    matchMidi (midi, numParams);
}

void InternalPlugin::matchMidi (const juce::MidiBuffer& midi, int numParams) noexcept
{
    for (int i = 0; i < numParams; ++i)
        params.getUnchecked (i)->learnAndMatch (midi);
}

void InternalPlugin::markRequested (juce::uint32 generation) noexcept
{
    auto current = requestedGeneration.load();
    while (current < generation && ! requestedGeneration.compare_exchange_weak (current, generation))
    {
    }
}

//==============================================================================
void InternalPlugin::beginWorkerWrites() noexcept
{
    workerWriting.store (true);

    while (audioInRoad.load())
        std::this_thread::yield();
}

void InternalPlugin::endWorkerWrites() noexcept
{
    workerWriting.store (false);
}

//==============================================================================
void InternalPlugin::deliverPostedWork()
{
    const auto work = postedWork.exchange (0);

    if ((work & loadEpilogueWork) != 0)
        finishLoadOnMessageThread();

    if ((work & liveModeWork) != 0)
        setLiveMode (plainValueOf (liveParam) != 0.0f);

    // The list first: the steps below walk it.
    if ((work & presetListWork) != 0)
        refreshPresetsTree (true);

    if ((work & defaultPresetWork) != 0)
        loadDefaultPresetNow();

    // Steps within one block are netted: a step forward and one back end where they began.
    for (int steps = pendingPresetSteps.exchange (0); steps != 0; steps += steps > 0 ? -1 : 1)
    {
        if (steps > 0)
            nextPreset();
        else
            prevPreset();
    }
}

bool InternalPlugin::deliverPostedWorkNow()
{
    // The parameters' own notifications first, as the end of a load delivers them.
    const bool delivered = MidiLearner::deliverPendingMessageThreadWork();
    if (postedWork.load() == 0 && pendingPresetSteps.load() == 0)
        return delivered;
    deliverPostedWork();
    return true;
}

bool InternalPlugin::loadDefaultPresetNow()
{
    const bool hadItsFile = getFileForPreset (defaultPresetName).existsAsFile();
    loadingStartupPreset = true;
    const bool started = loadPreset (defaultPresetName, false);
    loadingStartupPreset = false;

    // Without its start-up preset among the others (the user removed it) a new instance stays switched off: the
    // user hears why, once in the process, not a silence to guess at. A file refused is told as such, and a
    // folder without presets at all by what keeps them out.
    static std::atomic<bool> toldMissing { false };
    const auto hasOtherPresets = [this] {
        for (const auto& entry : juce::RangedDirectoryIterator (getPluginPresetFolder(), true, "*.fx", juce::File::findFiles))
            if (entry.getFile().getFileNameWithoutExtension() != defaultPresetName)
                return true;
        return false;
    };
    if (! started && ! hadItsFile && ! hasCurrentPreset() && ! getFileForPreset (defaultPresetName).existsAsFile() && hasOtherPresets()
        && ! toldMissing.exchange (true))
        displayMessageWindow ("Preset \"" + defaultPresetName + "\" is missing: a new " + getName()
                              + " starts switched off and passes its input unchanged. Choose a preset or switch it on; reinstall the"
                                " factory presets to bring \""
                              + defaultPresetName + "\" back.");
    return started;
}

bool InternalPlugin::loadStartupPreset()
{
    // The same once-in-a-lifetime request as the first block's; a load already under way (the settings) only
    // goes first on the worker.
    if (! isTopLevel || ! loadDefaultPreset.load() || hasCurrentPreset())
        return false;

    bool expected = false;
    if (! stateWasSet.compare_exchange_strong (expected, true))
        return false;

    return loadDefaultPresetNow();
}

//==============================================================================
juce::AudioProcessorEditor* InternalPlugin::createEditor()
{
    StyleSheet::getDefault(); // before the view is built: it reads the program's look
    return new AP_Editor (createNativeUI(), this);
}

void InternalPlugin::setPlayHead (juce::AudioPlayHead* newPlayHead)
{
    if (newPlayHead != nullptr && newPlayHead != getPlayHead())
        juce::AudioProcessor::setPlayHead (newPlayHead);
}

bool InternalPlugin::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto in = layouts.getMainInputChannelSet();
    const auto out = layouts.getMainOutputChannelSet();

    return in.size() >= 1 && in.size() <= 2 && out.size() <= 2 && in == out;
}

JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wdeprecated-declarations")
const juce::String InternalPlugin::getParameterName (int index)
{
    if (auto* p = getControlParameter (index))
        return p->getName (10).substring (0, 10);

    return {};
}
JUCE_END_IGNORE_WARNINGS_GCC_LIKE

void InternalPlugin::fillInPluginDescription (juce::PluginDescription& description) const
{
    description.name = getName();
    description.descriptiveName = getName();
    description.fileOrIdentifier = getName();
    description.pluginFormatName = "custom";
    description.manufacturerName = "Orvane Software";
    description.category = "Native";
    description.version = version::packageText;
    description.uniqueId = uniqueId;
    description.deprecatedUid = uniqueId;
    description.lastFileModTime = juce::Time (0);
    description.numInputChannels = getTotalNumInputChannels();
    description.numOutputChannels = getTotalNumOutputChannels();
    description.isInstrument = getTotalNumInputChannels() == 0
                               || juce::PluginHostType::getPluginLoadedAs() == juce::AudioProcessor::wrapperType_Standalone;
}

juce::Component* InternalPlugin::getDebugView()
{
    sharedData->debugMode = true;
    return nullptr;
}

//==============================================================================
void InternalPlugin::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source == &loadBroadcaster)
    {
        juce::ValueTree parked;
        juce::uint32 generation = 0;
        StateSource parkedFrom = StateSource::host;

        {
            const juce::ScopedLock sl (stateTreeLock);
            parked = stateTree;
            generation = parkedGeneration;
            parkedFrom = parkedSource;
        }

        if (generation > requestedGeneration.load())
        {
            loadSaveThread->requestStateLoad (parked, generation, parkedFrom);
            markRequested (generation);
        }
    }
    else if (source == &api)
    {
        APIAdaptorFinished();
    }
    else if (source == &liveParam)
    {
        setLiveMode (plainValueOf (liveParam) != 0.0f);
    }
}

void InternalPlugin::parameterValueChanged (int parameterIndex, float)
{
    if (parameterIndex == -1 || isDirty() || isLoading() || isSaving())
        return;

    auto* p = getControlParameter (parameterIndex);

    if (p != nullptr && ! p->isMetaParameter())
        setDirty (true);
}

void InternalPlugin::parameterGestureChanged (int parameterIndex, bool gestureIsStarting)
{
    if (gestureIsStarting)
        gestureIndices.addIfNotAlreadyThere (parameterIndex);
    else
        gestureIndices.removeFirstMatchingValue (parameterIndex);

    if (plainValueOf (liveParam) == 0.0f)
        return;

    const bool gestureInProgress = ! gestureIndices.isEmpty();
    const bool enabled = plainValueOf (enabledParam) != 0.0f;

    if (gestureInProgress == enabled)
        return;

    const float target = gestureInProgress ? 1.0f : 0.0f;

    enabledParam.startGesture();
    if (plainValueOf (enabledParam) != target)
        enabledParam.updateValue (target, true);
    enabledParam.endGesture();
}

void InternalPlugin::setLiveMode (bool live)
{
    // The live switch and Enabled's colour and mode are the views' business: changed on their thread only.
    if (! juce::MessageManager::existsAndIsCurrentThread())
    {
        post (liveModeWork);
        return;
    }

    int mode = 1;
    auto* enabledObject = enabledParam.getValueObject();

    if (live)
    {
        if (enabledObject != nullptr)
            enabledObject->colour = juce::Colours::lightblue;
        mode = 2;
    }
    else
    {
        if (enabledObject != nullptr)
            enabledObject->colour = juce::Colours::gold;

        if (plainValueOf (liveParam) != 0.0f && plainValueOf (enabledParam) != 1.0f)
            enabledParam.updateValue (1.0f, true);
    }

    const float liveValue = live ? 1.0f : 0.0f;
    if (plainValueOf (liveParam) != liveValue)
        liveParam.updateValue (liveValue, true);

    enabledParam.buttonMode = mode;
    enabledParam.sendChangeMessage();
}

//==============================================================================
void InternalPlugin::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    bool isMeta = false;
    {
        const juce::ScopedLock ml (metaLock);
        isMeta = tree == metaTree;
    }

    if (isMeta && isPresetNameKey (property))
        refreshPresetNameFlag();

    // The meta entry is shared by the instances that loaded the preset: its "dirty" is another's to set.
    if (isMeta || isDirty() || isLoading() || isSaving())
        return;

    if (property.toString().equalsIgnoreCase (dirtyKey.toString()) && (bool) tree.getProperty (property))
        setDirty (true);
}

void InternalPlugin::valueTreeRedirected (juce::ValueTree& tree)
{
    // The handle that was redirected is our own member: no lock needed (stateTree's is redirected under
    // stateTreeLock, and metaLock is never taken inside that one).
    if (&tree == &metaTree)
        refreshPresetNameFlag();

    sendChangeMessage();
}

void InternalPlugin::refreshPresetNameFlag()
{
    presetNamePresent = getCurrentPresetName().isNotEmpty();
}
} // namespace vexley
