// A host that quits without closing the plug-in, as hosts do: it loads the bundle through its entry points,
// makes an instance, runs a block of audio and a state round trip through it, and returns from main with
//   open      the instance alive and the bundle loaded,
//   deleted   the instance deleted and the bundle still loaded,
//   unloaded  the instance deleted and the bundle shut down and unloaded.
// Usage: vexley-quit-host <bundle> <open|deleted|unloaded>. Exit status 0 once the instance has run; 2 when
// it could not. Whatever the host left open, the process must end with that status and nothing said by a
// sanitizer.

#include "hosttool/HostedPlugin.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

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
} // namespace

int main (int argc, char** argv)
{
    using namespace vexley::host;

    const std::string way = argc == 3 ? argv[2] : "";
    if (way != "open" && way != "deleted" && way != "unloaded")
        return fail ("usage: vexley-quit-host <bundle> <open|deleted|unloaded>");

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
