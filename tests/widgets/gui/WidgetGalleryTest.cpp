// Writes "widget-gallery.png" beside the test program, in a dark and a light palette, for a person to look
// at: every slider state, captions, buttons, the icon selector, menu rows, frame and shine.

#include "widgets/OV_Combobox.h"
#include "support/Pictures.h"
#include "widgets/OV_Slider.h"
#include "widgets/OV_buttons.h"

#include "core/ParameterAutomator.h"

#include "../WidgetTestSupport.h"
#include "DesktopWindow.h"

#include <gtest/gtest.h>

using namespace vexley;
using namespace vexley::test;

namespace
{
constexpr int panelWidth = 760;
constexpr int panelHeight = 560;

/** One palette's panel: owns the parameters and the widgets on a desktop window. */
struct GalleryPanel : DesktopWindow
{
    // The style sheet is kept by reference and must outlive the panel.
    explicit GalleryPanel (StyleSheet& sheet) : DesktopWindow ({ 0, 0, panelWidth, panelHeight }), style (sheet)
    {
        setColour (StyleSheet::textColourId, style.findColour (StyleSheet::textColourId));
    }

    // The widgets go first, while their parameters are still there. Then automation is stopped on
    // those parameters that have an automator, before the array deletes them all. getAutomator
    // gives null for a parameter that was never automated.
    ~GalleryPanel() override
    {
        deleteAllChildren();
        for (auto* p : params)
            if (auto* a = p->getAutomator())
                a->setAutomating (false);
    }

    // The captions are drawn by the panel itself, so any widget that overlaps one covers it: a
    // parent paints before its children.
    void paint (juce::Graphics& g) override
    {
        g.fillAll (style.findColour (StyleSheet::backgroundColourId));
        g.setColour (style.findColour (StyleSheet::textColourId));
        g.setFont (12.0f);
        for (const auto& c : captions)
            g.drawText (c.text, c.area, juce::Justification::centredLeft, true);
    }

    // The panel owns the parameter, which therefore lives as long as the widgets showing it. The
    // value is given as 0 to 1 whatever the range.
    MidiParam* param (const juce::String& name, float normalised, juce::NormalisableRange<float> range = { 0.0f, 100.0f })
    {
        auto* p = params.add (new MidiParam (name, range));
        p->updateValue (normalised, false);
        return p;
    }

    // The caption starts two pixels below the widget and gets at least 80 pixels of width: a
    // vertical bar 24 wide still has room for its text.
    OV_Slider* slider (MidiParam* p, juce::Rectangle<int> bounds, const juce::String& caption)
    {
        auto* s = hold (new OV_Slider (p), bounds);
        captions.push_back ({ caption, { bounds.getX(), bounds.getBottom() + 2, juce::jmax (80, bounds.getWidth()), 14 } });
        return s;
    }

    struct Caption
    {
        juce::String text;
        juce::Rectangle<int> area;
    };

