#pragma once

// The crash handler: when the process crashes, a symbolic backtrace of the crashing thread goes to the
// crash log (plain text, one frame per line, innermost first, at most 128 lines, "\r\n" between lines and
// none after the last). The next run uploads and deletes that file.
//
// Everything the handler needs (the log's path, a scratch descriptor, the unwinder) is prepared by
// install(), so that the handler itself only makes system calls: a crash inside malloc or while another
// thread holds a heap lock still gets its log written. After writing, the handler passes the signal on
// to whatever handled it before (the host's crash reporter) or to the default action.

#include <juce_core/juce_core.h>

namespace vexley::crash
{
/** The most frames, and so lines, that a crash log holds. */
constexpr int maxFrames = 128;

/** Hooks SIGFPE, SIGILL, SIGSEGV, SIGBUS, SIGABRT and SIGSYS so that a crash writes the given log file.
    Any thread. Installing again only moves the log to the new file (an earlier hook stays in place).
    Returns false, and hooks nothing, when the file is empty or the scratch file cannot be made. */
bool install (const juce::File& crashLogFile);

/** Stops writing crash logs and gives the signals back to the handlers that were there before install,
    where nobody has replaced the hook since. Where someone has (a crash reporter of the host's that passes
    crashes on to the hook), the hook stays, quiet, and so does the library that holds it: the host's unload
    leaves it mapped for the rest of the process. Any thread but inside the library's unload. */
void uninstall();

/** Whether crashes currently write a log. Any thread. */
bool isInstalled();

/** The log that a crash writes; empty before the first install. Any thread. */
juce::File installedLogFile();

/** Writes the crash log for these return addresses (at most maxFrames are used) to the installed file,
    replacing it. Touches nothing when there are no frames, nothing is installed or the symbols give no
    text. Async-signal-safe once install() succeeded: this is what the signal hook calls. Returns whether
    a log was written. */
bool writeLog (void* const* frames, int numFrames) noexcept;
} // namespace vexley::crash

namespace vexley
{
/** The crash callback in the framework's form (juce::SystemStats::CrashHandlerFunction): captures the
    calling thread's backtrace and writes it with crash::writeLog. The argument is not used. Called on the
    crashing thread, inside the signal handler. */
void myCrashHandlerFunction (void*);
} // namespace vexley
