// The window kit on a real (virtual) display: toasts size, show, fade and delete themselves, also from other
// threads, show beside what they tell about, never overlap nor leave the screen, and cut a long text; screens and settings windows close by every path without touching freed memory (run this program
// under AddressSanitizer to see it); a processor's destructor closes the windows that show its parameters and
// leaves other instances' alone. Writes "toast.png" beside the test program.

#include "editor/AP_Editor.h"
#include "support/Pictures.h"
#include "support/StubProcessor.h"
#include "foundation/WindowRegistry.h"
#include "widgets/OV_Slider.h"
#include "widgets/Tooltips.h"

#include "../WidgetTestSupport.h"
#include "DesktopWindow.h"
#include "core/InternalPluginTestSupport.h"

#include <gtest/gtest.h>

using namespace vexley;
using namespace vexley::test;

namespace
{
using Safe = juce::Component::SafePointer<juce::Component>;

// Toasts, the window list and the message record outlive a single test. The list and the record
// are emptied before each test, while tests that count toasts or depend on a free screen first
// wait for older ones to go.
struct WindowKit : ::testing::Test
{
    void SetUp() override
    {
        // A fatal failure in SetUp makes gtest skip the test body, which would otherwise
        // dereference the missing display in userArea().
        ASSERT_NE (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay(), nullptr) << "needs a display";
        // This only forgets the pointers; it deletes no window.
        activeSettingsWindows.clear();
        messages::clearRecent();
    }

    void TearDown() override
    {
        pumpFor (20); // deferred deletions of this test
    }

    static juce::Rectangle<int> userArea()
    {
        return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
    }

    /** A panel of the given size, hosted as every creator hosts one: window on a screen. */
    static SettingsWindow* openPanel (juce::Component* panel, Screen** screenOut = nullptr)
    {
        // Neither object is owned by the caller: closing by any path deletes screen, window and
        // panel together. A window that was floated or taken out of its screen lives on without
        // it, and a test that does so must see to its end.
        auto* window = new SettingsWindow ("Panel", panel);
        auto* screen = new Screen (window);
        if (screenOut != nullptr)
            *screenOut = screen;
        return window;
    }

    juce::SharedResourcePointer<MySharedData> shared; // installs the toast presenter
    ScopedStyle style;
};

struct SizedPanel : juce::Component
{
    SizedPanel (int w, int h) { setSize (w, h); }
};
} // namespace

TEST_F (WindowKit, ToastWidthIsFifteenPixelsACharacterWrappingPastItsBound)
{
    // Unwrapped, the width is 80 plus 15 a character: 10 characters give 80 + 150 = 230 and 34
    // give 80 + 510 = 590. The 200 characters of "word " would ask for 3080, so they meet the
    // bound and wrap; the 5000 without a space must wrap too.
    const struct
    {
        juce::String text;
        int width;
        bool wraps;
    } cases[] = { { "", 80, false },
                  { "0123456789", 230, false },
                  { juce::String::repeatedString ("w", 34), 590, false },
                  { juce::String::repeatedString ("word ", 40), DisplayWindow::maxToastWidth, true },
                  { juce::String::repeatedString ("w", 5000), DisplayWindow::maxToastWidth, true } };

    for (const auto& c : cases)
    {
        // No messages are pumped in this loop, so the toast is measured as constructed, before its
        // first tick.
        Safe toast (new DisplayWindow (c.text));
        EXPECT_EQ (toast->getWidth(), c.width) << c.text.length();
        if (c.wraps)
            EXPECT_GT (toast->getHeight(), 60) << "room for its lines";
        else
            EXPECT_EQ (toast->getHeight(), 60);
        // One pixel of slack, because halving odd sizes in whole numbers rounds.
        EXPECT_LE (std::abs (toast->getBounds().getCentreX() - userArea().getCentreX()), 1);
        delete toast.getComponent();
    }

    // 80 + 3 * 15 = 125; a limit of zero means unlimited, not a toast of no width.
    EXPECT_EQ (DisplayWindow::widthFor ("abc", 0), 125) << "no display: no cap on the width";
}

TEST_F (WindowKit, ToastsGoOnTheDesktopAtTheFirstTickAndDeleteThemselves)
{
    // The count covers the whole program, so toasts left by earlier tests would spoil the
    // comparison at the end.
    ASSERT_TRUE (pumpUntil ([] { return DisplayWindow::getNumAlive() == 0; })) << "earlier tests' toasts";
    const int before = 0;
    Safe a (new DisplayWindow ("first")), b (new DisplayWindow ("second"));
    EXPECT_FALSE (a->isOnDesktop());

    // A toast may delete itself while messages are pumped, so each one is tested for null before
    // it is used.
    ASSERT_TRUE (pumpUntil ([&] { return a != nullptr && a->isOnDesktop() && b != nullptr && b->isOnDesktop(); }));
    const auto start = juce::Time::getMillisecondCounterHiRes();
    EXPECT_TRUE (pumpUntil ([&] { return a == nullptr && b == nullptr; }));
    // They show for their reading time and then fade: a loaded machine can only make that longer.
    EXPECT_GE (juce::Time::getMillisecondCounterHiRes() - start, 1000.0) << "shown for a while, not deleted at once";
    EXPECT_EQ (DisplayWindow::getNumAlive(), before);
}

