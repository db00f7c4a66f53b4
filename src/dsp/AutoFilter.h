#pragma once

// The auto filter: one of nine RBJ designs over a stereo signal, its cutoff swept once per block by an LFO and
// an external modulation input. Designs are built off the audio thread and handed to it without a lock.

#include "core/InternalPlugin.h"
#include "dsp/FFTKiss.h"
#include "dsp/WaveGenProcessor.h"
#include "dsp/filters/RBJ.h"
#include "dsp/filters/SmoothedFilter.h"

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>

namespace vexley
{
/** A new smoothed design by the auto filter's numbering (1 low pass, 2 high pass, 3 band pass 1, 4 band pass 2,
    5 band stop, 6 low shelf, 7 high shelf, 8 band shelf, 9 all pass) with one or two channels of direct form I
    state; null for any other number or channel count. It holds its design's defaults until parameters are
    applied. Allocates: any thread but the audio thread. */
std::unique_ptr<Dsp::Filter> makeAutoFilterDesign (int filterType, int numChannels, int transitionSamples);

/** The normalised cutoff of one block: freqModInput x 0.5 + (depth x lfoValue x 0.3 + base), in double with the
    product depth x lfoValue formed in single precision. Not limited: the parameter's range limits it to 0..1.
    Any thread. */
double autoFilterNormalisedCutoff (float base, float depth, float lfoValue, float freqModInput) noexcept;

/** Hands filter designs and single parameter-slot writes from the threads that build them (message thread,
    load/save thread) to the audio thread that runs them, without a lock.

    A new design is published whole: the audio thread installs it at its next block start, and the design it
    replaces goes to a retired list that the writer side empties, so no design is ever deleted on the audio
    thread. A slot write is a pending atomic value tagged with the design it was meant for; the audio thread
    applies it at block start to that design, keeps it for a design still on its way, and drops it for an older
    design (whose successor was built with the value already in it).

    Threads: publish, writeSlot, requestReset and collectRetired on the message or load/save thread, one at a
    time (the owner serialises them). beginBlock, getInstalled and installedNewDesign on the audio thread.
    Construction and destruction while no audio thread uses it. */
class FilterDesignHandover
{
public:
    FilterDesignHandover();
    ~FilterDesignHandover();

    /** Hands a design (parameters applied, history reset) to the audio thread; a design still waiting for it is
        deleted here instead. Also empties the retired list. */
    void publish (std::unique_ptr<Dsp::Filter> design);

    /** Asks the audio thread to set slot index of the design last published to value at its next block start.
        Indices outside the set are ignored. */
    void writeSlot (int index, float value) noexcept;

    /** Asks the audio thread to clear the installed design's history at its next block start. */
    void requestReset() noexcept;

    /** Deletes the designs that the audio thread has let go. */
    void collectRetired();

    /** Audio thread, at block start: installs a waiting design, clears the history when asked to, applies the
        waiting slot writes meant for the installed design. Returns the design to run (null before the first
        design has been published). Allocates nothing, takes no lock. */
    Dsp::Filter* beginBlock() noexcept;

    /** Audio thread: the installed design; null before the first beginBlock that found one. */
    Dsp::Filter* getInstalled() const noexcept { return installed != nullptr ? installed->filter.get() : nullptr; }

    /** Audio thread: whether the last beginBlock installed a new design. */
    bool installedNewDesign() const noexcept { return newDesignInstalled; }

    /** Room for designs let go between two collections; two suffice, since one design at most waits at a time. */
    static constexpr int retiredCapacity = 4;

private:
    struct Design
    {
        std::unique_ptr<Dsp::Filter> filter;
        uint32_t generation = 0;
    };

    bool retire (Design* design) noexcept;
    void applySlotWrites() noexcept;

    std::atomic<Design*> pending { nullptr };
    std::atomic<Design*> retired[retiredCapacity];
    std::atomic<uint64_t> slotWrites[Dsp::Params::maxParameters]; // generation << 32 | float bits
    std::atomic<uint32_t> slotWriteMask { 0 };
    std::atomic<bool> resetRequested { false };

    uint32_t publishedGeneration = 0; // writer side

    // Audio side.
    Design* installed = nullptr;
    Design* heldBack = nullptr; // let go while the retired list was full; retired at a later block
    bool newDesignInstalled = false;

