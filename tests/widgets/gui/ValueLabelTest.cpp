// The slider's caption: how long a value stays up, the open editor, setName, NaN, and the turned caption.

#include "widgets/OV_Slider.h"

#include "../WidgetTestSupport.h"
#include "DesktopWindow.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <utility>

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
        // A new slider shows its value for its first second.
        EXPECT_TRUE (pumpUntil ([this] { return label == nullptr || ! label->isTimerRunning(); }));
    }

    /** Until the caption shows text again; false on a deadlock. */
    bool waitForCaption (const juce::String& text)
    {
        return pumpUntil ([this, text] { return label->getText() == text; });
    }

    /** A timer that calls its function once. */
    struct OneShot : juce::Timer
    {
        explicit OneShot (std::function<void()> f) : call (std::move (f)) {}
        // Stops the timer before the stored function is destroyed, so that a late tick cannot call
        // it.
        ~OneShot() override { stopTimer(); }
        void timerCallback() override
        {
            // Stopped before the call, so the function runs once even if it lets the message loop
            // run.
            stopTimer();
            call();
        }
        std::function<void()> call;
    };

    // A JUCE component does not delete its children by itself. They are deleted here, while the
    // parameter they point to still exists.
    ~ValueLabel() override { window.deleteAllChildren(); }

    // Takes a value in the parameter's own units, such as 440 for 440 Hz. Delivering the pending
    // work at once lets a test read the caption on the next line, without pumping.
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

    // Timers run down together, however loaded the machine: one of half a second, started before the second
    // change, comes while the value still shows (the first change's countdown would have ended before it).
    bool halfCame = false, shownAtHalf = false;
    OneShot half ([&] {
        halfCame = true;
        shownAtHalf = label->getText() == "1.5 kHz";
    });
    // Counted from the first change, the second one comes at about 600 ms and this timer at about
    // 1100. A countdown that was not restarted would have ended at 1000, so the name would be back
    // by then; a restarted one runs to about 1600.
    half.startTimer (500);
    set (1500.0f);
    EXPECT_EQ (label->getText(), "1.5 kHz");
    ASSERT_TRUE (waitForCaption ("Cutoff"));
    ASSERT_TRUE (pumpUntil ([&] { return halfCame; }));
    EXPECT_TRUE (shownAtHalf) << "a second after the second change, not the first";
}

TEST_F (ValueLabel, AnOpenEditorKeepsTheValueUntilItCloses)
{
    set (440.0f);
    label->showEditor();
    ASSERT_TRUE (label->isBeingEdited());
    // Longer than the second a value normally stays up, so the countdown has run out at least once
    // with the editor open.
    pumpFor (1300);
    EXPECT_EQ (label->getText(), "440 Hz");

    label->hideEditor (true);
    EXPECT_TRUE (waitForCaption ("Cutoff")) << "the first expiry after the editor closed";
}

TEST_F (ValueLabel, SetNameChangesOnlyWhatComesBack)
{
    set (440.0f);
    label->setName ("Frequency");
    EXPECT_EQ (label->getText(), "440 Hz");
    EXPECT_TRUE (waitForCaption ("Frequency"));
}

TEST_F (ValueLabel, ANaNValueChangesNothing)
{
    // Sent straight to the listeners, so the parameter's own value is not touched.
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

    // The smallest rectangle around all pixels that are not fully transparent. The first such
    // pixel starts the box, because a union with the empty one could pull in the origin.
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

    // The same label is rendered again with only this flag changed, so the differing pixels come
    // from the layout.
    bar->keepKnob = true;
    const auto plain = render (*tall);
    int differing = 0;
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 20; ++x)
            differing += plain.getPixelAt (x, y) != turnedImage.getPixelAt (x, y) ? 1 : 0;
    EXPECT_GT (differing, 50) << "keepKnob: the plain caption instead";

    // Made for the same bar, whose keepKnob is still set.
    NameAndValueLabel narrow (bar, "n", "Cutoff");
    narrow.setBounds (0, 0, 9, 5);
    EXPECT_EQ (paintedPixels (render (narrow)), 0) << "narrower than 10 in the plain layout";
}
