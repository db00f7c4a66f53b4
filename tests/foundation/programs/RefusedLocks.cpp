// Preloaded into a writer, stands for a file system that refuses locks (a home on NFS without a lock service):
// every flock fails with the error VEXLEY_FLOCK_ERROR names ("ENOLCK", "ENOSYS" or "EOPNOTSUPP"). The calls
// are counted, and the count is written to the file VEXLEY_FLOCK_COUNT names when the process ends.

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{
std::atomic<long> calls { 0 };

int refusal()
{
    const char* name = std::getenv ("VEXLEY_FLOCK_ERROR");
    if (name != nullptr && std::strcmp (name, "ENOSYS") == 0)
        return ENOSYS;
    if (name != nullptr && std::strcmp (name, "EOPNOTSUPP") == 0)
        return EOPNOTSUPP;
    return ENOLCK;
}

__attribute__ ((destructor)) void writeCount()
{
    if (const char* path = std::getenv ("VEXLEY_FLOCK_COUNT"))
        if (FILE* out = std::fopen (path, "w"))
        {
            std::fprintf (out, "%ld\n", calls.load());
            std::fclose (out);
        }
}
} // namespace

extern "C" int flock (int, int)
{
    ++calls;
    errno = refusal();
    return -1;
}
