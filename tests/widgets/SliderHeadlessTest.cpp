// A slider drawn without any display (no X server): its light offset, which divides by the monitor's size,
// falls back to none instead of dividing by zero, and the knob still draws its cap and pointer.

#include "widgets/OV_Slider.h"

#include "WidgetTestSupport.h"

#include <gtest/gtest.h>

using namespace vexley;
using namespace vexley::test;

TEST (SliderHeadless, AKnobWithoutAMonitorDrawsWithoutALightOffset)
{
    ASSERT_TRUE (monitorAreaAt ({ 0, 0 }).isEmpty()) << "this program runs without a display";

    const ScopedStyle style;
    MidiParam param ("Cutoff", juce::NormalisableRange<float> (0.0f, 1.0f));
    param.updateValue (0.5f, false);

    struct Knob
    {
        int w, h;
        int pointerRadius; // midway along the pointer on the moved cap
    };

    for (const auto& k : { Knob { 64, 84, 15 }, Knob { 24, 36, 4 } })
    {
        OV_Slider slider (&param);
        slider.setBounds (0, 0, k.w, k.h);
        const int cx = k.w / 2, cy = k.h / 2 + 1;

        // The moved cap's pointer: straight up at the value 0.5, elsewhere at 0.
        param.updateValue (0.5f, false);
        const auto up = render (slider);
        param.updateValue (0.0f, false);
        const auto down = render (slider);

        EXPECT_EQ (up.getPixelAt (cx, cy).getAlpha(), 255) << k.w;
        EXPECT_NE (up.getPixelAt (cx, cy - k.pointerRadius), down.getPixelAt (cx, cy - k.pointerRadius))
            << k.w << ": the pointer is drawn where an unshifted cap puts it";
    }
}
