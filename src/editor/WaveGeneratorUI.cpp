/*
 * Draws a wave generator's output as a scrolling trace, with a handle for rate and depth and a
 * selector for the shape. On each timer tick the graph drains new samples into a ring, adds them
 * to the right end of an off-screen image and asks for a repaint; painting then copies that image
 * and puts the handle on top. Mouse moves go to the two parameters inside host gestures, and a
 * chosen shape goes to the generator as a request. The generator is reached through
 * getLiveGenerator, which yields null once an owning automator has gone. The editor at the end
 * combines the graph with one slider per parameter.
 */
#include "editor/WaveGeneratorUI.h"

#include "core/ParameterAutomator.h"
#include "core/ParameterReferencer.h"
#include "core/ParameterValueObject.h"
#include "dsp/WaveGenProcessor.h"
#include "editor/BevelFrame.h"
#include "foundation/Style.h"
#include "widgets/OV_Slider.h"

#include <cmath>

namespace vexley
{
namespace
{
constexpr float pi = juce::MathConstants<float>::pi;
constexpr float twoPi = juce::MathConstants<float>::twoPi;

/** A parameter's current plain value mapped to 0..1; 0 as the plain value without a value object. */
float normalisedOf (const MidiParam* p)
{
    if (p == nullptr)
        return 0.0f;
    const auto* vo = p->getValueObject();
    const float v = p->convertTo0to1 (vo != nullptr ? vo->getValue() : 0.0f);
    // A NaN would give the handle no position, and since it never equals itself the timer would
    // repaint on each tick.
    return std::isfinite (v) ? v : 0.0f;
}

juce::Colour withBrightnessOf (juce::Colour c, float brightness)
{
    // Callers add to a brightness and can pass more than 1, such as 1.2 for a white background, so
    // the range is enforced here.
    return c.withBrightness (juce::jlimit (0.0f, 1.0f, brightness));
}

float maxComponent (juce::Colour c)
{
    // The result runs from 0 to 255, so callers divide by 255 before using it as a brightness.
    return (float) juce::jmax (c.getRed(), c.getGreen(), c.getBlue());
}
} // namespace

juce::Component* WaveGenProcessor::createNativeUI()
{
    return new LFOUI (this);
}

juce::AudioProcessorEditor* WaveGenProcessor::createEditor()
{
    return new LFOUI (this);
}

//==============================================================================
WaveformComboBox::WaveformComboBox()
    : OV_IconComboBox ("wave")
{
}

WaveformComboBox::~WaveformComboBox() = default;

void WaveformComboBox::resized()
{
    // Keeps the box at least twice as wide as it is high: 40 x 30 becomes 40 x 20. setBounds calls
    // this method again, and that second pass fails the test and does the rest of the work.
    if (getHeight() > getWidth() / 2)
    {
        setBounds (getX(), getY(), getWidth(), getWidth() / 2); // comes back here at 2 : 1
        return;
    }
    // The icons are drawn at the first usable size and then kept. At zero size redrawIcons adds
    // none, so a later resize tries again.
    if (icons.isEmpty())
        redrawIcons();
    repaint();
}

// Gives one point of a shape, between -1 and 1 for the drawn ones, for an angle a from 0 up to 2
// pi. An unknown shape gives a flat line.
float WaveformComboBox::iconValue (int shape, float a) noexcept
{
    switch (shape)
    {
        case 0:
        {
            const int n = sinArray.size();
            // Without table entries the value is computed directly, as the remainders below would
            // divide by zero.
            if (n == 0)
                return std::sin (a);
            // Interpolates between neighbouring table entries: with n = 8, an angle of 9 pi / 8
            // gives index 4.5, halfway between entries 4 and 5. The double remainder wraps the
            // last entry round to the first and keeps a negative index in range.
            const float index = a / twoPi * (float) n;
            const int i0 = (int) std::floor (index);
            const float frac = index - (float) i0;
            const float s0 = sinArray[((i0 % n) + n) % n];
            const float s1 = sinArray[(((i0 + 1) % n) + n) % n];
            return s0 + (s1 - s0) * frac;
        }
        // A falling ramp that starts at 0, reaches -1 just before pi, jumps to 1 there and falls
        // back to 0. The next case is its mirror image.
        case 1: return 1.0f - std::fmod (a + pi, twoPi) / pi;
        case 2: return std::fmod (a + pi, twoPi) / pi - 1.0f;
        case 3:
        {
            // The quarter-turn offset makes the triangle start at its midpoint: a = 0 gives p =
            // 0.25, t = 0.5 and a result of 0, while a = pi / 2 gives the peak of 1.
            const float p = std::fmod (a + pi / 2.0f, twoPi) / twoPi;
            const float t = p < 0.5f ? 2.0f * p : 1.0f - 2.0f * (p - 0.5f);
            return 2.0f * (t - 0.5f);
        }
        case 4: return a < pi ? 1.0f : -1.0f;
        default: return 0.0f;
    }
}

void WaveformComboBox::redrawIcons()
{
    const int w = getWidth();
    const int h = getHeight();
    if (w == 0 || h == 0)
        return;

    icons.clear();
    for (int shape = 0; shape < 5; ++shape)
    {
        juce::Path path;
        for (int x = 0; x < w; ++x)
        {
            // Four cycles fit the width: x = w / 8 is half a cycle, an angle of pi.
            const float a = std::fmod ((float) x / (float) w * 4.0f * twoPi, twoPi);
            // The sign is turned because y grows downwards on screen.
            const juce::Point<float> p ((float) x, -(float) h * iconValue (shape, a));
            if (x == 0)
                path.startNewSubPath (p);
            else
                path.lineTo (p);
        }
        juce::DrawablePath icon;
        icon.setPath (path);
        addIconItem (icon);
    }

    if (auto* style = dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel()))
    {
        juce::DrawablePath random;
        random.setPath (style->randomWaveIcon.getPath());
        addIconItem (random);
    }
    else
    {
        // Keeps the list at six entries, since refreshUI may select index 5 for a generator
        // already running the sixth shape.
        juce::DrawablePath empty;
        addIconItem (empty);
    }
    repaint();
}

