#pragma once

// The parameter editor: a parameter's current range inside its maximum range, the MIDI messages received
// lately (MidiMonitor) with a "learn" button that maps the one picked, and the parameter's mappings
// (ParameterEditor::MidiMapUI), whose "fine" mode a click switches.

#include "core/ParameterReferencer.h"
#include "foundation/globals.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace vexley
{
/** The latest MIDI messages the plug-in received, newest first, from the shared MIDI history (read lock-free,
    each entry whole); a click picks one. Repaints every 100 ms. Message thread. */
class MidiMonitor : public juce::Component,
                    public juce::Timer
{
public:
    MidiMonitor();
    ~MidiMonitor() override;

    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void timerCallback() override;

    /** The messages that came, newest first (none at first, at most MidiHistory::size). */
    juce::Array<juce::MidiMessage> newestFirst() const;

    /** Picks the message row r shows now (the (r + 1)-th newest); a row that shows none picks nothing. */
    void selectRow (int row);

    static constexpr int rowHeight = 20;
    static constexpr int shownRows = 10;

    juce::SharedResourcePointer<MySharedData> sharedData;
    juce::MidiMessage selected; // the message picked by the last click; at first the empty SysEx F0 F7

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MidiMonitor)
};

/** The panel for one parameter (420 × 400), shown in a SettingsWindow. The parameter must outlive it (its
    window is closed by the processor that owns the parameter). Message thread. */
class ParameterEditor : public juce::Component
{
public:
    /** The parameter's mappings; a click on a row switches "fine" for every mapping of the same control. */
    class MidiMapUI : public juce::Component
    {
    public:
        explicit MidiMapUI (MidiParam* p) : param (p) {}

        void mouseDown (const juce::MouseEvent&) override;
        void paint (juce::Graphics&) override;

        /** Switches "fine" of row i's mapping and of every mapping of the same control; nothing past the last. */
        void toggleRow (int row);

        static constexpr int rowHeight = 22;

        MidiParam* param;
    };

    explicit ParameterEditor (MidiParam* param);
    ~ParameterEditor() override;

    void paint (juce::Graphics&) override {}
    void resized() override;

    /** Sets the parameter's current range from the thumbs: their proportions (lo limited to 0..0.99, hi to
        0.1..1 and above lo) taken through the parameter's normalised range. Called for a user's drag. */
    void takeRangeFromThumbs();

    /** Maps the monitor's selected message to the parameter when it is a note or controller message. */
    void learnSelected();

    /** The value a learnt mapping takes: a note-on's velocity / 127, 0 for a note-off or velocity 0, a
        controller's value 0..127 (0 below 4). */
    static float learnValueOf (const juce::MidiMessage& m);

    MidiParam* param;
    juce::Slider rangeSlider;
    juce::TextButton learnButton { "learn" };
    MidiMonitor monitor;
    MidiMapUI mapView;

private:
    bool userIsDragging() const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ParameterEditor)
};
} // namespace vexley
