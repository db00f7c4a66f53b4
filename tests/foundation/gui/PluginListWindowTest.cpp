/*
 * Runs command 204 on the shared object and checks the plug-in list windows that result, found by
 * searching the JUCE desktop since the command hands back no pointer. The tests follow a window
 * from its look and size, through the reference it holds on the shared object, to the blacklist
 * its list component fills from the crash file. Windows outlive the command that opened them, so
 * the fixture closes leftovers after each test.
 */
#include "editor/PluginContainer.h"
#include "foundation/Shared.h"
#include "foundation/Style.h"
#include "foundation/globals.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

// The shared object's "Manage Plugins" command and the plug-in list window it opens.

namespace
{
using namespace vexley;

std::vector<PluginListWindow*> openPluginListWindows()
{
    // Pointers are gathered before a caller closes anything: closing a window takes it off the
    // desktop and would shift the indices of a live walk.
    std::vector<PluginListWindow*> windows;
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* window = dynamic_cast<PluginListWindow*> (desktop.getComponent (i)))
            windows.push_back (window);
    return windows;
}

class PluginListWindowTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        // A window left open would keep its reference to the shared object, and the next test's
        // counts would start too high.
        for (auto* window : openPluginListWindows())
            window->closeButtonPressed();
    }
};

TEST_F (PluginListWindowTest, ManageCommandOpensAnotherWindowEachTime)
{
    juce::SharedResourcePointer<MySharedData> shared;

    // False asks for a synchronous call, so the window exists when the search below runs.
    EXPECT_TRUE (shared->getCommandManager().invokeDirectly (204, false));
    EXPECT_TRUE (shared->getCommandManager().invokeDirectly (204, false));

    const auto windows = openPluginListWindows();
    ASSERT_EQ (windows.size(), 2u);
    EXPECT_NE (windows[0], windows[1]);

    for (auto* window : windows)
    {
        EXPECT_EQ (window->getName(), "Available Plugins");
        EXPECT_TRUE (window->isVisible());
        EXPECT_TRUE (window->isOnDesktop());
        EXPECT_TRUE (window->isAlwaysOnTop());
        EXPECT_EQ (window->getTitleBarHeight(), 20);

        ASSERT_NE (window->getCloseButton(), nullptr);
        EXPECT_EQ (window->getMinimiseButton(), nullptr) << "the close button alone";
        EXPECT_LT (window->getCloseButton()->getX(), window->getWidth() / 2) << "placed on the left";

        auto* list = dynamic_cast<juce::PluginListComponent*> (window->getContentComponent());
        ASSERT_NE (list, nullptr);
        // The list takes 400 x 600; the window is centred at its fitted size plus 20 each way, before its
        // title bar shrinks to 20.
        const auto border = window->getBorderThickness();
        // An unshown window without buttons supplies JUCE's default title bar height, so no number
        // is fixed here.
        const int defaultTitleBar = juce::DocumentWindow ("probe", {}, 0, false).getTitleBarHeight();
        // With a border of 4 on each side, for example, this expects 400 + 8 + 20 = 428.
        EXPECT_EQ (window->getWidth(), 400 + border.getLeftAndRight() + 20);
        EXPECT_EQ (window->getHeight(), 600 + defaultTitleBar + border.getTopAndBottom() + 20);

        const auto& style = window->getLookAndFeel();
        EXPECT_EQ (window->findColour (juce::ResizableWindow::backgroundColourId),
                   style.findColour (StyleSheet::backgroundColourId));
        EXPECT_EQ (window->findColour (juce::DocumentWindow::textColourId),
                   style.findColour (StyleSheet::accentColourId));
    }
}

TEST_F (PluginListWindowTest, WindowKeepsTheSharedObjectAliveUntilClosed)
{
    MySharedData* generation = nullptr;
    {
        juce::SharedResourcePointer<MySharedData> shared;
        // Starting at one proves that nothing else holds the object, so the second reference below
        // must be the window's.
        ASSERT_EQ (shared.getReferenceCount(), 1);
        generation = &shared.getObject();

        shared->getCommandManager().invokeDirectly (204, false);
        EXPECT_EQ (shared.getReferenceCount(), 2);
    }

    {
        // Without the window's reference the count would have reached zero at the brace above,
        // destroying the object. The two counted here are the window and this pointer.
        juce::SharedResourcePointer<MySharedData> again;
        EXPECT_EQ (&again.getObject(), generation) << "the open window held the same generation";
        EXPECT_EQ (again.getReferenceCount(), 2);

        auto windows = openPluginListWindows();
        ASSERT_EQ (windows.size(), 1u);
        // A SafePointer turns null when its component is deleted, where the raw pointer would
        // dangle.
        juce::Component::SafePointer<juce::Component> window (windows[0]);
        windows[0]->closeButtonPressed();
        EXPECT_EQ (window, nullptr) << "the window deletes itself";
        EXPECT_EQ (again.getReferenceCount(), 1);
    }
}

TEST_F (PluginListWindowTest, RecentlyCrashedPluginIsBlacklistedAndWrittenToTheListFile)
{
    const auto pedal = settingsDir.getChildFile ("RecentlyCrashedPluginsList");
    const auto listFile = appDir.getChildFile ("plugins_nonNative.xml");
    const juce::String crashed = "/usr/lib/vst3/Crashy.vst3";
    // The crash file must be in place before the command, as the list component takes it in when
    // the window opens.
    ASSERT_TRUE (pedal.create());
    ASSERT_TRUE (pedal.replaceWithText (crashed));

    juce::SharedResourcePointer<MySharedData> shared;
    ASSERT_TRUE (shared->getCommandManager().invokeDirectly (204, false));

    EXPECT_TRUE (shared->knownPluginList.getBlacklistedFiles().contains (crashed));
    EXPECT_FALSE (pedal.exists()) << "the list component deletes the pedal file";

    // The list file may appear only after the command returns, so the test waits for it.
    ASSERT_TRUE (test::pumpUntil ([&] { return listFile.existsAsFile(); }));
    const auto xml = juce::parseXML (listFile);
    ASSERT_NE (xml, nullptr);
    const auto* blacklisted = xml->getChildByName ("BLACKLISTED");
    ASSERT_NE (blacklisted, nullptr);
    EXPECT_EQ (blacklisted->getStringAttribute ("id"), crashed);
}
} // namespace
