// The plug-in window on a real (virtual) display: proportional resizing, the live momentary switch through
// real mouse events on a child, the size and colours surviving a close, a file write and a reopen (damaged
// seeds keep the scheme), the position watch, the version label, and an idle window that paints nothing.
// A click that another call read off the display connection before the message loop saw it still arrives.
// Writes "editor-shell.png" beside the test program: the favourites row open while audio runs.

#include "editor/AP_Editor.h"
#include "editor/ColorShifter.h"
#include "support/Pictures.h"
#include "foundation/Style.h"

#include "../EditorTestSupport.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <X11/Xlib.h>

using namespace vexley;
using namespace vexley::test;

namespace
{
struct PluginWindowTest : ::testing::Test
{
    void SetUp() override
    {
        ASSERT_NE (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay(), nullptr) << "needs a display";
        shared().userData.removeAllChildren (nullptr);
        shared().getProductNode().setProperty ("useGL", false, nullptr); // no test depends on GL
        shared().debugMode = false;
        juce::LookAndFeel::setDefaultLookAndFeel (style.style.get()); // the shared object installs its own
    }

    void TearDown() override { pumpFor (20); }

    std::unique_ptr<AP_Editor> open (InternalPlugin& plugin, bool onDesktop = false)
    {
        auto editor = std::make_unique<AP_Editor> (plugin.createNativeUI(), &plugin);
        if (onDesktop)
        {
            editor->setTopLeftPosition (100, 100);
            editor->addToDesktop (juce::ComponentPeer::windowIsTemporary);
            editor->setVisible (true);
            pumpFor (50);
        }
        return editor;
    }

    /** A press and release at a point of the window, through its peer, as the user's mouse gives them. */
    static void click (juce::Component& window, juce::Point<float> at, bool release)
    {
        auto* peer = window.getPeer();
        ASSERT_NE (peer, nullptr);
        const auto mods = release ? juce::ModifierKeys() : juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier);
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, at, mods,
                                juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                juce::Time::currentTimeMillis());
    }

    ScopedStyle style;
    std::unique_ptr<juce::SharedResourcePointer<MySharedData>> holder = std::make_unique<juce::SharedResourcePointer<MySharedData>>();
    MySharedData& shared() { return **holder; }
};

CountingView& viewOf (AP_Editor& editor)
{
    return *dynamic_cast<CountingView*> (editor.layout.processorView.get());
}
} // namespace

TEST_F (PluginWindowTest, OpensAtTheLayoutsSizeAndResizingKeepsItsProportions)
{
    EditorTestPlugin plugin;
    auto editor = open (plugin);
    EXPECT_EQ (editor->getWidth(), 508);
    EXPECT_EQ (editor->getHeight(), 354);

    for (int w : { 600, 762, 400, 1016 })
    {
        editor->setSize (w, 100);
        EXPECT_EQ (editor->getHeight(), (int) (354.0f * (float) w / 508.0f)) << w;
        EXPECT_EQ (editor->layout.getBounds(), juce::Rectangle<int> (0, 0, 508, 354)) << "the layout keeps its own size";
        EXPECT_FLOAT_EQ (editor->layout.getTransform().mat00, (float) w / 508.0f);
    }

    auto* constrainer = editor->getConstrainer();
    ASSERT_NE (constrainer, nullptr);
    EXPECT_EQ (constrainer->getMinimumWidth(), 338);
    EXPECT_EQ (constrainer->getMinimumHeight(), 236);
    EXPECT_EQ (constrainer->getMaximumWidth(), 1016);
    EXPECT_EQ (constrainer->getMaximumHeight(), 708);
    EXPECT_NEAR (constrainer->getFixedAspectRatio(), 508.0 / 354.0, 1e-9);

    // The favourites row makes the layout taller: the window follows at the same width.
    editor->setSize (508, 354);
    editor->layout.favouritesButton.setToggleState (true, juce::sendNotificationSync);
    EXPECT_EQ (editor->getHeight(), 392);
    EXPECT_NEAR (constrainer->getFixedAspectRatio(), 508.0 / 392.0, 1e-9);
}

