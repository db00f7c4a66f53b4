#include "aax/wrapper/JuceAAXProcessor.h"

#include "aax/lib/AAX_CHostServices.h"
#include "aax/lib/AAX_CParameter.h"
#include "aax/wrapper/ChannelFormats.h"
#include "aax/wrapper/MessageThread.h"
#include "aax/wrapper/PluginIdentity.h"
#include "core/InternalPlugin.h"
#include "dsp/PluginFactory.h"
#include "foundation/ExitWatch.h"
#include "foundation/FastThreadLocal.h"
#include "foundation/OutsideNumbers.h"
#include "foundation/TextNestingScanner.h"
#include "foundation/TextForms.h"
#include "foundation/ThreadCancellation.h"
#include "foundation/ValueTreeReader.h"

#include <array>
#include <atomic>
#include <chrono>
#include <thread>
#include <cmath>
#include <cstring>
#include <set>

namespace vexley::AAXClasses
{
namespace
{
/** Larger blocks are refused (silence): no host sends them, and a corrupt length must not reach the processor. */
constexpr int32_t kMaxBlockSize = 1 << 16;
/** Room for this many bytes of MIDI per block without allocating on the audio thread. */
constexpr size_t kMidiBufferBytes = 16384;
constexpr double kTicksPerQuarter = 960000.0;
/** Channels a block split into pieces can have; more are never offered. */
constexpr int kMaxPieceChannels = 32;
/** How long a restored state may take to be heard before the host is told it was not. */
constexpr auto kStateApplyTimeOut = std::chrono::seconds (10);

// The thread this is set on is inside the process procedure: listener calls there must not reach the host.
VEXLEY_FAST_THREAD_LOCAL bool inAudioCallback = false;
// The parameter whose host value is being handed to the processor on this thread: its listener call is the echo.
VEXLEY_FAST_THREAD_LOCAL const void* applyingHostValueOf = nullptr;

struct ScopedFlag
{
    explicit ScopedFlag (bool& f) : flag (f) { flag = true; }
    ~ScopedFlag() { flag = false; }
    bool& flag;
};

/** Hands a claimed processor back when the scope that claimed it ends. */
struct StoreOnExit
{
    ~StoreOnExit() { flag.store (value, std::memory_order_release); }
    std::atomic<int>& flag;
    const int value;
};

float toUnit (double value) { return (float) juce::jlimit (0.0, 1.0, value); }

/** True when a typed value is text the parameter reads: a number (its unit may follow), or one of the
    parameter's own value texts. The framework's text conversion turns anything else into some value
    without a word, and a host must be able to refuse what its user mistyped. */
bool isUnderstoodText (const juce::AudioProcessorParameter& parameter, const juce::String& text)
{
    if (text.isEmpty())
        return false;
    // The processor's own parameters know their units and their choices' names.
    if (const auto* own = dynamic_cast<const vexley::MidiParam*> (&parameter))
        return own->understandsText (text);
    if (const auto number = readNumberAtStart (text); number && std::isfinite (number->value))
    {
        const auto rest = text.substring (number->length).trim();
        const auto label = parameter.getLabel().trim();
        if (rest.isEmpty() || (label.isNotEmpty() && rest.equalsIgnoreCase (label)))
            return true;
    }
    const float value = parameter.getValueForText (text);
    return std::isfinite (value) && parameter.getText (value, 1024).trim().equalsIgnoreCase (text);
}

/** A number's text with the parameter's unit after it ("250 Hz"), as the host shows it; a name as it is. */
juce::String withUnits (const juce::AudioProcessorParameter& parameter, const juce::String& text)
{
    const auto label = parameter.getLabel().trim();
    const bool number = readWholeNumber (text).has_value();
    return number && label.isNotEmpty() ? text.trim() + " " + label : text;
}

void clearOutputs (const AAX_SInstanceContext& context, int numChannels, int numSamples)
{
    if (context.mOutputs == nullptr || numSamples <= 0)
        return;
    for (int ch = 0; ch < numChannels; ++ch)
        if (context.mOutputs[ch] != nullptr)
            std::memset (context.mOutputs[ch], 0, sizeof (float) * (size_t) numSamples);
}

/** The host's identifier of a processor parameter: its own ID when that is usable, else a stable stand-in. */
std::string identifierFor (juce::AudioProcessorParameter& parameter, int index, const std::set<std::string>& taken)
{
    std::string id;
    if (auto* withID = dynamic_cast<juce::AudioProcessorParameterWithID*> (&parameter))
        id = withID->getParameterID().toStdString();
    else
        id = std::to_string (index);

    const bool usable = ! id.empty() && id.size() < (size_t) kAAX_ParameterMaxIdentifierSize && taken.count (id) == 0;
    if (usable)
        return id;

    // Too long or a duplicate: a short prefix and a hash of the whole keep it stable across sessions.
    const auto hash = (uint32_t) juce::String (id).hashCode();
    for (uint32_t salt = 0;; ++salt)
    {
        std::string candidate = id.substr (0, 18) + "_" + juce::String::toHexString ((int) (hash + salt)).paddedLeft ('0', 8).toStdString();
        if (taken.count (candidate) == 0)
            return candidate;
    }
}

int stepsOf (const juce::AudioProcessorParameter& parameter)
{
    return juce::jmax (1, parameter.getNumSteps());
}
} // namespace

// Passes changes that the processor made on the audio thread to the host from the message thread.
class JuceAAX_Processor::PendingFlusher final : private juce::Timer
{
public:
    explicit PendingFlusher (JuceAAX_Processor& o) : owner (o) { startTimer (20); }
    ~PendingFlusher() override { stopTimer(); }

    /** The owner goes while the message thread may still dispatch (the end has begun and refused to run its
        release there): the flusher is left to the process's end, and never reaches the owner again. Waits for
        a call under way, which is short; not on the message thread, which is in none then. */
    void abandonOwner()
    {
        ownerGone = true;
        if (MessageThread::isThisTheMessageThread())
            return;
        const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds (2);
        while (callsUnderWay.load() > 0 && std::chrono::steady_clock::now() < bound)
            std::this_thread::yield();
    }

private:
    void timerCallback() override
    {
        ++callsUnderWay;
        if (! ownerGone.load())
        {
            owner.flushPendingParameterChanges();
            owner.prepareForRateSeenInProcess();
        }
        --callsUnderWay;
    }
    JuceAAX_Processor& owner;
    std::atomic<bool> ownerGone { false };
    std::atomic<int> callsUnderWay { 0 };
};

// ---- creation and lifetime ----------------------------------------------------------------------

IACFUnknown* JuceAAX_Processor::Create()
{
    // Made whole or not at all: unwound halfway, the processor would go off the message thread.
    const CancellationHeld held;
    try
    {
        std::unique_ptr<juce::AudioProcessor> processor;
        const bool ran = MessageThread::callSync ([&processor] {
            juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_AAX);
            processor.reset (createPluginFilter());
            juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
        });
        if (! ran || processor == nullptr)
            return nullptr;
        auto* object = new JuceAAX_Processor (std::move (processor));
        return object->GetPrivateUnknown();
    }
    catch (...)
    {
        letCancellationThrough();
        AAX_CHostServices::Trace (AAX_eTracePriorityHost_High, "JuceAAX_Processor::Create: the processor could not be made");
        return nullptr;
    }
}

