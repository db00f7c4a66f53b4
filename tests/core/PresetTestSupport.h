#pragma once

// The preset suites' fixture: a clean preset folder, no download remembered, no message recorded, the
// service pointed at a stand-in on loopback (or switched off), and a few helpers over real files.

#include "InternalPluginTestSupport.h"

#include "foundation/MessageSink.h"
#include "service/Endpoints.h"
#include "service/ServiceAddress.h"
#include "support/StandInService.h"

#include <gtest/gtest.h>

namespace vexley::test
{
class PresetTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        mapsDir.deleteRecursively();
        presetDir.deleteRecursively();
        sysAppDir.deleteRecursively();
        InternalPlugin::lastDownloadAttempt.clear();
        messages::clearRecent();
        userData = juce::ValueTree ("userData");
        shared->signOut();
        shared->userData.removeAllProperties (nullptr);
        setServiceBaseAddress ({});
    }

    void TearDown() override { setServiceBaseAddress ({}); }

    void useStandIn() { setServiceBaseAddress (service.getBaseAddress()); }

    static bool saidSomething (const juce::String& start)
    {
        for (const auto& m : messages::getRecent())
            if (m.startsWith (start))
                return true;
        return false;
    }

    static juce::MemoryBlock withDriveAt (float value)
    {
        TestProcessor source;
        source.becomeTopLevel (false);
        source.drive->updateValue (source.drive->convertTo0to1 (value), true);
        return stateOf (source);
    }

    /** A preset file's text with the given extra root attributes. */
    static juce::String presetText (const juce::String& name, const juce::MemoryBlock& state, const juce::String& attributes = {})
    {
        auto preset = presetWithState (name, state);
        preset.setProperty ("preset_name", name, nullptr);
        return preset.toXmlString().replace ("<Preset ", "<Preset " + attributes + " ");
    }

    juce::SharedResourcePointer<MySharedData> shared;
    StandInService service;
};

/** Counts a broadcaster's change messages (message thread). */
struct ChangeCounterListener : juce::ChangeListener
{
    explicit ChangeCounterListener (juce::ChangeBroadcaster& b) : source (b) { source.addChangeListener (this); }
    ~ChangeCounterListener() override { source.removeChangeListener (this); }
    void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
    juce::ChangeBroadcaster& source;
    std::atomic<int> count { 0 };
};

/** A processor whose state is exactly the given bytes. */
class FixedStateProcessor : public TestProcessor
{
public:
    void getStateInformation (juce::MemoryBlock& block) override { block = bytes; }
    juce::MemoryBlock bytes;
};
} // namespace vexley::test
