#pragma once

// The window kit: the toast (DisplayWindow) with displayMessageBox and the presenter that shows every
// displayMessageWindow as one, the framed panel window (SettingsWindow) and asIdentifier; the dimmed screen
// that hosts a panel window (Screen) and openEditorWindow, the one way a window goes up on one.

#include "foundation/ColorShiftingComponent.h"
#include "foundation/MessageSink.h"
#include "foundation/globals.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <functional>
#include <memory>

namespace vexley
{
/** The text reduced to the ASCII letters, digits and underscores it holds, in their order. Any thread. */
juce::String asIdentifier (const juce::String& text);

/** Records the message and starts a toast just below parent (above it where the screen ends first), never
    over it, no wider than parent (the text wrapped to it), that moves onto the desktop at its first tick; a
    null parent, or no display at all, shows it as displayMessageWindow does. Message thread. */
void displayMessageBox (juce::Component* parent, const juce::String& text);

/** Makes the toast the presenter of displayMessageWindow: with a display, each message becomes a
    DisplayWindow; without one the message is only recorded. Returns the presenter it replaced. Any thread. */
messages::Presenter installToastPresenter();

/** Hides c now and deletes it on the next turn of the message loop (unless someone deleted it before), so
    that no frame of the callback that closed it touches freed memory. Message thread. */
void deleteOnNextTurn (juce::Component* c);

/** The toast: one line of text (or lines wrapped to a panel) that shows at its full size for as long as it
    takes to read (readingMsFor), then fades out in place over fadeMs and deletes itself; it never shrinks
    under its text. Creators allocate it with new and never keep or delete it. Its width is 15 pixels per
    character plus 80, at most maxToastWidth: a longer text wraps into lines there. It shows the first maxShownCharacters characters of
    a longer text. On the desktop it lies inside the user area of its display (the main one, or that of the
    window it tells about) and over no other toast (the oldest make room when the screen is full). Message
    thread (or a thread holding the message-manager lock, for the constructor). */
class DisplayWindow : public ColorShiftingComponent,
                      public juce::Timer,
                      public juce::DeletedAtShutdown
{
public:
    /** The flag is not read. */
    explicit DisplayWindow (const juce::String& text, bool unused = false);
    ~DisplayWindow() override;

    void paint (juce::Graphics&) override;
    void timerCallback() override;

    /** 15 × characters + 80, capped at maxWidth when that is above 0. */
    static int widthFor (const juce::String& text, int maxWidth);

    /** How long the toast shows whole once it is on the desktop: 1.5 s plus 60 ms a character (a slow
        reader's pace), within minReadingMs..maxReadingMs. */
    static int readingMsFor (const juce::String& text);

    static constexpr int minReadingMs = 2500, maxReadingMs = 9000, fadeMs = 1000;

    /** The widest a toast grows: past it the words wrap, as a line across the screen is not read. */
    static constexpr int maxToastWidth = 600;

    /** The most characters a toast shows; the whole text is in the record of messages. */
    static constexpr int maxShownCharacters = 300;

    /** Narrows the toast to maxWidth when it is wider, wrapping the text into lines and growing to hold them. */
    void wrapTo (int maxWidth);

    /** Starts the toast over the window that holds c, beside c (below it, or above where the window ends
        first) and within that window on its display, wrapped to the window's width. On the desktop it never
        covers c, and keeps to that window while there is room there beside the other toasts, else to the
        window's display. Nothing when c is not showing. */
    void placeBeside (juce::Component& c);

    /** Starts the toast in the middle of window (a top-level window on the screen), wrapped to its width, and keeps
        it there on the desktop while there is room beside the other toasts, else on the window's display. Nothing
        when window is not showing. */
    void placeOver (juce::Component& window);

    /** Toasts alive now. Any thread. */
    static int getNumAlive() noexcept { return alive.load(); }

    juce::String message;
    float tickCount = 0.0f;
    std::unique_ptr<juce::ComponentAnimator> animator;

private:
    /** Where the toast goes on the screen: wanted, moved into the main display's user area and off the other
        toasts. */
    juce::Rectangle<int> placeOnScreen (juce::Rectangle<int> wanted);

    /** Keeps the toast to the window that holds c on its display, wrapped to its width; false when c is not showing. */
    bool keepToWindowOf (juce::Component& c);

    static std::atomic<int> alive;
    juce::Rectangle<int> window; // on the screen: the window it tells about, within its display; empty for none
    juce::Rectangle<int> about;  // on the screen: the control it tells about, kept clear; empty for none
    int readingMs;
    juce::uint32 shownSince = 0; // when it went on the desktop
    bool fading = false;
    bool finished = false;
    bool wrapped = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DisplayWindow)
};

