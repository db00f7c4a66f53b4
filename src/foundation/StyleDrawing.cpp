// The style sheet's drawing of the framework's widgets: buttons, labels, text editors, menus, scroll bars,
// combo boxes, sliders, resizers, tab bars and table headers.

#include "foundation/Style.h"

#include "foundation/TextForms.h"

#include <cmath>

namespace vexley
{
namespace
{
/** Text goes into a field in the composed form the faces draw: a mark typed after its letter (some keyboards
    send the accent as a key of its own) is composed with that letter. */
struct ComposedInput : juce::TextEditor::InputFilter
{
    // The editor replaces its current selection with whatever text is returned here. That lets the
    // method reach back over a letter already in the field: it selects that letter and returns the
    // composed pair.
    juce::String filterNewText (juce::TextEditor& field, const juce::String& text) override
    {
        // With nothing selected this is an empty range that starts at the caret.
        const auto selected = field.getHighlightedRegion();
        // There is no single letter before the caret to join in these cases: the new text replaces
        // a selection, the caret is at the very start, or nothing is being inserted. The new text
        // is then composed on its own.
        if (! selected.isEmpty() || selected.getStart() == 0 || text.isEmpty())
            return composedText (text);

        // Composing the previous letter with the new text shows whether they join. With "e" before
        // the caret, a typed "x" gives "ex", which still starts with "e", so just "x" goes in. A
        // combining acute accent gives "é", which does not start with "e", so the old letter has
        // to be replaced.
        const auto before = field.getTextInRange ({ selected.getStart() - 1, selected.getStart() });
        const auto together = composedText (before + text);
        if (together.startsWith (before))
            return composedText (text);

        // The letter before the caret becomes part of what is inserted, in place of itself.
        field.setHighlightedRegion ({ selected.getStart() - 1, selected.getStart() });
        // This holds the old letter as well as the mark, so it must be returned together with the
        // widened selection; without that the letter would appear twice.
        return together;
    }
};

// The gradient's radius is the distance from the origin to the rim point. Passing a component's
// width and height therefore puts the rim colour exactly at its bottom-right corner: for 30 x 40
// the radius is 50.
juce::ColourGradient radialFromOrigin (juce::Colour centre, juce::Colour rim, float rimX, float rimY)
{
    return juce::ColourGradient (centre, 0.0f, 0.0f, rim, rimX, rimY, true);
}
} // namespace

//==============================================================================
void paintAsButton (juce::Graphics& g, juce::Component& component, bool isMouseOver, bool isDown, bool isOn)
{
    const int w = component.getWidth();
    const int h = component.getHeight();
    // The corner radius below is h / 3 - 2, which is 1 at a height of 10 and would reach zero or
    // less from 8 down.
    if (w < 10 || h < 10)
        return;

    // Being pressed selects the colour id, while being toggled on changes the strength of the
    // colour further down. The two states are independent and can combine.
    const auto base = component.findColour (isDown ? juce::TextButton::buttonOnColourId
                                                   : juce::TextButton::buttonColourId);

    // The base colour is capped before the state steps are added, so a bright or vivid palette
    // colour still leaves room for hover, enabled and on to show.
    float brightness = juce::jmin (base.getBrightness(), 0.5f);
    float saturation = juce::jmin (base.getSaturation(), 0.3f);
    float alpha = juce::jmin (base.getFloatAlpha(), 0.6f);

    if (isMouseOver)
        brightness += 0.2f;
    if (component.isEnabled())
        brightness += 0.2f;

    // An enabled button at the 0.5 cap, without hover, has brightness 0.7 here. Switched on it
    // rises to 0.9 with its alpha kept; switched off it drops to 0.525 and its alpha is halved,
    // from 0.6 to 0.3.
    if (isOn)
    {
        saturation += 0.4f;
        brightness += 0.2f;
    }
    else
    {
        brightness *= 0.75f;
        alpha *= 0.5f;
    }

    // Hover, enabled and on together can add 0.6 to a capped 0.5, giving 1.1, so the sum has to be
    // limited.
    brightness = juce::jlimit (0.0f, 1.0f, brightness);
    saturation = juce::jlimit (0.0f, 0.7f, saturation);

    // The cast to uint8 selects the overload of withAlpha that takes 0 to 255; the float overload
    // expects 0 to 1.
    const auto face = base.withBrightness (brightness)
                          .withSaturation (saturation)
                          .withAlpha ((juce::uint8) juce::roundToInt (alpha * 255.0f))
                          .withRotatedHue (positionHueShift (component));

    // The inset of one pixel keeps the outline, which is centred on this edge, inside the
    // component.
    const auto area = juce::Rectangle<float> (1.0f, 1.0f, (float) w - 2.0f, (float) h - 2.0f);
    // The division is done on integers before the cast: a height of 20 gives 6 - 2 = 4.
    const auto corner = (float) (h / 3 - 2);

    g.setGradientFill (radialFromOrigin (face, face.withMultipliedBrightness (0.7f), (float) w, (float) h));
    g.fillRoundedRectangle (area, corner);

    // The outline starts from the same colour as the face but darkens to 0.3 instead of 0.7, so it
    // is invisible at the top left and grows clearer toward the bottom right.
    g.setGradientFill (radialFromOrigin (face, face.withMultipliedBrightness (0.3f), (float) w, (float) h));
    g.drawRoundedRectangle (area, corner, 1.0f);
}

//==============================================================================
void StyleSheet::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                       bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    // The background colour the framework passes is ignored, because paintAsButton looks the
    // colour up itself from the pressed state.
    paintAsButton (g, button, shouldDrawButtonAsHighlighted, shouldDrawButtonAsDown, button.getToggleState());
}

