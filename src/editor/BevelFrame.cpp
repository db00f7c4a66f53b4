/*
 * Shades the four edges of a component as a bevel, with brightness set by a light direction worked
 * out from its place on its monitor. paintBevelFrame takes its depth from bevelDepthFor, turns the
 * screen position into an angle and fills one gradient trapezoid per edge. Nothing is kept between
 * calls, so a moved component shows its new light only once it is painted again.
 */
#include "editor/BevelFrame.h"

#include "foundation/ColorShiftingComponent.h"
#include "foundation/Style.h"

#include <cmath>

namespace vexley
{
float bevelDepthFor (int width, int height) noexcept
{
    // The shorter side decides: 75 pixels give 3.0, less than 50 gives 2, and from 133 upwards the
    // depth stays at 5.32.
    const float s = (float) juce::jmin (width, height) / 25.0f;
    return s < 2.0f ? 2.0f : juce::jmin (s, 5.32f);
}

juce::MouseCursor graphDragCursor()
{
#if VEXLEY_SANITIZER_BUILD
    return juce::MouseCursor::UpDownLeftRightResizeCursor;
#else
    return juce::MouseCursor::DraggingHandCursor;
#endif
}

void paintBevelFrame (juce::Graphics& g, juce::Component* component)
{
    if (component == nullptr)
        return;

    const int w = component->getWidth();
    const int h = component->getHeight();
    const float W = (float) w, H = (float) h;
    const float s = bevelDepthFor (w, h);
    const auto frame = component->findColour (StyleSheet::panelLightColourId);

    // The light comes from above the monitor's centre line; off to a side it leans towards that side.
    float angle = 0.0f; // straight above
    if (component->isShowing() || component->getPeer() != nullptr || component->getParentComponent() != nullptr)
    {
        const auto screen = component->localAreaToGlobal (component->getLocalBounds());
        const juce::Point<int> centre (screen.getX() + screen.getWidth() / 2, screen.getY() + screen.getHeight() / 2);
        const auto monitor = juce::Desktop::getInstance().getDisplays().displays.isEmpty() ? juce::Rectangle<int>()
                                                                                           : monitorAreaAt (centre);
        const int mx = monitor.getX() + monitor.getWidth() / 2;
        // A centre above the screen's top would light the frame from below: keep the light above.
        const double cy = juce::jmax (0, centre.y);
        // A centred component gets pi from atan2, so a full turn in all: cosine 1 and sine 0, the
        // same light as the default 0.
        angle = (float) (std::atan2 ((double) (centre.x - mx), -cy) + juce::MathConstants<double>::pi);
    }

    const float c = std::cos (angle), sn = std::sin (angle);

    struct Edge
    {
        juce::Point<float> a, b, c, d, from, to;
        float factor;
    };
    // Centred, the factors are 0.2 on top, 1.0 below and 0.6 at the sides. Points b and c are
    // inset by s, so neighbouring trapezoids meet along the corner diagonals.
    const Edge edges[] = {
        { { 0, 0 }, { s, s }, { W - s, s }, { W, 0 }, { 0, 0 }, { 0, s }, 0.6f - 0.4f * c },
        { { 0, H }, { s, H - s }, { W - s, H - s }, { W, H }, { 0, H }, { 0, H - s }, 0.6f + 0.4f * c },
        { { W, 0 }, { W - s, s }, { W - s, H - s }, { W, H }, { W, 0 }, { W - s, 0 }, 0.6f - 0.4f * sn },
        { { 0, 0 }, { s, s }, { s, H - s }, { 0, H }, { 0, 0 }, { s, 0 }, 0.6f + 0.4f * sn },
    };

    for (const auto& e : edges)
    {
        const auto k = frame.withMultipliedBrightness (e.factor);
        juce::ColourGradient gradient (k, e.from, frame.withAlpha (0.0f), e.to, false);
        // Holds the edge's colour over the first 60% of the depth; without this stop it would fade
        // from the rim on.
        gradient.addColour (0.6, k);

        juce::Path p;
        p.startNewSubPath (e.a);
        p.lineTo (e.b);
        p.lineTo (e.c);
        p.lineTo (e.d);
        p.closeSubPath();

        g.setGradientFill (gradient);
        g.fillPath (p);
    }
}
} // namespace vexley
