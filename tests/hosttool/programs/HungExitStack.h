#pragma once

// The quit host's verdict on a forked child that hangs in its exit, from the child's stack as gdb tells it and
// the child's mappings: apart from the host, so that a test can judge stacks it wrote.

#include <string>

namespace vexley::quithost
{
/** True when the child waits in a GL library's own end (libglvnd's, the driver's): every frame inside the exit,
    from the innermost to the C library's run of the exit handlers, lies in the C library, the loader or a GL
    library, and one in a GL library. Each frame's library is the file of the mapping its address lies in, judged by
    that file's name alone: a path's folders (a checkout's, a source file's) say nothing. `stack` is gdb's
    `thread apply all bt` with each frame's address printed; `maps` is the child's /proc/<pid>/maps. */
bool waitsInAGLLibrarysEnd (const std::string& stack, const std::string& maps);
} // namespace vexley::quithost
