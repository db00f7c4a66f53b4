/*
 * Checks a spectrum analyser, first on its own and then inside the audio processor that owns it.
 * Blocks go in through capture, which queues samples, and analyse takes a frame from that queue,
 * transforms it and maps the bins to display points. The results are compared with slow
 * double-precision references computed here, a direct DFT and a mel axis. The analyser tests build
 * on each other's rules: a block queues at most one sample fewer than the transform length, so a
 * full frame needs at least two captures before analyse. The processor tests cover how
 * prepareToPlay picks the length, that audio passes through unchanged, and that capturing does not
 * allocate.
 */
#include "dsp/FFTKiss.h"
#include "dsp/FrequencyAnalyser.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <complex>
#include <thread>
#include <vector>

using vexley::SpectrumAnalyser;

namespace
{
constexpr double pi = juce::MathConstants<double>::pi;

// The reference: a direct DFT of the Hann-windowed frame, in double precision.
std::vector<std::complex<double>> naiveSpectrum (const std::vector<float>& frame)
{
    // Real input makes the upper half of the spectrum the conjugate of the lower, so bins 0 to n /
    // 2 are enough for a comparison.
    const auto n = frame.size();
    std::vector<std::complex<double>> bins (n / 2 + 1);
    for (size_t k = 0; k < bins.size(); ++k)
    {
        std::complex<double> sum;
        for (size_t t = 0; t < n; ++t)
        {
            const double window = 0.5 * (1.0 - std::cos (2.0 * pi * (double) t / (double) n));
            // Reducing k * t modulo n is exact in integers and leaves the phase unchanged, because
            // the exponential repeats every n steps. It keeps the angle below one turn, so no
            // precision is lost to large arguments. With n = 512, k = 256 and t = 511 the product
            // 130816 reduces to 256, an angle of -pi.
            sum += (double) frame[t] * window * std::polar (1.0, -2.0 * pi * (double) (k * t % n) / (double) n);
        }
        bins[k] = sum;
    }
    return bins;
}

// The display's axis: the mel scale from 20 Hz to 20 kHz.
double melToHz (double proportion)
{
    // Proportion 0 gives 20 Hz and 1 gives 20 kHz. Nothing is clamped, so a proportion just
    // outside that range yields a frequency just outside it, which lets callers ask for the
    // neighbour of an end point.
    const double melLow = 2595.0 * std::log10 (1.0 + 20.0 / 700.0);
    const double melHigh = 2595.0 * std::log10 (1.0 + 20000.0 / 700.0);
    return 700.0 * (std::pow (10.0, (melLow + proportion * (melHigh - melLow)) / 2595.0) - 1.0);
}

// Leaving out the second channel makes a mono buffer. The length comes from channel0, so a second
// channel must hold at least as many samples.
juce::AudioBuffer<float> blockOf (const std::vector<float>& channel0, const std::vector<float>& channel1 = {})
{
    juce::AudioBuffer<float> buffer (channel1.empty() ? 1 : 2, (int) channel0.size());
    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        buffer.setSample (0, i, channel0[(size_t) i]);
        if (! channel1.empty())
            buffer.setSample (1, i, channel1[(size_t) i]);
    }
    return buffer;
}

// Two sines, neither the other's harmonic, plus noise within 0.05 of zero, so bins across the
// spectrum have content. The fixed seed gives the same samples on each run, and the sum stays
// within 0.85.
std::vector<float> testSignal (int n, double sampleRate)
{
    juce::Random random (1234);
    std::vector<float> x ((size_t) n);
    for (int i = 0; i < n; ++i)
        x[(size_t) i] = (float) (0.5 * std::sin (2.0 * pi * 1000.0 * i / sampleRate)
                                 + 0.25 * std::sin (2.0 * pi * 7321.0 * i / sampleRate + 0.3)
                                 + 0.1 * (random.nextDouble() - 0.5));
    return x;
}
} // namespace

