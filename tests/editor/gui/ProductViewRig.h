#pragma once

// What the view tests share: the product processor with the style sheet, an audio thread that plays a pulsed
// tone through it as a host would, drawing a component offscreen, and pictures written beside the program.

#include "dsp/ModFilter.h"

#include "../../dsp/ProductRig.h"
#include "../../widgets/WidgetTestSupport.h"
#include "support/TestSupport.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cmath>
#include <functional>

namespace vexley::test
{
/** Plays half a second of a loud chord, then half a second of near silence, and so on, through a processor in
    blocks of the given size, at about real time, on its own thread (the host's audio thread). */
class PulsedAudio : public juce::Thread
{
public:
    PulsedAudio (juce::AudioProcessor& p, double rate = 48000.0, int blockSize = 512)
        : juce::Thread ("test audio"), processor (p), sampleRate (rate), block (blockSize)
    {
    }

    ~PulsedAudio() override { stop(); }

    void start() { startThread(); }
    void stop() { stopThread (deadlockTimeoutMs); }

    /** A function run on the audio thread before every block (a host that changes something as it plays). */
    std::function<void()> beforeBlock;

    std::atomic<int> blocks { 0 };

    void run() override
    {
        juce::AudioBuffer<float> buffer (2, block);
        juce::MidiBuffer midi;
        const int pulse = (int) (sampleRate / 2);
        while (! threadShouldExit())
        {
            for (int i = 0; i < block; ++i, ++position)
            {
                const bool loud = (position / pulse) % 2 == 0;
                const double t = (double) position / sampleRate;
                const auto v = (float) ((loud ? 0.4 : 0.0005)
                                        * (std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * t)
                                           + 0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * 1870.0 * t)));
                buffer.setSample (0, i, v);
                buffer.setSample (1, i, v);
            }
            if (beforeBlock)
                beforeBlock();
            processor.processBlock (buffer, midi);
            ++blocks;
            wait (juce::jmax (1, (int) (1000.0 * block / sampleRate)));
        }
    }

private:
    juce::AudioProcessor& processor;
    double sampleRate;
    int block;
    juce::int64 position = 0;
};

/** The component drawn into an opaque offscreen image of its size. */
inline juce::Image snapshotOf (juce::Component& c)
{
    juce::Image image (juce::Image::ARGB, juce::jmax (1, c.getWidth()), juce::jmax (1, c.getHeight()), true,
                       juce::SoftwareImageType());
    juce::Graphics g (image);
    g.fillAll (juce::Colours::black);
    c.paintEntireComponent (g, false);
    return image;
}

/** Where the view tests put their windows: the lower right of the 1920 x 1080 virtual display, away from the
    top-left corner where the host tool's window (captured as pixels) opens while tests run in parallel. */
inline juce::Point<int> testWindowPlace() { return { 1360, 680 }; }

/** Puts a component in a window of its own on the (virtual) display. */
inline void showOnDesktop (juce::Component& c, juce::Point<int> at = testWindowPlace())
{
    c.setTopLeftPosition (at);
    c.addToDesktop (juce::ComponentPeer::windowIsTemporary);
    c.setVisible (true);
    pumpFor (50);
}

/** Pumps until the counter stays still for quietMs (other windows coming and going may expose ours now and
    then); false when it kept changing until the deadlock time-out. */
template <typename Counter>
bool staysQuiet (const Counter& paints, int quietMs = 600)
{
    return pumpUntil (
        [&] {
            const int before = paints();
            pumpFor (quietMs);
            return paints() == before;
        });
}

/** Whether two pixels differ noticeably. */
inline bool differs (juce::Colour a, juce::Colour b, int by = 12)
{
    return std::abs (a.getRed() - b.getRed()) + std::abs (a.getGreen() - b.getGreen()) + std::abs (a.getBlue() - b.getBlue()) > by;
}

/** Counts how often a window region is painted: a see-through cover over its parent, on top of every sibling. */
struct PaintCounter : juce::Component
{
    explicit PaintCounter (juce::Component& over)
    {
        setInterceptsMouseClicks (false, false);
        setBounds (over.getLocalBounds());
        over.addAndMakeVisible (this);
        toFront (false);
    }
    void paint (juce::Graphics&) override { ++paints; }
    std::atomic<int> paints { 0 };
};
} // namespace vexley::test