JuceAAX_Processor::JuceAAX_Processor (std::unique_ptr<juce::AudioProcessor> processor)
    : pluginInstance (std::move (processor))
{
    MessageThread::callSync ([this] {
        pluginInstance->setPlayHead (this);
        pluginInstance->setNonRealtime (false);
        bindParameters();
        pluginInstance->addListener (this);
        flusher = std::make_unique<PendingFlusher> (*this);
    });
}

JuceAAX_Processor::~JuceAAX_Processor()
{
    // The release runs to its end: a destructor cannot pass a cancellation on.
    const CancellationHeld held;
    initialised = false;
    auto release = [this] {
        flusher.reset();
        if (pluginInstance == nullptr)
            return;
        pluginInstance->removeListener (this);
        if (auto* editor = pluginInstance->getActiveEditor())
            delete editor; // a host that never closed its window
        // Released while no block runs; the processor is not handed back, it goes with this object.
        claimProcessorOffTheAudioThread();
        if (prepared.exchange (false))
            pluginInstance->releaseResources();
        pluginInstance->setPlayHead (nullptr);
        pluginInstance.reset();
    };
    // Left to the process's end once the library's end has begun: nothing of the framework runs any more.
    const auto leave = [this] {
        if (flusher != nullptr)
        {
            flusher->abandonOwner();
            exitwatch::leaveToTheProcessEnd (flusher.release());
        }
        if (pluginInstance != nullptr)
            pluginInstance->removeListener (this);
        exitwatch::leaveToTheProcessEnd (pluginInstance.release());
    };
    try
    {
        if (exitwatch::isProcessExiting())
            leave();
        else if (! MessageThread::callSync (release))
        {
            // Refused because the end began meanwhile (the message thread may still be dispatching), or no
            // message thread could run at all: only then is it released here.
            if (exitwatch::isProcessExiting() || MessageThread::isRunning())
                leave();
            else
                release();
        }
    }
    catch (...) // nothing to cancel: held above
    {
    }
}

void JuceAAX_Processor::bindParameters()
{
    processorBypass = pluginInstance->getBypassParameter();
    const auto& all = pluginInstance->getParameters();
    parametersByJuceIndex.assign ((size_t) all.size(), nullptr);

    // The host's master bypass comes first; a processor's own bypass parameter is that one, not a second.
    auto bypass = std::make_unique<BoundParameter>();
    bypass->id = kAAX_MasterBypassID;
    bypass->juce = processorBypass;
    if (processorBypass != nullptr && juce::isPositiveAndBelow (processorBypass->getParameterIndex(), all.size()))
        parametersByJuceIndex[(size_t) processorBypass->getParameterIndex()] = bypass.get();
    parameters.push_back (std::move (bypass));

    std::set<std::string> taken { kAAX_MasterBypassID };
    for (int i = 0; i < all.size(); ++i)
    {
        auto* p = all[i];
        if (p == processorBypass)
            continue;
        auto bound = std::make_unique<BoundParameter>();
        bound->id = identifierFor (*p, i, taken);
        bound->juce = p;
        taken.insert (bound->id);
        parametersByJuceIndex[(size_t) i] = bound.get();
        parameters.push_back (std::move (bound));
    }
}

const JuceAAX_Processor::BoundParameter* JuceAAX_Processor::find (AAX_CParamID id) const
{
    if (id == nullptr)
        return nullptr;
    for (const auto& p : parameters)
        if (p->id == id)
            return p.get();
    return nullptr;
}

JuceAAX_Processor::BoundParameter* JuceAAX_Processor::find (AAX_CParamID id)
{
    return const_cast<BoundParameter*> (static_cast<const JuceAAX_Processor*> (this)->find (id));
}

// ---- initialisation -----------------------------------------------------------------------------

AAX_Result JuceAAX_Processor::Initialize (IACFUnknown* controller)
{
    try
    {
        return AAX_CEffectParameters::Initialize (controller);
    }
    catch (...)
    {
        letCancellationThrough();
        return AAX_ERROR_UNKNOWN_EXCEPTION;
    }
}

AAX_Result JuceAAX_Processor::GenerateCoefficients()
{
    try
    {
        return AAX_CEffectParameters::GenerateCoefficients();
    }
    catch (...)
    {
        letCancellationThrough();
        return AAX_ERROR_UNKNOWN_EXCEPTION;
    }
}

AAX_Result JuceAAX_Processor::EffectInit()
{
    try
    {
        adoptHostLayout();

        // The instance is ready before the host's first block: prepared (the processor's tables are built
        // here, not in a process call) and playing its start-up preset, so that the first block it hears is
        // the same in every run.
        prepareOnMessageThread (controllerSampleRate (44100.0));
        if (auto* internal = dynamic_cast<InternalPlugin*> (pluginInstance.get()))
        {
            MessageThread::callSync ([internal] { internal->loadStartupPreset(); });
            if (! awaitStateApplied())
                AAX_CHostServices::Trace (AAX_eTracePriorityHost_High, "JuceAAX_Processor: the start-up preset was not applied in time");
        }

        const std::lock_guard<std::recursive_mutex> guard (hostParameterLock);
        for (const auto& bound : parameters)
        {
            auto* j = bound->juce;
            const bool isBypass = bound->id == kAAX_MasterBypassID;
            const juce::String name = isBypass ? juce::String (kMasterBypassName) : j->getName (1024);
            const float defaultValue = j != nullptr ? j->getDefaultValue() : 0.0f;
            auto* parameter = new AAX_CParameter<float> (bound->id.c_str(), AAX_CString (name.toStdString()), defaultValue,
                                                         AAX_CLinearTaperDelegate<float, 0> (0.0f, 1.0f),
                                                         AAX_CNumberDisplayDelegate<float, 3u, 0u>(),
                                                         j != nullptr ? j->isAutomatable() : true);
            parameter->SetNumberOfSteps ((uint32_t) (j != nullptr ? stepsOf (*j) : 2));
            parameter->SetType (isBypass || (j != nullptr && (j->isDiscrete() || j->isBoolean())) ? AAX_eParameterType_Discrete
                                                                                                  : AAX_eParameterType_Continuous);
            if (j != nullptr)
                for (int length : { 31, 24, 16, 12, 8, 6, 4 })
                    if (const auto shortName = j->getName (length); shortName.isNotEmpty() && shortName.length() <= length)
                        parameter->AddShortenedName (AAX_CString (shortName.toStdString()));
            // Not yet registered: the current value is stored at once, without a request to the host.
            parameter->SetNormalizedValue (j != nullptr ? j->getValue() : 0.0);
            mParameterManager.AddParameter (parameter);
        }
        mPacketDispatcher.RegisterPacket (kAAX_MasterBypassID, kAAX_Field_Bypass);
        hostParametersLive = true;
        initialised = true;
        return AAX_SUCCESS;
    }
    catch (...)
    {
        letCancellationThrough();
        return AAX_ERROR_UNKNOWN_EXCEPTION;
    }
}