// A message about nothing in particular (an upload that failed) shows over the plug-in's window when one shows,
// where the user looks, not in the screen's middle away from it; without one, in the middle.
TEST_F (WindowKit, AMessageShowsOverTheEditorsWindow)
{
    ASSERT_TRUE (pumpUntil ([] { return DisplayWindow::getNumAlive() == 0; })) << "earlier tests' toasts";
    const auto area = userArea();
    struct Editor : juce::AudioProcessorEditor
    {
        explicit Editor (juce::AudioProcessor& p) : juce::AudioProcessorEditor (p) { setSize (500, 320); }
    };
    StubProcessor<> processor;
    // Ten pixels in from the top left corner, so that the screen's middle lies outside it on a
    // display of ordinary size; the last check of this test relies on that.
    const juce::Rectangle<int> at { area.getX() + 10, area.getY() + 10, 500, 320 };
    // Finds the toast among the desktop's components by its exact text, pumping because it only
    // gets there at a tick. If the wait runs out the result is null, which is why callers assert
    // before using it. The caller also deletes the toast.
    const auto toastFor = [] (const juce::String& text) -> juce::Component* {
        displayMessageWindow (text);
        juce::Component* found = nullptr;
        pumpUntil ([&] {
            auto& desktop = juce::Desktop::getInstance();
            for (int i = 0; i < desktop.getNumComponents(); ++i)
                if (auto* t = dynamic_cast<DisplayWindow*> (desktop.getComponent (i)); t != nullptr && t->message == text)
                    found = t;
            return found != nullptr;
        });
        return found;
    };
    {
        // The block ends this window before the second message is sent, so that one finds no
        // editor to show over. The processor is declared outside and is still there when the
        // window goes.
        DesktopWindow window (at);
        window.hold (new Editor (processor), window.getLocalBounds());
        auto* toast = toastFor ("Upload failed");
        ASSERT_NE (toast, nullptr);
        EXPECT_TRUE (at.contains (toast->getScreenBounds())) << toast->getScreenBounds().toString() << " over " << at.toString();
        delete toast;
    }
    auto* toast = toastFor ("Network Error");
    ASSERT_NE (toast, nullptr);
    EXPECT_FALSE (at.intersects (toast->getScreenBounds())) << "no editor: the screen's middle";
    delete toast;
}

// A toast about a component shows beside it, never over it (it would take the clicks meant for its buttons):
// below, or above where the screen ends first, and keeps that place on the desktop.
TEST_F (WindowKit, AToastAboutAComponentShowsBesideItAndKeepsItsScreenPlaceOnTheDesktop)
{
    ASSERT_TRUE (pumpUntil ([] { return DisplayWindow::getNumAlive() == 0; })) << "earlier tests' toasts";
    const auto area = userArea();
    // The first parent has room below it. The second starts 320 above the bottom and is 300 high,
    // which leaves 20 pixels, too few for a toast 60 high, so that toast must go above.
    const juce::Rectangle<int> parents[] = { { 300, 200, 400, 300 }, { 300, area.getBottom() - 320, 400, 300 } };
    for (const auto& bounds : parents)
    {
        SCOPED_TRACE (bounds.toString());
        DesktopWindow parent (bounds);
        displayMessageBox (&parent, "hello");
        // The toast starts as a child of the component it is about, although it lies outside that
        // component's bounds; it moves to the desktop later.
        ASSERT_EQ (parent.getNumChildComponents(), 1) << "the toast alone, at its full size";

        DisplayWindow* toast = nullptr;
        for (auto* c : parent.getChildren())
            if (auto* t = dynamic_cast<DisplayWindow*> (c))
                toast = t;
        ASSERT_NE (toast, nullptr);
        // Taken while the toast is still a child, to compare with its place once it is on the
        // desktop.
        const auto onScreen = toast->getScreenBounds();
        EXPECT_EQ (onScreen.getCentreX(), parent.getScreenBounds().getCentreX());
        EXPECT_FALSE (onScreen.intersects (parent.getScreenBounds())) << onScreen.toString();
        EXPECT_TRUE (area.contains (onScreen)) << onScreen.toString();

        Safe safe (toast);
        // Null also ends the wait, so a toast that vanished early fails at the assertion below and
        // not after a full timeout.
        ASSERT_TRUE (pumpUntil ([&] { return safe == nullptr || safe->isOnDesktop(); }));
        ASSERT_NE (safe, nullptr);
        EXPECT_EQ (safe->getParentComponent(), nullptr);
        EXPECT_LE (safe->getScreenBounds().getCentre().getDistanceFrom (onScreen.getCentre()), 2);
        // Waiting for its end also clears the screen, so the next parent's toast has nothing to
        // make way for.
        EXPECT_TRUE (pumpUntil ([&] { return safe == nullptr; }));
    }

    // The newest message is the last in the record.
    displayMessageBox (nullptr, "no parent");
    EXPECT_EQ (messages::getRecent()[messages::getRecent().size() - 1], "no parent") << "a null parent acts as displayMessageWindow";
}

