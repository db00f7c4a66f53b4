/*
 * Switches a slider's caption between its name and its formatted value. A parameter change reaches
 * valueChangedCallback through the attachment; it shows the text that formatCurrentValue builds
 * and starts a timer, whose tick brings the name back. The formatting is a chain in which a step
 * may rewrite the number, units or prefix that the next one reads, so the order of the steps
 * matters.
 */
#include "widgets/NameAndValueLabel.h"

#include "widgets/OV_Slider.h"

#include <cmath>

namespace vexley
{
namespace
{
constexpr int showValueMs = 1000;

float roundHalfAway (float v) { return std::round (v); }

// Clearing the lowest set bit leaves 0 just for a power of two. 1 passes as well, which is why the
// callers also ask for at least 2.
bool isPowerOfTwo (long n) { return n >= 1 && (n & (n - 1)) == 0; }

// Larger numbers get fewer decimals: 12.9 is cut to "12", 2.5 stays "2.5", 0.5 becomes "0.50" and
// 3.0 becomes "3".
juce::String numberText (float v)
{
    if (v == std::floor (v))
        return juce::String ((juce::int64) v);
    if (v > 10.0f || v < -10.0f)
        return juce::String ((juce::int64) std::trunc (v));
    if (v > 1.0f || v < -1.0f)
        return juce::String (v, 1);
    return juce::String (v, 2);
}

// Note 60 is names[0] with octave 60 / 12 - 1, so "C4"; 0 gives "C-1" and 127 "G9".
juce::String noteName (int k)
{
    static const char* const names[] = { "C", "Db", "D", "Eb", "E", "F", "Gb", "G", "Ab", "A", "Bb", "B" };

    if (k < 0 || k > 127)
        return {};

    return juce::String (names[k % 12]) + juce::String (k / 12 - 1);
}
} // namespace

juce::String formatValueText (float v, const juce::String& unitsText, int beatIndex, float maxStart, float maxEnd)
{
    if (! std::isfinite (v))
        return {};

    juce::String prefix, units (unitsText);

    // Rounding comes before the measure step, so 1.2 measures show as "1 meas" and not as a
    // fraction.
    if (beatIndex == 6)
        v = roundHalfAway (v);

    if (units == "meas" && beatIndex != 0)
    {
        prefix = "1/";

        if (v < 0.0f)
        {
            prefix = "-" + prefix;
            v = -v;
        }

        // Lengths of a whole measure or more keep the plain form, and values near 0 are kept away
        // from the division below.
        if (v < 0.0001f || v + 0.0001f > 1.0f)
        {
            prefix.clear();
        }
        else
        {
            v = 1.0f / v;
            units.clear();

            // A triplet's reciprocal is three times a power of two: 1/12 measure gives v = 12, n =
            // 4, then 2 * 12 / 3 = 8, shown as "1/8 trip".
            if (const long n = (long) roundHalfAway (v / 3.0f); n >= 2 && isPowerOfTwo (n))
            {
                units = "trip";
                v = roundHalfAway (2.0f * v / 3.0f);
            }

            // A dotted length's reciprocal is a power of two divided by three: 0.375 gives v =
            // 2.667, m = 8, then 3 * 2.667 / 2 = 4, shown as "1/4 dot".
            if (const long m = (long) roundHalfAway (3.0f * v); m >= 2 && isPowerOfTwo (m))
            {
                units = "dot";
                v = roundHalfAway (3.0f * v / 2.0f);
            }
        }
    }

    // Runs before numberText, which then picks the decimals from the reduced number: 1500 Hz
    // becomes "1.5 kHz", but 12500 Hz "12 kHz".
    if (v >= 1000.0f)
    {
        units = units == "ms" ? juce::String ("s") : "k" + units;
        v /= 1000.0f;
    }

    // A range such as -12 to 12 or 0 to 24 is left as a number of semitones. The clamp keeps the
    // conversion to int defined for huge values.
    if (units == "semis" && maxStart >= 0.0f && maxEnd > 24.0f)
        return noteName ((int) std::trunc (std::fmax (std::fmin (v, 1.0e6f), -1.0e6f)));

    return prefix + numberText (v) + " " + units;
}

//==============================================================================
NameAndValueLabel::NameAndValueLabel (OV_Slider* owner, const juce::String& componentName, const juce::String& initialText)
    : juce::Label (componentName, initialText), ownerSlider (owner), nameText (initialText)
{
    jassert (owner != nullptr);

    setJustificationType (juce::Justification::centred);
    setInterceptsMouseClicks (false, false);
    setColour (juce::Label::outlineColourId, juce::Colours::transparentBlack);
    setColour (juce::Label::backgroundColourId, juce::Colours::transparentBlack);
    setFont (juce::Font (juce::LookAndFeel::getDefaultLookAndFeel().getTypefaceForFont (juce::Font (12.0f))));
    setColour (juce::TextEditor::textColourId, findColour (juce::TextEditor::textColourId));
    setColour (juce::TextEditor::focusedOutlineColourId, juce::Colours::transparentBlack);
    setWantsKeyboardFocus (false);
    // Replaces the nameText taken from initialText, so the timer brings back componentName.
    setName (componentName);
    setSize (50, 10);
    rebind();
}

NameAndValueLabel::~NameAndValueLabel()
{
    // The attachment goes first: a value change after stopTimer would start the timer again.
    attachment.reset();
    stopTimer();
}

void NameAndValueLabel::rebind()
{
    // Released before the new one is built, so two attachments never exist together. The owner
    // must have a parameter here, as it is dereferenced.
    attachment.reset();
    attachment = std::make_unique<ParamAttachment> (*ownerSlider->getMidiParam(),
                                                    [this] (float v) { valueChangedCallback (v); });
    attachment->sendInitialUpdate();
}

void NameAndValueLabel::setName (const juce::String& text)
{
    nameText = text;
    juce::Component::setName (text);
}

juce::String NameAndValueLabel::formatCurrentValue() const
{
    auto* param = ownerSlider->getMidiParam();
    const auto* vo = param->getValueObject();

    if (vo == nullptr)
        return {};

    const auto maxRange = vo->getMaxRange();
    return formatValueText (vo->getValue(), vo->getUnits(), vo->beatIndex.load(), maxRange.start, maxRange.end);
}

void NameAndValueLabel::valueChangedCallback (float newValue)
{
    if (std::isnan (newValue))
        return;

    // The text is read from the parameter, not from newValue. Each change restarts the full 1000
    // ms, so the value stays up throughout a drag.
    setText (formatCurrentValue(), juce::dontSendNotification);
    startTimer (showValueMs);
}

void NameAndValueLabel::timerCallback()
{
    // The timer is left running, so the name is tried again a second later until the editor has
    // closed.
    if (isBeingEdited())
        return;

    setText (nameText, juce::sendNotification);
    stopTimer();
}

void NameAndValueLabel::paint (juce::Graphics& g)
{
    const int width = getWidth();
    const int height = getHeight();

    // Tall sliders get their caption turned to read upwards, unless keepKnob is set.
    if ((float) height >= 1.5f * (float) width && ! ownerSlider->keepKnob)
    {
        const int fh = juce::jmin (15, width);
        auto colour = findColour (juce::Label::textColourId);

        if (! ownerSlider->isEnabled())
            colour = colour.withMultipliedSaturation (0.5f).withAlpha ((juce::uint8) 0x66);

        const int w2 = width / 2;
        // The pivot is the middle of the bottom text line: at 20 x 100, fh is 15 and the pivot
        // (10, 92.5), so the long rectangle swings up along the bar.
        g.addTransform (juce::AffineTransform::rotation (-juce::MathConstants<float>::halfPi, (float) w2,
                                                         (float) height - (float) fh / 2.0f));
        g.setColour (colour);
        g.setFont (juce::Font ((float) fh));
        g.drawText (getText(), juce::Rectangle<int> ((int) ((float) w2 - (float) fh / 2.0f), height - fh, height - 3, fh),
                    juce::Justification::centred, false);
        return;
    }

    if (width < 10 || isBeingEdited())
        return;

    auto colour = findColour (juce::Label::textColourId);
    // A disabled label keeps a quarter of its opacity: alpha 255 becomes 64.
    colour = colour.withAlpha ((juce::uint8) juce::jmin (255, juce::roundToInt (colour.getAlpha() * (isEnabled() ? 1.0f : 0.25f))));
    g.setColour (colour);
    g.setFont (getFont());
    g.drawFittedText (getText(), juce::Rectangle<int> (3, 3, width - 6, height - 6), getJustificationType(),
                      juce::jmax (1, height - 6), getMinimumHorizontalScale());
}
} // namespace vexley
