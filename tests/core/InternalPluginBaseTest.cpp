/*
 * Checks parameter registration, accepted bus layouts, the play head, live mode and the dirty flag
 * on a processor that each test builds for itself. The fixture deletes the mapping and preset
 * folders first, so nothing saved by an earlier test is read back. Gestures act on Enabled at
 * once, whereas preset loads and a switch made through the live parameter take effect later, so
 * those tests wait or pump before checking.
 */
#include "InternalPluginTestSupport.h"

#include <gtest/gtest.h>

using namespace vexley;
using namespace vexley::test;

namespace
{
class InternalPluginBase : public ::testing::Test
{
protected:
    void SetUp() override
    {
        mapsDir.deleteRecursively();
        presetDir.deleteRecursively();
    }
};
} // namespace

TEST_F (InternalPluginBase, InitParamsRegistersOnlyTheNewEntriesAfterTheOldOnes)
{
    TestProcessor p;
    ASSERT_EQ (p.getParameters().size(), 5);
    EXPECT_EQ (p.drive->getParameterIndex(), 0);

    auto* late = addParam (p, "Late", 0.0f, 1.0f, 0.5f);
    auto* unregistered = addParam (p, "NeverRegistered", 0.0f, 1.0f, 0.5f);
    // The parameter leaves the list before initParams runs, so it is not there to be registered.
    // Passing false keeps the object alive for the checks below.
    p.params.removeObject (unregistered, false);
    p.initParams();
    p.params.add (unregistered); // the array deletes it; the host's tree deletes the others

    ASSERT_EQ (p.getParameters().size(), 6);
    EXPECT_EQ (late->getParameterIndex(), 5);
    EXPECT_EQ (p.getParameters()[5], late);
    EXPECT_FALSE (unregistered->isRegistered());
    EXPECT_FALSE (p.enabledParam.isRegistered()) << "Enabled, Mix and Live are never host parameters";
}

TEST_F (InternalPluginBase, OnlyMatchingMonoOrStereoLayoutsAreAccepted)
{
    using Set = juce::AudioChannelSet;

    struct Case
    {
        const char* name;
        Set in, out;
        bool accepted;
    };

    // The surround case has equal sides and is still refused, so matching input and output is not
    // enough. Mono to stereo has two acceptable sides and is refused because they differ.
    const Case cases[] {
        { "mono to mono", Set::mono(), Set::mono(), true },
        { "stereo to stereo", Set::stereo(), Set::stereo(), true },
        { "mono to stereo", Set::mono(), Set::stereo(), false },
        { "no input", Set::disabled(), Set::stereo(), false },
        { "surround", Set::create5point1(), Set::create5point1(), false },
    };

    TestProcessor p;

    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);
        EXPECT_EQ (p.isBusesLayoutSupported (layout), c.accepted) << c.name;
    }
}

TEST_F (InternalPluginBase, ANullPlayHeadKeepsTheCurrentOne)
{
    TestProcessor p;
    TestPlayHead head;
    p.setPlayHead (&head);
    p.setPlayHead (nullptr);
    EXPECT_EQ (p.getPlayHead(), &head);
}

TEST_F (InternalPluginBase, InLiveModeEnabledFollowsTheGestures)
{
    TestProcessor p;
    p.becomeTopLevel (false);

    p.setLiveMode (true);
    EXPECT_FLOAT_EQ (plainValue (p.enabledParam), 1.0f) << "entering live mode changes nothing by itself";
    EXPECT_EQ (p.enabledParam.buttonMode.load(), 2);

    p.drive->startGesture();
    p.drive->endGesture();
    EXPECT_FLOAT_EQ (plainValue (p.enabledParam), 0.0f) << "the last gesture ended";

    // The two gestures overlap: Drive is released while Cutoff is still held, so Enabled must stay
    // on. It falls to 0 when the second one ends, which shows that the number of held controls
    // matters and not the latest release.
    p.drive->startGesture();
    EXPECT_FLOAT_EQ (plainValue (p.enabledParam), 1.0f);
    p.cutoff->startGesture();
    p.drive->endGesture();
    EXPECT_FLOAT_EQ (plainValue (p.enabledParam), 1.0f) << "a control is still held";
    p.cutoff->endGesture();
    EXPECT_FLOAT_EQ (plainValue (p.enabledParam), 0.0f);

    p.setLiveMode (false);
    EXPECT_FLOAT_EQ (plainValue (p.enabledParam), 1.0f) << "leaving live mode switches the processor on";
    EXPECT_EQ (p.enabledParam.buttonMode.load(), 1);

    // Switched from the live parameter, as the header button does.
    p.liveParam.updateValue (1.0f, true);
    // Writing the live parameter does not switch the mode within the call that the test can rely
    // on, so the message loop runs until the button mode follows.
    ASSERT_TRUE (pumpUntil ([&] { return p.enabledParam.buttonMode.load() == 2; }));
}

TEST_F (InternalPluginBase, TheLoadsOwnChangesNeverMarkThePresetDirty)
{
    TestProcessor source;
    source.becomeTopLevel (false);
    source.drive->updateValue (0.9f, true);

    TestProcessor p;
    p.becomeTopLevel (false);
    addPresetFile (p, "Bright", stateOf (source));

    // A new processor counts as dirty and so never marks itself.
    EXPECT_TRUE (p.isDirty());
    p.drive->setValueNotifyingHost (0.3f);
    EXPECT_FALSE (p.metaTree.hasProperty ("dirty"));

    ASSERT_TRUE (p.loadPreset ("Bright"));
    ASSERT_TRUE (waitUntilIdle (p));
    // Notifications caused by the load may still arrive after it has finished. Pumping first lets
    // them through, so one that wrongly marked the preset dirty would be seen below.
    pumpFor (50);
    EXPECT_FLOAT_EQ (plainValue (*p.drive), 0.9f);
    EXPECT_EQ (p.getCurrentPresetName(), "Bright");
    EXPECT_FALSE (p.isDirty());

    // The same kind of change left no mark before the load. Now that a preset has been loaded and
    // is clean, it does.
    p.drive->setValueNotifyingHost (0.4f);
    EXPECT_TRUE (p.isDirty());
}
