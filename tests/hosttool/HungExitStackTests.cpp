// The quit host's verdict on a forked child that hangs in its exit (programs/HungExitStack.h): a wait in a GL
// library's own end is told apart from any other by each frame's library file, whatever folders the paths hold
// (a checkout under a folder named `elf` or `dri`, as the C library's and the drivers' own sources are).

#include "programs/HungExitStack.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vexley::test
{
namespace
{
// The child's mappings, as /proc/<pid>/maps has them: the host and the bundle built in a checkout whose folders
// are named as the C library's and the drivers' source folders are.
const char* const maps = "55d000000000-55d000100000 r-xp 00002000 08:01 1001                       /home/ci/elf/build/vexley-quit-host\n"
                         "7f1000000000-7f1000200000 r-xp 00028000 08:01 1002                       /usr/lib/x86_64-linux-gnu/libc.so.6\n"
                         "7f2000000000-7f2000100000 r-xp 00010000 08:01 1003                       /usr/lib/x86_64-linux-gnu/libGLX_mesa.so.0.0.0\n"
                         "7f3000000000-7f3001000000 r-xp 00100000 08:01 1004                       /usr/lib/x86_64-linux-gnu/dri/swrast_dri.so\n"
                         "7f4000000000-7f4000040000 r-xp 00001000 08:01 1005                       /usr/lib/x86_64-linux-gnu/ld-linux-x86-64.so.2\n"
                         "7f5000000000-7f5000800000 r-xp 00040000 08:01 1006                       /home/ci/elf/dri/build/VexleyAAX.so (deleted)\n"
                         "7f6000000000-7f6000010000 rw-p 00000000 00:00 0 \n"
                         "7ffd00000000-7ffd00021000 rw-p 00000000 00:00 0                          [stack]\n";

// Frames as gdb prints them with their addresses: with the source where it has the library's debug information,
// with the library's path where it has not.
const std::string futexWait = "0x00007f100009112b in futex_wait (private=0, expected=2, futex_word=0x7f3000901234) at ../sysdeps/nptl/futex-internal.h:146";
// Carries the same address as futexWait, as gdb prints for a frame inlined into its caller.
// 0x7f100009112b falls in the libc.so.6 mapping, 7f1000000000 to 7f1000200000, so both frames
// belong to the C library.
const std::string lockWait = "0x00007f100009112b in __GI___lll_lock_wait (futex=futex@entry=0x7f3000901234, private=0) at ./nptl/lowlevellock.c:49";
// The source path names no library here. Only the address, looked up in the maps, ties this frame
// to libc.so.6.
const std::string mutexLock = "0x00007f1000097482 in ___pthread_mutex_lock (mutex=0x7f3000901234) at ./nptl/pthread_mutex_lock.c:93";
// The printed path and the address agree: 0x7f3000412345 lies in the swrast_dri.so mapping,
// 7f3000000000 to 7f3001000000.
const std::string inTheDriver = "0x00007f3000412345 in ?? () from /usr/lib/x86_64-linux-gnu/dri/swrast_dri.so";
// The same address as inTheDriver, but the text now gives a source file and no library. The
// verdict must stay the same, which it can only do by finding the address in the maps.
const std::string inTheDriverWithItsSource = "0x00007f3000412345 in simple_mtx_lock (mtx=0x7f3000901234) at ../src/util/simple_mtx.h:132";
// gdb prints the name ending in .so.0 while the maps end in .so.0.0.0, so a comparison of whole
// paths would not match these two.
const std::string inLibGLX = "0x00007f2000023456 in __glXFini () from /usr/lib/x86_64-linux-gnu/libGLX_mesa.so.0";
// The loader's own source sits in a folder named elf, just as the checkout does. A search of the
// line for "elf" would take the bundle's frames for the loader's.
const std::string loaderFini = "0x00007f4000001234 in _dl_fini () at ./elf/dl-fini.c:142";
// The loader again, under a folder that differs from the one in the maps. The file name and the
// address are what both have in common.
const std::string loaderFiniNoSource = "0x00007f4000001234 in _dl_fini () from /lib64/ld-linux-x86-64.so.2";
// This frame marks the process as being in its exit; the "not in the exit" case is the driver's
// wait without it.
const std::string exitHandlers = "0x00007f100004155d in __run_exit_handlers (status=0, listp=0x7f10001d6820 <__exit_funcs>, "
                                 "run_list_atexit=run_list_atexit@entry=true, run_dtors=run_dtors@entry=true) at ./stdlib/exit.c:116";
const std::string exitCall = "0x00007f100004169a in __GI_exit (status=<optimized out>) at ./stdlib/exit.c:146";
const std::string hostExits = "0x000055d000012345 in vexley::quithost::exitHere () at /home/ci/elf/tests/hosttool/programs/QuitHost.cpp:301";
// The bundle's frame with its source known: the path holds both elf and dri, yet 0x7f5000034567 is
// in VexleyAAX.so.
const std::string bundleWaits = "0x00007f5000034567 in vexley::ExitWatch::waitForTheEnd (this=0x7f6000000100) at /home/ci/elf/dri/src/foundation/ExitWatch.cpp:88";
// The same address with the library's path instead. The maps show that file with " (deleted)"
// after its name, which gdb's line lacks.
const std::string bundleWaitsNoSource = "0x00007f5000034567 in ?? () from /home/ci/elf/dri/build/VexleyAAX.so";
const std::string hostsHandler = "0x000055d000012400 in lastHandler () at /home/ci/elf/tests/hosttool/programs/QuitHost.cpp:420";
// This address falls in the mapping at 7f6000000000 that has no file, so no library can be given
// for the frame.
const std::string nowhere = "0x00007f6000000010 in ?? ()";
// The same wait as futexWait, except that the futex word is __exit_funcs_lock. That symbol is the
// only sign that the wait is for the exit list.
const std::string exitListWait = "0x00007f100009112b in futex_wait (private=0, expected=2, futex_word=0x7f10001d82c8 <__exit_funcs_lock>) at ../sysdeps/nptl/futex-internal.h:146";
const std::string exitListLockWait = "0x00007f100009112b in __GI___lll_lock_wait_private (futex=futex@entry=0x7f10001d82c8 <__exit_funcs_lock>) at ./nptl/lowlevellock.c:34";

// Numbers the frames from #0 as gdb does, so the first entry of the vector is the innermost call
// and the last one the outermost.
std::string stackOf (const std::vector<std::string>& frames)
{
    // The lines gdb prints before the backtrace include one frame with no "#" number. It is a C
    // library frame and stands above the thread's heading, so a reader of the stack must not count
    // it twice or stumble over it.
    std::string stack = "[New LWP 4242]\n0x00007f100009112b in futex_wait (...) at ../sysdeps/nptl/futex-internal.h:146\n"
                        "146\t../sysdeps/nptl/futex-internal.h: No such file or directory.\n\n"
                        "Thread 1 (Thread 0x7f6000001740 (LWP 4242) \"vexley-quit-hos\"):\n";
    for (size_t i = 0; i < frames.size(); ++i)
        stack += "#" + std::to_string (i) + "  " + frames[i] + "\n";
    // The closing line of gdb's output follows the last frame and is no frame itself.
    return stack + "[Inferior 1 (process 4242) detached]\n";
}
} // namespace

// Each row puts a wait under a chain of callers, and the verdict depends on whose frames lie
// between the wait and the exit. A GL library's frame counts only when no frame of the bundle, the
// host or an unknown file is further in.
TEST (HungExitStack, AWaitInAGLLibrarysOwnEndIsToldByEachFramesLibraryFileNotItsPath)
{
    // Rows come in pairs that differ by a frame or two. Putting bundleWaits inside inLibGLX turns
    // true into false, because the wait is then the bundle's own. The exit list row is true
    // without a GL frame: the lock alone decides it, provided no host or bundle frame lies inside.
    const struct
    {
        const char* what;
        std::vector<std::string> frames;
        bool glLibrarysEnd;
    } cases[] = {
        { "the driver's lock in its own end", { futexWait, lockWait, mutexLock, inTheDriver, loaderFini, exitHandlers, exitCall, hostExits }, true },
        { "the same, the driver's source known", { futexWait, lockWait, mutexLock, inTheDriverWithItsSource, loaderFiniNoSource, exitHandlers, exitCall }, true },
        { "libGLX's end", { futexWait, lockWait, mutexLock, inLibGLX, loaderFini, exitHandlers, exitCall }, true },
        { "the bundle's wait, its source under elf/dri", { futexWait, lockWait, mutexLock, bundleWaits, loaderFini, exitHandlers, exitCall }, false },
        { "the bundle's wait, its library under elf/dri", { futexWait, lockWait, mutexLock, bundleWaitsNoSource, loaderFini, exitHandlers, exitCall }, false },
        { "the bundle's wait inside a GL library's end", { futexWait, lockWait, bundleWaits, inLibGLX, loaderFini, exitHandlers, exitCall }, false },
        { "the host's handler inside a GL library's end", { futexWait, lockWait, hostsHandler, inTheDriver, loaderFini, exitHandlers, exitCall }, false },
        { "the C library's wait alone", { futexWait, lockWait, mutexLock, loaderFini, exitHandlers, exitCall }, false },
        { "a frame in no library", { futexWait, nowhere, inTheDriver, loaderFini, exitHandlers, exitCall }, false },
        { "not in the exit", { futexWait, lockWait, mutexLock, inTheDriver, hostExits }, false },
        { "the C library's exit list, locked at the fork", { exitListWait, exitListLockWait, exitHandlers, exitCall, hostExits }, true },
        { "the exit list's lock, the bundle's frame inside", { exitListWait, bundleWaits, exitHandlers, exitCall }, false },
        { "the exit list's lock named by the host's frame", { futexWait, hostsHandler, exitListLockWait, exitHandlers, exitCall }, false },
    };
    // One set of mappings serves all rows, so the frames alone make the difference between them.
    for (const auto& c : cases)
        EXPECT_EQ (vexley::quithost::waitsInAGLLibrarysEnd (stackOf (c.frames), maps), c.glLibrarysEnd) << c.what;

    // Without frames there is no evidence, and the answer must be false: a hang that could not be
    // examined may not pass as a GL library's.
    EXPECT_FALSE (vexley::quithost::waitsInAGLLibrarysEnd ({}, maps)) << "no stack (gdb missing)";
}
} // namespace vexley::test
