/*
 * Edits a search text in place and draws the box around it. A press blanks the placeholder or, in
 * the square at the right end, clears the whole text. An emptied text turns back into the
 * placeholder through textWasChanged, so getText() gives the placeholder for an empty search.
 * paint picks its picture from the text through showsMagnifier.
 */
#include "browser/SearchBox.h"

#include "foundation/Style.h"
#include "widgets/OV_Combobox.h"

namespace vexley
{
SearchBox::SearchBox (const juce::String& componentName, const juce::String& placeholderText)
    : juce::Label (componentName, placeholderText), placeholder (placeholderText)
{
    setJustificationType (juce::Justification::centred);
    // Edits on a single click, not on a double click, and keeps the typed text when the focus is
    // lost.
    setEditable (true, false, false);
    setColour (juce::Label::textColourId, findColour (StyleSheet::textColourId));
}

SearchBox::~SearchBox() = default;

void SearchBox::mouseDown (const juce::MouseEvent& e)
{
    // The editor that opens on mouse-up starts from a blank rather than from the placeholder.
    if (getText() == placeholder)
        setText (" ", juce::dontSendNotification);

    // In a box 200 wide and 24 high a press at x = 190 lies beyond 176: "bass" becomes empty,
    // JUCE's Label calls textWasChanged, and that puts the placeholder back.
    if (isInClearZone (e.getPosition().x))
        setText ({}, juce::sendNotification);
}

void SearchBox::textWasChanged()
{
    if (getText().isEmpty())
        setText (placeholder, juce::sendNotification);
}

void SearchBox::editorShown (juce::TextEditor* editor)
{
    if (editor == nullptr)
        return;
    editor->setColour (juce::TextEditor::backgroundColourId, findColour (StyleSheet::backgroundColourId));
    // paint() stores the style's text colour under this id on the label itself, and the editor
    // takes it from there.
    editor->setColour (juce::TextEditor::textColourId, findColour (juce::TextEditor::textColourId));
}

// Both resting texts count as empty: the default placeholder "search" and the single blank that
// mouseDown sets.
bool SearchBox::showsMagnifier (const juce::String& text)
{
    return text.containsIgnoreCase ("search") || text.trim().isEmpty();
}

void SearchBox::paint (juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    setColour (juce::TextEditor::textColourId, findColour (StyleSheet::textColourId));
    const auto c = findColour (StyleSheet::backgroundColourId).withBrightness (0.8f);

    if (getCurrentTextEditor() == nullptr)
    {
        g.setColour (isEnabled() ? c : c.withMultipliedAlpha (0.5f));
        g.setFont (getFont());
        const auto area = getBorderSize().subtractedFrom (getLocalBounds());
        g.drawFittedText (getText(), area, juce::Justification::centred,
                          juce::jmax (1, (int) ((float) h / getFont().getHeight())), getMinimumHorizontalScale());
    }

    g.setColour (findColour (StyleSheet::backgroundDeepColourId));
    g.fillRect (1, 1, w - 2, h - 2);
    g.setColour (c);

    const auto textArea = juce::Rectangle<int> (4, 2, w - 8, h - 4);
    if (showsMagnifier (getText()))
    {
        if (auto* icons = dynamic_cast<IconSet*> (&getLookAndFeel()))
        {
            auto path = icons->searchIcon.getPath();
            const auto bounds = path.getBounds();
            // For a box of 200 by 24 the icon fits a square of 14 at x = 181, y = 5. Below a
            // height of 11 the side would be 0 or less, and bounds without area cannot be scaled
            // to fit. The path is a copy, so the shared icon keeps its size.
            const int s = h - 10;
            if (h >= 11 && bounds.getWidth() > 0 && bounds.getHeight() > 0)
                path.applyTransform (juce::RectanglePlacement (juce::RectanglePlacement::centred)
                                         .getTransformToFit (bounds, juce::Rectangle<float> ((float) (w - s - 5), 5.0f,
                                                                                             (float) s, (float) s)));
            g.strokePath (path, juce::PathStrokeType (1.3f, juce::PathStrokeType::curved));
        }
        g.drawText ("Search", textArea, juce::Justification::centredLeft, false);
    }
    else
    {
        g.drawText (getText(), textArea, juce::Justification::centredLeft, false);
        g.setColour (juce::Colours::darkred.interpolatedWith (juce::Colours::darkgrey, 0.66f));
        g.setFont (juce::Font ((float) (h - 4)));
        // The same square that isInClearZone tests, from w - h to the right edge; the two have to
        // change together.
        g.drawText ("X", juce::Rectangle<int> (w - h, 0, h, h), juce::Justification::centred, false);
    }

    paintBorder (g, this);
}
} // namespace vexley
