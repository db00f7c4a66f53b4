/*
 * Checks a fixed-size float queue that passes values from one writer to one reader, and its second
 * way out, which copies the waiting values into a circular display array. The single-threaded
 * tests fill the queue with rising numbers, so the position of a value tells which ones were kept,
 * dropped or wrapped. The last test runs a writer and a reader on separate threads. A queue of N
 * slots holds N - 1 values, a rule that most of the expected counts rest on.
 */
#include "core/LockFreeQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <numeric>
#include <thread>
#include <vector>

namespace
{
std::vector<float> ramp (int n, float start = 0.0f)
{
    std::vector<float> v ((size_t) n);
    std::iota (v.begin(), v.end(), start);
    return v;
}

// Filled with -1, which no ramp in these tests contains, so slots that were not written can be
// told apart.
juce::Array<float> display (int size)
{
    juce::Array<float> a;
    a.insertMultiple (0, -1.0f, size);
    return a;
}
} // namespace

TEST (LockFreeQueue, NewQueueYieldsNothing)
{
    vexley::LockFreeQueue q;
    std::vector<float> dest (10, -1.0f);
    // Reading from an empty queue must leave the destination as it was, not fill it with zeros.
    q.readFrom (dest.data(), 10);
    EXPECT_EQ (dest, std::vector<float> (10, -1.0f));

    auto d = display (100);
    EXPECT_EQ (q.writeToArray (&d, 0), 0);
    EXPECT_EQ (q.getTotalSize(), 512);
}

TEST (LockFreeQueue, DropsNewValuesWhenFull)
{
    vexley::LockFreeQueue q;
    const auto values = ramp (600);
    q.writeFrom (values.data(), 600);
    // Of 600 values, the first 511 are stored and the last 89 dropped. The free slot keeps a full
    // queue distinguishable from an empty one.
    EXPECT_EQ (q.getNumReady(), 511) << "one slot stays free";

    const auto more = ramp (10, 1000.0f);
    q.writeFrom (more.data(), 10);
    EXPECT_EQ (q.getNumReady(), 511);

    std::vector<float> dest (100);
    q.readFrom (dest.data(), 100);
    EXPECT_EQ (dest, ramp (100)) << "oldest first";

    q.writeFrom (more.data(), 10);
    // 511 less the 100 read, plus 10 new ones, makes 421. The old values 100 to 510 fill indices 0
    // to 410, and the new ones end at index 420 with 1009.
    EXPECT_EQ (q.getNumReady(), 421);
    std::vector<float> rest (421);
    q.readFrom (rest.data(), 421);
    EXPECT_EQ (rest.back(), 1009.0f);
    EXPECT_EQ (rest[410], 510.0f) << "the 511 stored values are the first ones";
}

TEST (LockFreeQueue, WriteToArrayKeepsTheNewestAndWrapsTheDisplay)
{
    struct Case
    {
        int waiting, displaySize, start, expectedCount;
        // Pairs of display index and expected value; -1 marks a slot that must stay untouched.
        std::vector<std::pair<int, float>> probes;
    };
    // In the second case, 25 values start at slot 90 of 100: 0 to 9 fill slots 90 to 99, and 10 to
    // 24 go on in slots 0 to 14. In the fourth, start 25 in a display of 10 becomes slot 5.
    const Case cases[] = {
        { 300, 100, 0, 100, { { 0, 200.0f }, { 99, 299.0f } } }, // oldest 200 dropped
        { 25, 100, 90, 25, { { 90, 0.0f }, { 99, 9.0f }, { 0, 10.0f }, { 14, 24.0f }, { 15, -1.0f } } },
        { 10, 100, 95, 10, { { 95, 0.0f }, { 99, 4.0f }, { 0, 5.0f }, { 4, 9.0f }, { 5, -1.0f } } },
        { 5, 10, 25, 5, { { 5, 0.0f }, { 9, 4.0f }, { 0, -1.0f } } }, // start past the end wraps
        { 10, 10, 0, 10, { { 0, 0.0f }, { 9, 9.0f } } },
    };

    for (const auto& c : cases)
    {
        vexley::LockFreeQueue q;
        const auto values = ramp (c.waiting);
        q.writeFrom (values.data(), c.waiting);
        auto d = display (c.displaySize);
        EXPECT_EQ (q.writeToArray (&d, c.start), c.expectedCount) << c.waiting << "/" << c.displaySize << "@" << c.start;
        // The queue ends up empty even when the display was too small: in the first case the 200
        // oldest values are discarded as well.
        EXPECT_EQ (q.getNumReady(), 0);
        for (auto [index, value] : c.probes)
            EXPECT_EQ (d[index], value) << "index " << index << " of case " << c.waiting << "@" << c.start;
    }
}