/** A framed panel with a title strip, "X" and "Desktop" buttons. It owns its content and deletes itself (and
    the content) when the content hides or "X" is pressed. Hosted on a Screen at first; "Desktop" or a press on
    the title strip makes it a free, draggable desktop window listed in activeSettingsWindows. A window given
    an owner processor is closed by that processor's destructor (foundation/WindowRegistry.h). Message thread. */
class SettingsWindow : public ColorShiftingComponent,
                       public juce::ComponentListener
{
public:
    /** Takes ownership of content, which must not be null. */
    SettingsWindow (const juce::String& title, juce::Component* content);
    ~SettingsWindow() override;

    /** Moves the window from its parent onto the desktop and lists it; nothing when it is already on the
        desktop or has no parent. */
    void placeOnDesktop();

    /** Records the processor whose parameters the window shows (null does nothing). */
    void setOwner (const juce::AudioProcessor* owner);

    juce::Component* getContent() const noexcept { return content.get(); }
    const juce::String& getTitle() const noexcept { return title; }

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override;
    void childBoundsChanged (juce::Component* child) override;
    void componentVisibilityChanged (juce::Component& component) override;

    /** Content deleted by someone else (a DeletedAtShutdown content at the framework's shut-down): the
        window lets go of it and closes, so it is deleted exactly once. */
    void componentBeingDeleted (juce::Component& component) override;

    static constexpr int titleHeight = 30;

    juce::TextButton closeButton { "X" };
    juce::DrawableButton desktopButton { "Desktop", juce::DrawableButton::ImageFitted };

private:
    void close();

    juce::SharedResourcePointer<MySharedData> sharedData;
    juce::String title;
    std::unique_ptr<juce::Component> content;
    juce::ComponentDragger dragger;
    bool closing = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SettingsWindow)
};
/** The dimmed, always-on-top overlay over the main display's user area that hosts one component (a
    SettingsWindow) centred on it. It owns the content and deletes itself, with the content, on a press beside
    the content or when the content hides; when the content leaves it or is deleted by someone else it lets
    go of it first. Creators allocate it with new and keep no pointer. Without content or without a display
    it stays hidden and off the desktop until the module unloads. Message thread. */
class Screen : public juce::Component,
               public juce::ComponentListener,
               public juce::DeletedAtShutdown
{
public:
    /** The function is not kept (callers pass an empty one). */
    explicit Screen (juce::Component* content, std::function<void (juce::Component*)> onClose = {});
    ~Screen() override;

    void mouseDown (const juce::MouseEvent&) override;
    void childrenChanged() override;
    void paint (juce::Graphics&) override;
    void resized() override;
    void componentVisibilityChanged (juce::Component&) override;
    void componentBeingDeleted (juce::Component&) override;

    juce::Component* getContent() const noexcept { return content.get(); }

private:
    void letGoOfContent();
    void close();

    std::unique_ptr<juce::Component> content;
    bool closing = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Screen)
};

/** Puts content (owned from now on; null does nothing) in a SettingsWindow titled title on a new Screen, the
    window recorded for owner (may be null). Returns the window. Message thread. */
SettingsWindow* openEditorWindow (const juce::String& title, juce::Component* content, const juce::AudioProcessor* owner);

} // namespace vexley
