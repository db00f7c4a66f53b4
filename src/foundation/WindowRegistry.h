#pragma once

// Which processor each open window belongs to, beside activeSettingsWindows (MessageSink.h). A window that
// shows a processor's parameters must not outlive it: the processor's destructor closes the windows
// recorded for it, hosted or floating. Windows recorded for nobody are left to the window kit.

#include <juce_audio_processors/juce_audio_processors.h>

namespace vexley::windows
{
/** Records that window shows something of owner (one window may have several owners). Message thread. */
void addOwner (juce::Component* window, const juce::AudioProcessor* owner);

/** Forgets a window; its destructor calls it. Message thread. */
void forget (juce::Component* window);

/** The windows recorded for owner, in the order they were recorded. Message thread. */
juce::Array<juce::Component*> ownedBy (const juce::AudioProcessor* owner);

/** Whether the window is recorded for anybody. Message thread. */
bool hasOwner (const juce::Component* window);

/** Deletes every window recorded for owner, at once. On the message thread directly; elsewhere under a
    message-manager lock (when that cannot be gained, nothing is deleted). Any thread but the audio thread. */
void closeWindowsOf (const juce::AudioProcessor* owner);
} // namespace vexley::windows
