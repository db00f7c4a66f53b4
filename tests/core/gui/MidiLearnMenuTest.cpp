#include "core/MidiLearners.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

// The MIDI-learn popup on a real desktop: a right click shows it, a plain click does not.

namespace
{
using namespace vexley;

struct Target : juce::Component
{
    Target()
    {
        setBounds (100, 100, 200, 60);
        addToDesktop (juce::ComponentPeer::windowIsTemporary);
        setVisible (true);
    }

    ~Target() override { removeFromDesktop(); }
};
} // namespace

TEST (MidiLearnMenu, RightClickShowsTheMenuAndAPlainClickDoesNot)
{
    Target target;
    MidiLearner learner;
    learner.mapMidiCommand (MidiMessageParsed (juce::MidiMessage::controllerEvent (1, 7, 0)));

    // The menu window opens at once; without a window manager it may close again as soon as it looks for focus,
    // so it is looked for before the message loop runs.
    EXPECT_FALSE (learner.displayMenuIfAppropriate (&target, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier)));
    EXPECT_FALSE (juce::PopupMenu::dismissAllActiveMenus());

    EXPECT_TRUE (learner.displayMenuIfAppropriate (&target, juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier)));
    EXPECT_TRUE (juce::PopupMenu::dismissAllActiveMenus());
    vexley::test::pumpFor (50);

    EXPECT_FALSE (learner.isLearning()) << "dismissing the menu chooses nothing";
    EXPECT_EQ (learner.getNumMappings(), 1);
}
