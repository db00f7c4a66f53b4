#pragma once

// The editor tests' processor: the tests' stereo plug-in with a 500 x 320 view that counts its paints, and a
// shared helper to build the window around it.

#include "core/InternalPluginTestSupport.h"
#include "editor/AP_Editor.h"

#include "../widgets/WidgetTestSupport.h"

#include <atomic>

namespace vexley::test
{
/** A processor view that counts its paints. */
struct CountingView : juce::Component
{
    CountingView (int w = 500, int h = 320) { setSize (w, h); }
    void paint (juce::Graphics& g) override
    {
        ++paints;
        g.fillAll (juce::Colours::darkslategrey);
    }
    int paints = 0;
};

/** An effect processor named "Vexley" (so its size node is the product node), top level when asked. */
class EditorTestPlugin : public StereoTestPlugin
{
public:
    explicit EditorTestPlugin (bool topLevel = false)
    {
        isTopLevel = topLevel;
        loadDefaultPreset = false;
        initParams();
    }
    ~EditorTestPlugin() override { finishBackgroundWork(); }

    const juce::String getName() const override { return "Vexley"; }
    void prepareToPlay_internal (double, int) override {}
    void processBlock_internal (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    juce::Component* createNativeUI() override { return new CountingView(); }
};
} // namespace vexley::test
