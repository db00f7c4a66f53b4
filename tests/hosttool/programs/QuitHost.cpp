// A host that quits without closing the plug-in, each way hosts do: it loads the bundle through its entry
// points, makes an instance, runs a block of audio and a state round trip through it, and then ends its
// process with
//   open            the instance alive and the bundle loaded (main returns),
//   deleted         the instance deleted and the bundle still loaded,
//   unloaded        the instance deleted and the bundle shut down and unloaded,
//   statics         the session held in statics (the instance, and the library that unloads the bundle), which
//                   the exit destroys,
//   atexit          an exit handler, registered after the instance was made, that deletes it and unloads,
//   fork            a forked child that calls exit (the parent then returns with the instance open),
//   fork-editor     the same with the editor open (drawn), then 10 more, one after another, while a thread of the
//                   host's moves a parameter to and fro and the editor repaints (its own threads draw and show
//                   each frame); each child skips the sanitizer's leak check (the parent's counts),
//   thread          exit called from another thread while the main thread waits,
//   process         exit called from another thread while a third one runs process calls,
//   state           exit called from another thread while a third one restores states,
//   signal          main returning while a handler installed without SA_RESTART keeps receiving a signal,
//   exit-in-exit    main returning while the main thread keeps receiving a signal whose handler calls exit (a
//                   second exit inside the first),
//   two-exits       two threads calling exit at once,
//   making          exit called from another thread while three more make and delete instances,
//   editor          exit called from another thread with the editor open (and drawn),
//   state-load      exit called from another thread while a state of many thousand nodes is being applied,
//   instances       1,000 instances made and deleted beside the first (main then returns),
//   reloads         20 cycles of unloading and loading the bundle again (main then returns),
//   exit-unload     one thread unloading the bundle while another calls exit,
//   process-signal  a handler that exits, on the host's audio thread, inside one of its process calls,
//   crash-reporter  a crash reporter of the host's installed after the instance, which passes each crash on to
//                   the handler before it; then the instance is deleted, the bundle unloaded and the host aborts:
//                   it must end by SIGABRT, as without the plug-in (it says "crash reporter: SIGABRT" first),
//   load-exit       a thread of the host's loading the bundle and making an instance (a scan) while the main
//                   thread calls exit; the bundle is not loaded before,
//   scan-unload     a thread of the host's loading a copy of the bundle under another file name (a scan) while the
//                   main thread calls exit, once the copy's constructors have registered its end: the copy's start
//                   is refused, and the scan unloads it; the host's thread creation looks up the code each new
//                   thread starts in (dladdr, which waits for the loader), as profilers and crash reporters do,
//   exit-in-load    exit called inside a load, with the loader's lock held by the exiting thread: the constructor
//                   of a library of the host's (programs/ExitingLibrary.cpp), loaded once the instance has run,
//                   calls it,
//   ctrl-c          the user pressing Ctrl-C twice: two SIGINTs sent to the process, whose handler exits on the
//                   thread that takes it, the second while the first one's exit runs (ctrl-c-editor: with the
//                   editor open),
//   signal-editor   a SIGTERM sent to the process, whose handler exits, with the editor open: the host's threads
//                   hold it a while, so that only a thread of ours could take it meanwhile,
//   host-gl         exit called from another thread with the editor open, in a host that made an OpenGL context
//                   of its own and drew with it before the editor opened,
//   two-copies      two copies of the bundle, loaded under two file names, with their editors open while the host
//                   loads a library of its own; then both closed and unloaded, the first copy first
//                   (two-copies-reversed: the second first), and main returns,
//   signal-thread   a signal, whose handler would exit, sent to a thread of ours (--thread=KIND): it must wait
//                   there, held (main then returns),
//   unload-held     the bundle unloaded while a thread of ours (--thread=KIND) is held still from outside, as a
//                   debugger holds it; main returns once the unload is done,
//   killed          SIGKILL two seconds after what the user made (programs/QuitKeptWork.cpp),
//   two-copies-library  a second copy of the bundle, under another file name, loaded with an instance before
//                   the first copy's library change and kept to the end; the first is unloaded as in "unloaded",
//   editor-cycles   50 cycles of loading the bundle, opening its editor (drawn), closing it, deleting the
//                   instance and unloading (main then returns; editor-cycles-undrawn: the editor closed as soon as
//                   it opened, before its first frame),
//   x-errors        a host with an X error handler and a display connection of its own opens the editor and
//                   causes an error on its connection: its handler must see it ("... did not reach the host's
//                   handler" otherwise, status 2); then the editor is closed, the instance deleted and the bundle
//                   unloaded: the handler must be the current one again, and see the next error,
//   x-error-second-copy  two copies of the bundle with editors open; the first is closed and unloaded, then the
//                   host destroys the window it gave the second editor before closing it: the second copy's
//                   requests fail on its own display connection (main then returns).
//   editor-opens    one load, its editor opened (drawn) and closed 1,000 times in the host's window, while the
//                   host loads 100 libraries of its own, one every tenth open with the editor shown, and keeps
//                   them (main then returns).
//   cancel          threads of the host's cancelled (pthread_cancel, deferred) while they wait inside the plug-in's
//                   calls: a state's save and restore with the message thread held still (the cancellation then
//                   comes before the call can end), and a large state's save and restore under way; each thread
//                   must end by the cancellation ("cancelled in <call>: inside the call"), then another thread
//                   makes a state round trip and plays audio, the instance is deleted and the bundle unloaded
//                   (cancel-editor: the editor's opening in the host's window is cancelled first, the message
//                   thread held still; the editor is then opened (drawn) and closed again; a display is needed).
//   editor-open-exit  exit called from another thread --exit-after=MS after the editor's open call began (0 by
//                   default), while the main thread opens it in the host's window (with --null-parent: with no
//                   window, so that it makes one of its own) and waits for its frames: the exit meets the GL
//                   driver's load, its set-up or its first compiles.
//   editor-open-fork  a child forked by a thread of the host's --exit-after=MS after the editor's open call began
//                   (in the host's window), which calls exit, beside two threads of the host's a core that spin
//                   until it has ended; main returns once the child has ended and the editor has drawn itself (the
//                   parent's exit meets none of the editor's opening). The child leaves the sanitizer's leak check
//                   to the parent,
//   x-killed        the editor open (drawn) in the host's window, the plug-in's X connection killed from the
//                   host's own, as xkill does (XKillClient on the window the editor made in the host's); then the
//                   host plays until the plug-in says it lost the connection ("... lost its connection to the
//                   display ..."), closes the editor and opens it again, which is refused or draws itself
//                   ("editor after the loss: refused" or "drawn"), and main returns with the instance open,
//   x-killed-exit   the editor open (drawn) in the host's window, the plug-in's X connection killed as in
//                   "x-killed", beside two threads of the host's a core that spin to the process's end; the host
//                   plays on and main returns --exit-after=MS after the kill (0 by default), whether or not the
//                   plug-in has met the loss by then,
//   x-server-gone   likewise, but the X server ends: the host kills the server whose process id VEXLEY_QUIT_X_SERVER
//                   names (the test's own) and never uses its own connection again; after the second open the
//                   instance is deleted and the bundle unloaded before main returns,
//   window-gone     the editor open (drawn) in the host's window, which the host then destroys (the editor's own
//                   window inside it goes with it; the plug-in's X connection lives on), as a host does that tears
//                   its windows down before its plug-ins, beside two threads of the host's a core that spin to the
//                   process's end; the host plays on and main returns --exit-after=MS after the destroy (0 by
//                   default) with the editor open (window-gone-close: closed first).
// A handler that calls exit does so only where its thread holds no lock of the C library's (see
// mayExitWhereInterrupted); elsewhere it lets the signal pass, and the next one is sent. Threads of ours hold
// the host's signals: a handler that runs on one says so ("a signal of the host's landed on a thread of ours").
// A KIND is "message" (the plug-in's message thread), "loader" (its state loader, found as the thread that
// starts when states keep coming: its name is longer than the system keeps), "searcher" (the preset searcher,
// likewise, during a pass over a large preset folder), or a thread's name as the system shows it.
//
// With --library-change the host first steps to the next preset by program changes through its MIDI input,
// which makes the plug-in's searcher list the user's presets in the library; the test left a preset ("Quit
// Marker") loose in the user's preset folder, which the pass moves into its pack. With --user-data it also
// opens the editor in a window of its own (it needs a display and xdotool) and does what a user does there: a
// MIDI learn (the "Midi Learn" menu of a knob, then a controller through the MIDI input) and a favourite (the
// favourites row's first slot), then closes the editor. It says what it made ("learnt: <id> from controller
// 21"). With --editor-left-open (which implies --user-data) it also picks a colour scheme (the main menu's
// "Change Colors", then the hue) and drags the editor's corner out ("hue picked: <h>", "editor size: <w> x <h>"),
// and leaves the editor open in its window for whatever ends the process. The test then reads the user's files
// after the process has ended.
//
// With --host-exit-entries=N the host registers N exit handlers of its own before it loads the bundle: the C
// library keeps them in blocks of 32, so over N = 0 … 31 the bundle's fall at every place in a block.
//
// With --slow-driver the host first loads a library that slows the GL driver's compiler (programs/SlowDriver.cpp)
// into its global scope, as an LD_PRELOAD would put it there, so that its set-up and each compile take as long as
// on a slow machine.
//
// With --say-when-gone a process of the host's own says when the host has gone (below), after its last words.
//
// Usage: vexley-quit-host <bundle> <way> [--thread=KIND] [--library-change] [--user-data] [--editor-left-open]
//        [--host-exit-entries=N] [--exit-after=MS] [--null-parent] [--slow-driver] [--say-when-gone] [<go-file>].
// Exit status 0 once the instance has run; 2 when it could not, 3 when a forked child did not end at once with
// status 0, 4 when this machine does not let a process hold one of its threads still (ptrace), 5 when a forked
// child waited in a GL library's own end for a lock a thread held at the fork (it says where; see
// waitsInAGLLibrarysEnd). With a go-file
// it waits until that file exists before it quits (the test lets the plug-in's calls to the service or an
// install begin first).
//
// Whatever the host left open, the process must end with that status and nothing said by a sanitizer. Its
// last exit handler, which runs after every static of the bundle has gone, names the threads that are not the
// host's own and still run at that moment ("threads at the end: <name>|<name>|"): a thread that called exit is
// left out, by its id, and so is one already in the system's last steps of its end. It says how long the exit
// took from its beginning (main's return or the first call of exit) to that moment ("exit took <n> ms"), and
// when it began on the system's monotonic clock ("exit began at <n> ns in <pid>"). The test times the process's
// end from there: with --say-when-gone, a process of the host's own says when it has gone ("process <pid> gone
// at <n> ns"; for a forked child, its parent says it), and the sanitizer build says how long its leak check
// took ("leak check took <n> ns in <pid> from <n> ns") and how long, since the exit began, it took to take back
// its record of the modules' globals at their ends ("globals taken back in <n> ns in <pid>"), both left out, as
// is the time the process waited for the disk once the exit had begun ("the disk took <n> ns in <pid>": the
// spans of its fsync, fdatasync and syncfs calls, each counted once however many threads waited; "exit took" leaves it
// out too). A
// host thread that loads the bundle while the process exits says when the loader let the bundle go ("bundle
// mapped at <n> ns in <pid>"): the process's end waits for the loader, and is timed from there when that came
// later (no module's end comes between: the loader holds its lock for both).
// The ways that make many instances, reload the bundle or open its editor again and again say how far they have
// come as they go ("done: <n> <what>"), and count the process's exit handlers, as the C library
// keeps them, by the module that registered them ("exit handlers after <n> <what>: <count> (<module>=<count>
// ...)"), and the heap in use ("heap in use after <n> <what>: <bytes>"); the editor's cycles the process's
// resident memory too ("resident after <n> <what>: <bytes>").

