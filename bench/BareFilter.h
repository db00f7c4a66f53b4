#pragma once

// The reference the benchmarks measure the product against in the same run: a bare filter that shares nothing.

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>

namespace vexley::bench
{
/** The cookbook low pass (1 kHz, Q 0.7071 at 48 kHz) as a plain direct-form-I biquad per channel, computed in
    double like the product's filter library. */
struct BareStereoLowPass
{
    BareStereoLowPass()
    {
        constexpr double sampleRate = 48000.0, cutoffHz = 1000.0, q = 0.7071;
        const double w0 = juce::MathConstants<double>::twoPi * cutoffHz / sampleRate;
        const double cosW = std::cos (w0);
        const double alpha = std::sin (w0) / (2.0 * q);
        const double a0 = 1.0 + alpha;
        b0 = (1.0 - cosW) / 2.0 / a0;
        b1 = (1.0 - cosW) / a0;
        b2 = b0;
        a1 = -2.0 * cosW / a0;
        a2 = (1.0 - alpha) / a0;
    }

    void process (juce::AudioBuffer<float>& block) noexcept
    {
        for (int c = 0; c < 2; ++c)
        {
            auto& s = state[c];
            float* x = block.getWritePointer (c);
            for (int i = 0; i < block.getNumSamples(); ++i)
            {
                const double in = x[i];
                const double out = b0 * in + b1 * s.x1 + b2 * s.x2 - a1 * s.y1 - a2 * s.y2;
                s.x2 = s.x1;
                s.x1 = in;
                s.y2 = s.y1;
                s.y1 = out;
                x[i] = (float) out;
            }
        }
    }

    struct State
    {
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    };

    double b0 = 0, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    State state[2];
};
} // namespace vexley::bench