//==============================================================================
WaveGeneratorGraph::WaveGeneratorGraph (WaveGenerator* g)
    : generator (g)
{
    // Fills the ring to its full length at once, so any index taken modulo historyLength is valid
    // before a sample arrives.
    history.insertMultiple (0, 0.0f, historyLength);
    addChildComponent (waveSelector);
    waveSelector.addChangeListener (this);
    refreshUI();
    // A small image to draw into until resized() replaces it with one of the component's size.
    historyImage = juce::Image (juce::Image::ARGB, 400, 20, true);
    setMouseCursor (graphDragCursor());
    setOpaque (true); // the background fill covers every pixel
    startTimer (50);
    refreshUI();
}

WaveGeneratorGraph::~WaveGeneratorGraph()
{
    stopTimer();
    selectorAnimator.cancelAllAnimations (false);
    waveSelector.removeChangeListener (this);
}

WaveGenerator* WaveGeneratorGraph::getLiveGenerator() const
{
    // The generator is a member of its automator, so the raw pointer is useless once the owner
    // reads null. The separate flag tells this case from a generator passed to the constructor,
    // which has no owner to check.
    if (ownedByAutomator && generatorOwner == nullptr)
        return nullptr;
    return generator;
}

void WaveGeneratorGraph::setAutomatorGenerator (ParameterAutomator* automator)
{
    generatorOwner = automator;
    ownedByAutomator = automator != nullptr;
    generator = automator != nullptr ? &automator->waveGenerator : nullptr;
}

void WaveGeneratorGraph::refreshUI()
{
    auto* live = getLiveGenerator();
    if (live == nullptr)
        return;

    // The generator already runs this shape: selecting it must not come back as a change (and a clear).
    const int type = live->waveType.load (std::memory_order_relaxed);
    if (type != waveSelector.selectedIndex && type >= 0 && type < 6)
    {
        waveSelector.selectedIndex = type;
        waveSelector.repaint();
    }
}

void WaveGeneratorGraph::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    auto* live = getLiveGenerator();
    if (source != &waveSelector || live == nullptr)
        return;

    const int chosen = waveSelector.selectedIndex;
    // Picking the shape that already runs requests nothing.
    if (chosen != live->waveType.load (std::memory_order_relaxed))
        live->requestWaveType (chosen);
}

//==============================================================================
void WaveGeneratorGraph::timerCallback()
{
    // A hidden graph neither drains samples nor repaints.
    if (! isShowing())
        return;

    // Repaint only for new values or a moved handle.
    bool changed = drainDisplay() > 0;
    // The value -1 stands for "no handle". Both values depend on rateParam, because paint draws no
    // handle without it.
    const float rate = rateParam != nullptr ? normalisedOf (rateParam) : -1.0f;
    const float depth = rateParam != nullptr ? normalisedOf (depthParam) : -1.0f;
    // paintedHandle is written by paint, so a tick compares with what is really on screen and asks
    // again if the last repaint has not happened yet.
    if (rate != paintedHandle[0] || depth != paintedHandle[1])
    {
        changed = true;
        keepSelectorClearOfHandle(); // a slider or the host moved it
    }

    if (changed)
        repaint();
}

