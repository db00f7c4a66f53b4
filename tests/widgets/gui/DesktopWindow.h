#pragma once

// A plain window on the (virtual) desktop for widgets that must be showing: editors, menus, real repaints.

#include <juce_gui_basics/juce_gui_basics.h>

namespace vexley::test
{
struct DesktopWindow : juce::Component
{
    explicit DesktopWindow (juce::Rectangle<int> bounds = { 100, 100, 400, 300 })
    {
        setBounds (bounds);
        setOpaque (true);
        addToDesktop (juce::ComponentPeer::windowIsTemporary);
        setVisible (true);
    }

    ~DesktopWindow() override
    {
        deleteAllChildren();
        removeFromDesktop();
    }

    void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::black); }

    /** Adds c (owned from now on) at bounds and shows it. */
    template <typename C>
    C* hold (C* c, juce::Rectangle<int> bounds)
    {
        addChildComponent (c);
        c->setBounds (bounds);
        c->setVisible (true);
        return c;
    }
};
} // namespace vexley::test