juce::Font StyleSheet::getTextButtonFont (juce::TextButton&, int buttonHeight)
{
    // The size follows the height until it reaches 16: a height of 20 gives 14, and from 23 up it
    // stays at 16.
    return juce::Font (juce::jmin (16.0f, (float) buttonHeight * 0.7f));
}

void StyleSheet::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    const int w = button.getWidth();
    const int h = button.getHeight();
    if (w < 12 || h < 12)
        return;

    g.setFont (getTextButtonFont (button, h));

    // This is the same hue shift as the face gets in paintAsButton, so text and face move round
    // the colour wheel together. The "on" text colour serves both toggle states.
    auto colour = button.findColour (juce::TextButton::textColourOnId).withRotatedHue (positionHueShift (button));
    if (! button.isEnabled())
        colour = colour.withAlpha ((juce::uint8) 0x80);

    g.setColour (colour);
    // The text may take two lines; a minimum scale of 0 asks the framework for its default limit
    // on squeezing.
    g.drawFittedText (button.getButtonText(), 4, 4, w - 8, h - 8, juce::Justification::centred, 2, 0.0f);
}

// There is no tick box: the whole button is an outlined frame around its text, and the toggle
// state shows through the colour alone.
void StyleSheet::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button, bool, bool)
{
    const int w = button.getWidth();
    const int h = button.getHeight();

    const auto colour = button.getToggleState()
                            ? juce::Colours::gold
                            : button.findColour (textColourId).withAlpha ((juce::uint8) 0x54).withMultipliedSaturation (0.5f);

    g.setColour (colour);
    g.drawRoundedRectangle (1.0f, 1.0f, (float) w - 2.0f, (float) h - 2.0f, 5.0f, 0.7f);

    g.setFont (juce::Font (juce::jmin (12.0f, (float) h * 0.75f)));
    g.drawFittedText (button.getButtonText(), 0, 0, w, h, juce::Justification::centred, 10, 0.0f);
}

