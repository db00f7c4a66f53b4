#pragma once

// What the kernel reports of one folder's files (inotify): tells a file written under its own name, which a
// reader can meet half written, from one renamed in whole.

#include <juce_core/juce_core.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vexley::test
{
class FolderWatch
{
public:
    explicit FolderWatch (const juce::File& folder)
        : fd (::inotify_init1 (IN_NONBLOCK | IN_CLOEXEC))
    {
        if (fd >= 0)
            watch = ::inotify_add_watch (fd, folder.getFullPathName().toRawUTF8(), IN_CREATE | IN_MODIFY | IN_MOVED_TO);
    }

    ~FolderWatch()
    {
        if (fd >= 0)
            ::close (fd);
    }

    bool isWatching() const noexcept { return fd >= 0 && watch >= 0; }

    /** Reads what has happened since the last call; then whether name was written in place (created or changed
        under that name) or renamed in. (A writer that closes its file after renaming it is reported closed
        under the new name: that says nothing.) */
    void collect()
    {
        alignas (inotify_event) char buffer[16384];
        for (ssize_t got; (got = ::read (fd, buffer, sizeof (buffer))) > 0;)
            for (ssize_t at = 0; at < got;)
            {
                const auto* event = reinterpret_cast<const inotify_event*> (buffer + at);
                if (event->len > 0)
                    events.push_back ({ std::string (event->name), event->mask });
                at += (ssize_t) sizeof (inotify_event) + (ssize_t) event->len;
            }
    }

    bool wasWrittenInPlace (const std::string& name) const { return any (name, IN_CREATE | IN_MODIFY); }
    bool wasRenamedIn (const std::string& name) const { return any (name, IN_MOVED_TO); }

private:
    bool any (const std::string& name, std::uint32_t mask) const
    {
        for (const auto& [file, what] : events)
            if (file == name && (what & mask) != 0)
                return true;
        return false;
    }

    int fd = -1, watch = -1;
    std::vector<std::pair<std::string, std::uint32_t>> events;
};
} // namespace vexley::test
