// The test programs' main. Every test process runs in a fresh temporary folder: HOME, TMPDIR and the
// system-wide data folder point inside it, so no test ever touches the user's own folders. The program
// re-runs itself in a child process with that environment (the folder globals are built before main),
// then removes the folder. Logic tests also lose DISPLAY, so they cannot come to need one by accident.

#include <gtest/gtest.h>

#include "foundation/IsolatedProcess.h"
#include "service/ServiceAddress.h"

#include <juce_gui_basics/juce_gui_basics.h>


#ifndef VEXLEY_TEST_NEEDS_DISPLAY
#define VEXLEY_TEST_NEEDS_DISPLAY 1
#endif

namespace
{
juce::JUCEApplicationBase* noApplication() { return nullptr; }
} // namespace

int main (int argc, char** argv)
{
    const vexley::IsolationOptions isolation { "VEXLEY_TEST_ISOLATED", "vexley-test", VEXLEY_TEST_NEEDS_DISPLAY != 0 };
    if (! vexley::isIsolated (isolation))
        return vexley::runIsolated (argv, isolation);

    ::testing::InitGoogleTest (&argc, argv);

    juce::ScopedJuceInitialiser_GUI juceInitialiser;

    // Under a bare X server JUCE installs its X error handlers only for applications: pretend to be one.
    juce::JUCEApplicationBase::createInstance = &noApplication;

    // No test may reach the maker's service: tests that talk to the stand-in service set its address.
    vexley::setServiceBaseAddress ({});

    const int result = RUN_ALL_TESTS();

    juce::DeletedAtShutdown::deleteAll();
    return result;
}
