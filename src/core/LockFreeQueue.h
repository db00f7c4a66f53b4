#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace vexley
{
/** A single-writer, single-reader ring of floats from the audio thread to a view. A full queue drops new
    values; a reader that falls behind its display array loses the oldest ones.
    Threads: writeFrom on the writer (audio) thread; readFrom and writeToArray on the reader thread;
    setTotalSize only while neither side runs (construction, prepare). */
class LockFreeQueue
{
public:
    LockFreeQueue();

    /** Empties the queue and sets its capacity (at most capacity - 1 values wait). Storage never shrinks. */
    void setTotalSize (int capacity);

    /** Stores as many of the values as fit, in order; the rest are dropped. Never allocates or waits. */
    void writeFrom (const float* values, int numValues) noexcept;

    /** Moves up to numValues waiting values, oldest first, into dest. */
    void readFrom (float* dest, int numValues) noexcept;

    /** Moves every waiting value into dest, used as a ring starting at startIndex, dropping the oldest values
        that do not fit. Returns how many were written; 0 for an empty array or a negative start index. */
    int writeToArray (juce::Array<float>* dest, int startIndex) noexcept;

    int getNumReady() const noexcept { return fifo->getNumReady(); }
    int getTotalSize() const noexcept { return fifo->getTotalSize(); }
    /** How many values a write could store now. Writer thread. */
    int getFreeSpace() const noexcept { return fifo->getFreeSpace(); }

private:
    std::unique_ptr<juce::AbstractFifo> fifo;
    juce::Array<float> ringData;
    int lastReadPosition = 0;

    JUCE_DECLARE_NON_COPYABLE (LockFreeQueue)
};
} // namespace vexley
