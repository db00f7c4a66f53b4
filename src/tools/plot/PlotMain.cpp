// vexley-plot: a picture of what the plug-in did to a file. Draws, over one time axis, the input's level
// (with the output's beside it), the input's spectrogram above the output's, so what the filter took out shows
// as the difference between them, and the two waveforms, and writes a PNG. Its subtitle gives what it measured
// of the two files: their levels and how far the output is from the input.

#include "tools/ToolFiles.h"
#include "foundation/AudioFile.h"
#include "hosttool/OutputFiles.h"

#include <juce_dsp/juce_dsp.h>
#include <juce_graphics/juce_graphics.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
constexpr int usageError = 2;
constexpr int plotError = 1;

constexpr int imageWidth = 1600;
constexpr int marginLeft = 78;
constexpr int marginRight = 24;
constexpr int plotWidth = imageWidth - marginLeft - marginRight;
constexpr int fftOrder = 11;
constexpr int fftSize = 1 << fftOrder;
constexpr float levelFloorDb = -60.0f;
constexpr float spectrumFloorDb = -100.0f;

const juce::Colour background (0xff14161a);
const juce::Colour panelColour (0xff1d2026);
const juce::Colour gridColour (0xff343a44);
const juce::Colour textColour (0xffc9ced6);
const juce::Colour inputColour (0xfff0a030);
const juce::Colour outputColour (0xff38c8e8);

const char* const usageText = "usage: vexley-plot IN OUT PNG\n"
                              "\n"
                              "Draws IN's and OUT's levels, spectrograms and waveforms over time into PNG (IN and OUT:\n"
                              "WAV, AIFF, FLAC or Ogg Vorbis, e.g. a file and what vexley-host or vexley-render made of it).\n"
                              "PNG is named .png or without an extension (such as /dev/stdout); it is put in place as\n"
                              "vexley-host puts its outputs.\n";

/** The channels' mean: one signal to measure and to analyse. */
std::vector<float> monoOf (const vexley::audiofile::AudioData& audio)
{
    std::vector<float> mono (audio.numFrames(), 0.0f);
    const float scale = 1.0f / (float) std::max (1, audio.numChannels());
    for (const auto& channel : audio.channels)
        for (size_t i = 0; i < channel.size(); ++i)
            mono[i] += channel[i] * scale;
    return mono;
}

using vexley::tools::sameFile;

float toDb (double level, float floorDb) { return level > 0.0 ? std::max (floorDb, (float) (20.0 * std::log10 (level))) : floorDb; }

/** RMS level in dBFS of the finite samples for each of `columns` columns of `seconds`, over a window of at
    least 30 ms (shorter windows draw a low drum's single cycles instead of its level). A sample that is not
    finite is left out (and counted by the caller), so it cannot hide the level of everything after it. */
std::vector<float> levelColumns (const std::vector<float>& mono, double rate, double seconds, int columns)
{
    std::vector<double> sums (mono.size() + 1, 0.0);
    std::vector<size_t> finite (mono.size() + 1, 0);
    for (size_t i = 0; i < mono.size(); ++i)
    {
        const bool counted = std::isfinite (mono[i]);
        sums[i + 1] = sums[i] + (counted ? (double) mono[i] * mono[i] : 0.0);
        finite[i + 1] = finite[i] + (counted ? 1 : 0);
    }
    const double halfWindow = 0.5 * std::max (seconds / columns, 0.03) * rate;
    std::vector<float> levels ((size_t) columns, levelFloorDb);
    for (int x = 0; x < columns; ++x)
    {
        const double centre = (x + 0.5) * seconds / columns * rate;
        const auto begin = (size_t) std::clamp (centre - halfWindow, 0.0, (double) mono.size());
        const auto end = (size_t) std::clamp (centre + halfWindow, 0.0, (double) mono.size());
        if (const auto n = finite[end] - finite[begin]; end > begin && n > 0)
            levels[(size_t) x] = toDb (std::sqrt ((sums[end] - sums[begin]) / (double) n), levelFloorDb);
    }
    return levels;
}

size_t notFiniteIn (const std::vector<float>& samples)
{
    return (size_t) std::count_if (samples.begin(), samples.end(), [] (float s) { return ! std::isfinite (s); });
}

