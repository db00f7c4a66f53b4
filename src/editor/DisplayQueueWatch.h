#pragma once

// Hands on the window system's events that wait in the client library's queue unseen by the message loop.

#include <juce_events/juce_events.h>

namespace vexley
{
/** The framework's message loop learns of the window system's events when the display connection becomes
    readable. An event that another call read off that connection first (the GL driver's round trips on the render
    thread, or one of the framework's own, such as asking where the pointer is) waits in the client library's queue
    instead, where the loop does not look until more arrive: a click could wait there until the pointer moved. While
    a window of ours is open this looks at that queue every tick and hands on what waits: the editors share one.
    Message thread. */
class DisplayQueueWatch : private juce::Timer
{
public:
    DisplayQueueWatch();
    ~DisplayQueueWatch() override;

    /** The display connection among the descriptors the message loop waits on: the socket with an address at its
        other end (the loop's own wake-up pair has none). -1 when there is none (no window has been made yet). */
    static int displayConnection();

    static constexpr int tickMs = 20;

private:
    void timerCallback() override;

    JUCE_DECLARE_NON_COPYABLE (DisplayQueueWatch)
};
} // namespace vexley
