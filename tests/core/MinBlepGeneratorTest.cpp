/*
 * Checks the band-limited step and kink corrections from the tables up to the finished audio. The
 * first tests rebuild the expected step impulse from a closed-form windowed sinc and compare
 * spectra, since a minimum-phase version keeps the magnitudes but moves the samples. The later
 * ones queue events with addBlep, run mixCorrections over a block and compare it with values
 * interpolated straight from the tables. The tables are shared by all generators and outlive them,
 * so a test that reads them calls buildTables first or lets its generators trigger the build. An
 * event at time t in the block is queued with offset -t.
 */
#include "core/WaveGenerator.h"
#include "core/minBlepGenerator.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <complex>
#include <thread>
#include <vector>

using vexley::MinBlepGenerator;
using vexley::minBlepArray;
using vexley::minBlepDerivArray;

namespace
{
constexpr int tableSize = 2 * 10 * 8 + 1; // zero crossings x oversampling, both sides, plus the centre
// The last index, 160, is also the number of steps between the two ends, so it is the divisor
// wherever an index becomes a fraction of the table.
constexpr int tableEnd = tableSize - 1;

// The table's source: a sinc over -9..9 under a Blackman window, in closed form.
std::vector<double> windowedSinc()
{
    std::vector<double> h (tableSize);
    const double pi = juce::MathConstants<double>::pi;
    for (int i = 0; i < tableSize; ++i)
    {
        // Index 0 gives -9, index 80 exactly 0 and index 160 gives 9, so the exact comparison with
        // zero below does catch the centre, where the quotient would be 0/0.
        const double x = (double) i / tableEnd * 18.0 - 9.0;
        const double sinc = x == 0.0 ? 1.0 : std::sin (pi * x) / (pi * x);
        // The window is 0.42 - 0.5 + 0.08 = 0 at both ends and 0.42 + 0.5 + 0.08 = 1 at the
        // centre.
        const double window = 0.42 - 0.5 * std::cos (2.0 * pi * i / tableEnd) + 0.08 * std::cos (4.0 * pi * i / tableEnd);
        h[(size_t) i] = sinc * window;
    }
    return h;
}

// One bin of a plain discrete Fourier transform, without scaling, so bin 0 is the absolute sum of
// the samples, which is the gain at DC.
double magnitudeAt (const std::vector<double>& x, int k)
{
    std::complex<double> sum;
    const auto n = (double) x.size();
    for (size_t j = 0; j < x.size(); ++j)
        sum += x[j] * std::polar (1.0, -2.0 * juce::MathConstants<double>::pi * (double) k * (double) j / n);
    return std::abs (sum);
}

// Mean index weighted by squared value: a symmetric table of 161 entries gives 80. An all-zero
// input would divide zero by zero.
double energyCentroid (const std::vector<double>& x)
{
    double weighted = 0.0, total = 0.0;
    for (size_t i = 0; i < x.size(); ++i)
    {
        weighted += (double) i * x[i] * x[i];
        total += x[i] * x[i];
    }
    return weighted / total;
}

// Linear interpolation into a table at a fractional position: the mapping the mixer must follow.
float tableAt (const juce::Array<float>& table, float position)
{
    // The cast rounds down only for positions from 0 up, and the entry after it must exist, so
    // callers keep the position in 0 <= position < tableEnd.
    const auto i = (int) position;
    const float f = position - (float) i;
    return table[i] + f * (table[i + 1] - table[i]);
}

// The generator can be a local because the tables are not its members and stay filled after it is
// gone.
void buildTables()
{
    MinBlepGenerator generator;
    generator.buildBlep();
}
} // namespace

TEST (MinBlepGenerator, TablesHaveTheirLengthAndEnds)
{
    buildTables();
    ASSERT_EQ (minBlepArray.size(), tableSize);
    ASSERT_EQ (minBlepDerivArray.size(), tableSize);

    EXPECT_NEAR (minBlepArray[tableEnd], 0.0f, 1e-6f);
    EXPECT_NEAR (minBlepDerivArray[tableEnd], 0.0f, 1e-6f);
    EXPECT_GT (minBlepArray[0], 0.99f) << "the step residual starts just below 1";
    EXPECT_LT (minBlepArray[0], 1.0f);

    for (int i = 0; i < tableSize; ++i)
        ASSERT_TRUE (std::isfinite (minBlepArray[i]) && std::isfinite (minBlepDerivArray[i])) << i;
}

