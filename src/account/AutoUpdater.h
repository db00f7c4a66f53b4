#pragma once

#include <juce_core/juce_core.h>

namespace vexley
{
/** The update checker's thread object. The shared object creates one at start-up, the account window holds
    one; nothing starts it. Its constructor removes the per-user copies of the plug-in that a system-wide
    installation replaces (platform::staleUserPluginCopies: none on Linux).
    It must not take a MySharedData holder: it is built while MySharedData is being built.
    Created and destroyed on the thread that builds or releases its owner. */
class AutoUpdater : public juce::Thread
{
public:
    AutoUpdater();
    ~AutoUpdater() override;

    void run() override {}

    /** Deletes each of the given items with all its contents; a symbolic link is removed, never followed.
        Reports nothing. */
    static void removeUserPluginCopies (const juce::Array<juce::File>& copies);

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AutoUpdater)
};
} // namespace vexley