TEST_F (WindowKit, AnOldToastPaintsABlackBodyWithItsFrameAndText)
{
    // This toast lives on the stack, so its timer is stopped: a toast that aged by itself would
    // end by deleting itself, which must not happen to a local object.
    DisplayWindow toast ("Network Error");
    toast.stopTimer();
    // The age is set by hand, so the test need not wait for the ticks.
    toast.tickCount = 16.0f;
    const auto image = render (toast);
    // Inside the frame but in the corner, away from the text. The pixel at (0, 30) is on the left
    // edge, halfway down the 60 pixel height.
    const auto body = image.getPixelAt (6, 6);
    EXPECT_LT (body.getBrightness(), 0.02f) << body.toDisplayString (true);
    EXPECT_GT (image.getPixelAt (0, 30).getBrightness(), 0.05f) << "the frame keeps its colour";

    int lit = 0;
    // The row through the middle of the only text line. More than five lit pixels are asked for so
    // that the frame at either end does not pass for text.
    for (int x = 0; x < image.getWidth(); ++x)
        lit += image.getPixelAt (x, 30).getBrightness() > 0.3f ? 1 : 0;
    EXPECT_GT (lit, 5) << "the text still shows";
}

TEST_F (WindowKit, ALongToastOverAPanelWrapsToItsWidth)
{
    const juce::String text ("Preset not saved: \"../x\" cannot be a file name. Use a shorter name without \"..\", "
                             "control characters or a leading \"~\".");
    // The text has 117 characters and would need 80 + 117 * 15 = 1835 pixels on one line, against
    // the panel's 300.
    DesktopWindow panel ({ 300, 200, 300, 420 });
    displayMessageBox (&panel, text);
    // Equality with a list of one also shows that the message was recorded just once, as SetUp
    // emptied the record.
    EXPECT_EQ (messages::getRecent(), juce::StringArray (text));

    DisplayWindow* toast = nullptr;
    for (auto* c : panel.getChildren())
        if (auto* t = dynamic_cast<DisplayWindow*> (c))
            toast = t;
    ASSERT_NE (toast, nullptr);
    EXPECT_EQ (toast->getWidth(), 300);
    EXPECT_GT (toast->getHeight(), 60) << "room for its lines";
    EXPECT_EQ (toast->getX(), 0);
    EXPECT_GT (toast->getY(), panel.getHeight()) << "below the panel";

    // Old, the body is black and the text still shows: on the first and on the last line, and on no row of the
    // frame's margin above and below them.
    toast->stopTimer();
    // With false the animator leaves the toast as it stands and does not jump to the end of a
    // running animation. A stopped timer alone would not halt an animation already under way.
    toast->animator->cancelAllAnimations (false);
    toast->tickCount = 16.0f;
    const auto image = render (*toast);
    // Counts bright pixels in the rows from top up to but not including bottom. Two columns on
    // each side are left out so that the frame is not counted.
    const auto litIn = [&image] (int top, int bottom) {
        int lit = 0;
        for (int y = top; y < bottom; ++y)
            for (int x = 2; x < image.getWidth() - 2; ++x)
                lit += image.getPixelAt (x, y).getBrightness() > 0.3f ? 1 : 0;
        return lit;
    };
    // The bands are measured from both ends because the height depends on the number of lines:
    // rows 10 to 27 and their mirror image must hold text, rows 2 to 5 and theirs must hold none.
    const int h = image.getHeight();
    EXPECT_GT (litIn (10, 28), 5) << "the first line";
    EXPECT_GT (litIn (h - 28, h - 10), 5) << "the last line";
    EXPECT_EQ (litIn (2, 6) + litIn (h - 6, h - 2), 0) << "no line cut at the top or bottom";
}

