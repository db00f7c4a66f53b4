// The slider's caption: how long a value stays up, the open editor, setName, NaN, and the turned caption.

#include "widgets/OV_Slider.h"

#include "../WidgetTestSupport.h"
#include "DesktopWindow.h"

#include <gtest/gtest.h>

#include <limits>

using namespace vexley;
using namespace vexley::test;

namespace
{
struct ValueLabel : ::testing::Test
{
    ValueLabel()
    {
        param.setUnits ("Hz");
        slider = window.hold (new OV_Slider (&param), { 0, 0, 64, 84 });
        label = slider->getValueLabel();
        pumpFor (1100); // a new slider shows its value for its first second
    }

    ~ValueLabel() override { window.deleteAllChildren(); }

    void set (float plain)
    {
        param.updateValue (param.convertTo0to1 (plain), true);
        MidiLearner::deliverPendingMessageThreadWork();
    }

    ScopedStyle style;
    MidiParam param { "Cutoff", juce::NormalisableRange<float> (20.0f, 20000.0f) };
    DesktopWindow window;
    OV_Slider* slider = nullptr;
    NameAndValueLabel* label = nullptr;
};
} // namespace

TEST_F (ValueLabel, AValueStaysUpUntilASecondAfterTheLastChange)
{
    ASSERT_NE (label, nullptr);
    EXPECT_EQ (label->getText(), "Cutoff");

    set (440.0f);
    EXPECT_EQ (label->getText(), "440 Hz");
    pumpFor (600);
    set (1500.0f);
    EXPECT_EQ (label->getText(), "1.5 kHz");
    pumpFor (750);
    EXPECT_EQ (label->getText(), "1.5 kHz") << "1350 ms after the first change, 750 after the second";
    pumpFor (450);
    EXPECT_EQ (label->getText(), "Cutoff");
}

TEST_F (ValueLabel, AnOpenEditorKeepsTheValueUntilItCloses)
{
    set (440.0f);
    label->showEditor();
    ASSERT_TRUE (label->isBeingEdited());
    pumpFor (1300);
    EXPECT_EQ (label->getText(), "440 Hz");

    label->hideEditor (true);
    pumpFor (1100);
    EXPECT_EQ (label->getText(), "Cutoff") << "the first expiry after the editor closed";
}

TEST_F (ValueLabel, SetNameChangesOnlyWhatComesBack)
{
    set (440.0f);
    label->setName ("Frequency");
    EXPECT_EQ (label->getText(), "440 Hz");
    pumpFor (1200);
    EXPECT_EQ (label->getText(), "Frequency");
}

TEST_F (ValueLabel, ANaNValueChangesNothing)
{
    param.sendValueChangedMessageToListeners (std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ (label->getText(), "Cutoff");
    EXPECT_FALSE (label->isTimerRunning());
}

TEST_F (ValueLabel, ATallLabelDrawsItsTextUpwardsAtFifteenPixels)
{
    auto* bar = window.hold (new OV_Slider (&param), { 100, 0, 20, 60 });
    auto* tall = bar->getValueLabel();
    ASSERT_EQ (tall->getBounds(), juce::Rectangle<int> (0, 0, 20, 60));
    tall->setText ("Cutoff frequency", juce::dontSendNotification);

    auto extent = [] (const juce::Image& image) {
        juce::Rectangle<int> box;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (image.getPixelAt (x, y).getAlpha() > 0)
                    box = box.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1) : box.getUnion ({ x, y, 1, 1 });
        return box;
    };

    const auto turnedImage = render (*tall);
    const auto turned = extent (turnedImage);
    EXPECT_GT (turned.getHeight(), 30) << "the text runs along the height";
    EXPECT_LE (turned.getWidth(), 15) << "within the 15-pixel strip";
    EXPECT_GE (turned.getWidth(), 7);

    bar->keepKnob = true;
    const auto plain = render (*tall);
    int differing = 0;
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 20; ++x)
            differing += plain.getPixelAt (x, y) != turnedImage.getPixelAt (x, y) ? 1 : 0;
    EXPECT_GT (differing, 50) << "keepKnob: the plain caption instead";

    NameAndValueLabel narrow (bar, "n", "Cutoff");
    narrow.setBounds (0, 0, 9, 5);
    EXPECT_EQ (paintedPixels (render (narrow)), 0) << "narrower than 10 in the plain layout";
}
