#pragma once

#include <juce_core/juce_core.h>

namespace vexley
{
/** The update checker's thread object. The shared object creates one at start-up; nothing starts it.
    It must not take a MySharedData holder: it is built while MySharedData is being built.
    Created and destroyed on the thread that builds or releases the shared object. */
class AutoUpdater : public juce::Thread
{
public:
    AutoUpdater();
    ~AutoUpdater() override;

    void run() override {}

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AutoUpdater)
};
} // namespace vexley
