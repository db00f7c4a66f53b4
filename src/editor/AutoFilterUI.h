#pragma once

// The auto filter's views: the response chart (the filter's magnitude over the live spectrum, a handle for
// cutoff and resonance, a fading filter-type selector) and the auto filter's own view around the chart and its
// LFO's wave graph.

#include "foundation/ColorShiftingComponent.h"
#include "widgets/OV_Combobox.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <complex>
#include <functional>
#include <memory>

namespace vexley
{
class AutoFilterProcessor;
class MidiParam;
class OV_Slider;
class WaveGeneratorGraph;

namespace Dsp
{
class Filter;
}

/** The filter-type selector rule shared by the chart and the auto filter's view: items 0..6 create types 1, 2,
    4, 5, 6, 7, 8 (item 7 gives 9); a type t shows item t - 1 below 3 and t - 2 from 3 on, -1 (no item) for a
    type below 1. */
namespace filterTypes
{
constexpr int numIcons = 7;
int typeForItem (int item) noexcept;
int itemForType (int type) noexcept;

/** Fills a selector with the style sheet's seven filter-type icons, in their order. */
void addIcons (OV_IconComboBox& selector);

/** Brings a selector in line with a filter type. Nothing for a type below 1 or when the item already shows.
    A first sync whose item stands for the type itself selects silently (the running design stays); any other
    change selects, repaints and broadcasts, so that its listeners create the item's type (type 3 becomes 2). */
void sync (OV_IconComboBox& selector, int type, bool firstSync);
} // namespace filterTypes

//==============================================================================
/** The filter response chart: |response| of a copy of the auto filter's design (at the cutoff the blocks last
    applied, never the audio thread's own design) over W - 6 columns, under the spectrum view; a handle at
    (cutoff, resonance) that a press or drag moves inside a host gesture; a filter-type selector that fades in
    with the mouse and out without it.

    Its 50 ms timer re-reads the design only when the processor published another one or the cutoff, the
    handle or the size moved, and repaints only then: a resting chart repaints nothing. Message thread only. */
class BrickWallChart : public ColorShiftingComponent,
                       public juce::Timer,
                       public juce::ChangeListener
{
public:
    /** The processor must outlive the chart. */
    explicit BrickWallChart (AutoFilterProcessor* processor);
    ~BrickWallChart() override;

    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void focusLost (FocusChangeType) override;
    void resized() override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void timerCallback() override;

    /** Brings the selector in line with the processor's filter type (see filterTypes::sync). */
    void syncSelector (bool firstSync);

    /** The response curve in chart pixels and the baseline row (-1: none), as the last paint drew them. */
    const juce::Path& getCurve() const noexcept { return curve; }
    int getBaselineRow() const noexcept { return baselineRow; }

    /** The last fade started: +t for a fade in over t ms, -t for a fade out, 0 for none yet. */
    int getLastFade() const noexcept { return lastFade; }

    /** Replaces the processor's display design with a response function and a sample rate (tests of hostile
        responses); an empty function returns to the processor's design. */
    void setResponseOverride (std::function<std::complex<double> (double)> response, double sampleRate);

    /** Traces |response| over `columns` columns in curve units (u, magnitude) into path, the frequency of a
        column coming from freq's range (20..20000 Hz on the mel scale without one). Returns false, with the
        path emptied, when the rate is not above 0 or a magnitude is not finite. */
    static bool traceResponse (juce::Path& path, int columns, const MidiParam* freq, double sampleRate,
                               const std::function<std::complex<double> (double)>& response);

    /** The mapping of a box in curve units onto a chart of w x h: the box fills 4..w - 4 across and, largest
        value on top, 4..h - 4 down. */
    static juce::AffineTransform responseMapping (juce::Rectangle<float> box, int w, int h);

    MidiParam* freqParam = nullptr; // horizontal position; the processor's "Freq" unless a view sets another
    MidiParam* resParam = nullptr;  // vertical position; the processor's "Res" unless a view sets another
    juce::Path responsePath;        // the curve, mapped with responseMapping
    juce::AffineTransform responseMappingUsed;
    std::unique_ptr<juce::Component> spectrumView;
    AutoFilterProcessor* processor;
    bool selectorFading = false; // the views turn it on: a press hides the selector while the button is down
    OV_IconComboBox selector { {} };
    juce::ComponentAnimator animator;

private:
    void fadeSelectorIn (int ms);
    void fadeSelectorOut (int ms);
    void setFromMouse (juce::Point<int> position);
    void endGestures();
    void rebuildResponse();
    bool displayMoved (bool periodic);

    std::unique_ptr<Dsp::Filter> displayFilter;
    std::function<std::complex<double> (double)> responseOverride;
    double overrideRate = 0.0;

    juce::Path curve;     // in pixels, 8..W - 8 across
    int baselineRow = -1; // the baseline's row; -1 when none
    int lastFade = 0;

    // What the shown curve and handle were built from; a difference means the chart must draw again.
    juce::uint32 shownVersion = 0;
    float shownCutoff = -1.0f;
    float shownFreq = -1.0f, shownRes = -1.0f;
    juce::Rectangle<int> shownSize;
    bool responseValid = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BrickWallChart)
};

//==============================================================================
/** The auto filter's own view (when the auto filter is the plug-in the host opened): the chart with the
    "Freq" and "Res" sliders, the LFO's wave graph with its four sliders, "Mix", and a hidden filter-type
    selector that follows the processor. 500 x 312 after construction. Message thread only. */
class AutoFilterUI : public ColorShiftingComponent,
                     public juce::ChangeListener
{
public:
    explicit AutoFilterUI (AutoFilterProcessor* processor);
    ~AutoFilterUI() override;

    void paint (juce::Graphics&) override {}
    void resized() override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    /** Renames the sliders after their parameters and brings the wave and filter-type selectors in line with
        the processor. */
    void refreshUI();

    AutoFilterProcessor* processor;
    std::unique_ptr<BrickWallChart> chart;
    std::unique_ptr<WaveGeneratorGraph> waveGraph;
    juce::OwnedArray<OV_Slider> sliders;
    OV_IconComboBox typeSelector { {} };

private:
    bool typeSynced = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AutoFilterUI)
};
} // namespace vexley