// A refusal over a panel is read whole: its box keeps its size from the moment it shows until it has faded
// out, its text keeps its place inside the box, and it fades only after the time its length takes to read.
TEST_F (WindowKit, ARefusalOverAPanelKeepsItsSizeAndTextUntilItHasFaded)
{
    // The reading time is held between two bounds: no text gets the minimum and 5000 characters
    // the maximum. In between it grows, so 100 characters must already be above the minimum and 40
    // still below the maximum.
    EXPECT_EQ (DisplayWindow::readingMsFor (""), DisplayWindow::minReadingMs);
    EXPECT_GE (DisplayWindow::minReadingMs, 2500) << "a few seconds for any message";
    EXPECT_LT (DisplayWindow::readingMsFor (juce::String::repeatedString ("w", 40)), DisplayWindow::readingMsFor (juce::String::repeatedString ("w", 100)));
    EXPECT_EQ (DisplayWindow::readingMsFor (juce::String::repeatedString ("w", 5000)), DisplayWindow::maxReadingMs);

    /** Where the toast draws its text: the pixels that differ from the same toast without text. */
    const auto textArea = [] (DisplayWindow& toast) {
        // Both renderings are made without pumping between them, so the toast has the same age and
        // fade in each and only the text can differ.
        const auto withText = render (toast);
        const auto text = toast.message;
        toast.message = {};
        const auto without = render (toast);
        // Put back before returning, because the toast is still alive and goes on showing its
        // message.
        toast.message = text;
        juce::Rectangle<int> area;
        for (int y = 0; y < withText.getHeight(); ++y)
            for (int x = 0; x < withText.getWidth(); ++x)
                if (withText.getPixelAt (x, y) != without.getPixelAt (x, y))
                    area = area.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1) : area.getUnion ({ x, y, 1, 1 });
        return area;
    };

    // Records the smallest width and height separately, so a shrink that lasts for a single step
    // is caught even if the box grows back.
    struct SizeWatch : juce::ComponentListener
    {
        void componentMovedOrResized (juce::Component& c, bool, bool) override
        {
            smallest.setWidth (juce::jmin (smallest.getWidth(), c.getWidth()));
            smallest.setHeight (juce::jmin (smallest.getHeight(), c.getHeight()));
        }
        juce::Rectangle<int> smallest;
    };

    const juce::String texts[] = { "Invalid Email",
                                   "Preset not saved: \"../x\" cannot be a file name. Use a shorter name without \"..\", control characters "
                                   "or a leading \"~\"." };
    for (const auto& text : texts)
    {
        SCOPED_TRACE (text);
        DesktopWindow panel ({ 300, 200, 300, 420 });
        // Read before the toast exists, so the time up to the fade can come out longer than the
        // toast really showed, but not shorter.
        const auto shownAt = juce::Time::getMillisecondCounterHiRes();
        displayMessageBox (&panel, text);
        DisplayWindow* toast = nullptr;
        for (auto* c : panel.getChildren())
            if (auto* t = dynamic_cast<DisplayWindow*> (c))
                toast = t;
        ASSERT_NE (toast, nullptr);

        SizeWatch watch;
        // The starting value must be the full size: a default rectangle is 0 by 0 and would stay
        // the minimum whatever happened.
        watch.smallest = toast->getLocalBounds();
        // The toast keeps a plain pointer to the listener, so it has to be gone before watch
        // leaves scope; the wait below lasts until then.
        toast->addComponentListener (&watch);
        const auto size = toast->getLocalBounds();
        const auto firstText = textArea (*toast);
        EXPECT_TRUE (size.reduced (2).contains (firstText)) << firstText.toString() << " in " << size.toString();

        // Until it is gone: when it began to fade, and where its text was then.
        Safe safe (toast);
        // Negative means the fade has not been seen yet, so only its first sighting is recorded.
        double fadeBegan = -1.0;
        juce::Rectangle<int> laterText;
        ASSERT_TRUE (pumpUntil ([&] {
            if (safe == nullptr)
                return true;
            // The text is measured at the first sign of fading, while there is still enough of it
            // to compare; later frames could be too faint.
            if (fadeBegan < 0.0 && safe->getAlpha() < 1.0f)
            {
                fadeBegan = juce::Time::getMillisecondCounterHiRes();
                laterText = textArea (*dynamic_cast<DisplayWindow*> (safe.getComponent()));
            }
            return false;
        }));

        EXPECT_EQ (watch.smallest.toString(), size.toString()) << "the box never shrank";
        ASSERT_GE (fadeBegan, 0.0) << "it fades out";
        // The fade is noticed at a poll, at or after its real start, so a slow machine can only
        // lengthen this span.
        EXPECT_GE (fadeBegan - shownAt, (double) DisplayWindow::readingMsFor (text)) << "shown whole while it is read";
        EXPECT_EQ (laterText.toString(), firstText.toString()) << "the text keeps its size and place as the toast ages";
    }
}

