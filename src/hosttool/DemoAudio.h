#pragma once

// A short drum-and-pluck loop made from a fixed seed, so every machine gets the same file: kick, snare,
// hi-hats and plucked strings at 120 bpm with varying velocities (something with dynamics to follow).

#include "foundation/AudioFile.h"

namespace vexley::host
{
audiofile::AudioData makeDemoLoop (double sampleRate, double seconds);
} // namespace vexley::host
