#pragma once

// A small processor built on InternalPlugin for the tests: parameters of every storage mode and two member
// processors that run inside its hook, as the product's processor will have.

#include "core/InternalPlugin.h"
#include "core/MidiLearners.h"
#include "foundation/Shared.h"

#include "support/TestHost.h"
#include "support/TestSupport.h"

#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>

namespace vexley::test
{
/** An InternalPlugin with stereo in and out, as the product has. */
class StereoTestPlugin : public InternalPlugin
{
public:
    StereoTestPlugin()
        : InternalPlugin (BusesProperties()
                              .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                              .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
    {
    }
};

inline MidiParam* addParam (ObjectWithParamArray& owner, const juce::String& id, float lo, float hi, float value)
{
    auto* p = new MidiParam (id, juce::NormalisableRange<float> (0.0f, 1.0f));
    p->setQProps (unquantized, juce::NormalisableRange<float> (lo, hi));
    p->setRange (lo, hi);
    p->updateValue (p->convertTo0to1 (value), false);
    p->getValueObject()->setDefaultValue (p->convertTo0to1 (value));
    owner.params.add (p);
    return p;
}

inline float plainValue (const MidiParam& p)
{
    const auto* vo = p.getValueObject();
    return vo != nullptr ? vo->getValue() : 0.0f;
}

/** A member processor: multiplies the block by its "Gain" and remembers the largest sample it was given. */
class GainMember : public StereoTestPlugin
{
public:
    explicit GainMember (const juce::String& processorName)
        : name (processorName)
    {
        gain = addParam (*this, "Gain", 0.0f, 2.0f, 1.0f);
        loadDefaultPreset = false;
        initParams();
    }

    ~GainMember() override { finishBackgroundWork(); }

    const juce::String getName() const override { return name; }
    void prepareToPlay_internal (double, int) override {}
    juce::Component* createNativeUI() override { return new juce::Component(); }

    void processBlock_internal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
    {
        lastInputPeak = buffer.getMagnitude (0, buffer.getNumSamples());
        buffer.applyGain (plainValue (*gain));
        ++blocks;
    }

    const juce::String name;
    MidiParam* gain = nullptr;
    std::atomic<float> lastInputPeak { 0.0f };
    std::atomic<int> blocks { 0 };
};

/** The tests' processor. "Drive" and "Cutoff" are ordinary parameters, "Toggle" a MIDI toggle, "HostOnly" is
    kept in host chunks only and "SettingsOnly" in the settings file only. Its hook runs both members, then
    whatever the test installs (before audio runs). */
class TestProcessor : public StereoTestPlugin
{
public:
    explicit TestProcessor (const juce::String& processorName = "TestPlugin")
        : name (processorName), first ("First"), second ("Second")
    {
        drive = addParam (*this, "Drive", 0.0f, 1.0f, 0.25f);
        cutoff = addParam (*this, "Cutoff", 20.0f, 20000.0f, 1000.0f);
        toggle = addParam (*this, "Toggle", 0.0f, 1.0f, 0.0f);
        toggle->buttonMode = 1;
        hostOnly = addParam (*this, "HostOnly", 0.0f, 10.0f, 5.0f);
        hostOnly->storageMode = 1;
        settingsOnly = addParam (*this, "SettingsOnly", 0.0f, 10.0f, 5.0f);
        settingsOnly->storageMode = 2;
        initParams();
    }

    ~TestProcessor() override
    {
        if (sceneGate != nullptr)
            sceneGate->signal();

        finishBackgroundWork();
    }

    /** What the plug-in factory does with a new top-level processor. */
    void becomeTopLevel (bool loadSettings = true)
    {
        isTopLevel = true;
        if (loadSettings)
            loadSettingsIfNeeded();
        initParams();
    }

    const juce::String getName() const override { return name; }
    juce::Component* createNativeUI() override { return new juce::Component(); }

    void setPlayHead (juce::AudioPlayHead* head) override
    {
        InternalPlugin::setPlayHead (head);
        first.setPlayHead (head);
        second.setPlayHead (head);
    }

    void prepareToPlay_internal (double sampleRate, int blockSize) override
    {
        for (auto* member : { static_cast<InternalPlugin*> (&first), static_cast<InternalPlugin*> (&second) })
        {
            member->setPlayConfigDetails (2, 2, sampleRate, blockSize);
            member->prepareToPlay (sampleRate, blockSize);
        }
    }

