/*
 * Builds the account content and keeps it in step with who is signed in and which tab is chosen.
 * The panels and tabs hold the state themselves and only announce a change;
 * changeListenerCallback() then calls resized(), which reads the user id and the selected row
 * afresh and decides what is visible. The sections are created once in the constructor and merely
 * lent to the viewport, so switching tabs keeps their state. The destructor must take them out of
 * the viewport before it deletes them.
 */
#include "account/AccountUI.h"

#include "account/NewsList.h"
#include "account/UserProfileLayout.h"
#include "browser/SearchLayout.h"
#include "core/InternalPlugin.h"
#include "foundation/Style.h"
#include "widgets/Tooltips.h"

namespace vexley
{
AccountUI::AccountUI (InternalPlugin* pluginToUse) : plugin (pluginToUse)
{
    addAndMakeVisible (selector);
    addAndMakeVisible (login);

    // The order of these three must match the labels in SectionSelector::paint(), since the
    // selected row is used directly as the index here.
    sections.add (new NewsList());

    auto* profile = new UserProfileLayout();
    profile->addChangeListener (this);
    sections.add (profile);

    sections.add (new SearchLayout (pluginToUse));

    addAndMakeVisible (viewport);
    viewport.setScrollBarsShown (true, false, true, false);

    selector.addChangeListener (this);
    login.addChangeListener (this);

    // Comes last because it triggers resized(), which needs the sections and replaces this size
    // with the fixed one.
    setBounds (getX(), getY(), 400, 300);
}

AccountUI::~AccountUI()
{
    selector.removeChangeListener (this);
    login.removeChangeListener (this);

    viewport.setViewedComponent (nullptr, false);
    for (int i = sections.size(); --i >= 0;)
    {
        // A section already deleted elsewhere gives null here, so the cast fails and the delete
        // does nothing.
        if (auto* profile = dynamic_cast<UserProfileLayout*> (sections[i].getComponent()))
            profile->removeChangeListener (this);
        delete sections[i].getComponent();
    }
    sections.clear();
}

juce::Component* AccountUI::getSection (int index) const
{
    return juce::isPositiveAndBelow (index, sections.size()) ? sections[index].getComponent() : nullptr;
}

InternalPlugin* AccountUI::getPlugin() const
{
    return plugin.get();
}

void AccountUI::resized()
{
    // The nested call lays everything out at the fixed size; there this test is false, so it goes
    // no deeper.
    if (getWidth() != windowWidth || getHeight() != windowHeight)
        setBounds (getX(), getY(), windowWidth, windowHeight);

    const int w = getWidth(), h = getHeight();
    const bool signedIn = sharedData->getUserId() != -1;

    login.setVisible (! signedIn);
    selector.setVisible (signedIn);
    login.setBounds (20, 140, 200, h - 100);
    selector.setBounds (20, 50, 200, h - 70);

    if (! sections.isEmpty() && signedIn)
    {
        // Null for a row past the last tab or a deleted section; the viewport then keeps the view
        // it had.
        if (auto* section = getSection (selector.selected))
        {
            viewport.setViewedComponent (section, false);
            // At 640 x 422 the section gets 380 x 382 in a viewport 372 high, so it can scroll by
            // a few pixels.
            section->setBounds (0, 0, w - 260, h - 40);
            section->setVisible (true);
        }
        viewport.setBounds (250, 40, w - 260, h - 50);
    }

    viewport.setVisible (signedIn);
}

void AccountUI::paint (juce::Graphics& g)
{
    g.fillAll (findColour (StyleSheet::backgroundColourId));
}

void AccountUI::changeListenerCallback (juce::ChangeBroadcaster*)
{
    resized();
    repaint();
    selector.repaint();
}

//==============================================================================
int AccountUI::SectionSelector::rowAt (float y) const
{
    // A height of 352 gives rows of 117 pixels, so y = 240 chooses row 2.
    const int r = getHeight() / 3;
    return r > 0 ? juce::roundToInt (y) / r : 0;
}

void AccountUI::SectionSelector::mouseDown (const juce::MouseEvent& e)
{
    // Set before the message goes out, because the listener reads it from here.
    selected = rowAt (e.position.y);
    repaint();
    sendChangeMessage();
}

void AccountUI::SectionSelector::paint (juce::Graphics& g)
{
    const int w = getWidth();
    const int r = getHeight() / 3;
    const char* texts[] = { "NEWS", "MY ACCOUNT", "LATEST PRESETS" };

    g.setFont (17.0f);
    for (int i = 0; i < 3; ++i)
    {
        const int y = i * r;
        if (i == selected)
        {
            g.setColour (findColour (StyleSheet::panelLightColourId).withAlpha ((juce::uint8) 0x80));
            g.fillRect (4, y, w, r);
            g.setColour (findColour (StyleSheet::accentColourId));
            g.drawLine (4.0f, (float) y, 4.0f, (float) (y + r), 10.0f);
        }

        g.setColour (findColour (i == selected ? StyleSheet::accentColourId : StyleSheet::textColourId));
        g.drawText (texts[i], 24, y, w, r, juce::Justification::centredLeft, true);
    }
}

//==============================================================================
juce::Component* openAccountWindow (InternalPlugin* plugin)
{
    auto* window = new SettingsWindow ("My Account", new AccountUI (plugin));
    if (plugin != nullptr)
        window->setOwner (plugin);
    new Screen (window);
    return window;
}
} // namespace vexley