void StyleSheet::drawDrawableButton (juce::Graphics& g, juce::DrawableButton& button, bool, bool)
{
    // The highlight and down flags passed in are unused; the mouse state is read from the button
    // itself, with its child components left out.
    paintAsButton (g, button, button.isMouseOver (false), button.isMouseButtonDown (false), button.getToggleState());

    // Tinting needs a shape with a fill and a stroke. A button without an image, or with another
    // kind of drawable, keeps its image as it is.
    auto* shape = dynamic_cast<juce::DrawableShape*> (button.getNormalImage());
    if (shape == nullptr)
        return;

    // The image is tinted in place, so it follows the palette and the toggle state at every paint.
    const float t = std::fmod (0.33f + findColour (backgroundColourId).getBrightness(), 1.0f);
    // The toggle state lifts the lower end of the range from 0.2 to 0.4. With a background
    // brightness of 0.2, t is 0.53, so the stroke brightness is about 0.62 when off and 0.72 when
    // on.
    const float s = button.getToggleState() ? t * 0.6f + 0.4f : t * 0.8f + 0.2f;

    const juce::FillType strokeFill (shape->getStrokeFill().colour.withBrightness (s));
    // A changed fill makes the shape repaint, and this code already runs inside a paint, so a fill
    // that is already right is not set again.
    if (shape->getStrokeFill() != strokeFill)
        shape->setStrokeFill (strokeFill);

    shape->setStrokeThickness (1.5f);

    // The fill's brightness is taken half a cycle away from the stroke's, so the two stand apart.
    // A stroke at 0.62 wraps to 0.12 and gives a fill of about 0.3; the result never falls below
    // 0.2.
    const juce::FillType mainFill (shape->getFill().colour.withBrightness (std::fmod (s + 0.5f, 1.0f) * 0.8f + 0.2f));
    if (shape->getFill() != mainFill)
        shape->setFill (mainFill);
}

void StyleSheet::drawAlertBox (juce::Graphics& g, juce::AlertWindow& alert, const juce::Rectangle<int>& textArea,
                               juce::TextLayout& layout)
{
    LookAndFeel_V4::drawAlertBox (g, alert, textArea, layout);
}

// The framework's own version makes an alert sound; the empty body keeps alerts silent.
void StyleSheet::playAlertSound() {}

void StyleSheet::drawTreeviewPlusMinusBox (juce::Graphics& g, const juce::Rectangle<float>& area, juce::Colour,
                                           bool isOpen, bool isMouseOver)
{
    // The triangle is built in a unit square and scaled at the end. It points down for an open
    // item and right for a closed one.
    juce::Path triangle;
    if (isOpen)
        triangle.addTriangle (0.0f, 0.0f, 1.0f, 0.0f, 0.5f, 1.0f);
    else
        triangle.addTriangle (0.0f, 0.0f, 1.0f, 0.5f, 0.0f, 1.0f);

    g.setColour (juce::Colour::greyLevel (0.5f).withAlpha ((juce::uint8) (isMouseOver ? 0xcc : 0x80)));

    // The target keeps half of the area's height, and the fit preserves proportions. An area of 16
    // x 20 leaves 12 x 10, so the triangle becomes 10 x 10.
    const auto target = area.reduced (2.0f, area.getHeight() / 4.0f);
    g.fillPath (triangle, triangle.getTransformToScaleToFit (target, true));
}

//==============================================================================
void StyleSheet::fillTextEditorBackground (juce::Graphics& g, int, int, juce::TextEditor& editor)
{
    // The colours are looked up through the editor, so one set on that editor wins over the
    // palette.
    g.fillAll (editor.isEnabled() ? editor.findColour (juce::TextEditor::backgroundColourId)
                                  : editor.findColour (panelColourId));
}

// A field that already has an input filter keeps it, so making the caret again does not stack or
// replace filters. The true argument hands the new filter to the field, which deletes it. Owners
// that are not text editors just get the framework's caret.
juce::CaretComponent* StyleSheet::createCaretComponent (juce::Component* keyFocusOwner)
{
    // Every editable field makes its caret here, however it was made (a label's editor too).
    if (auto* field = dynamic_cast<juce::TextEditor*> (keyFocusOwner); field != nullptr && field->getInputFilter() == nullptr)
        field->setInputFilter (new ComposedInput(), true);
    return LookAndFeel_V4::createCaretComponent (keyFocusOwner);
}

void StyleSheet::drawTextEditorOutline (juce::Graphics& g, int width, int height, juce::TextEditor& editor)
{
    // The disabled case is tested first, so it wins over focus. A read-only editor keeps the plain
    // outline even when focused, since nothing can be typed there.
    juce::Colour colour;
    if (! editor.isEnabled())
        colour = editor.findColour (juce::TextEditor::outlineColourId).withAlpha ((juce::uint8) 0x80);
    else if (editor.hasKeyboardFocus (true) && ! editor.isReadOnly())
        colour = editor.findColour (juce::TextEditor::focusedOutlineColourId);
    else
        colour = editor.findColour (juce::TextEditor::outlineColourId);

    g.setColour (colour);
    g.drawRect (0, 0, width, height, 1);
}

