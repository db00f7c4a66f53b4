// The product's whole processing road (the factory's processor, InternalPlugin::processBlock) at 48 kHz, host blocks
// of 1 to 2048 samples on its 32-sample control grid, against
// a bare stereo RBJ low pass run in turns with it, on a signal whose bursts and silences cross the
// envelope's threshold; and the smoothed stereo filter of each design alone, its parameters retargeted before
// every block as the auto filter's moving cutoff and resonance retarget them. Counters: "per_frame" (time per
// stereo frame) and, for all but the bare filter, "x_biquad" (time per frame over the bare filter's at the same
// block size).
//
// The program runs itself in a child process whose HOME and TMPDIR point into a fresh temporary folder, so
// the processor's settings and user files never touch the user's own folders.

#include "foundation/IsolatedProcess.h"
#include "dsp/ModFilter.h"
#include "dsp/PluginFactory.h"
#include "dsp/filters/RBJ.h"
#include "dsp/filters/SmoothedFilter.h"
#include "service/ServiceAddress.h"

#include "BareFilter.h"
#include "BenchTiming.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{
using namespace vexley::bench;
constexpr double sampleRate = 48000.0;

/** Two seconds of stereo test signal: 150 ms bursts of a chord with noise at about -12 dBFS, each followed
    by 150 ms of silence, so the envelope opens and closes several times a second. */
struct TestSignal
{
    TestSignal() : buffer (2, (int) (2.0 * sampleRate))
    {
        juce::Random noise (1234);
        const int period = (int) (0.3 * sampleRate);
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            const bool burst = (i % period) < period / 2;
            const double t = (double) i / sampleRate;
            const double tone = 0.12 * std::sin (juce::MathConstants<double>::twoPi * 220.0 * t)
                                + 0.08 * std::sin (juce::MathConstants<double>::twoPi * 330.0 * t);
            for (int c = 0; c < 2; ++c)
                buffer.setSample (c, i, burst ? (float) (tone + 0.05 * (noise.nextDouble() * 2.0 - 1.0)) : 0.0f);
        }
    }

    /** Copies the next block, wrapping around at the end. */
    void next (juce::AudioBuffer<float>& block)
    {
        const int n = block.getNumSamples();
        if (position + n > buffer.getNumSamples())
            position = 0;
        for (int c = 0; c < 2; ++c)
            block.copyFrom (c, 0, buffer, c, position, n);
        position += n;
    }

    juce::AudioBuffer<float> buffer;
    int position = 0;
};

/** A host play head: 120 bpm in 4/4, playing. */
struct BenchPlayHead : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm (120.0);
        info.setTimeSignature (TimeSignature { 4, 4 });
        info.setIsPlaying (true);
        return info;
    }
};

std::map<int, double>& bareNanosecondsPerFrame()
{
    static std::map<int, double> measured;
    return measured;
}