/** The level panel's title: what the traces are of, and the frames (of the channels' mix) they leave out. */
juce::String levelTitle (size_t inputNotFinite, size_t outputNotFinite)
{
    juce::String title = "Level over time (RMS, dBFS)";
    if (inputNotFinite + outputNotFinite == 0)
        return title;
    juce::StringArray left;
    for (const auto& [count, what] : { std::pair (inputNotFinite, "of the input"), std::pair (outputNotFinite, "of the output") })
        if (count > 0)
            left.add (juce::String ((juce::int64) count) + (count == 1 ? " frame " : " frames ") + what);
    return title + ": " + left.joinIntoString (" and ") + " not finite, left out";
}

juce::Colour heatColour (float t)
{
    static const juce::ColourGradient gradient = [] {
        juce::ColourGradient g (juce::Colour (0xff000004), 0.0f, 0.0f, juce::Colour (0xfffcfdbf), 1.0f, 0.0f, false);
        g.addColour (0.25, juce::Colour (0xff3b0f70));
        g.addColour (0.5, juce::Colour (0xff8c2981));
        g.addColour (0.75, juce::Colour (0xfffe9f6d));
        return g;
    }();
    return gradient.getColourAtPosition (juce::jlimit (0.0, 1.0, (double) t));
}

void drawPanel (juce::Graphics& g, juce::Rectangle<int> area, const juce::String& title)
{
    g.setColour (panelColour);
    g.fillRect (area);
    g.setColour (textColour);
    g.setFont (juce::Font (15.0f, juce::Font::bold));
    g.drawText (title, area.getX(), area.getY() - 22, area.getWidth(), 20, juce::Justification::centredLeft);
}

void drawTimeAxis (juce::Graphics& g, juce::Rectangle<int> area, double seconds)
{
    const double steps[] = { 0.1, 0.25, 0.5, 1, 2, 5, 10, 15, 30, 60, 120, 300, 600 };
    double step = steps[0];
    for (double s : steps)
        if (seconds / s <= 12)
        {
            step = s;
            break;
        }
    g.setFont (juce::Font (12.0f));
    for (double t = 0.0; t <= seconds + 1e-9; t += step)
    {
        const int x = area.getX() + (int) std::lround (t / seconds * area.getWidth());
        g.setColour (gridColour);
        g.drawVerticalLine (x, (float) area.getY(), (float) area.getBottom());
        g.setColour (textColour);
        g.drawText (juce::String (t, step < 1 ? 2 : 0) + " s", x - 30, area.getBottom() + 2, 60, 16, juce::Justification::centred);
    }
}

void drawLevels (juce::Graphics& g, juce::Rectangle<int> area, const std::vector<float>& input, const std::vector<float>& output)
{
    g.setFont (juce::Font (12.0f));
    for (float db = 0.0f; db >= levelFloorDb; db -= 12.0f)
    {
        const int y = area.getY() + (int) std::lround (db / levelFloorDb * area.getHeight());
        g.setColour (gridColour);
        g.drawHorizontalLine (y, (float) area.getX(), (float) area.getRight());
        g.setColour (textColour);
        g.drawText (juce::String ((int) db) + " dB", area.getX() - 70, y - 8, 64, 16, juce::Justification::centredRight);
    }
    const auto trace = [&] (const std::vector<float>& levels, juce::Colour colour, float thickness) {
        juce::Path path;
        for (size_t x = 0; x < levels.size(); ++x)
        {
            const float px = (float) area.getX() + (float) x;
            const float py = (float) area.getY() + levels[x] / levelFloorDb * (float) area.getHeight();
            x == 0 ? path.startNewSubPath (px, py) : path.lineTo (px, py);
        }
        g.setColour (colour);
        g.strokePath (path, juce::PathStrokeType (thickness));
    };
    trace (input, inputColour, 2.0f);
    trace (output, outputColour, 1.5f);
    g.setFont (juce::Font (13.0f));
    g.setColour (inputColour);
    g.drawText ("input", area.getRight() - 130, area.getY() + 6, 60, 16, juce::Justification::centredRight);
    g.setColour (outputColour);
    g.drawText ("output", area.getRight() - 66, area.getY() + 6, 60, 16, juce::Justification::centredRight);
}