//==============================================================================
void StyleSheet::drawPopupMenuBackground (juce::Graphics& g, int width, int height)
{
    // The hue shift comes from the menu's size, as the background has no place in a parent to use.
    // A 200 x 300 menu gives 550 / 15000, about 0.037 of a turn.
    const float q = (float) (width + height) * 1.1f / 15000.0f;
    const auto rim = findColour (backgroundColourId).darker (0.4f).withRotatedHue (q);
    const auto w = (float) width;
    const auto h = (float) height;

    g.setGradientFill (radialFromOrigin (findColour (panelColourId), rim, w, h));
    g.fillRoundedRectangle (0.0f, 0.0f, w, h, 4.0f);

    const auto outline = findColour (contrastTintColourId);
    g.setGradientFill (radialFromOrigin (outline, outline.withRotatedHue (q), w, h));
    // The half-pixel inset puts the one-pixel line exactly on the outermost row and column of
    // pixels.
    g.drawRoundedRectangle (0.5f, 0.5f, w - 1.0f, h - 1.0f, 4.0f, 1.0f);
}

void StyleSheet::drawPopupMenuSectionHeader (juce::Graphics& g, const juce::Rectangle<int>& area,
                                             const juce::String& sectionName)
{
    // Each header is tinted by its place in the menu, so headers further down differ slightly: one
    // at x 0 and y 300 is shifted by 150 / 15000 = 0.01 of a turn.
    const float q = (float) (area.getX() / 2 + area.getY() / 2) / 15000.0f;

    g.setColour (findColour (panelColourId).withRotatedHue (q));
    g.fillRect (area);

    g.setFont (getPopupMenuFont().boldened());
    g.setColour (findColour (juce::PopupMenu::headerTextColourId).withRotatedHue (q));
    // The text box covers the top 80 % of the area and the text sits at its bottom, so a fifth of
    // the height stays free below the title.
    g.drawFittedText (sectionName, area.getX() + 12, area.getY(), area.getWidth() - 16,
                      (int) ((float) area.getHeight() * 0.8f), juce::Justification::bottomLeft, 1, 0.0f);
}

//==============================================================================
void StyleSheet::drawLabel (juce::Graphics& g, juce::Label& label)
{
    // The label's in-place editor writes in the palette's text colour.
    label.setColour (juce::TextEditor::textColourId, findColour (juce::TextEditor::textColourId));

    const int w = label.getWidth();
    const int h = label.getHeight();
    if (w < 10)
        return;

    g.setColour (label.findColour (juce::Label::outlineColourId));
    g.drawRect (0, 0, w, h, 1);

    // While the label is edited, its editor child shows the text; drawing it here as well would
    // put the two on top of each other.
    if (label.isBeingEdited())
        return;

    auto colour = label.findColour (juce::Label::textColourId);
    if (! label.isEnabled())
        colour = colour.withMultipliedAlpha (0.25f);

    // A password field never shows its text, whatever the text says; only its placeholder is shown as it
    // stands: the one the label declares (placeholderProperty), else the bare word.
    auto text = label.getText();
    // The component's name decides this, not its text, so renaming such a label changes whether it
    // is masked.
    if (label.getName().containsIgnoreCase ("password"))
    {
        const auto& properties = label.getProperties();
        // A declared placeholder must match exactly, letter case included, and then the bare word
        // gets no exception: with "Your password" declared, a text of "password" is drawn as eight
        // asterisks.
        const bool isPlaceholder = properties.contains (placeholderProperty)
                                       ? text == properties[placeholderProperty].toString()
                                       : text.equalsIgnoreCase ("password");
        if (! isPlaceholder)
            text = juce::String::repeatedString ("*", text.length());
    }

    g.setColour (colour);
    g.setFont (label.getFont());
    // The line limit is the height in pixels, far more lines than could fit, so the label's height
    // is the real limit on wrapping.
    g.drawFittedText (text, 3, 3, w - 6, h - 6, label.getJustificationType(), h - 6,
                      label.getMinimumHorizontalScale());
}

