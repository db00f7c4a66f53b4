/*
 * Shows which parameters of one processor are automated and edits the automation of the chosen
 * one. The list keeps its rows as parameter names and resolves a name back to a parameter whenever
 * it needs one. Choosing a row stores that parameter's automator and sends a change message, on
 * which the control points its sliders and wave graph at the automator's depth, rate, skew and
 * phase. A shape picked in the wave selector travels the other way, into the automator's
 * generator. A processor must be set before rows, menu or sliders have anything to act on, and a
 * change message from it makes the list compare its rows with the parameters again.
 */
#include "editor/AutomationUI.h"

#include "core/InternalPlugin.h"
#include "core/ParameterAutomator.h"
#include "core/ParameterValueObject.h"
#include "editor/BevelFrame.h"
#include "foundation/Style.h"
#include "widgets/OV_Combobox.h"
#include "widgets/OV_Slider.h"

namespace vexley
{
namespace
{
juce::Colour seedSaturated()
{
    return juce::LookAndFeel::getDefaultLookAndFeel().findColour (StyleSheet::seedSaturatedColourId);
}

bool lightSeed()
{
    // Brightness runs from 0 to 1, and exactly 0.5 already counts as light. The list uses the
    // answer to choose its text colours.
    return seedSaturated().getBrightness() >= 0.5f;
}

juce::String nameOf (MidiParam* p)
{
    // A null parameter gives an empty name, which findParam refuses, so such a row can never
    // resolve to a parameter.
    return p != nullptr ? p->getName (1024) : juce::String();
}
} // namespace

//==============================================================================
AutomationList::AutomationList()
    : juce::ListBox ({}, nullptr)
{
    juce::DrawablePath plus;
    if (auto* style = dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel()))
        plus.setPath (style->addIcon.getPath());
    // Without a StyleSheet as the default look and feel, or with an empty icon, the plus is drawn
    // here: two bars 2 wide and 20 long, both spanning 9 to 11 on their short side, so that they
    // cross at (10, 10).
    if (plus.getPath().isEmpty())
    {
        juce::Path cross;
        cross.addRectangle (9.0f, 0.0f, 2.0f, 20.0f);
        cross.addRectangle (0.0f, 9.0f, 20.0f, 2.0f);
        plus.setPath (cross);
        plus.setFill (juce::Colours::white);
    }
    // The button makes its own copy of the drawable, so the local one may go at the end of the
    // constructor.
    addButton.setImages (&plus);
    addButton.addListener (this);
    addButton.setColour (juce::TextButton::buttonColourId, juce::Colours::yellow);
    addButton.setColour (StyleSheet::panelLightColourId, juce::Colours::yellow);
    addButton.setWantsKeyboardFocus (false);
    addButton.setToggleState (true, juce::dontSendNotification);
    addAndMakeVisible (addButton);

    setColour (juce::ListBox::outlineColourId, findColour (StyleSheet::contrastTintColourId));
    setModel (this);
    setOutlineThickness (1);
    setWantsKeyboardFocus (true);
    setFocusContainerType (juce::Component::FocusContainerType::focusContainer);
}

AutomationList::~AutomationList()
{
    // The processor may already be gone, in which case the weak reference gives null and there is
    // nothing to leave.
    if (auto* p = plugin.get())
        p->removeChangeListener (this);
    addButton.removeListener (this);
    // The list is its own model, so the base class must let go of it before this part of the
    // object is destroyed.
    setModel (nullptr);
}

void AutomationList::setProcessor (InternalPlugin* processor)
{
    {
        // Components may only be touched under the message manager's lock when the caller is on
        // another thread.
        const juce::MessageManagerLock lock;
        if (auto* previous = plugin.get())
            previous->removeChangeListener (this);

        // Set before the loop, because isAutomating and setAutomating both look their parameter up
        // through it.
        plugin = processor;
        if (processor != nullptr)
        {
            processor->addChangeListener (this);
            const int count = processor->getParameters().size();
            for (int i = 0; i < count; ++i)
                setAutomating (i, isAutomating (i));
        }
        else
        {
            // Index -1 names no parameter and makes setAutomating empty the list and forget the
            // selection.
            setAutomating (-1, false);
        }
    }
}

//==============================================================================
MidiParam* AutomationList::paramAt (int index) const
{
    // Null covers both no processor and an index outside its parameters. The bound comes from
    // getParameters() but the pointer from params, so the two must keep the same order and length.
    auto* p = plugin.get();
    if (p == nullptr || index < 0 || index >= p->getParameters().size())
        return nullptr;
    return p->params[index];
}