void drawSpectrogram (juce::Graphics& g, juce::Rectangle<int> area, const std::vector<float>& mono, double rate, double seconds)
{
    const double lowHz = 30.0;
    const double highHz = std::min (20000.0, rate * 0.5);
    juce::Image picture (juce::Image::RGB, area.getWidth(), area.getHeight(), true);
    juce::dsp::FFT fft (fftOrder);
    juce::dsp::WindowingFunction<float> window ((size_t) fftSize, juce::dsp::WindowingFunction<float>::hann, false);
    std::vector<float> frame ((size_t) fftSize * 2);
    // A full-scale sine reads 0 dB: a Hann window keeps half the amplitude, one side of the spectrum the other half.
    const double scale = 4.0 / fftSize;

    for (int x = 0; x < area.getWidth(); ++x)
    {
        const auto centre = (long long) ((x + 0.5) * seconds / area.getWidth() * rate);
        std::fill (frame.begin(), frame.end(), 0.0f);
        for (int i = 0; i < fftSize; ++i)
        {
            const long long at = centre - fftSize / 2 + i;
            // A sample that is not finite would blank (or light) every band of the columns around it.
            if (at >= 0 && at < (long long) mono.size() && std::isfinite (mono[(size_t) at]))
                frame[(size_t) i] = mono[(size_t) at];
        }
        window.multiplyWithWindowingTable (frame.data(), (size_t) fftSize);
        fft.performFrequencyOnlyForwardTransform (frame.data());
        for (int y = 0; y < area.getHeight(); ++y)
        {
            const double hz = lowHz * std::pow (highHz / lowHz, 1.0 - (y + 0.5) / area.getHeight());
            const double bin = hz / rate * fftSize;
            const auto b0 = (size_t) bin;
            const double frac = bin - (double) b0;
            const double magnitude = frame[b0] * (1.0 - frac) + frame[std::min (b0 + 1, (size_t) fftSize / 2)] * frac;
            const float db = toDb (magnitude * scale, spectrumFloorDb);
            picture.setPixelAt (x, y, heatColour (1.0f - db / spectrumFloorDb));
        }
    }
    g.drawImageAt (picture, area.getX(), area.getY());

    g.setFont (juce::Font (12.0f));
    for (double hz : { 50.0, 100.0, 200.0, 500.0, 1000.0, 2000.0, 5000.0, 10000.0, 20000.0 })
    {
        if (hz < lowHz || hz > highHz)
            continue;
        const int y = area.getY() + (int) std::lround ((1.0 - std::log (hz / lowHz) / std::log (highHz / lowHz)) * area.getHeight());
        g.setColour (juce::Colours::white.withAlpha (0.25f));
        g.drawHorizontalLine (y, (float) area.getX(), (float) area.getRight());
        g.setColour (textColour);
        g.drawText (hz >= 1000.0 ? juce::String (hz / 1000.0) + " kHz" : juce::String ((int) hz) + " Hz", area.getX() - 70, y - 8, 64, 16,
                    juce::Justification::centredRight);
    }
}

void drawWaveform (juce::Graphics& g, juce::Rectangle<int> lane, const std::vector<float>& mono, double rate, double seconds, juce::Colour colour,
                   const juce::String& label)
{
    const float middle = (float) lane.getCentreY();
    const float half = (float) lane.getHeight() * 0.5f - 2.0f;
    g.setColour (gridColour);
    g.drawHorizontalLine (lane.getCentreY(), (float) lane.getX(), (float) lane.getRight());
    g.setColour (colour);
    for (int x = 0; x < lane.getWidth(); ++x)
    {
        const auto begin = (size_t) std::min ((double) mono.size(), x * seconds / lane.getWidth() * rate);
        const auto end = (size_t) std::min ((double) mono.size(), (x + 1) * seconds / lane.getWidth() * rate);
        if (end <= begin)
            continue;
        float low = 0.0f, high = 0.0f;
        bool any = false;
        for (auto i = begin; i < end; ++i)
            if (std::isfinite (mono[i]))
            {
                low = any ? std::min (low, mono[i]) : mono[i];
                high = any ? std::max (high, mono[i]) : mono[i];
                any = true;
            }
        if (! any)
            continue;
        const float top = middle - juce::jlimit (-1.0f, 1.0f, high) * half;
        const float bottom = middle - juce::jlimit (-1.0f, 1.0f, low) * half;
        g.drawVerticalLine (lane.getX() + x, top, std::max (bottom, top + 1.0f));
    }
    g.setColour (textColour);
    g.setFont (juce::Font (13.0f));
    g.drawText (label, lane.getX() - 74, lane.getCentreY() - 8, 68, 16, juce::Justification::centredRight);
}

