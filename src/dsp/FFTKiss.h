#pragma once

// The spectrum processor: captures the signal on the audio thread for the spectrum display.

#include "core/DisplayFeed.h"
#include "core/InternalPlugin.h"
#include "dsp/FrequencyAnalyser.h"

namespace vexley
{
/** The spectrum processor ("FFT Processor"): a member of the auto filter that receives the filtered signal
    every block and feeds the spectrum display. Its block never changes the audio.

    Threads: processBlock_internal on the audio thread; prepareToPlay_internal inside the base prepare (the
    host's preparing thread); setResolution on any thread but the audio thread; analyser.analyse on the
    message thread (the display's timer); the rest on the message thread. */
class FFTProcessor : public InternalPlugin
{
public:
    FFTProcessor();
    ~FFTProcessor() override;

    const juce::String getName() const override { return "FFT Processor"; }
    bool hasEditor() const override { return true; }
    void releaseResources() override {}
    void* getPlatformSpecificData() override { return nullptr; }

    void prepareToPlay_internal (double sampleRate, int blockSize) override;
    void processBlock_internal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;

    /** The spectrum display (FFTGraphView, defined with the view in editor/). The caller owns it. */
    juce::Component* createNativeUI() override;

    /** Next power of two at or above size; a size below 1 keeps the current length. The bool is not used. */
    void setResolution (int size, bool = false);

    int getFFTSize() const noexcept { return analyser.getFFTSize(); }

    /** The rate that the display maps bins with: the prepared rate, else the shared device rate, else 44100. */
    double getAnalysisSampleRate() const noexcept;

    SpectrumAnalyser analyser;

    /** The spectrum views attached: an owner feeds this processor only while one is. */
    DisplayFeed displayFeed;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FFTProcessor)
};
} // namespace vexley
