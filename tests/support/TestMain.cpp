// The test programs' main. Every test process runs in a fresh temporary folder: HOME, TMPDIR and the
// system-wide data folder point inside it, so no test ever touches the user's own folders. The program
// re-runs itself in a child process with that environment (the folder globals are built before main),
// then removes the folder. Logic tests also lose DISPLAY, so they cannot come to need one by accident.

#include <gtest/gtest.h>

#include "service/ServiceAddress.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#ifndef VEXLEY_TEST_NEEDS_DISPLAY
 #define VEXLEY_TEST_NEEDS_DISPLAY 1
#endif

namespace
{
constexpr const char* readyVariable = "VEXLEY_TEST_ISOLATED";

int runIsolated (char** argv)
{
    const char* base = std::getenv ("TMPDIR");
    std::string pattern = std::string (base != nullptr && *base != 0 ? base : "/tmp") + "/vexley-test-XXXXXX";

    if (mkdtemp (pattern.data()) == nullptr)
    {
        std::perror ("mkdtemp");
        return 2;
    }

    const std::filesystem::path root (pattern);
    for (auto* sub : { "home", "system", "tmp" })
        std::filesystem::create_directories (root / sub);

    const pid_t child = fork();
    if (child < 0)
    {
        std::perror ("fork");
        return 2;
    }

    if (child == 0)
    {
        setenv ("HOME", (root / "home").c_str(), 1);
        setenv ("TMPDIR", (root / "tmp").c_str(), 1);
        setenv ("VEXLEY_TEST_SYSTEM_DATA_DIR", (root / "system").c_str(), 1);
        unsetenv ("XDG_CONFIG_HOME");
        setenv (readyVariable, "1", 1);
        // Without DISPLAY JUCE tries ":0.0"; a name Xlib cannot parse makes sure there is no display.
        if (! VEXLEY_TEST_NEEDS_DISPLAY)
            setenv ("DISPLAY", "no-display", 1);

        execv ("/proc/self/exe", argv);
        std::perror ("execv");
        _exit (2);
    }

    int status = 0;
    while (waitpid (child, &status, 0) < 0 && errno == EINTR) {}

    std::error_code ignored;
    std::filesystem::remove_all (root, ignored);

    if (WIFEXITED (status))
        return WEXITSTATUS (status);
    if (WIFSIGNALED (status))
        return 128 + WTERMSIG (status);
    return 2;
}

juce::JUCEApplicationBase* noApplication() { return nullptr; }
} // namespace

int main (int argc, char** argv)
{
    if (std::getenv (readyVariable) == nullptr)
        return runIsolated (argv);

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
