#pragma once

// What a file lock's refusal says, without JUCE: shared by the plug-in's writers and the tools' output files.

#include <cerrno>

namespace vexley
{
/** Whether flock's error says the file system keeps no locks at all (a home on NFS without its lock service:
    ENOLCK; ENOSYS, EOPNOTSUPP): its files are written without them. */
inline bool refusesLocks (int flockError) noexcept
{
    return flockError == ENOLCK || flockError == ENOSYS || flockError == EOPNOTSUPP;
}
} // namespace vexley