// However many toasts at once, from messages and about panels anywhere (at the screen's corner too), each lies
// whole on the screen and over no other; when the screen is full the oldest make room.
TEST_F (WindowKit, ToastsNeverOverlapNorLeaveTheScreen)
{
    ASSERT_TRUE (pumpUntil ([] { return DisplayWindow::getNumAlive() == 0; })) << "earlier tests' toasts";
    const auto area = userArea();
    // Half of this window hangs over the right edge and half over the bottom, so a toast placed
    // simply beside it would leave the screen and has to be moved in.
    DesktopWindow corner ({ area.getRight() - 150, area.getBottom() - 100, 300, 200 });
    DesktopWindow middle ({ area.getCentreX() - 150, area.getCentreY() - 100, 300, 200 });

    std::vector<Safe> toasts;
    // Earlier toasts may still be children of the parent, so only those not yet in the list are
    // added.
    const auto keep = [&] (juce::Component& parent) {
        for (auto* c : parent.getChildren())
            if (dynamic_cast<DisplayWindow*> (c) != nullptr && std::find (toasts.begin(), toasts.end(), Safe (c)) == toasts.end())
                toasts.emplace_back (c);
    };
    // Of the forty, i = 3, 13, 23 and 33 go beside the corner window, i = 6, 16, 26 and 36 beside
    // the middle one, and the other 32 belong to no component.
    for (int i = 0; i < 40; ++i)
    {
        if (i % 10 == 3)
        {
            displayMessageBox (&corner, "Preset not saved. " + juce::String::repeatedString ("A long refusal. ", 12));
            keep (corner);
        }
        else if (i % 10 == 6)
        {
            displayMessageBox (&middle, "Invalid Email");
            keep (middle);
        }
        else
        {
            // Read for the longest time: a loaded machine may take seconds to put forty windows on the desktop,
            // and toasts gone by then would leave too few to tell overlaps by.
            toasts.emplace_back (new DisplayWindow ("Message " + juce::String (i) + " " + juce::String::repeatedString ("x", 130)));
        }
    }

    ASSERT_TRUE (pumpUntil ([&] {
        // A null entry counts as settled: toasts that had to make room may be gone before the rest
        // arrive.
        return std::all_of (toasts.begin(), toasts.end(), [] (const Safe& t) { return t == nullptr || t->isOnDesktop(); });
    }));
    std::vector<juce::Rectangle<int>> shown;
    for (const auto& t : toasts)
        if (t != nullptr && t->isVisible())
            shown.push_back (t->getScreenBounds());
    // Without a minimum, the comparison below would pass on an empty screen.
    EXPECT_GE (shown.size(), 5u);
    // Starting b after a compares each pair once and no toast with itself.
    for (size_t a = 0; a < shown.size(); ++a)
    {
        EXPECT_TRUE (area.contains (shown[a])) << shown[a].toString();
        for (size_t b = a + 1; b < shown.size(); ++b)
            EXPECT_FALSE (shown[a].intersects (shown[b])) << shown[a].toString() << " and " << shown[b].toString();
    }

    // Entries may be null by now, and deleting null does nothing. Removing the rest spares the
    // next test the wait for their long reading time.
    for (auto& t : toasts)
        delete t.getComponent();
}

// A long message shows its beginning, cut, and all the toast does at a tick works on that part alone; the
// record keeps the whole text.
TEST_F (WindowKit, ALongMessageIsCutForDisplay)
{
    // Three bytes but one character, so a text that was cut is one character longer than the
    // limit.
    const auto ellipsis = juce::String (juce::CharPointer_UTF8 ("\xe2\x80\xa6"));
    const auto exactly = juce::String::repeatedString ("w", DisplayWindow::maxShownCharacters);
    // Each repeat is 9 bytes but 8 characters, as the accented letter takes two bytes. 349525
    // repeats make just under 3 MiB, and a cut counted in bytes would fall elsewhere than one
    // counted in characters.
    const auto huge = juce::String::repeatedString (juce::String (juce::CharPointer_UTF8 ("Error \xc3\xa9 ")), 3 * 1024 * 1024 / 9);
    // The limit itself is still shown whole; one character more brings the cut and the ellipsis.
    const struct
    {
        juce::String text, shown;
    } cases[] = {
        { "Network Error", "Network Error" },
        { exactly, exactly },
        { exactly + "x", exactly + ellipsis },
        { huge, huge.substring (0, DisplayWindow::maxShownCharacters) + ellipsis },
    };
    for (const auto& c : cases)
    {
        DesktopWindow panel ({ 300, 200, 300, 420 });
        displayMessageBox (&panel, c.text);
        DisplayWindow* toast = nullptr;
        for (auto* child : panel.getChildren())
            if (auto* t = dynamic_cast<DisplayWindow*> (child))
                toast = t;
        ASSERT_NE (toast, nullptr);
        EXPECT_EQ (toast->message, c.shown) << c.text.length();
        EXPECT_LE (toast->getHeight(), userArea().getHeight());
        EXPECT_TRUE (messages::getRecent().contains (c.text)) << "recorded whole";
    }
}