TEST (MinBlepGenerator, StepResidualIsTheMinimumPhaseWindowedSinc)
{
    buildTables();
    const auto h = windowedSinc();

    // The impulse behind the step: successive drops of the residual (it starts from 1).
    std::vector<double> impulse (tableSize);
    // The residual is 1 minus the running sum of the impulse, so each difference gives back one
    // impulse sample. The differences add up to 1 minus the last entry, about 1, which is why the
    // sinc is divided by its DC gain below.
    for (int i = 0; i < tableSize; ++i)
        impulse[(size_t) i] = (i == 0 ? 1.0 : (double) minBlepArray[i - 1]) - (double) minBlepArray[i];

    // Same magnitude response as the windowed sinc, normalised to unit gain at DC.
    const double dcGain = magnitudeAt (h, 0);
    // The sinc crosses zero every 160/18 = 8.9 entries, which puts its cut-off near bin 161/17.8 =
    // 9. Bins 9 to 11 lie on the slope and are left out.
    for (int k = 0; k <= 8; ++k)
        EXPECT_NEAR (magnitudeAt (impulse, k), magnitudeAt (h, k) / dcGain, 0.01) << "pass band, bin " << k;
    // Bin 80 is the highest one needed, because the spectrum of 161 real samples mirrors itself
    // above it.
    for (int k = 12; k <= tableEnd / 2; ++k)
        EXPECT_LT (magnitudeAt (impulse, k), 1.0e-3) << "stop band, bin " << k;

    // Minimum phase puts the energy at the front; the linear-phase sinc has it at its centre.
    EXPECT_NEAR (energyCentroid (h), tableEnd / 2.0, 1e-9);
    EXPECT_LT (energyCentroid (impulse), tableEnd / 4.0);
}

TEST (MinBlepGenerator, KinkResidualIsAWholeNumberRampMinusTheStraightRamp)
{
    buildTables();
    float previous = 0.0f;
    for (int i = 0; i < tableSize; ++i)
    {
        // Adding the straight line from 0 to 1 back undoes the subtraction and leaves the
        // normalised second running sum. At the last index that is 0 + 1 = 1.
        const float ramp = minBlepDerivArray[i] + (float) i / (float) tableEnd;
        EXPECT_GE (ramp, previous - 1e-6f) << "the second running sum never falls, at " << i;
        previous = ramp;
    }
    EXPECT_NEAR (minBlepDerivArray[0], 0.0f, 1e-6f);
    EXPECT_NEAR (previous, 1.0f, 1e-6f) << "normalised to its largest value";
}

TEST (MinBlepGenerator, TablesAreBuiltOnceEvenFromSeveralThreadsAtOnce)
{
    // Each test runs in a fresh process, so these threads race for the very first build.
    std::atomic<bool> go { false };
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back ([&go] {
            // Spinning until the flag is set lets the threads start their work almost together,
            // rather than one by one as they are created.
            while (! go.load())
                std::this_thread::yield();
            vexley::WaveGenerator generator;
            generator.setSampleRate (48000.0f);
        });
    go = true;
    // Joining comes before the reads below, so the main thread sees finished tables and go
    // outlives the threads that refer to it.
    for (auto& t : threads)
        t.join();

    ASSERT_EQ (minBlepArray.size(), tableSize);
    ASSERT_EQ (minBlepDerivArray.size(), tableSize);
    ASSERT_EQ (vexley::sinArray.size(), 100);

    const auto stepBefore = minBlepArray;
    // A rebuild with equal values would pass the comparison of contents, so the address of the
    // storage is kept as well.
    const auto* storage = minBlepArray.begin();
    vexley::WaveGenerator another;
    another.setSampleRate (96000.0f);
    another.buildBlep();
    EXPECT_EQ (minBlepArray, stepBefore) << "a later build changes nothing";
    EXPECT_EQ (minBlepArray.begin(), storage);
}

TEST (MinBlepGenerator, AddBlepTakesTheGeneratorsTableStep)
{
    MinBlepGenerator generator;
    ASSERT_EQ (generator.tableSpeed.load(), 0.5f);
    // The second field, 3, is a decoy: the queued event must carry the 4 table entries per sample
    // that belong to a tableSpeed of 0.5.
    ASSERT_TRUE (generator.addBlep ({ 0.25f, 3.0f, 1.0f, 0.0f }));

    ASSERT_EQ (generator.getNumPendingCorrections(), 1);
    const auto queued = generator.getPendingCorrection (0);
    EXPECT_EQ (queued.offset, 0.25f);
    EXPECT_EQ (queued.tableStep, 4.0f);
    EXPECT_EQ (queued.stepHeight, 1.0f);
    EXPECT_EQ (queued.slopeHeight, 0.0f);
}

