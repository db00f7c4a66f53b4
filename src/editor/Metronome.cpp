/*
 * Shows the shared play head's tempo and beat, and sets the tempo from two taps or a typed number.
 * Input goes through one clamp to 20..300 and then to the play head, not straight to the label.
 * Both components poll the play head every 50 ms on timers of their own, so a tempo set elsewhere
 * reaches the label the same way as one set here. The beat strip derives its cells in one static
 * function, which serves both the painting and the test for a needed repaint.
 */
#include "editor/Metronome.h"

#include "foundation/OutsideNumbers.h"
#include "foundation/Style.h"

#include <cmath>
#include <limits>

namespace vexley
{
namespace
{
float clampTempo (double bpm)
{
    return juce::jlimit (20.0f, 300.0f, (float) bpm);
}

// Judges the scheme by the brightness of its seed colour; paint outlines the cells on a light one.
bool isLightScheme()
{
    return juce::LookAndFeel::getDefaultLookAndFeel().findColour (StyleSheet::seedSaturatedColourId).getBrightness() >= 0.5f;
}
} // namespace

//==============================================================================
MetronomeDisplay::MetronomeDisplay()
{
    startTimer (50);
}

MetronomeDisplay::~MetronomeDisplay()
{
    stopTimer();
}

// With w = 40, a numerator of 4 and a position of 5.7, the whole quarter is 5 and the beat 5 % 4 =
// 1. That gives two cells, at x = 0 and x = 10, each 9 wide.
juce::Array<juce::Rectangle<float>> MetronomeDisplay::litCells (float w, float h, int numerator, double ppqPosition, double bpm)
{
    juce::Array<juce::Rectangle<float>> cells;

    // The numerator test also protects the remainder and the division below from a zero divisor.
    if (bpm == 0.0 || numerator <= 0 || ! std::isfinite (ppqPosition))
        return cells;

    const auto quarterF = (double) (float) ppqPosition; // the position as the display reads it, single precision
    // Converting a value beyond an int's range is undefined, so it is refused first. The test uses
    // the rounded value: 2147483647 becomes 2147483648 in single precision and is turned away.
    if (quarterF < (double) std::numeric_limits<int>::min() || quarterF > (double) std::numeric_limits<int>::max())
        return cells;

    const int quarter = (int) quarterF;
    const int beat = quarter % numerator;
    if (beat < 0)
        return cells;

    const float cell = w / (float) numerator;
    for (int i = 0; i <= beat; ++i)
        cells.add ({ (float) i * cell, 0.0f, cell - 1.0f, h });
    return cells;
}

int MetronomeDisplay::currentBeat() const
{
    // Just the number of cells matters here, so a strip of 1 x 1 will do. No cells gives -1, which
    // differs from shownBeat's initial -2, so the first tick always repaints.
    const auto& head = sharedData->playHead;
    const auto cells = litCells (1.0f, 1.0f, head.getTimeSignature().numerator, head.getPpqPosition(), head.getBpm());
    return cells.size() - 1;
}

void MetronomeDisplay::paint (juce::Graphics& g)
{
    const auto& head = sharedData->playHead;
    const auto cells = litCells ((float) getWidth(), (float) getHeight(), head.getTimeSignature().numerator,
                                 head.getPpqPosition(), head.getBpm());

    auto colour = findColour (StyleSheet::accentColourId);
    const bool light = isLightScheme();

    for (const auto& r : cells)
    {
        // Both changes build up along the strip: the fifth cell has turned by 0.1 in hue and has
        // about 77 % of the accent's brightness.
        colour = colour.withRotatedHue (0.02f);
        colour = colour.withMultipliedBrightness (0.95f);
        g.setColour (colour);
        g.fillRect (r);

        if (light)
        {
            g.setColour (colour.withMultipliedBrightness (0.5f));
            g.drawRect (r, 1.0f);
        }
    }
}

void MetronomeDisplay::timerCallback()
{
    const int beat = currentBeat();
    if (beat != shownBeat)
    {
        shownBeat = beat;
        repaint();
    }
}

//==============================================================================
MetronomeWidget::MetronomeWidget()
{
    tapButton.setButtonText ("Tap");
    tapButton.setConnectedEdges (juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight);
    restoreTapColours();
    tapButton.setColour (juce::TextButton::buttonColourId, findColour (StyleSheet::backgroundColourId));
    tapButton.addListener (this);
    addAndMakeVisible (tapButton);

    addAndMakeVisible (beatDisplay);

    // Matches the initial shownTempo of 120, so the timer leaves the label alone until the play
    // head reports something else.
    tempoLabel.setText ("120", juce::dontSendNotification);
    // One click opens the editor, and losing the focus keeps what was typed.
    tempoLabel.setEditable (true, false, false);
    tempoLabel.addListener (this);
    addAndMakeVisible (tempoLabel);

    startTimer (50);
}

MetronomeWidget::~MetronomeWidget()
{
    stopTimer();
    tapButton.removeListener (this);
    tempoLabel.removeListener (this);
}

void MetronomeWidget::paint (juce::Graphics& g)
{
    g.fillAll (findColour (StyleSheet::backgroundColourId));
    g.setColour (findColour (StyleSheet::panelColourId));
    g.drawRect (getLocalBounds(), 1);
    g.setColour (findColour (StyleSheet::textColourId));
    g.setFont (juce::Font (11.0f, juce::Font::italic));
    g.drawText ("BPM", juce::Rectangle<int> (3, 0, 25, getHeight()), juce::Justification::centredLeft, true);
}

void MetronomeWidget::resized()
{
    const int w = getWidth(), h = getHeight();
    // Each part starts at the right edge of the one before it. At 130 x 18 the button covers 25 to
    // 55, the label 55 to 95, and the strip gets the remaining 32 pixels less a margin of 3
    // already taken off.
    tapButton.setBounds (25, 2, 30, h - 4);
    tempoLabel.setBounds (tapButton.getRight(), 3, 40, h - 6);
    beatDisplay.setBounds (tempoLabel.getRight(), 4, w - tempoLabel.getRight() - 3, h - 8);
}

float MetronomeWidget::tempoFromText (const juce::String& text)
{
    return clampTempo (outsideDouble (text));
}

float MetronomeWidget::tempoFromTaps (double intervalMs)
{
    // Written as a negation so that a NaN interval lands here too, along with zero and negative
    // ones. An interval of 500 ms gives 120.
    if (! (intervalMs > 0.0))
        return 300.0f;
    return clampTempo (60000.0 / intervalMs);
}

void MetronomeWidget::buttonClicked (juce::Button*)
{
    const double now = clock();

    // Taps work in pairs: the first stores its time and turns the button gold, the second measures
    // the gap and clears the time. A third tap therefore starts a new pair.
    if (lastTapTime == 0.0)
    {
        lastTapTime = now == 0.0 ? std::numeric_limits<double>::min() : now; // 0 means "no tap pending"
        tapButton.setColour (juce::TextButton::buttonColourId, juce::Colours::gold);
        tapButton.setColour (juce::TextButton::textColourOffId, juce::Colours::black);
        return;
    }

    sharedData->playHead.setBpm (tempoFromTaps (now - lastTapTime));
    lastTapTime = 0.0;
    restoreTapColours();
}

void MetronomeWidget::labelTextChanged (juce::Label* label)
{
    sharedData->playHead.setBpm (tempoFromText (label->getText()));
}

void MetronomeWidget::timerCallback()
{
    const double bpm = sharedData->playHead.getBpm();
    // The label shows whole numbers, so 127.9 reads "127". Setting it without a notification is
    // essential: labelTextChanged would otherwise send the shortened 127 back as the tempo.
    if (bpm != shownTempo)
    {
        shownTempo = bpm;
        tempoLabel.setText (juce::String ((int) shownTempo), juce::dontSendNotification);
    }

    // A lone tap is dropped after two seconds, so pairs slower than about 30 BPM start afresh
    // instead of setting a tempo.
    if (lastTapTime != 0.0 && clock() - lastTapTime > tapTimeoutMs)
    {
        lastTapTime = 0.0;
        restoreTapColours();
    }
}

void MetronomeWidget::restoreTapColours()
{
    tapButton.setColour (juce::TextButton::buttonColourId, findColour (StyleSheet::panelColourId));
    tapButton.setColour (juce::TextButton::textColourOffId, findColour (StyleSheet::textColourId));
}
} // namespace vexley