/** The levels of a file as read, the measure vexley-host reports too. */
juce::String levelsOf (const vexley::audiofile::AudioData& audio)
{
    vexley::audiofile::AudioLevels levels;
    levels.add (audio);
    return juce::String (levels.text());
}

/** What the picture measured of the two files: their levels and how the output compares with the input (the host
    tool's comparison), channel by channel where they have as many, else of their mixes; the shorter file is
    taken to go on in silence. */
juce::String measurementText (const vexley::audiofile::AudioData& input, const vexley::audiofile::AudioData& output, const std::vector<float>& in,
                              const std::vector<float>& out, double seconds, double rate)
{
    vexley::audiofile::AudioLikeness likeness;
    const auto compare = [&likeness] (std::vector<float> a, std::vector<float> b) {
        const auto length = std::max (a.size(), b.size());
        a.resize (length, 0.0f);
        b.resize (length, 0.0f);
        likeness.add (a.data(), b.data(), length);
    };
    if (input.numChannels() == output.numChannels())
        for (size_t ch = 0; ch < input.channels.size(); ++ch)
            compare (input.channels[ch], output.channels[ch]);
    else
        compare (in, out);
    return juce::String (seconds, 2) + " s at " + juce::String (rate, 0) + " Hz; input " + levelsOf (input) + "; output " + levelsOf (output) + "; "
           + juce::String (likeness.text());
}