//==============================================================================
TEST (SpectrumAnalyser, ResolutionIsTheNextPowerOfTwoWithAQueueOfTwiceThat)
{
    struct Case
    {
        int requested;
        int expected;
    };
    // A power of two stays as it is and other sizes round up: 4410 is above 4096, so it becomes
    // 8192. The last case asks for more than the largest order allows and is limited to it.
    const Case cases[] = { { 2048, 2048 }, { 3000, 4096 }, { 1, 1 }, { 4410, 8192 }, { 4800, 8192 }, { 9600, 16384 }, { 19200, 32768 }, { 1 << 30, 1 << SpectrumAnalyser::maxFFTOrder } };

    SpectrumAnalyser analyser;
    EXPECT_EQ (analyser.getFFTSize(), 2048);
    for (const auto& c : cases)
    {
        // True means the request was accepted, not that the length changed: the first case asks
        // for the length a new analyser already has, and 4410 and 4800 both end at 8192.
        EXPECT_TRUE (analyser.setResolution (c.requested));
        EXPECT_EQ (analyser.getFFTSize(), c.expected) << c.requested;
        EXPECT_EQ (analyser.getQueueCapacity(), 2 * c.expected) << c.requested;
        EXPECT_EQ ((int) analyser.getWindow().size(), c.expected);
    }
}

TEST (SpectrumAnalyser, ASizeBelowOneKeepsTheCurrentLength)
{
    SpectrumAnalyser analyser;
    analyser.setResolution (512);
    analyser.capture (blockOf (std::vector<float> (100, 0.5f)));

    // A refused size must leave everything alone, so both the length and the 100 queued samples
    // are checked after each attempt.
    for (int size : { 0, -1, std::numeric_limits<int>::min() })
    {
        EXPECT_FALSE (analyser.setResolution (size));
        EXPECT_EQ (analyser.getFFTSize(), 512);
        EXPECT_EQ (analyser.getNumSamplesWaiting(), 100) << "the queue keeps its samples";
    }
}

TEST (SpectrumAnalyser, TheSameLengthKeepsTheQueueAndANewOneEmptiesIt)
{
    SpectrumAnalyser analyser;
    // 300 samples fit whole, being below the 2047 that one block may queue at the default length
    // of 2048.
    analyser.capture (blockOf (std::vector<float> (300, 0.5f)));
    ASSERT_EQ (analyser.getNumSamplesWaiting(), 300);

    analyser.setResolution (2048);
    EXPECT_EQ (analyser.getNumSamplesWaiting(), 300);

    // The rounded length decides whether anything changes, not the number requested, so 1500 must
    // not empty the queue either.
    analyser.setResolution (1500); // also 2048
    EXPECT_EQ (analyser.getNumSamplesWaiting(), 300);

    analyser.setResolution (4096);
    EXPECT_EQ (analyser.getNumSamplesWaiting(), 0);
}

TEST (SpectrumAnalyser, WindowIsThePeriodicHann)
{
    SpectrumAnalyser analyser;
    analyser.setResolution (64);
    const auto window = analyser.getWindow();
    ASSERT_EQ (window.size(), 64u);
    // Dividing by 64 rather than 63 makes the window periodic: it is 0 at index 0, 1 at index 32,
    // and index 63 equals index 1 instead of returning to 0. The DFT reference uses the same form,
    // so a symmetric window would also upset the bin comparisons.
    for (int i = 0; i < 64; ++i)
        EXPECT_NEAR (window[(size_t) i], 0.5 * (1.0 - std::cos (2.0 * pi * i / 64.0)), 1e-7) << i;
}

