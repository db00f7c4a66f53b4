// The product's view: its layout at the window's size, the mode's side effects re-applied at opening, the
// filter-type selector's first selection (silent for the running design, so opening the editor during
// playback leaves the filter alone), the editor showing it, an idle editor that paints nothing once the
// spectrum has faded, MIDI learn's message over the editor beside its knob. Writes "product-view.png" beside
// the test program while audio runs.

#include "editor/ADSR_UI.h"
#include "support/Pictures.h"
#include "editor/AP_Editor.h"
#include "editor/AutoFilterUI.h"
#include "editor/VexleyUI.h"
#include "editor/WaveGeneratorUI.h"
#include "widgets/OV_Slider.h"
#include "widgets/SliderMenu.h"
#include "widgets/Tooltips.h"

#include "ProductViewRig.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

using namespace vexley;
using namespace vexley::test;

namespace
{
struct ProductView : ::testing::Test
{
    void SetUp() override
    {
        ASSERT_NE (rig.processor, nullptr);
        rig.prepare();
        shared->getProductNode().setProperty ("useGL", false, nullptr);
        juce::LookAndFeel::setDefaultLookAndFeel (style.style.get());
    }

    void TearDown() override { pumpFor (20); }

    std::unique_ptr<VexleyUI> openView()
    {
        std::unique_ptr<VexleyUI> view (dynamic_cast<VexleyUI*> (rig.p().createNativeUI()));
        if (view != nullptr)
            view->setSize (500, 320);
        return view;
    }

    AutoFilterProcessor& filter() { return rig.p().autoFilter; }

    ScopedStyle style;
    ProductRig rig;
    juce::SharedResourcePointer<MySharedData> shared;
};
} // namespace

TEST_F (ProductView, LaysOutTheTableAt500x320)
{
    std::unique_ptr<juce::Component> bare (rig.p().createNativeUI());
    ASSERT_NE (dynamic_cast<VexleyUI*> (bare.get()), nullptr);
    EXPECT_EQ (bare->getBounds(), juce::Rectangle<int> (0, 0, 400, 250));

    auto view = openView();
    ASSERT_EQ (view->sliders.size(), 20);
    using R = juce::Rectangle<int>;
    auto slider = [&] (int i) { return view->sliders[i]->getBounds(); };

    EXPECT_EQ (view->envGraph.getBounds(), R (15, 0, 166, 213));
    EXPECT_EQ (slider (2), R (0, 0, 15, 213));
    for (int k = 0; k < 5; ++k)
        EXPECT_EQ (slider (9 + k), R (185, k * 64, 83, 64)) << "depth " << k;
    EXPECT_EQ (view->modeButton.getBounds(), R (0, 217, 181, 15));
    EXPECT_EQ (view->adsrGraph->getBounds(), R (0, 232, 181, 73));
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ (slider (3 + k), R (45 * k, 305, 45, 15)) << "stage " << k;
    EXPECT_EQ (slider (15), R (272, 0, 15, 198));
    EXPECT_EQ (view->chart->getBounds(), R (287, 0, 194, 198));
    EXPECT_EQ (slider (14), R (287, 198, 194, 15));
    EXPECT_EQ (view->waveGraph->getBounds(), R (287, 217, 194, 73));
    EXPECT_EQ (slider (16), R (287, 290, 194, 15));
    EXPECT_EQ (slider (17), R (272, 217, 15, 73));
    EXPECT_EQ (slider (18), R (287, 305, 97, 15));
    EXPECT_EQ (slider (19), R (384, 305, 97, 15));
    EXPECT_EQ (slider (0), R (485, 0, 15, 320));
    for (int i : { 1, 7, 8 })
        EXPECT_TRUE (slider (i).isEmpty()) << "slider " << i;

    for (int i = 0; i < 20; ++i)
    {
        EXPECT_EQ (view->sliders[i]->getMidiParam(), rig.p().params[i]) << "slider " << i;
        EXPECT_EQ (view->sliders[i]->keepKnob, i >= 9 && i <= 13) << "slider " << i;
    }
    const char* names[] = { "A", "D", "S", "R" };
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ (view->sliders[3 + k]->getName(), names[k]);

    EXPECT_EQ (view->modeButton.getTooltip(), "Mode\nCause the envelope to track constantly, or trigger full ADSR on crossing threshold");
    EXPECT_EQ (view->modeButton.findColour (juce::TextButton::buttonOnColourId), juce::Colours::green);
    EXPECT_EQ (view->modeButton.findColour (juce::TextButton::buttonColourId), juce::Colours::blue);
    EXPECT_EQ (view->modeButton.getMidiParam(), rig.p().params[1]);

    // The chart drags the top-level "Base" and "Res"; the wave graph the top-level "LFO Freq" and "LFO %".
    EXPECT_EQ (view->chart->freqParam, rig.p().params[14]);
    EXPECT_EQ (view->chart->resParam, rig.p().params[15]);
    EXPECT_EQ (view->waveGraph->rateParam, rig.p().params[16]);
    EXPECT_EQ (view->waveGraph->depthParam, rig.p().params[17]);
    EXPECT_TRUE (view->chart->selector.isVisible());
    EXPECT_TRUE (view->chart->selectorFading);
    EXPECT_TRUE (view->waveGraph->waveSelector.isVisible());
    EXPECT_EQ (view->adsrGraph->getName(), "Envelope");
}

