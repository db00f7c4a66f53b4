/*
 * Draws and operates a two-state parameter switch. Value reports arrive through the attachment and
 * merely repaint, since painting reads the value object afresh; change messages go through
 * refreshUI, which recomputes the glow and the tile colour. A press either opens the menu or
 * starts a gesture and flips the value, and the release ends that gesture unless the menu took the
 * press. The constructor settles the parameter pointer first, because the later steps dereference
 * it without a check.
 */
#include "widgets/OV_buttons.h"

#include "core/ParameterAutomator.h"

namespace vexley
{
namespace
{
constexpr int contrastTintColourId = 10002;
constexpr int textColourId = 10006;
constexpr int seedSaturatedColourId = 10021;
} // namespace

OV_Button::OV_Button (MidiParam* p)
{
    if (p == nullptr)
    {
        privateParam = std::make_unique<MidiParam> ("none", juce::NormalisableRange<float> (0.0f, 1.0f, 0.0f, 1.0f));
        p = privateParam.get();
    }

    param = p;
    setName (param->getName (10));

    const auto* vo = param->getValueObject();
    const auto colour = vo != nullptr ? vo->colour : juce::Colours::white;
    // Halves the alpha: an opaque 255 gives 127.5, rounded to 128. The uint8 cast selects the
    // overload that takes 0 to 255 rather than the float one that takes 0 to 1.
    setColour (juce::TextButton::buttonOnColourId,
               colour.withAlpha ((juce::uint8) juce::jmin (255, juce::roundToInt (colour.getAlpha() * 0.5f))));

    glow.setGlowProperties (2.0f, juce::Colours::white);
    attachment = std::make_unique<ParamAttachment> (*param, [this] (float) { repaint(); });
    attachment->sendInitialUpdate();
    setRepaintsOnMouseActivity (true);
    param->addChangeListener (this);
    refreshUI();
}

OV_Button::~OV_Button()
{
    param->removeChangeListener (this);
    attachment.reset();
    // The component holds a bare pointer to the glow member, which is destroyed before the
    // Component base, so it is detached here.
    setComponentEffect (nullptr);
}

void OV_Button::refreshUI()
{
    glowState = LearnGlow::of (*param);

    // MIDI learn takes precedence: a running automator supplies its glow only when the learn state
    // gave none.
    if (glowState.radius == 0.0f)
        if (const auto* a = param->getAutomator(); a != nullptr && a->isAutomating())
            glowState = { 3.0f, findColour (contrastTintColourId).interpolatedWith (juce::Colours::blue, 0.5f) };

    glow.setGlowProperties (glowState.radius, glowState.colour);

    // Without a glow there is no effect at all: an installed one renders the widget offscreen on every paint
    // and tints its soft edges even at radius 0.
    setComponentEffect (glowState.radius > 0.0f ? &glow : nullptr);

    if (const auto* vo = param->getValueObject())
        setColour (juce::TextButton::buttonColourId, vo->colour);

    repaint();
}

void OV_Button::changeListenerCallback (juce::ChangeBroadcaster*)
{
    refreshUI();
}

void OV_Button::mouseDown (const juce::MouseEvent&)
{
    menuOpenedOnDown = false;

    if (! isEnabled())
        return;

    if (param->displayMenuIfAppropriate (this))
    {
        menuOpenedOnDown = true;
        return;
    }

    const auto* vo = param->getValueObject();
    // Only an exact 0 flips to 1; an intermediate 0.3 goes to 0. Without a value object n stays 0,
    // so a press sends 1.
    const float n = vo != nullptr ? param->convertTo0to1 (vo->getValue()) : 0.0f;
    param->startGesture();
    param->updateValue (n == 0.0f ? 1.0f : 0.0f, false, 0.0);
    repaint();
}

void OV_Button::mouseUp (const juce::MouseEvent&)
{
    // The press that opened the menu owns this click; a second menu would open while the key is still held.
    if (std::exchange (menuOpenedOnDown, false))
        return;

    param->endGesture();
    repaint();
}

void OV_Button::paint (juce::Graphics& g)
{
    refreshColors();

    const int w = getWidth();
    const int h = getHeight();
    const auto* vo = param->getValueObject();
    const bool on = vo != nullptr && vo->getValue() > 0.0f;

    juce::DrawablePath icon;

    if (vo != nullptr)
    {
        // With no separate on-icon, the ordinary icon and its colours serve both states.
        const bool useOnIcon = on && ! vo->onIcon.isEmpty();
        icon.setPath (useOnIcon ? vo->onIcon : vo->icon);
        icon.setFill (useOnIcon ? vo->onIconFill : vo->iconFill);
        icon.setStrokeFill (useOnIcon ? vo->onIconStroke : vo->iconStroke);
    }

    icon.setStrokeType (juce::PathStrokeType (1.0f, juce::PathStrokeType::curved, juce::PathStrokeType::butt));
    // A path without length counts as no icon, and the name is drawn instead.
    const bool hasIcon = icon.getPath().getLength (juce::AffineTransform(), 1.0f) > 0.0f;

    if (w >= 10 && h >= 10)
    {
        const auto base = findColour (isMouseButtonDown() ? juce::TextButton::buttonOnColourId
                                                          : juce::TextButton::buttonColourId);
        // The caps leave headroom for the state boosts below. A base brightness of 0.8 becomes
        // 0.5; enabled and off gives (0.5 + 0.2) * 0.75 = 0.525, while enabled, hovered and on
        // reaches 1.1 and is clamped to 1.
        float bright = juce::jlimit (0.0f, 0.5f, base.getBrightness());
        float sat = juce::jlimit (0.0f, 0.3f, base.getSaturation());
        float alpha = juce::jmin (0.6f, base.getFloatAlpha());

        if (isMouseOverOrDragging())
            bright += 0.2f;
        if (isEnabled())
            bright += 0.2f;

        if (on)
        {
            sat += 0.4f;
            bright += 0.2f;
        }
        else
        {
            bright *= 0.75f;
            alpha *= 0.5f;
        }

        const auto c1 = base.withBrightness (juce::jlimit (0.0f, 1.0f, bright))
                            .withSaturation (juce::jlimit (0.0f, 0.7f, sat))
                            .withAlpha (alpha)
                            .withRotatedHue ((float) (getX() + getY()) / 15000.0f);
        const auto c2 = c1.withMultipliedBrightness (0.7f);
        // Integer division: a height of 30 gives a radius of 8, and the minimum height of 10 gives
        // 1. Much smaller tiles would make it negative.
        const float corner = (float) (h / 3 - 2);

        g.setGradientFill (juce::ColourGradient (c1, 0.0f, 0.0f, c2, (float) w, (float) h, true));
        g.fillRoundedRectangle (1.0f, 1.0f, (float) w - 1.0f, (float) h - 1.0f, corner);
        g.setGradientFill (juce::ColourGradient (c1, 0.0f, 0.0f, c1.withMultipliedBrightness (0.3f), (float) w, (float) h, true));
        g.drawRoundedRectangle (1.0f, 1.0f, (float) w - 2.0f, (float) h - 2.0f, corner, 1.0f);
    }

    const auto displayColour = vo != nullptr ? vo->colour : juce::Colours::white;
    const auto strokeColour = icon.getStrokeFill().colour;
    // A fully transparent parameter colour counts as unset and falls back to the icon's stroke, or
    // to the text colour when there is no icon.
    auto t = displayColour.getAlpha() > 0 ? displayColour : (hasIcon ? strokeColour : findColour (textColourId));

    const bool darkTheme = juce::LookAndFeel::getDefaultLookAndFeel().findColour (seedSaturatedColourId).getBrightness() < 0.5f;
    // Keeps contrast with the theme: a brightness of 0.5 rises to 0.75 on a dark one and drops to
    // 0.25 on a light one.
    t = t.withBrightness (darkTheme ? juce::jlimit (0.75f, 1.0f, t.getBrightness()) : juce::jlimit (0.0f, 0.25f, t.getBrightness()));

    // Capped before the on/off scaling, so a name's saturation ends at no more than 0.5 when on
    // and 0.125 when off.
    if (! hasIcon && t.getSaturation() > 0.25f)
        t = t.withSaturation (0.25f);

    if (on)
    {
        t = t.withMultipliedSaturation (2.0f);
    }
    else
    {
        t = t.withMultipliedSaturation (0.5f);

        if (param->alternateColour)
            t = t.withRotatedHue (0.1f).withBrightness (0.8f);
    }

    const int s = juce::jmin (w / 5, h / 5);

    if (hasIcon)
    {
        // Both colours are mixed halfway with the icon's own, and the fill is kept at about 30%
        // opacity (76 of 255). Only the local drawable changes, not the value object's icon.
        icon.setStrokeFill (juce::FillType (t.interpolatedWith (strokeColour, 0.5f)));
        icon.setFill (juce::FillType (t.interpolatedWith (icon.getFill().colour, 0.5f).withAlpha ((juce::uint8) 0x4c)));
        icon.drawWithin (g, juce::Rectangle<float> ((float) s, (float) s, (float) (w - 2 * s), (float) (h - 2 * s)),
                         juce::RectanglePlacement::centred, 1.0f);
    }
    else if (w >= 10 && h >= 10)
    {
        // The text colour's brightness replaces the one computed above; only hue and saturation
        // carry over.
        g.setColour (t.withBrightness (findColour (textColourId).getBrightness()));
        g.setFont (juce::Font (10.0f));
        g.drawText (param->getName (100), juce::Rectangle<int> (s / 2, s / 2, w - 2 * s, h - 2 * s),
                    juce::Justification::centred, true);
    }
}
} // namespace vexley