TEST_F (PluginWindowTest, LiveSwitchHoldsTheProcessorOnWhileAButtonIsDownAnywhere)
{
    EditorTestPlugin plugin;
    auto editor = open (plugin, true);
    const juce::Point<float> inView (150.0f, 150.0f); // on the processor's view, a nested child

    struct Case
    {
        float live, enabledBefore, whileDown, afterUp;
    };
    for (const auto& c : { Case { 1.0f, 0.0f, 1.0f, 0.0f }, Case { 1.0f, 1.0f, 1.0f, 0.0f },
                           Case { 0.0f, 0.0f, 0.0f, 0.0f }, Case { 0.0f, 1.0f, 1.0f, 1.0f } })
    {
        plugin.liveParam.setValue (c.live);
        plugin.enabledParam.setValue (c.enabledBefore);
        click (*editor, inView, false);
        EXPECT_FLOAT_EQ (plugin.enabledParam.getValue(), c.whileDown) << "live " << c.live;
        click (*editor, inView, true);
        EXPECT_FLOAT_EQ (plugin.enabledParam.getValue(), c.afterUp) << "live " << c.live;
    }
    plugin.liveParam.setValue (0.0f);
}

TEST_F (PluginWindowTest, AClickThatAnotherCallReadOffTheDisplayStillReachesTheWindow)
{
    EditorTestPlugin plugin;
    auto editor = open (plugin, true);
    ASSERT_NE (editor->getPeer(), nullptr);
    // The window settles first: a paint's own traffic on the connection would wake the loop.
    auto& view = viewOf (*editor);
    EXPECT_TRUE (pumpUntil ([&] { return view.paints > 0; })) << "the peer's first paint";
    EXPECT_TRUE (pumpUntil ([&] {
        const int before = view.paints;
        pumpFor (300);
        return view.paints == before;
    }));
    const int connection = DisplayQueueWatch::displayConnection();
    ASSERT_GE (connection, 0) << "the message loop waits on no display connection";

    struct Presses : juce::MouseListener
    {
        int downs = 0, ups = 0;
        void mouseDown (const juce::MouseEvent&) override { ++downs; }
        void mouseUp (const juce::MouseEvent&) override { ++ups; }
    } presses;
    editor->addMouseListener (&presses, true);

    // A press and release on the window, sent by another client as a user's pointer would make them.
    Display* other = XOpenDisplay (nullptr);
    ASSERT_NE (other, nullptr);
    const auto window = (::Window) editor->getPeer()->getNativeHandle();
    for (const int type : { ButtonPress, ButtonRelease })
    {
        XEvent event {};
        event.xbutton.type = type;
        event.xbutton.display = other;
        event.xbutton.window = window;
        event.xbutton.root = DefaultRootWindow (other);
        event.xbutton.x = event.xbutton.y = 150;
        event.xbutton.button = Button1;
        event.xbutton.state = type == ButtonRelease ? Button1Mask : 0;
        event.xbutton.same_screen = True;
        XSendEvent (other, window, False, type == ButtonPress ? ButtonPressMask : ButtonReleaseMask, &event);
    }
    XSync (other, False);
    XCloseDisplay (other);

    // Once the events have reached this process's connection, a round trip of the framework's on this thread (it
    // asks where the pointer is) reads them into the client library's queue, before the loop has seen them.
    pollfd readable { connection, POLLIN, 0 };
    ASSERT_EQ (poll (&readable, 1, deadlockTimeoutMs), 1);
    juce::ModifierKeys::getCurrentModifiersRealtime();

    EXPECT_TRUE (pumpUntil ([&] { return presses.downs == 1 && presses.ups == 1; }))
        << presses.downs << " presses and " << presses.ups << " releases arrived";
    editor->removeMouseListener (&presses);
}

TEST_F (PluginWindowTest, SizeAndColoursSurviveCloseFileAndReopen)
{
    const auto chosen = juce::Colour (0xff8a3c1e);
    {
        juce::SharedResourcePointer<MySharedData> holder;
        EditorTestPlugin plugin (true);
        auto editor = open (plugin);
        editor->setSize (600, 100);
        style.style->buildColors (chosen, 0.2f, 0.1f);
        editor.reset();
        ASSERT_TRUE (holder->saveUserDataAt (20000));
    }
    holder.reset(); // nothing holds the shared object now ...
    style.style->buildColors (juce::Colours::darkblue, 0.1f, 0.0f);
    juce::SharedResourcePointer<MySharedData> reread; // ... so this generation reads the user file
    juce::LookAndFeel::setDefaultLookAndFeel (style.style.get());

    EditorTestPlugin plugin (true);
    auto editor = open (plugin);
    EXPECT_EQ (editor->getWidth(), 600);
    EXPECT_EQ (editor->getHeight(), 418);
    EXPECT_EQ (style.palette (StyleSheet::seedColourId), chosen);
    EXPECT_NEAR (style.style->saturation, 0.2f, 1e-6);
    EXPECT_NEAR (style.style->contrast, 0.1f, 1e-6);
}

