#pragma once

// The program's look and feel: the palette derived from a seed colour, the two embedded Poppins faces, the
// icon set and the custom drawing of the framework's widgets. One instance is the process's default look
// and feel, so every component draws through it.

#include "foundation/Icons.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <mutex>

namespace vexley
{
/** Hue rotation (in turns) that neighbouring controls get from their place in the parent: (x + y) / 15000. */
float positionHueShift (const juce::Component& component);

/** A palette colour re-tinted: hue rotated by hueShift turns, saturation and brightness multiplied (each
    kept within 0..1 by the framework's colour operations). */
juce::Colour retint (juce::Colour colour, float hueShift, float saturationMultiplier = 1.0f,
                     float brightnessMultiplier = 1.0f);

/** Paints a component as a button: a rounded, radially shaded face tinted by the component's place. Both
    button-background drawings use it; widgets that are not buttons may too. */
void paintAsButton (juce::Graphics& g, juce::Component& component, bool isMouseOver, bool isDown, bool isOn);

/** The contrast ratio of two opaque colours, 1 to 21, from their relative luminance (sRGB). */
float contrastRatio (juce::Colour a, juce::Colour b);

/** wanted when it reads on background with at least minRatio, else wanted moved toward white or black (whichever
    the background leaves more room to) just far enough that it does. */
juce::Colour readableOn (juce::Colour wanted, juce::Colour background, float minRatio = 4.5f);

/** True when the font style string holds the whole word "Italic" or "Oblique", in any letter case. */
bool isItalicStyleName (const juce::String& typefaceStyle);

/** The label property that declares a label's placeholder text: a password label (component name holding
    "password") shows exactly that text unmasked, and masks every other. */
inline const juce::Identifier placeholderProperty { "placeholder" };

/** The look and feel of the whole program. Message thread only (it is created, recoloured and drawn there). */
class StyleSheet : public juce::LookAndFeel_V4,
                   public juce::DeletedAtShutdown,
                   public IconSet
{
public:
    /** The program's own colour ids, read by every widget with findColour. */
    enum ColourIds
    {
        backgroundColourId = 10000,
        panelColourId = 10001,
        contrastTintColourId = 10002,
        accentColourId = 10005,
        textColourId = 10006,
        textDimColourId = 10007,
        textTranslucentColourId = 10008,
        textAccentColourId = 10009,
        textAccentStrongColourId = 10010,
        panelLightColourId = 10020,
        seedSaturatedColourId = 10021,
        seedColourId = 10022,
        pastelColourId = 10023,
        redColourId = 10024,
        greenColourId = 10025,
        blueColourId = 10026,
        greyColourId = 10027,
        yellowColourId = 10028,
        lightBlueColourId = 10029,
        orangeRedColourId = 10030,
        accentShadeColourId = 10031,
        accentSoftColourId = 10032,
        whiteColourId = 10033,
        backgroundDeepColourId = 10034
    };

    /** The process-wide pair of embedded faces, shared by every style sheet alive. */
    struct Typefaces
    {
        Typefaces();

        juce::Typeface::Ptr regular; // Poppins SemiBold
        juce::Typeface::Ptr italic;  // Poppins SemiBold Italic
    };

    /** Copies of the palette entries that the framework ids, the icons and the table header read. */
    struct StoredPalette
    {
        juce::Colour background, backgroundDeep, panel, panelLight, contrastTint, accent, text, textTranslucent,
            textAccent, textAccentStrong;
    };

    StyleSheet();

    /** The framework's default look and feel, first made a StyleSheet when it is another one (the framework
        deletes it at shut-down): the sheet made by makeForNewGeneration when one waits, else a new one. This
        starts the framework's desktop: call it where something is first drawn. Message thread. */
    static StyleSheet& getDefault();

    /** The sheet getDefault gives or will give, without starting the framework's desktop (which a process
        that only processes audio never needs): for the icons and colours that processors copy. Message thread. */
    static StyleSheet& getForProcessing();

    /** Makes a new sheet to be the default: at once when a sheet is already the default (the desktop runs),
        else at the first getDefault. The shared data's constructor calls it for each generation. */
    static void makeForNewGeneration();
    ~StyleSheet() override;

    /** Recomputes the whole palette from a seed colour, a saturation and a contrast, rebuilds the icons and
        refills the framework ids. Components are not notified: callers send a look-and-feel change. */
    void buildColors (juce::Colour seed, float newSaturation, float newContrast);

    /** Writes the framework widgets' colour ids from the stored palette. */
    void refreshComponentColors();

    /** Rebuilds the icon set from the current palette. */
    void buildIcons();
    using IconSet::buildIcons;

    const StoredPalette& getStoredPalette() const noexcept { return storedPalette; }
    juce::Typeface::Ptr getRegularTypeface() const { return faces().regular; }
    juce::Typeface::Ptr getItalicTypeface() const { return faces().italic; }

    // The last inputs of buildColors, as given (the editor saves them as its "contrast" and "sat").
    float contrast = 0.0f;
    float saturation = 0.0f;

    //==============================================================================
    void drawScrollbar (juce::Graphics&, juce::ScrollBar&, int x, int y, int width, int height, bool isScrollbarVertical,
                        int thumbStartPosition, int thumbSize, bool isMouseOver, bool isMouseDown) override;
    int getDefaultScrollbarWidth() override;
    juce::Typeface::Ptr getTypefaceForFont (const juce::Font&) override;
    void playAlertSound() override;
    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&, bool shouldDrawButtonAsHighlighted,
                         bool shouldDrawButtonAsDown) override;
    void drawToggleButton (juce::Graphics&, juce::ToggleButton&, bool shouldDrawButtonAsHighlighted,
                           bool shouldDrawButtonAsDown) override;
    void drawDrawableButton (juce::Graphics&, juce::DrawableButton&, bool shouldDrawButtonAsHighlighted,
                             bool shouldDrawButtonAsDown) override;
    void drawAlertBox (juce::Graphics&, juce::AlertWindow&, const juce::Rectangle<int>& textArea,
                       juce::TextLayout&) override;
    void drawTreeviewPlusMinusBox (juce::Graphics&, const juce::Rectangle<float>& area, juce::Colour backgroundColour,
                                   bool isOpen, bool isMouseOver) override;
    void fillTextEditorBackground (juce::Graphics&, int width, int height, juce::TextEditor&) override;
    void drawTextEditorOutline (juce::Graphics&, int width, int height, juce::TextEditor&) override;
    /** Also gives an editable text field of ours the filter that composes a typed mark with its letter. */
    juce::CaretComponent* createCaretComponent (juce::Component* keyFocusOwner) override;
    void drawPopupMenuBackground (juce::Graphics&, int width, int height) override;
    void drawPopupMenuSectionHeader (juce::Graphics&, const juce::Rectangle<int>& area,
                                     const juce::String& sectionName) override;
    void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown, int buttonX, int buttonY,
                       int buttonW, int buttonH, juce::ComboBox&) override;
    /** The glossy band across a box's top-left corner, tinted from the component's text colour, over w x h. */
    static void drawShine (juce::Graphics&, const juce::Component& tintSource, float w, float h);
    /** The 200 x 20 label a dragged result row carries: its title on a glossy panel, coloured from colourSource. */
    static juce::Image makeDragLabel (const juce::Component& colourSource, const juce::String& text);
    void drawLabel (juce::Graphics&, juce::Label&) override;
    void drawLinearSlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos, float minSliderPos,
                           float maxSliderPos, const juce::Slider::SliderStyle, juce::Slider&) override;
    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPosProportional,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;
    void drawCornerResizer (juce::Graphics&, int w, int h, bool isMouseOver, bool isMouseDragging) override;
    void drawResizableFrame (juce::Graphics&, int w, int h, const juce::BorderSize<int>&) override;
    int getTabButtonBestWidth (juce::TabBarButton&, int tabDepth) override;
    void drawTableHeaderBackground (juce::Graphics&, juce::TableHeaderComponent&) override;
    void drawTableHeaderColumn (juce::Graphics&, juce::TableHeaderComponent&, const juce::String& columnName,
                                int columnId, int width, int height, bool isMouseOver, bool isMouseDown,
                                int columnFlags) override;

private:
    /** The embedded faces, taken on first use: the first ones of a process make the framework scan the
        system's fonts, which a process that only processes audio never needs. Any thread. */
    const Typefaces& faces() const;

    mutable std::once_flag facesTaken;
    mutable std::unique_ptr<juce::SharedResourcePointer<Typefaces>> typefaces;
    StoredPalette storedPalette;

    /** The style sheet's own colour for an id, or black when the id was never set. */
    juce::Colour ownColourOrBlack (int colourId) const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StyleSheet)
};
} // namespace vexley
