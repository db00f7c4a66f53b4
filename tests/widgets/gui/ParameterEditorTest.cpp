// The parameter editor: its range thumbs (placed and read through the parameter's normalised range), the MIDI
// monitor fed by the plug-in's own road, learning from a picked row, and the "fine" switch of the map view.
// Writes "parameter-editor.png" beside the test program.

#include "widgets/MidiLearnerUI.h"
#include "support/Pictures.h"

#include "../WidgetTestSupport.h"
#include "core/InternalPluginTestSupport.h"

#include <gtest/gtest.h>

using namespace vexley;
using namespace vexley::test;

namespace
{
// Opens a ParameterEditor on a parameter and works its parts directly: the range thumbs, the MIDI
// monitor and the map view. Thumbs are moved silently and applied by takeRangeFromThumbs, while
// learnSelected maps whatever message the monitor holds as selected. Results are read back from
// the parameter as its current range, its mappings and its settings tree. One test sends MIDI
// through a processor to fill the monitor; the snapshot records into the shared history instead.
juce::MidiMessage cc (int channel, int number, int value)
{
    return juce::MidiMessage::controllerEvent (channel, number, value);
}

struct ParameterEditorTest : ::testing::Test
{
    // Members are destroyed in reverse order, so the shared data outlives the parameters declared
    // below, and the editors local to each test go before both.
    juce::SharedResourcePointer<MySharedData> shared;
    ScopedStyle style;
    MidiParam linear { "Amount", juce::NormalisableRange<float> (0.0f, 10.0f) };
    MidiParam skewed { "Freq", juce::NormalisableRange<float> (20.0f, 20000.0f, 0.0f, 0.25f) };
};

// The narrowed range in plain units, not the normalised positions that the thumbs use.
juce::NormalisableRange<float> currentRange (const MidiParam& p)
{
    return p.getValueObject()->getCurrentRange();
}
} // namespace

TEST_F (ParameterEditorTest, OpeningLeavesTheRangeAndTheThumbsSitOnIt)
{
    // Narrowed before the editor opens, so an editor that wrote its own full range back would be
    // noticed. With the skew of 0.25 the thumbs belong at about 0.25 and 0.47, far from where a
    // linear scale would put them.
    skewed.setRange (100.0f, 1000.0f);
    ParameterEditor editor (&skewed);

    EXPECT_EQ (editor.getWidth(), 420);
    EXPECT_EQ (editor.getHeight(), 400);
    EXPECT_FLOAT_EQ (currentRange (skewed).start, 100.0f);
    EXPECT_FLOAT_EQ (currentRange (skewed).end, 1000.0f);
    EXPECT_NEAR (editor.rangeSlider.getMinValue(), skewed.convertTo0to1 (100.0f), 1e-6);
    EXPECT_NEAR (editor.rangeSlider.getMaxValue(), skewed.convertTo0to1 (1000.0f), 1e-6);

    editor.setBounds (0, 0, 420, 400);
    EXPECT_EQ (editor.monitor.getBounds(), juce::Rectangle<int> (4, 120, 202, 200));
    EXPECT_EQ (editor.mapView.getBounds(), juce::Rectangle<int> (210, 120, 202, 200));
}

TEST_F (ParameterEditorTest, ThumbsAtTheEndsGiveTheTenthAndHundredthSteps)
{
    const struct
    {
        double lo, hi;
        float start, end;
    } cases[] = {
        { 0.0, 0.0, 0.0f, 1.0f },  // both thumbs at the left end: 0 and 0.1
        { 1.0, 1.0, 9.9f, 10.0f }, // both at the right end: 0.99 and 1
        { 0.2, 0.6, 2.0f, 6.0f },
    };

    for (const auto& c : cases)
    {
        // The cases share the parameter, so each starts again from the full range.
        linear.setRange (0.0f, 10.0f);
        ParameterEditor editor (&linear);
        // Sent without notification, so that the explicit call below is what applies the thumbs.
        // When both stand at 1 the start has to step back to 0.99, which is 9.9 on this range, so
        // the range keeps some width.
        editor.rangeSlider.setMinAndMaxValues (c.lo, c.hi, juce::dontSendNotification);
        editor.takeRangeFromThumbs();
        EXPECT_NEAR (currentRange (linear).start, c.start, 1e-4) << c.lo << " " << c.hi;
        EXPECT_NEAR (currentRange (linear).end, c.end, 1e-4) << c.lo << " " << c.hi;
    }
}

