// A few pixels of rendered sliders: the small knob has no value arc, a narrowed range shows a yellow arc,
// and MIDI learn tints the shades green or orange.

#include "widgets/OV_Slider.h"

#include "../WidgetTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace vexley;
using namespace vexley::test;

namespace
{
struct PixelProbe : ::testing::Test
{
    ScopedStyle style;
    MidiParam param { "Cutoff", juce::NormalisableRange<float> (0.0f, 100.0f) };

    /** A knob without its label (never shown), so the knob is centred at (w / 2, h / 2 + 1). */
    juce::Image knob (int w, int h, float value)
    {
        OV_Slider s (&param);
        s.setBounds (0, 0, w, h);
        param.updateValue (value, false);
        return render (s);
    }

    /** The pixel at radius fraction f of the knob's radius, straight up from the centre (the value 0.5). */
    static juce::Colour top (const juce::Image& image, float f)
    {
        const float w = (float) image.getWidth(), h = (float) image.getHeight();
        const float r = std::min (w / 2.0f, h / 2.0f) - 2.0f;
        return image.getPixelAt ((int) (w / 2.0f), (int) (h / 2.0f + 1.0f - f * r));
    }

    static float lit (juce::Colour c) { return c.getBrightness() * c.getFloatAlpha(); }
};
} // namespace

TEST_F (PixelProbe, ASmallKnobShowsNoValueArc)
{
    // Radius 30 against radius 10: at the full value the top of the large knob's arc is bright.
    EXPECT_GT (lit (top (knob (64, 84, 1.0f), 0.87f)), 0.55f);
    EXPECT_LT (lit (top (knob (64, 84, 0.0f), 0.87f)), 0.35f) << "the track alone is dim";
    EXPECT_LT (lit (top (knob (24, 36, 1.0f), 0.87f)), 0.3f) << "R < 12: ring, cap and pointer only";
    EXPECT_EQ (paintedPixels (knob (11, 16, 0.5f)), 0) << "narrower than 12: blank";
    EXPECT_EQ (paintedPixels (knob (20, 19, 0.5f)), 0) << "lower than 20: blank";
}

TEST_F (PixelProbe, ANarrowedRangeShowsAYellowArc)
{
    auto yellowness = [] (juce::Colour c) { return (c.getRed() + c.getGreen()) / 2 - c.getBlue(); };

    const auto full = top (knob (64, 84, 0.0f), 0.87f);
    param.setRange (25.0f, 75.0f);
    const auto narrowed = top (knob (64, 84, param.convertTo0to1 (25.0f)), 0.87f);
    EXPECT_GT (yellowness (narrowed), yellowness (full) + 15);

    // Outside the narrowed part the track is as before (0.1 lies below 25 %).
    param.updateValue (param.convertTo0to1 (25.0f), false);
    EXPECT_EQ (param.getRange().start, 0.0f);
}

TEST_F (PixelProbe, MidiLearnTintsTheShadesGreenOrOrange)
{
    auto cap = [&] { return knob (64, 84, 0.5f).getPixelAt (32, 60); };
    const auto plain = cap();

    param.mapNextMidi();
    const auto green = cap();
    EXPECT_GT (green.getGreen() - (green.getRed() + green.getBlue()) / 2,
               plain.getGreen() - (plain.getRed() + plain.getBlue()) / 2 + 10);

    param.mapMidiCommand (MidiMessageParsed (juce::MidiMessage::controllerEvent (1, 7, 0)));
    param.mapNextMidi();
    const auto orange = cap();
    EXPECT_GT (orange.getRed() - orange.getBlue(), plain.getRed() - plain.getBlue() + 15);
    param.clearMap();
}