TEST_F (WindowKit, MessagesFromThreadsBecomeOneToastOrNone)
{
    struct Sender : juce::Thread
    {
        bool stopFirst;
        explicit Sender (bool s) : juce::Thread ("sender"), stopFirst (s) {}
        void run() override
        {
            // The thread flags itself before it sends, so the request to stop is certain to be in
            // place; a signal from outside could come too late.
            if (stopFirst)
                signalThreadShouldExit();
            displayMessageWindow ("from a thread");
        }
    };

    ASSERT_TRUE (pumpUntil ([] { return DisplayWindow::getNumAlive() == 0; })) << "earlier tests' toasts";
    const int before = 0;
    Sender sender (false);
    sender.startThread();
    // Pumping, and not blocking on the thread, leaves the message loop free to serve it. The count
    // is then checked without further pumping.
    ASSERT_TRUE (pumpUntil ([&] { return ! sender.isThreadRunning(); }));
    EXPECT_EQ (DisplayWindow::getNumAlive(), before + 1);

    Sender stopping (true);
    stopping.startThread();
    ASSERT_TRUE (pumpUntil ([&] { return ! stopping.isThreadRunning(); }));
    // The first toast must still be alive here, which its minimum reading time allows for.
    EXPECT_EQ (DisplayWindow::getNumAlive(), before + 1) << "a thread asked to stop shows nothing";
    EXPECT_EQ (messages::getRecent().size(), 2) << "both are recorded";

    EXPECT_TRUE (pumpUntil ([&] { return DisplayWindow::getNumAlive() == before; }));
}

TEST_F (WindowKit, AScreenCentresItsContentOverTheDimmedDisplay)
{
    // A panel without width counts as unsized: it gets 300 by 450, and its height of 50 is
    // replaced as well. The panel of 200 by 100 below keeps its size.
    auto* zeroWidth = new SizedPanel (0, 50);
    Safe screen (new Screen (zeroWidth));
    EXPECT_EQ (zeroWidth->getWidth(), 300);
    EXPECT_EQ (zeroWidth->getHeight(), 450);
    EXPECT_TRUE (screen->isOnDesktop());
    EXPECT_EQ (screen->getScreenBounds(), userArea());
    delete screen.getComponent();

    auto* panel = new SizedPanel (200, 100);
    Safe second (new Screen (panel));
    EXPECT_EQ (panel->getScreenBounds().getCentre(), userArea().getCentre());
    EXPECT_EQ (panel->getWidth(), 200);

    const auto image = render (*second);
    // (5, 5) lies far from the centred panel, so it shows the dimming alone: 0xB2 is 178 of 255,
    // about 70 percent opaque.
    EXPECT_EQ (image.getPixelAt (5, 5).getAlpha(), 0xB2);
    delete second.getComponent();

    // With nothing to show, the screen must not cover the display, as there would be no content to
    // close it by.
    Safe empty (new Screen (nullptr));
    EXPECT_FALSE (empty->isVisible());
    EXPECT_FALSE (empty->isOnDesktop());
    delete empty.getComponent();
}

TEST_F (WindowKit, EveryClosePathDeletesScreenWindowAndPanelOnce)
{
    enum Path
    {
        clickBeside,
        contentHidden,
        contentDeleted,
        closeButton,
        panelHides
    };

    for (auto path : { clickBeside, contentHidden, contentDeleted, closeButton, panelHides })
    {
        Screen* screenPtr = nullptr;
        auto* panel = new SizedPanel (200, 100);
        // All three are watched, as each path starts at a different one of them and has to bring
        // down the other two. A SafePointer turns null as soon as its component is destroyed.
        Safe window (openPanel (panel, &screenPtr)), screen (screenPtr), content (panel);
        ASSERT_EQ (window->getParentComponent(), screenPtr);
        // The window adds 20 to the panel's width and 40 to its height: 200 by 100 becomes 220 by
        // 140.
        EXPECT_EQ (window->getWidth(), 220);
        EXPECT_EQ (window->getHeight(), 140);

        // Some paths call a handler directly, while the close button posts its click to the
        // message loop. The wait after the switch serves both, and also any deletion that is put
        // off until the loop runs.
        switch (path)
        {
            case clickBeside: screenPtr->mouseDown (mouseAt (*screenPtr, 3, 3)); break;
            case contentHidden: window->setVisible (false); break;
            case contentDeleted: delete window.getComponent(); break;
            case closeButton: static_cast<SettingsWindow*> (window.getComponent())->closeButton.triggerClick(); break;
            case panelHides: panel->setVisible (false); break;
        }

        EXPECT_TRUE (pumpUntil ([&] { return screen == nullptr && window == nullptr && content == nullptr; }))
            << "path " << (int) path;
    }
}