//==============================================================================
TEST (SpectrumAnalyser, ALongBlockQueuesOnlyItsNewestSamplesInOrder)
{
    SpectrumAnalyser analyser;
    analyser.setResolution (8);

    std::vector<float> ramp (20);
    for (int i = 0; i < 20; ++i)
        ramp[(size_t) i] = (float) i;
    // Of 20 samples only the newest 7 are queued, which are the values 13 to 19. Distinct ramp
    // values make a wrong choice or a wrong order show up in the spectrum.
    analyser.capture (blockOf (ramp));
    EXPECT_EQ (analyser.getNumSamplesWaiting(), 7) << "fftSize - 1 samples of a long block";

    // One more sample completes the frame of 8, so analyse can take it and leave the queue empty.
    analyser.capture (blockOf ({ 100.0f }));
    ASSERT_TRUE (analyser.analyse (16, 48000.0));
    EXPECT_EQ (analyser.getNumSamplesWaiting(), 0);

    // The frame is samples 13..19 of the first block and then the second block's sample.
    const std::vector<float> frame { 13, 14, 15, 16, 17, 18, 19, 100 };
    const auto expected = naiveSpectrum (frame);
    const auto bins = analyser.getSpectrumBins();
    for (size_t k = 0; k < expected.size(); ++k)
    {
        EXPECT_NEAR (bins[k].real(), expected[k].real(), 1e-4) << k;
        EXPECT_NEAR (bins[k].imag(), expected[k].imag(), 1e-4) << k;
    }
}

TEST (SpectrumAnalyser, AFullQueueDropsNewSamples)
{
    SpectrumAnalyser analyser;
    // Two blocks of 15 bring the queue to 30, and the third adds the single sample that still
    // fits. The later blocks add nothing, so a block is cut to the room left rather than refused
    // whole.
    analyser.setResolution (16); // queue of 32 holds 31
    for (int block = 0; block < 10; ++block)
        analyser.capture (blockOf (std::vector<float> (15, (float) block)));
    EXPECT_EQ (analyser.getNumSamplesWaiting(), 31);
}

TEST (SpectrumAnalyser, SignalFlagFollowsTheMeanOfTheChannelsRms)
{
    struct Case
    {
        float left, right;
        bool stereo;
        bool expected;
    };
    // Constant blocks: the RMS is the magnitude. Threshold 1e-5 on 0.5 x (left + right).
    const Case cases[] = {
        { 1.0f, 0.0f, false, true },
        { 1.2e-5f, 0.0f, false, true },
        { 0.8e-5f, 0.0f, false, false },
        { 1.5e-5f, 0.4e-5f, true, false },
        { 1.5e-5f, 0.6e-5f, true, true },
        { -1.5e-5f, -0.6e-5f, true, true },
        { 0.0f, 0.0f, true, false },
    };

    for (const auto& c : cases)
    {
        // A new analyser for each case keeps a flag set by one case from carrying over to the
        // next.
        SpectrumAnalyser analyser;
        const std::vector<float> left (256, c.left), right (256, c.right);
        analyser.capture (c.stereo ? blockOf (left, right) : blockOf (left));
        EXPECT_EQ (analyser.hasSignal(), c.expected) << c.left << " " << c.right;
    }
}

TEST (SpectrumAnalyser, EveryBlockStampsTheTimeAlsoASilentOrEmptyOne)
{
    SpectrumAnalyser analyser;
    // A loud block comes first so that the flag has to drop on the cleared block, rather than
    // merely keep its starting value.
    analyser.capture (blockOf (std::vector<float> (64, 1.0f)));
    ASSERT_TRUE (analyser.hasSignal());

    juce::AudioBuffer<float> cleared (2, 64);
    cleared.clear();
    juce::AudioBuffer<float> empty (2, 0);

    for (auto* buffer : { &cleared, &empty })
    {
        // Reading the clock on both sides of capture bounds the stamp without assuming how long
        // the call takes.
        const auto before = juce::Time::getMillisecondCounter();
        analyser.capture (*buffer);
        const auto after = juce::Time::getMillisecondCounter();
        EXPECT_FALSE (analyser.hasSignal());
        EXPECT_GE (analyser.getLastBlockTime(), before);
        EXPECT_LE (analyser.getLastBlockTime(), after);
    }
    EXPECT_EQ (analyser.getNumSamplesWaiting(), 128) << "the cleared block's samples are queued, the empty one adds none";
}

