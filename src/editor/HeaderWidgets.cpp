/*
 * Provides a row of preset slots, a processing load meter and a status layer that covers its
 * parent while the user waits. The slots take their names from the plug-in's favourites; a click
 * changes or loads one, and the row then writes the names back by slot number. The meter and the
 * status layer are not notified of anything: each polls the plug-in on a 100 ms timer and paints
 * what it finds. The plug-in reference is tested before use, so the widgets can stay up without a
 * plug-in and then do nothing.
 */
#include "editor/HeaderWidgets.h"

#include "core/InternalPlugin.h"
#include "foundation/Style.h"
#include "foundation/TextForms.h"
#include "widgets/OV_Combobox.h"

#include <algorithm>
#include <cmath>

namespace vexley
{
//==============================================================================
PresetQuickLaunch::PresetButton::PresetButton (InternalPlugin& p, int slotNumber) : plugin (&p)
{
    // A slot past the end of the list starts empty, while a listed favourite with no text takes
    // the program name of the same index.
    const auto favourites = p.getFavourites();
    if (slotNumber < favourites.size())
    {
        presetName = composedText (favourites[slotNumber]); // as the current preset's name compares
        if (presetName.isEmpty())
            presetName = p.getProgramName (slotNumber);
    }

    // The plug-in's change messages make the slot repaint, because the highlight of the current
    // preset depends on them. The destructor must remove the listener again, or the plug-in would
    // call a deleted button.
    p.addListener (this);
    setRepaintsOnMouseActivity (true);
}

PresetQuickLaunch::PresetButton::~PresetButton()
{
    cancelPendingUpdate();
    if (plugin != nullptr)
        plugin->removeListener (this);
}

// A filled slot is cleared by a click near its right edge and loaded by a click elsewhere; an
// empty one takes the current preset's name. In a width of 120, x = 96 clears and x = 95 loads.
void PresetQuickLaunch::PresetButton::mouseDown (const juce::MouseEvent& e)
{
    auto* p = plugin.get();
    if (p == nullptr)
        return;

    if (presetName.isNotEmpty())
    {
        if (e.x > getWidth() - 25)
            presetName.clear();
        else
            p->loadPreset (presetName);
    }
    else
    {
        presetName = p->getCurrentPresetName();
        if (! p->presetsTreeRequested)
        {
            // Set before the two refreshes, so that filling further slots does not repeat them
            // while the flag stays set.
            p->presetsTreeRequested = true;
            p->refreshPresetsTree (true);
            p->refreshPresetsTree (false);
        }
    }
    // The row stores all slots at once, so this finds the row from the button. A button outside a
    // row changes only its own name.
    if (auto* row = findParentComponentOfClass<PresetQuickLaunch>())
        row->storeSlots();
    repaint();
}

void PresetQuickLaunch::PresetButton::paint (juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    const bool over = isMouseOver (true);
    const bool filled = presetName.isNotEmpty();

    auto face = findColour (StyleSheet::panelLightColourId);
    if (over)
        face = face.withMultipliedBrightness (1.5f);
    if (filled)
        face = face.withMultipliedBrightness (1.2f);

    // A face of middle lightness lets neither a light nor a dark name read on it: it moves away from the middle,
    // toward whichever end it is nearer, until one does (with a margin for the glyphs' soft edges).
    constexpr float readable = 5.0f;
    // The face may be translucent, so contrast is measured on the colour it gives over the row,
    // not on the face itself.
    const auto row = findColour (StyleSheet::panelColourId);
    const auto best = [&row] (juce::Colour c) {
        const auto shown = row.overlaidWith (c);
        return std::max (contrastRatio (juce::Colours::white, shown), contrastRatio (juce::Colours::black, shown));
    };
    // When white reads better than black the face is already dark, so it moves toward black;
    // otherwise it moves toward white.
    const auto away = contrastRatio (juce::Colours::white, row.overlaidWith (face)) >= contrastRatio (juce::Colours::black, row.overlaidWith (face))
                          ? juce::Colours::black
                          : juce::Colours::white;
    // Each step covers 15 percent of the remaining way, and ten steps leave about a fifth of it,
    // so the loop ends even if the target of 5.5 is not met. Taking over the face's alpha keeps
    // its translucency unchanged.
    for (int step = 0; step < 10 && best (face) < readable + 0.5f; ++step)
        face = face.interpolatedWith (away.withAlpha (face.getAlpha()), 0.15f);
    g.setColour (face);
    g.fillRoundedRectangle (2.0f, 2.0f, (float) (w - 4), (float) (h - 4), (float) (h / 4));

    // The gloss goes under the name, and the name's colour is moved as far as it takes to read on the face as it
    // shows over the row.
    paintShine (g, this);
    const bool current = filled && plugin != nullptr && presetName == plugin->getCurrentPresetName();
    g.setColour (readableOn (findColour (current ? StyleSheet::accentColourId : StyleSheet::textColourId), row.overlaidWith (face), readable));
    // The name ends 29 pixels before the right edge, clear of the sign that starts 23 pixels
    // before it.
    g.drawText (filled ? presetName : juce::String (" - set - "), juce::Rectangle<int> (10, 4, w - 39, h - 8),
                juce::Justification::centredLeft, true);

    auto signColour = juce::Colours::lightgrey;
    if (filled && over)
    {
        // Paint gets no mouse event, so the pointer is read in screen coordinates. The 25 pixels
        // match the zone in which mouseDown clears the slot, so red warns of that.
        const auto mouseX = juce::Desktop::getInstance().getMainMouseSource().getScreenPosition().x;
        if (mouseX > (float) (getScreenBounds().getRight() - 25))
            signColour = juce::Colours::darkred;
    }
    g.setColour (signColour);
    g.setFont (juce::Font (15.0f));
    g.drawText (filled ? "x" : "+", juce::Rectangle<int> (w - 23, (int) ((float) h / 2.0f - 7.5f), 15, 15),
                juce::Justification::centred, false);
}

void PresetQuickLaunch::PresetButton::audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&)
{
    triggerAsyncUpdate(); // coalesced; the slot repaints on the message thread if it still exists
}

