// The parameter slider driven by synthesised mouse events and held modifier keys: shapes, drag rules, reset,
// typed values, MIDI learn, disabled parameters, gestures and replacing the parameter.

#include "widgets/OV_Slider.h"

#include "../WidgetTestSupport.h"
#include "DesktopWindow.h"

#include <gtest/gtest.h>

using namespace vexley;
using namespace vexley::test;

namespace
{
// Calls an OV_Slider's mouse handlers directly with hand-made events, then checks the parameter's
// normalised value, the label, the glow or the host's gesture counts. The fixture owns one
// parameter and the window that holds the sliders, and makeSlider ties a slider to that parameter
// unless it is given another. Effects that travel through the message loop are awaited by pumping
// it. A test whose parameter or host is local to its body has to empty the window first, because
// locals are destroyed before the fixture's members.
struct ParamSlider : ::testing::Test
{
    ScopedStyle style;
    // Before the window: the sliders it holds let go of their parameter when they go.
    MidiParam param { "Cutoff", juce::NormalisableRange<float> (0.0f, 1.0f) };
    DesktopWindow window;

    // A null p means the fixture's own parameter, so a slider made here is never built on null.
    // The window takes the new slider; a test may also delete it by hand, or all of them with
    // deleteAllChildren.
    OV_Slider* makeSlider (juce::Rectangle<int> bounds, MidiParam* p = nullptr, bool keepKnob = false)
    {
        auto* s = new OV_Slider (p != nullptr ? p : &param);
        s->keepKnob = keepKnob;
        return window.hold (s, bounds);
    }

    float value() const { return param.getValue(); }

    void click (OV_Slider& s, float x, float y, juce::ModifierKeys mods = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier))
    {
        s.mouseDown (mouseAt (s, x, y, mods));
        s.mouseUp (mouseAt (s, x, y, mods));
    }

    // The third argument of mouseEvent is the point where the press happened, so the whole
    // distance arrives in one mouseDrag. No modifiers are passed here; a test that needs them
    // holds them with ScopedModifiers.
    void drag (OV_Slider& s, juce::Point<float> from, juce::Point<float> to)
    {
        s.mouseDown (mouseEvent (s, from, from));
        s.mouseDrag (mouseEvent (s, to, from));
        s.mouseUp (mouseEvent (s, to, from));
    }
};

// A bar fills its whole area with the well; a knob leaves its corners clear.
bool cornerPainted (OV_Slider& s)
{
    const auto image = render (s);
    return image.getPixelAt (1, 1).getAlpha() > 0;
}
} // namespace

TEST_F (ParamSlider, ShapesDecidePaintingDraggingAndLabelLayout)
{
    struct ShapeCase
    {
        int w, h;
        bool keepKnob;
        bool paintsBar;     // whole area filled
        bool dragsAbsolute; // a click jumps to the clicked place
        bool labelCoversAll;
    };

    const ShapeCase cases[] = {
        { 30, 20, false, true, true, true },    // w == 1.5 h: horizontal bar
        { 20, 30, false, false, true, true },   // h == 1.5 w: drags and lays out as a bar, paints as a knob
        { 20, 31, false, true, true, true },    // h > 1.5 w: a vertical bar throughout
        { 100, 20, true, false, false, false }, // keepKnob: a knob whatever the shape
        { 40, 40, false, false, false, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.w) + " x " + juce::String (c.h) + (c.keepKnob ? " keepKnob" : ""));
        // The cases share one parameter, so it goes back to 0 before each; the knob cases then
        // prove that a click left it there.
        param.updateValue (0.0f, false);
        auto* s = makeSlider ({ 0, 0, c.w, c.h }, nullptr, c.keepKnob);

        EXPECT_EQ (cornerPainted (*s), c.paintsBar);
        EXPECT_EQ (s->getValueLabel()->getBounds() == s->getLocalBounds(), c.labelCoversAll);
        if (! c.labelCoversAll)
        {
            EXPECT_EQ (s->getValueLabel()->getHeight(), 12);
        }

        // Three quarters along (or up) the slider.
        click (*s, 0.75f * (float) c.w, 0.25f * (float) c.h);
        // The click lies at three quarters both along and up, so one expected value serves
        // horizontal and vertical bars. One pixel of a 30-pixel bar is worth about 0.033, and 0.06
        // leaves room for a little rounding.
        if (c.dragsAbsolute)
            EXPECT_NEAR (value(), 0.75f, 0.06f);
        else
            EXPECT_EQ (value(), 0.0f) << "a knob moves only by dragging";

        // Deleted here so that the next case starts with no earlier slider still tied to the
        // parameter.
        delete s;
    }
}