int WaveGeneratorGraph::drainDisplay()
{
    auto* live = getLiveGenerator();
    if (live == nullptr)
        return 0;

    // The new samples start at historyWriteIndex, which moves on only after they have been drawn
    // below.
    const int n = live->drainDisplay (history, historyWriteIndex, 10);
    if (n <= 0)
        return 0;

    const int wi = historyImage.getWidth();
    const int hi = historyImage.getHeight();
    const float Hi = (float) hi;
    const auto background = findColour (StyleSheet::backgroundDeepColourId);

    // The share of the history that is new becomes the same share of the width. With a 300 pixel
    // image, 10 samples out of 600 would shift it by 5. The fraction is dropped, so a few samples
    // can give 0; they are then drawn in the last column without scrolling.
    const int shift = (int) ((float) wi * (float) n / (float) historyLength);
    if (shift > 0)
        historyImage.moveImageSection (0, 0, shift, 0, wi - shift, hi);

    juce::Graphics g (historyImage);
    g.setColour (background);
    g.fillRect ((int) ((float) wi - (float) shift), 0, shift, hi);

    const float m = maxComponent (background);
    // Wrapping at 1 keeps the trace apart from dark and light backgrounds alike: a largest
    // component of 51 gives a brightness of 0.7, and 204 gives 1.3, which wraps to 0.3.
    const auto trace = m == 0.0f ? background.withBrightness (0.5f)
                                 : withBrightnessOf (background, std::fmod (0.5f + m / 255.0f, 1.0f));

    // Starts one pixel to the left of the cleared strip, at the height where the last batch ended,
    // so the trace joins up across ticks.
    const float x0 = (float) (int) ((float) wi - (float) shift - 1.0f);
    juce::Path tracePath, fillPath;
    tracePath.startNewSubPath (x0, lastY);
    fillPath.startNewSubPath (x0, Hi / 2.0f);
    fillPath.lineTo (x0, lastY);

    const float depth = depthParam != nullptr ? normalisedOf (depthParam) : 1.0f;
    float x = x0, y = lastY;
    for (int i = 0; i < n; ++i)
    {
        // Halving leaves headroom: at full depth a sample of 1 is drawn a quarter of the way down
        // and a sample of -1 three quarters down.
        float v = 0.5f * history[(i + historyWriteIndex) % historyLength];
        // A value that is not finite is drawn on the centre line, and so cannot get into lastY and
        // spoil the next batch.
        if (! std::isfinite (v))
            v = 0.0f;
        v *= depth;
        x = x0 + (float) i / (float) n * (float) shift;
        y = Hi * (1.0f - v) / 2.0f;
        tracePath.lineTo ((float) (int) x, y);
        fillPath.lineTo ((float) (int) x, y);
        lastY = y;
    }
    // Closes the area one pixel past the last point and back at mid-height, where it began.
    fillPath.lineTo ((float) (int) x + 1.0f, y);
    fillPath.lineTo ((float) (int) x + 1.0f, Hi / 2.0f);

    // The fill is brightest towards the top and bottom and melts into the background around the
    // middle, where both inner stops have its colour.
    const auto edge = withBrightnessOf (background, m == 0.0f ? 0.2f : m / 255.0f + 0.2f);
    juce::ColourGradient fill (edge, 0.0f, 0.1f * Hi, edge, 0.0f, 0.9f * Hi, false);
    fill.addColour (0.45, background);
    fill.addColour (0.55, background);
    g.setGradientFill (fill);
    g.fillPath (fillPath);

    g.setColour (trace);
    g.strokePath (tracePath, juce::PathStrokeType (1.3f, juce::PathStrokeType::curved, juce::PathStrokeType::square));

    // Has to follow the loop, which still reads from the old index.
    historyWriteIndex = (historyWriteIndex + n) % historyLength;
    return n;
}

