#include "PresetTestSupport.h"

#include <atomic>
#include <thread>

using namespace vexley;
using namespace vexley::test;

namespace
{
class PresetConcurrency : public PresetTest
{
};
} // namespace

// The message thread steps through the presets and marks the preset modified while a host thread saves it and
// restores a state: the save reads which file is loaded as the step sets it, and the flag is written for the
// state the host has just parked, which the host and the worker go on reading.
TEST_F (PresetConcurrency, AHostSavesAndRestoresWhileTheMessageThreadStepsAndMarksThePreset)
{
    TestProcessor p;
    p.becomeTopLevel (false);
    for (auto* name : { "One", "Two", "Three" })
        addPresetFile (p, name, stateOf (p), "Pack");

    const auto saved = stateOf (p);
    std::atomic<bool> done { false }, hostFinished { false };
    std::thread host ([&] {
        for (int i = 0; ! done.load(); ++i)
        {
            p.saveCurrentPreset();
            if (i % 8 == 0)
                p.setStateInformation (saved.getData(), (int) saved.getSize());
            juce::MemoryBlock block;
            p.getStateInformation (block);
        }
        hostFinished = true;
    });

    for (int i = 0; i < 200; ++i)
    {
        p.nextPreset();
        p.setDirty (i % 2 == 0);
        pumpFor (1);
    }

    done = true;
    const bool hostEnded = pumpUntil ([&] { return hostFinished.load(); });
    host.join();
    ASSERT_TRUE (hostEnded);
    ASSERT_TRUE (waitUntilIdle (p));
    ASSERT_TRUE (pumpUntil ([&] { return ! p.presetSearcher->isThreadRunning(); }));

    // Still a working instance: a preset loads, clean.
    p.requestedPresetName.clear();
    p.loadPreset ("Two");
    ASSERT_TRUE (waitUntilIdle (p));
    EXPECT_EQ (p.getCurrentPresetName(), "Two");
    EXPECT_FALSE (p.isDirty());
}

// Two instances of one plug-in share the preset list and its entries: host threads save and restore state
// while the message thread loads presets and merges metadata and the searchers publish.
TEST_F (PresetConcurrency, TwoInstancesShareTheListWhileHostsSaveAndRestore)
{
    TestProcessor a, b;
    a.becomeTopLevel (false);
    b.becomeTopLevel (false);
    for (auto* name : { "One", "Two", "Three" })
        addPresetFile (a, name, stateOf (a), "Pack");

    const auto saved = stateOf (a);
    std::atomic<bool> done { false }, hostFinished { false };
    std::thread host ([&] {
        for (int i = 0; i < 40 && ! done.load(); ++i)
        {
            juce::MemoryBlock block;
            b.getStateInformation (block);
            a.setStateInformation (saved.getData(), (int) saved.getSize());
            b.saveCurrentPreset();
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
        hostFinished = true;
    });

    for (int i = 0; i < 30; ++i)
    {
        a.nextPreset();
        b.prevPreset();
        a.refreshPresetsTree (false);
        b.updateMetadata (juce::ValueTree ("Preset"));
        a.getPresetPacks();
        b.getPresetNames();
        pumpFor (5);
    }

    // A save on the host thread may wait for the message thread: keep it turning until the host is through.
    done = true;
    const bool hostEnded = pumpUntil ([&] { return hostFinished.load(); });
    host.join();
    ASSERT_TRUE (hostEnded);
    ASSERT_TRUE (waitUntilIdle (a));
    ASSERT_TRUE (waitUntilIdle (b));
    // A searcher still at work here would hold the instances' destruction, which waits for it, without bound.
    ASSERT_TRUE (pumpUntil ([&] { return ! a.presetSearcher->isThreadRunning() && ! b.presetSearcher->isThreadRunning(); }));

    // One preset loaded in both: each keeps its own modified flag.
    a.requestedPresetName.clear();
    b.requestedPresetName.clear();
    a.loadPreset ("Two");
    b.loadPreset ("Two");
    ASSERT_TRUE (waitUntilIdle (a));
    ASSERT_TRUE (waitUntilIdle (b));
    pumpFor (50);
    a.drive->setValueNotifyingHost (0.9f);
    pumpFor (50);
    EXPECT_TRUE (a.isDirty());
    EXPECT_FALSE (b.isDirty());
}
