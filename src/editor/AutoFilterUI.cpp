// The auto filter's chart and view, and the auto filter's createNativeUI
// (here, beside the view it builds, so that the processing code includes no view headers).

#include "editor/AutoFilterUI.h"

#include "dsp/AutoFilter.h"
#include "editor/BevelFrame.h"
#include "editor/WaveGeneratorUI.h"
#include "foundation/Shared.h"
#include "foundation/Style.h"
#include "widgets/OV_Slider.h"

#include <cmath>

namespace vexley
{
//==============================================================================
namespace filterTypes
{
// Type 3 has no item of its own, so items 0 to 6 stand for types 1, 2, 4, 5, 6, 7 and 8. An item
// of -1 gives 0, so callers check the index before they use the result.
int typeForItem (int item) noexcept
{
    return item < 2 ? item + 1 : item + 2;
}

// The inverse of typeForItem() except for type 3, which shares item 1 with type 2. Types below 1
// have no item and give -1.
int itemForType (int type) noexcept
{
    if (type < 1)
        return -1;
    return type < 3 ? type - 1 : type - 2;
}

void addIcons (OV_IconComboBox& selector)
{
    auto* style = dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel());
    if (style == nullptr)
        return;

    // The order is the item numbering that typeForItem() and itemForType() translate; adding or
    // moving an icon means changing both.
    for (auto* icon : { &style->lowPassIcon, &style->highPassIcon, &style->bandPassIcon, &style->notchIcon,
                        &style->lowShelfIcon, &style->highShelfIcon, &style->bandShelfIcon })
        selector.addIconItem (*icon);
}

void sync (OV_IconComboBox& selector, int type, bool firstSync)
{
    // Stopping when the item is already selected also ends the round trip in which a selector
    // starts a design and the processor's change notice comes back here.
    const int item = itemForType (type);
    if (item < 0 || item == selector.selectedIndex)
        return;

    // Opening the editor must not rebuild the running design (the audio would click): the first selection of
    // an item that stands for the type itself is silent.
    if (firstSync && typeForItem (item) == type)
    {
        selector.selectedIndex = item;
        selector.repaint();
        return;
    }

    // Acts as if the user had picked the item from the menu. Results count from 1, because a popup
    // menu returns 0 when closed without a choice. Type 3 comes this way even on the first sync:
    // it shows as item 1, which stands for type 2.
    OV_IconComboBox::myMenuCallback (item + 1, &selector);
}
} // namespace filterTypes

//==============================================================================
BrickWallChart::BrickWallChart (AutoFilterProcessor* p) : processor (p)
{
    jassert (processor != nullptr);

    if (auto* view = processor->spectrum.createNativeUI())
    {
        spectrumView.reset (view);
        spectrumView->setInterceptsMouseClicks (false, false);
        addAndMakeVisible (*spectrumView);
    }

    startTimer (50);
    setMouseCursor (graphDragCursor());

    addChildComponent (selector);
    filterTypes::addIcons (selector);
    selector.addChangeListener (this);
    selector.setVisible (false);

    freqParam = processor->getControlParameter (AutoFilterProcessor::freqIndex);
    resParam = processor->getControlParameter (AutoFilterProcessor::resIndex);

    responsePath.clear();
    setOpaque (true);
    setWantsKeyboardFocus (false);

    processor->addChangeListener (this);
}

BrickWallChart::~BrickWallChart()
{
    // Both broadcasters are left first, so no notice reaches a chart being taken down, and the
    // processor has to be alive still. The animator is stopped last, without jumping the selector
    // to its end state.
    processor->removeChangeListener (this);
    selector.removeChangeListener (this);
    stopTimer();
    animator.cancelAllAnimations (false);
}

void BrickWallChart::syncSelector (bool firstSync)
{
    filterTypes::sync (selector, processor->getFilterType(), firstSync);
}

// Makes the curve come from the given function instead of the processor's filter; an empty
// function goes back to the filter. The argument is frequency divided by sampleRate, and a rate
// that is not positive and finite draws no curve.
void BrickWallChart::setResponseOverride (std::function<std::complex<double> (double)> response, double sampleRate)
{
    responseOverride = std::move (response);
    overrideRate = sampleRate;
    responseValid = false;
    repaint();
}