TEST (LockFreeQueue, WriteToArrayRefusesBadTargets)
{
    vexley::LockFreeQueue q;
    const auto values = ramp (20);
    q.writeFrom (values.data(), 20);

    auto d = display (100);
    // A negative start, an empty array and a null array each return 0 before any value is
    // consumed.
    EXPECT_EQ (q.writeToArray (&d, -1), 0);
    juce::Array<float> empty;
    EXPECT_EQ (q.writeToArray (&empty, 0), 0);
    EXPECT_EQ (q.writeToArray (nullptr, 0), 0);
    EXPECT_EQ (q.getNumReady(), 20) << "the values keep waiting";
}

TEST (LockFreeQueue, SetTotalSizeEmptiesAndGrows)
{
    vexley::LockFreeQueue q;
    const auto values = ramp (100, 1.0f);
    q.writeFrom (values.data(), 100);
    // Resizing discards the 100 waiting values, so it is no way to make room while keeping data.
    q.setTotalSize (1024);
    EXPECT_EQ (q.getNumReady(), 0);
    EXPECT_EQ (q.getTotalSize(), 1024);

    const auto big = ramp (2000);
    q.writeFrom (big.data(), 2000);
    EXPECT_EQ (q.getNumReady(), 1023);
    std::vector<float> dest (1023);
    q.readFrom (dest.data(), 1023);
    EXPECT_EQ (dest, ramp (1023));
}

// Runs under ThreadSanitizer in the test script: one writer and one reader, every value arrives in order.
TEST (LockFreeQueueConcurrency, OneWriterOneReaderSeeValuesInOrder)
{
    vexley::LockFreeQueue q;
    // 257 slots hold 256 values. Neither 17 nor 64 divides 257, so the blocks meet the end of the
    // buffer at shifting places.
    q.setTotalSize (257);
    // Whole numbers up to 16,777,216 are exact in a float, so the equality test on values below
    // 200,000 is reliable.
    constexpr int total = 200000;
    std::atomic<bool> writerDone { false };

    std::thread writer ([&] {
        float chunk[17];
        int next = 0;
        while (next < total)
        {
            const int n = juce::jmin (17, total - next);
            for (int i = 0; i < n; ++i)
                chunk[i] = (float) (next + i);
            // writeFrom drops what does not fit, so the writer checks for room first. The reader
            // can only add room in the meantime, so the answer stays good until the write.
            const int before = q.getNumReady();
            if (before + n <= q.getTotalSize() - 1)
            {
                q.writeFrom (chunk, n);
                next += n;
            }
            else
            {
                std::this_thread::yield();
            }
        }
        writerDone = true;
    });

    int expected = 0;
    bool inOrder = true;
    float buffer[64];
    while (expected < total)
    {
        // Asks for no more than is ready. Only the writer adds values, so at least n are still
        // there when readFrom runs.
        const int n = juce::jmin (64, q.getNumReady());
        if (n == 0)
        {
            std::this_thread::yield();
            continue;
        }
        q.readFrom (buffer, n);
        for (int i = 0; i < n; ++i)
            inOrder = inOrder && buffer[i] == (float) expected++;
    }

    writer.join();
    EXPECT_TRUE (inOrder);
    EXPECT_EQ (expected, total);
}