MidiParam* AutomationList::findParam (const juce::String& name, int* index) const
{
    // The first parameter with the name wins, so two parameters of equal name cannot be told apart
    // by their rows. The index is written only on a match.
    auto* p = plugin.get();
    if (p == nullptr || name.isEmpty())
        return nullptr;

    const int count = p->getParameters().size();
    for (int i = 0; i < count; ++i)
        if (auto* param = p->params[i]; param != nullptr && param->getName (1024) == name)
        {
            if (index != nullptr)
                *index = i;
            return param;
        }
    return nullptr;
}

bool AutomationList::isAutomating (int index) const
{
    // Uses getAutomator rather than getOrCreateAutomator, so that asking the question creates
    // nothing.
    auto* param = paramAt (index);
    return param != nullptr && param->getAutomator() != nullptr && param->getAutomator()->isAutomating();
}

void AutomationList::selectParamNamed (const juce::String& name)
{
    // An empty or unknown name changes nothing and sends nothing: clearing the row selection
    // leaves the last automator on show.
    if (auto* param = findParam (name))
    {
        selectedAutomator = &param->getOrCreateAutomator();
        sendChangeMessage();
    }
}

// Starts or stops one parameter's automation and brings rows, selection and button into line. An
// index that yields no parameter resets the list instead. Starting also sends a change message,
// stopping does not; either way the parameter has an automator afterwards, as both paths create a
// missing one.
void AutomationList::setAutomating (int index, bool automating)
{
    auto* param = paramAt (index);
    if (plugin.get() == nullptr || index == -1 || param == nullptr)
    {
        rowNames.clear();
        selectedAutomator = nullptr;
        selectedRow = -1;
    }
    else
    {
        const auto name = nameOf (param);
        if (automating)
        {
            param->getOrCreateAutomator().setAutomating (true);
            rowNames.addIfNotAlreadyThere (name);
            // Only the first automated parameter selects itself; later ones leave the user's
            // choice alone. In an empty list the new name makes the size 1, so row 0 is selected.
            if (selectedAutomator == nullptr)
            {
                selectedRow = rowNames.size() - 1;
                if (auto* first = findParam (rowNames[selectedRow]))
                    selectedAutomator = &first->getOrCreateAutomator();
                sendChangeMessage();
            }
            sendChangeMessage();
        }
        else
        {
            rowNames.removeString (name);
            param->getOrCreateAutomator().setAutomating (false);
        }
    }

    // The list box must learn the new row count first, since it ignores a selectRow beyond the
    // count it knows.
    updateContent();
    if (selectedRow >= 0 && selectedRow < rowNames.size())
    {
        // Selecting runs selectedRowsChanged, which sends a change message, so a row that is
        // already selected is left alone.
        if (! isRowSelected (selectedRow))
            selectRow (selectedRow, true, true);
    }
    else if (getNumSelectedRows() > 0)
    {
        deselectAllRows();
    }
    // The add button sits below the last row and has to move with the row count.
    resized();
    repaint();
}

//==============================================================================
int AutomationList::getNumRows()
{
    return rowNames.size();
}

void AutomationList::paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool selected)
{
    // A list box may ask for rows beyond the last one to fill its visible area.
    if (row < 0 || row >= rowNames.size())
        return;

    const auto rowColour = findColour (StyleSheet::textColourId).interpolatedWith (findColour (StyleSheet::accentColourId), 0.5f);
    juce::Colour text = findColour (StyleSheet::textColourId);
    if (selected)
    {
        g.setColour (rowColour.withBrightness (0.2f));
        g.fillRect (0, 0, width, height);
        text = rowColour.withBrightness (0.8f);
    }
    // Comes after the selected case on purpose: with a light seed colour, selected and unselected
    // text both end at brightness 0.66.
    if (lightSeed())
        text = text.withBrightness (0.66f);

    g.setColour (text);
    g.drawText (rowNames[row], 10, 0, width - 20, height, juce::Justification::centredLeft, false);
}

void AutomationList::listBoxItemClicked (int row, const juce::MouseEvent&)
{
    // Clicking the row that is already selected causes no selectedRowsChanged, so the choice is
    // announced here as well.
    selectedRow = row;
    selectParamNamed (rowNames[row]);
    if (isShowing())
        grabKeyboardFocus(); // so that Delete reaches the list
}

