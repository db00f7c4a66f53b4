#pragma once

// The program's parameter (MidiParam) and the owner of a processor's parameter list (ObjectWithParamArray).

#include "core/MidiLearners.h"
#include "core/ParameterValueObject.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>

namespace vexley
{
class CustomPlayHead;
class ParameterAutomator;

/** Set by the top-level processor's prepareToPlay when the host wants every gesture reported from the message
    thread and closed only after 100 ms without a change (Bitwig Studio). Never reset. Any thread. */
extern std::atomic<bool> DawSupportsSyncAutomation;

/** A host parameter that learns MIDI, views a shared ParameterValueObject, carries a modulation input with a
    50 ms ramp and an optional LFO (ParameterAutomator), and writes and reads its own node in state trees.

    Value spaces: the real value (the value object's, in the parameter's units), the normalised value (0..1
    through the active maximum range) and the host value (the normalised value, 1 - x when inverted).

    Host notifications and change messages are never posted from the audio thread: they are marked in atomic
    bits, coalesced, and delivered by a message-thread timer (MidiLearner); MIDI-driven gestures are reported
    the same way, begin before end.

    Threads: the audio thread calls learnAndMatch, onMidiMatched, setMod, advanceModulation and
    advanceAutomation (lock-free, allocation-free). The host calls setValue, getValue, getName, getLabel,
    getNumSteps and the text conversions on the threads its wrapper uses; updateValue, getValue, getRange,
    convertTo0to1, convertFrom0to1, notifyHost, startGesture and endGesture on any thread. saveScene,
    loadScene, loadSettings, prepare, setEnabled, setRange, setUnits, setQProps, setQKey and
    getOrCreateAutomator on the message or load/save thread. Everything else on the message thread. A parameter that the audio thread uses is not rebound
    (setParam, linkToParam) while audio runs. */
class MidiParam : public MidiLearner,
                  public juce::RangedAudioParameter,
                  public ParameterValueObject::Listener,
                  public juce::Value::Listener,
                  public juce::Timer
{
public:
    /** A new parameter with its own value object whose unquantised maximum and current range are range. */
    MidiParam (const juce::String& name, juce::NormalisableRange<float> range);

    /** An alias of other under another host id: shares its value object, name and storage mode. */
    MidiParam (const juce::String& name, MidiParam& other);

    /** A copy of other: shares its value object; keeps the id "none". */
    explicit MidiParam (MidiParam& other);

    ~MidiParam() override;

    //==============================================================================
    // Host interface (juce::RangedAudioParameter)
    float getValue() const override;
    void setValue (float newValue) override;
    float getDefaultValue() const override;
    juce::String getName (int maximumStringLength) const override;
    juce::String getLabel() const override;
    juce::String getText (float normalisedValue, int maximumStringLength) const override;
    float getValueForText (const juce::String& text) const override;
    bool isDiscrete() const override { return false; }
    bool isBoolean() const override;
    bool isAutomatable() const override { return true; }
    bool isMetaParameter() const override { return false; }
    bool isOrientationInverted() const override { return MidiLearner::inverted.load(); }
    /** The framework's view of the active maximum range: the value object's writers' copy, in place. Only for
        a thread that changes ranges itself (message or load/save thread); everything else, this class
        included, reads getRange. */
    const juce::NormalisableRange<float>& getNormalisableRange() const override;
    juce::String getCurrentValueAsText() const override;
    int getNumSteps() const override;

    /** A choice's own names, one per value from the range's start (a mode switch: "Track Mode", "Trigger
        Mode"): its text is the name of the value and its value the name's, given whole, as its first word or as
        a word that begins with that (case aside: "tracking"). Set once, before the host sees the parameter. */
    void setValueNames (const juce::StringArray& names) { valueNames = names; }

    /** The index of the value name that text gives, -1 for none (or no names). Any thread. */
    int valueNameIndex (const juce::String& text) const;

    /** Whether the parameter understands text as a value: one of its value names, or else a number with or
        without the unit. Any thread. */
    bool understandsText (const juce::String& text) const;

    /** The active maximum range as published: a copy, lock-free and allocation-free. Any thread. */
    juce::NormalisableRange<float> getRange() const noexcept;

    /** Runs read on the value object's published maximum range in place (an empty range without one). */
    template <typename Read>
    auto withRange (Read&& read) const noexcept
    {
        if (const auto* vo = valueObjectView.load())
            return vo->readMaxRange (read);
        return read (juce::NormalisableRange<float>());
    }

    /** The framework's conversions, on getRange (hiding the base versions, which read getNormalisableRange).
        Any thread. */
    float convertTo0to1 (float v) const noexcept;
    float convertFrom0to1 (float v) const noexcept;

    //==============================================================================
    /** The value writer of widgets, MIDI, the host and the processors, in host values: maps through the
        ranges, quantises and stores (or moves the LFO's or the modulation's base). A value that is not
        finite is ignored. time is not used. */
    void updateValue (float hostValue, bool notify, double time = 0.0);

    /** Tells the host the value that getValue returns when the message thread gets to it; coalesced. */
    void notifyHost() noexcept;

    void startGesture();
    void endGesture();
    void timerCallback() override;

    void PVO_Changed (ParameterValueObject& vo) override;
    void valueChanged (juce::Value& v) override;

    /** A matched MIDI message, value in 0..1, after the button mode: toggle, momentary or continuous. */
    void onMidiMatched (float value, double time) override;
    int getMidiValue() override;

    /** One block's MIDI for this parameter (learn and match against its host value). Audio thread. */
    using MidiLearner::learnAndMatch;
    void learnAndMatch (const juce::MidiBuffer& midi) noexcept;

    //==============================================================================
    /** The modulation input, once per block on the audio thread after modDepth is set: an offset of
        amount x modDepth in normalised units, ramped over floor(0.05 x sample rate) samples. storeNow false
        leaves the value to the advanceModulation that the caller runs next in the same step (one write
        instead of two). */
    void setMod (float amount, bool storeNow = true) noexcept;

    /** Ends the modulation: the value returns to the base at once; with ramp, the offset then ramps down
        and the next advances switch it off. Any thread. */
    void endMod (bool ramp) noexcept;

    /** Moves an active modulation ramp on by numSamples and writes base + offset. Audio thread, once a block. */
    void advanceModulation (int numSamples) noexcept;

    /** Runs the LFO for one block when there is one and it runs. Audio thread. */
    void advanceAutomation (int numSamples) noexcept;

    bool isModulationActive() const noexcept { return modBase.load() != -1.0f; }

    /** Whether advanceAutomation or advanceModulation may do anything: an LFO exists, a modulation runs or a
        command for its ramp waits. Any thread. */
    bool mayMove() const noexcept
    {
        return automatorView.load (std::memory_order_relaxed) != nullptr || modBase.load() != -1.0f
               || rampCommand.load (std::memory_order_relaxed) != noRampCommand;
    }

    /** Bumped (after the change) whenever a parameter of any processor may start or stop moving on its own: a
        modulation starts or ends, an LFO is created. A processor that keeps a list of its moving parameters
        builds it again when this changed. Any thread. */
    static juce::uint32 getMotionGeneration() noexcept { return motionGeneration.load (std::memory_order_acquire); }
    float getModulationBase() const noexcept { return modBase.load(); }

    //==============================================================================
    /** Narrows or moves the active group's ranges to lo..hi (the maximum range too when lo..hi reaches outside
        it or it is the untouched 0..1) and clamps the value into them. Refuses lo..hi unless both are finite
        and lo < hi. */
    void setRange (float lo, float hi);
    void setUnits (const juce::String& units);
    void setQProps (QuantizeType type, juce::NormalisableRange<float> range, int = 0, bool = false);
    void setQKey (int key);

    /** Rebinds to vo (null allowed): moves the three registrations and sends a change message. */
    void setParam (ParameterValueObject* vo, bool = false);

    /** Shares other's value object (a new one when null), taking its name when takeName. */
    void linkToParam (MidiParam* other, bool takeName, bool = false);

    ParameterValueObject* getValueObject() const noexcept { return valueObjectView.load(); }

    /** The enabled flag or an open gesture. Message thread. */
    bool isEnabled() const;
    /** Sets the enabled flag (any thread but the audio thread); the views' value follows on the message thread. */
    void setEnabled (bool on);

    /** Sets the default: the active default, clamped to 0..1 and raised to the maximum range's skew (when
        that is not 1 and the default not 0), written with notification. Widgets' reset goes through it. */
    void resetToDefault();

    /** The automator's base value while it runs, else getValue. */
    float getAutomationBaseValue() const;

    //==============================================================================
    /** The LFO, created on first request with the parameter's sample rate and play head. Message or
        load/save thread. */
    ParameterAutomator& getOrCreateAutomator();
    ParameterAutomator* getAutomator() const noexcept { return automatorView.load(); }
    bool isAutomating() const noexcept;

    /** The sample rate of the modulation ramp and the LFO, and the play head the LFO follows. Called when the
        processor prepares, while the audio callback does not run. Rates that are not finite and positive are
        ignored. */
    void prepare (double sampleRate, const CustomPlayHead* playHead);
    double getSampleRate() const noexcept { return sampleRate.load(); }

    //==============================================================================
    /** Writes the parameter's node (named by its id) into parent. */
    void saveScene (juce::ValueTree parent);

    /** Reads the parameter's node from parent (created when missing, which resets to the default). Stored
        numbers that are not finite keep their defaults, values are clamped to the active maximum range,
        ranges to their maximum ranges, and an empty or reversed range resets to the maximum range. */
    void loadScene (juce::ValueTree parent);

    /** Reads this parameter's part of the plug-in settings tree: its mappings (the learner then writes
        new ones there), its inverted flag, and for storage modes 1 and 2 its scene node. */
    void loadSettings (juce::ValueTree settings);

    /** A copy of the node that loadScene last read, with "value" set to the host value of the last
        updateValue. */
    juce::ValueTree getParamState() const;

    /** True when a processor has registered it with the host. */
    bool isRegistered() const noexcept { return getParameterIndex() != -1; }

    //==============================================================================
    /** The millisecond clock of gestures (juce::Time::getMillisecondCounter unless a test replaces it). */
    using MillisecondClock = juce::uint32 (*)();
    static void setMillisecondClock (MillisecondClock clock) noexcept;
    static juce::uint32 getMillisecondCounter() noexcept;

    //==============================================================================
    std::atomic<float> modDepth { 0.5f };                     // factor on the modulation input; the owning processor writes it
    std::atomic<int> storageMode { 0 };                       // 0 every state tree, 1 host trees only, 2 settings file only
    std::atomic<int> buttonMode { 0 };                        // matched MIDI: 0 continuous, 1 toggle, 2 momentary
    bool alternateColour = false;                             // display hint for the button widget
    std::atomic<juce::uint32> lastChangeTime { 0xFFFFFFFFu }; // clock reading at the last updateValue

private:
    juce::StringArray valueNames; // set before the host sees the parameter, then only read
    enum ParamWork : juce::uint32
    {
        hostNotifyWork = firstSubclassWork << 0,
        gestureBeginWork = firstSubclassWork << 1,
        gestureEndWork = firstSubclassWork << 2,
        enabledSyncWork = firstSubclassWork << 3
    };

    enum RampCommand : int
    {
        noRampCommand = 0,
        rampToZero = 1,
        resetRampToZero = 2
    };

    void handleMessageThreadWork (juce::uint32 bits) override;
    void registerWith (ParameterValueObject* vo);
    void unregisterFrom (ParameterValueObject* vo);
    void runDeferredGesture();
    float realValueOf (float normalised) const noexcept;
    float normalisedBeforeInversion() const noexcept;
    void applyRampCommand() noexcept;
    static void bumpMotionGeneration() noexcept { motionGeneration.fetch_add (1, std::memory_order_release); }
    inline static std::atomic<juce::uint32> motionGeneration { 0 };
    void storeModulated() noexcept;
    /** Whether this parameter's modulation notices wait for the open ModulationNoticeScope. Audio thread. */
    bool queueModulationNotice() noexcept;
    /** The waiting notices, once. Audio thread, when the scope closes. */
    void deliverModulationNotices() noexcept;
    friend class ModulationNoticeScope;
    bool automatorRuns() const noexcept;

    ParameterValueObject::Ptr valueObject;                          // message thread
    std::atomic<ParameterValueObject*> valueObjectView { nullptr }; // what every thread reads

    std::atomic<float> modBase { -1.0f };
    std::atomic<bool> modEnding { false };
    std::atomic<int> rampCommand { noRampCommand };
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> modRamp; // audio thread only
    double modRampRate = 0.0;                                              // audio thread: the rate modRamp's length is set for

    // Audio thread: the last modulated value stored, by its normalised input and the ranges it was mapped
    // through, so a modulation at rest is not mapped again every step.
    const ParameterValueObject* storedModObject = nullptr;
    float storedModInput = 0.0f, storedModValue = 0.0f;
    unsigned storedModGeneration = 1u;    // odd: nothing stored yet
    bool modNoticeQueued = false;         // audio thread: kept by the open ModulationNoticeScope
    bool modValueChangedQuietly = false;  // audio thread: a value stored since, listeners not told yet
    bool modChangeMessageWaiting = false; // audio thread

    std::unique_ptr<ParameterAutomator> automator;
    std::atomic<ParameterAutomator*> automatorView { nullptr };
    juce::CriticalSection automatorCreationLock;

    std::atomic<double> sampleRate { 44100.0 };
    std::atomic<const CustomPlayHead*> playHead { nullptr };

    juce::ValueTree paramState { "paramState" }; // guarded by paramStateLock (never the audio thread)
    juce::CriticalSection paramStateLock;
    std::atomic<float> lastHostValue { 0.0f };
    std::atomic<bool> hostValueSinceLoad { false };
    bool hostGestureOpen = false; // message thread: a begin reached the host through the deferred path

    JUCE_DECLARE_WEAK_REFERENCEABLE (MidiParam)
    JUCE_LEAK_DETECTOR (MidiParam)
};

//==============================================================================
/** While one is open on a thread (the road opens one around each host block), a parameter's modulation
    stores its values without telling the value object's listeners at every control step: when the outermost
    scope closes, each parameter whose modulated value changed tells them once and posts its change message
    once. The listeners only leave work for the message thread, so that thread learns the same last values,
    with a fraction of the exclusive cache-line writes. Allocates nothing. Audio thread. */
class ModulationNoticeScope
{
public:
    ModulationNoticeScope() noexcept;
    ~ModulationNoticeScope();