TEST_F (ParameterEditorTest, MovingOneThumbOnASkewedRangeKeepsTheOtherEnd)
{
    skewed.setRange (100.0f, 1000.0f);
    ParameterEditor editor (&skewed);

    // Undoing the skew raises the position to the fourth power: 0.3 becomes 0.0081 of the 19980
    // span, so the start is about 182. The other thumb is not touched, and its end has to come
    // back as 1000 within 0.01.
    editor.rangeSlider.setMinValue (0.3, juce::dontSendNotification);
    editor.takeRangeFromThumbs();
    EXPECT_NEAR (currentRange (skewed).start, skewed.convertFrom0to1 (0.3f), 0.01f);
    EXPECT_NEAR (currentRange (skewed).end, 1000.0f, 0.01f) << "the end stays where it was";

    editor.rangeSlider.setMaxValue (0.8, juce::dontSendNotification);
    editor.takeRangeFromThumbs();
    EXPECT_NEAR (currentRange (skewed).start, skewed.convertFrom0to1 (0.3f), 0.01f) << "and the start";
}

TEST_F (ParameterEditorTest, ShowsOnlyTheMidiThatCameNewestFirstAndLearnsTheRowPicked)
{
    TestProcessor processor;
    processor.becomeTopLevel (false);
    TestPlayHead head;
    head.setPosition (TestPlayHead::playingAt());
    BlockDriver driver (processor, &head);
    driver.prepare();

    // Opened on the processor's own parameter, so the learnt mapping can be read from
    // processor.drive.
    ParameterEditor editor (processor.drive);
    editor.setBounds (0, 0, 420, 400);
    // Monitor rows are 20 pixels high; the press lands 5 pixels into the row, so row 3 is pressed
    // at y = 65.
    const auto clickRow = [&] (int row) { editor.monitor.mouseDown (mouseAt (editor.monitor, 20.0f, (float) row * 20 + 5.0f)); };

    // No MIDI has come: the list is empty, and a click and learn map nothing.
    EXPECT_TRUE (editor.monitor.newestFirst().isEmpty());
    clickRow (0);
    editor.learnSelected();
    EXPECT_EQ (processor.drive->getNumMappings(), 0) << editor.monitor.selected.getDescription();

    juce::AudioBuffer<float> buffer (2, 512);
    // One message per block, so the order of arrival is beyond doubt: controller 14 is the newest
    // and takes row 0, and row 3 shows 11.
    for (int number = 10; number < 15; ++number)
    {
        buffer.clear();
        auto midi = midiAt ({ { cc (1, number, 100), 0 } });
        driver.process (buffer, midi);
    }

    // Those five and nothing more; a click on a row below them picks nothing.
    const auto shown = editor.monitor.newestFirst();
    ASSERT_EQ (shown.size(), 5);
    for (int row = 0; row < 5; ++row)
        EXPECT_EQ (shown[row].getControllerNumber(), 14 - row) << row;

    clickRow (3);
    EXPECT_EQ (editor.monitor.selected.getControllerNumber(), 11);
    clickRow (7);
    EXPECT_EQ (editor.monitor.selected.getControllerNumber(), 11);

    // Two newer messages push the list down, so row 3 now shows controller 13. Learning has to use
    // the message picked at the click, not whatever stands in that row now.
    buffer.clear();
    auto newer = midiAt ({ { cc (2, 40, 90), 0 }, { cc (2, 41, 90), 1 } });
    driver.process (buffer, newer);

    editor.learnSelected();
    const auto mappings = processor.drive->getMappings();
    ASSERT_EQ (mappings.size(), 1);
    EXPECT_EQ (mappings[0].message.getControllerNumber(), 11) << "what row 3 showed at the click";
    EXPECT_EQ (mappings[0].message.getChannel(), 1);
    EXPECT_FALSE (mappings[0].fine);
}

TEST_F (ParameterEditorTest, LearntValuesFollowTheMessageKind)
{
    // A note-on gives its velocity over 127, so 64 becomes about 0.504, and a note-on with
    // velocity 0 gives 0 like a note-off. Controller values are not divided: 90 stays 90, while
    // the low value 3 gives 0. Pitch wheel and the empty message add no mapping.
    const struct
    {
        juce::MidiMessage message;
        float value;
        bool maps;
    } cases[] = {
        { juce::MidiMessage::noteOn (1, 60, (juce::uint8) 64), 64.0f / 127.0f, true },
        { juce::MidiMessage::noteOn (1, 61, (juce::uint8) 0), 0.0f, true },
        { juce::MidiMessage::noteOff (1, 62), 0.0f, true },
        { cc (1, 7, 3), 0.0f, true },
        { cc (1, 8, 90), 90.0f, true },
        { juce::MidiMessage::pitchWheel (1, 100), 0.0f, false },
        { juce::MidiMessage(), 0.0f, false }, // nothing picked yet: the empty SysEx
    };

    ParameterEditor editor (&linear);
    // Mappings pile up on the one parameter, so this is a running total. The mapped cases use
    // different note or controller numbers, so each one adds an entry.
    int expected = 0;
    for (const auto& c : cases)
    {
        editor.monitor.selected = c.message;
        editor.learnSelected();
        expected += c.maps ? 1 : 0;
        // Stops the test on a wrong count, because getLast below would then read the mapping of an
        // earlier case.
        ASSERT_EQ (linear.getNumMappings(), expected) << c.message.getDescription();
        if (c.maps)
        {
            EXPECT_FLOAT_EQ (linear.getMappings().getLast().value, c.value) << c.message.getDescription();
        }
    }
}

