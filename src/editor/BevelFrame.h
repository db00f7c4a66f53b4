#pragma once

// The lit bevel frame with which every graph view finishes its painting, and the graphs' drag cursor.

#include <juce_gui_basics/juce_gui_basics.h>

namespace vexley
{
/** Bevel depth for a component of w x h: min(w, h) / 25, at least 2 and at most 5.32. */
float bevelDepthFor (int width, int height) noexcept;

/** Four gradient trapezoids along the edges of component, in its colour 10020, lit from above: the light's
    angle follows the component's place on its monitor (the top edge is never lighter than the bottom one).
    Without a display the light stands straight above. Message thread. */
void paintBevelFrame (juce::Graphics& g, juce::Component* component);

/** The cursor of graphs that are dragged in: the framework's dragging hand. Sanitizer builds use the
    four-way arrow instead: the framework decodes its hand from an embedded GIF with a read before its table,
    which the undefined-behaviour checker stops at. Message thread. */
juce::MouseCursor graphDragCursor();
} // namespace vexley