//==============================================================================
void BrickWallChart::resized()
{
    if (spectrumView != nullptr)
        spectrumView->setBounds (3, 3, getWidth() - 6, getHeight() - 6);
    selector.setBounds (getWidth() - 42, 2, 40, 20);
    responseValid = false;
}

void BrickWallChart::setFromMouse (juce::Point<int> position)
{
    // At least 1, so an empty chart does not divide by zero. On 300 x 200 the point (75, 50) gives
    // 0.25 for freqParam and 0.75 for resParam, as y runs upwards; the limits hold a drag that
    // leaves the chart within 0 to 1.
    const float w = (float) juce::jmax (1, getWidth());
    const float h = (float) juce::jmax (1, getHeight());

    if (freqParam != nullptr)
        freqParam->updateValue (juce::jlimit (0.0f, 1.0f, (float) position.x / w), true, 0.0);
    if (resParam != nullptr)
        resParam->updateValue (juce::jlimit (0.0f, 1.0f, 1.0f - (float) position.y / h), true, 0.0);
}

void BrickWallChart::mouseDown (const juce::MouseEvent& e)
{
    // The gestures open before the first value is sent and close in endGestures(), so a whole drag
    // lies within one gesture for each parameter.
    if (freqParam != nullptr)
        freqParam->startGesture();
    if (resParam != nullptr)
        resParam->startGesture();
    setFromMouse (e.getPosition());

    if (selectorFading)
        fadeSelectorOut (500);
    repaint();
}

void BrickWallChart::mouseDrag (const juce::MouseEvent& e)
{
    setFromMouse (e.getPosition());
    repaint();
}

void BrickWallChart::mouseUp (const juce::MouseEvent&)
{
    if (selectorFading)
        fadeSelectorIn (500);
    endGestures();
}

void BrickWallChart::focusLost (FocusChangeType)
{
    endGestures();
}

void BrickWallChart::endGestures()
{
    if (freqParam != nullptr)
        freqParam->endGesture();
    if (resParam != nullptr)
        resParam->endGesture();
}

void BrickWallChart::mouseEnter (const juce::MouseEvent&)
{
    selector.toFront (false);
    fadeSelectorIn (250);
}

void BrickWallChart::mouseExit (const juce::MouseEvent&)
{
    // Moving onto the selector also counts as leaving the chart; with children included in the
    // test it stays visible under the pointer.
    if (isMouseOver (true))
        return;
    fadeSelectorOut (1000);
}

void BrickWallChart::fadeSelectorIn (int ms)
{
    lastFade = ms;
    // A fade-out in progress has already hidden the selector, with the animator fading a snapshot
    // in its place, so this test lets a new fade-in start, from fully transparent.
    if (selector.isVisible() && selector.getAlpha() >= 1.0f)
        return;

    selector.setAlpha (0.0f);
    selector.setVisible (true);
    animator.animateComponent (&selector, selector.getBounds(), 1.0f, ms, false, 1.0, 1.0);
}

void BrickWallChart::fadeSelectorOut (int ms)
{
    lastFade = -ms;
    if (selector.isShowing())
        animator.fadeOut (&selector, ms);
}

//==============================================================================
void BrickWallChart::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source == &selector)
    {
        // A second selector that follows the same processor may ask for the design already running: rebuilding
        // it would only reset the filter.
        const int type = filterTypes::typeForItem (selector.selectedIndex);
        if (selector.selectedIndex >= 0 && type != processor->getFilterType())
            processor->createFilter (type);
    }
    else if (source == processor)
    {
        syncSelector (false);
        if (displayMoved (false))
            repaint();
    }
}

// Compares the present state with what was last drawn. Size, design or cutoff changes need the
// curve rebuilt; a parameter change alone repaints the handle over the stored curve. The shown
// values are updated while painting, so the answer stays true until a paint has happened.
bool BrickWallChart::displayMoved (bool periodic)
{
    bool moved = false;

    if (getLocalBounds() != shownSize || ! responseValid)
        moved = true;

    // The periodic look at the running filter stops while the filter is switched off; the chart's own events
    // (a new design, a parameter) still redraw it.
    if ((! periodic || plainValueOf (&processor->enabledParam) != 0.0f)
        && (processor->getDisplayVersion() != shownVersion || processor->getLastCutoff() != shownCutoff))
    {
        responseValid = false;
        moved = true;
    }

    const float f = freqParam != nullptr ? freqParam->getValue() : 0.0f;
    const float r = resParam != nullptr ? resParam->getValue() : 0.0f;
    if (f != shownFreq || r != shownRes)
        moved = true;

    return moved;
}

