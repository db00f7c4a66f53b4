#pragma once

// Messages to the user and the list of floating settings windows.
//
// Every message goes through displayMessageWindow, which keeps a short record of it (the tests and the
// diagnostics read it) and hands it to the presenter: the toast window once the window kit installs it,
// nothing before that.

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace vexley
{
/** Shows a short message to the user and returns at once. Any thread but the audio thread: the presenter
    runs under a message-manager lock taken for the calling thread; a juce::Thread that is asked to stop
    while waiting for it drops the presentation (the message is still recorded). */
void displayMessageWindow (const juce::String& text);

namespace messages
{
/** Shows one message; called with the message-manager lock held. */
using Presenter = std::function<void (const juce::String&)>;

/** Installs the presenter (an empty one only records). Message thread. Returns the previous one. */
Presenter setPresenter (Presenter presenter);

/** The most recent messages, oldest first (at most maxRecorded). Any thread. */
juce::StringArray getRecent();

/** Forgets the recorded messages. Any thread. */
void clearRecent();

constexpr int maxRecorded = 100;
} // namespace messages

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

/** The settings windows currently floating on the desktop, in the order they were placed. The windows
    add and remove themselves; the top-level processor takes them off the desktop when it goes. Message
    thread only. */
extern juce::Array<SettingsWindow*> activeSettingsWindows;
} // namespace vexley