TEST_F (ParamSlider, ThreeHundredPixelsCoverTheRangeAndModifiersMakeItTenTimesFiner)
{
    // 84 / 64 is about 1.3, under the 1.5 that makes a bar, so this is a knob and drags are
    // relative. The points below may lie outside its bounds, since the handlers are called
    // directly and only the distance counts.
    auto* s = makeSlider ({ 0, 0, 64, 84 });

    drag (*s, { 32, 400 }, { 32, 100 });
    EXPECT_NEAR (value(), 1.0f, 1e-5f);

    param.updateValue (0.0f, false);
    drag (*s, { 32, 400 }, { 332, 400 });
    EXPECT_NEAR (value(), 1.0f, 1e-5f) << "rightward counts as upward";

    for (auto held : { juce::ModifierKeys::shiftModifier, juce::ModifierKeys::altModifier, juce::ModifierKeys::ctrlModifier })
    {
        param.updateValue (0.0f, false);
        // Held for this pass only. The same 300 pixels that gave 1.0 above now have to give 0.1.
        const ScopedModifiers keys ((juce::ModifierKeys (held)));
        drag (*s, { 32, 400 }, { 32, 100 });
        EXPECT_NEAR (value(), 0.1f, 1e-5f) << held;
    }

    // 300 pixels down from 0.5 would reach -0.5, so the exact 0 shows the clamp.
    param.updateValue (0.5f, false);
    drag (*s, { 32, 100 }, { 32, 400 });
    EXPECT_EQ (value(), 0.0f) << "clamped at the bottom";
}

TEST_F (ParamSlider, DoubleClickResetsByTheParametersOwnRule)
{
    MidiParam skewed ("Skewed", juce::NormalisableRange<float> (0.0f, 1.0f, 0.0f, 0.5f));
    skewed.getValueObject()->setDefaultValue (0.25f);

    // A twin with the same range, default and starting value, reset without a slider. The
    // double-click has to land on exactly the same value, whatever rule resetToDefault follows.
    MidiParam reference ("Reference", juce::NormalisableRange<float> (0.0f, 1.0f, 0.0f, 0.5f));
    reference.getValueObject()->setDefaultValue (0.25f);
    reference.updateValue (0.9f, false);
    reference.resetToDefault();

    auto* s = makeSlider ({ 0, 0, 64, 84 }, &skewed);
    skewed.updateValue (0.9f, false);
    s->mouseDoubleClick (mouseAt (*s, 32, 42));

    EXPECT_NEAR (skewed.getValue(), 0.5f, 1e-5f) << "0.25 to the power 0.5";
    EXPECT_EQ (skewed.getValue(), reference.getValue());
    window.deleteAllChildren(); // before the parameters go
}

TEST_F (ParamSlider, TypedValuesAcceptOnlyDigitsPointAndMinus)
{
    MidiParam hz ("Freq", juce::NormalisableRange<float> (5.0f, 100.0f));
    // updateValue takes the normalised value: 40 on 5 to 100 is (40 - 5) / 95, about 0.37.
    hz.updateValue (hz.convertTo0to1 (40.0f), false);
    auto* s = makeSlider ({ 0, 0, 64, 84 }, &hz);
    auto* label = s->getValueLabel();
    ASSERT_NE (label, nullptr);

    const auto command = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::commandModifier);
    s->mouseDown (mouseAt (*s, 32, 42, command));
    ASSERT_TRUE (label->isBeingEdited()) << "a command-click opens the editor";
    EXPECT_EQ (label->getCurrentTextEditor()->getText(), "40");
    EXPECT_EQ (hz.getValueObject()->getValue(), 40.0f) << "and moves nothing";

    struct Typed
    {
        const char* text;
        float expected;
    };
    // The entries run in order on one parameter, so a refused text leaves the value of the entry
    // before it. "1e3" and "abc" contain letters and keep 40, "-7" is clamped up to 5 and "250"
    // down to 100.
    const Typed typed[] = { { "1e3", 40.0f }, { "abc", 40.0f }, { "62.5", 62.5f }, { "-7", 5.0f }, { "", 5.0f }, { "250", 100.0f } };

    for (const auto& t : typed)
    {
        // On the first pass the editor opened by the command-click is still there; later passes
        // have to open their own.
        if (! label->isBeingEdited())
            label->showEditor();
        label->getCurrentTextEditor()->setText (t.text, false);
        // False means the typed text is kept rather than discarded, as if Return had been pressed.
        label->hideEditor (false);
        EXPECT_EQ (hz.getValueObject()->getValue(), t.expected) << "\"" << t.text << "\"";
    }

    // 0.9 on -10 to 10 is the plain value 8, so an exact 0 can only come from the cleared text.
    // The Freq range could not show this, because it starts at 5.
    MidiParam zeroBased ("Gain", juce::NormalisableRange<float> (-10.0f, 10.0f));
    zeroBased.updateValue (0.9f, false);
    s->setParam (&zeroBased);
    label->showEditor();
    label->getCurrentTextEditor()->setText ({}, false);
    label->hideEditor (false);
    EXPECT_EQ (zeroBased.getValueObject()->getValue(), 0.0f) << "an empty Return gives 0";
    window.deleteAllChildren(); // before the parameters go
}

