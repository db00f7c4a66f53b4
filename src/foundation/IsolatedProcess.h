#pragma once

// Runs the calling program again in a child process whose user folders lie in a fresh temporary folder.
// The folder globals of the shared header are built before main, so a fresh process is the only way to
// move them. Tests, the benchmark and the render tool use it so they never touch the user's own files.

namespace vexley
{
struct IsolationOptions
{
    const char* markerVariable; // set in the child: the program knows it is already isolated
    const char* folderPrefix;   // name of the temporary folder, e.g. "vexley-test"
    bool keepDisplay = true;    // false: the child gets a DISPLAY that Xlib cannot open
    int failureCode = 2;        // returned when the child cannot be started
};

/** True in the child (the marker variable is set). */
bool isIsolated (const IsolationOptions& options);

/** Makes the temporary folder (home, system data, temp), runs argv[0] again from /proc/self/exe with HOME,
    TMPDIR and the system data folder inside it, waits, removes the folder and returns the child's exit code
    (128 + the signal when it died of one). */
int runIsolated (char** argv, const IsolationOptions& options);
} // namespace vexley
