/*
 * Adds short drum and string voices into one stereo buffer, scales the sum to a fixed peak and
 * plays the result in a circle. makeDemoLoop steps through eighth notes and calls the voices,
 * which stop at the buffer's end. Snare, hats and plucks draw in turn from one Noise, so adding,
 * dropping or reordering their calls changes the noise heard after them.
 */
#include "hosttool/DemoAudio.h"

#include <algorithm>
#include <cmath>

namespace vexley::host
{
using namespace audiofile;
namespace
{
constexpr double twoPi = 6.283185307179586;

struct Noise
{
    // Must not be zero: shifting and XORing zero gives zero, and the generator would stay there.
    uint32_t state = 0x12345678u;
    float next()
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        // Dividing by 2 to the 32nd gives 0 to 1, stretched here to -1 to 1: a state of 0x80000000
        // gives 0.
        return (float) ((double) state / 4294967296.0 * 2.0 - 1.0);
    }
};

void addKick (AudioData& a, size_t start, float velocity)
{
    const double rate = a.sampleRate;
    double phase = 0.0;
    for (size_t i = 0; i < (size_t) (0.35 * rate) && start + i < a.numFrames(); ++i)
    {
        const double t = (double) i / rate;
        // The pitch falls from 125 Hz towards 45 Hz, so the phase is summed frame by frame; a sine
        // of frequency times time would bend the pitch differently.
        phase += twoPi * (45.0 + 80.0 * std::exp (-t * 30.0)) / rate;
        const float s = velocity * (float) (std::sin (phase) * std::exp (-t * 9.0));
        for (auto& ch : a.channels)
            ch[start + i] += s;
    }
}

void addSnare (AudioData& a, size_t start, float velocity, Noise& noise)
{
    const double rate = a.sampleRate;
    for (size_t i = 0; i < (size_t) (0.2 * rate) && start + i < a.numFrames(); ++i)
    {
        const double t = (double) i / rate;
        const float body = (float) (std::sin (twoPi * 190.0 * t) * std::exp (-t * 25.0));
        const float rattle = noise.next() * (float) std::exp (-t * 18.0);
        const float s = velocity * (0.4f * body + 0.5f * rattle);
        a.channels[0][start + i] += s;
        a.channels[1][start + i] += 0.9f * s;
    }
}

void addHat (AudioData& a, size_t start, float velocity, Noise& noise)
{
    const double rate = a.sampleRate;
    float previous = 0.0f;
    for (size_t i = 0; i < (size_t) (0.05 * rate) && start + i < a.numFrames(); ++i)
    {
        const double t = (double) i / rate;
        const float n = noise.next();
        const float high = n - previous; // a first difference: mostly the top of the spectrum
        previous = n;
        const float s = velocity * 0.25f * high * (float) std::exp (-t * 70.0);
        a.channels[0][start + i] += 0.7f * s;
        a.channels[1][start + i] += s;
    }
}

void addPluck (AudioData& a, size_t start, double frequency, float velocity, float pan, Noise& noise)
{
    // Karplus-Strong: a noise burst circulating through a damped delay line.
    const double rate = a.sampleRate;
    // 220 Hz at 44100 Hz gives 200.45, rounded to 200 frames. At least 2, so that the average
    // below has two different cells.
    const size_t period = std::max<size_t> (2, (size_t) std::lround (rate / frequency));
    std::vector<float> line (period);
    for (auto& s : line)
        s = noise.next();
    for (size_t i = 0; i < (size_t) (0.8 * rate) && start + i < a.numFrames(); ++i)
    {
        const size_t k = i % period;
        const float out = line[k];
        // Averaging neighbours dulls the tone on each pass and 0.996 makes it fade; the last
        // cell's neighbour is cell 0, already renewed in this pass.
        line[k] = 0.996f * 0.5f * (line[k] + line[(k + 1) % period]);
        const float s = velocity * 0.35f * out;
        a.channels[0][start + i] += (1.0f - pan) * s;
        a.channels[1][start + i] += pan * s;
    }
}
} // namespace

AudioData makeDemoLoop (double sampleRate, double seconds)
{
    AudioData a;
    a.sampleRate = sampleRate;
    // At least one frame even for zero seconds: DemoLoopPlayer::next takes a remainder by the
    // frame count.
    const auto frames = (size_t) std::max (1.0, std::round (sampleRate * seconds));
    a.channels.assign (2, std::vector<float> (frames, 0.0f));

    Noise noise;
    const double beat = 0.5; // 120 bpm
    const double notes[] = { 220.0, 261.63, 293.66, 329.63, 392.0, 440.0, 523.25 };
    const float kickVelocities[] = { 1.0f, 0.75f, 0.95f, 0.6f };
    const float hatVelocities[] = { 0.9f, 0.35f, 0.6f, 0.3f, 0.8f, 0.4f, 0.55f, 0.25f };

    for (int step = 0; step * beat / 2.0 < seconds; ++step) // eighth notes
    {
        // Computed from the step number, so rounding does not add up: at 22050 Hz step 1 falls on
        // 5513, step 2 on 11025.
        const size_t at = (size_t) std::lround (step * beat / 2.0 * sampleRate);
        const int beatInBar = (step / 2) % 4;
        if (step % 2 == 0 && (beatInBar == 0 || beatInBar == 2))
            addKick (a, at, kickVelocities[(step / 4) % 4]);
        if (step % 2 == 0 && (beatInBar == 1 || beatInBar == 3))
            addSnare (a, at, step % 8 == 6 ? 0.9f : 0.55f, noise);
        addHat (a, at, hatVelocities[step % 8], noise);
        // Step 1 plays notes[5], 440 Hz, at velocity 0.4 + 0.6 * 2 / 4 = 0.7, nearer the left.
        if (step % 3 == 1)
            addPluck (a, at, notes[(step * 5) % 7], 0.4f + 0.6f * (float) ((step * 7) % 5) / 4.0f, (step % 2) ? 0.3f : 0.7f, noise);
    }

    float peak = 0.0f;
    for (const auto& ch : a.channels)
        for (float s : ch)
            peak = std::max (peak, std::abs (s));
    // One factor for both channels keeps their balance; silence is skipped to avoid dividing by
    // zero.
    if (peak > 0.0f)
        for (auto& ch : a.channels)
            for (float& s : ch)
                s *= 0.7f / peak; // about -3 dBFS
    return a;
}

DemoLoopPlayer::DemoLoopPlayer (double sampleRate, double loopSeconds)
    : loop (makeDemoLoop (sampleRate, loopSeconds))
{
}

// The position stays below the loop's length, so each round copies at least one frame. In a
// 10-frame loop at position 8, asking for 5 copies 2, then 3, and leaves the position at 3.
AudioData DemoLoopPlayer::next (size_t frames)
{
    AudioData out;
    out.sampleRate = loop.sampleRate;
    out.channels.assign (loop.channels.size(), std::vector<float> (frames, 0.0f));
    for (size_t done = 0; done < frames;)
    {
        const size_t n = std::min (frames - done, loop.numFrames() - at);
        for (size_t ch = 0; ch < loop.channels.size(); ++ch)
            std::copy_n (loop.channels[ch].begin() + (long) at, n, out.channels[ch].begin() + (long) done);
        done += n;
        at = (at + n) % loop.numFrames();
    }
    return out;
}
} // namespace vexley::host
