// A host that quits without closing the plug-in, as hosts do: it loads the bundle through its entry points,
// makes an instance, runs a block of audio and a state round trip through it, and returns from main with
//   open      the instance alive and the bundle loaded,
//   deleted   the instance deleted and the bundle still loaded,
//   unloaded  the instance deleted and the bundle shut down and unloaded.
// Usage: vexley-quit-host <bundle> <open|deleted|unloaded> [<go-file>]. Exit status 0 once the instance has
// run; 2 when it could not. Whatever the host left open, the process must end with that status and nothing
// said by a sanitizer. With a go-file, it waits until that file exists before it quits (the test lets the
// plug-in's calls to the service begin first), and its last exit handler, which runs after every static of
// the bundle has gone, names the threads still running then: "threads at the end: <name>|<name>|".

#include "hosttool/HostedPlugin.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// Kept in static storage, as a host keeps its session: what it leaves open stays reachable at exit.
vexley::host::PluginLibrary* library = nullptr;
vexley::host::HostedEffect* instance = nullptr;

int fail (const std::string& why)
{
    std::fprintf (stderr, "vexley-quit-host: %s\n", why.c_str());
    return 2;
}

void nameTheThreadsLeft()
{
    std::string names;
    if (DIR* tasks = opendir ("/proc/self/task"))
    {
        while (const dirent* task = readdir (tasks))
        {
            if (task->d_name[0] == '.' || std::atoi (task->d_name) == gettid())
                continue;
            std::ifstream comm (std::string ("/proc/self/task/") + task->d_name + "/comm");
            std::string name;
            std::getline (comm, name);
            names += name + "|";
        }
        closedir (tasks);
    }
    std::fprintf (stderr, "threads at the end: %s\n", names.c_str());
}
} // namespace

int main (int argc, char** argv)
{
    using namespace vexley::host;

    const std::string way = argc == 3 || argc == 4 ? argv[2] : "";
    if (way != "open" && way != "deleted" && way != "unloaded")
        return fail ("usage: vexley-quit-host <bundle> <open|deleted|unloaded> [<go-file>]");
    const char* const goFile = argc == 4 ? argv[3] : nullptr;
    if (goFile != nullptr)
        std::atexit (nameTheThreadsLeft); // registered first, so it runs last

    std::string error;
    library = new PluginLibrary();
    if (! library->load (argv[1], error))
        return fail (error);

    instance = new HostedEffect (*library, 2, 48000.0);
    if (! instance->isValid())
        return fail (instance->errorText());

    std::vector<Chunk> state;
    if (instance->saveState (state) != AAX_SUCCESS || instance->restoreState (state) != std::vector<AAX_Result> (state.size(), AAX_SUCCESS))
        return fail ("the state round trip failed");
    AudioData silence;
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