void AutomationList::selectedRowsChanged (int)
{
    const auto rows = getSelectedRows();
    // With several rows selected the topmost one counts; -1 stands for none.
    selectedRow = rows.isEmpty() ? -1 : rows[0];
    selectParamNamed (selectedRow >= 0 ? rowNames[selectedRow] : juce::String());
}

void AutomationList::deleteKeyPressed (int row)
{
    if (row < 0 || plugin.get() == nullptr)
        return;

    // Forgotten before the rows move up. With rows A, B, C and B deleted, index 1 would otherwise
    // mean C, and the next setAutomating would select it.
    selectedRow = -1;
    // Copied, because the row is removed further down.
    const auto name = rowNames[row];
    if (auto* param = findParam (name))
    {
        param->getOrCreateAutomator().setAutomating (false);
        param->sendChangeMessage();
    }
    if (row < rowNames.size())
        rowNames.remove (row);
    updateContent();
    repaint();
}

void AutomationList::buttonClicked (juce::Button*)
{
    if (plugin.get() == nullptr)
        return;

    // The menu returns at once and answers later, by which time the list may have been deleted;
    // the callback then receives null.
    juce::WeakReference<AutomationList> self (this);
    createParameterMenu().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&addButton),
                                         [self] (int result) { myMenuCallback (result, self.get()); });
}

juce::PopupMenu AutomationList::createParameterMenu() const
{
    juce::PopupMenu menu;
    if (auto* p = plugin.get())
    {
        // Item ids start at 1, as a popup menu reports 0 when it is dismissed. The parameter at
        // index 2 gets id 3, and myMenuCallback subtracts the 1 again.
        const int count = p->getParameters().size();
        for (int i = 0; i < count; ++i)
            menu.addItem (i + 1, nameOf (p->params[i]), true, false);
    }
    return menu;
}

void AutomationList::myMenuCallback (int result, AutomationList* list)
{
    if (result <= 0 || list == nullptr)
        return;

    // setAutomating appends a new name but moves the selection only if there was none, so the last
    // row is selected explicitly afterwards, which also brings its automator up in the control.
    list->setAutomating (result - 1, true);
    if (list->getNumRows() > 0)
        list->selectRow (list->getNumRows() - 1, true, true);
}

void AutomationList::changeListenerCallback (juce::ChangeBroadcaster*)
{
    auto* p = plugin.get();
    if (p == nullptr)
        return;

    // First every parameter's state is applied, which adds missing rows, then rows whose name no
    // running parameter bears are dropped. If Res in the rows Freq, Res is renamed Q while
    // running, the rows become Freq, Res, Q and then Freq, Q.
    const int count = p->getParameters().size();
    juce::StringArray running;
    for (int i = 0; i < count; ++i)
    {
        const bool automating = isAutomating (i);
        setAutomating (i, automating);
        if (automating)
            running.add (nameOf (p->params[i]));
    }

    // A parameter renamed since (a mode switch renames its parameter) leaves a row that names nothing.
    bool removed = false;
    // Runs backwards so that a removal does not shift rows still to be checked.
    for (int row = rowNames.size(); --row >= 0;)
        if (! running.contains (rowNames[row]))
        {
            rowNames.remove (row);
            removed = true;
        }
    if (removed)
    {
        // Gives -1, no selection, when no row is left.
        if (selectedRow >= rowNames.size())
            selectedRow = rowNames.size() - 1;
        updateContent();
        resized();
        repaint();
    }
}

//==============================================================================
void AutomationList::paint (juce::Graphics& g)
{
    // Fetched again at each paint so that the outline follows the current tint. Setting an
    // unchanged colour triggers no further repaint.
    setColour (juce::ListBox::outlineColourId, findColour (StyleSheet::contrastTintColourId));
    if (getWidth() >= 50)
        juce::ListBox::paint (g);
}

void AutomationList::paintOverChildren (juce::Graphics& g)
{
    juce::ListBox::paintOverChildren (g);
    paintShine (g, this);
    paintBevelFrame (g, this);

    if (rowNames.isEmpty())
    {
        g.setFont (juce::Font (14.0f, juce::Font::italic));
        // The cast picks the 0..255 overload of withAlpha: 0xb2 is 178, about 70 % opaque. A plain
        // int would be ambiguous between that one and the float overload.
        g.setColour (lightSeed() ? findColour (StyleSheet::panelLightColourId)
                                 : findColour (StyleSheet::textColourId).withAlpha ((juce::uint8) 0xb2));
        g.drawText ("Add Automation", juce::Rectangle<int> (5, 4, getWidth() - 10, getHeight() - 4),
                    juce::Justification::centred, false);
    }
}