//==============================================================================
TEST (SpectrumAnalyser, TransformMatchesANaiveDftOfTheWindowedFrame)
{
    constexpr int n = 512;
    SpectrumAnalyser analyser;
    analyser.setResolution (n);

    const auto signal = testSignal (n + 200, 48000.0);
    // Two blocks: 300 samples, then the rest (whose newest n - 1 are kept); the frame is the first n queued.
    const std::vector<float> first (signal.begin(), signal.begin() + 300);
    const std::vector<float> second (signal.begin() + 300, signal.end());
    analyser.capture (blockOf (first));
    analyser.capture (blockOf (second));

    std::vector<float> queued (first);
    // The second block has 412 samples, below the limit of 511, so all of them are kept. The queue
    // then holds 712 and the frame is the first 512, which shows that analyse takes the oldest
    // samples and not the newest.
    const int keep = juce::jmin ((int) second.size(), n - 1);
    queued.insert (queued.end(), second.end() - keep, second.end());
    const std::vector<float> frame (queued.begin(), queued.begin() + n);

    ASSERT_TRUE (analyser.analyse (128, 48000.0));
    const auto expected = naiveSpectrum (frame);
    const auto bins = analyser.getSpectrumBins();
    ASSERT_EQ ((int) bins.size(), n);

    double largest = 0.0;
    for (const auto& b : expected)
        largest = std::max (largest, std::abs (b));
    // The allowed error is relative to the largest bin, because single-precision rounding scales
    // with the strength of the whole frame. A nearly empty bin could not meet a tolerance based on
    // its own size.
    for (size_t k = 0; k < expected.size(); ++k)
        EXPECT_LT (std::abs (std::complex<double> (bins[k]) - expected[k]), 1e-5 * largest) << "bin " << k;
}

TEST (SpectrumAnalyser, DisplayValuesAreTriangularWeightedMagnitudesOnTheMelAxis)
{
    constexpr int n = 1024;
    constexpr double rate = 44100.0;
    constexpr int points = 128;

    SpectrumAnalyser analyser;
    analyser.setResolution (n);
    const auto signal = testSignal (n, rate);
    // The frame is split at 600 because a single block of 1024 would lose its oldest sample and
    // leave the frame incomplete.
    analyser.capture (blockOf (std::vector<float> (signal.begin(), signal.begin() + 600)));
    analyser.capture (blockOf (std::vector<float> (signal.begin() + 600, signal.end())));
    ASSERT_TRUE (analyser.analyse (points, rate));

    const auto spectrum = naiveSpectrum (signal);
    const auto& values = analyser.getDisplayValues();
    ASSERT_GE ((int) values.size(), points);

    const int half = n / 2;
    const double nyquist = rate / 2.0;
    int checked = 0;
    for (int k = 0; k < points; ++k)
    {
        const double f = melToHz ((double) k / points);
        // Each point weights bins by a triangle centred on its own frequency, whose half-width is
        // the distance to the next point. The triangles therefore widen towards high frequencies,
        // as the mel steps do.
        const double delta = melToHz ((double) (k + 1) / points) - f;
        double sum = 0.0;
        bool anyBin = false;
        for (int b = 0; b <= half; ++b)
        {
            const double d = std::abs (f - (double) b / half * nyquist);
            // A bin exactly at the edge counts as present although its weight is zero, so such a
            // point is still checked and expected to be log10 (0 + 1) = 0. This is why one
            // comparison includes equality and the next does not.
            if (d <= delta)
                anyBin = true;
            if (d < delta)
                sum += (1.0 - d / delta) * std::abs (spectrum[(size_t) b]);
        }
        // Low points can be narrower than the bin spacing. Point 0 lies at 20 Hz with a half-width
        // of about 19 Hz, while the nearest bins are at 0 and about 43 Hz, so none falls under its
        // triangle.
        if (! anyBin)
            continue; // such points keep their previous value (0 on a fresh analyser)
        EXPECT_NEAR (values[(size_t) k], std::log10 (sum + 1.0), 2e-3 * (1.0 + std::log10 (sum + 1.0))) << "point " << k;
        ++checked;
    }
    // Without a minimum count the test could pass by skipping the points instead of comparing
    // them.
    EXPECT_GT (checked, points / 2);
}

