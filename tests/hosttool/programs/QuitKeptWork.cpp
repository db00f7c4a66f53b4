/*
 * Two ways to strain what a plug-in has saved: one kills the process after a pause, the other
 * copies the bundle, loads the copy and waits until its instance settles. Library and instance
 * live in static pointers that nothing here deletes, so they outlast the call.
 */
#include "QuitKeptWork.h"

#include "QuitThreads.h"
#include "QuitUserSteps.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace vexley::quithost
{
namespace
{
// Kept in static storage, as a host keeps its session: the second copy is open when the process ends.
host::PluginLibrary* secondLibrary = nullptr;
host::HostedEffect* secondInstance = nullptr;
} // namespace

void killTwoSecondsLater()
{
    std::this_thread::sleep_for (std::chrono::seconds (2));
    std::fprintf (stderr, "killed\n");
    // SIGKILL lets no exit handler run, so text still buffered would be lost.
    std::fflush (stderr);
    std::raise (SIGKILL);
    // raise() is not declared as never returning; ending in abort() keeps the [[noreturn]]
    // promise.
    std::abort(); // never reached
}

bool loadASecondCopy (const std::string& bundle, std::string& error)
{
    const char* home = std::getenv ("HOME");
    if (home == nullptr)
        return (error = "no HOME"), false;
    // With HOME=/tmp/run/home and a bundle Plug.so, the copy is /tmp/run/second copy/Second
    // Plug.so.
    const auto folder = std::filesystem::path (home).parent_path() / "second copy";
    const auto copy = folder / ("Second " + std::filesystem::path (bundle).filename().string());
    std::error_code failed;
    std::filesystem::create_directories (folder, failed);
    if (failed || ! std::filesystem::copy_file (bundle, copy, std::filesystem::copy_options::overwrite_existing, failed))
        return (error = "could not copy the bundle: " + failed.message()), false;

    // The library comes first, since the instance is built from a reference to it.
    secondLibrary = new host::PluginLibrary();
    if (! secondLibrary->load (copy.string(), error))
        return false;
    secondInstance = new host::HostedEffect (*secondLibrary, 2, 48000.0);
    if (! secondInstance->isValid())
        return (error = "the second copy: " + secondInstance->errorText()), false;
    processMidi (*secondInstance, {});
    if (! secondInstance->settle())
        return (error = "the second copy's instance never became ready"), false;
    std::fprintf (stderr, "second copy: loaded\n");
    return true;
}
} // namespace vexley::quithost