void setFrameCounters (benchmark::State& state, int blockSize)
{
    state.counters["per_frame"] = benchmark::Counter ((double) blockSize,
                                                      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

/** The bare filter's time per frame, measured here when its own benchmark has not run (filtered out). */
double bareReference (int blockSize)
{
    auto& table = bareNanosecondsPerFrame();
    if (auto found = table.find (blockSize); found != table.end())
        return found->second;

    TestSignal signal;
    BareStereoLowPass filter;
    juce::AudioBuffer<float> block (2, blockSize);
    const int blocks = juce::jmax (200, (int) (4.0 * sampleRate) / blockSize);
    const auto start = std::chrono::steady_clock::now();
    for (int b = 0; b < blocks; ++b)
    {
        signal.next (block);
        filter.process (block);
        benchmark::DoNotOptimize (block.getReadPointer (0));
    }
    return table[blockSize] = secondsSince (start) * 1.0e9 / ((double) blocks * blockSize);
}

void BareStereoBiquad (benchmark::State& state)
{
    const int blockSize = (int) state.range (0);
    TestSignal signal;
    BareStereoLowPass filter;
    juce::AudioBuffer<float> block (2, blockSize);
    long long frames = 0;

    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
    {
        signal.next (block);
        filter.process (block);
        benchmark::DoNotOptimize (block.getReadPointer (0));
        benchmark::ClobberMemory();
        frames += blockSize;
    }
    bareNanosecondsPerFrame()[blockSize] = secondsSince (start) * 1.0e9 / (double) juce::jmax (1LL, frames);
    setFrameCounters (state, blockSize);
}

void VexleyRoad (benchmark::State& state)
{
    const int blockSize = (int) state.range (0);

    std::unique_ptr<juce::AudioProcessor> made (createPluginFilter());
    auto* processor = dynamic_cast<vexley::VexleyProcessor*> (made.get());
    if (processor == nullptr)
    {
        state.SkipWithError ("the factory made no VexleyProcessor");
        return;
    }

    BenchPlayHead playHead;
    processor->setPlayHead (&playHead);
    processor->prepareToPlay (sampleRate, blockSize);

    // Every modulation path in use: all five depths, the LFO sweeping, trigger mode.
    using P = vexley::VexleyProcessor;
    auto setPlain = [processor] (int index, float plain) {
        auto* p = processor->params[index];
        p->updateValue (p->convertTo0to1 (plain), true);
    };
    processor->enabledParam.updateValue (1.0f, true);
    processor->params[P::modeIndex]->updateValue (1.0f, true);
    setPlain (P::sustainIndex, 60.0f);
    setPlain (P::mixModIndex, -30.0f);
    setPlain (P::freqModIndex, 60.0f);
    setPlain (P::resModIndex, 20.0f);
    setPlain (P::lfoFreqModIndex, 20.0f);
    setPlain (P::lfoAmpModIndex, 30.0f);
    processor->params[P::lfoAmpIndex]->updateValue (0.5f, true);

    // The settings read and the parameter notifications finish before timing starts.
    auto* messages = juce::MessageManager::getInstance();
    for (int i = 0; i < 200 && (processor->isLoading() || processor->envFollower.isLoading()); ++i)
        messages->runDispatchLoopUntil (10);
    messages->runDispatchLoopUntil (50);

    TestSignal signal;
    juce::AudioBuffer<float> block (2, blockSize);
    juce::MidiBuffer midi;
    for (int b = 0; b < 50; ++b) // warm-up
    {
        signal.next (block);
        processor->processBlock (block, midi);
    }

    // The bare filter runs beside the road, a chunk of each in turn, so that both meet the same machine: on a
    // shared or virtual machine the speed drifts over seconds, and a reference measured at another moment
    // would move the ratio with it. Each chunk is long enough that reading the clock costs nothing. The ratio
    // is the median over the pairs of neighbouring chunks: a burst of another load on the machine that falls
    // on one side of a pair moves that pair alone.
    TestSignal bareSignal;
    BareStereoLowPass bare;
    juce::AudioBuffer<float> bareBlock (2, blockSize);
    const int blocksPerChunk = juce::jmax (1, 8192 / blockSize);
    double roadSeconds = 0.0, bareSeconds = 0.0;
    std::vector<double> pairRatios;
    pairRatios.reserve (1 << 16);
    long long frames = 0;
    int inChunk = 0;
    auto chunkStart = Clock::now();

    for (auto _ : state)
    {
        signal.next (block);
        midi.clear();
        processor->processBlock (block, midi);
        benchmark::DoNotOptimize (block.getReadPointer (0));
        frames += blockSize;

        if (++inChunk == blocksPerChunk)
        {
            const double roadChunk = secondsSince (chunkStart);
            roadSeconds += roadChunk;
            state.PauseTiming();
            const auto bareStart = Clock::now();
            for (int b = 0; b < blocksPerChunk; ++b)
            {
                bareSignal.next (bareBlock);
                bare.process (bareBlock);
                benchmark::DoNotOptimize (bareBlock.getReadPointer (0));
                benchmark::ClobberMemory();
            }
            const double bareChunk = secondsSince (bareStart);
            bareSeconds += bareChunk;
            if (bareChunk > 0.0)
                pairRatios.push_back (roadChunk / bareChunk);
            state.ResumeTiming();
            inChunk = 0;
            chunkStart = Clock::now();
        }
    }
    roadSeconds += secondsSince (chunkStart);

    // Frames of the bare filter: the whole chunks that ran.
    const long long bareFrames = (frames / ((long long) blocksPerChunk * blockSize)) * blocksPerChunk * blockSize;
    const double road = roadSeconds * 1.0e9 / (double) juce::jmax (1LL, frames);
    const double reference = bareFrames > 0 ? bareSeconds * 1.0e9 / (double) bareFrames : bareReference (blockSize);

    setFrameCounters (state, blockSize);
    state.counters["x_biquad"] = pairRatios.size() >= 5 ? medianOf (pairRatios) : road / reference;
}

template <class Design>
std::unique_ptr<vexley::Dsp::Filter> makeSmoothedStereo()
{
    return std::make_unique<vexley::Dsp::SmoothedFilterDesign<Design, 2, vexley::Dsp::DirectFormI>> (1024);
}

/** Designs by the auto filter's numbering, 1 low pass ... 9 all pass, with a resonance-like third slot and a
    fourth that stays. */
std::unique_ptr<vexley::Dsp::Filter> makeSweptDesign (int design, double& third, double& thirdDepth, double& fourth)
{
    namespace D = vexley::Dsp::RBJ::Design;
    third = design >= 6 && design <= 8 ? 6.0 : 1.0; // gain in dB for the shelves, else Q or bandwidth
    thirdDepth = design >= 6 && design <= 8 ? 3.0 : 0.3;
    fourth = design == 8 ? 1.0 : (design >= 6 ? 0.8 : 0.0);
    switch (design)
    {
        case 1: return makeSmoothedStereo<D::LowPass>();
        case 2: return makeSmoothedStereo<D::HighPass>();
        case 3: return makeSmoothedStereo<D::BandPass1>();
        case 4: return makeSmoothedStereo<D::BandPass2>();
        case 5: return makeSmoothedStereo<D::BandStop>();
        case 6: return makeSmoothedStereo<D::LowShelf>();
        case 7: return makeSmoothedStereo<D::HighShelf>();
        case 8: return makeSmoothedStereo<D::BandShelf>();
        case 9: return makeSmoothedStereo<D::AllPass>();
        default: return nullptr;
    }
}

void SmoothedFilterSweep (benchmark::State& state)
{
    const int design = (int) state.range (0);
    const int blockSize = (int) state.range (1);
    const double reference = bareReference (blockSize);

    double third = 0.0, thirdDepth = 0.0, fourth = 0.0;
    auto filter = makeSweptDesign (design, third, thirdDepth, fourth);
    if (filter == nullptr)
    {
        state.SkipWithError ("no such design");
        return;
    }

    // The cutoff swings between about 250 Hz and 4 kHz over a second; the third slot moves with it.
    auto targetAt = [&] (long long frame) {
        vexley::Dsp::Params p;
        const double phase = juce::MathConstants<double>::twoPi * (double) frame / sampleRate;
        p[0] = sampleRate;
        p[1] = 1000.0 * std::pow (4.0, std::sin (phase));
        p[2] = third + thirdDepth * std::sin (0.7 * phase);
        p[3] = fourth;
        return p;
    };

    TestSignal signal;
    juce::AudioBuffer<float> block (2, blockSize);
    long long frames = 0;
    filter->applyParams (targetAt (0));

    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
    {
        signal.next (block);
        filter->applyParams (targetAt (frames));
        filter->process (blockSize, block.getArrayOfWritePointers());
        benchmark::DoNotOptimize (block.getReadPointer (0));
        frames += blockSize;
    }
    const double perFrame = secondsSince (start) * 1.0e9 / (double) juce::jmax (1LL, frames);

    setFrameCounters (state, blockSize);
    state.counters["x_biquad"] = perFrame / reference;
}

BENCHMARK (BareStereoBiquad)->Arg (1)->Arg (16)->Arg (64)->Arg (512)->Arg (2048);
BENCHMARK (VexleyRoad)->Arg (1)->Arg (16)->Arg (64)->Arg (512)->Arg (2048);
BENCHMARK (SmoothedFilterSweep)->ArgsProduct ({ { 1, 2, 3, 4, 5, 6, 7, 8, 9 }, { 64, 512 } });

} // namespace

int main (int argc, char** argv)
{
    // The folder globals are built before main: the isolated environment needs a fresh process.
    const vexley::IsolationOptions isolation { "VEXLEY_BENCH_ISOLATED", "vexley-bench" };
    if (! vexley::isIsolated (isolation))
        return vexley::runIsolated (argv, isolation);

    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    int result = 0;
    {
        const juce::ScopedJuceInitialiser_GUI juce;
        vexley::setServiceBaseAddress ({}); // a benchmark never talks to the maker's service
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        juce::DeletedAtShutdown::deleteAll();
    }
    return result;
}
