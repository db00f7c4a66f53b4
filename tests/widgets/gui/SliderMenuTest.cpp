// The slider menu, read with the framework's item iterator, and its handler called directly.

#include "widgets/OV_Slider.h"
#include "widgets/OV_Combobox.h"
#include "widgets/SliderMenu.h"

#include "../WidgetTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

using namespace vexley;
using namespace vexley::test;

namespace
{
// A flat copy of one menu item's fields. Rows hold no pointer into the menu, so they can be
// checked after the temporary menu they came from is gone. depth is 0 for the menu itself and goes
// up by one per nested sub-menu.
struct Row
{
    int id;
    juce::String text;
    bool ticked;
    bool isSubMenu;
    bool isHeader;
    bool isCustom;
    int depth;
};

// Walks depth first: an item's row comes first, directly followed by the rows of its sub-menu.
// Callers can therefore tell which sub-menu a deeper row belongs to by the last shallower row
// before it.
std::vector<Row> rowsOf (const juce::PopupMenu& menu, int depth = 0)
{
    std::vector<Row> rows;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();
        rows.push_back ({ item.itemID, item.text, item.isTicked, item.subMenu != nullptr, item.isSectionHeader,
                          item.customComponent != nullptr, depth });
        if (item.subMenu != nullptr)
            for (const auto& r : rowsOf (*item.subMenu, depth + 1))
                rows.push_back (r);
    }
    return rows;
}

std::vector<Row> topLevel (const juce::PopupMenu& menu)
{
    std::vector<Row> rows;
    for (const auto& r : rowsOf (menu))
        if (r.depth == 0)
            rows.push_back (r);
    return rows;
}

// Returns the first row with exactly this text, or null. The pointer points into the given vector:
// when that is a temporary, as in find (quantRows(), "dotted")->ticked, it may be used only within
// the same expression.
const Row* find (const std::vector<Row>& rows, const juce::String& text)
{
    for (const auto& r : rows)
        if (r.text == text)
            return &r;
    return nullptr;
}

// Channel 1 and value 0 are fixed, so two mappings made here differ by controller number alone.
MidiMessageParsed mappingFor (int controller)
{
    return MidiMessageParsed (juce::MidiMessage::controllerEvent (1, controller, 0));
}

struct SliderMenu : ::testing::Test
{
    // Members are destroyed in reverse order: the slider goes first, then the parameter it points
    // to, and the style last.
    ScopedStyle style;
    MidiParam param { "Cutoff", juce::NormalisableRange<float> (0.0f, 4.0f) };
    std::unique_ptr<OV_Slider> slider = std::make_unique<OV_Slider> (&param);
};
} // namespace

TEST_F (SliderMenu, WithoutBeatQuantisationOnlyMidiLearnInvertAndTheEditor)
{
    const auto rows = topLevel (createSliderMenu (*slider));
    ASSERT_EQ (rows.size(), 3u);
    EXPECT_EQ (rows[2].id, 12);
    EXPECT_EQ (rows[2].text, "Edit Parameter...");
    EXPECT_EQ (rows[0].text, "Midi Learn");
    EXPECT_TRUE (rows[0].isSubMenu);
    EXPECT_EQ (rows[1].id, 11);
    EXPECT_EQ (rows[1].text, "Invert");
    EXPECT_TRUE (rows[1].isCustom);

    // The walk with sub-menus, since the learn rows lie below the top level.
    const auto all = rowsOf (createSliderMenu (*slider));
    EXPECT_EQ (find (all, "Mapped:"), nullptr) << "no mappings, no header";
    EXPECT_EQ (find (all, "Add Midi Trigger")->id, 221);
    EXPECT_EQ (find (all, "Clear Shortcuts")->id, 222);
}

TEST_F (SliderMenu, MappingsAreListedLastFirstUnderTheirHeader)
{
    param.mapMidiCommand (mappingFor (7));
    param.mapMidiCommand (mappingFor (8));
    const auto all = rowsOf (createSliderMenu (*slider));

    // With no quantisation set, Midi Learn is the only sub-menu, so every row at depth 1 is one of
    // its own.
    std::vector<juce::String> learnRows;
    for (const auto& r : all)
        if (r.depth == 1)
            learnRows.push_back (r.text);

    // Two fixed rows, the header and two mappings make five. Controller 8 was mapped last and is
    // expected at index 3, before controller 7 at index 4.
    ASSERT_EQ (learnRows.size(), 5u);
    EXPECT_EQ (learnRows[2], "Mapped:");
    EXPECT_EQ (learnRows[3], mappingFor (8).message.getDescription());
    EXPECT_EQ (learnRows[4], mappingFor (7).message.getDescription());
}

