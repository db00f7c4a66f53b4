/*
 * Clears superseded per-user plug-in copies during construction, and on destruction asks the
 * thread to exit and waits for it.
 */
#include "account/AutoUpdater.h"
#include "foundation/ExitWatch.h"

#include "foundation/Platform.h"

namespace vexley
{
AutoUpdater::AutoUpdater() : juce::Thread ("AutoUpdater Thread")
{
    removeUserPluginCopies (platform::staleUserPluginCopies (
        juce::File::getSpecialLocation (juce::File::currentApplicationFile)));
}

AutoUpdater::~AutoUpdater()
{
    signalThreadShouldExit();
    exitwatch::waitForThreadToEnd (*this); // never started; asked and waited for, never stopped by force
}

void AutoUpdater::removeUserPluginCopies (const juce::Array<juce::File>& copies)
{
    for (const auto& item : copies)
    {
        // Links are tested first: isDirectory() follows them, so a link to a folder would
        // otherwise reach the recursive branch.
        if (item.isSymbolicLink())
            item.deleteFile();
        else if (item.isDirectory())
            item.deleteRecursively (false);
        else if (item.existsAsFile())
            item.deleteFile();
    }
}
} // namespace vexley