TEST (MinBlepGenerator, AddBlepRefusesEventsThatWouldNeverEndOrPoisonTheOutput)
{
    MinBlepGenerator generator;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FALSE (generator.addBlep ({ nan, 0.0f, 1.0f, 0.0f }));
    EXPECT_FALSE (generator.addBlep ({ 0.0f, 0.0f, nan, 0.0f }));
    EXPECT_FALSE (generator.addBlep ({ 0.0f, 0.0f, 0.0f, std::numeric_limits<float>::infinity() }));
    // Set only now, so that the events above were refused for their own values and not for the
    // table step.
    generator.tableSpeed = 0.0f;
    EXPECT_FALSE (generator.addBlep ({ 0.0f, 0.0f, 1.0f, 0.0f })) << "a zero table step never passes the end";
    EXPECT_EQ (generator.getNumPendingCorrections(), 0);
}

TEST (MinBlepGenerator, FullQueueDropsNewEvents)
{
    MinBlepGenerator generator;
    // Each event gets its own offset, 0, -1, -2 and so on, so the last slot shows whether the
    // refused 1000 replaced anything.
    for (int i = 0; i < MinBlepGenerator::maxPendingCorrections; ++i)
        ASSERT_TRUE (generator.addBlep ({ (float) -i, 0.0f, 1.0f, 0.0f })) << i;

    EXPECT_FALSE (generator.addBlep ({ 1000.0f, 0.0f, 1.0f, 0.0f }));
    EXPECT_EQ (generator.getNumPendingCorrections(), MinBlepGenerator::maxPendingCorrections);
    EXPECT_EQ (generator.getPendingCorrection (MinBlepGenerator::maxPendingCorrections - 1).offset,
               (float) (1 - MinBlepGenerator::maxPendingCorrections))
        << "the events already waiting stay";
}

TEST (MinBlepGenerator, ClearDropsPendingEventsAndZeroesTheLastOutput)
{
    MinBlepGenerator generator;
    generator.addBlep ({ 0.0f, 0.0f, 1.0f, 0.0f });
    generator.addBlep ({ -3.0f, 0.0f, 0.0f, 2.0f });
    generator.lastOutput = 0.7f;
    generator.lastOutputStep = -0.2f;

    generator.clear();
    EXPECT_EQ (generator.getNumPendingCorrections(), 0);
    EXPECT_EQ (generator.lastOutput.load(), 0.0f);
    EXPECT_EQ (generator.lastOutputStep.load(), 0.0f);

    std::vector<float> block (64, 0.0f);
    generator.mixCorrections (block.data(), 64);
    EXPECT_EQ (block, std::vector<float> (64, 0.0f)) << "nothing left to mix";
}

TEST (MinBlepGenerator, MixingAddsTheScaledResidualsFromTheDiscontinuityOn)
{
    buildTables();
    MinBlepGenerator generator;
    // A jump 2.375 samples into the block and a kink 10.5 samples in.
    generator.addBlep ({ -2.375f, 0.0f, 2.0f, 0.0f });
    generator.addBlep ({ -10.5f, 0.0f, 0.0f, -3.0f });

    std::vector<float> block (64, 0.0f);
    generator.mixCorrections (block.data(), 64);

    for (int i = 0; i < 64; ++i)
    {
        float expected = 0.0f;
        // Each output sample moves 4 table entries: sample 3 reads position 4 x 0.625 = 2.5. The
        // 160 steps last 40 samples, so the jump ends at 42.375 and the kink at 50.5, both inside
        // the 64 samples.
        const float stepPosition = 4.0f * ((float) i - 2.375f);
        if (stepPosition >= 0.0f && stepPosition < (float) tableEnd)
            expected += 2.0f * tableAt (minBlepArray, stepPosition);
        const float kinkPosition = 4.0f * ((float) i - 10.5f);
        if (kinkPosition >= 0.0f && kinkPosition < (float) tableEnd)
            expected += -3.0f * tableAt (minBlepDerivArray, kinkPosition);
        EXPECT_NEAR (block[(size_t) i], expected, 1e-6f) << "sample " << i;
    }
    EXPECT_EQ (block[2], 0.0f) << "nothing before the jump";
    EXPECT_EQ (generator.getNumPendingCorrections(), 0) << "both have passed the end of the tables";
}