//==============================================================================
PresetQuickLaunch::PresetQuickLaunch (InternalPlugin& p) : plugin (&p)
{
    // All slots are made whatever the width; those that do not fit are only hidden and keep their
    // favourites.
    for (int i = 0; i < numSlots; ++i)
        addAndMakeVisible (slots.add (new PresetButton (p, i)));
}

PresetQuickLaunch::~PresetQuickLaunch()
{
    // Must come before the slots are deleted, since the names are read from them.
    storeSlots();
    slots.clear();
}

// Works on a copy of the full list, so favourites beyond the last slot are kept. With two names
// listed, slots 0 and 1 replace them and the later slots are appended in order. Empty slots are
// stored as well, which keeps each list index equal to its slot number.
void PresetQuickLaunch::storeSlots()
{
    if (auto* p = plugin.get())
    {
        auto favourites = p->getFavourites();
        for (int i = 0; i < slots.size(); ++i)
        {
            if (i < favourites.size())
                favourites.set (i, slots[i]->presetName);
            else
                favourites.add (slots[i]->presetName);
        }
        p->setFavourites (favourites);
    }
}

// Below 400 there are four slots; from there one for each full 100 pixels, up to numSlots, so 399
// and 499 both give 4.
int PresetQuickLaunch::slotsForWidth (int width)
{
    return width < 400 ? 4 : juce::jmin (width / 100, numSlots);
}

void PresetQuickLaunch::resized()
{
    const int n = slotsForWidth (getWidth());
    // Kept as a fraction so that rounding does not add up along the row: a width of 450 with 4
    // slots gives 110.5, and the slots start at 4, 114, 225 and 335.
    const double s = (double) (getWidth() - 8) / (double) n;

    for (int i = 0; i < slots.size(); ++i)
    {
        auto* slot = slots[i];
        slot->setVisible (i < n);
        if (i < n)
            slot->setBounds ((int) (i * s + 4), 4, (int) s, getHeight() - 8);
    }
}

void PresetQuickLaunch::paint (juce::Graphics& g)
{
    const auto r = getLocalBounds().toFloat();
    g.setColour (findColour (StyleSheet::panelColourId));
    g.fillRoundedRectangle (r, 4.0f);
    g.setColour (findColour (StyleSheet::panelLightColourId));
    g.drawRoundedRectangle (r, 4.0f, 1.0f);
}

//==============================================================================
CPU_Monitor::CPU_Monitor (InternalPlugin& p) : plugin (&p)
{
    startTimer (100);
}

CPU_Monitor::~CPU_Monitor()
{
    stopTimer();
}

// A rise shows at once, and a fall closes 5 percent of the gap per tick, so short peaks stay
// readable: 0.8 shown with a load of 0.2 gives 0.77. The result is held within 0 to 1.
float CPU_Monitor::smooth (float shown, float load)
{
    double next = load > shown ? (double) load : 0.95 * (double) shown + 0.05 * (double) load;
    next = juce::jmin (next, 1.0);
    if (next < 0.0)
        next = 0.0;
    return (float) next;
}

