#pragma once

// What several targets share: the product's processor kept for a whole run, and a wait for its loads.

#include "core/InternalPlugin.h"

namespace vexley::fuzz
{
/** One product processor for the whole run, as a host restores many states into one instance. It goes
    with JUCE's shut-down, while its threads and the message manager are still there. Message thread. */
InternalPlugin& sharedProcessor();

/** Runs the message loop until the processor's load is over (at most a few seconds). Message thread. */
void letTheLoadFinish (InternalPlugin& p);

/** Writes the bytes as the file (an empty file for none), creating its folder. */
bool writeInput (const juce::File& file, const uint8_t* data, size_t size);
} // namespace vexley::fuzz
