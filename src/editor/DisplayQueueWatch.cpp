#include "editor/DisplayQueueWatch.h"

#include <cstddef>

#if JUCE_LINUX
#include <juce_events/native/juce_linux_EventLoopInternal.h>

#include <sys/socket.h>
#include <sys/un.h>
#endif

namespace vexley
{
DisplayQueueWatch::DisplayQueueWatch()
{
#if JUCE_LINUX
    startTimer (tickMs);
#endif
}

DisplayQueueWatch::~DisplayQueueWatch() { stopTimer(); }

int DisplayQueueWatch::displayConnection()
{
#if JUCE_LINUX
    for (const int fd : juce::LinuxEventLoopInternal::getRegisteredFds())
    {
        // The loop's wake-up pair is a pair of unnamed local sockets; the display's server has an address (a
        // local socket's path or name, or a network address).
        sockaddr_storage peer {};
        socklen_t length = sizeof (peer);
        if (getpeername (fd, reinterpret_cast<sockaddr*> (&peer), &length) != 0)
            continue;
        if (peer.ss_family == AF_UNIX && length <= offsetof (sockaddr_un, sun_path))
            continue;
        return fd;
    }
#endif
    return -1;
}

void DisplayQueueWatch::timerCallback()
{
#if JUCE_LINUX
    // The loop's handler for the connection takes what the queue holds and returns at once when it holds nothing.
    if (const int fd = displayConnection(); fd >= 0)
        juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (fd);
#endif
}
} // namespace vexley
