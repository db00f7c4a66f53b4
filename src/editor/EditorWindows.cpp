/*
 * Creates the editor's panels and runs preset scans, refusing a second scan for a plug-in that
 * still has one. Panels are handed out as raw pointers that nothing here keeps. A scan runs either
 * as the program's own Preset_Scanner or, when a starter is set, as a thread owned by a
 * process-wide list. That list has no lock, so its functions belong on one thread.
 */
#include "editor/EditorWindows.h"
#include "foundation/ExitWatch.h"
#include "editor/AutomationUI.h"

#include "account/AccountUI.h"
#include "account/AutoUpdater.h"
#include "account/AutoUpdaterUI.h"
#include "browser/PresetBrowser.h"
#include "browser/PresetPanel.h"
#include "core/InternalPlugin.h"
#include "editor/AP_Editor.h"
#include "foundation/Style.h"
#include "library/PresetScanner.h"
#include "widgets/OV_Combobox.h"
#include "widgets/Tooltips.h"

#include <map>
#include <memory>

namespace vexley
{
namespace
{
struct ScannerTasks
{
    // Empty means that startTask launches Preset_Scanner.
    scanner::Starter starter;
    // The weak reference lets an entry outlive its plug-in without dangling; the thread is owned
    // here.
    std::vector<std::pair<juce::WeakReference<InternalPlugin>, std::unique_ptr<juce::Thread>>> running;
};

ScannerTasks& tasks()
{
    static ScannerTasks t;
    return t;
}

void forgetFinished()
{
    auto& r = tasks().running;
    for (auto it = r.begin(); it != r.end();)
    {
        if (it->second == nullptr || ! it->second->isThreadRunning() || it->first == nullptr)
        {
            if (it->second != nullptr)
                exitwatch::waitForThreadToEnd (*it->second); // it has ended its work: only its last steps are left
            // erase returns the next entry, so the iterator advances by hand only in the other
            // branch.
            it = r.erase (it);
        }
        else
        {
            ++it;
        }
    }
}
} // namespace

juce::Component* createPresetSelector (InternalPlugin& plugin)
{
    return new PresetsComboBox (&plugin);
}

juce::Component* createSavePanel (InternalPlugin& plugin)
{
    return new PresetSavePanel (&plugin);
}

juce::Component* createPresetBrowser (InternalPlugin& plugin)
{
    return new PresetBrowserLayout (plugin);
}

juce::Component* createAccountPanel (InternalPlugin& plugin)
{
    return new AccountUI (&plugin);
}

juce::Component* createUpdatePanel (AutoUpdater& updater, juce::ValueTree userTree)
{
    return new AutoUpdaterUI (&updater, userTree);
}

juce::Component* createAutomationPanel (InternalPlugin& plugin)
{
    auto* panel = new AutomationControl();
    panel->setProcessor (&plugin);
    return panel;
}

namespace scanner
{
Starter setStarter (Starter starter)
{
    // Handing back the old starter lets a caller restore it later. Threads already running stay in
    // the list.
    auto previous = std::move (tasks().starter);
    tasks().starter = std::move (starter);
    return previous;
}

bool isRunningFor (const InternalPlugin& plugin)
{
    // Clears ended threads first, so a finished scan does not block the next one; this query can
    // therefore change the list and wait briefly.
    forgetFinished();
    for (auto& entry : tasks().running)
        if (entry.first.get() == &plugin)
            return true;
    return Preset_Scanner::isRunningFor (&plugin);
}

bool startTask (InternalPlugin& plugin, int task)
{
    // Tasks 0 to 4 are accepted; -1 or 5 is refused before a thread is made.
    if (task < 0 || task > 4 || isRunningFor (plugin))
        return false;

    // The program's own scanner keeps itself: it deletes itself when done, and its plug-in stops it on closing.
    if (! tasks().starter)
        return Preset_Scanner::launch (plugin, task) != nullptr;

    auto* thread = tasks().starter (plugin, task);
    if (thread == nullptr)
        return false;

    // The list now deletes the thread, so it must not delete itself. The starter must also have
    // started it: one not running is dropped at the next forgetFinished.
    tasks().running.emplace_back (juce::WeakReference<InternalPlugin> (&plugin), std::unique_ptr<juce::Thread> (thread));
    return true;
}

void stopAll()
{
    // Asked, then waited for; never stopped by force (a scanner gives up at its next check).
    for (auto& entry : tasks().running)
        if (entry.second != nullptr)
            entry.second->signalThreadShouldExit();
    for (auto& entry : tasks().running)
        if (entry.second != nullptr)
            exitwatch::waitForThreadToEnd (*entry.second);
    // Clearing destroys the thread objects, so it comes after the waits. Signalling all of them
    // before the first wait lets them wind down side by side.
    tasks().running.clear();
}
} // namespace scanner
} // namespace vexley
