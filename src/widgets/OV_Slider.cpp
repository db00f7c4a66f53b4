/*
 * Shows one parameter as a knob or a bar, chosen from the widget's proportions, and turns mouse
 * gestures and typed numbers into parameter updates. bind is the one place where the parameter
 * changes: it moves the attachment, the change listener and the label together and supplies a
 * private parameter for null, so the other methods use param unchecked. Its value object can still
 * be null, and each method that reads it tests for that or relies on its caller's test. A press
 * records dragStartValue, updateValue works from it during the drag, and mouseUp closes the
 * gesture. Painting compares the parameter's own value with the live one, and refreshUI brings
 * glow and enablement up to date after change messages.
 */
#include "widgets/OV_Slider.h"

#include "core/ParameterAutomator.h"
#include "foundation/Platform.h"
#include "widgets/OV_Combobox.h"
#include "widgets/SliderMenu.h"

#include <cmath>

namespace vexley
{
namespace
{
constexpr int panelLightColourId = 10020;
constexpr int backgroundDeepColourId = 10034;
// About 30 repaints a second, and only while an automator runs; see timerCallback.
constexpr int automationRepaintMs = 33;

constexpr float pi = juce::MathConstants<float>::pi;
constexpr float travelStart = 5.0f * pi / 4.0f;
constexpr float travelEnd = 11.0f * pi / 4.0f;

// Maps 0..1 to a clockwise angle from 12 o'clock, in radians: 0 gives 225 degrees (lower left),
// 0.5 gives 360 (straight up) and 1 gives 495, which is 135 (lower right). The quarter turn at the
// bottom stays free.
float angleOf (float x) { return travelStart + x * 1.5f * pi; }

// Fills with the colour or gradient the caller has just set. inner is the hole's share of the
// radius: 0.8 leaves a ring as thick as a fifth of the radius.
void fillPie (juce::Graphics& g, juce::Rectangle<float> box, float from, float to, float inner)
{
    juce::Path p;
    p.addPieSegment (box, from, to, inner);
    g.fillPath (p);
}

// A parameter may have no automator, which counts as not running.
bool automatorRuns (const MidiParam& p)
{
    const auto* a = p.getAutomator();
    return a != nullptr && a->isAutomating();
}
} // namespace

// Shared by all sliders and empty until someone assigns it, so test it before calling.
std::function<void (OV_Slider&)> OV_Slider::parameterEditorOpener;

// Green marks a learning parameter that has no mapping yet, orange one that already has some.
// paint repeats this choice for its tint, so change both together.
LearnGlow LearnGlow::of (const MidiParam& param)
{
    if (param.isLearning())
        return { 3.0f, param.getNumMappings() == 0 ? juce::Colours::green : juce::Colours::orange };

    return {};
}

//==============================================================================
OV_Slider::OV_Slider (MidiParam* p)
{
    setRepaintsOnMouseActivity (true);
    setOpaque (false);
    setWantsKeyboardFocus (false);
    glow.setGlowProperties (0.0f, juce::Colours::lightblue);
    // Must come before the first use of param: for a null p, the name below is read from the
    // private parameter that bind creates.
    bind (p);
    setName (param->getName (10));
    dragStartValue = 0.0f;
    startTimer (automationRepaintMs);
    refreshUI();
}

OV_Slider::~OV_Slider()
{
    // The listener, the label and the attachment all depend on param, so they are undone first,
    // while it still exists.
    param->removeChangeListener (this);
    valueLabel.reset();
    attachment.reset();
    stopTimer();
    // The component keeps only a raw pointer to the glow, a member that is destroyed before the
    // Component base.
    setComponentEffect (nullptr);
}

void OV_Slider::bind (MidiParam* newParam)
{
    if (param != nullptr)
        param->removeChangeListener (this);

    // The attachment refers to the old parameter, so it goes before param is switched.
    attachment.reset();
    // Keeps the former private parameter alive until bind returns, since the label may still refer
    // to it up to its rebind call.
    std::unique_ptr<MidiParam> previousPrivate (std::move (privateParam));

    if (newParam == nullptr)
    {
        // Plain 0..1 range with no step and no skew, so value and normalised value are the same.
        privateParam = std::make_unique<MidiParam> ("none", juce::NormalisableRange<float> (0.0f, 1.0f, 0.0f, 1.0f));
        newParam = privateParam.get();
    }

    param = newParam;
    attachment = std::make_unique<ParamAttachment> (*param, [this] (float) { repaint(); });
    attachment->sendInitialUpdate();
    param->addChangeListener (this);

    if (valueLabel != nullptr)
        valueLabel->rebind(); // before the old private parameter goes
}

void OV_Slider::setParam (MidiParam* newParam)
{
    // Rebinding to the same parameter would only tear down and rebuild the attachment. Null is not
    // caught here: it goes on to bind and gives a new private parameter.
    if (newParam != nullptr && newParam == param)
        return;

    bind (newParam);
    refreshUI();
}

void OV_Slider::refreshUI()
{
    if (param->getValueObject() == nullptr)
        return;

    glowState = LearnGlow::of (*param);
    glow.setGlowProperties (glowState.radius, glowState.colour);

    // Without a glow there is no effect at all: an installed one renders the widget offscreen on every paint
    // and tints its soft edges even at radius 0.
    setComponentEffect (glowState.radius > 0.0f ? &glow : nullptr);

    // While a button is held, mouseDown may have enabled the slider of a disabled parameter for
    // the length of the gesture. Setting the state here would cut that drag short; mouseUp
    // disables it again.
    if (! isMouseButtonDown())
        setEnabled (param->isEnabled());

    repaint();
}

void OV_Slider::changeListenerCallback (juce::ChangeBroadcaster*)
{
    refreshUI();
}

// Creates the label on the first call and afterwards only refreshes it, so it can be repeated at
// will. The label's text is the component's name.
void OV_Slider::showLabels()
{
    const auto text = getName();

    if (valueLabel == nullptr)
    {
        valueLabel = std::make_unique<NameAndValueLabel> (this, "SliderName-nameLabel", text);
        // Needed for editorHidden, which takes over the typed number.
        valueLabel->addListener (this);
        valueLabel->setVisible (true);
        addAndMakeVisible (*valueLabel);
    }

    valueLabel->setJustificationType (juce::Justification::centred);
    valueLabel->setVisible (true);
    valueLabel->setWantsKeyboardFocus (false);
    valueLabel->setName (text);

    // While the label's own timer runs, its present text is left in place.
    if (! valueLabel->isTimerRunning())
        valueLabel->setText (text, juce::dontSendNotification);

    copyAllExplicitColoursTo (*valueLabel);
    valueLabel->setVisible (true);
    resized();
}

// Component::setVisible is virtual, so an owner's addAndMakeVisible arrives here too and brings
// the label into being.
void OV_Slider::setVisible (bool shouldBeVisible)
{
    ColorShiftingComponent::setVisible (shouldBeVisible);

    if (shouldBeVisible)
        showLabels();
    else if (valueLabel != nullptr)
        valueLabel->setVisible (false);
}

void OV_Slider::lookAndFeelChanged()
{
    if (valueLabel != nullptr)
        copyAllExplicitColoursTo (*valueLabel);

    repaint();
}

void OV_Slider::enablementChanged() { repaint(); }

// Covers values that an automator moves; other changes repaint through the attachment's callback
// or a change message.
void OV_Slider::timerCallback()
{
    if (param->getValueObject() != nullptr && automatorRuns (*param))
        repaint();
}

void OV_Slider::focusLost (FocusChangeType)
{
    param->endGesture();
}

// keepKnob overrides the proportions. Otherwise the limit itself counts as a bar: 30 x 20 is one,
// 29 x 20 is not. Layout, dragging and painting all ask this first.
bool OV_Slider::isHorizontalBar() const noexcept
{
    return ! keepKnob && (float) getWidth() >= 1.5f * (float) getHeight();
}

bool OV_Slider::isVerticalForLayout() const noexcept
{
    return ! keepKnob && (float) getHeight() >= 1.5f * (float) getWidth();
}

bool OV_Slider::paintsVerticalBar() const noexcept
{
    return ! keepKnob && (float) getHeight() > 1.5f * (float) getWidth();
}

void OV_Slider::resized()
{
    if (getHeight() <= 13)
    {
        // setBounds calls resized again with the height of 14, and that nested call does the
        // layout, hence the return. showLabels also gets here, so a slider that has no size yet
        // becomes 14 high.
        setBounds (getX(), getY(), getWidth(), 14);
        return;
    }

    if (valueLabel == nullptr)
        return;

    const int w = getWidth();
    const int h = getHeight();

    if (isHorizontalBar() || isVerticalForLayout())
    {
        // A bar carries its label across its whole area, so the label lies under the mouse there.
        valueLabel->setBounds (0, 0, w, h);
    }
    else
    {
        // Puts the 12-pixel label just above the knob that paintKnob draws. For 60 x 75 the radius
        // is min (30, 30) - 2 = 28 and the label's top 37.5 + 7.5 - 28 - 12 = 5, so it ends at 17,
        // where the knob's circle begins (16.5). Change both formulas together.
        const int radius = juce::jmin ((h - 15) / 2, w / 2) - 2;
        valueLabel->setBounds (0, (int) (0.5 * h + 7.5 - radius - 12), w, 12);
    }
}

void OV_Slider::toggleInverted()
{
    param->setInverted (! param->isInverted());
    repaint();
}

//==============================================================================
void OV_Slider::mouseDown (const juce::MouseEvent& e)
{
    // A disabled slider can still be dragged: it is enabled for the length of the press, and
    // mouseUp restores the parameter's state.
    if (! isEnabled())
        setEnabled (true);

    auto* vo = param->getValueObject();

    if (vo == nullptr || ! isEnabled())
        return;

    // Outside macOS the command key is Ctrl, so a Ctrl-click there opens the editor when the label
    // is visible and falls through to the menu otherwise. On macOS, Ctrl-click leads to the menu.
    if (e.mods.isCommandDown() && valueLabel != nullptr && valueLabel->isVisible())
    {
        // The editor opens on the bare number in the parameter's own units, the form that
        // editorHidden accepts, instead of the name.
        valueLabel->setText (juce::String ((double) vo->getValue()), juce::dontSendNotification);
        valueLabel->showEditor();
        return;
    }

    if (! (e.mods.isRightButtonDown() || e.mods.isCtrlDown()))
    {
        // While learning, a click asks for the next MIDI mapping and neither opens a gesture nor
        // sets a value.
        if (param->isLearning())
        {
            param->mapNextMidi (this);
            return;
        }

        param->startGesture();

        // Automation and modulation keep moving the live value, so a drag starts from the base
        // they work around; only without them does it start from the value itself.
        if (automatorRuns (*param))
            dragStartValue = param->getAutomationBaseValue();
        else if (param->isModulationActive())
            dragStartValue = param->getModulationBase();
        else
            dragStartValue = param->convertTo0to1 (vo->getValue());

        // On a knob the offset is still zero, so the press keeps the start value; a bar jumps to
        // the pointer at once.
        updateValue (e);
        return;
    }

    showSliderMenu (*this);
}

void OV_Slider::mouseDrag (const juce::MouseEvent& e)
{
    if (param->getValueObject() != nullptr && isEnabled())
        updateValue (e);
}

void OV_Slider::mouseUp (const juce::MouseEvent&)
{
    if (! param->isEnabled())
        setEnabled (false);

    // Also reached after a menu or editor click, for which mouseDown started no gesture.
    param->endGesture();
}

// JUCE calls this after the second mouseUp, so the gesture of the press is already closed and the
// reset needs its own. By then mouseUp has also disabled the slider of a disabled parameter again,
// and the test below stops the reset.
void OV_Slider::mouseDoubleClick (const juce::MouseEvent&)
{
    if (! isEnabled())
        return;

    param->startGesture();
    param->resetToDefault();
    param->endGesture();
    repaint();
}

void OV_Slider::updateValue (const juce::MouseEvent& e)
{
    const float w = (float) getWidth();
    const float h = (float) getHeight();
    float v;

    if (isHorizontalBar())
    {
        v = w > 0.0f ? (float) e.x / w : 0.0f;
    }
    else if (isVerticalForLayout())
    {
        // y grows downwards, so the top edge is 1 and the bottom edge 0.
        v = h > 0.0f ? (h - (float) e.y) / h : 0.0f;
    }
    else
    {
        const auto offset = e.position - e.mouseDownPosition;
        // Right and up both raise the value, and 300 pixels cover the full range. From 0.4, a drag
        // of 30 right and 60 up gives 0.4 + (30 + 60) / 300 = 0.7.
        v = dragStartValue + (float) (juce::roundToInt (offset.x) - juce::roundToInt (offset.y)) / 300.0f;
    }

    v = juce::jlimit (0.0f, 1.0f, v);

    const auto mods = platform::currentModifiers();

    // Fine mode keeps a tenth of the distance from the start value: the 0.7 reached from 0.4
    // becomes 0.43. Because clamping came first, a knob started at 0.4 gets no further than 0.46
    // in one fine drag.
    if (mods.isShiftDown() || mods.isCtrlDown() || mods.isAltDown() || mods.isCommandDown())
        v = dragStartValue + (v - dragStartValue) / 10.0f;

    param->updateValue (v, true, 0.0);
    repaint();
}

// Takes the typed text as a number in the parameter's units. "-12.5" is accepted, while "1e3" or
// "5 Hz" is dropped without a change.
void OV_Slider::editorHidden (juce::Label*, juce::TextEditor& editor)
{
    const auto text = editor.getText();

    if (! text.containsOnly ("0123456789.-"))
        return;

    auto ptr = text.getCharPointer();
    const double number = juce::CharacterFunctions::readDoubleValue (ptr);
    const auto* vo = param->getValueObject();
    const double current = vo != nullptr ? (double) vo->getValue() : 0.0;

    // A number equal to the current value sends no update, and one too large to be finite is
    // ignored.
    if (std::isfinite (number) && number != current)
        param->updateValue (param->convertTo0to1 ((float) number), true, 0.0);
}

// Nothing to do: editorHidden has already taken the text.
void OV_Slider::labelTextChanged (juce::Label*) {}

//==============================================================================
float OV_Slider::liveValue() const
{
    // The value object's value, normalised. It can differ from param->getValue(), and the painters
    // show that difference.
    const auto* vo = param->getValueObject();
    return vo != nullptr ? param->convertTo0to1 (vo->getValue()) : 0.0f;
}

juce::Point<float> OV_Slider::lightOffset (float kx, float ky) const
{
    // The slider's centre within its top-level component against the centre of the monitor holding it.
    const auto bounds = getBounds();
    juce::Point<int> centre (bounds.getX() + bounds.getWidth() / 2, bounds.getY() + bounds.getHeight() / 2);

    // getBounds is relative to the parent, so the point is converted from the parent's space and
    // not from the slider's own.
    if (auto* parent = getParentComponent())
        centre = getTopLevelComponent()->getLocalPoint (parent, centre);

    const auto monitor = monitorAreaAt (getScreenBounds().getCentre());
    const int halfW = monitor.getWidth() / 2;
    const int halfH = monitor.getHeight() / 2;

    // An empty monitor area (no display) gives no offset rather than a division by zero.
    if (halfW == 0 || halfH == 0)
        return {};

    const float mx = (float) (monitor.getX() + halfW);
    const float my = (float) (monitor.getY() + halfH);
    // With kx = 3 on a 1920-wide monitor that starts at 0, a centre at x = 480 gives 3 * (480 -
    // 960) / 960 = -1.5 pixels.
    return { kx * ((float) centre.x - mx) / (float) halfW, ky * ((float) centre.y - my) / (float) halfH };
}

void OV_Slider::paint (juce::Graphics& g)
{
    const int w = getWidth();
    const int h = getHeight();
    const auto* vo = param->getValueObject();

    refreshColors();

    if (w < 5 || h < 5)
        return;

    const auto base = findColour (panelLightColourId);
    const float brightness = (float) juce::jmax (base.getRed(), base.getGreen(), base.getBlue()) / 255.0f;
    // Keeps the main colour readable on dark and light panels: black gives 0.65, full brightness
    // 0.85. The middle and dark shades take 0.5 and 0.15 of b.
    const float b = juce::jlimit (0.65f, 0.85f, 0.65f + 0.2f * brightness);

    // White means that the value has no colour of its own, so the panel colour is used unmixed.
    if (vo == nullptr || vo->colour == juce::Colours::white)
    {
        mainColour = base.withBrightness (b);
        midColour = base.withBrightness (0.5f * b);
    }
    else
    {
        mainColour = base.interpolatedWith (vo->colour, 0.5f).withBrightness (b).withSaturation (0.75f);
        midColour = base.interpolatedWith (vo->colour, 0.25f).withBrightness (0.5f * b);
    }

    darkColour = base.withBrightness (0.15f * b);

    const bool enabled = isEnabled();

    // true includes children: the label covers a bar completely, and without it the highlight
    // would go out whenever the mouse is over the label.
    if (enabled && isMouseOverOrDragging (true))
    {
        mainColour = mainColour.withMultipliedBrightness (1.3f);
        midColour = midColour.withMultipliedBrightness (1.3f);
        darkColour = darkColour.withMultipliedBrightness (1.3f);
    }

    if (! enabled)
    {
        mainColour = mainColour.withAlpha ((juce::uint8) 0x80);
        midColour = midColour.withAlpha ((juce::uint8) 0x80);
        darkColour = darkColour.withAlpha ((juce::uint8) 0x80);
    }

    // The painters below dereference the value object unchecked, so this return must stay ahead of
    // them.
    if (vo == nullptr)
    {
        g.setColour (findColour (backgroundDeepColourId).withAlpha ((juce::uint8) 0x80));
        g.fillRect (getLocalBounds().reduced (2));
        return;
    }

    if (param->isLearning())
    {
        const auto tint = param->getNumMappings() == 0 ? juce::Colours::green : juce::Colours::orange;
        mainColour = mainColour.interpolatedWith (tint, 0.3f);
        midColour = midColour.interpolatedWith (tint, 0.3f);
        darkColour = darkColour.interpolatedWith (tint, 0.3f);
    }

    const float v = param->getValue();
    const float u = liveValue();

    if (isHorizontalBar())
        paint_bar_horizontal (g);
    else if (paintsVerticalBar())
        paint_bar_vertical (g);
    else if (w >= 12 && h >= 20)
        paintKnob (g, v, u);
}

void OV_Slider::paintKnob (juce::Graphics& g, float v, float u)
{
    const float w = (float) getWidth();
    const float h = (float) getHeight();
    const int lh = valueLabel != nullptr ? valueLabel->getHeight() : 0;
    // The label's height is taken off first, then a 2-pixel margin. At 60 x 75 with a 12-pixel
    // label this is min (30, 31.5) - 2 = 28.
    const float R = juce::jmin (w / 2.0f, (h - (float) lh) / 2.0f) - 2.0f;

    if (R <= 0.0f)
        return;

    const float cx = w / 2.0f;
    // Moved down by half the label's height plus a pixel, so that the knob sits under the label.
    const float cy = h / 2.0f + (float) (lh / 2) + 1.0f;
    const float D = 2.0f * R;
    const juce::Rectangle<float> knob (cx - R, cy - R, D, D);
    const float valueAngle = angleOf (v);

    // Too small for the arcs: only a ring, a cap and the pointer are drawn, without range,
    // automation or modulation marks.
    if (R < 12.0f)
    {
        const auto ringColour = darkColour.withBrightness (0.05f).withAlpha (1.0f);
        g.setGradientFill (juce::ColourGradient (ringColour, 0.7f * w, 0.7f * h, ringColour.withAlpha (0.0f), w, h, true));
        fillPie (g, knob, 0.0f, 2.0f * pi, 0.7f);

        const auto cap = juce::Rectangle<float> (R, R).withCentre ({ cx, cy });
        g.setGradientFill (juce::ColourGradient (darkColour.withBrightness (0.35f), 0.0f, 0.0f,
                                                 darkColour.withBrightness (0.01f), w, h, true));
        g.fillEllipse (cap);

        const auto offset = lightOffset (4.0f, 3.0f);
        // The dark disc lies slightly off the cap below it, by an amount that depends on where the
        // slider is on the monitor, which gives the relief.
        const auto moved = cap.translated (offset.x, offset.y);
        g.setColour (darkColour);
        g.fillEllipse (moved);

        const auto rim = midColour.withMultipliedBrightness (1.33f);
        g.setGradientFill (juce::ColourGradient (rim, moved.getX(), moved.getY(), midColour.withAlpha (0.0f),
                                                 0.6f * w + offset.x, 0.6f * h + offset.y, true));
        fillPie (g, moved, 0.0f, 2.0f * pi, 0.85f);

        g.setColour (mainColour);
        fillPie (g, moved, valueAngle - 0.05f, valueAngle + 0.05f, 0.5f);
        return;
    }

    // Track, its brightness following the live value.
    const auto sc = findColour (backgroundDeepColourId).withAlpha ((juce::uint8) 0xb2);
    const auto cb = sc.interpolatedWith (mainColour, 0.1f + 0.6f * u);
    {
        juce::ColourGradient track (cb, cx, cy, sc, cx + 0.75f * R, cy + 0.75f * R, true);
        // Holds the inner colour up to half the gradient's radius, so the fade is confined to the
        // outer part.
        track.addColour (0.5, cb);
        g.setGradientFill (track);
        fillPie (g, knob, travelStart, travelEnd, 0.6f);
    }

    const auto inset = knob.reduced (D / 20.0f);
    g.setColour (mainColour.withBrightness (0.5f + 0.5f * u));
    fillPie (g, inset, travelStart, valueAngle, 0.8f);

    const auto* vo = param->getValueObject();
    const auto maxRange = vo->getMaxRange();
    const auto currentRange = vo->getCurrentRange();

    // Marks the allowed part of the travel when the current range differs from the full one at
    // either end.
    if (currentRange.start != maxRange.start || currentRange.end != maxRange.end)
    {
        g.setColour (juce::Colours::yellow.withAlpha ((juce::uint8) 0x4c));
        fillPie (g, inset, angleOf (param->convertTo0to1 (currentRange.start)),
                 angleOf (param->convertTo0to1 (currentRange.end)), 0.8f);
    }

    if (automatorRuns (*param))
    {
        g.setColour (mainColour.withAlpha ((juce::uint8) 0xbf));
        // The live value can be on either side of the set one; ordering the two angles makes the
        // arc span the gap both ways.
        fillPie (g, knob, juce::jmin (valueAngle, angleOf (u)), juce::jmax (valueAngle, angleOf (u)), 0.6f);
    }

    // -1 lies outside 0..1 and means that there is no modulation base to show.
    if (const float m = param->getModulationBase(); m != -1.0f)
    {
        g.setColour (mainColour.withSaturation (0.5f).withBrightness (0.7f));
        fillPie (g, knob, juce::jmin (valueAngle, angleOf (m)), juce::jmax (valueAngle, angleOf (m)), 0.6f);
    }

    {
        const auto s = darkColour.withAlpha (1.0f).withRotatedHue (0.1f).withSaturation (1.0f).withMultipliedBrightness (0.5f);
        const float rr = juce::jmin (w - cx - R / 5.0f, h - 7.5f - cy - R / 5.0f);
        g.setGradientFill (juce::ColourGradient (s.withBrightness (0.0f), cx + R / 5.0f, cy + R / 5.0f,
                                                 s.withAlpha (0.0f), cx + rr, cy + rr, true));
        // Fills the whole widget, yet only the shadow near the knob shows, since the gradient is
        // transparent from its outer radius onwards.
        g.fillAll();
    }

    const auto cap = knob.reduced (D / 6.0f);
    {
        // The 0.001 keeps the gradient's two points apart when u is 0.
        juce::ColourGradient capFill (midColour, 0.0f, 0.0f, darkColour, juce::jmax (u * w, 0.001f), 0.0f, false);
        // The dark stop moves from 0.2 to 0.99 as u rises, so the lighter side spreads with the
        // value; the limit keeps it a valid gradient position if u leaves 0..1.
        capFill.addColour (juce::jlimit (0.0, 1.0, 0.2 + 0.79 * u), darkColour);
        g.setGradientFill (capFill);
        g.fillEllipse (cap);
    }

    g.setGradientFill (juce::ColourGradient (midColour.withMultipliedBrightness (0.7f + 0.4f * u), 0.0f, 0.0f,
                                             midColour.withMultipliedBrightness (0.7f + 0.7f * u), w, 0.0f, false));
    fillPie (g, cap, travelStart, valueAngle, 0.1f);

    const auto offset = lightOffset (3.0f, 2.0f);
    // The face is as large as the cap, so the layers beneath show mainly as the crescent that its
    // shift uncovers.
    const auto moved = cap.translated (1.5f * offset.x, 1.5f * offset.y);
    g.setColour (midColour);
    g.fillEllipse (moved);

    g.setGradientFill (juce::ColourGradient (mainColour, moved.getX(), moved.getY(), darkColour.withAlpha ((juce::uint8) 0x80),
                                             0.6f * w + offset.x, 0.6f * h + offset.y, true));
    fillPie (g, moved, 0.0f, 2.0f * pi, 0.85f);

    g.setColour (mainColour.withMultipliedSaturation (0.5f));
    fillPie (g, moved, valueAngle - 0.09f, valueAngle + 0.09f, 0.5f);
}

void OV_Slider::paint_bar_horizontal (juce::Graphics& g)
{
    paintBar (g, false, param->getValue(), liveValue());
}

void OV_Slider::paint_bar_vertical (juce::Graphics& g)
{
    paintBar (g, true, param->getValue(), liveValue());
}

void OV_Slider::paintBar (juce::Graphics& g, bool vertical, float v, float u)
{
    const float w = (float) getWidth();
    const float h = (float) getHeight();
    const float W = w - 6.0f;
    const float H = h - 6.0f;
    // At least one hundredth, so that a sliver of the bar remains visible at 0.
    const float vc = juce::jlimit (0.01f, 1.0f, v);

    g.fillAll (findColour (backgroundDeepColourId));

    // Three pixels stay free on each side. For a vertical bar 106 high, H is 100, and 0.25 gives a
    // top of 3 + 75 = 78 and a height of 25.
    const auto bar = vertical ? juce::Rectangle<float> (3.0f, 3.0f + (1.0f - vc) * H, W, vc * H)
                              : juce::Rectangle<float> (3.0f, 3.0f, vc * W, H);
    const float gy = std::trunc ((h - 4.0f) * (1.0f - vc));
    g.setGradientFill (juce::ColourGradient (midColour.withMultipliedBrightness (0.9f), w / 2.0f, gy, midColour, w / 2.0f, h, true));
    g.fillRect (bar);
    g.setGradientFill (juce::ColourGradient (midColour.withMultipliedBrightness (1.1f), w / 2.0f, gy,
                                             midColour.withMultipliedBrightness (1.3f), w / 2.0f, h, true));
    g.drawRect (bar, 1.0f);

    // Shows the gap between the set and the live value as a translucent band whose hue turns
    // further the wider it is: a gap of 0.5 turns it by 0.125 of the colour circle.
    if (v != u)
    {
        // Converted to fractions from the top or left edge, so vertical values are flipped before
        // they are ordered. 0.25 and 0.75 with H = 100 give a band from y = 28, 50 high.
        const float a = vertical ? 1.0f - v : v;
        const float b = vertical ? 1.0f - u : u;
        const float lo = juce::jmin (a, b);
        const float hi = juce::jmax (a, b);
        const auto c = mainColour.withSaturation (0.75f).withMultipliedBrightness (0.75f).withAlpha ((juce::uint8) 0x73).withRotatedHue (0.25f * (hi - lo));
        const auto band = vertical ? juce::Rectangle<float> (3.0f, 3.0f + lo * H, W, (hi - lo) * H)
                                   : juce::Rectangle<float> (3.0f + lo * W, 3.0f, (hi - lo) * W, H);
        g.setColour (c);
        g.fillRect (band);
        g.setColour (c.withAlpha ((juce::uint8) 0xe6));
        g.drawRect (band, 1.0f);
    }

    paintBorder (g, this);
}
} // namespace vexley
