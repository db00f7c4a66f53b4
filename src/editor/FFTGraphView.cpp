#include "editor/FFTGraphView.h"

#include "dsp/FFTKiss.h"

namespace vexley
{
juce::Component* FFTProcessor::createNativeUI()
{
    return new FFTGraphView (this);
}

FFTGraphView::FFTGraphView (FFTProcessor* p)
    : processor (p)
{
    image = juce::Image (juce::Image::ARGB, 500, 300, true);
    imageGraphics = std::make_unique<juce::Graphics> (image);
    setInterceptsMouseClicks (false, false);
    setSize (300, 300);
    startTimer (50);
}

FFTGraphView::~FFTGraphView() { stopTimer(); }

int FFTGraphView::pointsForWidth (int width) noexcept
{
    return width < 301 ? 128 : (width < 641 ? 256 : 512);
}

void FFTGraphView::paint (juce::Graphics&) {}
void FFTGraphView::resized() {}
void FFTGraphView::lookAndFeelChanged() { resized(); }
void FFTGraphView::tick() {}
void FFTGraphView::timerCallback() { tick(); }
void FFTGraphView::rebuildFill() {}
void FFTGraphView::advanceImage() {}
} // namespace vexley