TEST_F (ProductView, OpeningReappliesTheModesNamesAndEnables)
{
    struct Case
    {
        float mode;
        const char* name;
        bool enabled;
    };
    for (const auto& c : { Case { 0.0f, "Track Mode", false }, Case { 1.0f, "Trigger Mode", true } })
    {
        rig.setPlain (VexleyProcessor::modeIndex, c.mode);
        ASSERT_TRUE (rig.waitHeard());
        // A stale state, as a load that bypassed the mode would leave it.
        rig.param (VexleyProcessor::modeIndex).setName ("stale");
        rig.param (VexleyProcessor::decayIndex).setEnabled (! c.enabled);
        rig.param (VexleyProcessor::sustainIndex).setEnabled (! c.enabled);

        auto view = openView();
        pumpUntil ([&] { return rig.param (VexleyProcessor::modeIndex).getName (100) == c.name; });
        EXPECT_EQ (rig.param (VexleyProcessor::modeIndex).getName (100), c.name);
        EXPECT_EQ (rig.param (VexleyProcessor::decayIndex).isEnabled(), c.enabled) << c.name;
        EXPECT_EQ (rig.param (VexleyProcessor::sustainIndex).isEnabled(), c.enabled) << c.name;
    }
}

TEST_F (ProductView, SelectorShowsTheItemOfEachDesign)
{
    struct Case
    {
        int design, item, designAfter;
    };
    // Design 3 has no icon of its own: it shows high pass and becomes it. Design 9 shows an empty box.
    const Case cases[] = { { 1, 0, 1 }, { 2, 1, 2 }, { 3, 1, 2 }, { 4, 2, 4 }, { 5, 3, 5 }, { 8, 6, 8 }, { 9, 7, 9 }, { 0, -1, 0 } };
    for (const auto& c : cases)
    {
        filter().createFilter (c.design);
        pumpFor (20);
        auto view = openView();
        EXPECT_EQ (view->chart->selector.selectedIndex, c.item) << "design " << c.design;
        if (c.designAfter != c.design)
            pumpUntil ([&] { return filter().getFilterType() == c.designAfter; });
        else
            pumpFor (200); // time for a change that must not come
        EXPECT_EQ (filter().getFilterType(), c.designAfter) << "design " << c.design;

        if (c.design == 9)
        {
            // Only the selector's well: no icon is read past the seven there are.
            auto& box = view->chart->selector;
            box.setBounds (0, 0, 40, 20);
            const auto image = snapshotOf (box);
            std::set<juce::uint32> colours;
            for (int y = 3; y < 17; ++y)
                for (int x = 3; x < 37; ++x)
                    colours.insert (image.getPixelAt (x, y).getARGB());
            EXPECT_EQ (colours.size(), 1u);
        }
    }
}