void JuceAAX_Processor::adoptHostLayout()
{
    if (Controller() == nullptr)
        return;
    AAX_EStemFormat input = AAX_eStemFormat_None;
    AAX_EStemFormat output = AAX_eStemFormat_None;
    if (Controller()->GetInputStemFormat (&input) != AAX_SUCCESS || Controller()->GetOutputStemFormat (&output) != AAX_SUCCESS)
        return;
    MessageThread::callSync ([this, input, output] {
        const auto layout = fullBusesLayoutFromMainLayout (*pluginInstance, input, output);
        if (layout != pluginInstance->getBusesLayout() && pluginInstance->checkBusesLayoutSupported (layout))
            pluginInstance->setBusesLayout (layout);
    });
}

AAX_Result JuceAAX_Processor::Uninitialize()
{
    try
    {
        initialised = false;
        const std::lock_guard<std::recursive_mutex> guard (hostParameterLock);
        hostParametersLive = false;
        return AAX_CEffectParameters::Uninitialize();
    }
    catch (...)
    {
        letCancellationThrough();
        return AAX_ERROR_UNKNOWN_EXCEPTION;
    }
}

AAX_Result JuceAAX_Processor::NotificationReceived (AAX_CTypeID type, const void* data, uint32_t size)
{
    // Whatever the host says has changed, the one change the processor must prepare for is a new sample
    // rate: prepared for here, on the host's thread, instead of in its next process call.
    try
    {
        if (type == kReadyNotification)
        {
            int32_t timeoutMs = 5000;
            if (data != nullptr && size >= sizeof (timeoutMs))
                std::memcpy (&timeoutMs, data, sizeof (timeoutMs));
            return awaitReady (timeoutMs);
        }
        if (initialised)
            if (const double rate = controllerSampleRate (0.0); rate > 0.0)
                prepareOnMessageThread (rate);
    }
    catch (...)
    {
        letCancellationThrough();
    }
    return AAX_SUCCESS;
}

// ---- parameter queries --------------------------------------------------------------------------

AAX_Result JuceAAX_Processor::GetParameterNumberOfSteps (AAX_CParamID id, int32_t* out) const
{
    const auto* bound = find (id);
    if (bound == nullptr || out == nullptr)
        return bound == nullptr ? AAX_ERROR_INVALID_PARAMETER_ID : AAX_ERROR_NULL_ARGUMENT;
    *out = bound->juce != nullptr ? stepsOf (*bound->juce) : 2;
    return AAX_SUCCESS;
}

AAX_Result JuceAAX_Processor::GetParameterName (AAX_CParamID id, AAX_IString* out) const
{
    if (out == nullptr)
        return AAX_ERROR_NULL_ARGUMENT;
    try
    {
        const auto* bound = find (id);
        if (bound == nullptr)
            *out = "";
        else if (bound->juce == nullptr || bound->id == kAAX_MasterBypassID)
            *out = kMasterBypassName;
        else
            *out = bound->juce->getName (1024).toRawUTF8();
        return AAX_SUCCESS;
    }
    catch (...)
    {
        letCancellationThrough();
        return AAX_ERROR_UNKNOWN_EXCEPTION;
    }
}

AAX_Result JuceAAX_Processor::GetParameterNameOfLength (AAX_CParamID id, AAX_IString* out, int32_t length) const
{
    if (out == nullptr)
        return AAX_ERROR_INVALID_STRING_CONVERSION;
    try
    {
        const auto* bound = find (id);
        if (bound == nullptr || length < 1)
            *out = "";
        else if (bound->juce == nullptr || bound->id == kAAX_MasterBypassID)
            *out = juce::String (kMasterBypassName).substring (0, length).toRawUTF8();
        else
            *out = bound->juce->getName (length).substring (0, length).toRawUTF8();
        return AAX_SUCCESS;
    }
    catch (...)
    {
        letCancellationThrough();
        return AAX_ERROR_UNKNOWN_EXCEPTION;
    }
}

AAX_Result JuceAAX_Processor::GetParameterDefaultNormalizedValue (AAX_CParamID id, double* out) const
{
    const auto* bound = find (id);
    if (bound == nullptr)
        return AAX_ERROR_INVALID_PARAMETER_ID;
    if (out == nullptr)
        return AAX_ERROR_NULL_ARGUMENT;
    *out = bound->juce != nullptr ? (double) bound->juce->getDefaultValue() : 0.0;
    return AAX_SUCCESS;
}

AAX_Result JuceAAX_Processor::GetParameterValueFromString (AAX_CParamID id, double* out, const AAX_IString& text) const
{
    try
    {
        const auto* bound = find (id);
        if (bound == nullptr)
            return AAX_ERROR_INVALID_PARAMETER_ID;
        // The host's bytes are checked before the framework reads them: it reads text that is not UTF-8 past
        // its end.
        const char* const bytes = text.Get() != nullptr ? text.Get() : "";
        if (! isWellFormedUtf8 (bytes, std::strlen (bytes)))
            return AAX_ERROR_INVALID_STRING_CONVERSION;
        if (bound->juce == nullptr)
        {
            // The words this switch is shown as read back as its two values.
            const auto word = juce::String::fromUTF8 (bytes).trim();
            if (out != nullptr && (word.equalsIgnoreCase ("On") || word.equalsIgnoreCase ("Off")))
            {
                *out = word.equalsIgnoreCase ("On") ? 1.0 : 0.0;
                return AAX_SUCCESS;
            }
            // Else only a number, decimal and wholly one: the format's own reader takes the number a text begins
            // with, which made "0x1" a 0 (the bypass off) where a person meant 1.
            if (const auto number = readWholeNumber (word); ! number || ! std::isfinite (*number))
                return AAX_ERROR_INVALID_STRING_CONVERSION;
            const std::lock_guard<std::recursive_mutex> guard (hostParameterLock);
            return AAX_CEffectParameters::GetParameterValueFromString (id, out, text);
        }
        if (out == nullptr)
            return AAX_ERROR_NULL_ARGUMENT;
        const auto typed = juce::String::fromUTF8 (bytes).trim();
        if (! isUnderstoodText (*bound->juce, typed))
            return AAX_ERROR_INVALID_STRING_CONVERSION;
        const float value = bound->juce->getValueForText (typed);
        if (! std::isfinite (value))
            return AAX_ERROR_INVALID_STRING_CONVERSION;
        *out = juce::jlimit (0.0, 1.0, (double) value);
        return AAX_SUCCESS;
    }
    catch (...)
    {
        letCancellationThrough();
        return AAX_ERROR_UNKNOWN_EXCEPTION;
    }
}