TEST (MinBlepGenerator, MixingDoesNotDependOnTheBlockSize)
{
    buildTables();
    // The events start in the first, third and fourth of the split blocks and each lasts 40
    // samples, so each one crosses a block border. The last ends at 80.1, well before 128.
    const MinBlepGenerator::BlepOffset events[] = { { -3.25f, 0.0f, -2.0f, 0.0f }, { -17.8f, 0.0f, 1.0f, 0.5f }, { -40.1f, 0.0f, 0.0f, 2.0f } };
    MinBlepGenerator whole, split;
    for (const auto& e : events)
    {
        whole.addBlep (e);
        split.addBlep (e);
    }

    std::vector<float> expected (128, 0.0f), actual (128, 0.0f);
    whole.mixCorrections (expected.data(), 128);

    int start = 0;
    for (int blockSize : { 5, 1, 13, 32, 77 })
    {
        split.mixCorrections (actual.data() + start, blockSize);
        start += blockSize;
        // After 5 + 1 samples the first event is under way and the other two still lie ahead, so
        // none may have left the queue.
        if (start == 6)
        {
            EXPECT_EQ (split.getNumPendingCorrections(), 3) << "events that reach past a block stay queued";
        }
    }
    ASSERT_EQ (start, 128);
    for (size_t i = 0; i < 128; ++i)
        EXPECT_NEAR (actual[i], expected[i], 1e-5f) << "sample " << i;
    EXPECT_EQ (split.getNumPendingCorrections(), 0);
}

TEST (MinBlepGenerator, CorrectedStepRisesFromTheOldLevelToTheNewOne)
{
    buildTables();
    MinBlepGenerator generator;
    const float jump = 2.0f;
    const float at = 10.5f;

    // A naive jump to 2 from sample 11 on, corrected by the negative of the jump.
    std::vector<float> block (80, 0.0f);
    for (size_t i = 11; i < block.size(); ++i)
        block[i] = jump;
    // Sample 11 reads the table at 4 x 0.5 = 2, where the residual is still close to 1, so 2 - 2 x
    // 1 brings the output back to about 0.
    generator.addBlep ({ -at, 0.0f, -jump, 0.0f });
    generator.mixCorrections (block.data(), 80);

    EXPECT_NEAR (block[11], 0.0f, 0.05f * jump) << "just after the jump the output is still near the old level";
    // The residual ends 40 samples after 10.5, at 50.5, so from sample 52 on the naive jump stands
    // uncorrected.
    for (size_t i = 11 + 41; i < block.size(); ++i)
        EXPECT_NEAR (block[i], jump, 1e-6f) << "settled at " << i;

    const float lateMean = (block[20] + block[30] + block[40]) / 3.0f;
    EXPECT_GT (lateMean, 0.5f * jump) << "the step arrives within a few samples";
}

TEST (MinBlepGenerator, ClearFromAnotherThreadWhileTheAudioThreadMixes)
{
    buildTables();
    MinBlepGenerator generator;
    std::atomic<bool> done { false };
    std::atomic<int> clears { 0 };

    // The audio thread mixes its blocks and goes on until the other thread has cleared a thousand times
    // meanwhile: on a loaded machine the other thread may not run at all before twenty thousand blocks are done.
    std::thread audio ([&] {
        std::vector<float> block (32, 0.0f);
        // Both conditions must be met before the loop ends. The main thread keeps clearing until
        // done is set, so the count does reach 1000 and neither thread waits forever.
        for (int b = 0; b < 20000 || clears.load() < 1000; ++b)
        {
            // This event lasts until sample 41.5, past the block of 32, so events are still queued
            // between mixes for clear to collide with.
            generator.addBlep ({ -1.5f, 0.0f, 1.0f, 0.0f });
            generator.addBlep ({ -7.25f, 0.0f, 0.0f, 1.0f });
            generator.mixCorrections (block.data(), 32);
            generator.lastOutput = block[31];
        }
        done = true;
    });

    while (! done.load())
    {
        generator.clear();
        ++clears;
    }
    audio.join();

    // The last mix may come after the last clear and leave events waiting, so only the upper limit
    // is certain here, not an empty queue.
    EXPECT_LE (generator.getNumPendingCorrections(), MinBlepGenerator::maxPendingCorrections);
    EXPECT_GE (clears.load(), 1000);
}