TEST_F (ProductView, OpeningDuringPlaybackLeavesTheRunningDesignAlone)
{
    rig.enable();
    PulsedAudio audio (rig.p());
    audio.start();

    for (int design : { 1, 2, 4, 5, 6, 7, 8, 9 })
    {
        filter().createFilter (design);
        const int seen = audio.blocks.load();
        ASSERT_TRUE (pumpUntil ([&] { return audio.blocks.load() > seen + 3; }));
        // What the first blocks left for the message thread, and the change messages it sends, are over before
        // the version is read.
        pumpUntil ([] { return ! MidiLearner::deliverPendingMessageThreadWork(); });
        pumpFor (0);

        const auto version = filter().getDisplayVersion();
        std::unique_ptr<juce::AudioProcessorEditor> editor (rig.p().createEditor());
        auto* shell = dynamic_cast<AP_Editor*> (editor.get());
        ASSERT_NE (shell, nullptr);
        auto* view = dynamic_cast<VexleyUI*> (shell->layout.processorView.get());
        ASSERT_NE (view, nullptr) << "the editor shows the product's view";
        EXPECT_EQ (view->getBounds().getWidth(), 500);
        EXPECT_EQ (view->getBounds().getHeight(), 320);
        pumpFor (250);

        EXPECT_EQ (filter().getFilterType(), design);
        EXPECT_EQ (filter().getDisplayVersion(), version) << "design " << design << " was rebuilt";
    }
    audio.stop();
}

TEST_F (ProductView, IdleEditorPaintsNothingOnceTheSpectrumHasFaded)
{
    rig.enable();
    auto editor = std::make_unique<AP_Editor> (rig.p().createNativeUI(), rig.processor.get());
    editor->setTopLeftPosition (testWindowPlace());
    editor->addToDesktop (juce::ComponentPeer::windowIsTemporary);
    editor->setVisible (true);
    PaintCounter counter (*editor); // any repaint anywhere in the window paints the cover too

    {
        PulsedAudio audio (rig.p());
        audio.start();
        ASSERT_TRUE (pumpUntil ([&] { return audio.blocks.load() > 60; }));
        EXPECT_GT (counter.paints.load(), 0) << "live graphs repaint while audio runs";
    }

    // The spectrum fades out within about a second once blocks stop; then nothing moves.
    EXPECT_TRUE (staysQuiet ([&] { return counter.paints.load(); })) << "the idle window kept painting";
}

TEST_F (ProductView, PictureWithAudioRunning)
{
    rig.enable();
    auto view = openView();
    showOnDesktop (*view); // the spectrum only ticks while it shows
    PulsedAudio audio (rig.p());
    audio.start();
    ASSERT_TRUE (pumpUntil ([&] { return audio.blocks.load() > 150; }));
    pumpFor (100);
    const auto image = snapshotOf (*view);
    audio.stop();

    EXPECT_TRUE (writePictureBesideProgram (image, "product-view.png"));
    // The chart is drawn: its background differs from the envelope graph's corner and from black.
    EXPECT_TRUE (differs (image.getPixelAt (380, 100), juce::Colours::black));
}

TEST_F (ProductView, TheVersionReadoutCoversNoControlWhateverTheHeaderShows)
{
    AP_Editor editor (openView().release(), &rig.p());
    auto* view = dynamic_cast<VexleyUI*> (editor.layout.processorView.get());
    ASSERT_NE (view, nullptr);

    juce::Array<juce::Component*> controls;
    for (auto* slider : view->sliders)
        controls.add (slider);
    for (auto* c : editor.layout.getChildren())
        if (c != view)
            controls.add (c);

    for (const bool debug : { false, true })
    {
        shared->debugMode = debug;
        editor.layout.resized();
        const auto readout = editor.getLocalArea (&editor.layout, editor.layout.getVersionReadoutArea());
        EXPECT_TRUE (editor.getLocalBounds().contains (readout));
        for (auto* c : controls)
        {
            const auto inTheWindow = editor.getLocalArea (c, c->getLocalBounds());
            EXPECT_FALSE (c->isVisible() && inTheWindow.intersects (readout))
                << c->getName() << " at " << inTheWindow.toString() << (debug ? ", debug" : "");
        }
    }
    shared->debugMode = false;
}

