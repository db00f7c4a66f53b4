#include "widgets/Tooltips.h"

#include "foundation/Style.h"
#include "foundation/WindowRegistry.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace vexley
{
namespace
{
const juce::Displays::Display* primaryDisplay()
{
    return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
}

/** A wrapped toast's text: a smaller face than one line's, with this margin on every side. */
const juce::Font wrappedFont (18.0f, juce::Font::bold);
constexpr int wrappedMargin = 10;

/** Room kept between toasts, and between a toast and the component it tells about. */
constexpr int toastGap = 6;

/** The toasts on the desktop now, oldest first (message thread). It goes with the library's statics (nothing of
    it stays on the heap once the library is unloaded); a toast deleted after that, when the framework was left
    to the process's end, finds it gone and has nothing to take itself off. */
struct ToastList
{
    std::vector<DisplayWindow*> toasts;
    ~ToastList() { gone = true; }
    static inline bool gone = false; // constant-initialised: readable for as long as the library is mapped
};

ToastList& toastList()
{
    static ToastList list;
    return list;
}

std::vector<DisplayWindow*>& toastsOnScreen() { return toastList().toasts; }

/** The text a toast shows: a long one cut after maxShownCharacters characters. Walks no further than that,
    whatever the text's length. */
juce::String shownPartOf (const juce::String& text)
{
    auto p = text.getCharPointer();
    for (int i = 0; i < DisplayWindow::maxShownCharacters; ++i, ++p)
        if (p.isEmpty())
            return text;
    if (p.isEmpty())
        return text;
    return juce::String (text.getCharPointer(), p) + juce::String (juce::CharPointer_UTF8 ("\xe2\x80\xa6"));
}

/** Where a toast of these bounds goes in the area without covering another toast, nor keepClear (the control
    it tells about, when not empty): as near to them as there is room (below or above the others), else nothing. */
std::optional<juce::Rectangle<int>> freePlaceFor (juce::Rectangle<int> wanted, juce::Rectangle<int> area, const DisplayWindow* self,
                                                  juce::Rectangle<int> keepClear)
{
    wanted = wanted.withSize (juce::jmin (wanted.getWidth(), area.getWidth()), juce::jmin (wanted.getHeight(), area.getHeight()))
                 .constrainedWithin (area);

    std::vector<juce::Rectangle<int>> taken;
    for (auto* t : toastsOnScreen())
        if (t != self)
            taken.push_back (t->getScreenBounds());
    if (! keepClear.isEmpty())
        taken.push_back (keepClear);

    const auto isFree = [&] (juce::Rectangle<int> r) {
        return std::none_of (taken.begin(), taken.end(), [&] (const auto& other) { return other.expanded (toastGap / 2).intersects (r); });
    };

    std::vector<int> tops { wanted.getY() };
    for (const auto& other : taken)
    {
        tops.push_back (other.getBottom() + toastGap);
        tops.push_back (other.getY() - toastGap - wanted.getHeight());
    }

    std::optional<juce::Rectangle<int>> best;
    for (const auto top : tops)
    {
        const auto candidate = wanted.withY (top);
        if (! area.contains (candidate) || ! isFree (candidate))
            continue;
        if (! best || std::abs (top - wanted.getY()) < std::abs (best->getY() - wanted.getY()))
            best = candidate;
    }
    return best;
}

/** The window of the plug-in's editor the user works in, when one shows: the one that holds the keyboard focus,
    else the one put up last. Null when none shows. */
juce::Component* editorWindowShown()
{
    const auto holdsAnEditor = [] (juce::Component* window) {
        if (window == nullptr || ! window->isShowing() || dynamic_cast<DisplayWindow*> (window) != nullptr)
            return false;
        if (dynamic_cast<juce::AudioProcessorEditor*> (window) != nullptr)
            return true;
        for (auto* child : window->getChildren())
            if (dynamic_cast<juce::AudioProcessorEditor*> (child) != nullptr)
                return true;
        return false;
    };

    if (auto* focused = juce::Component::getCurrentlyFocusedComponent())
        if (auto* top = focused->getTopLevelComponent(); holdsAnEditor (top))
            return top;

    auto& desktop = juce::Desktop::getInstance();
    for (int i = desktop.getNumComponents(); --i >= 0;)
        if (auto* window = desktop.getComponent (i); holdsAnEditor (window))
            return window;
    return nullptr;
}

juce::GlyphArrangement wrappedLines (const juce::String& text, int width)
{
    juce::GlyphArrangement lines;
    lines.addJustifiedText (wrappedFont, text, (float) wrappedMargin, (float) wrappedMargin,
                            (float) (width - 2 * wrappedMargin), juce::Justification::horizontallyCentred);
    return lines;
}
} // namespace

juce::String asIdentifier (const juce::String& text)
{
    return text.retainCharacters ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_");
}

void deleteOnNextTurn (juce::Component* c)
{
    if (c == nullptr)
        return;

    c->setVisible (false);
    juce::MessageManager::callAsync ([safe = juce::Component::SafePointer<juce::Component> (c)] { delete safe.getComponent(); });
}

messages::Presenter installToastPresenter()
{
    return messages::setPresenter ([] (const juce::String& text, juce::Component* about) {
        // Called under the message-manager lock. Without a display there is nowhere to show it: the record stays.
        messages::beforeWindows();
        if (primaryDisplay() == nullptr)
            return;

        StyleSheet::getDefault(); // the first window of a process may be this one
        auto* toast = new DisplayWindow (text);
        if (about != nullptr)
            toast->placeBeside (*about);
        else if (auto* editor = editorWindowShown()) // where the user looks, not the screen's middle
            toast->placeOver (*editor);
    });
}

void displayMessageBox (juce::Component* parent, const juce::String& text)
{
    // Without a display the animator has no screen to measure: the message is only recorded.
    if (parent == nullptr || primaryDisplay() == nullptr)
    {
        displayMessageWindow (text);
        return;
    }

    messages::recordShown (text);
    auto* toast = new DisplayWindow (text);
    toast->wrapTo (parent->getWidth());
    toast->setVisible (true);
    parent->addChildComponent (toast);
    // Beside the component, never over it: a toast takes the clicks where it lies, and the component's
    // buttons and fields stay free to use while it is read. Below it, or above where the screen ends first.
    const auto below = juce::Rectangle<int> (toast->getWidth(), toast->getHeight())
                           .withCentre ({ parent->getWidth() / 2, 0 })
                           .withY (parent->getHeight() + toastGap);
    const auto area = primaryDisplay()->userArea;
    const auto parentOnScreen = parent->getScreenBounds();
    if (parentOnScreen.getBottom() + toastGap + toast->getHeight() > area.getBottom()
        && parentOnScreen.getY() - toastGap - toast->getHeight() >= area.getY())
        toast->setBounds (below.withY (-toastGap - toast->getHeight()));
    else
        toast->setBounds (below);
}

//==============================================================================
std::atomic<int> DisplayWindow::alive { 0 };

int DisplayWindow::widthFor (const juce::String& text, int maxWidth)
{
    const int width = 15 * text.length() + 80;
    return maxWidth > 0 ? juce::jmin (width, maxWidth) : width;
}

int DisplayWindow::readingMsFor (const juce::String& text)
{
    return juce::jlimit (minReadingMs, maxReadingMs, 1500 + 60 * text.length());
}

DisplayWindow::DisplayWindow (const juce::String& text, bool)
    : message (shownPartOf (text)), animator (std::make_unique<juce::ComponentAnimator>()), readingMs (readingMsFor (message))
{
    ++alive;
    setInterceptsMouseClicks (false, false);
    setWantsKeyboardFocus (false);
    toFront (true);
    setAlwaysOnTop (true);

    // X11 cannot make a window wider than its screen, and service texts can be long.
    const auto* display = primaryDisplay();
    const auto area = display != nullptr ? display->userArea : juce::Rectangle<int>();
    setSize (widthFor (message, area.getWidth()), 60);
    wrapTo (maxToastWidth);
    if (! area.isEmpty())
        setCentrePosition (area.getCentre());

    setVisible (true);
    startTimer (50);
}

void DisplayWindow::wrapTo (int maxWidth)
{
    if (maxWidth <= 2 * wrappedMargin || getWidth() <= maxWidth)
        return;

    wrapped = true;
    const auto textHeight = wrappedLines (message, maxWidth).getBoundingBox (0, -1, true).getHeight();
    const auto centre = getBounds().getCentre();
    setSize (maxWidth, juce::jmax (60, (int) std::ceil (textHeight) + 2 * wrappedMargin));
    setCentrePosition (centre);
}

bool DisplayWindow::keepToWindowOf (juce::Component& c)
{
    if (! c.isShowing())
        return false;

    const auto windowOnScreen = c.getTopLevelComponent()->getScreenBounds();
    const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (windowOnScreen);
    if (display == nullptr || (window = windowOnScreen.getIntersection (display->userArea)).isEmpty())
        return false;

    wrapTo (window.getWidth());
    return true;
}

void DisplayWindow::placeBeside (juce::Component& c)
{
    if (! keepToWindowOf (c))
        return;

    // Beside the control, never over it: a press there is the user's next step (a learning knob arms again).
    about = c.getScreenBounds();
    auto wanted = getBounds().withCentre ({ about.getCentreX(), 0 }).withY (about.getBottom() + toastGap);
    if (wanted.getBottom() > window.getBottom() && about.getY() - toastGap - getHeight() >= window.getY())
        wanted = wanted.withY (about.getY() - toastGap - getHeight());
    setBounds (wanted.constrainedWithin (window));
}

void DisplayWindow::placeOver (juce::Component& c)
{
    if (keepToWindowOf (c))
        setBounds (getBounds().withCentre (window.getCentre()).constrainedWithin (window));
}

DisplayWindow::~DisplayWindow()
{
    stopTimer();
    if (! ToastList::gone)
    {
        auto& onScreen = toastsOnScreen();
        onScreen.erase (std::remove (onScreen.begin(), onScreen.end(), this), onScreen.end());
    }
    animator->cancelAllAnimations (false);

    if (auto* parent = getParentComponent())
        parent->removeChildComponent (this);

    animator.reset();
    --alive;
}

void DisplayWindow::timerCallback()
{
    if (finished)
        return;

    if (! isOnDesktop())
    {
        // A toast started over a component keeps its place on the screen as it becomes a window of its own.
        const auto screenBounds = getScreenBounds();

        if (auto* parent = getParentComponent())
            parent->removeChildComponent (this);

        setBounds (placeOnScreen (screenBounds));
        addToDesktop (juce::ComponentPeer::windowIsTemporary | juce::ComponentPeer::windowIgnoresKeyPresses);
        setVisible (true);
        toastsOnScreen().push_back (this);
        shownSince = juce::Time::getMillisecondCounter();
        return;
    }

    tickCount += 1.0f;

    // Whole and at its size while it is read, then it only fades: a box that shrank would cut its text.
    if (! fading)
    {
        if ((int) (juce::Time::getMillisecondCounter() - shownSince) < readingMs)
            return;
        fading = true;
        animator->animateComponent (this, getBounds(), 0.0f, fadeMs, false, 1.0, 1.0);
        return;
    }

    if (! animator->isAnimating (this))
    {
        finished = true;
        stopTimer();
        deleteOnNextTurn (this);
    }
}

juce::Rectangle<int> DisplayWindow::placeOnScreen (juce::Rectangle<int> wanted)
{
    const auto* display = window.isEmpty() ? primaryDisplay() : juce::Desktop::getInstance().getDisplays().getDisplayForRect (window);
    if (display == nullptr)
        return wanted;
    const auto area = display->userArea;
    auto& onScreen = toastsOnScreen();
    const auto retire = [&onScreen] (DisplayWindow* toast) {
        onScreen.erase (std::remove (onScreen.begin(), onScreen.end(), toast), onScreen.end());
        toast->finished = true;
        toast->stopTimer();
        deleteOnNextTurn (toast);
    };

    // The same words over the same window again (a learning control armed again): the older toast goes, and a
    // window keeps room for what else it has to say.
    if (! window.isEmpty())
        for (auto* toast : std::vector<DisplayWindow*> (onScreen))
            if (toast->window == window && toast->message == message)
                retire (toast);

    // The screen holds only so many: the oldest toasts make room for the newest, their words said.
    for (;;)
    {
        if (const auto place = window.isEmpty() ? std::nullopt : freePlaceFor (wanted, window, this, about))
            return *place;
        if (const auto place = freePlaceFor (wanted, area, this, about))
            return *place;
        if (onScreen.empty())
            return wanted.constrainedWithin (area);
        retire (onScreen.front());
    }
}

void DisplayWindow::paint (juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    // Bright at first, then a dark body from the sixteenth tick on, however long the toast stays.
    const float f = juce::jmax (0.0f, 1.0f - tickCount / 15.0f);
    const float r = 0.2f * f;

    const auto light = findColour (StyleSheet::panelLightColourId).withRotatedHue (r);
    juce::ColourGradient gradient (light.withMultipliedBrightness (f * 0.8f), (float) (w / 3), (float) (h / 3),
                                   light.withMultipliedBrightness (f * 0.5f), (float) w, (float) h, true);
    g.setGradientFill (gradient);
    g.fillAll();

    const auto tint = findColour (StyleSheet::contrastTintColourId).withRotatedHue (r);
    gradient.clearColours();
    gradient.addColour (0.0, tint);
    gradient.addColour (1.0, tint.withMultipliedBrightness (1.6f));
    g.setGradientFill (gradient);
    g.drawRect (0, 0, w, h, 1);

    g.setColour (findColour (StyleSheet::textColourId).withRotatedHue (r));
    if (wrapped)
    {
        auto lines = wrappedLines (message, w);
        const auto used = lines.getBoundingBox (0, -1, true);
        lines.moveRangeOfGlyphs (0, -1, 0.0f, std::floor (((float) h - used.getHeight()) / 2.0f - used.getY()));
        lines.draw (g);
        return;
    }
    g.setFont (juce::Font ((float) h * 0.5f, juce::Font::bold));
    g.drawFittedText (message, 0, 0, w, h, juce::Justification::centred, 1, 0.1f);
}

//==============================================================================
SettingsWindow::SettingsWindow (const juce::String& titleText, juce::Component* contentToOwn)
    : title (titleText), content (contentToOwn)
{
    jassert (content != nullptr);

    if (content != nullptr)
    {
        addAndMakeVisible (*content);
        content->addComponentListener (this);
    }

    closeButton.setConnectedEdges (juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight);
    closeButton.onClick = [this] { close(); };
    addAndMakeVisible (closeButton);

    if (auto* icons = dynamic_cast<IconSet*> (&juce::LookAndFeel::getDefaultLookAndFeel()))
        desktopButton.setImages (&icons->windowIcon);
    desktopButton.onClick = [this] { placeOnDesktop(); };
    addAndMakeVisible (desktopButton);

    const int w = content != nullptr ? content->getWidth() : 0;
    const int h = content != nullptr ? content->getHeight() : 0;
    setSize (w + 20, h + 40);
    setOpaque (false);
}

SettingsWindow::~SettingsWindow()
{
    windows::forget (this);
    activeSettingsWindows.removeFirstMatchingValue (this);

    if (content != nullptr)
    {
        content->removeComponentListener (this);
        // Cleared before the content goes, so nothing its deletion causes reaches it through here.
        std::unique_ptr<juce::Component> doomed (content.release());
        doomed.reset();
    }
}

void SettingsWindow::setOwner (const juce::AudioProcessor* owner)
{
    windows::addOwner (this, owner);
}

void SettingsWindow::close()
{
    if (closing)
        return;

    closing = true;
    deleteOnNextTurn (this);
}

void SettingsWindow::placeOnDesktop()
{
    if (isOnDesktop())
        return;

    auto* parent = getParentComponent();
    if (parent == nullptr)
        return;

    const auto bounds = getBounds();
    parent->removeChildComponent (this); // a hosting Screen lets go of the window and closes
    setBounds (bounds);
    addToDesktop (juce::ComponentPeer::windowIsTemporary);
    setVisible (true);
    resized();
    activeSettingsWindows.add (this);
}

void SettingsWindow::mouseDown (const juce::MouseEvent& e)
{
    if (e.getMouseDownY() >= titleHeight || e.originalComponent != this)
        return;

    placeOnDesktop();
    dragger.startDraggingComponent (this, e);
}

void SettingsWindow::mouseDrag (const juce::MouseEvent& e)
{
    if (isOnDesktop())
        dragger.dragComponent (this, e, nullptr);
}

void SettingsWindow::resized()
{
    const int w = getWidth(), h = getHeight();

    if (content != nullptr)
        content->setBounds (10, 30, w - 20, h - 40);

    closeButton.setBounds (w - 25, 5, 20, 20);

    if (isOnDesktop())
    {
        desktopButton.setVisible (false);
    }
    else
    {
        desktopButton.setVisible (true);
        desktopButton.setBounds (closeButton.getX() - 22, 5, 20, 20);
    }
}

void SettingsWindow::childBoundsChanged (juce::Component* child)
{
    if (child == nullptr || child != content.get())
        return;

    const int w = content->getWidth() + 20, h = content->getHeight() + 40;
    if (w == getWidth() && h == getHeight())
        return;

    if (getParentComponent() != nullptr)
    {
        centreWithSize (w, h);
    }
    else if (const auto* display = primaryDisplay())
    {
        setSize (w, h);
        setCentrePosition (display->userArea.getCentre());
    }
    else
    {
        setSize (w, h);
    }
}

void SettingsWindow::componentVisibilityChanged (juce::Component& c)
{
    if (&c == content.get() && ! c.isVisible())
        close();
}

void SettingsWindow::componentBeingDeleted (juce::Component& c)
{
    if (&c != content.get())
        return;

    c.removeComponentListener (this);
    (void) content.release();

    // At the framework's shut-down the desktop goes soon after: the window's peer goes now, while it can.
    if (isOnDesktop())
        removeFromDesktop();
    close();
}

void SettingsWindow::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth(), h = (float) getHeight();
    const auto base = findColour (StyleSheet::panelColourId);

    g.setColour (base);
    g.fillRoundedRectangle (1.0f, 1.0f, juce::jmax (0.0f, w - 2.0f), juce::jmax (0.0f, h - 2.0f), 4.0f);

    juce::ColourGradient gradient (base.withMultipliedBrightness (1.35f), 0.2f * w, 0.2f * h,
                                   base.withMultipliedBrightness (0.75f).withRotatedHue (w / 15000.0f), 0.9f * w,
                                   0.9f * h, true);
    g.setGradientFill (gradient);
    g.drawRoundedRectangle (1.5f, 1.5f, juce::jmax (0.0f, w - 3.0f), juce::jmax (0.0f, h - 3.0f), 4.0f, 1.5f);
    g.drawRoundedRectangle (0.75f, 0.75f, juce::jmax (0.0f, w - 1.5f), juce::jmax (0.0f, h - 1.5f), 4.0f, 1.5f);

    g.setColour (findColour (StyleSheet::panelLightColourId).withAlpha ((juce::uint8) 0x99));
    g.fillRoundedRectangle (0.0f, 0.0f, w, (float) titleHeight, 4.0f);

    g.setColour (findColour (StyleSheet::accentColourId));
    g.setFont (juce::Font (20.0f));
    g.drawText (title, 0, 0, getWidth(), titleHeight, juce::Justification::centred, true);
}
//==============================================================================
Screen::Screen (juce::Component* contentToHost, std::function<void (juce::Component*)>)
    : content (contentToHost)
{
    if (content == nullptr)
        return;

    const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();

    addAndMakeVisible (*content);
    content->addComponentListener (this);
    content->toFront (true);
    content->setAlwaysOnTop (true);
    content->setVisible (true);

    if (content->getWidth() == 0)
        content->setSize (300, 450);

    content->setRepaintsOnMouseActivity (true);

    if (display == nullptr)
        return; // nowhere to show it: hidden until unload, the content kept

    setOpaque (false);
    setAlwaysOnTop (true);
    setInterceptsMouseClicks (true, true);
    setBounds (display->userArea);
    content->setCentrePosition (getLocalBounds().getCentre());
    addToDesktop (juce::ComponentPeer::windowIsTemporary);
    setVisible (true);
    toFront (false);
    resized();
}

