#include "widgets/Tooltips.h"

namespace vexley
{
SettingsWindow::~SettingsWindow()
{
    activeSettingsWindows.removeFirstMatchingValue (this);
}

void SettingsWindow::placeOnDesktop()
{
    if (activeSettingsWindows.contains (this))
        return;

    addToDesktop (juce::ComponentPeer::windowIsTemporary);
    setVisible (true);
    activeSettingsWindows.add (this);
}
} // namespace vexley
