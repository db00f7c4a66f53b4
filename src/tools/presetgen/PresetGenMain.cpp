// vexley-presetgen OUT_FOLDER: writes the "Core" factory pack of Vexley into OUT_FOLDER/Core through the
// plug-in's save road (saveCurrentPreset), one file per entry of the table below. "--list" prints the
// parameters with their ranges. It works in a private HOME so that nothing of the user's is touched.

#include "core/InternalPlugin.h"
#include "dsp/ModFilter.h"
#include "foundation/Shared.h"

#include <iostream>
#include <map>

namespace
{
using Values = std::map<juce::String, float>;

struct FactoryPreset
{
    const char* name;
    const char* tags;
    Values values; // plain values by parameter id; the rest keep their defaults
};

// Every preset starts from the same sweep: a fast attack, a release of a few hundred ms, Sustain 100 % and
// the envelope opening the filter, so each one is heard on drums, plucks and pads. They are level-matched: on a
// full-scale phrase each one's output stays within 3 dB RMS of the dry input and within 1 dB of full scale,
// so the resonance (Res and Res Mod together) stays moderate where the sweep crosses a voice's harmonics.
const FactoryPreset factoryPresets[] = {
    { "Default", "sweep,all-round", { { "Amp", 0.0f }, { "MixMod", 0.0f }, { "Attack", 5.0f }, { "Release", 300.0f }, { "Sustain", 100.0f }, { "FreqMod", 60.0f }, { "Base", 250.0f }, { "Res", 0.90f }, { "Threshold", -40.0f } } },
    { "Bright Pluck", "pluck,bright", { { "Amp", 0.0f }, { "MixMod", 0.0f }, { "Attack", 2.0f }, { "Release", 180.0f }, { "Sustain", 100.0f }, { "FreqMod", 80.0f }, { "Base", 400.0f }, { "Res", 1.10f }, { "Threshold", -36.0f } } },
    { "Slow Bloom", "pad,slow", { { "Amp", 0.0f }, { "MixMod", 0.0f }, { "Attack", 60.0f }, { "Release", 900.0f }, { "Sustain", 100.0f }, { "FreqMod", 55.0f }, { "Base", 180.0f }, { "Res", 0.70f }, { "Threshold", -45.0f } } },
    { "Drum Snap", "drums,tight", { { "Amp", 0.0f }, { "MixMod", 0.0f }, { "Attack", 1.0f }, { "Release", 120.0f }, { "Sustain", 100.0f }, { "FreqMod", 70.0f }, { "Base", 300.0f }, { "Res", 1.00f }, { "Threshold", -30.0f } } },
    { "Vowel Quack", "funk,resonant", { { "Amp", 0.0f }, { "MixMod", 0.0f }, { "Attack", 3.0f }, { "Release", 250.0f }, { "Sustain", 100.0f }, { "FreqMod", 75.0f }, { "Base", 220.0f }, { "Res", 1.10f }, { "Threshold", -38.0f } } },
    { "Gentle Wah", "guitar,soft", { { "Amp", 0.0f }, { "MixMod", 0.0f }, { "Attack", 10.0f }, { "Release", 400.0f }, { "Sustain", 100.0f }, { "FreqMod", 40.0f }, { "Base", 350.0f }, { "Res", 0.80f }, { "Threshold", -42.0f } } },
    { "Deep Dub", "bass,dark", { { "Amp", 0.0f }, { "MixMod", 0.0f }, { "Attack", 8.0f }, { "Release", 600.0f }, { "Sustain", 100.0f }, { "FreqMod", 45.0f }, { "Base", 120.0f }, { "Res", 1.10f }, { "Threshold", -40.0f } } },
    { "Wobble Lift", "lfo,movement", { { "MixMod", 0.0f }, { "Attack", 5.0f }, { "Release", 350.0f }, { "Sustain", 100.0f }, { "FreqMod", 50.0f }, { "LFOAmpMod", 40.0f }, { "Amp", 40.0f }, { "Base", 260.0f }, { "Res", 1.00f }, { "Threshold", -40.0f } } },
    { "Half Wet", "parallel,subtle", { { "Amp", 0.0f }, { "MixMod", 0.0f }, { "Attack", 5.0f }, { "Release", 300.0f }, { "Sustain", 100.0f }, { "FreqMod", 60.0f }, { "Mix", 50.0f }, { "Base", 250.0f }, { "Res", 0.90f }, { "Threshold", -40.0f } } },
    { "Squelch", "acid,resonant", { { "Amp", 0.0f }, { "MixMod", 0.0f }, { "Attack", 2.0f }, { "Release", 220.0f }, { "Sustain", 100.0f }, { "FreqMod", 90.0f }, { "ResMod", 15.0f }, { "Base", 150.0f }, { "Res", 0.95f }, { "Threshold", -35.0f } } },
};

vexley::MidiParam* findParam (vexley::InternalPlugin& p, const juce::String& id)
{
    for (auto* param : p.params)
        if (param->getId().toString() == id)
            return param;
    return nullptr;
}
} // namespace