TEST_F (SliderMenu, CrossfadeInAnyCaseIsTheHamsterRowTickedWhenInverted)
{
    slider->setName ("cRoSsFaDe");
    // Builds a new menu on each call, because a tick is fixed when its menu is made. The row is
    // returned as a copy, as the vector dies with the lambda; a missing row gives an empty one, so
    // the text check fails instead of a null being read.
    const auto invertRow = [&] {
        const auto rows = topLevel (createSliderMenu (*slider));
        const auto* r = find (rows, "Hamster Style (inverted)");
        return r != nullptr ? *r : Row {};
    };
    auto row = invertRow();
    EXPECT_EQ (row.text, "Hamster Style (inverted)");
    EXPECT_EQ (row.id, 11);
    EXPECT_FALSE (row.ticked);

    myMenuCallback (11, slider.get());
    EXPECT_TRUE (param.isInverted());
    EXPECT_TRUE (invertRow().ticked);

    // The same id goes on toggling under another name: the first choice inverted the parameter,
    // and this second one takes that back.
    slider->setName ("Cutoff");
    myMenuCallback (11, slider.get());
    EXPECT_FALSE (param.isInverted());
}

TEST_F (SliderMenu, TenMappingsLeaveInversionAndTheEditorIdsAlone)
{
    for (int i = 0; i < 10; ++i)
        param.mapMidiCommand (mappingFor (20 + i));

    int editorCalls = 0;
    // The opener is static and so shared by all sliders. The installed one is kept and put back at
    // the end, because the replacement refers to a local counter that ends with this test.
    const auto installed = OV_Slider::parameterEditorOpener;
    OV_Slider::parameterEditorOpener = [&] (OV_Slider&) { ++editorCalls; };

    const auto all = rowsOf (createSliderMenu (*slider));
    int mappingRows = 0;
    for (const auto& r : all)
    {
        // 221 and 222 are left out because choosing them would arm learning or clear the very
        // mappings being counted.
        if (r.depth == 1 && r.text.startsWith ("Controller") && r.id != 221 && r.id != 222)
        {
            ++mappingRows;
            // The handler goes by id alone: a mapping row numbered 11 would invert the parameter,
            // and one numbered 12 would open the editor.
            EXPECT_NE (r.id, 11) << r.text;
            EXPECT_NE (r.id, 12) << r.text;
            myMenuCallback (r.id, slider.get());
        }
    }

    EXPECT_EQ (mappingRows, 10);
    EXPECT_FALSE (param.isInverted()) << "choosing a mapping row does nothing";
    EXPECT_EQ (editorCalls, 0);
    EXPECT_EQ (param.getNumMappings(), 10);

    myMenuCallback (12, slider.get());
    EXPECT_EQ (editorCalls, 1) << "12 still opens the editor";
    OV_Slider::parameterEditorOpener = installed;
}