//==============================================================================
void StyleSheet::drawScrollbar (juce::Graphics& g, juce::ScrollBar& scrollbar, int x, int y, int width, int height,
                                bool isScrollbarVertical, int thumbStartPosition, int thumbSize, bool, bool)
{
    // The layers go from back to front: background, slot, slot shading, thumb, thumb shading and
    // the thumb's outline.
    g.fillAll (scrollbar.findColour (juce::ScrollBar::backgroundColourId));

    const auto fx = (float) x;
    const auto fy = (float) y;
    const auto fw = (float) width;
    const auto fh = (float) height;

    juce::Path slot;
    juce::Path thumb;

    if (isScrollbarVertical)
    {
        // A radius of half the width makes the ends full half circles. At the default width of 10
        // the slot is 8 wide with radius 4, and the thumb 6 wide with radius 3.
        slot.addRoundedRectangle (fx + 1.0f, fy + 1.0f, fw - 2.0f, fh - 2.0f, (fw - 2.0f) / 2.0f);
        // Without a thumb the path stays empty, and the later fills and the stroke draw nothing.
        if (thumbSize > 0)
            thumb.addRoundedRectangle (fx + 2.0f, (float) thumbStartPosition + 2.0f, fw - 4.0f,
                                       (float) thumbSize - 4.0f, (fw - 4.0f) / 2.0f);
    }
    else
    {
        slot.addRoundedRectangle (fx + 1.0f, fy + 1.0f, fw - 2.0f, fh - 2.0f, (fh - 2.0f) / 2.0f);
        if (thumbSize > 0)
            thumb.addRoundedRectangle ((float) thumbStartPosition + 2.0f, fy + 2.0f, (float) thumbSize - 4.0f,
                                       fh - 4.0f, (fh - 4.0f) / 2.0f);
    }

    // Gradient end points: across the bar, from the track's edge (or 60 % in, for the shading) to its far side.
    auto gradient = [&] (juce::Colour from, juce::Colour to, float startFraction, float endFraction) {
        // A vertical bar is shaded along x and a horizontal one along y. For a vertical bar at x 0
        // with width 10, the fractions 0.6 and 1.0 mean x 6 to 10.
        if (isScrollbarVertical)
            return juce::ColourGradient (from, fx + fw * startFraction, 0.0f, to, fx + fw * endFraction, 0.0f, false);
        return juce::ColourGradient (from, 0.0f, fy + fh * startFraction, to, 0.0f, fy + fh * endFraction, false);
    };

    const auto track = scrollbar.findColour (juce::ScrollBar::trackColourId);
    // Both ends have the same colour, so this is a flat fill; the next pass adds the depth by
    // darkening the far edge.
    g.setGradientFill (gradient (track, track, 0.0f, 0.7f));
    g.fillPath (slot);

    g.setGradientFill (gradient (juce::Colours::transparentBlack, juce::Colour (0x19000000), 0.6f, 1.0f));
    g.fillPath (slot);

    g.setColour (scrollbar.findColour (juce::ScrollBar::thumbColourId));
    g.fillPath (thumb);

    {
        // A gradient continues its first colour before its start point, so the shade would cover
        // the whole near side of the thumb. The clip limits it to the far half, and the saved
        // state lifts the clip again before the outline is stroked.
        const juce::Graphics::ScopedSaveState saved (g);
        if (isScrollbarVertical)
            g.reduceClipRegion (x + width / 2, y, width, height);
        else
            g.reduceClipRegion (x, y + height / 2, width, height);

        g.setGradientFill (gradient (juce::Colour (0x10000000), juce::Colours::transparentBlack, 0.6f, 1.0f));
        g.fillPath (thumb);
    }

    g.setColour (juce::Colour (0x4c000000));
    g.strokePath (thumb, juce::PathStrokeType (0.4f));
}

int StyleSheet::getDefaultScrollbarWidth()
{
    return 10;
}