// A host may end its process with the window open and run no destructor: the size and the scheme are in the
// user tree, whose writer stores it within a second, as soon as they change.
TEST_F (PluginWindowTest, SizeAndColoursReachTheUserTreeAsTheyChange)
{
    EditorTestPlugin plugin (true);
    auto editor = open (plugin, true);
    auto product = shared().getProductNode();

    editor->setSize (600, 100);
    EXPECT_EQ ((int) product["width"], 600);
    EXPECT_EQ ((int) product["height"], editor->getHeight());

    // The colour editor rebuilds the scheme and tells the window.
    const auto before = product["UISeedColor"].toString();
    ColorShifter shifter;
    editor->layout.addAndMakeVisible (shifter);
    shifter.hueSlider.setValue (shifter.hueSlider.getValue() < 0.5 ? 0.8 : 0.2, juce::sendNotificationSync);
    const auto seed = style.palette (StyleSheet::seedColourId);
    EXPECT_NE (product["UISeedColor"].toString(), before);
    EXPECT_EQ (product["UISeedColor"].toString(), juce::String::toHexString ((juce::int64) seed.getARGB()));
    EXPECT_NEAR ((double) product["sat"], (double) style.style->saturation, 1e-6);
    editor->layout.removeChildComponent (&shifter);
}

TEST_F (PluginWindowTest, DamagedOrEmptySeedKeepsTheCurrentScheme)
{
    const auto current = juce::Colour (0xff204060);
    for (const char* seed : { "zz", "", "0" })
    {
        style.style->buildColors (current, 0.2f, 0.0f);
        shared().getProductNode().setProperty ("UISeedColor", seed, nullptr);
        EditorTestPlugin plugin (true);
        auto editor = open (plugin);
        EXPECT_EQ (style.palette (StyleSheet::seedColourId), current) << seed;
        EXPECT_EQ (style.palette (StyleSheet::backgroundColourId).getAlpha(), 255) << seed;
    }
}