    FilterDesignHandover (const FilterDesignHandover&) = delete;
    FilterDesignHandover& operator= (const FilterDesignHandover&) = delete;
};

//==============================================================================
/** The auto filter ("AutoFilter"): a stereo smoothed RBJ filter whose cutoff an LFO and an external input sweep
    once per block; it feeds the filtered signal to its spectrum processor. It drives its LFO processor's
    generator itself and never runs that processor's block.

    Parameters, in index order: the base's enable, the base's "Mix", "Freq" (20..20000 Hz on the mel scale),
    "Res" (0.1..2), and proxies of the LFO's "Freq", "Amp", "Warp" and "Phase" ("LFO Freq", "LFO Amp",
    "LFO Warp", "LFO Phase").

    The design that the views see and that createFilter and the parameters change lives off the audio thread
    under designLock, and is published to the views as a lock-free snapshot (createDisplayFilter); the audio
    thread runs its own copy, handed over through a FilterDesignHandover, so no lock is shared with the audio
    thread and no design is deleted there.

    Threads: processBlock_internal on the audio thread (allocates nothing, takes no lock). prepareToPlay_internal
    inside the base prepare, under the callback lock. createFilter, loadScene and saveScene on the message or
    load/save thread; parameterValueChanged where the parameter notifies (the message thread). freqModInput is
    written by the owner on the audio thread; reset, getFilterType, getLastCutoff on any thread. */
class AutoFilterProcessor : public InternalPlugin
{
public:
    enum ParameterIndex
    {
        enabledIndex = 0,
        mixIndex,
        freqIndex,
        resIndex,
        lfoFreqIndex,
        lfoAmpIndex,
        lfoWarpIndex,
        lfoPhaseIndex,
        numParameters
    };

    /** Samples over which a selected design glides to new parameters. */
    static constexpr int transitionSamples = 1024;

    AutoFilterProcessor();
    ~AutoFilterProcessor() override;

    const juce::String getName() const override { return "AutoFilter"; }
    bool hasEditor() const override { return true; }
    void releaseResources() override {}

    /** The stream starts again: clears the filter's history and restarts the LFO's phase at the next control
        step. Any thread. */
    void reset() override;

    /** A null play head is ignored; another reaches this processor, the LFO and the spectrum processor. */
    void setPlayHead (juce::AudioPlayHead* newPlayHead) override;

    void prepareToPlay_internal (double sampleRate, int blockSize) override;
    void processBlock_internal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;

    /** Res and Freq reach the views' design; the audio thread takes them from the parameters itself. */
    void parameterValueChanged (int index, float newValue) override;

    /** One control step of an owner on the control grid, before the step's audio: takes a waiting design,
        moves the LFO by stepSamples, and sets the cutoff (base, LFO, freqModInput), the resonance from Res and
        the LFO's rate from its Freq, all read from the parameters here. Audio thread. */
    void controlStep (int stepSamples) noexcept;

    /** Filters numSamples of two channels (left, right) in place with the installed design and feeds the result
        to the spectrum. Plain pointers: the owner calls it for every segment. Audio thread. */
    void processSegment (float* const* stereo, int numSamples) noexcept;

    /** An owner that runs several segments in one host block marks the spectrum's road once for all of them:
        beginSegments before the first, endSegments after the last (paired). Audio thread. */
    void beginSegments() noexcept;
    void endSegments() noexcept;

    /** Slot 2 of a design (Q, bandwidth or gain) for Res at a normalised value: the design's own mapping of
        its control range, one mapping for every road (parameter changes, filter-type changes, scene loads,
        modulation). Any thread. */
    static double resonanceSlotValue (const Dsp::Filter& design, float normalisedRes) noexcept;

    /** The auto filter's own view (AutoFilterUI, defined with the view in editor/). The caller owns it. */
    juce::Component* createNativeUI() override;

    /** Reads "filterType" (1 when missing) and the LFO's state. */
    void loadScene (juce::ValueTree scene) override;
    /** Writes "filterType" and the LFO's state. */
    void saveScene (juce::ValueTree scene) override;

    /** This processor's load or its LFO's, which follows it on the LFO's worker. Any thread. */
    bool isLoadingWithMembers() override { return isLoading() || lfo.isLoadingWithMembers(); }

    /** Selects design t (1..9; another number keeps the design but is still stored and saved), then sets its
        "Fc" from Freq and its "Q" from Res. The second argument is not used. */
    void createFilter (int t, int = 0);

