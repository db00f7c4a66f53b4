// The editor shell's paint, on a software image (no display): the product's window at 508 x 354 around its
// blank view (header, load meter, gradients, version label), painted whole. Reference measured in the same run:
// the layout's two full-size radial gradient fills alone, the least this window's paint does. Counters:
// "ms_per_paint", "x_reference" (over the reference) and "of_budget" (over the 5 ms the paint may take).
// Benchmarks report; they never fail.

#include "dsp/ModFilter.h"
#include "foundation/Style.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <memory>

namespace
{
using namespace vexley;

double timeIt (int repeats, const std::function<void()>& work)
{
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < repeats; ++i)
        work();
    return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count() / repeats;
}

double gradientsReference()
{
    static double seconds = 0.0;
    if (seconds == 0.0)
    {
        juce::Image image (juce::Image::ARGB, 508, 354, true, juce::SoftwareImageType());
        seconds = timeIt (200, [&image] {
            juce::Graphics g (image);
            juce::ColourGradient a (juce::Colours::darkgrey, 254.0f, 177.0f, juce::Colours::black, 0.0f, 0.0f, true);
            g.setGradientFill (a);
            g.fillAll();
            juce::ColourGradient b (juce::Colours::white.withAlpha (0.1f), 254.0f, 177.0f, juce::Colours::black.withAlpha (0.7f), 508.0f, 354.0f, true);
            b.addColour (0.3, juce::Colours::transparentBlack);
            g.setGradientFill (b);
            g.fillAll();
        });
    }
    return seconds;
}

void BM_EditorShellPaint (benchmark::State& state)
{
    auto style = std::make_unique<StyleSheet>();
    juce::LookAndFeel::setDefaultLookAndFeel (style.get());
    {
        VexleyProcessor processor;
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
        juce::Image image (juce::Image::ARGB, editor->getWidth(), editor->getHeight(), true, juce::SoftwareImageType());

        double total = 0.0;
        int paints = 0;
        for (auto _ : state)
        {
            const auto start = std::chrono::steady_clock::now();
            juce::Graphics g (image);
            editor->paintEntireComponent (g, false);
            total += std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
            ++paints;
        }

        const double perPaint = paints > 0 ? total / paints : 0.0;
        state.counters["ms_per_paint"] = perPaint * 1.0e3;
        state.counters["x_reference"] = perPaint / gradientsReference();
        state.counters["of_budget"] = perPaint / 0.005;
        state.counters["width"] = editor->getWidth();
        state.counters["height"] = editor->getHeight();
    }
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
}

BENCHMARK (BM_EditorShellPaint)->Unit (benchmark::kMillisecond);
} // namespace
