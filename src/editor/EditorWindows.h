#pragma once

// The windows and parts that the editor opens but that other parts of the program fill in: the preset
// selector, the save panel, the preset browser, the account, update and automation windows, and the
// administrator's preset scanner, each from one function here. The windows go up through openEditorWindow
// (widgets/Tooltips.h).

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace vexley
{
class AutoUpdater;
class InternalPlugin;
class SettingsWindow;

/** The header's preset selector for the plug-in (100 x 18 in the header). Message thread. */
juce::Component* createPresetSelector (InternalPlugin& plugin);

/** The save panel's content ("Save Preset"). Message thread. */
juce::Component* createSavePanel (InternalPlugin& plugin);

/** The preset browser's content (450 x 700, "<name> Presets"). Message thread. */
juce::Component* createPresetBrowser (InternalPlugin& plugin);

/** The account window's content ("My Account"). Message thread. */
juce::Component* createAccountPanel (InternalPlugin& plugin);

/** The update window's content ("Orvane Software Plugins") for the process's updater and the user tree.
    Message thread. */
juce::Component* createUpdatePanel (AutoUpdater& updater, juce::ValueTree userTree);

/** The automation window's content ("Automation") for the plug-in. Message thread. */
juce::Component* createAutomationPanel (InternalPlugin& plugin);

/** The administrator's preset scanner for one plug-in and task (0..4). */
namespace scanner
{
/** Starts the task for the plug-in on a thread of its own and returns that thread (owned by the caller), or
    null when nothing was started. Message thread. */
using Starter = std::function<juce::Thread*(InternalPlugin& plugin, int task)>;

/** Replaces the starter (tests); an empty one restores the program's own. Returns the previous one. */
Starter setStarter (Starter starter);

/** Starts a task unless one still runs for that plug-in: two scanners on one plug-in would re-save its presets
    under each other's names. Returns whether one was started. Message thread. */
bool startTask (InternalPlugin& plugin, int task);

/** Whether a task still runs for the plug-in. Message thread. */
bool isRunningFor (const InternalPlugin& plugin);

/** Asks every task a test starter began to end, waits for each and forgets them; the program's own scanners
    are stopped by their plug-ins. Message thread. */
void stopAll();
} // namespace scanner
} // namespace vexley