void BrickWallChart::timerCallback()
{
    if (displayMoved (true))
        repaint();
}

//==============================================================================
bool BrickWallChart::traceResponse (juce::Path& path, int columns, const MidiParam* freq, double sampleRate,
                                    const std::function<std::complex<double> (double)>& response)
{
    path.clear();
    if (! (sampleRate > 0.0) || ! std::isfinite (sampleRate) || columns <= 0 || ! response)
        return false;

    for (int i = 0; i < columns; ++i)
    {
        // u runs from 0 to just below 1 (0.99 for the last of 100 columns). Going through the
        // parameter's own scale puts each frequency at the x where the mouse sets it.
        const float u = (float) i / (float) columns;
        const float f = freq != nullptr ? freq->convertFrom0to1 (u) : AudioSpectrumMel.convertFrom0to1 (u);
        // The frequency in cycles per sample: 12000 Hz at 48000 gives 0.25.
        const auto g = (float) (f / sampleRate);
        const auto magnitude = (float) std::abs (response ((double) g));

        // One infinite or NaN gain drops the whole curve, as such a point would spoil the path's
        // bounds and the scaling made from them.
        if (! std::isfinite (magnitude))
        {
            path.clear();
            return false;
        }

        if (i == 0)
            path.startNewSubPath (u, magnitude);
        else
            path.lineTo (u, magnitude);
    }
    return true;
}

juce::AffineTransform BrickWallChart::responseMapping (juce::Rectangle<float> box, int w, int h)
{
    const float W = (float) w, H = (float) h;
    const float bw = juce::jmax (box.getWidth(), 0.001f);
    const float bh = juce::jmax (box.getHeight(), 0.001f);
    // Moves the box to the origin, stretches it to w x h with y turned upside down, then shrinks
    // that to a margin of 4. With x 0 to 1, gains 0.5 to 1.5 and 308 x 208, the point (0, 0.5)
    // lands on (4, 204) and (1, 1.5) on (304, 4).
    return juce::AffineTransform::translation (-box.getX(), -box.getY())
        .scaled (W / bw, -H / bh)
        .translated (0.0f, H)
        .scaled (1.0f - 8.0f / W, 1.0f - 8.0f / H)
        .translated (4.0f, 4.0f);
}

void BrickWallChart::rebuildResponse()
{
    const int W = getWidth(), H = getHeight();
    responsePath.clear();
    curve.clear();
    baselineRow = -1;
    // Set before the work, so that a rebuild that ends early without a filter also counts as done
    // and is not repeated by each paint.
    responseValid = true;
    shownSize = getLocalBounds();
    // Read before the filter copy is made: a design published in between then differs from these
    // values, and displayMoved() can notice it and ask for another rebuild.
    shownVersion = processor->getDisplayVersion();
    shownCutoff = processor->getLastCutoff();

    std::function<std::complex<double> (double)> response = responseOverride;
    double rate = overrideRate;

    if (! response)
    {
        // A copy made from the processor's published snapshot: the audio thread's design is never touched.
        if (auto fresh = processor->createDisplayFilter())
            displayFilter = std::move (fresh);
        if (displayFilter == nullptr)
            return; // no running filter: no curve, no baseline

        const auto* filter = displayFilter.get();
        response = [filter] (double g) { return filter->response (g); };
        rate = filter->currentParams()[0];
    }

    const bool drawn = traceResponse (responsePath, W - 6, freqParam, rate, response);
    // Copied before the two box points are added, which would otherwise become part of the drawn
    // curve.
    juce::Path traced (responsePath);

    // The box always reaches x = 1 and covers gains 0.5 to 1.5.
    responsePath.startNewSubPath (1.0f, 0.5f);
    responsePath.startNewSubPath (1.0f, 1.5f);
    responseMappingUsed = responseMapping (responsePath.getBounds(), W, H);
    responsePath.applyTransform (responseMappingUsed);

    // The drawn curve: the traced points placed as the whole box is, from 8 to W - 8 and 8 to H - 8.
    const auto box = responsePath.getBounds();
    if (drawn && box.getWidth() > 0.0f && box.getHeight() > 0.0f)
    {
        curve = std::move (traced);
        curve.applyTransform (responseMappingUsed.followedBy (
            juce::AffineTransform::translation (-box.getX(), -box.getY())
                .scaled (((float) W - 16.0f) / box.getWidth(), ((float) H - 16.0f) / box.getHeight())
                .translated (8.0f, 8.0f)));
    }

    float x = 0.0f, y = 1.0f;
    responseMapping (box, W, H).transformPoint (x, y);
    if (std::isfinite (y) && y >= 3.0f && y < (float) H)
        baselineRow = (int) y;
}