//==============================================================================
void StyleSheet::drawComboBox (juce::Graphics& g, int, int, bool, int, int, int, int, juce::ComboBox& box)
{
    // The button rectangle passed in is ignored; everything is laid out from the box's own size.
    const int width = box.getWidth();
    const int height = box.getHeight();
    const auto W = (float) width;
    const auto H = (float) height;

    g.fillAll (box.findColour (backgroundDeepColourId).withAlpha ((juce::uint8) 0xa8));

    // Up and down arrows in the square at the right end (at the left when the box is taller than wide).
    const float m = juce::jmin (W, H);
    // For a 100 x 20 box m is 20 and d is 80. The upper arrow has its tip at (90, 5) and its base
    // at y 9, the lower one its tip at (90, 15) and its base at y 11. A box taller than wide gives
    // d = 0.
    const float d = W - m;
    juce::Path arrows;
    arrows.addTriangle (d + 0.5f * m, 0.2499999851f * m, d + 0.7f * m, 0.45f * m, d + 0.3f * m, 0.45f * m);
    arrows.addTriangle (d + 0.5f * m, 0.75f * m, d + 0.7f * m, 0.55f * m, d + 0.3f * m, 0.55f * m);

    auto arrowColour = box.findColour (textColourId);
    if (! box.isEnabled())
        arrowColour = arrowColour.withMultipliedAlpha (0.3f);
    g.setColour (arrowColour);
    g.fillPath (arrows);

    if (width >= 8 && height >= 8)
    {
        const auto panelLight = box.findColour (panelLightColourId);
        auto inner = panelLight.withMultipliedBrightness (0.5f);
        auto outer = panelLight.withRotatedHue (W / 15000.0f);

        // Child components count for hover and focus, so pointing at the text inside the box
        // lights the border too. The two effects multiply: hover and focus together raise the
        // outer colour by 1.25 x 1.5 = 1.875.
        if (box.isMouseOverOrDragging (true))
        {
            inner = inner.withMultipliedBrightness (1.2f);
            outer = outer.withMultipliedBrightness (1.25f);
        }
        if (box.hasKeyboardFocus (true))
        {
            outer = outer.withMultipliedBrightness (1.5f);
            inner = inner.withMultipliedBrightness (1.4f);
        }

        g.setGradientFill (radialFromOrigin (inner, outer, W, 2.0f * H / 3.0f));
        g.drawRect (juce::Rectangle<float> (0.5f, 0.5f, W - 1.0f, H - 1.0f), 1.0f);
    }

    // The shine is translucent and goes on last, over the background, arrows and border.
    drawShine (g, box, W, H);
}

void StyleSheet::drawShine (juce::Graphics& g, const juce::Component& tintSource, float w, float h)
{
    const auto tint = tintSource.findColour (textColourId).interpolatedWith (juce::Colours::white, 0.5f);
    // The outline is an L with two arms 12 pixels thick, lying 6 pixels inside the edges: one runs
    // along the top, the other down the left side, with curves where they meet.
    juce::Path band;
    band.startNewSubPath (6.0f, h - 6.0f);
    band.lineTo (6.0f, 12.0f);
    band.quadraticTo (4.0f, 4.0f, 12.0f, 6.0f);
    band.lineTo (w - 6.0f, 6.0f);
    band.lineTo (w - 6.0f, 18.0f);
    band.lineTo (w / 3.0f, 18.0f);
    band.quadraticTo (12.0f, 12.0f, 18.0f, h / 3.0f);
    band.lineTo (18.0f, h - 6.0f);
    band.closeSubPath();

    const auto start = tint.withAlpha ((juce::uint8) 0x1a);
    // The far colour is the same tint at alpha 0, so only the transparency changes along the fade.
    const auto end = tint.withAlpha ((juce::uint8) 0);
    // The band is filled twice, with one gradient fading mostly downward and the other mostly to
    // the right. The layers add up near the corner, and each arm keeps some shine from the
    // gradient that runs across it.
    g.setGradientFill (juce::ColourGradient (start, 0.0f, 0.0f, end, 6.0f, 24.0f, false));
    g.fillPath (band);
    g.setGradientFill (juce::ColourGradient (start, 0.0f, 0.0f, end, 24.0f, 6.0f, false));
    g.fillPath (band);
}