    StyleSheet& style;
    juce::OwnedArray<MidiParam> params;
    std::vector<Caption> captions;
};

// Builds the widgets, waits for their captions to settle, then changes one value and hovers over
// one slider, and paints last. The panel and its parameters end with the function, so only the
// image survives. hoverShown tells whether the pointer really reached the slider.
juce::Image buildPanel (StyleSheet& style, bool& hoverShown)
{
    GalleryPanel panel (style);

    // Row 1: knobs, horizontal and vertical bars at 0, 1/2 and 1.
    int x = 10;
    // x runs on through the three groups: knobs at 10, 84 and 158, horizontal bars at 232, 342 and
    // 452, vertical ones at 562, 602 and 642. The last ends at 666, within the panel's 760.
    for (float v : { 0.0f, 0.5f, 1.0f })
    {
        panel.slider (panel.param ("Knob", v), { x, 10, 64, 84 }, "knob " + juce::String (v));
        x += 74;
    }
    for (float v : { 0.0f, 0.5f, 1.0f })
    {
        panel.slider (panel.param ("Bar", v), { x, 30, 100, 22 }, "bar " + juce::String (v));
        x += 110;
    }
    for (float v : { 0.0f, 0.5f, 1.0f })
    {
        panel.slider (panel.param ("Vertical", v), { x, 10, 24, 84 }, "v " + juce::String (v));
        x += 40;
    }

    // Row 2: knob states.
    x = 10;
    const int y2 = 130;
    auto* modulated = panel.param ("Modulated", 0.3f);
    modulated->modDepth = 1.0f;
    modulated->setMod (0.45f);
    // No audio runs here, so the modulation is moved on by hand; otherwise nothing would advance
    // it before the picture is taken.
    modulated->advanceModulation (44100);
    panel.slider (modulated, { x, y2, 64, 84 }, "modulated");
    x += 84;

    auto* automated = panel.param ("Automated", 0.5f);
    auto& lfo = automated->getOrCreateAutomator();
    lfo.depth->storeValue (80.0f);
    lfo.setAutomating (true);
    // Advanced by hand for the same reason, after automating was switched on.
    automated->advanceAutomation (9000);
    panel.slider (automated, { x, y2, 64, 84 }, "automated");
    x += 84;

    auto* narrowed = panel.param ("Narrowed", 0.5f);
    // Narrows the range to 20 to 70 within the full 0 to 100.
    narrowed->setRange (20.0f, 70.0f);
    panel.slider (narrowed, { x, y2, 64, 84 }, "narrowed");
    x += 84;

    auto* learning = panel.param ("Learning", 0.6f);
    learning->mapNextMidi();
    panel.slider (learning, { x, y2, 64, 84 }, "learn (new)");
    x += 84;

    auto* learningMapped = panel.param ("Mapped", 0.6f);
    // Mapped before learning is armed, so this knob shows learning with a mapping in place, while
    // the one before it has none.
    learningMapped->mapMidiCommand (MidiMessageParsed (juce::MidiMessage::controllerEvent (1, 7, 0)));
    learningMapped->mapNextMidi();
    panel.slider (learningMapped, { x, y2, 64, 84 }, "learn (mapped)");
    x += 84;

    auto* disabled = panel.param ("Disabled", 0.7f);
    disabled->setEnabled (false);
    panel.slider (disabled, { x, y2, 64, 84 }, "disabled");
    x += 84;

    auto* hovered = panel.slider (panel.param ("Hovered", 0.7f), { x, y2, 64, 84 }, "hovered");
    x += 84;

    auto* bandBar = panel.param ("Band", 0.3f);
    bandBar->modDepth = 1.0f;
    bandBar->setMod (0.4f);
    bandBar->advanceModulation (44100);
    panel.slider (bandBar, { x, y2 + 20, 100, 22 }, "bar, modulated");
    // A second slider on the same parameter, so the horizontal and the vertical bar show one and
    // the same modulation. Its caption is left empty.
    panel.slider (bandBar, { x + 110, y2, 24, 84 }, "");

    // Row 3: captions showing a value, a small knob, units.
    x = 10;
    const int y3 = 250;
    // The last two numbers are the interval, where 0 means no steps, and the skew: below 1 it
    // gives the low frequencies more of the travel.
    auto* hz = panel.param ("Freq", 0.5f, { 20.0f, 20000.0f, 0.0f, 0.3f });
    hz->setUnits ("Hz");
    auto* valueShown = panel.slider (hz, { x, y3, 64, 84 }, "value shown");
    x += 84;
    auto* small = panel.slider (panel.param ("Small", 0.4f), { x, y3 + 40, 26, 36 }, "small knob");
    small->getValueLabel()->setText ({}, juce::dontSendNotification);
    x += 60;
    auto* keep = panel.slider (panel.param ("Depth", 0.6f), { x, y3 + 30, 100, 46 }, "keepKnob");
    keep->keepKnob = true;
    // The slider got its bounds before the flag was set, so its layout is done again by hand.
    keep->resized();
    x += 120;

    // Buttons: off, on, icon off and on, alternate off colour, learning and automated.
    auto button = [&] (MidiParam* p, juce::Rectangle<int> b, const juce::String& caption) {
        auto* made = panel.hold (new OV_Button (p), b);
        panel.captions.push_back ({ caption, { b.getX(), b.getBottom() + 2, 80, 14 } });
        return made;
    };
    auto* off = panel.param ("Live", 0.0f, { 0.0f, 1.0f });
    off->getValueObject()->colour = juce::Colours::limegreen;
    button (off, { x, y3, 60, 24 }, "off");
    auto* on = panel.param ("Live", 1.0f, { 0.0f, 1.0f });
    on->getValueObject()->colour = juce::Colours::limegreen;
    button (on, { x + 70, y3, 60, 24 }, "on");
    auto* iconOff = panel.param ("Power", 0.0f, { 0.0f, 1.0f });
    // The icons are passed as paths from the current style, so each palette shows its own.
    iconOff->getValueObject()->icon = style.powerGreyIcon.getPath();
    iconOff->getValueObject()->onIcon = style.powerGoldIcon.getPath();
    button (iconOff, { x + 140, y3, 30, 30 }, "icon off");
    auto* iconOn = panel.param ("Power", 1.0f, { 0.0f, 1.0f });
    iconOn->getValueObject()->icon = style.powerGreyIcon.getPath();
    iconOn->getValueObject()->onIcon = style.powerGoldIcon.getPath();
    iconOn->getValueObject()->onIconStroke = juce::FillType (juce::Colours::gold);
    button (iconOn, { x + 210, y3, 30, 30 }, "icon on");

    auto* mode = panel.param ("Track Mode", 0.0f, { 0.0f, 1.0f });
    mode->getValueObject()->colour = juce::Colours::orange;
    mode->alternateColour = true;
    button (mode, { x, y3 + 60, 70, 24 }, "alternate off");
    auto* learnButton = panel.param ("Learn", 0.0f, { 0.0f, 1.0f });
    learnButton->mapNextMidi();
    button (learnButton, { x + 90, y3 + 60, 60, 24 }, "learning");
    auto* autoButton = panel.param ("Auto", 1.0f, { 0.0f, 1.0f });
    autoButton->getOrCreateAutomator().setAutomating (true);
    button (autoButton, { x + 170, y3 + 60, 60, 24 }, "automated")->refreshUI();

    // Row 4: the icon selector, menu rows, frame and shine.
    const int y4 = 390;
    auto* box = panel.hold (new OV_IconComboBox ("type"), { 10, y4, 120, 60 });
    for (auto* icon : { &style.lowPassIcon, &style.highPassIcon, &style.bandPassIcon, &style.notchIcon })
        box->addIconItem (*icon);
    // The handler is called with a menu result, so an entry is chosen without opening a menu.
    OV_IconComboBox::myMenuCallback (2, box);
    panel.captions.push_back ({ "icon selector", { 10, y4 + 62, 120, 14 } });

    auto* invertRow = panel.hold (new CustomMenuItem (&style.swapIcon, "Invert", 0), { 150, y4, 160, 25 });
    auto* invertOn = panel.hold (new CustomMenuItem (&style.swapIcon, "Invert", 1), { 150, y4 + 28, 160, 25 });
    // Uses the first icon of the selector, so the selector must have been filled by now.
    auto* iconRow = panel.hold (new CustomMenuItem (box->icons[0], {}, 0), { 150, y4 + 56, 160, 25 });
    juce::ignoreUnused (invertRow, invertOn, iconRow);
    panel.captions.push_back ({ "menu rows: plain, highlighted, icon only", { 150, y4 + 84, 260, 14 } });

    // The order of painting matters: the fill would cover the frame and the shine if it came after
    // them.
    struct Framed : juce::Component
    {
        void paint (juce::Graphics& g) override
        {
            g.fillAll (findColour (StyleSheet::panelColourId));
            paintBorder (g, this);
            paintShine (g, this);
        }
    };
    panel.hold (new Framed(), { 340, y4, 160, 100 });
    panel.captions.push_back ({ "frame and shine", { 340, y4 + 102, 160, 14 } });

    // Let captions settle to their names, then hover over one slider with the real pointer.
    pumpUntil ([&] {
        // Holds the picture back while any slider's caption timer runs. The cast passes over
        // buttons, menu rows and the frame.
        for (auto* child : panel.getChildren())
            if (auto* s = dynamic_cast<OV_Slider*> (child); s != nullptr && s->getValueLabel()->isTimerRunning())
                return false;
        return true;
    });
    // Changed only after the captions have settled. Any earlier, the wait above would have lasted
    // until this caption was back to its name, and no value would be seen.
    hz->updateValue (0.62f, true);
    juce::Desktop::setMousePosition (hovered->getScreenBounds().getCentre());
    // A look, not a wait: a display that cannot move the pointer gets the slider drawn unhovered (noted below).
    pumpUntil ([&] { return hovered->isMouseOver(); });
    // Read again because the wait can also end by running out of time.
    hoverShown = hovered->isMouseOver();
    pumpUntil ([&] { return valueShown->getValueLabel()->getText() != "Freq"; });

    juce::Image image (juce::Image::ARGB, panelWidth, panelHeight, true, juce::SoftwareImageType());
    juce::Graphics g (image);
    // Paints the panel together with all its children into the image, without a screenshot of the
    // desktop.
    panel.paintEntireComponent (g, false);
    // Moves the pointer away from the widgets, so it does not hover over the next palette's panel
    // from the start.
    juce::Desktop::setMousePosition ({ 1900, 1060 });
    return image;
}
} // namespace