TEST_F (WindowKit, AClickInsideOrContentTakenAwayLeavesWhatShows)
{
    Screen* screenPtr = nullptr;
    auto* panel = new SizedPanel (200, 100);
    Safe window (openPanel (panel, &screenPtr)), screen (screenPtr);

    screenPtr->mouseDown (mouseAt (*panel, 10, 10)); // a press on the panel that reached the screen
    window->mouseDown (mouseAt (*window, 50, 80));   // below the title strip
    // Gives a deferred close the time to happen; without it the checks below would pass before a
    // wrong deletion took place.
    pumpFor (50);
    ASSERT_NE (screen, nullptr);
    EXPECT_FALSE (window->isOnDesktop());

    // Someone else takes the window: the screen lets go of it and closes, the window lives on.
    std::unique_ptr<juce::Component> taken (window.getComponent());
    // The test owns the window from here on, so the screen may delete itself but not the component
    // it has lost.
    screenPtr->removeChildComponent (taken.get());
    EXPECT_TRUE (pumpUntil ([&] { return screen == nullptr; }));
    EXPECT_NE (window, nullptr);
    taken.reset();
    EXPECT_EQ (window, nullptr);
}

TEST_F (WindowKit, TheTitleStripOrDesktopButtonFloatsTheWindowListedOnce)
{
    // The press on the title strip and the button must lead to the same result, so both go through
    // the same checks.
    for (bool byButton : { false, true })
    {
        Screen* screenPtr = nullptr;
        auto* window = openPanel (new SizedPanel (200, 100), &screenPtr);
        Safe safeWindow (window), screen (screenPtr);
        // Taken while the window is still inside its screen, because changing the parent must not
        // move it for the user.
        const auto before = window->getScreenBounds();

        if (byButton)
            window->desktopButton.triggerClick(); // delivered by the message loop
        else
            window->mouseDown (mouseAt (*window, 50, 10));

        // The button's click arrives only when messages are pumped; for the title strip the
        // condition may hold at once.
        EXPECT_TRUE (pumpUntil ([&] { return window->isOnDesktop(); }));
        EXPECT_EQ (window->getScreenBounds(), before) << "same place on the screen";
        EXPECT_FALSE (window->desktopButton.isVisible());
        EXPECT_EQ (activeSettingsWindows.size(), 1);
        EXPECT_TRUE (pumpUntil ([&] { return screen == nullptr; })) << "the screen closes";
        // The screen closes when it loses its content, and must not take the window that has just
        // left it along.
        ASSERT_NE (safeWindow, nullptr) << "without the window";

        window->placeOnDesktop();
        EXPECT_EQ (activeSettingsWindows.size(), 1) << "a second placing does nothing";

        window->closeButton.triggerClick();
        EXPECT_TRUE (pumpUntil ([&] { return safeWindow == nullptr; }));
        EXPECT_TRUE (activeSettingsWindows.isEmpty()) << "deleting it unlists it";
    }
}

TEST_F (WindowKit, AFloatingWindowFollowsTheDrag)
{
    auto* window = openPanel (new SizedPanel (200, 100));
    // The press both floats the window and sets the point at which it is held, (40, 10).
    window->mouseDown (mouseAt (*window, 40, 10));
    // Not pumped for: the press puts the window on the desktop before mouseDown returns.
    ASSERT_TRUE (window->isOnDesktop());
    const auto start = window->getPosition();

    // The drag follows the pointer itself, which the window system moves when it gets round to it.
    const auto pointer = window->localPointToGlobal (juce::Point<int> (40, 10)) + juce::Point<int> (30, 20);
    juce::Desktop::setMousePosition (pointer);
    EXPECT_TRUE (pumpUntil ([&] { return juce::Desktop::getMousePosition() == pointer; }));
    // The event tells the same story as the real pointer: from (40, 10) to (70, 30) is a move by
    // (30, 20), and the window must move by just that.
    window->mouseDrag (mouseEvent (*window, { 70.0f, 30.0f }, { 40.0f, 10.0f }));
    EXPECT_EQ (window->getPosition(), start + juce::Point<int> (30, 20));

    // A floating window has no screen to delete it, so the test does.
    delete window;
}

