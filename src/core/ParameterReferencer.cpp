/*
 * Moves one parameter's value between the host, MIDI input, the LFO, modulation and saved scenes.
 * The plain value lives in a ParameterValueObject that several parameters can share, while a
 * running LFO or modulation keeps a separate normalised base around which that value swings.
 * Incoming values go through updateValue, which picks the base or the object as target. Changes
 * made off the message thread are marked as work bits, and handleMessageThreadWork later turns
 * these into host gestures, notifications and change messages. The audio thread drives the
 * movement with setMod, advanceModulation and advanceAutomation, and a ModulationNoticeScope
 * gathers the notices this causes until it closes.
 */
#include "core/ParameterReferencer.h"

#include "core/CustomPlayHead.h"
#include "core/ParameterAutomator.h"
#include "foundation/FastThreadLocal.h"
#include "foundation/FloatCompare.h"
#include "foundation/OutsideNumbers.h"
#include "foundation/Version.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace vexley
{
// While false, startGesture and endGesture tell the host directly. While true, they only change
// gestureValue, and the host hears of it through valueChanged, runDeferredGesture and the timer.
std::atomic<bool> DawSupportsSyncAutomation { false };

namespace
{
constexpr int hostVersionHint = version::productDigits;
// With deferred gestures the timer looks every 10 ms and closes the host's gesture at the first
// look that finds 100 ms without a call reaching updateValue.
constexpr int gestureTimerMs = 10;
constexpr juce::uint32 gestureQuietMs = 100;
constexpr double modulationRampSeconds = 0.05;

std::atomic<MidiParam::MillisecondClock> millisecondClock { nullptr };

// These strings are the stored scene format: renaming one makes loadScene treat that entry of
// existing scenes as missing.
const juce::Identifier unqMinKey { "UnQ_Prop_CurrentRange_min" };
const juce::Identifier unqMaxKey { "UnQ_Prop_CurrentRange_max" };
const juce::Identifier beatMinKey { "Beat_Prop_CurrentRange_min" };
const juce::Identifier beatMaxKey { "Beat_Prop_CurrentRange_max" };
const juce::Identifier pitchMinKey { "Pitch_Prop_CurrentRange_min" };
const juce::Identifier pitchMaxKey { "Pitch_Prop_CurrentRange_max" };
const juce::Identifier unitsKey { "units" };
const juce::Identifier beatIndexKey { "QIndex" };
const juce::Identifier scaleKey { "pitch_QIndex" };
const juce::Identifier valueKey { "value" };
const juce::Identifier automatorType { "Automator" };
const juce::Identifier invertedKey { "inverted" };
const juce::Identifier midiMapType { "midiMap" };

// jlimit alone would let NaN through. Infinity becomes 0 as well, not 1.
float clamp01 (float x) noexcept
{
    return std::isfinite (x) ? juce::jlimit (0.0f, 1.0f, x) : 0.0f;
}

// A scene load on a juce::Thread can be abandoned between steps. On a thread that JUCE did not
// start, such as the usual message thread, getCurrentThread gives null and the load runs through.
bool loadShouldStop()
{
    auto* thread = juce::Thread::getCurrentThread();
    return thread != nullptr && thread->threadShouldExit();
}

// Static because getNormalisableRange returns a reference, which must stay valid after the call.
const juce::NormalisableRange<float>& unboundRange()
{
    static const juce::NormalisableRange<float> range;
    return range;
}

// A stored current range, limited to its maximum range; anything unusable falls back to the maximum range.
void loadCurrentRange (QuantizeProperties& props, const juce::ValueTree& node,
                       const juce::Identifier& minKey, const juce::Identifier& maxKey)
{
    // Ordered first, since jlimit needs its lower limit below its upper one even if the range runs
    // backwards.
    const double maxLo = std::min (props.maxRange.start, props.maxRange.end);
    const double maxHi = std::max (props.maxRange.start, props.maxRange.end);

    double lo = juce::jlimit (maxLo, maxHi, midimap::readDouble (node[minKey], maxLo));
    double hi = juce::jlimit (maxLo, maxHi, midimap::readDouble (node[maxKey], maxHi));

    // Also catches two stored ends that clamp to the same point: with a maximum of 0..10, a stored
    // 12..15 becomes 10..10, and the full 0..10 is used instead.
    if (! (lo < hi))
    {
        lo = props.maxRange.start;
        hi = props.maxRange.end;
    }

    // Only the ends are replaced; the interval and skew of the current range stay as they were.
    props.currentRange.start = (float) lo;
    props.currentRange.end = (float) hi;
}
} // namespace

//==============================================================================
void MidiParam::setMillisecondClock (MillisecondClock clock) noexcept
{
    millisecondClock = clock;
}

juce::uint32 MidiParam::getMillisecondCounter() noexcept
{
    if (auto clock = millisecondClock.load())
        return clock();

    return millisecondCounterReadOnly();
}

//==============================================================================
MidiParam::MidiParam (const juce::String& paramName, juce::NormalisableRange<float> range)
    : juce::RangedAudioParameter (juce::ParameterID { paramName, hostVersionHint }, paramName)
{
    setId (paramName);

    ParameterValueObject::Ptr vo (new ParameterValueObject());
    vo->setQProps (unquantized, range);

    // valueObject holds the reference that keeps the object alive, while valueObjectView is the
    // pointer the other methods load on whatever thread they run. Both must name the same object.
    valueObject = vo;
    valueObjectView = vo.get();
    registerWith (vo.get());
}

// Shares the other parameter's value object, so both move together. The id comes from paramName,
// or from the other parameter if that is empty; the learner name is taken from the other one in
// either case.
MidiParam::MidiParam (const juce::String& paramName, MidiParam& other)
    : juce::RangedAudioParameter (juce::ParameterID { paramName, hostVersionHint }, paramName)
{
    if (paramName.isNotEmpty())
        setId (paramName);
    else
        setId (other.id.toString());

    storageMode = other.storageMode.load();
    linkToParam (&other, true);
}

// Links to the same value object instead of copying the value. The bases start afresh, so
// listeners and a running timer are not carried over.
MidiParam::MidiParam (MidiParam& other)
    : MidiLearner(),
      juce::RangedAudioParameter (juce::ParameterID { other.id.toString(), hostVersionHint }, other.getName (10)),
      ParameterValueObject::Listener(),
      juce::Value::Listener(),
      juce::Timer()
{
    linkToParam (&other, true);
}

MidiParam::~MidiParam()
{
    // Queued work and the timer stop first, so that neither calls into a half-destroyed parameter.
    // The listeners go while valueObject still holds its object, and clearing masterReference
    // makes a pending callAsync from valueChanged find null.
    stopMessageThreadWork();
    stopTimer();

    unregisterFrom (valueObject.get());
    valueObjectView = nullptr;
    valueObject = nullptr;

    masterReference.clear();

    automatorView = nullptr;
    automator.reset();
}

void MidiParam::registerWith (ParameterValueObject* vo)
{
    if (vo == nullptr)
        return;

    // Three subscriptions: the value arrives in PVO_Changed, the gesture and enabled flags in
    // valueChanged. unregisterFrom must undo exactly these.
    vo->add_PVO_Listener (this);
    vo->gestureValue.addListener (this);
    vo->enabledValue.addListener (this);
}

void MidiParam::unregisterFrom (ParameterValueObject* vo)
{
    if (vo == nullptr)
        return;

    vo->remove_PVO_Listener (this);
    vo->gestureValue.removeListener (this);
    vo->enabledValue.removeListener (this);
}

//==============================================================================
bool MidiParam::automatorRuns() const noexcept
{
    // Loaded once into a local, so the null test and the call use the same pointer.
    const auto* a = automatorView.load();
    return a != nullptr && a->isAutomating();
}

bool MidiParam::isAutomating() const noexcept
{
    return automatorRuns();
}

const juce::NormalisableRange<float>& MidiParam::getNormalisableRange() const
{
    // Returns a reference into the value object, whereas getRange returns a copy.
    if (const auto* vo = valueObjectView.load())
        return vo->getMaxRangeInPlace();

    return unboundRange();
}

juce::NormalisableRange<float> MidiParam::getRange() const noexcept
{
    if (const auto* vo = valueObjectView.load())
        return vo->getMaxRange();

    return {};
}

float MidiParam::convertTo0to1 (float v) const noexcept
{
    return withRange ([v] (const auto& r) { return r.convertTo0to1 (r.snapToLegalValue (v)); });
}

float MidiParam::convertFrom0to1 (float v) const noexcept
{
    v = juce::jlimit (0.0f, 1.0f, v);
    return withRange ([v] (const auto& r) { return r.snapToLegalValue (r.convertFrom0to1 (v)); });
}

int MidiParam::getNumSteps() const
{
    const auto r = getRange();

    // Both ends count as steps: 0..10 with an interval of 0.5 gives 20 + 1 = 21.
    if (r.interval > 0.0f)
        return (int) ((r.end - r.start) / r.interval) + 1;

    return juce::AudioProcessor::getDefaultNumParameterSteps();
}

float MidiParam::realValueOf (float normalised) const noexcept
{
    // Unlike convertFrom0to1, this turns a NaN or infinite input into 0 and so into the start of
    // the range.
    const float n = clamp01 (normalised);
    return withRange ([n] (const auto& r) { return r.snapToLegalValue (r.convertFrom0to1 (n)); });
}

// What setMod takes as its base: the LFO's centre if it runs, otherwise the stored value.
// Inversion is left out because updateValue and getValue apply it at the host's side.
float MidiParam::normalisedBeforeInversion() const noexcept
{
    if (const auto* a = automatorView.load(); a != nullptr && a->isAutomating())
        return a->getBaseValue();

    const auto* vo = valueObjectView.load();
    return vo != nullptr ? convertTo0to1 (vo->getValue()) : 0.0f;
}

float MidiParam::getValue() const
{
    float x = 0.0f;
    const float base = modBase.load();

    // The order matters: a running LFO's centre wins over the modulation base, which wins over the
    // stored value. The host thus reads the steady centre and not the swinging value. A base of -1
    // means that no modulation is active.
    if (automatorRuns())
        x = automatorView.load()->getBaseValue();
    else if (base != -1.0f)
        x = base;
    else if (const auto* vo = valueObjectView.load())
        x = convertTo0to1 (vo->getValue());

    // Mirrors the inversion in updateValue: a stored 0.3 reads as 0.7, and writing 0.7 gives 0.3
    // again.
    return MidiLearner::inverted.load() ? 1.0f - x : x;
}

void MidiParam::setValue (float newValue)
{
    if (newValue == getValue())
        return;

    // With notify false, updateValue itself asks for neither a host notification nor a change
    // message.
    updateValue (newValue, false, 0.0);
}

float MidiParam::getDefaultValue() const
{
    const auto* vo = valueObjectView.load();
    return vo != nullptr ? vo->getDefaultValue() : 0.0f;
}

juce::String MidiParam::getName (int) const
{
    // The length limit is ignored; an empty learner name reads as "none".
    const auto learnerName = getLearnerName();
    return learnerName.isEmpty() ? juce::String ("none") : learnerName;
}

juce::String MidiParam::getLabel() const
{
    const auto* vo = valueObjectView.load();
    return vo != nullptr ? vo->getUnits() : juce::String();
}

juce::String MidiParam::getText (float normalisedValue, int) const
{
    const double plain = (double) convertFrom0to1 (normalisedValue);
    if (! valueNames.isEmpty() && std::isfinite (plain))
    {
        const auto r = getRange();
        // Names count from the start of the range: in a range of 1..4 the value 3 takes the name
        // at index 2. The finite check above is needed because lround has no defined result for
        // NaN.
        const auto index = (int) std::lround (plain - (double) r.start);
        return valueNames[juce::jlimit (0, valueNames.size() - 1, index)];
    }
    return juce::String (plain);
}

int MidiParam::valueNameIndex (const juce::String& text) const
{
    const auto typed = text.trim();
    if (typed.isEmpty())
        return -1;
    for (int i = 0; i < valueNames.size(); ++i)
    {
        const auto firstWord = valueNames[i].upToFirstOccurrenceOf (" ", false, false);
        // Matches the whole name, or a single typed word that begins with the name's first word.
        // For "Low Pass", both "low" and "lowpass" match but "low p" does not. The first matching
        // name wins.
        if (typed.equalsIgnoreCase (valueNames[i]) || (firstWord.isNotEmpty() && typed.startsWithIgnoreCase (firstWord) && ! typed.containsChar (' ')))
            return i;
    }
    return -1;
}

bool MidiParam::understandsText (const juce::String& text) const
{
    if (valueNameIndex (text) >= 0)
        return true;
    // Read by the same reader as getValueForText, so that what is understood is what is then taken.
    const auto typed = text.trim();
    const auto number = readNumberAtStart (typed);
    if (! number || ! std::isfinite (number->value))
        return false;
    // After the number only the parameter's own label may follow: with the label "Hz", "12 Hz" is
    // understood and "12 x" is not.
    const auto rest = typed.substring (number->length).trim();
    return rest.isEmpty() || rest.equalsIgnoreCase (getLabel().trim());
}

float MidiParam::getValueForText (const juce::String& text) const
{
    // Names are tried before numbers, so a name that starts with a digit is still found. Adding
    // the start reverses getText: index 2 in a range of 1..4 gives 3.
    if (const int index = valueNameIndex (text); index >= 0)
        return convertTo0to1 (getRange().start + (float) index);

    const double number = outsideDouble (text);

    // Unreadable text yields the present value, so that applying the result changes nothing.
    if (! std::isfinite (number))
        return getValue();

    const auto r = getRange();
    // Limited while still a double, because a number too large for a float must not reach the
    // cast.
    return convertTo0to1 ((float) juce::jlimit ((double) std::min (r.start, r.end), (double) std::max (r.start, r.end), number));
}

bool MidiParam::isBoolean() const
{
    const auto* vo = valueObjectView.load();
    const auto r = getRange();
    return vo != nullptr && r.start == 0.0f && r.end == 1.0f && vo->integerValues.load();
}

juce::String MidiParam::getCurrentValueAsText() const
{
    const auto* vo = valueObjectView.load();
    return juce::String (vo != nullptr ? vo->getValue() : 0.0f, 2);
}

//==============================================================================
void MidiParam::updateValue (float hostValue, bool notify, double)
{
    // Takes a normalised value, works out the legal plain value it stands for, and hands that to
    // the LFO's base, the modulation base or the value object, whichever is in charge.
    auto* vo = valueObjectView.load();

    if (vo == nullptr || ! std::isfinite (hostValue))
        return;

    // timerCallback measures its quiet time from here, so every accepted value keeps a deferred
    // host gesture open.
    lastChangeTime = getMillisecondCounter();

    const float u = MidiLearner::inverted.load() ? 1.0f - hostValue : hostValue;
    float x = convertFrom0to1 (u);
    // Held to the current range, quantised there, then held to the maximum range in case
    // quantising stepped outside it. With a linear maximum of 0..10, a current range of 0..4 and
    // no quantising, an input of 0.7 maps to 7 and ends as 4.
    x = vo->getCurrentRange().snapToLegalValue (x);
    x = vo->quantizeValue (x);
    x = getRange().snapToLegalValue (x);

    if (vo->integerValues.load())
        x = std::trunc (x);

    // Normalised again from the corrected value, so a base receives what was reached and not what
    // was asked for: 0.4 in the example above.
    const float n = convertTo0to1 (x);
    const bool lfoTakesIt = automatorRuns();

    if (lfoTakesIt)
    {
        auto* a = automatorView.load();
        if (a->getBaseValue() != n)
            a->setBaseValue (n);
    }
    else
    {
        // Modulation may end on another thread meanwhile; only move a base that is still there.
        float base = modBase.load();
        bool movedBase = false;

        // A failed exchange reloads base, so the loop ends either when the base has moved or when
        // it reads -1. In the latter case the value is stored directly below.
        while (base != -1.0f && ! movedBase)
            movedBase = modBase.compare_exchange_weak (base, n);

        if (! movedBase)
            vo->storeValue (realValueOf (n));
    }

    // getParamState writes this value in place of the loaded one from now on.
    lastHostValue = getValue();
    hostValueSinceLoad = true;

    if (notify)
    {
        // While the LFO takes the value only its centre has moved, so the host notification is
        // left out and just the change message goes out.
        if (! lfoTakesIt)
            notifyHost();

        postChangeMessage();
    }
}

void MidiParam::notifyHost() noexcept
{
    // Only marked here; handleMessageThreadWork calls the listeners later with whatever getValue
    // returns at that time.
    requestMessageThreadWork (hostNotifyWork);
}

// One call can carry several marks. Those not handled here, such as changeMessageWork, are left to
// the base class, so all bits are passed on.
void MidiParam::handleMessageThreadWork (juce::uint32 bits)
{
    // In the order the audio thread did them: a MIDI change opens a gesture, moves the value, closes it.
    if ((bits & gestureBeginWork) != 0)
        startGesture();

    if ((bits & hostNotifyWork) != 0)
        sendValueChangedMessageToListeners (getValue());

    if ((bits & gestureEndWork) != 0)
        endGesture();

    if ((bits & enabledSyncWork) != 0)
        if (auto* vo = valueObjectView.load())
            vo->syncEnabledValue();

    MidiLearner::handleMessageThreadWork (bits);
}

//==============================================================================
void MidiParam::startGesture()
{
    // gestureValue is a juce::Value and belongs to the message thread, so other threads only leave
    // a mark.
    if (! isMessageThread())
    {
        requestMessageThreadWork (gestureBeginWork);
        return;
    }

    auto* vo = valueObjectView.load();

    // An already open gesture is left alone. Parameters that share a value object share this flag,
    // so a second begin does not reach the host.
    if (vo == nullptr || (bool) vo->gestureValue.getValue())
        return;

    if (! DawSupportsSyncAutomation.load() && isRegistered())
        beginChangeGesture();

    // Setting the flag also leads to valueChanged, which is where the deferred path starts.
    vo->gestureValue = true;
}

void MidiParam::endGesture()
{
    if (! isMessageThread())
    {
        requestMessageThreadWork (gestureEndWork);
        return;
    }

    auto* vo = valueObjectView.load();

    // An end without an open gesture does nothing, which keeps the host's begins and ends paired.
    if (vo == nullptr || ! (bool) vo->gestureValue.getValue())
        return;

    if (! DawSupportsSyncAutomation.load() && isRegistered())
        endChangeGesture();

    vo->gestureValue = false;
}

void MidiParam::valueChanged (juce::Value& v)
{
    auto* vo = valueObjectView.load();

    if (vo == nullptr)
        return;

    // Both juce::Values report to this one callback, so the source tells them apart.
    if (v.refersToSameSourceAs (vo->gestureValue))
    {
        if (DawSupportsSyncAutomation.load() && isRegistered())
        {
            // The parameter may be gone by the time the message runs; the weak reference then
            // gives null.
            juce::WeakReference<MidiParam> weakThis (this);
            juce::MessageManager::callAsync ([weakThis] {
                if (auto* p = weakThis.get())
                    p->runDeferredGesture();
            });
        }
    }
    else if (v.refersToSameSourceAs (vo->enabledValue))
    {
        postChangeMessage();
    }
}

void MidiParam::runDeferredGesture()
{
    auto* vo = valueObjectView.load();

    if (vo == nullptr)
        return;

    // A gesture that opened and closed before this ran is seen only as closed: open it first, so the host
    // always gets a begin before the end.
    if (! hostGestureOpen)
    {
        beginChangeGesture();
        hostGestureOpen = true;
    }

    // A gesture opened again before the timer has closed the last one stops the timer, so the host
    // sees one continuous gesture.
    if ((bool) vo->gestureValue.getValue())
        stopTimer();
    else
        startTimer (gestureTimerMs);
}

void MidiParam::timerCallback()
{
    // Unsigned subtraction survives the counter's wrap: from 0xFFFFFFF0 to 0x54 it gives 100,
    // which counts as quiet.
    if ((juce::uint32) (getMillisecondCounter() - lastChangeTime.load()) < gestureQuietMs)
        return;

    if (hostGestureOpen)
    {
        endChangeGesture();
        hostGestureOpen = false;
    }

    stopTimer();
}

//==============================================================================
void MidiParam::PVO_Changed (ParameterValueObject& vo)
{
    // Ignores an object that this parameter is no longer linked to.
    if (&vo != valueObjectView.load())
        return;

    // Off the message thread both requests go in one mark: the audio thread's modulation stores every step.
    if (! isMessageThread())
    {
        requestMessageThreadWork ((isRegistered() ? (juce::uint32) hostNotifyWork : 0u) | changeMessageWork);
        return;
    }

    if (isRegistered())
        notifyHost();

    postChangeMessage();
}

void MidiParam::onMidiMatched (float value, double time)
{
    const auto* vo = valueObjectView.load();

    if (vo == nullptr)
        return;

    switch (buttonMode.load())
    {
        // Toggle: each nonzero message flips the stored value around 0.5 and zeros are ignored.
        // From 0 a press gives 1, the zero on release does nothing, and the next press gives 0.
        case 1:
            if (value == 0.0f)
                return;
            value = vo->getValue() < 0.5f ? 1.0f : 0.0f;
            break;

        // A zero is dropped while anyMappingLastValueIs (1.0f) holds, so the value stays up.
        case 2:
            if (value == 0.0f && anyMappingLastValueIs (1.0f))
                return;
            break;

        default:
            break;
    }

    // Off the message thread these three calls only leave marks for the host, which
    // handleMessageThreadWork plays back in the same order.
    startGesture();
    updateValue (value, true, time);
    endGesture();
}

int MidiParam::getMidiValue()
{
    const auto* vo = valueObjectView.load();
    // Truncates to 0..127, so the middle of the range gives 63. It reads the stored value, without
    // inversion or a base.
    return vo != nullptr ? (int) (convertTo0to1 (vo->getValue()) * 127.0f) : 0;
}

void MidiParam::learnAndMatch (const juce::MidiBuffer& midi) noexcept
{
    MidiLearner::learnAndMatch (midi, getValue());
}

//==============================================================================
void MidiParam::applyRampCommand() noexcept
{
    // Almost always there is no command: a plain load spares the exclusive cache-line access of an exchange.
    if (rampCommand.load (std::memory_order_relaxed) == noRampCommand)
        return;

    // endMod can run on another thread and so posts a command instead of touching modRamp. The
    // exchange takes and clears it in one step, so a command posted meanwhile is not lost.
    switch (rampCommand.exchange (noRampCommand))
    {
        case rampToZero: modRamp.setTargetValue (0.0f); break;
        case resetRampToZero: modRamp.setCurrentAndTargetValue (0.0f); break;
        default: break;
    }
}

void MidiParam::storeModulated() noexcept
{
    auto* vo = valueObjectView.load();
    const float base = modBase.load();

    if (vo == nullptr || base == -1.0f)
        return;

    // The sum may leave 0..1 and realValueOf clamps it: a base of 0.8 with a ramp at 0.5 gives the
    // top of the range.
    const float input = base + modRamp.getCurrentValue();
    const unsigned generation = vo->getRangeGeneration();
    // The mapping is worked out again only if the object, the input or its ranges have changed. An
    // odd generation always forces a new calculation.
    if (vo != storedModObject || input != storedModInput || generation != storedModGeneration || (generation & 1u) != 0)
    {
        storedModValue = realValueOf (input);
        storedModObject = vo;
        storedModInput = input;
        storedModGeneration = generation;
    }

    if (queueModulationNotice())
        modValueChangedQuietly = vo->storeValueQuietly (storedModValue) || modValueChangedQuietly;
    else
        vo->storeValue (storedModValue);
}

bool MidiParam::queueModulationNotice() noexcept
{
    // The parameter enters a scope's list once and stays marked until deliverModulationNotices.
    // False means no scope took it, and the caller then has to tell its listeners at once.
    if (! modNoticeQueued)
        modNoticeQueued = ModulationNoticeScope::defer (*this);
    return modNoticeQueued;
}

void MidiParam::deliverModulationNotices() noexcept
{
    // Each flag is cleared before its notice goes out, so a change made from inside a listener is
    // not wiped afterwards.
    modNoticeQueued = false;

    if (std::exchange (modValueChangedQuietly, false))
        if (auto* vo = valueObjectView.load())
            vo->tellListeners();

    if (std::exchange (modChangeMessageWaiting, false))
        postChangeMessage();
}

//==============================================================================
namespace
{
// The outermost open scope of the current thread, or null; each thread gathers its own notices.
VEXLEY_FAST_THREAD_LOCAL ModulationNoticeScope* openNoticeScope = nullptr;
}

ModulationNoticeScope::ModulationNoticeScope() noexcept
{
    // A nested scope does not become the owner: notices raised inside it go to the outer scope and
    // wait until that one closes.
    if (openNoticeScope == nullptr)
    {
        openNoticeScope = this;
        owner = true;
    }
}

ModulationNoticeScope::~ModulationNoticeScope()
{
    if (! owner)
        return;

    // Closed first: a listener that stores a value now tells at once.
    openNoticeScope = nullptr;
    for (int i = 0; i < numDeferred; ++i)
        deferred[i]->deliverModulationNotices();
}

bool ModulationNoticeScope::defer (MidiParam& param) noexcept
{
    auto* scope = openNoticeScope;
    // A full list also returns false, so further parameters notify at once instead of losing their
    // notice.
    if (scope == nullptr || scope->numDeferred >= capacity)
        return false;

    // The parameter must still exist when the outermost scope closes, since it is called then.
    scope->deferred[scope->numDeferred++] = &param;
    return true;
}

void MidiParam::setMod (float amount, bool storeNow) noexcept
{
    if (valueObjectView.load() == nullptr)
        return;

    // A command left by endMod has to act before the ramp is read below.
    applyRampCommand();

    // Written so that NaN fails the comparison too: negative, tiny and NaN amounts all become 0.
    const float a = (double) amount >= 0.0001 ? amount : 0.0f;
    // The target is an offset on the normalised base: an amount of 0.5 at depth 0.4 gives 0.2,
    // which lifts a base of 0.3 to 0.5.
    float target = a * modDepth.load();
    if (! std::isfinite (target))
        target = 0.0f;

    // A running modulation at rest on this very target: the ramp below would stay where it is, so there is
    // nothing to move and nothing to tell.
    const double rate = sampleRate.load();
    if (modBase.load (std::memory_order_relaxed) != -1.0f && ! modEnding.load (std::memory_order_relaxed)
        && modRampRate == rate && ! modRamp.isSmoothing() && modRamp.getCurrentValue() == target
        && modRamp.getTargetValue() == target)
    {
        if (storeNow)
            storeModulated();
        return;
    }

    // A new amount calls off a fade started by endMod (true). The base is still set, so modulation
    // carries on from it.
    if (modEnding.load (std::memory_order_relaxed))
        modEnding = false;

    float inactive = -1.0f;
    // The value before modulation becomes the base. The exchange lets only one caller start it,
    // and the first target applies at once, without a ramp.
    if (modBase.load() == -1.0f && modBase.compare_exchange_strong (inactive, normalisedBeforeInversion()))
    {
        modRamp.setCurrentAndTargetValue (target);
        bumpMotionGeneration();
    }
    else
    {
        // A new ramp starts from where the last one was heading. Its length is worked out again only for a new
        // rate: the same as reset (rate, seconds), without the rounding every step.
        if (modRampRate != rate)
        {
            // 0.05 s at 44100 Hz makes a ramp of 2205 samples.
            modRamp.reset (rate, modulationRampSeconds);
            modRampRate = rate;
        }
        else
            modRamp.setCurrentAndTargetValue (modRamp.getTargetValue());

        if (! nearlyEqual (target, modRamp.getTargetValue()))
            modRamp.setTargetValue (target);
    }

    if (storeNow)
        storeModulated();

    // With storeNow false the value itself waits for the next advanceModulation, but the change
    // message is still asked for.
    if (queueModulationNotice())
        modChangeMessageWaiting = true;
    else
        postChangeMessage();
}

void MidiParam::endMod (bool ramp) noexcept
{
    const float base = modBase.load();
    auto* vo = valueObjectView.load();

    if (base == -1.0f || vo == nullptr)
        return;

    // The unmodulated value goes back first, so a caller such as saveScene reads it straight
    // afterwards.
    vo->storeValue (realValueOf (base));
    modEnding = true;

    if (ramp)
    {
        int expected = noRampCommand;
        // The base stays set, so advanceModulation can fade out and clear it. The exchange
        // succeeds only if no command is waiting, so a pending reset is not replaced.
        rampCommand.compare_exchange_strong (expected, rampToZero);
    }
    else
    {
        // Clearing the base ends the modulation at once: storeModulated returns early from now on.
        // The ramp itself is reset by the next applyRampCommand.
        modBase = -1.0f;
        rampCommand = resetRampToZero;
    }

    bumpMotionGeneration();

    postChangeMessage();
}

void MidiParam::advanceModulation (int numSamples) noexcept
{
    applyRampCommand();

    float base = modBase.load();

    if (base == -1.0f)
        return;

    modRamp.skip (std::max (0, numSamples));
    storeModulated();

    // The base is dropped after the value at the end of the ramp has been stored above. If
    // updateValue moved the base meanwhile, the exchange fails, and the next block stores the new
    // one and tries again.
    if (modEnding.load() && ! modRamp.isSmoothing() && modBase.compare_exchange_strong (base, -1.0f))
        bumpMotionGeneration();
}

void MidiParam::advanceAutomation (int numSamples) noexcept
{
    auto* a = automatorView.load();
    auto* vo = valueObjectView.load();

    // The automator writes into the value object itself; true means that the value moved.
    if (a != nullptr && vo != nullptr && a->advance (numSamples, *vo))
        postChangeMessage();
}

//==============================================================================
void MidiParam::setRange (float lo, float hi)
{
    auto* vo = valueObjectView.load();

    // An empty, reversed or infinite range would make every later mapping divide by zero or give NaN.
    if (vo == nullptr || ! std::isfinite (lo) || ! std::isfinite (hi) || ! (lo < hi))
        return;

    bool changed = false;

    vo->editActiveProps ([lo, hi, &changed] (QuantizeProperties& props) {
        auto& current = props.currentRange;
        auto& maximum = props.maxRange;

        if (current.start == lo && current.end == hi)
            return;

        // A maximum of exactly 0..1 counts as not yet set. Otherwise a range reaching outside
        // replaces the maximum as a whole: from 0..10, setting 2..12 makes it 2..12, while 2..8
        // leaves 0..10 in place.
        if ((maximum.start == 0.0f && maximum.end == 1.0f) || lo < maximum.start || hi > maximum.end)
        {
            maximum.start = lo;
            maximum.end = hi;
        }

        current.start = lo;
        current.end = hi;
        changed = true;
    });

    if (! changed)
        return;

    // Done after the edit, so that the value is pulled into the new range and mapped with it.
    vo->storeValue (juce::jlimit (lo, hi, vo->getValue()));
    postChangeMessage();
}

void MidiParam::setUnits (const juce::String& units)
{
    auto* vo = valueObjectView.load();

    if (vo == nullptr || units == vo->getUnits())
        return;

    // Measures need the beat-quantised properties; without them the old units stay.
    if (units == "meas" && ! vo->isAvailable (beatQuantized))
        return;

    vo->setUnits (units);
}

void MidiParam::setQProps (QuantizeType type, juce::NormalisableRange<float> range, int, bool)
{
    if (auto* vo = valueObjectView.load())
        vo->setQProps (type, range);
}

void MidiParam::setQKey (int key)
{
    if (auto* vo = valueObjectView.load())
        vo->editProps (pitchQuantized, [key] (QuantizeProperties& props) { props.key = key; });
}

void MidiParam::setParam (ParameterValueObject* vo, bool)
{
    // Unregisters while valueObject still holds the old object, because the assignment below may
    // release its last reference. A null vo leaves the parameter unlinked, which the other methods
    // check for.
    unregisterFrom (valueObject.get());

    valueObject = vo;
    valueObjectView = vo;
    registerWith (vo);

    postChangeMessage();
}

void MidiParam::linkToParam (MidiParam* other, bool takeName, bool)
{
    if (other == nullptr)
    {
        // Unlinking gives the parameter a fresh object of its own, so it no longer follows the one
        // it shared.
        setParam (new ParameterValueObject());
        setLearnerNameOnly ("none");
    }
    else
    {
        if (takeName)
            setLearnerNameOnly (other->getName (10));

        setParam (other->getValueObject());
    }

    postChangeMessage();
}

bool MidiParam::isEnabled() const
{
    const auto* vo = valueObjectView.load();
    // An open gesture counts as enabled, whatever the flag says.
    return vo != nullptr && (vo->isEnabledFlagSet() || (bool) vo->gestureValue.getValue());
}

void MidiParam::setEnabled (bool on)
{
    // The views' juce::Value is the message thread's: from another thread it follows a moment later.
    if (auto* vo = valueObjectView.load(); vo != nullptr && ! vo->setEnabled (on))
        requestMessageThreadWork (enabledSyncWork);

    postChangeMessage();
}

float MidiParam::getAutomationBaseValue() const
{
    if (automatorRuns())
        return automatorView.load()->getBaseValue();

    return getValue();
}

//==============================================================================
ParameterAutomator& MidiParam::getOrCreateAutomator()
{
    // Keeps two threads from each creating an automator. The pointer is published in automatorView
    // after construction has finished, for readers that do not take the lock.
    const juce::ScopedLock sl (automatorCreationLock);

    if (automator == nullptr)
    {
        automator = std::make_unique<ParameterAutomator> (valueObjectView.load(), sampleRate.load(), playHead.load());
        automatorView = automator.get();
        bumpMotionGeneration();
    }

    return *automator;
}

void MidiParam::prepare (double newSampleRate, const CustomPlayHead* newPlayHead)
{
    // An unusable rate keeps the previous one.
    if (std::isfinite (newSampleRate) && newSampleRate > 0.0)
        sampleRate = newSampleRate;

    // Kept for an automator created later; one that already exists is updated below.
    playHead = newPlayHead;

    if (auto* a = automatorView.load())
    {
        a->prepare (sampleRate.load());
        a->setPlayHead (newPlayHead);
    }
}

//==============================================================================
void MidiParam::saveScene (juce::ValueTree parent)
{
    // Puts the unmodulated value back into the object, so that a momentary modulated value is not
    // what gets saved.
    endMod (true);

    auto* vo = valueObjectView.load();

    if (vo == nullptr || ! parent.isValid())
        return;

    auto node = parent.getOrCreateChildWithName (id, nullptr);

    // All three ranges are saved, not just that of the active type, so switching the type after a
    // load finds its range again.
    const auto unq = vo->getCurrentRange (unquantized);
    const auto beat = vo->getCurrentRange (beatQuantized);
    const auto pitch = vo->getCurrentRange (pitchQuantized);

    node.setProperty (unqMinKey, (double) unq.start, nullptr);
    node.setProperty (unqMaxKey, (double) unq.end, nullptr);
    node.setProperty (beatMinKey, (double) beat.start, nullptr);
    node.setProperty (beatMaxKey, (double) beat.end, nullptr);
    node.setProperty (pitchMinKey, (double) pitch.start, nullptr);
    node.setProperty (pitchMaxKey, (double) pitch.end, nullptr);
    node.setProperty (unitsKey, vo->getUnits(), nullptr);
    node.setProperty (beatIndexKey, vo->beatIndex.load(), nullptr);
    node.setProperty (scaleKey, vo->scale.load(), nullptr);

    const bool lfoRuns = automatorRuns();
    // The value has two meanings: the normalised centre while the LFO runs, the plain value
    // otherwise. In a linear range of 0..10 the same position is written as 0.4 or as 4.
    node.setProperty (valueKey, lfoRuns ? (double) automatorView.load()->getBaseValue() : (double) vo->getValue(), nullptr);

    if (lfoRuns)
    {
        automatorView.load()->saveScene (node.getOrCreateChildWithName (automatorType, nullptr));
    }
    else
    {
        // A child left by an earlier save must go, or loading would bring back an LFO that is off.
        auto old = node.getChildWithName (automatorType);
        if (old.isValid())
            node.removeChild (old, nullptr);
    }
}

void MidiParam::resetToDefault()
{
    float x = clamp01 (getDefaultValue());
    const float skew = getRange().skew;

    // The default is a linear share of the range, and this power cancels the skew that the mapping
    // applies. In a range of 0..100 with skew 0.5, a default of 0.25 becomes 0.5, which maps back
    // to 25.
    if (skew != 1.0f && x != 0.0f)
        x = clamp01 (std::pow (x, skew));

    updateValue (x, true, 0.0);
}

void MidiParam::loadScene (juce::ValueTree parent)
{
    // Modulation ends at once, without a fade, so its later steps do not write over the loaded
    // value.
    endMod (false);
    modDepth = 0.0f;
    postChangeMessage();

    if (loadShouldStop())
        return;

    auto* vo = valueObjectView.load();

    if (vo == nullptr || ! parent.isValid())
        return;

    auto node = parent.getOrCreateChildWithName (id, nullptr);

    {
        const juce::ScopedLock sl (paramStateLock);
        // A settings node holds the mappings, which the message thread may be learning or clearing.
        paramState = copyWithoutMappingWrites (node);
        // Until updateValue runs again, getParamState returns the value just loaded.
        hostValueSinceLoad = false;
    }

    // A scene that does not know this parameter yields a newly created, empty node. It loads as
    // the default, and ranges, quantising and units stay as they are.
    if (! node.hasProperty (valueKey))
    {
        // The LFO stops first, so the default reaches the value rather than the stopped LFO's base.
        if (auto* a = automatorView.load())
            a->setAutomating (false);

        resetToDefault();
        return;
    }

    setEnabled (true);

    if (loadShouldStop())
        return;

    // The ranges come before quantising, units and value, so that the value is stored last, with
    // everything else already in place.
    vo->editProps (unquantized, [&node] (QuantizeProperties& props) { loadCurrentRange (props, node, unqMinKey, unqMaxKey); });
    vo->editProps (beatQuantized, [&node] (QuantizeProperties& props) { loadCurrentRange (props, node, beatMinKey, beatMaxKey); });
    vo->editProps (pitchQuantized, [&node] (QuantizeProperties& props) { loadCurrentRange (props, node, pitchMinKey, pitchMaxKey); });

    int beat = toIntChecked (node[beatIndexKey]).value_or (BeatQuantizations::none);
    int scale = toIntChecked (node[scaleKey]).value_or (MusicalScales::none);

    // Unknown indices, like missing ones, mean no quantising.
    if (! juce::isPositiveAndNotGreaterThan (beat, (int) BeatQuantizations::everyFifth))
        beat = BeatQuantizations::none;

    if (scale < MusicalScales::none || scale > MusicalScales::semis)
        scale = MusicalScales::none;

    // Percentages and mixes are never beat-quantised.
    if (vo->getUnitsKind() == UnitsKind::percent || getName (1024).containsIgnoreCase ("mix"))
        beat = BeatQuantizations::none;

    if (vo->isAvailable (beatQuantized) && beat != vo->beatIndex.load())
        vo->setBeatQuant (beat);

    if (vo->isAvailable (pitchQuantized) && scale != vo->scale.load())
        vo->setPitchQuant (scale);

    const auto currentUnits = vo->getUnits();
    // A scene without units keeps the present ones.
    const auto units = node.getProperty (unitsKey, currentUnits).toString();
    if (units != currentUnits)
        setUnits (units);

    const auto automatorNode = node.getChildWithName (automatorType);

    // The automator is created here if the scene has one. Without that node an existing automator
    // is only switched off, not deleted.
    if (automatorNode.isValid())
        getOrCreateAutomator().loadScene (automatorNode);
    else if (auto* a = automatorView.load())
        a->setAutomating (false);

    // NaN stands for a value that cannot be read, so the branches below can tell it from a real 0.
    const double stored = midimap::readDouble (node[valueKey], std::numeric_limits<double>::quiet_NaN());

    // Asked only after the automator has loaded, since its "enabled" entry decides whether the
    // stored number is a normalised centre or a plain value.
    if (automatorRuns())
    {
        if (std::isfinite (stored))
            automatorView.load()->setBaseValue ((float) juce::jlimit (0.0, 1.0, stored));
    }
    else if (std::isfinite (stored))
    {
        const auto r = getRange();
        vo->storeValue ((float) juce::jlimit ((double) std::min (r.start, r.end), (double) std::max (r.start, r.end), stored));
    }
    else
    {
        resetToDefault();
    }

    notifyHost();
    postChangeMessage();
}

void MidiParam::loadSettings (juce::ValueTree settings)
{
    if (! settings.isValid())
        return;

    auto node = settings.getOrCreateChildWithName (id, nullptr);
    const auto idText = id.toString();

    // An empty id, or one with other characters, loads no mappings; inversion and scene are still
    // read below.
    if (idText.isNotEmpty()
        && idText.containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-:#@$%"))
    {
        setSettingsTree (node);
        loadMappingsFrom (node.getOrCreateChildWithName (id, nullptr).getOrCreateChildWithName (midiMapType, nullptr));
    }

    // Set before loadScene, whose reset to the default goes through updateValue and uses this
    // flag.
    MidiLearner::inverted = midimap::readFlag (node[invertedKey], false);

    // In these two storage modes the settings node also carries the scene.
    if (storageMode.load() == 1 || storageMode.load() == 2)
        loadScene (node);
}

juce::ValueTree MidiParam::getParamState() const
{
    const juce::ScopedLock sl (paramStateLock);
    // A deep copy taken under the lock, so the caller's tree is unaffected when loadScene replaces
    // paramState.
    auto copy = paramState.createCopy();

    if (hostValueSinceLoad.load())
        copy.setProperty (valueKey, (double) lastHostValue.load(), nullptr);

    return copy;
}

//==============================================================================
ObjectWithParamArray::~ObjectWithParamArray()
{
    for (int i = params.size(); --i >= 0;)
        params.remove (i, true);

    paramGroups.clear();
}

int ObjectWithParamArray::getNumParams()
{
    return params.size();
}

MidiParam* ObjectWithParamArray::getControlParameter (int i)
{
    return juce::isPositiveAndBelow (i, params.size()) ? params.getUnchecked (i) : nullptr;
}

juce::String ObjectWithParamArray::getControlParameterName (int)
{
    return "gah";
}

ParameterValueObject* ObjectWithParamArray::getParamAsValue (int i)
{
    auto* p = getControlParameter (i);
    return p != nullptr ? p->getValueObject() : nullptr;
}

MidiParam* ObjectWithParamArray::getMidiParam (int i)
{
    // Fills the array up to the index asked for: with three parameters, asking for 5 creates
    // "Parameter3" to "Parameter5". A negative index adds nothing and returns null.
    while (params.size() <= i)
        params.add (new MidiParam ("Parameter" + juce::String (params.size()), juce::NormalisableRange<float> (0.0f, 1.0f)));

    return getControlParameter (i);
}

juce::String ObjectWithParamArray::getParamGroupName (int i) const
{
    // Searched from the end, so of two overlapping groups the later one gives the name. Both ends
    // of a group are inclusive.
    for (int g = paramGroups.size(); --g >= 0;)
    {
        const auto& group = paramGroups.getReference (g);
        if (group.first <= i && i <= group.last)
            return group.name;
    }

    return {};
}

void ObjectWithParamArray::prepareParams (double sampleRate, const CustomPlayHead* playHead)
{
    // Reaches ParameterAutomator::prepare, so it must not run while the audio callback may be
    // advancing the LFOs.
    for (auto* p : params)
        p->prepare (sampleRate, playHead);
}
} // namespace vexley