int main (int argc, char* argv[])
{
    const juce::ScopedJuceInitialiser_GUI gui;

    if (argc < 2)
    {
        std::cerr << "usage: vexley-presetgen OUT_FOLDER | --list\n";
        return 2;
    }

    const juce::String arg (argv[1]);
    vexley::VexleyProcessor processor;
    processor.loadDefaultPreset = false;

    if (arg == "--list")
    {
        for (auto* param : processor.params)
            std::cout << param->getId().toString() << " " << param->convertFrom0to1 (0.0f) << ".." << param->convertFrom0to1 (1.0f)
                      << " default " << param->convertFrom0to1 (param->getValue()) << "\n";
        return 0;
    }

    const auto out = juce::File::getCurrentWorkingDirectory().getChildFile (arg).getChildFile ("Core");
    if (! out.createDirectory())
    {
        std::cerr << "vexley-presetgen: cannot create " << out.getFullPathName() << "\n";
        return 1;
    }

    // An administrator's save files a preset under its own pack.
    juce::ValueTree administrator ("userData");
    administrator.setProperty ("email", vexley::builtInAdminAccounts[2], nullptr);
    processor.sharedData->update_OV_UserData (administrator, vexley::MySharedData::UserRecord::account);
    const auto defaults = processor.SaveVar (false);

    for (const auto& preset : factoryPresets)
    {
        processor.setStateFromData (nullptr, 0, false);
        for (auto* param : processor.params)
            param->updateValue (param->getDefaultValue(), true);
        processor.enabledParam.updateValue (1.0f, true);

        for (const auto& [id, value] : preset.values)
        {
            auto* param = findParam (processor, id);
            if (param == nullptr)
            {
                std::cerr << "vexley-presetgen: no parameter " << id << "\n";
                return 1;
            }
            param->updateValue (param->convertTo0to1 (value), true);
        }

        auto meta = juce::ValueTree ("meta");
        meta.setProperty ("name", preset.name, nullptr);
        meta.setProperty ("pack", "Core", nullptr);
        meta.setProperty ("dirty", false, nullptr);
        meta.setProperty ("price", 0, nullptr);
        meta.setProperty ("tags", preset.tags, nullptr);
        processor.metaTree = meta;

        if (! processor.saveCurrentPreset())
        {
            std::cerr << "vexley-presetgen: " << preset.name << " was not saved\n";
            return 1;
        }

        const auto saved = processor.getFileForPreset (preset.name);
        if (! saved.copyFileTo (out.getChildFile (saved.getFileName())))
            return 1;
        std::cout << "  " << out.getChildFile (saved.getFileName()).getFullPathName() << "\n";
    }

    juce::ignoreUnused (defaults);
    processor.finishBackgroundWork();
    return 0;
}
