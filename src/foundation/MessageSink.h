#pragma once

// Messages to the user and the list of floating settings windows, as the processors see them.
//
// Every message goes through displayMessageWindow, which keeps a short record of it (the tests and the
// diagnostics read it) and hands it to the presenter: the toast window once the window kit installs it,
// nothing before that. Processors reach the user only through here, never through the widgets.

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace vexley
{
/** Shows a short message to the user and returns at once. Any thread but the audio thread: the presenter
    runs under a message-manager lock taken for the calling thread; a juce::Thread that is asked to stop
    while waiting for it drops the presentation (the message is still recorded). */
void displayMessageWindow (const juce::String& text);

/** As above, about a component the user is working with (the knob being learnt): the presenter shows it over
    that component's window, beside it. Message thread when about is not null. */
void displayMessageWindow (const juce::String& text, juce::Component* about);

namespace messages
{
/** Shows one message, about a component or none (null); called with the message-manager lock held. */
using Presenter = std::function<void (const juce::String& text, juce::Component* about)>;

/** Installs the presenter (an empty one only records). Message thread. Returns the previous one. */
Presenter setPresenter (Presenter presenter);

/** Hears every message as well, on the thread that shows it, before the presenter (the plug-in format's
    entry passes them on to the host); empty for none. Any thread. Returns the previous one. */
using Observer = std::function<void (const juce::String&)>;
Observer setObserver (Observer observer);

/** What runs before a message's window is made: the plug-in's binding puts its X error handlers in there, as it
    does before an editor's window (a window made under a bare X server meets atoms no window manager made).
    None by default. Set once, before any message is shown. */
void setBeforeWindows (void (*hook)()) noexcept;

/** Runs that hook, when there is one. Message thread, or with the message-manager lock held. */
void beforeWindows();

/** Records the message and tells the observer, as displayMessageWindow does, but shows nothing: for a caller
    that shows it itself. Any thread but the audio thread. */
void recordShown (const juce::String& text);

/** The most recent messages, oldest first (at most maxRecorded). Any thread. */
juce::StringArray getRecent();

/** Forgets the recorded messages. Any thread. */
void clearRecent();

constexpr int maxRecorded = 100;
} // namespace messages

/** The settings windows currently floating on the desktop, in the order they were placed. The windows
    add and remove themselves; the top-level processor takes them off the desktop when it goes. Message
    thread only. */
extern juce::Array<juce::Component*> activeSettingsWindows;
} // namespace vexley
