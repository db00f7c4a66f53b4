// The member processors' own views: the auto filter's (its layout at 500 x 312, its sliders named after their
// parameters, its two filter-type selectors agreeing with the processor and stopping there), the follower's
// columns and the LFO's. Writes "autofilter-view.png" beside the test program while audio runs.

#include "dsp/AutoFilter.h"
#include "support/Pictures.h"
#include "dsp/Envelope_Follower.h"
#include "dsp/WaveGenProcessor.h"
#include "editor/AutoFilterUI.h"
#include "editor/EnvFollower_UI.h"
#include "editor/WaveGeneratorUI.h"
#include "widgets/OV_Slider.h"

#include "ProductViewRig.h"

#include <gtest/gtest.h>

using namespace vexley;
using namespace vexley::test;

namespace
{
// The members are built before SetUp and outlive the test body, so the views and processors a test
// declares locally are gone before the style sheet and the shared data are.
struct ProcessorViews : ::testing::Test
{
    // Runs after the shared object exists, because that object installs a look and feel of its
    // own; the style sheet set here has the last word before a view is built.
    void SetUp() override { juce::LookAndFeel::setDefaultLookAndFeel (style.style.get()); }
    // Delivers messages the closed views left behind while the style sheet and shared data still
    // exist.
    void TearDown() override { pumpFor (20); }

    ScopedStyle style;
    juce::SharedResourcePointer<MySharedData> shared;
};

/** Counts a broadcaster's change messages. */
struct ChangeCount : juce::ChangeListener
{
    // The broadcaster must outlive the counter, which unregisters itself through the stored
    // reference. Change messages are asynchronous and merged: several changes made before the
    // message loop runs arrive as one callback, so a count means something only after pumping.
    explicit ChangeCount (juce::ChangeBroadcaster& b) : source (b) { source.addChangeListener (this); }
    ~ChangeCount() override { source.removeChangeListener (this); }
    void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
    juce::ChangeBroadcaster& source;
    int count = 0;
};
} // namespace

TEST_F (ProcessorViews, AutoFilterViewLaysOutAt500x312)
{
    AutoFilterProcessor processor;
    // The processor hands out a raw pointer that the caller owns. Declared after the processor,
    // the view is destroyed first.
    std::unique_ptr<juce::Component> made (processor.createNativeUI());
    auto* view = dynamic_cast<AutoFilterUI*> (made.get());
    ASSERT_NE (view, nullptr);
    EXPECT_EQ (view->getBounds(), juce::Rectangle<int> (0, 0, 500, 312));
    EXPECT_EQ (view->getName(), "tt filter control");
    ASSERT_EQ (view->sliders.size(), 8);

    using R = juce::Rectangle<int>;
    // The bars are 15 thick: the chart's height is 312 - 15 = 297, and its right edge 15 + 313 =
    // 328 leaves a gap of 4 before the right column at 332. The two small sliders halve 153 to 76
    // each, so the second starts at 347 + 76 = 423 and ends one pixel short of the edge at 500.
    auto slider = [&] (int i) { return view->sliders[i]->getBounds(); };
    EXPECT_EQ (view->chart->getBounds(), R (15, 0, 313, 297));
    EXPECT_EQ (slider (AutoFilterProcessor::resIndex), R (0, 0, 15, 297));
    EXPECT_EQ (slider (AutoFilterProcessor::freqIndex), R (15, 297, 313, 15));
    EXPECT_EQ (view->waveGraph->getBounds(), R (347, 0, 153, 104));
    EXPECT_EQ (slider (AutoFilterProcessor::lfoAmpIndex), R (332, 0, 15, 104));
    EXPECT_EQ (slider (AutoFilterProcessor::lfoFreqIndex), R (347, 104, 153, 15));
    EXPECT_EQ (slider (AutoFilterProcessor::lfoWarpIndex), R (347, 119, 76, 15));
    EXPECT_EQ (slider (AutoFilterProcessor::lfoPhaseIndex), R (423, 119, 76, 15));
    EXPECT_EQ (slider (AutoFilterProcessor::mixIndex), R (332, 297, 168, 15));
    EXPECT_TRUE (slider (AutoFilterProcessor::enabledIndex).isEmpty());
    EXPECT_FALSE (view->typeSelector.isVisible());

    // Every slider carries its parameter's whole name; the chart drags "Freq" and "Res".
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ (view->sliders[i]->getName(), processor.getControlParameter (i)->getName (10)) << i;
    EXPECT_EQ (view->chart->freqParam, processor.getControlParameter (AutoFilterProcessor::freqIndex));
    EXPECT_EQ (view->chart->resParam, processor.getControlParameter (AutoFilterProcessor::resIndex));
    EXPECT_EQ (view->waveGraph->rateParam, processor.getControlParameter (AutoFilterProcessor::lfoFreqIndex));
    EXPECT_EQ (view->waveGraph->depthParam, processor.getControlParameter (AutoFilterProcessor::lfoAmpIndex));
    EXPECT_TRUE (view->chart->selector.isVisible());
}

