/*
 * Runs the executable again with its home, temporary and system data folders inside a fresh
 * folder, then hands back its exit code. runIsolated forks: the child changes its own environment
 * and replaces itself, while the parent waits and deletes the folder. The child carries the marker
 * that isIsolated looks for, so a program that skips that check restarts itself without end.
 */
#include "foundation/IsolatedProcess.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace vexley
{
bool isIsolated (const IsolationOptions& options)
{
    return std::getenv (options.markerVariable) != nullptr;
}

int runIsolated (char** argv, const IsolationOptions& options)
{
    const char* base = std::getenv ("TMPDIR");
    std::string pattern = std::string (base != nullptr && *base != 0 ? base : "/tmp") + "/" + options.folderPrefix + "-XXXXXX";

    // mkdtemp writes the real name over the X's in place, so pattern holds the folder's path
    // afterwards.
    if (mkdtemp (pattern.data()) == nullptr)
    {
        std::perror ("mkdtemp");
        return options.failureCode;
    }

    const std::filesystem::path root (pattern);
    for (auto* sub : { "home", "system", "tmp" })
        std::filesystem::create_directories (root / sub);

    const pid_t child = fork();
    if (child < 0)
    {
        std::perror ("fork");
        return options.failureCode;
    }

    if (child == 0)
    {
        setenv ("HOME", (root / "home").c_str(), 1);
        setenv ("TMPDIR", (root / "tmp").c_str(), 1);
        setenv ("VEXLEY_TEST_SYSTEM_DATA_DIR", (root / "system").c_str(), 1);
        unsetenv ("XDG_CONFIG_HOME");
        setenv (options.markerVariable, "1", 1);

        // Without DISPLAY JUCE tries ":0.0"; a name Xlib cannot parse makes sure there is no display.
        if (! options.keepDisplay)
            setenv ("DISPLAY", "no-display", 1);

        execv ("/proc/self/exe", argv);
        std::perror ("execv");
        // _exit skips the exit handlers and static destructors that the fork copied from the
        // parent.
        _exit (options.failureCode);
    }

    int status = 0;
    while (waitpid (child, &status, 0) < 0 && errno == EINTR) {}

    std::error_code ignored;
    std::filesystem::remove_all (root, ignored);

    if (WIFEXITED (status))
        return WEXITSTATUS (status);
    if (WIFSIGNALED (status))
        return 128 + WTERMSIG (status);
    return options.failureCode;
}
} // namespace vexley