    /** The design number last asked for. */
    int getFilterType() const noexcept { return filterType.load (std::memory_order_relaxed); }

    /** The cutoff in Hz that the blocks last applied; 0 before any. */
    float getLastCutoff() const noexcept { return lastCutoff.load (std::memory_order_relaxed); }

    /** The parameters of the design as the views see it (the cutoff there is the unmodulated Freq). */
    Dsp::Params getDesignParams() const;

    /** The kind of the current design. */
    Dsp::FilterKind getDesignKind() const;

    /** An independent copy of the current design for drawing its response, with the cutoff the blocks last
        applied; never the design the audio thread runs. Read from a snapshot without a lock: null only when
        writers kept changing the design through every try. The caller owns it; not for the audio thread. */
    std::unique_ptr<Dsp::Filter> createDisplayFilter() const;

    /** Changes whenever the design behind createDisplayFilter changes (number or slots; not the cutoff the
        blocks apply, which getLastCutoff gives). Any thread. */
    uint32_t getDisplayVersion() const noexcept { return displaySequence.load(); }

    /** External cutoff modulation in normalised units, written by the owner before every block. */
    std::atomic<float> freqModInput { 0.0f };

private:
    std::atomic<int> filterType { 0 };
    juce::AudioBuffer<float> workBuffer;
    std::atomic<float> lastCutoff { 0.0f };
    std::atomic<double> preparedRate { 0.0 }; // the last prepare's rate; 0 before the first

    mutable juce::CriticalSection designLock; // never taken by the audio thread
    std::unique_ptr<Dsp::Filter> design;      // guarded by designLock
    int designNumber = 4;                     // guarded by designLock: the design's number (1..9)
    FilterDesignHandover handover;

    // The views' snapshot of the design, a sequence lock over atomics: odd while a writer (under designLock)
    // changes it, so a reader never waits on designLock.
    void publishDisplayDesign() noexcept;
    std::atomic<uint32_t> displaySequence { 0 };
    std::atomic<int> displayDesignNumber { 0 };
    std::atomic<double> displaySlots[Dsp::Params::maxParameters] {};
    juce::MidiBuffer noMidi; // audio thread: the spectrum listens to audio only

public:
    FFTProcessor spectrum;
    WaveGenProcessor lfo;

private:
    double getDesignSampleRate() const noexcept;
    float limitToDesign (float hz, double sampleRate) const noexcept;
    void refreshCutoffAndResonance (Dsp::Filter* stereo);
    void updateCutoff (Dsp::Filter& filter, int numSamples) noexcept;
    float cutoffOf (float normalised) noexcept;
    bool lfoIsEnabled() const noexcept;
    void followFreqWhileTheLfoStandsStill (Dsp::Filter& filter) noexcept;

    bool spectrumMarked = false;                                         // audio thread: beginSegments holds the spectrum's mark
    Dsp::Filter* runningFilter = nullptr;                                // audio thread: the design the last control step ran
    std::atomic<bool> settleOnNextStep { true };                         // set by prepare and reset: the next step starts on its values
    std::atomic<bool> restartLfoOnNextStep { false };                    // set by reset: the LFO's phase starts again
    float appliedRes = -1.0f;                                            // audio thread: the normalised Res behind appliedQ
    double appliedQ = 0.0;                                               // audio thread
    float appliedLfoRate = std::numeric_limits<float>::quiet_NaN();      // audio thread: the LFO Freq last applied
    float appliedLfoTone = std::numeric_limits<float>::quiet_NaN();      // audio thread: the LFO's tone multiplier then
    float appliedFreq = std::numeric_limits<float>::quiet_NaN();         // audio thread: Freq as the last step saw it
    float appliedLfoIncrement = 0.0f;                                    // audio thread: the generator's increment it gave
    NormalisedValueCache cutoffBaseCache, lfoDepthCache, resonanceCache; // audio thread
    const ParameterValueObject* melCheckedObject = nullptr;              // audio thread: the Freq range cutoffOf checked
    unsigned melCheckedGeneration = 0;                                   // audio thread
    bool melClosedForm = false;                                          // audio thread: the check found the mel mapping
    float melLowest = 20.0f, melHighest = 20000.0f;                      // audio thread: the range's ends in Hz

    MidiParam* freqParam = nullptr;
    MidiParam* resParam = nullptr;
    MidiParam* lfoAmpParam = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AutoFilterProcessor)
};
} // namespace vexley