TEST_F (ProcessorViews, BothSelectorsFollowTheProcessorAndTheExchangeStops)
{
    AutoFilterProcessor processor;
    // Type 3 has no entry of its own: both selectors show index 1, and the choice they report back
    // creates type 2. That replacement is what the first wait below looks for.
    processor.createFilter (3);
    std::unique_ptr<AutoFilterUI> view (dynamic_cast<AutoFilterUI*> (processor.createNativeUI()));
    ASSERT_NE (view, nullptr);
    EXPECT_EQ (view->chart->selector.selectedIndex, 1);
    EXPECT_EQ (view->typeSelector.selectedIndex, 1);

    ASSERT_TRUE (pumpUntil ([&] { return processor.getFilterType() == 2; }));
    // Lets messages still queued from the change to type 2 arrive before counting starts, or they
    // would be taken for an endless exchange.
    pumpFor (200);
    ChangeCount changes (processor);
    const auto version = processor.getDisplayVersion();
    pumpFor (300);
    EXPECT_EQ (changes.count, 0) << "the selectors and the processor kept answering each other";
    EXPECT_EQ (processor.getDisplayVersion(), version);
    EXPECT_EQ (processor.getFilterType(), 2);

    // A design chosen elsewhere (a scene load) moves both selectors, and only once more creates nothing.
    processor.createFilter (7);
    // Type 7 is shown as index 5 and stays 7, so here the selectors' answer agrees with the
    // processor.
    EXPECT_TRUE (pumpUntil ([&] { return view->chart->selector.selectedIndex == 5 && view->typeSelector.selectedIndex == 5; }));
    EXPECT_EQ (view->chart->selector.selectedIndex, 5);
    EXPECT_EQ (view->typeSelector.selectedIndex, 5);
    EXPECT_EQ (processor.getFilterType(), 7);

    // The user's choice in the hidden selector creates its design.
    OV_IconComboBox::myMenuCallback (1, &view->typeSelector);
    ASSERT_TRUE (pumpUntil ([&] { return processor.getFilterType() == 1; }));
    EXPECT_TRUE (pumpUntil ([&] { return view->chart->selector.selectedIndex == 0; }));
}

TEST_F (ProcessorViews, FollowerViewPutsEightSlidersInColumns)
{
    EnvFollowerProcessor processor;
    std::unique_ptr<juce::Component> made (processor.createNativeUI());
    auto* view = dynamic_cast<EnvFollowerUI*> (made.get());
    ASSERT_NE (view, nullptr);
    ASSERT_EQ (view->sliders.size(), 8);
    // An explicit size makes the expected numbers simple: the graph takes the upper half, 240 / 2
    // = 120, and each of the eight columns is 400 / 8 = 50 wide.
    view->setSize (400, 240);

    EXPECT_EQ (view->graph.getBounds(), juce::Rectangle<int> (0, 0, 400, 120));
    for (int i = 0; i < 8; ++i)
    {
        EXPECT_EQ (view->sliders[i]->getBounds(), juce::Rectangle<int> (50 * i, 120, 50, 120)) << i;
        EXPECT_EQ (view->sliders[i]->getMidiParam(), processor.getControlParameter (i)) << i;
    }

    // Without a threshold parameter the graph's mouse changes nothing.
    const float threshold = processor.getThresholdDb();
    // The handler is called directly. Exact equality is right for the float below, since the value
    // must not be written at all.
    view->graph.mouseDown (mouseAt (view->graph, 10.0f, 5.0f));
    EXPECT_EQ (processor.getThresholdDb(), threshold);
}

TEST_F (ProcessorViews, LfoViewSplitsItsWidthBetweenSevenSliders)
{
    WaveGenProcessor processor;
    // Both ways of asking for a view must give the same one. The list is filled before the first
    // pass, so the two views exist side by side while the first is checked; the cast gives the
    // list a single element type.
    for (auto* made : { processor.createNativeUI(), static_cast<juce::Component*> (processor.createEditor()) })
    {
        std::unique_ptr<juce::Component> owned (made);
        auto* view = dynamic_cast<LFOUI*> (owned.get());
        ASSERT_NE (view, nullptr);
        EXPECT_EQ (view->getWidth(), 300);
        EXPECT_EQ (view->getHeight(), 200);
        EXPECT_EQ (view->graph.getBounds(), juce::Rectangle<int> (0, 5, 300, 100));
        ASSERT_EQ (view->sliders.size(), 7);
        // Each edge is i * 300 / 7 rounded down, not a multiple of a rounded width: the third is
        // 600 / 7 = 85, where 2 * 42 would give 84.
        const int xs[] = { 0, 42, 85, 128, 171, 214, 257 };
        for (int i = 0; i < 7; ++i)
            EXPECT_EQ (view->sliders[i]->getX(), xs[i]) << i;
    }
}

TEST_F (ProcessorViews, AutoFilterPictureWithAudioRunning)
{
    TestPlayHead head;
    AutoFilterProcessor processor;
    processor.isTopLevel = true; // hosted on its own
    processor.loadDefaultPreset = false;
    processor.setPlayHead (&head);
    processor.prepareToPlay (48000.0, 512);
    processor.getControlParameter (AutoFilterProcessor::lfoAmpIndex)->updateValue (0.6f, true);
    std::unique_ptr<juce::Component> view (processor.createNativeUI());
    showOnDesktop (*view); // the spectrum only ticks while it shows

    // Declared last, so if an assertion leaves the test early the audio thread is stopped before
    // the view and the processor are destroyed.
    PulsedAudio audio (processor);
    audio.start();
    // 120 blocks of 512 samples are 61440 samples, or 1.28 s at 48 kHz. The tone has then been
    // through a loud and a quiet half second and is loud again.
    ASSERT_TRUE (pumpUntil ([&] { return audio.blocks.load() > 120; }));
    pumpFor (100);
    // Taken while blocks are still being played, so the picture shows the view in use.
    const auto image = snapshotOf (*view);
    audio.stop();
    // Comes after stop, which waits for the audio thread to end, so no block is being processed
    // when the resources go.
    processor.releaseResources();

    EXPECT_TRUE (writePictureBesideProgram (image, "autofilter-view.png"));
    auto* ui = dynamic_cast<AutoFilterUI*> (view.get());
    ASSERT_NE (ui, nullptr);
    EXPECT_FALSE (ui->chart->getCurve().isEmpty());
}
