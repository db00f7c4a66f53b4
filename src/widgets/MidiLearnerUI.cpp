/*
 * Draws the MIDI messages received lately and turns the one the user clicks into a mapping of a
 * parameter. The monitor reads the shared history afresh for each paint and click and keeps a copy
 * of the picked message; the learn button hands that copy to the parameter, and the mapping view
 * then repaints from the parameter's own list. The range slider works apart from this: a drag of
 * its thumbs is taken through the normalised range into the parameter's current range.
 */
#include "widgets/MidiLearnerUI.h"

#include "foundation/Style.h"

namespace vexley
{
namespace
{
// Status bytes 0x80 to 0x9F are note-off and note-on on the sixteen channels, so a note-on with
// velocity 0 counts too. The size is tested first because callers go on to read the note number
// from the second byte.
bool isNote (const juce::MidiMessage& m)
{
    return m.getRawDataSize() >= 2 && m.getRawData()[0] >= 0x80 && m.getRawData()[0] <= 0x9F;
}

/** Same channel and same controller, or same channel and same note. */
bool sameChannelAndControl (const juce::MidiMessage& a, const juce::MidiMessage& b)
{
    // A controller paired with a note falls through to the note test and fails there, so
    // controller 60 does not match note 60.
    if (a.isController() && b.isController())
        return a.getChannel() == b.getChannel() && a.getControllerNumber() == b.getControllerNumber();

    return isNote (a) && isNote (b) && a.getChannel() == b.getChannel() && a.getNoteNumber() == b.getNoteNumber();
}
} // namespace

//==============================================================================
MidiMonitor::MidiMonitor()
{
    startTimer (100);
}

MidiMonitor::~MidiMonitor()
{
    stopTimer();
}

juce::Array<juce::MidiMessage> MidiMonitor::newestFirst() const
{
    // One pass over the ring; each entry is read whole, so a message arriving meanwhile is either in or not.
    auto oldestFirst = sharedData->midiHistory.getOldestFirst();
    juce::Array<juce::MidiMessage> result;
    result.ensureStorageAllocated (oldestFirst.size());

    for (int i = oldestFirst.size(); --i >= 0;)
        result.add (oldestFirst.getReference (i));

    return result;
}

void MidiMonitor::selectRow (int row)
{
    const auto messages = newestFirst();
    // Keeps a copy of the message, not the row number: rows move down as messages arrive, and the
    // pick must stay with its message.
    if (juce::isPositiveAndBelow (row, messages.size()))
        selected = messages.getReference (row);
}

void MidiMonitor::mouseDown (const juce::MouseEvent& e)
{
    // With rows 20 high, a click at y = 45 gives 45 / 20 = row 2, the third newest.
    selectRow (juce::roundToInt (e.position.y) / rowHeight);
}

void MidiMonitor::timerCallback()
{
    repaint();
}

void MidiMonitor::paint (juce::Graphics& g)
{
    g.fillAll (findColour (StyleSheet::backgroundDeepColourId));
    const auto messages = newestFirst();
    if (messages.isEmpty())
        return;

    const auto text = findColour (StyleSheet::textColourId);

    // Too low for a list, so the newest message alone fills the strip.
    if (getHeight() < 26)
    {
        g.setColour (text);
        g.drawFittedText (messages.getReference (0).getDescription(), getLocalBounds(), juce::Justification::centred, 1);
        return;
    }

    for (int r = 0; r < shownRows && r < messages.size(); ++r)
    {
        const auto& m = messages.getReference (r);
        // Marks each shown message of the picked control, whatever its value, so later moves of
        // the same knob or key light up as well. Before the first click nothing matches, as
        // selected is then neither note nor controller.
        g.setColour (sameChannelAndControl (m, selected) ? findColour (StyleSheet::accentColourId) : text);
        g.drawFittedText (m.getDescription(), 4, rowHeight * r, getWidth() - 8, 22,
                          juce::Justification::centredLeft, 1);
    }
}

//==============================================================================
void ParameterEditor::MidiMapUI::paint (juce::Graphics& g)
{
    g.fillAll (findColour (StyleSheet::backgroundDeepColourId));

    if (param == nullptr)
        return;

    const auto mappings = param->getMappings();
    for (int i = 0; i < mappings.size(); ++i)
    {
        const auto& m = mappings.getReference (i);
        g.setColour (m.fine ? juce::Colours::green : juce::Colours::white);
        g.drawText (m.message.getDescription(), 4, 2 + rowHeight * i, getWidth() - 8, 20,
                    juce::Justification::centredLeft, true);
    }
}

void ParameterEditor::MidiMapUI::mouseDown (const juce::MouseEvent& e)
{
    toggleRow (juce::roundToInt (e.position.y) / rowHeight);
}

void ParameterEditor::MidiMapUI::toggleRow (int row)
{
    if (param == nullptr)
        return;

    const auto mappings = param->getMappings();
    if (! juce::isPositiveAndBelow (row, mappings.size()))
        return;

    // m points into the local list, so it stays valid while the parameter replaces its own.
    const auto& m = mappings.getReference (row);
    // The learner publishes a new mapping list: the audio thread's matching never sees one change under it.
    param->setFineForMatching (m.message, ! m.fine);
    repaint();
}

//==============================================================================
ParameterEditor::ParameterEditor (MidiParam* p)
    : param (p), mapView (p)
{
    addAndMakeVisible (rangeSlider);
    rangeSlider.setSliderStyle (juce::Slider::TwoValueHorizontal);
    rangeSlider.setTextBoxStyle (juce::Slider::NoTextBox, true, 10, 10);

    // The thumbs are placed and read through the parameter's normalised range, so a skewed range reads back
    // the values it shows.
    rangeSlider.setRange (0.0, 1.0);
    if (param != nullptr)
    {
        if (const auto* vo = param->getValueObject())
        {
            const auto current = vo->getCurrentRange();
            // Both at once: one after the other, the first would be held back by the other's old place. The
            // notification reaches the gate below, which ignores changes nobody drags.
            rangeSlider.setMinAndMaxValues (param->convertTo0to1 (current.start), param->convertTo0to1 (current.end),
                                            juce::sendNotificationSync);
        }
    }

    // Only changes made during a drag are written to the parameter; a thumb position set from code
    // leaves its range as it was.
    rangeSlider.onValueChange = [this] {
        if (userIsDragging())
            takeRangeFromThumbs();
    };

    addAndMakeVisible (learnButton);
    addAndMakeVisible (monitor);
    addAndMakeVisible (mapView);
    learnButton.onClick = [this] { learnSelected(); };

    // Setting the size calls resized, which places the children added above.
    setSize (420, 400);
}

ParameterEditor::~ParameterEditor()
{
    // The lambda holds this, so it is dropped before the editor's members are destroyed.
    rangeSlider.onValueChange = nullptr;
}

void ParameterEditor::resized()
{
    // At the width of 420, h2 is 210: the monitor spans 4 to 206 and the mappings 210 to 412.
    const int h2 = getWidth() / 2;
    rangeSlider.setBounds (10, 10, 100, 20);
    learnButton.setBounds (10, 100, 60, 20);
    monitor.setBounds (4, 120, h2 - 8, 200);
    mapView.setBounds (h2, 120, h2 - 8, 200);
}

// Looks at each mouse source, so a touch counts like the mouse. A press on any child of the editor
// is enough, not just one on the slider.
bool ParameterEditor::userIsDragging() const
{
    for (const auto& source : juce::Desktop::getInstance().getMouseSources())
    {
        if (! source.isDragging())
            continue;

        if (auto* under = source.getComponentUnderMouse())
            if (under == this || isParentOf (under))
                return true;
    }

    return false;
}

void ParameterEditor::takeRangeFromThumbs()
{
    if (param == nullptr)
        return;

    // The limits leave room for hi above lo: both thumbs at 0.5 give 0.5 and 0.51, both at 1 give
    // 0.99 and 1, both at 0 give 0 and 0.1.
    const auto lo = (float) juce::jlimit (0.0, 0.99, rangeSlider.getMinValue());
    auto hi = (float) juce::jlimit (0.1, 1.0, rangeSlider.getMaxValue());
    if (hi <= lo)
        hi = lo + 0.01f;

    const auto a = param->convertFrom0to1 (lo);
    const auto b = param->convertFrom0to1 (hi);

    // A range that converts to an empty or reversed one is not passed on; the parameter then keeps
    // its old range.
    if (b > a)
        param->setRange (a, b);

    repaint();
}

float ParameterEditor::learnValueOf (const juce::MidiMessage& m)
{
    // JUCE's isNoteOn is false for velocity 0, so such a message ends at the final 0 like a
    // note-off.
    if (m.isNoteOn())
        return (float) m.getVelocity() / 127.0f;

    if (m.isController())
    {
        const int v = m.getControllerValue();
        return v < 4 ? 0.0f : (float) v;
    }

    return 0.0f;
}

void ParameterEditor::learnSelected()
{
    const auto& s = monitor.selected;

    // Also covers a click on the button before any message was picked.
    if (param == nullptr || ! (s.isController() || isNote (s)))
        return;

    MidiMessageParsed mapping (s, {});
    mapping.deviceMode = 0;
    mapping.fine = false;
    mapping.value = learnValueOf (s);
    param->mapMidiCommand (mapping);
    // The mapping view has no timer, so it must be told to read the list again.
    mapView.repaint();
}
} // namespace vexley
