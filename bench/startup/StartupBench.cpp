// Start-up of the plug-in as the host tool meets it, through its entry points: loading the library (dlopen
// and its start), the registration (the host's scan), the first instance (creation, initialisation and the
// host's wait until it is ready) and its first block of 512 samples, then the instance's end and the unload.
// Each run is a fresh child process with a fresh HOME, as a new host process is: nothing is shared between
// runs. Counters are medians over the runs, in milliseconds of wall time; "wall_over_cpu" relates the whole
// run's wall time to the CPU time the process spent in it (all threads), measured in the same run: a run that
// waits on timers instead of events shows as a ratio well above 1. HostProcess runs the whole host tool,
// `vexley-host process` on a 0.1 s file, as a user does, and relates its wall time to the CPU time of the
// process (all threads, from the kernel). The factory presets are those of VEXLEY_SYSTEM_DATA_DIR when it is
// set (as the main job sets it). Each runs once as a new user has it and once with the service turned off
// in the user's settings (argument 1), as the tests run. Benchmarks report; they never fail.

#include "hosttool/HostedPlugin.h"

#include "../BenchTiming.h"

#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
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

double seconds (const timeval& t)
{
    return (double) t.tv_sec + (double) t.tv_usec * 1.0e-6;
}

double cpuSeconds()
{
    rusage usage {};
    getrusage (RUSAGE_SELF, &usage);
    return seconds (usage.ru_utime) + seconds (usage.ru_stime);
}

/** A fresh user's home; with `offline`, its shared settings turn the service off (as the tests do), so that
    the library's first request to the service is not part of the run. */
void prepareHome (const std::string& home, bool offline)
{
    if (! offline)
        return;
    const auto settings = std::filesystem::path (home) / ".config" / "Orvane Software" / "Settings";
    std::filesystem::create_directories (settings);
    std::ofstream (settings / "Vexley.settings") << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n"
                                                    "  <VALUE name=\"serviceBaseAddress\" val=\"\"/>\n</PROPERTIES>\n";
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
bool runChild (std::array<double, numPhases>& ms, bool offline)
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
        prepareHome (home, offline);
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
        if (! runChild (ms, state.range (0) != 0))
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
// Argument 1: with the service turned off in the user's settings.
BENCHMARK (StartUp)->Arg (0)->Arg (1)->UseManualTime()->Iterations (9)->Unit (benchmark::kMillisecond);

void HostProcess (benchmark::State& state)
{
    char folder[] = "/tmp/vexley-hostrun-XXXXXX";
    if (mkdtemp (folder) == nullptr)
    {
        state.SkipWithError ("no temporary folder");
        return;
    }
    const std::string in = std::string (folder) + "/in.wav", out = std::string (folder) + "/out.wav";
    {
        std::string error;
        auto writer = vexley::audiofile::createAudioFile (in, { vexley::audiofile::Container::wav, vexley::audiofile::SampleEncoding::pcm16 }, 48000.0, 2, error);
        std::vector<float> samples (4800);
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = 0.25f * (float) std::sin ((double) i * 0.0577);
        const float* channels[] = { samples.data(), samples.data() };
        if (writer == nullptr || ! writer->write (channels, (int) samples.size(), error) || ! writer->close (error))
        {
            state.SkipWithError ("the input could not be written");
            return;
        }
    }

    std::vector<double> walls, cpus, ratios;
    for (auto _ : state)
    {
        // A fresh user each run, as in StartUp.
        const std::string home = std::string (folder) + "/home-" + std::to_string (walls.size());
        std::filesystem::create_directories (home);
        prepareHome (home, state.range (0) != 0);
        std::vector<std::string> environment { "HOME=" + home };
        for (char** e = environ; *e != nullptr; ++e)
            if (std::strncmp (*e, "HOME=", 5) != 0)
                environment.emplace_back (*e);
        std::vector<char*> envp;
        for (auto& e : environment)
            envp.push_back (e.data());
        envp.push_back (nullptr);
        const char* argv[] = { VEXLEY_HOST_TOOL, "--library", VEXLEY_BUNDLE_PATH, "process", in.c_str(), out.c_str(), nullptr };

        posix_spawn_file_actions_t quiet;
        posix_spawn_file_actions_init (&quiet);
        posix_spawn_file_actions_addopen (&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        const auto begin = Clock::now();
        pid_t pid = 0;
        const bool spawned = posix_spawn (&pid, VEXLEY_HOST_TOOL, &quiet, nullptr, const_cast<char**> (argv), envp.data()) == 0;
        posix_spawn_file_actions_destroy (&quiet);
        int status = 0;
        rusage usage {};
        if (! spawned || wait4 (pid, &status, 0, &usage) != pid || ! WIFEXITED (status) || WEXITSTATUS (status) != 0)
        {
            state.SkipWithError ("vexley-host process failed (is it built?)");
            break;
        }
        const double wall = millisecondsSince (begin);
        const double cpu = (seconds (usage.ru_utime) + seconds (usage.ru_stime)) * 1000.0;
        state.SetIterationTime (wall / 1000.0);
        walls.push_back (wall);
        cpus.push_back (cpu);
        ratios.push_back (wall / std::max (1.0e-3, cpu));
    }
    std::error_code ignored;
    std::filesystem::remove_all (folder, ignored);

    state.counters["wall_ms"] = medianOf (walls);
    state.counters["cpu_ms"] = medianOf (cpus);
    state.counters["wall_over_cpu"] = medianOf (ratios);
    state.SetLabel ("vexley-host process on a 0.1 s file: wall_over_cpu at most 1.3");
}
BENCHMARK (HostProcess)->Arg (0)->Arg (1)->UseManualTime()->Iterations (9)->Unit (benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