TEST (SpectrumAnalyser, ASinePeaksAtItsFrequencyOnTheDisplay)
{
    constexpr double rate = 48000.0;
    constexpr int points = 256;
    SpectrumAnalyser analyser;
    analyser.setResolution ((int) (rate / 10.0)); // 8192, as a prepare at 48 kHz makes it

    for (const double hz : { 200.0, 1000.0, 5000.0 })
    {
        std::vector<float> sine (8192);
        for (size_t i = 0; i < sine.size(); ++i)
            sine[i] = (float) std::sin (2.0 * pi * hz * (double) i / rate);
        // Two halves of 4096 make exactly one frame of 8192. Each frequency therefore starts with
        // an empty queue and is analysed without leftovers from the one before.
        analyser.capture (blockOf (std::vector<float> (sine.begin(), sine.begin() + 4096)));
        analyser.capture (blockOf (std::vector<float> (sine.begin() + 4096, sine.end())));
        ASSERT_TRUE (analyser.analyse (points, rate));

        const auto& values = analyser.getDisplayValues();
        const auto peak = (int) (std::max_element (values.begin(), values.begin() + points) - values.begin());
        // The peak point's neighbourhood (one point either side) holds the sine's frequency.
        EXPECT_LE (melToHz ((peak - 1.0) / points), hz) << hz;
        EXPECT_GE (melToHz ((peak + 1.0) / points), hz) << hz;
        // A value of 2 means a weighted sum of 99. A full-scale sine under this window can reach
        // about 8192 / 4 = 2048 in a bin, so the limit leaves ample margin. The bound of 0.01 at
        // 20 Hz allows a sum of only about 0.023.
        EXPECT_GT (values[(size_t) peak], 2.0f) << "log10 of a windowed full-scale sine's bins";
        EXPECT_LT (values[0], 0.01f) << "20 Hz is empty";
    }
}

TEST (SpectrumAnalyser, AnalysisTakesWholeFramesReusesTheLastOneAndKeepsValuesWithoutData)
{
    constexpr int n = 256;
    SpectrumAnalyser analyser;
    analyser.setResolution (n);

    // Even a call that finds no data enlarges the display array to the requested number of points,
    // so a reader can index it straight away.
    EXPECT_FALSE (analyser.analyse (128, 48000.0)) << "nothing waiting";
    EXPECT_GE (analyser.getDisplayValues().size(), 128u);

    const auto signal = testSignal (n, 48000.0);
    analyser.capture (blockOf (std::vector<float> (signal.begin(), signal.begin() + 200)));
    analyser.capture (blockOf (std::vector<float> (signal.begin() + 200, signal.end())));
    ASSERT_TRUE (analyser.analyse (128, 48000.0));
    // A copy, not a reference, so that later analyses cannot alter the values it is compared with.
    const auto firstValues = analyser.getDisplayValues();

    // A few new samples: not a whole frame, so the same frame is analysed again.
    analyser.capture (blockOf (std::vector<float> (10, 0.9f)));
    ASSERT_TRUE (analyser.analyse (128, 48000.0));
    EXPECT_EQ (analyser.getDisplayValues(), firstValues);
    EXPECT_EQ (analyser.getNumSamplesWaiting(), 10);

    // A whole frame of silence replaces it.
    analyser.capture (blockOf (std::vector<float> (n - 1, 0.0f)));
    ASSERT_TRUE (analyser.analyse (128, 48000.0));
    const auto& silent = analyser.getDisplayValues();
    EXPECT_NE (silent, firstValues);

    // More points grow the array; fewer never shrink it.
    analyser.capture (blockOf ({ 0.0f }));
    // Fewer than 256 samples are waiting here, so this call and the next map the previous frame
    // again. Only the number of points matters, and the array must still hold 512 after a request
    // for 128.
    analyser.analyse (512, 48000.0);
    analyser.capture (blockOf ({ 0.0f }));
    analyser.analyse (128, 48000.0);
    EXPECT_EQ (analyser.getDisplayValues().size(), 512u);
}