juce::String CPU_Monitor::getText() const
{
    // The cast cuts off the fraction, so 0.999 shows as 99%.
    return juce::String ((int) (100.0f * shownLoad)) + "%";
}

void CPU_Monitor::timerCallback()
{
    auto* p = plugin.get();
    if (p == nullptr)
        return;

    // Relaxed order is enough, because no other data is read on the strength of this value.
    const float load = p->processingLoad.load (std::memory_order_relaxed);
    loadIsNumber = ! std::isnan (load);
    // A load that is not a number leaves the smoothed value as it was; one such value let in would
    // stay in every later average.
    if (loadIsNumber)
    {
        lastLoad = load;
        shownLoad = smooth (shownLoad, load);
    }

    // Repaint only when a pixel of the meter can change: the percentage, the bar's width or its opacity.
    const juce::int64 key = ! loadIsNumber ? -2
                                           : ((juce::int64) (100.0f * shownLoad) << 40)
                                                 | ((juce::int64) ((float) getWidth() * shownLoad) << 20)
                                                 | ((juce::int64) (255.0f * shownLoad) << 8)
                                                 | (lastLoad > 0.5f && shownLoad > 0.5f ? (juce::int64) (255.0f * juce::jlimit (0.0f, 1.0f, 2.0f * (lastLoad - 0.5f))) : 0);
    // The key packs the percentage from bit 40, the bar width from bit 20, the opacity from bit 8
    // and the red share in the lowest 8 bits. The last two reach at most 255, so they do not run
    // into their neighbours. A packed key is not negative and cannot equal the -2 for a load that
    // is not a number.
    if (key != shownKey)
    {
        shownKey = key;
        repaint();
    }
}

void CPU_Monitor::paint (juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    g.fillAll (findColour (StyleSheet::backgroundDeepColourId));

    if (! loadIsNumber)
        return;

    auto bar = juce::Colours::green;
    // The smoothed load decides whether red is mixed in and the latest load decides how much: 0.75
    // gives half red, and a latest load of 0.5 or less gives plain green.
    if (shownLoad > 0.5f)
        bar = bar.interpolatedWith (juce::Colours::red, juce::jlimit (0.0f, 1.0f, 2.0f * (lastLoad - 0.5f)));

    g.setColour (bar.withAlpha (shownLoad));
    g.fillRect (0.0f, 0.0f, (float) w * shownLoad, (float) h);

    // The text darkens as the bar grows more opaque: a load of 0.2 gives a brightness of 0.8.
    auto text = bar.withAlpha (1.0f).withBrightness (1.0f - shownLoad);
    if (juce::LookAndFeel::getDefaultLookAndFeel().findColour (StyleSheet::seedSaturatedColourId).getBrightness() >= 0.5f)
        text = text.withMultipliedBrightness (0.3f);
    g.setColour (text);
    g.drawText (getText(), getLocalBounds(), juce::Justification::centred, true);

    g.setColour (findColour (StyleSheet::panelLightColourId));
    g.drawRect (getLocalBounds(), 1);
}

//==============================================================================
NotificationScreen::NotificationScreen (InternalPlugin& p) : plugin (&p)
{
    // Clicks pass through to the components underneath, so the layer does not block the editor.
    setInterceptsMouseClicks (false, false);
    setAlwaysOnTop (true);
    // A provisional size; the timer fits the layer to its parent before showing it.
    setSize (10, 10);
    startTimer (100);
}

NotificationScreen::~NotificationScreen()
{
    stopTimer();
}

// The first match wins, so a download is named even when a load runs at the same time.
NotificationScreen::Status NotificationScreen::currentStatus() const
{
    auto* p = plugin.get();
    if (p == nullptr)
        return Status::none;
    if (p->api.isDownloading (juce::File()))
        return Status::downloading;
    if (p->api.busy.load())
        return Status::uploading;
    if (p->isLoading())
        return Status::loading;
    return Status::none;
}

// The bar runs from 18 pixels at 0 percent through 67 at 50 to 116 at 100, which leaves 2 pixels
// on each side of the 120 pixel frame. Only the lower end is limited: -20 percent would give a
// negative width and becomes 0.
int NotificationScreen::progressBarWidth (int percent)
{
    const double p = (double) percent / 100.0;
    return juce::jmax (0, (int) (116.0 - 98.0 * (1.0 - p)));
}

juce::String NotificationScreen::statusLine() const
{
    // The count runs from 0 to 3, so one to four dots stand on each side of the word.
    const auto dots = juce::String::repeatedString (".", dotCount + 1);
    switch (currentStatus())
    {
        case Status::downloading: return dots + " Downloading " + dots;
        case Status::uploading: return dots + " Uploading " + dots;
        case Status::loading: return dots + " Loading " + dots;
        case Status::none: break;
    }
    return {};
}

