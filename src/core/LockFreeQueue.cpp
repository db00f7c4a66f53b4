/*
 * Carries floats from one writing thread to one reading thread through a fixed ring, without a
 * lock. The fifo hands out index ranges while the values sit in ringData: a transfer asks for up
 * to two ranges, the second for the part that wraps past the end, copies them, then reports the
 * count. writeToArray builds on readFrom to fill a circular array.
 */
#include "core/LockFreeQueue.h"

#include <algorithm>

namespace vexley
{
LockFreeQueue::LockFreeQueue()
    : fifo (std::make_unique<juce::AbstractFifo> (512))
{
    ringData.ensureStorageAllocated (776);
    ringData.insertMultiple (0, 0.0f, 512);
}

void LockFreeQueue::setTotalSize (int capacity)
{
    capacity = juce::jmax (2, capacity); // a ring of one slot could never hold a value
    fifo->reset();
    fifo->setTotalSize (capacity);

    ringData.ensureStorageAllocated (capacity);
    // Existing slots are cleared here and the loop below appends missing ones. Going from 512 to
    // 100 keeps 512 slots, but the fifo then hands out indices below 100.
    const int toClear = juce::jmin (capacity, ringData.size());
    std::fill (ringData.begin(), ringData.begin() + toClear, 0.0f);
    while (ringData.size() < capacity)
        ringData.add (0.0f);
}

void LockFreeQueue::writeFrom (const float* values, int numValues) noexcept
{
    if (numValues <= 0)
        return;

    int start1, size1, start2, size2;
    fifo->prepareToWrite (numValues, start1, size1, start2, size2);

    auto* ring = ringData.getRawDataPointer();
    if (size1 > 0)
        std::copy (values, values + size1, ring + start1);
    if (size2 > 0)
        std::copy (values + size1, values + size1 + size2, ring + start2);

    // Reported after the copy, so the reader cannot be offered a slot before its value is in.
    fifo->finishedWrite (size1 + size2);
}

void LockFreeQueue::readFrom (float* dest, int numValues) noexcept
{
    if (numValues <= 0)
        return;

    int start1, size1, start2, size2;
    fifo->prepareToRead (numValues, start1, size1, start2, size2);

    const auto* ring = ringData.getRawDataPointer();
    if (size1 > 0)
    {
        std::copy (ring + start1, ring + start1 + size1, dest);
        lastReadPosition = start1 + size1;
    }
    if (size2 > 0)
    {
        std::copy (ring + start2, ring + start2 + size2, dest + size1);
        lastReadPosition = size2;
    }

    fifo->finishedRead (size1 + size2);
}

int LockFreeQueue::writeToArray (juce::Array<float>* dest, int startIndex) noexcept
{
    if (dest == nullptr || startIndex < 0)
        return 0;

    const int size = dest->size();
    if (size == 0)
        return 0;

    startIndex %= size; // a start past the end continues the ring from its beginning

    // Drop the oldest values until the rest fit; the writer may add more meanwhile, so test again.
    for (int waiting = fifo->getNumReady(); waiting > size; waiting = fifo->getNumReady())
        fifo->finishedRead (waiting - size);

    const int count = juce::jmin (fifo->getNumReady(), size);
    auto* d = dest->getRawDataPointer();

    if (startIndex + count < size)
    {
        readFrom (d + startIndex, count);
    }
    else
    {
        // With size 8, startIndex 6 and count 5, two values go to slots 6 and 7, then three to
        // slots 0 to 2.
        const int firstPart = size - startIndex;
        readFrom (d + startIndex, firstPart);
        readFrom (d, count - firstPart);
    }

    return count;
}
} // namespace vexley