TEST (SpectrumAnalyser, InvalidRequestsAndSamplesThatAreNotNumbersLeaveFiniteValues)
{
    SpectrumAnalyser analyser;
    analyser.setResolution (256);
    std::vector<float> bad (256, 0.5f);
    bad[10] = std::numeric_limits<float>::quiet_NaN();
    bad[20] = std::numeric_limits<float>::infinity();
    // The block keeps its newest 255 samples, indices 1 to 255, so both bad values enter the
    // queue. The single sample that follows completes the frame.
    analyser.capture (blockOf (bad));
    analyser.capture (blockOf ({ 0.5f }));

    EXPECT_FALSE (analyser.analyse (0, 48000.0));
    EXPECT_FALSE (analyser.analyse (128, 0.0));
    EXPECT_FALSE (analyser.analyse (128, std::numeric_limits<double>::quiet_NaN()));

    ASSERT_TRUE (analyser.analyse (128, 1.0)) << "even an absurd rate maps without failing";
    // One extra sample does not make a frame, so the frame with the bad samples is mapped again,
    // this time at a normal rate, and the values must still come out finite.
    analyser.capture (blockOf ({ 0.5f }));
    ASSERT_TRUE (analyser.analyse (128, 48000.0));
    for (float v : analyser.getDisplayValues())
        EXPECT_TRUE (std::isfinite (v));
}

TEST (SpectrumAnalyser, ResizingWhileCapturingAndAnalysingNeverTearsAFrameSetConcurrency)
{
    SpectrumAnalyser analyser;
    std::atomic<bool> running { true };

    // Three threads share the analyser: this one captures without pause, another resizes, and the
    // test's own thread analyses and reads the display values. Blocks of 480 exceed the smallest
    // length, 64, and fit within the largest, so both the shortened and the whole write take
    // place.
    std::thread audio ([&] {
        juce::AudioBuffer<float> block (2, 480);
        for (int i = 0; i < 480; ++i)
            block.setSample (0, i, (float) std::sin (0.05 * i)), block.setSample (1, i, 0.0f);
        while (running.load())
            analyser.capture (block);
    });

    std::thread preparing ([&] {
        const int sizes[] = { 64, 2048, 300, 8192, 1024 };
        for (int round = 0; round < 200; ++round)
            analyser.setResolution (sizes[round % 5]);
    });

    bool finite = true;
    for (int i = 0; i < 400; ++i)
    {
        // The result is ignored because a resize may just have emptied the queue, so having no
        // frame is a normal outcome here.
        analyser.analyse (256, 48000.0);
        for (float v : analyser.getDisplayValues())
            finite = finite && std::isfinite (v);
    }

    // The resizing thread is joined first, so capture keeps running through the last resize. The
    // flag must be cleared before joining the audio thread, whose loop ends only on it.
    preparing.join();
    running = false;
    audio.join();
    EXPECT_TRUE (finite);
    // Round 199 is the last, and 199 % 5 = 4 picks 1024.
    EXPECT_EQ (analyser.getFFTSize(), 1024); // the last size asked for
}

//==============================================================================
TEST (FFTProcessor, AnswersAsTheSpectrumProcessorWithA2048PointTransform)
{
    vexley::FFTProcessor spectrum;
    EXPECT_EQ (spectrum.getName(), "FFT Processor");
    EXPECT_EQ (spectrum.uniqueId, 12);
    EXPECT_TRUE (spectrum.hasEditor());
    EXPECT_EQ (spectrum.getPlatformSpecificData(), nullptr);
    EXPECT_FALSE (spectrum.loadDefaultPreset.load());
    EXPECT_EQ (spectrum.enabledParam.getValueObject()->getValue(), 1.0f);
    EXPECT_EQ (spectrum.getFFTSize(), 2048);
    EXPECT_EQ (spectrum.analyser.getQueueCapacity(), 4096);
    EXPECT_EQ (spectrum.getTotalNumInputChannels(), 2);
    EXPECT_EQ (spectrum.getTotalNumOutputChannels(), 2);
}

