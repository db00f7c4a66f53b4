// The automation panel on a real window: rows follow the processor's automators, the menu, Delete and
// resynchronisation, its layout rules, and a processor deleted while the panel is open. Writes
// "automation-panel.png" beside the test program, with the product's audio running.

#include "core/ParameterAutomator.h"
#include "support/Pictures.h"
#include "dsp/ModFilter.h"
#include "dsp/PluginFactory.h"
#include "editor/AutomationUI.h"
#include "editor/EditorWindows.h"
#include "widgets/OV_Slider.h"
#include "widgets/Tooltips.h"

#include "core/InternalPluginTestSupport.h"
#include "support/TestHost.h"
#include "widgets/WidgetTestSupport.h"

#include <gtest/gtest.h>

namespace vexley::test
{
namespace
{
/** Four parameters, two of them named alike. */
class AutomatedPlugin : public StereoTestPlugin
{
public:
    // Parameters are added before they are initialised. Their indexes are 0 to 3 and the panel's
    // menu ids are one higher, so id 2 means "Res". The repeated "Cutoff" is there to show which
    // of two equal names a lookup finds.
    AutomatedPlugin()
    {
        loadDefaultPreset = false;
        for (const auto* name : { "Cutoff", "Res", "Mix", "Cutoff" })
            addParam (*this, name, 0.0f, 1.0f, 0.5f);
        initParams();
    }
    // Background work is finished here, while this class's overrides still exist. Once this
    // destructor has ended, virtual calls would no longer reach them.
    ~AutomatedPlugin() override { finishBackgroundWork(); }

    const juce::String getName() const override { return "Automated"; }
    void prepareToPlay_internal (double, int) override {}
    void processBlock_internal (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    juce::Component* createNativeUI() override { return nullptr; }

    // Having an automator does not mean that it runs: binding a panel creates a stopped one for
    // every parameter, so both conditions are checked.
    bool runs (int index) { return params[index]->getAutomator() != nullptr && params[index]->getAutomator()->isAutomating(); }
};

struct AutomationPanel : ::testing::Test
{
    // The panel is bound to the plug-in and the message loop then runs briefly, so that each test
    // starts after the notifications of binding have been delivered.
    AutomationPanel()
    {
        panel = std::make_unique<AutomationControl>();
        panel->setProcessor (plugin.get());
        pumpFor (20);
    }

    AutomationList& list() { return panel->automationList; }