// The LFO graph moves the LFO as its sliders do: a press and drag through the window set "LFO Freq" and
// "LFO %", each inside one host gesture, and the control steps that follow while audio (and the envelope's
// modulation of both) runs keep them.
TEST_F (ProductView, DraggingTheLfoGraphSetsLfoFreqAndDepthWithGesturesWhileAudioRuns)
{
    struct Gestures : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
        void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override { ++begins[index]; }
        void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override { ++ends[index]; }
        std::map<int, int> begins, ends;
    } gestures;
    rig.p().addListener (&gestures);

    rig.enable();
    auto view = openView();
    showOnDesktop (*view);
    PulsedAudio audio (rig.p());
    audio.start();
    ASSERT_TRUE (pumpUntil ([&] { return audio.blocks.load() > 8; }));

    auto& freq = rig.param (VexleyProcessor::lfoFreqIndex);
    auto& depth = rig.param (VexleyProcessor::lfoAmpIndex);
    ASSERT_EQ (freq.getName (100), "LFO Freq");
    ASSERT_EQ (depth.getName (100), "LFO %");

    // From the lower left quarter to the upper right one, as the user's mouse gives it.
    auto* peer = view->getPeer();
    ASSERT_NE (peer, nullptr);
    const auto graph = view->waveGraph->getBounds().toFloat();
    const auto at = [&] (float x, float y) { return juce::Point<float> (graph.getX() + x * graph.getWidth(), graph.getY() + y * graph.getHeight()); };
    auto time = juce::Time::currentTimeMillis();
    const auto send = [&] (juce::Point<float> p, bool pressed) {
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, p,
                                pressed ? juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier) : juce::ModifierKeys(),
                                juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, ++time);
    };
    send (at (0.25f, 0.75f), false);
    send (at (0.25f, 0.75f), true);
    for (float f = 0.3f; f <= 0.751f; f += 0.05f)
        send (at (f, 1.0f - f), true);
    send (at (0.75f, 0.25f), false);

    const float freqSet = freq.getValue(), depthSet = depth.getValue();
    EXPECT_GT (freqSet, 0.6f) << "the drag's end sets the rate";
    EXPECT_GT (depthSet, 0.6f) << "the drag's end sets the depth";

    // The steps after the drag leave its values.
    const int after = audio.blocks.load();
    ASSERT_TRUE (pumpUntil ([&] { return audio.blocks.load() > after + 8; }));
    EXPECT_FLOAT_EQ (freq.getValue(), freqSet);
    EXPECT_FLOAT_EQ (depth.getValue(), depthSet);

    for (auto* p : { &freq, &depth })
    {
        const int index = p->getParameterIndex();
        EXPECT_TRUE (pumpUntil ([&] { return gestures.ends[index] == 1; })) << p->getName (100);
        EXPECT_EQ (gestures.begins[index], 1) << p->getName (100);
    }
    audio.stop();
    rig.p().removeListener (&gestures);
}

