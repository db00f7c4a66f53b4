// Start-up of the plug-in as the host tool meets it, through its entry points: loading the library (dlopen
// and its start), the registration (the host's scan), the first instance (creation, initialisation and the
// host's wait until it is ready) and its first block of 512 samples, then the instance's end and the unload.
// Each run is a fresh child process with a fresh HOME, as a new host process is: nothing is shared between
// runs. Counters are medians over the runs, in milliseconds of wall time; "wall_over_cpu" relates the whole
// run's wall time to the CPU time the process spent in it (all threads), measured in the same run: a run that
// waits on timers instead of events shows as a ratio well above 1. The factory presets are those of
// VEXLEY_SYSTEM_DATA_DIR when it is set (as the main job sets it). Benchmarks report; they never fail.

#include "hosttool/HostedPlugin.h"

#include "../BenchTiming.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace
{
using namespace vexley::bench;

enum Phase
{
    load,
    registration,
    instance,
    firstBlock,
    close,
    wallTotal,
    cpuTotal,
    numPhases
};

double cpuSeconds()
{
    rusage usage {};
    getrusage (RUSAGE_SELF, &usage);
    const auto seconds = [] (const timeval& t) { return (double) t.tv_sec + (double) t.tv_usec * 1.0e-6; };
    return seconds (usage.ru_utime) + seconds (usage.ru_stime);
}

/** One start-up in this (child) process; false when a step failed. */
bool startUp (std::array<double, numPhases>& ms)
{
    const auto begin = Clock::now();
    const double cpuBegin = cpuSeconds();
    auto lap = Clock::now();
    auto next = [&lap] {
        const double elapsed = millisecondsSince (lap);
        lap = Clock::now();
        return elapsed;
    };

    vexley::host::PluginLibrary library;
    std::string error;
    if (! library.load (VEXLEY_BUNDLE_PATH, error))
        return false;
    ms[load] = next();

    if (library.registration().result != AAX_SUCCESS)
        return false;
    ms[registration] = next();

    {
        vexley::host::HostedEffect effect (library, 2, 48000.0);
        if (! effect.isValid())
            return false;
        ms[instance] = next();

        std::vector<float> left (512, 0.25f), right (512, -0.25f), outLeft (512), outRight (512);
        const float* in[] = { left.data(), right.data() };
        float* out[] = { outLeft.data(), outRight.data() };
        effect.process (in, out, 512);
        ms[firstBlock] = next();
    }
    library.unload (error);
    ms[close] = next();

    ms[wallTotal] = millisecondsSince (begin);
    ms[cpuTotal] = (cpuSeconds() - cpuBegin) * 1000.0;
    return true;
}

/** Runs one start-up in a child process with its own HOME; false when it failed. */
bool runChild (std::array<double, numPhases>& ms)
{
    int fds[2];
    if (pipe (fds) != 0)
        return false;

    const pid_t child = fork();
    if (child < 0)
        return false;
    if (child == 0)
    {
        ::close (fds[0]);
        char home[] = "/tmp/vexley-startup-XXXXXX";
        if (mkdtemp (home) == nullptr)
            _exit (2);
        setenv ("HOME", home, 1);
        std::array<double, numPhases> result {};
        const bool ok = startUp (result);
        std::error_code ignored;
        std::filesystem::remove_all (home, ignored);
        if (ok && write (fds[1], result.data(), sizeof (result)) == (ssize_t) sizeof (result))
            _exit (0);
        _exit (1);
    }

    ::close (fds[1]);
    const bool read = ::read (fds[0], ms.data(), sizeof (ms)) == (ssize_t) sizeof (ms);
    ::close (fds[0]);
    int status = 0;
    waitpid (child, &status, 0);
    return read && WIFEXITED (status) && WEXITSTATUS (status) == 0;
}

void StartUp (benchmark::State& state)
{
    std::array<std::vector<double>, numPhases> runs;
    std::vector<double> ratios;
    for (auto _ : state)
    {
        std::array<double, numPhases> ms {};
        if (! runChild (ms))
        {
            state.SkipWithError ("a start-up failed (is VexleyAAX.so built?)");
            return;
        }
        state.SetIterationTime (ms[wallTotal] / 1000.0);
        for (int p = 0; p < numPhases; ++p)
            runs[(size_t) p].push_back (ms[(size_t) p]);
        ratios.push_back (ms[wallTotal] / std::max (1.0e-3, ms[cpuTotal]));
    }

    const char* names[] = { "load_ms", "registration_ms", "instance_ms", "first_block_ms", "close_ms", "wall_ms", "cpu_ms" };
    for (int p = 0; p < numPhases; ++p)
        state.counters[names[p]] = medianOf (runs[(size_t) p]);
    state.counters["wall_over_cpu"] = medianOf (ratios);
    state.SetLabel ("load + registration + instance: the part to halve; wall_over_cpu at most 1.3");
}
BENCHMARK (StartUp)->UseManualTime()->Iterations (9)->Unit (benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
