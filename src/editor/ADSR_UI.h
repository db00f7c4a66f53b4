#pragma once

// The ADSR graph: the follower's envelope as a shape, the running stage highlighted with a glowing marker
// at its progress, and drags that bend the attack, decay and release curves and set the sustain level.

#include "foundation/ColorShiftingComponent.h"

#include <juce_events/juce_events.h>

#include <array>

namespace vexley
{
class ADSR_Generator;

/** Reads the generator's atomics and parameters only. Its 50 ms timer repaints only when what it shows has
    changed (stage, progress, envelope value, a parameter); a change message of the generator repaints at
    once. Message thread only. The generator must outlive the graph. */
class ADSR_GenGraph : public ColorShiftingComponent,
                      public juce::ChangeListener,
                      private juce::Timer
{
public:
    /** Named "Envelope", 150 x 200, listening to the generator's change messages. */
    explicit ADSR_GenGraph (ADSR_Generator* generator);
    ~ADSR_GenGraph() override;

    void mouseMove (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override {}
    void paint (juce::Graphics&) override;
    void resized() override {}
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    /** The shares of the width that attack, decay, sustain and release take (set by each paint). */
    const std::array<float, 4>& getStageWidths() const noexcept { return stageWidths; }
    /** 0: none; 1..4: attack, decay, sustain, release. */
    int getHoveredStage() const noexcept { return hoveredStage; }

    /** The stage widths for times A, D, R (ms) in either mode; all NaN when the total is 0. */
    static std::array<float, 4> computeStageWidths (float attack, float decay, float release, bool triggerMode) noexcept;

    /** Where the marker sits along the stage path (0..1+), or 0 when it shows none; never NaN. */
    static float stageProgress (int stage, float timeInStage, float attack, float decay, float release) noexcept;

private:
    struct Snapshot
    {
        int stage = -1;
        float time = 0.0f, level = 0.0f;
        float params[7] {};
        bool trigger = true;
        bool operator== (const Snapshot&) const noexcept;
    };

    Snapshot takeSnapshot() const noexcept;
    void timerCallback() override;

    ADSR_Generator* generator;
    std::array<float, 4> stageWidths { { 0.0f, 0.0f, 0.0f, 0.0f } };
    std::array<float, 4> dragStart { { 0.0f, 0.0f, 0.0f, 0.0f } };
    int hoveredStage = 0;
    Snapshot lastPainted;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ADSR_GenGraph)
};
} // namespace vexley
