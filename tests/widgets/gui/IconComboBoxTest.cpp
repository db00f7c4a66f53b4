// The icon selector, its menu rows, and the shared frame and shine.

#include "widgets/OV_Combobox.h"

#include "../WidgetTestSupport.h"
#include "DesktopWindow.h"

#include <gtest/gtest.h>

using namespace vexley;
using namespace vexley::test;

namespace
{
// Members are built in order and destroyed in reverse, so the style sheet is installed before the
// box is constructed and stays in place until after the box is gone.
struct IconComboBox : ::testing::Test
{
    IconComboBox()
    {
        // Three items are the baseline of the tests below: the callback accepts 1 to 3, and an
        // icon added later lands at index 3.
        for (auto* icon : { &style.style->lowPassIcon, &style.style->highPassIcon, &style.style->bandPassIcon })
            box.addIconItem (*icon);
    }

    ScopedStyle style;
    OV_IconComboBox box { "filterType" };
};

struct CountingListener : juce::ChangeListener
{
    void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
    int count = 0;
};
} // namespace

TEST_F (IconComboBox, NeverTallerThanHalfItsWidth)
{
    // Half of 101 is 50.5, so the height of 80 is cut to the whole number 50. The second case sits
    // exactly on the limit and passes unchanged, position included.
    box.setBounds (0, 0, 101, 80);
    EXPECT_EQ (box.getBounds(), juce::Rectangle<int> (0, 0, 101, 50));
    box.setBounds (5, 5, 100, 50);
    EXPECT_EQ (box.getBounds(), juce::Rectangle<int> (5, 5, 100, 50));
}

TEST_F (IconComboBox, StartsWithNothingSelectedAndSelectsByOneBasedNumber)
{
    EXPECT_EQ (box.selectedIndex, -1);
    box.setBounds (0, 0, 100, 50);
    // The corner pixel belongs to the frame and (10, 10) to the well, so the two samples tell the
    // parts apart.
    const auto empty = render (box);
    EXPECT_EQ (empty.getPixelAt (0, 0).getAlpha(), 0) << "no frame without a selection";
    EXPECT_GT (empty.getPixelAt (10, 10).getAlpha(), 0) << "the well only";

    CountingListener listener;
    box.addChangeListener (&listener);
    // A JUCE menu reports 0 when it is dismissed without a choice, and the second call has no box
    // to act on. Neither may select anything. Change messages arrive through the message loop, so
    // the count means something only after pumping.
    OV_IconComboBox::myMenuCallback (0, &box);
    OV_IconComboBox::myMenuCallback (3, nullptr);
    pumpFor (20);
    EXPECT_EQ (listener.count, 0);

    // Menu numbers start at 1 because 0 is taken by dismissal, so number 3 selects index 2.
    OV_IconComboBox::myMenuCallback (3, &box);
    EXPECT_EQ (box.selectedIndex, 2);
    EXPECT_TRUE (pumpUntil ([&] { return listener.count == 1; }));

    OV_IconComboBox::myMenuCallback (3, &box);
    pumpFor (20);
    EXPECT_EQ (listener.count, 1) << "the same choice again sends nothing";
    // The listener is a local and dies before the fixture's box, so it has to be unregistered
    // here.
    box.removeChangeListener (&listener);

    EXPECT_GT (render (box).getPixelAt (0, 0).getAlpha(), 0) << "the frame with a selection";
}

TEST_F (IconComboBox, SmallBoxesDrawLittleOrNothing)
{
    // With a selection the frame would be drawn too, so an empty picture is due to the size alone.
    box.selectedIndex = 0;
    box.setBounds (0, 0, 9, 40);
    EXPECT_EQ (paintedPixels (render (box)), 0);
    box.setBounds (0, 0, 14, 7);
    box.setBounds (0, 0, 14, 7); // 7 high: under 10
    EXPECT_EQ (paintedPixels (render (box)), 0);
}

TEST_F (IconComboBox, ThePopupHasOneIconRowPerItemAndRowsStrokeOnePixel)
{
    const auto menu = box.createIconMenu();
    int id = 0;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        // The numbers run 1, 2, 3 in item order, which is what myMenuCallback expects back.
        EXPECT_EQ (it.getItem().itemID, ++id);
        auto* row = dynamic_cast<CustomMenuItem*> (it.getItem().customComponent.get());
        ASSERT_NE (row, nullptr);
        EXPECT_EQ (row->icon.getStrokeType().getStrokeThickness(), 1.0f);
        EXPECT_TRUE (row->text.isEmpty());
    }
    EXPECT_EQ (id, 3);
    // The rows stroke at 1 while the box's own icon stays at 2, so building a menu must not
    // restroke the box's icons.
    EXPECT_EQ (box.icons[0]->getStrokeType().getStrokeThickness(), 2.0f);

    OV_IconComboBox none ("none");
    EXPECT_EQ (none.createIconMenu().getNumItems(), 0);
}