    /** Keeps param for the end of the outermost scope open on this thread; false when none is open or it is
        full (the caller then tells at once). */
    static bool defer (MidiParam& param) noexcept;

private:
    static constexpr int capacity = 128;
    MidiParam* deferred[capacity]; // the first numDeferred are set; left uninitialised, as the road opens one per block
    int numDeferred = 0;
    bool owner = false;

    JUCE_DECLARE_NON_COPYABLE (ModulationNoticeScope)
};

//==============================================================================
/** The owner of a processor's parameters, in index order, and of named groups of parameter indices.

    Threads: the list is filled while its processor is built and only read afterwards (by the audio, load/save
    and message threads); getMidiParam appends only on the message thread for indices that do not exist yet,
    before other threads walk the list. */
class ObjectWithParamArray
{
public:
    struct ParamGroup
    {
        int first = 0;
        int last = 0;
        juce::String name;
    };

    ObjectWithParamArray() = default;
    virtual ~ObjectWithParamArray();

    virtual int getNumParams();
    /** Null when i is not a valid index. */
    virtual MidiParam* getControlParameter (int i);
    virtual juce::String getControlParameterName (int i);
    /** The value object of the parameter at i; null when i is not a valid index. */
    virtual ParameterValueObject* getParamAsValue (int i);