TEST_F (ParameterEditorTest, FineSwitchesEveryMappingOfTheControlInTheListAndTheSettings)
{
    ParameterEditor editor (&linear);
    editor.setBounds (0, 0, 420, 400);
    linear.mapMidiCommand (MidiMessageParsed (cc (1, 7, 0)));
    linear.mapMidiCommand (MidiMessageParsed (cc (2, 7, 0)));
    linear.mapMidiCommand (MidiMessageParsed (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100)));

    // The flags in the order the mappings were made: the two of controller 7, then the note.
    auto fineFlags = [&] {
        juce::Array<bool> flags;
        for (const auto& m : linear.getMappings())
            flags.add (m.fine);
        return flags;
    };
    // The same flags as saved in the settings, where the order is reversed: { true, true, false }
    // in the list is { false, true, true } here.
    auto storedFine = [&] {
        juce::Array<bool> flags;
        const auto midiMap = linear.getSettingsTree().getChildWithName (linear.getId()).getChildWithName ("midiMap");
        for (const auto& entry : midiMap)
            flags.add ((bool) entry["fine"]);
        return flags; // newest entry first
    };

    editor.mapView.mouseDown (mouseAt (editor.mapView, 30.0f, 22.0f + 5.0f)); // row 1: controller 7 on channel 2
    // One click switched both controller 7 mappings although their channels differ; the note keeps
    // its own flag.
    EXPECT_EQ (fineFlags(), juce::Array<bool> ({ true, true, false }));
    EXPECT_EQ (storedFine(), juce::Array<bool> ({ false, true, true }));

    const auto image = render (editor.mapView);
    EXPECT_EQ (paintedPixels (image, { 4, 2, 150, 40 }), 150 * 40) << "filled";
    // Looks for a clearly green pixel in one row's band. Rows are 22 pixels apart and 20 high from
    // y = 2, so row 1 is searched from y = 24 to 43.
    auto hasGreen = [&] (int row) {
        for (int y = 2 + 22 * row; y < 22 + 22 * row; ++y)
            for (int x = 4; x < 150; ++x)
                if (image.getPixelAt (x, y).getGreen() > 100 && image.getPixelAt (x, y).getRed() < 60)
                    return true;
        return false;
    };
    EXPECT_TRUE (hasGreen (0));
    EXPECT_TRUE (hasGreen (1));
    EXPECT_FALSE (hasGreen (2));

    editor.mapView.toggleRow (0);
    EXPECT_EQ (fineFlags(), juce::Array<bool> ({ false, false, false }));
    EXPECT_EQ (storedFine(), juce::Array<bool> ({ false, false, false }));

    // Row 3 does not exist and has to change nothing; the toggle of row 2 then reaches the note
    // alone.
    editor.mapView.toggleRow (3); // below the last mapping
    editor.mapView.toggleRow (2);
    EXPECT_EQ (fineFlags(), juce::Array<bool> ({ false, false, true }));
}

TEST_F (ParameterEditorTest, Snapshot)
{
    // Recorded straight into the shared history, with no processor. Controllers 20 to 25 alternate
    // between channels 1 and 2.
    for (int i = 0; i < 6; ++i)
        shared->midiHistory.record (cc (1 + i % 2, 20 + i, 10 * i), 0.0);
    shared->midiHistory.record (juce::MidiMessage::noteOn (3, 64, (juce::uint8) 90), 0.0);

    skewed.setRange (100.0f, 4000.0f);
    ParameterEditor editor (&skewed);
    editor.setBounds (0, 0, 420, 400);
    skewed.mapMidiCommand (MidiMessageParsed (cc (1, 21, 0)));
    skewed.mapMidiCommand (MidiMessageParsed (cc (2, 22, 0)));
    editor.mapView.toggleRow (1);
    // Newest first, row 0 is the note and row 1 controller 25, so this picks controller 24.
    editor.monitor.selectRow (2);

    juce::Image image (juce::Image::ARGB, 420, 400, true);
    {
        // The inner scope ends the Graphics object before the image is read and written, so the
        // drawing is complete by then.
        juce::Graphics g (image);
        g.fillAll (style.palette (StyleSheet::panelColourId));
        editor.paintEntireComponent (g, false);
    }

    EXPECT_GT (paintedPixels (image, editor.monitor.getBounds()), 0);
    ASSERT_TRUE (writePictureBesideProgram (image, "parameter-editor.png"));
}