TEST_F (SliderMenu, BeatStepsTickOnReopeningAndAllIntsStaysOn)
{
    param.setQProps (beatQuantized, juce::NormalisableRange<float> (0.0f, 4.0f));
    auto quantRows = [&] {
        std::vector<Row> rows;
        bool inside = false;
        for (const auto& r : rowsOf (createSliderMenu (*slider)))
        {
            // A top-level row switches collecting on or off, and deeper rows follow the state it
            // left. This works only because rowsOf puts sub-menu rows directly behind their
            // parent.
            if (r.depth == 0)
                inside = r.text == "Quantization";
            else if (inside)
                rows.push_back (r);
        }
        return rows;
    };

    auto rows = quantRows();
    ASSERT_EQ (rows.size(), 6u);
    const char* texts[] = { "none", "dotted", "straight", "triplets", "common", "all ints" };
    // The ids are not contiguous: 50001 belongs to no row, and another test checks that the
    // handler ignores it.
    const int ids[] = { 50000, 50002, 50003, 50004, 50005, 50006 };
    for (size_t i = 0; i < 6; ++i)
    {
        EXPECT_EQ (rows[i].text, texts[i]);
        EXPECT_EQ (rows[i].id, ids[i]);
    }
    EXPECT_TRUE (rows[0].ticked);

    myMenuCallback (50002, slider.get());
    // The stored index is the distance from 50000: choosing 50002 gives 2, and choosing 50000
    // further down gives 0.
    EXPECT_EQ (param.getValueObject()->beatIndex.load(), 2);
    rows = quantRows();
    EXPECT_TRUE (find (rows, "dotted")->ticked);
    EXPECT_FALSE (find (rows, "none")->ticked);

    // This choice sets a flag of its own and leaves beatIndex at 2, which is why the tick stays on
    // "dotted".
    myMenuCallback (50006, slider.get());
    EXPECT_TRUE (param.getValueObject()->integerValues.load());
    EXPECT_TRUE (find (quantRows(), "dotted")->ticked) << "the tick stays where it was";
    EXPECT_FALSE (find (quantRows(), "all ints")->ticked);

    myMenuCallback (50000, slider.get());
    EXPECT_EQ (param.getValueObject()->beatIndex.load(), 0);
    EXPECT_TRUE (param.getValueObject()->integerValues.load()) << "whole numbers stay on after none";
}

TEST_F (SliderMenu, LearnRowsArmAndClearAndPitchMenusAreEmpty)
{
    myMenuCallback (221, slider.get());
    EXPECT_TRUE (param.isLearning());
    // Maps a controller first, so that the clear on the next line has something to remove.
    param.mapMidiCommand (mappingFor (9));
    myMenuCallback (222, slider.get());
    EXPECT_EQ (param.getNumMappings(), 0);

    EXPECT_EQ (Q_Functions::getMenu (3, true).getNumItems(), 0);
    EXPECT_EQ (Q_Functions::getMenu (3, false).getNumItems(), 6);

    // 0 is what a popup menu reports when it is dismissed without a choice. 13 is one past the
    // editor's id, and 50001 is the gap in the quantisation ids. Learning must already be off
    // here, or the checks would fail on the first round.
    for (int ignored : { 0, -1, 50001, 13, 99 })
    {
        myMenuCallback (ignored, slider.get());
        EXPECT_FALSE (param.isInverted()) << ignored;
        EXPECT_FALSE (param.isLearning()) << ignored;
    }
}

TEST_F (SliderMenu, ClearShortcutsReturnsTheKnobToItsOwnLook)
{
    // Learning glows green on an unmapped parameter and orange on one that already has a mapping.
    const struct
    {
        bool mapped;
        juce::Colour learning;
    } cases[] = { { false, juce::Colours::green }, { true, juce::Colours::orange } };

    for (const auto& c : cases)
    {
        if (c.mapped)
            param.mapMidiCommand (mappingFor (9));
        myMenuCallback (221, slider.get());
        // The glow is awaited with the message loop running, not read straight after the call. Its
        // radius is 3 while learning and 0 once cleared.
        ASSERT_TRUE (pumpUntil ([&] { return slider->getGlow().radius == 3.0f; })) << c.mapped;
        ASSERT_EQ (slider->getGlow().colour, c.learning) << c.mapped;

        // This also removes the mapping made in the round, so no round leaves one behind.
        myMenuCallback (222, slider.get());
        EXPECT_TRUE (pumpUntil ([&] { return slider->getGlow().radius == 0.0f; })) << c.mapped;
        EXPECT_EQ (slider->getComponentEffect(), nullptr) << c.mapped << ": no learn colour left around the knob";
    }
}

