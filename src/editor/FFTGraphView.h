#pragma once

// The spectrum view: the analysis of the spectrum processor's captured samples, drawn as a fading, drifting
// curve in an off-screen image.

#include "core/DisplayFeed.h"

#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace vexley
{
class FFTProcessor;

/** Every 50 ms tick: the fade follows the processor's block stamps (+10 while blocks arrive, -5 once none
    came for 101 ms or more, within 0..100), and, while the view is at least 50 x 50, one analysis and one
    image pass (decay, curve, grey-out, drift). paint only draws the image, so extra paints change nothing.
    The tick repaints only while the image can still change (a fade in progress or something visible).
    Ignores the mouse. Message thread only; the processor must outlive the view. */
class FFTGraphView : public juce::Component,
                     private juce::Timer
{
public:
    static constexpr float fadeMax = 100.0f;
    static constexpr float alphaDecay = 0.85f;

    explicit FFTGraphView (FFTProcessor* processor);
    ~FFTGraphView() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void lookAndFeelChanged() override;

    /** One tick: fade, analysis and image pass; repaints and returns true unless nothing can change (faded
        out and the image long blank). The timer calls it while the view is showing. */
    bool tick();

    /** The clock that block ages are measured with (null: juce::Time::getMillisecondCounter). Tests. */
    using Clock = juce::uint32 (*)();
    static void setClock (Clock clock) noexcept;

    /** Display points for a view width: 128 below 301, 256 below 641, else 512. */
    static int pointsForWidth (int width) noexcept;

    float getFade() const noexcept { return fade; }
    bool isActive() const noexcept { return active; }
    const juce::Image& getImage() const noexcept { return image; }

private:
    void timerCallback() override;
    void rebuildFill();
    void advanceImage();

    FFTProcessor* processor;
    DisplayFeed::Attachment feedAttachment; // the processor captures for the spectrum while this view lives
    juce::Image image;
    std::unique_ptr<juce::Graphics> imageGraphics;
    juce::Path spectrumPath;
    juce::ColourGradient spectrumFill;
    bool active = false;
    float fade = 0.0f;
    int ticksSinceCurve = 1000; // ticks since a curve was last drawn into the image

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FFTGraphView)
};
} // namespace vexley