    /** The parameter at i, appending "Parameter<n>" (range 0..1) until there is one; null for negative i. */
    MidiParam* getMidiParam (int i);

    /** The name of the last group whose first..last holds i; empty when none does. */
    juce::String getParamGroupName (int i) const;

    /** prepare on every parameter. */
    void prepareParams (double sampleRate, const CustomPlayHead* playHead);

    juce::Array<ParamGroup> paramGroups;
    juce::OwnedArray<MidiParam> params;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ObjectWithParamArray)
};

/** A parameter's plain value (its value object's), 0 without a parameter or a value object. Any thread. */
inline float plainValueOf (const MidiParam* param) noexcept
{
    const auto* vo = param != nullptr ? param->getValueObject() : nullptr;
    return vo != nullptr ? vo->getValue() : 0.0f;
}

inline float plainValueOf (const MidiParam& param) noexcept { return plainValueOf (&param); }

/** A parameter's normalised value (convertTo0to1 of its plain value) for one reader that asks every control
    step: converted again only when the plain value, the value object or its published ranges changed, so a
    parameter that rests costs a comparison. The same result as converting every time. One thread per cache
    (the audio thread). */
class NormalisedValueCache
{
public:
    float get (const MidiParam& param) noexcept
    {
        const auto* vo = param.getValueObject();
        if (vo == nullptr)
            return param.convertTo0to1 (0.0f);

        const float plain = vo->getValue();
        const unsigned generation = vo->getRangeGeneration();
        if (vo != object || plain != lastPlain || generation != lastGeneration || (generation & 1u) != 0)
        {
            normalised = param.convertTo0to1 (plain);
            object = vo;
            lastPlain = plain;
            lastGeneration = generation;
        }
        return normalised;
    }

    /** Converts afresh at the next get. */
    void forget() noexcept { object = nullptr; }

private:
    const ParameterValueObject* object = nullptr;
    float lastPlain = 0.0f;
    unsigned lastGeneration = 0;
    float normalised = 0.0f;
};
} // namespace vexley
