#pragma once

// Small fixtures of the widget tests: the style sheet as the default look and feel, modifier keys held
// through the platform seam, synthesised mouse events, a host processor that counts gestures, and pixel
// helpers for offscreen renderings.

#include "core/ParameterReferencer.h"
#include "foundation/Platform.h"
#include "foundation/Style.h"

#include "support/TestSupport.h"
#include "support/StubProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace vexley::test
{
/** A colour scheme as the user picks one: the seed, saturation and contrast the sheet builds its palette from
    (a transparent seed: the sheet's own default). */
struct ColourScheme
{
    const char* name;
    juce::Colour seed;
    float saturation, contrast;
};

/** The default scheme and changed ones at its ends: light, dark, middle grey and two saturated seeds. */
inline const ColourScheme colourSchemes[] = {
    { "default", {}, 0.0f, 0.0f },
    { "light", juce::Colour (0xffd8e4f0), 0.4f, 0.1f },
    { "dark", juce::Colour (0xff060608), 0.05f, 0.0f },
    { "middle grey", juce::Colour (0xff808080), 0.1f, 0.0f },
    { "saturated red", juce::Colour (0xffe01010), 1.0f, 0.25f },
    { "saturated yellow", juce::Colour (0xffffe000), 1.0f, 0.25f },
};

/** Installs a fresh style sheet (dark by default, light on request) as the default look and feel. */
struct ScopedStyle
{
    explicit ScopedStyle (bool light = false)
    {
        style = std::make_unique<StyleSheet>();
        if (light)
        {
            style->buildColors (juce::Colour (0xffd8e4f0), 0.4f, 0.1f);
            style->refreshComponentColors();
        }
        juce::LookAndFeel::setDefaultLookAndFeel (style.get());
        juce::Typeface::clearTypefaceCache();
    }

    ~ScopedStyle()
    {
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
        style.reset();
    }

    explicit ScopedStyle (const ColourScheme& scheme) : ScopedStyle()
    {
        if (! scheme.seed.isTransparent())
            style->buildColors (scheme.seed, scheme.saturation, scheme.contrast);
    }

    juce::Colour palette (int id) const { return style->findColour (id); }

    std::unique_ptr<StyleSheet> style;
};

/** Holds the given modifier keys and buttons, as the real-time state that widgets read, for its lifetime. */
struct ScopedModifiers
{
    explicit ScopedModifiers (juce::ModifierKeys held)
    {
        current() = held;
        platform::setModifierSource ([] { return current(); });
    }

    ~ScopedModifiers()
    {
        platform::setModifierSource (nullptr);
        current() = {};
    }

    static juce::ModifierKeys& current()
    {
        static juce::ModifierKeys keys;
        return keys;
    }
};

/** A mouse event on c at pos, pressed at downPos. */
inline juce::MouseEvent mouseEvent (juce::Component& c, juce::Point<float> pos, juce::Point<float> downPos,
                                    juce::ModifierKeys mods = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier),
                                    int clicks = 1)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), pos, mods,
                             juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c, now, downPos,
                             now, clicks, pos != downPos);
}

inline juce::MouseEvent mouseAt (juce::Component& c, float x, float y,
                                 juce::ModifierKeys mods = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier))
{
    return mouseEvent (c, { x, y }, { x, y }, mods);
}

/** The least processor: a parameter registered with it has a host index and reports gestures to listeners. */
struct GestureHost : test::StubProcessor<>,
                     juce::AudioProcessorListener
{
    GestureHost() { addListener (this); }
    ~GestureHost() override { removeListener (this); }

    MidiParam* add (MidiParam* p)
    {
        addParameter (p);
        return p;
    }

    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const juce::AudioProcessorListener::ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int) override { ++begins; }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int) override { ++ends; }

    const juce::String getName() const override { return "GestureHost"; }

    int begins = 0;
    int ends = 0;
};

/** A component drawn into a fresh transparent image of its own size, effects included. */
inline juce::Image render (juce::Component& c)
{
    juce::Image image (juce::Image::ARGB, juce::jmax (1, c.getWidth()), juce::jmax (1, c.getHeight()), true,
                       juce::SoftwareImageType());
    juce::Graphics g (image);
    c.paintEntireComponent (g, false);
    return image;
}

/** Pixels with any alpha in the rectangle. */
inline int paintedPixels (const juce::Image& image, juce::Rectangle<int> area = {})
{
    if (area.isEmpty())
        area = image.getBounds();
    int count = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            count += image.getPixelAt (x, y).getAlpha() > 0 ? 1 : 0;
    return count;
}
/** A component of type C that counts its paints (for the tests of what repaints and when). */
template <typename C>
struct PaintCounting : C
{
    using C::C;
    void paint (juce::Graphics& g) override
    {
        ++paints;
        C::paint (g);
    }
    int paints = 0;
};
} // namespace vexley::test
