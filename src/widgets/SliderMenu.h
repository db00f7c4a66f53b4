#pragma once

// The slider's right-click menu (MIDI learn, beat quantisation, inversion) and the beat quantisation menu.

#include <juce_gui_basics/juce_gui_basics.h>

namespace vexley
{
class OV_Slider;

namespace Q_Functions
{
/** The beat quantisation rows ("none" 50000, "dotted" 50002, "straight" 50003, "triplets" 50004, "common"
    50005, "all ints" 50006), the row of current ticked ("none" for 0 or less). With pitch set: an empty
    menu, since no menu offers scale quantisation. */
juce::PopupMenu getMenu (int current, bool pitch);
} // namespace Q_Functions

/** Result ids of the slider menu. Mapping rows carry ids of their own that do nothing. */
enum SliderMenuIds
{
    invertItem = 11,
    parameterEditorItem = 12,
    addMidiTriggerItem = 221,
    clearShortcutsItem = 222,
    beatStepItemBase = 50000,
    firstMappingRowItem = 100000
};

/** The menu of a popup click on slider: "Midi Learn" (arm, clear, "Mapped:" rows newest first), "Quantization"
    when the parameter is beat-capable, then "Invert" (or "Hamster Style (inverted)" on a slider named
    "Crossfade"), then "Edit Parameter..." (12). */
juce::PopupMenu createSliderMenu (OV_Slider& slider);

/** Shows createSliderMenu asynchronously at the mouse; the result reaches myMenuCallback. */
void showSliderMenu (OV_Slider& slider);

/** Applies a slider menu result; 0 or less, a null (deleted) slider and unnamed ids do nothing. */
void myMenuCallback (int result, OV_Slider* slider);
} // namespace vexley