    void processBlock_internal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override
    {
        ++hookCalls;
        hookInputPeak = buffer.getMagnitude (0, buffer.getNumSamples());
        driveInHook = plainValue (*drive);

        first.processBlock (buffer, midi);
        second.processBlock (buffer, midi);

        if (hook)
            hook (buffer, midi);
    }

    void loadScene (juce::ValueTree tree) override
    {
        first.loadFromTree (tree);
        second.loadFromTree (tree);

        if (sceneGate != nullptr)
        {
            sceneGateReached = true;
            sceneGate->wait (-1);
        }
    }

    void saveScene (juce::ValueTree tree) override
    {
        first.saveToTree (tree);
        second.saveToTree (tree);
    }

    /** True once this processor and its members have nothing left to load. */
    bool isIdle() { return ! isLoading() && ! first.isLoading() && ! second.isLoading(); }

    const juce::String name;
    GainMember first, second;
    MidiParam* drive = nullptr;
    MidiParam* cutoff = nullptr;
    MidiParam* toggle = nullptr;
    MidiParam* hostOnly = nullptr;
    MidiParam* settingsOnly = nullptr;

    std::function<void (juce::AudioBuffer<float>&, juce::MidiBuffer&)> hook; // audio thread; set before audio
    std::atomic<int> hookCalls { 0 };
    std::atomic<float> hookInputPeak { 0.0f };
    std::atomic<float> driveInHook { 0.0f };

    juce::WaitableEvent* sceneGate = nullptr; // when set, a state load waits for it in loadScene
    std::atomic<bool> sceneGateReached { false };
};

/** Waits (pumping) until the processor and its members are idle. */
inline bool waitUntilIdle (TestProcessor& p)
{
    pumpFor (20);
    return pumpUntil ([&] { return p.isIdle(); });
}

/** A preset as the preset list holds it in memory: "name" and the state bytes as hexadecimal text. */
inline juce::ValueTree presetWithState (const juce::String& presetName, const juce::MemoryBlock& state)
{
    juce::ValueTree preset ("Preset");
    preset.setProperty ("name", presetName, nullptr);
    preset.setProperty ("state", juce::String::toHexString (state.getData(), (int) state.getSize()), nullptr);
    return preset;
}

/** Writes a preset file into the plug-in's pack folder as the preset side writes it: the root "Preset" with
    "name", "preset_name" and the state in hexadecimal. */
inline juce::File addPresetFile (InternalPlugin& p, const juce::String& presetName, const juce::MemoryBlock& state,
                                 const juce::String& pack = "User")
{
    auto preset = presetWithState (presetName, state);
    preset.setProperty ("preset_name", presetName, nullptr);
    const auto file = p.getPluginPresetFolder().getChildFile (pack).getChildFile (presetName + ".fx");
    file.getParentDirectory().createDirectory();
    file.replaceWithText (preset.toXmlString());
    return file;
}

/** Writes a preset file as addPresetFile does, under a file name given as its bytes (which need not be UTF-8, nor in
    any Unicode form), with that modification time in seconds since 1970. The file's own name is the shown one. */
inline std::filesystem::path addPresetFileNamed (InternalPlugin& p, const std::string& fileNameBytes, const juce::String& shownName,
                                                 const juce::MemoryBlock& state, const juce::String& pack, std::int64_t time)
{
    auto preset = presetWithState (shownName, state);
    preset.setProperty ("preset_name", shownName, nullptr);
    const auto folder = std::filesystem::path (p.getPluginPresetFolder().getChildFile (pack).getFullPathName().toStdString());
    std::filesystem::create_directories (folder);
    const auto path = folder / (fileNameBytes + ".fx");
    std::ofstream (path, std::ios::binary) << preset.toXmlString().toStdString();
    const std::filesystem::file_time_type::duration sinceNow = std::chrono::seconds (time - std::time (nullptr));
    std::filesystem::last_write_time (path, std::filesystem::file_time_type::clock::now() + sinceNow);
    return path;
}

inline juce::MemoryBlock stateOf (InternalPlugin& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}
/** A top-level test processor whose driver, with a play head, has prepared it: the road as a host runs it. */
struct PreparedTopLevel
{
    PreparedTopLevel()
    {
        p.becomeTopLevel (false);
        driver.prepare();
    }

    TestProcessor p;
    TestPlayHead head;
    BlockDriver driver { p, &head };
};
} // namespace vexley::test
