#pragma once

// The LFO's scrolling wave graph with its wave-shape selector, and the LFO processor's own editor.

#include "core/WaveGenerator.h"
#include "foundation/ColorShiftingComponent.h"
#include "foundation/globals.h"
#include "widgets/OV_Combobox.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

namespace vexley
{
class MidiParam;
class OV_Slider;
class ParameterAutomator;
class WaveGenProcessor;

/** The six wave-shape icons (sine, falling saw, rising saw, triangle, square, random walk); the selected
    index is the wave type. Message thread only. */
class WaveformComboBox : public OV_IconComboBox
{
public:
    WaveformComboBox();
    ~WaveformComboBox() override;

    void resized() override;

    /** Draws the five shapes four cycles across the selector's width, then the random-line icon. Nothing at
        a size of 0. */
    void redrawIcons();

    /** The icon value of shape 0..4 at angle a (radians, 0..2pi), as the icons draw it. */
    static float iconValue (int shape, float angle) noexcept;

private:
    WaveGenerator iconGenerator; // never changed; keeps the shared sine table built

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WaveformComboBox)
};

//==============================================================================
/** The recent output of one WaveGenerator as a trace scrolling right to left; a drag sets rate (x) and depth
    (y). The display queue is drained on the 50 ms timer (only when more than 10 values wait), which then
    repaints; paint only draws. A wave chosen in the selector reaches the generator as a request that the
    generator applies at its next advance. Message thread only; owners keep the generator and the parameters
    alive while they are bound. */
class WaveGeneratorGraph : public ColorShiftingComponent,
                           public juce::Timer,
                           public juce::ChangeListener
{
public:
    static constexpr int historyLength = 512;

    explicit WaveGeneratorGraph (WaveGenerator* generator);
    ~WaveGeneratorGraph() override;

    /** Selects the generator's wave type in the selector when they differ (silently: the generator already
        has that type). */
    void refreshUI();

    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override;
    void timerCallback() override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    /** Draws waiting display values (more than 10) into the history image; returns how many. */
    int drainDisplay();

    /** Shows an automator's generator, reached through a weak reference: once the automator has gone the
        graph shows no generator. Null unbinds. */
    void setAutomatorGenerator (ParameterAutomator* automator);

    /** The generator shown now: null when none is bound or its automator has gone. */
    WaveGenerator* getLiveGenerator() const;

    const juce::Image& getHistoryImage() const noexcept { return historyImage; }

    WaveGenerator* generator = nullptr;
    MidiParam* rateParam = nullptr;
    MidiParam* depthParam = nullptr;
    WaveformComboBox waveSelector;
    bool fadeSelectorOnPress = true;

private:
    void fadeSelectorIn (int ms);
    void fadeSelectorOut (int ms);
    void setFromMouse (const juce::MouseEvent&);
    /** Where the handle's centre goes: rate 0..1 left to right, depth 0..1 bottom to top. */
    juce::Rectangle<float> handleTravel() const;
    /** The handle's area at the parameters' values (empty without a rate parameter). */
    juce::Rectangle<int> handleArea() const;
    /** Puts the selector in the first corner clear of the handle: top right, top left, bottom right, bottom
        left (top right when none is). */
    void keepSelectorClearOfHandle();
    static constexpr float handleRadius = 6.0f;

    juce::Image historyImage;
    juce::WeakReference<ParameterAutomator> generatorOwner;
    bool ownedByAutomator = false;
    float lastY = 0.0f;
    juce::ComponentAnimator selectorAnimator;
    juce::SharedResourcePointer<MySharedData> sharedData;
    juce::Array<float> history;
    int historyWriteIndex = 0;
    float paintedHandle[2] { -1.0f, -1.0f };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WaveGeneratorGraph)
};

//==============================================================================
/** The LFO processor's own editor, 300 x 200: the wave graph over the top half, one slider per parameter
    in the bottom half. Message thread only. */
class LFOUI : public juce::AudioProcessorEditor
{
public:
    explicit LFOUI (WaveGenProcessor* processor);
    ~LFOUI() override;

    void resized() override;

    WaveGenProcessor* processor;
    juce::OwnedArray<OV_Slider> sliders;
    WaveGeneratorGraph graph;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LFOUI)
};
} // namespace vexley