AAX_Result JuceAAX_Processor::GetParameterStringFromValue (AAX_CParamID id, double value, AAX_IString* out, int32_t maxLength) const
{
    try
    {
        const auto* bound = find (id);
        if (bound == nullptr)
            return AAX_ERROR_INVALID_PARAMETER_ID;
        if (out == nullptr || ! std::isfinite (value))
            return AAX_ERROR_INVALID_STRING_CONVERSION;
        if (bound->juce == nullptr)
        {
            *out = value >= 0.5 ? "On" : "Off";
            return AAX_SUCCESS;
        }
        const int limit = maxLength > 0 ? (int) maxLength : 1024;
        *out = withUnits (*bound->juce, bound->juce->getText (toUnit (value), limit)).substring (0, limit).toRawUTF8();
        return AAX_SUCCESS;
    }
    catch (...)
    {
        letCancellationThrough();
        return AAX_ERROR_UNKNOWN_EXCEPTION;
    }
}

AAX_Result JuceAAX_Processor::GetParameterNormalizedValue (AAX_CParamID id, double* out) const
{
    const auto* bound = find (id);
    if (bound == nullptr)
        return AAX_ERROR_INVALID_PARAMETER_ID;
    if (out == nullptr)
        return AAX_ERROR_NULL_ARGUMENT;
    if (bound->juce != nullptr)
    {
        *out = (double) bound->juce->getValue();
        return AAX_SUCCESS;
    }
    const std::lock_guard<std::recursive_mutex> guard (hostParameterLock);
    return AAX_CEffectParameters::GetParameterNormalizedValue (id, out);
}

// ---- parameter changes --------------------------------------------------------------------------

void JuceAAX_Processor::applyHostValue (const BoundParameter& bound, float value)
{
    if (bound.juce == nullptr || bound.juce->getValue() == value)
        return;
    const void* previous = applyingHostValueOf;
    applyingHostValueOf = &bound;
    bound.juce->setValue (value);
    bound.juce->sendValueChangedMessageToListeners (value);
    applyingHostValueOf = previous;
}

void JuceAAX_Processor::passChangeToHost (BoundParameter& bound, float value)
{
    const std::lock_guard<std::recursive_mutex> guard (hostParameterLock);
    if (! hostParametersLive)
        return;
    // What the parameter holds now (it may have rounded the value it was given).
    const float actual = bound.juce != nullptr && ! inAudioCallback ? bound.juce->getValue() : value;
    if (auto* parameter = mParameterManager.GetParameterByID (bound.id.c_str()))
        parameter->SetValueWithFloat (std::isfinite (actual) ? actual : value); // a request: the host answers with UpdateParameterNormalizedValue
}

AAX_Result JuceAAX_Processor::SetParameterNormalizedValue (AAX_CParamID id, double value)
{
    try
    {
        auto* bound = find (id);
        if (bound == nullptr)
            return AAX_ERROR_INVALID_PARAMETER_ID;
        if (! std::isfinite (value))
            return AAX_ERROR_INVALID_ARGUMENT;
        const float unit = toUnit (value);
        applyHostValue (*bound, unit);
        const std::lock_guard<std::recursive_mutex> guard (hostParameterLock);
        if (hostParametersLive)
            if (auto* parameter = mParameterManager.GetParameterByID (id))
                parameter->SetNormalizedValue (unit);
        return AAX_SUCCESS;
    }
    catch (...)
    {
        letCancellationThrough();
        return AAX_ERROR_UNKNOWN_EXCEPTION;
    }
}

AAX_Result JuceAAX_Processor::SetParameterNormalizedRelative (AAX_CParamID id, double delta)
{
    double current = 0.0;
    const AAX_Result read = GetParameterNormalizedValue (id, &current);
    if (read != AAX_SUCCESS)
        return read;
    if (! std::isfinite (delta))
        return AAX_ERROR_INVALID_ARGUMENT;
    return SetParameterNormalizedValue (id, juce::jlimit (0.0, 1.0, current + delta));
}

AAX_Result JuceAAX_Processor::UpdateParameterNormalizedValue (AAX_CParamID id, double value, AAX_EUpdateSource source)
{
    try
    {
        if (! std::isfinite (value))
            return AAX_ERROR_INVALID_ARGUMENT;
        value = juce::jlimit (0.0, 1.0, value);
        {
            const std::lock_guard<std::recursive_mutex> guard (hostParameterLock);
            const AAX_Result result = AAX_CEffectParameters::UpdateParameterNormalizedValue (id, value, source);
            if (result != AAX_SUCCESS)
                return result;
        }
        // Outside the lock: the processor's listeners run under the parameter's own lock.
        if (const auto* bound = find (id); bound != nullptr && bound->juce != nullptr)
        {
            applyHostValue (*bound, (float) value);
            // A parameter may keep a slightly different value (steps, its range's rounding): the host's copy
            // follows it, so that the saved controls and the processor's state agree.
            if (const float actual = bound->juce->getValue(); (double) actual != value && std::isfinite (actual))
            {
                const std::lock_guard<std::recursive_mutex> guard (hostParameterLock);
                AAX_CEffectParameters::UpdateParameterNormalizedValue (id, (double) actual, source);
            }
        }
        return AAX_SUCCESS;
    }
    catch (...)
    {
        letCancellationThrough();
        return AAX_ERROR_UNKNOWN_EXCEPTION;
    }
}

