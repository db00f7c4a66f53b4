// The widgets' paint and value formatting, on software images (no display): a 64 x 84 knob with its caption
// and every layer (modulation, automation, narrowed range), a 200 x 20 bar with its live band, and one value
// formatted for the caption. References measured in the same run: a rough knob (a ring, an arc and a cap, the
// least any knob drawing does) and a bare number-to-text conversion. Counters: "us_per_paint" or
// "ns_per_format", "x_reference" (over the reference), and "of_budget" (over the time the widget may take:
// 0.3 ms for the knob, 0.1 ms for the bar, 2 us for a value text). Benchmarks report; they never fail.

#include "core/ParameterAutomator.h"
#include "foundation/Style.h"
#include "widgets/NameAndValueLabel.h"
#include "widgets/OV_Slider.h"

#include "BenchTiming.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

namespace
{
using namespace vexley;
using namespace vexley::bench;

/** The style sheet as the default look and feel for one benchmark. */
struct BenchStyle
{
    BenchStyle()
    {
        style = std::make_unique<StyleSheet>();
        juce::LookAndFeel::setDefaultLookAndFeel (style.get());
    }
    ~BenchStyle() { juce::LookAndFeel::setDefaultLookAndFeel (nullptr); }
    std::unique_ptr<StyleSheet> style;
};

double& roughKnobSeconds()
{
    static double seconds = 0.0;
    return seconds;
}

double& bareFormatSeconds()
{
    static double seconds = 0.0;
    return seconds;
}

void paintRoughKnob (juce::Graphics& g, float value)
{
    const juce::Rectangle<float> box (4.0f, 22.0f, 56.0f, 56.0f);
    juce::Path ring, arc;
    ring.addPieSegment (box, 3.93f, 8.64f, 0.6f);
    g.setColour (juce::Colours::darkgrey);
    g.fillPath (ring);
    arc.addPieSegment (box.reduced (3.0f), 3.93f, 3.93f + value * 4.71f, 0.8f);
    g.setColour (juce::Colours::lightblue);
    g.fillPath (arc);
    g.setGradientFill (juce::ColourGradient (juce::Colours::grey, 0.0f, 0.0f, juce::Colours::black, 64.0f, 0.0f, false));
    g.fillEllipse (box.reduced (10.0f));
}

template <typename Paint>
double timePaints (int count, juce::Image& image, Paint&& paint)
{
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i)
    {
        image.clear (image.getBounds());
        juce::Graphics g (image);
        paint (g);
    }
    return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count() / count;
}

double roughKnobReference()
{
    if (roughKnobSeconds() == 0.0)
    {
        juce::Image image (juce::Image::ARGB, 64, 84, true, juce::SoftwareImageType());
        roughKnobSeconds() = timePaints (2000, image, [] (juce::Graphics& g) { paintRoughKnob (g, 0.6f); });
    }
    return roughKnobSeconds();
}

void setPaintCounters (benchmark::State& state, double secondsPerPaint, double reference, double budget)
{
    state.counters["us_per_paint"] = secondsPerPaint * 1.0e6;
    state.counters["x_reference"] = reference > 0.0 ? secondsPerPaint / reference : 0.0;
    state.counters["of_budget"] = secondsPerPaint / budget;
}

/** A parameter with every layer the knob can draw: modulated, automated and narrowed. */
std::unique_ptr<MidiParam> busyParameter()
{
    auto p = std::make_unique<MidiParam> ("Cutoff", juce::NormalisableRange<float> (20.0f, 20000.0f, 0.0f, 0.3f));
    p->setUnits ("Hz");
    p->updateValue (0.5f, false);
    p->setRange (200.0f, 12000.0f);
    p->modDepth = 1.0f;
    p->setMod (0.3f);
    p->advanceModulation (44100);
    p->getOrCreateAutomator().depth->storeValue (60.0f);
    p->getOrCreateAutomator().setAutomating (true);
    p->advanceAutomation (5000);
    return p;
}

void RoughKnobReference (benchmark::State& state)
{
    juce::Image image (juce::Image::ARGB, 64, 84, true, juce::SoftwareImageType());
    const auto start = Clock::now();
    long long paints = 0;
    for (auto _ : state)
    {
        image.clear (image.getBounds());
        juce::Graphics g (image);
        paintRoughKnob (g, 0.6f);
        ++paints;
    }
    roughKnobSeconds() = secondsSince (start) / (double) juce::jmax (1LL, paints);
    state.counters["us_per_paint"] = roughKnobSeconds() * 1.0e6;
}

/** Paints an automated slider of that size over and over; the caption is shown when asked for. */
void paintSlider (benchmark::State& state, int width, int height, bool withCaption, double budgetSeconds)
{
    const BenchStyle style;
    auto param = busyParameter();
    {
        OV_Slider slider (param.get());
        slider.setBounds (0, 0, width, height);
        if (withCaption)
            slider.setVisible (true);
        juce::Image image (juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
        const double reference = roughKnobReference();

        const auto start = Clock::now();
        long long paints = 0;
        for (auto _ : state)
        {
            image.clear (image.getBounds());
            juce::Graphics g (image);
            slider.paintEntireComponent (g, false);
            ++paints;
        }
        setPaintCounters (state, secondsSince (start) / (double) juce::jmax (1LL, paints), reference, budgetSeconds);
    }
    param->getOrCreateAutomator().setAutomating (false);
}

void KnobWithCaptionAndEveryLayer (benchmark::State& state)
{
    paintSlider (state, 64, 84, true, 0.3e-3);
}

void HorizontalBarWithBand (benchmark::State& state)
{
    paintSlider (state, 200, 20, false, 0.1e-3);
}

void BareNumberText (benchmark::State& state)
{
    float v = 1234.5f;
    const auto start = std::chrono::steady_clock::now();
    long long n = 0;
    for (auto _ : state)
    {
        auto text = juce::String (v, 1) + " Hz";
        benchmark::DoNotOptimize (text);
        v += 0.25f;
        ++n;
    }
    bareFormatSeconds() = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count() / (double) juce::jmax (1LL, n);
    state.counters["ns_per_format"] = bareFormatSeconds() * 1.0e9;
}

void FormatValueText (benchmark::State& state)
{
    float v = 1234.5f;
    const auto start = std::chrono::steady_clock::now();
    long long n = 0;
    for (auto _ : state)
    {
        auto text = formatValueText (v, "Hz", 0, 20.0f, 20000.0f);
        benchmark::DoNotOptimize (text);
        v += 0.25f;
        ++n;
    }
    const double perFormat = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count() / (double) juce::jmax (1LL, n);
    state.counters["ns_per_format"] = perFormat * 1.0e9;
    state.counters["x_reference"] = bareFormatSeconds() > 0.0 ? perFormat / bareFormatSeconds() : 0.0;
    state.counters["of_budget"] = perFormat / 2.0e-6;
}

BENCHMARK (RoughKnobReference);
BENCHMARK (KnobWithCaptionAndEveryLayer);
BENCHMARK (HorizontalBarWithBand);
BENCHMARK (BareNumberText);
BENCHMARK (FormatValueText);
} // namespace