void BrickWallChart::paint (juce::Graphics& g)
{
    const int W = getWidth(), H = getHeight();
    if (W < 20 || H < 20)
        return;

    if (! responseValid || shownSize != getLocalBounds())
        rebuildResponse();
    shownFreq = freqParam != nullptr ? freqParam->getValue() : 0.0f;
    shownRes = resParam != nullptr ? resParam->getValue() : 0.0f;

    refreshColors();
    const auto deep = findColour (StyleSheet::backgroundDeepColourId);
    g.fillAll (deep);

    if (! curve.isEmpty())
    {
        const float brightness = (float) juce::jmax (deep.getRed(), deep.getGreen(), deep.getBlue()) / 255.0f;
        // Moves the brightness half way round, wrapping past 1, so the curve stands out from the
        // background: 0.1 becomes 0.6 and 0.8 becomes 0.3.
        const float shifted = 0.5f + brightness;
        const auto A = deep.withBrightness (shifted - std::floor (shifted));
        const auto B = A.withRotatedHue (0.2f);
        juce::ColourGradient gradient (A, (float) W / 2.0f, (float) H / 2.0f, B.withAlpha ((juce::uint8) 0x33), 0.0f, 0.0f, true);
        gradient.addColour (0.7, A.withAlpha ((juce::uint8) 0xcc));
        g.setGradientFill (gradient);
        g.strokePath (curve, juce::PathStrokeType (1.3f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
    }

    paintShine (g, this);

    if (baselineRow >= 3)
    {
        g.setColour (findColour (StyleSheet::panelColourId).withAlpha ((juce::uint8) 0xb2));
        g.fillRect (4, baselineRow, W - 12, 1);
    }

    {
        juce::Graphics::ScopedSaveState state (g);
        g.reduceClipRegion (1, 1, W - 2, H - 2);
        // The inverse of setFromMouse(): 0.25 and 0.75 on 300 x 200 put the handle at (75, 50),
        // where the mouse was.
        const juce::Point<float> c (shownFreq * (float) W, (float) H - shownRes * (float) H);
        const auto accent = findColour (StyleSheet::accentColourId);
        g.setColour (accent.withAlpha ((juce::uint8) 0x99));
        g.fillEllipse (c.x - 5.0f, c.y - 5.0f, 10.0f, 10.0f);
        juce::Path ring;
        ring.addEllipse (c.x - 5.65f, c.y - 5.65f, 11.3f, 11.3f);
        ring.addEllipse (c.x - 4.35f, c.y - 4.35f, 8.7f, 8.7f);
        // With the even-odd rule the inner circle becomes a hole, leaving a ring 1.3 wide.
        ring.setUsingNonZeroWinding (false);
        g.setColour (accent);
        g.fillPath (ring);
    }

    paintBevelFrame (g, this);
}

//==============================================================================
AutoFilterUI::AutoFilterUI (AutoFilterProcessor* p) : processor (p)
{
    setName ("tt filter control");
    setWantsKeyboardFocus (true);
    setFocusContainerType (FocusContainerType::focusContainer);
    setRepaintsOnMouseActivity (true);

    // One slider for each parameter in index order, so the processor's index constants also pick
    // the slider.
    for (int i = 0; i < (int) processor->getParameters().size(); ++i)
        addAndMakeVisible (sliders.add (new OV_Slider (processor->getControlParameter (i))));

    chart = std::make_unique<BrickWallChart> (processor);
    addAndMakeVisible (*chart);
    chart->selector.setVisible (true);
    chart->selector.toFront (false);
    chart->selectorFading = true;
    chart->syncSelector (true);
    chart->freqParam = processor->getControlParameter (AutoFilterProcessor::freqIndex);
    chart->resParam = processor->getControlParameter (AutoFilterProcessor::resIndex);

    filterTypes::addIcons (typeSelector);
    addChildComponent (typeSelector);
    typeSelector.addChangeListener (this);
    typeSelector.setVisible (false);

    waveGraph = std::make_unique<WaveGeneratorGraph> (&processor->lfo.generator);
    // Its own "LFO Freq" and "LFO %", as the sliders drag them: an automator and the host's gestures are theirs.
    waveGraph->rateParam = processor->getControlParameter (AutoFilterProcessor::lfoFreqIndex);
    waveGraph->depthParam = processor->getControlParameter (AutoFilterProcessor::lfoAmpIndex);
    addAndMakeVisible (*waveGraph);
    waveGraph->refreshUI();
    waveGraph->waveSelector.setVisible (true);

    processor->addChangeListener (this);

    // setSize() runs resized(), which uses chart and waveGraph unchecked, so both have to exist by
    // now.
    setSize (500, 250);
    refreshUI();
    setSize (500, 312);
}

AutoFilterUI::~AutoFilterUI()
{
    typeSelector.removeChangeListener (this);
    processor->removeChangeListener (this);
}

void AutoFilterUI::refreshUI()
{
    for (int i = 0; i < sliders.size(); ++i)
    {
        auto* param = processor->getControlParameter (i);
        const auto name = param != nullptr ? param->getName (10) : juce::String();
        sliders[i]->setName (name.isEmpty() ? juce::String ("none") : name);
        sliders[i]->showLabels();
    }

    if (waveGraph != nullptr)
        waveGraph->refreshUI();

    // Only the first call, made by the constructor, is a first sync; later ones that change the
    // item go through the selector's menu callback.
    filterTypes::sync (typeSelector, processor->getFilterType(), ! typeSynced);
    typeSynced = true;
}

void AutoFilterUI::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source == &typeSelector)
    {
        const int type = filterTypes::typeForItem (typeSelector.selectedIndex);
        if (typeSelector.selectedIndex >= 0 && type != processor->getFilterType())
            processor->createFilter (type);
        refreshUI();
        if (chart != nullptr)
            chart->repaint();
    }
    else if (source == processor)
    {
        refreshUI();
    }
}