void JuceAAX_Processor::audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value)
{
    if (! juce::isPositiveAndBelow (index, (int) parametersByJuceIndex.size()))
        return;
    auto* bound = parametersByJuceIndex[(size_t) index];
    if (bound == nullptr || applyingHostValueOf == bound || ! std::isfinite (value))
        return;
    value = juce::jlimit (0.0f, 1.0f, value);
    if (inAudioCallback)
    {
        // The host is not called from its audio thread: the message thread passes it on.
        bound->pendingValue.store (value);
        bound->pending.store (true);
        return;
    }
    try
    {
        passChangeToHost (*bound, value);
    }
    catch (...)
    {
        letCancellationThrough();
    }
}

bool JuceAAX_Processor::flushPendingParameterChanges()
{
    bool any = false;
    for (auto& bound : parameters)
        if (bound->pending.exchange (false))
        {
            passChangeToHost (*bound, bound->pendingValue.load());
            any = true;
        }
    return any;
}

void JuceAAX_Processor::audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index)
{
    if (inAudioCallback || ! juce::isPositiveAndBelow (index, (int) parametersByJuceIndex.size()))
        return;
    if (auto* bound = parametersByJuceIndex[(size_t) index])
    {
        const std::lock_guard<std::recursive_mutex> guard (hostParameterLock);
        if (hostParametersLive)
            if (auto* parameter = mParameterManager.GetParameterByID (bound->id.c_str()))
                parameter->Touch();
    }
}

void JuceAAX_Processor::audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index)
{
    if (inAudioCallback || ! juce::isPositiveAndBelow (index, (int) parametersByJuceIndex.size()))
        return;
    if (auto* bound = parametersByJuceIndex[(size_t) index])
    {
        const std::lock_guard<std::recursive_mutex> guard (hostParameterLock);
        if (hostParametersLive)
            if (auto* parameter = mParameterManager.GetParameterByID (bound->id.c_str()))
                parameter->Release();
    }
}

void JuceAAX_Processor::audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&)
{
    ++processorChanges;
}

AAX_Result JuceAAX_Processor::GetNumberOfChanges (int32_t* out) const
{
    if (out == nullptr)
        return AAX_ERROR_NULL_ARGUMENT;
    int32_t hostChanges = 0;
    {
        const std::lock_guard<std::recursive_mutex> guard (hostParameterLock);
        AAX_CEffectParameters::GetNumberOfChanges (&hostChanges);
    }
    *out = hostChanges + processorChanges.load();
    return AAX_SUCCESS;
}

// ---- chunks -------------------------------------------------------------------------------------

AAX_Result JuceAAX_Processor::GetNumberOfChunks (int32_t* out) const
{
    if (out == nullptr)
        return AAX_ERROR_NULL_ARGUMENT;
    *out = 2;
    return AAX_SUCCESS;
}

AAX_Result JuceAAX_Processor::GetChunkIDFromIndex (int32_t index, AAX_CTypeID* out) const
{
    if (out == nullptr)
        return AAX_ERROR_NULL_ARGUMENT;
    if (index == 1)
    {
        *out = kJuceChunkID;
        return AAX_SUCCESS;
    }
    return AAX_CEffectParameters::GetChunkIDFromIndex (index, out);
}

AAX_Result JuceAAX_Processor::GetChunkSize (AAX_CTypeID chunkID, uint32_t* out) const
{
    if (out == nullptr)
        return AAX_ERROR_NULL_ARGUMENT;
    try
    {
        if (chunkID != kJuceChunkID)
        {
            const std::lock_guard<std::recursive_mutex> guard (hostParameterLock);
            return AAX_CEffectParameters::GetChunkSize (chunkID, out);
        }
        juce::MemoryBlock state;
        if (! MessageThread::callSync ([this, &state] { pluginInstance->getStateInformation (state); }))
            return AAX_ERROR_NOT_INITIALIZED;
        if (state.getSize() > (size_t) kMaxStateChunkSize)
            return AAX_ERROR_INCORRECT_CHUNK_SIZE;
        const std::lock_guard<std::mutex> guard (chunkLock);
        juceChunkCache = std::move (state);
        juceChunkCached = true;
        *out = (uint32_t) juceChunkCache.getSize();
        return AAX_SUCCESS;
    }
    catch (...)
    {
        letCancellationThrough();
        return AAX_ERROR_UNKNOWN_EXCEPTION;
    }
}

AAX_Result JuceAAX_Processor::GetChunk (AAX_CTypeID chunkID, AAX_SPlugInChunk* chunk) const
{
    if (chunk == nullptr)
        return AAX_ERROR_NULL_ARGUMENT;
    try
    {
        if (chunkID != kJuceChunkID)
        {
            const std::lock_guard<std::recursive_mutex> guard (hostParameterLock);
            return AAX_CEffectParameters::GetChunk (chunkID, chunk);
        }
        // The host sized its buffer by the last GetChunkSize: hand out exactly that state.
        const std::lock_guard<std::mutex> guard (chunkLock);
        if (! juceChunkCached)
            return AAX_ERROR_INCORRECT_CHUNK_SIZE;
        chunk->fSize = (int32_t) juceChunkCache.getSize();
        chunk->fVersion = 1;
        std::memset (chunk->fName, 0, sizeof (chunk->fName));
        std::strncpy (chunk->fName, kJuceChunkName, sizeof (chunk->fName) - 1);
        if (! juceChunkCache.isEmpty())
            std::memcpy (chunk->fData, juceChunkCache.getData(), juceChunkCache.getSize());
        juceChunkCache.reset();
        juceChunkCached = false;
        return AAX_SUCCESS;
    }
    catch (...)
    {
        letCancellationThrough();
        return AAX_ERROR_UNKNOWN_EXCEPTION;
    }
}

AAX_Result JuceAAX_Processor::SetChunk (AAX_CTypeID chunkID, const AAX_SPlugInChunk* chunk)
{
    try
    {
        if (chunk == nullptr)
            return AAX_ERROR_NULL_ARGUMENT;
        const AAX_Result result = chunkID == kJuceChunkID ? setJuceChunk (chunk) : setControlsChunk (chunkID, chunk);
        if (result == AAX_SUCCESS)
            ++processorChanges;
        return result;
    }
    catch (...)
    {
        letCancellationThrough();
        return AAX_ERROR_UNKNOWN_EXCEPTION;
    }
}

juce::String JuceAAX_Processor::whyStateRefused (const juce::MemoryBlock& state) const
{
    juce::String why;
    const auto tree = readValueTreeSafely (state, valueTreeFileLimits, &why);
    if (! tree.isValid())
        return why.isNotEmpty() ? why : juce::String ("it is not a state");
    const auto* internal = dynamic_cast<const InternalPlugin*> (pluginInstance.get());
    if (internal != nullptr && tree.getType() != internal->getPlugID())
        return "it is the state of \"" + tree.getType().toString() + "\", not of \"" + internal->getPlugID().toString() + "\"";
    return "the processor did not take it";
}