void AutomationList::resized()
{
    juce::ListBox::resized();
    // In an empty list the button ends 8 pixels above the middle, leaving room for the hint
    // painted there. Otherwise it goes 4 pixels below the last row: three rows of 22 pixels put it
    // at y = 70.
    if (rowNames.isEmpty())
        addButton.setBounds (getWidth() / 2 - 7, getHeight() / 2 - 23, 15, 15);
    else
        addButton.setBounds (getWidth() - 19, getRowHeight() * rowNames.size() + 4, 15, 15);
}

//==============================================================================
AutomationControl::AutomationControl()
{
    rangeParam.setName ("Spectrum");
    // Gives the value slider a parameter before any row is chosen. The other four sliders stay
    // bound to their member parameters for good; refreshUI changes what those members refer to.
    baseTarget = &baseParam;

    baseSlider = std::make_unique<OV_Slider> (baseTarget);
    baseSlider->setName ("Value");
    rangeSlider = std::make_unique<OV_Slider> (&rangeParam);
    rangeSlider->setName ("%");
    freqSlider = std::make_unique<OV_Slider> (&freqParam);
    freqSlider->setName ("Freq");
    skewSlider = std::make_unique<OV_Slider> (&skewParam);
    phaseSlider = std::make_unique<OV_Slider> (&phaseParam);
    for (auto* labelled : { baseSlider.get(), rangeSlider.get(), freqSlider.get() })
        labelled->showLabels();

    // Until a row is chosen the LFO controls have nothing to stand for.
    for (auto* p : { &freqParam, &skewParam, &phaseParam, &rangeParam })
        p->setParam (nullptr);

    addAndMakeVisible (waveGraph);
    for (auto* s : { baseSlider.get(), rangeSlider.get(), freqSlider.get(), skewSlider.get(), phaseSlider.get() })
        addAndMakeVisible (s);
    addAndMakeVisible (automationList);

    setName ("Automation");
    copyAllExplicitColoursTo (waveGraph);
    waveGraph.refreshUI();
    waveGraph.waveSelector.setVisible (true);
    waveGraph.fadeSelectorOnPress = true;
    waveGraph.rateParam = &freqParam;
    waveGraph.depthParam = &rangeParam;

    automationList.addChangeListener (this);
    waveGraph.waveSelector.addChangeListener (this);
    saturationMultiplier = 1.05f;
    hueOffset = -0.1f;
    // Kept last, because setSize calls resized at once and that uses every slider.
    setSize (620, 320);
}

AutomationControl::~AutomationControl()
{
    automationList.removeChangeListener (this);
    waveGraph.waveSelector.removeChangeListener (this);
    // The graph refers to an automator it does not own and to parameters that are members of this
    // control, so all three links are cut before the members go.
    waveGraph.setAutomatorGenerator (nullptr);
    waveGraph.rateParam = waveGraph.depthParam = nullptr;
}

void AutomationControl::setProcessor (InternalPlugin* processor)
{
    automationList.setProcessor (processor);
    refreshUI();
}

