#include "widgets/OV_Combobox.h"

namespace vexley
{
namespace
{
constexpr int backgroundDeepColourId = 10034;
constexpr int panelLightColourId = 10020;
constexpr int contrastTintColourId = 10002;
constexpr int textColourId = 10006;
constexpr int seedSaturatedColourId = 10021;

bool hasFocusWithin (const juce::Component& c)
{
    return c.hasKeyboardFocus (true);
}
} // namespace

void paintBorder (juce::Graphics& g, juce::Component* component)
{
    if (component == nullptr)
        return;

    const int w = component->getWidth();
    const int h = component->getHeight();

    if (w < 8 || h < 8)
        return;

    const auto base = component->findColour (panelLightColourId);
    auto start = base.withMultipliedBrightness (0.5f);
    auto end = base.withRotatedHue ((float) w / 15000.0f);

    if (component->isMouseOverOrDragging (true))
    {
        start = start.withMultipliedBrightness (1.2f);
        end = end.withMultipliedBrightness (1.25f);
    }

    if (hasFocusWithin (*component))
    {
        end = end.withMultipliedBrightness (1.5f);
        start = start.withMultipliedBrightness (1.4f);
    }

    g.setGradientFill (juce::ColourGradient (start, 0.0f, 0.0f, end, (float) w, 2.0f * (float) h / 3.0f, true));
    g.drawRect (juce::Rectangle<float> (0.5f, 0.5f, (float) w - 1.0f, (float) h - 1.0f), 1.0f);
}

void paintShine (juce::Graphics& g, juce::Component* component)
{
    if (component == nullptr)
        return;

    const float w = (float) component->getWidth();
    const float h = (float) component->getHeight();

    const auto tint = component->findColour (textColourId).interpolatedWith (juce::Colours::white, 0.5f);
    const auto s = tint.withAlpha ((juce::uint8) 0x1a);
    const auto e = tint.withAlpha (0.0f);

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

    g.setGradientFill (juce::ColourGradient (s, 0.0f, 0.0f, e, 6.0f, 24.0f, false));
    g.fillPath (band);
    g.setGradientFill (juce::ColourGradient (s, 0.0f, 0.0f, e, 24.0f, 6.0f, false));
    g.fillPath (band);
}

//==============================================================================
OV_IconComboBox::OV_IconComboBox (const juce::String& name)
{
    setName (name);
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

OV_IconComboBox::~OV_IconComboBox()
{
    while (! icons.isEmpty())
        icons.removeLast();
}

void OV_IconComboBox::addIconItem (juce::DrawablePath& icon)
{
    auto* copy = icons.add (new juce::DrawablePath (icon));
    copy->setStrokeThickness (2.0f);
    copy->setStrokeFill (juce::FillType (findColour (seedSaturatedColourId).withBrightness (0.8f)));
    copy->setFill (juce::FillType (juce::Colours::transparentBlack));
}

void OV_IconComboBox::myMenuCallback (int result, OV_IconComboBox* box)
{
    if (result == 0 || box == nullptr || result - 1 == box->selectedIndex)
        return;

    box->selectedIndex = result - 1;
    box->repaint();
    box->sendChangeMessage();
}

juce::PopupMenu OV_IconComboBox::createIconMenu() const
{
    juce::PopupMenu menu;

    for (int i = 0; i < icons.size(); ++i)
        menu.addCustomItem (i + 1, std::make_unique<CustomMenuItem> (icons[i], juce::String(), 0), nullptr, "title");

    return menu;
}

void OV_IconComboBox::mouseDown (const juce::MouseEvent&)
{
    const auto options = juce::PopupMenu::Options()
                             .withTargetComponent (this)
                             .withMinimumWidth (getWidth())
                             .withMaximumNumColumns (1)
                             .withStandardItemHeight (juce::jlimit (12, 24, getHeight()));

    createIconMenu().showMenuAsync (options, juce::ModalCallbackFunction::forComponent (myMenuCallback, this));
}

void OV_IconComboBox::paint (juce::Graphics& g)
{
    const int w = getWidth();
    const int h = getHeight();

    if (w < 10 || h < 10)
        return;

    const auto well = findColour (backgroundDeepColourId);
    const juce::Rectangle<int> wellArea (2, 2, w - 4, h - 4);
    g.setColour (well);
    g.fillRect (wellArea);

    if (icons.isEmpty() || w < 15 || ! juce::isPositiveAndBelow (selectedIndex, icons.size()))
        return;

    icons[selectedIndex]->drawWithin (g, juce::Rectangle<float> (10.0f, 6.0f, (float) juce::jmax (w - 20, 0),
                                                                  (float) juce::jmax (h - 12, 0)),
                                      juce::RectanglePlacement::stretchToFit, 1.0f);

    g.setGradientFill (juce::ColourGradient (juce::Colours::transparentBlack, (float) (w / 2), (float) (h / 2),
                                             well, (float) w, (float) (h / 2), true));
    g.fillRect (wellArea);

    paintBorder (g, this);
    paintShine (g, this);
}

void OV_IconComboBox::resized()
{
    const double halfWidth = getWidth() * 0.5;

    if (getHeight() > halfWidth)
        setBounds (getX(), getY(), getWidth(), (int) halfWidth);
}

void OV_IconComboBox::colourChanged()
{
    const auto stroke = findColour (textColourId).withBrightness (0.8f);

    for (auto* icon : icons)
    {
        icon->setStrokeFill (juce::FillType (stroke));
        icon->repaint();
    }
}

//==============================================================================
CustomMenuItem::CustomMenuItem (juce::DrawablePath* source, const juce::String& rowText, int highlighted)
    : juce::PopupMenu::CustomComponent (true), text (rowText), highlight (highlighted != 0)
{
    jassert (source != nullptr);

    if (source != nullptr)
    {
        icon.setPath (source->getPath());
        icon.setStrokeFill (source->getStrokeFill());
        icon.setFill (source->getFill());
    }

    icon.setStrokeThickness (1.0f);
}

CustomMenuItem::~CustomMenuItem() = default;

void CustomMenuItem::getIdealSize (int& idealWidth, int& idealHeight)
{
    idealWidth = 100;
    idealHeight = 25;
}

void CustomMenuItem::paint (juce::Graphics& g)
{
    const int w = getWidth();
    const int h = getHeight();
    const juce::Rectangle<int> rowArea (2, 2, w - 4, h - 4);
    const auto tint = findColour (contrastTintColourId);

    if (isMouseOverOrDragging (true) || isItemHighlighted())
    {
        g.setColour (tint.withAlpha ((juce::uint8) 0x80));
        g.fillRect (rowArea);
    }

    if (highlight)
    {
        g.setColour (tint.withRotatedHue (0.15f).withAlpha ((juce::uint8) 0x80));
        g.fillRect (rowArea);
    }

    if (text.isNotEmpty())
    {
        const float s = (float) juce::jmax (h - 12, 0);
        icon.drawWithin (g, juce::Rectangle<float> (6.0f, 6.0f, s, s), juce::RectanglePlacement::xMid, 1.0f);
        g.setColour (findColour (textColourId));
        g.drawText (text, juce::Rectangle<int> (h, 0, w - h, h), juce::Justification::left, true);
    }
    else
    {
        icon.drawWithin (g, juce::Rectangle<float> (10.0f, 3.0f, (float) juce::jmax (w - 20, 0), (float) juce::jmax (h - 6, 0)),
                         juce::RectanglePlacement::stretchToFit, 1.0f);
    }
}

//==============================================================================
OV_ComboBox::~OV_ComboBox() = default;

void OV_ComboBox::colourChanged()
{
    for (auto* child : getChildren())
        copyAllExplicitColoursTo (*child);
}
} // namespace vexley
