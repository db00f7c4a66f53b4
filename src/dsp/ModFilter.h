#pragma once

// The product's top-level processor: an envelope follower over the input drives, through one depth control
// per target, the dry/wet mix, the auto filter's cutoff and resonance, and its LFO's rate and depth.

#include "core/InternalPlugin.h"
#include "dsp/AutoFilter.h"
#include "dsp/Envelope_Follower.h"

namespace vexley
{
/** "Vexley": owns the envelope follower and the auto filter and shows the host one flat list of 20 parameters,
    most of them copies or aliases that share the members' value objects.

    Threads: processBlock_internal on the audio thread (allocates nothing, takes no lock; the members run
    inside it). prepareToPlay_internal inside the base prepare, under the callback lock. setPlayHead on the
    host wrapper's thread. parameterValueChanged on the thread that tells the parameter's listeners (the
    message thread for every change made on the audio thread). loadScene and saveScene on the load/save
    worker. Everything else on the message thread. */
class VexleyProcessor : public InternalPlugin
{
public:
    /** Host parameter indices, in the order the host sees them. */
    enum ParameterIndex
    {
        mixIndex = 0,
        modeIndex,
        thresholdIndex,
        attackIndex,
        decayIndex,
        sustainIndex,
        releaseIndex,
        attackSlopeIndex,
        releaseSlopeIndex,
        mixModIndex,
        freqModIndex,
        resModIndex,
        lfoFreqModIndex,
        lfoAmpModIndex,
        baseIndex,
        resIndex,
        lfoFreqIndex,
        lfoAmpIndex,
        skewIndex,
        phaseIndex,
        numParameters
    };

    /** A normalised cutoff offset below this is no modulation at all. */
    static constexpr double freqModFloor = 1.0e-5;

    VexleyProcessor();
    ~VexleyProcessor() override;

    const juce::String getName() const override { return "Vexley"; }
    void releaseResources() override {}
    bool hasEditor() const override { return true; }

    /** A null play head is ignored; any other reaches this processor and all four nested ones. */
    void setPlayHead (juce::AudioPlayHead* newPlayHead) override;

    void prepareToPlay_internal (double sampleRate, int blockSize) override;

    /** One segment of the control grid: at a step start the envelope of the step that ended moves the five
        targets and the auto filter's control step runs; then the follower measures and the auto filter
        filters the segment. Audio thread. */
    void processBlock_internal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;

    /** The stream starts again: the grid, the measured step and the filter's history. Any thread. */
    void reset() override;

    /** The mode parameter switches the follower between trigger and track mode; every change is announced
        to the views. Never marks the preset dirty. */
    void parameterValueChanged (int index, float newValue) override;

    /** The product's view (VexleyUI, 400 x 250, defined with the view in editor/). The caller owns it. */
    juce::Component* createNativeUI() override;

    /** The product's colour scheme, its view (500 x 320) in the plug-in window, and once per process the usage
        report. Defined with the editor (editor/EditorCreation.cpp). */
    juce::AudioProcessorEditor* createEditor() override;

    /** Sets up the threshold and the depth ranges, then hands each member its child (they apply it later on
        their own workers). */
    void loadScene (juce::ValueTree scene) override;

    /** The members' children, the follower's first. */
    void saveScene (juce::ValueTree scene) override;

    /** This processor's load or either member's, which follow it on their own workers. Any thread. */
    bool isLoadingWithMembers() override
    {
        return isLoading() || envFollower.isLoadingWithMembers() || autoFilter.isLoadingWithMembers();
    }

    /** The follower's end of a load re-applies the mode's names and enables. */
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    /** The normalised cutoff offset for the auto filter: 2 x depth x envelope, with depth the "Freq Mod"
        fraction (-1..1); exactly 0 when |depth x envelope| is below freqModFloor. Any thread. */
    static float freqModFor (float depthFraction, float envelope) noexcept;

    /** The envelope level that the last control step routed to the targets (0..1). Any thread. */
    float getLastEnvelope() const noexcept { return lastEnvelope.load (std::memory_order_relaxed); }

    //==============================================================================
    juce::AudioBuffer<float> workBuffer; // audio thread once prepared: the copy of the host block
    EnvFollowerProcessor envFollower;
    AutoFilterProcessor autoFilter;

protected:
    void controlGridRestarted() noexcept override { envFollower.restartStep(); }

private:
    /** Names the mode parameter and sets the follower's mode and the two trigger-only parameters. */
    void applyMode (bool trigger);
    bool modeIsTrigger() const noexcept;

    void runControlStep (juce::MidiBuffer& midi) noexcept;
    void processPiece (juce::AudioBuffer<float>& buffer, int start, int length) noexcept;

    void leaveMemberRoads() noexcept;

    int workCapacity = 512;                        // samples workBuffer holds; set in prepare
    bool followerFree = false, filterFree = false; // audio thread: the members' road marks this block holds
    std::atomic<float> lastEnvelope { 0.0f };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VexleyProcessor)
};
} // namespace vexley