TEST_F (PluginWindowTest, VersionLabelSitsInTheHeader)
{
    EditorTestPlugin plugin;
    auto editor = open (plugin);
    const auto image = editor->createComponentSnapshot (editor->getLocalBounds());
    const auto area = editor->getLocalArea (&editor->layout, editor->layout.getVersionReadoutArea());
    EXPECT_LT (area.getBottom(), editor->layout.processorView->getY()) << "above the view";

    // Text pixels differ from the label's plain box; outside the box the header shows.
    int textPixels = 0;
    const auto box = image.getPixelAt (area.getX() + 1, area.getY() + 1);
    for (int y = area.getY(); y < area.getBottom() - 2; ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            textPixels += image.getPixelAt (x, y) != box ? 1 : 0;
    EXPECT_GT (textPixels, 10);
    EXPECT_NE (image.getPixelAt (area.getX() + 1, area.getY() + 1), image.getPixelAt (area.getX() - 8, area.getY() + 1));
}

TEST_F (PluginWindowTest, PositionWatchRepaintsOnlyAfterAMoveAndASettledWindowPaintsNothing)
{
    EditorTestPlugin plugin;
    auto editor = open (plugin, true);
    auto& view = viewOf (*editor);
    EXPECT_TRUE (pumpUntil ([&] { return view.paints > 0; })) << "the peer's first paint";

    // Settled means a whole quiet second comes within a few (a busy machine delivers the first paints late).
    bool quietSecond = false;
    for (int attempt = 0; attempt < 4 && ! quietSecond; ++attempt)
    {
        view.paints = 0;
        pumpFor (1000);
        quietSecond = view.paints == 0;
    }
    EXPECT_TRUE (quietSecond) << "a settled idle editor repaints nothing";

    // The watch's own ticks, by hand: whatever the move itself makes the window system do is over first.
    editor->stopTimer();
    editor->setTopLeftPosition (140, 120);
    pumpFor (200);
    view.paints = 0;
    editor->timerCallback();
    EXPECT_TRUE (pumpUntil ([&] { return view.paints > 0; })) << "a moved window repaints at the next tick";
    // That repaint, and whatever the window system asks for after it, is over: a quiet stretch comes.
    EXPECT_TRUE (pumpUntil ([&] {
        const int before = view.paints;
        pumpFor (300);
        return view.paints == before;
    }));

    view.paints = 0;
    editor->timerCallback();
    pumpFor (200);
    EXPECT_EQ (view.paints, 0) << "a window that stays put is not repainted";
}

TEST_F (PluginWindowTest, DebugModeShowsTheOpenGLSwitchForTheTopLevelWindow)
{
    EditorTestPlugin plugin (true);
    auto editor = open (plugin);
    EXPECT_FALSE (editor->openGLButton.isVisible());
    EXPECT_FALSE (editor->openGLButton.getToggleState()) << "the stored useGL (off) is honoured";

    shared().debugMode = true;
    editor->resized();
    EXPECT_TRUE (editor->openGLButton.isVisible());
    EXPECT_EQ (editor->openGLButton.getBounds(), juce::Rectangle<int> (508 / 2 - 50, 30, 60, 20));
    EXPECT_TRUE (editor->layout.debugButton.isVisible());
    shared().debugMode = false;
}

// The virtual X server offers no direct rendering: its GL driver would draw on the CPU, as the framework's renderer
// does, and on a window gone from under it held the process's end. The editor draws with the framework's renderer
// there and the user's choice of GL stays stored as it was; the debug switch turned on draws with GL whatever the
// driver, and turned off stores the choice off.
TEST_F (PluginWindowTest, ASoftwareGLDriverLeavesTheDrawingToTheFrameworkUnlessTheDebugSwitchAsksForGL)
{
    shared().getProductNode().setProperty ("useGL", true, nullptr);
    EditorTestPlugin plugin (true);
    auto editor = open (plugin, true);
    EXPECT_EQ (editor->openGLContext.getTargetComponent(), nullptr) << "GL on a driver that draws on the CPU";
    EXPECT_FALSE (editor->openGLButton.getToggleState()) << "the switch shows how the editor draws";
    EXPECT_TRUE ((bool) shared().getProductNode()["useGL"]) << "the user's choice is kept";

    editor->openGLButton.triggerClick();
    EXPECT_TRUE (pumpUntil ([&] { return editor->openGLContext.getTargetComponent() == editor.get(); }));
    EXPECT_TRUE ((bool) shared().getProductNode()["useGL"]);

    editor->openGLButton.triggerClick();
    EXPECT_TRUE (pumpUntil ([&] { return editor->openGLContext.getTargetComponent() == nullptr; }));
    EXPECT_FALSE ((bool) shared().getProductNode()["useGL"]) << "the switch turned off is the user's choice";
}

TEST_F (PluginWindowTest, ShellScreenshotWithFavouritesOpenWhileAudioRuns)
{
    EditorTestPlugin plugin;
    plugin.setFavourites ({ "Warm Sweep", "", "Slow Wah" });
    auto editor = open (plugin, true);
    editor->layout.favouritesButton.setToggleState (true, juce::sendNotificationSync);

    TestPlayHead head;
    BlockDriver driver (plugin, &head);
    driver.prepare();
    BlockDriver::AudioThreadRun run;
    run.numBlocks = 40;
    run.beforeBlock = [] (int block, juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) {
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                buffer.setSample (ch, i, 0.5f * std::sin (0.05f * (float) (i + block * buffer.getNumSamples())));
    };
    run.whilePumping = [] { juce::Thread::sleep (5); };
    driver.runOnAudioThread (run);
    pumpFor (250);

    const auto image = editor->createComponentSnapshot (editor->getLocalBounds());
    EXPECT_EQ (image.getHeight(), 392);
    ASSERT_TRUE (writePictureBesideProgram (image, "editor-shell.png"));

    EXPECT_NE (image.getPixelAt (10, 40), image.getPixelAt (10, 200)) << "the slot row and the view differ";
}

TEST_F (PluginWindowTest, SwitchingThePluginOffElsewhereDimsTheViewAtTheNextTick)
{
    EditorTestPlugin plugin;
    plugin.enabledParam.setValue (1.0f);
    auto editor = open (plugin, true);
    auto& view = viewOf (*editor);
    pumpFor (400);

    view.paints = 0;
    plugin.enabledParam.setValue (0.0f); // as host automation would
    EXPECT_TRUE (pumpUntil ([&] { return view.paints > 0; }));
    // Once dimmed, nothing more: a quiet stretch follows (a busy machine may deliver the first repaint late).
    bool quiet = false;
    for (int attempt = 0; attempt < 5 && ! quiet; ++attempt)
    {
        view.paints = 0;
        pumpFor (300);
        quiet = view.paints == 0;
    }
    EXPECT_TRUE (quiet) << "once dimmed, nothing more";
    plugin.enabledParam.setValue (1.0f);
}
