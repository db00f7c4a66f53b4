// The colour editor opened the way a user opens it: the display's real pointer clicks the menu button and
// picks "Change Colors" in the real popup window, so the window system moves its focus as it does for a user
// (the menu window takes it, the plug-in window gets it back). The editor must then stay until a click
// elsewhere or until the plug-in window really loses the focus.

#include "editor/AP_Editor.h"
#include "editor/ColorShifter.h"
#include "foundation/Style.h"
#include "widgets/OV_Combobox.h"

#include "../EditorTestSupport.h"

#include <gtest/gtest.h>

using namespace vexley;
using namespace vexley::test;

namespace
{
using Safe = juce::Component::SafePointer<juce::Component>;

/** Runs xdotool, which sends its pointer and key events through the X server like a user's. */
bool xdotool (const juce::StringArray& args)
{
    juce::ChildProcess tool;
    juce::StringArray command { "xdotool" };
    command.addArray (args);
    return tool.start (command, 0) && tool.waitForProcessToFinish (deadlockTimeoutMs) && tool.getExitCode() == 0;
}

juce::StringArray pointerTo (juce::Point<int> screen)
{
    return { "mousemove", juce::String (screen.x), juce::String (screen.y) };
}

bool clickAt (juce::Point<int> screen)
{
    auto args = pointerTo (screen);
    args.addArray ({ "click", "1" });
    return xdotool (args);
}

/** Counts the rounds of a message-loop timer. */
struct Rounds : juce::Timer
{
    Rounds() { startTimer (100); }
    ~Rounds() override { stopTimer(); }
    void timerCallback() override { ++count; }
    int count = 0;
};

struct ColourEditorOnTheDisplay : ::testing::Test
{
    void SetUp() override
    {
        ASSERT_NE (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay(), nullptr) << "needs a display";
        ASSERT_TRUE (xdotool ({ "version" })) << "needs xdotool (scripts/setup.sh installs it)";
        juce::LookAndFeel::setDefaultLookAndFeel (style.style.get());
        shared->getProductNode().setProperty ("useGL", false, nullptr);
        view = new CountingView();
        editor = std::make_unique<AP_Editor> (view, plugin.get());
        editor->setTopLeftPosition (100, 100);
        editor->addToDesktop (0);
        editor->setVisible (true);

        // The window is on the screen once a move of the real pointer over its menu button comes back as an event
        // (moves made before the window was mapped come to nothing, so each round moves it by a pixel).
        auto& menuButton = editor->layout.menuButton;
        int moves = 0;
        ASSERT_TRUE (pumpUntil ([&] {
            return menuButton.isMouseOver()
                   || ! xdotool (pointerTo (menuButton.getScreenBounds().getCentre() + juce::Point<int> (++moves % 2, 0)));
        }));
        ASSERT_TRUE (menuButton.isMouseOver());
    }

    void TearDown() override
    {
        editor.reset();
        pumpFor (50);
    }

    static CustomMenuItem* menuRow (const juce::String& text)
    {
        auto& desktop = juce::Desktop::getInstance();
        for (int i = 0; i < desktop.getNumComponents(); ++i)
        {
            juce::Array<juce::Component*> pending { desktop.getComponent (i) };
            while (! pending.isEmpty())
            {
                auto* c = pending.removeAndReturn (pending.size() - 1);
                if (auto* row = dynamic_cast<CustomMenuItem*> (c); row != nullptr && row->text == text && row->isShowing())
                    return row;
                pending.addArray (c->getChildren());
            }
        }
        return nullptr;
    }

    ColorShifter* openShifter() const
    {
        for (auto* c : editor->layout.getChildren())
            if (auto* s = dynamic_cast<ColorShifter*> (c))
                return s;
        return nullptr;
    }

    /** Clicks the menu button, then "Change Colors". The menu takes no release in its first moments (it would be
        the end of the opening click), so the row is clicked again, each time once the last click is over, until
        the menu closes. Each press on the row hands the menu window the focus, as a user's does. */
    ColorShifter* chooseChangeColors()
    {
        EXPECT_TRUE (clickAt (editor->layout.menuButton.getScreenBounds().getCentre()));
        if (! pumpUntil ([] { return menuRow ("Change Colors") != nullptr; }))
            return nullptr;

        const auto rowCentre = menuRow ("Change Colors")->getScreenBounds().getCentre();
        const auto& mouse = juce::Desktop::getInstance().getMainMouseSource();
        EXPECT_TRUE (pumpUntil ([&] {
            if (openShifter() != nullptr)
                return true;
            if (menuRow ("Change Colors") != nullptr && ! mouse.isDragging() && ! mouse.getCurrentModifiers().isAnyMouseButtonDown())
                return ! clickAt (rowCentre);
            return false;
        }));
        return openShifter();
    }

    ScopedStyle style;
    juce::SharedResourcePointer<MySharedData> shared;
    std::unique_ptr<EditorTestPlugin> plugin = std::make_unique<EditorTestPlugin>();
    CountingView* view = nullptr;
    std::unique_ptr<AP_Editor> editor;
};
} // namespace

TEST_F (ColourEditorOnTheDisplay, StaysAfterTheMenuUntilAClickElsewhereOrTheWindowLosesTheFocusWithTheRealPointer)
{
    // Another top-level window of the program to hand the focus to.
    juce::Component other;
    other.setBounds (800, 100, 120, 120);
    other.addToDesktop (0);
    other.setVisible (true);

    struct Case
    {
        const char* how;
        std::function<bool()> closeIt;
    };
    const Case cases[] = {
        { "a click elsewhere in the window",
          [&] {
              const auto elsewhere = editor->getScreenBounds().getBottomLeft() + juce::Point<int> (6, -6);
              return clickAt (elsewhere);
          } },
        { "another window taking the focus",
          [&] { return xdotool ({ "windowfocus", juce::String ((juce::pointer_sized_uint) other.getWindowHandle()) }); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.how);
        Safe shifter (chooseChangeColors());
        ASSERT_NE (shifter, nullptr);
        EXPECT_EQ (shifter->getBounds(), juce::Rectangle<int> (editor->layout.getWidth() / 2 - 75, 0, 150, 150));

        // Past the point where it used to go: the window's own focus events handled, several of the editor's
        // focus checks run and the window painted again with it.
        ASSERT_TRUE (pumpUntil ([&] { return editor->getPeer()->isFocused(); })) << "the window has the focus back";
        Rounds rounds;
        const int paintsBefore = view->paints;
        editor->repaint();
        pumpUntil ([&] { return shifter == nullptr || (rounds.count >= 6 && view->paints > paintsBefore); });
        ASSERT_NE (shifter, nullptr) << "closed by itself";
        EXPECT_TRUE (shifter->isShowing());
        auto* atItsCentre = editor->layout.getComponentAt (shifter->getBounds().getCentre());
        EXPECT_TRUE (atItsCentre == shifter || shifter->isParentOf (atItsCentre)) << "nothing covers it";

        ASSERT_TRUE (c.closeIt());
        EXPECT_TRUE (pumpUntil ([&] { return shifter == nullptr; }));
    }
}
