#pragma once

// Work to do when the process ends while the plug-in library is still loaded: a host that returns from main
// (or calls exit) without shutting the library down first. Static destructors and exit handlers run in the
// reverse order of their making, so the library's own exit handler would run after every static made later
// than it had gone, the framework's among them; the watch runs its work before any of them instead, while
// all are alive.
//
// Linux with glibc: exit() first runs the calling thread's thread-exit functions. Only functions of the C
// library are registered there, as the library may be unloaded long before the process ends: the exiting
// thread wakes the watch's own thread, which runs the work, and waits until it has.
//
// Threads: any thread. Only an exit on the thread that started the watch (the process's main thread, the
// one that returns from main) is noticed.

#include <functional>

namespace vexley::exitwatch
{
/** Starts watching when called on the process's main thread: `work` then runs once, on the watch's thread,
    when that thread calls exit. True while watching (also when it watched already; the first work stays);
    false on any other thread or once the process is exiting. */
bool watchFromMainThread (std::function<void()> work);

/** Stops watching and joins the watch's thread: before the library may be unloaded. Never from `work`. */
void stop();

/** True once the process has begun to exit on the watched thread (set before the work runs). */
bool isProcessExiting() noexcept;
} // namespace vexley::exitwatch
