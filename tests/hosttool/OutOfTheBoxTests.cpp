// A new user inserts the effect and plays: with a fresh HOME and the installed factory folder, the host
// tool's process command with no options must sound like the effect, not like the input.

#include "support/HostTestSupport.h"

#include "foundation/AudioFile.h"

#include <cmath>
#include <complex>
#include <filesystem>
#include <fstream>

namespace vexley::test
{
using namespace host;
using namespace audiofile;

namespace
{
std::string tool() { return std::string (VEXLEY_HOST_TOOL) + " --library " + VEXLEY_AAX_LIBRARY; }

double mono (const AudioData& a, size_t i)
{
    double sum = 0.0;
    for (auto& ch : a.channels)
        sum += ch[i];
    return sum / (double) a.channels.size();
}

/** The spectral centroid of one frame (Hann window, plain DFT: the frames are short and few). */
double centroid (const AudioData& a, size_t start, size_t length)
{
    const double pi = std::acos (-1.0);
    std::vector<double> x (length);
    for (size_t i = 0; i < length; ++i)
        x[i] = mono (a, start + i) * (0.5 - 0.5 * std::cos (2.0 * pi * (double) i / (double) length));

    double weighted = 0.0, total = 0.0;
    for (size_t k = 1; k < length / 2; ++k)
    {
        std::complex<double> bin;
        const std::complex<double> step = std::polar (1.0, -2.0 * pi * (double) k / (double) length);
        std::complex<double> w = 1.0;
        for (size_t i = 0; i < length; ++i, w *= step)
            bin += x[i] * w;
        const double magnitude = std::abs (bin);
        weighted += magnitude * (double) k * a.sampleRate / (double) length;
        total += magnitude;
    }
    return total > 0.0 ? weighted / total : 0.0;
}

double correlation (const std::vector<double>& a, const std::vector<double>& b)
{
    const auto n = (double) a.size();
    double ma = 0, mb = 0;
    for (size_t i = 0; i < a.size(); ++i)
        ma += a[i] / n, mb += b[i] / n;
    double ab = 0, aa = 0, bb = 0;
    for (size_t i = 0; i < a.size(); ++i)
        ab += (a[i] - ma) * (b[i] - mb), aa += (a[i] - ma) * (a[i] - ma), bb += (b[i] - mb) * (b[i] - mb);
    return aa > 0 && bb > 0 ? ab / std::sqrt (aa * bb) : 0.0;
}
} // namespace

TEST (OutOfTheBox, TheDefaultPresetIsHeardItsBrightnessFollowsTheInputLevel)
{
    const auto dir = testFolder();
    const auto env = freshUserWithFactoryContent (dir);
    std::string output, error;
    ASSERT_EQ (runCommand (env + tool() + " generate " + dir + "/in.wav --seconds 4", output), 0) << output;
    ASSERT_EQ (runCommand (env + tool() + " process " + dir + "/in.wav " + dir + "/out.wav", output), 0) << output;

    AudioData in, out;
    ASSERT_TRUE (readAudioFile (dir + "/in.wav", in, error)) << error;
    ASSERT_TRUE (readAudioFile (dir + "/out.wav", out, error)) << error;
    ASSERT_EQ (in.numFrames(), out.numFrames());

    // Not a scaled copy: the best gain from input to output leaves much of the output unexplained.
    double xy = 0, xx = 0, yy = 0;
    for (size_t ch = 0; ch < in.channels.size(); ++ch)
        for (size_t i = 0; i < in.numFrames(); ++i)
        {
            const double x = in.channels[ch][i], y = out.channels[ch][i];
            xy += x * y, xx += x * x, yy += y * y;
        }
    ASSERT_GT (yy, 0.0) << "the output is silent";
    const double gain = xy / xx;
    const double residual = yy - 2 * gain * xy + gain * gain * xx;
    EXPECT_GT (residual / yy, 0.05) << "the output is the input times " << gain;

    // Brighter when louder: the envelope opens the filter. Frames of 20 ms where the input sounds.
    const auto frame = (size_t) (in.sampleRate * 0.02);
    std::vector<double> levels, brightness;
    for (size_t start = 0; start + frame <= in.numFrames(); start += frame)
    {
        double energy = 0, outEnergy = 0;
        for (size_t i = start; i < start + frame; ++i)
            energy += mono (in, i) * mono (in, i), outEnergy += mono (out, i) * mono (out, i);
        const double level = 10.0 * std::log10 (energy / (double) frame + 1e-12);
        if (level < -60.0 || outEnergy / (double) frame < 1e-8)
            continue;
        levels.push_back (level);
        brightness.push_back (centroid (out, start, frame));
    }
    ASSERT_GT (levels.size(), 50u);
    const double r = correlation (levels, brightness);
    EXPECT_GT (r, 0.05) << "the output's brightness does not rise with the input's level (r = " << r << ")";
}
} // namespace vexley::test
