#pragma once

// Dragging a local file out of the plug-in to another application: one replaceable function, so that tests
// (where no receiving application exists) record which file would leave, and so that only a plain local file
// ever does.

#include <juce_core/juce_core.h>

#include <functional>

namespace vexley::platform
{
/** Hands one file to the system's drag and drop; returns whether a drag was started. */
using FileDragger = std::function<bool (const juce::File&)>;

/** Drags the file out with the current dragger, only when isDraggableFile accepts it. Message thread. */
bool dragFileOut (const juce::File& file);

/** Replaces the dragger and returns the one it replaces; an empty function brings back the default.
    Any thread. */
FileDragger setFileDragger (FileDragger dragger);

/** Whether a file may leave: an existing plain file given by an absolute path. */
bool isDraggableFile (const juce::File& file);

/** The default dragger: the framework's external drag of that one file (copied by the target, not moved). */
bool performExternalFileDrag (const juce::File& file);
} // namespace vexley::platform
