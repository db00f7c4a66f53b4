/*
 * Feeds the spectrum display: each enabled block goes to the analyser, which queues it on the
 * audio thread for the message thread to transform later. Preparing derives the transform length
 * from the sample rate.
 */
#include "dsp/FFTKiss.h"
#include "dsp/ProcessorIds.h"

#include <cmath>

namespace vexley
{
FFTProcessor::FFTProcessor()
    : InternalPlugin (BusesProperties()
                          .withInput ("In", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Out", juce::AudioChannelSet::stereo(), true))
{
    uniqueId = idOf (ProcessorId::spectrum);
    if (enabledParam.getValue() != 1.0f)
        enabledParam.updateValue (1.0f, true);

    setResolution (2048);
    loadDefaultPreset = false;
    initParams();
}

FFTProcessor::~FFTProcessor()
{
    finishBackgroundWork(); // the load/save worker calls this class's overrides
}

void FFTProcessor::setResolution (int size, bool)
{
    analyser.setResolution (size);
}

void FFTProcessor::prepareToPlay_internal (double sampleRate, int blockSize)
{
    setPlayConfigDetails (2, 2, sampleRate, blockSize);

    // A tenth of a second of signal per frame. Below 10 Hz that is no sample at all: the length stays.
    const double tenth = sampleRate / 10.0;
    // At 44100 Hz the tenth is 4410 samples, which the analyser rounds up to 8192. Capping while
    // still a double keeps a huge rate from overflowing the int cast.
    if (std::isfinite (tenth) && tenth >= 1.0)
        setResolution ((int) juce::jmin (tenth, (double) (1 << SpectrumAnalyser::maxFFTOrder)));
}

void FFTProcessor::processBlock_internal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const auto* enabled = enabledParam.getValueObject();
    // Returning here also skips the analyser's stamps, so hasSignal and getLastBlockTime keep
    // describing the last captured block.
    if (enabled == nullptr || enabled->getValue() == 0.0f)
        return;

    analyser.capture (buffer);
}

double FFTProcessor::getAnalysisSampleRate() const noexcept
{
    const double prepared = getPreparedSampleRate();
    if (std::isfinite (prepared) && prepared > 0.0)
        return prepared;

    const double shared = sharedData->getDeviceSampleRate();
    // The analysis refuses a rate that is not finite and positive, so the result must be both.
    return std::isfinite (shared) && shared > 0.0 ? shared : 44100.0;
}
} // namespace vexley