TEST (FFTProcessor, PrepareSizesTheTransformToATenthOfASecond)
{
    struct Case
    {
        double rate;
        int expected;
    };
    // The next power of two at or above rate / 10; below 10 Hz (no sample) the length stays.
    const Case cases[] = { { 44100.0, 8192 }, { 48000.0, 8192 }, { 96000.0, 16384 }, { 22050.0, 4096 }, { 192000.0, 32768 }, { 5.0, 32768 }, { 0.0, 32768 }, { 32000.0, 4096 }, { std::numeric_limits<double>::quiet_NaN(), 4096 }, { 1.0e12, 1 << SpectrumAnalyser::maxFFTOrder } };

    // One processor runs through the cases in order, and some depend on the one before: 5 Hz and 0
    // Hz expect the 32768 left by 192 kHz, and the NaN rate expects the 4096 left by 32 kHz.
    // Reordering the table would break them.
    vexley::FFTProcessor spectrum;
    for (const auto& c : cases)
    {
        spectrum.prepareToPlay (c.rate, 512);
        EXPECT_EQ (spectrum.getFFTSize(), c.expected) << c.rate;
        EXPECT_EQ (spectrum.analyser.getQueueCapacity(), 2 * c.expected) << c.rate;
    }
    spectrum.prepareToPlay (44100.0, 512);
    EXPECT_EQ (spectrum.getAnalysisSampleRate(), 44100.0);
}

TEST (FFTProcessor, CapturesWhileEnabledAndNeverChangesTheAudio)
{
    vexley::FFTProcessor spectrum;
    spectrum.setPlayHead (&spectrum.sharedData->playHead);
    spectrum.prepareToPlay (48000.0, 256);

    juce::AudioBuffer<float> block (2, 256);
    for (int i = 0; i < 256; ++i)
        block.setSample (0, i, (float) std::sin (0.1 * i)), block.setSample (1, i, 0.25f);
    // Processing works in place, so the comparison needs a copy taken beforehand.
    juce::AudioBuffer<float> original (block);
    juce::MidiBuffer midi;

    spectrum.processBlock (block, midi);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 256; ++i)
            ASSERT_EQ (block.getSample (ch, i), original.getSample (ch, i));
    EXPECT_TRUE (spectrum.analyser.hasSignal());
    EXPECT_EQ (spectrum.analyser.getNumSamplesWaiting(), 256);

    // Disabled: no stamp, no capture.
    vexley::FFTProcessor disabled;
    disabled.setPlayHead (&disabled.sharedData->playHead);
    disabled.prepareToPlay (48000.0, 256);
    // The processor is enabled by default, so it must be switched off before the block. A stamp
    // still at 0 afterwards shows that capture was not reached at all, not just that nothing was
    // queued.
    disabled.enabledParam.getValueObject()->storeValue (0.0f);
    disabled.processBlock (block, midi);
    EXPECT_EQ (disabled.analyser.getLastBlockTime(), 0u);
    EXPECT_EQ (disabled.analyser.getNumSamplesWaiting(), 0);
}

TEST (FFTProcessor, CaptureAllocatesNothingOnTheAudioThread)
{
    if (! vexley::test::ThreadAllocationCounter::available())
        GTEST_SKIP() << "allocation counting is not available in sanitizer builds";

    vexley::FFTProcessor spectrum;
    spectrum.setPlayHead (&spectrum.sharedData->playHead);
    spectrum.prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> block (2, 512);
    block.clear();
    juce::MidiBuffer midi;
    // One uncounted call first, so that anything set up on first use does not show in the count.
    spectrum.processBlock (block, midi);

    long allocations = 0;
    for (int b = 0; b < 200; ++b)
    {
        block.setSample (0, b % 512, 0.5f);
        // Only the processing call lies between begin and end. Changing the test sample and
        // running analyse stay outside, since analyse is not part of the audio thread's work.
        vexley::test::ThreadAllocationCounter::begin();
        spectrum.processBlock_internal (block, midi);
        allocations += vexley::test::ThreadAllocationCounter::end();
        // Draining keeps room in the queue, so the counted calls go on writing samples. Ten blocks
        // bring 5120 samples and a frame removes 8192, whereas without this the queue of 16383
        // would be full within 32 blocks.
        if (b % 10 == 0)
            spectrum.analyser.analyse (256, 48000.0);
    }
    EXPECT_EQ (allocations, 0);
}
