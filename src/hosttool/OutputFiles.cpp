#include "hosttool/OutputFiles.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <unistd.h>

namespace vexley::host
{
namespace
{
std::string quoted (const std::string& path) { return "'" + path + "'"; }
} // namespace

std::string partialPathFor (const std::string& path)
{
    const auto slash = path.find_last_of ('/');
    const std::string folder = slash == std::string::npos ? std::string() : path.substr (0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr (slash + 1);
    const auto dot = name.find_last_of ('.');
    const std::string ext = dot == std::string::npos ? std::string() : name.substr (dot);
    return folder + "." + name + ".partial-" + std::to_string ((long) ::getpid()) + ext;
}

namespace
{
// The partial files the signal handler removes: each path is written before its flag goes up and is left
// alone until the flag is down again, so the handler reads only whole paths.
struct PartialSlot
{
    std::atomic<bool> used { false };
    char path[PATH_MAX] {};
};
std::array<PartialSlot, 4> partialSlots;
static_assert (std::atomic<bool>::is_always_lock_free, "the signal handler reads the flags");

extern "C" void removePartialFilesAndDie (int signalNumber)
{
    for (auto& slot : partialSlots)
        if (slot.used.load())
            ::unlink (slot.path);
    ::signal (signalNumber, SIG_DFL);
    ::raise (signalNumber);
}

void installPartialFileHandlers()
{
    static const bool installed = [] {
        for (const int signalNumber : { SIGINT, SIGTERM, SIGHUP })
        {
            struct sigaction action
            {
            };
            action.sa_handler = removePartialFilesAndDie;
            sigemptyset (&action.sa_mask);
            struct sigaction previous
            {
            };
            // A signal the caller chose to ignore stays ignored.
            if (::sigaction (signalNumber, nullptr, &previous) == 0 && previous.sa_handler != SIG_IGN)
                ::sigaction (signalNumber, &action, nullptr);
        }
        return true;
    }();
    (void) installed;
}
} // namespace

PartialFileGuard::PartialFileGuard (const std::string& path)
{
    if (path.size() >= PATH_MAX)
        return;
    installPartialFileHandlers();
    static std::mutex claimLock;
    const std::lock_guard<std::mutex> guard (claimLock);
    for (size_t i = 0; i < partialSlots.size(); ++i)
        if (! partialSlots[i].used.load())
        {
            std::memcpy (partialSlots[i].path, path.c_str(), path.size() + 1);
            partialSlots[i].used.store (true);
            slot = (int) i;
            return;
        }
}

PartialFileGuard::~PartialFileGuard()
{
    if (slot >= 0)
        partialSlots[(size_t) slot].used.store (false);
}

bool writeAudioFile (const std::string& path, const AudioData& audio, const OutputFormat& format, std::string& error)
{
    const std::string partial = partialPathFor (path);
    const PartialFileGuard removedOnSignal (partial);
    auto writer = createAudioFile (partial, format, audio.sampleRate, audio.numChannels(), error);
    if (writer == nullptr)
    {
        std::remove (partial.c_str()); // a full disk takes the header after the file was created
        return false;
    }
    std::vector<const float*> pointers;
    for (const auto& c : audio.channels)
        pointers.push_back (c.data());
    bool written = writer->write (pointers.data(), (int) audio.numFrames(), error) && writer->close (error);
    writer.reset();
    if (written && std::rename (partial.c_str(), path.c_str()) != 0)
    {
        error = "cannot replace " + quoted (path) + ": " + std::strerror (errno);
        written = false;
    }
    if (! written)
        std::remove (partial.c_str());
    return written;
}
} // namespace vexley::host