// MIDI learn says "Waiting for Midi" over the editor, on the editor's screen: beside the knob being learnt (a
// press there arms it again, so the knob stays free) and over no other toast, here two lying just below and
// above the knob. Armed from the knob's menu on the view's top and bottom knobs, then again by a real press on
// each, whose toast takes the place of the first.
TEST_F (ProductView, WaitingForMidiShowsOverTheEditorBesideTheKnobAndOverNoOtherToast)
{
    using Safe = juce::Component::SafePointer<juce::Component>;
    ASSERT_TRUE (pumpUntil ([] { return DisplayWindow::getNumAlive() == 0; })) << "earlier tests' toasts";
    AP_Editor editor (openView().release(), &rig.p());
    showOnDesktop (editor);
    auto* view = dynamic_cast<VexleyUI*> (editor.layout.processorView.get());
    ASSERT_NE (view, nullptr);
    auto* peer = editor.getPeer();
    ASSERT_NE (peer, nullptr);
    const auto editorOnScreen = editor.getScreenBounds();

    std::vector<Safe> seen;
    const auto nextLearnToast = [&]() -> juce::Component* {
        juce::Component* found = nullptr;
        pumpUntil ([&] {
            auto& desktop = juce::Desktop::getInstance();
            for (int i = 0; i < desktop.getNumComponents(); ++i)
                if (auto* t = dynamic_cast<DisplayWindow*> (desktop.getComponent (i));
                    t != nullptr && t->message == " Waiting for Midi " && std::find (seen.begin(), seen.end(), Safe (t)) == seen.end())
                    found = t;
            return found != nullptr;
        });
        if (found != nullptr)
            seen.emplace_back (found);
        return found;
    };

    std::vector<OV_Slider*> byHeight;
    for (auto* slider : view->sliders)
        if (slider->isShowing() && slider->getWidth() > 20 && slider->getHeight() > 20)
            byHeight.push_back (slider);
    std::sort (byHeight.begin(), byHeight.end(), [] (auto* a, auto* b) { return a->getScreenY() < b->getScreenY(); });
    ASSERT_GE (byHeight.size(), 2u);

    auto time = juce::Time::currentTimeMillis();
    for (auto* knob : { byHeight.front(), byHeight.back() })
    {
        SCOPED_TRACE (knob->getName());
        const auto knobOnScreen = knob->getScreenBounds();

        // Other toasts where this one would lie first.
        std::vector<Safe> others;
        for (const int y : { knobOnScreen.getBottom() + 6, knobOnScreen.getY() - 66 })
        {
            others.emplace_back (new DisplayWindow ("Another message"));
            others.back()->setBounds (others.back()->getBounds().withCentre ({ knobOnScreen.getCentreX(), 0 }).withY (y));
        }
        ASSERT_TRUE (pumpUntil ([&] { return std::all_of (others.begin(), others.end(), [] (const Safe& t) { return t != nullptr && t->isOnDesktop(); }); }));

        const auto isPlacedWell = [&] (juce::Component* toast) {
            if (toast == nullptr)
                return ::testing::AssertionFailure() << "no toast";
            const auto bounds = toast->getScreenBounds();
            if (! editorOnScreen.contains (bounds))
                return ::testing::AssertionFailure() << bounds.toString() << " not over the editor at " << editorOnScreen.toString();
            if (bounds.intersects (knobOnScreen))
                return ::testing::AssertionFailure() << bounds.toString() << " over the knob at " << knobOnScreen.toString();
            for (const auto& other : others)
                if (other != nullptr && bounds.intersects (other->getScreenBounds()))
                    return ::testing::AssertionFailure() << bounds.toString() << " over another toast at " << other->getScreenBounds().toString();
            return ::testing::AssertionSuccess();
        };

        myMenuCallback (addMidiTriggerItem, knob);
        ASSERT_TRUE (knob->getMidiParam()->isLearning());
        Safe fromMenu (nextLearnToast());
        EXPECT_TRUE (isPlacedWell (fromMenu)) << "armed from the menu";

        // A press on the learning knob arms it again, through the window as the user's mouse gives it.
        const auto centre = editor.getLocalPoint (knob, knob->getLocalBounds().getCentre()).toFloat();
        for (const bool down : { true, false })
            peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, centre,
                                    down ? juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier) : juce::ModifierKeys(),
                                    juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, ++time);
        Safe fromPress (nextLearnToast());
        EXPECT_TRUE (isPlacedWell (fromPress)) << "armed again by the press";
        EXPECT_TRUE (pumpUntil ([&] { return fromMenu == nullptr; })) << "the same words again take the first one's place";

        for (auto* t : { fromPress.getComponent(), others[0].getComponent(), others[1].getComponent() })
            delete t;
    }
}