void WaveGeneratorGraph::paint (juce::Graphics& g)
{
    const int w = getWidth();
    const int h = getHeight();

    g.fillAll (findColour (StyleSheet::backgroundDeepColourId));

    // Without a live generator just the background, handle and frame are drawn, not a stale trace.
    if (getLiveGenerator() != nullptr && historyImage.isValid() && historyImage.getWidth() > 0 && historyImage.getHeight() > 0)
        g.drawImage (historyImage, 0, 0, w, h, 0, 0, historyImage.getWidth(), historyImage.getHeight());

    // Recorded even when the graph is too small for a handle; otherwise the timer would see a
    // difference on each tick.
    paintedHandle[0] = rateParam != nullptr ? normalisedOf (rateParam) : -1.0f;
    paintedHandle[1] = rateParam != nullptr ? normalisedOf (depthParam) : -1.0f;

    if (rateParam != nullptr && w >= 10 && h >= 10)
    {
        const juce::Graphics::ScopedSaveState state (g);
        g.reduceClipRegion (getLocalBounds().reduced (1));
        const auto area = handleTravel();
        const juce::Point<float> p (area.getX() + paintedHandle[0] * area.getWidth(), area.getBottom() - paintedHandle[1] * area.getHeight());
        const auto accent = findColour (StyleSheet::accentColourId);

        g.setColour (accent.withAlpha ((juce::uint8) 0x99));
        g.fillEllipse (juce::Rectangle<float> (10.0f, 10.0f).withCentre (p));

        juce::Path ring;
        ring.addEllipse (juce::Rectangle<float> (11.3f, 11.3f).withCentre (p));
        ring.addEllipse (juce::Rectangle<float> (8.7f, 8.7f).withCentre (p));
        // The even-odd rule cuts the smaller ellipse out of the larger, leaving a ring 1.3 pixels
        // wide around the handle's edge.
        ring.setUsingNonZeroWinding (false);
        g.setColour (accent);
        g.fillPath (ring);
    }

    // Shine and frame come last so that they lie over trace and handle, after the handle's clip
    // region has been undone.
    paintShine (g, this);
    paintBevelFrame (g, this);
}

void WaveGeneratorGraph::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    if (w < 11 || h < 11)
        return;

    // A new size starts an empty trace. The whole image is filled here because drainDisplay clears
    // just the strip it adds. Below 11 pixels either way the previous image stays.
    historyImage = juce::Image (juce::Image::ARGB, w, h, true);
    juce::Graphics (historyImage).fillAll (findColour (StyleSheet::backgroundDeepColourId));
    keepSelectorClearOfHandle();
}

juce::Rectangle<int> WaveGeneratorGraph::handleArea() const
{
    // Without a rate parameter there is no handle, and the empty area leaves the selector its
    // preferred corner.
    if (rateParam == nullptr)
        return {};
    const auto area = handleTravel();
    const juce::Point<float> p (area.getX() + normalisedOf (rateParam) * area.getWidth(),
                                area.getBottom() - normalisedOf (depthParam) * area.getHeight());
    return juce::Rectangle<float> (2.0f * handleRadius, 2.0f * handleRadius).withCentre (p).getSmallestIntegerContainer();
}

void WaveGeneratorGraph::keepSelectorClearOfHandle()
{
    const int w = getWidth(), h = getHeight();
    if (w < 11 || h < 11)
        return;

    // The size already meets the two-to-one limit of WaveformComboBox::resized, which would
    // otherwise shrink the box and make the comparison of bounds below fail each time.
    constexpr int selectorWidth = 40, selectorHeight = 20, margin = 2;
    const auto handle = handleArea().expanded (1);
    const juce::Rectangle<int> corners[] = {
        { w - selectorWidth - margin, margin, selectorWidth, selectorHeight },
        { margin, margin, selectorWidth, selectorHeight },
        { w - selectorWidth - margin, h - selectorHeight - margin, selectorWidth, selectorHeight },
        { margin, h - selectorHeight - margin, selectorWidth, selectorHeight },
    };
    // The corners are tried in order: top right, top left, bottom right, bottom left. At high rate
    // and depth the handle is at the top right, so the selector moves to the top left. If the
    // handle touches all four in a tiny graph, the top right is used.
    auto place = corners[0];
    for (const auto& corner : corners)
        if (! corner.intersects (handle))
        {
            place = corner;
            break;
        }

    if (place == waveSelector.getBounds())
        return;
    // A fade under way would put the selector back where it started.
    if (selectorAnimator.isAnimating (&waveSelector))
        selectorAnimator.cancelAnimation (&waveSelector, true);
    waveSelector.setBounds (place);
}

//==============================================================================
void WaveGeneratorGraph::fadeSelectorIn (int ms)
{
    // Comes first because the animation below takes the selector's current bounds as its target.
    keepSelectorClearOfHandle();
    if (waveSelector.isVisible() && waveSelector.getAlpha() >= 1.0f)
        return;
    // The alpha is cleared before the selector is shown, or it would flash at full strength before
    // the fade.
    waveSelector.setAlpha (0.0f);
    waveSelector.setVisible (true);
    selectorAnimator.animateComponent (&waveSelector, waveSelector.getBounds(), 1.0f, ms, false, 1.0, 1.0);
}