#include "ExitHandlerCount.h"
#include "HungExitStack.h"
#include "QuitKeptWork.h"
#include "QuitThreads.h"
#include "QuitUserSteps.h"

#include "hosttool/HostWindow.h"
#include "hosttool/HostedPlugin.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <GL/glx.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <malloc.h>
#include <link.h>
#include <pthread.h>
#include <sched.h>
#include <ucontext.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
using namespace vexley::quithost;
using vexley::host::Chunk;
using vexley::host::HostedEffect;
using vexley::host::HostWindow;
using vexley::host::PluginLibrary;

// Kept in static storage, as a host keeps its session: what it leaves open stays reachable at exit.
PluginLibrary* library = nullptr;
HostedEffect* instance = nullptr;
HostWindow* volatile editorWindow = nullptr; // volatile: kept (and seen by a leak check) though never read

// The "statics" way: the library first, so that it is destroyed last and unloads the bundle.
std::unique_ptr<PluginLibrary> staticLibrary;
std::unique_ptr<HostedEffect> staticInstance;

std::atomic<bool> lastHandlerRunning { false };
std::atomic<bool> lastHandlerSaid { false };
std::atomic<long long> exitBeganNs { -1 };
long long monotonicNs() noexcept
{
    timespec now {};
    clock_gettime (CLOCK_MONOTONIC, &now);
    return (long long) now.tv_sec * 1000000000LL + now.tv_nsec;
}

/** The spans in which the process waited for the disk (an fsync, fdatasync or syncfs) once its exit had begun, each
    from the exit's beginning at the earliest. The user's files are written through to the disk before the end
    lets them go, and on a disk other programs keep busy one such wait alone can last most of a second: that is
    the machine's time, not the end's, and it is left out of the time the exit takes, as the sanitizer's leak
    check is. Lock-free and allocation-free: the waits come on the end's own thread. A span past the last kept
    is not counted, which leaves the time longer, never shorter. */
constexpr int diskWaitsKept = 1024;
std::atomic<long long> diskWaitFrom[diskWaitsKept];
std::atomic<long long> diskWaitTo[diskWaitsKept]; // 0 until the span is whole
std::atomic<int> diskWaitsNoted { 0 };

void noteDiskWait (long long from, long long to) noexcept
{
    const long long began = exitBeganNs.load();
    if (began < 0 || to <= began)
        return;
    const int i = diskWaitsNoted.fetch_add (1);
    if (i >= diskWaitsKept)
        return;
    diskWaitFrom[i] = std::max (from, began);
    diskWaitTo[i] = to;
}

/** How long the process waited for the disk between the exit's beginning and `now`: the union of the noted
    spans (two threads waiting at once count once). Runs in the last exit handler; allocates nothing. */
long long diskWaitedNs (long long now) noexcept
{
    static long long from[diskWaitsKept], to[diskWaitsKept];
    int count = 0;
    for (int i = 0, noted = std::min (diskWaitsNoted.load(), diskWaitsKept); i < noted; ++i)
        if (const long long end = std::min (diskWaitTo[i].load(), now); end > 0 && end > diskWaitFrom[i].load())
        {
            from[count] = diskWaitFrom[i].load();
            to[count++] = end;
        }
    // By beginning (insertion: a few spans), then merged.
    for (int i = 1; i < count; ++i)
        for (int j = i; j > 0 && from[j] < from[j - 1]; --j)
        {
            std::swap (from[j], from[j - 1]);
            std::swap (to[j], to[j - 1]);
        }
    long long waited = 0, spanFrom = 0, spanTo = -1;
    for (int i = 0; i < count; ++i)
    {
        if (from[i] > spanTo)
        {
            waited += std::max (0LL, spanTo - spanFrom);
            spanFrom = from[i];
            spanTo = to[i];
        }
        else
            spanTo = std::max (spanTo, to[i]);
    }
    return waited + std::max (0LL, spanTo - spanFrom);
}

/** Marks the beginning of the process's exit, once: main's return or the first call of exit. */
void exitBegins() noexcept
{
    long long notYet = -1;
    exitBeganNs.compare_exchange_strong (notYet, monotonicNs());
}

/** Calls exit, noted first. May run in a signal handler. */
[[noreturn]] void exitHere() noexcept
{
    exitCallers.add (currentTid());
    exitBegins();
    std::exit (0);
}

/** Whether the host's thread creation looks up the code each new thread starts in (the "scan-unload" way). */
std::atomic<bool> threadCreationLooksItselfUp { false };

int fail (const std::string& why)
{
    std::fprintf (stderr, "vexley-quit-host: %s\n", why.c_str());
    return 2;
}

void writeOut (const char* text) noexcept
{
    for (size_t left = std::strlen (text); left > 0;)
    {
        const ssize_t n = write (STDERR_FILENO, text, left);
        if (n <= 0)
            return;
        text += n;
        left -= (size_t) n;
    }
}

bool saysWhenGone = false; // with --say-when-gone
bool leakCheckHere = true; // false in a forked child that leaves the sanitizer's leak check to its parent

/** Says on the output that the process `pid` has gone, at this moment. */
void sayGone (int pid) noexcept
{
    char line[96];
    std::snprintf (line, sizeof (line), "process %d gone at %lld ns\n", pid, monotonicNs());
    writeOut (line);
}

/** Says when this process has gone, from a process of its own forked at the start: it waits on a pipe whose only
    writers are this process (and a child it forks without a new program), which reads as ended once the system
    has closed the process's files, its very end. The test times the process's end by it, not by the programs
    around the host (a display server that shuts down after it). */
void watchForTheProcesssEnd()
{
    saysWhenGone = true;
    int ends[2];
    if (pipe2 (ends, O_CLOEXEC) != 0)
        return;
    const int watched = (int) getpid();
    const pid_t watcher = fork();
    if (watcher == 0)
    {
        close (ends[1]);
        char byte = 0;
        while (read (ends[0], &byte, 1) < 0 && errno == EINTR)
        {
        }
        sayGone (watched);
        _exit (0); // nothing of the host's to end here: a copy of it
    }
    close (ends[0]);
    if (watcher < 0)
        close (ends[1]);
    // Otherwise the writing end stays open for as long as this process lives.
}

#if defined(__SANITIZE_ADDRESS__)
} // namespace

/** The sanitizer's leak check runs where the host can time it (atTheLastEntry), not at its own exit entry. */
extern "C" const char* __asan_default_options()
{
    return "leak_check_at_exit=0";
}

namespace
{
/** How long the sanitizer took, since the exit began, to take back its record of each instrumented module's
    globals (see __asan_unregister_globals below). */
std::atomic<long long> globalsTakenBackNs { 0 };

using TakeBack = void (*) (void*, size_t);
std::atomic<TakeBack> sanitizersTakeBack { nullptr }; // looked up before main, before any module can end
} // namespace

/** The sanitizer's own step at each instrumented module's end, called by the module's last destructor (at the
    exit, or when the module is unloaded): it takes back its record of the module's globals and marks their
    memory again. The bundle has hundreds of thousands of them, and on a busy machine that step alone can take
    seconds, which a build without the sanitizer does not have: it is timed here, once the exit has begun, and
    left out of the time the exit takes, as the leak check is. Exported, so that each module's call reaches it
    before the sanitizer. */
extern "C" void __asan_unregister_globals (void* globals, size_t count)
{
    const long long from = monotonicNs();
    if (const auto next = sanitizersTakeBack.load())
        next (globals, count);
    const long long began = exitBeganNs.load();
    if (began >= 0 && from >= began)
        globalsTakenBackNs += monotonicNs() - from;
}