TEST_F (ParamSlider, ALearnArmedClickReArmsWithoutMoving)
{
    auto* s = makeSlider ({ 0, 0, 100, 20 });
    param.updateValue (0.2f, false);
    param.mapNextMidi();
    EXPECT_TRUE (pumpUntil ([&] { return s->getGlow().radius == 3.0f; }));
    EXPECT_EQ (s->getGlow().colour, juce::Colours::green);

    // On this 100-pixel bar an ordinary click at x = 80 would jump to 0.8, so a value still at 0.2
    // shows that the click was spent on learning.
    click (*s, 80, 10);
    EXPECT_TRUE (param.isLearning());
    EXPECT_NEAR (value(), 0.2f, 1e-6f);
}

TEST_F (ParamSlider, ADisabledParametersSliderTakesOneDragAndIsDisabledAgain)
{
    GestureHost host;
    auto* p = host.add (new MidiParam ("Level", juce::NormalisableRange<float> (0.0f, 1.0f)));
    auto* s = makeSlider ({ 0, 0, 100, 20 }, p);

    p->setEnabled (false);
    ASSERT_TRUE (pumpUntil ([&] { return ! s->isEnabled(); }));

    // The handler is called directly, so the press reaches the slider although it is disabled;
    // mouseDown itself has to enable it for the drag.
    s->mouseDown (mouseAt (*s, 50, 10));
    EXPECT_TRUE (s->isEnabled());
    s->mouseDrag (mouseEvent (*s, { 70, 10 }, { 50, 10 }));
    s->mouseUp (mouseEvent (*s, { 70, 10 }, { 50, 10 }));
    EXPECT_NEAR (p->getValue(), 0.7f, 1e-6f);

    // Disabling comes back through the message loop after the gesture has ended, hence the wait
    // for both conditions.
    EXPECT_TRUE (pumpUntil ([&] { return ! s->isEnabled() && host.ends == 1; })) << "the gesture's end re-disables it";
    EXPECT_EQ (host.begins, 1);
    EXPECT_EQ (host.ends, 1);
    window.deleteAllChildren(); // the slider before the host and its parameter
}

TEST_F (ParamSlider, GesturesReachTheHostOncePerClickAndReset)
{
    GestureHost host;
    auto* p = host.add (new MidiParam ("Level", juce::NormalisableRange<float> (0.0f, 1.0f)));
    auto* s = makeSlider ({ 0, 0, 64, 84 }, p);

    drag (*s, { 32, 60 }, { 32, 30 });
    EXPECT_EQ (host.begins, 1);
    EXPECT_EQ (host.ends, 1);

    // A double-click reset is a gesture of its own, so both counts go from 1 to 2.
    s->mouseDoubleClick (mouseAt (*s, 32, 42));
    EXPECT_EQ (host.begins, 2);
    EXPECT_EQ (host.ends, 2);

    // A learn re-arm begins nothing.
    p->mapNextMidi();
    click (*s, 32, 42);
    EXPECT_EQ (host.begins, 2);
    window.deleteAllChildren(); // the slider before the host and its parameter
}

TEST_F (ParamSlider, ReplacingTheParameterMovesListenerAndAttachments)
{
    MidiParam other ("Resonance", juce::NormalisableRange<float> (0.0f, 10.0f));
    other.setUnits ("dB");
    auto* s = makeSlider ({ 0, 0, 64, 84 });
    s->setParam (&other);
    EXPECT_TRUE (pumpUntil ([&] { return ! s->getValueLabel()->isTimerRunning(); })) << "the first second is over";

    param.mapNextMidi();
    // Nothing signals that a glow will not come, so this waits a fixed time. The same call on the
    // new parameter below shows that the glow does arrive when it is followed.
    pumpFor (30);
    EXPECT_EQ (s->getGlow().radius, 0.0f) << "the old parameter is no longer followed";

    other.mapNextMidi();
    EXPECT_TRUE (pumpUntil ([&] { return s->getGlow().radius == 3.0f; }));

    other.updateValue (other.convertTo0to1 (2.5f), true);
    EXPECT_TRUE (pumpUntil ([&] { return s->getValueLabel()->getText() == "2.5 dB"; })) << "the label follows the new parameter";

    // A null parameter gives a private one, freed with the slider (the leak detector watches).
    s->setParam (nullptr);
    ASSERT_NE (s->getMidiParam(), nullptr);
    EXPECT_EQ (s->getMidiParam()->getName (10), "none");
    click (*s, 32, 42);
    delete s;
}

TEST_F (ParamSlider, ANullParameterGivesAWorkingPrivateOne)
{
    auto* s = makeSlider ({ 0, 0, 100, 20 }, nullptr);
    delete s;
    // Built directly, because makeSlider would swap the null for the fixture's parameter. At 100
    // by 20 it is a bar, so the click at x = 50 gives 0.5.
    OV_Slider own (nullptr);
    own.setBounds (0, 0, 100, 20);
    EXPECT_EQ (own.getName(), "none");
    own.mouseDown (mouseAt (own, 50, 10));
    own.mouseUp (mouseAt (own, 50, 10));
    EXPECT_NEAR (own.getMidiParam()->getValue(), 0.5f, 1e-6f);
    EXPECT_GT (paintedPixels (render (own)), 0);
}
