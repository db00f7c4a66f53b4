/*
 * Turns slider positions into a seed colour and has the shared style sheet rebuild its colours
 * from it, while watching for the moment to close itself. Slider changes, button clicks and drags
 * all end in rebuildScheme, which reads the sliders afresh. Presses outside and focus changes only
 * set flags; timerCallback reads them on its next tick and calls close, which deletes the object.
 * It must therefore be created with new, and no pointer to it may be used after that.
 */
#include "editor/ColorShifter.h"

#include "foundation/Style.h"
#include "widgets/OV_Combobox.h"

namespace vexley
{
namespace
{
void setUpSlider (juce::Slider& s)
{
    s.setSliderStyle (juce::Slider::LinearHorizontal);
    s.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
}
} // namespace

float ColorShifter::byteSaturation (juce::Colour c)
{
    const int hi = juce::jmax (c.getRed(), c.getGreen(), c.getBlue());
    const int lo = juce::jmin (c.getRed(), c.getGreen(), c.getBlue());
    // The test for 0 keeps black from dividing by zero. Bytes 200, 150, 100 give (200 - 100) / 200
    // = 0.5.
    return hi == 0 ? 0.0f : (float) (hi - lo) / (float) hi;
}

float ColorShifter::byteBrightness (juce::Colour c)
{
    return (float) juce::jmax (c.getRed(), c.getGreen(), c.getBlue()) / 255.0f;
}

ColorShifter::ColorShifter()
{
    const auto start = juce::LookAndFeel::getDefaultLookAndFeel().findColour (StyleSheet::seedSaturatedColourId);

    // The true asks for the children's mouse events too, so a drag on a slider also reaches
    // mouseDrag.
    addMouseListener (this, true);

    addAndMakeVisible (modeButton);
    modeButton.addListener (this);
    modeButton.setClickingTogglesState (true);
    // The split falls between bytes 127 (0.498, dark) and 128 (0.502, light).
    if (byteBrightness (getLookAndFeel().findColour (StyleSheet::backgroundColourId)) < 0.5f)
    {
        modeButton.setToggleState (false, juce::dontSendNotification);
        modeButton.setButtonText ("Dark");
    }
    else
    {
        // The button already has its listener, so a notification here would run buttonClicked and
        // rebuild the scheme during construction.
        modeButton.setToggleState (true, juce::dontSendNotification);
    }

    for (auto* s : { &hueSlider, &contrastSlider, &saturationSlider, &brightnessSlider })
        setUpSlider (*s);

    hueSlider.setRange (0.0, 1.0);
    hueSlider.setValue (start.getHue(), juce::dontSendNotification);
    addAndMakeVisible (hueSlider);

    contrastSlider.setRange (0.0, 0.25);
    // The slider holds its value within its range, so a panel less saturated than the background
    // starts at 0.
    contrastSlider.setValue (byteSaturation (getLookAndFeel().findColour (StyleSheet::panelColourId))
                                 - byteSaturation (getLookAndFeel().findColour (StyleSheet::backgroundColourId)),
                             juce::dontSendNotification);
    addAndMakeVisible (contrastSlider);

    saturationSlider.setRange (0.0, 0.33);
    saturationSlider.setValue (juce::jlimit (0.0f, 0.33f, byteSaturation (start)), juce::dontSendNotification);
    addAndMakeVisible (saturationSlider);

    brightnessSlider.setRange (0.05, 0.65);
    // Puts 0.25 at the middle of the track, where an even scale would have 0.35, giving the darker
    // values more room.
    brightnessSlider.setSkewFactorFromMidPoint (0.25);
    brightnessSlider.setValue (juce::jlimit (0.05f, 0.65f, byteBrightness (start)), juce::dontSendNotification);
    addAndMakeVisible (brightnessSlider);

    // Listeners last: nothing above may rebuild the scheme.
    for (auto* s : { &hueSlider, &contrastSlider, &saturationSlider, &brightnessSlider })
        s->addListener (this);

    // Needed for the grabKeyboardFocus call in timerCallback to have an effect.
    setWantsKeyboardFocus (true);
    setFocusContainerType (juce::Component::FocusContainerType::focusContainer);
    juce::Desktop::getInstance().addGlobalMouseListener (&outsidePresses);
    startTimer (100);
}

ColorShifter::~ColorShifter()
{
    stopTimer();
    // The watcher is a member and dies with the editor, so the desktop must drop its pointer
    // first.
    juce::Desktop::getInstance().removeGlobalMouseListener (&outsidePresses);
    removeMouseListener (this);
    for (auto* s : { &hueSlider, &contrastSlider, &saturationSlider, &brightnessSlider })
        s->removeListener (this);
    modeButton.removeListener (this);
}

void ColorShifter::rebuildScheme()
{
    // The seed is fully saturated; the saturation slider's value goes to buildColors as a separate
    // argument.
    const auto seed = juce::Colour::fromHSV ((float) hueSlider.getValue(), 1.0f, (float) brightnessSlider.getValue(), 1.0f);
    repaint();

    // With a look-and-feel of another type the colours stay as they are, but the window is still
    // told of a change.
    if (auto* style = dynamic_cast<StyleSheet*> (&getLookAndFeel()))
    {
        style->buildColors (seed, (float) saturationSlider.getValue(), (float) contrastSlider.getValue());
        style->refreshComponentColors();
    }

    if (auto* top = getTopLevelComponent())
        top->sendLookAndFeelChange();
}

void ColorShifter::mouseDrag (const juce::MouseEvent&)
{
    rebuildScheme();
}

void ColorShifter::buttonClicked (juce::Button*)
{
    rebuildScheme();
}

void ColorShifter::sliderValueChanged (juce::Slider*)
{
    rebuildScheme();
}

void ColorShifter::resized()
{
    // At a height of 150, r is 47.33: the three rows start at 4, 51 and 98 and are 47 high.
    const float r = (float) (getHeight() - 8) / 3.0f;
    const int w = getWidth() - 8;
    hueSlider.setBounds (4, 4, w, (int) r);
    saturationSlider.setBounds (4, (int) (r + 4.0f), w, (int) r);
    brightnessSlider.setBounds (4, (int) (2.0f * r + 4.0f), w, (int) r);
    // Hidden, but still read: rebuildScheme keeps passing on the contrast worked out in the
    // constructor.
    contrastSlider.setVisible (false);
    repaint();
}

void ColorShifter::paint (juce::Graphics& g)
{
    g.fillAll (findColour (StyleSheet::panelColourId));

    // Both ends are red, so the nine stops between them, each a tenth of a turn further on, make
    // the rainbow.
    juce::ColourGradient hues (juce::Colours::red, 0.0f, 0.0f, juce::Colours::red, (float) getWidth(), 0.0f, false);
    for (int k = 1; k <= 9; ++k)
        hues.addColour (k / 10.0, juce::Colours::red.withRotatedHue ((float) k / 10.0f));
    g.setGradientFill (hues);
    g.fillRect (hueSlider.getX() + 10, hueSlider.getBottom() - 14, hueSlider.getWidth() - 20, 4);

    g.setColour (findColour (StyleSheet::textColourId));
    g.setFont (juce::Font (12.0f, juce::Font::italic));
    const auto label = [&g] (const juce::Slider& s, const char* text) {
        g.drawText (text, juce::Rectangle<int> (s.getX(), s.getY() + 2, s.getWidth(), 12), juce::Justification::centred, true);
    };
    label (hueSlider, "Color");
    label (saturationSlider, "Saturation");
    label (brightnessSlider, "Brightness");

    paintBorder (g, this);
}

void ColorShifter::OutsidePressWatcher::mouseDown (const juce::MouseEvent& e)
{
    // Only notes the press. Closing here would destroy this watcher, a member of the editor,
    // inside its own callback.
    if (e.originalComponent != &owner && ! owner.isParentOf (e.originalComponent))
        owner.pressedOutside = true;
}

void ColorShifter::focusLost (FocusChangeType)
{
    noteFocusChange();
}

void ColorShifter::focusOfChildComponentChanged (FocusChangeType)
{
    noteFocusChange();
}

void ColorShifter::noteFocusChange()
{
    // Only a change the framework announces counts: a control that moved the focus on, or a focus dropped.
    focusMovedOut = ! hasKeyboardFocus (true);
}

void ColorShifter::timerCallback()
{
    auto* peer = getPeer();
    const bool windowFocused = peer != nullptr && peer->isFocused();
    // Latches once the window has been focused, so a window that has not had the focus yet is not
    // taken for one that lost it.
    windowHadFocus = windowHadFocus || windowFocused;

    // The window system's word on the window counts: the framework's own note of it can lag or be missed.
    const bool focusGone = (windowHadFocus && ! windowFocused) || (focusMovedOut && ! hasKeyboardFocus (true));
    if (pressedOutside || focusGone)
    {
        // The object is gone when this returns, so the return must follow at once, before a member
        // is touched.
        close();
        return;
    }

    // The window has the focus but the framework gave it elsewhere without telling anyone: take it back.
    if (windowFocused && ! hasKeyboardFocus (true) && isShowing())
        grabKeyboardFocus();
}

void ColorShifter::close()
{
    stopTimer();
    if (auto* parent = getParentComponent())
        parent->removeChildComponent (this);
    // Nothing may come after this line that uses the object.
    delete this;
}
} // namespace vexley