void AutoFilterUI::resized()
{
    const int W = getWidth(), H = getHeight();
    // An index past the last slider gives null and place() skips it, so fewer parameters leave
    // gaps rather than fail.
    auto slider = [this] (int i) { return i < sliders.size() ? sliders[i] : nullptr; };
    auto place = [&] (int i, int x, int y, int w, int h) {
        if (auto* s = slider (i))
            s->setBounds (x, y, w, h);
    };

    // At 500 x 312 the chart is 313 x 297 at (15, 0), which leaves strips of 15 on its left and
    // below for its two sliders. X is then 347, the wave graph 153 x 104, and the mix slider runs
    // from 332 to the right edge at 500.
    chart->setBounds (15, 0, (2 * W) / 3 - 20, H - 15);
    const auto c = chart->getBounds();
    typeSelector.setBounds (c.getX() + c.getWidth() / 2 - 50, c.getY() - 15, 100, 15);
    typeSelector.toFront (false);
    place (AutoFilterProcessor::resIndex, c.getX() - 15, c.getY(), 15, c.getHeight());
    place (AutoFilterProcessor::freqIndex, c.getX(), c.getBottom(), c.getWidth(), 15);

    const int X = c.getRight() + 4 + 15;
    waveGraph->setBounds (X, 0, W - X, H / 3);
    const auto w = waveGraph->getBounds();
    place (AutoFilterProcessor::lfoAmpIndex, X - 15, w.getY(), 15, w.getHeight());
    place (AutoFilterProcessor::lfoFreqIndex, w.getX(), w.getBottom(), w.getWidth(), 15);
    place (AutoFilterProcessor::lfoWarpIndex, w.getX(), w.getBottom() + 15, w.getWidth() / 2, 15);
    place (AutoFilterProcessor::lfoPhaseIndex, w.getX() + w.getWidth() / 2, w.getBottom() + 15, w.getWidth() / 2, 15);
    place (AutoFilterProcessor::mixIndex, w.getX() - 15, c.getBottom(), w.getWidth() + 15, 15);
}

//==============================================================================
juce::Component* AutoFilterProcessor::createNativeUI()
{
    // The caller owns the view and has to delete it before the processor, whose listener list the
    // view's destructor still uses.
    return new AutoFilterUI (this);
}
} // namespace vexley
