/*
 * Draws the follower's recent input level and envelope as two scrolling curves and lets the mouse
 * set a threshold. Values go from the follower's two queues, through the timer's drain, into two
 * ring histories that paint reads without changing. Each history has its own write position, which
 * is also the place of its oldest value. The floor ties the parts together: it comes from the
 * threshold, it scales the level curve, and a change of it since the last paint is enough for a
 * repaint.
 */
#include "editor/EnvGraph.h"

#include "core/ParameterReferencer.h"
#include "core/ParameterValueObject.h"
#include "dsp/Envelope_Follower.h"
#include "editor/BevelFrame.h"
#include "foundation/Style.h"
#include "widgets/OV_Combobox.h"

namespace vexley
{
EnvGraph::EnvGraph (EnvFollowerProcessor* f, MidiParam* threshold)
    : follower (f), feedAttachment (f != nullptr ? &f->graphFeed : nullptr), thresholdParam (threshold)
{
    // A null follower stops a debug build here; otherwise the view shows its zero-filled
    // histories, since drainQueues returns early.
    jassert (follower != nullptr);
    // Both arrays hold historyLength values from the start, so the wrapped indices are valid
    // before the first queue value comes.
    levelHistory.insertMultiple (0, 0.0f, historyLength);
    envelopeHistory.insertMultiple (0, 0.0f, historyLength);
    setOpaque (true); // the background fill covers every pixel
    startTimer (40);
}

EnvGraph::~EnvGraph()
{
    stopTimer();
}

//==============================================================================
void EnvGraph::mouseDown (const juce::MouseEvent& e)
{
    setThresholdFrom (e);
}

void EnvGraph::mouseDrag (const juce::MouseEvent& e)
{
    setThresholdFrom (e);
}

// The top edge gives 1 and the bottom edge 0: y = 50 in a height of 200 gives 0.75. The height
// test prevents a division by zero.
void EnvGraph::setThresholdFrom (const juce::MouseEvent& e)
{
    if (thresholdParam == nullptr || getHeight() <= 0)
        return;

    // Not clamped here: the parameter keeps its own limits.
    thresholdParam->updateValue (1.0f - (float) e.y / (float) getHeight(), true, 0.0);
}

//==============================================================================
bool EnvGraph::drainQueues()
{
    if (follower == nullptr)
        return false;

    bool arrived = false;
    if (follower->graphQueueA.getNumReady() > 0)
    {
        const int n = follower->graphQueueA.writeToArray (&levelHistory, levelWritePosition);
        // Moves past the new values and wraps: 10 values written from 295 leave the position at 5,
        // where the oldest value now is.
        levelWritePosition = (levelWritePosition + n) % historyLength;
        arrived = arrived || n > 0;
    }
    if (follower->graphQueueB.getNumReady() > 0)
    {
        const int n = follower->graphQueueB.writeToArray (&envelopeHistory, envelopeWritePosition);
        envelopeWritePosition = (envelopeWritePosition + n) % historyLength;
        arrived = arrived || n > 0;
    }
    return arrived;
}

float EnvGraph::getFloorDb() const noexcept
{
    if (thresholdParam == nullptr)
        return lowestFloorDb;

    const auto* vo = thresholdParam->getValueObject();
    const float threshold = vo != nullptr ? vo->getValue() : 0.0f;
    // A threshold of -20 gives a floor of -35; one of -95 would give -110 and is held at -100.
    const float floor = threshold - 15.0f;
    return std::isfinite (floor) ? juce::jlimit (lowestFloorDb, 0.0f, floor) : lowestFloorDb;
}

float EnvGraph::getLevelAt (int i) const noexcept
{
    // With the write position at 5, i = 0 reads index 5 (the oldest) and i = 299 wraps to index 4
    // (the newest).
    return levelHistory[(i + levelWritePosition) % historyLength];
}

float EnvGraph::getEnvelopeAt (int i) const noexcept
{
    return envelopeHistory[(i + envelopeWritePosition) % historyLength];
}

void EnvGraph::timerCallback()
{
    // Only new values or a moved floor change the picture.
    const bool arrived = drainQueues();
    if (arrived || getFloorDb() != paintedFloor)
        repaint();
}

//==============================================================================
void EnvGraph::paint (juce::Graphics& g)
{
    const int w = getWidth();
    const int h = getHeight();
    const float W = (float) w;

    g.fillAll (findColour (StyleSheet::backgroundDeepColourId));

    const float floor = getFloorDb();
    // Kept so that the timer can tell whether the scale has moved since this picture.
    paintedFloor = floor;

    // The two anchor points fix the scale (0 dB and the floor); the oldest value comes first.
    juce::Path levelPath;
    levelPath.startNewSubPath (0.0f, 0.0f);
    levelPath.startNewSubPath (0.0f, -floor);
    juce::Path envelopePath;
    envelopePath.startNewSubPath (0.0f, 0.0f);
    envelopePath.startNewSubPath (0.0f, 1.0f);

    for (int i = 0; i < historyLength; ++i)
    {
        const float level = getLevelAt (i);
        const float env = getEnvelopeAt (i);
        // Levels are negated because y grows downward: -20 dB lies at 20, below 0 dB. Values that
        // are not finite go to the floor, so that one of them cannot spoil the bounds that scale
        // the whole curve.
        levelPath.lineTo ((float) i, -juce::jmax (std::isfinite (level) ? level : floor, floor));
        envelopePath.lineTo ((float) i, std::isfinite (env) ? env : 0.0f);
    }
    // Ends on the floor and closes back along it to the second anchor, so the outline includes its
    // base line.
    levelPath.lineTo ((float) (historyLength - 1), -floor);
    levelPath.closeSubPath();
    envelopePath.lineTo ((float) (historyLength - 1), 1.0f);

    const auto levelBox = levelPath.getBounds();
    const auto envelopeBox = envelopePath.getBounds();
    // A floor of 0 dB with no level above it leaves the level box without height. Scaling would
    // then divide by zero, so only the background is painted.
    if (levelBox.getHeight() < 0.01f || envelopeBox.getHeight() < 0.01f || levelBox.getWidth() <= 0.0f)
        return;

    const int third = h / 3;
    const int twoThirds = (2 * h) / 3;

    // The box moves to the origin before scaling, so that the last translation alone decides its
    // place. In a height of 300 the level spans y 100 to 292 and the envelope y 8 to 108.
    levelPath.applyTransform (juce::AffineTransform::translation (-levelBox.getX(), -levelBox.getY())
                                  .scaled ((W - 8.0f) / levelBox.getWidth(), ((float) twoThirds - 8.0f) / levelBox.getHeight())
                                  .translated (4.0f, (float) third));
    envelopePath.applyTransform (juce::AffineTransform::translation (-envelopeBox.getX(), -envelopeBox.getY())
                                     .scaled ((W - 8.0f) / envelopeBox.getWidth(), (float) third / envelopeBox.getHeight())
                                     .translated (4.0f, 8.0f));

    const juce::PathStrokeType levelStroke (0.7f, juce::PathStrokeType::curved, juce::PathStrokeType::butt);
    g.setColour (findColour (StyleSheet::textColourId).withBrightness (0.4f));
    g.strokePath (levelPath, levelStroke);

    const juce::PathStrokeType envelopeStroke (1.1f, juce::PathStrokeType::curved, juce::PathStrokeType::butt);
    g.setColour (findColour (StyleSheet::accentColourId).withBrightness (0.4f));
    g.strokePath (envelopePath, envelopeStroke);

    // The bottom of the level scale.
    g.setColour (juce::Colours::lightgrey.withAlpha ((juce::uint8) 0xc4));
    if (w > 0)
        g.fillRect (0, third + twoThirds, w, 1);

    paintBevelFrame (g, this);
    paintShine (g, this);
}
} // namespace vexley
