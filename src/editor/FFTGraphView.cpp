/*
 * Shows the spectrum of the processor's captured samples as a curve that leaves a fading trail.
 * The timer drives tick, which sets the fade from the age of the last block, has advanceImage run
 * the analysis and update an off-screen image, and asks for a repaint; paint only scales that
 * image into the view. The image is the sole store of the trail, so a resize rescales it instead
 * of starting afresh. The drawing context is bound to one image and must be replaced together with
 * it.
 */
#include "editor/FFTGraphView.h"

#include "dsp/FFTKiss.h"
#include "foundation/Style.h"

#include <atomic>
#include <cmath>

namespace vexley
{
namespace
{
std::atomic<FFTGraphView::Clock> viewClock { nullptr };

juce::uint32 now() noexcept
{
    // Read once, so the null test and the call use the same pointer even if setClock runs between
    // them.
    const auto clock = viewClock.load();
    return clock != nullptr ? clock() : juce::Time::getMillisecondCounter();
}

// After this many ticks without a curve the image has decayed (0.85 per tick) below one step of alpha.
constexpr int ticksUntilBlank = 40;
} // namespace

juce::Component* FFTProcessor::createNativeUI()
{
    return new FFTGraphView (this);
}

void FFTGraphView::setClock (Clock clock) noexcept
{
    viewClock = clock;
}

FFTGraphView::FFTGraphView (FFTProcessor* p)
    : processor (p), feedAttachment (p != nullptr ? &p->displayFeed : nullptr)
{
    jassert (processor != nullptr);
    // The image and its context must exist before setBounds below, which calls resized and
    // rescales the image to 300 x 300.
    image = juce::Image (juce::Image::ARGB, 500, 300, true, juce::SoftwareImageType());
    imageGraphics = std::make_unique<juce::Graphics> (image);
    rebuildFill();
    setInterceptsMouseClicks (false, false);
    setBounds (getX(), getY(), 300, 300);
    startTimer (50);
}

FFTGraphView::~FFTGraphView()
{
    stopTimer();
    imageGraphics.reset();
}

int FFTGraphView::pointsForWidth (int width) noexcept
{
    return width < 301 ? 128 : (width < 641 ? 256 : 512);
}

//==============================================================================
void FFTGraphView::timerCallback()
{
    // While the view is hidden, the fade and the image stand still and no analysis runs.
    if (isShowing())
        tick();
}

bool FFTGraphView::tick()
{
    if (processor == nullptr)
        return false;

    // The unsigned difference survives the wrap of the millisecond counter: a stamp 5 before the
    // wrap and a clock 5 after it give 10. A block stamped just after the clock was read gives a
    // small negative age, which counts as recent.
    const auto age = (juce::int32) (now() - processor->analyser.getLastBlockTime());
    if (age >= 101)
    {
        active = false;
        if (fade > 0.0f)
            fade = juce::jlimit (0.0f, fadeMax, fade - 5.0f);
    }
    else
    {
        // Ten ticks, half a second, take the fade from 0 to 100; the way back takes twenty.
        active = true;
        if (fade < fadeMax)
            fade = juce::jlimit (0.0f, fadeMax, fade + 10.0f);
    }

    // Too small to draw, or faded out and decayed to nothing: no analysis and no repaint.
    if (getWidth() < 50 || getHeight() < 50 || (fade <= 0.0f && ticksSinceCurve >= ticksUntilBlank))
        return false;

    advanceImage();
    repaint();
    return true;
}

void FFTGraphView::advanceImage()
{
    const int w = getWidth();
    const int h = getHeight();
    if (w < 50 || h < 50 || imageGraphics == nullptr)
        return;

    const float W = (float) image.getWidth();
    const float H = (float) image.getHeight();
    auto& analyser = processor->analyser;

    if (image.getWidth() >= 20 && image.getHeight() >= 20)
    {
        const int points = pointsForWidth (w);
        analyser.analyse (points, processor->getAnalysisSampleRate());
        const auto& values = analyser.getDisplayValues();

        spectrumPath.clear();
        // The points at the top and the base fix the height, so the fit below does not stretch a
        // quiet spectrum to the full image. Without a signal the path holds only these two points
        // and draws nothing.
        spectrumPath.startNewSubPath (0.0f, 0.0f);
        spectrumPath.startNewSubPath (0.0f, H);
        if (analyser.hasSignal() && (int) values.size() >= points)
        {
            float largest = 0.0f;
            for (int k = 0; k < points; ++k)
            {
                const float v = std::isfinite (values[(size_t) k]) ? values[(size_t) k] : 0.0f;
                largest = juce::jmax (largest, v);
                // A value of 0 lies on the base line, 2 halfway up and 4 at the top. A larger one
                // rises above the image, and the fit then shrinks the whole curve.
                spectrumPath.lineTo ((float) k, (1.0f - v / 4.0f) * H);
            }
            spectrumPath.lineTo ((float) points, H);

            const auto box = spectrumPath.getBounds();
            if (largest > 0.0f && box.getWidth() > 0.0f && box.getHeight() > 0.0f)
                spectrumPath.applyTransform (spectrumPath.getTransformToScaleToFit (0.0f, 0.0f, W, H, false));
        }
    }

    // The decay precedes the drawing, so only the older curves lose 15 percent and the new one
    // enters undimmed.
    image.multiplyAllAlphas (alphaDecay);

    const float r = fade / fadeMax;
    if (r > 0.0f)
    {
        const juce::Graphics::ScopedSaveState state (*imageGraphics);
        // The gradient must come first: setOpacity changes the fill in use, and setting a fill
        // afterwards would replace that opacity.
        imageGraphics->setGradientFill (spectrumFill);
        imageGraphics->setOpacity (0.125f * r);
        imageGraphics->fillPath (spectrumPath);
        imageGraphics->setOpacity (r);
        imageGraphics->strokePath (spectrumPath, juce::PathStrokeType (1.2f, juce::PathStrokeType::curved, juce::PathStrokeType::butt));
        ticksSinceCurve = 0;
    }
    else if (ticksSinceCurve < ticksUntilBlank && ++ticksSinceCurve >= ticksUntilBlank)
    {
        // Reached once per fade-out, because the count stops at 40. By then the decay leaves about
        // 0.0015 of the alpha, under half a step of 255. This tick still repaints; the next
        // returns early.
        image.clear (image.getBounds()); // what the decay leaves is below sight; make it exactly nothing
    }

    if (! active)
    {
        // Premultiplied channels averaged: the same as averaging the colour and premultiplying again.
        const juce::Image::BitmapData data (image, juce::Image::BitmapData::readWrite);
        for (int y = 0; y < data.height; ++y)
        {
            auto* pixel = reinterpret_cast<juce::PixelARGB*> (data.getLinePointer (y));
            for (int x = 0; x < data.width; ++x, ++pixel)
            {
                // Channels of 90, 30 and 0 all become 40. No premultiplied channel exceeds the
                // alpha, so the mean does not either and the pixel stays valid.
                const auto mean = (juce::uint8) (((int) pixel->getRed() + pixel->getGreen() + pixel->getBlue()) / 3);
                pixel->setARGB (pixel->getAlpha(), mean, mean, mean);
            }
        }
    }

    // Drift right and up; the vacated edge keeps its old, fading pixels.
    const int dx = w / 200 < 3 ? 2 : w / 200;
    // A height of 300 gives 3, so the image rises 4 pixels a tick; a height of 299 gives 2 and a
    // rise of 3.
    const int d = h / 100 < 3 ? 2 : h / 100;
    image.moveImageSection (dx, -(d + 1), 0, 0, image.getWidth(), image.getHeight());
}

void FFTGraphView::paint (juce::Graphics& g)
{
    const int w = getWidth();
    const int h = getHeight();
    if (w < 50 || h < 50 || ! image.isValid())
        return;

    g.reduceClipRegion (2, 2, w - 4, h - 4);
    if (g.isClipEmpty())
        return;

    g.drawImageTransformed (image, juce::AffineTransform::scale ((float) (w - 4) / (float) image.getWidth(),
                                                                 (float) (h - 4) / (float) image.getHeight())
                                       .translated (2.0f, 2.0f));
}

void FFTGraphView::resized()
{
    if (getWidth() >= 21 && getHeight() >= 21)
    {
        // The old context goes before its image is replaced, and the new one is bound to the
        // rescaled image; a kept context would go on drawing into the old pixels.
        imageGraphics.reset();
        image = image.rescaled (getWidth(), getHeight(), juce::Graphics::mediumResamplingQuality);
        imageGraphics = std::make_unique<juce::Graphics> (image);
    }
    rebuildFill();
}

void FFTGraphView::lookAndFeelChanged()
{
    resized();
}

void FFTGraphView::rebuildFill()
{
    const auto deep = findColour (StyleSheet::backgroundDeepColourId);
    const int m = juce::jmax (deep.getRed(), deep.getGreen(), deep.getBlue());
    const float b = m != 0 ? 0.6f + (float) m / 255.0f : 0.6f;
    // A strongest channel of 51 gives b = 0.8 and a brightness of 0.84; 204 gives 1.4, which wraps
    // to 0.4 and a brightness of 0.52. The constant 0.2 keeps the curve from turning black.
    const auto base = juce::Colours::purple.withSaturation (0.7f).withBrightness (0.2f + 0.8f * std::fmod (b, 1.0f));

    // The gradient spans the image's width, so it has to be rebuilt whenever that width changes.
    spectrumFill = juce::ColourGradient (base.withAlpha (0.0f), 0.0f, 0.0f, base.withRotatedHue (0.95f),
                                         (float) image.getWidth(), 0.0f, false);
    for (const float position : { 0.2f, 0.4f, 0.6f, 0.8f })
        spectrumFill.addColour (position, base.withRotatedHue (position));
}
} // namespace vexley