int plot (const std::string& inPath, const std::string& outPath, const juce::File& pngFile)
{
    using namespace vexley::audiofile;
    std::string error;
    AudioData input, output;
    if (! readAudioFile (inPath, input, error) || ! readAudioFile (outPath, output, error))
    {
        std::cerr << "vexley-plot: " << error << "\n";
        return plotError;
    }
    // One time axis and a sample-by-sample difference: files of two rates cannot be compared so.
    if (input.sampleRate != output.sampleRate)
    {
        std::cerr << "vexley-plot: " << inPath << " is at " << input.sampleRate << " Hz and " << outPath << " at " << output.sampleRate
                  << " Hz: the picture compares files of one rate\n";
        return plotError;
    }
    const double rate = output.sampleRate;
    const double seconds = std::max ((double) input.numFrames() / input.sampleRate, (double) output.numFrames() / output.sampleRate);
    const auto inMono = monoOf (input);
    const auto outMono = monoOf (output);

    const juce::Rectangle<int> levelArea (marginLeft, 84, plotWidth, 220);
    const juce::Rectangle<int> inputSpectrumArea (marginLeft, levelArea.getBottom() + 60, plotWidth, 300);
    const juce::Rectangle<int> outputSpectrumArea (marginLeft, inputSpectrumArea.getBottom() + 60, plotWidth, 300);
    const juce::Rectangle<int> waveArea (marginLeft, outputSpectrumArea.getBottom() + 60, plotWidth, 300);
    const int imageHeight = waveArea.getBottom() + 40;

    juce::Image image (juce::Image::RGB, imageWidth, imageHeight, true);
    juce::Graphics g (image);
    g.fillAll (background);
    g.setColour (textColour);
    g.setFont (juce::Font (20.0f, juce::Font::bold));
    g.drawText ("Vexley: " + juce::File (juce::String (inPath)).getFileName() + "  ->  " + juce::File (juce::String (outPath)).getFileName(),
                marginLeft, 12, plotWidth, 26, juce::Justification::centredLeft);
    g.setFont (juce::Font (14.0f));
    const auto measured = measurementText (input, output, inMono, outMono, seconds, rate);
    // Narrowed rather than cut short where it says more (samples that are not finite, counted).
    g.drawFittedText (measured, marginLeft, 38, plotWidth, 20, juce::Justification::centredLeft, 1, 0.6f);

    drawPanel (g, levelArea, levelTitle (notFiniteIn (inMono), notFiniteIn (outMono)));
    drawTimeAxis (g, levelArea, seconds);
    drawLevels (g, levelArea, levelColumns (inMono, input.sampleRate, seconds, plotWidth), levelColumns (outMono, rate, seconds, plotWidth));

    drawPanel (g, inputSpectrumArea, "Input spectrogram (log frequency, 0 to -100 dBFS)");
    drawSpectrogram (g, inputSpectrumArea, inMono, input.sampleRate, seconds);
    drawTimeAxis (g, inputSpectrumArea, seconds);

    drawPanel (g, outputSpectrumArea, "Output spectrogram: what the plug-in left of the input above");
    drawSpectrogram (g, outputSpectrumArea, outMono, rate, seconds);
    drawTimeAxis (g, outputSpectrumArea, seconds);

    drawPanel (g, waveArea, "Waveforms");
    drawTimeAxis (g, waveArea, seconds);
    const auto lanes = waveArea.reduced (0, 4);
    drawWaveform (g, lanes.withHeight (lanes.getHeight() / 2), inMono, input.sampleRate, seconds, inputColour, "input");
    drawWaveform (g, lanes.withTrimmedTop (lanes.getHeight() / 2), outMono, rate, seconds, outputColour, "output");

    // Written beside PNG (or poured into a pipe or a descriptor's file) and put in place when whole: a failed
    // write leaves no half picture and keeps an old one.
    vexley::host::OutputFile picture (pngFile.getFullPathName().toStdString());
    if (! picture.prepare (error))
    {
        std::cerr << "vexley-plot: " << error << "\n";
        return plotError;
    }
    for (const auto& notice : picture.notices())
        std::cerr << "vexley-plot: " << notice << "\n";
    bool written = false;
    juce::String why = "it could not be put in place";
    {
        juce::FileOutputStream stream (juce::File (juce::String::fromUTF8 (picture.writePath().c_str())));
        juce::PNGImageFormat png;
        written = ! stream.failedToOpen() && stream.setPosition (0) && stream.truncate().wasOk() && png.writeImageToStream (image, stream);
        stream.flush();
        written = written && stream.getStatus().wasOk();
        if (! written)
            why = stream.getStatus().wasOk() ? juce::String ("the picture could not be encoded") : stream.getStatus().getErrorMessage();
    }
    if (! written)
    {
        std::cerr << "vexley-plot: cannot write " << pngFile.getFullPathName() << ": " << why << "\n";
        return plotError;
    }
    if (! vexley::host::commitOutputs ({ &picture }, error, [] (const std::string& text) { std::cerr << "vexley-plot: " << text << "\n"; }))
    {
        std::cerr << "vexley-plot: " << error << "\n";
        return plotError;
    }
    // The summary never goes into the picture: when that is standard output, it goes to stderr.
    auto& summary = picture.isWrittenInto (STDOUT_FILENO) ? std::cerr : std::cout;
    summary << "vexley-plot: wrote " << pngFile.getFullPathName() << " (" << imageWidth << " x " << imageHeight << ")\n"
            << "vexley-plot: " << measured << "\n";
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc == 2 && (std::string (argv[1]) == "--help" || std::string (argv[1]) == "-h"))
    {
        std::cout << usageText;
        return 0;
    }
    if (argc != 4)
    {
        std::cerr << usageText;
        return usageError;
    }
    const auto here = juce::File::getCurrentWorkingDirectory();
    const auto png = here.getChildFile (juce::String::fromUTF8 (argv[3]));
    // The picture must never replace one of the audio files it shows.
    for (const char* audio : { argv[1], argv[2] })
    {
        if (sameFile (here.getChildFile (juce::String::fromUTF8 (audio)), png))
        {
            std::cerr << "vexley-plot: PNG must not be IN or OUT\n";
            return usageError;
        }
    }
    // The picture is written as a PNG whatever its name says: a name that says another format is refused, one
    // without an extension (a device, a descriptor's name) is taken, as the host tool's screenshot takes it.
    if (png.getFileExtension().isNotEmpty() && ! png.hasFileExtension ("png"))
    {
        std::cerr << "vexley-plot: cannot write '" << argv[3] << "': the picture is a PNG, not " << png.getFileExtension().substring (1)
                  << " (name it .png)\n";
        return usageError;
    }
    if (! png.getParentDirectory().isDirectory())
    {
        std::cerr << "vexley-plot: the folder of " << png.getFullPathName() << " does not exist\n";
        return plotError;
    }
    const juce::ScopedJuceInitialiser_GUI juce;
    return plot (argv[1], argv[2], png);
}