AAX_Result JuceAAX_Processor::setJuceChunk (const AAX_SPlugInChunk* chunk)
{
    // An empty or impossible size is refused here; what the bytes mean is the processor's to judge.
    if (chunk->fSize <= 0 || chunk->fSize > kMaxStateChunkSize)
    {
        AAX_CHostServices::Trace (AAX_eTracePriorityHost_High, "%s",
                                  ("the plug-in's state was refused: it holds " + std::to_string (chunk->fSize) + " bytes").c_str());
        return AAX_ERROR_INCORRECT_CHUNK_SIZE;
    }
    const juce::MemoryBlock state (chunk->fData, (size_t) chunk->fSize);
    bool accepted = true;
    const auto restore = [this, &state, &accepted] {
        // The framework's own processors say whether they took the state; the host must hear a refusal,
        // or it believes the session restored while the plug-in stays at what it had.
        if (auto* internal = dynamic_cast<InternalPlugin*> (pluginInstance.get()))
            accepted = internal->setStateFromData (state.getData(), (int) state.getSize(), true);
        else
            pluginInstance->setStateInformation (state.getData(), (int) state.getSize());
    };
    if (! MessageThread::callSync (restore))
        return AAX_ERROR_NOT_INITIALIZED;
    if (! accepted)
    {
        // The code alone tells a user nothing: the host hears why, as the state's reader saw it.
        AAX_CHostServices::Trace (AAX_eTracePriorityHost_High, "%s", ("the plug-in's state was refused: " + whyStateRefused (state)).toRawUTF8());
        return AAX_ERROR_MALFORMED_CHUNK;
    }
    // The processor applies a state on its own worker: the host hears it from its next block on, or is told.
    return awaitStateApplied() ? AAX_SUCCESS : kStateNotAppliedInTime;
}

namespace
{
/** Why a controls chunk is refused, empty when it reads to its end as whole records of known types with
    finite numbers: a damaged or cut chunk is refused as a whole instead of restoring the records before the
    damage. */
std::string whyControlsChunkRefused (const AAX_SPlugInChunk& chunk)
{
    if (chunk.fSize < 4 || chunk.fSize > kMaxStateChunkSize)
        return "it holds " + countedText (chunk.fSize, "byte").toStdString() + ", " + (chunk.fSize < 4 ? "too few for its header" : "more than any state takes");
    const auto* data = reinterpret_cast<const uint8_t*> (chunk.fData);
    if (data[0] != 1 || data[1] != 1 || data[2] != 1 || data[3] != 1)
        return "it does not begin with the header of parameter values";

    AAX_CChunkDataParser parsed;
    parsed.LoadChunk (&chunk);
    AAX_CChunkDataParser rebuilt;
    for (int32_t i = 0; i < parsed.NumRecords(); ++i)
    {
        const auto& record = parsed.Record (i);
        const char* name = record.mDataName.Get();
        const auto notFinite = [name] { return "the value of '" + std::string (name) + "' is not a finite number"; };
        switch (record.mDataType)
        {
            case AAX_CChunkDataParser::kDataType_Double:
            {
                double value = 0.0;
                std::memcpy (&value, &record.mIntValue, sizeof (value));
                if (! std::isfinite (value))
                    return notFinite();
                rebuilt.AddDouble (name, value);
                break;
            }
            case AAX_CChunkDataParser::kDataType_Float:
            {
                const auto bits = (uint32_t) record.mIntValue;
                float value = 0.0f;
                std::memcpy (&value, &bits, sizeof (value));
                if (! std::isfinite (value))
                    return notFinite();
                rebuilt.AddFloat (name, value);
                break;
            }
            case AAX_CChunkDataParser::kDataType_Int32: rebuilt.AddInt32 (name, (int32_t) (uint32_t) record.mIntValue); break;
            case AAX_CChunkDataParser::kDataType_Int16: rebuilt.AddInt16 (name, (int16_t) (uint16_t) record.mIntValue); break;
            case AAX_CChunkDataParser::kDataType_String: rebuilt.AddString (name, record.mStringValue); break;
            default: return "the value of '" + std::string (name) + "' is of no type the plug-in knows";
        }
    }
    if (rebuilt.GetChunkDataSize() != chunk.fSize)
        return "it does not read to its end as whole values (cut short or damaged)";
    return {};
}

std::string chunkIdText (AAX_CTypeID id)
{
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8)
        text += (char) ((id >> shift) & 0xFF);
    return text;
}
} // namespace

AAX_Result JuceAAX_Processor::setControlsChunk (AAX_CTypeID chunkID, const AAX_SPlugInChunk* chunk)
{
    // As with the processor's own state: the host hears why, not the code alone.
    if (chunkID != kAAX_ControlsChunkID)
    {
        AAX_CHostServices::Trace (AAX_eTracePriorityHost_High, "%s",
                                  ("the plug-in keeps no chunk '" + chunkIdText (chunkID) + "' in its state: it was refused").c_str());
        return AAX_ERROR_INVALID_CHUNK_ID;
    }
    if (const auto why = whyControlsChunkRefused (*chunk); ! why.empty())
    {
        AAX_CHostServices::Trace (AAX_eTracePriorityHost_High, "%s", ("the plug-in's parameter values were refused: " + why).c_str());
        return AAX_ERROR_MALFORMED_CHUNK;
    }
    {
        const std::lock_guard<std::recursive_mutex> guard (hostParameterLock);
        const AAX_Result result = AAX_CEffectParameters::SetChunk (chunkID, chunk);
        if (result != AAX_SUCCESS)
            return result;
    }
    syncProcessorFromHostParameters();
    return AAX_SUCCESS;
}

void JuceAAX_Processor::syncProcessorFromHostParameters()
{
    // A host without an automation delegate stores restored values at once: hand them on. With one, the
    // values arrive later through UpdateParameterNormalizedValue and this finds nothing to do.
    for (const auto& bound : parameters)
    {
        double value = 0.0;
        {
            const std::lock_guard<std::recursive_mutex> guard (hostParameterLock);
            const auto* parameter = mParameterManager.GetParameterByID (bound->id.c_str());
            if (parameter == nullptr)
                continue;
            value = parameter->GetNormalizedValue();
        }
        applyHostValue (*bound, toUnit (value));
    }
}

// ---- fields and custom data ---------------------------------------------------------------------

