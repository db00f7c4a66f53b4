#pragma once

// The parameter slider: a knob, or a horizontal or vertical bar when clearly wider or taller than square,
// bound to one MidiParam, with its name and value caption and its right-click menu.

#include "core/ParameterReferencer.h"
#include "foundation/ColorShiftingComponent.h"
#include "widgets/NameAndValueLabel.h"
#include "widgets/ParamAttachment.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace vexley
{
/** Data shared by the parameter-bound widgets: the owning parameter list and a name. Nothing reads them yet. */
class ParamLinkableComponent
{
public:
    ObjectWithParamArray* paramOwner = nullptr;
    juce::String linkName { "noname" };
};

/** The glow radius and colour that tell a parameter's MIDI-learn state: green while learning without a
    mapping, orange while learning with one; radius 0 otherwise. */
struct LearnGlow
{
    float radius = 0.0f;
    juce::Colour colour { juce::Colours::blue };

    static LearnGlow of (const MidiParam& param);
};

/** The slider of every continuous parameter. Shows the value, the live value while modulation or automation
    moves it, a narrowed range, the MIDI-learn state and the disabled state; dragged (finer with any modifier
    key), reset by a double click, typed into after a command-click (control on Linux), and opens the slider
    menu on a right click.

    Values that the audio thread writes (value, modulation base, automator state, published ranges) are read
    lock-free; it repaints on a value change or change message, on mouse activity, and every 33 ms only while
    its parameter's automator runs. Message thread only. */
class OV_Slider : public ColorShiftingComponent,
                  public juce::ChangeListener,
                  public ParamLinkableComponent,
                  public juce::SettableTooltipClient,
                  public juce::Timer,
                  public juce::Label::Listener
{
public:
    /** A null parameter gets a private one named "none" (range 0..1), owned and freed by the slider. */
    explicit OV_Slider (MidiParam* param);
    ~OV_Slider() override;

    /** Binds to another parameter (null: a private one): moves the change listener, the slider's and the
        label's value attachments, and refreshes. */
    void setParam (MidiParam* newParam);
    MidiParam* getMidiParam() const noexcept { return param; }

    void refreshUI();
    void showLabels();
    void toggleInverted();
    void updateValue (const juce::MouseEvent&);

    NameAndValueLabel* getValueLabel() const noexcept { return valueLabel.get(); }
    const LearnGlow& getGlow() const noexcept { return glowState; }

    /** Shape rules: a horizontal bar when w >= 1.5 h; a vertical bar for dragging and label layout when
        h >= 1.5 w, for painting only when h > 1.5 w; keepKnob keeps the knob. */
    bool isHorizontalBar() const noexcept;
    bool isVerticalForLayout() const noexcept;
    bool paintsVerticalBar() const noexcept;

    /** Opens the parameter editor for a slider (menu id 12); set by the window kit. */
    static std::function<void (OV_Slider&)> parameterEditorOpener;

    //==============================================================================
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void setVisible (bool shouldBeVisible) override;
    void lookAndFeelChanged() override;
    void enablementChanged() override;
    void paint (juce::Graphics&) override;
    void focusLost (FocusChangeType) override;
    void resized() override;
    void editorHidden (juce::Label*, juce::TextEditor&) override;
    void labelTextChanged (juce::Label*) override;
    void timerCallback() override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    void paint_bar_horizontal (juce::Graphics&);
    void paint_bar_vertical (juce::Graphics&);

    bool keepKnob = false;
    float dragStartValue = 0.0f;
    juce::Colour darkColour, midColour, mainColour;

private:
    void bind (MidiParam* newParam);
    void paintKnob (juce::Graphics&, float v, float u);
    void paintBar (juce::Graphics&, bool vertical, float v, float u);
    juce::Point<float> lightOffset (float kx, float ky) const;
    float liveValue() const;

    juce::GlowEffect glow;
    LearnGlow glowState;
    std::unique_ptr<MidiParam> privateParam;
    MidiParam* param = nullptr;
    std::unique_ptr<ParamAttachment> attachment;
    std::unique_ptr<NameAndValueLabel> valueLabel;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OV_Slider)
};
} // namespace vexley
