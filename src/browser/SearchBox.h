#pragma once

// The search field of the search panel: a one-line label edited in place that shows a placeholder while
// empty, clears itself when clicked in the square at its right end, and draws either a magnifier with the
// word "Search" or the typed text with a red "X".

#include <juce_gui_basics/juce_gui_basics.h>

namespace vexley
{
/** The search field. Message thread only. */
class SearchBox : public juce::Label
{
public:
    SearchBox (const juce::String& componentName = "search", const juce::String& placeholderText = "search");
    ~SearchBox() override;

    void mouseDown (const juce::MouseEvent& e) override;
    void paint (juce::Graphics& g) override;
    void textWasChanged() override;
    void editorShown (juce::TextEditor* editor) override;

    /** Whether a click at x lies in the clear zone (x > w - h). */
    bool isInClearZone (int x) const noexcept { return x > getWidth() - getHeight(); }

    /** Whether paint shows the magnifier and "Search" for this text (it holds "search" in any case, or only
        blanks). */
    static bool showsMagnifier (const juce::String& text);

    juce::String placeholder;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SearchBox)
};
} // namespace vexley
