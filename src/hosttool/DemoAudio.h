#pragma once

// A short drum-and-pluck loop made from a fixed seed, so every machine gets the same file: kick, snare,
// hi-hats and plucked strings at 120 bpm with varying velocities (something with dynamics to follow).

#include "foundation/AudioFile.h"

#include <cstddef>

namespace vexley::host
{
/** The length of the loop the editor plays: two bars at 120 bpm, over which the drums' velocities repeat. */
constexpr double demoLoopSeconds = 4.0;

audiofile::AudioData makeDemoLoop (double sampleRate, double seconds);

/** The demo loop played round and round, as a host's transport in loop mode plays it. Threads: one at a time. */
class DemoLoopPlayer
{
public:
    explicit DemoLoopPlayer (double sampleRate, double loopSeconds = demoLoopSeconds);

    /** The next `frames` frames of the loop from where the last call ended, wrapping at its end. */
    audiofile::AudioData next (size_t frames);

    /** Where the next call starts, in frames from the loop's start. */
    size_t position() const { return at; }
    size_t loopFrames() const { return loop.numFrames(); }
    double sampleRate() const { return loop.sampleRate; }

private:
    audiofile::AudioData loop;
    size_t at = 0;
};
} // namespace vexley::host
