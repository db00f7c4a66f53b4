// The parameter button: toggling, the popup click, the glow, small sizes and a missing parameter.

#include "widgets/OV_buttons.h"

#include "core/ParameterAutomator.h"

#include "../WidgetTestSupport.h"
#include "DesktopWindow.h"

#include <gtest/gtest.h>

using namespace vexley;
using namespace vexley::test;

namespace
{
// The window is declared last and so destroyed first: the buttons in it refer to param, which the
// host owns once it has been added.
struct ParamButton : ::testing::Test
{
    ParamButton() { param = host.add (new MidiParam ("Live", juce::NormalisableRange<float> (0.0f, 1.0f))); }
    // Deletes the buttons a test has put in the window while host and param are still alive.
    ~ParamButton() override { window.deleteAllChildren(); }

    // Presses and releases at the same point, so it is a click and not a drag. The modifiers
    // travel in the events only; code that reads the real-time state needs ScopedModifiers as
    // well.
    void click (OV_Button& b, juce::ModifierKeys mods = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier))
    {
        b.mouseDown (mouseAt (b, 5, 5, mods));
        b.mouseUp (mouseAt (b, 5, 5, mods));
    }

    ScopedStyle style;
    GestureHost host;
    MidiParam* param = nullptr;
    DesktopWindow window;
};
} // namespace

TEST_F (ParamButton, APressOnZeroSetsOneAndAnyOtherValueZero)
{
    auto* b = window.hold (new OV_Button (param), { 10, 10, 40, 20 });
    EXPECT_EQ (b->getMidiParam(), param);

    struct Press
    {
        float before, after;
    };
    // 0.3 tells "any value but zero turns off" apart from rounding to the nearer end or computing
    // 1 - value, which would give 0.7.
    for (const auto& p : { Press { 0.0f, 1.0f }, Press { 0.3f, 0.0f }, Press { 1.0f, 0.0f } })
    {
        param->updateValue (p.before, false);
        click (*b);
        EXPECT_EQ (param->getValue(), p.after) << p.before;
    }
    // Three clicks give three complete gestures, so the updateValue calls that set the starting
    // values add none.
    EXPECT_EQ (host.begins, 3);
    EXPECT_EQ (host.ends, 3);
}

TEST_F (ParamButton, APopupClickOpensExactlyOneMenuAndChangesNothing)
{
    auto* b = window.hold (new OV_Button (param), { 10, 10, 40, 20 });
    auto* modal = juce::ModalComponentManager::getInstance();

    for (int held : { (int) juce::ModifierKeys::rightButtonModifier, juce::ModifierKeys::ctrlModifier | juce::ModifierKeys::leftButtonModifier })
    {
        // Holds the real-time modifiers equal to those in the events for one pass. The extra
        // parentheses matter: without them the line would declare a function named keys.
        const ScopedModifiers keys ((juce::ModifierKeys (held)));
        // Counting from a baseline keeps modal components that were already open out of the
        // result.
        const int before = modal->getNumModalComponents();
        click (*b, juce::ModifierKeys (held));
        EXPECT_EQ (modal->getNumModalComponents() - before, 1) << "one menu per click";
        juce::PopupMenu::dismissAllActiveMenus();
        // Lets the dismissed menu close before the next pass takes its baseline.
        pumpFor (30);
    }

    EXPECT_EQ (param->getValue(), 0.0f);
    EXPECT_EQ (host.begins, 0);
    EXPECT_EQ (host.ends, 0);
}

TEST_F (ParamButton, TheGlowFollowsLearningAndAutomation)
{
    auto* b = window.hold (new OV_Button (param), { 10, 10, 40, 20 });
    EXPECT_EQ (b->getGlow().radius, 0.0f);

    param->mapNextMidi();
    // The glow follows change messages, so it is awaited and not read straight after the call.
    EXPECT_TRUE (pumpUntil ([&] { return b->getGlow().radius == 3.0f; }));
    EXPECT_EQ (b->getGlow().colour, juce::Colours::green);

    param->mapMidiCommand (MidiMessageParsed (juce::MidiMessage::controllerEvent (1, 7, 0)));
    EXPECT_TRUE (pumpUntil ([&] { return b->getGlow().radius == 0.0f; })) << "a learnt mapping ends the glow";

    param->mapNextMidi();
    // Learning again while a mapping exists glows orange; the first time, with none, it was green.
    EXPECT_TRUE (pumpUntil ([&] { return b->getGlow().colour == juce::Colours::orange; }));

    param->clearMap();
    param->getOrCreateAutomator().setAutomating (true);
    param->setEnabled (true); // any change message
    // The automation's glow: the button's tint (which its paint re-tints from the parent's palette, so it is
    // read as the glow was made) half-way to blue, not a learning colour.
    EXPECT_TRUE (pumpUntil ([&] {
        // One copy is used for all three conditions, so that they describe the same glow.
        const auto glow = b->getGlow();
        return glow.radius == 3.0f && glow.colour != juce::Colours::green && glow.colour != juce::Colours::orange;
    })) << "automation shows its glow once learning ended";
    param->getOrCreateAutomator().setAutomating (false);
}

TEST_F (ParamButton, AnEightPixelButtonDrawsItsIconButNoBodyOrName)
{
    // This parameter has no icon, so at 8 pixels high nothing is left to draw.
    OV_Button named (param);
    named.setBounds (0, 0, 40, 8);
    EXPECT_EQ (paintedPixels (render (named)), 0) << "no body, no name";

    MidiParam withIcon ("Mute", juce::NormalisableRange<float> (0.0f, 1.0f));
    // The icon is set before the button is constructed, so the button finds it from the start.
    withIcon.getValueObject()->icon.addRectangle (0.0f, 0.0f, 10.0f, 10.0f);
    OV_Button icon (&withIcon);
    icon.setBounds (0, 0, 40, 8);
    EXPECT_GT (paintedPixels (render (icon)), 0);

    icon.setBounds (0, 0, 40, 20);
    named.setBounds (0, 0, 40, 20);
    EXPECT_GT (paintedPixels (render (named)), 100) << "full size: body and name";
}

TEST_F (ParamButton, TheOnIconReplacesTheIconWhileOn)
{
    MidiParam p ("Power", juce::NormalisableRange<float> (0.0f, 1.0f));
    auto* vo = p.getValueObject();
    vo->icon.addRectangle (0.0f, 0.0f, 10.0f, 10.0f);
    vo->onIcon.addEllipse (0.0f, 0.0f, 10.0f, 10.0f);
    OV_Button b (&p);
    b.setBounds (0, 0, 8, 8); // no body: only the icon
    const auto off = render (b);
    p.updateValue (1.0f, false);
    const auto on = render (b);
    // The square fills its corner and the circle leaves it mostly empty, so less alpha there means
    // that the on icon was drawn in place of the other and not on top of it.
    EXPECT_GT (off.getPixelAt (1, 1).getAlpha(), on.getPixelAt (1, 1).getAlpha()) << "the square's corner, not the circle's";
}

TEST_F (ParamButton, ANullParameterIsSafe)
{
    OV_Button b (nullptr);
    b.setBounds (0, 0, 40, 20);
    // Given no parameter, the button supplies one of its own, named "none". It starts at zero and
    // toggles like a real one, so the click below takes it to 1.
    ASSERT_NE (b.getMidiParam(), nullptr);
    EXPECT_EQ (b.getName(), "none");
    click (b);
    EXPECT_EQ (b.getMidiParam()->getValue(), 1.0f);
    EXPECT_GT (paintedPixels (render (b)), 0);
}