juce::Image StyleSheet::makeDragLabel (const juce::Component& colourSource, const juce::String& text)
{
    // The image starts cleared, so whatever lies outside the rounded panel stays transparent.
    juce::Image image (juce::Image::ARGB, 200, 20, true);
    juce::Graphics g (image);
    const auto panel = colourSource.findColour (panelColourId);
    g.setColour (panel);
    g.fillRoundedRectangle (1.0f, 1.0f, 198.0f, 18.0f, 4.0f);
    g.setGradientFill (juce::ColourGradient (panel.withMultipliedBrightness (1.35f), 40.0f, 4.0f,
                                             panel.withMultipliedBrightness (0.75f).withRotatedHue (200.0f / 15000.0f),
                                             180.0f, 18.0f, true));
    // The two outlines overlap to form one thicker rim: this one covers 0.75 to 2.25 pixels from
    // the edge and the next one 0 to 1.5.
    g.drawRoundedRectangle (1.5f, 1.5f, 197.0f, 17.0f, 4.0f, 1.5f);
    g.drawRoundedRectangle (0.75f, 0.75f, 198.5f, 18.5f, 4.0f, 1.5f);
    g.setColour (colourSource.findColour (textColourId));
    // The last argument lets a title too long for the 192 pixels end in an ellipsis.
    g.drawText (text, 4, 4, 192, 12, juce::Justification::centredLeft, true);
    g.setColour (colourSource.findColour (panelLightColourId));
    g.drawRect (0, 0, 200, 20, 1);
    return image;
}

//==============================================================================
void StyleSheet::drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                   float minSliderPos, float maxSliderPos, const juce::Slider::SliderStyle style,
                                   juce::Slider& slider)
{
    // Sliders of every other style keep the framework's drawing; the two-value styles are drawn
    // below as a bar between two markers.
    if (style != juce::Slider::TwoValueHorizontal && style != juce::Slider::TwoValueVertical)
    {
        LookAndFeel_V4::drawLinearSlider (g, x, y, width, height, sliderPos, minSliderPos, maxSliderPos, style,
                                          slider);
        return;
    }

    // These colours come from the style sheet itself, so colours set on the slider have no effect
    // on this drawing.
    const auto background = ownColourOrBlack (backgroundDeepColourId);
    const auto range = ownColourOrBlack (textColourId);

    // The bar takes the middle half of the height while the markers span all of it: a height of 20
    // gives a bar 10 high, starting 5 down.
    const auto barY = (float) (y + height / 4);
    const auto barHeight = (float) (height / 2);

    g.setColour (background.withAlpha ((juce::uint8) 0x80));
    g.fillRoundedRectangle ((float) x, barY, (float) width, barHeight, 4.0f);

    auto rangeColour = range.withAlpha ((juce::uint8) 0x80);
    auto markerColour = range;
    // The range fades through its alpha, but the markers stay opaque and darken instead, so both
    // ends remain clear on a disabled slider.
    if (! slider.isEnabled())
    {
        rangeColour = rangeColour.withMultipliedAlpha (0.5f);
        markerColour = markerColour.withMultipliedBrightness (0.5f);
    }

    g.setColour (rangeColour);
    // The positions are already in pixels. When both values are equal the bar has no width, and
    // the markers alone show the place.
    g.fillRoundedRectangle (minSliderPos, barY, maxSliderPos - minSliderPos, barHeight, 4.0f);

    g.setColour (markerColour);
    g.drawLine (minSliderPos, (float) y, minSliderPos, (float) (y + height), 3.0f);
    g.drawLine (maxSliderPos, (float) y, maxSliderPos, (float) (y + height), 3.0f);
}

void StyleSheet::drawRotarySlider (juce::Graphics&, int, int, int, int, float, float, float, juce::Slider&)
{
    // The program's knob widget paints itself; a plain rotary slider shows no knob.
}

//==============================================================================
void StyleSheet::drawCornerResizer (juce::Graphics& g, int w, int h, bool, bool)
{
    // Two thin lines run from the top and left edges toward the centre and stop 2 pixels short of
    // it. At 16 x 16 they are x 8 from y 0 to 6, and y 8 from x 0 to 6.
    const auto hw = (float) (w / 2);
    const auto hh = (float) (h / 2);

    g.setColour (ownColourOrBlack (textColourId));
    g.drawLine (hw, 0.0f, hw, hh - 2.0f, 0.5f);
    g.drawLine (0.0f, hh, hw - 2.0f, hh, 0.5f);
}

