#pragma once

// The header's tap-tempo widget and its beat strip, on the shared play head: two taps or a typed number set
// the tempo (CustomPlayHead::setBpm, an atomic), and the strip lights one cell per beat of the current bar.

#include "foundation/globals.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace vexley
{
/** The beat strip. Its timer repaints it only when the lit cells change. Message thread only. */
class MetronomeDisplay : public juce::Component,
                         private juce::Timer
{
public:
    MetronomeDisplay();
    ~MetronomeDisplay() override;

    void paint (juce::Graphics&) override;

    /** The lit cells of a strip w x h: beat + 1 cells of w / numerator less one pixel, where beat is the whole
        quarter position modulo the numerator. None for a numerator of 0 or less, a position that is not
        finite, negative or beyond an int, or a tempo of 0. */
    static juce::Array<juce::Rectangle<float>> litCells (float w, float h, int numerator, double ppqPosition, double bpm);

    /** The lit beat now (-1 for none). */
    int currentBeat() const;

    void timerCallback() override;

private:
    juce::SharedResourcePointer<MySharedData> sharedData;
    int shownBeat = -2;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MetronomeDisplay)
};

/** "BPM", a "Tap" button, the tempo field and the beat strip (130 x 18 in the header). Message thread only. */
class MetronomeWidget : public juce::Component,
                        public juce::Timer,
                        public juce::Button::Listener,
                        public juce::Label::Listener
{
public:
    MetronomeWidget();
    ~MetronomeWidget() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void buttonClicked (juce::Button*) override;
    void labelTextChanged (juce::Label*) override;
    void timerCallback() override;

    /** A typed tempo: its leading number (0 when none), clamped to 20..300. */
    static float tempoFromText (const juce::String& text);

    /** 60000 / interval, clamped to 20..300. */
    static float tempoFromTaps (double intervalMs);

    bool isTapPending() const noexcept { return lastTapTime != 0.0; }

    /** Milliseconds of a steady clock; the tests give their own. */
    std::function<double()> clock = [] { return juce::Time::getMillisecondCounterHiRes(); };

    juce::Label tempoLabel;
    juce::TextButton tapButton;
    MetronomeDisplay beatDisplay;

    static constexpr double tapTimeoutMs = 2000.0;

private:
    void restoreTapColours();

    juce::SharedResourcePointer<MySharedData> sharedData;
    double shownTempo = 120.0;
    double lastTapTime = 0.0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MetronomeWidget)
};
} // namespace vexley