TEST_F (WindowKit, AProcessorClosesItsOwnWindowsAndLeavesOthers)
{
    auto doomed = std::make_unique<TestProcessor> ("Doomed");
    auto other = std::make_unique<TestProcessor> ("Other");
    doomed->becomeTopLevel (false);
    other->becomeTopLevel (false);

    // The slider refers to a parameter that belongs to a processor, so its window must be gone
    // before that parameter is.
    auto sliderPanel = [] (MidiParam* p) {
        auto* slider = new OV_Slider (p);
        slider->setSize (200, 60);
        return slider;
    };

    Screen* screenPtr = nullptr;
    // Three cases: a window still inside its screen and a floating one, both owned by the doomed
    // processor, and a floating one owned by the other. The owner set on each is what ownedBy()
    // finds them by.
    auto* hosted = openPanel (sliderPanel (doomed->drive), &screenPtr);
    hosted->setOwner (doomed.get());
    auto* floating = openPanel (sliderPanel (doomed->cutoff));
    floating->setOwner (doomed.get());
    floating->placeOnDesktop();
    auto* kept = openPanel (sliderPanel (other->drive));
    kept->setOwner (other.get());
    kept->placeOnDesktop();
    pumpFor (50);

    Safe safeHosted (hosted), safeFloating (floating), safeKept (kept), screen (screenPtr);
    ASSERT_EQ (windows::ownedBy (doomed.get()).size(), 2);

    doomed.reset();
    // Checked without pumping after the reset: the windows must go during the destructor, since a
    // deferred deletion would leave sliders pointing at dead parameters.
    EXPECT_EQ (safeHosted, nullptr);
    EXPECT_EQ (safeFloating, nullptr);
    ASSERT_NE (safeKept, nullptr);
    EXPECT_TRUE (kept->isOnDesktop()) << "another instance's window stays";
    // The list holds plain pointers, so a deleted window left in it would dangle.
    EXPECT_EQ (activeSettingsWindows, juce::Array<juce::Component*> ({ kept }));
    // Unlike the windows, the screen may wait for the message loop to close.
    EXPECT_TRUE (pumpUntil ([&] { return screen == nullptr; }));

    pumpFor (100); // the kept slider repaints against its living parameter
    other.reset();
    EXPECT_EQ (safeKept, nullptr);
}

TEST_F (WindowKit, AnUnownedWindowKeepsTheTopLevelTreatment)
{
    auto processor = std::make_unique<TestProcessor> ("Host");
    processor->becomeTopLevel (false);
    // No owner is set, and the panel shows no parameter of the processor, so it can outlive it.
    auto* window = openPanel (new SizedPanel (100, 100));
    window->placeOnDesktop();
    Safe safe (window);

    processor.reset();
    ASSERT_NE (safe, nullptr);
    EXPECT_FALSE (window->isOnDesktop()) << "taken off the desktop, not deleted";
    // Once off the desktop the window belongs to nobody, so the test deletes it.
    delete window;
}

// Other characters are dropped, not replaced, so the hyphen and the space leave no gap: "my-name
// 2_x" becomes "myname2_x". Different names can therefore give the same identifier.
TEST (AsIdentifier, KeepsAsciiLettersDigitsAndUnderscores)
{
    EXPECT_EQ (asIdentifier ("my-name 2_x"), "myname2_x");
    EXPECT_EQ (asIdentifier ("Plain_Name_42"), "Plain_Name_42");
    // The accented letter goes as a whole; neither of its two bytes may remain.
    EXPECT_EQ (asIdentifier (juce::CharPointer_UTF8 ("Ren\xc3\xa9")), "Ren");
    EXPECT_EQ (asIdentifier (""), "");
}

TEST_F (WindowKit, ToastSnapshot)
{
    const juce::String texts[] = { "Mapped Controller 7", "Network Error", "Not Logged In!" };
    // One column for each age: new, halfway to the 16 ticks at which other tests find the body
    // black, and past them.
    const float ticks[] = { 0.0f, 8.0f, 20.0f };

    // Cells of 420 by 70 hold every toast with a margin: the longest text has 19 characters, so 80
    // + 19 * 15 = 365 pixels, and a single line is 60 high.
    juce::Image sheet (juce::Image::ARGB, 3 * 420, 3 * 70, true);
    juce::Graphics g (sheet);
    g.fillAll (juce::Colours::darkgrey);

    for (int row = 0; row < 3; ++row)
    {
        for (int col = 0; col < 3; ++col)
        {
            DisplayWindow toast (texts[row]);
            // Stopped for the same reason as other toasts on the stack, and so that the age set
            // next is the one drawn.
            toast.stopTimer();
            toast.tickCount = ticks[col];
            const auto image = render (toast);
            g.drawImageAt (image, col * 420 + 5, row * 70 + 5);
        }
    }

    ASSERT_TRUE (writePictureBesideProgram (sheet, "toast.png"));
}
