// A host with none of the plug-in's code: one thread loads the GL driver (Mesa's software driver, which brings
// in its shader compiler) while another calls exit part-way through that load. It shows what the driver's load
// does to any process that exits meanwhile: the exiting thread runs the exit handlers that the driver's and the
// compiler's constructors have registered so far, newest first, while those constructors go on running on the
// loading thread, which then uses the statics just destroyed.
//
// With --keep-newest-us=T a thread re-registers, every T microseconds while the load is under way, an exit
// handler that waits for the load to end: the exiting thread then runs at most the handlers registered since the
// last tick before it waits, and the rest once the constructors are done. What remains is the width of a tick.
//
// Usage: vexley-driver-load-exit [--exit-after-us=N] [--keep-newest-us=T] [<driver>]
//   without --exit-after-us the load runs to its end and the program says how long it took ("loaded in N us");
//   with it, the main thread calls exit N microseconds after the load began ("exit at N us", then status 0 if all
//   went well). The driver is swrast_dri.so from LIBGL_DRIVERS_PATH or the usual folders unless named.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <dlfcn.h>
#include <unistd.h>

namespace
{
std::string theDriver()
{
    std::string folders = "/usr/lib/x86_64-linux-gnu/dri:/usr/lib64/dri:/usr/lib/dri";
    if (const char* path = std::getenv ("LIBGL_DRIVERS_PATH"); path != nullptr && *path != '\0')
        folders = std::string (path) + ":" + folders;
    for (size_t start = 0; start <= folders.size();)
    {
        const auto end = std::min (folders.find (':', start), folders.size());
        const auto file = folders.substr (start, end - start) + "/swrast_dri.so";
        if (access (file.c_str(), R_OK) == 0)
            return file;
        start = end + 1;
    }
    return {};
}

std::atomic<bool> loadBegan { false }, loadEnded { false };
std::chrono::steady_clock::time_point began;

void waitForTheLoad (void*)
{
    while (! loadEnded)
        std::this_thread::sleep_for (std::chrono::microseconds (100));
}
} // namespace

extern "C" int __cxa_atexit (void (*) (void*), void*, void*);
extern "C" void* __dso_handle;

int main (int argc, char** argv)
{
    long exitAfterUs = -1, keepNewestUs = -1;
    std::string driver;
    for (int i = 1; i < argc; ++i)
    {
        if (std::strncmp (argv[i], "--exit-after-us=", 16) == 0)
            exitAfterUs = std::strtol (argv[i] + 16, nullptr, 10);
        else if (std::strncmp (argv[i], "--keep-newest-us=", 17) == 0)
            keepNewestUs = std::strtol (argv[i] + 17, nullptr, 10);
        else
            driver = argv[i];
    }
    if (driver.empty())
        driver = theDriver();
    if (driver.empty())
    {
        std::fprintf (stderr, "no swrast_dri.so found\n");
        return 2;
    }

    if (keepNewestUs > 0)
    {
        __cxa_atexit (&waitForTheLoad, nullptr, &__dso_handle);
        std::thread ([keepNewestUs] {
            while (! loadEnded)
            {
                __cxa_atexit (&waitForTheLoad, nullptr, &__dso_handle);
                std::this_thread::sleep_for (std::chrono::microseconds (keepNewestUs));
            }
        }).detach();
    }

    std::thread loader ([&driver] {
        began = std::chrono::steady_clock::now();
        loadBegan = true;
        if (dlopen (driver.c_str(), RTLD_NOW | RTLD_LOCAL) == nullptr)
        {
            std::fprintf (stderr, "%s\n", dlerror());
            std::_Exit (2);
        }
        loadEnded = true;
        const auto took = std::chrono::steady_clock::now() - began;
        std::printf ("loaded in %lld us\n", (long long) std::chrono::duration_cast<std::chrono::microseconds> (took).count());
        std::fflush (stdout);
    });

    if (exitAfterUs < 0)
    {
        loader.join();
        return 0;
    }
    while (! loadBegan)
        std::this_thread::yield();
    std::this_thread::sleep_until (began + std::chrono::microseconds (exitAfterUs));
    std::printf ("exit at %ld us\n", exitAfterUs);
    std::fflush (stdout);
    std::exit (0); // the loader thread is still running (a host thread's exit, as the quit host's ways make it)
}