AAX_Result JuceAAX_Processor::ResetFieldData (AAX_CFieldIndex field, void* data, uint32_t size) const
{
    if (data == nullptr)
        return AAX_ERROR_NULL_ARGUMENT;
    std::memset (data, 0, size);
    if (field == kAAX_Field_Instance && size >= sizeof (void*))
    {
        const auto* self = this;
        std::memcpy (data, &self, sizeof (self));
    }
    return AAX_SUCCESS;
}

AAX_Result JuceAAX_Processor::GetCustomData (AAX_CTypeID dataBlockID, uint32_t size, void* outData, uint32_t* outSize) const
{
    if (dataBlockID == kAAX_CustomData_InstancePointer)
    {
        if (outData == nullptr || outSize == nullptr || size < sizeof (void*))
            return AAX_ERROR_ARGUMENT_BUFFER_OVERFLOW;
        const auto* self = this;
        std::memcpy (outData, &self, sizeof (self));
        *outSize = (uint32_t) sizeof (void*);
        return AAX_SUCCESS;
    }
    return AAX_CEffectParameters::GetCustomData (dataBlockID, size, outData, outSize);
}

AAX_Result JuceAAX_Processor::GetCurveData (AAX_CTypeID, const float*, uint32_t, float*) const { return AAX_ERROR_UNIMPLEMENTED; }
AAX_Result JuceAAX_Processor::GetCurveDataMeterIds (AAX_CTypeID, uint32_t*, uint32_t*) const { return AAX_ERROR_UNIMPLEMENTED; }
AAX_Result JuceAAX_Processor::GetCurveDataDisplayRange (AAX_CTypeID, float*, float*, float*, float*) const { return AAX_ERROR_UNIMPLEMENTED; }

// ---- play head ----------------------------------------------------------------------------------

juce::Optional<juce::AudioPlayHead::PositionInfo> JuceAAX_Processor::getPosition() const
{
    PositionInfo info;
    const AAX_ITransport* transport = initialised ? Transport() : nullptr;
    if (transport == nullptr)
        return info;

    AAX_STransportState host;
    transport->GetTransportState (host);

    if (host.tempoResult == AAX_SUCCESS && std::isfinite (host.tempo) && host.tempo > 0.0)
        info.setBpm (host.tempo);
    if (host.meterResult == AAX_SUCCESS && host.meterNumerator > 0 && host.meterDenominator > 0)
        info.setTimeSignature (TimeSignature { host.meterNumerator, host.meterDenominator });
    if (host.playingResult == AAX_SUCCESS)
        info.setIsPlaying (host.playing);

    const double ticksPerQuarter = host.ticksPerQuarterResult == AAX_SUCCESS && host.ticksPerQuarter > 0 ? (double) host.ticksPerQuarter
                                                                                                         : kTicksPerQuarter;
    if (host.sampleLocationResult == AAX_SUCCESS)
    {
        info.setTimeInSamples (host.sampleLocation);
        if (const double rate = hostSampleRate.load(); rate > 0.0)
            info.setTimeInSeconds ((double) host.sampleLocation / rate);
    }
    if (host.tickPositionResult == AAX_SUCCESS)
        info.setPpqPosition ((double) host.tickPosition / ticksPerQuarter);
    if (host.loopResult == AAX_SUCCESS)
    {
        info.setIsLooping (host.looping);
        if (host.looping)
            info.setLoopPoints (LoopPoints { (double) host.loopStartTick / ticksPerQuarter, (double) host.loopEndTick / ticksPerQuarter });
    }
    return info;
}

// ---- audio --------------------------------------------------------------------------------------

double JuceAAX_Processor::controllerSampleRate (double fallback) const
{
    float rate = 0.0f;
    if (Controller() != nullptr && Controller()->GetSampleRate (&rate) == AAX_SUCCESS && std::isfinite (rate) && rate > 0.0f)
        return (double) rate;
    return fallback;
}

void JuceAAX_Processor::prepareOnMessageThread (double sampleRate)
{
    MessageThread::callSync ([this, sampleRate] {
        if (! prepared || sampleRate != preparedRate)
            prepare (sampleRate, kPreparedBlockSize);
    });
}

void JuceAAX_Processor::claimProcessorOffTheAudioThread()
{
    // A block is short: yield to it first, and only sleep when the audio thread is held up for longer.
    for (int attempt = 0;; ++attempt)
    {
        int expected = processorIdle;
        if (processorUse.compare_exchange_weak (expected, processorBeingPrepared, std::memory_order_acquire))
            return;
        if (attempt < 100)
            std::this_thread::yield();
        else
            std::this_thread::sleep_for (std::chrono::microseconds (100));
    }
}

void JuceAAX_Processor::prepare (double sampleRate, int blockSize)
{
    // A process call meanwhile finds the processor taken and gives silence instead of waiting.
    claimProcessorOffTheAudioThread();
    const StoreOnExit handBack { processorUse, processorIdle };
    hostSampleRate = sampleRate;
    pluginInstance->setRateAndBufferSizeDetails (sampleRate, blockSize);
    pluginInstance->prepareToPlay (sampleRate, blockSize);
    midiBuffer.ensureSize (kMidiBufferBytes);
    pieceMidi.ensureSize (kMidiBufferBytes);
    preparedRate = sampleRate;
    preparedBlockSize = blockSize;
    prepared = true;
}

void JuceAAX_Processor::prepareForRateSeenInProcess()
{
    if (const double rate = rateToPrepare.exchange (0.0); rate > 0.0 && initialised)
        prepareOnMessageThread (rate);
}

bool JuceAAX_Processor::awaitStateApplied() const
{
    auto* internal = dynamic_cast<InternalPlugin*> (pluginInstance.get());
    if (internal == nullptr)
        return true;
    // On the message thread the load could not move on while this waited.
    if (MessageThread::isThisTheMessageThread())
        return ! internal->isLoadingWithMembers();
    return internal->waitWhileLoading (std::chrono::steady_clock::now() + kStateApplyTimeOut);
}

AAX_Result JuceAAX_Processor::awaitReady (int timeoutMs)
{
    if (MessageThread::isThisTheMessageThread())
        return AAX_ERROR_NOTIFICATION_FAILED; // the work waited for runs there
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (std::max (0, timeoutMs));
    auto* internal = dynamic_cast<InternalPlugin*> (pluginInstance.get());

    // Each pass runs at once what the message thread's timers would deliver later, behind whatever was posted
    // there before it, then waits for a load under way. Ready once a pass finds nothing left to do.
    for (;;)
    {
        bool delivered = false;
        const bool ran = MessageThread::callSync ([this, internal, &delivered] {
            if (internal != nullptr)
                delivered = internal->deliverPostedWorkNow();
            delivered = flushPendingParameterChanges() || delivered;
            prepareForRateSeenInProcess();
        });
        if (! ran)
            return AAX_ERROR_NOT_INITIALIZED;

        const bool loading = internal != nullptr && internal->isLoadingWithMembers();
        if (loading && ! internal->waitWhileLoading (deadline))
            return kNotReadyInTime;
        if (! delivered && ! loading)
            return AAX_SUCCESS;
        if (std::chrono::steady_clock::now() > deadline)
            return kNotReadyInTime;
    }
}