void AutomationControl::refreshUI()
{
    // Only a live processor's automator may be shown: the weak references answer for both.
    auto* automator = automationList.plugin.get() != nullptr ? automationList.selectedAutomator.get() : nullptr;
    // Stays null when the chosen automator belongs to no parameter of the current processor, for
    // instance after a change of processor; the controls then go idle as if nothing were chosen.
    MidiParam* target = nullptr;
    if (automator != nullptr)
    {
        // The parameter that owns the automator.
        if (auto* p = automationList.plugin.get())
            for (int i = 0; i < p->getParameters().size() && target == nullptr; ++i)
                if (auto* param = p->params[i]; param != nullptr && param->getAutomator() == automator)
                    target = param;
    }

    if (automator != nullptr && target != nullptr)
    {
        baseTarget = target;
        if (baseSlider->getMidiParam() != target)
            baseSlider->setParam (target);
        if (target->getValueObject() != nullptr)
        {
            baseSlider->refreshUI();
            baseSlider->setEnabled (true);
        }
        baseSlider->setName (target->getName (1024));
        baseSlider->showLabels();
        baseSlider->refreshUI();

        // The sliders keep their parameter objects and only the automator parameter behind each
        // one is exchanged, hence the refreshUI calls that follow.
        rangeParam.setParam (automator->depth.get());
        freqParam.setParam (automator->rate.get());
        skewParam.setParam (automator->skew.get());
        phaseParam.setParam (automator->phase.get());
        for (auto* s : { rangeSlider.get(), freqSlider.get(), skewSlider.get(), phaseSlider.get() })
        {
            s->refreshUI();
            s->setEnabled (s->getMidiParam()->isEnabled());
        }

        waveGraph.setAutomatorGenerator (automator);
        const int type = automator->waveGenerator.waveType.load();
        // A type outside 0..5 has no item here, so the selector keeps what it shows.
        if (type != waveGraph.waveSelector.selectedIndex && type >= 0 && type < 6)
        {
            // Shows the running shape; no change goes back to the generator.
            waveGraph.waveSelector.selectedIndex = type;
            waveGraph.waveSelector.repaint();
        }
        waveGraph.rateParam = &freqParam;
        waveGraph.depthParam = &rangeParam;
        resized();
    }
    else
    {
        baseTarget = &baseParam;
        for (auto* p : { &freqParam, &skewParam, &phaseParam, &rangeParam })
            p->setParam (nullptr);
        for (auto* s : { rangeSlider.get(), freqSlider.get(), skewSlider.get(), phaseSlider.get() })
        {
            s->refreshUI();
            s->setEnabled (false); // nothing to stand for
        }
        waveGraph.setAutomatorGenerator (nullptr);
        waveGraph.rateParam = nullptr;
        waveGraph.depthParam = nullptr;
    }
    waveGraph.repaint();
}

void AutomationControl::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source == &waveGraph.waveSelector)
    {
        if (automationList.plugin.get() == nullptr)
            return;
        if (auto* automator = automationList.selectedAutomator.get())
        {
            const int chosen = waveGraph.waveSelector.selectedIndex;
            // A broadcast that merely repeats the running shape is dropped, so that only a real
            // choice reaches the generator.
            if (chosen != automator->waveGenerator.waveType.load())
                automator->waveGenerator.requestWaveType (chosen);
        }
        return;
    }

    if (source == &automationList)
        refreshUI();
}

juce::String AutomationControl::getTooltip()
{
    return "Automation Control\nAutomate this parameter";
}

void AutomationControl::paint (juce::Graphics&)
{
    refreshColors();
    // The list looks up its own colours, so it needs the refreshed ones handed over. A parent
    // paints before its children, so they arrive before the list draws.
    copyAllExplicitColoursTo (automationList);
}

void AutomationControl::resized()
{
    const int W = getWidth();
    const int H = getHeight();

    // Height is held to 0.66 of the width. At 620 x 500 it snaps to 409, and as the cast rounds
    // down, the nested call finds 409 below 409.2 and goes on to the layout.
    if ((float) H > 0.66f * (float) W)
    {
        setSize (W, (int) (0.66f * (float) W)); // lays itself out again at the snapped height
        return;
    }

    const int d = juce::jmin (W - 8, H - 8);
    const int h = W / 2 - 4;
    // When too small, the children keep their last bounds rather than getting negative sizes.
    if (d < 30 || h < 30)
        return;

    // The left half stacks graph, rate slider, value slider and the skew and phase pair, each
    // placed from the one above, so the order matters. At 620 x 320, d is 312 and h is 306: the
    // graph covers y 4..196, the rate slider ends at 209, the value slider covers 213..265 and the
    // pair ends at 317.
    waveGraph.setBounds (17, 4, h - 18, (2 * H) / 3 - 21);
    freqSlider->setBounds (waveGraph.getX(), waveGraph.getBottom(), waveGraph.getWidth(), 13);
    rangeSlider->setBounds (4, freqSlider->getY(), 13, 13);
    baseSlider->setBounds (4, freqSlider->getBottom() + 4, h - 4, d / 6);
    skewSlider->setBounds (4, baseSlider->getBottom(), (h - 4) / 2, d / 6);
    phaseSlider->setBounds (4 + (h - 4) / 2, baseSlider->getBottom(), (h - 4) / 2, d / 6);

    // The list takes what is left of the width: at 620 the graph ends at 305, so x is 309 and the
    // width 303.
    const int x = waveGraph.getRight() + 4;
    automationList.setBounds (x, 4, W - x - 8, H - 8);
}
} // namespace vexley