Screen::~Screen()
{
    if (content != nullptr)
    {
        content->removeComponentListener (this);
        std::unique_ptr<juce::Component> doomed (content.release());
        doomed.reset();
    }
}

void Screen::letGoOfContent()
{
    if (content == nullptr)
        return;

    content->removeComponentListener (this);
    content.release();
}

void Screen::close()
{
    if (closing)
        return;

    closing = true;
    deleteOnNextTurn (this);
}

void Screen::mouseDown (const juce::MouseEvent& e)
{
    if (e.originalComponent == this)
        close();
}

void Screen::childrenChanged()
{
    if (content != nullptr && content->getParentComponent() != this)
    {
        letGoOfContent(); // whoever took it owns it now
        close();
    }
}

void Screen::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::black.withAlpha ((juce::uint8) 0xB2));
}

void Screen::resized()
{
    if (content != nullptr)
        content->setCentrePosition (getLocalBounds().getCentre());
    repaint();
}

void Screen::componentVisibilityChanged (juce::Component& c)
{
    if (&c == content.get())
        close();
}

void Screen::componentBeingDeleted (juce::Component& c)
{
    if (&c == content.get())
    {
        letGoOfContent();
        close();
    }
}

//==============================================================================
SettingsWindow* openEditorWindow (const juce::String& title, juce::Component* content, const juce::AudioProcessor* owner)
{
    if (content == nullptr)
        return nullptr;

    auto* window = new SettingsWindow (title, content);
    window->setOwner (owner);
    new Screen (window, {}); // owns the window and deletes itself with it
    return window;
}

} // namespace vexley