TEST_F (IconComboBox, ColourChangesRestrokeTheIconsAndLaterIconsStartAgain)
{
    box.setColour (10006, juce::Colours::red);
    EXPECT_EQ (box.icons[0]->getStrokeFill().colour, juce::Colours::red.withBrightness (0.8f));
    box.addIconItem (style.style->notchIcon);
    // The fourth icon takes its stroke from colour 10021, not from the red set under 10006 before
    // it was added.
    EXPECT_EQ (box.icons[3]->getStrokeFill().colour, box.findColour (10021).withBrightness (0.8f));
}

TEST_F (IconComboBox, AHighlightedHoveredRowGetsBothFills)
{
    CustomMenuItem plain (&style.style->lowPassIcon, "Invert", 0);
    CustomMenuItem lit (&style.style->lowPassIcon, "Invert", 1);
    for (auto* row : { &plain, &lit })
        row->setBounds (0, 0, 100, 25);

    const auto tint = plain.findColour (10002);
    // The pixel near the right edge is transparent in the plain row, so whatever shows there in
    // the other row comes from its fills.
    const auto litPixel = render (lit).getPixelAt (95, 12);
    EXPECT_EQ (render (plain).getPixelAt (95, 12).getAlpha(), 0);
    EXPECT_GT (litPixel.getAlpha(), 0);
    EXPECT_NEAR (litPixel.getHue(), tint.withRotatedHue (0.15f).getHue(), 0.02f);
}

TEST_F (IconComboBox, TheFrameBrightensWithFocusInsideAndTheShineTurnsAtAThird)
{
    DesktopWindow window;
    auto* framed = window.hold (new juce::Component(), { 10, 10, 60, 40 });
    auto* child = window.hold (new juce::TextEditor(), { 10, 60, 10, 10 });
    framed->removeChildComponent (child);
    // Adding child here moves it out of the window, its first parent, so that its focus counts as
    // focus inside framed.
    framed->addAndMakeVisible (child);

    // Each call draws into a fresh image and samples the middle of the right edge, x 59 of 60, so
    // that earlier drawing cannot add to the brightness.
    auto frame = [&] {
        juce::Image image (juce::Image::ARGB, 60, 40, true, juce::SoftwareImageType());
        juce::Graphics g (image);
        paintBorder (g, framed);
        return image.getPixelAt (59, 20);
    };

    const auto unfocused = frame();
    // Other test programs share the virtual display and may take the focus for a moment: ask again until it
    // stays, within a bound.
    ASSERT_TRUE (pumpUntil ([&] {
        // Passing true also counts focus held by a child component, which is the case here.
        if (framed->hasKeyboardFocus (true))
            return true;
        child->grabKeyboardFocus();
        return false;
    }));
    EXPECT_GT (frame().getBrightness(), unfocused.getBrightness() * 1.3f);

    juce::Component small;
    small.setBounds (0, 0, 30, 7);
    juce::Image none (juce::Image::ARGB, 30, 7, true, juce::SoftwareImageType());
    {
        juce::Graphics g (none);
        paintBorder (g, &small);
    }
    EXPECT_EQ (paintedPixels (none), 0) << "7 high: no frame";

    // A third of 30 is 10, so the left arm covers x below about 10 and the top arm y below about
    // 10. (8, 22) and (22, 8) each lie in one arm, and (20, 20) in neither.
    juce::Component square;
    square.setBounds (0, 0, 30, 30);
    juce::Image shine (juce::Image::ARGB, 30, 30, true, juce::SoftwareImageType());
    {
        juce::Graphics g (shine);
        paintShine (g, &square);
    }
    EXPECT_GT (shine.getPixelAt (11, 11).getAlpha(), 0) << "inside the inner corner at (10, 10)";
    EXPECT_EQ (shine.getPixelAt (20, 20).getAlpha(), 0) << "below the top arm and right of the left arm";
    EXPECT_GT (shine.getPixelAt (8, 22).getAlpha(), 0) << "the left arm";
    EXPECT_GT (shine.getPixelAt (22, 8).getAlpha(), 0) << "the top arm";
}