TEST_F (SliderMenu, OpensAtTheMouseNotAgainstTheSlidersEdge)
{
    ASSERT_NE (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay(), nullptr) << "needs a display";
    slider->setBounds (100, 100, 200, 60);
    slider->addToDesktop (juce::ComponentPeer::windowIsTemporary);
    slider->setVisible (true);
    const juce::Point<int> mouse (260, 120); // inside the slider, well away from its left and bottom edges
    juce::Desktop::setMousePosition (mouse);
    pumpUntil ([&] { return juce::Desktop::getMousePosition() == mouse; });

    // The menu window opens at once; without a window manager it may close again when it looks for focus,
    // so it is looked for before the message loop runs.
    showSliderMenu (*slider);
    juce::Rectangle<int> menu;
    auto& desktop = juce::Desktop::getInstance();
    // The menu window is recognised by its component name among everything on the desktop. If none
    // is found the rectangle stays empty, which the assertion below reports.
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* c = desktop.getComponent (i); c != slider.get() && c->isShowing() && c->getName() == "menu")
            menu = c->getScreenBounds();
    // The menu and the slider are taken down before the assertions, because a failing ASSERT
    // returns at once and would leave them on the desktop.
    juce::PopupMenu::dismissAllActiveMenus();
    pumpFor (50);
    slider->removeFromDesktop();

    ASSERT_FALSE (menu.isEmpty()) << "the menu window";
    // A menu hung from the slider's lower left corner would start at (100, 160), about 165 pixels
    // from the mouse at (260, 120), far beyond the 12 allowed.
    EXPECT_LE (menu.getTopLeft().getDistanceFrom (mouse), 12) << menu.toString();
}

TEST_F (SliderMenu, AResultAfterTheSliderWasDeletedDoesNothing)
{
    // The callback watches the slider through a weak reference and is made while the slider still
    // exists. After the reset the handler is called with a null pointer, and must cope with it.
    // The parameter outlives the slider, so it can show whether 11 or 221 still had an effect.
    std::unique_ptr<juce::ModalComponentManager::Callback> callback (
        juce::ModalCallbackFunction::forComponent (myMenuCallback, slider.get()));
    slider.reset();
    callback->modalStateFinished (11);
    callback->modalStateFinished (221);
    EXPECT_FALSE (param.isInverted());
    EXPECT_FALSE (param.isLearning());
}

TEST_F (SliderMenu, TheInvertRowLightsOnlyWhereTheMenuHighlightsItNotUnderAPointerLeftOnItWithTheRealPointer)
{
    ASSERT_NE (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay(), nullptr) << "needs a display";
    auto menu = createSliderMenu (*slider);
    CustomMenuItem* invert = nullptr;
    // The pointer found here belongs to an item of the menu, so the menu must stay alive for as
    // long as the row is used.
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        if (auto* row = dynamic_cast<CustomMenuItem*> (it.getItem().customComponent.get()); row != nullptr && row->text == "Invert")
            invert = row;
    ASSERT_NE (invert, nullptr);

    // The row in a window of its own, as the menu shows it.
    juce::Component window;
    window.setBounds (100, 100, 200, 30);
    window.addAndMakeVisible (*invert);
    invert->setBounds (window.getLocalBounds());
    window.addToDesktop (juce::ComponentPeer::windowIsTemporary);
    window.setVisible (true);
    // The reference picture, taken before the test moves the pointer onto the row or sets a
    // highlight.
    const auto plain = render (*invert);
    const auto differingFromPlain = [&plain] (const juce::Image& image) {
        int differing = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                differing += image.getPixelAt (x, y) != plain.getPixelAt (x, y) ? 1 : 0;
        return differing;
    };

    // The pointer left on it when a sub-menu opened elsewhere: the menu no longer highlights it.
    // A move made before the window was mapped comes to nothing: each round moves the pointer by a pixel.
    int moves = 0;
    ASSERT_TRUE (pumpUntil ([&] {
        if (invert->isMouseOver())
            return true;
        juce::Desktop::setMousePosition (invert->getScreenBounds().getCentre() + juce::Point<int> (++moves % 2, 0));
        return false;
    }));
    // The pointer is still over the row here, so a row that drew its highlight from the mouse
    // would differ from the plain picture.
    invert->setHighlighted (false);
    EXPECT_EQ (differingFromPlain (render (*invert)), 0) << "no highlight of its own";

    invert->setHighlighted (true);
    EXPECT_GT (differingFromPlain (render (*invert)), 100) << "the menu's highlight shows";

    // The window only showed the row and does not own it, so the row is detached and left to its
    // menu.
    window.removeChildComponent (invert);
    window.removeFromDesktop();
}
