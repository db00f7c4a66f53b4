// The plug-in window without any display (no X server): it opens at the layout's size with no scale factor
// and no height cap, never empty, and paints whole into an offscreen image (the gradients fall back to the
// layout's own centre).

#include "editor/AP_Editor.h"

#include "EditorTestSupport.h"

#include <gtest/gtest.h>

#include <limits>

using namespace vexley;
using namespace vexley::test;

TEST (PluginWindowHeadless, OpensUncappedAndPaintsWithoutADisplay)
{
    // The uncapped height below holds only when no display is listed, so the test stops here
    // otherwise.
    ASSERT_TRUE (juce::Desktop::getInstance().getDisplays().displays.isEmpty()) << "this program runs without a display";
    ScopedStyle style;
    // Holding the shared object for the whole test keeps the stored width alive between the write
    // and the windows that read it.
    juce::SharedResourcePointer<MySharedData> shared;
    // JUCE does not take ownership of the default look, so the style is declared before the
    // windows and outlives them.
    juce::LookAndFeel::setDefaultLookAndFeel (style.style.get());

    EditorTestPlugin plugin;
    // The width is written before the window is built, because the opening size is taken from it
    // during construction.
    AP_Editor::getSizeNode (*shared, plugin.getName()).setProperty ("width", 1200, nullptr);
    {
        AP_Editor editor (plugin.createNativeUI(), &plugin);
        EXPECT_EQ (editor.getWidth(), 1200);
        // The height follows the layout's 508 by 354: 1200 * 354 / 508 is 836.2, cut to 836.
        EXPECT_EQ (editor.getHeight(), 836) << "no display: no height cap";
        EXPECT_FLOAT_EQ (juce::Desktop::getInstance().getGlobalScaleFactor(), 1.0f);

        editor.setSize (508, 354);
        const auto image = render (editor);
        EXPECT_EQ (image.getWidth(), 508);
        EXPECT_NE (image.getPixelAt (250, 200), image.getPixelAt (250, 10)) << "header and view both drawn";
        EXPECT_EQ (image.getPixelAt (250, 200).getAlpha(), 255);
    }

    // Neither a stored width nor a view offers a size here, and the window still must not be
    // empty.
    AP_Editor::getSizeNode (*shared, plugin.getName()).setProperty ("width", 0, nullptr);
    AP_Editor nullView (nullptr, &plugin);
    EXPECT_GT (nullView.getWidth(), 0);
    EXPECT_GT (nullView.getHeight(), 0);
}

TEST (PluginWindowHeadless, DamagedStoredWidthsOpenAtTheLayoutsSize)
{
    ScopedStyle style;
    juce::SharedResourcePointer<MySharedData> shared;
    juce::LookAndFeel::setDefaultLookAndFeel (style.style.get());
    EditorTestPlugin plugin;

    // These are values that are no int, text that only starts with a number, a fraction, a bool,
    // and an int far too wide. Reading "600px" leniently would give 600 and fail the test.
    const juce::var damaged[] = { 1e300, -1e300, 2147483648.0, std::numeric_limits<int>::max(), "12abc", "600px", 600.5, true };
    for (const auto& width : damaged)
    {
        AP_Editor::getSizeNode (*shared, plugin.getName()).setProperty ("width", width, nullptr);
        AP_Editor editor (plugin.createNativeUI(), &plugin);
        EXPECT_EQ (editor.getBounds(), juce::Rectangle<int> (508, 354)) << (width.isDouble() ? juce::String ((double) width) : width.toString());
    }
}
