/*
 * Turns one seed colour, a saturation and a contrast into a whole colour scheme, and manages the
 * look-and-feel objects that carry it. buildColors derives the named colours, stores the palette,
 * has the icons built and then maps the palette onto the framework's components. A sheet first
 * waits in waitingSheet, for callers that must not start the desktop, and moves to installedSheet
 * when it becomes the framework's default. A new generation makes a fresh sheet and deletes the
 * earlier ones, on the message thread where the desktop may hold them. The free functions at the
 * top do colour and font-style arithmetic and share no state.
 */
#include "foundation/Style.h"


#include "VexleyFonts.h"

#include <juce_audio_utils/juce_audio_utils.h>

#include <cmath>
#include <utility>

namespace vexley
{
// The position is the one within the parent, so a component moved to another place in its parent
// changes hue. At x 300 and y 450 the shift is 750 / 15000 = 0.05 of the hue circle, or 18
// degrees.
float positionHueShift (const juce::Component& component)
{
    return (float) (component.getX() + component.getY()) / 15000.0f;
}

// The hue wraps round the circle, and a multiplied saturation or brightness stops at 1. The alpha
// stays as it was.
juce::Colour retint (juce::Colour colour, float hueShift, float saturationMultiplier, float brightnessMultiplier)
{
    return colour.withRotatedHue (hueShift)
        .withMultipliedSaturation (saturationMultiplier)
        .withMultipliedBrightness (brightnessMultiplier);
}

// The WCAG contrast ratio: 1 for two equal colours, 21 for black and white ((1 + 0.05) / (0 +
// 0.05)). The order of the two does not matter. Alpha is left out, so a translucent colour is
// measured as if it were opaque.
float contrastRatio (juce::Colour a, juce::Colour b)
{
    const auto luminance = [] (juce::Colour c) {
        // Undoes the sRGB curve, since luminance is a weighted sum of linear light and not of the
        // stored bytes.
        const auto linear = [] (juce::uint8 v) {
            const double x = v / 255.0;
            return x <= 0.03928 ? x / 12.92 : std::pow ((x + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * linear (c.getRed()) + 0.7152 * linear (c.getGreen()) + 0.0722 * linear (c.getBlue());
    };
    const auto la = luminance (a), lb = luminance (b);
    return (float) ((juce::jmax (la, lb) + 0.05) / (juce::jmin (la, lb) + 0.05));
}

// Keeps the wanted colour when it contrasts enough; else moves it towards white or black only as
// far as needed, so that it keeps as much of its hue as it can.
juce::Colour readableOn (juce::Colour wanted, juce::Colour background, float minRatio)
{
    if (contrastRatio (wanted, background) >= minRatio)
        return wanted;

    // Whichever of white and black contrasts more with the background gives at least about 4.58 on
    // any opaque colour. A minRatio above that may be out of reach on a mid grey.
    const auto end = contrastRatio (juce::Colours::white, background) >= contrastRatio (juce::Colours::black, background)
                         ? juce::Colours::white
                         : juce::Colours::black;
    // Tries blends of 5% to 95% in steps of 5% and takes the first that is enough.
    for (int step = 1; step < 20; ++step)
        if (const auto moved = wanted.interpolatedWith (end, (float) step / 20.0f); contrastRatio (moved, background) >= minRatio)
            return moved;
    // The full white or black is returned without another test, so the caller gets the best there
    // is even where it stays below minRatio.
    return end;
}

bool isItalicStyleName (const juce::String& typefaceStyle)
{
    // Whole words only: "Italicized" or "NonOblique" ask for the upright face.
    juce::String word;
    // Judges the word gathered so far and empties it for the next one. Two separators in a row
    // give an empty word, which is not italic.
    auto isWordEnd = [&word] {
        const bool italic = word.equalsIgnoreCase ("italic") || word.equalsIgnoreCase ("oblique");
        word.clear();
        return italic;
    };

    for (auto p = typefaceStyle.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        // An underscore belongs to the word, while a space or a hyphen ends it: "SemiBold Italic"
        // and "Bold-Italic" are italic, "Bold_Italic" and "BoldItalic" are not.
        if (juce::CharacterFunctions::isLetterOrDigit (c) || c == '_')
            word += juce::String::charToString (c);
        else if (isWordEnd())
            return true;
    }
    // The last word has no separator after it, so it is judged here; without this "SemiBold
    // Italic" would count as upright.
    return isWordEnd();
}

//==============================================================================
StyleSheet::Typefaces::Typefaces()
    : regular (juce::Typeface::createSystemTypefaceFor (VexleyFonts::Poppins_600SemiBold_ttf,
                                                        (size_t) VexleyFonts::Poppins_600SemiBold_ttfSize)),
      italic (juce::Typeface::createSystemTypefaceFor (VexleyFonts::Poppins_600SemiBold_Italic_ttf,
                                                       (size_t) VexleyFonts::Poppins_600SemiBold_Italic_ttfSize))
{
}

StyleSheet::StyleSheet()
{
    // The default scheme is a dark one. The seed's brightness of about 0.1 gives b = 0.1, s =
    // 0.25, bs = min (0.25 - 0.02, 0.25) = 0.23 and a tint brightness of 0.8.
    buildColors (juce::Colours::skyblue.withBrightness (0.1f), 1.0f, 0.0f);
    buildIcons();
}

namespace
{
// The sheet waiting to become the default, and the one this program made the default. Message thread.
StyleSheet* waitingSheet = nullptr;
// Also holds a sheet that someone else installed, once getDefault has met it. Not being null is
// what getForProcessing and makeForNewGeneration take as the sign that the desktop runs.
StyleSheet* installedSheet = nullptr;

// Every sheet this program made itself (never one that someone else made and installed): they go when the
// next generation of the shared data begins, or at the framework's shut-down.
// Made at load, so that it goes after the statics made later: a sheet deleted by one of them still takes itself
// off the list.
juce::Array<StyleSheet*> theSheetsMadeHere;

juce::Array<StyleSheet*>& sheetsMadeHere()
{
    return theSheetsMadeHere;
}

// Listing the sheet is what lets a later generation find and delete it; callers only borrow the
// pointer.
StyleSheet* makeSheet()
{
    auto* sheet = new StyleSheet();
    sheetsMadeHere().add (sheet);
    return sheet;
}

// The references are weak because the call may be posted and run later, when some of the sheets
// are already gone. mayBeTheDefault must be false where the desktop does not run.
void deleteSheets (juce::Array<juce::WeakReference<juce::LookAndFeel>> sheets, bool mayBeTheDefault)
{
    for (auto& ref : sheets)
    {
        auto* sheet = ref.get();
        ref = nullptr; // a sheet is deleted with no reference left to it
        if (sheet == nullptr)
            continue; // the framework's shut-down came first

        // The framework's default holds it weakly: taken out first, so nothing is told of a gone one. Only
        // asked where the desktop runs: asking starts it, and with it a connection to the display.
        if (mayBeTheDefault && &juce::LookAndFeel::getDefaultLookAndFeel() == sheet)
            juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
        delete sheet;
    }
}
} // namespace

// Clears whichever pointer still names this sheet, so that neither is left dangling whoever
// deletes it. Taking it off the list does nothing when it is not there, as for a sheet that
// makeForNewGeneration has already removed.
StyleSheet::~StyleSheet()
{
    if (waitingSheet == this)
        waitingSheet = nullptr;
    if (installedSheet == this)
        installedSheet = nullptr;
    sheetsMadeHere().removeFirstMatchingValue (this);
}

// Asking for the framework's default starts the desktop, so code that only processes calls
// getForProcessing instead.
StyleSheet& StyleSheet::getDefault()
{
    // A style sheet that someone made the default since stays it.
    auto* sheet = dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel());
    if (sheet == nullptr)
    {
        // The waiting sheet is used before a new one is made, so references handed out by
        // getForProcessing now name the default. The exchange empties the slot, so the sheet is
        // not both waiting and installed.
        sheet = waitingSheet != nullptr ? std::exchange (waitingSheet, nullptr) : makeSheet();
        juce::LookAndFeel::setDefaultLookAndFeel (sheet);
    }
    installedSheet = sheet;
    return *sheet;
}

// Looks for the waiting sheet first, then the installed one, and makes one only when there is
// neither. While a sheet waits, repeated calls give the same one and the desktop is not touched.
StyleSheet& StyleSheet::getForProcessing()
{
    if (waitingSheet != nullptr)
        return *waitingSheet;
    if (installedSheet != nullptr)
        return getDefault(); // the desktop runs already
    waitingSheet = makeSheet();
    return *waitingSheet;
}

void StyleSheet::makeForNewGeneration()
{
    // Generations of the shared data follow one another: every sheet made before this one belongs to one
    // that has ended (or to none), and goes now, so a host that closes its last instance and opens another
    // all day keeps no sheet per generation.
    juce::Array<juce::WeakReference<juce::LookAndFeel>> earlier;
    // Gathered before the new sheet is made, which would otherwise be in this list and be deleted
    // with the earlier ones.
    for (auto* sheet : sheetsMadeHere())
        earlier.add (sheet);
    const bool desktopRuns = installedSheet != nullptr;

    // A sheet still waiting from the last generation loses its slot here; it is among the earlier
    // ones and is deleted below.
    waitingSheet = makeSheet();
    // With the desktop running, the new sheet becomes the default at once, before the old default
    // is deleted, and nothing is left waiting. Otherwise it waits for getDefault.
    if (installedSheet != nullptr)
    {
        installedSheet = std::exchange (waitingSheet, nullptr);
        juce::LookAndFeel::setDefaultLookAndFeel (installedSheet);
    }
    // The earlier sheets leave the list now, though their deletion may be posted for later, so the
    // next generation does not gather them a second time. Only the new sheet stays on it.
    sheetsMadeHere().removeIf ([] (StyleSheet* s) { return s != waitingSheet && s != installedSheet; });

    // One that may have been the default is the desktop's: it is deleted on the message thread only.
    auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();
    // Deletes on the spot when no desktop could hold the sheets, when there is no message manager
    // to post to, or when this is already the message thread. The null test has to come before the
    // thread test.
    if (! desktopRuns || messageManager == nullptr || messageManager->isThisTheMessageThread())
        deleteSheets (earlier, desktopRuns);
    else
        juce::MessageManager::callAsync ([earlier] { deleteSheets (earlier, true); });
}

void StyleSheet::buildIcons()
{
    IconSet::buildIcons (*this);
}

// Asks first, because the framework's findColour asserts on an id that the sheet does not have.
juce::Colour StyleSheet::ownColourOrBlack (int colourId) const
{
    return isColourSpecified (colourId) ? findColour (colourId) : juce::Colours::black;
}

const StyleSheet::Typefaces& StyleSheet::faces() const
{
    // Taken, and made the framework's default sans-serif face, when text is first drawn rather than at
    // construction: the first faces of a process make the framework scan the system's fonts.
    std::call_once (facesTaken, [this] {
        // The faces are held through a shared pointer, so all sheets use one pair, freed when the
        // last holder goes. Nothing run in here may call faces() again: a call_once that re-enters
        // its own flag does not return.
        typefaces = std::make_unique<juce::SharedResourcePointer<Typefaces>>();
        const_cast<StyleSheet*> (this)->setDefaultSansSerifTypeface (typefaces->getObject().regular);
    });
    return typefaces->getObject();
}

juce::Typeface::Ptr StyleSheet::getTypefaceForFont (const juce::Font& font)
{
    // Every family is drawn in Poppins: only the style decides between the two faces.
    auto face = isItalicStyleName (font.getTypefaceStyle()) ? faces().italic : faces().regular;
    // A face is null when its font data could not be loaded; text is then drawn in the framework's
    // own choice.
    if (face != nullptr)
        return face;

    return LookAndFeel_V4::getTypefaceForFont (font);
}

//==============================================================================
void StyleSheet::buildColors (juce::Colour seed, float newSaturation, float newContrast)
{
    // A settings file may carry anything: a value that is not a number falls back to the default scheme's.
    saturation = std::isfinite (newSaturation) ? newSaturation : 1.0f;
    // Only NaN is replaced: an infinite contrast is harmless, as bs + contrast is limited to 0 to
    // 1 where it is used.
    contrast = std::isnan (newContrast) ? 0.0f : newContrast;

    const float v = seed.getBrightness();
    // The cap of 0.7 leaves room for the panels: the light panel at b + 0.3 just reaches 1.
    const float b = juce::jlimit (0.1f, 0.7f, v);
    // Judged by the seed's own brightness, not the limited one. It decides below whether text is
    // dark on light or light on dark.
    const bool light = v >= 0.5f;
    const float s = juce::jlimit (0.05f, 0.25f, saturation);
    // The brighter the seed, the less saturated its surfaces: at most 0.23 for b = 0.1 and 0.11
    // for b = 0.7.
    const float bs = juce::jmin ((float) (0.25 - 0.2 * (double) b), s);
    // The tint is the base of the text. For a light seed it is nearly black (0 up to b = 0.66,
    // then 0.04 at most); for a dark one nearly white (0.8 at b = 0.1, 1 from b = 0.3 on).
    const float tintBrightness = light ? juce::jlimit (0.0f, 0.5f, (float) ((double) b - 0.66))
                                       : juce::jlimit (0.7f, 1.0f, (float) ((double) b + 0.7));
    const auto tint = seed.withBrightness (tintBrightness);

    // Keeps the seed's own brightness, while the panels use the limited b: a black seed gives a
    // black background with panels at 0.2 and 0.4.
    const auto background = seed.withSaturation (bs);
    const auto panel = seed.withBrightness ((float) ((double) b + 0.1)).withSaturation (bs);
    const auto panelLight = seed.withBrightness ((float) ((double) b + 0.3)).withSaturation (bs);
    const auto contrastTint = tint.withMultipliedSaturation ((float) ((double) bs * 1.1));
    // The hue opposite the panels', at half brightness, then blended half and half with gold. The
    // contrast setting acts only here, as added saturation.
    const auto accent = panelLight.withRotatedHue (0.5f)
                            .withSaturation (juce::jlimit (0.0f, 1.0f, bs + contrast))
                            .withBrightness (0.5f)
                            .interpolatedWith (juce::Colours::gold, 0.5f);
    const auto text = tint.withSaturation (light ? 0.05f : 0.07f);

    setColour (seedColourId, seed);
    setColour (seedSaturatedColourId, seed.withSaturation (s));
    setColour (backgroundColourId, background);
    setColour (panelColourId, panel);
    setColour (panelLightColourId, panelLight);
    setColour (contrastTintColourId, contrastTint);
    setColour (accentColourId, accent);
    setColour (textColourId, text);
    // An absolute brightness, not a factor: it darkens the near-white text of a dark scheme and
    // lightens the near-black text of a light one, so both move towards their background.
    setColour (textDimColourId, text.withBrightness (0.75f));
    // The cast picks the overload that takes alpha as a byte; 0xcc is 204 / 255, or 80%. The float
    // overload expects 0 to 1.
    setColour (textTranslucentColourId, text.withAlpha ((juce::uint8) 0xcc));
    setColour (textAccentColourId, text.interpolatedWith (accent, 0.5f));
    setColour (textAccentStrongColourId, text.interpolatedWith (accent, 0.75f));
    setColour (whiteColourId, juce::Colours::white);
    setColour (pastelColourId, juce::Colour (0xffaaaaee).interpolatedWith (text, 0.3f));
    // A light background gets 10% brighter, up to 1, and a dark one falls to a quarter: 0.1
    // becomes about 0.025.
    setColour (backgroundDeepColourId, background.withMultipliedBrightness (light ? 1.1f : 0.25f));
    setColour (redColourId, juce::Colours::red);
    setColour (orangeRedColourId, juce::Colours::orangered);
    setColour (greenColourId, juce::Colours::green);
    setColour (blueColourId, juce::Colours::blue);
    setColour (greyColourId, juce::Colours::grey);
    setColour (yellowColourId, juce::Colours::yellow);
    setColour (lightBlueColourId, juce::Colours::lightblue);
    setColour (accentShadeColourId, light ? accent.withMultipliedBrightness (1.5f).withSaturation (0.2f)
                                          : accent.withMultipliedBrightness (0.33f).withSaturation (0.6f));
    setColour (accentSoftColourId,
               accent.interpolatedWith (light ? juce::Colours::black : juce::Colours::white, 0.55f));

    // refreshComponentColors reads from this palette, so it has to be complete before the calls
    // below; a field left out would keep the last scheme's colour.
    storedPalette.background = background;
    storedPalette.backgroundDeep = findColour (backgroundDeepColourId);
    storedPalette.panel = panel;
    storedPalette.panelLight = panelLight;
    storedPalette.contrastTint = contrastTint;
    storedPalette.accent = accent;
    storedPalette.text = text;
    storedPalette.textTranslucent = findColour (textTranslucentColourId);
    storedPalette.textAccent = findColour (textAccentColourId);
    storedPalette.textAccentStrong = findColour (textAccentStrongColourId);

    buildIcons();
    refreshComponentColors();
}

// Maps the stored palette onto the framework's colour ids. It derives nothing from the seed, so it
// is right only after buildColors has stored the palette and set the pastel colour.
void StyleSheet::refreshComponentColors()
{
    using namespace juce;
    const auto& p = storedPalette;
    const auto transparent = Colour (0x00000000);
    const auto textBright = p.text.brighter (0.4f);

    // The alphas are 84 / 255 and 168 / 255, about a third and two thirds: a button that is on
    // shows twice as strongly in the same colour.
    setColour (TextButton::buttonColourId, p.panelLight.withAlpha ((uint8) 0x54));
    setColour (TextButton::buttonOnColourId, p.panelLight.withAlpha ((uint8) 0xa8));
    setColour (TextButton::textColourOffId, p.text);
    setColour (TextButton::textColourOnId, p.text);

    setColour (TextEditor::backgroundColourId, p.background);
    setColour (TextEditor::textColourId, p.text);
    setColour (TextEditor::highlightedTextColourId, p.text);
    setColour (TextEditor::highlightColourId, p.text.withAlpha ((uint8) 0x66));
    setColour (TextEditor::outlineColourId, p.panelLight);
    setColour (TextEditor::focusedOutlineColourId, p.contrastTint);
    setColour (CaretComponent::caretColourId, p.text);

    setColour (Label::backgroundColourId, p.background);
    setColour (Label::textColourId, p.text);
    setColour (Label::outlineColourId, transparent);

    setColour (ScrollBar::backgroundColourId, transparent);
    setColour (ScrollBar::trackColourId, transparent);
    setColour (ScrollBar::thumbColourId, p.panelLight);

    setColour (TreeView::backgroundColourId, p.panel);
    setColour (TreeView::selectedItemBackgroundColourId, p.panelLight);
    // Odd and even rows turn 7.2 degrees of hue in opposite directions from the panel colour,
    // which sets them apart at the same brightness.
    setColour (TreeView::oddItemsColourId, p.panel.withRotatedHue (0.02f));
    setColour (TreeView::evenItemsColourId, p.panel.withRotatedHue (-0.02f));

    setColour (DirectoryContentsDisplayComponent::highlightColourId, p.panel);
    setColour (DirectoryContentsDisplayComponent::textColourId, p.text.withBrightness (0.8f));

    setColour (PopupMenu::backgroundColourId, transparent);
    setColour (PopupMenu::textColourId, p.text);
    setColour (PopupMenu::headerTextColourId, textBright);
    setColour (PopupMenu::highlightedTextColourId, textBright);
    setColour (PopupMenu::highlightedBackgroundColourId, p.contrastTint.withAlpha ((uint8) 0x80));

    setColour (FileChooserDialogBox::titleTextColourId, p.text);

    setColour (ComboBox::backgroundColourId, p.backgroundDeep);
    setColour (ComboBox::textColourId, p.text.withBrightness (0.8f));
    setColour (ComboBox::outlineColourId, p.contrastTint);
    setColour (ComboBox::buttonColourId, p.contrastTint);
    setColour (ComboBox::arrowColourId, p.panelLight);

    // Divides each colour channel by 1.4 and sets 85% alpha (217 / 255), so a slider's text box
    // lets a little of what is behind it through.
    const auto translucentDarker = [] (Colour c) { return c.darker (0.4f).withAlpha ((uint8) 0xd9); };
    setColour (Slider::thumbColourId, p.background.withBrightness (0.8f));
    setColour (Slider::trackColourId, p.background.withBrightness (0.66f));
    setColour (Slider::rotarySliderFillColourId, p.panel.brighter (0.4f));
    setColour (Slider::rotarySliderOutlineColourId, p.panel.brighter (0.4f));
    setColour (Slider::textBoxTextColourId, translucentDarker (p.text));
    setColour (Slider::textBoxHighlightColourId, translucentDarker (p.text));
    setColour (Slider::textBoxBackgroundColourId, translucentDarker (p.background));
    setColour (Slider::textBoxOutlineColourId, translucentDarker (p.panelLight));

    setColour (AlertWindow::backgroundColourId, p.background);
    setColour (AlertWindow::textColourId, p.text);
    setColour (AlertWindow::outlineColourId, p.panelLight);

    setColour (ProgressBar::backgroundColourId, p.background);

    setColour (TooltipWindow::backgroundColourId, p.background);
    setColour (TooltipWindow::textColourId, p.text);
    setColour (TooltipWindow::outlineColourId, p.text);

    // Read back from the sheet because the palette has no pastel field.
    setColour (HyperlinkButton::textColourId, findColour (pastelColourId));

    setColour (ListBox::backgroundColourId, p.backgroundDeep);
    setColour (ListBox::outlineColourId, p.contrastTint);
    setColour (ListBox::textColourId, p.text);

    setColour (KeyboardComponentBase::upDownButtonBackgroundColourId, p.panel);
    setColour (KeyboardComponentBase::upDownButtonArrowColourId, p.text);

    setColour (FileSearchPathListComponent::backgroundColourId, p.panelLight);

    // Fixed brightnesses, so white and black keys stay apart whether the scheme is light or dark;
    // only hue and saturation follow it.
    setColour (MidiKeyboardComponent::whiteNoteColourId, p.panelLight.withBrightness (0.75f));
    setColour (MidiKeyboardComponent::blackNoteColourId, p.panelLight.withBrightness (0.1f));
    setColour (MidiKeyboardComponent::keySeparatorLineColourId, p.backgroundDeep.withAlpha ((uint8) 0x80));
    setColour (MidiKeyboardComponent::shadowColourId, p.backgroundDeep.withAlpha ((uint8) 0x80));
    setColour (MidiKeyboardComponent::mouseOverKeyOverlayColourId, p.accent.withAlpha ((uint8) 0xa8));
    setColour (MidiKeyboardComponent::keyDownOverlayColourId, p.accent);

    setColour (ResizableWindow::backgroundColourId, p.panelLight);
    setColour (DocumentWindow::textColourId, p.text);

    setColour (TabbedComponent::backgroundColourId, transparent);
    setColour (TabbedComponent::outlineColourId, transparent);
    setColour (TabbedButtonBar::tabOutlineColourId, p.panel);
    setColour (TabbedButtonBar::tabTextColourId, p.text);
    // Slightly brighter than the other tabs' outline: a panel at 0.2 gives 0.26, and one at 0.8
    // stops at 1.
    setColour (TabbedButtonBar::frontOutlineColourId, p.panel.withMultipliedBrightness (1.3f));
    setColour (TabbedButtonBar::frontTextColourId, p.accent);
}
} // namespace vexley