    ScopedStyle style;
    std::unique_ptr<AutomatedPlugin> plugin = std::make_unique<AutomatedPlugin>();
    // Declared after the plug-in, so at the end of a test the panel goes first and the processor
    // it is bound to is still there.
    std::unique_ptr<AutomationControl> panel;
};
} // namespace

TEST_F (AutomationPanel, WithNothingAutomatedTheListIsEmptyAndTheControlsAreOff)
{
    EXPECT_EQ (list().getNumRows(), 0);
    // Taking 7 from the middle centres a button 15 pixels wide. Vertically it sits 16 pixels above
    // the centred position, since 23 - 7 = 16.
    EXPECT_EQ (list().addButton.getBounds(), juce::Rectangle<int> (list().getWidth() / 2 - 7, list().getHeight() / 2 - 23, 15, 15));
    EXPECT_EQ (panel->freqParam.getValueObject(), nullptr);
    EXPECT_FALSE (panel->freqSlider->isEnabled());
    EXPECT_EQ (panel->waveGraph.getLiveGenerator(), nullptr);
    EXPECT_EQ (panel->waveGraph.rateParam, nullptr) << "no handle";
    for (int i = 0; i < 4; ++i)
        EXPECT_NE (plugin->params[i]->getAutomator(), nullptr) << "binding gives every parameter a stopped automator";

    // A shape chosen with no row selected changes nothing.
    OV_IconComboBox::myMenuCallback (3, &panel->waveGraph.waveSelector);
    // The selector may report its choice through a later message, so the loop runs before the
    // check that no generator was asked to clear.
    pumpFor (30);
    for (int i = 0; i < 4; ++i)
        EXPECT_FALSE (plugin->params[i]->getAutomator()->waveGenerator.isClearRequested());
}

TEST_F (AutomationPanel, TheMenuAddsAndSelectsARowOnceAndTheControlsShowItsLfo)
{
    const auto menu = list().createParameterMenu();
    EXPECT_EQ (menu.getNumItems(), 4);

    AutomationList::myMenuCallback (2, &list()); // "Res"
    EXPECT_EQ (list().rowNames, juce::StringArray ("Res"));
    EXPECT_TRUE (plugin->runs (1));
    // The row appears at once, but the controls are bound to the automator later, so the test
    // waits for them before comparing pointers.
    ASSERT_TRUE (pumpUntil ([&] { return panel->freqParam.getValueObject() != nullptr; }));
    auto* automator = plugin->params[1]->getAutomator();
    EXPECT_EQ (list().selectedAutomator.get(), automator);
    EXPECT_EQ (panel->freqParam.getValueObject(), automator->rate.get());
    // The sliders work on the automator's own rate and depth objects, not on copies, so moving one
    // changes the running automation directly.
    EXPECT_EQ (panel->rangeParam.getValueObject(), automator->depth.get());
    EXPECT_EQ (panel->baseTarget, plugin->params[1]);
    EXPECT_EQ (panel->waveGraph.getLiveGenerator(), &automator->waveGenerator);

    AutomationList::myMenuCallback (3, &list()); // "Mix"
    AutomationList::myMenuCallback (2, &list()); // "Res" again
    EXPECT_EQ (list().rowNames, juce::StringArray ({ "Res", "Mix" })) << "no second row for one parameter";
    // "Mix" was added last and has row 1. Choosing "Res" again does not move the selection back to
    // row 0.
    EXPECT_EQ (list().getSelectedRow(), 1) << "the last row is selected";

    // Id 0 is what a menu returns when it is closed without a choice. The null list stands for a
    // panel that went away while its menu was still open.
    AutomationList::myMenuCallback (0, &list());
    AutomationList::myMenuCallback (3, nullptr);
    EXPECT_EQ (list().getNumRows(), 2) << "a dismissed menu or a gone list changes nothing";
}

TEST_F (AutomationPanel, DeleteStopsTheFirstParameterOfTheRowsNameAndKeepsTheControls)
{
    // Id 4 is the parameter at index 3, but rows carry names and not indexes. Looking up "Cutoff"
    // leads to index 0, so that automator is the one shown.
    AutomationList::myMenuCallback (4, &list()); // the second "Cutoff"
    ASSERT_TRUE (pumpUntil ([&] { return panel->freqParam.getValueObject() != nullptr; }));
    EXPECT_EQ (list().rowNames, juce::StringArray ("Cutoff"));
    auto* shown = list().selectedAutomator.get();
    EXPECT_EQ (shown, plugin->params[0]->getAutomator()) << "lookups by name find the first parameter";

    // Parameter 0 is set running explicitly, so that finding it stopped below can be put down to
    // the Delete key.
    plugin->params[0]->getOrCreateAutomator().setAutomating (true);
    list().deleteKeyPressed (0);
    EXPECT_EQ (list().getNumRows(), 0);
    EXPECT_EQ (list().selectedRow, -1);
    EXPECT_FALSE (plugin->runs (0));
    // A delayed rebinding would happen while the loop runs. The controls must still point to the
    // same automator afterwards, although its row is gone.
    pumpFor (30);
    EXPECT_EQ (list().selectedAutomator.get(), shown) << "the controls keep the stopped automator";
    EXPECT_EQ (panel->freqParam.getValueObject(), shown->rate.get());

    // Row -1 means that nothing is selected, and Delete must then do nothing.
    list().deleteKeyPressed (-1);
    EXPECT_EQ (list().getNumRows(), 0);
}

TEST_F (AutomationPanel, AProcessorBroadcastResynchronisesTheRows)
{
    // The automator is started behind the list's back, without its menu. The panel learns of it
    // from the processor's change message.
    plugin->params[2]->getOrCreateAutomator().setAutomating (true);
    plugin->sendChangeMessage();
    ASSERT_TRUE (pumpUntil ([&] { return list().getNumRows() == 1; }));
    EXPECT_EQ (list().rowNames[0], "Mix");

    // One parameter starts and another stops before a single message, so the list has to add and
    // remove a row in the same update.
    plugin->params[1]->getOrCreateAutomator().setAutomating (true);
    plugin->params[2]->getOrCreateAutomator().setAutomating (false);
    plugin->sendChangeMessage();
    ASSERT_TRUE (pumpUntil ([&] { return list().rowNames == juce::StringArray ("Res"); }));
    EXPECT_TRUE (plugin->runs (1));

    // Rows are matched to parameters by name, so a running parameter that is renamed must have its
    // row text replaced, or later lookups would use a name that no longer exists.
    plugin->params[1]->setName ("Resonance"); // as the product renames its mode parameter
    plugin->sendChangeMessage();
    ASSERT_TRUE (pumpUntil ([&] { return list().rowNames == juce::StringArray ("Resonance"); }))
        << list().rowNames.joinIntoString (", ");
}

TEST_F (AutomationPanel, TheHeightSnapsToTwoThirdsOfTheWidthAndSmallSizesLayNothingOut)
{
    // The factor is 0.66 and not an exact two thirds: 300 x 0.66 = 198, where two thirds would
    // give 200.
    panel->setSize (300, 300);
    EXPECT_EQ (panel->getHeight(), 198);

    // This size is flatter than the limit and keeps its height. The graph becomes 310 - 4 - 18 =
    // 288 wide and 213 - 21 = 192 high, its right edge is at 305 and the list starts at 309.
    panel->setSize (620, 320);
    const auto graph = panel->waveGraph.getBounds();
    EXPECT_EQ (graph, juce::Rectangle<int> (17, 4, 620 / 2 - 4 - 18, (2 * 320) / 3 - 21));
    EXPECT_EQ (panel->automationList.getX(), graph.getRight() + 4);

    // The first size is too narrow and the second too low. The layout is skipped altogether, so
    // the graph keeps its bounds from the 620 x 320 panel instead of shrinking to nothing.
    for (const auto size : { juce::Point<int> (67, 40), juce::Point<int> (200, 37) })
    {
        panel->setSize (size.x, size.y);
        EXPECT_EQ (panel->waveGraph.getBounds(), graph) << size.x << " x " << size.y;
    }
}

TEST_F (AutomationPanel, AProcessorDeletedWhileThePanelIsOpenClosesIt)
{
    auto* content = createAutomationPanel (*plugin);
    // Watches the content without owning it and turns null when the content is deleted, so the
    // test can ask about it afterwards.
    juce::Component::SafePointer<juce::Component> shown (content);
    auto* window = openEditorWindow ("Automation", content, plugin.get());
    ASSERT_NE (window, nullptr);
    pumpFor (50);

    auto& openList = dynamic_cast<AutomationControl*> (content)->automationList;
    AutomationList::myMenuCallback (3, &openList);
    pumpFor (100); // the controls bind to the automator; the graph's timer runs

    // The panel must be gone as soon as the processor is, which is why the check follows without
    // running the message loop. The fixture's own panel is bound to the same plug-in and lives on,
    // so the pumping afterwards covers its timers too.
    plugin.reset();
    EXPECT_EQ (shown.getComponent(), nullptr) << "the panel goes with its processor";
    pumpFor (150); // no timer of the panel is left to reach freed parameters
}

TEST_F (AutomationPanel, ScreenshotWithTheProductPlaying)
{
    std::unique_ptr<VexleyProcessor> product (dynamic_cast<VexleyProcessor*> (createPluginFilter()));
    ASSERT_NE (product, nullptr);
    TestPlayHead head;
    BlockDriver driver (*product, &head, 44100.0, 512);
    // The product is prepared before it is switched on and before the panel opens, so the
    // automators are added to a processor that is ready to play.
    driver.prepare();
    product->enabledParam.updateValue (1.0f, true);

    auto* content = createAutomationPanel (*product);
    juce::Component::SafePointer<juce::Component> shown (content);
    auto& control = *dynamic_cast<AutomationControl*> (content);
    openEditorWindow ("Automation", content, product.get());
    AutomationList::myMenuCallback (2, &control.automationList);
    AutomationList::myMenuCallback (3, &control.automationList);
    ASSERT_TRUE (pumpUntil ([&] { return control.freqParam.getValueObject() != nullptr; }));
    // Set through the panel's parameter, which passes the value to the selected automator's rate.
    // This is possible only once the controls are bound, hence the wait above.
    control.freqParam.updateValue (0.8f, true);

    BlockDriver::AudioThreadRun run;
    // 60 blocks of 512 samples at 44100 Hz are about 0.7 seconds of audio.
    run.numBlocks = 60;
    // The block number is part of the phase, so the sine runs on from one block to the next
    // without a jump.
    run.beforeBlock = [] (int block, juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) {
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                buffer.setSample (ch, i, 0.4f * std::sin (0.03f * (float) (i + block * buffer.getNumSamples())));
    };
    run.whilePumping = [] { juce::Thread::sleep (5); };
    driver.runOnAudioThread (run);

    // The graph takes the generator's values on its own timer: wait until its picture shows them.
    const auto graph = control.waveGraph.getBounds();
    const auto background = control.waveGraph.findColour (StyleSheet::backgroundDeepColourId);
    juce::Image image;
    int traced = 0;
    // Every attempt takes a new snapshot and restarts the count, and the last image is the one
    // written to disk. The margins leave out the graph's edges and a strip on the right, so what
    // is drawn there does not count as trace.
    pumpUntil ([&] {
        image = control.createComponentSnapshot (control.getLocalBounds());
        traced = 0;
        for (int y = graph.getY() + 8; y < graph.getBottom() - 8; ++y)
            for (int x = graph.getX() + 8; x < graph.getRight() - 50; ++x)
                traced += image.getPixelAt (x, y) != background ? 1 : 0;
        return traced > 50;
    });
    // The picture is saved before the checks below, so it is also available when one of them
    // fails.
    ASSERT_TRUE (writePictureBesideProgram (image, "automation-panel.png"));

    EXPECT_EQ (control.automationList.getNumRows(), 2) << control.automationList.rowNames.joinIntoString (", ");
    EXPECT_GT (traced, 50) << "the selected automator's wave is drawn";

    product.reset();
    EXPECT_EQ (shown.getComponent(), nullptr);
}
} // namespace vexley::test
