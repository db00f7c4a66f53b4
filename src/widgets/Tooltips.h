#pragma once

// The window kit's least form: a framed settings window that floats on the desktop. Messages to the user
// go through foundation/MessageSink.h.

#include "foundation/MessageSink.h"

namespace vexley
{
/** A framed window around a settings panel. This is its least form: it can float on the desktop and is
    listed in activeSettingsWindows while it does. Message thread only. */
class SettingsWindow : public juce::Component
{
public:
    SettingsWindow() = default;
    ~SettingsWindow() override;

    /** Moves the window onto the desktop as a temporary window and lists it; a second call does nothing. */
    void placeOnDesktop();

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SettingsWindow)
};

} // namespace vexley