inline void JuceAAX_Processor::runProcessor (juce::MidiBuffer& midi, bool bypassed)
{
    if (pluginInstance->isSuspended())
        audioBuffer.clear();
    else if (bypassed && processorBypass == nullptr)
    {
        // The processor's own road keeps denormals off itself; the framework's bypass is given the same.
        const juce::ScopedNoDenormals noDenormals;
        pluginInstance->processBlockBypassed (audioBuffer, midi);
    }
    else
        pluginInstance->processBlock (audioBuffer, midi);
}

void JuceAAX_Processor::process (const AAX_SInstanceContext& context)
{
    const int numSamples = context.mBufferLength != nullptr ? (int) *context.mBufferLength : 0;
    if (numSamples <= 0 || context.mOutputs == nullptr)
        return;

    const int numInputs = pluginInstance->getTotalNumInputChannels();
    const int numOutputs = pluginInstance->getTotalNumOutputChannels();
    // Once the process is exiting, blocks are silent: the processor is left as it is to the process's end.
    const exitwatch::HostCall call;
    if (numSamples > kMaxBlockSize || ! initialised || ! call)
    {
        clearOutputs (context, numOutputs, numSamples);
        return;
    }

    ScopedFlag audioFlag (inAudioCallback);
    try
    {
        double rate = hostSampleRate.load();
        if (float hostRate = 0.0f; Controller() != nullptr && Controller()->GetSampleRate (&hostRate) == AAX_SUCCESS
                                   && std::isfinite (hostRate) && hostRate > 0.0f)
            rate = (double) hostRate;

        // Preparing allocates and builds tables, so it never happens here. While the message thread prepares,
        // and at a rate nobody prepared for yet (it is asked to), the block is silent.
        int expected = processorIdle;
        if (! processorUse.compare_exchange_strong (expected, processorInBlock, std::memory_order_acquire))
        {
            clearOutputs (context, numOutputs, numSamples);
            return;
        }
        const StoreOnExit handBack { processorUse, processorIdle };
        if (! prepared || rate != preparedRate)
        {
            if (prepared)
                rateToPrepare = rate;
            clearOutputs (context, numOutputs, numSamples);
            return;
        }
        if (context.mPreparedFlag != nullptr)
        {
            const int32_t one = 1;
            std::memcpy (context.mPreparedFlag, &one, sizeof (one));
        }

        for (int ch = 0; ch < numOutputs; ++ch)
        {
            float* out = context.mOutputs[ch];
            if (out == nullptr)
                continue;
            const float* in = (ch < numInputs && context.mInputs != nullptr) ? context.mInputs[ch] : nullptr;
            if (in == nullptr)
                std::memset (out, 0, sizeof (float) * (size_t) numSamples);
            else if (in != out)
                std::memmove (out, in, sizeof (float) * (size_t) numSamples);
        }

        if (! midiBuffer.data.isEmpty())
            midiBuffer.clear();
        if (context.mMidiNode != nullptr)
        {
            if (const AAX_CMidiStream* stream = context.mMidiNode->GetNodeBuffer(); stream != nullptr && stream->mBuffer != nullptr)
            {
                for (uint32_t i = 0; i < stream->mBufferSize; ++i)
                {
                    const AAX_CMidiPacket& packet = stream->mBuffer[i];
                    const int length = (int) juce::jmin<uint32_t> (packet.mLength, 4u);
                    if (length < 1 || (packet.mData[0] & 0x80) == 0)
                        continue; // no status byte: not a message
                    const int position = (int) juce::jmin<uint32_t> (packet.mTimestamp, (uint32_t) (numSamples - 1));
                    midiBuffer.addEvent (packet.mData, length, position);
                }
            }
        }

        bool bypassed = false;
        if (context.mBypassPacket != nullptr)
        {
            float value = 0.0f;
            std::memcpy (&value, context.mBypassPacket, sizeof (value));
            bypassed = value >= 0.5f;
        }

        if (numSamples <= preparedBlockSize)
        {
            audioBuffer.setDataToReferTo (context.mOutputs, numOutputs, numSamples);
            runProcessor (midiBuffer, bypassed);
        }
        else
            processPieces (context, numOutputs, numSamples, preparedBlockSize, bypassed);
    }
    catch (...)
    {
        letCancellationThrough();
        clearOutputs (context, numOutputs, numSamples);
    }
}

void JuceAAX_Processor::processPieces (const AAX_SInstanceContext& context, int numOutputs, int numSamples, int pieceLength, bool bypassed)
{
    // Longer than prepared for: in pieces the processor is prepared for, each with its own MIDI.
    if (numOutputs > kMaxPieceChannels)
    {
        clearOutputs (context, numOutputs, numSamples);
        return;
    }
    std::array<float*, kMaxPieceChannels> pieces {};
    for (int start = 0; start < numSamples; start += pieceLength)
    {
        const int length = juce::jmin (pieceLength, numSamples - start);
        for (int ch = 0; ch < numOutputs; ++ch)
            pieces[(size_t) ch] = context.mOutputs[ch] != nullptr ? context.mOutputs[ch] + start : nullptr;
        pieceMidi.clear();
        for (const auto event : midiBuffer)
            if (event.samplePosition >= start && event.samplePosition < start + length)
                pieceMidi.addEvent (event.data, event.numBytes, event.samplePosition - start);
        audioBuffer.setDataToReferTo (pieces.data(), numOutputs, length);
        runProcessor (pieceMidi, bypassed);
    }
}

void algorithmProcessCallback (void* const instancesBegin[], const void* instancesEnd)
{
    if (instancesBegin == nullptr)
        return;
    for (auto* const* each = instancesBegin; each < static_cast<void* const*> (instancesEnd); ++each)
    {
        const auto* context = static_cast<const AAX_SInstanceContext*> (*each);
        if (context == nullptr || context->mInstanceData == nullptr)
            continue;
        JuceAAX_Processor* instance = nullptr;
        std::memcpy (&instance, context->mInstanceData, sizeof (instance));
        if (instance != nullptr)
            instance->process (*context);
    }
}
} // namespace vexley::AAXClasses