void WaveGeneratorGraph::fadeSelectorOut (int ms)
{
    // fadeOut animates a snapshot of the selector, so the real one can be hidden at once and stops
    // taking clicks while its picture fades.
    if (waveSelector.isShowing())
        selectorAnimator.fadeOut (&waveSelector, ms);
    waveSelector.setVisible (false);
}

void WaveGeneratorGraph::mouseEnter (const juce::MouseEvent&)
{
    waveSelector.toFront (false);
    fadeSelectorIn (250);
}

void WaveGeneratorGraph::mouseExit (const juce::MouseEvent&)
{
    // Moving onto the selector also leaves the graph itself. Counting children as part of it keeps
    // the selector there to be clicked.
    if (isMouseOver (true))
        return;
    fadeSelectorOut (1000);
}

juce::Rectangle<float> WaveGeneratorGraph::handleTravel() const
{
    // The handle's centre stays a radius inside the frame, so the whole handle shows at either end.
    const auto area = getLocalBounds().toFloat().reduced (handleRadius + bevelDepthFor (getWidth(), getHeight()));
    // At least one pixel each way, since setFromMouse divides by both sizes.
    return area.withSize (juce::jmax (1.0f, area.getWidth()), juce::jmax (1.0f, area.getHeight()));
}

void WaveGeneratorGraph::setFromMouse (const juce::MouseEvent& e)
{
    // Callers check rateParam first. The position within the handle's travel becomes 0..1: with a
    // travel starting at x = 10 and 200 wide, a mouse at 60 gives 0.25. Depth is measured from the
    // bottom up, and positions outside are held at the ends.
    const auto area = handleTravel();
    rateParam->updateValue (juce::jlimit (0.0f, 1.0f, ((float) e.x - area.getX()) / area.getWidth()), true, 0.0);
    if (depthParam != nullptr)
        depthParam->updateValue (juce::jlimit (0.0f, 1.0f, (area.getBottom() - (float) e.y) / area.getHeight()), true, 0.0);
}

void WaveGeneratorGraph::mouseDown (const juce::MouseEvent& e)
{
    if (rateParam != nullptr)
    {
        // The gestures open before the first value is sent, so the host sees press, drag and
        // release as one change. mouseUp closes them by the same null checks, so neither parameter
        // pointer may change during a drag.
        rateParam->startGesture();
        if (depthParam != nullptr)
            depthParam->startGesture();
        setFromMouse (e);
    }
    if (fadeSelectorOnPress)
        fadeSelectorOut (500);
}

void WaveGeneratorGraph::mouseDrag (const juce::MouseEvent& e)
{
    if (rateParam != nullptr)
        setFromMouse (e);
}

void WaveGeneratorGraph::mouseUp (const juce::MouseEvent&)
{
    if (fadeSelectorOnPress)
        fadeSelectorIn (500);
    if (rateParam != nullptr)
    {
        rateParam->endGesture();
        if (depthParam != nullptr)
            depthParam->endGesture();
    }
}

//==============================================================================
LFOUI::LFOUI (WaveGenProcessor* p)
    : juce::AudioProcessorEditor (p),
      processor (p),
      graph (p != nullptr ? &p->generator : nullptr)
{
    // A null processor gives an editor without sliders or a generator.
    const int count = p != nullptr ? p->getParameters().size() : 0;
    for (int i = 0; i < count; ++i)
    {
        auto* slider = sliders.add (new OV_Slider (p->params[i]));
        addAndMakeVisible (slider);
    }

    addAndMakeVisible (graph);
    if (p != nullptr)
    {
        graph.rateParam = p->params[WaveGenProcessor::freqIndex];
        graph.depthParam = p->params[WaveGenProcessor::ampIndex];
    }
    copyAllExplicitColoursTo (graph);
    graph.refreshUI();
    graph.waveSelector.setVisible (true);
    graph.fadeSelectorOnPress = true;

    setRepaintsOnMouseActivity (true);
    // Comes after the sliders and the graph are in place, because it triggers the resized() that
    // lays them out.
    setSize (300, 200);
}

LFOUI::~LFOUI() = default;

void LFOUI::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    graph.setBounds (0, 5, w, h / 2);

    const int k = processor != nullptr ? processor->getParameters().size() : 0;
    // Guards the divisions by k below.
    if (k < 1)
        return;
    for (int i = 0; i < sliders.size(); ++i)
        sliders[i]->setBounds (i * w / k, h / 2, w / k, h / 2);
}
} // namespace vexley
