#pragma once

// The envelope follower's history display: the input level (lower two thirds) and the envelope (upper
// third) over the last 300 display steps; a vertical drag sets the threshold.

#include "core/DisplayFeed.h"
#include "foundation/ColorShiftingComponent.h"

#include <juce_events/juce_events.h>

namespace vexley
{
class EnvFollowerProcessor;
class MidiParam;

/** Reads the follower's two display queues (level dB, envelope 0..1) on its 40 ms timer and repaints only
    when values arrived or the threshold's floor moved; paint only draws. Message thread only. The follower
    must outlive the graph. */
class EnvGraph : public ColorShiftingComponent,
                 private juce::Timer
{
public:
    static constexpr int historyLength = 300;
    static constexpr float lowestFloorDb = -100.0f;

    /** threshold may be null: the floor is then -100 dB and the mouse does nothing. */
    explicit EnvGraph (EnvFollowerProcessor* follower, MidiParam* threshold = nullptr);
    ~EnvGraph() override;

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

    /** Moves the waiting queue values into the histories; true when any arrived. */
    bool drainQueues();

    /** The level scale's floor: threshold - 15 dB within -100..0, or -100 without a threshold. */
    float getFloorDb() const noexcept;

    int getLevelWritePosition() const noexcept { return levelWritePosition; }
    int getEnvelopeWritePosition() const noexcept { return envelopeWritePosition; }
    /** The history value i steps after the oldest (i = historyLength - 1 is the newest). */
    float getLevelAt (int i) const noexcept;
    float getEnvelopeAt (int i) const noexcept;

private:
    void timerCallback() override;
    void setThresholdFrom (const juce::MouseEvent&);

    EnvFollowerProcessor* follower;
    DisplayFeed::Attachment feedAttachment; // the follower fills the graph queues while this view lives
    MidiParam* thresholdParam;
    juce::Array<float> levelHistory, envelopeHistory;
    int levelWritePosition = 0;
    int envelopeWritePosition = 0;
    float paintedFloor = lowestFloorDb;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EnvGraph)
};
} // namespace vexley
