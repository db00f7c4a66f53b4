/*
 * Draws an envelope as a filled curve, marks the running stage on it and turns vertical drags into
 * parameter changes. Painting reads the generator's parameters and atomics, turns the times into
 * width shares, builds the outline and the running stage's path in component coordinates, then
 * maps both into an inset area. The timer compares a fresh snapshot with the one kept by the last
 * paint to decide whether to repaint. The mouse handlers share the same width shares: a move picks
 * the stage, a press stores the starting values and a drag writes to the picked stage's parameter.
 */
#include "editor/ADSR_UI.h"

#include "core/ParameterReferencer.h"
#include "core/ParameterValueObject.h"
#include "dsp/ADSR_Generator.h"
#include "editor/BevelFrame.h"
#include "foundation/Style.h"
#include "widgets/OV_Combobox.h"

#include <cmath>

namespace vexley
{
namespace
{
// A missing value object or a non-finite value reads as 0, so NaN from a parameter never reaches
// the geometry, nor the snapshot comparison, where it would differ from itself at each tick.
float plainOf (const MidiParam& p) noexcept
{
    const auto* vo = p.getValueObject();
    const float v = vo != nullptr ? vo->getValue() : 0.0f;
    return std::isfinite (v) ? v : 0.0f;
}

// The conversion's result is checked again, because a finite plain value can still convert to a
// non-finite one.
float normalisedOf (const MidiParam& p) noexcept
{
    const float v = p.convertTo0to1 (plainOf (p));
    return std::isfinite (v) ? v : 0.0f;
}
} // namespace

ADSR_GenGraph::ADSR_GenGraph (ADSR_Generator* g)
    : generator (g)
{
    // The assertion acts in debug builds only, so the methods that use the generator also test for
    // null.
    jassert (generator != nullptr);
    setName ("Envelope");
    setRepaintsOnMouseActivity (true);
    if (generator != nullptr)
        generator->addChangeListener (this);
    setOpaque (true); // the background fill covers every pixel
    startTimer (50);
    setSize (150, 200);
}

ADSR_GenGraph::~ADSR_GenGraph()
{
    stopTimer();
    if (generator != nullptr)
        generator->removeChangeListener (this);
}

//==============================================================================
std::array<float, 4> ADSR_GenGraph::computeStageWidths (float a, float d, float r, bool trigger) noexcept
{
    // With the trigger on, sustain has no duration and takes a fixed fifth of the width; the three
    // times share the other 0.8. For 100, 100 and 200 the shares are 0.2, 0.2, 0.2 and 0.4. With
    // it off, only attack and release count: 1/3, 0, 0 and 2/3.
    if (trigger)
    {
        const float t = a + d + r;
        return { { 0.8f * a / t, 0.8f * d / t, 0.2f, 0.8f * r / t } };
    }
    const float t = a + r;
    return { { a / t, 0.0f, 0.0f, r / t } };
}

float ADSR_GenGraph::stageProgress (int stage, float timeInStage, float attack, float decay, float release) noexcept
{
    float length = 0.0f;
    switch (stage)
    {
        case 1: length = attack; break;
        case 2: length = decay; break;
        case 4: length = release; break;
        default: return 0.0f;
    }
    // A stage of no length has no progress to show (time / 0 is no number).
    const float p = timeInStage / length;
    // The result may pass 1 when the time runs beyond the set length; paint() limits it when
    // placing the marker.
    return std::isfinite (p) && p > 0.0f ? p : 0.0f;
}

bool ADSR_GenGraph::Snapshot::operator== (const Snapshot& o) const noexcept
{
    // Exact float comparison is intended: any difference at all calls for a repaint.
    if (stage != o.stage || time != o.time || level != o.level || trigger != o.trigger)
        return false;
    for (int i = 0; i < 7; ++i)
        if (params[i] != o.params[i])
            return false;
    return true;
}

ADSR_GenGraph::Snapshot ADSR_GenGraph::takeSnapshot() const noexcept
{
    Snapshot s;
    if (generator == nullptr)
        return s;

    s.stage = generator->stage.load (std::memory_order_relaxed);
    // Only a stage with a marker moves with time.
    s.time = (s.stage == 1 || s.stage == 2 || s.stage == 4) ? (float) generator->stageTime.load (std::memory_order_relaxed) : 0.0f;
    s.level = (float) generator->level.load (std::memory_order_relaxed);
    s.trigger = generator->triggerMode.load (std::memory_order_relaxed);
    // Seven entries, matched by position: Snapshot::params, this list, the loop below and the one
    // in operator== must all change together.
    const MidiParam* params[] = { &generator->attackParam, &generator->decayParam, &generator->sustainParam,
                                  &generator->releaseParam, &generator->attackSlopeParam, &generator->decaySlopeParam,
                                  &generator->releaseSlopeParam };
    for (int i = 0; i < 7; ++i)
        s.params[i] = plainOf (*params[i]);
    return s;
}

void ADSR_GenGraph::timerCallback()
{
    // lastPainted changes only in paint(), so a change that happens while the graph is hidden
    // still counts as a difference once it shows again.
    if (isShowing() && ! (takeSnapshot() == lastPainted))
        repaint();
}

void ADSR_GenGraph::changeListenerCallback (juce::ChangeBroadcaster*)
{
    repaint();
}

//==============================================================================
void ADSR_GenGraph::mouseMove (const juce::MouseEvent& e)
{
    if (generator != nullptr)
    {
        // Widths from the current settings, so a move before the first paint finds its stage too.
        stageWidths = computeStageWidths (plainOf (generator->attackParam), plainOf (generator->decayParam),
                                          plainOf (generator->releaseParam), generator->triggerMode.load());
    }

    const float x = (float) e.x;
    const float W = (float) getWidth();
    const auto& w = stageWidths;
    // The shares are summed from the left and the first edge at or beyond the pointer wins. With
    // the trigger off, stages 2 and 3 have no width and are passed over. If no comparison holds,
    // as with NaN shares, the earlier stage stays.
    if (x <= w[0] * W)
        hoveredStage = 1;
    else if (x <= (w[0] + w[1]) * W)
        hoveredStage = 2;
    else if (x <= (w[0] + w[1] + w[2]) * W)
        hoveredStage = 3;
    else if (x <= (w[0] + w[1] + w[2] + w[3]) * W)
        hoveredStage = 4;
    repaint();
}

void ADSR_GenGraph::mouseDown (const juce::MouseEvent&)
{
    if (generator == nullptr)
        return;
    // Ordered by stage, so hoveredStage - 1 indexes it; targets in mouseDrag() must keep the same
    // order.
    dragStart = { { normalisedOf (generator->attackSlopeParam), normalisedOf (generator->decaySlopeParam),
                    normalisedOf (generator->sustainParam), normalisedOf (generator->releaseSlopeParam) } };
}

void ADSR_GenGraph::mouseDrag (const juce::MouseEvent& e)
{
    if (generator != nullptr && hoveredStage >= 1 && hoveredStage <= 4)
    {
        const float dy = (float) juce::roundToInt (e.position.y - e.mouseDownPosition.y);
        MidiParam* targets[] = { &generator->attackSlopeParam, &generator->decaySlopeParam, &generator->sustainParam,
                                 &generator->releaseSlopeParam };
        const int k = hoveredStage - 1;
        // A drag of 100 pixels covers the full range. Sustain is subtracted because y grows
        // downwards, so dragging up raises it: from 0.5, 25 pixels down gives 0.25 for sustain but
        // 0.75 for a slope. Working from the stored start rather than the last value keeps
        // rounding and clamping from building up during the drag.
        const float value = hoveredStage == 3 ? dragStart[(size_t) k] - dy / 100.0f : dragStart[(size_t) k] + dy / 100.0f;
        targets[k]->updateValue (juce::jlimit (0.0f, 1.0f, value), true, 0.0);
    }
    repaint();
}

//==============================================================================
void ADSR_GenGraph::paint (juce::Graphics& g)
{
    const float W = (float) getWidth();
    const float H = (float) getHeight();

    g.fillAll (findColour (StyleSheet::backgroundDeepColourId));
    if (generator == nullptr)
        return;

    // Stored before the early return below, so an envelope that can't be drawn doesn't cause a
    // repaint at every timer tick.
    lastPainted = takeSnapshot();
    const float A = plainOf (generator->attackParam);
    const float D = plainOf (generator->decayParam);
    const float R = plainOf (generator->releaseParam);
    const float s = normalisedOf (generator->sustainParam);
    const bool trigger = generator->triggerMode.load();

    stageWidths = computeStageWidths (A, D, R, trigger);
    const float T = trigger ? A + D + R : A + R;
    // Written as a negated comparison so that NaN is caught too; past this point the width shares
    // are finite.
    if (! (T > 0.0f) || ! std::isfinite (T))
        return;
    // The sustain level's distance from the top, as a share of the height: sustain 0.75 at a
    // height of 200 puts ys at 50. With the trigger off it is 0, so release falls from the peak.
    const float drop = trigger ? 1.0f - s : 0.0f;
    const auto& w = stageWidths;

    // The hue turns with the envelope's total time, by 0.3 of the colour circle for a total of
    // 20000.
    const float h = T * 0.3f / 20000.0f;
    juce::ColourGradient background (findColour (StyleSheet::accentColourId).withRotatedHue (0.5f * h),
                                     (float) (getWidth() / 2), 0.0f,
                                     findColour (StyleSheet::panelLightColourId).withRotatedHue (h).withBrightness (0.0f),
                                     W, H, true);
    background.addColour (0.66, findColour (StyleSheet::panelLightColourId).withRotatedHue (0.8f * h));
    background.addColour (0.8, findColour (StyleSheet::panelLightColourId).withRotatedHue (h));

    const float AS = normalisedOf (generator->attackSlopeParam);
    const float DS = normalisedOf (generator->decaySlopeParam);
    const float RS = normalisedOf (generator->releaseSlopeParam);
    const float x1 = w[0] * W, x2 = (w[0] + w[1]) * W, x3 = (w[0] + w[1] + w[2]) * W, x4 = (w[0] + w[1] + w[2] + w[3]) * W;
    const float ys = drop * H;
    const float xr = trigger ? x3 : x1;

    // Each of these appends to the path's current point, so the caller must already stand at the
    // stage's start. The slope sets the control point's height between the curve's two ends: 0.5
    // gives a straight line, less bows the curve upwards and more makes it sag.
    const auto addAttack = [&] (juce::Path& p) { p.quadraticTo (x1 / 2.0f, H * AS, x1, 0.0f); };
    const auto addDecay = [&] (juce::Path& p) { p.quadraticTo (x1 + (x2 - x1) / 2.0f, DS * ys, x2, ys); };
    const auto addRelease = [&] (juce::Path& p) {
        p.quadraticTo (xr + (x4 - xr) / 2.0f, H - (1.0f - RS) * H * (1.0f - drop), x4, H);
    };

    juce::Path outline;
    outline.startNewSubPath (0.0f, H);
    addAttack (outline);
    if (trigger)
    {
        addDecay (outline);
        outline.lineTo (x3, ys);
    }
    addRelease (outline);

    const int stage = generator->stage.load (std::memory_order_relaxed);
    juce::Path stagePath;
    // These two empty subpaths stretch the bounds to the whole component without drawing anything
    // or adding length. mapToGraph() then scales the single stage exactly as it scales the
    // outline; without them the stage would be blown up to fill the graph.
    stagePath.startNewSubPath (0.0f, 0.0f);
    stagePath.startNewSubPath (W, H);
    switch (stage)
    {
        case 1:
            stagePath.startNewSubPath (0.0f, H);
            addAttack (stagePath);
            break;
        case 2:
            stagePath.startNewSubPath (x1, 0.0f);
            addDecay (stagePath);
            break;
        case 3:
            stagePath.startNewSubPath (x2, ys);
            stagePath.lineTo (x2 + 0.2f * W, ys);
            break;
        case 4:
            stagePath.startNewSubPath (xr, ys);
            addRelease (stagePath);
            break;
        default:
            break;
    }
    const float p = stageProgress (stage, (float) generator->stageTime.load (std::memory_order_relaxed), A, D, R);

    const auto mapToGraph = [W, H] (juce::Path& path) {
        const auto box = path.getBounds();
        if (box.getWidth() <= 0.0f || box.getHeight() <= 0.0f)
            return;
        // Leaves 4 pixels at the left, right and bottom and 8 at the top: at 150 x 200 the shape
        // spans x 4 to 146 and y 8 to 196.
        path.applyTransform (juce::AffineTransform::translation (-box.getX(), -box.getY())
                                 .scaled ((W - 8.0f) / box.getWidth(), (H - 12.0f) / box.getHeight())
                                 .translated (4.0f, 8.0f));
    };
    mapToGraph (outline);
    mapToGraph (stagePath);

    g.setGradientFill (background);
    g.strokePath (outline, juce::PathStrokeType (1.2f, juce::PathStrokeType::curved, juce::PathStrokeType::butt));
    g.fillPath (outline);
    // The dark layer covers the inside only, which leaves the outer half of the gradient stroke
    // bright as a rim.
    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0xcc));
    g.fillPath (outline);

    const float v = juce::jlimit (0.0f, 1.0f, lastPainted.level);
    const auto stageColour = findColour (StyleSheet::accentColourId).withBrightness (0.5f + 0.5f * v).withRotatedHue (0.1f * v);
    g.setColour (stageColour);
    g.strokePath (stagePath, juce::PathStrokeType (2.2f, juce::PathStrokeType::curved, juce::PathStrokeType::butt));

    if (p != 0.0f)
    {
        const float length = stagePath.getLength (juce::AffineTransform(), 0.6f);
        // The length is measured after mapping, with the same tolerance as the point lookup. The
        // limit holds the marker at the stage's end when p passes 1.
        const auto point = stagePath.getPointAlongPath (juce::jmin (p * length, length), juce::AffineTransform(), 0.6f);
        if (std::isfinite (point.x) && std::isfinite (point.y))
        {
            const auto glow = stageColour.withRotatedHue (0.1f * v).withMultipliedBrightness (1.0f + 0.3f * v);
            const float radius = 7.0f * v + 4.0f;
            g.setGradientFill (juce::ColourGradient (glow, point, glow.withAlpha (0.0f), point.translated (radius, 0.0f), true));
            // Filling everything paints just the glow, since the gradient is fully transparent
            // from its radius outwards; that radius runs from 4 to 11 pixels with the level.
            g.fillAll();
        }
    }

    // The button test keeps the tint while a drag leaves the component.
    if (isMouseOver (false) || isMouseButtonDown (false))
    {
        float edges[5] = { 4.0f, 0.0f, 0.0f, 0.0f, 0.0f };
        float sum = 0.0f;
        for (int k = 0; k < 4; ++k)
        {
            sum += w[(size_t) k];
            // Uses the 4 pixel side inset of mapToGraph(), so the tint lines up with the drawn
            // stages. Shares of 0.2, 0.2, 0.2 and 0.4 at width 150 give edges at 4, 32.4, 60.8,
            // 89.2 and 146.
            edges[k + 1] = 4.0f + sum * (W - 8.0f);
        }
        const int k = hoveredStage;
        const bool tinted = k >= 1 && k <= 4 && (trigger || k == 1 || k == 4);
        if (tinted)
        {
            const float left = (! trigger && k == 4) ? edges[1] : edges[k - 1];
            g.setColour (findColour (StyleSheet::textColourId).withAlpha ((juce::uint8) 0x21));
            g.fillRect (juce::Rectangle<float> (left, 4.0f, edges[k] - left, H - 8.0f));
        }
    }

    paintShine (g, this);
    paintBevelFrame (g, this);
}
} // namespace vexley