void NotificationScreen::resized()
{
    if (auto* parent = getParentComponent())
    {
        // setSize leads back into this method; the comparison ends that, because the sizes agree
        // the second time.
        if (getWidth() != parent->getWidth() || getHeight() != parent->getHeight())
            setSize (parent->getWidth(), parent->getHeight());
    }
}

// Runs while the layer is hidden too, since this is where it is shown again.
void NotificationScreen::timerCallback()
{
    if (plugin == nullptr)
    {
        setVisible (false);
        return;
    }

    // What the user waits for: a download or a load. The adaptor's "busy" alone (a queued call) shows nothing.
    if (plugin->api.isDownloading (juce::File()) || plugin->isLoading())
    {
        // Done on each tick of the wait, so the layer follows a parent that was resized meanwhile.
        if (auto* parent = getParentComponent())
            setBounds (parent->getLocalBounds());
        setVisible (true);
        // False leaves the keyboard focus where it is.
        toFront (false);
        dotCount = (dotCount + 1) % 4;
        repaint();
    }
    else
    {
        setVisible (false);
    }
}

void NotificationScreen::paint (juce::Graphics& g)
{
    auto* p = plugin.get();
    if (p == nullptr)
        return;

    refreshColors();
    const auto* parent = getParentComponent();
    const int W = parent != nullptr ? parent->getWidth() : getWidth();
    const int H = parent != nullptr ? parent->getHeight() : getHeight();

    // About half opaque, so the editor stays visible behind the panel.
    g.fillAll (findColour (StyleSheet::backgroundColourId).withAlpha ((juce::uint8) 0x80));

    // The panel takes at most half the parent each way: a parent of 300 x 200 gives 150 x 90,
    // placed at 75, 55.
    const int pw = juce::jmin (210, W / 2), ph = juce::jmin (90, H / 2);
    const int px = W / 2 - pw / 2, py = H / 2 - ph / 2;
    const auto panel = findColour (StyleSheet::panelColourId);
    g.setColour (panel);
    g.fillRoundedRectangle ((float) px + 1.0f, (float) py + 1.0f, (float) juce::jmax (0, pw - 2), (float) juce::jmax (0, ph - 2), 4.0f);

    // The position shifts the hue very slightly: edges at 75 and 225 give shifts of 0.005 and
    // 0.015.
    juce::ColourGradient frame (panel.withMultipliedBrightness (1.35f).withRotatedHue ((float) px / 15000.0f),
                                0.2f * (float) pw, 0.2f * (float) ph,
                                panel.withMultipliedBrightness (0.75f).withRotatedHue ((float) (px + pw) / 15000.0f),
                                0.9f * (float) pw, 0.9f * (float) ph, true);
    g.setGradientFill (frame);
    g.drawRoundedRectangle ((float) px + 1.5f, (float) py + 1.5f, juce::jmax (0.0f, (float) pw - 3.0f), juce::jmax (0.0f, (float) ph - 3.0f), 4.0f, 1.5f);
    g.drawRoundedRectangle ((float) px + 0.75f, (float) py + 0.75f, juce::jmax (0.0f, (float) pw - 1.5f), juce::jmax (0.0f, (float) ph - 1.5f), 4.0f, 1.5f);

    // The status is read again here, so work that ended since the last tick leaves the panel
    // without text until the timer hides it.
    const auto status = currentStatus();
    const auto text = findColour (StyleSheet::textColourId);
    g.setColour (text);

    if (status == Status::downloading || status == Status::uploading)
    {
        g.drawText (statusLine(), juce::Rectangle<int> (px, H / 2 - 15, pw, 15), juce::Justification::centred, true);
        if (status == Status::downloading)
        {
            // Read once, so the colour and the bar's width show the same progress even if the
            // value changes during the paint.
            const int percent = p->api.downloadPercent.load();
            const float pr = (float) percent / 100.0f;
            // The colour goes from the text colour to the accent colour with the progress; 25
            // percent is a quarter of the way.
            g.setColour (text.interpolatedWith (findColour (StyleSheet::accentColourId), juce::jlimit (0.0f, 1.0f, pr)));
            g.drawRect (W / 2 - 60, H / 2 + 4, 120, 12, 1);
            g.fillRect (W / 2 - 58, H / 2 + 6, progressBarWidth (percent), 8);
        }
    }
    else if (status == Status::loading)
    {
        g.drawText (statusLine(), juce::Rectangle<int> (px, (int) ((float) H / 2.0f - 7.5f), pw, 15), juce::Justification::centred, true);
    }
}
} // namespace vexley
