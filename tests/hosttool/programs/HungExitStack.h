#pragma once

// The quit host's verdict on a forked child that hangs in its exit, from the child's stack as gdb tells it and
// the child's mappings: apart from the host, so that a test can judge stacks it wrote.

#include <string>

namespace vexley::quithost
{
/** True when the child waits for a lock a thread of the parent's held at the fork, in a GL library's own end
    (libglvnd's, the driver's) or in the C library's own lock of its exit list (the parent's exit ran meanwhile):
    every frame inside the exit, from the innermost to the C library's run of the exit handlers, lies in the C
    library, the loader or a GL library, and one in a GL library or one waits on `__exit_funcs_lock`. Each frame's library is the file of the mapping its address lies in, judged by
    that file's name alone: a path's folders (a checkout's, a source file's) say nothing. `stack` is gdb's
    `thread apply all bt` with each frame's address printed; `maps` is the child's /proc/<pid>/maps. */
bool waitsInAGLLibrarysEnd (const std::string& stack, const std::string& maps);
} // namespace vexley::quithost
