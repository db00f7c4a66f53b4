// A host that quits without closing the plug-in, each way hosts do: it loads the bundle through its entry
// points, makes an instance, runs a block of audio and a state round trip through it, and then ends its
// process with
//   open      the instance alive and the bundle loaded (main returns),
//   deleted   the instance deleted and the bundle still loaded,
//   unloaded  the instance deleted and the bundle shut down and unloaded,
//   statics   the session held in statics (the instance, and the library that unloads the bundle), which the
//             exit destroys,
//   atexit    an exit handler, registered after the instance was made, that deletes it and unloads,
//   fork      a forked child that calls exit (the parent then returns with the instance open),
//   thread    exit called from another thread while the main thread waits,
//   process   exit called from another thread while a third one runs process calls,
//   state     exit called from another thread while a third one restores states,
//   signal    main returning while a handler installed without SA_RESTART keeps receiving a signal.
// Usage: vexley-quit-host <bundle> <way> [<go-file>]. Exit status 0 once the instance has run; 2 when it
// could not, 3 when a forked child did not end at once with status 0. With a go-file it waits until that file
// exists before it quits (the test lets the plug-in's calls to the service or an install begin first).
// Whatever the host left open, the process must end with that status and nothing said by a sanitizer. Its
// last exit handler, which runs after every static of the bundle has gone, waits a while for the threads that
// are not the host's own to end, and names those still running: "threads at the end: <name>|<name>|".

#include "hosttool/HostedPlugin.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <dirent.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
using vexley::host::HostedEffect;
using vexley::host::PluginLibrary;

// Kept in static storage, as a host keeps its session: what it leaves open stays reachable at exit.
PluginLibrary* library = nullptr;
HostedEffect* instance = nullptr;

// The "statics" way: the library first, so that it is destroyed last and unloads the bundle.
std::unique_ptr<PluginLibrary> staticLibrary;
std::unique_ptr<HostedEffect> staticInstance;

// The threads of the host's own; every other thread is the bundle's.
std::mutex hostThreadsLock;
std::set<pid_t> hostThreads;
std::atomic<bool> lastHandlerRunning { false };

void countAsHostThread()
{
    const std::lock_guard<std::mutex> guard (hostThreadsLock);
    hostThreads.insert (gettid());
}

template <typename Function>
std::thread hostThread (Function&& function)
{
    return std::thread ([function = std::forward<Function> (function)]() mutable {
        countAsHostThread();
        function();
    });
}

int fail (const std::string& why)
{
    std::fprintf (stderr, "vexley-quit-host: %s\n", why.c_str());
    return 2;
}

std::vector<std::string> threadsNotTheHosts()
{
    std::vector<std::string> names;
    const std::lock_guard<std::mutex> guard (hostThreadsLock);
    if (DIR* tasks = opendir ("/proc/self/task"))
    {
        while (const dirent* task = readdir (tasks))
        {
            if (task->d_name[0] == '.')
                continue;
            const pid_t tid = std::atoi (task->d_name);
            if (tid == gettid() || hostThreads.count (tid) != 0)
                continue;
            std::ifstream comm (std::string ("/proc/self/task/") + task->d_name + "/comm");
            std::string name;
            std::getline (comm, name);
            if (comm) // a thread that ended meanwhile has no name to read
                names.push_back (name);
        }
        closedir (tasks);
    }
    return names;
}

void nameTheThreadsLeft()
{
    lastHandlerRunning = true;
    // A thread that was told to end may still be taking its last steps: it is given a while, which only a
    // thread that never ends uses up.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds (20);
    auto left = threadsNotTheHosts();
    while (! left.empty() && std::chrono::steady_clock::now() < end)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
        left = threadsNotTheHosts();
    }
    std::string names;
    for (const auto& name : left)
        names += name + "|";
    std::fprintf (stderr, "threads at the end: %s\n", names.c_str());
}

volatile std::sig_atomic_t signalsReceived = 0;
void countSignal (int) { signalsReceived = signalsReceived + 1; }

/** Sends SIGUSR1 to `target` again and again once `start` is set, until the last exit handler runs. */
std::thread signalSender (pthread_t target, std::atomic<bool>& start)
{
    return hostThread ([target, &start] {
        while (! start)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        while (! lastHandlerRunning)
        {
            pthread_kill (target, SIGUSR1);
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

int forkAChildThatExits()
{
    const pid_t child = fork();
    if (child < 0)
        return fail ("fork failed");
    if (child == 0)
    {
        inheritedMemoryIsNoLeak();
        std::exit (0);
    }

    // The child is given far longer than it needs; one still there has hung in its exit.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds (20);
    int status = 0;
    while (waitpid (child, &status, WNOHANG) == 0)
    {
        if (std::chrono::steady_clock::now() > end)
        {
            kill (child, SIGKILL);
            waitpid (child, &status, 0);
            std::fprintf (stderr, "vexley-quit-host: the forked child hung in its exit\n");
            return 3;
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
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
        std::exit (0);
    });
    quitter.join(); // never returns: the process ends meanwhile
}
} // namespace

int main (int argc, char** argv)
{
    const std::set<std::string> ways { "open", "deleted", "unloaded", "statics", "atexit", "fork", "thread", "process", "state", "signal" };
    const std::string way = argc == 3 || argc == 4 ? argv[2] : "";
    if (ways.count (way) == 0)
        return fail ("usage: vexley-quit-host <bundle> <open|deleted|unloaded|statics|atexit|fork|thread|process|state|signal> [<go-file>]");
    const char* const goFile = argc == 4 ? argv[3] : nullptr;
    countAsHostThread();
    std::atexit (nameTheThreadsLeft); // registered first, so it runs last

    std::string error;
    library = new PluginLibrary();
    if (! library->load (argv[1], error))
        return fail (error);

    instance = new HostedEffect (*library, 2, 48000.0);
    if (! instance->isValid())
        return fail (instance->errorText());

    std::vector<vexley::host::Chunk> state;
    if (instance->saveState (state) != AAX_SUCCESS || instance->restoreState (state) != std::vector<AAX_Result> (state.size(), AAX_SUCCESS))
        return fail ("the state round trip failed");
    vexley::audiofile::AudioData silence;
    silence.sampleRate = 48000.0;
    silence.channels.assign (2, std::vector<float> (4800, 0.0f));
    instance->processFile (silence, 480);
    if (! instance->settle())
        return fail ("the instance never became ready");

    struct stat go
    {
    };
    while (goFile != nullptr && stat (goFile, &go) != 0)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));

    if (way == "open")
        return 0;

    if (way == "deleted" || way == "unloaded")
    {
        delete instance;
        instance = nullptr;
        if (way == "deleted")
            return 0;
        if (! library->unload (error))
            return fail (error);
        delete library;
        library = nullptr;
        return 0;
    }

    if (way == "statics")
    {
        staticLibrary.reset (std::exchange (library, nullptr));
        staticInstance.reset (std::exchange (instance, nullptr));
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
        return 0;
    }

    if (way == "fork")
        return forkAChildThatExits();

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

    if (way == "signal")
    {
        struct sigaction action
        {
        };
        action.sa_handler = &countSignal;
        sigemptyset (&action.sa_mask);
        action.sa_flags = 0; // no SA_RESTART: a wait in the exit that gives up on EINTR is cut short
        sigaction (SIGUSR1, &action, nullptr);
        static std::atomic<bool> exiting { false };
        auto sender = signalSender (pthread_self(), exiting);
        sender.detach();
        exiting = true;
        return 0;
    }
    return 0;
}