TEST (WidgetGallery, WritesEveryStateInADarkAndALightPalette)
{
    juce::Image gallery (juce::Image::ARGB, panelWidth, 2 * panelHeight, true, juce::SoftwareImageType());
    // Starts true and is combined with each palette's result, so one missed hover is enough for
    // the note at the end.
    bool hoverShown = true;

    for (bool light : { false, true })
    {
        // Each palette's style lasts for one round, and the panel built with it is gone before it
        // ends.
        const ScopedStyle style (light);
        bool hovered = false;
        const auto panel = buildPanel (*style.style, hovered);
        hoverShown = hoverShown && hovered;
        juce::Graphics g (gallery);
        // The dark panel goes at the top and the light one 560 pixels down, which fills the image
        // of twice the panel's height.
        g.drawImageAt (panel, 0, light ? panelHeight : 0);
        EXPECT_GT (paintedPixels (panel, { 10, 10, 64, 84 }), 1000);
    }

    ASSERT_TRUE (writePictureBesideProgram (gallery, "widget-gallery.png"));

    // Loads the file back, which shows that it can be decoded and not merely that it was written.
    EXPECT_TRUE (juce::ImageFileFormat::loadFrom (pictureBesideProgram ("widget-gallery.png")).isValid());
    if (! hoverShown)
        std::cout << "note: the pointer did not reach the hovered slider; it is drawn unhovered\n";
}