namespace
{
/** The process's last exit entry in the sanitizer build: registered before main by the program's start-up, after
    only the sanitizer's own. It runs the sanitizer's leak check, which would otherwise come next, and says how long
    that took: the check is not the process's work, and the test leaves it out of the time the exit takes. The
    modules' ends, the bundle's unload among them, come after it. */
void atTheLastEntry (void*)
{
    // The last exit handler blocked every signal for the rest of the process; the check's tracer, a clone of this
    // thread, inherits the mask, and a fault in it with the fault's signal blocked kills it before it can say it
    // is done, which leaves this thread waiting for it for ever. The faults' signals are let through again.
    sigset_t faults;
    sigemptyset (&faults);
    for (int s : { SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP })
        sigaddset (&faults, s);
    pthread_sigmask (SIG_UNBLOCK, &faults, nullptr);

    char line[96];
    if (leakCheckHere)
    {
        const long long from = monotonicNs();
        __lsan_do_leak_check();
        std::snprintf (line, sizeof (line), "leak check took %lld ns in %d from %lld ns\n", monotonicNs() - from, (int) getpid(), from);
        writeOut (line);
    }
    std::snprintf (line, sizeof (line), "globals taken back in %lld ns in %d\n", globalsTakenBackNs.load(), (int) getpid());
    writeOut (line);
}

/** Registers atTheLastEntry with the C library itself (the registration the host counts comes later in the
    start-up). */
void registerTheLastEntry()
{
    using Registration = int (*) (void (*) (void*), void*, void*);
    if (auto next = reinterpret_cast<Registration> (dlsym (RTLD_NEXT, "__cxa_atexit")))
        next (atTheLastEntry, nullptr, nullptr);
    sanitizersTakeBack = reinterpret_cast<TakeBack> (dlsym (RTLD_NEXT, "__asan_unregister_globals"));
}

[[maybe_unused]] __attribute__ ((section (".preinit_array"), used)) void (*registersTheLastEntry)() = registerTheLastEntry;
#endif

/** The last exit handler (registered first): by now every static of the bundle has gone. It waits for no
    thread: what still runs at this moment outlived them. */
void atTheLastExitHandler()
{
    // Nothing may cut this handler short now: a signal whose handler exits would end the process before it said
    // anything.
    sigset_t all;
    sigfillset (&all);
    pthread_sigmask (SIG_BLOCK, &all, nullptr);
    lastHandlerRunning = true;
    const long long now = monotonicNs();

    static Task tasks[512];
    const int count = runningTasks (tasks, 512);
    static char line[8192];
    std::snprintf (line, sizeof (line), "threads at the end: ");
    for (int i = 0; i < count; ++i)
    {
        if (! isOurs (tasks[i]))
            continue;
        const size_t used = std::strlen (line);
        std::snprintf (line + used, sizeof (line) - used, "%s|", tasks[i].name);
    }
    const size_t used = std::strlen (line);
    std::snprintf (line + used, sizeof (line) - used, "\n");
    writeOut (line);

    const long long began = exitBeganNs.load();
    const long long disk = diskWaitedNs (now);
    if (began >= 0)
        std::snprintf (line, sizeof (line), "exit took %lld ms\nexit began at %lld ns in %d\nthe disk took %lld ns in %d\n",
                       std::max (0LL, now - began - disk) / 1000000LL, began, (int) getpid(), disk, (int) getpid());
    else
        std::snprintf (line, sizeof (line), "exit took ? ms (its beginning was not seen)\n");
    writeOut (line);
    lastHandlerSaid = true;
}

/** Registered before the last exit handler, so taken after it: a second thread that called exit meanwhile finds
    it and waits for the last handler's words. Without it, that thread would find the list empty and end the
    process while the last handler still spoke (two threads that exit at once). */
void afterTheLastExitHandler()
{
    while (! lastHandlerSaid)
        sched_yield();
}

/** Says how far a long way has come ("done: <n> <what>"): the test takes a long silence for a hang. */
void sayHowFar (int done, const char* what)
{
    std::fprintf (stderr, "done: %d %s\n", done, what);
}

/** Says which step a way has reached ("step: <what>"): a hang's output then shows where it stood. */
void sayStep (const char* what)
{
    std::fprintf (stderr, "step: %s\n", what);
}

void sayCounts (int made, const char* what)
{
    std::fprintf (stderr, "exit handlers after %d %s: %s\n", made, what, liveExitHandlers().c_str());
    std::fprintf (stderr, "heap in use after %d %s: %zu\n", made, what, heapInUse());
}

/** The memory the process holds resident, in bytes, once the allocator has given back what it keeps free:
    what the process still uses, not what the allocator keeps at hand (it keeps a freed large block, and the
    free space around blocks still in use, for the next ones). */
size_t residentInUse()
{
    malloc_trim (0);
    std::ifstream statm ("/proc/self/statm");
    size_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * (size_t) sysconf (_SC_PAGESIZE);
}

//==============================================================================
volatile std::sig_atomic_t signalsReceived = 0;
void countSignal (int) { signalsReceived = signalsReceived + 1; }

// The code of the plug-in and of the audio-file readers its scan uses, in memory: a thread interrupted there
// holds no lock of the C library's, its loader's or its C++ runtime's (an allocation, a lookup, a stream).
struct CodeRange
{
    uintptr_t begin, end;
};
CodeRange safeCode[64];
int safeCodeRanges = 0;

/** Notes where that code lies (executable segments): before a signal's handler may exit. */
void noteTheBundlesCode (const std::string& bundlePath)
{
    // Kept where nothing is registered for the exit: an exit handler of the host's made after the bundle's
    // would be the newest, and two threads that exit at once would run it side by side with the bundle's (the
    // C library's list of them is not made for that; see the "two-exits" way).
    static char bundleName[256];
    std::snprintf (bundleName, sizeof (bundleName), "%s", bundlePath.substr (bundlePath.find_last_of ('/') + 1).c_str());
    safeCodeRanges = 0;
    dl_iterate_phdr (
        [] (dl_phdr_info* info, size_t, void*) {
            const char* path = info->dlpi_name != nullptr ? info->dlpi_name : "";
            const char* slash = std::strrchr (path, '/');
            const std::string name = slash != nullptr ? slash + 1 : path;
            bool safe = name == bundleName;
            for (const char* reader : { "libsndfile", "libFLAC", "libvorbis", "libogg", "libopus", "libmpg123", "libmp3lame" })
                safe = safe || name.rfind (reader, 0) == 0;
            for (int i = 0; safe && i < info->dlpi_phnum && safeCodeRanges < 64; ++i)
                if (info->dlpi_phdr[i].p_type == PT_LOAD && (info->dlpi_phdr[i].p_flags & PF_X) != 0)
                    safeCode[safeCodeRanges++] = { info->dlpi_addr + info->dlpi_phdr[i].p_vaddr,
                                                   info->dlpi_addr + info->dlpi_phdr[i].p_vaddr + info->dlpi_phdr[i].p_memsz };
            return 0;
        },
        nullptr);
}

/** Whether a handler may call exit where the signal interrupted its thread: in a wait in the system that the
    signal cut short, or in that code. Anywhere else (an allocation in the C library, say) the thread may hold
    a lock that the exit's work would then wait on for good, which no plug-in could prevent: the signal is let
    pass and sent again. */
bool mayExitWhereInterrupted (const void* context) noexcept
{
#if defined(__x86_64__)
    const auto& registers = static_cast<const ucontext_t*> (context)->uc_mcontext.gregs;
    const auto* at = reinterpret_cast<const unsigned char*> (registers[REG_RIP]);
    // Just after a system call: one that a signal cut short, or one that gave a count of bytes or a file (calls
    // that map memory, which an allocation makes holding its lock, give an address or nothing).
    const auto result = registers[REG_RAX];
    const bool afterASystemCall = at[-2] == 0x0f && at[-1] == 0x05;
    if (afterASystemCall && (result == -EINTR || (result > 0 && result < 65536)))
        return true;
    for (int i = 0; i < safeCodeRanges; ++i)
        if ((uintptr_t) at >= safeCode[i].begin && (uintptr_t) at < safeCode[i].end)
            return true;
    return false;
#else
    (void) context;
    return true;
#endif
}

void exitWhereItIsSafe (int, siginfo_t*, void* context)
{
    if (mayExitWhereInterrupted (context))
        exitHere();
}

/** A handler as hosts install for a signal that ends them: it exits on whichever thread takes the signal. */
void exitOnTheHostsThread (int)
{
    if (! hostThreads.holds (currentTid()))
        writeOut ("a signal of the host's landed on a thread of ours\n");
    exitHere();
}

/** Holds `number` on the calling thread, or lets it in again. */
void holdSignal (int number, bool held)
{
    sigset_t set;
    sigemptyset (&set);
    sigaddset (&set, number);
    pthread_sigmask (held ? SIG_BLOCK : SIG_UNBLOCK, &set, nullptr);
}

void installHandler (int signal, void (*handler) (int), int flags)
{
    struct sigaction action
    {
    };
    action.sa_handler = handler;
    sigemptyset (&action.sa_mask);
    action.sa_flags = flags;
    sigaction (signal, &action, nullptr);
}

/** A handler that exits where that is safe (see mayExitWhereInterrupted); no SA_RESTART, so that a wait gives up. */
void installExitingHandler (int signal)
{
    struct sigaction action
    {
    };
    action.sa_sigaction = &exitWhereItIsSafe;
    sigemptyset (&action.sa_mask);
    action.sa_flags = SA_SIGINFO;
    sigaction (signal, &action, nullptr);
}

/** Sends `signal` to `target` again and again once `start` is set, until the last exit handler runs. */
std::thread signalSender (pthread_t target, int signal, std::atomic<bool>& start)
{
    return hostThread ([target, signal, &start] {
        while (! start)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        while (! lastHandlerRunning)
        {
            pthread_kill (target, signal);
            std::this_thread::sleep_for (std::chrono::microseconds (200));
        }
    });
}

/** In a sanitizer build, the child's leak check at its exit would count what the parent's threads held on
    their stacks as lost (the child has none of those threads, and their stacks are plain mappings to it):
    every writable mapping it inherited counts as a root. That leaves the child's check nothing to find; the
    parent's check, with its threads, is the one that counts. */
void inheritedMemoryIsNoLeak()
{
#if defined(__SANITIZE_ADDRESS__)
    std::ifstream maps ("/proc/self/maps");
    for (std::string line; std::getline (maps, line);)
    {
        unsigned long begin = 0, end = 0;
        char permissions[5] {};
        // The sanitizer's own shadow is a writable mapping too, of terabytes: left out, or the check never ends.
        if (std::sscanf (line.c_str(), "%lx-%lx %4s", &begin, &end, permissions) == 3 && permissions[0] == 'r' && permissions[1] == 'w'
            && line.find ('[') == std::string::npos && line.find ('/') == std::string::npos && end - begin < (256ul << 20))
            __lsan_register_root_region (reinterpret_cast<const void*> (begin), end - begin);
    }
#endif
}

/** Where a child that hangs in its exit waits, from its stack (gdb, where installed), which it tells: true when
    the wait is a GL library's own (libglvnd's, the driver's), in the process's end, on a lock a thread held at the
    fork. Such a child is what POSIX leaves to async-signal-safe calls: a program that draws with the driver and
    forks meets it without any code of ours. A wait on anything else (the C library's exit list, the display's
    lock, a lock of the bundle's) is not this (HungExitStack.h). */
bool waitsInAGLLibrarysEnd (pid_t child)
{
    // Each frame with its address, which the child's mappings turn into the library it lies in (gdb leaves out
    // the address of an inlined frame, and the library of a frame whose source it knows).
    const auto command = "command -v gdb >/dev/null && timeout 120 gdb -nx -batch -p " + std::to_string ((long) child)
                         + " -ex 'set print frame-info location-and-address' -ex 'thread apply all bt' </dev/null 2>&1";
    std::string stack;
    if (FILE* gdb = popen (command.c_str(), "r"))
    {
        char buffer[4096];
        for (size_t n; (n = std::fread (buffer, 1, sizeof (buffer), gdb)) > 0;)
            stack.append (buffer, n);
        pclose (gdb);
    }
    std::fputs (stack.c_str(), stderr);
    std::ifstream mapsFile ("/proc/" + std::to_string ((long) child) + "/maps");
    const std::string maps ((std::istreambuf_iterator<char> (mapsFile)), std::istreambuf_iterator<char>());
    return vexley::quithost::waitsInAGLLibrarysEnd (stack, maps);
}

/** Forks a child that calls exit and waits for it; 3 when it hung in its exit or ended otherwise than with
    status 0, 5 when it waited in a GL library's own end (above). `leakCheck`: the child runs the sanitizer's leak
    check at its end. */
int forkAChildThatExits (bool leakCheck = true)
{
    const pid_t child = fork();
    if (child < 0)
        return fail ("fork failed");
    if (child == 0)
    {
        leakCheckHere = leakCheck;
        if (leakCheck)
            inheritedMemoryIsNoLeak();
        exitHere();
    }

    // The child is given far longer than it needs (the leak check of the sanitizer build goes over all the memory
    // it inherited, which took over 20 s on a loaded machine; without it the exit takes milliseconds); one still
    // there has hung in its exit.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds (leakCheck ? 300 : 60);
    int status = 0;
    while (waitpid (child, &status, WNOHANG) == 0)
    {
        if (std::chrono::steady_clock::now() > end)
        {
            const bool theGLLibrarys = waitsInAGLLibrarysEnd (child);
            kill (child, SIGKILL);
            waitpid (child, &status, 0);
            if (theGLLibrarys)
            {
                std::fprintf (stderr, "vexley-quit-host: the forked child waited in a GL library's own end or on the C library's exit list, for a lock "
                                      "a thread held at the fork\n");
                return 5;
            }
            std::fprintf (stderr, "vexley-quit-host: the forked child hung in its exit\n");
            return 3;
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
    if (saysWhenGone)
        sayGone ((int) child);
    if (! WIFEXITED (status) || WEXITSTATUS (status) != 0)
    {
        std::fprintf (stderr, "vexley-quit-host: the forked child ended with status %d\n", status);
        return 3;
    }
    return 0;
}

/** Exits from a thread of the host's once `ready` holds, while the calling (main) thread waits for it. */
template <typename Ready>
void exitFromAnotherThread (Ready&& ready)
{
    auto quitter = hostThread ([ready = std::forward<Ready> (ready)] {
        while (! ready())
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        exitHere();
    });
    quitter.join(); // never returns: the process ends meanwhile
}

/** Keeps the thread of the kind busy, or brings it, from the host's side; nothing for kinds that are always
    there. */
void workFor (const std::string& kind, const std::vector<Chunk>& state)
{
    if (kind == "loader")
        hostThread ([state] {
            for (;;)
                instance->restoreState (state);
        }).detach();
    if (kind == "searcher")
    {
        // The first list the plug-in makes sets off a pass over the user's presets, which the test made many;
        // the step's loader has ended once the step is applied, and the searcher goes on.
        processMidi (*instance, { midiPacket (0xC0, 0, 0, 2) });
        processMidi (*instance, { midiPacket (0xC0, 1, 0, 2) });
        instance->settle();
    }
}

/** fail(), unless the process has begun to exit meanwhile (a thread of ours took the signal while this one
    made the instance): what this thread then asks of the plug-in may be refused, and it waits for the end. */
int failUnlessExiting (const std::string& why)
{
    if (exitBeganNs.load() < 0)
        return fail (why);
    for (;;)
        pause();
}

/** A kind of thread that only the first instance's start brings (the library's): looked for from then on. */
bool comesWithTheStart (const std::string& kind) { return kind != "message" && kind != "JUCE Timer" && kind != "loader" && kind != "searcher"; }

/** Sends SIGUSR2 to a thread of ours of the kind until one is seen holding it, the signal waiting there; false
    when none came. */
bool directASignalAtAThreadOfOurs (const KindSearch& search)
{
    // The bound is for a thread that never comes, below the run's own.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds (240);
    while (std::chrono::steady_clock::now() < end && exitBeganNs.load() < 0)
    {
        Task task;
        if (const pid_t target = findThreadOfOurs (search); target != 0 && readTask (target, task)
                                                            && syscall (SYS_tgkill, getpid(), target, SIGUSR2) == 0
                                                            && signalWaitsOn (target, SIGUSR2))
        {
            std::fprintf (stderr, "a signal waits on %s\n", task.name);
            return true;
        }
        // Gone meanwhile, or it took the signal (and its handler exits): the next one is tried.
        std::this_thread::sleep_for (std::chrono::microseconds (200));
    }
    return false;
}

std::atomic<int> signalDirected { 0 }; // 1: it waits on a thread of ours; -1: no such thread came

/** Starts looking for a kind that comes with the first instance's start, before it is made. */
void huntFromTheStart (const std::string& kind)
{
    installHandler (SIGUSR2, &exitOnTheHostsThread, 0);
    hostThread ([kind] { signalDirected = directASignalAtAThreadOfOurs ({ kind, {} }) ? 1 : -1; }).detach();
}

/** Sends a signal whose handler exits to a thread of ours of the kind, which holds it: the process then ends the
    ordinary way, with the signal waiting there. */
int signalAThreadOfOurs (const std::string& kind, const std::vector<Chunk>& state)
{
    if (! comesWithTheStart (kind))
    {
        installHandler (SIGUSR2, &exitOnTheHostsThread, 0);
        KindSearch search { kind, unnamedThreadsOfOurs() };
        workFor (kind, state);
        signalDirected = directASignalAtAThreadOfOurs (search) ? 1 : -1;
    }
    waitFor ([] { return signalDirected.load() != 0 || exitBeganNs.load() >= 0; });
    if (exitBeganNs.load() >= 0) // it took the signal after all: the process ends meanwhile
        for (;;)
            pause();
    if (signalDirected.load() < 0)
        return fail ("no thread of the kind \"" + kind + "\" was seen holding the signal");
    exitBegins();
    return 0;
}

/** Opens the editor in a window the host keeps for the process's life (reachable from a static, as a host's
    session keeps it). */
bool openTheEditorForGood()
{
    editorWindow = new HostWindow (800, 600);
    return openTheEditor (*instance, *editorWindow);
}

/** The "fork-editor" way: children forked with the editor open, first with it drawn and still, then while it
    repaints. 0 when each ended at once with status 0. */
int forkWithTheEditorOpen()
{
    if (! openTheEditorForGood())
        return fail ("the editor did not open and draw itself (a display is needed)");
    int status = forkAChildThatExits();
    std::string moved;
    for (const auto& p : instance->parameters())
        if (moved.empty() && p.automatable && p.type == AAX_eParameterType_Continuous)
            moved = p.id;
    if (status != 0 || moved.empty())
        return status != 0 ? status : fail ("no parameter to move");

    // Each change moves a control in the editor, which repaints it.
    static std::atomic<bool> moving { true };
    auto mover = hostThread ([moved] {
        for (int i = 0; moving; ++i)
        {
            instance->setParameter (moved, i % 2 == 0 ? 0.1 : 0.9);
            instance->idle();
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
    });
    for (int i = 1; i <= 10 && status == 0; ++i)
    {
        status = forkAChildThatExits (false);
        sayHowFar (i, "forks while the editor repaints");
    }
    moving = false;
    mover.join();
    return status;
}

/** The host makes an OpenGL context of its own and draws with it: the driver is loaded and set up on the host's
    thread, and its shader compiler first runs on the plug-in's render thread. Both stay for the process's life. */
bool makeTheHostsOwnGLContext()
{
    void* gl = dlopen ("libGL.so.1", RTLD_NOW | RTLD_GLOBAL);
    Display* display = XOpenDisplay (nullptr);
    if (gl == nullptr || display == nullptr)
        return false;
    const auto chooseVisual = reinterpret_cast<XVisualInfo* (*) (Display*, int, int*)> (dlsym (gl, "glXChooseVisual"));
    const auto createContext = reinterpret_cast<GLXContext (*) (Display*, XVisualInfo*, GLXContext, Bool)> (dlsym (gl, "glXCreateContext"));
    const auto makeCurrent = reinterpret_cast<Bool (*) (Display*, GLXDrawable, GLXContext)> (dlsym (gl, "glXMakeCurrent"));
    const auto clear = reinterpret_cast<void (*) (GLbitfield)> (dlsym (gl, "glClear"));
    const auto finish = reinterpret_cast<void (*)()> (dlsym (gl, "glFinish"));
    if (chooseVisual == nullptr || createContext == nullptr || makeCurrent == nullptr || clear == nullptr || finish == nullptr)
        return false;
    int attributes[] = { GLX_RGBA, GLX_DOUBLEBUFFER, None };
    XVisualInfo* visual = chooseVisual (display, DefaultScreen (display), attributes);
    if (visual == nullptr)
        return false;
    XSetWindowAttributes windowAttributes {};
    const Window root = RootWindow (display, visual->screen);
    windowAttributes.colormap = XCreateColormap (display, root, visual->visual, AllocNone);
    const Window window = XCreateWindow (display, root, 0, 0, 64, 64, 0, visual->depth, InputOutput, visual->visual, CWColormap, &windowAttributes);
    GLXContext context = createContext (display, visual, nullptr, True);
    if (context == nullptr || ! makeCurrent (display, window, context))
        return false;
    clear (GL_COLOR_BUFFER_BIT);
    finish();
    return true;
}

/** Exits from a thread of the host's `ms` after the editor's open call began, while this thread opens it (in the
    host's window, made first, or with no parent) and then waits for the exit, touching nothing of its own that
    the exit may be taking down (its window system's libraries): the editor draws its first frames meanwhile. */
[[noreturn]] void exitAsTheEditorOpens (int ms, bool nullParent)
{
    if (! nullParent)
        editorWindow = new HostWindow (800, 600);
    const auto openCall = std::chrono::steady_clock::now();
    hostThread ([openCall, ms] {
        std::this_thread::sleep_until (openCall + std::chrono::milliseconds (ms));
        exitHere();
    }).detach();
    int width = 0, height = 0;
    if (! instance->openEditor (nullParent ? nullptr : editorWindow->nativeHandle(), width, height) && exitBeganNs.load() < 0)
        writeOut ("vexley-quit-host: the editor did not open (a display is needed)\n");
    for (;;)
        pause();
}

/** The "editor-open-fork" way: a thread of the host's forks a child that calls exit `ms` after the editor's open
    call began, while this thread opens it in the host's window, beside two threads of the host's a core that spin
    from the fork until the child has ended, as a loaded machine's other programs would. 0 when the child ended at
    once with status 0 and the editor drew itself. */
int forkAsTheEditorOpens (int ms)
{
    editorWindow = new HostWindow (800, 600);
    std::atomic<int> forked { -1 };
    const auto openCall = std::chrono::steady_clock::now();
    auto forker = hostThread ([openCall, ms, &forked] {
        std::this_thread::sleep_until (openCall + std::chrono::milliseconds (ms));
        std::atomic<bool> spinning { true };
        std::vector<std::thread> spinners;
        for (unsigned i = 0; i < 2 * std::max (1u, std::thread::hardware_concurrency()); ++i)
            spinners.push_back (hostThread ([&spinning] {
                while (spinning.load (std::memory_order_relaxed))
                {
                }
            }));
        forked = forkAChildThatExits (false);
        spinning = false;
        for (auto& spinner : spinners)
            spinner.join();
    });
    const bool drawn = openTheEditor (*instance, *editorWindow);
    forker.join();
    return drawn ? forked.load() : fail ("the editor did not open and draw itself (a display is needed)");
}

/** A library the host loads as it goes, one the bundle did not bring: loaded here, and kept. */
bool loadALibraryOfTheHosts()
{
    for (const char* name : { "libbenchmark.so.1debian", "libexpat.so.1", "libedit.so.2" })
        if (dlopen (name, RTLD_NOW | RTLD_NOLOAD) == nullptr && dlopen (name, RTLD_NOW) != nullptr)
            return true;
    return false;
}

/** Loads a copy of the bundle under another file name, with an instance that has become ready; false with the
    reason when it could not. */
bool loadTheBundlesCopy (const std::string& bundle, PluginLibrary*& copy, HostedEffect*& copysInstance, std::string& error)
{
    const char* home = std::getenv ("HOME");
    const std::string copyPath = std::string (home != nullptr ? home : "/tmp") + "/Vexley copy.so";
    {
        std::ifstream from (bundle, std::ios::binary);
        std::ofstream to (copyPath, std::ios::binary | std::ios::trunc);
        to << from.rdbuf();
        if (! to)
            return (error = "could not copy the bundle"), false;
    }
    copy = new PluginLibrary();
    if (! copy->load (copyPath, error))
        return false;
    copysInstance = new HostedEffect (*copy, 2, 48000.0);
    if (! copysInstance->isValid() || ! copysInstance->settle())
        return (error = "the copy's instance never became ready"), false;
    return true;
}

/** Two copies of the bundle under two file names, editors open on both while the host loads a library; then
    the editors close, the instances go and the copies are unloaded, in the order given. */
int twoCopiesWithEditors (const std::string& bundle, bool firstCopyFirst)
{
    std::string error;
    PluginLibrary* copy = nullptr;
    HostedEffect* copysInstance = nullptr;
    if (! loadTheBundlesCopy (bundle, copy, copysInstance, error))
        return fail (error);
    HostWindow firstWindow (800, 600), copysWindow (800, 600);
    if (! openTheEditor (*instance, firstWindow) || ! openTheEditor (*copysInstance, copysWindow))
        return fail ("the editors did not open and draw themselves (a display is needed)");
    if (! loadALibraryOfTheHosts())
        return fail ("no library to load");
    // The editors go on drawing a while with it loaded.
    std::this_thread::sleep_for (std::chrono::milliseconds (500));

    instance->closeEditor();
    copysInstance->closeEditor();
    delete std::exchange (instance, nullptr);
    delete copysInstance;
    PluginLibrary* order[] = { library, copy };
    if (! firstCopyFirst)
        std::swap (order[0], order[1]);
    for (auto* each : order)
    {
        if (! each->unload (error))
            return fail ("an unload was refused: " + error);
        delete each;
    }
    library = nullptr;
    exitBegins();
    return 0;
}

//==============================================================================
// X errors: the host's own display connection and handlers, and the plug-in's connection.
std::atomic<int> hostsXErrors { 0 };
int hostsXErrorHandler (Display*, XErrorEvent*)
{
    ++hostsXErrors;
    return 0;
}

/** Asks the X server for the name of an atom that does not exist, on `display`: a BadAtom error comes back. True
    when the host's handler saw it. */
bool causeABadAtom (Display* display)
{
    const int before = hostsXErrors.load();
    if (char* name = XGetAtomName (display, (Atom) 0x1fffffff))
        XFree (name);
    XSync (display, False);
    return hostsXErrors.load() > before;
}

/** A host with an X error handler and a display connection of its own opens the editor, then causes an error on
    its connection: its handler must see it. Once the editor is closed and the bundle unloaded, the handler is the
    current one again and still sees the errors. */
int hostsXErrorsWithTheEditor()
{
    XSetErrorHandler (&hostsXErrorHandler);
    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return fail ("no display");
    {
        HostWindow window (800, 600);
        if (! openTheEditor (*instance, window))
            return fail ("the editor did not open and draw itself (a display is needed)");
        if (! causeABadAtom (display))
            return fail ("an X error on the host's own display did not reach the host's handler while the editor was open");
        instance->closeEditor();
    }
    delete std::exchange (instance, nullptr);
    std::string error;
    if (! library->unload (error))
        return fail (error);
    delete std::exchange (library, nullptr);
    if (XSetErrorHandler (&hostsXErrorHandler) != &hostsXErrorHandler)
        return fail ("after the unload the host's X error handler was no longer the current one");
    if (! causeABadAtom (display))
        return fail ("after the unload an X error on the host's display did not reach the host's handler");
    XCloseDisplay (display);
    return 0;
}

/** Two copies of the bundle, both editors open; the first copy's closed and the copy unloaded. Then the host
    destroys the window it gave the second editor (the editor's own window inside it goes with it) before it
    closes that editor: the second copy's requests on its window fail on its display connection. */
int anXErrorOnTheSecondCopy (const std::string& bundle)
{
    std::string error;
    PluginLibrary* copy = nullptr;
    HostedEffect* copysInstance = nullptr;
    sayStep ("started");
    if (! loadTheBundlesCopy (bundle, copy, copysInstance, error))
        return fail (error);
    sayStep ("the copy loaded");
    auto copysWindow = std::make_unique<HostWindow> (800, 600);
    {
        HostWindow firstWindow (800, 600);
        if (! openTheEditor (*instance, firstWindow) || ! openTheEditor (*copysInstance, *copysWindow))
            return fail ("the editors did not open and draw themselves (a display is needed)");
        sayStep ("both editors drawn");
        instance->closeEditor();
    }
    delete std::exchange (instance, nullptr);
    if (! library->unload (error))
        return fail ("an unload was refused: " + error);
    delete std::exchange (library, nullptr);
    sayStep ("the first copy unloaded");

    copysWindow.reset();
    copysInstance->closeEditor(); // its window is gone: the errors come back by the time the copy's display closes
    delete copysInstance;
    sayStep ("the second editor closed on its destroyed window");
    if (! copy->unload (error))
        return fail ("an unload was refused: " + error);
    delete copy;
    sayStep ("the second copy unloaded");
    return 0;
}

/** Deletes the instance and unloads the bundle, as a host that closes its session does: 0, or the status of a
    refused unload. */
int deleteTheInstanceAndUnload()
{
    delete std::exchange (instance, nullptr);
    std::string error;
    if (! library->unload (error))
        return fail (error);
    delete std::exchange (library, nullptr);
    return 0;
}

/** Kills the client that made the editor's window inside the host's, as xkill kills it: the plug-in's X
    connection. False when there is no such window. */
bool killThePluginsXConnection()
{
    Display* display = XOpenDisplay (nullptr);
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (display == nullptr
        || ! XQueryTree (display, (Window) (uintptr_t) editorWindow->nativeHandle(), &root, &parent, &children, &count) || count == 0)
        return false;
    XKillClient (display, children[0]);
    XFree (children);
    XCloseDisplay (display);
    return true;
}

/** Ten seconds of silence through the instance, in blocks of 480. */
void playTenSeconds()
{
    vexley::audiofile::AudioData silence;
    silence.sampleRate = 48000.0;
    silence.channels.assign (2, std::vector<float> (480000, 0.0f));
    instance->processFile (silence, 480);
}

/** How the editor's window goes from under it while it draws. */
enum class WindowLoss
{
    connectionKilled, // the plug-in's X connection killed, as xkill kills it
    windowDestroyed   // the host's window destroyed, the editor's own inside it with it; the connection lives on
};

/** The "x-killed-exit" and "window-gone" ways: the editor open (drawn) in the host's window, which it then loses
    (above) beside two threads of the host's a core that spin to the process's end, as a loaded machine's other
    programs would; the host plays on, closes the editor when `closeTheEditor`, and returns from main
    --exit-after=MS after the loss, whether or not the plug-in has met it by then. */
int exitAfterTheEditorLosesItsWindow (WindowLoss loss, int ms, bool closeTheEditor)
{
    if (! openTheEditorForGood())
        return fail ("the editor did not open and draw itself (a display is needed)");
    for (unsigned i = 0; i < 2 * std::max (1u, std::thread::hardware_concurrency()); ++i)
        hostThread ([] {
            for (;;)
            {
            }
        }).detach();
    const auto lost = std::chrono::steady_clock::now();
    if (loss == WindowLoss::connectionKilled && ! killThePluginsXConnection())
        return fail ("no window of the editor's in the host's");
    if (loss == WindowLoss::windowDestroyed)
        delete std::exchange (editorWindow, nullptr); // destroyed on the host's own connection, which it closes
    playTenSeconds();
    if (closeTheEditor)
    {
        instance->closeEditor();
        sayStep ("the editor closed");
    }
    std::this_thread::sleep_until (lost + std::chrono::milliseconds (ms));
    return 0;
}

/** The editor open (drawn) in a window of the host's, the plug-in's X connection is lost: killed from a connection
    of the host's, as xkill kills a client, or (serverGone) the server ended. The window the host gave stays, as
    the host left it, and is never used again (with the server gone, the host's own connection is dead too). The
    host then plays until the plug-in says it met the loss, closes the editor and opens it again; with the server
    gone it then unloads the bundle. */
int loseThePluginsXConnection (bool serverGone)
{
    if (! openTheEditorForGood())
        return fail ("the editor did not open and draw itself (a display is needed)");
    if (serverGone)
    {
        const char* server = std::getenv ("VEXLEY_QUIT_X_SERVER");
        if (server == nullptr || std::atoi (server) <= 0 || kill ((pid_t) std::atoi (server), SIGKILL) != 0)
            return fail ("no X server to end (VEXLEY_QUIT_X_SERVER names its process)");
    }
    else if (! killThePluginsXConnection())
        return fail ("no window of the editor's in the host's");
    sayStep ("the plug-in's X connection lost");
    // The plug-in says when it has met the loss (and let its windows go): the host plays meanwhile.
    const auto told = [] {
        for (const auto& trace : library->traces())
            if (trace.find ("lost its connection to the display") != std::string::npos)
                return true;
        return false;
    };

    playTenSeconds();
    if (! waitFor (told))
        return fail ("the plug-in never said it lost its X connection");
    instance->closeEditor();

    // Opened again: in a new window of the host's, or with the server gone, in a window of the plug-in's own.
    HostWindow again (800, 600);
    int width = 0, height = 0;
    const bool opened = again.isValid() ? openTheEditor (*instance, again) : instance->openEditor (nullptr, width, height);
    std::fprintf (stderr, "editor after the loss: %s\n", opened ? "drawn" : "refused");
    instance->closeEditor();
    if (! serverGone)
        return 0;
    // The framework ends on the dead connection.
    return deleteTheInstanceAndUnload();
}

/** The user presses Ctrl-C twice: the main thread takes the first SIGINT and exits; the second comes while that
    exit runs, and no thread of the host's takes it (the main thread holds it in its handler, the sender holds
    it): it waits, and must not land on a thread of ours. */
[[noreturn]] void pressCtrlCTwice()
{
    installHandler (SIGINT, &exitOnTheHostsThread, 0);
    holdSignal (SIGINT, true); // the sender begins holding it too
    hostThread ([] {
        kill (getpid(), SIGINT);
        waitFor ([] { return exitBeganNs.load() >= 0; });
        kill (getpid(), SIGINT);
    }).detach();
    // Taken here only, in a wait: the handler exits where nothing is held.
    sigset_t waiting;
    pthread_sigmask (SIG_BLOCK, nullptr, &waiting);
    sigdelset (&waiting, SIGINT);
    for (;;)
        sigsuspend (&waiting); // the process ends meanwhile
}

/** A SIGTERM sent to the process while the host's threads hold it, for a while in which only a thread of ours
    could take it; then one of the host's lets it in and its handler exits there. */
[[noreturn]] void exitOnASignalToTheProcess()
{
    installHandler (SIGTERM, &exitOnTheHostsThread, 0);
    holdSignal (SIGTERM, true);
    static std::atomic<bool> sent { false };
    auto taker = hostThread ([] { // begins holding it, as the main thread does
        while (! sent.load())
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        for (int i = 0; i < 100 && signalWaitsForTheProcess (SIGTERM); ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        holdSignal (SIGTERM, false); // taken here, if it still waits
        for (;;)
            pause();
    });
    kill (getpid(), SIGTERM);
    sent = true;
    taker.join(); // never returns: the process ends meanwhile
    for (;;)
        pause();
}

/** Deletes the instance, holds a thread of ours of the kind still for longer than any limit a forced stop
    would use, and unloads the bundle meanwhile: the unload must wait for it. */
int unloadWithAThreadHeld (const std::string& kind, const std::vector<Chunk>& state)
{
    KindSearch search { kind, unnamedThreadsOfOurs() };
    workFor (kind == "loader" ? std::string() : kind, state); // a loader would need the instance
    pid_t target = 0;
    if (! waitFor ([&] { return (target = findThreadOfOurs (search)) != 0; }))
        return fail ("no thread of the kind \"" + kind + "\"");
    std::string error;
    Task held;
    readTask (target, held);
    // Held for less than the framework gives its own threads before it stops them by force (4 s), a way of
    // ending a thread that no code survives: the unload has to wait for the thread, not outlast it.
    const ThreadHeldStill hold (target, 3000);
    if (! hold.held)
    {
        std::fprintf (stderr, "vexley-quit-host: this machine does not let a process hold a thread of its own still (ptrace)\n");
        return 4;
    }
    delete std::exchange (instance, nullptr);
    const bool unloaded = library->unload (error);
    Task after;
    if (readTask (target, after) && after.running)
        std::fprintf (stderr, "vexley-quit-host: the unload returned while %s still ran\n", held.name);
    if (! unloaded)
        return fail ("the unload was refused: " + error);
    delete std::exchange (library, nullptr);
    return 0;
}

/** A signal whose handler exits, sent to the host's audio thread again and again while it runs process calls
    (it exits only inside the bundle's code, mostly within a call): the end must not wait for that call, which
    never returns. */
[[noreturn]] void exitInAProcessCall()
{
    installExitingHandler (SIGTERM);
    static std::atomic<int> blocks { 0 };
    static std::atomic<bool> playing { false };
    auto player = hostThread ([] {
        std::vector<float> left (64), right (64);
        const float* inputs[] { left.data(), right.data() };
        float* outputs[] { left.data(), right.data() };
        for (;;)
        {
            instance->process (inputs, outputs, 64);
            ++blocks;
        }
    });
    signalSender (player.native_handle(), SIGTERM, playing).detach();
    while (blocks.load() < 20)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    playing = true;
    player.join(); // never returns: the process ends meanwhile
    for (;;)
        pause();
}

/** Runs `call` on a thread of the host's and cancels that thread (deferred, as every thread starts) once it
    waits on a condition, which here only the plug-in's calls do: a cancellation point. Nothing but the
    cancellation ends the thread; true when it did so inside the call (else the host's own cancellation point
    after the call did, the call having returned first). */
bool cancelledInside (const std::function<void()>& call)
{
    std::atomic<pid_t> tid { 0 };
    std::atomic<bool> returned { false };
    auto thread = hostThread ([&] {
        tid = currentTid();
        call();
        returned = true;
        for (;;)
            pause();
    });
    // Looked for closely: a large state's call may take a few milliseconds only.
    while (! returned.load() && ! (tid.load() != 0 && waitsOnACondition (tid.load())))
        std::this_thread::yield();
    pthread_cancel (thread.native_handle());
    thread.join();
    return ! returned.load();
}

std::vector<Chunk> withAHeavyNode (std::vector<Chunk> state);

/** The "cancel" and "cancel-editor" ways (see the opening comment). */
int cancelInsideCalls (const std::vector<Chunk>& state, bool editorToo)
{
    const auto heavy = withAHeavyNode (state);
    std::vector<Chunk> saved;
    const auto save = [&saved] { instance->saveState (saved); };
    const auto restore = [&state] { instance->restoreState (state); };
    const auto restoreHeavy = [&heavy] { instance->restoreState (heavy); };
    const auto openEditor = [] {
        int width = 0, height = 0;
        instance->openEditor (editorWindow->nativeHandle(), width, height);
    };
    struct Case
    {
        const char* what;
        std::function<void()> call;
        bool messageThreadHeld;
    };
    std::vector<Case> cases { { "a state's save, the message thread held", save, true },
                              { "a state's restore, the message thread held", restore, true },
                              { "a large state's save", save, false },
                              { "a large state's restore", restoreHeavy, false } };
    if (editorToo)
    {
        editorWindow = new HostWindow (800, 600); // kept for the process's life, as openTheEditorForGood does
        cases.insert (cases.begin(), { "the editor's opening, the message thread held", openEditor, true });
    }
    for (const auto& c : cases)
    {
        if (! c.messageThreadHeld && instance->restoreState (heavy) != std::vector<AAX_Result> (heavy.size(), AAX_SUCCESS))
            return fail ("the large state was refused");
        std::unique_ptr<ThreadHeldStill> hold;
        if (c.messageThreadHeld)
        {
            pid_t message = 0;
            if (! waitFor ([&message] { return (message = findThreadOfOurs ({ "message", {} })) != 0; }))
                return fail ("no message thread");
            // Held between messages, never inside one: a lock it held there (the queue's, when a message is
            // posted) would keep the call from reaching its wait, the cancellation point, for the whole hold.
            for (int tries = 0;; ++tries)
            {
                hold = std::make_unique<ThreadHeldStill> (message, 240000);
                if (! hold->held)
                {
                    std::fprintf (stderr, "vexley-quit-host: this machine does not let a process hold a thread of its own still (ptrace)\n");
                    return 4;
                }
                if (waitsInAPoll (message))
                    break;
                hold->release();
                if (tries == 10000)
                    return fail ("the message thread was never held between its messages");
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
            }
        }
        const bool inside = cancelledInside (c.call);
        if (hold != nullptr)
            hold->release();
        std::fprintf (stderr, "cancelled in %s: %s\n", c.what, inside ? "inside the call" : "after the call returned");
        if (c.messageThreadHeld && ! inside)
            return fail (std::string ("the cancellation in ") + c.what + " came after the call returned");
    }
    if (editorToo)
    {
        instance->closeEditor(); // what the cancelled opening left
        if (! openTheEditor (*instance, *editorWindow))
            return fail ("the editor did not open and draw itself after the cancellation");
        instance->closeEditor();
    }

    // The instance goes on for another thread, and goes with nothing of it left counted or held.
    bool used = false;
    hostThread ([&] {
        std::vector<Chunk> again;
        used = instance->saveState (again) == AAX_SUCCESS && instance->restoreState (again) == std::vector<AAX_Result> (again.size(), AAX_SUCCESS);
        vexley::audiofile::AudioData silence;
        silence.sampleRate = 48000.0;
        silence.channels.assign (2, std::vector<float> (4800, 0.0f));
        instance->processFile (silence, 480);
        used = instance->settle() && used;
    }).join();
    if (! used)
        return fail ("the instance could not be used after the cancellations");
    return deleteTheInstanceAndUnload();
}

/** The host's crash reporter: says so, then passes the signal to whatever handled it before. */
struct sigaction beforeTheReporter;
void crashReporter (int signal, siginfo_t* info, void* context)
{
    writeOut ("crash reporter: SIGABRT\n");
    if ((beforeTheReporter.sa_flags & SA_SIGINFO) != 0)
        beforeTheReporter.sa_sigaction (signal, info, context);
    else if (beforeTheReporter.sa_handler != SIG_DFL && beforeTheReporter.sa_handler != SIG_IGN)
        beforeTheReporter.sa_handler (signal);
    // Back to the default; abort raises it again once this returns.
    std::signal (signal, SIG_DFL);
}

[[noreturn]] void abortAfterAnUnload()
{
    struct sigaction reporter
    {
    };
    reporter.sa_sigaction = &crashReporter;
    reporter.sa_flags = SA_SIGINFO;
    sigemptyset (&reporter.sa_mask);
    sigaction (SIGABRT, &reporter, &beforeTheReporter);

    delete std::exchange (instance, nullptr);
    std::string error;
    if (! library->unload (error))
        std::exit (fail (error));
    delete std::exchange (library, nullptr);
    std::abort();
}

/** Loads the bundle on a thread of the host's, as a scan does, while this (the main) thread calls exit after
    a delay that differs from run to run, so that the exit meets the load at any of its steps. */
[[noreturn]] void exitDuringALoad (const std::string& bundle)
{
    // The path outlives the exit's statics: the scan still reads it while the exit destroys them.
    static const std::string* const path = new std::string (bundle);
    static std::atomic<bool> counted { false };
    hostThread ([] {
        counted = true; // known as the host's from here on
        // Left to the process's end, as the exit finds them (held here, so that a leak check sees them kept).
        static std::atomic<PluginLibrary*> scanned { nullptr };
        static std::atomic<HostedEffect*> made { nullptr };
        // The loader holds its lock while it maps the bundle and runs its constructors, and the process's last
        // exit step (the loader's own) waits for that lock: the process cannot end before the mapping is done
        // (seconds for the sanitizer build on a loaded machine). The test times the end from the later of this
        // moment and the exit's beginning. The load below then finds the bundle mapped and goes on to its entry
        // points, which the exit meets as it meets a load at any other step.
        dlopen (path->c_str(), RTLD_NOW | RTLD_LOCAL);
        char line[96];
        std::snprintf (line, sizeof (line), "bundle mapped at %lld ns in %d\n", monotonicNs(), (int) getpid());
        writeOut (line);
        scanned = new PluginLibrary();
        std::string ignored;
        if (scanned.load()->load (*path, ignored))
            made = new HostedEffect (*scanned.load(), 2, 48000.0); // refused once the end has begun
    }).detach();
    while (! counted)
        std::this_thread::yield();
    std::this_thread::sleep_for (std::chrono::microseconds ((monotonicNs() / 1000) % 40000));
    exitHere();
}

/** A scan on a thread of the host's loads a copy of the bundle under another file name while this thread calls
    exit, once the copy's constructors have registered its end; the copy's start, which waits for the exit, is
    refused, and the scan unloads it (its own reference, taken first for the timing line, goes last). */
[[noreturn]] void exitDuringAScanThatUnloads (const std::string& bundle)
{
    const char* home = std::getenv ("HOME");
    static const std::string* const copy = new std::string (std::string (home != nullptr ? home : "/tmp") + "/Vexley scanned.so");
    {
        std::ifstream from (bundle, std::ios::binary);
        std::ofstream to (*copy, std::ios::binary | std::ios::trunc);
        to << from.rdbuf();
        if (! to)
            std::exit (fail ("could not copy the bundle"));
    }
    threadCreationLooksItselfUp = true;
    hostThread ([] {
        // As in exitDuringALoad: the process's end waits for the loader until the copy's constructors are done.
        void* mapped = dlopen (copy->c_str(), RTLD_NOW | RTLD_LOCAL);
        char line[96];
        std::snprintf (line, sizeof (line), "bundle mapped at %lld ns in %d\n", monotonicNs(), (int) getpid());
        writeOut (line);
        // The start comes once the exit has begun (on a loaded machine the main thread may see the copy's end
        // registered only after its constructors are done).
        waitFor ([] { return exitBeganNs.load() >= 0; });
        static PluginLibrary* const scanned = new PluginLibrary();
        std::string error;
        if (scanned->load (*copy, error)) // refused once the end has begun
            scanned->unload (error);
        if (mapped != nullptr)
            dlclose (mapped); // the last reference: the copy is unloaded here
    }).detach();
    if (! waitFor ([] { return exitHandlersRegisteredBy ("Vexley scanned.so") > 0; }))
        std::exit (fail ("the scanned copy never registered its end"));
    exitHere();
}

/** Calls exit inside a load on this thread: the constructor of a library of the host's does. */
[[noreturn]] void exitInsideALoad()
{
    exitCallers.add (currentTid());
    exitBegins();
    dlopen (VEXLEY_EXITING_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    const char* why = dlerror();
    std::exit (fail (std::string ("the exiting library did not end the process: ") + (why != nullptr ? why : "")));
}

/** Cycles of a host that shows the editor of each instance it loads: load, make an instance, open the editor
    in the host's window and let it draw (or, not `drawn`, close it at once, before its first frame), close it,
    delete the instance, unload. What a cycle leaves behind adds up; the counts come after the first cycles,
    which make what first use makes (the driver's set-up). */
int editorCycles (const std::string& bundle, bool drawn)
{
    std::string error;
    delete std::exchange (instance, nullptr);
    if (! library->unload (error))
        return fail (error);
    // The host's window and its display connection stay for every cycle, as a host's do: the server then never
    // sees its last client leave (a virtual server resets then, which takes a second).
    HostWindow window (800, 600);
    for (int cycle = 1; cycle <= 50; ++cycle)
    {
        const std::string where = "cycle " + std::to_string (cycle) + ": ";
        if (! library->load (bundle, error))
            return fail (where + error);
        instance = new HostedEffect (*library, 2, 48000.0);
        if (! instance->isValid())
            return fail (where + instance->errorText());
        int width = 0, height = 0;
        if (drawn ? ! openTheEditor (*instance, window) : ! instance->openEditor (window.nativeHandle(), width, height))
            return fail (where + "the editor did not open and draw itself (a display is needed)");
        instance->closeEditor();
        delete std::exchange (instance, nullptr);
        if (! library->unload (error))
            return fail (where + error);
        sayHowFar (cycle, "editor cycles");
        if (cycle == 10 || cycle == 30 || cycle == 50)
        {
            sayCounts (cycle, "editor cycles");
            std::fprintf (stderr, "resident after %d editor cycles: %zu\n", cycle, residentInUse());
        }
    }
    delete std::exchange (library, nullptr);
    return 0;
}

/** A host that keeps one instance and shows its editor again and again, loading libraries of its own as it
    goes (copies of one small library under names of their own, each kept once loaded): the process's exit
    handlers stay as they were after the first opens, whatever the host loads. Each open waits for the editor's
    first frame, and each close for the window to show none. */
int editorOpens()
{
    const char* home = std::getenv ("HOME");
    const std::string folder = std::string (home != nullptr ? home : "/tmp") + "/host libraries";
    if (mkdir (folder.c_str(), 0700) != 0 && errno != EEXIST)
        return fail ("could not make " + folder);
    std::vector<std::string> libraries;
    for (int i = 0; i < 100; ++i)
    {
        libraries.push_back (folder + "/libhost-" + std::to_string (i) + ".so");
        std::ifstream from (VEXLEY_HOSTS_LIBRARY, std::ios::binary);
        std::ofstream to (libraries.back(), std::ios::binary | std::ios::trunc);
        to << from.rdbuf();
        if (! to)
            return fail ("could not copy the host's library to " + libraries.back());
    }

    HostWindow window (800, 600);
    for (int open = 1; open <= 1000; ++open)
    {
        const std::string where = "open " + std::to_string (open) + ": ";
        if (! openTheEditor (*instance, window))
            return fail (where + "the editor did not open and draw itself (a display is needed)");
        if (open % 10 == 0 && dlopen (libraries[(size_t) open / 10 - 1].c_str(), RTLD_NOW | RTLD_LOCAL) == nullptr)
            return fail (where + dlerror());
        instance->closeEditor();
        if (! waitFor ([&window] { return ! window.showsPaintedFrame(); }))
            return fail (where + "the editor's frame stayed in the host's window after it closed");
        if (open % 10 == 0)
            sayHowFar (open, "editor opens");
        if (open == 100 || open == 500 || open == 1000)
            sayCounts (open, "editor opens");
    }
    return 0;
}

//==============================================================================
struct Options
{
    std::string bundle, way, threadKind, goFile;
    bool libraryChange = false, userData = false, editorLeftOpen = false, sayWhenGone = false, nullParent = false, slowDriver = false;
    int hostExitEntries = 0, exitAfterMs = 0;
};

bool parse (int argc, char** argv, Options& o)
{
    if (argc < 3)
        return false;
    o.bundle = argv[1];
    o.way = argv[2];
    for (int i = 3; i < argc; ++i)
    {
        const std::string a = argv[i];
        if (a.rfind ("--thread=", 0) == 0)
            o.threadKind = a.substr (9);
        else if (a == "--library-change")
            o.libraryChange = true;
        else if (a == "--user-data")
            o.userData = o.libraryChange = true;
        else if (a == "--editor-left-open")
            o.editorLeftOpen = o.userData = o.libraryChange = true;
        else if (a == "--say-when-gone")
            o.sayWhenGone = true;
        else if (a.rfind ("--host-exit-entries=", 0) == 0)
            o.hostExitEntries = std::clamp (std::atoi (a.c_str() + 20), 0, 1000);
        else if (a.rfind ("--exit-after=", 0) == 0)
            o.exitAfterMs = std::clamp (std::atoi (a.c_str() + 13), 0, 60000);
        else if (a == "--null-parent" || a == "--slow-driver")
            (a == "--null-parent" ? o.nullParent : o.slowDriver) = true;
        else if (a.rfind ("--", 0) != 0 && o.goFile.empty())
            o.goFile = a;
        else
            return false;
    }
    const std::set<std::string> ways { "open", "deleted", "unloaded", "statics", "atexit", "fork", "thread", "process",
                                       "state", "signal", "exit-in-exit", "two-exits", "making", "editor",
                                       "fork-editor", "state-load", "instances", "reloads", "exit-unload",
                                       "signal-thread", "unload-held", "killed", "two-copies-library",
                                       "process-signal", "crash-reporter", "load-exit", "editor-cycles", "ctrl-c",
                                       "ctrl-c-editor", "signal-editor", "host-gl", "two-copies",
                                       "two-copies-reversed", "x-errors", "x-error-second-copy", "editor-opens",
                                       "cancel", "cancel-editor", "scan-unload", "exit-in-load",
                                       "editor-cycles-undrawn", "editor-open-exit", "editor-open-fork", "x-killed",
                                       "x-server-gone", "x-killed-exit", "window-gone",
                                       "window-gone-close" };
    const bool needsKind = o.way == "signal-thread" || o.way == "unload-held";
    return ways.count (o.way) != 0 && needsKind == ! o.threadKind.empty();
}

/** Reads a compressed number of a binary value tree at `at` (a length byte, then that many bytes, least
    significant first); false past the end. */
bool readCompressed (const std::vector<uint8_t>& data, size_t& at, uint32_t& value)
{
    if (at >= data.size() || (data[at] & 0x7f) > 4 || at + 1 + (data[at] & 0x7f) > data.size())
        return false;
    const int bytes = data[at++] & 0x7f;
    value = 0;
    for (int i = 0; i < bytes; ++i)
        value |= (uint32_t) data[at++] << (8 * i);
    return true;
}

void putCompressed (std::vector<uint8_t>& data, uint32_t value)
{
    data.push_back (4);
    for (int i = 0; i < 4; ++i)
        data.push_back ((uint8_t) (value >> (8 * i)));
}

void putText (std::vector<uint8_t>& data, const std::string& text) { data.insert (data.end(), text.c_str(), text.c_str() + text.size() + 1); }

/** The state with one more child of the top tree: a node of many thousand children with a text each, which
    the plug-in reads and applies like any state (it keeps what it does not know). */
std::vector<Chunk> withAHeavyNode (std::vector<Chunk> state)
{
    for (auto& c : state)
    {
        if (c.id != AAX_FourCC ('j', 'u', 'c', 'e'))
            continue;
        // The top tree: its type, its properties (a name, then a value of a given length each), its child count.
        const auto& d = c.data;
        size_t at = 0;
        while (at < d.size() && d[at] != 0)
            ++at;
        uint32_t properties = 0, children = 0;
        if (++at > d.size() || ! readCompressed (d, at, properties))
            continue;
        bool readable = true;
        for (uint32_t i = 0; i < properties && readable; ++i)
        {
            while (at < d.size() && d[at] != 0)
                ++at;
            uint32_t length = 0;
            readable = ++at <= d.size() && readCompressed (d, at, length) && (at += length) <= d.size();
        }
        const size_t countAt = at;
        if (! readable || ! readCompressed (d, at, children))
            continue;

        std::vector<uint8_t> heavy (d.begin(), d.begin() + (long) countAt);
        putCompressed (heavy, children + 1);
        heavy.insert (heavy.end(), d.begin() + (long) at, d.end()); // its children end where the data ends
        putText (heavy, "quitPadding");
        putCompressed (heavy, 0);
        putCompressed (heavy, 20000);
        const std::string text (64, 'x');
        for (int i = 0; i < 20000; ++i)
        {
            putText (heavy, "node");
            putCompressed (heavy, 1);
            putText (heavy, "text");
            putCompressed (heavy, (uint32_t) text.size() + 2); // the type byte, the text and its end
            heavy.push_back (5);
            putText (heavy, text);
            putCompressed (heavy, 0);
        }
        c.data = std::move (heavy);
    }
    return state;
}
} // namespace

namespace
{
using Sync = int (*) (int);
std::atomic<Sync> nextFsync { nullptr }, nextFdatasync { nullptr }, nextSyncfs { nullptr };

Sync nextSync (std::atomic<Sync>& found, const char* name) noexcept
{
    if (found.load() == nullptr)
        found = reinterpret_cast<Sync> (dlsym (RTLD_NEXT, name));
    return found.load();
}

// Looked up before main (or at a library's first call before that): at the exit a lookup could wait for the
// loader, which the exiting thread may hold.
[[maybe_unused]] const bool syncsLookedUp = nextSync (nextFsync, "fsync") != nullptr && nextSync (nextFdatasync, "fdatasync") != nullptr
                                            && nextSync (nextSyncfs, "syncfs") != nullptr;

int timedSync (std::atomic<Sync>& found, const char* name, int fd) noexcept
{
    const Sync next = nextSync (found, name);
    if (next == nullptr)
        return (errno = ENOSYS), -1;
    const long long from = monotonicNs();
    const int result = next (fd);
    const int error = errno;
    noteDiskWait (from, monotonicNs());
    errno = error;
    return result;
}
} // namespace

/** The host's waits for the disk, exported so that the bundle's reach them too: each is timed (noteDiskWait). */
extern "C" int fsync (int fd) { return timedSync (nextFsync, "fsync", fd); }
extern "C" int fdatasync (int fd) { return timedSync (nextFdatasync, "fdatasync", fd); }
extern "C" int syncfs (int fd) { return timedSync (nextSyncfs, "syncfs", fd); }

/** The host's thread creation, exported so that the bundle's reaches it too. In the "scan-unload" way it looks
    up where each new thread starts, as a profiler or a crash reporter does; that waits while another thread
    loads or unloads a library. */
extern "C" int pthread_create (pthread_t* thread, const pthread_attr_t* attributes, void* (*start) (void*), void* argument) noexcept
{
    using Create = int (*) (pthread_t*, const pthread_attr_t*, void* (*) (void*), void*);
    static std::atomic<Create> next { nullptr };
    if (next.load() == nullptr)
        next = reinterpret_cast<Create> (dlsym (RTLD_NEXT, "pthread_create"));
    if (threadCreationLooksItselfUp.load())
    {
        Dl_info where {};
        dladdr (reinterpret_cast<void*> (start), &where);
    }
    return next.load() (thread, attributes, start, argument);
}

int main (int argc, char** argv)
{
    Options o;
    if (! parse (argc, argv, o))
        return fail ("usage: vexley-quit-host <bundle> <way> [--thread=KIND] [--library-change] [--user-data] "
                     "[--editor-left-open] [--host-exit-entries=N] [--exit-after=MS] [--null-parent] [--slow-driver] [--say-when-gone] [<go-file>]");
    if (o.slowDriver && dlopen (VEXLEY_SLOW_DRIVER_LIBRARY, RTLD_NOW | RTLD_GLOBAL) == nullptr)
        return fail (dlerror());
    if (o.sayWhenGone)
        watchForTheProcesssEnd();
    countAsHostThread();
    noteTheProgramsName();
    std::atexit (afterTheLastExitHandler);
    std::atexit (atTheLastExitHandler); // registered before any other but the one above, so it runs last but for it
    for (int i = 0; i < o.hostExitEntries; ++i)
        std::atexit ([] {});

    if (o.way == "load-exit")
        exitDuringALoad (o.bundle);

    std::string error;
    library = new PluginLibrary();
    if (! library->load (o.bundle, error))
        return fail (error);
    noteTheBundlesCode (o.bundle);
    if (o.way == "signal-thread" && comesWithTheStart (o.threadKind))
        huntFromTheStart (o.threadKind);

    instance = new HostedEffect (*library, 2, 48000.0);
    if (! instance->isValid())
        return failUnlessExiting (instance->errorText());

    std::vector<Chunk> state;
    if (instance->saveState (state) != AAX_SUCCESS || instance->restoreState (state) != std::vector<AAX_Result> (state.size(), AAX_SUCCESS))
        return failUnlessExiting ("the state round trip failed");
    vexley::audiofile::AudioData silence;
    silence.sampleRate = 48000.0;
    silence.channels.assign (2, std::vector<float> (4800, 0.0f));
    instance->processFile (silence, 480);
    if (! instance->settle())
        return failUnlessExiting ("the instance never became ready");

    if (o.way == "two-copies-library" && ! loadASecondCopy (o.bundle, error))
        return failUnlessExiting (error);

    if (o.libraryChange && ! makeWhatAUserMakes (*instance, o.userData, o.editorLeftOpen))
        return failUnlessExiting ("could not make what a user makes (a preset step, a MIDI learn, a favourite)");

    struct stat go
    {
    };
    while (! o.goFile.empty() && stat (o.goFile.c_str(), &go) != 0)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));

    const std::string& way = o.way;
    if (way == "open")
    {
        exitBegins();
        return 0;
    }

    if (way == "killed")
        killTwoSecondsLater();

    if (way == "deleted" || way == "unloaded" || way == "two-copies-library")
    {
        delete instance;
        instance = nullptr;
        if (way != "deleted")
        {
            if (! library->unload (error))
                return fail (error);
            delete library;
            library = nullptr;
        }
        exitBegins();
        return 0;
    }

    if (way == "statics")
    {
        staticLibrary.reset (std::exchange (library, nullptr));
        staticInstance.reset (std::exchange (instance, nullptr));
        exitBegins();
        return 0;
    }

    if (way == "atexit")
    {
        std::atexit ([] {
            delete std::exchange (instance, nullptr);
            std::string ignored;
            library->unload (ignored); // refused while the bundle keeps what was left to the process's end
            delete std::exchange (library, nullptr);
        });
        exitBegins();
        return 0;
    }

    if (way == "fork")
    {
        const int status = forkAChildThatExits();
        exitBegins();
        return status;
    }

    if (way == "fork-editor")
    {
        const int status = forkWithTheEditorOpen();
        exitBegins();
        return status;
    }

    if (way == "thread")
        exitFromAnotherThread ([] { return true; });

    if (way == "process")
    {
        std::atomic<int> blocks { 0 };
        auto player = hostThread ([&blocks] {
            std::vector<float> left (480), right (480);
            const float* inputs[] { left.data(), right.data() };
            float* outputs[] { left.data(), right.data() };
            for (;;)
            {
                instance->process (inputs, outputs, 480);
                ++blocks;
            }
        });
        player.detach();
        exitFromAnotherThread ([&blocks] { return blocks.load() > 20; });
    }

    if (way == "state")
    {
        std::atomic<int> restores { 0 };
        auto restorer = hostThread ([&restores, state] {
            for (;;)
            {
                instance->restoreState (state);
                ++restores;
            }
        });
        restorer.detach();
        exitFromAnotherThread ([&restores] { return restores.load() > 2; });
    }

    if (way == "state-load")
    {
        // The loader takes the state off the host's call and applies it on its own thread: the exit comes while
        // it does.
        // The host's call waits for the load it hands over: the exit comes while that call is under way (a
        // loader thread of the plug-in's may already run, from the start-up preset, and take the state).
        const auto heavy = withAHeavyNode (state);
        static std::atomic<bool> restoring { false };
        hostThread ([heavy] {
            restoring = true;
            instance->restoreState (heavy);
        }).detach();
        if (! waitFor ([] { return restoring.load(); }))
            return fail ("the state's load never began");
        exitFromAnotherThread ([] { return true; });
    }

    if (way == "signal")
    {
        installHandler (SIGUSR1, &countSignal, 0); // no SA_RESTART: a wait in the exit that gives up on EINTR is cut short
        static std::atomic<bool> exiting { false };
        signalSender (pthread_self(), SIGUSR1, exiting).detach();
        exitBegins();
        exiting = true;
        return 0;
    }

    if (way == "exit-in-exit")
    {
        // A signal interrupts what the exit does on the main thread, and its handler exits again there.
        installExitingHandler (SIGTERM);
        static std::atomic<bool> exiting { false };
        signalSender (pthread_self(), SIGTERM, exiting).detach();
        exitBegins();
        exiting = true;
        return 0;
    }

    if (way == "two-exits")
    {
        static std::atomic<int> ready { 0 };
        for (int i = 0; i < 2; ++i)
            hostThread ([] {
                ++ready;
                while (ready.load() < 2)
                {
                }
                exitHere();
            }).detach();
        for (;;)
            pause();
    }

    if (way == "making")
    {
        static std::atomic<int> made { 0 };
        for (int i = 0; i < 3; ++i)
            hostThread ([] {
                for (;;)
                {
                    auto* another = new HostedEffect (*library, 2, 48000.0);
                    ++made;
                    delete another;
                }
            }).detach();
        exitFromAnotherThread ([] { return made.load() >= 6; });
    }

    if (way == "host-gl")
    {
        if (! makeTheHostsOwnGLContext())
            return fail ("the host could not make an OpenGL context of its own (a display is needed)");
        if (! openTheEditorForGood())
            return fail ("the editor did not open and draw itself (a display is needed)");
        exitFromAnotherThread ([] { return true; });
    }

    if (way == "two-copies" || way == "two-copies-reversed")
        return twoCopiesWithEditors (o.bundle, way == "two-copies");

    if (way == "x-errors" || way == "x-error-second-copy")
    {
        const int status = way == "x-errors" ? hostsXErrorsWithTheEditor() : anXErrorOnTheSecondCopy (o.bundle);
        exitBegins();
        return status;
    }

    if (way == "editor-open-exit")
        exitAsTheEditorOpens (o.exitAfterMs, o.nullParent);
    if (way == "editor-open-fork")
    {
        const int status = forkAsTheEditorOpens (o.exitAfterMs);
        exitBegins();
        return status;
    }
    if (way == "x-killed-exit" || way == "window-gone" || way == "window-gone-close")
    {
        const auto loss = way == "x-killed-exit" ? WindowLoss::connectionKilled : WindowLoss::windowDestroyed;
        const int status = exitAfterTheEditorLosesItsWindow (loss, o.exitAfterMs, way == "window-gone-close");
        exitBegins();
        return status;
    }
    if (way == "x-killed" || way == "x-server-gone")
    {
        const int status = loseThePluginsXConnection (way == "x-server-gone");
        exitBegins();
        return status;
    }

    if (way == "editor")
    {
        // Kept for the process's life (reachable from a static, as a host's session): the editor is left open in it.
        if (! openTheEditorForGood())
            return fail ("the editor did not open and draw itself (a display is needed)");
        exitFromAnotherThread ([] { return true; });
    }

    if (way == "instances")
    {
        // Made by a few threads at once, as a host restoring a session makes them; counted at a few points.
        int made = 0;
        for (const int until : { 10, 100, 500, 1000 })
        {
            std::atomic<int> next { made };
            std::vector<std::thread> makers;
            for (int t = 0; t < 4; ++t)
                makers.push_back (hostThread ([&next, until] {
                    for (int n = next.fetch_add (1); n < until; n = next.fetch_add (1))
                    {
                        delete new HostedEffect (*library, 2, 48000.0);
                        if ((n + 1) % 50 == 0)
                            sayHowFar (n + 1, "instances");
                    }
                }));
            for (auto& m : makers)
                m.join();
            made = until;
            sayCounts (made, "instances");
        }
        exitBegins();
        return 0;
    }

    if (way == "reloads")
    {
        for (int cycle = 1; cycle <= 20; ++cycle)
        {
            delete std::exchange (instance, nullptr);
            if (! library->unload (error) || ! library->load (o.bundle, error))
                return fail ("cycle " + std::to_string (cycle) + ": " + error);
            instance = new HostedEffect (*library, 2, 48000.0);
            if (! instance->isValid())
                return fail (instance->errorText());
            sayHowFar (cycle, "reloads");
            if (cycle == 2 || cycle == 20) // the first cycles make what first use makes
                sayCounts (cycle, "reloads");
        }
        exitBegins();
        return 0;
    }

    if (way == "exit-unload")
    {
        delete std::exchange (instance, nullptr);
        static std::atomic<int> ready { 0 };
        hostThread ([] {
            ++ready;
            while (ready.load() < 2)
            {
            }
            std::string ignored;
            library->unload (ignored);
        }).detach();
        hostThread ([] {
            ++ready;
            while (ready.load() < 2)
            {
            }
            exitHere();
        }).detach();
        for (;;)
            pause();
    }

    if (way == "signal-thread")
        return signalAThreadOfOurs (o.threadKind, state);

    if (way == "ctrl-c-editor" || way == "signal-editor")
        if (! openTheEditorForGood())
            return fail ("the editor did not open and draw itself (a display is needed)");
    if (way == "ctrl-c" || way == "ctrl-c-editor")
        pressCtrlCTwice();
    if (way == "signal-editor")
        exitOnASignalToTheProcess();

    if (way == "process-signal")
        exitInAProcessCall();
    if (way == "scan-unload")
        exitDuringAScanThatUnloads (o.bundle);
    if (way == "exit-in-load")
        exitInsideALoad();

    if (way == "crash-reporter")
        abortAfterAnUnload();
    if (way == "editor-cycles" || way == "editor-cycles-undrawn")
    {
        const int status = editorCycles (o.bundle, way == "editor-cycles");
        exitBegins();
        return status;
    }

    if (way == "editor-opens")
    {
        const int status = editorOpens();
        exitBegins();
        return status;
    }

    if (way == "cancel" || way == "cancel-editor")
    {
        const int status = cancelInsideCalls (state, way == "cancel-editor");
        exitBegins();
        return status;
    }

    if (way == "unload-held")
    {
        const int status = unloadWithAThreadHeld (o.threadKind, state);
        exitBegins();
        return status;
    }
    exitBegins();
    return 0;
}