void StyleSheet::drawResizableFrame (juce::Graphics& g, int w, int h, const juce::BorderSize<int>& border)
{
    if (border.getTopAndBottom() + border.getLeftAndRight() == 0)
        return;

    const int innerWidth = w - border.getLeftAndRight();
    const int innerHeight = h - border.getTopAndBottom();

    // The clip that shuts out the content area must not outlast this method, so the state is
    // restored on return.
    const juce::Graphics::ScopedSaveState saved (g);
    g.excludeClipRegion ({ border.getLeft(), border.getTop(), innerWidth, innerHeight });
    g.setColour (ownColourOrBlack (backgroundColourId));
    // The line lies one pixel outside the content. With borders of 4 and a width of 100, the
    // content is 92 wide from x 4 and the line's rectangle 94 wide from x 3. The lower limit of 0
    // covers borders larger than the frame.
    g.drawRect (border.getLeft() - 1, border.getTop() - 1, juce::jmax (0, innerWidth + 2),
                juce::jmax (0, innerHeight + 2), 1);
}

//==============================================================================
int StyleSheet::getTabButtonBestWidth (juce::TabBarButton& button, int tabDepth)
{
    const juce::Font font ((float) tabDepth * 0.6f);
    const int textWidth = (int) std::ceil (font.getStringWidthFloat (button.getButtonText().trim()));
    const int width = textWidth + getTabButtonOverlap (tabDepth) * 2;
    // The 20 pixels are added after the limits, so they widen even the longest tab: at a depth of
    // 30 the result lies between 80 and 260.
    return juce::jlimit (tabDepth * 2, tabDepth * 8, width) + 20;
}

void StyleSheet::drawTableHeaderBackground (juce::Graphics& g, juce::TableHeaderComponent& header)
{
    const auto height = (float) header.getHeight();
    // The sheet's own colours are used here, so colours set on one header component do not show.
    const auto panel = ownColourOrBlack (panelColourId);

    g.setGradientFill (juce::ColourGradient (panel, 0.0f, 0.0f, ownColourOrBlack (panelLightColourId), 0.0f, height,
                                             false));
    g.fillAll();

    g.setColour (panel);
    g.drawLine (0.0f, height, (float) header.getWidth(), height);
}

void StyleSheet::drawTableHeaderColumn (juce::Graphics& g, juce::TableHeaderComponent&, const juce::String& columnName,
                                        int, int width, int height, bool, bool, int columnFlags)
{
    // The first letter alone is raised, the rest stays as given, and an empty name stays empty.
    // Just the drawn title changes, not the column's name in the header.
    auto title = columnName.substring (0, 1).toUpperCase() + columnName.substring (1);
    if (title.equalsIgnoreCase ("User_Name"))
        title = "User";

    g.setFont (juce::Font (13.0f, juce::Font::italic));
    g.setColour (storedPalette.text.withMultipliedAlpha (0.5f));
    g.drawText (title, juce::Rectangle<int> (4, 4, width - 8, height - 8), juce::Justification::centredLeft, false);

    const auto w = (float) width;
    const auto h = (float) height;

    if ((columnFlags & (juce::TableHeaderComponent::sortedForwards | juce::TableHeaderComponent::sortedBackwards)) != 0)
    {
        const float d = w - h;
        // One formula draws both directions by moving f across the middle. At a height of 20,
        // forwards puts the base at y 13 and the tip at y 7, pointing up; backwards swaps them to
        // 7 and 13, pointing down.
        const float f = (columnFlags & juce::TableHeaderComponent::sortedForwards) != 0 ? 0.35f : 0.65f;

        juce::Path arrow;
        arrow.addTriangle (d, h - f * h, d + 0.25f * h, f * h, d + 0.5f * h, h - f * h);
        g.setColour (storedPalette.accent);
        g.fillPath (arrow);
    }

    // The divider keeps 3 pixels free above and below, so 7 is the smallest height that leaves it
    // at least one pixel long.
    if (height >= 7)
    {
        g.setColour (ownColourOrBlack (panelColourId));
        g.fillRect (width - 1, 3, 1, height - 6);
    }
}
} // namespace vexley
